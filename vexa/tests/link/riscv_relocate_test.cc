// Relocation of RISC-V input sections made by the assembler, through the link
// harness: the bytes of each instruction after the pass, pc-relative pairs,
// calls to undefined weak functions, thread-pointer offsets, overflow and
// dangerous-relocation reports, bad symbol indexes and damaged records.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <vexa/elf/elf-syms.h>
#include <vexa/riscv/riscv-link.h>
#include <vexa/riscv/riscv-relocs.h>

#include "link/riscv_test_support.h"
#include "link/support/link_harness.h"

namespace {

using link_harness::Bytes;
using link_harness::Link;

// Callbacks the harness leaves empty, recorded into the current link's events.
void cb_overflow(vexa_link_info *, vexa_link_hash_entry *entry, const char *name, const char *reloc_name,
                 int64_t addend, vexa *input, vexa_section *section, uint64_t offset) {
  // Fields are joined by single spaces in a fixed order, since tests compare the whole string. A
  // link without a hash entry gives "(none)" in the second place; for a global symbol its name
  // shows up twice, as in "reloc_overflow far far R_RISCV_BRANCH 0 a.o .text 0".
  link_harness::current_link()->events.push_back(
      std::string("reloc_overflow ") + (entry != nullptr ? entry->root.key : "(none)") + " " + name + " " +
      reloc_name + " " + std::to_string(addend) + " " + input->file_name + " " + section->name + " " +
      std::to_string(offset));
}
// The offset comes last, so a test can count reports by the text up to the section name and ignore
// where in the section they arose.
void cb_dangerous(vexa_link_info *, const char *message, vexa *input, vexa_section *section, uint64_t offset) {
  link_harness::current_link()->events.push_back(std::string("dangerous_reloc ") + message + " " +
                                                 input->file_name + " " + section->name + " " +
                                                 std::to_string(offset));
}

// One input section's relocation pass with everything it needs read from the
// input the way the final link reads it.
struct Pass {
  Bytes contents;
  // The pass itself answers 0 or 1; -1 remains when relocate() gives up before calling it, so
  // neither expected value matches by accident.
  int result = -1;
  // The same array the pass worked on, not a copy taken before it, so a test can look at records
  // the pass rewrote.
  std::vector<elf_reloc_entry> relocs;
};

// Fixture whose helpers run one section's pass in isolation. A test builds a Link, installs the
// RISC-V table, adds its inputs and then calls relocate(); steps that a full link would do in
// between, such as choosing the TLS section, are set by hand in the test.
class Relocate : public ::testing::Test {
 protected:
  // Replaces the harness table by the RISC-V one (before any symbol is added).
  static void riscv_table(Link &link) {
    // The harness's own table is released through its own hook while the output still refers to
    // it; after the next call that reference would no longer lead to the old one.
    link.output->link_slot.table->release_table(link.output);
    vexa_link_hash_table *t = riscv_elf_new_link_table(link.output);
    ASSERT_NE(t, nullptr);
    // The link info and the harness must name the same table: the pass is handed link.info, while
    // tests reach it through link.table. The cast gives a second view of one object, not a second
    // table.
    link.info.link_table = t;
    link.table = reinterpret_cast<elf_link_table *>(t);
    link.callbacks.reloc_overflow = cb_overflow;
    link.callbacks.dangerous_reloc = cb_dangerous;
  }

  static vexa_section *section(vexa *input, const char *name) { return vexa_find_section_named(input, name); }

