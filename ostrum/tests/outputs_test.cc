// Output files: how a name is written, the replacement through a temporary,
// and the list of temporaries that the exit and the termination signals empty.
#include <ostrum/alloc.h>
#include <ostrum/outputs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace {

std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(OutputPlan, EachKindOfName) {
  scratch_dir dir;
  dir.write("plain.o", "old");
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("plain.o", dir.file("link.o").c_str()), 0);
  ASSERT_EQ(symlink("new.o", dir.file("sub/dangling.o").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("sub/dangling.o").c_str(), dir.file("chain.o").c_str()), 0);
  ASSERT_EQ(symlink("loop.o", dir.file("loop.o").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir.file("null.o").c_str()), 0);
  // Links of another user in a folder of this one's: never followed.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(symlink("plain.o", dir.file("foreign.o").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("foreign.o").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("foreign-null.o").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("foreign-null.o").c_str(), 65534, 65534), 0);
    // Another user's link in that user's own folder is theirs to follow.
    ASSERT_EQ(mkdir(dir.file("theirs").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../plain.o", dir.file("theirs/link.o").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("theirs/link.o").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    dir.write("theirs/file.o", "theirs");
    ASSERT_EQ(chown(dir.file("theirs/file.o").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("theirs/file.o", dir.file("to-theirs.o").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("to-theirs.o").c_str(), 65534, 65534), 0);
    // Another user's link to a folder of this user's, in a shared sticky folder: refused on the
    // way of any name, as the kernel's rule for such links has it.
    ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
    ASSERT_EQ(symlink("../sub", dir.file("shared/lnk").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("shared/lnk").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink("../sub", dir.file("shared/mine").c_str()), 0);
    // Another user's link to a device: never written into, replaced as a new output.
    ASSERT_EQ(symlink("/dev/null", dir.file("theirs-null.o").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("theirs-null.o").c_str(), 65534, 65534), 0);
  }
  struct plan_case {
    std::string name;
    // ostrum_output_plan: a link at the name is replaced itself.
    ostrum_output_way way;
    std::string landing;
    // ostrum_output_plan_through_links: a link is followed when trusted.
    ostrum_output_way followed_way;
    std::string followed_landing;
    int error;  // errno of a refusal
  };
  std::vector<plan_case> cases = {
      {dir.file("absent.o"), OSTRUM_OUTPUT_REPLACE, dir.file("absent.o"), OSTRUM_OUTPUT_REPLACE, dir.file("absent.o"), 0},
      {dir.file("plain.o"), OSTRUM_OUTPUT_REPLACE, dir.file("plain.o"), OSTRUM_OUTPUT_REPLACE, dir.file("plain.o"), 0},
      {dir.file("link.o"), OSTRUM_OUTPUT_REPLACE, dir.file("link.o"), OSTRUM_OUTPUT_REPLACE, dir.file("plain.o"), 0},
      // A chain that ends in nothing makes a new output, which replaces the link at its name.
      {dir.file("chain.o"), OSTRUM_OUTPUT_REPLACE, dir.file("chain.o"), OSTRUM_OUTPUT_REPLACE, dir.file("chain.o"), 0},
      // A device reached through the user's own links is written into through the name.
      {dir.file("null.o"), OSTRUM_OUTPUT_DIRECT, dir.file("null.o"), OSTRUM_OUTPUT_DIRECT, "/dev/null", 0},
      {"/dev/null", OSTRUM_OUTPUT_DIRECT, "/dev/null", OSTRUM_OUTPUT_DIRECT, "/dev/null", 0},
      {dir.file("fifo"), OSTRUM_OUTPUT_DIRECT, dir.file("fifo"), OSTRUM_OUTPUT_DIRECT, dir.file("fifo"), 0},
      {dir.file("folder"), OSTRUM_OUTPUT_REFUSED, dir.file("folder"), OSTRUM_OUTPUT_REFUSED, dir.file("folder"), EISDIR},
      {dir.file("loop.o"), OSTRUM_OUTPUT_REPLACE, dir.file("loop.o"), OSTRUM_OUTPUT_REFUSED, dir.file("loop.o"), ELOOP},
      {dir.file("plain.o/x"), OSTRUM_OUTPUT_REFUSED, dir.file("plain.o/x"), OSTRUM_OUTPUT_REFUSED, dir.file("plain.o/x"),
       ENOTDIR},
  };
  if (root) {
    cases.push_back({dir.file("foreign.o"), OSTRUM_OUTPUT_REPLACE, dir.file("foreign.o"), OSTRUM_OUTPUT_FOREIGN_LINK,
                     dir.file("foreign.o"), EPERM});
    cases.push_back({dir.file("foreign-null.o"), OSTRUM_OUTPUT_REPLACE, dir.file("foreign-null.o"),
                     OSTRUM_OUTPUT_FOREIGN_LINK, dir.file("foreign-null.o"), EPERM});
    // Another user's link in that user's own folder leads to this user's file: an edit
    // in place never follows it.
    cases.push_back({dir.file("theirs/link.o"), OSTRUM_OUTPUT_REPLACE, dir.file("theirs/link.o"),
                     OSTRUM_OUTPUT_FOREIGN_LINK, dir.file("theirs/link.o"), EPERM});
    // Another user's link to that user's own file can lead the run to nobody else's file.
    cases.push_back({dir.file("to-theirs.o"), OSTRUM_OUTPUT_REPLACE, dir.file("to-theirs.o"), OSTRUM_OUTPUT_REPLACE,
                     dir.file("theirs/file.o"), 0});
    cases.push_back({dir.file("shared/lnk/x.o"), OSTRUM_OUTPUT_FOREIGN_LINK, dir.file("shared/lnk"),
                     OSTRUM_OUTPUT_FOREIGN_LINK, dir.file("shared/lnk"), EPERM});
    cases.push_back({dir.file("shared/mine/x.o"), OSTRUM_OUTPUT_REPLACE, dir.file("shared/mine/x.o"),
                     OSTRUM_OUTPUT_REPLACE, dir.file("shared/mine/x.o"), 0});
    // Another user's link to a device is a new output's to replace, an edit's to refuse.
    cases.push_back({dir.file("theirs-null.o"), OSTRUM_OUTPUT_REPLACE, dir.file("theirs-null.o"),
                     OSTRUM_OUTPUT_FOREIGN_LINK, dir.file("theirs-null.o"), EPERM});
  }
  for (const plan_case &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool followed : {false, true}) {
      SCOPED_TRACE(followed);
      char *landing = nullptr;
      errno = 0;
      ostrum_output_way way = followed ? ostrum_output_plan_through_links(c.name.c_str(), &landing)
                                       : ostrum_output_plan(c.name.c_str(), &landing);
      int error = errno;
      EXPECT_EQ(way, followed ? c.followed_way : c.way);
      EXPECT_EQ(std::string(landing), followed ? c.followed_landing : c.landing);
      if (way == OSTRUM_OUTPUT_REFUSED || way == OSTRUM_OUTPUT_FOREIGN_LINK) EXPECT_EQ(error, c.error);
      std::free(landing);
    }
  }
}

// Two output names that will be one file, whether or not that file exists yet.
TEST(OutputPlan, SameFileByIdentityOrByResolvedName) {
  scratch_dir dir;
  dir.write("old.o", "old");
  dir.write("other.o", "other");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("old.o", dir.file("alias.o").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.o", dir.file("dangling.o").c_str()), 0);
  struct same_case {
    std::string a, b;
    bool same;
  };
  const same_case cases[] = {
      {dir.file("old.o"), dir.file("old.o"), true},
      // Each output replaces its own name: the link alias.o, not the file it names.
      {dir.file("old.o"), dir.file("alias.o"), false},
      {dir.file("alias.o"), dir.file("alias.o"), true},
      {dir.file("old.o"), dir.file("sub/../old.o"), true},
      {dir.file("old.o"), dir.file("other.o"), false},
      {dir.file("new.o"), dir.file("new.o"), true},
      {dir.file("new.o"), dir.file("./sub/../new.o"), true},
      // A link at an output's name is replaced itself, not the file it names.
      {dir.file("dangling.o"), dir.file("sub/new.o"), false},
      {dir.file("new.o"), dir.file("sub/new.o"), false},
      {dir.file("new.o"), dir.file("new.d"), false},
      // One taken, one not: never one file.
      {dir.file("old.o"), dir.file("new.o"), false},
      // A device is written into, never replaced: no collision to refuse.
      {"/dev/null", "/dev/null", false},
  };
  for (const same_case &c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(ostrum_output_same_file(c.a.c_str(), c.b.c_str()), c.same);
    EXPECT_EQ(ostrum_output_same_file(c.b.c_str(), c.a.c_str()), c.same);
  }
  // An output and a file read (or written) through its links: only an output that would
  // replace that very file collides; one that replaces a link to it leaves it as it was.
  ASSERT_EQ(link(dir.file("old.o").c_str(), dir.file("hard.o").c_str()), 0);
  const same_case replacing[] = {
      {dir.file("alias.o"), dir.file("old.o"), false},
      {dir.file("old.o"), dir.file("alias.o"), true},
      {dir.file("old.o"), dir.file("old.o"), true},
      {dir.file("hard.o"), dir.file("old.o"), true},
      // A link that leads to nothing is replaced itself by a program that follows links too.
      {dir.file("sub/new.o"), dir.file("dangling.o"), false},
      {dir.file("dangling.o"), dir.file("sub/new.o"), false},
      {dir.file("other.o"), dir.file("alias.o"), false},
      {"/dev/null", "/dev/null", false},
  };
  for (const same_case &c : replacing) {
    SCOPED_TRACE(c.a + " replacing " + c.b);
    EXPECT_EQ(ostrum_output_replaces(c.a.c_str(), c.b.c_str()), c.same);
  }
  // Relative names resolve against the current folder.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(ostrum_output_same_file("x.o", "./x.o"));
  EXPECT_TRUE(ostrum_output_same_file("x.o", dir.file("x.o").c_str()));
  EXPECT_FALSE(ostrum_output_same_file("x.o", "sub/x.o"));
  ASSERT_EQ(chdir(cwd), 0);
  std::free(cwd);
}

TEST(OutputFile, KeptReplacesDroppedLeavesTheOldFile) {
  scratch_dir dir;
  std::string target = dir.write("out.txt", "old");
  chmod(target.c_str(), 0640);
  for (bool keep : {false, true}) {
    ostrum_output_file file;
    ASSERT_TRUE(ostrum_output_open(&file, target.c_str()));
    ASSERT_NE(file.temp, nullptr);
    std::string temp = file.temp;
    EXPECT_EQ(temp.rfind(dir.file("st"), 0), 0u);
    std::fputs("new", file.stream);
    EXPECT_TRUE(ostrum_output_close(&file, keep));
    EXPECT_FALSE(exists(temp));
    EXPECT_EQ(read_text(target), keep ? "new" : "old");
  }
  // A fresh output has the mode of a new file, whatever the old one had.
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  // A link at the name is replaced itself; the file it named stays.
  ASSERT_EQ(symlink("out.txt", dir.file("link.txt").c_str()), 0);
  ostrum_output_file file;
  ASSERT_TRUE(ostrum_output_open(&file, dir.file("link.txt").c_str()));
  std::fputs("through", file.stream);
  EXPECT_TRUE(ostrum_output_close(&file, true));
  ASSERT_EQ(lstat(dir.file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_text(dir.file("link.txt")), "through");
  EXPECT_EQ(read_text(target), "new");
}

TEST(OutputFile, AWriteThatFailsGivesItsReason) {
  ostrum_output_file file;
  ASSERT_TRUE(ostrum_output_open(&file, "/dev/full"));
  EXPECT_EQ(file.temp, nullptr);
  std::fputs("lost", file.stream);
  errno = 0;
  EXPECT_FALSE(ostrum_output_close(&file, true));
  EXPECT_EQ(errno, ENOSPC);
  scratch_dir dir;
  errno = 0;
  EXPECT_FALSE(ostrum_output_open(&file, dir.path().c_str()));
  EXPECT_EQ(errno, EISDIR);
}

// Outputs closed together are put in place all or none: one lost write
// keeps every old file, and a file written by other means (no stream, a
// temporary of its own) takes part like the rest.
TEST(OutputFile, ClosedTogetherAllOrNone) {
  scratch_dir dir;
  std::string first = dir.write("first.txt", "old first");
  std::string second = dir.write("second.txt", "old second");
  std::string third = dir.write("third.o", "old third");
  struct round {
    bool keep;
    bool lose_one;
    long failed;
    bool replaced;
  };
  for (const round &r : {round{true, true, 1, false}, round{false, false, -1, false},
                         round{true, false, -1, true}}) {
    SCOPED_TRACE(r.keep * 2 + r.lose_one);
    ostrum_output_file files[4];
    ASSERT_TRUE(ostrum_output_open(&files[0], first.c_str()));
    ASSERT_TRUE(ostrum_output_open(&files[1], r.lose_one ? "/dev/full" : second.c_str()));
    ASSERT_TRUE(ostrum_output_open(&files[2], third.c_str()));
    // The third is closed by its writer before the close of all.
    std::fputs("new third", files[2].stream);
    ASSERT_EQ(std::fclose(files[2].stream), 0);
    files[2].stream = nullptr;
    std::string third_temp = files[2].temp;
    ASSERT_TRUE(ostrum_output_open(&files[3], dir.file("fourth.txt").c_str()));
    std::fputs("new first", files[0].stream);
    std::fputs(r.lose_one ? "lost" : "new second", files[1].stream);
    errno = 0;
    EXPECT_EQ(ostrum_output_close_all(files, 4, r.keep), r.failed);
    if (r.failed >= 0) EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_text(first), r.replaced ? "new first" : "old first");
    EXPECT_EQ(read_text(second), r.replaced ? "new second" : "old second");
    EXPECT_EQ(read_text(third), r.replaced ? "new third" : "old third");
    EXPECT_EQ(exists(dir.file("fourth.txt")), r.replaced);
    EXPECT_FALSE(exists(third_temp));
    for (const ostrum_output_file &file : files) {
      EXPECT_EQ(file.stream, nullptr);
      EXPECT_EQ(file.temp, nullptr);
    }
  }
  size_t left = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    left += entry.path().filename().string().rfind("st", 0) == 0;
  EXPECT_EQ(left, 0u) << "no temporary is left behind";
}

// Temporaries made in a folder reached through a descriptor (the members of a
// folder temporary): made exclusively, never through a link, and removed
// through that descriptor even once the folder's name leads elsewhere.
TEST(TempList, MadeAndRemovedThroughTheFolderDescriptor) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("other").c_str(), 0755), 0);
  char *folder = ostrum_temp_create_beside(dir.file("out.a").c_str(), true, nullptr);
  ASSERT_NE(folder, nullptr);
  int inside = ostrum_temp_descriptor(folder);
  ASSERT_GE(inside, 0);
  int fd = -1;
  char *member = ostrum_temp_create_at(inside, folder, "big.o", false, &fd);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(std::string(member), std::string(folder) + "/big.o");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "bytes", 5), 5);
  close(fd);
  // A name taken already is refused, never opened.
  EXPECT_EQ(ostrum_temp_create_at(inside, folder, "big.o", false, &fd), nullptr);
  EXPECT_EQ(errno, EEXIST);
  // The folder is renamed away and a link to another folder takes its name.
  std::string aside = dir.file("aside");
  ASSERT_EQ(rename(folder, aside.c_str()), 0);
  ASSERT_EQ(symlink(dir.file("other").c_str(), folder), 0);
  dir.write("other/big.o", "not ours");
  ostrum_temp_remove(member);
  EXPECT_FALSE(exists(aside + "/big.o"));
  EXPECT_EQ(read_text(dir.file("other/big.o")), "not ours");
  // The folder itself goes through its own folder's descriptor: the link in
  // its place is no folder of this run's and stays.
  ostrum_temp_remove(folder);
  EXPECT_TRUE(exists(folder));
  EXPECT_TRUE(exists(aside));
  std::free(member);
  std::free(folder);
}

