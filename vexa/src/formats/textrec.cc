// Record codecs of the text object formats; see textrec.h.
#include "textrec.h"

#include <cstring>

#include <ostrum/chars.h>

// Formats whole records for four hex text formats, and reads the value and name fields of
// Tektronix records back. The formatters fill a buffer the caller has sized and add no terminating
// NUL; they answer the length written or the new end, which the caller needs to go on. The two
// field readers work within an end pointer and move the caller's cursor only on success, so a
// failed read leaves it at the start of the bad field.
const char _vexa_upper_hex_digits[17] = "0123456789ABCDEF";

unsigned _vexa_hex_digit_value(unsigned char c) { return ostrum_hex_value[c]; }

unsigned _vexa_hex_byte(const char *text)
{
  return (_vexa_hex_digit_value(static_cast<unsigned char>(text[0])) << 4) |
         _vexa_hex_digit_value(static_cast<unsigned char>(text[1]));
}

void _vexa_put_hex_byte(char *out, unsigned value)
{
  out[0] = _vexa_upper_hex_digits[(value >> 4) & 0xf];
  out[1] = _vexa_upper_hex_digits[value & 0xf];
}

// 0x80000000 and its sign-extended form 0xffffffff80000000 both pass and share their low 32 bits;
// 0x100000000 and 0xffffffff7fffffff do not pass.
bool _vexa_fits_32bit_field(uint64_t address)
{
  return address <= 0xffffffffu || address >= 0xffffffff80000000ull;
}

