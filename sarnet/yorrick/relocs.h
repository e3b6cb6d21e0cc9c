// Relocation type names per machine and the relocation table printer, shared
// by the relocation display, the relocated dump and the unwind displays.
#pragma once

#include <cstdint>

#include "yorrick.h"

enum reloc_kind { RELOC_UNKNOWN, RELOC_REL, RELOC_RELA };

// The name of a relocation type of the object's machine, or null.
const char *reloc_type_name(const elf_file_view *file, uint64_t type);
const char *reloc_name_riscv(uint64_t type);
const char *reloc_name_mips(uint64_t type);
const char *reloc_name_ia64(uint64_t type);
const char *reloc_name_hppa(uint64_t type);
const char *reloc_name_arm(uint64_t type);
const char *reloc_name_tic6x(uint64_t type);
// Whether a machine's relocation tables carry addends, when nothing says.
reloc_kind machine_uses_rela(unsigned e_machine);

void print_relocation_table(elf_file_view *file, uint64_t offset, uint64_t size, const elf_symbol *symbols,
                            uint64_t symbol_count, const char *strings, uint64_t strings_size, reloc_kind kind,
                            bool is_dynamic);

// Applies the relocations of an ET_REL object to a copy of one section's
// contents; false when the relocations or their symbol table cannot be used.
bool apply_section_relocations(elf_file_view *file, const elf_section_header *section, uint8_t *contents,
                               uint64_t size, elf_reloc **relocs_out, uint64_t *count_out);
bool is_pcrel32_reloc(unsigned e_machine, uint64_t type);
bool is_pcrel64_reloc(unsigned e_machine, uint64_t type);
// Starts the per-object memory of reported relocation problems afresh.
void reset_relocation_reports();
// The first relocation table (SHT_REL or SHT_RELA, not empty, with a symbol
// table link inside the section table) that applies to the section of this
// index, or null. Answered from an index of every section made once per
// section table, not by a walk of the table for each question.
const elf_section_header *relocation_section_for(elf_file_view *file, uint64_t target);

// Rows of 16 bytes: the address, the bytes in hex in four groups, and the
// printable ones as text; a blank line after the last row (dumps.cc).
void print_hex_rows(const uint8_t *data, uint64_t size, uint64_t address);
