// Instruction statements against the opcode table: the mnemonic's rows are
// tried in table order and the first whose operand letters fit the text gives
// the instruction bits, at most one immediate expression and the relocation
// the emitter attaches to it. Also the operand routines: registers, CSRs,
// expressions with percent operators and the constant checks.

#include <cstdlib>
#include <cstring>
#include <string>

#include <opcodes/riscv-opc.h>
#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <vexa/arch.h>
#include <vexa/services.h>

#include "asm-hash.h"
#include "expr.h"
#include "frags.h"
#include "messages.h"
#include "read.h"
#include "symbols.h"
#include "tc-riscv-internal.h"

namespace {

struct percent_op {
  const char *text;
  vexa_reloc_code reloc;
};

constexpr percent_op percent_ops_none[] = {{nullptr, VEXA_RELOC_UNUSED}};
constexpr percent_op percent_ops_add[] = {{"%tprel_add", VEXA_RELOC_RISCV_TPREL_ADD},
                                          {nullptr, VEXA_RELOC_UNUSED}};
constexpr percent_op percent_ops_imm[] = {{"%lo", VEXA_RELOC_RISCV_LO12_I},
                                          {"%tprel_lo", VEXA_RELOC_RISCV_TPREL_LO12_I},
                                          {"%pcrel_lo", VEXA_RELOC_RISCV_PCREL_LO12_I},
                                          {nullptr, VEXA_RELOC_UNUSED}};
constexpr percent_op percent_ops_store[] = {{"%lo", VEXA_RELOC_RISCV_LO12_S},
                                            {"%tprel_lo", VEXA_RELOC_RISCV_TPREL_LO12_S},
                                            {"%pcrel_lo", VEXA_RELOC_RISCV_PCREL_LO12_S},
                                            {nullptr, VEXA_RELOC_UNUSED}};
constexpr percent_op percent_ops_upper[] = {{"%tprel_hi", VEXA_RELOC_RISCV_TPREL_HI20},
                                            {"%pcrel_hi", VEXA_RELOC_RISCV_PCREL_HI20},
                                            {"%got_pcrel_hi", VEXA_RELOC_RISCV_GOT_HI20},
                                            {"%tls_ie_pcrel_hi", VEXA_RELOC_RISCV_TLS_GOT_HI20},
                                            {"%tls_gd_pcrel_hi", VEXA_RELOC_RISCV_TLS_GD_HI20},
                                            {"%hi", VEXA_RELOC_RISCV_HI20},
                                            {nullptr, VEXA_RELOC_UNUSED}};

constexpr const char *rounding_modes[8] = {"rne", "rtz", "rdn", "rup", "rmm", nullptr, nullptr, "dyn"};
constexpr const char *fence_sets[16] = {nullptr, "w",  "r",  "rw",  "o",  "ow",  "or",  "orw",
                                        "i",     "iw", "ir", "irw", "io", "iow", "ior", "iorw"};

// First character after what the last operand routine consumed.
char *expr_end;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int case_compare_n(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int x = ostrum_to_lower[static_cast<unsigned char>(a[i])];
    int y = ostrum_to_lower[static_cast<unsigned char>(b[i])];
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
  return 0;
}

// The rows of a mnemonic are tried in turn and each parses the operands from
// the start again, so one statement asks for the same few names and reads
// the same expression many times. While a statement is parsed, the answers
// for the places in its text are kept; a nested statement (a macro's
// expansion) or the end of the statement starts a new generation, which
// forgets them.
uint32_t statement_generation = 1;
unsigned statements_open;

// The last expression read in the statement. Reading it again would give the
// same value and leave the tables as they are, unless the reading said
// something or made a symbol (an expression symbol, a clone of a forward
// reference), or left its value in the shared bignum and float digits: such
// a reading is not kept, and each row reads it anew as before.
struct expression_memo {
  const char *text;  // null: nothing kept
  char *end;
  asm_expr value;
  uint32_t generation;
};
expression_memo last_expression;

inline bool lookup_register(char **text, int reg_class, unsigned *number);

// Readings of an expression (kept ones too); each sets "." for the fixups
// that follow.
unsigned long expression_readings;
// Set when the statement's parse asks for the privileged-architecture
// attribute.
bool statement_wants_priv;

// One expression at text into ep, through the reader's cursor.
void parse_expression_at(asm_expr *ep, char *text) {
  ++expression_readings;
  if (statements_open != 0 && last_expression.text == text &&
      last_expression.generation == statement_generation) {
    *ep = last_expression.value;
    expr_end = last_expression.end;
    return;
  }
  unsigned errors = asm_error_count();
  unsigned warnings = asm_warning_count();
  unsigned long made = symbols_made;
  char *saved = read_cursor;
  read_cursor = text;
  expression(ep);
  expr_end = read_cursor;
  read_cursor = saved;
  if (statements_open != 0) {
    bool replayable = errors == asm_error_count() && warnings == asm_warning_count() &&
                      made == symbols_made && ep->op != EXPR_BIG;
    last_expression = {replayable ? text : nullptr, expr_end, *ep, statement_generation};
  }
}

// Spans a register or CSR name: an optional name-start character, then name
// characters.
char *name_end(char *p) {
  if (is_name_begin(*p)) ++p;
  while (*p != '\0' && is_name_part(*p)) ++p;
  return p;
}

void riscv_sign_extend_32bit_value(asm_expr *ep) {
  if (target_xlen > 32) return;
  if (ep->op != EXPR_CONSTANT && ep->op != EXPR_SYMBOL) return;
  // Only the upper half zero makes a 32-bit pattern of the number: a number
  // whose upper half is all ones is either already a sign-extended 32-bit value
  // or lies below -2^31, which no 32-bit word holds and which must stay as it
  // is so that the range checks see it.
  if ((static_cast<uint64_t>(ep->add_number) >> 32) == 0)
    ep->add_number = riscv_sign_extend(static_cast<uint64_t>(ep->add_number), 32);
}

int riscv_parse_small_expr(asm_expr *ep, vexa_reloc_code *reloc, char *text, const percent_op *table) {
  char *p = text;
  unsigned number;
  if (lookup_register(&p, 0, &number)) {
    *ep = asm_expr{};
    ep->op = EXPR_REGISTER;
    ep->add_number = number;
    expr_end = p;
    return 0;
  }
  unsigned open = 0;
  for (p = text; is_blank(*p) || *p == '('; ++p)
    if (*p == '(') ++open;
  if (*p == '%') {
    for (const percent_op *row = table; row->text != nullptr; ++row) {
      size_t length = std::strlen(row->text);
      if (case_compare_n(p, row->text, length) != 0) continue;
      char after = p[length];
      if (!ostrum_char_is(after, OSTRUM_CHAR_SPACE) && after != '(') continue;
      *reloc = row->reloc;
      if (vexa_howto_for_code(output_handle, row->reloc) == nullptr) {
        asm_error("relocation %s isn't supported by the current ABI", row->text);
        *reloc = VEXA_RELOC_UNUSED;
      }
      parse_expression_at(ep, p + length);
      char *q = expr_end;
      for (; open > 0; --open) {
        while (is_blank(*q)) ++q;
        if (*q != ')') {
          asm_error("unclosed '('");
          break;
        }
        ++q;
      }
      expr_end = q;
      return 1;
    }
  }
  parse_expression_at(ep, text);
  return 0;
}

int riscv_parse_opcode_expr(asm_expr *ep, vexa_reloc_code *reloc, char *text, const percent_op *table) {
  char *end = name_end(text);
  if (end != text) {
    void *value = asm_hash_find_n(insn_opcode_name_hash, text, static_cast<size_t>(end - text));
    if (value != nullptr) {
      *ep = asm_expr{};
      ep->op = EXPR_CONSTANT;
      ep->add_number = static_cast<int64_t>(reinterpret_cast<uintptr_t>(value) - 1);
      expr_end = end;
      return 0;
    }
  }
  return riscv_parse_small_expr(ep, reloc, text, table);
}

void riscv_require_absolute(const riscv_insn_record *insn, asm_expr *ep, bool csr_name) {
  if (ep->op == EXPR_BIG)
    asm_error("unsupported large constant");
  else if (csr_name && ep->op == EXPR_SYMBOL)
    asm_error("unknown CSR `%s'", S_GET_NAME(ep->add_symbol));
  else if (ep->op != EXPR_CONSTANT)
    asm_error("Instruction %s requires absolute expression", insn->row->mnemonic);
  riscv_sign_extend_32bit_value(ep);
}

// An operand lookup among names separated by commas ("rne", "iorw").
bool arg_lookup(char **text, const char *const *names, unsigned count, unsigned *index) {
  char *comma = std::strchr(*text, ',');
  size_t length = comma != nullptr ? static_cast<size_t>(comma - *text) : std::strlen(*text);
  if (length == 0) return false;
  for (unsigned i = 0; i < count; ++i) {
    if (names[i] != nullptr && std::strncmp(names[i], *text, length) == 0 && names[i][length] == '\0') {
      *index = i;
      *text += length;
      return true;
    }
  }
  return false;
}

// A load or store offset left out before "(reg)": the immediate is zero and
// the bracket is matched by the next letter.
bool implicit_zero_offset(asm_expr *ep, const char *text) {
  if (*text != '(') return false;
  if (std::strchr(text + 1, '(') != nullptr) return false;
  *ep = asm_expr{};
  ep->op = EXPR_CONSTANT;
  ep->add_number = 0;
  return true;
}

bool is_privileged(uint64_t bits) {
  uint32_t word = static_cast<uint32_t>(bits);
  return word == 0x10200073 || word == 0x30200073 || word == 0x10500073 ||
         (word & 0xfe007fff) == 0x12000073 || (word & 0xfff07fff) == 0x10400073;
}

// False when the instruction writes a CSR whose number marks it read-only.
bool csr_write_allowed(uint64_t bits) {
  uint32_t op = static_cast<uint32_t>(bits) & 0x707f;
  bool writes = op == 0x1073 || op == 0x5073;
  if (op == 0x2073 || op == 0x3073 || op == 0x6073 || op == 0x7073) writes = ((bits >> 15) & 0x1f) != 0;
  bool read_only = ((bits >> 30) & 3) == 3;
  return !(writes && read_only);
}

bool class_supported_uncached(uint32_t isa_class) {
  switch (isa_class) {
    case RV_CLASS_I: return riscv_isa_has("i");
    case RV_CLASS_C: return riscv_isa_has("c");
    case RV_CLASS_A: return riscv_isa_has("a");
    case RV_CLASS_M: return riscv_isa_has("m");
    case RV_CLASS_F: return riscv_isa_has("f");
    case RV_CLASS_D: return riscv_isa_has("d");
    case RV_CLASS_D_C: return riscv_isa_has("d") && riscv_isa_has("c");
    case RV_CLASS_F_C: return riscv_isa_has("f") && riscv_isa_has("c");
    case RV_CLASS_Q: return riscv_isa_has("q");
    default: asm_fatal("Unreachable");
  }
}

// The answers for the classes 1 to 9, kept while neither the subset list nor
// the rvc option changes: every row tried asks.
bool class_supported(uint32_t isa_class) {
  static bool answers[10];
  static uint32_t generation = ~0u;
  static int32_t rvc = -1;
  if (isa_class == 0 || isa_class > 9) return class_supported_uncached(isa_class);
  if (generation != riscv_arch_generation || rvc != riscv_opts.rvc) {
    for (uint32_t c = 1; c <= 9; ++c) answers[c] = class_supported_uncached(c);
    generation = riscv_arch_generation;
    rvc = riscv_opts.rvc;
  }
  return answers[isa_class];
}

// Register names are at most 8 characters: packed into an integer they index
// an open-addressed table that mirrors register_hash, so that trying a
// mnemonic's rows does not hash the same names over and over.
struct fast_register {
  uint64_t key;
  uintptr_t value;  // as in register_hash; 0 for an empty slot
};
constexpr size_t FAST_REGISTER_SLOTS = 512;
fast_register fast_registers[FAST_REGISTER_SLOTS];
bool fast_registers_built;

uint64_t pack_name(const char *p, size_t length) {
  uint64_t key = 0;
  switch (length) {
    default: key |= uint64_t{static_cast<uint8_t>(p[7])} << 56; [[fallthrough]];
    case 7: key |= uint64_t{static_cast<uint8_t>(p[6])} << 48; [[fallthrough]];
    case 6: key |= uint64_t{static_cast<uint8_t>(p[5])} << 40; [[fallthrough]];
    case 5: key |= uint64_t{static_cast<uint8_t>(p[4])} << 32; [[fallthrough]];
    case 4: key |= uint64_t{static_cast<uint8_t>(p[3])} << 24; [[fallthrough]];
    case 3: key |= uint64_t{static_cast<uint8_t>(p[2])} << 16; [[fallthrough]];
    case 2: key |= uint64_t{static_cast<uint8_t>(p[1])} << 8; [[fallthrough]];
    case 1: key |= uint64_t{static_cast<uint8_t>(p[0])}; [[fallthrough]];
    case 0: break;
  }
  return key;
}

size_t fast_slot(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 55); }

