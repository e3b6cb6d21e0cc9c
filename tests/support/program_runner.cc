/*
 * Starts programs for tests with posix_spawn, collects their output and turns the way they ended
 * into one status number. An ordinary run passes through run_program_with_input, which builds
 * arguments, environment and streams, drains both pipes and then reaps the child. While a
 * DamagedInputRuns scope is alive, the same path also makes a DamagedRunCheck before the spawn,
 * applies its deadline and output bound, and lets it raise test failures after the child has
 * ended. Separate paths run a program into a pipe without a reader, or leave it running until a
 * chosen signal is sent. Scratch folders and small process helpers support these.
 */
#include "program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace program_tests {

namespace {

std::string base_name(const std::string& p) {
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Copies this process's environment without the variables that would make results depend on the
// caller. The time zone and sanitizer options are then set to fixed values, while COLUMNS is
// dropped and not replaced. The two exit codes set here are the ones DamagedRunCheck::finish
// compares a status with, so both places must use the same constants.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    // rfind with position 0 can match only at the start of the string, so each test is a prefix
    // test. The "=" in each name keeps a variable such as TZDIR from being taken for TZ.
    if (s.rfind("TZ=", 0) == 0 || s.rfind("ASAN_OPTIONS=", 0) == 0 ||
        s.rfind("LSAN_OPTIONS=", 0) == 0 || s.rfind("UBSAN_OPTIONS=", 0) == 0 || s.rfind("COLUMNS=", 0) == 0)
      continue;
    env.push_back(s);
  }
  env.push_back("TZ=UTC");
  // A leak report ends the program with the same status as any other address sanitizer report.
  env.push_back("ASAN_OPTIONS=" OBJTOOLS_TEST_ASAN_OPTIONS ":exitcode=" + std::to_string(kAsanExit));
  env.push_back("LSAN_OPTIONS=" OBJTOOLS_TEST_LSAN_OPTIONS);
  env.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=" + std::to_string(kUbsanExit));
  return env;
}

// The loader splits LD_PRELOAD at blanks and colons and has no way to quote either, so a shim
// in a build folder whose path holds a blank would not load. Such an entry names the shim by its
// base name and puts its folder first on LD_LIBRARY_PATH, which the loader splits at colons only
// and searches for a name without a slash. Other entries are left as they are.
void name_preloads_by_search(std::vector<std::string>& env) {
  // For example, "LD_PRELOAD=/my build/shim.so" becomes "LD_PRELOAD=shim.so", and "/my build" goes
  // to the front of LD_LIBRARY_PATH.
  const std::string preload = "LD_PRELOAD=", library_path = "LD_LIBRARY_PATH=";
  auto preload_entry =
      std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(preload, 0) == 0; });
  if (preload_entry == env.end() || preload_entry->find(' ') == std::string::npos) return;
  std::string value = preload_entry->substr(preload.size());
  auto slash = value.rfind('/');
  // A value with a colon is left alone: it may list several libraries, and a folder holding a
  // colon would be split on LD_LIBRARY_PATH as well.
  if (slash == std::string::npos || value.find(':') != std::string::npos) return;
  *preload_entry = preload + value.substr(slash + 1);
  std::string folder = value.substr(0, slash);
  auto path_entry =
      std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(library_path, 0) == 0; });
  // push_back may move the strings of env, so neither iterator may be used after it; that is why
  // the preload entry is rewritten first.
  if (path_entry == env.end()) {
    env.push_back(library_path + folder);
  } else {
    // The old search path stays behind the new folder. An empty old value adds no colon, because
    // the loader takes an empty element as the current folder.
    std::string rest = path_entry->substr(library_path.size());
    *path_entry = library_path + folder + (rest.empty() ? "" : ":" + rest);
  }
}

// RLIMIT_FSIZE is inherited, and posix_spawn has no attribute for it: the limit is set in this
// process around the spawn (under a lock, so that runs from several threads each give their
// child its own limit) and put back at once. Nothing in this process writes a file meanwhile.
std::mutex file_size_limit_lock;

