// Code alignment of the RISC-V target inside one process: with relaxation the
// target places the worst-case nops itself and asks the linker to trim them
// (R_RISCV_ALIGN); without it the generic alignment fragment is filled with
// nops when the object is written, whatever the relax setting is by then.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object_fixture.h"
#include "tc-riscv.h"

namespace {

using object_fixture::ObjectTest;
using Bytes = std::vector<uint8_t>;

const Bytes nop4 = {0x13, 0, 0, 0};

class RiscvAlignTest : public ObjectTest {
 protected:
  void TearDown() override {
    riscv_opts = {0, 0, 0, 1, 1, 0};
    ObjectTest::TearDown();
  }

  // Aligns to 2^power as the alignment directive does in a code section.
  static void align(int power) {
    if (!riscv_align_code_frag(power)) frag_align_for_code(power, 0);
  }

  static Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(RiscvAlignTest, RelaxPlacesWorstCaseNopsAndAnAlignRelocation) {
  riscv_opts.relax = 1;
  riscv_opts.rvc = 0;
  emit({0x13, 0, 0, 0});
  align(3);
  emit({0x13, 0, 0, 0});
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(contents_of(in, ".text"), join({nop4, nop4, nop4}));
  std::vector<vexa_symbol *> table = symbols_of(in);
  std::vector<vexa_reloc *> relocs = relocs_of(in, ".text", table);
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_STREQ(relocs[0]->howto_ref->reloc_name, "R_RISCV_ALIGN");
  EXPECT_EQ(relocs[0]->site, 4u);
  EXPECT_EQ(relocs[0]->addend_value, 4);
}

TEST_F(RiscvAlignTest, CompressedUnitAndSmallAlignments) {
  riscv_opts.relax = 1;
  riscv_opts.rvc = 1;
  emit({0x01, 0});
  align(1);  // within one 2-byte unit: nothing at all
  align(2);  // 2 bytes of c.nop for the linker to trim
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(contents_of(in, ".text"), (Bytes{0x01, 0, 0x01, 0}));
  std::vector<vexa_symbol *> table = symbols_of(in);
  std::vector<vexa_reloc *> relocs = relocs_of(in, ".text", table);
  ASSERT_EQ(relocs.size(), 1u);
  EXPECT_EQ(relocs[0]->site, 2u);
  EXPECT_EQ(relocs[0]->addend_value, 2);
}

TEST_F(RiscvAlignTest, WithoutRelaxTheGapIsFilledWithNops) {
  riscv_opts.relax = 0;
  riscv_opts.rvc = 0;
  emit({0xaa});
  align(3);
  emit({0x13, 0, 0, 0});
  align(4);
  emit({0x13, 0, 0, 0});
  // Relaxation turned on after the alignments changes nothing: code is never
  // padded with zero words.
  riscv_opts.relax = 1;
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(contents_of(in, ".text"),
            join({{0xaa, 0x00, 0x01, 0x00}, nop4, nop4, nop4, nop4}));
  std::vector<vexa_symbol *> table = symbols_of(in);
  EXPECT_TRUE(relocs_of(in, ".text", table).empty());
}

TEST_F(RiscvAlignTest, NopPatterns) {
  const struct {
    int count;
    Bytes bytes;
  } cases[] = {
      {1, {0}},
      {2, {1, 0}},
      {3, {0, 1, 0}},
      {4, nop4},
      {7, {0, 1, 0, 0x13, 0, 0, 0}},
      {10, {1, 0, 0x13, 0, 0, 0, 0x13, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    Bytes out(static_cast<size_t>(c.count), 0xee);
    riscv_emit_nops(reinterpret_cast<char *>(out.data()), c.count);
    EXPECT_EQ(out, c.bytes) << c.count;
  }
}

}  // namespace
