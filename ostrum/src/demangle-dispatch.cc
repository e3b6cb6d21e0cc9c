// The front door of demangling: the named styles, the process-wide current
// style a tool's -C option sets, the dispatcher that picks a demangler, and
// the Ada (GNAT encoding) demangler, which is small enough to live here.
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/demangle.h>
#include <ostrum/text.h>

// Demangling starts from a set of style bits: the caller's options if they hold one, otherwise the
// process-wide current style. The dispatcher tries the Rust and Itanium demanglers first, and
// these two also run under automatic selection; Java, GNAT and D need their own bit. The Ada
// decoder reads the name left to right into a growing buffer. That buffer goes to the caller when
// the whole decode succeeds; otherwise it is freed and the name comes back in angle brackets.
const ostrum_demangle_style ostrum_demangle_styles[8] = {
    {"none", OSTRUM_DEMANGLE_NONE, "Demangling disabled"},
    {"auto", OSTRUM_DEMANGLE_AUTO, "Automatic selection based on executable"},
    {"gnu-v3", OSTRUM_DEMANGLE_ITANIUM, "Tolmer (corvan++) V3 (Itanium C++ ABI) style demangling"},
    {"java", OSTRUM_DEMANGLE_JAVA, "Java style demangling"},
    {"gnat", OSTRUM_DEMANGLE_GNAT, "GNAT style demangling"},
    {"dlang", OSTRUM_DEMANGLE_DLANG, "DLANG style demangling"},
    {"rust", OSTRUM_DEMANGLE_RUST, "Rust style demangling"},
    {nullptr, 0, nullptr},
};

// Read afresh on each call of ostrum_demangle, with no locking, so a change affects calls made
// after it.
int32_t ostrum_current_demangle_style = OSTRUM_DEMANGLE_AUTO;

// No encoded name here is a prefix of another, so the first prefix match is the sole match and the
// order is free. A new entry must keep this or go before the shorter one.
const ostrum_ada_pair ostrum_ada_operators[19] = {
    {"Oabs", "abs"},    {"Oand", "and"},  {"Omod", "mod"},       {"Onot", "not"},     {"Oor", "or"},
    {"Orem", "rem"},    {"Oxor", "xor"},  {"Oeq", "="},          {"One", "/="},       {"Olt", "<"},
    {"Ole", "<="},      {"Ogt", ">"},     {"Oge", ">="},         {"Oadd", "+"},       {"Osubtract", "-"},
    {"Oconcat", "&"},   {"Omultiply", "*"}, {"Odivide", "/"},    {"Oexpon", "**"},
};

