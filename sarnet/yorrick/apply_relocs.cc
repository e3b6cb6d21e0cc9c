// Applying the data relocations of a relocatable object to a copy of one
// section's contents, so that -R and the note display show values as a
// linker would have resolved them against the object's own symbols.
#include <cinttypes>
#include <cstdlib>

#include <elfhelp/elf_bytes.h>
#include <ostrum/alloc.h>

#include "relocs.h"

namespace {

// How a relocation's value is formed from the symbol value, the addend and what the field already
// holds. ABSOLUTE stores S + A, PCREL also subtracts the offset, the two IN_PLACE kinds add to or
// subtract from the field's old contents, and SET6 and SUB6 change just the low six bits of a
// byte. IGNORE leaves the contents alone.
enum apply_kind : uint8_t { IGNORE, ABSOLUTE, PCREL, ADD_IN_PLACE, SUB_IN_PLACE, SET6, SUB6 };

struct apply_rule {
  // Relocation type number as the machine's ABI defines it; the same number means different things
  // on different machines, so a rule is usable only through its own machine's table.
  uint32_t type;
  // Bytes read and written at the place: 1, 2, 3, 4 or 8, and 0 in the IGNORE rows, which are
  // skipped before the width is used.
  uint8_t width;
  apply_kind kind;
};

// A borrowed view of one of the constant tables below. Nothing here is owned or freed.
struct machine_rules {
  const apply_rule *rules;
  size_t count;
};

// Rows are type, width, kind. A type missing from its machine's table is reported as unsupported,
// so types that need no work are listed as IGNORE to keep them quiet. Order within a table has no
// effect as long as a type appears once, since the search stops at the first match.
#define RULES(name, ...) const apply_rule name[] = {__VA_ARGS__}
RULES(kSparc, {0, 0, IGNORE}, {3, 4, ABSOLUTE}, {23, 4, ABSOLUTE}, {32, 8, ABSOLUTE}, {54, 8, ABSOLUTE},
      {6, 4, PCREL}, {46, 8, PCREL});
RULES(k386, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {2, 4, PCREL});
RULES(k68k, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {4, 4, PCREL});
RULES(kIamcu, {1, 4, ABSOLUTE}, {2, 4, PCREL});
RULES(k860, {1, 4, ABSOLUTE});
RULES(kMips, {0, 0, IGNORE}, {2, 4, ABSOLUTE}, {18, 8, ABSOLUTE});
RULES(kI370, {1, 4, ABSOLUTE});
RULES(kHppa, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {2, 4, ABSOLUTE}, {41, 4, ABSOLUTE}, {80, 8, ABSOLUTE},
      {9, 4, PCREL}, {72, 8, PCREL});
RULES(k960, {2, 4, ABSOLUTE});
RULES(kPpc, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {26, 4, PCREL});
RULES(kPpc64, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {38, 8, ABSOLUTE}, {26, 4, PCREL}, {44, 8, PCREL});
RULES(kS390, {0, 0, IGNORE}, {4, 4, ABSOLUTE}, {22, 8, ABSOLUTE}, {5, 4, PCREL}, {23, 8, PCREL});
RULES(kSpu, {6, 4, ABSOLUTE}, {13, 4, PCREL});
RULES(kV800, {51, 4, ABSOLUTE});
RULES(kMcore, {1, 4, ABSOLUTE});
RULES(kArm, {0, 0, IGNORE}, {2, 4, ABSOLUTE}, {3, 4, PCREL});
RULES(kSh, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {2, 4, PCREL});
RULES(kArc, {0, 0, IGNORE}, {2, 2, ABSOLUTE}, {1, 4, ABSOLUTE});
RULES(kH8, {17, 2, ABSOLUTE}, {1, 4, ABSOLUTE});
RULES(kIa64, {0, 0, IGNORE}, {36, 4, ABSOLUTE}, {37, 4, ABSOLUTE}, {100, 4, ABSOLUTE}, {101, 4, ABSOLUTE},
      {38, 8, ABSOLUTE}, {39, 8, ABSOLUTE}, {78, 8, PCREL}, {79, 8, PCREL});
RULES(kM68hc11, {6, 4, ABSOLUTE});
RULES(kX86_64, {0, 0, IGNORE}, {10, 4, ABSOLUTE}, {1, 8, ABSOLUTE}, {2, 4, PCREL}, {24, 8, PCREL});
RULES(kVax, {1, 4, ABSOLUTE}, {4, 4, PCREL});
RULES(kCris, {0, 0, IGNORE}, {3, 4, ABSOLUTE});
RULES(kMmix, {4, 4, ABSOLUTE});
RULES(kAvr, {0, 0, IGNORE}, {30, 0, IGNORE}, {31, 0, IGNORE}, {32, 0, IGNORE}, {4, 2, ABSOLUTE}, {1, 4, ABSOLUTE},
      {36, 4, PCREL});
RULES(kFr30, {3, 4, ABSOLUTE});
RULES(kD10v, {3, 2, ABSOLUTE}, {6, 4, ABSOLUTE});
RULES(kD30v, {12, 4, ABSOLUTE});
RULES(kV850, {6, 4, ABSOLUTE});
RULES(kM32r, {0, 0, IGNORE}, {34, 4, ABSOLUTE});
RULES(kMn10300, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {2, 2, ABSOLUTE});
// Width 3 is a real field size here, as it is for kZ80 and kFt32, so code handling widths must not
// assume powers of two.
RULES(kMn10200, {2, 2, ABSOLUTE}, {4, 3, ABSOLUTE}, {1, 4, ABSOLUTE});
RULES(kPj, {1, 4, ABSOLUTE});
RULES(kOr1k, {0, 0, IGNORE}, {2, 2, ABSOLUTE}, {1, 4, ABSOLUTE}, {9, 4, PCREL});
RULES(kArcompact, {0, 0, IGNORE}, {2, 2, ABSOLUTE}, {4, 4, ABSOLUTE}, {49, 4, PCREL});
RULES(kXtensa, {0, 0, IGNORE}, {17, 0, IGNORE}, {18, 0, IGNORE}, {19, 0, IGNORE}, {57, 0, IGNORE},
      {58, 0, IGNORE}, {59, 0, IGNORE}, {60, 0, IGNORE}, {61, 0, IGNORE}, {62, 0, IGNORE}, {1, 4, ABSOLUTE},
      {14, 4, PCREL});
RULES(kIp2k, {1, 2, ABSOLUTE}, {2, 4, ABSOLUTE});
// The two MSP430 tables disagree on type numbers: the 2-byte absolute type is 2 here but 5 in
// kMsp430. Choosing the wrong one would leave such fields unsupported.
RULES(kMsp430x, {1, 4, ABSOLUTE}, {2, 2, ABSOLUTE});
RULES(kMsp430, {1, 4, ABSOLUTE}, {5, 2, ABSOLUTE});
RULES(kBfin, {18, 4, ABSOLUTE});
RULES(kNios2, {0, 0, IGNORE}, {13, 2, ABSOLUTE}, {12, 4, ABSOLUTE});
RULES(kCrx, {15, 4, ABSOLUTE});
RULES(kXgate, {3, 2, ABSOLUTE}, {4, 4, ABSOLUTE});
RULES(kXc16x, {0, 0, IGNORE}, {2, 2, ABSOLUTE}, {3, 4, ABSOLUTE});
RULES(kM32c, {1, 2, ABSOLUTE}, {3, 4, ABSOLUTE});
RULES(kScore, {8, 4, ABSOLUTE});
RULES(kLm32, {3, 4, ABSOLUTE});
RULES(kTic6x, {0, 0, IGNORE}, {2, 2, ABSOLUTE}, {1, 4, ABSOLUTE});
RULES(kPru, {0, 0, IGNORE}, {65, 0, IGNORE}, {66, 0, IGNORE}, {67, 0, IGNORE}, {8, 2, ABSOLUTE}, {11, 4, ABSOLUTE});
RULES(kNds32, {0, 0, IGNORE}, {204, 0, IGNORE}, {205, 0, IGNORE}, {206, 0, IGNORE}, {207, 0, IGNORE},
      {19, 2, ABSOLUTE}, {20, 4, ABSOLUTE});
RULES(kRx, {1, 4, ABSOLUTE});
RULES(kMetag, {3, 0, IGNORE}, {2, 4, ABSOLUTE});
RULES(kCr16, {3, 4, ABSOLUTE});
RULES(kAarch64, {0, 0, IGNORE}, {256, 0, IGNORE}, {1, 4, ABSOLUTE}, {258, 4, ABSOLUTE}, {257, 8, ABSOLUTE},
      {261, 4, PCREL}, {260, 8, PCREL});
RULES(kTilepro, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {4, 4, PCREL});
RULES(kMicroblaze, {1, 4, ABSOLUTE}, {2, 4, PCREL});
RULES(kTilegx, {0, 0, IGNORE}, {2, 4, ABSOLUTE}, {1, 8, ABSOLUTE}, {6, 4, PCREL}, {5, 8, PCREL});
RULES(kRl78, {1, 4, ABSOLUTE});
RULES(kZ80, {0, 0, IGNORE}, {1, 1, ABSOLUTE}, {4, 2, ABSOLUTE}, {5, 3, ABSOLUTE}, {6, 4, ABSOLUTE});
RULES(kVisium, {2, 2, ABSOLUTE}, {3, 4, ABSOLUTE}, {6, 4, PCREL});
RULES(kFt32, {0, 0, IGNORE}, {2, 2, ABSOLUTE}, {5, 3, ABSOLUTE}, {1, 4, ABSOLUTE});
RULES(kMoxie, {0, 0, IGNORE}, {1, 4, ABSOLUTE});
// SET32 and the two DTPREL types are plain stores of S + A as well.
RULES(kRiscv, {0, 0, IGNORE}, {53, 1, SET6}, {54, 1, ABSOLUTE}, {55, 2, ABSOLUTE}, {1, 4, ABSOLUTE},
      {56, 4, ABSOLUTE}, {8, 4, ABSOLUTE}, {9, 8, ABSOLUTE}, {2, 8, ABSOLUTE}, {57, 4, PCREL},
      {33, 1, ADD_IN_PLACE}, {34, 2, ADD_IN_PLACE}, {35, 4, ADD_IN_PLACE}, {36, 8, ADD_IN_PLACE},
      {37, 1, SUB_IN_PLACE}, {52, 1, SUB6}, {38, 2, SUB_IN_PLACE}, {39, 4, SUB_IN_PLACE}, {40, 8, SUB_IN_PLACE});
RULES(kBpf, {11, 4, ABSOLUTE});
RULES(kCsky, {1, 4, ABSOLUTE});
RULES(kEpiphany, {0, 0, IGNORE}, {5, 2, ABSOLUTE}, {3, 4, ABSOLUTE}, {6, 4, PCREL});
RULES(kMt, {2, 4, ABSOLUTE});
RULES(kWasm, {0, 0, IGNORE}, {1, 4, ABSOLUTE});
RULES(kS12z, {6, 4, ABSOLUTE}, {7, 4, ABSOLUTE});
RULES(kFrv, {1, 4, ABSOLUTE});
RULES(kDlx, {3, 4, ABSOLUTE});
RULES(kAlpha, {0, 0, IGNORE}, {1, 4, ABSOLUTE}, {2, 8, ABSOLUTE}, {10, 4, PCREL}, {11, 8, PCREL});
RULES(kXstormy16, {1, 4, ABSOLUTE});
RULES(kMep, {4, 4, ABSOLUTE});
RULES(kIq2000, {2, 4, ABSOLUTE});
RULES(kNios, {0, 0, IGNORE}, {9, 2, ABSOLUTE}, {1, 4, ABSOLUTE});
#undef RULES

// Works on the array itself, because sizeof must see the whole table; a pointer would give a wrong
// count.
#define M(table) machine_rules{table, sizeof table / sizeof table[0]}

// Decides between the two MSP430 numberings for machine 105, by the low byte of e_flags or a zero
// OS/ABI byte. Machine 4185 shares the case in rules_for but fails the first test, so it gets
// kMsp430.
bool msp430x_rules(const elf_file_view *file) {
  return file->header.e_machine == 105 && ((file->header.e_flags & 0xff) == 45 || file->header.e_ident[7] == 0);
}

// Maps e_machine to its table; several numbers may share one, as 62, 180 and 181 do. For an
// unknown machine it answers false and leaves *out untouched. The file is consulted beyond
// e_machine just for MSP430.
bool rules_for(const elf_file_view *file, machine_rules *out) {
  switch (file->header.e_machine) {
    case 2: case 18: case 43: *out = M(kSparc); return true;
    case 3: *out = M(k386); return true;
    case 4: *out = M(k68k); return true;
    case 6: *out = M(kIamcu); return true;
    case 7: *out = M(k860); return true;
    case 8: *out = M(kMips); return true;
    case 9: *out = M(kI370); return true;
    case 15: *out = M(kHppa); return true;
    case 19: *out = M(k960); return true;
    case 20: *out = M(kPpc); return true;
    case 21: *out = M(kPpc64); return true;
    case 22: case 41872: *out = M(kS390); return true;
    case 23: *out = M(kSpu); return true;
    case 36: *out = M(kV800); return true;
    case 39: *out = M(kMcore); return true;
    case 40: *out = M(kArm); return true;
    case 42: *out = M(kSh); return true;
    case 45: *out = M(kArc); return true;
    case 46: case 47: case 48: *out = M(kH8); return true;
    case 50: *out = M(kIa64); return true;
    case 53: case 70: *out = M(kM68hc11); return true;
    case 62: case 180: case 181: *out = M(kX86_64); return true;
    case 75: *out = M(kVax); return true;
    case 76: *out = M(kCris); return true;
    case 80: *out = M(kMmix); return true;
    case 83: case 4183: *out = M(kAvr); return true;
    case 84: case 13104: *out = M(kFr30); return true;
    case 85: case 30288: *out = M(kD10v); return true;
    case 86: case 30326: *out = M(kD30v); return true;
    case 87: case 36992: *out = M(kV850); return true;
    case 88: *out = M(kM32r); return true;
    case 89: case 48879: *out = M(kMn10300); return true;
    case 90: case 57005: *out = M(kMn10200); return true;
    case 91: case 99: *out = M(kPj); return true;
    case 92: *out = M(kOr1k); return true;
    case 93: case 195: *out = M(kArcompact); return true;
    case 94: case 43975: *out = M(kXtensa); return true;
    case 101: case 33303: *out = M(kIp2k); return true;
    case 105: case 4185:
      *out = msp430x_rules(file) ? M(kMsp430x) : M(kMsp430);
      return true;
    case 106: *out = M(kBfin); return true;
    case 113: *out = M(kNios2); return true;
    case 114: *out = M(kCrx); return true;
    case 115: *out = M(kXgate); return true;
    case 116: case 18056: *out = M(kXc16x); return true;
    case 120: case 65200: *out = M(kM32c); return true;
    case 135: *out = M(kScore); return true;
    case 138: *out = M(kLm32); return true;
    case 140: *out = M(kTic6x); return true;
    case 144: *out = M(kPru); return true;
    case 167: *out = M(kNds32); return true;
    case 173: *out = M(kRx); return true;
    case 174: *out = M(kMetag); return true;
    case 177: *out = M(kCr16); return true;
    case 183: *out = M(kAarch64); return true;
    case 188: *out = M(kTilepro); return true;
    case 189: *out = M(kMicroblaze); return true;
    case 191: *out = M(kTilegx); return true;
    case 197: *out = M(kRl78); return true;
    case 220: *out = M(kZ80); return true;
    case 221: *out = M(kVisium); return true;
    case 222: *out = M(kFt32); return true;
    case 223: *out = M(kMoxie); return true;
    case 243: *out = M(kRiscv); return true;
    case 247: *out = M(kBpf); return true;
    case 252: *out = M(kCsky); return true;
    case 4643: *out = M(kEpiphany); return true;
    case 9520: *out = M(kMt); return true;
    case 16727: *out = M(kWasm); return true;
    case 19951: *out = M(kS12z); return true;
    case 21569: *out = M(kFrv); return true;
    case 23205: *out = M(kDlx); return true;
    case 36902: *out = M(kAlpha); return true;
    case 44357: *out = M(kXstormy16); return true;
    case 61453: *out = M(kMep); return true;
    case 65210: *out = M(kIq2000); return true;
    case 65211: *out = M(kNios); return true;
    default: return false;
  }
}
#undef M

// Linear search; nullptr means the type is not listed, which differs from a rule of kind IGNORE.
// The result points into a constant table and stays valid.
const apply_rule *find_rule(const machine_rules &m, uint64_t type) {
  for (size_t i = 0; i < m.count; ++i)
    if (m.rules[i].type == type) return &m.rules[i];
  return nullptr;
}

// Answers from the machine number alone by handing rules_for a zeroed view. The zero flags and
// OS/ABI byte select the MSP430X table for machine 105, which does not matter here because neither
// MSP430 table has a PCREL row. Example: machine 62 with type 2 is true for width 4, while type 24
// needs width 8.
bool is_pcrel(unsigned machine, uint64_t type, unsigned width) {
  elf_file_view probe{};
  probe.header.e_machine = static_cast<uint16_t>(machine);
  machine_rules m{};
  if (!rules_for(&probe, &m)) return false;
  const apply_rule *rule = find_rule(m, type);
  return rule != nullptr && rule->kind == PCREL && rule->width == width;
}

// Per object: the last machine told about and the last type reported.
unsigned last_missing_machine = 0;
// Needed beside the number because 0 is a possible machine and could not mean "none yet".
bool missing_reported = false;
uint64_t last_unsupported_type = 0;
// Suppresses repeats of the last type reported, not of all earlier ones: unsupported types 5, 5,
// 7, 5 give three warnings.
bool unsupported_reported = false;

// The symbol-difference pairs of three machines: state across the
// relocations of one relocation section.
struct pair_state {
  // Separate flags, because a remembered symbol may well have the value 0.
  bool msp430_remembered = false, mn10300_remembered = false;
  uint64_t msp430_value = 0, mn10300_value = 0;
  // The two latest symbol values, older one first. The subtraction needs them in that order.
  uint64_t rl78_first = 0, rl78_second = 0;
  // The computed difference, held between the subtracting relocation and the one that stores it.
  uint64_t rl78_pending = 0;
  // RISC-V: the value an R_RISCV_SET_ULEB128 set at its offset, waiting for
  // the R_RISCV_SUB_ULEB128 that must follow it there.
  bool riscv_uleb_set = false;
  uint64_t riscv_uleb_offset = 0, riscv_uleb_value = 0;
};

bool write_difference(uint8_t *contents, uint64_t size, uint64_t offset, unsigned width, uint64_t value,
                      const char *offset_message) {
  // The offset is tested first so that size - offset cannot wrap. With size 10, offset 8 and width
  // 4, 4 is greater than the 2 bytes left and nothing is written.
  if (offset > size || width > size - offset) {
    elf_error(offset_message, offset);
    return false;
  }
  store_value(contents + offset, value, width);
  return true;
}

// SYM_DIFF names the symbol to subtract, SYM_DIFF_USE supplies the other symbol and the place, and
// SYM_DIFF_OTHER is any type with no part in a pair.
enum sym_diff_kind { SYM_DIFF, SYM_DIFF_USE, SYM_DIFF_OTHER };

// The index and offset texts are printf formats taking one 64-bit value; unhandled is plain text
// printed through "%s\n". New texts must keep to that, since they are passed to elf_error
// directly.
struct sym_diff_texts {
  const char *diff_index, *unhandled, *use_index, *use_offset;
};

// One relocation of a symbol-difference pair: the first remembers its
// symbol, the next using one writes the difference into 4 bytes (type 1) or
// 2. Answers true when the relocation was consumed.
bool apply_sym_diff(sym_diff_kind kind, const sym_diff_texts &texts, bool *remembered, uint64_t *value,
                    const elf_reloc &rel, uint64_t type, uint64_t symbol_index, const elf_symbol *symbols,
                    uint64_t symbol_count, uint8_t *contents, uint64_t size) {
  if (kind == SYM_DIFF) {
    // A bad index is reported and still counts as consumed, so the general rules do not report the
    // same relocation again. Whatever was remembered before stays as it was.
    if (symbol_index >= symbol_count) {
      elf_error(texts.diff_index, symbol_index);
    } else {
      *remembered = true;
      *value = symbols[symbol_index].st_value;
    }
    return true;
  }
  // With no first half waiting, this is an ordinary relocation, and false sends it on to the
  // machine's table.
  if (!*remembered) return false;
  if (kind == SYM_DIFF_OTHER) {
    elf_error("%s\n", texts.unhandled);
    return false;
  }
  // The result is A + S minus the remembered value: 0x20 remembered, then a symbol at 0x34 with
  // addend 0, writes 0x14. Negative differences wrap in unsigned arithmetic. The remembered symbol
  // is used up even when the index or offset is bad.
  if (symbol_index >= symbol_count)
    elf_error(texts.use_index, symbol_index);
  else
    write_difference(contents, size, rel.r_offset, type == 1 ? 4 : 2,
                     static_cast<uint64_t>(rel.r_addend) + symbols[symbol_index].st_value - *value, texts.use_offset);
  *remembered = false;
  return true;
}

// Rewrites the ULEB128 field at OFFSET with VALUE in the field's own width:
// every byte but the last keeps its continuation bit, as a linker fills the
// fixed-width fields assemblers leave for label differences.
void store_uleb_in_place(uint8_t *contents, uint64_t size, uint64_t offset, uint64_t value) {
  // The field's width comes from its existing continuation bits, so the assembler must have left a
  // well-formed placeholder. Storing 0x85 over the bytes 80 80 00 gives 85 81 00.
  uint64_t end = offset;
  while (end < size && (contents[end] & 0x80) != 0) ++end;
  // A field still unterminated at the end of the section is cut off at the last byte. The caller
  // has checked offset < size, so size is not 0 here.
  if (end >= size) end = size - 1;
  // Low seven bits go first; bits of the value beyond the field's width are dropped rather than
  // widening it.
  for (uint64_t at = offset; at <= end; ++at) {
    contents[at] = static_cast<uint8_t>((value & 0x7f) | (at < end ? 0x80 : 0));
    value >>= 7;
  }
}

// Answers true when the relocation was consumed by a pair rule.
bool apply_pair(const elf_file_view *file, pair_state *state, const elf_reloc &rel, uint64_t type,
                uint64_t symbol_index, const elf_symbol *symbols, uint64_t symbol_count, uint8_t *contents,
                uint64_t size) {
  const unsigned machine = file->header.e_machine;
  // Types 60 and 61 have no row in kRiscv, so answering false for them leads to the
  // unsupported-type warning.
  if (machine == 243 && (type == 60 || type == 61)) {
    // R_RISCV_SET_ULEB128 then R_RISCV_SUB_ULEB128 at the same offset: the
    // difference of their two values. A half of a pair, or a pair outside
    // the section, is left to the unsupported-type warning.
    const bool inside = rel.r_offset < size && symbol_index < symbol_count;
    // The symbol is read only once its index is known to be in range.
    const uint64_t value = inside ? symbols[symbol_index].st_value + static_cast<uint64_t>(rel.r_addend) : 0;
    if (type == 60) {
      // An unusable SET also clears the flag, so a SUB after it cannot pair with an older SET.
      state->riscv_uleb_set = inside;
      state->riscv_uleb_offset = rel.r_offset;
      state->riscv_uleb_value = value;
      return inside;
    }
    // The offsets must match, because the stored difference belongs to one field. On a mismatch
    // the waiting SET is kept.
    if (!inside || !state->riscv_uleb_set || state->riscv_uleb_offset != rel.r_offset) return false;
    state->riscv_uleb_set = false;
    // With SET at 0x150 and SUB at 0x50 the difference is 0x100, which fills a two-byte field as
    // 80 02.
    store_uleb_in_place(contents, size, rel.r_offset, state->riscv_uleb_value - value);
    return true;
  }
  if (machine == 105 || machine == 4185) {
    const bool x = msp430x_rules(file);
    static const sym_diff_texts kTexts = {
        "MSP430 SYM_DIFF reloc contains invalid symbol index %" PRIu64 "\n",
        "Unhandled MSP430 reloc type found after SYM_DIFF reloc",
        "MSP430 reloc contains invalid symbol index %" PRIu64 "\n",
        "MSP430 sym diff reloc contains invalid offset: 0x%" PRIx64 "\n"};
    // The type numbers depend on the same choice as the rule table: type 10 starts a pair in the
    // plain numbering but not in the X one. In both, type 1 writes 4 bytes and the other using
    // types write 2.
    const sym_diff_kind kind = (x ? type == 21 : (type == 10 || type == 21)) ? SYM_DIFF
                               : (x ? (type == 1 || type == 3 || type == 2 || type == 15)
                                    : (type == 1 || type == 3 || type == 5 || type == 9))
                                   ? SYM_DIFF_USE
                                   : SYM_DIFF_OTHER;
    return apply_sym_diff(kind, kTexts, &state->msp430_remembered, &state->msp430_value, rel, type, symbol_index,
                          symbols, symbol_count, contents, size);
  }
  if (machine == 89 || machine == 48879) {
    static const sym_diff_texts kTexts = {
        "MN10300_SYM_DIFF reloc contains invalid symbol index %" PRIu64 "\n",
        "Unhandled MN10300 reloc type found after SYM_DIFF reloc",
        "MN10300 reloc contains invalid symbol index %" PRIu64 "\n",
        "MN10300 sym diff reloc contains invalid offset: 0x%" PRIx64 "\n"};
    // Consumed without touching the pair state. Passed on, it would count as SYM_DIFF_OTHER, or be
    // warned about as a type missing from kMn10300.
    if (type == 34) return true;
    const sym_diff_kind kind = type == 33 ? SYM_DIFF : (type == 1 || type == 2) ? SYM_DIFF_USE : SYM_DIFF_OTHER;
    return apply_sym_diff(kind, kTexts, &state->mn10300_remembered, &state->mn10300_value, rel, type, symbol_index,
                          symbols, symbol_count, contents, size);
  }
  // RL78 spells a difference as a small stack program: two 0x80 relocations push values, 0x83
  // subtracts, and 0x41 or 0x43 stores the result in 4 or 2 bytes. Values 0x30 then 0x10 leave
  // 0x20 to be stored.
  if (machine == 197) {
    switch (type) {
      case 0x80:
        if (symbol_index >= symbol_count) {
          elf_error("RL78_SYM reloc contains invalid symbol index %" PRIu64 "\n", symbol_index);
        } else {
          // The older value moves down before the new one is written; in the other order both
          // slots would hold the new value.
          state->rl78_first = state->rl78_second;
          state->rl78_second = symbols[symbol_index].st_value + static_cast<uint64_t>(rel.r_addend);
        }
        return true;
      case 0x83:
        state->rl78_pending = state->rl78_first - state->rl78_second;
        // Cleared so that the next difference starts without leftovers from this one.
        state->rl78_first = state->rl78_second = 0;
        return true;
      case 0x41:
      case 0x43:
        write_difference(contents, size, rel.r_offset, type == 0x41 ? 4 : 2, state->rl78_pending,
                         "RL78 sym diff reloc contains invalid offset: 0x%" PRIx64 "\n");
        // The result is good for one store; another store without a new subtraction would write 0.
        state->rl78_pending = 0;
        return true;
      default:
        // Other types, such as the plain 4-byte type 1, go to the kRl78 table.
        return false;
    }
  }
  return false;
}

}  // namespace

