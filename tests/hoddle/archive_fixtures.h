// The small objects the archiver and symbol-lister tests share, described in
// a few lines through the ELF fixture generator.
#pragma once

#include <string>

#include "elf_fixture.h"

namespace archive_fixtures {

using namespace elf_fixture;

// m.o: local loc at .text+4, FUNC main at .text+0x10 (size 0x24), OBJECT
// counter at .data+0 (size 4), undefined printf.
inline Bytes m_object(int bits = 32) {
  ElfBuilder b(bits);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(0x40, 0), 0, 4);
  unsigned data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(8, 0), 0, 4);
  b.add_symbol({"loc", 4, 0, STB_LOCAL, STT_NOTYPE, static_cast<std::uint16_t>(text)});
  b.add_symbol({"main", 0x10, 0x24, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"counter", 0, 4, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(data)});
  b.add_symbol({"printf", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  return b.build();
}

// An object that defines one global function `name` at .text+0.
inline Bytes defining_object(const std::string &name, int bits = 32) {
  ElfBuilder b(bits);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(8, 0), 0, 4);
  b.add_symbol({name, 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

}  // namespace archive_fixtures
