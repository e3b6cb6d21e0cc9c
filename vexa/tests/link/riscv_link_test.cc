// The RISC-V link table and its entries, the relocation scan's counts and
// refusals, the sizing of the GOT for a static link followed by relocation,
// and the PLT header and entry words.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-dynreloc.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/riscv/riscv-link.h>
#include <vexa/riscv/riscv-relocs.h>

#include "link/support/link_harness.h"

namespace {

using link_harness::Bytes;
using link_harness::Link;

// The RISC-V dynamic-section maker in both back ends while a test runs.
struct RiscvDynamicSections {
  // Both old pointers are read before either slot is overwritten. The back-end records are globals
  // shared by the whole test program, so the change would otherwise reach later tests; the
  // destructor puts the pointers back, also when an ASSERT leaves a test early.
  RiscvDynamicSections() {
    saved64 = riscv_elf64_backend_data.make_dynamic_sections;
    saved32 = riscv_elf32_backend_data.make_dynamic_sections;
    riscv_elf64_backend_data.make_dynamic_sections = riscv_elf_create_dynamic_sections;
    riscv_elf32_backend_data.make_dynamic_sections = riscv_elf_create_dynamic_sections;
  }
  ~RiscvDynamicSections() {
    riscv_elf64_backend_data.make_dynamic_sections = saved64;
    riscv_elf32_backend_data.make_dynamic_sections = saved32;
  }
  bool (*saved64)(vexa *, vexa_link_info *);
  bool (*saved32)(vexa *, vexa_link_info *);
};

// Must run before any input is entered, because symbols entered earlier would live in the table
// released here. The ASSERT returns from this helper alone, so a test that calls it goes on
// running after a failure.
void use_riscv_table(Link &link) {
  link.output->link_slot.table->release_table(link.output);
  vexa_link_hash_table *t = riscv_elf_new_link_table(link.output);
  ASSERT_NE(t, nullptr);
  // Two views of one table: the link code reaches it through info, the harness through its ELF
  // pointer. Both have to change together, or the tests would look symbols up in the released
  // table. The cast relies on the generic table standing first in the ELF one.
  link.info.link_table = t;
  link.table = reinterpret_cast<elf_link_table *>(t);
}

// Valid only for entries made by the RISC-V table, where the ELF entry is the first part of a
// riscv_link_entry; with another table got_kind would be read from beyond the entry.
riscv_link_entry *rv(elf_link_entry *e) { return reinterpret_cast<riscv_link_entry *>(e); }

// Assembles and enters an input, then scans the relocations of its sections
// in order; the scan's answer for the first section that fails, else true.
bool scan(Link &link, vexa *input) {
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
    // Sections without records are passed over before loading, since a null result from the loader
    // counts as a failure below.
    if (s->num_relocs == 0) continue;
    // With false as the last argument the records are not kept with the section, so they are freed
    // here, before the scan's answer is looked at, and a refusal does not leak them.
    elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(input, s, nullptr, nullptr, false);
    if (relocs == nullptr) return false;
    const bool ok = riscv_elf_scan_relocs(input, &link.info, s, relocs);
    std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

// Null when assembling or opening fails. A failed add is recorded as a test failure but still
// returns the handle, so a caller's null check does not show that the symbols were entered.
vexa *enter(Link &link, const std::string &object, const std::string &source) {
  if (!link.assemble(object, source)) return nullptr;
  vexa *h = link.open(object);
  EXPECT_NE(h, nullptr);
  if (h != nullptr) {
    EXPECT_TRUE(link.add(h));
  }
  return h;
}

TEST(RiscvLinkTable, MadeWithItsOwnEntries) {
  Link link(LINK_OUTPUT_PDE);
  use_riscv_table(link);
  riscv_link_table *t = riscv_link_table_of(&link.info);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->elf.owner_id, 37u);
  EXPECT_EQ(t->elf.base.table_kind, LINK_TABLE_ELF);
  EXPECT_EQ(t->max_alignment, ~uint64_t{0});
  EXPECT_EQ(t->tdata_dyn_section, nullptr);
  // The name is new to the table, so this lookup makes the entry, and the checks below read what
  // the RISC-V entry maker puts in it before any relocation or definition has touched it.
  auto *e = reinterpret_cast<riscv_link_entry *>(
      vexa_link_find_symbol(link.info.link_table, "sym", true, true, false));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->got_kind, 0);
  EXPECT_EQ(e->elf.dynamic_index, -1);
  EXPECT_EQ(e->elf.base.state, LINK_NEW);
}

TEST(RiscvLinkTable, IndirectEntryHandsOverItsGotKind) {
  Link link(LINK_OUTPUT_PDE);
  use_riscv_table(link);
  auto *direct = reinterpret_cast<elf_link_entry *>(
      vexa_link_find_symbol(link.info.link_table, "direct", true, true, false));
  auto *indirect = reinterpret_cast<elf_link_entry *>(
      vexa_link_find_symbol(link.info.link_table, "indirect", true, true, false));
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(indirect, nullptr);
  // The merge is set up by hand: the entry has to be in the indirect state and point at its
  // target, as it would after one symbol name was made to stand for another.
  indirect->base.state = LINK_INDIRECT;
  indirect->base.u.indirect.target = &direct->base;
  rv(indirect)->got_kind = RISCV_GOT_TLS_IE;
  // The direct symbol goes into the merge with no GOT references of its own, so it has no kind
  // that could clash with the one handed over. Afterwards the indirect entry is back at 0 and the
  // kind is held in one place.
  direct->got_info.refcount = 0;
  riscv_elf_merge_indirect(&link.info, direct, indirect);
  EXPECT_EQ(rv(direct)->got_kind, RISCV_GOT_TLS_IE);
  EXPECT_EQ(rv(indirect)->got_kind, 0);
}

