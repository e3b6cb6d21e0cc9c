// The expression parser: operator ranks, literals in every radix, bignums,
// unary operators and their flags, folding of constants (with the wrapping
// and division rules), symbols and label references, malformed and deeply
// nested input.

#include <cstdint>
#include <iterator>
#include <string>

#include "reader_fixture.h"

namespace {

class ExprTest : public ReaderFixture {
 protected:
  // Parses text in evaluating mode; the messages go to *messages.
  asm_expr evaluate(const std::string &text, std::string *messages = nullptr) {
    point_at(text);
    asm_expr e{};
    testing::internal::CaptureStderr();
    expression_and_evaluate(&e);
    std::string out = body(testing::internal::GetCapturedStderr());
    if (messages) *messages = out;
    return e;
  }
  // What follows the expression on its line.
  std::string rest() const {
    std::string r(read_cursor);
    return r.substr(0, r.find('\n'));
  }
};

struct ConstantCase {
  const char *text;
  int64_t value;
};

TEST_F(ExprTest, RanksAndResults) {
  const ConstantCase cases[] = {
      {"1+2*3", 7},
      {"1<<2+1", 5},  // the shift binds tighter than +
      {"7&3==3", -1},  // & binds tighter than ==; true is all ones
      {"2>1", -1},
      {"1>2", 0},
      {"3<=3", -1},
      {"3>=4", 0},
      {"-1<0", -1},  // signed comparison
      {"5!=5", 0},
      {"1<>2", -1},
      {"1&&2", 1},
      {"0||0", 0},
      {"0||7", 1},
      {"6!!3", 5},   // a second exclusive or
      {"5!2", -3},   // or-not: 5 | ~2
      {"6^3", 5},
      {"6|1", 7},
      {"7%4", 3},
      {"-7/2", -3},  // signed, truncating
      {"-7%2", -1},
      {"-8>>1", 0x7ffffffffffffffc},  // zeros shift in
      {"(1+2)*3", 9},
      {"[1+2]*3", 9},
      {"~0", -1},
      {"!0", 1},
      {"!5", 0},
      {"- -3", 3},
      {"+4", 4},
      {"1 + 2 * 3 - 4", 3},
      {"10 - 3 - 2", 5},  // left to right
      {"2*3%4", 2},
  };
  for (const auto &c : cases) {
    std::string messages;
    asm_expr e = evaluate(c.text, &messages);
    EXPECT_EQ(e.op, EXPR_CONSTANT) << c.text;
    EXPECT_EQ(e.add_number, c.value) << c.text;
    EXPECT_EQ(messages, "") << c.text;
  }
}

TEST_F(ExprTest, Literals) {
  const ConstantCase cases[] = {
      {"0b101", 5},   {"0B11", 3},  {"0x1F", 31},  {"0XfF", 255}, {"017", 15},
      {"0", 0},       {"42", 42},   {"'A", 65},    {"10U", 10},   {"10ul", 10},
      {"7LL", 7},     {"18446744073709551615", -1},  // all bits set, still a constant
  };
  for (const auto &c : cases) {
    asm_expr e = evaluate(c.text);
    EXPECT_EQ(e.op, EXPR_CONSTANT) << c.text;
    EXPECT_EQ(e.add_number, c.value) << c.text;
  }
  // A quote before a byte above 127 gives a negative value.
  asm_expr high = evaluate(std::string("'") + '\x80');
  EXPECT_EQ(high.add_number, -128);
  // 0B followed by a digit other than 0 or 1 is the constant 0 and the rest
  // is left for the caller.
  asm_expr zero = evaluate("0B2");
  EXPECT_EQ(zero.add_number, 0);
  EXPECT_EQ(rest(), "B2");
}

TEST_F(ExprTest, Bignums) {
  asm_expr e = evaluate("100000000000000000000");  // 10^20 = 0x56bc75e2d63100000
  ASSERT_EQ(e.op, EXPR_BIG);
  EXPECT_EQ(e.add_number, 5);
  EXPECT_EQ(big_digits[0], 0x0000);
  EXPECT_EQ(big_digits[1], 0x6310);
  EXPECT_EQ(big_digits[2], 0x5e2d);
  EXPECT_EQ(big_digits[3], 0x6bc7);
  EXPECT_EQ(big_digits[4], 0x0005);

  e = evaluate("0x12_0_0_1");  // four 32-bit words, most significant first
  ASSERT_EQ(e.op, EXPR_BIG);
  EXPECT_EQ(e.add_number, 7);
  EXPECT_EQ(big_digits[0], 1);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(big_digits[i], 0) << i;
  EXPECT_EQ(big_digits[6], 0x12);

  e = evaluate("0x0_0_1_ffffffff");  // fits in 64 bits: a constant
  EXPECT_EQ(e.op, EXPR_CONSTANT);
  EXPECT_EQ(e.add_number, 0x1ffffffffLL);

  std::string messages;
  evaluate("0x1_2_3", &messages);
  EXPECT_NE(messages.find("Error: a bignum with underscores must have exactly 4 words"),
            std::string::npos);
  evaluate("0x123456789_0_0_0", &messages);
  EXPECT_NE(messages.find("Error: a bignum with underscores may not have more than 8 hex digits "
                          "in any word"),
            std::string::npos);

  // Minus on a bignum: two's complement over 20 digits.
  e = evaluate("-100000000000000000000");
  ASSERT_EQ(e.op, EXPR_BIG);
  EXPECT_EQ(e.add_number, BIG_DIGIT_COUNT);
  EXPECT_EQ(big_digits[0], 0x0000);
  EXPECT_EQ(big_digits[1], 0x9cf0);
  EXPECT_EQ(big_digits[4], 0xfffa);
  EXPECT_EQ(big_digits[19], 0xffff);
  EXPECT_EQ(evaluate("!100000000000000000000").add_number, 0);

  // A bignum operand of a binary operator becomes 0.
  e = evaluate("100000000000000000000+1", &messages);
  EXPECT_EQ(e.add_number, 1);
  EXPECT_NE(messages.find("Warning: left operand is a bignum; integer 0 assumed"), std::string::npos);
}

TEST_F(ExprTest, SignAndExtraBits) {
  asm_expr e = evaluate("-1");
  EXPECT_EQ(e.add_number, -1);
  EXPECT_EQ(e.is_unsigned, 0u);
  EXPECT_EQ(e.extra_bit, 1u);
  e = evaluate("-0");
  EXPECT_EQ(e.extra_bit, 0u);
  e = evaluate("5");
  EXPECT_EQ(e.is_unsigned, 1u);
  // A borrow out of 64 bits sets the 65th bit; a carry clears it again.
  e = evaluate("0-1");
  EXPECT_EQ(e.add_number, -1);
  EXPECT_EQ(e.extra_bit, 1u);
  e = evaluate("0-1+1");
  EXPECT_EQ(e.add_number, 0);
  EXPECT_EQ(e.extra_bit, 0u);
}

TEST_F(ExprTest, FoldingEdges) {
  std::string messages;
  asm_expr e = evaluate("5/0", &messages);
  EXPECT_EQ(e.add_number, 5);
  EXPECT_EQ(messages, "Warning: division by zero\n");
  e = evaluate("5%0", &messages);
  EXPECT_EQ(e.add_number, 0);
  EXPECT_EQ(messages, "Warning: division by zero\n");

  e = evaluate("1<<64", &messages);
  EXPECT_EQ(e.add_number, 0);
  EXPECT_EQ(messages, "Warning: shift count out of range (64 is not between 0 and 63)\n");
  e = evaluate("1>>4096", &messages);
  EXPECT_EQ(e.add_number, 0);
  EXPECT_EQ(messages,
            "Warning: shift count out of range (0x0000000000001000 is not between "
            "0x0000000000000000 and 0x000000000000003f)\n");
  e = evaluate("1<<-1", &messages);  // a negative count is a huge unsigned one
  EXPECT_EQ(e.add_number, 0);

  // Wrapping arithmetic, and the most negative value divided by -1.
  EXPECT_EQ(evaluate("9223372036854775807+1").add_number, INT64_MIN);
  EXPECT_EQ(evaluate("(-9223372036854775807-1)/-1", &messages).add_number, INT64_MIN);
  EXPECT_EQ(messages, "");
  EXPECT_EQ(evaluate("(-9223372036854775807-1)%-1").add_number, 0);
  EXPECT_EQ(evaluate("4294967296*4294967296").add_number, 0);
}

TEST_F(ExprTest, FoldingAroundUnknownSymbols) {
  const struct {
    const char *text;
    int op;
    const char *symbol;  // the remaining symbol, or null
    int64_t value;
  } cases[] = {
      {"u|0", EXPR_SYMBOL, "u", 0},       {"0|u", EXPR_SYMBOL, "u", 0},
      {"u^0", EXPR_SYMBOL, "u", 0},       {"1*u", EXPR_SYMBOL, "u", 0},
      {"u*1", EXPR_SYMBOL, "u", 0},       {"u/1", EXPR_SYMBOL, "u", 0},
      {"u<<0", EXPR_SYMBOL, "u", 0},      {"u*0", EXPR_CONSTANT, nullptr, 0},
      {"u&0", EXPR_CONSTANT, nullptr, 0}, {"u-u", EXPR_CONSTANT, nullptr, 0},
      {"u==u", EXPR_CONSTANT, nullptr, -1}, {"u!=u", EXPR_CONSTANT, nullptr, 0},
      {"u==v", EXPR_CONSTANT, nullptr, 0}, {"u&u", EXPR_SYMBOL, "u", 0},
      {"u^u", EXPR_CONSTANT, nullptr, 0}, {"2+u+3", EXPR_SYMBOL, "u", 5},
      {"u-4", EXPR_SYMBOL, "u", -4},
  };
  for (const auto &c : cases) {
    std::string messages;
    asm_expr e = evaluate(c.text, &messages);
    EXPECT_EQ(messages, "") << c.text;
    EXPECT_EQ(e.op, c.op) << c.text;
    EXPECT_EQ(e.add_number, c.value) << c.text;
    if (c.symbol) {
      ASSERT_NE(e.add_symbol, nullptr) << c.text;
      EXPECT_STREQ(S_GET_NAME(e.add_symbol), c.symbol) << c.text;
    }
  }
  // Two different unknown symbols cannot be subtracted yet.
  asm_expr e = evaluate("u-v");
  EXPECT_EQ(e.op, EXPR_SUBTRACT);
}

TEST_F(ExprTest, MalformedInput) {
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
      {"1+", "Warning: missing operand; zero assumed\n"},
      {"(1", "Error: missing ')'\n"},
      {"(1]", "Error: found ']', expected: ')'\n"},
      {"[2", "Error: missing ']'\n"},
      {"-", "Warning: Unary operator - ignored because bad operand follows\n"},
      {"@", "Error: bad expression\n"},
      {"1b", "Error: backward ref to unknown label \"1:\"\n"},
      {".sizeof.x", ""},  // an ordinary name
      {".sizeof. x", "Error: syntax error in .startof. or .sizeof.\n"},
      {".startof.()", "Error: expected symbol name\n"},
  };
  for (const auto &c : cases) {
    std::string messages;
    evaluate(c.text, &messages);
    EXPECT_EQ(messages, c.message) << c.text;
  }
}

