// The stabs writer of --debugging: the debugging model walked into ".stab"
// entries and their ".stabstr" strings. Types are written in the stabs type
// language, numbered as they are first defined; a stack carries the type
// texts the walk composes.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <debug/model.h>
#include <sarnet/tool_helpers.h>
#include <vexa/handle.h>
#include <vexa/target.h>

#include "stabs_writer.h"

namespace {

// These values go into the type byte of an entry, at offset 4, so they follow the stabs format and
// cannot be renumbered.
enum : uint8_t {
  N_GSYM = 0x20, N_FUN = 0x24, N_STSYM = 0x26, N_RSYM = 0x40, N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80,
  N_SOL = 0x84, N_PSYM = 0xa0, N_LBRAC = 0xc0, N_RBRAC = 0xe0,
};

// A type under construction. For a struct or class, the fields, bases, methods and vtable text are
// gathered apart from the text because the callbacks deliver them in an order the format does not
// use; close_struct or close_class joins them.
struct stabw_type_entry {
  std::string text;
  int64_t number;  // 0: not a number that can be referred to
  uint32_t size;
  // Set when the text contains a "number=" definition that other types may refer to. Whoever
  // consumes the text must write it out or pass the flag on to the type that embeds it, or the
  // number would be used without being defined.
  bool definition;
  bool has_fields;
  std::string fields;
  std::vector<std::string> bases;
  bool has_methods;
  std::string methods;
  bool has_vtable;
  std::string vtable;
};

// One slot per class id. Number 0 marks an unused slot; the size stays 0 until open_struct
// supplies it, so a reference made earlier sees size 0.
struct struct_slot {
  int64_t number;
  const char *tag;
  uint32_t kind;
  uint32_t size;
};

struct stabw_state {
  vexa *output;
  const char *output_name;
  std::vector<uint8_t> entries;
  // Points at the keys of string_offsets. An unordered_map keeps its keys in place when it
  // rehashes, so the pointers hold as long as nothing is erased.
  std::vector<const std::string *> strings;  // first-use order
  std::unordered_map<std::string, uint32_t> string_offsets;
  // Offset the next new string will get, and at the end the size of the whole string section.
  uint32_t string_size;
  std::vector<stabw_type_entry> stack;      // top last
  int64_t next_type;
  int64_t void_type;
  // Indexed by size minus one, like the two arrays below; 0 means that no type of this size has
  // been numbered yet.
  int64_t unsigned_types[8];
  int64_t signed_types[8];
  int64_t float_types[16];
  // Indexed by the number of the target type. The value is the number of the pointer, function or
  // reference type made from it, or 0.
  std::vector<int64_t> pointer_types, function_types, reference_types;
  std::vector<struct_slot> struct_types;
  std::unordered_map<std::string, std::pair<int64_t, uint32_t>> typedefs;
  // Enumeration tags by name: the number their definition took.
  std::unordered_map<std::string, int64_t> enum_tags;
  // Byte offset in entries of the N_SO entry still waiting for its address, or -1. An offset is
  // kept and not a pointer, since entries may reallocate; fun_offset works the same way for N_FUN.
  int64_t so_offset;
  int64_t fun_offset;
  // Highest address seen by close_block and emit_line; it becomes the value of the closing N_SO.
  uint64_t last_text_address;
  int nesting;
  // Address of the outermost block. Line and brace entries hold their distance from it, not full
  // addresses.
  uint64_t function_start;
  bool lbrac_pending;
  uint64_t pending_lbrac;
  bool has_line_file;
  std::string line_file;
};

stabw_state *S(void *p) { return static_cast<stabw_state *>(p); }

// Numbers of the stabs text are the low 32 bits of the value, signed.
std::string num(int64_t v) {
  // Eleven characters and a NUL are the longest result, as for -2147483648. A value of 0xffffffff
  // comes out as "-1".
  char buffer[24];
  snprintf(buffer, sizeof buffer, "%" PRId32, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
  return buffer;
}

std::string unum(uint32_t v) { return std::to_string(v); }

// Appends one 12-byte entry: string offset (4 bytes), type (1), a zero byte, desc (2) and value
// (4), in the target's byte order. A null string gives offset 0. Equal strings share one offset,
// so a name used twice is stored once.
bool stabw_emit(stabw_state *s, uint8_t type, uint16_t desc, uint64_t value, const char *string) {
  uint32_t offset = 0;
  if (string) {
    auto found = s->string_offsets.find(string);
    if (found == s->string_offsets.end()) {
      offset = s->string_size;
      auto inserted = s->string_offsets.emplace(string, offset).first;
      // Recorded in the same step as its offset: stabw_write_all lays the strings out in this
      // order and relies on reaching the same offsets again.
      s->strings.push_back(&inserted->first);
      s->string_size += static_cast<uint32_t>(strlen(string)) + 1;
    } else {
      offset = found->second;
    }
  }
  uint8_t entry[12] = {};
  const vexa_target *t = s->output->target;
  t->data_put_32(offset, entry);
  entry[4] = type;
  entry[5] = 0;
  t->data_put_16(desc, entry + 6);
  t->data_put_32(value, entry + 8);
  s->entries.insert(s->entries.end(), entry, entry + 12);
  return true;
}

bool lsym(stabw_state *s, const std::string &text) { return stabw_emit(s, N_LSYM, 0, 0, text.c_str()); }

// The struct and class parts of the new entry stay empty and their flags false, so add_field and
// its kin refuse it until open_struct sets has_fields.
void push(stabw_state *s, const std::string &text, int64_t number, bool definition, uint32_t size) {
  stabw_type_entry e{};
  e.text = text;
  e.number = number;
  e.definition = definition;
  e.size = size;
  s->stack.push_back(std::move(e));
}

// A reference is just the number in decimal. It is no definition, so dropping it loses nothing.
void stabw_push_index(stabw_state *s, int64_t number, uint32_t size) { push(s, num(number), number, false, size); }

// Leaves the caller's text untouched when the stack is empty.
bool pop(stabw_state *s, std::string *text) {
  if (s->stack.empty()) return false;
  *text = std::move(s->stack.back().text);
  s->stack.pop_back();
  return true;
}

// The pointer is good only until the next push or pop, since either can move or destroy the entry.
stabw_type_entry *top(stabw_state *s) { return s->stack.empty() ? nullptr : &s->stack.back(); }

// Pops the top entry's text with its definition flag and size; false on an
// empty stack.
bool pop_with(stabw_state *s, std::string *text, bool *definition, uint32_t *size = nullptr) {
  stabw_type_entry *t = top(s);
  if (!t) return false;
  *definition = t->definition;
  if (size) *size = t->size;
  return pop(s, text);
}

// The first number handed out is 1, which leaves 0 free to mean "none" in the caches, slots and
// entries.
int64_t new_number(stabw_state *s) { return s->next_type++; }

// Wraps the top type with a one-letter descriptor. With a cache, the first pointer to type 3 may
// become "7=*3", and a later one is just "7". Without a cache, or when the target has no positive
// number, the letter is put in front and the result stays unnumbered.
bool stabw_modify_type(stabw_state *s, char letter, uint32_t size, std::vector<int64_t> *cache) {
  stabw_type_entry *t = top(s);
  if (!t) return false;
  int64_t target = t->number;
  std::string text;
  if (target <= 0 || cache == nullptr) {
    bool definition = t->definition;
    pop(s, &text);
    push(s, std::string(1, letter) + text, 0, definition, size);
    return true;
  }
  // Doubling from 10 makes the target a valid index: target 25 in an empty cache gives 10, 20,
  // then 40 slots. New slots are 0, meaning not yet derived.
  if (static_cast<uint64_t>(target) >= cache->size()) {
    size_t grow = cache->empty() ? 10 : cache->size();
    while (grow <= static_cast<uint64_t>(target)) grow *= 2;
    cache->resize(grow, 0);
  }
  int64_t cached = (*cache)[static_cast<size_t>(target)];
  // The cached number may replace the text only if that text defines nothing. If a pointer to
  // struct 4 was made before the struct was defined, the text "4=s8..." must still be written, so
  // a second pointer number is taken to carry it.
  if (cached != 0 && !t->definition) {
    pop(s, &text);
    stabw_push_index(s, cached, size);
    return true;
  }
  int64_t n = new_number(s);
  pop(s, &text);
  (*cache)[static_cast<size_t>(target)] = n;
  push(s, num(n) + "=" + letter + text, n, true, size);
  return true;
}

// The size must be 1 to 4 or 8: it indexes an array of eight and selects the bounds. stab_int_type
// checks this, and push_floating passes 4.
bool stabw_integer_type(stabw_state *s, uint32_t size, bool is_unsigned) {
  int64_t *cache = is_unsigned ? s->unsigned_types : s->signed_types;
  if (cache[size - 1] != 0) {
    stabw_push_index(s, cache[size - 1], size);
    return true;
  }
  int64_t n = new_number(s);
  cache[size - 1] = n;
  // An integer is written as a range over itself. A signed 4-byte integer numbered 1 reads
  // "1=r1;-2147483648;2147483647;", an unsigned single byte numbered 2 "2=r2;0;255;".
  std::string text = num(n) + "=r" + num(n) + ";";
  if (is_unsigned) {
    // The upper bound of a 4-byte type is "-1", which is 0xffffffff as a signed 32-bit number. The
    // 8-byte bound is a fixed octal text, because num keeps just 32 bits and a shift by 64 is
    // undefined.
    text += "0;";
    if (size < 4)
      text += num((int64_t{1} << (size * 8)) - 1) + ";";
    else if (size == 4)
      text += "-1;";
    else
      text += "01777777777777777777777;";
  } else {
    // The 8-byte bounds are octal texts here too: num would cut both of them to their low 32 bits.
    if (size <= 4)
      text += num(-(int64_t{1} << (size * 8 - 1))) + ";" + num((int64_t{1} << (size * 8 - 1)) - 1) + ";";
    else
      text += "01000000000000000000000;0777777777777777777777;";
  }
  push(s, text, n, true, size);
  return true;
}

// Fills the first two slots of stabw_ops, so a new unit and a new source file are handled alike.
// It must run before emit_line, which fails without a current file and compares later file names
// with the one stored here.
bool begin_unit(void *p, const char *name) {
  stabw_state *s = S(p);
  s->line_file = name ? name : "";
  s->has_line_file = true;
  return stabw_emit(s, N_SOL, 0, 0, s->line_file.c_str());
}

// Void, once defined, is referred to by its number. Before that an unknown
// type is a fresh number defined as itself that is not kept, so a later
// typedef cannot take it for void.
bool push_self_type(stabw_state *s, bool is_void) {
  if (s->void_type != 0) {
    stabw_push_index(s, s->void_type, 0);
    return true;
  }
  int64_t n = new_number(s);
  if (is_void) s->void_type = n;
  // Just void is flagged as a definition, since its number is handed out again through void_type.
  // The text of an unknown type may be dropped without leaving a stored number undefined.
  push(s, num(n) + "=" + num(n), n, is_void, 0);
  return true;
}

bool push_unknown_type(void *p) { return push_self_type(S(p), false); }
bool push_void(void *p) { return push_self_type(S(p), true); }

bool stab_int_type(void *p, uint32_t size, bool is_unsigned) {
  // Size 0 would index before the start of the cache, and sizes 5 to 7 have no bounds in
  // stabw_integer_type.
  if (size == 0 || (size > 4 && size != 8)) {
    tool_nonfatal("stab_int_type: bad size %u", size);
    return false;
  }
  return stabw_integer_type(S(p), size, is_unsigned);
}

// A float is a range over the 4-byte integer with its byte size as lower bound and 0 as upper:
// with the integer already numbered 1, an 8-byte float may be "2=r1;8;0;".
bool push_floating(void *p, uint32_t size) {
  stabw_state *s = S(p);
  // Sizes outside 1 to 16 have no slot in float_types, so each use of one takes a new number and
  // is defined again.
  bool cacheable = size >= 1 && size <= 16;
  if (cacheable && s->float_types[size - 1] != 0) {
    stabw_push_index(s, s->float_types[size - 1], size);
    return true;
  }
  // The integer may be defined by this very call. Its text is then embedded in the float's text,
  // which is how that definition reaches the output.
  if (!stabw_integer_type(s, 4, false)) return false;
  std::string int_text;
  pop(s, &int_text);
  int64_t n = new_number(s);
  if (cacheable) s->float_types[size - 1] = n;
  push(s, num(n) + "=r" + int_text + ";" + unum(size) + ";0;", n, true, size);
  return true;
}

bool push_complex(void *p, uint32_t size) {
  stabw_state *s = S(p);
  int64_t n = new_number(s);
  // The text holds the size of one part, while the entry holds that of both: size 8 writes ";8;0;"
  // and records 16 bytes, which add_field uses for a field without a bit size.
  push(s, num(n) + "=r" + num(n) + ";" + unum(size) + ";0;", n, true, size * 2);
  return true;
}

// Negative numbers are predefined in stabs and need no definition. As they are not positive,
// stabw_modify_type does not look them up in a cache, and define_typedef gives them a new number.
bool push_boolean(void *p, uint32_t size) {
  int64_t n = size == 1 ? -21 : size == 2 ? -22 : size == 8 ? -33 : -16;
  stabw_push_index(S(p), n, size);
  return true;
}

// There are three forms. Without names it is a cross reference such as "xecolor:", which needs the
// tag. Without a tag the list itself becomes the type text. With both, the definition is written
// at once and just its number is pushed.
bool push_enumeration(void *p, const char *tag, const char **names, int64_t *values) {
  stabw_state *s = S(p);
  if (names == nullptr) {
    if (tag == nullptr) return false;
    push(s, std::string("xe") + tag + ":", 0, false, 4);
    return true;
  }
  std::string text;
  int64_t n = 0;
  if (tag) {
    n = new_number(s);
    text = std::string(tag) + ":T" + num(n) + "=e";
  } else {
    text = "e";
  }
  // The names end with a null pointer and the values run parallel to them. Tag color as number 5
  // with red 0 and blue 1 gives "color:T5=ered:0,blue:1,;".
  for (size_t i = 0; names[i]; ++i) text += std::string(names[i]) + ":" + num(values[i]) + ",";
  text += ";";
  if (tag == nullptr) {
    push(s, text, 0, false, 4);
    return true;
  }
  if (!lsym(s, text)) return false;
  // push_tag_ref looks here, so later references use the number that has just been written.
  s->enum_tags[tag] = n;
  stabw_push_index(s, n, 4);
  return true;
}

bool make_pointer(void *p) { return stabw_modify_type(S(p), '*', 4, &S(p)->pointer_types); }
bool make_reference(void *p) { return stabw_modify_type(S(p), '&', 4, &S(p)->reference_types); }
// The size is read from the target because a qualifier does not change it. No cache is passed, so
// the result, such as "k3", has no number of its own; make_volatile does the same with its letter.
bool make_const(void *p) { return top(S(p)) && stabw_modify_type(S(p), 'k', top(S(p))->size, nullptr); }
bool make_volatile(void *p) { return top(S(p)) && stabw_modify_type(S(p), 'B', top(S(p))->size, nullptr); }

// The parameter types lie above the return type. A stabs function type names the return type
// alone, so the parameters are popped and left out of the text.
bool make_function(void *p, int count, bool) {
  stabw_state *s = S(p);
  for (int i = 0; i < count; ++i) {
    stabw_type_entry *t = top(s);
    if (!t) return false;
    bool definition = t->definition;
    std::string text;
    pop(s, &text);
    // A dropped parameter text may hold the one definition of its number. It goes out as a typedef
    // with an empty name, so that later references still resolve.
    if (definition && !lsym(s, ":t" + text)) return false;
  }
  return stabw_modify_type(s, 'f', 0, &s->function_types);
}

// The popped type is the base of the range: base 3 with bounds 0 and 9 becomes "r3;0;9;". The size
// and the definition flag carry over from it.
bool make_subrange(void *p, int64_t low, int64_t high) {
  stabw_state *s = S(p);
  bool definition;
  uint32_t size;
  std::string text;
  if (!pop_with(s, &text, &definition, &size)) return false;
  push(s, "r" + text + ";" + num(low) + ";" + num(high) + ";", 0, definition, size);
  return true;
}

// Expects the index type on top and the element type beneath it. Index type 1, element type 2 and
// bounds 0 to 9 give "ar1;0;9;2".
bool make_array(void *p, int64_t low, int64_t high, bool is_string) {
  stabw_state *s = S(p);
  if (s->stack.size() < 2) return false;
  bool definition = top(s)->definition;
  std::string range, element;
  pop(s, &range);
  definition = definition || top(s)->definition;
  uint32_t element_size = top(s)->size;
  pop(s, &element);
  std::string text;
  int64_t n = 0;
  // The string attribute is written after a "number=", so this form needs a number and becomes a
  // definition even if its parts are not.
  if (is_string) {
    n = new_number(s);
    definition = true;
    text = num(n) + "=@S;";
  }
  text += "ar" + range + ";" + num(low) + ";" + num(high) + ";" + element;
  // Ten elements of 4 bytes, bounds 0 to 9, give 40. A high bound below the low one gives 0, not a
  // wrapped count.
  uint32_t size = high < low ? 0 : static_cast<uint32_t>(element_size * static_cast<uint64_t>(high - low + 1));
  push(s, text, n, definition, size);
  return true;
}

bool make_set(void *p, bool bitstring) {
  stabw_state *s = S(p);
  bool definition;
  std::string element;
  if (!pop_with(s, &element, &definition)) return false;
  std::string text;
  int64_t n = 0;
  if (bitstring) {
    n = new_number(s);
    definition = true;
    text = num(n) + "=@S;";
  }
  push(s, text + "S" + element, n, definition, 0);
  return true;
}

// Takes the target type from the top and the class from beneath it; the text names them in the
// opposite order, class first.
bool make_member_offset(void *p) {
  stabw_state *s = S(p);
  if (s->stack.size() < 2) return false;
  bool definition = top(s)->definition;
  std::string target, base;
  pop(s, &target);
  definition = definition || top(s)->definition;
  pop(s, &base);
  push(s, "@" + base + "," + target, 0, definition, 0);
  return true;
}

// From the top, the stack holds the domain if there is one, the arguments with the last one
// uppermost, then the return type. Domain 4, return type 1, argument 2 and end marker 3 give
// "#4,1,2,3;".
bool make_method_type(void *p, bool domain, int count, bool varargs) {
  stabw_state *s = S(p);
  if (!domain) push_unknown_type(p);
  if (!top(s)) return false;
  bool definition = top(s)->definition;
  std::string domain_text;
  pop(s, &domain_text);
  std::vector<std::string> args;
  // A list without varargs ends with the void or unknown type, and for no arguments that marker is
  // the whole list. With varargs the marker is left out.
  if (count == 0 && !varargs) {
    push_unknown_type(p);
    definition = definition || top(s)->definition;
    args.emplace_back();
    pop(s, &args.back());
  } else if (count > 0) {
    if (s->stack.size() < static_cast<size_t>(count)) return false;
    args.resize(static_cast<size_t>(count));
    // The last argument is popped first, so the array is filled from its end to bring the
    // arguments back into source order.
    for (int i = count - 1; i >= 0; --i) {
      definition = definition || top(s)->definition;
      pop(s, &args[static_cast<size_t>(i)]);
    }
    if (!varargs) {
      push_unknown_type(p);
      definition = definition || top(s)->definition;
      args.emplace_back();
      pop(s, &args.back());
    }
  }
  if (!top(s)) return false;
  definition = definition || top(s)->definition;
  std::string return_text;
  pop(s, &return_text);
  std::string text = "#" + domain_text + "," + return_text;
  for (const std::string &a : args) text += "," + a;
  text += ";";
  push(s, text, 0, definition, 0);
  return true;
}

// A class gets its number at first mention, be it reference or definition, so that both use the
// same one. Kind 0 marks the definition and stores the size; another kind reads the stored size
// back through the pointer.
int64_t stabw_struct_slot(stabw_state *s, const char *tag, uint32_t id, uint32_t kind, uint32_t *size) {
  if (id >= s->struct_types.size()) {
    size_t grow = s->struct_types.empty() ? 10 : s->struct_types.size();
    while (grow <= id) grow *= 2;
    s->struct_types.resize(grow, struct_slot{});
  }
  struct_slot &slot = s->struct_types[id];
  if (slot.number == 0) {
    slot.number = new_number(s);
    slot.tag = tag;
    slot.kind = kind;
  }
  if (kind == 0) {
    slot.kind = 0;
    slot.size = *size;
  } else {
    *size = slot.size;
  }
  return slot.number;
}

// Id 0 is a struct without identity: it gets no number and is written inline as "s8" or "u8". With
// an id the text starts as "6=s8", and references made earlier already use that 6.
bool open_struct(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t size) {
  stabw_state *s = S(p);
  std::string text;
  int64_t n = 0;
  bool definition = false;
  if (id != 0) {
    n = stabw_struct_slot(s, tag, id, 0, &size);
    text = num(n) + "=";
    definition = true;
  }
  text += (is_struct ? "s" : "u") + unum(size);
  push(s, text, n, definition, size);
  top(s)->has_fields = true;
  return true;
}

// The visibility text of a field; a field the reader marked as one to
// ignore is written as public, the form that carries no text.
const char *field_visibility(uint32_t visibility) {
  switch (visibility) {
    case DEBUG_VIS_PRIVATE: return "/0";
    case DEBUG_VIS_PROTECTED: return "/1";
    default: return "";
  }
}

// Bases and methods need a visibility digit in each case, unlike fields, where public is written
// as nothing.
char visibility_digit(uint32_t visibility) {
  switch (visibility) {
    case DEBUG_VIS_PRIVATE: return '0';
    case DEBUG_VIS_PROTECTED: return '1';
    default: return '2';
  }
}

// The field's type is on top and the open struct beneath it. A public x of type 1 at bit 0 with 32
// bits appends "x:1,0,32;"; if private, it is "x:/01,0,32;".
bool add_field(void *p, const char *name, uint64_t bitpos, uint64_t bitsize, uint32_t visibility) {
  stabw_state *s = S(p);
  bool definition;
  uint32_t size;
  std::string type_text;
  if (!pop_with(s, &type_text, &definition, &size)) return false;
  stabw_type_entry *aggregate = top(s);
  if (!aggregate || !aggregate->has_fields) return false;
  // Zero means that the field takes the full width of its type, so a 4-byte type gives 32 bits.
  if (bitsize == 0) {
    bitsize = uint64_t{size} * 8;
    if (bitsize == 0)
      tool_nonfatal("%s: warning: unknown size for field `%s' in struct", s->output_name, name ? name : "");
  }
  aggregate->fields += std::string(name ? name : "") + ":" + field_visibility(visibility) + type_text + "," +
                       num(static_cast<int64_t>(bitpos)) + "," + num(static_cast<int64_t>(bitsize)) + ";";
  // The field's text is now part of the struct's, so the struct carries the definition and must
  // not be dropped either.
  if (definition) aggregate->definition = true;
  return true;
}

bool close_struct(void *p) {
  stabw_state *s = S(p);
  stabw_type_entry *t = top(s);
  if (!t || !t->has_fields) return false;
  bool definition = t->definition;
  int64_t n = t->number;
  uint32_t size = t->size;
  std::string fields = t->fields;
  std::string first;
  pop(s, &first);
  // Pushing a new entry clears has_fields, so a closed struct accepts no more fields. "6=s8" with
  // two fields becomes "6=s8x:1,0,32;y:1,32,32;;".
  push(s, first + fields + ";", n, definition, size);
  return true;
}

bool open_class(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t size, bool vtable, bool own) {
  stabw_state *s = S(p);
  bool definition = false;
  std::string vtext;
  // The class that holds the vtable pointer lies on top and has to be popped before open_struct
  // pushes the new class over it.
  if (vtable && !own) {
    if (!top(s)) return false;
    definition = top(s)->definition;
    pop(s, &vtext);
  }
  if (!open_struct(p, tag, id, is_struct, size)) return false;
  if (vtable) {
    stabw_type_entry *t = top(s);
    if (own) {
      // A class that holds its own vtable pointer refers to itself by number, so one opened with
      // id 0 cannot be written.
      if (t->number < 1) return false;
      t->vtable = "~%" + num(t->number);
    } else {
      t->vtable = "~%" + vtext;
      if (definition) t->definition = true;
    }
    t->has_vtable = true;
  }
  return true;
}

bool add_static_member(void *p, const char *name, const char *physname, uint32_t visibility) {
  stabw_state *s = S(p);
  bool definition;
  std::string type_text;
  if (!pop_with(s, &type_text, &definition)) return false;
  stabw_type_entry *c = top(s);
  if (!c || !c->has_fields) return false;
  c->fields += std::string(name ? name : "") + ":" + field_visibility(visibility) + type_text + ":" +
               (physname ? physname : "") + ";";
  if (definition) c->definition = true;
  return true;
}

// The text is a virtual digit, a visibility digit, the bit position and the type: a public,
// non-virtual base of type 5 at bit 0 is "020,5;". close_class later writes the number of bases in
// front of them.
bool add_base_class(void *p, uint64_t bitpos, bool is_virtual, uint32_t visibility) {
  stabw_state *s = S(p);
  bool definition;
  std::string type_text;
  if (!pop_with(s, &type_text, &definition)) return false;
  std::string text;
  text += is_virtual ? '1' : '0';
  text += visibility_digit(visibility);
  text += num(static_cast<int64_t>(bitpos)) + "," + type_text + ";";
  stabw_type_entry *c = top(s);
  if (!c || !c->has_fields) return false;
  c->bases.push_back(text);
  if (definition) c->definition = true;
  return true;
}

// Starts a group of overloads. add_method_variant or its static twin appends each one to the same
// text, and close_method ends the group with a semicolon.
bool open_method(void *p, const char *name) {
  stabw_type_entry *c = top(S(p));
  if (!c || !c->has_fields) return false;
  c->methods += std::string(name ? name : "") + "::";
  c->has_methods = true;
  return true;
}

// The method type is on top, with the context class beneath it if the method is virtual. A public
// plain method of type 9 with physical name f appends "9:f;2A."; a virtual one adds its table
// offset and context class.
bool stabw_method_variant(stabw_state *s, const char *physname, uint32_t visibility, bool is_const,
                          bool is_volatile, uint64_t voffset, bool context, bool is_static) {
  bool definition;
  std::string type_text, context_text;
  if (!pop_with(s, &type_text, &definition)) return false;
  if (context) {
    if (!top(s)) return false;
    definition = definition || top(s)->definition;
    pop(s, &context_text);
  }
  stabw_type_entry *c = top(s);
  if (!c || !c->has_methods) return false;
  char qualifier = is_const ? (is_volatile ? 'D' : 'B') : (is_volatile ? 'C' : 'A');
  char kind = is_static ? '?' : context ? '*' : '.';
  c->methods += type_text + ":" + (physname ? physname : "") + ";" + visibility_digit(visibility) + qualifier + kind;
  if (context) c->methods += num(static_cast<int64_t>(voffset)) + ";" + context_text + ";";
  if (definition) c->definition = true;
  return true;
}

bool add_method_variant(void *p, const char *physname, uint32_t visibility, bool is_const, bool is_volatile,
                        uint64_t voffset, bool context) {
  return stabw_method_variant(S(p), physname, visibility, is_const, is_volatile, voffset, context, false);
}

bool add_static_method_variant(void *p, const char *physname, uint32_t visibility, bool is_const,
                               bool is_volatile) {
  return stabw_method_variant(S(p), physname, visibility, is_const, is_volatile, 0, false, true);
}

bool close_method(void *p) {
  stabw_type_entry *c = top(S(p));
  if (!c || !c->has_methods) return false;
  c->methods += ";";
  return true;
}

// Joins the parts in the order stabs demands: header, bases, fields, methods, a semicolon, then
// the vtable text. The entry is changed in place and so keeps its number, size and definition
// flag.
bool close_class(void *p) {
  stabw_type_entry *c = top(S(p));
  if (!c || !c->has_fields) return false;
  std::string text = c->text;
  if (!c->bases.empty()) {
    text += "!" + unum(static_cast<uint32_t>(c->bases.size())) + ",";
    for (const std::string &b : c->bases) text += b;
  }
  text += c->fields;
  if (c->has_methods) text += c->methods;
  text += ";";
  if (c->has_vtable) text += c->vtable;
  c->text = text;
  return true;
}

// Fails for a name that define_typedef has not recorded, so a typedef must be written before it is
// referred to.
bool push_typedef_ref(void *p, const char *name) {
  stabw_state *s = S(p);
  auto found = name ? s->typedefs.find(name) : s->typedefs.end();
  if (found == s->typedefs.end() || found->second.first <= 0) return false;
  stabw_push_index(s, found->second.first, found->second.second);
  return true;
}

bool push_tag_ref(void *p, const char *name, uint32_t id, uint32_t kind) {
  stabw_state *s = S(p);
  // Enumerations carry no class id: a reference to one already written
  // takes the number its definition took, where a shared slot 0 would give
  // every enumeration one number that nothing defines.
  if (kind == DEBUG_KIND_ENUMERATION && name) {
    auto found = s->enum_tags.find(name);
    if (found != s->enum_tags.end()) {
      stabw_push_index(s, found->second, 4);
      return true;
    }
  }
  uint32_t size = 0;
  int64_t n = stabw_struct_slot(s, name, id, kind, &size);
  stabw_push_index(s, n, size);
  return true;
}

// Stabs needs a number for a typedef. A type that has one is written as it stands, reference or
// definition; an unnumbered "k3" gets a new number, as in "name:t8=k3".
bool define_typedef(void *p, const char *name) {
  stabw_state *s = S(p);
  stabw_type_entry *t = top(s);
  if (!t) return false;
  int64_t n = t->number;
  uint32_t size = t->size;
  std::string text;
  pop(s, &text);
  std::string entry;
  if (n > 0) {
    entry = std::string(name) + ":t" + text;
  } else {
    n = new_number(s);
    entry = std::string(name) + ":t" + num(n) + "=" + text;
  }
  if (!lsym(s, entry)) return false;
  // Kept only after the entry is written. The size goes along so that fields of this type can work
  // out their width.
  s->typedefs[name] = {n, size};
  return true;
}

bool define_tag(void *p, const char *name) {
  stabw_state *s = S(p);
  std::string text;
  if (!pop(s, &text)) return false;
  return lsym(s, std::string(name) + ":T" + text);
}

bool emit_int_constant(void *p, const char *name, uint64_t value) {
  return lsym(S(p), std::string(name) + ":c=i" + num(static_cast<int64_t>(value)));
}

bool emit_float_constant(void *p, const char *name, double value) {
  char buffer[64];
  // Six significant digits are kept, so 3.14159265 is written as 3.14159.
  snprintf(buffer, sizeof buffer, "%g", value);
  return lsym(S(p), std::string(name) + ":c=f" + buffer);
}

bool emit_typed_constant(void *p, const char *name, uint64_t value) {
  stabw_state *s = S(p);
  std::string text;
  if (!pop(s, &text)) return false;
  return lsym(s, std::string(name) + ":c=e" + text + "," + num(static_cast<int64_t>(value)));
}

bool emit_variable(void *p, const char *name, uint32_t kind, uint64_t value) {
  stabw_state *s = S(p);
  std::string text;
  if (!pop(s, &text)) return false;
  uint8_t type;
  const char *letters;
  switch (kind) {
    case DEBUG_VARKIND_GLOBAL: type = N_GSYM; letters = "G"; break;
    case DEBUG_VARKIND_FILE_STATIC: type = N_STSYM; letters = "S"; break;
    case DEBUG_VARKIND_LOCAL_STATIC: type = N_STSYM; letters = "V"; break;
    case DEBUG_VARKIND_AUTO:
      // A local has no letter between the colon and its type, so a text that starts otherwise than
      // with a digit would be read as a symbol descriptor. The type "-21" therefore becomes
      // something like "8=-21".
      type = N_LSYM;
      letters = "";
      // A local's type must be a number or a definition.
      if (text.empty() || text[0] < '0' || text[0] > '9') text = num(new_number(s)) + "=" + text;
      break;
    case DEBUG_VARKIND_REGISTER: type = N_RSYM; letters = "r"; break;
    default: return false;
  }
  return stabw_emit(s, type, 0, value, (std::string(name) + ":" + letters + text).c_str());
}

bool open_function(void *p, const char *name, bool global) {
  stabw_state *s = S(p);
  // Functions do not nest, and the previous N_FUN must have got its address from open_block before
  // another one may wait for it.
  if (s->nesting != 0 || s->fun_offset != -1) return false;
  std::string text;
  if (!pop(s, &text)) return false;
  // The value is the function's first address, known at its first block.
  s->fun_offset = static_cast<int64_t>(s->entries.size());
  return stabw_emit(s, N_FUN, 0, 0, (std::string(name) + ":" + (global ? 'F' : 'f') + text).c_str());
}

bool add_parameter(void *p, const char *name, uint32_t kind, uint64_t value) {
  stabw_state *s = S(p);
  std::string text;
  if (!pop(s, &text)) return false;
  uint8_t type;
  char letter;
  switch (kind) {
    case DEBUG_PARAMKIND_STACK: type = N_PSYM; letter = 'p'; break;
    case DEBUG_PARAMKIND_REGISTER: type = N_RSYM; letter = 'P'; break;
    case DEBUG_PARAMKIND_BYREF: type = N_PSYM; letter = 'v'; break;
    case DEBUG_PARAMKIND_BYREF_REGISTER: type = N_RSYM; letter = 'a'; break;
    default: return false;
  }
  return stabw_emit(s, type, 0, value, (std::string(name) + ":" + letter + text).c_str());
}

// The offset is that of a whole entry; the value field begins 8 bytes into it, where stabw_emit
// puts it.
void patch_value(stabw_state *s, int64_t offset, uint64_t value) {
  s->output->target->data_put_32(value, s->entries.data() + offset + 8);
}

bool open_block(void *p, uint64_t address) {
  stabw_state *s = S(p);
  if (s->so_offset != -1) {
    patch_value(s, s->so_offset, address);
    s->so_offset = -1;
  }
  if (s->fun_offset != -1) {
    patch_value(s, s->fun_offset, address);
    s->fun_offset = -1;
  }
  ++s->nesting;
  // The block around a whole function is not written in stabs.
  if (s->nesting == 1) {
    s->function_start = address;
    return true;
  }
  // A left brace goes out after the block's variables: at the next block or
  // at the end of this one.
  if (s->lbrac_pending && !stabw_emit(s, N_LBRAC, 0, s->pending_lbrac, nullptr)) return false;
  // With a function at 0x100 and an inner block at 0x110, the brace value is 0x10. It waits here
  // while the variables of the block are written.
  s->pending_lbrac = address - s->function_start;
  s->lbrac_pending = true;
  return true;
}

bool close_block(void *p, uint64_t address) {
  stabw_state *s = S(p);
  if (address > s->last_text_address) s->last_text_address = address;
  // The pending left brace belongs before the right one, so a block without inner blocks writes
  // both here.
  if (s->lbrac_pending) {
    if (!stabw_emit(s, N_LBRAC, 0, s->pending_lbrac, nullptr)) return false;
    s->lbrac_pending = false;
  }
  if (s->nesting < 1) return false;
  --s->nesting;
  // open_block wrote no left brace for the outermost block, so it gets no right brace either.
  if (s->nesting == 0) return true;
  return stabw_emit(s, N_RBRAC, 0, address - s->function_start, nullptr);
}

// Nothing is left to write: the closing of the outermost block has already brought nesting back to
// 0.
bool close_function(void *) { return true; }

bool emit_line(void *p, const char *file, uint32_t line, uint64_t address) {
  stabw_state *s = S(p);
  if (!s->has_line_file) return false;
  if (address > s->last_text_address) s->last_text_address = address;
  // File names are the host's: compared byte for byte.
  if (strcmp(file, s->line_file.c_str()) != 0) {
    if (!stabw_emit(s, N_SOL, 0, address, file)) return false;
    s->line_file = file;
  }
  return stabw_emit(s, N_SLINE, static_cast<uint16_t>(line), address - s->function_start, nullptr);
}

}  // namespace

// The entries are matched by position, so their order must follow the members of debug_writer_ops.
// Each callback gets the stabw_state that stabw_write_all passes along.
const debug_writer_ops stabw_ops = {
    begin_unit,         begin_unit,         push_unknown_type,  push_void,
    stab_int_type,      push_floating,      push_complex,       push_boolean,
    push_enumeration,   make_pointer,       make_function,      make_reference,
    make_subrange,      make_array,         make_set,           make_member_offset,
    make_method_type,   make_const,         make_volatile,      open_struct,
    add_field,          close_struct,       open_class,         add_static_member,
    add_base_class,     open_method,        add_method_variant, add_static_method_variant,
    close_method,       close_class,        push_typedef_ref,   push_tag_ref,
    define_typedef,     define_tag,         emit_int_constant,  emit_float_constant,
    emit_typed_constant, emit_variable,     open_function,      add_parameter,
    open_block,         close_block,        close_function,     emit_line,
};

// The two vectors are filled only on success; when the walk fails or a left brace is still
// pending, they are left as they were.
bool stabw_write_all(vexa *output, const char *output_name, debug_model *model, std::vector<uint8_t> *entries,
                     std::vector<uint8_t> *strings) {
  stabw_state s{};
  s.output = output;
  s.output_name = output_name;
  s.entries.reserve(500);
  // Offset 0 is the empty string, a single NUL, so real strings start at 1.
  s.string_size = 1;
  s.next_type = 1;
  s.so_offset = -1;
  s.fun_offset = -1;
  // The first entry is a header whose value, the size of the string section, is known only after
  // the walk; patch_value fills it in below.
  stabw_emit(&s, 0, 0, 0, nullptr);
  // Taken before the entry is added, so it is the start of the N_SO, which open_block completes
  // with the address of the first block.
  s.so_offset = static_cast<int64_t>(s.entries.size());
  stabw_emit(&s, N_SO, 0, 0, output_name);
  if (!debug_write_all(model, &stabw_ops, &s)) return false;
  if (s.lbrac_pending) return false;
  // An N_SO without a string marks the end of the unit's code.
  stabw_emit(&s, N_SO, 0, s.last_text_address, nullptr);
  patch_value(&s, 0, s.string_size);
  // Filling with zeros supplies both the leading NUL and the terminator of each string, so the
  // loop copies just the characters.
  strings->assign(s.string_size, 0);
  size_t at = 1;
  // Repeats the offsets handed out by stabw_emit: "ab" and "c" go to 1 and 4, and the size is 6.
  for (const std::string *text : s.strings) {
    memcpy(strings->data() + at, text->data(), text->size());
    at += text->size() + 1;
  }
  *entries = std::move(s.entries);
  return true;
}
