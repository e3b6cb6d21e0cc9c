// The stabs type language: type numbers and their slots, the builtin XCOFF
// numbers, tags named before their definition, and the descriptors that
// build every kind of model type. Every scan stops at the string's end, and
// nesting deeper than kDebugNestingLimit fails the stab.
#include <climits>
#include <cstdio>
#include <cstring>

#include <ostrum/chars.h>

#include "stabs_internal.h"

namespace {

// Reads as NUL at or past the end, so callers test one value for both the end of the buffer and a
// terminator inside it. It does not move the pointer, which lets the scanners peek one or two
// characters ahead without a bounds check of their own.
char at(const char *p, const char *end) { return p < end ? *p : '\0'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reports the whole stab text rather than the position reached, and returns false so that a parser
// can fail in a single return statement. bad_type does the same for parsers that return a type.
bool bad(stabs_reader *reader) {
  stabs_report_bad(reader->stab_text);
  return false;
}

debug_model_type *bad_type(stabs_reader *reader) {
  stabs_report_bad(reader->stab_text);
  return nullptr;
}

// Unlike bad and bad_type, this leaves the parse running; callers use it where they have a default
// to fall back on.
void warn(stabs_reader *reader, const char *message) { debug_warn_stab(reader->stab_text, message); }

// The bounded search for a character, ending at the string's end.
const char *find_char(const char *p, const char *end, char c) {
  // An embedded NUL stops the search just as the end does, so a match lies within the readable
  // part of the stab and the text before it holds no NUL.
  for (; p < end && *p; ++p)
    if (*p == c) return p;
  return nullptr;
}

// A number that does not fit an int becomes a negative one, which the slot
// lookup refuses as out of range.
int to_int(uint64_t v) {
  int64_t s = static_cast<int64_t>(v);
  // Negative numbers arrive wrapped to 64 bits, so the signed cast brings "-5" back as -5, which
  // the builtin lookup needs.
  if (s >= INT_MIN && s <= INT_MAX) return static_cast<int>(s);
  // Plain truncation could turn a huge number into a valid small one: 0x100000005 has the low half
  // 5. A low half that is not negative is therefore replaced by INT_MIN.
  int low = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v)));
  return low < 0 ? low : INT_MIN;
}

// Counts one level of stabs_parse_type recursion for as long as the guard lives. The destructor
// lowers the count even when ok is false, so each early return leaves the reader's depth balanced.
struct depth_guard {
  stabs_reader *reader;
  bool ok;
  explicit depth_guard(stabs_reader *r) : reader(r), ok(++r->depth <= kDebugNestingLimit) {}
  ~depth_guard() { --reader->depth; }
};

// Builds the builtin type for a negative type number on first use and keeps it in the reader, so
// later uses of the number get the same object. The caller must pass a negative index; numbers
// below -34 are reported and give null.
debug_model_type *xcoff_builtin(debug_model *model, stabs_reader *reader, int index) {
  if (index < -34) {
    debug_report_error("Unrecognized XCOFF type %d", index);
    return nullptr;
  }
  // Maps -1 to slot 0 and -34 to slot 33, so the range check above has to come first.
  int slot = -index - 1;
  if (reader->xcoff_types[slot]) return reader->xcoff_types[slot];
  const char *name = "int";
  debug_model_type *type = nullptr;
  switch (-index) {
    case 2: name = "char"; type = debug_new_integer_type(model, 1, false); break;
    case 3: name = "short"; type = debug_new_integer_type(model, 2, false); break;
    case 4: name = "long"; type = debug_new_integer_type(model, 4, false); break;
    case 5: name = "unsigned char"; type = debug_new_integer_type(model, 1, true); break;
    case 6: name = "signed char"; type = debug_new_integer_type(model, 1, false); break;
    case 7: name = "unsigned short"; type = debug_new_integer_type(model, 2, true); break;
    case 8: name = "unsigned int"; type = debug_new_integer_type(model, 4, true); break;
    case 9: name = "unsigned"; type = debug_new_integer_type(model, 4, true); break;
    case 10: name = "unsigned long"; type = debug_new_integer_type(model, 4, true); break;
    case 11: name = "void"; type = debug_new_void_type(model); break;
    case 12: name = "float"; type = debug_new_floating_type(model, 4); break;
    case 13: name = "double"; type = debug_new_floating_type(model, 8); break;
    case 14: name = "long double"; type = debug_new_floating_type(model, 8); break;
    case 15: name = "integer"; type = debug_new_integer_type(model, 4, false); break;
    case 16: name = "boolean"; type = debug_new_boolean_type(model, 4); break;
    case 17: name = "short real"; type = debug_new_floating_type(model, 4); break;
    case 18: name = "real"; type = debug_new_floating_type(model, 8); break;
    case 19: name = "stringptr"; type = nullptr; break;
    case 20: name = "character"; type = debug_new_integer_type(model, 1, true); break;
    case 21: name = "logical*1"; type = debug_new_boolean_type(model, 1); break;
    case 22: name = "logical*2"; type = debug_new_boolean_type(model, 2); break;
    case 23: name = "logical*4"; type = debug_new_boolean_type(model, 4); break;
    case 24: name = "logical"; type = debug_new_boolean_type(model, 4); break;
    case 25: name = "complex"; type = debug_new_complex_type(model, 8); break;
    case 26: name = "double complex"; type = debug_new_complex_type(model, 16); break;
    case 27: name = "integer*1"; type = debug_new_integer_type(model, 1, false); break;
    case 28: name = "integer*2"; type = debug_new_integer_type(model, 2, false); break;
    case 29: name = "integer*4"; type = debug_new_integer_type(model, 4, false); break;
    case 30: name = "wchar"; type = debug_new_integer_type(model, 2, false); break;
    case 31: name = "long long"; type = debug_new_integer_type(model, 8, false); break;
    case 32: name = "unsigned long long"; type = debug_new_integer_type(model, 8, true); break;
    case 33: name = "logical*8"; type = debug_new_boolean_type(model, 8); break;
    case 34: name = "integer*8"; type = debug_new_integer_type(model, 8, false); break;
    // Within the checked range, -1 is the one number that reaches this case.
    default: name = "int"; type = debug_new_integer_type(model, 4, false); break;
  }
  // The cache holds the named type, not the bare one, so each later lookup carries the name too.
  debug_model_type *named = debug_name_type(model, name, type);
  reader->xcoff_types[slot] = named;
  return named;
}

