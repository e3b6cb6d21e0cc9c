// The C++ demangler's parser: reads a name mangled under the Itanium C++ ABI
// grammar and builds a tree of nodes in arrays the caller provides. Nothing
// is allocated here; a full node or substitution array, an unexpected
// character, a number that overflows or a reference to something never
// recorded fails the construct at hand, and the failure travels up so a parse
// gives a whole tree or nothing.
#include <cstring>

#include <ostrum/chars.h>

#include "cp-demangle.h"

namespace {

using node = ostrum_demangle_node;

// ---------------------------------------------------------------------------
// Cursor helpers. The input need not be terminated: every look stops at end.

char peek(const ostrum_dm_parser *p, ptrdiff_t ahead = 0) {
  // The distance is compared before the read, so a look past the end gives '\0' and touches no
  // memory there. Callers can therefore test two characters in a row without a length check of
  // their own.
  return p->end - p->cursor > ahead ? p->cursor[ahead] : '\0';
}

// Stops at end instead of passing it. A caller that skips two characters with one left does not
// fail here; the next look sees '\0' and the construct fails on that.
void advance(ostrum_dm_parser *p, ptrdiff_t count = 1) {
  p->cursor = p->end - p->cursor > count ? p->cursor + count : p->end;
}

bool at_end(const ostrum_dm_parser *p) { return p->cursor >= p->end; }

// Consumes c when it is next.
bool take(ostrum_dm_parser *p, char c) {
  if (at_end(p) || *p->cursor != c) return false;
  ++p->cursor;
  return true;
}

bool is_digit(char c) { return ostrum_char_is(c, OSTRUM_CHAR_DIGIT); }
bool is_lower(char c) { return ostrum_char_is(c, OSTRUM_CHAR_LOWER); }
bool is_upper(char c) { return ostrum_char_is(c, OSTRUM_CHAR_UPPER); }

// Bounds the nesting of the recursive productions; every cycle of the
// grammar's recursion passes through one of the guarded productions.
class nesting_guard {
 public:
  // The count goes up even when the limit is already passed, and the destructor takes it back on
  // each return path, so a refused production leaves it balanced. A production must test ok()
  // before it recurses.
  explicit nesting_guard(ostrum_dm_parser *p) : p_(p) { ++p_->nesting; }
  ~nesting_guard() { --p_->nesting; }
  bool ok() const { return p_->nesting <= OSTRUM_DM_MAX_NESTING; }
  nesting_guard(const nesting_guard &) = delete;
  nesting_guard &operator=(const nesting_guard &) = delete;

 private:
  ostrum_dm_parser *p_;
};

// Saves a flag or pointer of the parser and puts it back when the construct
// that changed it is done, whichever way it ends.
template <typename T>
class restore_on_exit {
 public:
  // Holds a reference to the slot and a copy of its value at this moment, so it has to be built
  // before the slot is changed.
  explicit restore_on_exit(T &slot) : slot_(slot), saved_(slot) {}
  ~restore_on_exit() { slot_ = saved_; }
  restore_on_exit(const restore_on_exit &) = delete;
  restore_on_exit &operator=(const restore_on_exit &) = delete;

