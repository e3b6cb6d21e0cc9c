// hoddle -M: archive scripts read from a file and typed at a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::run_program;
using program_tests::run_program_with_input;
using program_tests::RunResult;
using program_tests::ScratchDir;
using program_tests::StdinSource;

// Feeds small command scripts to hoddle -M inside a scratch folder and compares both output
// streams, the exit status and the archives left behind. A script reaches the program on standard
// input, either from a file, where a failing command ends the run, or from a terminal, where the
// run prompts and carries on. Googletest builds a new fixture for each test, so tests share no
// files. Steps within one test do: an archive saved by one script is often the input of the next,
// so their order matters.
class Mri : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.o", defining_object("fa"));
    dir_.write("b.o", defining_object("fb"));
    dir_.write("c.o", defining_object("fc"));
  }
  // Names in scripts are relative to the scratch folder, where the program runs; the test process
  // itself needs this full path.
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  RunResult hoddle(const std::vector<std::string> &args) { return run_program(HODDLE_PATH, args, dir_.path()); }
  // Each call overwrites script.mri, so only the latest script is on disk.
  RunResult script(const std::string &text) {
    dir_.write("script.mri", text);
    return run_program_with_input(HODDLE_PATH, {"-M"}, dir_.path(), {StdinSource::kFile, path("script.mri")});
  }
  // Takes the text itself, not a file. A machine without a pseudo-terminal makes this throw
  // std::runtime_error, which the caller has to catch.
  RunResult typed(const std::string &text) {
    return run_program_with_input(HODDLE_PATH, {"-M"}, dir_.path(), {StdinSource::kTerminal, text});
  }
  // A file that cannot be opened reads as an empty string, so a test that cares whether it exists
  // must check that separately.
  std::string contents(const std::string &name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Drops the status and the error text: a listing that fails shows up only as a wrong table.
  std::string table(const std::string &archive) { return hoddle({"t", archive}).out; }
  // Looks at the top level of the scratch folder only, not in folders below it.
  bool temporaries_left() const {
    for (const auto &e : std::filesystem::directory_iterator(dir_.path())) {
      std::string name = e.path().filename().string();
      // Eight characters starting with "st", such as stAb12Cd, count as a temporary. A fixture
      // file given a name of that shape would make the checks fail.
      if (name.size() == 8 && name.rfind("st", 0) == 0) return true;
    }
    return false;
  }
  // Uses EXPECT, so a mismatch in one part still shows the other two and the test goes on.
  void expect(const RunResult &r, const std::string &out, const std::string &err, int status) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
  }
  ScratchDir dir_;
};

