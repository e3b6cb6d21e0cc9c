// Call-frame information: the .cfi_* directives record one frame description
// per function while the source is read; at the end of assembly the
// descriptions become CIEs and FDEs in .eh_frame and/or .debug_frame. All of
// it is ordinary assembler data, so labels and relocations are settled by the
// normal passes; advances across fragments become call-frame advance
// fragments that relaxation sizes.

#include "cfi.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/handle.h>
#include <vexa/section.h>

#include "data.h"
#include "directives.h"
#include "dwarf2dbg.h"
#include "expr.h"
#include "fixups.h"
#include "frags.h"
#include "labels.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv-directives.h"
#include "tc-riscv.h"
#include "write.h"

namespace {

constexpr const char *kSource = "quax/src/cfi";

// Codes below 256 are DWARF call-frame opcodes. output_cfi_insn writes several of them straight
// from insn->code, so their values belong to the output format. Codes from 256 on fit no opcode
// byte and stay internal.
enum : int {
  CFA_undefined = 7,
  CFA_same_value = 8,
  CFA_register = 9,
  CFA_remember_state = 10,
  CFA_restore_state = 11,
  CFA_def_cfa = 12,
  CFA_def_cfa_register = 13,
  CFA_def_cfa_offset = 14,
  CFA_val_offset = 20,
  CFA_window_save = 45,
  // This opcode and the next two use the top two bits of the byte. The low six bits carry an
  // operand, the advance or the register, when it is below 64.
  CFA_advance = 64,
  CFA_offset = 128,
  CFA_restore = 192,
  CFI_adjust_cfa_offset = 256,
  CFI_return_column = 257,
  CFI_rel_offset = 258,
  CFI_escape = 259,
  CFI_signal_frame = 260,
  CFI_val_encoded_addr = 261,
  CFI_label = 262,
};

// The DWARF pointer encoding for "no value", used for an absent personality, LSDA or address.
constexpr uint8_t kOmit = 255;
// The CIE's data alignment factor. Save offsets are divided by it, so a register saved at -8 is
// written as 2.
constexpr int kDataAlign = -4;

}  // namespace

// One recorded instruction, kept in the list of its frame until the output pass. code decides
// which of the other fields have a meaning.
struct cfi_insn {
  cfi_insn *next;
  int code;
  unsigned reg;
  unsigned reg2;
  // In bytes, as the source gave it or relative to the CFA; the division by kDataAlign happens on
  // output.
  int64_t offset;
  // The two ends of an advance. Their distance may be unknown until relaxation, so labels are kept
  // instead of a number.
  asm_symbol *from;
  asm_symbol *to;
  std::vector<asm_expr> escapes;
  uint8_t encoding;
  asm_expr address;
  const char *name;
};

// One function's frame description, created by .cfi_startproc and kept until the next cfi_set_up.
struct cfi_fde {
  cfi_fde *next;
  asm_symbol *start;
  // Null while the frame is open, which is how check_closed finds a missing .cfi_endproc.
  asm_symbol *end;
  cfi_insn *first;
  // Points at the link to be filled next: &first while the list is empty, then the last record's
  // next.
  cfi_insn **tail;
  uint8_t personality_encoding;
  uint8_t lsda_encoding;
  asm_expr personality;
  asm_expr lsda;
  unsigned return_column;
  bool signal_frame;
  // The tables this frame goes to, as bits: 1 for .eh_frame, 2 for .debug_frame.
  int sections;
};

// What is needed just while a frame is open. It hangs on the current fragment chain, so a switch
// to another chain leaves the frame open there and a second one can be opened meanwhile.
struct cfi_state {
  cfi_fde *fde;
  // The position that the recorded instructions have reached; the next advance starts from here.
  asm_symbol *last_label;
  // The current distance of the CFA from its register, which .cfi_adjust_cfa_offset and
  // .cfi_rel_offset build on.
  int64_t cfa_offset;
  // A stack of cfa_offset values, pushed by .cfi_remember_state and popped by .cfi_restore_state.
  std::vector<int64_t> saved_offsets;
};

// While set, eh_frame_check_value passes data through unchanged.
bool cfi_traditional_format = false;

