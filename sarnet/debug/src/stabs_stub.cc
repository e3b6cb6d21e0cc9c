// Method types of "stub" methods, whose stabs leave out the argument types:
// the types are rebuilt from the method's mangled name, in the old
// two-underscore scheme by the grammar below, in the Itanium scheme through
// the utility library's demangler tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ostrum/demangle.h>

#include "stabs_internal.h"

namespace {

// More steps than this in one name is a hostile one: back references can
// multiply the work of each other.
constexpr unsigned kDemangleWorkLimit = 100000;
// Longer mangled names than this are refused: the grammar measures what is
// left of the name at each class name, which must stay cheap.
constexpr size_t kMangledNameLimit = 4096;
// Caps the length of an argument list in both schemes, and also the repeat count of a single 'N'
// code.
constexpr size_t kDemangleArgLimit = 1000;

// State of one old-scheme parse. remembered holds the source text of classes and arguments in the
// order they were read, and back references index it and parse that text again. work counts every
// step and does not go down, while depth follows the current nesting.
struct demangle_state {
  debug_model *model;
  stabs_reader *reader;
  const char *whole;
  std::vector<std::string> remembered;
  unsigned work;
  int depth;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns false so that a parser can report and fail in one statement.
bool bad_name(demangle_state *s) {
  debug_report_error("bad mangled name `%s'", s->whole);
  return false;
}

// All the digits at the cursor (a name length).
unsigned read_length(const char **pp) {
  // No digits at all gives 0, which callers that need a name must reject themselves.
  unsigned value = 0;
  while (is_digit(**pp)) {
    value = value * 10 + static_cast<unsigned>(**pp - '0');
    // Clamped at each digit: 0x10000000 times 10 plus 9 still fits in 32 bits, so the next step
    // cannot wrap. A clamped length then fails the callers' comparison with what is left of the
    // name.
    if (value > 0x10000000u) value = 0x10000000u;
    ++*pp;
  }
  return value;
}

}  // namespace

// A count: one digit, or several when an underscore closes them.
bool stabs_demangle_count(const char **pp, unsigned *out) {
  // The cursor and the output stay untouched when there is no digit.
  if (!is_digit(**pp)) return false;
  *out = static_cast<unsigned>(**pp - '0');
  ++*pp;
  if (is_digit(**pp)) {
    unsigned count = *out;
    const char *p = *pp;
    // Looks ahead with a separate cursor. "12_x" gives 12 and leaves "x", but "12x" gives 1 and
    // leaves "2x", because without the underscore the second digit belongs to the next item.
    do {
      count = count * 10 + static_cast<unsigned>(*p - '0');
      if (count > 0x10000000u) count = 0x10000000u;
      ++p;
    } while (is_digit(*p));
    if (*p == '_') {
      *pp = p + 1;
      *out = count;
    }
  }
  return true;
}

namespace {

bool v2_type(demangle_state *s, const char **pp, debug_model_type **out);
bool v2_args(demangle_state *s, const char **pp, std::vector<debug_model_type *> *args, bool *varargs);

// Counts one level of nesting and one step for the lifetime of a v2_type call. The destructor
// lowers the depth even when ok is false, because the constructor has already raised it.
struct depth_guard {
  demangle_state *s;
  bool ok;
  explicit depth_guard(demangle_state *st)
      : s(st), ok(++st->depth <= kDebugNestingLimit && ++st->work <= kDemangleWorkLimit) {}
  ~depth_guard() { --s->depth; }
};

// Prefers a type the model already knows by this name, so rebuilt arguments share it with the rest
// of the debug data. The size and flag matter only when a new type has to be made.
debug_model_type *named_or(demangle_state *s, const char *name, debug_model_type *(*make)(debug_model *, uint32_t,
                                                                                          bool),
                           uint32_t size, bool flag) {
  if (debug_model_type *t = debug_find_named_type(s->model, name)) return t;
  return make(s->model, size, flag);
}

// These adapters give the model's constructors one signature, so that named_or can take any of
// them as a pointer.
debug_model_type *make_int(debug_model *m, uint32_t size, bool u) { return debug_new_integer_type(m, size, u); }
debug_model_type *make_float(debug_model *m, uint32_t size, bool) { return debug_new_floating_type(m, size); }
debug_model_type *make_bool(debug_model *m, uint32_t size, bool) { return debug_new_boolean_type(m, size); }
debug_model_type *make_void(debug_model *m, uint32_t, bool) { return debug_new_void_type(m); }

// Old-scheme template names go through a demangler this library does not
// have: a template whose name is wanted is refused.
bool v2_template(demangle_state *s, const char **pp, std::string *name) {
  // Steps over the 't'. What follows is a length and name, a count, then that many parameters: in
  // "t3Foo1i5" the name is Foo and its one parameter is an int with the value 5.
  ++*pp;
  unsigned length = read_length(pp);
  if (length == 0 || strlen(*pp) < length) return bad_name(s);
  *pp += length;
  unsigned count;
  if (!stabs_demangle_count(pp, &count)) return bad_name(s);
  for (unsigned i = 0; i < count; ++i) {
    // 'Z' introduces a type parameter, which has no value after it.
    if (**pp == 'Z') {
      ++*pp;
      if (!v2_type(s, pp, nullptr)) return false;
      continue;
    }
    // A value parameter is its type and then the value. The type's text is kept because its first
    // letter that is not a modifier decides how the value is written.
    const char *old = *pp;
    if (!v2_type(s, pp, nullptr)) return false;
    enum { integral, character, boolean, real, pointer } kind = integral;
    bool done = false;
    while (*old != '\0' && !done) {
      switch (*old) {
        case 'P': case 'p': case 'R': kind = pointer; done = true; break;
        // Modifiers do not change the form of the value, so the scan moves on to the type beneath
        // them.
        case 'C': case 'S': case 'U': case 'V': case 'F': case 'M': case 'O': ++old; break;
        case 'T': case 'v': return bad_name(s);
        case 'b': kind = boolean; done = true; break;
        case 'c': kind = character; done = true; break;
        case 'r': case 'd': case 'f': kind = real; done = true; break;
        default: kind = integral; done = true; break;
      }
    }
    switch (kind) {
      case integral:
        // An 'm' ahead of the digits is the minus sign.
        if (**pp == 'm') ++*pp;
        while (is_digit(**pp)) ++*pp;
        break;
      case character:
        if (**pp == 'm') ++*pp;
        if (read_length(pp) == 0) return bad_name(s);
        break;
      case boolean: {
        unsigned v = read_length(pp);
        if (v != 0 && v != 1) return bad_name(s);
        break;
      }
      case real:
        if (**pp == 'm') ++*pp;
        while (is_digit(**pp)) ++*pp;
        if (**pp == '.') {
          ++*pp;
          while (is_digit(**pp)) ++*pp;
        }
        if (**pp == 'e') {
          ++*pp;
          while (is_digit(**pp)) ++*pp;
        }
        break;
      // The value is the name of a symbol, with its length in front.
      case pointer: {
        unsigned len = read_length(pp);
        if (len == 0 || strlen(*pp) < len) return bad_name(s);
        *pp += len;
        break;
      }
    }
  }
  // Refused only here, after the template has been read, so a caller that passes no name still
  // gets its cursor moved past it.
  if (name) return bad_name(s);
  return true;
}

// Reads 'Q', a count and that many names, outermost first, each resolved inside the one before.
// "Q23Foo3Bar" is Bar within Foo. With a null out it moves the cursor and looks nothing up.
bool v2_qualified(demangle_state *s, const char **pp, debug_model_type **out) {
  unsigned qualifiers;
  char c = (*pp)[1];
  // Counts above nine are written between underscores, as in "Q_12_".
  if (c == '_') {
    const char *p = *pp + 2;
    if (!is_digit(*p) || *p == '0') return bad_name(s);
    qualifiers = read_length(&p);
    if (*p != '_') return bad_name(s);
    *pp = p + 1;
  } else if (c >= '1' && c <= '9') {
    qualifiers = static_cast<unsigned>(c - '0');
    // One underscore is allowed after a single-digit count as well.
    if ((*pp)[2] == '_') ++*pp;
    *pp += 2;
  } else {
    return bad_name(s);
  }
  debug_model_type *context = nullptr;
  // The count drops before the body runs, so inside the loop zero means the last name.
  while (qualifiers-- > 0) {
    if (**pp == '_') ++*pp;
    if (**pp == 't') {
      std::string name;
      if (!v2_template(s, pp, out ? &name : nullptr)) return false;
      continue;
    }
    unsigned length = read_length(pp);
    if (strlen(*pp) < length) return bad_name(s);
    if (out) {
      // The first name has no context; a later one is looked for among the types of the enclosing
      // type's fields.
      debug_model_field **fields = context ? debug_fields_of(s->model, context) : nullptr;
      context = nullptr;
      if (fields) {
        std::string name(*pp, length);
        for (; *fields; ++fields) {
          debug_model_type *ft = debug_field_type_of(*fields);
          if (ft == nullptr) return false;
          const char *dn = debug_name_of(ft);
          if (dn && name == dn) {
            context = ft;
            break;
          }
        }
      }
      // Not a member of the context. Only the last name may match an ordinary named type; the
      // outer ones must be classes, so they go to the tag lookup with that kind, while the last
      // goes with kind 0.
      if (context == nullptr) {
        if (qualifiers == 0) context = debug_find_named_type(s->model, std::string(*pp, length).c_str());
        if (context == nullptr)
          context = stabs_tagged_type(s->model, s->reader, *pp, length, qualifiers == 0 ? 0u : static_cast<uint32_t>(DEBUG_KIND_CLASS));
        if (context == nullptr) return false;
      }
    }
    *pp += length;
  }
  if (out) *out = context;
  return true;
}

// Reads leading modifiers in any order, then one basic letter, a class name with its length, or a
// template. The modifiers are kept as flags because the sign picks the basic type, while const and
// volatile wrap the finished one.
bool v2_fund_type(demangle_state *s, const char **pp, debug_model_type **out) {
  bool is_const = false, is_volatile = false, is_unsigned = false, is_signed = false;
  for (bool done = false; !done;) {
    switch (**pp) {
      case 'C': is_const = true; ++*pp; break;
      case 'U': is_unsigned = true; ++*pp; break;
      case 'S': is_signed = true; ++*pp; break;
      case 'V': is_volatile = true; ++*pp; break;
      default: done = true; break;
    }
  }
  debug_model_type *type = nullptr;
  switch (**pp) {
    case 'v': type = named_or(s, "void", make_void, 0, false); ++*pp; break;
    case 'x':
      type = named_or(s, is_unsigned ? "long long unsigned int" : "long long int", make_int, 8, is_unsigned);
      ++*pp;
      break;
    case 'l':
      type = named_or(s, is_unsigned ? "long unsigned int" : "long int", make_int, 4, is_unsigned);
      ++*pp;
      break;
    case 'i': type = named_or(s, is_unsigned ? "unsigned int" : "int", make_int, 4, is_unsigned); ++*pp; break;
    case 's':
      type = named_or(s, is_unsigned ? "short unsigned int" : "short int", make_int, 2, is_unsigned);
      ++*pp;
      break;
    case 'b': type = named_or(s, "bool", make_bool, 4, false); ++*pp; break;
    case 'c':
      type = named_or(s, is_unsigned ? "unsigned char" : is_signed ? "signed char" : "char", make_int, 1, is_unsigned);
      ++*pp;
      break;
    case 'w': type = named_or(s, "__wchar_t", make_int, 2, true); ++*pp; break;
    case 'r': type = named_or(s, "long double", make_float, 8, false); ++*pp; break;
    case 'd': type = named_or(s, "double", make_float, 8, false); ++*pp; break;
    case 'f': type = named_or(s, "float", make_float, 4, false); ++*pp; break;
    // 'G' must stand before a class name here, so a digit has to follow it.
    case 'G':
      ++*pp;
      if (!is_digit(**pp)) return bad_name(s);
      [[fallthrough]];
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      unsigned length = read_length(pp);
      if (strlen(*pp) < length) return bad_name(s);
      const char *hold = *pp;
      *pp += length;
      // Lookups run only when the type is wanted; otherwise the name is just passed over.
      if (out) {
        type = debug_find_named_type(s->model, std::string(hold, length).c_str());
        if (type == nullptr) type = stabs_tagged_type(s->model, s->reader, hold, length, 0);
        if (type == nullptr) return false;
      }
      break;
    }
    case 't': {
      std::string name;
      if (!v2_template(s, pp, out ? &name : nullptr)) return false;
      break;
    }
    default:
      return bad_name(s);
  }
  if (out) {
    // With both flags set, const is applied first and volatile goes round it.
    if (is_const) type = debug_new_const_type(s->model, type);
    if (is_volatile) type = debug_new_volatile_type(s->model, type);
    *out = type;
  }
  return true;
}

// Parses one type and moves the cursor past it. A null out asks for the move alone, as when a
// class name or a template parameter is skipped. Compound types recurse and then wrap the result:
// "PCc" reads char, makes it const, then makes a pointer to that.
bool v2_type(demangle_state *s, const char **pp, debug_model_type **out) {
  depth_guard guard(s);
  if (!guard.ok) return bad_name(s);
  switch (**pp) {
    case 'P':
    case 'p':
      ++*pp;
      if (!v2_type(s, pp, out)) return false;
      if (out) *out = debug_new_pointer_type(s->model, *out);
      return true;
    case 'R':
      ++*pp;
      if (!v2_type(s, pp, out)) return false;
      if (out) *out = debug_new_reference_type(s->model, *out);
      return true;
    // The number is the highest index, not the element count: "A9_i" is an int array with bounds 0
    // to 9.
    case 'A': {
      ++*pp;
      uint64_t high = 0;
      while (**pp != '\0' && **pp != '_') {
        if (!is_digit(**pp)) return bad_name(s);
        high = high * 10 + static_cast<uint64_t>(**pp - '0');
        ++*pp;
      }
      if (**pp != '_') return bad_name(s);
      ++*pp;
      if (!v2_type(s, pp, out)) return false;
      if (out) {
        debug_model_type *index = debug_find_named_type(s->model, "int");
        if (index == nullptr) index = debug_new_integer_type(s->model, 4, false);
        *out = debug_new_array_type(s->model, *out, index, 0, static_cast<int64_t>(high), false);
      }
      return true;
    }
    // A back reference by position, counted from 0. The text is parsed again from the start, which
    // is why the work limit exists.
    case 'T': {
      ++*pp;
      unsigned i;
      if (!stabs_demangle_count(pp, &i) || i >= s->remembered.size()) return bad_name(s);
      // A copy, because parsing it may add to remembered and move the strings that the vector
      // holds.
      std::string text = s->remembered[i];
      const char *p = text.c_str();
      return v2_type(s, &p, out);
    }
    // Arguments run up to an underscore and the return type follows: "Fic_v" takes an int and a
    // char and returns void. Arguments read here are also added to remembered.
    case 'F': {
      ++*pp;
      std::vector<debug_model_type *> args;
      bool varargs = false;
      if (!v2_args(s, pp, out ? &args : nullptr, &varargs)) return false;
      if (**pp != '_') return bad_name(s);
      ++*pp;
      if (!v2_type(s, pp, out)) return false;
      if (out) *out = debug_new_function_type(s->model, *out, debug_array(s->model, args), varargs);
      return true;
    }
    case 'M':
    case 'O': {
      // 'M' is a method with an argument list, 'O' an offset to a data member. Both start with the
      // class and end with an underscore and a type, so "O3Foo_i" is an int member of Foo.
      bool member = **pp == 'M';
      ++*pp;
      debug_model_type *class_type = nullptr;
      if (is_digit(**pp)) {
        unsigned length = read_length(pp);
        if (strlen(*pp) < length) return bad_name(s);
        const char *name = *pp;
        *pp += length;
        if (out) {
          class_type = stabs_tagged_type(s->model, s->reader, name, length, DEBUG_KIND_CLASS);
          if (class_type == nullptr) return false;
        }
      } else if (**pp == 'Q') {
        if (!v2_qualified(s, pp, out ? &class_type : nullptr)) return false;
      } else {
        return bad_name(s);
      }
      std::vector<debug_model_type *> args;
      bool varargs = false;
      if (member) {
        // One const or volatile mark on the method is accepted and dropped, since the model call
        // below has no place for it.
        if (**pp == 'C' || **pp == 'V') ++*pp;
        if (**pp != 'F') return bad_name(s);
        ++*pp;
        if (!v2_args(s, pp, out ? &args : nullptr, &varargs)) return false;
      }
      if (**pp != '_') return bad_name(s);
      ++*pp;
      if (!v2_type(s, pp, out)) return false;
      if (out) {
        if (member)
          *out = debug_new_method_type(s->model, *out, class_type, debug_array(s->model, args), varargs);
        else
          *out = debug_new_member_offset_type(s->model, class_type, *out);
      }
      return true;
    }
    case 'G':
      ++*pp;
      return v2_type(s, pp, out);
    case 'C':
      ++*pp;
      if (!v2_type(s, pp, out)) return false;
      if (out) *out = debug_new_const_type(s->model, *out);
      return true;
    case 'Q':
      return v2_qualified(s, pp, out);
    default:
      return v2_fund_type(s, pp, out);
  }
}

// Parses one argument and keeps its source text for later back references, even when the caller
// does not want the type. An argument that contains others is added after them, as its text is
// complete only then.
bool v2_arg(demangle_state *s, const char **pp, std::vector<debug_model_type *> *args) {
  const char *start = *pp;
  debug_model_type *type = nullptr;
  if (!v2_type(s, pp, args ? &type : nullptr)) return false;
  s->remembered.emplace_back(start, static_cast<size_t>(*pp - start));
  if (args) {
    // A parse can succeed and still yield no type if the model failed to make one; that must not
    // enter the list.
    if (type == nullptr) return false;
    if (args->size() >= kDemangleArgLimit) return bad_name(s);
    args->push_back(type);
  }
  return true;
}

// Reads arguments up to an underscore, the end of the text or 'e', which marks variable arguments.
// The underscore is left for the caller, which needs it before a return type.
bool v2_args(demangle_state *s, const char **pp, std::vector<debug_model_type *> *args, bool *varargs) {
  if (varargs) *varargs = false;
  while (**pp != '_' && **pp != '\0' && **pp != 'e') {
    // "T1" repeats entry 1 once, and "N21" repeats it twice: the count reader takes one digit at a
    // time because no underscore follows.
    if (**pp == 'N' || **pp == 'T') {
      char code = **pp;
      ++*pp;
      unsigned repeat = 1, index;
      if (code == 'N' && !stabs_demangle_count(pp, &repeat)) return bad_name(s);
      if (!stabs_demangle_count(pp, &index) || index >= s->remembered.size()) return bad_name(s);
      // Checked here because the length check in v2_arg applies only when a list is being
      // collected.
      if (repeat > kDemangleArgLimit) return bad_name(s);
      // Each round goes through v2_arg, so every repeated argument also gets an entry of its own
      // in remembered.
      while (repeat-- > 0) {
        std::string text = s->remembered[index];
        const char *p = text.c_str();
        if (!v2_arg(s, &p, args)) return false;
      }
    } else if (!v2_arg(s, pp, args)) {
      return false;
    }
  }
  if (**pp == 'e') {
    if (varargs) *varargs = true;
    ++*pp;
  }
  return true;
}

// Puts the cursor behind the double underscore at scan, where the signature starts. Conversion
// operators carry their target type in the name; it is parsed through a separate cursor, so a
// malformed one refuses the name without moving the main cursor.
bool v2_function_name(demangle_state *s, const char **pp, const char *scan) {
  const char *name = *pp;
  *pp = scan + 2;
  if (*pp - name >= 5 && strncmp(name, "type", 4) == 0 && (name[4] == '$' || name[4] == '.')) {
    const char *p = name + 5;
    return v2_arg(s, &p, nullptr);
  }
  if (name[0] == '_' && name[1] == '_' && name[2] == 'o' && name[3] == 'p') {
    const char *p = name + 4;
    return v2_arg(s, &p, nullptr);
  }
  return true;
}

// Finds the double underscore between the method name and its signature and leaves the cursor
// after it. The name may hold such a pair itself, so a length known from the caller is used in
// place of a search.
bool v2_prefix(demangle_state *s, const char **pp, size_t method_length) {
  const char *scan;
  if (method_length) {
    scan = *pp + method_length;
  } else {
    scan = *pp;
    do {
      // Stops on the second underscore of the first adjacent pair; the step back below returns to
      // the first one.
      scan = strchr(scan, '_');
    } while (scan != nullptr && *++scan != '_');
    if (scan == nullptr) return bad_name(s);
    --scan;
    size_t run = strspn(scan, "_");
    // Extra underscores belong to the name: in "foo___3Bar" the last two separate, and the name is
    // "foo_".
    if (run > 2) scan += run - 2;
  }
  // Nothing stands before the separator, so this is a constructor and the class follows directly.
  if (scan == *pp && (is_digit(scan[2]) || scan[2] == 'Q' || scan[2] == 't')) {
    *pp = scan + 2;
    return true;
  }
  // The name itself starts with underscores, as in "__ls__3Foo", so the separator is the next pair
  // after them.
  if (scan == *pp && !is_digit(scan[2]) && scan[2] != 't') {
    while (*scan == '_') ++scan;
    scan = strstr(scan, "__");
    if (scan == nullptr || scan[2] == '\0') return bad_name(s);
    return v2_function_name(s, pp, scan);
  }
  if (scan[0] != '\0' && scan[1] != '\0' && scan[2] != '\0') return v2_function_name(s, pp, scan);
  return bad_name(s);
}

// Reads the class and then the arguments. The class is put into remembered first, so in
// "set__3FooPcT1" entry 0 is "3Foo", entry 1 is "Pc", and T1 repeats the char pointer. any tells
// the caller that an argument list was read, even an empty one.
bool v2_signature(demangle_state *s, const char **pp, std::vector<debug_model_type *> *args, bool *varargs,
                  bool *any) {
  bool function_done = false;
  const char *hold = nullptr;
  while (**pp != '\0') {
    bool expect_function = false;
    switch (**pp) {
      case 'Q':
        // hold marks where the remembered text begins.
        hold = *pp;
        if (!v2_qualified(s, pp, nullptr)) return false;
        s->remembered.emplace_back(hold, static_cast<size_t>(*pp - hold));
        expect_function = true;
        hold = nullptr;
        break;
      case 'S':
      case 'C':
        // A mark ahead of the class becomes part of the remembered text, so hold is set here and
        // not at the class name.
        if (hold == nullptr) hold = *pp;
        ++*pp;
        break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        if (hold == nullptr) hold = *pp;
        unsigned length = read_length(pp);
        if (strlen(*pp) < length) return bad_name(s);
        *pp += length;
        s->remembered.emplace_back(hold, static_cast<size_t>(*pp - hold));
        expect_function = true;
        hold = nullptr;
        break;
      }
      // An explicit function mark: the arguments follow without a class before them.
      case 'F':
        hold = nullptr;
        function_done = true;
        ++*pp;
        if (!v2_args(s, pp, args, varargs)) return false;
        *any = true;
        break;
      case 't':
        if (hold == nullptr) hold = *pp;
        if (!v2_template(s, pp, nullptr)) return false;
        s->remembered.emplace_back(hold, static_cast<size_t>(*pp - hold));
        hold = nullptr;
        expect_function = true;
        break;
      // An underscore cannot start an argument; v2_args would stop on it without moving, and this
      // loop would not end.
      case '_':
        return bad_name(s);
      default:
        function_done = true;
        if (!v2_args(s, pp, args, varargs)) return false;
        *any = true;
        break;
    }
    // Once the class has been read, everything up to the next stop is its argument list.
    if (expect_function) {
      function_done = true;
      if (!v2_args(s, pp, args, varargs)) return false;
      *any = true;
    }
  }
  // Reached when the text held nothing but marks, or nothing at all; the list is then empty.
  if (!function_done) {
    if (!v2_args(s, pp, args, varargs)) return false;
    *any = true;
  }
  return true;
}

