// Linker relaxation of RISC-V code assembled by quax, through the link harness:
// every kind of sequence, alignment fill after deletions, symbols and
// relocations that follow the deleted bytes, the gp window's limits, the pass
// that target-specific optimisations turn off, and damaged or odd inputs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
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

// x in .data with the global pointer 16 bytes after it.
const char *const kSmallData = ".data\n.globl x\nx: .space 0x10\n.globl __global_pointer$\n__global_pointer$: .word 0\n";

class Relax : public ::testing::Test {
 protected:
  static vexa_section *section(vexa *input, const char *name) { return vexa_find_section_named(input, name); }

  static vexa *input(Link &link, const std::string &object, const std::string &source,
                     std::vector<std::pair<std::string, uint64_t>> at, const std::string &march = "") {
    return riscv_test_support::placed_input(link, object, source, at, march);
  }

  // A pc-relative pair in a.o's .text at 0x10000 naming y (y.o's .data at 0x800000),
  // with the global pointer in b.o's .data at 0x20000: out of reach of both, until a
  // test moves one; the link is set for the first of three passes. Null members after a
  // reported failure.
  struct FarPair {
    vexa *gp_input, *target_input, *input;
    vexa_section *text;
  };
  static FarPair far_high_part(Link &link) {
    FarPair p{};
    p.gp_input = input(link, "b.o", ".data\n.globl __global_pointer$\n__global_pointer$: .word 0\n", {{".data", 0x20000}});
    p.target_input = input(link, "y.o", ".data\n.globl y\ny: .word 0\n", {{".data", 0x800000}});
    p.input = input(link, "a.o", ".option norvc\n1: auipc a0,%pcrel_hi(y)\naddi a0,a0,%pcrel_lo(1b)\n",
                    {{".text", 0x10000}}, "rv64ima");
    EXPECT_NE(p.gp_input, nullptr);
    EXPECT_NE(p.target_input, nullptr);
    EXPECT_NE(p.input, nullptr);
    p.text = p.input ? section(p.input, ".text") : nullptr;
    link.info.relax_passes = 3;
    link.info.relax_pass = 0;
    return p;
  }

  // Assembles a.o, places its .text at `address` and runs the three passes over
  // it; the relaxed .text, or null after a reported failure.
  static vexa_section *relaxed_text(Link &link, const std::string &source, const std::string &march,
                                    uint64_t address = 0x10000) {
    vexa *a = input(link, "a.o", source, {{".text", address}}, march);
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return nullptr;
    vexa_section *text = section(a, ".text");
    EXPECT_TRUE(relax(link, {text}));
    return text;
  }

  // The relaxation loop of the linker: each pass repeated while a section asks
  // for it. False when a call failed.
  static bool relax(Link &link, const std::vector<vexa_section *> &sections, int passes = 3) {
    for (int pass = 0; pass < passes; pass++) {
      link.info.relax_pass = pass;
      link.info.relax_trip = -1;
      bool again;
      do {
        link.info.relax_trip++;
        again = false;
        for (vexa_section *s : sections) {
          bool more = false;
          if (!s->owner->target->relax_input_section(s->owner, s, &link.info, &more)) return false;
          again = again || more;
        }
        if (link.info.relax_trip > 1000) {
          ADD_FAILURE() << "relaxation does not settle";
          return false;
        }
      } while (again);
    }
    return true;
  }

  // The relocation pass over what relaxation kept with the section (contents,
  // relocations, local symbols), as the final link does; the section's bytes.
  static Bytes relocate(Link &link, vexa *input, vexa_section *s, int *result = nullptr) {
    elf_section_data *data = elf_section_data_of(s);
    Bytes bytes(s->size);
    if (data->this_hdr.contents != nullptr)
      bytes.assign(data->this_hdr.contents, data->this_hdr.contents + s->size);
    else
      EXPECT_TRUE(vexa_section_fetch_contents(input, s, bytes.data(), 0, s->size));
    std::vector<elf_reloc_entry> relocs;
    if (s->num_relocs != 0) {
      elf_reloc_entry *r = _vexa_elf_load_section_relocs(input, s, nullptr, nullptr, true);
      EXPECT_NE(r, nullptr);
      if (r != nullptr) relocs.assign(r, r + s->num_relocs);
    }
    elf_file_data *fd = elf_tdata(input);
    const uint64_t locals = fd->symtab_hdr.sh_info;
    std::vector<elf_sym_entry> syms(locals);
    if (fd->symtab_hdr.contents != nullptr) {
      auto *kept = reinterpret_cast<elf_sym_entry *>(fd->symtab_hdr.contents);
      syms.assign(kept, kept + locals);
    } else if (locals != 0) {
      elf_sym_entry *read = vexa_elf_get_elf_syms(input, &fd->symtab_hdr, locals, 0, nullptr, nullptr, nullptr);
      syms.assign(read, read + locals);
      std::free(read);
    }
    std::vector<vexa_section *> sections = riscv_test_support::local_sections(input, syms.data(), locals);
    const int r = riscv_elf_relocate_section(link.output, &link.info, input, s, bytes.data(), relocs.data(),
                                             syms.data(), sections.data());
    if (result != nullptr) *result = r;
    return bytes;
  }

  // The relocation pass over a relaxed section answers 1 and reports nothing.
  static void expect_clean_relocation(Link &link, vexa_section *text) {
    int result = 0;
    relocate(link, text->owner, text, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(link.events.empty()) << link.events.front();
  }

  // The relocations relaxation keeps with the section (read and kept now if
  // they are not yet), for tests that damage them before a pass.
  static elf_reloc_entry *kept_relocs(vexa *input, vexa_section *s) {
    return _vexa_elf_load_section_relocs(input, s, nullptr, nullptr, true);
  }

  // A local symbol of the input by name, as relaxation left it.
  static const elf_sym_entry *local(vexa *input, const char *name) {
    elf_file_data *fd = elf_tdata(input);
    auto *syms = reinterpret_cast<elf_sym_entry *>(fd->symtab_hdr.contents);
    if (syms == nullptr) return nullptr;
    for (uint64_t i = 1; i < fd->symtab_hdr.sh_info; i++) {
      const char *n = vexa_elf_symbol_name_text(input, &fd->symtab_hdr, &syms[i], nullptr);
      if (n != nullptr && std::string(n) == name) return &syms[i];
    }
    return nullptr;
  }
};

// ---- calls ----

// Sequences of one input whose target needs nothing else: the bytes after the
// passes and the relocation pass, which reports nothing.
TEST_F(Relax, SingleInputSequences) {
  const char *call = ".globl _start\n_start: call f\nf: ret\n";
  struct Case {
    int bits;
    const char *march;
    const char *source;
    Bytes text;
  } cases[] = {
      {32, "rv32imac", call, {0x09, 0x20, 0x82, 0x80}},              // c.jal f
      {64, "rv64imac", call, {0xef, 0x00, 0x40, 0x00, 0x82, 0x80}},  // jal ra,f: no C.JAL in RV64
      {32, "rv32ima", call, {0xef, 0x00, 0x40, 0x00, 0x67, 0x80, 0x00, 0x00}},  // no RVC flag
      {64, "rv64imac", "_start: tail f\nf: ret\n", {0x09, 0xa0, 0x82, 0x80}},  // c.j f
      // An undefined weak address is zero: addi a0,zero,0.
      {64, "rv64imac", ".weak w\nlui a0,%hi(w)\naddi a0,a0,%lo(w)\n", {0x13, 0x05, 0x00, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.march) + " " + c.source);
    Link link(LINK_OUTPUT_PDE, c.bits);
    vexa_section *text = relaxed_text(link, c.source, c.march);
    ASSERT_NE(text, nullptr);
    int result = 0;
    EXPECT_EQ(relocate(link, text->owner, text, &result), c.text);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(link.events.empty()) << link.events.front();
  }
}

TEST_F(Relax, CallJustInsideJalReachOnlyBeforeTheAlignmentStaysLong) {
  // The pair is 8 bytes; the target lies 8 + gap bytes on; the output's
  // alignment (4) is added before the reach test.
  struct Case {
    uint64_t gap;
    bool relaxed;
  } cases[] = {{1048576 - 8 - 8, true}, {1048576 - 8 - 4, false}, {1048576 - 8 - 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.gap);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *a = input(link, "a.o",
                    ".option norvc\n_start: call f\n.space " + std::to_string(c.gap) + "\nf: ret\n",
                    {{".text", 0x10000}}, "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    ASSERT_EQ(text->align_log2, 2u);
    const uint64_t before = text->size;
    ASSERT_TRUE(relax(link, {text}));
    EXPECT_EQ(text->size, c.relaxed ? before - 4 : before);
    Bytes b = relocate(link, a, text);
    const uint32_t first = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    EXPECT_EQ(first & 0x7f, c.relaxed ? 0x6fu : 0x17u);
  }
}

TEST_F(Relax, CallToAbsoluteTargetNearZeroBecomesJalrFromZero) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", ".globl target\n.set target, 0x100\n", {});
  ASSERT_NE(b, nullptr);
  vexa_section *text = relaxed_text(link, "_start: call target\n", "rv64imac", 0x200000);
  ASSERT_NE(text, nullptr);
  vexa *a = text->owner;
  EXPECT_EQ(relocate(link, a, text), (Bytes{0xe7, 0x00, 0x00, 0x10}));  // jalr ra,256(zero)
}

TEST_F(Relax, CallsToFarOrUndefinedTargetsStay) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", ".globl far\nfar: ret\n", {{".text", 0x40000000}});
  ASSERT_NE(b, nullptr);
  vexa_section *text = relaxed_text(link, "_start: call far\ncall missing\n", "rv64imac");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->size, 16u);
}

