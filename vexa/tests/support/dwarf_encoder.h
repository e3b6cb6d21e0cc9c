// A small DWARF writer for test fixtures: units of DIEs with their
// abbreviation tables, line-number programs of versions 2 to 5, string,
// range and range-list sections, and DWARF 1 .debug/.line, all described as
// readable tables. Fields that an object would leave to the linker are
// written as relocations against a named symbol (usually a section symbol),
// which the test's ELF generator turns into RELA records.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace dwarf_encoder {

using Bytes = std::vector<std::uint8_t>;

// A relocation the fixture must carry: in `section` at `offset`, of `type`,
// against `symbol` with `addend`.
struct Reloc {
  std::string section;
  std::uint64_t offset;
  std::uint32_t type;
  std::string symbol;
  std::int64_t addend;
};

// RISC-V relocation types used by DWARF in objects.
enum : std::uint32_t { R_RISCV_32 = 1, R_RISCV_64 = 2, R_RISCV_ADD16 = 34, R_RISCV_SUB16 = 38 };

// Byte writer in one byte order.
struct Writer {
  bool big = false;
  Bytes v;
  void u8(std::uint64_t x) { v.push_back(static_cast<std::uint8_t>(x)); }
  void un(std::uint64_t x, unsigned n) {
    for (unsigned i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (big ? 8 * (n - 1 - i) : 8 * i)));
  }
  void u16(std::uint64_t x) { un(x, 2); }
  void u32(std::uint64_t x) { un(x, 4); }
  void put(std::size_t at, std::uint64_t x, unsigned n) {
    for (unsigned i = 0; i < n; ++i) v.at(at + i) = static_cast<std::uint8_t>(x >> (big ? 8 * (n - 1 - i) : 8 * i));
  }
  void uleb(std::uint64_t x) {
    do {
      std::uint8_t b = x & 0x7f;
      x >>= 7;
      if (x) b |= 0x80;
      v.push_back(b);
    } while (x);
  }
  void sleb(std::int64_t x) {
    for (;;) {
      std::uint8_t b = x & 0x7f;
      x >>= 7;
      bool done = (x == 0 && !(b & 0x40)) || (x == -1 && (b & 0x40));
      if (!done) b |= 0x80;
      v.push_back(b);
      if (done) break;
    }
  }
  void str(const std::string &s) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
  }
  void raw(const Bytes &b) { v.insert(v.end(), b.begin(), b.end()); }
};

