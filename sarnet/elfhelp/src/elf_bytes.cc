// ELF byte access and the ELF helpers' messages.

#include <elfhelp/elf_bytes.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>

elf_fetch_fn fetch_value = nullptr;
elf_store_fn store_value = nullptr;

namespace {

unsigned long errors_reported = 0;

void print_message(const char *kind, const char *format, va_list args) {
  // The names and texts a message quotes come from the command line or the file: shown,
  // so that no byte of them breaks the message's line or drives the terminal.
  std::string text = format_shown(format, args);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: ", ostrum_program_name(), kind);
  std::fputs(text.c_str(), stderr);
}

// A width the callers never pass on purpose: stop at once rather than read or
// write a wrong number of bytes.
[[noreturn]] void unhandled_width(unsigned width) {
  elf_error("Unhandled data length: %d\n", static_cast<int>(width));
  std::abort();
}

bool writable_width(unsigned width) { return width == 1 || width == 2 || width == 3 || width == 4 || width == 8; }

} // namespace

void elf_error(const char *format, ...) {
  ++errors_reported;
  va_list args;
  va_start(args, format);
  print_message("Error", format, args);
  va_end(args);
}

unsigned long elf_error_count() { return errors_reported; }

void elf_warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_message("Warning", format, args);
  va_end(args);
}

uint64_t fetch_be_value(const uint8_t *bytes, unsigned width) {
  if (width < 1 || width > 8) unhandled_width(width);
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

uint64_t fetch_le_value(const uint8_t *bytes, unsigned width) {
  if (width < 1 || width > 8) unhandled_width(width);
  uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

void store_be_value(uint8_t *bytes, uint64_t value, unsigned width) {
  if (!writable_width(width)) unhandled_width(width);
  for (unsigned i = width; i > 0; --i) {
    bytes[i - 1] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

void store_le_value(uint8_t *bytes, uint64_t value, unsigned width) {
  if (!writable_width(width)) unhandled_width(width);
  for (unsigned i = 0; i < width; ++i) {
    bytes[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

int64_t fetch_signed_value(const uint8_t *bytes, unsigned width) {
  // Without a chosen reader there is no byte order to follow; the data of
  // every target of this system is little-endian.
  uint64_t value = (fetch_value != nullptr ? fetch_value : fetch_le_value)(bytes, width);
  if (width >= 1 && width <= 4) {
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    value = (value ^ sign) - sign;
  }
  return static_cast<int64_t>(value);
}

void fetch_64_as_halves(const uint8_t *bytes, uint32_t *high, uint32_t *low) {
  if (fetch_value == fetch_be_value) {
    *high = static_cast<uint32_t>(fetch_be_value(bytes, 4));
    *low = static_cast<uint32_t>(fetch_be_value(bytes + 4, 4));
  } else {
    *high = static_cast<uint32_t>(fetch_le_value(bytes + 4, 4));
    *low = static_cast<uint32_t>(fetch_le_value(bytes, 4));
  }
}
