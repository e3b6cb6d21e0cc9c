// More of ELF reading: the cores of other systems, a build id found in a
// core's program image, ELF images read from memory, default version
// definitions, attribute and property merges, class conversion of
// compressed sections, and the core-file queries.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <vexa/elf/compress.h>
#include <vexa/core-file.h>
#include <vexa/debuglink.h>
#include <vexa/elf/elf-data.h>
#include <vexa/link.h>
#include <vexa/vexa.h>

#include "support/elf_builder.h"
#include "support/elf_read_fixture.h"

namespace {

using namespace elf_read_fixture;
using elf_builder::builder;
using elf_builder::bytes;

// Builds a core with neither section headers nor a section name table, so whatever sections the
// reader shows for it must be made from the program headers and the notes in them.
builder core_builder(bool is64, uint16_t machine, unsigned char osabi = 0) {
  builder b(is64, false, machine, ET_CORE);
  b.with_section_headers = false;
  b.with_shstrtab = false;
  b.osabi = osabi;
  return b;
}

// The status descriptor is built once and used for both cores: with version 2 the whole file is
// refused, with version 1 it opens and its fields are read.
TEST_F(ElfRead, FreeBsdStatusNoteVersionTwoFailsTheCore) {
  builder b = core_builder(true, EM_X86_64);
  // 48 bytes of fixed fields in the 64-bit layout, then 16 bytes of registers.
  std::vector<uint8_t> desc(48 + 16, 0);
  elf_builder::put(desc, 0, 2, 4, false);  // version 2
  b.add_segment({.type = PT_NOTE, .data = elf_builder::note(false, "FreeBSD", NT_PRSTATUS, desc)});
  EXPECT_EQ(open(b.build(), VEXA_FORMAT_CORE), nullptr);

  builder good = core_builder(true, EM_X86_64);
  // Only the version word is overwritten here; the following lines fill fields that were still
  // zero in the refused core.
  elf_builder::put(desc, 0, 1, 4, false);
  // The size must agree with what follows the fixed fields: 48 + 16 is the whole 64-byte
  // descriptor, and the register section below gets just these 16 bytes.
  elf_builder::put(desc, 16, 16, 8, false);  // register bytes
  elf_builder::put(desc, 36, 6, 4, false);   // signal
  elf_builder::put(desc, 40, 321, 4, false); // thread
  good.add_segment({.type = PT_NOTE, .data = elf_builder::note(false, "FreeBSD", NT_PRSTATUS, desc)});
  vexa *h = open(good.build(), VEXA_FORMAT_CORE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(vexa_core_signal_of(h), 6);
  // The registers appear twice, under a name that carries the thread number (321) and under plain
  // .reg.
  vexa_section *reg = vexa_find_section_named(h, ".reg/321");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->size, 16u);
  EXPECT_NE(vexa_find_section_named(h, ".reg"), nullptr);
}

// The descriptor is all zeros, so the 7 in the section name and in lwpid can only come from the
// text after the @ in the note's owner name.
TEST_F(ElfRead, NetBsdOwnerCarriesTheThread) {
  builder b = core_builder(false, EM_386);
  b.add_segment({.type = PT_NOTE,
                 .data = elf_builder::note(false, "NetBSD-CORE@7", 33, std::vector<uint8_t>(12, 0))});
  vexa *h = open(b.build(), VEXA_FORMAT_CORE);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(vexa_find_section_named(h, ".reg/7"), nullptr);
  EXPECT_EQ(elf_tdata(h)->core->lwpid, 7);
}

// The process record and the auxiliary vector are two notes laid end to end in one segment, so the
// reader has to step from the first to the second to find .auxv.
TEST_F(ElfRead, OpenBsdAndLinuxAuxiliaryVectors) {
  builder b = core_builder(false, EM_386);
  std::vector<uint8_t> info(104, 0);
  elf_builder::put(info, 8, 9, 4, false);
  // The process id field, read back through vexa_core_pid_of.
  elf_builder::put(info, 32, 555, 4, false);
  // Five characters are copied without a terminator; the zeros the vector was filled with end the
  // string.
  std::memcpy(info.data() + 72, "ls -l", 5);
  std::vector<uint8_t> notes = elf_builder::note(false, "OpenBSD", 10, info);
  std::vector<uint8_t> aux = elf_builder::note(false, "OpenBSD", 11, std::vector<uint8_t>(16, 0));
  notes.insert(notes.end(), aux.begin(), aux.end());
  b.add_segment({.type = PT_NOTE, .data = notes});
  vexa *h = open(b.build(), VEXA_FORMAT_CORE);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(vexa_core_pid_of(h), 555);
  EXPECT_STREQ(vexa_core_command_of(h), "ls -l");
  // align_log2 is a power of two, so 2 means 4-byte alignment, the word size of this 32-bit core.
  EXPECT_EQ(vexa_find_section_named(h, ".auxv")->align_log2, 2u);

  // A 32-bit Linux core: .auxv aligned to 4.
  builder l = core_builder(false, EM_386);
  // The owner is "CORE" here, not "OpenBSD", so a different note owner leads to the same section
  // name and alignment.
  l.add_segment({.type = PT_NOTE, .data = elf_builder::note(false, "CORE", NT_AUXV, {1, 2, 3, 4})});
  vexa *lh = open(l.build(), VEXA_FORMAT_CORE);
  ASSERT_NE(lh, nullptr);
  EXPECT_EQ(vexa_find_section_named(lh, ".auxv")->align_log2, 2u);
}

// A process record of 150 bytes is too short for its type, and that refuses the whole core instead
// of just dropping the note.
TEST_F(ElfRead, ShortNetBsdProcessRecordFailsTheCore) {
  builder b = core_builder(false, EM_386);
  b.add_segment({.type = PT_NOTE,
                 .data = elf_builder::note(false, "NetBSD-CORE", 1, std::vector<uint8_t>(150, 0))});
  EXPECT_EQ(open(b.build(), VEXA_FORMAT_CORE), nullptr);
}

TEST_F(ElfRead, BuildIdOfTheProgramImageInACore) {
  // The core's load segment holds the start of the program: its file
  // header and a note segment with the build id.
  builder prog(true, false, EM_RISCV, ET_EXEC);
  // The program is found through its program headers alone, as a core usually holds only the
  // loaded start of a file and not its section headers.
  prog.with_section_headers = false;
  prog.with_shstrtab = false;
  std::vector<uint8_t> id = {9, 8, 7, 6, 5};
  prog.add_segment({.type = PT_NOTE, .data = elf_builder::note(false, "GNU", NT_GNU_BUILD_ID, id)});
  std::vector<uint8_t> image = prog.build();

  builder b = core_builder(true, EM_RISCV);
  // The core has no note segment of its own, so the id can only be found by reading the ELF header
  // at the start of this segment's bytes and following that program's own note segment.
  b.add_segment({.type = PT_LOAD, .flags = PF_R, .vaddr = 0x10000, .data = image});
  vexa *h = open(b.build(), VEXA_FORMAT_CORE);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->build_id_record, nullptr);
  // The record holds the raw descriptor only, the five bytes of id, without the note's header or
  // owner name.
  EXPECT_EQ(h->build_id_record->length, 5u);
  EXPECT_EQ(h->build_id_record->data[0], 9);
}

