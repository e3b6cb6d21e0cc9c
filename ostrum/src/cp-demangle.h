// Shared inside the C++ demangler: the parser's state and productions, used
// by the printer's entry points and by the node interface.
#pragma once

#include <ostrum/demangle.h>

#include <cstdint>

// Input length above which the entry points refuse a name unless told not to.
constexpr int32_t OSTRUM_DM_MAX_INPUT = 1024;
// Open function types allowed while parsing unless told not to.
constexpr int32_t OSTRUM_DM_MAX_FUNCTION_DEPTH = 2048;
// Nesting of the recursive productions (types, names, encodings, expressions,
// special names, template arguments). Not lifted by OSTRUM_DEMANGLE_NO_LIMIT:
// a hostile name must never run the parser off the end of the stack.
constexpr int32_t OSTRUM_DM_MAX_NESTING = 4096;

struct ostrum_dm_parser {
  const char *start;
  const char *end;
  uint32_t options;
  const char *cursor;
  ostrum_demangle_node *nodes;
  int32_t nodes_used;
  int32_t node_capacity;
  ostrum_demangle_node **subs;
  int32_t subs_used;
  int32_t sub_capacity;
  ostrum_demangle_node *last_name;
  int32_t in_expression;
  int32_t in_conversion;
  int32_t function_depth;
  int32_t nesting;
};

void ostrum_dm_init_parser(const char *text, uint32_t options, size_t length, ostrum_dm_parser *parser);
ostrum_demangle_node *ostrum_dm_mangled_name(ostrum_dm_parser *p, int top_level);
ostrum_demangle_node *ostrum_dm_type(ostrum_dm_parser *p);
ostrum_demangle_node *ostrum_dm_encoding(ostrum_dm_parser *p, int top_level);
ostrum_demangle_node *ostrum_dm_special_name(ostrum_dm_parser *p);
// The "_GLOBAL_" constructor and destructor list form; the caller has checked
// the prefix.
ostrum_demangle_node *ostrum_dm_global_list_name(ostrum_dm_parser *p);

ostrum_demangle_node *ostrum_dm_make_node(ostrum_dm_parser *p, int32_t kind, ostrum_demangle_node *left,
                                          ostrum_demangle_node *right);
ostrum_demangle_node *ostrum_dm_make_name(ostrum_dm_parser *p, const char *text, int32_t length);

// Length of the "_GLOBAL_" prefix of a constructor or destructor list name
// ("_GLOBAL_", one of "._$", "I" or "D", "_"), or 0 when text has none.
int ostrum_dm_global_prefix(const char *text, size_t length);

// True for the function-qualifier kinds 28-32, 77, 79 and 80.
inline bool ostrum_dm_is_function_qualifier(int32_t kind) {
  return (kind >= OSTRUM_DN_RESTRICT_FN && kind <= OSTRUM_DN_RVALUE_FN) || kind == OSTRUM_DN_TRANSACTION_SAFE ||
         kind == OSTRUM_DN_NOEXCEPT || kind == OSTRUM_DN_THROW_SPEC;
}
