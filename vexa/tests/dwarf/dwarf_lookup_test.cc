// Source-line lookup on generated RISC-V objects: DWARF 2 to 5 units and
// line programs written by the test's encoder (with the relocations an
// object carries), DWARF 1, separate debug files, and damaged data.
// Expected answers follow from the DWARF standard's line-program rules.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <vexa/debuglink.h>
#include <vexa/dwarf/lookup.h>
#include <vexa/elf/elf-data.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "dwarf_test_support.h"

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;

using namespace dwarf_test;

// One unit over .text [0, 16) of a 32-bit object: main at lines 4, 5 and 7.
void simple_unit(Encoder &e, int version, int line_version, const std::string &code = ".text",
                 const std::string &unit_name = "t.c") {
  // A version 5 line table counts its files from 0 and lists its directories explicitly, while
  // versions 2 to 4 count files from 1 and leave the compilation directory to the unit. That is
  // why the file is entered twice for version 5: the line program never sets its file register,
  // which starts at 1, so entry 1 has to exist and name the same source.
  LineProgram lp;
  lp.version = line_version;
  if (line_version >= 5) {
    // File 0 is the primary source; the program's file register starts at 1.
    lp.dirs = {"/w"};
    lp.files = {{unit_name, 0}, {unit_name, 0}};
  } else {
    lp.files = {{unit_name, 0}};
  }
  lp.set_address(0, code).advance_line(3).copy().special(1, 4).set_discriminator(3).special(2, 4).advance_pc(8).end_sequence();
  // The program goes in before the unit because its offset in .debug_line is the value of the
  // unit's DW_AT_stmt_list.
  uint64_t line = e.add_line_program(lp);
  Unit u;
  u.version = version;
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, unit_name), text(DW_AT_comp_dir, "/w"), num(DW_AT_language, DW_FORM_data1, DW_LANG_C99),
             num(DW_AT_stmt_list, version >= 4 ? DW_FORM_sec_offset : DW_FORM_data4, line),
             addr(DW_AT_low_pc, 0, code), num(DW_AT_high_pc, DW_FORM_data4, 16)},
            {{DW_TAG_subprogram,
              {text(DW_AT_name, "main"), addr(DW_AT_low_pc, 0, code), num(DW_AT_high_pc, DW_FORM_data4, 16),
               num(DW_AT_decl_file, DW_FORM_data1, line_version >= 5 ? 0 : 1), num(DW_AT_decl_line, DW_FORM_data1, 3)}}}};
  e.add_unit(u);
}

// Wraps the encoded DWARF in an object with a single .text of four 4-byte nops and a symbol main
// over those 16 bytes. Tests that expect the DWARF to fail still see "main", because the symbol
// remains to answer for the function.
elf_fixture::Bytes object_with(const Encoder &e, int bits = 32) {
  DwarfObject o(bits);
  o.add_code(".text", nops(4));
  o.add_symbol({"main", ".text", 0, 16});
  return o.build(e);
}

// Each offset is checked against the row whose range holds it: 3 still belongs to the row at 0,
// and 15 is the last byte before the sequence ends at 16.
TEST(DwarfLookup, AddressesOfAnObjectGiveFileLineFunctionAndDiscriminator) {
  for (int version : {2, 3, 4, 5}) {
    SCOPED_TRACE(version);
    Encoder e;
    simple_unit(e, version, version == 2 ? 2 : version);
    temp_path f(object_with(e));
    opened o(f.path);
    struct row {
      uint64_t offset;
      uint32_t line, discriminator;
    } rows[] = {{0, 4, 0}, {3, 4, 0}, {4, 5, 0}, {8, 7, 3}, {15, 7, 3}};
    for (const row &r : rows) {
      auto a = o.at(r.offset, ".text");
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.file, "/w/t.c");
      EXPECT_EQ(a.function, "main");
      EXPECT_EQ(a.line, r.line) << r.offset;
      EXPECT_EQ(a.discriminator, r.discriminator) << r.offset;
    }
    // Past the last row: no line, the function from the symbol table.
    auto past = o.at(16, ".text");
    // Offset 16 is also the first byte after the symbol's 16, and main is still expected: the
    // fallback by symbol is not bounded by the symbol's size.
    EXPECT_TRUE(past.ok);
    EXPECT_EQ(past.line, 0u);
    EXPECT_EQ(past.function, "main");
    // The symbol's own line is its declaration.
    const char *file = nullptr;
    uint32_t line = 0;
    EXPECT_TRUE(o.handle->target->locate_symbol_line(o.handle, o.symbols.data(), o.symbol("main"), &file, &line));
    EXPECT_STREQ(file, "/w/t.c");
    EXPECT_EQ(line, 3u);
  }
}