// Form and attribute codes (DWARF standard values).
enum : std::uint32_t {
  DW_FORM_addr = 0x01, DW_FORM_block2 = 0x03, DW_FORM_block4 = 0x04, DW_FORM_data2 = 0x05, DW_FORM_data4 = 0x06,
  DW_FORM_data8 = 0x07, DW_FORM_string = 0x08, DW_FORM_block = 0x09, DW_FORM_block1 = 0x0a, DW_FORM_data1 = 0x0b,
  DW_FORM_flag = 0x0c, DW_FORM_sdata = 0x0d, DW_FORM_strp = 0x0e, DW_FORM_udata = 0x0f, DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11, DW_FORM_ref2 = 0x12, DW_FORM_ref4 = 0x13, DW_FORM_ref8 = 0x14, DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16, DW_FORM_sec_offset = 0x17, DW_FORM_exprloc = 0x18, DW_FORM_flag_present = 0x19,
  DW_FORM_strx = 0x1a, DW_FORM_data16 = 0x1e, DW_FORM_line_strp = 0x1f, DW_FORM_implicit_const = 0x21,
  DW_FORM_rnglistx = 0x23, DW_FORM_GNU_ref_alt = 0x1f20, DW_FORM_GNU_strp_alt = 0x1f21,
  DW_FORM_addrx = 0x1b, DW_FORM_loclistx = 0x22, DW_FORM_strx1 = 0x25, DW_FORM_strx2 = 0x26, DW_FORM_strx3 = 0x27,
  DW_FORM_strx4 = 0x28, DW_FORM_addrx1 = 0x29, DW_FORM_addrx2 = 0x2a, DW_FORM_addrx3 = 0x2b, DW_FORM_addrx4 = 0x2c,
};
enum : std::uint32_t {
  DW_AT_sibling = 0x01, DW_AT_location = 0x02, DW_AT_name = 0x03, DW_AT_stmt_list = 0x10, DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12, DW_AT_language = 0x13, DW_AT_comp_dir = 0x1b, DW_AT_abstract_origin = 0x31,
  DW_AT_decl_file = 0x3a, DW_AT_decl_line = 0x3b, DW_AT_external = 0x3f, DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55, DW_AT_call_file = 0x58, DW_AT_call_line = 0x59, DW_AT_linkage_name = 0x6e,
  DW_AT_str_offsets_base = 0x72, DW_AT_addr_base = 0x73, DW_AT_rnglists_base = 0x74, DW_AT_dwo_name = 0x76,
  DW_AT_loclists_base = 0x8c,
};
enum : std::uint32_t {
  DW_TAG_compile_unit = 0x11, DW_TAG_inlined_subroutine = 0x1d, DW_TAG_lexical_block = 0x0b,
  DW_TAG_subprogram = 0x2e, DW_TAG_variable = 0x34, DW_TAG_base_type = 0x24, DW_TAG_skeleton_unit = 0x4a,
};
// DWARF 5 range-list entry kinds.
enum : std::uint8_t {
  DW_RLE_end_of_list = 0, DW_RLE_base_addressx = 1, DW_RLE_startx_endx = 2, DW_RLE_startx_length = 3,
  DW_RLE_offset_pair = 4, DW_RLE_base_address = 5, DW_RLE_start_end = 6, DW_RLE_start_length = 7,
};
enum : std::uint32_t { DW_LANG_C99 = 0x0c, DW_LANG_C_plus_plus = 0x04 };

// An attribute: its value by form. `text` feeds the string forms (string,
// strp, line_strp); `ref` names a DIE label for the reference forms;
// `symbol` makes an address or offset a relocation against that symbol.
struct Attr {
  std::uint32_t name = 0;
  std::uint32_t form = 0;
  std::uint64_t value = 0;
  std::string text = {};
  std::string ref = {};
  std::string symbol = {};
  Bytes block = {};
  std::int64_t implicit = 0;
  std::uint32_t indirect_form = 0;  // with DW_FORM_indirect: the form written in the DIE
};

inline Attr num(std::uint32_t name, std::uint32_t form, std::uint64_t value) { return {name, form, value}; }
inline Attr text(std::uint32_t name, const std::string &s, std::uint32_t form = DW_FORM_string) {
  Attr a{name, form};
  a.text = s;
  return a;
}
inline Attr ref(std::uint32_t name, const std::string &label, std::uint32_t form = DW_FORM_ref4) {
  Attr a{name, form};
  a.ref = label;
  return a;
}
inline Attr addr(std::uint32_t name, std::uint64_t value, const std::string &symbol = "") {
  Attr a{name, DW_FORM_addr, value};
  a.symbol = symbol;
  return a;
}

struct Die {
  std::uint32_t tag = 0;
  std::vector<Attr> attrs = {};
  std::vector<Die> children = {};
  std::string label = {};
};

struct Unit {
  int version = 4;
  unsigned addr_size = 4;
  bool dwarf64 = false;
  bool zero_escape = false;    // a 32-bit length of 0, then the length and 8-byte offsets
  std::uint8_t unit_type = 1;  // version 5
  std::uint64_t unit_id = 0;   // version 5 skeleton and split units: the DWO id
  Die root;
  int version_written = -1;  // to write a version the reader must refuse
};

