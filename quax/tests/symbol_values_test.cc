// Symbol values: operators folded by resolution (with the mended corner
// cases), equates kept for relocations, loops, operand-section and division
// errors, provisional resolution, deep chains, and reassignment of volatile
// symbols.

#include <climits>
#include <string>
#include <vector>

#include "symbol_fixture.h"

namespace {

// Builds symbols whose values are expressions and checks what resolution makes of them. Most tests
// create operands, join them with operation or a hand-made expression, then call
// resolve_all_final, which turns finalize_symbols on and walks the symbol chain and the small
// symbols. Calling resolve_symbol_value before that gives a provisional answer and leaves the
// symbols as they were. Messages are captured as text, and the error counter shows that nothing is
// reported twice.
class SymbolValuesTest : public SymbolFixture {};

// One operator with its two operands and the signed 64-bit result, which wraps on overflow.
struct operation_case {
  int op;
  int64_t left;
  int64_t right;
  int64_t expected;
};

TEST_F(SymbolValuesTest, OperatorsOnAbsoluteOperands) {
  // Comparisons give -1 for true, while the logical operators give 1. Overflow wraps: INT64_MAX *
  // 2 is -2. INT64_MIN divided by -1 stays INT64_MIN with remainder 0, a case that is undefined
  // for plain C++ operators. Division truncates toward zero, so -7 / 2 is -3 with remainder -1.
  // The or-not row computes 0 | ~(-2) = 1.
  const operation_case cases[] = {
      {EXPR_MULTIPLY, 6, 7, 42},
      {EXPR_MULTIPLY, INT64_MAX, 2, -2},
      {EXPR_DIVIDE, -7, 2, -3},
      {EXPR_DIVIDE, INT64_MIN, -1, INT64_MIN},
      {EXPR_MODULUS, -7, 2, -1},
      {EXPR_MODULUS, INT64_MIN, -1, 0},
      {EXPR_SHIFT_LEFT, 1, 63, INT64_MIN},
      {EXPR_SHIFT_RIGHT, -8, 1, -4},
      {EXPR_BIT_OR, 0x10, 0x01, 0x11},
      {EXPR_BIT_OR_NOT, 0, -2, 1},
      {EXPR_BIT_XOR, 0x6, 0x3, 0x5},
      {EXPR_BIT_AND, 0x6, 0x3, 0x2},
      {EXPR_ADD, INT64_MAX, 1, INT64_MIN},
      {EXPR_SUBTRACT, INT64_MIN, 1, INT64_MAX},
      {EXPR_EQUAL, 3, 3, -1},
      {EXPR_EQUAL, 3, 4, 0},
      {EXPR_NOT_EQUAL, 3, 3, 0},
      {EXPR_NOT_EQUAL, 3, 4, -1},
      {EXPR_LESS, -1, 0, -1},
      {EXPR_LESS_EQUAL, 2, 2, -1},
      {EXPR_GREATER_EQUAL, -3, 2, 0},
      {EXPR_GREATER, 5, -5, -1},
      {EXPR_LOGICAL_AND, 2, 3, 1},
      {EXPR_LOGICAL_AND, 2, 0, 0},
      {EXPR_LOGICAL_OR, 0, 0, 0},
      {EXPR_LOGICAL_OR, 0, 9, 1},
  };
  // The symbols share the name r, so the name table can't tell them apart; the pointers are kept
  // in case order instead.
  std::vector<asm_symbol *> results;
  for (const auto &c : cases)
    results.push_back(operation("r", c.op, constant("l", c.left), constant("k", c.right)));
  EXPECT_EQ(resolve_all_final(), "");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << " op " << cases[i].op);
    EXPECT_EQ(value_of(results[i]), cases[i].expected);
    EXPECT_EQ(S_GET_SEGMENT(results[i]), absolute_section);
    EXPECT_TRUE(symbol_resolved_p(results[i]));
  }
  EXPECT_EQ(asm_error_count(), 0u);
}