// ---- absolute pairs ----

TEST_F(Relax, LuiLeavesForTheGlobalPointer) {
  struct Case {
    const char *name;
    std::string data;
    uint64_t data_address;
    Bytes text;
  } cases[] = {
      // gp = x + 0x100: addi a0,gp,-256.
      {"gp", ".globl x\nx: .space 0x100\n.globl __global_pointer$\n__global_pointer$: .word 0\n", 0x20000,
       {0x13, 0x85, 0x01, 0xf0}},
      // x below 2048: addi a0,zero,0x700, with or without a global pointer.
      {"x0", ".globl x\nx: .word 0\n", 0x700, {0x13, 0x05, 0x00, 0x70}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *b = input(link, "b.o", ".data\n" + c.data, {{".data", c.data_address}});
    ASSERT_NE(b, nullptr);
    vexa_section *text = relaxed_text(link, "lui a0,%hi(x)\naddi a0,a0,%lo(x)\n", "rv64imac");
    ASSERT_NE(text, nullptr);
    vexa *a = text->owner;
    int result = 0;
    EXPECT_EQ(relocate(link, a, text, &result), c.text);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(link.events.empty()) << link.events.front();
  }
}

TEST_F(Relax, StoreLowPartBecomesGpRelative) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o",
                  ".data\n.globl __global_pointer$\n__global_pointer$: .space 0x20\n.globl x\nx: .word 0\n",
                  {{".data", 0x20000}});
  ASSERT_NE(b, nullptr);
  vexa_section *text = relaxed_text(link, "lui a0,%hi(x)\nsw a1,%lo(x)(a0)\n", "rv64imac");
  ASSERT_NE(text, nullptr);
  vexa *a = text->owner;
  // sw a1,32(gp)
  EXPECT_EQ(relocate(link, a, text), (Bytes{0x23, 0xa0, 0xb1, 0x02}));
}

TEST_F(Relax, LuiBecomesCompressedWithoutGlobalPointer) {
  Link link(LINK_OUTPUT_PDE, 32);
  vexa *b = input(link, "b.o", ".globl x\n.set x, 0x12345\n", {}, "rv32imac");
  ASSERT_NE(b, nullptr);
  vexa *a = input(link, "a.o", "lui a0,%hi(x)\naddi a0,a0,%lo(x)\nlui sp,%hi(x)\naddi sp,sp,%lo(x)\n",
                  {{".text", 0x10000}}, "rv32imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(relax(link, {text}));
  // c.lui a0,0x12 / addi a0,a0,0x345; the LUI of sp stays whole.
  EXPECT_EQ(relocate(link, a, text),
            (Bytes{0x49, 0x65, 0x13, 0x05, 0x55, 0x34, 0x37, 0x21, 0x01, 0x00, 0x13, 0x01, 0x51, 0x34}));
}

TEST_F(Relax, CompressedLuiNeedsRoomForThePagesAfterIt) {
  // hi(x) must fit C.LUI, and so must the next page (two pages with a
  // read-only-after-relocation segment); 31 pages is the largest count. 0x800
  // is just out of x0's reach and becomes a one-page C.LUI.
  struct Case {
    const char *x;
    bool relro;
    uint64_t size;
  } cases[] = {{"0x1f000", false, 8}, {"0x1e000", false, 6}, {"0x1e000", true, 8}, {"0x1d000", true, 6},
               {"0x800", false, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.x) + (c.relro ? " relro" : ""));
    Link link(LINK_OUTPUT_PDE, 32);
    link.info.relro = c.relro;
    vexa *b = input(link, "b.o", std::string(".globl x\n.set x, ") + c.x + "\n", {}, "rv32imac");
    ASSERT_NE(b, nullptr);
    vexa_section *text = relaxed_text(link, "lui a0,%hi(x)\naddi a0,a0,%lo(x)\n", "rv32imac");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size, c.size);
    expect_clean_relocation(link, text);
  }
}

TEST_F(Relax, GlobalPointerWindowLimits) {
  // gp at 0x20800 (absolute), the output's largest alignment 4, x absolute; a
  // sized object also keeps room for what follows its address.
  struct Case {
    const char *x;
    const char *extra;
    bool relaxed;
  } cases[] = {
      {"0x20800 + 2047 - 4", "", true},   {"0x20800 + 2048 - 4", "", false},
      {"0x20800 - 2048 + 4", "", true},   {"0x20800 - 2049 + 4", "", false},
      {"0x20800 + 2047 - 4 - 16", ".size x, 16\n.type x, @object\n", true},
      {"0x20800 + 2047 - 4 - 15", ".size x, 16\n.type x, @object\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *b = input(link, "b.o",
                    std::string(".globl x\n.set x, ") + c.x + "\n" + c.extra +
                        ".globl __global_pointer$\n.set __global_pointer$, 0x20800\n",
                    {});
    ASSERT_NE(b, nullptr);
    vexa *a = input(link, "a.o", ".option norvc\nlui a0,%hi(x)\naddi a0,a0,%lo(x)\n", {{".text", 0x10000}},
                    "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    ASSERT_EQ(text->out_section->align_log2, 2u);
    ASSERT_TRUE(relax(link, {text}));
    EXPECT_EQ(text->size, c.relaxed ? 4u : 8u);
    expect_clean_relocation(link, text);
  }
}

// ---- pc-relative pairs ----

TEST_F(Relax, LlaInTheGpWindowLosesItsAuipcInTheDeletionPass) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", kSmallData,
                  {{".data", 0x20000}});
  ASSERT_NE(b, nullptr);
  vexa *a = input(link, "a.o", "lla a0,x\nret\n", {{".text", 0x10000}}, "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(relax(link, {text}, 1));
  EXPECT_EQ(text->size, 10u);  // pass 0 only marks the AUIPC
  ASSERT_TRUE(relax(link, {text}));
  EXPECT_EQ(text->size, 6u);
  // addi a0,gp,-16 / ret
  EXPECT_EQ(relocate(link, a, text), (Bytes{0x13, 0x85, 0x01, 0xff, 0x82, 0x80}));
}

// The first call leaves the pair nothing for the first pass (the AUIPC waits as a
// deletion, the low part became gp-relative): the trips of the first pass after it
// change nothing, also with the section moved, and the deletion pass still takes the
// AUIPC out.
TEST_F(Relax, AnEmptiedListOfPairsStillLeavesTheDeletionPassItsWork) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", kSmallData, {{".data", 0x20000}});
  ASSERT_NE(b, nullptr);
  vexa *a = input(link, "a.o", "lla a0,x\nret\n", {{".text", 0x10000}}, "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(relax(link, {text}, 1));
  EXPECT_EQ(text->size, 10u);
  for (uint64_t moved : {0x10000u, 0x10100u}) {
    text->offset_in_output = moved - (text->out_section != nullptr ? text->out_section->address : 0);
    ASSERT_TRUE(relax(link, {text}, 1));
    EXPECT_EQ(text->size, 10u);
  }
  ASSERT_TRUE(relax(link, {text}));
  EXPECT_EQ(text->size, 6u);
  // addi a0,gp,-16 / ret
  EXPECT_EQ(relocate(link, a, text), (Bytes{0x13, 0x85, 0x01, 0xff, 0x82, 0x80}));
  expect_clean_relocation(link, text);
}

