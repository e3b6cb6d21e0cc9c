// Section garbage collection, virtual-table bookkeeping, link-once and group deduplication,
// and the discarded-symbol test of the pruning.

#include <vexa/elf/elf-gc.h>
#include <vexa/link/generic-link.h>

#include <chrono>

#include "support/link_harness.h"

namespace {

using link_harness::Link;

vexa_section *section_of(vexa *input, const char *name) { return vexa_find_section_named(input, name); }

// A missing section fails the test on the spot and then yields false, so
// EXPECT_FALSE(excluded(...)) cannot pass silently when the name is misspelt or the assembler
// dropped the section.
bool excluded(vexa *input, const char *name) {
  vexa_section *s = section_of(input, name);
  EXPECT_NE(s, nullptr) << name;
  return s != nullptr && (s->flags & EXCLUDE) != 0;
}

// The recorded event holds the format unexpanded, followed by the input in brackets. The same
// string therefore matches whichever section of c.o is removed, and the count in the test below is
// what tells how many were.
const char removing[] = "info_message %P: removing unused section '%pA' in file '%pB'\n [c.o]";

TEST(ElfGc, UnreferencedSectionsGoNotesAndReferencedCodeStay) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("c.o",
                            ".section .text._start,\"ax\",@progbits\n.globl _start\n_start:\ncall used\nj _start\n"
                            ".section .text.used,\"ax\",@progbits\n.globl used\nused: ret\n"
                            ".section .text.unused,\"ax\",@progbits\nunused: ret\n"
                            ".section .data.unused,\"aw\",@progbits\n.word 1\n"
                            ".section .note.keep,\"a\",@note\n.word 0\n"
                            ".section .text.gone,\"ax\",@progbits\nnop\n"
                            ".section .debug_line.text.gone,\"\",@progbits\n.byte 0\n"
                            ".section .debug_info,\"\",@progbits\n.byte 0\n"));
  vexa *c = link.open("c.o");
  ASSERT_TRUE(link.add(c));
  // The list node lives on the stack and the link info merely points at it, so it must stay in
  // scope until the collection has returned.
  vexa_name_list root{nullptr, "_start"};
  link.info.gc_roots = &root;
  link.info.print_gc_sections = 1;
  ASSERT_TRUE(vexa_elf_drop_unused_sections(link.output, &link.info));
  // _start is the root. Its call and its jump back to itself are the relocations the marking can
  // follow, so .text.used is reached and .text.unused is not. The note stays although nothing
  // refers to it.
  EXPECT_FALSE(excluded(c, ".text._start"));
  EXPECT_FALSE(excluded(c, ".text.used"));
  EXPECT_FALSE(excluded(c, ".note.keep"));
  EXPECT_TRUE(excluded(c, ".text.unused"));
  EXPECT_TRUE(excluded(c, ".data.unused"));
  EXPECT_TRUE(excluded(c, ".text.gone"));
  // The line-table fragment of collected code goes with it; other debugging stays.
  EXPECT_TRUE(excluded(c, ".debug_line.text.gone"));
  EXPECT_FALSE(excluded(c, ".debug_info"));
  // The four are .text.unused, .data.unused, .text.gone and .debug_line.text.gone. The events
  // appear because print_gc_sections is set; a collection without it reports nothing.
  EXPECT_EQ(link.count_events(removing), 4u);
  // Marking is recorded on the symbol as well as on its section: the call from _start reached the
  // global used.
  EXPECT_TRUE(link.real("used")->gc_marked);
}

TEST(ElfGc, KeptCodeKeepsWhatItsFramesReference) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("e.o",
                            ".section .text._start,\"ax\",@progbits\n.globl _start\n_start:\n.cfi_startproc\n"
                            ".cfi_lsda 0x1b, .Lx\nnop\n.cfi_endproc\n"
                            ".section .text.unused,\"ax\",@progbits\nunused:\n.cfi_startproc\n"
                            ".cfi_lsda 0x1b, .Ly\nnop\n.cfi_endproc\n"
                            ".section .gcc_except_table.a,\"a\",@progbits\n.Lx: .word 1\n"
                            ".section .gcc_except_table.b,\"a\",@progbits\n.Ly: .word 2\n"));
  vexa *e = link.open("e.o");
  ASSERT_TRUE(link.add(e));
  vexa_section *eh = section_of(e, ".eh_frame");
  ASSERT_NE(eh, nullptr);
  eh->flags |= GC_KEEP;  // as a script's KEEP would
  vexa_name_list root{nullptr, "_start"};
  link.info.gc_roots = &root;
  ASSERT_TRUE(vexa_elf_drop_unused_sections(link.output, &link.info));
  // Collection parses the frames of the input before it marks, and leaves the parsed section
  // recorded in the input's ELF data.
  EXPECT_EQ(elf_tdata(e)->eh_frame_section, eh);
  EXPECT_FALSE(excluded(e, ".eh_frame"));
  EXPECT_FALSE(excluded(e, ".gcc_except_table.a"));
  // Both tables are referenced from the same kept .eh_frame, .a by the entry of _start and .b by
  // the entry of .text.unused. If keeping the frame section counted as a reference from its whole
  // contents, .b and .text.unused would both survive. An entry's references count when the code it
  // describes is kept.
  EXPECT_TRUE(excluded(e, ".gcc_except_table.b"));
  EXPECT_TRUE(excluded(e, ".text.unused"));
  // The parsed frames then go through the pruning, as in every link, which also releases
  // what the parse kept.
  vexa_section *out = link.output_section(".eh_frame", ALLOC | LOAD | READONLY, 0x2000);
  out->align_log2 = 3;
  Link::place(eh, out, 0);
  // A result of -1 is failure. Both 0, nothing changed, and 1, something was edited, are
  // acceptable here.
  EXPECT_NE(vexa_elf_drop_unneeded_debug_info(link.output, &link.info), -1);
}