TEST(DwarfLookup, TwoTextSectionsAtZeroAreToldApartAndKeepAddressZero) {
  Encoder e;
  simple_unit(e, 4, 3, ".text", "a.c");
  simple_unit(e, 4, 3, ".text.b", "b.c");
  DwarfObject d(32);
  d.add_code(".text", nops(4));
  d.add_code(".text.b", nops(4));
  d.add_symbol({"main", ".text", 0, 16});
  d.add_symbol({"other", ".text.b", 0, 16});
  temp_path f(d.build(e));
  opened o(f.path);
  // The second round repeats the queries on the same handle, so whatever state the first lookups
  // left behind must not change the answers. The section addresses are read after the lookups for
  // the same reason: both must still be 0.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(o.at(4, ".text").file, "/w/a.c");
    EXPECT_EQ(o.at(4, ".text.b").file, "/w/b.c");
    EXPECT_EQ(o.at(4, ".text.b").line, 5u);
    EXPECT_EQ(o.section(".text")->address, 0u);
    EXPECT_EQ(o.section(".text.b")->address, 0u);
  }
}

TEST(DwarfLookup, VersionFiveTablesWithMd5AndLineStrings) {
  Encoder e;
  LineProgram lp;
  lp.version = 5;
  lp.md5 = true;
  lp.line_strp = true;
  lp.dirs = {"/w", "inc"};
  lp.files = {{"t.c", 0}, {"h.h", 1}};
  lp.set_address(0, ".text").set_file(0).advance_line(9).copy().set_file(1).special(2, 8).advance_pc(8).end_sequence();
  uint64_t line = e.add_line_program(lp);
  Unit u;
  u.version = 5;
  // The name and the directory are stored in different string sections, .debug_line_str and
  // .debug_str. Reading either offset in the wrong section would spoil the path "/w/t.c".
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, "t.c", DW_FORM_line_strp), text(DW_AT_comp_dir, "/w", DW_FORM_strp),
             num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, 0, ".text"),
             num(DW_AT_high_pc, DW_FORM_data4, 16)}};
  e.add_unit(u);
  temp_path f(object_with(e));
  opened o(f.path);
  auto a = o.at(0, ".text");
  EXPECT_EQ(a.file, "/w/t.c");
  EXPECT_EQ(a.line, 10u);
  a = o.at(8, ".text");
  EXPECT_EQ(a.file, "/w/inc/h.h");
  EXPECT_EQ(a.line, 12u);
}

