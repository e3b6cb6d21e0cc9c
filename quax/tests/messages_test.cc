// Diagnostics: the heading, the located forms of warnings and errors, the
// counters, warning suppression, range messages, fatal and internal errors
// and the crash handler.

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>

#include "input-file.h"
#include "messages.h"

namespace {

// Calls the message functions directly and compares what they write to standard error, down to the
// last newline, along with the warning and error counters. Calls that return run inside stderr_of
// in the test process; calls that end the process run under EXPECT_EXIT, in a child whose exit
// code and output are matched. The heading, the counters and the input position are process-wide
// state, so the fixture resets messages and input before and after each test. Tests that need an
// output path build on the derived fixture, which adds a temporary directory.
class MessagesTest : public testing::Test {
 protected:
  void SetUp() override {
    messages_reset();
    input_reset();
  }
  void TearDown() override {
    messages_reset();
    input_reset();
  }
};

// The function must return, since the text is read back only after it does. Captures cannot be
// nested, so it may not call stderr_of itself.
template <typename F>
std::string stderr_of(F &&f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

TEST_F(MessagesTest, HeadingOnceThenLocatedForms) {
  std::string err = stderr_of([] {
    asm_warning_at("a.s", 3, "first %d", 1);
    asm_error_at("a.s", 4, "second");
    asm_warning_at("b.s", 0, "no line");
  });
  EXPECT_EQ(err,
            "a.s: Assembler messages:\n"
            "a.s:3: Warning: first 1\n"
            "a.s:4: Error: second\n"
            "b.s: Warning: no line\n");
  EXPECT_EQ(asm_warning_count(), 2u);
  EXPECT_EQ(asm_error_count(), 1u);
}

TEST_F(MessagesTest, WithoutAFileOnlyTheWordAndText) {
  std::string err = stderr_of([] { asm_error("bad thing"); });
  EXPECT_EQ(err, "Assembler messages:\nError: bad thing\n");
}

TEST_F(MessagesTest, CurrentPositionIsTheLogicalOne) {
  std::string err = stderr_of([] {
    input_stack_begin();
    // The open fails, yet the name still becomes the current one: the error itself has no
    // position, while the next two counted lines give x.s:2.
    input_open_file("/nonexistent-dir-for-quax/x.s");
    count_input_line();
    count_input_line();
    asm_warning("physical");
    // The number belongs to the line before the next one counted, so one count_input_line makes it
    // 10.
    set_logical_line("other.c", 9);
    count_input_line();
    asm_warning("logical");
    // This ends the logical position. The physical count ran on underneath it: two lines before
    // the change and one after make 3.
    new_logical_line_flags("", -1, 4);
    asm_warning("back");
  });
  EXPECT_EQ(err,
            "Assembler messages:\n"
            "Error: can't open /nonexistent-dir-for-quax/x.s for reading: No such file or "
            "directory\n"
            "/nonexistent-dir-for-quax/x.s:2: Warning: physical\n"
            "other.c:10: Warning: logical\n"
            "/nonexistent-dir-for-quax/x.s:3: Warning: back\n");
}

TEST_F(MessagesTest, SuppressedWarningsNeitherPrintNorCount) {
  asm_warnings_suppressed = true;
  std::string err = stderr_of([] {
    asm_warning("quiet");
    asm_warning_at("a.s", 1, "quiet");
    // The range warning obeys the same switch; only the error after it is printed and counted.
    warn_value_out_of_range("x", 5, 0, 3, "a.s", 1);
    asm_error_at("a.s", 2, "loud");
  });
  EXPECT_EQ(err, "a.s: Assembler messages:\na.s:2: Error: loud\n");
  EXPECT_EQ(asm_warning_count(), 0u);
  EXPECT_EQ(asm_error_count(), 1u);
}

TEST_F(MessagesTest, ArgumentsShowInTheirShownFormTheFormatStays) {
  // In the C locale byte 0x80 is not printable, so it has to appear as <80>.
  setlocale(LC_CTYPE, "C");
  std::string err = stderr_of([] {
    // Width and precision count the raw bytes, and only then are control characters spelled out:
    // "\001" under %5s gets four blanks and then the two characters ^A. A tab is kept. A newline
    // in an argument becomes ^J, while the one in the format stays and is followed by the
    // message's own.
    asm_error("%d %c|%5s|%-4s|%.2s|%%s %s\n", 7, '\033', "\001", "\177", "\t\033\033", "a\nb\x80");
  });
  EXPECT_EQ(err, "Assembler messages:\nError: 7 ^[|    ^A|^?   |\t^[|%s a^Jb<80>\n\n");
}

TEST_F(MessagesTest, LongTextsAreCut) {
  std::string long_text(5000, 'x');
  std::string err = stderr_of([&] { asm_error("%s", long_text.c_str()); });
  // Of the 5000 characters 1999 are kept, and the closing newline is still added after the cut.
  EXPECT_EQ(err, "Assembler messages:\nError: " + std::string(1999, 'x') + "\n");
}

TEST_F(MessagesTest, NoticeHasNoWordAndNoCount) {
  // The text brings its own newline, as a notice adds none. The heading is still printed.
  std::string err = stderr_of([] { asm_notice("see %s\n", "here"); });
  EXPECT_EQ(err, "Assembler messages:\nsee here\n");
  EXPECT_EQ(asm_warning_count() + asm_error_count(), 0u);
}

TEST_F(MessagesTest, AddressesAreSixteenHexDigits) {
  // Sixteen digits and the terminating null. Negative values appear in two's complement.
  char buffer[17];
  format_address_hex(buffer, 0x1234);
  EXPECT_STREQ(buffer, "0000000000001234");
  format_address_hex(buffer, -1);
  EXPECT_STREQ(buffer, "ffffffffffffffff");
  format_address_hex(buffer, INT64_MIN);
  EXPECT_STREQ(buffer, "8000000000000000");
}

// One call of the range functions. The text is what follows "Warning: " or "Error: " and is the
// same for both.
struct range_case {
  const char *prefix;
  int64_t value, min, max;
  const char *text;
};

TEST_F(MessagesTest, RangeMessages) {
  // A value inside min..max can only fail for its alignment, and the multiple named is the lowest
  // set bit of max: 8 for 8, 2 for 4094. Otherwise the three numbers share one base: -1023 and
  // 1023 stay decimal, but a single 4096 or -1024 turns all of them to hexadecimal. A null prefix
  // prints as nothing, which leaves the leading blank.
  const range_case cases[] = {
      {"shift count", 64, 0, 63, "shift count out of range (64 is not between 0 and 63)"},
      {"shift count", 4096, 0, 63,
       "shift count out of range (0x0000000000001000 is not between 0x0000000000000000 and "
       "0x000000000000003f)"},
      {"offset", 6, 0, 8, "offset out of domain (6 is not a multiple of 8)"},
      {"offset", 6, -4096, 4094, "offset out of domain (6 is not a multiple of 2)"},
      {"imm", -1024, -1023, 1023,
       "imm out of range (0xfffffffffffffc00 is not between 0xfffffffffffffc01 and "
       "0x00000000000003ff)"},
      {"imm", -1023, -1022, 1023, "imm out of range (-1023 is not between -1022 and 1023)"},
      {nullptr, 9, 0, 7, " out of range (9 is not between 0 and 7)"},
  };
  for (const range_case &c : cases) {
    messages_reset();
    std::string err = stderr_of([&] { warn_value_out_of_range(c.prefix, c.value, c.min, c.max, "r.s", 7); });
    EXPECT_EQ(err, std::string("r.s: Assembler messages:\nr.s:7: Warning: ") + c.text + "\n");
    EXPECT_EQ(asm_warning_count(), 1u);
    // Without this reset the error would come without a heading, since the warning has already
    // printed it.
    messages_reset();
    err = stderr_of([&] { reject_value_out_of_range(c.prefix, c.value, c.min, c.max, "r.s", 7); });
    EXPECT_EQ(err, std::string("r.s: Assembler messages:\nr.s:7: Error: ") + c.text + "\n");
    EXPECT_EQ(asm_error_count(), 1u);
  }
}

TEST_F(MessagesTest, AlignedValueWithoutADomainIsAnInternalError) {
  // The value 1 lies within 0..1, so the alignment form applies, but a max of 1 gives no multiple
  // above one to name. The pattern leaves the line number in messages open.
  EXPECT_EXIT(quax_internal_value_out_of_range("x", 1, 0, 1, nullptr, 0, false),
              testing::ExitedWithCode(1), "Internal error in quax_internal_value_out_of_range at messages:[0-9]+\\.\nPlease report this bug\\.");
}

TEST_F(MessagesTest, InternalErrorForms) {
  // With a file the position is shown, and the function too if given. Without a file the third
  // argument goes in parentheses, or "unknown" if it is null as well.
  EXPECT_EXIT(asm_internal_error("hash", 338, "hash_delete"), testing::ExitedWithCode(1),
              "^Assembler messages:\nInternal error in hash_delete at hash:338\\.\nPlease report this bug\\.\n$");
  EXPECT_EXIT(asm_internal_error("hash", 338, nullptr), testing::ExitedWithCode(1),
              "Internal error at hash:338\\.\nPlease report this bug\\.\n$");
  EXPECT_EXIT(asm_internal_error(nullptr, 0, "Segmentation fault"), testing::ExitedWithCode(1),
              "Internal error \\(Segmentation fault\\)\\.\nPlease report this bug\\.\n$");
  EXPECT_EXIT(asm_internal_error(nullptr, 0, nullptr), testing::ExitedWithCode(1),
              "Internal error \\(unknown\\)\\.\n");
}

class OutputFileTest : public MessagesTest {
 protected:
  void SetUp() override {
    MessagesTest::SetUp();
    const char *tmp = getenv("TMPDIR");
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quax-messages-XXXXXX";
    // mkdtemp replaces the X's in place, so the output path can be built only after it.
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    output_ = dir_ + "/out.o";
  }
  void TearDown() override {
    // The output may be a file, a directory or already gone, so both removals are tried and their
    // failures ignored. It must go first, because rmdir removes only an empty directory.
    unlink(output_.c_str());
    rmdir(output_.c_str());
    rmdir(dir_.c_str());
    MessagesTest::TearDown();
  }
  void make_file() {
    FILE *f = fopen(output_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("half", f);
    fclose(f);
  }
  // True for a directory as well as for a file.
  bool exists() {
    struct stat st;
    return stat(output_.c_str(), &st) == 0;
  }
  std::string dir_, output_;
};

TEST_F(OutputFileTest, FatalErrorRemovesAPartlyWrittenOutput) {
  make_file();
  messages_set_output_file(output_.c_str());
  EXPECT_EXIT(asm_fatal("cannot go on: %d", 7), testing::ExitedWithCode(1),
              "^Assembler messages:\nFatal error: cannot go on: 7\n$");
  // The child removed the file, and the parent sees that because both use the same file system.
  EXPECT_FALSE(exists());
}

TEST_F(OutputFileTest, FatalErrorLeavesADirectoryOfThatName) {
  ASSERT_EQ(mkdir(output_.c_str(), 0700), 0);
  messages_set_output_file(output_.c_str());
  EXPECT_EXIT(asm_fatal("stop"), testing::ExitedWithCode(1), "Fatal error: stop");
  EXPECT_TRUE(exists());
}

TEST_F(OutputFileTest, FatalErrorMarksTheRunFailedBeforeTheExitHooks) {
  // The hook prints the state it finds when it runs, so marking the failure only after the exit
  // hooks would print "hook saw success" and fail the match.
  EXPECT_EXIT(
      {
        ostrum_on_exit([] { fputs(asm_run_failed() ? "hook saw failure\n" : "hook saw success\n", stderr); });
        asm_fatal("stop");
      },
      testing::ExitedWithCode(1), "hook saw failure");
}

struct crash_case {
  int signal_number;
  const char *text;
};

TEST_F(OutputFileTest, CrashSignalsReportAndRemoveTheOutput) {
  const crash_case cases[] = {
      {SIGSEGV, "Segmentation fault"},
      {SIGILL, "Illegal instruction"},
      {SIGABRT, "Aborted"},
      {SIGFPE, "Arithmetic exception"},
  };
  for (const crash_case &c : cases) {
    // The child of the previous round removed the file, so each signal needs a new one.
    make_file();
    messages_set_output_file(output_.c_str());
    // The handlers are installed in the child only. It must end by exit code 1, not be killed by
    // the signal.
    EXPECT_EXIT(
        {
          install_crash_handlers();
          raise(c.signal_number);
        },
        testing::ExitedWithCode(1),
        std::string("^Assembler messages:\nInternal error \\(") + c.text +
            "\\)\\.\nPlease report this bug\\.\n$");
    EXPECT_FALSE(exists()) << c.text;
  }
}

TEST_F(OutputFileTest, CrashReportCarriesThePosition) {
  // The failed open prints its error and the heading first, so the pattern is not anchored at the
  // start.
  EXPECT_EXIT(
      {
        input_stack_begin();
        input_open_file("/nonexistent-dir-for-quax/c.s");
        count_input_line();
        install_crash_handlers();
        raise(SIGSEGV);
      },
      testing::ExitedWithCode(1),
      "/nonexistent-dir-for-quax/c.s:1: Internal error \\(Segmentation fault\\)\\.\n");
}

// A long file name whose every byte shows as four still leaves room for the position and
// the whole message: the heading and the position each show it, and the report ends as
// every crash report does.
TEST_F(OutputFileTest, CrashReportOfALongShownNameIsWhole) {
  char folder[] = "/tmp/quax-crash-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // The 200 bytes show as 800 characters, while the file name itself has only 202 bytes and can be
  // created on usual file systems.
  const std::string name = std::string(folder) + "/" + std::string(200, '\xe4') + ".s";
  // The file has to exist: a failed open would print its own error first, under a heading without
  // the name.
  FILE *source = fopen(name.c_str(), "w");
  ASSERT_NE(source, nullptr);
  fputs(" nop\n", source);
  fclose(source);
  std::string shown = folder;
  shown += "/";
  for (int i = 0; i < 200; ++i) shown += "<E4>";
  EXPECT_EXIT(
      {
        input_stack_begin();
        input_open_file(name.c_str());
        count_input_line();
        install_crash_handlers();
        raise(SIGSEGV);
      },
      testing::ExitedWithCode(1),
      "^" + shown + "\\.s: Assembler messages:\n" + shown +
          "\\.s:1: Internal error \\(Segmentation fault\\)\\.\nPlease report this bug\\.\n$");
  unlink(name.c_str());
  rmdir(folder);
}

// The handlers run once: a second crash, even inside a handler, takes the
// default action.
TEST_F(MessagesTest, HandlersResetThemselves) {
  const int signals[] = {SIGSEGV, SIGILL, SIGABRT, SIGFPE};
  struct sigaction before[4];
  // Saved before the install, which replaces the handlers of the whole test process.
  for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &before[i]);
  install_crash_handlers();
  for (int signal_number : signals) {
    struct sigaction current;
    ASSERT_EQ(sigaction(signal_number, nullptr, &current), 0);
    EXPECT_NE(current.sa_handler, SIG_DFL);
    // SA_RESETHAND restores the default action as the handler is entered, and SA_NODEFER leaves
    // the signal unblocked meanwhile, so a second one takes effect at once.
    EXPECT_NE(current.sa_flags & SA_RESETHAND, 0);
    EXPECT_NE(current.sa_flags & SA_NODEFER, 0);
  }
  // The other tests keep the handlers they had.
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &before[i], nullptr);
}

}  // namespace
