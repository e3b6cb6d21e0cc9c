// Decimal floating-point conversion into a flonum of the caller's
// precision: the significant decimal digits become an integer, which is
// multiplied by the power of ten that the decimal exponent asks for.

#include "atof-generic.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/chars.h>

#include "messages.h"

namespace {

// Powers of ten 10^(2^(n-1)) and 10^-(2^(n-1)), n = 1..13, each the nearest
// value of its digit count and exponent (value = digits x 65536^exponent),
// least significant digit first. The positive ones up to 10^128 are exact.
constexpr littlenum positive_1[] = {  // 10^1, exponent 0
    0x000a
};
constexpr littlenum positive_2[] = {  // 10^2, exponent 0
    0x0064
};
constexpr littlenum positive_3[] = {  // 10^4, exponent 0
    0x2710
};
// 10^8 is 0x05f5e100, so the low half 0xe100 comes first and 0x05f5 second.
constexpr littlenum positive_4[] = {  // 10^8, exponent 0
    0xe100, 0x05f5
};
// 10^16 is 0x2386f26fc10000. Its lowest 16 bits are zero, so that digit is left out and exponent 1
// accounts for it.
constexpr littlenum positive_5[] = {  // 10^16, exponent 1
    0x6fc1, 0x86f2, 0x0023
};
constexpr littlenum positive_6[] = {  // 10^32, exponent 2
    0xef81, 0x85ac, 0x415b, 0x2d6d, 0x04ee
};
constexpr littlenum positive_7[] = {  // 10^64, exponent 4
    0x1f01, 0xbf6a, 0xed64, 0x6e38, 0x97ed, 0xdaa7, 0xf9f4, 0xe93f, 0x4f03, 0x0018
};
constexpr littlenum positive_8[] = {  // 10^128, exponent 8
    0x3e01, 0x2e95, 0x9909, 0x03df, 0x38fd, 0x0f15, 0xe42f, 0x2374, 0xf5ec, 0xd3cf, 0xdc08,
    0xc404, 0xb0da, 0xbccd, 0x7f19, 0xa633, 0x2603, 0xe91f, 0x024e
};
// From here on the positive values are held to 30 digits. 10^256 needs 54, so exponent 24 stands
// for 16 zero digits and 8 digits lost to rounding.
constexpr littlenum positive_9[] = {  // 10^256, exponent 24
    0x50c6, 0x6bde, 0x6e70, 0xcf4a, 0xd80f, 0xd595, 0x716e, 0x26b2, 0x66b0, 0xadc6, 0x3624,
    0x1d15, 0xd35a, 0x3c42, 0x540e, 0x63ff, 0x73c0, 0xcc55, 0xef17, 0x65f9, 0x28f2, 0x55bc,
    0xc7f7, 0x80dc, 0xeddc, 0xf46e, 0xefce, 0x5fdc, 0x53f7, 0x0005
};
constexpr littlenum positive_10[] = {  // 10^512, exponent 77
    0xf95f, 0x8ee0, 0xb290, 0xade4, 0x93ab, 0x732a, 0x1366, 0x775c, 0x9449, 0x5b0e, 0x69be,
    0xafac, 0x7343, 0xbc81, 0xb099, 0x1d46, 0x45a7, 0x9748, 0xa269, 0x7303, 0x8cb0, 0x1f13,
    0x8a0b, 0x8a97, 0x8cab, 0x38d9, 0xc1d2, 0x15d4, 0x6334, 0x001c
};
constexpr littlenum positive_11[] = {  // 10^1024, exponent 183
    0x005c, 0x235e, 0xf4f3, 0x4649, 0x1e8d, 0xde06, 0x36a8, 0x5349, 0x73c5, 0xbd2a, 0xa7e6,
    0x970c, 0xc1a6, 0x7094, 0x4718, 0x49ef, 0xd2db, 0x3f5b, 0x926c, 0x09d4, 0xae62, 0x3949,
    0x2d43, 0xa3c6, 0x34f4, 0x5d94, 0xd430, 0x1a05, 0xd9d6, 0x0325
};
constexpr littlenum positive_12[] = {  // 10^2048, exponent 396
    0x2772, 0x9422, 0xe2d6, 0x1d08, 0x28e6, 0xf7e9, 0x5ca6, 0xf2ee, 0xb93c, 0x1b61, 0x962b,
    0x11eb, 0xb21c, 0x9648, 0xcba1, 0xce2b, 0x7154, 0x34f7, 0xbe30, 0x7bbe, 0xa319, 0xe526,
    0x29ac, 0x8ce3, 0x74d2, 0xde4a, 0x53d5, 0xb5dc, 0xe8b3, 0x0009
};
constexpr littlenum positive_13[] = {  // 10^4096, exponent 821
    0x4964, 0x4240, 0x18ae, 0xb275, 0xd868, 0xb496, 0x8bd2, 0x63f4, 0x1c55, 0xd8f5, 0xc234,
    0xe970, 0xf868, 0x1fff, 0xf915, 0xe4a2, 0xae7b, 0x33ee, 0x2711, 0xd922, 0xbb0f, 0x4932,
    0x2525, 0x9fc0, 0xa60a, 0xcd64, 0x104b, 0x0145, 0x3029, 0x0062
};
// This is 0.1 x 65536^20 to the nearest integer: the endless 0x9999 pattern rounds up to 0x999a in
// the lowest digit.
constexpr littlenum negative_1[] = {  // 10^-1, exponent -20
    0x999a, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999,
    0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x1999
};
constexpr littlenum negative_2[] = {  // 10^-2, exponent -20
    0x28f6, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5,
    0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0x028f
};
constexpr littlenum negative_3[] = {  // 10^-4, exponent -20
    0xcd36, 0x4e3b, 0x91d1, 0xfe5c, 0xfa43, 0xebed, 0x39c0, 0x4a23, 0x837b, 0x4c2f, 0x0aa6,
    0x2546, 0x0275, 0x089a, 0x9e1b, 0x295e, 0x10cb, 0xbac7, 0x8db8, 0x0006
};
constexpr littlenum negative_4[] = {  // 10^-8, exponent -20
    0x57f5, 0xc15d, 0xd415, 0x4be0, 0xed1b, 0x1a3c, 0x5f1c, 0x585a, 0x5d60, 0x534f, 0x0f4f,
    0xae9f, 0x4acd, 0x7083, 0xbf3f, 0x1873, 0xc461, 0xf31d, 0x002a
};
constexpr littlenum negative_5[] = {  // 10^-16, exponent -20
    0x56b7, 0xb385, 0x426d, 0x669a, 0x291e, 0x3f84, 0xd6e9, 0x8b60, 0x9dfb, 0x4d4d, 0x43cc,
    0x75f3, 0xda61, 0x6f0a, 0xf622, 0xaca5, 0x0734
};
constexpr littlenum negative_6[] = {  // 10^-32, exponent -20
    0x78ce, 0x6796, 0x3336, 0xa80a, 0xd6c6, 0xbc82, 0x6052, 0x3b69, 0xf786, 0x2e99, 0x4e65,
    0xab51, 0xec47, 0x0033
};
// At 20 digits after the point, 10^-64 begins with 13 zero digits. They are left out because the
// last array element becomes top_digit, which must be nonzero, so seven digits remain.
constexpr littlenum negative_7[] = {  // 10^-64, exponent -20
    0x747b, 0x398d, 0x53f2, 0x9e9a, 0x7a53, 0xfea2, 0x0a87
};
constexpr littlenum negative_8[] = {  // 10^-128, exponent -40
    0x6bbb, 0xfd27, 0x30ff, 0x031a, 0x3653, 0xef71, 0x2eed, 0xfb68, 0x3e59, 0x5056, 0x5e72,
    0x3e32, 0xe823, 0x006e
};
constexpr littlenum negative_9[] = {  // 10^-256, exponent -80
    0x2b22, 0x2110, 0xe65b, 0xf7c5, 0x1786, 0xf7fd, 0x157c, 0xd0d8, 0xb9b9, 0xc394, 0xde9c,
    0x5923, 0xc22c, 0xd4dd, 0x26c0, 0xba33, 0x9dd9, 0x8bb4, 0x288f, 0xd4c2, 0x7fbe, 0x4455,
    0x7ea4, 0x864e, 0x58de, 0x50c9, 0x300c
};
constexpr littlenum negative_10[] = {  // 10^-512, exponent -136
    0x1846, 0xbe83, 0x5baf, 0x75d3, 0x7c13, 0x947d, 0xdea9, 0x2dfa, 0x4757, 0x8e0e, 0x5106,
    0xb01e, 0xde89, 0xcfef, 0x93e0, 0xda06, 0x94a9, 0x3d4c, 0xb6a9, 0x2209, 0x17d6, 0x4e73,
    0x204d, 0x2e3f, 0x2d33, 0xc713, 0x3d21, 0x2db2, 0x9ee3, 0x0904
};
constexpr littlenum negative_11[] = {  // 10^-1024, exponent -242
    0x4117, 0xde32, 0xf21f, 0x1e7c, 0x8ecb, 0x7d3c, 0x86c6, 0x03e8, 0x3814, 0x54b1, 0x19cd,
    0x87cf, 0xc8d3, 0xe6a8, 0xd16e, 0x9baa, 0x757f, 0x1960, 0x1abe, 0x68d9, 0x9f4a, 0x4c7a,
    0xe9fb, 0xac35, 0xd300, 0x5ec3, 0x2be0, 0x52ed, 0x5341, 0x0051
};
constexpr littlenum negative_12[] = {  // 10^-2048, exponent -455
    0x81b2, 0xb391, 0xe5b4, 0xdd9e, 0x4062, 0x6597, 0xafb8, 0xc0b6, 0x791f, 0x80b0, 0xade5,
    0xf761, 0xb81b, 0x3bbb, 0xe849, 0x08d8, 0x5ab2, 0x2e35, 0xe97b, 0x978e, 0x794b, 0x704c,
    0x5a59, 0x9e5d, 0xa25a, 0x8924, 0xc5bc, 0xe686, 0xca69, 0x19d5
};
constexpr littlenum negative_13[] = {  // 10^-4096, exponent -880
    0xb0fd, 0x6bc8, 0x9118, 0x874d, 0x8618, 0xa2c7, 0x873c, 0x5e47, 0xd099, 0x5660, 0x5448,
    0xb05b, 0x998e, 0xac13, 0xbdbc, 0x0e5c, 0xb5d0, 0xe978, 0x8246, 0x0913, 0xc174, 0xf080,
    0x0f3f, 0x8e87, 0x8e04, 0x78b7, 0x3a7f, 0x234b, 0x7413, 0x029b
};

// One constant laid out like a flonum: count turns into the highest and top_digit pointers, so the
// last element of digits must be nonzero.
struct power_entry {
  const littlenum *digits;
  int count;
  int32_t exponent;
};

// Takes the count from the array itself, so a changed array keeps its length right. The exponent
// is written by hand and must be changed together with the digits.
#define POWER(array, exponent) {array, static_cast<int>(sizeof(array) / sizeof(littlenum)), exponent}

// Entry 0 (the value 1) is never used: the loop starts at place 1.
constexpr power_entry positive_powers[14] = {
    {nullptr, 0, 0},           POWER(positive_1, 0),    POWER(positive_2, 0),
    POWER(positive_3, 0),      POWER(positive_4, 0),    POWER(positive_5, 1),
    POWER(positive_6, 2),      POWER(positive_7, 4),    POWER(positive_8, 8),
    POWER(positive_9, 24),     POWER(positive_10, 77),  POWER(positive_11, 183),
    POWER(positive_12, 396),   POWER(positive_13, 821),
};
// Indexed by the same place number as positive_powers. The sign of the decimal exponent picks the
// table, so both must keep the same places.
constexpr power_entry negative_powers[14] = {
    {nullptr, 0, 0},            POWER(negative_1, -20),   POWER(negative_2, -20),
    POWER(negative_3, -20),     POWER(negative_4, -20),   POWER(negative_5, -20),
    POWER(negative_6, -20),     POWER(negative_7, -20),   POWER(negative_8, -40),
    POWER(negative_9, -80),     POWER(negative_10, -136), POWER(negative_11, -242),
    POWER(negative_12, -455),   POWER(negative_13, -880),
};

#undef POWER

// Thirteen places cover the exponents up to 2^13 - 1 = 8191. Raising this needs a further entry in
// both tables.
constexpr int POWER_TABLE_PLACES = 13;

// Decimal exponents beyond this are kept at it: far past what the tables
// can reach, and no accumulation of digits can wrap around.
constexpr int64_t EXPONENT_SATURATION = INT64_C(1) << 40;

inline bool is_digit(char c) { return ostrum_char_is(c, OSTRUM_CHAR_DIGIT); }

// Prefix test that folds the text but not word, so word must be given in lower case. More letters
// may follow: "information" also starts with "inf".
bool starts_with_folded(const char *text, const char *word) {
  for (; *word; ++text, ++word)
    if (ostrum_to_lower[static_cast<unsigned char>(*text)] != static_cast<unsigned char>(*word))
      return false;
  return true;
}

// strchr also finds the terminating NUL of its string, so without the first test the end of the
// text would count as an exponent mark.
bool is_exponent_mark(char c, const char *exponent_marks) {
  return c != '\0' && strchr(exponent_marks, c) != nullptr;
}

}  // namespace

