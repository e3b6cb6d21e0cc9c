// The tag-file printer of the debugging model: the C-like printer's type
// texts, one tab-separated line per named thing. Tag lines are written
// without indentation.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "printer_internal.h"

namespace {

// The slots receive their state as an untyped pointer; print_debug_model passes the same pr_handle
// to both tables.
pr_handle *H(void *p) { return static_cast<pr_handle *>(p); }

const char *access_word(uint32_t v) {
  switch (v) {
    case DEBUG_VIS_PUBLIC: return "public";
    case DEBUG_VIS_PROTECTED: return "protected";
    case DEBUG_VIS_PRIVATE: return "private";
    case DEBUG_VISIBILITY_IGNORE: return "/* ignore */";
    default: pr_internal_error("bad visibility");
  }
}

// Records the access of the latest member without writing a label, because tag lines carry the
// access in a column of their own. An entry still at DEBUG_VISIBILITY_IGNORE was never opened as
// an aggregate, so giving it a real access aborts.
void fix_visibility(pr_type_entry *aggregate, uint32_t v) {
  if (aggregate->visibility == v) return;
  if (aggregate->visibility == DEBUG_VISIBILITY_IGNORE) pr_internal_error("visibility of a non-aggregate");
  aggregate->visibility = v;
}

// Points into the handle's filename, so the result must be used before begin_unit assigns the next
// name.
const char *file_of(pr_handle *info) { return info->filename.c_str(); }

// Serves both the unit and the source file slot, so later lines name whichever was announced last.
bool begin_unit(void *p, const char *name) {
  H(p)->filename = name ? name : "";
  return true;
}

// The type stays on the stack after its lines are written, for whatever uses it next. A tagged
// enumeration gets one line of kind e, and its constants get lines of kind g, with "unknown" in
// place of a missing tag.
bool push_enumeration(void *p, const char *tag, const char **names, int64_t *values) {
  pr_handle *info = H(p);
  if (!pr_build_enumeration(info, tag, names, values)) return false;
  if (tag) fprintf(info->stream, "%s\t%s\t0;\"\tkind:e\ttype:%s\n", tag, file_of(info), info->stack->text.c_str());
  if (names)
    for (size_t i = 0; names[i]; ++i)
      fprintf(info->stream, "%s\t%s\t0;\"\tkind:g\tenum:%s\tvalue:%s\n", names[i], file_of(info),
              tag ? tag : "unknown", pr_int(values[i]).c_str());
  return true;
}

// The entry's text is the bare name, not a growing body. Members are printed as they arrive and
// quote this text as their scope, next to the kind_word set here.
bool open_struct(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t) {
  pr_handle *info = H(p);
  std::string name = tag ? std::string(tag) : pr_format("%%anon%u", id);
  pr_push_text(info, name);
  info->stack->kind_word = is_struct ? "struct" : "union";
  info->stack->visibility = DEBUG_VIS_PUBLIC;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:%c\n", name.c_str(), file_of(info), is_struct ? 's' : 'u');
  return true;
}

bool add_field(void *p, const char *name, uint64_t, uint64_t, uint32_t visibility) {
  pr_handle *info = H(p);
  std::string type;
  // The field's type has to come off first; the entry then on top is the aggregate whose name and
  // access are used below.
  if (!pr_pop_text(info, &type) || !info->stack) return false;
  fix_visibility(info->stack, visibility);
  // Unnamed fields produce no line, but this test comes after the pop so that the stack stays
  // balanced.
  if (name == nullptr || *name == '\0') return true;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:m\ttype:%s\t%s:%s\taccess:%s\n", name, file_of(info), type.c_str(),
          info->stack->kind_word ? info->stack->kind_word : "", info->stack->text.c_str(), access_word(visibility));
  return true;
}

// The aggregate's line was written on opening, and its entry must remain on the stack as a
// finished type.
bool close_struct(void *) { return true; }

