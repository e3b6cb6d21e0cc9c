// Sub-segments and sections: chains per subsection, the current position,
// section creation and section symbols.
#include <gtest/gtest.h>

#include <string>

#include "object_fixture.h"

namespace {

using object_fixture::ObjectTest;

// Drives section switching through the shared current position: current_section,
// current_subsection, current_chain and current_frag. A test switches to a section and subsection,
// emits bytes there, then looks at the chains and fragments or at the object read back. Other
// tests cover finding or creating sections by name and the symbol that stands for a section. Each
// test relies on the fixture having .text current at the start.
class SubsegTest : public ObjectTest {};

TEST_F(SubsegTest, ChainsAreOrderedBySubsection) {
  // The subsections are entered as 2, 0, 1 so that an ordered chain can't come from creation order
  // alone.
  subseg_switch(text_section, 2);
  emit({2, 2});
  subseg_switch(text_section, 0);
  emit({0});
  subseg_switch(text_section, 1);
  emit({1, 1, 1});
  std::vector<int32_t> order;
  for (asm_frag_chain *c = segment_info(text_section)->first_chain; c != nullptr; c = c->next)
    order.push_back(c->subsection);
  EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2}));

  // Must be set before writing: the comparison expects exactly the 6 emitted bytes, with no
  // padding after them.
  flag_no_pad_sections = true;
  vexa *in = write_and_read_back();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(contents_of(in, ".text"), (std::vector<uint8_t>{0, 1, 1, 1, 2, 2}));
}

TEST_F(SubsegTest, SwitchingBackContinuesInTheSameFragment) {
  emit({1});
  asm_frag *text_frag = current_frag;
  subseg_switch(data_section, 3);
  emit({5});
  subseg_switch(text_section, 0);
  EXPECT_EQ(current_frag, text_frag);
  // One byte was emitted before leaving, so writing resumes at offset 1 and the next byte lands
  // beside the first.
  EXPECT_EQ(frag_current_offset(), 1);
  emit({2});
  EXPECT_EQ(std::string(text_frag->literal, 2), "\1\2");
  EXPECT_EQ(current_chain->last_frag, current_frag);
  EXPECT_EQ(current_subsection, 0);
}

TEST_F(SubsegTest, EnteringTheCurrentSectionCreatesNothing) {
  uint32_t sections = output_handle->num_sections;
  // The name matches the current section, so only the subsection changes, to 4, and the section
  // count stays the same.
  EXPECT_EQ(subseg_enter(".text", 4), text_section);
  EXPECT_EQ(output_handle->num_sections, sections);
  EXPECT_EQ(current_subsection, 4);
  asm_section *fresh = subseg_enter(".rodata", 0);
  EXPECT_EQ(output_handle->num_sections, sections + 1);
  EXPECT_EQ(fresh->out_section, fresh);
  EXPECT_EQ(subseg_enter(".text", 0), text_section);
  EXPECT_EQ(subseg_enter(".rodata", 1), fresh);
  // Unlike subseg_enter, this makes a second section even though the name is taken, so a name
  // alone no longer picks out one section.
  asm_section *twin = subseg_enter_new(".rodata", 0);
  EXPECT_NE(twin, fresh);
  EXPECT_STREQ(twin->name, ".rodata");
  EXPECT_EQ(current_section, twin);
  EXPECT_EQ(subseg_find_section(".rodata", false), twin);  // the current one
  asm_section *found = subseg_find_section(".data", false);
  EXPECT_EQ(found, data_section);
  EXPECT_EQ(current_section, twin);  // no switch
}

TEST_F(SubsegTest, SectionSymbolIsMadeOnce) {
  asm_symbol *a = section_symbol(data_section);
  asm_symbol *b = section_symbol(data_section);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(S_GET_NAME(a), ".data");
  EXPECT_EQ(S_GET_SEGMENT(a), data_section);
  EXPECT_FALSE(S_IS_EXTERNAL(a));
  // For .data the section's own symbol is reused as the object symbol instead of a second one
  // being made.
  EXPECT_EQ(symbol_get_vexa_symbol(a), data_section->own_symbol);
  asm_symbol *abs = section_symbol(absolute_section);
  EXPECT_NE(symbol_get_vexa_symbol(abs)->flags & SYM_SECTION, 0u);
}

