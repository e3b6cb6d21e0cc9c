// Conditional assembly.

#include "cond.h"
#include "listing.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <ostrum/chars.h>

#include "expr.h"
#include "input-file.h"
#include "messages.h"
#include "read.h"
#include "symbols.h"

namespace {

// Keeps one frame per open conditional and tells the statement reader whether to skip what it is
// about to read. An opening directive works out its test, takes a frame from new_frame, sets
// skipping, pushes the frame and then updates the listing; the branch directives change the
// innermost frame in place and .endif pops it. Only the innermost frame is asked about skipping,
// because settled carries an enclosing skip inward. The reader and the input layer reach this code
// through the two hooks that cond_set_up installs, so nothing is skipped before that call.
struct cond_position {
  std::string file;
  unsigned line = 0;
};

struct cond_frame {
  cond_position if_position;
  cond_position else_position;
  bool else_seen = false;
  bool skipping = false;
  // No further branch may be taken: the enclosing frame was skipping when
  // this one opened, or an earlier branch was taken.
  bool settled = false;
  // The value of expansion_depth when the frame was opened. Leaving an expansion compares against
  // it to tell the frames opened inside from those that were already open.
  int macro_depth = 0;
};

// The open conditionals, innermost last. The vector replaces the chain of
// enclosing pointers: the frame below is simply the previous element.
std::vector<cond_frame> cond_stack;

cond_position here() {
  unsigned line = 0;
  const char *file = source_position(&line);
  return {file ? file : "", line};
}

cond_frame *top() { return cond_stack.empty() ? nullptr : &cond_stack.back(); }

// A new frame before its skipping value is known.
cond_frame new_frame() {
  // Must run before the push: top() here still means the enclosing frame, whose skipping decides
  // settled.
  cond_frame f;
  f.if_position = here();
  f.settled = top() && top()->skipping;
  f.macro_depth = expansion_depth;
  return f;
}

void skip_blank() {
  if (*read_cursor == ' ' || *read_cursor == '\t') ++read_cursor;
}

void move_to_statement_end() {
  while (!is_end_char(*read_cursor)) ++read_cursor;
}

// The op names the relation to zero that lets the block assemble: with EXPR_GREATER, 3 gives true
// and 0 gives false. The function and line serve only the internal error for an unknown op.
bool compare_with_zero(int op, int64_t value, const char *function, int line) {
  switch (op) {
    case EXPR_EQUAL: return value == 0;
    case EXPR_NOT_EQUAL: return value != 0;
    case EXPR_LESS: return value < 0;
    case EXPR_LESS_EQUAL: return value <= 0;
    case EXPR_GREATER_EQUAL: return value >= 0;
    case EXPR_GREATER: return value > 0;
    default: asm_internal_error("cond", line, function);
  }
}

// The operand of .ifc: start and length of its text, left in the line.
void scan_mri_operand(char terminator, char **start, int64_t *length) {
  skip_blank();
  char *s = read_cursor;
  // A quoted operand runs to its closing quote or the statement's end and ignores the terminator,
  // so it may contain a comma. For 'it''s' the seven characters become the six of 'it's', the
  // length is 6 and one blank fills the gap.
  if (*s == '\'') {
    // Unescape "''" in place; the operand keeps its quotes.
    char *in = s + 1;
    char *out = s + 1;
    while (!is_end_char(*in)) {
      if (*in == '\'') {
        if (in[1] == '\'') {
          *out++ = '\'';
          in += 2;
          continue;
        }
        *out++ = *in++;
        break;
      }
      *out++ = *in++;
    }
    *start = s;
    *length = out - s;
    // The characters left behind by unescaping become blanks so the line
    // stays well formed.
    for (char *p = out; p < in; ++p) *p = ' ';
    read_cursor = in;
    skip_blank();
    return;
  }
  char *p = s;
  while (*p != terminator && !is_end_char(*p)) ++p;
  // Trailing blanks are left out of the length, but the cursor stops at the terminator itself,
  // where the caller looks for its comma.
  char *end = p;
  while (end > s && (end[-1] == ' ' || end[-1] == '\t')) --end;
  *start = s;
  *length = end - s;
  read_cursor = p;
}

void push(cond_frame f) { cond_stack.push_back(std::move(f)); }

// The frame around the newest one, or null.
cond_frame *enclosing() { return cond_stack.size() >= 2 ? &cond_stack[cond_stack.size() - 2] : nullptr; }

// With false conditionals left out of the listing, a block is hidden from
// the directive that starts skipping to the one that stops it; blocks inside
// an already skipping one change nothing.
bool listing_follows_frame() {
  return (listing_flags & LIST_OPT_NO_FALSE_COND) != 0 && (!enclosing() || !enclosing()->skipping);
}

// Call only after the push, since both the new frame and the one around it are consulted.
void list_new_frame() {
  if (listing_follows_frame() && top()->skipping) listing_list(2);
}

void list_branch() {
  if (listing_follows_frame()) listing_list(top()->skipping ? 2 : 1);
}

// Only the word is folded to lower case, so the prefix must already be in it. A prefix is enough
// for a match: "if" also accepts "ifdef".
bool word_starts(const char *word, const char *prefix) {
  for (; *prefix; ++word, ++prefix)
    if (ostrum_to_lower[static_cast<unsigned char>(*word)] != static_cast<unsigned char>(*prefix))
      return false;
  return true;
}

void expansion_end(int depth) { cond_check_unterminated(depth); }

// A branch after the .else: the message, then where the .else and the .if
// stand.
void report_second_else(const cond_frame &f, const char *message) {
  asm_error("%s", message);
  asm_error_at(f.else_position.file.c_str(), f.else_position.line, "here is the previous \".else\"");
  asm_error_at(f.if_position.file.c_str(), f.if_position.line, "here is the previous \".if\"");
}

}  // namespace

