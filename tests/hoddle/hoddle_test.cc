// hoddle and pemmick end to end: archives built, listed, printed, extracted,
// moved and deleted, the option checks and their statuses, and what a failed
// run leaves behind (the archive as it was, no temporary files).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
using program_tests::shell_word;
using hoddle_tests::sibling;
using hoddle_tests::read_file;

class Hoddle : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = dir_.write("a.o", defining_object("fa"));
    dir_.write("b.o", defining_object("fb"));
    dir_.write("c.o", defining_object("fc"));
    dir_.write("m.o", m_object());
  }
  RunResult hoddle(const std::vector<std::string> &args) { return run_program(HODDLE_PATH, args, dir_.path()); }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  std::string contents(const std::string &name) const { return read_file(path(name)); }
  // Names left in the directory that look like our temporary files.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      std::string name = e.path().filename().string();
      if (name.size() == 8 && name.rfind("st", 0) == 0) found.push_back(name);
    }
    return found;
  }
  void expect(const RunResult &r, const std::string &out, const std::string &err, int status) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
  }
  ScratchDir dir_;
  std::string a_;
};

TEST_F(Hoddle, CreateListMoveAndReplace) {
  expect(hoddle({"rc", "lib.a", "a.o", "b.o", "c.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "a.o\nb.o\nc.o\n", "", 0);
  expect(hoddle({"mb", "a.o", "lib.a", "c.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "c.o\na.o\nb.o\n", "", 0);
  // Late operation letters after an option.
  expect(hoddle({"--target", "elf32-littleriscv", "t", "lib.a"}), "c.o\na.o\nb.o\n", "", 0);
  expect(hoddle({"r", "new.a", "a.o"}), "", "hoddle: creating new.a\n", 0);
  expect(hoddle({"t", "new.a"}), "a.o\n", "", 0);
  expect(hoddle({"rc", "e.a"}), "", "", 0);
  EXPECT_EQ(contents("e.a"), "!<arch>\n");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Hoddle, VerboseTableOfDeterministicArchive) {
  expect(hoddle({"rcD", "d.a", "a.o"}), "", "", 0);
  char line[128];
  snprintf(line, sizeof line, "rw-r--r-- 0/0 %6zu Jan  1 00:00 1970 a.o\n", defining_object("fa").size());
  expect(hoddle({"tv", "d.a"}), line, "", 0);
}

TEST_F(Hoddle, PrintVerbose) {
  dir_.write("notes.txt", std::string("line one\nline two\n"));
  expect(hoddle({"rc", "n.a", "notes.txt"}), "", "", 0);
  expect(hoddle({"pv", "n.a"}), "\n<notes.txt>\n\nline one\nline two\n", "", 0);
  expect(hoddle({"p", "n.a"}), "line one\nline two\n", "", 0);
}

TEST_F(Hoddle, ExtractKeepsDateWithOAndModeBitsOnly) {
  Bytes data = text_bytes("payload\n");
  dir_.write("x.a", build_archive({{"k.o", data, 1000000, 0, 0, 0104755}}));
  expect(hoddle({"xo", "x.a"}), "", "", 0);
  struct stat st;
  ASSERT_EQ(stat(path("k.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(contents("k.o"), "payload\n");
  std::filesystem::remove(path("k.o"));
  expect(hoddle({"xv", "x.a", "k.o"}), "x - k.o\n", "", 0);
  ASSERT_EQ(stat(path("k.o").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000000);
}

TEST_F(Hoddle, QuickAppendTwiceAndCountedExtract) {
  expect(hoddle({"q", "lib.a", "a.o"}), "", "hoddle: creating lib.a\n", 0);
  dir_.write("a.o", std::string("second copy\n"));
  expect(hoddle({"q", "lib.a", "a.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "a.o\na.o\n", "", 0);
  std::filesystem::remove(path("a.o"));
  expect(hoddle({"xN", "2", "lib.a", "a.o"}), "", "", 0);
  EXPECT_EQ(contents("a.o"), "second copy\n");
  // A name given twice to t selects the first and then the second member.
  expect(hoddle({"t", "lib.a", "a.o", "a.o"}), "a.o\na.o\n", "", 0);
}

TEST_F(Hoddle, DeleteVerbose) {
  expect(hoddle({"rc", "lib.a", "a.o", "b.o", "c.o"}), "", "", 0);
  expect(hoddle({"dv", "lib.a", "b.o", "nosuch.o"}), "d - b.o\nNo member named `nosuch.o'\n", "", 0);
  expect(hoddle({"t", "lib.a"}), "a.o\nc.o\n", "", 0);
}

TEST_F(Hoddle, MissingArchiveForReadingEndsWithNine) {
  for (const char *op : {"t", "p", "x"}) {
    SCOPED_TRACE(op);
    expect(hoddle({op, "nosuch.a"}), "", "hoddle: nosuch.a: No such file or directory\n", 9);
  }
  EXPECT_FALSE(std::filesystem::exists(path("nosuch.a")));
}

TEST_F(Hoddle, MissingNameIsReportedAndTheRestHandled) {
  expect(hoddle({"rc", "lib.a", "a.o", "b.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a", "nosuch.o", "a.o"}), "a.o\n", "no entry nosuch.o in archive\n", 1);
}

TEST_F(Hoddle, OptionChecksAreFatalAndLeaveTheArchive) {
  expect(hoddle({"rc", "lib.a", "a.o", "b.o"}), "", "", 0);
  dir_.write("thin.a", std::string("!<thin>\n"));
  std::string before = contents("lib.a");
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const row rows[] = {
      {{"rt", "lib.a", "a.o"}, "hoddle: two different operation options specified\n"},
      {{"ruD", "lib.a", "a.o"}, "hoddle: `u' is not meaningful with the `D' option.\n"},
      {{"qu", "lib.a", "a.o"}, "hoddle: `u' is only meaningful with the `r' option.\n"},
      {{"tN", "2", "lib.a", "a.o"}, "hoddle: `N' is only meaningful with the `x' and `d' options.\n"},
      {{"xN", "0", "lib.a", "a.o"}, "hoddle: Value for `N' must be positive.\n"},
      {{"xaN", "a.o"}, "hoddle: `N' missing value.\n"},
      {{"m", "lib.a", "missing.o"}, "hoddle: no entry missing.o in archive lib.a!\n"},
      {{"x", "thin.a"}, "hoddle: `x' cannot be used on thin archives.\n"},
      {{"rT", "lib.a", "c.o"}, "hoddle: Cannot convert existing library lib.a to thin format\n"},
      // Every other command that rewrites the archive would make the members
      // point into the archive itself, their bytes gone.
      {{"sT", "lib.a"}, "hoddle: Cannot convert existing library lib.a to thin format\n"},
      {{"tTs", "lib.a"}, "hoddle: Cannot convert existing library lib.a to thin format\n"},
      {{"dT", "lib.a", "a.o"}, "hoddle: Cannot convert existing library lib.a to thin format\n"},
      {{"mT", "lib.a", "a.o"}, "hoddle: Cannot convert existing library lib.a to thin format\n"},
      {{"mcT", "lib.a", "a.o"}, "hoddle: Cannot convert existing library lib.a to thin format\n"},
      {{"-v", "cv", "lib.a"}, "hoddle: no operation specified\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0]);
    RunResult got = hoddle(r.args);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(contents("lib.a"), before);
  }
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Hoddle, UsageAndHelp) {
  RunResult r = hoddle({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Usage: hoddle [emulation options] [-]{dmpqrstx}[abcDfilMNoOPsSTuvV] [--plugin <name>] "
                        "[member-name] [count] archive-file file...\n       hoddle -M [<mri-script]\n commands:\n",
                        0),
            0u);
  EXPECT_NE(r.err.find(" emulation options: \n  No emulation specific options\n"), std::string::npos);
  EXPECT_EQ(r.err.find("Report bugs to"), std::string::npos);
  RunResult h = hoddle({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_NE(h.out.find("  x[o]         - extract file(s) from the archive\n"), std::string::npos);
  EXPECT_NE(h.out.find("Report bugs to "), std::string::npos);
  RunResult p = run_program(sibling("pemmick"), {}, dir_.path());
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.err.rfind("Usage: pemmick [options] archive\n Generate an index to speed access to archives\n", 0), 0u);
}

// Modifier letters alone and the archive's name parsed again as letters: the refusal is
// headed with the program's name, never with the argument parsed before.
TEST_F(Hoddle, ALateBadLetterIsReportedUnderTheProgramsName) {
  for (const std::vector<std::string> &args : {std::vector<std::string>{"u", "lib.a", "a.o"},
                                               std::vector<std::string>{"--plugin", "p", "lib.a", "a.o"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = hoddle(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("hoddle: invalid option -- .\nUsage: hoddle ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(path("lib.a")));
}

TEST_F(Hoddle, IndexBuiltByPemmickListedBySylvo) {
  expect(hoddle({"rcS", "l4.a", "a.o"}), "", "", 0);
  RunResult without = run_program(sibling("sylvo"), {"-s", "l4.a"}, dir_.path());
  EXPECT_EQ(without.out, "\na.o:\n00000000 T fa\n");
  expect(run_program(sibling("pemmick"), {"l4.a"}, dir_.path()), "", "", 0);
  expect(run_program(sibling("sylvo"), {"-s", "l4.a"}, dir_.path()), "\nArchive index:\nfa in a.o\n\na.o:\n00000000 T fa\n",
         "", 0);
  // s alone rewrites with an index too, and pemmick -t leaves the file as it is.
  expect(hoddle({"rcS", "l5.a", "a.o"}), "", "", 0);
  expect(hoddle({"s", "l5.a"}), "", "", 0);
  EXPECT_EQ(run_program(sibling("sylvo"), {"-s", "l5.a"}, dir_.path()).out,
            "\nArchive index:\nfa in a.o\n\na.o:\n00000000 T fa\n");
  std::string indexed = contents("l4.a");
  expect(run_program(sibling("pemmick"), {"-t", "l4.a"}, dir_.path()), "", "", 0);
  EXPECT_EQ(contents("l4.a"), indexed);
  expect(run_program(sibling("pemmick"), {"nosuch.a"}, dir_.path()), "", "pemmick: 'nosuch.a': No such file\n", 1);
  // A name that is no regular file fails the run, after the others are done.
  std::filesystem::create_directories(path("dir.a"));
  expect(hoddle({"rcS", "l6.a", "b.o"}), "", "", 0);
  expect(run_program(sibling("pemmick"), {"dir.a", "l6.a"}, dir_.path()), "", "pemmick: Error: 'dir.a' is a directory\n",
         1);
  EXPECT_EQ(run_program(sibling("sylvo"), {"-s", "l6.a"}, dir_.path()).out,
            "\nArchive index:\nfb in b.o\n\nb.o:\n00000000 T fb\n");
}

// An empty file fails the run of every program that reads it, and each says
// why in the form of its other refusals of a file.
TEST_F(Hoddle, AnEmptyFileIsNamedAsEmpty) {
  dir_.write("e.o", std::string());
  struct row {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  const row rows[] = {
      {"quirnel", {"-d", "e.o"}, "quirnel: Error: the input file 'e.o' is empty\n"},
      {"sylvo", {"e.o"}, "sylvo: Error: the input file 'e.o' is empty\n"},
      {"pemmick", {"e.o"}, "pemmick: Error: the input file 'e.o' is empty\n"},
      {"hoddle", {"s", "e.o"}, "hoddle: Error: the input file 'e.o' is empty\n"},
      {"wendrix", {"e.o", "out.o"}, "wendrix: error: the input file 'e.o' is empty\n"},
      {"strip", {"e.o"}, "strip: error: the input file 'e.o' is empty\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.program);
    expect(run_program(sibling(r.program.c_str()), r.args, dir_.path()), "", r.err, 1);
    EXPECT_EQ(contents("e.o"), "");
  }
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Hoddle, FailedReplaceLeavesArchiveAndRemovesNewOne) {
  expect(hoddle({"rc", "lib.a", "a.o"}), "", "", 0);
  std::string before = contents("lib.a");
  expect(hoddle({"r", "lib.a", "nosuch.o"}), "", "hoddle: nosuch.o: No such file or directory\n", 1);
  EXPECT_EQ(contents("lib.a"), before);
  expect(hoddle({"r", "new.a", "nosuch.o"}), "",
         "hoddle: creating new.a\nhoddle: nosuch.o: No such file or directory\n", 1);
  EXPECT_FALSE(std::filesystem::exists(path("new.a")));
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Hoddle, UnreadableMember) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  expect(hoddle({"rc", "lib.a", "a.o"}), "", "", 0);
  std::string before = contents("lib.a");
  chmod(path("b.o").c_str(), 0);
  expect(hoddle({"r", "lib.a", "b.o"}), "", "hoddle: b.o: Permission denied\n", 1);
  EXPECT_EQ(contents("lib.a"), before);
}

TEST_F(Hoddle, FileSizeLimitLeavesArchiveAndExistingFileIntact) {
  expect(hoddle({"rc", "lib.a", "a.o"}), "", "", 0);
  std::string before = contents("lib.a");
  dir_.write("big.o", Bytes(64 * 1024, 0x5a));
  std::string script = "ulimit -f 16; trap '' XFSZ; exec " + program_tests::shell_word(HODDLE_PATH) + " r lib.a big.o";
  RunResult r = run_program("/bin/sh", {"-c", script}, dir_.path(), "sh");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("hoddle: lib.a: "), std::string::npos) << r.err;
  EXPECT_EQ(contents("lib.a"), before);
  EXPECT_TRUE(temporaries().empty());

  // Extraction under the same limit keeps the file already at the name.
  dir_.write("big.a", build_archive({{"big.o", Bytes(64 * 1024, 0x5a)}}));
  dir_.write("big.o", std::string("keep me\n"));
  script = "ulimit -f 16; trap '' XFSZ; exec " + program_tests::shell_word(HODDLE_PATH) + " x big.a";
  r = run_program("/bin/sh", {"-c", script}, dir_.path(), "sh");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("hoddle: big.o: "), std::string::npos) << r.err;
  EXPECT_EQ(contents("big.o"), "keep me\n");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Hoddle, UnsafeMemberNames) {
  std::filesystem::create_directories(path("work/sub"));
  dir_.write("work/sub/evil.a", build_archive({{"../../evil-member.o", text_bytes("evil\n")},
                                                {"..", text_bytes("dots\n")},
                                                {"fine.o", text_bytes("fine\n")}}));
  RunResult r = run_program(HODDLE_PATH, {"x", "evil.a"}, path("work/sub"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "hoddle: illegal output pathname for archive member: ../../evil-member.o, using 'evil-member.o' "
            "instead\nhoddle: illegal output pathname for archive member: .., using '..' instead\n"
            "hoddle: illegal output pathname for archive member: ..\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(path("work/sub/evil-member.o")), "evil\n");
  EXPECT_EQ(read_file(path("work/sub/fine.o")), "fine\n");
  EXPECT_FALSE(std::filesystem::exists(path("evil-member.o")));
}

TEST_F(Hoddle, ExtractReplacesSymlinkNotItsTarget) {
  dir_.write("target.txt", std::string("untouched\n"));
  std::filesystem::create_symlink("target.txt", path("k.o"));
  dir_.write("x.a", build_archive({{"k.o", text_bytes("member\n")}}));
  expect(hoddle({"x", "x.a"}), "", "", 0);
  EXPECT_FALSE(std::filesystem::is_symlink(path("k.o")));
  EXPECT_EQ(contents("k.o"), "member\n");
  EXPECT_EQ(contents("target.txt"), "untouched\n");
}

// A FIFO at a member's name is never replaced by the member: the run fails
// with the reason, writes nothing into the FIFO and leaves no temporary.
TEST_F(Hoddle, ExtractNeverReplacesAFifo) {
  ASSERT_EQ(mkfifo(path("k.o").c_str(), 0600), 0);
  dir_.write("x.a", build_archive({{"k.o", text_bytes("member\n")}}));
  expect(hoddle({"x", "x.a"}), "", "hoddle: unable to rename 'k.o'; reason: not an ordinary file\n", 1);
  EXPECT_EQ(std::filesystem::status(path("k.o")).type(), std::filesystem::file_type::fifo);
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Hoddle, OutputDirectory) {
  std::filesystem::create_directories(path("out"));
  dir_.write("x.a", build_archive({{"k.o", text_bytes("member\n")}}));
  expect(hoddle({"xv", "--output", "out", "x.a"}), "x - out/k.o\n", "", 0);
  EXPECT_EQ(contents("out/k.o"), "member\n");
}

TEST_F(Hoddle, TruncatedArchivesAreRefused) {
  program_tests::DamagedInputRuns damaged_runs;
  // Cut in a member's data, in the second member's header, and in the index.
  expect(hoddle({"rc", "lib.a", "a.o", "b.o"}), "", "", 0);
  Bytes whole = elf_fixture::text_bytes(contents("lib.a"));
  Bytes plain = build_archive({{"k.o", text_bytes(std::string(200, 'k'))}, {"l.o", text_bytes("l\n")}});
  struct cut {
    std::string where;
    Bytes image;
    std::string err;
  };
  const std::vector<cut> cuts = {
      // The member that is cut short is named; a header cut short names
      // no member, so its offset (8 + 60 + 200) stands for it.
      {"data", Bytes(plain.begin(), plain.begin() + 8 + 60 + 50), "hoddle: cut.a(k.o): file truncated\n"},
      {"header", Bytes(plain.begin(), plain.end() - 2 - 30), "hoddle: cut.a: member at 0x10c: file truncated\n"},
      {"index", Bytes(whole.begin(), whole.begin() + 8 + 60 + 10), "hoddle: cut.a: file format not recognized\n"},
      {"after index", Bytes(whole.begin(), whole.end() - 100), "hoddle: cut.a(b.o): file truncated\n"},
  };
  for (const auto &[where, image, err] : cuts) {
    SCOPED_TRACE(where);
    dir_.write("cut.a", image);
    for (const char *op : {"t", "p", "x"}) expect(hoddle({op, "cut.a"}), "", err, 1);
    expect(hoddle({"r", "cut.a", "a.o"}), "", err, 1);
    EXPECT_EQ(contents("cut.a").size(), image.size());
    EXPECT_FALSE(std::filesystem::exists(path("k.o")));
  }
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Hoddle, ArchiveKeepsModeThroughSymlink) {
  expect(hoddle({"rc", "real.a", "a.o"}), "", "", 0);
  chmod(path("real.a").c_str(), 0640);
  std::filesystem::create_symlink("real.a", path("link.a"));
  expect(hoddle({"r", "link.a", "b.o"}), "", "", 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.a")));
  expect(hoddle({"t", "real.a"}), "a.o\nb.o\n", "", 0);
  struct stat st;
  ASSERT_EQ(stat(path("real.a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Hoddle, ReplaceKeepsPlacesAndAppendsTheRest) {
  expect(hoddle({"rc", "lib.a", "a.o", "b.o", "c.o"}), "", "", 0);
  dir_.write("b.o", std::string("new b\n"));
  dir_.write("d.o", std::string("d\n"));
  expect(hoddle({"rv", "lib.a", "d.o", "b.o", "b.o"}), "a - d.o\nr - b.o\na - b.o\n", "", 0);
  expect(hoddle({"t", "lib.a"}), "a.o\nb.o\nc.o\nd.o\nb.o\n", "", 0);
  expect(hoddle({"p", "lib.a", "b.o"}), "new b\n", "", 0);
  // With a position the file goes before the named member.
  expect(hoddle({"rb", "a.o", "lib.a", "c.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "c.o\na.o\nb.o\nd.o\nb.o\n", "", 0);
  // q with s replaces like r.
  expect(hoddle({"qs", "lib.a", "a.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "c.o\na.o\nb.o\nd.o\nb.o\n", "", 0);
}

TEST_F(Hoddle, NewerOnlySkipsFilesNotNewer) {
  dir_.write("x.a", build_archive({{"a.o", text_bytes("old\n"), 2000000000}, {"b.o", text_bytes("old\n"), 1000}}));
  struct timespec times[2] = {{2000000000, 0}, {2000000000, 0}};
  utimensat(AT_FDCWD, path("a.o").c_str(), times, 0);
  expect(hoddle({"ru", "x.a", "a.o", "b.o"}), "", "", 0);
  expect(hoddle({"p", "x.a", "a.o"}), "old\n", "", 0);
  EXPECT_EQ(hoddle({"p", "x.a", "b.o"}).out, contents("b.o"));
  expect(hoddle({"t", "x.a"}), "a.o\nb.o\n", "", 0);
}

TEST_F(Hoddle, DeletingTheIndexName) {
  expect(hoddle({"rc", "lib.a", "a.o", "b.o"}), "", "", 0);
  std::string before = contents("lib.a");
  expect(hoddle({"d", "lib.a", "__.SYMDEF"}), "", "", 0);
  EXPECT_EQ(contents("lib.a"), before);
  expect(hoddle({"d", "lib.a", "__.SYMDEF", "b.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "a.o\n", "", 0);
  EXPECT_EQ(run_program(sibling("sylvo"), {"-s", "lib.a"}, dir_.path()).out, "\na.o:\n00000000 T fa\n");
  expect(hoddle({"ts", "lib.a"}), "", "", 0);
  EXPECT_EQ(run_program(sibling("sylvo"), {"-s", "lib.a"}, dir_.path()).out,
            "\nArchive index:\nfa in a.o\n\na.o:\n00000000 T fa\n");
}

TEST_F(Hoddle, CountedDelete) {
  expect(hoddle({"q", "lib.a", "a.o", "b.o", "a.o"}), "", "hoddle: creating lib.a\n", 0);
  expect(hoddle({"dN", "2", "lib.a", "a.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "a.o\nb.o\n", "", 0);
}

// The modifiers that shape the archive written, each shown by a listing after
// the runs of its row.
TEST_F(Hoddle, ModifiersShapeTheArchive) {
  dir_.write("averyveryverylongname.o", defining_object("fl"));
  struct row {
    const char *what;
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> listing;
    std::string out;
  };
  const row rows[] = {
      // f cuts a stored name to the 15 characters a member header holds, and
      // cuts a name given the same way to find the member it replaces.
      {"f",
       {{"rcf", "f.a", "averyveryverylongname.o"}, {"rf", "f.a", "averyveryverylongname.o", "a.o"}},
       {"t", "f.a"},
       "averyveryverylo\na.o\n"},
      {"without f", {{"rc", "g.a", "averyveryverylongname.o"}}, {"t", "g.a"}, "averyveryverylongname.o\n"},
      {"a", {{"rc", "p.a", "a.o", "b.o"}, {"ra", "a.o", "p.a", "c.o"}}, {"t", "p.a"}, "a.o\nc.o\nb.o\n"},
      {"i", {{"rc", "q.a", "a.o", "b.o"}, {"ri", "b.o", "q.a", "c.o"}}, {"t", "q.a"}, "a.o\nc.o\nb.o\n"},
      {"T", {{"rcT", "thin.a", "a.o", "b.o"}}, {"t", "thin.a"}, "a.o\nb.o\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    for (const auto &run : r.runs) expect(hoddle(run), "", "", 0);
    expect(hoddle(r.listing), r.out, "", 0);
  }
  EXPECT_EQ(contents("thin.a").rfind("!<thin>\n", 0), 0u);
  // U after D: the last wins, so the member keeps its file's date.
  expect(hoddle({"rcDU", "u.a", "a.o"}), "", "", 0);
  RunResult dated = hoddle({"tv", "u.a"});
  EXPECT_EQ(dated.out.find("1970"), std::string::npos) << dated.out;
  EXPECT_EQ(dated.status, 0);
  // l is accepted and changes nothing.
  expect(hoddle({"rcD", "l1.a", "a.o"}), "", "", 0);
  expect(hoddle({"rcDl", "l2.a", "a.o"}), "", "", 0);
  EXPECT_EQ(contents("l1.a"), contents("l2.a"));
}

// The name fields of the member headers of an archive, in file order, with
// the header positions; the symbol index and the long-name table are read
// past, and a thin archive's members hold no data.
struct header_field {
  std::string name;
  std::size_t position;
};
std::vector<header_field> member_headers(const std::string &bytes) {
  std::vector<header_field> found;
  bool thin = bytes.rfind("!<thin>\n", 0) == 0;
  std::size_t at = 8;
  while (at + 60 <= bytes.size()) {
    std::string name = bytes.substr(at, 16);
    std::size_t size = std::stoul(bytes.substr(at + 48, 10));
    bool special = name.rfind("/ ", 0) == 0 || name.rfind("// ", 0) == 0;
    if (!special) found.push_back({name.substr(0, name.find_last_not_of(' ') + 1), at});
    at += 60;
    if (special || !thin) at += size + (size & 1);
  }
  return found;
}

// A thin archive that holds a normal one names each of its members by the
// position of the member's header in the normal archive. Rewriting the thin
// archive (an index added, a member added) must keep those positions, not
// take the entries' own places in the thin archive.
TEST_F(Hoddle, RewritingAThinArchiveKeepsNestedMemberPositions) {
  expect(hoddle({"rc", "lib.a", "a.o", "b.o"}), "", "", 0);
  std::vector<header_field> nested = member_headers(contents("lib.a"));
  ASSERT_EQ(nested.size(), 2u);
  const std::vector<std::string> expected = {"/0:" + std::to_string(nested[0].position),
                                             "/0:" + std::to_string(nested[1].position)};
  struct rewrite {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> extra;  // the header names after the nested ones
  };
  const rewrite rewrites[] = {
      {"pemmick", {"th.a"}, {}},
      {"hoddle", {"s", "th.a"}, {}},
      // c.o's name follows "lib.a/\n" in the long-name table.
      {"hoddle", {"rT", "th.a", "c.o"}, {"/7"}},
  };
  for (const rewrite &w : rewrites) {
    SCOPED_TRACE(w.program + " " + w.args[0]);
    std::filesystem::remove(path("th.a"));
    expect(hoddle({"rcT", "th.a", "lib.a"}), "", "", 0);
    std::vector<std::string> names;
    for (const header_field &h : member_headers(contents("th.a"))) names.push_back(h.name);
    ASSERT_EQ(names, expected);
    RunResult rewritten = run_program(w.program == "hoddle" ? HODDLE_PATH : sibling(w.program.c_str()), w.args,
                                      dir_.path());
    expect(rewritten, "", "", 0);
    names.clear();
    for (const header_field &h : member_headers(contents("th.a"))) names.push_back(h.name);
    std::vector<std::string> want = expected;
    want.insert(want.end(), w.extra.begin(), w.extra.end());
    EXPECT_EQ(names, want);
    RunResult listed = run_program(sibling("sylvo"), {"th.a"}, dir_.path());
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("00000000 T fa\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("00000000 T fb\n"), std::string::npos) << listed.out;
  }
}

// pemmick's options, and the letters and long names of both programs' help
// and version requests.
TEST_F(Hoddle, IndexBuilderOptions) {
  const std::string pemmick = sibling("pemmick");
  // The date of the index, the 12 characters after the magic and the
  // index's 16-character name: 0 with -D, the time of the run with -U.
  auto index_date = [&] { return contents("lib.a").substr(24, 12); };
  expect(hoddle({"rcU", "lib.a", "a.o"}), "", "", 0);
  expect(run_program(pemmick, {"-D", "lib.a"}, dir_.path()), "", "", 0);
  EXPECT_EQ(index_date(), "0           ");
  const std::string deterministic = contents("lib.a");
  expect(run_program(pemmick, {"-U", "lib.a"}, dir_.path()), "", "", 0);
  EXPECT_NE(index_date(), "0           ");
  // --target and --output are accepted and change nothing.
  expect(run_program(pemmick, {"-D", "--target=nosuch", "--output=nowhere", "lib.a"}, dir_.path()), "", "", 0);
  EXPECT_EQ(contents("lib.a"), deterministic);
  struct Same {
    std::string program;
    std::vector<std::string> one, other;
  };
  const Same rows[] = {
      {pemmick, {"-v"}, {"--version"}}, {pemmick, {"-V"}, {"--version"}}, {pemmick, {"-h"}, {"--help"}},
      {pemmick, {"-H"}, {"--help"}},    {HODDLE_PATH, {"V"}, {"--version"}}, {HODDLE_PATH, {"h"}, {"--help"}},
  };
  for (const Same &r : rows) {
    SCOPED_TRACE(r.program + " " + r.one[0]);
    RunResult one = run_program(r.program, r.one, dir_.path());
    RunResult other = run_program(r.program, r.other, dir_.path());
    EXPECT_FALSE(one.out.empty());
    EXPECT_EQ(one.out, other.out);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(other.status, 0);
  }
}

TEST_F(Hoddle, TableWithOffsets) {
  expect(hoddle({"rcS", "o.a", "a.o", "b.o"}), "", "", 0);
  // Without an index the first member's data follows the magic and its header.
  char want[64];
  snprintf(want, sizeof want, "a.o 0x44\nb.o 0x%zx\n", 68 + ((defining_object("fa").size() + 1) & ~size_t{1}) + 60);
  expect(hoddle({"tO", "o.a"}), want, "", 0);
}

// Every program: a report that cannot be written to standard output is an
// error naming it, with the system's reason, and the run fails.
TEST_F(Hoddle, LostOutputFailsTheRun) {
  ASSERT_EQ(hoddle({"rc", "lib.a", "a.o"}).status, 0);
  const std::vector<std::string> lines = {
      shell_word(sibling("quirnel")) + " -d a.o",
      shell_word(sibling("quirnel")) + " --help",
      shell_word(sibling("yorrick")) + " -a a.o",
      shell_word(sibling("sylvo")) + " a.o",
      shell_word(sibling("cadwell")) + " --help",
      shell_word(sibling("wendrix")) + " --info",
      shell_word(sibling("strip")) + " --help",
      shell_word(HODDLE_PATH) + " t lib.a",
      shell_word(HODDLE_PATH) + " p lib.a",
      shell_word(sibling("pemmick")) + " --help",
      shell_word(sibling("quax")) + " -a -o /dev/null a.s",
  };
  dir_.write("a.s", "\t.text\n\tret\n");
  for (const std::string &line : lines) {
    SCOPED_TRACE(line);
    RunResult r = run_program("/bin/sh", {"-c", "exec " + line + " > /dev/full"}, dir_.path(), "sh");
    EXPECT_NE(r.err.find("stdout: No space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Hoddle, FullPathNames) {
  std::filesystem::create_directories(path("sub"));
  dir_.write("sub/x.o", defining_object("fx"));
  expect(hoddle({"rcP", "p.a", "sub/x.o", "a.o"}), "", "", 0);
  expect(hoddle({"t", "p.a"}), "sub/x.o\na.o\n", "", 0);
  expect(hoddle({"tP", "p.a", "sub/x.o"}), "sub/x.o\n", "", 0);
  // Without P the name given is cut to its base name, which no member has.
  expect(hoddle({"t", "p.a", "sub/x.o"}), "", "no entry sub/x.o in archive\n", 1);
}

TEST_F(Hoddle, ArchivesNamedThroughLinksAndFolders) {
  // Deterministic archives, so two runs give the same bytes.
  std::filesystem::create_directory(path("folder"));
  std::filesystem::create_directory(path("sub"));
  ASSERT_EQ(hoddle({"rcD", "real.a", "a.o"}).status, 0);
  std::string archive = contents("real.a");
  ASSERT_EQ(symlink("real.a", path("link.a").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.a", path("dangling.a").c_str()), 0);
  struct archive_case {
    std::string name;
    int status;
    std::string written;  // the file that holds the archive afterwards
  };
  const std::vector<archive_case> cases = {
      {"link.a", 0, "real.a"},
      // A link that leads to nothing names a new archive: the link itself is replaced.
      {"dangling.a", 0, "dangling.a"},
      {"folder", 1, ""},
  };
  for (const archive_case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = hoddle({"rcD", c.name, "a.o"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.written.empty()) EXPECT_EQ(contents(c.written), archive);
    EXPECT_TRUE(temporaries().empty());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.a")));
  EXPECT_FALSE(std::filesystem::is_symlink(path("dangling.a")));
  EXPECT_FALSE(std::filesystem::exists(path("sub/new.a")));
  EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
}

// An object whose .riscv.attributes claims 0x10000 bytes, more than the file
// holds: reading its symbols for the index makes the library print an error.
Bytes object_with_oversized_attributes() {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(8, 0), 0, 4);
  unsigned attributes = b.add_section(".riscv.attributes", 0x70000003, 0, text_bytes("A\x10\0\0\0riscv\0"));
  b.add_symbol({"fbad", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  Bytes image = b.build();
  auto word = [&](size_t at) {
    return size_t{image[at]} | size_t{image[at + 1]} << 8 | size_t{image[at + 2]} << 16 | size_t{image[at + 3]} << 24;
  };
  // sh_size of the section header, in the 40-byte headers of ELF32.
  const size_t size_field = word(0x20) + attributes * 40 + 20;
  image[size_field] = 0;
  image[size_field + 1] = 0;
  image[size_field + 2] = 1;
  image[size_field + 3] = 0;
  return image;
}

// What the library says of that object, named as the run names it.
std::string oversized_attribute_messages(const std::string &program, const std::string &object) {
  return program + ": warning: " + object + " has a corrupt section with a size (10000) larger than the file size\n" +
         program + ": " + object + ": error: attribute section '.riscv.attributes' too big: 0x10000\n";
}

// A program started through the shell is named by its whole path; messages
// are compared by its base name.
std::string by_base_name(std::string text, const std::string &program_path) {
  const std::string base = std::filesystem::path(program_path).filename().string();
  for (size_t at; (at = text.find(program_path)) != std::string::npos;) text.replace(at, program_path.size(), base);
  return text;
}

// Runs that fail leave every file as they found it: an archive that existed
// is byte-identical, one that did not is still missing (no empty library
// appears), and no temporary is left. Each row fails for another reason: an
// input that is a directory, a FIFO or a character device (refused before it
// is opened, so the FIFO cannot hold the run), a member name holding a
// newline, lines of v lost on a full standard output, and an error the
// library printed while it read a member's symbols for the index.
TEST_F(Hoddle, FailedRunsLeaveEveryFileAsItWas) {
  std::filesystem::create_directory(path("somedir"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("a.o", path("link.o").c_str()), 0);
  dir_.write("a_long_member\nname.o", defining_object("fl"));
  dir_.write("s\nn.o", defining_object("fs"));
  dir_.write("bad.o", object_with_oversized_attributes());
  const std::string hoddle_path = HODDLE_PATH;
  struct row {
    std::string what;
    std::vector<std::string> args;  // ARCHIVE stands for the archive's name
    std::string err;                // ARCHIVE as above; the whole of standard error
    bool full_output = false;       // standard output is /dev/full
    bool new_only = false;          // an existing archive that is not thin refuses T first
  };
  const std::vector<row> rows = {
      {"directory", {"rcs", "ARCHIVE", "a.o", "somedir"}, "hoddle: 'somedir' is a directory\n"},
      {"fifo", {"rc", "ARCHIVE", "a.o", "fifo"}, "hoddle: 'fifo' is not an ordinary file\n"},
      {"device", {"qc", "ARCHIVE", "/dev/null"}, "hoddle: '/dev/null' is not an ordinary file\n"},
      {"thin fifo", {"rcT", "ARCHIVE", "fifo"}, "hoddle: 'fifo' is not an ordinary file\n", false, true},
      {"long name with a newline", {"rc", "ARCHIVE", "a_long_member\nname.o"},
       "hoddle: ARCHIVE: a member name cannot hold a newline: 'a_long_member^Jname.o'\n"},
      {"short name with a newline", {"qc", "ARCHIVE", "b.o", "s\nn.o"},
       "hoddle: ARCHIVE: a member name cannot hold a newline: 's^Jn.o'\n"},
      {"verbose to a full output", {"rcv", "ARCHIVE", "b.o"}, "hoddle: stdout: No space left on device\n", true},
      {"library error", {"rcs", "ARCHIVE", "bad.o"}, oversized_attribute_messages("hoddle", "bad.o")},
  };
  ASSERT_EQ(hoddle({"rc", "lib.a", "a.o"}).status, 0);
  const std::string before = contents("lib.a");
  for (const row &r : rows) {
    for (const std::string archive : {"new.a", "lib.a"}) {
      if (r.new_only && archive != "new.a") continue;
      SCOPED_TRACE(r.what + " " + archive);
      std::vector<std::string> args;
      for (const std::string &a : r.args) args.push_back(a == "ARCHIVE" ? archive : a);
      std::string err = r.err;
      for (size_t at; (at = err.find("ARCHIVE")) != std::string::npos;) err.replace(at, 7, archive);
      RunResult got;
      if (r.full_output) {
        std::string line = "exec " + program_tests::shell_word(hoddle_path);
        for (const std::string &a : args) line += " " + program_tests::shell_word(a);
        got = run_program("/bin/sh", {"-c", line + " > /dev/full"}, dir_.path(), "sh");
        got.err = by_base_name(got.err, hoddle_path);
      } else {
        got = hoddle(args);
      }
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err, err);
      EXPECT_EQ(got.status, 1);
      if (archive == "lib.a")
        EXPECT_EQ(contents("lib.a"), before);
      else
        EXPECT_FALSE(std::filesystem::exists(path("new.a")));
      EXPECT_TRUE(temporaries().empty());
    }
  }
  // Extraction too puts no file in place once its lines of v are lost.
  dir_.write("a.o", std::string("not the member\n"));
  RunResult lost = run_program("/bin/sh", {"-c", "exec " + shell_word(hoddle_path) + " xv lib.a a.o > /dev/full"},
                               dir_.path(), "sh");
  EXPECT_EQ(by_base_name(lost.err, hoddle_path), "hoddle: stdout: No space left on device\n");
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(contents("a.o"), "not the member\n");
  EXPECT_TRUE(temporaries().empty());
  // A symbolic link to an ordinary file is an ordinary member.
  expect(hoddle({"rc", "lib.a", "link.o"}), "", "", 0);
  expect(hoddle({"t", "lib.a"}), "a.o\nlink.o\n", "", 0);
  // An archive that is no ordinary file is refused before it is opened.
  expect(hoddle({"t", "fifo"}), "", "hoddle: 'fifo' is not an ordinary file\n", 1);
  // A run that succeeds and changes nothing still makes the archive it was asked for.
  expect(hoddle({"dc", "new.a", "nosuch.o"}), "", "", 0);
  EXPECT_EQ(contents("new.a"), "!<arch>\n");
}

// An error the library prints while hoddle or pemmick build an index fails
// the run, and the archive stays as it was: for a new archive, for s, for
// pemmick and for an MRI script's SAVE. So does a member name holding a
// newline read from an archive, which pemmick would write back.
TEST_F(Hoddle, LibraryErrorsWhileIndexingFailTheRun) {
  dir_.write("bad.o", object_with_oversized_attributes());
  ASSERT_EQ(hoddle({"rcS", "lib.a", "a.o", "bad.o"}).status, 0);
  dir_.write("newline.a", build_archive({{"a\nb.o", defining_object("fn")}}));
  dir_.write("script", std::string("CREATE made.a\nADDMOD bad.o\nSAVE\n"));
  struct row {
    std::string program;
    std::vector<std::string> args;
    std::string err;
    int status;
    std::string archive;  // the archive that must be as it was
  };
  const std::vector<row> rows = {
      {HODDLE_PATH, {"s", "lib.a"}, oversized_attribute_messages("hoddle", "lib.a(bad.o)"), 1, "lib.a"},
      {HODDLE_PATH, {"r", "lib.a", "b.o"}, oversized_attribute_messages("hoddle", "lib.a(bad.o)"), 1, "lib.a"},
      {sibling("pemmick"), {"lib.a"}, oversized_attribute_messages("pemmick", "lib.a(bad.o)"), 1, "lib.a"},
      {sibling("pemmick"), {"newline.a"}, "pemmick: newline.a: a member name cannot hold a newline: 'a^Jb.o'\n", 1,
       "newline.a"},
      {"/bin/sh", {"-c", "exec " + program_tests::shell_word(HODDLE_PATH) + " -M < script"},
       oversized_attribute_messages("hoddle", "bad.o"), 9, "made.a"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0]);
    const bool existed = std::filesystem::exists(path(r.archive));
    const std::string before = existed ? contents(r.archive) : "";
    RunResult got = run_program(r.program, r.args, dir_.path(), r.program == "/bin/sh" ? "sh" : "");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(by_base_name(got.err, HODDLE_PATH), r.err);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(std::filesystem::exists(path(r.archive)), existed);
    if (existed) EXPECT_EQ(contents(r.archive), before);
    EXPECT_TRUE(temporaries().empty());
  }
}

// A member read with an empty name (a BSD-style "#1/N" name of N NUL octets,
// or of none) would be written under the symbol index's name "/", and every
// reader would lose it: every run that would write the archive refuses,
// naming the archive, and leaves it as it was.
TEST_F(Hoddle, MemberWithAnEmptyNameIsNeverWritten) {
  auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  auto member = [&](const std::string &name_field, const std::string &inline_name, const std::string &data) {
    std::string m = field(name_field, 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8) +
                    field(std::to_string(inline_name.size() + data.size()), 10) + "`\n" + inline_name + data;
    if (m.size() % 2) m += '\n';
    return m;
  };
  const std::string a = contents("a.o"), b = contents("b.o");
  dir_.write("nuls.a", "!<arch>\n" + member("#1/4", std::string(4, '\0'), a) + member("b.o/", "", b));
  dir_.write("none.a", "!<arch>\n" + member("#1/0", "", a) + member("b.o/", "", b));
  ASSERT_EQ(hoddle({"t", "nuls.a"}).out, "\nb.o\n");
  for (const char *archive : {"nuls.a", "none.a"}) {
    dir_.write("script", "OPEN " + std::string(archive) + "\nSAVE\n");
    const std::string refusal = std::string(": ") + archive + ": a member with an empty name cannot be written\n";
    struct row {
      std::string program;
      std::vector<std::string> args;
      int status;
    };
    const std::vector<row> rows = {
        {sibling("pemmick"), {archive}, 1},
        {HODDLE_PATH, {"r", archive, "c.o"}, 1},
        {HODDLE_PATH, {"qS", archive, "c.o"}, 1},
        {HODDLE_PATH, {"s", archive}, 1},
        {HODDLE_PATH, {"d", archive, "b.o"}, 1},
        {HODDLE_PATH, {"m", archive, "b.o"}, 1},
        {"/bin/sh", {"-c", "exec " + program_tests::shell_word(HODDLE_PATH) + " -M < script"}, 9},
        {sibling("wendrix"), {archive, "copy.a"}, 1},
        {sibling("strip"), {archive}, 1},
    };
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(archive) + " " + r.args[0]);
      const std::string before = contents(archive);
      RunResult got = run_program(r.program, r.args, dir_.path(), r.program == "/bin/sh" ? "sh" : "");
      const std::string name = r.program == sibling("pemmick")   ? "pemmick"
                               : r.program == sibling("wendrix") ? "wendrix"
                               : r.program == sibling("strip")   ? "strip"
                                                                 : "hoddle";
      EXPECT_EQ(got.out, "");
      std::string err = got.err;
      for (const char *program : {"pemmick", "wendrix", "strip"}) err = by_base_name(err, sibling(program));
      EXPECT_EQ(by_base_name(err, HODDLE_PATH), name + refusal);
      EXPECT_FALSE(std::filesystem::exists(path("copy.a")));
      EXPECT_EQ(got.status, r.status);
      EXPECT_EQ(contents(archive), before);
      EXPECT_TRUE(temporaries().empty());
    }
  }
}

// In a folder the run may not write to, the message names what could not be
// made and the system's reason, for an archive that exists and one that does
// not; extraction names the member's file.
TEST_F(Hoddle, ReadOnlyFolderMessagesGiveTheReason) {
  std::filesystem::create_directory(path("ro"));
  ASSERT_EQ(hoddle({"rc", "ro/lib.a", "a.o"}).status, 0);
  std::filesystem::copy_file(path("b.o"), path("ro/b.o"));
  const std::string before = contents("ro/lib.a");
  chmod(path("ro").c_str(), 0555);
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<row> rows = {
      {{"r", "lib.a", "b.o"}, "hoddle: could not create temporary file whilst writing archive: Permission denied\n"},
      {{"rc", "new.a", "b.o"}, "hoddle: could not create temporary file whilst writing archive: Permission denied\n"},
      {{"x", "lib.a"}, "hoddle: a.o: Permission denied\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    std::string program = HODDLE_PATH;
    std::vector<std::string> args = r.args;
    if (!program_tests::run_unprivileged(program, args)) {
      chmod(path("ro").c_str(), 0755);
      GTEST_SKIP() << "root writes into any folder";
    }
    RunResult got = run_program(program, args, path("ro"));
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(by_base_name(got.err, HODDLE_PATH), r.err);
    EXPECT_EQ(got.status, 1);
  }
  chmod(path("ro").c_str(), 0755);
  EXPECT_EQ(contents("ro/lib.a"), before);
  EXPECT_FALSE(std::filesystem::exists(path("ro/new.a")));
  EXPECT_FALSE(std::filesystem::exists(path("ro/a.o")));
}

// Every program that writes files, under a file-size limit smaller than what
// it writes and with SIGXFSZ at its default action: the write fails as any
// failed write does (status 1, the file named with "File too large"), no
// temporary is left, and the old file stays as it was (quax removes the
// object of a failed assembly, as it does on any error).
TEST_F(Hoddle, FileSizeLimitFailsEveryWritingProgram) {
  ElfBuilder big(64);
  unsigned data = big.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(64 * 1024, 0x5a), 0, 8);
  big.add_symbol({"_start", 0, 0, STB_GLOBAL, STT_NOTYPE, static_cast<std::uint16_t>(data)});
  dir_.write("big.o", big.build());
  dir_.write("big.s", "\t.data\n\t.space 65536\n");
  dir_.write("keep.o", std::string("keep me\n"));
  ASSERT_EQ(hoddle({"rcS", "big.a", "big.o"}).status, 0);
  ASSERT_EQ(hoddle({"rcS", "lib.a", "a.o"}).status, 0);
  dir_.write("script", std::string("OPEN lib.a\nADDMOD big.o\nSAVE\n"));
  struct row {
    std::string line;   // the program and its arguments, for the shell
    std::string err;    // a part of standard error
    std::string kept;   // the file that must stay as it was, if any
    int status = 1;
  };
  const std::vector<row> rows = {
      {shell_word(sibling("quax")) + " -o keep.o big.s", "keep.o: 'File too large'", ""},
      {shell_word(sibling("zelk")) + " -m elf64lriscv -o keep.o big.o", "zelk: keep.o: final link failed: File too large", "keep.o"},
      {shell_word(sibling("wendrix")) + " big.o keep.o", "wendrix: keep.o[.data]: File too large", "keep.o"},
      {shell_word(sibling("strip")) + " -o keep.o big.o", "strip: keep.o[.data]: File too large", "keep.o"},
      {shell_word(HODDLE_PATH) + " r lib.a big.o", "hoddle: lib.a: File too large", "lib.a"},
      // A failing command of a script read from a file ends it with status 9.
      {shell_word(HODDLE_PATH) + " -M < script", "hoddle: lib.a: File too large", "lib.a", 9},
      {shell_word(HODDLE_PATH) + " s big.a", "hoddle: big.a: File too large", "big.a"},
      {shell_word(sibling("pemmick")) + " big.a", "pemmick: big.a: File too large", "big.a"},
      {shell_word(HODDLE_PATH) + " xo big.a", "hoddle: big.o: File too large", "big.o"},
      {shell_word(sibling("cadwell")) + " --output-osabi=Linux big.a", "big.a: Failed to copy the archive: File too large",
       "big.a"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    const std::string before = r.kept.empty() ? "" : contents(r.kept);
    // The shell's limit counts blocks of 512 bytes: 8 KiB, less than every file written here.
    RunResult got = run_program("/bin/sh", {"-c", "ulimit -f 16; exec " + r.line}, dir_.path(), "sh");
    EXPECT_EQ(got.status, r.status) << got.err;
    EXPECT_NE(got.err.find(r.err), std::string::npos) << got.err;
    if (!r.kept.empty()) EXPECT_EQ(contents(r.kept), before);
    EXPECT_TRUE(temporaries().empty());
  }
}

// The signal comes while an MRI script, read from a file, waits to open a
// module that is a FIFO: CREATE has made the temporary archive by then, and
// opening the FIFO's other end returns only once the archiver opened its own.
TEST_F(Hoddle, TerminationSignalsRemoveTheTemporaryArchive) {
  ASSERT_EQ(hoddle({"rc", "lib.a", "a.o"}).status, 0);
  std::string archive = contents("lib.a");
  // The script arrives through a FIFO the test holds open: once hoddle has made its temporary
  // for CREATE it waits for the next line, and the signal finds it there, whatever the load.
  ASSERT_EQ(mkfifo(path("script").c_str(), 0600), 0);
  for (int signal_number : program_tests::termination_signals()) {
    SCOPED_TRACE(signal_number);
    // Opened for reading and writing first, so neither side's open waits for the other.
    int writer = open(path("script").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    program_tests::SignalledRun run(HODDLE_PATH, {"-M"}, dir_.path(), path("script"), signal_number);
    const char lines[] = "CREATE lib.a\nADDMOD a.o\n";
    ASSERT_EQ(write(writer, lines, sizeof lines - 1), static_cast<ssize_t>(sizeof lines - 1));
    // Waits for the temporary, not for a time: a bounded poll of a condition hoddle sets.
    for (int i = 0; i < 6000 && temporaries().empty(); ++i) usleep(5000);
    EXPECT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(run.stop(), 128 + signal_number);
    close(writer);
    EXPECT_EQ(contents("lib.a"), archive);
    EXPECT_TRUE(temporaries().empty());
  }
}

// The lines of v on standard output whose reader has gone (`hoddle rcv new.a a.o b.o | true`)
// end the run by SIGPIPE once the temporary archive is written: it goes, no new archive
// appears and an old one stays byte-identical.
TEST_F(Hoddle, AClosedPipeOnStandardOutputLeavesNoTemporary) {
  ASSERT_EQ(hoddle({"rc", "lib.a", "a.o"}).status, 0);
  std::string archive = contents("lib.a");
  EXPECT_EQ(program_tests::run_into_closed_pipe(HODDLE_PATH, {"rcv", "new.a", "a.o", "b.o"}, dir_.path()),
            128 + SIGPIPE);
  EXPECT_FALSE(std::filesystem::exists(path("new.a")));
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(program_tests::run_into_closed_pipe(HODDLE_PATH, {"rv", "lib.a", "b.o"}, dir_.path()), 128 + SIGPIPE);
  EXPECT_EQ(contents("lib.a"), archive);
  EXPECT_TRUE(temporaries().empty());
}

// A new archive appears only when the run puts it in place, so a signal that
// comes before leaves no empty library. hoddle is stopped just before that
// point: its lines of v go to a FIFO the test has filled and never reads, so
// writing them out, which comes after the temporary archive is complete and
// before it is renamed, waits until the signal arrives.
TEST_F(Hoddle, TerminationSignalsLeaveNoNewArchive) {
  ASSERT_EQ(mkfifo(path("full-pipe").c_str(), 0600), 0);
  for (int signal_number : program_tests::termination_signals()) {
    SCOPED_TRACE(signal_number);
    // Held open for reading and writing, so the program's open does not wait for a reader.
    int pipe_end = open(path("full-pipe").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipe_end, 0);
    char block[512] = {};
    while (write(pipe_end, block, sizeof block) > 0) {
    }
    while (write(pipe_end, block, 1) > 0) {
    }
    program_tests::SignalledRun run(HODDLE_PATH, {"rcv", "new.a", "a.o", "b.o"}, dir_.path(), "", signal_number,
                                    path("full-pipe"));
    for (int i = 0; i < 6000 && temporaries().empty(); ++i) usleep(5000);
    EXPECT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(run.stop(), 128 + signal_number);
    close(pipe_end);
    EXPECT_FALSE(std::filesystem::exists(path("new.a")));
    EXPECT_TRUE(temporaries().empty());
  }
}

}  // namespace