TEST(ElfGc, NoteInAGroupLivesOnlyWithItsGroup) {
  // Two links that differ in one instruction: a nop in the first, so nothing reaches the group,
  // and a call to k in the second.
  for (bool referenced : {false, true}) {
    Link link(LINK_OUTPUT_PDE);
    ASSERT_TRUE(link.assemble("n.o", std::string(".section .text._start,\"ax\",@progbits\n.globl _start\n_start:\n") +
                                         (referenced ? "call k\n" : "nop\n") +
                                         ".section .text.k,\"axG\",@progbits,grp,comdat\n.globl k\nk: ret\n"
                                         ".section .note.g,\"aG\",@note,grp,comdat\n.word 0\n"
                                         ".section .note.plain,\"a\",@note\n.word 0\n"));
    vexa *n = link.open("n.o");
    ASSERT_TRUE(link.add(n));
    vexa_name_list root{nullptr, "_start"};
    link.info.gc_roots = &root;
    ASSERT_TRUE(vexa_elf_drop_unused_sections(link.output, &link.info));
    EXPECT_FALSE(excluded(n, ".note.plain"));
    // No relocation points at .note.g in either pass. Marking .text.k through the call brings in
    // the other member of grp, and without the call the note loses the protection that .note.plain
    // enjoys for standing outside a group.
    EXPECT_EQ(excluded(n, ".note.g"), !referenced);
    EXPECT_EQ(excluded(n, ".text.k"), !referenced);
  }
}

TEST(ElfGc, StartSymbolKeepsEverySectionOfItsName) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".section .text._start,\"ax\",@progbits\n.globl _start\n_start:\n"
                                   "la a0, __start_mysec\n.section mysec,\"aw\",@progbits\n.word 1\n"));
  ASSERT_TRUE(link.assemble("b.o", ".section mysec,\"aw\",@progbits\n.word 2\n"));
  vexa *a = link.open("a.o");
  vexa *b = link.open("b.o");
  ASSERT_TRUE(link.add(a) && link.add(b));
  // As the linker defines a start symbol of a section name.
  elf_link_entry *start = link.real("__start_mysec");
  ASSERT_NE(start, nullptr);
  vexa_section *mine = section_of(a, "mysec");
  start->base.state = LINK_DEFINED;
  start->base.u.def.section = mine;
  start->base.u.def.value = 0;
  start->section_bound_symbol = 1;
  start->vtable_or_section.section = mine;
  vexa_name_list root{nullptr, "_start"};
  link.info.gc_roots = &root;
  ASSERT_TRUE(vexa_elf_drop_unused_sections(link.output, &link.info));
  // The la in _start refers to the symbol and not to mysec itself, so the section is kept by way
  // of the bound-symbol record.
  EXPECT_FALSE(excluded(a, "mysec"));
  // Only sections of that name in the input of the symbol's section.
  EXPECT_TRUE(excluded(b, "mysec"));
}

TEST(ElfGc, GotOffsetsGoToCountedEntries) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".data\n.globl x, y\nx: .word 1\ny: .word 2\n"));
  ASSERT_TRUE(link.add("a.o"));
  // The counts go in through got_info.refcount and the offsets come back through got_info.offset.
  // With 2 references x gets the first entry, offset 0. With a count of 0 y gets no entry, which
  // is written as all ones, because 0 is itself a valid offset.
  link.real("x")->got_info.refcount = 2;
  link.real("y")->got_info.refcount = 0;
  ASSERT_TRUE(vexa_elf_assign_gc_got_offsets(link.output, &link.info));
  EXPECT_EQ(link.real("x")->got_info.offset, 0u);
  EXPECT_EQ(link.real("y")->got_info.offset, ~uint64_t{0});
}

// No root is given, so .text.x is not reached. In the first test .debug_info stays because other
// sections of its input are kept; here it would be the sole survivor, so it goes too. The event
// count is 0 because print_gc_sections is not set.
TEST(ElfGc, OnlyDebuggingSectionsWouldSurviveSoNothingDoes) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("d.o", ".section .text.x,\"ax\",@progbits\nnop\n.section .debug_info,\"\",@progbits\n.byte 0\n"));
  vexa *d = link.open("d.o");
  ASSERT_TRUE(link.add(d));
  ASSERT_TRUE(vexa_elf_drop_unused_sections(link.output, &link.info));
  EXPECT_TRUE(excluded(d, ".text.x"));
  EXPECT_TRUE(excluded(d, ".debug_info"));
  EXPECT_EQ(link.count_events("info_message"), 0u);
}

TEST(ElfGc, PatchableEntriesWithoutLinkedToSectionStopTheLink) {
  Link link(LINK_OUTPUT_PDE);
  // The section is declared without the flag and operand that would name a linked-to section, so
  // the collection cannot tell which code the entries belong to. It reports this once and returns
  // false instead of guessing.
  ASSERT_TRUE(link.assemble("p.o", ".text\nnop\n.section __patchable_function_entries,\"aw\",@progbits\n.dword 0\n"));
  ASSERT_TRUE(link.add("p.o"));
  EXPECT_FALSE(vexa_elf_drop_unused_sections(link.output, &link.info));
  EXPECT_EQ(link.count_events("error_message %F%P: %pB(%pA): error: need linked-to section for --gc-sections\n [p.o]"),
            1u);
}

TEST(ElfGc, GenericOutputIgnoresTheOption) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".section .text.x,\"ax\",@progbits\nnop\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  // The output decides whether collection is possible. This one is opened for a generic target,
  // with its format set before the call, while the inputs and the link info are still those of the
  // RISC-V link.
  vexa *generic = vexa_open_for_write("g.out", "elf64-little");
  ASSERT_NE(generic, nullptr);
  ASSERT_TRUE(vexa_assign_format(generic, VEXA_FORMAT_OBJECT));
  // The unsupported case is a success with a warning, so callers must not take true to mean that
  // sections were collected. The unreferenced .text.x keeps its flags.
  EXPECT_TRUE(vexa_elf_drop_unused_sections(generic, &link.info));
  vexa_close_without_writing(generic);
  EXPECT_TRUE(link.saw_message("warning: gc-sections option ignored"));
  EXPECT_FALSE(excluded(a, ".text.x"));
}

