// The expression parser and folder.

#include "expr.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include <ostrum/chars.h>
#include <ostrum/host.h>

#include "atof-generic.h"
#include "frags.h"
#include "input-file.h"
#include "labels.h"
#include "messages.h"
#include "read.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"

// Parses assembler expressions at read_cursor by precedence climbing and reduces them to a
// constant, a register, a symbol plus addend, or an operator over symbols. parse_expression takes
// a left operand from parse_operand and recurses for the right operands of operators that bind
// tighter; parse_operand calls back for brackets and calls itself for unary operators. What one
// asm_expr cannot hold is hung on a symbol by expr_to_symbol, and fold_expression later folds such
// nodes from the symbols' values. Large integers and floats live outside the asm_expr, in
// big_digits and expr_float_value, so a second literal of the same kind overwrites the first.
uint16_t big_digits[BIG_DIGIT_COUNT];

namespace {
// Room for the floating literal's digits (and a guard digit below).
littlenum float_digits[BIG_DIGIT_COUNT + 6];
}  // namespace

// The value spans elements 6 to BIG_DIGIT_COUNT + 5, which is exactly BIG_DIGIT_COUNT littlenums;
// the elements below stay outside the range handed to atof_generic.
flonum expr_float_value = {&float_digits[6], &float_digits[BIG_DIGIT_COUNT + 5], nullptr, 0, '+'};

// A higher rank binds tighter, and rank 0 can never continue an expression because
// parse_expression wants a rank above its own. The bit operators rank above + and -, unlike in C:
// 1|2+3 is (1|2)+3 = 6, not 1|5 = 5. Entries are positional, so they must follow the order of the
// EXPR_ codes; the target codes start out as 0.
uint8_t operator_rank[EXPR_TARGET_32 + 1] = {
    0, 0, 0, 0, 0, 0, 0,  // illegal .. big
    9, 9, 9,              // unary minus, bit not, logical not
    8, 8, 8, 8, 8,        // * / % << >>
    7, 7, 7, 7,           // | ! ^ &
    5, 5,                 // + -
    4, 4, 4, 4, 4, 4,     // comparisons
    3,                    // &&
    2,                    // ||
    1,                    // index
};

// Where "." stood when the latest rank 0 parse began; parse_expression records the frag and the
// offset together, so they are only meaningful as a pair.
asm_frag *expr_dot_frag;
int64_t expr_dot_value;

namespace {

// expr_to_symbol fills one of these for each symbol it creates, and expr_symbol_origin hands it
// back.
struct source_place {
  const char *file;
  unsigned line;
};
// Where each expression symbol was made, for messages about it later.
std::unordered_map<const asm_symbol *, source_place> expr_symbol_places;

// Nesting of operands being parsed, and whether the limit was hit in the
// current outermost expression (then every level unwinds quietly).
int parse_depth;
// While this is set, parse_operand returns at once with an absent operand and parse_expression
// leaves its loop, so one error is printed instead of one per level.
bool depth_exceeded;
// Nesting of parse_expression calls; 1 in the outermost one.
int expression_level;

// Arithmetic on assembler values goes through unsigned, where overflow wraps modulo 2^64; the same
// overflow on int64_t would be undefined behaviour.
inline uint64_t u64(int64_t v) { return static_cast<uint64_t>(v); }
inline int64_t s64(uint64_t v) { return static_cast<int64_t>(v); }

// Signed division and remainder that cannot trap: the most negative value
// divided by -1 wraps to itself, and its remainder is 0.
int64_t divide_wrapping(int64_t left, int64_t right) {
  if (right == -1) return s64(0 - u64(left));
  // A zero divisor must be ruled out by the caller: parse_expression replaces it with 1, and
  // fold_expression gives up before calling.
  return left / right;
}
int64_t modulus_wrapping(int64_t left, int64_t right) {
  if (right == -1) return 0;
  return left % right;
}

// extra_bit acts as bit 64 of the number. The unsigned sum is smaller than an addend exactly when
// the addition carried, and that carry flips the bit: 0xffffffffffffffff + 1 leaves add_number 0
// and toggles extra_bit. high_bit is the other operand's own bit 64.
void add_with_carry_bit(asm_expr *e, int64_t amount, unsigned high_bit) {
  uint64_t sum = u64(e->add_number) + u64(amount);
  e->add_number = s64(sum);
  e->extra_bit ^= high_bit;
  if (sum < u64(amount)) e->extra_bit ^= 1;
}

// Mirror of add_with_carry_bit: a borrow happens exactly when the left value is below the amount
// as unsigned, so 0 - 1 leaves all ones and toggles extra_bit. The old value is kept in left
// because the test must not see the result.
void subtract_with_borrow_bit(asm_expr *e, int64_t amount, unsigned high_bit) {
  uint64_t left = u64(e->add_number);
  e->add_number = s64(left - u64(amount));
  e->extra_bit ^= high_bit;
  if (left < u64(amount)) e->extra_bit ^= 1;
}

// Leaves is_unsigned and extra_bit as they were, so a caller that needs particular values there
// must set them itself.
void set_constant(asm_expr *e, int64_t value) {
  e->op = EXPR_CONSTANT;
  e->add_number = value;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
}

// Used to decide whether the difference of two symbols is a plain number: the pseudo sections and
// common sections do not give their symbols a position that can be subtracted.
bool is_normal_section(const asm_section *s) {
  return s != absolute_section && s != undefined_section && s != expr_section && s != reg_section &&
         !vexa_is_com_section(s);
}

// Relies on the sign convention of EXPR_BIG: a positive add_number counts the digits in
// big_digits, while a float stores a negated letter code there.
bool is_float_literal(const asm_expr *e) { return e->op == EXPR_BIG && e->add_number <= 0; }

// The cast keeps bytes above 127 from indexing below the table. Callers loop while the result is
// less than the radix, so the table has to give non-digits a value of 16 or more.
uint8_t hex_digit(int c) { return ostrum_hex_value[static_cast<unsigned char>(c)]; }

// The shift count warning of two constants folded where the statement is read.
void warn_shift_count(int64_t count) { warn_value_out_of_range("shift count", count, 0, 63, nullptr, 0); }

// The symbol a numeric or dollar label reference stands for.
void label_reference(asm_expr *e, int kind, uint64_t number) {
  uint32_t n = static_cast<uint32_t>(number);
  e->add_number = 0;
  e->op_symbol = nullptr;
  // Instance 0 of a numeric label is the one already seen and instance 1 the one still to come. A
  // backward reference therefore needs a defined symbol and is an error without one, while a
  // forward reference may create its symbol.
  if (kind == 'b') {
    asm_symbol *s = symbol_lookup(numeric_label_name(n, 0));
    if (s && S_IS_DEFINED(s)) {
      e->op = EXPR_SYMBOL;
      e->add_symbol = s;
    } else {
      asm_error("backward ref to unknown label \"%d:\"", static_cast<int>(n));
      set_constant(e, 0);
    }
  } else if (kind == 'f') {
    e->op = EXPR_SYMBOL;
    e->add_symbol = symbol_lookup_or_new(numeric_label_name(n, 1));
  } else {
    // For "$" labels the same number serves both directions: if the label is currently defined the
    // reference means that instance, otherwise the next one.
    e->op = EXPR_SYMBOL;
    e->add_symbol =
        symbol_lookup_or_new(dollar_label_internal_name(n, dollar_label_is_defined(n) ? 0 : 1));
  }
}

// Multiplies the bignum digits[0..*count) by radix and adds digit; at most
// BIG_DIGIT_COUNT digits, further carries are dropped.
void big_multiply_add(uint16_t *digits, int *count, unsigned radix, unsigned digit) {
  // Digits are 16 bits wide, least significant first. The incoming digit starts as the carry, so
  // one pass does value * radix + digit; with a radix of at most 16 the product and carry fit in
  // 32 bits.
  uint32_t carry = digit;
  for (int i = 0; i < *count; ++i) {
    uint32_t v = digits[i] * radix + carry;
    digits[i] = static_cast<uint16_t>(v);
    carry = v >> 16;
  }
  // With count 0 the loop above does nothing and the first nonzero digit is stored here, so
  // leading zeros never lengthen the number.
  while (carry && *count < BIG_DIGIT_COUNT) {
    digits[(*count)++] = static_cast<uint16_t>(carry);
    carry >>= 16;
  }
}

// Leaves e a constant when the digits fit in 64 bits, else a bignum.
void finish_big(asm_expr *e, const uint16_t *digits, int count) {
  while (count > 0 && digits[count - 1] == 0) --count;
  // Four 16-bit digits are exactly 64 bits. Hex 10000000000000000 has the digits 0, 0, 0, 0, 1, so
  // its count is 5 and it stays a bignum; with one hex zero fewer it becomes a constant.
  if (count <= 4) {
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 16) | digits[i];
    set_constant(e, s64(v));
    return;
  }
  // Only the low count digits of big_digits are written; those above keep old contents, so readers
  // must stop at add_number.
  std::memcpy(big_digits, digits, sizeof(uint16_t) * static_cast<size_t>(count));
  e->op = EXPR_BIG;
  e->add_number = count;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
}

