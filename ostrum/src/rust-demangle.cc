// Legacy Rust symbols: Itanium-looking "_ZN ... E" names whose last segment
// is "h" and a 16-digit hash. Recognition must be strict, since a C++ name
// taken for a Rust one would print in the wrong language.
#include <cstdlib>
#include <cstring>

#include <ostrum/chars.h>
#include <ostrum/demangle.h>

namespace {

// Length of the hash segment with its length prefix: "17h" and 16 digits.
constexpr size_t kHashSegment = 19;

// Parse position and output target shared by both passes over one symbol; the text is borrowed
// from the caller.
struct ostrum_rust_state {
  const char *symbol;  // after "_ZN"
  size_t length;       // without the final 'E'
  // Offset in symbol of the next unread length prefix.
  size_t next;
  // Sticky: once set, no further segment is read and nothing more is emitted.
  int error;
  int skip_printing;
  int verbose;
  ostrum_demangle_callback callback;
  void *arg;
};

// Growing output buffer handed to the callback as its arg; text carries no terminator until
// ostrum_demangle_rust appends one.
struct ostrum_rust_sink {
  char *text;
  uint64_t length;
  uint64_t capacity;
  int failed;
};

// A view into the symbol, neither owned nor terminated, so length must travel with text.
struct rust_segment_ref {
  const char *text;
  size_t length;
};

// Reads one length-prefixed segment; sets the error flag on a bad one.
rust_segment_ref ostrum_rust_segment(ostrum_rust_state *st) {
  rust_segment_ref seg{nullptr, 0};
  if (st->error || st->next >= st->length ||
      !ostrum_char_is(st->symbol[st->next], OSTRUM_CHAR_DIGIT)) {
    st->error = 1;
    return seg;
  }
  size_t value = 0;
  // A leading zero is consumed alone and leaves value at 0, which the check after the loop
  // rejects; "03foo" is therefore no valid segment.
  if (st->symbol[st->next] == '0') {
    ++st->next;
  } else {
    while (st->next < st->length && ostrum_char_is(st->symbol[st->next], OSTRUM_CHAR_DIGIT)) {
      size_t digit = static_cast<size_t>(st->symbol[st->next] - '0');
      if (value > (st->length - digit) / 10) {  // already longer than the symbol
        st->error = 1;
        return seg;
      }
      value = value * 10 + digit;
      ++st->next;
    }
  }
  // Comparing with what remains after the prefix keeps the view inside the symbol: "5abc" at the
  // end claims 5 characters where 3 are left and fails.
  if (value == 0 || value > st->length - st->next) {
    st->error = 1;
    return seg;
  }
  seg.text = st->symbol + st->next;
  seg.length = value;
  st->next += value;
  return seg;
}

void emit(ostrum_rust_state *st, const char *text, size_t length) {
  if (!st->error && !st->skip_printing && length > 0) st->callback(text, length, st->arg);
}

bool lower_hex(char c, unsigned *value) {
  if (c >= '0' && c <= '9') {
    *value = static_cast<unsigned>(c - '0');
    return true;
  }
  if (c >= 'a' && c <= 'f') {
    *value = static_cast<unsigned>(c - 'a') + 10;
    return true;
  }
  return false;
}

// The one-character meaning of the escape at text[i] (a '$'), with the
// escape's length, or false when it is none.
bool decode_escape(const char *text, size_t length, size_t i, char *out, size_t *used) {
  static const struct {
    const char *code;
    char meaning;
  } escapes[] = {{"$C$", ','},  {"$SP$", '@'}, {"$BP$", '*'}, {"$RF$", '&'},
                 {"$LT$", '<'}, {"$GT$", '>'}, {"$LP$", '('}, {"$RP$", ')'}};
  for (const auto &e : escapes) {
    size_t n = std::strlen(e.code);
    if (length - i >= n && std::memcmp(text + i, e.code, n) == 0) {
      *out = e.meaning;
      *used = n;
      return true;
    }
  }
  unsigned high;
  unsigned low;
  // The numeric form is "$u", two lowercase hex digits and "$". "$u7e$" gives 7 * 16 + 14 = 126, a
  // '~'; codes outside 0x20 to 0x7F are refused, so the caller prints the text as it stands.
  if (length - i >= 5 && text[i + 1] == 'u' && lower_hex(text[i + 2], &high) && lower_hex(text[i + 3], &low) &&
      text[i + 4] == '$') {
    unsigned code = high * 16 + low;
    if (code >= 0x20 && code <= 0x7F) {
      *out = static_cast<char>(code);
      *used = 5;
      return true;
    }
  }
  return false;
}

void print_segment(ostrum_rust_state *st, rust_segment_ref seg) {
  const char *text = seg.text;
  size_t length = seg.length;
  size_t i = 0;
  // An underscore in front of a leading escape is dropped: "_$LT$" prints as "<".
  if (length >= 2 && text[0] == '_' && text[1] == '$') i = 1;
  while (i < length && !st->error) {
    char c = text[i];
    if (c == '$') {
      char meaning;
      size_t used;
      if (!decode_escape(text, length, i, &meaning, &used)) {
        // Not an escape after all: the rest is shown as written.
        emit(st, text + i, length - i);
        return;
      }
      emit(st, &meaning, 1);
      i += used;
    } else if (c == '.') {
      // Two dots stand for a path separator and a lone one for a dash, so "a..b.c" prints as
      // "a::b-c".
      if (i + 1 < length && text[i + 1] == '.') {
        emit(st, "::", 2);
        i += 2;
      } else {
        emit(st, "-", 1);
        ++i;
      }
    } else {
      size_t start = i;
      while (i < length && text[i] != '$' && text[i] != '.') ++i;
      emit(st, text + start, i - start);
    }
  }
}

// Sets one bit in seen for each distinct digit value. "h" followed by "0123" four times sets only
// 4 bits and is refused, although its length and digits fit.
bool is_hash(rust_segment_ref seg) {
  if (seg.length != 17 || seg.text[0] != 'h') return false;
  unsigned seen = 0;
  for (size_t i = 1; i < 17; ++i) {
    unsigned value;
    if (!lower_hex(seg.text[i], &value)) return false;
    seen |= 1u << value;
  }
  // A real hash mixes its digits; a run of few values is some other name.
  return __builtin_popcount(seen) >= 5;
}

// Makes room for more bytes by doubling from 4: with length 3, capacity 4 and 6 more wanted, 9 are
// needed and the capacity goes 4, 8, 16. A failure is remembered, so later calls return false at
// once.
bool ostrum_rust_sink_reserve(ostrum_rust_sink *sink, uint64_t more) {
  if (sink->failed) return false;
  if (sink->capacity - sink->length >= more) return true;
  uint64_t capacity = sink->capacity ? sink->capacity : 4;
  // Must come before the loop, whose sum of length and more would otherwise wrap.
  if (more > UINT64_MAX - sink->length) {
    sink->failed = 1;
    return false;
  }
  while (capacity < sink->length + more) {
    if (capacity > UINT64_MAX / 2) {
      sink->failed = 1;
      return false;
    }
    capacity *= 2;
  }
  // The capacity is 64 bits wide even where size_t is narrower, so it is checked before realloc
  // could receive a truncated size.
  char *grown = capacity <= SIZE_MAX ? static_cast<char *>(std::realloc(sink->text, capacity)) : nullptr;
  if (!grown) {
    // A failed realloc leaves the old block allocated, so it is released here and the fields are
    // reset to match.
    std::free(sink->text);
    sink->text = nullptr;
    sink->length = 0;
    sink->capacity = 0;
    sink->failed = 1;
    return false;
  }
  sink->text = grown;
  sink->capacity = capacity;
  return true;
}

// The callback has no way to stop the demangler; after a failure the remaining pieces are simply
// dropped and the caller looks at failed.
void ostrum_rust_sink_append(const char *text, size_t length, void *arg) {
  auto *sink = static_cast<ostrum_rust_sink *>(arg);
  if (!ostrum_rust_sink_reserve(sink, length)) return;
  std::memcpy(sink->text + sink->length, text, length);
  sink->length += length;
}

}  // namespace

