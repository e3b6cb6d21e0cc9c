// The debugging model's building interface: units, files, functions, blocks,
// line numbers, named objects and type records. Misuse is reported on
// standard error and answered with false or null.
#include <debug/model.h>
#include <debug/reader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>

namespace {

// Returns false so that a caller can report and fail in one statement, as in return report(...).
// Functions that hand back a pointer call it for the message alone and then return null
// themselves. The text is passed through a %s format, so a percent sign in it is printed as it
// stands.
bool report(const char *text) {
  debug_report_error("%s", text);
  return false;
}

// Shared by the type constructors below. A size of 0 means the type has no size of its own, which
// debug_size_of takes as a cue to look through names and forward references, so pass 0 unless the
// size is really known.
debug_model_type *new_type(debug_model *model, uint32_t kind, uint32_t size) {
  debug_model_type *type = debug_new<debug_model_type>(model);
  type->kind = kind;
  type->size = size;
  return type;
}

// Appends a record in declaration order and creates the namespace on first use, so a file or block
// that declares nothing keeps a null names pointer and readers must test for that. The name
// pointer is stored, not copied, so the text has to live as long as the model; debug_strdup gives
// such a copy.
debug_model_name *namespace_append(debug_model *model, debug_model_namespace **space, const char *name,
                                   uint32_t kind, uint32_t binding) {
  // tail holds the address of the pointer that the next record must be written to. In a new
  // namespace that is first, afterwards it is the next field of the last record, so appending
  // needs neither a walk nor a special case for an empty list.
  if (*space == nullptr) {
    *space = debug_new<debug_model_namespace>(model);
    (*space)->tail = &(*space)->first;
  }
  debug_model_name *record = debug_new<debug_model_name>(model);
  record->name = name;
  record->kind = kind;
  record->binding = binding;
  *(*space)->tail = record;
  (*space)->tail = &record->next;
  // find_typename skips a namespace whose count is 0, so a typedef added without raising the count
  // would not be found there.
  if (kind == DEBUG_OBJECT_TYPENAME) (*space)->typedef_count += 1;
  return record;
}

// Picks the innermost open block if there is one, otherwise the current file. The three constant
// recorders go through here and fill in the value on the returned record; null means the misuse
// has already been reported.
debug_model_name *add_to_current_namespace(debug_model *model, const char *name, uint32_t kind) {
  if (model->current_unit == nullptr || model->current_file == nullptr) {
    report("debug_add_to_current_namespace: no current file");
    return nullptr;
  }
  debug_model_namespace **space =
      model->current_block ? &model->current_block->names : &model->current_file->names;
  return namespace_append(model, space, name, kind, DEBUG_BINDING_NAME_ONLY);
}

// A null name becomes an empty string, so the name can be used as an index key and compared
// without a null test. The caller links the file into a unit and sets its ordinal.
debug_model_file *new_file(debug_model *model, const char *name) {
  debug_model_file *file = debug_new<debug_model_file>(model);
  file->name = name ? name : "";
  return file;
}

}  // namespace

debug_model *debug_model_create() { return new debug_model{}; }

// Releases every block on the model's list in one sweep, whether it came from debug_alloc or
// debug_adopt. Pointers into those blocks are dead afterwards, so types and names must not be kept
// beyond the model. A null model is accepted.
void debug_model_free(debug_model *model) {
  if (!model) return;
  for (void *block : model->blocks) free(block);
  delete model;
}

// The memory comes back zeroed and belongs to the model, so callers must not free it themselves. A
// request for 0 bytes is raised to 1, so that it still asks for a real block.
void *debug_alloc(debug_model *model, size_t size) {
  void *block = ostrum_calloc(1, size ? size : 1);
  model->blocks.push_back(block);
  return block;
}