// The good unit comes first and covers offsets 0 to 16, so offset 4 can be answered from it.
// Offsets 40 and 44 belong to no unit and make the reader go on to the second one.
TEST(DwarfLookup, UnreadableUnitsAreReportedOnceAndEarlierUnitsKeepWorking) {
  struct bad_case {
    int version_written;
    std::vector<std::string> messages;
  } cases[] = {
      {6, {"DWARF error: found dwarf version '6', this reader only handles version 2, 3, 4 and 5 information"}},
      {0, {}},
  };
  for (const auto &c : cases) {
    Encoder e;
    simple_unit(e, 4, 3);
    Unit bad;
    bad.version_written = c.version_written;
    bad.root = {DW_TAG_compile_unit, {text(DW_AT_name, "x.c")}};
    e.add_unit(bad);
    temp_path f(object_with(e));
    opened o(f.path);
    // Capturing starts before the first lookup because the complete list of messages is compared
    // at the end. For version 6 that list has exactly one entry, so the lookup at 44 must not
    // repeat what the lookup at 40 reported; for version 0 it is empty.
    capture_errors errors;
    EXPECT_EQ(o.at(4, ".text").line, 5u);
    // An address no unit holds reads on into the bad unit, once.
    EXPECT_EQ(o.at(40, ".text").line, 0u);
    EXPECT_EQ(o.at(44, ".text").line, 0u);
    EXPECT_EQ(o.at(8, ".text").line, 7u);
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST(DwarfLookup, InlinedCallsGiveTheirCallersOneLevelAtATime) {
  Encoder e;
  LineProgram lp;
  lp.files = {{"a.c", 0}};
  lp.set_address(0, ".text").advance_line(1).copy().advance_line(9).special(1, 4).special(1, 4).special(1, 4).advance_pc(4).end_sequence();
  uint64_t program = e.add_line_program(lp);
  Unit u;
  // The first two subprograms have no addresses; they are the abstract bodies that the inlined
  // copies refer to by label. The ranges nest: main is [0, 16), mid is inlined at [4, 12) and leaf
  // inside it at [8, 12). The lexical block between main and mid has no addresses of its own, and
  // the search must still look inside it.
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, "a.c"), text(DW_AT_comp_dir, "/w"), num(DW_AT_language, DW_FORM_data1, DW_LANG_C99),
             num(DW_AT_stmt_list, DW_FORM_sec_offset, program), addr(DW_AT_low_pc, 0, ".text"),
             num(DW_AT_high_pc, DW_FORM_data4, 16)},
            {{DW_TAG_subprogram, {text(DW_AT_name, "leaf"), num(DW_AT_decl_line, DW_FORM_data1, 20)}, {}, "leaf"},
             {DW_TAG_subprogram, {text(DW_AT_name, "mid"), num(DW_AT_decl_line, DW_FORM_data1, 10)}, {}, "mid"},
             {DW_TAG_subprogram,
              {text(DW_AT_name, "main"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)},
              {{DW_TAG_lexical_block,
                {},
                {{DW_TAG_inlined_subroutine,
                  {ref(DW_AT_abstract_origin, "mid"), addr(DW_AT_low_pc, 4, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 8),
                   num(DW_AT_call_file, DW_FORM_data1, 1), num(DW_AT_call_line, DW_FORM_data1, 7)},
                  {{DW_TAG_inlined_subroutine,
                    {ref(DW_AT_abstract_origin, "leaf"), addr(DW_AT_low_pc, 8, ".text"),
                     num(DW_AT_high_pc, DW_FORM_data4, 4), num(DW_AT_call_file, DW_FORM_data1, 1),
                     num(DW_AT_call_line, DW_FORM_data1, 12)}}}}}}}}}};
  e.add_unit(u);
  temp_path f(object_with(e));
  opened o(f.path);
  auto a = o.at(8, ".text");
  EXPECT_EQ(a.function, "leaf");
  EXPECT_EQ(a.line, 13u);
  const char *file = nullptr, *function = nullptr;
  uint32_t line = 0;
  ASSERT_TRUE(o.handle->target->locate_inline_caller(o.handle, &file, &function, &line));
  EXPECT_STREQ(file, "/w/a.c");
  EXPECT_STREQ(function, "mid");
  EXPECT_EQ(line, 12u);
  ASSERT_TRUE(o.handle->target->locate_inline_caller(o.handle, &file, &function, &line));
  EXPECT_STREQ(function, "main");
  EXPECT_EQ(line, 7u);
  EXPECT_FALSE(o.handle->target->locate_inline_caller(o.handle, &file, &function, &line));
  // Offset 4 is before leaf's start at 8, so the innermost function there is mid; offset 0 is
  // before both inlined ranges.
  EXPECT_EQ(o.at(4, ".text").function, "mid");
  EXPECT_EQ(o.at(0, ".text").function, "main");
}

