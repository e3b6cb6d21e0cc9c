// Writable dicts: defining types and variables, snapshots, serialisation by
// ctf_update, and the writers.
#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

#include "ctf-impl.h"

namespace {

// Builds a dict as linked definitions in memory and turns them into a serialised image on demand.
// The define functions check their arguments, and new types go through define_generic, which
// allots the next index, registers the name and marks the dict unsaved before the caller fills in
// the fields of the kind. Members, enumerators and variables are appended to lists. ctf_update
// lays everything out in one buffer, reopens it and swaps the result into the caller's dict, and
// the writers call it first. Snapshots pair a counter with the highest type index, and rolling
// back past the last update is refused.
void *int_key(uint32_t v) { return reinterpret_cast<void *>(static_cast<uintptr_t>(v)); }

// Rounds the bits up to whole bytes and then to a power of two: 12 bits give 2 bytes, 24 bits give
// 3 and so 4, 33 bits give 5 and so 8. Zero bits give size 0.
uint64_t size_for_bits(uint32_t bits) {
  if (bits == 0) return 0;
  uint64_t bytes = (static_cast<uint64_t>(bits) + 7) / 8, size = 1;
  while (size < bytes) size <<= 1;
  return size;
}

// A size above CTF_MAX_SIZE does not fit the short field, so the sentinel goes there and the value
// is split into two 32-bit halves. ctf_update tests for the sentinel to choose the longer record,
// so sizes should be set through this function.
void set_dtd_size(ctf_dyn_type *dtd, uint64_t size) {
  if (size > CTF_MAX_SIZE) {
    dtd->data.tr_size = CTF_LSIZE_SENT;
    dtd->data.tr_size_hi = static_cast<uint32_t>(size >> 32);
    dtd->data.tr_size_lo = static_cast<uint32_t>(size);
  } else {
    dtd->data.tr_size = static_cast<uint32_t>(size);
    dtd->data.tr_size_hi = dtd->data.tr_size_lo = 0;
  }
}

// Reads back what set_dtd_size stored, whichever of the two forms was used.
uint64_t dtd_size(const ctf_dyn_type *dtd) { return ctf_record_size(&dtd->data, nullptr); }

bool check_writable(ctf_file *fp) {
  if (fp->flags & LCTF_RDWR) return true;
  ctf_set_error(fp, CTF_ERR_READ_ONLY);
  return false;
}

// A referenced type must exist, but 0 (void) always does.
bool type_exists(ctf_file *fp, ctf_id_t type) {
  if (type == 0) return true;
  ctf_file *ofp = fp;
  return ctf_type_record_of(&ofp, type) != nullptr;
}

// The table a root name of this kind files under (forwards: the kind they stand for).
ctf_dyn_table *dyn_names(ctf_file *fp, uint32_t table_kind) { return ctf_name_table_of_kind(fp, table_kind)->dynamic; }

// Shared start of every define: a new definition with its identifier and name.
ctf_dyn_type *define_generic(ctf_file *fp, uint32_t flag, const char *name, uint32_t kind, uint32_t table_kind,
                             ctf_id_t *out) {
  // The checks and the growth of the pointer table come before the allocation, so these early
  // failures have nothing to undo.
  if (!check_writable(fp)) return nullptr;
  if (flag != CTF_DEFINE_ROOT && flag != CTF_DEFINE_HIDDEN) {
    ctf_set_error(fp, EINVAL);
    return nullptr;
  }
  if (fp->max_index >= CTF_MAX_TYPE_INDEX) {
    ctf_set_error(fp, CTF_ERR_TYPE_LIMIT);
    return nullptr;
  }
  if (ctf_grow_pointer_table(fp) < 0) return nullptr;
  auto *dtd = static_cast<ctf_dyn_type *>(std::calloc(1, sizeof(ctf_dyn_type)));
  if (!dtd) {
    ctf_set_error(fp, EAGAIN);
    return nullptr;
  }
  // Indexes start at 1, as 0 stands for void. ctf_index_to_type turns the index into the
  // identifier this dict uses.
  uint32_t index = fp->max_index + 1;
  dtd->type = ctf_index_to_type(fp, index);
  if (name && name[0]) {
    // The address of tr_name is registered with the string, so that the field is patched when the
    // string table is written. The definition must therefore stay where it is until the reference
    // is dropped.
    dtd->data.tr_name = ctf_str_add_with_ref(fp, name, &dtd->data.tr_name);
    if (dtd->data.tr_name == 0) {
      std::free(dtd);
      ctf_set_error(fp, EAGAIN);
      return nullptr;
    }
  }
  if (ctf_dyn_table_insert(fp->dyn_types, int_key(dtd->type), dtd) != 0) {
    ctf_str_drop_ref(fp, name, &dtd->data.tr_name);
    std::free(dtd);
    ctf_set_error(fp, EAGAIN);
    return nullptr;
  }
  // Just root types with a name can be found by name. A hidden type is reachable by its identifier
  // alone.
  if (flag == CTF_DEFINE_ROOT && name && name[0]) {
    char *key = strdup(name);
    // The table takes over the copied key once the insertion succeeds. On failure the steps are
    // undone in reverse: the key, the entry in dyn_types, the string reference and then the
    // definition.
    if (!key || ctf_dyn_table_insert(dyn_names(fp, table_kind), key, int_key(dtd->type)) != 0) {
      std::free(key);
      ctf_dyn_table_remove(fp->dyn_types, int_key(dtd->type));
      ctf_str_drop_ref(fp, name, &dtd->data.tr_name);
      std::free(dtd);
      ctf_set_error(fp, EAGAIN);
      return nullptr;
    }
  }
  // The index is taken after everything that can fail, so a failed define leaves no gap and the
  // next one gets the same number.
  fp->max_index = index;
  ctf_list_add_last(&fp->dyn_type_list, dtd);
  fp->flags |= LCTF_UNSAVED;
  dtd->data.tr_info = ctf_make_info(kind, flag, 0);
  *out = dtd->type;
  return dtd;
}

// Rebuilds the packed info word with a new count, keeping the kind and the root flag.
void set_vlen(ctf_dyn_type *dtd, uint32_t vlen) {
  dtd->data.tr_info = ctf_make_info(ctf_info_kind(dtd->data.tr_info), ctf_info_root(dtd->data.tr_info), vlen);
}

// Integers and floats share this path. The byte size is derived from the bit width, so a 24-bit
// integer occupies 4 bytes while enc keeps the exact 24.
ctf_id_t define_encoded(ctf_file *fp, uint32_t flag, const char *name, const ctf_encoding_info *enc, uint32_t kind) {
  if (!enc) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  ctf_id_t type;
  ctf_dyn_type *dtd = define_generic(fp, flag, name, kind, CTF_KIND_INTEGER, &type);
  if (!dtd) return CTF_ERR;
  set_dtd_size(dtd, size_for_bits(enc->enc_bits));
  dtd->enc = *enc;
  return type;
}

// Pointers and qualifiers have no name, and the size field holds the type they refer to.
ctf_id_t define_reference(ctf_file *fp, uint32_t flag, ctf_id_t ref, uint32_t kind) {
  if (ref == CTF_ERR) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  if (!check_writable(fp)) return CTF_ERR;
  if (!type_exists(fp, ref)) return CTF_ERR;
  ctf_id_t type;
  ctf_dyn_type *dtd = define_generic(fp, flag, nullptr, kind, CTF_KIND_POINTER, &type);
  if (!dtd) return CTF_ERR;
  dtd->data.tr_size = ref;
  // Remembers which pointer refers to a type, indexed by the target: if type 3 is an int and type
  // 7 a pointer to it, entry 3 becomes 7. A later pointer to the same target replaces the entry.
  // Void and types of the parent are left out, as the table covers this dict's own indexes.
  if (kind == CTF_KIND_POINTER && ref != 0 && ctf_type_is_local(fp, ref)) {
    uint32_t target = ref & fp->boundary;
    if (target < fp->pointer_capacity) fp->pointer_table[target] = type & fp->boundary;
  }
  return type;
}

// The existing forward of this name in the kind's tag table, or 0.
ctf_id_t forward_of(ctf_file *fp, uint32_t kind, const char *name) {
  if (!name || !name[0]) return 0;
  ctf_id_t t = ctf_find_raw_name(fp, kind, name);
  if (!t) return 0;
  ctf_dyn_type *dtd = ctf_dyn_type_of(fp, t);
  return dtd && ctf_info_kind(dtd->data.tr_info) == CTF_KIND_FORWARD ? t : 0;
}

// A forward of the same name is completed in place and keeps its identifier, so pointers made to
// it earlier now refer to the full type. Otherwise a new definition is made. The flag is checked
// here because the forward path does not reach the check in define_generic.
ctf_id_t define_sou(ctf_file *fp, uint32_t flag, const char *name, uint32_t kind, uint64_t size) {
  if (!check_writable(fp)) return CTF_ERR;
  if (flag != CTF_DEFINE_ROOT && flag != CTF_DEFINE_HIDDEN) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  ctf_id_t type = forward_of(fp, kind, name);
  ctf_dyn_type *dtd;
  if (type) {
    dtd = ctf_dyn_type_of(fp, type);
    fp->flags |= LCTF_UNSAVED;
  } else {
    dtd = define_generic(fp, flag, name, kind, kind, &type);
    if (!dtd) return CTF_ERR;
  }
  // Overwrites the forward kind with the real one and starts from a count of 0.
  dtd->data.tr_info = ctf_make_info(kind, flag, 0);
  set_dtd_size(dtd, size);
  return type;
}

}  // namespace

