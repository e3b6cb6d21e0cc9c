// The reader's section-header table and the sections' own headers: a section of its own
// (code, data, a note, an array section, a group) is described by one header, the one its
// record keeps, and the table, the group lists and the member words all lead to it; the
// headers with no section of their own (string and symbol tables, relocation tables) stay
// in the table as read.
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

std::vector<uint8_t> one_symbol_table(const builder &b) {
  bytes sym = b.writer();
  b.symbol(sym, 0, 0, 0);
  b.symbol(sym, 1, elf_st_info(STB_GLOBAL, STT_NOTYPE), 1);  // a named global in section 1
  return sym.v;
}

TEST_F(ElfRead, OwnSectionsAreDescribedByTheHeaderTheirRecordKeeps) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    builder b(is64, false, EM_RISCV);
    unsigned text = b.add({.name = ".text", .type = SHT_PROGBITS,
                           .flags = SHF_ALLOC | SHF_EXECINSTR, .data = text_bytes(8), .align = 4});
    unsigned data = b.add({.name = ".data", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_WRITE,
                           .data = text_bytes(8), .align = 8});
    unsigned note = b.add({.name = ".note.x", .type = SHT_NOTE, .data = words(b, {0, 0, 1}),
                           .align = 4});
    unsigned init = b.add({.name = ".init_array", .type = SHT_INIT_ARRAY,
                           .flags = SHF_ALLOC | SHF_WRITE, .data = text_bytes(8), .align = 8});
    bytes str = b.writer();
    str.u8(0);
    str.text("sig");
    unsigned strtab = b.add({.name = ".strtab", .type = SHT_STRTAB, .data = str.v});
    unsigned symtab = b.add({.name = ".symtab", .type = SHT_SYMTAB, .data = one_symbol_table(b),
                             .link = strtab, .info = 1, .align = 8,
                             .entsize = is64 ? 24u : 16u});
    unsigned member = symtab + 2;
    unsigned group = b.add({.name = ".group", .type = SHT_GROUP,
                            .data = words(b, {GRP_COMDAT, member}), .link = symtab, .info = 1,
                            .align = 4, .entsize = 4});
    ASSERT_EQ(b.add({.name = ".text.sig", .type = SHT_PROGBITS,
                     .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = text_bytes(4),
                     .align = 4}),
              member);
    vexa *h = open(b.build());
    ASSERT_NE(h, nullptr);
    elf_file_data *fd = elf_tdata(h);
    ASSERT_NE(fd->section_headers, nullptr);

    for (unsigned index : {text, data, note, init, group, member}) {
      SCOPED_TRACE(index);
      vexa_section *s = vexa_elf_section_by_index(h, index);
      ASSERT_NE(s, nullptr);
      elf_section_data *sd = elf_section_data_of(s);
      ASSERT_NE(sd, nullptr);
      EXPECT_EQ(fd->section_headers[index], &sd->this_hdr);
      EXPECT_EQ(sd->this_hdr.section, s);
      EXPECT_EQ(sd->this_index, static_cast<int32_t>(index));
    }
    EXPECT_EQ(fd->section_headers[text]->sh_size, 8u);
    EXPECT_EQ(fd->section_headers[note]->sh_type, static_cast<uint32_t>(SHT_NOTE));

    // The group's own header holds its member list, and the list leads to the member's
    // own header, which the group's flag word marked.
    ASSERT_EQ(fd->group_count, 1u);
    ASSERT_NE(fd->group_headers, nullptr);
    EXPECT_EQ(fd->group_headers[0], fd->section_headers[group]);
    const elf_section_header *own = fd->section_headers[group];
    ASSERT_NE(own->contents, nullptr);
    auto list = reinterpret_cast<const elf_group_word *>(own->contents);
    EXPECT_EQ(list[0].flags, static_cast<uint64_t>(GRP_COMDAT));
    EXPECT_EQ(list[1].member, fd->section_headers[member]);
    EXPECT_NE(fd->section_headers[member]->sh_flags & SHF_GROUP, 0u);
    EXPECT_EQ(vexa_elf_group_signature(h, vexa_elf_section_by_index(h, member)), std::string("sig"));

    // The tables with no section of their own are still described in the table.
    EXPECT_EQ(fd->section_headers[strtab]->sh_type, static_cast<uint32_t>(SHT_STRTAB));
    EXPECT_TRUE(messages.empty());
  }
}

}  // namespace