  // Reads the section's contents and relocations; `edit` may damage the
  // records before the pass runs.
  template <typename Edit>
  static Pass relocate(Link &link, vexa *input, const char *name, Edit edit) {
    // The return value keeps result at -1 on an early exit, and the EXPECT before each exit makes
    // the test fail there instead of crashing on a null pointer.
    Pass p;
    vexa_section *s = section(input, name);
    EXPECT_NE(s, nullptr) << name;
    if (s == nullptr) return p;
    p.contents.resize(s->size);
    EXPECT_TRUE(vexa_section_fetch_contents(input, s, p.contents.data(), 0, s->size));
    elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(input, s, nullptr, nullptr, false);
    EXPECT_NE(relocs, nullptr);
    if (relocs == nullptr) return p;
    // The records are copied so that the malloc'ed array can be freed at once and the vector can
    // travel back in the Pass.
    p.relocs.assign(relocs, relocs + s->num_relocs);
    std::free(relocs);
    // Damage is done after loading, so that the pass meets the bad records itself and the loader's
    // reading is not affected by them.
    edit(p.relocs);
    elf_file_data *fd = elf_tdata(input);
    // In an ELF symbol table sh_info is the index of the first non-global symbol's successor, that
    // is, the number of local symbols, so just the locals are read here. Globals are found through
    // the link table.
    const uint64_t locals = fd->symtab_hdr.sh_info;
    elf_sym_entry *syms = vexa_elf_get_elf_syms(input, &fd->symtab_hdr, locals, 0, nullptr, nullptr, nullptr);
    std::vector<vexa_section *> sections = riscv_test_support::local_sections(input, syms, locals);
    // The local symbols and their sections are parallel arrays with the same indexes. Both must
    // outlive this call, which is why the symbols are freed after it.
    p.result = riscv_elf_relocate_section(link.output, &link.info, input, s, p.contents.data(), p.relocs.data(),
                                          syms, sections.data());
    std::free(syms);
    return p;
  }
  static Pass relocate(Link &link, vexa *input, const char *name) {
    return relocate(link, input, name, [](std::vector<elf_reloc_entry> &) {});
  }

  // The pairs in `at` give a section name and the address to place it at; the expected instruction
  // words in the tests are computed from these addresses.
  static vexa *input(Link &link, const std::string &object, const std::string &source,
                     std::vector<std::pair<std::string, uint64_t>> at, const std::string &march = "") {
    return riscv_test_support::placed_input(link, object, source, at, march);
  }
};

TEST_F(Relocate, CallPairAndRet) {
  // The same ten bytes are expected for both word sizes: AUIPC and JALR take four each, and the
  // compressed ret takes two. With f right behind the pair at 0x10008, the distance from the AUIPC
  // is 8.
  for (int bits : {64, 32}) {
    SCOPED_TRACE(bits);
    Link link(LINK_OUTPUT_PDE, bits);
    riscv_table(link);
    vexa *a = input(link, "a.o", ".globl _start\n_start: call f\nf: ret\n", {{".text", 0x10000}},
                    "");
    ASSERT_NE(a, nullptr);
    Pass p = relocate(link, a, ".text");
    EXPECT_EQ(p.result, 1);
    // Not relaxed: AUIPC 0, JALR 8.
    EXPECT_EQ(p.contents, (Bytes{0x97, 0x00, 0x00, 0x00, 0xe7, 0x80, 0x80, 0x00, 0x82, 0x80}));
    EXPECT_TRUE(link.events.empty()) << link.events.front();
  }
}

TEST_F(Relocate, AbsoluteAndPcRelativePairs) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  vexa *a = input(link, "a.o",
                  ".option norvc\n"
                  ".text\n"
                  "lui a0,%hi(x)\n"
                  "addi a0,a0,%lo(x)\n"
                  "sw a1,%lo(x)(a0)\n"
                  "1: auipc a2,%pcrel_hi(y)\n"
                  "addi a2,a2,%pcrel_lo(1b)\n"
                  "sd a3,%pcrel_lo(1b)(a2)\n"
                  ".data\n"
                  ".globl x\nx: .word 0\n",
                  {{".text", 0x10000}, {".data", 0x12345800}});
  ASSERT_NE(a, nullptr);
  // y is defined by a second input added after the first, so the reference in a.o has to be
  // resolved through the link table.
  vexa *b = input(link, "b.o", ".data\n.globl y\n.space 0x40\ny: .word 0\n", {{".data", 0x10000 + 0x12345000}},
                  "");
  ASSERT_NE(b, nullptr);
  Pass p = relocate(link, a, ".text");
  EXPECT_EQ(p.result, 1);
  ASSERT_EQ(p.contents.size(), 24u);
  auto word = [&](size_t at) {
    return p.contents[at] | p.contents[at + 1] << 8 | p.contents[at + 2] << 16 | uint32_t(p.contents[at + 3]) << 24;
  };
  // The low twelve bits of 0x12345800 are 0x800, which the ADDI and the store read as -2048. The
  // high part is therefore rounded up: (0x12345800 + 0x800) >> 12 = 0x12346, and 0x12346000 -
  // 0x800 gives x again.
  EXPECT_EQ(word(0), 0x12346537u);  // lui a0,0x12346
  EXPECT_EQ(word(4), 0x80050513u);  // addi a0,a0,-2048
  EXPECT_EQ(word(8), 0x80b52023u);  // sw a1,-2048(a0)
  // y is 0x12345040 - 0xc bytes after the AUIPC at 0x1000c.
  const uint64_t off = 0x10000 + 0x12345040 - 0x1000c;
  // off is 0x12345034, so adding 0x800 does not carry and the high part stays 0x12345000. The low
  // part is 0x34.
  const uint64_t hi = (off + 0x800) & 0xfffff000;
  EXPECT_EQ(word(12), uint32_t(hi | 0x617));
  EXPECT_EQ(word(16), uint32_t(((off & 0xfff) << 20) | 0x60613));
  // Both low parts name the AUIPC's label and so use its distance to y, not one measured from
  // their own addresses. A store splits the value: 0x34 puts 1 in the upper seven bits and 0x14 in
  // the lower five.
  EXPECT_EQ(word(20), uint32_t(((off >> 5) & 0x7f) << 25 | (off & 0x1f) << 7 | 0xd63023));
  EXPECT_TRUE(link.events.empty()) << link.events.front();
}

