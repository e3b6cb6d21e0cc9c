// The member folder strip and wendrix make when they copy an archive, in a
// folder another user owns: that user renames the folder away and plants a
// link to a folder of root's at its name the moment the first member's copy
// is made (a preloaded shim runs the swap then, no timing luck). The copy
// still reads its own member copy, never reads, changes or removes the file
// the link leads to, and a member name holding a newline is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;
namespace fs = std::filesystem;

// A user id of no one on the machine: the owner of the other user's folder.
constexpr uid_t kNobody = 65534;

class MemberFolder : public ::testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  std::string text_of(const std::string &name) const {
    Bytes b = read_file(path(name));
    return std::string(b.begin(), b.end());
  }
  ScratchDir dir_;
};

TEST_F(MemberFolder, SwappedForALinkItIsStillTheOnlyFolderUsed) {
  struct Case {
    const char *program;
    std::vector<std::string> args;
    const char *result;
  } cases[] = {
      {STRIP_PATH, {"ud4/lib.a"}, "ud4/lib.a"},
      {WENDRIX_PATH, {"ud4/lib.a", "ud4/copy.a"}, "ud4/copy.a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove_all(path("ud4"));
    fs::remove_all(path("rootdir"));
    fs::create_directories(path("ud4"));
    fs::create_directories(path("rootdir"));
    // root's file of the member's name, in a folder the link will lead to.
    dir_.write("rootdir/big.o", std::string("precious\n"));
    ASSERT_EQ(chmod(path("rootdir/big.o").c_str(), 0600), 0);
    dir_.write("ud4/lib.a", build_archive({{"big.o", m_object(64)}}));
    ASSERT_EQ(chown(path("ud4").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(path("ud4/lib.a").c_str(), kNobody, kNobody), 0);
    std::string swap = "d=$(dirname \"$NAMESHIM_MADE\"); mv \"$d\" \"$d.moved\" && ln -s " +
                       program_tests::shell_word(path("rootdir")) +
                       " \"$d\" && touch " + program_tests::shell_word(path("swapped"));
    fs::remove(path("swapped"));
    std::string log = path("calls.log");
    fs::remove(log);
    RunResult r = program_tests::run_program(
        c.program, c.args, dir_.path(), "",
        {"LD_PRELOAD=" NAME_SHIM_PATH, "NAMESHIM_MATCH=big.o", "NAMESHIM_RUN=" + swap, "NAMESHIM_LOG=" + log});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fs::exists(path("swapped"))) << "the folder was swapped";
    // root's file is as it was: not read into the archive, not changed, not removed.
    EXPECT_EQ(text_of("rootdir/big.o"), "precious\n");
    struct stat st;
    ASSERT_EQ(stat(path("rootdir/big.o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(path("rootdir")), fs::directory_iterator()), 1);
    // The result holds the copied object.
    std::string result = text_of(c.result);
    EXPECT_EQ(result.find("precious"), std::string::npos);
    EXPECT_NE(result.find("big.o/"), std::string::npos);
    EXPECT_NE(result.find("\x7f" "ELF"), std::string::npos);
    // The renamed folder is emptied; nothing was set on a member's name.
    for (const auto &e : fs::directory_iterator(path("ud4")))
      if (e.path().extension() == ".moved") EXPECT_TRUE(fs::is_empty(e.path())) << e.path();
    std::ifstream calls(log);
    std::string line;
    while (std::getline(calls, line)) EXPECT_EQ(line.find("big.o"), std::string::npos) << line;
  }
}

// The member folder is made in the folder the output's temporary lies in,
// through the descriptor held of it, not by that folder's name again: the
// moment the temporary exists the folder is renamed away and a link to a
// folder of root's put at its name (the input lies elsewhere). The member's
// copy is still made beside the temporary, nothing reaches root's folder,
// and the run, whose output name now leads elsewhere, fails and leaves
// nothing behind.
TEST_F(MemberFolder, MadeInTheTemporarysFolderAfterItsNameWasTaken) {
  struct Case {
    const char *program;
    std::vector<std::string> args;
  } cases[] = {
      {WENDRIX_PATH, {"lib.a", "ud5/copy.a"}},
      {STRIP_PATH, {"-o", "ud5/copy.a", "lib.a"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    fs::remove_all(path("ud5"));
    fs::remove_all(path("ud5.moved"));
    fs::remove_all(path("rootdir"));
    fs::remove(path("made"));
    fs::create_directories(path("ud5"));
    fs::create_directories(path("rootdir"));
    dir_.write("lib.a", build_archive({{"big.o", m_object(64)}}));
    RunResult r = program_tests::run_program(
        c.program, c.args, dir_.path(), "",
        {"LD_PRELOAD=" NAME_SHIM_PATH,
         "OUTPUT_SHIM_MOVE=" + path("ud5") + ":" + path("ud5.moved") + ":" + path("rootdir"),
         "NAMESHIM_MATCH=big.o", "NAMESHIM_RUN=printf %s \"$NAMESHIM_MADE\" > " + program_tests::shell_word(path("made"))});
    ASSERT_TRUE(fs::is_symlink(path("ud5"))) << "the folder was swapped";
    // Where the member's copy was made: in a folder of this run's in the moved folder.
    std::string made = text_of("made");
    EXPECT_EQ(made.rfind(fs::canonical(path("ud5.moved")).string() + "/st", 0), 0u) << made;
    EXPECT_TRUE(fs::is_empty(path("rootdir")));
    // The output's name no longer leads to the folder its temporary is in,
    // so the copy is not put in place, and the run says so.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unable to rename 'ud5/copy.a'"), std::string::npos) << r.err;
    // Nothing of the run is left in the folder it used.
    for (const auto &e : fs::directory_iterator(path("ud5.moved")))
      EXPECT_EQ(e.path().filename().string().rfind("st", 0), std::string::npos) << e.path();
  }
}

// A member name with a newline is never stored, nor made as a file: the copy
// is refused, naming the archive, and the archive stays as it was.
TEST_F(MemberFolder, MemberNameWithNewlineIsRefused) {
  Bytes image = build_archive({{"ok.o", m_object(64)}, {"a\nb", m_object(64)}});
  struct Case {
    const char *program;
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {STRIP_PATH, {"c.a"}, "strip: c.a: a member name cannot hold a newline: 'a^Jb'\n"},
      {WENDRIX_PATH, {"d.a", "e.a"}, "wendrix: d.a: a member name cannot hold a newline: 'a^Jb'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    dir_.write(c.args[0], image);
    RunResult r = program_tests::run_program(c.program, c.args, dir_.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path(c.args[0])), image);
    EXPECT_FALSE(fs::exists(path("e.a")));
    EXPECT_EQ(temporaries_in(dir_.path()), std::vector<std::string>{});
  }
}

}  // namespace
