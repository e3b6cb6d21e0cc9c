// ELF symbol and relocation tables: raw symbol reading, the canonical symbol
// and relocation tables of a handle, writing a section's relocations, the
// symbol-related vector slots of the ELF vectors, the two symbol-name hashes
// and the special functions that ELF relocation descriptions share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/reloc.h>

// A 32-entry cache of local symbols (the ELF linker and the RISC-V back end
// use it); slot = symbol index modulo 32. The relocation scan asks for its
// owner's local symbols in relocation order, all over the table, so the local
// part of the table is read in one piece when the owner changes and the slots
// are filled from it. That read is the one kept with the input's symbol-table
// header (vexa_elf_keep_local_symbols), which the later steps use too; a copy of
// the cache's own, made only when the table cannot be kept, is what
// `vexa_elf_release_symbol_cache` frees.
struct elf_symbol_cache {
  vexa *owner;
  uint32_t indexes[32]; // all ones = empty
  elf_sym_entry symbols[32];
  elf_sym_entry *locals;
  uint64_t local_count;
  bool locals_kept;  // locals are the input's kept table, not the cache's to free
};

// ---- raw readers ----
elf_sym_entry *vexa_elf_get_elf_syms(vexa *handle, elf_section_header *symtab_hdr,
                                     uint64_t count, uint64_t first, elf_sym_entry *out,
                                     void *external_buffer, void *extension_buffer);
const char *vexa_elf_symbol_name_text(vexa *handle, elf_section_header *symtab_hdr,
                                      const elf_sym_entry *symbol, vexa_section *section);
// The name vexa_elf_symbol_name_text gives a symbol whose name could not be
// read ("(null)"); callers that must tell such a symbol from one really named
// so compare the pointer.
extern const char vexa_elf_unreadable_name[];
elf_sym_entry *vexa_elf_cached_local_symbol(elf_symbol_cache *cache, vexa *handle,
                                            uint32_t index);
void vexa_elf_release_symbol_cache(elf_symbol_cache *cache);
// The input's local symbols (the first sh_info of its table), read once into its pool
// and kept in its symbol-table header's contents, where the link's later steps (the
// garbage collection, relaxation, the output of the locals) find them. *out is null for
// an input without locals. False, with the error set, when they cannot be read.
bool vexa_elf_keep_local_symbols(vexa *handle, elf_sym_entry **out);

// ---- the symbols of an archive's index ----
// Whether vexa_elf_index_symbols gives for handle what its canonical symbol
// table would give the index (no back end reads symbols its own way).
bool vexa_elf_index_symbols_apply(vexa *handle);
// The buffers one index's walks share, so that each member's table is read
// into memory already in use rather than into fresh pages.
// Each is read into before use, so growing it clears nothing; a size the
// file claims but the heap cannot give fails as "no memory" instead of
// throwing. Grown to at least twice its size, so a run of ever larger tables
// does not move it to fresh memory for each.
template <typename T>
struct elf_scratch_buffer {
  T *data = nullptr;
  size_t size = 0;
  elf_scratch_buffer() = default;
  elf_scratch_buffer(const elf_scratch_buffer &) = delete;
  elf_scratch_buffer &operator=(const elf_scratch_buffer &) = delete;
  ~elf_scratch_buffer() { std::free(data); }
  bool reserve(size_t n) {
    if (n <= size) return true;
    size_t want = n > 2 * size ? n : 2 * size;
    std::free(data);
    data = static_cast<T *>(std::malloc(want * sizeof(T)));
    size = data != nullptr ? want : 0;
    return data != nullptr;
  }
};
struct elf_index_scratch {
  elf_scratch_buffer<elf_sym_entry> symbols;
  elf_scratch_buffer<unsigned char> external;
};
// Passes to take, in table order, the name of each symbol an archive's index
// lists: defined and global, weak or unique, or in a common section. Answers
// the canonical table's symbol count (also set as the handle's), or -1 when
// the table cannot be read or take answered false.
int32_t vexa_elf_index_symbols(vexa *handle, elf_index_scratch *scratch,
                               bool (*take)(void *context, const char *name), void *context);

// ---- canonical tables (load_symbols and load_relocs of elf_size_info) ----
int32_t vexa_elf32_read_symbols(vexa *handle, vexa_symbol **out, bool dynamic);
int32_t vexa_elf64_read_symbols(vexa *handle, vexa_symbol **out, bool dynamic);
bool vexa_elf32_read_relocs(vexa *handle, vexa_section *section, vexa_symbol **symbols,
                            bool dynamic);
bool vexa_elf64_read_relocs(vexa *handle, vexa_section *section, vexa_symbol **symbols,
                            bool dynamic);