TEST_F(Relocate, UndefinedWeakCallInStaticLink) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  // The code sits at a nonzero address so that a call to address 0 differs from a call to the
  // AUIPC itself. The JALR's base register has to change from ra to zero; with ra left in place, a
  // zero offset would jump back to the AUIPC.
  vexa *a = input(link, "a.o", ".option norvc\n"
                  ".weak g\n_start: call g\n", {{".text", 0x200000}});
  ASSERT_NE(a, nullptr);
  Pass p = relocate(link, a, ".text");
  EXPECT_EQ(p.result, 1);
  // auipc ra,0 / jalr ra,0(zero): address 0.
  EXPECT_EQ(p.contents, (Bytes{0x97, 0x00, 0x00, 0x00, 0xe7, 0x00, 0x00, 0x00}));
}

TEST_F(Relocate, ThreadPointerOffsets) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  vexa *a = input(link, "a.o",
                  ".option norvc\n"
                  "lui a5,%tprel_hi(v)\n"
                  "add a5,a5,tp,%tprel_add(v)\n"
                  "lw a0,%tprel_lo(v)(a5)\n"
                  ".section .tdata,\"awT\",@progbits\n"
                  ".word 0, 0\nv: .word 5\n",
                  {{".text", 0x10000}, {".tdata", 0x20000}});
  ASSERT_NE(a, nullptr);
  // The pass measures thread-pointer offsets from this output section, so it must be set first. v
  // lies behind two words, at offset 8: the high part is 0, the add keeps its bits, and the load
  // gets 8.
  link.table->tls_section = section(a, ".tdata")->out_section;
  Pass p = relocate(link, a, ".text");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.contents, (Bytes{0xb7, 0x07, 0x00, 0x00, 0xb3, 0x87, 0x47, 0x00, 0x03, 0xa5, 0x87, 0x00}));
}

