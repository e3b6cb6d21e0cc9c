// The objects and expected texts the DWARF display tests of quirnel (-W,
// --dwarf) and yorrick (-w, --debug-dump) share: both programs print the same
// DWARF lines for the same object. Objects come from the DWARF encoder of the
// library's tests; expected texts follow from the bytes written.
#pragma once

#include <cstdio>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dwarf_object.h"

namespace dwarf_display_fixture {

using namespace dwarf_encoder;
using elf_fixture::Bytes;

constexpr std::uint32_t DW_TAG_compile_unit = 0x11, DW_TAG_variable = 0x34;
constexpr std::uint32_t DW_AT_stmt_list = 0x10, DW_AT_low_pc = 0x11, DW_AT_high_pc = 0x12, DW_AT_name = 0x03,
                        DW_AT_comp_dir = 0x1b, DW_AT_producer = 0x25, DW_AT_language = 0x13;

// What the assembler writes with -g for two nops in t.s: rows at .text 0 and
// 4 and the end of the sequence at 8, and one unit naming t.s. version 5
// makes both the unit and the line program version 5.
inline Bytes two_nops(int bits = 32, int version = 2, bool line_strp = false, const std::string &file = "t.s") {
  Encoder e;
  const unsigned address_size = bits == 64 ? 8 : 4;
  LineProgram p;
  p.version = version >= 5 ? 5 : 3;
  p.addr_size = address_size;
  p.line_strp = line_strp;
  // Version 5 counts files from 0 and its file register still starts at 1:
  // entry 0 (the unit's own name) and entry 1 both name t.s.
  if (version >= 5) p.dirs = {"/work"};
  p.files = {{file, 0}};
  if (version >= 5) p.files.push_back({file, 0});
  p.set_address(0, ".text").copy();
  p.raw({9, 4, 0}).copy();
  p.raw({9, 4, 0}).end_sequence();
  e.add_line_program(p);
  Unit u;
  u.version = version;
  u.addr_size = address_size;
  Attr stmt = num(DW_AT_stmt_list, version >= 4 ? DW_FORM_sec_offset : DW_FORM_data4, 0);
  u.root = Die{DW_TAG_compile_unit,
               {stmt, addr(DW_AT_low_pc, 0, ".text"), addr(DW_AT_high_pc, 8, ".text"),
                text(DW_AT_name, file, DW_FORM_strp), text(DW_AT_comp_dir, "/work", DW_FORM_strp),
                text(DW_AT_producer, "quax 1.0", DW_FORM_strp), num(DW_AT_language, DW_FORM_data2, 0x8001)}};
  e.add_unit(u);
  dwarf_object::DwarfObject o(bits);
  o.add_code(".text", {0x13, 0, 0, 0, 0x13, 0, 0, 0});
  return o.build(e);
}

// An object holding exactly the given debug sections, byte for byte.
inline Bytes raw_sections(const std::vector<std::pair<std::string, Bytes>> &sections, int bits = 32) {
  Encoder e;
  for (const auto &s : sections) e.sec(s.first).raw(s.second);
  dwarf_object::DwarfObject o(bits);
  o.add_code(".text", {0x13, 0, 0, 0});
  return o.build(e, false);
}

// A version 4 unit header (32-bit, address size 4, abbreviations at 0)
// followed by the DIE bytes.
inline Bytes v4_unit(const Bytes &dies) {
  Writer w;
  w.u32(7 + dies.size());
  w.u16(4);
  w.u32(0);
  w.u8(4);
  w.raw(dies);
  return w.v;
}

const std::string kInfo =
    "Contents of the .debug_info section:\n\n"
    "  Compilation Unit @ offset 0x0:\n"
    "   Length:        0x22 (32-bit)\n"
    "   Version:       2\n"
    "   Abbrev Offset: 0x0\n"
    "   Pointer Size:  4\n"
    " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
    "    <c>   DW_AT_stmt_list   : 0x0\n"
    "    <10>   DW_AT_low_pc      : 0x0\n"
    "    <14>   DW_AT_high_pc     : 0x8\n"
    "    <18>   DW_AT_name        : (indirect string, offset: 0x0): t.s\n"
    "    <1c>   DW_AT_comp_dir    : (indirect string, offset: 0x4): /work\n"
    "    <20>   DW_AT_producer    : (indirect string, offset: 0xa): quax 1.0\n"
    "    <24>   DW_AT_language    : 32769\t(MIPS assembler)\n"
    "\n";

const std::string kAbbrev =
    "Contents of the .debug_abbrev section:\n\n"
    "  Number TAG (0x0)\n"
    "   1      DW_TAG_compile_unit    [no children]\n"
    "    DW_AT_stmt_list    DW_FORM_data4\n"
    "    DW_AT_low_pc       DW_FORM_addr\n"
    "    DW_AT_high_pc      DW_FORM_addr\n"
    "    DW_AT_name         DW_FORM_strp\n"
    "    DW_AT_comp_dir     DW_FORM_strp\n"
    "    DW_AT_producer     DW_FORM_strp\n"
    "    DW_AT_language     DW_FORM_data2\n"
    "    DW_AT value: 0     DW_FORM value: 0\n"
    "\n";

const std::string kRawLine =
    "Raw dump of debug contents of section .debug_line:\n\n"
    "  Offset:                      0x0\n"
    "  Length:                      50\n"
    "  DWARF Version:               3\n"
    "  Prologue Length:             26\n"
    "  Minimum Instruction Length:  1\n"
    "  Initial value of 'is_stmt':  1\n"
    "  Line Base:                   -5\n"
    "  Line Range:                  14\n"
    "  Opcode Base:                 13\n"
    "\n Opcodes:\n"
    "  Opcode 1 has 0 args\n  Opcode 2 has 1 arg\n  Opcode 3 has 1 arg\n  Opcode 4 has 1 arg\n"
    "  Opcode 5 has 1 arg\n  Opcode 6 has 0 args\n  Opcode 7 has 0 args\n  Opcode 8 has 0 args\n"
    "  Opcode 9 has 1 arg\n  Opcode 10 has 0 args\n  Opcode 11 has 0 args\n  Opcode 12 has 1 arg\n"
    "\n The Directory Table is empty.\n"
    "\n The File Name Table (offset 0x1c):\n"
    "  Entry\tDir\tTime\tSize\tName\n"
    "  1\t0\t0\t0\tt.s\n"
    "\n"
    " Line Number Statements:\n"
    "  [0x00000024]  Extended opcode 2: set Address to 0x0\n"
    "  [0x0000002b]  Copy\n"
    "  [0x0000002c]  Advance PC by fixed size amount 4 to 0x4\n"
    "  [0x0000002f]  Copy (view 1)\n"
    "  [0x00000030]  Advance PC by fixed size amount 4 to 0x8\n"
    "  [0x00000033]  Extended opcode 1: End of Sequence\n\n"
    "\n";

// The decoded rows: file name padded to 35, line in 11, address in 18
// ("0" for 0), the view (blank for the first row of a sequence), "x" for
// is_stmt.
const std::string kDecodedLine =
    "Contents of the .debug_line section:\n\n"
    "CU: t.s:\n"
    "File name                            Line number    Starting address    View    Stmt\n"
    "t.s                                            1                   0               x\n"
    "t.s                                            1                 0x4       1       x\n"
    "t.s                                            1                 0x8       2       x\n"
    "\n"
    "\n";

const std::string kStr =
    "Contents of the .debug_str section:\n\n"
    "  0x00000000 742e7300 2f776f72 6b007175 61782031 t.s./work.quax 1\n"
    "  0x00000010 2e3000                              .0.\n"
    "\n";

// One case run through both programs: each program's arguments before the
// file name, and what the DWARF display prints.
struct Case {
  std::string name;
  Bytes object;
  std::vector<std::string> yorrick_args;
  std::vector<std::string> quirnel_args;
  std::string out;                 // the whole DWARF output, when exact
  std::vector<std::string> lines;  // otherwise lines it must contain
  std::string err;                 // each line after the program's prefix
  int status;
};

// The expected standard error: each line of a case's text after the
// program's prefix.
inline std::string prefixed(const std::string &program, const std::string &text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size() - 1;
    out += program + ": " + text.substr(at, nl + 1 - at);
    at = nl + 1;
  }
  return out;
}

inline std::vector<Case> shared_cases() {
  std::vector<Case> cases;
  const Bytes nops = two_nops();
  cases.push_back({"info", nops, {"--debug-dump=info"}, {"--dwarf=info"}, kInfo, {}, "", 0});
  cases.push_back({"abbrev", nops, {"-wa"}, {"-Wa"}, kAbbrev, {}, "", 0});
  cases.push_back({"rawline", nops, {"--debug-dump=rawline"}, {"-Wl"}, kRawLine, {}, "", 0});
  cases.push_back({"decodedline", nops, {"-wL"}, {"--dwarf=decodedline"}, kDecodedLine, {}, "", 0});
  cases.push_back({"both line forms", nops, {"-wlL"}, {"-WLl"}, kRawLine + kDecodedLine, {}, "", 0});
  cases.push_back({"str", nops, {"-ws"}, {"-Ws"}, kStr, {}, "", 0});
  cases.push_back({"hello", raw_sections({{".debug_str", {'h', 'e', 'l', 'l', 'o', 0}}}), {"-ws"}, {"-Ws"},
                   "Contents of the .debug_str section:\n\n  0x00000000 68656c6c 6f00" + std::string(23, ' ') +
                       "hello.\n\n",
                   {}, "", 0});
  // Version 5: the unit type comes before the address size; file entries
  // count from 0, so rows name t.s.
  cases.push_back({"version 5", two_nops(32, 5), {"-wiL"}, {"-WiL"}, "",
                   {"   Version:       5\n", "   Pointer Size:  4\n",
                    "t.s                                            1                 0x4       1       x\n"},
                   "", 0});
  // Names in .debug_line_str: the directory table and the rows read them
  // through their offsets.
  cases.push_back({"line_strp", two_nops(32, 5, true), {"-wlL"}, {"-WlL"}, "",
                   {" The Directory Table (offset 0x22, lines 1, columns 1):\n  Entry\tName\n"
                    "  0\t(indirect line string, offset: 0x0): /work\n",
                    "CU: ./t.s:\n",
                    "t.s                                            1                 0x8       2       x\n"},
                   "", 0});
  // A file name of 40 characters: the decoded rows show its last 35, and
  // the whole name with the wide option of each program.
  const std::string forty = "a_source_file_with_a_forty_char_name.s";
  const Bytes long_name = two_nops(32, 2, false, "ab" + forty);
  const std::string row_tail = "  " + std::string(10, ' ') + "1" + std::string(19, ' ') + "0" + std::string(15, ' ') + "x\n";
  cases.push_back({"decodedline long name", long_name, {"-wL"}, {"-WL"}, "",
                   {"\n" + forty.substr(3) + row_tail}, "", 0});
  cases.push_back({"decodedline long name wide", long_name, {"-wL", "-W"}, {"-WL", "-w"}, "",
                   {"\nab" + forty + row_tail}, "", 0});
  cases.push_back({"rv64", two_nops(64), {"-wi"}, {"-Wi"}, "", {"   Pointer Size:  8\n", "DW_AT_high_pc     : 0x8\n"}, "", 0});
  return cases;
}

}  // namespace dwarf_display_fixture

