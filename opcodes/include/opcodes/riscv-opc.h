// RISC-V instruction description tables, shared by the instruction printer and
// the assembler's RISC-V target: the instruction rows, the `.insn` formats, the
// match predicates, the register names, the ISA-version names and the
// default extension versions. All of it is read-only constant data.
#pragma once

#include <cstddef>
#include <cstdint>

struct riscv_opcode_entry;

// A match predicate: is `word` (a compressed instruction in its low 16 bits)
// an instance of `row`?
using riscv_match_fn = bool (*)(const riscv_opcode_entry *row, uint64_t word);

struct riscv_opcode_entry {
  const char *mnemonic;        // null only in the end row
  uint32_t required_xlen;      // 0 any word size, 32 RV32 only, 64 RV64 only
  uint32_t isa_class;          // riscv_isa_class
  const char *operand_letters; // print order; "" for none
  uint64_t match_bits;         // macro rows: preset register fields
  uint64_t mask_bits;          // macro rows: the macro number
  riscv_match_fn match_test;
  uint32_t info_bits;          // RV_INFO_*; RV_INFO_MACRO for a macro row
};

// The extension(s) a row needs before the assembler accepts it.
enum riscv_isa_class : uint32_t {
  RV_CLASS_I = 1,
  RV_CLASS_C = 2,
  RV_CLASS_A = 3,
  RV_CLASS_M = 4,
  RV_CLASS_F = 5,
  RV_CLASS_D = 6,
  RV_CLASS_D_C = 7,
  RV_CLASS_F_C = 8,
  RV_CLASS_Q = 9,
};

// info_bits: bit 0 alias, bits 1-3 kind, bits 4-6 access-size code.
inline constexpr uint32_t RV_INFO_ALIAS = 0x1;
inline constexpr uint32_t RV_INFO_KIND = 0xe;
inline constexpr uint32_t RV_INFO_KIND_SHIFT = 1;
inline constexpr uint32_t RV_INFO_ACCESS_SIZE = 0x70;
inline constexpr uint32_t RV_INFO_ACCESS_SIZE_SHIFT = 4;
inline constexpr uint32_t RV_INFO_MACRO = 0xffffffff;

// Values of the RV_INFO_KIND field.
enum riscv_insn_kind : uint32_t {
  RV_KIND_NONE = 0,
  RV_KIND_JUMP = 1,
  RV_KIND_COND_BRANCH = 2,
  RV_KIND_CALL = 3,
  RV_KIND_DATA_REF = 4,
};

// Macro numbers, held in mask_bits of a macro row. Load/store macros run from
// RV_MACRO_LOAD_STORE (lb) to RV_MACRO_LOAD_STORE + 16 (fsq); 22 is unused.
enum riscv_macro : uint32_t {
  RV_MACRO_LA = 0,
  RV_MACRO_LLA = 1,
  RV_MACRO_LA_TLS_GD = 2,
  RV_MACRO_LA_TLS_IE = 3,
  RV_MACRO_LOAD_STORE = 4,
  RV_MACRO_LOAD_STORE_LAST = 20,
  RV_MACRO_CALL = 21,
  RV_MACRO_LI = 23,
};

// ---- Instruction fields ----

// Octets of the instruction whose low bits are in `word`: 2, 4, 6 or 8; the
// 80-bit-and-longer encodings count as 2 so that a reader moves on.
constexpr unsigned riscv_insn_length(uint64_t word) {
  if ((word & 0x3) != 0x3) return 2;
  if ((word & 0x1f) != 0x1f) return 4;
  if ((word & 0x3f) == 0x1f) return 6;
  if ((word & 0x7f) == 0x3f) return 8;
  return 2;
}

constexpr uint64_t riscv_bits(uint64_t word, unsigned low, unsigned count) {
  return (word >> low) & ((uint64_t{1} << count) - 1);
}

// Sign-extends the low `bits` bits of value.
constexpr int64_t riscv_sign_extend(uint64_t value, unsigned bits) {
  uint64_t sign = uint64_t{1} << (bits - 1);
  value &= (sign << 1) - 1;
  return static_cast<int64_t>((value ^ sign) - sign);
}

