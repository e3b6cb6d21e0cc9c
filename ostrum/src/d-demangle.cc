// D symbols ("_D..."): a recursive-descent reader that writes the readable
// form as it goes. Parts that print in another order than they are read
// (return types, attributes, keys, template arguments, delegate modifiers)
// are built in their own buffers and joined afterwards. Repeated identifiers
// and types are back references that count characters backwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/demangle.h>
#include <ostrum/text.h>

namespace {

// A hostile name must not run the reader off the end of the stack, nor keep
// it trying the ways a template symbol's length can be split for ever.
constexpr int kMaxDepth = 1024;
// Steps add up over the whole name and are never given back, unlike depth, which falls again when
// a production returns. The limit is 4194304.
constexpr uint64_t kMaxSteps = uint64_t{1} << 22;

// A growing text block that frees itself. All three pointers are null until the first reserve,
// cursor is where the next byte goes, and the text has no terminator until one is appended.
// Copying is disabled because two owners would free the same block.
struct ostrum_d_buffer {
  char *start = nullptr;
  char *cursor = nullptr;
  char *end = nullptr;

  ostrum_d_buffer() = default;
  ostrum_d_buffer(const ostrum_d_buffer &) = delete;
  ostrum_d_buffer &operator=(const ostrum_d_buffer &) = delete;
  ~ostrum_d_buffer() { std::free(start); }

  size_t length() const { return static_cast<size_t>(cursor - start); }
  // Hands the block to the caller.
  char *release() {
    char *block = start;
    // Clearing the pointers keeps the destructor from freeing the block that was just handed over.
    start = cursor = end = nullptr;
    return block;
  }
};

// One context is shared by all productions of a call. The text pointers stay fixed, while
// backref_limit, depth and steps change as the reading goes on.
struct ostrum_d_context {
  const char *start;      // the whole mangled text
  const char *text_end;   // its terminator
  int backref_limit;      // offset from start
  int depth;
  uint64_t steps;
};

// Makes room for n more bytes. The first block has at least 32; after that, 30 bytes used and 5
// more wanted give 2 * (30 + 5) = 70.
void ostrum_d_buffer_reserve(ostrum_d_buffer *b, size_t n) {
  if (!b->start) {
    size_t size = n > 32 ? n : 32;
    b->start = b->cursor = static_cast<char *>(ostrum_alloc(size));
    b->end = b->start + size;
    return;
  }
  if (static_cast<size_t>(b->end - b->cursor) >= n) return;
  size_t used = b->length();
  size_t size = 2 * (used + n);
  b->start = static_cast<char *>(ostrum_realloc(b->start, size));
  // Reallocation may move the block, so cursor and end are rebuilt from the saved length.
  b->cursor = b->start + used;
  b->end = b->start + size;
}

void ostrum_d_buffer_append(ostrum_d_buffer *b, const char *text, size_t n) {
  // Returning early leaves an unused buffer without a block and keeps null pointers away from
  // memcpy.
  if (n == 0) return;
  ostrum_d_buffer_reserve(b, n);
  std::memcpy(b->cursor, text, n);
  b->cursor += n;
}

void append_str(ostrum_d_buffer *b, const char *text) { ostrum_d_buffer_append(b, text, std::strlen(text)); }

// An empty other is fine. It must not be b itself, because growing b could move the text being
// copied.
void append_buffer(ostrum_d_buffer *b, const ostrum_d_buffer &other) {
  ostrum_d_buffer_append(b, other.start, other.length());
}

// Inserts at the very front of the buffer, not at the start of the current component. The old text
// moves over itself, hence memmove.
void ostrum_d_buffer_prepend(ostrum_d_buffer *b, const char *text) {
  size_t n = std::strlen(text);
  ostrum_d_buffer_reserve(b, n);
  std::memmove(b->start + n, b->start, b->length());
  std::memcpy(b->start, text, n);
  b->cursor += n;
}

// Only ever shortens. It is used to drop what a failed attempt wrote, and the block is kept for
// the next one.
void cut_to(ostrum_d_buffer *b, size_t length) {
  if (b->start && length <= b->length()) b->cursor = b->start + length;
}

bool is_digit(char c) { return ostrum_char_is(c, OSTRUM_CHAR_DIGIT); }

// Counts work and nesting for one production; false when over budget.
class step_guard {
 public:
  explicit step_guard(ostrum_d_context *ctx) : ctx_(ctx) { ++ctx_->depth; }
  ~step_guard() { --ctx_->depth; }
  // Each call can use up a step, so a production asks exactly once, right after making its guard.
  bool ok() const { return ctx_->depth <= kMaxDepth && ++ctx_->steps <= kMaxSteps; }
  step_guard(const step_guard &) = delete;
  step_guard &operator=(const step_guard &) = delete;

