// The instruction tables: row order, predicates, and the name tables.

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <opcodes/riscv-dis.h>
#include <opcodes/riscv-opc.h>

namespace {

// Walks the opcode and format tables and checks that they agree with the lookup and the
// predicates. `sample_word` builds a word that a row should accept, `riscv_dis_find_row` looks it
// up, and `stands_for` decides whether the row found may answer for the one the word came from.
// This round trip runs with aliases on and off through the global `riscv_dis_no_aliases`, which
// `stands_for` reads too. Macro rows match no word, so they are kept out of the round trip. The
// remaining tests pin row positions, grouping, allowed values and the small name tables.
bool is_macro(const riscv_opcode_entry &row) { return row.info_bits == RV_INFO_MACRO; }

// The row's own match value, with the fields its predicate wants non-zero
// given a value inside the fields its letters leave free.
uint64_t sample_word(const riscv_opcode_entry &row) {
  const unsigned length = riscv_insn_length(row.match_bits);
  // Match values can be sign-extended, as in row 2 with 0xffffffffc0001073, so the value is cut to
  // the instruction's own 16 or 32 bits.
  uint64_t word = row.match_bits & (length == 2 ? 0xffff : 0xffffffff);
  const riscv_match_fn test = row.match_test;
  // Register 5 is neither 0 nor 2, the two destinations c.lui refuses, so one value serves all
  // four predicates.
  if (test == riscv_match_rd_nonzero || test == riscv_match_rd_rs2c_nonzero ||
      test == riscv_match_c_rd_imm6_nonzero || test == riscv_match_c_lui)
    word |= uint64_t{5} << 7;
  if (test == riscv_match_rd_rs2c_nonzero || test == riscv_match_rs2c_nonzero) word |= uint64_t{5} << 2;
  // Bit 2 is the lowest bit of the field at bits 6:2, which holds immediate or shift bits in these
  // forms. Setting it is enough to make the immediate non-zero.
  if (test == riscv_match_c_imm6_nonzero || test == riscv_match_c_rd_imm6_nonzero ||
      test == riscv_match_c_shift_nonzero || test == riscv_match_c_lui ||
      test == riscv_match_c_lui_any_rd || test == riscv_match_c_addi16sp)
    word |= uint64_t{1} << 2;
  // Here bits 4:2 name the destination and the immediate starts at bit 5, so setting bit 2 would
  // leave the immediate zero.
  if (test == riscv_match_c_addi4spn) word |= uint64_t{1} << 5;
  return word;
}

// `found`, listed at or before `row`, stands for it: it is the row itself, an
// alias that is printed in its place, a more general row whose fixed bits the
// row also fixes (the row is then only an input spelling), or a special form
// of the same instruction that fixes more (sfence.vm before sfence.vm s).
bool stands_for(const riscv_opcode_entry *found, const riscv_opcode_entry *row) {
  if (found == row) return true;
  if ((found->info_bits & RV_INFO_ALIAS) != 0 && !riscv_dis_no_aliases) return true;
  // The word has already matched both rows, so comparing the masks is enough. A found mask of
  // 0x707f against a row mask of 0xfe00707f leaves no bit outside the row's, so the found row is
  // the more general one.
  const bool more_general = (found->mask_bits & ~row->mask_bits) == 0;
  const bool more_special = (row->mask_bits & ~found->mask_bits) == 0;
  return more_general || more_special;
}

class TableRoundTrip : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { riscv_dis_no_aliases = GetParam(); }
  // The flag is a global shared with the other tests in the program, so the default is put back
  // after each run.
  void TearDown() override { riscv_dis_no_aliases = false; }
};

