// Locale-independent character tables. Every test of a character in the
// suite goes through these, never through <ctype.h>.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Class bits of ostrum_char_class (all four tables are indexed by an
// unsigned byte). Bytes 128-255 belong to no class.
enum : uint16_t {
  OSTRUM_CHAR_BLANK = 0x0001,       // tab, space
  OSTRUM_CHAR_CONTROL = 0x0002,     // 0-31, 127
  OSTRUM_CHAR_DIGIT = 0x0004,       // 0-9
  OSTRUM_CHAR_LOWER = 0x0008,       // a-z
  OSTRUM_CHAR_PRINT = 0x0010,       // 32-126
  OSTRUM_CHAR_PUNCT = 0x0020,       // printable, not letter/digit/space
  OSTRUM_CHAR_SPACE = 0x0040,       // tab, LF, VT, FF, CR, space
  OSTRUM_CHAR_UPPER = 0x0080,       // A-Z
  OSTRUM_CHAR_XDIGIT = 0x0100,      // 0-9, A-F, a-f
  OSTRUM_CHAR_IDSTART = 0x0200,     // letters and '_'
  OSTRUM_CHAR_VSPACE = 0x0400,      // LF, CR
  OSTRUM_CHAR_NVSPACE = 0x0800,     // NUL, tab, VT, FF, space
  OSTRUM_CHAR_ALPHA = 0x0088,       // letter
  OSTRUM_CHAR_ALNUM = 0x008C,       // letter or digit
  OSTRUM_CHAR_IDCHAR = 0x0204,      // identifier character
};

extern const std::array<uint16_t, 256> ostrum_char_class;
// A-Z -> a-z (resp. a-z -> A-Z); every other byte maps to itself.
extern const std::array<unsigned char, 256> ostrum_to_lower;
extern const std::array<unsigned char, 256> ostrum_to_upper;
// '0'-'9' -> 0-9, 'a'-'f'/'A'-'F' -> 10-15, every other byte -> 99.
extern const std::array<unsigned char, 256> ostrum_hex_value;

// Nonzero when byte c has any of the class bits in mask.
inline bool ostrum_char_is(int c, uint16_t mask) {
  return (ostrum_char_class[static_cast<unsigned char>(c)] & mask) != 0;
}

// True when the first n bytes of a equal those of b but for letter case
// (through ostrum_to_lower); b ending within them is a difference.
inline bool ostrum_equal_nocase_n(const char *a, const char *b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] == '\0' || ostrum_to_lower[static_cast<unsigned char>(a[i])] !=
                            ostrum_to_lower[static_cast<unsigned char>(b[i])])
      return false;
  }
  return true;
}

// True when the texts are equal but for letter case.
inline bool ostrum_equal_nocase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (ostrum_to_lower[static_cast<unsigned char>(*a)] != ostrum_to_lower[static_cast<unsigned char>(*b)])
      return false;
    if (*a == '\0') return true;
  }
}

// Negative, zero or positive as a is before, equal to or after b when both
// are lowered through ostrum_to_lower (the order of strcmp on the lowered texts).
inline int ostrum_compare_nocase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = ostrum_to_lower[static_cast<unsigned char>(*a)];
    int cb = ostrum_to_lower[static_cast<unsigned char>(*b)];
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Kept for callers that expect an initialisation call; the tables are static.
void ostrum_hex_setup();