namespace {

// The frames in source order, which is also the order in which they are written.
cfi_fde *all_fdes = nullptr;
cfi_fde **all_fdes_tail = &all_fdes;
int sections_mask = 1;
// The section choices of the frames opened so far, joined together. It decides which tables are
// written at the end.
int union_mask = 0;
bool sections_fixed = false;

cfi_state *open_state() { return current_chain != nullptr ? current_chain->cfi_data : nullptr; }

// Needs an open frame, since the state is used unchecked; callers test for one first or run just
// after it was opened.
cfi_insn *append_insn_record(int code) {
  cfi_fde *fde = open_state()->fde;
  auto *insn = new cfi_insn{};
  insn->code = code;
  *fde->tail = insn;
  fde->tail = &insn->next;
  return insn;
}

// On failure the statement has been consumed as well, so the caller just returns.
bool require_open() {
  if (open_state() != nullptr) return true;
  asm_error("CFI instruction used without previous .cfi_startproc");
  skip_rest_of_statement();
  return false;
}

int64_t label_offset(asm_symbol *label) { return symbol_get_value_expression(label)->add_number; }

// Whether the label lies at the current position. The listing starts a
// fragment at every line, so a label may end one fragment with only empty
// ones after it and still be here; an advance of zero would then be written
// that no other run writes.
bool label_is_here(asm_symbol *label) {
  asm_frag *frag = symbol_get_frag(label);
  if (frag == current_frag) return label_offset(label) == frag_current_offset();
  // From another fragment, the label can be here only if nothing stands in the current fragment
  // yet and the label sits at the very end of its own.
  if (frag_current_offset() != 0 || label_offset(label) != frag->fixed_size) return false;
  // The fragments in between must be plain and empty. One with a variable part may still grow, so
  // it counts as a distance.
  for (; frag != nullptr && frag != current_frag; frag = frag->next) {
    if (frag->kind != FRAG_FILL || frag->var_size != 0) return false;
    if (frag != symbol_get_frag(label) && frag->fixed_size != 0) return false;
  }
  // Running off the end of the list means that the label does not lead up to the current fragment
  // at all.
  return frag == current_frag;
}

// An advance to the current position when code was emitted since the last
// instruction.
void advance_to_here() {
  cfi_state *state = open_state();
  asm_symbol *last = state->last_label;
  // The common case of several directives in a row with no code between them.
  if (symbol_get_frag(last) == current_frag && label_offset(last) == frag_current_offset()) return;
  if (label_is_here(last)) {
    // The same place in the current fragment, so that the next look at it
    // does not walk the empty fragments again.
    state->last_label = symbol_temp_here();
    return;
  }
  // The advance is recorded by its two labels, and output_cfi_insn picks the form once it knows
  // whether they share a fragment.
  asm_symbol *here = symbol_temp_here();
  cfi_insn *insn = append_insn_record(CFA_advance);
  insn->from = last;
  insn->to = here;
  state->last_label = here;
}

void skip_blank() {
  if (*read_cursor == ' ') ++read_cursor;
}

// Tries a register name first, with or without '%', and then an expression such as a plain number.
// After an error it returns 0, and the caller goes on with register 0.
unsigned read_register() {
  skip_blank();
  char *saved = read_cursor;
  if (*read_cursor == '%') ++read_cursor;
  if (is_name_begin(*read_cursor)) {
    char *name = nullptr;
    char delimiter = scan_name(&name);
    // The name is terminated in place within the input line, so it is copied before the
    // overwritten character is put back.
    std::string text = name;
    restore_delimiter(delimiter);
    int number = riscv_dwarf_regnum(text.c_str());
    if (number >= 0) return static_cast<unsigned>(number);
    // Goes back to before the '%', so that the expression parser sees the whole operand.
    read_cursor = saved;
  } else {
    read_cursor = saved;
  }
  asm_expr e{};
  parse_expression(0, &e, EXPR_MODE_NORMAL);
  if ((e.op == EXPR_CONSTANT || e.op == EXPR_REGISTER) && e.add_number >= 0)
    return static_cast<unsigned>(e.add_number);
  asm_error("bad register expression");
  return 0;
}

// Reports a missing comma but leaves the cursor where it is; skipping the statement is up to the
// caller.
bool read_separator() {
  skip_blank();
  if (*read_cursor == ',') {
    ++read_cursor;
    return true;
  }
  asm_error("missing separator");
  return false;
}

void note_reg_offset(int code, unsigned reg, int64_t offset) {
  cfi_insn *insn = append_insn_record(code);
  insn->reg = reg;
  insn->offset = offset;
}

// Offsets are divided by 4 on output, so a value such as 6 would lose its remainder. The error is
// just reported here, and the caller still records the instruction.
void check_save_offset(int64_t offset) {
  if (offset % 4 != 0) asm_error("register save offset not a multiple of %u", 4u);
}

// Pointer encodings of .cfi_personality, .cfi_lsda and .cfi_val_encoded_addr:
// absolute or pc-relative, optionally indirect, in 2, 4 or 8 bytes or the
// address size.
bool encoding_valid(int64_t encoding) {
  if (encoding > 255 || encoding < 0) return false;
  // Bits 0x60 would select other bases than absolute (0x00) and pc-relative (0x10). 0x1b passes:
  // pc-relative with format 3, four bytes. 255 fails, so callers handle "omit" before this test.
  if ((encoding & 0x60) != 0) return false;
  // The signed bit 0x08 is masked off because it does not change the size. Format 1 has a variable
  // length and is refused.
  int format = static_cast<int>(encoding & 7);
  return format != 1 && format <= 4;
}

unsigned encoding_size(uint8_t encoding) {
  if (encoding == kOmit) return 0;
  switch (encoding & 7) {
    case 0: return address_bytes();
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: asm_internal_error(kSource, __LINE__, "encoding_size");
  }
}

// The personality or LSDA directive: encoding, then the routine or data.
void personality_or_lsda(bool personality) {
  cfi_fde *fde = open_state() != nullptr ? open_state()->fde : nullptr;
  if (fde == nullptr) {
    asm_error("CFI instruction used without previous .cfi_startproc");
    skip_rest_of_statement();
    return;
  }
  const char *name = personality ? ".cfi_personality" : ".cfi_lsda";
  // References let the same code fill either pair of fields. encoding and target are stored
  // together after the last check, so they always match.
  uint8_t &encoding = personality ? fde->personality_encoding : fde->lsda_encoding;
  asm_expr &target = personality ? fde->personality : fde->lsda;
  int64_t value = read_absolute_value();
  // "Omit" takes no second operand and cancels a value given earlier in the same frame.
  if (value == kOmit) {
    encoding = kOmit;
    expect_statement_end();
    return;
  }
  if (!encoding_valid(value)) {
    asm_error("invalid or unsupported encoding in %s", name);
    skip_rest_of_statement();
    return;
  }
  skip_blank();
  if (*read_cursor != ',') {
    asm_error("%s requires encoding and symbol arguments", name);
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  asm_expr e{};
  parse_expression(0, &e, EXPR_MODE_NORMAL);
  // A plain number is accepted for an absolute encoding only; a pc-relative one needs a symbol to
  // measure from the current place.
  bool ok = e.op == EXPR_SYMBOL || (e.op == EXPR_CONSTANT && (value & 0x70) != 0x10);
  if (!ok) {
    encoding = kOmit;
    asm_error("wrong second argument to %s", name);
    skip_rest_of_statement();
    return;
  }
  target = e;
  encoding = static_cast<uint8_t>(value);
  expect_statement_end();
}

}  // namespace

// Replaces the section choice for the frames that follow. An empty list gives mask 0, which
// selects no table for them.
void pseudo_cfi_sections(int) {
  int mask = 0;
  skip_blank();
  if (is_name_begin(*read_cursor) || *read_cursor == '"') {
    for (;;) {
      bool quoted = *read_cursor == '"';
      if (quoted) ++read_cursor;
      char *saved = read_cursor;
      char *name = nullptr;
      char delimiter = scan_name(&name);
      std::string text = name;
      restore_delimiter(delimiter);
      if (text == ".eh_frame") {
        mask |= 1;
      } else if (text == ".debug_frame") {
        mask |= 2;
      } else {
        // An unknown name is put back, with its opening quote, and left for the end-of-statement
        // check.
        read_cursor = quoted ? saved - 1 : saved;
        break;
      }
      if (quoted && *read_cursor == '"') ++read_cursor;
      skip_blank();
      if (*read_cursor == ',') {
        // A comma without a name after it is put back too, so it counts as trailing text and not
        // as an empty entry.
        char *comma = read_cursor;
        ++read_cursor;
        skip_blank();
        if (is_name_begin(*read_cursor) || *read_cursor == '"') continue;
        read_cursor = comma;
      }
      break;
    }
  }
  expect_statement_end();
  // Once a frame exists, .eh_frame cannot be added to a choice that lacked it: mask 1 after mask 2
  // differs in bit 1. Leaving .eh_frame out later, or changing .debug_frame, is accepted.
  if (sections_fixed && (mask & 9) != 0 && ((mask ^ sections_mask) & 9) != 0)
    asm_error("inconsistent uses of .cfi_sections");
  sections_mask = mask;
}

void pseudo_cfi_startproc(int) {
  // A frame describes code, and the absolute section holds none: the
  // description opens where the code goes on, in the text section.
  if (current_section == absolute_section) frag_check_allocation();
  if (open_state() != nullptr) {
    asm_error("previous CFI entry not closed (missing .cfi_endproc)");
    skip_rest_of_statement();
    return;
  }
  auto *fde = new cfi_fde{};
  fde->start = symbol_temp_here();
  fde->tail = &fde->first;
  // Register 1 is ra, which holds the return address on RISC-V; .cfi_return_column may replace it.
  fde->return_column = 1;
  fde->personality_encoding = kOmit;
  fde->lsda_encoding = kOmit;
  *all_fdes_tail = fde;
  all_fdes_tail = &fde->next;
  current_chain->cfi_data = new cfi_state{fde, fde->start, 0, {}};
  bool simple = false;
  skip_blank();
  if (is_name_begin(*read_cursor)) {
    char *saved = read_cursor;
    char *name = nullptr;
    char delimiter = scan_name(&name);
    // "simple" leaves out the target's initial instructions. The comparison must come before
    // restore_delimiter, while the name is still terminated.
    simple = std::strcmp(name, "simple") == 0;
    restore_delimiter(delimiter);
    if (!simple) read_cursor = saved;
  }
  sections_fixed = true;
  // The frame gets the joined mask, not just the current choice. A frame opened under .debug_frame
  // after one under .eh_frame has mask 3 and goes to both tables.
  union_mask |= sections_mask;
  fde->sections = union_mask;
  // Instructions are recorded through the open state, so this has to come after cfi_data is set.
  if (!simple) riscv_cfi_initial_insns();
  expect_statement_end();
}

void pseudo_cfi_endproc(int) {
  cfi_state *state = open_state();
  if (state == nullptr) {
    asm_error(".cfi_endproc without corresponding .cfi_startproc");
    skip_rest_of_statement();
    return;
  }
  // The description stays in all_fdes for the output pass; just the state of the open frame is
  // deleted.
  state->fde->end = symbol_temp_here();
  delete state;
  current_chain->cfi_data = nullptr;
  sections_fixed = true;
  expect_statement_end();
}

// The running CFA offset stays as it is, because just the register changes. The caller must make
// sure that a frame is open.
void cfi_note_def_cfa_register(unsigned reg) {
  cfi_insn *insn = append_insn_record(CFA_def_cfa_register);
  insn->reg = reg;
}

// Handler shared by the directives that differ in one code, which the table row passes as
// argument. The advance is recorded before the operands are read, so it stays even when they turn
// out to be wrong.
void dot_cfi(int argument) {
  if (!require_open()) return;
  advance_to_here();
  cfi_state *state = open_state();
  switch (argument) {
    case CFA_offset:
    case CFI_rel_offset:
    case CFA_val_offset: {
      unsigned reg = read_register();
      if (!read_separator()) break;
      int64_t offset = read_absolute_value();
      // The operand counts from the CFA register, while the record counts from the CFA. With a CFA
      // offset of 16, "8" becomes 8 - 16 = -8 and is stored as an ordinary CFA_offset.
      if (argument == CFI_rel_offset && __builtin_sub_overflow(offset, state->cfa_offset, &offset)) {
        asm_error("register save offset out of range");
        break;
      }
      check_save_offset(offset);
      note_reg_offset(argument == CFA_val_offset ? CFA_val_offset : CFA_offset, reg, offset);
      break;
    }
    case CFA_def_cfa: {
      unsigned reg = read_register();
      if (!read_separator()) break;
      int64_t offset = read_absolute_value();
      note_reg_offset(CFA_def_cfa, reg, offset);
      // Kept in step with the record, so that later relative directives start from the new offset.
      state->cfa_offset = offset;
      break;
    }
    case CFA_register: {
      unsigned reg = read_register();
      if (!read_separator()) break;
      unsigned reg2 = read_register();
      cfi_insn *insn = append_insn_record(CFA_register);
      insn->reg = reg;
      insn->reg2 = reg2;
      break;
    }
    case CFA_def_cfa_register:
      cfi_note_def_cfa_register(read_register());
      break;
    case CFA_def_cfa_offset:
    case CFI_adjust_cfa_offset: {
      int64_t offset = read_absolute_value();
      // The sum is recorded as an absolute offset: adjusting 16 by 16 yields a CFA_def_cfa_offset
      // of 32.
      if (argument == CFI_adjust_cfa_offset && __builtin_add_overflow(offset, state->cfa_offset, &offset)) {
        // The frame keeps the offset it had.
        asm_error("CFA offset out of range");
        break;
      }
      note_reg_offset(CFA_def_cfa_offset, 0, offset);
      state->cfa_offset = offset;
      break;
    }
    case CFA_restore:
    case CFA_undefined:
      // These two take a list of registers and make one record for each.
      for (;;) {
        append_insn_record(argument)->reg = read_register();
        skip_blank();
        if (*read_cursor != ',') break;
        ++read_cursor;
      }
      break;
    case CFA_same_value:
      append_insn_record(CFA_same_value)->reg = read_register();
      break;
    // This and .cfi_signal_frame set a property of the frame that ends up in its CIE, so they make
    // no record.
    case CFI_return_column:
      state->fde->return_column = read_register();
      break;
    case CFI_signal_frame:
      state->fde->signal_frame = true;
      break;
    case CFA_remember_state:
      append_insn_record(CFA_remember_state);
      state->saved_offsets.push_back(state->cfa_offset);
      break;
    case CFA_restore_state:
      append_insn_record(CFA_restore_state);
      // The record is already in the list here; on an unmatched restore the running offset just
      // stays as it was.
      if (state->saved_offsets.empty()) {
        asm_error("CFI state restore without previous remember");
      } else {
        state->cfa_offset = state->saved_offsets.back();
        state->saved_offsets.pop_back();
      }
      break;
    case CFA_window_save:
      append_insn_record(CFA_window_save);
      break;
    default:
      asm_internal_error(kSource, __LINE__, "dot_cfi");
  }
  expect_statement_end();
}

// The operands are kept as expressions and written as one byte each, without a look at what they
// encode.
void pseudo_cfi_escape(int) {
  if (!require_open()) return;
  advance_to_here();
  cfi_insn *insn = append_insn_record(CFI_escape);
  for (;;) {
    asm_expr e{};
    parse_data_expression(&e, 1);
    insn->escapes.push_back(e);
    skip_blank();
    if (*read_cursor != ',') break;
    ++read_cursor;
  }
  expect_statement_end();
}

void pseudo_cfi_personality(int) { personality_or_lsda(true); }
void pseudo_cfi_lsda(int) { personality_or_lsda(false); }

void pseudo_cfi_val_encoded_addr(int) {
  if (!require_open()) return;
  advance_to_here();
  // Recorded before the operands are checked. While the encoding is kOmit the output pass writes
  // nothing for it, so the early returns below leave a harmless record.
  cfi_insn *insn = append_insn_record(CFI_val_encoded_addr);
  insn->encoding = kOmit;
  insn->reg = read_register();
  if (!read_separator()) {
    skip_rest_of_statement();
    return;
  }
  int64_t encoding = read_absolute_value();
  if (!encoding_valid(encoding) || encoding == kOmit) {
    asm_error("invalid or unsupported encoding in .cfi_val_encoded_addr");
    encoding = kOmit;
  }
  if (!read_separator()) {
    skip_rest_of_statement();
    return;
  }
  asm_expr e{};
  parse_expression(0, &e, EXPR_MODE_NORMAL);
  if (encoding != kOmit &&
      !(e.op == EXPR_SYMBOL || (e.op == EXPR_CONSTANT && (encoding & 0x70) != 0x10)))
    encoding = kOmit;
  // An encoding refused above ends here as well, once its operand has been read.
  if (encoding == kOmit) {
    asm_error("wrong third argument to .cfi_val_encoded_addr");
    skip_rest_of_statement();
    return;
  }
  insn->encoding = static_cast<uint8_t>(encoding);
  insn->address = e;
  expect_statement_end();
}

// The name is read before the test for an open frame, so it has to be freed on the failing path
// too. The record holds what save_symbol_name returned, not this copy.
void pseudo_cfi_label(int) {
  char *name = read_name_copy();
  if (name == nullptr) return;
  if (!require_open()) {
    std::free(name);
    return;
  }
  advance_to_here();
  append_insn_record(CFI_label)->name = save_symbol_name(name);
  std::free(name);
  expect_statement_end();
}

void pseudo_cfi_unsupported(int) {
  asm_error(".%s is not supported for this target", current_directive_name);
  skip_rest_of_statement();
}

namespace {

// The third column is passed to the handler; for dot_cfi it is the instruction code. Two names
// share CFA_window_save because they stand for the same opcode byte. The null row ends the table.
const pseudo_op_entry cfi_rows[] = {
    {"cfi_sections", pseudo_cfi_sections, 0},
    {"cfi_startproc", pseudo_cfi_startproc, 0},
    {"cfi_endproc", pseudo_cfi_endproc, 0},
    {"cfi_fde_data", pseudo_cfi_unsupported, 0},
    {"cfi_def_cfa", dot_cfi, CFA_def_cfa},
    {"cfi_def_cfa_register", dot_cfi, CFA_def_cfa_register},
    {"cfi_def_cfa_offset", dot_cfi, CFA_def_cfa_offset},
    {"cfi_adjust_cfa_offset", dot_cfi, CFI_adjust_cfa_offset},
    {"cfi_offset", dot_cfi, CFA_offset},
    {"cfi_rel_offset", dot_cfi, CFI_rel_offset},
    {"cfi_register", dot_cfi, CFA_register},
    {"cfi_return_column", dot_cfi, CFI_return_column},
    {"cfi_restore", dot_cfi, CFA_restore},
    {"cfi_undefined", dot_cfi, CFA_undefined},
    {"cfi_same_value", dot_cfi, CFA_same_value},
    {"cfi_remember_state", dot_cfi, CFA_remember_state},
    {"cfi_restore_state", dot_cfi, CFA_restore_state},
    {"cfi_window_save", dot_cfi, CFA_window_save},
    {"cfi_negate_ra_state", dot_cfi, CFA_window_save},
    {"cfi_escape", pseudo_cfi_escape, 0},
    {"cfi_signal_frame", dot_cfi, CFI_signal_frame},
    {"cfi_personality", pseudo_cfi_personality, 0},
    {"cfi_personality_id", pseudo_cfi_unsupported, 0},
    {"cfi_lsda", pseudo_cfi_lsda, 0},
    {"cfi_val_encoded_addr", pseudo_cfi_val_encoded_addr, 0},
    {"cfi_inline_lsda", pseudo_cfi_unsupported, 0},
    {"cfi_label", pseudo_cfi_label, 0},
    {"cfi_val_offset", dot_cfi, CFA_val_offset},
    {nullptr, nullptr, 0},
};

}  // namespace

// Frees what an earlier run recorded and puts the file's state back to its defaults, then installs
// the directive table.
void cfi_set_up() {
  for (cfi_fde *fde = all_fdes; fde != nullptr;) {
    for (cfi_insn *insn = fde->first; insn != nullptr;) {
      cfi_insn *next = insn->next;
      delete insn;
      insn = next;
    }
    cfi_fde *next = fde->next;
    delete fde;
    fde = next;
  }
  all_fdes = nullptr;
  // Without this the tail would still point into a deleted frame, and the next .cfi_startproc
  // would write there.
  all_fdes_tail = &all_fdes;
  sections_mask = 1;
  union_mask = 0;
  sections_fixed = false;
  eh_frame_walk_reset();
  cfi_pseudo_table_rows = cfi_rows;
}

// ---------------------------------------------------------------------------
// Output

namespace {

// A CIE already written to the current section, kept so that later frames with the same properties
// can refer to it.
struct cfi_cie {
  cfi_cie *next;
  asm_symbol *length_label;  // at the length field, where FDEs point
  unsigned return_column;
  bool signal_frame;
  uint8_t personality_encoding;
  uint8_t lsda_encoding;
  asm_expr personality;
  // first up to, but not including, end is a stretch of the list of the frame that created this
  // CIE. The records are shared, not copied, so the frames must outlive the CIEs.
  cfi_insn *first;
  cfi_insn *end;
};

cfi_cie *cies = nullptr;

// Also run between the two tables, since an FDE must refer to a CIE in its own section.
void free_cies() {
  while (cies != nullptr) {
    cfi_cie *next = cies->next;
    delete cies;
    cies = next;
  }
}

void cfi_open_section(const char *name, vexa_section_flags flags, unsigned power) {
  asm_section *section = subseg_enter(name, 0);
  vexa_section_assign_flags(section, flags);
  section_raise_alignment(section, power);
}

// with_byte puts the encoding in front of the value, as the CIE's personality needs. An FDE's LSDA
// goes without it, because the CIE has already stated the encoding.
void cfi_emit_encoded(asm_expr *e, uint8_t encoding, bool with_byte) {
  if (encoding == kOmit) return;
  if (with_byte) dbg_out_byte(encoding);
  unsigned size = encoding_size(encoding);
  asm_expr value = *e;
  // A pc-relative value is the target minus the place where the value itself stands. The label is
  // therefore made after the encoding byte has been written.
  if ((encoding & 0x70) == 0x10) {
    asm_expr copy = *e;
    asm_symbol *target = expr_to_symbol(&copy);
    value = asm_expr{};
    value.op = EXPR_SUBTRACT;
    value.add_symbol = target;
    value.op_symbol = symbol_temp_here();
  }
  emit_value(&value, size);
}

// The instructions before the first of these describe the function's entry and go into the shared
// CIE; the rest stays with the FDE. An advance ends the stretch because it ties what follows to
// one function's code.
bool ends_cie(int code) {
  return code == CFA_advance || code == CFA_remember_state || code == CFI_escape ||
         code == CFI_val_encoded_addr || code == CFI_label;
}

bool same_personality(const asm_expr &a, const asm_expr &b) {
  if (a.op != b.op || a.add_number != b.add_number) return false;
  if (a.op == EXPR_CONSTANT) return a.is_unsigned == b.is_unsigned;
  if (a.op == EXPR_SYMBOL) return a.add_symbol == b.add_symbol;
  // personality_or_lsda stores just symbols and constants, so no other kind should arrive here.
  asm_internal_error(kSource, __LINE__, "select_cie_for_fde");
}

bool same_insn(const cfi_insn *a, const cfi_insn *b) {
  if (a->code != b->code) return false;
  switch (a->code) {
    case CFA_undefined:
    case CFA_same_value:
    case CFA_def_cfa_register:
    case CFA_restore:
      return a->reg == b->reg;
    case CFA_def_cfa:
    case CFA_offset:
      return a->reg == b->reg && a->offset == b->offset;
    case CFA_register:
      return a->reg == b->reg && a->reg2 == b->reg2;
    case CFA_def_cfa_offset:
      return a->offset == b->offset;
    // Codes without a comparison count as different. A frame with .cfi_val_offset before its first
    // advance therefore gets a CIE of its own.
    default:
      return false;
  }
}

void output_cfi_insn(cfi_insn *insn) {
  switch (insn->code) {
    case CFA_advance: {
      asm_frag *from_frag = symbol_get_frag(insn->from);
      asm_frag *to_frag = symbol_get_frag(insn->to);
      // Within one fragment the distance is final, so the shortest form can be chosen now: 8 is
      // the single byte 0x48, and 300 is opcode 0x03 with two bytes.
      if (from_frag == to_frag) {
        int64_t delta = label_offset(insn->to) - label_offset(insn->from);
        if (delta == 0) break;
        if (delta < 64) {
          dbg_out_byte(static_cast<int>(0x40 + delta));
        } else if (delta < 256) {
          dbg_out_byte(0x02);
          dbg_out_byte(static_cast<int>(delta));
        } else if (delta > 0xffff) {
          dbg_out_byte(0x04);
          dbg_out_number(static_cast<uint64_t>(delta), 4);
        } else {
          dbg_out_byte(0x03);
          dbg_out_number(static_cast<uint64_t>(delta), 2);
        }
      } else {
        // The opcode's place is its fragment and offset, as the target's
        // relocation step for these advances reads it.
        frag_ensure_room(5);
        // Taken after the room for opcode and operand is assured, so that the opcode really lands
        // in this fragment at this offset.
        asm_frag *holder = current_frag;
        int64_t where = frag_current_offset();
        *frag_reserve_fixed(1) = 0x04;
        // Starts with the four-byte opcode 0x04 and lets relaxation choose the operand size. The
        // subtype holds the code alignment factor, 1, above three bits for the size code.
        frag_close_variable(FRAG_CFA, 4, 0, 1u << 3, dbg_difference_symbol(insn->to, insn->from),
                            where, reinterpret_cast<char *>(holder));
      }
      break;
    }
    case CFA_def_cfa:
      // The plain form takes an unsigned offset in bytes. A negative one needs the signed form,
      // which is divided by the data alignment: -8 is written as 2.
      if (insn->offset < 0) {
        dbg_out_byte(0x12);
        dbg_out_leb(insn->reg, false);
        dbg_out_leb(static_cast<uint64_t>(insn->offset / kDataAlign), true);
      } else {
        dbg_out_byte(0x0c);
        dbg_out_leb(insn->reg, false);
        dbg_out_leb(static_cast<uint64_t>(insn->offset), false);
      }
      break;
    case CFA_def_cfa_register:
    case CFA_undefined:
    case CFA_same_value:
      // For these the enum value is the opcode byte itself.
      dbg_out_byte(insn->code);
      dbg_out_leb(insn->reg, false);
      break;
    case CFA_def_cfa_offset:
      if (insn->offset < 0) {
        dbg_out_byte(0x13);
        dbg_out_leb(static_cast<uint64_t>(insn->offset / kDataAlign), true);
      } else {
        dbg_out_byte(0x0e);
        dbg_out_leb(static_cast<uint64_t>(insn->offset), false);
      }
      break;
    case CFA_restore:
      // Registers below 64 fit into the opcode byte: register 1 gives 0xc1.
      if (insn->reg < 64) {
        dbg_out_byte(static_cast<int>(0xc0 + insn->reg));
      } else {
        dbg_out_byte(0x06);
        dbg_out_leb(insn->reg, false);
      }
      break;
    case CFA_offset: {
      // ra saved at -8 gives -8 / -4 = 2, written as 0x81 0x02. A save above the CFA turns
      // negative and needs the signed form 0x11, whatever the register.
      int64_t factored = insn->offset / kDataAlign;
      if (factored < 0) {
        dbg_out_byte(0x11);
        dbg_out_leb(insn->reg, false);
        dbg_out_leb(static_cast<uint64_t>(factored), true);
      } else if (insn->reg >= 64) {
        dbg_out_byte(0x05);
        dbg_out_leb(insn->reg, false);
        dbg_out_leb(static_cast<uint64_t>(factored), false);
      } else {
        dbg_out_byte(static_cast<int>(0x80 + insn->reg));
        dbg_out_leb(static_cast<uint64_t>(factored), false);
      }
      break;
    }
    case CFA_val_offset: {
      int64_t factored = insn->offset / kDataAlign;
      dbg_out_byte(factored < 0 ? 0x15 : 0x14);
      dbg_out_leb(insn->reg, false);
      dbg_out_leb(static_cast<uint64_t>(factored), factored < 0);
      break;
    }
    case CFA_register:
      dbg_out_byte(0x09);
      dbg_out_leb(insn->reg, false);
      dbg_out_leb(insn->reg2, false);
      break;
    case CFA_remember_state:
    case CFA_restore_state:
      dbg_out_byte(insn->code);
      break;
    case CFA_window_save:
      dbg_out_byte(0x2d);
      break;
    case CFI_escape:
      for (asm_expr &e : insn->escapes) {
        // A frame can be written to both tables, so emit_value gets a copy and the recorded
        // expression stays as it was.
        asm_expr copy = e;
        emit_value(&copy, 1);
      }
      break;
    case CFI_val_encoded_addr: {
      // The directive was faulty and has been reported already.
      if (insn->encoding == kOmit) break;
      dbg_out_byte(0x16);
      dbg_out_leb(insn->reg, false);
      unsigned n = 0;
      switch (insn->encoding & 7) {
        case 0: n = address_bytes(); break;
        case 2: n = 2; break;
        case 3: n = 4; break;
        case 4: n = 8; break;
        default: asm_internal_error(kSource, __LINE__, "output_cfi_insn");
      }
      asm_expr value = insn->address;
      // An absolute address uses the standard operation. The block length counts the operation
      // byte and the address: 5 for a 4-byte address, 9 for an 8-byte one.
      if (insn->encoding == 0) {
        dbg_out_leb(1 + n, false);
        dbg_out_byte(0x03);  // DW_OP_addr
      } else {
        // One more than above, for the encoding byte: with 0x1b the address takes 4 bytes and the
        // block 6.
        dbg_out_leb(2 + n, false);
        dbg_out_byte(0xf1);  // DW_OP_GNU_encoded_addr
        dbg_out_byte(insn->encoding);
        if ((insn->encoding & 0x70) == 0x10) {
          asm_expr copy = insn->address;
          value = asm_expr{};
          value.op = EXPR_SUBTRACT;
          value.add_symbol = expr_to_symbol(&copy);
          value.op_symbol = symbol_temp_here();
        }
      }
      emit_value(&value, n);
      break;
    }
    case CFI_label:
      define_label(insn->name);
      break;
    default:
      asm_internal_error(kSource, __LINE__, "output_cfi_insn");
  }
}

// Finds or writes the CIE for a frame and sets *first to the first instruction that the CIE does
// not cover. A new CIE is emitted at the current place, so this must run before any part of the
// FDE is written.
cfi_cie *select_cie_for_fde(cfi_fde *fde, bool eh_frame, cfi_insn **first, unsigned power) {
  for (cfi_cie *cie = cies; cie != nullptr; cie = cie->next) {
    if (cie->return_column != fde->return_column || cie->signal_frame != fde->signal_frame ||
        cie->personality_encoding != fde->personality_encoding ||
        cie->lsda_encoding != fde->lsda_encoding)
      continue;
    if (cie->personality_encoding != kOmit && !same_personality(cie->personality, fde->personality))
      continue;
    // Walks the CIE's stretch and the frame's own list in step. The frame must have the same
    // instructions and must not be shorter.
    cfi_insn *i = cie->first;
    cfi_insn *j = fde->first;
    bool match = true;
    for (; i != cie->end; i = i->next, j = j->next) {
      if (j == nullptr || ends_cie(i->code) || !same_insn(i, j)) {
        match = false;
        break;
      }
    }
    if (!match) continue;
    // The frame has further entry instructions that this CIE lacks, so it does not match.
    if (j != nullptr && !ends_cie(j->code)) continue;
    *first = j;
    return cie;
  }
  auto *cie = new cfi_cie{};
  cie->next = cies;
  cies = cie;
  cie->return_column = fde->return_column;
  cie->signal_frame = fde->signal_frame;
  cie->personality_encoding = fde->personality_encoding;
  cie->lsda_encoding = fde->lsda_encoding;
  cie->personality = fde->personality;
  cie->first = fde->first;
  cfi_insn *end = fde->first;
  while (end != nullptr && !ends_cie(end->code)) end = end->next;
  cie->end = end;
  *first = end;

  // Marks the length field itself, since the FDEs' CIE pointers are measured from there.
  cie->length_label = symbol_temp_here();
  asm_symbol *end_label = symbol_temp_undefined();
  asm_symbol *start = symbol_temp_undefined();
  // The length counts from after its own field.
  dbg_out_difference(end_label, cie->length_label, -4, 4);
  symbol_set_value_now(start);
  // The id that tells a CIE from an FDE; the two section formats use different values.
  dbg_out_number(eh_frame ? 0 : 0xffffffffu, 4);
  int version = cie_version > 0 ? cie_version : 3;
  dbg_out_byte(version);
  if (eh_frame) {
    // The letters announce the augmentation data, and their order P, L, R must be the order in
    // which the data is written below.
    dbg_out_byte('z');
    if (cie->personality_encoding != kOmit) dbg_out_byte('P');
    if (cie->lsda_encoding != kOmit) dbg_out_byte('L');
    dbg_out_byte('R');
  }
  // 'S' marks a signal frame by its presence and has no data.
  if (cie->signal_frame) dbg_out_byte('S');
  dbg_out_byte(0);
  if (version >= 4) {
    // The address size of this object, 4 on rv32.
    dbg_out_byte(static_cast<int>(address_bytes()));
    // The segment selector size, which version 4 adds next to the address size; no selectors are
    // used.
    dbg_out_byte(0);
  }
  // Code alignment factor 1: advances count single bytes.
  dbg_out_leb(1, false);
  dbg_out_leb(static_cast<uint64_t>(int64_t{kDataAlign}), true);
  // Version 1 has a single byte for the return column; later versions use LEB128.
  if (version == 1) {
    if (cie->return_column > 255)
      asm_error("return column number %d overflows in CIE version 1",
                static_cast<int>(cie->return_column));
    dbg_out_byte(static_cast<int>(cie->return_column & 0xff));
  } else {
    dbg_out_leb(cie->return_column, false);
  }
  if (eh_frame) {
    // One byte for R, one for L if present, and for P its encoding byte plus the pointer.
    // Personality 0x9b with an LSDA gives 1 + 1 + (1 + 4) = 7.
    unsigned size = 1 + (cie->lsda_encoding != kOmit ? 1 : 0) +
                    (cie->personality_encoding != kOmit
                         ? 1 + encoding_size(cie->personality_encoding)
                         : 0);
    dbg_out_leb(size, false);
    cfi_emit_encoded(&cie->personality, cie->personality_encoding, true);
    if (cie->lsda_encoding != kOmit) dbg_out_byte(cie->lsda_encoding);
    // The encoding of the FDE addresses: pc-relative, four bytes, signed. cfi_write_fde has to
    // write its start address in this form.
    dbg_out_byte(0x1b);
  }
  for (cfi_insn *i = cie->first; i != cie->end; i = i->next) output_cfi_insn(i);
  // The zero padding reads as call-frame no-operations. The end label follows it, so the length
  // includes it.
  frag_align_fill(static_cast<int>(power), 0, 0);
  symbol_set_value_now(end_label);
  (void)start;
  return cie;
}

// Writes one FDE that refers to cie; first is what select_cie_for_fde left over for it.
void cfi_write_fde(cfi_fde *fde, cfi_cie *cie, bool eh_frame, cfi_insn *first, unsigned power) {
  asm_symbol *after_length = symbol_temp_undefined();
  asm_symbol *end = symbol_temp_undefined();
  dbg_out_difference(end, after_length, 0, 4);
  symbol_set_value_now(after_length);
  if (eh_frame) {
    // The CIE pointer counts back to the CIE's length field.
    dbg_out_difference(after_length, cie->length_label, 0, 4);
    dbg_out_difference(fde->start, symbol_temp_here(), 0, 4);
    dbg_out_difference(fde->end, fde->start, 0, 4);
    // The augmentation data of an FDE is just the LSDA pointer, so its length is that pointer's
    // size, or 0 when there is none.
    dbg_out_leb(encoding_size(fde->lsda_encoding), false);
  } else {
    // Here the CIE pointer is an offset in the section and the addresses are absolute, unlike the
    // pc-relative fields above.
    dbg_out_symbol(cie->length_label, 4);
    dbg_out_symbol(fde->start, address_bytes());
    dbg_out_difference(fde->end, fde->start, 0, address_bytes());
  }
  cfi_emit_encoded(&fde->lsda, cie->lsda_encoding, false);
  for (cfi_insn *i = first; i != nullptr; i = i->next) output_cfi_insn(i);
  frag_align_fill(static_cast<int>(power), 0, 0);
  symbol_set_value_now(end);
}

void check_closed(cfi_fde *fde) {
  if (fde->end != nullptr) return;
  asm_error("open CFI at the end of file; missing .cfi_endproc directive");
  // An empty range lets the output go on after the error, and it also keeps the second table from
  // reporting the same frame again.
  fde->end = fde->start;
}

}  // namespace

// Writes the recorded frames at the end of assembly, .eh_frame before .debug_frame, and returns to
// the section that was current.
void cfi_write_sections() {
  if (all_fdes == nullptr) return;
  sections_fixed = true;
  // The optimiser must leave the bytes written here alone.
  bool saved_traditional = cfi_traditional_format;
  cfi_traditional_format = true;
  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  bool wide = address_bytes() == 8;
  if ((union_mask & 9) != 0) {
    cfi_open_section(".eh_frame", ALLOC | LOAD | READONLY | DATA, wide ? 3 : 2);
    free_cies();
    for (cfi_fde *fde = all_fdes; fde != nullptr; fde = fde->next) {
      if ((fde->sections & 9) == 0) continue;
      check_closed(fde);
      cfi_insn *first = nullptr;
      cfi_cie *cie = select_cie_for_fde(fde, true, &first, 2);
      // Entries are padded to 4 bytes. On a 64-bit target the last frame of the list is padded to
      // 8, the alignment given to the section.
      unsigned power = fde->next == nullptr && wide ? 3 : 2;
      cfi_write_fde(fde, cie, true, first, power);
    }
  }
  if ((union_mask & 2) != 0) {
    unsigned power = wide ? 3 : 2;
    cfi_open_section(".debug_frame", READONLY | DEBUGGING, power);
    free_cies();
    for (cfi_fde *fde = all_fdes; fde != nullptr; fde = fde->next) {
      if ((fde->sections & 2) == 0) continue;
      check_closed(fde);
      // .debug_frame has no augmentation for these. The frame's own fields are overwritten, so
      // .eh_frame must have been written by now.
      fde->personality_encoding = kOmit;
      fde->lsda_encoding = kOmit;
      cfi_insn *first = nullptr;
      cfi_cie *cie = select_cie_for_fde(fde, false, &first, power);
      cfi_write_fde(fde, cie, false, first, power);
    }
  }
  free_cies();
  cfi_traditional_format = saved_traditional;
  subseg_switch(saved_section, saved_subsection);
}

// ---------------------------------------------------------------------------
// Call-frame advance fragments: the 0x04 opcode byte ends the fragment's
// fixed part (opcode_at names the fragment holding it, var_offset its
// place), the operand is sized by relaxation.

namespace {

// Returns the size change against a fragment that holds the opcode alone: 0, 1, 2 or 4 operand
// bytes, or -1 when the distance is zero and the opcode goes too.
int advance_code(asm_frag *frag) {
  uint32_t factor = frag->subtype >> 3;
  if (factor == 0) asm_internal_error(kSource, __LINE__, "eh_frame_estimate_size_before_relax");
  // Distances are measured in code alignment units: 128 bytes with factor 2 are 64, one too many
  // for the single-byte form.
  uint64_t delta = resolve_symbol_value(frag->var_symbol) / factor;
  if (delta == 0) return -1;
  if (delta < 0x40) return 0;
  if (delta < 0x100) return 1;
  if (delta < 0x10000) return 2;
  return 4;
}

// The low three bits of subtype hold the size code, with 7 standing for -1; the factor lies above
// them.
int stored_code(const asm_frag *frag) {
  int code = static_cast<int>(frag->subtype & 7);
  return code == 7 ? -1 : code;
}

void store_code(asm_frag *frag, int code) {
  frag->subtype = (frag->subtype & ~7u) | static_cast<uint32_t>(code < 0 ? 7 : code);
}

}  // namespace

// The first estimate. It is stored so that eh_frame_relax_step can tell how far the size has moved
// since.
int eh_frame_estimate_size_before_relax(asm_frag *frag) {
  int code = advance_code(frag);
  store_code(frag, code);
  return code;
}

int eh_frame_relax_step(asm_frag *frag) {
  int old_code = stored_code(frag);
  int code = advance_code(frag);
  store_code(frag, code);
  // The growth since the last step, negative when it shrank: from one operand byte to two is 1.
  return code - old_code;
}

// Writes the final opcode and operand once the layout is settled. The size code must still fit the
// distance, or the bytes would not match the space given to them; hence the checks.
void eh_frame_convert_frag(asm_frag *frag) {
  uint32_t factor = frag->subtype >> 3;
  if (factor == 0) asm_internal_error(kSource, __LINE__, "eh_frame_convert_frag");
  uint64_t delta = resolve_symbol_value(frag->var_symbol) / factor;
  // For advances written by hand the opcode may stand in an earlier fragment, so it is reached
  // through opcode_at.
  char *opcode = reinterpret_cast<asm_frag *>(frag->opcode_at)->literal + frag->var_offset;
  char *operand = frag->literal + frag->fixed_size;
  int code = static_cast<int>(frag->subtype & 7);
  switch (code) {
    case 0:
      if (delta >= 0x40) asm_internal_error(kSource, __LINE__, "eh_frame_convert_frag");
      *opcode = static_cast<char>(0x40 | delta);
      break;
    case 1:
      if (delta >= 0x100) asm_internal_error(kSource, __LINE__, "eh_frame_convert_frag");
      *opcode = 0x02;
      *operand = static_cast<char>(delta);
      break;
    case 2:
      if (delta >= 0x10000) asm_internal_error(kSource, __LINE__, "eh_frame_convert_frag");
      *opcode = 0x03;
      number_to_chars_littleendian(operand, delta, 2);
      break;
    // The opcode 0x04 is in place already, so just the operand is written.
    case 4:
      number_to_chars_littleendian(operand, delta, 4);
      break;
    case 7:
      if (delta != 0) asm_internal_error(kSource, __LINE__, "eh_frame_convert_frag");
      // Together with the addition of code 7 below this is -1, which takes the opcode byte away
      // again.
      frag->fixed_size -= 8;
      break;
    default:
      asm_internal_error(kSource, __LINE__, "eh_frame_convert_frag");
  }
  // The operand becomes part of the fixed bytes, and the fragment is an ordinary one from here on.
  frag->fixed_size += code;
  frag_make_plain(frag);
  frag->subtype = 0;
  frag->var_symbol = nullptr;
}

// ---------------------------------------------------------------------------
// Advances written by hand into .eh_frame or .debug_frame: a
// DW_CFA_advance_loc4 whose operand is a label difference is shortened to
// the smallest form.

namespace {

// Follows the data values of a hand-written table to tell opcodes from other data. State 0 waits
// for a length, 1 to 3 pass the CIE pointer, start and range of an FDE, 4 and 5 the augmentation,
// 6 looks for an opcode, 7 for its operand. State 8 gives up until the entry's end symbol is
// defined.
struct frame_walk {
  int state;
  // The CIE at the start of the section is read once, and its answers serve the FDEs that follow.
  bool cie_known;
  int code_align;
  bool z_augmentation;
  asm_symbol *end_symbol;
  asm_frag *opcode_frag;
  int64_t opcode_offset;
  uint64_t augmentation_size;  // unsigned: a LEB128 length may use all 64 bits
  int augmentation_shift;
};

// One walk for each kind of section, so switching between the two does not disturb the state of
// either.
frame_walk eh_walk, debug_walk;
// The section eh_frame_check_value last looked at, and what it found.
const asm_section *known_section;
const char *known_name;
frame_walk *known_walk;
bool known_debug_frame;

// Byte at an offset of the section's subsection 0, across its fragments'
// fixed parts; -1 when absent. *frag_out receives the fragment holding it.
int section_byte(asm_section *section, int64_t offset, asm_frag **frag_out) {
  asm_segment_info *info = segment_info(section);
  asm_frag_chain *chain = info != nullptr ? info->first_chain : nullptr;
  if (chain == nullptr || chain->subsection != 0) return -1;
  for (asm_frag *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
    // The last fragment is still being filled and its fixed_size is not settled, so its length is
    // taken from the write position.
    int64_t fixed = frag == chain->last_frag ? chain->frag_stack.next_free - frag->literal
                                             : frag->fixed_size;
    if (offset < fixed) {
      if (frag_out != nullptr) *frag_out = frag;
      return static_cast<uint8_t>(frag->literal[offset]);
    }
    offset -= fixed;
  }
  return -1;
}

// Reads the CIE at the start of the section from the bytes already emitted. It fails on a layout
// it does not know, and the walk then leaves the entry alone.
bool read_cie_info(frame_walk *walk, asm_section *section, bool debug_frame) {
  int id_byte = debug_frame ? 0xff : 0;
  asm_frag *first = nullptr;
  // The id follows the 4-byte length. Its four bytes must lie in one fragment.
  for (int i = 0; i < 4; ++i) {
    asm_frag *holder = nullptr;
    if (section_byte(section, 4 + i, &holder) != id_byte) return false;
    if (i == 0) first = holder;
    if (holder != first) return false;
  }
  if (section_byte(section, 8, nullptr) != 1) return false;
  std::string augmentation;
  int64_t at = 9;
  for (;;) {
    int c = section_byte(section, at++, nullptr);
    if (c < 0) return false;
    if (c == 0) break;
    // The text is capped, but the loop runs on to the terminating NUL, because the position after
    // it matters.
    if (augmentation.size() < 9) augmentation += static_cast<char>(c);
  }
  // This old form has an address-sized field after the text. Its size comes from the fixup at that
  // place, or is 4 if there is none.
  if (augmentation == "eh") {
    unsigned size = 4;
    asm_frag *holder = nullptr;
    section_byte(section, at, &holder);
    asm_segment_info *info = segment_info(section);
    for (asm_fixup *fix = info->first_chain->fix_head; fix != nullptr; fix = fix->next) {
      if (fix->frag != holder) continue;
      int64_t base = 0;
      // The fixup's place counted from the section start.
      for (asm_frag *f = info->first_chain->first_frag; f != nullptr && f != holder; f = f->next)
        base += f->fixed_size;
      if (base + static_cast<int64_t>(fix->where) == at) size = fix->size;
    }
    at += size;
  } else if (!augmentation.empty() && augmentation[0] != 'z') {
    return false;
  }
  int factor = section_byte(section, at, nullptr);
  if (factor < 0) return false;
  // A factor of more than one LEB128 byte is stored as 0, which matches neither the "== 1" nor the
  // "> 1" case later, so differences are not shortened.
  walk->code_align = (factor & 0x80) != 0 ? 0 : factor;
  walk->z_augmentation = !augmentation.empty() && augmentation[0] == 'z';
  walk->cie_known = true;
  return true;
}

bool constant_value(const asm_expr *e, int64_t *value) {
  if (e->op != EXPR_CONSTANT) return false;
  *value = e->add_number;
  return true;
}

void close_advance(frame_walk *walk, asm_symbol *difference, uint32_t factor) {
  frag_close_variable(FRAG_CFA, 4, 0, factor << 3, difference, walk->opcode_offset,
                      reinterpret_cast<char *>(walk->opcode_frag));
}

}  // namespace

// Looks at each data value before it is emitted. 1 means that the value has been dealt with and
// must not be written; 0 means that the caller writes *nbytes bytes, a count that may have been
// lowered here.
int eh_frame_check_value(asm_expr *e, int *nbytes) {
  if (cfi_traditional_format || current_section == nullptr) return 0;
  // Every data value passes here: which frame section the current one is,
  // if any, is decided once per section (and name) in a row.
  const char *name = current_section->name;
  if (current_section != known_section || name != known_name) {
    known_section = current_section;
    known_name = name;
    known_walk = nullptr;
    known_debug_frame = false;
    // Suffixed names such as ".eh_frame.x" count, but not ".eh_frame_hdr", which holds no frame
    // entries.
    if (std::strncmp(name, ".eh_frame", 9) == 0 && name[9] != '_') {
      known_walk = &eh_walk;
    } else if (std::strncmp(name, ".debug_frame", 12) == 0) {
      known_walk = &debug_walk;
      known_debug_frame = true;
    }
  }
  frame_walk *walk = known_walk;
  bool debug_frame = known_debug_frame;
  if (walk == nullptr) return 0;
  // The entry's end label has been reached, so the next value starts a new entry, even after state
  // 8.
  if (walk->state != 0 && walk->end_symbol != nullptr && S_IS_DEFINED(walk->end_symbol))
    walk->state = 0;
  int64_t value = 0;
  switch (walk->state) {
    case 0:
      // A length is recognised by its form: four bytes, as a symbol or as a difference whose first
      // symbol is not defined yet. That symbol marks the end of the entry.
      if (*nbytes == 4 && (e->op == EXPR_SYMBOL ||
                           (e->op == EXPR_SUBTRACT && !S_IS_DEFINED(e->add_symbol)))) {
        walk->end_symbol = e->add_symbol;
        walk->state = 1;
      }
      break;
    case 1:
    case 2:
      ++walk->state;
      break;
    case 3:
      if (!walk->cie_known && !read_cie_info(walk, current_section, debug_frame)) {
        walk->state = 8;
        break;
      }
      walk->augmentation_size = 0;
      walk->augmentation_shift = 0;
      walk->state = walk->z_augmentation ? 4 : 6;
      break;
    case 4:
      // A count of -1 marks a LEB128 value that arrives whole. A length written byte by byte is
      // put together from seven bits at a time instead.
      if (*nbytes == -1 && constant_value(e, &value)) {
        walk->augmentation_size = static_cast<uint64_t>(value);
        walk->state = 5;
      } else if (*nbytes == 1 && constant_value(e, &value)) {
        // The tenth byte still holds bit 63.
        if (walk->augmentation_shift < 64)
          walk->augmentation_size |= static_cast<uint64_t>(value & 0x7f) << walk->augmentation_shift;
        walk->augmentation_shift += 7;
        if ((value & 0x80) == 0) walk->state = 5;
      } else {
        walk->state = 8;
      }
      // An empty augmentation has no data to wait for.
      if (walk->state == 5 && walk->augmentation_size == 0) walk->state = 6;
      break;
    case 5:
      // A LEB128 value has no size known here, so the rest of the augmentation could not be
      // counted.
      if (*nbytes < 0) {
        walk->state = 8;
        break;
      }
      // Data running past the augmentation is an error, not a wrap.
      if (static_cast<uint64_t>(*nbytes) > walk->augmentation_size) {
        walk->state = 8;
        break;
      }
      walk->augmentation_size -= static_cast<uint64_t>(*nbytes);
      if (walk->augmentation_size == 0) walk->state = 6;
      break;
    case 6:
      // 4 is the opcode with a 4-byte distance, the one form that can be shortened. Room is made
      // before its place is noted, so that the byte lands in the fragment noted here.
      if (*nbytes == 1 && constant_value(e, &value) && value == 4) {
        frag_ensure_room(1);
        walk->opcode_frag = current_frag;
        walk->opcode_offset = frag_current_offset();
        walk->state = 7;
      }
      break;
    case 7: {
      // Whatever the operand is, the walk then looks for the next opcode.
      walk->state = 6;
      if (*nbytes != 4) break;
      char *opcode = walk->opcode_frag->literal + walk->opcode_offset;
      // A known distance is shortened at once by rewriting the opcode: 16 becomes the single byte
      // 0x50 and no operand, while 300 becomes opcode 0x03 with two bytes.
      if (constant_value(e, &value)) {
        if (value < 0x40) {
          *opcode = static_cast<char>(0x40 | value);
          return 1;
        }
        if (value < 0x100) {
          *opcode = 0x02;
          *nbytes = 1;
        } else if (value < 0x10000) {
          *opcode = 0x03;
          *nbytes = 2;
        }
      } else if (e->op == EXPR_SUBTRACT && walk->code_align == 1) {
        asm_expr copy = *e;
        // The distance is not known yet, so the operand is left to relaxation, as for the advances
        // from the directives.
        close_advance(walk, expr_to_symbol(&copy), 1);
        return 1;
      } else if ((e->op == EXPR_DIVIDE || e->op == EXPR_SHIFT_RIGHT) && walk->code_align > 1) {
        // With a larger code alignment the source divides the difference itself: (a - b) / 2 or (a
        // - b) >> 1 for a factor of 2.
        asm_symbol *left = e->add_symbol != nullptr ? symbol_full_form(e->add_symbol) : nullptr;
        asm_symbol *right = e->op_symbol;
        if (left == nullptr || right == nullptr) break;
        asm_expr *difference = symbol_get_value_expression(left);
        if (difference->op != EXPR_SUBTRACT || !symbol_constant_p(right) ||
            S_GET_SEGMENT(right) != absolute_section)
          break;
        int64_t divisor = static_cast<int64_t>(S_GET_VALUE(right));
        int64_t factor = walk->code_align;
        int log2 = 0;
        while ((int64_t{1} << log2) < factor && log2 < 62) ++log2;
        // The divisor must be the factor itself, or the shift its exact logarithm; otherwise the
        // operand stays as written.
        bool fits = e->op == EXPR_DIVIDE ? divisor == factor
                                         : (int64_t{1} << log2) == factor && divisor == log2;
        if (!fits) break;
        // The undivided difference is stored, because relaxation divides by the factor again.
        asm_expr copy = *difference;
        close_advance(walk, expr_to_symbol(&copy), static_cast<uint32_t>(factor));
        return 1;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

// The remembered section must be cleared too: a new run could reuse its address and would then
// inherit the old answer.
void eh_frame_walk_reset() {
  eh_walk = frame_walk{};
  debug_walk = frame_walk{};
  known_section = nullptr;
  known_name = nullptr;
  known_walk = nullptr;
  known_debug_frame = false;
}