TEST_F(ExprTest, AbsentOperand) {
  asm_expr e = evaluate("");
  EXPECT_EQ(e.op, EXPR_ABSENT);
  e = evaluate(", 2");
  EXPECT_EQ(e.op, EXPR_ABSENT);
  EXPECT_EQ(rest(), ", 2");
}

TEST_F(ExprTest, DeepNestingIsRefusedWithAMessage) {
  for (const char *opener : {"(", "-", "~(", "[", "!"}) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += opener;
    text += "1";
    std::string messages;
    asm_expr e = evaluate(text, &messages);
    EXPECT_EQ(messages, "Error: expression nested too deeply\n") << opener;
    EXPECT_EQ(e.op, EXPR_CONSTANT) << opener;
    EXPECT_EQ(e.add_number, 0) << opener;
    EXPECT_EQ(rest(), "") << opener;  // the cursor is on the statement's end
    // The parser is usable again afterwards.
    EXPECT_EQ(evaluate("(((2)))*3").add_number, 6);
  }
  // A long flat expression is no nesting at all.
  std::string sum = "1";
  for (int i = 0; i < 9999; ++i) sum += "+1";
  EXPECT_EQ(evaluate(sum).add_number, 10000);
  // Nesting below the limit works.
  std::string nested(500, '(');
  nested += "7";
  nested += std::string(500, ')');
  EXPECT_EQ(evaluate(nested).add_number, 7);
}