bool open_class(void *p, const char *tag, uint32_t id, bool is_struct, uint32_t, bool vtable, bool own) {
  pr_handle *info = H(p);
  info->indent += 2;
  std::string base;
  // The class holding the vtable was pushed before this call, so it is removed before the new
  // class entry covers it.
  if (vtable && !own && !pr_pop_text(info, &base)) return false;
  pr_push_text(info, tag ? std::string(tag) : pr_format("%%anon%u", id));
  pr_type_entry *c = info->stack;
  c->kind_word = is_struct ? "class" : "union class";
  if (vtable) c->text += " vtable " + (own ? std::string("self ") : base + " ");
  c->visibility = DEBUG_VIS_PRIVATE;
  return true;
}

// The member's type is on top and the class beneath it. For class "A", member "x" and type
// "int32", the type column reads "static int32 A::x".
bool add_static_member(void *p, const char *name, const char *, uint32_t visibility) {
  pr_handle *info = H(p);
  if (!info->stack || !info->stack->next) return false;
  std::string class_text = info->stack->next->text;
  if (!pr_fill_mark(info, class_text + "::" + (name ? name : "")) || !pr_prefix_text(info, "static ")) return false;
  std::string type;
  if (!pr_pop_text(info, &type)) return false;
  fix_visibility(info->stack, visibility);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:x\ttype:%s\tclass:%s\taccess:%s\n", name ? name : "", file_of(info),
          type.c_str(), info->stack->text.c_str(), access_word(visibility));
  return true;
}

// Bases are collected in the class entry instead of being printed, as the class line is not
// written until close_class. Two bases lead to a list such as "public A, virtual private B".
bool add_base_class(void *p, uint64_t, bool is_virtual, uint32_t visibility) {
  pr_handle *info = H(p);
  if (!info->stack || !info->stack->next) pr_internal_error("base class without its class");
  std::string t;
  pr_pop_text(info, &t);
  pr_type_entry *c = info->stack;
  if (c->parent_count > 0) c->parents += ", ";
  c->parents += pr_base_class_text(t, is_virtual, visibility);
  c->parent_count += 1;
  return true;
}

bool add_method_variant(void *p, const char *, uint32_t visibility, bool is_const, bool is_volatile, uint64_t,
                        bool context) {
  pr_handle *info = H(p);
  if (!info->stack || !info->stack->next || (context && !info->stack->next->next))
    pr_internal_error("method variant without its class");
  // A context type, when present, lies between the variant and the class, which puts the class one
  // entry deeper.
  pr_type_entry *c = context ? info->stack->next->next : info->stack->next;
  if (is_volatile) info->stack->text += " volatile";
  if (is_const) info->stack->text += " const";
  std::string method = c->method ? c->method : "";
  std::string type, context_text;
  if (!pr_fill_mark(info, method) || !pr_pop_text(info, &type)) return false;
  // The context does not appear in the tag line, but it must be popped to bring the class back to
  // the top for the access and class columns.
  if (context && !pr_pop_text(info, &context_text)) return false;
  fix_visibility(info->stack, visibility);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\n", method.c_str(), file_of(info), type.c_str(),
          info->stack->text.c_str());
  return true;
}

// Adds the qualifiers and the static prefix to the type, then fills in the method name. After the
// pop the class is on top and supplies the scope column.
bool add_static_method_variant(void *p, const char *, uint32_t visibility, bool is_const, bool is_volatile) {
  pr_handle *info = H(p);
  if (!info->stack || !info->stack->next || !info->stack->next->method_set)
    pr_internal_error("static method variant outside a method");
  std::string method = info->stack->next->method ? info->stack->next->method : "";
  if (is_volatile) info->stack->text += " volatile";
  if (is_const) info->stack->text += " const";
  std::string type;
  if (!pr_prefix_text(info, "static ") || !pr_fill_mark(info, method) || !pr_pop_text(info, &type)) return false;
  fix_visibility(info->stack, visibility);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\taccess:%s\n", method.c_str(), file_of(info),
          type.c_str(), info->stack->text.c_str(), access_word(visibility));
  return true;
}