// An object of `count` sections .t0, .t1, ... where each refers to the next (R_RISCV_64
// against the next section's symbol), a global "start" in .t0 and an unreferenced .u. More
// sections than a 16-bit index holds: extended numbering and an extension-index table.
link_harness::Bytes chain_object(unsigned count) {
  elf_builder::builder b(true, false, 243);
  // Section index 0 is the null section, so .t<i> has index i + 1. The sections are laid out as
  // .t0 to .t<count-1> at 1 to count, the count - 1 relocation sections up to 2 * count - 1, .u at
  // 2 * count, .strtab next and .symtab at 2 * count + 2. Adding a section in between shifts the
  // indices used below.
  for (unsigned i = 0; i < count; ++i)
    b.add({.name = ".t" + std::to_string(i), .type = 1, .flags = 2, .data = link_harness::Bytes(8, 0), .align = 8});
  // The last section gets no relocation, since it has no successor; hence the bound of i + 1 <
  // count.
  for (unsigned i = 0; i + 1 < count; ++i) {
    elf_builder::bytes rela = b.writer();
    rela.u64(0);
    // The upper half of r_info is the symbol index and the lower half the type. Symbol n is the
    // section symbol of section n, so .t<i> refers to .t<i+1> through symbol i + 2. For i = 0 that
    // is symbol 2, which stands for section 2, .t1.
    rela.u64(uint64_t{i + 2} << 32 | 2);
    rela.u64(0);
    // The link names .symtab before it has been added, by its computed index, and info names the
    // section being relocated, .t<i> at i + 1.
    b.add({.name = ".rela.t" + std::to_string(i), .type = 4, .flags = 0x40, .data = rela.v, .link = 2 * count + 2, .info = i + 1,
           .align = 8, .entsize = 24});
  }
  const unsigned u = b.add({.name = ".u", .type = 1, .flags = 2, .data = link_harness::Bytes(8, 0), .align = 8});
  (void)u;
  const unsigned strtab = b.add({.name = ".strtab", .type = 3, .data = {0, 's', 't', 'a', 'r', 't', 0}});
  elf_builder::bytes syms = b.writer();
  elf_builder::bytes shndx = b.writer();
  // Writes one 24-byte symbol and one extension-index word, so the two tables stay parallel.
  // Indices from 0xff00 up are reserved in the 16-bit field: section 65279 is stored directly with
  // 0 in the extension table, while section 65280 is stored as 0xffff with 65280 in the extension
  // table.
  auto symbol = [&](uint32_t name, unsigned info, unsigned section) {
    syms.u32(name);
    syms.u8(info);
    syms.u8(0);
    syms.u16(section >= 0xff00 ? 0xffff : section);
    syms.u64(0);
    syms.u64(0);
    shndx.u32(section >= 0xff00 ? section : 0);
  };
  symbol(0, 0, 0);
  for (unsigned i = 0; i < count; ++i) symbol(0, 3, i + 1);  // STT_SECTION, local
  // Globals must follow the locals. The null symbol and the section symbols take indices 0 to
  // count, so this one is at count + 1, the value the symbol table gives as its info, the index of
  // the first non-local.
  symbol(1, 0x10, 1);  // global "start" in .t0
  const unsigned symtab = b.add({.name = ".symtab", .type = 2, .data = syms.v, .link = strtab, .info = count + 1,
                                 .align = 8, .entsize = 24});
  // Confirms the index that the relocation sections were given ahead of time. A mismatch would
  // make them link to a section that is not the symbol table.
  EXPECT_EQ(symtab, 2 * count + 2);
  b.add({.name = ".symtab_shndx", .type = 18, .data = shndx.v, .link = symtab, .align = 4, .entsize = 4});
  return b.build();
}

TEST(ElfGc, ALongChainOfReferencesIsFollowedWithoutRecursion) {
  // Well beyond the 0xff00 sections a plain 16-bit index can express, and each section is reached
  // solely through the one before it, so a marker that called itself per reference would nest
  // 100000 deep.
  constexpr unsigned count = 100000;
  Link link(LINK_OUTPUT_PDE);
  link.write("chain.o", chain_object(count));
  vexa *chain = link.open("chain.o");
  ASSERT_NE(chain, nullptr) << vexa_error_text(vexa_last_error());
  ASSERT_TRUE(link.add(chain));
  vexa_name_list root{nullptr, "start"};
  link.info.gc_roots = &root;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(vexa_elf_drop_unused_sections(link.output, &link.info));
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  unsigned kept = 0;
  // Walks the section list once rather than looking up 100000 names. The two-character test takes
  // in .t0 and its successors, and leaves out .rela.t<i>, .strtab, .symtab and .u, which differ in
  // their second character.
  for (vexa_section *s = chain->first_section; s != nullptr; s = s->next_section)
    if (s->name[0] == '.' && s->name[1] == 't' && (s->flags & EXCLUDE) == 0) ++kept;
  EXPECT_EQ(kept, count);
  EXPECT_TRUE(excluded(chain, ".u"));
  EXPECT_LT(seconds, 60.0);
}

// ---------------------------------------------------------------------------------------
// Virtual tables
// ---------------------------------------------------------------------------------------

const char vtable_source[] =
    ".text\n.globl f0, f1, f2\nf0: ret\nf1: ret\nf2: ret\n"
    ".data\n.globl vt\n.type vt,@object\n.size vt,24\nvt: .dword f0\n.dword f1\n.dword f2\n";

