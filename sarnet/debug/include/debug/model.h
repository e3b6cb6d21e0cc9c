// The debugging-information model: a format-neutral picture of one object's
// compilation units, source files, named objects, types, functions, blocks and
// line numbers, built by the stabs and COFF readers and walked into writers
// (the C-like and tag printers, the copier's stabs writer) through the
// 44-slot debug_writer_ops table.
//
// Every record belongs to its debug_model and goes with debug_model_free; the
// readers also hand the model buffers their records point into.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

enum debug_type_kind : uint32_t {
  DEBUG_KIND_INVALID = 0,
  DEBUG_KIND_FORWARD = 1,
  DEBUG_KIND_VOID_TYPE = 2,
  DEBUG_KIND_INTEGER = 3,
  DEBUG_KIND_FLOATING = 4,
  DEBUG_KIND_COMPLEX_FLOAT = 5,
  DEBUG_KIND_BOOLEAN = 6,
  DEBUG_KIND_STRUCT = 7,
  DEBUG_KIND_UNION = 8,
  DEBUG_KIND_CLASS = 9,
  DEBUG_KIND_UNION_CLASS = 10,
  DEBUG_KIND_ENUMERATION = 11,
  DEBUG_KIND_POINTER_TO = 12,
  DEBUG_KIND_FUNCTION_TYPE = 13,
  DEBUG_KIND_REFERENCE_TO = 14,
  DEBUG_KIND_SUBRANGE = 15,
  DEBUG_KIND_ARRAY_OF = 16,
  DEBUG_KIND_SET_OF = 17,
  DEBUG_KIND_MEMBER_OFFSET = 18,
  DEBUG_KIND_METHOD_TYPE = 19,
  DEBUG_KIND_CONST_QUALIFIED = 20,
  DEBUG_KIND_VOLATILE_QUALIFIED = 21,
  DEBUG_KIND_TYPEDEF_NAME = 22,
  DEBUG_KIND_TAG_NAME = 23,
};

enum debug_object_kind : uint32_t {
  DEBUG_OBJECT_TYPENAME = 0,
  DEBUG_OBJECT_TAG = 1,
  DEBUG_OBJECT_VAR = 2,
  DEBUG_OBJECT_FUNC = 3,
  DEBUG_OBJECT_INTCONST = 4,
  DEBUG_OBJECT_FLOATCONST = 5,
  DEBUG_OBJECT_TYPEDCONST = 6,
};

enum debug_binding : uint32_t {
  DEBUG_BINDING_NONE = 0,
  DEBUG_BINDING_LOCAL = 1,
  DEBUG_BINDING_GLOBAL = 2,
  DEBUG_BINDING_NAME_ONLY = 3,
};

enum debug_visibility : uint32_t {
  DEBUG_VIS_PUBLIC = 0,
  DEBUG_VIS_PROTECTED = 1,
  DEBUG_VIS_PRIVATE = 2,
  DEBUG_VISIBILITY_IGNORE = 3,
};

enum debug_var_kind : uint32_t {
  DEBUG_VARKIND_GLOBAL = 1,
  DEBUG_VARKIND_FILE_STATIC = 2,
  DEBUG_VARKIND_LOCAL_STATIC = 3,
  DEBUG_VARKIND_AUTO = 4,
  DEBUG_VARKIND_REGISTER = 5,
};

enum debug_param_kind : uint32_t {
  DEBUG_PARAMKIND_STACK = 1,
  DEBUG_PARAMKIND_REGISTER = 2,
  DEBUG_PARAMKIND_BYREF = 3,
  DEBUG_PARAMKIND_BYREF_REGISTER = 4,
};

// Deeper nesting than this is refused by the readers and the walk: hostile
// files must not turn into unbounded recursion.
constexpr int kDebugNestingLimit = 1000;

struct debug_model_type;
struct debug_model_name;
struct debug_model_function;
struct debug_model_block;

struct debug_model_namespace {
  debug_model_name *first;
  debug_model_name **tail;
  uint32_t typedef_count;  // names of kind DEBUG_OBJECT_TYPENAME, so searches can skip the others
};

struct debug_model_file {
  debug_model_file *next;
  const char *name;
  debug_model_namespace *names;
  uint32_t ordinal;  // position in its unit's list
};

struct debug_model_lines {
  debug_model_lines *next;
  debug_model_file *file;
  uint32_t line[10];
  uint64_t address[10];
};

struct debug_model_unit {
  debug_model_unit *next;
  debug_model_file *first_file;
  debug_model_lines *first_lines;
  debug_model_file *last_file;
};

struct debug_model_field {
  const char *name;
  debug_model_type *type;
  uint32_t visibility;
  uint32_t is_static;
  uint32_t bitpos;        // ordinary members
  uint32_t bitsize;
  const char *physname;   // static members
};

