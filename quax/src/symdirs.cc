// .lsym and .weakref.

#include "symdirs.h"

#include <cstdlib>
#include <string>

#include <ostrum/chars.h>
#include <vexa/section.h>

#include "common-symbols.h"
#include "expr.h"
#include "frags.h"
#include "obj-elf.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"

namespace {

void skip_blank() {
  if (*read_cursor == ' ' || *read_cursor == '\t') ++read_cursor;
}

// Makes symbol stand for target plus 0 in section, on the zero-address
// fragment.
void equate_to(asm_symbol *symbol, asm_symbol *target, asm_section *section) {
  asm_expr e{};
  e.op = EXPR_SYMBOL;
  e.add_symbol = target;
  e.add_number = 0;
  S_SET_SEGMENT(symbol, section);
  symbol_set_value_expression(symbol, &e);
  symbol_set_frag(symbol, &zero_address_frag);
}

}  // namespace

void pseudo_lsym(int) {
  char *name = read_name_copy();
  if (!name) return;
  if (*read_cursor != ',') {
    asm_error("expected comma after \"%s\"", name);
    std::free(name);
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  asm_expr e;
  expression_and_evaluate(&e);
  if (e.op != EXPR_CONSTANT && e.op != EXPR_REGISTER) {
    asm_error("bad expression");
    std::free(name);
    skip_rest_of_statement();
    return;
  }
  asm_symbol *symbol = symbol_lookup_or_new(name);
  if (S_GET_SEGMENT(symbol) == undefined_section) {
    S_SET_SEGMENT(symbol, e.op == EXPR_CONSTANT ? absolute_section : reg_section);
    S_SET_VALUE(symbol, static_cast<uint64_t>(e.add_number));
  } else {
    asm_error("symbol `%s' is already defined", name);
  }
  std::free(name);
  expect_statement_end();
}

void s_weakref(int) {
  char *name = read_name_copy();
  if (!name) return;
  asm_symbol *alias = symbol_lookup_or_new(name);
  std::free(name);
  if (S_IS_DEFINED(alias) || symbol_equated_p(alias)) {
    if (!S_IS_VOLATILE(alias)) {
      asm_error("symbol `%s' is already defined", S_GET_NAME(alias));
      skip_rest_of_statement();
      return;
    }
    alias = symbol_clone(alias, true);
    S_CLEAR_VOLATILE(alias);
  }
  skip_blank();
  if (*read_cursor != ',') {
    asm_error("expected comma after \"%s\"", S_GET_NAME(alias));
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  skip_blank();
  char *target_name = read_name_copy();
  if (!target_name) return;
  asm_symbol *target = symbol_lookup_noref(target_name, true);
  if (!target) {
    target = symbol_lookup_or_new(target_name);
    S_SET_WEAKREFD(target);
  } else {
    // Follow the aliases the target already stands for; one that leads back
    // here would make the alias its own target.
    asm_symbol *s = target;
    // Every step goes to a different symbol of a finite table or reaches the
    // alias; the bound only guards against a chain that loops elsewhere.
    for (int steps = 0; S_IS_WEAKREFR(s) && s != alias && steps < 1000000; ++steps) {
      asm_expr *value = symbol_get_value_expression(s);
      if (value->op != EXPR_SYMBOL || value->add_number != 0)
        asm_internal_error("symdirs", __LINE__, "s_weakref");
      s = value->add_symbol;
    }
    if (s == alias) {
      std::string loop = std::string(S_GET_NAME(alias)) + " => " + S_GET_NAME(target);
      for (s = target; s != alias;) {
        s = symbol_get_value_expression(s)->add_symbol;
        loop += " => ";
        loop += S_GET_NAME(s);
      }
      asm_error("%s: would close weakref loop: %s", S_GET_NAME(alias), loop.c_str());
      std::free(target_name);
      skip_rest_of_statement();
      return;
    }
  }
  std::free(target_name);
  equate_to(alias, target, undefined_section);
  S_SET_WEAKREFR(alias);
  expect_statement_end();
}

void pseudo_comm(int parameter) { define_common_symbol(parameter, nullptr); }

void pseudo_lcomm(int parameter) { define_common_symbol(parameter, allocate_local_common); }

void pseudo_mri_common(int) {
  if (!mri_mode) {
    pseudo_comm(0);
    return;
  }
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  skip_blank();
  // A name that starts with digits is made unique per label: the digits
  // followed by the label of the statement.
  std::string name;
  if (ostrum_char_is(*read_cursor, OSTRUM_CHAR_DIGIT)) {
    while (ostrum_char_is(*read_cursor, OSTRUM_CHAR_DIGIT)) name += *read_cursor++;
    if (statement_label) name += S_GET_NAME(statement_label);
  } else {
    char *start = nullptr;
    char delimiter = scan_name(&start);
    name = start;
    restore_delimiter(delimiter);
  }
  if (name.empty()) {
    // A nameless global block would reach the object as a symbol nobody
    // can name.
    asm_error("expected symbol name");
    skip_rest_of_statement();
    mri_restore_comment(cut, saved);
    return;
  }
  asm_symbol *symbol = symbol_lookup_or_new(name.c_str());
  int64_t align = 0;
  if (*read_cursor == ',') {
    ++read_cursor;
    align = read_absolute_value();
  }
  if (S_IS_DEFINED(symbol) && !S_IS_COMMON(symbol)) {
    asm_error("symbol `%s' is already defined", S_GET_NAME(symbol));
    skip_rest_of_statement();
    mri_restore_comment(cut, saved);
    return;
  }
  S_SET_EXTERNAL(symbol);
  S_SET_SEGMENT(symbol, vexa_com_section);
  pending_mri_common = symbol;
  if (align != 0) obj_elf_symbol_align_set(symbol, static_cast<uint64_t>(align));
  if (statement_label) {
    // The label names the block itself.
    equate_to(statement_label, symbol, expr_section);
  }
  // The type fields that may follow are read and ignored.
  for (int i = 0; i < 2 && *read_cursor == ','; ++i) {
    ++read_cursor;
    if (!is_end_char(*read_cursor)) ++read_cursor;
  }
  expect_statement_end();
  mri_restore_comment(cut, saved);
}
