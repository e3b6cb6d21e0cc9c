// The reading primitives every display goes through: LEB128 numbers, fixed
// fields that never read past their data, and the number formatters with
// their rotating buffers.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <ostrum/alloc.h>

#include "dwarf_internal.h"

// Seven bits come from each byte, lowest group first: 0xe5 0x8e 0x26 gives 0x65 + (0x0e << 7) +
// (0x26 << 14) = 624485. The caller's pointer is not moved; length tells how far to go.
uint64_t decode_leb128(const uint8_t *data, const uint8_t *end, bool is_signed, unsigned *length, int *status) {
  uint64_t result = 0;
  unsigned shift = 0, count = 0;
  // Bit 1 means no final byte was seen and is cleared only when one arrives, so empty input gives
  // value 0, length 0 and status 1. Bit 2 records bits that did not fit.
  int state = 1;
  while (data < end) {
    const uint8_t b = *data++;
    ++count;
    const uint64_t bits = b & 0x7f;
    if (shift < 63) {
      result |= bits << shift;
      if ((result >> shift) != bits) state |= 2;
      shift += 7;
    } else if (shift == 63) {
      // The tenth byte holds bit 63 alone. Unsigned, the rest of it must be
      // clear; signed, the rest repeats bit 63 as the sign, so 0x7f (a
      // negative value) is as valid as 0.
      result |= bits << 63;
      if (is_signed ? (bits != 0 && bits != 0x7f) : bits > 1) state |= 2;
      shift += 7;
    } else if (bits != (is_signed && (result >> 63) != 0 ? 0x7f : 0)) {
      // Bytes past the tenth only pad: zeros, or for a negative signed
      // value the sign bits.
      state |= 2;
    }
    if ((b & 0x80) == 0) {
      state &= ~1;
      // Bit 0x40 of the last byte is the sign: the single byte 0x7e becomes -2 by filling from bit
      // 7 up. The shift test avoids an undefined shift of 64 or more.
      if (is_signed && shift < 64 && (b & 0x40) != 0) result |= ~uint64_t{0} << shift;
      break;
    }
  }
  if (length != nullptr) *length = count;
  if (status != nullptr) *status = state;
  return result;
}

namespace {

// The bare name of a source file: no directory, no extension.
void report_leb(int status, const char *file, unsigned line) {
  const char *base = std::strrchr(file, '/');
  base = base != nullptr ? base + 1 : file;
  // The cut is at the first dot, so "a.tab.cc" is reported as "a". Status bit 1 is tested first
  // below, so a number with both faults gives one message.
  const char *dot = std::strchr(base, '.');
  const int n = dot != nullptr ? static_cast<int>(dot - base) : static_cast<int>(std::strlen(base));
  // The line number is a source line: it always fits the 32-bit form.
  if (status & 1)
    elf_error("%.*s:%lu: end of data encountered whilst reading LEB\n", n, base, static_cast<unsigned long>(line));
  else if (status & 2)
    elf_error("%.*s:%lu: read LEB value is too large to store in destination variable\n", n, base,
              static_cast<unsigned long>(line));
}

// The buffers are handed out in turn, so a text stays intact through the next 15 value_text calls
// and is overwritten by the sixteenth. This lets one printf take several of them.
char text_buffers[16][64];
unsigned text_index;

}  // namespace

uint64_t read_leb_checked(const uint8_t *&p, const uint8_t *end, bool is_signed, unsigned width, const char *file,
                          unsigned line) {
  unsigned length = 0;
  int status = 0;
  uint64_t value = decode_leb128(p, end, is_signed, &length, &status);
  // The pointer moves even when the number is bad, so the caller continues after the bytes
  // consumed.
  p += length;
  // Width is the destination's size in bytes; 8 is left out because a shift by 64 is undefined.
  // For width 4, unsigned 0x100000001 is cut to 1 and flagged, while signed -1 is cut, extended
  // back to the same value and accepted.
  if (width < 8) {
    const uint64_t mask = (uint64_t{1} << (8 * width)) - 1;
    uint64_t kept = value & mask;
    if (is_signed && (kept >> (8 * width - 1)) != 0) kept |= ~mask;
    if (kept != value) status |= 2;
    value = kept;
  }
  report_leb(status, file, line);
  return value;
}