namespace dwarf_display_fixture {

// A version 5 unit: unit type, address size 4, abbreviations at 0.
inline Bytes v5_unit(std::uint8_t unit_type, const Bytes &rest) {
  Writer w;
  w.u32(8 + rest.size());
  w.u16(5);
  w.u8(unit_type);
  w.u8(4);
  w.u32(0);
  w.raw(rest);
  return w.v;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// DW_AT_const_value in DW_FORM_data16 holding the bytes 00 to 0f.
inline Bytes data16_die() {
  Bytes d = {1};
  for (int i = 0; i < 16; ++i) d.push_back(static_cast<std::uint8_t>(i));
  return d;
}
const Bytes kData16Abbrev = {1, 0x11, 0, 0x1c, 0x1e, 0, 0, 0};
const std::string kData16Line = "    <d>   DW_AT_const_value : 0x0f0e0d0c0b0a09080706050403020100\n";

// A compile unit named "a" with one child variable named "b".
const Bytes kNestedAbbrev = {1, 0x11, 1, 0x03, 0x08, 0, 0, 2, 0x34, 0, 0x03, 0x08, 0, 0, 0};
const Bytes kNestedDies = {1, 'a', 0, 2, 'b', 0, 0};

// A unit whose DIE is followed by four end-of-sibling markers at level 0 and
// one more DIE, so the zeros are not section padding.
const Bytes kPlainAbbrev = {1, 0x11, 0, 0, 0, 0};
const Bytes kBogusDies = {1, 0, 0, 0, 0, 1};

// A version 3 line program header whose opcode base of 255 is the last byte
// of the section.
const Bytes kOpcodeBaseAtEnd = {11, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 1, 0xfb, 14, 255};

// The CIE of a .debug_frame: version 1, no augmentation, code factor 1, data
// factor -4, return address in r1, and the CFA at sp + 0.
const Bytes kFrameCie = {0x0c, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 0, 1, 0x7c, 1, 0x0c, 2, 0};
const std::string kFrameCieText =
    "\n00000000 0000000c ffffffff CIE\n"
    "  Version:               1\n"
    "  Augmentation:          \"\"\n"
    "  Code alignment factor: 1\n"
    "  Data alignment factor: -4\n"
    "  Return address column: 1\n"
    "\n"
    "  DW_CFA_def_cfa: r2 (sp) ofs 0\n";

// An FDE of that CIE over 8 bytes at 0: sp drops by 16 after 4 bytes, ra
// is saved at cfa-4, and two nops pad it.
inline Bytes frame_with_fde() {
  Bytes b = kFrameCie;
  const Bytes fde = {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0x44, 0x0e, 0x10, 0x81, 0x01, 0, 0, 0};
  b.insert(b.end(), fde.begin(), fde.end());
  return b;
}

inline std::vector<Case> frame_cases() {
  std::vector<Case> cases;
  cases.push_back({"frame cie", raw_sections({{".debug_frame", kFrameCie}}), {"-wf"}, {"-Wf"},
                   "Contents of the .debug_frame section:\n\n" + kFrameCieText + "\n", {}, "", 0});
  cases.push_back({"frame fde", raw_sections({{".debug_frame", frame_with_fde()}}), {"-wf"}, {"-Wf"},
                   "Contents of the .debug_frame section:\n\n" + kFrameCieText +
                       "\n00000010 00000014 00000000 FDE cie=00000000 pc=00000000..00000008\n"
                       "  DW_CFA_advance_loc: 4 to 00000004\n"
                       "  DW_CFA_def_cfa_offset: 16\n"
                       "  DW_CFA_offset: r1 (ra) at cfa-4\n"
                       "  DW_CFA_nop\n  DW_CFA_nop\n  DW_CFA_nop\n\n",
                   {}, "", 0});
  cases.push_back({"frame interpreted", raw_sections({{".debug_frame", frame_with_fde()}}), {"-wF"}, {"-WF"},
                   "Contents of the .debug_frame section:\n\n"
                   "\n00000000 0000000c ffffffff CIE \"\" cf=1 df=-4 ra=1\n"
                   "   LOC   CFA      \n"
                   "00000000 sp+0     \n"
                   "\n00000010 00000014 00000000 FDE cie=00000000 pc=00000000..00000008\n"
                   "   LOC   CFA      ra    \n"
                   "00000000 sp+0     u     \n"
                   "00000004 sp+16    c-4   \n\n",
                   {}, "", 0});
  // An FDE before its CIE starts from the rules of the CIE's initial
  // instructions (here the CFA at sp + 0 and s0 saved at cfa-8), just as
  // when the CIE comes first: the FDE rows of the two orders agree.
  {
    const Bytes cie = {0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 0, 1, 0x7c, 1, 0x0c, 2, 0, 0x88, 0x02, 0, 0};
    auto fde = [](std::uint8_t cie_at) {
      return Bytes{0x14, 0, 0, 0, cie_at, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0x44, 0x0e, 0x10, 0x81, 0x01, 0, 0, 0};
    };
    const std::string cie_rows = " CIE \"\" cf=1 df=-4 ra=1\n"
                                 "   LOC   CFA      s0    \n"
                                 "00000000 sp+0     c-8   \n";
    const std::string fde_rows = "   LOC   CFA      ra    s0    \n"
                                 "00000000 sp+0     u     c-8   \n"
                                 "00000004 sp+16    c-4   c-8   \n";
    cases.push_back({"frame cie first", raw_sections({{".debug_frame", concat({cie, fde(0)})}}), {"-wF"}, {"-WF"},
                     "Contents of the .debug_frame section:\n\n"
                     "\n00000000 00000010 ffffffff" + cie_rows +
                         "\n00000014 00000014 00000000 FDE cie=00000000 pc=00000000..00000008\n" + fde_rows + "\n",
                     {}, "", 0});
    cases.push_back({"frame fde first", raw_sections({{".debug_frame", concat({fde(0x18), cie})}}), {"-wF"}, {"-WF"},
                     "Contents of the .debug_frame section:\n\n"
                     "\n00000000 00000014 00000018 FDE cie=00000018 pc=00000000..00000008\n" + fde_rows +
                         "\n00000018 00000010 ffffffff" + cie_rows + "\n",
                     {}, "", 0});
  }
  // Operands whose product with an alignment factor leaves the 32-bit
  // offsets (or the address) are reported as corrupt in both forms and
  // change no rule; the boundary -2^31 is still an offset.
  {
    auto fde_of = [](Bytes ops, std::string *nops) {
      while (ops.size() % 4 != 0) {
        ops.push_back(0);
        *nops += "  DW_CFA_nop\n";
      }
      Bytes b = kFrameCie;
      Writer w;
      w.u32(12 + ops.size());
      w.u32(0);
      w.u32(0);
      w.u32(8);
      w.raw(ops);
      b.insert(b.end(), w.v.begin(), w.v.end());
      return b;
    };
    auto fde_line = [](const Bytes &frame) {
      char text[96];
      std::snprintf(text, sizeof text, "\n00000010 %08x 00000000 FDE cie=00000000 pc=00000000..00000008\n",
                    static_cast<unsigned>(frame.size() - 20));
      return std::string(text);
    };
    const Bytes raw_ops = {
        0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01,  // offset r1, 2^63
        0x05, 1, 0x80, 0x80, 0x80, 0x80, 0x02,                              // offset_extended r1, 2^29
        0x05, 1, 0x81, 0x80, 0x80, 0x80, 0x02,                              // 2^29 + 1
        0x2f, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f,  // negative, -2^63
        0x2f, 1, 0x01,                                                      // negative, 1
        0x11, 1, 0x7f,                                                      // offset_extended_sf, -1
        0x11, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00,  // 2^63 - 1
        0x14, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  // val_offset, 2^64 - 1
        0x15, 1, 0x80, 0x80, 0x80, 0x80, 0x04,                              // val_offset_sf, 2^30
        0x12, 2, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f,  // def_cfa_sf sp, -2^63
        0x13, 0x7e,                                                         // def_cfa_offset_sf, -2
        0x0e, 0x80, 0x80, 0x80, 0x80, 0x08,                                 // def_cfa_offset, 2^31
        0x0c, 2, 0x80, 0x80, 0x80, 0x80, 0x08,                              // def_cfa sp, 2^31
        0x04, 0xff, 0xff, 0xff, 0xff,                                       // advance_loc4, 2^32 - 1
        0x1d, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,               // advance_loc8, 2^64 - 1
        0x44};
    std::string nops;
    const Bytes raw = fde_of(raw_ops, &nops);
    cases.push_back({"frame offsets out of range", raw_sections({{".debug_frame", raw}}), {"-wf"}, {"-Wf"},
                     "Contents of the .debug_frame section:\n\n" + kFrameCieText + fde_line(raw) +
                         "  DW_CFA_offset: r1 (ra) at <corrupt offset>\n"
                         "  DW_CFA_offset_extended: r1 (ra) at cfa-2147483648\n"
                         "  DW_CFA_offset_extended: r1 (ra) at <corrupt offset>\n"
                         "  DW_CFA_GNU_negative_offset_extended: r1 (ra) at <corrupt offset>\n"
                         "  DW_CFA_GNU_negative_offset_extended: r1 (ra) at cfa+4\n"
                         "  DW_CFA_offset_extended_sf: r1 (ra) at cfa+4\n"
                         "  DW_CFA_offset_extended_sf: r1 (ra) at <corrupt offset>\n"
                         "  DW_CFA_val_offset: r1 (ra) is <corrupt offset>\n"
                         "  DW_CFA_val_offset_sf: r1 (ra) is <corrupt offset>\n"
                         "  DW_CFA_def_cfa_sf: r2 (sp) ofs <corrupt offset>\n"
                         "  DW_CFA_def_cfa_offset_sf: 8\n"
                         "  DW_CFA_def_cfa_offset: <corrupt offset>\n"
                         "  DW_CFA_def_cfa: r2 (sp) ofs <corrupt offset>\n"
                         "  DW_CFA_advance_loc4: <corrupt advance>\n"
                         "  DW_CFA_MIPS_advance_loc8: <corrupt advance>\n"
                         "  DW_CFA_advance_loc: 4 to 00000004\n" +
                         nops + "\n",
                     {}, "", 0});
    nops.clear();
    const Bytes interpreted = fde_of({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x0e, 0x80,
                                      0x80, 0x80, 0x80, 0x08, 0x44, 0x0e, 0x10, 0x81, 0x01, 0x04, 0xff, 0xff, 0xff,
                                      0xff},
                                     &nops);
    cases.push_back({"frame offsets out of range interpreted", raw_sections({{".debug_frame", interpreted}}), {"-wF"},
                     {"-WF"},
                     "Contents of the .debug_frame section:\n\n"
                     "\n00000000 0000000c ffffffff CIE \"\" cf=1 df=-4 ra=1\n"
                     "   LOC   CFA      \n"
                     "00000000 sp+0     \n" +
                         fde_line(interpreted) +
                         "  DW_CFA_offset: r1 (ra) at <corrupt offset>\n"
                         "  DW_CFA_def_cfa_offset: <corrupt offset>\n"
                         "   LOC   CFA      ra    \n"
                         "00000000 sp+0     u     \n"
                         "  DW_CFA_advance_loc4: <corrupt advance>\n"
                         "00000004 sp+16    c-4   \n\n",
                     {}, "", 0});
  }
  // A zero terminator shows once however many zeros follow; an FDE whose
  // CIE pointer leads nowhere is still listed.
  cases.push_back({"frame zero terminator", raw_sections({{".eh_frame", Bytes(12, 0)}}), {"-wf"}, {"-Wf"},
                   "Contents of the .eh_frame section:\n\n\n00000000 ZERO terminator\n\n\n", {}, "", 0});
  return cases;
}

// Units whose DIE names a list by offset, and the lists.
inline std::vector<Case> list_cases() {
  std::vector<Case> cases;
  const Bytes loc_abbrev = {1, 0x11, 0, 0x02, 0x17, 0, 0, 0};
  const Bytes loc = {0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0xee};
  cases.push_back({"loc", raw_sections({{".debug_abbrev", loc_abbrev}, {".debug_info", v4_unit({1, 0, 0, 0, 0})},
                                        {".debug_loc", loc}}),
                   {"-wo"}, {"-Wo"},
                   "Contents of the .debug_loc section:\n\n"
                   "    Offset   Begin            End              Expression\n"
                   "    00000000 00000000 00000008 (DW_OP_reg0 (zero))\n"
                   "    0000000b <End of list>\n\n",
                   {}, "Warning: There is 1 unused byte at the end of section .debug_loc\n", 0});
  // The list of a function's variable after a nested declaration-only
  // subprogram has the function's frame base; one outside it has none.
  {
    Bytes lists;
    for (int i = 0; i < 2; ++i)
      for (int byte : {0, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0x91, 0x7c, 0, 0, 0, 0, 0, 0, 0, 0})
        lists.push_back(static_cast<std::uint8_t>(byte));
    cases.push_back({"loc frame base after a nested declaration",
                     raw_sections({{".debug_abbrev", {1, 0x11, 1, 0, 0, 2, 0x2e, 1, 0x40, 0x18, 0, 0, 3, 0x2e, 0, 0x3c,
                                                      0x19, 0, 0, 4, 0x34, 0, 0x02, 0x17, 0, 0, 0}},
                                   {".debug_info", v4_unit({1, 2, 1, 0x52, 3, 4, 0, 0, 0, 0, 0, 4, 0x14, 0, 0, 0, 0})},
                                   {".debug_loc", lists}}),
                     {"-wo"}, {"-Wo"}, "",
                     {"    00000000 00000000 00000008 (DW_OP_fbreg: -4)\n",
                      "    00000014 00000000 00000008 (DW_OP_fbreg: -4) [without DW_AT_frame_base]\n"},
                     "", 0});
  }
  const Bytes ranges_abbrev = {1, 0x11, 0, 0x55, 0x17, 0, 0, 0};
  const Bytes ranges = {0, 0, 0, 0, 4, 0, 0, 0, 0x10, 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  cases.push_back({"ranges", raw_sections({{".debug_abbrev", ranges_abbrev}, {".debug_info", v4_unit({1, 0, 0, 0, 0})},
                                           {".debug_ranges", ranges}}),
                   {"-wR"}, {"-WR"},
                   "Contents of the .debug_ranges section:\n\n"
                   "    Offset   Begin    End\n"
                   "    00000000 00000000 00000004 \n"
                   "    00000000 00000010 00000014 \n"
                   "    00000000 <End of list>\n\n",
                   {}, "", 0});
  // A version 4 unit and a version 5 unit in one file: each lists its ranges and locations
  // in its own kind of section, the older one in .debug_ranges and .debug_loc, the newer
  // one in .debug_rnglists and .debug_loclists (after their 12-byte headers).
  {
    const Bytes mixed_ranges = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes mixed_rnglists = {18, 0, 0, 0, 5, 0, 4, 0, 0, 0, 0, 0, 6, 0x10, 0, 0, 0, 0x14, 0, 0, 0, 0};
    cases.push_back({"ranges of units of versions 4 and 5",
                     raw_sections({{".debug_abbrev", ranges_abbrev},
                                   {".debug_info", concat({v4_unit({1, 0, 0, 0, 0}), v5_unit(1, {1, 12, 0, 0, 0})})},
                                   {".debug_ranges", mixed_ranges},
                                   {".debug_rnglists", mixed_rnglists}}),
                     {"-wR"}, {"-WR"},
                     "Contents of the .debug_ranges section:\n\n"
                     "    Offset   Begin    End\n"
                     "    00000000 00000000 00000004 \n"
                     "    00000000 <End of list>\n\n"
                     "Contents of the .debug_rnglists section:\n\n"
                     "    Offset   Begin    End\n"
                     "    0000000c 00000010 00000014 \n"
                     "    00000015 <End of list>\n\n",
                     {}, "", 0});
    const Bytes mixed_loc = {0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes mixed_loclists = {14, 0, 0, 0, 5, 0, 4, 0, 0, 0, 0, 0, 4, 0, 8, 1, 0x50, 0};
    cases.push_back({"locations of units of versions 4 and 5",
                     raw_sections({{".debug_abbrev", loc_abbrev},
                                   {".debug_info", concat({v4_unit({1, 0, 0, 0, 0}), v5_unit(1, {1, 12, 0, 0, 0})})},
                                   {".debug_loc", mixed_loc},
                                   {".debug_loclists", mixed_loclists}}),
                     {"-wo"}, {"-Wo"},
                     "Contents of the .debug_loc section:\n\n"
                     "    Offset   Begin            End              Expression\n"
                     "    00000000 00000000 00000008 (DW_OP_reg0 (zero))\n"
                     "    0000000b <End of list>\n\n"
                     "Contents of the .debug_loclists section:\n\n"
                     "    Offset   Begin            End              Expression\n"
                     "    0000000c 00000000 00000008 (DW_OP_reg0 (zero))\n"
                     "    00000011 <End of list>\n\n",
                     {}, "", 0});
  }
  // Two lists with 8 bytes between them: only --dwarf-check reports it.
  Bytes gapped = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  gapped.insert(gapped.end(), 8, 0xaa);
  for (int b : {8, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) gapped.push_back(static_cast<std::uint8_t>(b));
  const Bytes two_ranges_abbrev = {1, 0x11, 0, 0x55, 0x17, 0x55, 0x17, 0, 0, 0};
  cases.push_back({"ranges hole",
                   raw_sections({{".debug_abbrev", two_ranges_abbrev},
                                 {".debug_info", v4_unit({1, 0, 0, 0, 0, 24, 0, 0, 0})},
                                 {".debug_ranges", gapped}}),
                   {"-wR", "--dwarf-check"}, {"-WR", "--dwarf-check"}, "",
                   {"    00000018 00000008 0000000c \n"},
                   "Warning: There is a hole [0x10 - 0x18] in .debug_ranges section.\n", 0});
  // A version 5 list whose entry names its start by address index.
  const Bytes rnglists = {12, 0, 0, 0, 5, 0, 4, 0, 0, 0, 0, 0, 3, 1, 0x10, 0};
  cases.push_back({"rnglists startx_length",
                   raw_sections({{".debug_abbrev", ranges_abbrev}, {".debug_info", v5_unit(1, {1, 12, 0, 0, 0})},
                                 {".debug_rnglists", rnglists}}),
                   {"-wR"}, {"-WR"},
                   "Contents of the .debug_rnglists section:\n\n"
                   "    Offset   Begin    End\n"
                   "    0000000c      [1] 00000010\n"
                   "    0000000f <End of list>\n\n",
                   {}, "", 0});
  // Version 5 tables with offsets arrays: the unit names a list by its index
  // (DW_FORM_rnglistx, DW_FORM_loclistx) and gives the table's base after
  // it; the array is shown, and the list is found through it.
  const Bytes rnglistx_abbrev = {1, 0x11, 0, 0x55, 0x23, 0x74, 0x17, 0, 0, 0};
  const Bytes rnglists_array = {30, 0, 0, 0, 5, 0, 4, 0, 2, 0, 0, 0, 8, 0, 0, 0, 12, 0, 0, 0, 4, 0, 4, 0,
                                6, 0x10, 0, 0, 0, 0x14, 0, 0, 0, 0};
  cases.push_back({"rnglists offsets array",
                   raw_sections({{".debug_abbrev", rnglistx_abbrev},
                                 {".debug_info", v5_unit(1, {1, 1, 12, 0, 0, 0, 0})},
                                 {".debug_rnglists", rnglists_array}}),
                   {"-wR"}, {"-WR"},
                   "Contents of the .debug_rnglists section:\n\n"
                   "    Offset entries of the table at offset 0x0:\n"
                   "       Index   Offset [List]\n"
                   "           0        8 [00000014]\n"
                   "           1        c [00000018]\n\n"
                   "    Offset   Begin    End\n"
                   "    00000018 00000010 00000014 \n"
                   "    00000021 <End of list>\n\n",
                   {}, "", 0});
  const Bytes loclistx_abbrev = {1, 0x11, 0, 0x02, 0x22, 0x8c, 0x01, 0x17, 0, 0, 0};  // DW_AT_loclists_base 0x8c
  const Bytes loclists_array = {18, 0, 0, 0, 5, 0, 4, 0, 1, 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 1, 0x50, 0};
  cases.push_back({"loclists offsets array",
                   raw_sections({{".debug_abbrev", loclistx_abbrev},
                                 {".debug_info", v5_unit(1, {1, 0, 12, 0, 0, 0, 0})},
                                 {".debug_loclists", loclists_array}}),
                   {"-wo"}, {"-Wo"},
                   "Contents of the .debug_loclists section:\n\n"
                   "    Offset entries of the table at offset 0x0:\n"
                   "       Index   Offset [List]\n"
                   "           0        4 [00000010]\n\n"
                   "    Offset   Begin            End              Expression\n"
                   "    00000010 00000000 00000008 (DW_OP_reg0 (zero))\n"
                   "    00000015 <End of list>\n\n",
                   {}, "", 0});
  // The unit display shows each list index with the offset of the list it
  // names, found through the base that follows the index in the DIE; an
  // index outside the array, a base naming no array and a missing section
  // say so.
  cases.push_back({"rnglistx in the unit",
                   raw_sections({{".debug_abbrev", rnglistx_abbrev},
                                 {".debug_info", v5_unit(1, {1, 1, 12, 0, 0, 0, 0})},
                                 {".debug_rnglists", rnglists_array}}),
                   {"-wi"}, {"-Wi"}, "", {"    <d>   DW_AT_ranges      : (rnglist_index: 0x1): 0x18\n"}, "", 0});
  cases.push_back({"loclistx in the unit",
                   raw_sections({{".debug_abbrev", loclistx_abbrev},
                                 {".debug_info", v5_unit(1, {1, 0, 12, 0, 0, 0, 0})},
                                 {".debug_loclists", loclists_array}}),
                   {"-wi"}, {"-Wi"}, "",
                   {"    <d>   DW_AT_location    : (loclist_index: 0x0): 0x10 (location list)\n"}, "", 0});
  cases.push_back({"loclistx past the array",
                   raw_sections({{".debug_abbrev", loclistx_abbrev},
                                 {".debug_info", v5_unit(1, {1, 1, 12, 0, 0, 0, 0})},
                                 {".debug_loclists", loclists_array}}),
                   {"-wi"}, {"-Wi"}, "",
                   {"    <d>   DW_AT_location    : (loclist_index: 0x1): <not in the offsets array> (location list)\n"},
                   "Warning: Offset entry index 1 of the unit at offset 0x0 is not in the offsets array of the "
                   ".debug_loclists section.\n",
                   0});
  cases.push_back({"rnglistx base naming no array",
                   raw_sections({{".debug_abbrev", rnglistx_abbrev},
                                 {".debug_info", v5_unit(1, {1, 0, 0xff, 0xff, 0xff, 0x7f, 0})},
                                 {".debug_rnglists", rnglists_array}}),
                   {"-wi"}, {"-Wi"}, "",
                   {"    <d>   DW_AT_ranges      : (rnglist_index: 0x0): <not in the offsets array>\n"},
                   "Warning: Offset entry index 0 of the unit at offset 0x0 is not in the offsets array of the "
                   ".debug_rnglists section.\n",
                   0});
  cases.push_back({"rnglistx without the section",
                   raw_sections({{".debug_abbrev", rnglistx_abbrev}, {".debug_info", v5_unit(1, {1, 0, 12, 0, 0, 0, 0})}}),
                   {"-wi"}, {"-Wi"}, "",
                   {"    <d>   DW_AT_ranges      : (rnglist_index: 0x0): <no .debug_rnglists section>\n"}, "", 0});
  // Two tables, one list each, named by two units: the second table's
  // header and array are neither a hole nor an overlap.
  Bytes two_tables = loclists_array;
  two_tables.insert(two_tables.end(), loclists_array.begin(), loclists_array.end());
  cases.push_back({"loclists two tables",
                   raw_sections({{".debug_abbrev", loclistx_abbrev},
                                 {".debug_info", concat({v5_unit(1, {1, 0, 12, 0, 0, 0}),
                                                         v5_unit(1, {1, 0, 34, 0, 0, 0, 0})})},
                                 {".debug_loclists", two_tables}}),
                   {"-wo"}, {"-Wo"}, "",
                   {"    Offset entries of the table at offset 0x16:\n",
                    "           0        4 [00000026]\n\n",
                    "    00000026 00000000 00000008 (DW_OP_reg0 (zero))\n"},
                   "", 0});
  return cases;
}

// A .gdb_index of the given version: three units of 16 bytes, no type units
// or addresses, and one symbol "f" whose CU vector names unit 5, a type unit
// past the three, as a global function.
inline Bytes gdb_index(std::uint32_t version) {
  Writer w;
  for (std::uint64_t v : {std::uint64_t{version}, std::uint64_t{24}, std::uint64_t{72}, std::uint64_t{72},
                          std::uint64_t{72}, std::uint64_t{80}})
    w.u32(v);
  for (std::uint64_t unit = 0; unit < 3; ++unit) {
    w.un(unit * 16, 8);
    w.un(16, 8);
  }
  w.u32(0);
  w.u32(4);
  w.raw({'f', 0, 0, 0});
  w.u32(1);
  w.u32(5 | (3u << 28));
  return w.v;
}

const std::string kGdbIndexBody =
    "\nCU table:\n[  0] 0x0 - 0xf\n[  1] 0x10 - 0x1f\n[  2] 0x20 - 0x2f\n"
    "\nTU table:\n\nAddress table:\n\nSymbol table:\n[  0] f: T2 [global, function]\n";

// The CRC-32 .gnu_debuglink records (reflected 0xedb88320, complemented).
inline std::uint32_t debuglink_crc(const Bytes &bytes) {
  std::uint32_t crc = 0xffffffff;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

// An object whose .gnu_debuglink names file with the given CRC.
inline Bytes debuglink(const std::string &file, std::uint32_t crc) {
  Writer w;
  w.str(file);
  while (w.v.size() % 4 != 0) w.u8(0);
  w.u32(crc);
  return raw_sections({{".gnu_debuglink", w.v}});
}

inline std::vector<Case> index_cases() {
  std::vector<Case> cases;
  // One set: a 12-byte header padded to 16, then two tuples.
  Writer w;
  w.u32(28);
  w.u16(2);
  w.u32(0);
  w.u8(4);
  w.u8(0);
  w.u32(0);
  for (std::uint64_t v : {0, 8, 0, 0}) w.u32(v);
  cases.push_back({"aranges", raw_sections({{".debug_aranges", w.v}}), {"-wr"}, {"-Wr"},
                   "Contents of the .debug_aranges section:\n\n"
                   "  Length:                   28\n"
                   "  Version:                  2\n"
                   "  Offset into .debug_info:  0x0\n"
                   "  Pointer Size:             4\n"
                   "  Segment Size:             0\n"
                   "\n    Address    Length\n"
                   "    00000000 00000008 \n"
                   "    00000000 00000000 \n"
                   "\n",
                   {}, "", 0});
  cases.push_back({"gdb_index 7", raw_sections({{".gdb_index", gdb_index(7)}}), {"-wg"}, {"-Wg"},
                   "Contents of the .gdb_index section:\n\nVersion 7\n" + kGdbIndexBody, {}, "", 0});
  cases.push_back({"gdb_index 3", raw_sections({{".gdb_index", gdb_index(3)}}), {"-wg"}, {"-Wg"},
                   "Contents of the .gdb_index section:\n\nVersion 3\n" + kGdbIndexBody, {},
                   "Warning: The address table data in version 3 may be wrong.\n"
                   "Warning: Version 4 does not support case insensitive lookups.\n"
                   "Warning: Version 5 does not include inlined functions.\n"
                   "Warning: Version 6 does not include symbol attributes.\n",
                   0});
  // A .debug_names unit of a relocatable object: its string offsets are 0
  // in the section and name "main" and "foo" through their relocations.
  {
    Writer w;
    w.u32(83);
    w.u16(5);
    w.u16(0);
    for (std::uint64_t v : {1u, 0u, 0u, 1u, 2u, 7u, 0u}) w.u32(v);
    for (std::uint64_t v : {0u, 1u, 0x7c9a7f6au, 0x0b887389u, 0u, 0u, 0u, 6u}) w.u32(v);
    w.raw({1, 0x2e, 3, 0x13, 0, 0, 0});
    w.raw({1, 0x20, 0, 0, 0, 0, 1, 0x30, 0, 0, 0, 0});
    Encoder e;
    e.sec(".debug_names").raw(w.v);
    e.sec(".debug_str").raw({'p', 'r', 'o', 'd', 'u', 'c', 'e', 'r', 0, 'm', 'a', 'i', 'n', 0, 'f', 'o', 'o', 0});
    e.relocs.push_back({".debug_names", 52, R_RISCV_32, ".debug_str", 9});
    e.relocs.push_back({".debug_names", 56, R_RISCV_32, ".debug_str", 14});
    dwarf_object::DwarfObject o(32);
    o.add_code(".text", {0x13, 0, 0, 0});
    cases.push_back({"debug_names relocated", o.build(e), {"-wg"}, {"-Wg"}, "",
                     {"Used 1 of 1 bucket.\nOut of 2 items there are 1 bucket clashes (longest of 1 entries).\n",
                      "\nSymbol table:\n"
                      "[  0] #7c9a7f6a main: <1> DW_TAG_subprogram DW_IDX_die_offset=<0x20>\n"
                      "[  1] #0b887389 foo: <1> DW_TAG_subprogram DW_IDX_die_offset=<0x30>\n"},
                     "", 0});
  }
  // Name tables: a version 2 set with one name, plain and with kind bytes.
  Writer n;
  n.u32(2 + 4 + 4 + 4 + 5 + 4);
  n.u16(2);
  n.u32(0);
  n.u32(0x40);
  n.u32(0x1e);
  n.str("main");
  n.u32(0);
  cases.push_back({"pubnames", raw_sections({{".debug_pubnames", n.v}}), {"-wp"}, {"-Wp"},
                   "Contents of the .debug_pubnames section:\n\n"
                   "  Length:                              23\n"
                   "  Version:                             2\n"
                   "  Offset into .debug_info section:     0x0\n"
                   "  Size of area in .debug_info section: 64\n"
                   "\n    Offset\tName\n"
                   "    1e    \tmain\n"
                   "\n",
                   {}, "", 0});
  // In a relocatable object the set's unit offset comes from its relocation.
  {
    Encoder e;
    e.sec(".debug_pubnames").raw(n.v);
    e.sec(".debug_info").raw({});
    e.relocs.push_back({".debug_pubnames", 6, R_RISCV_32, ".debug_info", 0x10});
    dwarf_object::DwarfObject o(32);
    o.add_code(".text", {0x13, 0, 0, 0});
    cases.push_back({"pubnames relocated", o.build(e), {"-wp"}, {"-Wp"}, "",
                     {"  Offset into .debug_info section:     0x10\n"}, "", 0});
  }
  return cases;
}

// Valid DWARF that once drew false warnings, and the version 5 index forms.
inline std::vector<Case> valid_dwarf_cases() {
  std::vector<Case> cases;
  // DW_FORM_sdata of -2^62 - 1: ten bytes, the last 0x7f carrying bit 63 and
  // the sign.
  const Bytes sdata = {1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xbf, 0x7f};
  cases.push_back({"sdata of 64 bits",
                   raw_sections({{".debug_abbrev", {1, 0x11, 0, 0x1c, 0x0d, 0, 0, 0}}, {".debug_info", v4_unit(sdata)}}),
                   {"-wi"}, {"-Wi"}, "", {"    <c>   DW_AT_const_value : -4611686018427387905\n"}, "", 0});
  // A version 5 line program without statements ends with its file table.
  {
    LineProgram p;
    p.version = 5;
    p.dirs = {"/work"};
    p.files = {{"d.c", 0}};
    Encoder e;
    e.add_line_program(p);
    dwarf_object::DwarfObject o(32);
    o.add_code(".text", {0x13, 0, 0, 0});
    cases.push_back({"line program without statements", o.build(e, false), {"-wL"}, {"-WL"}, "",
                     {"CU: ./d.c:\n"}, "", 0});
  }
  // Two lists named in the reverse order of their offsets: the first named
  // is the second in the section, yet the lists start where the table's
  // offsets array ends.
  {
    const Bytes abbrev = {1, 0x11, 1, 0x8c, 0x01, 0x17, 0, 0, 2, 0x34, 0, 0x02, 0x22, 0, 0, 0};
    const Bytes dies = {1, 12, 0, 0, 0, 2, 1, 2, 0, 0};
    Bytes loclists = {28, 0, 0, 0, 5, 0, 4, 0, 2, 0, 0, 0, 8, 0, 0, 0, 14, 0, 0, 0};
    for (int list = 0; list < 2; ++list)
      for (std::uint8_t b : {4, 0, 8, 1, 0x50, 0}) loclists.push_back(b);
    cases.push_back({"loclists named out of order",
                     raw_sections({{".debug_abbrev", abbrev}, {".debug_info", v5_unit(1, dies)},
                                   {".debug_loclists", loclists}}),
                     {"-wo"}, {"-Wo"},
                     "Contents of the .debug_loclists section:\n\n"
                     "    Offset entries of the table at offset 0x0:\n"
                     "       Index   Offset [List]\n"
                     "           0        8 [00000014]\n"
                     "           1        e [0000001a]\n\n"
                     "    Offset   Begin            End              Expression\n"
                     "    00000014 00000000 00000008 (DW_OP_reg0 (zero))\n"
                     "    00000019 <End of list>\n"
                     "    0000001a 00000000 00000008 (DW_OP_reg0 (zero))\n"
                     "    0000001f <End of list>\n\n",
                     {}, "", 0});
  }
  // Addresses by index: DW_FORM_addrx, addrx1 and addrx4 before the unit's
  // DW_AT_addr_base, counted from that base (8, past the table header), and
  // DW_OP_addrx with its index.
  {
    const Bytes abbrev = {1, 0x11, 0, 0x11, 0x1b, 0x12, 0x29, 0x52, 0x2c, 0x02, 0x18, 0x73, 0x17, 0, 0, 0};
    const Bytes dies = {1, 0, 1, 1, 0, 0, 0, 2, 0xa1, 0, 8, 0, 0, 0};
    const Bytes addr = {12, 0, 0, 0, 5, 0, 4, 0, 0x00, 0x10, 0, 0, 0x00, 0x20, 0, 0};
    cases.push_back({"address indexes",
                     raw_sections({{".debug_abbrev", abbrev}, {".debug_info", v5_unit(1, dies)},
                                   {".debug_addr", addr}}),
                     {"-wi"}, {"-Wi"}, "",
                     {"    <d>   DW_AT_low_pc      : (addr_index: 0x0): 1000\n"
                      "    <e>   DW_AT_high_pc     : (addr_index: 0x1): 2000\n"
                      "    <f>   DW_AT_entry_pc    : (addr_index: 0x1): 2000\n"
                      "    <13>   DW_AT_location    : 2 byte block: a1 0 \t(DW_OP_addrx <0x0>)\n"
                      "    <16>   DW_AT_addr_base   : 0x8\n"},
                     "", 0});
    // An index past the unit's entries.
    const Bytes far = {1, 2, 1, 1, 0, 0, 0, 2, 0xa2, 0, 8, 0, 0, 0};
    cases.push_back({"address index too big",
                     raw_sections({{".debug_abbrev", abbrev}, {".debug_info", v5_unit(1, far)}, {".debug_addr", addr}}),
                     {"-wi"}, {"-Wi"}, "",
                     {"    <d>   DW_AT_low_pc      : (addr_index: 0x2): <offset too big>\n",
                      "\t(DW_OP_constx <0x0>)\n"},
                     "Warning: Offset into section .debug_addr too big: 10\n", 0});
  }
  return cases;
}

// A version 5 line program whose one file entry carries an MD5 with the bytes a0 to af in
// that order.
inline Bytes md5_line_table() {
  Encoder e;
  LineProgram p;
  p.version = 5;
  p.dirs = {"/w"};
  p.files = {{"a.c", 0}};
  p.md5 = true;
  p.set_address(0, ".text").copy();
  p.raw({9, 4, 0}).end_sequence();
  e.add_line_program(p);
  dwarf_object::DwarfObject o(32);
  o.add_code(".text", {0x13, 0, 0, 0});
  return o.build(e);
}

inline std::vector<Case> hand_built_cases() {
  std::vector<Case> cases;
  // An MD5 is a string of 16 bytes: shown in file order, as a checksum tool prints it, while
  // any other data16 value stays a number in the file's byte order (the data16 case above).
  cases.push_back({"md5 in file order", md5_line_table(), {"-wl"}, {"-Wl"}, "",
                   {"  Entry\tDir\tMD5\t\t\t\tName\n  0\t0 0xa0a1a2a3a4a5a6a7a8a9aaabacadaeaf\ta.c\n"}, "", 0});
  cases.push_back({"data16", raw_sections({{".debug_abbrev", kData16Abbrev}, {".debug_info", v5_unit(1, data16_die())}}),
                   {"-wi"}, {"-Wi"}, "", {kData16Line}, "", 0});
  // A version 5 skeleton unit (type 4) and a split unit (type 5) carry an 8-byte DWO id
  // after the abbreviation offset; their DIEs follow it, and the next unit comes after.
  for (std::uint8_t type : {4, 5}) {
    const Bytes id = {1, 2, 3, 4, 5, 6, 7, 8};
    cases.push_back(
        {type == 4 ? "skeleton unit" : "split unit",
         raw_sections({{".debug_abbrev", kData16Abbrev},
                       {".debug_info", concat({v5_unit(type, concat({id, data16_die()})), v5_unit(1, data16_die())})}}),
         {"-wi"}, {"-Wi"}, "",
         {"  Compilation Unit @ offset 0x0:\n   Length:        0x21 (32-bit)\n   Version:       5\n"
          "   Abbrev Offset: 0x0\n   Pointer Size:  4\n   DWO ID:        0x807060504030201\n"
          " <0><14>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
          "    <15>   DW_AT_const_value : 0x0f0e0d0c0b0a09080706050403020100\n",
          "  Compilation Unit @ offset 0x25:\n", "    <32>   DW_AT_const_value : 0x0f0e0d0c0b0a09080706050403020100\n"},
         "", 0});
  }
  // Links to DWO files: each name with its own unit's directory and id, whatever the order
  // of the attributes. Two version 4 units name theirs with DW_AT_GNU_dwo_name and
  // DW_AT_GNU_dwo_id after DW_AT_comp_dir; a version 5 skeleton unit has DW_AT_comp_dir and
  // DW_AT_dwo_name and its id in its header. The newest unit is listed first.
  {
    const Bytes abbrev = {1, 0x11, 0, 0x1b, 0x08, 0xb0, 0x42, 0x08, 0xb1, 0x42, 0x07, 0, 0,
                          2, 0x4a, 0, 0x1b, 0x08, 0x76, 0x08, 0, 0, 0};
    auto v4_skeleton = [](char letter, std::uint8_t id) {
      Bytes die = {1, '/', static_cast<std::uint8_t>(letter), 0, static_cast<std::uint8_t>(letter), '.', 'd', 'w', 'o', 0};
      for (int i = 0; i < 8; ++i) die.push_back(static_cast<std::uint8_t>(id + i));
      return v4_unit(die);
    };
    const Bytes v5_skeleton =
        v5_unit(4, {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 2, '/', 'c', 0, 'c', '.', 'd', 'w', 'o', 0});
    cases.push_back({"dwo links of three skeleton units",
                     raw_sections({{".debug_abbrev", abbrev},
                                   {".debug_info", concat({v4_skeleton('a', 0x11), v4_skeleton('b', 0x21), v5_skeleton})},
                                   {".debug_str", {0}}}),
                     {"-wk"}, {"-Wk"}, "",
                     {"The .debug_info section contains link(s) to dwo file(s):\n\n"
                      "  Name:      c.dwo\n  Directory: /c\n  ID:        31 32 33 34 35 36 37 38\n\n\n"
                      "  Name:      b.dwo\n  Directory: /b\n  ID:        21 22 23 24 25 26 27 28\n\n\n"
                      "  Name:      a.dwo\n  Directory: /a\n  ID:        11 12 13 14 15 16 17 18\n\n\n"},
                     "", 0});
  }
  cases.push_back({"depth", raw_sections({{".debug_abbrev", kNestedAbbrev}, {".debug_info", v4_unit(kNestedDies)}}),
                   {"-wi", "--dwarf-depth=1"}, {"-Wi", "--dwarf-depth=1"}, "",
                   {" <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n    <c>   DW_AT_name        : a\n <1><e>: ...\n\n"},
                   "", 0});
  // Two string-offsets tables one after the other, each listed up to its
  // own length.
  const Bytes table = {12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  const std::string listing =
      "    Length: 0xc\n    Version: 0x5\n       Index   Offset [String]\n"
      "           0        0 ab\n           1        3 cd\n";
  cases.push_back({"str-offsets",
                   raw_sections({{".debug_str", {'a', 'b', 0, 'c', 'd', 0}}, {".debug_str_offsets", concat({table, table})}}),
                   {"-wO"}, {"--dwarf=str-offsets"}, "Contents of the .debug_str_offsets section:\n\n" + listing + listing,
                   {}, "", 0});
  // A location expression shows its block and then its operations; the
  // frame-base operation outside any DW_AT_frame_base earns a note.
  cases.push_back({"location expression",
                   raw_sections({{".debug_abbrev", {1, 0x11, 0, 0x02, 0x18, 0, 0, 0}}, {".debug_info", v4_unit({1, 2, 0x91, 0x7c})}}),
                   {"-wi"}, {"-Wi"}, "",
                   {"    <c>   DW_AT_location    : 2 byte block: 91 7c \t(DW_OP_fbreg: -4) [without DW_AT_frame_base]\n"},
                   "", 0});
  // A declaration-only subprogram nested in a function with a frame base
  // ends its own scope: the function's variable after it has the frame
  // base, a variable outside the function has none.
  cases.push_back({"frame base after a nested declaration",
                   raw_sections({{".debug_abbrev", {1, 0x11, 1, 0, 0, 2, 0x2e, 1, 0x40, 0x18, 0, 0, 3, 0x2e, 0, 0x3c,
                                                    0x19, 0, 0, 4, 0x34, 0, 0x02, 0x18, 0, 0, 0}},
                                 {".debug_info", v4_unit({1, 2, 1, 0x52, 3, 4, 2, 0x91, 0x7c, 0, 4, 2, 0x91, 0x7c, 0})}}),
                   {"-wi"}, {"-Wi"}, "",
                   {" <2><10>: Abbrev Number: 4 (DW_TAG_variable)\n"
                    "    <11>   DW_AT_location    : 2 byte block: 91 7c \t(DW_OP_fbreg: -4)\n",
                    " <1><15>: Abbrev Number: 4 (DW_TAG_variable)\n"
                    "    <16>   DW_AT_location    : 2 byte block: 91 7c \t(DW_OP_fbreg: -4) [without DW_AT_frame_base]\n"},
                   "", 0});
  // --dwarf-start at the child: no unit header, the child and the end of its
  // sibling list, then the walk stops.
  cases.push_back({"start", raw_sections({{".debug_abbrev", kNestedAbbrev}, {".debug_info", v4_unit(kNestedDies)}}),
                   {"-wi", "--dwarf-start=0xe"}, {"-Wi", "--dwarf-start=0xe"}, "",
                   {" <1><e>: Abbrev Number: 2 (DW_TAG_variable)\n    <f>   DW_AT_name        : b\n"
                    " <1><11>: Abbrev Number: 0\n"},
                   "", 0});
  // Version 5 string index forms read at their sizes, through the offsets
  // table.
  cases.push_back({"strx1", raw_sections({{".debug_abbrev", {1, 0x11, 0, 0x03, 0x25, 0, 0, 0}},
                                          {".debug_info", v5_unit(1, {1, 0})},
                                          {".debug_str", {'a', 'b', 0}},
                                          {".debug_str_offsets", {8, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}}}),
                   {"-wi"}, {"-Wi"}, "", {"    <d>   DW_AT_name        : (indexed string: 0x0): ab\n"}, "", 0});
  // Displays of a later build say so once per section name and run.
  // A .gnu_debuglink naming t.debug with its CRC.
  cases.push_back({"debuglink", debuglink("t.debug", 0x12345678), {"-wk"}, {"-Wk"},
                   "Contents of the .gnu_debuglink section:\n\n"
                   "  Separate debug info file: t.debug\n"
                   "  CRC value: 0x12345678\n\n",
                   {}, "", 0});
  // A skeleton unit names its DWO file, directory and id.
  cases.push_back({"dwo links",
                   raw_sections({{".debug_abbrev", {1, 0x11, 0, 0xb0, 0x42, 0x08, 0x1b, 0x08, 0xb1, 0x42, 0x07, 0, 0, 0}},
                                 {".debug_info", v4_unit({1, 'a', '.', 'd', 'w', 'o', 0, '/', 'd', 0, 1, 2, 3, 4, 5, 6, 7, 8})},
                                 {".debug_str", {0}}}),
                   {"-wk"}, {"-Wk"}, "",
                   {"The .debug_info section contains link(s) to dwo file(s):\n\n  Name:      a.dwo\n"
                    "  Directory: /d\n  ID:        01 02 03 04 05 06 07 08\n\n\n"},
                   "", 0});
  // A supplementary-file link whose build ID has 16 bytes.
  Bytes altlink = {'a', 0};
  altlink.insert(altlink.end(), 16, 0xab);
  cases.push_back({"short build id", raw_sections({{".gnu_debugaltlink", altlink}}), {"-wk"}, {"-Wk"}, "",
                   {"  Separate debug info file: a\n"}, "Warning: Build-ID is too short (0x10 bytes)\n", 1});
  // A version 2 CU index with no columns and one used slot.
  Writer cu;
  for (std::uint64_t v : {2u, 0u, 1u, 1u}) cu.u32(v);
  cu.u32(0x11);
  cu.u32(0x22);
  cu.u32(1);
  cases.push_back({"cu index", raw_sections({{".debug_cu_index", cu.v}}), {"-wc"}, {"-Wc"}, "",
                   {"  Version:                 2\n  Number of columns:       0\n  Number of used entries:  1\n"
                    "  Number of slots:         1\n\n  Offset table\n  slot  dwo_id            \n"
                    "  [  0] 0x2200000011\n\n  Size table\n"},
                   "", 0});
  // Macros: the DWARF 2 form, a DWARF 5 unit, and an operands table with a
  // form no operand may have.
  cases.push_back({"macinfo", raw_sections({{".debug_macinfo", {1, 1, 'X', 0, 3, 0, 1, 4, 0}}}), {"-wm"}, {"-Wm"},
                   "Contents of the .debug_macinfo section:\n\n"
                   " DW_MACINFO_define - lineno : 1 macro : X\n"
                   " DW_MACINFO_start_file - lineno: 0 filenum: 1\n"
                   " DW_MACINFO_end_file\n",
                   {}, "", 0});
  cases.push_back({"macro", raw_sections({{".debug_macro", {5, 0, 0, 1, 1, 'A', ' ', '1', 0, 0}}}), {"-wm"}, {"-Wm"},
                   "Contents of the .debug_macro section:\n\n"
                   "  Offset:                      0x0\n"
                   "  Version:                     5\n"
                   "  Offset size:                 4\n\n"
                   " DW_MACRO_define - lineno : 1 macro : A 1\n\n",
                   {}, "", 0});
  cases.push_back({"macro operand form", raw_sections({{".debug_macro", {5, 0, 4, 1, 0x20, 1, 1, 0}}}), {"-wm"},
                   {"-Wm"}, "", {"    DW_MACRO_20 arguments: "}, "Error: Invalid extension opcode form DW_FORM_addr\n",
                   1});
  for (const Case &c : index_cases()) cases.push_back(c);
  for (const Case &c : frame_cases()) cases.push_back(c);
  for (const Case &c : list_cases()) cases.push_back(c);
  for (const Case &c : valid_dwarf_cases()) cases.push_back(c);
  return cases;
}

// Damaged sections: each ends with status 0 or 1 and no sanitizer report,
// quickly; some with a known message.
inline std::vector<Case> damaged_cases() {
  std::vector<Case> cases;
  // An offsets array whose entry leads past its table, and a unit index past
  // the array: each warned about; the list is not read.
  cases.push_back({"rnglists offsets outside the table",
                   raw_sections({{".debug_abbrev", {1, 0x11, 0, 0x55, 0x23, 0x55, 0x23, 0x74, 0x17, 0, 0, 0}},
                                 {".debug_info", v5_unit(1, {1, 0, 5, 12, 0, 0, 0, 0})},
                                 {".debug_rnglists", {13, 0, 0, 0, 5, 0, 4, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}}}),
                   {"-wR"}, {"-WR"},
                   "Contents of the .debug_rnglists section:\n\n"
                   "    Offset entries of the table at offset 0x0:\n"
                   "       Index   Offset [List]\n"
                   "           0      100 [0000010c]\n\n"
                   "    Offset   Begin    End\n\n",
                   {},
                   "Warning: Offset entry index 5 of the unit at offset 0x0 is not in the offsets array of the "
                   ".debug_rnglists section.\n"
                   "Warning: Offset entry 0 (0x100) of the table at offset 0x0 in the .debug_rnglists section points "
                   "outside the table.\n"
                   "Warning: Corrupt offset (0x0000010c) in range entry 0\n",
                   0});
  cases.push_back({"reserved length", raw_sections({{".debug_info", {0xf0, 0xff, 0xff, 0xff, 2, 0}}}), {"-wio"},
                   {"-Wio"}, "", {}, "Warning: Reserved length value (0xfffffff0) found in section .debug_info\n", 1});
  cases.push_back({"unterminated abbreviations", raw_sections({{".debug_abbrev", {1, 0x11, 0, 3, 8}}}), {"-wa"},
                   {"-Wa"}, "", {}, "Error: .debug_abbrev section not zero terminated\n", 1});
  cases.push_back({"opcode base at the end", raw_sections({{".debug_line", kOpcodeBaseAtEnd}}), {"-wl"}, {"-Wl"}, "",
                   {}, "Warning: Line Base extends beyond end of section\n", 1});
  Bytes continuation(1 << 20, 0x80);
  cases.push_back({"long abbreviation number",
                   raw_sections({{".debug_abbrev", kPlainAbbrev}, {".debug_info", v4_unit(continuation)}}), {"-wi"},
                   {"-Wi"}, "", {}, "", -1});
  Bytes indirect = {1};
  indirect.insert(indirect.end(), 1000000, 0x16);
  indirect.push_back(0x0b);
  indirect.push_back(5);
  cases.push_back({"indirect chain",
                   raw_sections({{".debug_abbrev", {1, 0x11, 0, 0x13, 0x16, 0, 0, 0}}, {".debug_info", v4_unit(indirect)}}),
                   {"-wi"}, {"-Wi"}, "", {}, "", -1});
  // A version 5 directory table claiming 2^32 entries of a zero-byte form
  // and then of strings.
  for (std::uint8_t form : {std::uint8_t{0x19}, std::uint8_t{0x08}}) {
    Writer w;
    w.u32(0);
    w.u16(5);
    w.u8(4);
    w.u8(0);
    w.u32(0);
    for (int b : {1, 1, 0xfb, 14, 13}) w.u8(static_cast<std::uint64_t>(b));
    for (int b : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) w.u8(static_cast<std::uint64_t>(b));
    w.u8(1);
    w.uleb(1);
    w.uleb(form);
    w.uleb(std::uint64_t{1} << 32);
    for (int i = 0; i < 100; ++i) w.str("d");
    w.put(0, w.v.size() - 4, 4);
    cases.push_back({"entry count 2^32", raw_sections({{".debug_line", w.v}}), {"-wlL"}, {"-WlL"}, "", {}, "", -1});
  }
  return cases;
}

}  // namespace dwarf_display_fixture

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "fuzz_rounds.h"
#include "program_runner.h"

namespace dwarf_display_fixture {

// The assembler built beside the program under test, or "" when there is
// none (a partial build).
inline std::string quax_beside(const std::string &program) {
  const std::string path = program.substr(0, program.rfind('/') + 1) + "quax";
  std::ifstream probe(path);
  return probe.good() ? path : std::string();
}

// The object the assembler makes of source with the given options.
inline Bytes assemble(const std::string &quax, const std::string &source, std::vector<std::string> options) {
  program_tests::ScratchDir dir;
  dir.write("t.s", source);
  options.push_back("-o");
  options.push_back("t.o");
  options.push_back("t.s");
  program_tests::run_program(quax, options, dir.path());
  std::ifstream in(dir.path() + "/t.o", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Split DWARF in one file, as a compiler's -gsplit-dwarf=single writes it: a version 5
// skeleton unit whose directory is "." and whose split file is "m.o", its low address an
// index into .debug_addr, whose two addresses are relocated against f and g. Assembled as
// m.o, the file is its own split file.
inline std::string split_dwarf_source() {
  return "\t.text\n\t.globl f\nf:\n\tret\n\t.data\n\t.globl g\ng:\n\t.word 5\n"
         "\t.section .debug_abbrev,\"\",@progbits\n"
         // 1: DW_TAG_skeleton_unit, no children: comp_dir string, dwo_name string, low_pc
         // addrx, addr_base sec_offset.
         "\t.byte 1, 0x4a, 0, 0x1b, 0x08, 0x76, 0x08, 0x11, 0x1b, 0x73, 0x17, 0, 0, 0\n"
         "\t.section .debug_info,\"\",@progbits\n"
         "\t.word .Linfo_end - .Linfo_start\n.Linfo_start:\n"
         "\t.half 5\n\t.byte 4, 8\n\t.word .debug_abbrev\n\t.quad 0x1234\n"
         "\t.byte 1\n\t.asciz \".\"\n\t.asciz \"m.o\"\n\t.byte 0\n\t.word .Laddr_base\n.Linfo_end:\n"
         "\t.section .debug_addr,\"\",@progbits\n"
         "\t.word .Laddr_end - .Laddr_start\n.Laddr_start:\n\t.half 5\n\t.byte 8, 0\n"
         ".Laddr_base:\n\t.quad f\n\t.quad g\n.Laddr_end:\n"
         "\t.section .debug_str,\"MS\",@progbits,1\n\t.asciz \"m.c\"\n";
}

// A little-endian ELF64 object with the first record of its RELA section `name` moved to
// `offset`; false when it has no such section.
inline bool move_first_relocation(Bytes &object, const std::string &name, std::uint64_t offset) {
  auto get = [&](std::uint64_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size; i-- > 0;) v = (v << 8) | (at + i < object.size() ? object[at + i] : 0);
    return v;
  };
  const std::uint64_t shoff = get(40, 8), shnum = get(60, 2), shstrndx = get(62, 2);
  const std::uint64_t names = get(shoff + shstrndx * 64 + 24, 8);
  for (std::uint64_t i = 1; i < shnum; ++i) {
    const std::uint64_t header = shoff + i * 64;
    std::string shown;
    for (std::uint64_t at = names + get(header, 4); at < object.size() && object[at] != 0; ++at)
      shown += static_cast<char>(object[at]);
    if (shown != name || get(header + 32, 8) < 24) continue;
    const std::uint64_t record = get(header + 24, 8);
    if (record + 8 > object.size()) return false;
    for (int k = 0; k < 8; ++k) object[record + k] = static_cast<std::uint8_t>(offset >> (8 * k));
    return true;
  }
  return false;
}

// The two files the tests of a damaged split-DWARF object read, written into dir: m.o, the
// split file as the assembler makes split_dwarf_source(), and x.o, the same object with its
// first .debug_addr relocation moved past the section's end (to 0x100). False when either
// cannot be made.
inline bool write_damaged_split_pair(const std::string &quax, program_tests::ScratchDir &dir) {
  Bytes object = assemble(quax, split_dwarf_source(), {"-march=rv64gc", "-mabi=lp64d"});
  if (object.empty()) return false;
  dir.write("m.o", object);
  if (!move_first_relocation(object, ".rela.debug_addr", 0x100)) return false;
  dir.write("x.o", object);
  return true;
}

// Objects of the assembler: two nops with -g, and a function whose call
// frame is described by .cfi_ directives, in .debug_frame and in .eh_frame.
inline std::vector<Case> assembled_cases(const std::string &quax) {
  std::vector<Case> cases;
  const std::string nops = "nop\nnop\n";
  const std::string frame =
      ".option norvc\n.cfi_sections .debug_frame\n.cfi_startproc\naddi sp,sp,-16\n.cfi_def_cfa_offset 16\nnop\n"
      ".cfi_endproc\n";
  const std::string eh = ".cfi_startproc\naddi sp,sp,-16\n.cfi_def_cfa_offset 16\n.cfi_offset ra, -4\nnop\n.cfi_endproc\n";
  const Bytes two = assemble(quax, nops, {"-march=rv32i", "-g"});
  cases.push_back({"quax aranges", two, {"-wr"}, {"-Wr"}, "",
                   {"  Length:                   28\n", "  Pointer Size:             4\n", "    00000000 00000008 \n",
                    "    00000000 00000000 \n"},
                   "", 0});
  const Bytes framed = assemble(quax, frame, {"-march=rv32i", "-g"});
  cases.push_back({"quax debug_frame", framed, {"-wf"}, {"-Wf"}, "",
                   {"  DW_CFA_advance_loc: 4 to 00000004\n", "  DW_CFA_def_cfa_offset: 16\n",
                    "pc=00000000..00000008\n"},
                   "", 0});
  cases.push_back({"quax debug_frame interpreted", framed, {"-wF"}, {"-WF"}, "",
                   {"00000000 sp+0     \n", "00000004 sp+16    \n"}, "", 0});
  // The FDE's start is an R_RISCV_32_PCREL field against the function: with
  // the relocation applied it holds the distance back to .text 0, so the
  // start shows as 0, and the range is the two 4-byte instructions.
  cases.push_back({"quax eh_frame relocated", assemble(quax, ".option norvc\n" + eh, {}), {"-wf"}, {"-Wf"}, "",
                   {"00000014 0000000000000018 00000018 FDE cie=00000000 pc=0000000000000000..0000000000000008\n"},
                   "", 0});
  for (const char *level : {"-g", "--gdwarf-5"}) {
    const Bytes object = assemble(quax, eh, {level});
    cases.push_back({std::string("quax bare ") + level, object, {"-w"}, {"-W"}, "",
                     {"Contents of the .eh_frame section:\n", "  DW_CFA_offset: r1 (ra) at cfa-4\n",
                      "Contents of the .debug_aranges section:\n", "Contents of the .debug_info section:\n"},
                     "", 0});
  }
  return cases;
}


// Every later display's sections in one object, for flipping and cutting.
inline Bytes all_displays_object() {
  Writer aranges;
  aranges.u32(28);
  aranges.u16(2);
  aranges.u32(0);
  aranges.u8(4);
  aranges.u8(0);
  aranges.u32(0);
  for (std::uint64_t v : {0, 8, 0, 0}) aranges.u32(v);
  const Bytes loc = {0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes ranges = {0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return raw_sections({{".debug_abbrev", {1, 0x11, 0, 0x02, 0x17, 0x55, 0x17, 0, 0, 0}},
                       {".debug_info", v4_unit({1, 0, 0, 0, 0, 0, 0, 0, 0})},
                       {".debug_loc", loc},
                       {".debug_ranges", ranges},
                       {".debug_frame", frame_with_fde()},
                       {".debug_aranges", aranges.v},
                       {".gdb_index", gdb_index(7)},
                       {".debug_macro", {5, 0, 4, 1, 0x20, 1, 0x0b, 0x20, 7, 1, 1, 'A', 0, 0}},
                       {".debug_macinfo", {1, 1, 'X', 0, 3, 0, 1, 4, 0}},
                       {".gnu_debuglink", {'x', 0, 0, 0, 1, 2, 3, 4}}});
}

// Hostile frames, indexes and lists: each must end with status 0 or 1, no
// sanitizer report, quickly.
inline std::vector<Case> hostile_cases() {
  std::vector<Case> cases;
  // An FDE whose CIE pointer names the FDE itself, and one before the section.
  cases.push_back({"cie pointer to itself", raw_sections({{".debug_frame", {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}}}),
                   {"-wF"}, {"-WF"}, "", {}, "", -1});
  cases.push_back({"cie pointer before the section",
                   raw_sections({{".eh_frame", {12, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}}}), {"-wf"}, {"-Wf"},
                   "", {}, "", -1});
  cases.push_back({"fde length 0xfffffffe", raw_sections({{".debug_frame", {0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 1, 2}}}),
                   {"-wf"}, {"-Wf"}, "", {}, "", -1});
  // 10^6 remember_state after register 8192 is named.
  Bytes remember = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 0, 1, 0x7c, 1, 0x05, 0x80, 0x40, 0};
  remember.insert(remember.end(), 1000000, 0x0a);
  while (remember.size() % 4 != 0) remember.push_back(0);
  const std::uint64_t length = remember.size() - 4;
  for (int i = 0; i < 4; ++i) remember[i] = static_cast<std::uint8_t>(length >> (8 * i));
  cases.push_back({"remember_state", raw_sections({{".debug_frame", remember}}), {"-wF"}, {"-WF"}, "", {},
                   "", -1});
  // A .debug_names unit claiming 2^32 - 1 buckets, and a package index
  // claiming 2^31 slots.
  Writer names;
  names.u32(2 + 2 + 7 * 4);
  names.u16(5);
  names.u16(0);
  for (std::uint64_t v : {1u, 0u, 0u, 0xffffffffu, 1u, 0u, 0u}) names.u32(v);
  cases.push_back({"bucket count", raw_sections({{".debug_names", names.v}}), {"-wg"}, {"-Wg"}, "", {}, "", -1});
  Writer index;
  for (std::uint64_t v : {2u, 1u, 1u, 0x80000000u, 0u, 0u}) index.u32(v);
  cases.push_back({"index slots", raw_sections({{".debug_cu_index", index.v}}), {"-wc"}, {"-Wc"}, "", {}, "", -1});
  // 2^32 - 1 used entries in a table without columns: nothing is allocated
  // for them.
  Writer used;
  for (std::uint64_t v : {2u, 0u, 0xffffffffu, 1u, 0u, 0u, 0u, 0u}) used.u32(v);
  cases.push_back({"index used entries", raw_sections({{".debug_cu_index", used.v}, {".debug_info", {0}}}), {"-wci"},
                   {"-Wci"}, "", {}, "", -1});
  return cases;
}


// Every display's sections with a byte flipped every seventh byte, and the
// object cut short there, through one program: status 0 or 1, never a crash
// or a sanitizer report. option is the program's DWARF option letter run
// ("-w" or "-W") followed by every display letter.
template <typename Run>
void check_flipped_and_cut(Run run, const std::string &option) {
  program_tests::ScratchDir dir;
  const Bytes object = all_displays_object();
  // Several positions a run, as a program start costs more than a small file; a run that fails
  // is run again position by position to name the damage.
  constexpr std::size_t kPositionsPerRun = 8;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < object.size(); i += program_tests::fuzz_step(7)) positions.push_back(i);
  for (std::size_t first = 0; first < positions.size(); first += kPositionsPerRun) {
    std::vector<std::string> args = {option};
    const std::size_t end = std::min(positions.size(), first + kPositionsPerRun);
    for (std::size_t k = first; k < end; ++k) {
      const std::size_t i = positions[k];
      Bytes flipped = object;
      flipped[i] ^= 0xff;
      args.push_back("f" + std::to_string(i) + ".o");
      dir.write(args.back(), flipped);
      args.push_back("c" + std::to_string(i) + ".o");
      dir.write(args.back(), Bytes(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(i)));
    }
    program_tests::RunResult r = run(dir, args);
    if (r.status == 0 || r.status == 1) continue;
    bool named = false;
    for (std::size_t k = first; k < end; ++k) {
      const std::string at = std::to_string(positions[k]);
      program_tests::RunResult one = run(dir, {option, "f" + at + ".o", "c" + at + ".o"});
      EXPECT_TRUE(one.status == 0 || one.status == 1) << "byte " << at << ": " << one.err;
      named = named || !(one.status == 0 || one.status == 1);
    }
    EXPECT_TRUE(named) << "bytes " << positions[first] << " to " << positions[end - 1] << " together: status "
                       << r.status << "\n" << r.err;
  }
}

// The search for a .gnu_debuglink file through one program: run runs it in
// a directory, option is its DWARF option ("-w" or "-W").
template <typename Run>
void check_debuglink_search(Run run, const std::string &program, const std::string &option) {
  program_tests::ScratchDir dir;
  dir.write("t.o", debuglink("t.debug", 0x12345678));
  program_tests::RunResult r = run(dir, {option + "K", "t.o"});
  const std::string warning = program + ": Warning: ";
  EXPECT_NE(r.err.find(warning + "could not find separate debug file 't.debug'\n" + warning +
                       "tried: /lib/debug/t.debug\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(warning + "tried: .debug/t.debug\n" + warning + "tried: t.debug\n"), std::string::npos)
      << r.err;
  std::size_t tried = 0;
  for (std::size_t at = r.err.find("tried: "); at != std::string::npos; at = r.err.find("tried: ", at + 1)) ++tried;
  EXPECT_EQ(tried, 8u);
  EXPECT_EQ(r.status, 0);

  const Bytes debug = two_nops();
  dir.write("t.debug", debug);
  dir.write("t.o", debuglink("t.debug", debuglink_crc(debug)));
  r = run(dir, {option + "Ki", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("t.o: Found separate debug info file: t.debug\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Contents of the .debug_info section (loaded from t.debug):\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);

  dir.write("t.o", debuglink("t.debug", debuglink_crc(debug) ^ 1));
  r = run(dir, {option + "K", "t.o"});
  EXPECT_NE(r.err.find(warning + "Separate debug info file t.debug found, but CRC does not match - ignoring\n"),
            std::string::npos)
      << r.err;

  dir.write("t.o", debuglink("pipe.debug", 0));
  const std::string fifo = dir.path() + "/pipe.debug";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  r = run(dir, {option + "K", "t.o"});
  EXPECT_NE(r.err.find("could not find separate debug file 'pipe.debug'"), std::string::npos) << r.err;
}

// The separate file followed is the one whose CRC was checked: another object put at its
// name after the check's reads is not dumped in its place (the dump is that of a run where
// nothing was swapped). path is the program's, shim the test library that runs the swap
// once the check has opened the file and opens it a second time for its CRC.
template <typename Run>
void check_swapped_debuglink_not_followed(Run run, const std::string &path, const std::string &program,
                                          const std::string &option, const std::string &shim) {
  program_tests::ScratchDir dir;
  const Bytes debug = two_nops();
  dir.write("t.debug", debug);
  dir.write("t.o", debuglink("t.debug", debuglink_crc(debug)));
  dir.write("other", debuglink("other.debug", 7));
  const program_tests::RunResult plain = run(dir, {option, "t.o"});
  ASSERT_NE(plain.out.find("Found separate debug info file: t.debug"), std::string::npos) << plain.out;
  const std::string swap = "cd " + program_tests::shell_word(dir.path()) + " && mv -f other t.debug";
  program_tests::RunResult r =
      program_tests::run_program(path, {option, "t.o"}, dir.path(), program,
                                 {"LC_ALL=C", "LD_PRELOAD=" + shim, "NAMESHIM_OPEN_MATCH=t.debug",
                                  "NAMESHIM_OPEN_SKIP=1", "NAMESHIM_RUN=" + swap});
  EXPECT_EQ(r.status, plain.status);
  EXPECT_EQ(r.err, plain.err);
  EXPECT_EQ(r.out, plain.out);
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/other").c_str(), &st), 0) << "the swap did not happen";
}

}  // namespace dwarf_display_fixture
