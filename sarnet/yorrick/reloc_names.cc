// Relocation type names. RISC-V is named in full here; the machines whose
// names the C library's <elf.h>, the compiler's relocation definition files or
// newer name lists give have their tables generated from them
// (reloc_name_tables.h, written by gen_reloc_names.py). Of the other machines
// the program names the data relocations it knows how to apply, the
// virtual-table markers and the place holders. Every other number prints as
// unrecognized.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "reloc_name_tables.h"
#include "relocs.h"

namespace {

using reloc_tables::reloc_name;
using reloc_tables::strictly_ascending;

// Every table is in ascending number order (checked below), so a lookup is a
// binary search: relocation tables of large objects name millions of rows.
template <size_t N>
const char *lookup(const reloc_name (&table)[N], uint64_t type) {
  // One past the last row, so it may be compared with but not read.
  const reloc_name *end = table + N;
  // The comparator sets a whole row against a bare number, so no dummy row has to be built for the
  // search. The result is the first row whose number is not below the wanted one, which is not yet
  // proof of a match.
  const reloc_name *it =
      std::lower_bound(table, end, type, [](const reloc_name &r, uint64_t t) { return r.number < t; });
  // A number missing from the table lands on the next higher row, or on the end. In kVax (1, 4,
  // 23, 24) type 2 stops at row 4 and fails the equality test, while type 30 stops at the end,
  // which has to be ruled out before the row is read.
  return it != end && it->number == type ? it->name : nullptr;
}

// Numbers 0-11 and 16-57, in order; 59, 60 and 61 are named apart.
const char *const kRiscvLow[] = {
    "R_RISCV_NONE", "R_RISCV_32", "R_RISCV_64", "R_RISCV_RELATIVE", "R_RISCV_COPY", "R_RISCV_JUMP_SLOT",
    "R_RISCV_TLS_DTPMOD32", "R_RISCV_TLS_DTPMOD64", "R_RISCV_TLS_DTPREL32", "R_RISCV_TLS_DTPREL64",
    "R_RISCV_TLS_TPREL32", "R_RISCV_TLS_TPREL64"};
// The position in the array is the number less 16: the first name is 16 and the last,
// R_RISCV_32_PCREL, sits at index 41 and is 57. No check ties names to numbers, so a name inserted
// or dropped in the middle silently renames every type after it.
const char *const kRiscvHigh[] = {
    "R_RISCV_BRANCH", "R_RISCV_JAL", "R_RISCV_CALL", "R_RISCV_CALL_PLT", "R_RISCV_GOT_HI20",
    "R_RISCV_TLS_GOT_HI20", "R_RISCV_TLS_GD_HI20", "R_RISCV_PCREL_HI20", "R_RISCV_PCREL_LO12_I",
    "R_RISCV_PCREL_LO12_S", "R_RISCV_HI20", "R_RISCV_LO12_I", "R_RISCV_LO12_S", "R_RISCV_TPREL_HI20",
    "R_RISCV_TPREL_LO12_I", "R_RISCV_TPREL_LO12_S", "R_RISCV_TPREL_ADD", "R_RISCV_ADD8", "R_RISCV_ADD16",
    "R_RISCV_ADD32", "R_RISCV_ADD64", "R_RISCV_SUB8", "R_RISCV_SUB16", "R_RISCV_SUB32", "R_RISCV_SUB64",
    "R_RISCV_GNU_VTINHERIT", "R_RISCV_GNU_VTENTRY", "R_RISCV_ALIGN", "R_RISCV_RVC_BRANCH", "R_RISCV_RVC_JUMP",
    "R_RISCV_RVC_LUI", "R_RISCV_GPREL_I", "R_RISCV_GPREL_S", "R_RISCV_TPREL_I", "R_RISCV_TPREL_S",
    "R_RISCV_RELAX", "R_RISCV_SUB6", "R_RISCV_SET6", "R_RISCV_SET8", "R_RISCV_SET16", "R_RISCV_SET32",
    "R_RISCV_32_PCREL"};

// Expands to two table rows, gluing the prefix to each name by literal concatenation: VT("R_VAX_",
// 23, 24) gives {23, "R_VAX_GNU_VTINHERIT"} and {24, "R_VAX_GNU_VTENTRY"}. The prefix has to be a
// string literal with its trailing underscore, and the use must stand where both numbers keep the
// table ascending.
#define VT(prefix, inherit, entry) {inherit, prefix "GNU_VTINHERIT"}, {entry, prefix "GNU_VTENTRY"}

// These tables carry their numbers with them, so unlike the RISC-V arrays they may have gaps and
// may be as short as one row. They are constexpr so that their order can be checked while
// compiling.
constexpr reloc_name k860[] = {{1, "R_860_32"}};
constexpr reloc_name kI370[] = {{1, "R_I370_ADDR31"}};
constexpr reloc_name k960[] = {{2, "R_960_32"}};
constexpr reloc_name kSpu[] = {{6, "R_SPU_ADDR32"}, {13, "R_SPU_REL32"}};
// The name printed for machine 36 carries the V810 prefix, not that of the array.
constexpr reloc_name kV800[] = {{51, "R_V810_WORD"}};
constexpr reloc_name kMcore[] = {{1, "R_MCORE_ADDR32"}, VT("R_MCORE_", 7, 8)};
constexpr reloc_name kH8[] = {{1, "R_H8_DIR32"}, {17, "R_H8_DIR16"}};
constexpr reloc_name kM68hc11[] = {{6, "R_M68HC11_32"}, VT("R_M68HC11_", 9, 10)};
constexpr reloc_name kVax[] = {{1, "R_VAX_32"}, {4, "R_VAX_PC32"}, VT("R_VAX_", 23, 24)};
constexpr reloc_name kMmix[] = {{4, "R_MMIX_32"}, VT("R_MMIX_", 11, 12)};
constexpr reloc_name kFr30[] = {{3, "R_FR30_32"}, VT("R_FR30_", 11, 12)};
constexpr reloc_name kD10v[] = {{3, "R_D10V_16"}, {6, "R_D10V_32"}, VT("R_D10V_", 7, 8)};
constexpr reloc_name kD30v[] = {{12, "R_D30V_32_NORMAL"}};
constexpr reloc_name kV850[] = {{6, "R_V850_ABS32"}, VT("R_V850_", 23, 24)};
constexpr reloc_name kMn10200[] = {{1, "R_MN10200_32"}, {2, "R_MN10200_16"}, {4, "R_MN10200_24"}};
constexpr reloc_name kPj[] = {{1, "R_PJ_DATA_DIR32"}, VT("R_PJ_", 15, 16)};
constexpr reloc_name kIp2k[] = {{1, "R_IP2K_16"}, {2, "R_IP2K_32"}};
// The place holders 0, 2, 11 and 12 are kept as rows so that they print by name; leaving one out
// would make it print as unrecognized.
constexpr reloc_name kBfin[] = {{0, "R_BFIN_UNUSED0"}, {2, "R_BFIN_UNUSED1"}, {11, "R_BFIN_UNUSEDB"},
                            {12, "R_BFIN_UNUSEDC"}, {18, "R_BFIN_BYTE4_DATA"}, VT("R_BFIN_", 66, 67)};
constexpr reloc_name kCrx[] = {{15, "R_CRX_NUM32"}};
constexpr reloc_name kXgate[] = {{3, "R_XGATE_16"}, {4, "R_XGATE_32"}, VT("R_XGATE_", 6, 7)};
constexpr reloc_name kXc16x[] = {{0, "R_XC16X_NONE"}, {2, "R_XC16X_ABS_16"}, {3, "R_XC16X_ABS_32"}};
constexpr reloc_name kM32c[] = {{1, "R_M32C_16"}, {3, "R_M32C_32"}};
constexpr reloc_name kScore[] = {{8, "R_SCORE_ABS32"}, VT("R_SCORE_", 12, 13)};
constexpr reloc_name kLm32[] = {{3, "R_LM32_32"}, VT("R_LM32_", 9, 10)};
// Reached through reloc_name_tic6x for machine 140; the printed names begin with R_C6000_.
constexpr reloc_name kTic6x[] = {{0, "R_C6000_NONE"}, {1, "R_C6000_ABS32"}, {2, "R_C6000_ABS16"}};
constexpr reloc_name kPru[] = {{0, "R_PRU_NONE"}, {8, "R_PRU_BFD_RELOC_16"}, {11, "R_PRU_BFD_RELOC_32"},
                           {65, "R_PRU_GNU_DIFF8"}, {66, "R_PRU_GNU_DIFF16"}, {67, "R_PRU_GNU_DIFF32"}};
constexpr reloc_name kRx[] = {{1, "R_RX_DIR32"}};
constexpr reloc_name kCr16[] = {{3, "R_CR16_NUM32"}};
constexpr reloc_name kZ80[] = {{0, "R_Z80_NONE"}, {1, "R_Z80_8"}, {4, "R_Z80_16"}, {5, "R_Z80_24"}, {6, "R_Z80_32"}};
constexpr reloc_name kVisium[] = {{2, "R_VISIUM_16"}, {3, "R_VISIUM_32"}, {6, "R_VISIUM_32_PCREL"},
                              VT("R_VISIUM_", 200, 201)};
constexpr reloc_name kFt32[] = {{0, "R_FT32_NONE"}, {1, "R_FT32_32"}, {2, "R_FT32_16"}, {5, "R_FT32_20"}};
constexpr reloc_name kMoxie[] = {{0, "R_MOXIE_NONE"}, {1, "R_MOXIE_32"}};
// reloc_type_name consults this table after a test of e_flags, not for every file of machine 250.
constexpr reloc_name kNfp3200[] = {{21, "R_NFP3200_W64LE"}};
constexpr reloc_name kEpiphany[] = {{0, "R_EPIPHANY_NONE"}, {3, "R_EPIPHANY_32"}, {5, "R_EPIPHANY_16_PCREL"},
                                {6, "R_EPIPHANY_32_PCREL"}};
constexpr reloc_name kMt[] = {{2, "R_MT_32"}};
constexpr reloc_name kWasm[] = {{0, "R_WASM32_NONE"}, {1, "R_WASM32_32"}};
constexpr reloc_name kS12z[] = {{2, "R_S12Z_UKNWN_2"}, {6, "R_S12Z_CW32"}, {7, "R_S12Z_EXT32"}};
constexpr reloc_name kFrv[] = {{1, "R_FRV_32"}, VT("R_FRV_", 200, 201)};
constexpr reloc_name kDlx[] = {{3, "R_DLX_RELOC_32"}, VT("R_DLX_", 4, 5)};
constexpr reloc_name kXstormy16[] = {{1, "R_XSTORMY16_32"}, VT("R_XSTORMY16_", 128, 129)};
constexpr reloc_name kMep[] = {{1, "R_RELC"}, {4, "R_MEP_32"}, VT("R_MEP_", 20, 21)};
constexpr reloc_name kIq2000[] = {{2, "R_IQ2000_32"}, VT("R_IQ2000_", 200, 201)};

#undef VT

// A binary search over a table out of order would miss rows that are there, so a misplaced row
// stops the build instead. The list is kept by hand: a table added above has to be added here too,
// or its order goes unchecked.
static_assert(strictly_ascending(k860) && strictly_ascending(kI370) && strictly_ascending(k960) &&
              strictly_ascending(kSpu) && strictly_ascending(kV800) && strictly_ascending(kMcore) &&
              strictly_ascending(kH8) && strictly_ascending(kM68hc11) && strictly_ascending(kVax) &&
              strictly_ascending(kMmix) && strictly_ascending(kFr30) &&
              strictly_ascending(kD10v) && strictly_ascending(kD30v) && strictly_ascending(kV850) &&
              strictly_ascending(kMn10200) && strictly_ascending(kPj) &&
              strictly_ascending(kIp2k) && strictly_ascending(kBfin) && strictly_ascending(kCrx) &&
              strictly_ascending(kXgate) && strictly_ascending(kXc16x) && strictly_ascending(kM32c) &&
              strictly_ascending(kScore) && strictly_ascending(kLm32) && strictly_ascending(kTic6x) &&
              strictly_ascending(kPru) && strictly_ascending(kRx) && strictly_ascending(kCr16) &&
              strictly_ascending(kZ80) && strictly_ascending(kVisium) && strictly_ascending(kFt32) &&
              strictly_ascending(kMoxie) && strictly_ascending(kNfp3200) && strictly_ascending(kEpiphany) &&
              strictly_ascending(kMt) && strictly_ascending(kWasm) && strictly_ascending(kS12z) &&
              strictly_ascending(kFrv) && strictly_ascending(kDlx) && strictly_ascending(kXstormy16) &&
              strictly_ascending(kMep) && strictly_ascending(kIq2000));

}  // namespace