// Matching is tried first with no build ids, where the names decide, then with equal ids on both
// handles, where the answer turns to yes although the names still differ.
TEST_F(ElfRead, CoreMatchesProgramByBuildIdThenName) {
  builder b = core_builder(true, EM_RISCV);
  std::vector<uint8_t> ps(136, 0);
  // The program name field of the 64-bit process record; the zeros behind it end the string.
  std::memcpy(ps.data() + 40, "prog", 4);
  b.add_segment({.type = PT_NOTE, .data = elf_builder::note(false, "CORE", NT_PRPSINFO, ps)});
  vexa *core = open(b.build(), VEXA_FORMAT_CORE);
  vexa *other = open(simple(true, false, EM_RISCV).build());
  ASSERT_NE(core, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(vexa_core_matches_program(core, other));  // named elbXXXXXX, not "prog"
  // A one-byte id in a local variable, shared by both handles. The handles must not keep pointing
  // at it once the test returns, which is why both pointers are set back to null below.
  vexa_build_id id{1, reinterpret_cast<uint8_t *>(const_cast<char *>("x"))};
  core->build_id_record = &id;
  other->build_id_record = &id;
  // The names have not changed since the refusal above, so equal ids are enough on their own.
  EXPECT_TRUE(vexa_core_matches_program(core, other));
  core->build_id_record = nullptr;
  other->build_id_record = nullptr;
  // A core asked as an object, an object asked as a core.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_core_command_of(other), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  // The arguments are swapped, so an object stands where the core belongs; the error is about the
  // format, unlike the invalid operation reported by the query above.
  EXPECT_FALSE(vexa_core_matches_program(other, core));
  EXPECT_EQ(vexa_last_error(), VEXA_E_WRONG_FORMAT);
  // An ELF handle has no COFF symbols to give, so the query is refused; the null arguments are
  // never meant to be filled.
  EXPECT_FALSE(vexa_coff_get_syment(other, nullptr, nullptr));
}

// Memory of a pretend process: an ELF image loaded at 0x400000.
std::vector<uint8_t> memory_image;
// The address of memory_image's first byte. The test must set both before it hands read_memory to
// the library, since the callback takes no context argument.
uint64_t memory_base;
// The callback returns 0 for success and a nonzero error code otherwise. The test against
// memory_base comes first, so that the subtraction after it cannot wrap: address 0x10 lies below
// 0x400000 and fails at once.
int read_memory(uint64_t address, unsigned char *buffer, uint64_t length) {
  if (address < memory_base || address - memory_base + length > memory_image.size()) return 14;
  std::memcpy(buffer, memory_image.data() + (address - memory_base), length);
  return 0;
}

// An executable is built as a file, its one load segment is patched to map the file from its first
// byte, and the library then reads it back through read_memory only.
TEST_F(ElfRead, ImageFromMemory) {
  builder prog(true, false, EM_RISCV, ET_EXEC);
  prog.with_section_headers = false;
  prog.with_shstrtab = false;
  prog.add_segment({.type = PT_LOAD, .flags = PF_R | PF_X, .vaddr = 0x400000,
                    .data = text_bytes(0x80), .align = 0x1000});
  memory_image = prog.build();
  // The load segment covers the whole file from offset 0.
  elf_builder::put(memory_image, 64 + 8, 0, 8, false);
  // The program header starts behind the 64-byte file header; in the 64-bit layout its file size
  // is at offset 32 and its memory size at 40. Both are set to the whole image, so that headers
  // and code are all within the segment.
  elf_builder::put(memory_image, 64 + 32, memory_image.size(), 8, false);
  elf_builder::put(memory_image, 64 + 40, memory_image.size(), 8, false);
  // The same address the segment was linked at, so the distance between the two, which load_base
  // reports, is 0.
  memory_base = 0x400000;
  vexa *templ = open(simple(true, false, EM_RISCV).build());
  ASSERT_NE(templ, nullptr);
  // Starts at a value other than the expected 0, so that the check below shows the call stored
  // something.
  uint64_t load_base = 1;
  vexa *mem = vexa_elf64_image_from_memory(templ, 0x400000, 0, &load_base, read_memory);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(load_base, 0u);
  EXPECT_STREQ(mem->file_name, "<in-memory>");
  EXPECT_TRUE(mem->file_flags & FILE_IN_MEMORY);
  ASSERT_TRUE(vexa_recognize_format(mem, VEXA_FORMAT_OBJECT));
  EXPECT_STREQ(mem->target->target_name, "elf64-littleriscv");
  // This handle did not come from the fixture's open(), so the test closes it itself.
  vexa_close_without_writing(mem);
  // An unreadable address is a system error.
  EXPECT_EQ(vexa_elf64_image_from_memory(templ, 0x10, 0, &load_base, read_memory), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_SYSCALL);
}

// With the default asked for, the loader makes up a version definition named after the shared
// object. It needs that name: the first call fails because there is none, the second works once
// dt_name is set.
TEST_F(ElfRead, DefaultVersionDefinitionFromTheSoname) {
  vexa *h = open(simple(true, false, EM_RISCV).build());
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(_vexa_elf_load_version_tables(h, true));  // no DT_SONAME known
  elf_tdata(h)->dt_name = "libq.so.1";
  ASSERT_TRUE(_vexa_elf_load_version_tables(h, true));
  elf_file_data *fd = elf_tdata(h);
  // Three slots for one made-up definition: it sits in the last one, at position 2, and version
  // indexes count from 1, so its index is 3. The slots before it keep no name.
  ASSERT_EQ(fd->verdef_count, 3u);
  EXPECT_EQ(fd->verdefs[2].vd_ndx, 3u);
  EXPECT_STREQ(fd->verdefs[2].name_text, "libq.so.1");
  EXPECT_STREQ(fd->verdefs[2].names[0].name_text, "libq.so.1");
  EXPECT_EQ(fd->verdefs[0].name_text, nullptr);
}

// ------------------------------------------------------------------ merges
vexa_link_info make_link(vexa *output, vexa *first_input) {
  vexa_link_info info{};
  info.output_handle = output;
  info.first_input = first_input;
  return info;
}

// Three pairs are tried in turn: equal tags merge, a set flag against a cleared one is
// incompatible, and a set flag without the "gnu" name is refused as belonging to another vendor.
// The handles are reused, so each step changes only one side.
TEST_F(ElfRead, CompatibilityTagMerge) {
  vexa *in = open(simple(true, false, EM_RISCV).build());
  vexa *out = open(simple(true, false, EM_RISCV).build());
  ASSERT_TRUE(in && out);
  vexa_link_info info = make_link(out, in);
  vexa_elf_set_attr_int_and_string(in, OBJ_ATTR_GENERIC, Tag_compatibility, 1, "gnu");
  vexa_elf_set_attr_int_and_string(out, OBJ_ATTR_GENERIC, Tag_compatibility, 1, "gnu");
  EXPECT_TRUE(_vexa_elf_merge_common_attributes(in, &info));
  vexa_elf_set_attr_int_and_string(out, OBJ_ATTR_GENERIC, Tag_compatibility, 0, nullptr);
  EXPECT_FALSE(_vexa_elf_merge_common_attributes(in, &info));
  // The messages are looked up by their format text, before any arguments are put in.
  EXPECT_TRUE(saw("error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'"));
  // The output still has the flag 0 that caused the mismatch above, yet the message differs, so
  // the input's vendor name is judged before the two sides are compared.
  vexa_elf_set_attr_int_and_string(in, OBJ_ATTR_GENERIC, Tag_compatibility, 1, nullptr);
  EXPECT_FALSE(_vexa_elf_merge_common_attributes(in, &info));
  EXPECT_TRUE(saw("error: %pB: object has vendor-specific contents that must be processed by "
                  "the '%s' toolchain"));
}

// Of the tags 80 and 90 in the output and 80 and 85 in the input, only 80 is left: it is on both
// sides with the same value. 90 is dropped from the output, 85 is not added, and the merge still
// succeeds.
TEST_F(ElfRead, UnknownHighTagsMerge) {
  vexa *in = open(simple(true, false, EM_RISCV).build());
  vexa *out = open(simple(true, false, EM_RISCV).build());
  ASSERT_TRUE(in && out);
  vexa_elf_set_attr_int(out, OBJ_ATTR_PROC, 80, 1);
  vexa_elf_set_attr_int(out, OBJ_ATTR_PROC, 90, 2);
  vexa_elf_set_attr_int(in, OBJ_ATTR_PROC, 80, 1);
  vexa_elf_set_attr_int(in, OBJ_ATTR_PROC, 85, 3);
  EXPECT_TRUE(_vexa_elf_merge_unknown_tag_list(in, out));
  // Tags outside the fixed array are kept in a linked list, so a null next pointer shows that 80
  // is the only one left.
  obj_attribute_node *n = elf_tdata(out)->other_attrs[OBJ_ATTR_PROC];
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->tag, 80u);
  EXPECT_EQ(n->next, nullptr);
}

