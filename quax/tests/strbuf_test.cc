// String buffers and debug prefix maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "messages.h"
#include "scrub.h"
#include "strbuf.h"

namespace {

// Checks append buffers, the scrubbing append and the prefix maps by comparing finished bytes;
// text_of reads by length, so embedded zeros survive. Each buffer goes from an init call to
// strbuf_free. Tests that scrub set up the character classes and reset the scrubber first, because
// that state belongs to no single buffer. Prefix maps are shared in the same way, so their fixture
// empties the list after each test.
std::string text_of(const asm_strbuf &b) { return std::string(b.data, b.length); }

TEST(StrbufTest, FreshBufferHolds47BytesThenGrowsToPowerOfTwoLess17) {
  asm_strbuf b;
  strbuf_init(&b);
  EXPECT_EQ(b.capacity, 47u);
  EXPECT_EQ(b.length, 0u);
  for (int i = 0; i < 47; ++i) strbuf_append_char(&b, 'a' + i % 26);
  EXPECT_EQ(b.capacity, 47u);
  // want = 47 + 1 + 17 = 65: a block of 128, 112 allocated, 111 usable.
  strbuf_append_char(&b, '!');
  EXPECT_EQ(b.capacity, 111u);
  EXPECT_EQ(b.length, 48u);
  // Index 44 holds 'a' + 44 % 26 = 's', so the last three old bytes are s, t and u; growing must
  // keep them ahead of the new one.
  EXPECT_EQ(text_of(b).substr(44), "stu!");
  strbuf_free(&b);
}

TEST(StrbufTest, AppendsAndTerminate) {
  asm_strbuf a, b;
  strbuf_init(&a);
  strbuf_init_sized(&b, 2);
  EXPECT_EQ(b.capacity, 2u);
  strbuf_append_cstr(&a, "ab");
  // The length is passed because the zero byte in the middle would end a C string after c.
  strbuf_append_bytes(&a, "c\0d", 3);
  strbuf_append_buf(&b, &a);
  EXPECT_EQ(text_of(b), std::string("abc\0d", 5));
  // The comparison stops at the embedded zero and sees abc, while the length still counts 5 bytes
  // and leaves out the terminator.
  EXPECT_STREQ(strbuf_terminate(&b), "abc");
  EXPECT_EQ(b.length, 5u);
  strbuf_clear(&b);
  EXPECT_EQ(b.length, 0u);
  strbuf_reserve(&b, 1000);
  EXPECT_GE(b.capacity, 1000u);
  strbuf_free(&a);
  strbuf_free(&b);
}

TEST(StrbufTest, SkipWhiteAndComma) {
  // Results are offsets into text. In the first row blanks end at 2, and the comma there with the
  // blanks after it leads to 5. One comma at most is taken: the fourth row stops at 2, on the
  // second comma. The last row starts past the end and gets its start back.
  struct {
    const char *text;
    uint64_t from;
    uint64_t white;
    uint64_t comma;
  } cases[] = {
      {"  ,  x", 0, 2, 5},
      {"  x", 0, 2, 2},
      {"  ", 0, 2, 2},
      {"\t,,y", 0, 1, 2},
      {"x", 5, 5, 5},
  };
  for (const auto &c : cases) {
    asm_strbuf b;
    strbuf_init(&b);
    strbuf_append_cstr(&b, c.text);
    EXPECT_EQ(strbuf_skip_white(c.from, &b), c.white) << c.text;
    EXPECT_EQ(strbuf_skip_comma(c.from, &b), c.comma) << c.text;
    strbuf_free(&b);
  }
}

TEST(StrbufTest, OverflowIsFatal) {
  asm_strbuf b;
  strbuf_init(&b);
  // The exit happens in the death test's child process, so b is still live here and has to be
  // freed.
  EXPECT_EXIT(strbuf_reserve(&b, UINT64_MAX / 2), testing::ExitedWithCode(1),
              "string buffer overflow");
  strbuf_free(&b);
}

TEST(StrbufTest, ScrubbedAppendNeverGrowsTheText) {
  scrub_setup_classes();
  scrub_reset();
  asm_strbuf src, dst;
  strbuf_init(&src);
  strbuf_init(&dst);
  strbuf_append_cstr(&dst, ">");
  strbuf_append_cstr(&src, "  add   a0 ,  a1  # note\n");
  strbuf_append_scrubbed(&dst, &src);
  EXPECT_LE(dst.length, src.length + 1);
  std::string out = text_of(dst);
  EXPECT_EQ(out[0], '>');
  EXPECT_EQ(out.find("note"), std::string::npos);
  EXPECT_NE(out.find("add"), std::string::npos);
  strbuf_free(&src);
  strbuf_free(&dst);
  scrub_reset();
}

// Character constants, line markers and the quote and newline supplied at
// the end of input make the scrubbed text longer than its source; all of it
// arrives, after what the destination already held.
TEST(StrbufTest, ScrubbedAppendGrowsWithTheText) {
  scrub_setup_classes();
  std::string many_constants, many_numbers;
  for (int i = 0; i < 1000; ++i) {
    // Each quoted z scrubs to its character code, 122, and loses the blank before it; the expected
    // text below puts back the one blank after .byte.
    many_constants += " 'z,";
    many_numbers += "122,";
  }
  const struct {
    std::string source;
    std::string scrubbed;
  } cases[] = {
      {"li a0, 'x\n# 1 \"f.c\"\n", "li a0,120\n\t.linefile 1\"f.c\"\n"},
      {".ascii \"abc", ".ascii \"abc\"\n"},
      {"# 12345 \"a-rather-long-file-name.c\"\n",
       "\t.linefile 12345\"a-rather-long-file-name.c\"\n"},
      {".byte" + many_constants + "\n", ".byte " + many_numbers + "\n"},
  };
  for (const auto &c : cases) {
    scrub_reset();
    asm_strbuf src, dst;
    strbuf_init(&src);
    strbuf_init(&dst);
    strbuf_append_cstr(&dst, ">");
    strbuf_append_bytes(&src, c.source.data(), c.source.size());
    testing::internal::CaptureStderr();
    strbuf_append_scrubbed(&dst, &src);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(text_of(dst), ">" + c.scrubbed) << c.source.substr(0, 40);
    EXPECT_LE(dst.length, dst.capacity);
    strbuf_free(&src);
    strbuf_free(&dst);
  }
  scrub_reset();
  messages_reset();
}

class PrefixMapTest : public ::testing::Test {
 protected:
  void TearDown() override { debug_prefix_map_reset(); }
  static std::string apply(const char *name) {
    // The result is heap memory that the caller owns, so it is copied before being freed.
    char *r = debug_prefix_map_apply(name);
    std::string s = r;
    std::free(r);
    return s;
  }
};

TEST_F(PrefixMapTest, PrefixReplacedWithoutBoundaryCheck) {
  debug_prefix_map_add("/home/a=/src");
  // Only the 7 bytes of /home/a are compared and replaced, which leaves bc/f.s to follow /src.
  EXPECT_EQ(apply("/home/abc/f.s"), "/srcbc/f.s");
  EXPECT_EQ(apply("/other/f.s"), "/other/f.s");
  EXPECT_EQ(apply("/home"), "/home");
}

TEST_F(PrefixMapTest, LaterMapIsTriedFirst) {
  debug_prefix_map_add("/home/a=/x");
  debug_prefix_map_add("/home=/y");
  EXPECT_EQ(apply("/home/a/f.s"), "/y/a/f.s");
  debug_prefix_map_reset();
  debug_prefix_map_add("/home=/y");
  debug_prefix_map_add("/home/a=/x");
  EXPECT_EQ(apply("/home/a/f.s"), "/x/f.s");
}

TEST_F(PrefixMapTest, EmptySidesAndExactBytes) {
  // An empty left side matches every name, but the /Tmp map is added later and tried first, so
  // this one gets only the names that one passes over.
  debug_prefix_map_add("=/root");
  debug_prefix_map_add("/Tmp=");
  EXPECT_EQ(apply("/Tmp/x"), "/x");
  EXPECT_EQ(apply("/tmp/x"), "/root/tmp/x");  // names compare byte for byte
}

TEST_F(PrefixMapTest, MissingEqualsIsFatal) {
  EXPECT_EXIT(debug_prefix_map_add("/home/a"), testing::ExitedWithCode(1),
              "Fatal error: invalid argument '/home/a' to -fdebug-prefix-map");
}

}  // namespace
