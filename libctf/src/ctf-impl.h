// The library's internal records: the open dict, its tables, the writable
// state and the helpers every part of the library shares.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cinttypes>
#include <cstring>

#include "libctf/ctf.h"
#include "ostrum/hash.h"

// Doubly linked list: the head's prev is the last element, its next the first.
// Every element starts with a ctf_list.
struct ctf_list {
  ctf_list *l_prev;
  ctf_list *l_next;
};
void ctf_list_add_last(ctf_list *list, void *element);
void ctf_list_add_first(ctf_list *list, void *element);
void ctf_list_unlink(ctf_list *list, void *element);
int ctf_list_is_empty(const ctf_list *list);
inline void *ctf_list_first(const ctf_list *list) { return list->l_next; }
inline void *ctf_list_next(const void *element) { return static_cast<const ctf_list *>(element)->l_next; }

// ---- hash tables ----
using ctf_hash_fn = uint32_t (*)(const void *key);
using ctf_eq_fn = int (*)(const void *a, const void *b);
using ctf_free_fn = void (*)(void *);

struct ctf_dyn_table {
  ostrum_hash_table *htab;
  ctf_free_fn key_free;
  ctf_free_fn value_free;
  ctf_hash_fn hash;
  ctf_eq_fn equal;
};

uint32_t ctf_hash_integer(const void *key);
int ctf_hash_eq_integer(const void *a, const void *b);
uint32_t ctf_hash_string(const void *key);
int ctf_hash_eq_string(const void *a, const void *b);
struct ctf_link_type_key {
  const ctf_file *tk_dict;
  uint32_t tk_index;
};
uint32_t ctf_hash_type_key(const void *key);
int ctf_hash_eq_type_key(const void *a, const void *b);

ctf_dyn_table *ctf_dyn_table_create(ctf_hash_fn hash, ctf_eq_fn equal, ctf_free_fn key_free, ctf_free_fn value_free);
int ctf_dyn_table_insert(ctf_dyn_table *table, void *key, void *value);
void ctf_dyn_table_remove(ctf_dyn_table *table, const void *key);
void *ctf_dyn_table_lookup(ctf_dyn_table *table, const void *key);
// Like lookup, but tells a stored null value from an absent key.
bool ctf_dyn_table_has(ctf_dyn_table *table, const void *key);
void ctf_dyn_table_empty(ctf_dyn_table *table);
using ctf_dyn_visit_fn = void (*)(void *key, void *value, void *arg);
void ctf_dyn_table_visit(ctf_dyn_table *table, ctf_dyn_visit_fn fn, void *arg);
using ctf_dyn_predicate_fn = int (*)(void *key, void *value, void *arg);
void ctf_dyn_table_visit_remove(ctf_dyn_table *table, ctf_dyn_predicate_fn fn, void *arg);
void ctf_dyn_table_destroy(ctf_dyn_table *table);
size_t ctf_dyn_table_count(ctf_dyn_table *table);

struct ctf_fixed_table;
ctf_fixed_table *ctf_fixed_table_create(size_t expected, ctf_hash_fn hash, ctf_eq_fn equal);
int ctf_fixed_table_insert(ctf_fixed_table *table, ctf_file *fp, ctf_id_t type, uint32_t name_offset);
int ctf_fixed_table_define(ctf_fixed_table *table, ctf_file *fp, ctf_id_t type, uint32_t name_offset);
ctf_id_t ctf_fixed_table_lookup(ctf_fixed_table *table, ctf_file *fp, const char *name);
size_t ctf_fixed_table_count(ctf_fixed_table *table);
void ctf_fixed_table_destroy(ctf_fixed_table *table);

