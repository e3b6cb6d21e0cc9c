// What the linker reports about a link as a caller sees it: the map file (-Map, -M), the
// cross-reference table (--cref) and the NOCROSSREFS checks.
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::read_file;
using zelk_tests::zelk;

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

TEST(ZelkMap, SectionsSymbolsAndData) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "m.o", ".globl _start\n_start: .word 0\n.data\n.word 1\n"));
  dir.write("s.ld", "SECTIONS { .text 0x10000 : { *(.text) } .data : { *(.data) LONG(258) } }\n");
  RunResult r = zelk(dir, {"-T", "s.ld", "m.o", "--no-relax", "-Map", "m.map", "-o", "m.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string map = read_file(dir.path() + "/m.map");
  for (const std::string &piece :
       {std::string("\nMemory Configuration\n\n"),
        std::string("Name             Origin             Length             Attributes\n"),
        std::string("*default*        0x0000000000000000 0xffffffffffffffff\n"),
        std::string("\nLinker script and memory map\n\n"),
        std::string("\n.text           0x0000000000010000        0x4\n"),
        std::string(" .text          0x0000000000010000        0x4 m.o\n"),
        blanks(16) + "0x0000000000010000" + blanks(16) + "_start\n",
        blanks(16) + "0x0000000000010008        0x4 LONG 0x102\n", std::string("LOAD m.o\n"),
        std::string("OUTPUT(m.out elf32-littleriscv)\n")})
    EXPECT_TRUE(contains(map, piece)) << piece << "\n---\n" << map;
  // Map lines end with a newline only.
  EXPECT_FALSE(contains(map, "\r"));
}

TEST(ZelkMap, DefaultScriptRegionsCommonsAndDiscards) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "c.o", ".globl _start\n_start: ret\n.comm buf,16,4\n"
                                     ".section .junk,\"a\"\n.word 7\n"));
  RunResult r = zelk(dir, {"c.o", "--no-relax", "-Map", "c.map", "-o", "c.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string map = read_file(dir.path() + "/c.map");
  EXPECT_TRUE(contains(map, blanks(16) + "[!provide]" + blanks(24) + "PROVIDE (etext = .)\n")) << map;
  EXPECT_TRUE(contains(map, "\nAllocating common symbols\nCommon symbol       size              file\n\n"
                            "buf" + blanks(17) + "0x10" + blanks(12) + "c.o\n"))
      << map;

  dir.write("r.ld", "MEMORY { RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 0x20000 }\n"
                    "SECTIONS { .text : { *(.text) } > RAM /DISCARD/ : { *(.junk) } }\n");
  r = zelk(dir, {"-T", "r.ld", "c.o", "--no-relax", "-Map", "r.map", "-o", "r.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  map = read_file(dir.path() + "/r.map");
  EXPECT_TRUE(contains(map, "RAM              0x0000000080000000 0x0000000000020000 xrw\n")) << map;
  EXPECT_TRUE(contains(map, "\nDiscarded input sections\n\n .junk          0x0000000000000000        0x4 c.o\n"))
      << map;
}

TEST(ZelkMap, LongNamesAndStandardOutput) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "m.o", ".globl _start\n_start: ret\n"));
  dir.write("s.ld", "SECTIONS { .a_long_output_name 0x10000 : { *(.text) } }\n");
  RunResult r = zelk(dir, {"-T", "s.ld", "m.o", "--no-relax", "-M", "-o", "m.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\n.a_long_output_name\n" + blanks(16) + "0x0000000000010000        0x2\n")) << r.out;
}

TEST(ZelkCref, DefinitionThenReferences) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "a.o", ".globl f\nf: ret\n"));
  ASSERT_TRUE(assemble32(dir, "b.o", ".globl _start\n_start: call f\n"));
  ASSERT_TRUE(assemble32(dir, "c.o", ".globl g\ng: call f\n"));
  RunResult r = zelk(dir, {"--cref", "a.o", "b.o", "c.o", "-o", "x.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\nCross Reference Table\n\nSymbol" + blanks(44) + "File\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "f" + blanks(49) + "a.o\n" + blanks(50) + "c.o\n" + blanks(50) + "b.o\n")) << r.out;
  // With a map file the table goes there.
  r = zelk(dir, {"--cref", "-Map", "x.map", "a.o", "b.o", "c.o", "-o", "x.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.out, "Cross Reference Table"));
  EXPECT_TRUE(contains(read_file(dir.path() + "/x.map"), "\nCross Reference Table\n\n"));
}

TEST(ZelkNocrossrefs, ProhibitedReferences) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "n.o", ".globl _start\n_start: .word d\n.data\n.globl d\nd: .word 1\n.word d\n"));
  dir.write("n.ld", "NOCROSSREFS(.text .data) SECTIONS { .text 0x10000 : { *(.text) } .data : { *(.data) } }\n");
  RunResult r = zelk(dir, {"-T", "n.ld", "n.o", "--no-relax", "-o", "n.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "prohibited cross reference from .text to `d' in .data\n")) << r.err;
  EXPECT_EQ(r.err.find("prohibited"), r.err.rfind("prohibited")) << r.err;
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/n.out"));

  // One way only: .text may not refer to .data, .data may refer to .text.
  dir.write("t.ld", "NOCROSSREFS_TO(.data .text) SECTIONS { .text 0x10000 : { *(.text) } .data : { *(.data) } }\n");
  r = zelk(dir, {"-T", "t.ld", "n.o", "--no-relax", "-o", "t.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "prohibited cross reference from .text to `d' in .data\n")) << r.err;
  dir.write("u.ld", "NOCROSSREFS_TO(.text .data) SECTIONS { .text 0x10000 : { *(.text) } .data : { *(.data) } }\n");
  r = zelk(dir, {"-T", "u.ld", "n.o", "--no-relax", "-o", "u.out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