 private:
  T &slot_;
  T saved_;
};

// ---------------------------------------------------------------------------
// Node construction.

node *new_slot(ostrum_dm_parser *p) {
  // Slots are handed out in order and never released singly; the one step back is the rewind of
  // nodes_used in parse_type_inner. Clearing the slot matters because a rewound slot still holds
  // an abandoned node.
  if (p->nodes_used >= p->node_capacity) return nullptr;
  node *n = &p->nodes[p->nodes_used++];
  std::memset(n, 0, sizeof *n);
  return n;
}

node *make_number_node(ostrum_dm_parser *p, int32_t kind, int32_t value) {
  node *n = new_slot(p);
  if (n) {
    n->kind = kind;
    n->u.number.value = value;
  }
  return n;
}

// The node points into the shared table instead of copying the row, which lets ostrum_dm_literal
// recognise a type by comparing row addresses. The row is not range-checked here.
node *make_builtin(ostrum_dm_parser *p, int row) {
  node *n = new_slot(p);
  if (n) {
    n->kind = OSTRUM_DN_BUILTIN;
    n->u.builtin.type = &ostrum_dm_builtin_types[row];
  }
  return n;
}

node *make_std_subst(ostrum_dm_parser *p, const char *text, int32_t length) {
  node *n = new_slot(p);
  if (n) {
    n->kind = OSTRUM_DN_STD_SUBST;
    n->u.name.text = text;
    n->u.name.length = length;
  }
  return n;
}

// A null name fails the construct. This happens when a constructor or destructor code comes before
// any source name has set last_name, as in "NC1E".
node *make_ctor_dtor(ostrum_dm_parser *p, int32_t kind, int32_t variant, node *name) {
  if (!name) return nullptr;
  node *n = new_slot(p);
  if (n) {
    n->kind = kind;
    n->u.ctor_dtor.variant = variant;
    n->u.ctor_dtor.name = name;
  }
  return n;
}

// Testing the child first lets callers pass the result of another production unchecked, and no
// slot is spent on a failure.
node *make_numbered(ostrum_dm_parser *p, int32_t kind, node *child, int32_t number) {
  if (!child) return nullptr;
  node *n = new_slot(p);
  if (n) {
    n->kind = kind;
    n->u.numbered.child = child;
    n->u.numbered.number = number;
  }
  return n;
}

// The position in this array is the number that a later "S_" or "S0_" refers to. One entry too
// many or too few shifts the later references, so productions must record candidates exactly once
// and in grammar order. A null node counts as failure, which saves callers a test.
bool add_substitution(ostrum_dm_parser *p, node *n) {
  if (!n || p->subs_used >= p->sub_capacity) return false;
  p->subs[p->subs_used++] = n;
  return true;
}

// Appends item to a list of the given kind whose last link is *tail.
bool append_to_list(ostrum_dm_parser *p, int32_t kind, node **&tail, node *item) {
  // tail is a reference to the caller's pointer. The link is stored through it and tail then moves
  // to the new link's right field, so items keep input order without walking the list, and the
  // first call fills the caller's list head.
  node *link = ostrum_dm_make_node(p, kind, item, nullptr);
  if (!link) return false;
  *tail = link;
  tail = &link->u.children.right;
  return true;
}

// ---------------------------------------------------------------------------
// Numbers.

// An optional "n" and decimal digits; 0 without digits, -1 when the value
// would pass 2147483647 (the cursor then stays on that digit).
int32_t ostrum_dm_number(ostrum_dm_parser *p) {
  // "n16" gives -16 and "16" gives 16. Since "n1" also gives -1, a caller that must tell overflow
  // from a negative value has to rule out the sign itself.
  bool negative = take(p, 'n');
  int32_t value = 0;
  while (is_digit(peek(p))) {
    int32_t digit = peek(p) - '0';
    // Checked before multiplying, because signed overflow is undefined. With value 214748364 a
    // digit 7 passes and gives 2147483647, while a digit 8 lowers the bound to 214748363 and
    // fails.
    if (value > (INT32_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
    advance(p);
  }
  return negative ? -value : value;
}

// The index form: "_" is 0, a number n followed by "_" is n + 1; -1 on failure.
int32_t parse_index(ostrum_dm_parser *p) {
  if (take(p, '_')) return 0;
  // A sign is refused up front, since "n0" would otherwise come back as a plain 0.
  if (peek(p) == 'n') return -1;
  int32_t value = ostrum_dm_number(p);
  // INT32_MAX is refused because the value + 1 returned below would overflow. Text without digits
  // reads as 0 and then fails at the missing "_".
  if (value < 0 || value == INT32_MAX) return -1;
  if (!take(p, '_')) return -1;
  return value + 1;
}

// ---------------------------------------------------------------------------
// Productions.

node *ostrum_dm_name(ostrum_dm_parser *p);
node *ostrum_dm_unqualified_name(ostrum_dm_parser *p);
node *ostrum_dm_source_name(ostrum_dm_parser *p);
node *ostrum_dm_operator_name(ostrum_dm_parser *p);
node *ostrum_dm_substitution(ostrum_dm_parser *p, bool prefix);
node *ostrum_dm_template_param(ostrum_dm_parser *p);
node *ostrum_dm_template_args(ostrum_dm_parser *p);
node *ostrum_dm_template_arg(ostrum_dm_parser *p);
node *ostrum_dm_function_type(ostrum_dm_parser *p);
node *ostrum_dm_bare_function_type(ostrum_dm_parser *p, bool has_return);
node *ostrum_dm_param_types(ostrum_dm_parser *p);
node **ostrum_dm_cv_qualifiers(ostrum_dm_parser *p, node **slot, bool member_function);
node *ostrum_dm_ref_qualifier(ostrum_dm_parser *p, node *inner);
node *ostrum_dm_expression(ostrum_dm_parser *p);
node *ostrum_dm_expression_list(ostrum_dm_parser *p, char end);
node *ostrum_dm_literal(ostrum_dm_parser *p);
bool ostrum_dm_discriminator(ostrum_dm_parser *p);
bool ostrum_dm_call_offset(ostrum_dm_parser *p, char form);

// Reads an expression with the in-expression flag set.
node *parse_expression_in_context(ostrum_dm_parser *p) {
  // The flag makes a "cv" read inside count as a cast instead of a conversion operator. The old
  // value returns on exit, because expressions nest inside types and types inside expressions.
  restore_on_exit<int32_t> keep(p->in_expression);
  p->in_expression = 1;
  return ostrum_dm_expression(p);
}

// Template arguments applied to a name when "I" follows.
node *with_template_args(ostrum_dm_parser *p, node *name) {
  // A null name passes straight through, so callers can chain this onto a production without
  // testing its result. If the arguments fail, ostrum_dm_make_node refuses the null link.
  if (!name || peek(p) != 'I') return name;
  node *args = ostrum_dm_template_args(p);
  return ostrum_dm_make_node(p, OSTRUM_DN_TEMPLATE, name, args);
}

// "B" source-name tags after a name; the last name is unchanged by them.
node *parse_abi_tags(ostrum_dm_parser *p, node *tagged) {
  // Reading a tag goes through ostrum_dm_source_name, which overwrites last_name. Without the
  // restore, a constructor after "1AB3tag" would be named tag instead of A.
  node *last = p->last_name;
  while (tagged && peek(p) == 'B') {
    advance(p);
    node *tag = ostrum_dm_source_name(p);
    tagged = ostrum_dm_make_node(p, OSTRUM_DN_ABI_TAG, tagged, tag);
  }
  p->last_name = last;
  return tagged;
}

// Reads a decimal length and that many bytes, so "3foo" gives foo. The result goes into last_name,
// which a following constructor or destructor code uses as its class name; a failure stores null
// there.
node *ostrum_dm_source_name(ostrum_dm_parser *p) {
  int32_t length = ostrum_dm_number(p);
  node *result = nullptr;
  // The length comes from the input, so it is compared with what is left before the text is
  // touched. Zero, negative and overflowing lengths fail here too.
  if (length > 0 && p->end - p->cursor >= length) {
    const char *text = p->cursor;
    advance(p, length);
    // In Java mode one '$' right after the counted text is skipped and does not become part of the
    // name.
    if ((p->options & OSTRUM_DEMANGLE_JAVA) && peek(p) == '$') advance(p);
    // Names of anonymous namespaces carry a file-specific tail after
    // "_GLOBAL_" and a separator; they all print alike.
    if (length >= 10 && std::memcmp(text, "_GLOBAL_", 8) == 0 &&
        (text[8] == '.' || text[8] == '_' || text[8] == '$') && text[9] == 'N')
      result = ostrum_dm_make_name(p, "(anonymous namespace)", 21);
    else
      result = ostrum_dm_make_name(p, text, length);
  }
  p->last_name = result;
  return result;
}

// Consumes two characters whether or not they match, then tries three forms: "v" with a digit for
// a vendor operator, "cv" with a type, and a code from the operator table. A caller gets null for
// an unknown code, with the cursor already moved.
node *ostrum_dm_operator_name(ostrum_dm_parser *p) {
  char c1 = peek(p);
  advance(p);
  char c2 = peek(p);
  advance(p);
  if (c1 == 'v' && is_digit(c2)) {
    node *name = ostrum_dm_source_name(p);
    if (!name) return nullptr;
    node *n = new_slot(p);
    if (n) {
      n->kind = OSTRUM_DN_VENDOR_OPERATOR;
      // The digit in the code is the operand count, so "v13foo" is an operator foo that takes one
      // operand.
      n->u.vendor_operator.operands = c2 - '0';
      n->u.vendor_operator.name = name;
    }
    return n;
  }
  if (c1 == 'c' && c2 == 'v') {
    // Inside an expression "cv" is a cast, elsewhere it names a conversion operator. The flag is
    // set while the type is read because parse_type_inner treats template arguments after a
    // template parameter differently there. The choice is copied to a local so nothing read in
    // between can alter it.
    restore_on_exit<int32_t> keep(p->in_conversion);
    p->in_conversion = p->in_expression ? 0 : 1;
    bool conversion = p->in_conversion != 0;
    node *type = ostrum_dm_type(p);
    return ostrum_dm_make_node(p, conversion ? OSTRUM_DN_CONVERSION : OSTRUM_DN_CAST, type, nullptr);
  }
  // Binary search, so the operator table has to stay sorted by first and then second code
  // character. An entry added out of order could become unreachable.
  int low = 0;
  int high = static_cast<int>(sizeof ostrum_dm_operators / sizeof ostrum_dm_operators[0]);
  while (low < high) {
    int mid = low + (high - low) / 2;
    const ostrum_dm_operator *op = &ostrum_dm_operators[mid];
    if (op->code[0] == c1 && op->code[1] == c2) {
      node *n = new_slot(p);
      if (n) {
        n->kind = OSTRUM_DN_OPERATOR;
        n->u.oper.op = op;
      }
      return n;
    }
    if (c1 < op->code[0] || (c1 == op->code[0] && c2 < op->code[1]))
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

// Builds the node around last_name, so the class name must have been the last source name
// recorded. A variant digit outside the accepted set fails before the cursor moves.
node *parse_ctor_dtor_name(ostrum_dm_parser *p) {
  if (peek(p) == 'C') {
    int32_t variant;
    if (peek(p, 1) == 'I') {
      // An inheriting constructor names the base whose constructor it
      // inherits; that type is read and not shown.
      char digit = peek(p, 2);
      if (digit < '1' || digit > '5') return nullptr;
      advance(p, 3);
      variant = digit - '0';
      if (!ostrum_dm_type(p)) return nullptr;
    } else {
      char digit = peek(p, 1);
      if (digit < '1' || digit > '5') return nullptr;
      advance(p, 2);
      variant = digit - '0';
    }
    return make_ctor_dtor(p, OSTRUM_DN_CTOR, variant, p->last_name);
  }
  int32_t variant;
  // The digit is mapped to an internal variant: D0, D1 and D2 become 1, 2 and 3, while D4 and D5
  // keep their number. D3 is refused.
  switch (peek(p, 1)) {
    case '0': variant = 1; break;
    case '1': variant = 2; break;
    case '2': variant = 3; break;
    case '4': variant = 4; break;
    case '5': variant = 5; break;
    default: return nullptr;
  }
  advance(p, 2);
  return make_ctor_dtor(p, OSTRUM_DN_DTOR, variant, p->last_name);
}

// Picks the form from the first character: a digit for a source name, a lower-case letter for an
// operator, C or D for a constructor or destructor, L for a name with a discriminator, U for a
// lambda or unnamed type. Tags are then read for whichever form succeeded.
node *ostrum_dm_unqualified_name(ostrum_dm_parser *p) {
  char c = peek(p);
  node *result = nullptr;
  if (is_digit(c)) {
    result = ostrum_dm_source_name(p);
  } else if (is_lower(c)) {
    // An optional "on" in front of an operator name adds nothing and is dropped before the
    // two-letter code is read.
    if (c == 'o' && peek(p, 1) == 'n') advance(p, 2);
    result = ostrum_dm_operator_name(p);
    // A literal operator carries its suffix as a source name after the code. The pair is kept as a
    // unary node with the operator on the left and the suffix on the right.
    if (result && result->kind == OSTRUM_DN_OPERATOR && std::strcmp(result->u.oper.op->code, "li") == 0) {
      node *suffix = ostrum_dm_source_name(p);
      result = ostrum_dm_make_node(p, OSTRUM_DN_EXPR_UNARY, result, suffix);
    }
  } else if (c == 'C' || c == 'D') {
    result = parse_ctor_dtor_name(p);
  } else if (c == 'L') {
    advance(p);
    result = ostrum_dm_source_name(p);
    if (result && !ostrum_dm_discriminator(p)) return nullptr;
  } else if (c == 'U') {
    if (peek(p, 1) == 'l') {
      advance(p, 2);
      node *params = ostrum_dm_param_types(p);
      if (!params || !take(p, 'E')) return nullptr;
      int32_t index = parse_index(p);
      if (index < 0) return nullptr;
      // The index form makes "UlvE_" number 0 and "UlvE0_" number 1, both with an empty parameter
      // list. The closure becomes a substitution candidate at once, ahead of whatever name
      // encloses it.
      result = make_numbered(p, OSTRUM_DN_LAMBDA, params, index);
      if (!add_substitution(p, result)) return nullptr;
    } else if (peek(p, 1) == 't') {
      advance(p, 2);
      int32_t index = parse_index(p);
      if (index < 0) return nullptr;
      result = make_number_node(p, OSTRUM_DN_UNNAMED_TYPE, index);
      if (!add_substitution(p, result)) return nullptr;
    } else {
      return nullptr;
    }
  } else {
    return nullptr;
  }
  // A null result from the branches above passes through unchanged, because the tag loop does not
  // start without a node.
  return parse_abi_tags(p, result);
}

// Handles a back reference such as "S0_" and the one-letter standard abbreviations. prefix tells
// that the result stands inside a nested name, where a constructor or destructor may follow it.
node *ostrum_dm_substitution(ostrum_dm_parser *p, bool prefix) {
  if (!take(p, 'S')) return nullptr;
  char c = peek(p);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    // The sequence number is base 36 with one added, since "S_" itself is entry 0. "S0_" gives 1,
    // "SA_" gives 10 + 1 = 11 and "S10_" gives 36 + 1 = 37.
    uint32_t id = 0;
    if (c != '_') {
      for (;;) {
        c = peek(p);
        uint32_t digit;
        if (is_digit(c))
          digit = static_cast<uint32_t>(c - '0');
        else if (is_upper(c))
          digit = static_cast<uint32_t>(c - 'A') + 10;
        else
          break;
        uint32_t next = id * 36 + digit;
        // A sequence number that wraps is no reference to anything recorded.
        if (id > (UINT32_MAX - digit) / 36 || next < id) return nullptr;
        id = next;
        advance(p);
      }
      // The largest value would wrap to 0 on the increment below and wrongly name the first entry.
      if (id == UINT32_MAX) return nullptr;
      ++id;
    }
    if (!take(p, '_')) return nullptr;
    // A reference can reach only what has been recorded so far. The stored node itself is
    // returned, so the tree may share one node between several parents.
    if (id >= static_cast<uint32_t>(p->subs_used)) return nullptr;
    return p->subs[id];
  }
  bool verbose = (p->options & OSTRUM_DEMANGLE_VERBOSE) != 0;
  // A standard class followed by its constructor or destructor prints its
  // full name, so the constructor's class name makes sense beside it.
  if (!verbose && prefix) {
    // The cursor still stands on the abbreviation letter, so the character after it is one ahead.
    char after = peek(p, 1);
    if (after == 'C' || after == 'D') verbose = true;
  }
  for (const ostrum_dm_std_substitution &row : ostrum_dm_std_substitutions) {
    if (row.code != c) continue;
    advance(p);
    // An abbreviation does not pass through ostrum_dm_source_name, so last_name is set here by
    // hand for a constructor or destructor that follows. This spends a node slot besides the one
    // for the abbreviation.
    if (row.class_name) p->last_name = ostrum_dm_make_name(p, row.class_name, row.class_length);
    node *result = verbose ? make_std_subst(p, row.full_text, row.full_length)
                           : make_std_subst(p, row.short_text, row.short_length);
    if (result && peek(p) == 'B') {
      result = parse_abi_tags(p, result);
      // A bare abbreviation is not a candidate, but the tagged form is a new entity and is
      // recorded.
      if (!add_substitution(p, result)) return nullptr;
    }
    return result;
  }
  return nullptr;
}

node *ostrum_dm_template_param(ostrum_dm_parser *p) {
  if (!take(p, 'T')) return nullptr;
  // "T_" is parameter 0 and "T0_" is parameter 1. The node holds just the index; no argument is
  // looked up here.
  int32_t index = parse_index(p);
  if (index < 0) return nullptr;
  return make_number_node(p, OSTRUM_DN_TEMPLATE_PARAM, index);
}

// Template arguments up to "E", after the opening "I" or "J".
node *parse_template_arg_list(ostrum_dm_parser *p) {
  // Arguments contain names of their own, which overwrite last_name. It is put back after the list
  // so that in "N1AIiEC1E" the constructor still takes its name from A.
  node *last = p->last_name;
  // An empty list still yields a node, with both links null, so that callers can tell it from a
  // failure.
  if (take(p, 'E')) return ostrum_dm_make_node(p, OSTRUM_DN_TEMPLATE_ARGS, nullptr, nullptr);
  node *list = nullptr;
  node **tail = &list;
  for (;;) {
    node *arg = ostrum_dm_template_arg(p);
    if (!arg || !append_to_list(p, OSTRUM_DN_TEMPLATE_ARGS, tail, arg)) return nullptr;
    if (take(p, 'E')) break;
    if (at_end(p)) return nullptr;
  }
  p->last_name = last;
  return list;
}

node *ostrum_dm_template_args(ostrum_dm_parser *p) {
  if (peek(p) != 'I' && peek(p) != 'J') return nullptr;
  advance(p);
  return parse_template_arg_list(p);
}

node *ostrum_dm_template_arg(ostrum_dm_parser *p) {
  // An argument may itself be an argument list or contain an expression, so this is one of the
  // points where nesting is bounded.
  nesting_guard guard(p);
  if (!guard.ok()) return nullptr;
  switch (peek(p)) {
    case 'X': {
      advance(p);
      node *expr = parse_expression_in_context(p);
      if (!expr || !take(p, 'E')) return nullptr;
      return expr;
    }
    case 'L':
      return ostrum_dm_literal(p);
    case 'I':
    case 'J':
      // A pack is kept as a nested argument list inside the outer one.
      return ostrum_dm_template_args(p);
    default:
      return ostrum_dm_type(p);
  }
}

// Skips an optional discriminator; its value is not kept. Having none counts as success. "_3" is
// the short form, and "__12_" the long one.
bool ostrum_dm_discriminator(ostrum_dm_parser *p) {
  if (peek(p) != '_') return true;
  advance(p);
  bool two = take(p, '_');
  int32_t number = ostrum_dm_number(p);
  if (number < 0) return false;
  // The closing "_" is demanded only for the double-underscore form with a number above 9, so
  // "__5" is accepted as it stands.
  if (two && number > 9 && !take(p, '_')) return false;
  return true;
}

// The prefix components of a nested name up to (not including) "E".
node *parse_prefix(ostrum_dm_parser *p) {
  // The result grows to the left: "1A1B1C" becomes ((A::B)::C). Each round reads one component and
  // joins it to what is there, with template arguments joined as a TEMPLATE node and other
  // components as SCOPED.
  node *result = nullptr;
  for (;;) {
    char c = peek(p);
    if (c == '\0') return nullptr;
    node *component;
    bool template_args = false;
    // "DT" and "Dt" begin a decltype, so they must be caught before the general 'D' case, which
    // reads a destructor.
    if (c == 'D' && (peek(p, 1) == 'T' || peek(p, 1) == 't')) {
      component = ostrum_dm_type(p);
    } else if (c == 'D' || is_lower(c) || is_digit(c) || c == 'C' || c == 'L' || c == 'U') {
      component = ostrum_dm_unqualified_name(p);
    } else if (c == 'S') {
      component = ostrum_dm_substitution(p, true);
    } else if (c == 'I') {
      // Template arguments need a name in front of them; a nested name cannot start with them.
      if (!result) return nullptr;
      component = ostrum_dm_template_args(p);
      template_args = true;
    } else if (c == 'T') {
      component = ostrum_dm_template_param(p);
    } else if (c == 'M') {
      // A closure's context marker; it adds nothing to the name.
      if (!result) return nullptr;
      advance(p);
      continue;
    } else {
      return nullptr;
    }
    if (!component) return nullptr;
    if (!result)
      result = component;
    else
      result = ostrum_dm_make_node(p, template_args ? OSTRUM_DN_TEMPLATE : OSTRUM_DN_SCOPED, result, component);
    if (!result) return nullptr;
    // The complete name is not recorded here. In "N1A1BE" the prefix A is entry 0, and A::B
    // becomes a candidate only if the caller was reading a type.
    if (peek(p) == 'E') return result;
    // A component that came from an "S" form is skipped, since a back reference is already in the
    // table and a plain abbreviation does not belong there.
    if (c != 'S' && !add_substitution(p, result)) return nullptr;
  }
}

// The qualifiers come first in the input but belong around the whole name, so a chain of qualifier
// nodes is built with an open slot and the prefix is put in that slot afterwards.
node *parse_nested_name(ostrum_dm_parser *p) {
  if (!take(p, 'N')) return nullptr;
  node *result = nullptr;
  node **slot = ostrum_dm_cv_qualifiers(p, &result, true);
  if (!slot) return nullptr;
  int32_t ref_kind = 0;
  if (peek(p) == 'R' || peek(p) == 'O') {
    // The marker is read before the prefix but its node is made later, outside the qualifiers:
    // "NKR1A1fE" becomes LVALUE_FN over CONST_FN over A::f.
    ref_kind = peek(p) == 'R' ? OSTRUM_DN_LVALUE_FN : OSTRUM_DN_RVALUE_FN;
    advance(p);
  }
  node *prefix = parse_prefix(p);
  if (!prefix) return nullptr;
  *slot = prefix;
  if (ref_kind) result = ostrum_dm_make_node(p, ref_kind, result, nullptr);
  if (!result || !take(p, 'E')) return nullptr;
  return result;
}

// Reads the enclosing function up to "E", then the entity inside it: "s" for a string literal, "d"
// with an index for something in a default argument, otherwise a name.
node *parse_local_name(ostrum_dm_parser *p) {
  if (!take(p, 'Z')) return nullptr;
  char c = peek(p);
  node *function = (c == 'G' || c == 'T') ? ostrum_dm_special_name(p) : ostrum_dm_encoding(p, 0);
  if (!function || !take(p, 'E')) return nullptr;
  node *entity;
  if (take(p, 's')) {
    entity = ostrum_dm_make_name(p, "string literal", 14);
    if (!entity || !ostrum_dm_discriminator(p)) return nullptr;
  } else {
    // -1 means no default argument was named. parse_index never gives a negative value on success,
    // so the two cannot be confused.
    int32_t index = -1;
    if (take(p, 'd')) {
      index = parse_index(p);
      if (index < 0) return nullptr;
    }
    entity = ostrum_dm_name(p);
    if (!entity) return nullptr;
    // Lambdas and unnamed types already carry their own number, so no discriminator is looked for
    // after them.
    if (entity->kind != OSTRUM_DN_LAMBDA && entity->kind != OSTRUM_DN_UNNAMED_TYPE && !ostrum_dm_discriminator(p))
      return nullptr;
    if (index >= 0) entity = make_numbered(p, OSTRUM_DN_DEFAULT_ARG, entity, index);
    if (!entity) return nullptr;
  }
  // The enclosing function is shown with its parameters only; its return
  // type says nothing about the local entity.
  if (function->kind == OSTRUM_DN_TYPED && function->u.children.right &&
      function->u.children.right->kind == OSTRUM_DN_FUNCTION_TYPE)
    function->u.children.right->u.children.left = nullptr;
  return ostrum_dm_make_node(p, OSTRUM_DN_LOCAL, function, entity);
}

// Recursion entry for names, chosen on the first character. Names that are followed by template
// arguments are recorded before the arguments are read, because the template alone can be referred
// to later.
node *ostrum_dm_name(ostrum_dm_parser *p) {
  nesting_guard guard(p);
  if (!guard.ok()) return nullptr;
  switch (peek(p)) {
    case 'N':
      return parse_nested_name(p);
    case 'Z':
      return parse_local_name(p);
    case 'U':
      return ostrum_dm_unqualified_name(p);
    case 'S': {
      if (peek(p, 1) != 't') {
        // The result of a back reference is already recorded, so it is not added again before its
        // arguments are read.
        node *sub = ostrum_dm_substitution(p, false);
        return with_template_args(p, sub);
      }
      advance(p, 2);
      // "St" is expanded in place to a std scope joined with one unqualified name. The std node
      // alone is not a candidate.
      node *std_name = ostrum_dm_make_name(p, "std", 3);
      node *member = ostrum_dm_unqualified_name(p);
      node *result = ostrum_dm_make_node(p, OSTRUM_DN_SCOPED, std_name, member);
      if (result && peek(p) == 'I') {
        // In "St6vectorIiE" the template std::vector is recorded here, ahead of the candidates its
        // arguments produce. The version with arguments is left to the caller.
        if (!add_substitution(p, result)) return nullptr;
        result = with_template_args(p, result);
      }
      return result;
    }
    default: {
      node *result = ostrum_dm_unqualified_name(p);
      if (result && peek(p) == 'I') {
        if (!add_substitution(p, result)) return nullptr;
        result = with_template_args(p, result);
      }
      return result;
    }
  }
}

// Reads a run of qualifiers into a chain linked through the left fields, starting at slot, and
// returns the address of the last empty left field for the caller to fill. With no qualifier that
// is slot itself. Null means a malformed qualifier.
node **ostrum_dm_cv_qualifiers(ostrum_dm_parser *p, node **slot, bool member_function) {
  node **first = slot;
  for (;;) {
    char c = peek(p);
    int32_t kind;
    node *right = nullptr;
    if (c == 'r' || c == 'V' || c == 'K') {
      advance(p);
      int32_t base = c == 'r' ? OSTRUM_DN_RESTRICT : c == 'V' ? OSTRUM_DN_VOLATILE : OSTRUM_DN_CONST;
      // Relies on the function variants standing in the kind numbering in the same order and
      // spacing as RESTRICT, VOLATILE and CONST.
      kind = member_function ? base + (OSTRUM_DN_RESTRICT_FN - OSTRUM_DN_RESTRICT) : base;
    } else if (c == 'D' && (peek(p, 1) == 'x' || peek(p, 1) == 'w' || peek(p, 1) == 'O' || peek(p, 1) == 'o')) {
      char second = peek(p, 1);
      advance(p, 2);
      if (second == 'x') {
        kind = OSTRUM_DN_TRANSACTION_SAFE;
      } else if (second == 'o') {
        kind = OSTRUM_DN_NOEXCEPT;
      } else if (second == 'O') {
        kind = OSTRUM_DN_NOEXCEPT;
        // The operand of the "DO" form goes in the right link, leaving the left one open for the
        // chain. "Do" has no operand and leaves the right link null.
        right = parse_expression_in_context(p);
        if (!right || !take(p, 'E')) return nullptr;
      } else {
        kind = OSTRUM_DN_THROW_SPEC;
        right = ostrum_dm_param_types(p);
        if (!right || !take(p, 'E')) return nullptr;
      }
    } else {
      break;
    }
    *slot = ostrum_dm_make_node(p, kind, nullptr, right);
    if (!*slot) return nullptr;
    slot = &(*slot)->u.children.left;
  }
  // Qualifiers in front of a function type qualify the function (its object
  // parameter), not a data type.
  if (!member_function && peek(p) == 'F') {
    // The chain was built as data qualifiers because the "F" was not yet in sight. The walk stops
    // at slot, which is still empty, so it must not be followed.
    for (node **q = first; q != slot; q = &(*q)->u.children.left) {
      switch ((*q)->kind) {
        case OSTRUM_DN_RESTRICT: (*q)->kind = OSTRUM_DN_RESTRICT_FN; break;
        case OSTRUM_DN_VOLATILE: (*q)->kind = OSTRUM_DN_VOLATILE_FN; break;
        case OSTRUM_DN_CONST: (*q)->kind = OSTRUM_DN_CONST_FN; break;
        default: break;
      }
    }
  }
  return slot;
}

// Wraps a function type when "R" or "O" comes next and otherwise returns it unchanged. The
// function type has already been read, so the marker becomes its parent.
node *ostrum_dm_ref_qualifier(ostrum_dm_parser *p, node *inner) {
  if (!inner) return nullptr;
  char c = peek(p);
  if (c != 'R' && c != 'O') return inner;
  advance(p);
  return ostrum_dm_make_node(p, c == 'R' ? OSTRUM_DN_LVALUE_FN : OSTRUM_DN_RVALUE_FN, inner, nullptr);
}

bool param_list_ends(const ostrum_dm_parser *p) {
  // "R" and "O" also begin reference types, so they end the list only when "E" follows directly,
  // which makes them the function's ref-qualifier. A "." ends it because a clone suffix may
  // follow.
  char c = peek(p);
  return c == '\0' || c == 'E' || c == '.' || ((c == 'R' || c == 'O') && peek(p, 1) == 'E');
}

node *ostrum_dm_param_types(ostrum_dm_parser *p) {
  // An empty list is a failure: a function without parameters is written with a "v". This also
  // guarantees that list is set when it is inspected below.
  if (param_list_ends(p)) return nullptr;
  node *list = nullptr;
  node **tail = &list;
  while (!param_list_ends(p)) {
    node *type = ostrum_dm_type(p);
    if (!type || !append_to_list(p, OSTRUM_DN_ARG_LIST, tail, type)) return nullptr;
  }
  // A lone "v" means no parameters at all.
  node *item = list->u.children.left;
  // The list node stays with a null left link, so "v" gives an empty list and not a parameter of
  // type void.
  if (!list->u.children.right && item->kind == OSTRUM_DN_BUILTIN && item->u.builtin.type->print_kind == 9)
    list->u.children.left = nullptr;
  return list;
}

node *ostrum_dm_bare_function_type(ostrum_dm_parser *p, bool has_return) {
  // A "J" in the input asks for a return type even where the caller expected none.
  if (take(p, 'J')) has_return = true;
  node *return_type = nullptr;
  if (has_return) {
    return_type = ostrum_dm_type(p);
    if (!return_type) return nullptr;
  }
  node *params = ostrum_dm_param_types(p);
  if (!params) return nullptr;
  return ostrum_dm_make_node(p, OSTRUM_DN_FUNCTION_TYPE, return_type, params);
}

node *ostrum_dm_function_type(ostrum_dm_parser *p) {
  // A limit of its own for nested function types, lifted by the no-limit option. The general
  // nesting guard still applies to the types read inside.
  if (!(p->options & OSTRUM_DEMANGLE_NO_LIMIT) && p->function_depth > OSTRUM_DM_MAX_FUNCTION_DEPTH) return nullptr;
  ++p->function_depth;
  node *result = nullptr;
  if (take(p, 'F')) {
    // An optional "Y" after the "F" is skipped and leaves no trace in the tree.
    take(p, 'Y');
    result = ostrum_dm_bare_function_type(p, true);
    result = ostrum_dm_ref_qualifier(p, result);
    // Failure is stored in result instead of returned at once, so that the depth count below is
    // always taken back.
    if (result && !take(p, 'E')) result = nullptr;
  }
  --p->function_depth;
  return result;
}

// Accepts "A_" with no bound, "A10_" with digits and "A", an expression and "_". The dimension may
// stay null, but ostrum_dm_make_node refuses a missing element type.
node *parse_array_type(ostrum_dm_parser *p) {
  if (!take(p, 'A')) return nullptr;
  node *dimension = nullptr;
  char c = peek(p);
  if (c == '_') {
    // no dimension
  } else if (is_digit(c)) {
    // The digits are kept as text from the input and not converted, so a bound beyond 32 bits
    // still parses.
    const char *digits = p->cursor;
    while (is_digit(peek(p))) advance(p);
    dimension = ostrum_dm_make_name(p, digits, static_cast<int32_t>(p->cursor - digits));
    if (!dimension) return nullptr;
  } else {
    dimension = parse_expression_in_context(p);
    if (!dimension) return nullptr;
  }
  if (!take(p, '_')) return nullptr;
  node *element = ostrum_dm_type(p);
  return ostrum_dm_make_node(p, OSTRUM_DN_ARRAY_TYPE, dimension, element);
}

node *parse_fixed_point(ostrum_dm_parser *p) {
  // After "DF".
  bool accumulator = is_digit(peek(p));
  // The two numbers are read just to move past them; the node records whether the first was
  // present, not its value.
  if (accumulator) ostrum_dm_number(p);
  node *length = ostrum_dm_type(p);
  if (!length) return nullptr;
  ostrum_dm_number(p);
  bool saturating = false;
  if (!at_end(p)) {
    // One character is consumed here whatever it is, and "s" alone sets the flag.
    saturating = peek(p) == 's';
    advance(p);
  }
  node *n = new_slot(p);
  if (n) {
    n->kind = OSTRUM_DN_FIXED_POINT;
    n->u.fixed.length_type = length;
    n->u.fixed.accumulator = accumulator ? 1 : 0;
    n->u.fixed.saturating = saturating ? 1 : 0;
  }
  return n;
}

// Types beginning with "D" and a second character; *record tells whether
// the result is a substitution candidate.
node *parse_d_type(ostrum_dm_parser *p, bool *record) {
  // The flag starts as false, so names like "auto" and the builtin rows below stay out of the
  // substitution table. A form that sets it may still return null, which the caller tests before
  // recording.
  char second = peek(p, 1);
  *record = false;
  switch (second) {
    case 'T':
    case 't': {
      advance(p, 2);
      node *expr = parse_expression_in_context(p);
      if (!expr || !take(p, 'E')) return nullptr;
      *record = true;
      return ostrum_dm_make_node(p, OSTRUM_DN_DECLTYPE, expr, nullptr);
    }
    case 'p': {
      advance(p, 2);
      node *pattern = ostrum_dm_type(p);
      *record = true;
      return ostrum_dm_make_node(p, OSTRUM_DN_PACK_EXPANSION, pattern, nullptr);
    }
    case 'a':
      advance(p, 2);
      return ostrum_dm_make_name(p, "auto", 4);
    case 'c':
      advance(p, 2);
      return ostrum_dm_make_name(p, "decltype(auto)", 14);
    // Rows 0 to 25 of the table belong to the single letters a to z, so the two-character builtins
    // use fixed rows from 26 on. These numbers have to move with the table.
    case 'd': advance(p, 2); return make_builtin(p, 27);
    case 'e': advance(p, 2); return make_builtin(p, 28);
    case 'f': advance(p, 2); return make_builtin(p, 26);
    case 'h': advance(p, 2); return make_builtin(p, 29);
    case 'i': advance(p, 2); return make_builtin(p, 32);
    case 'n': advance(p, 2); return make_builtin(p, 33);
    case 's': advance(p, 2); return make_builtin(p, 31);
    case 'u': advance(p, 2); return make_builtin(p, 30);
    case 'F':
      advance(p, 2);
      return parse_fixed_point(p);
    case 'v': {
      advance(p, 2);
      node *dimension;
      if (take(p, '_')) {
        dimension = parse_expression_in_context(p);
      } else {
        // A count too large for 32 bits gives -1 with the cursor still on a digit, so the test for
        // "_" below refuses it.
        int32_t count = ostrum_dm_number(p);
        dimension = make_number_node(p, OSTRUM_DN_NUMBER, count);
      }
      if (!dimension || !take(p, '_')) return nullptr;
      node *element = ostrum_dm_type(p);
      *record = true;
      return ostrum_dm_make_node(p, OSTRUM_DN_VECTOR_TYPE, dimension, element);
    }
    default:
      return nullptr;
  }
}

// Reads one type. Builtins, plain back references and abbreviations return at once, while the
// compound types leave the switch and are recorded at the end. Inner types are read first and so
// get lower numbers: "PKc" records const char and then the pointer.
node *parse_type_inner(ostrum_dm_parser *p) {
  char c = peek(p);
  if (c == 'r' || c == 'V' || c == 'K' ||
      (c == 'D' && (peek(p, 1) == 'x' || peek(p, 1) == 'w' || peek(p, 1) == 'O' || peek(p, 1) == 'o'))) {
    node *result = nullptr;
    // A run of qualifiers counts as one step, so "VKi" adds a single candidate. A function type
    // behind it is read directly and not through ostrum_dm_type, which would record the
    // unqualified function as well.
    node **slot = ostrum_dm_cv_qualifiers(p, &result, false);
    if (!slot) return nullptr;
    *slot = peek(p) == 'F' ? ostrum_dm_function_type(p) : ostrum_dm_type(p);
    if (!*slot) return nullptr;
    // "KFvvRE" arrives as CONST_FN over LVALUE_FN over the function. The three assignments turn it
    // into LVALUE_FN over CONST_FN over the function; their order matters, as the left link is
    // overwritten after it has been copied.
    if ((*slot)->kind == OSTRUM_DN_LVALUE_FN || (*slot)->kind == OSTRUM_DN_RVALUE_FN) {
      // The ref-qualifier stays outermost so it prints after the cv ones.
      node *ref = *slot;
      *slot = ref->u.children.left;
      ref->u.children.left = result;
      result = ref;
    }
    if (!add_substitution(p, result)) return nullptr;
    return result;
  }

  node *result;
  switch (c) {
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h': case 'i': case 'j':
    case 'l': case 'm': case 'n': case 'o': case 's': case 't': case 'v': case 'w': case 'x': case 'y':
    case 'z':
      advance(p);
      // The letter is the table row, so 'i' is row 8. Letters with another meaning or none, k, p,
      // q, r and u, are left out of the cases above.
      return make_builtin(p, c - 'a');
    case 'u': {
      advance(p);
      node *name = ostrum_dm_source_name(p);
      result = ostrum_dm_make_node(p, OSTRUM_DN_VENDOR_TYPE, name, nullptr);
      break;
    }
    case 'F':
      result = ostrum_dm_function_type(p);
      break;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case 'N':
    case 'Z':
      result = ostrum_dm_name(p);
      break;
    case 'A':
      result = parse_array_type(p);
      break;
    case 'M': {
      advance(p);
      node *class_type = ostrum_dm_type(p);
      // Tested at once because the member type would otherwise be read from wherever the failed
      // class type left the cursor.
      if (!class_type) return nullptr;
      node *member = ostrum_dm_type(p);
      result = ostrum_dm_make_node(p, OSTRUM_DN_MEMBER_POINTER, class_type, member);
      break;
    }
    case 'T': {
      result = ostrum_dm_template_param(p);
      if (result && peek(p) == 'I') {
        if (!p->in_conversion) {
          // The parameter stands for a template here and can be referred to without its arguments,
          // so it is recorded before them.
          if (!add_substitution(p, result)) return nullptr;
          result = with_template_args(p, result);
        } else {
          // In a conversion operator's type the arguments may belong to the
          // operator's own template instead; they are kept only when another
          // argument list follows for the enclosing name.
          int32_t nodes_used = p->nodes_used;
          int32_t subs_used = p->subs_used;
          const char *cursor = p->cursor;
          node *last_name = p->last_name;
          node *args = ostrum_dm_template_args(p);
          // For "cvT_IiE" no second list follows, so the parse rewinds and "IiE" is left for the
          // operator's name. For "cvT_IiEIjE" the first list stays with T_ and the second goes to
          // the operator.
          if (args && peek(p) == 'I') {
            if (!add_substitution(p, result)) return nullptr;
            result = ostrum_dm_make_node(p, OSTRUM_DN_TEMPLATE, result, args);
          } else {
            // A list that failed to parse is rewound as well, so failure here does not fail the
            // type. Candidates recorded by the trial must go too, or later references would be
            // off.
            p->nodes_used = nodes_used;
            p->subs_used = subs_used;
            p->cursor = cursor;
            p->last_name = last_name;
          }
        }
      }
      break;
    }
    case 'S': {
      char next = peek(p, 1);
      if (next == '_' || is_digit(next) || is_upper(next)) {
        result = ostrum_dm_substitution(p, false);
        if (result && peek(p) == 'I') {
          // The referenced template is already in the table, but its combination with new
          // arguments is a new type and falls through to be recorded.
          result = with_template_args(p, result);
          break;
        }
        return result;
      }
      result = ostrum_dm_name(p);
      // A bare abbreviation such as "Ss" is not a candidate. With arguments the node is a TEMPLATE
      // and goes on to be recorded.
      if (result && result->kind == OSTRUM_DN_STD_SUBST) return result;
      break;
    }
    case 'P':
    case 'R':
    case 'O':
    case 'C':
    case 'G': {
      advance(p);
      int32_t kind = c == 'P'   ? OSTRUM_DN_POINTER
                     : c == 'R' ? OSTRUM_DN_LVALUE_REF
                     : c == 'O' ? OSTRUM_DN_RVALUE_REF
                     : c == 'C' ? OSTRUM_DN_COMPLEX
                                : OSTRUM_DN_IMAGINARY;
      node *inner = ostrum_dm_type(p);
      result = ostrum_dm_make_node(p, kind, inner, nullptr);
      break;
    }
    case 'D': {
      bool record;
      result = parse_d_type(p, &record);
      if (!record) return result;
      break;
    }
    case 'U': {
      advance(p);
      // The qualifier's name, with optional arguments, comes before the type it applies to, but
      // the node holds the type on the left.
      node *qualifier = ostrum_dm_source_name(p);
      qualifier = with_template_args(p, qualifier);
      if (!qualifier) return nullptr;
      node *type = ostrum_dm_type(p);
      result = ostrum_dm_make_node(p, OSTRUM_DN_VENDOR_QUAL, type, qualifier);
      break;
    }
    default:
      return nullptr;
  }
  // Common exit of the compound types. The test for null comes first, so a failed inner production
  // ends here whichever case it came from.
  if (!result || !add_substitution(p, result)) return nullptr;
  return result;
}

// ---------------------------------------------------------------------------
// Expressions.

node *ostrum_dm_expression_list(ostrum_dm_parser *p, char end) {
  // An immediate end gives a list node with null links, which keeps an empty list apart from a
  // failure. The end character is "E" in most uses and "_" for the placement arguments of a new
  // expression.
  if (take(p, end)) return ostrum_dm_make_node(p, OSTRUM_DN_ARG_LIST, nullptr, nullptr);
  node *list = nullptr;
  node **tail = &list;
  for (;;) {
    node *expr = parse_expression_in_context(p);
    if (!expr || !append_to_list(p, OSTRUM_DN_ARG_LIST, tail, expr)) return nullptr;
    if (take(p, end)) return list;
    if (at_end(p)) return nullptr;
  }
}

// An unqualified name with template arguments when "I" follows.
node *parse_unqualified_with_args(ostrum_dm_parser *p) { return with_template_args(p, ostrum_dm_unqualified_name(p)); }

node *parse_operator_expression(ostrum_dm_parser *p) {
  // Reads the operator and lets its kind and operand count decide what is read after it. A
  // conversion node cannot pass as an expression and is refused.
  node *op = ostrum_dm_operator_name(p);
  if (!op) return nullptr;
  if (op->kind == OSTRUM_DN_VENDOR_OPERATOR) {
    // Vendor operators are taken with zero or one operand; a higher count fails the expression.
    int32_t operands = op->u.vendor_operator.operands;
    if (operands == 0) return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_NULLARY, op, nullptr);
    if (operands == 1) return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_UNARY, op, ostrum_dm_expression(p));
    return nullptr;
  }
  if (op->kind == OSTRUM_DN_CAST) {
    // A "_" after the cast's type introduces a list of operands closed by "E"; without it there is
    // exactly one operand.
    node *operand = take(p, '_') ? ostrum_dm_expression_list(p, 'E') : ostrum_dm_expression(p);
    return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_UNARY, op, operand);
  }
  if (op->kind != OSTRUM_DN_OPERATOR) return nullptr;

  const char *code = op->u.oper.op->code;
  auto is = [code](const char *other) { return code[0] == other[0] && code[1] == other[1]; };
  // The operand of "st" is a type, so it has to be caught before the general unary case, which
  // would read an expression.
  if (is("st")) return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_UNARY, op, ostrum_dm_type(p));
  switch (op->u.oper.op->operands) {
    case 0:
      return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_NULLARY, op, nullptr);
    case 1: {
      node *operand;
      if (is("sP")) {
        // The operand of "sP" is a run of template arguments up to "E" with no opening "I", so the
        // list reader is called directly.
        operand = parse_template_arg_list(p);
      } else if (is("pp") || is("mm")) {
        bool prefix = take(p, '_');
        operand = ostrum_dm_expression(p);
        // The postfix form holds its operand twice, which tells the two apart.
        if (!prefix) operand = ostrum_dm_make_node(p, OSTRUM_DN_EXPR_OPERANDS, operand, operand);
      } else {
        operand = ostrum_dm_expression(p);
      }
      return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_UNARY, op, operand);
    }
    case 2: {
      node *first;
      // The cast-like codes start with a type and the folds with the operator they fold over;
      // anything else starts with an expression.
      if (is("dc") || is("sc") || is("cc") || is("rc"))
        first = ostrum_dm_type(p);
      else if (is("fl") || is("fr"))
        first = ostrum_dm_operator_name(p);
      else
        first = ostrum_dm_expression(p);
      if (!first) return nullptr;
      node *second;
      // A call takes an argument list closed by "E", and a member access takes a name, optionally
      // with template arguments, instead of an expression.
      if (is("cl"))
        second = ostrum_dm_expression_list(p, 'E');
      else if (is("dt") || is("pt"))
        second = parse_unqualified_with_args(p);
      else
        second = ostrum_dm_expression(p);
      node *operands = ostrum_dm_make_node(p, OSTRUM_DN_EXPR_OPERANDS, first, second);
      return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_INFIX, op, operands);
    }
    case 3: {
      node *first;
      node *second;
      node *third = nullptr;
      if (is("qu")) {
        first = ostrum_dm_expression(p);
        if (!first) return nullptr;
        second = ostrum_dm_expression(p);
        if (!second) return nullptr;
        third = ostrum_dm_expression(p);
        if (!third) return nullptr;
      } else if (is("fL") || is("fR")) {
        first = ostrum_dm_operator_name(p);
        if (!first) return nullptr;
        second = ostrum_dm_expression(p);
        if (!second) return nullptr;
        third = ostrum_dm_expression(p);
        if (!third) return nullptr;
      } else if (is("nw") || is("na")) {
        // A new expression reads placement arguments up to "_", then the type, then one of three
        // endings: a bare "E", "pi" with a list, or a braced list.
        first = ostrum_dm_expression_list(p, '_');
        if (!first) return nullptr;
        second = ostrum_dm_type(p);
        if (!second) return nullptr;
        if (take(p, 'E')) {
          third = nullptr;
        } else if (peek(p) == 'p' && peek(p, 1) == 'i') {
          advance(p, 2);
          third = ostrum_dm_expression_list(p, 'E');
          if (!third) return nullptr;
        } else if (peek(p) == 'i' && peek(p, 1) == 'l') {
          // The "il" is left unread, because ostrum_dm_expression recognises it itself and
          // consumes the closing "E" with the list.
          third = ostrum_dm_expression(p);
          if (!third) return nullptr;
        } else {
          return nullptr;
        }
      } else {
        return nullptr;
      }
      // Nodes have two links, so three operands are chained: TERNARY holds the operator and FIRST,
      // FIRST holds the first operand and REST, and REST the other two. REST may lack its right
      // link, which is how a new expression without initializer fits.
      node *rest = ostrum_dm_make_node(p, OSTRUM_DN_EXPR_TERNARY_REST, second, third);
      node *operands = ostrum_dm_make_node(p, OSTRUM_DN_EXPR_TERNARY_FIRST, first, rest);
      return ostrum_dm_make_node(p, OSTRUM_DN_EXPR_TERNARY, op, operands);
    }
    default:
      return nullptr;
  }
}

