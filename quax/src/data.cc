// Data directives and the engine that stores one value at the current
// location.

#include "data.h"
#include "listing.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include <ostrum/chars.h>
#include <vexa/arch.h>

#include "cfi.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "input-file.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"
#include "write.h"

namespace {

// DWARF-1 listing state: the pending .line number and the .debug sequence
// that announces the source file name. Only the listing reads it.
int64_t dwarf1_line = -1;
// How many values of the four-value .debug sequence have matched so far, 0 to 4. A mismatch, or a
// value stored in a section other than .line and .debug, sets it back to 0.
int dwarf1_debug_state;
// Set when the sequence completes and consumed by pseudo_string, which takes the next quoted
// string in .debug as the file name. A string directive in another section clears it.
bool dwarf1_file_name_next;

bool section_named(const asm_section *section, const char *name) {
  return section && section->name && std::strcmp(section->name, name) == 0;
}

// An allocated section that holds no bytes in the file (.bss and the like).
bool section_without_contents(const asm_section *section) {
  // The absolute section counts as neither kind, because callers test for it separately and give
  // it its own messages.
  if (!section || section == absolute_section) return false;
  return (section->flags & ALLOC) && !(section->flags & (LOAD | CONTENTS));
}

// Gives an empty string instead of null, so the result can go straight to a %s in a message.
const char *section_name(const asm_section *section) {
  return section && section->name ? section->name : "";
}

void note_dwarf1_listing_value(const asm_expr *e, unsigned size) {
  bool constant = e->op == EXPR_CONSTANT;
  int64_t v = e->add_number;
  if (section_named(current_section, ".line")) {
    if (size == 2 && constant && (v == -1 || v == 65535) && dwarf1_line >= 0) {
      listing_note_hll_line(static_cast<unsigned>(dwarf1_line));
      dwarf1_line = -1;
    } else if (size == 4 && constant && v >= 0) {
      dwarf1_line = v;
    } else {
      dwarf1_line = -1;
    }
  } else if (section_named(current_section, ".debug")) {
    // The default of 0 means that any value out of sequence starts the match over. The mismatching
    // value is not tried as a new first element: 0x11 followed by 0x11 leaves the state at 0, not
    // 1.
    int next = 0;
    if (dwarf1_debug_state == 0 && size == 2 && constant && v == 0x11)
      next = 1;
    else if (dwarf1_debug_state == 1 && size == 2 && constant && v == 0x12)
      next = 2;
    else if (dwarf1_debug_state == 2 && size == 4)
      next = 3;
    else if (dwarf1_debug_state == 3 && size == 2 && constant && v == 0x38)
      next = 4;
    dwarf1_debug_state = next;
    if (next == 4) dwarf1_file_name_next = true;
  } else {
    dwarf1_line = -1;
    dwarf1_debug_state = 0;
  }
}

// Substitutes for operands that cannot be stored as they are.
void normalise_stored_operand(asm_expr *e) {
  // Rewrites the operand in place so that later code sees a constant, a positive-count bignum or
  // something symbolic. A big operand with a count of zero or less is a floating value, which has
  // no integer digits to store, so it becomes 0 after the error.
  if (e->op == EXPR_ILLEGAL || e->op == EXPR_ABSENT) {
    asm_warning("zero assumed for missing expression");
    e->op = EXPR_CONSTANT;
    e->add_number = 0;
  } else if (e->op == EXPR_BIG && e->add_number <= 0) {
    asm_error("floating point number invalid");
    e->op = EXPR_CONSTANT;
    e->add_number = 0;
  } else if (e->op == EXPR_REGISTER) {
    // Only the operator changes: add_number is kept and is then stored like any other constant.
    asm_warning("register value used as expression");
    e->op = EXPR_CONSTANT;
  }
}

// Two's complement negation over 16-bit digits, least significant first: each digit is inverted
// and the carry of the initial +1 moves up. For 0x10000, digits {0, 1}, the first gives 0xffff + 1
// = 0 with carry 1, the second 0xfffe + 1 = 0xffff, so the result is 0xffff0000. It overwrites the
// shared big_digits.
void negate_bignum_in_place(int count) {
  unsigned carry = 1;
  for (int i = 0; i < count; ++i) {
    unsigned v = static_cast<uint16_t>(~big_digits[i]) + carry;
    big_digits[i] = static_cast<uint16_t>(v);
    carry = v >> 16;
  }
}

// Writes the digits in big_digits to p, least significant first, and fills the rest of the field
// with extension. When the digits are wider than the field the surplus is dropped, with a warning
// only if that changes the value.
void store_bignum(char *p, unsigned size, int count, uint16_t extension) {
  if (size < 2u * static_cast<unsigned>(count)) {
    bool lost;
    if (size >= 2) {
      int keep = static_cast<int>(size / 2);
      // Dropped digits are harmless when they merely repeat the top kept bit. Keeping two digits
      // of {5, 0, 0, 0} loses nothing; with {0, 0x8000, 0, 0} the kept part has its top bit set,
      // so the zeros above it count as lost.
      uint16_t sign = (big_digits[keep - 1] & 0x8000) ? 0xffff : 0;
      lost = false;
      for (int i = keep; i < count; ++i) lost = lost || big_digits[i] != sign;
      count = keep;
    } else {
      // A one-byte field keeps only half of the first digit, so the sign comes from bit 7 and the
      // digit's upper half must match it as well as all later digits.
      uint16_t sign = (big_digits[0] & 0x80) ? 0xffff : 0;
      lost = (big_digits[0] >> 8) != (sign & 0xff);
      for (int i = 1; i < count; ++i) lost = lost || big_digits[i] != sign;
    }
    if (lost) {
      if (size == 1)
        asm_warning("bignum truncated to %d byte", static_cast<int>(size));
      else
        asm_warning("bignum truncated to %d bytes", static_cast<int>(size));
    }
    if (size == 1) {
      md_emit_number(p, big_digits[0] & 0xff, 1);
      return;
    }
  }
  unsigned at = 0;
  for (int i = 0; i < count && at < size; ++i, at += 2)
    md_emit_number(p + at, big_digits[i], size - at >= 2 ? 2 : 1);
  for (; at < size; at += 2) md_emit_number(p + at, extension, size - at >= 2 ? 2 : 1);
}

}  // namespace

