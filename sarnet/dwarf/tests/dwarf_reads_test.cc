// The DWARF display's reading primitives and its selection of displays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <dwarf/dwarf.h>

#include "dwarf_internal.h"

// The display reaches a file only through these; the primitives under test
// never load a section.
int host_load_debug_section(int, void *) { return 0; }
void host_free_debug_section(int) {}
int host_reloc_at_offset(dwarf_section_image *, uint64_t) { return 0; }
void *host_open_debug_file(const char *) { return nullptr; }
void host_close_debug_file(void *) {}
int host_debug_file_build_id(void *, uint8_t *, size_t, size_t *) { return 0; }
int host_debug_file_status(void *, struct stat *) { return 0; }

namespace {

// One LEB128 input with the results expected of it. Status 0 is a complete value that fits, 1 is
// data that ends while a continuation bit still asks for more, and 2 is a value that does not fit
// in 64 bits.
struct LebCase {
  std::vector<uint8_t> bytes;
  bool is_signed;
  // Checked for failing input too: the bits that did fit are still returned.
  uint64_t value;
  // Bytes consumed, counted on failure as well.
  unsigned length;
  int status;
};

TEST(DwarfReads, DecodeLeb128) {
  // Ten continuation bytes with no payload put the final 1 at bit 70, so the value stays 0 while
  // all eleven bytes are consumed.
  std::vector<uint8_t> too_large(10, 0x80);
  too_large.push_back(1);
  // Each byte adds seven bits, lowest first: e5 8e 26 gives 0x65 + (0x0e << 7) + (0x26 << 14) =
  // 101 + 1792 + 622592 = 624485. Bit 6 of the last byte is the sign in signed form, so 0x7f is -1
  // but 0x3f is 63.
  const LebCase cases[] = {
      {too_large, false, 0, 11, 2},
      {{0x7f}, true, ~uint64_t{0}, 1, 0},
      {{0x3f}, true, 63, 1, 0},
      {{0xe5, 0x8e, 0x26}, false, 624485, 3, 0},
      {{0x80, 0x80}, false, 0, 2, 1},  // the last byte lies beyond the data
      {{}, false, 0, 0, 1},
      // Ten bytes carry 64 bits: the tenth holds bit 63 and, signed, the sign
      // bits above it.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xbf, 0x7f}, true, 0xbfffffffffffffff, 10, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, true, 0x8000000000000000, 10, 0},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, true, 0x7fffffffffffffff, 10, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0x8000000000000000, 10, 0},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, ~uint64_t{0}, 10, 0},
      // Bit 64 and beyond do not fit; nor does a sign that bit 63 contradicts.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, false, 0, 10, 2},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, true, 0x8000000000000000, 10, 2},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7e}, true, 0x7fffffffffffffff, 10, 2},
      // Padding past the tenth byte: zeros, or sign bits of a negative value.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, true, ~uint64_t{0}, 11, 0},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 1, 11, 0},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, true, 1, 11, 2},
  };
  for (const LebCase &c : cases) {
    // No case expects 99, so a result the decoder leaves unwritten fails the comparison.
    unsigned length = 99;
    int status = 99;
    const uint64_t v = decode_leb128(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.is_signed, &length, &status);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(status, c.status);
  }
}

TEST(DwarfReads, LebWarningsNameTheReadingSite) {
  // The reader is a global pointer that is null until set, so each test that reads through it sets
  // it first.
  fetch_value = fetch_le_value;
  const uint8_t cut[] = {0x80};
  const uint8_t *p = cut;
  uint32_t v = 0;
  testing::internal::CaptureStderr();
  // The expected message holds the line of the read itself, so READ_ULEB must stay directly below
  // this statement; even a blank line between them breaks the test.
  const unsigned line = __LINE__ + 1;
  READ_ULEB(v, p, cut + 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("dwarf_reads_test:" + std::to_string(line) +
                                                        ": end of data encountered whilst reading LEB\n"),
            std::string::npos);
  // The last byte contributes 0x10 << 28, which is one more than a uint32_t can hold.
  const uint8_t big[] = {0x80, 0x80, 0x80, 0x80, 0x10};  // 0x100000000
  p = big;
  testing::internal::CaptureStderr();
  READ_ULEB(v, p, big + 5);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("read LEB value is too large to store in destination variable"),
            std::string::npos);
  EXPECT_EQ(v, 0u);
  // The cursor moves past the whole number although its value did not fit, so a following read
  // would start at the right byte.
  EXPECT_EQ(p, big + 5);
}