 private:
  ostrum_d_context *ctx_;
};

// Decimal digits; null when there is none, when they run up to the end of
// the text, or when the value passes 2147483647 at any digit (a value that
// wrapped around would name some other length or character).
const char *ostrum_d_number(const char *p, int32_t *value) {
  if (!is_digit(*p)) return nullptr;
  uint64_t v = 0;
  bool over = false;
  while (is_digit(*p)) {
    // Once the value is over the limit it stops growing, so 64 bits are enough for a digit run of
    // any length.
    if (!over) v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > INT32_MAX) over = true;
    ++p;
  }
  if (*p == '\0' || over) return nullptr;
  *value = static_cast<int32_t>(v);
  return p;
}

// Base-26 distance after a 'Q': upper-case digits, then one lower-case.
const char *ostrum_d_backref_number(const char *p, uint32_t *value) {
  // For example "Bc" is 1 * 26 + 2 = 28, and a lone "b" is 1. The lower-case letter is what ends
  // the number, so it is required.
  uint32_t v = 0;
  while (ostrum_char_is(*p, OSTRUM_CHAR_UPPER)) {
    v = v * 26 + static_cast<uint32_t>(*p - 'A');
    ++p;
  }
  if (!ostrum_char_is(*p, OSTRUM_CHAR_LOWER)) return nullptr;
  v = v * 26 + static_cast<uint32_t>(*p - 'a');
  *value = v;
  return p + 1;
}

// A back reference at q (a 'Q'): its target, and the position after it.
const char *ostrum_d_backref(const char *q, const ostrum_d_context *ctx, const char **target) {
  if (*q != 'Q') return nullptr;
  uint32_t distance;
  const char *after = ostrum_d_backref_number(q + 1, &distance);
  if (!after) return nullptr;
  uint64_t offset = static_cast<uint64_t>(q - ctx->start);
  // The distance counts back from the 'Q' itself: 0 would refer to the 'Q', and more than offset
  // would land before the text. A 'Q' at offset 10 with distance 4 refers to offset 6.
  if (distance < 1 || distance > offset) return nullptr;
  *target = q - distance;
  return after;
}

