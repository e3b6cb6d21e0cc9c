// Small readable generator of ELF files and archives for the program tests.
//
// A test describes an object in a few lines (sections with their bytes, symbols, relocations,
// segments) and gets back the exact file image; nothing binary is checked in. Both word sizes
// are written, little-endian with machine 243 (RISC-V) unless a test asks for another machine,
// byte order or OS/ABI (the ELF display tool reads files of any machine).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace elf_fixture {

using Bytes = std::vector<std::uint8_t>;

// ELF constants used by the tests (values from the ELF standard).
enum : std::uint32_t {
  ET_REL = 1, ET_EXEC = 2, ET_DYN = 3,
  EM_RISCV = 243,
  SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9,
  SHT_DYNAMIC = 6, SHT_DYNSYM = 11, SHT_GROUP = 17,
  SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4, SHF_TLS = 0x400,
  STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2,
  STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3, STT_FILE = 4,
  SHN_UNDEF = 0, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2,
  PT_LOAD = 1, PF_X = 1, PF_W = 2, PF_R = 4,
  R_RISCV_32 = 1, R_RISCV_64 = 2, R_RISCV_RELATIVE = 3, R_RISCV_CALL = 18, R_RISCV_HI20 = 26, R_RISCV_LO12_I = 27,
};

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Little-endian words of an instruction stream, e.g. words({0x00000013, 0x00008067}).
inline Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes b;
  for (std::uint32_t w : ws)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return b;
}

struct Symbol {
  std::string name;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint8_t bind = STB_LOCAL;
  std::uint8_t type = STT_NOTYPE;
  std::uint16_t shndx = SHN_UNDEF;  // a section index returned by add_section, or SHN_*
  std::uint8_t other = 0;
};

struct Reloc {
  std::uint64_t offset = 0;
  std::uint32_t symbol = 0;  // index in the symbol table (0 = none); locals count from 1
  std::uint32_t type = 0;
  std::int64_t addend = 0;
};

// The external form of a symbol table (with its null entry first) and of its
// string table, and of RELA records, for tables a test lays out itself.
struct SymbolTableBytes {
  Bytes symbols;
  Bytes strings;
  unsigned locals = 1;  // the null entry and the local symbols
};
SymbolTableBytes encode_symbols(int bits, const std::vector<Symbol>& syms);
Bytes encode_relas(int bits, const std::vector<Reloc>& rs);

class ElfBuilder {
 public:
  explicit ElfBuilder(int bits, std::uint16_t type = ET_REL) : bits_(bits), type_(type) {
    if (bits != 32 && bits != 64) throw std::invalid_argument("ELF word size must be 32 or 64");
  }

  std::uint32_t e_flags = 0;
  std::uint64_t entry = 0;
  std::uint16_t machine = EM_RISCV;
  bool big_endian = false;
  std::uint8_t osabi = 0;

  // Adds a section and answers its section-header index. For SHT_NOBITS give the size.
  unsigned add_section(const std::string& name, std::uint32_t type, std::uint64_t flags, Bytes data,
                       std::uint64_t addr = 0, std::uint64_t align = 1, std::uint64_t nobits_size = 0) {
    Sec s;
    s.name = name;
    s.type = type;
    s.flags = flags;
    s.data = std::move(data);
    s.addr = addr;
    s.align = align;
    s.size = type == SHT_NOBITS ? nobits_size : s.data.size();
    secs_.push_back(std::move(s));
    return static_cast<unsigned>(secs_.size());  // index 0 is the null header
  }

  // Sets the link, info and entry-size fields of a section added above.
  void set_link(unsigned index, std::uint32_t link, std::uint32_t info, std::uint64_t entsize) {
    Sec& s = secs_.at(index - 1);
    s.link = link;
    s.info = info;
    s.entsize = entsize;
  }

  // Symbols in table order (after the null entry); give the locals first, as ELF requires.
  void add_symbol(Symbol s) { syms_.push_back(std::move(s)); with_symtab_ = true; }
  // An empty symbol table (only the null entry) still makes .symtab and .strtab.
  void want_symtab() { with_symtab_ = true; }

  // RELA relocations for the section with the given index, in a ".rela<name>" section.
  void add_relocs(unsigned target, std::vector<Reloc> rs) { relocs_[target] = std::move(rs); }

  // A PT_LOAD (or other) segment covering the given sections, which must lie at consecutive
  // addresses with the same distance between address and file offset (see image_base).
  void add_segment(std::uint32_t type, std::uint32_t flags, std::vector<unsigned> sections) {
    segs_.push_back({type, flags, std::move(sections), false, {}});
  }

