// Valid inputs for the mutation tests, each with a map of its structural
// fields: ELF relocatable objects (both classes and byte orders) with
// symbols, both relocation forms, a group, notes, attributes, compressed
// sections and a section-index extension table; a shared object with
// dynamic symbols, version records, dynamic relocations and program
// headers; an executable; archives (normal with a 32-bit or 64-bit index,
// thin, a thin one reaching into a normal one) and the text formats. The
// field map names every header field, table entry field and record length
// so the tests can hit exactly the bytes a reader trusts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/riscv/riscv-relocs.h>

#include "elf_builder.h"

namespace mutate_fixtures {

using elf_builder::builder;
using elf_builder::bytes;

// A field of an image: where it lies, its width in bytes and what it is.
// Text fields (archive headers) carry width 0 and their length in `text`.
struct field {
  uint64_t at;
  unsigned width;
  std::string what;
  unsigned text = 0;
  // Byte order of a binary field when it differs from the sample's: 0 little,
  // 1 big, -1 the sample's.
  int order = -1;
  // Text fields of the hex formats take hex-digit damage instead of the
  // archive header texts.
  bool hex = false;
};

struct sample {
  std::string name;
  std::vector<uint8_t> image;
  bool big = false;
  bool text = false;  // a text format: random damage uses characters
  // Record checksums to restore after damage, so that the damaged counts,
  // addresses and types reach the record parsers: 'i' Intel Hex, 's'
  // S-record, 't' Tektronix hex, 0 none.
  char checksums = 0;
  // ELF files: the number of section headers, 0 for other files.
  uint64_t section_count = 0;
  std::vector<field> fields;
  // Lengths worth cutting the image at (starts and ends of headers, tables
  // and sections).
  std::vector<uint64_t> cuts;
};

// A field inside a section's data, before the layout is known.
struct section_field {
  unsigned section;
  uint64_t offset;
  unsigned width;
  std::string what;
};

// Collects fields while a fixture is described; resolves them once built.
class field_map {
 public:
  void add(unsigned section, uint64_t offset, unsigned width, std::string what) {
    pending_.push_back({section, offset, width, std::move(what)});
  }

  // Every field of the file header, the section headers, the program headers
  // and the recorded section fields, as absolute offsets of the built image.
  void resolve(const builder &b, size_t section_count, size_t segment_count, sample &out) const {
    out.section_count = section_count;
    const elf_builder::layout &lay = b.where();
    const bool w64 = b.is64();
    struct hf {
      const char *name;
      unsigned off32, size32, off64, size64;
    };
    static const hf ehdr[] = {
        {"ei_class", 4, 1, 4, 1},         {"ei_data", 5, 1, 5, 1},
        {"ei_version", 6, 1, 6, 1},       {"ei_osabi", 7, 1, 7, 1},
        {"e_type", 16, 2, 16, 2},         {"e_machine", 18, 2, 18, 2},
        {"e_version", 20, 4, 20, 4},      {"e_entry", 24, 4, 24, 8},
        {"e_phoff", 28, 4, 32, 8},        {"e_shoff", 32, 4, 40, 8},
        {"e_flags", 36, 4, 48, 4},        {"e_ehsize", 40, 2, 52, 2},
        {"e_phentsize", 42, 2, 54, 2},    {"e_phnum", 44, 2, 56, 2},
        {"e_shentsize", 46, 2, 58, 2},    {"e_shnum", 48, 2, 60, 2},
        {"e_shstrndx", 50, 2, 62, 2},
    };
    static const hf shdr[] = {
        {"sh_name", 0, 4, 0, 4},        {"sh_type", 4, 4, 4, 4},
        {"sh_flags", 8, 4, 8, 8},       {"sh_addr", 12, 4, 16, 8},
        {"sh_offset", 16, 4, 24, 8},    {"sh_size", 20, 4, 32, 8},
        {"sh_link", 24, 4, 40, 4},      {"sh_info", 28, 4, 44, 4},
        {"sh_addralign", 32, 4, 48, 8}, {"sh_entsize", 36, 4, 56, 8},
    };
    static const hf phdr[] = {
        {"p_type", 0, 4, 0, 4},    {"p_offset", 4, 4, 8, 8},  {"p_vaddr", 8, 4, 16, 8},
        {"p_paddr", 12, 4, 24, 8}, {"p_filesz", 16, 4, 32, 8}, {"p_memsz", 20, 4, 40, 8},
        {"p_flags", 24, 4, 4, 4},  {"p_align", 28, 4, 48, 8},
    };
    for (const hf &f : ehdr)
      out.fields.push_back({w64 ? f.off64 : f.off32, w64 ? f.size64 : f.size32, f.name});
    for (size_t i = 0; i < section_count; i++) {
      uint64_t base = lay.shoff + i * lay.shentsize;
      for (const hf &f : shdr)
        out.fields.push_back({base + (w64 ? f.off64 : f.off32), w64 ? f.size64 : f.size32,
                              std::string(f.name) + "[" + std::to_string(i) + "]"});
      out.cuts.push_back(base);
      out.cuts.push_back(base + lay.shentsize / 2);
    }
    out.cuts.push_back(lay.shoff + section_count * lay.shentsize - 1);
    for (size_t i = 0; i < segment_count; i++) {
      uint64_t base = lay.phoff + i * lay.phentsize;
      for (const hf &f : phdr)
        out.fields.push_back({base + (w64 ? f.off64 : f.off32), w64 ? f.size64 : f.size32,
                              std::string(f.name) + "[" + std::to_string(i) + "]"});
      out.cuts.push_back(base);
    }
    for (const section_field &f : pending_)
      out.fields.push_back({lay.section_offsets.at(f.section) + f.offset, f.width,
                            f.what + "@" + std::to_string(f.section)});
    for (size_t i = 1; i < lay.section_offsets.size(); i++) {
      out.cuts.push_back(lay.section_offsets[i]);
      out.cuts.push_back(lay.section_offsets[i] + 1);
    }
    for (uint64_t c : {16u, 20u, 24u, 32u, 40u, 51u, 52u, 63u, 64u}) out.cuts.push_back(c);
    for (const field &f : out.fields) out.cuts.push_back(f.at);
  }