TEST_F(Relocate, OverflowIsReportedAndTheFieldKept) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  vexa *a = input(link, "a.o", ".option norvc\n"
                  "# beq a0,a1,far, which the assembler would expand\n"
                  ".reloc ., R_RISCV_BRANCH, far\n.word 0x00b50063\nj far\n", {{".text", 0x10000}});
  ASSERT_NE(a, nullptr);
  // far lands at 0x12000, 0x2000 bytes from the branch. A conditional branch reaches at most 4094
  // bytes forward, while the JAL at 0x10004 reaches about 1 MiB.
  vexa *b = input(link, "b.o", ".globl far\nfar: ret\n", {{".text", 0x10000 + 0x2000}});
  ASSERT_NE(b, nullptr);
  Pass p = relocate(link, a, ".text");
  // An overflow is told through the callback, not through the result, so the pass goes on to the
  // next record and still answers 1.
  EXPECT_EQ(p.result, 1);
  ASSERT_EQ(link.events.size(), 1u);
  EXPECT_EQ(link.events[0], "reloc_overflow far far R_RISCV_BRANCH 0 a.o .text 0");
  EXPECT_EQ(p.contents[0] | p.contents[1] << 8 | p.contents[2] << 16 | uint32_t(p.contents[3]) << 24,
            0x00b50063u);  // unchanged
  // The JAL after it reaches and is written: +0x1ffc.
  EXPECT_EQ(p.contents[4] | p.contents[5] << 8 | p.contents[6] << 16 | uint32_t(p.contents[7]) << 24,
            0x7fd0106fu);
}

// The high parts one section's pass recorded are gone when the next section's
// pass begins: low parts of .text.b naming instructions of high parts of .text
// (the first, one in the middle and the last of 300) find none.
TEST_F(Relocate, HighPartsOfOneSectionAreNotSeenByTheNext) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  std::string source = ".option norvc\n";
  // Every pair has its own label, and 300 pairs fill 2400 bytes, so .text ends at 0x10960, below
  // .text.b at 0x11000.
  for (int i = 0; i < 300; i++)
    source += ".Lh" + std::to_string(i) + ": auipc a1,%pcrel_hi(x)\naddi a1,a1,%pcrel_lo(.Lh" + std::to_string(i) +
              ")\n";
  source += ".section .text.b,\"ax\",@progbits\n";
  for (int i : {0, 150, 299}) source += "addi a0,a0,%pcrel_lo(.Lh" + std::to_string(i) + ")\n";
  source += ".data\nx: .word 0\n";
  vexa *a = input(link, "a.o", source, {{".text", 0x10000}, {".text.b", 0x11000}, {".data", 0x11800}});
  ASSERT_NE(a, nullptr);
  Pass first = relocate(link, a, ".text");
  EXPECT_EQ(first.result, 1);
  EXPECT_TRUE(link.events.empty()) << link.events.front();
  Pass second = relocate(link, a, ".text.b");
  EXPECT_EQ(second.result, 1);
  EXPECT_EQ(link.count_events("dangerous_reloc %pcrel_lo missing matching %pcrel_hi a.o .text.b"), 3u);
  // The events are not cleared between the passes, so a total of three also shows that the second
  // pass reported nothing besides the missing high parts.
  EXPECT_EQ(link.events.size(), 3u);
  // The first section's pairs each found their own high part: x - (0x10000 + 8i).
  for (uint32_t i : {0u, 299u}) {
    // For i = 0 the distance is 0x1800 and the ADDI holds 0x800; for i = 299 it is 0x11800 -
    // 0x10958 = 0xea8. A low part matched with another pair's high part would show a different
    // value.
    const uint32_t addi = first.contents[8 * i + 4] | first.contents[8 * i + 5] << 8 |
                          first.contents[8 * i + 6] << 16 | uint32_t(first.contents[8 * i + 7]) << 24;
    EXPECT_EQ(addi >> 20, (0x11800 - (0x10000 + 8 * i)) & 0xfff) << i;
  }
}