// A chain of 50 must be followed and one of 120 refused. The test pins the limit no closer than
// between those two.
TEST(DwarfLookup, SpecificationChainsStopAtTheDepthLimit) {
  for (int depth : {50, 120}) {
    Encoder e;
    LineProgram lp;
    lp.files = {{"a.c", 0}};
    lp.set_address(0, ".text").copy().advance_pc(16).end_sequence();
    uint64_t line = e.add_line_program(lp);
    std::vector<Die> chain;
    // The links run forward: s0 refers to s1, and so on up to the last DIE, the one entry in the
    // chain with a name. The reader has to follow the whole chain to learn what the function is
    // called.
    for (int i = 0; i < depth; ++i) {
      Die d{DW_TAG_subprogram, {}, {}, "s" + std::to_string(i)};
      if (i + 1 < depth) d.attrs.push_back(ref(DW_AT_specification, "s" + std::to_string(i + 1)));
      else d.attrs.push_back(text(DW_AT_name, "deep"));
      chain.push_back(d);
    }
    // This is the one subprogram with an address range. It has no name itself, and entering the
    // chain at s0 is what sets off the walk.
    chain.push_back({DW_TAG_subprogram,
                     {ref(DW_AT_specification, "s0"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)}});
    Unit u;
    u.root = {DW_TAG_compile_unit,
              {text(DW_AT_name, "a.c"), num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, 0, ".text"),
               num(DW_AT_high_pc, DW_FORM_data4, 16)},
              chain};
    e.add_unit(u);
    temp_path f(object_with(e));
    opened o(f.path);
    capture_errors errors;
    auto a = o.at(4, ".text");
    if (depth < 100) {
      EXPECT_EQ(a.line, 1u);
      EXPECT_TRUE(messages().empty());
    } else {
      // The unit fails; the symbol table still names the function.
      EXPECT_EQ(a.line, 0u);
      EXPECT_EQ(a.function, "main");
      EXPECT_EQ(messages(), std::vector<std::string>{"DWARF error: abstract instance recursion detected"});
    }
  }
}

TEST(DwarfLookup, SymbolQueriesGiveTheSameAnswersBeforeAndAfterTheNameIndex) {
  Encoder e;
  LineProgram lp;
  lp.files = {{"a.c", 0}};
  lp.set_address(0, ".text").copy().advance_pc(16).end_sequence();
  uint64_t line = e.add_line_program(lp);
  Unit u;
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, "a.c"), text(DW_AT_comp_dir, "/w"), num(DW_AT_language, DW_FORM_data1, DW_LANG_C99),
             num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, 0, ".text"),
             num(DW_AT_high_pc, DW_FORM_data4, 16)},
            {{DW_TAG_subprogram,
              {text(DW_AT_name, "f"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 8),
               num(DW_AT_decl_file, DW_FORM_data1, 1), num(DW_AT_decl_line, DW_FORM_data1, 11)}},
             {DW_TAG_subprogram,
              {text(DW_AT_name, "g"), addr(DW_AT_low_pc, 8, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 8),
               num(DW_AT_decl_file, DW_FORM_data1, 1), num(DW_AT_decl_line, DW_FORM_data1, 22)}},
             {DW_TAG_variable,
              {text(DW_AT_name, "v"), num(DW_AT_external, DW_FORM_flag, 1), num(DW_AT_decl_file, DW_FORM_data1, 1),
               num(DW_AT_decl_line, DW_FORM_data1, 33)}}}};
  e.add_unit(u);
  DwarfObject d(32);
  d.add_code(".text", nops(4));
  d.add_data(".data", elf_fixture::Bytes(4, 0));
  d.add_symbol({"f", ".text", 0, 8});
  d.add_symbol({"g", ".text", 8, 8});
  temp_path f(d.build(e));
  opened o(f.path);
  // All 150 queries go to one handle, f on even rounds and g on odd ones, so a change in how the
  // reader finds names after many queries must not change a result. Stopping at the first failed
  // call and printing i shows the round at which the answers diverge.
  for (int i = 0; i < 150; ++i) {
    const char *file = nullptr;
    uint32_t line_out = 0;
    const char *name = i % 2 ? "g" : "f";
    ASSERT_TRUE(o.handle->target->locate_symbol_line(o.handle, o.symbols.data(), o.symbol(name), &file, &line_out))
        << i;
    EXPECT_STREQ(file, "/w/a.c");
    EXPECT_EQ(line_out, i % 2 ? 22u : 11u) << i;
  }
}