TEST_F(ExprTest, SymbolsAndSections) {
  assemble("a:\n.byte 1,2,3\nb:\n");
  // Two labels of one fragment: their distance folds.
  asm_expr e = evaluate("b-a");
  EXPECT_EQ(e.op, EXPR_CONSTANT);
  EXPECT_EQ(e.add_number, 3);
  e = evaluate("b-a+10");
  EXPECT_EQ(e.add_number, 13);

  // In normal mode the difference stays symbolic, but its section is absolute.
  point_at("b-a");
  asm_expr n{};
  EXPECT_EQ(expression(&n), absolute_section);
  EXPECT_EQ(n.op, EXPR_SUBTRACT);

  // A symbol plus a constant keeps the symbol.
  e = evaluate("b+4");
  EXPECT_EQ(e.op, EXPR_SYMBOL);
  EXPECT_EQ(e.add_number, 4);  // b's own value is not added

  // An undefined symbol stays a symbol in the undefined section.
  point_at("undef+2");
  EXPECT_EQ(expression(&n), undefined_section);
  EXPECT_EQ(n.op, EXPR_SYMBOL);
  EXPECT_STREQ(S_GET_NAME(n.add_symbol), "undef");
  EXPECT_EQ(n.add_number, 2);

  // Labels of different sections: the left section stays, no error.
  subseg_switch(data_section, 0);
  assemble("c:\n");
  std::string messages;
  point_at("c-a");
  testing::internal::CaptureStderr();
  EXPECT_EQ(expression(&n), data_section);
  messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(messages, "");
  EXPECT_EQ(n.op, EXPR_SUBTRACT);

  // Other operators over symbols build expression symbols.
  point_at("a*b");
  EXPECT_EQ(expression(&n), text_section);
  EXPECT_EQ(n.op, EXPR_MULTIPLY);
  EXPECT_EQ(S_GET_SEGMENT(n.add_symbol), text_section);
  const char *file = nullptr;
  unsigned line = 0;
  asm_symbol *made = expr_to_symbol(&n);
  EXPECT_EQ(expr_symbol_origin(made, &file, &line), 1);
  EXPECT_EQ(expr_symbol_origin(n.add_symbol, &file, &line), 0);  // a label, not made here
}