// Counts the digits first, then builds them into an integer and scales it. "12.50e3" has 2 digits
// before the point and 1 after (the final zero is ignored), so used is 3 and the exponent becomes
// 3 + 2 - 3 = 2: 125 x 10^2 = 12500. The caller must have set lowest and highest; everything else
// in result is filled in here.
int atof_generic(char **text, const char *decimal_marks, const char *exponent_marks,
                 flonum *result) {
  // The scan below compares with '.' directly, so no other mark could be honoured.
  if (strcmp(decimal_marks, ".") != 0) asm_internal_error("atof-generic", __LINE__, "atof_generic");
  char *p = *text;
  char sign = '+';
  if (*p == '+' || *p == '-') sign = *p++;

  if (starts_with_folded(p, "nan")) {
    // The sign that was read is dropped, because sign 0 is what marks a NaN. The digit array is
    // left unwritten.
    result->sign = 0;
    result->exponent = 0;
    result->top_digit = result->lowest;
    *text = p + 3;
    return ATOF_OK;
  }
  if (starts_with_folded(p, "inf")) {
    // Infinity is carried by the sign field alone, so the digits have no meaning here either.
    result->sign = sign == '+' ? 'P' : 'N';
    result->exponent = 0;
    result->top_digit = result->lowest;
    p += 3;
    // Completes "infinity". With "infinite" the rest does not match and the cursor stays just
    // after "inf".
    if (starts_with_folded(p, "inity")) p += 5;
    *text = p;
    return ATOF_OK;
  }

  // Significant digits before the decimal mark (leading zeros skipped).
  while (*p == '0') ++p;
  char *first_digit = p;
  int64_t digits_before = 0;
  while (is_digit(*p)) {
    ++digits_before;
    ++p;
  }
  int64_t decimal_exponent = 0;
  int64_t digits_after = 0;
  if (*p == '.') {
    ++p;
    // Without integer digits, zeros after the point just shift the exponent. ".0025" gives -2 here
    // and first_digit at the '2'; subtracting the 2 used digits later makes it 25 x 10^-4.
    if (digits_before == 0) {
      while (*p == '0') {
        ++p;
        --decimal_exponent;
      }
      first_digit = p;
    }
    // Trailing zeros are not counted: only digits up to the last nonzero one.
    int64_t seen = 0;
    // The cursor passes over the trailing zeros although they are not counted: "1.500" leaves
    // digits_after at 1 and p after the last zero.
    while (is_digit(*p)) {
      ++seen;
      if (*p != '0') digits_after = seen;
      ++p;
    }
  }

  if (is_exponent_mark(*p, exponent_marks)) {
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    // The limit is tested before the multiplication, so value stays below 10 x 2^40, which int64_t
    // holds easily. Digits past the limit are still consumed, so that *text ends up after the
    // whole number.
    for (; is_digit(*p); ++p)
      if (value < EXPONENT_SATURATION) value = value * 10 + (*p - '0');
    decimal_exponent += negative ? -value : value;
  }
  *text = p;

  int64_t significant = digits_before + digits_after;
  // Covers "0", "0.000" and text without a digit. The sign is kept, so "-0" stays negative, and
  // top_digit below lowest marks the zero.
  if (significant == 0) {
    result->sign = sign;
    result->exponent = 0;
    result->top_digit = result->lowest - 1;
    return ATOF_OK;
  }

  // Counted in 16-bit digits, not in bits.
  int64_t precision = result->highest - result->lowest + 1;
  if (precision < 1) asm_internal_error("atof-generic", __LINE__, "atof_generic");
  // A decimal digit carries about 3.321928 bits. For a precision of 8 this is 128 / 3.32 = 38,
  // plus 1, so 39 digits are used and later ones are cut off.
  int64_t max_digits = precision * 16 * 1000000 / 3321928 + 1;
  int64_t used = significant < max_digits ? significant : max_digits;
  // The used digits are read as an integer, so the exponent moves by the distance from their last
  // digit to the decimal point. Digits cut off before the point raise it.
  decimal_exponent += digits_before - used;

  // The used digits as an integer.
  size_t work_size = static_cast<size_t>((used * 3321928 / 1000000 + 1) / 16 + 2);
  // Sized to hold the integer with room to spare: 39 digits need 130 bits, and the formula gives
  // 10 elements, which is 160 bits.
  std::vector<littlenum> work(work_size, 0);
  int64_t taken = 0;
  for (const char *q = first_digit; taken < used; ++q) {
    // The digits may run across the decimal point, which must not count as one of the used digits.
    if (*q == '.') continue;
    uint32_t carry = static_cast<uint32_t>(*q - '0');
    // Multiplies the whole number by ten and adds the next digit. An element yields at most 65535
    // x 10 + 9, so the carry stays within 9 and v within 32 bits.
    for (littlenum &digit : work) {
      uint32_t v = static_cast<uint32_t>(digit) * 10 + carry;
      digit = static_cast<littlenum>(v);
      carry = v >> 16;
    }
    // A carry out of the top element would mean that work_size was too small and high bits were
    // lost.
    if (carry != 0) asm_fatal("failed sanity check");
    ++taken;
  }
  // The first used digit is nonzero, so the integer is too, and the search for the top element
  // ends on a nonzero one.
  size_t top = work_size - 1;
  while (top > 0 && work[top] == 0) --top;
  flonum digits = {work.data(), work.data() + top, work.data() + top, 0, '+'};

  // The power of ten, one table entry per set bit of the exponent.
  std::vector<littlenum> power_array(static_cast<size_t>(precision), 0);
  std::vector<littlenum> temp_array(static_cast<size_t>(precision), 0);
  power_array[0] = 1;
  flonum power = {power_array.data(), power_array.data() + precision - 1, power_array.data(), 0, '+'};
  // power starts as 1 and temp as zero. Both have the caller's precision, so intermediate products
  // are cut to that length.
  flonum temp = {temp_array.data(), temp_array.data() + precision - 1, temp_array.data() - 1, 0, '+'};
  int status = ATOF_OK;
  const power_entry *table = decimal_exponent < 0 ? negative_powers : positive_powers;
  uint64_t bits = static_cast<uint64_t>(decimal_exponent < 0 ? -decimal_exponent : decimal_exponent);
  // Exponent 5 is binary 101, so places 1 and 3 are used: 10^1 x 10^4.
  for (int place = 1; bits != 0; ++place, bits >>= 1) {
    if ((bits & 1) == 0) continue;
    // Reached from exponent 8192 on, for negative exponents as well. The product below is still
    // formed from the places handled so far, so the caller has to go by the status and not by the
    // digits.
    if (place > POWER_TABLE_PLACES) {
      status = ATOF_EXPONENT_OVERFLOW;
      break;
    }
    const power_entry &entry = table[place];
    // flonum has plain pointers because results are written through them. A factor is only read by
    // flonum_multiply, so the constant table is not modified.
    littlenum *entry_digits = const_cast<littlenum *>(entry.digits);
    flonum factor = {entry_digits, entry_digits + entry.count - 1, entry_digits + entry.count - 1,
                     entry.exponent, '+'};
    // The product goes to temp first, because flonum_multiply writes its output while it still
    // reads both factors. power and temp are equally long, so the copy back drops nothing.
    flonum_multiply(&power, &factor, &temp);
    flonum_copy_into(&temp, &power);
  }

  flonum_multiply(&power, &digits, result);
  // All factors were made positive, so the sign of the text is put in last.
  result->sign = sign;
  return status;
}