// Looks ahead without consuming anything, to decide whether another name component starts at p.
bool ostrum_d_is_symbol_name(const char *p, const ostrum_d_context *ctx) {
  if (is_digit(*p)) return true;
  if (p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U')) return true;
  if (*p == 'Q') {
    const char *target;
    // A 'Q' can stand for a type as well as a name. It is a name only if its target starts with a
    // length digit.
    return ostrum_d_backref(p, ctx, &target) && is_digit(*target);
  }
  return false;
}

bool is_call_convention(char c) {
  return c == 'F' || c == 'U' || c == 'W' || c == 'V' || c == 'R' || c == 'Y';
}

// These productions call each other and share one contract: each appends to b and returns the
// position after what it read, or null on failure. After a failure b may hold partial text, so a
// caller that wants to go on must cut it back.
const char *ostrum_d_parse_symbol(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx);
const char *ostrum_d_qualified_name(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, bool keep_modifiers);
const char *ostrum_d_identifier(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx);
const char *ostrum_d_type(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx);
const char *ostrum_d_function_type(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx);
const char *ostrum_d_function_signature(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx);
const char *ostrum_d_value(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, const ostrum_d_buffer *type,
                           char type_letter);

// Writes the n characters at p, or the readable form of a compiler-made name. The caller has
// already checked that n characters are there.
const char *ostrum_d_lname(ostrum_d_buffer *b, const char *p, int32_t n) {
  struct special {
    int32_t length;
    const char *text;
    const char *output;
    bool prepend;
    int32_t consumed;
  };
  // The length is the number in the mangled name, while the text may run past it. For "6__vtblZ"
  // the 'Z' must match but is not consumed, so ostrum_d_parse_symbol can still see it as the end;
  // "__postblitMFZ" is taken whole, 13 characters for a length of 10.
  static const special specials[] = {
      {6, "__ctor", "this", false, 6},
      {6, "__dtor", "~this", false, 6},
      {6, "__initZ", "initializer for ", true, 6},
      {6, "__vtblZ", "vtable for ", true, 6},
      {7, "__ClassZ", "ClassInfo for ", true, 7},
      {10, "__postblitMFZ", "this(this)", false, 13},
      {11, "__InterfaceZ", "Interface for ", true, 11},
      {12, "__ModuleInfoZ", "ModuleInfo for ", true, 12},
  };
  for (const special &s : specials) {
    // The comparison may look beyond n characters, but it stops at the text's terminator.
    if (s.length != n || std::strncmp(p, s.text, std::strlen(s.text)) != 0) continue;
    if (s.prepend) {
      // The "." before this component goes: the prefix names the symbol
      // that encloses it.
      ostrum_d_buffer_prepend(b, s.output);
      // With "Foo." in the buffer, "__vtblZ" first gives "vtable for Foo." and then "vtable for
      // Foo".
      if (b->length() > 0) --b->cursor;
    } else {
      append_str(b, s.output);
    }
    return p + s.consumed;
  }
  ostrum_d_buffer_append(b, p, static_cast<size_t>(n));
  return p + n;
}

// A template instance at "__T" or "__U"; length < 0 when none was given.
const char *ostrum_d_template(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, int32_t length);

// Reads one name component in one of three forms: a back reference, a template without a length,
// or a length followed by a name or template.
const char *ostrum_d_identifier(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  step_guard guard(ctx);
  if (!guard.ok()) return nullptr;
  if (*p == 'Q') {
    const char *target;
    const char *after = ostrum_d_backref(p, ctx, &target);
    if (!after) return nullptr;
    int32_t n;
    // The name at the target is read directly and without recursion, so references between names
    // cannot loop. Reading resumes after the reference, not after the target.
    const char *name = ostrum_d_number(target, &n);
    if (!name || n < 1 || ctx->text_end - name < n) return nullptr;
    if (!ostrum_d_lname(b, name, n)) return nullptr;
    return after;
  }
  if (p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U')) return ostrum_d_template(b, p, ctx, -1);
  int32_t n;
  const char *name = ostrum_d_number(p, &n);
  // A length of zero, or one that reaches past the end of the text, is refused before any
  // character is used.
  if (!name || n < 1 || ctx->text_end - name < n) return nullptr;
  // The length goes along so that ostrum_d_template can insist on having used exactly n
  // characters.
  if (n >= 5 && name[0] == '_' && name[1] == '_' && (name[2] == 'T' || name[2] == 'U'))
    return ostrum_d_template(b, name, ctx, n);
  return ostrum_d_lname(b, name, n);
}

// 'x' and 'y' end the run, while 'O' and "Ng" may be followed by more, so "Ox" gives " shared
// const". Each word starts with a space because it is printed after other text. Reaching the end
// of the text is a failure.
const char *ostrum_d_type_modifiers(ostrum_d_buffer *b, const char *p) {
  for (;;) {
    switch (*p) {
      case 'x':
        append_str(b, " const");
        return p + 1;
      case 'y':
        append_str(b, " immutable");
        return p + 1;
      case 'O':
        append_str(b, " shared");
        ++p;
        continue;
      case 'N':
        if (p[1] != 'g') return nullptr;
        append_str(b, " inout");
        p += 2;
        continue;
      case '\0':
        return nullptr;
      default:
        return p;
    }
  }
}

// 'F' is accepted but prints nothing; a letter that is no convention gives null.
const char *call_convention(ostrum_d_buffer *b, const char *p) {
  switch (*p) {
    case 'F': break;
    case 'U': append_str(b, "extern(C) "); break;
    case 'W': append_str(b, "extern(Windows) "); break;
    case 'V': append_str(b, "extern(Pascal) "); break;
    case 'R': append_str(b, "extern(C++) "); break;
    case 'Y': append_str(b, "extern(Objective-C) "); break;
    default: return nullptr;
  }
  return p + 1;
}

// Reads pairs of 'N' and a letter, so "NaNb" gives "pure nothrow ". The trailing spaces let
// another word follow directly.
const char *attributes(ostrum_d_buffer *b, const char *p) {
  while (*p == 'N') {
    const char *text;
    switch (p[1]) {
      case 'a': text = "pure "; break;
      case 'b': text = "nothrow "; break;
      case 'c': text = "ref "; break;
      case 'd': text = "@property "; break;
      case 'e': text = "@trusted "; break;
      case 'f': text = "@safe "; break;
      case 'i': text = "@nogc "; break;
      case 'j': text = "return "; break;
      case 'l': text = "scope "; break;
      case 'm': text = "@live "; break;
      case 'g':
      case 'h':
      case 'k':
        // These begin an argument's type or storage class.
        return p;
      default:
        return nullptr;
    }
    append_str(b, text);
    p += 2;
  }
  return p;
}

// Reads arguments up to a closing letter: 'Z' for a plain list, 'X' for "..." joined to the last
// argument, 'Y' for "..." as an item of its own, as in "int, ...".
const char *ostrum_d_function_signature(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  bool any = false;
  // A failed argument ends the loop with null. Text that stops without a closing letter returns
  // its end, which callers have to reject.
  while (p && *p) {
    switch (*p) {
      case 'X':
        append_str(b, "...");
        return p + 1;
      case 'Y':
        if (any) append_str(b, ", ");
        append_str(b, "...");
        return p + 1;
      case 'Z':
        return p + 1;
      default:
        break;
    }
    if (any) append_str(b, ", ");
    any = true;
    // The prefixes are accepted in this order only: 'M', then "Nk", then at most one of 'J', 'K'
    // and 'L'.
    if (*p == 'M') {
      append_str(b, "scope ");
      ++p;
    }
    if (p[0] == 'N' && p[1] == 'k') {
      append_str(b, "return ");
      p += 2;
    }
    switch (*p) {
      case 'J': append_str(b, "out "); ++p; break;
      case 'K': append_str(b, "ref "); ++p; break;
      case 'L': append_str(b, "lazy "); ++p; break;
      default: break;
    }
    p = ostrum_d_type(b, p, ctx);
  }
  return p;
}

// Reads a function's calling convention, attributes and arguments and writes
// only "(" arguments ")".
const char *function_arguments_only(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  // The convention and attributes still have to be read to find where the arguments begin, so they
  // go into a buffer that is thrown away.
  ostrum_d_buffer dropped;
  p = call_convention(&dropped, p);
  if (p) p = attributes(&dropped, p);
  if (!p) return nullptr;
  append_str(b, "(");
  p = ostrum_d_function_signature(b, p, ctx);
  append_str(b, ")");
  return p;
}

const char *ostrum_d_function_type(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  step_guard guard(ctx);
  if (!guard.ok()) return nullptr;
  // The parts are read as convention, attributes, arguments, result but printed in another order.
  // "FNaiZv" becomes "void(int) pure ", and the caller adds "function" or "delegate". Nothing
  // reaches b until all parts have been read.
  ostrum_d_buffer convention, attrs, args, result;
  p = call_convention(&convention, p);
  if (p) p = attributes(&attrs, p);
  if (p) p = ostrum_d_function_signature(&args, p, ctx);
  if (p) p = ostrum_d_type(&result, p, ctx);
  if (!p) return nullptr;
  append_buffer(b, convention);
  append_buffer(b, result);
  append_str(b, "(");
  append_buffer(b, args);
  append_str(b, ") ");
  append_buffer(b, attrs);
  return p;
}

// Joins components with dots for as long as another name follows. In "_D3foo3barFiZv" this writes
// "foo.bar(int)" and stops at the 'v', which ostrum_d_parse_symbol then reads as the result type.
// Modifiers after 'M' are printed only if keep_modifiers is set.
const char *ostrum_d_qualified_name(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, bool keep_modifiers) {
  step_guard guard(ctx);
  if (!guard.ok()) return nullptr;
  int components = 0;
  do {
    if (components++ > 0) append_str(b, ".");
    while (*p == '0') ++p;
    p = ostrum_d_identifier(b, p, ctx);
    if (!p) return nullptr;
    if (*p == 'M' || is_call_convention(*p)) {
      // Perhaps the argument list of a function; otherwise these letters
      // begin the symbol's type.
      const char *saved = p;
      size_t saved_length = b->length();
      ostrum_d_buffer modifiers;
      const char *q = p;
      if (*q == 'M') q = ostrum_d_type_modifiers(&modifiers, q + 1);
      if (q) q = function_arguments_only(b, q, ctx);
      // The letters count as an argument list only if some text follows it. Otherwise position and
      // output go back to where they were, and the letters are left for the caller to read as a
      // type.
      if (q && *q != '\0') {
        if (keep_modifiers) append_buffer(b, modifiers);
        p = q;
      } else {
        p = saved;
        cut_to(b, saved_length);
      }
    }
  } while (ostrum_d_is_symbol_name(p, ctx));
  return p;
}

// Reads a type at a back reference's target, with the limit that keeps a
// chain of references moving backwards.
const char *backref_type(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, bool function_only) {
  // While a reference is being followed, only references that stand before it are allowed. Each
  // nested one therefore lies further back, and a cycle cannot form.
  if (p - ctx->start >= ctx->backref_limit) return nullptr;
  const char *target;
  const char *after = ostrum_d_backref(p, ctx, &target);
  if (!after) return nullptr;
  int saved = ctx->backref_limit;
  ctx->backref_limit = static_cast<int>(p - ctx->start);
  const char *read = function_only ? ostrum_d_function_type(b, target, ctx) : ostrum_d_type(b, target, ctx);
  // Restored so that later references in the same text are again measured against the outer limit.
  ctx->backref_limit = saved;
  // Reading continues after the reference itself; where the target's type ended does not matter.
  return read ? after : nullptr;
}

const char *wrapped_type(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, const char *open) {
  append_str(b, open);
  p = ostrum_d_type(b, p, ctx);
  append_str(b, ")");
  return p;
}

// The first letter selects the form, and compound types call back into this function. A null p
// counts as failure, so a failed step can be passed straight in.
const char *ostrum_d_type(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  step_guard guard(ctx);
  if (!guard.ok() || !p) return nullptr;
  // Indexed by letter minus 'a'. The entries for 'x', 'y' and 'z' are null because the switch
  // handles those letters itself.
  static const char *const basic[26] = {
      /* a */ "char",  /* b */ "bool",   /* c */ "creal",   /* d */ "double", /* e */ "real",
      /* f */ "float", /* g */ "byte",   /* h */ "ubyte",   /* i */ "int",    /* j */ "ireal",
      /* k */ "uint",  /* l */ "long",   /* m */ "ulong",   /* n */ "none",   /* o */ "ifloat",
      /* p */ "idouble", /* q */ "cfloat", /* r */ "cdouble", /* s */ "short", /* t */ "ushort",
      /* u */ "wchar", /* v */ "void",   /* w */ "dchar",   /* x */ nullptr,  /* y */ nullptr,
      /* z */ nullptr};
  char c = *p;
  switch (c) {
    case 'O': return wrapped_type(b, p + 1, ctx, "shared(");
    case 'x': return wrapped_type(b, p + 1, ctx, "const(");
    case 'y': return wrapped_type(b, p + 1, ctx, "immutable(");
    case 'N':
      if (p[1] == 'g') return wrapped_type(b, p + 2, ctx, "inout(");
      if (p[1] == 'h') return wrapped_type(b, p + 2, ctx, "__vector(");
      return nullptr;
    case 'A':
      p = ostrum_d_type(b, p + 1, ctx);
      append_str(b, "[]");
      return p;
    case 'G': {
      ++p;
      // The digits are copied as text and never turned into a number, so an array size has no
      // upper limit here. "G3i" gives "int[3]".
      const char *digits = p;
      while (is_digit(*p)) ++p;
      size_t count = static_cast<size_t>(p - digits);
      p = ostrum_d_type(b, p, ctx);
      append_str(b, "[");
      ostrum_d_buffer_append(b, digits, count);
      append_str(b, "]");
      return p;
    }
    case 'H': {
      // The key comes first in the text but is printed last, so it waits in its own buffer: "Hai"
      // gives "int[char]".
      ostrum_d_buffer key;
      p = ostrum_d_type(&key, p + 1, ctx);
      if (!p) return nullptr;
      p = ostrum_d_type(b, p, ctx);
      append_str(b, "[");
      append_buffer(b, key);
      append_str(b, "]");
      return p;
    }
    case 'P':
      // A pointer to a function prints as "function" with no "*", so "PFiZv" gives "void(int)
      // function".
      if (is_call_convention(p[1])) {
        p = ostrum_d_function_type(b, p + 1, ctx);
        append_str(b, "function");
        return p;
      }
      p = ostrum_d_type(b, p + 1, ctx);
      append_str(b, "*");
      return p;
    case 'F':
    case 'U':
    case 'W':
    case 'V':
    case 'R':
    case 'Y':
      // Here p is not moved on, because ostrum_d_function_type reads the convention letter itself.
      p = ostrum_d_function_type(b, p, ctx);
      append_str(b, "function");
      return p;
    case 'C':
    case 'S':
    case 'E':
    case 'T':
    case 'I':
      return ostrum_d_qualified_name(b, p + 1, ctx, false);
    case 'D': {
      // The modifiers stand before the function type but are printed after "delegate": "DxFZv"
      // gives "void() delegate const". The function type may also be a back reference, and its
      // target must then be a function type.
      ostrum_d_buffer modifiers;
      p = ostrum_d_type_modifiers(&modifiers, p + 1);
      if (!p) return nullptr;
      p = *p == 'Q' ? backref_type(b, p, ctx, true) : ostrum_d_function_type(b, p, ctx);
      append_str(b, "delegate");
      append_buffer(b, modifiers);
      return p;
    }
    case 'B': {
      int32_t count;
      p = ostrum_d_number(p + 1, &count);
      if (!p) return nullptr;
      append_str(b, "Tuple!(");
      // For example "B2il" gives "Tuple!(int, long)". The loop stops at the first failed type, so
      // a huge count cannot keep it running past the end of the text.
      for (int32_t i = 0; i < count && p; ++i) {
        if (i > 0) append_str(b, ", ");
        p = ostrum_d_type(b, p, ctx);
      }
      append_str(b, ")");
      return p;
    }
    case 'Q':
      return backref_type(b, p, ctx, false);
    case 'z':
      if (p[1] == 'i') {
        append_str(b, "cent");
        return p + 2;
      }
      if (p[1] == 'k') {
        append_str(b, "ucent");
        return p + 2;
      }
      return nullptr;
    default:
      if (c >= 'a' && c <= 'z' && basic[c - 'a']) {
        append_str(b, basic[c - 'a']);
        return p + 1;
      }
      return nullptr;
  }
}

// The letter of the value's type decides the form: character types print as quoted characters,
// bool as a word, and other types as digits with the suffix for that type.
const char *ostrum_d_integer_value(ostrum_d_buffer *b, const char *p, char type_letter) {
  switch (type_letter) {
    case 'a':
    case 'u':
    case 'w': {
      int32_t value;
      p = ostrum_d_number(p, &value);
      if (!p) return nullptr;
      // The longest form, '\U with eight hex digits and a closing quote, needs 12 characters and a
      // terminator.
      char text[32];
      // Printable ASCII is shown as itself, so 65 gives 'A', while 10 gives '\x0a'.
      if (type_letter == 'a' && value >= 32 && value <= 126)
        std::snprintf(text, sizeof text, "'%c'", static_cast<char>(value));
      else if (type_letter == 'a')
        std::snprintf(text, sizeof text, "'\\x%02x'", static_cast<unsigned>(value));
      else if (type_letter == 'u')
        std::snprintf(text, sizeof text, "'\\u%04x'", static_cast<unsigned>(value));
      else
        std::snprintf(text, sizeof text, "'\\U%08x'", static_cast<unsigned>(value));
      append_str(b, text);
      return p;
    }
    case 'b': {
      int32_t value;
      p = ostrum_d_number(p, &value);
      if (!p) return nullptr;
      append_str(b, value ? "true" : "false");
      return p;
    }
    default: {
      // Digits are copied without conversion, so 64-bit values do not meet the limit of
      // ostrum_d_number. A 5 of type 'm' gives "5uL".
      const char *digits = p;
      while (is_digit(*p)) ++p;
      if (p == digits) return nullptr;
      ostrum_d_buffer_append(b, digits, static_cast<size_t>(p - digits));
      switch (type_letter) {
        case 'h':
        case 't':
        case 'k':
          append_str(b, "u");
          break;
        case 'l':
          append_str(b, "L");
          break;
        case 'm':
          append_str(b, "uL");
          break;
        default:
          break;
      }
      return p;
    }
  }
}

const char *ostrum_d_real_value(ostrum_d_buffer *b, const char *p) {
  // The special words are tested before the sign, because in "NAN" the 'N' would pass for a minus
  // and the 'A' for a hex digit.
  if (std::strncmp(p, "NAN", 3) == 0) {
    append_str(b, "NaN");
    return p + 3;
  }
  if (std::strncmp(p, "INF", 3) == 0) {
    append_str(b, "Inf");
    return p + 3;
  }
  if (std::strncmp(p, "NINF", 4) == 0) {
    append_str(b, "-Inf");
    return p + 4;
  }
  if (*p == 'N') {
    append_str(b, "-");
    ++p;
  }
  // The first hex digit goes before the point, the others after it, and 'P' starts the exponent:
  // "N18PN1" gives "-0x1.8p-1".
  if (!ostrum_char_is(*p, OSTRUM_CHAR_XDIGIT)) return nullptr;
  append_str(b, "0x");
  ostrum_d_buffer_append(b, p, 1);
  append_str(b, ".");
  ++p;
  while (ostrum_char_is(*p, OSTRUM_CHAR_XDIGIT)) {
    ostrum_d_buffer_append(b, p, 1);
    ++p;
  }
  if (*p != 'P') return nullptr;
  append_str(b, "p");
  ++p;
  if (*p == 'N') {
    append_str(b, "-");
    ++p;
  }
  while (is_digit(*p)) {
    ostrum_d_buffer_append(b, p, 1);
    ++p;
  }
  return p;
}

// Reads a byte count, '_' and two hex digits per byte, so after the kind letter "3_616263" gives
// "abc" in quotes. Kinds 'w' and 'd' are added as a suffix, and 'a' has none.
const char *string_literal(ostrum_d_buffer *b, const char *p, char kind) {
  int32_t count;
  p = ostrum_d_number(p, &count);
  if (!p || *p != '_') return nullptr;
  ++p;
  append_str(b, "\"");
  for (int32_t i = 0; i < count; ++i) {
    unsigned high = ostrum_hex_value[static_cast<unsigned char>(p[0])];
    // The first digit is checked before the second is looked at, so text that ends early is never
    // read beyond its terminator.
    if (high > 15) return nullptr;
    unsigned low = ostrum_hex_value[static_cast<unsigned char>(p[1])];
    if (low > 15) return nullptr;
    char c = static_cast<char>(high * 16 + low);
    switch (c) {
      case '\t': append_str(b, "\\t"); break;
      case '\n': append_str(b, "\\n"); break;
      case '\v': append_str(b, "\\v"); break;
      case '\f': append_str(b, "\\f"); break;
      case '\r': append_str(b, "\\r"); break;
      default:
        if (ostrum_char_is(c, OSTRUM_CHAR_PRINT)) {
          ostrum_d_buffer_append(b, &c, 1);
        } else {
          // The two hex digits are copied from the input just as they were written there.
          append_str(b, "\\x");
          ostrum_d_buffer_append(b, p, 2);
        }
        break;
    }
    p += 2;
  }
  append_str(b, "\"");
  if (kind != 'a') ostrum_d_buffer_append(b, &kind, 1);
  return p;
}

// The value's own first letter selects its form. The type is used only to name a struct, and
// type_letter picks number suffixes and marks an associative array with 'H'.
const char *ostrum_d_value(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, const ostrum_d_buffer *type,
                           char type_letter) {
  step_guard guard(ctx);
  if (!guard.ok() || !p) return nullptr;
  switch (*p) {
    case 'n':
      append_str(b, "null");
      return p + 1;
    case 'N':
      append_str(b, "-");
      return ostrum_d_integer_value(b, p + 1, type_letter);
    case 'i':
      return ostrum_d_integer_value(b, p + 1, type_letter);
    case 'e':
      return ostrum_d_real_value(b, p + 1);
    case 'c':
      p = ostrum_d_real_value(b, p + 1);
      if (!p) return nullptr;
      append_str(b, "+");
      // The real and imaginary parts are each introduced by a 'c', and the result reads as real
      // "+" imaginary "i".
      if (*p != 'c') return nullptr;
      p = ostrum_d_real_value(b, p + 1);
      append_str(b, "i");
      return p;
    case 'a':
    case 'w':
    case 'd':
      return string_literal(b, p + 1, *p);
    case 'A': {
      int32_t count;
      p = ostrum_d_number(p + 1, &count);
      if (!p) return nullptr;
      append_str(b, "[");
      for (int32_t i = 0; i < count && p; ++i) {
        if (i > 0) append_str(b, ", ");
        // Elements are read without a type, so their numbers carry no suffix and nested structs no
        // name: "A2i1i2" gives "[1, 2]". For type letter 'H' each element is a pair, so "A1i1i2"
        // gives "[1:2]".
        p = ostrum_d_value(b, p, ctx, nullptr, '\0');
        if (p && type_letter == 'H') {
          append_str(b, ":");
          p = ostrum_d_value(b, p, ctx, nullptr, '\0');
        }
      }
      append_str(b, "]");
      return p;
    }
    case 'S': {
      int32_t count;
      p = ostrum_d_number(p + 1, &count);
      if (!p) return nullptr;
      // With type text "Foo", "S2i1i2" gives "Foo(1, 2)"; a struct nested in another value prints
      // only the parentheses.
      if (type) append_buffer(b, *type);
      append_str(b, "(");
      for (int32_t i = 0; i < count && p; ++i) {
        if (i > 0) append_str(b, ", ");
        p = ostrum_d_value(b, p, ctx, nullptr, '\0');
      }
      append_str(b, ")");
      return p;
    }
    default:
      if (is_digit(*p)) return ostrum_d_integer_value(b, p, type_letter);
      return nullptr;
  }
}

// One try at reading a template's symbol argument at p that must take
// exactly expected characters (any count when expected is negative).
const char *try_symbol_argument(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, int64_t expected) {
  // A failed try cuts the output back to this length so that the next one starts clean. The steps
  // it used still count, which bounds the number of tries.
  size_t saved = b->length();
  const char *end = nullptr;
  if (ostrum_d_is_symbol_name(p, ctx))
    end = ostrum_d_qualified_name(b, p, ctx, false);
  else if (p[0] == '_' && p[1] == 'D')
    end = ostrum_d_parse_symbol(b, p, ctx);
  if (end && (expected < 0 || end - p == expected)) return end;
  cut_to(b, saved);
  return nullptr;
}

const char *symbol_argument(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  // A full "_D" symbol and a back reference may stand here without a length in front.
  if (p[0] == '_' && p[1] == 'D' && ostrum_d_is_symbol_name(p + 2, ctx)) return ostrum_d_parse_symbol(b, p, ctx);
  if (*p == 'Q') return ostrum_d_qualified_name(b, p, ctx, false);
  // A length n, then a symbol whose own length digits may run on from n's:
  // try the split points from the last digit backwards.
  int32_t n;
  const char *after = ostrum_d_number(p, &n);
  if (!after || n < 1) return nullptr;
  const char *pos = after;
  int64_t expected = n;
  // In "43fooZ" the number reads as 43, and no symbol starts at 'f'. One digit back, the expected
  // length becomes 43 / 10 = 4 and "3foo" takes exactly 4 characters, so that split is accepted.
  while (expected > 0 && pos > p) {
    if (const char *end = try_symbol_argument(b, pos, ctx, expected)) return end;
    --pos;
    expected /= 10;
  }
  // With no valid split, the digits belong to the symbol itself, as in "3foo", and any length is
  // accepted.
  return try_symbol_argument(b, p, ctx, -1);
}

// Each argument starts with a letter for its sort: 'S' symbol, 'T' type, 'V' value, 'X' text
// copied as it stands. An 'H' in front is skipped and prints nothing.
const char *template_arguments(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  int count = 0;
  while (p && *p && *p != 'Z') {
    if (count++ > 0) append_str(b, ", ");
    if (*p == 'H') ++p;
    switch (*p) {
      case 'S':
        p = symbol_argument(b, p + 1, ctx);
        break;
      case 'T':
        p = ostrum_d_type(b, p + 1, ctx);
        break;
      case 'V': {
        ++p;
        char letter = *p;
        if (letter == 'Q') {
          const char *target;
          if (!ostrum_d_backref(p, ctx, &target)) return nullptr;
          // The type may be a back reference, so the letter is taken from its target. Otherwise
          // the value would lose the suffix or form of its real type.
          letter = *target;
        }
        // The type goes into its own buffer because it is printed only for struct values: "Vki5"
        // shows as "5u", without "uint".
        ostrum_d_buffer type;
        p = ostrum_d_type(&type, p, ctx);
        if (p) p = ostrum_d_value(b, p, ctx, &type, letter);
        break;
      }
      case 'X': {
        int32_t n;
        p = ostrum_d_number(p + 1, &n);
        // The count is checked against the text that is left before the raw characters are copied.
        if (!p || ctx->text_end - p < n) return nullptr;
        ostrum_d_buffer_append(b, p, static_cast<size_t>(n));
        p += n;
        break;
      }
      default:
        return nullptr;
    }
  }
  if (p && *p == 'Z') ++p;
  return p;
}

// Reads the three-character marker, the template's name and its arguments: "__T3fooTiZ" gives
// "foo!(int)".
const char *ostrum_d_template(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx, int32_t length) {
  step_guard guard(ctx);
  if (!guard.ok()) return nullptr;
  const char *start = p;
  p += 3;
  if (!ostrum_d_is_symbol_name(p, ctx) || *p == '0') return nullptr;
  p = ostrum_d_identifier(b, p, ctx);
  if (!p) return nullptr;
  // With a buffer of their own, a prefix that some argument's name puts at the front lands before
  // the arguments and not before the whole symbol.
  ostrum_d_buffer args;
  p = template_arguments(&args, p, ctx);
  append_str(b, "!(");
  append_buffer(b, args);
  append_str(b, ")");
  if (!p) return nullptr;
  // The length covers the marker and the closing 'Z', so "__T3fooTiZ" must have been given as 10.
  if (length >= 0 && p - start != length) return nullptr;
  return p;
}

// Reads a whole symbol, both at the top level and as a template argument. The returned end matters
// in both places, since callers compare it with the length or the end of the text.
const char *ostrum_d_parse_symbol(ostrum_d_buffer *b, const char *p, ostrum_d_context *ctx) {
  step_guard guard(ctx);
  if (!guard.ok() || p[0] != '_' || p[1] != 'D') return nullptr;
  p = ostrum_d_qualified_name(b, p + 2, ctx, true);
  if (!p) return nullptr;
  // A 'Z' right after the name means the symbol has no type, as with "__vtblZ".
  if (*p == 'Z') return p + 1;
  // The symbol's type is read to find where the symbol ends, and not shown.
  ostrum_d_buffer scratch;
  return ostrum_d_type(&scratch, p, ctx);
}

}  // namespace

// Returns a new string that the caller owns, or null if the text is not a complete D symbol. The
// options argument is not used.
char *ostrum_demangle_d(const char *mangled, uint32_t) {
  if (!mangled || mangled[0] != '_' || mangled[1] != 'D') return nullptr;
  // This name does not follow the grammar, as no component can start with 'm', so it is answered
  // before parsing.
  if (std::strcmp(mangled, "_Dmain") == 0) return ostrum_strdup("D main");
  size_t length = std::strlen(mangled);
  // Offsets into the text, such as backref_limit, are kept as int.
  if (length > static_cast<size_t>(INT32_MAX)) return nullptr;
  // The reference limit starts at the full length, so at first a back reference may stand anywhere
  // in the text.
  ostrum_d_context ctx{mangled, mangled + length, static_cast<int>(length), 0, 0};
  ostrum_d_buffer out;
  const char *end = ostrum_d_parse_symbol(&out, mangled, &ctx);
  // Success needs the whole text to be used and something to be printed. On failure the buffer's
  // destructor frees the partial output.
  if (!end || *end != '\0' || out.length() == 0) return nullptr;
  // Appends the one byte of the empty literal, its terminator, which turns the buffer into a C
  // string.
  ostrum_d_buffer_append(&out, "", 1);
  return out.release();
}
