// The thirteen target vectors: list and probe order, head values, the
// opposite-endian pairs, the triplet table, and no empty slot anywhere.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/archive/archive.h>
#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

namespace {

// Checks the static target vectors and the lookups that return them, without opening a file. The
// vectors are examined in place through the target list or by name, and identity is compared by
// address, so a lookup has to return the shared object itself. The expected order, slot count and
// head values are literals, which means a change to the vector structure or the list has to be
// matched here.
TEST(TargetVectors, ListInProbeOrder)
{
  const char **names = vexa_list_target_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char **n = names; *n != nullptr; n++)
    got.emplace_back(*n);
  // The array belongs to the caller and is released here; got holds copies of the names, so the
  // comparison does not depend on it.
  std::free(names);
  EXPECT_EQ(got, (std::vector<std::string>{"elf32-littleriscv", "elf64-littleriscv", "elf64-little", "elf64-big",
                                           "elf32-little", "elf32-big", "srec", "symbolsrec", "verilog", "tekhex",
                                           "binary", "ihex", "plugin"}));
  ASSERT_NE(vexa_default_vector(), nullptr);
  EXPECT_STREQ(vexa_default_vector()->target_name, "elf32-littleriscv");
  EXPECT_EQ(vexa_binary_vector(), &vexa_binary_vec);
  EXPECT_EQ(vexa_plugin_vector(), &vexa_plugin_vec);
}

TEST(TargetVectors, EverySlotFilled)
{
  // Slots 0-104 are operations; 105 and 106 are data that may be null.
  const size_t first = offsetof(vexa_target, data_get_u64);
  const size_t end = offsetof(vexa_target, opposite_endian_twin);
  // The walk below steps one pointer at a time, so the range must be a whole number of pointers.
  // Adding or removing an operation changes the count of 105.
  ASSERT_EQ((end - first) % sizeof(void *), 0u);
  EXPECT_EQ((end - first) / sizeof(void *), 105u);
  for (const vexa_target *const *t = vexa_target_list; *t != nullptr; t++) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(*t);
    for (size_t at = first; at < end; at += sizeof(void *)) {
      uintptr_t slot;
      // The slots have different function types, so each is copied out as raw bytes instead of
      // being read through one pointer type. The test relies on a null function pointer being all
      // zero bits.
      std::memcpy(&slot, bytes + at, sizeof slot);
      EXPECT_NE(slot, 0u) << (*t)->target_name << " slot " << (at - first) / sizeof(void *);
    }
  }
}

TEST(TargetVectors, HeadsOfTheNonElfVectors)
{
  // One row per vector, holding the fields that differ between them; fields with the same expected
  // value in all rows are checked directly in the loop.
  struct Head {
    const vexa_target *vector;
    uint32_t flavour, data_endian, object_flags, section_flags;
    char pad;
    unsigned max, rank;
  } heads[] = {
      {&vexa_srec_vec, 7, 2, 0x1bf, 0x177, ' ', 16, 0},
      {&vexa_symbolsrec_vec, 7, 2, 0x1bf, 0x177, ' ', 16, 0},
      {&vexa_verilog_vec, 8, 2, 0x1bf, 0x177, ' ', 16, 0},
      {&vexa_tekhex_vec, 6, 2, 0x1bf, 0x177, ' ', 16, 0},
      {&vexa_binary_vec, 0, 2, 0x2, 0x17b, ' ', 16, 255},
      {&vexa_ihex_vec, 9, 2, 0, 0x103, ' ', 16, 0},
      {&vexa_plugin_vec, 0, 1, 0x1ff, 0x177, '/', 15, 255},
  };
  for (const Head &h : heads) {
    const vexa_target *v = h.vector;
    EXPECT_EQ(v->file_flavour, h.flavour) << v->target_name;
    EXPECT_EQ(v->data_endian, h.data_endian) << v->target_name;
    // The single endian column serves both fields, because data and headers share one byte order
    // in these vectors.
    EXPECT_EQ(v->header_endian, h.data_endian) << v->target_name;
    EXPECT_EQ(v->allowed_object_flags, h.object_flags) << v->target_name;
    EXPECT_EQ(v->allowed_section_flags, h.section_flags) << v->target_name;
    EXPECT_EQ(v->symbol_prefix_char, 0) << v->target_name;
    EXPECT_EQ(v->archive_name_pad, h.pad) << v->target_name;
    EXPECT_EQ(v->archive_name_max, h.max) << v->target_name;
    EXPECT_EQ(v->probe_rank, h.rank) << v->target_name;
    EXPECT_EQ(v->opposite_endian_twin, nullptr) << v->target_name;
    EXPECT_EQ(v->back_end, nullptr) << v->target_name;
  }
  // Text formats read section data big-endian; the plugin vector little-endian.
  const unsigned char two[2] = {1, 2};
  // Bytes 01 02 read as 0x0102 big-endian and 0x0201 little-endian, so a swapped accessor shows
  // up.
  EXPECT_EQ(vexa_ihex_vec.data_get_u16(two), 0x102u);
  EXPECT_EQ(vexa_plugin_vec.header_get_u16(two), 0x201u);
  // Only the archive-capable vectors read archives.
  EXPECT_EQ(vexa_srec_vec.probe_format[VEXA_FORMAT_ARCHIVE], _vexa_not_this_format);
  EXPECT_EQ(vexa_plugin_vec.probe_format[VEXA_FORMAT_ARCHIVE], _vexa_archive_probe);
  // Verilog files cannot be read back, so even the object probe is the refusing one.
  EXPECT_EQ(vexa_verilog_vec.probe_format[VEXA_FORMAT_OBJECT], _vexa_not_this_format);
}

TEST(TargetVectors, OppositeEndianPairs)
{
  const vexa_target *e64l = vexa_find_target("elf64-little");
  const vexa_target *e64b = vexa_find_target("elf64-big");
  const vexa_target *e32l = vexa_find_target("elf32-little");
  const vexa_target *e32b = vexa_find_target("elf32-big");
  // Stops here if a lookup failed, since the checks below dereference all four pointers.
  ASSERT_TRUE(e64l && e64b && e32l && e32b);
  // Each direction is a separate field, so both ends of a pair are checked.
  EXPECT_EQ(e64l->opposite_endian_twin, e64b);
  EXPECT_EQ(e64b->opposite_endian_twin, e64l);
  EXPECT_EQ(e32l->opposite_endian_twin, e32b);
  EXPECT_EQ(e32b->opposite_endian_twin, e32l);
  EXPECT_EQ(vexa_find_target("elf32-littleriscv")->opposite_endian_twin, nullptr);
  EXPECT_EQ(vexa_find_target("elf64-littleriscv")->opposite_endian_twin, nullptr);
}

TEST(TargetVectors, Triplets)
{
  EXPECT_STREQ(vexa_find_target("riscv64-unknown-elf")->target_name, "elf64-littleriscv");
  EXPECT_STREQ(vexa_find_target("riscv32-unknown-elf")->target_name, "elf32-littleriscv");
  // A plain riscv processor name without a width selects the 32-bit vector, whatever the vendor
  // field says in this example.
  EXPECT_STREQ(vexa_find_target("riscv-morvane-elf")->target_name, "elf32-littleriscv");
  // Clearing the error first ensures that the code checked below was set by this failed lookup and
  // not left over from an earlier call.
  vexa_set_error(VEXA_E_NONE);
  EXPECT_EQ(vexa_find_target("arm-none-eabi"), nullptr);
  EXPECT_EQ(vexa_last_error(), VEXA_E_BAD_TARGET);
}

}  // namespace
