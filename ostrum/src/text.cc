// Duplicates, joins and error texts.
#include <ostrum/alloc.h>
#include <ostrum/host.h>
#include <ostrum/text.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <unistd.h>

char *ostrum_concat_buffer = nullptr;

namespace {

size_t joined_length(const char *first, va_list args) {
  size_t total = 0;
  for (const char *s = first; s; s = va_arg(args, const char *)) {
    size_t len = std::strlen(s);
    if (__builtin_add_overflow(total, len, &total)) ostrum_alloc_failed(SIZE_MAX);
  }
  return total;
}

char *join_into(char *dst, const char *first, va_list args) {
  char *end = dst;
  for (const char *s = first; s; s = va_arg(args, const char *)) {
    size_t len = std::strlen(s);
    std::memcpy(end, s, len);
    end += len;
  }
  *end = '\0';
  return dst;
}

// Both passes of a join; the texts are read before anything is freed.
char *join_new(const char *first, va_list args) {
  va_list again;
  va_copy(again, args);
  size_t total = joined_length(first, args);
  if (total == SIZE_MAX) ostrum_alloc_failed(SIZE_MAX);
  auto *result = static_cast<char *>(ostrum_alloc(total + 1));
  join_into(result, first, again);
  va_end(again);
  return result;
}

}  // namespace

char *ostrum_strdup(const char *text) {
  size_t len = std::strlen(text);
  auto *copy = static_cast<char *>(ostrum_alloc(len + 1));
  std::memcpy(copy, text, len + 1);
  return copy;
}

char *ostrum_strndup(const char *text, size_t n) {
  size_t len = strnlen(text, n);
  auto *copy = static_cast<char *>(ostrum_alloc(len + 1));
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

char *ostrum_stpcpy(char *dst, const char *src) {
  size_t len = std::strlen(src);
  std::memcpy(dst, src, len + 1);
  return dst + len;
}

char *ostrum_concat(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = join_new(first, args);
  va_end(args);
  return result;
}

char *ostrum_reconcat(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = join_new(first, args);
  va_end(args);
  std::free(old);
  return result;
}

size_t ostrum_concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t total = joined_length(first, args);
  va_end(args);
  return total;
}

char *ostrum_concat_into(char *dst, const char *first, ...) {
  va_list args;
  va_start(args, first);
  join_into(dst, first, args);
  va_end(args);
  return dst;
}

char *ostrum_concat_into_shared(const char *first, ...) {
  va_list args;
  va_start(args, first);
  join_into(ostrum_concat_buffer, first, args);
  va_end(args);
  return ostrum_concat_buffer;
}

const char *ostrum_strerror(int errnum) {
  // The C library here answers every number with some text, so ask it first
  // whether it knows the number at all; otherwise the fallback could never
  // be reached.
  static char fallback[40];
  if (strerrordesc_np(errnum) != nullptr) {
    const char *text = std::strerror(errnum);
    if (text) return text;
  }
  std::snprintf(fallback, sizeof fallback, "undocumented error #%d", errnum);
  return fallback;
}

int ostrum_unlink_regular(const char *path) {
  ostrum_file_status status;
  if (!ostrum_host_file_status(path, &status) || status.kind != OSTRUM_FILE_REGULAR) return 1;
  return unlink(path);
}

size_t ostrum_quote_for_make(FILE *stream, const char *text, ostrum_make_place place) {
  size_t count = 0;
  auto put = [&](char c) {
    if (stream != nullptr) std::putc(c, stream);
    ++count;
  };
  auto put_text = [&](const char *piece) {
    for (; *piece; ++piece) put(*piece);
  };
  // As a prerequisite, a first word "define" or "undefine" starts a variable
  // definition of the rule's target; "./" names the same file (make drops it).
  if (place == OSTRUM_MAKE_PREREQUISITE && (std::strcmp(text, "define") == 0 || std::strcmp(text, "undefine") == 0))
    put_text("./");
  for (const char *p = text;; ++p) {
    char c = *p;
    bool escaped = c == ' ' || c == '\t' || c == '#' || c == ':' || c == '*' || c == '?' || c == '[' ||
                   (c == '%' && place == OSTRUM_MAKE_TARGET) || (c == '|' && place == OSTRUM_MAKE_PREREQUISITE);
    if (c == '$') {
      put('$');
      put('$');
    } else if (c == '=' && place == OSTRUM_MAKE_PREREQUISITE) {
      // A backslash does not keep "=" from making the line an assignment of
      // the variable named before it for the rule's target; an "=" inside a
      // function call does not count, and the call gives it back.
      put_text("$(or =)");
    } else if (escaped || c == '\0') {
      // Backslashes right before a character make would take as special (or
      // before the end, where the next text follows) would escape it: each is
      // doubled, so they stay backslashes.
      for (const char *q = p; q > text && q[-1] == '\\'; --q) put('\\');
      if (c == '\0') {
        // make joins a continued line by dropping every blank before the
        // backslash and newline, an escaped one too: a reference that
        // expands to nothing keeps a last blank or tab from that.
        if (place == OSTRUM_MAKE_PREREQUISITE && p > text && (p[-1] == ' ' || p[-1] == '\t')) put_text("$(or)");
        return count;
      }
      put('\\');
      put(c);
    } else {
      put(c);
    }
  }
}