// The table has three 8-byte slots, and hence three relocations at offsets 0, 8 and 16. Uses are
// noted for the first two, so the sweep should clear the third and leave the others as they were
// read.
TEST(ElfGcVtable, UnusedSlotRelocationIsCleared) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", vtable_source));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  elf_link_entry *vt = link.real("vt");
  ASSERT_NE(vt, nullptr);
  vexa_section *data = section_of(a, ".data");
  // The table is identified by the symbol defined at the given section and offset, here vt at
  // offset 0 of .data. A null parent is recorded as VTABLE_NO_PARENT, which differs from a table
  // whose parent was never noted.
  ASSERT_TRUE(vexa_elf_note_vtable_parent(a, data, nullptr, 0));
  EXPECT_EQ(vt->vtable_or_section.vtable->parent_entry, VTABLE_NO_PARENT);
  ASSERT_TRUE(vexa_elf_note_vtable_slot_use(a, data, vt, 0));
  ASSERT_TRUE(vexa_elf_note_vtable_slot_use(a, data, vt, 8));
  bool ok = true;
  // Written as a hash-table callback: the return value says whether the traversal goes on, and
  // failure is reported through the flag, so both are checked.
  EXPECT_TRUE(_vexa_elf_gc_clear_unused_vtable_relocs(&vt->base, &ok));
  EXPECT_TRUE(ok);
  // The sweep edits the relocations cached on the section, which later steps of the link read in
  // place of the file's.
  elf_reloc_entry *relocs = elf_section_data_of(data)->relocs;
  ASSERT_NE(relocs, nullptr);
  ASSERT_EQ(data->num_relocs, 3u);
  EXPECT_EQ(relocs[0].r_offset, 0u);
  EXPECT_NE(relocs[0].r_info, 0u);
  EXPECT_EQ(relocs[1].r_offset, 8u);
  EXPECT_NE(relocs[1].r_info, 0u);
  // A cleared relocation is zeroed and not removed, so the count stays 3 and the entry that stood
  // at offset 16 now reads as a null relocation at offset 0. Code that walks the array must not
  // count on rising offsets afterwards.
  EXPECT_EQ(relocs[2].r_offset, 0u);
  EXPECT_EQ(relocs[2].r_info, 0u);
  EXPECT_EQ(relocs[2].r_addend, 0);
}

TEST(ElfGcVtable, CorruptEntriesAreRefusedWithoutWrites) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", vtable_source));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  elf_link_entry *vt = link.real("vt");
  vexa_section *data = section_of(a, ".data");
  // In order: an aligned offset near the top of the 64-bit range, which would wrap if the slot
  // size were added; a large one at 16 MiB; 24, the first offset past the slots at 0, 8 and 16;
  // and one well past the end.
  const uint64_t bad[] = {~uint64_t{7}, uint64_t{1} << 24, 24, 1000};
  for (uint64_t addend : bad) {
    // Reset in each pass, or the error left by the previous addend would satisfy the check that
    // follows.
    vexa_set_error(VEXA_E_NONE);
    EXPECT_FALSE(vexa_elf_note_vtable_slot_use(a, data, vt, addend)) << addend;
    EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  }
  EXPECT_FALSE(vexa_elf_note_vtable_slot_use(a, data, nullptr, 0));
  // Four refused addends and one missing symbol give five identical messages.
  EXPECT_EQ(link.messages, std::vector<std::string>(5, "a.o: section '.data': corrupt VTENTRY entry"));
  // The record is not even created for a refused entry, so a bad one leaves no trace that a later
  // sweep could act on.
  EXPECT_EQ(vt->vtable_or_section.vtable, nullptr);
  link.messages.clear();
  vexa_set_error(VEXA_E_NONE);
  // Looks for a symbol at offset 4 while vt starts at 0. The match is on the exact start and not
  // on the extent, and the failure carries another error code than a corrupt slot does.
  EXPECT_FALSE(vexa_elf_note_vtable_parent(a, data, nullptr, 4));
  EXPECT_EQ(vexa_last_error(), VEXA_E_INVALID_OPERATION);
  EXPECT_EQ(link.messages, std::vector<std::string>{"a.o: .data+0x4: no symbol found for INHERIT"});
}

TEST(ElfGcVtable, SlotFlagsGrowWithTheEntries) {
  Link link(LINK_OUTPUT_PDE);
  std::string source = ".data\n.globl big\n.type big,@object\n.size big,4096\nbig: .skip 4096\n";
  ASSERT_TRUE(link.assemble("b.o", source));
  vexa *b = link.open("b.o");
  ASSERT_TRUE(link.add(b));
  elf_link_entry *big = link.real("big");
  vexa_section *data = section_of(b, ".data");
  // Notes 4096 / 8 = 512 slots in rising order, so the record has to grow while the flags already
  // set are carried over. The checks after the loop would show a flag lost in a move.
  for (uint64_t addend = 0; addend < 4096; addend += 8) ASSERT_TRUE(vexa_elf_note_vtable_slot_use(b, data, big, addend));
  vtable_record *v = big->vtable_or_section.vtable;
  EXPECT_EQ(v->covered_size, 4096u);
  for (uint64_t slot = 0; slot < 512; ++slot) EXPECT_EQ(v->used_slots[slot], 1) << slot;
  // The array has one element before slot 0, so used_slots points one element into its storage.
  // Noting uses must leave that element at 0.
  EXPECT_EQ(v->used_slots[-1], 0);
}

// ---------------------------------------------------------------------------------------
// Deduplication
// ---------------------------------------------------------------------------------------

class ElfDedupe : public ::testing::Test {
 protected:
  // The table is reached without a link argument, so it is shared by the whole process and
  // outlives a Link. Entries left over from another test would make a first copy look like a
  // duplicate, and would refer to sections of inputs that are gone.
  void SetUp() override { _vexa_already_linked_table_release(); }
  void TearDown() override { _vexa_already_linked_table_release(); }
};

// Returns the first group section, which is enough for inputs with a single group, and null when
// there is none.
vexa_section *group_section(vexa *input) {
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
    if ((s->flags & GROUP) != 0) return s;
  return nullptr;
}

// Being sent to the absolute section is the mark of a discarded input section. A null output
// section means it has not been placed yet, which is not the same.
bool discarded(vexa_section *s) { return s->out_section != nullptr && vexa_is_abs_section(s->out_section); }