void s_if(int op) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  skip_blank();
  int64_t value = 0;
  // Inside a skipped block the expression is not evaluated, so its operands cause no errors there.
  // The value stays 0 and has no effect, as settled forces the new frame to skip.
  if (top() && top()->skipping) {
    move_to_statement_end();
  } else {
    asm_expr e;
    expression_and_evaluate(&e);
    // The error does not stop the directive: a frame is still pushed, so the matching .endif finds
    // one to close.
    if (e.op != EXPR_CONSTANT) asm_error("non-constant expression in \".if\" statement");
    value = e.add_number;
  }
  cond_frame f = new_frame();
  f.skipping = f.settled || !compare_with_zero(op, value, "s_if", 163);
  push(std::move(f));
  list_new_frame();
  expect_statement_end();
  mri_restore_comment(cut, saved);
}

void pseudo_ifdef(int negate) {
  skip_blank();
  if (!is_name_begin(*read_cursor) && *read_cursor != '"') {
    asm_error("invalid identifier for \".ifdef\"");
    skip_rest_of_statement();
    return;
  }
  char *name;
  char delimiter = scan_name(&name);
  asm_symbol *symbol = symbol_lookup(name);
  restore_delimiter(delimiter);
  // A symbol in reg_section counts as not defined, so a register name does not satisfy .ifdef.
  bool defined = symbol && (S_IS_DEFINED(symbol) || symbol_equated_p(symbol)) &&
                 S_GET_SEGMENT(symbol) != reg_section;
  cond_frame f = new_frame();
  f.skipping = f.settled || (negate ? defined : !defined);
  push(std::move(f));
  list_new_frame();
  expect_statement_end();
}

// Blank means that at most one space or tab stands before the statement's end. The operand is
// never parsed, so the rest of the statement is simply skipped.
void pseudo_ifb(int test_blank) {
  cond_frame f = new_frame();
  if (f.settled) {
    f.skipping = true;
  } else {
    skip_blank();
    bool blank = is_end_char(*read_cursor);
    f.skipping = test_blank ? !blank : blank;
  }
  push(std::move(f));
  list_new_frame();
  skip_rest_of_statement();
}

void pseudo_ifc(int negate) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  char *s1;
  int64_t n1;
  scan_mri_operand(',', &s1, &n1);
  if (*read_cursor != ',')
    asm_error("bad format for ifc or ifnc");
  else
    ++read_cursor;
  char *s2;
  int64_t n2;
  scan_mri_operand(';', &s2, &n2);
  // Compares the bytes as written, quotes and case included: 'a' with its quotes differs from a
  // bare a.
  bool equal = n1 == n2 && std::memcmp(s1, s2, static_cast<size_t>(n1)) == 0;
  cond_frame f = new_frame();
  f.skipping = f.settled || !(equal != (negate != 0));
  push(std::move(f));
  list_new_frame();
  mri_restore_comment(cut, saved);
  expect_statement_end();
}

