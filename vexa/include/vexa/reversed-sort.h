// Ordering texts by their reversed bytes, for the tables that let one string
// be stored as the tail of another (the ELF string tables, merged string
// sections).
#pragma once

#include <stddef.h>
#include <stdint.h>

// One text to order: its bytes are text[0 .. length), compared from the last
// one backwards; when one text is a tail of the other the shorter comes first.
// `tag` is the caller's (an index); `word` is the sort's own. 24 bytes, as a
// table of names may hold millions.
struct vexa_reversed_key {
  const unsigned char *text;
  uint64_t word;
  uint32_t length;
  uint32_t tag;
};

// Three-way result of that order: negative, zero or positive.
int _vexa_compare_reversed_texts(const unsigned char *a, uint64_t a_length, const unsigned char *b,
                                 uint64_t b_length);

// Sorts keys[0 .. count) into that order (keys of the same text in any order
// between them). The work follows the bytes: texts are split eight bytes at a
// time, each group of keys whose last bytes agree is taken on from where they
// stop agreeing, so a byte is read about once however long the endings the
// texts share (names made by prefixing copies of one set, C++ names). False
// when no memory was to be had for the work list, the keys then untouched.
bool _vexa_sort_reversed(vexa_reversed_key *keys, size_t count);

// The first digit the sort takes of a text (its last eight bytes as one number), and the
// sort of keys whose words the caller already set to it: a caller that reads each text
// anyway (with the texts asked for ahead) spares the sort's own first pass over them.
uint64_t _vexa_reversed_first_digit(const unsigned char *text, uint32_t length);
bool _vexa_sort_reversed_from_first_digit(vexa_reversed_key *keys, size_t count);
