// Shared helpers of the linker-script tests: a fresh link model, parsing a text as a
// script, and exact-text matching of standard error in death tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/link.h>

#include "zelk/zelklang.h"

inline void fresh_link() {
  ostrum_set_program_name("zelk");
  lexer_reset();
  zelk_conf = zelk_config{};
  zelk_opts = zelk_options{};
  zelk_state = zelk_run_state{};
  zelk_current_input_flags = zelk_input_flags{};
  zelk_link_info = vexa_link_info{};
  expld = zelk_expr_state{};
  zelk_lang_init();
}

// Parses text as a linker script read from a source of that name.
inline int parse_script(const char *text, const char *name = "s.ld") {
  lexer_push_string(text, name, 1);
  script_parser_input = 1;
  return script_parse();
}

// A regular expression that matches exactly this text.
inline std::string exact(const std::string &text) {
  std::string out = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

// The statements of a list, in order.
inline std::vector<zelk_statement *> statements(zelk_statement *first) {
  std::vector<zelk_statement *> v;
  for (zelk_statement *s = first; s; s = s->next) v.push_back(s);
  return v;
}

// The assignments of the top-level statement list.
inline std::vector<zelk_expr_node *> top_assignments() {
  std::vector<zelk_expr_node *> v;
  for (zelk_statement *s : statements(zelk_statement_list.head))
    if (s->kind == stmt_assignment) v.push_back(reinterpret_cast<zelk_stmt_assignment *>(s)->exp);
  return v;
}