TEST_F(Mri, CreateAddAndSave) {
  expect(script("CREATE n.a\nADDMOD a.o b.o\nSAVE\n"), "", "", 0);
  EXPECT_EQ(table("n.a"), "a.o\nb.o\n");
  // Gives the old archive a mode that a new file would not get under the common umask 022, so that
  // an inherited mode shows below.
  chmod(path("n.a").c_str(), 0640);
  // Two ADDMOD commands reverse the order: each puts its names before the members already there,
  // while names within one command keep theirs.
  expect(script("create n.a\naddmod a.o\naddmod b.o\nsave\n"), "", "", 0);
  EXPECT_EQ(table("n.a"), "b.o\na.o\n");
  // CREATE makes a new archive: the mode of a new file, not the old one's.
  struct stat st;
  ASSERT_EQ(stat(path("n.a").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is put back at once. With 022 the expected mode
  // is 0666 & ~022 = 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  // A comma may stand before each name; comments and continuations are skipped.
  expect(script("* a comment\nCREATE n.a ; another\nADDMOD ,a.o, b.o +\n c.o\nSAVE\n"), "", "", 0);
  EXPECT_EQ(table("n.a"), "a.o\nb.o\nc.o\n");
  EXPECT_FALSE(temporaries_left());
}

// A script that cannot be read is no empty script: the reason is given,
// naming standard input, and the run fails.
TEST_F(Mri, UnreadableScriptFailsTheRun) {
  // Found by PATH, so that the program calls itself "hoddle".
  const std::string bin = std::filesystem::path(HODDLE_PATH).parent_path().string();
  // The shell closes descriptor 0, and exec puts hoddle in its place, so the status is hoddle's
  // own.
  RunResult closed =
      run_program("/bin/sh", {"-c", "PATH=" + program_tests::shell_word(bin) + ":$PATH exec hoddle -M <&-"}, dir_.path(), "sh");
  expect(closed, "", "hoddle: stdin: Bad file descriptor\n", 1);
  // A folder can be opened for reading; it is the read that fails.
  RunResult folder = run_program_with_input(HODDLE_PATH, {"-M"}, dir_.path(), {StdinSource::kFile, dir_.path()});
  expect(folder, "", "hoddle: stdin: Is a directory\n", 1);
  EXPECT_FALSE(temporaries_left());
  // An empty script is read whole, and does nothing.
  expect(script(""), "", "", 0);
}

// CREATE and OPEN in a folder the run may not write to fail at opening the
// output, with the system's reason, not as a memory failure; nothing is left.
TEST_F(Mri, OutputInAFolderThatRefusesIt) {
  std::filesystem::create_directory(path("ro"));
  // Made while the folder is still writable, so that OPEN has an archive to read and there are
  // bytes to compare at the end.
  expect(script("CREATE ro/n.a\nADDMOD a.o\nSAVE\n"), "", "", 0);
  const std::string before = contents("ro/n.a");
  // Reading and searching stay allowed, so ro/n.a can still be read; only making a new entry is
  // refused.
  chmod(path("ro").c_str(), 0555);
  for (const char *command : {"CREATE", "OPEN"}) {
    SCOPED_TRACE(command);
    dir_.write("script.mri", std::string(command) + " ro/n.a\nADDMOD b.o\nSAVE\n");
    std::string program = HODDLE_PATH;
    std::vector<std::string> args = {"-M"};
    if (!program_tests::run_unprivileged(program, args)) {
      // GTEST_SKIP returns from the test, so the mode has to be restored first.
      chmod(path("ro").c_str(), 0755);
      GTEST_SKIP() << "root writes into any folder";
    }
    RunResult r = run_program_with_input(program, args, dir_.path(), {StdinSource::kFile, path("script.mri")});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(HODDLE_PATH) + ": Can't open output archive ro/n.a (Permission denied)\n");
    EXPECT_EQ(r.status, 9);
  }
  chmod(path("ro").c_str(), 0755);
  EXPECT_EQ(contents("ro/n.a"), before);
  // Only n.a may be there; temporaries_left() does not look inside this folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("ro")), std::filesystem::directory_iterator()), 1);
}

TEST_F(Mri, FailingCommandInBatchEndsWithNine) {
  expect(script("CREATE n.a\nADDMOD a.o\nSAVE\n"), "", "", 0);
  std::string before = contents("n.a");
  // Losing the last 40 bytes leaves a.o shorter than its member header says.
  dir_.write("cut.a", before.substr(0, before.size() - 40));
  expect(script("OPEN n.a\nDELETE nosuch.o\nSAVE\n"), "", "hoddle: can't find module file nosuch.o\n", 9);
  EXPECT_EQ(contents("n.a"), before);
  EXPECT_FALSE(temporaries_left());
  struct row {
    std::string text, out, err;
  };
  const row rows[] = {
      {"ADDMOD a.o\n", "", "hoddle: no open output archive\n"},
      {"ADDLIB n.a\n", "", "hoddle: no output archive specified yet\n"},
      {"EXTRACT a.o\n", "", "hoddle: no open archive\n"},
      {"SAVE\n", "", "hoddle: no open output archive\n"},
      {"OPEN nosuch.a\n", "", "hoddle: Can't open input archive nosuch.a\n"},
      {"OPEN a.o\n", "", "hoddle: file a.o is not an archive\n"},
      {"OPEN cut.a\nSAVE\n", "", "hoddle: cut.a(a.o): file truncated\n"},
      {"CREATE x.a\nADDMOD nosuch.o\nSAVE\n", "", "hoddle: can't open file nosuch.o\n"},
      {"CREATE x.a\nADDLIB n.a (nosuch.o)\nSAVE\n", "", "No entry nosuch.o in archive.\n"},
      {"CREATE x.a\nADDLIB nosuch.a\nSAVE\n", "", "hoddle: nosuch.a: No such file or directory\n"},
      {"CREATE x.a\nEXTRACT nosuch.o\n", "", "hoddle: can't find module file nosuch.o\n"},
      {"Open x.a\n", "Syntax error in archive script, line 1\n", ""},
      {"CREATE x.a\nOPEN\nSAVE\n", "Syntax error in archive script, line 3\n", ""},
      {"CREATE x.a\nADDMOD a.o,,b.o\nSAVE\n", "Syntax error in archive script, line 2\n", ""},
      {"HELP\n", "Syntax error in archive script, line 1\n", ""},
      // A file that is no ordinary file is refused before it is opened, so a FIFO cannot hold the script.
      {"OPEN fifo\n", "", "hoddle: 'fifo' is not an ordinary file\n"},
      {"CREATE x.a\nADDMOD fifo\nSAVE\n", "", "hoddle: 'fifo' is not an ordinary file\n"},
      {"CREATE x.a\nADDLIB fifo\nSAVE\n", "", "hoddle: 'fifo' is not an ordinary file\n"},
      {"CREATE x.a\nREPLACE fifo\nSAVE\n", "", "hoddle: can't find module file fifo\nhoddle: 'fifo' is not an ordinary file\n"},
      {"CREATE x.a\nADDMOD /dev/null\nSAVE\n", "", "hoddle: '/dev/null' is not an ordinary file\n"},
  };
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    expect(script(r.text), r.out, r.err, 9);
    // Nothing removes x.a between rows, so a row that leaves it behind fails the later ones too:
    // look at the first failing trace.
    EXPECT_FALSE(std::filesystem::exists(path("x.a")));
    EXPECT_FALSE(temporaries_left());
  }
}