TEST(DwarfLookup, DwarfOneLinesAndFunctions) {
  Encoder e;
  uint64_t lines = e.add_dwarf1_lines(0, {{3, 0}, {4, 4}, {6, 8}, {0, 16}}, ".text");
  Dwarf1Die cu{0x0011, {{0x0111, 0}, {0x0121, 16}, {0x0106, lines}}, "one.c"};
  cu.children = {{0x0006, {{0x0111, 0}, {0x0121, 16}}, "start"}};
  e.add_dwarf1({cu});
  // The unit's addresses are relocated against .text as well.
  DwarfObject d(32);
  // No symbol is added, so the function name "start" has to come from the DWARF 1 entry itself.
  d.add_code(".text", nops(4));
  temp_path f(d.build(e));
  opened o(f.path);
  struct row {
    uint64_t offset;
    uint32_t line;
  } rows[] = {{0, 3}, {5, 4}, {8, 6}, {15, 6}};
  for (const row &r : rows) {
    auto a = o.at(r.offset, ".text");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.file, "one.c");
    EXPECT_EQ(a.function, "start");
    EXPECT_EQ(a.line, r.line) << r.offset;
  }
}

TEST(DwarfLookup, SeparateDebugFileBesideTheObject) {
  Encoder e;
  simple_unit(e, 4, 3);
  DwarfObject debug_file(32, elf_fixture::ET_EXEC);
  debug_file.add_code(".text", nops(4), 0x1000);
  debug_file.add_symbol({"main", ".text", 0x1000, 16});
  // An executable's DWARF holds final addresses: no relocations.
  Encoder linked;
  {
    LineProgram lp;
    lp.files = {{"t.c", 0}};
    lp.set_address(0x1000).advance_line(3).copy().special(1, 4).advance_pc(12).end_sequence();
    uint64_t line = linked.add_line_program(lp);
    Unit u;
    // Here low_pc is above 16, so high_pc has to be taken as a length, giving an end of 0x1010.
    u.root = {DW_TAG_compile_unit,
              {text(DW_AT_name, "t.c"), text(DW_AT_comp_dir, "/w"), num(DW_AT_stmt_list, DW_FORM_sec_offset, line),
               addr(DW_AT_low_pc, 0x1000), num(DW_AT_high_pc, DW_FORM_data4, 16)}};
    linked.add_unit(u);
  }
  temp_path dbg(debug_file.build(linked), "dwlk-sep.debug");
  std::ifstream in(dbg.path, std::ios::binary);
  elf_fixture::Bytes debug_bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The checksum covers the whole debug file as it stands on disk, so it can be computed only once
  // that file is complete. Any later change to the file would make the link's CRC wrong.
  uint32_t crc = vexa_crc32_update(0, debug_bytes.data(), debug_bytes.size());
  // A .gnu_debuglink section holds the file name, a terminating zero, padding to a multiple of 4
  // and the CRC. The 14 characters here and the zero make 15 bytes, one pad byte gives 16, and the
  // CRC brings the section to 20. The name must equal the one given to temp_path above.
  elf_fixture::Bytes link = elf_fixture::text_bytes("dwlk-sep.debug");
  link.push_back(0);
  while (link.size() % 4) link.push_back(0);
  // The CRC is stored in the object's byte order, low byte first.
  for (int i = 0; i < 4; ++i) link.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  DwarfObject stripped(32, elf_fixture::ET_EXEC);
  stripped.add_code(".text", nops(4), 0x1000);
  stripped.add_other(".gnu_debuglink", link);
  stripped.add_symbol({"main", ".text", 0x1000, 16});
  temp_path exe(stripped.build(Encoder{}), "dwlk-sep.exe");
  opened o(exe.path);
  auto a = o.at(4, ".text");
  EXPECT_EQ(a.file, "/w/t.c");
  EXPECT_EQ(a.line, 5u);
}

