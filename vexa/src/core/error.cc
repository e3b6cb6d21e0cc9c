// Error codes, the diagnostic handler with its own conversions, assertions and
// internal-error aborts.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/text.h>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

vexa *vexa_input_handle = nullptr;
vexa_error_code vexa_input_error = VEXA_E_NONE;
int vexa_input_reason = 0;
const char vexa_version_text[] = "(tarvo-v1.0.11) 2.35";
const char *vexa_program_name = nullptr;

namespace {

vexa_error_code current_error = VEXA_E_NONE;
vexa_error_handler_fn error_handler = vexa_default_error_handler;
vexa_assert_handler_fn assert_handler = _vexa_default_assert_handler;
unsigned deprecated_warned_mask = 0;
const char *deprecated_callers[32];

constexpr const char *error_messages[] = {
    "no error",
    "system call error",
    "invalid vexa target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run pemmick to add one",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "sorry, cannot handle this file",
    "error reading %s: %s",
    "#<invalid error code>",
};
static_assert(sizeof(error_messages) / sizeof(error_messages[0]) == 23);

// ---- The diagnostic formatter ----

constexpr int MAX_ARGS = 9;

enum arg_type { ARG_NONE, ARG_INT, ARG_LONG, ARG_LONG_LONG, ARG_DOUBLE, ARG_LONG_DOUBLE, ARG_PTR };

union arg_value {
  int i;
  long l;
  long long ll;
  double d;
  long double ld;
  const void *p;
};

// One parsed conversion.
struct conversion {
  std::string flags;
  int width_arg = -1;      // argument index of a '*' width, else -1
  std::string width_text;  // literal digits
  bool has_precision = false;
  int precision_arg = -1;
  std::string precision_text;
  int length = 0;  // 0 none, 1 'l', 2 'll'/'L'; -1 'h'
  char letter = 0;
  char p_kind = 0;  // 'A' or 'B' after %p
  int value_arg = -1;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional positional selector "N$" with N from 1 to 9; answers the index or -1.
int take_position(const char *&p) {
  if (p[0] >= '1' && p[0] <= '9' && p[1] == '$') {
    int n = p[0] - '0';
    p += 2;
    return n - 1;
  }
  return -1;
}

int next_index(int &counter, const char *routine) {
  int index = counter++;
  if (index >= MAX_ARGS) _vexa_fatal_abort(__FILE__, __LINE__, routine);
  return index;
}

void assign_type(arg_type *types, int index, arg_type type) {
  types[index] = type;
}

// Parses the conversion starting after '%'; advances p past it.
conversion parse_conversion(const char *&p, int &counter, arg_type *types, const char *routine) {
  conversion c;
  int position = take_position(p);
  while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr) {
    if (*p != 'I') c.flags += *p;
    ++p;
  }
  if (*p == '*') {
    ++p;
    int pos = take_position(p);
    c.width_arg = pos >= 0 ? pos : next_index(counter, routine);
    assign_type(types, c.width_arg, ARG_INT);
  } else {
    while (is_digit(*p)) c.width_text += *p++;
  }
  if (*p == '.') {
    ++p;
    c.has_precision = true;
    if (*p == '*') {
      ++p;
      int pos = take_position(p);
      c.precision_arg = pos >= 0 ? pos : next_index(counter, routine);
      assign_type(types, c.precision_arg, ARG_INT);
    } else {
      while (is_digit(*p)) c.precision_text += *p++;
    }
  }
  while (*p == 'h' || *p == 'l' || *p == 'L') {
    if (*p == 'h') c.length = -1;
    else if (*p == 'l') c.length = c.length < 0 ? 1 : c.length + 1;
    else c.length = 2;
    ++p;
  }
  if (c.length > 2) c.length = 2;
  c.letter = *p;
  if (c.letter == '\0') _vexa_fatal_abort(__FILE__, __LINE__, routine);
  ++p;
  arg_type type = ARG_NONE;
  switch (c.letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      type = c.length == 2 ? ARG_LONG_LONG : c.length == 1 ? ARG_LONG : ARG_INT;
      break;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      type = c.length > 0 ? ARG_LONG_DOUBLE : ARG_DOUBLE;
      break;
    case 's':
      type = ARG_PTR;
      break;
    case 'p':
      type = ARG_PTR;
      if (*p == 'A' || *p == 'B') c.p_kind = *p++;
      break;
    default:
      _vexa_fatal_abort(__FILE__, __LINE__, routine);
  }
  c.value_arg = position >= 0 ? position : next_index(counter, routine);
  assign_type(types, c.value_arg, type);
  return c;
}

// Scans the format to learn the argument types, then fetches the arguments.
int fetch_arguments(const char *format, va_list ap, arg_value *values) {
  arg_type types[MAX_ARGS] = {};
  int counter = 0;
  int highest = -1;
  for (const char *p = format; *p != '\0';) {
    if (*p != '%') { ++p; continue; }
    ++p;
    if (*p == '%') { ++p; continue; }
    conversion c = parse_conversion(p, counter, types, "_vexa_scan_format");
    for (int index : {c.width_arg, c.precision_arg, c.value_arg})
      if (index > highest) highest = index;
  }
  for (int i = 0; i <= highest; ++i) {
    switch (types[i]) {
      case ARG_INT: values[i].i = va_arg(ap, int); break;
      case ARG_LONG: values[i].l = va_arg(ap, long); break;
      case ARG_LONG_LONG: values[i].ll = va_arg(ap, long long); break;
      case ARG_DOUBLE: values[i].d = va_arg(ap, double); break;
      case ARG_LONG_DOUBLE: values[i].ld = va_arg(ap, long double); break;
      case ARG_PTR: values[i].p = va_arg(ap, const void *); break;
      case ARG_NONE: _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_scan_format");
    }
  }
  return highest + 1;
}

int abs_int(int v) { return v < 0 ? (v == -2147483647 - 1 ? 2147483647 : -v) : v; }

// A name or text a message quotes (a file's, a member's, a section's, a symbol's), each
// control character shown as ^X so that its bytes never break the message's line or
// reach the terminal as commands.
std::string shown(const char *text) {
  char *form = ostrum_shown_name(text != nullptr ? text : "");
  std::string out = form;
  std::free(form);
  return out;
}

// Prints "%pA": a section, with its group in brackets when it is a member of
// an ELF section group (and not the group section itself).
int print_section(FILE *stream, const vexa_section *section) {
  const char *name = section->name != nullptr ? section->name : "";
  vexa *owner = section->owner;
  if (owner != nullptr && owner->target != nullptr &&
      owner->target->file_flavour == VEXA_FLAVOUR_ELF && (section->flags & GROUP) == 0 &&
      owner->target->is_group_member != nullptr &&
      owner->target->is_group_member(owner, section) &&
      owner->target->group_signature != nullptr) {
    const char *group = owner->target->group_signature(owner, section);
    if (group != nullptr) return std::fprintf(stream, "%s[%s]", shown(name).c_str(), shown(group).c_str());
  }
  return std::fprintf(stream, "%s", shown(name).c_str());
}

// A handle as messages name it: archive(member) when it lives in a normal
// archive, else its file name.
std::string handle_name(const vexa *handle) {
  std::string name = handle->file_name != nullptr ? handle->file_name : "";
  const vexa *container = handle->container;
  if (container != nullptr && !container->thin_archive)
    return std::string(container->file_name != nullptr ? container->file_name : "") + "(" + name + ")";
  return name;
}

// Prints "%pB".
int print_handle(FILE *stream, const vexa *handle) {
  return std::fprintf(stream, "%s", shown(handle_name(handle).c_str()).c_str());
}

int print_conversion(FILE *stream, const conversion &c, const arg_value *values) {
  if (c.letter == 'p' && c.p_kind == 'A') {
    const auto *section = static_cast<const vexa_section *>(values[c.value_arg].p);
    if (section == nullptr) _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_print_format");
    return print_section(stream, section);
  }
  if (c.letter == 'p' && c.p_kind == 'B') {
    const auto *handle = static_cast<const vexa *>(values[c.value_arg].p);
    if (handle == nullptr) _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_print_format");
    return print_handle(stream, handle);
  }
  std::string spec = "%" + c.flags;
  if (c.width_arg >= 0) spec += std::to_string(abs_int(values[c.width_arg].i));
  else spec += c.width_text;
  if (c.has_precision) {
    spec += '.';
    if (c.precision_arg >= 0) spec += std::to_string(abs_int(values[c.precision_arg].i));
    else spec += c.precision_text;
  }
  const arg_value &v = values[c.value_arg];
  switch (c.letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      // The 64-bit length of this host is "ll".
      if (c.length == 2) return std::fprintf(stream, (spec + "ll" + c.letter).c_str(), v.ll);
      if (c.length == 1) return std::fprintf(stream, (spec + "l" + c.letter).c_str(), v.l);
      return std::fprintf(stream, (spec + c.letter).c_str(), v.i);
    case 'e': case 'E': case 'f': case 'g': case 'G':
      if (c.length > 0) return std::fprintf(stream, (spec + "L" + c.letter).c_str(), v.ld);
      return std::fprintf(stream, (spec + c.letter).c_str(), v.d);
    case 's':
      return std::fprintf(stream, (spec + 's').c_str(),
                          v.p != nullptr ? shown(static_cast<const char *>(v.p)).c_str() : "(null)");
    default:
      return std::fprintf(stream, (spec + 'p').c_str(), v.p);
  }
}

void print_format(FILE *stream, const char *format, const arg_value *values) {
  arg_type types[MAX_ARGS] = {};
  int counter = 0;
  for (const char *p = format; *p != '\0';) {
    if (*p != '%') {
      const char *run = p;
      while (*p != '\0' && *p != '%') ++p;
      if (std::fwrite(run, 1, p - run, stream) != static_cast<size_t>(p - run)) return;
      continue;
    }
    ++p;
    if (*p == '%') {
      ++p;
      if (std::fputc('%', stream) == EOF) return;
      continue;
    }
    conversion c = parse_conversion(p, counter, types, "_vexa_print_format");
    if (print_conversion(stream, c, values) < 0) return;
  }
}

}  // namespace

