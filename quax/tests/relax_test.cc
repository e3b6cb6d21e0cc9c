// Relaxation and section sizing.
#include <gtest/gtest.h>

#include <string>

#include "object_fixture.h"

namespace {

using object_fixture::ObjectTest;

// Builds fragment chains by hand in the fixture's sections, relaxes them, and checks the
// addresses, sizes and section flags that come out. A test emits its bytes and variable fragments
// first, then joins the chains so that one list reaches the whole section, and only then relaxes.
// The tests pass the pass number in explicitly, since some results depend on it, or loop until a
// pass reports no change. Sizing comes last, because it turns relaxed fragments into plain fills
// and sets the section's size. The sections and the current fragment are globals, so fragments
// must be emitted before the chains are closed.
class RelaxTest : public ObjectTest {
 protected:
  // Closes and joins the chains as object writing does.
  void join() {
    // Closing comes before joining: the first call finishes what is still open in the sub-section
    // chains, the second links them. Afterwards first() reaches all of a section's fragments from
    // its first chain.
    vexa_map_over_sections(output_handle, finish_section_chains, nullptr);
    vexa_map_over_sections(output_handle, chain_frchains_together_1, nullptr);
  }
  asm_frag *first(asm_section *section) { return segment_info(section)->first_chain->first_frag; }
  // Relaxes one section until it settles; the number of calls made.
  int relax_to_fixed_point(asm_section *section) {
    // Passes count from 0, and the pass that changes nothing is counted too: changes in passes 0
    // and 1 and none in pass 2 give 3.
    int pass = 0;
    while (relax_frag_chain(first(section), section, pass)) ++pass;
    return pass + 1;
  }
};

TEST_F(RelaxTest, AlignmentPaddingAndMaximumSkip) {
  // Five bytes come first, so aligning to 2^3 needs 3 bytes of padding. A limit of 0 means no
  // limit and 3 just allows it, so both reach 8; a limit of 2 is too small, so the alignment is
  // dropped and the address stays 5.
  struct {
    int max_skip;
    uint64_t after;
  } cases[] = {{0, 8}, {2, 5}, {3, 8}};
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    subseg_switch(data_section, 0);
    emit({1, 2, 3, 4, 5});
    asm_frag *align = current_frag;
    frag_align_fill(3, 0xee, c.max_skip);
    asm_symbol *after = label("after");
    emit({9});
    join();
    relax_to_fixed_point(data_section);
    EXPECT_EQ(current_frag->frag_address, 0u);  // the sweep left the current position alone
    EXPECT_EQ(align->next->frag_address, c.after) << c.max_skip;
    size_seg(output_handle, data_section, nullptr);
    EXPECT_EQ(align->kind, FRAG_FILL);
    // The fill's repeat count is the padding: 8 - 5 = 3 one-byte patterns, or 0 when the alignment
    // was skipped.
    EXPECT_EQ(align->var_offset, static_cast<int64_t>(c.after - 5));
    EXPECT_EQ(data_section->size, c.after + 1);
    finalize_symbols = true;
    EXPECT_EQ(resolve_symbol_value(after), c.after);
  }
}

// One byte aligned to 4 leaves 3 bytes to pad, and a two-byte pattern fits once. The next fragment
// therefore lands at 1 + 2 = 3 instead of 4, next to the error.
TEST_F(RelaxTest, PaddingNotAMultipleOfThePattern) {
  subseg_switch(data_section, 0);
  emit({1});
  frag_align_with_pattern(2, "\xaa\xbb", 2, 0);
  asm_frag *after = current_frag;
  emit({2});
  join();
  testing::internal::CaptureStderr();
  relax_frag_chain(first(data_section), data_section, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("alignment padding (3 bytes) not a multiple of 2"), std::string::npos) << err;
  EXPECT_EQ(after->frag_address, 1u + 2u);
}