TEST(DwarfLookup, DamagedLinePrograms) {
  struct bad_case {
    const char *what;
    elf_fixture::Bytes program_tail;  // replaces the line program's opcodes
    std::string message;
  } cases[] = {
      {"HP correlation of length 0", {0, 0, 0x80}, "DWARF error: mangled line number section"},
      {"unknown extended opcode", {0, 1, 0x33}, "DWARF error: mangled line number section"},
      {"HP correlation past the end", {0, 0x7f, 0x80, 1}, "DWARF error: mangled line number section"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Encoder e;
    LineProgram lp;
    lp.files = {{"a.c", 0}};
    // The row for address 0 is emitted before the damaged bytes, and no end_sequence follows them.
    // A zero byte introduces an extended opcode and the next byte is its length: 0 leaves no room
    // for the opcode, 1 covers just the opcode 0x33, and 0x7f claims 127 bytes where the tail has
    // two left.
    lp.set_address(0, ".text").copy().raw(c.program_tail);
    uint64_t line = e.add_line_program(lp);
    Unit u;
    u.root = {DW_TAG_compile_unit,
              {text(DW_AT_name, "a.c"), num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, 0, ".text"),
               num(DW_AT_high_pc, DW_FORM_data4, 16)}};
    e.add_unit(u);
    temp_path f(object_with(e));
    opened o(f.path);
    capture_errors errors;
    auto a = o.at(0, ".text");
    // The row at address 0 was well formed, yet no line is expected: a damaged program is dropped
    // whole. The unit has no subprogram, so main comes from the symbol table.
    EXPECT_EQ(a.line, 0u);
    EXPECT_EQ(a.function, "main");
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
  }
  // A 64-bit length of all ones.
  Encoder e;
  simple_unit(e, 4, 3);
  auto &line = e.sec(".debug_line").v;
  elf_fixture::Bytes huge = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // The first four bytes are the 32-bit length of the line table. In their place go the 0xffffffff
  // escape that announces a 64-bit length and then eight bytes of 0xff as that length. The rest of
  // the header is unchanged, and the edit must be made before the object is built from the
  // encoder.
  line.erase(line.begin(), line.begin() + 4);
  line.insert(line.begin(), huge.begin(), huge.end());
  temp_path f(object_with(e));
  opened o(f.path);
  capture_errors errors;
  EXPECT_EQ(o.at(0, ".text").line, 0u);
  ASSERT_EQ(messages().size(), 1u);
  // The message must begin with this text; whatever follows the length is not compared, but is
  // printed on failure.
  EXPECT_EQ(messages()[0].rfind("DWARF error: line info data is bigger (0xffffffffffffffff)", 0), 0u) << messages()[0];
}

