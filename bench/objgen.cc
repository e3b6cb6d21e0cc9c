// Writers of large RISC-V ELF objects and archives (see objgen.h).
//
// Layout of an object, in file order: the ELF header, .text, .rela.text, the
// extra sections with their groups and relocation tables, .symtab,
// .symtab_shndx (only when a symbol lies in a section numbered 0xff00 or
// above), .strtab, .shstrtab, and the section header table last. Section
// header order is the same, so indexes follow from the counts alone.
#include "objgen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace objgen {

namespace {

// ELF values used here (from the ELF and RISC-V ELF standards).
constexpr uint16_t ET_REL = 1;
constexpr uint16_t EM_RISCV = 243;
constexpr uint32_t EF_RISCV_RVC = 0x1, EF_RISCV_FLOAT_ABI_DOUBLE = 0x4;
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4,
                   SHT_GROUP = 17, SHT_SYMTAB_SHNDX = 18;
constexpr uint64_t SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4, SHF_INFO_LINK = 0x40,
                   SHF_GROUP = 0x200;
// Section indexes from SHN_LORESERVE up are reserved in 16-bit fields. A symbol whose section
// index is that large carries SHN_XINDEX there and keeps the real index in .symtab_shndx.
constexpr uint32_t SHN_LORESERVE = 0xff00, SHN_ABS = 0xfff1, SHN_XINDEX = 0xffff;
constexpr uint8_t STB_LOCAL = 0, STB_GLOBAL = 1, STT_NOTYPE = 0, STT_FUNC = 2, STT_FILE = 4;
constexpr uint32_t GRP_COMDAT = 1;
constexpr uint32_t R_RISCV_64 = 2, R_RISCV_BRANCH = 16, R_RISCV_CALL_PLT = 19,
                   R_RISCV_HI20 = 26, R_RISCV_LO12_I = 27, R_RISCV_RELAX = 51;
constexpr unsigned EHDR_SIZE = 64, SHDR_SIZE = 64, SYM_SIZE = 24, RELA_SIZE = 24;

// ---- little-endian byte building ----

void put16(std::string &b, uint32_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put32(std::string &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string &b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
// Only the archive symbol index uses this: its count and offsets are big-endian even though the
// objects inside are little-endian.
void put_be32(std::string &b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// Where bytes go: a host file or a memory block (archive members).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool write(const void *data, size_t size) = 0;
  uint64_t position() const { return pos_; }
  bool write(const std::string &s) { return write(s.data(), s.size()); }
  // Zeros go out at most 16 at a time until pos_ is a multiple of align, so the loop ends only
  // because write advances pos_. At position 84 with align 8 it writes 4 bytes. align must not be
  // 0.
  bool pad_to(uint64_t align) {
    static const char zeros[16] = {};
    while (pos_ % align != 0) {
      size_t n = static_cast<size_t>(align - pos_ % align);
      if (!write(zeros, n < sizeof zeros ? n : sizeof zeros)) return false;
    }
    return true;
  }

 protected:
  // Counts the bytes accepted by write, not the place in the file. Seeking back to rewrite the
  // header therefore leaves it alone, and section offsets can be taken from it directly.
  uint64_t pos_ = 0;
};

class FileSink : public Sink {
 public:
  explicit FileSink(std::FILE *f) : f_(f) {}
  using Sink::write;
  bool write(const void *data, size_t size) override {
    // A short write leaves pos_ behind what may already be on disk, so after a failure the offsets
    // are no longer usable and the file has to be given up. Size 0 is let through because a final
    // flush may find its block empty.
    if (size != 0 && std::fwrite(data, 1, size, f_) != size) return false;
    pos_ += size;
    return true;
  }

 private:
  // Borrowed: the sink never closes it, finish_beside does.
  std::FILE *f_;
};

class MemorySink : public Sink {
 public:
  using Sink::write;
  bool write(const void *data, size_t size) override {
    bytes.append(static_cast<const char *>(data), size);
    pos_ += size;
    return true;
  }
  std::string bytes;
};

// A fixed, varied stream of valid RV64GC instruction words: arithmetic,
// loads and stores, upper immediates, branches and jumps with small
// offsets, multiplies, and pairs of compressed instructions.
class InstructionStream {
 public:
  // A xorshift step from a fixed seed, so each new stream yields the same words and the same spec
  // gives the same bytes. The state must never be 0, since shifts and xors would then keep it at
  // 0.
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    uint64_t r = state_;
    // Register numbers run from 1 to 31 here, leaving out x0, because the c.addi built below needs
    // a nonzero rd to be an ordinary add.
    uint32_t rd = 1 + static_cast<uint32_t>(r >> 8) % 31;
    uint32_t rs1 = static_cast<uint32_t>(r >> 16) % 32;
    uint32_t rs2 = static_cast<uint32_t>(r >> 24) % 32;
    uint32_t imm = static_cast<uint32_t>(r >> 32) & 0xfff;
    switch ((r >> 40) % 12) {
      case 0: return imm << 20 | rs1 << 15 | 0u << 12 | rd << 7 | 0x13;          // addi
      case 1: return rs2 << 20 | rs1 << 15 | 0u << 12 | rd << 7 | 0x33;          // add
      case 2: return imm << 20 | rs1 << 15 | 3u << 12 | rd << 7 | 0x03;          // ld
      case 3: return (imm >> 5) << 25 | rs2 << 20 | rs1 << 15 | 3u << 12 |      // sd
                     (imm & 0x1f) << 7 | 0x23;
      case 4: return imm << 20 | rs1 << 15 | 2u << 12 | rd << 7 | 0x03;          // lw
      // Only bits 12 to 19 of the upper immediate can be set: imm 0xabc becomes 0xabc00, and the
      // mask leaves 0xab000.
      case 5: return (imm << 8 & 0xfffff000u) | rd << 7 | 0x37;                 // lui
      case 6: return (imm << 8 & 0xfffff000u) | rd << 7 | 0x17;                 // auipc
      case 7: return rs2 << 20 | rs1 << 15 | 1u << 12 | 4u << 8 | 0x63;         // bne +8
      // The branch offset's bits 4 to 1 sit at bit 8 of the word, so 4 there means 8 bytes. The
      // jal below likewise holds half of its offset of 16 at bit 21.
      case 8: return 8u << 21 | rd << 7 | 0x6f;                                 // jal +16
      case 9: return 1u << 25 | rs2 << 20 | rs1 << 15 | rd << 7 | 0x33;          // mul
      case 10: return 0x00008067;                                               // ret
      default: {
        // c.addi rd, 1 followed by c.nop: two 16-bit halves in one word.
        uint32_t c_addi = rd << 7 | 1u << 2 | 0x1;
        return 0x0001u << 16 | c_addi;
      }
    }
  }

 private:
  uint64_t state_ = 0x9e3779b97f4a7c15ull;
};

// A default-constructed header is all zero, which is just what the null section at index 0 needs.
struct SectionHeader {
  uint32_t name = 0, type = 0;
  uint64_t flags = 0, addr = 0, offset = 0, size = 0;
  uint32_t link = 0, info = 0;
  uint64_t addralign = 0, entsize = 0;
};

void put_section_header(std::string &b, const SectionHeader &h) {
  put32(b, h.name);
  put32(b, h.type);
  put64(b, h.flags);
  put64(b, h.addr);
  put64(b, h.offset);
  put64(b, h.size);
  put32(b, h.link);
  put32(b, h.info);
  put64(b, h.addralign);
  put64(b, h.entsize);
}

// The fields add up to SYM_SIZE: 4 + 1 + 1 + 2 + 8 + 8 = 24 bytes. Bind and type share a byte, so
// a global function gives 1 << 4 | 2 = 0x12.
void put_symbol(std::string &b, uint32_t name, uint8_t bind, uint8_t type, uint16_t shndx,
                uint64_t value, uint64_t size) {
  put32(b, name);
  b.push_back(static_cast<char>(bind << 4 | type));
  b.push_back(0);
  put16(b, shndx);
  put64(b, value);
  put64(b, size);
}

// The symbol index takes the upper 32 bits of the info word and the type the lower: symbol 5 with
// type 19 gives 0x500000013.
void put_rela(std::string &b, uint64_t offset, uint64_t symbol, uint32_t type, int64_t addend) {
  put64(b, offset);
  put64(b, symbol << 32 | type);
  put64(b, static_cast<uint64_t>(addend));
}

// Section-name string table with offsets handed out as names are added.
class Names {
 public:
  // The leading NUL makes offset 0 the empty name, which the null section header relies on.
  Names() { text_.push_back('\0'); }
  // Names are not shared: adding ".group" twice stores it twice, 7 bytes each time, and returns
  // two offsets.
  uint32_t add(const std::string &name) {
    uint32_t at = static_cast<uint32_t>(text_.size());
    text_ += name;
    text_.push_back('\0');
    return at;
  }
  const std::string &text() const { return text_; }

 private:
  std::string text_;
};

// Writes the object; *header gets the final ELF header, which the caller
// puts back over the first bytes (the section table's place is known only at
// the end of a streamed file).
bool write_object_to(Sink &out, const ObjectSpec &spec, const std::string &symbol_prefix,
                     Written *written, std::string *header) {
  const uint64_t extra = spec.extra_sections;
  // Relocation i is placed at offset i * 4, so .text needs at least one word per relocation, and
  // it is never empty. With 10 text bytes and 5 relocations this is max(3, 5, 1) = 5 words, or 20
  // bytes.
  const uint64_t text_words = std::max<uint64_t>({(spec.text_bytes + 3) / 4, spec.relocs, 1});
  const uint64_t text_size = text_words * 4;

  // Section indexes from the counts.
  const uint32_t text_index = 1;
  const uint32_t rela_text_index = spec.relocs != 0 ? 2 : 0;
  const uint64_t extra_base = spec.relocs != 0 ? 3 : 2;
  // Each extra section takes up to three consecutive headers in the order group, text,
  // relocations. With .rela.text present and both options on, extra_base is 3 and stride 3, so the
  // texts are at 4, 7, 10 and so on, each with its group just before and its relocations just
  // after.
  const uint64_t stride = 1 + (spec.groups ? 1 : 0) + (spec.section_relocs ? 1 : 0);
  auto extra_text_index = [&](uint64_t i) { return extra_base + i * stride + (spec.groups ? 1 : 0); };
  const uint64_t symtab_index = extra_base + extra * stride;

  // Symbols: null, the file symbol, the group signatures, then sym_<i>.
  const uint64_t first_global = 2;
  // With groups on, each extra section has one signature symbol, at index first_global + i. The
  // group headers use that index before the symbol table exists, so the order in which symbols are
  // added later must agree.
  const uint64_t signatures = spec.groups ? extra : 0;
  const uint64_t symbol_count = first_global + signatures + spec.symbols;
  auto symbol_section = [&](uint64_t j) -> uint64_t {  // 0: undefined
    // Symbols 15, 31, 47 and so on are undefined. write_archive repeats this test to keep them out
    // of the archive index, so the two must change together.
    if (j % 16 == 15) return 0;
    return extra != 0 ? extra_text_index(j % extra) : text_index;
  };
  // Finds the largest section index that a symbol will refer to, without walking through all
  // symbols.
  uint64_t highest = 0;
  if (signatures != 0) highest = extra_text_index(extra - 1);
  if (spec.symbols != 0 && extra != 0) {
    uint64_t used = std::min<uint64_t>(spec.symbols, extra);
    // For j below extra the section index grows with j, and later symbols only wrap round to the
    // same sections. The last 16 are enough, because at most one of any 16 in a row is undefined.
    for (uint64_t j = used > 16 ? used - 16 : 0; j < used; ++j)
      highest = std::max(highest, symbol_section(j));
  }
  // The table depends on where symbols point, not on the section count: a file can have more than
  // 0xff00 sections and still do without it if its symbols all stay in lower ones.
  const bool need_shndx = highest >= SHN_LORESERVE;
  const uint64_t shndx_index = need_shndx ? symtab_index + 1 : 0;
  // The extended index table, when present, sits between .symtab and .strtab and moves the later
  // sections up by one.
  const uint64_t strtab_index = symtab_index + (need_shndx ? 2 : 1);
  const uint64_t shstrtab_index = strtab_index + 1;
  const uint64_t section_count = shstrtab_index + 1;
  // Section indexes are stored in 32-bit fields further on, so a larger count is refused before
  // anything is written.
  if (section_count > 0xfffffff0u) return false;

  Names shnames;
  // All headers stay in memory until the end, as each offset is learned only when its section is
  // reached. Every entry from 1 up has to be filled by one of the blocks below.
  std::vector<SectionHeader> headers(section_count);

  // ELF header, written now with the fields known only at the end patched
  // into a second copy kept for the end (files are streamed).
  std::string ehdr;
  ehdr += std::string("\x7f" "ELF", 4);
  ehdr.push_back(2);  // ELFCLASS64
  ehdr.push_back(1);  // ELFDATA2LSB
  ehdr.push_back(1);  // EV_CURRENT
  ehdr.append(9, '\0');
  put16(ehdr, ET_REL);
  put16(ehdr, EM_RISCV);
  put32(ehdr, 1);
  put64(ehdr, 0);  // entry
  put64(ehdr, 0);  // phoff
  // This is byte 40 of the header. Recording the position here saves the patch at the end from
  // repeating the field layout.
  const size_t shoff_at = ehdr.size();
  put64(ehdr, 0);  // shoff, patched below
  put32(ehdr, EF_RISCV_RVC | EF_RISCV_FLOAT_ABI_DOUBLE);
  put16(ehdr, EHDR_SIZE);
  put16(ehdr, 0);  // phentsize
  put16(ehdr, 0);  // phnum
  put16(ehdr, SHDR_SIZE);
  const size_t shnum_at = ehdr.size();
  put16(ehdr, 0);
  put16(ehdr, 0);  // shstrndx, patched with shnum
  // A placeholder with a zero section table offset; the finished copy handed back in *header has
  // the same length and replaces it.
  if (!out.write(ehdr)) return false;

  // .text, streamed in blocks.
  {
    SectionHeader &h = headers[text_index];
    h.name = shnames.add(".text");
    h.type = SHT_PROGBITS;
    h.flags = SHF_ALLOC | SHF_EXECINSTR;
    h.offset = out.position();
    h.size = text_size;
    h.addralign = 4;
    InstructionStream insns;
    std::string block;
    block.reserve(1 << 16);
    for (uint64_t w = 0; w < text_words; ++w) {
      put32(block, insns.next());
      if (block.size() >= (1 << 16)) {
        if (!out.write(block)) return false;
        block.clear();
      }
    }
    if (!out.write(block)) return false;
  }

  auto global_symbol_index = [&](uint64_t j) { return first_global + signatures + j; };

  if (spec.relocs != 0) {
    // .text may end on a multiple of 4 only: 5 words end at 64 + 20 = 84, so 4 zero bytes bring
    // the table to 88.
    if (!out.pad_to(8)) return false;
    SectionHeader &h = headers[rela_text_index];
    h.name = shnames.add(".rela.text");
    h.type = SHT_RELA;
    h.flags = SHF_INFO_LINK;
    h.offset = out.position();
    h.size = spec.relocs * RELA_SIZE;
    // The symbol table is written much later, but its index already follows from the counts, so
    // the link can be set now.
    h.link = static_cast<uint32_t>(symtab_index);
    h.info = text_index;
    h.addralign = 8;
    h.entsize = RELA_SIZE;
    static constexpr uint32_t types[] = {R_RISCV_HI20, R_RISCV_LO12_I, R_RISCV_CALL_PLT,
                                         R_RISCV_RELAX, R_RISCV_64, R_RISCV_BRANCH};
    std::string block;
    for (uint64_t i = 0; i < spec.relocs; ++i) {
      // Symbols are used in turn, undefined ones included. Without any symbols the relocations
      // refer to the null symbol.
      uint64_t symbol = spec.symbols != 0 ? global_symbol_index(i % spec.symbols) : 0;
      // Relocation 8, for example, is at offset 32 with type types[2], R_RISCV_CALL_PLT, and
      // addend 8. The type does not depend on the instruction word found at that offset.
      put_rela(block, i * 4, symbol, types[i % 6], static_cast<int64_t>(i % 64));
      if (block.size() >= (1 << 16)) {
        if (!out.write(block)) return false;
        block.clear();
      }
    }
    if (!out.write(block)) return false;
  }

  // The extra sections with their groups and relocation tables. Names are
  // added in header order so that ".group" and the section names repeat
  // as real objects have them.
  {
    // A new stream starts again from the seed, so the extra sections repeat the opening words of
    // .text.
    InstructionStream insns;
    std::string block;
    for (uint64_t i = 0; i < extra; ++i) {
      const uint64_t ti = extra_text_index(i);
      const std::string name = spec.same_names ? std::string(".text") : ".text.f" + std::to_string(i);
      if (spec.groups) {
        // The group comes right before its text section, because ELF wants a group's header ahead
        // of those of its members.
        SectionHeader &g = headers[ti - 1];
        g.name = shnames.add(".group");
        g.type = SHT_GROUP;
        // Bytes still waiting in block have not reached the sink, so a section's offset is the
        // sink's position plus the block's size. Using the position alone would be wrong for all
        // but the first section after a flush.
        g.offset = out.position() + block.size();
        // One flag word and one word per member: 8 bytes for the text section alone, 12 with its
        // relocation table.
        g.size = spec.section_relocs ? 12 : 8;
        g.link = static_cast<uint32_t>(symtab_index);
        g.info = static_cast<uint32_t>(first_global + i);
        g.addralign = 4;
        g.entsize = 4;
        put32(block, GRP_COMDAT);
        put32(block, static_cast<uint32_t>(ti));
        if (spec.section_relocs) put32(block, static_cast<uint32_t>(ti + 1));
      }
      SectionHeader &t = headers[ti];
      t.name = shnames.add(name);
      t.type = SHT_PROGBITS;
      t.flags = SHF_ALLOC | SHF_EXECINSTR | (spec.groups ? SHF_GROUP : 0);
      t.offset = out.position() + block.size();
      t.size = 4;
      t.addralign = 4;
      put32(block, insns.next());
      // The padding goes into block rather than through pad_to, which sees only bytes already
      // written and would put the zeros ahead of the pending ones.
      if (spec.section_relocs) {
        while ((out.position() + block.size()) % 8 != 0) block.push_back('\0');
        SectionHeader &r = headers[ti + 1];
        r.name = shnames.add(".rela" + name);
        r.type = SHT_RELA;
        r.flags = SHF_INFO_LINK | (spec.groups ? SHF_GROUP : 0);
        r.offset = out.position() + block.size();
        r.size = RELA_SIZE;
        r.link = static_cast<uint32_t>(symtab_index);
        r.info = static_cast<uint32_t>(ti);
        r.addralign = 8;
        r.entsize = RELA_SIZE;
        // Falls back to the section's own group signature when there are no numbered symbols, and
        // to the null symbol when there are no groups either.
        uint64_t symbol = spec.symbols != 0 ? global_symbol_index(i % spec.symbols)
                          : spec.groups    ? first_global + i
                                           : 0;
        put_rela(block, 0, symbol, R_RISCV_BRANCH, 0);
      }
      if (block.size() >= (1 << 16)) {
        if (!out.write(block)) return false;
        block.clear();
      }
    }
    if (!out.write(block)) return false;
  }

  // Symbols, their names and (when needed) their extended section indexes.
  std::string strtab(1, '\0');
  std::string symtab;
  std::string shndx;
  symtab.reserve(symbol_count * SYM_SIZE);
  if (need_shndx) shndx.reserve(symbol_count * 4);
  auto add_symbol = [&](const std::string &name, uint8_t bind, uint8_t type, uint64_t section,
                        uint64_t value, uint64_t size) {
    uint32_t name_at = 0;
    if (!name.empty()) {
      name_at = static_cast<uint32_t>(strtab.size());
      strtab += name;
      strtab.push_back('\0');
    }
    uint16_t field = static_cast<uint16_t>(section);
    if (section >= SHN_LORESERVE && section != SHN_ABS) field = SHN_XINDEX;
    put_symbol(symtab, name_at, bind, type, field, value, size);
    // Both tables grow by one entry per call, so entry n here always belongs to symbol n. It is 0
    // for symbols whose own field is enough.
    if (need_shndx) put32(shndx, field == SHN_XINDEX ? static_cast<uint32_t>(section) : 0);
  };
  add_symbol("", STB_LOCAL, STT_NOTYPE, 0, 0, 0);
  // The null and file symbols are the only local ones. ELF wants locals first, and first_global is
  // 2 because of exactly these two.
  add_symbol("objgen.c", STB_LOCAL, STT_FILE, SHN_ABS, 0, 0);
  for (uint64_t i = 0; i < signatures; ++i)
    add_symbol("f" + std::to_string(i), STB_GLOBAL, STT_FUNC, extra_text_index(i), 0, 4);
  for (uint64_t j = 0; j < spec.symbols; ++j) {
    uint64_t section = symbol_section(j);
    // Symbols in .text are spread one per word and wrap at its end: with 20 bytes of text, symbol
    // 7 is at 28 % 20 = 8. Extra sections hold a single word, so theirs are at 0.
    uint64_t value = section == text_index ? (j * 4) % text_size : 0;
    add_symbol(symbol_prefix + std::to_string(j), STB_GLOBAL, section != 0 ? STT_FUNC : STT_NOTYPE,
               section, section != 0 ? value : 0, section != 0 ? 4 : 0);
  }

  if (!out.pad_to(8)) return false;
  {
    SectionHeader &h = headers[symtab_index];
    h.name = shnames.add(".symtab");
    h.type = SHT_SYMTAB;
    h.offset = out.position();
    h.size = symtab.size();
    h.link = static_cast<uint32_t>(strtab_index);
    // For a symbol table this field is the index of the first non-local symbol.
    h.info = static_cast<uint32_t>(first_global);
    h.addralign = 8;
    h.entsize = SYM_SIZE;
    if (!out.write(symtab)) return false;
    // Drops the table's memory before the remaining tables are written; its size is already in the
    // header.
    symtab = std::string();
  }
  // No padding is needed: .symtab starts on a multiple of 8 and its entries are 24 bytes, so this
  // table starts aligned for its 4-byte entries.
  if (need_shndx) {
    SectionHeader &h = headers[shndx_index];
    h.name = shnames.add(".symtab_shndx");
    h.type = SHT_SYMTAB_SHNDX;
    h.offset = out.position();
    h.size = shndx.size();
    h.link = static_cast<uint32_t>(symtab_index);
    h.addralign = 4;
    h.entsize = 4;
    if (!out.write(shndx)) return false;
  }
  {
    SectionHeader &h = headers[strtab_index];
    h.name = shnames.add(".strtab");
    h.type = SHT_STRTAB;
    h.offset = out.position();
    h.size = strtab.size();
    h.addralign = 1;
    if (!out.write(strtab)) return false;
  }
  {
    SectionHeader &h = headers[shstrtab_index];
    // This has to be the last name added, since the size and text are taken right after it.
    h.name = shnames.add(".shstrtab");
    h.type = SHT_STRTAB;
    h.offset = out.position();
    h.size = shnames.text().size() + 0;  // the name just added is in the text
    h.addralign = 1;
    if (!out.write(shnames.text())) return false;
  }

  // The extended counts live in the null header when the plain fields
  // cannot hold them.
  const bool extended_count = section_count >= SHN_LORESERVE;
  const bool extended_strndx = shstrtab_index >= SHN_LORESERVE;
  if (extended_count) headers[0].size = section_count;
  if (extended_strndx) headers[0].link = static_cast<uint32_t>(shstrtab_index);

  if (!out.pad_to(8)) return false;
  const uint64_t shoff = out.position();
  {
    std::string block;
    for (const SectionHeader &h : headers) {
      put_section_header(block, h);
      if (block.size() >= (1 << 16)) {
        if (!out.write(block)) return false;
        block.clear();
      }
    }
    if (!out.write(block)) return false;
  }

  // Patches the copy in little-endian order. The name-table index directly follows the section
  // count, hence the offsets 2 and 3 below.
  for (int i = 0; i < 8; ++i) ehdr[shoff_at + i] = static_cast<char>(shoff >> (8 * i));
  uint16_t shnum = extended_count ? 0 : static_cast<uint16_t>(section_count);
  uint16_t shstrndx = extended_strndx ? SHN_XINDEX : static_cast<uint16_t>(shstrtab_index);
  ehdr[shnum_at] = static_cast<char>(shnum);
  ehdr[shnum_at + 1] = static_cast<char>(shnum >> 8);
  ehdr[shnum_at + 2] = static_cast<char>(shstrndx);
  ehdr[shnum_at + 3] = static_cast<char>(shstrndx >> 8);

  // Filled before the caller has put the header back and closed the file, so the numbers count
  // only if the caller also succeeds. The symbol count includes the null and file symbols.
  if (written != nullptr) {
    written->file_bytes = out.position();
    written->section_count = section_count;
    written->symbol_count = symbol_count;
    written->reloc_count = spec.relocs + (spec.section_relocs ? extra : 0);
  }
  *header = ehdr;
  return true;
}

// A new file beside `path` (created exclusively, mode 0600) that
// finish_beside renames over `path` once it is complete.
std::FILE *open_beside(const std::string &path, std::string *temp, std::string *error) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".tmpXXXXXX";
  // mkstemp changes the X's in place, so it needs a writable buffer, and sizeof copies the suffix
  // with its closing NUL.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  // Being in the same folder as `path` keeps the later rename within one file system, where it
  // replaces the target in one step.
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::FILE *f = fdopen(fd, "wb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    // The message is built before these two calls because they may change errno. The descriptor
    // must be closed here, as no stream has taken it over.
    close(fd);
    unlink(name.data());
    return nullptr;
  }
  *temp = name.data();
  return f;
}

// Takes over f and closes it even when ok is already false. Closing flushes buffered bytes, so its
// failure counts as a failed write and must be known before the rename. On failure the temporary
// file is removed and an existing `path` keeps its old contents.
bool finish_beside(std::FILE *f, bool ok, const std::string &temp, const std::string &path,
                   std::string *error) {
  if (std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    unlink(temp.c_str());
    *error = path + ": cannot write the file";
  }
  return ok;
}

}  // namespace