 private:
  std::vector<section_field> pending_;
};

inline std::vector<uint8_t> deflate_bytes(const std::vector<uint8_t> &in) {
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  if (compress(out.data(), &n, in.data(), in.size()) != Z_OK) std::abort();
  out.resize(n);
  return out;
}

inline std::vector<uint8_t> debug_text() {
  std::string s;
  for (int i = 0; i < 60; i++) s += "debug line " + std::to_string(i % 7) + "\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A string table that answers the offset of each added string.
struct strings {
  std::vector<uint8_t> data{0};
  uint32_t add(const std::string &s) {
    if (s.empty()) return 0;
    uint32_t at = static_cast<uint32_t>(data.size());
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    return at;
  }
};

struct sym {
  std::string name;
  uint64_t value;
  uint64_t size;
  unsigned bind, type;
  uint16_t shndx;
  uint8_t other = 0;
};

// Encodes a symbol table (with its null entry) and records the fields of
// every entry for section `index`.
inline std::vector<uint8_t> symbol_table(const builder &b, unsigned index, strings &str,
                                         const std::vector<sym> &syms, field_map &fm) {
  bytes w = b.writer();
  std::vector<sym> all{{"", 0, 0, 0, 0, 0}};
  all.insert(all.end(), syms.begin(), syms.end());
  for (size_t i = 0; i < all.size(); i++) {
    const sym &s = all[i];
    uint64_t at = w.v.size();
    uint32_t name = str.add(s.name);
    std::string n = "sym" + std::to_string(i);
    if (b.is64()) {
      w.u32(name);
      w.u8(elf_st_info(s.bind, s.type));
      w.u8(s.other);
      w.u16(s.shndx);
      w.u64(s.value);
      w.u64(s.size);
      fm.add(index, at + 0, 4, n + ".st_name");
      fm.add(index, at + 4, 1, n + ".st_info");
      fm.add(index, at + 5, 1, n + ".st_other");
      fm.add(index, at + 6, 2, n + ".st_shndx");
      fm.add(index, at + 8, 8, n + ".st_value");
      fm.add(index, at + 16, 8, n + ".st_size");
    } else {
      w.u32(name);
      w.u32(s.value);
      w.u32(s.size);
      w.u8(elf_st_info(s.bind, s.type));
      w.u8(s.other);
      w.u16(s.shndx);
      fm.add(index, at + 0, 4, n + ".st_name");
      fm.add(index, at + 4, 4, n + ".st_value");
      fm.add(index, at + 8, 4, n + ".st_size");
      fm.add(index, at + 12, 1, n + ".st_info");
      fm.add(index, at + 13, 1, n + ".st_other");
      fm.add(index, at + 14, 2, n + ".st_shndx");
    }
  }
  return w.v;
}

struct rel {
  uint64_t offset;
  uint32_t symbol;
  uint32_t type;
  int64_t addend;
};

// Encodes REL or RELA records and records their fields for section `index`.
inline std::vector<uint8_t> relocations(const builder &b, unsigned index, bool rela,
                                        const std::vector<rel> &rs, field_map &fm) {
  bytes w = b.writer();
  const unsigned word = b.is64() ? 8 : 4;
  for (size_t i = 0; i < rs.size(); i++) {
    const rel &r = rs[i];
    uint64_t at = w.v.size();
    std::string n = "rel" + std::to_string(i);
    uint64_t info = b.is64() ? (uint64_t{r.symbol} << 32) | r.type
                             : (uint64_t{r.symbol} << 8) | (r.type & 0xff);
    w.un(r.offset, word);
    w.un(info, word);
    if (rela) w.un(static_cast<uint64_t>(r.addend), word);
    fm.add(index, at, word, n + ".r_offset");
    fm.add(index, at + word, word, n + ".r_info");
    // The symbol half and the type half of r_info on their own.
    if (b.is64()) {
      fm.add(index, at + word + (b.big() ? 0 : 4), 4, n + ".r_sym");
      fm.add(index, at + word + (b.big() ? 4 : 0), 4, n + ".r_type");
    } else {
      fm.add(index, at + word + (b.big() ? 3 : 0), 1, n + ".r_type");
    }
    if (rela) fm.add(index, at + 2 * word, word, n + ".r_addend");
  }
  return w.v;
}

inline std::vector<uint8_t> words_of(const builder &b, std::initializer_list<uint32_t> ws) {
  bytes w = b.writer();
  for (uint32_t x : ws) w.u32(x);
  return w.v;
}

// Note records with their header fields recorded.
inline std::vector<uint8_t> notes(const builder &b, unsigned index, unsigned align,
                                  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &ns,
                                  field_map &fm) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < ns.size(); i++) {
    std::string n = "note" + std::to_string(i);
    fm.add(index, out.size(), 4, n + ".namesz");
    fm.add(index, out.size() + 4, 4, n + ".descsz");
    fm.add(index, out.size() + 8, 4, n + ".type");
    std::vector<uint8_t> one = elf_builder::note(b.big(), "GNU", ns[i].first, ns[i].second, align);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

inline std::vector<uint8_t> property_desc(const builder &b) {
  bytes d = b.writer();
  d.u32(GNU_PROPERTY_STACK_SIZE);
  d.u32(b.is64() ? 8 : 4);
  d.un(0x20000, b.is64() ? 8 : 4);
  d.u32(GNU_PROPERTY_NO_COPY_ON_PROTECTED);
  d.u32(0);
  d.pad_to(b.is64() ? 8 : 4);
  return d.v;
}

// 'A', vendor "riscv" (stack alignment, arch string, privileged version),
// then vendor "gnu"; the lengths are recorded.
inline std::vector<uint8_t> attributes(const builder &b, unsigned index, field_map &fm) {
  bytes sub = b.writer();
  sub.u8(Tag_RISCV_stack_align);
  sub.u8(16);
  sub.u8(Tag_RISCV_arch);
  sub.text("rv64i2p1_m2p0_a2p1_c2p0");
  sub.u8(Tag_RISCV_priv_spec);
  sub.u8(1);
  sub.u8(Tag_RISCV_unaligned_access);
  sub.u8(0x80);  // a ULEB128 cut off at the end would be the next byte
  sub.u8(0x01);
  bytes all = b.writer();
  all.u8('A');
  auto vendor = [&](const std::string &name, const std::vector<uint8_t> &attrs) {
    fm.add(index, all.v.size(), 4, "attr." + name + ".length");
    all.u32(4 + name.size() + 1 + 1 + 4 + attrs.size());
    all.text(name);
    fm.add(index, all.v.size(), 1, "attr." + name + ".tag");
    all.u8(Tag_File);
    fm.add(index, all.v.size(), 4, "attr." + name + ".sublength");
    all.u32(1 + 4 + attrs.size());
    all.raw(attrs);
  };
  vendor("riscv", sub.v);
  vendor("gnu", {4, 3, 32, 'x', 0});
  return all.v;
}

// A relocatable object: code, data, bss, mergeable strings, a COMDAT group
// with a relocated member, notes, attributes, both compressed forms, a
// relocated debug section, symbols with every kind of section index, RELA
// and REL relocations and an extension table.
inline sample relocatable(bool is64, bool big) {
  builder b(is64, big, EM_RISCV);
  field_map fm;
  const unsigned word = is64 ? 8 : 4;
  // Section indexes, fixed so that links can name sections added later.
  enum : unsigned {
    TEXT = 1, DATA, BSS, RODATA, GROUP, TEXT_SIG, RELA_TEXT_SIG, NOTE_ID, NOTE_PROP, ATTRS,
    DEBUG_INFO, ZDEBUG_LINE, ARANGES, RELA_ARANGES, STRTAB, SYMTAB, RELA_TEXT, REL_DATA,
    SHNDX, STAB, STABSTR, REL_STAB, COUNT
  };
  // A few real instructions: auipc/jalr call, lui/addi, beq, jal, two words.
  bytes text = b.writer();
  text.big = false;  // instructions are little-endian whatever the file order
  for (uint32_t insn : {0x00000097u, 0x000080e7u, 0x000005b7u, 0x00058593u, 0x00000063u,
                        0x0000006fu, 0x00000000u, 0x00008067u})
    text.u32(insn);
  std::vector<uint8_t> plain = debug_text();
  std::vector<uint8_t> z = deflate_bytes(plain);
  bytes gabi = b.writer();
  fm.add(DEBUG_INFO, 0, 4, "ch_type");
  gabi.u32(ELFCOMPRESS_ZLIB);
  if (is64) {
    gabi.u32(0);
    fm.add(DEBUG_INFO, 8, 8, "ch_size");
    gabi.u64(plain.size());
    fm.add(DEBUG_INFO, 16, 8, "ch_addralign");
    gabi.u64(8);
  } else {
    fm.add(DEBUG_INFO, 4, 4, "ch_size");
    gabi.u32(plain.size());
    fm.add(DEBUG_INFO, 8, 4, "ch_addralign");
    gabi.u32(4);
  }
  gabi.raw(z);
  bytes old = b.writer();
  old.text("ZLIB", false);
  old.big = true;
  // The "ZLIB" size is big-endian in every file; the fields are patched in
  // the file's order, which for a little-endian file gives other but equally
  // hostile values.
  fm.add(ZDEBUG_LINE, 4, 4, "zlib.size_high");
  fm.add(ZDEBUG_LINE, 8, 4, "zlib.size_low");
  old.u64(plain.size());
  old.raw(z);

  strings str;
  std::vector<sym> syms = {
      {"m.c", 0, 0, STB_LOCAL, STT_FILE, SHN_ABS},
      {"", 0, 0, STB_LOCAL, STT_SECTION, TEXT},
      {"", 0, 0, STB_LOCAL, STT_SECTION, DATA},
      {"", 0, 0, STB_LOCAL, STT_SECTION, TEXT_SIG},
      {"loc", 4, 0, STB_LOCAL, STT_NOTYPE, TEXT},
      {".L0", 8, 0, STB_LOCAL, STT_NOTYPE, TEXT},
      // Globals from symbol 7.
      {"sig", 0, 8, STB_GLOBAL, STT_FUNC, TEXT_SIG},
      {"func", 0, 16, STB_GLOBAL, STT_FUNC, TEXT},
      {"obj", 0, 8, STB_GLOBAL, STT_OBJECT, DATA},
      {"und", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF},
      {"comm", 8, 16, STB_GLOBAL, STT_OBJECT, SHN_COMMON},
      {"absv", 0x1234, 0, STB_GLOBAL, STT_NOTYPE, SHN_ABS},
      {"wk", 16, 4, STB_WEAK, STT_FUNC, TEXT},
      {"bss_obj", 0, 32, STB_GLOBAL, STT_OBJECT, BSS},
      {"hid", 20, 0, STB_GLOBAL, STT_FUNC, TEXT, 2},
  };
  const uint32_t first_global = 7;
  std::vector<uint8_t> symtab = symbol_table(b, SYMTAB, str, syms, fm);
  const uint32_t sym_count = static_cast<uint32_t>(syms.size() + 1);

  const uint32_t abs_type = is64 ? R_RISCV_64 : R_RISCV_32;
  std::vector<uint8_t> rela_text =
      relocations(b, RELA_TEXT, true,
                  {{0, 8, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}, {8, 9, R_RISCV_HI20, 4},
                   {12, 9, R_RISCV_LO12_I, 4}, {16, 5, R_RISCV_BRANCH, 0}, {20, 10, R_RISCV_JAL, 0},
                   {24, 12, R_RISCV_ADD32, 0}, {24, 11, R_RISCV_SUB32, 0}, {28, 13, R_RISCV_32, -4}},
                  fm);
  std::vector<uint8_t> rel_data =
      relocations(b, REL_DATA, false, {{0, 9, abs_type, 0}, {8, 10, R_RISCV_32, 0}}, fm);
  std::vector<uint8_t> rela_sig =
      relocations(b, RELA_TEXT_SIG, true, {{0, 8, R_RISCV_CALL_PLT, 0}}, fm);
  std::vector<uint8_t> rela_ar =
      relocations(b, RELA_ARANGES, true, {{0, 2, abs_type, 0}, {8, 3, R_RISCV_32, 16}}, fm);
  bytes shndx = b.writer();
  for (uint32_t i = 0; i < sym_count; i++) {
    fm.add(SHNDX, 4 * i, 4, "shndx" + std::to_string(i));
    shndx.u32(0);
  }
  for (unsigned i = 0; i < 3; i++) fm.add(GROUP, 4 * i, 4, "group" + std::to_string(i));

  auto check = [](unsigned got, unsigned want) {
    if (got != want) std::abort();
  };
  check(b.add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR,
               .data = text.v, .align = 4}), TEXT);
  check(b.add({.name = ".data", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_WRITE,
               .data = std::vector<uint8_t>(16, 0x11), .align = 8}), DATA);
  check(b.add({.name = ".bss", .type = SHT_NOBITS, .flags = SHF_ALLOC | SHF_WRITE, .align = 16,
               .size = 32}), BSS);
  std::string s = std::string("hello") + '\0' + "world" + '\0';
  check(b.add({.name = ".rodata.str1.1", .type = SHT_PROGBITS,
               .flags = SHF_ALLOC | SHF_MERGE | SHF_STRINGS,
               .data = std::vector<uint8_t>(s.begin(), s.end()), .entsize = 1}), RODATA);
  check(b.add({.name = ".group", .type = SHT_GROUP, .data = words_of(b, {GRP_COMDAT, TEXT_SIG, RELA_TEXT_SIG}),
               .link = SYMTAB, .info = 7, .align = 4, .entsize = 4}), GROUP);
  check(b.add({.name = ".text.sig", .type = SHT_PROGBITS,
               .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP,
               .data = std::vector<uint8_t>(text.v.begin(), text.v.begin() + 8), .align = 4}), TEXT_SIG);
  check(b.add({.name = ".rela.text.sig", .type = SHT_RELA, .flags = SHF_INFO_LINK | SHF_GROUP,
               .data = rela_sig, .link = SYMTAB, .info = TEXT_SIG, .align = word,
               .entsize = 3u * word}), RELA_TEXT_SIG);
  check(b.add({.name = ".note.gnu.build-id", .type = SHT_NOTE, .flags = SHF_ALLOC,
               .data = notes(b, NOTE_ID, 4, {{NT_GNU_BUILD_ID, {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4}}}, fm),
               .align = 4}), NOTE_ID);
  check(b.add({.name = ".note.gnu.property", .type = SHT_NOTE, .flags = SHF_ALLOC,
               .data = notes(b, NOTE_PROP, word, {{NT_GNU_PROPERTY_TYPE_0, property_desc(b)}}, fm),
               .align = word}), NOTE_PROP);
  check(b.add({.name = ".riscv.attributes", .type = SHT_RISCV_ATTRIBUTES,
               .data = attributes(b, ATTRS, fm)}), ATTRS);
  check(b.add({.name = ".debug_info", .type = SHT_PROGBITS, .flags = SHF_COMPRESSED,
               .data = gabi.v, .align = word}), DEBUG_INFO);
  check(b.add({.name = ".zdebug_line", .type = SHT_PROGBITS, .data = old.v}), ZDEBUG_LINE);
  check(b.add({.name = ".debug_aranges", .type = SHT_PROGBITS,
               .data = std::vector<uint8_t>(16, 0), .align = 1}), ARANGES);
  check(b.add({.name = ".rela.debug_aranges", .type = SHT_RELA, .flags = SHF_INFO_LINK,
               .data = rela_ar, .link = SYMTAB, .info = ARANGES, .align = word,
               .entsize = 3u * word}), RELA_ARANGES);
  // The string table must be complete before it is added: every name went in
  // while the tables above were encoded.
  check(b.add({.name = ".strtab", .type = SHT_STRTAB, .data = str.data}), STRTAB);
  check(b.add({.name = ".symtab", .type = SHT_SYMTAB, .data = symtab, .link = STRTAB,
               .info = first_global, .align = word, .entsize = is64 ? 24u : 16u}), SYMTAB);
  check(b.add({.name = ".rela.text", .type = SHT_RELA, .flags = SHF_INFO_LINK, .data = rela_text,
               .link = SYMTAB, .info = TEXT, .align = word, .entsize = 3u * word}), RELA_TEXT);
  check(b.add({.name = ".rel.data", .type = SHT_REL, .flags = SHF_INFO_LINK, .data = rel_data,
               .link = SYMTAB, .info = DATA, .align = word, .entsize = 2u * word}), REL_DATA);
  check(b.add({.name = ".symtab_shndx", .type = SHT_SYMTAB_SHNDX, .data = shndx.v, .link = SYMTAB,
               .align = 4, .entsize = 4}), SHNDX);
  // Line records in .stab form: the unit's header entry, a directory and a
  // file, a function with two lines, an included file, the end of the unit.
  std::string stabstr = std::string("\0", 1) + "/src/" + '\0' + "m.c" + '\0' + "func:F1" + '\0' + "inc.h" + '\0';
  bytes stab = b.writer();
  auto stab_entry = [&](uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    std::string n = "stab" + std::to_string(stab.v.size() / 12);
    fm.add(STAB, stab.v.size(), 4, n + ".strx");
    fm.add(STAB, stab.v.size() + 4, 1, n + ".type");
    fm.add(STAB, stab.v.size() + 8, 4, n + ".value");
    stab.u32(strx);
    stab.u8(type);
    stab.u8(0);
    stab.u16(desc);
    stab.u32(value);
  };
  stab_entry(1, 0, 6, static_cast<uint32_t>(stabstr.size()));
  stab_entry(1, 0x64, 0, 0);       // N_SO directory
  stab_entry(7, 0x64, 0, 0);       // N_SO file
  stab_entry(11, 0x24, 1, 0);      // N_FUN func, with a relocation against func
  stab_entry(0, 0x44, 10, 0);      // N_SLINE line 10 at +0
  stab_entry(19, 0x84, 0, 8);      // N_SOL inc.h
  stab_entry(0, 0x44, 20, 8);      // N_SLINE line 20 at +8
  stab_entry(0, 0x64, 0, 32);      // N_SO end
  // A relocation that writes nothing (damage turns it into ones that do).
  std::vector<uint8_t> rel_stab = relocations(b, REL_STAB, false, {{3 * 12 + 8, 8, R_RISCV_NONE, 0}}, fm);
  check(b.add({.name = ".stab", .type = SHT_PROGBITS, .data = stab.v, .link = STABSTR, .align = 4,
               .entsize = 12}), STAB);
  check(b.add({.name = ".stabstr", .type = SHT_STRTAB,
               .data = std::vector<uint8_t>(stabstr.begin(), stabstr.end())}), STABSTR);
  check(b.add({.name = ".rel.stab", .type = SHT_REL, .flags = SHF_INFO_LINK, .data = rel_stab,
               .link = SYMTAB, .info = STAB, .align = word, .entsize = 2u * word}), REL_STAB);
  sample out;
  out.name = std::string("rel") + (is64 ? "64" : "32") + (big ? "be" : "le");
  out.image = b.build();
  out.big = big;
  fm.resolve(b, COUNT + 1, 0, out);
  return out;
}

