// The forked children of run_entry, with their leak check on: a leak of the entry is a sanitizer
// report of its own status, while what the test process holds and what an entry ending in
// exit() still holds on its stack are not leaks. And the checks of damaged-input runs: each
// breach is a test failure naming the run, and a run within the limits passes.
#include "entry_runner.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace program_tests {
namespace {

int leaks_a_block(int, char **) {
  char *volatile lost = static_cast<char *>(std::malloc(33));
  lost[0] = 1;
  lost = nullptr;
  return 0;
}

int frees_what_it_takes(int, char **) {
  std::string *text = new std::string(100, 'x');
  std::printf("%zu\n", text->size());
  delete text;
  return 3;
}

int exits_holding_a_string(int, char **) {
  std::string text(100, 'x');
  std::printf("%zu\n", text.size());
  std::exit(4);
}

TEST(EntryRunner, LeaksOfTheEntryAreReportsAndNothingElseIs) {
  // Held by the test across the runs: the child's check must see it as reachable.
  std::vector<std::string> held(200, std::string(64, 'y'));
  struct Case {
    ProgramEntry entry;
    int status;
    bool leak_report;
  };
  const Case cases[] = {
      {leaks_a_block, kAsanExit, true},
      {frees_what_it_takes, 3, false},
      {exits_holding_a_string, 4, false},
  };
  for (const Case &c : cases) {
    EntryOptions options;
    options.env = {"OBJTOOLS_CHECK_CHILD_LEAKS=1"};
    // The leak is the point here, not a fault of a damaged-input run.
    options.damaged_input = false;
    RunResult r = run_entry(c.entry, {}, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer") != std::string::npos, c.leak_report) << r.err;
  }
  EXPECT_EQ(held.size(), 200u);
}

TEST(RunnerChecks, ErrorMessageLines) {
  const std::pair<const char *, const char *> cases[] = {
      {"", ""},
      {"prog: x.o: error: bad thing\n", "prog: x.o: error: bad thing"},
      {"prog: warning: first\nprog: Error: Tag section ends prematurely\n", "prog: Error: Tag section ends prematurely"},
      {"x.s:3: Error: bad expression\n", "x.s:3: Error: bad expression"},
      {"prog: VEXA 1.0 assertion fail vexa/src/x.cc:12\n", "prog: VEXA 1.0 assertion fail vexa/src/x.cc:12"},
      {"zelk: internal error: aborting at zelk/zelkmain:12\n", "zelk: internal error: aborting at zelk/zelkmain:12"},
      {"prog: Internal error: not enough room\n", "prog: Internal error: not enough room"},
      {"ERROR: AddressSanitizer: heap-buffer-overflow\n", "ERROR: AddressSanitizer: heap-buffer-overflow"},
      // A warning that mentions the word, and words that only end in it, are no error messages.
      {"prog: warning: could not copy 'x', (error: No space left on device)\n", ""},
      {"prog: warning: an internal error of the input: its table\n", ""},
      {"prog: x.o: terror: y\nprog: the errors: none\n", ""},
  };
  for (const auto &[err, line] : cases) EXPECT_EQ(error_message_line(err), line) << err;
}

int says_error_and_succeeds(int, char **) {
  std::fprintf(stderr, "zelk: x.o: error: a relocation out of range\n");
  return 0;
}
int says_error_and_fails(int, char **) {
  std::fprintf(stderr, "prog: x.o: error: bad\n");
  return 1;
}
int prints_200_kib(int, char **) {
  std::string text(1024, 'x');
  for (int i = 0; i < 200; ++i) std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
int writes_a_200_kib_file(int, char **) {
  FILE *f = std::fopen("big", "w");
  if (!f) return 2;
  std::string text(1024, 'x');
  for (int i = 0; i < 200; ++i) std::fwrite(text.data(), 1, text.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}
int sleeps(int, char **) {
  sleep(5);
  return 0;
}

RunResult damaged_run(ProgramEntry entry, const std::string &argv0, const std::vector<std::string> &args,
                      const ScratchDir &dir, int timeout = 60) {
  EntryOptions options;
  options.dir = dir.path();
  options.argv0 = argv0;
  options.timeout_seconds = timeout;
  options.env = {"OBJTOOLS_CHECK_CHILD_LEAKS=1"};
  return run_entry(entry, args, options);
}

TEST(RunnerChecks, EachBreachIsATestFailure) {
  ScratchDir dir;
  EXPECT_NONFATAL_FAILURE(damaged_run(says_error_and_succeeds, "prog", {"x.o"}, dir),
                          "prog 'x.o': exits 0 after an error message: zelk: x.o: error: a relocation out of range");
  RunResult r;
  EXPECT_NONFATAL_FAILURE(r = damaged_run(prints_200_kib, "prog", {}, dir), "over the bound of 65536");
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_LE(r.out.size(), 65536u + 65536u);
  // The file may not grow past the bound: the write that would is refused.
  EXPECT_NONFATAL_FAILURE(r = damaged_run(writes_a_200_kib_file, "prog", {}, dir), "over the bound of 65536");
  EXPECT_EQ(std::ifstream(dir.path() + "/big", std::ios::ate | std::ios::binary).tellg(), 65536);
  EXPECT_NONFATAL_FAILURE(r = damaged_run(sleeps, "prog", {}, dir, 1), "still running after");
  EXPECT_EQ(r.status, kTimedOut);
  EXPECT_NONFATAL_FAILURE(r = damaged_run(leaks_a_block, "prog", {}, dir), "a sanitizer report (status 86)");
}

TEST(RunnerChecks, RunsWithinTheLimitsPass) {
  ScratchDir dir;
  // A failure that says so; zelk keeping its output after errors, as told.
  EXPECT_EQ(damaged_run(says_error_and_fails, "prog", {}, dir).status, 1);
  EXPECT_EQ(damaged_run(says_error_and_succeeds, "zelk", {"--noinhibit-exec", "x.o"}, dir).status, 0);
  // 200 KiB from an input of 4 KiB is within 64 times it plus the allowance, whether printed or
  // written; the input is named by an option's value.
  dir.write("in.o", std::string(4096, 'i'));
  RunResult r = damaged_run(prints_200_kib, "prog", {"--file=in.o"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 200u * 1024);
  EXPECT_EQ(damaged_run(writes_a_200_kib_file, "prog", {"in.o"}, dir).status, 0);
}

TEST(RunnerChecks, ProgramRunsInAScopeAreChecked) {
  ScratchDir dir;
  // Outside a scope nothing is checked.
  EXPECT_EQ(run_program("/bin/sh", {"-c", "echo 'sh: error: x' >&2"}, dir.path()).status, 0);
  DamagedInputRuns damaged;
  EXPECT_NONFATAL_FAILURE(run_program("/bin/sh", {"-c", "echo 'sh: error: x' >&2"}, dir.path()),
                          "exits 0 after an error message: sh: error: x");
  RunResult r;
  EXPECT_NONFATAL_FAILURE(r = run_program("/bin/sh", {"-c", "head -c 300000 /dev/zero > big"}, dir.path()),
                          "over the bound of 65536");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::ifstream(dir.path() + "/big", std::ios::ate | std::ios::binary).tellg(), 65536);
  EXPECT_EQ(run_program("/bin/sh", {"-c", "echo 'sh: warning: x (error: y)' >&2"}, dir.path()).status, 0);
}

TEST(RunnerChecks, EveryRunAppendsALineToTheReport) {
  ScratchDir dir;
  const std::string report = dir.path() + "/report.tsv";
  const char *was = std::getenv("OBJTOOLS_FUZZ_REPORT");
  const std::string saved = was ? was : "";
  setenv("OBJTOOLS_FUZZ_REPORT", report.c_str(), 1);
  dir.write("in.o", std::string(100, 'i'));
  damaged_run(says_error_and_fails, "prog", {"in.o"}, dir);
  EXPECT_NONFATAL_FAILURE(damaged_run(says_error_and_succeeds, "prog", {"in.o"}, dir), "exits 0 after");
  if (was)
    setenv("OBJTOOLS_FUZZ_REPORT", saved.c_str(), 1);
  else
    unsetenv("OBJTOOLS_FUZZ_REPORT");
  std::ifstream in(report);
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].size(), 7u);
  EXPECT_EQ(lines[0][0], "prog");
  EXPECT_EQ(lines[0][1], "1");
  EXPECT_EQ(lines[0][3], "100");
  EXPECT_EQ(lines[0][4], std::to_string(std::string("prog: x.o: error: bad\n").size()));
  EXPECT_EQ(lines[0][5], "-");
  EXPECT_EQ(lines[0][6], "RunnerChecks.EveryRunAppendsALineToTheReport");
  ASSERT_EQ(lines[1].size(), 8u);
  EXPECT_EQ(lines[1][1], "0");
  EXPECT_EQ(lines[1][5], "error-exit-0");
  EXPECT_EQ(lines[1][7], " 'in.o'");
}

// A program a test starts holds the standard three descriptors and nothing the test process was
// started with. The check runs in a second copy of this test binary, started by a shell that
// leaves a descriptor of its own open in it, as a test runner may leave its log open in its
// tests; that copy lists what a program it starts holds (ls holds one more: the listing it reads).
TEST(RunnerChecks, ProgramsStartWithTheStandardDescriptorsOnly) {
  RunResult listed = run_program("/bin/ls", {"/proc/self/fd"}, "");
  EXPECT_EQ(listed.out, "0\n1\n2\n3\n");
  if (std::getenv("OBJTOOLS_RUNNER_SECOND_COPY") != nullptr) return;
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  RunResult copy = run_program(
      "/bin/sh",
      {"-c", "exec 7</dev/null; exec \"$0\" --gtest_filter=RunnerChecks.ProgramsStartWithTheStandardDescriptorsOnly",
       self},
      "", "", {"OBJTOOLS_RUNNER_SECOND_COPY=1"});
  EXPECT_EQ(copy.status, 0) << copy.out << copy.err;
}

}  // namespace
}  // namespace program_tests