struct debug_model_base {
  debug_model_type *type;
  uint32_t bitpos;
  uint32_t is_virtual;
  uint32_t visibility;
};

struct debug_model_variant {
  const char *physname;
  debug_model_type *type;
  uint32_t visibility;
  uint32_t is_const;
  uint32_t is_volatile;
  uint64_t voffset;       // all ones: a static variant
  debug_model_type *context;
};

struct debug_model_method {
  const char *name;
  debug_model_variant **variants;
};

struct debug_model_class {
  debug_model_field **fields;
  uint32_t mark;
  uint32_t id;
  debug_model_base **bases;
  debug_model_method **methods;
  debug_model_type *vptrbase;
};

// One type record. The payload fields used depend on the kind:
//  forward: slot, forward_tag; integer: flag (unsigned); aggregates: klass;
//  enumeration: enum_names/enum_values (both null: only named);
//  pointer, reference, const, volatile: target;
//  function: target (return), args (null: unknown), flag (varargs);
//  subrange: target (index type), low, high;
//  array: target (element), second (range type), low, high, flag (string);
//  set: target (element), flag (bitstring);
//  member offset: second (base class), target;
//  method: target (return), second (domain), args, flag (varargs);
//  typedef name, tag name: name (the name record), target.
struct debug_model_type {
  uint32_t kind;
  uint32_t size;
  debug_model_type *pointer;
  debug_model_type **slot;
  const char *forward_tag;
  uint32_t flag;
  debug_model_class *klass;
  const char **enum_names;
  int64_t *enum_values;
  debug_model_type *target;
  debug_model_type *second;
  debug_model_type **args;
  int64_t low;
  int64_t high;
  debug_model_name *name;
};

struct debug_model_param {
  debug_model_param *next;
  const char *name;
  debug_model_type *type;
  uint32_t kind;
  uint64_t value;
};

struct debug_model_block {
  debug_model_block *next;
  debug_model_block *parent;
  debug_model_block *first_child;
  debug_model_block *last_child;
  uint64_t start;
  uint64_t end;
  debug_model_namespace *names;
};

struct debug_model_function {
  debug_model_type *return_type;
  debug_model_param *first_param;
  debug_model_block *top_block;
  debug_model_param *last_param;
};

struct debug_model_name {
  debug_model_name *next;
  const char *name;
  uint32_t mark;
  uint32_t kind;
  uint32_t binding;
  debug_model_type *type;           // typedef/tag type, variable type, typed constant type
  debug_model_function *function;   // functions
  uint32_t var_kind;                // variables
  uint64_t value;                   // variable value, integer and typed constants
  double float_value;               // floating constants
};

struct debug_id_entry {
  debug_model_type *type;
  const char *tag;
};

struct debug_compare_entry {
  debug_model_type *a;
  debug_model_type *b;
};

struct debug_model {
  debug_model_unit *first_unit;
  debug_model_unit *current_unit;
  debug_model_file *current_file;
  debug_model_function *current_function;
  debug_model_block *current_block;
  debug_model_lines *current_lines;
  uint32_t mark;
  uint32_t class_id;
  uint32_t base_id;
  debug_model_lines *line_cursor;
  uint32_t line_index;
  std::vector<debug_id_entry> id_list;            // newest last
  std::vector<debug_compare_entry> compare_list;
  int write_depth;
  // The first tag recorded under each name, so that tag lookups by name do
  // not walk every namespace.
  std::unordered_map<std::string, debug_model_type *> tag_index;
  // The current unit's files by name, and per typedef name the one its
  // earliest file (then its earliest record) holds: lookups by name stay
  // constant-time however many files and names a unit has.
  std::unordered_map<std::string, debug_model_file *> file_index;
  std::unordered_map<std::string, std::pair<uint32_t, debug_model_type *>> typedef_index;
  std::vector<void *> blocks;                     // every record, freed together
};

// ---- ownership ----
debug_model *debug_model_create();
void debug_model_free(debug_model *model);
// Zeroed storage owned by the model.
void *debug_alloc(debug_model *model, size_t size);
template <class T> T *debug_new(debug_model *model) { return static_cast<T *>(debug_alloc(model, sizeof(T))); }
// A NUL-terminated copy of length bytes of text, owned by the model.
char *debug_strndup(debug_model *model, const char *text, size_t length);
char *debug_strdup(debug_model *model, const char *text);
// Hands a malloc'd block to the model, which frees it with the rest.
void debug_adopt(debug_model *model, void *block);
// A null-terminated array copied from the vector into model storage.
template <class T> T **debug_array(debug_model *model, const std::vector<T *> &items) {
  T **array = static_cast<T **>(debug_alloc(model, (items.size() + 1) * sizeof(T *)));
  for (size_t i = 0; i < items.size(); ++i) array[i] = items[i];
  return array;
}