  // A program header given field by field, for segments that do not follow their sections.
  struct SegmentHeader {
    std::uint32_t type = 1, flags = 4;
    std::uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0x1000;
  };
  void add_segment_header(const SegmentHeader& h) { segs_.push_back({h.type, h.flags, {}, true, h}); }

  // Bytes that no section describes (what a loader maps between or after sections), placed at
  // file offset (addr - image_base) among the allocated sections.
  void add_fill(Bytes data, std::uint64_t addr) { fills_.push_back({std::move(data), addr}); }

  // For images with segments: allocated sections are placed at file offset (addr - image_base)
  // so that segments map the file the way a loader expects.
  std::uint64_t image_base = 0;

  Bytes build() const;

 private:
  struct Sec {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    Bytes data;
    std::uint64_t addr = 0, align = 1, size = 0;
    std::uint32_t link = 0, info = 0;
    std::uint64_t entsize = 0;
    std::uint64_t offset = 0;
  };
  struct Seg {
    std::uint32_t type, flags;
    std::vector<unsigned> sections;
    bool given = false;
    SegmentHeader header;
  };
  struct Fill {
    Bytes data;
    std::uint64_t addr;
  };

  int bits_;
  std::uint16_t type_;
  std::vector<Sec> secs_;
  std::vector<Symbol> syms_;
  bool with_symtab_ = false;
  std::map<unsigned, std::vector<Reloc>> relocs_;
  std::vector<Seg> segs_;
  std::vector<Fill> fills_;
};

