// Link records: the settings of one link, its global symbol table, the pieces of an output
// section's contents, and the callbacks through which the library reports to the linker.
#pragma once

#include <cstdint>

#include <vexa/hash.h>
#include <vexa/types.h>

enum vexa_reloc_code : uint32_t;
struct vexa_link_callbacks;
// Owned by the ELF linker: one symbol staged for the output symbol table, and the ELF
// string-table builder.
struct staged_symbol;
struct elf_strtab;
// Version-script records, owned by the linker's version-script reader.
struct version_node;
struct version_pattern;
struct vexa_dynamic_list;
struct vexa_name_list;

// ---------------------------------------------------------------------------------------
// vexa_link_info: created, filled and owned by the linker; the library reads it and writes
// only where said.
// ---------------------------------------------------------------------------------------

// Values of vexa_link_info::output_kind.
inline constexpr unsigned LINK_OUTPUT_PDE = 0;  // position-dependent executable
inline constexpr unsigned LINK_OUTPUT_PIE = 1;  // position-independent executable
inline constexpr unsigned LINK_OUTPUT_RELOCATABLE = 2;  // partial link
inline constexpr unsigned LINK_OUTPUT_SHARED = 3;

// What a script's layout does at one place where it holds an address while what lies
// before it moves (`. = ALIGN(x)`, BLOCK, an output section's address, DATA_SEGMENT_ALIGN or
// _RELRO_END, a fixed address): as what lies before moves down, the padding there grows
// by less than `align` (a power of two, or 0) and by at most `extra` more; `fixed` counts
// the places that hold their address outright, whose padding grows by all that lies
// before them shrinks. Several places together: the largest `align` (the paddings of
// power-of-two alignments repeat with the largest, so together they grow by less than
// it), the sum of the `extra`s and of the `fixed` counts.
struct vexa_layout_hold {
  uint64_t align;
  uint64_t extra;
  uint64_t fixed;
};

// The holds of the layout by output section, as the linker's sizing walks found them, for
// a back end that keeps its relaxation's margins against them (`layout_holds` of the link
// info; null when the driver keeps none). The walk gives each output section it places
// two slots in its order, the holds before its start (its own address among them) and
// those inside it; `place` gives, by the output section's `list_index`, 1 + the index of
// its inside slot (0: not placed). `extra_sum` and `fixed_sum` are the sums over the
// slots before each slot index (2 per place, and one past the last); `point_at` the
// number of slots with an alignment before it, and `align_table` the largest alignment
// over runs of those slots (a run of 2^k of them from point p at k * `point_count` + p).
struct vexa_layout_holds {
  const vexa *output;  // whose sections these are
  uint32_t section_count;
  uint32_t point_count;
  const uint32_t *place;
  const uint64_t *extra_sum;
  const uint64_t *fixed_sum;
  const uint32_t *point_at;
  const uint64_t *align_table;
};

// The holds between the output sections `a` and `b`, those inside either included (for a
// and b the same section, those inside it): false when either is not a placed section of
// the output.
bool vexa_layout_hold_between(const vexa_layout_holds *h, const vexa_section *a, const vexa_section *b,
                              vexa_layout_hold *out);

struct vexa_link_info {
  unsigned int output_kind : 2;
  // Every symbol entered is reported through symbol_notice, not only the traced names.
  unsigned int report_all_symbols : 1;
  // A linker plugin is claiming inputs: early warnings are attached rather than issued.
  unsigned int plugin_active : 1;
  // Byte order handed to the architecture's fill hook for data orders without a pattern.
  unsigned int big_endian_output : 1;
  // 0 compiler-local labels in mergeable sections, 1 none, 2 every compiler-local label,
  // 3 all locals.
  unsigned int local_discard : 2;
  // 0 keep all, 1 drop debugging symbols, 2 keep only keep_names, 3 drop all.
  unsigned int strip_mode : 2;
  // 0 none, 1 sorted search table, 2 compact form.
  unsigned int eh_frame_hdr_kind : 2;
  // A leading character that wrapping ignores besides the output's own prefix character.
  unsigned int wrap_prefix_char : 8;
  const vexa_link_callbacks *callback_table;
  vexa_link_hash_table *link_table;
  vexa_hash_table *keep_names;
  vexa_hash_table *traced_names;
  vexa_hash_table *wrapped_names;
  vexa *output_handle;
  // Inputs in command-line order, chained through each handle's link_slot; input_tail
  // points at the last link field.
  vexa *first_input;
  vexa **input_tail;
  vexa_section *file_symbols_section;
  uint32_t import_prefix_lookup;
  unsigned int map_file_wanted : 1;
  int64_t stack_size_request;
  uint32_t protected_data_external;
  // Settings that only the ELF linker and the linker program read follow here; they add
  // their fields at the end of this record.

