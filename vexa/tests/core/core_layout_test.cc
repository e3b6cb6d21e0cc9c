// Layout of the central records: the target vector's slot order is an interface.
#include <cstddef>

#include <gtest/gtest.h>

#include <vexa/vexa.h>

namespace {

// Slot 0 is data_get_u64, and each slot is one pointer wide, so with 8-byte pointers slot 9 lies
// 72 bytes past it. Members ahead of data_get_u64 do not affect the result.
constexpr std::size_t slot_offset(int slot) { return offsetof(vexa_target, data_get_u64) + slot * sizeof(void *); }

// An entry added or removed shifts every later offset, so the first expectation to fail brackets
// where the change was made.
TEST(CoreLayout, TargetVectorHas107SlotsInOrder) {
  EXPECT_EQ(offsetof(vexa_target, header_get_u64), slot_offset(9));
  EXPECT_EQ(offsetof(vexa_target, probe_format), slot_offset(18));
  EXPECT_EQ(offsetof(vexa_target, prepare_format), slot_offset(22));
  EXPECT_EQ(offsetof(vexa_target, write_file), slot_offset(26));
  EXPECT_EQ(offsetof(vexa_target, on_close), slot_offset(30));
  EXPECT_EQ(offsetof(vexa_target, copy_file_private), slot_offset(35));
  EXPECT_EQ(offsetof(vexa_target, core_command), slot_offset(43));
  EXPECT_EQ(offsetof(vexa_target, read_archive_index), slot_offset(47));
  EXPECT_EQ(offsetof(vexa_target, symbol_table_bytes), slot_offset(58));
  EXPECT_EQ(offsetof(vexa_target, reloc_table_bytes), slot_offset(73));
  // Slots 79 and 80 are neighbours, so nothing can be inserted between these two members
  // unnoticed.
  EXPECT_EQ(offsetof(vexa_target, write_section_bytes), slot_offset(79));
  EXPECT_EQ(offsetof(vexa_target, header_size), slot_offset(80));
  EXPECT_EQ(offsetof(vexa_target, define_section_bounds), slot_offset(99));
  EXPECT_EQ(offsetof(vexa_target, dynamic_symtab_bytes), slot_offset(100));
  EXPECT_EQ(offsetof(vexa_target, read_dynamic_relocs), slot_offset(104));
  EXPECT_EQ(offsetof(vexa_target, opposite_endian_twin), slot_offset(105));
  EXPECT_EQ(offsetof(vexa_target, back_end), slot_offset(106));
  // Slot 107 is one past back_end, so a member appended at the end fails here even though every
  // offset above still matches.
  EXPECT_EQ(sizeof(vexa_target), slot_offset(107));
}

}  // namespace