// Covers both places an attribute can be stored: the fixed array for the architecture string and,
// for tag 100, whatever the getter searches.
TEST_F(ElfRead, CopyAttributes) {
  vexa *in = open(simple(true, false, EM_RISCV).build());
  vexa *out = open(simple(true, false, EM_RISCV).build());
  ASSERT_TRUE(in && out);
  vexa_elf_set_attr_string(in, OBJ_ATTR_PROC, Tag_RISCV_arch, "rv64gc");
  vexa_elf_set_attr_int(in, OBJ_ATTR_PROC, 100, 7);
  _vexa_elf_copy_obj_attributes(in, out);
  EXPECT_STREQ(elf_tdata(out)->known_attrs[OBJ_ATTR_PROC][Tag_RISCV_arch].s, "rv64gc");
  // The text is equal but the pointers differ: the output has its own copy of the string and does
  // not depend on the input's memory.
  EXPECT_NE(elf_tdata(out)->known_attrs[OBJ_ATTR_PROC][Tag_RISCV_arch].s,
            elf_tdata(in)->known_attrs[OBJ_ATTR_PROC][Tag_RISCV_arch].s);
  EXPECT_EQ(vexa_elf_get_attr_int(out, OBJ_ATTR_PROC, 100), 7u);
}

std::vector<std::string> map_lines;
// Keeps the format and drops the arguments, so the lines compared later still have their %W and
// %pB in them.
void record_map(const char *format, ...) { map_lines.push_back(format); }

