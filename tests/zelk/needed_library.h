// A shared library for the links that need one, made by the tests' ELF builder (zelk
// makes none itself).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf_fixture.h"

namespace zelk_tests {

inline void put64(elf_fixture::Bytes &b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 64-bit RISC-V shared library: its soname, one function, and the DT_NEEDED names and run
// path it carries.
inline elf_fixture::Bytes library(const std::string &soname, const std::string &function,
                                  const std::vector<std::string> &needed, const std::string &runpath = "") {
  using namespace elf_fixture;
  ElfBuilder b(64, ET_DYN);
  b.e_flags = 0x5;
  SymbolTableBytes table = encode_symbols(64, {{function, 0x1000, 4, STB_GLOBAL, STT_FUNC, 1, 0}});
  Bytes strings = table.strings;
  auto add = [&](const std::string &text) {
    const auto at = static_cast<uint64_t>(strings.size());
    strings.insert(strings.end(), text.begin(), text.end());
    strings.push_back(0);
    return at;
  };
  Bytes dynamic;
  for (const std::string &n : needed) {
    put64(dynamic, 1);  // DT_NEEDED
    put64(dynamic, add(n));
  }
  put64(dynamic, 14);  // DT_SONAME
  put64(dynamic, add(soname));
  if (!runpath.empty()) {
    put64(dynamic, 29);  // DT_RUNPATH
    put64(dynamic, add(runpath));
  }
  put64(dynamic, 0);
  put64(dynamic, 0);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(16, 0), 0x1000, 4);
  const unsigned dynsym = b.add_section(".dynsym", SHT_DYNSYM, SHF_ALLOC, table.symbols, 0, 8);
  const unsigned dynstr = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, strings);
  b.set_link(dynsym, dynstr, 1, 24);
  b.set_link(b.add_section(".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, dynamic, 0, 8), dynstr, 0, 16);
  return b.build();
}

}  // namespace zelk_tests
