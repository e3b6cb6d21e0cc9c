// The link callbacks: repeat limits of undefined references, --warn-once and ignored names,
// multiple definitions and the relaxation note, overflow countdown, traced symbols, the
// retained-symbols file, and the choice of the output format between scripts and options.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <vexa/error.h>
#include <vexa/link.h>
#include <vexa/section.h>

#include "support.h"
#include "zelk/zelkphase.h"

namespace {

// Calls the linker's callbacks directly and compares the exact text on stderr and the output_ok
// flag, which drops to 0 when the link has failed. The fixture resets the link and the callbacks'
// own counters, then installs the callback table. Most calls pass null handles, which the messages
// print as "zelk generated". Because counters and flags persist between calls, the order of calls
// within a test is part of what it checks. The last test covers the output format and uses no
// fixture.
class Callbacks : public testing::Test {
 protected:
  void SetUp() override {
    fresh_link();
    zelk_callbacks_reset();
    zelk_link_info.callback_table = &zelk_link_callbacks;
  }
  const vexa_link_callbacks &cb = zelk_link_callbacks;
};

TEST_F(Callbacks, UndefinedReferencesStopAfterFiveAndStartAgainForAnotherName) {
  testing::internal::CaptureStderr();
  // Seven calls give five full lines, one "more ... follow" line from the sixth and nothing from
  // the seventh.
  for (int i = 0; i < 7; ++i) cb.undefined_reference(&zelk_link_info, "foo", nullptr, nullptr, 0, true);
  cb.undefined_reference(&zelk_link_info, "bar", nullptr, nullptr, 0, true);
  // The name bar came in between, so foo is counted from the start again and gets a full line.
  cb.undefined_reference(&zelk_link_info, "foo", nullptr, nullptr, 0, true);
  std::string line = "zelk: zelk generated: undefined reference to `foo'\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            line + line + line + line + line +
                "zelk: zelk generated: more undefined references to `foo' follow\n"
                "zelk: zelk generated: undefined reference to `bar'\n" + line);
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST_F(Callbacks, WarningReferencesLeaveTheLinkGood) {
  testing::internal::CaptureStderr();
  // The last argument is false here, which turns the error into a warning with the same limit of
  // five, so the sixth call gives the closing line.
  for (int i = 0; i < 6; ++i) cb.undefined_reference(&zelk_link_info, "w", nullptr, nullptr, 0, false);
  std::string line = "zelk: zelk generated: warning: undefined reference to `w'\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            line + line + line + line + line + "zelk: zelk generated: warning: more undefined references to `w' follow\n");
  EXPECT_EQ(zelk_conf.output_ok, 1);
}

TEST_F(Callbacks, WarnOnceAndIgnoredNames) {
  zelk_conf.warn_once = 1;
  add_ignored_symbol("quiet", &zelk_link_info);
  testing::internal::CaptureStderr();
  // Three calls are below the repeat limit of five, so without warn_once foo would be printed
  // three times. The ignored name is reported as an error each time and still prints nothing.
  for (int i = 0; i < 3; ++i) {
    cb.undefined_reference(&zelk_link_info, "foo", nullptr, nullptr, 0, true);
    cb.undefined_reference(&zelk_link_info, "quiet", nullptr, nullptr, 0, true);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: zelk generated: undefined reference to `foo'\n");
}

TEST_F(Callbacks, MultipleDefinitionsOfAbsoluteSymbols) {
  vexa_link_hash_entry h{};
  h.root.key = "x";
  h.state = LINK_DEFINED;
  h.u.def.section = vexa_abs_section;
  h.u.def.value = 1;
  testing::internal::CaptureStderr();
  // The same absolute value, 1, given twice is no conflict, so nothing is printed and the link
  // stays good.
  cb.multiple_definition(&zelk_link_info, &h, nullptr, vexa_abs_section, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(zelk_conf.output_ok, 1);

  // Start from a state in which relaxation is not yet disabled. The first conflict prints the note
  // and sets the state to 2, so the second conflict prints only its own line.
  zelk_link_info.relax_state = 0;
  testing::internal::CaptureStderr();
  cb.multiple_definition(&zelk_link_info, &h, nullptr, vexa_abs_section, 2);
  cb.multiple_definition(&zelk_link_info, &h, nullptr, vexa_abs_section, 3);
  // Both lines show offset 0x1, the value held by the existing entry, and not the 2 or 3 passed
  // in.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: zelk generated:(*ABS*+0x1): multiple definition of `x'\n"
            "zelk: disabling relaxation; it will not work with multiple definitions\n"
            "zelk: zelk generated:(*ABS*+0x1): multiple definition of `x'\n");
  EXPECT_EQ(zelk_link_info.relax_state, 2);
  EXPECT_EQ(zelk_conf.output_ok, 0);

  // The conflicts above cleared the flag. It is set again to show that an allowed redefinition
  // neither prints nor fails the link.
  zelk_conf.output_ok = 1;
  zelk_link_info.allow_multiple_definition = 1;
  testing::internal::CaptureStderr();
  cb.multiple_definition(&zelk_link_info, &h, nullptr, vexa_abs_section, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(zelk_conf.output_ok, 1);
}

TEST_F(Callbacks, OverflowsAreCountedDown) {
  testing::internal::CaptureStderr();
  // Of twelve overflows ten are printed in full, the eleventh gives the "omitted" line and the
  // twelfth is silent. A zero addend is left out of the text.
  for (int i = 0; i < 12; ++i)
    cb.reloc_overflow(&zelk_link_info, nullptr, "sym", "R_X", 0, nullptr, vexa_abs_section, 0);
  std::string err = testing::internal::GetCapturedStderr();
  std::string full = "zelk generated:(*ABS*+0x0): relocation truncated to fit: R_X against `sym'\n";
  std::string want;
  for (int i = 0; i < 10; ++i) want += full;
  want += "zelk generated:(*ABS*+0x0): additional relocation overflows omitted from the output\n";
  EXPECT_EQ(err, want);
  EXPECT_EQ(zelk_conf.output_ok, 0);

  // Without a limit every overflow is reported in full, the addend included.
  zelk_callbacks_reset();
  // The value -2 turns the limit off. It is set after the reset so that the reset cannot put the
  // normal count back.
  zelk_overflow_countdown = -2;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 12; ++i)
    cb.reloc_overflow(&zelk_link_info, nullptr, "sym", "R_X", 0x10, nullptr, vexa_abs_section, 0);
  err = testing::internal::GetCapturedStderr();
  want.clear();
  for (int i = 0; i < 12; ++i)
    want += "zelk generated:(*ABS*+0x0): relocation truncated to fit: R_X against `sym'+10\n";
  EXPECT_EQ(err, want);
}

TEST_F(Callbacks, TracedSymbolsAreNoticed) {
  add_traced_symbol("t");
  vexa_link_hash_entry h{};
  h.root.key = "t";
  vexa_link_hash_entry other{};
  other.root.key = "u";
  testing::internal::CaptureStderr();
  // The section decides the wording: the undefined section makes it a reference, another section a
  // definition. The untraced name prints nothing, yet the callback still returns true.
  EXPECT_TRUE(cb.symbol_notice(&zelk_link_info, &h, &h, nullptr, vexa_und_section, 0, 0));
  EXPECT_TRUE(cb.symbol_notice(&zelk_link_info, &h, &h, nullptr, vexa_abs_section, 5, 0));
  EXPECT_TRUE(cb.symbol_notice(&zelk_link_info, &other, &other, nullptr, vexa_abs_section, 5, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: zelk generated: reference to t\nzelk: zelk generated: definition of t\n");
}

TEST_F(Callbacks, RetainedSymbolsFile) {
  char path[] = "/tmp/zelk-retain-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Covers the separators (tab, blank line, leading spaces, carriage return), a word of 300
  // characters that a small fixed buffer would cut, and a last word with no newline after it.
  std::string words = "alpha\tbeta\n\n  " + std::string(300, 'g') + "\r\ndelta";
  ASSERT_EQ(write(fd, words.data(), words.size()), static_cast<ssize_t>(words.size()));
  close(fd);
  zelk_link_info.strip_mode = 3;  // -s
  testing::internal::CaptureStderr();
  read_retained_symbols(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: `-retain-symbols-file' overrides `-s' and `-S'\n");
  // The list takes over from the strip option, so mode 3 is replaced by 2.
  EXPECT_EQ(zelk_link_info.strip_mode, 2u);
  ASSERT_NE(zelk_link_info.keep_names, nullptr);
  for (std::string w : {std::string("alpha"), std::string("beta"), std::string(300, 'g'), std::string("delta")})
    EXPECT_NE(vexa_hash_lookup(zelk_link_info.keep_names, w.c_str(), false, false), nullptr) << w;
  // A name that is not in the file must not be found, which shows that the lookups above do not
  // succeed for just any word.
  EXPECT_EQ(vexa_hash_lookup(zelk_link_info.keep_names, "gamma", false, false), nullptr);
  EXPECT_EQ(zelk_conf.output_ok, 1);

  // A second file is an error, but its list replaces the first.
  FILE *f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr);
  std::fputs("omega\n", f);
  std::fclose(f);
  testing::internal::CaptureStderr();
  // The strip mode is still 2 from the first file, and that is enough for the override message to
  // appear again.
  read_retained_symbols(path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: error: duplicate retain-symbols-file\n"
            "zelk: `-retain-symbols-file' overrides `-s' and `-S'\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
  EXPECT_NE(vexa_hash_lookup(zelk_link_info.keep_names, "omega", false, false), nullptr);
  // Names from the first file are gone, so the lists are not merged.
  EXPECT_EQ(vexa_hash_lookup(zelk_link_info.keep_names, "alpha", false, false), nullptr);
  unlink(path);

  // Put both back to their starting values, so that a cleared flag can come only from the file
  // that cannot be opened.
  zelk_conf.output_ok = 1;
  zelk_link_info.strip_mode = 0;
  testing::internal::CaptureStderr();
  read_retained_symbols("/nonexistent/zelk-retain");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: /nonexistent/zelk-retain: No such file or directory\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST_F(Callbacks, MultipleGpWarningNeedsItsOption) {
  testing::internal::CaptureStderr();
  // This message is recognised by its text and dropped while warn_multiple_gp is off; the other
  // warning passes through regardless.
  cb.warning_seen(&zelk_link_info, "using multiple gp values", nullptr, nullptr, nullptr, 0);
  cb.warning_seen(&zelk_link_info, "beware", nullptr, nullptr, nullptr, 0);
  zelk_conf.warn_multiple_gp = 1;
  cb.warning_seen(&zelk_link_info, "using multiple gp values", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zelk: warning: beware\nzelk: warning: using multiple gp values\n");
}

TEST_F(Callbacks, LibraryAssertionsArePrintedAndFailTheLink) {
  // The handlers belong to the library and outlive the test, so the old ones are kept and put back
  // at the end. The defaults go in first to give the hooks a known handler to replace.
  vexa_error_handler_fn old_error = vexa_install_error_handler(vexa_default_error_handler);
  vexa_assert_handler_fn old_assert = vexa_install_assert_handler(_vexa_default_assert_handler);
  zelk_install_library_hooks();
  zelk_install_library_hooks();  // a second install must not make the hook call itself
  testing::internal::CaptureStderr();
  _vexa_assertion_failed("lib.cc", 12);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("assertion fail lib.cc:12"), std::string::npos) << err;
  EXPECT_EQ(zelk_conf.output_ok, 0);

  // Library messages are printed; they fail the link only under --fatal-warnings.
  zelk_conf.output_ok = 1;
  testing::internal::CaptureStderr();
  _vexa_report_error("%s: beware\n", "lib");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lib: beware"), std::string::npos);
  EXPECT_EQ(zelk_conf.output_ok, 1);
  zelk_conf.fatal_warnings = 1;
  testing::internal::CaptureStderr();
  _vexa_report_error("%s: beware\n", "lib");
  // The text does not matter here, but the capture has to be ended.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(zelk_conf.output_ok, 0);
  vexa_install_error_handler(old_error);
  vexa_install_assert_handler(old_assert);
}

TEST(OutputFormat, FirstScriptFormatStaysAndTheOptionWins) {
  fresh_link();
  // The second OUTPUT_FORMAT is accepted by the parser without an error but does not replace the
  // first.
  ASSERT_EQ(parse_script("OUTPUT_FORMAT(elf32-littleriscv) OUTPUT_FORMAT(elf64-littleriscv)"), 0);
  EXPECT_STREQ(zelk_output_target, "elf32-littleriscv");
  zelk_set_output_format("elf64-littleriscv", nullptr, nullptr, false);
  EXPECT_STREQ(zelk_output_target, "elf64-littleriscv");
  // A script parsed after the option has been given cannot change the format back.
  ASSERT_EQ(parse_script("OUTPUT_FORMAT(elf32-littleriscv)"), 0);
  EXPECT_STREQ(zelk_output_target, "elf64-littleriscv");
  // The chosen format is part of the link state, so a new link starts with none.
  fresh_link();
  EXPECT_EQ(zelk_output_target, nullptr);
}

}  // namespace