  // ---- ELF link settings ----
  unsigned int symbolic : 1;  // bind references to the output's own definitions
  unsigned int export_dynamic : 1;  // export all symbols
  unsigned int create_default_symver : 1;
  unsigned int default_imported_symver : 1;
  unsigned int gc_sections : 1;
  unsigned int dynamic_data : 1;  // make all data symbols dynamic
  unsigned int keep_memory : 1;  // cache symbols and relocations of inputs
  unsigned int emit_hash : 1;  // SysV .hash
  unsigned int emit_gnu_hash : 1;
  unsigned int traditional_format : 1;
  unsigned int new_dtags : 1;
  unsigned int allow_undefined_version : 1;
  unsigned int exec_stack : 1;
  unsigned int noexec_stack : 1;
  unsigned int optimize : 1;
  unsigned int warn_alternate_em : 1;
  unsigned int no_interpreter : 1;
  unsigned int inhibit_common_definition : 1;
  // Undefined weak symbols: 0 hides them, positive makes referenced ones dynamic,
  // negative leaves them alone.
  int32_t dynamic_undefined_weak;
  // The version script (its first node) and the dynamic list; null when not given.
  version_node *version_script;
  vexa_dynamic_list *dynamic_list;
  // A dynamic list was asked for (a list, --dynamic-list-data or an export list): an
  // executable then exports what the list or the data setting names.
  unsigned int dynamic_list_given : 1;

  // ---- Relaxation and dynamic flags ----
  // -1 undecided, 0 relaxation on, 1 target-specific optimisations disabled (the back end
  // keeps only its deletion and alignment passes), 2 relaxation off.
  int32_t relax_state;
  int32_t relax_passes;  // passes the emulation asks for
  int32_t relax_pass;  // the pass running now, from 0
  int32_t relax_trip;  // repetitions of the current pass before this one
  // What a driver that counts its layout's moves (`layout_moves_counted`) keeps, for a
  // back end that would skip a relaxation call which the moves since its last one cannot
  // change. `layout_moved` grows with each sizing walk by the largest move the walk made of
  // an output section's address and by the largest move of an input section's offset in
  // its output section (a walk places each section once): between any moment of one walk
  // and any later moment, no input section's address moved by more than `layout_moved`
  // then less `layout_moved_before` at the first, which is what `layout_moved` was when
  // that walk began. `script_definitions` counts the symbols a script's assignment
  // defined that it had not defined before.
  uint64_t layout_moved;
  uint64_t layout_moved_before;
  uint64_t script_definitions;
  // DT_FLAGS (DF_SYMBOLIC 2, DF_TEXTREL 4, DF_BIND_NOW 8, DF_STATIC_TLS 0x10) and
  // DT_FLAGS_1 as the link builds them up; back ends add bits.
  uint64_t dt_flags;
  uint64_t dt_flags_1;
  unsigned int no_copy_relocs : 1;  // copy relocations are forbidden
  unsigned int relro : 1;  // the output has a read-only-after-relocation segment
  unsigned int layout_moves_counted : 1;  // the driver keeps `layout_moved` (set by each walk)
  // The holds of the script's layout between output sections (see `vexa_layout_holds`),
  // kept by the driver's sizing walks; null where none are kept.
  const vexa_layout_holds *layout_holds;

