// The RISC-V instruction printer, its -M options and its process-wide state.
#pragma once

#include <cstdint>
#include <cstdio>

#include <opcodes/disasm.h>
#include <opcodes/riscv-opc.h>

// Option state, one copy for the whole run (shared by every record).
extern bool riscv_dis_no_aliases;
extern const char *const *riscv_dis_int_names; // null until first chosen
extern const char *const *riscv_dis_fp_names;
extern uint32_t riscv_dis_priv_spec;           // privileged-spec class; 0 none

// The block a record's `printer_private` holds: the value of
// "__global_pointer$", the address waiting to be printed after the operands,
// and the upper part last loaded into each integer register. All ones means
// that a word holds nothing.
inline constexpr uint64_t RISCV_DIS_NONE = ~uint64_t{0};
struct riscv_dis_private {
  uint64_t gp_value;
  uint64_t pending_address;
  uint64_t high_parts[32];
};

// Prints the instruction at `address`; answers its octets, or -1 when its
// first parcel cannot be read (after `report_read_error`).
int32_t riscv_print_insn(uint64_t address, disasm_info *info);
// The row the printer takes for `word` under word size `xlen` (0 when
// unknown: only rows valid for every word size), honouring
// riscv_dis_no_aliases; null when the word is not an instruction.
const riscv_opcode_entry *riscv_dis_find_row(uint64_t word, unsigned xlen);
// Applies one -M word.
void riscv_dis_parse_option(const char *word);
// False for a null symbol and for the mapping symbol named exactly ".L0 ".
bool riscv_dis_symbol_filter(vexa_symbol *symbol, disasm_info *info);
void riscv_dis_print_options(FILE *stream);

// The name of a CSR number under a privileged-spec class (1 to 3), or null.
const char *riscv_csr_name(uint32_t priv_class, uint32_t number);