// The class line is written at the end, since its inherits column needs the full list of bases.
// The lines of its members therefore come before it. The entry itself is not popped and remains as
// the class type.
bool close_class(void *p) {
  pr_handle *info = H(p);
  pr_type_entry *c = info->stack;
  if (!c) return false;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:c\ttype:%s", c->text.c_str(), file_of(info),
          c->kind_word ? c->kind_word : "");
  if (c->parent_count > 0) fprintf(info->stream, "\tinherits:%s", c->parents.c_str());
  c->parents.clear();
  fputc('\n', info->stream);
  return true;
}

// Unlike the C-like form, no id comment is added to a named tag, which keeps the type column to
// keyword and name. An unknown kind aborts here instead of returning false.
bool push_tag_ref(void *p, const char *name, uint32_t id, uint32_t kind) {
  const char *word = pr_tag_kind_word(kind);
  if (word == nullptr) pr_internal_error("tag reference of an unknown kind");
  return pr_push_text(H(p), word + (name ? std::string(name) : pr_format("%%anon%u", id)));
}

bool define_typedef(void *p, const char *name) {
  pr_handle *info = H(p);
  std::string type;
  if (!pr_pop_text(info, &type)) return false;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:t\ttype:%s\n", name, file_of(info), type.c_str());
  return true;
}

// The lines for the tag were written while its type was being built, so what remains is to take
// the type off the stack.
bool define_tag(void *p, const char *) {
  std::string t;
  return pr_pop_text(H(p), &t);
}

bool emit_int_constant(void *p, const char *name, uint64_t value) {
  // The value comes in as unsigned bits and is shown as signed, so all bits set prints as -1.
  fprintf(H(p)->stream, "%s\t%s\t0;\"\tkind:v\ttype:const int\tvalue:%s\n", name, file_of(H(p)),
          pr_int(static_cast<int64_t>(value)).c_str());
  return true;
}

bool emit_float_constant(void *p, const char *name, double value) {
  fprintf(H(p)->stream, "%s\t%s\t0;\"\tkind:v\ttype:const double\tvalue:%g\n", name, file_of(H(p)), value);
  return true;
}

bool emit_typed_constant(void *p, const char *name, uint64_t value) {
  pr_handle *info = H(p);
  std::string type;
  if (!pr_pop_text(info, &type)) return false;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:v\ttype:const %s\tvalue:%s\n", name, file_of(info), type.c_str(),
          pr_int(static_cast<int64_t>(value)).c_str());
  return true;
}

// Returns null when there is no demangler or no name, and callers then fall back to the raw name.
// A result that is not null belongs to the caller, who releases it with free.
char *demangle(pr_handle *info, const char *name) {
  if (info->demangler == nullptr || name == nullptr) return nullptr;
  return info->demangler(info->handle, name, 3);
}

bool emit_variable(void *p, const char *name, uint32_t kind, uint64_t) {
  pr_handle *info = H(p);
  std::string type;
  if (!pr_pop_text(info, &type)) return false;
  char *demangled = demangle(info, name);
  // Copies the text, so the demangler's buffer can be freed below while the name is still in use.
  std::string shown = demangled ? demangled : name;
  std::string class_part;
  bool has_class = false;
  if (demangled) {
    // Splits at the first separator: "A::count" gives class "A" and name "count", while "a::b::c"
    // gives class "a" and name "b::c".
    size_t cut = shown.find("::");
    if (cut != std::string::npos) {
      class_part = shown.substr(0, cut);
      shown = shown.substr(cut + 2);
      has_class = true;
    }
  }
  // Freeing a null pointer is allowed, so the case without a demangled name needs no test.
  free(demangled);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:v\ttype:%s", shown.c_str(), file_of(info), type.c_str());
  if (kind == DEBUG_VARKIND_FILE_STATIC || kind == DEBUG_VARKIND_LOCAL_STATIC) fputs("\tfile:", info->stream);
  else if (kind == DEBUG_VARKIND_REGISTER) fputs("\tregister:", info->stream);
  if (has_class) fprintf(info->stream, "\tclass:%s", class_part.c_str());
  fputc('\n', info->stream);
  return true;
}