// The caller must hold file_size_limit_lock, since the limit belongs to the whole process and two
// overlapping calls could each save the other's value as the old one. The result is posix_spawn's
// own error number, 0 for success; errno is not used.
int spawn_with_file_size_limit(pid_t* pid, const std::string& program, const posix_spawn_file_actions_t* actions,
                               const posix_spawnattr_t* attributes, char* const argv[], char* const envp[],
                               std::uint64_t limit) {
  rlimit old_limit;
  bool lowered = getrlimit(RLIMIT_FSIZE, &old_limit) == 0;
  if (lowered) {
    rlimit lower = old_limit;
    // Only the soft limit is changed. A process without privileges cannot raise a lowered hard
    // limit again, so lowering that one would make the restore below impossible. A hard limit
    // already at or under the bound is strict enough, and both values then stay as they were.
    if (lower.rlim_max == RLIM_INFINITY || lower.rlim_max > limit) lower.rlim_cur = limit;
    lowered = setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  int rc = posix_spawn(pid, program.c_str(), actions, attributes, argv, envp);
  if (lowered) setrlimit(RLIMIT_FSIZE, &old_limit);
  return rc;
}

// The programs a test starts hold the standard three descriptors and what the test gives them,
// nothing the test process was started with: a runner may leave its own files open in its
// tests (ctest leaves its log open as descriptor 3), and a program held to a small descriptor
// limit (ulimit -n 8) would then have fewer than the test counts on. Every descriptor open
// before the tests start is closed in the programs they start.
void close_inherited_descriptors_on_exec() {
  // Descriptors are marked close-on-exec, not closed, so this process can go on using them. If the
  // call fails, as on a kernel without it, the descriptors are found through /proc and marked one
  // by one.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* listing = opendir("/proc/self/fd");
  if (!listing) return;
  const int own = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // The entries "." and ".." hold no number and are passed over here. The descriptor of the
    // listing itself is skipped too, as closedir below ends it.
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(listing);
}

// The comma expression runs the call for its effect while the globals of this file are
// initialised, so no test has to ask for it.
const bool inherited_descriptors_closed_on_exec = (close_inherited_descriptors_on_exec(), true);

}  // namespace

// Waits for the child's exit without reaping it: a pidfd turns readable when its process ends, and
// the status stays there for the caller's waitpid. The child must not have been reaped before, or
// the number could belong to another process. The deadline is a point on the clock of
// monotonic_seconds, not a duration.
StreamsEnd wait_until(pid_t pid, double deadline) {
  int pid_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pid_fd < 0) return StreamsEnd::kClosed;
  StreamsEnd end = StreamsEnd::kClosed;
  pollfd exited = {pid_fd, POLLIN, 0};
  for (;;) {
    double left = deadline - monotonic_seconds();
    if (left <= 0) {
      end = StreamsEnd::kTimedOut;
      break;
    }
    // The added millisecond rounds up. With 0.0004 s left the product truncates to 0, and poll
    // would return at once again and again until the deadline; with 1 it sleeps.
    int ready = poll(&exited, 1, static_cast<int>(left * 1000) + 1);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) break;
  }
  close(pid_fd);
  return end;
}

