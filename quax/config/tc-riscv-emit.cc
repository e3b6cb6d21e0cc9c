// Instruction statements, macro expansion and emission: parsed instructions
// go into fragments, branches and jumps within a section become fragments
// that grow during relaxation, and everything whose distance the linker may
// still change (calls, symbol differences in code, alignment nops) stays a
// relocation for it. Also the fixup and relocation hooks of the core and the
// target's directive table.

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include <opcodes/riscv-opc.h>
#include <vexa/handle.h>
#include <vexa/services.h>

#include "asm-hash.h"
#include "atof-ieee.h"
#include "data.h"
#include "directives.h"
#include "dwarf2dbg.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "messages.h"
#include "read.h"
#include "space.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv-internal.h"
#include "write.h"

const char md_float_chars[] = "rRsSfFdDxXpP";
const char md_exponent_chars[] = "eE";
const char md_fake_label_name[] = ".L0 ";

namespace {

constexpr uint32_t BRANCH_MARK = 0xC0000000;

bool is_branch_subtype(uint32_t subtype) { return (subtype >> 28) == 0xC; }

[[noreturn]] void internal(int line, const char *function) {
  asm_internal_error("quax/config/tc-riscv-emit", line, function);
}

void write_insn(char *place, uint64_t bits, unsigned length) {
  number_to_chars_littleendian(place, bits, static_cast<int>(length));
}

uint32_t read_le32(const char *p);

// The high 20 or low 12 bits of a value or'ed into the instruction at place
// (HI20, LO12_I, LO12_S).
void apply_constant_part(char *place, uint32_t code, uint64_t v) {
  uint32_t word = read_le32(place);
  if (code == VEXA_RELOC_RISCV_HI20)
    word |= static_cast<uint32_t>((v + 0x800) & ~uint64_t{0xfff});
  else if (code == VEXA_RELOC_RISCV_LO12_I)
    word |= static_cast<uint32_t>((v & 0xfff) << 20);
  else
    word |= static_cast<uint32_t>(((v >> 5) & 0x7f) << 25 | (v & 0x1f) << 7);
  number_to_chars_littleendian(place, word, 4);
}

// Most immediates of compiler output are plain numbers ("addi sp, sp, -64",
// "ld ra, 8(sp)"). Their fixup would be resolved, once the object is
// written, into exactly the bits the instruction can take now: no symbol,
// nothing relative to the place, no relaxation companion, no overflow test
// (the field's own rules were applied when the operand was read), no
// message unless a 32-bit target finds the number too wide. Such a fixup is
// not made; the number goes into the instruction at once. Half the fixups
// of a large source, and their memory, are spared.
bool applies_at_once(const asm_expr *imm, vexa_reloc_code reloc, unsigned length) {
  if (reloc != VEXA_RELOC_RISCV_HI20 && reloc != VEXA_RELOC_RISCV_LO12_I &&
      reloc != VEXA_RELOC_RISCV_LO12_S)
    return false;
  if (imm->op != EXPR_CONSTANT || length != 4) return false;
  // What the 32-bit check at the end would refuse keeps its fixup, so that
  // its message comes where and when it always did.
  int64_t value = imm->add_number;
  return target_xlen > 32 || (value >= INT32_MIN && value <= static_cast<int64_t>(UINT32_MAX));
}

// The symbol and number a fragment's variable part refers to.
void expression_target(asm_expr *ep, asm_symbol **symbol, int64_t *offset) {
  switch (ep->op) {
    case EXPR_CONSTANT:
      *symbol = nullptr;
      *offset = ep->add_number;
      break;
    case EXPR_SYMBOL:
      *symbol = ep->add_symbol;
      *offset = ep->add_number;
      break;
    default:
      *symbol = expr_to_symbol(ep);
      *offset = 0;
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Emission

void append_insn(riscv_insn_record *insn, asm_expr *imm, vexa_reloc_code reloc) {
  unsigned length = riscv_insn_length(insn->bits);
  bool constant_now = false;
  // The line row, the fixup and the bytes all belong where the bytes go.
  frag_check_allocation();
  // The row goes in before the bytes: a branch closes its fragment, and the
  // position after it would lie in the next one.
  loc_emit_for_insn(0);
  if (reloc != VEXA_RELOC_UNUSED) {
    if (imm == nullptr) internal(__LINE__, "append_insn");
    if (reloc == VEXA_RELOC_12_PCREL || reloc == VEXA_RELOC_RISCV_JMP) {
      uint32_t subtype = BRANCH_MARK + (reloc == VEXA_RELOC_RISCV_JMP ? 1 : 0) +
                         (length == 2 ? 2 : 0) + (8u << 2);
      asm_symbol *symbol;
      int64_t offset;
      expression_target(imm, &symbol, &offset);
      frag_ensure_room(8);
      asm_frag *frag = current_frag;
      int64_t where = frag_current_offset();
      char *place = frag_close_variable(FRAG_MACHINE, 8, length, subtype, symbol, offset, nullptr);
      std::memset(place, 0, 8);
      write_insn(place, insn->bits, length);
      insn->frag = frag;
      insn->where = where;
      return;
    }
    frag_ensure_room(length);
    const reloc_howto *howto = vexa_howto_for_code(output_handle, reloc);
    if (howto == nullptr) {
      asm_error("Unsupported RISC-V relocation number %d", static_cast<int>(reloc));
    } else if (applies_at_once(imm, reloc, length)) {
      constant_now = true;
      fixup_count_applied_at_once();
    } else {
      insn->fixup = fix_from_expr(current_frag, static_cast<uint64_t>(frag_current_offset()),
                                  vexa_get_reloc_size(howto), imm, false, reloc);
      insn->fixup->tc_bit = riscv_opts.relax != 0;
      // The relocation's own field rules apply, not the byte count's.
      insn->fixup->no_overflow = 1;
    }
  }
  frag_ensure_room(length);
  insn->frag = current_frag;
  insn->where = frag_current_offset();
  if (insn->fixup != nullptr) {
    insn->fixup->frag = insn->frag;
    insn->fixup->where = static_cast<uint64_t>(insn->where);
  }
  char *place = frag_reserve_fixed(length);
  write_insn(place, insn->bits, length);
  if (constant_now) apply_constant_part(place, reloc, static_cast<uint64_t>(imm->add_number));

  switch (reloc) {
    case VEXA_RELOC_RISCV_HI20:
    case VEXA_RELOC_RISCV_PCREL_HI20:
    case VEXA_RELOC_RISCV_TPREL_HI20:
    case VEXA_RELOC_RISCV_TPREL_ADD:
    case VEXA_RELOC_RISCV_CALL:
    case VEXA_RELOC_RISCV_CALL_PLT:
      // The linker may shrink this instruction: no distance is computed
      // across it.
      frag_make_plain(current_frag);
      frag_new(0);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Statements and macros

namespace {

unsigned rd_of(uint64_t bits) { return static_cast<unsigned>((bits >> 7) & 0x1f); }
unsigned rs1_of(uint64_t bits) { return static_cast<unsigned>((bits >> 15) & 0x1f); }
unsigned rs2_of(uint64_t bits) { return static_cast<unsigned>((bits >> 20) & 0x1f); }

bool is_sext_32bit(int64_t value) { return value == static_cast<int32_t>(value); }

void riscv_load_constant(unsigned reg, asm_expr *ep) {
  if (ep->op != EXPR_CONSTANT) {
    asm_error("unsupported large constant");
    return;
  }
  // A 32-bit register holds -2^31 .. 2^32-1 (the upper part already folded
  // into the sign): anything else would be cut silently.
  if (target_xlen <= 32 && !is_sext_32bit(ep->add_number)) {
    asm_error("unsupported large constant");
    return;
  }
  uint64_t number = static_cast<uint64_t>(ep->add_number);
  int64_t lo = riscv_sign_extend(number, 12);
  uint64_t hi = number - static_cast<uint64_t>(lo);
  if (target_xlen > 32 && !is_sext_32bit(ep->add_number)) {
    unsigned shift = 12;
    while (shift < 63 && ((hi >> shift) & 1) == 0) ++shift;
    asm_expr upper = *ep;
    upper.add_number = static_cast<int64_t>(hi) >> shift;
    riscv_load_constant(reg, &upper);
    md_assemble_formatted("slli x%u, x%u, 0x%x", reg, reg, shift);
    if (lo != 0) md_assemble_formatted("addi x%u, x%u, %" PRId64, reg, reg, lo);
    return;
  }
  unsigned base = 0;
  if (hi != 0) {
    md_assemble_formatted("lui x%u, 0x%" PRIx64, reg, (hi >> 12) & 0xfffff);
    base = reg;
  }
  if (lo != 0 || base == 0)
    md_assemble_formatted("%s x%u, x%u, %" PRId64, target_xlen > 32 ? "addiw" : "addi", reg, base, lo);
}

// An auipc and its low-part partner, tied by a label at the auipc.
void riscv_emit_pcrel_pair(unsigned destination, unsigned temporary, asm_expr *ep,
                           const char *mnemonic, const char *format, vexa_reloc_code high,
                           vexa_reloc_code low) {
  asm_symbol *label = symbol_temp_here();
  macro_build(ep, "auipc", "d,u", temporary, high);
  asm_expr at{};
  at.op = EXPR_SYMBOL;
  at.add_symbol = label;
  at.add_number = 0;
  macro_build(&at, mnemonic, format, destination, temporary, low);
}

void expand_macro(riscv_insn_record *insn, asm_expr *imm, vexa_reloc_code reloc) {
  unsigned rd = rd_of(insn->bits);
  unsigned rs1 = rs1_of(insn->bits);
  unsigned rs2 = rs2_of(insn->bits);
  uint32_t number = static_cast<uint32_t>(insn->row->mask_bits);
  const char *load_word = target_abi_xlen == 64 ? "ld" : "lw";
  switch (number) {
    case RV_MACRO_LA:
    case RV_MACRO_LLA: {
      bool fits = is_sext_32bit(imm->add_number);
      if (!fits) asm_error("offset too large");
      // On RV32 the error just given already says why the value cannot be
      // loaded; neither the constant load nor the address pair says it again.
      if (!fits && target_xlen <= 32) return;
      if (imm->op == EXPR_CONSTANT)
        riscv_load_constant(rd, imm);
      else if (riscv_opts.pic && number == RV_MACRO_LA)
        riscv_emit_pcrel_pair(rd, rd, imm, load_word, "d,s,j", VEXA_RELOC_RISCV_GOT_HI20,
                              VEXA_RELOC_RISCV_PCREL_LO12_I);
      else
        riscv_emit_pcrel_pair(rd, rd, imm, "addi", "d,s,j", VEXA_RELOC_RISCV_PCREL_HI20,
                              VEXA_RELOC_RISCV_PCREL_LO12_I);
      return;
    }
    case RV_MACRO_LA_TLS_GD:
      riscv_emit_pcrel_pair(rd, rd, imm, "addi", "d,s,j", VEXA_RELOC_RISCV_TLS_GD_HI20,
                            VEXA_RELOC_RISCV_PCREL_LO12_I);
      return;
    case RV_MACRO_LA_TLS_IE:
      riscv_emit_pcrel_pair(rd, rd, imm, load_word, "d,s,j", VEXA_RELOC_RISCV_TLS_GOT_HI20,
                            VEXA_RELOC_RISCV_PCREL_LO12_I);
      return;
    case 4: case 5: case 6: case 7: case 8: case 9: case 10:
      riscv_emit_pcrel_pair(rd, rd, imm, insn->row->mnemonic, "d,s,j", VEXA_RELOC_RISCV_PCREL_HI20,
                            VEXA_RELOC_RISCV_PCREL_LO12_I);
      return;
    case 11: case 12: case 13: case 14: case 18: case 19:
      riscv_emit_pcrel_pair(rs2, rs1, imm, insn->row->mnemonic, "t,s,q", VEXA_RELOC_RISCV_PCREL_HI20,
                            VEXA_RELOC_RISCV_PCREL_LO12_S);
      return;
    case 15: case 16:
      riscv_emit_pcrel_pair(rd, rs1, imm, insn->row->mnemonic, "d,s,j", VEXA_RELOC_RISCV_PCREL_HI20,
                            VEXA_RELOC_RISCV_PCREL_LO12_I);
      return;
    case RV_MACRO_CALL:
      macro_build(imm, "auipc", "d,u", rs1, reloc);
      macro_build(nullptr, "jalr", "d,s", rd, rs1);
      return;
    case RV_MACRO_LI:
      riscv_load_constant(rd, imm);
      return;
    default:
      asm_error("Macro %s not implemented", insn->row->mnemonic);
      return;
  }
}

}  // namespace

void macro_build(asm_expr *ep, const char *mnemonic, const char *format, ...) {
  auto *row = static_cast<const riscv_opcode_entry *>(asm_hash_find(opcode_hash, mnemonic));
  if (row == nullptr) internal(__LINE__, "macro_build");
  while (riscv_insn_length(row->match_bits) == 2) {
    ++row;
    if (row->mnemonic == nullptr || std::strcmp(row->mnemonic, mnemonic) != 0)
      internal(__LINE__, "macro_build");
  }
  riscv_insn_record insn{row, row->match_bits, nullptr, 0, nullptr};
  vexa_reloc_code reloc = VEXA_RELOC_UNUSED;
  va_list args;
  va_start(args, format);
  for (const char *p = format; *p != '\0'; ++p) {
    switch (*p) {
      case 'd': riscv_insert_field(&insn.bits, static_cast<unsigned>(va_arg(args, int)), 7, 5); break;
      case 's': riscv_insert_field(&insn.bits, static_cast<unsigned>(va_arg(args, int)), 15, 5); break;
      case 't': riscv_insert_field(&insn.bits, static_cast<unsigned>(va_arg(args, int)), 20, 5); break;
      case '>': riscv_insert_field(&insn.bits, static_cast<unsigned>(va_arg(args, int)), 20, 6); break;
      case 'j':
      case 'u':
      case 'q':
        reloc = static_cast<vexa_reloc_code>(va_arg(args, int));
        if (ep == nullptr) {
          va_end(args);
          internal(__LINE__, "macro_build");
        }
        break;
      case ',':
        break;
      default:
        va_end(args);
        asm_fatal("internal error: invalid macro");
    }
  }
  va_end(args);
  if ((reloc == VEXA_RELOC_UNUSED) != (ep == nullptr)) internal(__LINE__, "macro_build");
  append_insn(&insn, ep, reloc);
}

void md_assemble_formatted(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *line = nullptr;
  int n = vasprintf(&line, format, args);
  va_end(args);
  if (n < 0 || line == nullptr) asm_fatal("internal error: vasprintf failed");
  md_assemble_line(line);
  std::free(line);
}

void md_assemble_line(char *text) {
  if (!instructions_started) {
    instructions_started = true;
    if (!riscv_default_priv_spec(nullptr)) return;
  }
  riscv_insn_record insn{};
  asm_expr imm{};
  vexa_reloc_code reloc = VEXA_RELOC_UNUSED;
  if (const char *error = riscv_parse_insn(text, &insn, &imm, &reloc, opcode_hash)) {
    asm_error("%s `%s'", error, text);
    return;
  }
  // Said once for the statement, not again for each instruction its expansion makes.
  static bool expanding = false;
  if (!expanding) check_instruction_place();
  // Before a macro's expansion, whose labels mark where its instructions go.
  frag_check_allocation();
  if (insn.row->info_bits == RV_INFO_MACRO) {
    const bool outer = expanding;
    expanding = true;
    expand_macro(&insn, &imm, reloc);
    expanding = outer;
  } else
    append_insn(&insn, &imm, reloc);
}

// ---------------------------------------------------------------------------
// Branch fragments

int riscv_branch_length(asm_frag *frag, asm_section *section, bool update, int64_t stretch) {
  if (frag == nullptr) return 8;
  bool jump = (frag->subtype & 1) != 0;
  bool compressed = (frag->subtype & 2) != 0;
  int length = jump ? 4 : 8;
  asm_symbol *symbol = frag->var_symbol;
  if (symbol != nullptr && S_IS_DEFINED(symbol) && !S_IS_WEAK(symbol) &&
      S_GET_SEGMENT(symbol) == section) {
    int64_t target = static_cast<int64_t>(resolve_symbol_value(symbol)) + frag->var_offset;
    // A forward target's fragment has not had its pass marker flipped yet.
    // Without the stretch its address lags behind by everything that grew or
    // shrank before it, and each pass would settle only the branches within
    // reach of that error: a large section would take a pass per few
    // kilobytes.
    asm_frag *target_frag = symbol_get_frag(symbol);
    if (stretch != 0 && target_frag != nullptr && target_frag != frag &&
        target_frag != &zero_address_frag && target_frag != &predefined_address_frag &&
        ((target_frag->relax_marker ^ frag->relax_marker) & 1) != 0)
      target += stretch;
    int64_t distance = target - static_cast<int64_t>(frag->frag_address + static_cast<uint64_t>(frag->fixed_size));
    int64_t range = jump ? 4096 : 512;
    if (compressed) {
      if (-range / 2 <= distance && distance < range / 2)
        length = 2;
      else if (-4096 <= distance && distance <= 4095)
        length = 4;
      else if (!jump)
        length = 6;
      else
        length = 4;
    } else if (-4096 <= distance && distance <= 4095) {
      length = 4;
    }
  }
  if (update)
    frag->subtype = BRANCH_MARK + (jump ? 1u : 0u) + (compressed ? 2u : 0u) +
                    static_cast<uint32_t>(length) * 4;
  return length;
}

int64_t md_initial_frag_size(asm_frag *frag, asm_section *section) {
  frag->var_size = riscv_branch_length(frag, section, false);
  return frag->var_size;
}

int64_t riscv_relax_branch_frag(asm_section *section, asm_frag *frag, int64_t stretch) {
  if (!is_branch_subtype(frag->subtype)) return 0;
  int64_t old_size = frag->var_size;
  frag->var_size = riscv_branch_length(frag, section, true, stretch);
  return frag->var_size - old_size;
}

namespace {

asm_fixup *branch_fixup(asm_frag *frag, int64_t where, unsigned size, vexa_reloc_code code) {
  asm_expr target{};
  target.op = frag->var_symbol != nullptr ? EXPR_SYMBOL : EXPR_CONSTANT;
  target.add_symbol = frag->var_symbol;
  target.add_number = frag->var_offset;
  return fix_from_expr(frag, static_cast<uint64_t>(where), size, &target, false, code);
}

void md_convert_frag_branch(asm_frag *frag) {
  char *place = frag->literal + frag->fixed_size;
  unsigned length = (frag->subtype >> 2) & 0xf;
  if (static_cast<int64_t>(length) != frag->var_size) internal(__LINE__, "md_convert_frag_branch");
  bool jump = (frag->subtype & 1) != 0;
  asm_fixup *last = nullptr;
  int64_t at = frag->fixed_size;
  char *end = place;
  uint64_t bits;

  if ((frag->subtype & 2) != 0) {
    bits = static_cast<uint64_t>(static_cast<uint8_t>(place[0])) |
           (static_cast<uint64_t>(static_cast<uint8_t>(place[1])) << 8);
    if (length == 2) {
      last = branch_fixup(frag, at, 2, jump ? VEXA_RELOC_RISCV_RVC_JUMP : VEXA_RELOC_RISCV_RVC_BRANCH);
      end = place + 2;
      goto done;
    }
    if (length == 6) {
      bits ^= 1u << 13;  // c.beqz <-> c.bnez
      bits |= (1u << 3) | (1u << 4);  // offset 6: over the jal
      write_insn(place, bits, 2);
      last = branch_fixup(frag, at + 2, 4, VEXA_RELOC_RISCV_JMP);
      write_insn(place + 2, 0x6f, 4);
      end = place + 6;
      goto done;
    }
    if (length != 4 && length != 8) internal(__LINE__, "md_convert_frag_branch");
    // The 32-bit equivalent, then the 32-bit rules.
    uint64_t rs1 = ((bits >> 7) & 7) + 8;
    switch (bits & 0xe003) {
      case 0xa001: bits = 0x6f; break;                          // c.j -> jal x0
      case 0x2001: bits = 0xef; break;                          // c.jal -> jal ra
      case 0xc001: bits = (rs1 << 15) | 0x63; break;            // c.beqz -> beq rs1, x0
      case 0xe001: bits = (rs1 << 15) | 0x1063; break;          // c.bnez -> bne rs1, x0
      default: internal(__LINE__, "md_convert_frag_branch");
    }
  } else {
    bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint64_t>(static_cast<uint8_t>(place[i])) << (8 * i);
  }

  if (length == 4) {
    write_insn(place, bits, 4);
    last = branch_fixup(frag, at, 4, jump ? VEXA_RELOC_RISCV_JMP : VEXA_RELOC_12_PCREL);
    end = place + 4;
  } else if (length == 8) {
    if (jump) internal(__LINE__, "md_convert_frag_branch");
    bits ^= 1u << 12;  // beq/bne, blt/bge, bltu/bgeu swap
    // Branch offset 8: imm[3] sits in bit 10 of the B format.
    bits &= ~uint64_t{0xfe000f80};
    bits |= 1u << 10;
    write_insn(place, bits, 4);
    last = branch_fixup(frag, at + 4, 4, VEXA_RELOC_RISCV_JMP);
    write_insn(place + 4, 0x6f, 4);
    end = place + 8;
  } else {
    internal(__LINE__, "md_convert_frag_branch");
  }

done:
  if (last != nullptr) {
    fixup_set_file(last, frag->src_file);
    last->line = frag->src_line;
  }
  if (end != frag->literal + frag->fixed_size + frag->var_size)
    internal(__LINE__, "md_convert_frag_branch");
  frag->fixed_size += frag->var_size;
}

}  // namespace

void md_convert_frag(vexa *, asm_section *, asm_frag *frag) {
  if (!is_branch_subtype(frag->subtype)) internal(__LINE__, "md_convert_frag");
  md_convert_frag_branch(frag);
}

// ---------------------------------------------------------------------------
// Code alignment

void riscv_emit_nops(char *buffer, int64_t count) {
  int64_t i = 0;
  if (count % 2 != 0) buffer[i++] = 0;
  if ((count - i) % 4 == 2) {
    number_to_chars_littleendian(buffer + i, 0x0001, 2);
    i += 2;
  }
  for (; i + 4 <= count; i += 4) number_to_chars_littleendian(buffer + i, 0x00000013, 4);
}

int riscv_align_code_frag(int power) {
  // The absolute section has no bytes: only its offset moves, generically.
  if (power < 0 || power > 30 || current_section == absolute_section) return 0;
  int64_t bytes = int64_t{1} << power;
  int64_t unit = riscv_opts.rvc ? 2 : 4;
  if (bytes <= unit) return 1;
  if (!riscv_opts.relax) return 0;
  int64_t size = bytes - unit;
  // Relaxable padding is laid out now, in memory: a run of large alignments
  // would fill memory long before the section's size is checked, so padding
  // that passes what a section may hold is refused here.
  if (asm_segment_info *info = segment_info(current_section)) {
    info->known_contents += static_cast<uint64_t>(size);
    if (info->known_contents > kLargestSectionContents) {
      asm_fatal(".%s padding makes section `%s' too large (4 GiB at most)", current_directive_name,
                current_section->name);
    }
  }
  frag_ensure_room(static_cast<uint64_t>(size));
  asm_frag *frag = current_frag;
  int64_t where = frag_current_offset();
  riscv_emit_nops(frag_reserve_fixed(static_cast<uint64_t>(size)), size);
  asm_expr amount{};
  amount.op = EXPR_CONSTANT;
  amount.add_number = size;
  fix_from_expr(frag, static_cast<uint64_t>(where), 0, &amount, false, VEXA_RELOC_RISCV_ALIGN);
  return 1;
}

void riscv_fill_alignment(asm_frag *frag) {
  // Code alignment is filled with nops whatever the relax setting is by now:
  // a zero byte is an illegal instruction, and .option relax may have come
  // after an alignment that was assembled without relaxation.
  if (frag->kind != FRAG_ALIGN_CODE || frag->next == nullptr) return;
  int64_t gap = static_cast<int64_t>(frag->next->frag_address - frag->frag_address) - frag->fixed_size;
  if (gap <= 0) return;
  int64_t r = gap % 4;
  if (r != 0) {
    riscv_emit_nops(frag->literal + frag->fixed_size, r);
    frag->fixed_size += r;
  }
  number_to_chars_littleendian(frag->literal + frag->fixed_size, 0x00000013, 4);
  frag->var_size = 4;
}

// ---------------------------------------------------------------------------
// Fixups and relocations

namespace {

asm_fixup *link_copy_after(asm_fixup *fixup, asm_section *section) {
  asm_fixup *copy = fixup_storage();
  *copy = *fixup;
  copy->next = fixup->next;
  fixup->next = copy;
  asm_segment_info *info = segment_info(section);
  if (info != nullptr && info->fix_tail == fixup) info->fix_tail = copy;
  return copy;
}

void relax_companion(asm_fixup *fixup, asm_section *section) {
  if (!fixup->tc_bit || fixup->add_symbol == nullptr) return;
  if (!fixup->pcrel) {
    // The copy would be resolved to exactly the companion the fixup's
    // relocations are written with: no record is made for it (a large
    // source has one for every call and address pair).
    fixup->companion = 1;
    return;
  }
  asm_fixup *copy = link_copy_after(fixup, section);
  copy->add_symbol = nullptr;
  copy->subtract_symbol = nullptr;
  copy->offset = 0;
  copy->size = 0;
  copy->reloc_code = VEXA_RELOC_RISCV_RELAX;
}

uint32_t read_le32(const char *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}
uint16_t read_le16(const char *p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}

uint32_t btype_imm(uint64_t v) {
  return static_cast<uint32_t>(((v >> 1) & 0xf) << 8 | ((v >> 5) & 0x3f) << 25 | ((v >> 11) & 1) << 7 |
                               ((v >> 12) & 1) << 31);
}
uint32_t jtype_imm(uint64_t v) {
  return static_cast<uint32_t>(((v >> 1) & 0x3ff) << 21 | ((v >> 11) & 1) << 20 | ((v >> 12) & 0xff) << 12 |
                               ((v >> 20) & 1) << 31);
}
uint16_t cbtype_imm(uint64_t v) {
  return static_cast<uint16_t>(((v >> 1) & 3) << 3 | ((v >> 3) & 3) << 10 | ((v >> 5) & 1) << 2 |
                               ((v >> 6) & 3) << 5 | ((v >> 8) & 1) << 12);
}
uint16_t cjtype_imm(uint64_t v) {
  return static_cast<uint16_t>(((v >> 1) & 7) << 3 | ((v >> 4) & 1) << 11 | ((v >> 5) & 1) << 2 |
                               ((v >> 6) & 1) << 7 | ((v >> 7) & 1) << 6 | ((v >> 8) & 3) << 9 |
                               ((v >> 10) & 1) << 8 | ((v >> 11) & 1) << 12);
}

// The pair rule: a difference of symbols becomes an ADD (SET) relocation
// for the first and a SUB relocation for the second at the same place.
void split_difference(asm_fixup *fixup, asm_section *section, vexa_reloc_code first,
                      vexa_reloc_code second) {
  asm_fixup *copy = link_copy_after(fixup, section);
  copy->add_symbol = fixup->subtract_symbol;
  copy->subtract_symbol = nullptr;
  copy->offset = 0;
  fixup->subtract_symbol = nullptr;
  fixup->reloc_code = first;
  copy->reloc_code = second;
}

void split_cfa_difference(asm_fixup *fixup, asm_section *section) {
  auto *opcode_frag = reinterpret_cast<asm_frag *>(fixup->frag->opcode_at);
  if (opcode_frag == nullptr) internal(__LINE__, "md_apply_fix");
  // An advance of zero left the fragment when it was sized, its opcode (the
  // last byte of the fixed part) with it: there is no field to relocate.
  // The labels share an address and linker relaxation only ever brings
  // code closer, so the advance stays zero.
  if (static_cast<int64_t>(fixup->where) >= opcode_frag->fixed_size) {
    if (opcode_frag != fixup->frag) internal(__LINE__, "md_apply_fix");
    fixup->add_symbol = fixup->subtract_symbol = nullptr;
    fixup->size = 0;
    fixup->done = 1;
    return;
  }
  unsigned opcode = static_cast<uint8_t>(opcode_frag->literal[fixup->where]);
  int64_t fixed = fixup->frag->fixed_size;
  // The operand ends the fixed part of the advance's fragment.
  const int64_t operand_size = opcode == 0x02 ? 1 : opcode == 0x03 ? 2 : opcode == 0x04 ? 4 : 0;
  if (fixed < operand_size) internal(__LINE__, "md_apply_fix");
  asm_fixup *copy = link_copy_after(fixup, section);
  copy->add_symbol = fixup->subtract_symbol;
  copy->subtract_symbol = nullptr;
  copy->offset = 0;
  fixup->subtract_symbol = nullptr;
  switch (opcode) {
    case 0x02:
      fixup->where = copy->where = static_cast<uint64_t>(fixed - 1);
      fixup->reloc_code = VEXA_RELOC_RISCV_SET8;
      copy->reloc_code = VEXA_RELOC_RISCV_SUB8;
      break;
    case 0x03:
      fixup->size = copy->size = 2;
      fixup->where = copy->where = static_cast<uint64_t>(fixed - 2);
      fixup->reloc_code = VEXA_RELOC_RISCV_SET16;
      copy->reloc_code = VEXA_RELOC_RISCV_SUB16;
      break;
    case 0x04:
      fixup->size = copy->size = 4;
      fixup->where = copy->where = static_cast<uint64_t>(fixed - 4);
      fixup->reloc_code = VEXA_RELOC_RISCV_SET32;
      copy->reloc_code = VEXA_RELOC_RISCV_SUB32;
      break;
    default:
      if ((opcode & 0xc0) != 0x40) asm_fatal("internal error: bad CFA value #%d", static_cast<int>(opcode));
      fixup->frag = copy->frag = opcode_frag;
      fixup->reloc_code = VEXA_RELOC_RISCV_SET6;
      copy->reloc_code = VEXA_RELOC_RISCV_SUB6;
      break;
  }
}

// The codes whose value goes into an instruction or its relocation: on RV32
// the addend field and the address space are 32 bits wide.
bool is_instruction_code(uint32_t code) {
  switch (code) {
    case VEXA_RELOC_12_PCREL:
    case VEXA_RELOC_RISCV_JMP:
    case VEXA_RELOC_RISCV_RVC_BRANCH:
    case VEXA_RELOC_RISCV_RVC_JUMP:
    case VEXA_RELOC_RISCV_HI20:
    case VEXA_RELOC_RISCV_LO12_I:
    case VEXA_RELOC_RISCV_LO12_S:
    case VEXA_RELOC_RISCV_PCREL_HI20:
    case VEXA_RELOC_RISCV_PCREL_LO12_I:
    case VEXA_RELOC_RISCV_PCREL_LO12_S:
    case VEXA_RELOC_RISCV_GOT_HI20:
    case VEXA_RELOC_RISCV_TPREL_HI20:
    case VEXA_RELOC_RISCV_TPREL_LO12_I:
    case VEXA_RELOC_RISCV_TPREL_LO12_S:
    case VEXA_RELOC_RISCV_TPREL_ADD:
    case VEXA_RELOC_RISCV_TLS_GOT_HI20:
    case VEXA_RELOC_RISCV_TLS_GD_HI20:
    case VEXA_RELOC_RISCV_CALL:
    case VEXA_RELOC_RISCV_CALL_PLT:
      return true;
    default:
      return false;
  }
}

// On RV32 an instruction's constant or symbol offset is a 32-bit value,
// -2^31 .. 2^32-1 as written: what lies beyond would be cut to its low word
// in the instruction or the relocation's addend without a word. Every
// instruction operand, macro expansion and .insn reaches this point with the
// value as written plus whatever absolute values were folded into it, so
// one test serves them all, also for equates defined later. False after the
// error; the field's own overflow test then says nothing more.
bool rv32_value_fits(asm_fixup *fixup, int64_t value) {
  if (target_xlen > 32 || !is_instruction_code(fixup->reloc_code)) return true;
  if (check_32bit_offset(fixup_file(fixup), fixup->line, value, fixup->add_symbol != nullptr)) return true;
  fixup->no_overflow = 1;
  return false;
}

void require_tls_symbol(asm_fixup *fixup) {
  if (fixup->add_symbol == nullptr)
    asm_error_at(fixup_file(fixup), fixup->line, "TLS relocation against a constant");
  else
    S_SET_THREAD_LOCAL(fixup->add_symbol);
}

}  // namespace

uint32_t md_companion_code() { return VEXA_RELOC_RISCV_RELAX; }

int64_t md_pcrel_base(asm_fixup *fixup) {
  return static_cast<int64_t>(fixup->frag->frag_address + fixup->where);
}

void md_apply_fix(asm_fixup *fixup, int64_t *value_ref, asm_section *section) {
  char *place = fixup->frag->literal + fixup->where;
  int64_t value = *value_ref;
  fixup_set_target_number(fixup, value);
  uint32_t code = fixup->reloc_code;
  if (!rv32_value_fits(fixup, value)) return;

  if (code == VEXA_RELOC_32 && fixup->add_symbol != nullptr && fixup->subtract_symbol != nullptr) {
    asm_symbol *subtract = fixup->subtract_symbol;
    asm_section *sub_section = S_GET_SEGMENT(subtract);
    if (sub_section != nullptr && sub_section->name != nullptr &&
        std::strcmp(sub_section->name, ".eh_frame") == 0 &&
        S_GET_VALUE(subtract) == fixup->frag->frag_address + fixup->where) {
      fixup->reloc_code = VEXA_RELOC_RISCV_32_PCREL;
      fixup->subtract_symbol = nullptr;
      return;
    }
  }

  switch (code) {
    case VEXA_RELOC_64:
    case VEXA_RELOC_32:
    case VEXA_RELOC_16:
    case VEXA_RELOC_8:
    case VEXA_RELOC_RISCV_CFA:
      if (fixup->add_symbol == nullptr) {
        if (fixup->size > 8) internal(__LINE__, "md_apply_fix");
        if (fixup->size != 0)
          number_to_chars_littleendian(place, static_cast<uint64_t>(value), fixup->size);
        fixup->done = 1;
      } else if (fixup->subtract_symbol != nullptr) {
        switch (code) {
          case VEXA_RELOC_64: split_difference(fixup, section, VEXA_RELOC_RISCV_ADD64, VEXA_RELOC_RISCV_SUB64); break;
          case VEXA_RELOC_32: split_difference(fixup, section, VEXA_RELOC_RISCV_ADD32, VEXA_RELOC_RISCV_SUB32); break;
          case VEXA_RELOC_16: split_difference(fixup, section, VEXA_RELOC_RISCV_ADD16, VEXA_RELOC_RISCV_SUB16); break;
          case VEXA_RELOC_8: split_difference(fixup, section, VEXA_RELOC_RISCV_ADD8, VEXA_RELOC_RISCV_SUB8); break;
          default: split_cfa_difference(fixup, section); break;
        }
      }
      break;

    case VEXA_RELOC_12_PCREL:
    case VEXA_RELOC_RISCV_JMP:
    case VEXA_RELOC_RISCV_RVC_BRANCH:
    case VEXA_RELOC_RISCV_RVC_JUMP:
      if (fixup->add_symbol != nullptr) {
        // A provisional offset, so that the bytes read back sensibly before
        // the linker relocates them.
        uint64_t delta = S_GET_VALUE(fixup->add_symbol) + static_cast<uint64_t>(value) -
                         (fixup->frag->frag_address + fixup->where);
        if (code == VEXA_RELOC_12_PCREL)
          number_to_chars_littleendian(place, read_le32(place) | btype_imm(delta), 4);
        else if (code == VEXA_RELOC_RISCV_JMP)
          number_to_chars_littleendian(place, read_le32(place) | jtype_imm(delta), 4);
        else if (code == VEXA_RELOC_RISCV_RVC_BRANCH)
          number_to_chars_littleendian(place, read_le16(place) | cbtype_imm(delta), 2);
        else
          number_to_chars_littleendian(place, read_le16(place) | cjtype_imm(delta), 2);
      }
      break;

    case VEXA_RELOC_RISCV_HI20:
    case VEXA_RELOC_RISCV_LO12_I:
    case VEXA_RELOC_RISCV_LO12_S: {
      apply_constant_part(place, code, static_cast<uint64_t>(value));
      if (fixup->add_symbol == nullptr) fixup->done = 1;
      relax_companion(fixup, section);
      break;
    }

    case VEXA_RELOC_RISCV_PCREL_HI20:
    case VEXA_RELOC_RISCV_PCREL_LO12_I:
    case VEXA_RELOC_RISCV_PCREL_LO12_S:
      if (riscv_opts.relax) relax_companion(fixup, section);
      break;

    case VEXA_RELOC_RISCV_TPREL_HI20:
    case VEXA_RELOC_RISCV_TPREL_LO12_I:
    case VEXA_RELOC_RISCV_TPREL_LO12_S:
    case VEXA_RELOC_RISCV_TPREL_ADD:
      require_tls_symbol(fixup);
      relax_companion(fixup, section);
      break;

    case VEXA_RELOC_RISCV_TLS_GOT_HI20:
    case VEXA_RELOC_RISCV_TLS_GD_HI20:
    case VEXA_RELOC_RISCV_TLS_DTPREL32:
    case VEXA_RELOC_RISCV_TLS_DTPREL64:
      require_tls_symbol(fixup);
      break;

    case VEXA_RELOC_RISCV_CALL:
    case VEXA_RELOC_RISCV_CALL_PLT:
      relax_companion(fixup, section);
      break;

    case VEXA_RELOC_RISCV_ADD8:
    case VEXA_RELOC_RISCV_ADD16:
    case VEXA_RELOC_RISCV_ADD32:
    case VEXA_RELOC_RISCV_ADD64:
    case VEXA_RELOC_RISCV_SUB8:
    case VEXA_RELOC_RISCV_SUB16:
    case VEXA_RELOC_RISCV_SUB32:
    case VEXA_RELOC_RISCV_SUB64:
    case VEXA_RELOC_RISCV_GOT_HI20:
    case VEXA_RELOC_RISCV_ALIGN:
    case VEXA_RELOC_RISCV_RELAX:
    case VEXA_RELOC_RISCV_SUB6:
    // The LEB128 pair: the field already holds the assembled difference.
    case VEXA_RELOC_RISCV_SET_ULEB128:
    case VEXA_RELOC_RISCV_SUB_ULEB128:
    // Made by the .eh_frame rule above; one that arrives made has nothing
    // to apply either.
    case VEXA_RELOC_RISCV_32_PCREL:
      break;

    default:
      if (vexa_howto_for_code(output_handle, static_cast<vexa_reloc_code>(code)) != nullptr)
        asm_fatal("internal error: bad relocation #%d", static_cast<int>(code));
      break;
  }

  if (fixup->subtract_symbol != nullptr)
    asm_error_at(fixup_file(fixup), fixup->line, "unsupported symbol subtraction");
}

vexa_reloc *tc_make_reloc(asm_section *, asm_fixup *fixup) {
  const reloc_howto *howto =
      vexa_howto_for_code(output_handle, static_cast<vexa_reloc_code>(fixup->reloc_code));
  if (howto == nullptr) {
    const char *name = vexa_name_of_reloc_code(static_cast<vexa_reloc_code>(fixup->reloc_code));
    asm_error_at(fixup_file(fixup), fixup->line, "cannot represent %s relocation in object file",
                 name != nullptr ? name : "unknown");
    return nullptr;
  }
  auto *reloc = static_cast<vexa_reloc *>(vexa_pool_alloc(output_handle, sizeof(vexa_reloc)));
  if (reloc == nullptr) asm_fatal("memory exhausted");
  // The symbol's own slot: one of the relocation's own, made for every
  // relocation, held nothing more.
  reloc->symbol_ref =
      symbol_vexa_symbol_slot(fixup->add_symbol != nullptr ? fixup->add_symbol : abs_section_symbol());
  reloc->site = fixup->frag->frag_address + fixup->where;
  reloc->addend_value = fixup_target_number(fixup);
  reloc->howto_ref = howto;
  return reloc;
}

// ---------------------------------------------------------------------------
// LEB128 numbers of label differences

namespace {

// Where, in each section, the linker may delete bytes: the instructions that
// get an R_RISCV_RELAX companion and the R_RISCV_ALIGN sites, by address,
// sorted. Built for a section when a LEB128 difference first asks about it,
// once addresses are final; emptied for every object.
std::unordered_map<const asm_section *, std::vector<uint64_t>> relax_points;

// The same test md_apply_fix makes before adding the R_RISCV_RELAX.
bool gets_relax_companion(const asm_fixup *fixup) {
  if (!fixup->tc_bit || fixup->add_symbol == nullptr) return false;
  switch (fixup->reloc_code) {
    case VEXA_RELOC_RISCV_HI20:
    case VEXA_RELOC_RISCV_LO12_I:
    case VEXA_RELOC_RISCV_LO12_S:
    case VEXA_RELOC_RISCV_TPREL_HI20:
    case VEXA_RELOC_RISCV_TPREL_LO12_I:
    case VEXA_RELOC_RISCV_TPREL_LO12_S:
    case VEXA_RELOC_RISCV_TPREL_ADD:
    case VEXA_RELOC_RISCV_CALL:
    case VEXA_RELOC_RISCV_CALL_PLT:
      return true;
    case VEXA_RELOC_RISCV_PCREL_HI20:
    case VEXA_RELOC_RISCV_PCREL_LO12_I:
    case VEXA_RELOC_RISCV_PCREL_LO12_S:
      return riscv_opts.relax != 0;
    default:
      return false;
  }
}

const std::vector<uint64_t> &relax_points_of(asm_section *section) {
  auto [entry, fresh] = relax_points.try_emplace(section);
  if (fresh) {
    if (asm_segment_info *info = segment_info(section)) {
      for (const asm_fixup *fixup = info->fix_head; fixup != nullptr; fixup = fixup->next)
        if (fixup->reloc_code == VEXA_RELOC_RISCV_ALIGN || gets_relax_companion(fixup))
          entry->second.push_back(fixup->frag->frag_address + fixup->where);
    }
    std::sort(entry->second.begin(), entry->second.end());
  }
  return entry->second;
}

// Whether linker relaxation may change the distance between two addresses
// of a section: some deletion site lies between them.
bool linker_may_move(asm_section *section, uint64_t from, uint64_t to) {
  if (from > to) std::swap(from, to);
  const std::vector<uint64_t> &points = relax_points_of(section);
  auto at = std::lower_bound(points.begin(), points.end(), from);
  return at != points.end() && *at < to;
}

bool is_label_section(const asm_section *section) {
  return section != nullptr && section != absolute_section && section != undefined_section &&
         section != reg_section && section != expr_section;
}

// The two labels (and the constant) of a LEB128 fragment whose value is
// label - label + constant, both labels defined in sections of the object.
bool leb128_difference(const asm_frag *frag, asm_symbol **add, asm_symbol **subtract,
                       int64_t *offset) {
  if (frag->var_symbol == nullptr) return false;
  const asm_expr *e = symbol_get_value_expression(frag->var_symbol);
  if (e == nullptr || e->op != EXPR_SUBTRACT || e->add_symbol == nullptr || e->op_symbol == nullptr)
    return false;
  resolve_symbol_value(e->add_symbol);
  resolve_symbol_value(e->op_symbol);
  if (!S_IS_DEFINED(e->add_symbol) || !S_IS_DEFINED(e->op_symbol) ||
      !is_label_section(S_GET_SEGMENT(e->add_symbol)) ||
      !is_label_section(S_GET_SEGMENT(e->op_symbol)))
    return false;
  *add = e->add_symbol;
  *subtract = e->op_symbol;
  *offset = e->add_number;
  return true;
}

}  // namespace

unsigned riscv_leb128_field_size(const asm_frag *frag, unsigned size) {
  // Labels of two sections are only ever apart by what the linker makes of
  // them: the field is wide enough for any 64-bit value.
  asm_symbol *add, *subtract;
  int64_t offset;
  if (frag->subtype == 0 && leb128_difference(frag, &add, &subtract, &offset) &&
      S_GET_SEGMENT(add) != S_GET_SEGMENT(subtract))
    return 10;
  return size;
}

bool riscv_convert_leb128_frag(asm_frag *frag) {
  asm_symbol *add, *subtract;
  int64_t offset;
  if (!leb128_difference(frag, &add, &subtract, &offset)) return false;
  asm_section *section = S_GET_SEGMENT(add);
  bool same_section = section == S_GET_SEGMENT(subtract);
  // Without relaxable code or alignment between the labels the value is
  // final now, and the generic writer stores it.
  if (same_section && !linker_may_move(section, S_GET_VALUE(subtract), S_GET_VALUE(add)))
    return false;
  bool is_signed = frag->subtype != 0;
  if (is_signed) {
    // The psABI has no signed pair.
    asm_error_at(frag->src_file, frag->src_line, "non-constant .sleb128 is not supported");
    if (same_section) return false;
  }
  // The field keeps the width relaxation gave it, and holds the difference
  // as it is now (0 across sections); the pair of relocations lets the
  // linker write the final one in the same width.
  unsigned width = static_cast<unsigned>(frag->var_offset);
  uint64_t value = same_section ? S_GET_VALUE(add) - S_GET_VALUE(subtract) +
                                      static_cast<uint64_t>(offset)
                                : 0;
  char *place = frag->literal + frag->fixed_size;
  for (unsigned i = 0; i < width; ++i) {
    unsigned char byte = static_cast<unsigned char>(value & 0x7f);
    value >>= 7;
    if (i + 1 < width) byte |= 0x80;
    place[i] = static_cast<char>(byte);
  }
  if (!is_signed) {
    uint64_t where = static_cast<uint64_t>(frag->fixed_size);
    asm_fixup *set = fix_new_internal(frag, where, 0, add, nullptr, offset, false,
                                      VEXA_RELOC_RISCV_SET_ULEB128, false);
    set->no_overflow = 1;
    asm_fixup *sub = fix_new_internal(frag, where, 0, subtract, nullptr, 0, false,
                                      VEXA_RELOC_RISCV_SUB_ULEB128, false);
    sub->no_overflow = 1;
  }
  frag->fixed_size += width;
  frag->kind = FRAG_FILL;
  frag->var_size = 0;
  frag->var_offset = 0;
  frag->var_symbol = nullptr;
  return true;
}

bool riscv_linker_may_relax(asm_section *section) { return !relax_points_of(section).empty(); }

void riscv_before_output() {
  riscv_forget_kept_parses();
  relax_points.clear();
  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  bool switched = false;
  // Without call-frame advances there is nothing to look for in the fragments.
  asm_section *sections = call_frame_frags_made != 0 ? output_handle->first_section : nullptr;
  for (asm_section *section = sections; section != nullptr; section = section->next_section) {
    asm_segment_info *info = segment_info(section);
    if (info == nullptr) continue;
    for (asm_frag_chain *chain = info->first_chain; chain != nullptr; chain = chain->next) {
      for (asm_frag *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
        if (frag->kind != FRAG_CFA || frag->var_symbol == nullptr) continue;
        asm_expr *value = symbol_get_value_expression(frag->var_symbol);
        asm_expr difference{};
        difference.op = EXPR_SUBTRACT;
        difference.add_symbol = value->add_symbol;
        difference.op_symbol = value->op_symbol;
        difference.add_number = 0;
        subseg_switch(section, chain->subsection);
        switched = true;
        fix_from_expr(frag, static_cast<uint64_t>(frag->var_offset), 1, &difference, false,
                      VEXA_RELOC_RISCV_CFA);
      }
    }
  }
  if (switched && saved_section != nullptr) subseg_switch(saved_section, saved_subsection);
}

void md_emit_number(char *place, uint64_t value, int size) {
  number_to_chars_littleendian(place, value, size);
}

const char *md_parse_float(int letter, char *destination, int *length) {
  return ieee_float_literal(letter, destination, length, false);
}