TEST(RiscvScan, GotKindsAndPltCounts) {
  // Declared before the Link, so it is destroyed after it and the slots stay swapped for the
  // link's whole life.
  RiscvDynamicSections riscv_sections;
  Link link(LINK_OUTPUT_SHARED);
  use_riscv_table(link);
  vexa *a = enter(link, "a.o",
                  "1: auipc a0,%tls_gd_pcrel_hi(v)\n"
                  "addi a0,a0,%pcrel_lo(1b)\n"
                  "2: auipc a1,%tls_ie_pcrel_hi(v)\n"
                  "ld a1,%pcrel_lo(2b)(a1)\n"
                  "call f@plt\n"
                  "3: auipc a2,%got_pcrel_hi(g)\n"
                  "ld a2,%pcrel_lo(3b)(a2)\n"
                  ".section .tbss,\"awT\",@nobits\n.globl v\nv: .zero 4\n");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(scan(link, a));
  riscv_link_table *t = riscv_link_table_of(&link.info);
  // No test code sets the owner here: the scan picks the input that first needs the dynamic
  // sections, and they are attached to it.
  EXPECT_EQ(t->elf.dynamic_owner, a);
  ASSERT_NE(t->elf.got_section, nullptr);
  EXPECT_STREQ(t->elf.got_section->name, ".got");
  // Just the reserved 8-byte word, although v and g both need entries: the scan counts references,
  // and room for entries is added later by the sizing step. The 16 bytes of .got.plt are likewise
  // two reserved words.
  EXPECT_EQ(t->elf.got_section->size, 8u);
  ASSERT_NE(t->elf.gotplt_section, nullptr);
  EXPECT_EQ(t->elf.gotplt_section->size, 16u);
  ASSERT_NE(t->elf.got_reloc_section, nullptr);
  EXPECT_STREQ(t->elf.got_reloc_section->name, ".rela.got");
  elf_link_entry *v = link.real("v");
  ASSERT_NE(v, nullptr);
  // The two thread-local kinds are combined as bits, because one symbol may need both a
  // general-dynamic pair and an initial-exec word. The count of 2 is one for each high-part
  // relocation; the low parts name the labels 1 and 2, not v.
  EXPECT_EQ(rv(v)->got_kind, RISCV_GOT_TLS_GD | RISCV_GOT_TLS_IE);
  EXPECT_EQ(v->got_info.refcount, 2);
  elf_link_entry *f = link.real("f");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->wants_plt);
  EXPECT_EQ(f->plt_info.refcount, 1);
  elf_link_entry *g = link.real("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(rv(g)->got_kind, RISCV_GOT_NORMAL);
  EXPECT_TRUE(link.messages.empty());
}

TEST(RiscvScan, NormalAndThreadLocalUseOfOneSymbolFails) {
  Link link(LINK_OUTPUT_SHARED);
  use_riscv_table(link);
  // The records are scanned in order, so x is first noted as initial-exec and the ordinary GOT
  // reference after it meets that kind. Unlike two thread-local kinds, these cannot be combined,
  // and the scan stops with false.
  vexa *a = enter(link, "a.o", "1: auipc a1,%tls_ie_pcrel_hi(x)\nld a1,%pcrel_lo(1b)(a1)\n2: auipc a0,%got_pcrel_hi(x)\nld a0,%pcrel_lo(2b)(a0)\n");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(scan(link, a));
  EXPECT_TRUE(link.saw_message("a.o: `x' accessed both as normal and thread local symbol"));
}

TEST(RiscvScan, AbsoluteHighPartsArePositionDependent) {
  // R_RISCV_HI20 holds part of an absolute address, so both position-independent outputs refuse
  // it. R_RISCV_TPREL_HI20 is refused for a shared object but accepted for a PIE, because an
  // executable's own thread-local block has an offset from the thread pointer that is known at
  // link time.
  struct Row {
    unsigned kind;
    const char *source;
    bool ok;
    const char *message;
  } rows[] = {
      {LINK_OUTPUT_PIE, "lui a0,%hi(x)\n", false,
       "a.o: relocation R_RISCV_HI20 against `x' can not be used when making a shared object; recompile with -fPIC"},
      {LINK_OUTPUT_SHARED, "lui a0,%hi(x)\n", false,
       "a.o: relocation R_RISCV_HI20 against `x' can not be used when making a shared object; recompile with -fPIC"},
      {LINK_OUTPUT_SHARED, "lui a0,%tprel_hi(t)\n", false,
       "a.o: relocation R_RISCV_TPREL_HI20 against `t' can not be used when making a shared object; recompile "
       "with -fPIC"},
      {LINK_OUTPUT_PDE, "lui a0,%hi(x)\n", true, nullptr},
      {LINK_OUTPUT_PIE, "call x\n", true, nullptr},
      {LINK_OUTPUT_PIE, "lui a0,%tprel_hi(t)\n", true, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.source) + " kind " + std::to_string(r.kind));
    // A new link for each row keeps the messages, symbols and sections of a refused row out of the
    // next one.
    Link link(r.kind);
    use_riscv_table(link);
    vexa *a = enter(link, "a.o", r.source);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(scan(link, a), r.ok);
    if (r.message != nullptr) {
      EXPECT_TRUE(link.saw_message(r.message)) << (link.messages.empty() ? "" : link.messages[0]);
      EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
    }
  }
}

