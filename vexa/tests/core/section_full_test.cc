// Whole-contents reads into a fresh buffer: a zero-filled section is read as
// zeros, and one whose header claims more than could ever be held is refused
// before any memory is asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <vexa/section.h>

#include "support/elf_read_fixture.h"

namespace {

using elf_read_fixture::ElfRead;

struct zero_filled_case {
  uint64_t size;
  bool readable;
};

class SectionFull : public ElfRead, public ::testing::WithParamInterface<zero_filled_case> {};

TEST_P(SectionFull, ZeroFilledSectionsUpToTheBound) {
  const zero_filled_case c = GetParam();
  elf_builder::builder b(true, false, EM_RISCV);
  b.add({.name = ".bss", .type = SHT_NOBITS, .flags = SHF_ALLOC | SHF_WRITE, .align = 8, .size = c.size});
  vexa *h = open(b.build());
  ASSERT_NE(h, nullptr);
  vexa_section *bss = vexa_find_section_named(h, ".bss");
  ASSERT_NE(bss, nullptr);
  ASSERT_EQ(bss->size, c.size);

  uint8_t *buffer = reinterpret_cast<uint8_t *>(&buffer);  // must be cleared even on failure
  vexa_set_error(VEXA_E_NONE);
  bool ok = vexa_fetch_full_contents_alloc(h, bss, &buffer);
  EXPECT_EQ(ok, c.readable);
  if (c.readable) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[c.size - 1], 0);
  } else {
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(vexa_last_error(), VEXA_E_NO_MEMORY);
    EXPECT_TRUE(elf_read_fixture::saw("error: %pB(%pA) is too large (%#llx bytes)"));
  }
  std::free(buffer);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SectionFull,
                         ::testing::Values(zero_filled_case{64, true}, zero_filled_case{uint64_t{1} << 20, true},
                                           zero_filled_case{(uint64_t{1} << 30) + 1, false},
                                           zero_filled_case{uint64_t{1} << 40, false},
                                           zero_filled_case{~uint64_t{0} - 7, false}));

}  // namespace
