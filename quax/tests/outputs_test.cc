// What the assembler leaves in its output files: the object written through
// a temporary beside it and renamed over it at the end, outputs onto special
// files and links, side outputs (listing, dependency file) that would destroy
// an input, writes that fail on a full disk, and termination signals.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quax_runner.h"

namespace {

using quax_runner::scratch_dir;
using quax_runner::slurp;

constexpr char kSource[] = "\t.text\n\t.globl f\nf:\n\taddi a0, a0, 1\n\tret\n";
constexpr char kOldObject[] = "an object from an earlier run\n";

struct outcome {
  int status = -1;  // exit status, or -1 when the program did not exit
  int signal = 0;   // the signal that ended it
  std::string err;
};

// Runs argv in dir (the names in it are relative to dir), standard input from
// /dev/null, standard output to dir/.stdout, standard error captured.
outcome run_in(const std::string &dir, std::vector<std::string> args) {
  outcome r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, ".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, ".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return r;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.err = slurp(dir + "/.stderr");
  return r;
}

class Outputs : public testing::Test {
 protected:
  std::string write(const std::string &name, const std::string &text) {
    std::string p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "quax");
    args.front() = QUAX_PATH;
    return run_in(dir_.path(), args);
  }
  // Through the shell, for its redirections and limits; SIGXFSZ is ignored so
  // a write past the file-size limit fails with an error instead.
  outcome shell(const std::string &line) {
    return run_in(dir_.path(), {"/bin/sh", "-c", "trap '' XFSZ; " + line});
  }
  // Names in the folder that look like our temporary files.
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name.size() == 8 && name.rfind("st", 0) == 0) found.push_back(name);
    }
    return found;
  }
  bool is_object(const std::string &p) { return slurp(p).rfind("\x7f" "ELF", 0) == 0; }

  scratch_dir dir_{"quax-outputs"};
};

TEST_F(Outputs, SpecialFilesAndLinksAsTheObject) {
  write("s.s", kSource);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_ / "folder");
  write("real.o", kOldObject);
  ASSERT_EQ(symlink("real.o", (dir_ / "link.o").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.o", (dir_ / "dangling.o").c_str()), 0);
  std::filesystem::create_directory(dir_ / "sub");
  ASSERT_EQ(symlink((dir_ / "link.o").c_str(), (dir_ / "chain.o").c_str()), 0);
  struct output_case {
    std::string output;
    int status;
    std::string err;      // expected standard error, when it is fixed
    std::string object;   // the file that must hold the object afterwards
  };
  const std::vector<output_case> cases = {
      {"/dev/null", 0, "", ""},
      {"folder", 1, "Assembler messages:\nFatal error: can't create folder: Is a directory\n", ""},
      {"link.o", 0, "", "real.o"},
      {"chain.o", 0, "", "real.o"},
      {"dangling.o", 0, "", "sub/new.o"},
  };
  for (const output_case &c : cases) {
    SCOPED_TRACE(c.output);
    write("real.o", kOldObject);
    outcome r = run({"-o", c.output, "s.s"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (!c.object.empty()) EXPECT_TRUE(is_object(dir_ / c.object));
    EXPECT_TRUE(temporaries().empty());
  }
  // Links stay links, the special files stay what they were.
  for (const char *name : {"link.o", "chain.o", "dangling.o"})
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / name)) << name;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));

  // A FIFO is written as it is (an object needs seeking, which a FIFO
  // refuses): a clear error, and the FIFO stays a FIFO.
  int reader = open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  outcome r = run({"-o", "fifo", "s.s"});
  close(reader);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fifo: 'Illegal seek'"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "fifo"));
}

TEST_F(Outputs, SideOutputsNamingAnInputOrTheObjectAreRefused) {
  write("s.s", kSource);
  write("x.o", kOldObject);
  write("x.d", "old dependencies\n");
  ASSERT_EQ(symlink("s.s", (dir_ / "alias.s").c_str()), 0);
  struct collision {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<collision> cases = {
      {{"-al=s.s", "s.s"}, "The input 's.s' and listing 's.s' files are the same"},
      {{"--MD", "s.s", "s.s"}, "The input 's.s' and dependency 's.s' files are the same"},
      {{"-al=alias.s", "s.s"}, "The input 's.s' and listing 'alias.s' files are the same"},
      {{"-o", "x.o", "-al=x.o", "s.s"}, "The output 'x.o' and listing 'x.o' files are the same"},
      {{"-o", "x.o", "--MD", "x.o", "s.s"}, "The output 'x.o' and dependency 'x.o' files are the same"},
      {{"-o", "x.o", "-al=x.d", "--MD", "x.d", "s.s"},
       "The listing 'x.d' and dependency 'x.d' files are the same"},
  };
  for (const collision &c : cases) {
    SCOPED_TRACE(c.message);
    outcome r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Assembler messages:\nFatal error: " + c.message + "\n");
    EXPECT_EQ(slurp(dir_ / "s.s"), kSource);
    EXPECT_EQ(slurp(dir_ / "x.d"), "old dependencies\n");
    EXPECT_TRUE(temporaries().empty());
  }
}

TEST_F(Outputs, WritesThatFailEndTheRunWithTheReason) {
  write("s.s", kSource);
  // An object big enough to pass a file-size limit of four 512-byte blocks.
  write("big.s", "\t.data\n\t.space 8000, 1\n");
  std::string quax = QUAX_PATH;
  struct failure_case {
    std::string line;
    std::string message;
    bool object_kept;  // the object itself was written whole
  };
  const std::vector<failure_case> cases = {
      {quax + " -o x.o -al=/dev/full s.s", "s.s: Error: can't write /dev/full: No space left on device\n", false},
      {quax + " -o x.o --MD /dev/full s.s", "s.s: Error: can't write `/dev/full': No space left on device\n", false},
      {quax + " -o x.o -a s.s > /dev/full", "/quax: stdout: No space left on device\n", true},
      {"ulimit -f 4; exec " + quax + " -o x.o big.s", "File too large", false},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.line);
    write("x.o", kOldObject);
    outcome r = shell(c.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A failed run leaves no object, as it always has, and no temporary.
    if (c.object_kept)
      EXPECT_TRUE(is_object(dir_ / "x.o"));
    else
      EXPECT_FALSE(std::filesystem::exists(dir_ / "x.o"));
    EXPECT_TRUE(temporaries().empty());
  }
}

// The signal reaches the assembler while it waits to read its source from a
// FIFO: opening the FIFO's other end returns only once the assembler has
// opened its own, after its output was set up.
TEST_F(Outputs, TerminationSignalsLeaveTheOldObjectAndNoTemporary) {
  ASSERT_EQ(mkfifo((dir_ / "in.s").c_str(), 0600), 0);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    write("x.o", kOldObject);
    std::string output = dir_ / "x.o", input = dir_ / "in.s";
    std::vector<char *> argv = {const_cast<char *>(QUAX_PATH), const_cast<char *>("-o"), output.data(),
                                input.data(), nullptr};
    // The child starts with these signals at their default action, whatever
    // the test runner was given.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, QUAX_PATH, nullptr, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    int writer = open(input.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(temporaries().size(), 1u);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(slurp(output), kOldObject);
    EXPECT_TRUE(temporaries().empty());
  }
}

}  // namespace
