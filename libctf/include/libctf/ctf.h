// The CTF library: compact C type information in dicts and archives. Dicts are
// opened from memory (read-only, or writable for building), queried, printed,
// copied between, linked and written back out. Failures return -1 (or null, or
// CTF_ERR for a type) and leave a code in the dict or in an error out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Type identifiers; CTF_ERR marks a failed query.
using ctf_id_t = uint32_t;
// ctf_id_t is unsigned, so a failed query must be tested with `== CTF_ERR`; a test for `< 0` can
// never be true.
constexpr ctf_id_t CTF_ERR = 0xffffffffu;

constexpr uint16_t CTF_DICT_MAGIC = 0xdff2;
// First eight bytes of an archive, in the byte order of the machine that wrote it.
// ctf_internal_open tells an archive from a lone dict by this word, and ctf_arc_open replaces it
// in memory with the image's size.
constexpr uint64_t CTF_ARCHIVE_MAGIC = 0x8b47f2a4d7623eebull;

// The values run ahead of the names: CTF_VERSION_2 is 3 and CTF_VERSION_3 is 4, because the
// upgraded form of version 1 takes the value 2. Compare with the enumerators, not with the digits
// in their names.
enum : uint8_t {
  CTF_VERSION_1 = 1,
  CTF_VERSION_1_UPGRADED_3 = 2,
  CTF_VERSION_2 = 3,
  CTF_VERSION_3 = 4,
};
constexpr uint8_t CTF_F_COMPRESS = 0x1;

enum : uint32_t {
  CTF_KIND_UNKNOWN = 0,
  CTF_KIND_INTEGER = 1,
  CTF_KIND_FLOAT = 2,
  CTF_KIND_POINTER = 3,
  CTF_KIND_ARRAY = 4,
  CTF_KIND_FUNCTION = 5,
  CTF_KIND_STRUCT = 6,
  CTF_KIND_UNION = 7,
  CTF_KIND_ENUM = 8,
  CTF_KIND_FORWARD = 9,
  CTF_KIND_TYPEDEF = 10,
  CTF_KIND_VOLATILE = 11,
  CTF_KIND_CONST = 12,
  CTF_KIND_RESTRICT = 13,
  CTF_KIND_SLICE = 14,
  // Equal to the last kind, not one past it, so a table indexed by kind needs CTF_KIND_MAX + 1
  // entries, 15 here. It has to move when a kind is added.
  CTF_KIND_MAX = 14,
};

// The library's own error codes; every other code is a C library errno.
enum : int {
  // The library's codes start at 1000, and archive.cc relies on that split: below it a code is
  // explained by strerror, from it on by ctf_error_text. New codes must stay at 1000 or above.
  CTF_ERR_NOT_CTF_OR_ELF = 1000,
  CTF_ERR_VEXA = 1001,
  CTF_ERR_VERSION = 1002,
  CTF_ERR_AMBIGUOUS_TARGET = 1003,
  CTF_ERR_SYM_ENTSIZE = 1004,
  CTF_ERR_SYM_BUFFER = 1005,
  CTF_ERR_STR_BUFFER = 1006,
  // For archives this means that a count, offset or length in the image points outside it, or that
  // a member's name has no terminator within it.
  CTF_ERR_CORRUPT = 1007,
  CTF_ERR_NO_CTF_DATA = 1008,
  CTF_ERR_NOT_CTF = 1009,
  CTF_ERR_NO_SYMTAB = 1010,
  CTF_ERR_NO_PARENT = 1011,
  CTF_ERR_DATA_MODEL = 1012,
  CTF_ERR_LINK_ADD_TOO_LATE = 1013,
  CTF_ERR_ZALLOC = 1014,
  CTF_ERR_DECOMPRESS = 1015,
  CTF_ERR_NO_EXT_STRTAB = 1016,
  CTF_ERR_BAD_NAME_OFFSET = 1017,
  CTF_ERR_BAD_ID = 1018,
  CTF_ERR_NOT_SOU = 1019,
  CTF_ERR_NOT_ENUM = 1020,
  CTF_ERR_NOT_SUE = 1021,
  CTF_ERR_NOT_INT_FP = 1022,
  CTF_ERR_NOT_ARRAY = 1023,
  CTF_ERR_NOT_REF = 1024,
  CTF_ERR_NAME_TOO_LONG = 1025,
  CTF_ERR_NO_TYPE_NAME = 1026,
  CTF_ERR_SYNTAX = 1027,
  CTF_ERR_NOT_FUNC = 1028,
  CTF_ERR_NO_FUNC_INFO = 1029,
  CTF_ERR_NOT_DATA = 1030,
  CTF_ERR_NO_TYPE_INFO = 1031,
  CTF_ERR_NO_LABEL = 1032,
  CTF_ERR_NO_LABELS = 1033,
  CTF_ERR_NOT_SUPPORTED = 1034,
  CTF_ERR_BAD_ENUMERATOR = 1035,
  CTF_ERR_BAD_MEMBER = 1036,
  CTF_ERR_READ_ONLY = 1037,
  CTF_ERR_MEMBER_LIMIT = 1038,
  CTF_ERR_TYPE_LIMIT = 1039,
  CTF_ERR_DUPLICATE = 1040,
  CTF_ERR_CONFLICT = 1041,
  CTF_ERR_OVER_ROLLBACK = 1042,
  CTF_ERR_COMPRESS = 1043,
  CTF_ERR_ARCHIVE_CREATE = 1044,
  // Returned when an archive has no member of the wanted name, and also when a handle on a lone
  // dict is asked for a name other than ".ctf".
  CTF_ERR_ARCHIVE_NAME = 1045,
  CTF_ERR_SLICE_OVERFLOW = 1046,
  CTF_ERR_DUMP_PART = 1047,
  CTF_ERR_DUMP_PART_CHANGED = 1048,
  CTF_ERR_NOT_YET = 1049,
  CTF_ERR_LINK_INTERNAL = 1050,
  CTF_ERR_NONREPRESENTABLE = 1051,
};