// ---- Itanium names through the demangler tree ----

struct v3_state {
  debug_model *model;
  stabs_reader *reader;
  int depth;
};

debug_model_type *v3_type(v3_state *s, ostrum_demangle_node *node, debug_model_type *context, bool *varargs);

// Walks the list, where the left child is an argument and the right child the rest. An empty list
// is a node without a left child, so it ends the loop at once.
bool v3_arglist(v3_state *s, ostrum_demangle_node *node, std::vector<debug_model_type *> *args, bool *varargs) {
  *varargs = false;
  for (int guard = 0; node != nullptr && node->u.children.left != nullptr; node = node->u.children.right) {
    // Caps the list at kDemangleArgLimit entries and refuses a node of another kind.
    if (node->kind != OSTRUM_DN_ARG_LIST || ++guard > static_cast<int>(kDemangleArgLimit)) {
      debug_report_error("Unexpected type in v3 arglist demangling");
      return false;
    }
    bool is_varargs = false;
    debug_model_type *arg = v3_type(s, node->u.children.left, nullptr, &is_varargs);
    if (arg == nullptr) {
      // A null type with this flag set is the "..." entry and not a failure.
      if (is_varargs) {
        *varargs = true;
        continue;
      }
      return false;
    }
    args->push_back(arg);
  }
  return true;
}

