// The dynamic side of the ELF link once every input is in: symbol versions and the
// per-symbol fix-ups before sizing, preparing .gnu.version_d / .gnu.version_r and the
// dynamic tags, numbering the dynamic symbols, sizing .dynsym, .hash, .gnu.hash and
// .dynstr, and the small services around them (INPUT_SECTION_FLAGS, start/stop symbols,
// the common dynamic tags, the back-end defaults for commons and GOT entries).
//
// The linker calls, in this order: vexa_elf_note_script_assignment for every script
// assignment, then vexa_elf_prepare_dynamic_sections and vexa_elf_size_dynsym_hash_dynstr
// before it lays the sections out; the final link reads what these sized.
#pragma once

#include <cstdint>

#include <vexa/elf/elf-link.h>

struct version_node;

// Dynamic tags and flag bits the dynamic link writes besides those of <vexa/elf/elf.h>.
inline constexpr uint64_t DT_PREINIT_ARRAY = 32;
inline constexpr uint64_t DT_PREINIT_ARRAYSZ = 33;
inline constexpr uint64_t DT_GNU_HASH = 0x6ffffef5;
inline constexpr uint64_t DT_TLSDESC_PLT = 0x6ffffef6;
inline constexpr uint64_t DT_TLSDESC_GOT = 0x6ffffef7;
inline constexpr uint64_t DT_DEPAUDIT = 0x6ffffefb;
inline constexpr uint64_t DT_VERSYM = 0x6ffffff0;
inline constexpr uint64_t DT_FLAGS_1 = 0x6ffffffb;
inline constexpr uint64_t DT_VERDEF = 0x6ffffffc;
inline constexpr uint64_t DT_VERDEFNUM = 0x6ffffffd;
inline constexpr uint64_t DT_VERNEED = 0x6ffffffe;
inline constexpr uint64_t DT_VERNEEDNUM = 0x6fffffff;
inline constexpr uint64_t DT_AUXILIARY = 0x7ffffffd;
inline constexpr uint64_t DT_FILTER = 0x7fffffff;
inline constexpr uint64_t DF_SYMBOLIC = 0x2;
inline constexpr uint64_t DF_TEXTREL = 0x4;
inline constexpr uint64_t DF_BIND_NOW = 0x8;
inline constexpr uint64_t DF_STATIC_TLS = 0x10;
// DF_1_NODELETE, DF_1_INITFIRST and DF_1_NOOPEN: meaningless for an executable.
inline constexpr uint64_t DF_1_LIBRARY_ONLY_MASK = 0x68;

// ---------------------------------------------------------------------------------------
// Walk states. A step answers false to stop the walk; the caller tests the flag.
// ---------------------------------------------------------------------------------------

struct elf_link_walk_state {
  vexa_link_info *info;
  bool failed;
};

// .hash collection: the hash of each dynamic symbol in walk order.
struct elf_sysv_hash_state {
  uint32_t *cursor;
  bool error;
};

// .gnu.version_r collection: the running version index.
struct elf_version_need_state {
  vexa_link_info *info;
  uint32_t counter;
  bool failed;
};

// The "exported reference number" of a shared library's version definition: the index
// the output's .gnu.version_r gave that version, minus one. It lives in the definition's
// pointer reserved for the linker; 0 until the output uses the version.
inline uint32_t elf_version_definition_refno(const elf_version_definition *d) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d->linker_data));
}
inline void elf_version_definition_set_refno(elf_version_definition *d, uint32_t number) {
  d->linker_data = reinterpret_cast<void *>(static_cast<uintptr_t>(number));
}

// ---------------------------------------------------------------------------------------
// Symbol versions and per-symbol fix-ups
// ---------------------------------------------------------------------------------------

bool _vexa_elf_settle_symbol_flags(elf_link_entry *entry, elf_link_walk_state *walk);
bool _vexa_elf_version_node_for_symbol(vexa_link_info *info, elf_link_entry *entry, const char *version_text,
                                       version_node **node, bool *hide);
// Walk steps; data is an elf_link_walk_state.
bool _vexa_elf_assign_version_node(vexa_link_hash_entry *entry, void *data);
bool _vexa_elf_export_dynamic_symbol(vexa_link_hash_entry *entry, void *data);
bool _vexa_elf_prepare_dynamic_symbol(vexa_link_hash_entry *entry, void *data);
// Called by the linker for every symbol assignment of a script.
bool vexa_elf_note_script_assignment(vexa *output, vexa_link_info *info, const char *name, bool provide,
                                     bool hidden);
// 1 added or already there, 2 the symbol's section is discarded, 0 failure.
int vexa_elf_add_local_dynamic_symbol(vexa_link_info *info, vexa *input, int64_t symbol_index);
// True when a loaded library other than the referencing one defines the symbol under its
// base or first version. A .gnu.version shorter than the library's .dynsym fails with
// VEXA_E_TRUNCATED (answer false).
bool elf_link_check_versioned_symbol(vexa_link_info *info, const elf_backend_data *bed, elf_link_entry *entry);