// Copies exactly length bytes and adds the terminator, so text need not be terminated itself. With
// length 0 the source is not touched, and the result is an empty string.
char *debug_strndup(debug_model *model, const char *text, size_t length) {
  char *copy = static_cast<char *>(debug_alloc(model, length + 1));
  if (length) memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char *debug_strdup(debug_model *model, const char *text) { return debug_strndup(model, text, strlen(text)); }

// Hands ownership of an existing block to the model. debug_model_free passes it to free, so it
// must come from a compatible allocator and must not be freed or adopted a second time. Null is
// ignored.
void debug_adopt(debug_model *model, void *block) {
  if (block) model->blocks.push_back(block);
}

// Starts a new compilation unit whose first file is the given name, and makes both current. This
// has to come before sources, functions or lines are recorded, since those calls check for a
// current unit.
bool debug_set_filename(debug_model *model, const char *name) {
  debug_model_file *file = new_file(model, name);
  debug_model_unit *unit = debug_new<debug_model_unit>(model);
  unit->first_file = file;
  unit->last_file = file;
  // Both indexes describe the current unit only, so they are emptied before the new file goes in.
  // Without this, debug_start_source could switch to a file of the previous unit, and
  // debug_find_named_type could return that unit's typedefs. The tag index is kept, so tags stay
  // reachable across units.
  model->file_index.clear();
  model->typedef_index.clear();
  model->file_index.emplace(file->name, file);
  // The old current unit is the last in the list, so the new one must be linked behind it before
  // current_unit is overwritten.
  if (model->current_unit == nullptr)
    model->first_unit = unit;
  else
    model->current_unit->next = unit;
  model->current_unit = unit;
  model->current_file = file;
  // Functions, blocks and line chunks do not carry over from one unit to the next. With
  // current_lines null, the first line recorded starts the new unit's own list.
  model->current_function = nullptr;
  model->current_block = nullptr;
  model->current_lines = nullptr;
  return true;
}

// Switches the current file within the unit and adds the file the first time its name is seen.
// Going a.c, b.h, a.c therefore leaves two files, with a.c current again and its namespace
// continued.
bool debug_start_source(debug_model *model, const char *name) {
  if (model->current_unit == nullptr) return report("debug_start_source: no debug_set_filename call");
  if (name == nullptr) name = "";
  // File names are the host's: compared byte for byte.
  auto found = model->file_index.find(name);
  // The existing file keeps its place and ordinal; only the current file changes. Line chunks need
  // no reset here, because debug_record_line compares the chunk's file with the current one.
  if (found != model->file_index.end()) {
    model->current_file = found->second;
    return true;
  }
  debug_model_unit *unit = model->current_unit;
  debug_model_file *file = new_file(model, name);
  // Ordinals number the files in list order within a unit. debug_name_type uses them to decide
  // which file's typedef wins, so the ordinal must be taken before last_file moves on.
  file->ordinal = unit->last_file->ordinal + 1;
  unit->last_file->next = file;
  unit->last_file = file;
  model->file_index.emplace(file->name, file);
  model->current_file = file;
  return true;
}

// Opens a function together with its top-level block, which becomes the current block so that
// later variables and nested blocks land inside it. The function's name itself goes into the
// file's namespace. A null return type is refused without a message.
bool debug_record_function(debug_model *model, const char *name, debug_model_type *return_type, bool global,
                           uint64_t address) {
  if (name == nullptr) name = "";
  if (return_type == nullptr) return false;
  if (model->current_unit == nullptr) return report("debug_record_function: no debug_set_filename call");
  debug_model_function *function = debug_new<debug_model_function>(model);
  function->return_type = return_type;
  debug_model_block *block = debug_new<debug_model_block>(model);
  block->start = address;
  // All ones marks a block that is still open; debug_end_function or debug_end_block replaces it
  // with the real end address. The top block gets no parent, and that is how the closing functions
  // tell it from nested ones.
  block->end = ~uint64_t{0};
  function->top_block = block;
  model->current_function = function;
  model->current_block = block;
  debug_model_name *record = namespace_append(model, &model->current_file->names, name, DEBUG_OBJECT_FUNC,
                                              global ? DEBUG_BINDING_GLOBAL : DEBUG_BINDING_LOCAL);
  record->function = function;
  return true;
}

// Appends to the current function's parameter list, so parameters must be recorded in their
// declared order, between debug_record_function and debug_end_function. The name pointer is kept
// as given.
bool debug_record_parameter(debug_model *model, const char *name, debug_model_type *type, uint32_t kind,
                            uint64_t value) {
  if (name == nullptr || type == nullptr) return false;
  if (model->current_unit == nullptr || model->current_function == nullptr)
    return report("debug_record_parameter: no current function");
  debug_model_param *param = debug_new<debug_model_param>(model);
  param->name = name;
  param->type = type;
  param->kind = kind;
  param->value = value;
  debug_model_function *f = model->current_function;
  if (f->last_param)
    f->last_param->next = param;
  else
    f->first_param = param;
  f->last_param = param;
  return true;
}

// Closes the function only when its top-level block is the current one. If nested blocks are still
// open it reports that and changes nothing, so the caller can close them and try again. Afterwards
// there is no current block, and new names go to the file.
bool debug_end_function(debug_model *model, uint64_t address) {
  if (model->current_unit == nullptr || model->current_block == nullptr || model->current_function == nullptr)
    return report("debug_end_function: no current function");
  if (model->current_block->parent != nullptr) return report("debug_end_function: some blocks were not closed");
  model->current_block->end = address;
  model->current_function = nullptr;
  model->current_block = nullptr;
  return true;
}

// Opens a block inside the current one and makes it current. Children are kept in the order they
// were opened. A function must be open, because the outermost block is made by
// debug_record_function alone.
bool debug_start_block(debug_model *model, uint64_t address) {
  if (model->current_unit == nullptr || model->current_block == nullptr)
    return report("debug_start_block: no current block");
  debug_model_block *block = debug_new<debug_model_block>(model);
  block->parent = model->current_block;
  block->start = address;
  block->end = ~uint64_t{0};
  debug_model_block *parent = model->current_block;
  if (parent->last_child)
    parent->last_child->next = block;
  else
    parent->first_child = block;
  parent->last_child = block;
  model->current_block = block;
  return true;
}

// Steps back to the parent block. The top-level block is refused here, since closing it must also
// clear the current function, which is the work of debug_end_function.
bool debug_end_block(debug_model *model, uint64_t address) {
  if (model->current_unit == nullptr || model->current_block == nullptr)
    return report("debug_end_block: no current block");
  debug_model_block *parent = model->current_block->parent;
  if (parent == nullptr) return report("debug_end_block: attempt to close top level block");
  model->current_block->end = address;
  model->current_block = parent;
  return true;
}

// Stores line and address pairs in chunks of ten that belong to one file each. For 23 lines in a
// row from one file this gives three chunks holding 10, 10 and 3 entries.
bool debug_record_line(debug_model *model, uint32_t line, uint64_t address) {
  if (model->current_unit == nullptr) return report("debug_record_line: no current unit");
  debug_model_lines *lines = model->current_lines;
  // Only the newest chunk is ever extended. After a switch from a.c to b.h and back, a.c gets a
  // fresh chunk even if its earlier one has room, which keeps the unit's list in the order of
  // recording.
  if (lines && lines->file == model->current_file) {
    for (int i = 0; i < 10; ++i) {
      // 0xFFFFFFFF marks a free slot. Slots fill from the front, so the first free one comes right
      // after the last entry; a full chunk falls through to a new one.
      if (lines->line[i] == 0xFFFFFFFFu) {
        lines->line[i] = line;
        lines->address[i] = address;
        return true;
      }
    }
  }
  debug_model_lines *fresh = debug_new<debug_model_lines>(model);
  fresh->file = model->current_file;
  // Slot 0 is filled at once, so marking starts at 1. The marks are needed because a zero in a
  // slot would count as a recorded line.
  for (int i = 1; i < 10; ++i) fresh->line[i] = 0xFFFFFFFFu;
  fresh->line[0] = line;
  fresh->address[0] = address;
  if (lines == nullptr)
    model->current_unit->first_lines = fresh;
  else
    lines->next = fresh;
  model->current_lines = fresh;
  return true;
}

bool debug_start_common_block(debug_model *, const char *) {
  return report("debug_start_common_block: not implemented");
}
bool debug_end_common_block(debug_model *, const char *) { return report("debug_end_common_block: not implemented"); }
bool debug_record_label(debug_model *, const char *, debug_model_type *, uint64_t) {
  return report("debug_record_label: not implemented");
}

// The kind decides the namespace. A global or file-static variable goes to the file even while a
// function is open; every other kind goes to the innermost open block, or to the file if there is
// none.
bool debug_record_variable(debug_model *model, const char *name, debug_model_type *type, uint32_t kind,
                           uint64_t value) {
  if (name == nullptr || type == nullptr) return false;
  if (model->current_unit == nullptr || model->current_file == nullptr)
    return report("debug_record_variable: no current file");
  debug_model_namespace **space;
  uint32_t binding;
  if (kind == DEBUG_VARKIND_GLOBAL || kind == DEBUG_VARKIND_FILE_STATIC) {
    space = &model->current_file->names;
    binding = kind == DEBUG_VARKIND_GLOBAL ? DEBUG_BINDING_GLOBAL : DEBUG_BINDING_LOCAL;
  } else {
    space = model->current_block ? &model->current_block->names : &model->current_file->names;
    // Other kinds carry no linkage binding, even when they land in the file's namespace because no
    // block is open.
    binding = DEBUG_BINDING_NONE;
  }
  debug_model_name *record = namespace_append(model, space, name, DEBUG_OBJECT_VAR, binding);
  record->var_kind = kind;
  record->type = type;
  record->value = value;
  return true;
}

bool debug_record_integer_constant(debug_model *model, const char *name, uint64_t value) {
  if (name == nullptr) return false;
  debug_model_name *record = add_to_current_namespace(model, name, DEBUG_OBJECT_INTCONST);
  if (!record) return false;
  record->value = value;
  return true;
}

// The number goes into float_value, not into the value field that integer and typed constants use,
// so a reader must check the record's kind before picking the field.
bool debug_record_floating_constant(debug_model *model, const char *name, double value) {
  if (name == nullptr) return false;
  debug_model_name *record = add_to_current_namespace(model, name, DEBUG_OBJECT_FLOATCONST);
  if (!record) return false;
  record->float_value = value;
  return true;
}

bool debug_record_typed_constant(debug_model *model, const char *name, debug_model_type *type, uint64_t value) {
  if (name == nullptr || type == nullptr) return false;
  debug_model_name *record = add_to_current_namespace(model, name, DEBUG_OBJECT_TYPEDCONST);
  if (!record) return false;
  record->type = type;
  record->value = value;
  return true;
}

// Makes a typedef type that points at the given type and records it in the current file's
// namespace, even while a block is open. Record and type refer to each other: debug_name_of needs
// named->name, lookups need record->type.
debug_model_type *debug_name_type(debug_model *model, const char *name, debug_model_type *type) {
  if (name == nullptr || type == nullptr) return nullptr;
  debug_model_type *named = new_type(model, DEBUG_KIND_TYPEDEF_NAME, 0);
  if (model->current_unit == nullptr || model->current_file == nullptr) {
    report("debug_name_type: no current file");
    return nullptr;
  }
  debug_model_name *record =
      namespace_append(model, &model->current_file->names, name, DEBUG_OBJECT_TYPENAME, DEBUG_BINDING_NAME_ONLY);
  record->type = named;
  named->name = record;
  named->target = type;
  uint32_t ordinal = model->current_file->ordinal;
  // The index must give the typedef from the earliest file of the unit, whatever the order of
  // recording. If a name is first recorded in the file with ordinal 2 and then in ordinal 0, the
  // second replaces the first; a repeat with an equal or higher ordinal leaves the entry alone.
  auto indexed = model->typedef_index.emplace(name, std::make_pair(ordinal, named));
  if (!indexed.second && ordinal < indexed.first->second.first) indexed.first->second = {ordinal, named};
  return named;
}

// Wraps a type in a tag name and records it in the current file. The untagged type stays reachable
// as the target of the result, so callers should go on with the returned pointer to keep the name.
debug_model_type *debug_tag_type(debug_model *model, const char *name, debug_model_type *type) {
  if (name == nullptr || type == nullptr) return nullptr;
  if (model->current_file == nullptr) {
    report("debug_tag_type: no current file");
    return nullptr;
  }
  // Tagging again with the same name returns the type unchanged and adds no second record. A
  // different name is refused, since a tagged type carries one tag only.
  if (type->kind == DEBUG_KIND_TAG_NAME) {
    if (strcmp(type->name->name, name) == 0) return type;
    report("debug_tag_type: extra tag attempted");
    return nullptr;
  }
  debug_model_type *tagged = new_type(model, DEBUG_KIND_TAG_NAME, 0);
  debug_model_name *record =
      namespace_append(model, &model->current_file->names, name, DEBUG_OBJECT_TAG, DEBUG_BINDING_NAME_ONLY);
  record->type = tagged;
  tagged->name = record;
  tagged->target = type;
  // An existing entry is not overwritten, so for a repeated tag name debug_lookup_tag with kind 0
  // keeps returning the first one recorded.
  model->tag_index.emplace(name, tagged);
  return tagged;
}

// Makes a named type whose body is not known, with size 0 and no class record, so a reader must
// test klass before using it. The range check relies on the struct, union, class and enumeration
// kinds being numbered next to each other.
debug_model_type *debug_make_undefined_type(debug_model *model, const char *name, uint32_t kind) {
  if (name == nullptr) return nullptr;
  if (kind < DEBUG_KIND_STRUCT || kind > DEBUG_KIND_ENUMERATION) {
    report("debug_make_undefined_type: unsupported kind");
    return nullptr;
  }
  return debug_tag_type(model, name, new_type(model, kind, 0));
}

// Stands in for a type that is not known yet. The slot is read again at each lookup, so filling it
// later resolves the reference without touching this record; it must therefore stay valid as long
// as the type is used. Until then debug_name_of answers with the tag.
debug_model_type *debug_new_forward_type(debug_model *model, debug_model_type **slot, const char *tag) {
  debug_model_type *type = new_type(model, DEBUG_KIND_FORWARD, 0);
  type->slot = slot;
  type->forward_tag = tag;
  return type;
}

debug_model_type *debug_new_void_type(debug_model *model) { return new_type(model, DEBUG_KIND_VOID_TYPE, 0); }

debug_model_type *debug_new_integer_type(debug_model *model, uint32_t size, bool is_unsigned) {
  debug_model_type *type = new_type(model, DEBUG_KIND_INTEGER, size);
  type->flag = is_unsigned;
  return type;
}

debug_model_type *debug_new_floating_type(debug_model *model, uint32_t size) {
  return new_type(model, DEBUG_KIND_FLOATING, size);
}
debug_model_type *debug_new_complex_type(debug_model *model, uint32_t size) {
  return new_type(model, DEBUG_KIND_COMPLEX_FLOAT, size);
}
debug_model_type *debug_new_boolean_type(debug_model *model, uint32_t size) {
  return new_type(model, DEBUG_KIND_BOOLEAN, size);
}

debug_model_type *debug_new_struct_type(debug_model *model, bool is_struct, uint32_t size,
                                        debug_model_field **fields) {
  debug_model_type *type = new_type(model, is_struct ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, size);
  type->klass = debug_new<debug_model_class>(model);
  type->klass->fields = fields;
  return type;
}

// Like debug_new_struct_type, but with bases, methods and a virtual table base. The arrays are
// stored by pointer, not copied.
debug_model_type *debug_new_class_type(debug_model *model, bool is_struct, uint32_t size,
                                       debug_model_field **fields, debug_model_base **bases,
                                       debug_model_method **methods, debug_model_type *vptrbase, bool own_vptr) {
  debug_model_type *type = new_type(model, is_struct ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, size);
  type->klass = debug_new<debug_model_class>(model);
  type->klass->fields = fields;
  type->klass->bases = bases;
  type->klass->methods = methods;
  // A class with its own table pointer refers to itself and the vptrbase argument is ignored. Code
  // that follows vptrbase must expect this loop.
  type->klass->vptrbase = own_vptr ? type : vptrbase;
  return type;
}

debug_model_type *debug_new_enumeration_type(debug_model *model, const char **names, int64_t *values) {
  debug_model_type *type = new_type(model, DEBUG_KIND_ENUMERATION, 0);
  type->enum_names = names;
  type->enum_values = values;
  return type;
}

// Each type remembers its pointer type, so asking twice for the same target returns the same
// object. A size set on it with debug_set_type_size is thus seen by everyone who shares it.
// Reference and qualified types are made anew on each call.
debug_model_type *debug_new_pointer_type(debug_model *model, debug_model_type *target) {
  if (target == nullptr) return nullptr;
  if (target->pointer) return target->pointer;
  debug_model_type *type = new_type(model, DEBUG_KIND_POINTER_TO, 0);
  type->target = target;
  target->pointer = type;
  return type;
}

// The return type is stored as the target and varargs in flag. That field has a different meaning
// for each kind, such as unsigned for integers or string for arrays, so read it only after
// checking the kind.
debug_model_type *debug_new_function_type(debug_model *model, debug_model_type *return_type,
                                          debug_model_type **args, bool varargs) {
  if (return_type == nullptr) return nullptr;
  debug_model_type *type = new_type(model, DEBUG_KIND_FUNCTION_TYPE, 0);
  type->target = return_type;
  type->args = args;
  type->flag = varargs;
  return type;
}

namespace {
// Builds the kinds that wrap one other type. A null target gives null, so a failed inner
// constructor passes its failure outwards through nested calls.
debug_model_type *unary(debug_model *model, uint32_t kind, debug_model_type *target) {
  if (target == nullptr) return nullptr;
  debug_model_type *type = new_type(model, kind, 0);
  type->target = target;
  return type;
}
}  // namespace

debug_model_type *debug_new_reference_type(debug_model *model, debug_model_type *target) {
  return unary(model, DEBUG_KIND_REFERENCE_TO, target);
}
debug_model_type *debug_new_const_type(debug_model *model, debug_model_type *target) {
  return unary(model, DEBUG_KIND_CONST_QUALIFIED, target);
}
debug_model_type *debug_new_volatile_type(debug_model *model, debug_model_type *target) {
  return unary(model, DEBUG_KIND_VOLATILE_QUALIFIED, target);
}

// The index type becomes the target. The result is tested before the bounds are set because unary
// returns null for a null index.
debug_model_type *debug_new_subrange_type(debug_model *model, debug_model_type *index, int64_t low, int64_t high) {
  debug_model_type *type = unary(model, DEBUG_KIND_SUBRANGE, index);
  if (type) {
    type->low = low;
    type->high = high;
  }
  return type;
}

// The element type is the target and the range type sits in second. Both are checked first, so the
// result of unary can be used without another test.
debug_model_type *debug_new_array_type(debug_model *model, debug_model_type *element, debug_model_type *range,
                                       int64_t low, int64_t high, bool is_string) {
  if (element == nullptr || range == nullptr) return nullptr;
  debug_model_type *type = unary(model, DEBUG_KIND_ARRAY_OF, element);
  type->second = range;
  type->low = low;
  type->high = high;
  type->flag = is_string;
  return type;
}

debug_model_type *debug_new_set_type(debug_model *model, debug_model_type *element, bool bitstring) {
  debug_model_type *type = unary(model, DEBUG_KIND_SET_OF, element);
  if (type) type->flag = bitstring;
  return type;
}

debug_model_type *debug_new_member_offset_type(debug_model *model, debug_model_type *base,
                                               debug_model_type *target) {
  if (base == nullptr || target == nullptr) return nullptr;
  debug_model_type *type = unary(model, DEBUG_KIND_MEMBER_OFFSET, target);
  type->second = base;
  return type;
}

// The return type is the target, as in a plain function type, which lets debug_return_type_of and
// debug_param_types_of treat both kinds alike. The domain goes into second and may be null.
debug_model_type *debug_new_method_type(debug_model *model, debug_model_type *return_type,
                                        debug_model_type *domain, debug_model_type **args, bool varargs) {
  if (return_type == nullptr) return nullptr;
  debug_model_type *type = unary(model, DEBUG_KIND_METHOD_TYPE, return_type);
  type->second = domain;
  type->args = args;
  type->flag = varargs;
  return type;
}

debug_model_base *debug_new_base_class(debug_model *model, debug_model_type *type, uint32_t bitpos,
                                       bool is_virtual, uint32_t visibility) {
  debug_model_base *base = debug_new<debug_model_base>(model);
  base->type = type;
  base->bitpos = bitpos;
  base->is_virtual = is_virtual;
  base->visibility = visibility;
  return base;
}

debug_model_field *debug_new_field(debug_model *model, const char *name, debug_model_type *type, uint32_t bitpos,
                                   uint32_t bitsize, uint32_t visibility) {
  debug_model_field *field = debug_new<debug_model_field>(model);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  field->bitpos = bitpos;
  field->bitsize = bitsize;
  return field;
}

// Sets is_static, which tells readers to use physname instead of a bit position. The position and
// size are not set for such a member.
debug_model_field *debug_new_static_member(debug_model *model, const char *name, debug_model_type *type,
                                           const char *physname, uint32_t visibility) {
  debug_model_field *field = debug_new<debug_model_field>(model);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  field->is_static = 1;
  field->physname = physname;
  return field;
}

debug_model_method *debug_new_method(debug_model *model, const char *name, debug_model_variant **variants) {
  debug_model_method *method = debug_new<debug_model_method>(model);
  method->name = name;
  method->variants = variants;
  return method;
}

debug_model_variant *debug_new_method_variant(debug_model *model, const char *physname, debug_model_type *type,
                                              uint32_t visibility, bool is_const, bool is_volatile,
                                              uint64_t voffset, debug_model_type *context) {
  debug_model_variant *variant = debug_new<debug_model_variant>(model);
  variant->physname = physname;
  variant->type = type;
  variant->visibility = visibility;
  variant->is_const = is_const;
  variant->is_volatile = is_volatile;
  variant->voffset = voffset;
  variant->context = context;
  return variant;
}

// A static variant is an ordinary one with an all-ones voffset and no context, so that voffset
// value must not be used for a virtual method.
debug_model_variant *debug_new_static_method_variant(debug_model *model, const char *physname,
                                                     debug_model_type *type, uint32_t visibility, bool is_const,
                                                     bool is_volatile) {
  return debug_new_method_variant(model, physname, type, visibility, is_const, is_volatile, ~uint64_t{0}, nullptr);
}

// Filling in an unknown size of 0, or repeating the same size, is silent. Changing 4 to 8 prints a
// warning but still takes effect, and the call succeeds either way.
bool debug_set_type_size(debug_model *, debug_model_type *type, uint32_t size) {
  if (type->size != 0 && type->size != size) {
    // Flushes normal output first, so that the warning appears after the text already printed when
    // both streams go to the same place.
    fflush(stdout);
    fprintf(stderr, "Warning: changing type size from %d to %d\n", static_cast<int>(type->size),
            static_cast<int>(size));
  }
  type->size = size;
  return true;
}

namespace {
debug_model_type *find_typename(debug_model_namespace *space, const char *name) {
  if (!space || space->typedef_count == 0) return nullptr;
  for (debug_model_name *n = space->first; n; n = n->next)
    if (n->kind == DEBUG_OBJECT_TYPENAME && strcmp(n->name, name) == 0) return n->type;
  return nullptr;
}
}  // namespace

// Searches the open blocks from the innermost outwards, so an inner typedef hides an outer one,
// and then the index for the files of the current unit. The result is the typedef type itself, not
// its target. An unknown name gives null without a message.
debug_model_type *debug_find_named_type(debug_model *model, const char *name) {
  if (model->current_unit == nullptr) {
    report("debug_find_named_type: no current compilation unit");
    return nullptr;
  }
  for (debug_model_block *b = model->current_block; b; b = b->parent)
    if (debug_model_type *t = find_typename(b->names, name)) return t;
  auto found = model->typedef_index.find(name);
  return found == model->typedef_index.end() ? nullptr : found->second.second;
}

// Kind 0 accepts any tag and is answered from the index. A specific kind walks the files of all
// units in list order instead, because the index holds one entry per name and that entry may be of
// another kind.
debug_model_type *debug_lookup_tag(debug_model *model, const char *name, uint32_t kind) {
  if (kind == 0) {
    auto found = model->tag_index.find(name);
    return found == model->tag_index.end() ? nullptr : found->second;
  }
  for (debug_model_unit *u = model->first_unit; u; u = u->next)
    for (debug_model_file *f = u->first_file; f; f = f->next) {
      if (!f->names) continue;
      for (debug_model_name *n = f->names->first; n; n = n->next) {
        if (n->kind != DEBUG_OBJECT_TAG || strcmp(n->name, name) != 0) continue;
        // Compares the kind of the direct target without resolving it, so a tag placed on a
        // forward reference does not match a search for a struct.
        if (kind != 0 && n->type->target && n->type->target->kind != kind) continue;
        return n->type;
      }
    }
  return nullptr;
}

// Gives the kind of the type that debug_get_real_type arrives at, not of the outer record. Null,
// or a type that cannot be resolved, gives DEBUG_KIND_INVALID.
uint32_t debug_kind_of(debug_model *model, debug_model_type *type) {
  if (!type) return DEBUG_KIND_INVALID;
  debug_model_type *real = debug_get_real_type(model, type);
  return real ? real->kind : DEBUG_KIND_INVALID;
}

// Follows filled forward references until it meets a typedef or tag and returns that name. Any
// other kind has no name and gives null, so a pointer to a named struct is itself nameless. The
// guard ends the walk if forward references form a loop.
const char *debug_name_of(debug_model_type *type) {
  for (int guard = 0; type && guard < kDebugNestingLimit; ++guard) {
    if (type->kind == DEBUG_KIND_FORWARD) {
      if (type->slot == nullptr || *type->slot == nullptr) return type->forward_tag;
      type = *type->slot;
      continue;
    }
    if (type->kind == DEBUG_KIND_TYPEDEF_NAME || type->kind == DEBUG_KIND_TAG_NAME) return type->name->name;
    return nullptr;
  }
  return nullptr;
}

// The first nonzero size on the way wins. A typedef of size 0 over an integer of size 4 gives 4,
// but once the typedef has a size of its own, that one is returned. A result of 0 means unknown,
// as for a pointer whose size was never set.
uint32_t debug_size_of(debug_model_type *type) {
  for (int guard = 0; type && guard < kDebugNestingLimit; ++guard) {
    if (type->size != 0) return type->size;
    if (type->kind == DEBUG_KIND_FORWARD)
      type = type->slot ? *type->slot : nullptr;
    else if (type->kind == DEBUG_KIND_TYPEDEF_NAME || type->kind == DEBUG_KIND_TAG_NAME)
      type = type->target;
    else
      return 0;
  }
  return 0;
}

debug_model_type *debug_return_type_of(debug_model *model, debug_model_type *type) {
  debug_model_type *real = type ? debug_get_real_type(model, type) : nullptr;
  if (real && (real->kind == DEBUG_KIND_FUNCTION_TYPE || real->kind == DEBUG_KIND_METHOD_TYPE))
    return real->target;
  return nullptr;
}

// varargs is written only when the type is a function or method, so the caller should set it
// beforehand. It may be null if the answer is not wanted.
debug_model_type **debug_param_types_of(debug_model *model, debug_model_type *type, bool *varargs) {
  debug_model_type *real = type ? debug_get_real_type(model, type) : nullptr;
  if (real && (real->kind == DEBUG_KIND_FUNCTION_TYPE || real->kind == DEBUG_KIND_METHOD_TYPE)) {
    if (varargs) *varargs = real->flag != 0;
    return real->args;
  }
  return nullptr;
}

debug_model_type *debug_target_type_of(debug_model *model, debug_model_type *type) {
  debug_model_type *real = type ? debug_get_real_type(model, type) : nullptr;
  if (real && (real->kind == DEBUG_KIND_POINTER_TO || real->kind == DEBUG_KIND_REFERENCE_TO ||
               real->kind == DEBUG_KIND_CONST_QUALIFIED || real->kind == DEBUG_KIND_VOLATILE_QUALIFIED))
    return real->target;
  return nullptr;
}

debug_model_field **debug_fields_of(debug_model *model, debug_model_type *type) {
  debug_model_type *real = type ? debug_get_real_type(model, type) : nullptr;
  // The range test covers struct, union, class and union class, and relies on those kinds being
  // numbered together. klass is tested as well because debug_make_undefined_type creates such
  // kinds without a class record.
  if (real && real->kind >= DEBUG_KIND_STRUCT && real->kind <= DEBUG_KIND_UNION_CLASS && real->klass)
    return real->klass->fields;
  return nullptr;
}

debug_model_type *debug_field_type_of(const debug_model_field *field) { return field ? field->type : nullptr; }
const char *debug_field_name_of(const debug_model_field *field) { return field ? field->name : nullptr; }
int64_t debug_field_bitpos_of(const debug_model_field *field) {
  return field && !field->is_static ? field->bitpos : -1;
}
int64_t debug_field_bitsize_of(const debug_model_field *field) {
  return field && !field->is_static ? field->bitsize : -1;
}
uint32_t debug_field_visibility_of(const debug_model_field *field) {
  return field ? field->visibility : DEBUG_VISIBILITY_IGNORE;
}
// Gives null for an ordinary field, so a null result does not by itself show that the field
// pointer was null.
const char *debug_field_physname_of(const debug_model_field *field) {
  return field && field->is_static ? field->physname : nullptr;
}