bool is_pcrel32_reloc(unsigned e_machine, uint64_t type) { return is_pcrel(e_machine, type, 4); }
bool is_pcrel64_reloc(unsigned e_machine, uint64_t type) { return is_pcrel(e_machine, type, 8); }

// Call between objects; otherwise the first complaint about a new object is lost when it repeats
// the last machine or type of the previous one.
void reset_relocation_reports() {
  missing_reported = false;
  last_missing_machine = 0;
  unsupported_reported = false;
  last_unsupported_type = 0;
}

// Built on first use and hung on the elf_file_view, which owns it until forget_relocation_index.
// It saves a scan of the section headers for each section relocated, and repeated reads of the
// same symbol table.
struct relocation_section_index {
  // Length of the first array, taken when the index was built.
  uint32_t shnum;
  uint32_t *first;  // per section: the index of its first relocation table, or kNoTable
  // The symbol table read last for the relocations, by its index (UINT64_MAX:
  // none kept); kept only when its read reported nothing.
  uint64_t symtab;
  // Owned by the index: freed when another table replaces it or the index is forgotten. Users
  // borrow it.
  elf_symbol *symbols;
  uint64_t symbol_count;
};

namespace {

// Cannot collide with a real section index, since those are below a 32-bit count.
constexpr uint32_t kNoTable = UINT32_MAX;

relocation_section_index *index_of(elf_file_view *file) {
  if (file->relocation_index != nullptr) return file->relocation_index;
  const unsigned shnum = file->header.e_shnum;
  // Zeroed memory matters: symbols starts as null, so freeing it before any table was kept is
  // harmless.
  auto *index = static_cast<relocation_section_index *>(ostrum_calloc(1, sizeof(relocation_section_index)));
  index->shnum = shnum;
  // Zero would not do as "none kept", because it is a valid section index.
  index->symtab = UINT64_MAX;
  // The never-failing allocator: the index costs four bytes a section header
  // already read.
  index->first = static_cast<uint32_t *>(ostrum_alloc((shnum != 0 ? shnum : 1) * sizeof(uint32_t)));
  for (unsigned i = 0; i < shnum; ++i) index->first[i] = kNoTable;
  // The first suitable table in header order wins: if sections 5 and 9 both name section 3, 5 is
  // used. Types 4 and 9 are RELA and REL. Empty tables are passed over so they cannot hide a later
  // one, and the sh_link check lets users index the symbol table's header directly.
  for (unsigned i = 0; i < shnum; ++i) {
    const elf_section_header &s = file->sections[i];
    if ((s.sh_type == 4 || s.sh_type == 9) && s.sh_info < shnum && s.sh_size != 0 && s.sh_link < shnum &&
        index->first[s.sh_info] == kNoTable)
      index->first[s.sh_info] = i;
  }
  file->relocation_index = index;
  return index;
}

}  // namespace

