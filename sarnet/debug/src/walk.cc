// The writer walk over a finished model, with real-type resolution and
// structural comparison. Every recursion carries a depth bounded by
// kDebugNestingLimit, so a hostile type graph ends with a message instead of
// exhausting the stack.
#include <debug/model.h>
#include <debug/reader.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Returns false in every case so that a failing caller can report and unwind in a single return
// statement. The text goes through "%s", so a percent sign in it is never read as a format.
bool report(const char *text) {
  debug_report_error("%s", text);
  return false;
}

// The range test needs the four aggregate kinds to stay contiguous in the enum, with STRUCT first
// and UNION_CLASS last.
bool is_aggregate(uint32_t kind) { return kind >= DEBUG_KIND_STRUCT && kind <= DEBUG_KIND_UNION_CLASS; }

// The depth guard of debug_write_type and debug_types_equal.
struct depth_guard {
  // debug_emit_block takes this guard too, so blocks, types and comparisons nested inside one
  // another all draw on the single write_depth counter.
  debug_model *model;
  bool ok;
  // The counter goes up even when the limit is exceeded, and the destructor takes it down in
  // either case, so an early return leaves write_depth balanced. The entry that brings the count
  // to exactly kDebugNestingLimit still passes; the next one gets ok == false and must return
  // without recursing.
  explicit depth_guard(debug_model *m) : model(m), ok(++m->write_depth <= kDebugNestingLimit) {}
  ~depth_guard() { --model->write_depth; }
};

// Writes each argument type in order and stores how many there were. The count is stored only on
// success, so a caller must not use it after a false return.
bool write_args(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_type **args,
                int *count) {
  // A missing list is not an empty one: null gives -1, while a list holding only its terminator
  // gives 0.
  if (args == nullptr) {
    *count = -1;
    return true;
  }
  int n = 0;
  for (; args[n]; ++n)
    if (!debug_write_type(model, ops, writer, args[n], nullptr)) return false;
  *count = n;
  return true;
}

// Writes a struct, union or class body, or just a reference if this walk has already written it.
// Member types are written before the call that adds the member, because add_field and its
// siblings receive no type argument and depend on what was written just before.
bool write_class(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_type *type,
                 const char *tag) {
  debug_model_class *c = type->klass;
  bool is_struct_kind = type->kind == DEBUG_KIND_STRUCT || type->kind == DEBUG_KIND_CLASS;
  // Plain structs and unions use the open_struct calls; the two class kinds use open_class, which
  // also carries vtable details.
  bool plain = type->kind == DEBUG_KIND_STRUCT || type->kind == DEBUG_KIND_UNION;
  // No class record means the body is unknown, so an empty aggregate is written with id 0, the
  // value used here for "no id".
  if (c == nullptr) {
    if (plain) return ops->open_struct(writer, tag, 0, is_struct_kind, type->size) && ops->close_struct(writer);
    return ops->open_class(writer, tag, 0, is_struct_kind, type->size, false, false) && ops->close_class(writer);
  }
  // Ids at or below base_id come from before this walk, so they count as unassigned and are
  // replaced.
  if (c->id <= model->base_id && !debug_assign_class_id(model, tag, type)) return false;
  if (c->mark == model->mark) return ops->push_tag_ref(writer, tag, c->id, type->kind);
  // The mark must be set before any member is written. In a struct whose field points to the
  // struct itself, the inner visit then finds the mark and pushes a tag reference; without it the
  // walk would recurse until the depth guard stopped it.
  c->mark = model->mark;
  if (plain) {
    if (!ops->open_struct(writer, tag, c->id, is_struct_kind, type->size)) return false;
    if (c->fields)
      for (debug_model_field **f = c->fields; *f; ++f) {
        if (!debug_write_type(model, ops, writer, (*f)->type, nullptr)) return false;
        if (!ops->add_field(writer, (*f)->name, (*f)->bitpos, (*f)->bitsize, (*f)->visibility)) return false;
      }
    return ops->close_struct(writer);
  }
  bool vtable = false, own = false;
  if (c->vptrbase) {
    vtable = true;
    // A class that is its own vptrbase is only flagged as such. Any other vptrbase is written out
    // here, ahead of open_class.
    if (c->vptrbase == type)
      own = true;
    else if (!debug_write_type(model, ops, writer, c->vptrbase, nullptr))
      return false;
  }
  if (!ops->open_class(writer, tag, c->id, is_struct_kind, type->size, vtable, own)) return false;
  if (c->fields)
    for (debug_model_field **f = c->fields; *f; ++f) {
      if (!debug_write_type(model, ops, writer, (*f)->type, nullptr)) return false;
      bool ok = (*f)->is_static ? ops->add_static_member(writer, (*f)->name, (*f)->physname, (*f)->visibility)
                                : ops->add_field(writer, (*f)->name, (*f)->bitpos, (*f)->bitsize, (*f)->visibility);
      if (!ok) return false;
    }
  if (c->bases)
    for (debug_model_base **b = c->bases; *b; ++b) {
      if (!debug_write_type(model, ops, writer, (*b)->type, nullptr)) return false;
      if (!ops->add_base_class(writer, (*b)->bitpos, (*b)->is_virtual, (*b)->visibility)) return false;
    }
  if (c->methods)
    for (debug_model_method **m = c->methods; *m; ++m) {
      if (!ops->open_method(writer, (*m)->name)) return false;
      if ((*m)->variants)
        for (debug_model_variant **v = (*m)->variants; *v; ++v) {
          if ((*v)->context && !debug_write_type(model, ops, writer, (*v)->context, nullptr)) return false;
          if (!debug_write_type(model, ops, writer, (*v)->type, nullptr)) return false;
          // A voffset with all bits set marks a static method, which has no vtable offset to hand
          // over.
          bool ok = (*v)->voffset == ~uint64_t{0}
                        ? ops->add_static_method_variant(writer, (*v)->physname, (*v)->visibility,
                                                         (*v)->is_const, (*v)->is_volatile)
                        : ops->add_method_variant(writer, (*v)->physname, (*v)->visibility, (*v)->is_const,
                                                  (*v)->is_volatile, (*v)->voffset, (*v)->context != nullptr);
          if (!ok) return false;
        }
      if (!ops->close_method(writer)) return false;
    }
  return ops->close_class(writer);
}

