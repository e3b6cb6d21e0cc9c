// Group signatures named through the symbol section-index extension table:
// an unnamed section symbol takes its section from the extension word, a
// named symbol needs no word at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/io.h>
#include <vexa/vexa.h>

#include "support/elf_builder.h"
#include "support/elf_read_fixture.h"

using elf_builder::builder;
using elf_builder::bytes;

namespace {

using namespace elf_read_fixture;

std::vector<uint8_t> words(const builder &b, const std::vector<uint32_t> &ws) {
  bytes w = b.writer();
  for (uint32_t x : ws) w.u32(x);
  return w.v;
}

TEST_F(ElfRead, GroupSignaturesThroughTheExtensionTable) {
  for (bool is64 : {false, true}) {
    builder b(is64, false, EM_RISCV);
    // Symbols: 1 an unnamed section symbol whose section is in the
    // extension table (section 5), 2 a named global whose word is 0.
    bytes str = b.writer();
    str.u8(0);
    str.text("sig_named");
    bytes sym = b.writer();
    b.symbol(sym, 0, 0, 0);
    b.symbol(sym, 0, elf_st_info(STB_LOCAL, STT_SECTION), SHN_XINDEX);
    b.symbol(sym, 1, elf_st_info(STB_GLOBAL, STT_NOTYPE), 7);
    unsigned strtab = b.add({.name = ".strtab", .type = SHT_STRTAB, .data = str.v});
    unsigned symtab = b.add({.name = ".symtab", .type = SHT_SYMTAB, .data = sym.v, .link = strtab,
                             .info = 2, .align = 8, .entsize = is64 ? 24u : 16u});
    unsigned shndx = b.add({.name = ".symtab_shndx", .type = SHT_SYMTAB_SHNDX,
                            .data = words(b, {0, 5, 0}), .link = symtab, .align = 4,
                            .entsize = 4});
    unsigned g1 = b.add({.name = ".group", .type = SHT_GROUP, .data = words(b, {GRP_COMDAT, 5}),
                         .link = symtab, .info = 1, .align = 4, .entsize = 4});
    unsigned t1 = b.add({.name = ".text.keyed", .type = SHT_PROGBITS,
                         .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = text_bytes(4)});
    unsigned g2 = b.add({.name = ".group", .type = SHT_GROUP, .data = words(b, {GRP_COMDAT, 7}),
                         .link = symtab, .info = 2, .align = 4, .entsize = 4});
    unsigned t2 = b.add({.name = ".text.named", .type = SHT_PROGBITS,
                         .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = text_bytes(4)});
    ASSERT_EQ(symtab, 2u);
    ASSERT_EQ(shndx, 3u);
    ASSERT_EQ(g1, 4u);
    ASSERT_EQ(t1, 5u);
    ASSERT_EQ(g2, 6u);
    ASSERT_EQ(t2, 7u);
    vexa *h = open(b.build());
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(vexa_elf_group_signature(h, vexa_elf_section_by_index(h, t1)), ".text.keyed");
    EXPECT_STREQ(vexa_elf_group_signature(h, vexa_elf_section_by_index(h, t2)), "sig_named");
    EXPECT_TRUE(messages.empty());
  }
}

// An object of many groups whose signatures lie all over a big symbol table,
// met out of the table's order: every group is named by its own symbol, and
// the symbols are read from the file in a few reads, not one each.
TEST_F(ElfRead, ManyGroupSignaturesAcrossABigSymbolTable) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64);
    builder b(is64, false, EM_RISCV);
    constexpr uint32_t kSymbols = 12100, kGroups = 48, kApart = 250;
    bytes str = b.writer();
    str.u8(0);
    std::vector<uint32_t> name_at(kGroups);
    for (uint32_t k = 0; k < kGroups; ++k) {
      name_at[k] = static_cast<uint32_t>(str.v.size());
      str.text("sig_" + std::to_string(k));
    }
    bytes sym = b.writer();
    b.symbol(sym, 0, 0, 0);
    for (uint32_t i = 1; i < kSymbols; ++i) {
      const bool signature = i % kApart == 0 && i / kApart <= kGroups;
      b.symbol(sym, signature ? name_at[i / kApart - 1] : 0, elf_st_info(STB_GLOBAL, STT_NOTYPE), 0);
    }
    unsigned strtab = b.add({.name = ".strtab", .type = SHT_STRTAB, .data = str.v});
    unsigned symtab = b.add({.name = ".symtab", .type = SHT_SYMTAB, .data = sym.v, .link = strtab,
                             .info = 1, .align = 8, .entsize = is64 ? 24u : 16u});
    std::vector<unsigned> members(kGroups);
    for (uint32_t n = 0; n < kGroups; ++n) {
      const uint32_t k = n * 29 % kGroups;  // out of the table's order
      // Each group lists the section right behind it.
      const unsigned next = symtab + 2 * n + 2;
      const unsigned group = b.add({.name = ".group", .type = SHT_GROUP, .data = words(b, {GRP_COMDAT, next}),
                                    .link = symtab, .info = (k + 1) * kApart, .align = 4, .entsize = 4});
      members[k] = b.add({.name = ".text.g", .type = SHT_PROGBITS,
                          .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = text_bytes(4)});
      ASSERT_EQ(members[k], group + 1);
    }
    ASSERT_EQ(symtab, 2u);
    const std::vector<uint8_t> image = b.build();
    const uint64_t before = vexa_io_host_calls();
    vexa *h = open(image);
    ASSERT_NE(h, nullptr);
    EXPECT_LT(vexa_io_host_calls() - before, uint64_t{kGroups / 4});
    for (uint32_t k = 0; k < kGroups; ++k)
      EXPECT_STREQ(vexa_elf_group_signature(h, vexa_elf_section_by_index(h, members[k])),
                   ("sig_" + std::to_string(k)).c_str());
    EXPECT_TRUE(messages.empty());
  }
}

}  // namespace