// Parses what follows 'r': an index type and two bounds, each ended by a semicolon. Many ranges
// are not real subranges but a coded way to describe a basic type, so the bounds are matched
// against known patterns first and a subrange is built when none fits. The order of the tests
// matters, since several patterns overlap.
debug_model_type *parse_range(debug_model *model, stabs_reader *reader, const char *name, const char **pp,
                              stabs_type_number defined, const char *end) {
  const char *orig = *pp;
  if (*pp >= end) return nullptr;
  stabs_type_number range;
  if (!stabs_read_type_number(pp, &range, end)) return nullptr;
  // A type that is a range of itself, as in "1=r1;0;127;", has no real index type. Some patterns
  // below are accepted only in that form.
  bool self = range.file == defined.file && range.index == defined.index;
  debug_model_type *index_type = nullptr;
  // An equals sign means the index type is defined right here, so the text is parsed again from
  // its first character to store that definition. Having an explicit index type also turns off the
  // basic type patterns.
  if (at(*pp, end) == '=') {
    *pp = orig;
    index_type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
    if (index_type == nullptr) return nullptr;
  }
  if (at(*pp, end) == ';') ++*pp;
  bool ov2 = false, ov3 = false;
  // Bounds are read as unsigned 64-bit values and then viewed as signed, so "-1" comes back as -1
  // and a bound of 2^63 as INT64_MIN.
  int64_t n2 = static_cast<int64_t>(stabs_read_number(pp, &ov2, end));
  if (at(*pp, end) != ';') return bad_type(reader);
  ++*pp;
  int64_t n3 = static_cast<int64_t>(stabs_read_number(pp, &ov3, end));
  if (at(*pp, end) != ';') return bad_type(reader);
  ++*pp;
  // An overflowing bound has been read as 0; the parse goes on with that value.
  if (ov2 || ov3) warn(reader, "numeric overflow");

  if (index_type == nullptr) {
    // Both bounds zero on a self range means void. The next tests need a positive lower bound with
    // a zero upper one and take the lower bound as a size in bytes: "r1;8;0;" inside another type
    // is an 8-byte float, while the self form is complex.
    if (self && n2 == 0 && n3 == 0) return debug_new_void_type(model);
    if (self && n3 == 0 && n2 > 0) return debug_new_complex_type(model, static_cast<uint32_t>(n2));
    if (n3 == 0 && n2 > 0) return debug_new_floating_type(model, static_cast<uint32_t>(n2));
    // This has to come before the test for a negative upper bound, which would read -1 as a size
    // of one byte. The bounds alone cannot tell a 4-byte unsigned from the 8-byte types, so the
    // declared name decides; nested types are parsed without a name and get 4 bytes.
    if (n2 == 0 && n3 == -1) {
      if (name && strcmp(name, "long long int") == 0) return debug_new_integer_type(model, 8, false);
      if (name && strcmp(name, "long long unsigned int") == 0) return debug_new_integer_type(model, 8, true);
      return debug_new_integer_type(model, 4, true);
    }
    // Restricted to a self range, because 0 to 127 over some other type is an ordinary subrange.
    if (self && n2 == 0 && n3 == 127) return debug_new_integer_type(model, 1, false);
    if (n2 == 0) {
      // A negative upper bound gives the size in bytes, so bounds 0 and -4 make a 4-byte unsigned
      // integer. The negation is done unsigned, where even INT64_MIN is well defined.
      if (n3 < 0) return debug_new_integer_type(model, static_cast<uint32_t>(-static_cast<uint64_t>(n3)), true);
      if (n3 == 0xff) return debug_new_integer_type(model, 1, true);
      if (n3 == 0xffff) return debug_new_integer_type(model, 2, true);
      if (n3 == 0xffffffffLL) return debug_new_integer_type(model, 4, true);
    } else if (n3 == 0 && n2 < 0 && (self || n2 == -8)) {
      return debug_new_integer_type(model, static_cast<uint32_t>(-static_cast<uint64_t>(n2)), true);
    } else if (n2 == static_cast<int64_t>(-static_cast<uint64_t>(n3) - 1) ||
               n2 == static_cast<int64_t>(static_cast<uint64_t>(n3) + 1)) {
      if (n3 == 0x7f) return debug_new_integer_type(model, 1, false);
      if (n3 == 0x7fff) return debug_new_integer_type(model, 2, false);
      if (n3 == 0x7fffffffLL) return debug_new_integer_type(model, 4, false);
      if (n3 == INT64_MAX) return debug_new_integer_type(model, 8, false);
    }
  }
  // A self range that matched no pattern would need itself as its index type, so it is refused. An
  // index type defined inline is found by the lookup below, since the nested parse has already
  // stored it under its number.
  if (self) return bad_type(reader);
  index_type = stabs_lookup_type(model, reader, range);
  if (index_type == nullptr) {
    warn(reader, "missing index type");
    index_type = debug_new_integer_type(model, 4, false);
  }
  return debug_new_subrange_type(model, index_type, n2, n3);
}

// Steps over one leading character that is neither a digit nor a minus sign and reports that it
// did so. The number after it, if there is one, is left for the caller to read.
bool adjustable_bound(const char **pp, const char *end) {
  char c = at(*pp, end);
  if (!is_digit(c) && c != '-' && c != '\0') {
    ++*pp;
    return true;
  }
  return false;
}

