// What the archiver leaves in the files it writes: archives named through
// links or naming folders, termination signals while an archive is being
// built, and, for every program of the suite, a report lost on the way to
// standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;

std::string sibling(const char *program) {
  return (std::filesystem::path(HODDLE_PATH).parent_path() / program).string();
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class ArchiverOutputs : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("a.o", defining_object("fa")); }
  RunResult hoddle(const std::vector<std::string> &args) { return run_program(HODDLE_PATH, args, dir_.path()); }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  std::vector<std::string> temporaries(const std::string &sub = "") const {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(path(sub))) {
      std::string name = e.path().filename().string();
      if (name.size() == 8 && name.rfind("st", 0) == 0) found.push_back(name);
    }
    return found;
  }
  ScratchDir dir_;
};

TEST_F(ArchiverOutputs, ArchivesNamedThroughLinksAndFolders) {
  std::filesystem::create_directory(path("folder"));
  std::filesystem::create_directory(path("sub"));
  ASSERT_EQ(hoddle({"rc", "real.a", "a.o"}).status, 0);
  std::string archive = read_file(path("real.a"));
  ASSERT_EQ(symlink("real.a", path("link.a").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.a", path("dangling.a").c_str()), 0);
  struct archive_case {
    std::string name;
    int status;
    std::string written;  // the file that holds the archive afterwards
  };
  const std::vector<archive_case> cases = {
      {"link.a", 0, "real.a"},
      {"dangling.a", 0, "sub/new.a"},
      {"folder", 1, ""},
  };
  for (const archive_case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = hoddle({"rc", c.name, "a.o"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.written.empty()) EXPECT_EQ(read_file(path(c.written)), archive);
    EXPECT_TRUE(temporaries().empty());
    EXPECT_TRUE(temporaries("sub").empty());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.a")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.a")));
  EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
}

// The signal comes while an MRI script, read from a file, waits to open a
// module that is a FIFO: CREATE has made the temporary archive by then, and
// opening the FIFO's other end returns only once the archiver opened its own.
TEST_F(ArchiverOutputs, TerminationSignalsRemoveTheTemporaryArchive) {
  ASSERT_EQ(hoddle({"rc", "lib.a", "a.o"}).status, 0);
  std::string archive = read_file(path("lib.a"));
  dir_.write("script", "CREATE lib.a\nADDMOD fifo.o\nSAVE\nEND\n");
  ASSERT_EQ(mkfifo(path("fifo.o").c_str(), 0600), 0);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "script", O_RDONLY, 0);
    // The child starts with the signal at its default action and unblocked,
    // whatever the test runner was given.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal_number);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string program = HODDLE_PATH;
    std::vector<char *> argv = {program.data(), const_cast<char *>("-M"), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    int writer = open(path("fifo.o").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(temporaries().size(), 1u);
    kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(read_file(path("lib.a")), archive);
    EXPECT_TRUE(temporaries().empty());
  }
}

// Every program: a report that cannot be written to standard output is an
// error naming it, with the system's reason, and the run fails.
TEST_F(ArchiverOutputs, EveryProgramFailsWhenItsReportIsLost) {
  ASSERT_EQ(hoddle({"rc", "lib.a", "a.o"}).status, 0);
  const std::vector<std::string> lines = {
      sibling("quirnel") + " -d a.o",
      sibling("quirnel") + " --help",
      sibling("yorrick") + " -a a.o",
      sibling("sylvo") + " a.o",
      sibling("cadwell") + " --help",
      sibling("wendrix") + " --info",
      sibling("strip") + " --help",
      std::string(HODDLE_PATH) + " t lib.a",
      sibling("pemmick") + " --help",
      sibling("quax") + " -a -o /dev/null a.s",
  };
  dir_.write("a.s", "\t.text\n\tret\n");
  for (const std::string &line : lines) {
    SCOPED_TRACE(line);
    RunResult r = run_program("/bin/sh", {"-c", "exec " + line + " > /dev/full"}, dir_.path(), "sh");
    EXPECT_NE(r.err.find("stdout: No space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