// Prints the node and looks its text up in a table of names and sizes. The "..." entry arrives
// here too: it has no type, so it yields null and sets the flag.
debug_model_type *v3_builtin(v3_state *s, ostrum_demangle_node *node, bool *varargs) {
  size_t allocated = 0;
  char *text = ostrum_demangle_print_tree(3, node, 20, &allocated);
  if (text == nullptr) {
    debug_report_error("Couldn't get demangled builtin type");
    return nullptr;
  }
  std::string name = text;
  // The demangler allocates the text with malloc; name already holds a copy.
  free(text);
  debug_model *m = s->model;
  struct row {
    const char *name;
    int kind;  // 0 int, 1 bool, 2 float, 3 void
    uint32_t size;
    bool is_unsigned;
  };
  static const row rows[] = {
      {"signed char", 0, 1, false},        {"char", 0, 1, false},
      {"unsigned char", 0, 1, true},       {"bool", 1, 1, false},
      {"short", 0, 2, false},              {"unsigned short", 0, 2, true},
      {"int", 0, 4, false},                {"unsigned int", 0, 4, true},
      {"long", 0, 4, false},               {"unsigned long", 0, 4, true},
      {"__int128", 0, 16, false},          {"unsigned __int128", 0, 16, true},
      {"long long", 0, 8, false},          {"unsigned long long", 0, 8, true},
      {"wchar_t", 0, 4, true},             {"float", 2, 4, false},
      {"double", 2, 8, false},             {"long double", 2, 8, false},
      {"__float128", 2, 16, false},        {"void", 3, 0, false},
  };
  for (const row &r : rows) {
    if (name != r.name) continue;
    switch (r.kind) {
      case 0: return debug_new_integer_type(m, r.size, r.is_unsigned);
      case 1: return debug_new_boolean_type(m, r.size);
      case 2: return debug_new_floating_type(m, r.size);
      default: return debug_new_void_type(m);
    }
  }
  if (name == "...") {
    // A null flag pointer means that the caller has no argument list here, so "..." is an error.
    if (varargs == nullptr)
      debug_report_error("Unexpected demangled varargs");
    else
      *varargs = true;
    return nullptr;
  }
  debug_report_error("Unrecognized demangled builtin type");
  return nullptr;
}

