// Decimal floating-point conversion into flonums.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atof-generic.h"
#include "messages.h"

namespace {

// The pointers in f refer to the storage of digits, so the two belong together. Moving a converted
// hands over the vector's buffer and keeps them valid; a copy would leave its f pointing into the
// source's digits.
struct converted {
  int status;
  size_t used_chars;
  flonum f;
  std::vector<littlenum> digits;
};

// Runs atof_generic on a writable copy of the text with room for precision 16-bit digits. The
// filler digits, the exponent 12345 and the sign '?' are there so that a result field the
// conversion fails to set shows up as a wrong value.
converted convert(const std::string &text, int precision = 5) {
  converted c;
  c.digits.assign(static_cast<size_t>(precision), 0xdead);
  c.f = {c.digits.data(), c.digits.data() + precision - 1, nullptr, 12345, '?'};
  std::string copy = text;
  char *p = copy.data();
  c.status = atof_generic(&p, ".", "eE", &c.f);
  c.used_chars = static_cast<size_t>(p - copy.data());
  return c;
}

// Zero is stored as an empty digit range, with the top digit one place below the lowest, so
// lowest[0] must not be read as part of the value.
bool is_zero(const flonum &f) { return f.top_digit == f.lowest - 1; }

// Digit i weighs 2 to the power 16 * (i + exponent). For 65536 the one digit 1 with exponent 1
// gives 1 * 2^16. A zero skips the loop and gives 0. The signs that mark infinities and NaN are
// not handled, so only finite numbers belong here.
long double value_of(const flonum &f) {
  long double v = 0;
  for (const littlenum *d = f.lowest; d <= f.top_digit; ++d)
    v += std::ldexp(static_cast<long double>(*d), 16 * (static_cast<int>(d - f.lowest) + f.exponent));
  return f.sign == '-' ? -v : v;
}

// The sign field doubles as the kind of value: 'P' and 'N' are the infinities and 0 is NaN, whose
// own minus sign is lost. Only a complete "infinity" is taken beyond three letters, so "INFIN"
// uses just "INF". The single digit in the range keeps these values distinct from zero.
TEST(Flonum, NanAndInfinities) {
  const struct {
    const char *text;
    char sign;
    size_t used;
  } cases[] = {
      {"-inf", 'N', 4}, {"+Infinity", 'P', 9}, {"NaN", 0, 3}, {"inf+", 'P', 3}, {"-nAn(x)", 0, 4},
      {"INFIN", 'P', 3},
  };
  for (const auto &t : cases) {
    converted c = convert(t.text);
    EXPECT_EQ(c.status, ATOF_OK) << t.text;
    EXPECT_EQ(c.f.sign, t.sign) << t.text;
    EXPECT_EQ(c.used_chars, t.used) << t.text;
    EXPECT_EQ(c.f.exponent, 0) << t.text;
    EXPECT_EQ(c.f.top_digit, c.f.lowest) << t.text;
  }
}

// A lone mark, with or without an exponent, reads as zero, and a minus sign is kept. With a zero
// mantissa even an enormous exponent is no overflow, but its characters are still consumed: 26 in
// the last case.
TEST(Flonum, SignedZeros) {
  const struct {
    const char *text;
    char sign;
    size_t used;
  } cases[] = {
      {".", '+', 1}, {".e5", '+', 3}, {"-0.0", '-', 4}, {"0", '+', 1}, {"000.000e-7,", '+', 10},
      {"+0e99999999999999999999999", '+', 26},
  };
  for (const auto &t : cases) {
    converted c = convert(t.text);
    EXPECT_EQ(c.status, ATOF_OK) << t.text;
    EXPECT_TRUE(is_zero(c.f)) << t.text;
    EXPECT_EQ(c.f.sign, t.sign) << t.text;
    EXPECT_EQ(c.f.exponent, 0) << t.text;
    EXPECT_EQ(c.used_chars, t.used) << t.text;
  }
}

// Integers that the digits hold exactly: no power of ten is involved.
TEST(Flonum, ExactIntegers) {
  converted c = convert("65536");
  EXPECT_EQ(c.status, ATOF_OK);
  EXPECT_EQ(c.f.top_digit, c.f.lowest);
  // 65536 is 0x10000; its zero low digit is not stored but counted in the exponent.
  EXPECT_EQ(c.f.lowest[0], 1);
  EXPECT_EQ(c.f.exponent, 1);
  EXPECT_EQ(c.f.sign, '+');

  c = convert("-1193046");  // 0x123456
  EXPECT_EQ(c.f.top_digit, c.f.lowest + 1);
  EXPECT_EQ(c.f.lowest[0], 0x3456);
  EXPECT_EQ(c.f.lowest[1], 0x12);
  EXPECT_EQ(c.f.exponent, 0);
  EXPECT_EQ(c.f.sign, '-');

  // 10^16 = 0x2386f26fc10000: one table entry, exact.
  c = convert("1e16");
  // The low 16 bits of 0x2386f26fc10000 are zero, so they become exponent 1 and three digits
  // remain.
  EXPECT_EQ(c.f.exponent, 1);
  ASSERT_EQ(c.f.top_digit, c.f.lowest + 2);
  EXPECT_EQ(c.f.lowest[0], 0x6fc1);
  EXPECT_EQ(c.f.lowest[1], 0x86f2);
  EXPECT_EQ(c.f.lowest[2], 0x0023);
}

// The used counts pin down where reading stops: before 'x' and ';', but after the 'e' of "12e",
// which is consumed although no exponent digits follow.
TEST(Flonum, DecimalValues) {
  const struct {
    const char *text;
    long double value;
    size_t used;
  } cases[] = {
      {"0.000125", 0.000125L, 8}, {"1.2500", 1.25L, 6},       {"3.14159x", 3.14159L, 7},
      {"2.5e-3", 0.0025L, 6},     {"-7E+2;", -700.0L, 5},     {"12e", 12.0L, 3},
      {"1e300", 1e300L, 5},       {"1e-300", 1e-300L, 6},    {"123456789.987654321", 123456789.987654321L, 19},
  };
  for (const auto &t : cases) {
    converted c = convert(t.text);
    EXPECT_EQ(c.status, ATOF_OK) << t.text;
    EXPECT_EQ(c.used_chars, t.used) << t.text;
    long double got = value_of(c.f);
    // The error is relative, so 1e300 and 1e-300 are held to the same standard. A bound of 1e-17
    // is finer than the 53 bits of a double can resolve, so the check relies on a wider long
    // double.
    EXPECT_LT(std::fabs((got - t.value) / t.value), 1e-17L) << t.text << " gave " << static_cast<double>(got);
  }
}

// The digits and the decimal exponent the text stands for decide the
// result, not how they are written.
TEST(Flonum, SameNumberSameResult) {
  const std::vector<std::vector<const char *>> groups = {
      {"0.000125", "125e-6", "1.25e-4", "0.0001250000"},
      {"1.2500", "125e-2", "1.25", "00125.e-2"},
  };
  for (const auto &group : groups) {
    converted first = convert(group[0]);
    for (const char *text : group) {
      converted c = convert(text);
      // Exponent, length and digits must match exactly, not just within a tolerance. The length is
      // asserted first because the loop below walks both digit arrays together.
      EXPECT_EQ(c.f.exponent, first.f.exponent) << text;
      ASSERT_EQ(c.f.top_digit - c.f.lowest, first.f.top_digit - first.f.lowest) << text;
      for (const littlenum *d = c.f.lowest, *e = first.f.lowest; d <= c.f.top_digit; ++d, ++e)
        EXPECT_EQ(*d, *e) << text;
    }
  }
}

// At precision 7 only 7 * 16 * 1000000 / 3321928 + 1 = 34 digits are used:
// digits after the 34th change nothing, while the 31st still counts.
TEST(Flonum, OnlyThePrecisionsDigitsAreUsed) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('1' + i % 9);
  std::string tail_changed = hundred.substr(0, 34) + std::string(66, '0');
  std::string last_used_changed = hundred;
  // Index 30 is the 31st digit, a '4' here, which becomes '9'.
  last_used_changed[30] = last_used_changed[30] == '9' ? '1' : '9';
  converted a = convert(hundred, 7);
  converted b = convert(tail_changed, 7);
  converted c = convert(last_used_changed, 7);
  // Digits beyond the 34 that matter are still read past, so the cursor ends after the whole
  // number.
  EXPECT_EQ(a.used_chars, 100u);
  EXPECT_EQ(a.f.exponent, b.f.exponent);
  ASSERT_EQ(a.f.top_digit - a.f.lowest, b.f.top_digit - b.f.lowest);
  EXPECT_TRUE(std::equal(a.f.lowest, a.f.top_digit + 1, b.f.lowest));
  // Either a different exponent or a different digit is enough. Both arrays have room for 7
  // digits, so comparing over the length of a stays inside c's storage.
  EXPECT_FALSE(a.f.exponent == c.f.exponent && std::equal(a.f.lowest, a.f.top_digit + 1, c.f.lowest));
}

