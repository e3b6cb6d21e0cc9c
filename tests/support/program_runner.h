// Runs a built program of the suite as a child process and captures what it did, so program
// tests can compare standard output, standard error and the exit status exactly.
#pragma once

#include <sys/types.h>

#include <string>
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
// The full name of a program found on PATH; empty when it is not there.
std::string find_on_path(const std::string& program);

// Reads a child's standard output and error from the pipe ends `ends` (output, error) into
// r.out and r.err until both close, or until `deadline` passes (seconds of monotonic_seconds();
// 0: no limit): false then. An end read to its close is closed and set to -1; the caller
// closes what is left.
bool read_child_streams(int ends[2], RunResult& r, double deadline);
double monotonic_seconds();

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& argv0 = "",
                      const std::vector<std::string>& extra_env = {});

// A run stopped by a signal at a point the test controls: the test starts the
// program, waits for something the program does at that point (opening a
// FIFO the test holds the other end of), then sends the signal.
class SignalledRun {
 public:
  // Starts program with args in dir, standard input from the file stdin_path
  // (empty: /dev/null), standard output and error to /dev/null, with
  // signal_number at its default action and no signal blocked, whatever the
  // test runner was started with. Throws when the program cannot start.
  SignalledRun(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
               const std::string& stdin_path, int signal_number);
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

}  // namespace program_tests
