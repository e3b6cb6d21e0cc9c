// DWARF line information: the file and directory tables, the rows recorded
// for every instruction (from .file/.loc or from the source position under
// -g), the .file/.loc/.loc_mark_labels directives, and at the end of
// assembly the .debug_line unit and, when the source had none of its own, a
// minimal compilation unit (.debug_info, .debug_abbrev, .debug_aranges,
// .debug_str, .debug_ranges).
#pragma once

#include <cstdint>

#include "as.h"

// Settings of the command line. The level is 0 unless -g (2) or --gdwarf-N
// set it; rows come from the source position only when -g or a --gdwarf
// option asked for DWARF and no .file/.loc was seen.
extern int dwarf_level;
// Set when --gdwarf-N named the level. Without it, the forms only DWARF 5
// line tables can hold (file 0, a file with an MD5) raise the level to 5,
// which is what compilers writing DWARF 5 expect from their assembler.
extern bool dwarf_level_explicit;
extern bool dwarf_rows_from_source;
extern bool flag_dwarf_sections;  // --gdwarf-sections

inline constexpr uint32_t LOC_IS_STMT = 1;
inline constexpr uint32_t LOC_BASIC_BLOCK = 2;
inline constexpr uint32_t LOC_PROLOGUE_END = 4;
inline constexpr uint32_t LOC_EPILOGUE_BEGIN = 8;

struct line_loc {
  uint32_t file;
  uint32_t line;
  uint32_t column;
  uint32_t isa;
  uint32_t flags;
  uint32_t discriminator;
  asm_symbol *view;
};

struct line_file_entry {
  char *name;  // null: the slot is free
  uint32_t dir;
  bool auto_assigned;
  uint8_t md5[16];
};

// Start-up, once before reading (also forgets an earlier run, for tests).
void loc_init();

// Directive handlers of the ELF table.
void loc_directive_file(int);
void loc_directive_loc(int);
void loc_directive_mark_labels(int);

// A row for the instruction of `size` bytes just emitted (0: at the current
// position).
void loc_emit_for_insn(int size);
void loc_emit_for_label(asm_symbol *label);
void loc_add_row_here(int64_t offset, const line_loc *loc);
void loc_add_row(asm_symbol *label, const line_loc *loc);

// After the last input: writes the line unit and the minimal unit.
void dwarf2_finish();

// The tables, read by the output code and by tests.
const line_file_entry *line_file_at(uint32_t number);  // null: unassigned
char *const *line_dir_table(uint32_t *dirs_in_use);

// Emission at the current position, shared with the call-frame code: one
// byte, a LEB128 number, a little-endian number, a NUL-terminated text, a
// symbol's value, and end - start + addend (a fixup when not yet known).
void dbg_out_byte(int b);
void dbg_out_leb(uint64_t value, bool is_signed);
void dbg_out_number(uint64_t value, int size);
void dbg_out_text(const char *text);
void dbg_out_symbol(asm_symbol *symbol, unsigned size);
void dbg_out_difference(asm_symbol *end, asm_symbol *start, int64_t addend, unsigned size);
// An expression symbol for end - start.
asm_symbol *dbg_difference_symbol(asm_symbol *end, asm_symbol *start);
