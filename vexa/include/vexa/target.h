// Target vectors: one constant table per object-file format and byte order.
// A head of ten descriptive fields, then 107 operation slots in a fixed order.
#pragma once

#include <vexa/types.h>

// File flavours (vexa_target::file_flavour).
enum vexa_flavour : uint32_t {
  VEXA_FLAVOUR_UNKNOWN = 0,
  VEXA_FLAVOUR_AOUT = 1,
  VEXA_FLAVOUR_COFF = 2,
  VEXA_FLAVOUR_ECOFF = 3,
  VEXA_FLAVOUR_XCOFF = 4,
  VEXA_FLAVOUR_ELF = 5,
  VEXA_FLAVOUR_TEKHEX = 6,
  VEXA_FLAVOUR_SREC = 7,
  VEXA_FLAVOUR_VERILOG = 8,
  VEXA_FLAVOUR_IHEX = 9,
  VEXA_FLAVOUR_SOM = 10,
  VEXA_FLAVOUR_OS9K = 11,
  VEXA_FLAVOUR_VERSADOS = 12,
  VEXA_FLAVOUR_MSDOS = 13,
  VEXA_FLAVOUR_OVAX = 14,
  VEXA_FLAVOUR_EVAX = 15,
  VEXA_FLAVOUR_MMO = 16,
  VEXA_FLAVOUR_MACH_O = 17,
  VEXA_FLAVOUR_PEF = 18,
  VEXA_FLAVOUR_PEF_XLIB = 19,
  VEXA_FLAVOUR_SYM = 20,
};

// Byte orders (vexa_target::data_endian, header_endian).
enum vexa_endian : uint32_t {
  // Big-endian is zero, so a zero-filled field reads as big-endian and not as "no order". The
  // `big_endian` bool parameters below have the opposite sense: passing this enumerator where they
  // are expected would convert to false and select little-endian.
  VEXA_ENDIAN_BIG = 0,
  VEXA_ENDIAN_LITTLE = 1,
  VEXA_ENDIAN_NONE = 2,
};

// The slot numbers in the group comments count function pointers in declaration order, each
// four-entry array counting as four. A table initialised by position depends on this order, so
// inserting, removing or swapping a member shifts every later initialiser. Where neighbouring
// slots have the same type, the compiler would not notice the shift.
struct vexa_target {
  /* head */
  const char *target_name;
  uint32_t file_flavour;
  // Kept apart from header_endian because section contents and file headers may differ in byte
  // order; slots 0-8 serve the first and slots 9-17 the second.
  uint32_t data_endian;
  uint32_t header_endian;
  uint32_t allowed_object_flags;
  uint32_t allowed_section_flags;
  char symbol_prefix_char;
  char archive_name_pad;
  uint8_t archive_name_max;
  uint8_t probe_rank; /* lower wins in format recognition */

  /* 0-8: byte-order access to section data */
  uint64_t (*data_get_u64)(const void *);
  // Signed readers widen to 64 bits with the sign, unsigned ones with zeros. The 32-bit pattern
  // 0xFFFFFFFE therefore reads as -2 through data_get_s32 and as 4294967294 through data_get_u32.
  int64_t (*data_get_s64)(const void *);
  // The value comes first and the destination second. The value parameter stays uint64_t for the
  // narrower widths too, so that all the put slots share one signature.
  void (*data_put_64)(uint64_t, void *);
  uint64_t (*data_get_u32)(const void *);
  int64_t (*data_get_s32)(const void *);
  void (*data_put_32)(uint64_t, void *);
  uint64_t (*data_get_u16)(const void *);
  int64_t (*data_get_s16)(const void *);
  void (*data_put_16)(uint64_t, void *);
  /* 9-17: the same for file headers */
  uint64_t (*header_get_u64)(const void *);
  int64_t (*header_get_s64)(const void *);
  void (*header_put_64)(uint64_t, void *);
  uint64_t (*header_get_u32)(const void *);
  int64_t (*header_get_s32)(const void *);
  void (*header_put_32)(uint64_t, void *);
  uint64_t (*header_get_u16)(const void *);
  int64_t (*header_get_s16)(const void *);
  void (*header_put_16)(uint64_t, void *);