TEST_F(ElfDedupe, LinkOnceKeys) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".section .gnu.linkonce.t.foo,\"ax\",@progbits\nret\n"
                                   ".section .gnu.linkonce.r.foo,\"a\",@progbits\n.byte 1\n"
                                   ".section .gnu.linkonce.xyz,\"a\",@progbits\n.byte 2\n"));
  ASSERT_TRUE(link.assemble("b.o", ".section .gnu.linkonce.t.foo,\"ax\",@progbits\nret\n"
                                   ".section .gnu.linkonce.xyz,\"a\",@progbits\n.byte 2\n"));
  ASSERT_TRUE(link.assemble("c.o", ".section .gnu.linkonce.t.foo,\"ax\",@progbits\nret\nret\n"));
  vexa *a = link.open("a.o");
  vexa *b = link.open("b.o");
  vexa *c = link.open("c.o");
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  vexa_section *at = section_of(a, ".gnu.linkonce.t.foo");
  vexa_section *ar = section_of(a, ".gnu.linkonce.r.foo");
  ASSERT_NE(at->flags & LINK_ONCE, 0u);
  // The result is true when the section was discarded as a duplicate, and false when it is kept or
  // there was nothing to do. The copy that is offered first wins, so the order of these calls
  // decides which input supplies foo.
  EXPECT_FALSE(vexa_elf_dedupe_section(a, at, &link.info));
  EXPECT_FALSE(vexa_elf_dedupe_section(a, ar, &link.info));  // its text comes from the same input
  EXPECT_FALSE(vexa_elf_dedupe_section(a, section_of(a, ".gnu.linkonce.xyz"), &link.info));
  vexa_section *bt = section_of(b, ".gnu.linkonce.t.foo");
  EXPECT_TRUE(vexa_elf_dedupe_section(b, bt, &link.info));
  EXPECT_TRUE(discarded(bt));
  EXPECT_EQ(bt->kept_twin, at);
  EXPECT_TRUE(vexa_elf_dedupe_section(b, section_of(b, ".gnu.linkonce.xyz"), &link.info));
  // Keys: the part after the kind letter, else the whole name.
  ASSERT_NE(_vexa_already_linked_find("foo"), nullptr);
  EXPECT_NE(_vexa_already_linked_find("foo")->first, nullptr);
  EXPECT_NE(_vexa_already_linked_find(".gnu.linkonce.xyz")->first, nullptr);
  // A kept copy of another size is forgotten.
  vexa_section *ct = section_of(c, ".gnu.linkonce.t.foo");
  EXPECT_TRUE(vexa_elf_dedupe_section(c, ct, &link.info));
  EXPECT_EQ(ct->kept_twin, at);
  // The lookup also writes. c's copy has two instructions against one in a's, so the sizes differ,
  // the result is null and kept_twin is reset. Until this call the field still names a's section,
  // so it should not be read directly as a usable replacement.
  EXPECT_EQ(_vexa_elf_kept_twin_section(ct, &link.info), nullptr);
  EXPECT_EQ(ct->kept_twin, nullptr);
  EXPECT_EQ(_vexa_elf_kept_twin_section(bt, &link.info), at);
  // Already discarded, or not link-once: nothing to do.
  EXPECT_FALSE(vexa_elf_dedupe_section(b, bt, &link.info));
  EXPECT_FALSE(vexa_elf_dedupe_section(a, section_of(a, ".text"), &link.info));
}

TEST_F(ElfDedupe, ReadOnlyLinkOnceFollowsTextOfAnotherInput) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".section .gnu.linkonce.t.foo,\"ax\",@progbits\nret\n"));
  ASSERT_TRUE(link.assemble("c.o", ".section .gnu.linkonce.r.foo,\"a\",@progbits\n.byte 1\n"));
  vexa *a = link.open("a.o");
  vexa *c = link.open("c.o");
  EXPECT_FALSE(vexa_elf_dedupe_section(a, section_of(a, ".gnu.linkonce.t.foo"), &link.info));
  vexa_section *cr = section_of(c, ".gnu.linkonce.r.foo");
  // No .r.foo has been seen before, yet this one is discarded: under the shared key foo there is a
  // kept .t.foo from another input. In the test above the same pair came from one input and both
  // were kept.
  EXPECT_TRUE(vexa_elf_dedupe_section(c, cr, &link.info));
  EXPECT_TRUE(discarded(cr));
}

TEST_F(ElfDedupe, ComdatGroupIsKeptOnce) {
  Link link(LINK_OUTPUT_PDE);
  const char source[] = ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\nf: ret\n";
  ASSERT_TRUE(link.assemble("a.o", source));
  ASSERT_TRUE(link.assemble("b.o", source));
  vexa *a = link.open("a.o");
  vexa *b = link.open("b.o");
  vexa_section *ga = group_section(a);
  vexa_section *gb = group_section(b);
  ASSERT_TRUE(ga != nullptr && gb != nullptr);
  EXPECT_FALSE(vexa_elf_dedupe_section(a, ga, &link.info));
  // Members go with their group.
  EXPECT_FALSE(vexa_elf_dedupe_section(b, section_of(b, ".text.f"), &link.info));
  // Discarding is driven by the group section, and its members are sent to the absolute section
  // along with it.
  EXPECT_TRUE(vexa_elf_dedupe_section(b, gb, &link.info));
  vexa_section *fb = section_of(b, ".text.f");
  EXPECT_TRUE(discarded(gb));
  EXPECT_TRUE(discarded(fb));
  // At first a member's twin is the kept group as a whole. The lookup on the next line narrows it
  // to the member of that group which matches, a's .text.f.
  EXPECT_EQ(fb->kept_twin, ga);
  EXPECT_EQ(_vexa_elf_kept_twin_section(fb, &link.info), section_of(a, ".text.f"));
}