TEST(RiscvScan, DataWordsInSharedOutputCountDynamicRelocations) {
  Link link(LINK_OUTPUT_SHARED);
  use_riscv_table(link);
  vexa *a = enter(link, "a.o", ".data\nl: .dword l\n.dword ext\n.dword ext\n");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(scan(link, a));
  vexa_section *data = vexa_find_section_named(a, ".data");
  // The section for the dynamic relocations hangs off the input section that needs them, and its
  // name is .rela followed by that section's name.
  vexa_section *rela = elf_section_data_of(data)->dynamic_reloc_section;
  ASSERT_NE(rela, nullptr);
  EXPECT_STREQ(rela->name, ".rela.data");
  elf_link_entry *ext = link.real("ext");
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(ext->dyn_reloc_tallies, nullptr);
  // References are tallied per symbol and per input section: the two words naming ext share one
  // record with count 2, and next is null because no other section refers to it.
  EXPECT_EQ(ext->dyn_reloc_tallies->section, data);
  EXPECT_EQ(ext->dyn_reloc_tallies->count, 2u);
  EXPECT_EQ(ext->dyn_reloc_tallies->next, nullptr);
  // A local symbol has no table entry to carry a tally, so l's single reference is counted on the
  // data of the section.
  auto *local = static_cast<dyn_reloc_tally *>(elf_section_data_of(data)->local_dynrel);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->count, 1u);
}

TEST(RiscvScan, BadSymbolIndex) {
  Link link(LINK_OUTPUT_PDE);
  use_riscv_table(link);
  vexa *a = enter(link, "a.o", "lui a0,%hi(x)\n");
  ASSERT_NE(a, nullptr);
  vexa_section *text = vexa_find_section_named(a, ".text");
  elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(a, text, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  // The records are damaged in a copy, so the loaded buffer can be freed at once and nothing has
  // to be released when a check below returns early.
  std::vector<elf_reloc_entry> copy(relocs, relocs + text->num_relocs);
  std::free(relocs);
  // In a 64-bit record the upper 32 bits of r_info are the symbol index and the lower 32 the type.
  // Index 900 lies far past the few symbols of a.o, while the type stays one the scan would
  // otherwise accept.
  copy[0].r_info = (uint64_t{900} << 32) | R_RISCV_HI20;
  EXPECT_FALSE(riscv_elf_scan_relocs(a, &link.info, text, copy.data()));
  EXPECT_TRUE(link.saw_message("a.o: bad symbol index: 900"));
}

// Initial-exec TLS in position-independent output needs the static TLS block.
TEST(RiscvScan, InitialExecTlsSetsStaticTlsOnlyWhenPositionIndependent) {
  for (unsigned kind : {LINK_OUTPUT_SHARED, LINK_OUTPUT_PIE, LINK_OUTPUT_PDE}) {
    SCOPED_TRACE(kind);
    Link link(kind);
    vexa *a = enter(link, "a.o", "1: auipc a1,%tls_ie_pcrel_hi(v)\nld a1,%pcrel_lo(1b)(a1)\n");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(scan(link, a));
    // The whole flag word is compared, so a stray flag set by the scan would fail here too, not
    // just a missing DF_STATIC_TLS.
    EXPECT_EQ(link.info.dt_flags, kind == LINK_OUTPUT_PDE ? 0u : DF_STATIC_TLS);
  }
}

// Enters `source` in a shared link (with the dynamic sections made first when
// `dynamic_sections`), scans it, places its .rodata in an output section that is read-only
// or not and sizes the dynamic contents: DF_TEXTREL is set exactly for read-only output.
// `rodata` is the input's .rodata.
void size_rodata(Link &link, const char *source, bool read_only, bool dynamic_sections, vexa_section **rodata) {
  // The ASSERTs return from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
  // without that they would go on with a null rodata. The order matters: the scan makes the
  // tallies, placing gives the section its output, and sizing reads both.
  vexa *a = enter(link, "a.o", source);
  ASSERT_NE(a, nullptr);
  if (dynamic_sections) {
    ASSERT_TRUE(vexa_elf_make_dynamic_sections(a, &link.info));
  }
  ASSERT_TRUE(scan(link, a));
  *rodata = vexa_find_section_named(a, ".rodata");
  ASSERT_NE(*rodata, nullptr);
  // The input's .rodata is read-only in both cases, as its "a" flags say. Varying just the output
  // section shows that the output's flags decide about DF_TEXTREL.
  vexa_section *out = link.output_section(".rodata", read_only ? ALLOC | LOAD | READONLY : ALLOC | LOAD, 0x1000);
  Link::place(*rodata, out, 0);
  ASSERT_TRUE(riscv_elf_size_dynamic_contents(link.output, &link.info));
  EXPECT_EQ(link.info.dt_flags & DF_TEXTREL, read_only ? DF_TEXTREL : 0u);
}

// A local dynamic relocation in read-only output text makes the loader write
// the text: DF_TEXTREL.
TEST(RiscvSizing, DynamicRelocationInReadOnlySectionSetsTextrel) {
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only);
    Link link(LINK_OUTPUT_SHARED);
    vexa_section *rodata = nullptr;
    ASSERT_NO_FATAL_FAILURE(size_rodata(link, ".section .rodata,\"a\"\nl: .dword l\n", read_only, false, &rodata));
    vexa_section *rela = elf_section_data_of(rodata)->dynamic_reloc_section;
    ASSERT_NE(rela, nullptr);
    // One Elf64_Rela record: 8 bytes each for offset, info and addend.
    EXPECT_EQ(rela->size, 24u);
  }
}