// Unlike define_sou, this does not look for a forward, so it takes a new identifier each time.
// copy_inner uses it for structs and unions and fills in the members itself.
ctf_id_t ctf_define_sou_new(ctf_file *fp, uint32_t flag, const char *name, uint32_t kind, uint64_t size) {
  ctf_id_t type;
  ctf_dyn_type *dtd = define_generic(fp, flag, name, kind, kind, &type);
  if (!dtd) return CTF_ERR;
  set_dtd_size(dtd, size);
  return type;
}

namespace {

// Shared entry check for adding members. Only a type defined in this dict has a definition to
// append to; others give CTF_ERR_BAD_ID.
ctf_dyn_type *member_owner(ctf_file *fp, ctf_id_t type) {
  if (!check_writable(fp)) return nullptr;
  ctf_dyn_type *dtd = ctf_dyn_type_of(fp, type);
  if (!dtd) ctf_set_error(fp, CTF_ERR_BAD_ID);
  return dtd;
}

}  // namespace

int ctf_grow_pointer_table(ctf_file *fp) {
  if (!fp->pointer_table) {
    fp->pointer_table = static_cast<uint32_t *>(std::calloc(1024, sizeof(uint32_t)));
    if (!fp->pointer_table) return ctf_set_error(fp, ENOMEM);
    fp->pointer_capacity = 1024;
  }
  // Room is needed for the index about to be allotted, max_index + 1, hence a capacity of
  // max_index + 2. With capacity 1024, a max_index of 1022 still fits, while 1023 needs 1025
  // entries and grows the table by a quarter to 1280.
  if (static_cast<uint64_t>(fp->pointer_capacity) < static_cast<uint64_t>(fp->max_index) + 2) {
    uint64_t cap = static_cast<uint64_t>(fp->pointer_capacity) * 5 / 4;
    if (cap < static_cast<uint64_t>(fp->max_index) + 2) cap = static_cast<uint64_t>(fp->max_index) + 2;
    auto *grown = static_cast<uint32_t *>(std::realloc(fp->pointer_table, cap * sizeof(uint32_t)));
    if (!grown) return ctf_set_error(fp, ENOMEM);
    // realloc leaves the new part undefined, and 0 is the mark for no pointer, so the added
    // entries must be cleared.
    std::memset(grown + fp->pointer_capacity, 0, (cap - fp->pointer_capacity) * sizeof(uint32_t));
    fp->pointer_table = grown;
    fp->pointer_capacity = static_cast<uint32_t>(cap);
  }
  return 0;
}

int ctf_dtd_register(ctf_file *fp, ctf_dyn_type *dtd) {
  return ctf_dyn_table_insert(fp->dyn_types, int_key(dtd->type), dtd);
}

// Frees the definition with its argument and member storage and nothing else. The caller has to
// take it out of the list, the tables and the string references first, as ctf_roll_back does.
void ctf_dyn_type_free(ctf_file *, ctf_dyn_type *dtd) {
  std::free(dtd->args);
  for (auto *m = static_cast<ctf_dyn_member *>(ctf_list_first(&dtd->members)); m;) {
    auto *next = static_cast<ctf_dyn_member *>(ctf_list_next(m));
    std::free(m->name);
    std::free(m);
    m = next;
  }
  std::free(dtd);
}

void ctf_dyn_var_free(ctf_file *, ctf_dyn_var *dvd) {
  std::free(dvd->name);
  std::free(dvd);
}

ctf_dyn_var *ctf_dyn_var_of(ctf_file *fp, const char *name) {
  return static_cast<ctf_dyn_var *>(ctf_dyn_table_lookup(fp->dyn_vars, name));
}