void add_fast_register(const char *name, void *value) {
  size_t length = std::strlen(name);
  if (length > 8) return;
  uint64_t key = pack_name(name, length);
  size_t slot = fast_slot(key);
  while (fast_registers[slot].value != 0 && fast_registers[slot].key != key)
    slot = (slot + 1) % FAST_REGISTER_SLOTS;
  fast_registers[slot] = {key, reinterpret_cast<uintptr_t>(value)};
}

uintptr_t find_register(const char *start, size_t length) {
  if (!fast_registers_built) {
    asm_hash_traverse(register_hash, add_fast_register);
    fast_registers_built = true;
  }
  if (length > 8) return reinterpret_cast<uintptr_t>(asm_hash_find_n(register_hash, start, length));
  uint64_t key = pack_name(start, length);
  for (size_t slot = fast_slot(key);; slot = (slot + 1) % FAST_REGISTER_SLOTS) {
    if (fast_registers[slot].value == 0) return 0;
    if (fast_registers[slot].key == key) return fast_registers[slot].value;
  }
}

// The opcode tables are filled once at start and never change; every
// instruction statement looks its mnemonic up. Names of up to 16 characters,
// packed into two integers with their table, index an open-addressed copy,
// so that the lookup neither hashes nor compares text.
struct fast_mnemonic {
  uint64_t low;
  uint64_t high;
  const asm_hash_table *table;
  void *value;  // as in the table; null for an empty slot
};
constexpr size_t FAST_MNEMONIC_SLOTS = 1024;
constexpr size_t FAST_MNEMONIC_LENGTH = 16;
fast_mnemonic fast_mnemonics[FAST_MNEMONIC_SLOTS];
const asm_hash_table *fast_mnemonic_tables[4];
const asm_hash_table *fast_mnemonic_filling;
bool fast_mnemonics_full;

