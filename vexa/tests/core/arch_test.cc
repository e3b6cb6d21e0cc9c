// Architecture records: lookups by name and number, the name tests, compatibility, and the
// RISC-V privileged-spec versions.

#include <vexa/arch.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Pins the answers of the architecture code: lookups by name and number, the name tests, the
// compatibility hooks and the privileged-spec tables. Three helpers fetch the default, 64-bit and
// 32-bit RISC-V records through vexa_arch_lookup, and the later tests treat the returned pointers
// as identities, comparing records by address instead of by content. A null helper result would
// quietly turn an expected record into an expected null, so ByNumber asserts that all three are
// found.
const vexa_arch_info *rv_default() { return vexa_arch_lookup(VEXA_ARCH_RISCV, 0); }
const vexa_arch_info *rv64() { return vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV64); }
const vexa_arch_info *rv32() { return vexa_arch_lookup(VEXA_ARCH_RISCV, VEXA_MACH_RISCV32); }

TEST(ArchRecords, ChainHoldsTheThreeRiscvRecordsInOrder) {
  const vexa_arch_info *r = vexa_arch_chain_head;
  ASSERT_NE(r, nullptr);
  // Row order is part of the check, since the loop steps through the table and the chain together.
  // The machine numbers are written as literals so that a changed constant shows up here.
  struct Want {
    const char *display;
    int word, addr;
    uint32_t mach;
    bool dflt;
  } want[] = {{"riscv", 64, 64, 0, true}, {"riscv:rv64", 64, 64, 164, false}, {"riscv:rv32", 32, 32, 132, false}};
  for (const Want &w : want) {
    // Stops the test before the dereferences below if the chain is shorter than the table.
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->display_name, w.display);
    EXPECT_STREQ(r->arch_name, "riscv");
    EXPECT_EQ(r->word_bits, w.word);
    EXPECT_EQ(r->addr_bits, w.addr);
    EXPECT_EQ(r->byte_bits, 8);
    EXPECT_EQ(r->arch_code, VEXA_ARCH_RISCV);
    EXPECT_EQ(r->machine, w.mach);
    EXPECT_EQ(r->default_align_log2, 3u);
    EXPECT_EQ(r->is_default, w.dflt);
    // Hooks are compared by address, so a record wired to the default hook fails even where both
    // hooks would give the same answer.
    EXPECT_EQ(r->compatible_hook, &riscv_arch_compatible);
    EXPECT_EQ(r->name_test_hook, &riscv_arch_matches_name);
    EXPECT_EQ(r->fill_hook, &_vexa_arch_default_fill);
    EXPECT_EQ(r->max_reloc_offset, 0);
    r = r->next_record;
  }
  // After three steps the chain must be used up; a fourth record fails here.
  EXPECT_EQ(r, nullptr);
}

TEST(ArchRecords, UnknownRecordStandsOutsideTheChain) {
  EXPECT_EQ(vexa_unknown_arch.arch_code, VEXA_ARCH_UNKNOWN);
  EXPECT_STREQ(vexa_unknown_arch.display_name, "unknown");
  EXPECT_EQ(vexa_unknown_arch.word_bits, 32);
  EXPECT_EQ(vexa_unknown_arch.default_align_log2, 2u);
  EXPECT_TRUE(vexa_unknown_arch.is_default);
  for (const vexa_arch_info *r = vexa_arch_chain_head; r != nullptr; r = r->next_record)
    EXPECT_NE(r, &vexa_unknown_arch);
  // Both lookups answer null instead of this record, so callers have to handle null themselves.
  EXPECT_EQ(vexa_arch_lookup(VEXA_ARCH_UNKNOWN, 0), nullptr);
  EXPECT_EQ(vexa_arch_lookup_by_name("unknown"), nullptr);
}