// A shared object: dynamic symbols with version records, dynamic
// relocations, a dynamic section, a build-id note, program headers and an
// ordinary symbol table too.
inline sample shared_object(bool is64, bool big) {
  enum : unsigned {
    DYNSYM = 1, DYNSTR, VERSYM, VERDEF, VERNEED, RELA_DYN, TEXT, DYNAMIC, DATA, NOTE, STRTAB,
    SYMTAB, COUNT
  };
  const unsigned word = is64 ? 8 : 4;
  const uint64_t base = 0x10000;
  // Two passes: the first finds where every section lands, the second writes
  // addresses that match those offsets (as a loader would see them).
  std::vector<uint64_t> addr(COUNT + 1, 0);
  sample out;
  for (int pass = 0; pass < 2; pass++) {
    builder b(is64, big, EM_RISCV, ET_DYN);
    field_map fm;
    strings dstr;
    uint32_t libc = dstr.add("libc.so.6"), soname = dstr.add("libt.so"), v1 = dstr.add("V_1"),
             glibc = dstr.add("GLIBC_2.0");
    std::vector<uint8_t> dynsym =
        symbol_table(b, DYNSYM, dstr,
                     {{"func", addr[TEXT], 16, STB_GLOBAL, STT_FUNC, TEXT},
                      {"puts", 0, 0, STB_GLOBAL, STT_FUNC, SHN_UNDEF},
                      {"data", addr[DATA], 8, STB_GLOBAL, STT_OBJECT, DATA},
                      {"old", addr[TEXT] + 4, 4, STB_GLOBAL, STT_FUNC, TEXT}},
                     fm);
    bytes versym = b.writer();
    const uint16_t versions[] = {0, 2, 3, 1, 0x8002};
    for (unsigned i = 0; i < 5; i++) {
      fm.add(VERSYM, 2 * i, 2, "versym" + std::to_string(i));
      versym.u16(versions[i]);
    }
    bytes vd = b.writer();
    auto verdef = [&](uint16_t flags, uint16_t ndx, uint16_t cnt, uint32_t name, uint32_t next) {
      std::string n = "verdef" + std::to_string(ndx);
      fm.add(VERDEF, vd.v.size(), 2, n + ".vd_version");
      vd.u16(1);
      vd.u16(flags);
      vd.u16(ndx);
      fm.add(VERDEF, vd.v.size(), 2, n + ".vd_cnt");
      vd.u16(cnt);
      vd.u32(0);
      fm.add(VERDEF, vd.v.size(), 4, n + ".vd_aux");
      vd.u32(20);
      fm.add(VERDEF, vd.v.size(), 4, n + ".vd_next");
      vd.u32(next);
      fm.add(VERDEF, vd.v.size(), 4, n + ".vda_name");
      vd.u32(name);
      fm.add(VERDEF, vd.v.size(), 4, n + ".vda_next");
      vd.u32(0);
    };
    verdef(VER_FLG_BASE, 1, 1, soname, 28);
    verdef(0, 2, 1, v1, 0);
    bytes vn = b.writer();
    fm.add(VERNEED, 0, 2, "vn_version");
    vn.u16(1);
    fm.add(VERNEED, 2, 2, "vn_cnt");
    vn.u16(1);
    fm.add(VERNEED, 4, 4, "vn_file");
    vn.u32(libc);
    fm.add(VERNEED, 8, 4, "vn_aux");
    vn.u32(16);
    fm.add(VERNEED, 12, 4, "vn_next");
    vn.u32(0);
    vn.u32(0x0d696910);
    vn.u16(0);
    fm.add(VERNEED, 22, 2, "vna_other");
    vn.u16(3);
    fm.add(VERNEED, 24, 4, "vna_name");
    vn.u32(glibc);
    fm.add(VERNEED, 28, 4, "vna_next");
    vn.u32(0);
    std::vector<uint8_t> rela_dyn =
        relocations(b, RELA_DYN, true,
                    {{addr[DATA], 0, R_RISCV_RELATIVE, 0x10},
                     {addr[DATA] + word, 3, is64 ? R_RISCV_64 : R_RISCV_32, 0},
                     {addr[DATA] + 2 * word, 2, R_RISCV_JUMP_SLOT, 0}},
                    fm);
    bytes dyn = b.writer();
    auto entry = [&](uint64_t tag, uint64_t value) {
      std::string n = "dyn" + std::to_string(dyn.v.size() / (2 * word));
      fm.add(DYNAMIC, dyn.v.size(), word, n + ".d_tag");
      fm.add(DYNAMIC, dyn.v.size() + word, word, n + ".d_val");
      dyn.un(tag, word);
      dyn.un(value, word);
    };
    entry(DT_NEEDED, libc);
    entry(DT_SONAME, soname);
    entry(DT_STRTAB, addr[DYNSTR]);
    entry(DT_SYMTAB, addr[DYNSYM]);
    entry(DT_STRSZ, dstr.data.size());
    entry(DT_SYMENT, is64 ? 24 : 16);
    entry(DT_RELA, addr[RELA_DYN]);
    entry(DT_RELASZ, rela_dyn.size());
    entry(DT_RELAENT, 3 * word);
    entry(0x6ffffff0, addr[VERSYM]);
    entry(0x6ffffffc, addr[VERDEF]);
    entry(0x6ffffffd, 2);
    entry(0x6ffffffe, addr[VERNEED]);
    entry(0x6fffffff, 1);
    entry(DT_NULL, 0);
    strings str;
    std::vector<uint8_t> symtab =
        symbol_table(b, SYMTAB, str,
                     {{"s.c", 0, 0, STB_LOCAL, STT_FILE, SHN_ABS},
                      {"inner", addr[TEXT] + 8, 4, STB_LOCAL, STT_FUNC, TEXT},
                      {"func", addr[TEXT], 16, STB_GLOBAL, STT_FUNC, TEXT}},
                     fm);

    auto add = [&](elf_builder::section s, unsigned want) {
      s.addr = addr[want];
      if (b.add(std::move(s)) != want) std::abort();
    };
    add({.name = ".dynsym", .type = SHT_DYNSYM, .flags = SHF_ALLOC, .data = dynsym, .link = DYNSTR,
         .info = 1, .align = word, .entsize = is64 ? 24u : 16u}, DYNSYM);
    add({.name = ".dynstr", .type = SHT_STRTAB, .flags = SHF_ALLOC, .data = dstr.data}, DYNSTR);
    add({.name = ".gnu.version", .type = SHT_GNU_versym, .flags = SHF_ALLOC, .data = versym.v,
         .link = DYNSYM, .align = 2, .entsize = 2}, VERSYM);
    add({.name = ".gnu.version_d", .type = SHT_GNU_verdef, .flags = SHF_ALLOC, .data = vd.v,
         .link = DYNSTR, .info = 2, .align = 4}, VERDEF);
    add({.name = ".gnu.version_r", .type = SHT_GNU_verneed, .flags = SHF_ALLOC, .data = vn.v,
         .link = DYNSTR, .info = 1, .align = 4}, VERNEED);
    add({.name = ".rela.dyn", .type = SHT_RELA, .flags = SHF_ALLOC, .data = rela_dyn, .link = DYNSYM,
         .align = word, .entsize = 3u * word}, RELA_DYN);
    add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR,
         .data = words_of(b, {0x00000513, 0x00008067, 0x00000013, 0x00008067}), .align = 4}, TEXT);
    add({.name = ".dynamic", .type = SHT_DYNAMIC, .flags = SHF_ALLOC | SHF_WRITE, .data = dyn.v,
         .link = DYNSTR, .align = word, .entsize = 2u * word}, DYNAMIC);
    add({.name = ".data", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_WRITE,
         .data = std::vector<uint8_t>(4 * word, 0x22), .align = word}, DATA);
    add({.name = ".note.gnu.build-id", .type = SHT_NOTE, .flags = SHF_ALLOC,
         .data = notes(b, NOTE, 4, {{NT_GNU_BUILD_ID, {1, 2, 3, 4, 5, 6, 7, 8}}}, fm), .align = 4},
        NOTE);
    add({.name = ".strtab", .type = SHT_STRTAB, .data = str.data}, STRTAB);
    add({.name = ".symtab", .type = SHT_SYMTAB, .data = symtab, .link = STRTAB, .info = 3,
         .align = word, .entsize = is64 ? 24u : 16u}, SYMTAB);
    b.add_segment({.type = PT_LOAD, .flags = 5, .vaddr = addr[TEXT], .paddr = addr[TEXT],
                   .align = 0x1000, .section_index = TEXT});
    b.add_segment({.type = PT_LOAD, .flags = 6, .vaddr = addr[DATA], .paddr = addr[DATA],
                   .align = 0x1000, .section_index = DATA});
    b.add_segment({.type = PT_DYNAMIC, .flags = 6, .vaddr = addr[DYNAMIC], .paddr = addr[DYNAMIC],
                   .align = word, .section_index = DYNAMIC});
    b.add_segment({.type = PT_NOTE, .flags = 4, .vaddr = addr[NOTE], .paddr = addr[NOTE],
                   .align = 4, .section_index = NOTE});
    std::vector<uint8_t> image = b.build();
    for (unsigned i = 1; i <= COUNT - 1; i++) addr[i] = base + b.where().section_offsets[i];
    if (pass == 1) {
      out.name = std::string("dyn") + (is64 ? "64" : "32") + (big ? "be" : "le");
      out.image = image;
      out.big = big;
      fm.resolve(b, COUNT + 1, 4, out);
    }
  }
  return out;
}

