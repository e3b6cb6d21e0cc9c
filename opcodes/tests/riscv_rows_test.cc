// The printer's row search against the rule it implements: the first row, in
// table order from the first row of the word's index (low two bits of a
// compressed word, low seven of a longer one), whose predicate accepts the
// word and that the word size (with its shift amounts) and the alias setting
// allow. The search goes
// through precomputed candidate lists; here every row's own words and many
// random ones are put to both.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opcodes/riscv-dis.h>
#include <opcodes/riscv-opc.h>

namespace {

// The shift amount of a row with a six-bit shift operand (0 for any other
// row): RV32 has no word for 32 to 63.
uint64_t six_bit_shift_amount(const riscv_opcode_entry *row, uint64_t word) {
  const std::string letters = row->operand_letters;
  if (letters.find("C>") != std::string::npos) return (word >> 2 & 0x1f) | (word >> 12 & 1) << 5;
  if (letters.find('>') != std::string::npos) return word >> 20 & 0x3f;
  return 0;
}

const riscv_opcode_entry *walk_from_first_row(uint64_t word, unsigned xlen) {
  auto index = [](uint64_t w) { return riscv_insn_length(w) == 2 ? (w & 0x3) : (w & 0x7f); };
  const riscv_opcode_entry *row = riscv_opcode_table;
  while (row->mnemonic != nullptr && index(row->match_bits) != index(word)) ++row;
  for (; row->mnemonic != nullptr; ++row) {
    if (!row->match_test(row, word)) continue;
    if (riscv_dis_no_aliases && (row->info_bits & RV_INFO_ALIAS) != 0) continue;
    if (row->required_xlen != 0 && row->required_xlen != xlen) continue;
    if (xlen == 32 && six_bit_shift_amount(row, word) >= 32) continue;
    return row;
  }
  return nullptr;
}

uint64_t next_random(uint64_t *state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return *state;
}

std::vector<uint64_t> words_to_try() {
  std::vector<uint64_t> words;
  uint64_t state = 0x9e3779b97f4a7c15u;
  for (const riscv_opcode_entry *row = riscv_opcode_table; row->mnemonic != nullptr; ++row) {
    for (uint64_t filling : {uint64_t{0}, ~uint64_t{0}, next_random(&state), next_random(&state)}) {
      uint64_t word = (row->match_bits & row->mask_bits) | (filling & ~row->mask_bits);
      const unsigned length = riscv_insn_length(word);
      if (length < 8) word &= (uint64_t{1} << (8 * length)) - 1;
      words.push_back(word);
    }
  }
  // Random words of every length, the 80-bit-and-longer prefix included.
  for (int i = 0; i < 30000; ++i) {
    uint64_t word = next_random(&state);
    switch (i % 4) {
      case 0: word &= 0xffff; break;
      case 1: word &= 0xffffffff; break;
      case 2: word = (word & ~uint64_t{0x7f}) | 0x7f; break;
      default: break;
    }
    words.push_back(word);
  }
  return words;
}

TEST(RiscvRowSearch, CandidateListsGiveTheFirstAcceptableRow) {
  const std::vector<uint64_t> words = words_to_try();
  const bool saved = riscv_dis_no_aliases;
  for (bool no_aliases : {false, true}) {
    riscv_dis_no_aliases = no_aliases;
    for (unsigned xlen : {0u, 32u, 64u}) {
      size_t mismatches = 0, found = 0;
      for (uint64_t word : words) {
        const riscv_opcode_entry *expected = walk_from_first_row(word, xlen);
        const riscv_opcode_entry *got = riscv_dis_find_row(word, xlen);
        found += expected != nullptr;
        if (got != expected && ++mismatches <= 5)
          ADD_FAILURE() << std::hex << "word 0x" << word << std::dec << " xlen " << xlen << " no-aliases "
                        << no_aliases << ": " << (got ? got->mnemonic : "none") << " instead of "
                        << (expected ? expected->mnemonic : "none");
      }
      EXPECT_EQ(mismatches, 0u);
      EXPECT_GT(found, words.size() / 4) << "most of the words tried are instructions";
    }
  }
  riscv_dis_no_aliases = saved;
}

}  // namespace