node *ostrum_dm_expression(ostrum_dm_parser *p) {
  // Operands come back through here, so this guard bounds deep operator nesting. The special
  // two-letter forms are tested before the operator table is tried.
  nesting_guard guard(p);
  if (!guard.ok()) return nullptr;
  char c = peek(p);
  char next = peek(p, 1);
  if (c == 'L') return ostrum_dm_literal(p);
  if (c == 'T') return ostrum_dm_template_param(p);
  if (c == 'f' && next == 'p') {
    advance(p, 2);
    int32_t index;
    if (take(p, 'T')) {
      // 0 is kept for "fpT", so ordinary parameters are shifted up by one: "fp_" is 1 and "fp0_"
      // is 2.
      index = 0;
    } else {
      index = parse_index(p);
      // parse_index can return INT32_MAX, and the increment below would then overflow.
      if (index < 0 || index == INT32_MAX) return nullptr;
      ++index;
    }
    return make_number_node(p, OSTRUM_DN_FUNCTION_PARAM, index);
  }
  if ((c == 'i' || c == 't') && next == 'l') {
    advance(p, 2);
    node *type = nullptr;
    if (c == 't') {
      type = ostrum_dm_type(p);
      if (!type) return nullptr;
    }
    if (p->end - p->cursor < 2) return nullptr;
    node *list = ostrum_dm_expression_list(p, 'E');
    // The type is null for "il" and set for "tl"; the node kind demands only the list on the
    // right.
    return ostrum_dm_make_node(p, OSTRUM_DN_INIT_LIST, type, list);
  }
  if (c == 'o' && next == 'n') {
    advance(p, 2);
    return parse_unqualified_with_args(p);
  }
  if (is_digit(c)) return parse_unqualified_with_args(p);
  if (c == 's' && next == 'r') {
    advance(p, 2);
    // The scope is read as a type, followed by an unqualified name, and the pair becomes an
    // ordinary SCOPED node.
    node *type = ostrum_dm_type(p);
    if (!type) return nullptr;
    node *name = parse_unqualified_with_args(p);
    return ostrum_dm_make_node(p, OSTRUM_DN_SCOPED, type, name);
  }
  if (c == 's' && next == 'p') {
    advance(p, 2);
    return ostrum_dm_make_node(p, OSTRUM_DN_PACK_EXPANSION, ostrum_dm_expression(p), nullptr);
  }
  return parse_operator_expression(p);
}

