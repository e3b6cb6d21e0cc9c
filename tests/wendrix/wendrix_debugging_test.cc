// wendrix --debugging: the input's stabs read into the debugging model and
// written back as stabs, checked through quirnel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

// The assembler and the dumper are built beside wendrix.
std::string sibling(const char *program) {
  // Cuts the path after its last slash and puts the sibling's name there: "/b/bin/wendrix" and
  // "quax" give "/b/bin/quax". Without a slash, npos + 1 wraps to 0 and the bare program name is
  // left.
  std::string path = WENDRIX_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

// Given to every program started through run(), because the tests compare messages and dumps
// literally.
const std::vector<std::string> kEnv = {"LC_ALL=C"};

// File arguments are plain names inside the scratch directory, so expected messages and headings
// say "t.o" or "w.o" with no directory.
RunResult run(const char *program, const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(sibling(program), args, dir.path(), program, kEnv);
}

// The function must return void for ASSERT_EQ to compile in it. A failed assembly returns only
// from here: the test is marked failed, but its next line still runs.
void assemble(const ScratchDir &dir, const std::string &name, const std::string &source,
              const std::vector<std::string> &options = {}) {
  // "f.o" is assembled from "f.s". FunctionStabsSurviveTheCopy looks for that source name in the
  // dumps, so the two must keep the same stem.
  std::string source_name = name.substr(0, name.rfind('.')) + ".s";
  dir.write(source_name, source);
  std::vector<std::string> args = {"-march=rv32i"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {source_name, "-o", name});
  RunResult r = run("quax", dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// stat follows links, so a link that leads nowhere counts as absent.
bool exists(const ScratchDir &dir, const std::string &name) {
  struct stat st;
  return stat((dir.path() + "/" + name).c_str(), &st) == 0;
}

// What follows the file-format heading of quirnel's output.
std::string below_heading(const std::string &out) {
  // The output itself starts with a newline, so the search begins after it. For "\nw.o:     file
  // format ...\n\nw.o:\n a.c:\n" the result starts at the second "w.o:". Output without a blank
  // line comes back whole.
  size_t at = out.find("\n\n", 1);
  return at == std::string::npos ? out : out.substr(at + 2);
}

TEST(WendrixDebugging, RoundTripThroughStabs) {
  ScratchDir dir;
  // Type 1 is defined by the second stab before the third refers to it. The codes 100, 128 and 32
  // are the SO, LSYM and GSYM stabs.
  assemble(dir, "s.o",
           ".stabs \"a.c\",100,0,0,0\n"
           ".stabs \"int:t1=r1;-2147483648;2147483647;\",128,0,0,0\n"
           ".stabs \"x:G1\",32,0,0,0\n");
  RunResult r = run("wendrix", dir, {"--debugging", "s.o", "w.o"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);

  r = run("quirnel", dir, {"-G", "w.o"});
  EXPECT_EQ(r.status, 0);
  // The last number before the text is its offset in the string table, where each string ends in a
  // NUL. "w.o" at 1 takes 4 bytes, "a.c" fills 5 to 8, the 33 characters of the int stab start at
  // 9, and 9 + 34 = 43 is where "x:G1" starts. Its 5 bytes end the table at 48, the 0x30 of the
  // HdrSym row.
  for (const char *row : {"\n-1     HdrSym 0      0      00000030 0     ",
                          "\n0      SO     0      0      00000000 1      w.o",
                          "\n2      LSYM   0      0      00000000 9      int:t1=r1;-2147483648;2147483647;",
                          "\n3      GSYM   0      0      00000000 43     x:G1"})
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;

  // The range from -2147483648 to 2147483647 must be understood as a 32-bit integer, and x must
  // still refer to the typedef by name.
  r = run("quirnel", dir, {"-g", "w.o"});
  EXPECT_EQ(r.out, "\nw.o:     file format elf32-littleriscv\n\nw.o:\n a.c:\ntypedef int32 int;\nint x /* 0x0 */;\n");
  EXPECT_EQ(r.status, 0);
}

TEST(WendrixDebugging, FunctionStabsSurviveTheCopy) {
  ScratchDir dir;
  // --gstabs makes the assembler itself write the stabs, here for the function marked by .func and
  // .endfunc.
  assemble(dir, "f.o", ".text\n.func f\nf:\n addi a0, a0, 1\n ret\n.endfunc\n", {"--gstabs"});
  RunResult r = run("wendrix", dir, {"--debugging", "f.o", "g.o"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  RunResult original = run("quirnel", dir, {"-g", "f.o"});
  RunResult copy = run("quirnel", dir, {"-g", "g.o"});
  EXPECT_EQ(original.status, 0);
  EXPECT_EQ(copy.status, 0);
  // The copy's unit is named by the output file, with the source file below it.
  std::string original_body = below_heading(original.out);
  std::string copy_body = below_heading(copy.out);
  ASSERT_EQ(original_body.rfind("f.s:\n", 0), 0u) << original.out;
  ASSERT_EQ(copy_body.rfind("g.o:\n f.s:\n", 0), 0u) << copy.out;
  // Skips the headings checked just above: "f.s:\n" is 5 characters and "g.o:\n f.s:\n" is 11.
  // Those checks are ASSERTs so that neither substr starts past the end of its string.
  EXPECT_EQ(original_body.substr(5), copy_body.substr(11));
  // Two dumps that both lost the function would still compare equal, so its presence is checked
  // separately.
  EXPECT_NE(original_body.find("void f ()\n"), std::string::npos) << original.out;
}

// An object without stabs (as every compiler writes one) is copied after the
// warning that nothing was recognized: no stabs are written, the rest is kept,
// and the copy links and reads as the input does.
TEST(WendrixDebugging, NoDebuggingInformationWarnsAndCopies) {
  ScratchDir dir;
  assemble(dir, "t.o", ".text\n.globl _start\n_start: nop\n.data\nd: .word 7\n");
  RunResult r = run("wendrix", dir, {"--debugging", "t.o", "u.o"});
  EXPECT_EQ(r.err, "wendrix: t.o: no recognized debugging information\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(exists(dir, "u.o"));
  RunResult original = run("quirnel", dir, {"-d", "t.o"});
  RunResult copy = run("quirnel", dir, {"-d", "u.o"});
  EXPECT_EQ(copy.status, 0);
  EXPECT_EQ(below_heading(copy.out), below_heading(original.out));
  // Looking for ".stab" also finds ".stabstr", so neither the stabs nor their strings may appear
  // among the section headings.
  r = run("quirnel", dir, {"-h", "u.o"});
  EXPECT_EQ(r.out.find(".stab"), std::string::npos) << r.out;
  // The source defines _start as a global, so the link has its entry point and any message would
  // come from the copy.
  r = run("zelk", dir, {"-o", "u", "u.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // An archive's members are each copied the same way, each with the warning.
  r = run("hoddle", dir, {"rc", "l.a", "t.o", "u.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("wendrix", dir, {"--debugging", "l.a", "m.a"});
  size_t said = 0;
  // Counts only the common end of the warning, since its beginning depends on how the member is
  // named. Neither t.o nor u.o has stabs, hence two.
  for (size_t at = r.err.find(": no recognized debugging information\n"); at != std::string::npos;
       at = r.err.find(": no recognized debugging information\n", at + 1))
    ++said;
  EXPECT_EQ(said, 2u) << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(exists(dir, "m.a"));
}

// A compiler's object with DWARF: the copy is made, the warning said once.
TEST(WendrixDebugging, CompilerObjectWithoutStabsIsCopied) {
  ScratchDir dir;
  const std::string clang = program_tests::find_on_path("clang");
  // A missing compiler fails the test; it is not skipped.
  ASSERT_FALSE(clang.empty()) << "clang is missing (install clang; scripts/deps.sh does)";
  dir.write("c.c", std::string("int twice(int x) { return 2 * x; }\n"));
  RunResult r = program_tests::run_program(
      clang, {"--target=riscv64-linux-gnu", "-march=rv64gc", "-mabi=lp64d", "-O2", "-g", "-c", "c.c", "-o", "c.o"},
      dir.path(), "clang");
  ASSERT_EQ(r.status, 0) << r.err;
  r = run("wendrix", dir, {"--debugging", "c.o", "d.o"});
  EXPECT_EQ(r.err, "wendrix: c.o: no recognized debugging information\n");
  EXPECT_EQ(r.status, 0);
  r = run("sylvo", dir, {"d.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" T twice\n"), std::string::npos) << r.out;
}

TEST(WendrixDebugging, RefusedStabLeavesTheDestinationUntouched) {
  ScratchDir dir;
  // The first stab is valid and the second is refused for its Q descriptor, so the error comes
  // after reading has begun.
  assemble(dir, "q.o", ".stabs \"a.c\",100,0,0,0\n.stabs \"x:Q1\",128,0,0,0\n");
  // Three bytes that no object file could be: the size check at the end would notice any object
  // written over them.
  dir.write("u.o", std::string("old"));
  RunResult r = run("wendrix", dir, {"--debugging", "q.o", "u.o"});
  EXPECT_EQ(r.status, 1);
  // Only the beginning is compared; the list of stabs that follows is left open.
  EXPECT_EQ(r.err.rfind("Bad stab: x:Q1\nLast stabs entries before error:\n", 0), 0u) << r.err;
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/u.o").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
}

}  // namespace