TEST_P(TableRoundTrip, EveryRowDecodesToItselfOrAnEarlierStandIn) {
  const bool no_aliases = GetParam();
  for (size_t i = 0; i < RISCV_OPCODE_ROWS; ++i) {
    const riscv_opcode_entry &row = riscv_opcode_table[i];
    if (is_macro(row)) continue;
    // With aliases off the lookup passes over alias rows, so such a row could not be found from
    // its own word.
    if (no_aliases && (row.info_bits & RV_INFO_ALIAS) != 0) continue;
    const uint64_t word = sample_word(row);
    // Checks the sample itself first, so that a failure further down points at the lookup or the
    // row order and not at a badly built word.
    ASSERT_TRUE(row.match_test(&row, word)) << "row " << i + 1 << " " << row.mnemonic;
    for (unsigned xlen : {32u, 64u}) {
      // 0 means the row is valid for both word sizes; otherwise only the size it names is tried.
      if (row.required_xlen != 0 && row.required_xlen != xlen) continue;
      const riscv_opcode_entry *found = riscv_dis_find_row(word, xlen);
      ASSERT_NE(found, nullptr) << "row " << i + 1 << " " << row.mnemonic << " " << row.operand_letters;
      // Both pointers lie in the same table, so their order is the row order. The row accepts its
      // own word, so a first match can be that row or an earlier one, not a later one.
      EXPECT_LE(found, &row) << "row " << i + 1 << " " << row.mnemonic << " found "
                             << found->mnemonic << " " << found->operand_letters;
      EXPECT_TRUE(stands_for(found, &row))
          << "row " << i + 1 << " " << row.mnemonic << " " << row.operand_letters << " decodes as "
          << found->mnemonic << " " << found->operand_letters;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AliasesAndCanonical, TableRoundTrip, ::testing::Values(false, true));

TEST(RiscvOpcodeTable, RowsOfOneMnemonicStandTogether) {
  // Names whose group has ended. A name is added when the next row's name differs, so in a, a, b,
  // a, c the name a is closed twice and the second insert fails.
  std::set<std::string> closed;
  const char *previous = nullptr;
  for (size_t i = 0; i < RISCV_OPCODE_ROWS; ++i) {
    const char *name = riscv_opcode_table[i].mnemonic;
    ASSERT_NE(name, nullptr);
    if (previous != nullptr && std::strcmp(previous, name) != 0) {
      EXPECT_TRUE(closed.insert(previous).second) << previous << " appears in two groups";
    }
    previous = name;
  }
  // The row after the last has a null mnemonic, the mark at which loops without a row count stop.
  EXPECT_EQ(riscv_opcode_table[RISCV_OPCODE_ROWS].mnemonic, nullptr);
  EXPECT_EQ(riscv_insn_format_table[RISCV_INSN_FORMAT_ROWS].mnemonic, nullptr);
}

TEST(RiscvOpcodeTable, LandmarkRows) {
  // Row positions counted from 1.
  auto row = [](size_t position) { return riscv_opcode_table[position - 1]; };
  EXPECT_STREQ(row(1).mnemonic, "unimp");
  EXPECT_EQ(row(1).match_bits, 0u);
  EXPECT_EQ(row(1).mask_bits, 0xffffu);
  // The upper half is all ones because the value is sign-extended, while the mask covers only the
  // low 32 bits.
  EXPECT_EQ(row(2).match_bits, 0xffffffffc0001073u);
  EXPECT_EQ(row(2).mask_bits, 0xffffffffu);
  EXPECT_STREQ(row(192).mnemonic, "lr.w");
  EXPECT_STREQ(row(280).mnemonic, "mul");
  EXPECT_STREQ(row(293).mnemonic, "frcsr");
  EXPECT_STREQ(row(309).mnemonic, "flw");
  EXPECT_STREQ(row(369).mnemonic, "fld");
  EXPECT_STREQ(row(428).mnemonic, "flq");
  EXPECT_STREQ(row(486).mnemonic, "c.unimp");
  EXPECT_STREQ(row(533).mnemonic, "csrr");
  EXPECT_STREQ(row(552).mnemonic, "uret");
  EXPECT_STREQ(row(581).mnemonic, "hsv.d");
  EXPECT_EQ(row(581).required_xlen, 64u);

  // The call macro rows and their preset register fields.
  EXPECT_STREQ(row(25).mnemonic, "call");
  EXPECT_STREQ(row(25).operand_letters, "d,c");
  // Macro rows use the match value for preset registers: 0x30000 is 6 in the field at bit 15. The
  // 0x8080 of the next row is 1 (ra) in both the field at bit 7 and the one at bit 15.
  EXPECT_EQ(row(25).match_bits, 0x30000u);
  EXPECT_EQ(row(26).match_bits, 0x8080u);
  EXPECT_STREQ(row(28).mnemonic, "jump");
  EXPECT_EQ(row(28).match_bits, 0u);
  // In a macro row this field holds the macro's number, not a bit mask.
  EXPECT_EQ(row(28).mask_bits, RV_MACRO_CALL);
  EXPECT_EQ(row(28).info_bits, RV_INFO_MACRO);
}

TEST(RiscvOpcodeTable, MacroNumbers) {
  std::set<uint64_t> seen;
  for (size_t i = 0; i < RISCV_OPCODE_ROWS; ++i) {
    const riscv_opcode_entry &row = riscv_opcode_table[i];
    if (!is_macro(row)) continue;
    EXPECT_EQ(row.match_test, riscv_opcode_match_never);
    // Even the row's own match value is refused, so a macro can never be printed for a word.
    EXPECT_FALSE(row.match_test(&row, row.match_bits));
    seen.insert(row.mask_bits);
  }
  // The numbers 0 to 23 without 22. Comparing whole sets catches a number with no row as well as a
  // row with an unexpected number.
  std::set<uint64_t> expected;
  for (uint64_t n = 0; n <= 23; ++n)
    if (n != 22) expected.insert(n);
  EXPECT_EQ(seen, expected);
}

TEST(RiscvOpcodeTable, InfoBitsTakeOnlyTheDocumentedValues) {
  // These are whole values, not single flags: 0x19 would fail although 0x18 and 0x1 are both
  // listed. A row with a new combination needs its value added here.
  const std::set<uint32_t> allowed = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x18, 0x28,
                                      0x38, 0x48, 0x58, 0x39, 0x49, RV_INFO_MACRO};
  for (size_t i = 0; i < RISCV_OPCODE_ROWS; ++i)
    EXPECT_EQ(allowed.count(riscv_opcode_table[i].info_bits), 1u)
        << riscv_opcode_table[i].mnemonic << " " << std::hex << riscv_opcode_table[i].info_bits;
}

TEST(RiscvOpcodeTable, WideWordsMatchNoRow) {
  // A 48- or 64-bit word has no row under its index, and the masks stay
  // inside 32 bits.
  EXPECT_EQ(riscv_dis_find_row(0x04030201001f, 64), nullptr);
  EXPECT_EQ(riscv_dis_find_row(0x060504030201003f, 64), nullptr);
  for (size_t i = 0; i < RISCV_OPCODE_ROWS; ++i) {
    // Macro rows are left out because their `mask_bits` is a number and not a mask.
    if (!is_macro(riscv_opcode_table[i])) {
      EXPECT_EQ(riscv_opcode_table[i].mask_bits >> 32, 0u);
    }
  }
}

TEST(RiscvOpcodeTable, CompressedLuiPredicates) {
  const riscv_opcode_entry *c_lui = nullptr;
  for (size_t i = 0; i < RISCV_OPCODE_ROWS; ++i)
    if (std::strcmp(riscv_opcode_table[i].mnemonic, "c.lui") == 0) c_lui = &riscv_opcode_table[i];
  ASSERT_NE(c_lui, nullptr);
  EXPECT_TRUE(riscv_match_c_lui_any_rd(c_lui, 0x6005));   // rd 0, immediate 1
  // The same word with rd 0 is accepted above and refused here: this predicate also wants a
  // destination other than zero.
  EXPECT_FALSE(riscv_match_c_lui(c_lui, 0x6005));
  EXPECT_FALSE(riscv_match_c_lui_any_rd(c_lui, 0x6105));  // rd 2
  EXPECT_FALSE(riscv_match_c_lui_any_rd(c_lui, 0x6081));  // zero immediate
  EXPECT_TRUE(riscv_match_c_lui(c_lui, 0x67c1));
}

TEST(RiscvInsnFormats, RowsPerFormat) {
  std::string order;
  size_t count = 0;
  for (const riscv_opcode_entry *row = riscv_insn_format_table; row->mnemonic != nullptr; ++row) {
    ++count;
    // The first row is tested before `row[-1]` is read, since nothing stands before it. A name is
    // added at each change, so a format split into two groups would show up twice in `order`.
    if (row == riscv_insn_format_table || std::strcmp(row[-1].mnemonic, row->mnemonic) != 0) {
      order += row->mnemonic;
      order += ' ';
    }
  }
  EXPECT_EQ(count, RISCV_INSN_FORMAT_ROWS);
  EXPECT_EQ(order, "r r4 i s sb b u uj j cr ci ciw ca cb cj ");
  // The first r row is integer; the floating-point forms count in binary
  // with the destination changing fastest.
  EXPECT_STREQ(riscv_insn_format_table[0].operand_letters, "O4,F3,F7,d,s,t");
  EXPECT_EQ(riscv_insn_format_table[0].isa_class, RV_CLASS_I);
  EXPECT_STREQ(riscv_insn_format_table[1].operand_letters, "O4,F3,F7,D,s,t");
  EXPECT_EQ(riscv_insn_format_table[1].isa_class, RV_CLASS_F);
  EXPECT_STREQ(riscv_insn_format_table[2].operand_letters, "O4,F3,F7,d,S,t");
  EXPECT_STREQ(riscv_insn_format_table[7].operand_letters, "O4,F3,F7,D,S,T");
  EXPECT_STREQ(riscv_insn_format_table[8].operand_letters, "O4,F3,F2,d,s,t,r");
  // With a fourth register operand there are 16 combinations, rows 8 to 23, from all lower case
  // (integer) to all capitals (floating point).
  EXPECT_STREQ(riscv_insn_format_table[23].operand_letters, "O4,F3,F2,D,S,T,R");
  const riscv_opcode_entry &last = riscv_insn_format_table[RISCV_INSN_FORMAT_ROWS - 1];
  EXPECT_STREQ(last.mnemonic, "cj");
  EXPECT_STREQ(last.operand_letters, "O2,CF3,Ca");
  EXPECT_EQ(last.isa_class, RV_CLASS_C);
  // cr's floating-point rows use D and CT.
  const riscv_opcode_entry *cr = riscv_insn_format_table;
  while (std::strcmp(cr->mnemonic, "cr") != 0) ++cr;
  EXPECT_STREQ(cr[3].operand_letters, "O2,CF4,D,CT");
  EXPECT_EQ(cr[3].isa_class, RV_CLASS_F_C);
}

TEST(RiscvNames, RegisterTables) {
  EXPECT_STREQ(riscv_int_reg_abi_names[0], "zero");
  EXPECT_STREQ(riscv_int_reg_abi_names[8], "s0");
  EXPECT_STREQ(riscv_int_reg_abi_names[17], "a7");
  // The saved registers are split: s0 and s1 are 8 and 9, s2 to s11 are 18 to 27. Indexes 17 and
  // 27 check both ends of the stretch after the gap.
  EXPECT_STREQ(riscv_int_reg_abi_names[27], "s11");
  EXPECT_STREQ(riscv_int_reg_abi_names[31], "t6");
  EXPECT_STREQ(riscv_int_reg_numeric_names[31], "x31");
  EXPECT_STREQ(riscv_fp_reg_abi_names[9], "fs1");
  EXPECT_STREQ(riscv_fp_reg_abi_names[27], "fs11");
  EXPECT_STREQ(riscv_fp_reg_abi_names[31], "ft11");
  EXPECT_STREQ(riscv_fp_reg_numeric_names[0], "f0");
}

TEST(RiscvNames, IsaSpecLookup) {
  uint32_t cls = 99;
  EXPECT_TRUE(riscv_isa_spec_class_by_name("2.2", &cls));
  EXPECT_EQ(cls, 1u);
  EXPECT_TRUE(riscv_isa_spec_class_by_name("20191213", &cls));
  EXPECT_EQ(cls, 3u);
  // A marker value: the three failed lookups below must leave it untouched. A trailing space or an
  // extra letter is enough to fail, so names are compared whole.
  cls = 99;
  EXPECT_FALSE(riscv_isa_spec_class_by_name("2.2 ", &cls));
  EXPECT_FALSE(riscv_isa_spec_class_by_name("20191213x", &cls));
  EXPECT_FALSE(riscv_isa_spec_class_by_name(nullptr, &cls));
  EXPECT_EQ(cls, 99u);
}

TEST(RiscvNames, ExtensionVersions) {
  size_t rows = 0;
  for (const riscv_extension_version *v = riscv_extension_versions; v->name != nullptr; ++v) ++rows;
  EXPECT_EQ(rows, RISCV_EXTENSION_VERSION_ROWS);
  auto first = [](const char *name, int32_t cls) -> const riscv_extension_version * {
    for (const riscv_extension_version *v = riscv_extension_versions; v->name != nullptr; ++v)
      if (std::strcmp(v->name, name) == 0 && v->isa_spec_class == cls) return v;
    return nullptr;
  };
  // Stops the test here if the row is missing, because the next line reads through the pointer.
  ASSERT_NE(first("a", 2), nullptr);
  EXPECT_EQ(first("a", 2)->minor_version, 0);
  EXPECT_EQ(first("a", 3)->minor_version, 1);
  EXPECT_EQ(first("n", 3), nullptr);
  // Class 1 is the 2.2 specification, where the CSR instructions still belong to the base set, so
  // zicsr has no row there and the search gives null.
  EXPECT_EQ(first("zicsr", 1), nullptr);
  EXPECT_EQ(first("p", 1)->minor_version, 1);
}

} // namespace
