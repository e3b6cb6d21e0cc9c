// The RISC-V target's hooks as the machine-independent core calls them, and
// the target's own state and operations that its directives (.option, .insn,
// .attribute) and the driver reach.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/elf/elf.h>
#include <vexa/reloc.h>
#include <vexa/riscv/riscv-isa.h>

#include "as.h"

struct riscv_opcode_entry;
struct asm_hash_table;
struct asm_fixup;

// ---------------------------------------------------------------------------
// Hooks of the core

// Assembles one instruction statement: the text runs from the lower-cased
// mnemonic to the terminating NUL. Problems are reported as errors; after a
// failure it cannot recover from, the target sets read_cursor to null.
void md_assemble_line(char *text);

// Writes the low `size` bytes (1 to 8) of value at place in the target's
// byte order (little-endian).
void md_emit_number(char *place, uint64_t value, int size);

// Converts the floating literal at read_cursor to target bytes for the
// format letter (one of md_float_chars) into destination, storing the byte
// count in *length; returns an error text, or null on success.
const char *md_parse_float(int letter, char *destination, int *length);

// Enters the target's directive table into the directive hash through
// insert_directive_table (overriding not allowed: a duplicate is fatal).
void riscv_insert_pseudo_ops();

// The object format name for the selected word size.
const char *riscv_output_format_name();

// Character tables of the target's source language (the comment and
// separator characters are declared with the scrubber, which reads them).
extern const char md_float_chars[];           // "rRsSfFdDxXpP"
extern const char md_exponent_chars[];        // "eE"

// Name of the nameless symbols made for sub-expressions and temporaries; the
// blank makes them local and impossible to write in source.
extern const char md_fake_label_name[];       // ".L0 "

// ---------------------------------------------------------------------------
// Options and set-up

// The six option flags; `.option push` saves them together and `.option pop`
// restores them together.
struct riscv_options {
  int32_t pic;        // position-independent code: la goes through the GOT
  int32_t rvc;        // compressed instructions may be chosen
  int32_t rve;        // RV32E: integer registers 16-31 are refused
  int32_t relax;      // linker relaxation relocations and aligned nops
  int32_t arch_attr;  // write the arch attribute even without .attribute
  int32_t csr_check;  // check CSR names and writes to read-only CSRs
};
extern riscv_options riscv_opts;

// The long options of the target (codes 290 to 301), ended by a zero row.
struct ostrum_long_option;
extern const ostrum_long_option riscv_long_options[];
inline constexpr int RISCV_OPTION_COUNT = 13;

// Target state settled by the options and riscv_finish_options.
extern const char *arch_string;        // "rv64im" unless -march
extern uint32_t target_xlen;           // 32 or 64
extern uint32_t target_abi_xlen;       // from -mabi, else target_xlen
extern int32_t target_float_abi;       // -1 unset, 0 soft, 1 single, 2 double, 3 quad
extern bool target_rve_abi;            // -mabi=ilp32e
extern uint32_t pending_elf_flags;     // or-ed into e_flags at the end
extern uint32_t isa_spec_class;        // 0 unset, 1 "2.2", 2 "20190608", 3 "20191213"
extern uint32_t priv_spec_class;       // 0 unset, 1 "1.9.1", 2 "1.10", 3 "1.11"
extern riscv_subset_list target_subsets;
extern bool instructions_started;      // the first instruction statement was read
extern bool attribute_seen;            // some .attribute was given
extern bool priv_attribute_needed;     // a CSR or privileged instruction was used
// The CIE version the driver settles (-1 until --gdwarf-cie-version).
extern int cie_version;

// Option code and argument; 1 when the target took the option.
int md_handle_option(int code, const char *argument);
void riscv_finish_options();
void md_setup();
void md_print_usage(FILE *stream);
// The ISA-string parser's callback for an extension written without version.
void riscv_default_extension_version(const char *name, int32_t *major, int32_t *minor);
// Sets priv_spec_class from a version name, or with none from the
// privileged-spec attributes of the output object; 1 on success.
int riscv_default_priv_spec(const char *name);
// Parses text into target_subsets (errors are fatal) and sets target_xlen;
// the step shared by -march and `.attribute arch`.
void riscv_set_arch(const char *text);
bool riscv_isa_has(const char *extension);

// Saves all six flags on the option stack / restores them from it; false
// when the stack is empty (the flags are then left alone).
void riscv_option_push();
bool riscv_option_pop();

// Back to the start-of-run state (tests running several assemblies).
void riscv_target_reset();

// ---------------------------------------------------------------------------
// Instruction parsing

struct riscv_insn_record {
  const riscv_opcode_entry *row;
  uint64_t bits;
  asm_frag *frag;
  int64_t where;
  asm_fixup *fixup;
};

extern asm_hash_table *opcode_hash;
extern asm_hash_table *insn_format_hash;

// Null on success, else "unrecognized opcode" or "illegal operands".
const char *riscv_parse_insn(char *text, riscv_insn_record *insn, asm_expr *imm,
                             vexa_reloc_code *reloc, asm_hash_table *hash);
// Starts fetching the kept parse the statement at text (not yet cut at its
// end; the text before limit is read) would be looked for in; changes
// nothing.
void riscv_prefetch_kept_parse(const char *text, const char *limit);
// Where the statement the last call to riscv_prefetch_kept_parse found ends
// (its first NUL, newline or ';', with no backslash or double quote before
// it), when that call saw it, and in *start where that statement begins;
// else null and null. Forgets what that call saw: it is asked for once, by
// the statement read right after, before anything else is read.
const char *riscv_take_statement_end(const char **start);
// Gives the kept parses of repeated statements back to the heap, for what
// writing the object builds; reading more afterwards starts them afresh.
void riscv_forget_kept_parses();
// Class 0 integer, 1 floating-point, 3 CSR.
bool riscv_lookup_reg(char **text, int reg_class, unsigned *number);

// ---------------------------------------------------------------------------
// Emission

void append_insn(riscv_insn_record *insn, asm_expr *imm, vexa_reloc_code reloc);
// Alignment of 2^power in a code section without a fill value: 1 when the
// target placed the nops itself (the caller then only records the section's
// alignment), 0 when the generic code-alignment fragment is to be made.
int riscv_align_code_frag(int power);
// Writes count bytes of nops at buffer.
void riscv_emit_nops(char *buffer, int64_t count);
// The branch fragment's length for its current distance. During a relaxation
// pass, stretch is the growth so far in the pass: a target whose fragment the
// pass has not reached yet still has its old address, which is that much off.
int riscv_branch_length(asm_frag *frag, asm_section *section, bool update, int64_t stretch = 0);