TEST(ArchLookup, ByName) {
  struct Case {
    const char *text;
    const vexa_arch_info *want;
  } cases[] = {
      {"riscv", rv_default()},
      {"RISCV", rv_default()},
      {"riscv:", rv_default()},
      {"", rv_default()},           // any prefix of the architecture name names the default
      {"ris", rv_default()},
      {"riscv:riscv", rv_default()},  // architecture name, colon, display name
      {"riscvriscv", rv_default()},
      {"riscv:rv32", rv32()},
      {"RISCV:RV32", rv32()},
      {"riscv:rv64", rv64()},
      {"riscv:rv64gc", rv64()},
      {"riscv:rv64imac", rv64()},
      {"RISCV:RV32G", rv32()},
      {"riscvrv64", rv64()},  // display name written without its colon
      {"RiscvRv32", rv32()},
      {"x86", nullptr},
      {"riscv:rv", nullptr},
      {"riscv:64", nullptr},  // a processor number of another architecture's numbering
      {"riscvx", nullptr},
      {"Ris", nullptr},  // the bare prefix rule is exact-case
      {"rv64", nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vexa_arch_lookup_by_name(c.text), c.want) << "text \"" << c.text << "\"";
  // Null and empty text differ: null finds nothing, while "" yields the default record.
  EXPECT_EQ(vexa_arch_lookup_by_name(nullptr), nullptr);
}

TEST(ArchLookup, ByNumber) {
  ASSERT_NE(rv_default(), nullptr);
  EXPECT_TRUE(rv_default()->is_default);
  ASSERT_NE(rv64(), nullptr);
  EXPECT_STREQ(rv64()->display_name, "riscv:rv64");
  ASSERT_NE(rv32(), nullptr);
  EXPECT_STREQ(rv32()->display_name, "riscv:rv32");
  // A known architecture with an unmatched machine does not fall back to the default; only machine
  // 0 selects that.
  EXPECT_EQ(vexa_arch_lookup(VEXA_ARCH_RISCV, 7), nullptr);
  EXPECT_EQ(vexa_arch_lookup(3, 0), nullptr);

  EXPECT_STREQ(vexa_arch_mach_display_name(VEXA_ARCH_RISCV, 0), "riscv");
  EXPECT_STREQ(vexa_arch_mach_display_name(VEXA_ARCH_RISCV, 132), "riscv:rv32");
  // The display-name call reports a failed lookup with a fixed string, not null.
  EXPECT_STREQ(vexa_arch_mach_display_name(VEXA_ARCH_RISCV, 7), "UNKNOWN!");
  EXPECT_STREQ(vexa_arch_mach_display_name(VEXA_ARCH_UNKNOWN, 0), "UNKNOWN!");

  EXPECT_EQ(vexa_octets_per_byte_of_arch(VEXA_ARCH_RISCV, 164), 1u);
  // No record is found for this pair, yet the answer is still 1, the same as for an 8-bit-byte
  // record.
  EXPECT_EQ(vexa_octets_per_byte_of_arch(VEXA_ARCH_UNKNOWN, 0), 1u);
}

TEST(ArchLookup, DisplayNameList) {
  // The list follows chain order and ends with a null entry. The caller frees the array with
  // free() and leaves the strings alone.
  const char **list = vexa_arch_display_name_list();
  ASSERT_NE(list, nullptr);
  ASSERT_STREQ(list[0], "riscv");
  ASSERT_STREQ(list[1], "riscv:rv64");
  ASSERT_STREQ(list[2], "riscv:rv32");
  EXPECT_EQ(list[3], nullptr);
  std::free(list);
}

TEST(ArchNameTest, DefaultTestRules) {
  // The default record accepts its architecture name; a machine record does not.
  EXPECT_TRUE(_vexa_arch_default_matches_name(rv_default(), "riscv"));
  // Machine records refuse the bare architecture name, with or without the colon, which leaves
  // "riscv" to the default record.
  EXPECT_FALSE(_vexa_arch_default_matches_name(rv64(), "riscv"));
  EXPECT_FALSE(_vexa_arch_default_matches_name(rv64(), "riscv:"));
  EXPECT_TRUE(_vexa_arch_default_matches_name(rv64(), "riscv:RV64"));
  EXPECT_TRUE(_vexa_arch_default_matches_name(rv64(), "RISCVrv64"));
  // The default test itself knows no extension suffixes.
  EXPECT_FALSE(_vexa_arch_default_matches_name(rv64(), "riscv:rv64gc"));
  EXPECT_FALSE(_vexa_arch_default_matches_name(rv_default(), "riscv:rv64"));
}

TEST(ArchNameTest, RiscvPrefixRuleOnlyForMachineRecords) {
  EXPECT_TRUE(riscv_arch_matches_name(rv32(), "RISCV:RV32G"));
  EXPECT_TRUE(riscv_arch_matches_name(rv64(), "riscv:rv64imafdc"));
  // Extra text may follow the full display name, but a shortened one such as "riscv:rv3" does not
  // match.
  EXPECT_FALSE(riscv_arch_matches_name(rv32(), "riscv:rv3"));
  EXPECT_FALSE(riscv_arch_matches_name(rv_default(), "riscvgc"));
  // If the default record took suffixes too, it would also claim names meant for the machine
  // records.
  EXPECT_FALSE(riscv_arch_matches_name(rv_default(), "riscv:rv64gc"));
  EXPECT_TRUE(riscv_arch_matches_name(rv_default(), "riscv"));
}

TEST(ArchCompatible, DefaultAndRiscvHooks) {
  // The RISC-V hook leaves machines to the attribute merge.
  EXPECT_EQ(riscv_arch_compatible(rv32(), rv64()), rv32());
  // Swapping the arguments swaps the answer: the first one comes back whatever the word sizes.
  EXPECT_EQ(riscv_arch_compatible(rv64(), rv32()), rv64());
  EXPECT_EQ(riscv_arch_compatible(rv32(), &vexa_unknown_arch), nullptr);

  // The default hook wants the same architecture and word size and prefers the larger machine.
  EXPECT_EQ(_vexa_arch_default_compatible(rv32(), rv64()), nullptr);
  // Both records have 64-bit words, so machine 164 beats machine 0 in either argument order.
  EXPECT_EQ(_vexa_arch_default_compatible(rv_default(), rv64()), rv64());
  EXPECT_EQ(_vexa_arch_default_compatible(rv64(), rv_default()), rv64());
  EXPECT_EQ(_vexa_arch_default_compatible(rv64(), rv64()), rv64());
  // The copy has equal fields but its own address, which shows which argument was returned.
  vexa_arch_info twin = *rv64();
  EXPECT_EQ(_vexa_arch_default_compatible(&twin, rv64()), &twin);  // a tie answers the first
  // Both word sizes are 32, so the differing architecture alone causes the refusal.
  EXPECT_EQ(_vexa_arch_default_compatible(&vexa_unknown_arch, rv32()), nullptr);
}

TEST(ArchHooks, DefaultFillIsZeroed) {
  auto *p = static_cast<unsigned char *>(_vexa_arch_default_fill(16, true, true));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(p[i], 0);
  // The buffer belongs to the caller and is released with free().
  std::free(p);
}

TEST(RiscvPrivSpec, ByVersion) {
  struct Case {
    uint32_t major, minor, rev;
    bool ok;
    uint32_t cls;
  } cases[] = {
      {1, 9, 1, true, 1}, {1, 10, 0, true, 2}, {1, 11, 0, true, 3}, {1, 9, 0, false, 77},
      {0, 0, 0, true, 0}, {1, 10, 1, false, 77}, {2, 0, 0, false, 77}, {0, 0, 1, false, 77},
  };
  for (const Case &c : cases) {
    // 77 is no valid class here, so finding it afterwards proves that a failed call left the
    // output untouched. Resetting it each round keeps an earlier result from hiding a missing
    // write.
    uint32_t cls = 77;
    EXPECT_EQ(riscv_priv_spec_class_by_version(c.major, c.minor, c.rev, &cls), c.ok)
        << c.major << "." << c.minor << "." << c.rev;
    EXPECT_EQ(cls, c.cls) << c.major << "." << c.minor << "." << c.rev;
  }
  // Numbers that fill the buffer are formatted without overflow and match nothing.
  uint32_t cls = 77;
  // Each number has ten digits, so with two dots the text is 32 characters, or 33 bytes with the
  // terminator.
  EXPECT_FALSE(riscv_priv_spec_class_by_version(4294967295u, 4294967295u, 4294967295u, &cls));
  EXPECT_EQ(cls, 77u);
}

TEST(RiscvPrivSpec, ByNameAndText) {
  uint32_t cls = 77;
  EXPECT_TRUE(riscv_priv_spec_class_by_name("1.11", &cls));
  EXPECT_EQ(cls, 3u);
  // Reset because the successful call stored 3; the check after the next three calls then covers
  // all of them.
  cls = 77;
  EXPECT_FALSE(riscv_priv_spec_class_by_name("1.9", &cls));
  EXPECT_FALSE(riscv_priv_spec_class_by_name(nullptr, &cls));
  // The whole text must match, so a trailing space is refused.
  EXPECT_FALSE(riscv_priv_spec_class_by_name("1.10 ", &cls));
  EXPECT_EQ(cls, 77u);
  EXPECT_STREQ(riscv_priv_spec_text(1), "1.9.1");
  EXPECT_STREQ(riscv_priv_spec_text(2), "1.10");
  EXPECT_STREQ(riscv_priv_spec_text(3), "1.11");
  // Class 0 is what version 0.0.0 maps to, but it has no text; class 4 lies just past the last
  // named one.
  EXPECT_EQ(riscv_priv_spec_text(0), nullptr);
  EXPECT_EQ(riscv_priv_spec_text(4), nullptr);
}

}  // namespace