TEST_F(Mri, TerminalPromptsAndCarriesOn) {
  RunResult r;
  try {
    r = typed("CREATE n.a\nADDMOD a.o\nDELETE nosuch.o\nOpen x.a\nSAVE\n");
  } catch (const std::runtime_error &e) {
    GTEST_SKIP() << "this machine gives no pseudo-terminal: " << e.what();
  }
  // Six prompts: one for each of the five lines and one for the end of input. The syntax error
  // follows the fourth.
  EXPECT_EQ(r.out, "HODDLE >HODDLE >HODDLE >HODDLE >Syntax error in archive script, line 4\nHODDLE >HODDLE >");
  EXPECT_EQ(r.err, "hoddle: can't find module file nosuch.o\n");
  // Unlike in batch, two failed commands leave the status at 0, and the SAVE after them still
  // takes effect.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(table("n.a"), "a.o\n");
  EXPECT_FALSE(temporaries_left());
}

TEST_F(Mri, EndAndUnsavedScriptsLeaveNothing) {
  expect(script("CREATE n.a\nADDMOD a.o\nSAVE\n"), "", "", 0);
  std::string before = contents("n.a");
  // END stops the script, so the SAVE after it is not run.
  expect(script("OPEN n.a\nADDMOD b.o\nEND\nSAVE\n"), "", "", 0);
  EXPECT_EQ(contents("n.a"), before);
  expect(script("OPEN n.a\nADDMOD b.o\n"), "", "", 0);
  EXPECT_EQ(contents("n.a"), before);
  // A second OPEN drops the first output without saving it.
  expect(script("CREATE y.a\nADDMOD b.o\nOPEN n.a\nADDMOD c.o\nSAVE\n"), "", "", 0);
  EXPECT_FALSE(std::filesystem::exists(path("y.a")));
  EXPECT_EQ(table("n.a"), "c.o\na.o\n");
  EXPECT_FALSE(temporaries_left());
}