// Declared ahead because the comparison is mutually recursive: arrays, classes and the per-kind
// switch all call back into it.
bool types_equal(debug_model *model, debug_model_type *a, debug_model_type *b);

// Compares two null-terminated type lists element by element. A null list equals only another null
// list, not an empty one.
bool arrays_equal(debug_model *model, debug_model_type **a, debug_model_type **b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a && *b; ++a, ++b)
    if (!types_equal(model, *a, *b)) return false;
  // The loop stops at the shorter list, so both must be at their terminator; otherwise a list
  // would equal any longer list that begins with it.
  return *a == nullptr && *b == nullptr;
}

bool classes_equal(debug_model *model, debug_model_type *ta, debug_model_type *tb) {
  debug_model_class *a = ta->klass, *b = tb->klass;
  if (a == nullptr && b == nullptr) return true;
  if (a == nullptr || b == nullptr) return false;
  // A shared id from this walk means the two were already found equal, so the members need no
  // second look. Differing ids decide nothing here and fall through to the full comparison.
  if (a->id > model->base_id && a->id == b->id) return true;
  // Once presence matches for all four parts, the sections below can test only a's pointer and
  // still dereference b's.
  if ((a->fields == nullptr) != (b->fields == nullptr) || (a->bases == nullptr) != (b->bases == nullptr) ||
      (a->methods == nullptr) != (b->methods == nullptr) || (a->vptrbase == nullptr) != (b->vptrbase == nullptr))
    return false;
  if (a->fields) {
    debug_model_field **fa = a->fields, **fb = b->fields;
    for (; *fa && *fb; ++fa, ++fb) {
      debug_model_field *x = *fa, *y = *fb;
      // Comparing the first characters is a cheap filter before strcmp. Both names must be
      // non-null.
      if (x->name[0] != y->name[0] || strcmp(x->name, y->name) != 0 || x->visibility != y->visibility ||
          x->is_static != y->is_static)
        return false;
      // Static members are told apart by physname; only the others are compared by bit position
      // and size.
      if (x->is_static) {
        if (strcmp(x->physname, y->physname) != 0) return false;
      } else if (x->bitpos != y->bitpos || x->bitsize != y->bitsize) {
        return false;
      }
      // Field types are compared after resolving forwards, typedefs and tags, so a field declared
      // through a typedef matches one declared with the underlying type. A missing type or a
      // circular chain makes the classes unequal.
      debug_model_type *rx = x->type ? debug_get_real_type(model, x->type) : nullptr;
      debug_model_type *ry = y->type ? debug_get_real_type(model, y->type) : nullptr;
      if (rx == nullptr || ry == nullptr || !types_equal(model, rx, ry)) return false;
    }
    if (*fa || *fb) return false;
  }
  if (a->vptrbase && !types_equal(model, a->vptrbase, b->vptrbase)) return false;
  if (a->bases) {
    debug_model_base **ba = a->bases, **bb = b->bases;
    for (; *ba && *bb; ++ba, ++bb) {
      if ((*ba)->bitpos != (*bb)->bitpos || (*ba)->is_virtual != (*bb)->is_virtual ||
          (*ba)->visibility != (*bb)->visibility || !types_equal(model, (*ba)->type, (*bb)->type))
        return false;
    }
    if (*ba || *bb) return false;
  }
  if (a->methods) {
    debug_model_method **ma = a->methods, **mb = b->methods;
    for (; *ma && *mb; ++ma, ++mb) {
      if (strcmp((*ma)->name, (*mb)->name) != 0) return false;
      if (((*ma)->variants == nullptr) != ((*mb)->variants == nullptr)) return false;
    }
    if (*ma || *mb) return false;
  }
  return true;
}

