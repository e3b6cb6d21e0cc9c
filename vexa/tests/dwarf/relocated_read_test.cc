// A debugging section read twice with its relocations applied, with the
// symbol table left to the library both times: the relocations cached on the
// section by the first read point into the symbol array that read made, so
// that array has to outlive the call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vexa/reloc-contents.h>

#include "dwarf_test_support.h"

namespace {

TEST(RelocatedRead, SecondReadWithLibrarySymbolsSeesLiveSymbols)
{
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    elf_fixture::ElfBuilder b(bits);
    unsigned text = b.add_section(".text", elf_fixture::SHT_PROGBITS,
                                  elf_fixture::SHF_ALLOC | elf_fixture::SHF_EXECINSTR, elf_fixture::Bytes(16, 0), 0, 4);
    unsigned info = b.add_section(".debug_info", elf_fixture::SHT_PROGBITS, 0, elf_fixture::Bytes(8, 0), 0, 1);
    b.add_symbol({"", 0, 0, elf_fixture::STB_LOCAL, elf_fixture::STT_SECTION, static_cast<std::uint16_t>(text)});
    b.add_symbol({"f", 8, 4, elf_fixture::STB_GLOBAL, elf_fixture::STT_FUNC, static_cast<std::uint16_t>(text)});
    // R_RISCV_32 at 0 against the section symbol + 4, and at 4 against f + 1.
    b.add_relocs(info, {{0, 1, 1, 4}, {4, 2, 1, 1}});
    dwarf_test::temp_path file(b.build());
    dwarf_test::opened object(file.path);
    vexa_section *section = object.section(".debug_info");
    ASSERT_NE(section, nullptr);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      uint8_t *bytes = vexa_relocated_contents_standalone(object.handle, section, nullptr, nullptr);
      ASSERT_NE(bytes, nullptr);
      uint32_t first = 0, second = 0;
      std::memcpy(&first, bytes, 4);
      std::memcpy(&second, bytes + 4, 4);
      EXPECT_EQ(first, 4u);
      EXPECT_EQ(second, 9u);
      std::free(bytes);
    }
  }
}

}  // namespace
