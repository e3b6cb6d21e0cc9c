// A small reader of little-endian ELF64 objects for tests that damage one field of a file
// made by quax: where a section's header, a symbol or a relocation lies, so a test can write
// a chosen value there. Every read is checked against the file, so a damaged file gives fewer
// places, never a read past its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk_tests {

// Section-header fields by their offset in a 64-byte ELF64 header.
enum Shdr64Field : uint64_t { kShName = 0, kShType = 4, kShFlags = 8, kShAddr = 16, kShOffset = 24, kShSize = 32,
                              kShLink = 40, kShInfo = 44, kShAddralign = 48, kShEntsize = 56 };

inline uint64_t get_le(const std::string &b, uint64_t at, int width) {
  uint64_t v = 0;
  if (at > b.size() || static_cast<uint64_t>(width) > b.size() - at) return 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

inline void put_le(std::string &b, uint64_t at, uint64_t v, int width) {
  if (at > b.size() || static_cast<uint64_t>(width) > b.size() - at) return;
  for (int i = 0; i < width; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xff);
}

struct Section64 {
  std::string name;
  uint64_t header = 0;  // file offset of the section header
  uint32_t type = 0;
  uint64_t offset = 0, size = 0, entsize = 0;
  uint64_t address = 0;
};

// The sections of an ELF64 file whose header table lies inside it.
inline std::vector<Section64> sections64(const std::string &b) {
  std::vector<Section64> out;
  const uint64_t shoff = get_le(b, 0x28, 8), shnum = get_le(b, 0x3c, 2), shstrndx = get_le(b, 0x3e, 2);
  if (b.size() < 64 || shoff > b.size() || shnum > (b.size() - shoff) / 64) return out;
  const uint64_t names = shstrndx < shnum ? get_le(b, shoff + shstrndx * 64 + kShOffset, 8) : b.size();
  for (uint64_t i = 0; i < shnum; ++i) {
    Section64 s;
    s.header = shoff + i * 64;
    s.type = static_cast<uint32_t>(get_le(b, s.header + kShType, 4));
    s.offset = get_le(b, s.header + kShOffset, 8);
    s.size = get_le(b, s.header + kShSize, 8);
    s.entsize = get_le(b, s.header + kShEntsize, 8);
    s.address = get_le(b, s.header + kShAddr, 8);
    const uint64_t name = names + get_le(b, s.header + kShName, 4);
    for (uint64_t at = name; at < b.size() && b[at] != '\0'; ++at) s.name += b[at];
    out.push_back(s);
  }
  return out;
}

inline const Section64 *find_section(const std::vector<Section64> &all, const std::string &name) {
  for (const Section64 &s : all)
    if (s.name == name) return &s;
  return nullptr;
}

// File offsets of the records of a table section (symbols: 24 bytes, relocations with
// addends: 24 bytes) that lie wholly inside the file.
inline std::vector<uint64_t> records64(const std::string &b, const Section64 &table) {
  std::vector<uint64_t> at;
  const uint64_t width = 24;
  if (table.offset > b.size()) return at;
  const uint64_t end = table.offset + std::min<uint64_t>(table.size, b.size() - table.offset);
  for (uint64_t o = table.offset; o + width <= end; o += width) at.push_back(o);
  return at;
}

// The file offset of the symbol named `name` in .symtab, or 0.
inline uint64_t find_symbol64(const std::string &b, const std::string &name) {
  const std::vector<Section64> all = sections64(b);
  const Section64 *symtab = find_section(all, ".symtab");
  const Section64 *strtab = find_section(all, ".strtab");
  if (!symtab || !strtab) return 0;
  for (uint64_t sym : records64(b, *symtab)) {
    std::string n;
    for (uint64_t at = strtab->offset + get_le(b, sym, 4); at < b.size() && b[at] != '\0'; ++at) n += b[at];
    if (n == name) return sym;
  }
  return 0;
}

}  // namespace zelk_tests