// Compares two types whose kind and size types_equal has already matched, which is why only
// a->kind is switched on and sizes are not checked again.
bool compare_by_kind(debug_model *model, debug_model_type *a, debug_model_type *b) {
  switch (a->kind) {
    case DEBUG_KIND_TYPEDEF_NAME:
    case DEBUG_KIND_TAG_NAME:
      return strcmp(a->name->name, b->name->name) == 0 && types_equal(model, a->target, b->target);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return classes_equal(model, a, b);
    // enum_values runs parallel to the null-terminated enum_names. Order counts: the same
    // enumerators listed in a different order are unequal.
    case DEBUG_KIND_ENUMERATION: {
      if (a->enum_names == nullptr && b->enum_names == nullptr) return true;
      if (a->enum_names == nullptr || b->enum_names == nullptr) return false;
      size_t i = 0;
      for (; a->enum_names[i] && b->enum_names[i]; ++i)
        if (strcmp(a->enum_names[i], b->enum_names[i]) != 0 || a->enum_values[i] != b->enum_values[i])
          return false;
      return a->enum_names[i] == nullptr && b->enum_names[i] == nullptr;
    }
    case DEBUG_KIND_POINTER_TO:
    case DEBUG_KIND_REFERENCE_TO:
    case DEBUG_KIND_CONST_QUALIFIED:
    case DEBUG_KIND_VOLATILE_QUALIFIED:
      return types_equal(model, a->target, b->target);
    case DEBUG_KIND_FUNCTION_TYPE:
      return a->flag == b->flag && types_equal(model, a->target, b->target) && arrays_equal(model, a->args, b->args);
    case DEBUG_KIND_SUBRANGE:
      return a->low == b->low && a->high == b->high && types_equal(model, a->target, b->target);
    case DEBUG_KIND_ARRAY_OF:
      return a->low == b->low && a->high == b->high && a->flag == b->flag &&
             types_equal(model, a->target, b->target);
    case DEBUG_KIND_SET_OF:
      return a->flag == b->flag && types_equal(model, a->target, b->target);
    case DEBUG_KIND_MEMBER_OFFSET:
      return types_equal(model, a->second, b->second) && types_equal(model, a->target, b->target);
    case DEBUG_KIND_METHOD_TYPE:
      return a->flag == b->flag && types_equal(model, a->target, b->target) &&
             types_equal(model, a->second, b->second) && arrays_equal(model, a->args, b->args);
    default:
      return false;
  }
}

