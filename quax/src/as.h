// The assembler's shared records: the expression, the fragment, the
// sub-section chain and the per-section record. Every part of the assembler
// (reader, expressions, symbols, fragments, fixups, object writing and the
// RISC-V target) meets in these; each module's own operations live in its
// own header.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ostrum/objstack.h>
#include <vexa/section.h>

struct asm_symbol;
struct asm_fixup;
struct cfi_state;

// The library's section is the assembler's segment.
using asm_section = vexa_section;

// ---------------------------------------------------------------------------
// Expressions

enum asm_expr_op : uint8_t {
  EXPR_ILLEGAL = 0,
  EXPR_ABSENT = 1,
  EXPR_CONSTANT = 2,
  EXPR_SYMBOL = 3,
  EXPR_SYMBOL_RVA = 4,
  EXPR_REGISTER = 5,
  EXPR_BIG = 6,
  EXPR_NEGATE = 7,
  EXPR_BIT_NOT = 8,
  EXPR_LOGICAL_NOT = 9,
  EXPR_MULTIPLY = 10,
  EXPR_DIVIDE = 11,
  EXPR_MODULUS = 12,
  EXPR_SHIFT_LEFT = 13,
  EXPR_SHIFT_RIGHT = 14,
  EXPR_BIT_OR = 15,
  EXPR_BIT_OR_NOT = 16,
  EXPR_BIT_XOR = 17,
  EXPR_BIT_AND = 18,
  EXPR_ADD = 19,
  EXPR_SUBTRACT = 20,
  EXPR_EQUAL = 21,
  EXPR_NOT_EQUAL = 22,
  EXPR_LESS = 23,
  EXPR_LESS_EQUAL = 24,
  EXPR_GREATER_EQUAL = 25,
  EXPR_GREATER = 26,
  EXPR_LOGICAL_AND = 27,
  EXPR_LOGICAL_OR = 28,
  EXPR_INDEX = 29,
  EXPR_TARGET_1 = 30,
  EXPR_TARGET_32 = 61,
};

// One expression value; owns no memory. Symbols embed one as their value.
struct asm_expr {
  asm_symbol *add_symbol;  // left operand of a binary operator
  asm_symbol *op_symbol;   // right operand
  int64_t add_number;      // constant part; digit count of a bignum
  uint8_t op;              // asm_expr_op
  unsigned is_unsigned : 1;
  unsigned extra_bit : 1;  // the 65th bit of add_number
  uint16_t md_word;        // reserved for the target
};

// ---------------------------------------------------------------------------
// Fragments

enum asm_frag_kind : uint32_t {
  FRAG_DUMMY = 0,
  FRAG_FILL = 1,
  FRAG_ALIGN = 2,
  FRAG_ALIGN_CODE = 3,
  FRAG_ALIGN_TEST = 4,
  FRAG_ORG = 5,
  FRAG_UNUSED = 6,
  FRAG_MACHINE = 7,
  FRAG_SPACE = 8,
  FRAG_SPACE_NOPS = 9,
  FRAG_FILL_NOPS = 10,
  FRAG_LEB128 = 11,
  FRAG_CFA = 12,
  FRAG_DWARF_LINE = 13,
};

// A run of bytes of one sub-section: the fixed part, then at most one
// variable part whose size relaxation decides. The bytes follow the head in
// the chain's object stack.
struct asm_frag {
  uint64_t frag_address;       // from the start of the section, set by relaxation
  uint64_t frag_prev_address;  // frag_address of the previous relaxation pass
  int64_t fixed_size;
  int64_t var_size;
  int64_t var_offset;
  asm_symbol *var_symbol;
  char *opcode_at;
  asm_frag *next;
  const char *src_file;
  uint32_t src_line;
  void *listing_line;
  uint16_t region;
  uint8_t relax_marker;  // bit 0 flips on every relaxation pass
  uint32_t kind;         // asm_frag_kind
  uint32_t subtype;
  char literal[];  // the fixed part, then the variable part's room
};

// ---------------------------------------------------------------------------
// Sub-sections and sections

// One (section, subsection) pair: its fragments and the fixups made while
// reading it.
struct asm_frag_chain {
  asm_frag *first_frag;
  asm_frag *last_frag;
  asm_frag_chain *next;  // next chain of the same section, higher number
  int32_t subsection;
  asm_fixup *fix_head;
  asm_fixup *fix_tail;
  ostrum_object_stack frag_stack;
  asm_frag *saved_frag;  // the fragment being filled when the chain was left
  cfi_state *cfi_data;
};

// One per output section, hung on the library section's user-data pointer.
struct asm_segment_info {
  asm_frag_chain *first_chain;
  unsigned stab_setup : 1;
  unsigned bss : 1;
  asm_fixup *fix_head;
  asm_fixup *fix_tail;
  asm_section *section;
  asm_symbol *sym;    // the section symbol, made on first need
  void *line_state;   // owned by the DWARF line code
  uint64_t stab_string_size;
  // Bytes the section holds for certain, counted as they are read (the
  // padding of relaxable code alignments, which is stored in memory at once,
  // and constant reservations), so that padding past what a section may
  // hold is refused before it is laid out.
  uint64_t known_contents;
};

// The current position: section, subsection, chain and fragment. When there is
// a current chain, current_frag is its last fragment.
extern asm_section *current_section;
extern int32_t current_subsection;
extern asm_frag_chain *current_chain;
extern asm_frag *current_frag;

// The two fixed fragments: address zero (undefined, absolute and common
// symbols) and predefined addresses.
extern asm_frag zero_address_frag;
extern asm_frag predefined_address_frag;

// The long-lived object stack: symbols, names, fixups and message texts;
// nothing in it is freed before exit.
extern ostrum_object_stack asm_long_lived_stack;

// The output object (opened by main before any input is read) and the
// sections every module names: the standard three, and the assembler's own
// pseudo-sections for register names and expression symbols (removed before
// output). Set by main at start-up; defined with the symbol table.
struct vexa;
extern vexa *output_handle;
extern asm_section *text_section;
extern asm_section *data_section;
extern asm_section *bss_section;
extern asm_section *reg_section;
extern asm_section *expr_section;
