// The dynamic sections of an ELF link: which sections are made and where, .dynamic tags,
// DT_NEEDED entries, copy-relocated symbols, the TLS segment's first section and the
// stack-size symbol.

#include <vexa/elf/elf-link.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/support/link_harness.h"

namespace {

using link_harness::DynSymbol;
using link_harness::Link;
using link_harness::SharedLibrary;

// Reads .dynamic back as 16-byte entries, the tag in the first eight bytes and the value in the
// next eight. A missing section gives an empty list instead of a failure, and a trailing piece
// shorter than 16 bytes is ignored.
std::vector<std::pair<uint64_t, uint64_t>> tags_of(Link &link) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  vexa_section *dynamic = vexa_find_linker_created_section(link.table->dynamic_owner, ".dynamic");
  if (dynamic == nullptr) return out;
  for (uint64_t at = 0; at + 16 <= dynamic->size; at += 16) {
    uint64_t tag = 0, value = 0;
    // Both numbers are stored little-endian, so the loop starts at the highest byte and shifts
    // downwards: bytes 05 10 followed by six zeros become 0x1005.
    for (int i = 7; i >= 0; --i) {
      tag = (tag << 8) | dynamic->contents[at + i];
      value = (value << 8) | dynamic->contents[at + 8 + i];
    }
    out.emplace_back(tag, value);
  }
  return out;
}

// An executable whose only object is a.o; the linker asks for the dynamic sections (a
// position-dependent executable makes them only for a shared library).
bool make_dynamic(Link &link) {
  if (!link.assemble("a.o", " .text\n nop\n")) return false;
  vexa *a = link.open("a.o");
  // The order matters: the object has to be entered before the sections are asked for. The last
  // operand checks that the table also records them as made, not just that the call returned true.
  return link.add(a) && vexa_elf_make_dynamic_sections(a, &link.info) && link.table->dynamic_sections_made;
}

