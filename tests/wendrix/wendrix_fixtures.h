// The objects the wendrix and strip tests copy, described once, and a reader
// that opens a result through the object-file library so the tests compare
// sections, symbols and relocations rather than dump texts.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <vexa/elf/compress.h>
#include <vexa/elf/elf-data.h>
#include <vexa/handle.h>
#include <vexa/reloc.h>
#include <vexa/services.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include "elf_fixture.h"
#include "output_cases.h"
#include "program_runner.h"

namespace wendrix_fixtures {

namespace ef = elf_fixture;
using ef::Bytes;
using ef::ElfBuilder;
using ef::build_archive;
using ef::text_bytes;
using ef::words;
using program_tests::RunResult;
using program_tests::ScratchDir;

// m.o: .text of 0x34 bytes with the global function main at 0x10 (size
// 0x24), the local function helper at 0, the compiler label .L1 at 4, the
// file symbol m.c, a 4-byte .data with the global object d and .debug_info.
inline Bytes m_object(int bits, std::uint16_t type = ef::ET_REL) {
  // Builds 13 words, 13 * 4 = 0x34 bytes. Each is an addi to x0 with i in the immediate bits, so i
  // = 1 gives 0x00100013 and no two words are equal; a copy that shifted the code would show.
  ElfBuilder b(bits, type);
  Bytes code;
  for (int i = 0; i < 13; ++i) {
    Bytes w = words({0x00000013u + static_cast<std::uint32_t>(i << 20)});
    code.insert(code.end(), w.begin(), w.end());
  }
  // The builder returns the section's index, which the symbols below need, so sections are added
  // before the symbols defined in them.
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, code, 0, 4);
  unsigned data = b.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, {1, 2, 3, 4}, 0, 4);
  b.add_section(".debug_info", ef::SHT_PROGBITS, 0, text_bytes("debugging bytes."), 0, 1);
  // Local symbols come before the global ones, the order ELF requires of a symbol table.
  b.add_symbol({"m.c", 0, 0, ef::STB_LOCAL, ef::STT_FILE, ef::SHN_ABS});
  b.add_symbol({"helper", 0, 0x10, ef::STB_LOCAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({".L1", 4, 0, ef::STB_LOCAL, ef::STT_NOTYPE, static_cast<std::uint16_t>(text)});
  b.add_symbol({"main", 0x10, 0x24, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"d", 0, 4, ef::STB_GLOBAL, ef::STT_OBJECT, static_cast<std::uint16_t>(data)});
  return b.build();
}

// b.o: the global function f in .text and an ef::R_RISCV_CALL at 0 to the
// undefined foo (symbol 2: f is 1).
inline Bytes b_object(int bits) {
  // The two words are the auipc and jalr pair that one R_RISCV_CALL covers, which is why f has
  // size 8.
  ElfBuilder b(bits);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR,
                                words({0x00000097, 0x000080e7}), 0, 4);
  b.add_symbol({"f", 0, 8, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"foo", 0, 0, ef::STB_GLOBAL, ef::STT_NOTYPE, ef::SHN_UNDEF});
  // The fields are offset, symbol index, type and addend. Index 0 is the null symbol, so a symbol
  // added ahead of foo would need the 2 changed.
  b.add_relocs(text, {{0, 2, ef::R_RISCV_CALL, 0}});
  return b.build();
}

// t.o: only .text, holding 44 33 22 11.
inline Bytes t_object(int bits) {
  ElfBuilder b(bits);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, {0x44, 0x33, 0x22, 0x11}, 0, 4);
  return b.build();
}

// A file that cannot be opened gives the same empty result as an empty file.
inline Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a link that leads nowhere still counts as existing.
inline bool file_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Names in the directory that look like the tools' temporary files and
// directories.
using output_tests::temporaries_in;

// align is the exponent of a power of two: 2 means 4 bytes. contents stays empty for a section
// without the CONTENTS flag, even when size is not 0, and elf_type stays 0 when the section has no
// ELF data.
struct SectionInfo {
  std::string name;
  std::uint32_t flags = 0;
  std::uint64_t size = 0, vma = 0, lma = 0;
  std::uint32_t align = 0;
  std::uint32_t elf_type = 0;
  Bytes contents;
};