// Parses what follows "ar": index type, low bound, high bound, element type. In "ar1;0;9;2" type 1
// is the index, the bounds are 0 and 9, and type 2 is the element. The element type has no
// semicolon of its own to consume here.
debug_model_type *parse_array(debug_model *model, stabs_reader *reader, const char **pp, bool is_string,
                              const char *end) {
  // The number is read through a copy, so that *pp still stands at its start if the whole index
  // type has to be parsed from there.
  const char *p = *pp;
  stabs_type_number index_number;
  if (!stabs_read_type_number(&p, &index_number, end)) return nullptr;
  debug_model_type *index_type;
  // A bare type number 0 names no index type, so the model's "int" is used, or an unnamed 4-byte
  // integer if the model has none yet.
  if (index_number.file == 0 && index_number.index == 0 && at(p, end) != '=') {
    index_type = debug_find_named_type(model, "int");
    if (index_type == nullptr) index_type = debug_new_integer_type(model, 4, false);
    *pp = p;
  } else {
    index_type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
  }
  if (at(*pp, end) != ';') return bad_type(reader);
  ++*pp;
  bool adjustable = adjustable_bound(pp, end);
  int64_t low = static_cast<int64_t>(stabs_read_number(pp, nullptr, end));
  if (at(*pp, end) != ';') return bad_type(reader);
  ++*pp;
  // The call must run whether or not the low bound was adjustable, because it also moves the
  // pointer. A short-circuiting operator would skip it.
  adjustable |= adjustable_bound(pp, end);
  int64_t high = static_cast<int64_t>(stabs_read_number(pp, nullptr, end));
  if (at(*pp, end) != ';') return bad_type(reader);
  ++*pp;
  debug_model_type *element = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
  if (element == nullptr) return nullptr;
  // The numbers read for an adjustable array are dropped and replaced by the empty range 0 to -1.
  if (adjustable) {
    low = 0;
    high = -1;
  }
  return debug_new_array_type(model, element, index_type, low, high, is_string);
}

// Parses "name:value," pairs up to a semicolon, so "red:0,green:1,;" gives two names and two
// values. The comma after the last value is required as well; a value without one fails the stab.
debug_model_type *parse_enum(debug_model *model, stabs_reader *reader, const char **pp, const char *end) {
  // A leading minus sign introduces a prefix that is skipped unread up to its colon.
  if (at(*pp, end) == '-') {
    const char *colon = find_char(*pp, end, ':');
    if (colon == nullptr) return bad_type(reader);
    *pp = colon + 1;
  }
  std::vector<const char *> names;
  std::vector<int64_t> values;
  while (at(*pp, end) != '\0' && at(*pp, end) != ';' && at(*pp, end) != ',') {
    const char *colon = find_char(*pp, end, ':');
    if (colon == nullptr) return bad_type(reader);
    const char *name = debug_strndup(model, *pp, static_cast<size_t>(colon - *pp));
    *pp = colon + 1;
    int64_t value = static_cast<int64_t>(stabs_read_number(pp, nullptr, end));
    if (at(*pp, end) != ',') return bad_type(reader);
    ++*pp;
    names.push_back(name);
    values.push_back(value);
  }
  if (at(*pp, end) == ';') ++*pp;
  // The constructor takes no count, so the lists need an end mark. One extra entry is allocated
  // for it and not written here, which means debug_alloc has to supply the zero.
  const char **name_array = static_cast<const char **>(debug_alloc(model, (names.size() + 1) * sizeof(char *)));
  int64_t *value_array = static_cast<int64_t *>(debug_alloc(model, (values.size() + 1) * sizeof(int64_t)));
  for (size_t i = 0; i < names.size(); ++i) {
    name_array[i] = names[i];
    value_array[i] = values[i];
  }
  return debug_new_enumeration_type(model, name_array, value_array);
}

// Parses what follows 'x': a kind letter, then a tag name ended by a colon. The result comes from
// stabs_tagged_type, so the tag may still be undefined at this point.
debug_model_type *parse_cross_reference(debug_model *model, stabs_reader *reader, const char *name,
                                        const char **pp, const char *end) {
  uint32_t kind;
  switch (at(*pp, end)) {
    case 's': kind = DEBUG_KIND_STRUCT; break;
    case 'u': kind = DEBUG_KIND_UNION; break;
    case 'e': kind = DEBUG_KIND_ENUMERATION; break;
    default:
      warn(reader, "unrecognized cross reference type");
      kind = DEBUG_KIND_STRUCT;
      break;
  }
  if (at(*pp, end) != '\0') ++*pp;
  const char *angle = find_char(*pp, end, '<');
  const char *colon = find_char(*pp, end, ':');
  if (colon == nullptr) return bad_type(reader);
  // A name with template arguments can hold "::" itself, so the first colon need not be the end.
  // For "A<B::C>:" the scan sees the inner colons at nesting level 1, drops to 0 at '>', and stops
  // at the last colon, giving the name "A<B::C>".
  if (angle != nullptr && colon > angle && at(colon + 1, end) == ':') {
    int nest = 0;
    const char *q = angle;
    for (; q < end && *q; ++q) {
      if (*q == '<')
        ++nest;
      else if (*q == '>')
        --nest;
      else if (*q == ':' && nest == 0)
        break;
    }
    if (at(q, end) != ':') return bad_type(reader);
    colon = q;
  }
  size_t length = static_cast<size_t>(colon - *pp);
  // Both tests are needed for an exact match: the comparison covers the length of the tag, and the
  // NUL check keeps "foobar" from matching "foo". The flag tells the caller of stabs_parse_type
  // that the type names itself.
  if (name != nullptr && strncmp(name, *pp, length) == 0 && name[length] == '\0') reader->self_crossref = true;
  debug_model_type *type = stabs_tagged_type(model, reader, *pp, length, kind);
  *pp = colon + 1;
  return type;
}

