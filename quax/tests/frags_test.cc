// Fragments: growth of the current fragment, variable parts, the absolute
// section, and the distance tests used before relaxation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "object_fixture.h"

namespace {

using object_fixture::ObjectTest;

constexpr size_t kHead = offsetof(asm_frag, literal);

class FragTest : public ObjectTest {};

// A request larger than a chunk begins a new fragment in a chunk sized for
// the request plus 64 KiB beyond 64 KiB, plus a head; the old fragment stays
// plain and the chunk size goes back to the default.
TEST_F(FragTest, LargeReserveBeginsFragmentInBigChunk) {
  asm_frag *first = current_frag;
  size_t default_chunk = current_chain->frag_stack.chunk_size;
  char *p = frag_reserve_fixed(100000);
  EXPECT_NE(current_frag, first);
  EXPECT_EQ(first->next, current_frag);
  EXPECT_EQ(first->kind, FRAG_FILL);
  EXPECT_EQ(first->var_offset, 0);
  EXPECT_EQ(first->fixed_size, 0);
  EXPECT_EQ(p, current_frag->literal);
  EXPECT_EQ(frag_current_offset(), 100000);
  const ostrum_object_stack &stack = current_chain->frag_stack;
  size_t chunk_bytes = static_cast<size_t>(stack.chunk_limit - reinterpret_cast<char *>(stack.chunk));
  EXPECT_GE(chunk_bytes, 165536 + kHead);
  EXPECT_EQ(stack.chunk_size, default_chunk);
  EXPECT_EQ(current_chain->last_frag, current_frag);
}

// Small appends stay in the current fragment: the bytes follow one another.
TEST_F(FragTest, AppendsGrowOneFragment) {
  asm_frag *first = current_frag;
  emit({1, 2, 3});
  frag_put_byte(4);
  EXPECT_EQ(current_frag, first);
  EXPECT_EQ(frag_current_offset(), 4);
  EXPECT_EQ(frag_current_offset_bytes(), 4);
  EXPECT_EQ(std::string(first->literal, 4), std::string("\1\2\3\4", 4));
}

TEST_F(FragTest, AlignmentInAbsoluteSectionMovesOnlyTheOffset) {
  struct {
    int max_skip;
    uint64_t expected;
  } cases[] = {{0, 8}, {2, 5}, {3, 8}};
  for (const auto &c : cases) {
    subseg_switch(absolute_section, 0);
    absolute_section_offset = 5;
    uint64_t made = frag_total_count();
    frag_align_fill(3, 0, c.max_skip);
    EXPECT_EQ(absolute_section_offset, c.expected) << c.max_skip;
    EXPECT_EQ(frag_total_count(), made);
    EXPECT_EQ(frag_current_offset(), static_cast<int64_t>(c.expected));
  }
}

TEST_F(FragTest, DataInAbsoluteSectionGoesToText) {
  subseg_switch(absolute_section, 0);
  testing::internal::CaptureStderr();
  frag_reserve_fixed(2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: attempt to allocate data in absolute section"), std::string::npos);
  EXPECT_EQ(current_section, text_section);
  EXPECT_EQ(frag_current_offset(), 2);
  EXPECT_EQ(asm_error_count(), 1u);
}

TEST_F(FragTest, DataAfterMriCommonIsRefused) {
  asm_symbol *block = symbol_new("blk", undefined_section, 0, &zero_address_frag);
  pending_mri_common = block;
  testing::internal::CaptureStderr();
  frag_put_byte(7);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("attempt to allocate data in common section"), std::string::npos);
  EXPECT_EQ(pending_mri_common, nullptr);
  EXPECT_EQ(frag_current_offset(), 1);
}

// With no room left, the first byte of an empty fragment begins the next
// fragment; the old one is a fill fragment without a variable part.
TEST_F(FragTest, FirstByteWithoutRoomBeginsNewFragment) {
  asm_frag *old = current_frag;
  ostrum_object_stack &stack = current_chain->frag_stack;
  // One byte of room is too little; the byte goes to a fresh chunk, whose
  // limit replaces the shortened one.
  stack.chunk_limit = stack.next_free + 1;
  frag_put_byte('x');
  EXPECT_NE(current_frag, old);
  EXPECT_EQ(old->next, current_frag);
  EXPECT_EQ(old->kind, FRAG_FILL);
  EXPECT_EQ(old->var_size, 0);
  EXPECT_EQ(old->var_offset, 0);
  EXPECT_EQ(old->fixed_size, 0);
  EXPECT_EQ(frag_current_offset(), 1);
  EXPECT_EQ(current_frag->literal[0], 'x');
}

// Closes the current fragment as a plain one and begins the next.
void plain_break() {
  frag_make_plain(current_frag);
  frag_new(0);
}

TEST_F(FragTest, DistanceOverPlainFragments) {
  asm_frag *f1 = current_frag;
  emit({0, 0, 0, 0});
  plain_break();
  asm_frag *f2 = current_frag;
  emit({0, 0, 0, 0, 0, 0});
  plain_break();
  asm_frag *f3 = current_frag;
  emit({0, 0});
  int64_t offset = 0;
  ASSERT_TRUE(frag_distance_known(f1, f3, &offset));
  EXPECT_EQ(offset, 10);
  ASSERT_TRUE(frag_distance_known(f3, f1, &offset));
  EXPECT_EQ(offset, -10);
  ASSERT_TRUE(frag_distance_known(f2, f2, &offset));
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(f1->fixed_size, 4);
  EXPECT_EQ(f2->fixed_size, 6);
}

TEST_F(FragTest, DistanceUnknownAcrossVariablePart) {
  asm_frag *f1 = current_frag;
  emit({1});
  frag_align_fill(2, 0, 0);
  asm_frag *f2 = current_frag;
  int64_t offset = 0;
  EXPECT_FALSE(frag_distance_known(f1, f2, &offset));
  EXPECT_FALSE(frag_distance_known(f2, f1, &offset));
}

TEST_F(FragTest, AfterTestCountsFixedParts) {
  asm_frag *f1 = current_frag;
  emit({1, 2});
  plain_break();
  asm_frag *f2 = current_frag;
  emit({3});
  plain_break();
  asm_frag *f3 = current_frag;
  int64_t offset = 99;
  // Same fragment, or an offset beyond the first fragment's fixed part.
  EXPECT_FALSE(frag_after_test(0, f1, 0, f1, &offset));
  EXPECT_FALSE(frag_after_test(0, f2, 3, f1, &offset));
  // End of f1 and start of f2 may be one address.
  EXPECT_FALSE(frag_after_test(0, f2, 2, f1, &offset));
  // Start of f3 lies after the end of f1: f2 has a fixed byte.
  ASSERT_TRUE(frag_after_test(0, f3, 2, f1, &offset));
  EXPECT_EQ(offset, (0 - 2) - (0 - 2 + 2 + 1));
  // A fragment that is not after the first one.
  EXPECT_FALSE(frag_after_test(0, f1, 0, f3, &offset));
}

TEST_F(FragTest, CloseVariableRecordsTheVariablePart) {
  emit({9, 9, 9});
  asm_frag *closed = current_frag;
  asm_symbol *sym = symbol_new("s", absolute_section, 4, &zero_address_frag);
  char *p = frag_close_variable(FRAG_SPACE, 1, 1, 0, sym, 0, nullptr);
  *p = 0x55;
  EXPECT_EQ(closed->kind, FRAG_SPACE);
  EXPECT_EQ(closed->fixed_size, 3);
  EXPECT_EQ(closed->var_symbol, sym);
  EXPECT_EQ(closed->var_size, 1);
  EXPECT_EQ(p, closed->literal + 3);
  EXPECT_EQ(closed->next, current_frag);
  EXPECT_EQ(frag_current_offset(), 0);

  struct {
    void (*align)();
    uint32_t kind;
    int64_t var_size;
    uint8_t first_byte;
  } cases[] = {
      {[] { frag_align_fill(4, 0x90, 3); }, FRAG_ALIGN, 1, 0x90},
      {[] { frag_align_with_pattern(3, "\x13\x00", 2, 0); }, FRAG_ALIGN, 2, 0x13},
      {[] { frag_align_for_code(2, 0); }, FRAG_ALIGN_CODE, 1, 0},
  };
  for (const auto &c : cases) {
    emit({1});
    asm_frag *f = current_frag;
    c.align();
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->var_size, c.var_size);
    EXPECT_EQ(f->fixed_size, 1);
    EXPECT_EQ(static_cast<uint8_t>(f->literal[1]), c.first_byte);
  }
}

TEST_F(FragTest, HugeRequestIsFatal) {
  EXPECT_EXIT(frag_ensure_room(UINT64_MAX - 16), testing::ExitedWithCode(1),
              "Fatal error: can't extend frag [0-9]+ chars");
}

TEST_F(FragTest, CountsAndStartUp) {
  uint64_t made = frag_total_count();
  plain_break();
  EXPECT_EQ(frag_total_count(), made + 1);
  frag_count_reset();
  EXPECT_EQ(frag_total_count(), 0u);
  EXPECT_EQ(zero_address_frag.kind, FRAG_FILL);
  EXPECT_EQ(predefined_address_frag.kind, FRAG_FILL);
}

}  // namespace