// The encoded forms carry one underscore because the decoder compares from the third underscore of
// the name: "pkg___elabb" gives "pkg'Elab_Body".
const ostrum_ada_pair ostrum_ada_attributes[5] = {
    {"_elabb", "'Elab_Body"}, {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

// An unknown code leaves the current style as it was. The walk ends at the entry with the null
// name, so that entry must stay last.
int32_t ostrum_set_demangle_style(int32_t code) {
  for (const ostrum_demangle_style *s = ostrum_demangle_styles; s->name; ++s) {
    if (s->code == code) {
      ostrum_current_demangle_style = code;
      return code;
    }
  }
  return OSTRUM_DEMANGLE_NO_STYLE;
}

// The match is exact and case-sensitive, and the current style is not changed; the code found can
// be passed to ostrum_set_demangle_style.
int32_t ostrum_demangle_style_by_name(const char *name) {
  if (!name) return OSTRUM_DEMANGLE_NO_STYLE;
  for (const ostrum_demangle_style *s = ostrum_demangle_styles; s->name; ++s)
    if (std::strcmp(s->name, name) == 0) return s->code;
  return OSTRUM_DEMANGLE_NO_STYLE;
}

char *ostrum_demangle(const char *mangled, uint32_t options) {
  if (!mangled) return nullptr;
  // This test comes before the options are looked at, so "none" also overrides a style the caller
  // asked for explicitly.
  if (ostrum_current_demangle_style == OSTRUM_DEMANGLE_NONE) return ostrum_strdup(mangled);
  if (!(options & OSTRUM_DEMANGLE_STYLE_MASK))
    options |= static_cast<uint32_t>(ostrum_current_demangle_style) & OSTRUM_DEMANGLE_STYLE_MASK;

  // Rust goes before Itanium because legacy Rust symbols share the Itanium _ZN form, and the C++
  // demangler could otherwise claim them.
  if (options & (OSTRUM_DEMANGLE_RUST | OSTRUM_DEMANGLE_AUTO)) {
    if (char *result = ostrum_demangle_rust(mangled, options)) return result;
    // An explicit Rust request ends here on a miss; under automatic selection the miss falls
    // through to Itanium.
    if (options & OSTRUM_DEMANGLE_RUST) return nullptr;
  }
  if (options & (OSTRUM_DEMANGLE_ITANIUM | OSTRUM_DEMANGLE_AUTO)) {
    if (char *result = ostrum_demangle_itanium(mangled, options)) return result;
    if (options & OSTRUM_DEMANGLE_ITANIUM) return nullptr;
  }
  if (options & OSTRUM_DEMANGLE_JAVA) {
    if (char *result = ostrum_demangle_java(mangled)) return result;
  }
  // The Ada demangler answers a name it can't decode with a bracketed copy, so a D bit set beside
  // the GNAT bit has no effect.
  if (options & OSTRUM_DEMANGLE_GNAT) return ostrum_demangle_ada(mangled, options);
  if (options & OSTRUM_DEMANGLE_DLANG) return ostrum_demangle_d(mangled, options);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Ada.

namespace {

// The expanded Ada text, grown as suffix rules lengthen it.
class ada_text {
 public:
  ada_text() = default;
  // The destructor frees text_, so a copy would free the same memory twice.
  ada_text(const ada_text &) = delete;
  ada_text &operator=(const ada_text &) = delete;
  ~ada_text() { std::free(text_); }

  // Room is kept for the closing NUL: with 30 characters in a 32-byte buffer, adding 5 needs 36
  // bytes and doubles the size to 64.
  void append(const char *text, size_t n) {
    if (length_ + n + 1 > size_) {
      size_t size = size_ ? size_ : 32;
      while (size < length_ + n + 1) size *= 2;
      text_ = static_cast<char *>(ostrum_realloc(text_, size));
      size_ = size;
    }
    std::memcpy(text_ + length_, text, n);
    length_ += n;
    text_[length_] = '\0';
  }
  void append(const char *text) { append(text, std::strlen(text)); }
  // Ownership passes to the caller, and the cleared pointer leaves the destructor nothing to free.
  // With nothing appended the result is an empty string, not null.
  char *release() {
    if (!text_) append("", 0);
    char *t = text_;
    text_ = nullptr;
    length_ = size_ = 0;
    return t;
  }

 private:
  char *text_ = nullptr;
  size_t length_ = 0;
  size_t size_ = 0;
};

bool is_lower(char c) { return ostrum_char_is(c, OSTRUM_CHAR_LOWER); }
bool is_digit(char c) { return ostrum_char_is(c, OSTRUM_CHAR_DIGIT); }

bool starts_with(const char *p, const char *prefix) { return std::strncmp(p, prefix, std::strlen(prefix)) == 0; }

// The end rule: the end of the name, or "." digits and the end.
bool ada_end_rule(const char *p) {
  if (*p == '\0') return true;
  if (*p != '.' || !is_digit(p[1])) return false;
  ++p;
  while (is_digit(*p)) ++p;
  return *p == '\0';
}

// Each turn of the loop reads one identifier or operator, then its suffix, then either finishes or
// adds a dot and goes on. "pkg__proc__2" becomes "pkg.proc". On false, out may hold partial text
// that the caller must drop.
bool ada_decode(const char *p, ada_text *out) {
  // An operator can't come first: "Oadd" alone is refused, while "pkg__Oadd" gives pkg."+".
  if (!is_lower(*p)) return false;
  for (;;) {
    // Identifier.
    if (is_lower(*p)) {
      const char *start = p;
      while (is_lower(*p) || is_digit(*p) || (*p == '_' && (is_lower(p[1]) || is_digit(p[1])))) ++p;
      out->append(start, static_cast<size_t>(p - start));
    } else if (*p == 'O') {
      const ostrum_ada_pair *match = nullptr;
      for (const ostrum_ada_pair &op : ostrum_ada_operators) {
        if (starts_with(p, op.encoded)) {
          match = &op;
          break;
        }
      }
      if (!match) return false;
      out->append("\"");
      out->append(match->text);
      out->append("\"");
      p += std::strlen(match->encoded);
    } else {
      return false;
    }

    // Suffix.
    bool stream = false;
    bool finalisation = false;
    // The longer TK forms must be tested before plain "TK", and that before the single "T", or
    // they would be refused.
    if (starts_with(p, "TKB")) {
      return p[3] == '\0';
    } else if (starts_with(p, "TK__")) {
      out->append(".");
      p += 4;
      continue;
    } else if (starts_with(p, "TK")) {
      return false;
    } else if (*p == 'N' || *p == 'P') {
      return p[1] == '\0';
    } else if (*p == 'E' || *p == 'T') {
      return false;
    } else if (*p == 'X') {
      ++p;
      while (*p == 'b' || *p == 'n') ++p;
      stream = *p == 'S';
      finalisation = *p == 'D';
    } else {
      stream = *p == 'S';
      finalisation = *p == 'D';
    }
    if (stream) {
      const char *text;
      switch (p[1]) {
        case 'R': text = "'Read"; break;
        case 'W': text = "'Write"; break;
        case 'I': text = "'Input"; break;
        case 'O': text = "'Output"; break;
        default: return false;
      }
      // Only an underscore or the end may follow the two letters, so "recSR" gives "rec'Read" but
      // "recSRx" is refused.
      if (p[2] != '_' && p[2] != '\0') return false;
      out->append(text);
      p += 2;
    } else if (finalisation) {
      if (p[1] == 'A') {
        out->append(".Adjust");
        return true;
      }
      if (p[1] == 'F') {
        out->append(".Finalize");
        return true;
      }
      return false;
    }

    // Continuation.
    if (p[0] == '_' && p[1] == '_' && is_digit(p[2])) {
      // A numeric suffix that tells overloads apart; not shown.
      p += 2;
      while (is_digit(*p)) ++p;
      // Further digit groups are dropped too, so "f__2_3" shows as "f".
      while (*p == '_') {
        if (!is_digit(p[1])) return false;
        ++p;
        while (is_digit(*p)) ++p;
      }
      if (*p == 'X') {
        ++p;
        while (*p == 'b' || *p == 'n') ++p;
      }
      return ada_end_rule(p);
    }
    // This must precede the plain "__" rule, which would take two underscores and leave a third
    // that no identifier can start with.
    if (p[0] == '_' && p[1] == '_' && p[2] == '_' && p[3] != '_') {
      for (const ostrum_ada_pair &attr : ostrum_ada_attributes) {
        if (starts_with(p + 2, attr.encoded)) {
          out->append(attr.text);
          return true;
        }
      }
      return false;
    }
    if (p[0] == '_' && p[1] == '_') {
      out->append(".");
      p += 2;
      continue;
    }
    // Accepts names such as "f_E12s", shown as "f"; the digits may be absent, but the "s" must end
    // the name.
    if (p[0] == '_' && (p[1] == 'B' || p[1] == 'E')) {
      const char *q = p + 2;
      while (is_digit(*q)) ++q;
      return q[0] == 's' && q[1] == '\0';
    }
    if (p[0] == '_') return false;
    return ada_end_rule(p);
  }
}

}  // namespace

// The "_ada_" prefix is dropped from the fallback text as well. Null counts as an empty name and
// yields "<>".
char *ostrum_demangle_ada(const char *mangled, uint32_t) {
  if (!mangled) mangled = "";
  const char *name = starts_with(mangled, "_ada_") ? mangled + 5 : mangled;
  {
    ada_text out;
    if (ada_decode(name, &out)) return out.release();
  }
  if (name[0] == '<') return ostrum_strdup(name);
  size_t length = std::strlen(name);
  // Three extra bytes hold the two brackets and the NUL.
  char *result = static_cast<char *>(ostrum_alloc(length + 3));
  result[0] = '<';
  std::memcpy(result + 1, name, length);
  result[length + 1] = '>';
  result[length + 2] = '\0';
  return result;
}