// Puts back the initial values; -1 means that no line number is pending.
void data_reset() {
  dwarf1_line = -1;
  dwarf1_debug_state = 0;
  dwarf1_file_name_next = false;
}

// Rounds the address width up to a whole 1, 2, 4 or 8 bytes. Before an output is open 32 bits are
// assumed, giving 4.
unsigned address_bytes() {
  int bits = output_handle ? vexa_address_bits_of(output_handle) : 32;
  if (bits <= 8) return 1;
  if (bits <= 16) return 2;
  if (bits <= 32) return 4;
  return 8;
}

void check_instruction_place() {
  if (section_without_contents(current_section))
    asm_error("attempt to store instruction in section `%s'", section_name(current_section));
}

void parse_data_expression(asm_expr *e, unsigned) { expression(e); }

// VEXA_RELOC_NONE leaves the relocation to be chosen from the size, if the value turns out to need
// one.
void emit_value(asm_expr *e, unsigned size) { emit_value_with_reloc(e, size, VEXA_RELOC_NONE); }

// The common path for one stored value: the listing sees it, the frame optimiser may take it, then
// it is normalised and written as a constant, as bignum digits or as a fixup. The caller's
// expression is copied before normalising, so the substitutions below do not reach it.
void emit_value_with_reloc(asm_expr *e, unsigned size, vexa_reloc_code reloc) {
  if (current_section != absolute_section) frag_ensure_room(size);
  // Records the value's own start as dot. This has to come before frag_reserve_fixed, which moves
  // the current offset past the value.
  expr_dot_frag = current_frag;
  expr_dot_value = frag_current_offset();

  note_dwarf1_listing_value(e, size);
  // Values of the frame sections go to the frame optimiser first: it may
  // take them or shorten them.
  int offered = static_cast<int>(size);
  // A non-zero result means the optimiser has taken the value, so nothing may be stored here.
  // Otherwise offered may have come back smaller and becomes the size to store.
  if (eh_frame_check_value(e, &offered) != 0) return;
  size = static_cast<unsigned>(offered);

  asm_expr value = *e;
  uint16_t extension = 0;
  // A negated bignum arrives as a negation of a symbol whose value is the bignum. It is unwrapped
  // and its digits negated here, and the extension becomes 0xffff so that a wider field is filled
  // with sign bits rather than zeros.
  if (value.op == EXPR_NEGATE && value.add_number == 0 && value.add_symbol) {
    const asm_expr *inner = symbol_get_value_expression(value.add_symbol);
    if (inner->op == EXPR_BIG && inner->add_number > 0) {
      value = *inner;
      negate_bignum_in_place(static_cast<int>(value.add_number));
      extension = 0xffff;
    }
  }
  normalise_stored_operand(&value);

  bool zero = value.op == EXPR_CONSTANT && value.add_number == 0;
  // The absolute section has no bytes, so a value there only moves the offset. Zero is accepted,
  // which lets data directives lay out structure offsets; any other value is an error but still
  // advances the offset, keeping later offsets consistent.
  if (current_section == absolute_section) {
    if (!zero) asm_error("attempt to store value in absolute section");
    absolute_section_offset += size;
    return;
  }
  if (!zero && section_without_contents(current_section))
    asm_error("attempt to store non-zero value in section `%s'", section_name(current_section));

  asm_frag *frag = current_frag;
  char *p = frag_reserve_fixed(size);
  // With an explicit relocation even a plain constant goes through a fixup, so this test must
  // precede the constant and bignum cases.
  if (reloc != VEXA_RELOC_NONE) {
    emit_value_fixup(&value, size, frag, p, reloc);
    return;
  }

  if (value.op == EXPR_CONSTANT && size > 8) {
    // A constant wider than 64 bits: its digits, extended with the sign of
    // a signed value and with zeros for an unsigned one.
    uint64_t v = static_cast<uint64_t>(value.add_number);
    for (int i = 0; i < 4; ++i) big_digits[i] = static_cast<uint16_t>(v >> (16 * i));
    // The digits above the fourth come from store_bignum's extension: a signed -1 in a 16-byte
    // field gives four digits of 0xffff and then 0xffff up to the end, sixteen 0xff bytes in all.
    extension = (!value.is_unsigned && value.add_number < 0) ? 0xffff : 0;
    value.op = EXPR_BIG;
    value.add_number = 4;
  }

  if (value.op == EXPR_CONSTANT) {
    uint64_t v = static_cast<uint64_t>(value.add_number);
    uint64_t stored = v;
    // The mask is built only for sizes below 8, since shifting a 64-bit value by 64 is undefined.
    if (size < 8) {
      uint64_t mask = (uint64_t{1} << (8 * size)) - 1;
      uint64_t dropped = v & ~mask;
      stored = v & mask;
      bool top_kept = (v >> (8 * size - 1)) & 1;
      // Dropped bits are accepted if they are all zero, or all ones with the top kept bit also
      // set. In one byte, 255 and -1 both store 0xff silently; 0x1ff drops 0x100 and warns; -129
      // drops only ones but keeps 0x7f, whose top bit is clear, so it warns too.
      if (dropped != 0 && !(dropped == ~mask && top_kept))
        asm_warning("value 0x%" PRIx64 " truncated to 0x%" PRIx64, v, stored);
    }
    md_emit_number(p, stored, static_cast<int>(size));
    return;
  }
  if (value.op == EXPR_BIG) {
    store_bignum(p, size, static_cast<int>(value.add_number), extension);
    return;
  }
  emit_value_fixup(&value, size, frag, p, VEXA_RELOC_NONE);
}

