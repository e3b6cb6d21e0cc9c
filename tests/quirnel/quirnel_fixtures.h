// The objects the quirnel tests look at, described once so every test and the
// expected texts derived from them agree.
#pragma once

#include "elf_fixture.h"

namespace quirnel_fixtures {

using namespace elf_fixture;

// .data holds "Hello, world!" followed by seven bytes that are not all printable.
inline Bytes data_bytes() {
  Bytes b = text_bytes("Hello, world!");
  for (int c : {0x00, 0x01, 0x7f, 0x80, 0xff, 0x41, 0x42}) b.push_back(static_cast<std::uint8_t>(c));
  return b;  // 20 bytes
}

// A relocatable RISC-V object of the given word size:
//   sections .text (8 bytes, code), .data (20 bytes), .bss (16 bytes);
//   symbols loc (local, .text+4), f (global function at .text, size 8),
//           d (global object at .data, size 20), ext (undefined);
//   .text relocations: CALL ext at 0, HI20 d+4 at 4, LO12_I loc-2 at 4;
//   .data has a relocation section without entries.
inline Bytes small_object(int bits) {
  ElfBuilder b(bits);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                words({0x00100513, 0x00008067}), 0, 4);
  unsigned data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data_bytes(), 0, 4);
  b.add_section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, {}, 0, 4, 16);
  b.add_symbol({"loc", 4, 0, STB_LOCAL, STT_NOTYPE, static_cast<std::uint16_t>(text)});
  b.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"d", 0, 20, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(data)});
  b.add_symbol({"ext", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_relocs(text, {{0, 4, R_RISCV_CALL, 0}, {4, 3, R_RISCV_HI20, 4}, {4, 1, R_RISCV_LO12_I, -2}});
  b.add_relocs(data, {});
  return b.build();
}

// A 64-bit executable with two loadable segments: .text (8 bytes at 0x100b0,
// read and execute) and .data (20 bytes at 0x100b8, read and write), entry
// 0x100b0, and one global function symbol.
inline Bytes small_executable() {
  ElfBuilder b(64, ET_EXEC);
  b.image_base = 0x10000;
  b.entry = 0x100b0;
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                words({0x00100513, 0x00008067}), 0x100b0, 4);
  unsigned data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data_bytes(), 0x100b8, 4);
  b.add_symbol({"_start", 0x100b0, 8, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_segment(PT_LOAD, PF_R | PF_X, {text});
  b.add_segment(PT_LOAD, PF_R | PF_W, {data});
  return b.build();
}

// A 64-bit shared object with a dynamic symbol table (f defined in .text at
// 0x1000, ext undefined) and two dynamic relocations in .rela.dyn: a 64-bit
// word for ext at 0x1008 and a relative one at 0x1010 with addend 0x1000.
inline Bytes small_shared_object() {
  ElfBuilder b(64, ET_DYN);
  SymbolTableBytes dyn = encode_symbols(64, {{"f", 0x1000, 8, STB_GLOBAL, STT_FUNC, 3},
                                             {"ext", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF}});
  unsigned dynsym = b.add_section(".dynsym", SHT_DYNSYM, SHF_ALLOC, dyn.symbols, 0x200, 8);
  unsigned dynstr = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, dyn.strings, 0x300, 1);
  b.set_link(dynsym, dynstr, dyn.locals, 24);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00100513, 0x00008067}), 0x1000, 4);
  b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(16, 0), 0x1008, 8);
  unsigned rela = b.add_section(".rela.dyn", SHT_RELA, SHF_ALLOC,
                                encode_relas(64, {{0x1008, 2, R_RISCV_64, 0}, {0x1010, 0, R_RISCV_RELATIVE, 0x1000}}),
                                0x400, 8);
  b.set_link(rela, dynsym, 0, 24);
  return b.build();
}

}  // namespace quirnel_fixtures