// Pushes nothing new: the return type's entry becomes the function's record until open_block
// prints it. kind_word marks a static function, parents holds the bare name, and method tells how
// the name was found. Null means not demangled, an empty string means demangled without a class,
// and other text is the class.
bool open_function(void *p, const char *name, bool global) {
  pr_handle *info = H(p);
  if (!info->stack) return false;
  pr_type_entry *entry = info->stack;
  entry->kind_word = global ? nullptr : "static";
  char *demangled = demangle(info, name);
  std::string bare;
  if (demangled) {
    std::string text = demangled;
    free(demangled);
    // The full demangled text goes into the type, including any argument list it carries. This is
    // why the parameters are not added again later.
    if (!pr_fill_mark(info, text)) return false;
    size_t cut = text.find("::");
    if (cut != std::string::npos) {
      entry->method_text = text.substr(0, cut);
      bare = text.substr(cut + 2);
    } else {
      entry->method_text.clear();
      bare = text;
    }
    // Points into method_text of the same entry, so that string must not change while method is in
    // use.
    entry->method = entry->method_text.c_str();
    entry->method_set = true;
    // Cuts the argument list from the name column: "A::f(int)" is reduced to "f", with "A" kept as
    // the class.
    size_t paren = bare.find('(');
    if (paren != std::string::npos) bare.resize(paren);
  } else {
    if (!pr_fill_mark(info, name)) return false;
    entry->method = nullptr;
    entry->method_set = false;
    bare = name;
  }
  entry->parents = bare;
  // Without a demangled text the list is built by hand: it is opened here, extended by
  // add_parameter and closed by open_block.
  if (entry->method == nullptr) entry->text += "(";
  info->parameter = 1;
  return true;
}

bool add_parameter(void *p, const char *name, uint32_t kind, uint64_t) {
  pr_handle *info = H(p);
  if ((kind == DEBUG_PARAMKIND_BYREF || kind == DEBUG_PARAMKIND_BYREF_REGISTER) && !pr_fill_mark(info, "&|"))
    return false;
  std::string param;
  // The parameter's type is popped even if its text goes unused, because open_block expects the
  // function's entry on top.
  if (!pr_fill_mark(info, name) || !pr_pop_text(info, &param) || !info->stack) return false;
  pr_type_entry *function = info->stack;
  // Only a name that was not demangled needs its parameters spelled out. The counter starts at 1,
  // so the first one gets no comma.
  if (function->method == nullptr) {
    if (info->parameter != 1) function->text += ", ";
    if (kind == DEBUG_PARAMKIND_REGISTER || kind == DEBUG_PARAMKIND_BYREF_REGISTER) function->text += "register ";
    function->text += param;
  }
  info->parameter += 1;
  return true;
}

// The line of an address through the object's own line lookup: the first
// allocated section holding the address answers.
bool find_line(pr_handle *info, uint64_t address, uint32_t *line) {
  vexa *handle = info->handle;
  // Missing any link of this chain is not an error; the caller then prints a placeholder for the
  // line.
  if (handle == nullptr || handle->target == nullptr || handle->target->locate_source_line == nullptr) return false;
  for (vexa_section *s = handle->first_section; s; s = s->next_section) {
    if (!(s->flags & ALLOC)) continue;
    // Comparing the distance from the start avoids adding address and size, which could wrap
    // around. With a start of 0x1000 and a size of 0x20, 0x101f is inside and 0x1020 is not.
    if (address < s->address || address - s->address >= s->size) continue;
    const char *file = nullptr, *function = nullptr;
    uint32_t discriminator = 0;
    // The lookup takes an offset into the section, not the address. If it finds nothing, the
    // search goes on with the next section.
    if (handle->target->locate_source_line(handle, info->symbols, s, address - s->address, &file, &function, line,
                                           &discriminator))
      return true;
  }
  return false;
}