void flonum_copy_into(const flonum *source, flonum *destination) {
  destination->sign = source->sign;
  destination->exponent = source->exponent;
  size_t room = static_cast<size_t>(destination->highest - destination->lowest + 1);
  // Zero has no digits to copy, but the array is cleared so that it reads as zero throughout.
  if (source->top_digit < source->lowest) {
    std::memset(destination->lowest, 0, room * sizeof(littlenum));
    destination->top_digit = destination->lowest - 1;
    return;
  }
  size_t count = static_cast<size_t>(source->top_digit - source->lowest + 1);
  if (count <= room) {
    std::memmove(destination->lowest, source->lowest, count * sizeof(littlenum));
    std::memset(destination->lowest + count, 0, (room - count) * sizeof(littlenum));
    destination->top_digit = destination->lowest + count - 1;
  } else {
    // Dropping the low digits divides the mantissa by 65536 for each one, which the exponent makes
    // up for: five digits into three places drop two and add 2 to the exponent. The lost part is
    // cut off, not rounded.
    size_t dropped = count - room;
    std::memmove(destination->lowest, source->lowest + dropped, room * sizeof(littlenum));
    destination->exponent += static_cast<int32_t>(dropped);
    destination->top_digit = destination->highest;
  }
}

// Long multiplication by columns, lowest first. product must not share its array with a or b.
// Digits above product's top_digit keep their old contents, so readers must stop at top_digit.
void flonum_multiply(const flonum *a, const flonum *b, flonum *product) {
  bool a_number = a->sign == '+' || a->sign == '-';
  bool b_number = b->sign == '+' || b->sign == '-';
  // A NaN or an infinity on either side gives NaN, even infinity times a number. Only the sign is
  // set then.
  if (!a_number || !b_number) {
    product->sign = 0;
    return;
  }
  product->sign = a->sign == b->sign ? '+' : '-';
  // sa and sb are the indices of the top digits, one less than the digit counts, and -1 for zero.
  int64_t sa = a->top_digit - a->lowest;
  int64_t sb = b->top_digit - b->lowest;
  if (sa < 0 || sb < 0) {
    // A zero factor.
    product->top_digit = product->lowest - 1;
    product->exponent = 0;
    return;
  }
  int64_t exponent = static_cast<int64_t>(a->exponent) + b->exponent;
  // The number of places left over once the sa + sb + 1 columns are stored. The final carry needs
  // one more place, so it fits when extra is above 0.
  int64_t extra = (product->highest - product->lowest) - (sa + sb);
  int64_t position = 0;
  // Too many columns for the array: the lowest ones are worked out for their carry but not stored.
  // Two 5-digit factors into 6 places give 9 columns and extra = -3, so columns 3 to 8 are kept
  // and the exponent rises by 3.
  if (extra < 0) {
    position = extra;
    exponent -= extra;
  }
  littlenum *out = product->lowest;
  // Columns are summed exactly in 64 bits; the part above 16 bits carries.
  uint64_t carry = 0;
  bool nonzero_seen = false;
  for (int64_t n = 0; n <= sa + sb; ++n) {
    uint64_t work = carry;
    // Keeps both indices inside their arrays: i at most sa and n - i at most sb.
    int64_t first = n - sb > 0 ? n - sb : 0;
    int64_t last = n < sa ? n : sa;
    for (int64_t i = first; i <= last; ++i)
      work += static_cast<uint64_t>(a->lowest[i]) * b->lowest[n - i];
    littlenum column = static_cast<littlenum>(work);
    carry = work >> 16;
    // Zero columns at the low end are moved into the exponent, which frees a place. 0x8000 x 2 has
    // column 0 and carry 1, so even a one-digit product holds it exactly as 1 with exponent 1.
    if (!nonzero_seen && column == 0 && position >= 0) {
      ++exponent;
      ++extra;
      continue;
    }
    if (column != 0) nonzero_seen = true;
    if (position >= 0) out[position] = column;
    ++position;
  }
  // The carry is the new top digit. With no free place, the digits move down by one, the lowest is
  // lost and the exponent rises to match.
  if (carry != 0) {
    if (extra > 0) {
      out[position] = static_cast<littlenum>(carry);
      ++position;
    } else {
      for (int64_t i = 0; i + 1 < position; ++i) out[i] = out[i + 1];
      out[position - 1] = static_cast<littlenum>(carry);
      ++exponent;
    }
  }
  // With nonzero top digits in both factors, the last stored digit is nonzero too: if the last
  // column were zero, its carry would have been stored above it.
  product->top_digit = out + position - 1;
  product->exponent = static_cast<int32_t>(exponent);
}
