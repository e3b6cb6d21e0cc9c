// RISC-V ELF objects and executables carrying DWARF from dwarf_encoder.h:
// code and data sections, symbols by section name, the DWARF sections, and
// the encoder's relocations as RELA sections against section symbols or
// named symbols. Shared by the library's and the programs' tests.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dwarf_encoder.h"
#include "elf_fixture.h"

namespace dwarf_object {

using elf_fixture::Bytes;

// A named symbol as a test states it. The section is kept by name and turned into an index by
// build(), so a symbol may be added before its section.
struct SymbolSpec {
  std::string name;
  std::string section;  // "" for absolute file symbols, "*UND*" for undefined ones
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  std::uint8_t bind = elf_fixture::STB_GLOBAL;
  std::uint8_t type = elf_fixture::STT_FUNC;
};

// Sections and symbols are only collected here. Each build() starts from a fresh ElfBuilder and
// leaves the lists alone, so one object can be built several times, with or without relocations.
class DwarfObject {
 public:
  explicit DwarfObject(int bits, std::uint16_t type = elf_fixture::ET_REL) : bits_(bits), type_(type) {}

  void add_code(const std::string &name, Bytes bytes, std::uint64_t addr = 0, std::uint64_t align = 4) {
    sections_.push_back({name, elf_fixture::SHF_ALLOC | elf_fixture::SHF_EXECINSTR, std::move(bytes), addr, align});
  }
  void add_data(const std::string &name, Bytes bytes, std::uint64_t addr = 0, std::uint64_t align = 4) {
    sections_.push_back({name, elf_fixture::SHF_ALLOC | elf_fixture::SHF_WRITE, std::move(bytes), addr, align});
  }
  void add_other(const std::string &name, Bytes bytes) { sections_.push_back({name, 0, std::move(bytes), 0, 1}); }
  void add_symbol(SymbolSpec s) { symbols_.push_back(std::move(s)); }

  Bytes build(const dwarf_encoder::Encoder &dwarf, bool with_relocs = true) const {
    elf_fixture::ElfBuilder b(bits_, type_);
    // Section name to section index. Where a test adds two sections of one name, the later index
    // replaces the earlier, and symbols and relocations by that name go to the later one.
    std::map<std::string, unsigned> index;
    for (const auto &s : sections_)
      index[s.name] = b.add_section(s.name, elf_fixture::SHT_PROGBITS, s.flags, s.data, s.addr, s.align);
    // A section the test added itself takes precedence over the encoder's section of the same
    // name.
    for (const auto &entry : dwarf.sections())
      if (!index.count(entry.first))
        index[entry.first] = b.add_section(entry.first, elf_fixture::SHT_PROGBITS, 0, entry.second.v, 0, 1);
    // Section symbols for every section a relocation names, then the
    // locals, then the globals.
    std::vector<elf_fixture::Symbol> table;
    std::map<std::string, unsigned> symbol_index;
    // Skips names already entered, and names without a section, which are left to the named
    // symbols below. The number stored is the table size after the push, so the first symbol is 1;
    // ELF reserves 0 for the null symbol.
    auto section_symbol = [&](const std::string &name) {
      if (symbol_index.count(name) || !index.count(name)) return;
      table.push_back({"", 0, 0, elf_fixture::STB_LOCAL, elf_fixture::STT_SECTION,
                       static_cast<std::uint16_t>(index[name])});
      symbol_index[name] = static_cast<unsigned>(table.size());
    };
    for (const auto &s : sections_) section_symbol(s.name);
    for (const auto &r : dwarf.relocs) section_symbol(r.symbol);
    // ELF wants local symbols ahead of the others. Pass 0 takes the locals, which follow the
    // equally local section symbols, and pass 1 takes the rest.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto &s : symbols_) {
        bool local = s.bind == elf_fixture::STB_LOCAL;
        if (local != (pass == 0)) continue;
        std::uint16_t shndx = s.section.empty()      ? std::uint16_t{elf_fixture::SHN_ABS}
                              : s.section == "*UND*" ? std::uint16_t{elf_fixture::SHN_UNDEF}
                                                     : static_cast<std::uint16_t>(index.at(s.section));
        table.push_back({s.name, s.value, s.size, s.bind, s.type, shndx});
        // The first holder of a name keeps it, so a relocation against ".text" goes to the section
        // symbol even if a named symbol is also called ".text".
        if (!symbol_index.count(s.name)) symbol_index[s.name] = static_cast<unsigned>(table.size());
      }
    for (auto &s : table) b.add_symbol(s);
    if (with_relocs) {
      // Grouped by the section they patch, so that each such section gets one add_relocs call. A
      // relocation whose symbol is neither a section nor a named symbol makes at() throw.
      std::map<std::string, std::vector<elf_fixture::Reloc>> by_section;
      for (const auto &r : dwarf.relocs)
        by_section[r.section].push_back({r.offset, symbol_index.at(r.symbol), r.type, r.addend});
      for (auto &entry : by_section) b.add_relocs(index.at(entry.first), entry.second);
    }
    return b.build();
  }

 private:
  struct Section {
    std::string name;
    std::uint64_t flags;
    Bytes data;
    std::uint64_t addr;
    std::uint64_t align;
  };
  int bits_;
  std::uint16_t type_;
  std::vector<Section> sections_;
  std::vector<SymbolSpec> symbols_;
};

}  // namespace dwarf_object
