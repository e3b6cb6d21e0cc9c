// yorrick's parts called directly: dump requests, the printing helpers, the
// enumerator names, the bounded read and the section inflater.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <ostrum/alloc.h>

#include "yorrick.h"

namespace {

// Returns what print writes to standard output. The flush pushes out text still held in the stdio
// buffer before the capture is read.
std::string printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Fills in just the three header fields the naming functions are tested on; byte 7 of e_ident is
// the OS ABI. All else stays zero, and the view owns no memory.
elf_file_view view_of(unsigned machine, unsigned osabi = 0, unsigned shnum = 0) {
  elf_file_view file{};
  file.header.e_machine = static_cast<uint16_t>(machine);
  file.header.e_ident[7] = static_cast<uint8_t>(osabi);
  file.header.e_shnum = shnum;
  return file;
}

// A value counts as a section number only if the whole string is a number in range. The empty
// string counts as 0, "3a" fails on its trailing letter, and 0x100000003 would become 3 if it were
// cut to 32 bits.
TEST(YorrickDumpRequests, NumbersNameSectionsAndAnythingElseIsAName) {
  struct Case {
    const char* value;
    int section;  // -1: a request by name
  } cases[] = {{"3", 3}, {"0x3", 3}, {"03", 3}, {"", 0}, {"3a", -1}, {"-1", -1}, {".text", -1}, {"0x100000003", -1}};
  for (const Case& c : cases) {
    // The requests live in globals, so each case has to drop those of the case before. want_dumps
    // is cleared separately so that the check below sees this call set it.
    free_command_line_dumps();
    want_dumps = 0;
    parse_dump_request(c.value, DUMP_HEX);
    EXPECT_EQ(want_dumps, 1) << c.value;
    if (c.section >= 0) {
      // The array reaches just far enough to index the section: a request for 3 gives length 4.
      ASSERT_EQ(command_line_dumps.length, static_cast<uint32_t>(c.section) + 1) << c.value;
      EXPECT_EQ(command_line_dumps.entries[c.section], DUMP_HEX) << c.value;
      EXPECT_EQ(named_dumps, nullptr) << c.value;
    } else {
      EXPECT_EQ(command_line_dumps.length, 0u) << c.value;
      ASSERT_NE(named_dumps, nullptr) << c.value;
      EXPECT_STREQ(named_dumps->name, c.value);
      EXPECT_EQ(named_dumps->bits, DUMP_HEX);
    }
  }
  free_command_line_dumps();
}

// Numbered requests are merged as bits in one array entry, while each named request adds its own
// node at the head of a list, even when the name repeats.
TEST(YorrickDumpRequests, RequestsCombinePerSectionAndNamesStackNewestFirst) {
  free_command_line_dumps();
  parse_dump_request("2", DUMP_HEX);
  parse_dump_request("2", DUMP_STRING);
  parse_dump_request(".text", DUMP_HEX);
  parse_dump_request(".text", DUMP_STRING);
  ASSERT_EQ(command_line_dumps.length, 3u);
  EXPECT_EQ(command_line_dumps.entries[2], DUMP_HEX | DUMP_STRING);
  // Growing the array to reach section 2 must leave the entries below it at zero.
  EXPECT_EQ(command_line_dumps.entries[0], 0);
  ASSERT_NE(named_dumps, nullptr);
  EXPECT_EQ(named_dumps->bits, DUMP_STRING);
  ASSERT_NE(named_dumps->next, nullptr);
  EXPECT_EQ(named_dumps->next->bits, DUMP_HEX);
  free_command_line_dumps();
}

TEST(YorrickPrinting, SymbolNamesAreCutPaddedAndEscaped) {
  // The sign of the width chooses padding: a negative one fills with spaces, a positive one does
  // not. A name longer than the width loses room to the 5-character marker, so width 8 keeps 3
  // characters and width 5 keeps none. The return value is the number of columns used, with ^A
  // counting as two.
  struct Case {
    int width;
    const char* name;
    std::string out;
    unsigned columns;
  } cases[] = {
      {8, "twelve_chars", "twe[...]", 8},
      {-8, "abc", "abc     ", 8},
      {5, "sixchr", "[...]", 5},
      {5, "fived", "fived", 5},
      {0, "anything", "", 0},
      {10, "a\001b", "a^Ab", 4},
      // A control character needs two columns; with one left it stops.
      {-3, "ab\001", "ab ", 3},
  };
  for (const Case& c : cases) {
    unsigned columns = 0;
    EXPECT_EQ(printed([&] { columns = print_symbol_name(c.width, c.name); }), c.out) << c.name;
    EXPECT_EQ(columns, c.columns) << c.name;
  }
  // Without the marker the whole width goes to the name, so 8 characters remain instead of 3. Both
  // globals are set back to 0 because later tests share them.
  no_truncation_marker = 1;
  EXPECT_EQ(printed([] { print_symbol_name(8, "twelve_chars"); }), "twelve_c");
  no_truncation_marker = 0;
  // In wide mode the width no longer cuts the name.
  dwarf_wide = 1;
  EXPECT_EQ(printed([] { print_symbol_name(8, "twelve_chars"); }), "twelve_chars");
  dwarf_wide = 0;
}

TEST(YorrickPrinting, MultibyteCharactersTakeOneColumn) {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string that saved points to.
  const std::string previous = saved != nullptr ? saved : "C";
  // A failed setlocale leaves the locale unchanged, so the skip has nothing to restore.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no UTF-8 locale";
  unsigned columns = 0;
  // Cutting counts bytes, the columns count characters.
  EXPECT_EQ(printed([&] { columns = print_symbol_name(-6, "\xc3\xa9t\xc3\xa9"); }), "\xc3\xa9t\xc3\xa9   ");
  EXPECT_EQ(columns, 6u);
  // Five bytes exceed the width of 4, so the name is cut. The marker is printed whole although it
  // is wider than the column.
  EXPECT_EQ(printed([&] { columns = print_symbol_name(4, "\xc3\xa9t\xc3\xa9"); }), "[...]");
  // A byte that starts no character is shown escaped, in 4 columns, and the
  // delete character as ^?; an escape that does not fit is left out whole.
  EXPECT_EQ(printed([&] { columns = print_symbol_name(-6, "\xff" "a"); }), "<FF>a ");
  EXPECT_EQ(columns, 6u);
  EXPECT_EQ(printed([&] { columns = print_symbol_name(-3, "\x7f" "a"); }), "^?a");
  // Both bytes fit the width of 3, but <FF> needs 4 columns and only 2 are left, so it is dropped.
  // The positive width adds no padding.
  EXPECT_EQ(printed([&] { columns = print_symbol_name(3, "a\xff"); }), "a");
  // These two bytes are a valid UTF-8 character that cannot be printed, so each is escaped by
  // itself: 4 + 4 + 1 columns fill the 9.
  EXPECT_EQ(printed([&] { columns = print_symbol_name(-9, "\xc2\x85" "a"); }), "<C2><85>a") << "C1 controls";
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(YorrickPrinting, AddressValues) {
  // The file class is a global that sets the digits of the zero-filled forms, 8 for 32-bit and 16
  // for 64-bit. The decimal forms work on the full 64-bit value in either class.
  class_is_32bit = true;
  // Five columns hold at most 99999, so 100000 switches to hex, while the 5 below is padded on the
  // left.
  EXPECT_EQ(printed([] { print_address_value(100000, VALUE_DEC_5); }), "0x186a0");
  EXPECT_EQ(printed([] { print_address_value(5, VALUE_DEC_5); }), "    5");
  EXPECT_EQ(printed([] { print_address_value(0x1234, VALUE_LONG_HEX); }), "00001234");
  EXPECT_EQ(printed([] { print_address_value(0x1234, VALUE_FULL_HEX); }), "0x00001234");
  EXPECT_EQ(printed([] { print_address_value(UINT64_MAX, VALUE_DEC); }), "-1");
  EXPECT_EQ(printed([] { print_address_value(UINT64_MAX, VALUE_UNSIGNED); }), "18446744073709551615");
  class_is_32bit = false;
  EXPECT_EQ(printed([] { print_address_value(0x1234, VALUE_LONG_HEX); }), "0000000000001234");
  EXPECT_EQ(printed([] { print_address_value(0x1234, VALUE_PREFIX_HEX); }), "0x1234");
}

TEST(YorrickPrinting, SectionDisplayNames) {
  // Offset 1 starts ".a\001b" and offset 6 starts "x\351y"; the section headers below refer to the
  // names by these offsets.
  char names[] = "\0.a\001b\0x\351y\0";
  elf_section_header sections[2] = {};
  sections[0].sh_name = 1;
  sections[1].sh_name = 6;
  elf_file_view file{};
  file.section_names = names;
  file.section_names_size = sizeof names;
  EXPECT_STREQ(section_display_name(&file, &sections[0]), ".a^Ab");
  EXPECT_STREQ(section_display_name(&file, &sections[1]), "x<E9>y");
  char deleted[] = "\0d\177\0";
  file.section_names = deleted;
  file.section_names_size = sizeof deleted;
  sections[0].sh_name = 1;
  // The delete character is 0x7f. Flipping bit 0x40 gives 0x3f, the question mark, where adding
  // 0x40 would give 0xbf.
  EXPECT_STREQ(section_display_name(&file, &sections[0]), "d^?") << "never the byte 0xbf";
  file.section_names = names;
  file.section_names_size = sizeof names;
  // The table's size is the first offset outside it, so this is the smallest bad value.
  sections[1].sh_name = sizeof names;
  EXPECT_STREQ(section_display_name(&file, &sections[1]), "<corrupt>");
  EXPECT_STREQ(section_display_name(&file, nullptr), "<none>");
  file.section_names = nullptr;
  EXPECT_STREQ(section_display_name(&file, &sections[0]), "<no-strings>");
}

TEST(YorrickNames, EnumeratorTexts) {
  EXPECT_STREQ(machine_name(243), "RISC-V");
  EXPECT_STREQ(machine_name(41), "Digital Alpha (old)");
  EXPECT_STREQ(machine_name(0x9026), "Alpha");
  EXPECT_STREQ(machine_name(0xfeb0), "Altera Nios");
  // Unknown machines are shown in hex, 300 being 0x12c, while unknown file and symbol types below
  // are shown in decimal.
  EXPECT_STREQ(machine_name(300), "<unknown>: 0x12c");

  // OS ABI 65 has a different meaning on each machine, and symbol type 10 depends on the OS ABI:
  // it is IFUNC in the view with ABI 3 and merely OS specific in the view with ABI 0.
  elf_file_view arm = view_of(40), c6000 = view_of(140), riscv = view_of(243), gnu = view_of(243, 3);
  EXPECT_STREQ(osabi_name(&arm, 65), "ARM FDPIC");
  EXPECT_STREQ(osabi_name(&c6000, 65), "Linux C6000");
  EXPECT_STREQ(osabi_name(&riscv, 65), "<unknown: 41>");
  EXPECT_STREQ(osabi_name(&riscv, 3), "UNIX - Tolmer");
  EXPECT_STREQ(file_type_name(0xfe01), "OS Specific: (fe01)");
  EXPECT_STREQ(file_type_name(7), "<unknown>: 7");
  EXPECT_STREQ(symbol_type_name(&gnu, 10), "IFUNC");
  EXPECT_STREQ(symbol_type_name(&riscv, 10), "<OS specific>: 10");
  EXPECT_STREQ(symbol_type_name(&riscv, 7), "<unknown>: 7");
  EXPECT_STREQ(dynamic_tag_name(&riscv, 31), "<unknown>: 1f");
  EXPECT_STREQ(dynamic_tag_name(&riscv, 0x70000001), "Processor Specific: 70000001");
  EXPECT_STREQ(dynamic_tag_name(&riscv, 0x6000000d), "Operating System specific: 6000000d");
  EXPECT_STREQ(dynamic_tag_name(&riscv, 0x6ffffef5), "GNU_HASH");
  // Known bits are joined by a bar: 3 is 1 for BASE plus 2 for WEAK. No bits at all reads as none,
  // which differs from an unknown bit.
  EXPECT_STREQ(version_flags_text(3), "BASE | WEAK");
  EXPECT_STREQ(version_flags_text(8), "<unknown>");
  EXPECT_STREQ(version_flags_text(0), "none");

  // With 5 sections the valid indexes are 0 to 4, so 7 is bad and 3 prints in three columns.
  // Reserved indexes arrive widened to 32 bits, 0xffffff20 for 0xff20, and are recognised before
  // the range check.
  elf_file_view five = view_of(243, 0, 5);
  EXPECT_STREQ(symbol_section_index_text(&five, 7), "bad section index[  7]");
  EXPECT_STREQ(symbol_section_index_text(&five, 3), "  3");
  EXPECT_STREQ(symbol_section_index_text(&five, 0xffffff20), "OS [0xff20]");
  EXPECT_STREQ(symbol_section_index_text(&five, 0xfffffff1), "ABS");

  EXPECT_STREQ(section_type_name(&riscv, 0x70000003), "RISCV_ATTRIBUTES");
  // A processor-specific type with no name is given as its distance from 0x70000000.
  EXPECT_STREQ(section_type_name(&riscv, 0x70000004), "LOPROC+0x4");
  EXPECT_STREQ(section_type_name(&riscv, 12), "0000000c: <unknown>");
  EXPECT_STREQ(segment_type_name(&riscv, 0x6474e553), "GNU_PROPERTY");
  EXPECT_STREQ(segment_type_name(&riscv, 9), "<unknown>: 9");
}

TEST(YorrickNames, SectionFlags) {
  elf_file_view riscv = view_of(243);
  // This global chooses between the letter form and the spelled-out form of the same flags.
  want_section_details = 0;
  EXPECT_STREQ(section_flags_text(&riscv, 0x3), "WA");
  EXPECT_STREQ(section_flags_text(&riscv, 0x00300000), "o");
  // Bit 0x8 belongs to neither mask and has no letter, so it gives x; the two processor bits
  // together give a single p.
  EXPECT_STREQ(section_flags_text(&riscv, 0x30000008), "xp");
  // The first OS or processor bit without a letter stands for its whole mask: the later bits
  // of that mask are not shown, lettered ones (D in the OS mask, E and the machine letters in
  // the processor mask) included.
  const struct {
    unsigned machine;
    uint64_t flags;
    const char *text;
  } masks[] = {
      {243, 0x01100000, "o"},   {243, 0x90000000, "p"},    {243, 0x01000000, "D"},
      {243, 0x80000000, "E"},   {243, 0x81000003, "WADE"}, {243, 0x81100000, "oE"},
      {243, 0x91000000, "Dp"},  {62, 0x90000000, "lE"},    {62, 0x30000000, "lp"},
      {40, 0x30000000, "p"},    {40, 0x20000000, "y"},     {40, 0x60000000, "yp"},
      {243, 0x100000001, "Wx"},
  };
  // Bits are taken from the lowest up. For 0x91000000 on machine 243, D comes first, then
  // 0x10000000 has no letter and gives p, which also swallows the E bit. On machine 62 that same
  // bit has the letter l, so 0x90000000 goes on to show E. Bit 32 lies outside both masks and
  // gives x.
  for (const auto &c : masks) {
    elf_file_view view = view_of(c.machine);
    EXPECT_STREQ(section_flags_text(&view, c.flags), c.text) << std::hex << c.machine << " " << c.flags;
  }
  want_section_details = 1;
  class_is_32bit = true;
  EXPECT_STREQ(section_flags_text(&riscv, 0x3), "[00000003]: WRITE, ALLOC");
  // In this form the bits of a mask are shown as a hex value after its name, here the single OS
  // bit.
  EXPECT_STREQ(section_flags_text(&riscv, 0x00100001), "[00100001]: WRITE, OS (00100000)");
  class_is_32bit = false;
  EXPECT_STREQ(section_flags_text(&riscv, 0), "[0000000000000000]: ");
  // Put back to the letter form, since the setting outlives this test.
  want_section_details = 0;
}

TEST(YorrickNames, TimesWithinTheCalendar) {
  char text[32];
  ASSERT_TRUE(format_utc_time(0, text));
  EXPECT_STREQ(text, "1970-01-01T00:00:00");
  ASSERT_TRUE(format_utc_time(32535215999, text));
  EXPECT_STREQ(text, "3000-12-31T23:59:59");
  // One second past the last accepted time; the year 3001 is refused.
  EXPECT_FALSE(format_utc_time(32535216000, text));
  // 100 ns ticks since 1858-11-17: 1970-01-01 plus one day.
  EXPECT_EQ(printed([] { show_openvms_time(35067168000000000ULL + 86400ULL * 10000000ULL); }), "1970-01-02T00:00:00");
  // One tick before 1970 is already out of range, and the next line checks the upper limit of
  // format_utc_time in ticks.
  EXPECT_EQ(printed([] { show_openvms_time(35067168000000000ULL - 1); }), "<corrupt>");
  EXPECT_EQ(printed([] { show_openvms_time(35067168000000000ULL + 32535216000ULL * 10000000ULL); }), "<corrupt>");
}

std::vector<uint8_t> deflated(const std::string& text) {
  // compressBound gives a size that is always enough; compress then stores the real length in
  // size, and the buffer is shrunk to it.
  uLongf size = compressBound(text.size());
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(size);
  return out;
}

// The size asked for must match the output exactly, summed over all the streams: 7 + 5 = 12 here.
TEST(YorrickReader, InflateTakesConcatenatedStreamsAndRefusesWrongSizes) {
  std::vector<uint8_t> both = deflated("hello, ");
  const std::vector<uint8_t> second = deflated("world");
  both.insert(both.end(), second.begin(), second.end());

  // The pointer goes in as the compressed bytes and comes out as a new buffer, which the caller
  // frees. The input stays with the vector and has to be set again before each call.
  uint8_t* contents = both.data();
  uint64_t size = both.size();
  ASSERT_TRUE(inflate_section(&contents, 12, &size));
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(contents), 12), "hello, world");
  std::free(contents);

