// The RISC-V relocation types as the library knows them: one description per
// ELF type, the map from library relocation codes to ELF types, the lookups
// the vectors and the back end use, and the ADD/SUB special function.
#pragma once

#include <cstdint>

#include <vexa/reloc.h>

struct elf_reloc_entry;

// ELF relocation types of the RISC-V psABI.
enum : uint32_t {
  R_RISCV_NONE = 0,
  R_RISCV_32 = 1,
  R_RISCV_64 = 2,
  R_RISCV_RELATIVE = 3,
  R_RISCV_COPY = 4,
  R_RISCV_JUMP_SLOT = 5,
  R_RISCV_TLS_DTPMOD32 = 6,
  R_RISCV_TLS_DTPMOD64 = 7,
  R_RISCV_TLS_DTPREL32 = 8,
  R_RISCV_TLS_DTPREL64 = 9,
  R_RISCV_TLS_TPREL32 = 10,
  R_RISCV_TLS_TPREL64 = 11,
  R_RISCV_BRANCH = 16,
  R_RISCV_JAL = 17,
  R_RISCV_CALL = 18,
  R_RISCV_CALL_PLT = 19,
  R_RISCV_GOT_HI20 = 20,
  R_RISCV_TLS_GOT_HI20 = 21,
  R_RISCV_TLS_GD_HI20 = 22,
  R_RISCV_PCREL_HI20 = 23,
  R_RISCV_PCREL_LO12_I = 24,
  R_RISCV_PCREL_LO12_S = 25,
  R_RISCV_HI20 = 26,
  R_RISCV_LO12_I = 27,
  R_RISCV_LO12_S = 28,
  R_RISCV_TPREL_HI20 = 29,
  R_RISCV_TPREL_LO12_I = 30,
  R_RISCV_TPREL_LO12_S = 31,
  R_RISCV_TPREL_ADD = 32,
  R_RISCV_ADD8 = 33,
  R_RISCV_ADD16 = 34,
  R_RISCV_ADD32 = 35,
  R_RISCV_ADD64 = 36,
  R_RISCV_SUB8 = 37,
  R_RISCV_SUB16 = 38,
  R_RISCV_SUB32 = 39,
  R_RISCV_SUB64 = 40,
  R_RISCV_GNU_VTINHERIT = 41,
  R_RISCV_GNU_VTENTRY = 42,
  R_RISCV_ALIGN = 43,
  R_RISCV_RVC_BRANCH = 44,
  R_RISCV_RVC_JUMP = 45,
  R_RISCV_RVC_LUI = 46,
  R_RISCV_GPREL_I = 47,
  R_RISCV_GPREL_S = 48,
  R_RISCV_TPREL_I = 49,
  R_RISCV_TPREL_S = 50,
  R_RISCV_RELAX = 51,
  R_RISCV_SUB6 = 52,
  R_RISCV_SET6 = 53,
  R_RISCV_SET8 = 54,
  R_RISCV_SET16 = 55,
  R_RISCV_SET32 = 56,
  R_RISCV_32_PCREL = 57,
  // A 32-bit pc-relative reference to a function, through its PLT entry where it has one.
  R_RISCV_PLT32 = 59,
  // A ULEB128 field holding the difference of two symbols: SET at the field
  // with the first symbol, SUB right after it at the same place with the
  // second. The field keeps the width the assembler gave it.
  R_RISCV_SET_ULEB128 = 60,
  R_RISCV_SUB_ULEB128 = 61,
  // Lives only inside the linker's relaxation: "delete r_addend bytes at r_offset". Every
  // real type number fits in 8 bits (an ELF32 r_info has no room for more), so this one
  // can never be an input's; it is never looked up in the table.
  R_RISCV_DELETE = 0x100,
};

inline constexpr uint32_t RISCV_HOWTO_COUNT = 62;
inline constexpr uint32_t RISCV_RELOC_MAP_COUNT = 52;

// Row i describes ELF type i; rows 12-15 and 58 are empty (58 is a type this
// linker does not take from a file).
extern const reloc_howto riscv_howto_table[RISCV_HOWTO_COUNT];

struct riscv_reloc_map_entry {
  uint32_t library_code; // a vexa_reloc_code
  uint32_t elf_type;
};
// Searched from the first pair; shared by both word sizes.
extern const riscv_reloc_map_entry riscv_reloc_code_map[RISCV_RELOC_MAP_COUNT];

// Slot howto_by_code of both RISC-V vectors: VEXA_E_BAD_VALUE and null for a
// code not in the map; nothing is printed.
const reloc_howto *riscv_elf_howto_by_code(vexa *handle, vexa_reloc_code code);
// Slot howto_by_name: case-insensitive, empty rows skipped; null without an
// error when no row has the name.
const reloc_howto *riscv_elf_howto_by_name(vexa *handle, const char *name);
// The row of a type that has one (also an empty one), or null; nothing is
// reported. A relocation pass looks each record's type up here first and
// leaves the message of a type without a row to riscv_howto_for_type.
inline const reloc_howto *riscv_howto_row(uint32_t type) {
  return type < RISCV_HOWTO_COUNT && type != 58 ? &riscv_howto_table[type] : nullptr;
}
// Types 0-57 and 59-61 give their row (also an empty one); 58 and any larger
// type are reported, set VEXA_E_BAD_VALUE and give null.
const reloc_howto *riscv_howto_for_type(vexa *handle, uint32_t type);
// Back-end hook howto_from_rela (also used for REL entries).
bool riscv_elf_howto_from_rela(vexa *handle, vexa_reloc *reloc,
                               elf_reloc_entry *entry);
// Special function of the SET_ULEB128 and SUB_ULEB128 rows: outside a link
// the SET keeps its value and the SUB that follows at the same place writes
// the difference into the ULEB128 field at its width (RELOC_OVERFLOW when it
// needs more bytes, RELOC_DANGEROUS for a SUB without its SET); in a
// relocatable link only the place moves.
vexa_reloc_status riscv_elf_uleb128_reloc(vexa *input, vexa_reloc *reloc, vexa_symbol *symbol,
                                          void *contents, vexa_section *input_section,
                                          vexa *output, char **message);
// Special function of the ADD, SUB and SUB6 rows.
vexa_reloc_status riscv_elf_add_sub_reloc(vexa *input, vexa_reloc *reloc,
                                          vexa_symbol *symbol, void *contents,
                                          vexa_section *input_section, vexa *output,
                                          char **message);