// A dynamic relocation against a global in read-only output text is found by the check
// for text relocations (the map message names the symbol); the sizing walk notes whether
// any entry kept such a tally, and without one the check does not walk the table again.
TEST(RiscvSizing, GlobalDynamicRelocationInReadOnlySectionSetsTextrel) {
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only);
    Link link(LINK_OUTPUT_SHARED);
    vexa_section *rodata = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        size_rodata(link, ".globl g\n.section .rodata,\"a\"\nl: .dword g\n", read_only, true, &rodata));
    // The flag and the message go together: with read-only output the tally of g clears the flag,
    // which lets the check walk the symbols and report g once; with writable output the flag stays
    // 1 and no message is made.
    EXPECT_EQ(link.table->no_readonly_dynrelocs, read_only ? 0u : 1u);
    EXPECT_EQ(link.count_events("map_message %pB: dynamic relocation against `%pT' in read-only section `%pA'\n [a.o] [g]"),
              read_only ? 1u : 0u);
  }
}

// A local thread-local symbol takes the GOT words a global one takes: the
// general-dynamic pair, the initial-exec word after it, three words when used both
// ways; a record for each kind.
TEST(RiscvSizing, LocalTlsGotEntriesAreSizedAsGlobalOnes) {
  const std::string gd = "1: auipc a0,%tls_gd_pcrel_hi(v)\naddi a0,a0,%pcrel_lo(1b)\n";
  const std::string ie = "2: auipc a1,%tls_ie_pcrel_hi(v)\nld a1,%pcrel_lo(2b)(a1)\n";
  struct Case {
    // Expected growth of .got in 8-byte words, and the number of 24-byte records. For gd followed
    // by ie that is 3 words, 24 bytes, and 2 records, 48 bytes; the reversed order must give the
    // same, since the kinds are gathered before anything is sized.
    std::string code;
    uint64_t words, records;
  } cases[] = {{gd, 2, 1}, {ie, 1, 1}, {gd + ie, 3, 2}, {ie + gd, 3, 2}};
  for (unsigned kind : {LINK_OUTPUT_SHARED, LINK_OUTPUT_PDE})
    for (const Case &c : cases) {
      SCOPED_TRACE(c.code + (kind == LINK_OUTPUT_PDE ? " executable" : " shared"));
      RiscvDynamicSections riscv_sections;
      Link link(kind);
      use_riscv_table(link);
      vexa *a = enter(link, "a.o", c.code + ".section .tbss,\"awT\",@nobits\nv: .zero 4\n");
      ASSERT_NE(a, nullptr);
      ASSERT_TRUE(scan(link, a));
      riscv_link_table *t = riscv_link_table_of(&link.info);
      ASSERT_NE(t->elf.got_section, nullptr);
      // Read after the scan and before the sizing, when .got holds its reserved part alone, so the
      // difference below is the room given to v's entries.
      const uint64_t reserved = t->elf.got_section->size;
      ASSERT_TRUE(riscv_elf_size_dynamic_contents(link.output, &link.info));
      EXPECT_EQ(t->elf.got_section->size, reserved + 8 * c.words);
      ASSERT_NE(t->elf.got_reloc_section, nullptr);
      EXPECT_EQ(t->elf.got_reloc_section->size, 24 * c.records);
    }
}

