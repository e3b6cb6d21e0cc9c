// The ELF link hash table: the ELF form of the link table with the state of
// the whole dynamic link, its entries, and the operations of the ELF link that
// enter symbols: merging a symbol with its entry, the dynamic sections and
// their tags, adding an input's symbols and pulling archive members.
//
// Back ends with their own entry or table type (RISC-V) embed these records
// first and set them up through _vexa_elf_link_table_setup.
#pragma once

#include <cstdint>

#include <vexa/elf/elf-data.h>
#include <vexa/link.h>
#include <vexa/link/eh-frame.h>
#include <vexa/link/merge.h>
#include <vexa/link/stabs.h>

struct elf_strtab;
struct staged_symbol;
struct version_node;

// ---------------------------------------------------------------------------------------
// Small records of the table. Each lives in the pool of the handle it was read from.
// ---------------------------------------------------------------------------------------

// A DT_NEEDED, DT_RUNPATH or DT_RPATH name met in a shared input.
struct needed_entry {
  needed_entry *next;
  vexa *origin;
  const char *name;
};

// A shared input whose symbols were kept.
struct loaded_entry {
  loaded_entry *next;
  vexa *input;
};

// A local symbol of an input that must appear in .dynsym.
struct local_dynamic_entry {
  local_dynamic_entry *next;
  vexa *input;
  int32_t input_index;
  int32_t dynamic_index;
  elf_sym_entry symbol;
};

// Dynamic relocations against one symbol from one input section.
struct dyn_reloc_tally {
  dyn_reloc_tally *next;
  vexa_section *section;
  uint64_t count;
  uint64_t pc_count;
};

// ---------------------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------------------

struct elf_link_entry;

// Built by the garbage collector from VTINHERIT and VTENTRY relocations.
struct vtable_record {
  uint64_t covered_size;
  // One flag per vtable entry; the element just before index 0 is the flag telling that
  // the parent was merged in, so the array is allocated one element larger and this
  // pointer points past that first element.
  int32_t *used_slots;
  // Null when no parent was named; VTABLE_NO_PARENT when the inheritance names none.
  elf_link_entry *parent_entry;
};

inline elf_link_entry *const VTABLE_NO_PARENT = reinterpret_cast<elf_link_entry *>(~uintptr_t{0});

// Reference count while relocations are counted, the offset (all ones: none) after the
// dynamic sections are sized.
union elf_link_ref_info {
  int64_t refcount;
  uint64_t offset;
};

// Values of elf_link_entry::output_index besides real indexes.
inline constexpr int32_t ELF_OUTPUT_INDEX_NONE = -1;
inline constexpr int32_t ELF_OUTPUT_INDEX_NEEDED = -2;
inline constexpr int32_t ELF_OUTPUT_INDEX_DISCARDED = -3;

// Values of elf_link_entry::version_state.
inline constexpr unsigned ELF_VERSION_UNKNOWN = 0;
inline constexpr unsigned ELF_VERSION_NONE = 1;
inline constexpr unsigned ELF_VERSION_VERSIONED = 2;
inline constexpr unsigned ELF_VERSION_HIDDEN = 3;

