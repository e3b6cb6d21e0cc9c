// IEEE floating-point literals: half, single, double and extended words
// from decimal text, with zeros, infinities, NaN, denormals, rounding on
// the first dropped bit, overflow and underflow, and the bytes written in
// either word order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "atof-ieee.h"
#include "input-file.h"
#include "messages.h"
#include "read.h"
#include "reader_fixture.h"

namespace {

class IeeeFloat : public testing::Test {
 protected:
  // Messages carry no position and the heading comes once per test.
  static void forget_messages() {
    messages_reset();
    input_reset();
  }
  void SetUp() override { forget_messages(); }
  void TearDown() override { forget_messages(); }

  struct encoded {
    std::vector<uint16_t> words;
    size_t used = 0;     // characters taken; npos when the text was refused
    std::string errors;  // standard error without the heading
  };

  // The words of text for a format letter.
  encoded encode(int kind, const std::string &text, int count) {
    encoded e;
    std::string copy = text;
    littlenum words[IEEE_MAX_WORDS];
    std::fill(words, words + IEEE_MAX_WORDS, 0x5a5a);
    testing::internal::CaptureStderr();
    char *after = ieee_encode_kind(copy.data(), kind, words);
    e.errors = strip(testing::internal::GetCapturedStderr());
    e.used = after != nullptr ? static_cast<size_t>(after - copy.data()) : std::string::npos;
    e.words.assign(words, words + count);
    return e;
  }

  static std::string strip(const std::string &err) {
    const std::string heading = "Assembler messages:\n";
    return err.compare(0, heading.size(), heading) == 0 ? err.substr(heading.size()) : err;
  }

  struct row {
    const char *text;
    std::vector<uint16_t> words;
    const char *errors = "";
  };

  void check(int kind, int count, const std::vector<row> &rows) {
    for (const row &r : rows) {
      encoded e = encode(kind, r.text, count);
      EXPECT_EQ(e.words, r.words) << static_cast<char>(kind) << " " << r.text << "\n"
                                  << hex(e.words);
      EXPECT_EQ(e.errors, r.errors) << r.text;
    }
  }