// Reads "L", then either a mangled name or a type with a value, up to "E". The value is kept as
// raw text, so its size and format are not checked.
node *ostrum_dm_literal(ostrum_dm_parser *p) {
  if (!take(p, 'L')) return nullptr;
  node *result;
  if (peek(p) == 'Z' || (peek(p) == '_' && peek(p, 1) == 'Z')) {
    result = ostrum_dm_mangled_name(p, 0);
  } else {
    node *type = ostrum_dm_type(p);
    if (!type) return nullptr;
    // A null pointer constant has no value text. "LDnE" therefore gives the type node itself,
    // while other types without a value fail below.
    if (type->kind == OSTRUM_DN_BUILTIN && type->u.builtin.type == &ostrum_dm_builtin_types[33] &&
        peek(p) == 'E') {
      result = type;
    } else {
      // The sign moves from the text into the node kind: "Lin5E" becomes LITERAL_NEG with type int
      // and text 5.
      bool negative = take(p, 'n');
      const char *value = p->cursor;
      while (peek(p) != 'E') {
        // At the end peek gives '\0', which is not "E", so without this test the loop would never
        // stop.
        if (at_end(p)) return nullptr;
        advance(p);
      }
      int32_t length = static_cast<int32_t>(p->cursor - value);
      if (length == 0) return nullptr;
      node *text = ostrum_dm_make_name(p, value, length);
      result = ostrum_dm_make_node(p, negative ? OSTRUM_DN_LITERAL_NEG : OSTRUM_DN_LITERAL, type, text);
    }
  }
  if (!result || !take(p, 'E')) return nullptr;
  return result;
}