// One property: a 4-byte type, a 4-byte data size of 8 and the 8-byte stack size, 16 bytes in all.
// With the 12-byte note header and the 4 bytes of "GNU" the section comes to 32 bytes, and the
// stack size lies at offset 24.
builder with_stack_note(uint64_t stack) {
  builder b(true, false, EM_RISCV);
  b.add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR,
         .data = text_bytes(4)});
  bytes d = b.writer();
  d.u32(GNU_PROPERTY_STACK_SIZE);
  d.u32(8);
  d.u64(stack);
  b.add({.name = ".note.gnu.property", .type = SHT_NOTE, .flags = SHF_ALLOC,
         .data = elf_builder::note(false, "GNU", NT_GNU_PROPERTY_TYPE_0, d.v, 8), .align = 8});
  return b;
}

TEST_F(ElfRead, LinkMergesStackSizesToTheLargest) {
  vexa *a = open(with_stack_note(0x1000).build());
  vexa *b = open(with_stack_note(0x2000).build());
  vexa *out = open(simple(true, false, EM_RISCV).build());
  ASSERT_TRUE(a && b && out);
  // The inputs form a list through link_slot, which starts at info.first_input; here a comes first
  // and b ends it.
  a->link_slot.next_input = b;
  b->link_slot.next_input = nullptr;
  vexa_link_callbacks callbacks{};
  callbacks.map_message = record_map;
  vexa_link_info info = make_link(out, a);
  info.callback_table = &callbacks;
  info.map_file_wanted = 1;
  map_lines.clear();
  vexa *first = _vexa_elf_link_merge_properties(&info);
  // The first input with properties is returned and carries the merged result, so the checks on
  // value and contents look at a.
  ASSERT_EQ(first, a);
  EXPECT_EQ(elf_tdata(a)->properties->property.value, 0x2000u);
  ASSERT_GE(map_lines.size(), 4u);
  EXPECT_EQ(map_lines[1], "Merging program properties\n");
  EXPECT_EQ(map_lines[3], "Updated property %W (0x%v) to merge %pB (0x%v) and %pB (0x%v)\n");
  vexa_section *note = vexa_find_section_named(a, ".note.gnu.property");
  // The size stays 16 + 16 bytes, because the larger value replaces the old one within the same
  // property instead of being added as a second one.
  EXPECT_EQ(note->size, 32u);
  unsigned char *c = elf_section_data_of(note)->this_hdr.contents;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(vexa_get_le64(c + 24), 0x2000u);
  // The merged note is written from a alone, so b's note is sent to the absolute section and not
  // to a section of the output.
  EXPECT_EQ(vexa_find_section_named(b, ".note.gnu.property")->out_section, vexa_abs_section);
  a->link_slot.next_input = nullptr;
}

// The stack size shrinks from 8 to 4 bytes in the 32-bit class: 16 bytes of note header and owner,
// then type, data size and value of 4 bytes each, make 28 where the 64-bit note had 32.
TEST_F(ElfRead, PropertyNoteConvertsBetweenClasses) {
  vexa *in = open(with_stack_note(0x3000).build());
  vexa *out = open(simple(false, false, EM_RISCV).build());
  ASSERT_TRUE(in && out);
  EXPECT_EQ(_vexa_elf_property_note_converted_size(in, out), 16u + 12u);
  vexa_section *note = vexa_find_section_named(in, ".note.gnu.property");
  // The general entry point must come to the same size for this section as the property code it
  // relies on.
  EXPECT_EQ(vexa_class_converted_size(in, note, out, note->size), 28u);
}

