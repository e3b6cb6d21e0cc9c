// The RISC-V instruction printer: reads one instruction through the record,
// finds the first acceptable row of the instruction table, prints the
// mnemonic and the operands, and reports the instruction's facts.

#include <opcodes/riscv-dis.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/section.h>
#include <vexa/symbol.h>

bool riscv_dis_no_aliases = false;
const char *const *riscv_dis_int_names = nullptr;
const char *const *riscv_dis_fp_names = nullptr;
uint32_t riscv_dis_priv_spec = 0;

namespace {

// First row of the instruction table for each index (low two bits of a
// compressed word, low seven bits of a longer one): the row the search starts
// from, every later row of the table being tried in order.
unsigned table_index(uint64_t word) {
  return static_cast<unsigned>(riscv_insn_length(word) == 2 ? (word & 0x3) : (word & 0x7f));
}

// A row worth trying for some words, with the fixed bits it demands up front:
// a word whose bits under `mask` differ from `match` cannot be an instance,
// so the predicate need not be asked. `plain` rows ask nothing more.
struct candidate_row {
  const riscv_opcode_entry *row;
  uint64_t match;
  uint64_t mask;
  bool plain;
};

// The predicates known to demand the row's fixed bits before anything else;
// a row with any other predicate is asked for every word its list holds.
bool demands_fixed_bits(riscv_match_fn test) {
  static constexpr riscv_match_fn known[] = {
      riscv_opcode_match,          riscv_match_rs1_eq_rs2,        riscv_match_rd_nonzero,
      riscv_match_rd_rs2c_nonzero, riscv_match_rs2c_nonzero,      riscv_match_rd_zero,
      riscv_match_c_addi16sp,      riscv_match_c_lui,             riscv_match_c_lui_any_rd,
      riscv_match_c_addi4spn,      riscv_match_c_imm6_nonzero,    riscv_match_c_rd_imm6_nonzero,
      riscv_match_c_imm6_zero,     riscv_match_c_shift_nonzero};
  for (riscv_match_fn f : known)
    if (f == test) return true;
  return false;
}

// Walking every row from the first row of a word's index on costs hundreds of
// predicate calls per instruction. The rows that can match depend mostly on the
// major opcode and funct3 (bits 13-15 of a compressed word, 12-14 of a longer
// one), so for every such pair the rows the walk could accept are listed once,
// in table order: the first acceptable row of a list is the first acceptable
// row of the walk.
class candidate_lists {
public:
  static constexpr unsigned kCompressedKeys = 32; // low two bits, funct3
  static constexpr unsigned kKeys = kCompressedKeys + 128 * 8;

  candidate_lists() {
    for (const riscv_opcode_entry *row = riscv_opcode_table; row->mnemonic != nullptr; ++row) {
      unsigned index = table_index(row->match_bits);
      if (first_row_[index] == nullptr) first_row_[index] = row;
    }
    for (unsigned key = 0; key < kKeys; ++key) {
      start_[key] = static_cast<uint32_t>(rows_.size());
      uint64_t fields = 0, value = 0;
      unsigned index = 0;
      if (key < kCompressedKeys) {
        index = key & 3;
        fields = 0xe003;
        value = index | static_cast<uint64_t>(key >> 2) << 13;
        // A word whose low bits are both set is never a compressed one.
        if (index == 3) continue;
      } else {
        index = (key - kCompressedKeys) & 0x7f;
        fields = 0x707f;
        value = index | static_cast<uint64_t>((key - kCompressedKeys) >> 7) << 12;
        if ((index & 3) != 3 || riscv_insn_length(index) == 2) continue;
      }
      if (first_row_[index] == nullptr) continue;
      for (const riscv_opcode_entry *row = first_row_[index]; row->mnemonic != nullptr; ++row) {
        if (row->match_test == riscv_opcode_match_never) continue;
        candidate_row c{row, 0, 0, false};
        if (demands_fixed_bits(row->match_test)) {
          if (((value ^ row->match_bits) & row->mask_bits & fields) != 0) continue;
          c.match = row->match_bits;
          c.mask = row->mask_bits;
          c.plain = row->match_test == riscv_opcode_match;
        }
        rows_.push_back(c);
      }
    }
    start_[kKeys] = static_cast<uint32_t>(rows_.size());
  }

  // The list of a word, or false for a word the lists do not cover (an
  // encoding of 80 bits or more, which the plain walk handles).
  bool list_of(uint64_t word, const candidate_row **begin, const candidate_row **end) const {
    unsigned key;
    if ((word & 3) != 3) {
      key = static_cast<unsigned>((word & 3) | ((word >> 13) & 7) << 2);
    } else if (riscv_insn_length(word) != 2) {
      key = kCompressedKeys + static_cast<unsigned>((word & 0x7f) | ((word >> 12) & 7) << 7);
    } else {
      return false;
    }
    *begin = rows_.data() + start_[key];
    *end = rows_.data() + start_[key + 1];
    return true;
  }

