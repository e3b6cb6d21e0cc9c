// The RISC-V relocation descriptions shared by both RISC-V vectors, the map
// from library relocation codes to ELF types, the lookups by code, by name and
// by type, and the special function of the ADD/SUB rows.
#include <vexa/riscv/riscv-relocs.h>

#include <array>

#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/vexa.h>

#include <ostrum/chars.h>

#include "riscv/riscv-link-internal.h"

namespace {

// Turns a relocation type number, library code or name into one constant row, and applies the rows
// whose field combines with what it already holds. The row table is indexed by type number, so the
// code map needs to store only a number and all three lookups hand out pointers into the same
// table. A record read from a file gets its row first, and the row's special handler is called
// later with that record. The handlers either move the record's site for a relocatable output or
// patch the section bytes. The ULEB128 handler also keeps state between calls, so a SET must be
// applied before its SUB.
constexpr uint64_t ALL_ONES = ~uint64_t{0};

// Every row has right shift, bit position, negate flag and source mask 0.
constexpr reloc_howto row(uint32_t type, unsigned size_code, unsigned bits, bool pcrel,
                          bool pcrel_from_site, bool addend_in_place, vexa_overflow_rule rule,
                          uint64_t dest_mask, vexa_reloc_special_fn special, const char *name) {
  // Value initialisation zeroes every member first, so anything not assigned below reads as zero
  // or null.
  reloc_howto h{};
  h.type_number = type;
  h.size_code = static_cast<uint16_t>(size_code);
  h.bit_size = static_cast<uint16_t>(bits);
  h.right_shift = 0;
  h.bit_position = 0;
  h.overflow_rule = rule;
  h.negated = 0;
  h.pcrel = pcrel;
  h.addend_in_place = addend_in_place;
  h.pcrel_from_site = pcrel_from_site;
  h.source_mask = 0;
  h.dest_mask = dest_mask;
  h.special_handler = special;
  h.reloc_name = name;
  return h;
}

// Types 12-15 are unassigned: no name, nothing to do. The row keeps its type
// number so that a relocation read with such a type is written back unchanged.
constexpr reloc_howto empty_row(uint32_t type) {
  // Name and special handler stay null here, so code that walks the table must test them before
  // use.
  reloc_howto h{};
  h.type_number = type;
  return h;
}

} // namespace

