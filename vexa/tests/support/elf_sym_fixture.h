// A small generator of ELF files for the symbol and relocation tests: the
// test names sections, symbols and relocations in readable form and the
// builder lays out the bytes (section data, .symtab, .strtab, .shstrtab and
// the section headers) for either class and byte order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace elf_sym_fixture {

struct section {
  std::string name;
  uint32_t type = 1; // SHT_PROGBITS
  uint64_t flags = 0;
  uint64_t addr = 0;
  std::vector<uint8_t> data;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t align = 1;
  uint64_t entsize = 0;
  uint64_t nobits_size = 0; // SHT_NOBITS only
};

struct symbol {
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
  uint8_t bind = 0;
  uint8_t type = 0;
  uint8_t other = 0;
  uint16_t shndx = 0;
  uint32_t name_offset_override = 0; // when not 0, st_name is this value
};

struct reloc {
  uint64_t offset;
  uint32_t symbol;
  uint32_t type;
  int64_t addend;
};

class builder {
public:
  builder(bool is64, bool big_endian, uint16_t machine = 243, uint16_t file_type = 1)
      : is64_(is64), big_(big_endian), machine_(machine), file_type_(file_type) {
    sections_.push_back(section{}); // index 0
  }

  // Index of the new section.
  uint16_t add_section(section s) {
    sections_.push_back(std::move(s));
    return static_cast<uint16_t>(sections_.size() - 1);
  }
  // Symbol index of the new symbol (1 for the first).
  uint32_t add_symbol(symbol s) {
    symbols_.push_back(std::move(s));
    return static_cast<uint32_t>(symbols_.size());
  }
  // A relocation section for target section `target`; relocations refer to
  // symbol indexes as add_symbol answered them.
  void add_relocs(uint16_t target, bool rela, std::vector<reloc> entries) {
    pending_.push_back({target, rela, std::move(entries)});
  }

  // A section-index extension table for the symbol table: one word per
  // symbol, the null symbol's included.
  void set_extension_words(std::vector<uint32_t> words) { shndx_words_ = std::move(words); }
  // Makes the symbol table a dynamic one (.dynsym with .dynstr); relocation
  // sections then refer to it as a shared library's do.
  void set_dynamic() { dynamic_ = true; }
  // A .gnu.version table for the dynamic symbols.
  void set_versions(std::vector<uint16_t> versions) { versions_ = std::move(versions); }