  const riscv_opcode_entry *first_row(unsigned index) const { return first_row_[index]; }

private:
  std::vector<candidate_row> rows_;
  uint32_t start_[kKeys + 1] = {};
  const riscv_opcode_entry *first_row_[128] = {};
};

const candidate_lists &row_lists() {
  static const candidate_lists lists;
  return lists;
}

// On RV32 a shift amount has five bits: the words whose sixth shift bit is
// set are reserved, in the compressed forms as in the 32-bit ones, so a row
// with a six-bit shift operand does not stand for them there.
bool shift_fits_word_size(const riscv_opcode_entry *row, uint64_t word, unsigned xlen) {
  if (xlen != 32) return true;
  const char *letters = row->operand_letters;
  const char *shift = std::strchr(letters, '>');
  if (shift == nullptr) return true;
  bool compressed = shift > letters && shift[-1] == 'C';
  return (word & (compressed ? uint64_t{1} << 12 : uint64_t{1} << 25)) == 0;
}

bool row_acceptable(const riscv_opcode_entry *row, uint64_t word, unsigned xlen) {
  if (riscv_dis_no_aliases && (row->info_bits & RV_INFO_ALIAS) != 0) return false;
  if (row->required_xlen != 0 && row->required_xlen != xlen) return false;
  return shift_fits_word_size(row, word, xlen);
}

void reset_options() {
  riscv_dis_no_aliases = false;
  riscv_dis_int_names = riscv_int_reg_abi_names;
  riscv_dis_fp_names = riscv_fp_reg_abi_names;
}

void apply_option_text(disasm_info *info) {
  if (info->option_text != nullptr) {
    reset_options();
    std::string copy(info->option_text);
    size_t start = 0;
    for (;;) {
      size_t comma = copy.find(',', start);
      std::string word = copy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      riscv_dis_parse_option(word.c_str());
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Applied once per record: later calls keep the state it produced.
    info->option_text = nullptr;
  } else if (riscv_dis_int_names == nullptr) {
    reset_options();
  }
}

riscv_dis_private *private_block(disasm_info *info) {
  if (info->printer_private != nullptr) return static_cast<riscv_dis_private *>(info->printer_private);
  auto *block = static_cast<riscv_dis_private *>(ostrum_alloc(sizeof(riscv_dis_private)));
  block->gp_value = RISCV_DIS_NONE;
  block->pending_address = RISCV_DIS_NONE;
  for (uint64_t &part : block->high_parts) part = RISCV_DIS_NONE;
  for (int32_t i = 0; i < info->sorted_count && info->sorted_symbols != nullptr; ++i) {
    const vexa_symbol *symbol = info->sorted_symbols[i];
    if (symbol == nullptr || symbol->name == nullptr) continue;
    if (std::strcmp(symbol->name, "__global_pointer$") == 0)
      block->gp_value = symbol->value + (symbol->section != nullptr ? symbol->section->address : 0);
  }
  info->printer_private = block;
  return block;
}

// The word size that decides the rows restricted to RV32 or RV64; 0 when
// nothing tells.
unsigned word_size(const disasm_info *info) {
  if (info->machine == DISASM_MACH_RISCV64) return 64;
  if (info->machine == DISASM_MACH_RISCV32) return 32;
  if (info->current_section == nullptr) return 0;
  // Only an ELF file has a class byte; any other file is taken as 32-bit.
  if (info->object_flavour == DISASM_FLAVOUR_ELF && info->owner_elf_class == 2) return 64;
  return 32;
}

const char *const rounding_names[8] = {"rne", "rtz", "rdn", "rup", "rmm", nullptr, nullptr, "dyn"};
const char *const fence_names[16] = {nullptr, "w",  "r",  "rw",  "o",  "ow",  "or",  "orw",
                                     "i",     "iw", "ir", "irw", "io", "iow", "ior", "iorw"};

// Prints operands of one row; remembers upper parts and the address that a
// base register plus offset makes.
class operand_printer {
public:
  operand_printer(disasm_info *info, riscv_dis_private *state, uint64_t pc, uint64_t word)
      : info_(info), state_(state), pc_(pc), word_(word) {}

  void print(const char *letters) {
    if (*letters != '\0') text("\t");
    for (const char *p = letters; *p != '\0'; ++p) {
      if (!letter(p)) return;
    }
  }

private:
  void text(const char *t) { info_->print_fn(info_->print_sink, "%s", t); }
  void name(const char *t) { text(t != nullptr ? t : "unknown"); }
  void int_reg(unsigned n) { name(riscv_dis_int_names[n & 31]); }
  void fp_reg(unsigned n) { name(riscv_dis_fp_names[n & 31]); }
  void decimal(int64_t value) { info_->print_fn(info_->print_sink, "%d", static_cast<int>(value)); }
  void hex(uint64_t value) { info_->print_fn(info_->print_sink, "0x%x", static_cast<unsigned>(value)); }
  void target(uint64_t address) {
    info_->branch_target = address;
    info_->print_address(address, info_);
  }

  void track(unsigned base, int64_t offset) {
    offset = riscv_sign_extend(static_cast<uint64_t>(offset), 32);
    uint64_t &high = state_->high_parts[base & 31];
    if (high != RISCV_DIS_NONE) {
      state_->pending_address = base != 0 ? high + static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
      high = RISCV_DIS_NONE;
    } else if (base == 3 && state_->gp_value != RISCV_DIS_NONE) {
      state_->pending_address = state_->gp_value + static_cast<uint64_t>(offset);
    } else if (base == 0 || base == 4) {
      state_->pending_address = static_cast<uint64_t>(offset);
    }
  }

  bool is_jalr() const { return (word_ & 0x707f) == 0x67; }
  bool is_addi() const { return (word_ & 0x707f) == 0x13; }

  // Handles the letter group at *p (advancing p past a two-letter group);
  // false stops the operand list.
  bool letter(const char *&p) {
    const uint64_t w = word_;
    switch (*p) {
    case ',': case '(': case ')': case '[': case ']':
      info_->print_fn(info_->print_sink, "%c", *p);
      return true;
    case '0':
      if (p[1] == '\0') text("0");
      return true;
    case 's': case 'b':
      if (is_jalr()) track(riscv_rs1(w), 0);
      int_reg(riscv_rs1(w));
      return true;
    case 't':
      int_reg(riscv_rs2(w));
      return true;
    case 'd': {
      unsigned rd = riscv_rd(w);
      if ((w & 0x7f) == 0x17)
        state_->high_parts[rd] = pc_ + static_cast<uint64_t>(riscv_utype_imm(w));
      else if ((w & 0x7f) == 0x37)
        state_->high_parts[rd] = static_cast<uint64_t>(riscv_utype_imm(w));
      else if ((w & 0xe003) == 0x6001)
        state_->high_parts[rd] = static_cast<uint64_t>(riscv_c_imm6(w)) << 12;
      int_reg(rd);
      return true;
    }
    case 'z':
      int_reg(0);
      return true;
    case 'u':
      hex(riscv_bits(w, 12, 20));
      return true;
    case 'o':
      track(riscv_rs1(w), riscv_itype_imm(w));
      [[fallthrough]];
    case 'j':
      if ((is_addi() && riscv_rs1(w) != 0) || is_jalr()) track(riscv_rs1(w), riscv_itype_imm(w));
      decimal(riscv_itype_imm(w));
      return true;
    case 'q':
      track(riscv_rs1(w), riscv_stype_imm(w));
      decimal(riscv_stype_imm(w));
      return true;
    case 'a':
      target(pc_ + static_cast<uint64_t>(riscv_jtype_imm(w)));
      return true;
    case 'p':
      target(pc_ + static_cast<uint64_t>(riscv_btype_imm(w)));
      return true;
    case '>':
      hex(riscv_bits(w, 20, 6));
      return true;
    case '<':
      hex(riscv_bits(w, 20, 5));
      return true;
    case 'S': case 'U':
      fp_reg(riscv_rs1(w));
      return true;
    case 'T':
      fp_reg(riscv_rs2(w));
      return true;
    case 'D':
      fp_reg(riscv_rd(w));
      return true;
    case 'R':
      fp_reg(riscv_rs3(w));
      return true;
    case 'm':
      name(rounding_names[riscv_bits(w, 12, 3)]);
      return true;
    case 'P':
      name(fence_names[riscv_bits(w, 24, 4)]);
      return true;
    case 'Q':
      name(fence_names[riscv_bits(w, 20, 4)]);
      return true;
    case 'E': {
      if (riscv_dis_priv_spec == 0) riscv_dis_priv_spec = RISCV_PRIV_SPEC_CLASS_1P11;
      uint32_t number = static_cast<uint32_t>(riscv_bits(w, 20, 12));
      const char *csr = riscv_csr_name(riscv_dis_priv_spec, number);
      if (csr != nullptr)
        text(csr);
      else
        hex(number);
      return true;
    }
    case 'Z':
      decimal(static_cast<int64_t>(riscv_bits(w, 15, 5)));
      return true;
    case 'C':
      return compressed_letter(p);
    default:
      info_->print_fn(info_->print_sink, "# internal error, undefined modifier (%c)", *p);
      return false;
    }
  }

  bool compressed_letter(const char *&p) {
    const uint64_t w = word_;
    const char k = p[1];
    if (k == '\0') return false;
    ++p; // both characters are consumed, whatever the second one is
    switch (k) {
    case 's': case 'w':
      int_reg(8 + static_cast<unsigned>(riscv_bits(w, 7, 3)));
      break;
    case 't': case 'x':
      int_reg(8 + static_cast<unsigned>(riscv_bits(w, 2, 3)));
      break;
    case 'U':
      int_reg(riscv_rd(w));
      break;
    case 'c':
      int_reg(2);
      break;
    case 'V':
      int_reg(riscv_crs2(w));
      break;
    case 'T':
      fp_reg(riscv_crs2(w));
      break;
    case 'D':
      fp_reg(8 + static_cast<unsigned>(riscv_bits(w, 2, 3)));
      break;
    case 'o': case 'j':
      decimal(riscv_c_imm6(w));
      break;
    case 'k': decimal(riscv_c_lw_imm(w)); break;
    case 'l': decimal(riscv_c_ld_imm(w)); break;
    case 'm': decimal(riscv_c_lwsp_imm(w)); break;
    case 'n': decimal(riscv_c_ldsp_imm(w)); break;
    case 'M': decimal(riscv_c_swsp_imm(w)); break;
    case 'N': decimal(riscv_c_sdsp_imm(w)); break;
    case 'K': decimal(riscv_c_addi4spn_imm(w)); break;
    case 'L': decimal(riscv_c_addi16sp_imm(w)); break;
    case 'u':
      hex(static_cast<uint64_t>(riscv_c_imm6(w)) & 0xfffff);
      break;
    case '>':
      hex(static_cast<uint64_t>(riscv_c_imm6(w)) & 0x3f);
      break;
    case '<':
      hex(static_cast<uint64_t>(riscv_c_imm6(w)) & 0x1f);
      break;
    case 'p':
      target(pc_ + static_cast<uint64_t>(riscv_c_branch_imm(w)));
      break;
    case 'a':
      target(pc_ + static_cast<uint64_t>(riscv_c_jump_imm(w)));
      break;
    default:
      break;
    }
    return true;
  }

  disasm_info *info_;
  riscv_dis_private *state_;
  uint64_t pc_;
  uint64_t word_;
};

// ---- CSR names ----

// IN_LATER marks the CSRs of the privileged versions ratified after 1.11 (1.12
// and the ratified extensions), which no selectable class holds.
enum : uint8_t { IN_1P9P1 = 1 << 1, IN_1P10 = 1 << 2, IN_1P11 = 1 << 3, IN_LATER = 1 << 4 };
constexpr uint8_t IN_ALL = IN_1P9P1 | IN_1P10 | IN_1P11;
constexpr uint8_t IN_1P10_ON = IN_1P10 | IN_1P11;

// One declaration of a CSR or of a numbered run of them ("mhpmevent" 3..31):
// `count` numbers from `number`, named base + (first + i) + suffix.
struct csr_declaration {
  uint16_t number;
  uint8_t classes;
  const char *base;
  uint8_t count;
  uint8_t first;
  const char *suffix;
};

constexpr csr_declaration csr_declarations[] = {
    {0x000, IN_ALL, "ustatus", 0, 0, nullptr},
    {0x001, IN_ALL, "fflags", 0, 0, nullptr},
    {0x002, IN_ALL, "frm", 0, 0, nullptr},
    {0x003, IN_ALL, "fcsr", 0, 0, nullptr},
    {0x004, IN_ALL, "uie", 0, 0, nullptr},
    {0x005, IN_ALL, "utvec", 0, 0, nullptr},
    {0x040, IN_ALL, "uscratch", 0, 0, nullptr},
    {0x041, IN_ALL, "uepc", 0, 0, nullptr},
    {0x042, IN_ALL, "ucause", 0, 0, nullptr},
    {0x043, IN_1P10_ON, "utval", 0, 0, nullptr},
    {0x043, IN_1P9P1, "ubadaddr", 0, 0, nullptr},
    {0x044, IN_ALL, "uip", 0, 0, nullptr},
    {0x100, IN_ALL, "sstatus", 0, 0, nullptr},
    {0x102, IN_ALL, "sedeleg", 0, 0, nullptr},
    {0x103, IN_ALL, "sideleg", 0, 0, nullptr},
    {0x104, IN_ALL, "sie", 0, 0, nullptr},
    {0x105, IN_ALL, "stvec", 0, 0, nullptr},
    {0x106, IN_1P10_ON, "scounteren", 0, 0, nullptr},
    {0x140, IN_ALL, "sscratch", 0, 0, nullptr},
    {0x141, IN_ALL, "sepc", 0, 0, nullptr},
    {0x142, IN_ALL, "scause", 0, 0, nullptr},
    {0x143, IN_1P10_ON, "stval", 0, 0, nullptr},
    {0x143, IN_1P9P1, "sbadaddr", 0, 0, nullptr},
    {0x144, IN_ALL, "sip", 0, 0, nullptr},
    {0x180, IN_1P10_ON, "satp", 0, 0, nullptr},
    {0x180, IN_1P9P1, "sptbr", 0, 0, nullptr},
    {0x200, IN_1P9P1, "hstatus", 0, 0, nullptr},
    {0x202, IN_1P9P1, "hedeleg", 0, 0, nullptr},
    {0x203, IN_1P9P1, "hideleg", 0, 0, nullptr},
    {0x204, IN_1P9P1, "hie", 0, 0, nullptr},
    {0x205, IN_1P9P1, "htvec", 0, 0, nullptr},
    {0x240, IN_1P9P1, "hscratch", 0, 0, nullptr},
    {0x241, IN_1P9P1, "hepc", 0, 0, nullptr},
    {0x242, IN_1P9P1, "hcause", 0, 0, nullptr},
    {0x243, IN_1P9P1, "hbadaddr", 0, 0, nullptr},
    {0x244, IN_1P9P1, "hip", 0, 0, nullptr},
    {0x300, IN_ALL, "mstatus", 0, 0, nullptr},
    {0x301, IN_ALL, "misa", 0, 0, nullptr},
    {0x302, IN_ALL, "medeleg", 0, 0, nullptr},
    {0x303, IN_ALL, "mideleg", 0, 0, nullptr},
    {0x304, IN_ALL, "mie", 0, 0, nullptr},
    {0x305, IN_ALL, "mtvec", 0, 0, nullptr},
    {0x306, IN_1P10_ON, "mcounteren", 0, 0, nullptr},
    {0x320, IN_1P11, "mcountinhibit", 0, 0, nullptr},
    {0x320, IN_1P9P1, "mucounteren", 0, 0, nullptr},
    {0x321, IN_1P9P1, "mscounteren", 0, 0, nullptr},
    {0x322, IN_1P9P1, "mhcounteren", 0, 0, nullptr},
    {0x323, IN_ALL, "mhpmevent", 29, 3, ""},
    {0x340, IN_ALL, "mscratch", 0, 0, nullptr},
    {0x341, IN_ALL, "mepc", 0, 0, nullptr},
    {0x342, IN_ALL, "mcause", 0, 0, nullptr},
    {0x343, IN_1P10_ON, "mtval", 0, 0, nullptr},
    {0x343, IN_1P9P1, "mbadaddr", 0, 0, nullptr},
    {0x344, IN_ALL, "mip", 0, 0, nullptr},
    {0x380, IN_1P9P1, "mbase", 0, 0, nullptr},
    {0x381, IN_1P9P1, "mbound", 0, 0, nullptr},
    {0x382, IN_1P9P1, "mibase", 0, 0, nullptr},
    {0x383, IN_1P9P1, "mibound", 0, 0, nullptr},
    {0x384, IN_1P9P1, "mdbase", 0, 0, nullptr},
    {0x385, IN_1P9P1, "mdbound", 0, 0, nullptr},
    {0x3a0, IN_1P10_ON, "pmpcfg", 4, 0, ""},
    {0x3b0, IN_1P10_ON, "pmpaddr", 16, 0, ""},
    {0x7a0, IN_ALL, "tselect", 0, 0, nullptr},
    {0x7a1, IN_ALL, "tdata1", 0, 0, nullptr},
    {0x7a2, IN_ALL, "tdata2", 0, 0, nullptr},
    {0x7a3, IN_ALL, "tdata3", 0, 0, nullptr},
    {0x7a4, IN_ALL, "tinfo", 0, 0, nullptr},
    {0x7a5, IN_ALL, "tcontrol", 0, 0, nullptr},
    {0x7a8, IN_ALL, "mcontext", 0, 0, nullptr},
    // The debug extension as ratified moved scontext to 0x5a8.
    {0x7aa, IN_ALL, "mscontext", 0, 0, nullptr},
    {0x5a8, IN_ALL, "scontext", 0, 0, nullptr},
    {0x6a8, IN_ALL, "hcontext", 0, 0, nullptr},
    {0x7b0, IN_ALL, "dcsr", 0, 0, nullptr},
    {0x7b1, IN_ALL, "dpc", 0, 0, nullptr},
    {0x7b2, IN_ALL, "dscratch0", 0, 0, nullptr},
    {0x7b3, IN_ALL, "dscratch1", 0, 0, nullptr},
    {0xb00, IN_ALL, "mcycle", 0, 0, nullptr},
    {0xb02, IN_ALL, "minstret", 0, 0, nullptr},
    {0xb03, IN_ALL, "mhpmcounter", 29, 3, ""},
    {0xb80, IN_ALL, "mcycleh", 0, 0, nullptr},
    {0xb82, IN_ALL, "minstreth", 0, 0, nullptr},
    {0xb83, IN_ALL, "mhpmcounter", 29, 3, "h"},
    {0xc00, IN_ALL, "cycle", 0, 0, nullptr},
    {0xc01, IN_ALL, "time", 0, 0, nullptr},
    {0xc02, IN_ALL, "instret", 0, 0, nullptr},
    {0xc03, IN_ALL, "hpmcounter", 29, 3, ""},
    {0xc80, IN_ALL, "cycleh", 0, 0, nullptr},
    {0xc81, IN_ALL, "timeh", 0, 0, nullptr},
    {0xc82, IN_ALL, "instreth", 0, 0, nullptr},
    {0xc83, IN_ALL, "hpmcounter", 29, 3, "h"},
    {0xf11, IN_ALL, "mvendorid", 0, 0, nullptr},
    {0xf12, IN_ALL, "marchid", 0, 0, nullptr},
    {0xf13, IN_ALL, "mimpid", 0, 0, nullptr},
    {0xf14, IN_ALL, "mhartid", 0, 0, nullptr},
    // Unprivileged extensions: vector and entropy source.
    {0x008, IN_ALL, "vstart", 0, 0, nullptr},
    {0x009, IN_ALL, "vxsat", 0, 0, nullptr},
    {0x00a, IN_ALL, "vxrm", 0, 0, nullptr},
    {0x00f, IN_ALL, "vcsr", 0, 0, nullptr},
    {0x015, IN_ALL, "seed", 0, 0, nullptr},
    {0xc20, IN_ALL, "vl", 0, 0, nullptr},
    {0xc21, IN_ALL, "vtype", 0, 0, nullptr},
    {0xc22, IN_ALL, "vlenb", 0, 0, nullptr},
    // Ratified after 1.11.
    {0x10a, IN_LATER, "senvcfg", 0, 0, nullptr},
    {0x10c, IN_LATER, "sstateen", 4, 0, ""},
    {0x14d, IN_LATER, "stimecmp", 0, 0, nullptr},
    {0x15d, IN_LATER, "stimecmph", 0, 0, nullptr},
    {0xda0, IN_LATER, "scountovf", 0, 0, nullptr},
    {0x200, IN_LATER, "vsstatus", 0, 0, nullptr},
    {0x204, IN_LATER, "vsie", 0, 0, nullptr},
    {0x205, IN_LATER, "vstvec", 0, 0, nullptr},
    {0x240, IN_LATER, "vsscratch", 0, 0, nullptr},
    {0x241, IN_LATER, "vsepc", 0, 0, nullptr},
    {0x242, IN_LATER, "vscause", 0, 0, nullptr},
    {0x243, IN_LATER, "vstval", 0, 0, nullptr},
    {0x244, IN_LATER, "vsip", 0, 0, nullptr},
    {0x24d, IN_LATER, "vstimecmp", 0, 0, nullptr},
    {0x25d, IN_LATER, "vstimecmph", 0, 0, nullptr},
    {0x280, IN_LATER, "vsatp", 0, 0, nullptr},
    {0x600, IN_LATER, "hstatus", 0, 0, nullptr},
    {0x602, IN_LATER, "hedeleg", 0, 0, nullptr},
    {0x603, IN_LATER, "hideleg", 0, 0, nullptr},
    {0x604, IN_LATER, "hie", 0, 0, nullptr},
    {0x605, IN_LATER, "htimedelta", 0, 0, nullptr},
    {0x606, IN_LATER, "hcounteren", 0, 0, nullptr},
    {0x607, IN_LATER, "hgeie", 0, 0, nullptr},
    {0x60a, IN_LATER, "henvcfg", 0, 0, nullptr},
    {0x60c, IN_LATER, "hstateen", 4, 0, ""},
    {0x615, IN_LATER, "htimedeltah", 0, 0, nullptr},
    {0x61a, IN_LATER, "henvcfgh", 0, 0, nullptr},
    {0x61c, IN_LATER, "hstateen", 4, 0, "h"},
    {0x643, IN_LATER, "htval", 0, 0, nullptr},
    {0x644, IN_LATER, "hip", 0, 0, nullptr},
    {0x645, IN_LATER, "hvip", 0, 0, nullptr},
    {0x64a, IN_LATER, "htinst", 0, 0, nullptr},
    {0x680, IN_LATER, "hgatp", 0, 0, nullptr},
    {0xe12, IN_LATER, "hgeip", 0, 0, nullptr},
    {0x30a, IN_LATER, "menvcfg", 0, 0, nullptr},
    {0x30c, IN_LATER, "mstateen", 4, 0, ""},
    {0x310, IN_LATER, "mstatush", 0, 0, nullptr},
    {0x31a, IN_LATER, "menvcfgh", 0, 0, nullptr},
    {0x31c, IN_LATER, "mstateen", 4, 0, "h"},
    {0x34a, IN_LATER, "mtinst", 0, 0, nullptr},
    {0x34b, IN_LATER, "mtval2", 0, 0, nullptr},
    {0x3a4, IN_LATER, "pmpcfg", 12, 4, ""},
    {0x3c0, IN_LATER, "pmpaddr", 48, 16, ""},
    {0x723, IN_LATER, "mhpmevent", 29, 3, "h"},
    {0x747, IN_LATER, "mseccfg", 0, 0, nullptr},
    {0x757, IN_LATER, "mseccfgh", 0, 0, nullptr},
    {0xf15, IN_LATER, "mconfigptr", 0, 0, nullptr},
};

// The 4096 names of each class, built on first use and kept for the run.
struct csr_name_tables {
  const char *names[4][4096] = {};
  std::string numbered[4096]; // texts of the numbered runs, by CSR number

  csr_name_tables() {
    for (const csr_declaration &decl : csr_declarations) {
      const unsigned count = decl.count == 0 ? 1 : decl.count;
      for (unsigned i = 0; i < count; ++i) {
        const unsigned number = decl.number + i;
        const char *text = decl.base;
        if (decl.count != 0) {
          numbered[number] = std::string(decl.base) + std::to_string(decl.first + i) + decl.suffix;
          text = numbered[number].c_str();
        }
        for (unsigned cls = 1; cls <= 3; ++cls) {
          if ((decl.classes & (1u << cls)) != 0 && names[cls][number] == nullptr)
            names[cls][number] = text;
        }
        if ((decl.classes & IN_LATER) != 0) later[number] = text;
      }
    }
    // A number the class leaves unnamed takes its later name, what the
    // assembler reads back to that number under the class; a later name the
    // class gives to another number (hstatus, 0x200 in 1.9.1) is left out.
    for (unsigned cls = 1; cls <= 3; ++cls) {
      std::set<std::string_view> own;
      for (unsigned n = 0; n < 4096; ++n)
        if (names[cls][n] != nullptr) own.insert(names[cls][n]);
      for (unsigned n = 0; n < 4096; ++n)
        if (names[cls][n] == nullptr && later[n] != nullptr && own.count(later[n]) == 0)
          names[cls][n] = later[n];
    }
  }
  const char *later[4096] = {};
};

} // namespace

const char *riscv_csr_name(uint32_t priv_class, uint32_t number) {
  static const csr_name_tables tables;
  if (priv_class < 1 || priv_class > 3 || number >= 4096) return nullptr;
  return tables.names[priv_class][number];
}

const riscv_opcode_entry *riscv_dis_find_row(uint64_t word, unsigned xlen) {
  const candidate_lists &lists = row_lists();
  const candidate_row *c = nullptr, *end = nullptr;
  if (lists.list_of(word, &c, &end)) {
    for (; c != end; ++c) {
      if (((word ^ c->match) & c->mask) != 0) continue;
      if (!c->plain && !c->row->match_test(c->row, word)) continue;
      if (row_acceptable(c->row, word, xlen)) return c->row;
    }
    return nullptr;
  }
  const riscv_opcode_entry *row = lists.first_row(table_index(word));
  if (row == nullptr) return nullptr;
  for (; row->mnemonic != nullptr; ++row) {
    if (row->match_test(row, word) && row_acceptable(row, word, xlen)) return row;
  }
  return nullptr;
}

void riscv_dis_parse_option(const char *word) {
  if (std::strcmp(word, "no-aliases") == 0) {
    riscv_dis_no_aliases = true;
    return;
  }
  if (std::strcmp(word, "numeric") == 0) {
    riscv_dis_int_names = riscv_int_reg_numeric_names;
    riscv_dis_fp_names = riscv_fp_reg_numeric_names;
    return;
  }
  const char *equals = std::strchr(word, '=');
  if (equals == nullptr) {
    _vexa_report_error("unrecognized disassembler option: %s", word);
    return;
  }
  if (equals == word || equals[1] == '\0') {
    _vexa_report_error("unrecognized disassembler option with '=': %s", word);
    return;
  }
  std::string key(word, static_cast<size_t>(equals - word));
  const char *value = equals + 1;
  if (key == "priv-spec") {
    uint32_t priv_class = riscv_dis_priv_spec;
    if (riscv_priv_spec_class_by_name(value, &priv_class))
      riscv_dis_priv_spec = priv_class;
    else
      _vexa_report_error("unknown privilege spec set by %s=%s", key.c_str(), value);
    return;
  }
  _vexa_report_error("unrecognized disassembler option: %s", key.c_str());
}

bool riscv_dis_symbol_filter(vexa_symbol *symbol, disasm_info *) {
  if (symbol == nullptr) return false;
  return symbol->name == nullptr || std::strcmp(symbol->name, ".L0 ") != 0;
}

void riscv_dis_print_options(FILE *stream) {
  std::fprintf(stream, "\nThe following RISC-V-specific disassembler options are supported for use\n"
                       "with the -M switch (multiple options should be separated by commas):\n");
  std::fprintf(stream, "\n  numeric         Print numeric register names, rather than ABI names.\n");
  std::fprintf(stream, "\n  no-aliases      Disassemble only into canonical instructions, rather\n"
                       "                  than into pseudoinstructions.\n");
  std::fprintf(stream, "\n  priv-spec=PRIV  Print the CSR according to the chosen privilege spec\n"
                       "                  (1.9.1, 1.10, 1.11).\n");
  std::fprintf(stream, "\n");
}

int32_t riscv_print_insn(uint64_t address, disasm_info *info) {
  apply_option_text(info);

  // Read 2-octet parcels until the length the first parcel announces is
  // reached (at most 8 octets).
  uint64_t word = 0;
  unsigned have = 0;
  for (unsigned parcel = 0; parcel < 4 && have < riscv_insn_length(word); ++parcel) {
    uint8_t octets[2];
    int status = info->read_bytes(address + have, octets, 2, info);
    if (status != 0) {
      // A cut instruction (the stop address or the section end falls
      // inside it): decoding it with its missing parcels as zeros would
      // show operands the file does not hold, so it is shown as the octets
      // that were read. A cut at an odd address leaves one octet of the
      // parcel readable; it belongs to the listing like the rest.
      if (info->read_bytes(address + have, octets, 1, info) == 0) {
        word |= static_cast<uint64_t>(octets[0]) << (16 * parcel);
        have += 1;
      } else if (parcel == 0) {
        info->report_read_error(status, address, info);
        // An error, never a length: nothing of this instruction was read.
        return -1;
      }
      break;
    }
    word |= static_cast<uint64_t>(octets[0] | (octets[1] << 8)) << (16 * parcel);
    have += 2;
  }
  const bool cut = have < riscv_insn_length(word);
  const unsigned length = cut ? have : riscv_insn_length(word);

  riscv_dis_private *state = private_block(info);

  info->code_order = DISASM_ORDER_LITTLE;
  // The octets of a cut instruction are grouped by parcel, or one by one
  // when the cut leaves half a parcel, so none before the cut is hidden.
  info->group_octets = cut ? (length % 2 == 0 ? 2 : 1) : (length % 4 == 0 ? 4 : 2);
  info->row_octets = 8;
  info->display_order = DISASM_ORDER_LITTLE;
  info->insn_facts_valid = 1;
  info->delay_slots = 0;
  info->access_size = 0;
  info->insn_kind = DISASM_NON_BRANCH;
  info->branch_target = 0;
  info->second_target = 0;

  const riscv_opcode_entry *chosen = cut ? nullptr : riscv_dis_find_row(word, word_size(info));

  if (chosen == nullptr) {
    info->insn_kind = DISASM_NOT_INSN;
    info->print_fn(info->print_sink, "0x%llx", static_cast<unsigned long long>(word));
    return static_cast<int32_t>(length);
  }

  info->print_fn(info->print_sink, "%s", chosen->mnemonic);
  operand_printer(info, state, address, word).print(chosen->operand_letters);
  if (state->pending_address != RISCV_DIS_NONE) {
    info->branch_target = state->pending_address;
    info->print_fn(info->print_sink, " # ");
    info->print_address(state->pending_address, info);
    state->pending_address = RISCV_DIS_NONE;
  }

  switch ((chosen->info_bits & RV_INFO_KIND) >> RV_INFO_KIND_SHIFT) {
  case RV_KIND_JUMP: info->insn_kind = DISASM_BRANCH; break;
  case RV_KIND_COND_BRANCH: info->insn_kind = DISASM_COND_BRANCH; break;
  case RV_KIND_CALL: info->insn_kind = DISASM_CALL; break;
  case RV_KIND_DATA_REF: info->insn_kind = DISASM_DATA_REF; break;
  default: break;
  }
  const uint32_t size_code = (chosen->info_bits & RV_INFO_ACCESS_SIZE) >> RV_INFO_ACCESS_SIZE_SHIFT;
  if (size_code != 0) info->access_size = static_cast<int8_t>(1 << (size_code - 1));
  return static_cast<int32_t>(length);
}