// The position must lie within the fragment's literal bytes, because the fixup records its
// distance from their start.
void emit_value_fixup(asm_expr *e, unsigned size, asm_frag *fragment, char *position,
                      vexa_reloc_code reloc) {
  std::memset(position, 0, size);
  if (reloc == VEXA_RELOC_NONE) {
    switch (size) {
      case 1:
        reloc = VEXA_RELOC_8;
        break;
      case 2:
        reloc = VEXA_RELOC_16;
        break;
      case 3:
        reloc = VEXA_RELOC_24;
        break;
      case 4:
        reloc = VEXA_RELOC_32;
        break;
      case 8:
        reloc = VEXA_RELOC_64;
        break;
      default:
        asm_error("unsupported VEXA relocation size %u", size);
        return;
    }
  } else if (const reloc_howto *howto =
                 output_handle ? vexa_howto_for_code(output_handle, reloc) : nullptr) {
    unsigned needed = vexa_get_reloc_size(howto);
    // A relocation wider than the field would patch bytes belonging to the next value, so it is
    // refused. A narrower one is allowed: the whole field is already zeroed and the fixup then
    // covers only the bytes the relocation needs. Without an output handle this check is skipped.
    if (needed > size) {
      if (size == 1)
        asm_error("%s relocations do not fit in %u byte", howto->reloc_name, size);
      else
        asm_error("%s relocations do not fit in %u bytes", howto->reloc_name, size);
      return;
    }
    size = needed;
  }
  fix_from_expr(fragment, static_cast<uint64_t>(position - fragment->literal), size, e, false, reloc);
}

