// The character tables, computed at compile time so no locale reaches them.
#include <ostrum/chars.h>

#include <array>

namespace {

// Tests one byte value against ASCII ranges and ors in a bit per class, so a character can carry
// several: 'a' gets LOWER, PRINT, XDIGIT and IDSTART. Values from 128 up match no test and give 0.
constexpr uint16_t class_of(int c) {
  uint16_t m = 0;
  const bool lower = c >= 'a' && c <= 'z';
  const bool upper = c >= 'A' && c <= 'Z';
  const bool digit = c >= '0' && c <= '9';
  if (c == '\t' || c == ' ') m |= OSTRUM_CHAR_BLANK;
  if ((c >= 0 && c <= 31) || c == 127) m |= OSTRUM_CHAR_CONTROL;
  if (digit) m |= OSTRUM_CHAR_DIGIT;
  if (lower) m |= OSTRUM_CHAR_LOWER;
  if (c >= 32 && c <= 126) m |= OSTRUM_CHAR_PRINT;
  if (c > 32 && c <= 126 && !lower && !upper && !digit) m |= OSTRUM_CHAR_PUNCT;
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') m |= OSTRUM_CHAR_SPACE;
  if (upper) m |= OSTRUM_CHAR_UPPER;
  if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) m |= OSTRUM_CHAR_XDIGIT;
  if (lower || upper || c == '_') m |= OSTRUM_CHAR_IDSTART;
  if (c == '\n' || c == '\r') m |= OSTRUM_CHAR_VSPACE;
  // NUL belongs here although it is not SPACE. Line feed and carriage return are left to VSPACE,
  // so the two sets do not overlap.
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ') m |= OSTRUM_CHAR_NVSPACE;
  return m;
}

// Runs f over the 256 byte values, so a lookup needs an index from 0 to 255; a negative plain char
// has to become unsigned first.
template <typename T, typename F>
constexpr std::array<T, 256> make_table(F f) {
  std::array<T, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<T>(f(c));
  return t;
}

}  // namespace

constexpr std::array<uint16_t, 256> ostrum_char_class = make_table<uint16_t>(class_of);
constexpr std::array<unsigned char, 256> ostrum_to_lower = make_table<unsigned char>([](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
constexpr std::array<unsigned char, 256> ostrum_to_upper = make_table<unsigned char>([](int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
// 99 marks a character that is no hex digit. It lies above the digit values 0 to 15, so one
// comparison separates them.
constexpr std::array<unsigned char, 256> ostrum_hex_value = make_table<unsigned char>([](int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
});

void ostrum_hex_setup() {}
