// Section garbage collection and COMDAT groups from the command line: --gc-sections with
// --print-gc-sections names what it removes and the program still runs; collection without
// a defined entry symbol warns; a patchable-entry
// section without a linked-to section stops the link; two copies of a COMDAT function link
// as one.
#include <string>
#include <vector>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::zelk;

const char *const kCollected =
    "  .section .text._start,\"ax\",@progbits\n"
    "  .globl _start\n"
    "_start:\n"
    "  call used\n"
    "  li a7, 93\n"
    "  ecall\n"
    "  .section .text.used,\"ax\",@progbits\n"
    "  .globl used\n"
    "used:\n"
    "  li a0, 42\n"
    "  ret\n"
    "  .section .text.unused,\"ax\",@progbits\n"
    "unused:\n"
    "  ret\n"
    "  .section .data.unused,\"aw\",@progbits\n"
    "  .word 1\n"
    "  .section .note.keep,\"a\",@note\n"
    "  .word 0\n";

TEST(ZelkGc, PrintGcSectionsNamesTheRemovedSectionsAndTheProgramRuns) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "c.o", kCollected));
  RunResult r = zelk(dir, {"--gc-sections", "--print-gc-sections", "-o", "p", "c.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = r.out + r.err;
  EXPECT_NE(out.find("zelk: removing unused section '.text.unused' in file 'c.o'"), std::string::npos) << out;
  EXPECT_NE(out.find("zelk: removing unused section '.data.unused' in file 'c.o'"), std::string::npos) << out;
  EXPECT_EQ(out.find(".text.used'"), std::string::npos) << out;
  EXPECT_EQ(out.find(".note.keep'"), std::string::npos) << out;
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "p", 32, &run)) return;
  EXPECT_EQ(run.status, 42);
}

TEST(ZelkGc, WithoutTheOptionNothingIsRemoved) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "c.o", kCollected));
  RunResult r = zelk(dir, {"--print-gc-sections", "-o", "p", "c.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ((r.out + r.err).find("removing unused section"), std::string::npos);
}

// Collection keeps what the entry reaches: a -T script without ENTRY leaves the default
// name "start", which the program does not define, so its sections go and the link says
// why, naming the symbol; --fatal-warnings fails it. An entry that is defined, or one
// given as an address, gives no warning, nor does collection left off.
TEST(ZelkGc, CollectionWithoutADefinedEntrySymbolWarns) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "c.o", kCollected));
  dir.write("noentry.ld", "SECTIONS { . = 0x10000; .text : { *(.text*) } .data : { *(.data*) } }\n");
  const std::string warning = [](const std::string &name) {
    return "zelk: warning: --gc-sections: entry symbol " + name +
           " not defined; every section nothing else keeps is removed\n";
  }("start");
  struct Case {
    std::vector<std::string> options;
    std::string err;
    int status;
  } cases[] = {
      {{"-T", "noentry.ld", "--gc-sections"}, warning, 0},
      {{"-T", "noentry.ld", "--gc-sections", "--fatal-warnings"}, warning, 1},
      {{"-T", "noentry.ld", "--gc-sections", "-e", "gone"},
       "zelk: warning: --gc-sections: entry symbol gone not defined; every section nothing else keeps is removed\n"
       "zelk: warning: cannot find entry symbol gone; not setting start address\n",
       0},
      {{"-T", "noentry.ld", "--gc-sections", "-e", "_start"}, "", 0},
      {{"-T", "noentry.ld", "--gc-sections", "-e", "0x10000"}, "", 0},
      {{"-T", "noentry.ld"}, "", 0},
      {{"--gc-sections"}, "", 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "p", "c.o"});
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ZelkGc, PatchableEntriesNeedALinkedToSection) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "c.o",
                         "  .section .text._start,\"ax\",@progbits\n"
                         "  .globl _start\n"
                         "_start:\n"
                         "  li a7, 93\n"
                         "  ecall\n"
                         "  .section __patchable_function_entries,\"aw\",@progbits\n"
                         "  .word 0\n"));
  RunResult r = zelk(dir, {"--gc-sections", "-o", "p", "c.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zelk: c.o(__patchable_function_entries): error: need linked-to section for --gc-sections"),
            std::string::npos)
      << r.err;
}

TEST(ZelkGc, TwoCopiesOfAComdatFunctionLinkAsOne) {
  ScratchDir dir;
  const std::string f =
      "  .section .text.f,\"axG\",@progbits,f,comdat\n"
      "  .globl f\n"
      "f:\n"
      "  li a0, 40\n"
      "  ret\n";
  ASSERT_TRUE(assemble32(dir, "a.o",
                         "  .text\n  .globl _start\n_start:\n  call f\n  call g\n  li a7, 93\n  ecall\n" + f));
  ASSERT_TRUE(assemble32(dir, "b.o", "  .text\n  .globl g\ng:\n  addi a0, a0, 2\n  ret\n" + f));
  RunResult r = zelk(dir, {"-o", "p", "a.o", "b.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("multiple definition"), std::string::npos) << r.err;

  // The kept copy's symbol reaches the symbol table once, the group itself stays out of an
  // executable, and the function lands in .text.
  RunResult syms = zelk_tests::tool("sylvo", dir, {"p"});
  EXPECT_EQ(syms.status, 0) << syms.err;
  size_t first = syms.out.find(" T f\n");
  EXPECT_NE(first, std::string::npos) << syms.out;
  EXPECT_EQ(syms.out.find(" T f\n", first + 1), std::string::npos) << syms.out;
  RunResult sections = zelk_tests::tool("yorrick", dir, {"-S", "p"});
  EXPECT_EQ(sections.out.find(".group"), std::string::npos) << sections.out;
  EXPECT_EQ(sections.out.find(".text.f"), std::string::npos) << sections.out;

  RunResult run;
  if (!zelk_tests::run_riscv(dir, "p", 32, &run)) return;
  EXPECT_EQ(run.status, 42) << run.err;
}

}  // namespace