TEST(Flonum, ExponentRange) {
  converted c = convert("1e5000");
  EXPECT_EQ(c.status, ATOF_OK);
  // 10^5000 = 65536^1038.1...: the top digit sits at place 1038.
  EXPECT_EQ(c.f.exponent + (c.f.top_digit - c.f.lowest), 1038);
  c = convert("1e-5000");
  EXPECT_EQ(c.status, ATOF_OK);
  // The power is about -1038.1, and the place of the top digit is that rounded down, hence -1039
  // and not -1038.
  EXPECT_EQ(c.f.exponent + (c.f.top_digit - c.f.lowest), -1039);

  // Exponents that would wrap to small values in 32 or 64 bits overflow.
  for (const char *text : {"1e9000", "1e-9000", "1e8192", "1e4294967296", "1e4294967297",
                           "1e18446744073709551616", "1e18446744073709551617",
                           "1e-18446744073709551615", "1e999999999999999999999999999999999"}) {
    c = convert(text);
    EXPECT_EQ(c.status, ATOF_EXPONENT_OVERFLOW) << text;
    // The whole number is consumed even on overflow, so a caller can report the error and go on
    // behind it.
    EXPECT_EQ(c.used_chars, std::string(text).size()) << text;
  }
  // 8191 is the largest accepted power for a one-digit mantissa; 8192 in the list above is the
  // first refused.
  EXPECT_EQ(convert("1e8191").status, ATOF_OK);
}

