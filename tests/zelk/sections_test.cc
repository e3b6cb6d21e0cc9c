// Output sections and symbols as a caller of zelk sees them: memory regions, PROVIDE and
// --defsym, orphan sections and --orphan-handling, INSERT and OVERLAY in -T scripts.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::tool;
using zelk_tests::zelk;

const char *const kStart =
    "\t.text\n"
    "\t.globl _start\n"
    "_start:\n"
    "\tli a0, 42\n"
    "\tli a7, 93\n"
    "\tecall\n";

std::string sections_of(const ScratchDir &dir, const std::string &file) {
  RunResult r = tool("yorrick", dir, {"-S", "-W", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string symbols_of(const ScratchDir &dir, const std::string &file) {
  RunResult r = tool("sylvo", dir, {file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Address of a section in yorrick's table ("" when it is not there).
std::string address_of(const std::string &table, const std::string &name) {
  std::regex row("\\] " + std::regex_replace(name, std::regex("\\."), "\\.") + " +[A-Z_]+ +([0-9a-f]+)");
  std::smatch m;
  return std::regex_search(table, m, row) ? m[1].str() : "";
}

// Section names in the order of the section table.
std::vector<std::string> section_order(const std::string &table) {
  std::vector<std::string> names;
  std::regex row("\\[ *[0-9]+\\] ([^ ]+) ");
  for (std::sregex_iterator i(table.begin(), table.end(), row), e; i != e; ++i) names.push_back((*i)[1].str());
  return names;
}

TEST(ZelkSections, ARegionLargeEnoughHoldsTheText) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  dir.write("big.ld",
            "MEMORY { RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 64K }\n"
            "SECTIONS { .text : { *(.text) } > RAM }\n");
  RunResult r = zelk(dir, {"-T", "big.ld", "-o", "exit", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(address_of(sections_of(dir, "exit"), ".text"), "80000000");
}

TEST(ZelkSections, ProvideDefinesAReferencedSymbolAndYieldsToAnObject) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  ASSERT_TRUE(assemble32(dir, "use.o", "\t.data\n\t.word foo\n"));
  ASSERT_TRUE(assemble32(dir, "def.o", "\t.globl foo\n\t.data\nfoo:\t.word 1\n"));
  dir.write("p.ld", "SECTIONS { .text : { *(.text) } .data : { *(.data) } }\nPROVIDE(foo = 0x1234);\n");
  RunResult r = zelk(dir, {"-T", "p.ld", "-o", "p", "s.o", "use.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(symbols_of(dir, "p").find("00001234 A foo\n"), std::string::npos);
  r = zelk(dir, {"-T", "p.ld", "-o", "q", "s.o", "use.o", "def.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string syms = symbols_of(dir, "q");
  EXPECT_EQ(syms.find("00001234 A foo"), std::string::npos) << syms;
  EXPECT_TRUE(std::regex_search(syms, std::regex("[0-9a-f]{8} D foo\n"))) << syms;
  // Not referenced: not defined.
  r = zelk(dir, {"-T", "p.ld", "-o", "n", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(symbols_of(dir, "n").find(" foo\n"), std::string::npos);
}

TEST(ZelkSections, DefsymDefinesAnAbsoluteSymbol) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  RunResult r = zelk(dir, {"--defsym", "val=0x2a", "-o", "v", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(symbols_of(dir, "v").find("0000002a A val\n"), std::string::npos);
}

const char *const kOrphans =
    "\t.section .mytext,\"ax\"\n\tnop\n"
    "\t.section .myro,\"a\"\n\t.word 1\n"
    "\t.section .mydata,\"aw\"\n\t.word 2\n"
    "\t.section .mynote,\"\"\n\t.word 3\n";

TEST(ZelkSections, OrphansGoAfterTheSectionOfTheirKind) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  ASSERT_TRUE(assemble32(dir, "o.o", kOrphans));
  dir.write("o.ld",
            "SECTIONS { .text : { *(.text) } .rodata : { *(.rodata) } .data : { *(.data) } .bss : { *(.bss) }"
            " .comment 0 : { *(.comment) } }");
  RunResult r = zelk(dir, {"-T", "o.ld", "-o", "o", "s.o", "o.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order = section_order(sections_of(dir, "o"));
  auto pos = [&](const std::string &n) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == n) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(pos(".mytext"), 0);
  EXPECT_EQ(pos(".mytext"), pos(".text") + 1);
  EXPECT_GT(pos(".myro"), pos(".mytext"));
  EXPECT_GT(pos(".mydata"), pos(".myro"));
  EXPECT_GT(pos(".mynote"), pos(".mydata"));
}

// An orphan takes the flags of the later sections of its name: a read-only .orph before a
// writable one lands after .data, among COMDAT groups of which one copy is linked (its
// group section goes as the orphans are placed) and one is discarded. The sections no
// orphan can take flags from (the discarded ones, the group sections) are not looked at.
TEST(ZelkSections, AnOrphanTakesTheFlagsOfLaterSectionsOfItsNameAmongGroups) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  const std::string group = "\t.section .text.f,\"axG\",@progbits,f,comdat\n\t.globl f\nf:\n\tret\n";
  ASSERT_TRUE(assemble32(dir, "a.o", group + "\t.section .rodata\n\t.word 3\n\t.data\n\t.word 4\n"
                                             "\t.section .orph,\"a\"\n\t.word 1\n"));
  ASSERT_TRUE(assemble32(dir, "b.o", group + "\t.section .text.g,\"axG\",@progbits,g,comdat\n\tret\n"
                                                 "\t.section .orph,\"aw\"\n\t.word 2\n"));
  dir.write("o.ld",
            "SECTIONS { .text : { *(.text .text.*) } .rodata : { *(.rodata) } .data : { *(.data) }"
            " .bss : { *(.bss) } }");
  RunResult r = zelk(dir, {"-T", "o.ld", "-o", "o", "s.o", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = sections_of(dir, "o");
  std::vector<std::string> order = section_order(table);
  auto pos = [&](const std::string &n) {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == n) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(pos(".orph"), 0) << table;
  EXPECT_EQ(pos(".orph"), pos(".data") + 1) << table;
  EXPECT_EQ(pos(".group"), -1) << table;
  std::regex row("\\] \\.orph +PROGBITS +[0-9a-f]+ [0-9a-f]+ 0+8 [0-9a-f]+ +WA ");
  EXPECT_TRUE(std::regex_search(table, row)) << table;

  // The later writable section of the name in the orphan's own file counts as well (a
  // member of a group of its own here), and a read-only one alone stays read-only.
  ASSERT_TRUE(assemble32(dir, "c.o", "\t.section .rodata\n\t.word 3\n\t.data\n\t.word 4\n"
                                     "\t.section .orph,\"a\"\n\t.word 1\n"
                                     "\t.section .orph,\"awG\",@progbits,h,comdat\n\t.word 2\n"));
  ASSERT_TRUE(assemble32(dir, "d.o", "\t.section .rodata\n\t.word 3\n\t.data\n\t.word 4\n"
                                     "\t.section .orph,\"a\"\n\t.word 1\n"));
  for (const char *input : {"c.o", "d.o"}) {
    const bool writable = std::string(input) == "c.o";
    r = zelk(dir, {"-T", "o.ld", "-o", "p", "s.o", input});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string t = sections_of(dir, "p");
    order = section_order(t);
    EXPECT_EQ(pos(".orph"), writable ? pos(".data") + 1 : pos(".rodata") + 1) << input << "\n" << t;
  }
}

TEST(ZelkSections, OrphanHandling) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  ASSERT_TRUE(assemble32(dir, "o.o", "\t.section .extra,\"aw\"\n\t.word 2\n"));
  dir.write("o.ld",
            "SECTIONS { .text : { *(.text) } .data : { *(.data) } .bss : { *(.bss) }"
            " .riscv.attributes 0 : { *(.riscv.attributes) } }");
  RunResult r = zelk(dir, {"-T", "o.ld", "--orphan-handling=discard", "-o", "d", "s.o", "o.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(address_of(sections_of(dir, "d"), ".extra"), "");
  r = zelk(dir, {"-T", "o.ld", "--orphan-handling=warn", "-o", "w", "s.o", "o.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zelk: warning: orphan section `.extra' from `o.o' being placed in section `.extra'\n");
  EXPECT_NE(address_of(sections_of(dir, "w"), ".extra"), "");
  r = zelk(dir, {"-T", "o.ld", "--orphan-handling=error", "-o", "e", "s.o", "o.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: error: unplaced orphan section `.extra' from `o.o'\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/e"));
}

// Size of a section in yorrick's wide table ("" when it is not there).
std::string size_of(const std::string &table, const std::string &name) {
  std::regex row("\\] " + std::regex_replace(name, std::regex("\\."), "\\.") +
                 " +[A-Z_]+ +[0-9a-f]+ [0-9a-f]+ ([0-9a-f]+) ");
  std::smatch m;
  return std::regex_search(table, m, row) ? m[1].str() : "";
}

// A section of the given name and size in bytes, for sources of many such sections.
struct piece {
  const char *name;
  int bytes;
};

// The source of the pieces in turn, each of its size shifted left by SHIFT.
template <size_t N>
std::string pieces_source(const piece (&pieces)[N], int shift = 0) {
  std::string source;
  for (const piece &p : pieces)
    source += std::string("\t.section ") + p.name + ",\"a\"\n\t.zero " + std::to_string(p.bytes << shift) + "\n";
  return source;
}

// Wildcards in the middle of a pattern, one-character wildcards and literal names among
// them: each section goes to the first statement with a pattern its whole name matches.
TEST(ZelkSections, PatternsTakeTheSectionsTheirWholeNameMatches) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  const piece pieces[] = {
      {".x.one_end", 4},      // .x.*_end
      {".x.one_ends", 8},     // not .x.*_end: the name goes on past the suffix
      {".y.abc", 16},         // .y.a?c
      {".y.abbc", 32},        // not .y.a?c: two characters for the one
      {".z.exact", 64},       // the literal name
      {".z.exactly", 128},    // not the literal name
      {".x._end", 256},       // .x.*_end, the star taking nothing
      {".y.ac", 512},         // not .y.a?c: no character for it
  };
  ASSERT_TRUE(assemble32(dir, "p.o", pieces_source(pieces)));
  dir.write("p.ld",
            "SECTIONS { .text : { *(.text) } .a : { *(.x.*_end .y.a?c .z.exact) }"
            " .b : { *(.x.* .y.* .z.*) } }");
  RunResult r = zelk(dir, {"-T", "p.ld", "-o", "p", "s.o", "p.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = sections_of(dir, "p");
  EXPECT_EQ(size_of(table, ".a"), "000154") << table;  // 4 + 16 + 64 + 256
  EXPECT_EQ(size_of(table, ".b"), "0002a8") << table;  // 8 + 32 + 128 + 512
}

// Names that take turns and share their beginnings, each kind given to an output section
// of its own: the walk of a name down the index of the script's patterns stops at the
// first character no pattern goes on with, and a later name that begins the same way
// carries the same patterns only if it has that character too (the terminating NUL of a
// literal's name included). Three files of the same sections in turn, so that the names
// repeat within and across files.
TEST(ZelkSections, NamesThatShareABeginningTakeTheirOwnPatterns) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  const piece pieces[] = {
      {".q.b1", 1},    // .q.*, the walk stopping at 'b'
      {".q.a1", 2},    // .q.a*: one more character of the same beginning
      {".r.lit", 4},   // the literal .r.lit, the walk ending at its NUL
      {".r.litx", 8},  // .r.lit*, not the literal
      {".q.b2", 16},
      {".q.a2", 32},
      {".r.lit", 64},
      {".r.litx", 128},
  };
  std::vector<std::string> files;
  for (int f = 0; f < 3; ++f) {
    files.push_back("p" + std::to_string(f) + ".o");
    ASSERT_TRUE(assemble32(dir, files.back(), pieces_source(pieces, f)));
  }
  dir.write("p.ld",
            "SECTIONS { .text : { *(.text) } .qa : { *(.q.a*) } .q : { *(.q.*) } .lit : { *(.r.lit) }"
            " .litx : { *(.r.lit*) } }");
  std::vector<std::string> args = {"-T", "p.ld", "-o", "p", "s.o"};
  args.insert(args.end(), files.begin(), files.end());
  RunResult r = zelk(dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = sections_of(dir, "p");
  // Each file's sizes are the first file's shifted by its place: 1 + 2 + 4 = 7 times theirs.
  EXPECT_EQ(size_of(table, ".qa"), "0000ee") << table;    // (2 + 32) * 7
  EXPECT_EQ(size_of(table, ".q"), "000077") << table;     // (1 + 16) * 7
  EXPECT_EQ(size_of(table, ".lit"), "0001dc") << table;   // (4 + 64) * 7
  EXPECT_EQ(size_of(table, ".litx"), "0003b8") << table;  // (8 + 128) * 7
}

TEST(ZelkSections, InsertAfterKeepsTheBuiltInScript) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  ASSERT_TRUE(assemble32(dir, "f.o", "\t.section .foo,\"aw\"\n\t.word 5\n"));
  dir.write("ins.ld", "SECTIONS { .foo : { *(.foo) } } INSERT AFTER .text;\n");
  RunResult r = zelk(dir, {"-T", "ins.ld", "-o", "i", "s.o", "f.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order = section_order(sections_of(dir, "i"));
  size_t text = 0;
  while (text < order.size() && order[text] != ".text") ++text;
  ASSERT_LT(text + 1, order.size());
  EXPECT_EQ(order[text + 1], ".foo");
  // The built-in script is still in force: its symbols are defined.
  EXPECT_NE(symbols_of(dir, "i").find(" _end\n"), std::string::npos);
  dir.write("bad.ld", "SECTIONS { .foo : { *(.foo) } } INSERT AFTER .nope;\n");
  r = zelk(dir, {"-T", "bad.ld", "-o", "b", "s.o", "f.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: .nope not found for insert\n");
}

// A block inserted after a section that a later INSERT block declares goes into that block
// and moves with it, in whichever order the blocks come and however many -T files hold them.
// The program loads the word 7 from .foo.data and exits with it.
TEST(ZelkSections, InsertAfterASectionOfALaterInsertBlock) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "ib.o",
                                   ".globl _start\n_start:\n lla a0, fd\n ld a0, 0(a0)\n li a7, 93\n ecall\n"
                                   ".section .foo.text,\"ax\"\n ret\n"
                                   ".section .foo.rodata,\"a\"\n .byte 1\n"
                                   ".section .foo.data,\"aw\"\nfd: .quad 7\n"
                                   ".data\n.quad 0\n",
                                   {"-march=rv64gc"}));
  const std::string data = "SECTIONS { .foo.data : { *(.foo.data) } } INSERT AFTER .foo.text;\n";
  const std::string text_after_data = "SECTIONS { .foo.text : { *(.foo.text) } } INSERT AFTER .data;\n";
  const std::string text_before_data = "SECTIONS { .foo.text : { *(.foo.text) } } INSERT BEFORE .data;\n";
  struct Case {
    const char *name;
    std::vector<std::string> scripts;  // one -T file each
    std::vector<std::string> order;    // the output sections from .data or .foo.text on
  } cases[] = {
      {"the later block moves", {data + text_after_data}, {".data", ".foo.text", ".foo.data"}},
      {"blocks in the other order", {text_after_data + data}, {".data", ".foo.text", ".foo.data"}},
      {"two files", {data, text_after_data}, {".data", ".foo.text", ".foo.data"}},
      {"two files, before .data", {data, text_before_data}, {".foo.text", ".foo.data", ".data"}},
      {"one block in front", {text_before_data + data}, {".foo.text", ".foo.data", ".data"}},
      {"a chain of three",
       {data, "SECTIONS { .foo.text : { *(.foo.text) } } INSERT AFTER .foo.rodata;\n",
        "SECTIONS { .foo.rodata : { *(.foo.rodata) } } INSERT AFTER .data;\n"},
       {".data", ".foo.rodata", ".foo.text", ".foo.data"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--no-relax", "-m", "elf64lriscv", "-o", "p"};
    for (size_t i = 0; i < c.scripts.size(); ++i) {
      const std::string name = "s" + std::to_string(i) + ".lds";
      dir.write(name, c.scripts[i]);
      args.insert(args.end(), {"-T", name});
    }
    args.push_back("ib.o");
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string table = sections_of(dir, "p");
    std::vector<std::string> order = section_order(table);
    const auto from = std::find(order.begin(), order.end(), c.order.front());
    ASSERT_NE(from, order.end()) << table;
    EXPECT_EQ(std::vector<std::string>(from, from + std::min<size_t>(c.order.size(), order.end() - from)), c.order)
        << table;
    // Every inserted section lies in the program's image, after its text, none at 0.
    const uint64_t text = std::stoull(address_of(table, ".text"), nullptr, 16);
    for (const std::string &name : c.order) EXPECT_GT(std::stoull(address_of(table, name), nullptr, 16), text) << name;
    RunResult run;
    if (!zelk_tests::run_riscv(dir, "p", 64, &run)) return;
    EXPECT_EQ(run.status, 7) << run.err;
  }
  // Two blocks that name each other have no place in the built-in script: the second's
  // target is a section of its own block now, and the link stops without an output.
  dir.write("each.lds", data + "SECTIONS { .foo.text : { *(.foo.text) } } INSERT BEFORE .foo.data;\n");
  RunResult r = zelk(dir, {"--no-relax", "-m", "elf64lriscv", "-T", "each.lds", "-o", "each", "ib.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: .foo.data not found for insert\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/each"));
}

TEST(ZelkSections, OverlayMembersShareAnAddress) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  ASSERT_TRUE(assemble32(dir, "ov.o",
                         "\t.section .ov1,\"aw\"\n\t.word 1\n"
                         "\t.section .ov2,\"aw\"\n\t.word 2, 3, 4\n"
                         "\t.section .ov3,\"aw\"\n\t.word 5, 6\n"
                         "\t.data\n\t.word __load_start_ov2, __load_stop_ov3\n"));
  dir.write("ov.ld",
            "SECTIONS { .text 0x10000 : { *(.text) }\n"
            "  OVERLAY 0x20000 : AT (0x30000) { .ov1 { *(.ov1) } .ov2 { *(.ov2) } .ov3 { *(.ov3) } }\n"
            "  after = .;\n"
            "  .data : { *(.data) } }\n");
  RunResult r = zelk(dir, {"-T", "ov.ld", "-o", "ov", "s.o", "ov.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string table = sections_of(dir, "ov");
  EXPECT_EQ(address_of(table, ".ov1"), "00020000");
  EXPECT_EQ(address_of(table, ".ov2"), "00020000");
  EXPECT_EQ(address_of(table, ".ov3"), "00020000");
  std::string syms = symbols_of(dir, "ov");
  EXPECT_NE(syms.find("00030004 A __load_start_ov2\n"), std::string::npos) << syms;
  EXPECT_NE(syms.find("00030018 A __load_stop_ov3\n"), std::string::npos) << syms;
  EXPECT_EQ(syms.find("__load_start_ov1"), std::string::npos) << syms;
  // Dot after the overlay: its start plus the largest member.
  EXPECT_TRUE(std::regex_search(syms, std::regex("0002000c [A-Za-z] after\n"))) << syms;
}

// A section's address may use symbols the statements before it set, written without
// blanks ('mid_end+4' is a sum in an address, not one name), whether the symbol came from
// an assignment between sections, from an input or from inside an earlier section.
TEST(ZelkSections, AnAddressUsesSymbolsSetBeforeIt) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", std::string(kStart) + "\t.section .mid2,\"ax\"\n\tnop\n"));
  const struct {
    const char *between;  // statements between .text and .mid2
    const char *address;  // the address expression of .mid2
    const char *want;
  } cases[] = {
      {"mid_end = 0x10900;", "mid_end+4", "00010904"},
      {"mid_end = 0x10900;", "mid_end + 4", "00010904"},
      {"mid_end = 0x10900;", "(mid_end+4)", "00010904"},
      {"", "_start+0x100", "00010100"},
      {"", "ADDR(.text)+0x900", "00010900"},
  };
  for (const auto &c : cases) {
    dir.write("m.ld", std::string("SECTIONS { .text 0x10000 : { *(.text) } ") + c.between + " .mid2 " + c.address +
                          " : { *(.mid2) } }\n");
    RunResult r = zelk(dir, {"-T", "m.ld", "-o", "m", "s.o"});
    ASSERT_EQ(r.status, 0) << c.address << ": " << r.err;
    EXPECT_EQ(address_of(sections_of(dir, "m"), ".mid2"), c.want) << c.address;
  }
  // Set inside an earlier section: . + 0x20 after the 12 bytes of .text.
  dir.write("in.ld",
            "SECTIONS { .text 0x10000 : { *(.text) inside = . + 0x20; } .mid2 inside+4 : { *(.mid2) } }\n");
  RunResult r = zelk(dir, {"-T", "in.ld", "-o", "in", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(address_of(sections_of(dir, "in"), ".mid2"), "00010030");
}

TEST(ZelkElfHooks, GnuWarningSectionIsReportedAndTakesNoSpace) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  ASSERT_TRUE(assemble32(dir, "gw.o", "\t.section .gnu.warning,\"\"\n\t.string \"do not link this\"\n"));
  RunResult r = zelk(dir, {"-o", "gw", "s.o", "gw.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zelk: gw.o: warning: do not link this\n");
  EXPECT_EQ(address_of(sections_of(dir, "gw"), ".gnu.warning"), "");
}

TEST(ZelkElfHooks, RelocatableLinkStackNote) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  struct row {
    std::vector<std::string> z;
    const char *want;  // the note's row in the section table, or null for none
  } rows[] = {
      {{"-z", "execstack"}, "PROGBITS        00000000 [0-9a-f]+ 000000 00   X "},
      {{"-z", "execstack", "-z", "noexecstack"}, "PROGBITS        00000000 [0-9a-f]+ 000000 00      "},
      {{}, nullptr},
  };
  for (const row &w : rows) {
    std::vector<std::string> args = {"-r"};
    args.insert(args.end(), w.z.begin(), w.z.end());
    args.insert(args.end(), {"-o", "r.o", "s.o"});
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string table = sections_of(dir, "r.o");
    if (!w.want) {
      EXPECT_EQ(table.find(".note.GNU-stack"), std::string::npos) << table;
      continue;
    }
    EXPECT_TRUE(std::regex_search(table, std::regex(std::string("\\.note\\.GNU-stack +") + w.want))) << table;
  }
}

}  // namespace

// The assignment walk passes over input sections only where no assignment after them reads
// dot: a symbol set after a list of input sections (and the padding between them), between
// two lists, or at the top after a section, still sees every size.
TEST(ZelkSections, AssignmentsAfterInputSectionsSeeTheirSizes) {
  ScratchDir dir;
  // .text 12 bytes; .a 6 bytes; .b aligned to 16, 4 bytes; .c 2 bytes.
  ASSERT_TRUE(assemble32(dir, "s.o",
                         std::string(kStart) +
                             "\t.section .a,\"a\"\n\t.byte 1,2,3,4,5,6\n"
                             "\t.section .b,\"a\"\n\t.p2align 4\n\t.word 7\n"
                             "\t.section .c,\"a\"\n\t.byte 8,9\n"));
  dir.write("a.ld",
            "SECTIONS {\n"
            "  .text 0x10000 : { text_start = .; *(.text) text_end = .; }\n"
            "  .ro 0x20000 : { *(.a) between = .; *(.b) after_b = .; *(.c) }\n"
            "  top = .;\n"
            "}\n");
  RunResult r = zelk(dir, {"-T", "a.ld", "-o", "a", "s.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string syms = symbols_of(dir, "a");
  const char *const want[][2] = {{"00010000", "text_start"}, {"0001000c", "text_end"}, {"00020006", "between"},
                                 {"00020014", "after_b"},    {"00020016", "top"}};
  for (const auto &w : want)
    EXPECT_TRUE(std::regex_search(syms, std::regex(std::string("(^|\n)") + w[0] + " [A-Za-z] " + w[1] + "\n")))
        << w[1] << "\n"
        << syms;
}

// A relocation whose symbol lies in a section the script discards is reported with that
// symbol's name: a named local symbol's own name, a section symbol's section name.
TEST(ZelkSections, AReferenceIntoADiscardedSectionNamesTheSymbol) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o",
                         std::string(kStart) +
                             "\t.data\n\t.word gone_sym\n\t.reloc 0, R_RISCV_32, kept_local\n"
                             "\t.section .gone,\"aw\"\n\t.word 0\nkept_local:\ngone_sym:\t.word 1\n"));
  dir.write("d.ld", "SECTIONS { .text : { *(.text) } .data : { *(.data) } /DISCARD/ : { *(.gone) } }\n");
  RunResult r = zelk(dir, {"-T", "d.ld", "-o", "d", "s.o"});
  EXPECT_NE(r.status, 0);
  for (const char *line : {"`gone_sym' referenced in section `.data' of s.o: defined in discarded section `.gone' of s.o\n",
                           "`.gone' referenced in section `.data' of s.o: defined in discarded section `.gone' of s.o\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
}

// A relocatable link lays its sections out once more after the sizing unless that pass
// could only repeat it. Under the built-in script (where it is left out), with --defsym
// (an assignment among the statements) and with a script of its own (where it runs), the
// input sections of one output section still sit at their alignments, and a section that
// has no address of its own (.gnu.build.attributes, placed where the default region is)
// starts where every other one does under the built-in script (whose sections all have
// addresses, so the region never moves), and after .foo (8 bytes from 0) under the
// script that names both.
TEST(ZelkSections, RelocatableLayoutIsTheSameWithOrWithoutTheLayoutPass) {
  ScratchDir dir;
  // .foo: 1 byte, then a word aligned to 4 (at 4): 8 bytes. .gnu.build.attributes: 3 bytes,
  // then a quad aligned to 8 (at 8): 16 bytes, alignment 8.
  ASSERT_TRUE(assemble32(dir, "p.o",
                         "\t.section .foo,\"a\"\n\t.byte 9\n"
                         "\t.section .gnu.build.attributes,\"a\"\n\t.byte 1,2,3\n"));
  ASSERT_TRUE(assemble32(dir, "q.o",
                         "\t.section .foo,\"a\"\n\t.p2align 2\n\t.word 8\n"
                         "\t.section .gnu.build.attributes,\"a\"\n\t.p2align 3\n\t.quad 5\n"));
  dir.write("r.ld",
            "SECTIONS {\n"
            "  .foo 0 : { *(.foo) }\n"
            "  .gnu.build.attributes : { *(.gnu.build.attributes) }\n"
            "}\n");
  struct row {
    const char *label;
    std::vector<std::string> args;
    bool defines_v;
    const char *attributes_at;
  } rows[] = {
      {"built-in script", {}, false, "00000000"},
      {"--defsym", {"--defsym", "v=0x2a"}, true, "00000000"},
      {"a script of its own", {"-T", "r.ld"}, false, "00000008"},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.label);
    std::vector<std::string> args = {"-r"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    args.insert(args.end(), {"-o", "r.o", "p.o", "q.o"});
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string table = sections_of(dir, "r.o");
    EXPECT_TRUE(std::regex_search(table, std::regex("\\] \\.foo +PROGBITS +00000000 [0-9a-f]+ 000008 00 +A +0 +0 +4\n")))
        << table;
    EXPECT_TRUE(std::regex_search(table, std::regex(std::string("\\] \\.gnu\\.build\\.attributes +PROGBITS +") +
                                                    w.attributes_at + " [0-9a-f]+ 000010 00 +A +0 +0 +8\n")))
        << table;
    EXPECT_EQ(symbols_of(dir, "r.o").find("0000002a A v\n") != std::string::npos, w.defines_v);
  }
}

// A section whose SHF_LINK_ORDER names a member of a group discarded as a duplicate goes
// with that member: the second file's .meta leaves the output, the first file's stays. The
// reader marks each file that names a link-order target, and the pass that follows the
// chains visits only those files.
TEST(ZelkSections, LinkOrderSectionsOfADiscardedGroupMemberAreDiscarded) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  const auto unit = [](const char *word) {
    return std::string("\t.section .text.g,\"axG\",@progbits,g,comdat\n\t.globl g\ng:\n\tnop\n"
                       "\t.section .meta,\"ao\",@progbits,.text.g\n\t.word ") +
           word + "\n";
  };
  ASSERT_TRUE(assemble32(dir, "a.o", unit("1")));
  ASSERT_TRUE(assemble32(dir, "b.o", unit("2")));
  RunResult r = zelk(dir, {"-o", "o", "s.o", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = sections_of(dir, "o");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(table, m, std::regex(R"(\.meta +PROGBITS +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+))")))
      << table;
  EXPECT_EQ(m[1].str(), "000004") << table;
}

// Compact frame tables (.eh_frame_entry) and .eh_frame from different files refuse the
// link, also without --eh-frame-hdr: the look for them visits the section records only
// when some file's reader made a section of that name, and here one did.
TEST(ZelkSections, CompactFrameTablesBesideEhFrameAreRefused) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o", kStart));
  ASSERT_TRUE(assemble32(dir, "e.o", "\t.section .eh_frame,\"a\",@progbits\n\t.word 0, 0, 0, 0\n"));
  ASSERT_TRUE(assemble32(dir, "c.o", "\t.section .eh_frame_entry,\"a\",@progbits\n\t.word 1\n"));
  RunResult r = zelk(dir, {"-o", "o", "s.o", "e.o", "c.o"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("zelk: compact frame descriptions incompatible with DWARF2 .eh_frame from c.o\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/o"));
}

// Constructor and destructor lists that the built-in script puts into .init_array and
// .fini_array go backwards, one address at a time: the lists run from their end, the
// arrays from their start. A section whose name only begins the same way (.ctorsx) or
// that has another second letter keeps its order.
TEST(ZelkSections, ConstructorListsGoBackwardsIntoTheArrays) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "c.o",
                                   "\t.text\n\t.globl _start\n_start:\n\tret\nf1:\tret\nf2:\tret\nf3:\tret\n"
                                   "\t.section .ctors,\"aw\"\n\t.dword f1\n\t.dword f2\n\t.dword f3\n"
                                   "\t.section .dtors,\"aw\"\n\t.dword f3\n\t.dword f1\n"
                                   "\t.section .ctorsx,\"aw\"\n\t.dword f1\n\t.dword f2\n"
                                   "\t.section .etors,\"aw\"\n\t.dword f2\n\t.dword f3\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "c", "c.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = zelk_tests::read_file(dir.path() + "/c");
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(out);
  // _start at the start of .text, f1 to f3 two bytes apart (compressed returns).
  const zelk_tests::Section64 *text = zelk_tests::find_section(all, ".text");
  ASSERT_NE(text, nullptr);
  const uint64_t start = text->address;
  const uint64_t f1 = start + 2, f2 = start + 4, f3 = start + 6;
  struct row {
    const char *section;
    std::vector<uint64_t> words;
  } rows[] = {
      {".init_array", {f3, f2, f1}},
      {".fini_array", {f1, f3}},
      {".ctorsx", {f1, f2}},
      {".etors", {f2, f3}},
  };
  for (const row &w : rows) {
    const zelk_tests::Section64 *s = zelk_tests::find_section(all, w.section);
    ASSERT_NE(s, nullptr) << w.section;
    ASSERT_EQ(s->size, 8 * w.words.size()) << w.section;
    for (size_t i = 0; i < w.words.size(); ++i)
      EXPECT_EQ(zelk_tests::get_le(out, s->offset + 8 * i, 8), w.words[i]) << w.section << " word " << i;
  }
}

// Each plain input section is read into the place of the output it goes to and
// relocated there: many small sections of two files interleaved in one output
// section, one larger than the output's write runs (read and written apart),
// .ctors reversed beside them. Every piece holds a mark, its own address and the
// address of a symbol of the other file, and each must be found at its symbol's
// place in the output.
TEST(ZelkSections, SectionsReadInPlaceLandWhereTheirBytesGo) {
  ScratchDir dir;
  const int pieces = 60;
  for (const char *file : {"a", "b"}) {
    const std::string other = file[0] == 'a' ? "b" : "a";
    std::string source = std::string(file[0] == 'a' ? "\t.text\n\t.globl _start\n_start:\n\tret\n" : "") +
                         "\t.data\n\t.globl g_" + file + "\ng_" + file + ":\t.dword 7\n";
    for (int i = 0; i < pieces; ++i) {
      const std::string label = std::string(file) + "_p" + std::to_string(i);
      source += "\t.section .data." + label + ",\"aw\"\n" + label + ":\n\t.dword " +
                std::to_string(0x5a00000000 + i * 2 + (file[0] == 'b')) + "\n\t.dword " + label +
                "\n\t.dword g_" + other + "\n";
      if (i % 7 == 3) source += "\t.zero " + std::to_string(i * 13) + "\n";
      if (i == pieces / 2) source += "\t.fill 70000, 1, 0x" + std::string(file[0] == 'a' ? "a5" : "5a") + "\n";
    }
    source += "\t.section .ctors,\"aw\"\n\t.dword g_" + std::string(file) + "\n\t.dword g_" + other + "\n";
    ASSERT_TRUE(zelk_tests::assemble(dir, std::string(file) + ".o", source, {"-march=rv64gc", "-mabi=lp64d"}));
  }
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "out", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = zelk_tests::read_file(dir.path() + "/out");
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(out);
  const zelk_tests::Section64 *data = zelk_tests::find_section(all, ".data");
  ASSERT_NE(data, nullptr);
  const uint64_t data_address = data->address;
  auto value_of = [&](const std::string &name) {
    const uint64_t sym = zelk_tests::find_symbol64(out, name);
    EXPECT_NE(sym, 0u) << name;
    return sym != 0 ? zelk_tests::get_le(out, sym + 8, 8) : 0;
  };
  const uint64_t g_a = value_of("g_a"), g_b = value_of("g_b");
  for (const char *file : {"a", "b"})
    for (int i = 0; i < pieces; ++i) {
      const std::string label = std::string(file) + "_p" + std::to_string(i);
      const uint64_t address = value_of(label);
      ASSERT_GE(address, data_address) << label;
      ASSERT_LE(address + 24, data_address + data->size) << label;
      const uint64_t at = data->offset + (address - data_address);
      EXPECT_EQ(zelk_tests::get_le(out, at, 8), uint64_t{0x5a00000000} + i * 2 + (file[0] == 'b')) << label;
      EXPECT_EQ(zelk_tests::get_le(out, at + 8, 8), address) << label;
      EXPECT_EQ(zelk_tests::get_le(out, at + 16, 8), file[0] == 'a' ? g_b : g_a) << label;
      if (i == pieces / 2) {
        const char fill = file[0] == 'a' ? '\xa5' : '\x5a';
        EXPECT_EQ(out.substr(at + 24, 70000), std::string(70000, fill)) << label;
      }
    }
  const zelk_tests::Section64 *init = zelk_tests::find_section(all, ".init_array");
  ASSERT_NE(init, nullptr);
  ASSERT_EQ(init->size, 32u);
  const uint64_t words[4] = {g_b, g_a, g_a, g_b};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(zelk_tests::get_le(out, init->offset + 8 * i, 8), words[i]) << i;
}

// What a reference into a discarded section does depends on the section that makes it:
// one from .gcc_except_table (or .eh_frame) passes quietly, one from .data is reported.
// The answer is the referring section's own, also for two sections of one file.
TEST(ZelkSections, DiscardedReferencesAreJudgedBySectionThatMakesThem) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "s.o",
                         std::string(kStart) +
                             "\t.section .gcc_except_table,\"a\"\n\t.word gone_a\n"
                             "\t.data\n\t.word 0\n\t.word gone_b\n"
                             "\t.section .keep,\"a\"\n\t.word gone_a\n"
                             "\t.section .gone,\"aw\"\ngone_a:\t.word 0\ngone_b:\t.word 1\n"));
  dir.write("d.ld",
            "SECTIONS { .text : { *(.text) } .gcc_except_table : { *(.gcc_except_table) } .data : { *(.data) }\n"
            "  .keep : { *(.keep) } /DISCARD/ : { *(.gone) } }\n");
  RunResult r = zelk(dir, {"-T", "d.ld", "-o", "d", "s.o"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err,
            "`gone_b' referenced in section `.data' of s.o: defined in discarded section `.gone' of s.o\n"
            "`gone_a' referenced in section `.keep' of s.o: defined in discarded section `.gone' of s.o\n");
  // Without the complaining sections the link goes through.
  ASSERT_TRUE(assemble32(dir, "q.o",
                         std::string(kStart) +
                             "\t.section .gcc_except_table,\"a\"\n\t.word gone_a\n"
                             "\t.section .gone,\"aw\"\ngone_a:\t.word 0\n"));
  r = zelk(dir, {"-T", "d.ld", "-o", "q", "q.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

namespace {

// The bytes of a section of a 64-bit output ("" when it is not there).
std::string section_bytes64(const ScratchDir &dir, const std::string &file, const std::string &name) {
  const std::string b = zelk_tests::read_file(dir.path() + "/" + file);
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(b);
  const zelk_tests::Section64 *s = zelk_tests::find_section(all, name);
  if (s == nullptr || s->offset > b.size() || s->size > b.size() - s->offset) return "";
  return b.substr(s->offset, s->size);
}

bool assemble64(const ScratchDir &dir, const std::string &object, const std::string &source) {
  return zelk_tests::assemble(dir, object, source, {"-march=rv64gc", "-mabi=lp64d"});
}

}  // namespace

// Link-order members and mergeable strings met only in files after others without any:
// the link looks for both only in files whose reader marked them, so a mark missing or
// kept from an earlier file would leave the members in input order, the mixed output
// section unrefused and the strings unmerged.
TEST(ZelkSections, LinkOrderAndMergedSectionsOfLaterFilesAreFound) {
  ScratchDir dir;
  ASSERT_TRUE(assemble64(dir, "s.o", std::string(kStart) + "\t.data\n\t.word 7\n"));
  const auto member = [](const char *word) {
    return std::string("\t.section .text.x,\"ax\",@progbits\n\tnop\n"
                       "\t.section .meta,\"ao\",@progbits,.text.x\n\t.word ") +
           word + "\n";
  };
  ASSERT_TRUE(assemble64(dir, "a.o", member("1")));
  ASSERT_TRUE(assemble64(dir, "b.o", member("2")));
  ASSERT_TRUE(assemble64(dir, "plain.o", "\t.section .meta,\"a\",@progbits\n\t.word 3\n"));
  dir.write("order.ld",
            "SECTIONS {\n  .text : { s.o(.text) b.o(.text.x) a.o(.text.x) }\n  .meta : { *(.meta) }\n"
            "  .rodata : { *(.rodata*) }\n  .data : { *(.data) }\n}\n");
  // b's target comes first, so b's member does.
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-T", "order.ld", "-o", "o", "s.o", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(section_bytes64(dir, "o", ".meta"), std::string("\2\0\0\0\1\0\0\0", 8));
  // A member beside a section without a link order is refused.
  r = zelk(dir, {"-m", "elf64lriscv", "-T", "order.ld", "-o", "mixed", "s.o", "plain.o", "a.o"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(".meta has both ordered [`.meta' in a.o] and unordered [`.meta' in plain.o] sections"),
            std::string::npos)
      << r.err;

  const char *strings = "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n\t.asciz \"merged\"\n";
  ASSERT_TRUE(assemble64(dir, "c.o", strings));
  ASSERT_TRUE(assemble64(dir, "d.o", strings));
  r = zelk(dir, {"-m", "elf64lriscv", "-T", "order.ld", "-o", "m", "s.o", "a.o", "c.o", "d.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(section_bytes64(dir, "m", ".rodata"), std::string("merged\0", 7));
}

// A relocation section of a relocatable link takes its name's text from the input's section-name
// table when the bytes there before the section's name are ".rela" (a table shares the tails of
// its names: ".text.x" is the tail of ".rela.text.x"). Rows where those bytes are not the prefix
// (".text.y" laid over the tail of ".relb.text.y") or where the output section is not named as its
// input (a script's ".out") must still get ".rela" and the output section's own name.
TEST(ZelkSections, RelocationSectionNamesTakenFromTheInputsTableAreTheirOwn) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "a.o",
                                   "\t.section .text.x,\"ax\",@progbits\n\tcall f\n"
                                   "\t.section .text.y,\"ax\",@progbits\n\tcall f\n"
                                   "\t.section .relb.text.y,\"\",@progbits\n\t.byte 1\n"));
  std::string bytes = zelk_tests::read_file(dir.path() + "/a.o");
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(bytes);
  const zelk_tests::Section64 *y = zelk_tests::find_section(all, ".text.y");
  const zelk_tests::Section64 *relb = zelk_tests::find_section(all, ".relb.text.y");
  ASSERT_TRUE(y != nullptr && relb != nullptr);
  const uint64_t relb_name = zelk_tests::get_le(bytes, relb->header + zelk_tests::kShName, 4);
  zelk_tests::put_le(bytes, y->header + zelk_tests::kShName, relb_name + 5, 4);
  dir.write("b.o", bytes);
  ASSERT_NE(zelk_tests::find_section(zelk_tests::sections64(bytes), ".text.y"), nullptr);
  dir.write("out.ld", "SECTIONS { .out : { *(.text.x) } }\n");
  struct row {
    const char *label;
    std::vector<std::string> args;
    std::vector<std::string> want;
  } rows[] = {
      {"the built-in script", {}, {".rela.text.x", ".rela.text.y"}},
      {"a script of its own", {"-T", "out.ld"}, {".rela.out", ".rela.text.y"}},
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.label);
    std::vector<std::string> args = {"-m", "elf64lriscv", "-r"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    args.insert(args.end(), {"-o", "r.o", "b.o"});
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> relocation_sections;
    for (const zelk_tests::Section64 &s : zelk_tests::sections64(zelk_tests::read_file(dir.path() + "/r.o")))
      if (s.type == 4) relocation_sections.push_back(s.name);
    std::sort(relocation_sections.begin(), relocation_sections.end());
    EXPECT_EQ(relocation_sections, w.want);
  }
}