TEST_F(Mri, LibrariesReplaceExtractAndListings) {
  expect(hoddle({"rcD", "lib.a", "a.o", "b.o", "c.o"}), "", "", 0);
  expect(script("CREATE n.a\nADDMOD c.o\nADDLIB lib.a\nSAVE\n"), "", "", 0);
  // ADDLIB without a list puts a.o, b.o and c.o in front one after another, which reverses them;
  // the last c.o is the one from ADDMOD. With a list, as below, the members come in the order
  // named.
  EXPECT_EQ(table("n.a"), "c.o\nb.o\na.o\nc.o\n");
  expect(script("CREATE n.a\nADDLIB lib.a (a.o c.o)\nSAVE\n"), "", "", 0);
  EXPECT_EQ(table("n.a"), "a.o\nc.o\n");
  // REPLACE of a name that is no member says so and appends the file.
  expect(script("OPEN lib.a\nREPLACE x.o\nSAVE\n"), "", "hoddle: can't find module file x.o\nhoddle: can't open file x.o\n",
         9);
  dir_.write("x.o", defining_object("fx"));
  // Now that x.o exists the same message is no failure: b.o is replaced in its place and x.o goes
  // to the end.
  expect(script("OPEN lib.a\nREPLACE x.o b.o\nSAVE\n"), "", "hoddle: can't find module file x.o\n", 0);
  EXPECT_EQ(table("lib.a"), "a.o\nb.o\nc.o\nx.o\n");

  std::filesystem::create_directories(path("out"));
  dir_.write("script.mri", std::string("OPEN lib.a\nVERBOSE\nEXTRACT c.o\n"));
  // Run directly because script() passes no option besides -M.
  RunResult x = run_program_with_input(HODDLE_PATH, {"-M", "--output", "out"}, dir_.path(),
                             {StdinSource::kFile, path("script.mri")});
  expect(x, "x - out/c.o\n", "", 0);
  EXPECT_EQ(contents("out/c.o"), contents("c.o"));

  expect(hoddle({"rcD", "det.a", "a.o", "b.o"}), "", "", 0);
  char line[96];
  // The size is padded to six columns. b_line reuses the size of a.o, so the objects for "fa" and
  // "fb" must be equally long.
  snprintf(line, sizeof line, "rw-r--r-- 0/0 %6zu Jan  1 00:00 1970 ", defining_object("fa").size());
  std::string a_line = std::string(line) + "a.o\n";
  std::string b_line = std::string(line) + "b.o\n";
  // LIST gives the long form even without VERBOSE, whereas DIRECTORY needs VERBOSE for it.
  expect(script("OPEN det.a\nLIST\n"), "Current open archive is det.a\n" + a_line + b_line, "", 0);
  expect(script("DIRECTORY det.a\n"), "a.o\nb.o\n", "", 0);
  expect(script("VERBOSE\nDIRECTORY det.a (b.o) listing.txt\n"), "", "", 0);
  EXPECT_EQ(contents("listing.txt"), b_line);
  expect(script("DIRECTORY det.a (nosuch.o)\n"), "", "No entry nosuch.o in archive.\n", 9);
  // A tab is echoed and otherwise ignored.
  expect(script("DIRECTORY\tdet.a\n"), "\ta.o\nb.o\n", "", 0);
}

// The listing DIRECTORY writes to a file replaces a link at that name, itself, through a
// temporary beside it: the file the link names stays as it was.
TEST_F(Mri, DirectoryListingReplacesALinkAtItsName) {
  expect(hoddle({"rcD", "det.a", "a.o", "b.o"}), "", "", 0);
  dir_.write("victim", std::string("precious\n"));
  ASSERT_EQ(symlink("victim", path("listing.txt").c_str()), 0);
  expect(script("DIRECTORY det.a (b.o) listing.txt\n"), "", "", 0);
  // Writing through the name would have followed the link and changed this file.
  EXPECT_EQ(contents("victim"), "precious\n");
  EXPECT_FALSE(std::filesystem::is_symlink(path("listing.txt")));
  EXPECT_EQ(contents("listing.txt"), "b.o\n");
  EXPECT_FALSE(temporaries_left());
}

}  // namespace