// Expects the cursor just past the type letter. The value goes to expr_float_value, and e only
// records that a float was read.
void read_float_literal(asm_expr *e, int letter) {
  int code = atof_generic(&read_cursor, ".", md_exponent_chars, &expr_float_value);
  if (code == ATOF_EXPONENT_OVERFLOW)
    asm_error("bad floating-point constant: exponent overflow");
  else if (code != 0)
    asm_error("bad floating-point constant: unknown error code=%d", code);
  e->op = EXPR_BIG;
  // The letter is lowered and negated, so 'F' and 'f' both give -102. The negative value is what
  // sets a float apart from a bignum, and it still tells a consumer which letter was written. This
  // is done after an error too, so parsing goes on.
  e->add_number = -static_cast<int64_t>(ostrum_to_lower[static_cast<unsigned char>(letter)]);
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
}

// strchr also matches the terminating NUL, so without the zero test the end of the text would
// count as a float letter.
bool is_float_letter(int c) { return c != 0 && std::strchr(md_float_chars, c) != nullptr; }

// Applies the operator in place when the operand's value is at hand, and otherwise builds a unary
// node over a symbol. Unary plus changes nothing in any of the cases that accept it.
void apply_unary(asm_expr *e, int c) {
  if (e->op == EXPR_CONSTANT) {
    if (c == '-') {
      bool nonzero = e->add_number != 0;
      e->add_number = s64(0 - u64(e->add_number));
      e->is_unsigned = 0;
      // Negating a nonzero value borrows from bit 64, just as 0 - value does in
      // subtract_with_borrow_bit; negating 0 does not.
      if (nonzero) e->extra_bit ^= 1;
    } else if (c == '~') {
      e->add_number = ~e->add_number;
    } else if (c == '!') {
      e->add_number = e->add_number == 0;
    }
    return;
  }
  // Negation of a positive float only changes the sign character, keeping 'P' and 'N' apart from
  // the ordinary signs. A float that misses this test goes on to expr_to_symbol, which reports it
  // and uses 0, unless the operator is '+'.
  if (is_float_literal(e) && c == '-' &&
      (expr_float_value.sign == '+' || expr_float_value.sign == 'P')) {
    expr_float_value.sign = expr_float_value.sign == '+' ? '-' : 'N';
    return;
  }
  if (e->op == EXPR_BIG && e->add_number > 0) {
    if (c == '-' || c == '~') {
      // The complement has to reach the full width, so the digits above the old count become
      // 0xffff and the count becomes BIG_DIGIT_COUNT. Negation is complement plus one: for digits
      // 0,0,0,0,1 the complement is ffff four times, then fffe, and adding 1 carries through to
      // give 0,0,0,0,ffff, with ffff above.
      for (int i = 0; i < e->add_number; ++i) big_digits[i] = static_cast<uint16_t>(~big_digits[i]);
      for (int i = static_cast<int>(e->add_number); i < BIG_DIGIT_COUNT; ++i) big_digits[i] = 0xffff;
      e->add_number = BIG_DIGIT_COUNT;
      if (c == '-') {
        for (int i = 0; i < BIG_DIGIT_COUNT; ++i)
          if (++big_digits[i] != 0) break;
      }
    } else if (c == '!') {
      bool all_zero = true;
      for (int i = 0; i < e->add_number; ++i) all_zero = all_zero && big_digits[i] == 0;
      set_constant(e, all_zero ? 1 : 0);
      e->is_unsigned = 1;
      e->extra_bit = 0;
    }
    return;
  }
  if (e->op != EXPR_ILLEGAL && e->op != EXPR_ABSENT) {
    if (c == '+') return;
    // A copy is needed because e itself is rewritten into the node that refers to the operand's
    // symbol. The addend moves into that symbol, so the node starts with add_number 0: -(sym+4)
    // becomes a negate over a symbol holding sym+4.
    asm_expr operand = *e;
    e->add_symbol = expr_to_symbol(&operand);
    e->op_symbol = nullptr;
    e->add_number = 0;
    e->op = c == '-' ? EXPR_NEGATE : c == '~' ? EXPR_BIT_NOT : EXPR_LOGICAL_NOT;
    return;
  }
  asm_warning("Unary operator %c ignored because bad operand follows", c);
}