vexa_error_code vexa_last_error(void) { return current_error; }

void vexa_set_error(vexa_error_code code) {
  if (code > VEXA_E_UNHANDLED) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_set_error");
  current_error = code;
}

void vexa_set_input_error(vexa *handle, vexa_error_code code) {
  if (code > VEXA_E_UNHANDLED) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_set_input_error");
  vexa_input_handle = handle;
  vexa_input_error = code;
  vexa_input_reason = code == VEXA_E_SYSCALL ? errno : 0;
  current_error = VEXA_E_ON_INPUT;
}

bool vexa_error_is_unreadable(vexa_error_code code) {
  return code == VEXA_E_NO_MEMORY || code == VEXA_E_SYSCALL;
}

bool vexa_error_is_read_failure(vexa_error_code code) {
  return vexa_error_is_unreadable(code) || code == VEXA_E_TRUNCATED;
}

const char *vexa_error_text(vexa_error_code code) {
  if (code == VEXA_E_ON_INPUT) {
    const char *inner = vexa_input_error == VEXA_E_SYSCALL ? ostrum_strerror(vexa_input_reason)
                                                            : vexa_error_text(vexa_input_error);
    // Built texts are kept for the life of the process (callers hold on to
    // them freely); equal texts are kept once.
    static std::set<std::string> built;
    try {
      // A member is named with its archive, as every message names it.
      std::string name = vexa_input_handle != nullptr ? handle_name(vexa_input_handle) : "";
      std::string text = "error reading " + name + ": " + inner;
      return built.insert(std::move(text)).first->c_str();
    } catch (...) {
      return inner;
    }
  }
  if (code == VEXA_E_SYSCALL) return ostrum_strerror(errno);
  if (code > VEXA_E_INVALID_CODE) code = VEXA_E_INVALID_CODE;
  return error_messages[code];
}

