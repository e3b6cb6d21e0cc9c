// IEEE floating-point literals: the decimal text at the reader's cursor,
// converted by atof_generic, rounded into half, single, double or x87-style
// extended words and written in the target's word order.
#pragma once

#include <cstdint>

#include "atof-generic.h"

// Every words array handed to these functions must hold at least this many
// littlenums: the pattern of an unencodable number is always five words.
constexpr int IEEE_MAX_WORDS = 5;

// Reads the number at read_cursor for the float letter kind (one of
// "rRsSfFdDxXpP") into bytes and stores the byte count in *size. The cursor
// moves past the number when it could be read. Words go out in order 0, 1,
// ... with big_word_first, last word first otherwise. Returns null, also
// when the number could not be encoded (an error was reported and bytes
// hold the invalid pattern); a letter outside the set gives size 0 and the
// message "Unrecognized or unsupported floating point constant".
const char *ieee_float_literal(int kind, char *bytes, int *size, bool big_word_first);

// Converts the number at text for any format letter (h H half, f F s S
// single, d D r R double, x X e E extended, p P with no exponent width)
// into words; the text after the number, or null when none could be read.
char *ieee_encode_kind(char *text, int kind, littlenum *words);

// Converts the number at text into word_count words with exponent_bits
// bits of exponent; copy (when not null) receives the parsed number, whose
// digits stay valid until the next conversion. The text after the number,
// or null when atof_generic refused it.
char *ieee_encode_float(char *text, int word_count, int exponent_bits, littlenum *words,
                        flonum *copy);

// Rounds the number last parsed by ieee_encode_float into word_count words
// with exponent_bits bits of exponent. Always 0; a number too large for
// the format is reported and gives the invalid pattern.
int gen_to_words(littlenum *words, int word_count, int exponent_bits);