// ---- units, files, functions, blocks, lines ----
bool debug_set_filename(debug_model *model, const char *name);
bool debug_start_source(debug_model *model, const char *name);
bool debug_record_function(debug_model *model, const char *name, debug_model_type *return_type, bool global,
                           uint64_t address);
bool debug_record_parameter(debug_model *model, const char *name, debug_model_type *type, uint32_t kind,
                            uint64_t value);
bool debug_end_function(debug_model *model, uint64_t address);
bool debug_start_block(debug_model *model, uint64_t address);
bool debug_end_block(debug_model *model, uint64_t address);
bool debug_record_line(debug_model *model, uint32_t line, uint64_t address);
bool debug_start_common_block(debug_model *model, const char *name);
bool debug_end_common_block(debug_model *model, const char *name);
bool debug_record_label(debug_model *model, const char *name, debug_model_type *type, uint64_t address);

// ---- named objects ----
bool debug_record_variable(debug_model *model, const char *name, debug_model_type *type, uint32_t kind,
                           uint64_t value);
bool debug_record_integer_constant(debug_model *model, const char *name, uint64_t value);
bool debug_record_floating_constant(debug_model *model, const char *name, double value);
bool debug_record_typed_constant(debug_model *model, const char *name, debug_model_type *type, uint64_t value);
debug_model_type *debug_name_type(debug_model *model, const char *name, debug_model_type *type);
debug_model_type *debug_tag_type(debug_model *model, const char *name, debug_model_type *type);
debug_model_type *debug_make_undefined_type(debug_model *model, const char *name, uint32_t kind);

// ---- type constructors ----
debug_model_type *debug_new_forward_type(debug_model *model, debug_model_type **slot, const char *tag);
debug_model_type *debug_new_void_type(debug_model *model);
debug_model_type *debug_new_integer_type(debug_model *model, uint32_t size, bool is_unsigned);
debug_model_type *debug_new_floating_type(debug_model *model, uint32_t size);
debug_model_type *debug_new_complex_type(debug_model *model, uint32_t size);
debug_model_type *debug_new_boolean_type(debug_model *model, uint32_t size);
debug_model_type *debug_new_struct_type(debug_model *model, bool is_struct, uint32_t size,
                                        debug_model_field **fields);
debug_model_type *debug_new_class_type(debug_model *model, bool is_struct, uint32_t size,
                                       debug_model_field **fields, debug_model_base **bases,
                                       debug_model_method **methods, debug_model_type *vptrbase, bool own_vptr);
debug_model_type *debug_new_enumeration_type(debug_model *model, const char **names, int64_t *values);
debug_model_type *debug_new_pointer_type(debug_model *model, debug_model_type *target);
debug_model_type *debug_new_function_type(debug_model *model, debug_model_type *return_type,
                                          debug_model_type **args, bool varargs);
debug_model_type *debug_new_reference_type(debug_model *model, debug_model_type *target);
debug_model_type *debug_new_subrange_type(debug_model *model, debug_model_type *index, int64_t low, int64_t high);
debug_model_type *debug_new_array_type(debug_model *model, debug_model_type *element, debug_model_type *range,
                                       int64_t low, int64_t high, bool is_string);
debug_model_type *debug_new_set_type(debug_model *model, debug_model_type *element, bool bitstring);
debug_model_type *debug_new_member_offset_type(debug_model *model, debug_model_type *base,
                                               debug_model_type *target);
debug_model_type *debug_new_method_type(debug_model *model, debug_model_type *return_type,
                                        debug_model_type *domain, debug_model_type **args, bool varargs);
debug_model_type *debug_new_const_type(debug_model *model, debug_model_type *target);
debug_model_type *debug_new_volatile_type(debug_model *model, debug_model_type *target);

debug_model_base *debug_new_base_class(debug_model *model, debug_model_type *type, uint32_t bitpos,
                                       bool is_virtual, uint32_t visibility);
debug_model_field *debug_new_field(debug_model *model, const char *name, debug_model_type *type, uint32_t bitpos,
                                   uint32_t bitsize, uint32_t visibility);
debug_model_field *debug_new_static_member(debug_model *model, const char *name, debug_model_type *type,
                                           const char *physname, uint32_t visibility);
debug_model_method *debug_new_method(debug_model *model, const char *name, debug_model_variant **variants);
debug_model_variant *debug_new_method_variant(debug_model *model, const char *physname, debug_model_type *type,
                                              uint32_t visibility, bool is_const, bool is_volatile,
                                              uint64_t voffset, debug_model_type *context);
debug_model_variant *debug_new_static_method_variant(debug_model *model, const char *physname,
                                                     debug_model_type *type, uint32_t visibility, bool is_const,
                                                     bool is_volatile);