// The function's line is held back until its first block, whose address gives the line number. A
// counter of zero means a nested block, which has no line of its own.
bool open_block(void *p, uint64_t address) {
  pr_handle *info = H(p);
  if (info->parameter <= 0) return true;
  info->parameter = 0;
  pr_type_entry *entry = info->stack;
  if (!entry) return false;
  fprintf(info->stream, "%s\t%s\t", entry->parents.c_str(), file_of(info));
  entry->parents.clear();
  uint32_t line = 0;
  if (find_line(info, address, &line))
    fprintf(info->stream, "%u", line);
  else
    fputs("??", info->stream);
  char letter = 'f';
  bool with_class = false;
  std::string class_part;
  // A class makes this a method of kind m. An empty class text leaves kind f and the type as it
  // is, while a null pointer means the hand-built list still needs its closing parenthesis.
  if (entry->method != nullptr && *entry->method != '\0') {
    letter = 'm';
    with_class = true;
    class_part = entry->method;
  } else if (entry->method == nullptr) {
    entry->text += ")";
  }
  // The pointer is saved because the pop deletes the entry. It refers to a string literal and so
  // outlives it; the class name was copied for the same reason.
  const char *kind_word = entry->kind_word;
  std::string type;
  pr_pop_text(info, &type);
  fprintf(info->stream, ";\"\tkind:%c\ttype:%s", letter, type.c_str());
  if (kind_word) fputs("\tfile:", info->stream);
  if (with_class) fprintf(info->stream, "\tclass:%s", class_part.c_str());
  fputc('\n', info->stream);
  return true;
}

bool nothing_at(void *, uint64_t) { return true; }
bool no_line(void *, const char *, uint32_t, uint64_t) { return true; }

}  // namespace

// Goes out before the walk begins. The sorted field is 0 because the tag lines follow the order of
// the walk.
void pr_print_tag_header(pr_handle *info) {
  fputs("!_TAG_FILE_FORMAT\t2\t/extended format/\n", info->stream);
  fputs("!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n", info->stream);
  fputs("!_TAG_PROGRAM_AUTHOR\tTolmer\t//\n", info->stream);
  fputs("!_TAG_PROGRAM_NAME\tquirnel\t/From Tolmer sarnet/\n", info->stream);
}

// The order must match debug_writer_ops slot by slot. The type-building slots are the same
// functions as in pr_ops, so both printers agree on how types read. Closing a class has its own
// function here, because that is where the class line is written, while closing blocks and source
// lines produce no output.
const debug_writer_ops pr_tag_ops = {
    begin_unit,          begin_unit,            pr_push_unknown_type, pr_push_void,
    pr_push_integer,     pr_push_floating,      pr_push_complex,      pr_push_boolean,
    push_enumeration,    pr_make_pointer,       pr_make_function,     pr_make_reference,
    pr_make_subrange,    pr_make_array,         pr_make_set,          pr_make_member_offset,
    pr_make_method_type, pr_make_const,         pr_make_volatile,     open_struct,
    add_field,           close_struct,          open_class,           add_static_member,
    add_base_class,      pr_open_method,        add_method_variant,   add_static_method_variant,
    pr_close_method,     close_class,           pr_push_typedef_ref,  push_tag_ref,
    define_typedef,      define_tag,            emit_int_constant,    emit_float_constant,
    emit_typed_constant, emit_variable,         open_function,        add_parameter,
    open_block,          nothing_at,            pr_close_function,    no_line,
};