constexpr unsigned riscv_rd(uint64_t word) { return static_cast<unsigned>(riscv_bits(word, 7, 5)); }
constexpr unsigned riscv_rs1(uint64_t word) { return static_cast<unsigned>(riscv_bits(word, 15, 5)); }
constexpr unsigned riscv_rs2(uint64_t word) { return static_cast<unsigned>(riscv_bits(word, 20, 5)); }
constexpr unsigned riscv_rs3(uint64_t word) { return static_cast<unsigned>(riscv_bits(word, 27, 5)); }
// rs2 of the compressed CR/CSS formats (bits 2-6).
constexpr unsigned riscv_crs2(uint64_t word) { return static_cast<unsigned>(riscv_bits(word, 2, 5)); }

constexpr int64_t riscv_itype_imm(uint64_t word) { return riscv_sign_extend(riscv_bits(word, 20, 12), 12); }
constexpr int64_t riscv_stype_imm(uint64_t word) {
  return riscv_sign_extend(riscv_bits(word, 7, 5) | (riscv_bits(word, 25, 7) << 5), 12);
}
constexpr int64_t riscv_btype_imm(uint64_t word) {
  return riscv_sign_extend((riscv_bits(word, 8, 4) << 1) | (riscv_bits(word, 25, 6) << 5) |
                               (riscv_bits(word, 7, 1) << 11) | (riscv_bits(word, 31, 1) << 12),
                           13);
}
constexpr int64_t riscv_utype_imm(uint64_t word) { return riscv_sign_extend(riscv_bits(word, 12, 20) << 12, 32); }
constexpr int64_t riscv_jtype_imm(uint64_t word) {
  return riscv_sign_extend((riscv_bits(word, 21, 10) << 1) | (riscv_bits(word, 20, 1) << 11) |
                               (riscv_bits(word, 12, 8) << 12) | (riscv_bits(word, 31, 1) << 20),
                           21);
}

// Compressed immediates.
constexpr int64_t riscv_c_imm6(uint64_t word) {
  return riscv_sign_extend(riscv_bits(word, 2, 5) | (riscv_bits(word, 12, 1) << 5), 6);
}
constexpr int64_t riscv_c_lw_imm(uint64_t word) { // Ck
  return static_cast<int64_t>((riscv_bits(word, 6, 1) << 2) | (riscv_bits(word, 10, 3) << 3) |
                              (riscv_bits(word, 5, 1) << 6));
}
constexpr int64_t riscv_c_ld_imm(uint64_t word) { // Cl
  return static_cast<int64_t>((riscv_bits(word, 10, 3) << 3) | (riscv_bits(word, 5, 2) << 6));
}
constexpr int64_t riscv_c_lwsp_imm(uint64_t word) { // Cm
  return static_cast<int64_t>((riscv_bits(word, 4, 3) << 2) | (riscv_bits(word, 12, 1) << 5) |
                              (riscv_bits(word, 2, 2) << 6));
}
constexpr int64_t riscv_c_ldsp_imm(uint64_t word) { // Cn
  return static_cast<int64_t>((riscv_bits(word, 5, 2) << 3) | (riscv_bits(word, 12, 1) << 5) |
                              (riscv_bits(word, 2, 3) << 6));
}
constexpr int64_t riscv_c_swsp_imm(uint64_t word) { // CM
  return static_cast<int64_t>((riscv_bits(word, 9, 4) << 2) | (riscv_bits(word, 7, 2) << 6));
}
constexpr int64_t riscv_c_sdsp_imm(uint64_t word) { // CN
  return static_cast<int64_t>((riscv_bits(word, 10, 3) << 3) | (riscv_bits(word, 7, 3) << 6));
}
constexpr int64_t riscv_c_addi4spn_imm(uint64_t word) { // CK
  return static_cast<int64_t>((riscv_bits(word, 6, 1) << 2) | (riscv_bits(word, 5, 1) << 3) |
                              (riscv_bits(word, 11, 2) << 4) | (riscv_bits(word, 7, 4) << 6));
}
constexpr int64_t riscv_c_addi16sp_imm(uint64_t word) { // CL
  return riscv_sign_extend((riscv_bits(word, 6, 1) << 4) | (riscv_bits(word, 2, 1) << 5) |
                               (riscv_bits(word, 5, 1) << 6) | (riscv_bits(word, 3, 2) << 7) |
                               (riscv_bits(word, 12, 1) << 9),
                           10);
}
constexpr int64_t riscv_c_branch_imm(uint64_t word) { // Cp
  return riscv_sign_extend((riscv_bits(word, 3, 2) << 1) | (riscv_bits(word, 10, 2) << 3) |
                               (riscv_bits(word, 2, 1) << 5) | (riscv_bits(word, 5, 2) << 6) |
                               (riscv_bits(word, 12, 1) << 8),
                           9);
}
constexpr int64_t riscv_c_jump_imm(uint64_t word) { // Ca
  return riscv_sign_extend((riscv_bits(word, 3, 3) << 1) | (riscv_bits(word, 11, 1) << 4) |
                               (riscv_bits(word, 2, 1) << 5) | (riscv_bits(word, 7, 1) << 6) |
                               (riscv_bits(word, 6, 1) << 7) | (riscv_bits(word, 9, 2) << 8) |
                               (riscv_bits(word, 8, 1) << 10) | (riscv_bits(word, 12, 1) << 11),
                           12);
}