constexpr uint32_t CTF_FUNCTION_VARARGS = 1;
constexpr uint32_t CTF_DEFINE_HIDDEN = 0;
constexpr uint32_t CTF_DEFINE_ROOT = 1;

// The model is also stored in an archive's header, taken from the first dict or set to ILP32 when
// there are no dicts. Opening a member applies it to that member.
constexpr int CTF_MODEL_ILP32 = 1;
constexpr int CTF_MODEL_LP64 = 2;

struct ctf_file;
struct ctf_archive_handle;
struct ctf_dump_state;
struct vexa;

// A section handed to the library; the bytes stay the caller's.
struct ctf_section_ref {
  // An archive handle treats a null name as "no such section": ctf_arc_member_open passes its
  // stored symbol or string section on only if sr_name is set. A section with data but no name is
  // therefore left out.
  const char *sr_name;
  // Archive handles copy this struct but not the bytes it points to, so the bytes have to outlast
  // the handle and the opening of members through it.
  const void *sr_data;
  size_t sr_size;
  // Size of one entry: archive members are opened with 1 for their CTF bytes, while ELF symbol
  // tables have entries of 16 or 24 bytes.
  size_t sr_entsize;
};

struct ctf_encoding_info {
  uint32_t enc_format;
  uint32_t enc_offset;
  uint32_t enc_bits;
};

struct ctf_array_desc {
  ctf_id_t ad_contents;
  ctf_id_t ad_index;
  uint32_t ad_count;
};

struct ctf_function_desc {
  ctf_id_t fd_return;
  uint32_t fd_argc;
  uint32_t fd_flags;
};

struct ctf_member_desc {
  ctf_id_t md_type;
  uint32_t md_offset;
};

struct ctf_label_desc {
  ctf_id_t lbl_type;
};

// Snapshot id: count in the high half, type mark in the low half.
using ctf_snapshot_id = uint64_t;

enum ctf_dump_part {
  CTF_PART_HEADER = 0,
  CTF_PART_LABELS = 1,
  CTF_PART_OBJECTS = 2,
  CTF_PART_FUNCTIONS = 3,
  CTF_PART_VARIABLES = 4,
  CTF_PART_TYPES = 5,
  CTF_PART_STRINGS = 6,
};

