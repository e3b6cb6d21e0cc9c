// ELF byte access: both byte orders, the current reader, sign extension and
// the widths that stop the program.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <ostrum/alloc.h>
#include <elfhelp/elf_bytes.h>

namespace {

// Checks reading and writing of integers of one to eight bytes against literal byte arrays. The
// fixed-order functions are called directly, while fetch_signed_value and fetch_64_as_halves read
// through the global fetch_value pointer, so a test sets it before calling them. The fixture
// clears both global pointers after each test, so no byte order carries over to the next, and sets
// the program name that heads the expected messages.
class ElfBytes : public ::testing::Test {
protected:
  void SetUp() override { ostrum_set_program_name("tester"); }
  void TearDown() override {
    fetch_value = nullptr;
    store_value = nullptr;
  }
};

TEST_F(ElfBytes, ReadsEitherOrder) {
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(fetch_be_value(bytes, 3), 0x010203u);
  EXPECT_EQ(fetch_le_value(bytes, 3), 0x030201u);
  EXPECT_EQ(fetch_be_value(bytes, 8), 0x0102030405060708u);
  EXPECT_EQ(fetch_le_value(bytes, 8), 0x0807060504030201u);
  EXPECT_EQ(fetch_le_value(bytes, 5), 0x0504030201u);
  EXPECT_EQ(fetch_be_value(bytes, 1), 0x01u);
}

TEST_F(ElfBytes, WritesEitherOrder) {
  uint8_t bytes[8] = {};
  // Width 3 keeps the low three bytes: 0xaa is dropped, and bytes[3] must stay zero.
  store_le_value(bytes, 0xaabbccdd, 3);
  EXPECT_EQ(bytes[0], 0xdd);
  EXPECT_EQ(bytes[1], 0xcc);
  EXPECT_EQ(bytes[2], 0xbb);
  EXPECT_EQ(bytes[3], 0x00);
  store_be_value(bytes, 0x1122334455667788u, 8);
  EXPECT_EQ(fetch_be_value(bytes, 8), 0x1122334455667788u);
  store_be_value(bytes, 0xbeef, 2);
  EXPECT_EQ(bytes[0], 0xbe);
  EXPECT_EQ(bytes[1], 0xef);
}

TEST_F(ElfBytes, SignedValuesThroughTheCurrentReader) {
  fetch_value = fetch_le_value;
  const uint8_t ff[1] = {0xff};
  EXPECT_EQ(fetch_signed_value(ff, 1), -1);
  const uint8_t positive[2] = {0xff, 0x7f};
  EXPECT_EQ(fetch_signed_value(positive, 2), 0x7fff);
  const uint8_t three[3] = {0x00, 0x00, 0x80};
  // Bit 23 is the sign here: 0x800000 - 0x1000000 = -0x800000.
  EXPECT_EQ(fetch_signed_value(three, 3), -0x800000);
  const uint8_t five[5] = {0, 0, 0, 0, 0x80};
  EXPECT_EQ(fetch_signed_value(five, 5), 0x8000000000) << "five bytes are returned as read";
  fetch_value = fetch_be_value;
  // Read big-endian, the same two bytes give 0xff7f, and 0xff7f - 0x10000 = -0x81.
  EXPECT_EQ(fetch_signed_value(positive, 2), -0x81);
}

TEST_F(ElfBytes, HalvesFollowTheCurrentOrder) {
  const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  uint32_t high = 0, low = 0;
  fetch_value = fetch_be_value;
  fetch_64_as_halves(bytes, &high, &low);
  EXPECT_EQ(high, 0x01020304u);
  EXPECT_EQ(low, 0x05060708u);
  fetch_value = fetch_le_value;
  fetch_64_as_halves(bytes, &high, &low);
  // high is the more significant half, not the first in memory: little-endian takes it from bytes
  // 4 to 7.
  EXPECT_EQ(high, 0x08070605u);
  EXPECT_EQ(low, 0x04030201u);
}

TEST_F(ElfBytes, MessagesCarryTheProgramName) {
  testing::internal::CaptureStderr();
  elf_error("bad %d\n", 7);
  elf_warn("odd %s", "thing");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tester: Error: bad 7\ntester: Warning: odd thing");
}

TEST_F(ElfBytes, UnhandledWidthsStopTheProgram) {
  uint8_t bytes[16] = {};
  // Each death statement runs in a child process, so the test continues after the exit. Accepted
  // widths differ by function: fetch_le_value reads five bytes above, but store_be_value stops at
  // five.
  EXPECT_DEATH(store_le_value(bytes, 0, 6), "tester: Error: Unhandled data length: 6");
  EXPECT_DEATH(store_be_value(bytes, 0, 5), "Unhandled data length: 5");
  EXPECT_DEATH(fetch_be_value(bytes, 9), "Unhandled data length: 9");
  EXPECT_DEATH(fetch_le_value(bytes, 0), "Unhandled data length: 0");
}

} // namespace