// Works in two passes: the first checks the whole name, the second prints it, so a name that is
// not recognised returns 0 before the callback has seen any text.
// "_ZN3foo3bar17h0123456789abcdefE" yields "foo::bar", in pieces, and returns 1.
int ostrum_demangle_rust_callback(const char *mangled, uint32_t options, ostrum_demangle_callback callback,
                                  void *arg) {
  if (!mangled || !callback || std::strncmp(mangled, "_ZN", 3) != 0) return 0;
  ostrum_rust_state st{};
  st.symbol = mangled + 3;
  st.verbose = (options & OSTRUM_DEMANGLE_VERBOSE) != 0;
  st.callback = callback;
  st.arg = arg;

  size_t length = 0;
  for (; st.symbol[length]; ++length) {
    char c = st.symbol[length];
    if (!(c == '_' || c == '$' || c == '.' || c == ':' || ostrum_char_is(c, OSTRUM_CHAR_ALNUM))) return 0;
  }
  if (length == 0 || st.symbol[length - 1] != 'E') return 0;
  --length;
  // Requires at least one character before the hash, which also keeps the subtraction from going
  // below the start of the symbol.
  if (length <= kHashSegment || std::memcmp(st.symbol + length - kHashSegment, "17h", 3) != 0) return 0;
  st.length = length;

  rust_segment_ref last{nullptr, 0};
  while (st.next < st.length) {
    last = ostrum_rust_segment(&st);
    if (st.error) return 0;
  }
  // The "17h" found above could lie inside a longer segment; only the parse shows that the last
  // segment really is the hash.
  if (!is_hash(last)) return 0;

  st.next = 0;
  // The last segment is exactly these 19 characters, so cutting them ends the text on a segment
  // boundary. In the example above, 27 becomes 8, leaving "3foo3bar"; verbose output keeps the
  // hash as a final segment.
  if (!st.verbose) st.length -= kHashSegment;
  bool first = true;
  while (st.next < st.length && !st.error) {
    rust_segment_ref seg = ostrum_rust_segment(&st);
    if (st.error) break;
    if (!first) emit(&st, "::", 2);
    first = false;
    print_segment(&st, seg);
  }
  return st.error ? 0 : 1;
}

// Collects the pieces in a heap block that the caller must release with free; null means the name
// was not recognised or memory ran out.
char *ostrum_demangle_rust(const char *mangled, uint32_t options) {
  ostrum_rust_sink sink{nullptr, 0, 0, 0};
  if (!ostrum_demangle_rust_callback(mangled, options, ostrum_rust_sink_append, &sink)) {
    std::free(sink.text);
    return nullptr;
  }
  // Length 1 copies the terminator of the empty literal, using the same growth and failure path as
  // the text.
  ostrum_rust_sink_append("", 1, &sink);
  return sink.failed ? nullptr : sink.text;
}