// Stores a comma-separated list of operands. A size of 0 stands for the output's address size, and
// image_relative turns each operand into an image-relative reference, which only a plain symbol
// can be. An empty list stores nothing. The MRI comment cut off at the start is put back on both
// return paths.
void emit_integer_list(int size, int image_relative) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  if (at_statement_end()) {
    expect_statement_end();
    mri_restore_comment(cut, saved);
    return;
  }
  unsigned bytes = size == 0 ? address_bytes() : static_cast<unsigned>(size);
  unsigned count = 0;
  do {
    asm_expr e;
    e.md_word = 0;
    parse_data_expression(&e, bytes);
    if (image_relative) {
      if (e.op != EXPR_SYMBOL) asm_fatal("rva without symbol");
      e.op = EXPR_SYMBOL_RVA;
    }
    emit_value_with_reloc(&e, bytes, VEXA_RELOC_NONE);
    ++count;
  } while (*read_cursor++ == ',');
  // The loop condition steps over the character it tests, so the one that ended the list has to be
  // given back before the end of the statement is checked.
  --read_cursor;
  // In MRI mode an odd number of single bytes leaves the location on an odd boundary relative to
  // the start of the list, so alignment is left pending for whatever comes next.
  if (mri_mode && bytes == 1 && (count & 1)) mri_align_pending = true;
  expect_statement_end();
  mri_restore_comment(cut, saved);
}

void pseudo_integer_data(int size) { emit_integer_list(size, 0); }

void pseudo_rva(int size) { emit_integer_list(size, 1); }

// ---------------------------------------------------------------------------
// Strings

void stringer_append_char(int c, int width) {
  // Only a non-zero character is an error here: a zero matches what a section without contents
  // holds anyway.
  if (c && section_without_contents(current_section))
    asm_error("attempt to store non-empty string in section `%s'", section_name(current_section));
  if (width != 8 && width != 16 && width != 32 && width != 64)
    asm_internal_error("data", __LINE__, "stringer_append_char");
  unsigned bytes = static_cast<unsigned>(width / 8);
  char *p = frag_reserve_fixed(bytes);
  // The character goes in the lowest byte and the rest are zero, as little-endian order requires:
  // 'A' at width 32 is stored as 41 00 00 00.
  p[0] = static_cast<char>(c);
  if (bytes > 1) std::memset(p + 1, 0, bytes - 1);
}