struct elf_link_entry {
  vexa_link_hash_entry base;
  int32_t output_index;
  int32_t dynamic_index;
  elf_link_ref_info got_info;
  elf_link_ref_info plt_info;
  // The constructor clears every field from here on.
  uint64_t symbol_size;
  dyn_reloc_tally *dyn_reloc_tallies;
  uint8_t elf_type;
  uint8_t elf_other;
  uint8_t target_bits;
  // Flag group 1.
  unsigned int referenced_by_regular : 1;
  unsigned int defined_by_regular : 1;
  unsigned int referenced_by_shared : 1;
  unsigned int defined_by_shared : 1;
  unsigned int strong_regular_reference : 1;
  unsigned int dynamic_done : 1;
  unsigned int wants_copy_reloc : 1;
  unsigned int wants_plt : 1;
  // Flag group 2.
  unsigned int from_non_elf : 1;
  unsigned int version_state : 2;
  unsigned int made_local : 1;
  unsigned int force_dynamic : 1;
  unsigned int gc_marked : 1;
  unsigned int non_got_reference : 1;
  unsigned int shared_definition_seen : 1;
  // Flag group 3.
  unsigned int strong_shared_reference : 1;
  unsigned int address_taken : 1;
  unsigned int unique_binding : 1;
  unsigned int protected_in_shared : 1;
  unsigned int section_bound_symbol : 1;
  unsigned int weak_alias : 1;
  uint32_t dynstr_offset;
  // While symbols are added: the ring of aliases of a shared object's data symbol; while
  // .hash is built: the symbol's ELF hash.
  union {
    elf_link_entry *alias;
    uint32_t hash;
  } alias_or_hash;
  // A shared object's version definition, or a regular definition's version-script node.
  union {
    elf_version_definition *definition;
    version_node *node;
  } version_info;
  // A vtable record, or for a start/stop symbol the first input section of that name.
  union {
    vtable_record *vtable;
    vexa_section *section;
  } vtable_or_section;
};

inline unsigned elf_entry_visibility(const elf_link_entry *entry) { return entry->elf_other & 3; }

// ---------------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------------

struct elf_link_table {
  vexa_link_hash_table base;
  uint32_t owner_id;
  int32_t dynamic_sections_made;
  int32_t has_dynamic_relocs;
  int32_t relocatable_executable;
  int32_t has_ifunc_resolvers;
  int32_t pltgot_tag_required;
  int32_t jmprel_tag_required;
  vexa *dynamic_owner;
  int64_t initial_got_refcount;
  int64_t initial_plt_refcount;
  uint64_t initial_got_offset;
  uint64_t initial_plt_offset;
  uint64_t dynamic_symbol_count;
  uint64_t local_dynamic_symbol_count;
  elf_strtab *dynamic_strings;
  uint64_t output_string_count;
  uint64_t output_string_capacity;
  staged_symbol *output_strings;
  // Bytes of the mapping output_strings lies in (_vexa_elf_reserve_staged_symbols); 0
  // while it is a block of the heap.
  uint64_t output_strings_mapped;
  uint64_t hash_bucket_count;
  needed_entry *needed_list;
  vexa_section *text_symbol_section;
  vexa_section *data_symbol_section;
  elf_link_entry *got_symbol;
  elf_link_entry *plt_symbol;
  elf_link_entry *dynamic_base_symbol;
  vexa_merge_group *merge_groups;
  vexa_stab_link_data stabs_merge;
  struct eh_frame_hdr_state eh_frame_hdr_state;
  local_dynamic_entry *local_dynamic_list;
  needed_entry *runpath_list;
  vexa_section *tls_section;
  uint64_t tls_segment_size;
  uint64_t tlsdesc_plt_offset;
  uint64_t tlsdesc_got_offset;
  uint32_t os_class;
  loaded_entry *loaded_shared_list;
  vexa_section *got_section;
  vexa_section *gotplt_section;
  vexa_section *got_reloc_section;
  vexa_section *plt_section;
  vexa_section *plt_reloc_section;
  vexa_section *copy_bss_section;
  vexa_section *copy_bss_reloc_section;
  vexa_section *copy_relro_section;
  vexa_section *copy_relro_reloc_section;
  vexa_section *ifunc_gotplt_section;
  vexa_section *ifunc_plt_section;
  vexa_section *ifunc_plt_reloc_section;
  vexa_section *ifunc_reloc_section;
  vexa_section *dynsym_section;
  // Set by a back end whose sizing walk looked at every entry's dynamic relocation
  // tallies after pruning them and found none against read-only output: the check for
  // text relocations then has no entry to find and does not walk the table again.
  uint32_t no_readonly_dynrelocs;
  // Every entry that was ever made a forced local (made_local set through
  // _vexa_elf_make_forced_local), kept in the table's memory, and whether one could
  // not be noted: the final link's pass of forced locals then visits only these
  // instead of the whole table.
  struct forced_local_note *forced_locals;
  uint32_t forced_locals_lost;
};