// A ULEB128 of a label difference that needs two bytes grows from its first
// guess of one byte, and the fixed point is reached.
TEST_F(RelaxTest, Leb128GrowsToTwoBytes) {
  subseg_switch(data_section, 0);
  asm_symbol *start = label("start");
  asm_symbol *diff = nullptr;
  asm_frag *leb = current_frag;
  // The end symbol has to exist before it is defined, because the LEB128 fragment that uses it
  // stands in front of it. label() later defines this same symbol, which the assertion below
  // confirms.
  asm_symbol *end = symbol_lookup_or_new("end");
  diff = difference(end, start);
  frag_close_variable(FRAG_LEB128, 10, 0, 0, diff, 0, nullptr);
  for (int i = 0; i < 200; ++i) frag_put_byte(0);
  asm_symbol *defined = label("end");
  ASSERT_EQ(defined, end);
  join();

  // With the guess of one byte the difference is 1 + 200 = 201, more than the 127 that seven bits
  // hold, so the field grows to two. The second pass sees 202, which still fits two bytes, and
  // changes nothing.
  EXPECT_TRUE(relax_frag_chain(first(data_section), data_section, 0));
  EXPECT_EQ(leb->var_offset, 2);
  EXPECT_EQ(leb->next->frag_address, 2u);
  EXPECT_FALSE(relax_frag_chain(first(data_section), data_section, 1));

  finalize_symbols = true;
  size_seg(output_handle, data_section, nullptr);
  EXPECT_EQ(leb->kind, FRAG_FILL);
  EXPECT_EQ(leb->fixed_size, 2);
  // 202 = 0xca: low seven bits 0x4a with the continuation bit, then 1.
  EXPECT_EQ(std::string(leb->literal, 2), "\xca\x01");
  EXPECT_EQ(data_section->size, 202u);
}