void pack_mnemonic(const char *p, size_t length, uint64_t *low, uint64_t *high) {
  *low = pack_name(p, length < 8 ? length : 8);
  *high = length > 8 ? pack_name(p + 8, length - 8) : 0;
}

size_t mnemonic_slot(uint64_t low, uint64_t high, const asm_hash_table *table) {
  uint64_t key = low ^ (high * 0xC2B2AE3D27D4EB4Full) ^ reinterpret_cast<uintptr_t>(table);
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 54);
}

void add_fast_mnemonic(const char *name, void *value) {
  size_t length = std::strlen(name);
  if (length == 0 || length > FAST_MNEMONIC_LENGTH || value == nullptr) return;
  uint64_t low, high;
  pack_mnemonic(name, length, &low, &high);
  size_t slot = mnemonic_slot(low, high, fast_mnemonic_filling);
  for (size_t tries = 0;; slot = (slot + 1) % FAST_MNEMONIC_SLOTS) {
    fast_mnemonic &m = fast_mnemonics[slot];
    if (m.value == nullptr) break;
    if (m.low == low && m.high == high && m.table == fast_mnemonic_filling) return;
    // Keep a quarter free so that absent names end their probe soon; a table
    // that does not fit is looked up through its hash as before.
    if (++tries > FAST_MNEMONIC_SLOTS / 4) {
      fast_mnemonics_full = true;
      return;
    }
  }
  fast_mnemonics[slot] = {low, high, fast_mnemonic_filling, value};
}

// The table's value for text[0..length), or null.
void *find_mnemonic(asm_hash_table *table, char *text, size_t length) {
  unsigned i = 0;
  while (i < 4 && fast_mnemonic_tables[i] != nullptr && fast_mnemonic_tables[i] != table) ++i;
  if (i < 4 && fast_mnemonic_tables[i] == nullptr && !fast_mnemonics_full) {
    fast_mnemonic_filling = table;
    asm_hash_traverse(table, add_fast_mnemonic);
    fast_mnemonic_filling = nullptr;
    if (!fast_mnemonics_full) fast_mnemonic_tables[i] = table;
  }
  if (i == 4 || fast_mnemonic_tables[i] != table || length == 0 || length > FAST_MNEMONIC_LENGTH)
    return asm_hash_find(table, text);
  uint64_t low, high;
  pack_mnemonic(text, length, &low, &high);
  for (size_t slot = mnemonic_slot(low, high, table);; slot = (slot + 1) % FAST_MNEMONIC_SLOTS) {
    const fast_mnemonic &m = fast_mnemonics[slot];
    if (m.value == nullptr) return nullptr;
    if (m.low == low && m.high == high && m.table == table) return m.value;
  }
}

constexpr uint64_t field(uint64_t value, unsigned low, unsigned count) {
  return (value & ((uint64_t{1} << count) - 1)) << low;
}

// The 6-bit immediate of the CI format: imm[5] at bit 12, imm[4:0] at 2-6.
constexpr uint64_t rvc_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 5, 12, 1) | field(u, 2, 5);
}
constexpr uint64_t rvc_lw_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 3, 10, 3) | field(u >> 2, 6, 1) | field(u >> 6, 5, 1);
}
constexpr uint64_t rvc_ld_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 3, 10, 3) | field(u >> 6, 5, 2);
}
constexpr uint64_t rvc_lwsp_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 5, 12, 1) | field(u >> 2, 4, 3) | field(u >> 6, 2, 2);
}
constexpr uint64_t rvc_ldsp_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 5, 12, 1) | field(u >> 3, 5, 2) | field(u >> 6, 2, 3);
}
constexpr uint64_t rvc_swsp_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 2, 9, 4) | field(u >> 6, 7, 2);
}
constexpr uint64_t rvc_sdsp_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 3, 10, 3) | field(u >> 6, 7, 3);
}
constexpr uint64_t rvc_addi4spn_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 4, 11, 2) | field(u >> 6, 7, 4) | field(u >> 2, 6, 1) | field(u >> 3, 5, 1);
}
constexpr uint64_t rvc_addi16sp_imm(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return field(u >> 9, 12, 1) | field(u >> 4, 6, 1) | field(u >> 6, 5, 1) | field(u >> 7, 3, 2) |
         field(u >> 5, 2, 1);
}

// The current statement's parsing state.
struct parse_state {
  riscv_insn_record *insn;
  asm_expr *imm;
  vexa_reloc_code *reloc;
  const percent_op *table;
  bool named_csr;
};

// A constant small immediate without percent operator, for the compressed
// and funct fields; false when it is not one.
bool small_constant(parse_state &st, char *s, int64_t *value) {
  if (riscv_parse_small_expr(st.imm, st.reloc, s, st.table) != 0) return false;
  if (st.imm->op != EXPR_CONSTANT) return false;
  *value = st.imm->add_number;
  return true;
}