namespace detail {
// The byte order the encoders below write in; little-endian unless a
// BigEndianScope is alive.
inline bool& big_endian_output() {
  static bool big = false;
  return big;
}
inline void put(Bytes& b, std::uint64_t off, std::uint64_t v, int n) {
  if (b.size() < off + n) b.resize(off + n);
  const bool big = big_endian_output();
  for (int i = 0; i < n; ++i) b[off + (big ? n - 1 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void append(Bytes& b, std::uint64_t v, int n) { put(b, b.size(), v, n); }
inline void align_to(Bytes& b, std::uint64_t a) {
  if (a > 1)
    while (b.size() % a) b.push_back(0);
}
// A string table with the empty string first; answers offsets of added names.
struct StrTab {
  Bytes data{0};
  std::uint32_t add(const std::string& s) {
    if (s.empty()) return 0;
    auto off = static_cast<std::uint32_t>(data.size());
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    return off;
  }
};
}  // namespace detail

// While alive, the encoders (and ElfBuilder::build) write big-endian, so a
// test can lay out its own tables for a big-endian file.
class BigEndianScope {
 public:
  explicit BigEndianScope(bool big = true) : saved_(detail::big_endian_output()) { detail::big_endian_output() = big; }
  ~BigEndianScope() { detail::big_endian_output() = saved_; }
  BigEndianScope(const BigEndianScope&) = delete;
  BigEndianScope& operator=(const BigEndianScope&) = delete;

 private:
  bool saved_;
};

inline SymbolTableBytes encode_symbols(int bits, const std::vector<Symbol>& syms) {
  using detail::append;
  SymbolTableBytes t;
  detail::StrTab strtab;
  auto put_sym = [&](const Symbol& s) {
    std::uint32_t n = strtab.add(s.name);
    std::uint8_t info = static_cast<std::uint8_t>((s.bind << 4) | (s.type & 0xf));
    if (bits == 64) {
      append(t.symbols, n, 4); append(t.symbols, info, 1); append(t.symbols, s.other, 1);
      append(t.symbols, s.shndx, 2); append(t.symbols, s.value, 8); append(t.symbols, s.size, 8);
    } else {
      append(t.symbols, n, 4); append(t.symbols, s.value, 4); append(t.symbols, s.size, 4);
      append(t.symbols, info, 1); append(t.symbols, s.other, 1); append(t.symbols, s.shndx, 2);
    }
  };
  put_sym(Symbol{});
  for (const Symbol& s : syms) {
    put_sym(s);
    if (s.bind == STB_LOCAL) ++t.locals;
  }
  t.strings = strtab.data;
  return t;
}

inline Bytes encode_relas(int bits, const std::vector<Reloc>& rs) {
  using detail::append;
  Bytes d;
  for (const Reloc& r : rs) {
    if (bits == 64) {
      append(d, r.offset, 8);
      append(d, (std::uint64_t{r.symbol} << 32) | r.type, 8);
      append(d, static_cast<std::uint64_t>(r.addend), 8);
    } else {
      append(d, r.offset, 4);
      append(d, (std::uint64_t{r.symbol} << 8) | (r.type & 0xff), 4);
      append(d, static_cast<std::uint64_t>(r.addend), 4);
    }
  }
  return d;
}

inline Bytes ElfBuilder::build() const {
  using detail::append;
  using detail::put;
  BigEndianScope order(big_endian);
  const bool w64 = bits_ == 64;
  const int word = w64 ? 8 : 4;
  const unsigned ehsize = w64 ? 64 : 52, phentsize = w64 ? 56 : 32, shentsize = w64 ? 64 : 40;

  std::vector<Sec> all = secs_;
  // Symbol and string tables, then relocation sections, then the section-name table.
  unsigned symtab_idx = 0;
  if (with_symtab_) {
    SymbolTableBytes t = encode_symbols(bits_, syms_);
    Sec st;
    st.name = ".symtab"; st.type = SHT_SYMTAB; st.data = t.symbols; st.size = t.symbols.size();
    st.align = word; st.entsize = w64 ? 24 : 16; st.info = t.locals;
    st.link = static_cast<std::uint32_t>(all.size() + 2);  // .strtab follows
    all.push_back(st);
    symtab_idx = static_cast<unsigned>(all.size());
    Sec ss;
    ss.name = ".strtab"; ss.type = SHT_STRTAB; ss.data = t.strings; ss.size = t.strings.size();
    all.push_back(ss);
  }
  for (const auto& [target, rs] : relocs_) {
    Bytes d = encode_relas(bits_, rs);
    Sec rs_sec;
    rs_sec.name = ".rela" + secs_.at(target - 1).name;
    rs_sec.type = SHT_RELA; rs_sec.data = d; rs_sec.size = d.size(); rs_sec.align = word;
    rs_sec.entsize = w64 ? 24 : 12; rs_sec.link = symtab_idx; rs_sec.info = target;
    all.push_back(rs_sec);
  }
  detail::StrTab shstr;
  std::vector<std::uint32_t> name_off;
  for (const Sec& s : all) name_off.push_back(shstr.add(s.name));
  std::uint32_t shstr_name = shstr.add(".shstrtab");
  Sec sh;
  sh.name = ".shstrtab"; sh.type = SHT_STRTAB; sh.data = shstr.data; sh.size = shstr.data.size();
  all.push_back(sh);
  name_off.push_back(shstr_name);

  Bytes out(ehsize, 0);
  std::uint64_t phoff = segs_.empty() ? 0 : out.size();
  out.resize(out.size() + segs_.size() * phentsize);
  std::vector<Fill> fills = fills_;
  std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.addr < b.addr; });
  std::size_t next_fill = 0;
  auto place_fills_below = [&](std::uint64_t limit) {
    for (; next_fill < fills.size() && fills[next_fill].addr - image_base < limit; ++next_fill) {
      const Fill& f = fills[next_fill];
      std::uint64_t want = f.addr - image_base;
      if (want < out.size()) throw std::logic_error("a fill overlaps what precedes it");
      out.resize(want);
      out.insert(out.end(), f.data.begin(), f.data.end());
    }
  };
  for (Sec& s : all) {
    const bool placed = !segs_.empty() && (s.flags & SHF_ALLOC) && s.addr >= image_base;
    place_fills_below(placed ? s.addr - image_base : ~std::uint64_t{0});
    if (placed) {
      std::uint64_t want = s.addr - image_base;
      if (want < out.size()) throw std::logic_error("section " + s.name + " overlaps the headers");
      out.resize(want);
    } else {
      detail::align_to(out, s.align ? s.align : 1);
    }
    s.offset = out.size();
    if (s.type != SHT_NOBITS) out.insert(out.end(), s.data.begin(), s.data.end());
  }
  place_fills_below(~std::uint64_t{0});
  detail::align_to(out, word);
  std::uint64_t shoff = out.size();
  auto shdr = [&](const Sec* s, std::uint32_t name) {
    std::uint32_t type = s ? s->type : 0;
    if (w64) {
      append(out, name, 4); append(out, type, 4); append(out, s ? s->flags : 0, 8);
      append(out, s ? s->addr : 0, 8); append(out, s ? s->offset : 0, 8);
      append(out, s ? s->size : 0, 8); append(out, s ? s->link : 0, 4);
      append(out, s ? s->info : 0, 4); append(out, s ? s->align : 0, 8);
      append(out, s ? s->entsize : 0, 8);
    } else {
      append(out, name, 4); append(out, type, 4); append(out, s ? s->flags : 0, 4);
      append(out, s ? s->addr : 0, 4); append(out, s ? s->offset : 0, 4);
      append(out, s ? s->size : 0, 4); append(out, s ? s->link : 0, 4);
      append(out, s ? s->info : 0, 4); append(out, s ? s->align : 0, 4);
      append(out, s ? s->entsize : 0, 4);
    }
  };
  shdr(nullptr, 0);
  for (std::size_t i = 0; i < all.size(); ++i) shdr(&all[i], name_off[i]);

  // Program headers.
  for (std::size_t i = 0; i < segs_.size(); ++i) {
    const Seg& g = segs_[i];
    if (g.given) {
      const SegmentHeader& h = g.header;
      std::uint64_t at = phoff + i * phentsize;
      if (w64) {
        put(out, at, h.type, 4); put(out, at + 4, h.flags, 4); put(out, at + 8, h.offset, 8);
        put(out, at + 16, h.vaddr, 8); put(out, at + 24, h.paddr, 8); put(out, at + 32, h.filesz, 8);
        put(out, at + 40, h.memsz, 8); put(out, at + 48, h.align, 8);
      } else {
        put(out, at, h.type, 4); put(out, at + 4, h.offset, 4); put(out, at + 8, h.vaddr, 4);
        put(out, at + 12, h.paddr, 4); put(out, at + 16, h.filesz, 4); put(out, at + 20, h.memsz, 4);
        put(out, at + 24, h.flags, 4); put(out, at + 28, h.align, 4);
      }
      continue;
    }
    const Sec& first = all.at(g.sections.front() - 1);
    std::uint64_t fileend = first.offset, memend = first.addr;
    for (unsigned idx : g.sections) {
      const Sec& s = all.at(idx - 1);
      if (s.type != SHT_NOBITS) fileend = std::max(fileend, s.offset + s.size);
      memend = std::max(memend, s.addr + s.size);
    }
    std::uint64_t at = phoff + i * phentsize;
    std::uint64_t filesz = fileend - first.offset, memsz = memend - first.addr;
    if (w64) {
      put(out, at, g.type, 4); put(out, at + 4, g.flags, 4); put(out, at + 8, first.offset, 8);
      put(out, at + 16, first.addr, 8); put(out, at + 24, first.addr, 8);
      put(out, at + 32, filesz, 8); put(out, at + 40, memsz, 8); put(out, at + 48, 0x1000, 8);
    } else {
      put(out, at, g.type, 4); put(out, at + 4, first.offset, 4); put(out, at + 8, first.addr, 4);
      put(out, at + 12, first.addr, 4); put(out, at + 16, filesz, 4); put(out, at + 20, memsz, 4);
      put(out, at + 24, g.flags, 4); put(out, at + 28, 0x1000, 4);
    }
  }

  // The file header.
  const std::uint8_t ident[16] = {0x7f, 'E', 'L', 'F', static_cast<std::uint8_t>(w64 ? 2 : 1),
                                  static_cast<std::uint8_t>(big_endian ? 2 : 1), 1, osabi};
  std::memcpy(out.data(), ident, 16);
  put(out, 16, type_, 2);
  put(out, 18, machine, 2);
  put(out, 20, 1, 4);
  put(out, 24, entry, word);
  put(out, 24 + word, phoff, word);
  put(out, 24 + 2 * word, shoff, word);
  std::uint64_t p = 24 + 3 * word;
  put(out, p, e_flags, 4);
  put(out, p + 4, ehsize, 2);
  put(out, p + 6, segs_.empty() ? 0 : phentsize, 2);
  put(out, p + 8, segs_.size(), 2);
  put(out, p + 10, shentsize, 2);
  put(out, p + 12, all.size() + 1, 2);
  put(out, p + 14, all.size(), 2);  // .shstrtab is last
  return out;
}

// A 32-bit object defining the function f in .text whose symbol names cannot
// be read: .symtab's link names .text, not a string table.
inline Bytes object_with_unnamable_symbol() {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes{0x13, 0x05, 0x10, 0x00}, 0, 4);
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  Bytes object = b.build();
  const std::size_t shoff = object[32] | (object[33] << 8) | (object[34] << 16) | (object[35] << 24);
  object[shoff + 2 * 40 + 24] = 1;
  return object;
}