// A temporary swapped for something else is never put in place, and what
// took its name stays.
TEST(TempList, ACommitRenamesOnlyTheFileItMade) {
  scratch_dir dir;
  std::string out = dir.write("out.o", "old");
  int fd = -1;
  char *temp = ostrum_temp_create_beside(out.c_str(), false, &fd);
  ASSERT_NE(temp, nullptr);
  close(fd);
  ASSERT_EQ(unlink(temp), 0);
  ASSERT_EQ(symlink("out.o", temp), 0);
  errno = 0;
  EXPECT_EQ(ostrum_temp_commit(temp, out.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_text(out), "old");
  struct stat st;
  EXPECT_EQ(lstat(temp, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::free(temp);
}

// Each termination signal (every signal whose default action ends the
// process, but for the program's own faults and SIGXFSZ) empties the list
// (files and folders, newest first) and then ends the process by that signal.
TEST(TempList, TerminationSignalsRemoveEveryRecordedName) {
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
                            SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signal_number);
    scratch_dir dir;
    std::string beside = dir.file("out.o");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The handlers go in with the first record, unless an earlier test of
      // this process put them in already; a signal ignored at start-up
      // would stay ignored.
      struct sigaction current {};
      sigaction(signal_number, nullptr, &current);
      if (current.sa_handler == SIG_IGN) std::signal(signal_number, SIG_DFL);
      char *folder = ostrum_temp_create_beside(beside.c_str(), true, nullptr);
      std::string member = std::string(folder) + "/member.o";
      ostrum_temp_record(member.c_str(), false);
      if (FILE *f = std::fopen(member.c_str(), "w")) std::fclose(f);
      char *file = ostrum_temp_create_beside(beside.c_str(), false, nullptr);
      std::string kept = dir.file("kept.o");
      ostrum_temp_record(kept.c_str(), false);
      if (FILE *f = std::fopen(kept.c_str(), "w")) std::fclose(f);
      ostrum_temp_forget(kept.c_str());
      if (!folder || !file) _exit(2);
      // SIGQUIT and SIGXCPU dump core by default: none is written.
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      raise(signal_number);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    // Only the name taken off the list is left.
    EXPECT_TRUE(exists(dir.file("kept.o")));
    int entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1);
  }
}

}  // namespace