TEST(DwarfLookup, IndirectFormsThatNameThemselvesAreRefused) {
  Encoder e;
  simple_unit(e, 4, 3);
  Unit u;
  // DW_FORM_indirect says that the real form is stored with the value. Here that stored form is
  // DW_FORM_indirect again, and so is the one after it, so following them blindly need never reach
  // a real form. The 0x16 in the expected message is DW_FORM_indirect itself.
  Attr a{DW_AT_name, DW_FORM_indirect};
  a.indirect_form = DW_FORM_indirect;
  a.value = DW_FORM_indirect;  // and again, in the value
  u.root = {DW_TAG_compile_unit, {a}};
  e.add_unit(u);
  temp_path f(object_with(e));
  opened o(f.path);
  capture_errors errors;
  // Offset 40 is outside the first unit, which makes the reader go on to the unit with the bad
  // attribute.
  EXPECT_EQ(o.at(40, ".text").line, 0u);
  EXPECT_EQ(messages(), std::vector<std::string>{"DWARF error: invalid or unhandled FORM value: 0x16"});
}

}  // namespace

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;
using namespace dwarf_test;

// A data address that a symbol names is answered by that symbol's
// declaration: the variable's file and line.
TEST(DwarfLookup, DataAddressesAnswerThroughTheirSymbol) {
  Encoder e;
  LineProgram lp;
  lp.files = {{"d.c", 0}};
  lp.set_address(0, ".text").copy().advance_pc(16).end_sequence();
  uint64_t line = e.add_line_program(lp);
  // The location must remain the last attribute of the last DIE, because the relocation's offset
  // is counted back from the end of .debug_info.
  Attr location{DW_AT_location, DW_FORM_exprloc};
  location.block = {0x03, 0, 0, 0, 0};  // DW_OP_addr 0, relocated against .data below
  Unit u;
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, "d.c"), text(DW_AT_comp_dir, "/w"), num(DW_AT_stmt_list, DW_FORM_sec_offset, line),
             addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)},
            {{DW_TAG_variable,
              {text(DW_AT_name, "counter"), num(DW_AT_external, DW_FORM_flag, 1), num(DW_AT_decl_file, DW_FORM_data1, 1),
               num(DW_AT_decl_line, DW_FORM_data1, 42), location}}}};
  e.add_unit(u);
  // The address inside the location block, relocated like any DW_OP_addr.
  auto &info = e.sec(".debug_info").v;
  size_t at = info.size() - 5;  // the 4 address bytes, before the end of the root's children
  // The field is 4 bytes wide, as R_RISCV_32 requires. The entry is added after the unit is
  // encoded, when the offset is known, and before the object is built. It ties the variable to
  // offset 0 of .data, where the symbol counter also lies.
  e.relocs.push_back({".debug_info", at, R_RISCV_32, ".data", 0});
  DwarfObject d(32);
  d.add_code(".text", elf_fixture::Bytes(16, 0x13));
  d.add_data(".data", elf_fixture::Bytes(8, 0));
  d.add_symbol({"main", ".text", 0, 16});
  d.add_symbol({"counter", ".data", 0, 4, elf_fixture::STB_GLOBAL, elf_fixture::STT_OBJECT});
  temp_path f(d.build(e));
  opened o(f.path);
  auto a = o.at(0, ".data");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.file, "/w/d.c");
  // The line program knows no line but 1 and covers .text alone, so 42 shows that the answer came
  // from the variable's declaration.
  EXPECT_EQ(a.line, 42u);
}

