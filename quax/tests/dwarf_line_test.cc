// DWARF line information end to end: sources assembled by the built program,
// .debug_line and the minimal compilation unit read back through the library.
// The line program is decoded here by a small state machine that follows the
// DWARF standard (sections 6.2.2 to 6.2.5), and the rows it yields are
// compared with the source lines; header bytes are compared with the values
// the standard's encodings give.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vexa/handle.h>
#include <vexa/reloc-contents.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "assembled_object.h"
#include "quax_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Row {
  uint64_t address;
  uint32_t file;
  uint32_t line;
  uint32_t column;
  bool is_stmt;
  bool end;
  bool operator==(const Row &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Row &r) {
  return out << "{" << r.address << "," << r.file << "," << r.line << "," << r.column << ","
             << r.is_stmt << "," << r.end << "}";
}

struct LineUnit {
  unsigned version = 0;
  unsigned address_size = 0;
  unsigned min_insn = 0, max_ops = 0, default_stmt = 0, opcode_base = 0, line_range = 0;
  int line_base = 0;
  std::vector<uint8_t> standard_lengths;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, uint64_t>> files;  // name, directory index
  std::vector<Bytes> md5s;
  std::vector<Row> rows;
  Bytes program;
  bool ok = false;
};

uint64_t uleb(const Bytes &b, size_t *at) {
  uint64_t v = 0;
  int shift = 0;
  while (*at < b.size()) {
    uint8_t c = b[(*at)++];
    if (shift < 64) v |= uint64_t(c & 0x7f) << shift;
    shift += 7;
    if ((c & 0x80) == 0) break;
  }
  return v;
}

int64_t sleb(const Bytes &b, size_t *at) {
  int64_t v = 0;
  int shift = 0;
  uint8_t c = 0;
  while (*at < b.size()) {
    c = b[(*at)++];
    if (shift < 64) v |= int64_t(c & 0x7f) << shift;
    shift += 7;
    if ((c & 0x80) == 0) break;
  }
  if (shift < 64 && (c & 0x40) != 0) v |= -(int64_t(1) << shift);
  return v;
}

