// Archives of RISC-V ELF objects, written and recognised through the default
// ELF vector, and relocated contents of an ELF object's section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <vexa/archive/archive.h>
#include <vexa/reloc-contents.h>
#include <vexa/vexa.h>

#include "support/elf_sym_fixture.h"
#include "support/formats_fixture.h"

namespace {

using elf_sym_fixture::builder;

constexpr uint64_t SHF_ALLOC_BIT = 2, SHF_EXEC_BIT = 4;

// Returns the image of a 32-bit little-endian object with one global function in .text. The test
// calls it again after writing the archive to learn a member's size, so the same name must give an
// image of the same length on each call.
std::string object_with(const char *symbol_name)
{
  builder b(false, false);
  elf_sym_fixture::section text;
  text.name = ".text";
  text.flags = SHF_ALLOC_BIT | SHF_EXEC_BIT;
  text.data = {0x13, 0, 0, 0};
  uint16_t index = b.add_section(text);
  elf_sym_fixture::symbol sym;
  sym.name = symbol_name;
  sym.bind = 1;  // global
  sym.type = 2;  // function
  sym.shndx = index;
  b.add_symbol(sym);
  std::vector<uint8_t> bytes = b.build();
  return std::string(bytes.begin(), bytes.end());
}

TEST(ElfArchives, LongNamesIndexAndRecognition)
{
  ScratchDir dir;
  const std::string short_name = dir.file("a.o");
  // Too long for the 16-byte name field, which also has to hold the closing slash, so this name
  // goes to the long-name table while a.o stays in its header.
  const std::string long_name = dir.file("twenty_three_chars_x.o");  // 23 characters
  write_file(short_name, object_with("first_function"));
  write_file(long_name, object_with("second_function"));

  std::string path = dir.file("libelf.a");
  vexa *out = vexa_open_for_write(path.c_str(), nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vexa_assign_format(out, VEXA_FORMAT_ARCHIVE));
  out->has_index = 1;
  out->file_flags |= FILE_DETERMINISTIC;
  vexa *a = vexa_open_for_read(short_name.c_str(), nullptr);
  vexa *b = vexa_open_for_read(long_name.c_str(), nullptr);
  // Recognition comes before writing, so that each input carries its own ELF vector: the name
  // fields take that vector's pad character, here a slash.
  ASSERT_TRUE(vexa_recognize_format(a, VEXA_FORMAT_OBJECT));
  ASSERT_TRUE(vexa_recognize_format(b, VEXA_FORMAT_OBJECT));
  EXPECT_STREQ(a->target->target_name, "elf32-littleriscv");
  a->next_member = b;
  vexa_assign_archive_members(out, a);
  // Closing the output writes the members, so the inputs are closed only afterwards.
  ASSERT_TRUE(vexa_close_handle(out));
  vexa_close_handle(a);
  vexa_close_handle(b);

  std::string bytes = read_file(path);
  // Index "first_function second_function" (31 bytes, so one NUL more):
  // 32 + 8 + 4 = 44. Long names: 22 + 2 = 24.
  EXPECT_EQ(bytes.substr(8, 16), "/               ");
  EXPECT_EQ(bytes.substr(8 + 48, 10), "44        ");
  // 8 bytes of magic, a 60-byte header and 44 bytes of index put the long-name table's header at
  // 112; the first member's header then lies at 112 + 60 + 24 = 196.
  const size_t table_at = 8 + 60 + 44;
  EXPECT_EQ(bytes.substr(table_at, 16), "//              ");
  EXPECT_EQ(bytes.substr(table_at + 60, 24), "twenty_three_chars_x.o/\n");
  const size_t first_at = table_at + 60 + 24;
  EXPECT_EQ(bytes.substr(first_at, 16), "a.o/            ");
  const size_t size_a = object_with("first_function").size();
  // A member of odd size is followed by one pad byte, which keeps headers on even offsets: 301
  // bytes of data would take up 302.
  const size_t second_at = first_at + 60 + size_a + (size_a & 1);
  EXPECT_EQ(bytes.substr(second_at, 16), "/0              ");

  // Recognition with the default vector: a full match of the RISC-V vector.
  vexa *in = vexa_open_for_read(path.c_str(), nullptr);
  ASSERT_TRUE(vexa_recognize_format(in, VEXA_FORMAT_ARCHIVE));
  EXPECT_STREQ(in->target->target_name, "elf32-littleriscv");
  const vexa_map_entry *entry = nullptr;
  // UINT32_MAX starts the walk of the map; passing back a returned index gives the entry after it.
  ASSERT_EQ(vexa_archive_next_map_entry(in, UINT32_MAX, &entry), 0u);
  EXPECT_STREQ(entry->name, "first_function");
  EXPECT_EQ(entry->member_position, first_at);
  ASSERT_EQ(vexa_archive_next_map_entry(in, 0, &entry), 1u);
  EXPECT_STREQ(entry->name, "second_function");
  EXPECT_EQ(entry->member_position, second_at);
  // The argument counts map entries, not members; the two agree here because each object defines
  // one symbol.
  vexa *m = in->target->member_at_index(in, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->file_name, "twenty_three_chars_x.o");
  ASSERT_TRUE(vexa_recognize_format(m, VEXA_FORMAT_OBJECT));
  vexa_section *text = vexa_find_section_named(m, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(section_bytes(m, text), std::string("\x13\0\0\0", 4));
  vexa_close_handle(in);
}

TEST(ElfRelocatedContents, DebugSectionRelocatedAgainstItsSymbol)
{
  builder b(false, false);
  elf_sym_fixture::section text;
  text.name = ".text";
  text.flags = SHF_ALLOC_BIT | SHF_EXEC_BIT;
  text.data = std::vector<uint8_t>(16, 0);
  uint16_t text_index = b.add_section(text);
  elf_sym_fixture::section info;
  info.name = ".debug_info";
  // The word to be relocated starts as all ones to show that it is replaced, not added to: adding
  // 12 to 0xffffffff would leave 0x0b. The last two bytes lie outside the relocation.
  info.data = {0xff, 0xff, 0xff, 0xff, 0xaa, 0xbb};
  uint16_t info_index = b.add_section(info);
  elf_sym_fixture::symbol sym;
  sym.name = "target";
  sym.value = 8;
  sym.bind = 1;
  sym.type = 2;
  sym.shndx = text_index;
  uint32_t sym_index = b.add_symbol(sym);
  // One relocation at offset 0 with addend 4, so the result is 8 + 4 = 12, stored little-endian as
  // 0c 00 00 00.
  b.add_relocs(info_index, true, {{0, sym_index, 1 /* 32-bit absolute */, 4}});
  std::vector<uint8_t> image = b.build();

  ScratchDir dir;
  write_file(dir.file("rel.o"), std::string(image.begin(), image.end()));
  vexa *h = vexa_open_for_read(dir.file("rel.o").c_str(), nullptr);
  ASSERT_TRUE(vexa_recognize_format(h, VEXA_FORMAT_OBJECT));
  vexa_section *s = vexa_find_section_named(h, ".debug_info");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->flags & RELOC);
  uint8_t *contents = vexa_relocated_contents_standalone(h, s, nullptr, nullptr);
  ASSERT_NE(contents, nullptr);
  // The word at 0 becomes the symbol's value plus the addend; the rest stays.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(contents), 6), std::string("\x0c\0\0\0\xaa\xbb", 6));
  // The buffer belongs to the caller and is released with free.
  std::free(contents);
  // The link slot and the sections' output fields are as they were.
  EXPECT_EQ(h->link_output, 0u);
  EXPECT_EQ(h->link_slot.next_input, nullptr);
  EXPECT_EQ(vexa_find_section_named(h, ".text")->out_section, nullptr);
  vexa_close_handle(h);
}

}  // namespace