// ---- on-disk layout (native order once opened) ----
struct ctf_header_t {
  uint16_t cth_magic;
  uint8_t cth_version;
  uint8_t cth_flags;
  uint32_t cth_parent_label;
  uint32_t cth_parent_name;
  uint32_t cth_cu_name;
  uint32_t cth_label_off;
  uint32_t cth_object_off;
  uint32_t cth_func_off;
  uint32_t cth_object_index_off;
  uint32_t cth_func_index_off;
  uint32_t cth_var_off;
  uint32_t cth_typeoff;
  uint32_t cth_stroff;
  uint32_t cth_str_len;
};
static_assert(sizeof(ctf_header_t) == 52);

struct ctf_type_record {
  uint32_t tr_name;
  uint32_t tr_info;
  uint32_t tr_size;  // also tr_type
  uint32_t tr_size_hi;
  uint32_t tr_size_lo;
};
constexpr uint32_t CTF_LSIZE_SENT = 0xffffffffu;
constexpr uint64_t CTF_MAX_SIZE = 0xfffffffeu;
constexpr uint64_t CTF_LSTRUCT_THRESH = 0x20000000u;
constexpr uint32_t CTF_MAX_VLEN = 0xffffffu;
constexpr uint32_t CTF_MAX_TYPE_INDEX = 0x7ffffffeu;

inline uint32_t ctf_info_kind(uint32_t info) { return info >> 26; }
inline uint32_t ctf_info_root(uint32_t info) { return (info >> 25) & 1; }
inline uint32_t ctf_info_vlen(uint32_t info) { return info & CTF_MAX_VLEN; }
inline uint32_t ctf_make_info(uint32_t kind, uint32_t root, uint32_t vlen) {
  return kind << 26 | (root & 1) << 25 | (vlen & CTF_MAX_VLEN);
}