// Structural equality that survives recursive types. Each pass follows forwards to their targets,
// tries pointer identity, peels a typedef off if the other side is a tag, and otherwise compares
// kind, size and contents.
bool types_equal(debug_model *model, debug_model_type *a, debug_model_type *b) {
  depth_guard guard(model);
  if (!guard.ok) return report("debug_write_type: type nesting too deep");
  // Each restart strips one typedef level, so the bound ends a circular typedef chain, which then
  // counts as unequal.
  for (int restart = 0; restart < kDebugNestingLimit; ++restart) {
    if (a == nullptr || b == nullptr) return a == b;
    // Forwards are followed before the identity test, so an unresolved forward equals nothing, not
    // even itself. The counter stops a loop of forwards.
    for (int i = 0; a->kind == DEBUG_KIND_FORWARD; ++i) {
      if (i >= kDebugNestingLimit || a->slot == nullptr || *a->slot == nullptr) return false;
      a = *a->slot;
    }
    for (int i = 0; b->kind == DEBUG_KIND_FORWARD; ++i) {
      if (i >= kDebugNestingLimit || b->slot == nullptr || *b->slot == nullptr) return false;
      b = *b->slot;
    }
    if (a == b) return true;
    // A typedef is seen through only when the other side is a tag. With typedef T for tag foo
    // against tag foo, a becomes tag foo and the next pass compares like with like.
    if (a->kind == DEBUG_KIND_TYPEDEF_NAME && b->kind == DEBUG_KIND_TAG_NAME) {
      a = a->target;
      continue;
    }
    if (b->kind == DEBUG_KIND_TYPEDEF_NAME && a->kind == DEBUG_KIND_TAG_NAME) {
      b = b->target;
      continue;
    }
    if (a->kind != b->kind || a->size != b->size) return false;
    // These kinds have no components, so they are settled here without an entry on compare_list.
    switch (a->kind) {
      case DEBUG_KIND_INTEGER:
        return a->flag == b->flag;
      case DEBUG_KIND_VOID_TYPE:
      case DEBUG_KIND_FLOATING:
      case DEBUG_KIND_COMPLEX_FLOAT:
      case DEBUG_KIND_BOOLEAN:
        return true;
      default:
        break;
    }
    // A pair already being compared further up the stack is assumed equal. For two copies of a
    // self-referential node, comparing the nodes leads through their pointer fields back to the
    // same pair; answering true ends the loop, and any real difference is still found by the outer
    // comparison.
    for (const debug_compare_entry &e : model->compare_list)
      if (e.a == a && e.b == b) return true;
    // Entries must be popped in step with the recursion: a pair left behind would later pass as
    // equal without being compared.
    model->compare_list.push_back({a, b});
    bool result = compare_by_kind(model, a, b);
    model->compare_list.pop_back();
    return result;
  }
  return false;
}

}  // namespace

// Walks each unit's files in order, emitting their names and interleaving line records. Any writer
// call that returns false stops the walk at once. Every unit needs at least one file, since
// first_file is dereferenced unchecked.
bool debug_write_all(debug_model *model, const debug_writer_ops *ops, void *writer) {
  // Ids above base_id belong to this walk. If class_id is 5 on entry, the first new class gets 6,
  // and a later walk starting at 6 treats that id as unassigned again.
  model->base_id = model->class_id;
  // Raising the mark makes every "already written" mark from an earlier walk stale without
  // visiting the model to clear them.
  model->mark += 1;
  // Old entries carry ids no higher than the new base_id; copying one into a class would leave it
  // looking unassigned.
  model->id_list.clear();
  model->compare_list.clear();
  model->write_depth = 0;
  for (debug_model_unit *unit = model->first_unit; unit; unit = unit->next) {
    model->line_cursor = unit->first_lines;
    model->line_index = 0;
    // begin_unit already names the first file, so begin_source_file is called only for the second
    // file onwards.
    if (!ops->begin_unit(writer, unit->first_file->name)) return false;
    for (debug_model_file *file = unit->first_file; file;) {
      if (file->names)
        for (debug_model_name *n = file->names->first; n; n = n->next)
          if (!debug_emit_name(model, ops, writer, n)) return false;
      file = file->next;
      if (file && !ops->begin_source_file(writer, file->name)) return false;
    }
    // Emits the lines left after the last function; the next unit resets the cursor, and they
    // would be lost.
    if (!debug_flush_lines(model, ops, writer, ~uint64_t{0})) return false;
  }
  return true;
}

