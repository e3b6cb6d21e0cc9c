// Decimal text to a binary floating-point number of exactly the precision
// the caller asks for, before the IEEE encoder rounds it into a format.
#pragma once

#include <cstdint>

// One 16-bit binary digit; arrays of them hold numbers least significant
// first.
using littlenum = uint16_t;

// Sign and magnitude: value = mantissa x 65536^exponent. The caller owns the
// array [lowest, highest], whose length is the precision.
struct flonum {
  littlenum *lowest;
  littlenum *highest;
  littlenum *top_digit;  // most significant nonzero digit; lowest - 1 for 0
  int32_t exponent;
  char sign;  // '+', '-', 0 for NaN, 'P' for +infinity, 'N' for -infinity
};

// Results of atof_generic.
enum : int {
  ATOF_OK = 0,
  ATOF_EXPONENT_OVERFLOW = 2,
};

// Converts the number at *text (left just after it) into result, whose
// lowest and highest the caller has set. decimal_marks must be ".";
// exponent_marks are the exponent letters ("eE").
int atof_generic(char **text, const char *decimal_marks, const char *exponent_marks,
                 flonum *result);
// Copies source into destination's array, keeping the most significant
// digits when it does not fit.
void flonum_copy_into(const flonum *source, flonum *destination);
// product = a x b, rounded down to product's precision.
void flonum_multiply(const flonum *a, const flonum *b, flonum *product);
