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

// A name is padded after the width of what the map prints of it: "\x01d" shows as "^Ad",
// three columns, so its address still starts in the seventeenth.
TEST(ZelkMap, ColumnsFollowAShownName) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "m.o", ".globl _start\n_start: ret\n.section \"\\001d\",\"a\"\n.byte 1\n"));
  RunResult r = zelk(dir, {"m.o", "--no-relax", "-Map", "m.map", "-o", "m.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(dir.path() + "/m.map");
  const size_t at = map.find("\n^Ad" + blanks(13) + "0x");
  EXPECT_NE(at, std::string::npos) << map;
  if (at != std::string::npos) EXPECT_NE(map.find("\n ^Ad" + blanks(12) + "0x", at), std::string::npos) << map;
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

// A library message that only reports what it left out (here the frame lookup table, for an
// .eh_frame whose FDE covers a function of another object) reads "error in ...", but it fails
// the link only under --fatal-warnings; the frame entries are still linked right.
TEST(ZelkLibraryReports, ReportOnlyMessagesFailOnlyUnderFatalWarnings) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "a.o",
                         ".globl _start\n_start:\n call f\n"
                         ".section .eh_frame,\"a\",@progbits\n"
                         // CIE: length, id, version, "zR", alignments, return column, the
                         // augmentation data (FDE addresses pc-relative, signed 4 bytes), padding.
                         ".4byte 16\n.4byte 0\n.byte 1\n.string \"zR\"\n.byte 1, 0x7c, 1, 1, 0x1b, 0, 0, 0\n"
                         // FDE: length, CIE pointer, pc begin, pc range, no augmentation data, padding.
                         ".4byte 16\n.4byte . - .eh_frame\n.4byte f - .\n.4byte 4\n.byte 0, 0, 0, 0\n"));
  ASSERT_TRUE(assemble32(dir, "b.o", ".globl f\nf: ret\n"));
  const std::string report = "zelk: error in a.o(.eh_frame); no .eh_frame_hdr table will be created\n";
  struct Row {
    std::vector<std::string> options;
    int status;
  };
  for (const Row &row : {Row{{}, 0}, Row{{"--eh-frame-hdr"}, 0}, Row{{"--fatal-warnings"}, 1}}) {
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"a.o", "b.o", "-o", "x"});
    std::remove((dir.path() + "/x").c_str());
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_TRUE(contains(r.err, report)) << r.err;
    struct stat st;
    EXPECT_EQ(stat((dir.path() + "/x").c_str(), &st) == 0, row.status == 0);
    if (row.status != 0) continue;
    // The FDE's pc begin is f's address.
    RunResult symbols = zelk_tests::tool("sylvo", dir, {"x"});
    const size_t at = symbols.out.find(" T f\n");
    ASSERT_NE(at, std::string::npos) << symbols.out;
    const std::string f = symbols.out.substr(at - 8, 8);
    RunResult frames = zelk_tests::tool("yorrick", dir, {"--debug-dump=frames", "x"});
    EXPECT_TRUE(contains(frames.out, "FDE cie=00000000 pc=" + f + "..")) << frames.out;
  }
}

// The program-property notes of the inputs merge into one note of the output: a stack size
// takes the largest of the inputs' and of -z stack-size, and the map says what changed.
TEST(ZelkPropertyNotes, StackSizesMergeIntoOneNote) {
  ScratchDir dir;
  auto source = [](const std::string &symbol, const std::string &size) {
    return ".globl " + symbol + "\n" + symbol + ": ret\n" +
           ".section .note.gnu.property,\"a\",@note\n.p2align 3\n"
           // name size, descriptor size, NT_GNU_PROPERTY_TYPE_0, "GNU"; one property:
           // GNU_PROPERTY_STACK_SIZE, 8 bytes of data.
           ".4byte 4\n.4byte 16\n.4byte 5\n.asciz \"GNU\"\n.4byte 1\n.4byte 8\n.8byte " + size + "\n";
  };
  ASSERT_TRUE(zelk_tests::assemble(dir, "c.o", source("_start", "0x1000")));
  ASSERT_TRUE(zelk_tests::assemble(dir, "d.o", source("g", "0x3000")));
  struct Row {
    std::vector<std::string> options;
    const char *stack;
  };
  for (const Row &row : {Row{{}, "0x3000"}, Row{{"-z", "stack-size=0x5000"}, "0x5000"}}) {
    std::vector<std::string> args = {"-m", "elf64lriscv", "-Map", "p.map", "-o", "p", "c.o", "d.o"};
    args.insert(args.begin(), row.options.begin(), row.options.end());
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult notes = zelk_tests::tool("yorrick", dir, {"-n", "p"});
    EXPECT_TRUE(contains(notes.out, std::string("      Properties: stack size: ") + row.stack + "\n")) << notes.out;
    // One note: the second input's is discarded.
    size_t first = notes.out.find("NT_GNU_PROPERTY_TYPE_0");
    ASSERT_NE(first, std::string::npos) << notes.out;
    EXPECT_EQ(notes.out.find("NT_GNU_PROPERTY_TYPE_0", first + 1), std::string::npos) << notes.out;
    std::string map = read_file(dir.path() + "/p.map");
    EXPECT_TRUE(contains(map, "\nMerging program properties\n\n")) << map;
    EXPECT_TRUE(contains(map, "to merge c.o (0x1000) and d.o (0x3000)\n")) << map;
  }
}