// A count known only at resolution takes its low six bits, without a word;
// ">>" keeps the sign.
TEST_F(SymbolValuesTest, ShiftCountsTakeTheirLowSixBits) {
  // 65 & 63 is 1, so this is 1 << 1 = 2.
  asm_symbol *left = operation("a", EXPR_SHIFT_LEFT, constant("one", 1), constant("n", 65));
  // 64 & 63 is 0, so the value passes through unshifted.
  asm_symbol *right = operation("b", EXPR_SHIFT_RIGHT, constant("m", -8), constant("n", 64));
  // The low six bits of -1 are all set, giving a count of 63 and a result with only the sign bit
  // set.
  asm_symbol *negative = operation("c", EXPR_SHIFT_LEFT, constant("one", 1), constant("n", -1));
  asm_symbol *sign = operation("d", EXPR_SHIFT_RIGHT, constant("m", -8), constant("n", 65));
  EXPECT_EQ(resolve_all_final(), "");
  EXPECT_EQ(value_of(left), 2);
  EXPECT_EQ(value_of(right), -8);
  EXPECT_EQ(value_of(negative), INT64_MIN);
  EXPECT_EQ(value_of(sign), -4);
  EXPECT_EQ(asm_warning_count(), 0u);
  EXPECT_EQ(asm_error_count(), 0u);
}

TEST_F(SymbolValuesTest, DivisionByZeroIsReportedAndDividesByOne) {
  // After the report the divisor counts as 1, so 1 / 0 ends as 1 and 7 % 0 as 0. Resolution
  // carries on, which lets both errors show in one pass.
  asm_symbol *q = operation("q", EXPR_DIVIDE, constant("one", 1), constant("zero", 0));
  asm_symbol *r = operation("r", EXPR_MODULUS, constant("seven", 7), constant("zero", 0));
  std::string messages = resolve_all_final();
  EXPECT_EQ(value_of(q), 1);
  EXPECT_EQ(value_of(r), 0);
  EXPECT_NE(messages.find("Error: division by zero when setting `q'"), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("Error: division by zero when setting `r'"), std::string::npos);
  EXPECT_EQ(asm_error_count(), 2u);
}

