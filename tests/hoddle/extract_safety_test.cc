// hoddle x on archives others made, in folders others can change: a member's
// folder parts must be real folders (a symbolic link planted there is never
// written through, also when it is planted while the member is written), the
// file gets the member's mode less the umask and its times through its own
// descriptor, and a member name holding a newline is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hoddle_helpers.h"
#include "archive_fixtures.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;
using hoddle_tests::read_file;
namespace fs = std::filesystem;

class HoddleExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(path("work"));
    fs::create_directories(path("outside"));
  }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  RunResult hoddle_in_work(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    return run_program(HODDLE_PATH, args, path("work"), "", env);
  }
  // Names left anywhere in the scratch folder that look like temporaries.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto &e : fs::recursive_directory_iterator(dir_.path())) {
      std::string name = e.path().filename().string();
      if (name.size() == 8 && name.rfind("st", 0) == 0) found.push_back(e.path().string());
    }
    return found;
  }
  ScratchDir dir_;
};

// Each name is longer than 15 characters, so it is kept in the long-name table
// with its folder part.
TEST_F(HoddleExtract, FolderPartThatIsNoRealFolderRefusesTheMember) {
  struct Case {
    const char *title;
    std::vector<std::string> args;
    const char *member;
    const char *err;
  } cases[] = {
      {"link to a folder outside", {"x", "x.a"}, "sub/x5-long-member.o",
       "hoddle: illegal output pathname for archive member: sub/x5-long-member.o (sub is a symbolic link)\n"},
      {"a plain file", {"x", "x.a"}, "plain/x5-long-member.o",
       "hoddle: illegal output pathname for archive member: plain/x5-long-member.o (plain is not a folder)\n"},
      {"a link below a real folder", {"x", "x.a"}, "real/sub/x5-long-member.o",
       "hoddle: illegal output pathname for archive member: real/sub/x5-long-member.o (real/sub is a symbolic "
       "link)\n"},
      {"a link below the output folder", {"x", "--output", "real", "x.a"}, "sub/x5-long-member.o",
       "hoddle: illegal output pathname for archive member: sub/x5-long-member.o (real/sub is a symbolic link)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(path("work"));
    fs::remove_all(path("outside"));
    fs::create_directories(path("work/real/real"));
    fs::create_directories(path("outside"));
    fs::create_directory_symlink("../outside", path("work/sub"));
    fs::create_directory_symlink("../../outside", path("work/real/sub"));
    dir_.write("work/plain", std::string("plain file\n"));
    dir_.write("work/x.a", build_archive({{c.member, text_bytes("member\n")},
                                          {"real/fine-long-member.o", text_bytes("fine\n")}}));
    RunResult r = hoddle_in_work(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    // Nothing lands where the link points; the other member is extracted.
    EXPECT_TRUE(fs::is_empty(path("outside")));
    EXPECT_EQ(read_file(path("work/plain")), "plain file\n");
    bool in_output = c.args.size() > 2;
    EXPECT_EQ(read_file(path(in_output ? "work/real/real/fine-long-member.o" : "work/real/fine-long-member.o")),
              "fine\n");
    EXPECT_TRUE(temporaries().empty());
  }
}

TEST_F(HoddleExtract, MemberInARealFolderIsWrittenThere) {
  fs::create_directories(path("work/real/deeper"));
  dir_.write("work/x.a", build_archive({{"real/./deeper/long-member.o", text_bytes("deep\n")}}));
  RunResult r = hoddle_in_work({"xv", "x.a"});
  EXPECT_EQ(r.out, "x - real/./deeper/long-member.o\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(path("work/real/deeper/long-member.o")), "deep\n");
  EXPECT_TRUE(temporaries().empty());
}

// The link is planted at the moment the member's temporary is made, after the
// folder was looked at: the member is put in place by the commit every output
// takes, which finds the member's folder no longer the one its name leads to
// and fails the run; nothing lands where the link points, no temporary is
// left, and nothing is set on a name (a check of the calls made on names).
TEST_F(HoddleExtract, LinkPlantedWhileTheMemberIsWrittenIsNotFollowed) {
  fs::create_directories(path("work/sub"));
  dir_.write("work/x.a", build_archive({{"sub/x5-long-member.o", text_bytes("member\n"), 1000000, 0, 0, 0100755}}));
  std::string log = path("calls.log");
  RunResult r = hoddle_in_work({"xo", "x.a"}, {"LD_PRELOAD=" NAME_SHIM_PATH, "NAMESHIM_LOG=" + log,
                                              "NAMESHIM_MATCH=st",
                                              "NAMESHIM_RUN=mv sub sub.moved && ln -s ../outside sub"});
  EXPECT_EQ(r.err, "hoddle: unable to rename 'sub/x5-long-member.o'; reason: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(fs::is_symlink(path("work/sub"))) << "the link was planted";
  EXPECT_TRUE(fs::is_empty(path("outside")));
  EXPECT_TRUE(fs::is_empty(path("work/sub.moved")));
  EXPECT_EQ(read_file(log), "");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(HoddleExtract, ModeIsTheMembersLessTheUmask) {
  struct Case {
    unsigned member_mode;
    const char *umask;
    unsigned expected;
  } cases[] = {
      {0100777, "022", 0755}, {0100777, "077", 0700}, {0104777, "022", 0755},
      {0102755, "002", 0755}, {0100666, "027", 0640}, {0100644, "000", 0644},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.member_mode) + " under " + c.umask);
    fs::remove(path("work/k.o"));
    dir_.write("work/x.a", build_archive({{"k.o", text_bytes("member\n"), 0, 0, 0, c.member_mode}}));
    std::string script = std::string("umask ") + c.umask + "; exec " + program_tests::shell_word(HODDLE_PATH) + " x x.a";
    RunResult r = run_program("/bin/sh", {"-c", script}, path("work"), "sh");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat(path("work/k.o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
}

// A member name with a newline would make a file that breaks every list of
// the folder's names: it is refused, naming the archive and showing the name
// with its newline as ^J; the others are extracted.
TEST_F(HoddleExtract, MemberNameWithNewlineIsRefused) {
  dir_.write("work/x.a", build_archive({{"a\nb", text_bytes("bad\n")}, {"ok.o", text_bytes("ok\n")}}));
  RunResult r = hoddle_in_work({"x", "x.a"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hoddle: x.a: a member name cannot hold a newline: 'a^Jb'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(path("work/a\nb")));
  EXPECT_EQ(read_file(path("work/ok.o")), "ok\n");
}

// A write that fails in a member's folder removes the temporary made there.
TEST_F(HoddleExtract, FailedWriteInAFolderLeavesNoTemporary) {
  fs::create_directories(path("work/real"));
  dir_.write("work/big.a", build_archive({{"real/big-long-member.o", Bytes(64 * 1024, 0x5a)}}));
  std::string script = "ulimit -f 16; trap '' XFSZ; exec " + program_tests::shell_word(HODDLE_PATH) + " x big.a";
  RunResult r = run_program("/bin/sh", {"-c", script}, path("work"), "sh");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("hoddle: real/big-long-member.o: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("work/real/big-long-member.o")));
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