  contents = both.data();
  size = both.size();
  // One byte too few is refused as well as one too many, which comes next. On failure the pointer
  // is set to null, so no stale input pointer is left to free.
  EXPECT_FALSE(inflate_section(&contents, 11, &size));
  EXPECT_EQ(contents, nullptr);
  contents = both.data();
  size = both.size();
  EXPECT_FALSE(inflate_section(&contents, 13, &size));

  // A claimed size beyond what zlib can expand to is refused before any
  // allocation is made for it.
  contents = both.data();
  size = both.size();
  EXPECT_FALSE(inflate_section(&contents, uint64_t{1} << 60, &size));
}

TEST(YorrickReader, CompressionHeaderNeedsItsWholeSize) {
  // In a 32-bit header bytes 4 to 7 are the size, 0x10 here. In a 64-bit header they are reserved
  // and the size starts at byte 8, so the same bytes give 0 there.
  const uint8_t bytes[24] = {1, 0, 0, 0, 0x10};
  compression_header header{};
  // Fields are read through this global function pointer, so the byte order must be set before the
  // header is read.
  fetch_value = fetch_le_value;
  class_is_32bit = true;
  // The result is the number of header bytes used, 12 or 24 by class, and 0 when the buffer is
  // even one byte short.
  EXPECT_EQ(read_compression_header(&header, bytes, 11), 0u);
  EXPECT_EQ(read_compression_header(&header, bytes, 12), 12u);
  EXPECT_EQ(header.ch_type, 1u);
  EXPECT_EQ(header.ch_size, 16u);
  class_is_32bit = false;
  EXPECT_EQ(read_compression_header(&header, bytes, 24), 24u);
  EXPECT_EQ(header.ch_size, 0u);
}

