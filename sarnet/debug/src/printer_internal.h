// The printers' writer state and the text-stack steps both forms share.
#pragma once

#include <debug/model.h>
#include <debug/printer.h>

#include <string>

struct pr_type_entry {
  pr_type_entry *next;
  std::string text;
  uint32_t visibility;
  const char *method;        // the method name (owned by the model), or a function's class part
  std::string method_text;   // storage when the printer made the text itself
  bool method_set;
  const char *kind_word;     // tag form: "struct", "union", "class", "union class", "static" or null
  std::string parents;       // tag form
  uint32_t parent_count;
};

struct pr_handle {
  FILE *stream;
  uint32_t indent;
  pr_type_entry *stack;
  int32_t parameter;
  std::string filename;
  vexa *handle;
  vexa_symbol **symbols;
  debug_demangler demangler;
};

[[noreturn]] void pr_internal_error(const char *what);
bool pr_push_text(pr_handle *info, const std::string &text);
// Unlinks the top entry; false (and nothing popped) on an empty stack.
bool pr_pop_text(pr_handle *info, std::string *text);
bool pr_prefix_text(pr_handle *info, const std::string &s);
bool pr_append_text(pr_handle *info, const char *s);
bool pr_fill_mark(pr_handle *info, const std::string &s);
void pr_indent(pr_handle *info);
std::string pr_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string pr_int(int64_t v);
std::string pr_uint(uint64_t v);
std::string pr_hex(uint64_t v);
bool pr_build_enumeration(pr_handle *info, const char *tag, const char **names, int64_t *values);
bool pr_make_function_list(pr_handle *info, int count, bool varargs, std::string *list);
// "struct ", "union ", "class ", "union class " or "enum " for kinds 7 to 11, else null.
const char *pr_tag_kind_word(uint32_t kind);
// A base class's text without a leading "class ", after "virtual " and its access word.
std::string pr_base_class_text(std::string base, bool is_virtual, uint32_t visibility);

// The slots both forms share.
bool pr_push_unknown_type(void *p);
bool pr_push_void(void *p);
bool pr_push_integer(void *p, uint32_t size, bool is_unsigned);
bool pr_push_floating(void *p, uint32_t size);
bool pr_push_complex(void *p, uint32_t size);
bool pr_push_boolean(void *p, uint32_t size);
bool pr_make_pointer(void *p);
bool pr_make_function(void *p, int count, bool varargs);
bool pr_make_reference(void *p);
bool pr_make_subrange(void *p, int64_t low, int64_t high);
bool pr_make_array(void *p, int64_t low, int64_t high, bool is_string);
bool pr_make_set(void *p, bool bitstring);
bool pr_make_member_offset(void *p);
bool pr_make_method_type(void *p, bool domain, int count, bool varargs);
bool pr_make_const(void *p);
bool pr_make_volatile(void *p);
bool pr_open_method(void *p, const char *name);
bool pr_close_method(void *p);
bool pr_push_typedef_ref(void *p, const char *name);
bool pr_close_function(void *p);

extern const debug_writer_ops pr_tag_ops;
void pr_print_tag_header(pr_handle *info);