// An executable with program headers (two loads, a note, a stack marker)
// and a symbol table.
inline sample executable(bool is64, bool big) {
  enum : unsigned { TEXT = 1, RODATA, DATA, BSS, NOTE, STRTAB, SYMTAB, COUNT };
  const unsigned word = is64 ? 8 : 4;
  builder b(is64, big, EM_RISCV, ET_EXEC);
  field_map fm;
  b.e_entry = 0x10078;
  strings str;
  std::vector<uint8_t> symtab =
      symbol_table(b, SYMTAB, str,
                   {{"e.c", 0, 0, STB_LOCAL, STT_FILE, SHN_ABS},
                    {"_start", 0x10078, 8, STB_GLOBAL, STT_FUNC, TEXT},
                    {"msg", 0x10100, 6, STB_GLOBAL, STT_OBJECT, RODATA},
                    {"counter", 0x11000, 4, STB_GLOBAL, STT_OBJECT, DATA},
                    {"zeros", 0x11010, 64, STB_GLOBAL, STT_OBJECT, BSS}},
                   fm);
  auto add = [&](elf_builder::section s, unsigned want) {
    if (b.add(std::move(s)) != want) std::abort();
  };
  add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR, .addr = 0x10078,
       .data = words_of(b, {0x00000513, 0x00008067}), .align = 4}, TEXT);
  add({.name = ".rodata", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .addr = 0x10100,
       .data = {'h', 'e', 'l', 'l', 'o', 0}, .align = 1}, RODATA);
  add({.name = ".data", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_WRITE, .addr = 0x11000,
       .data = std::vector<uint8_t>(16, 0x33), .align = word}, DATA);
  add({.name = ".bss", .type = SHT_NOBITS, .flags = SHF_ALLOC | SHF_WRITE, .addr = 0x11010,
       .align = 16, .size = 64}, BSS);
  add({.name = ".note.gnu.build-id", .type = SHT_NOTE, .flags = SHF_ALLOC, .addr = 0x10000,
       .data = notes(b, NOTE, 4, {{NT_GNU_BUILD_ID, {9, 8, 7, 6, 5, 4, 3, 2}}}, fm), .align = 4}, NOTE);
  add({.name = ".strtab", .type = SHT_STRTAB, .data = str.data}, STRTAB);
  add({.name = ".symtab", .type = SHT_SYMTAB, .data = symtab, .link = STRTAB, .info = 2,
       .align = word, .entsize = is64 ? 24u : 16u}, SYMTAB);
  b.add_segment({.type = PT_LOAD, .flags = 5, .vaddr = 0x10078, .paddr = 0x10078, .align = 0x1000,
                 .section_index = TEXT});
  b.add_segment({.type = PT_LOAD, .flags = 6, .vaddr = 0x11000, .paddr = 0x11000, .memsz = 0x50,
                 .align = 0x1000, .section_index = DATA});
  b.add_segment({.type = PT_NOTE, .flags = 4, .vaddr = 0x10000, .paddr = 0x10000, .align = 4,
                 .section_index = NOTE});
  b.add_segment({.type = PT_GNU_STACK, .flags = 6});
  sample out;
  out.name = std::string("exe") + (is64 ? "64" : "32") + (big ? "be" : "le");
  out.image = b.build();
  out.big = big;
  fm.resolve(b, COUNT + 1, 4, out);
  return out;
}