TEST(YorrickReader, ReadsEndExactlyAtTheEndOfTheFile) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  const char data[] = "0123456789abcdef";
  std::fwrite(data, 1, 16, stream);
  elf_file_view file{};
  file.stream = stream;
  file.file_size = 16;
  file.member_offset = 4;
  char buffer[16];
  // Offsets count from the member's start, so 4 + 2 = 6 is where reading begins, and 10 bytes end
  // exactly at byte 16.
  EXPECT_NE(read_file_data(buffer, &file, 2, 1, 10, "test data"), nullptr);
  EXPECT_EQ(std::string(buffer, 10), "6789abcdef");
  ostrum_set_program_name("yorrick");
  // The counter runs for the whole process, so only its growth is compared.
  const unsigned long errors = elf_error_count();
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_file_data(buffer, &file, 2, 1, 11, "test data"), nullptr);
  // Three elements of this size do not fit in 64 bits, so the product must be refused before it is
  // compared with the file size.
  EXPECT_EQ(read_file_data(nullptr, &file, 0, UINT64_MAX / 2, 3, "test data"), nullptr);
  // Without a reason the read fails silently.
  EXPECT_EQ(read_file_data(buffer, &file, 2, 1, 11, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "yorrick: Error: Reading 11 bytes extends past end of file for test data\n"
            "yorrick: Error: Size overflow prevents reading 3 elements of size 9223372036854775807 for test data\n");
  // Two errors for three failures: the read without a reason is neither printed nor counted.
  EXPECT_EQ(elf_error_count(), errors + 2);
  std::fclose(stream);
}