TEST_F(RelaxTest, OrgBackwardsIsReportedOnlyInTheThirdPass) {
  subseg_switch(data_section, 0);
  // These 32 bytes put the location at 0x20, so the .org target of 0x10 lies 16 bytes behind it.
  for (int i = 0; i < 0x20; ++i) frag_put_byte(i);
  asm_frag *org = current_frag;
  *frag_close_variable(FRAG_ORG, 1, 1, 0, nullptr, 0x10, nullptr) = 0;
  emit({7});
  join();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(relax_frag_chain(first(data_section), data_section, 0));
  EXPECT_TRUE(relax_frag_chain(first(data_section), data_section, 1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  relax_frag_chain(first(data_section), data_section, 2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: attempt to move .org backwards"), std::string::npos) << err;
  // After the error the fragment no longer moves anything: the byte after it follows directly,
  // which gives 0x20 + 1 bytes in all.
  EXPECT_EQ(org->kind, FRAG_ALIGN);
  EXPECT_EQ(org->fixed_size, 0x20);
  size_seg(output_handle, data_section, nullptr);
  EXPECT_EQ(data_section->size, 0x21u);
}

TEST_F(RelaxTest, OrgForwardFills) {
  subseg_switch(data_section, 0);
  emit({1, 2});
  *frag_close_variable(FRAG_ORG, 1, 1, 0, nullptr, 0x10, nullptr) = 0x5a;
  emit({3});
  join();
  relax_to_fixed_point(data_section);
  size_seg(output_handle, data_section, nullptr);
  EXPECT_EQ(data_section->size, 0x11u);
}

TEST_F(RelaxTest, SpaceWithUndefinedCountIsReportedOnce) {
  subseg_switch(data_section, 0);
  asm_frag *space = current_frag;
  asm_symbol *count = symbol_lookup_or_new("count");
  *frag_close_variable(FRAG_SPACE, 1, 1, 0, count, 0, nullptr) = 0;
  emit({1});
  join();
  testing::internal::CaptureStderr();
  relax_to_fixed_point(data_section);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(".space specifies non-absolute value"), std::string::npos);
  EXPECT_EQ(err.find(".space specifies non-absolute value"),
            err.rfind(".space specifies non-absolute value"));
  // Clearing the symbol is what keeps later passes from reporting the same count again; equal
  // first and last positions above show a single message.
  EXPECT_EQ(space->var_symbol, nullptr);
}

TEST_F(RelaxTest, SpaceWithComputedCount) {
  subseg_switch(data_section, 0);
  asm_symbol *four = symbol_new("four", absolute_section, 4, &zero_address_frag);
  asm_frag *space = current_frag;
  *frag_close_variable(FRAG_SPACE, 1, 1, 0, four, 0, nullptr) = 0x11;
  emit({1});
  join();
  relax_to_fixed_point(data_section);
  EXPECT_EQ(space->next->frag_address, 4u);
  size_seg(output_handle, data_section, nullptr);
  EXPECT_EQ(space->var_offset, 4);
  EXPECT_EQ(data_section->size, 5u);
}

// The count of a .space that depends on its own end never settles.
TEST_F(RelaxTest, EndlessGrowthIsFatal) {
  subseg_switch(text_section, 0);
  // The count is after - before + 1, which is one more than the space's own length. Every pass
  // therefore asks for one byte more than the last one gave.
  asm_symbol *before = label("before");
  asm_symbol *after = symbol_lookup_or_new("after");
  asm_symbol *count = difference(after, before, 1);
  *frag_close_variable(FRAG_SPACE, 1, 1, 0, count, 0, nullptr) = 0;
  label("after");
  join();
  EXPECT_EXIT(relax_to_fixed_point(text_section), testing::ExitedWithCode(1),
              "Infinite loop encountered whilst attempting to compute the addresses of symbols "
              "in section .text");
}

TEST_F(RelaxTest, SizingSetsContentsAndClearsRelocated) {
  subseg_switch(data_section, 0);
  emit({1, 2, 3});
  subseg_switch(bss_section, 0);
  *frag_close_variable(FRAG_FILL, 1, 1, 0, nullptr, 16, nullptr) = 0;
  join();
  relax_pass_record pass{0, false};
  vexa_map_over_sections(output_handle, relax_section_once, &pass);
  EXPECT_TRUE(pass.changed);
  vexa_map_over_sections(output_handle, size_seg, nullptr);
  EXPECT_EQ(data_section->size, 3u);
  // Sizing sets the contents flag where there are bytes to write. The 16 bytes of .bss give it a
  // size but no contents, and the empty .text gets neither.
  EXPECT_NE(data_section->flags & CONTENTS, 0u);
  EXPECT_EQ(data_section->flags & RELOC, 0u);
  EXPECT_EQ(bss_section->size, 16u);
  EXPECT_EQ(bss_section->flags & CONTENTS, 0u);
  EXPECT_EQ(text_section->size, 0u);
  EXPECT_EQ(text_section->flags & (CONTENTS | RELOC), 0u);
}

TEST_F(RelaxTest, UnknownKindIsFatal) {
  subseg_switch(data_section, 0);
  frag_close_variable(static_cast<asm_frag_kind>(FRAG_UNUSED), 0, 0, 0, nullptr, 0, nullptr);
  join();
  EXPECT_EXIT(relax_frag_chain(first(data_section), data_section, 0), testing::ExitedWithCode(1),
              "Case value 6 unexpected at line [0-9]+ of file \"quax/write\"");
}

// Regions count the alignment and .org fragments; each pass flips the marker.
TEST_F(RelaxTest, RegionsAndPassMarker) {
  subseg_switch(data_section, 0);
  asm_frag *a = current_frag;
  frag_align_fill(1, 0, 0);
  asm_frag *b = current_frag;
  frag_align_fill(1, 0, 0);
  asm_frag *c = current_frag;
  join();
  relax_frag_chain(first(data_section), data_section, 0);
  EXPECT_EQ(a->region, 0);
  EXPECT_EQ(b->region, 1);
  EXPECT_EQ(c->region, 2);
  EXPECT_EQ(a->relax_marker & 1, 1);  // cleared, then flipped once
}

}  // namespace
