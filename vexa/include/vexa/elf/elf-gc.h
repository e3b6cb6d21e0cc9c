// Operations of the ELF link around relocations and section removal: reading and scanning
// relocations, needed-library lists and other small link operations, the merging of
// mergeable sections, complex (symbol-expression) relocations, section garbage collection
// with virtual-table bookkeeping, the deduplication of link-once and group sections, and the
// pruning of .stab and .eh_frame contents that describe discarded code.
#pragma once

#include <cstdint>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/link.h>
#include <vexa/link/eh-frame.h>
#include <vexa/reloc.h>

// ---------------------------------------------------------------------------------------
// Needed libraries, library classes and small link operations
// ---------------------------------------------------------------------------------------

void vexa_elf_record_needed_name(vexa *handle, const char *name);
unsigned vexa_elf_dynamic_library_class(vexa *handle);
void vexa_elf_mark_dynamic_library_class(vexa *handle, unsigned library_class);
needed_entry *vexa_elf_needed_libraries(vexa *output, vexa_link_info *info);
needed_entry *vexa_elf_runpath_entries(vexa *output, vexa_link_info *info);
// The DT_NEEDED names of a shared library, in reverse order of the file.
bool vexa_elf_read_needed_entries(vexa *handle, needed_entry **list);
bool vexa_elf_sections_same_type(vexa *handle1, vexa_section *section1, vexa *handle2, vexa_section *section2);
// ".rela" or ".rel" followed by the name, in the handle's pool; null for a null name.
const char *_vexa_elf_reloc_section_name(vexa *handle, const char *name, bool rela);

// Vector slots: scan_relocs and merge_duplicates of the ELF vectors.
bool vexa_elf_scan_relocs(vexa *input, vexa_link_info *info);
bool vexa_elf_merge_duplicates(vexa *output, vexa_link_info *info);

// Back-end hooks: reloc_format_compatible, as_needed_seen, pick_index_section.
bool _vexa_elf_relocs_compatible_same(const vexa_target *input_vector, const vexa_target *output_vector);
bool vexa_elf_relocs_compatible(const vexa_target *input_vector, const vexa_target *output_vector);
bool _vexa_elf_tell_as_needed(vexa_link_info *info, vexa *input, int action);
void _vexa_elf_pick_text_symbol_section(vexa *output, vexa_link_info *info);
void _vexa_elf_pick_text_and_data_symbol_sections(vexa *output, vexa_link_info *info);

// ---------------------------------------------------------------------------------------
// Complex relocations
// ---------------------------------------------------------------------------------------

// Evaluates the symbol expression at *cursor (advanced past it). `dot` is the address of
// the relocated place; `is_signed` selects signed arithmetic (STT_SRELC).
bool elf_eval_complex_symbol(uint64_t *value, const char **cursor, vexa *input, vexa_link_info *info, uint64_t dot,
                             elf_sym_entry *local_symbols, uint64_t local_count, bool is_signed);
bool elf_complex_symbol_value(const char *name, vexa *input, vexa_link_info *info, uint64_t *value,
                              elf_sym_entry *local_symbols, uint64_t local_count);
bool elf_complex_section_end(const char *name, vexa *output, uint64_t *value, vexa *input);
// Stores `value` into the field the relocation's addend describes.
vexa_reloc_status vexa_elf_apply_complex_reloc(vexa *input, vexa_section *section, uint8_t *contents,
                                               const elf_reloc_entry *record, uint64_t value);

// ---------------------------------------------------------------------------------------
// Section garbage collection
// ---------------------------------------------------------------------------------------

// The mark hook: the section a relocation keeps (entry for a global symbol, local symbol
// otherwise), or null. The type of the back ends' gc_reloc_target_hook.
typedef vexa_section *(*elf_gc_mark_hook_fn)(vexa_section *section, vexa_link_info *info, elf_reloc_entry *reloc,
                                             elf_link_entry *entry, elf_sym_entry *symbol);

// The drop_unused_sections slot of the ELF vectors.
bool vexa_elf_drop_unused_sections(vexa *output, vexa_link_info *info);
bool _vexa_elf_gc_mark_section(vexa_link_info *info, vexa_section *section, elf_gc_mark_hook_fn hook);
// Marks what the cursor's current relocation reaches.
bool _vexa_elf_gc_keep_reloc_target(vexa_link_info *info, vexa_section *section, elf_gc_mark_hook_fn hook,
                                    reloc_walk_cursor *cursor);
vexa_section *_vexa_elf_gc_section_of_reloc(vexa_link_info *info, vexa_section *section, elf_gc_mark_hook_fn hook,
                                            reloc_walk_cursor *cursor, bool *start_stop);
vexa_section *_vexa_elf_gc_reloc_target_section(vexa_section *section, vexa_link_info *info, elf_reloc_entry *reloc,
                                                elf_link_entry *entry, elf_sym_entry *symbol);
