// What the RISC-V target's own files share and nothing else reads: the CSR
// records, the lookup tables built at set-up and the table builders.
#pragma once

#include <cstdint>

#include "tc-riscv.h"

struct riscv_opcode_entry;
struct asm_hash_table;

// One meaning of a CSR name; names whose number changed between privileged
// specifications have a chain of them.
struct riscv_csr_entry {
  uint32_t csr_class;  // 1 base, 2 RV32 only, 3 floating-point, 4 debug
  uint32_t number;     // 0..4095
  uint32_t defined;    // first privileged-spec class that has it
  uint32_t abolished;  // first class that no longer has it
  riscv_csr_entry *next;
};

// Register name to 2 x number + class + 1 (class 0 integer, 1 floating-point).
extern asm_hash_table *register_hash;
// CSR name to its chain of riscv_csr_entry.
extern asm_hash_table *csr_hash;
// .insn major-opcode name to its value + 1 (so that no value is null).
extern asm_hash_table *insn_opcode_name_hash;

// Counts the changes of target_subsets, so that answers derived from the
// list can be kept until it changes.
extern uint32_t riscv_arch_generation;

asm_hash_table *init_opcode_hash(const riscv_opcode_entry *table, bool insn_format);
void riscv_register_csr(const char *name, uint32_t number, uint32_t csr_class, uint32_t defined,
                        uint32_t abolished);
void riscv_hash_register_names(int reg_class, const char *const names[32]);
// The CSR number of a name for the current ISA and privileged spec, after
// the warnings of the CSR check.
uint32_t riscv_csr_check(const char *name, const riscv_csr_entry *chain);

// Replaces the count-bit field at bit low of *bits with value.
inline void riscv_insert_field(uint64_t *bits, uint64_t value, unsigned low, unsigned count) {
  uint64_t mask = ((uint64_t{1} << count) - 1) << low;
  *bits = (*bits & ~mask) | ((value << low) & mask);
}

// Emission helpers of the macros.
void macro_build(asm_expr *ep, const char *mnemonic, const char *format, ...);
void md_assemble_formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