size_t _vexa_ihex_format_record(char *out, unsigned count, unsigned address, unsigned type,
                                const unsigned char *data)
{
  char *p = out;
  *p++ = ':';
  // The address can be added whole because only the low byte of the sum is used; the shifted copy
  // brings in its second byte.
  unsigned sum = count + (address >> 8) + address + type;
  _vexa_put_hex_byte(p, count), p += 2;
  _vexa_put_hex_byte(p, address >> 8), p += 2;
  _vexa_put_hex_byte(p, address), p += 2;
  _vexa_put_hex_byte(p, type), p += 2;
  for (unsigned i = 0; i < count; i++) {
    _vexa_put_hex_byte(p, data[i]), p += 2;
    sum += data[i];
  }
  // The two's complement makes all bytes of the record add up to 0 modulo 256. A record with count
  // 0, address 0 and type 1 sums to 1 and gets FF. The outer mask turns 0x100 into 00 when the low
  // byte of the sum is 0.
  _vexa_put_hex_byte(p, (0x100 - (sum & 0xff)) & 0xff), p += 2;
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

unsigned _vexa_srec_address_bytes(unsigned type)
{
  switch (type) {
  case 2:
  case 8:
    return 3;
  case 3:
  case 7:
    return 4;
  default:
    return 2;
  }
}

size_t _vexa_srec_format_record(char *out, unsigned type, uint64_t address,
                                const unsigned char *data, size_t count)
{
  unsigned abytes = _vexa_srec_address_bytes(type);
  // Counts what follows the length field: address, data and checksum. It must stay within 255, so
  // a type 3 record holds at most 250 data bytes.
  unsigned length = abytes + static_cast<unsigned>(count) + 1;
  char *p = out;
  *p++ = 'S';
  *p++ = static_cast<char>('0' + type);
  _vexa_put_hex_byte(p, length), p += 2;
  unsigned sum = length;
  for (unsigned i = abytes; i-- > 0;) {
    unsigned b = static_cast<unsigned>((address >> (8 * i)) & 0xff);
    _vexa_put_hex_byte(p, b), p += 2;
    sum += b;
  }
  for (size_t i = 0; i < count; i++) {
    _vexa_put_hex_byte(p, data[i]), p += 2;
    sum += data[i];
  }
  // One's complement of the low byte: type 9 with address 0 and no data has length 3 and sum 3,
  // and ends in FC.
  _vexa_put_hex_byte(p, 255 - (sum & 0xff)), p += 2;
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

unsigned _vexa_tekhex_weight(unsigned char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 40;
  switch (c) {
  case '$':
    return 36;
  case '%':
    return 37;
  case '.':
    return 38;
  case '_':
    return 39;
  default:
    return 0;
  }
}

char *_vexa_tekhex_put_value(char *out, uint64_t value)
{
  uint32_t v = static_cast<uint32_t>(value);
  unsigned digits = 1;
  // Testing the digit count first keeps the shift below 32 bits, where it is defined. Zero still
  // gets one digit and becomes "10"; 0x1234 becomes "41234".
  while (digits < 8 && (v >> (4 * digits)) != 0)
    digits++;
  *out++ = _vexa_upper_hex_digits[digits];
  for (unsigned i = digits; i-- > 0;)
    *out++ = _vexa_upper_hex_digits[(v >> (4 * i)) & 0xf];
  return out;
}

char *_vexa_tekhex_put_name(char *out, const char *name)
{
  size_t len = name ? std::strlen(name) : 0;
  if (len == 0) {
    *out++ = '1';
    *out++ = '$';
    return out;
  }
  if (len >= 16) {
    *out++ = '0';
    len = 16;
  } else {
    *out++ = _vexa_upper_hex_digits[len];
  }
  std::memcpy(out, name, len);
  return out + len;
}

bool _vexa_tekhex_read_value(const char **cursor, const char *end, uint64_t *value)
{
  const char *p = *cursor;
  if (p >= end)
    return false;
  unsigned n = _vexa_hex_digit_value(static_cast<unsigned char>(*p));
  if (n == 99)
    return false;
  // One digit cannot say 16, so 0 stands for it; 16 digits fill the 64-bit value exactly.
  if (n == 0)
    n = 16;
  p++;
  if (static_cast<size_t>(end - p) < n)
    return false;
  uint64_t v = 0;
  for (unsigned i = 0; i < n; i++) {
    unsigned d = _vexa_hex_digit_value(static_cast<unsigned char>(p[i]));
    if (d == 99)
      return false;
    v = (v << 4) | d;
  }
  *value = v;
  *cursor = p + n;
  return true;
}

bool _vexa_tekhex_read_name(const char **cursor, const char *end, char *name, size_t *length)
{
  const char *p = *cursor;
  if (p >= end)
    return false;
  unsigned n = _vexa_hex_digit_value(static_cast<unsigned char>(*p));
  if (n == 99)
    return false;
  if (n == 0)
    n = 16;
  p++;
  if (static_cast<size_t>(end - p) < n)
    return false;
  std::memcpy(name, p, n);
  name[n] = '\0';
  if (length)
    *length = n;
  *cursor = p + n;
  return true;
}

size_t _vexa_tekhex_format_record(char *out, char type, const char *payload, size_t length)
{
  // The length leaves out the '%' and the newline; its own two digits, the type and the checksum
  // make 5. An empty payload of type '8' weighs 0 + 5 + 8 = 13 and gives "%0580D".
  unsigned total = static_cast<unsigned>(length) + 5;
  out[0] = '%';
  _vexa_put_hex_byte(out + 1, total);
  out[3] = type;
  unsigned sum = _vexa_tekhex_weight(static_cast<unsigned char>(out[1])) +
                 _vexa_tekhex_weight(static_cast<unsigned char>(out[2])) +
                 _vexa_tekhex_weight(static_cast<unsigned char>(type));
  for (size_t i = 0; i < length; i++)
    sum += _vexa_tekhex_weight(static_cast<unsigned char>(payload[i]));
  _vexa_put_hex_byte(out + 4, sum & 0xff);
  std::memcpy(out + 6, payload, length);
  out[6 + length] = '\n';
  return length + 7;
}

size_t _vexa_verilog_format_address(char *out, uint64_t address)
{
  out[0] = '@';
  uint32_t a = static_cast<uint32_t>(address);
  for (unsigned i = 0; i < 8; i++)
    out[1 + i] = _vexa_upper_hex_digits[(a >> (28 - 4 * i)) & 0xf];
  out[9] = '\r';
  out[10] = '\n';
  return 11;
}

size_t _vexa_verilog_format_data(char *out, const unsigned char *data, size_t count,
                                 unsigned width)
{
  char *p = out;
  for (size_t i = 0; i < count; i++) {
    _vexa_put_hex_byte(p, data[i]), p += 2;
    // Six bytes 00 to 05 at width 4 give "00010203 0405": an unfinished word gets no space.
    if (width <= 1) {
      if (i + 1 < count)
        *p++ = ' ';
    } else if ((i + 1) % width == 0) {
      // A completed word is always followed by a space, the last one included.
      *p++ = ' ';
    }
  }
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}
