// The RISC-V target's end-of-input work and call-frame answers, as the
// driver and the call-frame code reach them.
#pragma once

// Writes the arch and privileged-spec attributes after the last input.
void riscv_finish_assembly();
// The DWARF number of a register or CSR name; -1 after an error.
int riscv_dwarf_regnum(const char *name);
// The initial call-frame instruction of every frame description.
void riscv_cfi_initial_insns();