bool debug_set_type_size(debug_model *model, debug_model_type *type, uint32_t size);
debug_model_type *debug_find_named_type(debug_model *model, const char *name);
debug_model_type *debug_lookup_tag(debug_model *model, const char *name, uint32_t kind);

// ---- accessors (null-safe) ----
uint32_t debug_kind_of(debug_model *model, debug_model_type *type);
const char *debug_name_of(debug_model_type *type);
uint32_t debug_size_of(debug_model_type *type);
debug_model_type *debug_return_type_of(debug_model *model, debug_model_type *type);
debug_model_type **debug_param_types_of(debug_model *model, debug_model_type *type, bool *varargs);
debug_model_type *debug_target_type_of(debug_model *model, debug_model_type *type);
debug_model_field **debug_fields_of(debug_model *model, debug_model_type *type);
debug_model_type *debug_field_type_of(const debug_model_field *field);
const char *debug_field_name_of(const debug_model_field *field);
int64_t debug_field_bitpos_of(const debug_model_field *field);
int64_t debug_field_bitsize_of(const debug_model_field *field);
uint32_t debug_field_visibility_of(const debug_model_field *field);
const char *debug_field_physname_of(const debug_model_field *field);

// ---- the writer interface and the walk ----
struct debug_writer_ops {
  bool (*begin_unit)(void *, const char *name);
  bool (*begin_source_file)(void *, const char *name);
  bool (*push_unknown_type)(void *);
  bool (*push_void)(void *);
  bool (*push_integer)(void *, uint32_t size, bool is_unsigned);
  bool (*push_floating)(void *, uint32_t size);
  bool (*push_complex)(void *, uint32_t size);
  bool (*push_boolean)(void *, uint32_t size);
  bool (*push_enumeration)(void *, const char *tag, const char **names, int64_t *values);
  bool (*make_pointer)(void *);
  bool (*make_function)(void *, int count, bool varargs);
  bool (*make_reference)(void *);
  bool (*make_subrange)(void *, int64_t low, int64_t high);
  bool (*make_array)(void *, int64_t low, int64_t high, bool is_string);
  bool (*make_set)(void *, bool bitstring);
  bool (*make_member_offset)(void *);
  bool (*make_method_type)(void *, bool domain, int count, bool varargs);
  bool (*make_const)(void *);
  bool (*make_volatile)(void *);
  bool (*open_struct)(void *, const char *tag, uint32_t id, bool is_struct, uint32_t size);
  bool (*add_field)(void *, const char *name, uint64_t bitpos, uint64_t bitsize, uint32_t visibility);
  bool (*close_struct)(void *);
  bool (*open_class)(void *, const char *tag, uint32_t id, bool is_struct, uint32_t size, bool vtable,
                     bool own_vtable);
  bool (*add_static_member)(void *, const char *name, const char *physname, uint32_t visibility);
  bool (*add_base_class)(void *, uint64_t bitpos, bool is_virtual, uint32_t visibility);
  bool (*open_method)(void *, const char *name);
  bool (*add_method_variant)(void *, const char *physname, uint32_t visibility, bool is_const, bool is_volatile,
                             uint64_t voffset, bool context);
  bool (*add_static_method_variant)(void *, const char *physname, uint32_t visibility, bool is_const,
                                    bool is_volatile);
  bool (*close_method)(void *);
  bool (*close_class)(void *);
  bool (*push_typedef_ref)(void *, const char *name);
  bool (*push_tag_ref)(void *, const char *name, uint32_t id, uint32_t kind);
  bool (*define_typedef)(void *, const char *name);
  bool (*define_tag)(void *, const char *name);
  bool (*emit_int_constant)(void *, const char *name, uint64_t value);
  bool (*emit_float_constant)(void *, const char *name, double value);
  bool (*emit_typed_constant)(void *, const char *name, uint64_t value);
  bool (*emit_variable)(void *, const char *name, uint32_t kind, uint64_t value);
  bool (*open_function)(void *, const char *name, bool global);
  bool (*add_parameter)(void *, const char *name, uint32_t kind, uint64_t value);
  bool (*open_block)(void *, uint64_t address);
  bool (*close_block)(void *, uint64_t address);
  bool (*close_function)(void *);
  bool (*emit_line)(void *, const char *file, uint32_t line, uint64_t address);
};

bool debug_write_all(debug_model *model, const debug_writer_ops *ops, void *writer);
bool debug_write_type(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_type *type,
                      debug_model_name *name);
bool debug_emit_name(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_name *name);
bool debug_emit_block(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_block *block);
bool debug_flush_lines(debug_model *model, const debug_writer_ops *ops, void *writer, uint64_t limit);
bool debug_assign_class_id(debug_model *model, const char *tag, debug_model_type *type);
debug_model_type *debug_get_real_type(debug_model *model, debug_model_type *type);
bool debug_types_equal(debug_model *model, debug_model_type *a, debug_model_type *b);