struct forced_local_note {
  forced_local_note *next;
  elf_link_entry *entry;
};

// The ELF table of a link, or null when the link's table is not an ELF one.
inline elf_link_table *elf_link_table_of(const vexa_link_info *info) {
  vexa_link_hash_table *table = info->link_table;
  return table != nullptr && table->table_kind == LINK_TABLE_ELF ? reinterpret_cast<elf_link_table *>(table)
                                                                  : nullptr;
}

// Values of the library_class bits of a shared input (elf_file_data::dyn_lib_class).
inline constexpr unsigned LIB_IF_USED = 1;
inline constexpr unsigned LIB_FROM_DT_NEEDED = 2;
inline constexpr unsigned LIB_NO_ADD_NEEDED = 4;
inline constexpr unsigned LIB_NO_NEEDED = 8;

inline constexpr uint64_t DT_AUDIT = 0x6ffffefc;

// ---------------------------------------------------------------------------------------
// The table and its entries
// ---------------------------------------------------------------------------------------

vexa_hash_entry *_vexa_elf_link_hash_entry_new(vexa_hash_entry *memory, vexa_hash_table *table, const char *name);
bool _vexa_elf_link_table_setup(elf_link_table *table, vexa *output, vexa_hash_new_entry_fn entry_constructor,
                                uint32_t entry_size, uint32_t owner_id);
vexa_link_hash_table *_vexa_elf_link_table_create(vexa *output);
void _vexa_elf_link_table_free(vexa *output);

bool vexa_elf_add_dynamic_symbol(vexa_link_info *info, elf_link_entry *entry);
bool _vexa_elf_symbol_is_dynamic(elf_link_entry *entry, vexa_link_info *info, bool protected_may_be_dynamic);
bool vexa_elf_symbol_binds_locally(elf_link_entry *entry, vexa_link_info *info, bool protected_binds_locally);
// Symbolic binding of a symbol: -Bsymbolic, a start/stop symbol, or a dynamic list that
// does not name the symbol.
bool _vexa_elf_symbolic_binding(const elf_link_entry *entry, const vexa_link_info *info);
bool _vexa_elf_symbol_goes_in_hash(elf_link_entry *entry);
void _vexa_elf_hide_link_symbol(vexa_link_info *info, elf_link_entry *entry, bool force);
// Sets ENTRY's made_local and notes the entry in TABLE's forced_locals (TABLE may be
// null: then there is no list to keep). Every place that makes an entry a forced local
// goes through here.
void _vexa_elf_make_forced_local(elf_link_table *table, elf_link_entry *entry);
void vexa_elf_localize_symbol(vexa *output, vexa_link_info *info, vexa_link_hash_entry *entry);
void _vexa_elf_merge_indirect_entry(vexa_link_info *info, elf_link_entry *direct, elf_link_entry *indirect);
bool vexa_elf_merge_vtable_parent(elf_link_entry *entry, void *data);

// The entry followed through indirect and warning links.
elf_link_entry *elf_link_real_entry(elf_link_entry *entry);
// The same, with the call made only for an entry that is such a link: the walks over every
// record of a link (the relocation scan, the final relocation) ask it of each global they
// meet, and few are.
inline elf_link_entry *elf_link_real_entry_of(elf_link_entry *entry) {
  return entry != nullptr && (entry->base.state == LINK_INDIRECT || entry->base.state == LINK_WARNING)
             ? elf_link_real_entry(entry)
             : entry;
}
// The back end of the link's output (null when the output is not ELF).
const elf_backend_data *elf_link_output_backend(const vexa_link_info *info);

// ---------------------------------------------------------------------------------------
// Merging a new symbol with its entry
// ---------------------------------------------------------------------------------------

