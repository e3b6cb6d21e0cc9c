#include "entry_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>

// Present when the binary is built with a sanitizer: runs `callback` after a sanitizer report,
// just before the runtime ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

// Present when the binary is built with the leak sanitizer: checks for leaks now, prints a
// report and returns non-zero if there are any, and lets the process go on.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

// The settings run_program gives its children, here for the forked children: leaks are checked
// (see end_child for when), undefined behaviour ends the run with a stack, and a report ends it with a status of its own.
// (The death callback below does the same where the two sanitizers share one runtime; where each
// has its own, only these statuses tell.)
#define OBJTOOLS_SANITIZER_DIED "85"
extern "C" const char *__asan_default_options() {
  return OBJTOOLS_TEST_ASAN_OPTIONS ":exitcode=" OBJTOOLS_SANITIZER_DIED;
}
extern "C" const char *__ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1:exitcode=" OBJTOOLS_SANITIZER_DIED;
}

namespace program_tests {

namespace {

// The status a forked child ends with after a sanitizer report; the report's text tells
// which sanitizer it was.
constexpr int kSanitizerDied = 85;
static_assert(kSanitizerDied == 85, "OBJTOOLS_SANITIZER_DIED is the same status");

void end_after_sanitizer_report() { _exit(kSanitizerDied); }

// Registered in the child before the entry runs, so it runs after whatever the program
// registered itself and before the exit handlers and static destructors of the test process,
// which the child has no business running (and which cost more than most runs: every page they
// touch is copied).
//
// The sanitizer's own leak check at exit was registered before this handler, so it never runs in
// the child. With OBJTOOLS_CHECK_CHILD_LEAKS=1 in the child's environment (the test's, or the
// run's own env) the check runs here instead, once the program's exit handlers have run. It is
// sound in the child: the child has the one thread that forked, whose stack still holds every
// frame of the test that called run_entry, so what the test holds stays reachable, and the
// entry has returned (or is inside exit()), so what it allocated and neither freed nor kept is
// unreachable. (A test that leaked before it forked would show here too, with the test's own
// frames in the report.) It is not on by default for its cost: the check walks the whole heap of
// the test process, and the damaged-input tests that run an entry hundreds of times took two to
// five times as long with it. Their programs' leaks are checked where the same programs run as
// processes of their own, and a whole run with the check on is one variable away.
void end_child(int status, void *) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const char *check = std::getenv("OBJTOOLS_CHECK_CHILD_LEAKS");
  if (check && std::strcmp(check, "1") == 0 && __lsan_do_recoverable_leak_check &&
      __lsan_do_recoverable_leak_check() != 0)
    _exit(kSanitizerDied);
  _exit(status);
}

// The arguments the child gives the entry, kept for the rest of the child's life (the program
// may keep pointers into them) where the leak check still sees them.
std::vector<std::string> *child_args;
char **child_argv;

[[noreturn]] void run_child(ProgramEntry entry, const std::vector<std::string> &args, const EntryOptions &options,
                            int out_fd, int err_fd, std::uint64_t file_size_limit) {
  setpgid(0, 0);
  if (file_size_limit != 0) {
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > file_size_limit)) {
      limit.rlim_cur = file_size_limit;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
  close(null_fd);
  close(out_fd);
  close(err_fd);
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(127);
  unsetenv("COLUMNS");
  setenv("TZ", "UTC", 1);
  for (const std::string &entry_text : options.env) {
    std::size_t eq = entry_text.find('=');
    if (eq == std::string::npos) continue;
    setenv(entry_text.substr(0, eq).c_str(), entry_text.c_str() + eq + 1, 1);
  }
  tzset();
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(end_after_sanitizer_report);
  on_exit(end_child, nullptr);

  // The program may keep pointers into argv or permute it, as it may with main's.
  child_args = new std::vector<std::string>;
  child_args->push_back(options.argv0.empty() ? std::string("program") : options.argv0);
  child_args->insert(child_args->end(), args.begin(), args.end());
  child_argv = new char *[child_args->size() + 1];
  for (std::size_t i = 0; i < child_args->size(); ++i) child_argv[i] = (*child_args)[i].data();
  child_argv[child_args->size()] = nullptr;
  // As a return from main: the program's exit handlers run and the streams are flushed.
  std::exit(entry(static_cast<int>(child_args->size()), child_argv));
}

}  // namespace

RunResult run_entry(ProgramEntry entry, const std::vector<std::string> &args, const EntryOptions &options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  // Whatever the test process has buffered would otherwise be written again by the child.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::unique_ptr<DamagedRunCheck> check;
  if (options.damaged_input)
    check = std::make_unique<DamagedRunCheck>(options.argv0.empty() ? "program" : options.argv0, args, options.dir);
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    run_child(entry, args, options, out_pipe[1], err_pipe[1], check ? check->output_bound() : 0);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult r;
  double deadline = monotonic_seconds() + options.timeout_seconds;
  if (check) deadline = std::min(deadline, check->deadline());
  int ends[2] = {out_pipe[0], err_pipe[0]};
  StreamsEnd end = read_child_streams(ends, r, deadline, check ? check->output_bound() : 0);
  // The streams are closed; a child that goes on all the same is waited for until the limit.
  if (end == StreamsEnd::kClosed) end = wait_until(pid, deadline);
  if (end != StreamsEnd::kClosed) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  for (int fd : ends)
    if (fd >= 0) close(fd);
  r.status = status_of(ws, end);
  if (r.status == kSanitizerDied && end == StreamsEnd::kClosed) {
    if (r.err.find("runtime error") != std::string::npos)
      r.status = kUbsanExit;
    else if (r.err.find("Sanitizer") != std::string::npos)
      r.status = kAsanExit;
  }
  if (check) check->finish(r, end);
  return r;
}

}  // namespace program_tests
