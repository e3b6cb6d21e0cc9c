// Relocated contents outside a link: plain contents for anything but a
// relocatable object's relocated section, and the handle put back as it was
// whatever the relocating slot answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <vexa/reloc-contents.h>
#include <vexa/vexa.h>

#include "support/formats_fixture.h"

namespace {

class RelocatedContents : public ::testing::Test {
protected:
  void SetUp() override
  {
    // One S-record section of four bytes at 0x1000.
    write_file(dir.file("in.srec"), "S1071000616263645E\r\nS9030000FC\r\n");
    handle = vexa_open_for_read(dir.file("in.srec").c_str(), "srec");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(vexa_recognize_format(handle, VEXA_FORMAT_OBJECT));
    section = handle->first_section;
    ASSERT_NE(section, nullptr);
  }
  void TearDown() override
  {
    if (handle != nullptr)
      vexa_close_handle(handle);
  }

  ScratchDir dir;
  vexa *handle = nullptr;
  vexa_section *section = nullptr;
};

TEST_F(RelocatedContents, ExecutableGivesPlainContents)
{
  handle->file_flags |= HAS_RELOC | EXEC_P;
  section->flags |= RELOC;
  uint8_t *fresh = vexa_relocated_contents_standalone(handle, section, nullptr, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(fresh), 4), "abcd");
  std::free(fresh);

  uint8_t given[4] = {0, 0, 0, 0};
  EXPECT_EQ(vexa_relocated_contents_standalone(handle, section, given, nullptr), given);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(given), 4), "abcd");
}

TEST_F(RelocatedContents, HandlePutBackAfterTheThrowAwayLink)
{
  handle->file_flags = (handle->file_flags & ~(EXEC_P | DYNAMIC)) | HAS_RELOC;
  section->flags |= RELOC;
  vexa marker{};
  handle->link_slot.next_input = &marker;
  section->out_section = nullptr;
  section->offset_in_output = 77;
  // The section is read through the throw-away link (it has no relocation
  // records), and everything the link changed is undone afterwards.
  uint8_t *contents = vexa_relocated_contents_standalone(handle, section, nullptr, nullptr);
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(contents), 4), "abcd");
  std::free(contents);
  EXPECT_EQ(handle->link_slot.next_input, &marker);
  EXPECT_EQ(handle->link_output, 0u);
  EXPECT_EQ(section->out_section, nullptr);
  EXPECT_EQ(section->offset_in_output, 77u);
  handle->link_slot.next_input = nullptr;
}

}  // namespace
