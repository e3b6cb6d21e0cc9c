// Build-id styles: sizes, the hex style's bytes, digests fed through a
// checksum walk, and random uuids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ostrum/digest.h>
#include <zelk/buildid.h>

namespace {

// Checks how a build-id style string is turned into a size and then into bytes. A caller asks for
// the size first and passes a buffer of that length to the generator. Digest styles pull their
// data through a walk callback, while the hex and uuid cases pass none.
TEST(BuildId, StyleSizes) {
  // Size 0 means the style is refused: an odd digit count, no digits, a bad character, or a name
  // that does not match exactly, case included.
  const struct {
    const char *style;
    size_t size;
  } cases[] = {{"md5", 16},  {"uuid", 16},  {"sha1", 20},    {"0x0a0b", 2}, {"0x12:34-56", 3},
               {"0x123", 0}, {"0x", 0},     {"0x12g4", 0},   {"md4", 0},    {"SHA1", 0},
               {"sha1x", 0}, {"0x-:", 0},   {"0xAbCd", 2}};
  for (const auto &c : cases) EXPECT_EQ(build_id_size(c.style), c.size) << c.style;
}

TEST(BuildId, HexStyleBytes) {
  unsigned char out[4] = {};
  ASSERT_EQ(build_id_size("0x0102-a0:FF"), 4u);
  ASSERT_TRUE(build_id_generate(nullptr, "0x0102-a0:FF", nullptr, out, 4));
  EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{0x01, 0x02, 0xa0, 0xff}));
}

// A stand-in for the target's checksum walk: feeds "abc" in two pieces, or
// fails.
bool feed_abc(vexa *, void (*update)(const void *, size_t, void *), void *state) {
  // Two updates show that the state carries over between pieces: the expected digests are those of
  // the whole "abc".
  update("a", 1, state);
  update("bc", 2, state);
  return true;
}
bool fail_walk(vexa *, void (*)(const void *, size_t, void *), void *) { return false; }

std::string hex(const unsigned char *b, size_t n) {
  std::string out;
  // Two digits and the terminating null.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    out += two;
  }
  return out;
}

TEST(BuildId, DigestStylesHashTheWalk) {
  unsigned char id[20];
  ASSERT_TRUE(build_id_generate(nullptr, "sha1", feed_abc, id, 20));
  EXPECT_EQ(hex(id, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  ASSERT_TRUE(build_id_generate(nullptr, "md5", feed_abc, id, 16));
  EXPECT_EQ(hex(id, 16), "900150983cd24fb0d6963f7d28e17f72");
  // A failed walk must fail the call, even though the buffer still holds bytes from the earlier
  // runs.
  EXPECT_FALSE(build_id_generate(nullptr, "sha1", fail_walk, id, 20));
  EXPECT_FALSE(build_id_generate(nullptr, "md5", fail_walk, id, 16));
}

TEST(BuildId, UuidsDifferFromRunToRun) {
  unsigned char a[16], b[16];
  ASSERT_TRUE(build_id_generate(nullptr, "uuid", nullptr, a, 16));
  ASSERT_TRUE(build_id_generate(nullptr, "uuid", nullptr, b, 16));
  // Both calls get the same arguments, so only randomness can make the results differ.
  EXPECT_NE(hex(a, 16), hex(b, 16));
}

}  // namespace