// ---- errors and debug output ----
const char *ctf_error_text(int code);
// The code belongs to the dict, so it can be read only while there is one. When an open fails and
// returns null, the code comes through errp instead.
int ctf_last_error(ctf_file *fp);
int ctf_set_error(ctf_file *fp, int code);
// Called at the start of archive entry points, before their first debug line. Calls can nest, as
// when ctf_arc_write runs ctf_arc_write_to_fd, so repeating it must do no harm.
void ctf_debug_init();
// The attribute makes the compiler check the arguments against a literal format, so 64-bit values
// need the PRIu64 family or a cast to match.
void ctf_debug_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ctf_set_debug(int value);
int ctf_debug_enabled();
int ctf_version(int requested);

// Turns ELF symbol entries of 16 (ELF32) or 24 (ELF64) bytes around in place:
// the library reads symbol tables in this machine's byte order.
void ctf_swap_elf_symbols(void *data, size_t size, size_t entsize);

// ---- opening and closing ----
ctf_file *ctf_bufopen(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect,
                      const ctf_section_ref *strsect, struct ctf_dyn_table *external_strings, int writable,
                      int *errp);
// The way in for one dict held in memory; an archive's members are opened through it as well, one
// at a time. Use ctf_internal_open when the bytes may be either an archive or a dict.
ctf_file *ctf_open_sections(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect,
                            const ctf_section_ref *strsect, int *errp);
ctf_file *ctf_open_sections_writable(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect,
                                     const ctf_section_ref *strsect, struct ctf_dyn_table *external_strings,
                                     int writable, int *errp);
ctf_file *ctf_open_buffers(const void *ctf_data, size_t ctf_size, const void *sym_data, size_t sym_size,
                           size_t sym_entsize, const void *str_data, size_t str_size, int *errp);
ctf_file *ctf_open_buffers_ext(const void *ctf_data, size_t ctf_size, const void *sym_data, size_t sym_size,
                               size_t sym_entsize, const void *str_data, size_t str_size,
                               struct ctf_dyn_table *external_strings, int writable, int *errp);
// Balances one successful open. Opening the member of a lone-dict handle returns the same dict
// with its reference count raised, so it needs its own close besides the closing of the handle.
void ctf_file_close(ctf_file *fp);
int ctf_attach_parent(ctf_file *child, ctf_file *parent);
// Negative on failure. When an archive carries a model that this refuses, the member is still
// returned, with EINVAL as its last error.
int ctf_set_data_model(ctf_file *fp, int code);
int ctf_data_model_code(const ctf_file *fp);
// The link is set when a member is opened through a handle and takes no hold on that handle, so
// the handle must be closed after the dicts that came from it.
ctf_archive_handle *ctf_archive_of(const ctf_file *fp);
void ctf_data_section_of(const ctf_file *fp, ctf_section_ref *out);
ctf_file *ctf_parent_of(const ctf_file *fp);
const char *ctf_parent_name_of(const ctf_file *fp);
const char *ctf_cu_name_of(const ctf_file *fp);
int ctf_set_parent_name(ctf_file *fp, const char *name);
int ctf_set_cu_name(ctf_file *fp, const char *name);
void ctf_set_user_data(ctf_file *fp, void *data);
void *ctf_user_data(const ctf_file *fp);