TEST_F(Relax, LowPartBeforeItsHighPartKeepsThePair) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", kSmallData,
                  {{".data", 0x20000}});
  ASSERT_NE(b, nullptr);
  vexa *a = input(link, "a.o",
                  ".option norvc\n"
                  "j 1f\n"
                  "2: addi a0,a0,%pcrel_lo(1f)\n"
                  "ret\n"
                  "1: auipc a0,%pcrel_hi(x)\n"
                  "j 2b\n",
                  {{".text", 0x10000}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  const uint64_t before = text->size;
  ASSERT_TRUE(relax(link, {text}));
  EXPECT_EQ(text->size, before);
  expect_clean_relocation(link, text);
}

TEST_F(Relax, PcRelativePairsStayInPositionIndependentOutput) {
  Link link(LINK_OUTPUT_PIE, 64);
  vexa *b = input(link, "b.o", kSmallData,
                  {{".data", 0x20000}});
  ASSERT_NE(b, nullptr);
  vexa_section *text = relaxed_text(link, "lla a0,x\nret\n", "rv64imac");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->size, 10u);
}

// ---- thread-local data ----

TEST_F(Relax, LocalExecTlsFoldsIntoOneAccess) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *a = input(link, "a.o",
                  "lui a5,%tprel_hi(v)\n"
                  "add a5,a5,tp,%tprel_add(v)\n"
                  "lw a0,%tprel_lo(v)(a5)\n"
                  ".section .tdata,\"awT\",@progbits\n"
                  ".word 0, 0\nv: .word 5\n",
                  {{".text", 0x10000}, {".tdata", 0x20000}}, "rv64imac");
  ASSERT_NE(a, nullptr);
  link.table->tls_section = section(a, ".tdata")->out_section;
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(relax(link, {text}));
  EXPECT_EQ(relocate(link, a, text), (Bytes{0x03, 0x25, 0x82, 0x00}));  // lw a0,8(tp)
}

// ---- alignment ----

TEST_F(Relax, AlignmentFillIsCutAlsoWithoutTargetOptimisations) {
  for (int state : {0, 1}) {
    SCOPED_TRACE(state);
    Link link(LINK_OUTPUT_PDE, 32);
    link.info.relax_state = state;
    vexa *a = input(link, "a.o", "lui a0,0x12345\n.p2align 3\nL: ret\n.globl L\n", {{".text", 0x10000}},
                    "rv32imac");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    ASSERT_TRUE(relax(link, {text}));
    // The assembler pads the section's end to its alignment: the 4-byte NOP
    // after the RET stays.
    EXPECT_EQ(relocate(link, a, text),
              (Bytes{0x37, 0x55, 0x34, 0x12, 0x13, 0x00, 0x00, 0x00, 0x82, 0x80, 0x13, 0x00, 0x00, 0x00}));
    ASSERT_NE(link.real("L"), nullptr);
    EXPECT_EQ(link.real("L")->base.u.def.value, 8u);
  }
}

TEST_F(Relax, DisabledTargetOptimisationsLeaveSequencesAlone) {
  Link link(LINK_OUTPUT_PDE, 64);
  link.info.relax_state = 1;
  vexa *a = input(link, "a.o", "_start: call f\nlui a0,%hi(f)\naddi a0,a0,%lo(f)\nf: ret\n", {{".text", 0x10000}},
                  "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(relax(link, {text}));
  EXPECT_EQ(text->size, 18u);
}

TEST_F(Relax, AlignmentAfterDeletionsSeesTheShorterCode) {
  // The call shrinks to a C.JAL first; the fill (6 bytes for an 8-byte
  // boundary) then keeps what the moved code needs: a 4-byte NOP, or one C.NOP
  // with 4 bytes deleted.
  struct Case {
    const char *pad;
    Bytes text;
  } cases[] = {
      {"c.nop\n", {0x21, 0x20, 0x01, 0x00, 0x13, 0x00, 0x00, 0x00, 0x82, 0x80}},
      {"c.nop\nc.nop\n", {0x21, 0x20, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x82, 0x80}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pad);
    Link link(LINK_OUTPUT_PDE, 32);
    vexa *a = input(link, "a.o", std::string("_start: call f\n") + c.pad + ".p2align 3\nf: ret\n.globl f\n",
                    {{".text", 0x10000}}, "rv32imac");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    // The assembler pads the section's end to its alignment; that padding stays.
    ASSERT_NE(link.real("f"), nullptr);
    const uint64_t padding = text->size - (link.real("f")->base.u.def.value + 2);
    ASSERT_TRUE(relax(link, {text}));
    Bytes b = relocate(link, a, text);
    ASSERT_EQ(text->size, 10u + padding);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), c.text);
    ASSERT_NE(link.real("f"), nullptr);
    EXPECT_EQ(link.real("f")->base.u.def.value, 8u);
  }
}

TEST_F(Relax, AlignmentFillTooSmallIsAnError) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *a = input(link, "a.o", "nop\n.p2align 2\nret\n", {{".text", 0x10000}}, "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  elf_reloc_entry *r = kept_relocs(a, text);
  ASSERT_NE(r, nullptr);
  bool found = false;
  for (uint32_t i = 0; i < text->num_relocs; i++)
    if ((r[i].r_info & 0xffffffff) == R_RISCV_ALIGN) {
      r[i].r_offset = 1;
      r[i].r_addend = 2;
      found = true;
    }
  ASSERT_TRUE(found);
  const uint64_t before = text->size;
  EXPECT_FALSE(relax(link, {text}));
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  EXPECT_TRUE(link.saw_message("a.o(.text+0x1): 3 bytes required for alignment to 4-byte boundary, but only 2 present"))
      << (link.messages.empty() ? "" : link.messages.front());
  EXPECT_EQ(text->size, before);
}

TEST_F(Relax, AlignmentHandledSectionIsNotRelaxedAgain) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *a = input(link, "a.o", ".p2align 3\n_start: call f\nf: ret\n", {{".text", 0x10000}}, "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  // Only the alignment pass runs first; a later pass 0 finds the section done.
  link.info.relax_pass = 2;
  bool again = true;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  const uint64_t size = text->size;
  link.info.relax_pass = 0;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, size);
}