// Parses an optional base class list. In "!1,020,5;" the count is 1, then '0' is not virtual, '2'
// is public, the bit position is 0 and the type is 5. Without the '!' nothing is consumed and the
// list stays null, which parse_struct reads as having no bases.
bool parse_baseclasses(debug_model *model, stabs_reader *reader, const char **pp, debug_model_base ***out,
                       const char *end) {
  *out = nullptr;
  if (at(*pp, end) != '!') return true;
  ++*pp;
  uint64_t count = stabs_read_number(pp, nullptr, end);
  if (at(*pp, end) != ',') return bad(reader);
  ++*pp;
  std::vector<debug_model_base *> bases;
  // The count is not trusted to size anything. If it exceeds the entries present, the loop runs
  // into the end of the string and fails there.
  for (uint64_t i = 0; i < count; ++i) {
    bool is_virtual = false;
    switch (at(*pp, end)) {
      case '0': break;
      case '1': is_virtual = true; break;
      case '\0': return bad(reader);
      // An unknown flag character is still stepped over, keeping the default, so the fields after
      // it stay aligned.
      default: warn(reader, "unknown virtual character for baseclass"); break;
    }
    ++*pp;
    uint32_t visibility = DEBUG_VIS_PUBLIC;
    switch (at(*pp, end)) {
      case '0': visibility = DEBUG_VIS_PRIVATE; break;
      case '1': visibility = DEBUG_VIS_PROTECTED; break;
      case '2': visibility = DEBUG_VIS_PUBLIC; break;
      case '\0': return bad(reader);
      default: warn(reader, "unknown visibility character for baseclass"); break;
    }
    ++*pp;
    uint64_t bitpos = stabs_read_number(pp, nullptr, end);
    if (at(*pp, end) != ',') return bad(reader);
    ++*pp;
    debug_model_type *type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
    if (type == nullptr) return false;
    bases.push_back(debug_new_base_class(model, type, static_cast<uint32_t>(bitpos), is_virtual, visibility));
    if (at(*pp, end) != ';') return false;
    ++*pp;
  }
  *out = debug_array(model, bases);
  return true;
}

// Parses a compiler-made field, entered just past its '$' or '.' marker. With type 5 named Base,
// "vb5:6,32;" gives a field "_vb$Base" of type 6 at bit 32. The name is made up here because the
// stab holds only the letter and the context type.
bool parse_cpp_abbreviation(debug_model *model, stabs_reader *reader, const char **pp, debug_model_field **out,
                            const char *end) {
  if (at(*pp, end) != 'v') return bad(reader);
  ++*pp;
  char which = at(*pp, end);
  if (which == '\0') return bad(reader);
  ++*pp;
  // The context type has to be parsed for 'f' as well, though its name is used just for 'b',
  // because the text after it can be found in no other way.
  debug_model_type *context = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
  if (context == nullptr) return false;
  const char *name;
  switch (which) {
    case 'f':
      name = "_vptr$";
      break;
    case 'b': {
      const char *type_name = debug_name_of(context);
      if (type_name == nullptr) {
        warn(reader, "unnamed $vb type");
        type_name = "FOO";
      }
      std::string full = std::string("_vb$") + type_name;
      name = debug_strdup(model, full.c_str());
      break;
    }
    default:
      warn(reader, "unrecognized C++ abbreviation");
      name = "INVALID_CPLUSPLUS_ABBREV";
      break;
  }
  if (at(*pp, end) != ':') return bad(reader);
  ++*pp;
  debug_model_type *type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
  if (at(*pp, end) != ',') return bad(reader);
  ++*pp;
  uint64_t bitpos = stabs_read_number(pp, nullptr, end);
  if (at(*pp, end) != ';') return bad(reader);
  ++*pp;
  *out = debug_new_field(model, name, type, static_cast<uint32_t>(bitpos), 0, DEBUG_VIS_PRIVATE);
  return true;
}

// Parses one field whose name ends at the given colon. In "a:/01,32,32;" the '/' brings visibility
// '0' (private), then come type 1, bit position 32 and bit size 32. A static member has a colon
// after its type and a physical name in place of the two numbers.
bool parse_one_field(debug_model *model, stabs_reader *reader, const char **pp, const char *colon,
                     debug_model_field **out, bool *statics, const char *end) {
  const char *name = debug_strndup(model, *pp, static_cast<size_t>(colon - *pp));
  *pp = colon + 1;
  uint32_t visibility = DEBUG_VIS_PUBLIC;
  if (at(*pp, end) == '/') {
    ++*pp;
    switch (at(*pp, end)) {
      case '0': visibility = DEBUG_VIS_PRIVATE; break;
      case '1': visibility = DEBUG_VIS_PROTECTED; break;
      case '2': visibility = DEBUG_VIS_PUBLIC; break;
      default: warn(reader, "unknown visibility character for field"); break;
    }
    // The visibility character is stepped over even if unknown, but not at the end of the string,
    // so the pointer does not run past it.
    if (at(*pp, end) != '\0') ++*pp;
  }
  debug_model_type *type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
  if (type == nullptr) return false;
  if (at(*pp, end) == ':') {
    ++*pp;
    const char *semi = find_char(*pp, end, ';');
    if (semi == nullptr) return bad(reader);
    const char *physname = debug_strndup(model, *pp, static_cast<size_t>(semi - *pp));
    *pp = semi + 1;
    *out = debug_new_static_member(model, name, type, physname, visibility);
    *statics = true;
    return true;
  }
  if (at(*pp, end) != ',') return bad(reader);
  ++*pp;
  uint64_t bitpos = stabs_read_number(pp, nullptr, end);
  if (at(*pp, end) != ',') return bad(reader);
  ++*pp;
  uint64_t bitsize = stabs_read_number(pp, nullptr, end);
  if (at(*pp, end) != ';') return bad(reader);
  ++*pp;
  // A field with neither position nor size was optimised away (or is an
  // empty array): nothing to show of it.
  if (bitpos == 0 && bitsize == 0) visibility = DEBUG_VISIBILITY_IGNORE;
  *out = debug_new_field(model, name, type, static_cast<uint32_t>(bitpos), static_cast<uint32_t>(bitsize),
                         visibility);
  return true;
}

