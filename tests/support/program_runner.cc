#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace program_tests {

namespace {

std::string base_name(const std::string& p) {
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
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

}  // namespace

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

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool read_child_streams(int ends[2], RunResult& r, double deadline) {
  pollfd fds[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  bool in_time = true;
  while (open_count > 0) {
    int wait_ms = -1;
    if (deadline > 0) {
      double left = deadline - monotonic_seconds();
      if (left <= 0) {
        in_time = false;
        break;
      }
      wait_ms = static_cast<int>(left * 1000) + 1;
    }
    if (poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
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
  return in_time;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, const std::string& argv0,
                      const std::vector<std::string>& extra_env) {
  return run_program_with_input(program, args, dir, StdinSource{}, argv0, extra_env);
}

RunResult run_program_with_input(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& dir, const StdinSource& input,
                                 const std::string& argv0,
                                 const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv_s;
  argv_s.push_back(argv0.empty() ? base_name(program) : argv0);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An extra entry replaces an inherited one of the same name (PATH, LC_ALL).
  std::vector<std::string> env_s;
  for (const std::string& inherited : child_environment()) {
    std::string name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const std::string& extra : extra_env) replaced = replaced || extra.rfind(name, 0) == 0;
    if (!replaced) env_s.push_back(inherited);
  }
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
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
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(follower, TCSANOW, &mode);
    std::string typed = input.path_or_text;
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
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  RunResult r;
  int ends[2] = {out_pipe[0], err_pipe[0]};
  read_child_streams(ends, r, 0);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (terminal >= 0) close(terminal);
  if (WIFEXITED(ws))
    r.status = WEXITSTATUS(ws);
  else if (WIFSIGNALED(ws))
    r.status = 128 + WTERMSIG(ws);
  return r;
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/progtest.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  owner_ = static_cast<int>(getpid());
}

ScratchDir::~ScratchDir() {
  if (static_cast<int>(getpid()) != owner_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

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

SignalledRun::SignalledRun(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, const std::string& stdin_path, int signal_number)
    : signal_(signal_number) {
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = child_environment();
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, signal_number);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid_, program.c_str(), &fa, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

SignalledRun::~SignalledRun() {
  if (pid_ > 0) stop();
}

int SignalledRun::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_);
  int ws = 0;
  while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

}  // namespace program_tests
