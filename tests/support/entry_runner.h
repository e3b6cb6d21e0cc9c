// Runs a program's entry function in a forked copy of the test process and captures what it
// did, like run_program, but without starting a new sanitizer-built program: the start-up of
// such a program costs far more than reading a small damaged file, so tests that feed a
// program hundreds of inputs call its entry instead. The child is a fresh copy of the test
// process, so an entry that ends with exit() or keeps global state changes nothing in the test
// process, and a crash, a sanitizer report (a leak too) or a hang shows as a status of its own.
//
// Use:
//   #include "entry_runner.h"
//   extern int sylvo_main(int, char **);   // from the program's library (the *_parts target)
//   RunResult r = program_tests::run_entry(sylvo_main, {"-S", "in.o"}, dir.path(), "sylvo");
//   EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
//
// A test binary that uses it links the program's library target (e.g. sylvo_parts), which
// holds everything of the program but its one-line main().
#pragma once

#include <string>
#include <vector>

#include "fuzz_rounds.h"
#include "program_runner.h"

namespace program_tests {

// A program's entry: main() of the program, under another name.
using ProgramEntry = int (*)(int argc, char **argv);

struct EntryOptions {
  // The child's working directory ("" keeps the test's).
  std::string dir;
  // argv[0]; the program's messages carry it as their prefix.
  std::string argv0;
  // "NAME=value" entries set in the child's environment after TZ=UTC.
  std::vector<std::string> env;
  // A child still running after this many seconds is killed and reported with kTimedOut (a
  // damaged-input run is killed at kDamagedRunSeconds at the latest).
  int timeout_seconds = 60;
  // The input may be damaged: the run is held to what program_runner.h says of damaged-input
  // runs. Every test that runs an entry feeds it damaged files but the runner's own.
  bool damaged_input = true;
};

// Forks, and in the child: a new process group, standard input from /dev/null, standard
// output and error to pipes, the working directory and environment of `options`, then
// exit(entry(argc, argv)), where exit runs what the program registered and flushes the streams
// but skips the exit handlers and static destructors of the test process. Answers the streams
// and the status: the exit status, 128 plus the
// signal number, kAsanExit or kUbsanExit for a sanitizer report (as run_program gives them;
// with OBJTOOLS_CHECK_CHILD_LEAKS=1 in the child's environment, what the entry allocated and
// neither freed nor kept reachable is a leak report), or kTimedOut.
RunResult run_entry(ProgramEntry entry, const std::vector<std::string> &args, const EntryOptions &options);

// The same with the usual arguments of run_program.
inline RunResult run_entry(ProgramEntry entry, const std::vector<std::string> &args, const std::string &dir,
                           const std::string &argv0, const std::vector<std::string> &env = {}) {
  EntryOptions options;
  options.dir = dir;
  options.argv0 = argv0;
  options.env = env;
  return run_entry(entry, args, options);
}

}  // namespace program_tests