TEST_F(Relocate, BadLowPartsAreEachReported) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  // Labels 1 and 3 stand on the ADDIs themselves, where no high part exists. The good pair at 4,
  // the branch out of range at 16 and the LUI at 20 are mixed in to show that a bad record does
  // not keep its neighbours from being handled.
  vexa *a = input(link, "a.o",
                  ".option norvc\n"
                  "1: addi a0,a0,%pcrel_lo(1b)\n"
                  "2: auipc a1,%pcrel_hi(x)\n"
                  "addi a1,a1,%pcrel_lo(2b)\n"
                  "3: addi a2,a2,%pcrel_lo(3b)\n"
                  ".reloc ., R_RISCV_BRANCH, far\n.word 0x00b50063\n"
                  "lui a3,%hi(x)\n"
                  ".data\nx: .word 0\n",
                  {{".text", 0x10000}, {".data", 0x10800}});
  ASSERT_NE(a, nullptr);
  vexa *b = input(link, "b.o", ".globl far\nfar: ret\n", {{".text", 0x40000}});
  ASSERT_NE(b, nullptr);
  Pass p = relocate(link, a, ".text");
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(link.count_events("dangerous_reloc %pcrel_lo missing matching %pcrel_hi a.o .text"), 2u);
  EXPECT_EQ(link.count_events("reloc_overflow far"), 1u);
  EXPECT_EQ(link.events.size(), 3u);
  auto word = [&](size_t at) {
    return p.contents[at] | p.contents[at + 1] << 8 | p.contents[at + 2] << 16 | uint32_t(p.contents[at + 3]) << 24;
  };
  // x - 0x10004 = 0x7fc: AUIPC 0, ADDI 0x7fc.
  EXPECT_EQ(word(4), 0x00000597u);
  // These words show that the pair between two bad low parts still found its high part, and that
  // the last LUI was written after the overflow: (0x10800 + 0x800) >> 12 = 0x11.
  EXPECT_EQ(word(8), 0x7fc58593u);
  EXPECT_EQ(word(20), 0x000116b7u);  // lui a3,0x11 for 0x10800
}

TEST_F(Relocate, LowPartAddendPastBit11AndSectionSymbol) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  vexa *a = input(link, "a.o",
                  ".option norvc\n"
                  "1: auipc a1,%pcrel_hi(x)\n"
                  "addi a1,a1,%pcrel_lo(1b)\n"
                  ".data\n.globl x\nx: .word 0\n",
                  {{".text", 0x10000}, {".data", 0x10000 + 0x7f8}});
  ASSERT_NE(a, nullptr);
  // x is 0x7f8 past the AUIPC, so the high part is 0 and the low part just fits. The addend 0x10
  // makes it 0x808, above the largest signed 12-bit value 0x7ff, and the AUIPC would then need a
  // high part of 1.
  Pass p = relocate(link, a, ".text", [](std::vector<elf_reloc_entry> &r) {
    for (auto &e : r)
      if ((e.r_info & 0xffffffff) == R_RISCV_PCREL_LO12_I) e.r_addend = 0x10;
  });
  EXPECT_EQ(p.result, 1);
  ASSERT_EQ(link.events.size(), 1u);
  EXPECT_EQ(link.events[0], "dangerous_reloc %pcrel_lo overflow with an addend a.o .text 4");
}

TEST_F(Relocate, BadSymbolIndexSkipsOnlyThatRecord) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  vexa *a = input(link, "a.o", ".option norvc\n" "lui a0,%hi(x)\nlui a1,%hi(x)\n.data\n.globl x\nx: .word 0\n",
                  {{".text", 0x10000}, {".data", 0x12345000}});
  ASSERT_NE(a, nullptr);
  Pass p = relocate(link, a, ".text", [](std::vector<elf_reloc_entry> &r) {
    ASSERT_GE(r.size(), 2u);
    // In a 64-bit record the symbol index is the upper half of r_info and the type the lower half;
    // 900 is far beyond this small object's symbols.
    r[0].r_info = (uint64_t{900} << 32) | R_RISCV_HI20;
  });
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_TRUE(link.saw_message("a.o: bad symbol index: 900"));
  // The first LUI keeps its zero field, while the second gets 0x12345, although the pass as a
  // whole answers 0.
  EXPECT_EQ(p.contents, (Bytes{0x37, 0x05, 0x00, 0x00, 0xb7, 0x55, 0x34, 0x12}));
}