// ".startof.(name)" and ".sizeof.(name)"; the cursor is after the keyword's
// final dot.
void start_or_size_of(asm_expr *e, const char *prefix) {
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != '(') {
    asm_error("syntax error in .startof. or .sizeof.");
    e->op = EXPR_ABSENT;
    return;
  }
  ++read_cursor;
  if (*read_cursor == ' ') ++read_cursor;
  char *name;
  char delimiter = scan_name(&name);
  if (*name == 0) {
    asm_error("expected symbol name");
    e->op = EXPR_ABSENT;
    restore_delimiter(delimiter);
    if (delimiter != ')') skip_rest_of_statement();
    return;
  }
  size_t prefix_length = std::strlen(prefix);
  size_t name_length = std::strlen(name);
  // The combined name is built before restore_delimiter puts back the character that scan_name
  // replaced with a NUL; afterwards name would no longer end where it should. For .sizeof.(.text)
  // the symbol is ".sizeof..text".
  std::string full;
  full.reserve(prefix_length + name_length);
  full.append(prefix).append(name);
  e->op = EXPR_SYMBOL;
  e->add_symbol = symbol_lookup_or_new(full.c_str());
  e->add_number = 0;
  restore_delimiter(delimiter);
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != ')')
    asm_error("syntax error in .startof. or .sizeof.");
  else
    ++read_cursor;
}

// The keyword must be given in lower case, since only the text is lowered. A NUL in the text
// mismatches and ends the loop, so nothing past the terminator is read.
bool starts_with_keyword(const char *text, const char *keyword) {
  size_t n = std::strlen(keyword);
  for (size_t i = 0; i < n; ++i)
    if (ostrum_to_lower[static_cast<unsigned char>(text[i])] != static_cast<unsigned char>(keyword[i]))
      return false;
  // The keyword must be followed by something that cannot continue a name: "sizeof.(x)" matches,
  // "sizeof.foo" does not.
  return !is_name_part(text[n]);
}

}  // namespace

void expr_set_up() {
  operator_rank[EXPR_MULTIPLY] = 8;
  operator_rank[EXPR_DIVIDE] = 8;
  operator_rank[EXPR_MODULUS] = 8;
}

// The map's keys are symbol addresses, so old entries must go before later symbols can be given
// the same addresses and inherit a wrong origin.
void expr_reset() {
  expr_symbol_places.clear();
  parse_depth = 0;
  depth_exceeded = false;
  expression_level = 0;
  expr_dot_frag = nullptr;
  expr_dot_value = 0;
  // Clears the ranks a target installed with expr_set_rank, so they do not carry over.
  for (int code = EXPR_TARGET_1; code <= EXPR_TARGET_32; ++code) operator_rank[code] = 0;
  expr_set_up();
}

void expr_set_rank(int code, int rank) {
  if (code < EXPR_TARGET_1 || code > EXPR_TARGET_32)
    asm_internal_error("expr", __LINE__, "expr_set_rank");
  operator_rank[code] = static_cast<uint8_t>(rank);
}

namespace {

// The binary operators by spelling; two-character spellings come first so
// that "<<" is not read as "<".
struct operator_spelling {
  // Two characters and a NUL; text[1] being NUL is how scan_operator recognises a one-character
  // spelling.
  char text[3];
  uint8_t op;
};
constexpr operator_spelling kOperators[] = {
    {"<<", EXPR_SHIFT_LEFT},  {"<=", EXPR_LESS_EQUAL},    {"<>", EXPR_NOT_EQUAL},
    {">>", EXPR_SHIFT_RIGHT}, {">=", EXPR_GREATER_EQUAL}, {"||", EXPR_LOGICAL_OR},
    {"!=", EXPR_NOT_EQUAL},   {"!!", EXPR_BIT_XOR},       {"&&", EXPR_LOGICAL_AND},
    {"==", EXPR_EQUAL},       {"*", EXPR_MULTIPLY},       {"/", EXPR_DIVIDE},
    {"%", EXPR_MODULUS},      {"<", EXPR_LESS},           {">", EXPR_GREATER},
    {"|", EXPR_BIT_OR},       {"!", EXPR_BIT_OR_NOT},     {"^", EXPR_BIT_XOR},
    {"&", EXPR_BIT_AND},      {"+", EXPR_ADD},            {"-", EXPR_SUBTRACT},
};

// The first characters of the spellings above: most operands are followed
// by a comma, a parenthesis or the statement's end, which no spelling starts.
constexpr bool starts_operator(unsigned char c) {
  for (const operator_spelling &o : kOperators)
    if (static_cast<unsigned char>(o.text[0]) == c) return true;
  return false;
}

// Evaluated at compile time, so scan_operator pays a single table load for the common case of no
// operator. Index 0 stays false because no spelling starts with NUL.
struct operator_starts {
  bool any[256];
  constexpr operator_starts() : any() {
    for (int c = 0; c < 256; ++c) any[c] = starts_operator(static_cast<unsigned char>(c));
  }
};
constexpr operator_starts kOperatorStarts;

}  // namespace

// Looks at the text without moving read_cursor; the caller adds *length once it has decided to
// take the operator. That lets an inner parse_expression stop at a weaker operator and leave it
// for the outer level to scan again.
int scan_operator(int *length) {
  const char *p = read_cursor;
  if (!kOperatorStarts.any[static_cast<unsigned char>(p[0])]) {
    *length = 0;
    return EXPR_ILLEGAL;
  }
  for (const operator_spelling &o : kOperators) {
    if (p[0] != o.text[0]) continue;
    // A one-character spelling is reached only after the two-character ones with the same first
    // character have failed, so "<-" gives EXPR_LESS with length 1. A lone "=" has no such entry
    // and falls out of the loop as EXPR_ILLEGAL.
    if (o.text[1] == 0) {
      *length = 1;
      return o.op;
    }
    if (p[1] == o.text[1]) {
      *length = 2;
      return o.op;
    }
  }
  *length = 0;
  return EXPR_ILLEGAL;
}