TEST(ElfLinkDynamic, AnExecutableGetsItsSectionsAndSymbols) {
  Link link(LINK_OUTPUT_PIE);
  // Both hash styles are chosen before the object is added, because adding it to a
  // position-independent executable is what makes the sections, and the table below expects .hash
  // as well as .gnu.hash.
  link.info.emit_hash = 1;
  link.info.emit_gnu_hash = 1;
  ASSERT_TRUE(link.assemble("a.o", " .text\n nop\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  // The sections hang on an input object, here the first one added. The lookups below therefore
  // pass a, and they would find nothing under another owner.
  ASSERT_EQ(link.table->dynamic_owner, a);
  // Alignments are powers of two given as logarithms: 3 means 8 bytes, 4 means 16 for .plt, and 0
  // means no alignment demand. readonly must match exactly, so a writable .dynstr fails just as a
  // read-only .got does.
  struct Expect {
    const char *name;
    uint32_t align;
    bool readonly;
  } made[] = {{".interp", 0, true},       {".gnu.version_d", 3, true}, {".gnu.version", 1, true},
              {".gnu.version_r", 3, true}, {".dynsym", 3, true},       {".dynstr", 0, true},
              {".dynamic", 3, false},      {".hash", 3, true},         {".gnu.hash", 3, true},
              {".rela.got", 3, true},      {".got", 3, false},         {".got.plt", 3, false},
              {".plt", 4, true},           {".rela.plt", 3, true},     {".dynbss", 0, false},
              {".data.rel.ro", 0, false},  {".rela.bss", 3, true},     {".rela.data.rel.ro", 3, true}};
  for (const Expect &e : made) {
    SCOPED_TRACE(e.name);
    vexa_section *s = vexa_find_linker_created_section(a, e.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->align_log2, e.align);
    EXPECT_EQ((s->flags & READONLY) != 0, e.readonly);
    EXPECT_NE(s->flags & LINKER_MADE, 0u);
  }
  EXPECT_EQ(vexa_find_linker_created_section(a, ".plt")->flags & CODE, CODE);
  // Compared for equality rather than with a mask, so an extra flag such as LOAD or CONTENTS fails
  // too: .dynbss only reserves memory for copied data.
  EXPECT_EQ(vexa_find_linker_created_section(a, ".dynbss")->flags, ALLOC | LINKER_MADE);
  // The RISC-V back end makes the GOT sections: .got.plt starts with its
  // two-word header, and _GLOBAL_OFFSET_TABLE_ names the start of .got.
  EXPECT_EQ(vexa_find_linker_created_section(a, ".got.plt")->size, 16u);
  for (const char *name : {"_DYNAMIC", "_GLOBAL_OFFSET_TABLE_", "_PROCEDURE_LINKAGE_TABLE_"}) {
    SCOPED_TRACE(name);
    elf_link_entry *e = link.real(name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->base.state, LINK_DEFINED);
    EXPECT_EQ(e->base.u.def.value, 0u);
    EXPECT_EQ(elf_entry_visibility(e), STV_HIDDEN);
    EXPECT_EQ(e->defined_by_regular, 1u);
    EXPECT_EQ(e->elf_type, STT_OBJECT);
  }
  // The table keeps direct pointers to the symbol and the sections. They must be the very objects
  // that a lookup by name returns, or later steps would work on two different copies.
  EXPECT_EQ(link.table->got_symbol, link.real("_GLOBAL_OFFSET_TABLE_"));
  EXPECT_EQ(link.table->got_symbol->base.u.def.section, link.table->got_section);
  EXPECT_EQ(link.table->dynsym_section, vexa_find_linker_created_section(a, ".dynsym"));
}

TEST(ElfLinkDynamic, TagsAreAppendedInOrder) {
  Link link(LINK_OUTPUT_SHARED);
  ASSERT_TRUE(link.assemble("a.o", " .text\n nop\n"));
  ASSERT_TRUE(link.add("a.o"));
  EXPECT_EQ(link.table->has_dynamic_relocs, 0);
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  for (uint64_t i = 0; i < 20; ++i) {
    // The eighth tag is a relocation tag among otherwise arbitrary numbers, so that the flag
    // checked at the end can turn from 0 to 1. That entry holds DT_RELA with the value 21.
    const uint64_t tag = i == 7 ? DT_RELA : 0x1000 + i;
    ASSERT_TRUE(_vexa_elf_add_dynamic_tag(&link.info, tag, i * 3));
    expected.emplace_back(tag, i * 3);
  }
  // Twenty entries take 320 bytes, so the section has to grow while it keeps what was written
  // earlier. A lost, swapped or repeated entry makes the two lists differ.
  EXPECT_EQ(tags_of(link), expected);
  EXPECT_EQ(link.table->has_dynamic_relocs, 1);
}

TEST(ElfLinkDynamic, OneNeededEntryPerSoname) {
  Link link(LINK_OUTPUT_PDE);
  SharedLibrary lib;
  lib.soname = "libsame.so";
  // Both files get the same bytes, so they are separate libraries by file name but one library by
  // soname, and the soname is what a DT_NEEDED entry records.
  const auto image = link_harness::build_shared_library(lib);
  link.write("one.so", image);
  link.write("two.so", image);
  vexa *one = link.open("one.so");
  vexa *two = link.open("two.so");
  ASSERT_TRUE(link.add(one));
  // The second library is not read as a second copy; it still names the same soname.
  elf_tdata(two)->dt_name = "libsame.so";
  // The two calls answer differently, 0 for the library that was added and 1 for the one whose
  // soname is already known. Neither is an error, and together they leave a single entry, as the
  // count below shows.
  EXPECT_EQ(vexa_elf_add_needed_entry(one, &link.info), 0);
  EXPECT_EQ(vexa_elf_add_needed_entry(two, &link.info), 1);
  size_t needed = 0;
  for (const auto &t : tags_of(link)) needed += t.first == DT_NEEDED;
  EXPECT_EQ(needed, 1u);
}

TEST(ElfLinkDynamic, CopiedSymbolsTakeTheirOwnAlignment) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(make_dynamic(link));
  ASSERT_NE(link.table->copy_bss_section, nullptr);
  vexa_section *dynbss = link.table->copy_bss_section;
  vexa_section library_data{};
  // The section allows 16-byte alignment, but a symbol inside it may be aligned to less. The
  // placement works out the symbol's own alignment from its address, as the cases show.
  library_data.align_log2 = 4;
  // The cases share one .dynbss and depend on their order. The first fills 0 to 4, the second is
  // rounded up from 4 to 16 and ends at 24, and the third sits at 24 and ends at 25. section_align
  // is the largest logarithm so far, so it stays 4 for the byte-aligned symbol.
  struct Case {
    uint64_t value;
    uint64_t size;
    uint64_t place;
    uint32_t section_align;
  } cases[] = {
      {0x1004, 4, 0, 2},   // aligned to 4 only: goes at 0
      {0x1010, 8, 16, 4},  // aligned to 16: after the first, raised to 16
      {0x1001, 1, 24, 4},  // byte aligned: right after
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    elf_link_entry *e = reinterpret_cast<elf_link_entry *>(
        vexa_link_find_symbol(link.info.link_table, ("copied" + std::to_string(n++)).c_str(), true, true, false));
    // The entry is filled in by hand as a symbol defined in library_data, which plays the part of
    // a library's section. Placing it must redirect both section and value to .dynbss, so that
    // references reach the copy.
    e->base.state = LINK_DEFINED;
    e->base.u.def.section = &library_data;
    e->base.u.def.value = c.value;
    e->symbol_size = c.size;
    ASSERT_TRUE(_vexa_elf_place_copied_symbol(&link.info, e, dynbss));
    EXPECT_EQ(e->base.u.def.section, dynbss);
    EXPECT_EQ(e->base.u.def.value, c.place);
    EXPECT_EQ(dynbss->align_log2, c.section_align);
    EXPECT_EQ(dynbss->size, c.place + c.size);
  }
  EXPECT_EQ(link.count_events("error_message"), 0u);
}

TEST(ElfLinkDynamic, ACopiedPlaceThatOverflowsIsRefused) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(make_dynamic(link));
  vexa_section *dynbss = link.table->copy_bss_section;
  // The size is 2^64 - 3. Rounding it up to the symbol's 8-byte alignment gives 2^64, which wraps
  // to 0, so a placement without an overflow check would put the symbol at the start of the
  // section.
  dynbss->size = ~uint64_t{0} - 2;
  const uint32_t align = dynbss->align_log2;
  vexa_section library_data{};
  library_data.align_log2 = 3;
  elf_link_entry *e =
      reinterpret_cast<elf_link_entry *>(vexa_link_find_symbol(link.info.link_table, "big", true, true, false));
  e->base.state = LINK_DEFINED;
  e->base.u.def.section = &library_data;
  e->base.u.def.value = 8;
  e->symbol_size = 8;
  EXPECT_FALSE(_vexa_elf_place_copied_symbol(&link.info, e, dynbss));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  // A refusal must leave no trace: the section's size and alignment and the symbol's own section
  // are as before, so the caller does not see a half-placed symbol.
  EXPECT_EQ(dynbss->size, ~uint64_t{0} - 2);
  EXPECT_EQ(dynbss->align_log2, align);
  EXPECT_EQ(e->base.u.def.section, &library_data);
}

