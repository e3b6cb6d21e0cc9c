// Shared helpers of the linker-script tests: a fresh link model, parsing a text as a
// script, and exact-text matching of standard error in death tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/link.h>

#include "zelk/zelkemul.h"
#include "zelk/zelklang.h"

// A neutral emulation for the model's tests: every hook does nothing, every optional slot is
// empty, so the tests see the link model alone.
inline void test_emulation_noop() {}
inline void test_emulation_command(const char *) {}
inline const char *test_emulation_target(int, char **) { return "elf32-littleriscv"; }
inline const char *test_emulation_script(int *is_file) {
  *is_file = 0;
  return "";
}
inline const zelk_emulation zelk_test_emulation = [] {
  zelk_emulation e{};
  e.pre_parse_setup = test_emulation_noop;
  e.syslib_command = test_emulation_command;
  e.hll_command = test_emulation_command;
  e.post_parse_setup = test_emulation_noop;
  e.inputs_opened = test_emulation_noop;
  e.relocs_checked = test_emulation_noop;
  e.orphans_pending = test_emulation_noop;
  e.allocation_done = test_emulation_noop;
  e.choose_output_arch = test_emulation_noop;
  e.pick_default_target = test_emulation_target;
  e.allocation_pending = test_emulation_noop;
  e.builtin_script = test_emulation_script;
  e.emul_name = "test";
  e.default_target_name = "elf32-littleriscv";
  e.link_finished = test_emulation_noop;
  return e;
}();

inline void fresh_link() {
  current_emulation = &zelk_test_emulation;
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