// A "!<arch>\n" archive of members with short names (up to 15 characters) or, through the
// "//" table, longer ones. Dates, ids and modes are fixed per member so listings are stable.
struct Member {
  std::string name;
  Bytes data;
  std::uint64_t date = 0;
  unsigned uid = 0, gid = 0;
  unsigned mode = 0100644;
};

// One symbol of an archive's index: its name and the member (by position in
// the member list) that defines it.
struct IndexEntry {
  std::string symbol;
  std::size_t member = 0;
};

namespace detail {
inline void archive_field(Bytes& b, const std::string& s, std::size_t width) {
  std::string f = s.substr(0, width);
  f.resize(width, ' ');
  b.insert(b.end(), f.begin(), f.end());
}
inline void archive_header(Bytes& b, const std::string& name, const Member* m, std::size_t size) {
  archive_field(b, name, 16);
  archive_field(b, m ? std::to_string(m->date) : "0", 12);
  archive_field(b, m ? std::to_string(m->uid) : "0", 6);
  archive_field(b, m ? std::to_string(m->gid) : "0", 6);
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", m ? m->mode : 0u);
  archive_field(b, mode, 8);
  archive_field(b, std::to_string(size), 10);
  b.push_back('`');
  b.push_back('\n');
}
}  // namespace detail