TEST(ElfLinkDynamic, CopyingProtectedDataIsDangerous) {
  Link link(LINK_OUTPUT_PDE);
  link.info.protected_data_external = 0;
  ASSERT_TRUE(make_dynamic(link));
  vexa_section library_data{};
  elf_link_entry *e =
      reinterpret_cast<elf_link_entry *>(vexa_link_find_symbol(link.info.link_table, "pd", true, true, false));
  e->base.state = LINK_DEFINED;
  e->base.u.def.section = &library_data;
  e->protected_in_shared = 1;
  // The placement still succeeds and the danger is only reported. The recorded event holds the
  // message format unexpanded, followed by the symbol name in brackets.
  ASSERT_TRUE(_vexa_elf_place_copied_symbol(&link.info, e, link.table->copy_bss_section));
  EXPECT_EQ(link.count_events("error_message %P: copy reloc against protected `%pT' is dangerous\n [pd]"), 1u);
}

TEST(ElfLinkDynamic, TheTlsSegmentStartsAtTheFirstThreadLocalSection) {
  Link link(LINK_OUTPUT_PDE);
  link.output_section(".text", ALLOC | CODE, 0x1000);
  vexa_section *tdata = link.output_section(".tdata", ALLOC | THREAD_LOCAL, 0x2000);
  vexa_section *tbss = link.output_section(".tbss", ALLOC | THREAD_LOCAL, 0x2010);
  link.output_section(".data", ALLOC, 0x2100);
  vexa_section *late = link.output_section(".tlate", ALLOC | THREAD_LOCAL, 0x3000);
  // The first section must carry the strictest alignment of the adjacent thread-local run, because
  // the segment begins there. With logarithms 2 and 4 .tdata is raised to 4. The run ends at
  // .data, so the 6 of .tlate has no effect.
  tdata->align_log2 = 2;
  tbss->align_log2 = 4;
  // Not adjacent: does not count.
  late->align_log2 = 6;
  vexa_link_info &info = link.info;
  EXPECT_EQ(vexa_elf_find_tls_sections(link.output, &info), tdata);
  EXPECT_EQ(link.table->tls_section, tdata);
  EXPECT_EQ(tdata->align_log2, 4u);
}

TEST(ElfLinkDynamic, NoThreadLocalSectionClearsTheRecord) {
  Link link(LINK_OUTPUT_PDE);
  link.output_section(".text", ALLOC | CODE, 0x1000);
  vexa_section stale{};
  // A leftover pointer is planted first, since a field that was null from the start could not show
  // that the search clears it.
  link.table->tls_section = &stale;
  EXPECT_EQ(vexa_elf_find_tls_sections(link.output, &link.info), nullptr);
  EXPECT_EQ(link.table->tls_section, nullptr);
}

