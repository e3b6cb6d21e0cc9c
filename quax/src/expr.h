// The expression parser: reads an expression at read_cursor into an
// asm_expr, folds what can be folded at once and leaves the rest as a tree of
// expression symbols that symbol resolution and fixups finish later.
#pragma once

#include <cstdint>

#include "as.h"

struct flonum;

enum expr_mode : int {
  EXPR_MODE_EVALUATE = 0,  // fold completely before returning
  EXPR_MODE_NORMAL = 1,
  EXPR_MODE_DEFER = 2,     // keep symbols as symbols (.eqv, "==")
};

// The digits of the current bignum, 16 bits each, least significant first.
// A bignum result lives here until the next literal is read.
constexpr int BIG_DIGIT_COUNT = 20;
extern uint16_t big_digits[BIG_DIGIT_COUNT];

// The floating literal last read in an expression; EXPR_BIG results with
// add_number <= 0 refer to it.
extern flonum expr_float_value;

// Binding strength of each operator code; higher binds tighter.
extern uint8_t operator_rank[EXPR_TARGET_32 + 1];

// Deepest nesting of operands and sub-expressions the parser follows; deeper
// input gives an error instead of exhausting the stack.
constexpr int EXPR_MAX_DEPTH = 2000;

// Whether the stack the run was given is nearly used up: the recursive
// readers (expressions, symbol snapshots) stop one level early then, as at
// EXPR_MAX_DEPTH, so a small stack limit gives the same message, not a crash.
// What is kept back covers the deepest call a stopped level still makes (the
// message, the clean-up).
constexpr unsigned long EXPR_STACK_RESERVE = 64 * 1024;
bool expr_stack_low();

// The fragment and offset of "." remembered at the start of the outermost
// expression; resolving "." inside it uses them.
extern asm_frag *expr_dot_frag;
extern int64_t expr_dot_value;

// Run once by main: settles the ranks of the multiplicative operators.
void expr_set_up();
// Forgets the expression symbols' origins and the parser state (tests).
void expr_reset();
// Lets a target give a rank to its own operator codes 30-61.
void expr_set_rank(int code, int rank);

// Parses an expression whose operators bind tighter than rank; returns the
// result's section (absolute for a constant).
asm_section *parse_expression(int rank, asm_expr *result, int mode);
asm_section *expression(asm_expr *e);               // rank 0, normal
asm_section *expression_and_evaluate(asm_expr *e);  // rank 0, evaluate
asm_section *deferred_expression(asm_expr *e);      // rank 0, defer
// One operand with its unary operators.
asm_section *parse_operand(asm_expr *e, int mode);
// A number literal at the cursor in the given radix.
void integer_constant(int radix, asm_expr *e);
// The operator at the cursor (EXPR_ILLEGAL for none) and its length.
int scan_operator(int *length);

// Resolves e as far as the symbols' current values allow without changing
// any symbol; 1 when e was rewritten, 0 when it cannot be resolved yet.
int fold_expression(asm_expr *e);

// A symbol whose value is e (add_symbol itself for a plain symbol plus 0).
asm_symbol *expr_to_symbol(asm_expr *e);
// The source position where the parser made an expression symbol: 1 and the
// place, or 0.
int expr_symbol_origin(asm_symbol *symbol, const char **file, unsigned *line);
// The value of ".".
void current_location_expr(asm_expr *e);
// An expression symbol for "." that later changes of "." do not affect.
asm_symbol *dot_expr_symbol();
// An expression symbol for an unsigned constant.
asm_symbol *unsigned_constant_symbol(uint64_t value);
// Parses one operand in normal mode and returns its add_number.
int64_t read_single_operand_value();