// Byte access that needs no alignment.
inline uint32_t ctf_get32(const void *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t ctf_get16(const void *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void ctf_put32(void *p, uint32_t v) { std::memcpy(p, &v, 4); }

struct ctf_version_ops {
  uint32_t (*ctfo_get_kind)(uint32_t info);
  uint32_t (*ctfo_get_root)(uint32_t info);
  uint32_t (*ctfo_get_vlen)(uint32_t info);
  // Size of the record at p (within avail bytes) and its fixed length; false when it does not fit.
  bool (*ctfo_get_size_incr)(const unsigned char *p, size_t avail, uint64_t *size, size_t *incr, uint32_t *info,
                             uint32_t *type_or_size);
  // Trailing bytes, or -1 for a kind the version does not know.
  int64_t (*ctfo_get_trailing)(uint32_t kind, uint64_t size, uint32_t vlen);
};
extern const ctf_version_ops ctf_version_table[5];

struct ctf_data_model {
  const char *dm_name;
  int dm_code;
  int dm_pointer;
  int dm_char;
  int dm_short;
  int dm_int;
  int dm_long;
};
extern const ctf_data_model ctf_data_models[2];

struct ctf_name_lookup {
  const char *nl_prefix;
  size_t nl_length;
  int nl_table;  // index into the dict's four name tables
};
enum { CTF_NAMES_STRUCT = 0, CTF_NAMES_UNION = 1, CTF_NAMES_ENUM = 2, CTF_NAMES_OTHER = 3 };

struct ctf_name_table {
  ctf_fixed_table *fixed;
  ctf_dyn_table *dynamic;
};

struct ctf_str_ref {
  ctf_list list;
  uint32_t *field;
};
struct ctf_str_atom {
  ctf_list refs;
  char *text;
  uint32_t offset;
  uint32_t external_offset;
  uint32_t snapshot;
};

// ---- writable state ----
struct ctf_dyn_member {
  ctf_list list;
  char *name;
  ctf_id_t type;
  uint32_t offset;
  int32_t value;
};
struct ctf_dyn_type {
  ctf_list list;
  ctf_id_t type;
  ctf_type_record data;
  ctf_encoding_info enc;
  ctf_array_desc arr;
  ctf_id_t *args;
  ctf_list members;
  ctf_id_t slice_type;
  uint16_t slice_offset;
  uint16_t slice_bits;
};
struct ctf_dyn_var {
  ctf_list list;
  char *name;
  ctf_id_t type;
  uint32_t snapshot;
};

enum : uint32_t { LCTF_CHILD_DICT = 1, LCTF_RDWR = 2, LCTF_UNSAVED = 4 };

struct ctf_file {
  const ctf_version_ops *ops;
  ctf_header_t *header;
  uint8_t open_flags;
  ctf_section_ref data_section;
  ctf_section_ref sym_section;
  ctf_section_ref str_section;
  ctf_dyn_table *provisional_strings;  // offset -> text (not owned)
  ctf_dyn_table *external_strings;     // offset -> text (owned)
  void *fd_buffer;
  size_t fd_buffer_length;
  ctf_name_table names[4];
  ctf_name_lookup lookups[5];
  const char *own_strings;  // the dict's own string section
  size_t own_strings_length;
  const char *elf_strings;  // the ELF string table given at open
  size_t elf_strings_length;
  ctf_dyn_table *atoms;  // text -> ctf_str_atom
  uint64_t ref_count_made;
  uint32_t next_provisional;
  const unsigned char *base;
  unsigned char *owned_copy;
  const unsigned char *ctf_buf;
  size_t data_size;
  uint32_t *symbol_offsets;
  uint32_t symbol_count;
  uint32_t *type_offsets;
  uint32_t *pointer_table;
  uint32_t pointer_capacity;
  uint32_t var_offset_in_buf;
  uint32_t var_count;
  uint32_t max_index;
  const ctf_data_model *model;
  const char *cu_name;
  char *cu_name_owned;
  ctf_file *parent;
  const char *parent_label;
  const char *parent_name;
  char *parent_name_owned;
  uint32_t boundary;
  uint32_t ref_count;
  uint32_t flags;
  int32_t error;
  uint32_t version;
  // writable state
  ctf_dyn_table *dyn_types;  // id -> ctf_dyn_type
  ctf_list dyn_type_list;
  ctf_dyn_table *dyn_vars;  // name -> ctf_dyn_var
  ctf_list dyn_var_list;
  uint32_t commit_mark;
  uint32_t snapshot_counter;
  uint32_t snapshot_last_update;
  ctf_archive_handle *archive;
  // link state
  ctf_dyn_table *link_inputs;
  ctf_dyn_table *link_outputs;
  ctf_dyn_table *link_type_mapping;
  ctf_dyn_table *link_unit_mapping;
  ctf_link_name_changer_fn link_name_changer;
  void *link_name_changer_arg;
  // link input and output orders: the order things were added (names, owned)
  ctf_list link_input_order;
  ctf_list link_output_order;
  ctf_dyn_table *copy_set;
  char *lookup_scratch;
  size_t lookup_scratch_size;
  void *user_data;
};

// A list entry that remembers a name for ordered iteration of a table.
struct ctf_name_entry {
  ctf_list list;
  char *name;
};

// ---- internal services ----
ctf_file *ctf_set_open_error(int *errp, int code);
void ctf_debug_vprint(const char *format, va_list ap);
void ctf_set_base(ctf_file *fp, const ctf_header_t *header, const unsigned char *base);
int ctf_init_name_lookups(ctf_file *fp);

const char *ctf_str_raw(ctf_file *fp, uint32_t offset);
const char *ctf_str_text(ctf_file *fp, uint32_t offset);
const char *ctf_str_raw_in(ctf_file *fp, uint32_t offset, const char *table, size_t length);
uint32_t ctf_str_add_plain(ctf_file *fp, const char *text);
uint32_t ctf_str_add_with_ref(ctf_file *fp, const char *text, uint32_t *field);
int ctf_str_add_external_name(ctf_file *fp, const char *text, uint32_t offset);
void ctf_str_drop_ref(ctf_file *fp, const char *text, uint32_t *field);
void ctf_str_drop_all_refs(ctf_file *fp);
void ctf_str_roll_back(ctf_file *fp, ctf_snapshot_id id);
char *ctf_str_write_table(ctf_file *fp, size_t *length);
int ctf_str_atoms_create(ctf_file *fp);
void ctf_str_atoms_free(ctf_file *fp);
void *ctf_buffer_realloc(ctf_file *fp, void *buffer, size_t size);

char *ctf_text_append(char *text, const char *more);
char *ctf_text_append_keep(char *text, const char *more);
char *ctf_text_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int64_t ctf_read_at(int fd, void *buffer, size_t count, uint64_t offset);
// Reads the CTF archive open as fd (its whole size, checked for the archive's magic) into
// a new raw image, as ctf_arc_open does for a name; path only names it in messages. Null
// with *errp set.
unsigned char *ctf_arc_read_fd(int fd, const char *path, int *errp);
// Writes all of data, continuing after partial writes: 0 or an errno value.
int ctf_write_all(int fd, const void *data, size_t size);
struct ctf_elf64_sym {
  uint32_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint16_t st_shndx;
  uint64_t st_value;
  uint64_t st_size;
};
ctf_elf64_sym *ctf_elf32_sym_widen(const unsigned char *elf32_sym, ctf_elf64_sym *out);
// Reads symbol index of the dict's symbol table into the ELF64 order.
bool ctf_read_symbol(const ctf_file *fp, uint64_t index, ctf_elf64_sym *out);
using ctf_sort_fn = int (*)(const void *a, const void *b, void *arg);
void ctf_sort_with_arg(void *base, size_t count, size_t size, ctf_sort_fn compare, void *arg);

// Lookup of a type's record; for writable dicts from its definition.
const ctf_type_record *ctf_type_record_of(ctf_file **fp, ctf_id_t type);
ctf_dyn_type *ctf_dyn_type_of(ctf_file *fp, ctf_id_t type);
// The record's size, fixed length and trailing bytes (read-only dicts).
uint64_t ctf_record_size(const ctf_type_record *tp, size_t *incr);
const unsigned char *ctf_record_trailing(const ctf_type_record *tp);
inline uint32_t ctf_type_to_index(const ctf_file *fp, ctf_id_t type) { return type & fp->boundary; }
inline ctf_id_t ctf_index_to_type(const ctf_file *fp, uint32_t index) {
  return (fp->flags & LCTF_CHILD_DICT) ? (index | (fp->boundary + 1)) : index;
}
// Whether type belongs to fp itself (not its parent).
inline bool ctf_type_is_local(const ctf_file *fp, ctf_id_t type) {
  return ((fp->flags & LCTF_CHILD_DICT) != 0) == (type > fp->boundary);
}
int ctf_dtd_register(ctf_file *fp, ctf_dyn_type *dtd);
void ctf_dyn_type_free(ctf_file *fp, ctf_dyn_type *dtd);
void ctf_dyn_var_free(ctf_file *fp, ctf_dyn_var *dvd);
ctf_dyn_var *ctf_dyn_var_of(ctf_file *fp, const char *name);
ctf_name_table *ctf_name_table_of_kind(ctf_file *fp, uint32_t kind);
ctf_id_t ctf_find_in_name_table(ctf_file *fp, ctf_name_table *table, const char *name);
// A new struct, union or enum even when a forward of that name exists.
ctf_id_t ctf_define_sou_new(ctf_file *fp, uint32_t flag, const char *name, uint32_t kind, uint64_t size);
int ctf_grow_pointer_table(ctf_file *fp);
void ctf_file_free(ctf_file *fp);
int ctf_visit_members_at(ctf_file *fp, ctf_id_t type, ctf_visit_fn fn, void *arg, const char *name,
                         uint64_t offset, int depth);
ctf_file *ctf_arc_open_member_by_offset(const unsigned char *raw, size_t raw_size, uint64_t dict_offset,
                                        const ctf_section_ref *symsect, const ctf_section_ref *strsect, int *errp);

constexpr int CTF_MAX_DEPTH = 1024;