void print_leb128_value(const uint8_t *data, unsigned *length, const uint8_t *end, bool is_signed, const char *file,
                        unsigned line) {
  unsigned n = 0;
  int status = 0;
  const uint64_t value = decode_leb128(data, end, is_signed, &n, &status);
  if (length != nullptr) *length = n;
  // A number is printed only when it decoded without trouble; otherwise the message takes its
  // place. The length is set in both cases.
  if (status == 0)
    std::printf("%s", value_text(is_signed ? 'd' : 'u', value, 0));
  else
    report_leb(status & 1 ? 1 : 2, file, line);
}

uint64_t read_bounded(const uint8_t *p, unsigned count, const uint8_t *end, unsigned width) {
  // A request wider than the destination is reported, then cut to width.
  if (count > width) {
    elf_error("internal error: attempt to read %d bytes of data in to %d sized variable\n", static_cast<int>(count),
              static_cast<int>(width));
    count = width;
  }
  // A field cut off by the end is read from the bytes that remain: 4 bytes wanted with 2 left
  // becomes a 2-byte read. With none left the result is 0.
  if (p >= end)
    count = 0;
  else if (static_cast<uint64_t>(end - p) <= count)
    count = static_cast<unsigned>(end - p);
  if (count == 0 || count > 8) return 0;
  return fetch_value(p, count);
}

int64_t read_bounded_signed(const uint8_t *p, unsigned count, const uint8_t *end, unsigned width) {
  if (count > width) {
    elf_error("internal error: attempt to read %d bytes of data in to %d sized variable\n", static_cast<int>(count),
              static_cast<int>(width));
    count = width;
  }
  // The count is cut before the fetch, so the sign is taken from the bytes actually present.
  if (p >= end)
    count = 0;
  else if (static_cast<uint64_t>(end - p) <= count)
    count = static_cast<unsigned>(end - p);
  if (count == 0 || count > 8) return 0;
  return fetch_signed_value(p, count);
}

uint64_t read_bounded_advance(const uint8_t *&p, unsigned count, const uint8_t *end, unsigned width) {
  // The value is read first, from the old position. The move then uses the full count, even where
  // width limited the read.
  const uint64_t value = read_bounded(p, count, end, width);
  // Moving past end is kept from wrapping: later reads see end and give 0.
  p = bytes_left(p, end) >= count ? p + count : (p < end ? end : p);
  return value;
}

uint64_t read_initial_length(const uint8_t *&p, const uint8_t *end, unsigned *offset_size, unsigned *field_size) {
  uint64_t length = read_bounded_advance(p, 4, end);
  // This marker announces the 64-bit format, with the real length in the next 8 bytes. The length
  // field then takes 4 + 8 = 12 bytes, and later offsets take 8.
  if (length == 0xffffffff) {
    length = read_bounded_advance(p, 8, end);
    *offset_size = 8;
    *field_size = 12;
  } else {
    *offset_size = 4;
    *field_size = 4;
  }
  return length;
}

const char *value_text(char letter, uint64_t value, unsigned byte_count) {
  text_index = (text_index + 1) % 16;
  char *buffer = text_buffers[text_index];
  // A byte count asks for fixed-width hex whatever the letter. All 16 digits are written and the
  // result points at the last ones: 0x1234 with 4 bytes starts 8 digits in and reads 00001234.
  if (byte_count != 0) {
    std::snprintf(buffer, 64, "%016" PRIx64, value);
    const unsigned digits = 2 * (byte_count < 8 ? byte_count : 8);
    return buffer + 16 - digits;
  }
  switch (letter) {
    case 'u': std::snprintf(buffer, 64, "%" PRIu64, value); break;
    case 'd': std::snprintf(buffer, 64, "%" PRId64, static_cast<int64_t>(value)); break;
    default: std::snprintf(buffer, 64, "%" PRIx64, value); break;
  }
  return buffer;
}

void print_vma_column(uint64_t value, unsigned byte_count) { std::printf("%s ", value_text('x', value, byte_count)); }