TEST(DwarfReads, BoundedReadsNeverPassTheEnd) {
  fetch_value = fetch_le_value;
  const uint8_t data[] = {0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(read_bounded(data, 4, data + 4), 0x56781234u);
  // The width is cut to the bytes before the end, so a 4-byte request yields a 2-byte value.
  EXPECT_EQ(read_bounded(data, 4, data + 2), 0x1234u);  // two bytes left
  EXPECT_EQ(read_bounded(data + 4, 4, data + 4), 0u);
  const uint8_t *p = data + 2;
  // Only two bytes remain for the four requested; afterwards the cursor has no data before the
  // end, so the next read gives 0.
  EXPECT_EQ(read_bounded_advance(p, 4, data + 4), 0x5678u);
  EXPECT_EQ(read_bounded(p, 1, data + 4), 0u);
}

TEST(DwarfReads, TooWideReadsAreOneWholeMessageLine) {
  // The message ends its line, so the next message starts on its own.
  fetch_value = fetch_le_value;
  // Sixteen bytes keep the 15-byte request inside the data, so the complaint is about the width
  // and not the end. The first eight bytes still form the value, and their top byte, 8, has no
  // sign bit, so both variants agree.
  const uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (bool is_signed : {false, true}) {
    testing::internal::CaptureStderr();
    if (is_signed)
      EXPECT_EQ(read_bounded_signed(data, 15, data + 16, 8), 0x0807060504030201);
    else
      EXPECT_EQ(read_bounded(data, 15, data + 16, 8), 0x0807060504030201u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: internal error: attempt to read 15 bytes of data in to 8 sized variable\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.back(), '\n');
  }
}

TEST(DwarfReads, ValueTextsRotateThroughSixteenBuffers) {
  // Width 4 keeps the low four bytes, dropping the leading 0x12.
  EXPECT_STREQ(value_text('x', 0x123456789aULL, 4), "3456789a");
  EXPECT_STREQ(value_text('d', ~uint64_t{0}, 0), "-1");
  // The returned text lives in a shared buffer: it survives the next 15 calls and is overwritten
  // by the 16th, so a caller must not hold more than sixteen texts at once.
  const char *first = value_text('u', 1, 0);
  for (int i = 0; i < 15; ++i) value_text('u', 2, 0);
  EXPECT_STREQ(first, "1");
  value_text('u', 3, 0);
  EXPECT_STREQ(first, "3");
}

TEST(DwarfReads, HexBytesBreakEvery26WhenNarrow) {
  std::vector<uint8_t> bytes(30, 0xab);
  testing::internal::CaptureStdout();
  print_hex_bytes(40, bytes.data(), bytes.size());
  // The output starts with a line end and has none after the last byte. Thirty bytes split into 26
  // and 4.
  std::string expected = "\n";
  for (int i = 0; i < 26; ++i) expected += " ab";
  expected += "\n";
  for (int i = 0; i < 4; ++i) expected += " ab";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// The flags are global and a selection adds to those already set, so they are cleared between
// selections. A flag missing from this list would carry over into later checks.
void clear_flags() {
  for (int *f : {&show_info, &show_abbrevs, &show_lines, &show_pubnames, &show_pubtypes, &show_aranges, &show_ranges,
                 &show_frames, &show_frames_interp, &show_macinfo, &show_str, &show_str_offsets, &show_loc, &show_addr,
                 &show_cu_index, &show_links, &follow_links, &show_name_indexes, &show_trace_info,
                 &show_trace_abbrevs, &show_trace_aranges})
    *f = 0;
}

TEST(DwarfSelection, NamesAndLetters) {
  clear_flags();
  // Names are case-sensitive: "ranges" selects the aranges display and "Ranges" the ranges one.
  enable_dwarf_displays_by_names("ranges");
  EXPECT_EQ(show_aranges, 1);
  EXPECT_EQ(show_ranges, 0);
  enable_dwarf_displays_by_names("Ranges");
  EXPECT_EQ(show_ranges, 1);
  clear_flags();
  enable_dwarf_displays_by_names("frames-interp");
  EXPECT_EQ(show_frames_interp, 1);
  // The interpreted form also turns on the plain frames flag.
  EXPECT_EQ(show_frames, 1);
  clear_flags();
  testing::internal::CaptureStderr();
  enable_dwarf_displays_by_names("info,bogus,abbrev");
  // The message quotes the rest of the list from the unknown name on, yet parsing resumes after
  // the next comma, so abbrev is still enabled.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unrecognized debug option 'bogus,abbrev'\n"),
            std::string::npos);
  EXPECT_EQ(show_info, 1);
  EXPECT_EQ(show_abbrevs, 1);
  clear_flags();
  enable_dwarf_displays_by_letters("Ll");
  // The two letters each contribute a bit, and the bits combine.
  EXPECT_EQ(show_lines, LINES_RAW | LINES_DECODED);
  enable_all_dwarf_displays();
  // Enabling everything replaces the line mode instead of adding to it: the decoded bit set above
  // is gone.
  EXPECT_EQ(show_lines, LINES_RAW);
  EXPECT_EQ(show_frames_interp, 0);
  // Entries never displayed have no flag.
  for (int i : {DISP_STATIC_FUNC, DISP_STATIC_VARS, DISP_WEAKNAMES}) EXPECT_EQ(dwarf_display_table[i].enable, nullptr);
  release_dwarf_display_state();
  // Releasing again must be harmless when the state is already released.
  release_dwarf_display_state();
}

}  // namespace