  // ---- Linker program settings (the linker's driver, options and emulations set them) ----
  // Undefined symbols of regular objects and of shared libraries: 0 unset, 1 ignore, 2 report.
  unsigned int unresolved_in_objects : 2;
  unsigned int unresolved_in_shared_libs : 2;
  unsigned int warn_unresolved : 1;  // report unresolved symbols as warnings, not errors
  unsigned int strip_discarded : 1;
  unsigned int combine_relocs : 1;
  unsigned int prohibit_multiple_abs : 1;
  unsigned int allow_multiple_definition : 1;
  unsigned int textrel_check : 2;  // 0 no check, 1 warn, 2 error
  unsigned int resolve_groups : 1;
  unsigned int no_define_common : 1;
  unsigned int code_separate : 1;
  unsigned int check_relocs_after_open : 1;
  // Make the dynamic relocation section of every input section with a counted site, also
  // those that will get no record (a map or an orphan report lists them).
  unsigned int keep_unused_dynamic_reloc_sections : 1;
  unsigned int emit_relocs : 1;  // -q: relocations stay in the executable
  unsigned int task_link : 1;
  unsigned int print_gc_sections : 1;
  unsigned int gc_keep_exported : 1;
  unsigned int start_stop_visibility : 2;  // 0 default, 1 internal, 2 hidden, 3 protected
  uint32_t debug_compression;  // 0 none, 3 the .zdebug form, 5 the SHF_COMPRESSED form
  int32_t auto_import;
  uint32_t spare_dynamic_tags;
  const char *init_function;  // "_init" unless -init names another
  const char *fini_function;  // "_fini" unless -fini names another
  vexa_hash_table *ignored_names;  // --ignore-unresolved-symbol
  char path_separator;  // between an archive name and a member name in file specifications

  // ---- ELF final link ----
  unsigned int reduce_memory_overheads : 1;
  unsigned int non_contiguous_regions : 1;
  unsigned int non_contiguous_regions_warnings : 1;
  unsigned int common_type : 2;  // commons of a relocatable link: 0 as read, 1 STT_COMMON, 2 STT_OBJECT
  vexa *implib_handle;  // --out-implib: the handle the import library goes to, or null

  // ---- Garbage collection ----
  // Names whose sections garbage collection keeps (entry, -u names, init and fini).
  vexa_name_list *gc_roots;

  // ---- Section sizing ----
  // The read-only-after-relocation range that sizing settled on (set when relro is on).
  uint64_t relro_start;
  uint64_t relro_end;
};

// A singly linked list of names.
struct vexa_name_list {
  vexa_name_list *next;
  const char *name;
};

// The names a dynamic list makes dynamic: its patterns and the routine that matches a name
// against them (answering the matching pattern or null).
struct vexa_dynamic_list {
  version_pattern *patterns;
  version_pattern *(*match)(version_pattern *list, version_pattern *previous, const char *name);
};

// ---------------------------------------------------------------------------------------
// The link hash table and its entries.
// ---------------------------------------------------------------------------------------

enum vexa_link_symbol_state : uint8_t {
  LINK_NEW = 0,
  LINK_UNDEFINED = 1,
  LINK_UNDEFINED_WEAK = 2,
  LINK_DEFINED = 3,
  LINK_DEFINED_WEAK = 4,
  LINK_COMMON = 5,
  LINK_INDIRECT = 6,
  LINK_WARNING = 7,
};

// The first payload word of a common symbol.
struct vexa_link_common_record {
  uint32_t align_log2;  // at most 4
  vexa_section *section;  // the input's "COMMON" section or the symbol's own section
};

struct vexa_link_hash_entry {
  vexa_hash_entry root;
  vexa_link_symbol_state state;
  // Referenced from a regular object that is not a plugin-claimed input.
  unsigned int ref_regular_real : 1;
  // The same from a shared object.
  unsigned int ref_dynamic_real : 1;
  unsigned int linker_defined : 1;
  unsigned int script_defined : 1;
  // Bits 4-7 of the flag byte belong to the ELF linker.
  unsigned int elf_bits : 4;
  // Link in the table's undefined list: null when not on it; an entry pointing at itself
  // is marked as referenced without being on the list.
  vexa_link_hash_entry *next_undefined;
  // Two words whose meaning follows the state.
  union {
    struct {
      vexa *first_ref;  // LINK_UNDEFINED, LINK_UNDEFINED_WEAK
    } undef;
    struct {
      vexa_section *section;  // LINK_DEFINED, LINK_DEFINED_WEAK
      uint64_t value;
    } def;
    struct {
      vexa_link_common_record *info;  // LINK_COMMON
      uint64_t size;
    } common;
    struct {
      vexa_link_hash_entry *target;  // LINK_INDIRECT
    } indirect;
    struct {
      vexa_link_hash_entry *real;  // LINK_WARNING
      const char *text;
    } warning;
  } u;
};