using namespace reloc_tables;

// Indexes the two arrays directly instead of searching. Type 20 reads kRiscvHigh[4],
// R_RISCV_GOT_HI20. The holes 12-15 and 58, and everything above 61, fall through to null.
const char *reloc_name_riscv(uint64_t type) {
  // The type is unsigned, so the upper bound alone keeps the index inside the 12 names.
  if (type < 12) return kRiscvLow[type];
  // The bound 57 is 16 plus the 42 names less one; it has to move together with the array's
  // length.
  if (type >= 16 && type <= 57) return kRiscvHigh[type - 16];
  if (type == 59) return "R_RISCV_PLT32";
  if (type == 60) return "R_RISCV_SET_ULEB128";
  if (type == 61) return "R_RISCV_SUB_ULEB128";
  return nullptr;
}
// These wrappers give other source files a way to the tables, which are out of their reach behind
// lookup in the unnamed namespace. They take no file, so a caller that already knows its machine
// skips the switch on e_machine: the relocation display does so for the second and third MIPS
// types and for IA-64 image relocations.
const char *reloc_name_mips(uint64_t type) { return lookup(kMips, type); }
const char *reloc_name_ia64(uint64_t type) { return lookup(kIa64, type); }
const char *reloc_name_hppa(uint64_t type) { return lookup(kHppa, type); }
const char *reloc_name_arm(uint64_t type) { return lookup(kArm, type); }
const char *reloc_name_tic6x(uint64_t type) { return lookup(kTic6x, type); }

