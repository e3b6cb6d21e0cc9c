// Record layouts of the text formats, checked on plain buffers.
#include <gtest/gtest.h>

#include <string>

#include "formats/textrec.h"

namespace {

// Checks the record formatters and field readers of the text formats on local buffers, with no
// handle or file involved. The formatters write into the caller's buffer and return a length, or
// an end pointer for the Tektronix fields, so strings are built from an explicit range and never
// rely on a terminating NUL. The Tektronix readers take a cursor by address plus an end, and a
// successful read moves the cursor past the field.
std::string ihex(unsigned count, unsigned address, unsigned type, const unsigned char *data)
{
  // Room for 255 data bytes as 510 digits, plus 13 characters for colon, count, address, type,
  // checksum and CR LF.
  char buf[2 * 255 + 16];
  size_t n = _vexa_ihex_format_record(buf, count, address, type, data);
  return std::string(buf, n);
}

std::string srec(unsigned type, uint64_t address, const unsigned char *data, size_t count)
{
  // The count byte covers address, data and checksum, so a record is at most 2 + 2 + 510 + 2 = 516
  // characters.
  char buf[600];
  size_t n = _vexa_srec_format_record(buf, type, address, data, count);
  return std::string(buf, n);
}

TEST(IntelHexRecord, LayoutAndChecksum)
{
  const unsigned char ext[2] = {0x00, 0x10};
  EXPECT_EQ(ihex(2, 0, 4, ext), ":020000040010EA\r\n");
  EXPECT_EQ(ihex(0, 0, 1, nullptr), ":00000001FF\r\n");
  const unsigned char d[3] = {1, 2, 3};
  // 03 + 01 + 00 + 00 + 01 + 02 + 03 = 0x0A; two's complement 0xF6.
  EXPECT_EQ(ihex(3, 0x100, 0, d), ":03010000010203F6\r\n");
  const unsigned char hi[1] = {0xab};
  // Upper-case digits throughout: 01 + FF + FE + AB = 0x2A9 -> 0x57.
  EXPECT_EQ(ihex(1, 0xfffe, 0, hi), ":01FFFE00AB57\r\n");
}

TEST(SRecordRecord, AddressWidthFollowsType)
{
  const unsigned char d[2] = {1, 2};
  // count 5 (2 address + 2 data + checksum); 05 + 10 + 00 + 01 + 02 = 0x18 -> 0xE7.
  EXPECT_EQ(srec(1, 0x1000, d, 2), "S10510000102E7\r\n");
  // The checksum is the one's complement of the low byte of the sum: 06 + 12 + 34 + 56 + 01 + 02 =
  // 0xA5 -> 0x5A.
  EXPECT_EQ(srec(2, 0x123456, d, 2), "S2061234560102" + std::string("5A") + "\r\n");
  EXPECT_EQ(srec(3, 0x12345678, d, 2), "S307123456780102" + std::string("E1") + "\r\n");
  // Terminators 9, 8 and 7 carry two, three and four address bytes, mirroring data types 1, 2 and
  // 3.
  EXPECT_EQ(srec(9, 0, nullptr, 0), "S9030000FC\r\n");
  EXPECT_EQ(srec(8, 0x10000, nullptr, 0), "S804010000FA\r\n");
  EXPECT_EQ(srec(7, 0x1000000, nullptr, 0), "S70501000000F9\r\n");
  EXPECT_EQ(_vexa_srec_address_bytes(0), 2u);
  EXPECT_EQ(_vexa_srec_address_bytes(5), 2u);
}

TEST(TekhexField, Values)
{
  struct Case {
    uint64_t value;
    const char *text;
  } cases[] = {{0x1f, "21F"}, {5, "15"}, {0, "10"}, {0xffffffff, "8FFFFFFFF"}, {0x12345, "512345"}};
  for (const Case &c : cases) {
    char buf[32];
    char *end = _vexa_tekhex_put_value(buf, c.value);
    EXPECT_EQ(std::string(buf, end), c.text);
    const char *cursor = buf;
    // Starts at a value absent from the table, so a read that succeeds without storing anything
    // fails the comparison.
    uint64_t back = 99;
    ASSERT_TRUE(_vexa_tekhex_read_value(&cursor, end, &back));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(cursor, end);
  }
  // A count digit 0 means sixteen digits on input.
  const char sixteen[] = "0123456789ABCDEF0";
  const char *cursor = sixteen;
  uint64_t v = 0;
  ASSERT_TRUE(_vexa_tekhex_read_value(&cursor, sixteen + 17, &v));
  EXPECT_EQ(v, 0x123456789ABCDEF0ull);
  // Fields running past the payload, or non-digits, are refused.
  const char shortv[] = "312";
  cursor = shortv;
  // The count promises three digits but only two remain before the end.
  EXPECT_FALSE(_vexa_tekhex_read_value(&cursor, shortv + 3, &v));
  const char bad[] = "2G1";
  cursor = bad;
  EXPECT_FALSE(_vexa_tekhex_read_value(&cursor, bad + 3, &v));
}

TEST(TekhexField, Names)
{
  char buf[40];
  char *end = _vexa_tekhex_put_name(buf, "main");
  EXPECT_EQ(std::string(buf, end), "4main");
  end = _vexa_tekhex_put_name(buf, "abcdefghijklmnopqrst");
  EXPECT_EQ(std::string(buf, end), "0abcdefghijklmnop");
  // Digit 0 already means sixteen, so an empty name has no length of its own and is written as a
  // single $.
  end = _vexa_tekhex_put_name(buf, "");
  EXPECT_EQ(std::string(buf, end), "1$");
  end = _vexa_tekhex_put_name(buf, nullptr);
  EXPECT_EQ(std::string(buf, end), "1$");

  const char in[] = "0abcdefghijklmnopX";
  const char *cursor = in;
  // Sixteen characters, the longest name a count digit can express, plus the NUL.
  char name[17];
  size_t len = 0;
  ASSERT_TRUE(_vexa_tekhex_read_name(&cursor, in + sizeof in - 1, name, &len));
  EXPECT_STREQ(name, "abcdefghijklmnop");
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(*cursor, 'X');
}

TEST(TekhexRecord, FixedEndRecordAndChecksum)
{
  char buf[300];
  // The end record with start address 0 is the well-known fixed text.
  size_t n = _vexa_tekhex_format_record(buf, '8', "10", 2);
  EXPECT_EQ(std::string(buf, n), "%0781010\n");
  // Weights: '1' 1, '0' 0, 'a' 40, 'A' 10, '$' 36, '_' 39 ...
  EXPECT_EQ(_vexa_tekhex_weight('a'), 40u);
  EXPECT_EQ(_vexa_tekhex_weight('z'), 65u);
  EXPECT_EQ(_vexa_tekhex_weight('Z'), 35u);
  EXPECT_EQ(_vexa_tekhex_weight('.'), 38u);
  EXPECT_EQ(_vexa_tekhex_weight(' '), 0u);
  // Data record: address 0x100 ("3100") then bytes AB 01. Length 4 + 4 + 5 = 13 (0D).
  // Checksum: 0 + 13('D') + 6 + 3+1+0+0 + 10+11 + 0+1 = 45 = 0x2D.
  n = _vexa_tekhex_format_record(buf, '6', "3100AB01", 8);
  EXPECT_EQ(std::string(buf, n), "%0D62D3100AB01\n");
}

TEST(VerilogLine, WordWidths)
{
  const unsigned char d[6] = {0, 1, 2, 3, 4, 5};
  char buf[64];
  EXPECT_EQ(std::string(buf, _vexa_verilog_format_address(buf, 0x100)), "@00000100\r\n");
  // With one-byte words the line ends without a trailing space, unlike the two-byte case below.
  EXPECT_EQ(std::string(buf, _vexa_verilog_format_data(buf, d, 6, 1)), "00 01 02 03 04 05\r\n");
  EXPECT_EQ(std::string(buf, _vexa_verilog_format_data(buf, d, 6, 4)), "00010203 0405\r\n");
  // A line that ends on a completed word keeps the space after it.
  EXPECT_EQ(std::string(buf, _vexa_verilog_format_data(buf, d, 4, 2)), "0001 0203 \r\n");
}

TEST(AddressFields, ThirtyTwoBitRule)
{
  EXPECT_TRUE(_vexa_fits_32bit_field(0xffffffff));
  EXPECT_TRUE(_vexa_fits_32bit_field(0xffffffff80000000ull));
  // A value fits if its upper half is zero or repeats bit 31. The next one has an upper half of
  // ones but bit 31 clear, so it is no sign extension.
  EXPECT_FALSE(_vexa_fits_32bit_field(0x100000000ull));
  EXPECT_FALSE(_vexa_fits_32bit_field(0xffffffff7fffffffull));
}

}  // namespace