  /* 18-29: per-format slots, indexed by vexa_format 0-3 */
  vexa_probe_cleanup (*probe_format[4])(vexa *);
  // The slot number is the group's base plus the vexa_format value: bases are 18 for probing, 22
  // for preparing and 26 for writing. Writing an archive (format 2) is thus slot 28.
  // VEXA_FORMAT_END is 4 and would index past the array, so check the format first.
  bool (*prepare_format[4])(vexa *);
  bool (*write_file[4])(vexa *);

  /* 30-34: generic */
  bool (*on_close)(vexa *);
  bool (*drop_cached_data)(vexa *);
  bool (*on_new_section)(vexa *, vexa_section *);
  bool (*read_section_bytes)(vexa *, vexa_section *, void *buffer, uint64_t offset,
                             uint64_t count);
  bool (*read_section_window)(vexa *, vexa_section *, void *window, uint64_t offset,
                              uint64_t count);

  /* 35-42: copying private data */
  bool (*copy_file_private)(vexa *in, vexa *out);
  // Unlike the copying slots around it, this one has no output handle parameter; it gets the input
  // and the link information.
  bool (*merge_file_private)(vexa *in, vexa_link_info *info);
  bool (*init_section_private)(vexa *in, vexa_section *in_sec, vexa *out,
                               vexa_section *out_sec, vexa_link_info *info);
  bool (*copy_section_private)(vexa *in, vexa_section *in_sec, vexa *out,
                               vexa_section *out_sec);
  bool (*copy_symbol_private)(vexa *in, vexa_symbol *in_sym, vexa *out,
                              vexa_symbol *out_sym);
  bool (*copy_header_private)(vexa *in, vexa *out);
  bool (*set_file_private_flags)(vexa *, uint32_t flags);
  bool (*print_file_private)(vexa *, FILE *stream);

  /* 43-46: core files */
  const char *(*core_command)(vexa *);
  int (*core_signal)(vexa *);
  // Both parameters have the same type, so the compiler cannot catch swapped arguments: the core
  // file goes first, the program second.
  bool (*core_matches_program)(vexa *core, vexa *program);
  int (*core_process_id)(vexa *);

  /* 47-57: archives */
  bool (*read_archive_index)(vexa *);
  bool (*read_long_names)(vexa *);
  bool (*build_long_names)(vexa *, char **out_table, uint64_t *out_size,
                           const char **out_member_name);
  void (*fit_member_name)(vexa *, const char *path, vexa_member_header *header);
  // Takes the size of the long-name table as input, so that table has to be built, or at least
  // sized, before the index is written.
  bool (*write_archive_index)(vexa *, uint64_t long_names_size,
                              vexa_archive_index_entry *symbols, uint32_t count,
                              uint64_t string_size);
  vexa_member_data *(*read_member_header)(vexa *);
  bool (*write_member_header)(vexa *archive, vexa *member);
  // The caller carries the position of the walk by handing back the member it got last.
  vexa *(*next_member)(vexa *archive, vexa *previous);
  vexa *(*member_at_index)(vexa *archive, uint32_t index);
  int (*member_stat)(vexa *member, struct stat *record);
  bool (*touch_archive_index)(vexa *);