// Digits before the mark beyond those used count toward the decimal
// exponent: at precision 5, 25 digits are used, so 8216 digits need
// 10^8191 and 8217 digits 10^8192, which is beyond the tables.
TEST(Flonum, LongMantissas) {
  std::string big = "1" + std::string(8215, '0');
  EXPECT_EQ(convert(big).status, ATOF_OK);
  EXPECT_EQ(convert(big + "0").status, ATOF_EXPONENT_OVERFLOW);
  std::string small = "0." + std::string(8191, '0') + "1";
  // The leading zeros are not used digits but lower the exponent: the lone 1 stands at 10^-8192,
  // one step too far.
  EXPECT_EQ(convert(small).status, ATOF_EXPONENT_OVERFLOW);
  // 2^20 sevens times 10^-1048570 is 777777.77...
  std::string digits(1 << 20, '7');
  // What counts is the combined exponent, not the written one. Of the 1048576 digits 25 are used,
  // which leaves 1048576 - 25 - 1048570 = -19, well inside the tables.
  converted c = convert(digits + "e-1048570", 5);
  EXPECT_EQ(c.status, ATOF_OK);
  EXPECT_LT(std::fabs(value_of(c.f) / 777777.777777777777777L - 1), 1e-17L);
}

TEST(Flonum, CopyKeepsTheMostSignificantDigits) {
  littlenum src_digits[3] = {1, 2, 3};
  flonum src = {src_digits, src_digits + 2, src_digits + 2, 4, '-'};
  littlenum dst_digits[2] = {9, 9};
  flonum dst = {dst_digits, dst_digits + 1, nullptr, 0, '+'};
  flonum_copy_into(&src, &dst);
  // With room for two digits the lowest one, 1, is dropped, and the exponent rises from 4 to 5 so
  // that 2 and 3 keep their weight.
  EXPECT_EQ(dst_digits[0], 2);
  EXPECT_EQ(dst_digits[1], 3);
  EXPECT_EQ(dst.top_digit, dst.highest);
  EXPECT_EQ(dst.exponent, 5);
  EXPECT_EQ(dst.sign, '-');

  littlenum wide[4] = {9, 9, 9, 9};
  flonum w = {wide, wide + 3, nullptr, 0, '+'};
  flonum_copy_into(&src, &w);
  // A wider target keeps the digits at the low end and the exponent unchanged, and clears the
  // unused place above the top digit.
  EXPECT_EQ(w.top_digit, wide + 2);
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(w.exponent, 4);

  // A zero has its top digit just below its lowest one; the pointers are formed as the library
  // forms them, from a pointer rather than by indexing the array at -1.
  littlenum *const src_low = src_digits;
  littlenum *const wide_low = wide;
  flonum zero = {src_low, src_low + 2, src_low - 1, 7, '+'};
  flonum_copy_into(&zero, &w);
  EXPECT_EQ(w.top_digit, wide_low - 1);
}