// ---- queries ----
int ctf_is_parent_type(const ctf_file *fp, ctf_id_t type);
int ctf_is_child_type(const ctf_file *fp, ctf_id_t type);
int ctf_raw_kind_of(ctf_file *fp, ctf_id_t type);
int ctf_kind_of(ctf_file *fp, ctf_id_t type);
ctf_id_t ctf_reference_of(ctf_file *fp, ctf_id_t type);
ctf_id_t ctf_resolve_type(ctf_file *fp, ctf_id_t type);
ctf_id_t ctf_resolve_to_base(ctf_file *fp, ctf_id_t type);
ctf_id_t ctf_pointer_to(ctf_file *fp, ctf_id_t type);
// Signed and 64 bits wide, so that -1 can mark failure next to sizes beyond 32 bits.
int64_t ctf_size_of(ctf_file *fp, ctf_id_t type);
int64_t ctf_align_of(ctf_file *fp, ctf_id_t type);
int ctf_encoding_of(ctf_file *fp, ctf_id_t type, ctf_encoding_info *out);
int ctf_array_info_of(ctf_file *fp, ctf_id_t type, ctf_array_desc *out);
using ctf_member_fn = int (*)(const char *name, ctf_id_t type, uint32_t offset, void *arg);
int ctf_for_each_member(ctf_file *fp, ctf_id_t type, ctf_member_fn fn, void *arg);
int ctf_member_info_of(ctf_file *fp, ctf_id_t type, const char *name, ctf_member_desc *out);
using ctf_visit_fn = int (*)(const char *name, ctf_id_t type, uint32_t offset, int depth, void *arg);
int ctf_visit_members(ctf_file *fp, ctf_id_t type, ctf_visit_fn fn, void *arg);
using ctf_enumerator_fn = int (*)(const char *name, int32_t value, void *arg);
int ctf_for_each_enumerator(ctf_file *fp, ctf_id_t type, ctf_enumerator_fn fn, void *arg);
const char *ctf_enumerator_name_of(ctf_file *fp, ctf_id_t type, int32_t value);
int ctf_enumerator_value_of(ctf_file *fp, ctf_id_t type, const char *name, int32_t *out);
int ctf_function_type_info_of(ctf_file *fp, ctf_id_t type, ctf_function_desc *out);
int ctf_function_type_args_of(ctf_file *fp, ctf_id_t type, uint32_t maximum, ctf_id_t *out);
using ctf_root_type_fn = int (*)(ctf_id_t type, void *arg);
int ctf_for_each_root_type(ctf_file *fp, ctf_root_type_fn fn, void *arg);
using ctf_type_fn = int (*)(ctf_id_t type, int root, void *arg);
int ctf_for_each_type(ctf_file *fp, ctf_type_fn fn, void *arg);
using ctf_variable_fn = int (*)(const char *name, ctf_id_t type, void *arg);
int ctf_for_each_variable(ctf_file *fp, ctf_variable_fn fn, void *arg);
ctf_id_t ctf_find_variable(ctf_file *fp, const char *name);
const char *ctf_symbol_name_of(ctf_file *fp, uint64_t index);
ctf_id_t ctf_symbol_type_of(ctf_file *fp, uint64_t index);
int ctf_function_info_of(ctf_file *fp, uint64_t index, ctf_function_desc *out);
int ctf_function_args_of(ctf_file *fp, uint64_t index, uint32_t maximum, ctf_id_t *out);
using ctf_label_fn = int (*)(const char *name, const ctf_label_desc *desc, void *arg);
int ctf_for_each_label(ctf_file *fp, ctf_label_fn fn, void *arg);
const char *ctf_last_label(ctf_file *fp);
int ctf_label_info_of(ctf_file *fp, const char *name, ctf_label_desc *out);
int ctf_type_order(ctf_file *fpa, ctf_id_t a, ctf_file *fpb, ctf_id_t b);
int ctf_types_compatible(ctf_file *fpa, ctf_id_t a, ctf_file *fpb, ctf_id_t b);

// ---- type names ----
char *ctf_type_text(ctf_file *fp, ctf_id_t type);
int64_t ctf_type_text_into(ctf_file *fp, ctf_id_t type, char *buffer, size_t size);
char *ctf_type_text_buf(ctf_file *fp, ctf_id_t type, char *buffer, size_t size);
char *ctf_type_raw_name(ctf_file *fp, ctf_id_t type);
ctf_id_t ctf_find_by_name(ctf_file *fp, const char *name);
ctf_id_t ctf_find_raw_name(ctf_file *fp, uint32_t kind, const char *name);