// ---- Match predicates ----

constexpr bool riscv_opcode_match(const riscv_opcode_entry *row, uint64_t word) {
  return ((word ^ row->match_bits) & row->mask_bits) == 0;
}
constexpr bool riscv_opcode_match_never(const riscv_opcode_entry *, uint64_t) { return false; }
constexpr bool riscv_match_rs1_eq_rs2(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rs1(word) == riscv_rs2(word);
}
constexpr bool riscv_match_rd_nonzero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rd(word) != 0;
}
constexpr bool riscv_match_rd_rs2c_nonzero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rd(word) != 0 && riscv_crs2(word) != 0;
}
constexpr bool riscv_match_rs2c_nonzero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_crs2(word) != 0;
}
constexpr bool riscv_match_rd_zero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rd(word) == 0;
}
constexpr bool riscv_match_c_addi16sp(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rd(word) == 2 && riscv_c_addi16sp_imm(word) != 0;
}
constexpr bool riscv_match_c_lui(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rd(word) != 0 && riscv_rd(word) != 2 &&
         riscv_c_imm6(word) != 0;
}
constexpr bool riscv_match_c_lui_any_rd(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rd(word) != 2 && riscv_c_imm6(word) != 0;
}
constexpr bool riscv_match_c_addi4spn(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_c_addi4spn_imm(word) != 0;
}
constexpr bool riscv_match_c_imm6_nonzero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_c_imm6(word) != 0;
}
constexpr bool riscv_match_c_rd_imm6_nonzero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_rd(word) != 0 && riscv_c_imm6(word) != 0;
}
constexpr bool riscv_match_c_imm6_zero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_c_imm6(word) == 0;
}
constexpr bool riscv_match_c_shift_nonzero(const riscv_opcode_entry *row, uint64_t word) {
  return riscv_opcode_match(row, word) && riscv_c_imm6(word) != 0;
}

// ---- Operand letters ----