TEST_F(ElfDedupe, SingleMemberGroupAndLinkOnceStandForEachOther) {
  const char group[] = ".section .text.bar,\"axG\",@progbits,bar,comdat\n.globl bar\nbar: ret\n";
  const char once[] = ".section .gnu.linkonce.t.bar,\"ax\",@progbits\n.globl bar\nbar: ret\n";
  for (int group_first = 0; group_first < 2; ++group_first) {
    // The fixture clears the table once per test, not once per pass, and the first pass left
    // entries for inputs of a Link that has since been destroyed.
    _vexa_already_linked_table_release();
    Link link(LINK_OUTPUT_PDE);
    ASSERT_TRUE(link.assemble("g.o", group));
    ASSERT_TRUE(link.assemble("l.o", once));
    vexa *g = link.open("g.o");
    vexa *l = link.open("l.o");
    vexa_section *gs = group_section(g);
    vexa_section *member = section_of(g, ".text.bar");
    vexa_section *ls = section_of(l, ".gnu.linkonce.t.bar");
    ASSERT_TRUE(gs != nullptr && member != nullptr && ls != nullptr);
    // The section names differ, so the pairing rests on both defining the same symbols, here the
    // global bar.
    EXPECT_TRUE(vexa_elf_sections_define_same_symbols(member, ls, &link.info));
    if (group_first) {
      EXPECT_FALSE(vexa_elf_dedupe_section(g, gs, &link.info));
      EXPECT_TRUE(vexa_elf_dedupe_section(l, ls, &link.info));
      // The twin is the member and not the group section, since the member is what can stand in
      // for a link-once section. In the other order the member points at the link-once section in
      // the same way.
      EXPECT_EQ(ls->kept_twin, member);
    } else {
      EXPECT_FALSE(vexa_elf_dedupe_section(l, ls, &link.info));
      EXPECT_TRUE(vexa_elf_dedupe_section(g, gs, &link.info));
      EXPECT_TRUE(discarded(member));
      EXPECT_EQ(member->kept_twin, ls);
    }
    // The comparison caches an index of symbols on each input, and it stays there until it is
    // released.
    _vexa_elf_release_symbol_index(g);
    _vexa_elf_release_symbol_index(l);
  }
}

TEST_F(ElfDedupe, SameSymbolsNeedSameNamesAndKinds) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".section .t,\"ax\",@progbits\n.globl x\n.type x,@function\nx: ret\n"));
  ASSERT_TRUE(link.assemble("b.o", ".section .t,\"ax\",@progbits\n.globl x\n.type x,@object\nx: ret\n"));
  ASSERT_TRUE(link.assemble("c.o", ".section .t,\"ax\",@progbits\n.globl y\n.type y,@function\ny: ret\n"));
  ASSERT_TRUE(link.assemble("d.o", ".section .t,\"ax\",@progbits\n.globl x\n.type x,@function\nx: ret\n"));
  vexa *a = link.open("a.o");
  vexa *b = link.open("b.o");
  vexa *c = link.open("c.o");
  vexa *d = link.open("d.o");
  for (bool reduce : {false, true}) {
    link.info.reduce_memory_overheads = reduce;
    // a and d agree in name and type. b has x as an object instead of a function, c defines y, and
    // a's .data defines no such symbol, so each of these fails for a different reason.
    EXPECT_TRUE(vexa_elf_sections_define_same_symbols(section_of(a, ".t"), section_of(d, ".t"), &link.info));
    EXPECT_FALSE(vexa_elf_sections_define_same_symbols(section_of(a, ".t"), section_of(b, ".t"), &link.info));
    EXPECT_FALSE(vexa_elf_sections_define_same_symbols(section_of(a, ".t"), section_of(c, ".t"), &link.info));
    EXPECT_FALSE(vexa_elf_sections_define_same_symbols(section_of(a, ".t"), section_of(a, ".data"), &link.info));
  }
  EXPECT_NE(elf_tdata(a)->section_symbols, nullptr);
  for (vexa *h : {a, b, c, d}) _vexa_elf_release_symbol_index(h);
  EXPECT_EQ(elf_tdata(a)->section_symbols, nullptr);
}

TEST(ElfSymbolIndex, GroupsBySectionIndexInTableOrder) {
  elf_sym_entry symbols[5] = {};
  const uint32_t shndx[5] = {0, 3, 1, 3, 1};
  for (int i = 0; i < 5; ++i) {
    symbols[i].st_shndx = shndx[i];
    symbols[i].st_name = static_cast<uint32_t>(10 + i);
    symbols[i].st_info = static_cast<unsigned char>(i);
  }
  // Symbols 2 and 4 belong to section 1, symbols 1 and 3 to section 3, and symbol 0, with section
  // index 0, to no group. Element 0 is a header whose count is the number of groups, 2; the groups
  // follow by rising section index, with names 12, 14 and 11, 13 in table order.
  section_symbol_index *index = _vexa_elf_build_symbol_index(5, symbols);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index[0].count, 2u);
  EXPECT_EQ(index[1].section_index, 1u);
  EXPECT_EQ(index[1].count, 2u);
  EXPECT_EQ(index[1].first[0].name, 12u);
  EXPECT_EQ(index[1].first[1].name, 14u);
  EXPECT_EQ(index[2].section_index, 3u);
  EXPECT_EQ(index[2].first[0].name, 11u);
  EXPECT_EQ(index[2].first[1].info, 3u);
  // The caller owns the index and gives it back with free, so it has to come from malloc.
  std::free(index);
}

// ---------------------------------------------------------------------------------------
// The discarded-symbol test of the pruning
// ---------------------------------------------------------------------------------------