void pseudo_ifeqs(int negate) {
  int length1 = 0;
  char *s1 = read_cstring_operand(&length1);
  // Copied before the second operand is read, so the comparison does not depend on the first
  // buffer staying intact. A null result counts as an empty string.
  std::string first = s1 ? std::string(s1, static_cast<size_t>(length1)) : std::string();
  skip_blank();
  if (*read_cursor != ',') {
    asm_error(".ifeqs syntax error");
    skip_rest_of_statement();
    return;
  }
  ++read_cursor;
  int length2 = 0;
  char *s2 = read_cstring_operand(&length2);
  std::string second = s2 ? std::string(s2, static_cast<size_t>(length2)) : std::string();
  bool equal = first == second;
  cond_frame f = new_frame();
  f.skipping = f.settled || !(equal != (negate != 0));
  push(std::move(f));
  list_new_frame();
  expect_statement_end();
}

void s_elseif(int op) {
  cond_frame *f = top();
  if (!f) {
    asm_error("\".elseif\" without matching \".if\"");
    move_to_statement_end();
    return;
  }
  if (f->else_seen) {
    report_second_else(*f, "\".elseif\" after \".else\"");
  } else {
    f->else_position = here();
    // Has to come before skipping is overwritten: a frame that was not skipping has just finished
    // its taken branch. With .if 0, .elseif 1, .elseif 1 the second branch assembles, and the
    // third finds the frame settled and skips without evaluating its expression.
    f->settled = f->settled || !f->skipping;
    f->skipping = f->settled;
  }
  if (f->skipping) {
    move_to_statement_end();
  } else {
    skip_blank();
    asm_expr e;
    expression_and_evaluate(&e);
    if (e.op != EXPR_CONSTANT) asm_error("non-constant expression in \".elseif\" statement");
    // Fetched again after the evaluation, because a pointer into the vector would dangle if the
    // stack had grown meanwhile.
    f = top();
    f->skipping = f->settled || !compare_with_zero(op, e.add_number, "s_elseif", 360);
  }
  list_branch();
  expect_statement_end();
}

void pseudo_else(int) {
  cond_frame *f = top();
  if (!f) {
    asm_error("\".else\" without matching \".if\"");
  } else if (f->else_seen) {
    report_second_else(*f, "duplicate \".else\"");
  } else {
    f->else_position = here();
    // After a false .if this turns skipping off, after a true one it turns it on. If an .elseif
    // branch was taken earlier or the enclosing block is skipped, settled keeps it on.
    f->skipping = f->settled || !f->skipping;
    f->else_seen = true;
    list_branch();
  }
  if (mri_mode) move_to_statement_end();
  expect_statement_end();
}

void pseudo_endif(int) {
  if (cond_stack.empty())
    asm_error("\".endif\" without \".if\"");
  else {
    // Done before the pop, while the closing frame and its enclosing one can still be examined.
    // Only a block that was hidden needs the listing turned back on.
    if (listing_follows_frame() && top()->skipping) listing_list(1);
    cond_stack.pop_back();
  }
  if (mri_mode) move_to_statement_end();
  expect_statement_end();
}

bool cond_ignoring_input() {
  // Outside a skipped block nothing is ignored, conditionals or not.
  if (!top() || !top()->skipping) return false;
  const char *p = read_cursor;
  // Conditional directives get through even in a skipped block, so that nested ones push and pop
  // their own frames; otherwise an inner .endif would close the outer conditional.
  if (p && *p == '.') {
    ++p;
    if (word_starts(p, "if") || word_starts(p, "else") || word_starts(p, "endif") ||
        word_starts(p, "endc"))
      return false;
  }
  return top() && top()->skipping;
}

// Looks at the innermost frame only and leaves it on the stack. With depth 2 a frame opened at
// depth 1 is passed over, while depth -1 accepts a frame from any expansion depth.
void cond_check_unterminated(int depth) {
  cond_frame *f = top();
  if (!f || f->macro_depth < depth) return;
  if (depth < 0)
    asm_error("end of file inside conditional");
  else
    asm_error("end of macro inside conditional");
  asm_error_at(f->if_position.file.c_str(), f->if_position.line,
               "here is the start of the unterminated conditional");
  if (f->else_seen)
    asm_error_at(f->else_position.file.c_str(), f->else_position.line,
                 "here is the \"else\" of the unterminated conditional");
}

// Pops from the innermost end and stops at the first shallower frame: depths 0, 1, 2 with depth 1
// leave just the frame at 0. No message is given for the frames dropped.
void cond_pop_to_depth(int depth) {
  while (!cond_stack.empty() && cond_stack.back().macro_depth >= depth) cond_stack.pop_back();
}

void cond_set_up() {
  read_ignoring_input_hook = cond_ignoring_input;
  input_expansion_end_hook = expansion_end;
}

void cond_reset() { cond_stack.clear(); }