// Collects fields until the closing semicolon or the first member function, and leaves the pointer
// on whichever it met for parse_members. A string that ends early fails at the search for a colon.
bool parse_fields(debug_model *model, stabs_reader *reader, const char **pp, debug_model_field ***out,
                  bool *statics, const char *end) {
  *statics = false;
  std::vector<debug_model_field *> fields;
  while (at(*pp, end) != ';') {
    const char *p = *pp;
    // A marker followed by an underscore is part of an ordinary field name, so it is left to the
    // normal path.
    if ((at(p, end) == '$' || at(p, end) == '.') && at(p + 1, end) != '_') {
      ++*pp;
      debug_model_field *field = nullptr;
      if (!parse_cpp_abbreviation(model, reader, pp, &field, end)) return false;
      fields.push_back(field);
      continue;
    }
    const char *colon = find_char(p, end, ':');
    if (colon == nullptr) return bad(reader);
    // A double colon after the name marks a member function. Breaking before *pp moves lets
    // parse_members read that name again.
    if (at(colon + 1, end) == ':') break;
    debug_model_field *field = nullptr;
    if (!parse_one_field(model, reader, pp, colon, &field, statics, end)) return false;
    fields.push_back(field);
  }
  *out = debug_array(model, fields);
  return true;
}

// Parses the member functions, grouped by name, with one variant per overload. In
// "get::12:_get;2A.;" method "get" has type 12, physical name "_get", public visibility, no
// qualifiers and no virtual slot; the last semicolon closes the group.
bool parse_members(debug_model *model, stabs_reader *reader, const char *tag_name, stabs_type_number defined,
                   const char **pp, debug_model_method ***out, const char *end) {
  *out = nullptr;
  std::vector<debug_model_method *> methods;
  while (at(*pp, end) != ';' && at(*pp, end) != '\0') {
    const char *colon = find_char(*pp, end, ':');
    if (colon == nullptr || at(colon + 1, end) != ':') break;
    const char *name;
    // An operator is written with the marker "op$" and its real name after the double colon, ended
    // by a dot, so "op$::+=." yields the name "+=".
    if (at(*pp, end) != 'o' || at(*pp + 1, end) != 'p' || at(*pp + 2, end) != '$') {
      name = debug_strndup(model, *pp, static_cast<size_t>(colon - *pp));
      *pp = colon + 2;
    } else {
      *pp = colon + 2;
      const char *dot = find_char(*pp, end, '.');
      if (dot == nullptr) return bad(reader);
      name = debug_strndup(model, *pp, static_cast<size_t>(dot - *pp));
      *pp = dot + 1;
    }
    std::vector<debug_model_variant *> variants;
    // Holds a type that was parsed at the end of one variant but turned out to open the next one.
    debug_model_type *look_ahead = nullptr;
    do {
      debug_model_type *type;
      if (look_ahead) {
        type = look_ahead;
        look_ahead = nullptr;
      } else {
        type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
        if (type == nullptr) return false;
        if (at(*pp, end) != ':') return bad(reader);
      }
      // Steps over the colon after the type. Both paths arrive standing on it: the fresh parse
      // checked it just above, and a look-ahead type was kept because a colon followed it.
      ++*pp;
      const char *semi = find_char(*pp, end, ';');
      if (semi == nullptr) return bad(reader);
      bool varargs = false;
      // A method type without parameter types is incomplete, as the "##" form produces. Such a
      // variant gets its full type from stabs_stub_method_type further down.
      bool stub = debug_kind_of(model, type) == DEBUG_KIND_METHOD_TYPE &&
                  debug_param_types_of(model, type, &varargs) == nullptr;
      const char *physname = debug_strndup(model, *pp, static_cast<size_t>(semi - *pp));
      *pp = semi + 1;
      uint32_t visibility;
      switch (at(*pp, end)) {
        case '0': visibility = DEBUG_VIS_PRIVATE; break;
        case '1': visibility = DEBUG_VIS_PROTECTED; break;
        case '\0': return bad(reader);
        default: visibility = DEBUG_VIS_PUBLIC; break;
      }
      ++*pp;
      bool is_const = false, is_volatile = false;
      switch (at(*pp, end)) {
        case 'A': ++*pp; break;
        case 'B': is_const = true; ++*pp; break;
        case 'C': is_volatile = true; ++*pp; break;
        case 'D': is_const = is_volatile = true; ++*pp; break;
        // These characters belong to the next switch, so a missing qualifier letter consumes
        // nothing here.
        case '*':
        case '?':
        case '.': break;
        default: warn(reader, "const/volatile indicator missing"); break;
      }
      bool is_static = false;
      uint64_t voffset = 0;
      debug_model_type *context = nullptr;
      switch (at(*pp, end)) {
        case '*':
          ++*pp;
          voffset = stabs_read_number(pp, nullptr, end);
          if (at(*pp, end) != ';') return bad(reader);
          ++*pp;
          // Keeps the low 31 bits of the table offset, so 0x80000002 becomes 2.
          voffset &= 0x7fffffff;
          if (at(*pp, end) != ';' && at(*pp, end) != '\0') {
            // After the offset may come either the context class, ended by a semicolon, or
            // directly the type of the next overload, followed by a colon. The two look alike
            // until the type has been parsed, so the character after it decides.
            look_ahead = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
            if (at(*pp, end) != ':') {
              context = look_ahead;
              look_ahead = nullptr;
              if (at(*pp, end) != ';') return bad(reader);
              ++*pp;
            }
          }
          break;
        case '?':
          ++*pp;
          is_static = true;
          // A static member's physical name that does not begin with the method name is handled as
          // a stub too.
          if (strncmp(physname, name, strlen(name)) != 0) stub = true;
          break;
        case '.':
          ++*pp;
          break;
        default:
          warn(reader, "member function type missing");
          break;
      }
      if (stub) {
        type = stabs_stub_method_type(model, reader, tag_name, defined, name, physname, is_const, is_volatile, type);
        if (type == nullptr) return false;
      }
      variants.push_back(is_static ? debug_new_static_method_variant(model, physname, type, visibility, is_const,
                                                                     is_volatile)
                                   : debug_new_method_variant(model, physname, type, visibility, is_const,
                                                              is_volatile, voffset, context));
    } while (at(*pp, end) != ';' && at(*pp, end) != '\0');
    // Steps over the semicolon that closes the group of overloads; the next method name, if any,
    // follows it.
    if (at(*pp, end) != '\0') ++*pp;
    methods.push_back(debug_new_method(model, name, debug_array(model, variants)));
  }
  // The list stays null when there are no methods, because parse_struct tests for null to choose
  // between a plain struct and a class.
  if (!methods.empty()) *out = debug_array(model, methods);
  return true;
}