bool _vexa_elf_merge_symbol(vexa *input, vexa_link_info *info, const char *name, const elf_sym_entry *symbol,
                            vexa_section **section, uint64_t *value, elf_link_entry **entry, vexa **old_input,
                            bool *old_was_weak, uint32_t *old_alignment_power, bool *drop_symbol,
                            bool *keep_existing, bool *type_change_allowed, bool *size_change_allowed,
                            bool *version_matches);
bool _vexa_elf_add_default_version_symbols(vexa *input, vexa_link_info *info, elf_link_entry *entry,
                                           const char *name, const elf_sym_entry *symbol, vexa_section *section,
                                           uint64_t value, vexa **old_input, bool *make_dynamic);
void _vexa_elf_merge_symbol_visibility(vexa *input, elf_link_entry *entry, const elf_sym_entry *symbol,
                                       vexa_section *section, bool definition, bool shared);
void vexa_elf_mark_dynamic_by_list(vexa_link_info *info, elf_link_entry *entry, const elf_sym_entry *symbol);

// ---------------------------------------------------------------------------------------
// Dynamic sections and tags
// ---------------------------------------------------------------------------------------

bool _vexa_elf_choose_dynamic_owner(vexa *input, vexa_link_info *info);
bool vexa_elf_make_dynamic_sections(vexa *input, vexa_link_info *info);
bool _vexa_elf_make_got_sections(vexa *owner, vexa_link_info *info);
bool _vexa_elf_make_plt_and_copy_sections(vexa *owner, vexa_link_info *info);
bool _vexa_elf_add_dynamic_tag(vexa_link_info *info, uint64_t tag, uint64_t value);
// 1 already present, 0 added, -1 failure.
int vexa_elf_add_needed_entry(vexa *library, vexa_link_info *info);
bool _vexa_elf_place_copied_symbol(vexa_link_info *info, elf_link_entry *entry, vexa_section *section);
vexa_section *vexa_elf_find_tls_sections(vexa *output, vexa_link_info *info);
bool _vexa_elf_strip_empty_dynamic_sections(vexa_link_info *info);
bool _vexa_elf_stack_size_symbol(vexa *output, vexa_link_info *info, const char *symbol_name,
                                 uint64_t default_size);

// Defines a hidden linker-made symbol at the start of a linker-made section: the entry,
// or null on failure.
elf_link_entry *_vexa_elf_define_linker_symbol(vexa *owner, vexa_link_info *info, vexa_section *section,
                                               const char *name);

// ---------------------------------------------------------------------------------------
// Adding an input's symbols; archive members
// ---------------------------------------------------------------------------------------

bool elf_link_add_object_symbols(vexa *input, vexa_link_info *info);
// The archive path of elf_link_add_object_symbols.
bool _vexa_elf_add_archive_members(vexa *archive, vexa_link_info *info);
vexa_link_hash_entry *vexa_elf_archive_member_lookup(vexa *archive, vexa_link_info *info, const char *name);
// The all-ones answer of vexa_elf_archive_member_lookup on exhausted memory.
inline vexa_link_hash_entry *const ELF_ARCHIVE_LOOKUP_FAILED =
    reinterpret_cast<vexa_link_hash_entry *>(~uintptr_t{0});

// ---------------------------------------------------------------------------------------
// Reading relocations for the link
// ---------------------------------------------------------------------------------------

// Reads one relocation section (the input positioned at its file offset) into `internal`,
// checking every symbol index.
bool _vexa_elf_read_relocs_of_header(vexa *input, vexa_section *section, elf_section_header *header, void *buffer,
                                     elf_reloc_entry *internal);
// The internal relocations of an input section: the cached ones, or read (into the given
// buffers when not null); cached with the section when `keep`. Null on failure and for a
// section without relocations. Records not cached and not in the caller's buffer are the
// caller's to free with free().
elf_reloc_entry *_vexa_elf_load_section_relocs(vexa *input, vexa_section *section, void *external,
                                               elf_reloc_entry *internal, bool keep);