// A line-number program; `ops` is built with the helpers below.
struct LineProgram {
  int version = 3;
  unsigned addr_size = 4;
  bool dwarf64 = false;
  std::uint8_t min_insn = 1;
  std::uint8_t max_ops = 1;
  std::int8_t line_base = -5;
  std::uint8_t line_range = 14;
  std::uint8_t opcode_base = 13;
  std::vector<std::string> dirs = {};                        // v5: directory 0 first
  std::vector<std::pair<std::string, std::uint64_t>> files = {};  // name, directory index
  bool md5 = false;          // v5: an MD5 (DW_FORM_data16) per file
  bool line_strp = false;    // v5: names through .debug_line_str
  struct Op {
    Bytes bytes;
    std::size_t reloc_at = 0;  // offset in bytes of a relocated field
    std::uint32_t reloc_type = 0;
    std::string symbol = {};
    std::int64_t addend = 0;
    std::uint32_t sub_type = 0;  // a second relocation on the same field (ADD/SUB pairs)
    std::string sub_symbol = {};
    std::int64_t sub_addend = 0;
  };
  std::vector<Op> ops = {};

  LineProgram &raw(Bytes b) {
    ops.push_back({std::move(b)});
    return *this;
  }
  LineProgram &set_address(std::uint64_t a, const std::string &symbol = "") {
    Writer w;
    w.u8(0);
    w.uleb(1 + addr_size);
    w.u8(2);
    std::size_t at = w.v.size();
    w.un(symbol.empty() ? a : 0, addr_size);
    Op op{w.v};
    if (!symbol.empty()) {
      op.reloc_at = at;
      op.reloc_type = addr_size == 8 ? R_RISCV_64 : R_RISCV_32;
      op.symbol = symbol;
      op.addend = static_cast<std::int64_t>(a);
    }
    ops.push_back(op);
    return *this;
  }
  LineProgram &advance_line(std::int64_t n) {
    Writer w;
    w.u8(3);
    w.sleb(n);
    return raw(w.v);
  }
  LineProgram &advance_pc(std::uint64_t n) {
    Writer w;
    w.u8(2);
    w.uleb(n);
    return raw(w.v);
  }
  LineProgram &copy() { return raw({1}); }
  LineProgram &set_file(std::uint64_t n) {
    Writer w;
    w.u8(4);
    w.uleb(n);
    return raw(w.v);
  }
  LineProgram &set_discriminator(std::uint64_t n) {
    Writer w;
    w.u8(0);
    Writer operand;
    operand.uleb(n);
    w.uleb(1 + operand.v.size());
    w.u8(4);
    w.raw(operand.v);
    return raw(w.v);
  }
  // A row `line_delta` lines and `address_delta` units further (one special opcode).
  LineProgram &special(int line_delta, unsigned address_delta) {
    int op = (line_delta - line_base) + line_range * static_cast<int>(address_delta) + opcode_base;
    if (line_delta < line_base || line_delta >= line_base + line_range || op > 255)
      throw std::invalid_argument("special opcode out of range");
    return raw({static_cast<std::uint8_t>(op)});
  }
  // DW_LNS_fixed_advance_pc whose operand is the distance between two labels,
  // left to the linker as an ADD16/SUB16 pair (what relaxing assemblers write).
  LineProgram &fixed_advance_pc(std::uint16_t n, const std::string &to = "", std::int64_t to_addend = 0,
                                const std::string &from = "", std::int64_t from_addend = 0) {
    Op op{{9, static_cast<std::uint8_t>(to.empty() ? n : 0), static_cast<std::uint8_t>(to.empty() ? n >> 8 : 0)}};
    if (!to.empty()) {
      op.reloc_at = 1;
      op.reloc_type = R_RISCV_ADD16;
      op.symbol = to;
      op.addend = to_addend;
      op.sub_type = R_RISCV_SUB16;
      op.sub_symbol = from;
      op.sub_addend = from_addend;
    }
    ops.push_back(op);
    return *this;
  }
  LineProgram &end_sequence() { return raw({0, 1, 1}); }
};

// DWARF 1 DIE: tag and (code, value) attributes; strings by code 0x0038.
struct Dwarf1Die {
  std::uint16_t tag = 0;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> attrs = {};
  std::string name = {};
  bool sibling_next = true;  // write a sibling attribute pointing after this DIE's children
  std::int64_t sibling_override = -1;
  std::vector<Dwarf1Die> children = {};
};

class Encoder {
 public:
  explicit Encoder(bool big = false) : big_(big) {}