// Emits pending line records in stored order up to, but not including, limit. The cursor lives in
// the model, so each call resumes where the last one stopped. With limit 0x40 and records at 0x38,
// 0x3c and 0x40, the first two are emitted and the third waits for a later call.
bool debug_flush_lines(debug_model *model, const debug_writer_ops *ops, void *writer, uint64_t limit) {
  while (model->line_cursor) {
    debug_model_lines *lines = model->line_cursor;
    // A chunk ends after ten entries or at the first all-ones line number, whichever comes first.
    if (model->line_index >= 10 || lines->line[model->line_index] == 0xFFFFFFFFu) {
      model->line_cursor = lines->next;
      model->line_index = 0;
      continue;
    }
    uint64_t address = lines->address[model->line_index];
    if (address >= limit) break;
    if (!ops->emit_line(writer, lines->file->name, lines->line[model->line_index], address)) return false;
    model->line_index += 1;
  }
  return true;
}

// Writes one named object, its type before the call that emits it. Typedefs and tags pass their
// own name down so that debug_write_type writes the definition instead of a reference; variables
// and constants pass none.
bool debug_emit_name(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_name *name) {
  switch (name->kind) {
    case DEBUG_OBJECT_TYPENAME:
      return debug_write_type(model, ops, writer, name->type, name) && ops->define_typedef(writer, name->name);
    case DEBUG_OBJECT_TAG:
      return debug_write_type(model, ops, writer, name->type, name) && ops->define_tag(writer, name->name);
    case DEBUG_OBJECT_VAR:
      return debug_write_type(model, ops, writer, name->type, nullptr) &&
             ops->emit_variable(writer, name->name, name->var_kind, name->value);
    case DEBUG_OBJECT_FUNC: {
      debug_model_function *f = name->function;
      // Lines before the function's start must go out before it is opened. This also requires a
      // non-null top_block.
      if (!debug_flush_lines(model, ops, writer, f->top_block->start)) return false;
      if (!debug_write_type(model, ops, writer, f->return_type, nullptr)) return false;
      if (!ops->open_function(writer, name->name, name->binding == DEBUG_BINDING_GLOBAL)) return false;
      for (debug_model_param *p = f->first_param; p; p = p->next) {
        if (!debug_write_type(model, ops, writer, p->type, nullptr)) return false;
        if (!ops->add_parameter(writer, p->name, p->kind, p->value)) return false;
      }
      for (debug_model_block *b = f->top_block; b; b = b->next)
        if (!debug_emit_block(model, ops, writer, b)) return false;
      return ops->close_function(writer);
    }
    case DEBUG_OBJECT_INTCONST:
      return ops->emit_int_constant(writer, name->name, name->value);
    case DEBUG_OBJECT_FLOATCONST:
      return ops->emit_float_constant(writer, name->name, name->float_value);
    case DEBUG_OBJECT_TYPEDCONST:
      return debug_write_type(model, ops, writer, name->type, nullptr) &&
             ops->emit_typed_constant(writer, name->name, name->value);
    default:
      return false;
  }
}

// Writes a block and its children, with the line records falling at the right side of each
// boundary: those before start precede the opening, those before end precede the closing.
bool debug_emit_block(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_block *block) {
  depth_guard guard(model);
  if (!guard.ok) return report("debug_write_type: type nesting too deep");
  if (!debug_flush_lines(model, ops, writer, block->start)) return false;
  // A nested block without names is not opened, but its children are still visited and so appear
  // directly inside the nearest shown block. A top-level block is always shown.
  bool shown = (block->names && block->names->first) || block->parent == nullptr;
  if (shown) {
    if (!ops->open_block(writer, block->start)) return false;
    for (debug_model_name *n = block->names ? block->names->first : nullptr; n; n = n->next)
      if (!debug_emit_name(model, ops, writer, n)) return false;
  }
  for (debug_model_block *child = block->first_child; child; child = child->next)
    if (!debug_emit_block(model, ops, writer, child)) return false;
  if (!debug_flush_lines(model, ops, writer, block->end)) return false;
  if (shown && !ops->close_block(writer, block->end)) return false;
  return true;
}