// The entry of generic (non-ELF) link tables.
struct vexa_link_generic_entry {
  vexa_link_hash_entry base;
  uint32_t written;  // placed in the output symbol table
  vexa_symbol *symbol;  // the input symbol that supplied the definition
};

// Values of vexa_link_hash_table::table_kind.
inline constexpr uint32_t LINK_TABLE_GENERIC = 0;
inline constexpr uint32_t LINK_TABLE_ELF = 1;

struct vexa_link_hash_table {
  vexa_hash_table table;
  // Entries referenced while undefined, in order of first reference.
  vexa_link_hash_entry *undefined_head;
  vexa_link_hash_entry *undefined_tail;
  void (*release_table)(vexa *output);
  uint32_t table_kind;
  // Set once any entry has been made a common symbol: passes that look for
  // commons skip the walk of the whole table when none was ever made.
  uint32_t commons_made;
  // Set once a warning entry has taken an entry's place in its bucket: a walk then meets
  // the entry only through its warning.
  uint32_t warnings_made;
};

// ---------------------------------------------------------------------------------------
// Link orders: the pieces of an output section's contents.
// ---------------------------------------------------------------------------------------

enum vexa_link_order_kind : uint32_t {
  LINK_ORDER_UNDEFINED = 0,
  LINK_ORDER_INDIRECT = 1,  // an input section's contents
  LINK_ORDER_DATA = 2,  // a fill pattern
  LINK_ORDER_SECTION_RELOC = 3,
  LINK_ORDER_SYMBOL_RELOC = 4,
};

struct vexa_reloc_order_data {
  vexa_reloc_code code;
  union {
    vexa_section *section;  // LINK_ORDER_SECTION_RELOC
    const char *name;  // LINK_ORDER_SYMBOL_RELOC
  } target;
  int64_t addend;
};

struct vexa_link_order {
  vexa_link_order *next;
  uint32_t order_kind;  // vexa_link_order_kind
  uint64_t offset;  // in addressable units
  uint64_t size;  // bytes covered
  union {
    struct {
      vexa_section *section;
    } indirect;
    struct {
      uint32_t fill_size;
      uint8_t *fill;
    } data;
    struct {
      vexa_reloc_order_data *p;
    } reloc;
  } u;
};

// ---------------------------------------------------------------------------------------
// The linker's callbacks, in slot order. The library calls through them and never stores
// into the table. The three message callbacks take the linker's own conversions; "%F" in
// error_message ends the link.
// ---------------------------------------------------------------------------------------