// ---- writable dicts ----
ctf_file *ctf_new_dict(int *errp);
ctf_id_t ctf_define_integer(ctf_file *fp, uint32_t flag, const char *name, const ctf_encoding_info *enc);
ctf_id_t ctf_define_float(ctf_file *fp, uint32_t flag, const char *name, const ctf_encoding_info *enc);
ctf_id_t ctf_define_pointer(ctf_file *fp, uint32_t flag, ctf_id_t target);
ctf_id_t ctf_define_volatile(ctf_file *fp, uint32_t flag, ctf_id_t type);
ctf_id_t ctf_define_const(ctf_file *fp, uint32_t flag, ctf_id_t type);
ctf_id_t ctf_define_restrict(ctf_file *fp, uint32_t flag, ctf_id_t type);
ctf_id_t ctf_define_typedef(ctf_file *fp, uint32_t flag, const char *name, ctf_id_t type);
ctf_id_t ctf_define_array(ctf_file *fp, uint32_t flag, const ctf_array_desc *desc);
int ctf_set_array_info(ctf_file *fp, ctf_id_t type, const ctf_array_desc *desc);
ctf_id_t ctf_define_function(ctf_file *fp, uint32_t flag, const ctf_function_desc *desc, const ctf_id_t *args);
ctf_id_t ctf_define_struct(ctf_file *fp, uint32_t flag, const char *name);
ctf_id_t ctf_define_struct_sized(ctf_file *fp, uint32_t flag, const char *name, uint64_t size);
ctf_id_t ctf_define_union(ctf_file *fp, uint32_t flag, const char *name);
ctf_id_t ctf_define_union_sized(ctf_file *fp, uint32_t flag, const char *name, uint64_t size);
ctf_id_t ctf_define_enum(ctf_file *fp, uint32_t flag, const char *name);
ctf_id_t ctf_define_enum_encoded(ctf_file *fp, uint32_t flag, const char *name, const ctf_encoding_info *enc);
ctf_id_t ctf_define_forward(ctf_file *fp, uint32_t flag, const char *name, uint32_t kind);
ctf_id_t ctf_define_slice(ctf_file *fp, uint32_t flag, ctf_id_t type, const ctf_encoding_info *enc);
int ctf_define_enumerator(ctf_file *fp, ctf_id_t type, const char *name, int32_t value);
int ctf_define_member_at(ctf_file *fp, ctf_id_t type, const char *name, ctf_id_t member_type, uint64_t bit_offset);
int ctf_define_member(ctf_file *fp, ctf_id_t type, const char *name, ctf_id_t member_type);
int ctf_define_member_encoded(ctf_file *fp, ctf_id_t type, const char *name, ctf_id_t member_type,
                              uint64_t bit_offset, const ctf_encoding_info *enc);
int ctf_define_variable(ctf_file *fp, const char *name, ctf_id_t type);
// Archive writing runs this on every dict before it looks at the dict's size, so ctf_arc_write
// changes the state of the dicts it is given. A negative result leaves the reason in
// ctf_last_error.
int ctf_update(ctf_file *fp);
// By the layout of ctf_snapshot_id, snapshot count 2 with type mark 5 gives 0x0000000200000005.
// The result is what ctf_roll_back takes.
ctf_snapshot_id ctf_mark_snapshot(ctf_file *fp);
int ctf_roll_back(ctf_file *fp, ctf_snapshot_id id);
int ctf_discard_changes(ctf_file *fp);
int ctf_commit_types(ctf_file *fp);
// Inside an archive this writes at the descriptor's current position, and the position afterwards
// is taken as the end of the dict. A change that wrote elsewhere or left the position behind would
// break the stored lengths.
int ctf_write_fd(ctf_file *fp, int fd);
int ctf_write_compressed(ctf_file *fp, int fd);
int ctf_write_gz(ctf_file *fp, void *gz_stream);  // a zlib gzFile
unsigned char *ctf_write_to_memory(ctf_file *fp, size_t *size, size_t threshold);

// ---- copying types ----
ctf_id_t ctf_copy_type(ctf_file *dst, ctf_file *src, ctf_id_t src_type);
void ctf_type_mapping_add(ctf_file *src, ctf_id_t src_type, ctf_file *dst, ctf_id_t dst_type);
ctf_id_t ctf_type_mapping_of(ctf_file *src, ctf_id_t src_type, ctf_file **dst);

// ---- archives ----
int ctf_arc_write(const char *path, ctf_file **dicts, size_t count, const char **names, size_t threshold);
// Needs a seekable descriptor and writes from offset 0 whatever its position, since it goes back
// to fill in lengths and the header.
int ctf_arc_write_to_fd(int fd, ctf_file **dicts, size_t count, const char **names, size_t threshold);
// The returned image no longer starts with the archive magic but with its own size, so it suits
// ctf_arc_open_by_name and ctf_arc_new_handle but is not recognised by ctf_internal_open. Free it
// with ctf_arc_free_raw unless a handle has taken it over.
unsigned char *ctf_arc_open(const char *path, int *errp);
// `raw` must come from ctf_arc_open, because its length is read from the first word; an image that
// still has its magic fails with EINVAL.
ctf_file *ctf_arc_open_by_name(const unsigned char *raw, const ctf_section_ref *symsect,
                               const ctf_section_ref *strsect, const char *name, int *errp);
ctf_archive_handle *ctf_internal_open(const ctf_section_ref *ctfsect, const ctf_section_ref *symsect,
                                      const ctf_section_ref *strsect, int *errp);
