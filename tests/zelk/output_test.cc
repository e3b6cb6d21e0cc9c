// The driver around a real link: the emulation chosen by -m, ZELKEMULATION or a "vyx"
// prefix, the output written through a temporary and put in place only on success, the
// dependency file, the .exe copy and the statistics line.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <utility>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

// Shared by the 32-bit and the 64-bit tests: `assemble` and `assemble32` both take this text, so
// it has to stay valid for either target. The tests that run a program linked from it expect exit
// status 42, so a change to its result must be matched there.
const char *const kExit = zelk_tests::kExitSource;

// Seven references to an undefined symbol.
const char kUndefined[] =
    "\t.text\n\t.globl _start\n_start:\n\tnop\n\t.data\n"
    "\t.word foo\n\t.word foo\n\t.word foo\n\t.word foo\n\t.word foo\n\t.word foo\n\t.word foo\n";

// The mask can be read only by setting one, so it is set to 0 and put back at once. Without the
// second call, files made later by this process and its children would lose the user's mask, and
// the mode checks would compare against the wrong value.
mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Keeps the permission, set-id and sticky bits and drops the file type. A path that cannot be
// examined gives 0, which differs from the modes the tests expect, so a missing file fails the
// comparison. `stat` follows symbolic links, so the mode is that of the target.
mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ZelkOutput, EachWayOfChoosingTheEmulationLinksA64BitProgram) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "exit64.o", kExit));
  // Each row writes an output of its own, so the second loop can run the five results separately.
  // The rows cover `-m` with a separate and a joined value, the environment variable with no `-m`,
  // the "vyx" prefix, and repeated `-m`. In the last row the later elf64lriscv wins over
  // elf32lriscv, and the trailing `-m486` neither changes that nor prints a message.
  struct way {
    std::vector<std::string> args;
    std::vector<std::string> env;
  } ways[] = {
      {{"-m", "elf64lriscv", "-o", "a", "exit64.o"}, {}},
      {{"-melf64lriscv", "-o", "b", "exit64.o"}, {}},
      {{"-o", "c", "exit64.o"}, {"ZELKEMULATION=elf64lriscv"}},
      {{"-m", "vyxelf64lriscv", "-o", "d", "exit64.o"}, {}},
      {{"-m", "elf32lriscv", "-m", "elf64lriscv", "-m486", "-o", "e", "exit64.o"}, {}},
  };
  for (const way &w : ways) {
    RunResult r = zelk(dir, w.args, w.env);
    EXPECT_EQ(r.err, "") << w.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
  for (const char *program : {"a", "b", "c", "d", "e"}) {
    RunResult run;
    // A false result ends the test without a failure, so the checks on the link itself have to
    // come before this point.
    if (!zelk_tests::run_riscv(dir, program, 64, &run)) return;
    EXPECT_EQ(run.status, 42) << program;
  }
}

// No `-m` and no environment setting are passed, so the default emulation meets a 64-bit object.
// The message has to name the offending file.
TEST(ZelkOutput, ADefaultLinkRefusesA64BitObjectByName) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "exit64.o", kExit));
  RunResult r = zelk(dir, {"-o", "x", "exit64.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exit64.o"), std::string::npos) << r.err;
  // The listing is compared whole: the object and the source kept beside it are there, and neither
  // "x" nor a temporary under some other name may appear.
  EXPECT_EQ(zelk_tests::directory_entries(dir.path()), (std::vector<std::string>{"exit64.o", "exit64.s"}));
}

