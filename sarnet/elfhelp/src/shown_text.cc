// The shown form of file text (see shown_text.h).
#include <elfhelp/shown_text.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

#include <ostrum/chars.h>

// Turns bytes taken from files into text that can be printed, and formats messages around them.
// Each walk alternates between a run of printable bytes, copied in one piece, and a single call of
// show_file_char, which answers the replacement text and how many input bytes it stands for. The
// printf-like formatter sends string and character arguments through the same walk and leaves
// numbers and pointers to snprintf. No state is kept between calls.
bool text_shows_as_itself(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!ostrum_char_is(static_cast<unsigned char>(text[i]), OSTRUM_CHAR_PRINT)) return false;
  return true;
}

// Tabs pass unchanged here, and newlines too when line_ends is set; append_shown_text makes no
// such exception.
void write_shown_text(FILE *stream, const char *text, size_t length, bool line_ends) {
  const char *end = text + length;
  for (const char *p = text; p < end;) {
    const char *run = p;
    while (run < end && (*run == '\t' || (line_ends && *run == '\n') ||
                         ostrum_char_is(static_cast<unsigned char>(*run), OSTRUM_CHAR_PRINT)))
      ++run;
    if (run != p) {
      std::fwrite(p, 1, static_cast<size_t>(run - p), stream);
      p = run;
      continue;
    }
    // The call gets all the remaining bytes, and p moves by shown.length, the input taken, not by
    // text_size, the output written.
    const shown_char shown = show_file_char(p, static_cast<size_t>(end - p));
    std::fwrite(shown.text, 1, shown.text_size, stream);
    p += shown.length;
  }
}

void append_shown_text(std::string &out, const char *text, size_t length) {
  for (size_t at = 0; at < length;) {
    // A run that shows as itself (most of any name) is appended at once.
    size_t run = at;
    while (run < length && ostrum_char_is(static_cast<unsigned char>(text[run]), OSTRUM_CHAR_PRINT)) ++run;
    if (run != at) {
      out.append(text + at, run - at);
      at = run;
      continue;
    }
    const shown_char shown = show_file_char(text + at, length - at);
    out.append(shown.text, shown.text_size);
    at += shown.length;
  }
}

// A null text gives an empty string; any other must end in a NUL.
std::string shown_file_text(const char *text) {
  std::string shown;
  if (text) append_shown_text(shown, text, std::strlen(text));
  return shown;
}

namespace {

// One conversion of any other kind, printed as its own conversion text asks.
template <typename T>
void append_formatted(std::string &out, const std::string &spec, T value) {
  char small[128];
  // The result is the length needed without the NUL, so 127 still fits the small buffer and 128
  // does not. "%200d" answers 200 and is printed again into 201 bytes.
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

// The shown text padded to the width the conversion asks for.
void append_padded(std::string &out, const std::string &shown, bool left, int width) {
  // The sizes are compared before subtracting, since an unsigned difference would wrap. A width of
  // -1 means none was given. The width counts the shown form: 8 with 5 shown bytes adds 3 blanks.
  size_t pad = width > 0 && static_cast<size_t>(width) > shown.size() ? static_cast<size_t>(width) - shown.size() : 0;
  if (!left) out.append(pad, ' ');
  out += shown;
  if (left) out.append(pad, ' ');
}

}  // namespace

// Text of the format itself is copied as it stands. Arguments are taken strictly in order, so each
// conversion must fetch exactly the type its caller passed, or the later ones are misread.
std::string format_shown(const char *format, va_list args) {
  std::string out;
  for (const char *p = format; *p;) {
    if (*p != '%') {
      const char *run = p;
      while (*p && *p != '%') ++p;
      out.append(run, static_cast<size_t>(p - run));
      continue;
    }
    const char *start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    // strchr also finds the terminating NUL, so *p is tested first, here and for the length
    // letters, to stop at the format's end.
    std::string flags;
    while (*p && std::strchr("-+ #0'", *p)) flags += *p++;
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      ++p;
      // As in printf, a negative '*' width means left-justified: -8 becomes the flag '-' and width
      // 8.
      if (width < 0) {
        flags += '-';
        width = -width;
      }
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    // -1 stands for no precision, which differs from 0: "%.s" prints no text. A negative '*'
    // precision also counts as none.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    std::string length;
    while (*p && std::strchr("hlLqjzt", *p)) length += *p++;
    const char conversion = *p;
    // The format ended inside a conversion, so its start is copied as written: a final "%-5" stays
    // "%-5".
    if (conversion == '\0') {
      out.append(start);
      break;
    }
    ++p;
    // Rebuilt, not copied, because '*' values are already taken from args: "%-*ld" with 8 becomes
    // "%-8ld".
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    spec += length;
    spec += conversion;
    const bool left = flags.find('-') != std::string::npos;
    switch (conversion) {
      case 's': {
        // The precision limits the file bytes read, before they are shown, so a text without a NUL
        // can be passed with "%.*s".
        const char *text = va_arg(args, const char *);
        std::string shown;
        if (text == nullptr)
          shown = "(null)";
        else
          append_shown_text(shown, text, precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : std::strlen(text));
        append_padded(out, shown, left, width);
        break;
      }
      case 'c': {
        // Passed on with length 1, so a NUL byte is handled like any other.
        char c = static_cast<char>(va_arg(args, int));
        std::string shown;
        append_shown_text(shown, &c, 1);
        append_padded(out, shown, left, width);
        break;
      }
      case 'd':
      case 'i':
        // h and hh fall through to int, as such arguments are promoted; the spec keeps the
        // letters, so snprintf narrows the value.
        if (length == "l") append_formatted(out, spec, va_arg(args, long));
        else if (length == "ll" || length == "q") append_formatted(out, spec, va_arg(args, long long));
        else if (length == "j") append_formatted(out, spec, va_arg(args, intmax_t));
        else if (length == "z") append_formatted(out, spec, va_arg(args, ssize_t));
        else if (length == "t") append_formatted(out, spec, va_arg(args, ptrdiff_t));
        else append_formatted(out, spec, va_arg(args, int));
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        if (length == "l") append_formatted(out, spec, va_arg(args, unsigned long));
        else if (length == "ll" || length == "q") append_formatted(out, spec, va_arg(args, unsigned long long));
        else if (length == "j") append_formatted(out, spec, va_arg(args, uintmax_t));
        else if (length == "z") append_formatted(out, spec, va_arg(args, size_t));
        else if (length == "t") append_formatted(out, spec, va_arg(args, ptrdiff_t));
        else append_formatted(out, spec, va_arg(args, unsigned));
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (length == "L") append_formatted(out, spec, va_arg(args, long double));
        else append_formatted(out, spec, va_arg(args, double));
        break;
      case 'p': append_formatted(out, spec, va_arg(args, void *)); break;
      // The pointer is taken to keep later arguments in step, but nothing is stored through it.
      case 'n': (void)va_arg(args, void *); break;
      default:
        // Not a conversion this formatter knows: its text as written.
        out.append(start, static_cast<size_t>(p - start));
        break;
    }
  }
  return out;
}
