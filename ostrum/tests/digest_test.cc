// MD5 and SHA-1 against the test vectors of RFC 1321 and FIPS 180-1, in one
// piece and in pieces, across the one- and two-block padding boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <ostrum/digest.h>

namespace {

std::string hex(const unsigned char *bytes, size_t length) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string md5(const std::string &text) {
  unsigned char r[16];
  ostrum_md5_of_buffer(text.data(), text.size(), r);
  return hex(r, 16);
}

std::string sha1(const std::string &text) {
  unsigned char r[20];
  ostrum_sha1_of_buffer(text.data(), text.size(), r);
  return hex(r, 20);
}

TEST(Digest, StandardVectors) {
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_EQ(sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Any split of the input gives the digest of the whole, for lengths on both
// sides of the 56- and 64-byte padding boundaries.
TEST(Digest, PiecesMatchTheWhole) {
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 200}) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    for (size_t piece : {1, 3, 64, 100}) {
      ostrum_md5_state m;
      ostrum_sha1_state s;
      ostrum_md5_begin(&m);
      ostrum_sha1_begin(&s);
      for (size_t at = 0; at < length; at += piece) {
        size_t n = std::min(piece, length - at);
        ostrum_md5_update(text.data() + at, n, &m);
        ostrum_sha1_update(text.data() + at, n, &s);
      }
      unsigned char rm[16], rs[20];
      ostrum_md5_end(&m, rm);
      ostrum_sha1_end(&s, rs);
      EXPECT_EQ(hex(rm, 16), md5(text)) << length << " by " << piece;
      EXPECT_EQ(hex(rs, 20), sha1(text)) << length << " by " << piece;
    }
  }
}

TEST(Digest, StreamsMatchBuffers) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char>(i * 7));
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  unsigned char r[20];
  ASSERT_EQ(ostrum_md5_of_stream(f, r), 0);
  EXPECT_EQ(hex(r, 16), md5(text));
  std::rewind(f);
  ASSERT_EQ(ostrum_sha1_of_stream(f, r), 0);
  EXPECT_EQ(hex(r, 20), sha1(text));
  std::fclose(f);
  // A stream that cannot be read is an error and writes no digest.
  FILE *w = std::fopen("/dev/null", "w");
  ASSERT_NE(w, nullptr);
  unsigned char untouched[16] = {0};
  EXPECT_EQ(ostrum_md5_of_stream(w, untouched), 1);
  EXPECT_EQ(hex(untouched, 16), std::string(32, '0'));
  std::fclose(w);
}

}  // namespace