TEST(Flonum, MultiplyExactAndTruncated) {
  // 0xffff * 0xffff = 0xfffe0001.
  littlenum a_digits[1] = {0xffff};
  flonum a = {a_digits, a_digits, a_digits, 2, '+'};
  littlenum b_digits[1] = {0xffff};
  flonum b = {b_digits, b_digits, b_digits, -1, '-'};
  littlenum p_digits[4];
  flonum p = {p_digits, p_digits + 3, nullptr, 0, 0};
  // The exponents add, 2 + -1 = 1, and unlike signs give a minus.
  flonum_multiply(&a, &b, &p);
  EXPECT_EQ(p.sign, '-');
  ASSERT_EQ(p.top_digit, p_digits + 1);
  EXPECT_EQ(p_digits[0], 0x0001);
  EXPECT_EQ(p_digits[1], 0xfffe);
  EXPECT_EQ(p.exponent, 1);

  // Into one digit: only the top digit survives.
  littlenum q_digits[1];
  flonum q = {q_digits, q_digits, nullptr, 0, 0};
  flonum_multiply(&a, &b, &q);
  EXPECT_EQ(q.top_digit, q_digits);
  EXPECT_EQ(q_digits[0], 0xfffe);
  // Dropping the low digit 0x0001 moves the exponent up by one, from 1 to 2, so 0xfffe keeps its
  // place.
  EXPECT_EQ(q.exponent, 2);

  // Low zero columns are skipped: 0x10000 * 1.
  littlenum c_digits[2] = {0, 1};
  flonum c = {c_digits, c_digits + 1, c_digits + 1, 0, '+'};
  littlenum one_digits[1] = {1};
  flonum one = {one_digits, one_digits, one_digits, 0, '+'};
  flonum_multiply(&c, &one, &p);
  EXPECT_EQ(p.top_digit, p_digits);
  EXPECT_EQ(p_digits[0], 1);
  // The zero column of 0x10000 goes into the exponent instead of taking up one of the product's
  // digits.
  EXPECT_EQ(p.exponent, 1);

  // A NaN or infinity factor gives no number.
  one.sign = 'P';
  flonum_multiply(&c, &one, &p);
  // Sign 0 is the NaN mark, so callers must check the sign before using the digits.
  EXPECT_EQ(p.sign, 0);
}

// Kept as a function so that the death test below can run the setup and the fatal call as one
// statement.
void convert_with_comma() {
  littlenum d[2];
  flonum f = {d, d + 1, nullptr, 0, '+'};
  char text[] = "1,5";
  char *p = text;
  atof_generic(&p, ",", "eE", &f);
}

TEST(Flonum, OnlyTheDotIsADecimalMark) {
  messages_reset();
  // The pattern leaves the line number open, so edits to the library source do not break the test.
  EXPECT_EXIT(convert_with_comma(), testing::ExitedWithCode(1),
              "Internal error in atof_generic at atof-generic:[0-9]+\\.");
}

}  // namespace
