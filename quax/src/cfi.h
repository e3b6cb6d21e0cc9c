// Call-frame information: the .cfi_* directives and the .eh_frame and
// .debug_frame sections written from them at the end of assembly.
#pragma once

// Start-up (also forgets an earlier run): offers the directive rows to the
// directive table, so it runs before the reader is set up.
void cfi_set_up();
// After the last input and the DWARF line output: writes the frame sections.
void cfi_write_sections();
// Records def_cfa_register for the open frame description (the target's
// initial instruction).
void cfi_note_def_cfa_register(unsigned reg);
