// Links at the names every program of the suite writes, run as root on folders another user
// owns: a link at a new output's name is replaced itself, whoever's it is and whatever it
// leads to (a device, a FIFO, another user's file), unless it is root's or the user's own and
// leads to a device or FIFO, which is written into (standard output through /proc/self/fd/1
// too); an edit in place follows a link only when it is the user's, root's or the owner's of
// the file it leads to; a link on the way of a path in a shared sticky folder is followed by
// the same rule; and a racer that renames a link over a temporary the moment its mode is set
// (or just before its rename) never has the output's name hold that link: the run fails and
// the output's name is as it was.
#include <fcntl.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "output_cases.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
constexpr uid_t kOther = output_tests::kOtherUser;
const std::string kRefusal =
    "': not following a symbolic link that belongs to neither you, root nor the owner of the file it leads to";

// One program writing one output: args name it "@" (or it is the fixed name out, an extracted
// member); script, when given, is an archiver script (with "@" too) fed on standard input.
struct Row {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string script = "";
  std::string out = "";  // the output's name when args do not give it
  std::string cwd = "";  // a folder of the scratch folder to run in
};

// The assembler's, the linker's and the copier's new outputs, each named by its option.
std::vector<Row> new_output_writers() {
  return {
      {"quax -o", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "@", "exit.s"}},
      {"quax -al", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "-al=@", "exit.s"}},
      {"quax --MD", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "--MD", "@", "exit.s"}},
      {"zelk -o", "zelk", {"-o", "@", "exit.o"}},
      {"zelk -Map", "zelk", {"-o", "x", "-Map", "@", "exit.o"}},
      {"zelk --dependency-file", "zelk", {"-o", "x", "--dependency-file=@", "exit.o"}},
      {"zelk --out-implib", "zelk", {"-o", "x", "--out-implib", "@", "exit.o"}},
      {"wendrix IN OUT", "wendrix", {"exit.o", "@"}},
      {"strip -o", "strip", {"-o", "@", "exit.o"}},
      {"wendrix --dump-section", "wendrix", {"--dump-section", ".data=@", "exit.o", "x2.o"}},
      {"wendrix --only-keep-debug", "wendrix", {"--only-keep-debug", "exit.o", "@"}},
  };
}

// The inputs every row reads: exit.s, exit.o, lib.a (holding exit.o).
class OutputLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
    ASSERT_TRUE(zelk_tests::assemble32(dir_, "exit.o", zelk_tests::kExitSource));
    ASSERT_EQ(zelk_tests::tool("hoddle", dir_, {"rc", "lib.a", "exit.o"}).status, 0);
    object_ = output_tests::file_text(path("exit.o"));
    archive_ = output_tests::file_text(path("lib.a"));
  }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }

  RunResult run(const Row &row, const std::string &out, const std::vector<std::string> &env = {}) {
    const std::string program = row.program == "zelk" ? std::string(ZELK_PATH) : zelk_tests::sibling(row.program);
    const std::string where = row.cwd.empty() ? dir_.path() : path(row.cwd);
    if (!row.script.empty()) {
      std::string script = row.script;
      for (size_t at = script.find('@'); at != std::string::npos; at = script.find('@', at + out.size()))
        script.replace(at, 1, out);
      dir_.write("script.mri", script);
      return program_tests::run_program("/bin/sh", {"-c", "exec \"$0\" -M < " + program_tests::shell_word(path("script.mri")), program}, where,
                                        "sh", env);
    }
    return program_tests::run_program(program, output_tests::with_output(row.args, out), where, row.program, env);
  }

  // A link at name leading to target, owned by owner.
  void plant(const std::string &name, const std::string &target, uid_t owner) {
    std::filesystem::remove(path(name));
    ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0);
    ASSERT_EQ(lchown(path(name).c_str(), owner, owner), 0);
  }

  // A file of owner's of mode 0600 holding text.
  void owned_file(const std::string &name, const std::string &text, uid_t owner) {
    std::filesystem::remove(path(name));
    dir_.write(name, text);
    ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path(name).c_str(), 0600), 0);
  }

  void expect_file_untouched(const std::string &name, const std::string &text, uid_t owner) {
    struct stat st = output_tests::link_status(path(name));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_uid, owner) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    EXPECT_TRUE(output_tests::file_text(path(name)) == text) << name << "'s bytes changed";
  }

  ScratchDir dir_;
  std::string object_, archive_;
};

// What the FIFO the test holds open has received since it was last drained.
std::string drained(int fifo) {
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  return got;
}