// Expects the cursor on the first digit, past any prefix such as 0x. Reads the digits once into 64
// bits; only if that overflows, or underscores follow, is the text read again from start as a
// bignum.
void integer_constant(int radix, asm_expr *e) {
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
  if (is_end_char(*read_cursor)) {
    e->op = EXPR_ABSENT;
    e->add_number = 0;
    return;
  }
  const unsigned r = static_cast<unsigned>(radix);
  char *start = read_cursor;
  uint64_t value = 0;
  bool overflow = false;
  while (hex_digit(*read_cursor) < r) {
    unsigned d = hex_digit(*read_cursor++);
    // The bound is the test value * r + d > UINT64_MAX rearranged so that it cannot overflow
    // itself. In decimal, 18446744073709551615 still passes, because its last step compares
    // 1844674407370955161 with an equal limit; one more overflows.
    if (!overflow && (value > (UINT64_MAX - d) / r))
      overflow = true;
    else if (!overflow)
      value = value * r + d;
  }
  size_t digit_count = static_cast<size_t>(read_cursor - start);

  uint16_t digits[BIG_DIGIT_COUNT] = {};
  bool is_big = false;
  if (radix == 16 && *read_cursor == '_') {
    // A 128-bit number written as four 32-bit words, most significant first.
    int count = 0;
    int words = 0;
    char *word = start;
    for (;;) {
      size_t length = static_cast<size_t>(read_cursor - word);
      if (length > 8)
        asm_error("a bignum with underscores may not have more than 8 hex digits in any word");
      uint32_t w = 0;
      for (char *p = word; p < read_cursor; ++p) w = (w << 4) | hex_digit(*p);
      // Make room for the new word below the digits read so far.
      int shifted = count + 2 > BIG_DIGIT_COUNT - 1 ? BIG_DIGIT_COUNT - 1 : count + 2;
      for (int i = shifted - 1; i >= 2; --i) digits[i] = digits[i - 2];
      digits[1] = static_cast<uint16_t>(w >> 16);
      digits[0] = static_cast<uint16_t>(w);
      count = shifted;
      ++words;
      if (*read_cursor != '_') break;
      word = ++read_cursor;
      while (hex_digit(*read_cursor) < 16) ++read_cursor;
    }
    if (words != 4) asm_error("a bignum with underscores must have exactly 4 words");
    finish_big(e, digits, count);
    is_big = e->op == EXPR_BIG;
    // finish_big may have found that the number fits in 64 bits after all, for instance when the
    // upper words are zero; value then has to carry its result to the code below, which sets the
    // constant again.
    value = u64(e->add_number);
  } else if (overflow) {
    int count = 0;
    for (char *p = start; p < start + digit_count; ++p) big_multiply_add(digits, &count, r, hex_digit(*p));
    finish_big(e, digits, count);
    is_big = e->op == EXPR_BIG;
    value = u64(e->add_number);
  }

  // The U and L suffixes are accepted and skipped without effect on the value.
  if (*read_cursor == 'U' || *read_cursor == 'u') ++read_cursor;
  while (*read_cursor == 'L' || *read_cursor == 'l') ++read_cursor;

  if (is_big) return;
  int c = *read_cursor;
  // A number directly followed by b, f or $ is a label reference, not a constant. In hex, b and f
  // were already consumed as digits, so 0x1b is 27.
  if (c == 'b' || c == 'f' || c == '$') {
    ++read_cursor;
    label_reference(e, c, value);
    return;
  }
  set_constant(e, s64(value));
  e->is_unsigned = 1;
}

// Second limit besides EXPR_MAX_DEPTH, for when the caller has already used much of the stack.
bool expr_stack_low() { return ostrum_host_stack_room() < EXPR_STACK_RESERVE; }

// Reads one operand with its prefix operators and returns the section it belongs to. The cursor
// ends on the first character that is neither part of the operand nor a blank after it. An empty
// operand gives EXPR_ABSENT without a message, leaving the caller to decide whether that is an
// error.
asm_section *parse_operand(asm_expr *e, int mode) {
  e->is_unsigned = 1;
  e->extra_bit = 0;
  e->add_symbol = nullptr;
  e->op_symbol = nullptr;
  e->add_number = 0;
  e->op = EXPR_ILLEGAL;

  if (depth_exceeded) {
    e->op = EXPR_ABSENT;
    return absolute_section;
  }
  if (++parse_depth > EXPR_MAX_DEPTH || expr_stack_low()) {
    // Deeper input is refused rather than followed until the stack runs out.
    asm_error("expression nested too deeply");
    // Moving the cursor to the statement's end as well means the levels that unwind find nothing
    // more to parse.
    depth_exceeded = true;
    while (!is_end_char(*read_cursor)) ++read_cursor;
    --parse_depth;
    e->op = EXPR_ABSENT;
    return absolute_section;
  }

  if (*read_cursor == ' ') ++read_cursor;
  int c = static_cast<unsigned char>(*read_cursor++);

  if (is_end_char(c) || c == ',') {
    // The terminator is put back so that the caller still sees the comma or the end of the
    // statement.
    --read_cursor;
    e->op = EXPR_ABSENT;
  } else if (c >= '1' && c <= '9') {
    --read_cursor;
    integer_constant(10, e);
  } else if (c == '0') {
    int n = static_cast<unsigned char>(*read_cursor);
    if (n == 'x' || n == 'X') {
      ++read_cursor;
      integer_constant(16, e);
    } else if (n >= '0' && n <= '7') {
      // The cursor is already past the leading 0, so octal reading starts at the second digit.
      integer_constant(8, e);
    } else if (n == 'b' && (read_cursor[1] == '0' || read_cursor[1] == '1')) {
      // "0b1" and "0b0" are binary. A "0b" followed by anything else is a backward reference to
      // label 0, read by backing up to the 0 and letting integer_constant see the b.
      ++read_cursor;
      integer_constant(2, e);
    } else if (n == 'b' || n == '$') {
      --read_cursor;
      integer_constant(10, e);
    } else if (n == 'B') {
      if (read_cursor[1] == '0' || read_cursor[1] == '1') {
        ++read_cursor;
        integer_constant(2, e);
      } else {
        set_constant(e, 0);
      }
    } else if (n == 'f') {
      // "0f" is either a forward reference to label 0 or the start of a float. A trial parse
      // decides: it is a label if no number follows, if only a sign was consumed, or if the number
      // ends at f or b, as in 0f-1f, which is a difference of two labels. The trial works on a
      // copy of the cursor but does overwrite expr_float_value.
      bool is_label = true;
      if (!is_end_char(read_cursor[1])) {
        char *saved = read_cursor;
        char *p = read_cursor + 1;
        atof_generic(&p, ".", md_exponent_chars, &expr_float_value);
        is_label = p == read_cursor + 1 || (p == read_cursor + 2 && (p[-1] == '-' || p[-1] == '+')) ||
                   *p == 'f' || *p == 'b';
        read_cursor = saved;
      }
      if (is_label) {
        --read_cursor;
        integer_constant(10, e);
      } else {
        ++read_cursor;
        read_float_literal(e, 'f');
      }
    } else if (n == 'd' || n == 'D' || n == 'F' || n == 'r' || n == 'e' || n == 'E' || n == 'g' ||
               n == 'G' || is_float_letter(n)) {
      ++read_cursor;
      read_float_literal(e, n);
    } else {
      set_constant(e, 0);
    }
  } else if (c == '(' || c == '[') {
    char close = c == '(' ? ')' : ']';
    // Starting over at rank 0 lets any operator appear inside the brackets. The inner call has
    // already normalised and marked the symbols, which is why this branch returns early and must
    // undo parse_depth itself.
    asm_section *section = parse_expression(0, e, mode);
    if (!depth_exceeded) {
      if (*read_cursor == close)
        ++read_cursor;
      else if (is_end_char(*read_cursor))
        asm_error("missing '%c'", close);
      else
        asm_error("found '%c', expected: '%c'", *read_cursor, close);
    }
    if (*read_cursor == ' ') ++read_cursor;
    --parse_depth;
    return section;
  } else if (c == '\'') {
    // A byte taken as a signed 8-bit value; an end of line is not a byte.
    if (eol_class[static_cast<unsigned char>(*read_cursor)] == EOL_END_OF_LINE)
      set_constant(e, 0);
    else
      set_constant(e, static_cast<int8_t>(*read_cursor++));
  } else if (c == '~' || c == '!' || c == '-' || c == '+') {
    // Recursing into parse_operand rather than parse_expression makes a prefix operator bind
    // tighter than any binary one: -2+3 is (-2)+3 = 1. In a run such as -~1 the inner operator is
    // applied first.
    parse_operand(e, mode);
    if (!depth_exceeded) apply_unary(e, c);
  } else if (c == '.' && !is_name_part(*read_cursor)) {
    current_location_expr(e);
  } else if (c == '.' && starts_with_keyword(read_cursor, "startof.")) {
    read_cursor += 8;
    start_or_size_of(e, ".startof.");
  } else if (c == '.' && starts_with_keyword(read_cursor, "sizeof.")) {
    read_cursor += 7;
    start_or_size_of(e, ".sizeof.");
  } else if (is_name_begin(c) || c == '"') {
    --read_cursor;
    char *name;
    char delimiter = scan_name(&name);
    asm_symbol *symbol = symbol_lookup_or_new(name);
    asm_section *section = S_GET_SEGMENT(symbol);
    // Symbols with a known absolute value are replaced by that value at once. Deferred mode must
    // keep the symbol itself, since its value is to be taken later, and so must a symbol that has
    // to stay visible to relocation.
    if (mode != EXPR_MODE_DEFER && section == absolute_section && !S_FORCE_RELOC(symbol, false)) {
      set_constant(e, s64(S_GET_VALUE(symbol)));
    } else if (mode != EXPR_MODE_DEFER && section == reg_section) {
      e->op = EXPR_REGISTER;
      e->add_number = s64(S_GET_VALUE(symbol));
    } else {
      e->op = EXPR_SYMBOL;
      e->add_symbol = symbol;
      e->add_number = 0;
    }
    // Only now, because the lookup needed the name to end in a NUL.
    restore_delimiter(delimiter);
  } else {
    asm_error("bad expression");
    set_constant(e, 0);
  }

  // Clears the symbol pointers that the chosen op does not use, so that later code can test the
  // pointers without looking at op first.
  switch (e->op) {
    case EXPR_ILLEGAL:
    case EXPR_ABSENT:
      e->add_number = 0;
      [[fallthrough]];
    case EXPR_CONSTANT:
    case EXPR_REGISTER:
    case EXPR_BIG:
      e->add_symbol = nullptr;
      e->op_symbol = nullptr;
      break;
    case EXPR_SYMBOL:
    case EXPR_NEGATE:
    case EXPR_BIT_NOT:
      e->op_symbol = nullptr;
      break;
    default:
      break;
  }
  while (*read_cursor == ' ') ++read_cursor;
  if (e->add_symbol) symbol_mark_used(e->add_symbol);
  if (mode != EXPR_MODE_DEFER) {
    if (e->add_symbol) e->add_symbol = symbol_refresh_forward_refs(e->add_symbol, false);
    if (e->op_symbol) e->op_symbol = symbol_refresh_forward_refs(e->op_symbol, false);
  }
  --parse_depth;

  if (e->op == EXPR_SYMBOL) return S_GET_SEGMENT(e->add_symbol);
  if (e->op == EXPR_REGISTER) return reg_section;
  return absolute_section;
}

