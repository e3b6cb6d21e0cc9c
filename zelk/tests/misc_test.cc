// The message formatter: conversions, the control conversions %X and %F, and the
// internal-error reporters.
#include <cstdio>
#include <string>

#include <unistd.h>

#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>

#include "support.h"

namespace {

// Runs format strings through the linker's message formatter and compares the text, and checks
// what the control conversions do to the global link state. This helper lets vfinfo write to a
// temporary file and reads the result back, while the tests of complete messages call diag_print
// and capture stderr. Since the arguments are variadic, each must have exactly the type its
// conversion reads, hence the explicit uint64_t values and casts.
std::string format(const char *fmt, ...) {
  std::FILE *f = std::tmpfile();
  va_list ap;
  va_start(ap, fmt);
  vfinfo(f, fmt, ap, false);
  va_end(ap);
  std::rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(Formatter, Conversions) {
  fresh_link();
  // This conversion right-aligns the number with its 0x in 10 columns: 0x1234 gets four blanks,
  // and 0x12345678 fills the field exactly.
  EXPECT_EQ(format("%W|", uint64_t{0x1234}), "    0x1234|");
  EXPECT_EQ(format("%W|", uint64_t{0}), "       0x0|");
  EXPECT_EQ(format("%W|", uint64_t{0x12345678}), "0x12345678|");
  EXPECT_EQ(format("%V", uint64_t{0x1234}), "0000000000001234");
  EXPECT_EQ(format("%v %v", uint64_t{0}, uint64_t{0xabc}), "0 abc");
  EXPECT_EQ(format("%d %u %ld %lu", -3, 7u, -5L, 9UL), "-3 7 -5 9");
  EXPECT_EQ(format("100%% %s", "done"), "100% done");
  // Unfinished and unknown conversions are copied through unchanged and take no argument.
  EXPECT_EQ(format("end %"), "end %");
  EXPECT_EQ(format("%0x"), "%0x");
  EXPECT_EQ(format("%lx"), "%lx");
  EXPECT_EQ(format("%q"), "%q");
  EXPECT_EQ(format("%P: x"), "zelk: x");
  EXPECT_EQ(format("%pB", static_cast<void *>(nullptr)), "zelk generated");
  EXPECT_EQ(format("[%pT] [%pT]", static_cast<const char *>(nullptr), "main"), "[no symbol] [main]");
  // Arguments can be picked by position, so their order in the text may differ from the order in
  // the call.
  EXPECT_EQ(format("%2$s %1$s", "a", "b"), "b a");
  // The conversion takes no argument but reads the library's last error, so that has to be set
  // first.
  vexa_set_error(VEXA_E_WRONG_FORMAT);
  EXPECT_EQ(format("%E"), vexa_error_text(VEXA_E_WRONG_FORMAT));
}

TEST(Formatter, ScriptPositions) {
  fresh_link();
  lexer_push_string("a\nb", "pos.ld", 1);
  lexer_push_script();
  zelk_token_value v;
  lexer_next_token(&v);
  lexer_next_token(&v);
  EXPECT_EQ(format("%pS", static_cast<void *>(nullptr)), "pos.ld:2");
  zelk_expr_node *n = zelk_expr_int(1);
  EXPECT_EQ(format("%pS", n), "pos.ld:2");
  n->source = nullptr;
  EXPECT_EQ(format("[%pS]", n), "[]");
}

TEST(Formatter, CodePositionsWithoutLineInformation) {
  fresh_link();
  char path[] = "/tmp/zelkposXXXXXX";
  // mkstemp creates the file to reserve the name; the descriptor is not needed, as the library
  // opens the file by path.
  close(mkstemp(path));
  vexa *w = vexa_open_for_write(path, "elf32-littleriscv");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(vexa_assign_format(w, VEXA_FORMAT_OBJECT));
  vexa_assign_arch_info(w, vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV32));
  vexa_section *ws = vexa_add_new_section_flags(w, ".text", ALLOC | LOAD | CONTENTS | CODE | READONLY);
  // The size has to be set before contents are stored, because the store must lie within the
  // section.
  ws->size = 0x40;
  uint8_t zeros[0x40] = {};
  ASSERT_TRUE(vexa_section_store_contents(w, ws, zeros, 0, sizeof zeros));
  ASSERT_TRUE(vexa_close_handle(w));
  vexa *h = vexa_open_for_read(path, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  vexa_section *text = vexa_find_section_named(h, ".text");
  ASSERT_NE(text, nullptr);
  // Without line information a position falls back to file, section and offset.
  std::string where = std::string(path) + ":(.text+0x1c)";
  EXPECT_EQ(format("%C", h, text, uint64_t{0x1c}), where);
  // Each of these conversions takes three arguments: handle, section and offset. That makes nine
  // in one call.
  EXPECT_EQ(format("%D|%G|%H", h, text, uint64_t{0x1c}, h, text, uint64_t{0x1c}, h, text, uint64_t{0x1c}),
            where + "|" + where + "|" + where);
  EXPECT_EQ(format("%pA %pB", text, h), std::string(".text ") + path);
  vexa_close_handle(h);
  unlink(path);
}

TEST(Formatter, ErrorFlagAndFatalWarnings) {
  fresh_link();
  EXPECT_EQ(format("%Xfailed"), "failed");
  EXPECT_EQ(zelk_conf.output_ok, 0);
  // Start again here, or the last check would pass on the 0 left by the first message.
  fresh_link();
  zelk_conf.fatal_warnings = 1;
  testing::internal::CaptureStderr();
  diag_print("%P: warning: w\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelk: warning: w\n");
  EXPECT_EQ(zelk_conf.output_ok, 0);
}

TEST(FormatterDeath, FatalAndInternalErrors) {
  EXPECT_EXIT(
      {
        fresh_link();
        diag_print("%F%P: stop %s\n", "now");
      },
      testing::ExitedWithCode(1), exact("zelk: stop now\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        internal_abort("zelk/zelkmain", 12, "main");
      },
      testing::ExitedWithCode(1),
      exact("zelk: internal error: aborting at zelk/zelkmain:12 in main\nzelk: please report this bug\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        internal_abort("zelk/zelkmain", 12, nullptr);
      },
      testing::ExitedWithCode(1),
      exact("zelk: internal error: aborting at zelk/zelkmain:12\nzelk: please report this bug\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        internal_assert_fail("zelk/zelkexp", 7);
      },
      testing::ExitedWithCode(1), exact("zelk: internal error zelk/zelkexp 7\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        diag_print("%s%s%s%s%s%s%s%s%s%s", "", "", "", "", "", "", "", "", "", "");
      },
      testing::ExitedWithCode(1), "aborting at zelk/zelkmisc:[0-9]+ in vfinfo\n");
}

}  // namespace