// A debug link naming a FIFO beside the object is passed over without
// waiting on it.
TEST(DwarfLookup, DebugLinkToAFifoIsNotOpened) {
  // The FIFO must be in the directory where temp_path puts the executable, or the link would not
  // lead to it.
  const char *dir = getenv("TMPDIR");
  std::string fifo = std::string(dir && *dir ? dir : "/tmp") + "/dwlk-fifo.debug";
  // A FIFO left by an interrupted run would make mkfifo fail, so it is removed first.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  elf_fixture::Bytes link = elf_fixture::text_bytes("dwlk-fifo.debug");
  link.push_back(0);
  while (link.size() % 4) link.push_back(0);
  for (int i = 0; i < 4; ++i) link.push_back(0);
  DwarfObject stripped(32, elf_fixture::ET_EXEC);
  stripped.add_code(".text", elf_fixture::Bytes(16, 0x13), 0x1000);
  stripped.add_other(".gnu_debuglink", link);
  stripped.add_symbol({"main", ".text", 0x1000, 16});
  temp_path exe(stripped.build(Encoder{}), "dwlk-fifo.exe");
  opened o(exe.path);
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none. If the
  // lookup did so, the test would hang here instead of failing an expectation. With no debug data
  // reached, the symbol gives the function and the line stays 0.
  auto a = o.at(4);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.function, "main");
  EXPECT_EQ(a.line, 0u);
  unlink(fifo.c_str());
}

}  // namespace

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;
using namespace dwarf_test;

// Strings and abstract origins in the alternate file a .gnu_debugaltlink
// names beside the object.
TEST(DwarfLookup, AlternateFileStringsAndReferences) {
  Encoder alt;
  // This offset is into the alternate file's own .debug_str, so it has meaning in the main object
  // only through DW_FORM_GNU_strp_alt.
  uint64_t dir_offset = alt.add_str("/alt/dir");
  Unit shared;
  shared.root = {DW_TAG_compile_unit,
                 {text(DW_AT_name, "shared.h")},
                 {{DW_TAG_subprogram, {text(DW_AT_name, "alt_fn"), num(DW_AT_decl_line, DW_FORM_data1, 77)}, {}, "alt_fn"}}};
  alt.add_unit(shared);
  // The DIE's offset is asked for after its unit has been added, since encoding the unit is what
  // fixes it.
  uint64_t fn_offset = alt.die_offset("alt_fn");
  DwarfObject alt_file(32);
  alt_file.add_code(".text", elf_fixture::Bytes(16, 0x13));
  temp_path alt_path(alt_file.build(alt), "dwlk-alt.debug");

  Encoder e;
  LineProgram lp;
  lp.files = {{"m.c", 0}};
  lp.set_address(0, ".text").advance_line(2).copy().advance_pc(16).end_sequence();
  uint64_t line = e.add_line_program(lp);
  Unit u;
  // The directory and the function's origin are both offsets into the other file. The subprogram
  // has no name of its own, and no symbol is added to this object, so "alt_fn" can be found only
  // by following the reference.
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, "m.c"), num(DW_AT_comp_dir, DW_FORM_GNU_strp_alt, dir_offset),
             num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, 0, ".text"),
             num(DW_AT_high_pc, DW_FORM_data4, 16)},
            {{DW_TAG_subprogram,
              {num(DW_AT_abstract_origin, DW_FORM_GNU_ref_alt, fn_offset), addr(DW_AT_low_pc, 0, ".text"),
               num(DW_AT_high_pc, DW_FORM_data4, 16)}}}};
  e.add_unit(u);
  // Unlike a debug link, .gnu_debugaltlink has neither padding nor a CRC: the build ID, here 20
  // bytes counting from 0 to 19, starts right after the name's terminating zero.
  elf_fixture::Bytes link = elf_fixture::text_bytes("dwlk-alt.debug");
  link.push_back(0);
  for (int i = 0; i < 20; ++i) link.push_back(static_cast<uint8_t>(i));
  DwarfObject d(32);
  d.add_code(".text", elf_fixture::Bytes(16, 0x13));
  d.add_other(".gnu_debugaltlink", link);
  temp_path f(d.build(e), "dwlk-alt.o");
  opened o(f.path);
  auto a = o.at(4);
  EXPECT_EQ(a.file, "/alt/dir/m.c");
  EXPECT_EQ(a.line, 3u);
  EXPECT_EQ(a.function, "alt_fn");
}

}  // namespace