void print_view_number(uint64_t value, unsigned byte_count) {
  // The "v" takes one column, so 8 bytes give 15 digits and 16 columns in all. The width is a
  // minimum: larger numbers are printed in full.
  const int width = byte_count == 0 ? 3 : static_cast<int>(2 * byte_count - 1);
  std::printf("v%0*" PRIx64 " ", width, value);
}

const uint8_t *print_byte_block(const uint8_t *data, uint64_t length, const uint8_t *end, char delimiter) {
  std::printf("%c%s byte block: ", delimiter, value_text('u', length, 0));
  if (data > end) return end;
  // The heading states the length as given, but only bytes before end are printed. The result
  // points just after the last one printed.
  const uint64_t n = length < bytes_left(data, end) ? length : bytes_left(data, end);
  for (uint64_t i = 0; i < n; ++i) std::printf("%x ", data[i]);
  return data + n;
}

void print_hex_bytes(unsigned printed, const uint8_t *data, uint64_t length) {
  // Each byte takes three columns of an 80-column line: after 20 printed columns, 19 bytes stay on
  // the line and 20 move to rows. Testing printed first keeps the unsigned subtraction from
  // wrapping.
  const bool one_line = dwarf_wide != 0 || (printed < 80 && length < (80 - printed) / 3);
  for (uint64_t i = 0; i < length; ++i) {
    // This also holds at i = 0, so the rows of 26 bytes begin on a fresh line.
    if (!one_line && i % 26 == 0) std::printf("\n");
    std::printf(" %02x", data[i]);
  }
}

void *realloc_array_or_die(void *block, uint64_t count, uint64_t size) {
  // The zero test must precede the division, and the division test keeps the product from
  // wrapping. The last test matters where size_t is narrower than 64 bits.
  if (size == 0 || count >= UINT64_MAX / size || count * size > SIZE_MAX) {
    // The count is shown as its low 32 bits, as the message always has.
    elf_error("Attempt to re-allocate an array with an excessive number of elements: 0x%lx\n",
              static_cast<unsigned long>(static_cast<uint32_t>(count)));
    ostrum_exit(1);
  }
  return ostrum_realloc(block, static_cast<size_t>(count * size));
}

void *calloc_array_or_die(uint64_t count, uint64_t size) {
  if (size == 0 || count >= UINT64_MAX / size || count * size > SIZE_MAX) {
    elf_error("Attempt to allocate a zero'ed array with an excessive number of elements: 0x%lx\n",
              static_cast<unsigned long>(static_cast<uint32_t>(count)));
    ostrum_exit(1);
  }
  return ostrum_calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

uint64_t read_encoded_pointer(const uint8_t *&p, unsigned encoding, const dwarf_section_image *section,
                              const uint8_t *end) {
  unsigned size;
  // The low three bits choose the size. Other codes use eh_pointer_size, a value set elsewhere,
  // which is why sizes of 0 and above 8 are tested below.
  switch (encoding & 7) {
    case 2: size = 2; break;
    case 3: size = 4; break;
    case 4: size = 8; break;
    default: size = eh_pointer_size; break;
  }
  if (size > bytes_left(p, end)) {
    elf_warn("Encoded value extends past end of section\n");
    // On failure p goes to end, so a caller looping up to end stops there; the 0 returned does not
    // itself signal an error.
    p = end;
    return 0;
  }
  if (size > 8) {
    elf_warn("Encoded size of %d is too large to read\n", static_cast<int>(size));
    p = end;
    return 0;
  }
  if (size == 0) {
    elf_warn("Encoded size of 0 is too small to read\n");
    p = end;
    return 0;
  }
  // Bit 8 makes the value signed, so a pc-relative one can point backwards: with section address
  // 0x1000, field offset 0x20 and value -0x10 the result is 0x1010.
  uint64_t value = (encoding & 8) != 0 ? static_cast<uint64_t>(fetch_signed_value(p, size)) : fetch_value(p, size);
  // Only pc-relative values are resolved here: the field's own address is
  // the section's address plus its offset in the section.
  if (((encoding >> 4) & 7) == 1 && section != nullptr && section->start != nullptr)
    value += section->address + static_cast<uint64_t>(p - section->start);
  // The pointer moves only now because the address computed above depends on where the field
  // starts.
  p += size;
  return value;
}