uint64_t le(const Bytes &b, size_t at, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n && at + i < b.size(); ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

std::string cstr(const Bytes &b, size_t *at) {
  std::string s;
  while (*at < b.size() && b[*at] != 0) s += char(b[(*at)++]);
  ++*at;
  return s;
}

// One unit of .debug_line, decoded as a consumer must read it. Addresses of
// DW_LNE_set_address are the bytes as stored (the relocation's addend is not
// added), so sources under test keep their code at offset 0 of .text.
LineUnit decode_line(const Bytes &b, unsigned address_size) {
  LineUnit u;
  size_t at = 0;
  uint64_t length = le(b, 0, 4);
  at = 4;
  size_t end = 4 + length;
  if (end > b.size()) return u;
  u.version = unsigned(le(b, at, 2));
  at += 2;
  u.address_size = address_size;
  if (u.version >= 5) {
    u.address_size = b[at];
    at += 2;
  }
  uint64_t header_length = le(b, at, 4);
  at += 4;
  size_t program = at + header_length;
  u.min_insn = b[at++];
  if (u.version >= 4) u.max_ops = b[at++];
  u.default_stmt = b[at++];
  u.line_base = int8_t(b[at++]);
  u.line_range = b[at++];
  u.opcode_base = b[at++];
  for (unsigned i = 1; i < u.opcode_base; ++i) u.standard_lengths.push_back(b[at++]);
  if (u.version < 5) {
    while (b[at] != 0) u.dirs.push_back(cstr(b, &at));
    ++at;
    while (b[at] != 0) {
      std::string name = cstr(b, &at);
      uint64_t dir = uleb(b, &at);
      uleb(b, &at);
      uleb(b, &at);
      u.files.push_back({name, dir});
    }
    ++at;
  } else {
    unsigned dir_formats = b[at++];
    std::vector<std::pair<uint64_t, uint64_t>> df;
    for (unsigned i = 0; i < dir_formats; ++i) {
      uint64_t c = uleb(b, &at);
      df.push_back({c, uleb(b, &at)});
    }
    uint64_t dir_count = uleb(b, &at);
    for (uint64_t i = 0; i < dir_count; ++i) u.dirs.push_back(cstr(b, &at));
    unsigned file_formats = b[at++];
    std::vector<std::pair<uint64_t, uint64_t>> ff;
    for (unsigned i = 0; i < file_formats; ++i) {
      uint64_t c = uleb(b, &at);
      ff.push_back({c, uleb(b, &at)});
    }
    uint64_t file_count = uleb(b, &at);
    for (uint64_t i = 0; i < file_count; ++i) {
      std::string name;
      uint64_t dir = 0;
      Bytes md5;
      for (auto [content, form] : ff) {
        if (form == 8) name = cstr(b, &at);
        else if (form == 15) dir = uleb(b, &at);
        else if (form == 30) {
          md5.assign(b.begin() + long(at), b.begin() + long(at) + 16);
          at += 16;
        } else return u;
        (void)content;
      }
      u.files.push_back({name, dir});
      u.md5s.push_back(md5);
    }
  }
  if (at != program) return u;
  u.program.assign(b.begin() + long(program), b.begin() + long(end));
  // The state machine.
  uint64_t address = 0;
  uint32_t file = 1, line = 1, column = 0;
  bool is_stmt = u.default_stmt != 0;
  at = program;
  while (at < end) {
    uint8_t op = b[at++];
    if (op >= u.opcode_base) {
      unsigned adjusted = op - u.opcode_base;
      address += (adjusted / u.line_range) * u.min_insn;
      line = uint32_t(int64_t(line) + u.line_base + int(adjusted % u.line_range));
      u.rows.push_back({address, file, line, column, is_stmt, false});
      continue;
    }
    switch (op) {
      case 0: {
        uint64_t len = uleb(b, &at);
        size_t next = at + len;
        uint8_t ext = b[at++];
        if (ext == 1) {
          u.rows.push_back({address, file, line, column, is_stmt, true});
          address = 0;
          file = 1;
          line = 1;
          column = 0;
          is_stmt = u.default_stmt != 0;
        } else if (ext == 2) {
          address = le(b, at, unsigned(len - 1));
        }
        at = next;
        break;
      }
      case 1: u.rows.push_back({address, file, line, column, is_stmt, false}); break;
      case 2: address += uleb(b, &at) * u.min_insn; break;
      case 3: line = uint32_t(int64_t(line) + sleb(b, &at)); break;
      case 4: file = uint32_t(uleb(b, &at)); break;
      case 5: column = uint32_t(uleb(b, &at)); break;
      case 6: is_stmt = !is_stmt; break;
      case 7: break;
      case 8: address += ((255 - u.opcode_base) / u.line_range) * u.min_insn; break;
      case 9:
        address += le(b, at, 2);
        at += 2;
        break;
      case 10: case 11: break;
      case 12: uleb(b, &at); break;
      default: return u;
    }
  }
  u.ok = true;
  return u;
}

class DwarfLineTest : public quax_runner::AssembledObjectTest {
 protected:
  DwarfLineTest() : AssembledObjectTest("quax-dwarf") {}

  // The library's own line lookup for an offset of .text.
  bool lookup(uint64_t offset, std::string *file, uint32_t *line) {
    const char *f = nullptr, *function = nullptr;
    uint32_t discriminator = 0;
    vexa_section *text = vexa_find_section_named(object_, ".text");
    if (!object_->target->locate_source_line(object_, symbols(), text, offset, &f, &function,
                                              line, &discriminator))
      return false;
    *file = f != nullptr ? f : "";
    return true;
  }
};

// -g on a source without directives: one row per instruction, rows of one
// line shared, every step after the first a fixed_advance_pc of the
// instruction sizes, and an end of sequence after the last byte.
TEST_F(DwarfLineTest, SourceRowsUnderG) {
  assemble_ok("add a0,a0,a1\nadd a0,a0,a1\n\nsub a0,a0,a1\nsub a0,a0,a1 ; sub a0,a0,a1\n",
              {"-g", "-mno-relax"});
  LineUnit u = decode_line(relocated(".debug_line"), 8);
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(u.version, 3u);
  EXPECT_EQ(u.min_insn, 1u);
  EXPECT_EQ(u.default_stmt, 1u);
  EXPECT_EQ(u.line_base, -5);
  EXPECT_EQ(u.line_range, 14u);
  EXPECT_EQ(u.opcode_base, 13u);
  EXPECT_EQ(u.standard_lengths, (std::vector<uint8_t>{0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(u.dirs, (std::vector<std::string>{dir_.path()}));
  ASSERT_EQ(u.files.size(), 1u);
  EXPECT_EQ(u.files[0], (std::pair<std::string, uint64_t>{"t.s", 1}));
  std::vector<Row> want = {{0, 1, 1, 0, true, false},
                           {4, 1, 2, 0, true, false},
                           {8, 1, 4, 0, true, false},
                           {12, 1, 5, 0, true, false},
                           {20, 1, 5, 0, true, true}};
  EXPECT_EQ(u.rows, want);
  // set_address, copy; then advance_line, fixed_advance_pc, copy per row.
  Bytes program = {0, 9, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1,   3, 1, 9, 4, 0, 1,
                   3, 2, 9, 4, 0, 1, 3, 1, 9, 4, 0, 1,   9, 8, 0, 0, 1, 1};
  EXPECT_EQ(u.program, program);
  std::string file;
  uint32_t line = 0;
  ASSERT_TRUE(lookup(8, &file, &line));
  EXPECT_EQ(line, 4u);
  EXPECT_NE(file.find("t.s"), std::string::npos) << file;
}

// .file and .loc: the tables of DWARF 3 and 4, columns, flags and is_stmt.
TEST_F(DwarfLineTest, FileAndLocDirectives) {
  const char *source =
      ".file 1 \"src/a.c\"\n.file 2 \"inc/b.h\"\n"
      ".loc 1 10 3\nnop\n.loc 2 7 0 is_stmt 0\nnop\n.loc 1 12 5 prologue_end\nnop\n";
  for (int level : {3, 4}) {
    assemble_ok(source, {"--gdwarf-" + std::to_string(level), "-mno-relax"});
    LineUnit u = decode_line(relocated(".debug_line"), 8);
    ASSERT_TRUE(u.ok) << level;
    EXPECT_EQ(u.version, unsigned(level));
    EXPECT_EQ(u.max_ops, level >= 4 ? 1u : 0u);
    EXPECT_EQ(u.dirs, (std::vector<std::string>{"src", "inc"}));
    ASSERT_EQ(u.files.size(), 2u);
    EXPECT_EQ(u.files[0], (std::pair<std::string, uint64_t>{"a.c", 1}));
    EXPECT_EQ(u.files[1], (std::pair<std::string, uint64_t>{"b.h", 2}));
    std::vector<Row> want = {{0, 1, 10, 3, true, false},
                             {4, 2, 7, 0, false, false},
                             {8, 1, 12, 5, false, false},
                             {12, 1, 12, 5, false, true}};
    EXPECT_EQ(u.rows, want);
  }
}

// Line 0 is how a compiler marks code that belongs to no source line: the
// row is written, so that code does not take the line of the row before it.
TEST_F(DwarfLineTest, LineZeroRowsAreWritten) {
  for (int level : {3, 5}) {
    // A .loc without a column keeps the one before.
    assemble_ok(".file 1 \"a.c\"\n.loc 1 5 2\nnop\n.loc 1 0 0\nnop\n.loc 1 0 3\nnop\n.loc 1 7\nnop\n",
                {"--gdwarf-" + std::to_string(level), "-mno-relax"});
    LineUnit u = decode_line(relocated(".debug_line"), 8);
    ASSERT_TRUE(u.ok) << level;
    std::vector<Row> want = {{0, 1, 5, 2, true, false},
                             {4, 1, 0, 0, true, false},
                             {8, 1, 0, 3, true, false},
                             {12, 1, 7, 3, true, false},
                             {16, 1, 7, 3, true, true}};
    EXPECT_EQ(u.rows, want) << level;
  }
}

// DWARF 5: file 0 with its directory and an MD5 whose bytes are in the order
// the number is written (a checksum that starts with a zero byte is still
// one); the entry formats name the MD5 as data16.
TEST_F(DwarfLineTest, Dwarf5FileTable) {
  assemble_ok(".file 0 \"/work\" \"m.c\" md5 0x00112233445566778899aabbccddeeff\n"
              ".file 1 \"m.c\" md5 0x00112233445566778899aabbccddeeff\n.loc 1 3\nnop\n",
              {"--gdwarf-5", "-mno-relax"});
  Bytes line = relocated(".debug_line");
  LineUnit u = decode_line(line, 8);
  ASSERT_TRUE(u.ok);
  EXPECT_EQ(u.version, 5u);
  EXPECT_EQ(u.address_size, 8u);
  EXPECT_EQ(line[7], 0) << "segment selector size";
  EXPECT_EQ(u.dirs, (std::vector<std::string>{"/work"}));
  ASSERT_EQ(u.files.size(), 2u);
  EXPECT_EQ(u.files[0].first, "m.c");
  Bytes md5 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(u.md5s[0], md5);
  EXPECT_EQ(u.rows.size(), 2u);
  // The unit header of DWARF 5: version, unit type DW_UT_compile, address
  // size, abbreviation offset.
  Bytes info = contents(".debug_info");
  ASSERT_GE(info.size(), 12u);
  EXPECT_EQ(le(info, 4, 2), 5u);
  EXPECT_EQ(info[6], 1);
  EXPECT_EQ(info[7], 8);
}

// The minimal unit at -g with code in .text only: low and high pc, version 2
// header layout, the abbreviation table as the DWARF codes spell it.
TEST_F(DwarfLineTest, MinimalUnit) {
  assemble_ok("nop\nnop\n", {"-g", "-mno-relax", "-march=rv32i", "-mabi=ilp32"});
  Bytes abbrev = contents(".debug_abbrev");
  Bytes want_abbrev = {1, 0x11, 0, 0x10, 6, 0x11, 1, 0x12, 1, 3, 0x0e, 0x1b, 0x0e,
                       0x25, 0x0e, 0x13, 5, 0, 0, 0};
  EXPECT_EQ(abbrev, want_abbrev);
  Bytes info = contents(".debug_info");
  // length, version 2, abbrev offset, address size 4, code 1, stmt_list,
  // low pc, high pc, three string offsets, language.
  ASSERT_EQ(info.size(), 4u + 2 + 4 + 1 + 1 + 4 + 4 + 4 + 12 + 2);
  EXPECT_EQ(le(info, 0, 4), info.size() - 4);
  EXPECT_EQ(le(info, 4, 2), 2u);
  EXPECT_EQ(info[10], 4);
  EXPECT_EQ(info[11], 1);
  EXPECT_EQ(le(info, info.size() - 2, 2), 0x8001u);
  Bytes aranges = relocated(".debug_aranges");
  // Header padded to 8 (twice the address size), one pair, a zero pair.
  ASSERT_EQ(aranges.size(), 8u + 8 + 8 + 8);
  EXPECT_EQ(le(aranges, 0, 4), aranges.size() - 4);
  EXPECT_EQ(le(aranges, 4, 2), 2u);
  EXPECT_EQ(aranges[10], 4);
  EXPECT_EQ(le(aranges, 20, 4), 8u) << "length of .text";
  Bytes str = contents(".debug_str");
  std::string text(str.begin(), str.end());
  EXPECT_NE(text.find(std::string("Tolmer QUAX 2.35") + '\0'), std::string::npos);
  EXPECT_EQ(text.rfind(dir_.path() + "/t.s", 0), 0u);
}

// Two code sections: .debug_ranges with a base-address entry and DW_AT_ranges.
TEST_F(DwarfLineTest, RangesForTwoSections) {
  assemble_ok("nop\n.section .text.b,\"ax\"\nnop\nnop\n", {"-g", "-mno-relax"});
  Bytes abbrev = contents(".debug_abbrev");
  ASSERT_GE(abbrev.size(), 7u);
  EXPECT_EQ(abbrev[5], 0x55);
  EXPECT_EQ(abbrev[6], 6);
  Bytes ranges = contents(".debug_ranges");
  ASSERT_EQ(ranges.size(), 4u * 16);
  EXPECT_EQ(le(ranges, 0, 8), ~uint64_t{0});
  Bytes info = contents(".debug_info");
  EXPECT_EQ(le(info, 4, 2), 2u);
}

// The unit made for -g: from version 4 on its section offsets have the form
// DW_FORM_sec_offset; a version 5 unit finds its ranges in .debug_rnglists
// and its file table starts with the source file itself (file 0).
TEST_F(DwarfLineTest, MinimalUnitFormsByVersion) {
  for (int level : {3, 4, 5}) {
    for (bool two_sections : {false, true}) {
      SCOPED_TRACE(std::to_string(level) + (two_sections ? ", two sections" : ", one section"));
      assemble_ok(two_sections ? "nop\n.section .text.b,\"ax\"\nnop\nnop\n" : "nop\nnop\n",
                  {"--gdwarf-" + std::to_string(level), "-mno-relax"});
      const uint8_t offset_form = level >= 4 ? 0x17 : 6;
      Bytes abbrev = contents(".debug_abbrev");
      ASSERT_GE(abbrev.size(), 7u);
      EXPECT_EQ(abbrev[3], 0x10);  // DW_AT_stmt_list
      EXPECT_EQ(abbrev[4], offset_form);
      if (two_sections) {
        EXPECT_EQ(abbrev[5], 0x55);  // DW_AT_ranges
        EXPECT_EQ(abbrev[6], offset_form);
      }
      EXPECT_EQ(has_section(".debug_ranges"), two_sections && level < 5);
      EXPECT_EQ(has_section(".debug_rnglists"), two_sections && level >= 5);
      if (two_sections && level >= 5) {
        // Header (length, version 5, address size 8, no segment selector, no
        // offsets), a start-end entry per section, the end of the list.
        Bytes lists = relocated(".debug_rnglists");
        ASSERT_EQ(lists.size(), 12u + 2 * 17 + 1);
        EXPECT_EQ(le(lists, 0, 4), lists.size() - 4);
        EXPECT_EQ(le(lists, 4, 2), 5u);
        EXPECT_EQ(lists[6], 8);
        EXPECT_EQ(lists[7], 0);
        EXPECT_EQ(le(lists, 8, 4), 0u);
        EXPECT_EQ(lists[12], 6);
        EXPECT_EQ(le(lists, 21, 8) - le(lists, 13, 8), 4u);
        EXPECT_EQ(lists[29], 6);
        EXPECT_EQ(le(lists, 38, 8) - le(lists, 30, 8), 8u);
        EXPECT_EQ(lists[46], 0);
        // DW_AT_ranges, after the header and stmt_list, names the first entry.
        EXPECT_EQ(le(relocated(".debug_info"), 17, 4), 12u);
      }
      LineUnit u = decode_line(relocated(".debug_line"), 8);
      ASSERT_TRUE(u.ok);
      ASSERT_FALSE(u.files.empty());
      EXPECT_EQ(u.files[0].first, "t.s");
      Bytes str = contents(".debug_str");
      EXPECT_EQ(std::string(str.begin(), str.end()).rfind(dir_.path() + "/t.s", 0), 0u);
    }
  }
}

// Rows 0x10000 bytes apart: the address step is a set_address, not a
// fixed_advance_pc.
TEST_F(DwarfLineTest, FarRowsUseSetAddress) {
  assemble_ok("nop\n.skip 0x10000\nnop\n", {"-g", "-mno-relax"});
  LineUnit u = decode_line(relocated(".debug_line"), 8);
  ASSERT_TRUE(u.ok);
  // First row; then advance_line 2, set_address, copy; then the end step.
  Bytes tail = {3, 2, 0, 9, 2};
  ASSERT_GE(u.program.size(), 12u + tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), u.program.begin() + 12));
  EXPECT_EQ(u.program[12 + 5 + 8], 1);
  EXPECT_EQ(u.program.back(), 1);
}

// .loc without -g still gives .debug_info a version readers accept.
TEST_F(DwarfLineTest, LocWithoutOptionWritesVersionTwoInfo) {
  assemble_ok(".file 1 \"a.s\"\n.loc 1 1\nnop\n", {"-mno-relax"});
  Bytes info = contents(".debug_info");
  ASSERT_GE(info.size(), 6u);
  EXPECT_EQ(le(info, 4, 2), 2u);
  LineUnit u = decode_line(relocated(".debug_line"), 8);
  EXPECT_EQ(u.version, 3u);
}

// Labels get rows only after .loc_mark_labels 1.
TEST_F(DwarfLineTest, MarkLabels) {
  assemble_ok(".file 1 \"a.s\"\n.loc_mark_labels 1\n.loc 1 5\nnop\nx:\nnop\n", {"-mno-relax"});
  LineUnit u = decode_line(relocated(".debug_line"), 8);
  ASSERT_TRUE(u.ok);
  // The .loc row, then the label's row at 4 on the same line.
  ASSERT_EQ(u.rows.size(), 3u);
  EXPECT_EQ(u.rows[1].address, 4u);
  EXPECT_EQ(u.rows[1].line, 5u);
}

TEST_F(DwarfLineTest, DirectiveErrors) {
  struct Case {
    std::string source;
    std::string message;
    std::vector<std::string> options = {};
  } cases[] = {
      // File 0 is refused where the level was named below 5; without a named
      // level it raises the level instead (Dwarf5FormsRaiseUnsetLevel).
      {".file 0 \"a.s\"\n", "file number less than one", {"--gdwarf-4"}},
      {".file 0 \"/d\" \"a.c\" md5 0x00112233445566778899aabbccddeeff\n.loc 0 1\n",
       "file number less than one", {"--gdwarf-3"}},
      {".file 1 \"a.s\"\n.loc 0 1\n", "file number less than one", {"--gdwarf-2"}},
      {".file 1 \"a.s\"\n.file 1 \"b.s\"\n",
       "file table slot 1 is already occupied by a different file (a.s vs b.s)"},
      {".loc 3 1\n", "unassigned file number 3"},
      {".file 1 \"a.s\"\n.loc 0 1\n", "file number less than one"},
      {".file 1 \"a.s\"\n.loc 1 1 is_stmt 2\n", "is_stmt value not 0 or 1"},
      {".file 1 \"a.s\"\n.loc 1 1 isa -1\n", "isa number less than zero"},
      {".file 1 \"a.s\"\n.loc 1 1 discriminator -1\n", "discriminator less than zero"},
      {".file 1 \"a.s\"\n.loc 1 1 view 1\n", "numeric view can only be asserted to zero"},
      {".file 1 \"a.s\"\n.loc 1 1 frobnicate\n", "unknown .loc sub-directive `frobnicate'"},
      {".loc_mark_labels 2\n", "expected 0 or 1"},
      // A row keeps 32-bit numbers: larger ones are refused, never cut to another.
      {".file 1 \"a.s\"\n.loc 1 4294967297\nnop\n", "line number 4294967297 is out of range"},
      {".file 1 \"a.s\"\n.loc 1 ~0\nnop\n", "line number -1 is out of range"},
      {".file 1 \"a.s\"\n.loc 1 1 4294967296\nnop\n", "column number 4294967296 is out of range"},
      {".file 1 \"a.s\"\n.loc 1 1 isa 4294967296\nnop\n", "isa number 4294967296 is out of range"},
      {".file 1 \"a.s\"\n.loc 1 1 discriminator 4294967296\nnop\n",
       "discriminator 4294967296 is out of range"},
  };
  for (const Case &c : cases) {
    run(c.source, c.options);
    EXPECT_EQ(status_, 1) << c.source;
    EXPECT_NE(err_.find("Error: " + c.message + "\n"), std::string::npos) << c.source << err_;
  }
}

// Line numbers past INT_MAX are kept exactly: from a preprocessor's marker
// (the rows of -g count on from it) and from .loc up to the largest 32-bit one.
TEST_F(DwarfLineTest, LargeLineNumbersKeptExactly) {
  assemble_ok("# 2147483648 \"x.c\"\nnop\nnop\n", {"-g", "-mno-relax"});
  LineUnit u = decode_line(relocated(".debug_line"), 8);
  ASSERT_TRUE(u.ok);
  ASSERT_EQ(u.rows.size(), 3u);
  EXPECT_EQ(u.rows[0].line, 2147483648u);
  EXPECT_EQ(u.rows[1].line, 2147483649u);
  assemble_ok(".file 1 \"a.s\"\n.loc 1 4294967295 4294967295\nnop\n", {"-mno-relax"});
  u = decode_line(relocated(".debug_line"), 8);
  ASSERT_TRUE(u.ok);
  ASSERT_FALSE(u.rows.empty());
  EXPECT_EQ(u.rows[0].line, 4294967295u);
  EXPECT_EQ(u.rows[0].column, 4294967295u);
}

// The file table costs what the source names: a number of ten million (or the
// largest) is one entry, and a table with numbers left free below the highest
// is refused with one message for the first free number, not one per number.
TEST_F(DwarfLineTest, SparseFileNumbers) {
  for (const char *number : {"10000000", "4294967295"}) {
    SCOPED_TRACE(number);
    run(std::string(".file ") + number + " \"a.c\"\n.loc " + number + " 1\nnop\n", {});
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s: Error: unassigned file number 1\n");
  }
  run(".file 1 \"a.c\"\n.file 3 \"c.c\"\n.file 4 \"d.c\"\n.loc 4 1\nnop\n", {});
  EXPECT_EQ(err_, "t.s: Assembler messages:\nt.s: Error: unassigned file number 2\n");
  // Named but never used by a row, a large number costs nothing either.
  assemble_ok(".file 100000000 \"a.c\"\nnop\n", {});
  assemble_ok(".file 2 \"b.c\"\n.file 1 \"a.c\"\n.loc 2 7\nnop\n", {});
  LineUnit u = decode_line(relocated(".debug_line"), 8);
  ASSERT_TRUE(u.ok);
  ASSERT_EQ(u.files.size(), 2u);
  EXPECT_EQ(u.files[0].first, "a.c");
  EXPECT_EQ(u.files[1].first, "b.c");
  ASSERT_FALSE(u.rows.empty());
  EXPECT_EQ(u.rows[0].file, 2u);
  EXPECT_EQ(u.rows[0].line, 7u);
}

TEST_F(DwarfLineTest, AcceptedForms) {
  // Two identical .file directives; A.s and a.s are two files; file 0 at
  // level 5.
  assemble_ok(".file 1 \"a.s\"\n.file 1 \"a.s\"\n.file 2 \"A.s\"\n.loc 2 1\nnop\n", {});
  LineUnit u = decode_line(relocated(".debug_line"), 8);
  ASSERT_EQ(u.files.size(), 2u);
  EXPECT_EQ(u.files[1].first, "A.s");
  assemble_ok(".file 0 \"d\" \"z.s\"\n.loc 0 4\nnop\n", {"--gdwarf-5"});
  u = decode_line(relocated(".debug_line"), 8);
  ASSERT_TRUE(u.ok);
  ASSERT_FALSE(u.rows.empty());
  EXPECT_EQ(u.rows[0].file, 0u);
  EXPECT_EQ(u.rows[0].line, 4u);
  // A drive-letter path keeps its whole text as the name.
  assemble_ok(".file 1 \"C:/x.s\"\n.file 2 \"p/q/r.s\"\n.loc 1 1\nnop\n", {});
  u = decode_line(relocated(".debug_line"), 8);
  EXPECT_EQ(u.dirs, (std::vector<std::string>{"p/q"}));
  ASSERT_EQ(u.files.size(), 2u);
  EXPECT_EQ(u.files[0], (std::pair<std::string, uint64_t>{"C:/x.s", 0}));
  EXPECT_EQ(u.files[1], (std::pair<std::string, uint64_t>{"r.s", 1}));
}

// What a compiler writing DWARF 5 hands its assembler without naming a
// level: file 0, and files with a directory and an MD5. Either raises the
// unset level to 5 and the .loc rows use those files. A directory without an
// MD5, as DWARF 4 compilers write it, is read at the level in force.
TEST_F(DwarfLineTest, Dwarf5FormsRaiseUnsetLevel) {
  const std::string md5 = " md5 0x00112233445566778899aabbccddeeff\n";
  struct Case {
    std::string source;
    std::vector<std::string> options;
    unsigned version;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, uint64_t>> files;
    Row first;
  } cases[] = {
      {".file 0 \"/w\" \"m.c\"" + md5 + ".loc 0 7 2\nnop\n", {}, 5, {"/w"}, {{"m.c", 0}},
       {0, 0, 7, 2, true, false}},
      {".file 0 \"/w\" \"m.c\"\n.loc 0 7\nnop\n", {"-g"}, 5, {"/w"}, {{"m.c", 0}},
       {0, 0, 7, 0, true, false}},
      {".file 0 \"/w\" \"m.c\"" + md5 + ".file 1 \"/w\" \"m.c\"" + md5 + ".file 2 \"/i\" \"h.h\"" + md5 +
           ".loc 2 9\nnop\n",
       {}, 5, {"/w", "/i"}, {{"m.c", 0}, {"m.c", 0}, {"h.h", 1}}, {0, 2, 9, 0, true, false}},
      {".file 1 \"/w\" \"m.c\"" + md5 + ".loc 1 3\nnop\n", {}, 5, {".", "/w"}, {{"", 0}, {"m.c", 1}},
       {0, 1, 3, 0, true, false}},
      {".file 1 \"/w\" \"m.c\"\n.file 2 \"/i\" \"h.h\"\n.loc 2 4\nnop\n", {}, 3, {"/w", "/i"},
       {{"m.c", 1}, {"h.h", 2}}, {0, 2, 4, 0, true, false}},
      {".file 1 \"/w\" \"m.c\"\n.loc 1 4\nnop\n", {"--gdwarf-4"}, 4, {"/w"}, {{"m.c", 1}},
       {0, 1, 4, 0, true, false}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> options = c.options;
    options.push_back("-mno-relax");
    assemble_ok(c.source, options);
    LineUnit u = decode_line(relocated(".debug_line"), 8);
    ASSERT_TRUE(u.ok) << c.source;
    EXPECT_EQ(u.version, c.version) << c.source;
    EXPECT_EQ(u.dirs, c.dirs) << c.source;
    EXPECT_EQ(u.files, c.files) << c.source;
    ASSERT_FALSE(u.rows.empty()) << c.source;
    EXPECT_EQ(u.rows[0], c.first) << c.source;
  }
}

TEST_F(DwarfLineTest, DuplicateLineSectionIsFatal) {
  run(".file 1 \"a.s\"\n.loc 1 1\nnop\n.section .debug_line\n.byte 0\n", {});
  EXPECT_EQ(status_, 1);
  EXPECT_NE(err_.find("duplicate .debug_line sections"), std::string::npos) << err_;
}

// Location views: a view asserted to be 0 holds at a new address and is
// refused for a second row at the same address.
TEST_F(DwarfLineTest, AssertedViews) {
  assemble_ok(".file 1 \"a.s\"\n.loc 1 1 view 0\nnop\n.loc 1 2 view 0\nnop\n"
              ".loc 1 3 view v3\n.loc 1 4 view v4\nnop\n.byte v4\n",
              {"-mno-relax"});
  Bytes text = contents(".text");
  // v4 names the second row at the third instruction's address: view 1.
  ASSERT_GE(text.size(), 13u);
  EXPECT_EQ(text[12], 1);
  run(".file 1 \"a.s\"\n.loc 1 1\n.loc 1 2 view 0\nnop\n", {});
  EXPECT_EQ(status_, 1);
  EXPECT_NE(err_.find("Error: view number mismatch\n"), std::string::npos) << err_;
  // A forced reset restarts the numbering at the same address.
  assemble_ok(".file 1 \"a.s\"\n.loc 1 1\n.loc 1 2 view -0\nnop\n", {});
}

// Rows after jumps that relaxation may still resize get views that are
// expressions of the row before: a chain of three and more of them, as a
// compiler writes for optimised code, numbers each from the last (a new
// address after each jump, the same address for two rows at the nop), also
// under -g, where every instruction has a row of its own.
TEST_F(DwarfLineTest, ViewChainsOverRelaxableJumps) {
  assemble_ok(".file 1 \"a.s\"\n.loc 1 1 view 0\nj .\n.loc 1 2 view .LVU1\nj .\n"
              ".loc 1 3 view .LVU2\n.loc 1 4 view .LVU3\nnop\n.data\n.byte .LVU1, .LVU2, .LVU3\n");
  EXPECT_EQ(contents(".data"), (Bytes{0, 0, 1}));
  assemble_ok("j .\nj .\nj .\n.loc 1 4 view 0\nnop\n", {"-g"});
}

}  // namespace