TEST_F(SubsegTest, SectionSymbolTakesOverAnUndefinedSymbol) {
  // The name is looked up before the section exists, which leaves an undefined symbol in the table
  // for section_symbol to adopt. References already made through early then mean the section.
  asm_symbol *early = symbol_lookup_or_new(".rodata");
  asm_section *rodata = subseg_enter(".rodata", 0);
  asm_symbol *s = section_symbol(rodata);
  EXPECT_EQ(s, early);
  EXPECT_EQ(S_GET_SEGMENT(s), rodata);
  EXPECT_EQ(symbol_get_frag(s), &zero_address_frag);
}

TEST_F(SubsegTest, SectionWithoutRecordIsInternalError) {
  // Made directly through the library, not through subseg_enter, so the section has no segment
  // record.
  asm_section *bare = vexa_obtain_section(output_handle, ".bare");
  ASSERT_NE(bare, nullptr);
  EXPECT_EXIT(section_symbol(bare), testing::ExitedWithCode(1),
              "Internal error in section_symbol at quax/subsegs:[0-9]+");
}

TEST_F(SubsegTest, ContentsAlignmentAndCode) {
  EXPECT_FALSE(section_has_contents(data_section));
  subseg_switch(data_section, 1);
  // An open but empty subsection doesn't count as contents; it takes an emitted byte.
  EXPECT_FALSE(section_has_contents(data_section));
  emit({1});
  EXPECT_TRUE(section_has_contents(data_section));
  asm_section *bare = vexa_obtain_section(output_handle, ".bare");
  EXPECT_FALSE(section_has_contents(bare));

  EXPECT_TRUE(section_is_code(text_section));
  EXPECT_FALSE(section_is_code(data_section));
  section_raise_alignment(text_section, 3);
  // Alignment only goes up: asking for 2 after 3 leaves 3.
  section_raise_alignment(text_section, 2);
  EXPECT_EQ(section_alignment_of(text_section), 3u);
  section_raise_alignment(absolute_section, 5);
  EXPECT_EQ(section_alignment_of(absolute_section), 0u);
}

TEST_F(SubsegTest, RecordCurrentTouchesNoChain) {
  // Chain and fragment are saved because this call moves only the section and subsection, so the
  // two pairs disagree afterwards.
  asm_frag_chain *chain = current_chain;
  asm_frag *frag = current_frag;
  asm_section *rodata = subseg_find_section(".rodata", false);
  subseg_record_current(rodata, 7);
  EXPECT_EQ(current_section, rodata);
  EXPECT_EQ(current_subsection, 7);
  EXPECT_EQ(current_chain, chain);
  EXPECT_EQ(current_frag, frag);
  EXPECT_EQ(segment_info(rodata)->first_chain, nullptr);
}

TEST_F(SubsegTest, SwitchClearsPendingCommon) {
  pending_mri_common = symbol_new("blk", undefined_section, 0, &zero_address_frag);
  subseg_switch(text_section, 0);
  EXPECT_EQ(pending_mri_common, nullptr);
}

TEST_F(SubsegTest, Statistics) {
  subseg_switch(text_section, 1);
  // Closing the current fragment and opening another gives subsection 1 of .text two fragments.
  // Subsection 0 keeps its one, so .text gets two lines in the output.
  frag_make_plain(current_frag);
  frag_new(0);
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  subsegs_statistics(stream);
  std::fclose(stream);
  std::string out(buffer, size);
  std::free(buffer);
  EXPECT_EQ(out.rfind("frag chains:\n", 0), 0u);
  EXPECT_NE(out.find(" .text     \t         1 frags\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" .text     \t         2 frags\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" .bss      \t         1 frags\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("*QUAX"), std::string::npos);
}

}  // namespace