  // Appends a line program to .debug_line and answers its offset.
  std::uint64_t add_line_program(const LineProgram &p) {
    Writer &w = sec(".debug_line");
    const std::uint64_t start = w.v.size();
    const unsigned off = p.dwarf64 ? 8 : 4;
    if (p.dwarf64) w.u32(0xffffffff);
    std::size_t length_at = w.v.size();
    w.un(0, off);
    std::size_t after_length = w.v.size();
    w.un(static_cast<std::uint64_t>(p.version), 2);
    if (p.version >= 5) {
      w.u8(p.addr_size);
      w.u8(0);
    }
    std::size_t header_length_at = w.v.size();
    w.un(0, off);
    std::size_t after_header_length = w.v.size();
    w.u8(p.min_insn);
    if (p.version >= 4) w.u8(p.max_ops);
    w.u8(1);
    w.u8(static_cast<std::uint8_t>(p.line_base));
    w.u8(p.line_range);
    w.u8(p.opcode_base);
    static const std::uint8_t standard[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    for (unsigned i = 1; i < p.opcode_base; ++i) w.u8(i < 13 ? standard[i - 1] : 0);
    if (p.version >= 5) {
      const std::uint32_t name_form = p.line_strp ? DW_FORM_line_strp : DW_FORM_string;
      w.u8(1);
      w.uleb(1);  // DW_LNCT_path
      w.uleb(name_form);
      w.uleb(p.dirs.size());
      for (const auto &d : p.dirs) name(w, d, name_form, off);
      w.u8(p.md5 ? 3 : 2);
      w.uleb(1);
      w.uleb(name_form);
      w.uleb(2);  // DW_LNCT_directory_index
      w.uleb(DW_FORM_udata);
      if (p.md5) {
        w.uleb(5);  // DW_LNCT_MD5
        w.uleb(DW_FORM_data16);
      }
      w.uleb(p.files.size());
      for (const auto &f : p.files) {
        name(w, f.first, name_form, off);
        w.uleb(f.second);
        if (p.md5)
          for (int i = 0; i < 16; ++i) w.u8(0xa0 + i);
      }
    } else {
      for (const auto &d : p.dirs) w.str(d);
      w.u8(0);
      for (const auto &f : p.files) {
        w.str(f.first);
        w.uleb(f.second);
        w.uleb(0);
        w.uleb(0);
      }
      w.u8(0);
    }
    w.put(header_length_at, w.v.size() - after_header_length, off);
    for (const auto &op : p.ops) {
      std::size_t at = w.v.size();
      w.raw(op.bytes);
      if (op.reloc_type) relocs.push_back({".debug_line", at + op.reloc_at, op.reloc_type, op.symbol, op.addend});
      if (op.sub_type) relocs.push_back({".debug_line", at + op.reloc_at, op.sub_type, op.sub_symbol, op.sub_addend});
    }
    w.put(length_at, w.v.size() - after_length, off);
    return start;
  }

  // Appends a unit (and an abbreviation table for it) and answers the unit's
  // offset in .debug_info. Labels of its DIEs become known for references.
  std::uint64_t add_unit(const Unit &u) {
    Writer &info = sec(".debug_info");
    Writer &abbrev = sec(".debug_abbrev");
    const std::uint64_t abbrev_offset = abbrev.v.size();
    std::uint64_t number = 0;
    write_abbrevs(abbrev, u.root, number);
    abbrev.u8(0);

    const unsigned off = u.dwarf64 || u.zero_escape ? 8 : 4;
    const unsigned length_size = u.dwarf64 ? 8 : 4;
    const std::uint64_t start = info.v.size();
    if (u.dwarf64) info.u32(0xffffffff);
    if (u.zero_escape) info.u32(0);
    std::size_t length_at = info.v.size();
    info.un(0, length_size);
    std::size_t after_length = info.v.size();
    info.un(static_cast<std::uint64_t>(u.version_written >= 0 ? u.version_written : u.version), 2);
    if (u.version >= 5) {
      info.u8(u.unit_type);
      info.u8(u.addr_size);
      abbrev_ref(info, abbrev_offset, off);
      if (u.unit_type == 4 || u.unit_type == 5) info.un(u.unit_id, 8);
    } else {
      abbrev_ref(info, abbrev_offset, off);
      info.u8(u.addr_size);
    }
    std::uint64_t n = 0;
    unit_start_ = start;
    write_die(info, u, u.root, n, off);
    info.put(length_at, info.v.size() - after_length, length_size);
    // References within the unit.
    for (auto it = pending_.begin(); it != pending_.end();) {
      auto label = labels_.find(it->label);
      if (label == labels_.end()) {
        ++it;
        continue;
      }
      std::uint64_t value = it->form == DW_FORM_ref_addr ? label->second.first : label->second.first - it->unit_start;
      info.put(it->at, value, it->size);
      it = pending_.erase(it);
    }
    return start;
  }

  std::uint64_t add_str(const std::string &s, const char *section = ".debug_str") {
    Writer &w = sec(section);
    std::uint64_t at = w.v.size();
    w.str(s);
    return at;
  }

  // A DWARF 5 .debug_str_offsets contribution for STRINGS (each added to
  // .debug_str) with its header; answers the base a unit names with
  // DW_AT_str_offsets_base, the offset of the first entry.
  std::uint64_t add_str_offsets(const std::vector<std::string> &strings, bool dwarf64 = false) {
    Writer &w = sec(".debug_str_offsets");
    const unsigned off = dwarf64 ? 8 : 4;
    if (dwarf64) w.u32(0xffffffff);
    w.un(4 + off * strings.size(), off);
    w.u16(5);
    w.u16(0);
    std::uint64_t base = w.v.size();
    for (const auto &s : strings) {
      std::uint64_t at = add_str(s);
      sec(".debug_str_offsets").un(at, off);
    }
    return base;
  }
  // A .debug_addr contribution: each address relocated against its symbol
  // (or stored as is without one); answers the base, the first entry's offset.
  std::uint64_t add_addr_table(unsigned addr_size, const std::vector<std::pair<std::uint64_t, std::string>> &addrs) {
    Writer &w = sec(".debug_addr");
    w.u32(4 + addr_size * addrs.size());
    w.u16(5);
    w.u8(addr_size);
    w.u8(0);
    std::uint64_t base = w.v.size();
    for (const auto &a : addrs) {
      if (!a.second.empty()) {
        relocs.push_back({".debug_addr", w.v.size(), addr_size == 8 ? R_RISCV_64 : R_RISCV_32, a.second,
                          static_cast<std::int64_t>(a.first)});
        w.un(0, addr_size);
      } else {
        w.un(a.first, addr_size);
      }
    }
    return base;
  }
  // A .debug_rnglists or .debug_loclists table whose header has an offset
  // entry per list: LISTS are the entries' encoded bytes, each list ended by
  // the caller. Answers the base, the offset of the offsets array.
  std::uint64_t add_list_table(const char *section, unsigned addr_size, const std::vector<Bytes> &lists) {
    Writer &w = sec(section);
    std::size_t length_at = w.v.size();
    w.u32(0);
    w.u16(5);
    w.u8(addr_size);
    w.u8(0);
    w.u32(lists.size());
    std::uint64_t base = w.v.size();
    std::uint64_t at = 4 * lists.size();
    for (const auto &l : lists) {
      w.u32(at);
      at += l.size();
    }
    for (const auto &l : lists) w.raw(l);
    w.put(length_at, w.v.size() - length_at - 4, 4);
    return base;
  }

  // A .debug_ranges list of (begin, end) pairs (base-address entries as given)
  // ended by (0, 0); answers its offset.
  std::uint64_t add_ranges(unsigned addr_size, const std::vector<std::pair<std::uint64_t, std::uint64_t>> &list,
                           const std::string &symbol = "") {
    Writer &w = sec(".debug_ranges");
    std::uint64_t at = w.v.size();
    const std::uint64_t largest = addr_size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * addr_size)) - 1;
    for (const auto &r : list) {
      bool base_entry = r.first == largest;
      for (std::uint64_t x : {r.first, r.second}) {
        if (!symbol.empty() && !base_entry) {
          relocs.push_back({".debug_ranges", w.v.size(), addr_size == 8 ? R_RISCV_64 : R_RISCV_32, symbol,
                            static_cast<std::int64_t>(x)});
          w.un(0, addr_size);
        } else {
          w.un(x, addr_size);
        }
      }
    }
    w.un(0, addr_size);
    w.un(0, addr_size);
    return at;
  }

  // Raw bytes appended to a section; answers their offset.
  std::uint64_t append(const char *section, const Bytes &b) {
    Writer &w = sec(section);
    std::uint64_t at = w.v.size();
    w.raw(b);
    return at;
  }

  // DWARF 1: the DIEs in .debug (each sibling points past its children).
  void add_dwarf1(const std::vector<Dwarf1Die> &dies) {
    Writer &w = sec(".debug");
    for (const auto &d : dies) write_dwarf1(w, d);
  }
  // A DWARF 1 line table at the end of .line: base address and (line, address offset) entries.
  std::uint64_t add_dwarf1_lines(std::uint32_t base, const std::vector<std::pair<std::uint32_t, std::uint32_t>> &rows,
                                 const std::string &symbol = "") {
    Writer &w = sec(".line");
    std::uint64_t at = w.v.size();
    w.u32(8 + 10 * rows.size());
    if (!symbol.empty()) relocs.push_back({".line", w.v.size(), R_RISCV_32, symbol, base});
    w.u32(symbol.empty() ? base : 0);
    for (const auto &r : rows) {
      w.u32(r.first);
      w.un(0xffff, 2);
      w.u32(r.second);
    }
    return at;
  }

  const std::map<std::string, Writer> &sections() const { return sections_; }
  Writer &sec(const std::string &name) {
    auto it = sections_.find(name);
    if (it == sections_.end()) {
      Writer w;
      w.big = big_;
      it = sections_.emplace(name, w).first;
    }
    return it->second;
  }
  std::vector<Reloc> relocs;
  // The offset in .debug_info of a labelled DIE.
  std::uint64_t die_offset(const std::string &label) const { return labels_.at(label).first; }

 private:
  struct Pending {
    std::string label;
    std::size_t at;
    unsigned size;
    std::uint32_t form;
    std::uint64_t unit_start;
  };

  void name(Writer &w, const std::string &s, std::uint32_t form, unsigned off) {
    if (form == DW_FORM_line_strp)
      w.un(add_str(s, ".debug_line_str"), off);
    else
      w.str(s);
  }
  void abbrev_ref(Writer &info, std::uint64_t offset, unsigned off) {
    if (has_abbrev_symbol) relocs.push_back({".debug_info", info.v.size(), off == 8 ? R_RISCV_64 : R_RISCV_32,
                                             ".debug_abbrev", static_cast<std::int64_t>(offset)});
    info.un(has_abbrev_symbol ? 0 : offset, off);
  }
  void write_abbrevs(Writer &w, const Die &d, std::uint64_t &number) {
    w.uleb(++number);
    w.uleb(d.tag);
    w.u8(d.children.empty() ? 0 : 1);
    for (const auto &a : d.attrs) {
      w.uleb(a.name);
      w.uleb(a.form);
      if (a.form == DW_FORM_implicit_const) w.sleb(a.implicit);
    }
    w.u8(0);
    w.u8(0);
    for (const auto &c : d.children) write_abbrevs(w, c, number);
  }
  void write_die(Writer &w, const Unit &u, const Die &d, std::uint64_t &number, unsigned off) {
    if (!d.label.empty()) labels_[d.label] = {w.v.size(), unit_start_};
    w.uleb(++number);
    for (const auto &a : d.attrs) {
      std::uint32_t form = a.form;
      if (form == DW_FORM_indirect) {
        w.uleb(a.indirect_form);
        form = a.indirect_form;
      }
      write_value(w, u, a, form, off);
    }
    for (const auto &c : d.children) write_die(w, u, c, number, off);
    if (!d.children.empty()) w.u8(0);
  }
  void write_value(Writer &w, const Unit &u, const Attr &a, std::uint32_t form, unsigned off) {
    auto reloc_or = [&](unsigned size) {
      if (!a.symbol.empty()) {
        relocs.push_back({".debug_info", w.v.size(), size == 8 ? R_RISCV_64 : R_RISCV_32, a.symbol,
                          static_cast<std::int64_t>(a.value)});
        w.un(0, size);
      } else {
        w.un(a.value, size);
      }
    };
    switch (form) {
      case DW_FORM_addr: reloc_or(u.addr_size); break;
      case DW_FORM_data1: case DW_FORM_flag: case DW_FORM_ref1: w.un(a.value, 1); break;
      case DW_FORM_data2: case DW_FORM_ref2: w.un(a.value, 2); break;
      case DW_FORM_data4: reloc_or(4); break;
      case DW_FORM_data8: case DW_FORM_ref8: w.un(a.value, 8); break;
      case DW_FORM_sdata: w.sleb(static_cast<std::int64_t>(a.value)); break;
      case DW_FORM_udata: case DW_FORM_ref_udata: w.uleb(a.value); break;
      case DW_FORM_string: w.str(a.text); break;
      case DW_FORM_strp: w.un(add_str(a.text), off); break;
      case DW_FORM_line_strp: w.un(add_str(a.text, ".debug_line_str"), off); break;
      case DW_FORM_sec_offset: reloc_or(off); break;
      case DW_FORM_GNU_ref_alt: case DW_FORM_GNU_strp_alt: w.un(a.value, off); break;
      case DW_FORM_flag_present: case DW_FORM_implicit_const: break;
      case DW_FORM_block1: w.u8(a.block.size()); w.raw(a.block); break;
      case DW_FORM_exprloc: case DW_FORM_block: w.uleb(a.block.size()); w.raw(a.block); break;
      case DW_FORM_data16: w.raw(a.block); break;
      case DW_FORM_strx1: case DW_FORM_addrx1: w.un(a.value, 1); break;
      case DW_FORM_strx2: case DW_FORM_addrx2: w.un(a.value, 2); break;
      case DW_FORM_strx3: case DW_FORM_addrx3: w.un(a.value, 3); break;
      case DW_FORM_strx4: case DW_FORM_addrx4: w.un(a.value, 4); break;
      case DW_FORM_ref4: case DW_FORM_ref_addr: {
        unsigned size = form == DW_FORM_ref4 ? 4 : (u.version <= 2 ? u.addr_size : off);
        if (!a.ref.empty()) {
          pending_.push_back({a.ref, w.v.size(), size, form, unit_start_});
          w.un(0, size);
        } else {
          w.un(a.value, size);
        }
        break;
      }
      // DW_FORM_strx, addrx, rnglistx, loclistx, and forms the reader
      // refuses (any bytes do for those).
      default: w.uleb(a.value); break;
    }
  }
  void write_dwarf1(Writer &w, const Dwarf1Die &d) {
    std::size_t start = w.v.size();
    w.u32(0);
    w.un(d.tag, 2);
    std::size_t sibling_at = 0;
    if (d.sibling_next || d.sibling_override >= 0) {
      w.un(0x0012, 2);
      sibling_at = w.v.size();
      w.u32(0);
    }
    for (const auto &a : d.attrs) {
      w.un(a.first, 2);
      unsigned form = a.first & 0xf;
      w.un(a.second, form == 5 ? 2 : form == 7 ? 8 : 4);
    }
    if (!d.name.empty()) {
      w.un(0x0038, 2);
      w.str(d.name);
    }
    w.put(start, w.v.size() - start, 4);
    for (const auto &c : d.children) write_dwarf1(w, c);
    if (sibling_at) w.put(sibling_at, d.sibling_override >= 0 ? static_cast<std::uint64_t>(d.sibling_override) : w.v.size(), 4);
  }

  bool big_;
  std::map<std::string, Writer> sections_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> labels_;
  std::vector<Pending> pending_;
  std::uint64_t unit_start_ = 0;

 public:
  // Objects relocate the abbreviation offset against .debug_abbrev's symbol.
  bool has_abbrev_symbol = false;
};

}  // namespace dwarf_encoder