// Every new output of every program, against a link planted at its name in another user's
// folder: the link is replaced by a file of root's and what it led to stays as it was, a
// device, a FIFO, a file of root's or of that user; root's own link to the null device or to
// a FIFO is written into and stays.
TEST_F(OutputLinks, ALinkAtANewOutputIsReplacedUnlessItIsOursToADeviceOrFifo) {
  ASSERT_EQ(mkdir(path("ud").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("ud").c_str(), kOther, kOther), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Held open for reading and writing, so that no open of it for writing waits and what
  // is written into it can be read back.
  int fifo = open(path("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  std::vector<Row> rows = new_output_writers();
  rows.insert(rows.end(),
              {
                  {"hoddle x", "hoddle", {"x", "--output=ud", "lib.a"}, "", "ud/exit.o"},
                  {"hoddle MRI SAVE", "hoddle", {}, "CREATE @\nADDMOD exit.o\nSAVE\nEND\n"},
                  {"hoddle MRI EXTRACT", "hoddle", {}, "OPEN ../lib.a\nEXTRACT exit.o\nEND\n", "ud/exit.o", "ud"},
              });
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = row.out.empty() ? "ud/out" : row.out;
    // The name the program is given, from the folder it runs in.
    const std::string given = row.cwd.empty() ? out : out.substr(row.cwd.size() + 1);
    owned_file("root-file", "root's own\n", 0);
    owned_file("their-file", "theirs\n", kOther);
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"a device", "/dev/null"},
        {"a FIFO", path("fifo")},
        {"root's file", path("root-file")},
        {"that user's file", path("their-file")},
    };
    for (const auto &[what, target] : targets) {
      SCOPED_TRACE("another user's link to " + what);
      plant(out, target, kOther);
      RunResult r = run(row, given);
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat st = output_tests::link_status(path(out));
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was not replaced";
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
      EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
      EXPECT_EQ(drained(fifo), "");
      expect_file_untouched("root-file", "root's own\n", 0);
      expect_file_untouched("their-file", "theirs\n", kOther);
      EXPECT_EQ(output_tests::temporaries_in(path("ud")), std::vector<std::string>{});
    }
    {
      SCOPED_TRACE("root's own link to the null device");
      plant(out, "/dev/null", 0);
      RunResult r = run(row, given);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(std::filesystem::is_symlink(path(out)));
      EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    }
    {
      SCOPED_TRACE("root's own link to a FIFO");
      plant(out, path("fifo"), 0);
      RunResult r = run(row, given);
      EXPECT_TRUE(std::filesystem::is_symlink(path(out)));
      EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
      // An object, which its writer seeks about in, is built aside and copied in.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(drained(fifo), "") << "nothing was written into the FIFO";
      EXPECT_EQ(output_tests::temporaries_in(path("ud")), std::vector<std::string>{});
    }
  }
  close(fifo);
}

// Every edit in place, against a link at the file's name: another user's link to root's file
// is refused by name and nothing changes; that user's link to their own file, and root's
// link to root's file, are followed and the link stays.
TEST_F(OutputLinks, AnEditInPlaceFollowsOnlyALinkThatCannotLeadToAnotherUsersFile) {
  ASSERT_EQ(mkdir(path("ud").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("ud").c_str(), kOther, kOther), 0);
  struct Edit {
    std::string name, program;
    std::vector<std::string> args;
    bool archive;  // the file edited is lib.a, else exit.o
  };
  const std::vector<Edit> edits = {
      {"strip FILE", "strip", {"@"}, false},
      {"wendrix --strip-debug FILE", "wendrix", {"--strip-debug", "@"}, false},
      {"hoddle d", "hoddle", {"d", "@", "exit.o"}, true},
      {"hoddle r", "hoddle", {"r", "@", "exit.o"}, true},
      {"hoddle rc", "hoddle", {"rc", "@", "exit.o"}, true},
      {"hoddle s", "hoddle", {"s", "@"}, true},
      {"pemmick", "pemmick", {"@"}, true},
      {"cadwell", "cadwell", {"--output-osabi", "FreeBSD", "@"}, false},
  };
  for (const Edit &e : edits) {
    SCOPED_TRACE(e.name);
    const std::string text = e.archive ? archive_ : object_;
    Row row{e.name, e.program, e.args};
    owned_file("root-file", text, 0);
    plant("ud/l", path("root-file"), kOther);
    RunResult r = run(row, "ud/l");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("'ud/l" + kRefusal), std::string::npos) << r.err;
    expect_file_untouched("root-file", text, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("ud/l")));

    owned_file("their-file", text, kOther);
    plant("ud/l", path("their-file"), kOther);
    r = run(row, "ud/l");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(path("ud/l")));
    EXPECT_EQ(output_tests::link_status(path("their-file")).st_uid, kOther);

    owned_file("root-file", text, 0);
    plant("ud/l", path("root-file"), 0);
    r = run(row, "ud/l");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(path("ud/l")));
    EXPECT_EQ(output_tests::temporaries_in(path("ud")), std::vector<std::string>{});
  }
  // The refusal names the link with its control characters shown as ^X.
  owned_file("root-file", object_, 0);
  plant("ud/e\x1b]0;X\x07", path("root-file"), kOther);
  RunResult r = run({"strip FILE", "strip", {"@"}}, "ud/e\x1b]0;X\x07");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("'ud/e^[]0;X^G" + kRefusal), std::string::npos) << r.err;
  expect_file_untouched("root-file", object_, 0);
}