void pseudo_string(int argument) {
  // The low bit is the flag for a terminating zero and the rest is the width, so 9 means 8-bit
  // characters with a zero and 32 means 32-bit characters without one.
  int width = argument & ~7;
  bool append_zero = argument & 1;
  if (current_section == absolute_section) {
    asm_error("strings must be placed into a section");
    skip_rest_of_statement();
    return;
  }
  bool in_debug = section_named(current_section, ".debug");
  if (!in_debug) dwarf1_file_name_next = false;
  if (*read_cursor == ' ') ++read_cursor;
  if (!is_end_char(*read_cursor)) {
    // Accepts quoted strings and <nn> character codes in any mixture. Commas are simply stepped
    // over, so adjacent items need none between them, and each quoted string gets its own
    // terminating zero when one is wanted. The loop stops at the first other character, which
    // expect_statement_end then judges.
    for (;;) {
      if (*read_cursor == ' ') ++read_cursor;
      char c = *read_cursor;
      if (c == '"') {
        ++read_cursor;
        std::string stored;
        // next_string_char returns 256 at the end of the string, a value outside the byte range,
        // so a zero byte inside the string does not end it.
        for (int ch; (ch = next_string_char()) != 256;) {
          stringer_append_char(ch, width);
          if (in_debug && dwarf1_file_name_next) stored.push_back(static_cast<char>(ch));
        }
        if (append_zero) stringer_append_char(0, width);
        // In a DWARF-1 .debug section the string after the file-name sequence
        // names the high-level source file.
        if (in_debug && dwarf1_file_name_next) listing_note_hll_file(stored.c_str());
        if (in_debug) dwarf1_file_name_next = false;
      } else if (c == '<') {
        ++read_cursor;
        // Only the low 8 bits of the number are used, whatever the width, and no zero is appended
        // after it.
        stringer_append_char(static_cast<int>(read_single_operand_value() & 0xff), width);
        if (*read_cursor != '>') {
          asm_error("expected <nn>");
          skip_rest_of_statement();
          return;
        }
        ++read_cursor;
      } else if (c == ',') {
        ++read_cursor;
      } else {
        break;
      }
    }
  }
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// LEB128

unsigned leb128_size(uint64_t value, int is_signed) {
  unsigned n = 0;
  if (is_signed) {
    int64_t v = static_cast<int64_t>(value);
    for (;;) {
      ++n;
      unsigned byte = static_cast<unsigned>(v & 0x7f);
      v >>= 7;  // arithmetic: the sign stays
      if ((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40))) return n;
    }
  }
  do {
    ++n;
    value >>= 7;
  } while (value);
  return n;
}

// The size is computed first so that every byte but the last can carry the continuation bit 0x80.
// Unsigned 300 has low bits 0x2c and 2 left over, giving ac 02. The caller must have room for
// leb128_size bytes.
unsigned write_leb128(char *position, uint64_t value, int is_signed) {
  unsigned n = leb128_size(value, is_signed);
  for (unsigned i = 0; i < n; ++i) {
    unsigned byte = static_cast<unsigned>(value & 0x7f);
    value = is_signed ? static_cast<uint64_t>(static_cast<int64_t>(value) >> 7) : value >> 7;
    if (i + 1 < n) byte |= 0x80;
    position[i] = static_cast<char>(byte);
  }
  return n;
}

unsigned write_big_leb128(char *position, const uint16_t *digits, int count, int is_signed) {
  if (count < 1) count = 1;
  // Reads bit k of the number as if it were endlessly long: past the last digit it returns fill,
  // so the final group can extend beyond the digits.
  auto bit = [&](long k, unsigned fill) -> unsigned {
    if (k >= 16L * count) return fill;
    return (digits[k / 16] >> (k % 16)) & 1u;
  };
  long total_bits = 16L * count;
  unsigned sign = is_signed ? bit(total_bits - 1, 0) : 0;
  // The bits the encoding needs: up to the highest bit that differs from the
  // sign, plus the sign bit itself for signed values.
  long highest = -1;
  for (long k = total_bits - 1; k >= 0; --k)
    if (bit(k, sign) != sign) {
      highest = k;
      break;
    }
  // For the single digit 0x0080 the highest significant bit is 7; signed, that needs 8 + 1 = 9
  // bits, so (9 + 6) / 7 = 2 groups, written 80 01. A value that is all sign bits still needs one
  // group.
  long needed = highest + 1 + (is_signed ? 1 : 0);
  if (needed < 1) needed = 1;
  unsigned groups = static_cast<unsigned>((needed + 6) / 7);
  if (position) {
    for (unsigned g = 0; g < groups; ++g) {
      unsigned byte = 0;
      for (unsigned b = 0; b < 7; ++b) byte |= bit(7L * g + b, sign) << b;
      if (g + 1 < groups) byte |= 0x80;
      position[g] = static_cast<char>(byte);
    }
  }
  return groups;
}