// Parses operators that bind tighter than rank and leaves the first weaker one unread. Callers
// outside use rank 0. For 2+3*4 the right side of + is parsed at rank 5, takes the * of rank 8 and
// returns 12, giving 14.
asm_section *parse_expression(int rank, asm_expr *result, int mode) {
  if (rank == 0) {
    expr_dot_frag = current_frag;
    expr_dot_value = frag_current_offset();
  }
  // Brackets restart at rank 0, so rank cannot tell whether this is the outermost call; the level
  // counter can, and only that call may clear depth_exceeded.
  bool outermost = ++expression_level == 1;
  asm_section *retval = parse_operand(result, mode);

  int length;
  int op_left = scan_operator(&length);
  // The comparison is strict, so operators of equal rank group to the left: in 10-4-3 the right
  // side of the first minus stops at the second, giving 6 and then 3.
  while (!depth_exceeded && op_left != EXPR_ILLEGAL && operator_rank[op_left] > rank) {
    read_cursor += length;
    asm_expr right;
    // parse_operand does not set md_word, and right may be handed on whole to expr_to_symbol.
    right.md_word = 0;
    asm_section *rightseg = parse_expression(operator_rank[op_left], &right, mode);
    if (depth_exceeded) break;
    if (right.op == EXPR_ABSENT) {
      asm_warning("missing operand; zero assumed");
      set_constant(&right, 0);
    }
    if (op_left == EXPR_INDEX) {
      if (*read_cursor != ']') {
        asm_error("missing right bracket");
      } else {
        ++read_cursor;
        if (*read_cursor == ' ') ++read_cursor;
      }
    }
    // Scanned before folding but kept in its own variable, because op_left is still needed below;
    // length now belongs to op_right, ready for the next round.
    int op_right = scan_operator(&length);

    // Bignum and float digits sit in shared globals that the right operand may have overwritten,
    // so no binary operator works on them.
    if (result->op == EXPR_BIG) {
      asm_warning(result->add_number > 0 ? "left operand is a bignum; integer 0 assumed"
                                         : "left operand is a float; integer 0 assumed");
      set_constant(result, 0);
    }
    if (right.op == EXPR_BIG) {
      asm_warning(right.add_number > 0 ? "right operand is a bignum; integer 0 assumed"
                                       : "right operand is a float; integer 0 assumed");
      set_constant(&right, 0);
    }

    // In deferred mode an operand that refers to a forward-reference symbol must not be folded
    // into the result; the operation is kept as a node so that the symbol can be looked up at the
    // time of use.
    bool general = mode == EXPR_MODE_DEFER &&
                   ((result->add_symbol && S_IS_FORWARD_REF(result->add_symbol)) ||
                    (right.add_symbol && S_IS_FORWARD_REF(right.add_symbol)));
    if (!general) {
      // The constant goes into the addend whatever op the left side has, so sym+4+8 stays one
      // symbol with add_number 12 and needs no extra node.
      if (op_left == EXPR_ADD && right.op == EXPR_CONSTANT) {
        add_with_carry_bit(result, right.add_number, right.extra_bit);
      } else if (op_left == EXPR_SUBTRACT && right.op == EXPR_CONSTANT) {
        subtract_with_borrow_bit(result, right.add_number, right.extra_bit);
      } else if (op_left == EXPR_ADD && result->op == EXPR_CONSTANT) {
        // The reverse case, such as 4+sym: the right side's op and symbols move into result, and
        // its addend is added to the constant already there. The section must follow, hence
        // retval.
        result->op = right.op;
        result->add_symbol = right.add_symbol;
        result->op_symbol = right.op_symbol;
        add_with_carry_bit(result, right.add_number, right.extra_bit);
        retval = rightseg;
      } else if (result->op == EXPR_CONSTANT && right.op == EXPR_CONSTANT) {
        int64_t v = right.add_number;
        int64_t left = result->add_number;
        if (v == 0 && (op_left == EXPR_DIVIDE || op_left == EXPR_MODULUS)) {
          asm_warning("division by zero");
          // With the divisor replaced by 1, 7/0 gives 7 and 7%0 gives 0.
          v = 1;
        }
        switch (op_left) {
          case EXPR_MULTIPLY:
            result->add_number = s64(u64(left) * u64(v));
            break;
          case EXPR_DIVIDE:
            result->add_number = divide_wrapping(left, v);
            break;
          case EXPR_MODULUS:
            result->add_number = modulus_wrapping(left, v);
            break;
          case EXPR_SHIFT_LEFT:
          case EXPR_SHIFT_RIGHT:
            // Shifting by 64 or more is undefined in C++. The unsigned comparison also catches
            // negative counts, which become huge values.
            if (u64(v) >= 64) {
              warn_shift_count(v);
              result->add_number = 0;
            } else if (op_left == EXPR_SHIFT_LEFT) {
              result->add_number = s64(u64(left) << v);
            } else {
              // A logical shift: -1 >> 60 gives 15, not -1.
              result->add_number = s64(u64(left) >> v);
            }
            break;
          case EXPR_BIT_OR:
            result->add_number = left | v;
            break;
          case EXPR_BIT_OR_NOT:
            result->add_number = left | ~v;
            break;
          case EXPR_BIT_XOR:
            result->add_number = left ^ v;
            break;
          case EXPR_BIT_AND:
            result->add_number = left & v;
            break;
          case EXPR_EQUAL:
            // Comparisons yield -1 for true, all bits set, while && and || below yield 1.
            result->add_number = left == v ? -1 : 0;
            break;
          case EXPR_NOT_EQUAL:
            result->add_number = left != v ? -1 : 0;
            break;
          case EXPR_LESS:
            result->add_number = left < v ? -1 : 0;
            break;
          case EXPR_LESS_EQUAL:
            result->add_number = left <= v ? -1 : 0;
            break;
          case EXPR_GREATER_EQUAL:
            result->add_number = left >= v ? -1 : 0;
            break;
          case EXPR_GREATER:
            result->add_number = left > v ? -1 : 0;
            break;
          case EXPR_LOGICAL_AND:
            result->add_number = left && v;
            break;
          case EXPR_LOGICAL_OR:
            result->add_number = left || v;
            break;
          default:
            general = true;
            break;
        }
      } else if (result->op == EXPR_SYMBOL && right.op == EXPR_SYMBOL &&
                 (op_left == EXPR_ADD || op_left == EXPR_SUBTRACT ||
                  (result->add_number == 0 && right.add_number == 0))) {
        // Two symbols fit directly into one node, but it has a single addend. For + and - the two
        // addends can be merged into it; for other operators, as in (a+1)*(b+2), they cannot, so
        // the condition demands that both be 0.
        result->op = static_cast<uint8_t>(op_left);
        result->op_symbol = right.add_symbol;
        if (op_left == EXPR_ADD) {
          add_with_carry_bit(result, right.add_number, right.extra_bit);
        } else if (op_left == EXPR_SUBTRACT) {
          subtract_with_borrow_bit(result, right.add_number, right.extra_bit);
          // The distance between two symbols of one section is a plain number even if it is not
          // known yet, so the expression counts as absolute unless one of the symbols must keep
          // its relocation. Setting rightseg too skips the merging below.
          if (retval == rightseg && is_normal_section(retval) &&
              !S_FORCE_RELOC(result->add_symbol, false) && !S_FORCE_RELOC(right.add_symbol, false)) {
            retval = absolute_section;
            rightseg = absolute_section;
          }
        }
      } else {
        general = true;
      }
    }
    if (general) {
      // Both sides become symbols, each carrying its own addend, and result becomes a bare
      // operator over them. This is how trees of any shape fit into a node with two symbol
      // pointers.
      asm_expr left = *result;
      result->add_symbol = expr_to_symbol(&left);
      result->op_symbol = expr_to_symbol(&right);
      result->op = static_cast<uint8_t>(op_left);
      result->add_number = 0;
      result->is_unsigned = 1;
      result->extra_bit = 0;
    }

    // The stronger section wins, in the order undefined, expression, register, then any other over
    // absolute. Two different sections left after that are accepted only for a subtraction; other
    // operators get an error, and the left section is kept.
    if (retval != rightseg) {
      if (retval == undefined_section) {
      } else if (rightseg == undefined_section) {
        retval = rightseg;
      } else if (retval == expr_section) {
      } else if (rightseg == expr_section) {
        retval = rightseg;
      } else if (retval == reg_section) {
      } else if (rightseg == reg_section) {
        retval = rightseg;
      } else if (rightseg == absolute_section) {
      } else if (retval == absolute_section) {
        retval = rightseg;
      } else if (op_left == EXPR_SUBTRACT) {
      } else {
        asm_error("operation combines symbols in different segments");
      }
    }
    op_left = op_right;
  }

  --expression_level;
  if (depth_exceeded) {
    if (!outermost) return absolute_section;
    // The whole expression becomes 0, so that the statement goes on without
    // further messages about it.
    depth_exceeded = false;
    parse_depth = 0;
    set_constant(result, 0);
    return absolute_section;
  }
  if (result->add_symbol) symbol_mark_used(result->add_symbol);
  // Runs after the loop, so it sees the finished expression. A fold to a constant changes the
  // section, which is why the return value looks at op once more.
  if (rank == 0 && mode == EXPR_MODE_EVALUATE) fold_expression(result);
  return result->op == EXPR_CONSTANT ? absolute_section : retval;
}