// ------------------------------------------------------------------ compression
TEST_F(ElfRead, CompressedSectionConvertsBetweenClasses) {
  builder b32(false, false, EM_RISCV);
  bytes c = b32.writer();
  c.u32(ELFCOMPRESS_ZLIB);
  c.u32(1000);
  c.u32(4);
  // Not a complete zlib stream, so this data would not survive being inflated; the conversion has
  // to carry it over as it is.
  c.raw({0x78, 0x9c, 1, 2, 3});
  b32.add({.name = ".debug_line", .type = SHT_PROGBITS, .flags = SHF_COMPRESSED, .data = c.v});
  vexa *in = open(b32.build());
  vexa *out = open(simple(true, false, EM_RISCV).build());
  ASSERT_TRUE(in && out);
  vexa_section *s = vexa_find_section_named(in, ".debug_line");
  EXPECT_EQ(vexa_class_converted_size(in, s, out, s->size), s->size + 12);
  // The buffer's address is passed because the result needs more room, 29 bytes instead of 17.
  // Whatever buffer points to afterwards came from the heap and is freed below.
  auto *buffer = static_cast<uint8_t *>(std::malloc(s->size));
  std::memcpy(buffer, c.v.data(), c.v.size());
  uint64_t size = 0;
  ASSERT_TRUE(vexa_class_convert_contents(in, s, out, &buffer, &size));
  EXPECT_EQ(size, c.v.size() + 12);
  EXPECT_EQ(vexa_get_le32(buffer), ELFCOMPRESS_ZLIB);
  EXPECT_EQ(vexa_get_le64(buffer + 8), 1000u);
  EXPECT_EQ(vexa_get_le64(buffer + 16), 4u);
  // The payload begins right behind the 24-byte header, still with its first byte.
  EXPECT_EQ(buffer[24], 0x78);
  std::free(buffer);
}

// The input is 300 lines of 24 characters, 7200 bytes, so repetitive that compressing is sure to
// pay. The section is already compressed when the file has been opened, and inflating it has to
// give the text back.
TEST_F(ElfRead, CompressingOnReadForTheOtherForm) {
  std::string text;
  for (int i = 0; i < 300; i++) text += "repeated debugging text\n";
  builder b(true, false, EM_RISCV);
  b.add({.name = ".debug_info", .type = SHT_PROGBITS,
         .data = std::vector<uint8_t>(text.begin(), text.end())});
  vexa *h = open(b.build(), VEXA_FORMAT_OBJECT, FILE_COMPRESS_DEBUG | FILE_COMPRESS_GABI);
  ASSERT_NE(h, nullptr);
  vexa_section *s = vexa_find_section_named(h, ".debug_info");
  EXPECT_EQ(s->compression_state, COMPRESS_SECTION_DONE);
  EXPECT_LT(s->size, text.size());
  EXPECT_TRUE(elf_section_data_of(s)->this_hdr.sh_flags & SHF_COMPRESSED);
  EXPECT_EQ(vexa_get_le32(s->contents), ELFCOMPRESS_ZLIB);
  // In the 64-bit header the uncompressed size is at offset 8, behind the type and its padding.
  EXPECT_EQ(vexa_get_le64(s->contents + 8), text.size());
  std::vector<uint8_t> back(text.size());
  // Skips the 24-byte header on both the pointer and the length; only the stream itself goes to
  // zlib.
  ASSERT_TRUE(_vexa_zlib_inflate_all(s->contents + 24, s->size - 24, back.data(), back.size()));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST_F(ElfRead, IncompressibleSectionStaysAsItIs) {
  std::vector<uint8_t> noise(64);
  uint32_t x = 12345;
  for (auto &byte : noise) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same bytes on each
    // run. The top byte of the state is taken because the low bits of such a generator repeat
    // quickly.
    x = x * 1103515245 + 12345;
    byte = static_cast<uint8_t>(x >> 24);
  }
  builder b(true, false, EM_RISCV);
  b.add({.name = ".debug_info", .type = SHT_PROGBITS, .data = noise});
  vexa *h = open(b.build(), VEXA_FORMAT_OBJECT, FILE_COMPRESS_DEBUG);
  ASSERT_NE(h, nullptr);
  vexa_section *s = vexa_find_section_named(h, ".debug_info");
  // 64 bytes of noise do not get smaller with a header added, so the section keeps its size and is
  // not marked as compressed although compression was asked for.
  EXPECT_EQ(s->compression_state, COMPRESS_SECTION_NONE);
  EXPECT_EQ(s->size, 64u);
}

// ------------------------------------------------------------------ strings
TEST_F(ElfRead, StringsFromANonStringSectionAreRefused) {
  vexa *h = open(simple(true, false, EM_RISCV).build());
  ASSERT_NE(h, nullptr);
  // Section 1 exists but is not a string table, which is reported; the second form of the call
  // turns the null into an empty string for callers that print it.
  EXPECT_EQ(vexa_elf_string_at(h, 1, 0), nullptr);
  EXPECT_TRUE(saw("%pB: attempt to load strings from a non-string section (number %d)"));
  EXPECT_STREQ(vexa_elf_string_or_empty(h, 1, 0), "");
  EXPECT_EQ(vexa_elf_string_at(h, 99, 0), nullptr);
  EXPECT_STREQ(vexa_elf_segment_type_name(PT_GNU_RELRO), "RELRO");
  // A segment type without a known name gives null, so a caller has to be ready to print the
  // number.
  EXPECT_EQ(vexa_elf_segment_type_name(0x70000001), nullptr);
}

TEST_F(ElfRead, ManyUnlinkedStringTablesAreOrdinarySections) {
  // Tens of thousands of string tables that no symbol table names: each
  // becomes an ordinary section; the reader must not walk every header for
  // each of them.
  builder b(true, false, EM_RISCV);
  // 60000 stays below SHN_LORESERVE (0xff00, which is 65280), so the section count still fits the
  // file header's own field. At this size a walk over all headers for each table would take
  // billions of steps.
  for (unsigned i = 0; i < 60000; i++)
    b.add({.name = ".st", .type = SHT_STRTAB, .data = {0, 'a', 0}});
  vexa *h = open(b.build());
  ASSERT_NE(h, nullptr);
  // Exactly the added tables: neither the null header nor the section name table counts as a
  // section.
  EXPECT_EQ(h->num_sections, 60000u);
}

}  // namespace