// The position of a row must equal its type number, because riscv_elf_howto_by_code indexes the
// table directly with the ELF type. A new type goes in at its own index, with empty_row filling
// any gap. The destination mask marks the bits a relocation may change: 0xfff00000 is the
// immediate in bits 31:20 of an I-type instruction, while 0xfe000f80 is the split immediate of the
// S and B types, bits 31:25 and 11:7. The 64-bit mask of the CALL rows spans two consecutive
// instructions, the low word holding the upper 20 bits and the high word the lower 12.
const reloc_howto riscv_howto_table[RISCV_HOWTO_COUNT] = {
    row(0, 3, 0, false, false, false, OVERFLOW_NONE, 0, vexa_elf_generic_reloc, "R_RISCV_NONE"),
    row(1, 2, 32, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_32"),
    row(2, 4, 64, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_64"),
    row(3, 2, 32, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_RELATIVE"),
    row(4, 0, 0, false, false, false, OVERFLOW_BITFIELD, 0, vexa_elf_generic_reloc, "R_RISCV_COPY"),
    row(5, 4, 64, false, false, false, OVERFLOW_BITFIELD, 0, vexa_elf_generic_reloc, "R_RISCV_JUMP_SLOT"),
    row(6, 4, 32, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_TLS_DTPMOD32"),
    row(7, 4, 64, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_TLS_DTPMOD64"),
    row(8, 4, 32, false, false, true, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_TLS_DTPREL32"),
    row(9, 4, 64, false, false, true, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_TLS_DTPREL64"),
    row(10, 2, 32, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_TLS_TPREL32"),
    row(11, 4, 64, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_TLS_TPREL64"),
    empty_row(12),
    empty_row(13),
    empty_row(14),
    empty_row(15),
    row(16, 2, 32, true, true, false, OVERFLOW_SIGNED, 0xfe000f80, vexa_elf_generic_reloc, "R_RISCV_BRANCH"),
    row(17, 2, 32, true, true, false, OVERFLOW_NONE, 0xfffff000, vexa_elf_generic_reloc, "R_RISCV_JAL"),
    row(18, 2, 64, true, true, false, OVERFLOW_NONE, 0xfff00000fffff000, vexa_elf_generic_reloc, "R_RISCV_CALL"),
    row(19, 2, 64, true, true, false, OVERFLOW_NONE, 0xfff00000fffff000, vexa_elf_generic_reloc, "R_RISCV_CALL_PLT"),
    row(20, 2, 32, true, false, false, OVERFLOW_NONE, 0xfffff000, vexa_elf_generic_reloc, "R_RISCV_GOT_HI20"),
    row(21, 2, 32, true, false, false, OVERFLOW_NONE, 0xfffff000, vexa_elf_generic_reloc, "R_RISCV_TLS_GOT_HI20"),
    row(22, 2, 32, true, false, false, OVERFLOW_NONE, 0xfffff000, vexa_elf_generic_reloc, "R_RISCV_TLS_GD_HI20"),
    row(23, 2, 32, true, true, false, OVERFLOW_NONE, 0xfffff000, vexa_elf_generic_reloc, "R_RISCV_PCREL_HI20"),
    row(24, 2, 32, false, false, false, OVERFLOW_NONE, 0xfff00000, vexa_elf_generic_reloc, "R_RISCV_PCREL_LO12_I"),
    row(25, 2, 32, false, false, false, OVERFLOW_NONE, 0xfe000f80, vexa_elf_generic_reloc, "R_RISCV_PCREL_LO12_S"),
    row(26, 2, 32, false, false, false, OVERFLOW_NONE, 0xfffff000, vexa_elf_generic_reloc, "R_RISCV_HI20"),
    row(27, 2, 32, false, false, false, OVERFLOW_NONE, 0xfff00000, vexa_elf_generic_reloc, "R_RISCV_LO12_I"),
    row(28, 2, 32, false, false, false, OVERFLOW_NONE, 0xfe000f80, vexa_elf_generic_reloc, "R_RISCV_LO12_S"),
    row(29, 2, 32, false, false, true, OVERFLOW_SIGNED, 0xfffff000, vexa_elf_generic_reloc, "R_RISCV_TPREL_HI20"),
    row(30, 2, 32, false, false, false, OVERFLOW_SIGNED, 0xfff00000, vexa_elf_generic_reloc, "R_RISCV_TPREL_LO12_I"),
    row(31, 2, 32, false, false, false, OVERFLOW_SIGNED, 0xfe000f80, vexa_elf_generic_reloc, "R_RISCV_TPREL_LO12_S"),
    row(32, 2, 32, false, false, true, OVERFLOW_NONE, 0, vexa_elf_generic_reloc, "R_RISCV_TPREL_ADD"),
    row(33, 0, 8, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_ADD8"),
    row(34, 1, 16, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_ADD16"),
    row(35, 2, 32, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_ADD32"),
    row(36, 4, 64, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_ADD64"),
    row(37, 0, 8, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_SUB8"),
    row(38, 1, 16, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_SUB16"),
    row(39, 2, 32, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_SUB32"),
    row(40, 4, 64, false, false, false, OVERFLOW_NONE, ALL_ONES, riscv_elf_add_sub_reloc, "R_RISCV_SUB64"),
    row(41, 4, 0, false, false, false, OVERFLOW_NONE, 0, nullptr, "R_RISCV_GNU_VTINHERIT"),
    row(42, 4, 0, false, false, false, OVERFLOW_NONE, 0, _vexa_elf_reloc_ignored, "R_RISCV_GNU_VTENTRY"),
    row(43, 2, 0, false, true, false, OVERFLOW_NONE, 0, vexa_elf_generic_reloc, "R_RISCV_ALIGN"),
    row(44, 2, 32, true, true, false, OVERFLOW_SIGNED, 0x1c7c, vexa_elf_generic_reloc, "R_RISCV_RVC_BRANCH"),
    row(45, 2, 32, true, true, false, OVERFLOW_NONE, 0x1ffc, vexa_elf_generic_reloc, "R_RISCV_RVC_JUMP"),
    row(46, 2, 32, false, false, false, OVERFLOW_NONE, 0x107c, vexa_elf_generic_reloc, "R_RISCV_RVC_LUI"),
    row(47, 2, 32, false, false, false, OVERFLOW_NONE, 0xfff00000, vexa_elf_generic_reloc, "R_RISCV_GPREL_I"),
    row(48, 2, 32, false, false, false, OVERFLOW_NONE, 0xfe000f80, vexa_elf_generic_reloc, "R_RISCV_GPREL_S"),
    row(49, 2, 32, false, false, false, OVERFLOW_SIGNED, 0xfff00000, vexa_elf_generic_reloc, "R_RISCV_TPREL_I"),
    row(50, 2, 32, false, false, false, OVERFLOW_SIGNED, 0xfe000f80, vexa_elf_generic_reloc, "R_RISCV_TPREL_S"),
    row(51, 3, 0, false, false, false, OVERFLOW_NONE, 0, vexa_elf_generic_reloc, "R_RISCV_RELAX"),
    row(52, 0, 8, false, false, false, OVERFLOW_NONE, 0x3f, riscv_elf_add_sub_reloc, "R_RISCV_SUB6"),
    row(53, 0, 8, false, false, false, OVERFLOW_NONE, 0x3f, vexa_elf_generic_reloc, "R_RISCV_SET6"),
    row(54, 0, 8, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_SET8"),
    row(55, 1, 16, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_SET16"),
    row(56, 2, 32, false, false, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_SET32"),
    // S + A - P: the field's own place is subtracted too, so relocated
    // contents outside a link (the dumper's frame display) hold the distance.
    row(57, 2, 32, true, true, false, OVERFLOW_NONE, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_32_PCREL"),
    // R_RISCV_IRELATIVE is not taken from input files.
    empty_row(58),
    // S + A - P in a 32-bit word, S being the PLT entry of a function that has one (C++
    // relative vtables, tables of function offsets).
    row(59, 2, 32, true, true, false, OVERFLOW_SIGNED, ALL_ONES, vexa_elf_generic_reloc, "R_RISCV_PLT32"),
    // The field is a ULEB128 number of the width the assembler wrote; the
    // pair is applied together (a SET records its value, the SUB that
    // follows at the same place writes the difference). Size code 0: the
    // width is at least one byte.
    row(60, 0, 0, false, false, false, OVERFLOW_NONE, 0, riscv_elf_uleb128_reloc, "R_RISCV_SET_ULEB128"),
    row(61, 0, 0, false, false, false, OVERFLOW_NONE, 0, riscv_elf_uleb128_reloc, "R_RISCV_SUB_ULEB128"),
};

// Several codes may share one type, as VEXA_RELOC_64 and VEXA_RELOC_CTOR do. Types without a pair,
// such as R_RISCV_COPY and R_RISCV_RELATIVE, cannot be reached by code, only by name or by number.
const riscv_reloc_map_entry riscv_reloc_code_map[RISCV_RELOC_MAP_COUNT] = {
    {VEXA_RELOC_NONE, R_RISCV_NONE},
    {VEXA_RELOC_32, R_RISCV_32},
    {VEXA_RELOC_64, R_RISCV_64},
    {VEXA_RELOC_RISCV_ADD8, R_RISCV_ADD8},
    {VEXA_RELOC_RISCV_ADD16, R_RISCV_ADD16},
    {VEXA_RELOC_RISCV_ADD32, R_RISCV_ADD32},
    {VEXA_RELOC_RISCV_ADD64, R_RISCV_ADD64},
    {VEXA_RELOC_RISCV_SUB8, R_RISCV_SUB8},
    {VEXA_RELOC_RISCV_SUB16, R_RISCV_SUB16},
    {VEXA_RELOC_RISCV_SUB32, R_RISCV_SUB32},
    {VEXA_RELOC_RISCV_SUB64, R_RISCV_SUB64},
    {VEXA_RELOC_CTOR, R_RISCV_64},
    {VEXA_RELOC_12_PCREL, R_RISCV_BRANCH},
    {VEXA_RELOC_RISCV_HI20, R_RISCV_HI20},
    {VEXA_RELOC_RISCV_LO12_I, R_RISCV_LO12_I},
    {VEXA_RELOC_RISCV_LO12_S, R_RISCV_LO12_S},
    {VEXA_RELOC_RISCV_PCREL_LO12_I, R_RISCV_PCREL_LO12_I},
    {VEXA_RELOC_RISCV_PCREL_LO12_S, R_RISCV_PCREL_LO12_S},
    {VEXA_RELOC_RISCV_CALL, R_RISCV_CALL},
    {VEXA_RELOC_RISCV_CALL_PLT, R_RISCV_CALL_PLT},
    {VEXA_RELOC_RISCV_PCREL_HI20, R_RISCV_PCREL_HI20},
    {VEXA_RELOC_RISCV_JMP, R_RISCV_JAL},
    {VEXA_RELOC_RISCV_GOT_HI20, R_RISCV_GOT_HI20},
    {VEXA_RELOC_RISCV_TLS_DTPMOD32, R_RISCV_TLS_DTPMOD32},
    {VEXA_RELOC_RISCV_TLS_DTPREL32, R_RISCV_TLS_DTPREL32},
    {VEXA_RELOC_RISCV_TLS_DTPMOD64, R_RISCV_TLS_DTPMOD64},
    {VEXA_RELOC_RISCV_TLS_DTPREL64, R_RISCV_TLS_DTPREL64},
    {VEXA_RELOC_RISCV_TLS_TPREL32, R_RISCV_TLS_TPREL32},
    {VEXA_RELOC_RISCV_TLS_TPREL64, R_RISCV_TLS_TPREL64},
    {VEXA_RELOC_RISCV_TPREL_HI20, R_RISCV_TPREL_HI20},
    {VEXA_RELOC_RISCV_TPREL_ADD, R_RISCV_TPREL_ADD},
    {VEXA_RELOC_RISCV_TPREL_LO12_S, R_RISCV_TPREL_LO12_S},
    {VEXA_RELOC_RISCV_TPREL_LO12_I, R_RISCV_TPREL_LO12_I},
    {VEXA_RELOC_RISCV_TLS_GOT_HI20, R_RISCV_TLS_GOT_HI20},
    {VEXA_RELOC_RISCV_TLS_GD_HI20, R_RISCV_TLS_GD_HI20},
    {VEXA_RELOC_RISCV_ALIGN, R_RISCV_ALIGN},
    {VEXA_RELOC_RISCV_RVC_BRANCH, R_RISCV_RVC_BRANCH},
    {VEXA_RELOC_RISCV_RVC_JUMP, R_RISCV_RVC_JUMP},
    {VEXA_RELOC_RISCV_RVC_LUI, R_RISCV_RVC_LUI},
    {VEXA_RELOC_RISCV_GPREL_I, R_RISCV_GPREL_I},
    {VEXA_RELOC_RISCV_GPREL_S, R_RISCV_GPREL_S},
    {VEXA_RELOC_RISCV_TPREL_I, R_RISCV_TPREL_I},
    {VEXA_RELOC_RISCV_TPREL_S, R_RISCV_TPREL_S},
    {VEXA_RELOC_RISCV_RELAX, R_RISCV_RELAX},
    {VEXA_RELOC_RISCV_SUB6, R_RISCV_SUB6},
    {VEXA_RELOC_RISCV_SET6, R_RISCV_SET6},
    {VEXA_RELOC_RISCV_SET8, R_RISCV_SET8},
    {VEXA_RELOC_RISCV_SET16, R_RISCV_SET16},
    {VEXA_RELOC_RISCV_SET32, R_RISCV_SET32},
    {VEXA_RELOC_RISCV_32_PCREL, R_RISCV_32_PCREL},
    {VEXA_RELOC_RISCV_SET_ULEB128, R_RISCV_SET_ULEB128},
    {VEXA_RELOC_RISCV_SUB_ULEB128, R_RISCV_SUB_ULEB128},
};

// The handle plays no part, so the answer is the same for 32-bit and 64-bit files. A code without
// a pair sets VEXA_E_BAD_VALUE and gives null.
const reloc_howto *riscv_elf_howto_by_code(vexa *, vexa_reloc_code code) {
  // The assembler asks once per relocation and per percent operator: the
  // map is indexed by code once, the first pair of a code winning as in
  // the map's order.
  static const std::array<int16_t, VEXA_RELOC_UNUSED + 1> by_code = [] {
    std::array<int16_t, VEXA_RELOC_UNUSED + 1> table;
    // Absence needs a negative mark because 0 is a real answer, the type of R_RISCV_NONE. With
    // zero as the mark, every unmapped code would silently resolve to that row.
    table.fill(-1);
    for (const riscv_reloc_map_entry &pair : riscv_reloc_code_map)
      if (pair.library_code <= VEXA_RELOC_UNUSED && table[pair.library_code] < 0)
        table[pair.library_code] = static_cast<int16_t>(pair.elf_type);
    return table;
  }();
  // The range test must come first, since the code is used as an array index right after it.
  if (code <= VEXA_RELOC_UNUSED && by_code[code] >= 0) return &riscv_howto_table[by_code[code]];
  vexa_set_error(VEXA_E_BAD_VALUE);
  return nullptr;
}

namespace {

// Both strings must be NUL-terminated. A shorter string stops the walk at its terminator:
// "R_RISCV_32" against "R_RISCV_32_PCREL" compares '\0' with '_' and returns false, so neither
// string is read past its end.
bool same_ignoring_case(const char *a, const char *b) {
  for (;; ++a, ++b) {
    // The cast to unsigned char keeps the index non-negative where plain char is signed; a byte of
    // 0x80 or above would otherwise index before the table.
    unsigned char ca = ostrum_to_lower[static_cast<unsigned char>(*a)];
    unsigned char cb = ostrum_to_lower[static_cast<unsigned char>(*b)];
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

} // namespace

// A linear search over the full names, prefix included. Unlike the lookup by code, a miss returns
// null without setting an error, so a caller that needs one must set it.
const reloc_howto *riscv_elf_howto_by_name(vexa *, const char *name) {
  if (name == nullptr) return nullptr;
  // Unassigned types and type 58 have a null name and must be skipped before the comparison, which
  // dereferences both strings.
  for (const reloc_howto &h : riscv_howto_table)
    if (h.reloc_name != nullptr && same_ignoring_case(h.reloc_name, name)) return &h;
  return nullptr;
}

// riscv_howto_row decides which numbers have a row. When it gives none, the handle and the type in
// hex are reported, the error is set, and the null is still returned, so callers must check the
// result.
const reloc_howto *riscv_howto_for_type(vexa *handle, uint32_t type) {
  const reloc_howto *row = riscv_howto_row(type);
  if (row == nullptr) {
    _vexa_report_error("%pB: unsupported relocation type %#x", handle, type);
    vexa_set_error(VEXA_E_BAD_VALUE);
  }
  return row;
}

// Fills in only the howto of the record. On an unknown type howto_ref is left null and the result
// is false, the error having been reported by riscv_howto_for_type.
bool riscv_elf_howto_from_rela(vexa *handle, vexa_reloc *reloc, elf_reloc_entry *entry) {
  // The split of r_info depends on the ELF class: the type is the low 8 bits in ELF32 and the low
  // 32 bits in ELF64. For symbol 5 and type 19, r_info is 0x513 in the first and 0x500000013 in
  // the second. Using the 64-bit split on an ELF32 record would mix symbol bits into the type.
  uint64_t type = elf_address_bits(handle) == 32 ? vexa_elf32_r_type(entry->r_info)
                                                 : vexa_elf64_r_type(entry->r_info);
  reloc->howto_ref = riscv_howto_for_type(handle, static_cast<uint32_t>(type));
  return reloc->howto_ref != nullptr;
}

// Adds the symbol's value to the field or subtracts it, so that an ADD and a SUB at one place
// leave the distance between two symbols. A zero field with ADD32 of 0x10214 and then SUB32 of
// 0x10200 ends as 0x14. Either order gives the same result, because the arithmetic wraps.
vexa_reloc_status riscv_elf_add_sub_reloc(vexa *input, vexa_reloc *reloc,
                                          vexa_symbol *symbol, void *contents,
                                          vexa_section *input_section, vexa *output,
                                          char **) {
  const reloc_howto *howto = reloc->howto_ref;
  // With an output handle the link is relocatable: the bytes stay as they are and only the site is
  // rebased onto the output section. A section symbol returns RELOC_CONTINUE with the site
  // unmoved.
  if (output != nullptr) {
    if ((symbol->flags & SYM_SECTION) != 0 ||
        (howto->addend_in_place && reloc->addend_value != 0))
      return RELOC_CONTINUE;
    reloc->site += input_section->offset_in_output;
    return RELOC_OK;
  }

  // Symbol value plus addend, then the place of its section in the output. A value of 0x10 with
  // addend 4, in a section at offset 0x200 of an output section at 0x10000, gives 0x10214. A
  // negative addend works through unsigned wraparound.
  uint64_t value = symbol->value + static_cast<uint64_t>(reloc->addend_value);
  if (symbol->section != nullptr) {
    value += symbol->section->offset_in_output;
    if (symbol->section->out_section != nullptr) value += symbol->section->out_section->address;
  }

  // The field must lie inside the section; contents of a file are not trusted.
  uint64_t octets = reloc->site * vexa_section_octets_per_byte(input, input_section);
  // The check must precede the first read through place, and a record that fails it changes no
  // byte.
  if (!vexa_reloc_field_fits(howto, input, input_section, octets)) return RELOC_OUT_OF_RANGE;
  uint8_t *place = static_cast<uint8_t *>(contents) + octets;

  const vexa_target *t = input->target;
  uint64_t old;
  // The width comes from bit_size, and multi-byte fields go through the target's accessors to
  // respect its byte order. A row that uses this handler must have 8, 16, 32 or 64 bits; any other
  // width is fatal.
  switch (howto->bit_size) {
  case 8: old = *place; break;
  case 16: old = t->data_get_u16(place); break;
  case 32: old = t->data_get_u32(place); break;
  case 64: old = t->data_get_u64(place); break;
  default: VEXA_FATAL();
  }

  // Relies on the four ADD types being consecutive, 33 to 36. Everything else that arrives here is
  // subtracted, including SUB6 at 52, so an adding type outside that range would need its own
  // test.
  bool add = howto->type_number >= R_RISCV_ADD8 && howto->type_number <= R_RISCV_ADD64;
  // No overflow is reported, since one half of a pair is usually a full address that cannot fit a
  // narrow field. ADD8 of 0x10214 to zero stores 0x14, and SUB8 of 0x101f0 then gives 0x24, the
  // true distance modulo 256.
  uint64_t sum = add ? old + value : old - value;
  // Bits outside the mask keep their old value, which matters for SUB6 with its mask of 0x3f. With
  // an old byte of 0x41 and a value of 2, the difference is 0x3f and the stored byte 0x7f: the low
  // six bits wrap from 1 to 63 while the top two stay as they were.
  uint64_t updated = (old & ~howto->dest_mask) | (sum & howto->dest_mask);

  switch (howto->bit_size) {
  case 8: *place = static_cast<uint8_t>(updated); break;
  case 16: t->data_put_16(updated, place); break;
  case 32: t->data_put_32(updated, place); break;
  case 64: t->data_put_64(updated, place); break;
  }
  return RELOC_OK;
}

namespace {

// The value a SET_ULEB128 left for the SUB_ULEB128 that follows it at the
// same place. Relocations of one section are applied in their order, one
// section at a time, so one pending pair is all there can be.
struct pending_uleb128_set {
  // Null means that no SET is waiting.
  const vexa_section *section = nullptr;
  // Offset of the field within the section's contents, in octets, compared with that of the SUB.
  uint64_t octets = 0;
  uint64_t value = 0;
};
// Shared by all calls and not locked. Each SET overwrites it, so no other SET may come between a
// SET and its SUB.
pending_uleb128_set pending_set;

} // namespace

// Handles both halves of a pair. The SET only checks its place and stores its value; the SUB does
// all the reading and writing of the field.
vexa_reloc_status riscv_elf_uleb128_reloc(vexa *input, vexa_reloc *reloc, vexa_symbol *symbol,
                                          void *contents, vexa_section *input_section,
                                          vexa *output, char **message) {
  const reloc_howto *howto = reloc->howto_ref;
  if (output != nullptr) {
    // A relocatable output keeps the pair; only its place moves.
    if ((symbol->flags & SYM_SECTION) != 0) return RELOC_CONTINUE;
    reloc->site += input_section->offset_in_output;
    return RELOC_OK;
  }

  uint64_t value = symbol->value + static_cast<uint64_t>(reloc->addend_value);
  if (symbol->section != nullptr) {
    value += symbol->section->offset_in_output;
    if (symbol->section->out_section != nullptr) value += symbol->section->out_section->address;
  }
  const uint64_t octets = reloc->site * vexa_section_octets_per_byte(input, input_section);
  const uint64_t size = input_section->size;
  // At least one byte must remain, which also keeps the size - octets below from wrapping.
  if (octets >= size) return RELOC_OUT_OF_RANGE;
  auto *place = static_cast<unsigned char *>(contents) + octets;

  if (howto->type_number == R_RISCV_SET_ULEB128) {
    pending_set = {input_section, octets, value};
    return RELOC_OK;
  }
  // A SUB is accepted only directly at the section and offset of the waiting SET. The message is a
  // string literal behind a const_cast, so the receiver must neither modify nor free it.
  if (pending_set.section != input_section || pending_set.octets != octets) {
    *message = const_cast<char *>("R_RISCV_SUB_ULEB128 without R_RISCV_SET_ULEB128 at the same place");
    return RELOC_DANGEROUS;
  }
  // The pair is used up before the remaining checks, so a SUB that fails below cannot be retried,
  // and a second SUB at the same place is reported as dangerous.
  pending_set.section = nullptr;
  // The width is taken from the number already in the contents, so it has to be measured before
  // anything is written. The section keeps its size because the new number fills exactly those
  // bytes.
  const unsigned width = riscv_link_internal::uleb128_width(place, size - octets);
  // Zero means that no byte without the continuation bit was found before the section's end or
  // within the ten-byte limit.
  if (width == 0) return RELOC_OUT_OF_RANGE;
  // The difference is SET minus SUB, padded to the old width. A difference of 300 becomes ac 02 in
  // two bytes and ac 82 00 in three, but needs more than one byte and so overflows a one-byte
  // field, which is left unchanged. A SET below its SUB wraps to a value near 2^64, which only a
  // ten-byte field can hold.
  if (!riscv_link_internal::write_padded_uleb128(place, width, pending_set.value - value))
    return RELOC_OVERFLOW;
  return RELOC_OK;
}