// Takes over `raw` for an archive or `fp` for a lone dict, even when it fails, so the caller must
// not free or close it afterwards. An archive image must come from ctf_arc_open.
ctf_archive_handle *ctf_arc_new_handle(int is_archive, const unsigned char *raw, ctf_file *fp,
                                       const ctf_section_ref *symsect, const ctf_section_ref *strsect, int *errp);
// A null name means ".ctf". Symbol and string sections are those given when the handle was made;
// the variant below takes them from the caller instead.
ctf_file *ctf_arc_member_open(ctf_archive_handle *arc, const char *name, int *errp);
ctf_file *ctf_arc_member_open_with_sections(ctf_archive_handle *arc, const ctf_section_ref *symsect,
                                            const ctf_section_ref *strsect, const char *name, int *errp);
using ctf_archive_dict_fn = int (*)(ctf_file *fp, const char *name, void *arg);
// Stops at the first nonzero result of fn and returns it. Errors in the archive come back as
// positive codes through the same value, so fn should return something that cannot be mistaken for
// one.
int ctf_arc_for_each_dict(ctf_archive_handle *arc, ctf_archive_dict_fn fn, void *arg);
using ctf_archive_raw_fn = int (*)(const char *name, const void *data, size_t length, void *arg);
// Works on archives only and gives -EINVAL for a lone dict. The data pointer leads into the
// handle's image and `length` leaves out the eight-byte length stored in front.
int ctf_arc_for_each_raw(ctf_archive_handle *arc, ctf_archive_raw_fn fn, void *arg);
void ctf_close_archive(ctf_archive_handle *arc);
// An archive file opened as a handle that owns its image.
ctf_archive_handle *ctf_arc_open_handle(const char *path, int *errp);
// For an image that no handle owns; closing a handle made by ctf_arc_new_handle already frees its
// image.
void ctf_arc_free_raw(unsigned char *raw);
int ctf_archive_is_archive(const ctf_archive_handle *arc);
// Gives the handle bytes it frees when closed, and a hook run at close.
void ctf_arc_set_owned_section(ctf_archive_handle *arc, void *section_bytes);
// The bytes must come from malloc. A second call replaces the pointer without freeing the first,
// so give a handle its bytes once.
void ctf_arc_set_owned_symbols(ctf_archive_handle *arc, void *symbol_bytes);
// The hook runs late in ctf_close_archive, when the dict or image is already released; it can
// still read `vfile` through ctf_arc_vexa_of.
void ctf_arc_set_close_hook(ctf_archive_handle *arc, void (*hook)(ctf_archive_handle *), vexa *vfile);
vexa *ctf_arc_vexa_of(const ctf_archive_handle *arc);
// A dict whose bytes the dict owns from now on (freed with it).
void ctf_take_buffer(ctf_file *fp, void *buffer, size_t length);

// ---- dump ----
using ctf_dump_decorate_fn = char *(*)(int part, char *line, void *arg);
// The position is kept in *state between calls, so a dump in progress needs the same variable
// passed back, with the same part.
char *ctf_dump_next(ctf_file *fp, ctf_dump_state **state, ctf_dump_part part, ctf_dump_decorate_fn decorate,
                    void *arg);

// ---- link ----
using ctf_link_name_changer_fn = char *(*)(ctf_file *fp, const char *name, void *arg);
using ctf_link_strtab_fn = const char *(*)(uint32_t *offset, void *arg);
using ctf_link_symbol_fn = const void *(*)(void *arg);
// Inputs have to be added before ctf_link_run; CTF_ERR_LINK_ADD_TOO_LATE is the code for one that
// comes after.
int ctf_link_add_input(ctf_file *out, ctf_archive_handle *input, const char *name);
int ctf_link_add_unit_mapping(ctf_file *out, const char *from, const char *to);
void ctf_link_set_name_changer(ctf_file *out, ctf_link_name_changer_fn fn, void *arg);
int ctf_link_run(ctf_file *out, int share_mode);
int ctf_link_share_string_table(ctf_file *out, ctf_link_strtab_fn iterator, void *arg);
int ctf_link_reorder_symbols(ctf_file *out, ctf_link_symbol_fn iterator, void *arg);
unsigned char *ctf_link_write_output(ctf_file *out, size_t *size, size_t threshold);
