// Runs a built program of the suite as a child process and captures what it did, so program
// tests can compare standard output, standard error and the exit status exactly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "elf_fixture.h"

namespace program_tests {

struct RunResult {
  std::string out;
  std::string err;
  // The exit status, or 128 plus the signal number when the child was killed by a signal.
  int status = -1;
};

// Runs `program` with `args` (argv[0] is `argv0`, by default the program's base name, so
// messages carry a stable prefix) in directory `dir`. The child's environment is ours with
// TZ=UTC and sanitizer settings that make a sanitizer report show as an exit status of its own.
// `extra_env` entries ("NAME=value") are added last and replace inherited entries of the same name.
// An LD_PRELOAD entry whose path holds a blank is given to the loader as the base name, with the
// folder put first on LD_LIBRARY_PATH (the loader cannot take a blank in LD_PRELOAD).
// The child holds its standard three descriptors and none the test process was started with.
// The full name of a program found on PATH; empty when it is not there.
std::string find_on_path(const std::string& program);

// `text` as one word of a shell command line, whatever it holds: a scratch folder's path is
// under the user's TMPDIR, which may hold blanks or quotes.
inline std::string shell_word(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// How read_child_streams stopped.
enum class StreamsEnd { kClosed, kTimedOut, kOverLimit };

// Reads a child's standard output and error from the pipe ends `ends` (output, error) into
// r.out and r.err until both close (kClosed), until `deadline` passes (seconds of
// monotonic_seconds(); 0: no limit; kTimedOut), or until the two together hold more than
// `limit` bytes (0: no limit; kOverLimit). An end read to its close is closed and set to -1;
// the caller closes what is left.
StreamsEnd read_child_streams(int ends[2], RunResult& r, double deadline, std::uint64_t limit = 0);
double monotonic_seconds();
// Waits until the child `pid` ends (leaving it to be reaped) or `deadline` passes: kTimedOut then.
StreamsEnd wait_until(pid_t pid, double deadline);
// The status of a RunResult for the wait status of a child whose streams ended with `end`: the
// exit status, 128 plus the signal number, or kTimedOut.
int status_of(int wait_status, StreamsEnd end);

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& argv0 = "",
                      const std::vector<std::string>& extra_env = {});

// A run stopped by a signal at a point the test controls: the test starts the
// program, waits for something the program does at that point (opening a
// FIFO the test holds the other end of), then sends the signal.
class SignalledRun {
 public:
  // Starts program with args in dir, standard input from the file stdin_path
  // (empty: /dev/null), standard output to the file stdout_path (empty:
  // /dev/null) and standard error to /dev/null, with signal_number at its
  // default action and no signal blocked, whatever the test runner was
  // started with. Throws when the program cannot start.
  SignalledRun(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               const std::string& stdin_path, int signal_number, const std::string& stdout_path = "");
  // Waits for the program if it still runs (after sending the signal).
  ~SignalledRun();
  SignalledRun(const SignalledRun&) = delete;
  SignalledRun& operator=(const SignalledRun&) = delete;
  // Sends the signal and waits: the status as RunResult counts it (128 plus
  // the signal that ended the program).
  int stop();

 private:
  pid_t pid_ = -1;
  int signal_ = 0;
};

// The signals whose default action ends a program and that a handler can catch, less the
// faults of the program itself and SIGXFSZ (ignored by every program that writes files):
// each must leave no temporary behind and end the program by that signal. SIGPIPE is among
// them; a program that ignores it leaves it out of its table.
std::vector<int> termination_signals();

// Runs program with args in dir with its standard output the writing end of a pipe whose
// reader has gone (closed before the start) and SIGPIPE at its default action, as in
// `program | true` once true has ended; standard input and error are the null device. The
// status as RunResult counts it.
int run_into_closed_pipe(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir);

// Makes a run of program with args one of an unprivileged user, for tests of
// permissions that root would pass: as root, through setpriv as user and group
// 65534 (false when setpriv is not installed); otherwise left as it is. The
// user must be able to reach the files the run names.
bool run_unprivileged(std::string& program, std::vector<std::string>& args);

// Where a child's standard input comes from: /dev/null (the default), a file,
// or a pseudo-terminal that is fed `text` followed by an end of input, so the
// program sees an interactive terminal.
struct StdinSource {
  enum Kind { kNull, kFile, kTerminal } kind = kNull;
  std::string path_or_text;  // the file's path, or the text typed at the terminal
};

// run_program with the child's standard input taken from `input`.
RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& dir, const StdinSource& input,
                                 const std::string& argv0 = "",
                                 const std::vector<std::string>& extra_env = {});

