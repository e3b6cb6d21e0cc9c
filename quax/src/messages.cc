// Diagnostics: every message about the input is located at a source
// position and goes to standard error under a heading printed once per run.

#include "messages.h"
#include "listing.h"

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/outputs.h>
#include <ostrum/signals.h>
#include <ostrum/text.h>

#include <elfhelp/shown_text.h>

#include "input-file.h"

bool asm_warnings_suppressed = false;

namespace {

// Longer message texts are cut to this size.
constexpr size_t MESSAGE_BUFFER_SIZE = 2000;

unsigned warning_counter = 0;
unsigned error_counter = 0;
bool heading_printed = false;
// volatile: the crash handler reads these asynchronously.
volatile sig_atomic_t run_failed = 0;
const char *volatile output_file_name = nullptr;
// The temporary the object is written to, when there is one: the old object
// is removed through the folder it was made in.
const char *volatile output_temp_name = nullptr;

// Removes the old output of a failed run: beside the temporary through its
// folder's descriptor, or (written straight onto it) by its name when it is
// an ordinary file. Safe in a signal handler.
void remove_old_output() {
  const char *output = output_file_name;
  const char *temp = output_temp_name;
  if (!output) return;
  if (temp) {
    ostrum_temp_remove_beside(temp, output);
    return;
  }
  struct stat st;
  if (lstat(output, &st) == 0 && S_ISREG(st.st_mode)) unlink(output);
}

// A file name in a heading or a position as the names a message quotes show: control
// characters as ^X, then any byte that forms no character of the locale as <XX>. A line
// marker's name is the source's own text.
std::string shown_file(const char *file) {
  const asm_shown name(file);
  std::string text;
  asm_append_shown_text(text, name.text, std::strlen(name.text));
  return text;
}

void print_heading(const char *file) {
  if (heading_printed) return;
  heading_printed = true;
  if (file) fprintf(stderr, "%s: ", shown_file(file).c_str());
  fputs("Assembler messages:\n", stderr);
}

// The length of what format's first `length` bytes print with args.
size_t printed_length(const char *format, size_t length, va_list args) {
  std::string head(format, length);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, head.c_str(), copy);
  va_end(copy);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

// Whether a text needs no shown form: no control character but the tab, no
// byte past ASCII.
bool shows_plainly(const std::string &text) {
  for (unsigned char c : text)
    if (c != '\t' && !ostrum_char_is(c, OSTRUM_CHAR_PRINT)) return false;
  return true;
}

// The message text, cut to the buffer. The format is ours, and its newlines
// (some texts end in one) stay; what the text and character arguments (%s,
// %c) print comes from the input, and shows in its shown form. Each
// argument's bytes are found by measuring the format up to its start and to
// its end, so every conversion is left to the C library.
std::string format_message(const char *format, va_list args) {
  char buffer[MESSAGE_BUFFER_SIZE];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  std::string raw(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
  if (shows_plainly(raw)) return raw;
  std::string text;
  size_t done = 0;
  for (const char *p = format; *p != '\0';) {
    if (*p != '%') {
      ++p;
      continue;
    }
    const char *start = p++;
    // Flags, width, precision and length modifiers.
    while (*p != '\0' && std::strchr("-+ #0'123456789.*hlLqjzt", *p) != nullptr) ++p;
    if (*p == '\0') break;
    const char conversion = *p++;
    if (conversion != 's' && conversion != 'c') continue;
    const size_t begin = std::min(printed_length(format, start - format, args), raw.size());
    const size_t end = std::min(printed_length(format, p - format, args), raw.size());
    if (begin < done || end < begin) continue;
    text.append(raw, done, begin - done);
    asm_append_shown_text(text, raw.data() + begin, end - begin);
    done = end;
  }
  text.append(raw, done, std::string::npos);
  return text;
}

// The current position, the heading when not yet printed, then "FILE:LINE: ".
void print_position_prefix() {
  unsigned line = 0;
  const char *file = source_position(&line);
  print_heading(file);
  if (file) {
    if (line != 0)
      fprintf(stderr, "%s:%u: ", shown_file(file).c_str(), line);
    else
      fprintf(stderr, "%s: ", shown_file(file).c_str());
  }
}

// The position prefix, then word, the text and end; neither counted nor
// suppressed.
void report_with_prefix(const char *word, const char *end, const char *format, va_list args) {
  const std::string text = format_message(format, args);
  print_position_prefix();
  fprintf(stderr, "%s%s%s", word, text.c_str(), end);
}

void report(bool is_error, const char *file, unsigned line, const char *format, va_list args) {
  const std::string shown = format_message(format, args);
  const char *text = shown.c_str();
  if (is_error)
    ++error_counter;
  else
    ++warning_counter;
  // The listing shows each message under the statement that caused it.
  if (is_error)
    listing_note_error(text);
  else
    listing_note_warning(text);
  if (!file) file = source_position(&line);
  print_heading(file);
  const char *word = is_error ? "Error: " : "Warning: ";
  if (file) {
    if (line != 0)
      fprintf(stderr, "%s:%u: %s%s\n", shown_file(file).c_str(), line, word, text);
    else
      fprintf(stderr, "%s: %s%s\n", shown_file(file).c_str(), word, text);
  } else {
    fprintf(stderr, "%s%s\n", word, text);
  }
}

// ---------------------------------------------------------------------------
// Crash handling. Only async-signal-safe calls are made here: the message is
// built in a static buffer and written with write(2).

// Room for the heading and the position, each with a file name of up to 255 bytes
// shown at up to four bytes a byte, and the rest of the message.
char crash_text[4096];
size_t crash_length;

void crash_append(const char *text) {
  while (*text && crash_length < sizeof crash_text) crash_text[crash_length++] = *text++;
}

// A file name built in place, with nothing allocated and no call a signal handler may not
// make: a control character as ^X, DEL as ^?, and every byte above 127 as <XX>, as the
// messages show them in the C locale (the locale's characters are not looked up here).
void crash_append_shown(const char *text) {
  // Up to 255 bytes of the name; each byte is shown here by itself, since
  // decoding the locale's characters may load its tables, which a signal
  // handler must not.
  const char *end = text + strnlen(text, 255);
  static const char kHex[] = "0123456789ABCDEF";
  for (const char *p = text; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    char shown[4];
    unsigned size = 0;
    if (c < 0x20 || c == 0x7f) {
      shown[size++] = '^';
      shown[size++] = c == 0x7f ? '?' : static_cast<char>(c + 0x40);
    } else if (c >= 0x80) {
      shown[size++] = '<';
      shown[size++] = kHex[c >> 4];
      shown[size++] = kHex[c & 15];
      shown[size++] = '>';
    } else {
      shown[size++] = static_cast<char>(c);
    }
    for (unsigned i = 0; i < size && crash_length < sizeof crash_text; ++i) crash_text[crash_length++] = shown[i];
  }
}

void crash_append_unsigned(unsigned value) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && crash_length < sizeof crash_text) crash_text[crash_length++] = digits[--n];
}

