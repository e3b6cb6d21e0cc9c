// quirnel's output buffer, the direct formatters and the print callbacks of
// the printer record.
#include "output.h"

#include <cinttypes>
#include <cstdlib>

#include <unistd.h>

#include <ostrum/alloc.h>
#include <vexa/services.h>

#include "disassemble.h"

// Turns values and format strings into text without a formatted-print call wherever the shape is
// simple. The number formatters write into a caller's array and answer the end, so calls can be
// chained. The print callbacks share one path: the format is parsed into a prefix, one conversion
// and a suffix, the argument is formatted into a small local array, and the pieces go to a sink,
// either a stdio stream or a growing buffer. The general-formatter flag is tested at the head of
// both paths and diverts the work to the C library.
bool output_general_formatter = false;

namespace {

// Standard output's buffer while it is no terminal: stdio writes it whole
// each time it fills.
char output_block[kOutputBlock];

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void output_prepare() {
  // A variable that is set but empty counts as unset.
  const char *hook = getenv("QUIRNEL_GENERAL_FORMAT");
  output_general_formatter = hook != nullptr && *hook != '\0';
  // setvbuf must come before any other operation on the stream, and the array must last until
  // stdout is closed at exit, hence its static storage.
  if (!isatty(fileno(stdout))) setvbuf(stdout, output_block, _IOFBF, sizeof output_block);
}

int address_digits(const vexa *handle) {
  char text[VEXA_ADDRESS_TEXT_SIZE];
  // Address 0 serves as a sample: the length of its text is taken as the width for the whole
  // handle.
  vexa_format_address(handle, text, 0);
  return static_cast<int>(strlen(text));
}

char *put_hex(char *p, uint64_t value, int digits) {
  // The size 17 is 16 digits and the terminating zero, so a caller's array needs one octet beyond
  // the digits in this mode.
  if (output_general_formatter) return p + snprintf(p, 17, "%0*" PRIx64, digits, value);
  // Significant bits are rounded up to whole hex digits: 0x1ff has 55 leading zeros, so (64 - 55 +
  // 3) / 4 = 3. Zero is taken apart because __builtin_clzll(0) is undefined.
  int width = value == 0 ? 1 : (64 - __builtin_clzll(value) + 3) / 4;
  // The requested width is only a minimum: larger values keep all their digits, and smaller ones
  // gain leading zeros from the loop once the value has run out.
  if (width < digits) width = digits;
  // Two digits a step, from the right.
  int i = width;
  for (; i >= 2; i -= 2) {
    const unsigned octet = static_cast<unsigned>(value & 0xff);
    p[i - 1] = kHexDigits[octet & 0xf];
    p[i - 2] = kHexDigits[octet >> 4];
    value >>= 8;
  }
  // An odd width leaves one leading digit: 0x1ff writes "ff" in the loop, then "1" here.
  if (i == 1) p[0] = kHexDigits[value & 0xf];
  return p + width;
}

char *put_octet(char *p, uint8_t value) {
  if (output_general_formatter) return p + snprintf(p, 3, "%02x", value);
  p[0] = kHexDigits[value >> 4];
  p[1] = kHexDigits[value & 0xf];
  return p + 2;
}

char *put_unsigned(char *p, uint64_t value) {
  if (output_general_formatter) return p + snprintf(p, 21, "%" PRIu64, value);
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits. They come out lowest
  // first and are copied back reversed; the do loop lets zero yield "0".
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char *put_decimal(char *p, int64_t value) {
  if (output_general_formatter) return p + snprintf(p, 21, "%" PRId64, value);
  if (value >= 0) return put_unsigned(p, static_cast<uint64_t>(value));
  *p++ = '-';
  // Negating after the cast keeps the lowest int64_t defined: it becomes 9223372036854775808,
  // which has no positive int64_t form.
  return put_unsigned(p, -static_cast<uint64_t>(value));
}

namespace {

// The shape of a format string: literal text, or literal text around one
// plain conversion, or anything else (general).
enum class conversion { none, string, character, signed_int, unsigned_int, hex_int, hex_long_long, general };

// The suffix points into the caller's format string, so the parts are valid only as long as that
// string.
struct format_parts {
  conversion kind;
  size_t prefix;       // octets of literal text before the conversion (all of it for none)
  const char *suffix;  // literal text after the conversion
  size_t suffix_length;
};

// Splits "<%s>" into prefix length 1, a string conversion and suffix ">". Flags, widths, "%%" and
// a lone trailing percent sign all come out as general.
format_parts parse_format(const char *format) {
  // The printer's commonest call: one conversion alone.
  if (format[0] == '%' && format[1] != '\0' && format[2] == '\0') {
    switch (format[1]) {
      case 's': return {conversion::string, 0, nullptr, 0};
      case 'c': return {conversion::character, 0, nullptr, 0};
      case 'd': return {conversion::signed_int, 0, nullptr, 0};
      default: break;
    }
  }
  const char *percent = format;
  while (*percent != '\0' && *percent != '%') ++percent;
  const size_t prefix = static_cast<size_t>(percent - format);
  if (*percent == '\0') return {conversion::none, prefix, nullptr, 0};
  const char *c = percent + 1;
  conversion kind = conversion::general;
  switch (*c) {
    case 's': kind = conversion::string; break;
    case 'c': kind = conversion::character; break;
    case 'd': kind = conversion::signed_int; break;
    case 'u': kind = conversion::unsigned_int; break;
    case 'x': kind = conversion::hex_int; break;
    case 'l':
      // The tests stop at the first mismatch, so a format ending in "%l" is not read past its
      // zero. Other long forms such as "%ld" stay general.
      if (c[1] == 'l' && c[2] == 'x') {
        kind = conversion::hex_long_long;
        c += 2;
      }
      break;
    default: break;
  }
  if (kind == conversion::general) return {kind, 0, nullptr, 0};
  const char *suffix = ++c;
  while (*c != '\0' && *c != '%') ++c;
  // A second percent sign, even an escaped "%%", makes the whole format general.
  if (*c != '\0') return {conversion::general, 0, nullptr, 0};
  return {kind, prefix, suffix, static_cast<size_t>(c - suffix)};
}

// Formats one call into `sink`, whose append(text, length) adds octets and
// whose general(format, args) does the whole call the C library's way.
template <typename Sink>
int format_into(Sink &sink, const char *format, va_list args) {
  // The choice is made before any argument is fetched, so the general path receives the argument
  // list untouched.
  const format_parts parts = output_general_formatter ? format_parts{conversion::general, 0, nullptr, 0}
                                                      : parse_format(format);
  char number[24];
  const char *text = number;
  size_t length = 0;
  switch (parts.kind) {
    case conversion::general: return sink.general(format, args);
    case conversion::none:
      sink.append(format, parts.prefix);
      return static_cast<int>(parts.prefix);
    case conversion::string:
      text = va_arg(args, const char *);
      // What the C library prints for a null string.
      if (text == nullptr) text = "(null)";
      // A lone "%s" skips the separate strlen here and leaves the measuring to the sink.
      if (parts.prefix == 0 && parts.suffix_length == 0) return sink.append_string(text);
      length = strlen(text);
      break;
    case conversion::character:
      // A char argument arrives promoted to int. The length is fixed at 1, so a zero character is
      // also written and counted.
      number[0] = static_cast<char>(va_arg(args, int));
      length = 1;
      break;
    case conversion::signed_int:
      length = static_cast<size_t>(put_decimal(number, va_arg(args, int)) - number);
      break;
    case conversion::unsigned_int:
      length = static_cast<size_t>(put_unsigned(number, va_arg(args, unsigned)) - number);
      break;
    case conversion::hex_int:
      length = static_cast<size_t>(put_hex(number, va_arg(args, unsigned), 1) - number);
      break;
    case conversion::hex_long_long:
      length = static_cast<size_t>(put_hex(number, va_arg(args, unsigned long long), 1) - number);
      break;
  }
  if (parts.prefix != 0) sink.append(format, parts.prefix);
  sink.append(text, length);
  if (parts.suffix_length != 0) sink.append(parts.suffix, parts.suffix_length);
  return static_cast<int>(parts.prefix + length + parts.suffix_length);
}

struct stream_sink {
  FILE *stream;
  void append(const char *text, size_t length) { fwrite_unlocked(text, 1, length, stream); }
  int append_string(const char *text) {
    const size_t length = strlen(text);
    append(text, length);
    return static_cast<int>(length);
  }
  int general(const char *format, va_list args) { return vfprintf(stream, format, args); }
};

// Room for `more` octets and a terminating zero after what the buffer holds.
void reserve_text(growing_text_buffer *text, uint64_t more) {
  // The comparison is strict to keep an octet for the terminating zero. With size 16 and 10 used,
  // 5 more fit exactly; 6 more grow the buffer to 2 * (16 + 6) = 44.
  if (text->size - text->used > more) return;
  text->size = 2 * (text->size + more);
  // The buffer may move here, so pointers into it must be worked out again afterwards.
  text->buffer = static_cast<char *>(ostrum_realloc(text->buffer, text->size));
}

struct text_sink {
  growing_text_buffer *text;

  void append(const char *octets, size_t length) { growing_text_buffer_append(text, octets, length); }
  // Register names and mnemonics are a few characters: copied as they are
  // measured, in one pass.
  int append_string(const char *octets) {
    const uint64_t start = text->used;
    for (;;) {
      char *out = text->buffer + text->used;
      // The last octet is held back for the terminating zero, so the buffer must already have a
      // size of at least 1.
      char *const end = text->buffer + text->size - 1;
      while (out < end && *octets != '\0') *out++ = *octets++;
      text->used = static_cast<uint64_t>(out - text->buffer);
      *out = '\0';
      if (*octets == '\0') break;
      // Only the uncopied rest is measured, and the room made for it lets the next round finish.
      reserve_text(text, strlen(octets));
    }
    return static_cast<int>(text->used - start);
  }
  int general(const char *format, va_list args) {
    for (;;) {
      uint64_t space = text->size - text->used;
      va_list again;
      // vsnprintf uses up the list it is given, and a second round may need the arguments again.
      va_copy(again, args);
      int n = vsnprintf(text->buffer + text->used, space, format, again);
      va_end(again);
      if (n < 0) return n;
      // A result equal to the space means the text was cut, since the terminating zero needs an
      // octet too. The used count then stays put, and the next round overwrites the partial text.
      if (static_cast<uint64_t>(n) < space) {
        text->used += static_cast<uint64_t>(n);
        return n;
      }
      reserve_text(text, static_cast<uint64_t>(n));
    }
  }
};

}  // namespace

// The octets must not lie in this same buffer, since growing it can move or free them before the
// copy. A zero length still writes the terminating zero.
void growing_text_buffer_append(growing_text_buffer *text, const char *octets, uint64_t length) {
  reserve_text(text, length);
  memcpy(text->buffer + text->used, octets, length);
  text->used += length;
  text->buffer[text->used] = '\0';
}

int print_to_stream(void *stream, const char *format, ...) {
  stream_sink sink{static_cast<FILE *>(stream)};
  va_list args;
  va_start(args, format);
  int n = format_into(sink, format, args);
  va_end(args);
  return n;
}

// Text is added after what the buffer already holds, and the result counts only this call's
// octets.
int print_to_text_buffer(void *buffer, const char *format, ...) {
  text_sink sink{static_cast<growing_text_buffer *>(buffer)};
  va_list args;
  va_start(args, format);
  int n = format_into(sink, format, args);
  va_end(args);
  return n;
}