// Standard output named through a link of the user's own to /proc/self/fd/1 (as /dev/stdout
// is): a pipe or a file there receives the output, and the link stays.
TEST_F(OutputLinks, StandardOutputThroughALinkIsWrittenInto) {
  ASSERT_EQ(symlink("/proc/self/fd/1", path("stdout").c_str()), 0);
  // Standard output a pipe.
  RunResult r = zelk_tests::zelk(dir_, {"-o", "x", "-Map", "stdout", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Memory Configuration"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_symlink(path("stdout")));
  r = zelk_tests::zelk(dir_, {"-o", "x", "--dependency-file=stdout", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("x:", 0), 0u) << r.out;
  EXPECT_TRUE(std::filesystem::is_symlink(path("stdout")));
  // An object, which its writer seeks about in, is built aside and copied into the pipe.
  const std::vector<std::pair<std::string, std::vector<std::string>>> objects = {
      {"quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "stdout", "exit.s"}},
      {"wendrix", {"exit.o", "stdout"}},
      {"strip", {"-o", "stdout", "exit.o"}},
  };
  for (const auto &[program, args] : objects) {
    SCOPED_TRACE(program);
    r = zelk_tests::tool(program, dir_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\x7f" "ELF", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(path("stdout")));
    EXPECT_EQ(output_tests::temporaries_in(dir_.path()), std::vector<std::string>{});
  }
  // Standard output a file.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"zelk -o", "exec " + program_tests::shell_word(ZELK_PATH) + " -o stdout exit.o > got"},
      {"quax -o", "exec " + program_tests::shell_word(zelk_tests::sibling("quax")) + " -march=rv32imac -mabi=ilp32 -o stdout exit.s > got"},
  };
  for (const auto &[what, line] : runs) {
    SCOPED_TRACE(what);
    std::filesystem::remove(path("got"));
    r = program_tests::run_program("/bin/sh", {"-c", line}, dir_.path(), "sh");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(output_tests::file_text(path("got")).rfind("\x7f" "ELF", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(path("stdout")));
  }
  // Standard input sent from a file, named as an output through a link to /proc/self/fd/0
  // (as /dev/stdin is): the run holds it only for reading, so nothing is written into it,
  // and the run fails, naming the output.
  ASSERT_EQ(symlink("/proc/self/fd/0", path("stdin").c_str()), 0);
  dir_.write("given", "given only to be read\n");
  const std::vector<std::pair<std::string, std::string>> readers = {
      {"zelk -Map", "exec " + program_tests::shell_word(ZELK_PATH) + " -o x -Map stdin exit.o < given"},
      {"quax -o", "exec " + program_tests::shell_word(zelk_tests::sibling("quax")) + " -march=rv32imac -mabi=ilp32 -o stdin exit.s < given"},
      {"wendrix IN OUT", "exec " + program_tests::shell_word(zelk_tests::sibling("wendrix")) + " exit.o stdin < given"},
  };
  for (const auto &[what, line] : readers) {
    SCOPED_TRACE(what);
    r = program_tests::run_program("/bin/sh", {"-c", line}, dir_.path(), "sh");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("stdin"), std::string::npos) << r.err;
    EXPECT_EQ(output_tests::file_text(path("given")), "given only to be read\n");
    EXPECT_TRUE(std::filesystem::is_symlink(path("stdin")));
    EXPECT_EQ(output_tests::temporaries_in(dir_.path()), std::vector<std::string>{});
  }
}

// Root's own link to the null device is swapped for another user's link to a FIFO of root's
// (or to root's file) right after any one of the run's looks at the name, up to the moment the
// run opens what it writes into: what is opened is what the run's last look at the name found,
// through the folder that look reached, never the name looked up again. Nothing reaches the
// FIFO or root's file: a run that looks at the name again after the swap finds the other
// user's link, which it replaces as a new output does, or fails naming the output.
TEST_F(OutputLinks, ALinkSwappedBeforeTheOpenOfADeviceIsNotWrittenThrough) {
  ASSERT_EQ(mkdir(path("ud").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("ud").c_str(), kOther, kOther), 0);
  owned_file("victim", "root's own\n", 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  int fifo = open(path("fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::vector<Row> rows = {
      {"zelk -Map", "zelk", {"-o", "x", "-Map", "@", "exit.o"}},
      {"quax -al", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "-al=@", "exit.s"}},
      {"wendrix --dump-section", "wendrix", {"--dump-section", ".data=@", "exit.o", "x2.o"}},
  };
  const std::string log = path("looks.log");
  for (const Row &row : rows) {
    for (const char *to : {"fifo", "victim"}) {
      // The looks of a run the racer leaves alone, counted.
      plant("ud/out", "/dev/null", 0);
      std::filesystem::remove(log);
      RunResult r = run(row, "ud/out",
                        output_tests::with_shim({"NAMESHIM_FLIP=" + path("ud/out") + ":" + path("ud/alt"),
                                                 "NAMESHIM_FLIP_MATCH=out", "NAMESHIM_FLIP_AT=0",
                                                 "NAMESHIM_FLIP_LOG=" + log}));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string looks = output_tests::file_text(log);
      const long count = std::count(looks.begin(), looks.end(), '\n');
      ASSERT_GT(count, 0);
      for (long after = 1; after <= count; ++after) {
        SCOPED_TRACE(row.name + " to " + to + ", swapped after look " + std::to_string(after));
        plant("ud/out", "/dev/null", 0);
        plant("ud/alt", path(to), kOther);
        r = run(row, "ud/out",
                output_tests::with_shim({"NAMESHIM_FLIP=" + path("ud/out") + ":" + path("ud/alt"),
                                         "NAMESHIM_FLIP_MATCH=out", "NAMESHIM_FLIP_AT=0",
                                         "NAMESHIM_FLIP_BACK=" + std::to_string(after)}));
        // Swapped: root's link now stands at the other name (the other user's at the output's
        // name may since have given way to the new output, as such a link does).
        EXPECT_EQ(output_tests::link_status(path("ud/alt")).st_uid, 0u) << "the link was not swapped";
        if (r.status != 0) {
          EXPECT_EQ(r.status, 1) << r.err;
          EXPECT_NE(r.err.find("ud/out"), std::string::npos) << r.err;
        }
        expect_file_untouched("victim", "root's own\n", 0);
        EXPECT_EQ(drained(fifo), "");
      }
    }
  }
  close(fifo);
}

// The index builder's -t, which writes the archive's index date into the archive itself:
// another user swaps their own archive for their link to root's archive the moment before it
// is opened for writing. The file opened is not the one the rule was checked on, and
// nothing of root's archive changes, not even its date.
TEST_F(OutputLinks, AnIndexDateWrittenInPlaceIsNotWrittenThroughALinkSwappedBeforeTheOpen) {
  ASSERT_EQ(mkdir(path("ud").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("ud").c_str(), kOther, kOther), 0);
  owned_file("root.a", archive_, 0);
  struct timespec old_times[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("root.a").c_str(), old_times, 0), 0);
  owned_file("ud/la", archive_, kOther);
  auto word = [this](const std::string &name) { return program_tests::shell_word(path(name)); };
  const std::string swap = "ln -sfn " + word("root.a") + " " + word("ud/l.x") + " && chown -h " +
                           std::to_string(kOther) + " " + word("ud/l.x") + " && mv -T " + word("ud/l.x") + " " +
                           word("ud/la") + " && touch " + word("swapped");
  RunResult r = run({"pemmick -t", "pemmick", {"-t", "@"}}, "ud/la",
                    {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_WRITE_MATCH=la", "NAMESHIM_RUN=" + swap,
                     "ASAN_OPTIONS=detect_leaks=1:exitcode=86:verify_asan_link_order=0"});
  EXPECT_TRUE(std::filesystem::exists(path("swapped"))) << "the link was not swapped";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("ud/la"), std::string::npos) << r.err;
  expect_file_untouched("root.a", archive_, 0);
  struct stat st = output_tests::link_status(path("root.a"));
  EXPECT_EQ(st.st_mtim.tv_sec, 1577836800) << "root's archive was written";
  // Unraced, that user's own archive takes the date.
  owned_file("ud/la", archive_, kOther);
  r = run({"pemmick -t", "pemmick", {"-t", "@"}}, "ud/la");
  EXPECT_EQ(r.status, 0) << r.err;
}

// The header editor on another user's thin archive whose member lies in an archive that the
// thin archive names: that archive is edited in place, so a link at its name is followed by
// the same rule as a link at the operand. Another user's link to root's archive is refused
// by name and root's archive keeps its bytes.
TEST_F(OutputLinks, ANestedArchiveOfAThinArchiveIsEditedOnlyThroughALinkTheRuleFollows) {
  ASSERT_EQ(mkdir(path("ud").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("ud").c_str(), kOther, kOther), 0);
  dir_.write("ud/n.a", archive_);
  ASSERT_EQ(zelk_tests::tool("hoddle", dir_, {"qcT", "ud/t.a", "ud/n.a"}).status, 0);
  ASSERT_EQ(chown(path("ud/t.a").c_str(), kOther, kOther), 0);
  owned_file("root.a", archive_, 0);
  plant("ud/n.a", path("root.a"), kOther);
  const Row row{"cadwell", "cadwell", {"--output-osabi", "FreeBSD", "@"}};
  RunResult r = run(row, "ud/t.a");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("'ud/n.a" + kRefusal), std::string::npos) << r.err;
  expect_file_untouched("root.a", archive_, 0);
  // Root's own link there, in root's own thin archive, is followed.
  plant("ud/n.a", path("root.a"), 0);
  ASSERT_EQ(chown(path("ud/t.a").c_str(), 0, 0), 0);
  r = run(row, "ud/t.a");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(output_tests::file_text(path("root.a")) != archive_) << "root's own link was not followed";
}

// Another user's thin archive names its member files as a link names its file: the header
// editor follows it only to that user's own files. A member that is root's object, or an
// archive of root's the thin archive takes members from, is refused by name and keeps its
// bytes; the same thin archive of root's leads to them, and that user's own member is edited.
TEST_F(OutputLinks, AThinArchiveOfAnotherUserLeadsTheHeaderEditorOnlyToThatUsersFiles) {
  ASSERT_EQ(mkdir(path("ud").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("ud").c_str(), kOther, kOther), 0);
  const Row row{"cadwell", "cadwell", {"--output-osabi", "FreeBSD", "@"}};
  for (const bool archive : {false, true}) {
    SCOPED_TRACE(archive ? "root's archive" : "root's object");
    const std::string text = archive ? archive_ : object_;
    owned_file("root-file", text, 0);
    std::filesystem::remove(path("ud/t.a"));
    ASSERT_EQ(zelk_tests::tool("hoddle", dir_, {"qcT", "ud/t.a", "root-file"}).status, 0);
    ASSERT_EQ(chown(path("ud/t.a").c_str(), kOther, kOther), 0);
    RunResult r = run(row, "ud/t.a");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("'ud/t.a["), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("': not following a member of a thin archive that belongs to neither you, root nor the "
                         "owner of the file it leads to"),
              std::string::npos)
        << r.err;
    expect_file_untouched("root-file", text, 0);
    ASSERT_EQ(chown(path("ud/t.a").c_str(), 0, 0), 0);
    r = run(row, "ud/t.a");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(output_tests::file_text(path("root-file")) != text) << "root's thin archive did not lead to it";
  }
  owned_file("ud/own.o", object_, kOther);
  std::filesystem::remove(path("ud/t.a"));
  ASSERT_EQ(zelk_tests::tool("hoddle", dir_, {"qcT", "ud/t.a", "ud/own.o"}).status, 0);
  ASSERT_EQ(chown(path("ud/t.a").c_str(), kOther, kOther), 0);
  RunResult r = run(row, "ud/t.a");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(output_tests::file_text(path("ud/own.o")) != object_) << "that user's own member was not edited";
}

#ifdef OUTPUT_SHIM_PATH
// A racer renames its own prepared link over the temporary the moment the temporary's mode
// is set, or just before the temporary is renamed over the output: every writer notices that
// the output's name is no longer its file and fails, naming the output; the rename is undone,
// so the old file (or nothing) is at the output's name, and the file the link leads to keeps
// its bytes.
TEST_F(OutputLinks, ALinkRenamedOverTheTemporaryFailsTheRun) {
  const std::vector<Row> rows = {
      {"quax -o", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "@", "exit.s"}},
      {"quax --MD", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "--MD", "@", "exit.s"}},
      {"zelk -o", "zelk", {"-o", "@", "exit.o"}},
      {"zelk -Map", "zelk", {"-o", "x", "-Map", "@", "exit.o"}},
      {"zelk --dependency-file", "zelk", {"-o", "x", "--dependency-file=@", "exit.o"}},
      {"wendrix IN OUT", "wendrix", {"exit.o", "@"}},
      {"wendrix --dump-section", "wendrix", {"--dump-section", ".data=@", "exit.o", "x2.o"}},
      {"strip -o", "strip", {"-o", "@", "exit.o"}},
      {"strip FILE", "strip", {"@"}},
      {"hoddle rc", "hoddle", {"rc", "@", "exit.o"}},
      {"hoddle q", "hoddle", {"q", "@", "exit.o"}},
      {"pemmick", "pemmick", {"@"}},
      {"cadwell on an archive", "cadwell", {"--output-osabi", "FreeBSD", "@"}},
      {"hoddle MRI SAVE", "hoddle", {}, "CREATE @\nADDMOD exit.o\nSAVE\nEND\n"},
      {"hoddle MRI DIRECTORY", "hoddle", {}, "DIRECTORY lib.a () @\nEND\n"},
      {"quax -al", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "-al=@", "exit.s"}},
      {"zelk --out-implib", "zelk", {"-o", "x", "--out-implib", "@", "exit.o"}},
      {"wendrix ARCHIVE OUT", "wendrix", {"lib.a", "@"}},
      {"wendrix --only-keep-debug", "wendrix", {"--only-keep-debug", "exit.o", "@"}},
      {"strip -o ARCHIVE", "strip", {"-o", "@", "lib.a"}},
      {"hoddle r", "hoddle", {"r", "@", "exit.o"}},
      {"hoddle x", "hoddle", {"x", "--output=R", "lib.a"}, "", "R/exit.o"},
      {"hoddle MRI EXTRACT", "hoddle", {}, "OPEN ../lib.a\nEXTRACT exit.o\nEND\n", "R/exit.o", "R"},
  };
  // The edits in place start from a file at the name.
  auto prepared = [](const std::string &name) -> int {
    if (name == "strip FILE") return 1;
    if (name == "hoddle q" || name == "pemmick" || name == "cadwell on an archive") return 2;
    return 0;
  };
  owned_file("victim", "root's own\n", 0);
  for (const char *at : {"fchmod", "rename"}) {
    for (const Row &row : rows) {
      SCOPED_TRACE(row.name + std::string(" at the ") + at);
      std::filesystem::remove_all(path("R"));
      ASSERT_EQ(mkdir(path("R").c_str(), 0777), 0);
      const std::string out = row.out.empty() ? "R/out" : row.out;
      const std::string given = row.cwd.empty() ? out : out.substr(row.cwd.size() + 1);
      if (prepared(row.name) == 1) dir_.write(out, object_);
      if (prepared(row.name) == 2) dir_.write(out, archive_);
      plant("R/planted", path("victim"), kOther);
      RunResult r = run(row, given,
                        output_tests::with_shim({"OUTPUT_SHIM_BEAT=" + path("R/planted"),
                                                 std::string("OUTPUT_SHIM_BEAT_AT=") + at,
                                                 "OUTPUT_SHIM_FOLDER=" + path("R")}));
      EXPECT_FALSE(std::filesystem::exists(path("R/planted"))) << "the racer did not act";
      // A script run from a file stops at a failed SAVE (or listing) with status 9.
      const bool stops = row.script.find("SAVE") != std::string::npos || row.script.find("DIRECTORY") != std::string::npos;
      EXPECT_EQ(r.status, stops ? 9 : 1) << r.err;
      EXPECT_NE(r.err.find(given), std::string::npos) << r.err;
      expect_file_untouched("victim", "root's own\n", 0);
      // The rename is undone: an old file is back at the output's name, a name that held
      // nothing holds nothing again.
      if (prepared(row.name) == 0) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path(out))));
      } else {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path(out))));
        EXPECT_TRUE(output_tests::file_text(path(out)) == (prepared(row.name) == 1 ? object_ : archive_));
      }
      // What is left at a temporary's name is the racer's link, never a file of the run's.
      for (const std::string &left : output_tests::temporaries_in(path("R")))
        EXPECT_TRUE(std::filesystem::is_symlink(path("R/" + left))) << left;
    }
  }
}
#endif