// Locals that cannot be read when a walk needs them: the message names the input.
TEST(ElfPrune, UnreadableSymbolsNameTheirInput) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".text\nf: ret\n.data\n.dword f\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  elf_file_data *fd = elf_tdata(a);
  // Dropping the cached contents forces a read, and an offset of 1 TiB lies far beyond the end of
  // the file, so that read must fail.
  fd->symtab_hdr.contents = nullptr;
  fd->symtab_hdr.sh_offset = uint64_t{1} << 40;
  reloc_walk_cursor cursor;
  EXPECT_FALSE(_vexa_elf_open_symbol_cursor(&cursor, &link.info, a));
  EXPECT_EQ(link.count_events("error_message %P%X: %pB: can not read symbols: %E\n [a.o]"), 1u);
}

TEST(ElfPrune, RelocationsAgainstDiscardedCodeAreGone) {
  Link link(LINK_OUTPUT_PDE);
  ASSERT_TRUE(link.assemble("a.o", ".section .text.f,\"ax\",@progbits\nf: ret\n"
                                   ".section .text.g,\"ax\",@progbits\ng: ret\n"
                                   ".section .info,\"a\",@progbits\n.dword f\n.dword g\n.dword 0\n"));
  vexa *a = link.open("a.o");
  ASSERT_TRUE(link.add(a));
  section_of(a, ".text.f")->out_section = vexa_abs_section;
  reloc_walk_cursor cursor;
  vexa_section *info_section = section_of(a, ".info");
  ASSERT_TRUE(_vexa_elf_open_reloc_cursor(&cursor, &link.info, info_section));
  // The offset selects the relocation. At 0 it is against f, whose section was discarded above; at
  // 8 against g, whose section was not; at 16 there is a plain zero without a relocation, which
  // counts as not gone.
  EXPECT_TRUE(vexa_elf_reloc_symbol_gone(0, &cursor));
  EXPECT_FALSE(vexa_elf_reloc_symbol_gone(8, &cursor));
  EXPECT_FALSE(vexa_elf_reloc_symbol_gone(16, &cursor));
  _vexa_elf_close_reloc_cursor(&cursor, info_section);
  // Nothing prunes under the traditional format.
  link.info.traditional_format = 1;
  // The discarded .text.f is still referenced, so a result of 0 comes from the option and not from
  // a lack of work.
  EXPECT_EQ(vexa_elf_drop_unneeded_debug_info(link.output, &link.info), 0);
}

TEST(ElfPrune, FramesBeforeTheLastArePaddedAndTrailingEmptyOnesLeave) {
  Link link(LINK_OUTPUT_PDE);
  const char frame[] = ".text\n.globl f\nf:\n.cfi_startproc\nnop\n.cfi_endproc\n";
  ASSERT_TRUE(link.assemble("a.o", frame));
  ASSERT_TRUE(link.assemble("b.o", ".text\n.globl g\ng:\n.cfi_startproc\naddi sp, sp, -16\n.cfi_def_cfa_offset 16\n"
                                   "addi sp, sp, 16\n.cfi_def_cfa_offset 0\nret\n.cfi_endproc\n"));
  ASSERT_TRUE(link.assemble("c.o", ".text\nnop\n.section .eh_frame,\"a\",@progbits\n"));
  vexa *a = link.open("a.o");
  vexa *b = link.open("b.o");
  vexa *c = link.open("c.o");
  ASSERT_TRUE(link.add(a) && link.add(b) && link.add(c));
  vexa_section *text = link.output_section(".text", ALLOC | LOAD | CODE | READONLY, 0x10000);
  vexa_section *out = link.output_section(".eh_frame", ALLOC | LOAD | READONLY, 0x20000);
  // The padding follows the inputs' largest alignment (b's 16 bytes here), never the
  // output's alone: a script's ALIGN(0x80000000) on .eh_frame pads nothing to 2 GiB.
  out->align_log2 = 20;
  section_of(b, ".eh_frame")->align_log2 = 4;
  uint64_t at = 0, code = 0;
  for (vexa *h : {a, b, c}) {
    vexa_section *t = section_of(h, ".text");
    Link::place(t, text, code);
    code += t->size;
    vexa_section *e = section_of(h, ".eh_frame");
    ASSERT_NE(e, nullptr);
    Link::place(e, out, at);
    // The extra byte gives even an empty section a range of its own, so the three offsets are
    // strictly rising.
    at += e->size + 1;
  }
  ASSERT_EQ(section_of(c, ".eh_frame")->size, 0u);
  EXPECT_NE(vexa_elf_drop_unneeded_debug_info(link.output, &link.info), -1);
  // An empty table after the last one with entries is excluded. b then becomes the last and has to
  // stay.
  EXPECT_NE(section_of(c, ".eh_frame")->flags & EXCLUDE, 0u);
  // Rounding 40 up to 16 gives 48. With 8-byte alignment it would have stayed 40, and with the
  // output's own 2^20 it would have grown to 1 MiB.
  EXPECT_EQ(section_of(a, ".eh_frame")->size, 48u);  // 40 bytes of CIE and FDE, padded
  EXPECT_EQ(section_of(b, ".eh_frame")->flags & EXCLUDE, 0u);
}