// A core file: a note segment (two threads' status, process information,
// auxiliary vector, mapped files, signal information, floating point
// registers and an unknown note), a load segment that holds an ELF image
// with a build id (as a core's first page of a program does) and a load
// segment of memory only.
inline sample core(bool is64) {
  builder b(is64, false, EM_RISCV, ET_CORE);
  b.with_section_headers = false;
  b.with_shstrtab = false;
  const unsigned word = is64 ? 8 : 4;
  std::vector<uint8_t> notes;
  std::vector<section_field> note_fields;
  auto add_note = [&](const char *owner, uint32_t type, const std::vector<uint8_t> &desc,
                      std::vector<std::pair<uint64_t, unsigned>> desc_fields = {}) {
    std::string n = "note" + std::to_string(note_fields.size()) + "/" + std::to_string(type);
    note_fields.push_back({0, notes.size(), 4, n + ".namesz"});
    note_fields.push_back({0, notes.size() + 4, 4, n + ".descsz"});
    note_fields.push_back({0, notes.size() + 8, 4, n + ".type"});
    uint64_t desc_at = notes.size() + 12 + ((std::strlen(owner) + 1 + 3) & ~size_t{3});
    for (auto [off, width] : desc_fields)
      note_fields.push_back({0, desc_at + off, width, n + ".desc+" + std::to_string(off)});
    std::vector<uint8_t> one = elf_builder::note(false, owner, type, desc);
    notes.insert(notes.end(), one.begin(), one.end());
  };
  std::vector<uint8_t> prstatus(is64 ? 376 : 204, 0x5a);
  elf_builder::put(prstatus, 12, 11, 2, false);
  elf_builder::put(prstatus, is64 ? 32 : 24, 77, 4, false);
  std::vector<uint8_t> psinfo(is64 ? 136 : 128, 0);
  elf_builder::put(psinfo, is64 ? 24 : 16, 4242, 4, false);
  std::memcpy(psinfo.data() + (is64 ? 40 : 32), "prog", 4);
  std::memcpy(psinfo.data() + (is64 ? 56 : 48), "prog -x ", 8);
  bytes files = b.writer();
  files.un(2, word);       // count
  files.un(0x1000, word);  // page size
  for (uint64_t start : {0x10000u, 0x20000u}) {
    files.un(start, word);
    files.un(start + 0x1000, word);
    files.un(0, word);
  }
  files.text("/bin/prog");
  files.text("/lib/libc.so");
  add_note("CORE", NT_PRSTATUS, prstatus, {{12, 2}, {is64 ? 32u : 24u, 4}});
  add_note("CORE", NT_PRPSINFO, psinfo, {{is64 ? 24u : 16u, 4}});
  add_note("CORE", NT_PRSTATUS, prstatus);
  add_note("CORE", NT_AUXV, std::vector<uint8_t>(4 * word, 1));
  add_note("CORE", NT_FILE, files.v, {{0, word}, {word, word}, {2 * word, word}, {3 * word, word}, {4 * word, word}});
  add_note("CORE", NT_SIGINFO, std::vector<uint8_t>(128, 2));
  add_note("CORE", NT_FPREGSET, std::vector<uint8_t>(is64 ? 264 : 132, 3));
  add_note("LINUX", 0x100, std::vector<uint8_t>(8, 4));
  add_note("GNU", NT_GNU_BUILD_ID, {1, 2, 3, 4});
  // The program's first page: an ELF image whose note names its build id.
  sample program = executable(is64, false);
  b.add_segment({.type = PT_NOTE, .flags = 0, .data = notes, .align = 4});
  b.add_segment({.type = PT_LOAD, .flags = 5, .vaddr = 0x10000, .data = program.image, .memsz = 0x1000,
                 .align = 0x1000});
  b.add_segment({.type = PT_LOAD, .flags = 6, .vaddr = 0x20000, .memsz = 0x3000, .align = 0x1000});
  sample out;
  out.name = std::string("core") + (is64 ? "64" : "32");
  out.image = b.build();
  field_map none;
  none.resolve(b, 0, 3, out);
  // The segments' offsets are read back from the built program headers.
  const elf_builder::layout &lay = b.where();
  auto segment_offset = [&](unsigned i) {
    uint64_t at = lay.phoff + i * lay.phentsize + (is64 ? 8 : 4);
    uint64_t x = 0;
    for (unsigned k = 0; k < word; k++) x |= uint64_t{out.image[at + k]} << (8 * k);
    return x;
  };
  uint64_t notes_at = segment_offset(0), image_at = segment_offset(1);
  for (const section_field &f : note_fields) out.fields.push_back({notes_at + f.offset, f.width, f.what});
  // The embedded image's header fields and its own program headers.
  for (const field &f : program.fields)
    if (f.what.rfind("e_", 0) == 0 || f.what.rfind("p_", 0) == 0 || f.what.rfind("note", 0) == 0)
      out.fields.push_back({image_at + f.at, f.width, "image." + f.what});
  for (uint64_t c : {notes_at, notes_at + notes.size() / 2, image_at, image_at + 64})
    out.cuts.push_back(c);
  return out;
}