// Another user's link to a folder of root's, in root's shared sticky folder, on the way of
// an output's path or of the temporary folder: refused by name, and nothing lands in the
// folder it leads to. Root's own link there, and that user's link to that user's own
// folder, are followed.
TEST_F(OutputLinks, ALinkOnTheWayInASharedStickyFolderIsFollowedOnlyByTheRule) {
  ASSERT_EQ(mkdir(path("S").c_str(), 0777), 0);
  ASSERT_EQ(chmod(path("S").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(path("root-only").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("theirs").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("theirs").c_str(), kOther, kOther), 0);
  plant("S/lnk", path("root-only"), kOther);
  plant("S/mine", path("root-only"), 0);
  plant("S/their-own", path("theirs"), kOther);
  const std::vector<Row> rows = {
      {"wendrix", "wendrix", {"exit.o", "@/w.o"}},
      {"strip -o", "strip", {"-o", "@/s.o", "exit.o"}},
      {"zelk -o", "zelk", {"-o", "@/z.out", "exit.o"}},
      {"zelk -Map", "zelk", {"-o", "x", "-Map", "@/z.map", "exit.o"}},
      {"quax -o", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "@/q.o", "exit.s"}},
      {"quax --MD", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "--MD", "@/q.d", "exit.s"}},
      {"hoddle rc", "hoddle", {"rc", "@/n.a", "exit.o"}},
      {"hoddle x --output", "hoddle", {"x", "--output=@", "lib.a"}},
      {"wendrix --dump-section", "wendrix", {"--dump-section", ".data=@/d.bin", "exit.o", "x2.o"}},
      {"hoddle MRI DIRECTORY", "hoddle", {}, "DIRECTORY lib.a (exit.o) @/l.txt\nEND\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = run(row, "S/lnk");
    // A script run from a file stops at the refused output with status 9.
    EXPECT_EQ(r.status, row.script.empty() ? 1 : 9) << r.err;
    EXPECT_NE(r.err.find("'S/lnk" + kRefusal), std::string::npos) << r.err;
    EXPECT_EQ(output_tests::entries_of(path("root-only")), std::vector<std::string>{});
    for (const char *followed : {"S/mine", "S/their-own"}) {
      SCOPED_TRACE(followed);
      r = run(row, followed);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    std::filesystem::remove_all(path("root-only"));
    ASSERT_EQ(mkdir(path("root-only").c_str(), 0700), 0);
  }
  // The link's scratch file for an output it cannot read back goes to TMPDIR.
  RunResult r = zelk_tests::zelk(dir_, {"-o", "/dev/null", "exit.o"}, {"TMPDIR=" + path("S/lnk")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("S/lnk" + kRefusal), std::string::npos) << r.err;
  EXPECT_EQ(output_tests::entries_of(path("root-only")), std::vector<std::string>{});
  r = zelk_tests::zelk(dir_, {"-o", "/dev/null", "exit.o"}, {"TMPDIR=" + path("S/mine")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Root's own link whose text leads through another user's link in a shared sticky folder, to
// a FIFO of root's or to a file of root's: the chain is trusted only as far as that link, so
// a new output replaces root's link (nothing goes into the FIFO), and an edit in place
// refuses, naming the other user's link as it was reached. Through root's own link there, the
// FIFO is written into.
TEST_F(OutputLinks, AChainOfOurLinksThroughAForeignLinkInAStickyFolderIsNotFollowed) {
  ASSERT_EQ(mkdir(path("S").c_str(), 0777), 0);
  ASSERT_EQ(chmod(path("S").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(path("root-only").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(path("r").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(path("root-only/fifo").c_str(), 0600), 0);
  int fifo = open(path("root-only/fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  plant("S/lnk", path("root-only"), kOther);
  plant("S/mine", path("root-only"), 0);
  const std::vector<Row> rows = {
      {"quax -o", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "@", "exit.s"}},
      {"quax -al", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "-al=@", "exit.s"}},
      {"zelk -o", "zelk", {"-o", "@", "exit.o"}},
      {"zelk -Map", "zelk", {"-o", "x", "-Map", "@", "exit.o"}},
      {"wendrix IN OUT", "wendrix", {"exit.o", "@"}},
      {"wendrix --dump-section", "wendrix", {"--dump-section", ".data=@", "exit.o", "x2.o"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    plant("r/out", "../S/lnk/fifo", 0);
    RunResult r = run(row, "r/out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISREG(output_tests::link_status(path("r/out")).st_mode)) << "root's link was not replaced";
    EXPECT_EQ(drained(fifo), "");
    EXPECT_TRUE(std::filesystem::is_fifo(path("root-only/fifo")));
    plant("r/out", "../S/mine/fifo", 0);
    r = run(row, "r/out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(path("r/out")));
    EXPECT_NE(drained(fifo), "") << "nothing was written into the FIFO";
  }
  close(fifo);
  const std::vector<std::pair<Row, std::string>> edits = {
      {{"strip FILE", "strip", {"@"}}, object_},
      {{"wendrix --strip-debug FILE", "wendrix", {"--strip-debug", "@"}}, object_},
      {{"hoddle s", "hoddle", {"s", "@"}}, archive_},
      {{"cadwell", "cadwell", {"--output-osabi", "FreeBSD", "@"}}, object_},
  };
  for (const auto &[row, text] : edits) {
    SCOPED_TRACE(row.name);
    owned_file("root-only/file", text, 0);
    plant("r/e", "../S/lnk/file", 0);
    RunResult r = run(row, "r/e");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("'r/../S/lnk" + kRefusal), std::string::npos) << r.err;
    expect_file_untouched("root-only/file", text, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("r/e")));
  }
}

// A device, a FIFO or a socket reached through another user's link to a folder of root's is
// never written into, by any program or option: in that user's own folder (ud/d), or in a
// shared sticky folder where the rule lets the run follow that user's link to that user's own
// folder (S/t), which holds root's FIFO. The output is refused naming the link, status 1, and
// nothing reaches the FIFO (nor is the device opened). Through root's own link to the same folder the FIFO is written into.
TEST_F(OutputLinks, ADeviceReachedThroughAnotherUsersFolderLinkIsNotWritten) {
  ASSERT_EQ(mkdir(path("ud").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("ud").c_str(), kOther, kOther), 0);
  ASSERT_EQ(mkdir(path("S").c_str(), 0777), 0);
  ASSERT_EQ(chmod(path("S").c_str(), 01777), 0);
  ASSERT_EQ(mkdir(path("theirs").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("theirs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(mkdir(path("root-only").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(path("root-only/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(path("theirs/fifo").c_str(), 0600), 0);
  // The null device's numbers under another name: a character device nothing can be seen in,
  // refused all the same.
  ASSERT_EQ(mknod(path("root-only/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  // A block device (a loop device's numbers), where the machine lets one be made: named through
  // the folder link it is no disk an output may land on either, and it is never opened.
  const bool block = mknod(path("root-only/blk").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0;
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  // Bound through a descriptor of its folder, so that a long scratch folder's name still fits.
  int folder = open(path("root-only").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = "/proc/self/fd/" + std::to_string(folder) + "/sock";
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(folder);
  int fifo = open(path("root-only/fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  int their_fifo = open(path("theirs/fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_GE(their_fifo, 0);
  plant("ud/d", path("root-only"), kOther);
  plant("S/t", path("theirs"), kOther);
  plant("mine", path("root-only"), 0);
  // The member extracted into the --output folder is root's own link there to the FIFO.
  plant("root-only/exit.o", path("root-only/fifo"), 0);
  std::vector<Row> rows = new_output_writers();
  rows.insert(rows.end(),
              {
                  {"strip --only-keep-debug", "strip", {"--only-keep-debug", "-o", "@", "exit.o"}},
                  {"hoddle MRI SAVE", "hoddle", {}, "CREATE @\nADDMOD exit.o\nSAVE\nEND\n"},
              });
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    for (const char *link : {"ud/d", "S/t"}) {
      for (const char *file : {"fifo", "chr", "sock", "blk"}) {
        if (std::string(link) == "S/t" && std::string(file) != "fifo") continue;
        if (std::string(file) == "blk" && !block) continue;
        SCOPED_TRACE(std::string(link) + "/" + file);
        RunResult r = run(row, std::string(link) + "/" + file);
        // A script run from a file stops at the refused output with status 9.
        EXPECT_EQ(r.status, row.script.empty() ? 1 : 9) << r.err;
        EXPECT_NE(r.err.find("'" + std::string(link) + kRefusal), std::string::npos) << r.err;
        EXPECT_EQ(drained(fifo), "");
        EXPECT_EQ(drained(their_fifo), "");
      }
    }
    RunResult r = run(row, "mine/fifo");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(drained(fifo), "") << "nothing was written into the FIFO through root's own link";
  }
  // A member extracted into an --output folder reached through that user's link.
  RunResult r = run({"hoddle x --output", "hoddle", {"x", "--output=@", "lib.a"}}, "ud/d");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("'ud/d" + kRefusal), std::string::npos) << r.err;
  EXPECT_EQ(drained(fifo), "");
  r = run({"hoddle x --output", "hoddle", {"x", "--output=@", "lib.a"}}, "mine");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(drained(fifo), "");
  // Standard output named through the kernel's and root's own links is still written.
  for (const char *name : {"/dev/stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    r = run({"wendrix IN OUT", "wendrix", {"exit.o", "@"}}, name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\x7f" "ELF", 0), 0u);
  }
  close(fifo);
  close(their_fifo);
  close(sock);
  EXPECT_TRUE(std::filesystem::is_fifo(path("root-only/fifo")));
  EXPECT_TRUE(std::filesystem::is_character_file(path("root-only/chr")));
  EXPECT_TRUE(std::filesystem::is_socket(path("root-only/sock")));
  if (block) EXPECT_TRUE(std::filesystem::is_block_file(path("root-only/blk")));
}

}  // namespace