  /* 58-72: symbols */
  int32_t (*symbol_table_bytes)(vexa *);
  // Fills an array of symbol pointers supplied by the caller. Ask symbol_table_bytes for its size
  // first, since this call has no parameter that tells it how much room there is.
  int32_t (*read_symbol_table)(vexa *, vexa_symbol **symbols);
  vexa_symbol *(*new_symbol)(vexa *);
  // `how` takes the vexa_show_symbol_how values; it is a plain int, so other numbers also compile.
  void (*show_symbol)(vexa *, FILE *stream, vexa_symbol *symbol, int how);
  void (*describe_symbol)(vexa *, vexa_symbol *symbol, vexa_symbol_info *info);
  const char *(*symbol_version_text)(vexa *, vexa_symbol *symbol, bool base_version,
                                     bool *hidden);
  // Judges by the name alone, whereas special_symbol_test gets the whole symbol.
  bool (*local_label_test)(vexa *, const char *name);
  bool (*special_symbol_test)(vexa *, vexa_symbol *symbol);
  vexa_line_record *(*symbol_line_info)(vexa *, vexa_symbol *symbol);
  bool (*locate_source_line)(vexa *, vexa_symbol **symbols, vexa_section *section,
                             uint64_t offset, const char **file,
                             const char **function, uint32_t *line,
                             uint32_t *discriminator);
  bool (*locate_symbol_line)(vexa *, vexa_symbol **symbols, vexa_symbol *symbol,
                             const char **file, uint32_t *line);
  bool (*locate_inline_caller)(vexa *, const char **file, const char **function,
                               uint32_t *line);
  vexa_symbol *(*new_debug_symbol)(vexa *, void *data, uint64_t size);
  // Yields an untyped array and the size of one entry, so that a format can hand out its own
  // compact layout. With 24-byte entries, entry 3 starts 72 bytes into the array; indexing it as
  // an array of vexa_symbol would land in the wrong place.
  int32_t (*read_compact_symbols)(vexa *, bool dynamic, void **out_array,
                                  uint32_t *out_entry_size);
  // The caller lends `scratch` as room for the result. When one scratch record serves a whole
  // loop, copy what must outlast the current entry before expanding the next.
  vexa_symbol *(*expand_compact_symbol)(vexa *, bool dynamic, const void *entry,
                                        vexa_symbol *scratch);

  /* 73-78: relocations */
  int32_t (*reloc_table_bytes)(vexa *, vexa_section *);
  // Has no capacity parameter, so the caller sizes `relocs` with reloc_table_bytes for the same
  // section beforehand. The symbols are an input as well, which means the symbol table has to be
  // read before the relocations.
  int32_t (*read_relocs)(vexa *, vexa_section *, vexa_reloc **relocs,
                         vexa_symbol **symbols);
  void (*attach_relocs)(vexa *, vexa_section *, vexa_reloc **relocs, uint32_t count);
  const reloc_howto *(*howto_by_code)(vexa *, vexa_reloc_code code);
  const reloc_howto *(*howto_by_name)(vexa *, const char *name);
  bool (*set_machine)(vexa *, uint32_t arch, uint32_t machine);

  /* 79: writing */
  bool (*write_section_bytes)(vexa *, vexa_section *, const void *data, uint64_t offset,
                              uint64_t count);

  /* 80-99: linking */
  int (*header_size)(vexa *, vexa_link_info *info);
  // Takes a buffer but also returns a pointer; use the returned pointer for the contents and check
  // it for null.
  uint8_t *(*relocated_section_bytes)(vexa *out, vexa_link_info *info,
                                      vexa_link_order *order, uint8_t *buffer,
                                      bool relocatable, vexa_symbol **symbols);
  // Changing one section's size can open new chances elsewhere, so `again` lets the routine ask
  // its caller for another pass.
  bool (*relax_input_section)(vexa *, vexa_section *, vexa_link_info *info, bool *again);
  vexa_link_hash_table *(*new_link_table)(vexa *out);
  bool (*enter_symbols)(vexa *in, vexa_link_info *info);
  // Receives no handle, as do match_section_flags and define_section_bounds; these three work from
  // the section and link information alone.
  void (*take_symbols_only)(vexa_section *, vexa_link_info *info);
  // Destination comes before source here, the reverse of the copy_*_private slots, which take the
  // input first. Both entries have the same type, so a swap would compile.
  void (*copy_symbol_kind)(vexa *, vexa_link_hash_entry *dest, vexa_link_hash_entry *src);
  bool (*write_link_output)(vexa *out, vexa_link_info *info);
  bool (*may_split_section)(vexa *, vexa_section *);
  bool (*scan_relocs)(vexa *in, vexa_link_info *info);
  bool (*drop_unused_sections)(vexa *out, vexa_link_info *info);
  bool (*match_section_flags)(vexa_link_info *info, vexa_section_flag_info *flags,
                              vexa_section *section);
  bool (*merge_duplicates)(vexa *out, vexa_link_info *info);
  bool (*is_group_member)(vexa *, const vexa_section *);
  const char *(*group_signature)(vexa *, const vexa_section *);
  bool (*drop_group)(vexa *, vexa_section *);
  bool (*dedupe_section)(vexa *, vexa_section *, vexa_link_info *info);
  bool (*allocate_common)(vexa *out, vexa_link_info *info, vexa_link_hash_entry *entry);
  void (*localize_symbol)(vexa *out, vexa_link_info *info, vexa_link_hash_entry *entry);
  vexa_link_hash_entry *(*define_section_bounds)(vexa_link_info *info, const char *name,
                                                 vexa_section *section);

