// Fields of a linked output read straight from its bytes: little-endian numbers,
// sections by name, and symbol values, for tests that check what the link wrote.
#pragma once

#include <cstdint>
#include <string>

namespace zelk_tests {

// The little-endian number of `bytes` bytes at `at`, or 0 when the file ends before it.
inline uint64_t get(const std::string &b, uint64_t at, unsigned bytes) {
  uint64_t v = 0;
  if (at > b.size() || bytes > b.size() - at) return 0;
  for (int i = static_cast<int>(bytes) - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

struct Section {
  uint64_t address = 0, offset = 0, size = 0;
  bool found = false;
};

// A section of a little-endian ELF file by name.
inline Section find_section(const std::string &elf, const std::string &name) {
  Section s;
  if (elf.size() < 52) return s;
  const bool is64 = elf[4] == 2;
  const uint64_t shoff = is64 ? get(elf, 40, 8) : get(elf, 32, 4);
  const uint64_t shentsize = get(elf, is64 ? 58 : 46, 2);
  const uint64_t shnum = get(elf, is64 ? 60 : 48, 2);
  const uint64_t shstrndx = get(elf, is64 ? 62 : 50, 2);
  auto header = [&](uint64_t i) { return shoff + i * shentsize; };
  const uint64_t strings = is64 ? get(elf, header(shstrndx) + 24, 8) : get(elf, header(shstrndx) + 16, 4);
  for (uint64_t i = 0; i < shnum; i++) {
    const uint64_t h = header(i);
    const uint64_t name_at = strings + get(elf, h, 4);
    if (name_at >= elf.size() || elf.compare(name_at, name.size() + 1, name.c_str(), name.size() + 1) != 0) continue;
    s.address = is64 ? get(elf, h + 16, 8) : get(elf, h + 12, 4);
    s.offset = is64 ? get(elf, h + 24, 8) : get(elf, h + 16, 4);
    s.size = is64 ? get(elf, h + 32, 8) : get(elf, h + 20, 4);
    s.found = true;
  }
  return s;
}

// The value of a symbol of a little-endian ELF64 file's symbol table.
inline bool symbol_value(const std::string &elf, const std::string &name, uint64_t *value) {
  const Section symtab = find_section(elf, ".symtab"), strtab = find_section(elf, ".strtab");
  if (!symtab.found || !strtab.found) return false;
  for (uint64_t at = symtab.offset; at + 24 <= symtab.offset + symtab.size; at += 24) {
    const uint64_t name_at = strtab.offset + get(elf, at, 4);
    if (name_at < elf.size() && elf.compare(name_at, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
      *value = get(elf, at + 8, 8);
      return true;
    }
  }
  return false;
}

}  // namespace zelk_tests