vexa_section *_vexa_elf_gc_debug_reloc_target(vexa_section *section, vexa_link_info *info, elf_reloc_entry *reloc,
                                              elf_link_entry *entry, elf_sym_entry *symbol);
// Back-end hooks gc_keep_roots, gc_keep_dynamic_refs (a link-table walk step whose data is
// the vexa_link_info) and gc_keep_extra_sections.
void _vexa_elf_gc_keep_named_roots(vexa_link_info *info);
bool vexa_elf_gc_keep_dynamic_refs(elf_link_entry *entry, void *info);
bool _vexa_elf_gc_keep_extra_sections(vexa_link_info *info, elf_gc_mark_hook_fn hook);
// For a kept code section: marks what its FDEs in `eh_frame` and their CIEs reference.
bool _vexa_elf_gc_follow_fdes(vexa_link_info *info, vexa_section *code, vexa_section *eh_frame,
                              elf_gc_mark_hook_fn hook, reloc_walk_cursor *cursor);
// Keeps the targets of the relocations inside one .eh_frame entry.
bool _vexa_elf_gc_mark_entry_relocs(vexa_link_info *info, vexa_section *eh_frame, eh_frame_entry_info *entry,
                                    elf_gc_mark_hook_fn hook, reloc_walk_cursor *cursor);

// Called by a back end's relocation scan for VTINHERIT and VTENTRY relocations.
bool vexa_elf_note_vtable_parent(vexa *input, vexa_section *section, elf_link_entry *parent, uint64_t offset);
bool vexa_elf_note_vtable_slot_use(vexa *input, vexa_section *section, elf_link_entry *entry, uint64_t addend);
// Link-table walk step; `ok` points at a bool cleared on failure.
bool _vexa_elf_gc_clear_unused_vtable_relocs(vexa_link_hash_entry *entry, void *ok);
bool vexa_elf_scan_eh_frame_entries(vexa *output, vexa_link_info *info);

// The relocation cursor over one input section (symbols and relocations); closing frees what
// the opening read and did not cache.
bool _vexa_elf_open_reloc_cursor(reloc_walk_cursor *cursor, vexa_link_info *info, vexa_section *section);
void _vexa_elf_close_reloc_cursor(reloc_walk_cursor *cursor, vexa_section *section);
// Only the symbol part of a cursor (no relocations); closed with _vexa_elf_close_reloc_cursor.
bool _vexa_elf_open_symbol_cursor(reloc_walk_cursor *cursor, vexa_link_info *info, vexa *input);

// The RISC-V gc_reloc_target_hook: VTINHERIT and VTENTRY relocations against a global keep
// nothing; everything else as the default hook.
vexa_section *riscv_elf_gc_reloc_target(vexa_section *section, vexa_link_info *info, elf_reloc_entry *reloc,
                                        elf_link_entry *entry, elf_sym_entry *symbol);

// GOT offsets for back ends that count GOT references during collection.
bool vexa_elf_assign_gc_got_offsets(vexa *output, vexa_link_info *info);
bool vexa_elf_final_link_with_gc_got(vexa *output, vexa_link_info *info);

// ---------------------------------------------------------------------------------------
// Link-once and group deduplication, debug-info pruning
// ---------------------------------------------------------------------------------------

// Per input: its symbols grouped by section index (section index 0 left out). One block:
// the head (group count in `count`, section index 0), the groups, then the symbols.
struct section_symbol_index_symbol {
  uint32_t name;
  uint8_t info;
  uint8_t other;
};
struct section_symbol_index {
  section_symbol_index_symbol *first;  // the group's first symbol; null in the head
  uint64_t count;  // head: number of groups; group: its symbols
  uint32_t section_index;
};

// The dedupe_section slot of the ELF vectors: true when the section is discarded.
bool vexa_elf_dedupe_section(vexa *input, vexa_section *section, vexa_link_info *info);
vexa_section *_vexa_elf_kept_twin_section(vexa_section *section, vexa_link_info *info);
bool vexa_elf_sections_define_same_symbols(vexa_section *section1, vexa_section *section2, vexa_link_info *info);
// One block in the owner's pool (with an owner) or on the heap (free()), or null.
section_symbol_index *_vexa_elf_build_symbol_index(uint64_t count, const elf_sym_entry *symbols,
                                                   vexa *owner = nullptr);
// Frees the per-input symbol index cached in an input's file data.
void _vexa_elf_release_symbol_index(vexa *input);
// -1 on error, 0 when nothing changed, 1 when some section changed size.
int vexa_elf_drop_unneeded_debug_info(vexa *output, vexa_link_info *info);
bool vexa_elf_reloc_symbol_gone(uint64_t offset, reloc_walk_cursor *cursor);