// Parses the optional tail after the members, such as "~%5;", which names the class that holds the
// virtual table pointer. Number 5 equal to the type being defined sets own; otherwise that type is
// returned as vptrbase. A tail that is absent or has no '%' succeeds with neither set.
bool parse_tilde(debug_model *model, stabs_reader *reader, const char **pp, stabs_type_number defined,
                 debug_model_type **vptrbase, bool *own, const char *end) {
  *vptrbase = nullptr;
  *own = false;
  if (at(*pp, end) == ';') ++*pp;
  if (at(*pp, end) != '~') return true;
  ++*pp;
  char c = at(*pp, end);
  if (c == '=' || c == '+' || c == '-') ++*pp;
  if (at(*pp, end) != '%') return true;
  ++*pp;
  const char *hold = *pp;
  stabs_type_number v;
  if (!stabs_read_type_number(pp, &v, end)) return false;
  if (v.file == defined.file && v.index == defined.index) {
    *own = true;
    return true;
  }
  *pp = hold;
  debug_model_type *type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
  const char *semi = find_char(*pp, end, ';');
  if (semi == nullptr) return bad(reader);
  *vptrbase = type;
  *pp = semi + 1;
  return true;
}

// Parses the size and then bases, fields, methods and tail. Each step starts where the one before
// stopped, so their order must stay as it is, and the first failure ends the chain. For
// "8a:1,0,32;b:1,32,32;;" the result is an 8-byte struct with two fields.
debug_model_type *parse_struct(debug_model *model, stabs_reader *reader, const char *tag_name, const char **pp,
                               bool is_struct, stabs_type_number defined, const char *end) {
  uint64_t size = stabs_read_number(pp, nullptr, end);
  debug_model_base **bases = nullptr;
  debug_model_field **fields = nullptr;
  debug_model_method **methods = nullptr;
  debug_model_type *vptrbase = nullptr;
  bool statics = false, own = false;
  if (!parse_baseclasses(model, reader, pp, &bases, end) || !parse_fields(model, reader, pp, &fields, &statics, end) ||
      !parse_members(model, reader, tag_name, defined, pp, &methods, end) ||
      !parse_tilde(model, reader, pp, defined, &vptrbase, &own, end))
    return nullptr;
  // Anything beyond plain fields, even a single static member, calls for a class type.
  if (!statics && bases == nullptr && methods == nullptr && vptrbase == nullptr && !own)
    return debug_new_struct_type(model, is_struct, static_cast<uint32_t>(size), fields);
  return debug_new_class_type(model, is_struct, static_cast<uint32_t>(size), fields, bases, methods, vptrbase, own);
}

}  // namespace

void stabs_report_bad(const char *text) { debug_report_error("Bad stab: %s", text ? text : ""); }

// Reads an optional sign and a number in C notation: 0x for hexadecimal, a leading 0 for octal,
// otherwise decimal. It stops at the first character that is not a digit of the base, so the
// caller checks the delimiter. No digits gives 0, and so does overflow, which is reported through
// the flag if one is passed.
uint64_t stabs_read_number(const char **pp, bool *overflow, const char *end) {
  if (overflow) *overflow = false;
  const char *p = *pp;
  if (p >= end || *p == '\0') return 0;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  unsigned base = 10;
  if (at(p, end) == '0') {
    if (at(p + 1, end) == 'x' || at(p + 1, end) == 'X') {
      base = 16;
      p += 2;
    } else {
      // A lone "0" comes here too: the zero is consumed and the loop then finds no further digits,
      // leaving the value 0.
      base = 8;
      ++p;
    }
  }
  uint64_t value = 0;
  bool over = false;
  for (;;) {
    char c = at(p, end);
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    if (digit >= base) break;
    // Tests before multiplying. For 18446744073709551616 the last digit is 6, the limit is
    // 1844674407370955160, and the value so far ends in 161, so it overflows; with a last digit of
    // 5 it still fits. The loop goes on after an overflow so that all the digits are consumed.
    if (value > (UINT64_MAX - digit) / base) over = true;
    value = value * base + digit;
    ++p;
  }
  *pp = p;
  if (over) {
    if (overflow) *overflow = true;
    return 0;
  }
  // A negative number is returned wrapped, and callers cast it back to a signed type.
  return negative ? static_cast<uint64_t>(0) - value : value;
}

// Reads either a plain index, which means file 0, or a pair such as "(1,5)" for file 1, index 5. A
// malformed pair fails with *pp unmoved. The plain form does not fail: with no digits present it
// gives index 0.
bool stabs_read_type_number(const char **pp, stabs_type_number *out, const char *end) {
  const char *p = *pp;
  if (at(p, end) != '(') {
    out->file = 0;
    out->index = to_int(stabs_read_number(pp, nullptr, end));
    return true;
  }
  ++p;
  uint64_t file = stabs_read_number(&p, nullptr, end);
  if (at(p, end) != ',') {
    stabs_report_bad(*pp);
    return false;
  }
  ++p;
  uint64_t index = stabs_read_number(&p, nullptr, end);
  if (at(p, end) != ')') {
    stabs_report_bad(*pp);
    return false;
  }
  ++p;
  out->file = to_int(file);
  out->index = to_int(index);
  *pp = p;
  return true;
}