// The compressed-operand letters (after 'C'); false when the operand does
// not fit. *args is left on the sub-letter.
bool parse_compressed(parse_state &st, const char *&args, char *&s) {
  riscv_insn_record *insn = st.insn;
  unsigned reg;
  int64_t v = 0;
  auto imm_done = [&]() {
    s = expr_end;
    st.imm->op = EXPR_ABSENT;
    return true;
  };
  switch (*++args) {
    case 's':
      if (!lookup_register(&s, 0, &reg) || reg < 8 || reg > 15) return false;
      insn->bits |= field(reg - 8, 7, 3);
      return true;
    case 'w':
      if (!lookup_register(&s, 0, &reg) || ((insn->bits >> 7) & 7) + 8 != reg) return false;
      return true;
    case 't':
      if (!lookup_register(&s, 0, &reg) || reg < 8 || reg > 15) return false;
      insn->bits |= field(reg - 8, 2, 3);
      return true;
    case 'U':
      if (!lookup_register(&s, 0, &reg) || ((insn->bits >> 7) & 0x1f) != reg) return false;
      return true;
    case 'c':
      return lookup_register(&s, 0, &reg) && reg == 2;
    case 'z':
      return lookup_register(&s, 0, &reg) && reg == 0;
    case 'V':
      if (!lookup_register(&s, 0, &reg)) return false;
      insn->bits |= field(reg, 2, 5);
      return true;
    case 'T':
      if (!lookup_register(&s, 1, &reg)) return false;
      insn->bits |= field(reg, 2, 5);
      return true;
    case 'S':
      if (!lookup_register(&s, 1, &reg) || reg < 8 || reg > 15) return false;
      insn->bits |= field(reg - 8, 7, 3);
      return true;
    case 'D':
      if (!lookup_register(&s, 1, &reg) || reg < 8 || reg > 15) return false;
      insn->bits |= field(reg - 8, 2, 3);
      return true;
    case 'o':
      if (!small_constant(st, s, &v) || v < -32 || v > 31) return false;
      insn->bits |= rvc_imm(v);
      return imm_done();
    case 'j':
      if (!small_constant(st, s, &v) || v < -32 || v > 31 || v == 0) return false;
      insn->bits |= rvc_imm(v);
      return imm_done();
    case '>':
      // RV32 shifts by 1 to 31 only: the code points with the sixth bit set
      // are reserved there, so a larger amount falls to the 32-bit row and
      // its range error.
      if (!small_constant(st, s, &v) || v <= 0 || v >= static_cast<int64_t>(target_xlen)) return false;
      insn->bits |= rvc_imm(v);
      return imm_done();
    case 'v':
      if (!small_constant(st, s, &v)) return false;
      if ((v & 0xfff) != 0 || v != static_cast<int32_t>(v)) return false;
      v = static_cast<int64_t>(static_cast<uint32_t>(v) >> 12);
      [[fallthrough]];
    case 'u':
      // Upper immediates know the upper percent operators, so that %hi and
      // friends fail here quietly and reach the 32-bit row.
      if (args[0] == 'u') {
        st.table = percent_ops_upper;
        if (!small_constant(st, s, &v)) return false;
      }
      if (v <= 0 || v >= 0x100000 || (v >= 32 && v < 0x100000 - 32)) return false;
      insn->bits |= rvc_imm(v);
      return imm_done();
    case 'k':
      if (implicit_zero_offset(st.imm, s)) return true;
      if (!small_constant(st, s, &v) || (v & 3) != 0 || v < 0 || v > 124) return false;
      insn->bits |= rvc_lw_imm(v);
      return imm_done();
    case 'l':
      if (implicit_zero_offset(st.imm, s)) return true;
      if (!small_constant(st, s, &v) || (v & 7) != 0 || v < 0 || v > 248) return false;
      insn->bits |= rvc_ld_imm(v);
      return imm_done();
    case 'm':
      if (implicit_zero_offset(st.imm, s)) return true;
      if (!small_constant(st, s, &v) || (v & 3) != 0 || v < 0 || v > 252) return false;
      insn->bits |= rvc_lwsp_imm(v);
      return imm_done();
    case 'n':
      if (implicit_zero_offset(st.imm, s)) return true;
      if (!small_constant(st, s, &v) || (v & 7) != 0 || v < 0 || v > 504) return false;
      insn->bits |= rvc_ldsp_imm(v);
      return imm_done();
    case 'M':
      if (implicit_zero_offset(st.imm, s)) return true;
      if (!small_constant(st, s, &v) || (v & 3) != 0 || v < 0 || v > 252) return false;
      insn->bits |= rvc_swsp_imm(v);
      return imm_done();
    case 'N':
      if (implicit_zero_offset(st.imm, s)) return true;
      if (!small_constant(st, s, &v) || (v & 7) != 0 || v < 0 || v > 504) return false;
      insn->bits |= rvc_sdsp_imm(v);
      return imm_done();
    case 'K':
      if (!small_constant(st, s, &v) || (v & 3) != 0 || v <= 0 || v > 1020) return false;
      insn->bits |= rvc_addi4spn_imm(v);
      return imm_done();
    case 'L':
      if (!small_constant(st, s, &v) || (v & 15) != 0 || v < -512 || v > 496 || v == 0) return false;
      insn->bits |= rvc_addi16sp_imm(v);
      return imm_done();
    case '8':
      if (!small_constant(st, s, &v) || v < 0 || v > 255) return false;
      insn->bits |= field(static_cast<uint64_t>(v), 5, 8);
      return imm_done();
    case 'a':
      parse_expression_at(st.imm, s);
      s = expr_end;
      *st.reloc = VEXA_RELOC_RISCV_JMP;
      return true;
    case 'p':
      parse_expression_at(st.imm, s);
      s = expr_end;
      *st.reloc = VEXA_RELOC_12_PCREL;
      return true;
    case 'F': {
      struct funct_field {
        char letter;
        int64_t limit;
        unsigned low;
        unsigned count;
        const char *message;
      };
      static constexpr funct_field fields[] = {
          {'2', 3, 5, 2, "bad value for funct2 field, value must be 0...3"},
          {'3', 7, 13, 3, "bad value for funct3 field, value must be 0...7"},
          {'4', 15, 12, 4, "bad value for funct4 field, value must be 0...15"},
          {'6', 63, 10, 6, "bad value for funct6 field, value must be 0...63"},
      };
      char letter = *++args;
      for (const funct_field &f : fields) {
        if (f.letter != letter) continue;
        if (!small_constant(st, s, &v) || v < 0 || v > f.limit) {
          asm_error("%s", f.message);
          return false;
        }
        insn->bits |= field(static_cast<uint64_t>(v), f.low, f.count);
        return imm_done();
      }
      asm_error("bad compressed FUNCT field specifier 'CF%c'\n", letter);
      return false;
    }
    default:
      asm_error("bad RVC field specifier 'C%c'\n", *args);
      return false;
  }
}