// A shared library's data referenced from read-only data of an executable
// gets a copy relocation, unless copy relocations are forbidden.
TEST(RiscvPlace, CopyRelocationsCanBeForbidden) {
  for (bool forbid : {false, true}) {
    SCOPED_TRACE(forbid);
    Link link(LINK_OUTPUT_PDE);
    link.info.no_copy_relocs = forbid;
    link_harness::SharedLibrary lib;
    lib.soname = "libfoo.so";
    link_harness::DynSymbol d;
    d.name = "d";
    // A copy relocation copies the object into the executable, so the library's symbol needs a
    // size to say how many bytes to reserve.
    d.size = 4;
    lib.symbols.push_back(d);
    link.write("libfoo.so", link_harness::build_shared_library(lib));
    ASSERT_TRUE(link.add("libfoo.so"));
    vexa *a = enter(link, "a.o", ".section .rodata,\"a\"\n.dword d\n");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(scan(link, a));
    vexa_section *rodata = vexa_find_section_named(a, ".rodata");
    // The placing comes before the call under test because the choice of a copy relocation depends
    // on the reference ending up in read-only output.
    Link::place(rodata, link.output_section(".rodata", ALLOC | LOAD | READONLY, 0x1000), 0);
    elf_link_entry *e = link.real("d");
    ASSERT_NE(e, nullptr);
    // A precondition rather than a result: the scan must have marked the plain data reference.
    // Otherwise the cleared flag expected when copies are forbidden would prove nothing.
    ASSERT_TRUE(e->non_got_reference);
    ASSERT_TRUE(riscv_elf_place_dynamic_symbol(&link.info, e));
    EXPECT_EQ(e->non_got_reference, forbid ? 0u : 1u);
    EXPECT_EQ(e->wants_copy_reloc, forbid ? 0u : 1u);
  }
}

// Virtual-table records reach the garbage collector's notes; a slot offset of
// 2^24 or more is refused.
TEST(RiscvScan, VirtualTableRecordsAreNoted) {
  struct Case {
    uint32_t type;
    int64_t addend;
    bool ok;
  } cases[] = {{R_RISCV_GNU_VTINHERIT, 0, true}, {R_RISCV_GNU_VTENTRY, 8, true},
               {R_RISCV_GNU_VTENTRY, int64_t{1} << 24, false}, {R_RISCV_GNU_VTENTRY, -8, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.addend));
    Link link(LINK_OUTPUT_PDE);
    // The record to be changed sits at offset 0, inside vt, and names base. Its place therefore
    // identifies the derived table and its symbol the parent.
    vexa *a = enter(link, "a.o", ".data\n.globl vt\nvt: .dword base\n.dword 0\n.size vt, 16\n");
    ASSERT_NE(a, nullptr);
    vexa_section *data = vexa_find_section_named(a, ".data");
    elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(a, data, nullptr, nullptr, false);
    ASSERT_NE(relocs, nullptr);
    std::vector<elf_reloc_entry> copy(relocs, relocs + data->num_relocs);
    std::free(relocs);
    // The second .dword is a plain zero and makes no record, so the one left is the reference to
    // base.
    ASSERT_EQ(copy.size(), 1u);
    // Only the type in the low 32 bits is replaced; the symbol index in the upper half still names
    // base.
    copy[0].r_info = (copy[0].r_info & ~uint64_t{0xffffffff}) | c.type;
    copy[0].r_addend = c.addend;
    EXPECT_EQ(riscv_elf_scan_relocs(a, &link.info, data, copy.data()), c.ok);
    elf_link_entry *vt = link.real("vt");
    elf_link_entry *base = link.real("base");
    ASSERT_NE(vt, nullptr);
    ASSERT_NE(base, nullptr);
    if (c.type == R_RISCV_GNU_VTINHERIT) {
      ASSERT_NE(vt->vtable_or_section.vtable, nullptr);
      EXPECT_EQ(vt->vtable_or_section.vtable->parent_entry, base);
    } else if (c.ok) {
      ASSERT_NE(base->vtable_or_section.vtable, nullptr);
      // The addend is a byte offset into the table, and with 8-byte slots an addend of 8 marks
      // slot 1.
      EXPECT_EQ(base->vtable_or_section.vtable->used_slots[1], 1);
    } else {
      EXPECT_TRUE(link.saw_message("a.o: section '.data': corrupt VTENTRY entry"))
          << (link.messages.empty() ? "" : link.messages[0]);
      EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
    }
  }
}

TEST(RiscvPlt, HeaderAndEntryWords) {
  for (int bits : {64, 32}) {
    SCOPED_TRACE(bits);
    Link link(LINK_OUTPUT_PDE, bits);
    uint32_t h[8];
    // .got.plt 0x800 after .plt: hi 0x1000, lo -0x800.
    riscv_make_plt_header(link.output, 0x10800, 0x10000, h);
    // auipc t2,1. The distance 0x800 does not fit a signed 12-bit low part, so the high part
    // rounds up to 0x1000 and the low part becomes -0x800, the immediate in the words at h[2] and
    // h[4].
    EXPECT_EQ(h[0], 0x00001397u);
    EXPECT_EQ(h[1], 0x41c30333u);
    EXPECT_EQ(h[2], bits == 64 ? 0x8003be03u : 0x8003ae03u);
    // addi t1,t1,-44. An entry's jalr is its third word, so t1 arrives holding the entry's address
    // plus 12; taking off 32 for the header and those 12 leaves the entry's byte offset among the
    // entries.
    EXPECT_EQ(h[3], 0xfd430313u);
    EXPECT_EQ(h[4], 0x80038293u);
    // Turns the offset among 16-byte entries into an offset among GOT slots: a shift by 1 for
    // 8-byte slots, by 2 for 4-byte ones.
    EXPECT_EQ(h[5], bits == 64 ? 0x00135313u : 0x00235313u);
    // Loads the second reserved word of .got.plt, which lies at 8 or at 4 depending on the word
    // size.
    EXPECT_EQ(h[6], bits == 64 ? 0x0082b283u : 0x0042a283u);
    EXPECT_EQ(h[7], 0x000e0067u);
    uint32_t e[4];
    // The arguments are the address of the GOT slot and then that of the entry. Their distance
    // 0x1ff0 splits into a high part of 0x2000 and a low part of -0x10.
    riscv_make_plt_entry(link.output, 0x12010, 0x10020, e);
    EXPECT_EQ(e[0], 0x00002e17u);
    // The low part -0x10 is 0xff0 in the 12-bit immediate field, which starts at bit 20; the base
    // word is the load of t3 through t3, ld or lw.
    EXPECT_EQ(e[1], (bits == 64 ? 0x000e3e03u : 0x000e2e03u) + (0xff0u << 20));
    // jalr t1,t3: the link goes to t1, not ra, so the caller's return address survives and the
    // header can work out which entry was used.
    EXPECT_EQ(e[2], 0x000e0367u);
    EXPECT_EQ(e[3], 0x00000013u);
  }
}