TEST_F(ExprTest, LabelReferencesAndSpecialNames) {
  assemble("1:\n.byte 0\n1:\n.byte 0\n7$:\n");
  std::string expected_names[] = {numeric_label_name(1, 0), numeric_label_name(1, 1),
                                  dollar_label_internal_name(7, 0), numeric_label_name(0, 1),
                                  ".sizeof.foo", ".startof.bar"};
  const char *texts[] = {"1b", "1f", "7$", "0f", ".sizeof.(foo)", ".STARTOF.( bar )"};
  asm_expr e{};
  for (size_t i = 0; i < std::size(texts); ++i) {
    point_at(texts[i]);
    expression(&e);
    ASSERT_EQ(e.op, EXPR_SYMBOL) << texts[i];
    EXPECT_EQ(e.add_symbol, symbol_lookup(expected_names[i].c_str())) << texts[i];
    EXPECT_EQ(e.add_number, 0) << texts[i];
  }
  // The next instance of 1 is not defined yet.
  EXPECT_FALSE(S_IS_DEFINED(symbol_lookup(numeric_label_name(1, 1))));

  // "." is the current location.
  point_at(".");
  expression(&e);
  EXPECT_EQ(e.op, EXPR_SYMBOL);
  // A quoted name may hold blanks.
  point_at("\"odd name\"+1");
  expression(&e);
  ASSERT_EQ(e.op, EXPR_SYMBOL);
  EXPECT_STREQ(S_GET_NAME(e.add_symbol), "odd name");
  EXPECT_EQ(e.add_number, 1);
}