// The funct and major-opcode letters F7, F3, F2, O4 and O2.
bool parse_field_letter(parse_state &st, const char *&args, char *&s) {
  riscv_insn_record *insn = st.insn;
  char kind = *args;
  char letter = *++args;
  int64_t v = 0;
  bool constant;
  if (kind == 'F') {
    unsigned low, count;
    int64_t limit;
    const char *message;
    switch (letter) {
      case '7': low = 25, count = 7, limit = 127, message = "bad value for funct7 field, value must be 0...127"; break;
      case '3': low = 12, count = 3, limit = 7, message = "bad value for funct3 field, value must be 0...7"; break;
      case '2': low = 25, count = 2, limit = 3, message = "bad value for funct2 field, value must be 0...3"; break;
      default:
        asm_error("bad FUNCT field specifier 'F%c'\n", letter);
        return false;
    }
    if (!small_constant(st, s, &v) || v < 0 || v > limit) {
      asm_error("%s", message);
      return false;
    }
    insn->bits |= field(static_cast<uint64_t>(v), low, count);
  } else {
    if (letter != '4' && letter != '2') {
      asm_error("bad Opcode field specifier 'O%c'\n", letter);
      return false;
    }
    constant = riscv_parse_opcode_expr(st.imm, st.reloc, s, st.table) == 0 &&
               st.imm->op == EXPR_CONSTANT;
    v = st.imm->add_number;
    if (letter == '4') {
      if (!constant || v < 0 || v > 127 || (v & 3) != 3) {
        asm_error("bad value for opcode field, value must be 0...127 and lower 2 bits must be 0x3");
        return false;
      }
      insn->bits |= field(static_cast<uint64_t>(v), 0, 7);
    } else {
      if (!constant || v < 0 || v > 2) {
        asm_error("bad value for opcode field, value must be 0...2");
        return false;
      }
      insn->bits |= field(static_cast<uint64_t>(v), 0, 2);
    }
  }
  s = expr_end;
  st.imm->op = EXPR_ABSENT;
  return true;
}

// The immediate letters j, o, q, 0 and 1 after their set-up.
bool value_rule(parse_state &st, char letter, char *&s) {
  if (riscv_parse_small_expr(st.imm, st.reloc, s, st.table) == 0) {
    riscv_sign_extend_32bit_value(st.imm);
    if (st.imm->op != EXPR_CONSTANT) return false;
    int64_t v = st.imm->add_number;
    if (letter == '0' && v != 0) return false;
    if (letter == '1') return false;
    if (v < -2048 || v > 2047) return false;
  }
  s = expr_end;
  return true;
}

// A constant operand field (E numeric, Z, <, >): errors are reported, the
// value is stored masked to the field, and the operand still fits.
uint64_t absolute_field(parse_state &st, char *&s, uint64_t limit, const char *message, bool csr) {
  parse_expression_at(st.imm, s);
  riscv_require_absolute(st.insn, st.imm, csr);
  uint64_t v = static_cast<uint64_t>(st.imm->add_number);
  if (v > limit) asm_error(message, static_cast<unsigned long>(v));
  s = expr_end;
  st.imm->op = EXPR_ABSENT;
  return v;
}

// One operand letter (group); false when the operand does not fit.
bool parse_letter(parse_state &st, const char *&args, char *&s) {
  riscv_insn_record *insn = st.insn;
  unsigned reg;
  switch (*args) {
    case ',':
    case '(':
    case ')':
    case '[':
    case ']':
      return *s++ == *args;
    case 'd':
    case 's':
    case 't':
    case 'r':
    case 'D':
    case 'S':
    case 'T':
    case 'R':
    case 'U': {
      bool fp = *args == 'D' || *args == 'S' || *args == 'T' || *args == 'R' || *args == 'U';
      if (!lookup_register(&s, fp ? 1 : 0, &reg)) return false;
      if (*s == ' ') ++s;
      switch (*args) {
        case 'd': case 'D': riscv_insert_field(&insn->bits, reg, 7, 5); break;
        case 's': case 'S': riscv_insert_field(&insn->bits, reg, 15, 5); break;
        case 't': case 'T': riscv_insert_field(&insn->bits, reg, 20, 5); break;
        case 'r': case 'R': riscv_insert_field(&insn->bits, reg, 27, 5); break;
        default:
          riscv_insert_field(&insn->bits, reg, 15, 5);
          riscv_insert_field(&insn->bits, reg, 20, 5);
          break;
      }
      return true;
    }
    case 'E':
      if (riscv_lookup_reg(&s, 3, &reg)) {
        insn->bits |= field(reg, 20, 12);
      } else {
        uint64_t v = absolute_field(st, s, 0xfff, "Improper CSR address (%lu)", true);
        insn->bits |= field(v, 20, 12);
      }
      priv_attribute_needed = true;
      statement_wants_priv = true;
      st.named_csr = true;
      return true;
    case 'Z':
      st.insn->bits |= field(absolute_field(st, s, 31, "Improper CSRxI immediate (%lu)", false), 15, 5);
      return true;
    case '<':
      st.insn->bits |= field(absolute_field(st, s, 31, "Improper shift amount (%lu)", false), 20, 5);
      return true;
    case '>':
      st.insn->bits |=
          field(absolute_field(st, s, target_xlen - 1, "Improper shift amount (%lu)", false), 20, 6);
      return true;
    case 'j':
      *st.reloc = VEXA_RELOC_RISCV_LO12_I;
      st.table = percent_ops_imm;
      return value_rule(st, 'j', s);
    case 'o':
      *st.reloc = VEXA_RELOC_RISCV_LO12_I;
      st.table = percent_ops_imm;
      if (implicit_zero_offset(st.imm, s)) return true;
      return value_rule(st, 'o', s);
    case 'q':
      *st.reloc = VEXA_RELOC_RISCV_LO12_S;
      st.table = percent_ops_store;
      if (implicit_zero_offset(st.imm, s)) return true;
      return value_rule(st, 'q', s);
    case '0':
      st.table = percent_ops_none;
      if (implicit_zero_offset(st.imm, s)) return true;
      return value_rule(st, '0', s);
    case '1':
      st.table = percent_ops_add;
      return value_rule(st, '1', s);
    case 'u':
      st.table = percent_ops_upper;
      if (riscv_parse_small_expr(st.imm, st.reloc, s, st.table) == 0) {
        if (st.imm->op != EXPR_CONSTANT) return false;
        if (st.imm->add_number < 0 || st.imm->add_number > 0xfffff)
          asm_error("lui expression not in range 0..1048575");
        *st.reloc = VEXA_RELOC_RISCV_HI20;
        st.imm->add_number = static_cast<int64_t>(static_cast<uint64_t>(st.imm->add_number) << 12);
      }
      s = expr_end;
      return true;
    case 'a':
    case 'p':
      parse_expression_at(st.imm, s);
      s = expr_end;
      *st.reloc = *args == 'a' ? VEXA_RELOC_RISCV_JMP : VEXA_RELOC_12_PCREL;
      return true;
    case 'c':
      parse_expression_at(st.imm, s);
      s = expr_end;
      *st.reloc = VEXA_RELOC_RISCV_CALL;
      if (std::strcmp(s, "@plt") == 0) {
        *st.reloc = VEXA_RELOC_RISCV_CALL_PLT;
        s += 4;
      }
      return true;
    case 'm':
      if (!arg_lookup(&s, rounding_modes, 8, &reg)) return false;
      insn->bits |= field(reg, 12, 3);
      return true;
    case 'P':
    case 'Q':
      if (!arg_lookup(&s, fence_sets, 16, &reg)) return false;
      insn->bits |= field(reg, *args == 'P' ? 24 : 20, 4);
      return true;
    case 'I':
      parse_expression_at(st.imm, s);
      if (st.imm->op != EXPR_BIG && st.imm->op != EXPR_CONSTANT) return false;
      riscv_sign_extend_32bit_value(st.imm);
      s = expr_end;
      return true;
    case 'A':
      parse_expression_at(st.imm, s);
      riscv_sign_extend_32bit_value(st.imm);
      if (st.imm->op != EXPR_SYMBOL) return false;
      *st.reloc = VEXA_RELOC_32;
      s = expr_end;
      return true;
    case 'B':
      parse_expression_at(st.imm, s);
      riscv_sign_extend_32bit_value(st.imm);
      if (st.imm->op != EXPR_SYMBOL && st.imm->op != EXPR_CONSTANT) return false;
      if (st.imm->op == EXPR_SYMBOL) *st.reloc = VEXA_RELOC_32;
      s = expr_end;
      return true;
    case 'z':
      if (riscv_parse_small_expr(st.imm, st.reloc, s, st.table) != 0 || st.imm->op != EXPR_CONSTANT ||
          st.imm->add_number != 0)
        return false;
      s = expr_end;
      st.imm->op = EXPR_ABSENT;
      return true;
    case 'F':
    case 'O':
      return parse_field_letter(st, args, s);
    case 'C':
      return parse_compressed(st, args, s);
    default:
      asm_fatal("internal error: bad argument type %c", *args);
  }
}

}  // namespace