void crash_handler(int signal_number) {
  run_failed = 1;
  crash_length = 0;
  unsigned line = 0;
  const char *file = source_position(&line);
  if (!heading_printed) {
    heading_printed = true;
    if (file) {
      crash_append_shown(file);
      crash_append(": ");
    }
    crash_append("Assembler messages:\n");
  }
  if (file) {
    crash_append_shown(file);
    crash_append(":");
    if (line != 0) {
      crash_append_unsigned(line);
      crash_append(":");
    }
    crash_append(" ");
  }
  crash_append("Internal error (");
  // The tables were built when the handlers were installed, so this only
  // reads them.
  const char *description = ostrum_signal_text(signal_number);
  crash_append(description != nullptr ? description : "Unknown signal");
  crash_append(").\nPlease report this bug.\n");
  size_t done = 0;
  while (done < crash_length) {
    ssize_t n = write(STDERR_FILENO, crash_text + done, crash_length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The exit hooks are not safe to run here; remove a half-built output
  // ourselves so that it is never mistaken for a good object.
  remove_old_output();
  ostrum_temp_remove_all_now();
  _exit(1);
}

}  // namespace

void asm_append_shown_text(std::string &out, const char *text, size_t length) {
  for (size_t at = 0; at < length;) {
    // A tab is blank space on every terminal and in every log: it stays.
    if (text[at] == '\t') {
      out += '\t';
      ++at;
      continue;
    }
    const shown_char shown = show_file_char(text + at, length - at);
    out.append(shown.text, shown.text_size);
    at += shown.length;
  }
}

unsigned asm_warning_count() { return warning_counter; }
unsigned asm_error_count() { return error_counter; }

void asm_warning(const char *format, ...) {
  if (asm_warnings_suppressed) return;
  va_list args;
  va_start(args, format);
  report(false, nullptr, 0, format, args);
  va_end(args);
}

void asm_warning_at(const char *file, unsigned line, const char *format, ...) {
  if (asm_warnings_suppressed) return;
  va_list args;
  va_start(args, format);
  report(false, file, line, format, args);
  va_end(args);
}

void asm_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(true, nullptr, 0, format, args);
  va_end(args);
}