// ---------------------------------------------------------------------------
// Special names.

bool ostrum_dm_call_offset(ostrum_dm_parser *p, char form) {
  // Thunk forms have already consumed their letter and pass it in; '\0' asks for it to be read
  // from the input, as the covariant form needs for its two offsets.
  if (form == '\0') {
    form = peek(p);
    advance(p);
  }
  if (form == 'h') {
    // The offsets are read to find their end and then dropped. "h" has one number and "v" two
    // separated by "_", and both forms close with "_", as in "hn16_".
    ostrum_dm_number(p);
  } else if (form == 'v') {
    ostrum_dm_number(p);
    if (!take(p, '_')) return false;
    ostrum_dm_number(p);
  } else {
    return false;
  }
  return take(p, '_');
}

// The target of a thunk, alias or clone.
node *parse_special_target(ostrum_dm_parser *p) {
  char c = peek(p);
  return (c == 'G' || c == 'T') ? ostrum_dm_special_name(p) : ostrum_dm_encoding(p, 0);
}

node *parse_java_resource(ostrum_dm_parser *p) {
  int32_t count = ostrum_dm_number(p);
  // The count includes the "_", so at least 2 is needed for any text to remain. For "4_a$S" three
  // characters are left after the decrement.
  if (count <= 1 || !take(p, '_')) return nullptr;
  --count;
  if (p->end - p->cursor < count) return nullptr;
  const char *text = p->cursor;
  node *joined = nullptr;
  int32_t i = 0;
  while (i < count) {
    node *piece;
    if (text[i] == '$') {
      // A "$" as the last counted character has no code after it; the test keeps the look ahead
      // inside the counted text.
      if (i + 1 >= count) return nullptr;
      char code;
      switch (text[i + 1]) {
        case 'S': code = '/'; break;
        case '_': code = '.'; break;
        case '$': code = '$'; break;
        default: return nullptr;
      }
      // An escape takes two input characters and gives one output character, so "a$Sb" is joined
      // as a, '/' and b.
      piece = make_number_node(p, OSTRUM_DN_CHARACTER, code);
      i += 2;
    } else {
      int32_t start = i;
      while (i < count && text[i] != '$') ++i;
      piece = ostrum_dm_make_name(p, text + start, i - start);
    }
    if (!piece) return nullptr;
    joined = joined ? ostrum_dm_make_node(p, OSTRUM_DN_COMPOUND, joined, piece) : piece;
    if (!joined) return nullptr;
  }
  // The loop indexes from text and leaves the cursor alone, so the whole counted stretch is passed
  // here in one step.
  advance(p, count);
  return ostrum_dm_make_node(p, OSTRUM_DN_JAVA_RESOURCE, joined, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry operations.

ostrum_demangle_node *ostrum_dm_make_node(ostrum_dm_parser *p, int32_t kind, ostrum_demangle_node *left,
                                          ostrum_demangle_node *right) {
  // Checks the links against the kind before taking a slot. Most productions pass child results in
  // unchecked and rely on this to turn a null child into a null parent, so a new kind must be
  // listed under the links it really needs; an unlisted one fails.
  switch (kind) {
    // Payloads that are not two links.
    case OSTRUM_DN_NAME: case OSTRUM_DN_TEMPLATE_PARAM: case OSTRUM_DN_FUNCTION_PARAM: case OSTRUM_DN_CTOR:
    case OSTRUM_DN_DTOR: case OSTRUM_DN_STD_SUBST: case OSTRUM_DN_BUILTIN: case OSTRUM_DN_FIXED_POINT:
    case OSTRUM_DN_OPERATOR: case OSTRUM_DN_VENDOR_OPERATOR: case OSTRUM_DN_CHARACTER: case OSTRUM_DN_NUMBER:
    case OSTRUM_DN_LAMBDA: case OSTRUM_DN_DEFAULT_ARG: case OSTRUM_DN_UNNAMED_TYPE:
      // These kinds use another member of the union and have their own makers, so building them
      // with two links would fill in the wrong fields.
      return nullptr;
    // Both links required.
    case OSTRUM_DN_SCOPED: case OSTRUM_DN_LOCAL: case OSTRUM_DN_TYPED: case OSTRUM_DN_TEMPLATE:
    case OSTRUM_DN_CONSTRUCTION_VTABLE: case OSTRUM_DN_VENDOR_QUAL: case OSTRUM_DN_MEMBER_POINTER:
    case OSTRUM_DN_VECTOR_TYPE: case OSTRUM_DN_EXPR_UNARY: case OSTRUM_DN_EXPR_INFIX: case OSTRUM_DN_EXPR_OPERANDS:
    case OSTRUM_DN_EXPR_TERNARY: case OSTRUM_DN_EXPR_TERNARY_FIRST: case OSTRUM_DN_LITERAL:
    case OSTRUM_DN_LITERAL_NEG: case OSTRUM_DN_COMPOUND: case OSTRUM_DN_ABI_TAG: case OSTRUM_DN_CLONE:
      if (!left || !right) return nullptr;
      break;
    // Only the right link required.
    case OSTRUM_DN_ARRAY_TYPE: case OSTRUM_DN_INIT_LIST:
      if (!right) return nullptr;
      break;
    // Only the left link required.
    case OSTRUM_DN_VTABLE: case OSTRUM_DN_VTT: case OSTRUM_DN_TYPEINFO: case OSTRUM_DN_TYPEINFO_NAME:
    case OSTRUM_DN_TYPEINFO_FN: case OSTRUM_DN_THUNK: case OSTRUM_DN_VIRTUAL_THUNK:
    case OSTRUM_DN_COVARIANT_THUNK: case OSTRUM_DN_JAVA_CLASS: case OSTRUM_DN_GUARD: case OSTRUM_DN_TLS_INIT:
    case OSTRUM_DN_TLS_WRAPPER: case OSTRUM_DN_REFTEMP: case OSTRUM_DN_HIDDEN_ALIAS: case OSTRUM_DN_POINTER:
    case OSTRUM_DN_LVALUE_REF: case OSTRUM_DN_RVALUE_REF: case OSTRUM_DN_COMPLEX: case OSTRUM_DN_IMAGINARY:
    case OSTRUM_DN_VENDOR_TYPE: case OSTRUM_DN_TEMPLATE_PARAM_OBJECT: case OSTRUM_DN_CAST:
    case OSTRUM_DN_CONVERSION: case OSTRUM_DN_EXPR_NULLARY: case OSTRUM_DN_EXPR_TERNARY_REST:
    case OSTRUM_DN_JAVA_RESOURCE: case OSTRUM_DN_DECLTYPE: case OSTRUM_DN_GLOBAL_CTORS:
    case OSTRUM_DN_GLOBAL_DTORS: case OSTRUM_DN_TRANSACTION_CLONE: case OSTRUM_DN_NONTRANSACTION_CLONE:
    case OSTRUM_DN_PACK_EXPANSION:
      if (!left) return nullptr;
      break;
    // Any links.
    case OSTRUM_DN_RESTRICT: case OSTRUM_DN_VOLATILE: case OSTRUM_DN_CONST: case OSTRUM_DN_RESTRICT_FN:
    case OSTRUM_DN_VOLATILE_FN: case OSTRUM_DN_CONST_FN: case OSTRUM_DN_LVALUE_FN: case OSTRUM_DN_RVALUE_FN:
    case OSTRUM_DN_FUNCTION_TYPE: case OSTRUM_DN_ARG_LIST: case OSTRUM_DN_TEMPLATE_ARGS:
    case OSTRUM_DN_TRANSACTION_SAFE: case OSTRUM_DN_NOEXCEPT: case OSTRUM_DN_THROW_SPEC:
      break;
    default:
      return nullptr;
  }
  node *n = new_slot(p);
  if (n) {
    n->kind = kind;
    n->u.children.left = left;
    n->u.children.right = right;
  }
  return n;
}

// The text is not copied: the node points into the mangled input or at a string constant, so the
// input must outlive the tree.
ostrum_demangle_node *ostrum_dm_make_name(ostrum_dm_parser *p, const char *text, int32_t length) {
  node *n = new_slot(p);
  // An empty name is refused, which makes optional text that turned out empty a failure. The slot
  // has been taken by then and stays used.
  if (!n || !text || length <= 0) return nullptr;
  n->kind = OSTRUM_DN_NAME;
  n->u.name.text = text;
  n->u.name.length = length;
  return n;
}

void ostrum_dm_init_parser(const char *text, uint32_t options, size_t length, ostrum_dm_parser *parser) {
  parser->start = text;
  parser->end = text + length;
  parser->options = options;
  parser->cursor = text;
  // The arrays are left null although the capacities below are set. The caller has to supply
  // arrays of those sizes before parsing: for 10 characters that is 20 nodes and 10 substitutions.
  parser->nodes = nullptr;
  parser->nodes_used = 0;
  // Capacities stay within int32_t; the caller's length limit keeps them small.
  parser->node_capacity = length > INT32_MAX / 2 ? INT32_MAX : static_cast<int32_t>(length * 2);
  parser->subs = nullptr;
  parser->subs_used = 0;
  parser->sub_capacity = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  parser->last_name = nullptr;
  parser->in_expression = 0;
  parser->in_conversion = 0;
  parser->function_depth = 0;
  parser->nesting = 0;
}

ostrum_demangle_node *ostrum_dm_type(ostrum_dm_parser *p) {
  // Types contain types through pointers, functions, arrays and arguments, so the guard sits here
  // in front of the real work in parse_type_inner.
  nesting_guard guard(p);
  if (!guard.ok()) return nullptr;
  return parse_type_inner(p);
}

// Reads a name and, for a function, its types. top_level is nonzero for the outermost symbol,
// where the options may ask for the bare name; nested encodings are read in full so the cursor
// ends at what follows them.
ostrum_demangle_node *ostrum_dm_encoding(ostrum_dm_parser *p, int top_level) {
  nesting_guard guard(p);
  if (!guard.ok()) return nullptr;
  node *name = ostrum_dm_name(p);
  if (!name) return nullptr;

  if (top_level && !(p->options & OSTRUM_DEMANGLE_PARAMS)) {
    // Without parameters the qualifiers of the function are not shown either.
    while (ostrum_dm_is_function_qualifier(name->kind)) {
      name = name->u.children.left;
      if (!name) return nullptr;
    }
    // The qualifiers of a local function sit on the entity inside the LOCAL node, so they are
    // stripped there and the node is changed in place.
    if (name->kind == OSTRUM_DN_LOCAL) {
      node *entity = name->u.children.right;
      while (entity && ostrum_dm_is_function_qualifier(entity->kind)) entity = entity->u.children.left;
      if (!entity) return nullptr;
      name->u.children.right = entity;
    }
    // The cursor is left in front of the parameter types, which stay unread in this mode.
    return name;
  }

  // Nothing after the name means a variable or other data, which has no function type.
  if (at_end(p) || peek(p) == 'E') return name;

  // Template functions encode their return type, except constructors,
  // destructors and conversion operators, which have none to show.
  node *n = name;
  // Qualifier and local wrappers hide the node that tells whether this is a template, so they are
  // peeled off in any order. Only n moves; name keeps the wrappers for the result.
  for (;;) {
    if (n->kind == OSTRUM_DN_LOCAL)
      n = n->u.children.right;
    else if (ostrum_dm_is_function_qualifier(n->kind))
      n = n->u.children.left;
    else
      break;
    if (!n) return nullptr;
  }
  bool has_return = false;
  if (n->kind == OSTRUM_DN_TEMPLATE) {
    node *last = n->u.children.left;
    while (last && (last->kind == OSTRUM_DN_SCOPED || last->kind == OSTRUM_DN_LOCAL)) last = last->u.children.right;
    // For "1fIiEvT_" the template's name is f, so "v" is read as the return type. For
    // "N1AC1IiEET_" the last part is a constructor, so "T_" is the first parameter.
    has_return = last && last->kind != OSTRUM_DN_CTOR && last->kind != OSTRUM_DN_DTOR &&
                 last->kind != OSTRUM_DN_CONVERSION;
  }
  node *type = ostrum_dm_bare_function_type(p, has_return);
  if (!type) return nullptr;
  // A local entity's own return type is dropped inside a nested encoding, in the same way
  // parse_local_name drops that of the enclosing function.
  if (!top_level && name->kind == OSTRUM_DN_LOCAL && type->kind == OSTRUM_DN_FUNCTION_TYPE)
    type->u.children.left = nullptr;
  return ostrum_dm_make_node(p, OSTRUM_DN_TYPED, name, type);
}

// Reads "T" or "G" and a second letter that selects the kind. Both letters are consumed before the
// target is read, and a failed target reaches ostrum_dm_make_node as null and fails the whole
// name.
ostrum_demangle_node *ostrum_dm_special_name(ostrum_dm_parser *p) {
  nesting_guard guard(p);
  if (!guard.ok()) return nullptr;
  char first = peek(p);
  if (first != 'T' && first != 'G') return nullptr;
  advance(p);
  if (at_end(p)) {
    // "GT" alone still tries to read its target, which fails.
    return nullptr;
  }
  char c = peek(p);
  advance(p);
  if (first == 'T') {
    switch (c) {
      case 'V': return ostrum_dm_make_node(p, OSTRUM_DN_VTABLE, ostrum_dm_type(p), nullptr);
      case 'T': return ostrum_dm_make_node(p, OSTRUM_DN_VTT, ostrum_dm_type(p), nullptr);
      case 'I': return ostrum_dm_make_node(p, OSTRUM_DN_TYPEINFO, ostrum_dm_type(p), nullptr);
      case 'S': return ostrum_dm_make_node(p, OSTRUM_DN_TYPEINFO_NAME, ostrum_dm_type(p), nullptr);
      case 'F': return ostrum_dm_make_node(p, OSTRUM_DN_TYPEINFO_FN, ostrum_dm_type(p), nullptr);
      case 'J': return ostrum_dm_make_node(p, OSTRUM_DN_JAVA_CLASS, ostrum_dm_type(p), nullptr);
      case 'H': return ostrum_dm_make_node(p, OSTRUM_DN_TLS_INIT, ostrum_dm_name(p), nullptr);
      case 'W': return ostrum_dm_make_node(p, OSTRUM_DN_TLS_WRAPPER, ostrum_dm_name(p), nullptr);
      case 'A': return ostrum_dm_make_node(p, OSTRUM_DN_TEMPLATE_PARAM_OBJECT, ostrum_dm_template_arg(p), nullptr);
      case 'C': {
        // The input gives the derived class, an offset and then the base, but the node holds the
        // base on the left and the derived class on the right. The offset is checked and dropped.
        node *derived_in = ostrum_dm_type(p);
        if (!derived_in) return nullptr;
        int32_t offset = ostrum_dm_number(p);
        if (offset < 0 || !take(p, '_')) return nullptr;
        node *base = ostrum_dm_type(p);
        return ostrum_dm_make_node(p, OSTRUM_DN_CONSTRUCTION_VTABLE, base, derived_in);
      }
      case 'h':
        if (!ostrum_dm_call_offset(p, 'h')) return nullptr;
        return ostrum_dm_make_node(p, OSTRUM_DN_THUNK, parse_special_target(p), nullptr);
      case 'v':
        if (!ostrum_dm_call_offset(p, 'v')) return nullptr;
        return ostrum_dm_make_node(p, OSTRUM_DN_VIRTUAL_THUNK, parse_special_target(p), nullptr);
      case 'c':
        // This form has two offsets, each with its own letter in the input. The || keeps the
        // second from being read when the first failed.
        if (!ostrum_dm_call_offset(p, '\0') || !ostrum_dm_call_offset(p, '\0')) return nullptr;
        return ostrum_dm_make_node(p, OSTRUM_DN_COVARIANT_THUNK, parse_special_target(p), nullptr);
      default:
        return nullptr;
    }
  }
  switch (c) {
    case 'V':
      return ostrum_dm_make_node(p, OSTRUM_DN_GUARD, ostrum_dm_name(p), nullptr);
    case 'R': {
      node *name = ostrum_dm_name(p);
      if (!name) return nullptr;
      // The number is optional and reads as 0 when there are no digits.
      node *number = make_number_node(p, OSTRUM_DN_NUMBER, ostrum_dm_number(p));
      return ostrum_dm_make_node(p, OSTRUM_DN_REFTEMP, name, number);
    }
    case 'A':
      return ostrum_dm_make_node(p, OSTRUM_DN_HIDDEN_ALIAS, parse_special_target(p), nullptr);
    case 'T': {
      if (at_end(p)) return nullptr;
      char which = peek(p);
      // The letter after "GT" is always consumed; "n" selects the non-transaction kind and any
      // other letter the transaction kind.
      advance(p);
      return ostrum_dm_make_node(
          p, which == 'n' ? OSTRUM_DN_NONTRANSACTION_CLONE : OSTRUM_DN_TRANSACTION_CLONE, parse_special_target(p),
          nullptr);
    }
    case 'r':
      return parse_java_resource(p);
    default:
      return nullptr;
  }
}

ostrum_demangle_node *ostrum_dm_mangled_name(ostrum_dm_parser *p, int top_level) {
  if (peek(p) == '_' && peek(p, 1) == 'Z')
    advance(p, 2);
  else if (!top_level && peek(p) == 'Z')
    advance(p);
  else
    return nullptr;
  // "G" and "T" cannot begin an ordinary name, so one character is enough to choose between
  // special names and encodings.
  char c = peek(p);
  node *result = (c == 'G' || c == 'T') ? ostrum_dm_special_name(p) : ostrum_dm_encoding(p, top_level);
  if (result && top_level && (p->options & OSTRUM_DEMANGLE_PARAMS)) {
    // Clone suffixes the compiler adds to copies of a function: ".cold",
    // ".isra.0", ".constprop.1.2", ".123".
    while (result && peek(p) == '.' &&
           (is_lower(peek(p, 1)) || peek(p, 1) == '_' || is_digit(peek(p, 1)))) {
      // Each round takes one group with its leading "." and wraps the result so far:
      // ".isra.0.cold" gives a CLONE for ".isra.0" inside another for ".cold".
      const char *suffix = p->cursor;
      // A digit right after the "." makes the "." the start of a number group.
      if (!is_digit(peek(p, 1))) {
        advance(p);
        while (is_lower(peek(p)) || peek(p) == '_') advance(p);
      }
      while (peek(p) == '.' && is_digit(peek(p, 1))) {
        advance(p);
        while (is_digit(peek(p))) advance(p);
      }
      node *text = ostrum_dm_make_name(p, suffix, static_cast<int32_t>(p->cursor - suffix));
      result = ostrum_dm_make_node(p, OSTRUM_DN_CLONE, result, text);
    }
  }
  return result;
}

// Returns the length of the prefix, 11, or 0 when the text is something else. "_GLOBAL__I_foo"
// matches with "_" as separator and "I" as the kind letter.
int ostrum_dm_global_prefix(const char *text, size_t length) {
  // The length is tested first because the checks below read up to index 10 of text that need not
  // be terminated.
  if (length < 11 || std::memcmp(text, "_GLOBAL_", 8) != 0) return 0;
  if (text[8] != '.' && text[8] != '_' && text[8] != '$') return 0;
  if (text[9] != 'I' && text[9] != 'D') return 0;
  if (text[10] != '_') return 0;
  return 11;
}

ostrum_demangle_node *ostrum_dm_global_list_name(ostrum_dm_parser *p) {
  size_t length = static_cast<size_t>(p->end - p->cursor);
  int prefix = ostrum_dm_global_prefix(p->cursor, length);
  if (!prefix) return nullptr;
  // Index 9 is the "I" or "D" that ostrum_dm_global_prefix has just checked, so anything but "I"
  // here means "D".
  int32_t kind = p->cursor[9] == 'I' ? OSTRUM_DN_GLOBAL_CTORS : OSTRUM_DN_GLOBAL_DTORS;
  advance(p, prefix);
  node *inner;
  if (peek(p) == '_' && peek(p, 1) == 'Z') {
    advance(p, 2);
    char c = peek(p);
    inner = (c == 'G' || c == 'T') ? ostrum_dm_special_name(p) : ostrum_dm_encoding(p, 0);
  } else {
    // A name that is not mangled is taken whole, up to the end. If nothing follows the prefix, the
    // length is 0 and the parse fails.
    inner = ostrum_dm_make_name(p, p->cursor, static_cast<int32_t>(p->end - p->cursor));
  }
  // Whatever the inner name left unread is dropped, so the cursor ends at the end of the input in
  // both branches.
  p->cursor = p->end;
  return ostrum_dm_make_node(p, kind, inner, nullptr);
}