  /* 100-104: dynamic symbols and relocations */
  int32_t (*dynamic_symtab_bytes)(vexa *);
  int32_t (*read_dynamic_symbols)(vexa *, vexa_symbol **symbols);
  // The two inputs are arrays of symbol pointers, but the result is a pointer to an array of whole
  // vexa_symbol records. Walk it as (*out_array)[i], not as a list of pointers.
  int32_t (*make_synthetic_symbols)(vexa *, int32_t count, vexa_symbol **symbols,
                                    int32_t dynamic_count, vexa_symbol **dynamic_symbols,
                                    vexa_symbol **out_array);
  int32_t (*dynamic_reloc_bytes)(vexa *);
  // Takes no section, unlike read_relocs, and resolves against the dynamic symbols rather than the
  // ordinary ones. Size the array with dynamic_reloc_bytes first.
  int32_t (*read_dynamic_relocs)(vexa *, vexa_reloc **relocs,
                                 vexa_symbol **dynamic_symbols);

  /* 105-106: data */
  const vexa_target *opposite_endian_twin;
  // Points to non-const data, so the record behind it can be written even through a pointer to a
  // const vexa_target. Vectors that share one record would all see such a change.
  elf_backend_data *back_end;
};

// The ordered, null-terminated list of the vectors this library is built with;
// it is also the probe order of format recognition. It holds only the vectors
// that exist; the full list has VEXA_TARGET_LIST_ENTRIES entries with its null.
inline constexpr int VEXA_TARGET_LIST_ENTRIES = 14;
// The pointer itself can be reassigned while the entries are const, so a whole list is swapped at
// once and never edited in place. The built-in list pointer below is const as well, which keeps
// the original available for restoring.
extern const vexa_target *const *vexa_target_list;

// The built-in set (vexa/src/core/targets.cc), which the lookups use unless a test
// installs its own.
extern const vexa_target *const *const _vexa_builtin_target_list;
extern const vexa_target *const _vexa_builtin_binary_vector;
extern const vexa_target *const _vexa_builtin_plugin_vector;

// The raw binary vector (never probed unless named) and the plugin vector
// (probed only while nothing else matched); null while absent.
const vexa_target *vexa_binary_vector(void);
const vexa_target *vexa_plugin_vector(void);

// Order matters: a row with a null vector borrows from the rows after it, so several patterns can
// share one vector. In a run of null, null, V, all three patterns select V. A run must therefore
// end in a row with a vector, and inserting a row inside it can change what the earlier patterns
// select.
struct vexa_triplet_row {
  const char *pattern;        /* shell pattern over configuration triplets */
  const vexa_target *vector;  /* null: take the next row's vector */
};
// Reassignable like the target list, since rows name vectors and must be exchanged together with
// the list they belong to.
extern const vexa_triplet_row *vexa_triplet_table;
extern const vexa_triplet_row *const _vexa_builtin_triplet_table;

