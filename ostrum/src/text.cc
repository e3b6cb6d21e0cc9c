// Duplicates, joins and error texts.
#include <ostrum/alloc.h>
#include <ostrum/host.h>
#include <ostrum/text.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

size_t ostrum_shown_name_into(char *out, size_t room, const char *text) {
  size_t length = 0;
  auto put = [&](char c) {
    if (out && length + 1 < room) out[length] = c;
    ++length;
  };
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p < 0x20 || *p == 0x7f) {
      put('^');
      put(*p == 0x7f ? '?' : static_cast<char>(*p + 0x40));
    } else {
      put(static_cast<char>(*p));
    }
  }
  if (out && room > 0) out[length < room ? length : room - 1] = '\0';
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