void vexa_perror(const char *message) {
  std::fflush(stdout);
  const char *text = vexa_error_text(current_error);
  if (message != nullptr && *message != '\0') std::fprintf(stderr, "%s: %s\n", message, text);
  else std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void vexa_default_error_handler(const char *format, va_list args) {
  arg_value values[MAX_ARGS] = {};
  va_list ap;
  va_copy(ap, args);
  fetch_arguments(format, ap, values);
  va_end(ap);
  std::fflush(stdout);
  if (vexa_program_name != nullptr) std::fprintf(stderr, "%s: ", vexa_program_name);
  else std::fprintf(stderr, "VEXA: ");
  print_format(stderr, format, values);
  // A message ends its line once: a format that ends with its own newline (a reopen that
  // failed, a plugin that would not load) is not followed by a blank line.
  const size_t length = std::strlen(format);
  if (length == 0 || format[length - 1] != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

void _vexa_default_assert_handler(const char *format, const char *version, const char *file,
                                  int line) {
  _vexa_report_error(format, version, file, line);
}

void _vexa_report_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  error_handler(format, ap);
  va_end(ap);
}

namespace {
// Set while a notice is with the handler, so that the handler's own test of the
// message sees its kind.
bool reporting_notice = false;
}  // namespace

void _vexa_report_notice(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const bool outer = reporting_notice;
  reporting_notice = true;
  error_handler(format, ap);
  reporting_notice = outer;
  va_end(ap);
}

vexa_error_handler_fn vexa_install_error_handler(vexa_error_handler_fn handler) {
  vexa_error_handler_fn previous = error_handler;
  error_handler = handler;
  return previous;
}

bool vexa_message_is_error(const char *format, va_list args) {
  if (reporting_notice) return false;
  if (std::strstr(format, "error") != nullptr) return true;
  if (std::strcmp(format, "%s") != 0) return false;
  va_list ap;
  va_copy(ap, args);
  const char *text = va_arg(ap, const char *);
  va_end(ap);
  return text != nullptr && std::strstr(text, "error") != nullptr;
}

vexa_assert_handler_fn vexa_install_assert_handler(vexa_assert_handler_fn handler) {
  vexa_assert_handler_fn previous = assert_handler;
  assert_handler = handler;
  return previous;
}

void vexa_assign_program_name(const char *name) { vexa_program_name = name; }

namespace {

// The compiler names a source file as the build gave it: an absolute path, or a path from
// the build folder. Reports name it from the repository's root, the same on every machine.
const char *repository_path(const char *file) {
  if (file == nullptr) return file;
  for (const char *prefix : {OBJTOOLS_SOURCE_ROOT, OBJTOOLS_SOURCE_FROM_BUILD}) {
    size_t n = std::strlen(prefix);
    while (n != 0 && prefix[n - 1] == '/') --n;
    if (n != 0 && std::strncmp(file, prefix, n) == 0 && file[n] == '/') {
      const char *rest = file + n;
      while (*rest == '/') ++rest;
      return rest;
    }
  }
  return file;
}

}  // namespace

void _vexa_assertion_failed(const char *file, int line) {
  // The program goes on, but its exit status must not claim success.
  ostrum_record_failure();
  assert_handler("VEXA %s assertion fail %s:%d", vexa_version_text, repository_path(file), line);
}

void _vexa_fatal_abort(const char *file, int line, const char *function) {
  file = repository_path(file);
  if (function != nullptr)
    _vexa_report_error("VEXA %s internal error, aborting at %s:%d in %s\n", vexa_version_text,
                       file, line, function);
  else
    _vexa_report_error("VEXA %s internal error, aborting at %s:%d\n", vexa_version_text, file,
                       line);
  _vexa_report_error("Please report this bug.\n");
  std::fflush(stderr);
  std::_Exit(1);
}

void vexa_warn_deprecated(const char *what, const char *file, int line, const char *function) {
  // One warning per caller: callers are told apart by their function name (or,
  // without one, by the file and line text).
  const char *key = function != nullptr ? function : file;
  for (unsigned i = 0; i < 32; ++i) {
    if ((deprecated_warned_mask & (1u << i)) == 0) {
      deprecated_callers[i] = key;
      deprecated_warned_mask |= 1u << i;
      break;
    }
    if (deprecated_callers[i] == key || (key != nullptr && deprecated_callers[i] != nullptr &&
                                         std::strcmp(deprecated_callers[i], key) == 0))
      return;
  }
  std::fflush(stdout);
  if (function != nullptr)
    std::fprintf(stderr, "Deprecated %s called at %s line %d in %s\n", what, file, line, function);
  else
    std::fprintf(stderr, "Deprecated %s called\n", what);
}