// The rule an address lookup follows, walked in table order.
bool first_load_holding(const std::vector<elf_segment_header>& table, uint64_t address, uint64_t size,
                        uint64_t* offset) {
  for (const elf_segment_header& p : table) {
    // Clearing the low bits rounds the start down, 0x1080 with alignment 0x100 to 0x1000. An
    // alignment of 0 clears every bit, so such a segment starts at address 0. Both sums are
    // unsigned and may wrap, and the lookup under test has to agree on those cases too.
    if (p.p_type == 1 && address >= (p.p_vaddr & ~(p.p_align - 1)) && address + size <= p.p_vaddr + p.p_filesz) {
      *offset = address - p.p_vaddr + p.p_offset;
      return true;
    }
  }
  return false;
}

elf_file_view view_with_segments(const std::vector<elf_segment_header>& table) {
  elf_file_view file{};
  file.header.e_phnum = static_cast<uint32_t>(table.size());
  // Allocated with calloc because free_file_view later releases the array. The extra element keeps
  // the request above zero bytes for an empty table.
  file.segments = static_cast<elf_segment_header*>(std::calloc(table.size() + 1, sizeof(elf_segment_header)));
  std::copy(table.begin(), table.end(), file.segments);
  return file;
}

// Type 1 is PT_LOAD; another type makes a segment the lookup must pass over.
elf_segment_header load(uint64_t vaddr, uint64_t filesz, uint64_t offset, uint64_t align = 1, uint32_t type = 1) {
  elf_segment_header p{};
  p.p_type = type;
  p.p_vaddr = vaddr;
  p.p_filesz = filesz;
  p.p_memsz = filesz;
  p.p_offset = offset;
  p.p_align = align;
  return p;
}