// A fresh empty directory for one test, removed with everything in it at destruction by the
// process that made it (a forked child that ends through exit() leaves it alone).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file in the directory and answers its full path.
  std::string write(const std::string& name, const elf_fixture::Bytes& data) const;
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
  int owner_ = 0;
};

// Exit statuses that the runner's sanitizer settings give to sanitizer reports.
constexpr int kAsanExit = 86;
constexpr int kUbsanExit = 87;
// The status of a child killed at its time limit (as the timeout command gives).
constexpr int kTimedOut = 124;

// Damaged-input runs. A program given a damaged file may refuse it, warn, or show what it can,
// but it never reports a failure as a success, never makes from a small file an output out of
// all proportion to it, never runs for long and never trips a sanitizer. Every run of
// run_entry (unless its options say the input is sound) and every run_program run while a
// DamagedInputRuns lives is held to that, and each breach is a test failure that names the
// program, its arguments and what it did:
//  - a line of standard error that is an error message (see error_message_line) while the
//    status is 0; zelk with --noinhibit-exec is exempt, since it keeps its output and exits 0
//    after link errors by design;
//  - more output (standard output and error, and the bytes that the files in the run's
//    directory and the files its arguments name grew by) than kOutputPerInputByte times the
//    bytes of the files its arguments name (and of its standard input), plus kOutputAllowance.
//    The bound is enforced: no file the child writes may grow past it (RLIMIT_FSIZE), and a
//    child whose streams pass it is killed;
//  - a run still going after kDamagedRunSeconds, which is killed then;
//  - a sanitizer report (a leak too), or an end by a signal.
// With OBJTOOLS_FUZZ_REPORT=<file> in the environment every checked run appends one line to
// the file (see DamagedRunCheck::finish), which scripts/fuzz.sh sums up.
constexpr int kDamagedRunSeconds = 10;
constexpr std::uint64_t kOutputPerInputByte = 64;
// The fixed part of the bound covers what a run may print or write whatever its input is: the
// longest usage text of the suite (zelk's, 13 KiB) and a linked program's headers and
// the padding that places its segments on their pages.
constexpr std::uint64_t kOutputAllowance = 64 * 1024;

// While one lives, every run_program and run_program_with_input run, from any thread, is a
// damaged-input run. A damaged-input test makes one where its runs of damaged files begin.
class DamagedInputRuns {
 public:
  DamagedInputRuns();
  ~DamagedInputRuns();
  DamagedInputRuns(const DamagedInputRuns&) = delete;
  DamagedInputRuns& operator=(const DamagedInputRuns&) = delete;
};
bool damaged_input_runs();

// The first line of `err` that is an error message, or "". A line is one when it has
// "error:" (in any of the spellings "error:", "Error:", "ERROR:", at the start of a word),
// "assertion fail" or "internal error" (any case), and no "warning:" (any case) before it: so
// "prog: x.o: error: ...", "prog: Error: ...", "x.s:3: Error: ..." and "prog: internal error,
// aborting ..." are, while "prog: warning: ... (error: No space left)" is not.
std::string error_message_line(const std::string& err);

// One damaged-input run being watched: made just before the child starts (it notes the sizes
// of the inputs and of the files in the run's directory), finished once the child has ended.
class DamagedRunCheck {
 public:
  // `name` is the program as messages name it; `dir` the run's directory ("": the current one);
  // `stdin_bytes` the size of what the child reads on standard input.
  DamagedRunCheck(const std::string& name, const std::vector<std::string>& args, const std::string& dir,
                  std::uint64_t stdin_bytes = 0);
  std::uint64_t input_bytes() const { return input_bytes_; }
  // The most the run may output, in bytes.
  std::uint64_t output_bound() const { return kOutputPerInputByte * input_bytes_ + kOutputAllowance; }
  // When the child is killed (monotonic_seconds()).
  double deadline() const { return start_ + kDamagedRunSeconds; }
  // Checks the ended run: a test failure for each breach, and a line appended to the file
  // OBJTOOLS_FUZZ_REPORT names, with one write, so that test processes running side by side
  // never mix their lines: program, status, milliseconds, input bytes, output bytes, the
  // breaches (a comma list, "-" for none), the test, and for a breach the arguments.
  void finish(const RunResult& r, StreamsEnd end);

 private:
  // The sizes of the regular files in the run's directory and of those its arguments name,
  // by identity (a file replaced through a temporary is a new file).
  using FileSizes = std::map<std::pair<dev_t, ino_t>, std::uint64_t>;
  FileSizes sizes() const;

  std::string name_;
  std::vector<std::string> args_;
  std::string dir_;
  std::vector<std::string> named_;  // the arguments' files, as paths from the current directory
  std::uint64_t input_bytes_ = 0;
  FileSizes before_;
  double start_ = 0;
};

}  // namespace program_tests