namespace {

// Every byte of the headers of a small object and a small core, set in turn
// to a few hostile values: each file is either read or refused, and nothing
// is read outside what the file holds (the sanitizers watch).
TEST_F(ElfRead, EveryHeaderByteDamagedInTurn) {
  const uint8_t values[] = {0x00, 0x7f, 0xff};
  for (bool is64 : {false, true}) {
    // The two rounds differ in class, machine and byte order, so what is written by hand below
    // asks obj.big() for the order.
    builder obj = simple(is64, !is64, is64 ? EM_RISCV : EM_PPC);
    unsigned symtab;
    {
      bytes str = obj.writer();
      str.u8(0);
      str.text("sym");
      unsigned strtab = obj.add({.name = ".strtab", .type = SHT_STRTAB, .data = str.v});
      bytes sym = obj.writer();
      // Two entries of 24 or 16 bytes: the null symbol and one whose name offset, the first field
      // of the entry, is set to 1 for "sym".
      sym.v.assign(is64 ? 48 : 32, 0);
      elf_builder::put(sym.v, is64 ? 24 : 16, 1, 4, obj.big());
      symtab = obj.add({.name = ".symtab", .type = SHT_SYMTAB, .data = sym.v, .link = strtab,
                        .info = 1, .entsize = is64 ? 24u : 16u});
      obj.add({.name = ".group", .type = SHT_GROUP, .data = {0, 0, 0, 1, 0, 0, 0, 2},
               .link = symtab, .info = 1, .entsize = 4});
      obj.add({.name = ".note.x", .type = SHT_NOTE,
               .data = elf_builder::note(obj.big(), "GNU", NT_GNU_BUILD_ID, {1, 2, 3, 4})});
    }
    std::vector<uint8_t> image = obj.build();
    const elf_builder::layout &where = obj.where();
    std::vector<size_t> positions;
    // The file header is 64 bytes in the 64-bit class and 52 in the 32-bit one. With the range
    // from the section headers to the end of the image, that covers the headers but not the
    // section contents between them.
    for (size_t i = 0; i < (is64 ? 64u : 52u); i++) positions.push_back(i);
    for (size_t i = where.shoff; i < image.size(); i++) positions.push_back(i);
    for (size_t at : positions) {
      for (uint8_t v : values) {
        // A fresh copy each time, so that exactly one byte differs from the good image and damage
        // does not add up.
        std::vector<uint8_t> damaged = image;
        damaged[at] = v;
        vexa *h = open(damaged);
        if (h != nullptr) {
          for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
            // Starts as null so that the library allocates the buffer; it is freed only when the
            // read succeeded.
            uint8_t *contents = nullptr;
            if (vexa_get_full_section_contents(h, s, &contents)) std::free(contents);
          }
          // The handle is closed at once and taken off the fixture's list, so that it is not
          // closed a second time. The list of files is emptied whether or not the open worked, or
          // thousands of them would pile up during the loops.
          vexa_close_without_writing(h);
          open_.pop_back();
        }
        files_.clear();
      }
    }
  }
}

// Notes of several systems follow one another in a single segment, so a damaged size in one also
// shifts where the reader looks for the next.
TEST_F(ElfRead, EveryCoreNoteByteDamagedInTurn) {
  builder b = core_builder(true, EM_RISCV);
  std::vector<uint8_t> notes = elf_builder::note(false, "CORE", NT_PRSTATUS,
                                                 std::vector<uint8_t>(376, 0));
  std::vector<uint8_t> ps(136, 'a');
  std::vector<uint8_t> more = elf_builder::note(false, "CORE", NT_PRPSINFO, ps);
  notes.insert(notes.end(), more.begin(), more.end());
  more = elf_builder::note(false, "FreeBSD", NT_PRPSINFO, std::vector<uint8_t>(120, 1));
  notes.insert(notes.end(), more.begin(), more.end());
  more = elf_builder::note(false, "QNX", 8, std::vector<uint8_t>(16, 0));
  notes.insert(notes.end(), more.begin(), more.end());
  b.add_segment({.type = PT_NOTE, .data = notes});
  // The memory size of 64 exceeds the 16 bytes in the file, so the segment also has a part with no
  // bytes behind it.
  b.add_segment({.type = PT_LOAD, .vaddr = 0x1000, .data = text_bytes(16), .memsz = 64});
  std::vector<uint8_t> image = b.build();
  // The headers, the notes and the loaded bytes: every byte of the file.
  for (size_t at = 0; at < image.size(); at++) {
    for (uint8_t v : {uint8_t{0x00}, uint8_t{0xff}}) {
      std::vector<uint8_t> damaged = image;
      damaged[at] = v;
      vexa *h = open(damaged, VEXA_FORMAT_CORE);
      if (h != nullptr) {
        vexa_close_without_writing(h);
        // Only a successful open has put a handle at the end of the list, so the removal belongs
        // inside this branch.
        open_.pop_back();
      }
      files_.clear();
    }
  }
}

}  // namespace

