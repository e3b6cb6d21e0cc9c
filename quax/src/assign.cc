// Assignments in statement form, the .set family of directives and .globl.

#include "assign.h"

#include <cstdlib>

#include <vexa/section.h>

#include "directives.h"
#include "expr.h"
#include "messages.h"
#include "read.h"
#include "space.h"
#include "subsegs.h"
#include "symbols.h"

namespace {

// A section whose symbols are places in contents: neither one of the
// assembler's pseudo-sections nor absolute, undefined or common.
bool is_normal_section(asm_section *section) {
  return section != absolute_section && section != undefined_section && section != expr_section &&
         section != reg_section && !vexa_is_com_section(section);
}

// The symbol's full record (a small local symbol is converted first).
asm_symbol *full_record(asm_symbol *symbol) {
  if (symbol_is_small(symbol)) return local_symbol_convert(symbol);
  return symbol;
}

// Keeps the expression itself as the symbol's value instead of a number worked out now. The
// section passed in tells the two cases apart: undefined for one symbol plus a number,
// expr_section for everything with an operator. No real fragment applies yet, hence the fragment
// at address zero.
void set_to_expression_section(asm_symbol *symbol, const asm_expr *e, asm_section *section) {
  S_SET_SEGMENT(symbol, section);
  symbol_set_value_expression(symbol, e);
  symbol_set_frag(symbol, &zero_address_frag);
}

}  // namespace

// Reads the operand at the cursor and gives its value to the symbol. The first switch reports bad
// operands and folds simple differences; the second stores the result by kind. The
// forward-reference flag must be set before the call, because it selects the parser and forbids
// early folding.
void set_symbol_from_expression(asm_symbol *symbol) {
  symbol = full_record(symbol);
  bool forward = S_IS_FORWARD_REF(symbol);
  asm_expr e{};
  if (forward)
    deferred_expression(&e);
  else
    expression(&e);

  switch (e.op) {
    case EXPR_ILLEGAL:
      asm_error("illegal expression");
      break;
    case EXPR_ABSENT:
      asm_error("missing expression");
      break;
    case EXPR_BIG:
      // For a bignum add_number is its digit count, so a count of zero or less marks a floating
      // point number.
      if (e.add_number > 0)
        asm_error("bignum invalid");
      else
        asm_error("floating point number invalid");
      break;
    case EXPR_SUBTRACT:
      // Two places in one fragment are a known distance apart already.
      if (!forward && e.add_symbol && e.op_symbol &&
          is_normal_section(S_GET_SEGMENT(e.add_symbol)) &&
          symbol_get_frag(e.add_symbol) == symbol_get_frag(e.op_symbol)) {
        // With a at 12, b at 4 and the operand a - b + 3, add_number goes from 3 to 11 and the
        // result is a plain constant.
        e.add_number += static_cast<int64_t>(S_GET_VALUE(e.add_symbol) - S_GET_VALUE(e.op_symbol));
        e.op = EXPR_CONSTANT;
        e.add_symbol = nullptr;
        e.op_symbol = nullptr;
      }
      break;
    default:
      break;
  }

  // Tested only after the operand has been read, so the cursor is already past it when this
  // returns.
  if (symbol_section_p(symbol)) {
    asm_error("attempt to set value of section symbol");
    return;
  }

  switch (e.op) {
    case EXPR_ILLEGAL:
    case EXPR_ABSENT:
    case EXPR_BIG:
      // A bad operand has been reported above; the symbol still becomes absolute zero, so it ends
      // up with a value.
      e.op = EXPR_CONSTANT;
      e.add_number = 0;
      e.add_symbol = nullptr;
      e.op_symbol = nullptr;
      [[fallthrough]];
    case EXPR_CONSTANT:
      S_SET_SEGMENT(symbol, absolute_section);
      symbol_set_value_expression(symbol, &e);
      symbol_set_frag(symbol, &zero_address_frag);
      break;

    case EXPR_REGISTER:
      if (S_IS_EXTERNAL(symbol)) {
        asm_error("can't equate global symbol `%s' with register name", S_GET_NAME(symbol));
        return;
      }
      S_SET_SEGMENT(symbol, reg_section);
      symbol_set_value_expression(symbol, &e);
      symbol_set_frag(symbol, &zero_address_frag);
      break;

    case EXPR_SYMBOL: {
      asm_symbol *s = e.add_symbol;
      asm_section *section = S_GET_SEGMENT(s);
      // With x at 8, x = x + 4 leaves 12; section and fragment stay as they are.
      if (s == symbol && !(section == undefined_section && symbol_constant_p(s))) {
        // x = x + n moves x by n.
        *symbol_value_number_ref(symbol) += e.add_number;
        break;
      }
      // The value is taken now: s at 16 plus 4 gives 20, in the section and fragment of s. Forward
      // references and undefined symbols go on to the deferred form below.
      if (s != symbol && !forward && section != undefined_section) {
        if (vexa_is_com_section(section)) {
          asm_error("`%s' can't be equated to common symbol `%s'", S_GET_NAME(symbol), S_GET_NAME(s));
          return;
        }
        uint64_t value = S_GET_VALUE(s) + static_cast<uint64_t>(e.add_number);
        S_SET_SEGMENT(symbol, section);
        S_SET_VALUE(symbol, value);
        symbol_set_frag(symbol, symbol_get_frag(s));
        symbol_copy_attributes(symbol, s);
        break;
      }
      set_to_expression_section(symbol, &e, undefined_section);
      symbol_copy_attributes(symbol, s);
      break;
    }

    default:
      set_to_expression_section(symbol, &e, expr_section);
      break;
  }
}

