// Diagnostics of the assembler: warnings, errors, fatal and internal errors,
// and the range messages for values that do not fit a field. Every message is
// located at a source position and goes to standard error; the first message
// of a run is preceded by a heading.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include <ostrum/text.h>

// A file name from the command line or a file as a message shows it: each
// control character as ^X (ostrum_shown_name), so its bytes never break the
// message's line or reach the terminal as commands. For the arguments of the
// messages below: asm_error("can't open %s", asm_shown(name).text).
struct asm_shown {
  explicit asm_shown(const char *name) : text(ostrum_shown_name(name ? name : "")) {}
  ~asm_shown() { std::free(text); }
  asm_shown(const asm_shown &) = delete;
  asm_shown &operator=(const asm_shown &) = delete;
  char *text;
};

// Text from the input as every message shows it, appended to out: a tab as
// itself, any other control character as ^X (delete as ^?), a byte that
// forms no character of the locale as <XX>. The text and character
// arguments of the messages below go through it on their own, and so does
// what .print writes.
void asm_append_shown_text(std::string &out, const char *text, size_t length);

// Counts of the warnings and errors reported so far. main reads them to decide
// whether the object file is written and what the exit status is.
unsigned asm_warning_count();
unsigned asm_error_count();

// Set by the option that turns warnings off; errors are never suppressed.
extern bool asm_warnings_suppressed;

// A warning (counted) at the current position, or at file:line (a null file
// means the current position).
void asm_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void asm_warning_at(const char *file, unsigned line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// An error (counted): the object file is not written.
void asm_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void asm_error_at(const char *file, unsigned line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The position prefix and the text; not counted and not a warning.
void asm_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reports and ends the run with status 1; a partly written output is removed.
[[noreturn]] void asm_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A failed consistency check: source file name without extension (or null),
// line, function (or null). Ends the run.
[[noreturn]] void asm_internal_error(const char *file, int line, const char *function);

// Range messages: the value is outside [min, max], or inside it but not a
// multiple of max's lowest set bit.
void warn_value_out_of_range(const char *prefix, int64_t value, int64_t min, int64_t max,
                             const char *file, unsigned line);
void reject_value_out_of_range(const char *prefix, int64_t value, int64_t min, int64_t max,
                               const char *file, unsigned line);
void quax_internal_value_out_of_range(const char *prefix, int64_t value, int64_t min,
                                      int64_t max, const char *file, unsigned line,
                                      bool is_error);

// Writes value as 16 lower-case hexadecimal digits and a NUL (17 bytes).
void format_address_hex(char *buffer, int64_t value);

// Installs the crash-signal handlers (segmentation fault, illegal instruction,
// abort, floating-point error). Called by main at start-up.
void install_crash_handlers();

// The name of the output file being written, or null before one is chosen,
// and the temporary it is written to (null when written straight onto it).
// A fatal error removes it when it is an ordinary file, through the folder
// the temporary was made in.
void messages_set_output_file(const char *name, const char *temp = nullptr);

// Marks the run as failed: set by fatal and internal errors and crash signals
// before the exit hooks run, so that the output is deleted, never written.
bool asm_run_failed();
void asm_mark_run_failed();

// Back to the start-of-run state (counters, heading, flags); for tests that
// run many cases in one process.
void messages_reset();