// Gives nullptr both for an out-of-range target and for a section without relocations. The pointer
// refers into file->sections and is not to be freed.
const elf_section_header *relocation_section_for(elf_file_view *file, uint64_t target) {
  if (file->sections == nullptr || target >= file->header.e_shnum) return nullptr;
  const relocation_section_index *index = index_of(file);
  if (target >= index->shnum || index->first[target] == kNoTable) return nullptr;
  return &file->sections[index->first[target]];
}

// Needed before the view is discarded or its section headers are replaced. Clearing the pointer
// makes a second call do nothing and lets a later lookup build a fresh index.
void forget_relocation_index(elf_file_view *file) {
  relocation_section_index *index = file->relocation_index;
  if (index == nullptr) return;
  std::free(index->first);
  std::free(index->symbols);
  std::free(index);
  file->relocation_index = nullptr;
}

// Changes contents in place; section must point into file->sections. False means the relocations
// or their symbol table could not be used at all; having nothing to apply is true. When both
// output pointers are given, the caller receives the relocation array and must free it.
bool apply_section_relocations(elf_file_view *file, const elf_section_header *section, uint8_t *contents,
                               uint64_t size, elf_reloc **relocs_out, uint64_t *count_out) {
  if (relocs_out != nullptr) *relocs_out = nullptr;
  if (count_out != nullptr) *count_out = 0;
  // Type 1 is ET_REL. In linked files r_offset is an address instead of an offset into the
  // section, so the arithmetic below would not fit.
  if (file->header.e_type != 1 || file->sections == nullptr) return true;
  const uint64_t target_index = static_cast<uint64_t>(section - file->sections);
  const elf_section_header *relsec = relocation_section_for(file, target_index);
  if (relsec == nullptr) return true;
  // In range because index_of accepted only tables whose sh_link is below the section count. The
  // linked section must be a symbol table (2) or a dynamic one (11).
  elf_section_header *symsec = &file->sections[relsec->sh_link];
  if (symsec->sh_type != 2 && symsec->sh_type != 11) return false;

  const unsigned machine = file->header.e_machine;
  bool with_addends = relsec->sh_type == 4;
  elf_reloc *rels = nullptr;
  uint64_t count = 0;
  if (!(with_addends ? read_rela_entries(file, relsec->sh_offset, relsec->sh_size, &rels, &count)
                     : read_rel_entries(file, relsec->sh_offset, relsec->sh_size, &rels, &count)))
    return false;
  // SuperH keeps its addends in the section contents even with RELA tables. This must follow the
  // read, which needs the true entry format.
  if (machine == 42) with_addends = false;
  // The symbol table every relocation table of an object links is read once
  // for all the sections relocated, when its read reported nothing (one that
  // did is read, and reports, again for each).
  relocation_section_index *index = index_of(file);
  const uint64_t symtab = relsec->sh_link;
  uint64_t symbol_count = 0;
  elf_symbol *symbols = nullptr;
  bool kept = false;
  if (index->symtab == symtab) {
    symbols = index->symbols;
    symbol_count = index->symbol_count;
    kept = true;
  } else {
    // Comparing the count around the read shows whether it complained. A table that did is used
    // for this call but not kept.
    const unsigned long errors_before = elf_error_count();
    symbols = read_symbols(file, symsec, &symbol_count);
    if (symbols != nullptr && elf_error_count() == errors_before) {
      // One table is kept at a time, so the previous one goes before its pointer is overwritten.
      std::free(index->symbols);
      index->symtab = symtab;
      index->symbols = symbols;
      index->symbol_count = symbol_count;
      kept = true;
    }
  }

  machine_rules rules{};
  const bool known = rules_for(file, &rules);
  // Fresh for each call, so half a pair at the end of one section cannot combine with the start of
  // another.
  pair_state pairs;
  // Table order matters: several relocations may hit one field, each working on what the previous
  // one left. A bad entry is skipped and the rest still apply.
  for (uint64_t i = 0; i < count; ++i) {
    const elf_reloc &rel = rels[i];
    uint64_t type, symbol_index;
    // ELF32 packs the symbol above an 8-bit type, so 0x502 is symbol 5, type 2. ELF64 gives each
    // half 32 bits.
    if (class_is_32bit) {
      type = rel.r_info & 0xff;
      symbol_index = rel.r_info >> 8;
    } else {
      symbol_index = rel.r_info >> 32;
      // On MIPS and SPARC V9 the type is just the low byte; the remaining bits would otherwise
      // defeat the table search. A low word of 0x136 is looked up as 0x36, type 54.
      type = (machine == 8 || machine == 43) ? rel.r_info & 0xff : rel.r_info & 0xffffffff;
    }
    // Runs before the table because the second half of a pair can have an ordinary type. MSP430
    // type 1, for instance, would otherwise store a plain address instead of a difference.
    if (apply_pair(file, &pairs, rel, type, symbol_index, symbols, symbol_count, contents, size)) continue;

    const apply_rule *rule = known ? find_rule(rules, type) : nullptr;
    // Comes before the offset and symbol checks, so an ignored entry with odd fields causes no
    // warnings.
    if (rule != nullptr && rule->kind == IGNORE) continue;
    if (rule == nullptr) {
      // An unknown machine gets this message as well as the unsupported-type warning below; both
      // are held back on immediate repeats.
      if (!known && !(missing_reported && last_missing_machine == machine)) {
        elf_error("Missing knowledge of 32-bit reloc types used in DWARF sections of machine number %d\n",
                  machine);
        missing_reported = true;
        last_missing_machine = machine;
      }
      if (!(unsupported_reported && last_unsupported_type == type)) {
        elf_warn("unable to apply unsupported reloc type %d to section %s\n", static_cast<int>(type),
                 section_display_name(file, section));
        unsupported_reported = true;
        last_unsupported_type = type;
      }
      continue;
    }
    const unsigned width = rule->width;
    // Ordered so the subtraction cannot wrap: with size 16, offset 14 and width 4, only 2 bytes
    // remain and the entry is skipped.
    if (rel.r_offset > size || width > size - rel.r_offset || rel.r_offset == size) {
      elf_warn("skipping invalid relocation offset 0x%" PRIx64 " in section %s\n", rel.r_offset,
               section_display_name(file, section));
      continue;
    }
    if (symbol_index >= symbol_count) {
      elf_warn("skipping invalid relocation symbol index 0x%" PRIx64 " in section %s\n", symbol_index,
               section_display_name(file, section));
      continue;
    }
    const elf_symbol &sym = symbols[symbol_index];
    const unsigned symbol_type = sym.st_info & 0xf;
    // Accepts no type, object, function, section and common symbols (0 to 3 and 5), so file and
    // TLS symbols are skipped. Symbol 0 is exempt, as it stands for "no symbol" and the addend
    // alone.
    if (symbol_index != 0 && symbol_type > 3 && symbol_type != 5) {
      elf_warn("skipping unexpected symbol type %s in section %s relocation %" PRId64 "\n",
               symbol_type_name(file, symbol_type), section_display_name(file, relsec), static_cast<int64_t>(i));
      continue;
    }
    uint8_t *place = contents + rel.r_offset;
    uint64_t addend = with_addends ? static_cast<uint64_t>(rel.r_addend) : 0;
    // The old field contents join the addend for REL entries, for in-place arithmetic, and for a
    // few machine and type pairs that store it there despite RELA. Other RELA entries overwrite
    // the field whatever it held.
    const bool in_place = rule->kind == ADD_IN_PLACE || rule->kind == SUB_IN_PLACE;
    // Only the low six bits are the operand; the top two belong to something else in the byte and
    // would spoil the subtraction.
    if (rule->kind == SUB6)
      addend += fetch_value(place, 1) & 0x3f;
    else if (!with_addends || in_place || (machine == 94 && type == 1) || ((machine == 91 || machine == 99) && type == 1) ||
        ((machine == 86 || machine == 30326) && type == 12))
      addend += fetch_value(place, width);
    const uint64_t s = sym.st_value;
    uint64_t value;
    switch (rule->kind) {
      case PCREL:
        // PA-RISC counts pc-relative distances from 8 bytes past the place.
        if (machine == 15) addend -= 8;
        // The section is taken to start at address 0, so the offset serves as the place. S 0x40,
        // addend -4 and offset 0x10 give 0x2c.
        value = addend + s - rel.r_offset;
        break;
      case SET6:
        // The top two bits are put back: byte 0x40 with a sum of 0x85 becomes 0x45.
        value = (fetch_value(place, 1) & 0xc0) | ((addend + s) & 0x3f);
        break;
      case SUB6:
        // Byte 0x4a minus a symbol value of 3 becomes 0x47, with the top bits kept.
        value = (fetch_value(place, 1) & 0xc0) | ((addend - s) & 0x3f);
        break;
      case SUB_IN_PLACE:
        // The addend already includes the old contents. A zero field given an add of 0x40 and then
        // a subtract of 0x10 ends as 0x30.
        value = addend - s;
        break;
      default:
        // Serves ABSOLUTE and ADD_IN_PLACE alike; for the latter the old contents were added to
        // the addend above.
        value = addend + s;
    }
    store_value(place, value, width);
  }
  // A kept table belongs to the index and will be used for later sections, so only an unkept one
  // is freed here.
  if (!kept) std::free(symbols);
  if (relocs_out != nullptr && count_out != nullptr) {
    *relocs_out = rels;
    *count_out = count;
  } else {
    // With just one output pointer given, the array is freed and that output keeps its initial
    // null or 0.
    std::free(rels);
  }
  // True even if some entries were skipped with warnings; those fields keep their unrelocated
  // bytes.
  return true;
}
