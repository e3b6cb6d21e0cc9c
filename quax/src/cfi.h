// Call-frame information: the .cfi_* directives and the .eh_frame and
// .debug_frame sections written from them at the end of assembly.
#pragma once

struct asm_expr;

// Start-up (also forgets an earlier run): offers the directive rows to the
// directive table, so it runs before the reader is set up.
void cfi_set_up();
// After the last input and the DWARF line output: writes the frame sections.
void cfi_write_sections();
// Records def_cfa_register for the open frame description (the target's
// initial instruction).
void cfi_note_def_cfa_register(unsigned reg);

// The traditional-format option: hand-written frame sections are left as
// written. Also set while the frame sections are written from directives.
extern bool cfi_traditional_format;
// Offered every value written into .eh_frame or .debug_frame (nbytes -1 for
// a LEB128 operand): 1 when it has been dealt with and nothing is to be
// emitted, else 0 with *nbytes possibly reduced.
int eh_frame_check_value(asm_expr *e, int *nbytes);
// Forgets the walks over hand-written frame sections (start of a run).
void eh_frame_walk_reset();