// A timeout takes precedence over the wait status, which would show just the SIGKILL sent by the
// runner. A run stopped over its output limit has no code of its own here: killed by SIGKILL (9),
// it gives 128 + 9 = 137.
int status_of(int wait_status, StreamsEnd end) {
  if (end == StreamsEnd::kTimedOut) return kTimedOut;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Returns the first executable match in PATH order, or an empty string. The last element ends at
// list.size(), which moves start one past it and stops the loop: "/bin:/usr/bin" (13 characters)
// is read from 0 and 5, and then start is 14. Empty elements are skipped, not taken as the current
// folder.
std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// The clock does not jump when the system time is set, so deadlines hold. Its zero point has no
// meaning of its own; compare values only with others from this function.
double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Both pipes are drained in one loop, because a child blocked on a full error pipe would never
// finish the output being waited for. A deadline or limit of 0 means none. On return ends[] holds
// -1 for each stream closed here and the live descriptor for one still open, which the caller must
// close.
StreamsEnd read_child_streams(int ends[2], RunResult& r, double deadline, std::uint64_t limit) {
  pollfd fds[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  StreamsEnd end = StreamsEnd::kClosed;
  while (open_count > 0) {
    // The sum is tested before each poll, so the text kept can pass the limit by one round of
    // reads, at most 2 * 65536 = 131072 bytes.
    if (limit != 0 && r.out.size() + r.err.size() > limit) {
      end = StreamsEnd::kOverLimit;
      break;
    }
    int wait_ms = -1;
    if (deadline > 0) {
      double left = deadline - monotonic_seconds();
      if (left <= 0) {
        end = StreamsEnd::kTimedOut;
        break;
      }
      wait_ms = static_cast<int>(left * 1000) + 1;
    }
    if (poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor, so a finished stream, set to -1 below, takes no
      // further part. Hang-up and error also lead to a read: data may still be in the pipe after
      // the writer has gone, and the end is known once read returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  ends[0] = fds[0].fd;
  ends[1] = fds[1].fd;
  return end;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& argv0,
                      const std::vector<std::string>& extra_env) {
  return run_program_with_input(program, args, dir, StdinSource{}, argv0, extra_env);
}

namespace {
// The null-ended array of C strings over `words`, as posix_spawn takes argv and envp
// (the words must outlive it).
std::vector<char*> c_strings(std::vector<std::string>& words) {
  // The pointers lead into the strings themselves, and a short string keeps its text inside the
  // object. Adding to or reordering `words` afterwards would leave them dangling, so the list must
  // be complete before this call.
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}
}  // namespace

RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& dir, const StdinSource& input,
                                 const std::string& argv0,
                                 const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv_s;
  argv_s.push_back(argv0.empty() ? base_name(program) : argv0);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_s);
  // An extra entry replaces an inherited one of the same name (PATH, LC_ALL).
  std::vector<std::string> env_s;
  for (const std::string& inherited : child_environment()) {
    // The name is compared with its "=", so an extra "PATH=/x" replaces PATH but not PATH_EXTRA.
    std::string name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : extra_env) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) env_s.push_back(inherited);
  }
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  // This comes after the merge, since extra_env may be what brings LD_PRELOAD, and before
  // c_strings, since it changes and may add strings.
  name_preloads_by_search(env_s);
  std::vector<char*> envp = c_strings(env_s);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of children started by other threads. Such a child
  // would hold a write end open, and the end of this program's output would not be seen until it
  // exited too.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int terminal = -1;
  std::string terminal_name;
  if (input.kind == StdinSource::kTerminal) {
    // The program reads a real terminal: canonical input without echo, ended
    // by the end-of-input character at the start of a line.
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
      throw std::runtime_error("no pseudo-terminal");
    terminal_name = ptsname(terminal);
    int follower = open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (follower < 0) throw std::runtime_error("cannot open " + terminal_name);
    termios mode;
    tcgetattr(follower, &mode);
    // Echo goes off before anything is typed; otherwise the terminal would send the typed text
    // back to its leading end.
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(follower, TCSANOW, &mode);
    std::string typed = input.path_or_text;
    // In the middle of a line the end-of-input character just hands over what was typed so far,
    // hence the added newline. "abc" is typed as "abc", a newline and that character; empty text
    // is typed as the character alone, so the program reads the end at once.
    if (!typed.empty() && typed.back() != '\n') typed += '\n';
    typed += static_cast<char>(mode.c_cc[VEOF]);
    if (::write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      throw std::runtime_error("cannot type into the terminal");
    close(follower);
    posix_spawn_file_actions_addopen(&fa, 0, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
  } else if (input.kind == StdinSource::kFile) {
    posix_spawn_file_actions_addopen(&fa, 0, input.path_or_text.c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  // dup2 leaves close-on-exec off on the copies, so descriptors 1 and 2 stay open in the program
  // while the pipe's original ends close at its start.
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // File actions run in the order they were added. A relative input file is therefore opened from
  // this process's folder, before the change to dir. A relative `program` is looked up after it,
  // from dir.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::unique_ptr<DamagedRunCheck> check;
  // The check must exist before the spawn: its constructor records the file sizes from which
  // growth is measured and starts the clock.
  if (damaged_input_runs()) {
    std::uint64_t stdin_bytes = 0;
    struct stat st;
    if (input.kind == StdinSource::kFile && stat(input.path_or_text.c_str(), &st) == 0)
      stdin_bytes = static_cast<std::uint64_t>(st.st_size);
    else if (input.kind == StdinSource::kTerminal)
      stdin_bytes = input.path_or_text.size();
    check = std::make_unique<DamagedRunCheck>(argv_s[0], args, dir, stdin_bytes);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A damaged-input run is a group of its own, so that a kill at its limits reaches whatever
  // it started.
  if (check) {
    // Group 0 makes a new group whose number is the child's pid, which is what kill(-pid, ...)
    // below relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid;
  int rc;
  if (check) {
    std::lock_guard<std::mutex> hold(file_size_limit_lock);
    rc = spawn_with_file_size_limit(&pid, program, &fa, &attributes, argv.data(), envp.data(),
                                    check->output_bound());
  } else {
    rc = posix_spawn(&pid, program.c_str(), &fa, &attributes, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&fa);
  // As long as this process held the write ends, the reads would never see the end of the output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  RunResult r;
  int ends[2] = {out_pipe[0], err_pipe[0]};
  StreamsEnd end = check ? read_child_streams(ends, r, check->deadline(), check->output_bound())
                         : read_child_streams(ends, r, 0);
  // Closed streams do not prove that the program has ended, as it may close them and run on. A
  // checked run is therefore also held to its deadline here, before waitpid, which has no time
  // limit.
  if (end == StreamsEnd::kClosed && check) end = wait_until(pid, check->deadline());
  if (end != StreamsEnd::kClosed) {
    // The negative number addresses the group of a checked run, with whatever the program started;
    // the second call addresses the program itself.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  for (int fd : ends)
    if (fd >= 0) close(fd);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  // The leading end stays open until the program has been reaped, because closing it hangs up the
  // terminal the program may still be reading.
  if (terminal >= 0) close(terminal);
  r.status = status_of(ws, end);
  // The check comes after the reaping, when r.status is set and the program can no longer write to
  // its files.
  if (check) check->finish(r, end);
  return r;
}

// mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards. An empty
// TMPDIR counts as unset.
ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/progtest.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  owner_ = static_cast<int>(getpid());
}

// A process forked from the test carries a copy of this object. Comparing the pid keeps that copy
// from deleting the folder while its owner still uses it. Errors go to ec, so the destructor does
// not throw on a failed removal.
ScratchDir::~ScratchDir() {
  if (static_cast<int>(getpid()) != owner_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Creates or overwrites the file and returns its full name. write may take fewer bytes than asked,
// so the loop goes on from `done`; empty data leaves an empty file.
std::string ScratchDir::write(const std::string& name, const elf_fixture::Bytes& data) const {
  std::string full = path_ + "/" + name;
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + full);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("cannot write " + full);
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return full;
}

std::string ScratchDir::write(const std::string& name, const std::string& text) const {
  return write(name, elf_fixture::Bytes(text.begin(), text.end()));
}

// Root passes file permission checks, so a test of a refused access needs another user. Program
// and arguments are rewritten in place: "/b/zelk" with "a" becomes setpriv with its options,
// "/b/zelk" and "a". False means the process is root and setpriv was not found, with both left
// unchanged; a process that is not root needs no change.
bool run_unprivileged(std::string& program, std::vector<std::string>& args) {
  if (geteuid() != 0) return true;
  std::string setpriv = find_on_path("setpriv");
  if (setpriv.empty()) return false;
  std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  program = setpriv;
  args = wrapped;
  return true;
}

// Each of these ends a process by default and can be handled by it, which SIGKILL cannot. SIGRTMIN
// is worked out at run time by the C library, so the list is built on each call.
std::vector<int> termination_signals() {
  return {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,  SIGUSR1,  SIGUSR2,
          SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGRTMIN, SIGRTMAX};
}

namespace {

// The wait status of a child as RunResult counts it.
int status_of_wait(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

// A child ended by a signal that dumps core (SIGQUIT, SIGXCPU) writes none.
void no_core_files() {
  // Lowers the soft limit of this process, which children inherit. It is not put back, so it also
  // holds for programs started later.
  rlimit limit{};
  if (getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != 0) {
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &limit);
  }
}

}  // namespace

namespace {
// Spawn attributes that start the child with `signal_number` at its default action and
// no signal blocked, whatever this process does with it.
void signal_at_default(posix_spawnattr_t *attributes, int signal_number) {
  // An ignored signal and a blocked one both stay so across exec. Under a runner that ignores
  // SIGPIPE, for example, the child would otherwise get a write error and live on. The attributes
  // are initialised here and must be destroyed by the caller.
  posix_spawnattr_init(attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, signal_number);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setsigmask(attributes, &none);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}
}  // namespace

int run_into_closed_pipe(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir) {
  std::vector<std::string> argv_s = {base_name(program)};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_s);
  std::vector<std::string> env_s = child_environment();
  std::vector<char*> envp = c_strings(env_s);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The reading end is gone before the program starts, so its very first write to standard output
  // meets a broken pipe. A program that leaves SIGPIPE (13) at its default then gives 128 + 13 =
  // 141.
  close(ends[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, ends[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  signal_at_default(&attributes, SIGPIPE);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return status_of_wait(ws);
}

// Returns with the program still running; stop() or the destructor ends it. The change of folder
// is the first action here, so relative stdin and stdout names are taken from dir, unlike the
// input file of run_program_with_input. The output file must exist already, as it is opened
// without O_CREAT.
SignalledRun::SignalledRun(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const std::string& stdin_path, int signal_number,
                           const std::string& stdout_path)
    : signal_(signal_number) {
  no_core_files();
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_s);
  std::vector<std::string> env_s = child_environment();
  std::vector<char*> envp = c_strings(env_s);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, stdout_path.empty() ? "/dev/null" : stdout_path.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  signal_at_default(&attributes, signal_number);
  int rc = posix_spawn(&pid_, program.c_str(), &fa, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

SignalledRun::~SignalledRun() {
  if (pid_ > 0) stop();
}

// Sends the signal and waits without a time limit for the program to end. pid_ then becomes -1, so
// a second call, or the destructor, returns or skips without signalling a number the system may
// have given to another process.
int SignalledRun::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_);
  int ws = 0;
  while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status_of_wait(ws);
}

namespace {

// A count and not a flag, so scopes can nest: checking goes on until the last one ends. It is
// shared by the threads of the process.
std::atomic<int> damaged_scopes{0};

// Keeps a mark inside a longer word from counting: "zelk:error:" matches, "noerror:" does not.
bool starts_word(const std::string& line, std::size_t at) {
  return at == 0 || line[at - 1] == ' ' || line[at - 1] == ':' || line[at - 1] == '\t';
}

std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Where the line's first error mark starts, or npos.
std::size_t error_mark(const std::string& line) {
  // Lowering the case keeps the length, so positions in both strings can be compared. npos is the
  // largest value, so min drops a search that found nothing. A match inside a word is passed over
  // for the next: in "noerror: error: x" position 2 is refused and 9 is taken.
  const std::string lower = lower_case(line);
  std::size_t first = std::string::npos;
  for (const char* spelling : {"error:", "Error:", "ERROR:"})
    for (std::size_t at = line.find(spelling); at != std::string::npos; at = line.find(spelling, at + 1))
      if (starts_word(line, at)) {
        first = std::min(first, at);
        break;
      }
  for (const char* mark : {"assertion fail", "internal error"}) first = std::min(first, lower.find(mark));
  return first;
}

// zelk told to keep its output after errors: it exits 0 after them by design.
bool keeps_output_after_errors(const std::string& name, const std::vector<std::string>& args) {
  if (name != "zelk") return false;
  for (const std::string& arg : args) {
    // `dashes` is the number of leading dashes, so one or two are both accepted. 0 is a plain word
    // and npos an argument of dashes alone or an empty one.
    std::size_t dashes = arg.find_first_not_of('-');
    if (dashes != 0 && dashes != std::string::npos &&
        (arg.compare(dashes, std::string::npos, "noinhibit-exec") == 0 ||
         arg.compare(dashes, std::string::npos, "noinhibit_exec") == 0))
      return true;
  }
  return false;
}

bool is_thin_archive(const std::string& path) {
  char magic[8] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool thin = read(fd, magic, sizeof magic) == sizeof magic && std::memcmp(magic, "!<thin>\n", 8) == 0;
  close(fd);
  return thin;
}

std::string quoted_args(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += " '" + arg + "'";
  return text;
}

std::string excerpt(const std::string& text, std::size_t most = 2000) {
  return text.size() <= most ? text : text.substr(0, most) + "...";
}

}  // namespace

DamagedInputRuns::DamagedInputRuns() { ++damaged_scopes; }
DamagedInputRuns::~DamagedInputRuns() { --damaged_scopes; }
bool damaged_input_runs() { return damaged_scopes.load() > 0; }

std::string error_message_line(const std::string& err) {
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    std::size_t mark = error_mark(line);
    // A "warning:" before the mark makes the line a warning: in "zelk: warning: error: x" it
    // stands at 6 and the mark at 15, so the line is skipped. In "zelk: error: warning: x" the
    // mark at 6 comes first and the line is returned. Without any warning find gives npos, which
    // passes the test.
    if (mark != std::string::npos && lower_case(line).find("warning:") >= mark) return line;
    start = end + 1;
  }
  return "";
}

DamagedRunCheck::DamagedRunCheck(const std::string& name, const std::vector<std::string>& args,
                                 const std::string& dir, std::uint64_t stdin_bytes)
    : name_(name), args_(args), dir_(dir), input_bytes_(stdin_bytes) {
  // The files the arguments name: a word, the value after "=" of an option, the file of an
  // @file. The word after -o is an output: its growth counts, its size is no input.
  std::map<std::pair<dev_t, ino_t>, bool> counted;
  // For the arguments -o out a.o a.o, a.o adds its size once, as files are told apart by device
  // and inode and not by name. "out" adds nothing but goes into named_, so sizes() can see it
  // grow.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::vector<std::string> candidates;
    if (arg.empty()) continue;
    if (arg[0] == '-') {
      std::size_t eq = arg.find('=');
      if (eq != std::string::npos && eq + 1 < arg.size()) candidates.push_back(arg.substr(eq + 1));
    } else if (arg[0] == '@') {
      candidates.push_back(arg.substr(1));
    } else {
      candidates.push_back(arg);
    }
    bool is_output = i > 0 && args[i - 1] == "-o";
    for (const std::string& candidate : candidates) {
      // The program runs in dir, so its relative names are resolved from there.
      std::string path = candidate[0] == '/' || dir.empty() ? candidate : dir + "/" + candidate;
      named_.push_back(path);
      struct stat st;
      if (is_output || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (counted.emplace(std::make_pair(st.st_dev, st.st_ino), true).second)
        input_bytes_ += static_cast<std::uint64_t>(st.st_size);
      if (is_thin_archive(path)) {
        // Its members are files of their own, named from the archive's folder: every file
        // there counts, a little more than the members, for no more than a listing.
        std::size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (DIR* listing = opendir(folder.c_str())) {
          while (dirent* entry = readdir(listing)) {
            struct stat member;
            if (fstatat(dirfd(listing), entry->d_name, &member, 0) == 0 && S_ISREG(member.st_mode) &&
                counted.emplace(std::make_pair(member.st_dev, member.st_ino), true).second)
              input_bytes_ += static_cast<std::uint64_t>(member.st_size);
          }
          closedir(listing);
        }
      }
    }
  }
  // named_ must be complete before sizes() reads it. The clock is read last, so the time spent on
  // listings is not counted as the program's.
  before_ = sizes();
  start_ = monotonic_seconds();
}

// Keyed by device and inode, so a file both listed and named counts once and a renamed file is not
// taken for a new one. Subfolders are not entered. Some file systems give no entry type, so
// DT_UNKNOWN is left for fstatat to decide.
DamagedRunCheck::FileSizes DamagedRunCheck::sizes() const {
  FileSizes found;
  auto note = [&](int at, const char* name) {
    struct stat st;
    if (fstatat(at, name, &st, 0) == 0 && S_ISREG(st.st_mode))
      found[{st.st_dev, st.st_ino}] = static_cast<std::uint64_t>(st.st_size);
  };
  if (DIR* listing = opendir(dir_.empty() ? "." : dir_.c_str())) {
    while (dirent* entry = readdir(listing))
      if (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) note(dirfd(listing), entry->d_name);
    closedir(listing);
  }
  for (const std::string& path : named_) note(AT_FDCWD, path.c_str());
  return found;
}

void DamagedRunCheck::finish(const RunResult& r, StreamsEnd end) {
  const double elapsed = monotonic_seconds() - start_;
  std::uint64_t grown = 0;
  // Only increases are added. A file going from 100 to 150 bytes and a new one of 30 give 80; a
  // file that shrank or vanished takes nothing off.
  for (const auto& [file, size] : sizes()) {
    auto was = before_.find(file);
    std::uint64_t old_size = was == before_.end() ? 0 : was->second;
    if (size > old_size) grown += size - old_size;
  }
  const std::uint64_t output = r.out.size() + r.err.size() + grown;
  const std::string what = name_ + quoted_args(args_);
  std::vector<std::string> breaches;

  const std::string error_line = r.status == 0 ? error_message_line(r.err) : "";
  if (!error_line.empty() && !keeps_output_after_errors(name_, args_)) {
    breaches.push_back("error-exit-0");
    ADD_FAILURE() << what << ": exits 0 after an error message: " << error_line << "\n" << excerpt(r.err, 1000);
  }
  // The bound can be met in three ways: the reader stopped at it, streams and files passed it
  // together, or the kernel ended the program with SIGXFSZ at the file size limit set for the
  // spawn.
  if (end == StreamsEnd::kOverLimit || output > output_bound() || r.status == 128 + SIGXFSZ) {
    breaches.push_back("over-bound");
    ADD_FAILURE() << what << ": " << output << " bytes of output (" << r.out.size() << " on standard output, "
                  << r.err.size() << " on standard error, " << grown << " written) from " << input_bytes_
                  << " bytes of input, over the bound of " << output_bound()
                  << (end == StreamsEnd::kOverLimit || r.status == 128 + SIGXFSZ ? "; the run was stopped there" : "")
                  << "\n"
                  << excerpt(r.err, 500);
  }
  if (end == StreamsEnd::kTimedOut) {
    breaches.push_back("timeout");
    ADD_FAILURE() << what << ": still running after " << kDamagedRunSeconds << " s; killed\n" << excerpt(r.err, 500);
  }
  // A program might use either status for itself, so the report's text must be there as well.
  const bool sanitizer = (r.status == kAsanExit || r.status == kUbsanExit) &&
                         (r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error") != std::string::npos);
  if (sanitizer) {
    breaches.push_back(r.err.find("LeakSanitizer") != std::string::npos ? "leak" : "sanitizer");
    ADD_FAILURE() << what << ": a sanitizer report (status " << r.status << ")\n" << excerpt(r.err);
  }
  // Only a run that ended by itself counts, as one stopped by the runner would show the runner's
  // own SIGKILL. SIGXFSZ was already reported as over-bound. A status of 139 is told as signal 11.
  if (end == StreamsEnd::kClosed && r.status > 128 && r.status != 128 + SIGXFSZ) {
    breaches.push_back("signal");
    ADD_FAILURE() << what << ": ended by signal " << r.status - 128 << "\n" << excerpt(r.err);
  }

  // The failures above do not depend on this variable; it adds one tab-separated line per run. "-"
  // stands for no breach, and for no running test, where current_test_info gives null.
  const char* report = std::getenv("OBJTOOLS_FUZZ_REPORT");
  if (!report || !*report) return;
  std::string flags;
  for (const std::string& breach : breaches) flags += (flags.empty() ? "" : ",") + breach;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string line = name_ + "\t" + std::to_string(r.status) + "\t" +
                     std::to_string(static_cast<long long>(elapsed * 1000)) + "\t" + std::to_string(input_bytes_) +
                     "\t" + std::to_string(output) + "\t" + (flags.empty() ? "-" : flags) + "\t" +
                     (test ? std::string(test->test_suite_name()) + "." + test->name() : "-");
  if (!breaches.empty()) {
    std::string shown = quoted_args(args_);
    // Tabs separate the fields and a newline ends the record, so both are replaced in arguments,
    // which may hold either.
    for (char& c : shown)
      if (c == '\t' || c == '\n') c = ' ';
    line += "\t" + excerpt(shown, 300);
  }
  line += "\n";
  int fd = open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write to a file opened for appending: lines of runs side by side never mix.
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    ADD_FAILURE() << "cannot append to " << report;
  close(fd);
}

}  // namespace program_tests
