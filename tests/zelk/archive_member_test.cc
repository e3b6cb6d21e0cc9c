// Archive members a link takes: only those a reference needs, listed in the map with the
// file and symbol that asked for them, all of them under --whole-archive.
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::zelk;

// Links a tiny 32-bit RISC-V program against a four-member archive, first on demand and then
// whole, and checks the symbols, the map and the run. This helper looks for a global text symbol
// in the sylvo listing; the space before and the newline after make the name match exactly. It
// also returns false for an empty listing, so a negative check needs a positive one on the same
// file.
bool defines(const ScratchDir &dir, const std::string &file, const std::string &name) {
  RunResult r = zelk_tests::tool("sylvo", dir, {file});
  return r.out.find(" T " + name + "\n") != std::string::npos;
}

TEST(ZelkLink, ArchiveMembersAreTakenWhenReferenced) {
  ScratchDir dir;
  // norelax keeps the linker from rewriting the load of gp as an access relative to gp, which is
  // not set yet. The result of main stays in a0 and becomes the exit status.
  const char *crt0 =
      "\t.text\n\t.globl _start\n_start:\n\t.option push\n\t.option norelax\n\tla gp, __global_pointer$\n"
      "\t.option pop\n\tcall main\n\tli a7, 93\n\tecall\n";
  const char *main_s =
      "\t.section .rodata\nmsg:\t.string \"hello, world\\n\"\n\t.text\n\t.globl main\nmain:\n"
      "\taddi sp, sp, -16\n\tsw ra, 12(sp)\n\tla a0, msg\n\tcall puts\n\tli a0, 0\n\tlw ra, 12(sp)\n"
      "\taddi sp, sp, 16\n\tret\n";
  const char *puts_s =
      "\t.text\n\t.globl puts\nputs:\n\taddi sp, sp, -16\n\tsw ra, 12(sp)\n\tsw s0, 8(sp)\n\tmv s0, a0\n"
      "\tcall strlen\n\tmv a2, a0\n\tmv a1, s0\n\tli a0, 1\n\tcall write\n\tlw ra, 12(sp)\n\tlw s0, 8(sp)\n"
      "\taddi sp, sp, 16\n\tret\n";
  const char *strlen_s =
      "\t.text\n\t.globl strlen\nstrlen:\n\tmv a1, a0\n1:\tlbu a2, 0(a1)\n\tbeqz a2, 2f\n\taddi a1, a1, 1\n"
      "\tj 1b\n2:\tsub a0, a1, a0\n\tret\n";
  const char *write_s = "\t.text\n\t.globl write\nwrite:\n\tli a7, 64\n\tecall\n\tret\n";
  const char *unused_s = "\t.text\n\t.globl unused\nunused:\n\tret\n";
  if (!assemble32(dir, "crt0.o", crt0) || !assemble32(dir, "main.o", main_s) || !assemble32(dir, "puts.o", puts_s) ||
      !assemble32(dir, "strlen.o", strlen_s) || !assemble32(dir, "write.o", write_s) ||
      !assemble32(dir, "unused.o", unused_s))
    return;
  // write.o and strlen.o stand before puts.o, which needs them, so the link must go back over the
  // archive. The map then lists them in archive order, although puts calls strlen first.
  if (!zelk_tests::archive(dir, "libmini.a", {"write.o", "strlen.o", "puts.o", "unused.o"})) return;
  RunResult r = zelk(dir, {"-o", "hello", "crt0.o", "main.o", "-L.", "-lmini", "-Map", "hello.map"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  EXPECT_FALSE(defines(dir, "hello", "unused"));
  EXPECT_TRUE(defines(dir, "hello", "puts"));
  std::string map = zelk_tests::read_file(dir.path() + "/hello.map");
  EXPECT_EQ(map.rfind("Archive member included to satisfy reference by file (symbol)\n\n"
                      "./libmini.a(puts.o)           main.o (puts)\n"
                      "./libmini.a(write.o)          ./libmini.a(puts.o) (write)\n"
                      "./libmini.a(strlen.o)         ./libmini.a(puts.o) (strlen)\n",
                      0),
            0u)
      << map;
  // The option affects only archives named after it, so it must precede -lmini.
  r = zelk(dir, {"-o", "whole", "crt0.o", "main.o", "-L.", "--whole-archive", "-lmini"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(defines(dir, "whole", "unused"));
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "hello", 32, &run)) return;
  // This puts adds no newline; the one here comes from msg.
  EXPECT_EQ(run.out, "hello, world\n");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