bool ostrum_make_needs_end_mark(const char *text) {
  size_t length = std::strlen(text);
  return length > 0 && (text[length - 1] == '\\' || text[length - 1] == ' ' || text[length - 1] == '\t');
}

bool ostrum_make_can_read(const char *text, ostrum_make_place place) {
  for (const char *p = text; *p; ++p)
    if (*p == '\n' || *p == '\r' || *p == ';') return false;
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == ')' && std::strchr(text, '(') != nullptr) return false;
  // make drops a leading "./" before it reads a name for what follows, so
  // no such spelling keeps these names from their meaning.
  const char *name = text;
  while (name[0] == '.' && name[1] == '/') {
    name += 2;
    while (*name == '/') ++name;
  }
  if (name[0] == '~' || std::strcmp(name, ".WAIT") == 0) return false;
  if (place == OSTRUM_MAKE_TARGET) {
    // make reads the targets' text once their references are expanded, and
    // an "=" there makes the line an assignment for the whole makefile,
    // however it was written.
    if (std::strchr(text, '=') != nullptr) return false;
    // make reads a tab after a backslash among the targets as a blank.
    if (std::strchr(text, '\t') != nullptr) return false;
    // A target's wildcards are matched before its "%" is read, and the
    // matched name has lost the backslash that kept "%" from making the rule
    // a pattern.
    if (std::strchr(text, '%') != nullptr && std::strpbrk(text, "*?[") != nullptr) return false;
    static const char *const special[] = {
        ".PHONY",        ".SUFFIXES",      ".DEFAULT",         ".PRECIOUS",   ".INTERMEDIATE",
        ".NOTINTERMEDIATE", ".SECONDARY",  ".SECONDEXPANSION", ".DELETE_ON_ERROR", ".IGNORE",
        ".LOW_RESOLUTION_TIME", ".SILENT", ".EXPORT_ALL_VARIABLES", ".NOTPARALLEL", ".ONESHELL",
        ".POSIX",
    };
    for (const char *s : special)
      if (std::strcmp(name, s) == 0) return false;
  }
  return true;
}