// Returns the address of the slot for a type number, making its block on demand. Blocks hold 16
// slots each, so index 35 lies in block 2 at position 3. Growing the table moves the block
// pointers but not the blocks, so slot addresses handed to forward types stay valid.
debug_model_type **stabs_type_slot(debug_model *model, stabs_reader *reader, stabs_type_number n) {
  if (n.file < 0 || static_cast<size_t>(n.file) >= reader->files.size()) {
    debug_report_error("Type file number %d out of range", n.file);
    return nullptr;
  }
  // The upper limit also bounds how far a single bad number can grow the table.
  if (n.index < 0 || n.index >= kStabsTypeIndexLimit) {
    debug_report_error("Type index number %d out of range", n.index);
    return nullptr;
  }
  stabs_type_table &table = reader->files[static_cast<size_t>(n.file)];
  size_t block = static_cast<size_t>(n.index) / 16;
  if (table.blocks.size() <= block) table.blocks.resize(block + 1, nullptr);
  if (table.blocks[block] == nullptr)
    table.blocks[block] = static_cast<debug_model_type **>(debug_alloc(model, 16 * sizeof(debug_model_type *)));
  return &table.blocks[block][n.index % 16];
}

debug_model_type *stabs_lookup_type(debug_model *model, stabs_reader *reader, stabs_type_number n) {
  if (n.file == 0 && n.index < 0) return xcoff_builtin(model, reader, n.index);
  debug_model_type **slot = stabs_type_slot(model, reader, n);
  if (slot == nullptr) return nullptr;
  // A number used before its definition yields a forward type tied to the slot. The slot itself
  // stays empty until the definition is stored, so another early use makes another forward type.
  if (*slot == nullptr) return debug_new_forward_type(model, slot, nullptr);
  return *slot;
}

// Finds a type by tag name, trying the model's defined tags first, then tags already awaiting a
// definition, and at last creating a pending one. Repeated references to an undefined name
// therefore share one type. The text need not end in NUL, which is why the length is passed along.
debug_model_type *stabs_tagged_type(debug_model *model, stabs_reader *reader, const char *text, size_t length,
                                    uint32_t kind) {
  std::string name(text, length);
  if (debug_model_type *tag = debug_lookup_tag(model, name.c_str(), 0)) return tag;
  auto found = reader->tag_by_name.find(name);
  if (found != reader->tag_by_name.end()) {
    // A pending tag of unknown kind takes the first kind that a later reference supplies; a known
    // kind is not overwritten.
    if (found->second->kind == 0) found->second->kind = kind;
    return found->second->type;
  }
  stabs_pending_tag *tag = debug_new<stabs_pending_tag>(model);
  tag->name = debug_strndup(model, text, length);
  tag->kind = kind;
  // The forward type points at the slot inside the pending tag, so the tag must stay at its
  // address; the list and the map hold pointers to it.
  tag->type = debug_new_forward_type(model, &tag->slot, tag->name);
  reader->tags.push_back(tag);
  reader->tag_by_name.emplace(name, tag);
  return tag->type;
}

