// The ELF final link: the one call that writes everything of a linked ELF output
// that depends on its inputs (relocated contents, output relocations, .symtab and
// .strtab, the final dynamic contents, the import library and the attributes
// section), with the work on one input, the output of global symbols, the
// rewrite and sorting of output relocations and the staging of output symbols.
#pragma once

#include <cstdint>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/link.h>

struct elf_strtab;

// ---------------------------------------------------------------------------------------
// The state of one final link
// ---------------------------------------------------------------------------------------

// One symbol waiting for .symtab. `symbol.st_name` holds an entry number of the output
// string table, or all ones for a symbol without name, until the staged symbols are
// flushed.
struct staged_symbol {
  elf_sym_entry symbol;
  uint32_t output_position;     // index in .symtab
  uint32_t extension_position;  // slot in the extension-index output buffer (0: none)
};

// The extension-index output buffer before the staged symbols are written, when the
// output has more sections than a 16-bit index can name.
extern unsigned char elf_extension_index_pending[1];

struct elf_prehashed_name {
  const char *text;
  uint64_t length;
  uint32_t hash;
};

struct elf_relocatable_sets;

struct elf_link_output_context {
  vexa_link_info *info;
  vexa *output;
  elf_strtab *symbol_strings;
  vexa_section *hash_section;     // the dynamic object's ".hash", or null
  vexa_section *version_section;  // the dynamic object's ".gnu.version", or null
  uint8_t *contents;
  uint8_t *external_relocs;
  elf_reloc_entry *internal_relocs;
  uint8_t *external_symbols;
  uint8_t *extension_indexes;
  elf_sym_entry *internal_symbols;
  int32_t *indices;
  vexa_section **sections;
  // Per local symbol index, the string-table entry its name was interned as in an earlier
  // input (0: none yet), and the slot of the local being staged (null for other symbols).
  uint32_t *name_hints;
  uint32_t *name_hint;
  // The name of the local being staged as hashed some symbols ahead (its text, the
  // string table's hash of it and its length), or null: it is interned with that hash.
  const elf_prehashed_name *name_hash;
  // Null, elf_extension_index_pending, or the real buffer (4 bytes per output symbol).
  uint8_t *extension_output;
  // Per local symbol index of the input being linked, what the one walk over the
  // relocations of a relocatable link found for it (0: not looked at yet); made on
  // first use.
  uint32_t *relocatable_marks;
  // What that walk leaves for the adjustment of each output relocation set; made on first use.
  elf_relocatable_sets *relocatable_sets;
  uint64_t file_symbol_count;
  // Not of the record proper: the sizes the scratch buffers were made for.
  uint64_t capacity;
  uint64_t symbol_buffer_capacity;  // locals the two symbol buffers hold
  uint64_t contents_size;
  uint64_t external_relocs_size;
  uint64_t internal_relocs_count;
  uint64_t extension_index_size;
};

// One pass of elf_link_output_extsym over the link table.
struct extsym_pass_state {
  int32_t failed;
  int32_t local_pass;
  int32_t file_symbol_written;
  elf_link_output_context *context;
};

// One external dynamic relocation while .rela.dyn / .rel.dyn is sorted; the records
// array has relocs_per_external entries (one for the RISC-V classes).
struct dynamic_sort_entry {
  uint64_t key;
  int32_t reloc_class;
  elf_reloc_entry records[1];
};

// Discarded-section action bits.
inline constexpr unsigned ELF_DISCARDED_COMPLAIN = 1;
inline constexpr unsigned ELF_DISCARDED_PRETEND = 2;

// ---------------------------------------------------------------------------------------
// The driver
// ---------------------------------------------------------------------------------------

// The write_link_output slot of the RISC-V vectors: true on success.
bool vexa_elf_final_link(vexa *output, vexa_link_info *info);
bool _vexa_elf_size_output_reloc_section(vexa *output, elf_reloc_set *set);
void elf_final_link_release(vexa *output, elf_link_output_context *context);
bool _vexa_elf_merged_symbol_values(vexa_link_hash_entry *entry, void *data);
bool elf_reloc_link_order(vexa *output, vexa_link_info *info, vexa_section *output_section,
                          vexa_link_order *order);
bool _vexa_elf_order_linked_sections(vexa *output, vexa_section *output_section);
int _vexa_elf_link_order_compare(const void *a, const void *b);
// The reserved-range check of a section index written to .dynsym.
bool _vexa_elf_check_dynsym_index(vexa *output, uint32_t index);

// ---------------------------------------------------------------------------------------
// One input
// ---------------------------------------------------------------------------------------

bool elf_link_input_vexa(elf_link_output_context *context, vexa *input);
// The default output_section_relocs hook.
bool _vexa_elf_write_output_relocs(vexa *output, vexa_section *input_section, elf_section_header *input_header,
                                   elf_reloc_entry *relocs, elf_link_entry **hashes);
// The default discarded_section_action hook.
unsigned _vexa_elf_default_discarded_action(vexa_section *section);

// ---------------------------------------------------------------------------------------
// Global symbols
// ---------------------------------------------------------------------------------------

// Link-table walk step; `data` is an extsym_pass_state.
bool elf_link_output_extsym(vexa_link_hash_entry *entry, void *data);
// STT_OBJECT / STT_COMMON of a common symbol in a relocatable link by the link's
// common-type setting.
unsigned elf_link_convert_common_type(vexa_link_info *info, unsigned type);

// ---------------------------------------------------------------------------------------
// Output relocations
// ---------------------------------------------------------------------------------------

bool elf_link_adjust_relocs(vexa *output, vexa_section *output_section, elf_reloc_set *set, bool sort,
                            vexa_link_info *info);
// The number of relative relocations at the start of the sorted section (0 when nothing
// was sorted); *sorted receives that section.
uint64_t _vexa_elf_sort_dynamic_relocs(vexa *output, vexa_link_info *info, vexa_section **sorted);
typedef uint64_t (*elf_offset_reader)(const uint8_t *entry);
// 32-bit little-endian, 32-bit big-endian, 64-bit little-endian, 64-bit big-endian.
extern const elf_offset_reader _vexa_elf_offset_readers[4];
int _vexa_elf_dynamic_sort_first(const void *a, const void *b);
int _vexa_elf_dynamic_sort_second(const void *a, const void *b);

// ---------------------------------------------------------------------------------------
// Symbol staging and the import library
// ---------------------------------------------------------------------------------------

// 0 failure, 1 staged, 2 dropped by the back end's output_symbol_hook. `data` is the
// elf_link_output_context (the shape of the back ends' symbol-writing hooks).
int elf_link_stage_symbol(void *data, const char *name, elf_sym_entry *symbol, vexa_section *section,
                          elf_link_entry *entry);
bool _vexa_elf_flush_staged_symbols(elf_link_output_context *context);
// Room for CAPACITY staged symbols in place of the table's array (none staged yet);
// false when the host has no memory for it.
bool _vexa_elf_reserve_staged_symbols(elf_link_table *table, uint64_t capacity);
// Lets the table's staged symbols go, whatever holds them.
void _vexa_elf_release_staged_symbols(elf_link_table *table);
bool _vexa_elf_write_import_library(vexa *output, vexa_link_info *info);