uint32_t riscv_csr_check(const char *name, const riscv_csr_entry *chain) {
  bool ok;
  switch (chain->csr_class) {
    case 1: ok = riscv_isa_has("i"); break;
    case 2: ok = target_xlen == 32 && riscv_isa_has("i"); break;
    case 3: ok = riscv_isa_has("f"); break;
    case 4: ok = true; break;
    default:
      asm_error("internal: bad RISC-V CSR class (0x%x)", chain->csr_class);
      ok = true;
      break;
  }
  if (!ok && riscv_opts.csr_check) asm_warning("Invalid CSR `%s' for the current ISA", name);
  if (chain->csr_class == 3 || chain->csr_class == 4) return chain->number;
  for (const riscv_csr_entry *e = chain; e != nullptr; e = e->next)
    if (e->defined <= priv_spec_class && priv_spec_class < e->abolished) return e->number;
  // No record fits the selected privileged version: the name takes the number
  // of the nearest privileged version that defines it, a later one first (what a
  // current compiler means by it), else the last one that had it. The
  // number is a guess about the meaning, so it is always said.
  const riscv_csr_entry *nearest = nullptr;
  for (const riscv_csr_entry *e = chain; e != nullptr; e = e->next)
    if (e->defined > priv_spec_class && (nearest == nullptr || e->defined < nearest->defined)) nearest = e;
  if (nearest == nullptr)
    for (const riscv_csr_entry *e = chain; e != nullptr; e = e->next)
      if (nearest == nullptr || e->abolished > nearest->abolished) nearest = e;
  const char *version = riscv_priv_spec_text(priv_spec_class);
  asm_warning("Invalid CSR `%s' for the privilege spec `%s'", name, version != nullptr ? version : "");
  return nearest->number;
}