// The same file with its section count and name-table index moved into the
// first section header (the forms for files of very many sections).
inline sample extended_numbering(sample s, bool is64) {
  const unsigned shnum_at = is64 ? 60 : 48, shstrndx_at = is64 ? 62 : 50;
  const unsigned shoff_at = is64 ? 40 : 32;
  auto get = [&](uint64_t at, unsigned n) {
    uint64_t x = 0;
    for (unsigned i = 0; i < n; i++) {
      unsigned shift = s.big ? 8 * (n - 1 - i) : 8 * i;
      x |= uint64_t{s.image[at + i]} << shift;
    }
    return x;
  };
  uint64_t count = get(shnum_at, 2), names = get(shstrndx_at, 2), shoff = get(shoff_at, is64 ? 8 : 4);
  elf_builder::put(s.image, shnum_at, 0, 2, s.big);
  elf_builder::put(s.image, shstrndx_at, 0xffff, 2, s.big);
  elf_builder::put(s.image, shoff + (is64 ? 32 : 20), count, is64 ? 8 : 4, s.big);  // sh_size[0]
  elf_builder::put(s.image, shoff + (is64 ? 40 : 24), names, 4, s.big);              // sh_link[0]
  s.name += "x";
  return s;
}

// ---------------------------------------------------------------- archives

inline std::string padded(const std::string &s, size_t width) {
  std::string f = s.substr(0, width);
  f.resize(width, ' ');
  return f;
}

struct archive_member {
  std::string name;
  std::vector<uint8_t> data;
  std::vector<std::string> symbols;
  // Thin archives: the header's name names a file on disk; a nested member
  // names an archive and the header position of the member inside it.
  int64_t nested_at = -1;
};

enum class index_kind { none, sysv, sym64, bsd };

