// What the dynamic side of the ELF link gives a static program: start/stop symbols of a
// section with their visibility, INPUT_SECTION_FLAGS in a script, and PT_GNU_STACK.
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::tool;
using zelk_tests::zelk;

// Two objects put 10 and 32 in `my_set`; _start sums the set and exits with the sum.
bool set_objects(const ScratchDir &dir) {
  return assemble(dir, "s1.o",
                  " .section my_set,\"aw\"\n .dword 10\n .text\n .globl _start\n_start:\n"
                  " la a0, __start_my_set\n la a1, __stop_my_set\n li a2, 0\n"
                  "1: beq a0, a1, 2f\n ld a3, 0(a0)\n add a2, a2, a3\n addi a0, a0, 8\n j 1b\n"
                  "2: mv a0, a2\n li a7, 93\n ecall\n",
                  {"-march=rv64gc"}) &&
         assemble(dir, "s2.o", " .section my_set,\"aw\"\n .dword 32\n", {"-march=rv64gc"});
}

// The symbol table lines of yorrick -s naming `name`.
std::string symbol_line(const ScratchDir &dir, const std::string &file, const std::string &name) {
  RunResult r = tool("yorrick", dir, {"-s", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string found;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(start, end - start);
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) found = line;
    start = end + 1;
  }
  return found;
}

TEST(ZelkDynamic, StartAndStopSymbolsOfASection) {
  ScratchDir dir;
  ASSERT_TRUE(set_objects(dir));
  // The program does not set gp, so gp-relative relaxation is kept out.
  RunResult r = zelk(dir, {"--no-relax", "-m", "elf64lriscv", "-o", "st", "s1.o", "s2.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(symbol_line(dir, "st", "__start_my_set").find(" PROTECTED "), std::string::npos);
  EXPECT_NE(symbol_line(dir, "st", "__stop_my_set").find(" PROTECTED "), std::string::npos);
  RunResult run;
  if (zelk_tests::run_riscv(dir, "st", 64, &run)) EXPECT_EQ(run.status, 42) << run.err;

  r = zelk(dir, {"--no-relax", "-z", "start-stop-visibility=hidden", "-m", "elf64lriscv", "-o", "hidden", "s1.o",
                 "s2.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(symbol_line(dir, "hidden", "__start_my_set").find(" HIDDEN "), std::string::npos);
}

TEST(ZelkDynamic, InputSectionFlagsInAScript) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "f.o",
                       " .section .xa,\"a\"\n .byte 1\n .section .xb,\"aw\"\n .byte 2\n"
                       " .text\n .globl _start\n_start: nop\n",
                       {"-march=rv64gc"}));
  dir.write("f.ld",
            "SECTIONS {\n  .text : { *(.text) }\n"
            "  .ro : { INPUT_SECTION_FLAGS (SHF_ALLOC & !SHF_WRITE) *(.x*) }\n  .rw : { *(.x*) }\n}\n");
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-T", "f.ld", "-o", "f", "f.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult s = tool("yorrick", dir, {"-S", "f"});
  ASSERT_EQ(s.status, 0) << s.err;
  // .ro holds the read-only .xa (one byte, flags A), .rw the writable .xb (flags WA).
  const size_t ro = s.out.find("] .ro ");
  const size_t rw = s.out.find("] .rw ");
  ASSERT_NE(ro, std::string::npos) << s.out;
  ASSERT_NE(rw, std::string::npos) << s.out;
  const std::string ro_sizes = s.out.substr(s.out.find('\n', ro) + 1, 70);
  const std::string rw_sizes = s.out.substr(s.out.find('\n', rw) + 1, 70);
  EXPECT_NE(ro_sizes.find("0000000000000001  0000000000000000   A "), std::string::npos) << ro_sizes;
  EXPECT_NE(rw_sizes.find("0000000000000001  0000000000000000  WA "), std::string::npos) << rw_sizes;

  dir.write("bogus.ld",
            "SECTIONS {\n  .text : { *(.text) }\n"
            "  .ro : { INPUT_SECTION_FLAGS (SHF_ALLOC & !SHF_BOGUS) *(.x*) }\n  .rw : { *(.x*) }\n}\n");
  r = zelk(dir, {"-m", "elf64lriscv", "-T", "bogus.ld", "-o", "g", "f.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unrecognized INPUT_SECTION_FLAG SHF_BOGUS\n"), std::string::npos) << r.err;
}

TEST(ZelkDynamic, StackSegment) {
  ScratchDir dir;
  ASSERT_TRUE(set_objects(dir));
  ASSERT_TRUE(assemble(dir, "note.o", " .section .note.GNU-stack,\"\",@progbits\n", {"-march=rv64gc"}));
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> inputs;
    std::string flags;  // "" for no PT_GNU_STACK
  } cases[] = {
      {{}, {"s1.o", "s2.o"}, ""},
      {{"-z", "noexecstack"}, {"s1.o", "s2.o"}, "RW "},
      {{"-z", "execstack"}, {"s1.o", "s2.o"}, "RWE"},
      {{}, {"s1.o", "s2.o", "note.o"}, "RW "},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{"--no-relax", "-m", "elf64lriscv", "-o", "k"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult l = tool("yorrick", dir, {"-l", "k"});
    ASSERT_EQ(l.status, 0) << l.err;
    const size_t at = l.out.find("GNU_STACK");
    if (c.flags.empty()) {
      EXPECT_EQ(at, std::string::npos) << l.out;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << l.out;
    const size_t line2 = l.out.find('\n', at) + 1;
    const std::string second = l.out.substr(line2, l.out.find('\n', line2) - line2);
    EXPECT_NE(second.find("  " + c.flags + "    0x10"), std::string::npos) << second;
  }
}

}  // namespace
