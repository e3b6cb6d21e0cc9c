// IEEE floating-point literals. atof_generic turns the decimal text into a
// binary number two littlenums longer than the format; gen_to_words takes
// the sign, exponent and mantissa bits from it and rounds to nearest, a
// value exactly halfway between two neighbours going to the one of larger
// magnitude.
//
// atof_generic scales by powers of ten that are themselves rounded, so its
// number can sit a little below or above the decimal value. Where that
// matters, on the rounding decision, the decimal text itself is compared
// exactly with the point halfway to the next representable value; values
// written exactly halfway (1 + 2^-24 as a single) then round as documented
// instead of by the accident of the scaling error.

#include "atof-ieee.h"

#include <cstring>
#include <string>
#include <vector>

#include <ostrum/chars.h>

#include "messages.h"
#include "read.h"
#include "tc-riscv.h"

namespace {

constexpr int kGuardWords = 5;
// The longest format (5 words) plus the two extra words atof_generic fills.
constexpr int kMaxNumberWords = IEEE_MAX_WORDS + 2;

// The number being encoded. It is static because ieee_encode_float hands
// out a copy whose digits point into it.
littlenum number_words[kGuardWords + kMaxNumberWords];
flonum number = {number_words + kGuardWords, number_words + kGuardWords, nullptr, 0, 0};

constexpr uint32_t mask_of(int bits) {
  return bits >= 32 ? 0xffffffffu : (1u << bits) - 1u;
}

void make_invalid(littlenum *words) {
  asm_error("cannot create floating-point number");
  words[0] = 0x7fff;
  for (int i = 1; i < IEEE_MAX_WORDS; ++i) words[i] = 0xffff;
}

void make_zero(littlenum *words, int word_count, bool negative) {
  words[0] = negative ? 0x8000 : 0x0000;
  for (int i = 1; i < word_count; ++i) words[i] = 0;
}

// The mantissa of `number` as a stream of bits, most significant first,
// from the leading littlenum down; zeros once the digits run out.
class bit_reader {
 public:
  explicit bit_reader(const flonum &f)
      : top_(f.top_digit), total_bits_(16 * (f.top_digit - f.lowest + 1)) {}

  uint32_t next(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit(position_++);
    return value;
  }
  void put_back(int count) { position_ -= count; }

 private:
  uint32_t bit(int64_t index) const {
    if (index >= total_bits_) return 0;
    const littlenum word = *(top_ - index / 16);
    return (word >> (15 - index % 16)) & 1u;
  }

  const littlenum *top_;
  int64_t total_bits_;
  int64_t position_ = 0;
};

// ---------------------------------------------------------------------------
// Exact rounding decisions

// A non-negative integer in 32-bit limbs, least significant first: just
// what comparing a decimal with a binary fraction needs.
class big_integer {
 public:
  big_integer() = default;
  explicit big_integer(uint64_t value) {
    limbs_.push_back(static_cast<uint32_t>(value));
    limbs_.push_back(static_cast<uint32_t>(value >> 32));
    trim();
  }