TEST(ElfLinkDynamic, TheStackSizeSymbol) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", " .globl __stack_size\n .set __stack_size, 0x4000\n .text\n nop\n"));
  ASSERT_TRUE(link.add("a.o"));
  // The symbol's own value, 0x4000, wins over the default of 0x1000 passed here. The absolute
  // symbol has no type of its own, and the call makes it an object.
  ASSERT_TRUE(_vexa_elf_stack_size_symbol(link.output, &link.info, "__stack_size", 0x1000));
  EXPECT_EQ(link.info.stack_size_request, 0x4000);
  EXPECT_EQ(link.real("__stack_size")->elf_type, STT_OBJECT);
  // Given twice: reported, the first value stays.
  ASSERT_TRUE(_vexa_elf_stack_size_symbol(link.output, &link.info, "__stack_size", 0x1000));
  EXPECT_TRUE(link.saw_message("out: stack size specified and __stack_size set"));
}

TEST(ElfLinkDynamic, AnUndefinedStackSizeSymbolReceivesTheSize) {
  Link other(LINK_OUTPUT_PDE);
  ASSERT_TRUE(other.assemble("b.o", " .text\n lui a0,%hi(__stack)\n"));
  ASSERT_TRUE(other.add("b.o"));
  // The object only refers to __stack and no size was requested, so the default 0x2000 becomes the
  // value of a new absolute definition. It is a plain number and must not move with a section.
  ASSERT_TRUE(_vexa_elf_stack_size_symbol(other.output, &other.info, "__stack", 0x2000));
  elf_link_entry *s = other.real("__stack");
  ASSERT_EQ(s->base.state, LINK_DEFINED);
  EXPECT_EQ(s->base.u.def.value, 0x2000u);
  EXPECT_TRUE(vexa_is_abs_section(s->base.u.def.section));
}

TEST(ElfLinkDynamic, EmptyDynamicRelocationAndPltSectionsAreStripped) {
  Link link(LINK_OUTPUT_SHARED);
  ASSERT_TRUE(link.assemble("a.o", " .text\n nop\n"));
  ASSERT_TRUE(link.add("a.o"));
  ASSERT_TRUE(link.table->dynamic_sections_made);
  vexa_section *text = link.output_section(".text", ALLOC | LOAD | CODE | CONTENTS, 0x1000);
  // .text and .dynamic are given a size so that they survive. The three sections left at size zero
  // are the ones to be removed.
  text->size = 4;
  vexa_section *plt = link.output_section(".plt", ALLOC | LOAD | CODE | CONTENTS, 0x1010);
  vexa_section *rela_plt = link.output_section(".rela.plt", ALLOC | LOAD | CONTENTS, 0x1020);
  vexa_section *rela_dyn = link.output_section(".rela.dyn", ALLOC | LOAD | CONTENTS, 0x1030);
  vexa_section *dynamic = link.output_section(".dynamic", ALLOC | LOAD | CONTENTS, 0x2000);
  dynamic->size = 16;
  // The linker-made PLT sections are mapped to their output sections, as a layout would do.
  // Without this the strip could not connect an empty output section with its input.
  Link::place(link.table->plt_section, plt, 0);
  Link::place(link.table->plt_reloc_section, rela_plt, 0);
  for (uint64_t tag : {DT_NEEDED, DT_PLTRELSZ, DT_PLTREL, DT_JMPREL, DT_HASH})
    ASSERT_TRUE(_vexa_elf_add_dynamic_tag(&link.info, tag, 1));
  // Taken before the strip, because the section must not shrink: the freed entries at its end
  // become DT_NULL.
  const uint64_t tags_size = vexa_find_linker_created_section(link.table->dynamic_owner, ".dynamic")->size;
  const uint32_t count = link.output->num_sections;
  ASSERT_TRUE(_vexa_elf_strip_empty_dynamic_sections(&link.info)) << vexa_error_text(vexa_last_error());
  EXPECT_EQ(link.output->num_sections, count - 3);
  std::vector<std::string> left;
  for (vexa_section *s = link.output->first_section; s != nullptr; s = s->next_section) left.push_back(s->name);
  EXPECT_EQ(left, (std::vector<std::string>{".text", ".dynamic"}));
  EXPECT_NE(link.table->plt_section->flags & EXCLUDE, 0u);
  // The output .plt is gone, so its input is pointed at the absolute section and does not keep a
  // pointer to a section that has left the list.
  EXPECT_TRUE(vexa_is_abs_section(link.table->plt_section->out_section));
  EXPECT_NE(rela_dyn->flags & EXCLUDE, 0u);
  // The PLT tags are gone, the others moved down; the section keeps its size.
  auto tags = tags_of(link);
  // Still five entries, since the size is unchanged: DT_NEEDED and DT_HASH move to the front, and
  // the space of the three PLT tags follows them.
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags[0].first, DT_NEEDED);
  EXPECT_EQ(tags[1].first, DT_HASH);
  EXPECT_EQ(tags[2].first, DT_NULL);
  EXPECT_EQ(vexa_find_linker_created_section(link.table->dynamic_owner, ".dynamic")->size, tags_size);
}

}  // namespace
