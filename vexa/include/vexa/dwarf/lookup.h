// Source-line lookup of ELF files: which file, line, function and
// discriminator an address belongs to, where a symbol was declared, and the
// chain of callers of inlined code. DWARF 2 to 5 first, then DWARF 1, stabs
// and the symbol table. Everything decoded stays with the handle until it is
// closed.
#pragma once

#include <cstdint>

#include <vexa/types.h>

struct dwarf_lookup_state;
struct dwarf1_debug;
struct elf_find_function_cache;

// A DWARF section under its plain and its compressed name.
struct dwarf_debug_section {
  const char *plain_name;
  const char *compressed_name;
};

// The DWARF sections by index; ended by a null pair. The lookup reads entries
// 0 (abbreviations), 3 and 4 (info), 5 (line), 11 (ranges), 14 and 15
// (strings), 16 (line strings) and 24 (range lists).
extern const dwarf_debug_section dwarf_debug_sections[];

// The ELF vector slots locate_source_line, locate_symbol_line and
// locate_inline_caller.
bool vexa_elf_locate_source_line(vexa *handle, vexa_symbol **symbols, vexa_section *section,
                                 uint64_t offset, const char **file, const char **function,
                                 uint32_t *line, uint32_t *discriminator);
bool vexa_elf_locate_symbol_line(vexa *handle, vexa_symbol **symbols, vexa_symbol *symbol,
                                 const char **file, uint32_t *line);
bool vexa_elf_locate_inline_caller(vexa *handle, const char **file, const char **function,
                                   uint32_t *line);

// 0 not found, 1 found through DWARF, 2 found only through the symbol table.
// Either a symbol is given, or a section with a function output.
int vexa_dwarf_find_nearest_line(vexa *handle, vexa_symbol **symbols, vexa_symbol *symbol,
                                 vexa_section *section, uint64_t offset, const char **file,
                                 const char **function, uint32_t *line, uint32_t *discriminator,
                                 const dwarf_debug_section *names, dwarf_lookup_state **slot);
// One step outward along the inlined calls of the last address lookup.
bool vexa_dwarf_find_inliner_info(dwarf_lookup_state **slot, const char **file,
                                  const char **function, uint32_t *line);
bool vexa_dwarf_load_debug_info(vexa *handle, vexa *debug_handle, const dwarf_debug_section *names,
                                vexa_symbol **symbols, dwarf_lookup_state **slot, bool place);
// Frees everything the state owns; the ELF close slot calls it.
void vexa_dwarf_release_lookup_state(vexa *handle, dwarf_lookup_state **slot);
// Difference between DWARF function addresses and the symbol table's.
int64_t vexa_dwarf_find_symbol_bias(vexa_symbol **symbols, dwarf_lookup_state **slot);
// The function symbol covering OFFSET of SECTION, with its source file when the
// symbol table names one.
vexa_symbol *vexa_elf_find_function(vexa *handle, vexa_symbol **symbols, vexa_section *section,
                                    uint64_t offset, const char **file, const char **function);

// Everything the line lookup keeps for an ELF handle (DWARF state, DWARF 1
// state, function cache); the ELF close slot calls it.
void vexa_elf_release_line_lookup(vexa *handle);

// DWARF 1 (.debug and .line).
bool vexa_dwarf1_find_nearest_line(vexa *handle, vexa_symbol **symbols, vexa_section *section,
                                   uint64_t offset, const char **file, const char **function,
                                   uint32_t *line);
void vexa_dwarf1_release(vexa *handle, dwarf1_debug **slot);

// The handle's canonical symbols in out_symbols / num_symbols, read once.
bool _vexa_read_symbol_array(vexa *handle);
bool _vexa_generic_load_symbols(vexa *handle);

// The directory separate debug files are looked for in: lib/debug under the
// installation prefix, moved to where the running program lies. Heap text.
char *vexa_debug_file_directory();