// The section is held by name, so symbols of an input and its copy compare equal even when
// sections were renumbered.
struct SymbolInfo {
  std::string name;
  std::uint32_t flags = 0;
  std::string section;
  std::uint64_t value = 0;
  bool operator==(const SymbolInfo &o) const {
    return name == o.name && flags == o.flags && section == o.section && value == o.value;
  }
};

// The symbol is held by name, not index: a relocation against foo still matches after stripping
// moves foo in the table. A relocation without a symbol has an empty name.
struct RelocInfo {
  std::uint64_t offset = 0;
  std::string symbol;
  std::uint32_t type = 0;
  std::int64_t addend = 0;
  bool operator==(const RelocInfo &o) const {
    return offset == o.offset && symbol == o.symbol && type == o.type && addend == o.addend;
  }
};

// Holds copies only, so it outlives the library handle it was read from. Check ok first: when it
// is false the other fields are empty. relocs has a key only for sections with relocations, and
// sections of the same name share one list.
struct ObjectInfo {
  bool ok = false;
  std::string target;
  std::vector<SectionInfo> sections;
  std::vector<SymbolInfo> symbols;
  std::map<std::string, std::vector<RelocInfo>> relocs;

  // Returns the first section of that name, or null. The pointer leads into this object's vector,
  // so keep the ObjectInfo alive while using it.
  const SectionInfo *section(const std::string &name) const {
    for (const SectionInfo &s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  // The first match wins when several symbols share a name; the pointer lives as long as the one
  // from section().
  const SymbolInfo *symbol(const std::string &name) const {
    for (const SymbolInfo &s : symbols)
      if (s.name == name) return &s;
    return nullptr;
  }
  std::vector<std::string> section_names() const {
    std::vector<std::string> names;
    for (const SectionInfo &s : sections) names.push_back(s.name);
    return names;
  }
  // Keeps the table's order and repeated names; nameless symbols appear as "".
  std::vector<std::string> symbol_names() const {
    std::vector<std::string> names;
    for (const SymbolInfo &s : symbols) names.push_back(s.name);
    return names;
  }
};

// Opens path (an object) through the library and reads what the tests compare.
inline ObjectInfo read_object(const std::string &path) {
  // A function-local static runs this once per process, before the first open; the handle below is
  // opened with no target of its own.
  static const bool ready = [] {
    vexa_library_init();
    vexa_select_default_target("riscv-morvane-elf");
    return true;
  }();
  (void)ready;
  ObjectInfo info;
  vexa *h = vexa_open_for_read(path.c_str(), nullptr);
  if (!h) return info;
  if (!vexa_recognize_format(h, VEXA_FORMAT_OBJECT)) {
    vexa_close_handle(h);
    return info;
  }
  info.target = h->target->target_name;
  std::vector<vexa_symbol *> symbols;
  // The size is in bytes and is turned into pointer slots with one to spare: 24 bytes of 8-byte
  // pointers give 4. The vector is then cut to the count really read, and a negative count is
  // taken as no symbols.
  std::int32_t bytes = h->target->symbol_table_bytes(h);
  if (bytes > 0) {
    symbols.resize(static_cast<std::size_t>(bytes) / sizeof(vexa_symbol *) + 1);
    std::int32_t count = h->target->read_symbol_table(h, symbols.data());
    if (count < 0) count = 0;
    symbols.resize(static_cast<std::size_t>(count));
  }
  for (vexa_symbol *s : symbols)
    info.symbols.push_back({s->name ? s->name : "", s->flags,
                            s->section && s->section->name ? s->section->name : "", s->value});
  for (vexa_section *s = h->first_section; s; s = s->next_section) {
    SectionInfo si;
    si.name = s->name;
    si.flags = s->flags;
    si.size = s->size;
    si.vma = s->address;
    si.lma = s->load_address;
    si.align = s->align_log2;
    if (s->format_section_data) si.elf_type = elf_section_data_of(s)->this_hdr.sh_type;
    // Sections such as .bss occupy no bytes in the file, so only their size is recorded.
    if (s->flags & CONTENTS) {
      std::uint8_t *data = nullptr;
      if (vexa_fetch_full_contents_alloc(h, s, &data) && data) si.contents.assign(data, data + s->size);
      // The library allocates the buffer and the caller frees it; free accepts the null left when
      // nothing was allocated.
      std::free(data);
    }
    std::int32_t rbytes = vexa_reloc_array_size(h, s);
    if (rbytes > 0) {
      std::vector<vexa_reloc *> relocs(static_cast<std::size_t>(rbytes) / sizeof(vexa_reloc *) + 1);
      std::int32_t n = vexa_read_relocs(h, s, relocs.data(), symbols.empty() ? nullptr : symbols.data());
      // A negative n, from a failed read, simply skips the loop.
      for (std::int32_t i = 0; i < n; ++i) {
        const vexa_reloc *r = relocs[static_cast<std::size_t>(i)];
        // symbol_ref points to a slot holding the symbol pointer, so it is followed twice. The
        // symbols vector passed above must not be resized before this loop is done.
        const vexa_symbol *sym = r->symbol_ref ? *r->symbol_ref : nullptr;
        // The key is the section the relocations apply to: for b_object that is ".text", not the
        // section storing them.
        info.relocs[si.name].push_back({r->site, sym && sym->name ? sym->name : "",
                                        r->howto_ref ? r->howto_ref->type_number : 0u,
                                        r->addend_value});
      }
    }
    // Moved last, because si.name is still needed as the key above.
    info.sections.push_back(std::move(si));
  }
  info.ok = true;
  vexa_close_handle(h);
  return info;
}

// The members of a "!<arch>\n" archive in order: name (the "/" and "//"
// tables included under those names) and data.
struct ArchiveMember {
  std::string name;
  Bytes data;
  unsigned mode = 0;
  std::uint64_t date = 0;
};

// Reads as far as the image makes sense: a wrong magic gives an empty list, and a member whose
// data runs past the end is dropped and ends the reading.
inline std::vector<ArchiveMember> read_archive(const Bytes &image) {
  std::vector<ArchiveMember> members;
  if (image.size() < 8 || std::string(image.begin(), image.begin() + 8) != "!<arch>\n") return members;
  std::string long_names;
  std::size_t at = 8;
  while (at + 60 <= image.size()) {
    std::string header(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at) + 60);
    std::string name = header.substr(0, 16);
    // Header fields are text padded with spaces, where strtoull stops. Size and date are decimal,
    // the mode is octal.
    std::size_t size = std::strtoull(header.substr(48, 10).c_str(), nullptr, 10);
    unsigned mode = static_cast<unsigned>(std::strtoul(header.substr(40, 8).c_str(), nullptr, 8));
    std::uint64_t date = std::strtoull(header.substr(16, 12).c_str(), nullptr, 10);
    at += 60;
    if (at + size > image.size()) break;
    Bytes data(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + size));
    // Members start at even offsets. The first member's data is at 8 + 60 = 68; with size 5 the
    // next header is at 74, not 73.
    at += size + (size & 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The table must precede the members that refer to it, since their names are looked up as they
    // are met.
    if (name == "//") {
      long_names.assign(data.begin(), data.end());
    } else if (name != "/" && name.size() > 1 && name[0] == '/') {
      // With a table of "long_member_one.o/\nlong_member_two.o/\n", the name "/19" starts at
      // offset 19, runs up to the newline at 37 and loses its slash, giving "long_member_two.o".
      std::size_t offset = std::strtoull(name.c_str() + 1, nullptr, 10);
      std::size_t end = long_names.find('\n', offset);
      name = long_names.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
      if (!name.empty() && name.back() == '/') name.pop_back();
    } else if (name != "/" && !name.empty() && name.back() == '/') {
      // A short name is stored as "a.o/"; the slash marks its end and is not part of it.
      name.pop_back();
    }
    members.push_back({name, data, mode, date});
  }
  return members;
}

}  // namespace wendrix_fixtures