namespace {

// The characters that change the order in which a terminal shows the text
// around them: the embeddings, overrides and isolates and their ends, and the
// marks that steer their direction.
bool is_direction_format(unsigned long c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Written by hand, with no call that could allocate: the message of an
// exhausted heap names its file in this form.
void put_byte_form(ostrum_shown_char &shown, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  char *at = shown.text + shown.text_size;
  at[0] = '<';
  at[1] = kHex[c >> 4];
  at[2] = kHex[c & 15];
  at[3] = '>';
  shown.text_size += 4;
  shown.columns += 4;
}

}  // namespace

ostrum_shown_char ostrum_show_char(const char *p, size_t available) {
  ostrum_shown_char shown{};
  const unsigned char c = static_cast<unsigned char>(*p);
  shown.length = 1;
  if (c < 0x20 || c == 0x7f) {
    shown.text[0] = '^';
    // "^" and 127 + 0x40 would be the byte 0xbf, itself no character.
    shown.text[1] = c == 0x7f ? '?' : static_cast<char>(c + 0x40);
    shown.text_size = 2;
    shown.columns = 2;
    return shown;
  }
  if (c < 0x7f) {
    shown.text[0] = static_cast<char>(c);
    shown.text_size = 1;
    shown.columns = 1;
    return shown;
  }
  // A character of several bytes that the locale decodes is printed whole.
  // Each character is decoded afresh, so a damaged one cannot leave a shift
  // state behind for the next.
  std::mbstate_t state{};
  wchar_t wide = 0;
  // A byte that forms no character sets errno; a message that shows a name
  // before the system's reason must still give the reason it had.
  const int reason = errno;
  const size_t n = std::mbrtowc(&wide, p, available, &state);
  errno = reason;
  if (n >= 2 && n <= available && n <= sizeof shown.text) {
    const auto code = static_cast<unsigned long>(wide);
    if (code >= 0xa0 && !is_direction_format(code)) {
      std::memcpy(shown.text, p, n);
      shown.length = n;
      shown.text_size = static_cast<unsigned>(n);
      shown.columns = 1;
      return shown;
    }
    // A control character of the upper range or one that reorders the line:
    // each of its bytes in the form of a byte that forms no character, so the
    // character stays whole and none of it reaches the terminal.
    if (code >= 0x80 && n <= sizeof shown.text / 4) {
      for (size_t i = 0; i < n; ++i) put_byte_form(shown, static_cast<unsigned char>(p[i]));
      shown.length = n;
      return shown;
    }
  }
  put_byte_form(shown, c);
  return shown;
}

size_t ostrum_shown_name_into(char *out, size_t room, const char *text) {
  size_t length = 0;
  size_t written = 0;
  bool cut = out == nullptr || room == 0;
  const size_t total = std::strlen(text);
  for (size_t at = 0; at < total;) {
    // A run that shows as itself (most of any name) goes in at once.
    size_t run = at;
    while (run < total && static_cast<unsigned char>(text[run]) >= 0x20 && static_cast<unsigned char>(text[run]) < 0x7f)
      ++run;
    if (run != at) {
      if (!cut) {
        const size_t fit = room - 1 - written;
        const size_t part = run - at < fit ? run - at : fit;
        std::memcpy(out + written, text + at, part);
        written += part;
        cut = part < run - at;
      }
      length += run - at;
      at = run;
      continue;
    }
    const ostrum_shown_char shown = ostrum_show_char(text + at, total - at);
    if (!cut) {
      const size_t fit = room - 1 - written;
      if (shown.text_size <= fit) {
        std::memcpy(out + written, shown.text, shown.text_size);
        written += shown.text_size;
      } else {
        // A form of ASCII may be cut; a character of the locale is left out
        // whole, as a lone part of it would start a sequence the terminal
        // reads on into what follows.
        if (static_cast<unsigned char>(shown.text[0]) < 0x80) {
          std::memcpy(out + written, shown.text, fit);
          written += fit;
        }
        cut = true;
      }
    }
    length += shown.text_size;
    at += shown.length;
  }
  if (out && room > 0) out[written] = '\0';
  return length;
}

char *ostrum_shown_name(const char *text) {
  size_t length = ostrum_shown_name_into(nullptr, 0, text);
  auto *out = static_cast<char *>(ostrum_alloc(length + 1));
  ostrum_shown_name_into(out, length + 1, text);
  return out;
}

bool ostrum_nul_run_follow(ostrum_nul_run *run, const char *data, size_t length) {
  size_t lead = 0;
  while (lead < length && data[lead] == 0) ++lead;
  if (lead == length) {
    run->length += length;
    return run->length >= OSTRUM_TEXT_NUL_RUN_LIMIT;
  }
  if (run->length + lead >= OSTRUM_TEXT_NUL_RUN_LIMIT) {
    run->length += lead;
    return true;
  }
  // A run inside the block can reach the limit only in a block longer than
  // it; the readers' blocks are shorter, so they only look at the ends.
  if (length - lead > OSTRUM_TEXT_NUL_RUN_LIMIT) {
    uint64_t inner = 0;
    for (size_t i = lead; i < length; ++i) {
      inner = data[i] == 0 ? inner + 1 : 0;
      if (inner >= OSTRUM_TEXT_NUL_RUN_LIMIT) {
        run->length = inner;
        return true;
      }
    }
    run->length = inner;
    return false;
  }
  size_t tail = 0;
  while (tail < length && data[length - 1 - tail] == 0) ++tail;
  run->length = tail;
  return false;
}
