// Edge cases of units, attribute forms, line programs and DWARF 1, and
// hostile or large inputs: every query must end, answer sensibly and leave no
// sanitizer report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "dwarf_test_support.h"

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;

using namespace dwarf_test;

elf_fixture::Bytes build(const Encoder &e, size_t words = 64, int bits = 32) {
  DwarfObject o(bits);
  o.add_code(".text", nops(words));
  return o.build(e);
}

Die root(uint64_t line, std::vector<Attr> more = {}) {
  Die d{DW_TAG_compile_unit,
        {text(DW_AT_name, "a.c"), text(DW_AT_comp_dir, "/w"), num(DW_AT_stmt_list, DW_FORM_sec_offset, line)}};
  d.attrs.insert(d.attrs.end(), more.begin(), more.end());
  return d;
}

// Line programs whose answers follow from the standard's state machine.
TEST(DwarfEdges, LineProgramsAnswerByTheStateMachine) {
  struct probe {
    uint64_t offset;
    uint32_t line;
    const char *file;
  };
  struct Case {
    const char *what;
    LineProgram program;
    std::vector<probe> probes;
    std::vector<std::string> messages;
  };
  auto base = [] {
    LineProgram p;
    p.files = {{"a.c", 0}, {"b.c", 0}, {"c.c", 0}};
    return p;
  };
  std::vector<Case> cases;
  {
    // Two rows at one address: only the second remains.
    LineProgram p = base();
    p.set_address(0, ".text").advance_line(1).copy().advance_line(1).copy().advance_pc(8).end_sequence();
    cases.push_back({"duplicate rows", p, {{0, 3, "/w/a.c"}}, {}});
  }
  {
    // [0x100, 0x200) line 10 and the nested [0x100, 0x180) line 20: the larger wins.
    LineProgram p = base();
    p.set_address(0x100, ".text").advance_line(9).copy().advance_pc(0x100).end_sequence();
    p.set_address(0x100, ".text").advance_line(19).copy().advance_pc(0x80).end_sequence();
    // [0x180, 0x280) starting inside the first: trimmed to start at 0x200.
    p.set_address(0x180, ".text").advance_line(29).copy().advance_pc(0x100).end_sequence();
    cases.push_back({"nested and overlapping sequences", p,
                     {{0x100, 10, "/w/a.c"}, {0x17c, 10, "/w/a.c"}, {0x1fc, 10, "/w/a.c"}, {0x200, 30, "/w/a.c"}},
                     {}});
  }
  {
    // Rows out of order within a sequence: placed by address.
    LineProgram p = base();
    p.set_address(8, ".text").advance_line(7).copy();
    p.set_address(0, ".text").advance_line(-6).copy();
    p.set_address(4, ".text").advance_line(2).copy();
    p.set_address(16, ".text").end_sequence();
    cases.push_back({"rows out of order", p, {{0, 2, "/w/a.c"}, {4, 4, "/w/a.c"}, {12, 8, "/w/a.c"}}, {}});
  }
  {
    // File 0 in a version 4 program: "<unknown>" without a message;
    // file 5 of three: the message and "<unknown>".
    LineProgram p = base();
    p.version = 4;
    p.set_address(0, ".text").set_file(0).copy().set_file(5).advance_pc(4).copy().advance_pc(4).end_sequence();
    cases.push_back({"bad file numbers", p, {{0, 1, "<unknown>"}, {4, 1, "<unknown>"}},
                     {"DWARF error: mangled line number section (bad file number)"}});
  }
  {
    // Maximum 4 operations, minimum length 8: advance_pc 2 from index 3 moves 8 and leaves index 1.
    LineProgram p = base();
    p.version = 4;
    p.max_ops = 4;
    p.min_insn = 8;
    p.set_address(0, ".text").advance_pc(3).copy().advance_pc(2).advance_line(1).copy().advance_pc(8).end_sequence();
    cases.push_back({"VLIW operation index", p, {{0, 1, "/w/a.c"}, {8, 2, "/w/a.c"}}, {}});
  }
  {
    // A special opcode with line range 0 fails the unit silently.
    LineProgram p = base();
    p.line_range = 0;
    p.set_address(0, ".text").raw({20}).end_sequence();
    cases.push_back({"line range 0", p, {{0, 0, ""}}, {}});
  }
  {
    // Directory selection: an absolute sub-directory replaces the compilation directory.
    LineProgram p;
    p.dirs = {"sub", "/abs"};
    p.files = {{"a.c", 1}, {"b.c", 2}, {"/root/c.c", 1}};
    p.set_address(0, ".text").copy().set_file(2).advance_pc(4).copy().set_file(3).advance_pc(4).copy()
        .advance_pc(4).end_sequence();
    cases.push_back({"directories", p, {{0, 1, "/w/sub/a.c"}, {4, 1, "/abs/b.c"}, {8, 1, "/root/c.c"}}, {}});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Encoder e;
    Unit u;
    u.root = root(e.add_line_program(c.program));
    e.add_unit(u);
    object_file o(build(e, 128));
    capture_errors errors;
    for (const probe &p : c.probes) {
      auto a = o.at(p.offset);
      EXPECT_EQ(a.line, p.line) << std::hex << p.offset;
      EXPECT_EQ(a.file, p.file) << std::hex << p.offset;
    }
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST(DwarfEdges, UnitHeadersAndAttributes) {
  struct Case {
    const char *what;
    Unit unit;
    uint64_t offset;
    std::string file;
    uint32_t line;
    std::vector<std::string> messages;
  };
  std::vector<Case> cases;
  auto program = [](Encoder &e) {
    LineProgram p;
    p.files = {{"a.c", 0}};
    p.set_address(0, ".text").copy().advance_pc(64).end_sequence();
    return e.add_line_program(p);
  };
  Encoder e;
  uint64_t line = program(e);
  {
    Unit u;
    u.root = root(line);
    u.root.attrs[1] = text(DW_AT_comp_dir, "host.:/src/dir");
    cases.push_back({"host prefix of the compilation directory", u, 0, "/src/dir/a.c", 1, {}});
  }
  {
    Unit u;
    u.root = root(line);
    u.root.attrs[1] = text(DW_AT_comp_dir, "c:/dir");
    cases.push_back({"a drive letter stays", u, 0, "c:/dir/a.c", 1, {}});
  }
  {
    Unit u;
    u.dwarf64 = true;
    u.root = root(line, {addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 64)});
    cases.push_back({"64-bit unit", u, 4, "/w/a.c", 1, {}});
  }
  {
    Unit u;
    u.root = root(line);
    // Two strings indexing a table the file lacks: said once.
    Attr strx{0x25 /* DW_AT_producer */, DW_FORM_strx, 1};
    u.root.attrs.push_back(strx);
    u.root.attrs.push_back(Attr{0x6e /* DW_AT_linkage_name */, DW_FORM_strx, 2});
    cases.push_back({"strx without a string offsets section", u, 0, "/w/a.c", 1,
                     {"DWARF error: can't find .debug_str_offsets section."}});
  }
  {
    Unit u;
    u.root = root(line);
    u.root.attrs[1] = num(DW_AT_comp_dir, DW_FORM_data1, 1);
    cases.push_back({"non-string compilation directory", u, 0, "a.c", 1,
                     {"DWARF error: DW_AT_comp_dir attribute encountered with a non-string form"}});
  }
  {
    Unit u;
    u.version = 5;
    Attr md5{0x2001, DW_FORM_data16};
    md5.block = elf_fixture::Bytes(16, 0x5a);
    u.root = root(line, {md5});
    cases.push_back({"data16 is read", u, 0, "/w/a.c", 1, {}});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Encoder each;
    program(each);
    each.add_unit(c.unit);
    object_file o(build(each));
    capture_errors errors;
    auto a = o.at(c.offset);
    EXPECT_EQ(a.file, c.file);
    EXPECT_EQ(a.line, c.line);
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST(DwarfEdges, RangeListsWithBaseEntries) {
  for (unsigned size : {4u, 8u}) {
    SCOPED_TRACE(size);
    Encoder e;
    LineProgram p;
    p.addr_size = size;
    p.files = {{"a.c", 0}};
    p.set_address(0x20, ".text").advance_line(4).copy().advance_pc(0x10).end_sequence();
    uint64_t line = e.add_line_program(p);
    uint64_t largest = size == 8 ? ~uint64_t{0} : 0xffffffffu;
    // Base 0x10, then [0x10, 0x20) and [0x20, 0x30) join into one range.
    uint64_t ranges = e.add_ranges(size, {{largest, 0x10}, {0, 0x10}, {0x10, 0x20}});
    Unit u;
    u.addr_size = size;
    u.root = root(line, {num(DW_AT_ranges, DW_FORM_sec_offset, ranges)});
    e.add_unit(u);
    object_file o(build(e, 64, size == 8 ? 64 : 32));
    EXPECT_EQ(o.at(0x24).line, 5u);
    EXPECT_EQ(o.at(0x40).line, 0u);
  }
}

TEST(DwarfEdges, DwarfOnePaddingSiblingsAndMissingLines) {
  // Only padding: nothing found.
  {
    Encoder e;
    e.append(".debug", {4, 0, 0, 0, 5, 0, 0, 0, 0});
    object_file o(build(e));
    EXPECT_FALSE(o.at(0).ok && o.at(0).line != 0);
  }
  // A unit without a statement list: no line; a backward sibling ends the walk.
  {
    Encoder e;
    uint64_t lines = e.add_dwarf1_lines(16, {{3, 0}, {4, 8}});
    Dwarf1Die no_lines{0x0011, {{0x0111, 0}, {0x0121, 16}}, "x.c"};
    Dwarf1Die back{0x0011, {{0x0111, 16}, {0x0121, 32}, {0x0106, lines}}, "b.c"};
    back.sibling_override = 1;
    Dwarf1Die after{0x0011, {{0x0111, 32}, {0x0121, 48}, {0x0106, lines}}, "c.c"};
    e.add_dwarf1({no_lines, back, after});
    object_file o(build(e));
    EXPECT_EQ(o.at(4).line, 0u);
    EXPECT_EQ(o.at(40).line, 0u);
    // The address equal to the last entry's matches no line.
    EXPECT_EQ(o.at(24).line, 0u);
    EXPECT_EQ(o.at(16).file, "b.c");
    EXPECT_EQ(o.at(16).line, 3u);
  }
}

TEST(DwarfEdges, HostileNestingEnds) {
  // A DIE whose form is DW_FORM_indirect followed by a million more.
  {
    Encoder e;
    LineProgram p;
    p.files = {{"a.c", 0}};
    p.set_address(0, ".text").copy().advance_pc(8).end_sequence();
    Unit u;
    u.root = root(e.add_line_program(p), {addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 8)});
    u.root.children = {{DW_TAG_subprogram, {Attr{DW_AT_name, DW_FORM_indirect, 0, "", "", "", {}, 0, DW_FORM_indirect}}}};
    e.add_unit(u);
    auto &info = e.sec(".debug_info").v;
    // Grow the unit with a million more indirect form codes before its end.
    size_t insert_at = info.size() - 1;
    info.insert(info.begin() + static_cast<std::ptrdiff_t>(insert_at), 1000000, DW_FORM_indirect);
    uint32_t length = static_cast<uint32_t>(info.size() - 4);
    for (int i = 0; i < 4; ++i) info[i] = static_cast<uint8_t>(length >> (8 * i));
    object_file o(build(e));
    capture_errors errors;
    auto a = o.at(0);
    EXPECT_EQ(a.line, 0u);
    EXPECT_EQ(messages(), std::vector<std::string>{"DWARF error: invalid or unhandled FORM value: 0x16"});
  }
  // Two specifications per DIE, 100 deep: one link followed per DIE, the
  // recursion limit reported once.
  {
    Encoder e;
    LineProgram p;
    p.files = {{"a.c", 0}};
    p.set_address(0, ".text").copy().advance_pc(8).end_sequence();
    std::vector<Die> chain;
    for (int i = 0; i < 101; ++i) {
      Die d{DW_TAG_subprogram, {}, {}, "s" + std::to_string(i)};
      std::string next = "s" + std::to_string(i + 1 < 101 ? i + 1 : i);
      d.attrs = {ref(DW_AT_specification, next), ref(DW_AT_specification, next)};
      chain.push_back(d);
    }
    chain.push_back({DW_TAG_subprogram,
                     {ref(DW_AT_specification, "s0"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 8)}});
    Unit u;
    u.root = root(e.add_line_program(p), {addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 8)});
    u.root.children = chain;
    e.add_unit(u);
    object_file o(build(e));
    capture_errors errors;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(o.at(0).line, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(messages(), std::vector<std::string>{"DWARF error: abstract instance recursion detected"});
  }
}

// 50,000 units, each with a function whose abstract origin (with a
// declaration file) lies in the next unit; queries over all of them stay
// linear.
TEST(DwarfEdges, ManyUnitsChainedByAbstractOrigin) {
  const int units = 50000;
  Encoder e;
  for (int i = 0; i < units; ++i) {
    LineProgram p;
    p.files = {{"a.c", 0}};
    p.set_address(4 * static_cast<uint64_t>(i), ".text").copy().advance_pc(4).end_sequence();
    uint64_t line = e.add_line_program(p);
    Unit u;
    u.root = root(line, {addr(DW_AT_low_pc, 4 * static_cast<uint64_t>(i), ".text"), num(DW_AT_high_pc, DW_FORM_data4, 4)});
    Die origin{DW_TAG_subprogram,
               {text(DW_AT_name, "f" + std::to_string(i)), num(DW_AT_decl_file, DW_FORM_data1, 1),
                num(DW_AT_decl_line, DW_FORM_data1, 9)},
               {},
               "o" + std::to_string(i)};
    Die concrete{DW_TAG_subprogram,
                 {ref(DW_AT_abstract_origin, "o" + std::to_string(i + 1 < units ? i + 1 : i), DW_FORM_ref_addr),
                  addr(DW_AT_low_pc, 4 * static_cast<uint64_t>(i), ".text"), num(DW_AT_high_pc, DW_FORM_data4, 4)}};
    u.root.children = {origin, concrete};
    e.add_unit(u);
  }
  object_file o(build(e, units));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < units; i += 97) {
    auto a = o.at(4 * static_cast<uint64_t>(i));
    EXPECT_EQ(a.function, "f" + std::to_string(i + 1 < units ? i + 1 : i));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;
using namespace dwarf_test;

uint64_t one_sequence(Encoder &e, uint64_t low, uint64_t size, int line, const std::string &file = "a.c") {
  LineProgram p;
  p.files = {{file, 0}};
  p.set_address(low, ".text").advance_line(line - 1).copy().advance_pc(size).end_sequence();
  return e.add_line_program(p);
}

TEST(DwarfEdges, LengthEscapeReferencesAndCompetingAnswers) {
  // A 32-bit length of 0 escapes to a 4-byte length with 8-byte offsets.
  {
    Encoder e;
    Unit u;
    u.zero_escape = true;
    u.root = {DW_TAG_compile_unit,
              {text(DW_AT_name, "a.c"), text(DW_AT_comp_dir, "/w", DW_FORM_strp),
               num(DW_AT_stmt_list, DW_FORM_sec_offset, one_sequence(e, 0, 16, 6))}};
    e.add_unit(u);
    object_file o(build(e));
    EXPECT_EQ(o.at(4).file, "/w/a.c");
    EXPECT_EQ(o.at(4).line, 6u);
  }
  // DW_FORM_ref_addr 0 names nothing; DW_FORM_ref4 0 is an invalid reference.
  for (uint32_t form : {DW_FORM_ref_addr, DW_FORM_ref4}) {
    Encoder e;
    Unit u;
    u.root = {DW_TAG_compile_unit,
              {text(DW_AT_name, "a.c"), num(DW_AT_stmt_list, DW_FORM_sec_offset, one_sequence(e, 0, 16, 6))},
              {{DW_TAG_subprogram,
                {ref(DW_AT_abstract_origin, "", form), addr(DW_AT_low_pc, 0, ".text"),
                 num(DW_AT_high_pc, DW_FORM_data4, 16)}}}};
    e.add_unit(u);
    object_file o(build(e));
    capture_errors errors;
    EXPECT_EQ(o.at(4).line, form == DW_FORM_ref_addr ? 6u : 0u);
    EXPECT_EQ(messages(), form == DW_FORM_ref_addr ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"DWARF error: invalid abstract instance DIE ref"});
  }
  // Nested functions of the same range length: the later in DIE order wins.
  {
    Encoder e;
    Unit u;
    u.root = {DW_TAG_compile_unit,
              {text(DW_AT_name, "a.c"), num(DW_AT_language, DW_FORM_data1, DW_LANG_C99),
               num(DW_AT_stmt_list, DW_FORM_sec_offset, one_sequence(e, 0, 16, 6))},
              {{DW_TAG_subprogram,
                {text(DW_AT_name, "outer"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)},
                {{DW_TAG_subprogram,
                  {text(DW_AT_name, "inner"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)}}}}}};
    e.add_unit(u);
    object_file o(build(e));
    EXPECT_EQ(o.at(4).function, "inner");
  }
  // Two units over one address: the one whose sequence is smaller answers.
  {
    Encoder e;
    Unit wide, narrow;
    wide.root = {DW_TAG_compile_unit,
                 {text(DW_AT_name, "wide.c"), num(DW_AT_stmt_list, DW_FORM_sec_offset, one_sequence(e, 0, 64, 10, "wide.c")),
                  addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 64)}};
    narrow.root = {DW_TAG_compile_unit,
                   {text(DW_AT_name, "narrow.c"),
                    num(DW_AT_stmt_list, DW_FORM_sec_offset, one_sequence(e, 16, 16, 20, "narrow.c")),
                    addr(DW_AT_low_pc, 16, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)}};
    e.add_unit(narrow);
    e.add_unit(wide);
    object_file o(build(e));
    EXPECT_EQ(o.at(40).file, "wide.c");  // reads both units
    EXPECT_EQ(o.at(20).file, "narrow.c");
    EXPECT_EQ(o.at(20).line, 20u);
    EXPECT_EQ(o.at(4).file, "wide.c");
  }
}

}  // namespace

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;
using namespace dwarf_test;