// Known values are encoded at once at their exact length; anything symbolic becomes a variable
// frag whose length is settled later. The expression is modified in place.
void emit_leb128_expr(asm_expr *e, int is_signed) {
  normalise_stored_operand(e);
  if (e->op == EXPR_CONSTANT && is_signed && (e->add_number < 0) != static_cast<bool>(e->extra_bit)) {
    // The 64-bit number's sign is not the value's: write it with its 65th bit.
    uint64_t v = static_cast<uint64_t>(e->add_number);
    for (int i = 0; i < 4; ++i) big_digits[i] = static_cast<uint16_t>(v >> (16 * i));
    // The fifth digit holds the true sign. For 2^63 the 64-bit number looks negative while
    // extra_bit is clear, so the digits are 0, 0, 0, 0x8000, 0 and the last of the ten bytes is 01
    // instead of 7f.
    big_digits[4] = e->extra_bit ? 0xffff : 0;
    e->op = EXPR_BIG;
    e->add_number = 5;
  }

  bool zero = e->op == EXPR_CONSTANT && e->add_number == 0;
  if (current_section == absolute_section) {
    if (!zero) asm_error("attempt to store value in absolute section");
    // One byte is the length of an encoded zero, the only value allowed here.
    absolute_section_offset += 1;
    return;
  }
  if (!zero && section_without_contents(current_section))
    asm_error("attempt to store non-zero value in section `%s'", section_name(current_section));
  // The frame optimiser follows LEB128 values of the frame sections but
  // never takes them.
  int leb128_mark = -1;
  eh_frame_check_value(e, &leb128_mark);

  if (e->op == EXPR_CONSTANT) {
    uint64_t v = static_cast<uint64_t>(e->add_number);
    char *p = frag_reserve_fixed(leb128_size(v, is_signed));
    write_leb128(p, v, is_signed);
  } else if (e->op == EXPR_BIG) {
    int count = static_cast<int>(e->add_number);
    if (!is_signed && count < BIG_DIGIT_COUNT && big_digits[count - 1] == 0xffff) big_digits[count++] = 0;
    // The first call has no position and only measures, so that exactly that much can be reserved
    // before the second call writes it.
    unsigned size = write_big_leb128(nullptr, big_digits, count, is_signed);
    char *p = frag_reserve_fixed(size);
    write_big_leb128(p, big_digits, count, is_signed);
  } else {
    // Ten bytes is the most a 64-bit value can need at 7 bits each. The signedness travels with
    // the frag because the encoding happens after this call.
    frag_close_variable(FRAG_LEB128, 10, 0, static_cast<uint32_t>(is_signed), expr_to_symbol(e), 0,
                        nullptr);
  }
}

void pseudo_leb128(int is_signed) { pseudo_leb128_checked(is_signed, nullptr); }

void pseudo_leb128_checked(int is_signed, void (*check)(const asm_expr *e, int is_signed)) {
  do {
    asm_expr e;
    e.md_word = 0;
    expression(&e);
    // The check sees the operand as parsed, before emit_leb128_expr normalises it, so it must cope
    // with missing or illegal expressions.
    if (check != nullptr) check(&e, is_signed);
    emit_leb128_expr(&e, is_signed);
  } while (*read_cursor++ == ',');
  --read_cursor;
  expect_statement_end();
}

// ---------------------------------------------------------------------------
// Floating values