TEST(YorrickReader, AddressesFindTheFirstLoadSegmentHoldingThem) {
  // Overlapping segments: the first in table order wins; the start is
  // rounded down to the alignment; a note segment never answers; the range
  // must end within the file bytes.
  const std::vector<elf_segment_header> table = {
      load(0x1000, 0x100, 0x10, 1, 4),  // PT_NOTE over the same addresses
      load(0x2000, 0x1000, 0x2000),
      load(0x1080, 0x200, 0x500, 0x100),  // starts at 0x1000 once rounded
      load(0x1000, 0x400, 0x900),
      load(0x2800, 0x100, 0x7000),  // inside the second: never first
  };
  elf_file_view file = view_with_segments(table);
  // The third segment spans 0x1000 to 0x1280 once rounded, so 0x1270 with 0x10 bytes just fits,
  // and with 0x20 bytes moves on to the fourth, which ends at 0x1400. Before p_vaddr the offset
  // goes below p_offset: 0x1000 - 0x1080 + 0x500 is 0x480.
  struct Case {
    uint64_t address, size;
    bool found;
    uint64_t offset;
  } cases[] = {
      {0x1000, 4, true, 0x1000 - 0x1080 + 0x500},  // before p_vaddr, after the rounded start
      {0x1270, 0x10, true, 0x1270 - 0x1080 + 0x500},
      {0x1270, 0x20, true, 0x1270 - 0x1000 + 0x900},  // passes the third's end: the fourth
      {0x13f0, 0x10, true, 0x13f0 - 0x1000 + 0x900},
      {0x13f0, 0x11, false, 0},
      {0x2850, 8, true, 0x2850 - 0x2000 + 0x2000},
      {0x3000, 0, true, 0x3000},  // an empty range at the very end
      {0xfff, 1, false, 0},
      {UINT64_MAX, 2, true, UINT64_MAX},  // the range's end wraps to 1: the first segment holds it
  };
  for (const Case& c : cases) {
    uint64_t offset = 0;
    EXPECT_EQ(find_load_offset(&file, c.address, c.size, &offset), c.found) << std::hex << c.address;
    if (c.found) {
      EXPECT_EQ(offset, c.offset) << std::hex << c.address;
    }
  }
  free_file_view(&file);
  // Freeing also clears the pointers, both the table and the index kept for lookups.
  EXPECT_EQ(file.segments, nullptr);
  EXPECT_EQ(file.load_index, nullptr);
}