void asm_error_at(const char *file, unsigned line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(true, file, line, format, args);
  va_end(args);
}

void asm_notice(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_with_prefix("", "", format, args);
  va_end(args);
}

void asm_fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_with_prefix("Fatal error: ", "\n", format, args);
  va_end(args);
  asm_mark_run_failed();
  remove_old_output();
  ostrum_exit(1);
}

void asm_internal_error(const char *file, int line, const char *function) {
  print_position_prefix();
  if (!file)
    fprintf(stderr, "Internal error (%s).\n", function ? function : "unknown");
  else if (function)
    fprintf(stderr, "Internal error in %s at %s:%d.\n", function, file, line);
  else
    fprintf(stderr, "Internal error at %s:%d.\n", file, line);
  fputs("Please report this bug.\n", stderr);
  asm_mark_run_failed();
  ostrum_exit(1);
}

void format_address_hex(char *buffer, int64_t value) {
  snprintf(buffer, 17, "%016" PRIx64, static_cast<uint64_t>(value));
}

void quax_internal_value_out_of_range(const char *prefix, int64_t value, int64_t min,
                                      int64_t max, const char *file, unsigned line,
                                      bool is_error) {
  if (!prefix) prefix = "";
  char text[MESSAGE_BUFFER_SIZE];
  if (min <= value && value <= max) {
    // In range but not aligned: the field takes multiples of max's lowest
    // set bit.
    if (max < 2) asm_internal_error("messages", __LINE__, "quax_internal_value_out_of_range");
    int64_t step = static_cast<int64_t>(static_cast<uint64_t>(max) & (0 - static_cast<uint64_t>(max)));
    snprintf(text, sizeof text, "%s out of domain (%" PRId64 " is not a multiple of %" PRId64 ")",
             prefix, value, step);
  } else if (value > -1024 && value < 1024 && min > -1024 && min < 1024 && max > -1024 &&
             max < 1024) {
    snprintf(text, sizeof text,
             "%s out of range (%" PRId64 " is not between %" PRId64 " and %" PRId64 ")", prefix,
             value, min, max);
  } else {
    char value_hex[17], min_hex[17], max_hex[17];
    format_address_hex(value_hex, value);
    format_address_hex(min_hex, min);
    format_address_hex(max_hex, max);
    snprintf(text, sizeof text, "%s out of range (0x%s is not between 0x%s and 0x%s)", prefix,
             value_hex, min_hex, max_hex);
  }
  if (is_error)
    asm_error_at(file, line, "%s", text);
  else
    asm_warning_at(file, line, "%s", text);
}

void warn_value_out_of_range(const char *prefix, int64_t value, int64_t min, int64_t max,
                             const char *file, unsigned line) {
  quax_internal_value_out_of_range(prefix, value, min, max, file, line, false);
}

void reject_value_out_of_range(const char *prefix, int64_t value, int64_t min, int64_t max,
                               const char *file, unsigned line) {
  quax_internal_value_out_of_range(prefix, value, min, max, file, line, true);
}

void install_crash_handlers() {
  // Built now: a handler must not allocate.
  ostrum_signal_tables_init();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = crash_handler;
  // The handler runs once: a second crash, even inside it, takes the
  // default action.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGSEGV, SIGILL, SIGABRT, SIGFPE}) sigaction(signal_number, &action, nullptr);
}

void messages_set_output_file(const char *name, const char *temp) {
  output_temp_name = temp;
  output_file_name = name;
}

bool asm_run_failed() { return run_failed != 0; }
void asm_mark_run_failed() { run_failed = 1; }

void messages_reset() {
  warning_counter = 0;
  error_counter = 0;
  heading_printed = false;
  asm_warnings_suppressed = false;
  run_failed = 0;
  output_file_name = nullptr;
  output_temp_name = nullptr;
}
