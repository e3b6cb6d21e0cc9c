// The checked array allocators of the DWARF display.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include <dwarf/dwarf.h>

namespace {

TEST(DwarfAlloc, OrNullGivesBlocksAndRefusesProductsThatDoNotFit) {
  void *block = alloc_array_or_null(10, 8);
  ASSERT_NE(block, nullptr);
  std::free(block);
  // Refused although the product would fit in 64 bits: the count must stay strictly below
  // UINT64_MAX / size.
  EXPECT_EQ(alloc_array_or_null(UINT64_MAX / 4, 4), nullptr);
  // 2^62 times 8 is 2^65, which would wrap to 0.
  EXPECT_EQ(alloc_array_or_null(uint64_t{1} << 62, 8), nullptr);
}

TEST(DwarfAlloc, OrDieEndsTheProgramWithTheLow32BitsOfTheCount) {
  // The count exceeds UINT64_MAX / 16, and its low 32 bits are 5.
  EXPECT_EXIT(alloc_array_or_die(0x1000000000000005ULL, 16), testing::ExitedWithCode(1),
              "Attempt to allocate an array with an excessive number of elements: 0x5\n");
}

TEST(DwarfSettings, StartWithNoDepthLimit) {
  EXPECT_EQ(dwarf_depth_limit, -1);
  EXPECT_EQ(dwarf_wide, 0);
}

}  // namespace