// Opens a header with no content through the ordinary open path and then attaches the tables that
// hold new definitions. On failure it returns null with the code in errp, and the half-built dict
// is closed.
ctf_file *ctf_new_dict(int *errp) {
  ctf_debug_init();
  alignas(8) static const unsigned char empty_header[52] = {0xf2, 0xdf, CTF_VERSION_3};
  int err = 0;
  ctf_file *fp = ctf_open_buffers_ext(empty_header, sizeof empty_header, nullptr, 0, 0, nullptr, 0, nullptr, 1, &err);
  if (!fp) return ctf_set_open_error(errp, err ? err : EAGAIN);
  fp->dyn_types = ctf_dyn_table_create(ctf_hash_integer, ctf_hash_eq_integer, nullptr, nullptr);
  fp->dyn_vars = ctf_dyn_table_create(ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  bool ok = fp->dyn_types && fp->dyn_vars;
  for (auto &n : fp->names) {
    // These tables free their keys, as define_generic hands them copies made with strdup. The
    // variable table above does not, because its keys are the name fields of the variables
    // themselves.
    n.dynamic = ctf_dyn_table_create(ctf_hash_string, ctf_hash_eq_string, std::free, nullptr);
    ok = ok && n.dynamic;
  }
  // Starts above snapshot_last_update, because ctf_roll_back refuses a snapshot whose count is not
  // greater than the last update.
  fp->snapshot_counter = 1;
  if (!ok || ctf_grow_pointer_table(fp) < 0) {
    ctf_file_close(fp);
    return ctf_set_open_error(errp, EAGAIN);
  }
  return fp;
}

ctf_id_t ctf_define_integer(ctf_file *fp, uint32_t flag, const char *name, const ctf_encoding_info *enc) {
  return define_encoded(fp, flag, name, enc, CTF_KIND_INTEGER);
}

ctf_id_t ctf_define_float(ctf_file *fp, uint32_t flag, const char *name, const ctf_encoding_info *enc) {
  return define_encoded(fp, flag, name, enc, CTF_KIND_FLOAT);
}

ctf_id_t ctf_define_pointer(ctf_file *fp, uint32_t flag, ctf_id_t target) {
  return define_reference(fp, flag, target, CTF_KIND_POINTER);
}
ctf_id_t ctf_define_volatile(ctf_file *fp, uint32_t flag, ctf_id_t type) {
  return define_reference(fp, flag, type, CTF_KIND_VOLATILE);
}
ctf_id_t ctf_define_const(ctf_file *fp, uint32_t flag, ctf_id_t type) {
  return define_reference(fp, flag, type, CTF_KIND_CONST);
}
ctf_id_t ctf_define_restrict(ctf_file *fp, uint32_t flag, ctf_id_t type) {
  return define_reference(fp, flag, type, CTF_KIND_RESTRICT);
}

ctf_id_t ctf_define_typedef(ctf_file *fp, uint32_t flag, const char *name, ctf_id_t type) {
  if (type == CTF_ERR) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  if (!check_writable(fp) || !type_exists(fp, type)) return CTF_ERR;
  ctf_id_t id;
  ctf_dyn_type *dtd = define_generic(fp, flag, name, CTF_KIND_TYPEDEF, CTF_KIND_TYPEDEF, &id);
  if (!dtd) return CTF_ERR;
  dtd->data.tr_size = type;
  return id;
}

// Arrays carry no name. The description is copied into the definition, so the caller's structure
// need not outlive the call.
ctf_id_t ctf_define_array(ctf_file *fp, uint32_t flag, const ctf_array_desc *desc) {
  if (!desc) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  if (!check_writable(fp) || !type_exists(fp, desc->ad_contents) || !type_exists(fp, desc->ad_index)) return CTF_ERR;
  ctf_id_t id;
  ctf_dyn_type *dtd = define_generic(fp, flag, nullptr, CTF_KIND_ARRAY, CTF_KIND_ARRAY, &id);
  if (!dtd) return CTF_ERR;
  dtd->arr = *desc;
  return id;
}

// Replaces the description in place, so the identifier and whatever refers to it stay as they are.
// The type must be an array defined in this dict.
int ctf_set_array_info(ctf_file *fp, ctf_id_t type, const ctf_array_desc *desc) {
  if (!check_writable(fp)) return -1;
  ctf_dyn_type *dtd = ctf_dyn_type_of(fp, type);
  if (!dtd || ctf_info_kind(dtd->data.tr_info) != CTF_KIND_ARRAY) return ctf_set_error(fp, CTF_ERR_BAD_ID);
  dtd->arr = *desc;
  fp->flags |= LCTF_UNSAVED;
  return 0;
}

ctf_id_t ctf_define_function(ctf_file *fp, uint32_t flag, const ctf_function_desc *desc, const ctf_id_t *args) {
  if (!desc || (desc->fd_flags & ~CTF_FUNCTION_VARARGS) || (desc->fd_argc > 0 && !args)) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  // A variable-argument function is stored with one more argument, which is 0. Two arguments with
  // the flag set give a count of 3 and the list {a, b, 0}.
  uint64_t vlen = static_cast<uint64_t>(desc->fd_argc) + ((desc->fd_flags & CTF_FUNCTION_VARARGS) ? 1 : 0);
  if (vlen > CTF_MAX_VLEN) {
    ctf_set_error(fp, EOVERFLOW);
    return CTF_ERR;
  }
  if (!check_writable(fp) || !type_exists(fp, desc->fd_return)) return CTF_ERR;
  for (uint32_t i = 0; i < desc->fd_argc; ++i)
    if (!type_exists(fp, args[i])) return CTF_ERR;
  // calloc supplies the trailing 0 that marks variable arguments, as memcpy fills just the fd_argc
  // entries before it. At least one element is requested so that a null result means failure.
  auto *copy = static_cast<ctf_id_t *>(std::calloc(vlen ? vlen : 1, sizeof(ctf_id_t)));
  if (!copy) {
    ctf_set_error(fp, EAGAIN);
    return CTF_ERR;
  }
  if (desc->fd_argc) std::memcpy(copy, args, desc->fd_argc * sizeof(ctf_id_t));
  ctf_id_t id;
  ctf_dyn_type *dtd = define_generic(fp, flag, nullptr, CTF_KIND_FUNCTION, CTF_KIND_FUNCTION, &id);
  if (!dtd) {
    std::free(copy);
    return CTF_ERR;
  }
  dtd->data.tr_size = desc->fd_return;
  // The definition owns the copied list from here on, and ctf_dyn_type_free releases it. Before
  // this point a failure has to free it by hand.
  dtd->args = copy;
  set_vlen(dtd, static_cast<uint32_t>(vlen));
  return id;
}

ctf_id_t ctf_define_struct_sized(ctf_file *fp, uint32_t flag, const char *name, uint64_t size) {
  return define_sou(fp, flag, name, CTF_KIND_STRUCT, size);
}
ctf_id_t ctf_define_struct(ctf_file *fp, uint32_t flag, const char *name) {
  return define_sou(fp, flag, name, CTF_KIND_STRUCT, 0);
}
ctf_id_t ctf_define_union_sized(ctf_file *fp, uint32_t flag, const char *name, uint64_t size) {
  return define_sou(fp, flag, name, CTF_KIND_UNION, size);
}
ctf_id_t ctf_define_union(ctf_file *fp, uint32_t flag, const char *name) {
  return define_sou(fp, flag, name, CTF_KIND_UNION, 0);
}

ctf_id_t ctf_define_enum(ctf_file *fp, uint32_t flag, const char *name) {
  return define_sou(fp, flag, name, CTF_KIND_ENUM, fp->model->dm_int);
}

// Yields a slice over an enum, creating the enum if the name is unknown. An existing enum or enum
// forward is reused, so several encodings can share one enum.
ctf_id_t ctf_define_enum_encoded(ctf_file *fp, uint32_t flag, const char *name, const ctf_encoding_info *enc) {
  ctf_id_t type = name && name[0] ? ctf_find_raw_name(fp, CTF_KIND_ENUM, name) : 0;
  if (type) {
    int kind = ctf_raw_kind_of(fp, type);
    if (kind != CTF_KIND_ENUM && kind != CTF_KIND_FORWARD) {
      ctf_set_error(fp, CTF_ERR_NOT_INT_FP);
      return CTF_ERR;
    }
  } else {
    type = ctf_define_enum(fp, flag, name);
    if (type == CTF_ERR) return CTF_ERR;
  }
  return ctf_define_slice(fp, flag, type, enc);
}

ctf_id_t ctf_define_forward(ctf_file *fp, uint32_t flag, const char *name, uint32_t kind) {
  if (kind != CTF_KIND_STRUCT && kind != CTF_KIND_UNION && kind != CTF_KIND_ENUM) {
    ctf_set_error(fp, CTF_ERR_NOT_SUE);
    return CTF_ERR;
  }
  if (!check_writable(fp)) return CTF_ERR;
  // Any type found under this tag is returned, whether it is a forward or already complete, so
  // repeated forwards do not pile up.
  if (name && name[0])
    if (ctf_id_t existing = ctf_find_raw_name(fp, kind, name)) return existing;
  ctf_id_t id;
  ctf_dyn_type *dtd = define_generic(fp, flag, name, CTF_KIND_FORWARD, kind, &id);
  if (!dtd) return CTF_ERR;
  dtd->data.tr_size = kind;
  return id;
}

ctf_id_t ctf_define_slice(ctf_file *fp, uint32_t flag, ctf_id_t type, const ctf_encoding_info *enc) {
  if (!enc || type == CTF_ERR) {
    ctf_set_error(fp, EINVAL);
    return CTF_ERR;
  }
  if (enc->enc_bits > 255 || enc->enc_offset > 255) {
    ctf_set_error(fp, CTF_ERR_SLICE_OVERFLOW);
    return CTF_ERR;
  }
  if (!check_writable(fp)) return CTF_ERR;
  // The check looks through typedefs and qualifiers to the base type, but slice_type keeps the
  // type as it was passed, so those names are not lost.
  ctf_id_t resolved = ctf_resolve_type(fp, type);
  if (resolved == CTF_ERR) return CTF_ERR;
  int kind = ctf_raw_kind_of(fp, resolved);
  if (kind != CTF_KIND_INTEGER && kind != CTF_KIND_FLOAT && kind != CTF_KIND_ENUM) {
    ctf_set_error(fp, CTF_ERR_NOT_INT_FP);
    return CTF_ERR;
  }
  ctf_id_t id;
  ctf_dyn_type *dtd = define_generic(fp, flag, nullptr, CTF_KIND_SLICE, CTF_KIND_SLICE, &id);
  if (!dtd) return CTF_ERR;
  // The storage size follows from the slice's own width and not from the base type: a 5-bit slice
  // of a 32-bit integer has size 1.
  set_dtd_size(dtd, size_for_bits(enc->enc_bits));
  dtd->slice_type = type;
  dtd->slice_offset = static_cast<uint16_t>(enc->enc_offset);
  dtd->slice_bits = static_cast<uint16_t>(enc->enc_bits);
  return id;
}

int ctf_define_enumerator(ctf_file *fp, ctf_id_t type, const char *name, int32_t value) {
  if (!name) return ctf_set_error(fp, EINVAL);
  ctf_dyn_type *dtd = member_owner(fp, type);
  if (!dtd) return -1;
  if (ctf_info_kind(dtd->data.tr_info) != CTF_KIND_ENUM) return ctf_set_error(fp, CTF_ERR_NOT_ENUM);
  uint32_t vlen = ctf_info_vlen(dtd->data.tr_info);
  if (vlen >= CTF_MAX_VLEN) return ctf_set_error(fp, CTF_ERR_MEMBER_LIMIT);
  // Names must be unique within the enum, which costs a scan of the list for each addition. Equal
  // values are accepted.
  for (auto *m = static_cast<ctf_dyn_member *>(ctf_list_first(&dtd->members)); m;
       m = static_cast<ctf_dyn_member *>(ctf_list_next(m)))
    if (m->name && std::strcmp(m->name, name) == 0) return ctf_set_error(fp, CTF_ERR_DUPLICATE);
  auto *m = static_cast<ctf_dyn_member *>(std::calloc(1, sizeof(ctf_dyn_member)));
  char *copy = strdup(name);
  if (!m || !copy) {
    std::free(m);
    std::free(copy);
    return ctf_set_error(fp, EAGAIN);
  }
  m->name = copy;
  // Enumerators use the same node as struct members. They have no type, so the field holds
  // CTF_ERR, and ctf_update writes just the name and value.
  m->type = CTF_ERR;
  m->value = value;
  ctf_list_add_last(&dtd->members, m);
  set_vlen(dtd, vlen + 1);
  fp->flags |= LCTF_UNSAVED;
  return 0;
}

// Appends a member and updates the size and count of its owner. A bit_offset of all ones asks for
// the next aligned position. The size and alignment of the member are queried before anything is
// allocated or changed, so a member type without them leaves the owner untouched.
int ctf_define_member_at(ctf_file *fp, ctf_id_t type, const char *name, ctf_id_t member_type, uint64_t bit_offset) {
  ctf_dyn_type *dtd = member_owner(fp, type);
  if (!dtd) return -1;
  uint32_t kind = ctf_info_kind(dtd->data.tr_info);
  if (kind != CTF_KIND_STRUCT && kind != CTF_KIND_UNION) return ctf_set_error(fp, CTF_ERR_NOT_SOU);
  uint32_t vlen = ctf_info_vlen(dtd->data.tr_info);
  if (vlen >= CTF_MAX_VLEN) return ctf_set_error(fp, CTF_ERR_MEMBER_LIMIT);
  // Unnamed members may repeat; named ones may not.
  if (name && name[0])
    for (auto *m = static_cast<ctf_dyn_member *>(ctf_list_first(&dtd->members)); m;
         m = static_cast<ctf_dyn_member *>(ctf_list_next(m)))
      if (m->name && std::strcmp(m->name, name) == 0) return ctf_set_error(fp, CTF_ERR_DUPLICATE);
  int64_t msize = ctf_size_of(fp, member_type);
  if (msize < 0) return -1;
  int64_t malign = ctf_align_of(fp, member_type);
  if (malign < 0) return -1;
  auto *m = static_cast<ctf_dyn_member *>(std::calloc(1, sizeof(ctf_dyn_member)));
  char *copy = name && name[0] ? strdup(name) : nullptr;
  if (!m || (name && name[0] && !copy)) {
    std::free(m);
    std::free(copy);
    return ctf_set_error(fp, EAGAIN);
  }
  uint64_t size = dtd_size(dtd);
  // The head's l_prev points at the last node, or is null when the list is empty.
  auto *last = reinterpret_cast<ctf_dyn_member *>(dtd->members.l_prev);
  uint64_t offset = 0;
  if (kind == CTF_KIND_STRUCT && last && bit_offset == static_cast<uint64_t>(-1)) {
    // Finds the bit where the previous member ends. If its type has an encoding the exact bit
    // width counts, otherwise the size in bytes; if neither is known, the end is its start.
    uint64_t end = last->offset;
    ctf_id_t lt = ctf_resolve_type(fp, last->type);
    ctf_encoding_info enc;
    int64_t lsize;
    if (lt != CTF_ERR && ctf_encoding_of(fp, lt, &enc) == 0)
      end += enc.enc_bits;
    else if (lt != CTF_ERR && (lsize = ctf_size_of(fp, lt)) > 0)
      end += 8 * static_cast<uint64_t>(lsize);
    uint64_t align = malign > 0 ? static_cast<uint64_t>(malign) : 1;
    // Rounds the end up to a byte and then to the member's alignment. After a 32-bit integer at
    // offset 0, an 8-byte member aligned to 8 gives end 32, 4 bytes, rounded to 8: offset 64 and a
    // struct size of 16.
    uint64_t bytes = (end + 7) / 8;
    bytes = (bytes + align - 1) / align * align;
    offset = bytes * 8;
    size = bytes + static_cast<uint64_t>(msize);
  } else if (kind == CTF_KIND_STRUCT && bit_offset != static_cast<uint64_t>(-1)) {
    // An explicit offset is honoured for the first member too.
    offset = bit_offset;
    int64_t end = static_cast<int32_t>(static_cast<uint32_t>(bit_offset)) / 8 + msize;
    // The size grows when the member reaches past it and is otherwise kept. A 4-byte member at bit
    // 96 ends at byte 16, so a struct of 8 bytes becomes 16 and one of 32 stays 32.
    if (end > 0 && static_cast<uint64_t>(end) > size) size = static_cast<uint64_t>(end);
  } else {
    // Reached for unions and for the first member of a struct without an explicit offset. The
    // member is placed at 0 and the size becomes that of the largest member, unless it was larger
    // already.
    if (static_cast<uint64_t>(msize) > size) size = static_cast<uint64_t>(msize);
  }
  m->name = copy;
  m->type = member_type;
  m->offset = static_cast<uint32_t>(offset);
  m->value = -1;
  set_dtd_size(dtd, size);
  set_vlen(dtd, vlen + 1);
  ctf_list_add_last(&dtd->members, m);
  fp->flags |= LCTF_UNSAVED;
  return 0;
}

// Passes the all-ones offset, which asks for automatic placement.
int ctf_define_member(ctf_file *fp, ctf_id_t type, const char *name, ctf_id_t member_type) {
  return ctf_define_member_at(fp, type, name, member_type, static_cast<uint64_t>(-1));
}

// Wraps the member type in a hidden slice that carries the encoding and adds a member of that
// slice type. The type must itself be an integer, float or enum defined in this dict: typedefs are
// not followed here.
int ctf_define_member_encoded(ctf_file *fp, ctf_id_t type, const char *name, ctf_id_t member_type,
                              uint64_t bit_offset, const ctf_encoding_info *enc) {
  if (!check_writable(fp)) return -1;
  ctf_dyn_type *mt = ctf_dyn_type_of(fp, member_type);
  if (!mt) return ctf_set_error(fp, CTF_ERR_BAD_ID);
  uint32_t kind = ctf_info_kind(mt->data.tr_info);
  if (kind != CTF_KIND_INTEGER && kind != CTF_KIND_FLOAT && kind != CTF_KIND_ENUM)
    return ctf_set_error(fp, CTF_ERR_NOT_INT_FP);
  ctf_id_t slice = ctf_define_slice(fp, CTF_DEFINE_HIDDEN, member_type, enc);
  if (slice == CTF_ERR) return -1;
  return ctf_define_member_at(fp, type, name, slice, bit_offset);
}

int ctf_define_variable(ctf_file *fp, const char *name, ctf_id_t type) {
  if (!name) return ctf_set_error(fp, EINVAL);
  if (!check_writable(fp)) return -1;
  if (ctf_dyn_var_of(fp, name)) return ctf_set_error(fp, CTF_ERR_DUPLICATE);
  if (ctf_resolve_type(fp, type) == CTF_ERR) return -1;
  auto *v = static_cast<ctf_dyn_var *>(std::calloc(1, sizeof(ctf_dyn_var)));
  char *copy = strdup(name);
  if (!v || !copy) {
    std::free(v);
    std::free(copy);
    return ctf_set_error(fp, EAGAIN);
  }
  v->name = copy;
  v->type = type;
  // Variables have no index to compare against a snapshot, so each one records the counter at its
  // creation.
  v->snapshot = fp->snapshot_counter;
  // The key is the variable's own name, so an entry has to leave the table before ctf_dyn_var_free
  // runs.
  if (ctf_dyn_table_insert(fp->dyn_vars, v->name, v) != 0) {
    ctf_dyn_var_free(fp, v);
    return ctf_set_error(fp, EAGAIN);
  }
  ctf_list_add_last(&fp->dyn_var_list, v);
  fp->flags |= LCTF_UNSAVED;
  return 0;
}

ctf_snapshot_id ctf_mark_snapshot(ctf_file *fp) {
  // The upper half is the counter and the lower half the highest type index. Counter 2 with 5
  // types gives 0x200000005. The counter then moves on, so variables defined afterwards are told
  // apart from earlier ones.
  ctf_snapshot_id id = static_cast<uint64_t>(fp->snapshot_counter) << 32 | fp->max_index;
  fp->snapshot_counter++;
  return id;
}

// Removes types with an index above the mark and variables whose recorded counter is above the
// snapshot's. With the snapshot 0x200000005, type 6 and a variable recorded at 3 go, while type 5
// and a variable recorded at 2 stay.
int ctf_roll_back(ctf_file *fp, ctf_snapshot_id id) {
  if (!check_writable(fp)) return -1;
  uint32_t count = static_cast<uint32_t>(id >> 32), mark = static_cast<uint32_t>(id);
  // An update raises snapshot_last_update to the counter of that moment, so snapshots taken before
  // it are refused.
  if (fp->snapshot_last_update >= count) return ctf_set_error(fp, CTF_ERR_OVER_ROLLBACK);
  for (auto *d = static_cast<ctf_dyn_type *>(ctf_list_first(&fp->dyn_type_list)); d;) {
    // The successor is read first because the node may be freed in this pass.
    auto *next = static_cast<ctf_dyn_type *>(ctf_list_next(d));
    if ((d->type & fp->boundary) > mark) {
      uint32_t kind = ctf_info_kind(d->data.tr_info);
      const char *name = d->data.tr_name ? ctf_str_raw(fp, d->data.tr_name) : nullptr;
      if (name && name[0] && ctf_info_root(d->data.tr_info)) {
        ctf_dyn_table *names = dyn_names(fp, kind == CTF_KIND_FORWARD ? d->data.tr_size : kind);
        // The name is taken out only if it still leads to this type, so an entry that belongs to
        // another type is left alone.
        if (static_cast<ctf_id_t>(reinterpret_cast<uintptr_t>(ctf_dyn_table_lookup(names, name))) == d->type)
          ctf_dyn_table_remove(names, name);
      }
      if (kind == CTF_KIND_POINTER && d->data.tr_size && ctf_type_is_local(fp, d->data.tr_size)) {
        uint32_t target = d->data.tr_size & fp->boundary;
        // Cleared only if the entry still names this pointer, as a different pointer to the same
        // target may have replaced it.
        if (target < fp->pointer_capacity && fp->pointer_table[target] == (d->type & fp->boundary))
          fp->pointer_table[target] = 0;
      }
      // The string holds the address of tr_name, so the reference must go before the definition is
      // freed.
      if (name) ctf_str_drop_ref(fp, name, &d->data.tr_name);
      ctf_dyn_table_remove(fp->dyn_types, int_key(d->type));
      ctf_list_unlink(&fp->dyn_type_list, d);
      ctf_dyn_type_free(fp, d);
    }
    d = next;
  }
  for (auto *v = static_cast<ctf_dyn_var *>(ctf_list_first(&fp->dyn_var_list)); v;) {
    auto *next = static_cast<ctf_dyn_var *>(ctf_list_next(v));
    if (v->snapshot > count) {
      ctf_dyn_table_remove(fp->dyn_vars, v->name);
      ctf_list_unlink(&fp->dyn_var_list, v);
      ctf_dyn_var_free(fp, v);
    }
    v = next;
  }
  ctf_str_roll_back(fp, id);
  // The next type defined reuses the first index that was given up.
  fp->max_index = mark;
  fp->snapshot_counter = count;
  return 0;
}

// Builds a snapshot from the last update's counter plus one, the lowest count ctf_roll_back
// accepts, and the index stored by ctf_commit_types. A dict without unsaved changes is left as it
// is.
int ctf_discard_changes(ctf_file *fp) {
  if (!(fp->flags & LCTF_UNSAVED)) return 0;
  return ctf_roll_back(fp, static_cast<uint64_t>(fp->snapshot_last_update + 1) << 32 | fp->commit_mark);
}

int ctf_commit_types(ctf_file *fp) {
  if (!check_writable(fp)) return -1;
  fp->commit_mark = fp->max_index;
  return 0;
}

namespace {

// Bytes that follow the fixed part of a type record. ctf_update uses it both to size the buffer
// and to step through it, so it must agree with what the switch there writes for each kind.
uint64_t trailing_bytes(const ctf_dyn_type *d) {
  uint32_t vlen = ctf_info_vlen(d->data.tr_info);
  switch (ctf_info_kind(d->data.tr_info)) {
    case CTF_KIND_INTEGER: case CTF_KIND_FLOAT: return 4;
    case CTF_KIND_ARRAY: return 12;
    // Arguments are padded to an even count: 3 arguments take 16 bytes, not 12. The padding stays
    // 0 because the buffer comes from calloc.
    case CTF_KIND_FUNCTION: return 4ull * (vlen + (vlen & 1));
    case CTF_KIND_STRUCT: case CTF_KIND_UNION:
      // Large structs use 4 words per member in place of 3. The same threshold test picks the
      // layout when the members are written.
      return (d->data.tr_size >= CTF_LSTRUCT_THRESH ? 16ull : 12ull) * vlen;
    case CTF_KIND_ENUM: return 8ull * vlen;
    case CTF_KIND_SLICE: return 8;
    default: return 0;
  }
}

// What the comparison needs to turn a name offset into text while the new string table is not yet
// part of a dict.
struct var_sort_ctx {
  ctf_file *fp;
  const char *strtab;
  size_t length;
};

}  // namespace

// Serialises in passes: measure, write the records, write the string table, sort the variables,
// append the strings, then reopen the buffer and move the live state into the new dict. The fp
// pointer stays valid, but its header and buffer are replaced, so pointers to them taken earlier
// must not be used afterwards.
int ctf_update(ctf_file *fp) {
  if (!check_writable(fp)) return -1;
  if (!(fp->flags & LCTF_UNSAVED)) return 0;
  uint64_t nvars = 0, type_bytes = 0;
  for (auto *v = ctf_list_first(&fp->dyn_var_list); v; v = ctf_list_next(v)) nvars++;
  for (auto *d = static_cast<ctf_dyn_type *>(ctf_list_first(&fp->dyn_type_list)); d;
       d = static_cast<ctf_dyn_type *>(ctf_list_next(d)))
    type_bytes += (d->data.tr_size == CTF_LSIZE_SENT ? 20 : 12) + trailing_bytes(d);
  // The header takes 52 bytes, a variable 8, and a type 12 or 20 plus its trailing data. Two
  // variables and one integer give 52 + 16 + 16 = 84, with the types at offset 16 and the strings
  // at 32, both counted from the end of the header.
  uint64_t body = 52 + 8 * nvars + type_bytes;
  // The offsets in the header are 32 bits wide, so a larger body cannot be described.
  if (body > 0xffffffffu) return ctf_set_error(fp, EOVERFLOW);
  auto *buf = static_cast<unsigned char *>(std::calloc(1, body));
  if (!buf) return ctf_set_error(fp, EAGAIN);
  auto *h = reinterpret_cast<ctf_header_t *>(buf);
  h->cth_magic = CTF_DICT_MAGIC;
  h->cth_version = CTF_VERSION_3;
  h->cth_typeoff = static_cast<uint32_t>(8 * nvars);
  h->cth_stroff = static_cast<uint32_t>(8 * nvars + type_bytes);
  if ((fp->flags & LCTF_CHILD_DICT) && fp->parent_name)
    h->cth_parent_name = ctf_str_add_with_ref(fp, fp->parent_name, &h->cth_parent_name);
  if (fp->cu_name) h->cth_cu_name = ctf_str_add_with_ref(fp, fp->cu_name, &h->cth_cu_name);
  unsigned char *p = buf + 52;
  for (auto *v = static_cast<ctf_dyn_var *>(ctf_list_first(&fp->dyn_var_list)); v;
       v = static_cast<ctf_dyn_var *>(ctf_list_next(v))) {
    auto *rec = reinterpret_cast<uint32_t *>(p);
    // Registers the address of the field in the buffer, so that writing the string table puts the
    // final offset there. The buffer must not move or be reordered until that has happened.
    rec[0] = ctf_str_add_with_ref(fp, v->name, &rec[0]);
    rec[1] = v->type;
    p += 8;
  }
  for (auto *d = static_cast<ctf_dyn_type *>(ctf_list_first(&fp->dyn_type_list)); d;
       d = static_cast<ctf_dyn_type *>(ctf_list_next(d))) {
    auto *rec = reinterpret_cast<uint32_t *>(p);
    bool large = d->data.tr_size == CTF_LSIZE_SENT;
    rec[0] = 0;
    rec[1] = d->data.tr_info;
    rec[2] = d->data.tr_size;
    if (large) {
      rec[3] = d->data.tr_size_hi;
      rec[4] = d->data.tr_size_lo;
    }
    if (d->data.tr_name) {
      const char *name = ctf_str_raw(fp, d->data.tr_name);
      if (name) {
        rec[0] = ctf_str_add_with_ref(fp, name, &rec[0]);
        // The definition keeps a reference to its own name, so that every
        // update patches it with the offset in that update's table.
        ctf_str_drop_ref(fp, name, &d->data.tr_name);
        ctf_str_add_with_ref(fp, name, &d->data.tr_name);
      }
    }
    p += large ? 20 : 12;
    auto *t = reinterpret_cast<uint32_t *>(p);
    uint32_t vlen = ctf_info_vlen(d->data.tr_info);
    switch (ctf_info_kind(d->data.tr_info)) {
      case CTF_KIND_INTEGER: case CTF_KIND_FLOAT:
        // Packs the encoding into one word: format 1, offset 0 and 32 bits give 0x01000020.
        t[0] = d->enc.enc_format << 24 | d->enc.enc_offset << 16 | d->enc.enc_bits;
        break;
      case CTF_KIND_ARRAY:
        t[0] = d->arr.ad_contents;
        t[1] = d->arr.ad_index;
        t[2] = d->arr.ad_count;
        break;
      case CTF_KIND_FUNCTION:
        for (uint32_t i = 0; i < vlen; ++i) t[i] = d->args[i];
        break;
      case CTF_KIND_STRUCT: case CTF_KIND_UNION: {
        bool lmembers = d->data.tr_size >= CTF_LSTRUCT_THRESH;
        uint32_t *m = t;
        for (auto *dm = static_cast<ctf_dyn_member *>(ctf_list_first(&d->members)); dm;
             dm = static_cast<ctf_dyn_member *>(ctf_list_next(dm))) {
          m[0] = dm->name ? ctf_str_add_with_ref(fp, dm->name, &m[0]) : 0;
          if (lmembers) {
            // The long form has a separate word for the upper half of the offset. It is 0 because
            // members store their offset in 32 bits.
            m[1] = 0;
            m[2] = dm->type;
            m[3] = dm->offset;
            m += 4;
          } else {
            m[1] = dm->offset;
            m[2] = dm->type;
            m += 3;
          }
        }
        break;
      }
      case CTF_KIND_ENUM: {
        uint32_t *e = t;
        for (auto *dm = static_cast<ctf_dyn_member *>(ctf_list_first(&d->members)); dm;
             dm = static_cast<ctf_dyn_member *>(ctf_list_next(dm))) {
          e[0] = ctf_str_add_with_ref(fp, dm->name, &e[0]);
          e[1] = static_cast<uint32_t>(dm->value);
          e += 2;
        }
        break;
      }
      case CTF_KIND_SLICE: {
        t[0] = d->slice_type;
        uint16_t o = d->slice_offset, b = d->slice_bits;
        // The offset and the width share one word as two 16-bit values after the type, which makes
        // up the 8 bytes that trailing_bytes counts.
        std::memcpy(p + 4, &o, 2);
        std::memcpy(p + 6, &b, 2);
        break;
      }
      default:
        break;
    }
    p += trailing_bytes(d);
  }
  size_t strlen_out = 0;
  // Writes the table and patches the registered fields. The references are dropped straight
  // afterwards, also on failure, because many of them point into buf, which is about to be
  // reallocated or freed.
  char *strtab = ctf_str_write_table(fp, &strlen_out);
  ctf_str_drop_all_refs(fp);
  if (!strtab) {
    std::free(buf);
    return ctf_set_error(fp, EAGAIN);
  }
  var_sort_ctx ctx{fp, strtab, strlen_out};
  // Variables are put in order of name. This has to wait for the string table, since until then
  // the records hold no final offsets, and moving a record earlier would leave its registered
  // address pointing at another one.
  ctf_sort_with_arg(
      buf + 52, nvars, 8,
      [](const void *a, const void *b, void *arg) {
        auto *c = static_cast<var_sort_ctx *>(arg);
        const char *na = ctf_str_raw_in(c->fp, ctf_get32(a), c->strtab, c->length);
        const char *nb = ctf_str_raw_in(c->fp, ctf_get32(b), c->strtab, c->length);
        return std::strcmp(na ? na : "", nb ? nb : "");
      },
      &ctx);
  // Makes room for the strings after the records. The block may move, so h, p and other pointers
  // into the old one are dead from here on.
  auto *grown = static_cast<unsigned char *>(ctf_buffer_realloc(fp, buf, body + strlen_out));
  if (!grown) {
    std::free(buf);
    std::free(strtab);
    return ctf_set_error(fp, EAGAIN);
  }
  buf = grown;
  std::memcpy(buf + body, strtab, strlen_out);
  std::free(strtab);
  reinterpret_cast<ctf_header_t *>(buf)->cth_str_len = static_cast<uint32_t>(strlen_out);
  int err = 0;
  // Opening the new image runs it through the normal reader. If that fails, fp still holds its
  // definitions and remains marked unsaved.
  ctf_file *nfp = ctf_open_buffers_ext(buf, body + strlen_out, nullptr, 0, 0, nullptr, 0, nullptr, 1, &err);
  if (!nfp) {
    std::free(buf);
    return ctf_set_error(fp, err);
  }
  // The new dict becomes the owner of the buffer, so the error paths above that free it no longer
  // apply.
  ctf_take_buffer(nfp, buf, body + strlen_out);
  // Releases the string atoms created by the open, because the ones of the old dict replace them
  // below.
  ctf_str_atoms_free(nfp);
  // The new dict takes over everything the old one built up.
  nfp->model = fp->model;
  nfp->parent = fp->parent;
  // The reference to the parent moves over with the pointer, so freeing the old dict must not see
  // it.
  fp->parent = nullptr;
  nfp->ref_count = fp->ref_count;
  nfp->flags = fp->flags & ~LCTF_UNSAVED;
  // What the dict owns is moved with std::exchange, which leaves null or an empty list behind. A
  // new owning field in ctf_file has to be added here too, or it is lost with the old dict.
  nfp->dyn_types = std::exchange(fp->dyn_types, nullptr);
  nfp->dyn_type_list = std::exchange(fp->dyn_type_list, ctf_list{});
  nfp->dyn_vars = std::exchange(fp->dyn_vars, nullptr);
  nfp->dyn_var_list = std::exchange(fp->dyn_var_list, ctf_list{});
  nfp->max_index = fp->max_index;
  nfp->commit_mark = fp->commit_mark;
  // With the counter at 3, the last update becomes 3 and the counter 4, so a snapshot marked from
  // now on has a higher count than the update and can be rolled back to.
  nfp->snapshot_counter = fp->snapshot_counter + 1;
  nfp->snapshot_last_update = fp->snapshot_counter;
  nfp->pointer_table = std::exchange(fp->pointer_table, nullptr);
  nfp->pointer_capacity = fp->pointer_capacity;
  nfp->atoms = std::exchange(fp->atoms, nullptr);
  nfp->provisional_strings = std::exchange(fp->provisional_strings, nullptr);
  nfp->next_provisional = fp->next_provisional;
  nfp->external_strings = std::exchange(fp->external_strings, nullptr);
  for (int i = 0; i < 4; ++i) nfp->names[i].dynamic = std::exchange(fp->names[i].dynamic, nullptr);
  nfp->link_inputs = std::exchange(fp->link_inputs, nullptr);
  nfp->link_outputs = std::exchange(fp->link_outputs, nullptr);
  nfp->link_type_mapping = std::exchange(fp->link_type_mapping, nullptr);
  nfp->link_unit_mapping = std::exchange(fp->link_unit_mapping, nullptr);
  nfp->link_input_order = std::exchange(fp->link_input_order, ctf_list{});
  nfp->link_output_order = std::exchange(fp->link_output_order, ctf_list{});
  nfp->link_name_changer = fp->link_name_changer;
  nfp->link_name_changer_arg = fp->link_name_changer_arg;
  nfp->copy_set = std::exchange(fp->copy_set, nullptr);
  nfp->user_data = fp->user_data;
  nfp->archive = fp->archive;
  nfp->parent_name_owned = std::exchange(fp->parent_name_owned, nullptr);
  nfp->cu_name_owned = std::exchange(fp->cu_name_owned, nullptr);
  if (nfp->parent_name_owned) nfp->parent_name = nfp->parent_name_owned;
  if (nfp->cu_name_owned) nfp->cu_name = nfp->cu_name_owned;
  // Exchanges the contents and not the pointers, so callers keep their fp. Afterwards nfp holds
  // the old image with its shared state already moved out.
  std::swap(*fp, *nfp);
  // The old reference count came along in the swap; it is set to 1 before the old contents are
  // freed, as they now have a single owner.
  nfp->ref_count = 1;
  ctf_file_free(nfp);
  return 0;
}

namespace {
int write_header_and_data(ctf_file *fp, int fd, const ctf_header_t &h, const void *data, size_t size) {
  if (int err = ctf_write_all(fd, &h, sizeof h)) return ctf_set_error(fp, err);
  if (int err = ctf_write_all(fd, data, size)) return ctf_set_error(fp, err);
  return 0;
}

// Compresses the data area; null with the error stored on failure.
unsigned char *compress_data(ctf_file *fp, uLongf *out_size) {
  uLongf bound = compressBound(fp->data_size);
  auto *out = static_cast<unsigned char *>(std::malloc(bound ? bound : 1));
  if (!out) {
    ctf_set_error(fp, CTF_ERR_ZALLOC);
    return nullptr;
  }
  // On input bound is the room available and on output the length actually written. The caller
  // frees the returned block.
  int rc = compress(out, &bound, fp->ctf_buf, fp->data_size);
  if (rc != Z_OK) {
    ctf_debug_print("zlib deflate err: %s\n", zError(rc));
    std::free(out);
    ctf_set_error(fp, CTF_ERR_COMPRESS);
    return nullptr;
  }
  *out_size = bound;
  return out;
}
}  // namespace

// The update comes before the header and data are read, because it may replace both.
int ctf_write_fd(ctf_file *fp, int fd) {
  if (ctf_update(fp) < 0) return -1;
  return write_header_and_data(fp, fd, *fp->header, fp->ctf_buf, fp->data_size);
}

int ctf_write_compressed(ctf_file *fp, int fd) {
  if (ctf_update(fp) < 0) return -1;
  // The flag is set on a copy, since the data held in memory stays uncompressed and its own header
  // has to keep saying so.
  ctf_header_t h = *fp->header;
  h.cth_flags |= CTF_F_COMPRESS;
  uLongf size;
  unsigned char *data = compress_data(fp, &size);
  if (!data) return -1;
  int rc = write_header_and_data(fp, fd, h, data, size);
  std::free(data);
  return rc;
}

int ctf_write_gz(ctf_file *fp, void *gz_stream) {
  // Brought up to date first, so that what is written is the dict as it stands.
  if (ctf_update(fp) < 0) return -1;
  auto gz = static_cast<gzFile>(gz_stream);
  auto put = [&](const void *data, size_t size) {
    auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
      // gzwrite takes an unsigned length and returns an int, so the data goes out in pieces of at
      // most 1 GiB, whose length fits both. A result of 0 or less ends the write as failed.
      unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
      int n = gzwrite(gz, p, chunk);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  };
  if (!put(fp->header, sizeof(ctf_header_t)) || !put(fp->ctf_buf, fp->data_size))
    return ctf_set_error(fp, errno ? errno : EIO);
  return 0;
}

// Returns a malloc block of header and data that the caller must free, with its length in *size.
// Data shorter than the threshold is stored as it is and the rest is compressed: with a threshold
// of 4096, 4095 bytes stay plain and 4096 are compressed. On failure it returns null and leaves
// *size alone.
unsigned char *ctf_write_to_memory(ctf_file *fp, size_t *size, size_t threshold) {
  if (ctf_update(fp) < 0) return nullptr;
  ctf_header_t h = *fp->header;
  if (fp->data_size < threshold) {
    h.cth_flags &= ~CTF_F_COMPRESS;
    auto *out = static_cast<unsigned char *>(std::malloc(52 + fp->data_size));
    if (!out) {
      ctf_set_error(fp, ENOMEM);
      return nullptr;
    }
    std::memcpy(out, &h, 52);
    std::memcpy(out + 52, fp->ctf_buf, fp->data_size);
    *size = 52 + fp->data_size;
    return out;
  }
  h.cth_flags |= CTF_F_COMPRESS;
  uLongf csize;
  unsigned char *data = compress_data(fp, &csize);
  if (!data) return nullptr;
  auto *out = static_cast<unsigned char *>(std::malloc(52 + csize));
  if (!out) {
    std::free(data);
    ctf_set_error(fp, ENOMEM);
    return nullptr;
  }
  std::memcpy(out, &h, 52);
  std::memcpy(out + 52, data, csize);
  std::free(data);
  *size = 52 + csize;
  return out;
}