TEST(RiscvPlt, DynamicRelocationClassesAndSymbolValues) {
  elf_reloc_entry r{0, R_RISCV_RELATIVE, 0};
  // With no link information and no section given, the class has to come from the record's type
  // alone.
  EXPECT_EQ(riscv_elf_dynamic_reloc_class(nullptr, nullptr, &r), 1);
  r.r_info = R_RISCV_COPY;
  EXPECT_EQ(riscv_elf_dynamic_reloc_class(nullptr, nullptr, &r), 2);
  // A nonzero symbol index shows that the upper half of r_info is masked off before the type is
  // compared.
  r.r_info = (uint64_t{3} << 32) | R_RISCV_JUMP_SLOT;
  EXPECT_EQ(riscv_elf_dynamic_reloc_class(nullptr, nullptr, &r), 4);
  r.r_info = R_RISCV_64;
  EXPECT_EQ(riscv_elf_dynamic_reloc_class(nullptr, nullptr, &r), 0);
  vexa_section plt{};
  plt.address = 0x1000;
  // Past the 32-byte header and two 16-byte entries: 0x1040.
  EXPECT_EQ(riscv_elf_plt_symbol_value(2, &plt, nullptr), 0x1000u + 32 + 32);
}

} // namespace

namespace {

TEST(RiscvSizing, StaticGotEntryIsFilledByRelocation) {
  Link link(LINK_OUTPUT_PDE);
  use_riscv_table(link);
  vexa *a = enter(link, "a.o",
                  ".option norvc\n"
                  "1: auipc a0,%got_pcrel_hi(x)\n"
                  "ld a0,%pcrel_lo(1b)(a0)\n"
                  ".data\nx: .dword 7\n");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(scan(link, a));
  ASSERT_TRUE(riscv_elf_size_dynamic_contents(link.output, &link.info));
  riscv_link_table *t = riscv_link_table_of(&link.info);
  vexa_section *got = t->elf.got_section;
  ASSERT_NE(got, nullptr);
  // x is a local symbol, so its entry is counted and sized through the input's own array of local
  // GOT data, not through the symbol table.
  EXPECT_EQ(got->size, 16u);  // the reserved word and x's entry
  ASSERT_NE(got->contents, nullptr);
  EXPECT_NE(t->elf.got_reloc_section->flags & EXCLUDE, 0u);  // no dynamic relocations
  auto *counters = static_cast<int64_t *>(elf_tdata(a)->local_got);
  ASSERT_NE(counters, nullptr);

  // The output addresses are given after sizing, when .got has its final size, and before
  // relocating, which computes the distances from them.
  Link::place(got, link.output_section(".got", got->flags, 0x20000), 0);
  vexa_section *text = vexa_find_section_named(a, ".text");
  vexa_section *data = vexa_find_section_named(a, ".data");
  Link::place(text, link.output_section(".text", text->flags, 0x10000), 0);
  Link::place(data, link.output_section(".data", data->flags, 0x30000), 0);

  Bytes contents(text->size);
  ASSERT_TRUE(vexa_section_fetch_contents(a, text, contents.data(), 0, text->size));
  elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(a, text, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  elf_file_data *fd = elf_tdata(a);
  // In an ELF symbol table sh_info is one more than the index of the last local symbol, so it is
  // also the number of local symbols, the null symbol included.
  const uint64_t locals = fd->symtab_hdr.sh_info;
  elf_sym_entry *syms = vexa_elf_get_elf_syms(a, &fd->symtab_hdr, locals, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(syms, nullptr);
  std::vector<vexa_section *> sections(locals, nullptr);
  // Gives the relocation pass the section of each local symbol. Undefined symbols and reserved
  // indexes, which are not below section_count, keep a null pointer, so the header array is not
  // read out of range.
  for (uint64_t i = 0; i < locals; i++)
    if (syms[i].st_shndx != 0 && syms[i].st_shndx < fd->section_count && fd->section_headers[syms[i].st_shndx])
      sections[i] = fd->section_headers[syms[i].st_shndx]->section;
  EXPECT_EQ(riscv_elf_relocate_section(link.output, &link.info, a, text, contents.data(), relocs, syms,
                                       sections.data()),
            1);
  std::free(relocs);
  std::free(syms);
  // auipc a0,0x10 / ld a0,8(a0): the GOT entry at 0x20008 holds x's address.
  EXPECT_EQ(contents, (Bytes{0x17, 0x05, 0x01, 0x00, 0x03, 0x35, 0x85, 0x00}));
  // x is at the start of .data, so the word after the reserved one is 0x30000, stored with the
  // lowest byte first. It is written during relocation because a static link has no loader to fill
  // it in.
  EXPECT_EQ(Bytes(got->contents + 8, got->contents + 16), (Bytes{0x00, 0x00, 0x03, 0, 0, 0, 0, 0}));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(link.events.empty()) << link.events.front();
}

} // namespace

namespace {

// Reads a little-endian word from the last byte down, so the result does not depend on the byte
// order or alignment rules of the machine running the test.
uint64_t get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
// The top byte is widened to unsigned before the shift, since as an int a value of 0x80 or more
// would be shifted into the sign bit.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(RiscvPlt, OneFunctionThroughThePlt) {
  Link link(LINK_OUTPUT_SHARED);
  use_riscv_table(link);
  vexa *a = enter(link, "a.o", "nop\n");
  ASSERT_NE(a, nullptr);
  riscv_link_table *t = riscv_link_table_of(&link.info);
  // No relocation scan runs in this test, so the owner, the dynamic sections and the mark that
  // they exist are all set up by hand.
  t->elf.dynamic_owner = a;
  ASSERT_TRUE(riscv_elf_create_dynamic_sections(a, &link.info));
  t->elf.dynamic_sections_made = 1;
  // Entering a.o for a shared output may already have made .dynamic.
  vexa_section *dynamic = vexa_find_linker_created_section(a, ".dynamic");
  if (dynamic == nullptr)
    dynamic = vexa_add_duplicate_section_flags(a, ".dynamic", ALLOC | LOAD | CONTENTS | LINKER_MADE);
  ASSERT_NE(dynamic, nullptr);
  // Tag and value pairs. The three zeros after DT_PLTGOT, DT_JMPREL and DT_PLTRELSZ are to be
  // filled in; the 7 after DT_NEEDED must come through unchanged.
  const uint64_t tags[] = {DT_PLTGOT, 0, DT_JMPREL, 0, 1 /* DT_NEEDED */, 7, DT_PLTRELSZ, 0, DT_NULL, 0};
  Bytes dyn_bytes;
  for (uint64_t w : tags)
    for (int i = 0; i < 8; i++) dyn_bytes.push_back(uint8_t(w >> (8 * i)));
  dynamic->size = dyn_bytes.size();
  dynamic->contents = dyn_bytes.data();

  elf_link_table &e = t->elf;
  // Sizes for a single function: .plt is the 32-byte header and one 16-byte entry, .got.plt two
  // reserved words and one slot, and .rela.plt one 24-byte record.
  struct Placed {
    vexa_section *s;
    uint64_t size;
    uint64_t address;
  } placed[] = {{e.plt_section, 48, 0x10000},
                {e.gotplt_section, 24, 0x10800},
                {e.got_section, 8, 0x11000},
                {dynamic, dynamic->size, 0x12000},
                {e.plt_reloc_section, 24, 0x13000}};
  std::vector<Bytes> buffers;
  buffers.reserve(5);
  for (auto &p : placed) {
    ASSERT_NE(p.s, nullptr);
    p.s->size = p.size;
    if (p.s != dynamic) {
      // Filled with 0xee rather than zero, so a word the code fails to write shows up even where
      // zero is expected.
      buffers.emplace_back(p.size, 0xee);
      p.s->contents = buffers.back().data();
    }
    Link::place(p.s, link.output_section(std::string("out") + p.s->name, p.s->flags, p.address), 0);
  }

  auto *f = reinterpret_cast<elf_link_entry *>(vexa_link_find_symbol(link.info.link_table, "f", true, true, false));
  ASSERT_NE(f, nullptr);
  f->base.state = LINK_UNDEFINED;
  // Offset 32 is the first entry, directly after the header, at 0x10020. The all-ones GOT offset
  // below leaves f with a PLT entry and no GOT entry of its own.
  f->plt_info.offset = 32;
  f->got_info.offset = ~uint64_t{0};
  f->dynamic_index = 5;
  elf_sym_entry sym{};
  // The output symbol starts with a section and the PLT entry's address, and both must be cleared:
  // f is not defined in this object, and a dynamic symbol that kept them would look like a
  // definition.
  sym.st_shndx = 3;
  sym.st_value = 0x10020;
  ASSERT_TRUE(riscv_elf_complete_dynamic_symbol(link.output, &link.info, f, &sym));
  EXPECT_EQ(sym.st_shndx, 0u);
  EXPECT_EQ(sym.st_value, 0u);
  ASSERT_TRUE(riscv_elf_complete_dynamic_sections(link.output, &link.info));

  const uint8_t *plt = e.plt_section->contents;
  const uint32_t header[8] = {0x00001397, 0x41c30333, 0x8003be03, 0xfd430313,
                              0x80038293, 0x00135313, 0x0082b283, 0x000e0067};
  for (int i = 0; i < 8; i++) EXPECT_EQ(get32(plt + 4 * i), header[i]) << i;
  // The entry at 0x10020 loads its slot at 0x10810.
  const uint32_t entry[4] = {0x00000e17, 0x7f0e3e03, 0x000e0367, 0x00000013};
  for (int i = 0; i < 4; i++) EXPECT_EQ(get32(plt + 32 + 4 * i), entry[i]) << i;
  const uint8_t *gotplt = e.gotplt_section->contents;
  // The reserved words are all ones and zero. The slot of f starts with the address of .plt, so a
  // first call through it enters the header, which goes on to the resolver.
  EXPECT_EQ(get64(gotplt), ~uint64_t{0});
  EXPECT_EQ(get64(gotplt + 8), 0u);
  EXPECT_EQ(get64(gotplt + 16), 0x10000u);
  EXPECT_EQ(get64(e.got_section->contents), 0x12000u);
  const uint8_t *rela = e.plt_reloc_section->contents;
  // The jump-slot record names the slot at 0x10810 by address and f by its dynamic index 5.
  EXPECT_EQ(get64(rela), 0x10810u);
  EXPECT_EQ(get64(rela + 8), (uint64_t{5} << 32) | R_RISCV_JUMP_SLOT);
  EXPECT_EQ(get64(rela + 16), 0u);
  // Each pair takes 16 bytes with its value in the second half, so the values of the first four
  // pairs are at 8, 24, 40 and 56.
  EXPECT_EQ(get64(dyn_bytes.data() + 8), 0x10800u);
  EXPECT_EQ(get64(dyn_bytes.data() + 24), 0x13000u);
  EXPECT_EQ(get64(dyn_bytes.data() + 40), 7u);
  EXPECT_EQ(get64(dyn_bytes.data() + 56), 24u);
  EXPECT_EQ(elf_section_data_of(e.plt_section->out_section)->this_hdr.sh_entsize, 16u);
  EXPECT_EQ(elf_section_data_of(e.gotplt_section->out_section)->this_hdr.sh_entsize, 8u);
  // The sections point into buffers on this function's stack; the pointers are cleared before the
  // buffers go, as the Link is destroyed after them.
  for (auto &p : placed) p.s->contents = nullptr;
}

} // namespace

namespace {

// The back-end values and the link slots wired so far.
TEST(RiscvBackEnd, ValuesAndWiredSlots) {
  for (const elf_backend_data *bed : {&riscv_elf64_backend_data, &riscv_elf32_backend_data}) {
    // The records are told apart by address, so the same checks serve both word sizes, with the
    // GOT's reserved word as the one value that differs.
    const bool is64 = bed == &riscv_elf64_backend_data;
    SCOPED_TRACE(is64 ? "64" : "32");
    EXPECT_EQ(bed->feature_bits, 0x003e8e78u);
    EXPECT_EQ(bed->got_reserved_bytes, is64 ? 8u : 4u);
    EXPECT_EQ(bed->dynamic_section_flags, 0x104103u);
    EXPECT_EQ(bed->private_data_id, 37u);
    EXPECT_EQ(bed->apply_section_relocs, &riscv_elf_relocate_section);
    EXPECT_EQ(bed->complete_dynamic_symbol, &riscv_elf_complete_dynamic_symbol);
    EXPECT_EQ(bed->complete_dynamic_sections, &riscv_elf_complete_dynamic_sections);
    EXPECT_EQ(bed->dynamic_reloc_class, &riscv_elf_dynamic_reloc_class);
    EXPECT_EQ(bed->plt_symbol_value, &riscv_elf_plt_symbol_value);
    EXPECT_EQ(bed->make_dynamic_sections, &riscv_elf_create_dynamic_sections);
    EXPECT_EQ(bed->scan_section_relocs, &riscv_elf_scan_relocs);
    EXPECT_EQ(bed->place_dynamic_symbol, &riscv_elf_place_dynamic_symbol);
    EXPECT_EQ(bed->size_dynamic_contents, &riscv_elf_size_dynamic_contents);
    EXPECT_EQ(bed->merge_indirect_symbol, &riscv_elf_merge_indirect);
  }
  // The relaxation and table-making hooks belong to the target vectors rather than the back-end
  // records, so they are checked separately for both word sizes.
  for (const vexa_target *target : {&elf64_littleriscv_vec, &elf32_littleriscv_vec}) {
    SCOPED_TRACE(target->target_name);
    EXPECT_EQ(target->relax_input_section, &riscv_elf_relax_input_section);
    EXPECT_EQ(target->new_link_table, &riscv_elf_new_link_table);
  }
}

// PLT entry i of the synthetic "@plt" symbols: after the 32-byte header, 16 bytes each.
TEST(RiscvBackEnd, PltSymbolValue) {
  vexa_section plt{};
  plt.address = 0x10400;
  EXPECT_EQ(riscv_elf_plt_symbol_value(0, &plt, nullptr), 0x10420u);
  // 0x10400 + 32 + 3 * 16 = 0x10450.
  EXPECT_EQ(riscv_elf_plt_symbol_value(3, &plt, nullptr), 0x10450u);
}

} // namespace