// Replaces the target list, the default vector, the two vectors recognition
// treats specially and the triplet table for the program's life, or until the
// next call. Meant for tests that bring their own vectors; a null list
// restores the built-in set.
void _vexa_install_target_list(const vexa_target *const *list,
                               const vexa_target *default_vector,
                               const vexa_target *binary_vector,
                               const vexa_target *plugin_vector,
                               const vexa_triplet_row *triplets);

// The process-wide default vector (initially "elf32-littleriscv"; null while
// no such vector exists).
const vexa_target *vexa_default_vector(void);

const vexa_target *vexa_find_target(const char *name);
const vexa_target *vexa_resolve_target(const char *name, vexa *handle);
bool vexa_select_default_target(const char *name);
const char **vexa_list_target_names(void);
const vexa_target *vexa_for_each_target(int (*fn)(const vexa_target *, void *), void *data);
const char *vexa_flavour_name(uint32_t flavour);
const vexa_target *vexa_target_info(const char *name, vexa *handle, bool *big_endian,
                                    int *prefix_char, const char **arch_name);
// Here `bits` is a width in bits, not bytes, and true means big-endian. Storing 0x1234 with a
// width of 16 gives the bytes 12 34 when `big_endian` is true and 34 12 when it is false.
void vexa_put_bits(uint64_t value, void *address, int bits, bool big_endian);
uint64_t vexa_get_bits(const void *address, int bits, bool big_endian);
bool vexa_write_be32_to_file(vexa *handle, uint32_t value);

// Byte-order routines (they fill slots 0-17 and are called directly).
uint64_t vexa_get_be16(const void *p);
// For the bytes 12 34 this gives 0x3412, while the big-endian reader gives 0x1234. The signatures
// equal those of the slots, so a vector can hold these routines without wrappers.
uint64_t vexa_get_le16(const void *p);
int64_t vexa_get_be_s16(const void *p);
int64_t vexa_get_le_s16(const void *p);
void vexa_put_be16(uint64_t v, void *p);
void vexa_put_le16(uint64_t v, void *p);
// The 24-bit routines have no slot in the vector and no signed form, so callers pick the byte
// order themselves and sign-extend when they need to.
uint64_t vexa_get_be24(const void *p);
uint64_t vexa_get_le24(const void *p);
void vexa_put_be24(uint64_t v, void *p);
void vexa_put_le24(uint64_t v, void *p);
uint64_t vexa_get_be32(const void *p);
uint64_t vexa_get_le32(const void *p);
int64_t vexa_get_be_s32(const void *p);
int64_t vexa_get_le_s32(const void *p);
void vexa_put_be32(uint64_t v, void *p);
void vexa_put_le32(uint64_t v, void *p);
uint64_t vexa_get_be64(const void *p);
uint64_t vexa_get_le64(const void *p);
int64_t vexa_get_be_s64(const void *p);
int64_t vexa_get_le_s64(const void *p);
void vexa_put_be64(uint64_t v, void *p);
void vexa_put_le64(uint64_t v, void *p);

// Shared default and refusing slot fillers.
vexa_probe_cleanup _vexa_not_this_format(vexa *);
// C++ function pointers must match a slot's type exactly, which is why there is one filler for
// each signature rather than one for everything. This one fits any slot that takes a handle alone
// and returns bool, such as prepare_format and write_file entries.
bool _vexa_unsupported_operation(vexa *);
vexa_member_data *_vexa_unsupported_null_result(vexa *);
// Fits the slots that return an int32_t for a handle alone: symbol_table_bytes,
// dynamic_symtab_bytes and dynamic_reloc_bytes.
int32_t _vexa_unsupported_count(vexa *);
// Shares its type with merge_file_private, enter_symbols, write_link_output, scan_relocs,
// drop_unused_sections and merge_duplicates.
bool _vexa_unsupported_link_step(vexa *, vexa_link_info *);
const char *_vexa_unsupported_core_command(vexa *);
int _vexa_unsupported_core_signal(vexa *);
int _vexa_unsupported_core_process_id(vexa *);
bool _vexa_unsupported_core_matches_program(vexa *, vexa *);
const char *_vexa_unsupported_symbol_version_text(vexa *, vexa_symbol *, bool, bool *);
vexa_line_record *_vexa_unsupported_symbol_line_info(vexa *, vexa_symbol *);
vexa_symbol *_vexa_unsupported_new_debug_symbol(vexa *, void *, uint64_t);
vexa_symbol *_vexa_unsupported_expand_compact_symbol(vexa *, bool, const void *,
                                                     vexa_symbol *);