struct vexa_link_callbacks {
  bool (*archive_member_wanted)(vexa_link_info *info, vexa *member, const char *name, vexa **substitute);
  void (*multiple_definition)(vexa_link_info *info, vexa_link_hash_entry *entry, vexa *input,
                              vexa_section *section, uint64_t value);
  void (*common_symbol_merge)(vexa_link_info *info, vexa_link_hash_entry *entry, vexa *input,
                              vexa_link_symbol_state new_state, uint64_t size);
  void (*set_element_added)(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_reloc_code code,
                            vexa *input, vexa_section *section, uint64_t value);
  void (*constructor_seen)(vexa_link_info *info, bool constructor, const char *name, vexa *input,
                           vexa_section *section, uint64_t value);
  void (*warning_seen)(vexa_link_info *info, const char *text, const char *name, vexa *input,
                       vexa_section *section, uint64_t offset);
  void (*undefined_reference)(vexa_link_info *info, const char *name, vexa *input, vexa_section *section,
                              uint64_t offset, bool error);
  void (*reloc_overflow)(vexa_link_info *info, vexa_link_hash_entry *entry, const char *name,
                         const char *reloc_name, int64_t addend, vexa *input, vexa_section *section,
                         uint64_t offset);
  void (*dangerous_reloc)(vexa_link_info *info, const char *message, vexa *input, vexa_section *section,
                          uint64_t offset);
  void (*reloc_to_discarded_symbol)(vexa_link_info *info, const char *name, vexa *input,
                                    vexa_section *section, uint64_t offset);
  bool (*symbol_notice)(vexa_link_info *info, vexa_link_hash_entry *entry, vexa_link_hash_entry *target,
                        vexa *input, vexa_section *section, uint64_t value, uint32_t flags);
  void (*error_message)(const char *format, ...);
  void (*info_message)(const char *format, ...);
  void (*map_message)(const char *format, ...);
  bool (*segment_break_needed)(vexa_link_info *info, vexa *output, vexa_section *section,
                               vexa_section *previous, bool decision);
  void (*ctf_symbols_final)(staged_symbol *symbols, uint64_t count, elf_strtab *strtab);
  void (*ctf_write_late)(void);
};

// ---------------------------------------------------------------------------------------
// Operations.
// ---------------------------------------------------------------------------------------

vexa_link_hash_table *_vexa_default_new_link_table(vexa *output);
bool _vexa_link_table_setup(vexa_link_hash_table *table, vexa *output, vexa_hash_new_entry_fn constructor,
                            uint32_t entry_size);
vexa_hash_entry *_vexa_link_entry_new(vexa_hash_entry *block, vexa_hash_table *table, const char *name);
vexa_hash_entry *_vexa_generic_link_entry_new(vexa_hash_entry *block, vexa_hash_table *table,
                                              const char *name);
void _vexa_generic_link_table_free(vexa *output);

vexa_link_hash_entry *vexa_link_find_symbol(vexa_link_hash_table *table, const char *name, bool create,
                                            bool copy, bool follow);
vexa_link_hash_entry *vexa_link_find_symbol_wrapped(vexa *output, vexa_link_info *info, const char *name,
                                                    bool create, bool copy, bool follow);
// vexa_link_find_symbol without creating, for a name whose vexa_hash_string
// value the caller already has.
vexa_link_hash_entry *_vexa_link_find_symbol_hashed(vexa_link_hash_table *table, const char *name, uint32_t hash,
                                                    bool follow);
vexa_link_hash_entry *vexa_link_find_unwrapped(vexa_link_info *info, vexa *handle,
                                               vexa_link_hash_entry *entry);
void vexa_link_walk_symbols(vexa_link_hash_table *table, bool (*fn)(vexa_link_hash_entry *entry, void *data),
                            void *data);
// The walk of vexa_link_walk_symbols over the table's live order (see
// _vexa_hash_keep_live), for a function that does nothing to an entry the
// table's live order calls inert; the whole table while it keeps none.
void vexa_link_walk_live_symbols(vexa_link_hash_table *table, bool (*fn)(vexa_link_hash_entry *entry, void *data),
                                 void *data);
// The same over the settled order; the whole walk and the live walk of a
// function that changes no entry but the one it is given, which note it.
void vexa_link_walk_settled_symbols(vexa_link_hash_table *table,
                                    bool (*fn)(vexa_link_hash_entry *entry, void *data), void *data);
void vexa_link_walk_symbols_local(vexa_link_hash_table *table, bool (*fn)(vexa_link_hash_entry *entry, void *data),
                                  void *data);
void vexa_link_walk_live_symbols_local(vexa_link_hash_table *table,
                                       bool (*fn)(vexa_link_hash_entry *entry, void *data), void *data);
void vexa_link_append_undefined(vexa_link_hash_table *table, vexa_link_hash_entry *entry);
void vexa_link_prune_undefined_list(vexa_link_hash_table *table);

vexa_link_order *vexa_append_link_order(vexa *output, vexa_section *section);
uint32_t vexa_count_reloc_link_orders(const vexa_link_order *first);