// Mode 0 makes the symbol volatile, so it may be assigned again; a negative mode makes it a
// forward reference; a positive mode sets neither flag. Assigning to "." moves the location
// instead.
void assign_symbol_value(const char *name, int mode) {
  if (name[0] == '.' && name[1] == 0) {
    asm_expr e;
    asm_section *section = read_location_target(&e);
    move_location(section, &e, 0);
    return;
  }

  asm_symbol *symbol = symbol_lookup_or_new(name);
  if (S_IS_DEFINED(symbol) || symbol_equated_p(symbol)) {
    // A volatile symbol passes in mode 0 without the redefinable test, which the other modes must
    // meet. The new value then goes to the record symbol_clone returns.
    if (mode == 0 && S_IS_VOLATILE(symbol)) {
      symbol = symbol_clone(symbol, true);
    } else if (!S_IS_REDEFINABLE(symbol)) {
      asm_error("symbol `%s' is already defined", name);
      skip_rest_of_statement();
      --read_cursor;  // the caller checks the statement's end
      return;
    } else if (S_IS_VOLATILE(symbol)) {
      symbol = symbol_clone(symbol, true);
    }
  }
  symbol = full_record(symbol);
  if (mode == 0)
    S_SET_VOLATILE(symbol);
  else if (mode < 0)
    S_SET_FORWARD_REF(symbol);
  set_symbol_from_expression(symbol);
}

void assign_statement(char *name, int reassign) {
  // The cursor is on the NUL that replaced the name's delimiter: a blank
  // before "=", or the "=" itself.
  ++read_cursor;
  // For "x = 5" this steps over the "="; for "x=5" the cursor is already on the 5. For "x == 5"
  // the next line takes the second "=".
  if (*read_cursor == '=') ++read_cursor;
  if (reassign < 0 && *read_cursor == '=') ++read_cursor;
  while (*read_cursor == ' ' || *read_cursor == '\t') ++read_cursor;
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  assign_symbol_value(name, reassign < 0 ? -1 : 0);
  // The statement's end is checked while the comment is still cut off, and only then is the text
  // put back.
  if (cut) {
    expect_statement_end();
    mri_restore_comment(cut, saved);
  }
}

void pseudo_equate(int mode) {
  char *name = read_name_copy();
  if (name == nullptr) return;
  if (*read_cursor != ',') {
    asm_error("expected comma after \"%s\"", name);
    skip_rest_of_statement();
    std::free(name);
    return;
  }
  ++read_cursor;
  assign_symbol_value(name, mode);
  expect_statement_end();
  std::free(name);
}

void pseudo_global(int) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  for (;;) {
    char *name = read_name_copy();
    if (name == nullptr) {
      mri_restore_comment(cut, saved);
      return;
    }
    S_SET_EXTERNAL(symbol_lookup_or_new(name));
    std::free(name);
    if (*read_cursor == ' ') ++read_cursor;
    if (*read_cursor != ',') break;
    ++read_cursor;
    if (*read_cursor == ' ') ++read_cursor;
    // A comma with no name after it ends the list without an error here.
    if (is_end_char(*read_cursor)) break;
  }
  expect_statement_end();
  mri_restore_comment(cut, saved);
}