bool write_object(const std::string &path, const ObjectSpec &spec, Written *out,
                  std::string *error) {
  std::string temp;
  std::FILE *f = open_beside(path, &temp, error);
  if (f == nullptr) return false;
  FileSink sink(f);
  std::string header;
  // The header can be rewritten only after the whole object went out, and the && chain stops at
  // the first failure. sink.position() is not affected by the seek.
  bool ok = write_object_to(sink, spec, "sym_", out, &header) && std::fseek(f, 0, SEEK_SET) == 0 &&
            std::fwrite(header.data(), 1, header.size(), f) == header.size();
  return finish_beside(f, ok, temp, path, error);
}

bool write_archive(const std::string &path, const ArchiveSpec &spec, Written *out,
                   std::string *error) {
  // Members first, in memory: the index needs their offsets.
  std::vector<std::string> members(spec.members);
  std::vector<std::string> names(spec.members);
  std::vector<std::vector<std::string>> defined(spec.members);
  uint64_t symbol_total = 0, string_total = 0;
  for (uint32_t k = 0; k < spec.members; ++k) {
    ObjectSpec member;
    // Widened before multiplying so that a large 32-bit word count cannot wrap.
    member.text_bytes = uint64_t{spec.words_per_member} * 4;
    member.symbols = spec.symbols_per_member;
    const std::string prefix = "m" + std::to_string(k) + "_";
    MemorySink sink;
    std::string header;
    if (!write_object_to(sink, member, prefix, nullptr, &header)) {
      *error = "cannot make member " + std::to_string(k);
      return false;
    }
    // The in-memory counterpart of the seek in write_object: equal lengths, so no later offset
    // moves.
    sink.bytes.replace(0, header.size(), header);
    members[k] = std::move(sink.bytes);
    names[k] = "module_number_" + std::to_string(k) + ".o";
    for (uint32_t j = 0; j < spec.symbols_per_member; ++j) {
      if (j % 16 == 15) continue;  // undefined in the member
      defined[k].push_back(prefix + std::to_string(j));
      // The extra byte is the NUL after each name in the index; index_size depends on this sum
      // matching what is written.
      string_total += defined[k].back().size() + 1;
      ++symbol_total;
    }
  }
  if (symbol_total > 0xffffffffu) {
    *error = "too many symbols for a 32-bit index";
    return false;
  }

  // Text fields padded with spaces; sizes here stay far below ten digits.
  auto member_header = [](const std::string &name, uint64_t size) {
    auto field = [](std::string text, size_t width) {
      // resize pads short text but would also cut long text. The widths 16 + 12 + 6 + 6 + 8 + 10
      // and the two closing characters make the 60 bytes that the offset sums below count on.
      text.resize(width, ' ');
      return text;
    };
    return field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8) +
           field(std::to_string(size), 10) + "`\n";
  };

  // Long names: "name/\n" each, referred to as "/<offset>".
  std::string long_names;
  std::vector<uint64_t> name_at(spec.members);
  for (uint32_t k = 0; k < spec.members; ++k) {
    // The offset is taken before the name is added. "module_number_0.o/\n" is 19 bytes, so member
    // 1 has offset 19 and its header says "/19".
    name_at[k] = long_names.size();
    long_names += names[k] + "/\n";
  }
  const uint64_t index_size = 4 + 4 * symbol_total + string_total;
  // Every part is padded to an even length, but its header keeps the unpadded size. One symbol
  // "m0_0" makes the index 4 + 4 + 5 = 13 bytes, so what follows starts at 8 + 60 + 13 + 1 = 82.
  uint64_t position = 8 + 60 + index_size + (index_size & 1);
  if (!long_names.empty()) position += 60 + long_names.size() + (long_names.size() & 1);
  std::vector<uint64_t> member_at(spec.members);
  for (uint32_t k = 0; k < spec.members; ++k) {
    // Index entries point to a member's header, not to its contents. These sums must match the
    // writes below byte for byte.
    member_at[k] = position;
    position += 60 + members[k].size() + (members[k].size() & 1);
  }
  // Checking the end of the archive covers every member offset before it, so the casts to 32 bits
  // below lose nothing.
  if (position > 0xffffffffu) {
    *error = "archive too large for a 32-bit index";
    return false;
  }

  std::string temp;
  std::FILE *f = open_beside(path, &temp, error);
  if (f == nullptr) return false;
  FileSink sink(f);
  bool ok = sink.write("!<arch>\n", 8);
  std::string index = member_header("/", index_size);
  put_be32(index, static_cast<uint32_t>(symbol_total));
  // One offset per symbol, so a member's offset repeats for each name it defines. The names follow
  // in the same member and symbol order, which is what pairs the nth offset with the nth name.
  for (uint32_t k = 0; k < spec.members; ++k)
    for (size_t j = 0; j < defined[k].size(); ++j) put_be32(index, static_cast<uint32_t>(member_at[k]));
  for (uint32_t k = 0; k < spec.members; ++k)
    for (const std::string &name : defined[k]) index += name + '\0';
  if (index_size & 1) index.push_back('\n');
  ok = ok && sink.write(index);
  if (!long_names.empty()) {
    std::string table = member_header("//", long_names.size()) + long_names;
    if (long_names.size() & 1) table.push_back('\n');
    ok = ok && sink.write(table);
  }
  for (uint32_t k = 0; k < spec.members && ok; ++k) {
    std::string block = member_header("/" + std::to_string(name_at[k]), members[k].size());
    block += members[k];
    if (members[k].size() & 1) block.push_back('\n');
    ok = sink.write(block);
  }
  if (!finish_beside(f, ok, temp, path, error)) return false;
  // Reached only once the archive is in place, so a failed call leaves *out as it was.
  if (out != nullptr) {
    out->file_bytes = sink.position();
    out->section_count = spec.members;  // members, for archives
    out->symbol_count = symbol_total;
    out->reloc_count = 0;
  }
  return true;
}