  static std::string hex(const std::vector<uint16_t> &words) {
    std::string out;
    char buf[8];
    for (uint16_t w : words) {
      std::snprintf(buf, sizeof buf, "%04x ", w);
      out += buf;
    }
    return out;
  }
};

const char *const kCannot = "Error: cannot create floating-point number\n";

TEST_F(IeeeFloat, Single) {
  check('f', 2,
        {
            {"1.0", {0x3f80, 0x0000}},
            {"1", {0x3f80, 0x0000}},
            {"-2.5", {0xc020, 0x0000}},
            {"0.1", {0x3dcc, 0xcccd}},
            {"3.4028234663852886e38", {0x7f7f, 0xffff}},
            {"1.17549435082228750797e-38", {0x0080, 0x0000}},  // smallest normal
            {"1.17549421069244107549e-38", {0x007f, 0xffff}},  // largest denormal
            {"5.87747175411143753984e-39", {0x0040, 0x0000}},  // 2^-127
            {"1.4e-45", {0x0000, 0x0001}},                     // smallest denormal
            {"0.0", {0x0000, 0x0000}},
            {"-0.0", {0x8000, 0x0000}},
            {"nan", {0x7fff, 0xffff}},
            {"-nan", {0x7fff, 0xffff}},
            {"inf", {0x7f80, 0x0000}},
            {"-Infinity", {0xff80, 0x0000}},
            {"1e39", {0x7fff, 0xffff}, kCannot},
            {"-1e39", {0x7fff, 0xffff}, kCannot},
        });
}

TEST_F(IeeeFloat, RoundingLooksAtTheFirstDroppedBitOnly) {
  check('f', 2,
        {
            // Exactly halfway between two neighbours: away from zero.
            {"1.000000059604644775390625", {0x3f80, 0x0001}},         // 1 + 2^-24
            {"-1.000000059604644775390625", {0xbf80, 0x0001}},
            {"1.000000178813934326171875", {0x3f80, 0x0002}},         // 1 + 3 x 2^-24
            // Just below halfway stays, just above goes up.
            {"1.00000005960464477", {0x3f80, 0x0000}},
            {"1.00000005960464478", {0x3f80, 0x0001}},
            // Carries run through the mantissa into the exponent.
            {"1.99999997", {0x4000, 0x0000}},
            // Above halfway between the largest denormal and the smallest normal.
            {"1.1754943e-38", {0x0080, 0x0000}},
            // Just below 2^-127: the denormal's ones carry into the next bit.
            {"5.8774717e-39", {0x0040, 0x0000}},
            // Half the smallest denormal rounds up to it; less rounds to zero.
            {"7.0064923216240854e-46", {0x0000, 0x0001}},
            {"-7.0064923216240854e-46", {0x8000, 0x0001}},
            {"7e-46", {0x0000, 0x0000}},
        });
}

TEST_F(IeeeFloat, UnderflowGivesSignedZeroWithoutMessage) {
  const row zeros[] = {
      {"1e-46", {0x0000, 0x0000}},   {"-1e-46", {0x8000, 0x0000}},
      {"1e-50", {0x0000, 0x0000}},   {"-1e-50", {0x8000, 0x0000}},
      {"1e-300", {0x0000, 0x0000}},  {"-1e-4000", {0x8000, 0x0000}},
      // Beyond the reach of the powers of ten: still an underflow.
      {"1e-20000", {0x0000, 0x0000}}, {"-0.5e-99999999", {0x8000, 0x0000}},
  };
  check('f', 2, std::vector<row>(std::begin(zeros), std::end(zeros)));
  check('d', 4, {{"1e-400", {0, 0, 0, 0}}, {"-1e-330", {0x8000, 0, 0, 0}}});
  check('h', 1, {{"1e-9", {0x0000}}, {"-2e-8", {0x8000}}});
  check('x', 5, {{"1e-5000", {0, 0, 0, 0, 0}}, {"-1e-4960", {0x8000, 0, 0, 0, 0}}});
  encoded e = encode('f', "1e-20000,", 2);
  EXPECT_EQ(e.used, 8u);
}

TEST_F(IeeeFloat, HostileTextsStayBounded) {
  // Texts too long for the exact rounding check keep the converted number's
  // decision; none of them may take long or fail.
  const std::string ones = "1." + std::string(3000, '0') + "1";
  const std::string nines = std::string(5000, '9') + "e-4990";
  const std::string tiny = "1." + std::string(2000, '3') + "e-4951";
  check('f', 2,
        {
            {ones.c_str(), {0x3f80, 0x0000}},
            {nines.c_str(), {0x5015, 0x02f9}},  // 1e10
        });
  check('x', 5, {{tiny.c_str(), {0x0000, 0x0000, 0x0000, 0x0000, 0x0000}}});
  encoded e = encode('d', nines + ",", 4);
  EXPECT_EQ(e.used, nines.size());
}

TEST_F(IeeeFloat, OverflowBeyondThePowersOfTenIsRefused) {
  encoded e = encode('f', "1e20000,", 2);
  EXPECT_EQ(e.used, std::string::npos);
  EXPECT_EQ(e.words, (std::vector<uint16_t>{0x7fff, 0xffff}));
  EXPECT_EQ(e.errors, kCannot);
}

TEST_F(IeeeFloat, Double) {
  check('d', 4,
        {
            {"1.0", {0x3ff0, 0, 0, 0}},
            {"-2", {0xc000, 0, 0, 0}},
            {"0.1", {0x3fb9, 0x9999, 0x9999, 0x999a}},
            {"1.7976931348623157e308", {0x7fef, 0xffff, 0xffff, 0xffff}},
            {"2.2250738585072014e-308", {0x0010, 0, 0, 0}},
            {"4.9406564584124654e-324", {0, 0, 0, 0x0001}},
            {"-0", {0x8000, 0, 0, 0}},
            {"nan", {0x7fff, 0xffff, 0xffff, 0xffff}},
            {"inf", {0x7ff0, 0, 0, 0}},
            {"-inf", {0xfff0, 0, 0, 0}},
            {"1e309", {0x7fff, 0xffff, 0xffff, 0xffff}, kCannot},
            // 1 + 2^-53, exactly halfway.
            {"1.00000000000000011102230246251565404236316680908203125", {0x3ff0, 0, 0, 0x0001}},
        });
}

TEST_F(IeeeFloat, Half) {
  check('h', 1,
        {
            {"1.0", {0x3c00}},
            {"-2", {0xc000}},
            {"65504", {0x7bff}},
            {"6.103515625e-5", {0x0400}},      // smallest normal
            {"5.9604644775390625e-8", {0x0001}},  // smallest denormal
            {"6e-8", {0x0001}},
            {"6.0975551605224609375e-5", {0x03ff}},  // largest denormal
            // Halfway above the largest finite value rounds into infinity.
            {"65520", {0x7c00}},
            {"nan", {0x7fff}},
            {"inf", {0x7c00}},
            {"-inf", {0xfc00}},
            {"70000", {0x7fff}, kCannot},
        });
}

TEST_F(IeeeFloat, Extended) {
  check('x', 5,
        {
            {"1.0", {0x3fff, 0x8000, 0, 0, 0}},
            {"-2.0", {0xc000, 0x8000, 0, 0, 0}},
            {"0.1", {0x3ffb, 0xcccc, 0xcccc, 0xcccc, 0xcccd}},
            // A carry out of the mantissa sets the integer bit again.
            {"1.99999999999999999995", {0x4000, 0x8000, 0, 0, 0}},
            {"3.36210314311209350626e-4932", {0x0001, 0x8000, 0, 0, 0}},  // 2^-16382
            // Denormals keep the explicit integer bit clear.
            {"1.68105157155604675313e-4932", {0x0000, 0x4000, 0, 0, 0}},  // 2^-16383
            {"3.64519953188247460253e-4951", {0x0000, 0, 0, 0, 0x0001}},  // 2^-16445
            {"-3.64519953188247460253e-4951", {0x8000, 0, 0, 0, 0x0001}},
            {"inf", {0x7fff, 0x8000, 0, 0, 0}},
            {"-inf", {0xffff, 0x8000, 0, 0, 0}},
            {"nan", {0x7fff, 0xc000, 0, 0, 0}},
            {"-0.0", {0x8000, 0, 0, 0, 0}},
            {"1e4933", {0x7fff, 0xffff, 0xffff, 0xffff, 0xffff}, kCannot},
        });
  // The same letters under their other names.
  for (int kind : {'X', 'e', 'E'}) EXPECT_EQ(encode(kind, "1", 5).words, encode('x', "1", 5).words);
  for (int kind : {'F', 's', 'S'}) EXPECT_EQ(encode(kind, "1", 2).words, encode('f', "1", 2).words);
  for (int kind : {'D', 'r', 'R'}) EXPECT_EQ(encode(kind, "1", 4).words, encode('d', "1", 4).words);
  EXPECT_EQ(encode('H', "1", 1).words, encode('h', "1", 1).words);
}

TEST_F(IeeeFloat, UnknownKindsGiveTheInvalidPattern) {
  encoded e = encode('q', "1.0", 5);
  EXPECT_EQ(e.used, std::string::npos);
  EXPECT_EQ(e.words, (std::vector<uint16_t>{0x7fff, 0xffff, 0xffff, 0xffff, 0xffff}));
  EXPECT_EQ(e.errors, kCannot);
  // p has no exponent width: refused, but the number is passed over.
  encoded p = encode('p', "1.25e3,", 5);
  EXPECT_EQ(p.used, 6u);
  EXPECT_EQ(p.words, (std::vector<uint16_t>{0x7fff, 0xffff, 0xffff, 0xffff, 0xffff}));
  EXPECT_EQ(p.errors, kCannot);
}

TEST_F(IeeeFloat, EncodeFloatHandsOutTheParsedNumber) {
  std::string text = "-1.5e1 rest";
  littlenum words[IEEE_MAX_WORDS] = {};
  flonum copy = {};
  char *after = ieee_encode_float(text.data(), 2, 8, words, &copy);
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(after, " rest");
  EXPECT_EQ(words[0], 0xc170);  // -15
  EXPECT_EQ(words[1], 0x0000);
  EXPECT_EQ(copy.sign, '-');
  ASSERT_GE(copy.top_digit, copy.lowest);
  EXPECT_EQ(copy.highest - copy.lowest, 3);  // two words more than the format
  EXPECT_EQ(gen_to_words(words, 4, 11), 0);  // the same number again, as a double
  EXPECT_EQ(words[0], 0xc02e);
}

TEST_F(IeeeFloat, LiteralsAtTheReaderCursor) {
  const struct {
    int kind;
    const char *text;
    bool big_word_first;
    std::vector<uint8_t> bytes;
    size_t used;
    const char *errors;
  } cases[] = {
      {'f', "1.0,2", false, {0x00, 0x00, 0x80, 0x3f}, 3, ""},
      {'f', "1.0", true, {0x80, 0x3f, 0x00, 0x00}, 3, ""},
      {'s', "1.000000059604644775390625", false, {0x01, 0x00, 0x80, 0x3f}, 26, ""},
      {'d', "1.0", false, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}, 3, ""},
      {'R', "-2", true, {0x00, 0xc0, 0, 0, 0, 0, 0, 0}, 2, ""},
      {'x', "1.0", false, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x3f}, 3, ""},
      {'X', "1.0", true, {0xff, 0x3f, 0x00, 0x80, 0, 0, 0, 0, 0, 0}, 3, ""},
      {'f', "1e39", false, {0xff, 0xff, 0xff, 0x7f}, 4, kCannot},
      {'F', "1e-50", false, {0, 0, 0, 0}, 5, ""},
      // Refused by atof_generic: the bytes hold the invalid pattern and the
      // cursor stays where it was.
      {'f', "1e99999", false, {0xff, 0xff, 0xff, 0x7f}, 0, kCannot},
      {'p', "3", false, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, 1, kCannot},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    read_cursor = text.data();
    char bytes[16];
    std::memset(bytes, 0x5a, sizeof bytes);
    int size = -1;
    testing::internal::CaptureStderr();
    const char *message = ieee_float_literal(c.kind, bytes, &size, c.big_word_first);
    std::string errors = strip(testing::internal::GetCapturedStderr());
    EXPECT_EQ(message, nullptr) << c.text;
    ASSERT_EQ(size, static_cast<int>(c.bytes.size())) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), c.bytes) << c.text;
    EXPECT_EQ(static_cast<size_t>(read_cursor - text.data()), c.used) << c.text;
    EXPECT_EQ(errors, c.errors) << c.text;
  }
  read_cursor = nullptr;
}