asm_section *expression(asm_expr *e) { return parse_expression(0, e, EXPR_MODE_NORMAL); }
asm_section *expression_and_evaluate(asm_expr *e) {
  return parse_expression(0, e, EXPR_MODE_EVALUATE);
}
asm_section *deferred_expression(asm_expr *e) { return parse_expression(0, e, EXPR_MODE_DEFER); }

// Tries to reduce e using the current values of its symbols. Returns 1 with e rewritten, or 0 with
// e untouched: the work is done on local copies, and e is stored to only at the end. left collects
// the computed value and final_value the addend, which are joined last.
int fold_expression(asm_expr *e) {
  asm_symbol *add_symbol = e->add_symbol;
  asm_symbol *orig_add_symbol = add_symbol;
  asm_symbol *op_symbol = e->op_symbol;
  int op = e->op;
  int64_t final_value = e->add_number;
  int64_t left = 0;
  int64_t right = 0;
  asm_section *seg_left = absolute_section;
  asm_section *seg_right = absolute_section;
  asm_frag *frag_left = nullptr;
  asm_frag *frag_right = nullptr;
  // The right operand becomes the whole result (x + a, 0 | x, 1 * x).
  auto take_right = [&] {
    seg_left = seg_right;
    left = right;
    add_symbol = op_symbol;
    orig_add_symbol = e->op_symbol;
    op = EXPR_SYMBOL;
  };

  switch (op) {
    default:
      return 0;
    case EXPR_CONSTANT:
    case EXPR_REGISTER:
      left = 0;
      break;
    case EXPR_SYMBOL:
    case EXPR_SYMBOL_RVA:
      if (!symbol_snapshot(&add_symbol, &left, &seg_left, &frag_left)) return 0;
      break;
    case EXPR_NEGATE:
    case EXPR_BIT_NOT:
    case EXPR_LOGICAL_NOT:
      if (!symbol_snapshot(&add_symbol, &left, &seg_left, &frag_left)) return 0;
      // Negating or inverting an address means nothing until it is final, so only absolute
      // operands fold here.
      if (seg_left != absolute_section) return 0;
      if (op == EXPR_LOGICAL_NOT)
        left = left == 0;
      else if (op == EXPR_NEGATE)
        left = s64(0 - u64(left));
      else
        left = ~left;
      op = EXPR_CONSTANT;
      break;
    case EXPR_MULTIPLY:
    case EXPR_DIVIDE:
    case EXPR_MODULUS:
    case EXPR_SHIFT_LEFT:
    case EXPR_SHIFT_RIGHT:
    case EXPR_BIT_OR:
    case EXPR_BIT_OR_NOT:
    case EXPR_BIT_XOR:
    case EXPR_BIT_AND:
    case EXPR_ADD:
    case EXPR_SUBTRACT:
    case EXPR_EQUAL:
    case EXPR_NOT_EQUAL:
    case EXPR_LESS:
    case EXPR_LESS_EQUAL:
    case EXPR_GREATER_EQUAL:
    case EXPR_GREATER:
    case EXPR_LOGICAL_AND:
    case EXPR_LOGICAL_OR: {
      if (!symbol_snapshot(&add_symbol, &left, &seg_left, &frag_left) ||
          !symbol_snapshot(&op_symbol, &right, &seg_right, &frag_right))
        return 0;

      // Adding or subtracting an absolute value folds into the number.
      if (op == EXPR_ADD) {
        if (seg_right == absolute_section) {
          // For sym + n or sym - n with absolute n, the number joins the addend and the node
          // becomes a plain symbol, so it folds even when the symbol's own address is unknown.
          final_value = s64(u64(final_value) + u64(right));
          op = EXPR_SYMBOL;
          break;
        }
        if (seg_left == absolute_section) {
          final_value = s64(u64(final_value) + u64(left));
          take_right();
          break;
        }
      } else if (op == EXPR_SUBTRACT && seg_right == absolute_section) {
        final_value = s64(u64(final_value) - u64(right));
        op = EXPR_SYMBOL;
        break;
      }

      int64_t frag_offset = 0;
      // Within one section, offsets can be subtracted or ordered once the distance between the two
      // frags is known or symbols are final. EXPR_GREATER has a further test for frags whose
      // distance is still open. Registers qualify only with equal values, and undefined symbols
      // only if they are the same symbol.
      bool same_section_order =
          (op == EXPR_SUBTRACT || op == EXPR_LESS || op == EXPR_LESS_EQUAL ||
           op == EXPR_GREATER_EQUAL || op == EXPR_GREATER) &&
          seg_left == seg_right &&
          (finalize_symbols || frag_distance_known(frag_left, frag_right, &frag_offset) ||
           (op == EXPR_GREATER &&
            frag_after_test(left, frag_left, right, frag_right, &frag_offset))) &&
          (seg_left != reg_section || left == right) &&
          (seg_left != undefined_section || add_symbol == op_symbol);
      // Reached by operands that are not both plain numbers. What remains foldable are identities
      // that hold whatever the address turns out to be; the rest returns 0. Equality tests pass
      // through, as they compare sections and frags themselves.
      if (!(seg_left == absolute_section && seg_right == absolute_section) &&
          !(op == EXPR_EQUAL || op == EXPR_NOT_EQUAL) && !same_section_order) {
        if ((seg_left == absolute_section && left == 0) ||
            (seg_right == absolute_section && right == 0)) {
          if (op == EXPR_BIT_XOR || op == EXPR_BIT_OR) {
            // x|0 and x^0 are x. If the right side is not the zero, the left one is, and the right
            // operand has to take its place.
            if (!(seg_right == absolute_section && right == 0)) take_right();
            op = EXPR_SYMBOL;
            break;
          }
          if (op == EXPR_SHIFT_LEFT || op == EXPR_SHIFT_RIGHT) {
            // x<<0 is x, while 0<<x goes on to the arithmetic below and gives 0.
            if (!(seg_left == absolute_section && left == 0)) {
              op = EXPR_SYMBOL;
              break;
            }
          } else if (op != EXPR_MULTIPLY && op != EXPR_BIT_OR_NOT && op != EXPR_BIT_AND) {
            return 0;
          }
        } else if (op == EXPR_MULTIPLY && seg_left == absolute_section && left == 1) {
          take_right();
          break;
        } else if ((op == EXPR_MULTIPLY || op == EXPR_DIVIDE) && seg_right == absolute_section &&
                   right == 1) {
          op = EXPR_SYMBOL;
          // From here on only identical operands count, the same register or the same undefined
          // symbol: x&x and x|x are x, and x^x is 0 through the arithmetic below.
          break;
        } else if (!(left == right &&
                     ((seg_left == reg_section && seg_right == reg_section) ||
                      (seg_left == undefined_section && seg_right == undefined_section &&
                       add_symbol == op_symbol)))) {
          return 0;
        } else if (op == EXPR_BIT_AND || op == EXPR_BIT_OR) {
          op = EXPR_SYMBOL;
          break;
        } else if (op != EXPR_BIT_XOR && op != EXPR_BIT_OR_NOT) {
          return 0;
        }
      }

      // Puts both offsets on the same base. With left at 2, right at 6 and a frag offset of -16,
      // right becomes -10 and the difference is 12. The offset is 0 when no frag distance was
      // needed.
      right = s64(u64(right) + u64(frag_offset));
      switch (op) {
        case EXPR_ADD:
          left = s64(u64(left) + u64(right));
          break;
        case EXPR_SUBTRACT:
          left = s64(u64(left) - u64(right));
          break;
        case EXPR_MULTIPLY:
          left = s64(u64(left) * u64(right));
          break;
        case EXPR_DIVIDE:
          // Unlike the parser, which warns and divides by 1, this leaves the node unfolded.
          if (right == 0) return 0;
          left = divide_wrapping(left, right);
          break;
        case EXPR_MODULUS:
          if (right == 0) return 0;
          left = modulus_wrapping(left, right);
          break;
        // Symbols' values come to this fold later than the statement
        // that named them: the count is taken modulo 64 without a word,
        // as the symbol resolver takes it.
        case EXPR_SHIFT_LEFT:
          left = s64(u64(left) << (u64(right) & 63));
          break;
        case EXPR_SHIFT_RIGHT:
          left = s64(u64(left) >> (u64(right) & 63));
          break;
        case EXPR_BIT_OR:
          left |= right;
          break;
        case EXPR_BIT_OR_NOT:
          left |= ~right;
          break;
        case EXPR_BIT_XOR:
          left ^= right;
          break;
        case EXPR_BIT_AND:
          left &= right;
          break;
        case EXPR_EQUAL:
        case EXPR_NOT_EQUAL: {
          // Equal offsets are not enough, since values in different sections or frags can
          // coincide; two undefined symbols are equal only if they are the same symbol.
          bool equal = left == right && seg_left == seg_right &&
                       (finalize_symbols || frag_left == frag_right) &&
                       (seg_left != undefined_section || add_symbol == op_symbol);
          left = (equal == (op == EXPR_EQUAL)) ? -1 : 0;
          break;
        }
        case EXPR_LESS:
          left = left < right ? -1 : 0;
          break;
        case EXPR_LESS_EQUAL:
          left = left <= right ? -1 : 0;
          break;
        case EXPR_GREATER_EQUAL:
          left = left >= right ? -1 : 0;
          break;
        case EXPR_GREATER:
          left = left > right ? -1 : 0;
          break;
        case EXPR_LOGICAL_AND:
          left = left && right;
          break;
        case EXPR_LOGICAL_OR:
          left = left || right;
          break;
        default:
          return 0;
      }
      op = EXPR_CONSTANT;
      break;
    }
  }

  // An absolute symbol becomes a constant, its value added below. A register counts as one only
  // without an addend. Otherwise left is added only if the snapshot moved on to a different
  // symbol; for the same symbol the addend is already relative to it, and adding its offset would
  // count it twice.
  if (op == EXPR_SYMBOL) {
    if (seg_left == absolute_section)
      op = EXPR_CONSTANT;
    else if (seg_left == reg_section && final_value == 0)
      op = EXPR_REGISTER;
    else if (!symbol_same_p(add_symbol, orig_add_symbol))
      final_value = s64(u64(final_value) + u64(left));
    e->add_symbol = add_symbol;
    e->op_symbol = nullptr;
  }
  e->op = static_cast<uint8_t>(op);
  if (op == EXPR_CONSTANT || op == EXPR_REGISTER) {
    // The addend that came with the node applies on top of the folded value: a-b+4 with a-b = 12
    // gives 16.
    final_value = s64(u64(final_value) + u64(left));
    e->add_symbol = nullptr;
    e->op_symbol = nullptr;
  }
  e->add_number = final_value;
  return 1;
}