// A section's deletions in the first pass wait to be carried out on its bytes,
// relocations and local symbols until the layout settles (or, when later passes
// follow, until the next pass); meanwhile another section of the input reads the
// section's local symbols where the deletions put them. Here .text.b calls a
// label of .text.a that the deletion in .text.a brings 4 bytes down, from just in
// reach of a JAL to just out of it: the call stays long, as when every call
// carried out its deletions at once.
TEST_F(Relax, PendingDeletionsMoveWhatOtherSectionsRead) {
  for (int passes : {1, 3}) {
    SCOPED_TRACE(passes);
    Link link(LINK_OUTPUT_PDE, 64);
    link.info.relax_passes = passes;
    vexa *a = input(link, "a.o",
                    ".option norvc\n.section .text.a,\"ax\",@progbits\n.p2align 2\n_start: call m\nl: nop\nm: ret\n"
                    ".section .text.b,\"ax\",@progbits\n.p2align 2\ncall l\n",
                    {{".text.a", 0x10000}, {".text.b", 0x110004}}, "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text_a = section(a, ".text.a");
    vexa_section *text_b = section(a, ".text.b");
    ASSERT_TRUE(relax(link, {text_a, text_b}));
    // .text.a: jal m, nop, ret; l at 0x10004 and m at 0x10008.
    ASSERT_EQ(text_a->size, 12u);
    // The call to l would need an offset of -0x100000 less the alignment: it stays.
    EXPECT_EQ(text_b->size, 8u);
    Bytes bytes = relocate(link, a, text_a);
    ASSERT_EQ(bytes.size(), 12u);
    const uint32_t jal = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                         uint32_t(bytes[3]) << 24;
    EXPECT_EQ(jal, 0x008000efu);  // jal ra, +8
    expect_clean_relocation(link, text_a);
    expect_clean_relocation(link, text_b);
  }
}

// A call that later calls of the first pass pass over as far out of reach is looked at
// again when its global symbol is given another place: here the symbol a long call
// names is moved into reach of a JAL (as a script's assignment would), with no section
// moving and no bytes deleted anywhere.
TEST_F(Relax, FarCallsWhoseSymbolIsPlacedAnewRelax) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", ".globl far\n.p2align 2\nnop\nfar: ret\n", {{".text", 0x40000000}});
  ASSERT_NE(b, nullptr);
  vexa *a = input(link, "a.o", ".option norvc\n_start: call far\nret\n", {{".text", 0x10000}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  link.info.relax_pass = 0;
  bool again = true;
  for (int call = 0; call < 3; call++) {
    ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_FALSE(again);
    EXPECT_EQ(text->size, 12u);
  }
  vexa_link_hash_entry *far = vexa_link_find_symbol(link.info.link_table, "far", false, false, false);
  ASSERT_NE(far, nullptr);
  ASSERT_EQ(far->state, LINK_DEFINED);
  // From 0x40000004 to 0x40000004 - 0x3ff00000: 0x100004, in reach of the call at 0x10000.
  far->u.def.value -= 0x3ff00000;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(text->size, 8u);
}

// The deletion pass runs for a section whose first pass made a deletion record in a
// call after the one that looked at every record: here the data an AUIPC names comes
// into the global pointer's reach only after the first call.
TEST_F(Relax, DeletionRecordsOfLaterCallsAreCarriedOut) {
  Link link(LINK_OUTPUT_PDE, 64);
  const FarPair far = far_high_part(link);
  ASSERT_NE(far.text, nullptr);
  vexa *y = far.target_input, *a = far.input;
  vexa_section *text = far.text;
  bool again = true;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  section(y, ".data")->out_section->address = 0x20100;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 8u);  // the AUIPC goes in the next pass
  for (int pass = 1; pass < 3; pass++) {
    link.info.relax_pass = pass;
    ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  }
  ASSERT_EQ(text->size, 4u);
  // addi a0,gp,0x100
  EXPECT_EQ(relocate(link, a, text), (Bytes{0x13, 0x85, 0x01, 0x10}));
  expect_clean_relocation(link, text);
}

// The calls of the first pass after one that looked at every record look only at the
// pairs it found: a pair each call left long relaxes in the call after its target comes
// into reach, a pair already relaxed stays as it is, and records that start no pair
// never relax.
TEST_F(Relax, LaterCallsOfTheFirstPassRevisitThePairsLeftLong) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", ".globl far\nfar: ret\n", {{".text", 0x40000000}});
  ASSERT_NE(b, nullptr);
  vexa *a = input(link, "a.o",
                  ".option norvc\n_start: call near\n"
                  ".option norelax\ncall far\n.option relax\n"
                  "call far\nnear: ret\n",
                  {{".text", 0x10000}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  vexa_section *far_text = section(b, ".text");
  link.info.relax_pass = 0;
  bool again = false;
  // The first call shortens the near call only.
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_TRUE(again);
  ASSERT_EQ(text->size, 4u + 8 + 8 + 4);
  // The call kept the pairs it found with the link's table.
  ASSERT_NE(riscv_link_table_of(&link.info), nullptr);
  EXPECT_NE(riscv_link_table_of(&link.info)->relax_memo, nullptr);
  // Nothing moved: a second call changes nothing.
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  ASSERT_EQ(text->size, 24u);
  // The far target comes into reach: the marked call relaxes, the unmarked one stays.
  far_text->out_section->address = 0x20000;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_TRUE(again);
  ASSERT_EQ(text->size, 4u + 8 + 4 + 4);
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 20u);
  Bytes bytes = relocate(link, a, text);
  auto word = [&](size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  };
  EXPECT_EQ(word(0) & 0xfff, 0x0efu);   // jal ra, near
  EXPECT_EQ(word(4) & 0x7f, 0x17u);     // auipc of the unmarked call
  EXPECT_EQ(word(8) & 0x7f, 0x67u);     // its jalr
  EXPECT_EQ(word(12) & 0xfff, 0x0efu);  // jal ra, far
  expect_clean_relocation(link, text);
}

// A pair a call left because its target lay far out of reach is passed over by later
// calls only while nothing can have brought it within reach: each way of coming closer
// (the calling section or the target's section moving, bytes deleted between them in
// either section, the global pointer moving) relaxes it in the call after.
TEST_F(Relax, FarPairsRelaxOnceTheyComeWithinReach) {
  // A call 8 bytes more than 1 MiB away from its target; six near calls, before the
  // target in its section or between the call and a target in the same section, each
  // delete 4 bytes in their section's first call, which brings it within reach.
  const std::string near_calls = "call 1f\n1: call 2f\n2: call 3f\n3: call 4f\n4: call 5f\n5: call 6f\n6:\n";
  const std::string space = ".space " + std::to_string(0x100008 - 8 - 48) + "\n";
  struct Case {
    const char *what;
    std::string a_source, b_source;
    uint64_t b_address;
    uint64_t a_deleted;
  };
  const Case cases[] = {
      {"the target's section moves", "_start: call far\nret\n", ".globl far\nfar: ret\n", 0x10000 + 0x100008, 0},
      {"the target's section loses bytes before it", "_start: call far\nret\n",
       near_calls + ".globl far\nfar: ret\n", 0x10000 + 0x100008 - 48, 0},
      {"the section loses bytes between the call and its target", "_start: call far\n" + near_calls + space +
       "far: ret\n", "nop\n", 0x40000000, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *b = input(link, "b.o", ".option norvc\n" + c.b_source, {{".text", c.b_address}}, "rv64ima");
    ASSERT_NE(b, nullptr);
    vexa *a = input(link, "a.o", ".option norvc\n" + c.a_source, {{".text", 0x10000}}, "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    vexa_section *far_text = section(b, ".text");
    const uint64_t a_size = text->size;
    link.info.relax_pass = 0;
    bool again = false;
    // The call to far stays; the near calls relax.
    ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    ASSERT_TRUE(riscv_elf_relax_input_section(b, far_text, &link.info, &again));
    ASSERT_EQ(text->size, a_size - c.a_deleted);
    if (c.b_source.find("call") == std::string::npos && c.a_deleted == 0) {
      // Nothing moved yet: the call stays.
      ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
      EXPECT_FALSE(again);
      ASSERT_EQ(text->size, a_size);
      far_text->out_section->address -= 24;
    }
    // 24 bytes nearer, with room for the alignment: the call relaxes.
    ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_TRUE(again);
    EXPECT_EQ(text->size, a_size - c.a_deleted - 4);
  }
}

// Each section's first call makes a list of its own far pairs, from nothing: a section
// whose first call follows another's, with far pairs at the same records, keeps only its
// own, and its pair relaxes once its own target comes within reach (another section's far
// pair at that record, still as far as it was, would have passed it over).
TEST_F(Relax, EachSectionKeepsOnlyItsOwnFarPairs) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *y = input(link, "y.o", ".option norvc\n.globl farther\nfarther: ret\n", {{".text", 0x40000000}}, "rv64ima");
  ASSERT_NE(y, nullptr);
  // 8 bytes beyond a JAL's reach from the call in a.o.
  vexa *b = input(link, "b.o", ".option norvc\n.globl far\nfar: ret\n", {{".text", 0x10000 + 0x100008}}, "rv64ima");
  ASSERT_NE(b, nullptr);
  vexa *x = input(link, "x.o", ".option norvc\n_x: call farther\nret\n", {{".text", 0x20000}}, "rv64ima");
  ASSERT_NE(x, nullptr);
  vexa *a = input(link, "a.o", ".option norvc\n_start: call far\nret\n", {{".text", 0x10000}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *x_text = section(x, ".text");
  vexa_section *text = section(a, ".text");
  const uint64_t a_size = text->size;
  link.info.relax_pass = 0;
  bool again = true;
  // Both calls stay: x's first, then a's.
  ASSERT_TRUE(riscv_elf_relax_input_section(x, x_text, &link.info, &again));
  EXPECT_FALSE(again);
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  // a's target comes 24 bytes nearer: a's call relaxes, x's stays.
  section(b, ".text")->out_section->address -= 24;
  ASSERT_TRUE(riscv_elf_relax_input_section(x, x_text, &link.info, &again));
  EXPECT_FALSE(again);
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(text->size, a_size - 4);
  expect_clean_relocation(link, text);
}

// The same for a pc-relative high part far from the global pointer, which moves near it.
TEST_F(Relax, FarHighPartsRelaxOnceTheGlobalPointerMovesNear) {
  Link link(LINK_OUTPUT_PDE, 64);
  const FarPair far = far_high_part(link);
  ASSERT_NE(far.text, nullptr);
  vexa *b = far.gp_input, *a = far.input;
  vexa_section *text = far.text;
  bool again = true;
  for (int call = 0; call < 2; call++) {
    ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_FALSE(again);
  }
  section(b, ".data")->out_section->address = 0x800100;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_FALSE(again);
  link.info.relax_pass = 1;
  ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
  EXPECT_EQ(text->size, 4u);  // the AUIPC went
  // addi a0,gp,-0x100
  EXPECT_EQ(relocate(link, a, text), (Bytes{0x13, 0x85, 0x01, 0xf0}));
  expect_clean_relocation(link, text);
}

// A far pair is passed over only while the moves since it was left add up to less than
// the bytes its distance lay beyond the reach: on either side of the reach, for a call and
// for a high part, a pair a few bytes beyond it is looked at again once the layout has
// moved its sections by a little more than that. The same for a target a few bytes clear
// of the addresses x0 reaches, whose move alone brings it within reach.
TEST_F(Relax, FarPairsJustBeyondTheReachAreLookedAtAgainAfterSmallMoves) {
  struct Case {
    const char *what;
    bool call;
    uint64_t a_address;  // the calling or addressing code
    uint64_t b_address;  // the target, or the global pointer for a high part
    uint64_t y_address;  // a high part's target
    bool move_b;         // else the high part's target moves
    int64_t move;
  };
  const Case cases[] = {
      // 8 bytes beyond a JAL's reach each way, 16 bytes nearer.
      {"a call to a target above it", true, 0x10000, 0x10000 + 0x100000 + 6, 0, true, -16},
      {"a call to a target below it", true, 0x10000 + 0x100008, 0x10000, 0, true, 16},
      // 9 and 12 bytes beyond the global pointer's 12-bit reach, 32 bytes nearer.
      {"a high part above the global pointer", false, 0x10000, 0x20000, 0x20000 + 2056, false, -32},
      {"a high part below the global pointer", false, 0x10000, 0x20000 + 2060, 0x20000, true, -32},
      // Far from the call and from the global pointer, 9 bytes clear of the first 2 KiB
      // (in the reach of x0), 16 bytes nearer zero.
      {"a call to a target just clear of zero", true, 0x200000, 0x808, 0, true, -16},
      {"a high part to a target just clear of zero", false, 0x10000, 0x20000, 0x808, false, -16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *b = c.call ? input(link, "b.o", ".option norvc\n.globl far\nfar: ret\n", {{".text", c.b_address}}, "rv64ima")
                     : input(link, "b.o", ".data\n.globl __global_pointer$\n__global_pointer$: .word 0\n",
                             {{".data", c.b_address}});
    ASSERT_NE(b, nullptr);
    vexa *y = nullptr;
    if (!c.call) {
      y = input(link, "y.o", ".data\n.globl y\ny: .word 0\n", {{".data", c.y_address}});
      ASSERT_NE(y, nullptr);
    }
    vexa *a = input(link, "a.o",
                    c.call ? ".option norvc\n_start: call far\nret\n"
                           : ".option norvc\n1: auipc a0,%pcrel_hi(y)\naddi a0,a0,%pcrel_lo(1b)\n",
                    {{".text", c.a_address}}, "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    const uint64_t a_size = text->size;
    link.info.relax_passes = 3;
    link.info.relax_pass = 0;
    bool again = true;
    // Out of reach: left by the first call, passed over by the second.
    for (int call = 0; call < 2; call++) {
      ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
      EXPECT_FALSE(again);
      ASSERT_EQ(text->size, a_size);
    }
    vexa_section *moved = c.move_b ? section(b, c.call ? ".text" : ".data") : section(y, ".data");
    moved->out_section->address += static_cast<uint64_t>(c.move);
    ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    if (c.call) {
      EXPECT_TRUE(again);
      EXPECT_EQ(text->size, a_size - 4);  // the JALR went
    } else {
      EXPECT_FALSE(again);
      link.info.relax_pass = 1;
      ASSERT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
      EXPECT_EQ(text->size, a_size - 4);  // the AUIPC went
    }
    expect_clean_relocation(link, text);
  }
}

// ---- symbols and relocations after deletions ----

TEST_F(Relax, SymbolsFollowTheDeletedBytes) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", ".globl x\n.set x, 0x400\n", {});
  ASSERT_NE(b, nullptr);
  vexa *a = input(link, "a.o",
                  ".option norvc\n"
                  ".globl g_start, g_lui, g_after, g_whole\n"
                  "g_whole:\n"
                  "g_start: l_start:\n"
                  "lui a0,%hi(x)\n"
                  ".size g_start, 4\n.size l_start, 4\n"
                  "g_lui: l_lui:\n"
                  "addi a0,a0,%lo(x)\n"
                  "g_after: l_after:\n"
                  "call f\n"
                  "f: ret\n"
                  ".size g_whole, .-g_whole\n.size g_after, .-g_after\n.size l_after, .-l_after\n",
                  {{".text", 0x10000}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_EQ(text->size, 20u);
  ASSERT_TRUE(relax(link, {text}));
  ASSERT_EQ(text->size, 12u);
  // The LUI at 0 went: a symbol starting there stays and, ending at the end of
  // the deleted bytes, shrinks to nothing; the ADDI's symbols move down by 4;
  // the call's JALR went: the symbol around the call shrinks.
  struct Want {
    const char *name;
    uint64_t value, size;
  } wants[] = {{"g_start", 0, 0}, {"g_lui", 0, 0}, {"g_after", 4, 8}, {"g_whole", 0, 12}};
  for (const Want &w : wants) {
    SCOPED_TRACE(w.name);
    elf_link_entry *e = link.real(w.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->base.u.def.value, w.value);
    EXPECT_EQ(e->symbol_size, w.size);
  }
  const elf_sym_entry *ls = local(a, "l_start");
  const elf_sym_entry *ll = local(a, "l_lui");
  const elf_sym_entry *la = local(a, "l_after");
  ASSERT_NE(ls, nullptr);
  ASSERT_NE(ll, nullptr);
  ASSERT_NE(la, nullptr);
  EXPECT_EQ(ls->st_value, 0u);
  EXPECT_EQ(ls->st_size, 0u);
  EXPECT_EQ(ll->st_value, 0u);
  EXPECT_EQ(la->st_value, 4u);
  EXPECT_EQ(la->st_size, 8u);
  // The relocations past the deleted bytes moved with their instructions:
  // addi a0,zero,0x400 / jal ra,+4 / ret.
  int result = 0;
  EXPECT_EQ(relocate(link, a, text, &result),
            (Bytes{0x13, 0x05, 0x00, 0x40, 0xef, 0x00, 0x40, 0x00, 0x67, 0x80, 0x00, 0x00}));
  EXPECT_EQ(result, 1);
}

// The lists of each section's symbols lie in blocks the link's memo owns: when the
// relaxation is done and the memo goes, no section may still point into them, and a
// round after that lists the symbols afresh.
TEST_F(Relax, SymbolListsLeaveTheSectionsWhenRelaxationIsDone) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *a = input(link, "a.o",
                  ".option norvc\n.globl g\ng: call f\nl: call f\nf: ret\n.size g, .-g\n",
                  {{".text", 0x10000}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(relax(link, {text}));
  ASSERT_EQ(text->size, 12u);
  riscv_link_table *table = riscv_link_table_of(&link.info);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->relax_memo, nullptr);
  ASSERT_NE(text->relax_table, nullptr);
  ASSERT_GT(text->num_relax, 0);
  riscv_elf_relax_done(&link.info);
  EXPECT_EQ(table->relax_memo, nullptr);
  EXPECT_EQ(text->relax_table, nullptr);
  EXPECT_EQ(text->num_relax, 0);
  // Another round changes nothing and reads no freed list.
  EXPECT_TRUE(relax(link, {text}));
  EXPECT_EQ(text->size, 12u);
  elf_link_entry *g = link.real("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->base.u.def.value, 0u);
  EXPECT_EQ(g->symbol_size, 12u);
  EXPECT_EQ(local(a, "l")->st_value, 4u);
  expect_clean_relocation(link, text);
}

TEST_F(Relax, SymbolsOfEachSectionMoveWithTheirOwnSection) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *a = input(link, "a.o",
                  ".option norvc\n"
                  ".section .text.a,\"ax\",@progbits\n"
                  ".globl ga\nga: la_: call f\nret\n.size ga, .-ga\n.size la_, .-la_\n"
                  ".section .text.b,\"ax\",@progbits\n"
                  ".globl gb\ngb: lb: call f\nf: ret\n.size gb, .-gb\n.size lb, .-lb\n",
                  {{".text.a", 0x10000}, {".text.b", 0x10100}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *ta = section(a, ".text.a");
  vexa_section *tb = section(a, ".text.b");
  // Sections made by .section start unaligned; code output is aligned to 4.
  ta->out_section->align_log2 = tb->out_section->align_log2 = 2;
  ASSERT_TRUE(relax(link, {ta, tb}));
  EXPECT_EQ(ta->size, 8u);
  EXPECT_EQ(tb->size, 8u);
  for (const char *name : {"ga", "gb"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(link.real(name), nullptr);
    EXPECT_EQ(link.real(name)->base.u.def.value, 0u);
    EXPECT_EQ(link.real(name)->symbol_size, 8u);
  }
  for (const char *name : {"la_", "lb"}) {
    SCOPED_TRACE(name);
    const elf_sym_entry *l = local(a, name);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->st_value, 0u);
    EXPECT_EQ(l->st_size, 8u);
  }
  const elf_sym_entry *f = local(a, "f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->st_value, 4u);
}

TEST_F(Relax, ManySequencesInOneSection) {
  // 2000 calls to one target and 2000 absolute pairs: every one relaxes and
  // every field lands on its moved instruction.
  std::string src = ".option norvc\n_start:\n";
  for (int i = 0; i < 2000; i++) src += "call f\nlui a0,%hi(x)\naddi a0,a0,%lo(x)\n";
  src += "f: ret\n";
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *b = input(link, "b.o", ".globl x\n.set x, 0x10\n", {});
  ASSERT_NE(b, nullptr);
  vexa_section *text = relaxed_text(link, src, "rv64ima");
  ASSERT_NE(text, nullptr);
  vexa *a = text->owner;
  ASSERT_EQ(text->size, 2000u * 8 + 4);
  Bytes b2 = relocate(link, a, text);
  for (int i = 0; i < 2000; i++) {
    const size_t at = size_t(i) * 8;
    const uint32_t jal = b2[at] | b2[at + 1] << 8 | b2[at + 2] << 16 | uint32_t(b2[at + 3]) << 24;
    const uint32_t addi = b2[at + 4] | b2[at + 5] << 8 | b2[at + 6] << 16 | uint32_t(b2[at + 7]) << 24;
    const uint64_t distance = 2000u * 8 - at;
    ASSERT_EQ(jal & 0xfff, 0x0efu) << i;
    // J-type immediate back to the distance.
    const uint32_t imm = ((jal >> 21) & 0x3ff) << 1 | ((jal >> 20) & 1) << 11 | ((jal >> 12) & 0xff) << 12 |
                         (jal >> 31) << 20;
    ASSERT_EQ(imm, distance) << i;
    ASSERT_EQ(addi, 0x01000513u) << i;  // addi a0,zero,16
  }
}

// ---- damaged and odd inputs ----

TEST_F(Relax, DamagedDeletionsAndFillsAreRefused) {
  struct Case {
    const char *name;
    std::function<void(elf_reloc_entry &, uint64_t size)> damage;
    int pass;
  } cases[] = {
      {"align addend past the section", [](elf_reloc_entry &r, uint64_t size) { r.r_addend = int64_t(size) + 8; }, 2},
      {"align addend of 2^31", [](elf_reloc_entry &r, uint64_t) { r.r_addend = int64_t{1} << 31; }, 2},
      {"negative align addend", [](elf_reloc_entry &r, uint64_t) { r.r_addend = -2; }, 2},
      {"align offset past the section", [](elf_reloc_entry &r, uint64_t size) { r.r_offset = size + 2; }, 2},
      {"delete past the section",
       [](elf_reloc_entry &r, uint64_t size) {
         r.r_info = R_RISCV_DELETE;
         r.r_addend = int64_t(size);
       },
       1},
      {"delete of huge count",
       [](elf_reloc_entry &r, uint64_t) {
         r.r_info = R_RISCV_DELETE;
         r.r_addend = -1;
       },
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *a = input(link, "a.o", "nop\n.p2align 3\nret\n", {{".text", 0x10000}}, "rv64imac");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    const uint64_t size = text->size;
    elf_reloc_entry *r = kept_relocs(a, text);
    ASSERT_NE(r, nullptr);
    for (uint32_t i = 0; i < text->num_relocs; i++)
      if ((r[i].r_info & 0xffffffff) == R_RISCV_ALIGN) c.damage(r[i], size);
    link.info.relax_pass = c.pass;
    bool again = false;
    EXPECT_FALSE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
    EXPECT_EQ(text->size, size);
  }
}

TEST_F(Relax, OverlappingDeletionsAreRefusedAndDuplicatedPairsRelaxOnce) {
  {
    // Two deletions over the same bytes: the second is refused.
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *a = input(link, "a.o", "call f\nf: nop\n.p2align 3\nret\n", {{".text", 0x10000}}, "rv64imac");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    elf_reloc_entry *r = kept_relocs(a, text);
    ASSERT_NE(r, nullptr);
    ASSERT_GE(text->num_relocs, 2u);
    r[0] = elf_reloc_entry{2, R_RISCV_DELETE, 4};
    r[1] = elf_reloc_entry{4, R_RISCV_DELETE, 2};
    link.info.relax_pass = 1;
    bool again = false;
    EXPECT_FALSE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_VALUE);
  }
  {
    // The same call pair named twice: the JALR is gone after the first, so the
    // second leaves the code alone.
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *a = input(link, "a.o", ".option norvc\n_start: call f\nf: ret\n", {{".text", 0x10000}}, "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    const elf_reloc_entry *r = kept_relocs(a, text);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(text->num_relocs, 2u);
    // Four records, CALL RELAX CALL RELAX at 0, in the input's pool.
    auto *four = static_cast<elf_reloc_entry *>(vexa_pool_alloc(a, 4 * sizeof(elf_reloc_entry)));
    four[0] = r[0];
    four[1] = r[1];
    four[2] = r[0];
    four[3] = r[1];
    elf_section_data_of(text)->relocs = four;
    text->num_relocs = 4;
    link.info.relax_pass = 0;
    bool again = false;
    EXPECT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_TRUE(again);
    EXPECT_EQ(text->size, 8u);
  }
}

TEST_F(Relax, SequencesPastTheSectionEndStayAndAreReported) {
  // Every pair moved to the last bytes, and far past them; each in a section of its own, as
  // a section's damage is said once (the rounds after it meet the same records again).
  const uint64_t size = 16;  // the call's 8 bytes, the lui and the ret
  for (uint64_t bad : {size - 4, size - 2, size, size + 64, ~uint64_t{0} - 2}) {
    SCOPED_TRACE(bad);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *a = input(link, "a.o", ".option norvc\n_start: call f\nlui a0,%hi(f)\nf: ret\n", {{".text", 0x10000}},
                    "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    elf_reloc_entry *r = kept_relocs(a, text);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(text->size, size);
    for (uint32_t i = 0; i < text->num_relocs; i++) r[i].r_offset = bad;
    link.info.relax_pass = 0;
    bool again = false;
    EXPECT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_FALSE(again);
    EXPECT_EQ(text->size, size);
    EXPECT_EQ(link.messages.size(), 1u);
    // The next round is quiet about it.
    link.messages.clear();
    EXPECT_TRUE(riscv_elf_relax_input_section(a, text, &link.info, &again));
    EXPECT_TRUE(link.messages.empty());
  }
}

TEST_F(Relax, BadSymbolIndexesAreSkipped) {
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *a = input(link, "a.o", "_start: call f\nf: ret\n", {{".text", 0x10000}}, "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  elf_reloc_entry *r = kept_relocs(a, text);
  ASSERT_NE(r, nullptr);
  for (uint32_t i = 0; i < text->num_relocs; i++)
    if ((r[i].r_info & 0xffffffff) == R_RISCV_CALL_PLT || (r[i].r_info & 0xffffffff) == R_RISCV_CALL)
      r[i].r_info = (uint64_t{100000} << 32) | (r[i].r_info & 0xffffffff);
  ASSERT_TRUE(relax(link, {text}));
  EXPECT_EQ(text->size, 10u);
}

// Records damaged at random (offsets at and past the end, every relaxable type,
// symbol indexes past the table, odd addends) go through all three passes and
// the relocation pass: each ends with a message or false, never past a buffer.
TEST_F(Relax, RandomlyDamagedRecordsStayInsideTheSection) {
  const std::string source =
      "_start: call f\n"
      "lui a0,%hi(x)\naddi a0,a0,%lo(x)\nsw a0,%lo(x)(a0)\n"
      "lla a1,x\n"
      "lui a5,%tprel_hi(v)\nadd a5,a5,tp,%tprel_add(v)\nlw a0,%tprel_lo(v)(a5)\n"
      ".p2align 3\n"
      "f: ret\n"
      ".section .tdata,\"awT\",@progbits\nv: .word 1\n"
      ".data\n.globl x\nx: .word 0\n.globl __global_pointer$\n__global_pointer$: .word 0\n";
  Bytes object;
  {
    Link link(LINK_OUTPUT_PDE, 64);
    ASSERT_TRUE(link.assemble("a.o", source, "rv64imac"));
    std::ifstream in("a.o", std::ios::binary);
    object.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(object.empty());
  const uint32_t types[] = {R_RISCV_CALL, R_RISCV_CALL_PLT, R_RISCV_HI20, R_RISCV_LO12_I, R_RISCV_LO12_S,
                            R_RISCV_PCREL_HI20, R_RISCV_PCREL_LO12_I, R_RISCV_PCREL_LO12_S, R_RISCV_TPREL_HI20,
                            R_RISCV_TPREL_LO12_I, R_RISCV_TPREL_LO12_S, R_RISCV_TPREL_ADD, R_RISCV_ALIGN,
                            R_RISCV_DELETE, R_RISCV_RELAX, R_RISCV_NONE};
  uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 150; round++) {
    SCOPED_TRACE(round);
    Link link(LINK_OUTPUT_PDE, 64);
    link.write("a.o", object);
    vexa *a = link.open("a.o");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(link.add(a));
    std::vector<vexa_section *> placed;
    uint64_t address = 0x10000;
    for (const char *name : {".text", ".tdata", ".data"}) {
      vexa_section *s = section(a, name);
      ASSERT_NE(s, nullptr);
      vexa_section *out = link.output_section(name, s->flags, address);
      out->align_log2 = s->align_log2;
      Link::place(s, out, 0);
      address += 0x1000;
      placed.push_back(s);
    }
    link.table->tls_section = placed[1]->out_section;
    vexa_section *text = placed[0];
    elf_reloc_entry *r = kept_relocs(a, text);
    ASSERT_NE(r, nullptr);
    const uint64_t size = text->size;
    const int damaged = 1 + int(next() % 4);
    for (int k = 0; k < damaged; k++) {
      elf_reloc_entry &e = r[next() % text->num_relocs];
      const uint64_t sym = e.r_info >> 32;
      switch (next() % 4) {
      case 0: {
        const uint64_t offsets[] = {next() % (size + 1), size - 1, size - 2, size, size + 2, ~uint64_t{0} - 3,
                                    uint64_t{1} << 62};
        e.r_offset = offsets[next() % 7];
        break;
      }
      case 1: e.r_info = (sym << 32) | types[next() % 16]; break;
      case 2: e.r_info = ((sym + 1 + next() % 1000) << 32) | (e.r_info & 0xffffffff); break;
      default: {
        const int64_t addends[] = {0, -1, 2, 6, 7, int64_t{1} << 31, INT64_MIN, int64_t(size)};
        e.r_addend = addends[next() % 8];
        break;
      }
      }
    }
    relax(link, {text});  // true or false: both are fine here
    EXPECT_LE(text->size, size);
    int result = -1;
    relocate(link, a, text, &result);
  }
}

TEST_F(Relax, RelocatableLinksAndSectionsWithoutRecordsAreLeftAlone) {
  Link link(LINK_OUTPUT_RELOCATABLE, 64);
  vexa *a = input(link, "a.o", "_start: call f\nf: ret\n.data\n.word 1\n", {{".text", 0}, {".data", 0}},
                  "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(relax(link, {text, section(a, ".data")}));
  EXPECT_EQ(text->size, 10u);
  EXPECT_TRUE(link.messages.empty());
}

} // namespace

namespace {

// A section whose records hold no relaxation mark is marked once and left alone by
// every later call; one whose only mark is its last record is still relaxed.
TEST_F(Relax, OnlySectionsWithoutAnyRelaxationMarkAreMarkedInert) {
  struct Case {
    const char *source;
    uint64_t size;  // .text after the passes
  } cases[] = {
      {".option norelax\n_start: call f\ncall f\nf: ret\n", 18},
      // The only mark is on the last call: it becomes a JAL, the first two calls stay.
      {".option norelax\n_start: call f\ncall f\n.option relax\ncall f\nf: ret\n", 22},
      // The first mark-like record is the alignment's (2 bytes of fill at 8, which the
      // aligned address needs none of); the call's mark after it still counts: the call
      // becomes a JAL and the fill goes.
      {".option norelax\n_start: call f\n.option relax\n.p2align 2\ncall f\nf: ret\n", 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    Link link(LINK_OUTPUT_PDE, 64);
    vexa_section *text = relaxed_text(link, c.source, "rv64imac");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size, c.size);
    // Later rounds meet the mark (or the settled section) and change nothing.
    EXPECT_TRUE(relax(link, {text}));
    EXPECT_EQ(text->size, c.size);
    expect_clean_relocation(link, text);
  }
}

}  // namespace

namespace {

// The relocation scan lists what the later passes act on (the alignments; the deletion
// records the first pass makes then join their list): a link whose sections were
// scanned relaxes each of them exactly as one whose passes look at every record, also
// where an alignment follows the deletions of a call or of a high part, where a section
// holds alignments and no mark, or several alignments after several deletions.
TEST_F(Relax, ScannedSectionsRelaxAsWhenEveryRecordIsVisited) {
  const char *const sources[] = {
      // A call that becomes a C.JAL, the alignment right after it.
      "_start: call f\n.p2align 3\nf: ret\n",
      // An address pair in the gp window: its AUIPC goes in the deletion pass, the
      // alignment after it sees the shorter code.
      "_start: lla a0,x\n.p2align 3\nlla a1,x\n.p2align 4\ng: ret\n",
      // Alignments and no mark.
      ".option norelax\n_start: call f\n.option relax\n.p2align 3\nnop\n.p2align 4\nf: ret\n",
      // Deletions before, between and after the alignments.
      "_start: call f\nlla a0,x\n.p2align 2\ncall f\n.p2align 3\nlla a1,x\ncall f\n.p2align 4\nf: ret\n"
      "lla a2,x\n.p2align 3\nret\n",
      // No alignment.
      "_start: call f\nlla a0,x\nf: ret\n",
  };
  for (const char *source : sources) {
    SCOPED_TRACE(source);
    struct Outcome {
      uint64_t size = 0;
      Bytes bytes;
    } outcomes[2];
    for (int scanned = 0; scanned < 2; scanned++) {
      SCOPED_TRACE(scanned != 0 ? "scanned" : "not scanned");
      Link link(LINK_OUTPUT_PDE, 64);
      ASSERT_NE(input(link, "b.o", kSmallData, {{".data", 0x20000}}), nullptr);
      vexa *a = input(link, "a.o", source, {{".text", 0x10000}}, "rv64imac");
      ASSERT_NE(a, nullptr);
      vexa_section *text = section(a, ".text");
      if (scanned != 0) {
        ASSERT_TRUE(riscv_elf_scan_relocs(a, &link.info, text, kept_relocs(a, text)));
      }
      ASSERT_TRUE(relax(link, {text}));
      // A later round changes nothing.
      const uint64_t size = text->size;
      ASSERT_TRUE(relax(link, {text}));
      EXPECT_EQ(text->size, size);
      outcomes[scanned].size = text->size;
      outcomes[scanned].bytes = relocate(link, a, text);
      expect_clean_relocation(link, text);
    }
    EXPECT_EQ(outcomes[1].size, outcomes[0].size);
    EXPECT_EQ(outcomes[1].bytes, outcomes[0].bytes);
  }
}

// The sweep that carries out a section's deletions moves every symbol, whatever the
// order the symbols come in: here labels first named in the reverse order of their
// places (by the data that refers to them), 200 calls that each lose 4 bytes, packed
// at the start of a section 64 KiB long, so that many deletions share a stretch of it.
// A label after call i (at 8(i+1)) lands at 4(i+1); its size of 8 (over the next call)
// becomes 4, its end at the end of a deleted range; a label at a call's start whose
// 4 bytes end where the deleted bytes begin keeps its size; the label at the section's
// end goes to the new end.
TEST_F(Relax, SymbolsInAnyOrderFollowManyDeletions) {
  constexpr int kCalls = 200;
  std::string data = ".data\n";
  for (int i = kCalls - 1; i >= 0; i--) data += ".quad after" + std::to_string(i) + "\n.quad at" + std::to_string(i) + "\n";
  std::string text = ".text\n.option norvc\n_start:\n";
  for (int i = 0; i < kCalls; i++) {
    const std::string n = std::to_string(i);
    text += "at" + n + ":\ncall f\n.size at" + n + ", 4\n";
    text += "after" + n + ":\n";
    if (i + 1 < kCalls) text += ".size after" + n + ", 8\n";
  }
  text += ".skip 65536\nf: ret\nend:\n.size after" + std::to_string(kCalls - 1) + ", 65540\n";
  Link link(LINK_OUTPUT_PDE, 64);
  vexa *a = input(link, "a.o", data + text, {{".text", 0x10000}, {".data", 0x40000}}, "rv64ima");
  ASSERT_NE(a, nullptr);
  vexa_section *t = section(a, ".text");
  ASSERT_EQ(t->size, 8u * kCalls + 65536 + 4);
  ASSERT_TRUE(relax(link, {t}));
  ASSERT_EQ(t->size, 4u * kCalls + 65536 + 4);
  for (int i = 0; i < kCalls; i++) {
    SCOPED_TRACE(i);
    const elf_sym_entry *at = local(a, ("at" + std::to_string(i)).c_str());
    const elf_sym_entry *after = local(a, ("after" + std::to_string(i)).c_str());
    ASSERT_NE(at, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(at->st_value, 4u * i);
    EXPECT_EQ(at->st_size, 4u);
    EXPECT_EQ(after->st_value, 4u * (i + 1));
    EXPECT_EQ(after->st_size, i + 1 < kCalls ? 4u : 65540u);
  }
  const elf_sym_entry *f = local(a, "f");
  const elf_sym_entry *end = local(a, "end");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(f->st_value, 4u * kCalls + 65536);
  EXPECT_EQ(end->st_value, t->size);
  // Each call became a JAL to f, the relocations moved with their instructions.
  Bytes b = relocate(link, a, t);
  for (int i : {0, 1, kCalls / 2, kCalls - 1}) {
    SCOPED_TRACE(i);
    const uint64_t distance = f->st_value - 4u * i;
    const uint32_t jal = 0x0ef | static_cast<uint32_t>(((distance >> 20) & 1) << 31 | ((distance >> 1) & 0x3ff) << 21 |
                                                       ((distance >> 11) & 1) << 20 | ((distance >> 12) & 0xff) << 12);
    EXPECT_EQ(Bytes(b.begin() + 4 * i, b.begin() + 4 * i + 4),
              (Bytes{static_cast<uint8_t>(jal), static_cast<uint8_t>(jal >> 8), static_cast<uint8_t>(jal >> 16),
                     static_cast<uint8_t>(jal >> 24)}));
  }
}

}  // namespace

namespace {

// The deletion records the first pass made are listed with the link's memo: when the
// memo goes before the deletion pass has run (the relaxation declared done after the
// first pass), that pass looks at every record again and still takes the AUIPC out.
TEST_F(Relax, DeletionRecordsOutliveTheirListWhenRelaxationIsDeclaredDone) {
  Link link(LINK_OUTPUT_PDE, 64);
  ASSERT_NE(input(link, "b.o", kSmallData, {{".data", 0x20000}}), nullptr);
  vexa *a = input(link, "a.o", "lla a0,x\nret\n", {{".text", 0x10000}}, "rv64imac");
  ASSERT_NE(a, nullptr);
  vexa_section *text = section(a, ".text");
  ASSERT_TRUE(riscv_elf_scan_relocs(a, &link.info, text, kept_relocs(a, text)));
  ASSERT_TRUE(relax(link, {text}, 1));
  EXPECT_EQ(text->size, 10u);  // the AUIPC waits as a deletion record
  riscv_elf_relax_done(&link.info);
  ASSERT_TRUE(relax(link, {text}));
  EXPECT_EQ(text->size, 6u);
  // addi a0,gp,-16 / ret
  EXPECT_EQ(relocate(link, a, text), (Bytes{0x13, 0x85, 0x01, 0xff, 0x82, 0x80}));
}

// Two calls of one section shrink in one call of the first pass, and the records and
// symbols of the section move with the bytes: those at a deletion's start, inside it, at
// its end and between the two, whatever order the records come in (here the empty records'
// offsets are handed out backwards), and a symbol whose size spans both deletions.
TEST_F(Relax, RecordsAndSymbolsAroundTwoDeletionsOfOneCall) {
  // a0_: call f (0..8, its JALR at 4 goes) / a1_: nop / a2_: call f (12..20, 16 goes) /
  // a3_: nop / f: ret.
  std::string src =
      ".option norvc\n_start:\na0_: call f\na1_: nop\na2_: call f\na3_: nop\nf: ret\n"
      ".set in0, a0_+6\n.set end0, a0_+8\n.set start1, a2_+4\n.set in1, a2_+6\n"
      ".set span, a0_+2\n.size span, 20\n";
  // Offsets in the section before and after.
  const std::vector<std::pair<uint64_t, uint64_t>> places = {{2, 2},   {4, 4},   {6, 4},   {8, 4},   {10, 6},
                                                             {14, 10}, {16, 12}, {18, 12}, {20, 12}, {22, 14}};
  for (const auto &[at, moved] : places) src += ".reloc a0_+" + std::to_string(at) + ", R_RISCV_NONE\n";
  for (const bool scanned : {false, true}) {
    SCOPED_TRACE(scanned ? "scanned" : "every record visited");
    Link link(LINK_OUTPUT_PDE, 64);
    vexa *a = input(link, "a.o", src, {{".text", 0x10000}}, "rv64ima");
    ASSERT_NE(a, nullptr);
    vexa_section *text = section(a, ".text");
    ASSERT_EQ(text->size, 28u);
    elf_reloc_entry *r = kept_relocs(a, text);
    ASSERT_NE(r, nullptr);
    // The empty records, by index, each given a place: the last offset first.
    std::vector<uint64_t> empty;
    for (uint64_t i = 0; i < text->num_relocs; i++)
      if ((r[i].r_info & 0xffffffff) == R_RISCV_NONE) empty.push_back(i);
    ASSERT_EQ(empty.size(), places.size());
    for (size_t k = 0; k < empty.size(); k++) r[empty[k]].r_offset = places[places.size() - 1 - k].first;
    if (scanned) ASSERT_TRUE(riscv_elf_scan_relocs(a, &link.info, text, r));
    ASSERT_TRUE(relax(link, {text}));
    ASSERT_EQ(text->size, 20u);
    r = kept_relocs(a, text);
    for (size_t k = 0; k < empty.size(); k++) {
      SCOPED_TRACE(places[places.size() - 1 - k].first);
      EXPECT_EQ(r[empty[k]].r_offset, places[places.size() - 1 - k].second);
    }
    const struct {
      const char *name;
      uint64_t value, size;
    } wants[] = {{"_start", 0, 0},  {"a0_", 0, 0},  {"in0", 4, 0}, {"end0", 4, 0}, {"a1_", 4, 0},   {"a2_", 8, 0},
                 {"start1", 12, 0}, {"in1", 12, 0}, {"a3_", 12, 0}, {"f", 16, 0},   {"span", 2, 12}};
    for (const auto &w : wants) {
      SCOPED_TRACE(w.name);
      const elf_sym_entry *sym = local(a, w.name);
      ASSERT_NE(sym, nullptr);
      EXPECT_EQ(sym->st_value, w.value);
      EXPECT_EQ(sym->st_size, w.size);
    }
    // jal ra,+16 / nop / jal ra,+8 / nop / ret
    EXPECT_EQ(relocate(link, a, text), (Bytes{0xef, 0x00, 0x00, 0x01, 0x13, 0x00, 0x00, 0x00, 0xef, 0x00, 0x80, 0x00,
                                              0x13, 0x00, 0x00, 0x00, 0x67, 0x80, 0x00, 0x00}));
  }
}

}  // namespace