bool vexa_elf32_read_reloc_section(vexa *handle, vexa_section *section,
                                   elf_section_header *reloc_hdr, uint64_t count,
                                   vexa_reloc *out, vexa_symbol **symbols, bool dynamic);
bool vexa_elf64_read_reloc_section(vexa *handle, vexa_section *section,
                                   elf_section_header *reloc_hdr, uint64_t count,
                                   vexa_reloc *out, vexa_symbol **symbols, bool dynamic);
// emit_section_relocs of elf_size_info; `failed` points at a bool.
void vexa_elf32_write_relocs(vexa *handle, vexa_section *section, void *failed);
void vexa_elf64_write_relocs(vexa *handle, vexa_section *section, void *failed);

// ---- vector slots ----
int32_t vexa_elf_symbol_table_bytes(vexa *handle);
int32_t vexa_elf_dynamic_symtab_bytes(vexa *handle);
int32_t vexa_elf_read_symbol_table(vexa *handle, vexa_symbol **out);
int32_t vexa_elf_read_dynamic_symbols(vexa *handle, vexa_symbol **out);
int32_t vexa_elf_reloc_table_bytes(vexa *handle, vexa_section *section);
int32_t vexa_elf_read_relocs(vexa *handle, vexa_section *section, vexa_reloc **out,
                             vexa_symbol **symbols);
int32_t vexa_elf_dynamic_reloc_bytes(vexa *handle);
int32_t vexa_elf_read_dynamic_relocs(vexa *handle, vexa_reloc **out,
                                     vexa_symbol **dynamic_symbols);
elf_section_header *vexa_elf_section_reloc_header(vexa_section *section);

void vexa_elf_describe_symbol(vexa *handle, vexa_symbol *symbol, vexa_symbol_info *info);
bool vexa_elf_local_label_test(vexa *handle, const char *name);
vexa_line_record *_vexa_elf_get_lineno(vexa *handle, vexa_symbol *symbol);
bool vexa_elf_set_machine(vexa *handle, uint32_t arch, uint32_t machine);
const char *vexa_elf_symbol_version_text(vexa *handle, vexa_symbol *symbol, bool base_version,
                                         bool *hidden);
void vexa_elf_show_symbol(vexa *handle, FILE *stream, vexa_symbol *symbol, int how);
bool vexa_elf_copy_symbol_private(vexa *input, vexa_symbol *input_symbol, vexa *output,
                                  vexa_symbol *output_symbol);
bool vexa_elf_symbol_is_global(vexa *handle, vexa_symbol *symbol);
// Whether a symbol written into handle is an undefined symbol that another
// file (a copy's input) holds as local: such a symbol stays local.
bool vexa_elf_symbol_is_carried_local_undefined(const vexa *handle, const vexa_symbol *symbol);
int32_t vexa_elf_keep_defined_globals(vexa *handle, vexa_link_info *info,
                                      vexa_symbol **symbols, int32_t count);

// ---- hashes ----
uint32_t vexa_elf_hash_sysv(const char *name);
uint32_t vexa_elf_hash_times33(const char *name);

// ---- special functions of ELF relocation descriptions ----
vexa_reloc_status vexa_elf_generic_reloc(vexa *input, vexa_reloc *reloc, vexa_symbol *symbol,
                                         void *contents, vexa_section *input_section,
                                         vexa *output, char **message);
// Special function of descriptions whose relocations need no work (the
// virtual-table entry rows): always ok.
vexa_reloc_status _vexa_elf_reloc_ignored(vexa *input, vexa_reloc *reloc,
                                                vexa_symbol *symbol, void *contents,
                                                vexa_section *input_section, vexa *output,
                                                char **message);

// ---- the generic ELF targets ----
// howto_from_rela and howto_from_rel of the two generic back ends: every
// relocation gets the class's "UNKNOWN" description.
extern const reloc_howto elf32_generic_unknown_howto;
extern const reloc_howto elf64_generic_unknown_howto;
bool elf32_generic_howto_rela(vexa *handle, vexa_reloc *reloc, elf_reloc_entry *entry);
bool elf64_generic_howto_rela(vexa *handle, vexa_reloc *reloc, elf_reloc_entry *entry);
// enter_symbols of the generic vectors: relocatable inputs are refused.
bool elf32_generic_enter_symbols(vexa *handle, vexa_link_info *info);
bool elf64_generic_enter_symbols(vexa *handle, vexa_link_info *info);
void elf32_generic_reloc_check(vexa *handle, vexa_section *section, void *refused);
void elf64_generic_reloc_check(vexa *handle, vexa_section *section, void *refused);