int hex_float_bytes(int letter, char *out) {
  // Bytes are filled from the most significant end and the unused rest stays zero: 3f8 for 'f'
  // gives 3f 80 00 00 in significance order, stored as 00 00 80 3f. The buffer must hold up to 12
  // bytes.
  int length;
  switch (letter) {
    case 'f':
    case 'F':
    case 's':
    case 'S':
      length = 4;
      break;
    case 'd':
    case 'D':
    case 'r':
    case 'R':
      length = 8;
      break;
    case 'x':
    case 'X':
    case 'p':
    case 'P':
      length = 12;
      break;
    default:
      asm_error("unknown floating type type '%c'", letter);
      return -1;
  }
  std::memset(out, 0, static_cast<size_t>(length));
  auto hex = [](char c) { return ostrum_hex_value[static_cast<unsigned char>(c)]; };
  int pairs = 0;
  for (;;) {
    while (*read_cursor == '_') ++read_cursor;
    if (hex(*read_cursor) >= 16) break;
    if (pairs >= length) {
      asm_warning("floating point constant too large");
      return -1;
    }
    unsigned byte = static_cast<unsigned>(hex(*read_cursor++)) << 4;
    while (*read_cursor == '_') ++read_cursor;
    // An odd last digit stays in the high half of its byte, as if a zero followed it.
    if (hex(*read_cursor) < 16) byte |= hex(*read_cursor++);
    // The first pair is the most significant byte; the target is little-endian.
    out[length - 1 - pairs] = static_cast<char>(byte);
    ++pairs;
  }
  return length;
}

namespace {

// One floating operand at the cursor into bytes; false after an error (the
// statement has been skipped).
bool read_float_operand(int letter, char *bytes, int *length) {
  // Steps over an optional prefix such as 0f or 0d. The letter in it is not compared with the
  // directive's, which alone decides the format.
  if (read_cursor[0] == '0' && ostrum_char_is(read_cursor[1], OSTRUM_CHAR_ALPHA)) read_cursor += 2;
  if (*read_cursor == ':') {
    ++read_cursor;
    *length = hex_float_bytes(letter, bytes);
    if (*length < 0) {
      skip_rest_of_statement();
      return false;
    }
    return true;
  }
  if (const char *error = md_parse_float(letter, bytes, length)) {
    asm_error("bad floating literal: %s", error);
    skip_rest_of_statement();
    return false;
  }
  return true;
}

// On refusal the error is reported and the statement already skipped, so the caller only has to
// return.
bool float_storage_refused() {
  if (current_section == absolute_section) {
    asm_error("attempt to store float in absolute section");
    skip_rest_of_statement();
    return true;
  }
  if (section_without_contents(current_section)) {
    asm_error("attempt to store float in section `%s'", section_name(current_section));
    skip_rest_of_statement();
    return true;
  }
  return false;
}

// Must be at least as large as the longest format that hex_float_bytes or md_parse_float can
// write, as neither is told the buffer's size.
constexpr int kMaxFloatBytes = 16;

}  // namespace

void pseudo_float_data(int letter) {
  if (at_statement_end()) {
    expect_statement_end();
    return;
  }
  if (float_storage_refused()) return;
  do {
    char bytes[kMaxFloatBytes];
    int length = 0;
    if (*read_cursor == ' ') ++read_cursor;
    // Operands before a bad one have already been stored and stay; the rest of the statement is
    // dropped.
    if (!read_float_operand(letter, bytes, &length)) return;
    std::memcpy(frag_reserve_fixed(static_cast<uint64_t>(length)), bytes, static_cast<size_t>(length));
    if (*read_cursor == ' ') ++read_cursor;
  } while (*read_cursor++ == ',');
  --read_cursor;
  expect_statement_end();
}

// Takes a count, a mandatory comma and one value, which is parsed once and then copied count
// times. A zero or negative count stores nothing, though the value must still be valid.
void pseudo_float_space(int letter) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  int64_t count = read_absolute_value();
  if (*read_cursor != ',') {
    asm_error("missing value");
    skip_rest_of_statement();
    mri_restore_comment(cut, saved);
    return;
  }
  ++read_cursor;
  if (*read_cursor == ' ') ++read_cursor;
  char bytes[kMaxFloatBytes];
  int length = 0;
  if (!read_float_operand(letter, bytes, &length)) {
    mri_restore_comment(cut, saved);
    return;
  }
  for (int64_t i = 0; i < count; ++i)
    std::memcpy(frag_reserve_fixed(static_cast<uint64_t>(length)), bytes, static_cast<size_t>(length));
  expect_statement_end();
  mri_restore_comment(cut, saved);
}

// ---------------------------------------------------------------------------
// Explicit relocations

