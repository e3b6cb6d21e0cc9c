// quirnel's standard output at the speed of memory: one large stdio buffer
// (written in blocks of kOutputBlock octets when the output is no terminal),
// text written with the unlocked stdio calls, and direct formatters for the
// few shapes the hot listings print (hex of a fixed width, octets, decimal
// numbers, literal text around one plain conversion), instead of one
// formatted-print call per field.
//
// Everything still goes through stdout, so the order against the displays
// that print with printf, and the flush before every diagnostic, stay as
// they are.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Octets per write system call while standard output is no terminal.
inline constexpr size_t kOutputBlock = 64 * 1024;

// Gives standard output its large buffer; called once before anything is
// printed. A terminal keeps its line buffering, so a listing still shows
// line by line.
void output_prepare();

// Test hook: with QUIRNEL_GENERAL_FORMAT set in the environment, every direct
// formatter below and both print callbacks hand their work to the C library's
// formatted printing instead. The output must not change; the tests compare
// the two.
extern bool output_general_formatter;

// Writes to standard output.
inline void out_text(const char *text, size_t length) { fwrite_unlocked(text, 1, length, stdout); }
inline void out_text(const char *text) { fputs_unlocked(text, stdout); }
inline void out_char(char c) { putc_unlocked(c, stdout); }
inline void out_span(const char *begin, const char *end) { out_text(begin, static_cast<size_t>(end - begin)); }

// Direct formatters into a caller's array: each writes what the printf
// form named beside it writes (without the terminating zero) and answers
// the end of what it wrote.
char *put_hex(char *p, uint64_t value, int digits);  // "%0*" PRIx64, digits 1 to 16
char *put_octet(char *p, uint8_t value);             // "%02x"
char *put_decimal(char *p, int64_t value);           // "%" PRId64
char *put_unsigned(char *p, uint64_t value);         // "%" PRIu64
inline char *put_text(char *p, const char *text, size_t length) {
  std::memcpy(p, text, length);
  return p + length;
}

// One line of a listing gathered before it is written with one call. Whoever
// prints to standard output by any other way while a line is being gathered
// flushes the line first, so the order of the text stays as written.
class output_line {
public:
  output_line() = default;
  output_line(const output_line &) = delete;
  output_line &operator=(const output_line &) = delete;
  ~output_line() { flush(); }

  // At least `length` octets of room (and one more for a formatter's
  // terminating zero) at the answered position; `commit` takes what was
  // written there. At most kRoom octets at once.
  static constexpr size_t kRoom = 512;
  char *room(size_t length) {
    if (used_ + length + 1 > sizeof buffer_) flush();
    return buffer_ + used_;
  }
  void commit(char *end) { used_ = static_cast<size_t>(end - buffer_); }

  void text(const char *octets, size_t length) {
    if (length > kRoom) {
      flush();
      out_text(octets, length);
      return;
    }
    commit(put_text(room(length), octets, length));
  }
  void text(const char *octets) { text(octets, strlen(octets)); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void flush() {
    if (used_ != 0) out_text(buffer_, used_);
    used_ = 0;
  }

private:
  char buffer_[2 * kRoom];
  size_t used_ = 0;
};

// An address as the object's address format writes it: `digits` is 8 for
// files whose addresses print in 32 bits (only the low 32 bits shown), else
// 16. address_digits asks the library once for a handle.
struct vexa;
int address_digits(const vexa *handle);
inline char *put_address(char *p, uint64_t address, int digits) {
  return digits == 8 ? put_hex(p, static_cast<uint32_t>(address), 8) : put_hex(p, address, digits);
}

// The print callbacks of the printer record (declared with the record in
// disassemble.h), print_to_stream and print_to_text_buffer, format the shapes
// the printer and the dumper use (literal text, or literal text around one
// of %s, %c, %d, %u, %x and %llx without flags or width) directly and hand
// any other format to the C library.