// Parses one type and leaves *pp just after it. A number alone is a reference to a type, while a
// number with '=' defines one: optional attributes, then a descriptor letter that selects the
// parser for the rest. The name is passed at the outer level only; nested calls give null. If
// slotp is set, it receives the slot being defined, or null.
debug_model_type *stabs_parse_type(debug_model *model, stabs_reader *reader, const char *name, const char **pp,
                                   debug_model_type ***slotp, const char *end) {
  if (slotp) *slotp = nullptr;
  if (*pp >= end || **pp == '\0') return nullptr;
  depth_guard guard(reader);
  if (!guard.ok) return bad_type(reader);
  // Cleared on every call, nested ones included, so a flag from an earlier type cannot linger. It
  // is set by a cross reference, which parses no further types, and needs a name, which nested
  // calls lack.
  reader->self_crossref = false;

  // The pair -1, -1 stands for a type without a number, such as the "*5" inside a larger type.
  // Nothing is stored for it at the end.
  stabs_type_number defined{-1, -1};
  int64_t size = -1;
  bool is_string = false;
  char c = **pp;
  if (is_digit(c) || c == '(' || c == '-') {
    if (!stabs_read_type_number(pp, &defined, end)) return nullptr;
    if (at(*pp, end) != '=') return stabs_lookup_type(model, reader, defined);
    ++*pp;
    if (slotp && defined.file >= 0 && defined.index >= 0) *slotp = stabs_type_slot(model, reader, defined);
    while (at(*pp, end) == '@') {
      const char *p = *pp + 1;
      char a = at(p, end);
      // The '@' has two uses: before a letter it opens an attribute, but before a type number it
      // is the member offset descriptor, which the switch below handles.
      if (is_digit(a) || a == '(' || a == '-') break;
      const char *semi = find_char(p, end, ';');
      if (semi == nullptr) return bad_type(reader);
      if (a == 'S') {
        is_string = true;
      } else if (a == 's') {
        const char *q = p + 1;
        int64_t bits = static_cast<int64_t>(stabs_read_number(&q, nullptr, semi));
        // The attribute gives bits, so "@s16;" sets a size of 2 bytes. Anything below a full byte
        // leaves the size unset.
        size = bits > 7 ? bits / 8 : -1;
      }
      *pp = semi + 1;
    }
  }

  const char *descriptor_at = *pp;
  char descriptor = at(*pp, end);
  if (descriptor == '\0') return bad_type(reader);
  ++*pp;
  debug_model_type *type = nullptr;
  switch (descriptor) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case '(': case '-': {
      const char *p = descriptor_at;
      stabs_type_number other;
      if (!stabs_read_type_number(&p, &other, end)) return nullptr;
      // A type defined as itself, as in "11=11", is how void is written. Any other number is
      // parsed again from its first digit, so a chain such as "5=6=*1" defines both 6 and 5.
      if (other.file == defined.file && other.index == defined.index) {
        *pp = p;
        type = debug_new_void_type(model);
      } else {
        *pp = descriptor_at;
        type = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
      }
      break;
    }
    case '*':
      type = debug_new_pointer_type(model, stabs_parse_type(model, reader, nullptr, pp, nullptr, end));
      break;
    case '&':
      type = debug_new_reference_type(model, stabs_parse_type(model, reader, nullptr, pp, nullptr, end));
      break;
    case 'k':
      type = debug_new_const_type(model, stabs_parse_type(model, reader, nullptr, pp, nullptr, end));
      break;
    case 'B':
      type = debug_new_volatile_type(model, stabs_parse_type(model, reader, nullptr, pp, nullptr, end));
      break;
    case 'f':
      // The descriptor gives just the return type, so the parameters are left unknown.
      type = debug_new_function_type(model, stabs_parse_type(model, reader, nullptr, pp, nullptr, end), nullptr,
                                     false);
      break;
    // Member offset: the class, a comma, then the type of the member pointed to.
    case '@': {
      debug_model_type *base = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
      if (base == nullptr) return nullptr;
      if (at(*pp, end) != ',') return bad_type(reader);
      ++*pp;
      debug_model_type *target = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
      if (target == nullptr) return nullptr;
      type = debug_new_member_offset_type(model, base, target);
      break;
    }
    case '#': {
      // The doubled form gives only a return type. Its missing domain and parameters are what make
      // parse_members treat the method as a stub.
      if (at(*pp, end) == '#') {
        ++*pp;
        debug_model_type *ret = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
        if (ret == nullptr) return nullptr;
        if (at(*pp, end) != ';') return bad_type(reader);
        ++*pp;
        type = debug_new_method_type(model, ret, nullptr, nullptr, false);
        break;
      }
      debug_model_type *domain = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
      if (domain == nullptr) return nullptr;
      if (at(*pp, end) != ',') return bad_type(reader);
      ++*pp;
      debug_model_type *ret = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
      if (ret == nullptr) return nullptr;
      std::vector<debug_model_type *> args;
      while (at(*pp, end) != ';') {
        if (at(*pp, end) != ',') return bad_type(reader);
        ++*pp;
        debug_model_type *arg = stabs_parse_type(model, reader, nullptr, pp, nullptr, end);
        if (arg == nullptr) return nullptr;
        args.push_back(arg);
      }
      ++*pp;
      // A final void parameter marks a fixed list and is removed from it; without one the method
      // takes variable arguments. With type 11 as void, "#5,1,2,11;" is a method of class 5
      // returning type 1 with the single parameter 2.
      bool varargs = true;
      if (!args.empty() && debug_kind_of(model, args.back()) == DEBUG_KIND_VOID_TYPE) {
        args.pop_back();
        varargs = false;
      }
      type = debug_new_method_type(model, ret, domain, debug_array(model, args), varargs);
      break;
    }
    case 'S':
      type = debug_new_set_type(model, stabs_parse_type(model, reader, nullptr, pp, nullptr, end), is_string);
      break;
    case 'r':
      type = parse_range(model, reader, name, pp, defined, end);
      break;
    case 'a':
      if (at(*pp, end) != 'r') return bad_type(reader);
      ++*pp;
      type = parse_array(model, reader, pp, is_string, end);
      break;
    case 'e':
      type = parse_enum(model, reader, pp, end);
      break;
    case 's':
    case 'u':
      type = parse_struct(model, reader, name, pp, descriptor == 's', defined, end);
      break;
    case 'x':
      type = parse_cross_reference(model, reader, name, pp, end);
      break;
    case 'R': {
      uint64_t kind = stabs_read_number(pp, nullptr, end);
      if (at(*pp, end) != ';') return bad_type(reader);
      ++*pp;
      uint64_t bytes = stabs_read_number(pp, nullptr, end);
      if (at(*pp, end) != ';') return bad_type(reader);
      ++*pp;
      if (kind == 3 || kind == 4 || kind == 5)
        type = debug_new_complex_type(model, static_cast<uint32_t>(bytes));
      else
        type = debug_new_floating_type(model, static_cast<uint32_t>(bytes));
      break;
    }
    case 'b': {
      char sign = at(*pp, end);
      if (sign != 's' && sign != 'u') return bad_type(reader);
      ++*pp;
      char extra = at(*pp, end);
      if (extra == 'b' || extra == 'c' || extra == 'v') ++*pp;
      // The first two numbers are read just to get past them; the third, the width in bits,
      // decides the type. "bs4;0;32;" gives a signed 4-byte integer, and a width of 0 gives void.
      stabs_read_number(pp, nullptr, end);
      if (at(*pp, end) != ';') return bad_type(reader);
      ++*pp;
      stabs_read_number(pp, nullptr, end);
      if (at(*pp, end) != ';') return bad_type(reader);
      ++*pp;
      uint64_t bits = stabs_read_number(pp, nullptr, end);
      if (at(*pp, end) == ';') ++*pp;
      if (bits == 0)
        type = debug_new_void_type(model);
      else
        type = debug_new_integer_type(model, static_cast<uint32_t>(bits / 8), sign == 'u');
      break;
    }
    default:
      return bad_type(reader);
  }
  if (type == nullptr) return nullptr;
  // The slot is filled only now, so a reference to the same number inside the body, as in a linked
  // list node, got a forward type tied to this slot. A number with no valid slot fails the stab
  // here.
  if (defined.file != -1) {
    debug_model_type **slot = stabs_type_slot(model, reader, defined);
    if (slot == nullptr) return nullptr;
    *slot = type;
  }
  // An explicit size attribute is applied last, to the finished type; failing to set it fails the
  // parse even though the slot is already filled.
  if (size != -1 && !debug_set_type_size(model, type, static_cast<uint32_t>(size))) return nullptr;
  return type;
}
