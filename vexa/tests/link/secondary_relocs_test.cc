// Secondary relocation sections read from an ELF file made by the ELF builder.

#include "generic_link_support.h"

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>
#include <vexa/reloc.h>

#include "support/elf_builder.h"

namespace {

// Builds a small 64-bit RISC-V object in memory, writes it to disk, reads it back and hands its
// secondary relocation section to the library's reader. One record is good and one names a symbol
// that does not exist, so the test covers a normal result and a reported failure from the same
// call.
class SecondaryRelocs : public generic_link::ScratchLink {};

TEST_F(SecondaryRelocs, RecordsBecomeRelocationsAndBadIndexesAreReported) {
  elf_builder::builder b(true, false, 243);
  const unsigned text = b.add({.name = ".text", .type = 1, .flags = 6, .data = std::vector<uint8_t>(16, 0), .align = 4});
  // Symbols: the null one and "s", a local of .text.
  elf_builder::bytes syms = b.writer();
  // 24 zero bytes make one whole 64-bit symbol entry, so "s" gets index 1.
  for (int i = 0; i < 24; ++i)
    syms.u8(0);
  syms.u32(1);
  syms.u8(0);
  syms.u8(0);
  syms.u16(static_cast<uint16_t>(text));
  syms.u64(4);
  syms.u64(0);
  const unsigned strtab = b.add({.name = ".strtab", .type = 3, .data = {0, 's', 0}});
  // `info` is one past the last local symbol; both entries are local, hence 2.
  b.add({.name = ".symtab", .type = 2, .data = syms.v, .link = strtab, .info = 2, .align = 8, .entsize = 24});
  elf_builder::bytes records = b.writer();
  records.u64(8);
  records.u64(uint64_t{1} << 32 | 2);  // symbol 1, R_RISCV_32
  records.u64(5);
  records.u64(12);
  records.u64(uint64_t{5} << 32 | 2);  // symbol 5 does not exist
  records.u64(0);
  // `info` names the section the records apply to, which ties them to the `t` passed to the reader
  // below.
  b.add({.name = ".secondary", .type = SHT_SECONDARY_RELOC, .data = records.v, .info = text, .align = 8,
         .entsize = 24});
  const std::vector<uint8_t> file = b.build();
  {
    std::ofstream out("t.o", std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  generic_link::GLink l;
  vexa *h = vexa_open_for_read("t.o", "elf64-littleriscv");
  ASSERT_TRUE(h != nullptr && vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  l.inputs.push_back(h);
  const int32_t bytes = h->target->symbol_table_bytes(h);
  auto **symbols = static_cast<vexa_symbol **>(vexa_pool_zalloc(h, static_cast<uint64_t>(bytes) + 8));
  // The null symbol is not counted, so ELF symbol 1 is symbols[0].
  ASSERT_EQ(h->target->read_symbol_table(h, symbols), 1);
  h->num_symbols = 1;
  vexa_section *t = vexa_find_section_named(h, ".text");
  vexa_section *sec = vexa_find_section_named(h, ".secondary");
  ASSERT_NE(t, nullptr);
  ASSERT_NE(sec, nullptr);
  // Cleared so that the error checked below can only come from the call under test.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(_vexa_elf_read_secondary_relocs(h, t, symbols, false));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_EQ(l.messages, std::vector<std::string>{"t.o(.text): relocation 1 has invalid symbol index 5"});
  ASSERT_NE(sec->relocs, nullptr);
  EXPECT_EQ(sec->relocs[0].site, 8u);
  EXPECT_EQ(sec->relocs[0].addend_value, 5);
  EXPECT_EQ(*sec->relocs[0].symbol_ref, symbols[0]);
  EXPECT_NE(symbols[0]->flags & SYM_KEEP, 0u);
  ASSERT_NE(sec->relocs[0].howto_ref, nullptr);
  EXPECT_EQ(sec->relocs[0].howto_ref->type_number, 2u);
  // The bad record still gets its entry, bound to the absolute section's symbol.
  EXPECT_EQ(sec->relocs[1].symbol_ref, vexa_abs_section->symbol_slot);
}

}  // namespace