// A global defined in .eh_frame past the entry of a discarded function moves back by that
// entry: the definition marks the section, and the walk that shifts such symbols runs only
// when a section that holds parsed entries carries that mark. A frame table without one
// is edited without the walk, and its symbols of the other kind (here in .text) stay.
TEST(ElfPrune, ASymbolInAnEditedFrameTableMovesWithItsEntry) {
  for (bool symbol_in_frames : {true, false}) {
    SCOPED_TRACE(symbol_in_frames);
    Link link(LINK_OUTPUT_PDE);
    // Each record is a 4-byte length of 16 plus 16 bytes, 20 in total: the CIE at 0, g's entry at
    // 20 and f's at 40, making 60. The second word of an entry is the distance from that word back
    // to the CIE, 24 for g and 44 for f, so f's has to be rewritten to 24 once g's entry has left.
    const std::string frames = std::string(".section .text.f,\"ax\",@progbits\n.globl f\nf: nop\n"
                                           ".section .text.g,\"ax\",@progbits\ng: nop\n"
                                           ".section .eh_frame,\"a\",@progbits\n"
                                           "cie: .4byte 16\n.4byte 0\n.byte 1\n.asciz \"zR\"\n.byte 1, 0x7c, 1, 1, 0x1b\n"
                                           ".byte 0x0c, 2, 0\n"
                                           "fde_g: .4byte 16\n.4byte fde_g + 4 - cie\n.4byte g - .\n.4byte 4\n.byte 0, 0, 0, 0\n") +
                               (symbol_in_frames ? ".globl ehsym\nehsym:\n" : "") +
                               "fde_f: .4byte 16\n.4byte fde_f + 4 - cie\n.4byte f - .\n.4byte 4\n.byte 0, 0, 0, 0\n";
    ASSERT_TRUE(link.assemble("a.o", frames));
    vexa *a = link.open("a.o");
    ASSERT_TRUE(link.add(a));
    vexa_section *text = link.output_section(".text", ALLOC | LOAD | CODE | READONLY, 0x10000);
    vexa_section *out = link.output_section(".eh_frame", ALLOC | LOAD | READONLY, 0x20000);
    Link::place(section_of(a, ".text.f"), text, 0);
    section_of(a, ".text.g")->out_section = vexa_abs_section;
    vexa_section *eh = section_of(a, ".eh_frame");
    ASSERT_NE(eh, nullptr);
    ASSERT_EQ(eh->size, 60u);
    Link::place(eh, out, 0);
    // The labels cie, fde_g and fde_f are defined in the section in both passes but are local, so
    // they do not set the mark; the global ehsym does.
    EXPECT_EQ(eh->defines_link_symbol, symbol_in_frames ? 1u : 0u);
    // The result is 1 because contents changed: g's 20 bytes leave and 60 becomes 40.
    EXPECT_EQ(vexa_elf_drop_unneeded_debug_info(link.output, &link.info), 1);
    EXPECT_EQ(eh->size, 40u);  // the CIE and f's entry
    if (symbol_in_frames) {
      elf_link_entry *sym = link.real("ehsym");
      ASSERT_NE(sym, nullptr);
      EXPECT_EQ(sym->base.u.def.section, eh);
      EXPECT_EQ(sym->base.u.def.value, 20u);  // was 40, before g's entry left
    }
    elf_link_entry *f = link.real("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->base.u.def.value, 0u);
  }
}

// ---------------------------------------------------------------------------------------
// Damaged inputs
// ---------------------------------------------------------------------------------------

TEST(ElfGcMutate, DamagedObjectsAreCollectedDedupedAndScannedOrRefused) {
  link_harness::Bytes image;
  {
    // This link serves to run the assembler. The object is copied into memory before the rounds
    // below overwrite m.o.
    Link link(LINK_OUTPUT_PDE);
    ASSERT_TRUE(link.assemble("m.o",
                              ".section .text._start,\"ax\",@progbits\n.globl _start\n_start:\n.cfi_startproc\n"
                              "call used\nla a0, vt\n.cfi_endproc\n"
                              ".section .text.used,\"ax\",@progbits\n.globl used\nused: ret\n"
                              ".section .text.f,\"axG\",@progbits,f,comdat\n.globl f\nf: ret\n"
                              ".section .gnu.linkonce.t.k,\"ax\",@progbits\nret\n"
                              ".section .data.rel,\"aw\",@progbits\n.globl vt\n.type vt,@object\n.size vt,16\n"
                              "vt: .dword used\n.dword f\n"
                              ".section .debug_info,\"\",@progbits\n.dword used\n"));
    std::ifstream in("m.o", std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(image.empty());
  // A fixed seed for a xorshift generator, so a failing round can be repeated. The state must not
  // be zero, since shifts and exclusive-ors would keep it at zero for good.
  uint64_t state = 0x2545f4914f6cdd1dull;
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int collected = 0;
  for (int round = 0; round < 400; ++round) {
    // Earlier rounds entered sections of inputs that no longer exist, and a lookup for the same
    // key would reach them.
    _vexa_already_linked_table_release();
    link_harness::Bytes bytes = image;
    const unsigned changes = 1 + static_cast<unsigned>(next() % 4);
    // The right side of an assignment is evaluated first, so the value is drawn before the
    // position. Splitting or reordering the two calls changes the sequence and with it the damage
    // of the following rounds. A byte may happen to receive the value it already had.
    for (unsigned i = 0; i < changes; ++i) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
    Link link(LINK_OUTPUT_PDE);
    link.write("m.o", bytes);
    vexa *m = link.open("m.o");
    // Refusing the file is a proper outcome. The steps after this take an input that was both
    // opened and added.
    if (m == nullptr || !link.add(m)) continue;
    // The results of the steps from here on are dropped on purpose: success and failure are
    // equally acceptable, and what is tested is that each step returns on inconsistent data.
    for (vexa_section *s = m->first_section; s != nullptr; s = s->next_section)
      (void)vexa_elf_dedupe_section(m, s, &link.info);
    (void)vexa_elf_scan_relocs(m, &link.info);
    vexa_name_list root{nullptr, "_start"};
    link.info.gc_roots = &root;
    // Counts a round once its input has been entered, whatever the collection then returns.
    ++collected;
    (void)vexa_elf_drop_unused_sections(link.output, &link.info);
    vexa_section *eh = section_of(m, ".eh_frame");
    // The damage may have hit the section's name or header, so the section can be missing. When
    // present it is placed in an output section, as the pruning expects of frames.
    if (eh != nullptr) {
      vexa_section *out = link.output_section(".eh_frame", ALLOC | LOAD | READONLY, 0x2000);
      Link::place(eh, out, 0);
    }
    (void)vexa_elf_drop_unneeded_debug_info(link.output, &link.info);
    _vexa_elf_release_symbol_index(m);
  }
  // This test does not use the fixture, so it has to clear the shared table itself after the last
  // round.
  _vexa_already_linked_table_release();
  // Most damage leaves a file that is still entered and goes through all of it.
  EXPECT_GT(collected, 100);
}

}  // namespace