// Picks the table by e_machine and searches it for the type, which must already be separated from
// the symbol index in r_info. Null covers both an unlisted machine and a number without a name,
// and the caller has to handle it. Several case labels on one line are machine numbers that share
// a single numbering.
const char *reloc_type_name(const elf_file_view *file, uint64_t type) {
  switch (file->header.e_machine) {
    case 2: case 11: case 18: case 43: return lookup(kSparc, type);
    case 3: case 6: return lookup(k386, type);
    case 4: return lookup(k68k, type);
    case 7: return lookup(k860, type);
    case 8: case 10: return reloc_name_mips(type);
    case 9: return lookup(kI370, type);
    case 15: return reloc_name_hppa(type);
    case 19: return lookup(k960, type);
    case 20: return lookup(kPpc, type);
    case 21: return lookup(kPpc64, type);
    case 22: case 0xa390: return lookup(kS390, type);
    case 23: return lookup(kSpu, type);
    case 36: return lookup(kV800, type);
    case 39: return lookup(kMcore, type);
    case 40: return reloc_name_arm(type);
    case 42: return lookup(kSh, type);
    case 45: case 93: case 195: return lookup(kArc, type);
    case 46: case 47: case 48: return lookup(kH8, type);
    case 50: return reloc_name_ia64(type);
    case 53: case 70: return lookup(kM68hc11, type);
    case 62: case 180: case 181: return lookup(kX86_64, type);
    case 75: return lookup(kVax, type);
    case 76: return lookup(kCris, type);
    case 80: return lookup(kMmix, type);
    case 83: case 0x1057: return lookup(kAvr, type);
    case 84: case 0x3330: return lookup(kFr30, type);
    case 85: case 0x7650: return lookup(kD10v, type);
    case 86: case 0x7676: return lookup(kD30v, type);
    case 87: case 0x9080: return lookup(kV850, type);
    case 88: case 0x9041: return lookup(kM32r, type);
    case 89: case 0xbeef: return lookup(kMn10300, type);
    case 90: case 0xdead: return lookup(kMn10200, type);
    case 91: case 99: return lookup(kPj, type);
    case 92: return lookup(kOr1k, type);
    case 94: case 0xabc7: return lookup(kXtensa, type);
    case 101: case 0x8217: return lookup(kIp2k, type);
    case 105:
      // MSP430X objects (machine 45 in the low byte of e_flags), and any
      // object with OS/ABI 0, number their relocations in the MSP430X
      // scheme, whose names no source gives.
      if ((file->header.e_flags & 0xff) == 45 || file->header.e_ident[7] == 0) return nullptr;
      // Reached when the OS/ABI byte is not 0 and the low byte of e_flags is not 45. Machine
      // 0x1059 uses the same table further down without either test.
      return lookup(kMsp430, type);
    case 106: return lookup(kBfin, type);
    case 113: return lookup(kNios2, type);
    case 114: return lookup(kCrx, type);
    case 115: return lookup(kXgate, type);
    case 116: case 0x4688: return lookup(kXc16x, type);
    case 120: case 0xfeb0: return lookup(kM32c, type);
    case 135: return lookup(kScore, type);
    case 138: return lookup(kLm32, type);
    case 140: return reloc_name_tic6x(type);
    case 144: return lookup(kPru, type);
    case 167: return lookup(kNds32, type);
    case 173: return lookup(kRx, type);
    case 174: return lookup(kMetag, type);
    case 177: return lookup(kCr16, type);
    case 183: return lookup(kAarch64, type);
    case 188: return lookup(kTilepro, type);
    case 189: case 0xbaab: return lookup(kMicroblaze, type);
    case 191: return lookup(kTilegx, type);
    case 220: return lookup(kZ80, type);
    case 221: return lookup(kVisium, type);
    case 222: return lookup(kFt32, type);
    case 223: return lookup(kMoxie, type);
    case 243: return reloc_name_riscv(type);
    case 247: return lookup(kBpf, type);
    // An e_flags of 0x320000 shifted right by 8 gives 0x3200 and selects the table; the low byte
    // takes no part in the choice.
    case 250:
      // Only the NFP-3200 machine (bits 8-23 of e_flags) has a named type here.
      if (((file->header.e_flags >> 8) & 0xffff) == 0x3200) return lookup(kNfp3200, type);
      return nullptr;
    case 252: return lookup(kCsky, type);
    case 0x1059: return lookup(kMsp430, type);
    case 0x1223: return lookup(kEpiphany, type);
    case 0x2530: return lookup(kMt, type);
    case 0x4157: return lookup(kWasm, type);
    case 0x4def: return lookup(kS12z, type);
    case 0x5441: return lookup(kFrv, type);
    case 0x5aa5: return lookup(kDlx, type);
    case 0x9026: return lookup(kAlpha, type);
    case 0xad45: return lookup(kXstormy16, type);
    case 0xf00d: return lookup(kMep, type);
    case 0xfeba: return lookup(kIq2000, type);
    // Without a table each type of the machine comes out as unrecognized, but the rows themselves
    // can still be printed.
    default: return nullptr;
  }
}