// Builds the whole file in memory, unlike write_object_to, so the section table's place is known
// before the ELF header is made and no bytes on disk need patching.
bool write_shared_library(const std::string &path, const SharedLibrarySpec &spec, Written *out,
                          std::string *error) {
  constexpr uint16_t ET_DYN = 3;
  constexpr uint32_t SHT_DYNAMIC = 6, SHT_DYNSYM = 11, SHT_GNU_verdef = 0x6ffffffd, SHT_GNU_versym = 0x6fffffff;
  constexpr uint64_t DT_NULL = 0, DT_SONAME = 14;
  // The sections: null, .text, .dynsym, .dynstr, .dynamic, [.gnu.version, .gnu.version_d], .shstrtab.
  std::string dynstr(1, '\0');
  auto str = [&](const std::string &t) {
    const auto at = static_cast<uint32_t>(dynstr.size());
    dynstr += t;
    dynstr.push_back('\0');
    return at;
  };
  const uint32_t soname = str(spec.soname);
  const uint32_t version_name = spec.versions ? str("V1") : 0;
  // One word for each symbol, and at least one word so that .text is not empty.
  const uint64_t text_size = std::max<uint64_t>(spec.symbols, 1) * 4;
  const uint16_t text_index = 1;
  std::string dynsym(SYM_SIZE, '\0');
  // Symbol i is at 0x1000 + 4 * i, symbol 3 at 0x100c. The base has to match the address given to
  // .text in the header loop below.
  for (uint64_t i = 0; i < spec.symbols; ++i)
    put_symbol(dynsym, str("sym_" + std::to_string(i)), STB_GLOBAL, STT_FUNC, text_index, 0x1000 + 4 * i, 4);
  std::string dynamic;
  put64(dynamic, DT_SONAME);
  put64(dynamic, soname);
  put64(dynamic, DT_NULL);
  put64(dynamic, 0);
  std::string versym, verdef;
  if (spec.versions) {
    // One entry per dynamic symbol, starting with the null one. The 2 given to the others is the
    // index of the second definition below, "V1".
    put16(versym, 0);
    for (uint64_t i = 0; i < spec.symbols; ++i) put16(versym, 2);
    const uint32_t names[2] = {soname, version_name};
    const uint32_t hashes[2] = {0, 0x591};  // the base version's hash is not checked by the link
    // Each definition is 20 bytes followed by one 8-byte name entry. So the name is 20 bytes in,
    // the next definition is 28 bytes on, and 0 ends the list. The first one is flagged as the
    // base version and carries the soname.
    for (int i = 0; i < 2; ++i) {
      put16(verdef, 1);
      put16(verdef, i == 0 ? 1 : 0);
      put16(verdef, static_cast<uint32_t>(i + 1));
      put16(verdef, 1);
      put32(verdef, hashes[i]);
      put32(verdef, 20);
      put32(verdef, i == 0 ? 28 : 0);
      put32(verdef, names[i]);
      put32(verdef, 0);
    }
  }
  struct Body {
    const char *name;
    uint32_t type;
    uint64_t flags;
    std::string data;
    uint32_t link, info;
    uint64_t align, entsize;
  };
  std::vector<Body> bodies;
  bodies.push_back({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, std::string(text_size, '\0'), 0, 0, 4, 0});
  // Links are fixed section numbers that follow from the push order: 1 .text, 2 .dynsym, 3
  // .dynstr. Inserting a section among these means changing the links here and below.
  bodies.push_back({".dynsym", SHT_DYNSYM, SHF_ALLOC, dynsym, 3, 1, 8, SYM_SIZE});
  // The string is copied here, so every str call has to come before this line.
  bodies.push_back({".dynstr", SHT_STRTAB, SHF_ALLOC, dynstr, 0, 0, 1, 0});
  bodies.push_back({".dynamic", SHT_DYNAMIC, SHF_ALLOC | 1, dynamic, 3, 0, 8, 16});
  if (spec.versions) {
    bodies.push_back({".gnu.version", SHT_GNU_versym, SHF_ALLOC, versym, 2, 0, 2, 2});
    // Here the info field holds the number of definitions, matching the two written above.
    bodies.push_back({".gnu.version_d", SHT_GNU_verdef, SHF_ALLOC, verdef, 3, 2, 8, 0});
  }
  Names shnames;
  std::vector<uint32_t> name_at;
  for (const Body &b : bodies) name_at.push_back(shnames.add(b.name));
  const uint32_t shstrtab_name = shnames.add(".shstrtab");

  std::string file(EHDR_SIZE, '\0');
  // Two more than the bodies: the null header in front and .shstrtab at the back.
  std::vector<SectionHeader> headers(bodies.size() + 2);
  for (size_t i = 0; i < bodies.size(); ++i) {
    while (file.size() % 8 != 0) file.push_back('\0');
    SectionHeader &h = headers[i + 1];
    h.name = name_at[i];
    h.type = bodies[i].type;
    h.flags = bodies[i].flags;
    h.addr = i == 0 ? 0x1000 : 0;
    h.offset = file.size();
    h.size = bodies[i].data.size();
    h.link = bodies[i].link;
    h.info = bodies[i].info;
    h.addralign = bodies[i].align;
    h.entsize = bodies[i].entsize;
    file += bodies[i].data;
  }
  SectionHeader &shstr = headers.back();
  shstr.name = shstrtab_name;
  shstr.type = SHT_STRTAB;
  shstr.offset = file.size();
  shstr.size = shnames.text().size();
  shstr.addralign = 1;
  file += shnames.text();
  while (file.size() % 8 != 0) file.push_back('\0');
  const uint64_t shoff = file.size();
  for (const SectionHeader &h : headers) put_section_header(file, h);

  std::string ehdr;
  ehdr += std::string("\x7f" "ELF", 4);
  ehdr.push_back(2);
  ehdr.push_back(1);
  ehdr.push_back(1);
  ehdr.append(9, '\0');
  put16(ehdr, ET_DYN);
  put16(ehdr, EM_RISCV);
  put32(ehdr, 1);
  put64(ehdr, 0);
  put64(ehdr, 0);
  put64(ehdr, shoff);
  put32(ehdr, EF_RISCV_RVC | EF_RISCV_FLOAT_ABI_DOUBLE);
  put16(ehdr, EHDR_SIZE);
  put16(ehdr, 0);
  put16(ehdr, 0);
  put16(ehdr, SHDR_SIZE);
  // There are at most 8 headers, so the plain 16-bit fields always hold the count and the
  // name-table index.
  put16(ehdr, static_cast<uint32_t>(headers.size()));
  put16(ehdr, static_cast<uint32_t>(headers.size() - 1));
  file.replace(0, EHDR_SIZE, ehdr);

  std::string temp;
  std::FILE *f = open_beside(path, &temp, error);
  if (f == nullptr) return false;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // The numbers come from the image in memory and are set before the file is finished, whatever
  // the result. The added 1 is the null symbol.
  if (out != nullptr) {
    out->file_bytes = file.size();
    out->section_count = headers.size();
    out->symbol_count = spec.symbols + 1;
    out->reloc_count = 0;
  }
  return finish_beside(f, ok, temp, path, error);
}

}  // namespace objgen