  std::vector<uint8_t> build() {
    std::vector<section> secs = sections_;
    // Symbol table and its string table come after the caller's sections.
    const uint16_t symtab_index = static_cast<uint16_t>(secs.size() + pending_.size());
    const uint16_t strtab_index = static_cast<uint16_t>(symtab_index + 1);
    const uint16_t shstrtab_index = static_cast<uint16_t>(symtab_index + 2);

    for (const pending_relocs &p : pending_) {
      section r;
      r.name = std::string(p.rela ? ".rela" : ".rel") + (p.target != 0 ? secs[p.target].name : ".dyn");
      r.type = p.rela ? 4 : 9;
      r.link = symtab_index;
      r.info = p.target;
      r.flags = p.target != 0 ? 0x40 : 0x2; // SHF_INFO_LINK, or SHF_ALLOC for .rela.dyn
      r.align = is64_ ? 8 : 4;
      r.entsize = p.rela ? (is64_ ? 24 : 12) : (is64_ ? 16 : 8);
      for (const reloc &e : p.entries) {
        uint64_t info = is64_ ? (uint64_t{e.symbol} << 32) | e.type
                              : (uint64_t{e.symbol} << 8) | (e.type & 0xff);
        put(r.data, e.offset, is64_ ? 8 : 4);
        put(r.data, info, is64_ ? 8 : 4);
        if (p.rela) put(r.data, static_cast<uint64_t>(e.addend), is64_ ? 8 : 4);
      }
      secs.push_back(std::move(r));
    }

    section strtab;
    strtab.name = dynamic_ ? ".dynstr" : ".strtab";
    strtab.type = 3;
    strtab.data.push_back(0);
    section symtab;
    symtab.name = dynamic_ ? ".dynsym" : ".symtab";
    symtab.type = dynamic_ ? 11 : 2;
    if (dynamic_) symtab.flags = strtab.flags = 0x2; // SHF_ALLOC
    symtab.link = strtab_index;
    symtab.align = is64_ ? 8 : 4;
    symtab.entsize = is64_ ? 24 : 16;
    symtab.data.resize(symtab.entsize, 0); // the null symbol
    uint32_t first_global = static_cast<uint32_t>(symbols_.size() + 1);
    for (size_t i = 0; i < symbols_.size(); ++i) {
      const symbol &s = symbols_[i];
      if (s.bind != 0 && first_global > i + 1) first_global = static_cast<uint32_t>(i + 1);
      uint32_t name = 0;
      if (!s.name.empty()) {
        name = static_cast<uint32_t>(strtab.data.size());
        strtab.data.insert(strtab.data.end(), s.name.begin(), s.name.end());
        strtab.data.push_back(0);
      }
      if (s.name_offset_override != 0) name = s.name_offset_override;
      uint8_t info = static_cast<uint8_t>((s.bind << 4) | (s.type & 0xf));
      if (is64_) {
        put(symtab.data, name, 4);
        symtab.data.push_back(info);
        symtab.data.push_back(s.other);
        put(symtab.data, s.shndx, 2);
        put(symtab.data, s.value, 8);
        put(symtab.data, s.size, 8);
      } else {
        put(symtab.data, name, 4);
        put(symtab.data, s.value, 4);
        put(symtab.data, s.size, 4);
        symtab.data.push_back(info);
        symtab.data.push_back(s.other);
        put(symtab.data, s.shndx, 2);
      }
    }
    symtab.info = first_global;
    secs.push_back(std::move(symtab));
    secs.push_back(std::move(strtab));
    section shstrtab;
    shstrtab.name = ".shstrtab";
    shstrtab.type = 3;
    secs.push_back(std::move(shstrtab));
    if (!shndx_words_.empty()) {
      section ext;
      ext.name = ".symtab_shndx";
      ext.type = 18; // SHT_SYMTAB_SHNDX
      ext.link = symtab_index;
      ext.align = 4;
      ext.entsize = 4;
      for (uint32_t w : shndx_words_) put(ext.data, w, 4);
      secs.push_back(std::move(ext));
    }
    if (!versions_.empty()) {
      section ver;
      ver.name = ".gnu.version";
      ver.type = 0x6fffffff; // SHT_GNU_versym
      ver.flags = 0x2;
      ver.link = symtab_index;
      ver.align = 2;
      ver.entsize = 2;
      for (uint16_t v : versions_) put(ver.data, v, 2);
      secs.push_back(std::move(ver));
    }

    // Section names.
    std::vector<uint8_t> names{0};
    std::vector<uint32_t> name_offsets(secs.size(), 0);
    for (size_t i = 1; i < secs.size(); ++i) {
      name_offsets[i] = static_cast<uint32_t>(names.size());
      names.insert(names.end(), secs[i].name.begin(), secs[i].name.end());
      names.push_back(0);
    }
    secs[shstrtab_index].data = names;

    // Layout: header, section data, section headers.
    const uint64_t ehsize = is64_ ? 64 : 52;
    const uint64_t shentsize = is64_ ? 64 : 40;
    std::vector<uint8_t> out(ehsize, 0);
    std::vector<uint64_t> offsets(secs.size(), 0);
    for (size_t i = 1; i < secs.size(); ++i) {
      uint64_t align = secs[i].align == 0 ? 1 : secs[i].align;
      while (out.size() % align != 0) out.push_back(0);
      offsets[i] = out.size();
      if (secs[i].type != 8) out.insert(out.end(), secs[i].data.begin(), secs[i].data.end());
    }
    while (out.size() % 8 != 0) out.push_back(0);
    const uint64_t shoff = out.size();
    for (size_t i = 0; i < secs.size(); ++i) {
      const section &s = secs[i];
      uint64_t size = s.type == 8 ? s.nobits_size : s.data.size();
      std::vector<uint8_t> h;
      put(h, i == 0 ? 0 : name_offsets[i], 4);
      put(h, i == 0 ? 0 : s.type, 4);
      put(h, s.flags, is64_ ? 8 : 4);
      put(h, s.addr, is64_ ? 8 : 4);
      put(h, offsets[i], is64_ ? 8 : 4);
      put(h, i == 0 ? 0 : size, is64_ ? 8 : 4);
      put(h, s.link, 4);
      put(h, s.info, 4);
      put(h, i == 0 ? 0 : s.align, is64_ ? 8 : 4);
      put(h, s.entsize, is64_ ? 8 : 4);
      out.insert(out.end(), h.begin(), h.end());
    }

    // File header.
    std::vector<uint8_t> eh = {0x7f, 'E', 'L', 'F', static_cast<uint8_t>(is64_ ? 2 : 1),
                               static_cast<uint8_t>(big_ ? 2 : 1), 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put(eh, file_type_, 2);
    put(eh, machine_, 2);
    put(eh, 1, 4);
    put(eh, 0, is64_ ? 8 : 4); // entry
    put(eh, 0, is64_ ? 8 : 4); // phoff
    put(eh, shoff, is64_ ? 8 : 4);
    put(eh, 0, 4); // flags
    put(eh, ehsize, 2);
    put(eh, is64_ ? 56 : 32, 2);
    put(eh, 0, 2);
    put(eh, shentsize, 2);
    put(eh, secs.size(), 2);
    put(eh, shstrtab_index, 2);
    std::copy(eh.begin(), eh.end(), out.begin());
    return out;
  }

private:
  struct pending_relocs {
    uint16_t target;
    bool rela;
    std::vector<reloc> entries;
  };

  void put(std::vector<uint8_t> &v, uint64_t value, unsigned bytes) const {
    for (unsigned i = 0; i < bytes; ++i) {
      unsigned shift = big_ ? 8 * (bytes - 1 - i) : 8 * i;
      v.push_back(static_cast<uint8_t>(value >> shift));
    }
  }

  bool is64_;
  bool big_;
  uint16_t machine_;
  uint16_t file_type_;
  std::vector<section> sections_;
  std::vector<symbol> symbols_;
  std::vector<pending_relocs> pending_;
  std::vector<uint32_t> shndx_words_;
  bool dynamic_ = false;
  std::vector<uint16_t> versions_;
};

// Writes the bytes to a new file in the temporary directory; the file is
// removed when the object goes away.
class temp_file {
public:
  explicit temp_file(const std::vector<uint8_t> &bytes) {
    const char *dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/elfsymXXXXXX";
    int fd = mkstemp(path_.data());
    if (fd >= 0) {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    }
  }
  ~temp_file() { unlink(path_.c_str()); }
  const char *path() const { return path_.c_str(); }

private:
  std::string path_;
};

} // namespace elf_sym_fixture