// Lays out "!<arch>\n" (or "!<thin>\n" when `thin`) with an index of the
// given kind, a long-name table for names longer than 15 characters (with
// a BSD index: names of the "#1/length" form, written before the member's
// data), and the members; every header field is recorded.
inline sample archive(const std::string &name, const std::vector<archive_member> &members,
                      index_kind kind, bool thin) {
  sample out;
  out.name = name;
  std::vector<uint8_t> &v = out.image;
  auto text = [&](const std::string &s) { v.insert(v.end(), s.begin(), s.end()); };
  auto header = [&](const std::string &member_name, uint64_t size, const std::string &what) {
    uint64_t at = v.size();
    out.cuts.push_back(at);
    out.cuts.push_back(at + 30);
    out.cuts.push_back(at + 59);
    out.fields.push_back({at, 0, what + ".name", 16});
    out.fields.push_back({at + 16, 0, what + ".date", 12});
    out.fields.push_back({at + 40, 0, what + ".mode", 8});
    out.fields.push_back({at + 48, 0, what + ".size", 10});
    out.fields.push_back({at + 58, 0, what + ".terminator", 2});
    text(padded(member_name, 16) + padded("0", 12) + padded("0", 6) + padded("0", 6) +
         padded("100644", 8) + padded(std::to_string(size), 10) + "`\n");
  };
  text(thin ? "!<thin>\n" : "!<arch>\n");

  // The long-name table and each member's header name.
  std::string long_names;
  std::vector<std::string> header_names;
  const bool bsd = kind == index_kind::bsd;
  for (const archive_member &m : members) {
    if (bsd && m.name.size() > 15) {
      header_names.push_back("#1/" + std::to_string(m.name.size()));
    } else if (m.name.size() > 15 || thin) {
      std::string ref = "/" + std::to_string(long_names.size());
      if (m.nested_at >= 0) ref += ":" + std::to_string(m.nested_at);
      header_names.push_back(ref);
      long_names += m.name + "/\n";
    } else {
      header_names.push_back(m.name + "/");
    }
  }
  // Sizes: the index needs the member offsets, which need the index size.
  size_t symbol_count = 0;
  std::string symbol_names;
  for (const archive_member &m : members)
    for (const std::string &s : m.symbols) {
      symbol_count++;
      symbol_names += s + '\0';
    }
  const unsigned offset_size = kind == index_kind::sym64 ? 8 : 4;
  uint64_t index_size = kind == index_kind::none ? 0 : offset_size * (1 + symbol_count) + symbol_names.size();
  if (bsd) index_size = 4 + 8 * symbol_count + 4 + symbol_names.size();
  uint64_t at = 8;
  if (kind != index_kind::none) at += 60 + index_size + (index_size & 1);
  if (!long_names.empty()) at += 60 + long_names.size() + (long_names.size() & 1);
  std::vector<uint64_t> member_at;
  for (const archive_member &m : members) {
    member_at.push_back(at);
    uint64_t stored = thin ? 0 : m.data.size();
    if (bsd && m.name.size() > 15) stored += m.name.size();
    at += 60 + stored + (stored & 1);
  }

  auto be = [&](uint64_t x, unsigned n, const std::string &what) {
    out.fields.push_back({v.size(), n, what, 0, 1});
    for (unsigned i = 0; i < n; i++) v.push_back(static_cast<uint8_t>(x >> (8 * (n - 1 - i))));
  };
  auto le32 = [&](uint64_t x, const std::string &what) {
    out.fields.push_back({v.size(), 4, what, 0, 0});
    for (unsigned i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  if (bsd) {
    header("__.SYMDEF", index_size, "index");
    le32(8 * symbol_count, "index.array_bytes");
    size_t k = 0, name_at = 0;
    for (size_t i = 0; i < members.size(); i++)
      for (const std::string &sym_name : members[i].symbols) {
        le32(name_at, "index.name" + std::to_string(k));
        le32(member_at[i], "index.offset" + std::to_string(k++));
        name_at += sym_name.size() + 1;
      }
    le32(symbol_names.size(), "index.strings_size");
    out.fields.push_back({v.size(), 0, "index.names", 4});
    text(symbol_names);
    if (index_size & 1) v.push_back('\n');
  } else if (kind != index_kind::none) {
    header(kind == index_kind::sym64 ? "/SYM64/" : "/", index_size, "index");
    be(symbol_count, offset_size, "index.count");
    size_t k = 0;
    for (size_t i = 0; i < members.size(); i++)
      for (size_t j = 0; j < members[i].symbols.size(); j++)
        be(member_at[i], offset_size, "index.offset" + std::to_string(k++));
    out.fields.push_back({v.size(), 0, "index.names", 4});
    text(symbol_names);
    if (index_size & 1) v.push_back('\n');
  }
  if (!long_names.empty()) {
    header("//", long_names.size(), "longnames");
    out.fields.push_back({v.size(), 0, "longnames.text", 6});
    text(long_names);
    if (long_names.size() & 1) v.push_back('\n');
  }
  for (size_t i = 0; i < members.size(); i++) {
    const archive_member &m = members[i];
    const bool inline_name = bsd && m.name.size() > 15;
    header(header_names[i], m.data.size() + (inline_name ? m.name.size() : 0), "member" + std::to_string(i));
    if (thin) continue;
    if (inline_name) {
      out.fields.push_back({v.size(), 0, "member" + std::to_string(i) + ".inline_name", 4});
      text(m.name);
    }
    // A few fields inside an ELF member: its file header's counts.
    if (m.data.size() > 64 && m.data[0] == 0x7f) {
      bool w64 = m.data[4] == 2;
      int order = m.data[5] == 2 ? 1 : 0;
      out.fields.push_back({v.size() + (w64 ? 40u : 32u), w64 ? 8u : 4u, "member.e_shoff", 0, order});
      out.fields.push_back({v.size() + (w64 ? 60u : 48u), 2, "member.e_shnum", 0, order});
      out.fields.push_back({v.size() + (w64 ? 62u : 50u), 2, "member.e_shstrndx", 0, order});
    }
    v.insert(v.end(), m.data.begin(), m.data.end());
    out.cuts.push_back(v.size() - 1);
    if ((m.data.size() + (inline_name ? m.name.size() : 0)) & 1) v.push_back('\n');
  }
  out.cuts.push_back(v.size() - 1);
  return out;
}

// ------------------------------------------------------------ text formats

// A text file with a field at each of the first characters of every line
// (counts, addresses, record types and checksums all sit there).
inline sample text_sample(const std::string &name, const std::string &text, char checksums = 0) {
  sample out;
  out.checksums = checksums;
  out.name = name;
  out.image.assign(text.begin(), text.end());
  out.text = true;
  size_t line = 0;
  for (size_t i = 0; i <= text.size(); i++) {
    if (i < text.size() && text[i] != '\n') continue;
    for (unsigned k = 0; k < 14 && line + k < i; k++) {
      out.fields.push_back({line + k, 0, "line@" + std::to_string(line) + "+" + std::to_string(k), 1, -1, true});
      if (k % 2 == 1)
        out.fields.push_back({line + k, 0, "line@" + std::to_string(line) + "+" + std::to_string(k), 2, -1, true});
    }
    for (uint64_t c : {line, line + 1, line + 3, i - 1, i}) out.cuts.push_back(c);
    line = i + 1;
  }
  return out;
}

// ------------------------------------------------------------ mutation

// Receives each mutant with a description of its damage.
using mutant_fn = std::function<void(const std::vector<uint8_t> &, const std::string &)>;

struct lcg {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
};

inline void put(std::vector<uint8_t> &v, uint64_t at, uint64_t value, unsigned width, bool big) {
  for (unsigned i = 0; i < width && at + i < v.size(); i++) {
    unsigned shift = big ? 8 * (width - 1 - i) : 8 * i;
    v[at + i] = static_cast<uint8_t>(value >> shift);
  }
}

inline uint64_t get(const std::vector<uint8_t> &v, uint64_t at, unsigned width, bool big) {
  uint64_t x = 0;
  for (unsigned i = 0; i < width && at + i < v.size(); i++) {
    unsigned shift = big ? 8 * (width - 1 - i) : 8 * i;
    x |= uint64_t{v[at + i]} << shift;
  }
  return x;
}

// The values a binary field is set to: the first few for every field, the
// rest shared out among the fields in turn (`rotation` picks which) so that
// each value still meets every kind of field across the fixtures.
inline std::vector<uint64_t> hostile_values(uint64_t original, unsigned width, uint64_t file_size, unsigned rotation,
                                     bool all = false) {
  std::vector<uint64_t> core = {0, original + 1, original - 1};
  std::vector<uint64_t> extra = {1, 2, 4, 8, 0x7f, 0x80, 0xff, original ^ 0x80};
  if (width >= 2) {
    core.push_back(0xffff);
    core.push_back(file_size + 1);
    for (uint64_t x : {0xff00ull, 0xfff1ull, 0xfff2ull, 0xfffeull, 0x7fffull, 0x8000ull})
      extra.push_back(x);
    for (uint64_t x : {file_size, file_size - 1, file_size / 2}) extra.push_back(x);
  }
  if (width >= 4) {
    for (uint64_t x : {0x7fffffffull, 0x80000000ull, 0xffffffffull}) core.push_back(x);
    for (uint64_t x : std::initializer_list<uint64_t>{0xfffffff0ull, 0x10000ull, uint64_t{original << 8},
                                                      uint64_t{original + 0x10000}, 0x40000000ull})
      extra.push_back(x);
  }
  if (width >= 8) {
    for (uint64_t x : {0x8000000000000000ull, 0xffffffffffffffffull}) core.push_back(x);
    for (uint64_t x : {0x7fffffffffffffffull, 0x100000000ull, 0xfffffffffffffff0ull}) extra.push_back(x);
  }
  if (all) {
    core.insert(core.end(), extra.begin(), extra.end());
    return core;
  }
  for (unsigned k = 0; k < 3; k++) core.push_back(extra[(rotation * 3 + k) % extra.size()]);
  return core;
}

// The texts every archive header field is set to in turn.
inline const std::vector<std::string> &hostile_texts() {
  static const std::vector<std::string> t = {
      "",   "0",    "-1",   "1",    "4294967295", "99999999999999999999", "/",   "//",  "/0",  "/1",
      "/9", "/-1",  "/999999", "/0:0", "/0:-8", "/0:99999999", "#1/9999", "#1/-1", "#1/5", "#1/",
      "abc", "0x10", "`\n",  "\n",   "/SYM64/",    "__.SYMDEF",  "18446744073709551615", "1e9", " 12", "+5",
  };
  return t;
}

// The texts every character field of a hex format is set to in turn.
inline const std::vector<std::string> &hex_texts() {
  static const std::vector<std::string> t = {
      "0", "F", "FF", "00", "7F", "80", "G", "g", "%", ":", "S", "$", " ", "\n", "\r", "9", "A", "f",
      std::string(1, '\0'), "\xff", "-", "Z", "8", "1F",
  };
  return t;
}

inline int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline void put_hex_byte(std::vector<uint8_t> &v, size_t at, unsigned x) {
  static const char digits[] = "0123456789ABCDEF";
  if (at + 1 >= v.size()) return;
  v[at] = static_cast<uint8_t>(digits[(x >> 4) & 0xf]);
  v[at + 1] = static_cast<uint8_t>(digits[x & 0xf]);
}

// The checksum weight of a Tektronix character.
inline unsigned tekhex_weight(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 40;
  switch (c) {
    case '$': return 36;
    case '%': return 37;
    case '.': return 38;
    case '_': return 39;
    default: return 0;
  }
}

// Rewrites the checksum of every record of `v` as a reader would compute it
// from the record's own (perhaps damaged) length field.
inline void restore_checksums(std::vector<uint8_t> &v, char format) {
  size_t line = 0;
  while (line < v.size()) {
    size_t end = line;
    while (end < v.size() && v[end] != '\n') end++;
    size_t len = end - line;
    auto byte_at = [&](size_t k) {  // the k-th hex byte after the record mark(s)
      size_t at = line + (format == 's' ? 2 : 1) + 2 * k;
      if (at + 1 >= end) return -1;
      int hi = hex_value(v[at]), lo = hex_value(v[at + 1]);
      return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    };
    if (format == 'i' && len > 0 && v[line] == ':') {
      int count = byte_at(0);
      if (count >= 0) {
        unsigned sum = 0;
        bool ok = true;
        for (int k = 0; k < 4 + count && ok; k++) {
          int b = byte_at(static_cast<size_t>(k));
          ok = b >= 0;
          sum += static_cast<unsigned>(b);
        }
        if (ok) put_hex_byte(v, line + 1 + 2 * (4 + static_cast<size_t>(count)), (0x100 - (sum & 0xff)) & 0xff);
      }
    } else if (format == 's' && len > 1 && v[line] == 'S') {
      int count = byte_at(0);
      if (count >= 1) {
        unsigned sum = 0;
        bool ok = true;
        for (int k = 0; k < count && ok; k++) {
          int b = byte_at(static_cast<size_t>(k));
          ok = b >= 0;
          sum += static_cast<unsigned>(b);
        }
        if (ok) put_hex_byte(v, line + 2 + 2 * static_cast<size_t>(count), ~sum & 0xff);
      }
    } else if (format == 't' && len > 5 && v[line] == '%') {
      int hi = hex_value(v[line + 1]), lo = hex_value(v[line + 2]);
      if (hi >= 0 && lo >= 0) {
        size_t total = static_cast<size_t>(hi * 16 + lo);
        unsigned sum = tekhex_weight(v[line + 1]) + tekhex_weight(v[line + 2]) + tekhex_weight(v[line + 3]);
        for (size_t k = 6; k <= total && line + k < end; k++) sum += tekhex_weight(v[line + k]);
        put_hex_byte(v, line + 4, sum & 0xff);
      }
    }
    line = end + 1;
  }
}

// Passes the mutant on, and for formats with record checksums also the
// mutant with its checksums restored.
inline void emit(const sample &s, const std::vector<uint8_t> &m, const std::string &what, const mutant_fn &run) {
  run(m, what);
  if (s.checksums == 0) return;
  std::vector<uint8_t> fixed = m;
  restore_checksums(fixed, s.checksums);
  if (fixed != m) run(fixed, what + " (checksums restored)");
}

// Every recorded field set to every hostile value.
inline void field_mutants(const sample &s, const mutant_fn &run) {
  unsigned rotation = 0;
  for (const field &f : s.fields) {
    if (f.width == 0) {
      for (const std::string &t : f.hex ? hex_texts() : hostile_texts()) {
        std::vector<uint8_t> m = s.image;
        for (unsigned i = 0; i < f.text && f.at + i < m.size(); i++)
          m[f.at + i] = i < t.size() ? static_cast<uint8_t>(t[i]) : ' ';
        emit(s, m, s.name + " " + f.what + "=\"" + t + "\"", run);
      }
      continue;
    }
    const bool big = f.order < 0 ? s.big : f.order == 1;
    uint64_t original = get(s.image, f.at, f.width, big);
    for (uint64_t value : hostile_values(original, f.width, s.image.size(), rotation++, true)) {
      std::vector<uint8_t> m = s.image;
      put(m, f.at, value, f.width, big);
      if (m == s.image) continue;
      char text[32];
      std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
      run(m, s.name + " " + f.what + "=" + text);
    }
  }
}

// Sections that name each other: for every two sections, their links (and
// a link with an info) set to point at each other, so that every cycle of
// two a reader could follow is met.
inline void link_cycle_mutants(const sample &s, const mutant_fn &run) {
  if (s.section_count < 3) return;
  auto field_of = [&](const std::string &what) -> const field * {
    for (const field &f : s.fields)
      if (f.what == what) return &f;
    return nullptr;
  };
  static const char *const kPairs[3][2] = {{"sh_link", "sh_link"}, {"sh_info", "sh_info"}, {"sh_link", "sh_info"}};
  for (uint64_t i = 1; i < s.section_count; i++)
    for (uint64_t j = i + 1; j < s.section_count; j++)
      for (const auto &pair : kPairs) {
        const field *a = field_of(std::string(pair[0]) + "[" + std::to_string(i) + "]");
        const field *b = field_of(std::string(pair[1]) + "[" + std::to_string(j) + "]");
        if (a == nullptr || b == nullptr) continue;
        std::vector<uint8_t> m = s.image;
        put(m, a->at, j, a->width, s.big);
        put(m, b->at, i, b->width, s.big);
        run(m, s.name + " " + a->what + "=" + std::to_string(j) + " " + b->what + "=" + std::to_string(i));
      }
}

// Pairs of fields damaged together (a count and an offset that agree with
// each other but not with the file, for instance).
inline void field_pair_mutants(const sample &s, uint64_t seed, int rounds, const mutant_fn &run) {
  lcg rng{seed};
  std::vector<const field *> numeric;
  for (const field &f : s.fields)
    if (f.width != 0) numeric.push_back(&f);
  if (numeric.empty()) return;
  for (int r = 0; r < rounds; r++) {
    std::vector<uint8_t> m = s.image;
    std::string what = s.name;
    for (int k = 0; k < 2; k++) {
      const field &f = *numeric[rng.below(static_cast<uint32_t>(numeric.size()))];
      const bool big = f.order < 0 ? s.big : f.order == 1;
      std::vector<uint64_t> values = hostile_values(get(m, f.at, f.width, big), f.width, m.size(), 0, true);
      uint64_t value = values[rng.below(static_cast<uint32_t>(values.size()))];
      put(m, f.at, value, f.width, big);
      what += " " + f.what + "=" + std::to_string(value);
    }
    run(m, what);
  }
}

// Random bytes overwritten: one to four per round, often in the headers.
inline void random_byte_mutants(const sample &s, uint64_t seed, int rounds, const mutant_fn &run) {
  lcg rng{seed};
  static constexpr uint8_t kNasty[] = {0x00, 0xff, 0x7f, 0x80, 0x01, 0x40, 0xfe, 0x10};
  static constexpr uint8_t kNastyText[] = {'0', 'F', 'G', '%', ':', '\n', '$', 'S'};
  for (int r = 0; r < rounds; r++) {
    std::vector<uint8_t> m = s.image;
    std::string what = s.name;
    int changes = 1 + static_cast<int>(rng.below(4));
    for (int c = 0; c < changes; c++) {
      uint64_t at;
      uint32_t pick = rng.below(4);
      if (pick == 0) at = rng.below(64);
      else if (pick == 1 && !s.fields.empty()) at = s.fields[rng.below(static_cast<uint32_t>(s.fields.size()))].at + rng.below(8);
      else at = rng.below(static_cast<uint32_t>(m.size()));
      if (at >= m.size()) at %= m.size();
      uint8_t value = rng.below(2) ? (s.text ? kNastyText : kNasty)[rng.below(8)] : static_cast<uint8_t>(rng.next());
      m[at] = value;
      what += " [" + std::to_string(at) + "]=" + std::to_string(value);
    }
    emit(s, m, what, run);
  }
}

// The image cut at every interesting length, and at every length below the
// first 128 bytes.
inline void truncation_mutants(const sample &s, const mutant_fn &run) {
  std::vector<uint64_t> cuts = s.cuts;
  for (uint64_t i = 0; i < 128; i++) cuts.push_back(i);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (uint64_t c : cuts) {
    for (uint64_t len : {c, c + 1}) {
      if (len == 0 || len >= s.image.size()) continue;
      run(std::vector<uint8_t>(s.image.begin(), s.image.begin() + static_cast<std::ptrdiff_t>(len)),
          s.name + " cut to " + std::to_string(len));
    }
  }
}

}  // namespace mutate_fixtures