// Writes a type bottom-up: components first, then the call that combines them. A non-null name
// means this type is being defined under that name, which decides between a definition and a
// reference.
bool debug_write_type(debug_model *model, const debug_writer_ops *ops, void *writer, debug_model_type *type,
                      debug_model_name *name) {
  depth_guard guard(model);
  if (!guard.ok) return report("debug_write_type: type nesting too deep");
  if (type == nullptr) return ops->push_unknown_type(writer);

  if (type->kind == DEBUG_KIND_TYPEDEF_NAME || type->kind == DEBUG_KIND_TAG_NAME) {
    debug_model_name *n = type->name;
    // An already written typedef becomes a reference, while one met before its definition is
    // expanded through its target. A tag is written in full only when it is itself being defined;
    // anywhere else it becomes a reference, even ahead of its definition.
    if (n->mark == model->mark || (type->kind == DEBUG_KIND_TAG_NAME && n != name)) {
      if (type->kind == DEBUG_KIND_TYPEDEF_NAME) return ops->push_typedef_ref(writer, n->name);
      debug_model_type *real = debug_get_real_type(model, type);
      if (real == nullptr) return ops->push_unknown_type(writer);
      uint32_t id = 0;
      if (is_aggregate(real->kind) && real->klass) {
        // The id is fixed at the first reference. If a pointer to tag foo comes first and foo gets
        // id 6, the later definition finds that id and opens with 6 too.
        if (real->klass->id <= model->base_id && !debug_assign_class_id(model, n->name, real)) return false;
        id = real->klass->id;
      }
      return ops->push_tag_ref(writer, n->name, id, real->kind);
    }
    if (type->kind == DEBUG_KIND_TAG_NAME) {
      // Marked before descending, so that a use of this tag inside its own definition becomes a
      // reference.
      n->mark = model->mark;
      return debug_write_type(model, ops, writer, type->target, n);
    }
    if (name) name->mark = model->mark;
    return debug_write_type(model, ops, writer, type->target, nullptr);
  }

  const char *tag = nullptr;
  if (name) {
    name->mark = model->mark;
    // Only a tag name is handed on; an aggregate or enumeration defined directly under a typedef
    // is written with a null tag.
    if (name->kind == DEBUG_OBJECT_TAG) tag = name->name;
  }

  int count = 0;
  switch (type->kind) {
    case DEBUG_KIND_INVALID:
      return report("debug_write_type: illegal type encountered");
    case DEBUG_KIND_FORWARD:
      if (type->slot == nullptr || *type->slot == nullptr) return ops->push_unknown_type(writer);
      // The name travels through the forward, so a tag still reaches the aggregate behind it. A
      // loop of forwards ends at the depth guard.
      return debug_write_type(model, ops, writer, *type->slot, name);
    case DEBUG_KIND_VOID_TYPE:
      return ops->push_void(writer);
    case DEBUG_KIND_INTEGER:
      return ops->push_integer(writer, type->size, type->flag != 0);
    case DEBUG_KIND_FLOATING:
      return ops->push_floating(writer, type->size);
    case DEBUG_KIND_COMPLEX_FLOAT:
      return ops->push_complex(writer, type->size);
    case DEBUG_KIND_BOOLEAN:
      return ops->push_boolean(writer, type->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      return write_class(model, ops, writer, type, tag);
    case DEBUG_KIND_ENUMERATION:
      return ops->push_enumeration(writer, tag, type->enum_names, type->enum_values);
    case DEBUG_KIND_POINTER_TO:
      return debug_write_type(model, ops, writer, type->target, nullptr) && ops->make_pointer(writer);
    case DEBUG_KIND_REFERENCE_TO:
      return debug_write_type(model, ops, writer, type->target, nullptr) && ops->make_reference(writer);
    case DEBUG_KIND_CONST_QUALIFIED:
      return debug_write_type(model, ops, writer, type->target, nullptr) && ops->make_const(writer);
    case DEBUG_KIND_VOLATILE_QUALIFIED:
      return debug_write_type(model, ops, writer, type->target, nullptr) && ops->make_volatile(writer);
    case DEBUG_KIND_FUNCTION_TYPE:
      return debug_write_type(model, ops, writer, type->target, nullptr) &&
             write_args(model, ops, writer, type->args, &count) && ops->make_function(writer, count, type->flag != 0);
    case DEBUG_KIND_SUBRANGE:
      return debug_write_type(model, ops, writer, type->target, nullptr) &&
             ops->make_subrange(writer, type->low, type->high);
    case DEBUG_KIND_ARRAY_OF:
      return debug_write_type(model, ops, writer, type->target, nullptr) &&
             debug_write_type(model, ops, writer, type->second, nullptr) &&
             ops->make_array(writer, type->low, type->high, type->flag != 0);
    case DEBUG_KIND_SET_OF:
      return debug_write_type(model, ops, writer, type->target, nullptr) && ops->make_set(writer, type->flag != 0);
    case DEBUG_KIND_MEMBER_OFFSET:
      return debug_write_type(model, ops, writer, type->second, nullptr) &&
             debug_write_type(model, ops, writer, type->target, nullptr) && ops->make_member_offset(writer);
    case DEBUG_KIND_METHOD_TYPE:
      if (!debug_write_type(model, ops, writer, type->target, nullptr)) return false;
      if (!write_args(model, ops, writer, type->args, &count)) return false;
      if (type->second && !debug_write_type(model, ops, writer, type->second, nullptr)) return false;
      return ops->make_method_type(writer, type->second != nullptr, count, type->flag != 0);
    default:
      fflush(stdout);
      fprintf(stderr, "debug_write_type: internal error: type kind %u\n", type->kind);
      abort();
  }
}

// Gives a class its id for this walk, reusing the id of a structurally equal class with the same
// kind and tag. Calling it on anything but an aggregate with a class record aborts.
bool debug_assign_class_id(debug_model *model, const char *tag, debug_model_type *type) {
  if (!is_aggregate(type->kind) || type->klass == nullptr) {
    fflush(stdout);
    fprintf(stderr, "debug_assign_class_id: internal error\n");
    abort();
  }
  debug_model_class *c = type->klass;
  if (c->id > model->base_id) return true;
  // Searches from the newest entry back; the decrement inside the condition also copes with an
  // empty list. Untagged classes are matched only against untagged ones.
  for (size_t i = model->id_list.size(); i-- > 0;) {
    const debug_id_entry &e = model->id_list[i];
    if (e.type->kind != type->kind) continue;
    if ((e.tag == nullptr) != (tag == nullptr)) continue;
    if (tag && strcmp(e.tag, tag) != 0) continue;
    if (debug_types_equal(model, e.type, type)) {
      c->id = e.type->klass->id;
      return true;
    }
  }
  c->id = ++model->class_id;
  // The tag pointer is stored, not the text, so the string must stay alive for the rest of the
  // walk.
  model->id_list.push_back({type, tag});
  return true;
}

// Follows forwards, typedefs and tags to the first type of another kind. Returns null for a null
// type, a chain that ends in null or a cycle, but returns the forward itself when its slot is
// unresolved, so callers may still receive a FORWARD kind.
debug_model_type *debug_get_real_type(debug_model *model, debug_model_type *type) {
  (void)model;
  std::vector<debug_model_type *> chain;
  while (type) {
    if (type->kind != DEBUG_KIND_FORWARD && type->kind != DEBUG_KIND_TYPEDEF_NAME &&
        type->kind != DEBUG_KIND_TAG_NAME)
      return type;
    // A chain longer than any sensible nesting is treated as a cycle.
    bool cycle = chain.size() >= static_cast<size_t>(kDebugNestingLimit) ||
                 std::find(chain.begin(), chain.end(), type) != chain.end();
    if (cycle) {
      const char *name = debug_name_of(type);
      debug_report_error("debug_get_real_type: circular debug information for %s", name ? name : "<unnamed>");
      return nullptr;
    }
    chain.push_back(type);
    if (type->kind == DEBUG_KIND_FORWARD) {
      if (type->slot == nullptr || *type->slot == nullptr) return type;
      type = *type->slot;
    } else {
      type = type->target;
    }
  }
  return nullptr;
}

bool debug_types_equal(debug_model *model, debug_model_type *a, debug_model_type *b) {
  return types_equal(model, a, b);
}
