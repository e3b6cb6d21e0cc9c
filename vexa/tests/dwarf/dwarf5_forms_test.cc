// The DWARF 5 forms that index tables of the unit: strings through
// .debug_str_offsets, addresses through .debug_addr, range lists through the
// offsets array of .debug_rnglists; the bases named after the attributes
// that use them; a skeleton unit read for its lines without its DWO; and
// indexes that point outside their tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vexa/target.h>
#include <vexa/vexa.h>

#include "dwarf_test_support.h"

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;
using namespace dwarf_test;

// A version 5 line program as compilers write it: directory 0 and file 0
// the unit's own, file 1 the same file again; rows at .text+0x10 (line 3)
// and .text+0x18 (line 4), ending at .text+0x20.
uint64_t add_lines(Encoder &e) {
  LineProgram p;
  p.version = 5;
  p.line_strp = true;
  p.dirs = {"/w"};
  p.files = {{"a.c", 0}, {"a.c", 0}};
  p.set_address(0x10, ".text").advance_line(2).copy().special(1, 8).advance_pc(8).end_sequence();
  return e.add_line_program(p);
}

Bytes bytes(std::initializer_list<uint64_t> list, bool leb = true) {
  Writer w;
  for (uint64_t x : list) leb ? w.uleb(x) : w.u8(x);
  return w.v;
}

struct built {
  temp_path file;
  opened object;
  explicit built(const Encoder &e) : file(make(e)), object(file.path) {}
  static elf_fixture::Bytes make(const Encoder &e) {
    DwarfObject o(32);
    o.add_code(".text", nops(32));
    o.add_symbol({"f", ".text", 0x10, 0x10});
    return o.build(e);
  }
  uint32_t symbol_line(const char *name) {
    const char *file = nullptr;
    uint32_t line = 0;
    if (!object.handle->target->locate_symbol_line(object.handle, object.symbols.data(), object.symbol(name), &file,
                                                   &line))
      return 0;
    return line;
  }
};

// Every size of the string and address index forms, with the base
// attributes after the attributes that need them: names, the compilation
// directory, the unit's and the function's addresses all resolve.
TEST(Dwarf5Forms, IndexedStringsAndAddresses) {
  struct Case {
    uint32_t str_form, addr_form;
  } cases[] = {{DW_FORM_strx1, DW_FORM_addrx1},
               {DW_FORM_strx2, DW_FORM_addrx2},
               {DW_FORM_strx3, DW_FORM_addrx3},
               {DW_FORM_strx4, DW_FORM_addrx4},
               {DW_FORM_strx, DW_FORM_addrx}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.str_form);
    Encoder e;
    uint64_t line = add_lines(e);
    // Another unit's contribution first, so a base of 8 would be wrong.
    e.add_str_offsets({"other", "x"});
    e.add_addr_table(4, {{0x70, ".text"}});
    uint64_t strings = e.add_str_offsets({"producer", "a.c", "/w", "f"});
    uint64_t addresses = e.add_addr_table(4, {{0x40, ".text"}, {0x10, ".text"}});
    Unit u;
    u.version = 5;
    u.root = {DW_TAG_compile_unit,
              {num(0x25 /* DW_AT_producer */, c.str_form, 0), num(DW_AT_name, c.str_form, 1),
               num(DW_AT_comp_dir, c.str_form, 2), num(DW_AT_stmt_list, DW_FORM_sec_offset, line),
               num(DW_AT_low_pc, c.addr_form, 1), num(DW_AT_high_pc, DW_FORM_data4, 0x10),
               num(DW_AT_str_offsets_base, DW_FORM_sec_offset, strings),
               num(DW_AT_addr_base, DW_FORM_sec_offset, addresses)},
              {{DW_TAG_subprogram,
                {num(DW_AT_low_pc, c.addr_form, 1), num(DW_AT_high_pc, DW_FORM_data4, 0x10),
                 num(DW_AT_name, c.str_form, 3), num(DW_AT_decl_line, DW_FORM_data1, 2)},
                {{DW_TAG_variable,
                  {num(DW_AT_name, c.str_form, 0), num(DW_AT_location, DW_FORM_loclistx, 1),
                   num(0x2001, DW_FORM_data16, 0)}}}}}};
    u.root.children[0].children[0].attrs[2].block = Bytes(16, 0xee);
    e.add_unit(u);
    built b(e);
    capture_errors errors;
    auto a = b.object.at(0x14);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.file, "/w/a.c");
    EXPECT_EQ(a.line, 3u);
    EXPECT_EQ(a.function, "f");
    EXPECT_EQ(b.object.at(0x1c).line, 4u);
    EXPECT_EQ(b.symbol_line("f"), 2u);
    EXPECT_EQ(messages(), std::vector<std::string>{});
  }
}

