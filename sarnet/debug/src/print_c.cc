// The C-like printer of the debugging model. Types are built as texts on a
// stack; each text may hold one '|' where the declared name (or an enclosing
// declarator) goes later, which gives C's inside-out declarator syntax
// without a parse tree.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printer_internal.h"

// Renders the walk made by debug_write_all as C-like declarations on a stream. Type slots push a
// text, or pop their operands and rewrite the text left on top, so operands must be on the stack
// first, the last one topmost. Member texts are merged into the aggregate entry beneath them,
// while typedefs, tags, variables and function headers are popped and printed. The indent count is
// shared by aggregate texts under construction and by printed blocks. The pr_ type slots in the
// second half also fill the tag printer's table.
void pr_internal_error(const char *what) {
  fflush(stdout);
  fprintf(stderr, "debugging printer: internal error: %s\n", what);
  abort();
}

// Formats into a fixed buffer first and goes to the heap only for long results. A formatting error
// yields an empty string.
std::string pr_format(const char *format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  // vsnprintf returns the length without the terminating null, so 127 characters still fit the
  // 128-byte buffer and 128 do not.
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  // One extra byte gives vsnprintf room for its terminating null; the resize below drops it from
  // the string again.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf call used up the argument list, so it has to be started again for the
  // second pass.
  va_start(args, format);
  vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string pr_int(int64_t v) { return pr_format("%" PRId64, v); }
std::string pr_uint(uint64_t v) { return pr_format("%" PRIu64, v); }
std::string pr_hex(uint64_t v) { return pr_format("0x%" PRIx64, v); }

// The new entry starts with DEBUG_VISIBILITY_IGNORE, which marks it as a plain type. Opening an
// aggregate overwrites that value right after the push.
bool pr_push_text(pr_handle *info, const std::string &text) {
  pr_type_entry *entry = new pr_type_entry{};
  entry->next = info->stack;
  entry->text = text;
  entry->visibility = DEBUG_VISIBILITY_IGNORE;
  info->stack = entry;
  return true;
}

// Moves the text out before the entry is deleted. Pointers to the popped entry are dead
// afterwards, so callers copy whatever else they need from it first. An empty stack gives false
// and leaves the output untouched.
bool pr_pop_text(pr_handle *info, std::string *text) {
  pr_type_entry *top = info->stack;
  if (top == nullptr) return false;
  info->stack = top->next;
  *text = std::move(top->text);
  delete top;
  return true;
}

bool pr_prefix_text(pr_handle *info, const std::string &s) {
  if (!info->stack) return false;
  info->stack->text.insert(0, s);
  return true;
}

bool pr_append_text(pr_handle *info, const char *s) {
  if (s == nullptr || !info->stack) return false;
  info->stack->text += s;
  return true;
}

// Puts a declarator or a name into the top text. With a mark, "int32 (*|) (int32)" and "f" give
// "int32 (*f) (int32)"; without one, "int32" and "*|" give "int32 *|". Passing a text that holds
// its own mark keeps the type open for further wrapping.
bool pr_fill_mark(pr_handle *info, const std::string &s) {
  if (!info->stack) return false;
  std::string &t = info->stack->text;
  size_t mark = t.find('|');
  // An empty replacement still removes the mark, which is how an unnamed type is finished.
  if (mark != std::string::npos) {
    t.replace(mark, 1, s);
    return true;
  }
  // A further declarator on a text that already has a body or a parameter list is set apart by
  // parentheses: "enum { a }" wrapped by "*|" becomes "(enum { a }) *|". A plain name carries no
  // mark and adds no parentheses.
  if (s.find('|') != std::string::npos && (t.find('{') != std::string::npos || t.find('(') != std::string::npos))
    t = "(" + t + ")";
  if (!s.empty()) t += " " + s;
  return true;
}

void pr_indent(pr_handle *info) {
  for (uint32_t i = 0; i < info->indent; ++i) putc(' ', info->stream);
}

namespace {

pr_handle *H(void *p) { return static_cast<pr_handle *>(p); }

std::string spaces(uint32_t n) { return std::string(n, ' '); }

const char *visibility_word(uint32_t v) {
  switch (v) {
    case DEBUG_VIS_PUBLIC: return "public";
    case DEBUG_VIS_PROTECTED: return "protected";
    case DEBUG_VIS_PRIVATE: return "private";
    case DEBUG_VISIBILITY_IGNORE: return "/* ignore */";
    default: pr_internal_error("bad visibility");
  }
}

// Writes a label into the aggregate on top when the access differs from the last one recorded
// there. The last space of the pending indentation is given up, so with an indent of 2 the label
// stands in the second column and the next member in the third.
bool set_visibility(pr_handle *info, uint32_t v) {
  pr_type_entry *top = info->stack;
  if (!top) return false;
  if (top->visibility == v) return true;
  const char *word = visibility_word(v);
  // Aggregate texts end with the indentation for the next member. A text ending otherwise means
  // the top entry is no open aggregate, or a member was added without its trailing spaces.
  if (top->text.empty() || top->text.back() != ' ') pr_internal_error("visibility label without a space");
  top->text.pop_back();
  top->text += word;
  top->text += ":\n";
  top->text += spaces(info->indent);
  top->visibility = v;
  return true;
}

bool begin_unit(void *p, const char *name) {
  if (H(p)->indent != 0) pr_internal_error("unit inside an open scope");
  fprintf(H(p)->stream, "%s:\n", name);
  return true;
}

bool begin_source_file(void *p, const char *name) {
  if (H(p)->indent != 0) pr_internal_error("source file inside an open scope");
  fprintf(H(p)->stream, " %s:\n", name);
  return true;
}

bool push_enumeration(void *p, const char *tag, const char **names, int64_t *values) {
  return pr_build_enumeration(H(p), tag, names, values);
}

bool open_struct(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t size) {
  pr_handle *info = H(p);
  info->indent += 2;
  std::string t = is_struct ? "struct " : "union ";
  if (tag) {
    t += tag;
    t += " { /*";
    if (size != 0) t += pr_format(" size %u", size);
    t += pr_format(" id %u", id);
    t += " */";
  } else {
    t += pr_format("%%anon%u", id);
    t += " {";
    if (size != 0) t += pr_format(" /* size %u */", size);
  }
  t += "\n";
  pr_push_text(info, t);
  // Struct and union members start out public, so no label appears until a member has another
  // access.
  info->stack->visibility = DEBUG_VIS_PUBLIC;
  info->stack->text += spaces(info->indent);
  return true;
}

bool add_field(void *p, const char *name, uint64_t bitpos, uint64_t bitsize, uint32_t visibility) {
  pr_handle *info = H(p);
  // The mark has to go even for an unnamed field, or a later pr_fill_mark on the aggregate would
  // find the member's mark first.
  if (!pr_fill_mark(info, name ? name : "")) return false;
  std::string t = "; /* ";
  if (bitsize != 0) t += "bitsize " + pr_uint(bitsize) + ", ";
  t += "bitpos " + pr_uint(bitpos) + " */\n" + spaces(info->indent);
  info->stack->text += t;
  std::string field;
  if (!pr_pop_text(info, &field)) return false;
  // The field must be off the stack by now, since the label goes into whatever entry is on top,
  // and it must precede the field's own text.
  if (!set_visibility(info, visibility)) return false;
  info->stack->text += field;
  return true;
}

// Turns the last two spaces of the pending indentation into the closing brace, which puts it at
// the outer level: at an inner indent of 4, two spaces remain before it. The finished text stays
// on the stack as a type. The table also uses this slot for classes.
bool close_struct(void *p) {
  pr_handle *info = H(p);
  if (info->indent < 2) pr_internal_error("closing an aggregate at the outer level");
  info->indent -= 2;
  if (!info->stack) return false;
  std::string &t = info->stack->text;
  if (t.size() < 2 || t.compare(t.size() - 2, 2, "  ") != 0) pr_internal_error("aggregate without its indentation");
  t.replace(t.size() - 2, 2, "}");
  return true;
}

// Like open_struct, but with the vtable noted in the head comment and members private by default.
bool open_class(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t size, bool vtable, bool own) {
  pr_handle *info = H(p);
  info->indent += 2;
  std::string base;
  // When the vtable belongs to another class, that class's type lies on top and must be taken off
  // before the new entry is pushed over it.
  if (vtable && !own && !pr_pop_text(info, &base)) return false;
  std::string t = is_struct ? "class " : "union class ";
  t += tag ? std::string(tag) : pr_format("%%anon%u", id);
  t += " {";
  if (size != 0 || vtable) {
    t += " /*";
    if (size != 0) t += pr_format(" size %u", size);
    if (vtable) {
      t += " vtable ";
      t += own ? std::string("self ") : base + " ";
    }
    if (tag) t += pr_format(" id %u", id);
    t += " */";
  } else if (tag || own) {
    t += " /*";
    if (tag) t += pr_format(" id %u", id);
    t += " */";
  }
  pr_push_text(info, t);
  info->stack->visibility = DEBUG_VIS_PRIVATE;
  info->stack->text += "\n" + spaces(info->indent);
  return true;
}

bool add_static_member(void *p, const char *name, const char *physname, uint32_t visibility) {
  pr_handle *info = H(p);
  if (!pr_fill_mark(info, name ? name : "") || !pr_prefix_text(info, "static ")) return false;
  info->stack->text += std::string("; /* ") + (physname ? physname : "") + " */\n" + spaces(info->indent);
  std::string member;
  if (!pr_pop_text(info, &member) || !set_visibility(info, visibility)) return false;
  info->stack->text += member;
  return true;
}

// Inserts the base into the class head, in front of the brace, although the head was already
// written by open_class. A class B with the public base A changes from "class B {" to "class B :
// public A {".
bool add_base_class(void *p, uint64_t bitpos, bool is_virtual, uint32_t visibility) {
  pr_handle *info = H(p);
  if (!info->stack || !info->stack->next) pr_internal_error("base class without its class");
  // Drops the mark of the base type so that none is carried into the class text.
  if (!pr_fill_mark(info, "")) return false;
  std::string t;
  if (!pr_pop_text(info, &t)) return false;
  t = pr_base_class_text(t, is_virtual, visibility);
  if (bitpos != 0) t += " /* bitpos " + pr_uint(bitpos) + " */";
  std::string &c = info->stack->text;
  size_t brace = c.find('{');
  if (brace == std::string::npos || brace == 0) pr_internal_error("class text without a brace");
  // Points at the space before the brace, so that space stays between the inserted base and the
  // brace.
  size_t before = brace - 1;
  size_t colon = c.find(':');
  // A colon ahead of the brace means a base is already listed, so the next one follows a comma.
  // Colons further on, such as those of access labels, don't count.
  t = (colon != std::string::npos && colon < before ? ", " : " : ") + t;
  c.insert(before, t);
  return true;
}

// The method name of the class entry: below the variant type, one deeper when
// a context type sits between.
pr_type_entry *method_class(pr_handle *info, bool context) {
  pr_type_entry *c = info->stack ? info->stack->next : nullptr;
  if (context && c) c = c->next;
  if (c == nullptr) pr_internal_error("method variant without its class");
  return c;
}

// The stack holds the variant's type on top, then the context type if there is one, then the
// class. The type receives the name left by pr_open_method and is merged into the class text with
// its physical name and, where given, its virtual table offset.
bool add_method_variant(void *p, const char *physname, uint32_t visibility, bool is_const, bool is_volatile,
                        uint64_t voffset, bool context) {
  pr_handle *info = H(p);
  // Looked up before the pops, while the class is still one or two entries down. The pointer stays
  // good because only entries above the class are removed.
  pr_type_entry *c = method_class(info, context);
  // The flag is tested instead of the name, since a method may have been opened with a null name.
  if (!c->method_set) pr_internal_error("method variant outside a method");
  if (is_volatile) info->stack->text += " volatile";
  if (is_const) info->stack->text += " const";
  if (!pr_fill_mark(info, c->method ? c->method : "")) return false;
  std::string variant, context_text;
  if (!pr_pop_text(info, &variant)) return false;
  if (context && !pr_pop_text(info, &context_text)) return false;
  if (!set_visibility(info, visibility)) return false;
  std::string &t = info->stack->text;
  t += variant + " /* " + (physname ? physname : "") + " ";
  // A context makes the offset appear even when it is zero, so slot 0 of a virtual method is still
  // shown.
  if (context || voffset != 0) {
    if (context) t += "context " + context_text + " ";
    t += "voffset " + pr_uint(voffset);
  }
  t += " */;\n" + spaces(info->indent);
  return true;
}

// Static variants carry no context type, so the class is directly beneath the variant.
bool add_static_method_variant(void *p, const char *physname, uint32_t visibility, bool is_const,
                               bool is_volatile) {
  pr_handle *info = H(p);
  pr_type_entry *c = method_class(info, false);
  if (!c->method_set) pr_internal_error("static method variant outside a method");
  if (is_volatile) info->stack->text += " volatile";
  if (is_const) info->stack->text += " const";
  if (!pr_prefix_text(info, "static ") || !pr_fill_mark(info, c->method ? c->method : "")) return false;
  std::string variant;
  if (!pr_pop_text(info, &variant) || !set_visibility(info, visibility)) return false;
  info->stack->text += variant + " /* " + (physname ? physname : "") + " */;\n" + spaces(info->indent);
  return true;
}

bool push_tag_ref(void *p, const char *name, uint32_t id, uint32_t kind) {
  const char *word = pr_tag_kind_word(kind);
  if (word == nullptr) return false;
  std::string t = word;
  t += name ? std::string(name) : pr_format("%%anon%u", id);
  if (name && kind != DEBUG_KIND_ENUMERATION) t += pr_format(" /* id %u */", id);
  return pr_push_text(H(p), t);
}

// The name goes in at the mark, so a function pointer type prints as "typedef int32 (*cb)
// (int32);".
bool define_typedef(void *p, const char *name) {
  pr_handle *info = H(p);
  std::string t;
  if (!pr_fill_mark(info, name) || !pr_pop_text(info, &t)) return false;
  pr_indent(info);
  fprintf(info->stream, "typedef %s;\n", t.c_str());
  return true;
}

// The name argument is not needed, because the text on the stack already contains the tag.
bool define_tag(void *p, const char *) {
  pr_handle *info = H(p);
  std::string t;
  if (!pr_pop_text(info, &t)) return false;
  pr_indent(info);
  fprintf(info->stream, "%s;\n", t.c_str());
  return true;
}

// The value arrives as unsigned bits and is printed as signed: all 64 bits set gives -1.
bool emit_int_constant(void *p, const char *name, uint64_t value) {
  pr_indent(H(p));
  fprintf(H(p)->stream, "const int %s = %s;\n", name, pr_int(static_cast<int64_t>(value)).c_str());
  return true;
}

bool emit_float_constant(void *p, const char *name, double value) {
  pr_indent(H(p));
  fprintf(H(p)->stream, "const double %s = %g;\n", name, value);
  return true;
}

bool emit_typed_constant(void *p, const char *name, uint64_t value) {
  pr_handle *info = H(p);
  std::string t;
  if (!pr_pop_text(info, &t)) return false;
  pr_indent(info);
  fprintf(info->stream, "const %s %s = %s;\n", t.c_str(), name, pr_int(static_cast<int64_t>(value)).c_str());
  return true;
}

// The storage word is written straight to the stream, ahead of the declaration, while the name is
// placed inside the type text.
bool emit_variable(void *p, const char *name, uint32_t kind, uint64_t value) {
  pr_handle *info = H(p);
  std::string t;
  if (!pr_fill_mark(info, name) || !pr_pop_text(info, &t)) return false;
  pr_indent(info);
  if (kind == DEBUG_VARKIND_FILE_STATIC || kind == DEBUG_VARKIND_LOCAL_STATIC) fputs("static ", info->stream);
  else if (kind == DEBUG_VARKIND_REGISTER) fputs("register ", info->stream);
  fprintf(info->stream, "%s /* %s */;\n", t.c_str(), pr_hex(value).c_str());
  return true;
}

// Prints the head up to the opening parenthesis and leaves the line unfinished. add_parameter
// continues it and the first open_block closes the list.
bool open_function(void *p, const char *name, bool global) {
  pr_handle *info = H(p);
  std::string t;
  if (!pr_fill_mark(info, name) || !pr_pop_text(info, &t)) return false;
  pr_indent(info);
  if (!global) fputs("static ", info->stream);
  fprintf(info->stream, "%s (", t.c_str());
  // Zero means that no list is open; from 1 on, this is the number of the next parameter.
  info->parameter = 1;
  return true;
}

bool add_parameter(void *p, const char *name, uint32_t kind, uint64_t value) {
  pr_handle *info = H(p);
  // A parameter passed by reference is wrapped before the name is filled in, since the name uses
  // up the mark: "int32" becomes "int32 &|" and then "int32 &x".
  if ((kind == DEBUG_PARAMKIND_BYREF || kind == DEBUG_PARAMKIND_BYREF_REGISTER) && !pr_fill_mark(info, "&|"))
    return false;
  std::string t;
  if (!pr_fill_mark(info, name) || !pr_pop_text(info, &t)) return false;
  if (info->parameter != 1) fputs(", ", info->stream);
  if (kind == DEBUG_PARAMKIND_REGISTER || kind == DEBUG_PARAMKIND_BYREF_REGISTER) fputs("register ", info->stream);
  fprintf(info->stream, "%s /* %s */", t.c_str(), pr_hex(value).c_str());
  info->parameter += 1;
  return true;
}

// The first block after a function head ends the parameter list. For nested blocks the counter is
// already 0, so just the brace is printed.
bool open_block(void *p, uint64_t address) {
  pr_handle *info = H(p);
  if (info->parameter > 0) {
    fputs(")\n", info->stream);
    info->parameter = 0;
  }
  pr_indent(info);
  fprintf(info->stream, "{ /* %s */\n", pr_hex(address).c_str());
  info->indent += 2;
  return true;
}

bool close_block(void *p, uint64_t address) {
  pr_handle *info = H(p);
  // The indent is lowered before printing, which lines the brace up with the one that opened the
  // block.
  if (info->indent >= 2) info->indent -= 2;
  pr_indent(info);
  fprintf(info->stream, "} /* %s */\n", pr_hex(address).c_str());
  return true;
}

bool emit_line(void *p, const char *file, uint32_t line, uint64_t address) {
  pr_handle *info = H(p);
  pr_indent(info);
  fprintf(info->stream, "/* file %s line %u addr %s */\n", file, line, pr_hex(address).c_str());
  return true;
}

// Entries are matched to the slots by position, so their order must follow debug_writer_ops.
// Several neighbours have the same signature, for example pr_make_const and pr_make_volatile, and
// swapping them would still compile.
const debug_writer_ops pr_ops = {
    begin_unit,          begin_source_file,     pr_push_unknown_type, pr_push_void,
    pr_push_integer,     pr_push_floating,      pr_push_complex,      pr_push_boolean,
    push_enumeration,    pr_make_pointer,       pr_make_function,     pr_make_reference,
    pr_make_subrange,    pr_make_array,         pr_make_set,          pr_make_member_offset,
    pr_make_method_type, pr_make_const,         pr_make_volatile,     open_struct,
    add_field,           close_struct,          open_class,           add_static_member,
    add_base_class,      pr_open_method,        add_method_variant,   add_static_method_variant,
    pr_close_method,     close_struct,          pr_push_typedef_ref,  push_tag_ref,
    define_typedef,      define_tag,            emit_int_constant,    emit_float_constant,
    emit_typed_constant, emit_variable,         open_function,        add_parameter,
    open_block,          close_block,           pr_close_function,    emit_line,
};

}  // namespace

// ---- the slots both forms share ----

bool pr_push_unknown_type(void *p) { return pr_push_text(H(p), "<undefined>"); }
bool pr_push_void(void *p) { return pr_push_text(H(p), "void"); }

// Sizes are in bytes and names in bits: an unsigned size of 4 gives "uint32".
bool pr_push_integer(void *p, uint32_t size, bool is_unsigned) {
  return pr_push_text(H(p), pr_format("%sint%d", is_unsigned ? "u" : "", static_cast<int>(size * 8)));
}

namespace {
// Sizes other than 4 and 8 fall back to the bit count, so 10 bytes become "float80".
std::string floating_name(uint32_t size) {
  if (size == 4) return "float";
  if (size == 8) return "double";
  return pr_format("float%d", static_cast<int>(size * 8));
}
}  // namespace

bool pr_push_floating(void *p, uint32_t size) { return pr_push_text(H(p), floating_name(size)); }
bool pr_push_complex(void *p, uint32_t size) { return pr_push_text(H(p), "complex " + floating_name(size)); }
bool pr_push_boolean(void *p, uint32_t size) {
  return pr_push_text(H(p), pr_format("bool%d", static_cast<int>(size * 8)));
}

// The names end with a null pointer and run parallel to the values. A null list stands for an
// enumeration whose members are not known.
bool pr_build_enumeration(pr_handle *info, const char *tag, const char **names, int64_t *values) {
  std::string t = "enum ";
  if (tag) t += std::string(tag) + " ";
  t += "{ ";
  if (names) {
    int64_t expected = 0;
    for (size_t i = 0; names[i]; ++i) {
      if (i) t += ", ";
      t += names[i];
      // A value is written just where C would not assign it by itself: 0, 1, 5, 6 give "a, b, c =
      // 5, d".
      if (values[i] != expected) t += " = " + pr_int(values[i]);
      // Adding in unsigned arithmetic avoids signed overflow after the largest 64-bit value.
      expected = static_cast<int64_t>(static_cast<uint64_t>(values[i]) + 1);
    }
  } else {
    t += "/* undefined */";
  }
  t += " }";
  return pr_push_text(info, t);
}

// An array binds tighter than a pointer in C, so "int32 |[10]" must become "int32 (*|)[10]";
// without the parentheses it would read as an array of pointers. Function texts bring their own
// parentheses around the mark.
bool pr_make_pointer(void *p) {
  pr_handle *info = H(p);
  if (!info->stack) return false;
  const std::string &t = info->stack->text;
  size_t mark = t.find('|');
  bool array = mark != std::string::npos && mark + 1 < t.size() && t[mark + 1] == '[';
  return pr_fill_mark(info, array ? "(*|)" : "*|");
}

// Pops the argument types and returns the list with its closing parenthesis but no opening one,
// which the callers supply. A negative count means the arguments are unknown. On failure,
// arguments already popped are gone.
bool pr_make_function_list(pr_handle *info, int count, bool varargs, std::string *list) {
  std::string args;
  if (count < 0) {
    args = "/* unknown */";
  } else if (count == 0) {
    if (varargs) args = "...";
  } else {
    std::vector<std::string> popped;
    for (int i = 0; i < count; ++i) {
      std::string t;
      if (!pr_fill_mark(info, "") || !pr_pop_text(info, &t)) return false;
      popped.push_back(std::move(t));
    }
    // The last argument was popped first, so walking backwards restores the declared order:
    // "int32" pushed before "uint8" gives "int32, uint8)".
    for (size_t i = popped.size(); i-- > 0;) {
      args += popped[i];
      if (i) args += ", ";
    }
    if (varargs) args += ", ...";
  }
  *list = args + ")";
  return true;
}

bool pr_make_function(void *p, int count, bool varargs) {
  pr_handle *info = H(p);
  if (!info->stack) pr_internal_error("function type on an empty stack");
  std::string list;
  if (!pr_make_function_list(info, count, varargs, &list)) return false;
  // The return type is on top once the arguments are gone. "int32" with one "int32" argument
  // becomes "int32 (|) (int32)", ready for a name or a pointer inside the first parentheses.
  return pr_fill_mark(info, "(|) (" + list);
}

bool pr_make_reference(void *p) { return pr_fill_mark(H(p), "&|"); }

// Rewrites the base type in place: "int32" with bounds 0 and 9 becomes "range (int32):0:9".
bool pr_make_subrange(void *p, int64_t low, int64_t high) {
  pr_handle *info = H(p);
  if (!pr_fill_mark(info, "") || !pr_prefix_text(info, "range (")) return false;
  info->stack->text += "):" + pr_int(low) + ":" + pr_int(high);
  return true;
}

// Takes the index type from the top and wraps the element type beneath it. The mark stays ahead of
// the bounds, so adding a dimension of 2 to "int32 |[3]" gives "int32 |[2][3]", outer dimension
// first as in C.
bool pr_make_array(void *p, int64_t low, int64_t high, bool is_string) {
  pr_handle *info = H(p);
  std::string range;
  if (!pr_pop_text(info, &range)) return false;
  std::string bounds;
  // A lower bound of zero allows the C form with an element count, so 0 to 9 prints as [10]. An
  // upper bound of -1 means an open array, and another lower bound shows both limits.
  if (low != 0)
    bounds = "|[" + pr_int(low) + ":" + pr_int(high) + "]";
  else if (high == -1)
    bounds = "|[]";
  else
    bounds = "|[" + pr_int(static_cast<int64_t>(static_cast<uint64_t>(high) + 1)) + "]";
  if (!pr_fill_mark(info, bounds)) return false;
  if (range != "int") info->stack->text += ":" + range;
  if (is_string) info->stack->text += " /* string */";
  return true;
}

bool pr_make_set(void *p, bool bitstring) {
  pr_handle *info = H(p);
  if (!pr_fill_mark(info, "") || !pr_prefix_text(info, "set { ")) return false;
  info->stack->text += " }";
  if (bitstring) info->stack->text += "/* bitstring */";
  return true;
}

// The member's type is on top and the class beneath it. "int32" over "class A" gives "int32 class
// A::|".
bool pr_make_member_offset(void *p) {
  pr_handle *info = H(p);
  std::string target;
  if (!pr_fill_mark(info, "") || !pr_pop_text(info, &target)) return false;
  if (!pr_fill_mark(info, "") || !pr_prefix_text(info, " ") || !pr_prefix_text(info, target)) return false;
  info->stack->text += "::|";
  return true;
}

// Operands come off in the order domain, arguments, return type. With domain "class A", return
// type "int32" and one "int32" argument, the result is "int32 A::| (int32)".
bool pr_make_method_type(void *p, bool domain, int count, bool varargs) {
  pr_handle *info = H(p);
  std::string name;
  if (domain) {
    std::string d;
    if (!pr_fill_mark(info, "") || !pr_pop_text(info, &d)) return false;
    // The keyword is dropped when a single word follows it; a text with further spaces is kept
    // whole.
    if (d.compare(0, 6, "class ") == 0 && d.find(' ', 6) == std::string::npos)
      name = d.substr(6);
    else if (d.compare(0, 12, "union class ") == 0 && d.find(' ', 12) == std::string::npos)
      name = d.substr(12);
    else
      name = d;
  }
  std::string list;
  if (!pr_make_function_list(info, count, varargs, &list)) return false;
  return pr_fill_mark(info, name + "::| (" + list);
}

// The qualifier goes in at the mark and thus applies to what has been built so far: "int32 *|"
// becomes "int32 *const |", a constant pointer.
bool pr_make_const(void *p) { return pr_fill_mark(H(p), "const |"); }
bool pr_make_volatile(void *p) { return pr_fill_mark(H(p), "volatile |"); }

// Keeps the name on the class entry for the variants that follow. The pointer is stored without
// copying the characters, so they must live until pr_close_method clears it.
bool pr_open_method(void *p, const char *name) {
  pr_handle *info = H(p);
  if (!info->stack) return false;
  info->stack->method = name;
  info->stack->method_set = true;
  return true;
}

bool pr_close_method(void *p) {
  pr_handle *info = H(p);
  if (!info->stack) return false;
  info->stack->method = nullptr;
  info->stack->method_set = false;
  return true;
}

bool pr_push_typedef_ref(void *p, const char *name) {
  if (name == nullptr) return false;
  return pr_push_text(H(p), name);
}

// There is nothing left to print, since the closing brace comes from the block slot.
bool pr_close_function(void *) { return true; }

const char *pr_tag_kind_word(uint32_t kind) {
  switch (kind) {
    case DEBUG_KIND_STRUCT: return "struct ";
    case DEBUG_KIND_UNION: return "union ";
    case DEBUG_KIND_CLASS: return "class ";
    case DEBUG_KIND_UNION_CLASS: return "union class ";
    case DEBUG_KIND_ENUMERATION: return "enum ";
    default: return nullptr;
  }
}

// Builds one entry of a base list: "class A" with virtual and public gives "virtual public A".
// Only a leading "class " is removed, so other keywords stay visible.
std::string pr_base_class_text(std::string base, bool is_virtual, uint32_t visibility) {
  if (base.compare(0, 6, "class ") == 0) base.erase(0, 6);
  std::string prefix = is_virtual ? "virtual " : "";
  switch (visibility) {
    case DEBUG_VIS_PUBLIC: prefix += "public "; break;
    case DEBUG_VIS_PROTECTED: prefix += "protected "; break;
    case DEBUG_VIS_PRIVATE: prefix += "private "; break;
    default: prefix += "/* unknown visibility */ "; break;
  }
  return prefix + base;
}

bool print_debug_model(FILE *stream, debug_model *model, vexa *handle, vexa_symbol **symbols,
                       debug_demangler demangler, bool tags) {
  // Value initialisation leaves the stack empty and the indent and parameter counters at zero,
  // which the slots rely on at the start.
  pr_handle info{};
  info.stream = stream;
  info.handle = handle;
  info.symbols = symbols;
  info.demangler = demangler;
  bool ok;
  if (tags) {
    pr_print_tag_header(&info);
    ok = debug_write_all(model, &pr_tag_ops, &info);
  } else {
    ok = debug_write_all(model, &pr_ops, &info);
  }
  // A walk that stopped early leaves texts behind.
  std::string rest;
  // Popping is what frees the entries. The result of the walk was saved in ok beforehand and is
  // not changed by this cleanup.
  while (pr_pop_text(&info, &rest)) {
  }
  return ok;
}