TEST(ZelkOutput, AFailedLinkLeavesTheOldFileAndNoTemporary) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "u.o", kUndefined));
  dir.write("out", std::string("old contents"));
  // Mode 0640 has no execute bits, so it cannot be taken for the mode of a newly linked program.
  // If the failed link replaced the file, the mode would show it even before the contents are
  // compared.
  chmod((dir.path() + "/out").c_str(), 0640);
  RunResult r = zelk(dir, {"-o", "out", "u.o"});
  EXPECT_EQ(r.status, 1);
  // `rfind` with position 0 matches only at the start, so this is a prefix test. The first report
  // is fixed here, while the lines for the remaining references to `foo` are left open.
  EXPECT_EQ(r.err.rfind("zelk: u.o:(.data+0x0): undefined reference to `foo'\n", 0), 0u) << r.err;
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/out"), "old contents");
  EXPECT_EQ(mode_of(dir.path() + "/out"), 0640u);
  EXPECT_EQ(zelk_tests::directory_entries(dir.path()), (std::vector<std::string>{"out", "u.o", "u.s"}));

  // --noinhibit-exec keeps the output after the errors and ends with 0; the new file has a
  // new file's mode with the execute bits.
  r = zelk(dir, {"-o", "out", "u.o", "--noinhibit-exec"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The literal is split because E is a hexadecimal digit: written as one string, "\x7fE" would be
  // read as a single escape.
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/out").substr(0, 4), "\x7f" "ELF");
  // The 0640 of the old file is not carried over, because the output is a new file put in its
  // place. With a umask of 022 the expected mode is 0777 & ~022 = 0755.
  EXPECT_EQ(mode_of(dir.path() + "/out"), (0777u & ~current_umask()));
  EXPECT_EQ(zelk_tests::directory_entries(dir.path()), (std::vector<std::string>{"out", "u.o", "u.s"}));
}

TEST(ZelkOutput, ARelocatableOutputHasNoExecuteBits) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  RunResult r = zelk(dir, {"-r", "-o", "r.o", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With `-r` the result is another object to link and not a program, so the base mode is 0666: a
  // umask of 022 gives 0644.
  EXPECT_EQ(mode_of(dir.path() + "/r.o"), (0666u & ~current_umask()));
}

TEST(ZelkOutput, DependencyFileListsWhatWasOpened) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  RunResult r = zelk(dir, {"-o", "exit", "exit.o", "--dependency-file", "d.d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The first rule lists the prerequisites, one on each continued line. Each prerequisite then
  // gets an empty rule of its own, so make does not stop with an error when an input has since
  // been deleted. The built-in script is not a file that was opened and so has no entry.
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/d.d"), "exit: \\\n  exit.o\n\nexit.o:\n");
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "exit", 32, &run)) return;
  EXPECT_EQ(run.status, 42);
}

TEST(ZelkOutput, DependencyFileListsScriptsFirstAsTheyWereOpened) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  // A script given with `-T` takes the place of the built-in one, so it has to place the sections
  // and define `__global_pointer$` itself.
  dir.write("extra.ld", std::string("SECTIONS { .text 0x10000 : { *(.text) } .data : { *(.data) } "
                                     ".bss : { *(.bss) } }\n__global_pointer$ = ADDR(.data);\n"));
  RunResult r = zelk(dir, {"-o", "exit", "-T", "extra.ld", "exit.o", "--dependency-file=d.d"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The script comes before the object in the prerequisite list and again in the empty rules, so
  // both parts must be written in the same order. This test also uses the joined
  // `--dependency-file=` form, where the one above passes the name as a separate argument.
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/d.d"),
            "exit: \\\n  extra.ld \\\n  exit.o\n\nextra.ld:\n\nexit.o:\n");
}

// Target and prerequisites are written as make reads them: a blank and "#" after a
// backslash, "$" doubled.
TEST(ZelkOutput, DependencyFileQuotesNamesForMake) {
  ScratchDir dir;
  // The name starts with a blank, so a writer that quoted only inner blanks would fail here.
  ASSERT_TRUE(zelk_tests::assemble32(dir, " sp ace#$.o", kExit));
  RunResult r = zelk(dir, {"-o", "ex it#$", " sp ace#$.o", "--dependency-file", "d.d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/d.d"),
            "ex\\ it\\#$$: \\\n  \\ sp\\ ace\\#$$.o\n\n\\ sp\\ ace\\#$$.o:\n");
}

TEST(ZelkOutput, DependencyFileThatCannotBeWritten) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  // The folder no/such does not exist, so opening the dependency file fails although the link has
  // no other error.
  RunResult r = zelk(dir, {"-o", "exit", "exit.o", "--dependency-file", "no/such/d.d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: cannot open dependency file no/such/d.d: No such file or directory\n");
  // The program must not appear either, so a failure on the dependency file has to be known before
  // the output is put in place.
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/exit"));
}

TEST(ZelkOutput, ForceExeSuffixCopiesUnlessTheNameEndsInExe) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  RunResult r = zelk(dir, {"--force-exe-suffix", "-o", "prog", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string original = zelk_tests::read_file(dir.path() + "/prog");
  // Two empty strings would compare equal below, so the program is first shown to have contents.
  EXPECT_FALSE(original.empty());
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/prog.exe"), original);
  EXPECT_EQ(mode_of(dir.path() + "/prog.exe"), (0777u & ~current_umask()));

  // A second folder keeps the files of the first link out of the listing that follows.
  ScratchDir other;
  ASSERT_TRUE(zelk_tests::assemble32(other, "exit.o", kExit));
  // The suffix is recognised whatever its case: prog.EXE counts as ending in .exe, so the listing
  // must not contain prog.EXE.exe.
  r = zelk(other, {"--force-exe-suffix", "-o", "prog.EXE", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zelk_tests::directory_entries(other.path()),
            (std::vector<std::string>{"exit.o", "exit.s", "prog.EXE"}));
}

// The copy is made of the bytes the link wrote, not of whatever the output's name gives
// when read again: an output that is a link to a device is written into the device, and
// the copy still holds the program.
TEST(ZelkOutput, ForceExeSuffixCopiesTheWrittenBytes) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  // Reading prog back through this link yields nothing, so a copy made by reading the output again
  // would be empty and fail the check for the ELF magic.
  ASSERT_EQ(symlink("/dev/null", (dir.path() + "/prog").c_str()), 0);
  RunResult r = zelk(dir, {"--force-exe-suffix", "-o", "prog", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/prog.exe").rfind("\x7f" "ELF", 0), 0u);
  EXPECT_EQ(mode_of(dir.path() + "/prog.exe"), (0777u & ~current_umask()));
  struct stat st;
  // `lstat` looks at the link itself, where `stat` would report the device. The link must survive,
  // which means the output was written through it and not renamed over it.
  ASSERT_EQ(lstat((dir.path() + "/prog").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A copy that cannot be made (a folder holds its name) fails the link before any output is
// put in place: the program, the map and the dependency file of that name stay as they were,
// and no temporary is left.
TEST(ZelkOutput, ForceExeSuffixCopyThatFailsLeavesEveryOutputAsItWas) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  dir.write("prog", std::string("old program\n"));
  dir.write("prog.map", std::string("old map\n"));
  dir.write("prog.d", std::string("old dependencies\n"));
  // A folder cannot be replaced by a regular file, so putting the copy in place must fail whatever
  // the contents of the link.
  ASSERT_EQ(mkdir((dir.path() + "/prog.exe").c_str(), 0755), 0);
  RunResult r = zelk(dir, {"--force-exe-suffix", "-o", "prog", "-Map", "prog.map", "--dependency-file=prog.d", "exit.o"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("prog.exe"), std::string::npos) << r.err;
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/prog"), "old program\n");
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/prog.map"), "old map\n");
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/prog.d"), "old dependencies\n");
  // prog.exe in this list is the folder made above. Anything beyond these names would be a
  // leftover temporary.
  EXPECT_EQ(zelk_tests::directory_entries(dir.path()),
            (std::vector<std::string>{"exit.o", "exit.s", "prog", "prog.d", "prog.exe", "prog.map"}));
}

TEST(ZelkOutput, VersionWithAnObjectLinksAndStatsReportTheTime) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  RunResult r = zelk(dir, {"-v", "--stats", "-o", "exit", "exit.o"});
  EXPECT_EQ(r.status, 0);
  // With an object on the command line `-v` prints its line and the link still goes ahead. The
  // version goes to standard output and the statistics to standard error, so each stream can be
  // matched in full.
  EXPECT_EQ(r.out, "Tolmer zelk (tarvo-v1.0.11) 2.35\n");
  // The time differs from run to run, so the pattern fixes just its form: whole seconds and six
  // decimals, with nothing before or after the line.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("zelk: total time in link: [0-9]+\\.[0-9]{6}\n"))) << r.err;
  EXPECT_TRUE(zelk_tests::exists(dir.path() + "/exit"));
}

TEST(ZelkOutput, VerboseNamesTheMode) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  RunResult r = zelk(dir, {"--verbose", "-o", "exit", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No `-m` is given, so the mode named here is the default. The line is searched for, which
  // leaves room for other verbose output around it.
  EXPECT_NE(r.out.find("zelk: mode elf32lriscv\n"), std::string::npos);
}

TEST(ZelkOutput, OtherOutputFormatsAreRefused) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  dir.write("bin.ld", std::string("OUTPUT_FORMAT(binary)\n"));
  // The format is refused both from the command line and from a script's OUTPUT_FORMAT. Both must
  // give the same message and leave no output.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--oformat", "srec", "-o", "x", "exit.o"}, {"-T", "bin.ld", "-o", "x", "exit.o"}}) {
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.err, "zelk: error: cannot change output format whilst linking RISC-V binaries\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/x"));
  }
}

// A program against a small library: only the members it needs are pulled, unless
// --whole-archive asks for all of them.
TEST(ZelkOutput, HelloAgainstALibrary) {
  ScratchDir dir;
  // The objects form a chain: `_start` calls `main`, `main` calls `puts`, and `puts` calls
  // `strlen` and `write`. Nothing refers to `unused`. In crt0.o relaxation is off around the load
  // of gp, because a relaxed form would compute the address from gp before it has a value.
  const std::pair<const char *, const char *> sources[] = {
      {"crt0.o",
       "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\t.option push\n\t.option norelax\n"
       "\tla gp, __global_pointer$\n\t.option pop\n\tcall main\n\tli a7, 93\n\tecall\n"},
      {"main.o",
       "\t.section .rodata\n.LC0:\n\t.string \"hello, world\"\n\t.text\n\t.globl main\n\t.type main,@function\n"
       "main:\n\taddi sp, sp, -16\n\tsw ra, 12(sp)\n\tlui a0, %hi(.LC0)\n\taddi a0, a0, %lo(.LC0)\n"
       "\tcall puts\n\tli a0, 0\n\tlw ra, 12(sp)\n\taddi sp, sp, 16\n\tret\n"},
      {"puts.o",
       "\t.section .rodata\n.Lnl:\n\t.byte 10\n\t.text\n\t.globl puts\n\t.type puts,@function\nputs:\n"
       "\taddi sp, sp, -16\n\tsw ra, 12(sp)\n\tsw s0, 8(sp)\n\tmv s0, a0\n\tcall strlen\n\tmv a2, a0\n"
       "\tmv a1, s0\n\tli a0, 1\n\tcall write\n\tli a0, 1\n\tlui a1, %hi(.Lnl)\n\taddi a1, a1, %lo(.Lnl)\n"
       "\tli a2, 1\n\tcall write\n\tli a0, 0\n\tlw ra, 12(sp)\n\tlw s0, 8(sp)\n\taddi sp, sp, 16\n\tret\n"},
      {"strlen.o",
       "\t.text\n\t.globl strlen\n\t.type strlen,@function\nstrlen:\n\tmv a1, a0\n1:\tlbu a2, 0(a1)\n"
       "\tbeqz a2, 2f\n\taddi a1, a1, 1\n\tj 1b\n2:\tsub a0, a1, a0\n\tret\n"},
      {"write.o", "\t.text\n\t.globl write\n\t.type write,@function\nwrite:\n\tli a7, 64\n\tecall\n\tret\n"},
      {"unused.o", "\t.text\n\t.globl unused\n\t.type unused,@function\nunused:\n\tli a0, 7\n\tret\n"},
  };
  for (const auto &[object, source] : sources) ASSERT_TRUE(zelk_tests::assemble32(dir, object, source));
  // write.o and strlen.o stand before puts.o, which is what needs them. One forward pass over the
  // members would reach puts.o too late, so the link has to go back for symbols that a pulled
  // member adds.
  ASSERT_TRUE(zelk_tests::archive(dir, "libmini.a", {"write.o", "strlen.o", "puts.o", "unused.o"}));
  RunResult r = zelk(dir, {"-o", "hello", "crt0.o", "main.o", "-L.", "-lmini"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  RunResult symbols = zelk_tests::tool("sylvo", dir, {"hello"});
  EXPECT_NE(symbols.out.find(" T puts\n"), std::string::npos) << symbols.out;
  // The name must not occur anywhere in the listing, not even as an undefined symbol.
  EXPECT_EQ(symbols.out.find("unused"), std::string::npos) << symbols.out;
  // `--whole-archive` affects the archives named after it, so it has to stand before `-lmini`.
  r = zelk(dir, {"-o", "whole", "crt0.o", "main.o", "-L.", "--whole-archive", "-lmini"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(zelk_tests::tool("sylvo", dir, {"whole"}).out.find(" T unused\n"), std::string::npos);
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "hello", 32, &run)) return;
  // `puts` makes two calls to `write`: 12 bytes counted by `strlen`, then one byte with value 10.
  // The output therefore also shows that the address of each .rodata string was resolved to the
  // right place.
  EXPECT_EQ(run.out, "hello, world\n");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
