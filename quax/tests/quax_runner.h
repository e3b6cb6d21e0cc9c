// Runs the built assembler as a child process with standard output and
// standard error going to files, for the program-level tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace quax_runner {

struct result {
  int status = -1;  // exit status, or -1 when the program did not exit
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the program with these arguments and file actions; its process
// id, or -1.
inline pid_t spawn(std::vector<std::string> args, const posix_spawn_file_actions_t *actions) {
  args.insert(args.begin(), QUAX_PATH);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  return posix_spawn(&pid, QUAX_PATH, actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The program with these arguments; dir receives the two capture files.
// Standard input is the file stdin_path when one is named.
inline result run(std::vector<std::string> args, const std::string &dir,
                  const std::string &stdin_path = "") {
  result r;
  std::string out = dir + "/.stdout", err = dir + "/.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = spawn(std::move(args), &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return r;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// A private temporary folder for one test, removed with everything in it.
class scratch_dir {
 public:
  explicit scratch_dir(const char *stem) {
    const char *tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ~scratch_dir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quax_runner