TEST_F(SymbolValuesTest, MutualEquatesReportOneLoopAndEndAtZero) {
  // Both names must exist before either expression can point at the other, so they start as
  // undefined symbols.
  asm_symbol *a = symbol_lookup_or_new("a");
  asm_symbol *b = symbol_lookup_or_new("b");
  asm_expr e{};
  e.op = EXPR_SYMBOL;
  e.add_symbol = b;
  symbol_set_value_expression(a, &e);
  e.add_symbol = a;
  symbol_set_value_expression(b, &e);

  // Provisional resolution reports nothing and changes nothing.
  testing::internal::CaptureStderr();
  // finalize_symbols is still off here, so the loop yields 0 without a message and a keeps its
  // equate for the final pass.
  EXPECT_EQ(resolve_symbol_value(a), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(symbol_resolved_p(a));
  EXPECT_TRUE(symbol_equated_p(a));

  std::string messages = resolve_all_final();
  // The loop is reported at a because a was made first and so comes first on the chain that
  // resolve_all_final walks.
  EXPECT_NE(messages.find("Error: symbol definition loop encountered at `a'"), std::string::npos)
      << messages;
  EXPECT_EQ(asm_error_count(), 1u) << messages;
  EXPECT_EQ(value_of(a), 0);
  EXPECT_EQ(value_of(b), 0);
  // Reading the values goes through S_GET_VALUE again; the count is rechecked to show that this
  // adds no second report.
  EXPECT_EQ(asm_error_count(), 1u);
}

TEST_F(SymbolValuesTest, OperationThroughItselfIsAnInvalidOperation) {
  asm_symbol *x = symbol_lookup_or_new("x");
  asm_expr e{};
  // x is its own left operand, so resolving it meets x again while it is still in progress. The
  // loop is reported, and so is the multiplication, which has no usable operand.
  e.op = EXPR_MULTIPLY;
  e.add_symbol = x;
  e.op_symbol = constant("two", 2);
  symbol_set_value_expression(x, &e);
  std::string messages = resolve_all_final();
  EXPECT_NE(messages.find("Error: symbol definition loop encountered at `x'"), std::string::npos);
  EXPECT_NE(messages.find("Error: Invalid operation on symbol"), std::string::npos) << messages;
  EXPECT_EQ(value_of(x), 0);
}

TEST_F(SymbolValuesTest, DifferenceOfLabelsInOneSectionIsTheirDistance) {
  asm_symbol *start = define_label("start");
  // Twelve bytes separate the labels, so the section's final address cancels out and the
  // difference is a plain absolute number.
  emit(12);
  asm_symbol *end = define_label("end");
  asm_symbol *d = operation("d", EXPR_SUBTRACT, end, start);
  EXPECT_EQ(resolve_all_final(), "");
  EXPECT_EQ(value_of(d), 12);
  EXPECT_EQ(S_GET_SEGMENT(d), absolute_section);
}

TEST_F(SymbolValuesTest, OperandsInTheWrongSectionsAreReported) {
  asm_symbol *here = define_label("here");
  subseg_switch(data_section, 0);
  asm_symbol *there = define_label("there");
  // The returned symbols aren't needed: resolve_all_final reaches them through the chain, and the
  // messages name them.
  operation("d", EXPR_SUBTRACT, here, there);
  operation("m", EXPR_MULTIPLY, here, constant("two", 2));
  // Negation has a single operand, so the expression is filled in by hand; operation always sets
  // two.
  asm_expr e{};
  e.op = EXPR_NEGATE;
  e.add_symbol = here;
  asm_symbol *n = symbol_new("n", expr_section, 0, &zero_address_frag);
  symbol_set_value_expression(n, &e);
  std::string messages = resolve_all_final();
  EXPECT_NE(messages.find("Error: invalid operands (.text and .data sections) for `-' when "
                          "setting `d'"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("Error: invalid operands (.text and *ABS* sections) for `*' when "
                          "setting `m'"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("Error: invalid operand (.text section) for `-' when setting `n'"),
            std::string::npos)
      << messages;
  // One error for each of d, m and n; a bad operand isn't reported again by a later step.
  EXPECT_EQ(asm_error_count(), 3u);
}

TEST_F(SymbolValuesTest, EquateToAnUndefinedSymbolStaysAnEquate) {
  asm_symbol *ext = symbol_lookup_or_new("ext");
  // ext has no address, so the sum can't fold to a number. Resolution rewrites the addition as
  // symbol plus offset, ext + 4, which is the shape a relocation needs.
  asm_symbol *alias = operation("alias", EXPR_ADD, ext, constant("four", 4));
  std::string messages = resolve_all_final();
  EXPECT_EQ(messages, "");
  asm_expr *v = symbol_get_value_expression(alias);
  EXPECT_EQ(v->op, EXPR_SYMBOL);
  EXPECT_EQ(v->add_symbol, ext);
  EXPECT_EQ(v->add_number, 4);
  EXPECT_TRUE(symbol_equated_to_reloc_p(alias));
  EXPECT_EQ(S_GET_SEGMENT(alias), undefined_section);
  testing::internal::CaptureStderr();
  // Even with finalize_symbols on, reading an equate to an undefined symbol quietly gives its
  // offset, 4. An equate to a defined label is treated differently, as the next test shows.
  EXPECT_EQ(value_of(alias), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(asm_error_count(), 0u);
}

// An expression symbol over a label stays an expression of the label, so
// that a relocation can name the label; its value is not a plain number.
TEST_F(SymbolValuesTest, ExpressionOverALabelStaysAnEquateOfTheLabel) {
  emit(8);
  asm_symbol *l = define_label("l");
  // The label is the right operand and the constant the left, so folding has to cope with the
  // symbol on either side of an addition.
  asm_symbol *sum = operation("sum", EXPR_ADD, constant("three", 3), l);
  EXPECT_EQ(resolve_all_final(), "");
  EXPECT_EQ(S_GET_SEGMENT(sum), text_section);
  asm_expr *v = symbol_get_value_expression(sum);
  EXPECT_EQ(v->op, EXPR_SYMBOL);
  EXPECT_EQ(v->add_symbol, l);
  EXPECT_EQ(v->add_number, 3);
  // The label sits at offset 8 and the addend is 3, so resolving gives 11 although the symbol
  // remains an expression.
  EXPECT_EQ(resolve_symbol_value(sum), 11u);
  testing::internal::CaptureStderr();
  // Called only for the message it causes; the value is dropped.
  S_GET_VALUE(sum);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: attempt to get value of unresolved symbol `sum'"),
            std::string::npos)
      << messages;
}

TEST_F(SymbolValuesTest, ProvisionalResolutionStoresNothing) {
  asm_symbol *sum = operation("sum", EXPR_ADD, constant("a", 2), constant("b", 3));
  EXPECT_EQ(resolve_symbol_value(sum), 5u);
  // With finalize_symbols off the answer 5 is computed afresh and not stored: the symbol stays
  // unresolved and its expression is still an addition, so later changes to the operands can still
  // count.
  EXPECT_FALSE(symbol_resolved_p(sum));
  EXPECT_EQ(symbol_get_value_expression(sum)->op, EXPR_ADD);
  EXPECT_EQ(value_of(sum), 5);  // finalize off: answers without complaint
  EXPECT_EQ(asm_error_count(), 0u);
}

TEST_F(SymbolValuesTest, UnresolvedValueIsReportedOnce) {
  asm_symbol *uses = symbol_new("uses", data_section, 0, &zero_address_frag);
  // A big number has no single value to resolve to, so whatever uses this symbol fails. It lives
  // in expr_section, which marks it as a helper made for an expression.
  asm_symbol *big = symbol_new("big", expr_section, 0, &zero_address_frag);
  asm_expr e{};
  e.op = EXPR_BIG;
  symbol_set_value_expression(big, &e);
  e.op = EXPR_ADD;
  e.add_symbol = big;
  e.op_symbol = constant("one", 1);
  symbol_set_value_expression(uses, &e);
  std::string messages = resolve_all_final();
  EXPECT_NE(messages.find("Error: can't resolve value for symbol `uses'"), std::string::npos)
      << messages;
  // The expression symbol itself is not reported: its user is.
  EXPECT_EQ(messages.find("`big'"), std::string::npos) << messages;
  EXPECT_EQ(asm_error_count(), 1u);
  // Marking the symbol resolved in spite of the error is what keeps the second pass below from
  // reporting it again.
  EXPECT_TRUE(symbol_resolved_p(uses));
  resolve_all_final();
  EXPECT_EQ(asm_error_count(), 1u);
}

TEST_F(SymbolValuesTest, DeepChainsResolveWithoutRecursion) {
  // Deep enough that a resolver using one stack frame or more per level would risk running out of
  // stack.
  constexpr int kDepth = 10000;
  asm_symbol *one = constant("one", 1);
  asm_symbol *previous = constant("base", 0);
  // Each symbol adds 1 to the one before, so the top comes to 10000.
  for (int i = 0; i < kDepth; ++i) previous = operation("n", EXPR_ADD, previous, one);
  asm_symbol *top = previous;
  // Asked before the final pass, when no lower symbol has a stored result, so this one call has to
  // work through the whole chain.
  EXPECT_EQ(resolve_symbol_value(top), static_cast<uint64_t>(kDepth));
  // A chain of equates to an undefined symbol, made top first.
  asm_symbol *next = symbol_lookup_or_new("e0");
  asm_symbol *first_equate = next;
  // Builds e0 = e1 + 1, e1 = e2 + 1 and so on down to e10000, which stays undefined. The final
  // pass meets e0 first and so starts at full depth.
  for (int i = 1; i <= kDepth; ++i) {
    std::string name = "e" + std::to_string(i);
    asm_symbol *s = symbol_lookup_or_new(name.c_str());
    asm_expr e{};
    e.op = EXPR_SYMBOL;
    e.add_symbol = s;
    e.add_number = 1;
    symbol_set_value_expression(next, &e);
    next = s;
  }
  EXPECT_EQ(resolve_all_final(), "");
  EXPECT_EQ(value_of(top), kDepth);
  // The value of an equate is its own offset from the next symbol, 1, while resolving it adds up
  // the offsets of all 10000 links.
  EXPECT_EQ(value_of(first_equate), 1);
  EXPECT_EQ(resolve_symbol_value(first_equate), static_cast<uint64_t>(kDepth));
}

TEST_F(SymbolValuesTest, DeepForwardReferenceChainsRefreshWithoutRecursion) {
  constexpr int kDepth = 10000;
  asm_symbol *one = constant("one", 1);
  asm_symbol *previous = constant("base", 0);
  for (int i = 0; i < kDepth; ++i) {
    previous = operation("f", EXPR_ADD, previous, one);
    // The mark makes each level of the chain a candidate for refreshing, so the refresh has to go
    // all the way down.
    S_SET_FORWARD_REF(previous);
  }
  asm_symbol *fresh = symbol_refresh_forward_refs(previous, false);
  ASSERT_NE(fresh, previous);
  EXPECT_TRUE(symbol_shadow_p(fresh));
  EXPECT_EQ(resolve_symbol_value(fresh), static_cast<uint64_t>(kDepth));
  // The walk must leave no in-progress mark behind on the symbol it started from.
  EXPECT_FALSE(previous->flags & SYMBOL_RESOLVING);
}

// A volatile symbol is reassigned by cloning: expressions made before keep
// the value they saw, later lookups find the new one.
TEST_F(SymbolValuesTest, ReassignedVolatileSymbolKeepsEarlierUses) {
  asm_symbol *x = constant("x", 1);
  // constant only creates the symbol; without this step the name lookups below would not find x.
  symbol_table_enter(x);
  S_SET_VOLATILE(x);
  asm_symbol *before = operation(".L0 ", EXPR_ADD, x, constant("ten", 10));

  // The clone takes over the name and the chain position, and the old x becomes a shadow that
  // keeps its value of 1 for expressions already pointing at it.
  asm_symbol *x2 = symbol_clone(x, true);
  S_SET_VALUE(x2, 2);
  EXPECT_EQ(symbol_lookup("x"), x2);
  EXPECT_TRUE(symbol_shadow_p(x));
  asm_symbol *after = operation(".L0 ", EXPR_ADD, symbol_lookup("x"), constant("ten", 10));

  // Refreshing with the forward setting moves to the current holder.
  asm_symbol *refreshed = symbol_refresh_forward_refs(before, true);
  EXPECT_NE(refreshed, before);
  EXPECT_EQ(symbol_get_value_expression(refreshed)->add_symbol, x2);
  EXPECT_EQ(symbol_get_value_expression(before)->add_symbol, x);

  EXPECT_EQ(resolve_all_final(), "");
  EXPECT_EQ(value_of(before), 11);
  EXPECT_EQ(value_of(after), 12);
  EXPECT_EQ(resolve_symbol_value(refreshed), 12u);
}

TEST_F(SymbolValuesTest, SmallSymbolsResolveToTheirAddress) {
  emit(4);
  asm_symbol *l = define_label(".L7");
  ASSERT_TRUE(symbol_is_small(l));
  // No layout runs in this test, so the fragment gets its address by hand; with the label 4 bytes
  // in, the result is 0x104.
  current_frag->frag_address = 0x100;
  EXPECT_EQ(resolve_symbol_value(l), 0x104u);
  EXPECT_FALSE(symbol_resolved_p(l));
  // Small symbols aren't on the chain, so it is the resolve_small_symbols call in this helper that
  // settles the label.
  resolve_all_final();
  EXPECT_TRUE(symbol_resolved_p(l));
  EXPECT_EQ(S_GET_VALUE(l), 0x104u);
  EXPECT_TRUE(symbol_is_small(l)) << "resolution does not convert";
}

TEST_F(SymbolValuesTest, OperatorCodesPastTheTableAreFatal) {
  asm_symbol *s = symbol_new("s", expr_section, 0, &zero_address_frag);
  asm_expr e{};
  e.op = EXPR_INDEX;
  symbol_set_value_expression(s, &e);
  // The child process dies on the operator, code 29, while the parent goes on with its own symbols
  // untouched.
  EXPECT_EXIT(resolve_symbol_value(s), testing::ExitedWithCode(1),
              "Fatal error: Case value 29 unexpected at line [0-9]+ of file \"quax/symbols\"");
}

}  // namespace
