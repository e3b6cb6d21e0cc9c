// Library error codes, the replaceable diagnostic handler and the internal
// consistency checks.
#pragma once

#include <cstdarg>

#include <vexa/types.h>

// The one process-wide reason of the last failure. Success never clears it.
enum vexa_error_code : uint32_t {
  VEXA_E_NONE = 0,
  VEXA_E_SYSCALL = 1,
  VEXA_E_BAD_TARGET = 2,
  VEXA_E_WRONG_FORMAT = 3,
  VEXA_E_WRONG_OBJECT_FORMAT = 4,
  VEXA_E_INVALID_OPERATION = 5,
  VEXA_E_NO_MEMORY = 6,
  VEXA_E_NO_SYMBOLS = 7,
  VEXA_E_NO_ARMAP = 8,
  VEXA_E_NO_MORE_MEMBERS = 9,
  VEXA_E_MALFORMED_ARCHIVE = 10,
  VEXA_E_MISSING_DSO = 11,
  VEXA_E_UNRECOGNIZED = 12,
  VEXA_E_AMBIGUOUS = 13,
  VEXA_E_NO_CONTENTS = 14,
  VEXA_E_NONREPRESENTABLE = 15,
  VEXA_E_NO_DEBUG_SECTION = 16,
  VEXA_E_BAD_VALUE = 17,
  VEXA_E_TRUNCATED = 18,
  VEXA_E_TOO_BIG = 19,
  VEXA_E_UNHANDLED = 20,
  VEXA_E_ON_INPUT = 21,
  VEXA_E_INVALID_CODE = 22,
};

// Companions of VEXA_E_ON_INPUT: the handle the input error belongs to, the
// underlying code (0-20) and, for a failed system call, the system's reason as
// errno held it when the error was set: the report of the failed link comes
// after closes and frees that change errno.
extern vexa *vexa_input_handle;
extern vexa_error_code vexa_input_error;
extern int vexa_input_reason;

// Package label with its version in parentheses, a blank, the library version.
extern const char vexa_version_text[];

// Program name printed before every default diagnostic ("VEXA: " when unset).
extern const char *vexa_program_name;

vexa_error_code vexa_last_error(void);
// A code above 20 is an internal error (the process ends).
void vexa_set_error(vexa_error_code code);
void vexa_set_input_error(vexa *handle, vexa_error_code code);
// Message text of a code; codes above 22 give "#<invalid error code>".
const char *vexa_error_text(vexa_error_code code);
// Whether the code says a file could not be read at all ("memory exhausted",
// a failed system call), as opposed to what it holds: a recognition that
// ends so is reported with that reason, never as a file of unknown format.
bool vexa_error_is_unreadable(vexa_error_code code);
// Whether the code, after a member's recognition failed, says its bytes could
// not be had: unreadable as above, or cut short (a file truncated, also one cut
// while it was read). Such a member is an error naming it, never a member of
// no known format that a walk steps over or an index leaves out.
bool vexa_error_is_read_failure(vexa_error_code code);
// Prints "<message>: <text>" (or the text alone) on stderr.
void vexa_perror(const char *message);

typedef void (*vexa_error_handler_fn)(const char *format, va_list args);
typedef void (*vexa_assert_handler_fn)(const char *format, const char *version,
                                       const char *file, int line);

// The default handler: prefix, the format with its conversions (%pA section,
// %pB handle, the C conversions), newline, all on stderr.
void vexa_default_error_handler(const char *format, va_list args);
void _vexa_default_assert_handler(const char *format, const char *version,
                                  const char *file, int line);

// Passes the format and arguments to the installed error handler.
void _vexa_report_error(const char *format, ...);
// The same for a message that reports what the library left out and fails
// nothing (a table not made, a reference not followed): it reaches the handler
// as any other, and vexa_message_is_error answers false for it whatever its
// text says.
void _vexa_report_notice(const char *format, ...);
vexa_error_handler_fn vexa_install_error_handler(vexa_error_handler_fn handler);
// True when a message given to the error handler calls itself an error
// ("error:", "DWARF error", ...), in its format or, for a format of "%s", in
// its text, and was not given as a notice; the library often goes on after
// one, and a program that goes on too must still fail.
bool vexa_message_is_error(const char *format, va_list args);
vexa_assert_handler_fn vexa_install_assert_handler(vexa_assert_handler_fn handler);
void vexa_assign_program_name(const char *name);

// Reports "VEXA %s assertion fail %s:%d" and returns, recording a failure
// that makes the program's exit status 1 (ostrum_record_failure).
void _vexa_assertion_failed(const char *file, int line);
// Reports the internal error and ends the process with status 1 at once.
[[noreturn]] void _vexa_fatal_abort(const char *file, int line, const char *function);
void vexa_warn_deprecated(const char *what, const char *file, int line,
                          const char *function);

#define VEXA_ASSERT(expr)                                                      \
  do {                                                                         \
    if (!(expr)) _vexa_assertion_failed(__FILE__, __LINE__);                   \
  } while (0)
#define VEXA_FATAL() _vexa_fatal_abort(__FILE__, __LINE__, __func__)