namespace {

const reloc_howto *generic_reloc_howto(const char *suffix) {
  static const struct {
    const char *name;
    vexa_reloc_code code;
  } kCodes[] = {{"none", VEXA_RELOC_NONE}, {"8", VEXA_RELOC_8}, {"16", VEXA_RELOC_16},
                {"32", VEXA_RELOC_32}, {"64", VEXA_RELOC_64}};
  for (const auto &entry : kCodes) {
    const char *a = suffix;
    const char *b = entry.name;
    while (*a && *b && ostrum_to_lower[static_cast<unsigned char>(*a)] == static_cast<unsigned char>(*b))
      ++a, ++b;
    // Both strings must end together, so 6 or 644 does not match 64. Only the suffix is lowered
    // because the table is already in lower case. The caller makes sure that output_handle is set.
    if (*a == 0 && *b == 0) return vexa_howto_for_code(output_handle, entry.code);
  }
  return nullptr;
}

bool has_prefix_ignoring_case(const char *text, const char *prefix) {
  for (; *prefix; ++text, ++prefix)
    if (ostrum_to_lower[static_cast<unsigned char>(*text)] !=
        ostrum_to_lower[static_cast<unsigned char>(*prefix)])
      return false;
  return true;
}

}  // namespace

// Takes an offset, a relocation name and an optional target expression, and queues a request
// instead of creating the fixup here. All error paths after the comment is cut go through give_up,
// which puts it back.
void pseudo_reloc(int) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  auto give_up = [&]() {
    skip_rest_of_statement();
    mri_restore_comment(cut, saved);
  };

  asm_expr e;
  e.md_word = 0;
  expression(&e);
  asm_symbol *offset_symbol;
  switch (e.op) {
    case EXPR_ILLEGAL:
    case EXPR_ABSENT:
    case EXPR_BIG:
    case EXPR_REGISTER:
      asm_error("missing or bad offset expression");
      give_up();
      return;
    case EXPR_CONSTANT:
      // A bare number is an offset into the current section: it is rewritten as the section symbol
      // plus that number, which stays in add_number, so 8 means eight bytes past the section's
      // start.
      e.add_symbol = section_symbol(current_section);
      symbol_mark_used_in_reloc(e.add_symbol);
      e.op = EXPR_SYMBOL;
      [[fallthrough]];
    default:
      offset_symbol = expr_to_symbol(&e);
      break;
  }

  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != ',') {
    asm_error("missing reloc type");
    give_up();
    return;
  }
  ++read_cursor;
  if (*read_cursor == ' ') ++read_cursor;
  char *name;
  char delimiter = scan_name(&name);
  const reloc_howto *howto = nullptr;
  if (output_handle) {
    if (has_prefix_ignoring_case(name, "VEXA_RELOC_"))
      howto = generic_reloc_howto(name + 11);
    else
      howto = vexa_howto_for_name(output_handle, name);
  }
  restore_delimiter(delimiter);
  if (!howto) {
    asm_error("unrecognized reloc type");
    give_up();
    return;
  }
  if (*read_cursor == ' ') ++read_cursor;

  // Without a target the request has no symbol and an addend of 0. A plain foo+4 is split into
  // symbol foo and addend 4, while a more complex expression is wrapped whole in a symbol and
  // leaves the addend at 0.
  asm_symbol *symbol = nullptr;
  int64_t addend = 0;
  if (*read_cursor == ',') {
    ++read_cursor;
    asm_expr target;
    target.md_word = 0;
    expression(&target);
    switch (target.op) {
      case EXPR_ABSENT:
        break;
      case EXPR_CONSTANT:
        addend = target.add_number;
        break;
      case EXPR_SYMBOL:
        symbol = target.add_symbol;
        addend = target.add_number;
        break;
      case EXPR_ILLEGAL:
      case EXPR_BIG:
      case EXPR_REGISTER:
        asm_error("bad reloc expression");
        give_up();
        return;
      default:
        symbol = expr_to_symbol(&target);
        break;
    }
  }

  unsigned line = 0;
  // The position is kept with the request so that a later complaint can point at this directive.
  const char *file = source_position(&line);
  reloc_request_add(offset_symbol, howto, symbol, addend, file, line);
  expect_statement_end();
  mri_restore_comment(cut, saved);
}