  void multiply(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t &limb : limbs_) {
      uint64_t v = static_cast<uint64_t>(limb) * factor + carry;
      limb = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
    trim();
  }
  void add(uint32_t addend) {
    uint64_t carry = addend;
    for (size_t i = 0; i < limbs_.size() && carry != 0; ++i) {
      uint64_t v = static_cast<uint64_t>(limbs_[i]) + carry;
      limbs_[i] = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
  }
  void multiply_by_power_of_ten(int64_t power) {
    static constexpr uint32_t kSmall[9] = {1,      10,      100,      1000,     10000,
                                           100000, 1000000, 10000000, 100000000};
    for (; power >= 9; power -= 9) multiply(1000000000u);
    multiply(kSmall[power]);
  }
  void shift_left(int64_t bits) {
    if (limbs_.empty() || bits == 0) return;
    const size_t whole = static_cast<size_t>(bits / 32);
    const unsigned part = static_cast<unsigned>(bits % 32);
    if (part != 0) {
      uint32_t carry = 0;
      for (uint32_t &limb : limbs_) {
        uint32_t next = limb >> (32 - part);
        limb = (limb << part) | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), whole, 0u);
  }

  friend int compare(const big_integer &a, const big_integer &b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (size_t i = a.limbs_.size(); i-- > 0;)
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    return 0;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

// The decimal value of the text last converted: digits x 10^power. Texts
// beyond these bounds (hostile or far outside every format) keep the
// decision of the converted number; the bounds keep the exact arithmetic
// cheap.
constexpr size_t kExactDigitLimit = 1200;
constexpr int64_t kExactPowerLimit = 12000;

struct decimal_value {
  bool usable = false;
  std::string digits;  // significant digits, no leading or trailing zeros
  int64_t power = 0;
};
decimal_value literal;

void read_decimal(const char *start, const char *end) {
  literal = decimal_value{};
  const char *p = start;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  bool after_point = false;
  int64_t power = 0;
  for (; p < end; ++p) {
    if (ostrum_char_is(*p, OSTRUM_CHAR_DIGIT)) {
      if (!(literal.digits.empty() && *p == '0')) literal.digits += *p;
      if (after_point) --power;
      if (literal.digits.size() > kExactDigitLimit) return;
    } else if (*p == '.' && !after_point) {
      after_point = true;
    } else {
      break;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    int64_t written = 0;
    for (; p < end && ostrum_char_is(*p, OSTRUM_CHAR_DIGIT); ++p)
      if (written <= kExactPowerLimit * 2) written = written * 10 + (*p - '0');
    power += negative ? -written : written;
  }
  while (!literal.digits.empty() && literal.digits.back() == '0') {
    literal.digits.pop_back();
    ++power;
  }
  literal.power = power;
  literal.usable = !literal.digits.empty() && power <= kExactPowerLimit &&
                   power >= -kExactPowerLimit;
}

// True when the decimal value is at least (2 x kept + 1) x 2^(unit - 1):
// halfway between kept x 2^unit and the next value up.
bool reaches_halfway(uint64_t kept, int64_t unit) {
  big_integer value;
  for (size_t i = 0; i < literal.digits.size(); i += 9) {
    uint32_t chunk = 0, scale = 1;
    for (size_t j = i; j < i + 9 && j < literal.digits.size(); ++j) {
      chunk = chunk * 10 + static_cast<uint32_t>(literal.digits[j] - '0');
      scale *= 10;
    }
    value.multiply(scale);
    value.add(chunk);
  }
  big_integer halfway(kept);
  halfway.shift_left(1);
  halfway.add(1);
  if (literal.power >= 0)
    value.multiply_by_power_of_ten(literal.power);
  else
    halfway.multiply_by_power_of_ten(-literal.power);
  if (unit - 1 >= 0)
    halfway.shift_left(unit - 1);
  else
    value.shift_left(1 - unit);
  return compare(value, halfway) >= 0;
}

// The rounding decision for a mantissa kept (the integer mantissa kept,
// worth 2^unit per step): exact when the text allows it, otherwise the
// first bit the reader would drop.
bool round_up(bit_reader &bits, uint64_t kept, int64_t unit) {
  const bool dropped_bit = bits.next(1) != 0;
  if (!literal.usable) return dropped_bit;
  return reaches_halfway(kept, unit);
}

int64_t bias_of(int exponent_bits) { return (INT64_C(1) << (exponent_bits - 1)) - 1; }

// The mantissa bits held in words (the exponent field of word 0 left
// out; for extended numbers words 1 to 4 with their integer bit).
uint64_t mantissa_of(const littlenum *words, int word_count, int exponent_bits) {
  if (exponent_bits == 15 && word_count == 5)
    return (static_cast<uint64_t>(words[1]) << 48) | (static_cast<uint64_t>(words[2]) << 32) |
           (static_cast<uint64_t>(words[3]) << 16) | words[4];
  uint64_t m = words[0] & mask_of(15 - exponent_bits);
  for (int i = 1; i < word_count; ++i) m = (m << 16) | words[i];
  return m;
}

// Adds one to words[last] and carries upwards, never past word 0. Returns
// the index of the word where the carry stopped.
int increment_from(littlenum *words, int last) {
  int index = last;
  for (; index > 0; --index) {
    words[index] = static_cast<littlenum>(words[index] + 1);
    if (words[index] != 0) return index;
  }
  words[0] = static_cast<littlenum>(words[0] + 1);
  return 0;
}

// x87-style extended numbers carry their integer bit explicitly, so a
// denormal has the integer bit 0 and one more leading zero than the other
// formats would need: its significand is 1.m x 2^(62 - n) for e = -n.
void extended_denormal(bit_reader &bits, littlenum *words, littlenum sign, int64_t n) {
  int64_t zeros = n + 1;
  int64_t precision = 64 - zeros;
  const int64_t unit = 1 - bias_of(15) - 63;
  if (precision < 0) {
    // Below half the smallest denormal: the value underflows to zero.
    make_zero(words, IEEE_MAX_WORDS, sign != 0);
    // Just below by the converted number but not by the text: the value
    // rounds up to the smallest denormal after all.
    if (precision == -1 && literal.usable && reaches_halfway(0, unit)) words[4] = 1;
    return;
  }
  words[0] = sign;
  int index = 1;
  for (; zeros >= 16; zeros -= 16) words[index++] = 0;
  if (zeros > 0) words[index++] = static_cast<littlenum>(bits.next(static_cast<int>(16 - zeros)));
  while (index < IEEE_MAX_WORDS) words[index++] = static_cast<littlenum>(bits.next(16));
  if (round_up(bits, mantissa_of(words, IEEE_MAX_WORDS, 15), unit)) {
    increment_from(words, IEEE_MAX_WORDS - 1);
    // Rounding up the largest denormal reaches the smallest normal number.
    if (words[1] & 0x8000) words[0] = static_cast<littlenum>(sign | 1);
  }
}

void denormal(bit_reader &bits, littlenum *words, int word_count, int exponent_bits,
              littlenum sign, int64_t exponent) {
  bits.put_back(1);  // a denormal keeps its leading one in the mantissa
  int64_t n = -exponent;
  if (exponent_bits == 15 && word_count == 5) {
    extended_denormal(bits, words, sign, n);
    return;
  }
  const int64_t precision = 16 * word_count - (exponent_bits + 1 + n);
  const int64_t unit = 1 - bias_of(exponent_bits) - (16 * word_count - exponent_bits - 1);
  if (precision < 0) {
    // Below half the smallest denormal: the value underflows to a signed
    // zero, however far below it lies.
    make_zero(words, word_count, sign != 0);
    // Just below by the converted number but not by the text: the value
    // rounds up to the smallest denormal after all.
    if (precision == -1 && literal.usable && reaches_halfway(0, unit)) words[word_count - 1] = 1;
    return;
  }
  const int head_bits = 15 - exponent_bits;
  int index = 0;
  if (n < head_bits) {
    words[index++] = static_cast<littlenum>(sign | bits.next(static_cast<int>(head_bits - n)));
  } else {
    words[index++] = sign;
    n -= head_bits;
    for (; n >= 16; n -= 16) words[index++] = 0;
    if (n > 0) words[index++] = static_cast<littlenum>(bits.next(static_cast<int>(16 - n)));
  }
  while (index < word_count) words[index++] = static_cast<littlenum>(bits.next(16));

  if (!round_up(bits, mantissa_of(words, word_count, exponent_bits), unit)) return;
  const int last = word_count - 1;
  if (precision < 16) {
    words[last] = static_cast<littlenum>(words[last] + 1);
    return;
  }
  int lp = last;
  int64_t remaining = precision;
  while (remaining > 16 && words[lp] == 0xffff) {
    remaining -= 16;
    --lp;
  }
  const uint32_t low_mask = mask_of(static_cast<int>(remaining > 16 ? 16 : remaining));
  if (remaining > 16 || (words[lp] & low_mask) != low_mask || exponent != 0) {
    increment_from(words, last);
  } else {
    // Every mantissa bit was one: the denormal rounds up to the smallest
    // normal number.
    words[0] = static_cast<littlenum>(sign | (1u << head_bits));
    for (int i = 1; i < word_count; ++i) words[i] = 0;
  }
}

void normal(bit_reader &bits, littlenum *words, int word_count, int exponent_bits,
            littlenum sign, int64_t exponent) {
  const int head_bits = 15 - exponent_bits;
  const bool extended = exponent_bits == 15 && word_count == 5;
  words[0] = static_cast<littlenum>(sign | (exponent << head_bits) | bits.next(head_bits));
  int index = 1;
  if (extended) words[index++] = static_cast<littlenum>(0x8000 | bits.next(15));
  while (index < word_count) words[index++] = static_cast<littlenum>(bits.next(16));
  const int fraction_bits = extended ? 63 : 16 * word_count - exponent_bits - 1;
  uint64_t kept = mantissa_of(words, word_count, exponent_bits);
  if (!extended) kept |= UINT64_C(1) << fraction_bits;
  if (!round_up(bits, kept, exponent - bias_of(exponent_bits) - fraction_bits)) return;
  int stopped = increment_from(words, word_count - 1);
  // A carry through the whole mantissa clears the explicit integer bit;
  // the number is then one binade up and has it set again.
  if (extended && stopped <= 1) words[1] |= 0x8000;
  if ((words[0] & 0x8000) != sign) words[0] &= 0x7fff;
}

// True when the text of a number that atof_generic could not scale names a
// magnitude below one (a huge negative decimal exponent): such a number
// underflows rather than overflows.
bool magnitude_below_one(const char *start, const char *end) {
  const char *p = start;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  while (p < end && *p == '0') ++p;
  int64_t scale = 0;
  while (p < end && ostrum_char_is(*p, OSTRUM_CHAR_DIGIT)) {
    ++scale;
    ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    if (scale == 0)
      for (; p < end && *p == '0'; ++p) --scale;
    while (p < end && ostrum_char_is(*p, OSTRUM_CHAR_DIGIT)) ++p;
  }
  int64_t written = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p < end && ostrum_char_is(*p, OSTRUM_CHAR_DIGIT); ++p)
      if (written < (INT64_C(1) << 40)) written = written * 10 + (*p - '0');
    if (negative) written = -written;
  }
  return scale + written <= 0;
}


// The formats by letter: words and exponent bits (0: none defined).
struct float_kind {
  const char *letters;
  int word_count;
  int exponent_bits;
};
constexpr float_kind kKinds[] = {
    {"hH", 1, 5}, {"fFsS", 2, 8}, {"dDrR", 4, 11}, {"xXeE", 5, 15}, {"pP", 5, 0},
};

const float_kind *find_kind(int letter) {
  if (letter == 0) return nullptr;
  for (const float_kind &row : kKinds)
    if (std::strchr(row.letters, letter) != nullptr) return &row;
  return nullptr;
}

// Converts the text into the working number, with two littlenums more
// than the format, and remembers the decimal for the exact rounding check.
int parse_number(char **text, int word_count) {
  std::memset(number_words, 0, sizeof number_words);
  number.lowest = number_words + kGuardWords;
  number.highest = number.lowest + word_count + 1;
  number.top_digit = number.lowest - 1;
  number.exponent = 0;
  number.sign = 0;
  char *start = *text;
  const int status = atof_generic(text, ".", "eE", &number);
  read_decimal(start, *text);
  return status;
}

}  // namespace

int gen_to_words(littlenum *words, int word_count, int exponent_bits) {
  const flonum &f = number;
  if (f.top_digit < f.lowest) {
    make_zero(words, word_count, f.sign != '+');
    return 0;
  }
  if (f.sign == 0) {
    static const littlenum nan_words[4][5] = {
        {0x7fff},
        {0x7fff, 0xffff},
        {0x7fff, 0xffff, 0xffff, 0xffff},
        // x87 quiet NaN: integer bit and the top fraction bit set.
        {0x7fff, 0xc000, 0, 0, 0},
    };
    const littlenum *pattern = nan_words[word_count == 1 ? 0 : word_count == 2 ? 1
                                          : word_count == 4 ? 2 : 3];
    for (int i = 0; i < word_count; ++i) words[i] = pattern[i];
    return 0;
  }
  if (f.sign == 'P' || f.sign == 'N') {
    const littlenum sign = f.sign == 'N' ? 0x8000 : 0;
    make_zero(words, word_count, false);
    switch (word_count) {
      case 1:
        words[0] = static_cast<littlenum>(sign | 0x7c00);
        break;
      case 2:
        words[0] = static_cast<littlenum>(sign | 0x7f80);
        break;
      case 4:
        words[0] = static_cast<littlenum>(sign | 0x7ff0);
        break;
      default:
        // x87 infinity: all exponent bits and the integer bit.
        words[0] = static_cast<littlenum>(sign | 0x7fff);
        words[1] = 0x8000;
        break;
    }
    return 0;
  }

  bit_reader bits(f);
  int skip = 0;
  while (!bits.next(1)) {
    // The leading littlenum is never zero; should it be, the value is.
    if (++skip >= 16) {
      make_zero(words, word_count, f.sign != '+');
      return 0;
    }
  }
  const int64_t exponent = 16 * (static_cast<int64_t>(f.exponent) + (f.top_digit - f.lowest) + 1) -
                           skip + (INT64_C(1) << (exponent_bits - 1)) - 2;
  const littlenum sign = f.sign == '+' ? 0 : 0x8000;

  if (exponent <= 0)
    denormal(bits, words, word_count, exponent_bits, sign, exponent);
  else if (exponent >= static_cast<int64_t>(mask_of(exponent_bits)))
    make_invalid(words);
  else
    normal(bits, words, word_count, exponent_bits, sign, exponent);
  return 0;
}

char *ieee_encode_float(char *text, int word_count, int exponent_bits, littlenum *words,
                        flonum *copy) {
  char *start = text;
  const int status = parse_number(&text, word_count);
  if (status != ATOF_OK) {
    if (magnitude_below_one(start, text)) {
      // Far below the smallest denormal of any format.
      bool negative = *start == '-';
      number.top_digit = number.lowest - 1;
      number.sign = negative ? '-' : '+';
      if (copy != nullptr) *copy = number;
      make_zero(words, word_count, negative);
      return text;
    }
    make_invalid(words);
    return nullptr;
  }
  if (copy != nullptr) *copy = number;
  gen_to_words(words, word_count, exponent_bits);
  return text;
}

char *ieee_encode_kind(char *text, int kind, littlenum *words) {
  const float_kind *row = find_kind(kind);
  if (row == nullptr) {
    make_invalid(words);
    return nullptr;
  }
  if (row->exponent_bits == 0) {
    // No exponent width is defined for this kind, so no number can be
    // encoded in it; the text is still read so the statement goes on
    // after it.
    parse_number(&text, row->word_count);
    make_invalid(words);
    return text;
  }
  return ieee_encode_float(text, row->word_count, row->exponent_bits, words, nullptr);
}

const char *ieee_float_literal(int kind, char *bytes, int *size, bool big_word_first) {
  // The target's float letters; half precision and the other spellings of
  // extended are not among them.
  const float_kind *row = std::strchr("rRsSfFdDxXpP", kind) != nullptr && kind != 0
                              ? find_kind(kind)
                              : nullptr;
  if (row == nullptr) {
    *size = 0;
    return "Unrecognized or unsupported floating point constant";
  }
  const int word_count = row->word_count;
  littlenum words[IEEE_MAX_WORDS] = {};
  if (char *after = ieee_encode_kind(read_cursor, kind, words)) read_cursor = after;
  *size = word_count * 2;
  for (int i = 0; i < word_count; ++i) {
    const littlenum word = words[big_word_first ? i : word_count - 1 - i];
    md_emit_number(bytes + 2 * i, word, 2);
  }
  return nullptr;
}