namespace {

// Adds a string table and a two-entry symbol table whose second symbol is "f", and hands back both
// indexes. The string table goes first because the symbol table's link needs its index. Its
// contents are a zero, the letter and a terminator, 3 bytes.
void symtab_with_strtab(builder &b, unsigned *symtab, unsigned *strtab) {
  bytes str = b.writer();
  str.u8(0);
  str.text("f");
  *strtab = b.add({.name = ".strtab", .type = SHT_STRTAB, .data = str.v});
  std::vector<uint8_t> sym(b.is64() ? 48 : 32, 0);
  elf_builder::put(sym, b.is64() ? 24 : 16, 1, 4, b.big());
  *symtab = b.add({.name = ".symtab", .type = SHT_SYMTAB, .data = sym, .link = *strtab,
                   .info = 1, .align = 8, .entsize = b.is64() ? 24u : 16u});
}

TEST_F(ElfRead, TablesRelocationsAndPlainStringTables) {
  for (bool is64 : {false, true}) {
    builder b(is64, false, EM_RISCV);
    unsigned text = b.add({.name = ".text", .type = SHT_PROGBITS,
                           .flags = SHF_ALLOC | SHF_EXECINSTR, .data = text_bytes(16)});
    unsigned symtab, strtab;
    symtab_with_strtab(b, &symtab, &strtab);
    // The size of one relocation entry with addend: three 8-byte fields or three 4-byte ones. The
    // counts expected below are the table's size divided by it.
    unsigned rela_size = is64 ? 24 : 12;
    b.add({.name = ".rela.text", .type = SHT_RELA, .flags = SHF_INFO_LINK,
           .data = std::vector<uint8_t>(2 * rela_size, 0), .link = symtab, .info = text,
           .entsize = rela_size});
    b.add({.name = ".comment.str", .type = SHT_STRTAB, .data = {0, 'x', 0}});
    unsigned second, second_str;
    // A second pair, with the same names as the first. Only one symbol table is recorded, so this
    // one draws a warning.
    symtab_with_strtab(b, &second, &second_str);
    vexa *h = open(b.build());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(saw("%pB: warning: multiple symbol tables detected - ignoring the table in "
                    "section %u"));
    EXPECT_TRUE(h->file_flags & HAS_RELOC);
    EXPECT_TRUE(h->file_flags & HAS_SYMS);
    vexa_section *t = vexa_elf_section_by_index(h, text);
    EXPECT_TRUE(t->flags & RELOC);
    EXPECT_EQ(t->num_relocs, 2u);
    EXPECT_TRUE(t->uses_rela);
    ASSERT_NE(elf_section_data_of(t)->rela.hdr, nullptr);
    EXPECT_EQ(elf_section_data_of(t)->rela.hdr->sh_size, 2u * rela_size);
    // Tables are recorded, not made into sections; an unnamed string table is.
    EXPECT_EQ(vexa_find_section_named(h, ".rela.text"), nullptr);
    EXPECT_EQ(vexa_find_section_named(h, ".symtab"), nullptr);
    // The recorded symbol table links to this string table, which makes it part of the tables and
    // not a section.
    EXPECT_EQ(vexa_elf_section_by_index(h, strtab), nullptr);
    // The ignored table's string table is named by no recorded table.
    EXPECT_NE(vexa_elf_section_by_index(h, second_str), nullptr);
    EXPECT_EQ(vexa_elf_section_by_index(h, second), nullptr);
    EXPECT_EQ(vexa_find_section_named(h, ".shstrtab"), nullptr);
    EXPECT_NE(vexa_find_section_named(h, ".comment.str"), nullptr);
    EXPECT_EQ(elf_tdata(h)->symtab_index, symtab);
    // The array's entry points at the symbol table header kept in the file's data, so a change
    // through either is seen through both.
    EXPECT_EQ(elf_tdata(h)->section_headers[symtab], &elf_tdata(h)->symtab_hdr);
    EXPECT_EQ(elf_tdata(h)->strtab_hdr.sh_size, 3u);
  }
}

// A section's relocation header is the header array's own entry for its index, not a
// copy of it: the group's member word for the relocation table, the section's record of
// it and the array name one header, which holds the file's values.
TEST_F(ElfRead, RelocationHeaderIsTheArraysOwnEntry) {
  // The 32-bit round is big-endian, which is why the group words below are written with b.big().
  for (bool is64 : {false, true}) {
    builder b(is64, !is64, EM_RISCV);
    unsigned text = b.add({.name = ".text.f", .type = SHT_PROGBITS,
                           .flags = SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP, .data = text_bytes(16)});
    unsigned symtab, strtab;
    symtab_with_strtab(b, &symtab, &strtab);
    unsigned rela_size = is64 ? 24 : 12;
    // The table carries SHF_GROUP itself and is listed in the group, so it is reached by two ways:
    // as the relocations of the text section and as a member.
    unsigned rela = b.add({.name = ".rela.text.f", .type = SHT_RELA, .flags = SHF_INFO_LINK | SHF_GROUP,
                           .data = std::vector<uint8_t>(3 * rela_size, 0), .link = symtab, .info = text,
                           .entsize = rela_size});
    // In the file the group is a flag word followed by section indexes. After reading, the words
    // in the same positions hold header pointers, so word 1 leads to the text section and word 2
    // to its relocation table.
    std::vector<uint8_t> words(12, 0);
    elf_builder::put(words, 0, GRP_COMDAT, 4, b.big());
    elf_builder::put(words, 4, text, 4, b.big());
    elf_builder::put(words, 8, rela, 4, b.big());
    b.add({.name = ".group", .type = SHT_GROUP, .data = words, .link = symtab, .info = 1, .entsize = 4});
    vexa *h = open(b.build());
    ASSERT_NE(h, nullptr);
    vexa_section *t = vexa_elf_section_by_index(h, text);
    ASSERT_NE(t, nullptr);
    elf_section_header *hdr = elf_section_data_of(t)->rela.hdr;
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(elf_tdata(h)->section_headers[rela], hdr);
    EXPECT_EQ(hdr->sh_type, SHT_RELA);
    EXPECT_EQ(hdr->sh_size, 3u * rela_size);
    EXPECT_EQ(hdr->sh_info, text);
    EXPECT_EQ(hdr->sh_link, symtab);
    // A relocation table gets no section of its own, so its header leads to none.
    EXPECT_EQ(hdr->section, nullptr);
    EXPECT_EQ(t->num_relocs, 3u);
    EXPECT_EQ(static_cast<uint64_t>(t->reloc_position), hdr->sh_offset);
    // The group's member words point at headers; the one for the relocation table is the
    // section's relocation header itself.
    vexa_section *g = vexa_find_section_named(h, ".group");
    ASSERT_NE(g, nullptr);
    const elf_section_header *group_hdr = &elf_section_data_of(g)->this_hdr;
    const elf_section_header *in_array = elf_tdata(h)->section_headers[elf_section_data_of(g)->this_index];
    // The list is taken from the header the array names, or from the section's own header if that
    // one has no contents.
    const auto *member_words = reinterpret_cast<const elf_group_word *>(
        in_array->contents != nullptr ? in_array->contents : group_hdr->contents);
    ASSERT_NE(member_words, nullptr);
    EXPECT_EQ(member_words[2].member, hdr);
    EXPECT_EQ(member_words[1].member, elf_tdata(h)->section_headers[text]);
    EXPECT_EQ(elf_section_data_of(t)->group_section, g);
  }
}

// The table names .text in its info field, but in an executable and with SHF_ALLOC it is part of
// the loaded image: it becomes a section, and .text is not marked as having relocations.
TEST_F(ElfRead, AllocatedRelocationsOfAnExecutableAreSections) {
  builder b(true, false, EM_RISCV, ET_EXEC);
  unsigned text = b.add({.name = ".text", .type = SHT_PROGBITS,
                         .flags = SHF_ALLOC | SHF_EXECINSTR, .data = text_bytes(16)});
  unsigned symtab, strtab;
  symtab_with_strtab(b, &symtab, &strtab);
  b.add({.name = ".rela.dyn", .type = SHT_RELA, .flags = SHF_ALLOC,
         .data = std::vector<uint8_t>(24, 0), .link = symtab, .info = text, .entsize = 24});
  vexa *h = open(b.build());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(vexa_find_section_named(h, ".rela.dyn"), nullptr);
  EXPECT_FALSE(vexa_elf_section_by_index(h, text)->flags & RELOC);
}

// Neither segment is given a physical address. Each section must then load at its virtual address,
// and the second must not be moved relative to the first.
TEST_F(ElfRead, TwoLoadSegmentsWithoutPhysicalAddressesKeepLmaEqualVma) {
  builder b(true, false, EM_RISCV, ET_EXEC);
  unsigned t = b.add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR,
                      .addr = 0x10000, .data = text_bytes(16)});
  unsigned d = b.add({.name = ".data", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_WRITE,
                      .addr = 0x20000, .data = text_bytes(16)});
  b.add_segment({.type = PT_LOAD, .vaddr = 0x10000, .section_index = static_cast<int>(t)});
  b.add_segment({.type = PT_LOAD, .vaddr = 0x20000, .section_index = static_cast<int>(d)});
  vexa *h = open(b.build());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(vexa_elf_section_by_index(h, d)->load_address, 0x20000u);
  EXPECT_EQ(vexa_elf_section_by_index(h, t)->load_address, 0x10000u);
}