TEST_F(ExprTest, AbsoluteAndRegisterSymbols) {
  symbol_table_enter(constant("ten", 10));
  asm_symbol *reg = symbol_new("r5", reg_section, 5, &zero_address_frag);
  symbol_table_enter(reg);
  EXPECT_EQ(evaluate("ten*2").add_number, 20);
  asm_expr e{};
  point_at("r5");
  EXPECT_EQ(expression(&e), reg_section);
  EXPECT_EQ(e.op, EXPR_REGISTER);
  EXPECT_EQ(e.add_number, 5);
  // Deferred mode keeps every name a symbol.
  point_at("ten");
  deferred_expression(&e);
  EXPECT_EQ(e.op, EXPR_SYMBOL);
}

TEST_F(ExprTest, OperatorScanningAndRanks) {
  const struct {
    const char *text;
    int op;
    int length;
  } cases[] = {
      {"*", EXPR_MULTIPLY, 1},     {"<<", EXPR_SHIFT_LEFT, 2}, {"<=", EXPR_LESS_EQUAL, 2},
      {"<>", EXPR_NOT_EQUAL, 2},   {"<", EXPR_LESS, 1},        {">>", EXPR_SHIFT_RIGHT, 2},
      {">=", EXPR_GREATER_EQUAL, 2}, {"||", EXPR_LOGICAL_OR, 2}, {"|", EXPR_BIT_OR, 1},
      {"!=", EXPR_NOT_EQUAL, 2},   {"!!", EXPR_BIT_XOR, 2},    {"!", EXPR_BIT_OR_NOT, 1},
      {"&&", EXPR_LOGICAL_AND, 2}, {"==", EXPR_EQUAL, 2},      {"=", EXPR_ILLEGAL, 0},
      {";", EXPR_ILLEGAL, 0},
  };
  for (const auto &c : cases) {
    point_at(c.text);
    int length = -1;
    EXPECT_EQ(scan_operator(&length), c.op) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
  EXPECT_EQ(operator_rank[EXPR_MULTIPLY], 8);
  EXPECT_EQ(operator_rank[EXPR_BIT_AND], 7);
  EXPECT_EQ(operator_rank[EXPR_SUBTRACT], 5);
  EXPECT_EQ(operator_rank[EXPR_GREATER], 4);
  EXPECT_EQ(operator_rank[EXPR_LOGICAL_AND], 3);
  EXPECT_EQ(operator_rank[EXPR_LOGICAL_OR], 2);
  EXPECT_EQ(operator_rank[EXPR_INDEX], 1);
  expr_set_rank(EXPR_TARGET_1, 6);
  EXPECT_EQ(operator_rank[EXPR_TARGET_1], 6);
}

}  // namespace