// What relaxing assemblers write: a version 3 program whose address advance
// is the difference of two labels (an ADD16/SUB16 pair), and a version 5 unit
// whose DW_AT_ranges is in .debug_rnglists.
TEST(DwarfEdges, AssemblerLayoutsAddSubAdvancesAndRangeLists) {
  Encoder e;
  LineProgram p;
  p.version = 3;
  p.files = {{"s.s", 0}};
  p.set_address(0x20, ".text").advance_line(4).copy();
  p.fixed_advance_pc(0, "g", 0, "f", 0).advance_line(1).copy();
  p.advance_pc(8).end_sequence();
  uint64_t line = e.add_line_program(p);
  // The range list: offset pairs from the unit's base (its low_pc, relocated).
  Writer w;
  w.u32(0);  // length, patched below
  w.u16(5);
  w.u8(4);
  w.u8(0);
  w.u32(0);
  uint64_t first_entry = w.v.size();
  w.u8(4);  // DW_RLE_offset_pair
  w.uleb(0x20);
  w.uleb(0x30);
  w.u8(0);  // DW_RLE_end_of_list
  w.put(0, w.v.size() - 4, 4);
  uint64_t at = e.append(".debug_rnglists", w.v);
  Unit u;
  u.version = 5;
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, "s.s"), text(DW_AT_comp_dir, "/w"), num(DW_AT_stmt_list, DW_FORM_sec_offset, line),
             addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_ranges, DW_FORM_sec_offset, at + first_entry)}};
  e.add_unit(u);
  DwarfObject d(32);
  d.add_code(".text", nops(16));
  d.add_symbol({"f", ".text", 0x20, 8});
  d.add_symbol({"g", ".text", 0x28, 8});
  object_file o(d.build(e));
  EXPECT_EQ(o.at(0x24).line, 5u);
  EXPECT_EQ(o.at(0x28).line, 6u);  // 0x20 + (g - f)
  EXPECT_EQ(o.at(0x2c).file, "/w/s.s");
}

}  // namespace

namespace {

using namespace dwarf_encoder;
using namespace dwarf_test;

// Units whose abbreviation offsets all point into one long table: each would
// parse the rest of it again. Reading ends within a small multiple of the
// section's size.
TEST(DwarfEdges, OverlappingAbbreviationTablesStayLinear) {
  const unsigned count = 20000;
  Writer abbrev, info;
  std::vector<std::pair<uint64_t, uint64_t>> entries;  // offset, number
  for (unsigned n = 1; n <= count; ++n) {
    entries.push_back({abbrev.v.size(), n});
    abbrev.uleb(n);
    abbrev.uleb(0x11);
    abbrev.u8(0);
    abbrev.u8(0);
    abbrev.u8(0);
  }
  abbrev.u8(0);
  for (const auto &entry : entries) {
    Writer number;
    number.uleb(entry.second);
    info.u32(2 + 4 + 1 + number.v.size());
    info.u16(4);
    info.u32(entry.first);
    info.u8(4);
    info.raw(number.v);
  }
  Encoder e;
  e.append(".debug_abbrev", abbrev.v);
  e.append(".debug_info", info.v);
  dwarf_object::DwarfObject d(32);
  d.add_code(".text", nops(4));
  object_file o(d.build(e));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(o.at(0).line, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