// DW_FORM_rnglistx through the offsets array of the unit's table, with every
// entry kind that indexes .debug_addr: the functions' ranges decide which
// function an address falls in.
TEST(Dwarf5Forms, RangeListsByIndex) {
  Encoder e;
  LineProgram p;
  p.version = 5;
  p.dirs = {"/w"};
  p.files = {{"a.c", 0}, {"a.c", 0}};
  p.set_address(0, ".text").copy().advance_pc(0x80).end_sequence();
  uint64_t line = e.add_line_program(p);
  uint64_t strings = e.add_str_offsets({"a.c", "/w", "g", "h", "k"});
  // Index: 0 -> .text+0, 1 -> .text+0x40, 2 -> .text+0x44, 3 -> .text+0x48.
  uint64_t addresses = e.add_addr_table(4, {{0, ".text"}, {0x40, ".text"}, {0x44, ".text"}, {0x48, ".text"}});
  e.add_list_table(".debug_rnglists", 4, {bytes({DW_RLE_end_of_list})});  // another unit's table
  uint64_t lists = e.add_list_table(
      ".debug_rnglists", 4,
      {bytes({DW_RLE_startx_endx, 2, 3, DW_RLE_end_of_list}),                                      // g
       bytes({DW_RLE_base_addressx, 1, DW_RLE_offset_pair, 0x0c, 0x10, DW_RLE_end_of_list}),       // h
       bytes({DW_RLE_startx_length, 0, 0x80, DW_RLE_end_of_list}),                                 // the unit
       bytes({DW_RLE_startx_length, 0, 4, DW_RLE_end_of_list})});                                  // k
  auto function = [](uint64_t name, uint64_t list) {
    return Die{DW_TAG_subprogram, {num(DW_AT_name, DW_FORM_strx1, name), num(DW_AT_ranges, DW_FORM_rnglistx, list)}};
  };
  Unit u;
  u.version = 5;
  u.root = {DW_TAG_compile_unit,
            {num(DW_AT_name, DW_FORM_strx1, 0), num(DW_AT_comp_dir, DW_FORM_strx1, 1),
             num(DW_AT_stmt_list, DW_FORM_sec_offset, line), num(DW_AT_low_pc, DW_FORM_addr, 0),
             num(DW_AT_ranges, DW_FORM_rnglistx, 2), num(DW_AT_str_offsets_base, DW_FORM_sec_offset, strings),
             num(DW_AT_addr_base, DW_FORM_sec_offset, addresses),
             num(DW_AT_rnglists_base, DW_FORM_sec_offset, lists)},
            {function(2, 0), function(3, 1), function(4, 3)}};
  e.add_unit(u);
  built b(e);
  capture_errors errors;
  struct probe {
    uint64_t offset;
    const char *function;
  } probes[] = {{0x02, "k"}, {0x44, "g"}, {0x47, "g"}, {0x48, ""}, {0x4c, "h"}, {0x4f, "h"}};
  for (const probe &q : probes) {
    auto a = b.object.at(q.offset);
    EXPECT_TRUE(a.ok && a.line == 1) << std::hex << q.offset;
    // Outside the three functions the name comes from the symbol table.
    if (*q.function != 0)
      EXPECT_EQ(a.function, q.function) << std::hex << q.offset;
    else
      EXPECT_TRUE(a.function != "g" && a.function != "h" && a.function != "k") << a.function;
  }
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

// A skeleton unit whose DWO is nowhere: its own line program still answers.
TEST(Dwarf5Forms, SkeletonWithoutItsDwo) {
  Encoder e;
  uint64_t line = add_lines(e);
  uint64_t strings = e.add_str_offsets({"a.dwo", "/w"});
  uint64_t addresses = e.add_addr_table(4, {{0x10, ".text"}});
  Unit u;
  u.version = 5;
  u.unit_type = 4;
  u.unit_id = 0x1122334455667788;
  u.root = {DW_TAG_skeleton_unit,
            {num(DW_AT_stmt_list, DW_FORM_sec_offset, line), num(DW_AT_dwo_name, DW_FORM_strx1, 0),
             num(DW_AT_comp_dir, DW_FORM_strx1, 1), num(DW_AT_low_pc, DW_FORM_addrx, 0),
             num(DW_AT_high_pc, DW_FORM_data4, 0x10), num(DW_AT_addr_base, DW_FORM_sec_offset, addresses),
             num(DW_AT_str_offsets_base, DW_FORM_sec_offset, strings)}};
  e.add_unit(u);
  built b(e);
  capture_errors errors;
  auto a = b.object.at(0x18);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.file, "/w/a.c");
  EXPECT_EQ(a.line, 4u);
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

// A version 5 table holding only file 0, whose program sets the file before
// its first row: the file register's initial 1 names nothing and is never
// used, so nothing is reported. A row made while it is still 1 is.
TEST(Dwarf5Forms, TableOfFileZeroOnly) {
  for (bool set_file : {true, false}) {
    SCOPED_TRACE(set_file);
    Encoder e;
    LineProgram p;
    p.version = 5;
    p.dirs = {"/w"};
    p.files = {{"a.c", 0}};
    if (set_file) p.set_file(0);
    p.set_address(0x10, ".text").advance_line(2).copy().advance_pc(8).end_sequence();
    uint64_t line = e.add_line_program(p);
    Unit u;
    u.version = 5;
    u.root = {DW_TAG_compile_unit, {text(DW_AT_comp_dir, "/w"), num(DW_AT_stmt_list, DW_FORM_sec_offset, line)}};
    e.add_unit(u);
    built b(e);
    capture_errors errors;
    auto a = b.object.at(0x14);
    EXPECT_EQ(a.line, 3u);
    EXPECT_EQ(a.file, set_file ? "/w/a.c" : "<unknown>");
    EXPECT_EQ(messages(), set_file ? std::vector<std::string>{}
                                   : std::vector<std::string>{
                                         "DWARF error: mangled line number section (bad file number)"});
  }
}

// Indexes and bases outside their tables: the offset message of the
// section, no value, and the rest of the unit still read; a range-list
// index outside the offsets array fails the unit, as any bad range list does.
TEST(Dwarf5Forms, IndexesOutsideTheirTables) {
  struct Case {
    const char *what;
    std::vector<Attr> attrs;
    bool ok;
    std::vector<std::string> messages;
  } cases[] = {
      {"string index past the table",
       {num(DW_AT_name, DW_FORM_strx, 9), num(DW_AT_low_pc, DW_FORM_addr, 0)},
       true,
       {"DWARF error: offset (44) greater than or equal to .debug_str_offsets size (24)"}},
      {"huge string index",
       {num(DW_AT_name, DW_FORM_strx, uint64_t{1} << 62), num(DW_AT_low_pc, DW_FORM_addr, 0)},
       true,
       {"DWARF error: offset (18446744073709551615) greater than or equal to .debug_str_offsets size (24)"}},
      {"address index past the table",
       {num(DW_AT_name, DW_FORM_strx1, 0), num(DW_AT_low_pc, DW_FORM_addrx4, 3), num(DW_AT_high_pc, DW_FORM_data4, 8)},
       false,
       {"DWARF error: offset (20) greater than or equal to .debug_addr size (16)"}},
      {"range list index past the offsets array",
       {num(DW_AT_name, DW_FORM_strx1, 0), num(DW_AT_ranges, DW_FORM_rnglistx, 5)},
       false,
       {"DWARF error: offset (32) greater than or equal to .debug_rnglists size (17)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Encoder e;
    uint64_t line = add_lines(e);
    uint64_t strings = e.add_str_offsets({"a.c", "/w", "x", "y"});
    uint64_t addresses = e.add_addr_table(4, {{0x10, ".text"}, {0x14, ".text"}});
    uint64_t lists = e.add_list_table(".debug_rnglists", 4, {bytes({DW_RLE_end_of_list})});
    Unit u;
    u.version = 5;
    u.root = {DW_TAG_compile_unit,
              {num(DW_AT_stmt_list, DW_FORM_sec_offset, line), num(DW_AT_comp_dir, DW_FORM_strx1, 1),
               num(DW_AT_str_offsets_base, DW_FORM_sec_offset, strings),
               num(DW_AT_addr_base, DW_FORM_sec_offset, addresses),
               num(DW_AT_rnglists_base, DW_FORM_sec_offset, lists)}};
    u.root.attrs.insert(u.root.attrs.end(), c.attrs.begin(), c.attrs.end());
    e.add_unit(u);
    built b(e);
    capture_errors errors;
    auto a = b.object.at(0x14);
    EXPECT_EQ(a.ok && a.line == 3, c.ok);
    EXPECT_EQ(messages(), c.messages);
  }
}

}  // namespace