// The plain walk in first_load_holding serves as the reference for find_load_offset. The seed is
// fixed, so a failing round comes up again on the next run of the same binary.
TEST(YorrickReader, IndexedLookupAgreesWithTheWalkOnRandomTables) {
  uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed](uint64_t bound) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainder is taken.
    return (seed >> 24) % bound;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<elf_segment_header> table;
    // The first 100 rounds use 1 to 8 segments, the rest up to 300, to cover both small and large
    // tables.
    const uint64_t count = 1 + next(round < 100 ? 8 : 300);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t vaddr = next(0x4000);
      if (next(16) == 0) vaddr = UINT64_MAX - next(0x100);  // file ends that wrap
      const uint64_t aligns[] = {0, 1, 0x10, 0x1000};
      // C++ leaves the order in which these arguments are evaluated open, so another compiler may
      // build other tables from the same seed. About one segment in five is not a load segment.
      table.push_back(load(vaddr, next(0x800), next(0x10000), aligns[next(4)], next(5) == 0 ? 2 : 1));
    }
    elf_file_view file = view_with_segments(table);
    for (int query = 0; query < 200; ++query) {
      // Starts lie below 0x4000 and sizes below 0x800, so addresses up to 0x5000 also fall past
      // the ordinary segments.
      uint64_t address = next(0x5000);
      if (next(20) == 0) address = UINT64_MAX - next(0x200);
      // Empty ranges are made common because they match at a segment's very end, where a range
      // with bytes in it does not.
      const uint64_t size = next(4) == 0 ? 0 : next(0x100);
      uint64_t expected = 0, got = 0;
      const bool want = first_load_holding(table, address, size, &expected);
      // Stops at the first difference; the round, address and size printed are enough to find the
      // query again.
      ASSERT_EQ(find_load_offset(&file, address, size, &got), want) << round << " " << address << " " << size;
      if (want) {
        ASSERT_EQ(got, expected) << round << " " << address << " " << size;
      }
    }
    free_file_view(&file);
  }
}

}  // namespace