// ---------------------------------------------------------------------------------------
// Dynamic symbol numbering and version lookups
// ---------------------------------------------------------------------------------------

// Gives every dynamic symbol its .dynsym index (null entry, section symbols, forced-local
// symbols, local dynamic symbols, globals) and answers the count including the null entry.
// With section_symbol_count, output sections get their dynamic indexes too.
uint64_t _vexa_elf_number_dynamic_symbols(vexa *output, vexa_link_info *info, uint64_t *section_symbol_count);
// Whether the numbering would give .dynsym more than its null entry, without numbering
// anything: the walk stops at the first dynamic entry, and no index or count changes.
bool _vexa_elf_any_dynamic_symbol(vexa *output, vexa_link_info *info);
// Walk steps of the numbering; data points at the running count (uint64_t).
bool _vexa_elf_number_forced_local_step(vexa_link_hash_entry *entry, void *data);
bool _vexa_elf_number_global_step(vexa_link_hash_entry *entry, void *data);
// Walk step; data is an elf_sysv_hash_state.
bool _vexa_elf_collect_sysv_hash(vexa_link_hash_entry *entry, void *data);
// Walk step; data is an elf_version_need_state.
bool _vexa_elf_collect_version_needs(vexa_link_hash_entry *entry, void *data);
bool _vexa_elf_hide_by_version_script(vexa_link_info *info, elf_link_entry *entry);
// The dynamic index of a local dynamic symbol, or -1.
int64_t _vexa_elf_local_dynindx_lookup(vexa_link_info *info, vexa *input, int64_t input_index);
// The section_symbol_not_dynamic slot of the built-in back ends.
bool _vexa_elf_default_omit_section_dynsym(vexa *output, vexa_link_info *info, vexa_section *section);
bool _vexa_elf_pie_undefweak_dynamic(vexa_link_info *info, elf_link_entry *entry);
bool _vexa_elf_return_true();

// ---------------------------------------------------------------------------------------
// Preparing and sizing the dynamic sections
// ---------------------------------------------------------------------------------------

// Runs once before section allocation. Any string argument may be null; auxiliary_filters
// is a null-terminated list or null. *interp_section gets the .interp section or null.
bool vexa_elf_prepare_dynamic_sections(vexa *output, const char *soname, const char *rpath, const char *filter,
                                       const char *audit, const char *depaudit,
                                       const char *const *auxiliary_filters, vexa_link_info *info,
                                       vexa_section **interp_section);
// Runs right after vexa_elf_prepare_dynamic_sections.
bool vexa_elf_size_dynsym_hash_dynstr(vexa *output, vexa_link_info *info);
// The bucket count for `count` hashes (at least 1; at least 2 for .gnu.hash); 0 on
// exhausted memory.
uint64_t _vexa_elf_choose_bucket_count(vexa_link_info *info, const uint32_t *hashes, uint64_t count,
                                       bool bloom_table);
// Walk steps of the .gnu.hash build and the .dynstr layout; their state records are
// private to the sizing.
bool _vexa_elf_collect_bloom_hash(vexa_link_hash_entry *entry, void *data);
bool _vexa_elf_place_bloom_hash_symbol(vexa_link_hash_entry *entry, void *data);
bool _vexa_elf_finish_dynstr_offset(vexa_link_hash_entry *entry, void *data);

// ---------------------------------------------------------------------------------------
// Section-flag matching, section bounds, linker symbols and common dynamic tags
// ---------------------------------------------------------------------------------------

// An INPUT_SECTION_FLAGS clause as the linker's script parser builds it: the two masks
// are filled from the named flags on the first match.
struct vexa_section_flag_name {
  vexa_section_flag_name *next;
  int sense;  // 0 the flag must be set, 1 it must be clear
  const char *name;
  int valid;
};
struct vexa_section_flag_info {
  uint32_t required_flags;
  uint32_t forbidden_flags;
  vexa_section_flag_name *names;
  int initialised;
};

bool vexa_elf_match_section_flags(vexa_link_info *info, vexa_section_flag_info *clause, vexa_section *section);
vexa_link_hash_entry *vexa_elf_define_section_bounds(vexa_link_info *info, const char *name, vexa_section *section);
bool _vexa_elf_emit_common_dynamic_tags(vexa *output, vexa_link_info *info, bool need_dynamic_relocs);
// Walk step; data is the vexa_link_info.
bool _vexa_elf_flag_textrel_symbol(vexa_link_hash_entry *entry, void *data);
void vexa_elf_copy_symbol_kind(vexa *handle, vexa_link_hash_entry *destination, vexa_link_hash_entry *source);

// Back-end defaults for commons and GOT entries.
bool _vexa_elf_common_definition_test(const elf_sym_entry *symbol);
uint32_t _vexa_elf_common_section_index();
vexa_section *_vexa_elf_common_section();
uint64_t _vexa_elf_default_got_entry_size(vexa *output);