// A relocatable link only checks its records. One that needs more than the check (here
// a bad symbol index) may come before or after one whose field lies past the section:
// both are reported, each once, whichever comes first, and no byte is changed.
TEST_F(Relocate, RelocatableLinkChecksEveryRecordBeforeAndAfterABadOne) {
  struct Case {
    size_t bad_index;
    size_t outside;
  } cases[] = {{0, 2}, {2, 0}, {1, 3}, {3, 1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.bad_index << " " << k.outside);
    Link link(LINK_OUTPUT_RELOCATABLE);
    riscv_table(link);
    // With relaxation off the assembler adds no extra record per LUI, so there are exactly four
    // and index i belongs to the LUI at 4 * i.
    vexa *a = input(link, "a.o",
                    ".option norvc\n.option norelax\n"
                    "lui a0,%hi(x)\nlui a1,%hi(x)\nlui a2,%hi(x)\nlui a3,%hi(x)\n"
                    ".data\n.globl x\nx: .word 0\n",
                    {});
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    ASSERT_NE(text, nullptr);
    // Read by the same call that relocate() uses, so any difference afterwards comes from the
    // pass.
    Bytes before(text->size);
    ASSERT_TRUE(vexa_section_fetch_contents(a, text, before.data(), 0, text->size));
    Pass p = relocate(link, a, ".text", [&](std::vector<elf_reloc_entry> &r) {
      ASSERT_EQ(r.size(), 4u);
      r[k.bad_index].r_info = (uint64_t{900} << 32) | R_RISCV_HI20;
      // The section is 16 bytes long, so offset 0x1000 lies well past its end.
      r[k.outside].r_offset = 0x1000;
    });
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(link.saw_message("a.o: bad symbol index: 900"));
    // The record placed past the section is the only one reported by its place.
    EXPECT_EQ(link.count_events("error_message %X%H: error: relocation "), 1u);
    EXPECT_EQ(p.contents, before);
  }
}

TEST_F(Relocate, DamagedRecordsNeverReachPastTheSection) {
  Link link(LINK_OUTPUT_PDE);
  riscv_table(link);
  vexa *a = input(link, "a.o", "call x\nlui a0,%hi(x)\nx: ret\n", {{".text", 0x10000}});
  ASSERT_NE(a, nullptr);
  // The section is 14 bytes long. At 9 and 10 a single instruction still fits, but the eight bytes
  // of the call pair do not; at 12 neither does. The next two make offset plus size wrap around
  // zero, and the last has the sign bit set, so a check that adds first or compares signed values
  // would let them through.
  const uint64_t offsets[] = {10, 12, 9, ~uint64_t{0}, ~uint64_t{0} - 3, uint64_t{1} << 63};
  for (uint64_t bad : offsets) {
    SCOPED_TRACE(bad);
    // One link serves all offsets, so reports of the previous round must not satisfy the count
    // below. The contents and records are read afresh by relocate().
    link.events.clear();
    Pass p = relocate(link, a, ".text", [&](std::vector<elf_reloc_entry> &r) {
      for (auto &e : r) e.r_offset = bad;
    });
    // A field outside the section is reported but does not fail the pass, unlike a bad symbol
    // index, which gives 0.
    EXPECT_EQ(p.result, 1);
    EXPECT_GE(link.count_events("error_message %X%H: error: relocation "), 1u);
  }
}

} // namespace