// A "!<arch>\n" archive of members with short names (up to 15 characters) or, through the
// "//" table, longer ones. Dates, ids and modes are fixed per member so listings are stable.
// With index entries the archive starts with a "/" symbol index (big-endian 32-bit words:
// the count, each symbol's member header offset, then the names).
inline Bytes build_archive(const std::vector<Member>& members, const std::vector<IndexEntry>& index = {}) {
  using detail::archive_header;
  std::string longnames;
  std::vector<std::string> names;
  for (const Member& m : members) {
    if (m.name.size() > 15) {
      names.push_back("/" + std::to_string(longnames.size()));
      longnames += m.name + "/\n";
    } else {
      names.push_back(m.name + "/");
    }
  }
  std::size_t index_size = 0;
  if (!index.empty()) {
    index_size = 4 + 4 * index.size();
    for (const IndexEntry& e : index) index_size += e.symbol.size() + 1;
  }
  // Member header offsets, known before anything is written.
  std::uint64_t at = 8;
  if (!index.empty()) at += 60 + index_size + (index_size & 1);
  if (!longnames.empty()) at += 60 + longnames.size() + (longnames.size() & 1);
  std::vector<std::uint64_t> offsets;
  for (const Member& m : members) {
    offsets.push_back(at);
    at += 60 + m.data.size() + (m.data.size() & 1);
  }

  Bytes out = text_bytes("!<arch>\n");
  if (!index.empty()) {
    archive_header(out, "/", nullptr, index_size);
    auto word = [&](std::uint64_t v) {
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    word(index.size());
    for (const IndexEntry& e : index) word(offsets.at(e.member));
    for (const IndexEntry& e : index) {
      out.insert(out.end(), e.symbol.begin(), e.symbol.end());
      out.push_back(0);
    }
    if (out.size() % 2) out.push_back('\n');
  }
  if (!longnames.empty()) {
    archive_header(out, "//", nullptr, longnames.size());
    out.insert(out.end(), longnames.begin(), longnames.end());
    if (out.size() % 2) out.push_back('\n');
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    archive_header(out, names[i], &members[i], members[i].data.size());
    out.insert(out.end(), members[i].data.begin(), members[i].data.end());
    if (out.size() % 2) out.push_back('\n');
  }
  return out;
}

// A "!<thin>\n" archive naming external member files (paths relative to the archive's
// directory). Each header carries the size of data.size(), but the data stays outside.
inline Bytes build_thin_archive(const std::vector<Member>& members) {
  std::string longnames;
  std::vector<std::string> names;
  for (const Member& m : members) {
    names.push_back("/" + std::to_string(longnames.size()));
    longnames += m.name + "/\n";
  }
  Bytes out = text_bytes("!<thin>\n");
  detail::archive_header(out, "//", nullptr, longnames.size());
  out.insert(out.end(), longnames.begin(), longnames.end());
  if (out.size() % 2) out.push_back('\n');
  for (std::size_t i = 0; i < members.size(); ++i) detail::archive_header(out, names[i], &members[i], members[i].data.size());
  return out;
}

}  // namespace elf_fixture