// When the number of program headers does not fit, the file header holds PN_XNUM and the real
// count is in sh_info of section header 0. The .text section is there so that the file has section
// headers at all.
TEST_F(ElfRead, ProgramHeaderCountFromTheFirstSectionHeader) {
  builder b(true, false, EM_RISCV, ET_EXEC);
  b.add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC, .data = text_bytes(8)});
  b.add_segment({.type = PT_LOAD, .vaddr = 0x1000, .data = text_bytes(8)});
  b.add_segment({.type = PT_NOTE, .data = {}});
  std::vector<uint8_t> image = b.build();
  // Both patches go into the finished image: the marker in the file header and the true count of 2
  // in the first section header.
  b.patch_ehdr(image, "e_phnum", PN_XNUM);
  b.patch_shdr(image, 0, "sh_info", 2);
  vexa *h = open(image);
  ASSERT_NE(h, nullptr);
  // The count kept in memory is the real one, so later code does not have to know about the
  // marker.
  EXPECT_EQ(elf_tdata(h)->header.e_phnum, 2u);
  EXPECT_EQ(elf_tdata(h)->segment_headers[1].p_type, PT_NOTE);
  int64_t bytes_needed = vexa_elf_program_header_bytes(h);
  // The size is that of the library's own header structure, not of the entries in the file, so
  // that a caller can allocate the array the copy below fills.
  EXPECT_EQ(bytes_needed, static_cast<int64_t>(2 * sizeof(elf_segment_header)));
  elf_segment_header copy[2];
  EXPECT_EQ(vexa_elf_copy_program_headers(h, copy), 2);
  EXPECT_EQ(copy[0].p_vaddr, 0x1000u);
}

}  // namespace
