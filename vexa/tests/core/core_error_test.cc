// Error codes, their texts, the default diagnostic handler and its
// conversions, assertions and internal-error aborts.

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <ostrum/alloc.h>

#include "core_test_support.h"

namespace {

using core_test::StderrCapture;

// Exercises the error state and the printed diagnostics. Codes are set with vexa_set_error or
// vexa_set_input_error and read back as a code or a text, while diagnostics go through
// _vexa_report_error and are compared with what StderrCapture took from standard error. The last
// error, the installed handler and the program name outlive a single call, so a test sets or
// restores what it relies on. Misuse that ends the process runs inside EXPECT_EXIT, in a child
// process, which leaves the test process running.
TEST(CoreErrors, EveryCodeHasItsText) {
  struct row {
    vexa_error_code code;
    const char *text;
  };
  // The last row casts 57, which has no named code here, to check that such a number gets the same
  // text as VEXA_E_INVALID_CODE.
  const row rows[] = {
      {VEXA_E_NONE, "no error"},
      {VEXA_E_BAD_TARGET, "invalid vexa target"},
      {VEXA_E_WRONG_FORMAT, "file in wrong format"},
      {VEXA_E_WRONG_OBJECT_FORMAT, "archive object file in wrong format"},
      {VEXA_E_INVALID_OPERATION, "invalid operation"},
      {VEXA_E_NO_MEMORY, "memory exhausted"},
      {VEXA_E_NO_SYMBOLS, "no symbols"},
      {VEXA_E_NO_ARMAP, "archive has no index; run pemmick to add one"},
      {VEXA_E_NO_MORE_MEMBERS, "no more archived files"},
      {VEXA_E_MALFORMED_ARCHIVE, "malformed archive"},
      {VEXA_E_MISSING_DSO, "DSO missing from command line"},
      {VEXA_E_UNRECOGNIZED, "file format not recognized"},
      {VEXA_E_AMBIGUOUS, "file format is ambiguous"},
      {VEXA_E_NO_CONTENTS, "section has no contents"},
      {VEXA_E_NONREPRESENTABLE, "nonrepresentable section on output"},
      {VEXA_E_NO_DEBUG_SECTION, "symbol needs debug section which does not exist"},
      {VEXA_E_BAD_VALUE, "bad value"},
      {VEXA_E_TRUNCATED, "file truncated"},
      {VEXA_E_TOO_BIG, "file too big"},
      {VEXA_E_UNHANDLED, "sorry, cannot handle this file"},
      {VEXA_E_INVALID_CODE, "#<invalid error code>"},
      {static_cast<vexa_error_code>(57), "#<invalid error code>"},
  };
  // Two rows expect the same text, so the code is added to the failure message to tell them apart.
  for (const row &r : rows) EXPECT_STREQ(vexa_error_text(r.code), r.text) << r.code;
}

TEST(CoreErrors, SystemCallTextIsTheHostText) {
  // No error is set first: the text for VEXA_E_SYSCALL follows the errno in force when the text is
  // asked for.
  errno = ENOENT;
  EXPECT_STREQ(vexa_error_text(VEXA_E_SYSCALL), std::strerror(ENOENT));
}

// An input's failed system call keeps the system's reason as it was when the error was set:
// the closes and frees before the failed link is reported change errno.
TEST(CoreErrors, InputErrorKeepsTheSystemsReason) {
  vexa *input = vexa_create_blank("o1.o", nullptr);
  // errno must hold ESTALE before the next call, because that call is where the reason is taken.
  errno = ESTALE;
  vexa_set_input_error(input, VEXA_E_SYSCALL);
  // errno is changed twice, to 0 and then to ENOENT, so a text built from the current errno would
  // fail one of the two checks.
  errno = 0;
  EXPECT_EQ(std::string(vexa_error_text(VEXA_E_ON_INPUT)), std::string("error reading o1.o: ") + std::strerror(ESTALE));
  errno = ENOENT;
  EXPECT_EQ(std::string(vexa_error_text(VEXA_E_ON_INPUT)), std::string("error reading o1.o: ") + std::strerror(ESTALE));
  vexa_close_without_writing(input);
}

TEST(CoreErrors, CodeIsStickyAndSetExplicitly) {
  vexa_set_error(VEXA_E_BAD_VALUE);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  // Passing VEXA_E_NONE clears the code. Tests that check a failure do this first, so that an
  // older code cannot satisfy the check.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_last_error(), VEXA_E_NONE);
}

// A member is named with its archive, as %pB names it; a thin archive's member is a file
// of its own and is named alone.
TEST(CoreErrors, InputErrorNamesTheMemberWithItsArchive) {
  for (bool thin : {false, true}) {
    vexa *archive = vexa_create_blank("lib.a", nullptr);
    archive->thin_archive = thin;
    vexa *member = _vexa_new_member_handle(archive);
    ASSERT_NE(vexa_assign_filename(member, "x.o"), nullptr);
    vexa_set_input_error(member, VEXA_E_TRUNCATED);
    // The last error is VEXA_E_ON_INPUT and not the code passed in; VEXA_E_TRUNCATED shows up as
    // the end of the text.
    EXPECT_EQ(vexa_last_error(), VEXA_E_ON_INPUT);
    EXPECT_STREQ(vexa_error_text(VEXA_E_ON_INPUT),
                 thin ? "error reading x.o: file truncated" : "error reading lib.a(x.o): file truncated");
    // The member is closed first, so the archive that its name is built from outlives it.
    vexa_close_without_writing(member);
    vexa_close_without_writing(archive);
  }
}

TEST(CoreErrors, MisusedCodesAbort) {
  // vexa_set_error takes no handle that could be named, so this code is refused there. The
  // expected text is a regular expression: the parentheses are escaped, and [0-9]+ lets the
  // aborting line move within error.cc.
  EXPECT_EXIT(vexa_set_error(VEXA_E_ON_INPUT), testing::ExitedWithCode(1),
              "VEXA \\(tarvo-v1.0.11\\) 2.35 internal error, aborting at vexa/src/core/error.cc:[0-9]+ in "
              "vexa_set_error\n"
              "VEXA: Please report this bug.");
  EXPECT_EXIT(vexa_set_input_error(nullptr, VEXA_E_INVALID_CODE), testing::ExitedWithCode(1),
              "in vexa_set_input_error");
}

TEST(CoreErrors, PerrorPrintsMessageAndText) {
  vexa_set_error(VEXA_E_BAD_VALUE);
  {
    // The inner scope ends this capture before the second one starts, so neither text holds the
    // other's line.
    StderrCapture capture;
    vexa_perror("reading");
    EXPECT_EQ(capture.text(), "reading: bad value\n");
  }
  StderrCapture capture;
  // With an empty message the colon and space go too, leaving the error text alone.
  vexa_perror("");
  EXPECT_EQ(capture.text(), "bad value\n");
}

class CoreDiagnostics : public testing::Test {
 protected:
  // A null name brings back the VEXA prefix, so a name set by one test does not leak into the
  // expected texts of the next.
  void TearDown() override { vexa_assign_program_name(nullptr); }
};

TEST_F(CoreDiagnostics, PrefixIsTheProgramNameOrTheLibraryName) {
  {
    StderrCapture capture;
    _vexa_report_error("plain %d", 7);
    EXPECT_EQ(capture.text(), "VEXA: plain 7\n");
  }
  vexa_assign_program_name("quirnel");
  StderrCapture capture;
  _vexa_report_error("plain");
  EXPECT_EQ(capture.text(), "quirnel: plain\n");
}

TEST_F(CoreDiagnostics, CConversions) {
  {
    StderrCapture capture;
    // The value needs 41 bits, so a conversion that fetched a plain int for %llx would lose the
    // leading digits.
    long long big = 0x123456789abLL;
    _vexa_report_error("%d|%5s|%-4x|%llx|%lu|%c|%%|%.2f", -3, "ab", 0xa, big,
                       static_cast<unsigned long>(42), 'z', 1.5);
    EXPECT_EQ(capture.text(), "VEXA: -3|   ab|a   |123456789ab|42|z|%|1.50\n");
  }
  StderrCapture capture;
  // A star takes its number from the argument list just before the value: 4 and 9 print as "   9",
  // and 2 with "xyz" prints as "xy".
  _vexa_report_error("%*d|%.*s|%08lx|%hd|%Lg", 4, 9, 2, "xyz", static_cast<unsigned long>(0x1234),
                     7, static_cast<long double>(0.25));
  EXPECT_EQ(capture.text(), "VEXA:    9|xy|00001234|7|0.25\n");
}

TEST_F(CoreDiagnostics, NegativeStarWidthUsesItsSize) {
  StderrCapture capture;
  // The C library's printf would take a width of -3 as left alignment and print "[5  ]". Here the
  // sign is dropped and the number stays on the right.
  _vexa_report_error("[%*d]", -3, 5);
  EXPECT_EQ(capture.text(), "VEXA: [  5]\n");
}

TEST_F(CoreDiagnostics, PositionalArgumentsPrintInTheirOrder) {
  StderrCapture capture;
  // A va_list is read forwards, so printing the second argument first, and then again, needs both
  // values collected before any output.
  _vexa_report_error("%2$s then %1$s (%2$s)", "first", "second");
  EXPECT_EQ(capture.text(), "VEXA: second then first (second)\n");
}

TEST_F(CoreDiagnostics, HandleConversionNamesArchiveMembers) {
  vexa *archive = vexa_create_blank("lib.a", nullptr);
  vexa *member = _vexa_new_member_handle(archive);
  vexa_assign_filename(member, "x.o");
  vexa *thin = vexa_create_blank("thin.a", nullptr);
  thin->thin_archive = 1;
  vexa *thin_member = _vexa_new_member_handle(thin);
  vexa_assign_filename(thin_member, "dir/y.o");
  {
    StderrCapture capture;
    _vexa_report_error("%pB: %pB: %pB", member, thin_member, archive);
    EXPECT_EQ(capture.text(), "VEXA: lib.a(x.o): dir/y.o: lib.a\n");
  }
  for (vexa *h : {thin_member, thin, member, archive}) vexa_close_without_writing(h);
}

// An ELF-flavoured vector whose group slots say ".text.f" is in group "f".
bool in_group(vexa *, const vexa_section *s) { return std::strcmp(s->name, ".text.f") == 0 || (s->flags & GROUP) != 0; }
const char *group_name(vexa *, const vexa_section *) { return "f"; }

TEST_F(CoreDiagnostics, SectionConversionNamesTheGroupOfElfSections) {
  vexa_target elf = core_test::make_vector("elf-test", 1);
  elf.file_flavour = VEXA_FLAVOUR_ELF;
  elf.is_group_member = in_group;
  elf.group_signature = group_name;
  // Copied after the group slots are set, so the two vectors differ only in flavour.
  vexa_target other = elf;
  other.file_flavour = VEXA_FLAVOUR_SREC;
  vexa *templ = vexa_create_blank("t", nullptr);
  // h takes its vector from this template, which is why the group slots apply to it in the first
  // report.
  templ->target = &elf;
  vexa *h = vexa_create_blank("a.o", templ);
  vexa_section *member = vexa_add_new_section_flags(h, ".text.f", CODE);
  vexa_section *group = vexa_add_new_section_flags(h, ".group", GROUP);
  vexa_section *plain = vexa_add_new_section_flags(h, ".data", DATA);
  {
    StderrCapture capture;
    // in_group also says yes for the GROUP section itself, so the missing "[f]" after .group is
    // the conversion's doing and not the slot's.
    _vexa_report_error("%pA %pA %pA", member, group, plain);
    EXPECT_EQ(capture.text(), "VEXA: .text.f[f] .group .data\n");
  }
  h->target = &other;  // not ELF: no group decoration
  {
    StderrCapture capture;
    _vexa_report_error("%pA", member);
    EXPECT_EQ(capture.text(), "VEXA: .text.f\n");
  }
  vexa_close_without_writing(h);
  vexa_close_without_writing(templ);
}

TEST_F(CoreDiagnostics, BadFormatsAreInternalErrors) {
  // A null handle is met only when the value is printed, so the abort names _vexa_print_format;
  // the formats below already fail in the scan.
  EXPECT_EXIT(_vexa_report_error("%pB", static_cast<vexa *>(nullptr)), testing::ExitedWithCode(1),
              "internal error, aborting at .* in _vexa_print_format");
  EXPECT_EXIT(_vexa_report_error("%d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
              testing::ExitedWithCode(1), "in _vexa_scan_format");
  EXPECT_EXIT(_vexa_report_error("%qd", 1), testing::ExitedWithCode(1), "in _vexa_scan_format");
  // Nothing gives the type of argument 1, so the scan cannot step over it to reach argument 2.
  EXPECT_EXIT(_vexa_report_error("%2$d", 1, 2), testing::ExitedWithCode(1), "in _vexa_scan_format");
}

std::string last_format;
// Keeps the format before expansion and ignores the arguments, which is why the test below sees %s
// and %d in the text.
void recording_handler(const char *format, va_list) { last_format = format; }

TEST_F(CoreDiagnostics, HandlerIsReplaceable) {
  vexa_error_handler_fn previous = vexa_install_error_handler(recording_handler);
  EXPECT_EQ(previous, vexa_default_error_handler);
  _vexa_assertion_failed("here.c", 12);
  EXPECT_EQ(last_format, "VEXA %s assertion fail %s:%d");
  // The old handler has to go back here, since TearDown resets the program name and nothing else.
  EXPECT_EQ(vexa_install_error_handler(previous), recording_handler);
}

TEST_F(CoreDiagnostics, AssertionReportsAndCarriesOn) {
  StderrCapture capture;
  _vexa_assertion_failed("here.c", 12);
  // The first "VEXA: " is the report's prefix; the second VEXA belongs to the assertion's own
  // format.
  EXPECT_EQ(capture.text(), "VEXA: VEXA (tarvo-v1.0.11) 2.35 assertion fail here.c:12\n");
}

// A program that goes on after a check fired must not end with status 0: the assertion is
// recorded, and the orderly exit turns a status of 0 into 1.
TEST_F(CoreDiagnostics, AssertionMakesTheExitStatusAFailure) {
  EXPECT_EXIT(
      {
        _vexa_assertion_failed("here.c", 12);
        ostrum_exit(0);
      },
      testing::ExitedWithCode(1), "assertion fail here.c:12");
  // A status that is already a failure is kept: 2 stays 2 and does not become 1.
  EXPECT_EXIT(
      {
        _vexa_assertion_failed("here.c", 12);
        ostrum_exit(2);
      },
      testing::ExitedWithCode(2), "");
}

// Reports name a source file from the repository's root, however the build named it.
TEST_F(CoreDiagnostics, AssertionNamesTheFileFromTheRepositoryRoot) {
  // The same file is spelled from the source root and from the build directory, and both must
  // shorten to vexa/src/x.cc.
  for (const char *file : {OBJTOOLS_SOURCE_ROOT "/vexa/src/x.cc", OBJTOOLS_SOURCE_FROM_BUILD "/vexa/src/x.cc"}) {
    StderrCapture capture;
    _vexa_assertion_failed(file, 7);
    EXPECT_EQ(capture.text(), "VEXA: VEXA (tarvo-v1.0.11) 2.35 assertion fail vexa/src/x.cc:7\n") << file;
  }
}

TEST_F(CoreDiagnostics, DeprecationWarnsOncePerCaller) {
  StderrCapture capture;
  vexa_warn_deprecated("old_call", "f.c", 3, "caller_one");
  // Repeats the call with the same caller; the exact comparison fails if a second line is printed.
  vexa_warn_deprecated("old_call", "f.c", 3, "caller_one");
  EXPECT_EQ(capture.text(), "Deprecated old_call called at f.c line 3 in caller_one\n");
}

}  // namespace