// Instruction bits that the operand letter group starting at `letters` names,
// and how many characters the group takes (1 to 3): a group begins with C, F,
// O or CF. Zero bits for letters that name no field (punctuation, z, 0, the
// assembler-only symbol letters).
struct riscv_letter_fields {
  uint64_t bits;
  unsigned length;
};
constexpr riscv_letter_fields riscv_operand_letter_fields(const char *letters) {
  constexpr auto span = [](unsigned low, unsigned high) {
    return ((uint64_t{1} << (high + 1)) - 1) & ~((uint64_t{1} << low) - 1);
  };
  const char c = letters[0];
  if (c == 'C') {
    const char k = letters[1];
    if (k == 'F') {
      switch (letters[2]) {
      case '2': return {span(5, 6), 3};
      case '3': return {span(13, 15), 3};
      case '4': return {span(12, 15), 3};
      case '6': return {span(10, 15), 3};
      default: return {0, 3};
      }
    }
    switch (k) {
    case 's': case 'w': case 'S': return {span(7, 9), 2};
    case 't': case 'x': case 'D': return {span(2, 4), 2};
    case 'V': case 'T': return {span(2, 6), 2};
    case 'o': case 'j': case 'u': case 'v': case '>': case '<': case 'm': case 'n': case 'L':
      return {span(2, 6) | span(12, 12), 2};
    case 'k': case 'l': return {span(5, 6) | span(10, 12), 2};
    case 'M': case 'N': return {span(7, 12), 2};
    case 'K': case '8': return {span(5, 12), 2};
    case 'i': return {span(10, 12), 2};
    case 'p': return {span(2, 6) | span(10, 12), 2};
    case 'a': return {span(2, 12), 2};
    default: return {0, 2}; // CU, Cc, Cz name no bits
    }
  }
  if (c == 'O') return {letters[1] == '4' ? span(0, 6) : span(0, 1), 2};
  if (c == 'F') {
    switch (letters[1]) {
    case '3': return {span(12, 14), 2};
    case '7': return {span(25, 31), 2};
    case '2': return {span(25, 26), 2};
    default: return {0, 2};
    }
  }
  switch (c) {
  case 'd': case 'D': return {span(7, 11), 1};
  case 's': case 'S': case 'Z': return {span(15, 19), 1};
  case 't': case 'T': case '<': return {span(20, 24), 1};
  case 'r': case 'R': return {span(27, 31), 1};
  case 'U': return {span(15, 24), 1};
  case 'j': case 'o': case 'E': return {span(20, 31), 1};
  case 'q': case 'p': return {span(7, 11) | span(25, 31), 1};
  case 'a': case 'u': return {span(12, 31), 1};
  case '>': return {span(20, 25), 1};
  case 'm': return {span(12, 14), 1};
  case 'P': return {span(24, 27), 1};
  case 'Q': return {span(20, 23), 1};
  default: return {0, 1};
  }
}

// All bits that a row's operand letters name.
constexpr uint64_t riscv_operand_letters_bits(const char *letters) {
  uint64_t bits = 0;
  while (*letters != '\0') {
    riscv_letter_fields f = riscv_operand_letter_fields(letters);
    bits |= f.bits;
    for (unsigned i = 0; i < f.length && *letters != '\0'; ++i) ++letters;
  }
  return bits;
}

// ---- Tables ----

inline constexpr size_t RISCV_OPCODE_ROWS = 581;
inline constexpr size_t RISCV_INSN_FORMAT_ROWS = 77;

// Rows in their semantic order (aliases to be printed before the rows they
// abbreviate), then an end row whose mnemonic is null.
extern const riscv_opcode_entry riscv_opcode_table[RISCV_OPCODE_ROWS + 1];
// The `.insn` formats, then an end row.
extern const riscv_opcode_entry riscv_insn_format_table[RISCV_INSN_FORMAT_ROWS + 1];

extern const char *const riscv_int_reg_numeric_names[32];
extern const char *const riscv_int_reg_abi_names[32];
extern const char *const riscv_fp_reg_numeric_names[32];
extern const char *const riscv_fp_reg_abi_names[32];

// ISA version classes.
enum riscv_isa_spec_class : uint32_t {
  RISCV_ISA_SPEC_CLASS_NONE = 0,
  RISCV_ISA_SPEC_CLASS_2P2 = 1,
  RISCV_ISA_SPEC_CLASS_20190608 = 2,
  RISCV_ISA_SPEC_CLASS_20191213 = 3,
};

struct riscv_isa_spec_name {
  const char *name;
  uint32_t spec_class;
};
// "2.2", "20190608", "20191213", then an end row whose name is null.
extern const riscv_isa_spec_name riscv_isa_spec_names[4];

// false for a null or unknown name (exact comparison); else stores the class.
bool riscv_isa_spec_class_by_name(const char *name, uint32_t *out_class);

struct riscv_extension_version {
  const char *name; // null in the end row
  int32_t isa_spec_class;
  int32_t major_version;
  int32_t minor_version;
};
inline constexpr size_t RISCV_EXTENSION_VERSION_ROWS = 34;
extern const riscv_extension_version riscv_extension_versions[RISCV_EXTENSION_VERSION_ROWS + 1];