TEST_F(IeeeFloat, LettersOutsideTheTargetsSetAreRefused) {
  for (int kind : {int{'h'}, int{'H'}, int{'e'}, int{'E'}, int{'t'}, int{'T'}, int{'q'}, 0}) {
    std::string text = "1.0";
    read_cursor = text.data();
    char bytes[16];
    int size = -1;
    testing::internal::CaptureStderr();
    const char *message = ieee_float_literal(kind, bytes, &size, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(message, "Unrecognized or unsupported floating point constant");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(read_cursor, text.data());
  }
  read_cursor = nullptr;
}

// The float directives end to end: the statement reader hands each operand
// to the target's float hook, which stores little-word-first bytes.
class FloatDirectives : public ReaderFixture {};

TEST_F(FloatDirectives, StoreTargetBytes) {
  using Bytes = std::vector<unsigned char>;
  const struct {
    const char *source;
    Bytes stored;
    const char *messages;
  } cases[] = {
      {".float 1.000000059604644775390625\n", {0x01, 0x00, 0x80, 0x3f}, ""},
      {".single -2.5, 0.1\n", {0x00, 0x00, 0x20, 0xc0, 0xcd, 0xcc, 0xcc, 0x3d}, ""},
      {".double 0.1\n", {0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f}, ""},
      {".dc.x 1.0\n", {0, 0, 0, 0, 0, 0, 0, 0x80, 0xff, 0x3f}, ""},
      {".float 1e-50, -1e-50\n", {0, 0, 0, 0, 0, 0, 0, 0x80}, ""},
      {".float 1e39, 1\n", {0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0x3f},
       "f:1: Error: cannot create floating-point number\n"},
      {".dcb.d 2, -inf\n", {0, 0, 0, 0, 0, 0, 0xf0, 0xff, 0, 0, 0, 0, 0, 0, 0xf0, 0xff}, ""},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    EXPECT_EQ(bytes(), c.stored) << c.source;
  }
}

}  // namespace