// Turns a tree node into a model type. context is the type whose members a plain name is looked up
// in first, and varargs is passed on to v3_builtin so that an argument list can recognise "...".
debug_model_type *v3_type(v3_state *s, ostrum_demangle_node *node, debug_model_type *context, bool *varargs) {
  if (varargs) *varargs = false;
  if (node == nullptr) return nullptr;
  // Declared ahead of the increment, so every return from here on lowers the depth again.
  struct guard_t {
    v3_state *s;
    ~guard_t() { --s->depth; }
  } guard{s};
  if (++s->depth > kDebugNestingLimit) {
    debug_report_error("Unrecognized demangle component %d", static_cast<int>(node->kind));
    return nullptr;
  }
  switch (node->kind) {
    case OSTRUM_DN_NAME: {
      if (context) {
        if (debug_model_field **fields = debug_fields_of(s->model, context)) {
          for (; *fields; ++fields) {
            debug_model_type *ft = debug_field_type_of(*fields);
            if (ft == nullptr) return nullptr;
            const char *dn = debug_name_of(ft);
            // The node's text is counted and need not end in NUL, so the lengths are compared
            // before the characters.
            if (dn && strlen(dn) == static_cast<size_t>(node->u.name.length) &&
                strncmp(dn, node->u.name.text, static_cast<size_t>(node->u.name.length)) == 0)
              return ft;
          }
        }
      }
      // No member has this name, so it is looked up as a tag whose kind is not known.
      return stabs_tagged_type(s->model, s->reader, node->u.name.text, static_cast<size_t>(node->u.name.length), 0);
    }
    case OSTRUM_DN_SCOPED: {
      // For A::B the left side gives A, which becomes the context for finding B.
      debug_model_type *outer = v3_type(s, node->u.children.left, context, nullptr);
      if (outer == nullptr) return nullptr;
      return v3_type(s, node->u.children.right, outer, nullptr);
    }
    case OSTRUM_DN_TEMPLATE: {
      size_t allocated = 0;
      char *text = ostrum_demangle_print_tree(3, node, 20, &allocated);
      if (text == nullptr) {
        debug_report_error("Failed to print demangled template");
        return nullptr;
      }
      // The printed text, arguments included, serves as the class's tag name.
      debug_model_type *t = stabs_tagged_type(s->model, s->reader, text, strlen(text), DEBUG_KIND_CLASS);
      free(text);
      return t;
    }
    case OSTRUM_DN_STD_SUBST:
      return stabs_tagged_type(s->model, s->reader, node->u.name.text, static_cast<size_t>(node->u.name.length), 0);
    case OSTRUM_DN_RESTRICT:
    case OSTRUM_DN_VOLATILE:
    case OSTRUM_DN_CONST:
    case OSTRUM_DN_POINTER:
    case OSTRUM_DN_LVALUE_REF: {
      debug_model_type *inner = v3_type(s, node->u.children.left, nullptr, nullptr);
      if (inner == nullptr) return nullptr;
      switch (node->kind) {
        case OSTRUM_DN_VOLATILE: return debug_new_volatile_type(s->model, inner);
        case OSTRUM_DN_CONST: return debug_new_const_type(s->model, inner);
        case OSTRUM_DN_POINTER: return debug_new_pointer_type(s->model, inner);
        case OSTRUM_DN_LVALUE_REF: return debug_new_reference_type(s->model, inner);
        // Restrict is the kind left over: the qualifier is dropped and the type beneath is used.
        default: return inner;
      }
    }
    case OSTRUM_DN_FUNCTION_TYPE: {
      // A function type without a return type in the tree is taken as returning void.
      debug_model_type *ret = node->u.children.left ? v3_type(s, node->u.children.left, nullptr, nullptr)
                                                    : debug_new_void_type(s->model);
      if (ret == nullptr) return nullptr;
      std::vector<debug_model_type *> args;
      bool is_varargs = false;
      if (!v3_arglist(s, node->u.children.right, &args, &is_varargs)) return nullptr;
      return debug_new_function_type(s->model, ret, debug_array(s->model, args), is_varargs);
    }
    case OSTRUM_DN_BUILTIN:
      return v3_builtin(s, node, varargs);
    default:
      debug_report_error("Unrecognized demangle component %d", static_cast<int>(node->kind));
      return nullptr;
  }
}

}  // namespace