// Tells which record form a machine uses, for a table that does not state it:
// print_relocation_table asks when it is handed RELOC_UNKNOWN. Sections settle the matter by their
// own type and do not get here. The lists cannot be derived from reloc_type_name, because machines
// sharing a name table may differ in form: 88 and 0x9041 both use kM32r, yet the first is RELA and
// the second REL.
reloc_kind machine_uses_rela(unsigned e_machine) {
  switch (e_machine) {
    case 2: case 4: case 7: case 18: case 20: case 21: case 22: case 23: case 36: case 39: case 42: case 43:
    case 45: case 46: case 47: case 48: case 50: case 62: case 75: case 76: case 80: case 83: case 84: case 86:
    case 87: case 88: case 89: case 90: case 92: case 93: case 94: case 101: case 105: case 106: case 113:
    case 114: case 120: case 138: case 140: case 144: case 167: case 173: case 174: case 177: case 180:
    case 181: case 183: case 188: case 189: case 191: case 195: case 197: case 221: case 222: case 223:
    case 243: case 252: case 0x1057: case 0x1059: case 0x1223: case 0x2530: case 0x3330: case 0x4157:
    case 0x5441: case 0x7676: case 0x8217: case 0x9026: case 0x9080: case 0xa390: case 0xabc7: case 0xad45:
    case 0xbaab: case 0xbeef: case 0xdead: case 0xf00d: case 0xfeb0: case 0xfeba: case 0xfebb:
      return RELOC_RELA;
    // In REL records the addend is not part of the record, so a machine put in the wrong list
    // would have its table cut into records of the wrong size.
    case 3: case 6: case 8: case 10: case 19: case 40: case 85: case 115: case 135: case 247: case 250:
    case 0x5aa5: case 0x7650: case 0x9041:
      return RELOC_REL;
    // Unknown is returned instead of a guess so that the caller can warn before it falls back to a
    // form.
    default:
      return RELOC_UNKNOWN;
  }
}