namespace {

// A dynamic relocation that does not fit the section sized for it is not
// written, and the pass answers false.
TEST_F(Relocate, DynamicRelocationPastItsSectionFailsThePass) {
  Link link(LINK_OUTPUT_SHARED);
  vexa *a = input(link, "a.o", ".data\n.dword ext\n", {{".data", 0x20000}});
  ASSERT_NE(a, nullptr);
  vexa_section *data = section(a, ".data");
  elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(a, data, nullptr, nullptr, false);
  ASSERT_NE(relocs, nullptr);
  // The scan is what creates the dynamic relocation section read below, so it has to come before
  // the pass.
  const bool scanned = riscv_elf_scan_relocs(a, &link.info, data, relocs);
  std::free(relocs);
  ASSERT_TRUE(scanned);
  vexa_section *rela = elf_section_data_of(data)->dynamic_reloc_section;
  ASSERT_NE(rela, nullptr);
  elf_link_entry *ext = link.real("ext");
  ASSERT_NE(ext, nullptr);
  // Set by hand because the test does not run the step that numbers dynamic symbols; the record
  // for ext has to name it by such an index.
  ext->dynamic_index = 1;
  // A 64-bit record with addend takes 24 bytes. The 0xee filling makes even a partial write
  // visible.
  Bytes room(8, 0xee);  // less than one record
  rela->contents = room.data();
  rela->size = room.size();
  Pass p = relocate(link, a, ".data");
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_EQ(rela->num_relocs, 0u);
  EXPECT_EQ(room, Bytes(8, 0xee));
  // room is destroyed before link, so the section must let go of the buffer while both still
  // exist.
  rela->contents = nullptr;
}

TEST_F(Relocate, RecordsAgainstDiscardedCodeLeaveARelocatableDebugSection) {
  Link link(LINK_OUTPUT_RELOCATABLE);
  riscv_table(link);
  vexa *a = input(link, "a.o",
                  ".section .debug_info\n.dword f\n.dword g\n.dword g\n"
                  ".section .text.f,\"ax\",@progbits\nf: ret\n.globl g\ng: ret\n",
                  {});
  ASSERT_NE(a, nullptr);
  vexa_section *code = section(a, ".text.f");
  vexa_section *debug = section(a, ".debug_info");
  ASSERT_NE(code, nullptr);
  ASSERT_NE(debug, nullptr);
  ASSERT_NE(debug->flags & DEBUGGING, 0u);
  // Being placed in the absolute section is what marks the code as discarded for the pass. f is
  // local and g global, so both ways of finding a symbol's section are covered.
  Link::place(code, vexa_abs_section, 0);
  vexa_section *out = link.output_section(".debug_info", debug->flags, 0);
  Link::place(debug, out, 0);
  elf_section_header out_hdr{};
  // 24 bytes is one 64-bit record with addend. The output header starts with the same three
  // records as the input's, because the pass shrinks both sizes as records leave.
  out_hdr.sh_entsize = 24;
  out_hdr.sh_size = 3 * 24;
  elf_section_data_of(out)->rela.hdr = &out_hdr;
  elf_section_header *in_hdr = elf_section_data_of(debug)->rela.hdr;
  ASSERT_NE(in_hdr, nullptr);
  ASSERT_EQ(in_hdr->sh_size, 3u * 24);
  Pass p = relocate(link, a, ".debug_info");
  EXPECT_EQ(p.result, 1);
  // Two records leave; the last one of the output stays, emptied.
  EXPECT_EQ(debug->num_relocs, 1u);
  EXPECT_EQ(out_hdr.sh_size, 24u);
  EXPECT_EQ(in_hdr->sh_size, 24u);
  EXPECT_EQ(p.relocs[0].r_info, 0u);
  EXPECT_EQ(p.relocs[0].r_addend, 0);
  // Slot 0 now holds the record of the third .dword, moved down from index 2. Entries past
  // debug->num_relocs no longer count.
  EXPECT_EQ(p.relocs[0].r_offset, 16u);
  EXPECT_EQ(p.contents, Bytes(24, 0));
  // out_hdr is a local that goes away before link does, so the output section must not keep its
  // address.
  elf_section_data_of(out)->rela.hdr = nullptr;
}

} // namespace