// Rebuilds a stub method's type. The class comes from its type number and the return type from
// method_type; only the arguments are read from the mangled name. Null means failure.
debug_model_type *stabs_stub_method_type(debug_model *model, stabs_reader *reader, const char *name_defined,
                                         stabs_type_number defined, const char *method_name,
                                         const char *physname, bool is_const, bool is_volatile,
                                         debug_model_type *method_type) {
  debug_model_type *class_type = stabs_lookup_type(model, reader, defined);
  if (class_type == nullptr) return nullptr;
  debug_model_type *return_type = debug_return_type_of(model, method_type);
  if (return_type == nullptr) {
    stabs_report_bad(reader->stab_text);
    return nullptr;
  }
  const char *p = physname;
  // These tests sort out physname. Constructors written in full, destructors and names starting
  // "_Z" are complete mangled names; anything else is just the argument part and needs the method
  // and class put in front.
  bool full_constructor = (p[0] == '_' && p[1] == '_' && (is_digit(p[2]) || p[2] == 'Q' || p[2] == 't')) ||
                          strncmp(p, "__ct", 4) == 0;
  // Also true when the method has the class's own name, though physname does not show it.
  bool constructor = full_constructor || (name_defined && strcmp(method_name, name_defined) == 0);
  bool destructor = (p[0] == '_' && (p[1] == '$' || p[1] == '.') && p[2] == '_') || strncmp(p, "__dt", 4) == 0;
  bool itanium = p[0] == '_' && p[1] == 'Z';

  std::string mangled = physname;
  size_t method_length = 0;
  if (!(destructor || full_constructor || itanium)) {
    const char *tag = name_defined;
    size_t length = tag ? strlen(tag) : 0;
    // A const method "set" of class Foo with physname "i" becomes "set__C3Fooi", and method_length
    // is 3.
    std::string prefix = std::string("__") + (is_const ? "C" : "") + (is_volatile ? "V" : "");
    // A template's name is left out, because its plain text with '<' is not what the old scheme
    // would encode.
    if (length != 0 && strchr(tag, '<') != nullptr) {
      tag = nullptr;
      length = 0;
    }
    if (length != 0) prefix += std::to_string(length);
    if (method_name[0] == 'o' && method_name[1] == 'p' && (method_name[2] == '$' || method_name[2] == '.'))
      return nullptr;
    // Constructors have no name before the separator, which is how v2_prefix recognises them.
    mangled = (constructor ? std::string() : std::string(method_name));
    method_length = mangled.size();
    mangled += prefix + (tag ? tag : "") + physname;
  }

  // There are no arguments to decode, so the method type gets an empty list.
  if (*physname == '\0' || destructor)
    return debug_new_method_type(model, return_type, class_type,
                                 debug_array(model, std::vector<debug_model_type *>{}), false);

  std::vector<debug_model_type *> args;
  bool varargs = false;
  if (itanium) {
    void *storage = nullptr;
    ostrum_demangle_node *root = ostrum_demangle_to_tree(mangled.c_str(), 3, &storage);
    if (root == nullptr) {
      debug_report_error("bad mangled name `%s'", mangled.c_str());
      return nullptr;
    }
    // The root must pair a name with a function type; the argument list is that function type's
    // right child.
    if (root->kind != OSTRUM_DN_TYPED || root->u.children.right == nullptr ||
        root->u.children.right->kind != OSTRUM_DN_FUNCTION_TYPE) {
      debug_report_error("Demangled name is not a function");
      free(storage);
      return nullptr;
    }
    v3_state state{model, reader, 0};
    bool ok = v3_arglist(&state, root->u.children.right->u.children.right, &args, &varargs);
    // The tree lives in this storage, so it can be released only after the argument walk.
    free(storage);
    if (!ok) return nullptr;
  } else {
    if (mangled.size() > kMangledNameLimit) {
      debug_report_error("bad mangled name `%s'", mangled.c_str());
      return nullptr;
    }
    // Both the state and the cursor point into mangled, which must stay unchanged until the parse
    // is over.
    demangle_state state{model, reader, mangled.c_str(), {}, 0, 0};
    const char *cursor = mangled.c_str();
    bool any = false;
    if (!v2_prefix(&state, &cursor, method_length)) return nullptr;
    if (*cursor != '\0' && !v2_signature(&state, &cursor, &args, &varargs, &any)) return nullptr;
    // The name ended right after the separator, so there was no signature to take arguments from.
    if (!any) {
      debug_report_error("no argument types in mangled string");
      return nullptr;
    }
  }
  return debug_new_method_type(model, return_type, class_type, debug_array(model, args), varargs);
}