// Gives an expression a symbol to stand for it, so that it can be an operand of another node. A
// symbol without addend is returned as it is, so callers must not assume that the result is new or
// has an entry in expr_symbol_places.
asm_symbol *expr_to_symbol(asm_expr *e) {
  if (e->op == EXPR_SYMBOL && e->add_number == 0) return e->add_symbol;
  asm_expr zero;
  if (e->op == EXPR_BIG) {
    asm_error(e->add_number > 0 ? "bignum invalid" : "floating point number invalid");
    zero = {};
    set_constant(&zero, 0);
    zero.is_unsigned = 1;
    e = &zero;
  }
  asm_section *section = e->op == EXPR_CONSTANT   ? absolute_section
                         : e->op == EXPR_REGISTER ? reg_section
                                                  : expr_section;
  asm_symbol *symbol = symbol_new_unchained(md_fake_label_name, section, 0, &zero_address_frag);
  symbol_set_value_expression(symbol, e);
  // A constant's value is already known, so the symbol is resolved at once and later folds can use
  // it.
  if (e->op == EXPR_CONSTANT) resolve_symbol_value(symbol);
  source_place place;
  place.file = source_position(&place.line);
  expr_symbol_places[symbol] = place;
  return symbol;
}

// Returns 0 and leaves *file and *line unset for symbols that expr_to_symbol did not create.
int expr_symbol_origin(asm_symbol *symbol, const char **file, unsigned *line) {
  auto it = expr_symbol_places.find(symbol);
  if (it == expr_symbol_places.end()) return 0;
  *file = it->second.file;
  *line = it->second.line;
  return 1;
}