namespace {

// The register names of the statement (see statement_generation), in slots
// chosen by their place in the text: the operands of one statement start at
// different places, and a collision only costs a lookup.
struct register_memo {
  const char *start;
  char *end;
  uintptr_t value;
  uint32_t generation;
};
constexpr unsigned REGISTER_MEMO_SLOTS = 16;
register_memo register_memos[REGISTER_MEMO_SLOTS];

struct statement_memo_scope {
  statement_memo_scope() {
    ++statements_open;
    ++statement_generation;
  }
  ~statement_memo_scope() {
    --statements_open;
    ++statement_generation;
  }
};

// The register-table value of the name at start (0 when it names none) and
// where the name ends.
inline uintptr_t register_at(char *start, char **end_out) {
  register_memo &m = register_memos[reinterpret_cast<uintptr_t>(start) % REGISTER_MEMO_SLOTS];
  if (statements_open != 0 && m.start == start && m.generation == statement_generation) {
    *end_out = m.end;
    return m.value;
  }
  char *end = name_end(start);
  uintptr_t v = end == start ? 0 : find_register(start, static_cast<size_t>(end - start));
  if (statements_open != 0) m = {start, end, v, statement_generation};
  *end_out = end;
  return v;
}

// An integer (class 0) or floating-point (class 1) register name.
inline bool lookup_register(char **text, int reg_class, unsigned *number) {
  *number = ~0u;
  char *end;
  uintptr_t v = register_at(*text, &end);
  if (v == 0) return false;
  if ((v - 1) % 2 != static_cast<uintptr_t>(reg_class)) return false;
  unsigned n = static_cast<unsigned>((v - 1) / 2);
  if (reg_class == 0 && n >= 16 && riscv_opts.rve) return false;
  *number = n;
  *text = end;
  return true;
}

// Compiler output repeats the same instruction statements over and over
// ("add a0, a0, a1", "ld ra, 8(sp)", "ret"). A statement of registers and
// numbers means the same wherever it stands, as long as the ISA, the rvc and
// rve options and the register width stay: its parse is kept, keyed by its
// text, and taken again instead of trying the rows anew. Only a parse that
// said nothing, looked no symbol up, made none, read no "." and asked for no
// attribute is kept; one that read an expression sets "." again when taken,
// as the reading would.
constexpr size_t PARSED_STATEMENT_SLOTS = 8192;
constexpr size_t PARSED_STATEMENT_LENGTH = 24;  // with the ending NUL
struct parsed_statement {
  char text[PARSED_STATEMENT_LENGTH];
  uint32_t hash;
  uint32_t context;  // 0: empty
  const riscv_opcode_entry *row;
  uint64_t bits;
  // The immediate, which names no symbol.
  int64_t add_number;
  uint16_t md_word;
  uint8_t op;
  uint8_t is_unsigned : 1;
  uint8_t extra_bit : 1;
  uint8_t reads_expression : 1;
  uint32_t reloc;
};
static_assert(sizeof(parsed_statement) == 64, "a kept parse fills one cache line");
// From the heap, where a large source's pages are large too, and only once
// an instruction is read.
parsed_statement *parsed_statements;

// A number for what a parse depends on besides the text; it changes when
// any of that changes.
uint32_t parse_context() {
  static uint32_t generation = ~0u;
  static int32_t rvc = -1, rve = -1;
  static uint32_t xlen = ~0u;
  static uint32_t context = 0;
  if (generation != riscv_arch_generation || rvc != riscv_opts.rvc || rve != riscv_opts.rve ||
      xlen != target_xlen) {
    generation = riscv_arch_generation;
    rvc = riscv_opts.rvc;
    rve = riscv_opts.rve;
    xlen = target_xlen;
    if (++context == 0) {
      // After four thousand million changes: forget every kept parse.
      if (parsed_statements != nullptr)
        for (size_t i = 0; i < PARSED_STATEMENT_SLOTS; ++i) parsed_statements[i].context = 0;
      context = 1;
    }
  }
  return context;
}

// The key of the statement whose kept parse was last fetched ahead.
struct statement_key_ahead {
  const char *text;  // null: none
  uint32_t hash;
  size_t length;
};
statement_key_ahead prefetched_key;

// Where the statement fetched ahead ends, when the words read show it: its
// first NUL, newline or separator, with no backslash or quote before it
// (those make the reader look further). Null text: not known.
struct statement_end_ahead {
  const char *text;
  const char *end;
};
statement_end_ahead end_ahead;

constexpr uint64_t kByteOnes = ~uint64_t{0} / 255;

// The hash of a statement's first n (at most PARSED_STATEMENT_LENGTH)
// characters, held eight to a word with zeros after them. Capitals among
// them are reported: a statement read ahead of the reader is not yet in the
// form its parse sees.
uint32_t words_hash(const uint64_t (&w)[3], size_t n, bool *upper) {
  // Bytes of a word strictly between 'A' - 1 and 'Z' + 1 (below 128).
  auto capitals = [](uint64_t x) {
    return (kByteOnes * (127 + 'Z' + 1) - (x & kByteOnes * 127)) & ~x &
           ((x & kByteOnes * 127) + kByteOnes * (127 - ('A' - 1))) & kByteOnes * 128;
  };
  *upper = (capitals(w[0]) | capitals(w[1]) | capitals(w[2])) != 0;
  uint64_t h = (w[0] * 0x9e3779b97f4a7c15u) ^ (w[1] * 0xc2b2ae3d27d4eb4fu) ^ (w[2] * 0x165667b19e3779f9u) ^ n;
  h ^= h >> 31;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

uint32_t key_hash(const char *text, size_t n, bool *upper) {
  uint64_t w[3] = {0, 0, 0};
  static_assert(sizeof w == PARSED_STATEMENT_LENGTH, "the words hold a key");
  std::memcpy(w, text, n);
  return words_hash(w, n, upper);
}

// The bytes of x that are zero, as their high bits; exact up to the first
// zero byte, which is all that is asked.
uint64_t zero_bytes(uint64_t x) { return (x - kByteOnes) & ~x & kByteOnes * 128; }

// The text's length (PARSED_STATEMENT_LENGTH when it is longer) and hash.
size_t statement_key(const char *text, uint32_t *hash) {
  // The statement fetched ahead, cut where the key ended: the same key.
  if (text == prefetched_key.text && text[prefetched_key.length] == '\0') {
    prefetched_key.text = nullptr;
    *hash = prefetched_key.hash;
    return prefetched_key.length;
  }
  size_t n = 0;
  while (n < PARSED_STATEMENT_LENGTH && text[n] != '\0') ++n;
  bool upper;
  *hash = key_hash(text, n, &upper);
  return n;
}

}  // namespace

void riscv_prefetch_kept_parse(const char *text, const char *limit) {
  end_ahead.text = nullptr;
  if (parsed_statements == nullptr || text == nullptr || limit == nullptr) return;
  while (text < limit && (*text == ' ' || *text == '\t' || *text == '\n')) ++text;
  // Directives and local labels: no instruction starts with a dot.
  if (text == limit || *text == '.') return;
  // The key statement_key will make of the statement once it is cut at its
  // end; a statement too long to be kept needs no slot.
  size_t room = static_cast<size_t>(limit - text);
  size_t n = 0;
  bool upper;
  uint32_t h;
  if (room >= PARSED_STATEMENT_LENGTH) {
    // The words are read whole and the statement's end found in them.
    uint64_t w[3];
    std::memcpy(w, text, sizeof w);
    size_t word = 0;
    bool plain = true;
    for (; word < 3; ++word) {
      uint64_t ends = zero_bytes(w[word]) | zero_bytes(w[word] ^ (kByteOnes * '\n')) |
                      zero_bytes(w[word] ^ (kByteOnes * ';'));
      // The lowest byte each test finds is exact, which is all compared.
      uint64_t look_further =
          zero_bytes(w[word] ^ (kByteOnes * '\\')) | zero_bytes(w[word] ^ (kByteOnes * '"'));
      if (look_further != 0 && (ends == 0 || __builtin_ctzll(look_further) < __builtin_ctzll(ends)))
        plain = false;
      if (ends != 0) {
        unsigned at = static_cast<unsigned>(__builtin_ctzll(ends)) / 8;
        n = word * 8 + at;
        if (plain) end_ahead = {text, text + n};
        w[word] &= at == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * at);
        for (size_t rest = word + 1; rest < 3; ++rest) w[rest] = 0;
        break;
      }
    }
    if (word == 3) return;
    h = words_hash(w, n, &upper);
  } else {
    while (n < room && text[n] != '\0' && text[n] != '\n' && text[n] != ';') ++n;
    h = key_hash(text, n, &upper);
  }
  __builtin_prefetch(&parsed_statements[(h ^ (h >> 15)) % PARSED_STATEMENT_SLOTS]);
  // The reader lowers the mnemonic's letters before the parse: a key with
  // capitals would no longer be the statement's.
  if (!upper) prefetched_key = {text, h, n};
}