bool _vexa_unsupported_locate_source_line(vexa *, vexa_symbol **, vexa_section *,
                                          uint64_t, const char **, const char **,
                                          uint32_t *, uint32_t *);
bool _vexa_unsupported_locate_symbol_line(vexa *, vexa_symbol **, vexa_symbol *,
                                          const char **, uint32_t *);
bool _vexa_unsupported_locate_inline_caller(vexa *, const char **, const char **,
                                            uint32_t *);
int32_t _vexa_unsupported_read_compact_symbols(vexa *, bool, void **, uint32_t *);
int32_t _vexa_unsupported_make_synthetic_symbols(vexa *, int32_t, vexa_symbol **,
                                                 int32_t, vexa_symbol **,
                                                 vexa_symbol **);
// Has the same type as _vexa_unsupported_operation but the opposite answer, so exchanging the two
// in a vector compiles and silently turns a refusal into success.
bool _vexa_trivial_success(vexa *);
bool _vexa_default_merge_file_private(vexa *, vexa_link_info *);
bool _vexa_default_copy_file_private(vexa *, vexa *);
bool _vexa_default_set_file_private_flags(vexa *, uint32_t);
bool _vexa_default_copy_section_private(vexa *, vexa_section *, vexa *, vexa_section *);
bool _vexa_default_copy_symbol_private(vexa *, vexa_symbol *, vexa *, vexa_symbol *);
bool _vexa_default_init_section_private(vexa *, vexa_section *, vexa *, vexa_section *,
                                        vexa_link_info *);
bool _vexa_default_print_file_private(vexa *, FILE *);
bool _vexa_default_drop_group(vexa *, vexa_section *);
bool _vexa_default_special_symbol_test(vexa *, vexa_symbol *);
bool _vexa_default_is_group_member(vexa *, const vexa_section *);
bool _vexa_never_local_label(vexa *, const char *);
const char *_vexa_default_group_signature(vexa *, const vexa_section *);
// The `_vexa_empty_` fillers describe a format that simply has no symbols or relocations, as
// opposed to one that refuses the request. Choose the size and read fillers as a pair, so that
// both tell the caller the same thing.
int32_t _vexa_empty_symbol_table_bytes(vexa *);
int32_t _vexa_empty_read_symbols(vexa *, vexa_symbol **);
void _vexa_empty_show_symbol(vexa *, FILE *, vexa_symbol *, int);
void _vexa_empty_describe_symbol(vexa *, vexa_symbol *, vexa_symbol_info *);
void _vexa_empty_attach_relocs(vexa *, vexa_section *, vexa_reloc **, uint32_t);
int32_t _vexa_empty_reloc_table_bytes(vexa *, vexa_section *);
int32_t _vexa_empty_read_relocs(vexa *, vexa_section *, vexa_reloc **, vexa_symbol **);
// For a probe that recognises a file but has nothing to undo. It cannot return null in that case,
// because null means the file was not recognised.
void _vexa_probe_cleanup_none(vexa *);
// With no parameters, this and _vexa_zero_stub match none of the slot types above, so neither can
// be put in a vexa_target slot without a cast.
void _vexa_noop_hook(void);
int _vexa_zero_stub(void);
// Has the type of on_close and drop_cached_data, so it can fill either slot.
bool _vexa_release_handle_memory(vexa *);