// Sets only op, the symbols and the addend, so the caller must have initialised the other fields.
// In the absolute section "." is just a number; elsewhere it is the location symbol with no
// addend.
void current_location_expr(asm_expr *e) {
  e->op_symbol = nullptr;
  if (current_section == absolute_section) {
    e->op = EXPR_CONSTANT;
    e->add_symbol = nullptr;
    e->add_number = s64(absolute_section_offset);
  } else {
    e->op = EXPR_SYMBOL;
    e->add_symbol = location_symbol;
    e->add_number = 0;
  }
}

asm_symbol *dot_expr_symbol() {
  asm_expr e = {};
  e.is_unsigned = 1;
  current_location_expr(&e);
  // Outside the absolute section expr_to_symbol returns location_symbol itself, so the refresh has
  // to be done here, as parse_operand does for operands it reads.
  return symbol_refresh_forward_refs(expr_to_symbol(&e), false);
}

asm_symbol *unsigned_constant_symbol(uint64_t value) {
  asm_expr e = {};
  set_constant(&e, s64(value));
  e.is_unsigned = 1;
  return expr_to_symbol(&e);
}

// Takes one operand and leaves any binary operator after it unread. An absent operand yields 0.
int64_t read_single_operand_value() {
  asm_expr e;
  e.md_word = 0;
  parse_operand(&e, EXPR_MODE_NORMAL);
  return e.add_number;
}
