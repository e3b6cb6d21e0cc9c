// Fixup records the RISC-V target does not make because their outcome is
// known. Instruction immediates that are plain numbers: their low or high
// part goes into the instruction while the statement is read, and no fixup is
// kept for the end, where it would only have put the same bits there (still
// counted for --statistics); anything with a symbol keeps its fixup. The
// R_RISCV_RELAX companion of a relaxable instruction: a flag on its fixup, not
// a copy of it.

#include <cstdint>
#include <string>
#include <vector>

#include "reader_fixture.h"
#include "resolve_steps.h"
#include "tc-riscv.h"

namespace {

class RiscvFixupRecordsTest : public RiscvResolveFixture {
 protected:
  void SetUp() override {
    RiscvResolveFixture::SetUp();
    fixups_reset();
  }

  static std::vector<asm_fixup *> text_fixups() {
    std::vector<asm_fixup *> out;
    for (asm_fixup *x = segment_info(text_section)->fix_head; x; x = x->next) out.push_back(x);
    return out;
  }

  static uint32_t word_at(const std::vector<unsigned char> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }
};

// The formats of the RISC-V ISA manual.
uint32_t i_type(int32_t imm, uint32_t rs1, uint32_t f3, uint32_t rd, uint32_t op) {
  return (static_cast<uint32_t>(imm) & 0xfff) << 20 | rs1 << 15 | f3 << 12 | rd << 7 | op;
}
uint32_t s_type(int32_t imm, uint32_t rs2, uint32_t rs1, uint32_t f3, uint32_t op) {
  auto u = static_cast<uint32_t>(imm);
  return ((u >> 5) & 0x7f) << 25 | rs2 << 20 | rs1 << 15 | f3 << 12 | (u & 0x1f) << 7 | op;
}
uint32_t u_type(uint32_t imm20, uint32_t rd, uint32_t op) { return imm20 << 12 | rd << 7 | op; }

TEST_F(RiscvFixupRecordsTest, NumbersGoIntoTheInstructionAtOnce) {
  // rvc is off: every statement is four bytes. The second addi repeats the
  // first, so it takes the kept parse.
  ASSERT_EQ(messages_of(".option norvc\n"
                        "addi a0, a1, -64\n"
                        "addi a0, a1, -64\n"
                        "sd ra, 56(sp)\n"
                        "ld s0, -8(s0)\n"
                        "lui a0, 0x12345\n"
                        "andi a2, a3, 2047\n"),
            "");
  EXPECT_TRUE(fixups().empty());
  EXPECT_EQ(fixup_count(), 6u);
  std::vector<unsigned char> b = bytes();
  ASSERT_EQ(b.size(), 24u);
  const uint32_t expected[] = {
      i_type(-64, 11, 0, 10, 0x13), i_type(-64, 11, 0, 10, 0x13), s_type(56, 1, 2, 3, 0x23),
      i_type(-8, 8, 3, 8, 0x03),    u_type(0x12345, 10, 0x37),    i_type(2047, 13, 7, 12, 0x13),
  };
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(word_at(b, 4 * i), expected[i]) << i;
}

TEST_F(RiscvFixupRecordsTest, SymbolsKeepTheirFixups) {
  ASSERT_EQ(messages_of(".option norvc\n"
                        "addi a0, a1, %lo(sym)\n"
                        "lui a0, %hi(sym+4)\n"
                        "sw a0, %lo(sym)(a1)\n"
                        "addi a0, a1, 1\n"),
            "");
  std::vector<asm_fixup *> kept = fixups();
  ASSERT_EQ(kept.size(), 3u);
  const uint32_t codes[] = {VEXA_RELOC_RISCV_LO12_I, VEXA_RELOC_RISCV_HI20, VEXA_RELOC_RISCV_LO12_S};
  // The linker may shrink the lui: the sw begins a fragment of its own.
  const uint64_t places[] = {0, 4, 0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kept[i]->reloc_code, codes[i]) << i;
    EXPECT_NE(kept[i]->add_symbol, nullptr) << i;
    EXPECT_EQ(kept[i]->where, places[i]) << i;
  }
  EXPECT_NE(kept[2]->frag, kept[0]->frag);
  EXPECT_EQ(kept[1]->offset, 4);
  EXPECT_EQ(fixup_count(), 4u);
  EXPECT_EQ(word_at(bytes(), 12), i_type(1, 11, 0, 10, 0x13));
}

TEST_F(RiscvFixupRecordsTest, RelaxCompanionsAreAFlagNotACopy) {
  ASSERT_EQ(messages_of("call foo\nlla a0, bar\n"), "");
  resolve_fixups_through(text_section);
  std::vector<asm_fixup *> kept = text_fixups();
  ASSERT_EQ(kept.size(), 3u);
  const uint32_t codes[] = {VEXA_RELOC_RISCV_CALL, VEXA_RELOC_RISCV_PCREL_HI20,
                            VEXA_RELOC_RISCV_PCREL_LO12_I};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kept[i]->reloc_code, codes[i]) << i;
    EXPECT_TRUE(kept[i]->companion) << i;
    EXPECT_FALSE(kept[i]->done) << i;
  }
  // The companion's symbol is marked as its own fixup would have marked it.
  EXPECT_TRUE(symbol_used_in_reloc_p(abs_section_symbol()));
  EXPECT_EQ(md_companion_code(), static_cast<uint32_t>(VEXA_RELOC_RISCV_RELAX));
}

TEST_F(RiscvFixupRecordsTest, NoCompanionWithoutRelaxation) {
  ASSERT_EQ(messages_of(".option norelax\ncall foo\nlla a0, bar\n"), "");
  resolve_fixups_through(text_section);
  std::vector<asm_fixup *> kept = text_fixups();
  ASSERT_EQ(kept.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(kept[i]->companion) << i;
}

}  // namespace