const char *riscv_take_statement_end(const char **start) {
  *start = end_ahead.text;
  end_ahead.text = nullptr;
  return *start != nullptr ? end_ahead.end : nullptr;
}

void riscv_forget_kept_parses() {
  std::free(parsed_statements);
  parsed_statements = nullptr;
}

bool riscv_lookup_reg(char **text, int reg_class, unsigned *number) {
  if (reg_class != 3) return lookup_register(text, reg_class, number);
  char *start = *text;
  *number = ~0u;
  // A CSR name.
  char *end = name_end(start);
  if (end == start) return false;
  size_t length = static_cast<size_t>(end - start);
  auto *chain = static_cast<riscv_csr_entry *>(asm_hash_find_n(csr_hash, start, length));
  if (chain == nullptr) return false;
  *number = riscv_csr_check(std::string(start, length).c_str(), chain);
  *text = end;
  return true;
}

const char *riscv_parse_insn(char *text, riscv_insn_record *insn, asm_expr *imm,
                             vexa_reloc_code *reloc, asm_hash_table *hash) {
  statement_memo_scope memo_scope;
  // Kept parses are for instruction statements only.
  uint32_t text_hash = 0;
  size_t text_length = hash == opcode_hash ? statement_key(text, &text_hash) : PARSED_STATEMENT_LENGTH;
  uint32_t context = 0;
  parsed_statement *kept = nullptr;
  if (text_length < PARSED_STATEMENT_LENGTH) {
    context = parse_context();
    if (parsed_statements == nullptr) {
      parsed_statements = static_cast<parsed_statement *>(
          ostrum_alloc(PARSED_STATEMENT_SLOTS * sizeof(parsed_statement)));
      std::memset(parsed_statements, 0, PARSED_STATEMENT_SLOTS * sizeof(parsed_statement));
    }
    kept = &parsed_statements[(text_hash ^ (text_hash >> 15)) % PARSED_STATEMENT_SLOTS];
    if (kept->context == context && kept->hash == text_hash &&
        std::memcmp(kept->text, text, text_length + 1) == 0) {
      *insn = riscv_insn_record{kept->row, kept->bits, nullptr, 0, nullptr};
      *imm = asm_expr{};
      imm->add_number = kept->add_number;
      imm->op = kept->op;
      imm->is_unsigned = kept->is_unsigned;
      imm->extra_bit = kept->extra_bit;
      imm->md_word = kept->md_word;
      *reloc = static_cast<vexa_reloc_code>(kept->reloc);
      if (kept->reads_expression) {
        expr_dot_frag = current_frag;
        expr_dot_value = frag_current_offset();
      }
      return nullptr;
    }
  }
  unsigned errors = asm_error_count();
  unsigned warnings = asm_warning_count();
  unsigned long made = symbols_made;
  unsigned long lookups = symbol_lookups;
  unsigned long readings = expression_readings;
  statement_wants_priv = false;
  char *cut = text;
  while (*cut != '\0' && !ostrum_char_is(*cut, OSTRUM_CHAR_SPACE)) ++cut;
  char saved = *cut;
  char *operands = cut;
  if (saved != '\0') {
    *cut = '\0';
    operands = cut + 1;
  }
  auto *row = static_cast<const riscv_opcode_entry *>(
      find_mnemonic(hash, text, static_cast<size_t>(cut - text)));
  const char *error = "unrecognized opcode";
  if (row == nullptr) {
    *cut = saved;
    return error;
  }
  const char *name = row->mnemonic;
  // The rows of one mnemonic usually share its text.
  for (; row->mnemonic != nullptr && (row->mnemonic == name || std::strcmp(row->mnemonic, name) == 0);
       ++row) {
    if (row->required_xlen != 0 && row->required_xlen != target_xlen) continue;
    if (!class_supported(row->isa_class)) continue;

    *insn = riscv_insn_record{row, row->match_bits, nullptr, 0, nullptr};
    *imm = asm_expr{};
    imm->op = EXPR_ABSENT;
    *reloc = VEXA_RELOC_UNUSED;
    parse_state st{insn, imm, reloc, percent_ops_imm, false};
    char *s = operands;
    bool fits = false;
    for (const char *args = row->operand_letters;; ++args) {
      while (is_blank(*s)) ++s;
      if (*args == '\0') {
        if (row->info_bits != RV_INFO_MACRO) {
          if (!row->match_test(row, insn->bits)) break;
          uint64_t length_source =
              row->match_bits == 0 && row->mask_bits == 0 ? insn->bits : row->match_bits;
          if (riscv_insn_length(length_source) == 2 && !riscv_opts.rvc) break;
          if (is_privileged(insn->bits)) {
            priv_attribute_needed = true;
            statement_wants_priv = true;
          }
          if (st.named_csr && riscv_opts.csr_check && !csr_write_allowed(insn->bits)) {
            *cut = saved;
            asm_warning("Read-only CSR is written `%s'", text);
            if (saved != '\0') *cut = '\0';
            st.named_csr = false;
          }
        }
        fits = *s == '\0';
        break;
      }
      if (!parse_letter(st, args, s)) break;
    }
    if (fits) {
      *cut = saved;
      if (kept != nullptr && errors == asm_error_count() && warnings == asm_warning_count() &&
          made == symbols_made && lookups == symbol_lookups && !statement_wants_priv &&
          (imm->op == EXPR_ABSENT || imm->op == EXPR_CONSTANT || imm->op == EXPR_REGISTER) &&
          imm->add_symbol == nullptr && imm->op_symbol == nullptr &&
          std::memchr(operands, '.', std::strlen(operands)) == nullptr) {
        std::memcpy(kept->text, text, text_length + 1);
        kept->hash = text_hash;
        kept->context = context;
        kept->row = insn->row;
        kept->bits = insn->bits;
        kept->add_number = imm->add_number;
        kept->md_word = imm->md_word;
        kept->op = imm->op;
        kept->is_unsigned = imm->is_unsigned;
        kept->extra_bit = imm->extra_bit;
        kept->reloc = static_cast<uint32_t>(*reloc);
        kept->reads_expression = readings != expression_readings;
      }
      return nullptr;
    }
    error = "illegal operands";
  }
  *cut = saved;
  return error;
}
