// The macro processor.

#include "macro.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <ostrum/chars.h>

#include "control.h"
#include "expr.h"
#include "input-file.h"
#include "messages.h"
#include "read.h"
#include "strbuf.h"

// Stores macro definitions as text and turns macro calls and irp/irpc blocks into expanded source
// text. collect_nested_block pulls a body line by line from a callback. macro_define parses the
// header and files the record under its lower-case name. macro_try_expand binds a call's arguments
// to the record's parameters, while macro_expand_irp binds one temporary parameter once per copy.
// Both then hand body and parameter table to substitute_body, which does the replacing in a single
// pass. The two syntax flags are shared by all the scanners and read at the moment of use, so a
// body is expanded under the flags set at the call, not those of its definition.
uint64_t macro_expansion_count;
// Numbers the labels made for LOCAL names. It runs on across expansions, so two calls of one macro
// get different labels.
uint64_t macro_local_count;
// Set by a successful definition and left alone by macro_purge, so true means that a macro has
// been defined, not that one can still be called.
bool macros_defined;

namespace {

// Negative positions keep these parameters out of positional binding, because next_positional in
// macro_try_expand skips anything below 0. The qualifier has to be -1: "\0" is looked up as
// position 0 - 1.
enum : int { POSITION_QUALIFIER = -1, POSITION_NARG = -2, POSITION_LOCAL = -3 };
enum : int { KIND_OPTIONAL = 0, KIND_REQUIRED = 1, KIND_VARARG = 2 };

// default_text belongs to the definition and lasts; value belongs to one call and is cleared when
// the next begins. An empty value stands for "not given", so an argument written as empty text
// also falls back to the default.
struct macro_param {
  std::string name;
  std::string default_text;
  std::string value;
  int position = 0;
  int kind = KIND_OPTIONAL;
};

using param_table = std::map<std::string, macro_param *>;

// Both the stored definition and the working space of a call, since arguments are written into
// params. table holds plain pointers to elements of params, or to LOCAL entries while
// substitute_body runs, so an element must not go away while its name is still in table.
struct macro_record {
  std::string body;
  int param_count = 0;
  std::list<macro_param> params;  // definition order; list keeps addresses stable
  param_table table;
  std::string name;
  std::string def_file;
  unsigned def_line = 0;
};

// Name to record; a purged name keeps its entry with no record.
std::map<std::string, std::unique_ptr<macro_record>> macro_table;
bool alternate_syntax;
bool mri_syntax;

// Messages returned to the caller carry the macro's name; they are built
// here because the caller reports them as they are.
std::string error_text;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t skip_white(size_t i, const std::string &t) {
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

// Takes at most one comma. In "a,,b" the second comma is left for the next macro_read_argument,
// which stops on it at once and so yields an empty argument.
size_t skip_comma(size_t i, const std::string &t) {
  i = skip_white(i, t);
  if (i < t.size() && t[i] == ',') i = skip_white(i + 1, t);
  return i;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(ostrum_to_lower[static_cast<unsigned char>(c)]);
  return s;
}

// Compares without regard to case. Thanks to the end check "IRP" does not match the start of
// "IRPC", so the order of a word list tried with this does not matter.
bool word_at(const std::string &t, size_t i, const char *word) {
  size_t n = std::strlen(word);
  if (i + n > t.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (ostrum_to_lower[static_cast<unsigned char>(t[i + k])] !=
        ostrum_to_lower[static_cast<unsigned char>(word[k])])
      return false;
  // The word must end there: a following character that continues or ends a
  // name makes it another word.
  return i + n == t.size() || (!is_name_part(t[i + n]) && !is_name_end(t[i + n]));
}

// Appends the contents of a quoted or bracketed string without its delimiters and returns the
// index after it. The outer loop joins strings that touch. A string with no end runs to the end of
// the text without an error.
size_t read_quoted(size_t i, const std::string &t, std::string *out) {
  const size_t n = t.size();
  while (i < n && (t[i] == '"' || ((alternate_syntax || mri_syntax) && t[i] == '<') ||
                   (alternate_syntax && t[i] == '\''))) {
    if (t[i] == '<') {
      // Counts inner brackets, which are kept as text while the outermost pair is dropped:
      // "<a<b>c>" gives "a<b>c".
      int nest = 0;
      ++i;
      while (i < n) {
        // "!" makes the next character plain text. It is tested before the brackets, so "<a!>b>"
        // gives "a>b" instead of ending at the first ">".
        if (t[i] == '!' && i + 1 < n) {
          *out += t[i + 1];
          i += 2;
          continue;
        }
        if (t[i] == '>') {
          if (nest == 0) {
            ++i;
            break;
          }
          --nest;
        } else if (t[i] == '<') {
          ++nest;
        }
        *out += t[i++];
      }
    } else {
      char quote = t[i++];
      while (i < n) {
        if (alternate_syntax && t[i] == '!' && i + 1 < n) {
          *out += t[i + 1];
          i += 2;
          continue;
        }
        if (t[i] == quote) {
          if (i + 1 < n && t[i + 1] == quote) {
            *out += quote;
            i += 2;
            continue;
          }
          // An odd run of backslashes before the quote means the quote is escaped: it is copied
          // and the string goes on, with the backslashes already in the output. After an even run,
          // as in \\", the backslashes pair up and the quote closes the string.
          size_t backslashes = 0;
          for (size_t k = i; k > 0 && t[k - 1] == '\\'; --k) ++backslashes;
          if (backslashes % 2 == 1) {
            *out += t[i++];
            continue;
          }
          ++i;
          break;
        }
        *out += t[i++];
      }
    }
  }
  return i;
}

bool is_argument_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '"' || c == ';' || c == '(' || c == ')' ||
         ((alternate_syntax || mri_syntax) && (c == '<' || c == '>'));
}

// The value of the expression at t[i...] for "%expr"; the scan position
// moves past what the expression used.
size_t expression_value(size_t i, const std::string &t, int64_t *value) {
  std::string copy = t.substr(i);
  temp_ilp(copy.data());
  asm_expr e;
  expression_and_evaluate(&e);
  // Measured before restore_ilp, while read_cursor still points into copy; the difference is how
  // many characters the expression took.
  size_t used = static_cast<size_t>(read_cursor - copy.data());
  restore_ilp();
  // After the error the value becomes 0, so the caller still gets a number and goes on with the
  // rest of the arguments.
  if (e.op != EXPR_CONSTANT) {
    asm_error("%% operator needs absolute expression");
    e.add_number = 0;
  }
  *value = e.add_number;
  return i + used;
}

const std::string &value_or_default(const macro_param *p) {
  return p->value.empty() ? p->default_text : p->value;
}

void report_at(const std::string &file, unsigned line, bool is_error, const char *format,
               const std::string &a, const std::string &b, const std::string &c = "") {
  // The message is formatted here and passed on as an argument of "%s", so a percent sign in a
  // name is not read as a conversion. Text beyond 1023 characters is cut off. Formats with two
  // conversions leave c unused, which C allows.
  char text[1024];
  std::snprintf(text, sizeof text, format, a.c_str(), b.c_str(), c.c_str());
  if (is_error)
    asm_error_at(file.c_str(), line, "%s", text);
  else
    asm_warning_at(file.c_str(), line, "%s", text);
}

// Substitutes the name at body[i...] of kind '&' or '\''.
size_t substitute_name(size_t i, const std::string &body, const param_table &table, char kind,
                       bool copy_backslash, std::string *out) {
  std::string name;
  i = macro_read_name(i, body, &name);
  bool stepped = false;
  // The name may be closed by the character that marks it, which separates it from following text:
  // with x set to r1, "&x&y" becomes "r1y". In alternate syntax macro_read_name has already taken
  // a "&" right after the name.
  if (i < body.size() && body[i] == kind && !(kind == '\'' && mri_syntax)) {
    ++i;
    stepped = true;
  }
  auto found = table.find(name);
  if (found != table.end()) {
    *out += value_or_default(found->second);
  } else if (kind == '&') {
    *out += '&';
    *out += name;
    // An unknown name goes back as it was written, closing mark included. Outside alternate syntax
    // "&&" arrives here as an empty name and comes out as "&&".
    if (stepped) *out += '&';
  } else {
    // Keeps escapes in strings intact: "\n" in a body stays "\n" unless a parameter is called n.
    if (copy_backslash) *out += '\\';
    *out += name;
  }
  return i;
}

// The value of a "\1"-style reference: digits 0-9 and letters 10-35 give
// n, and the parameter at position n - 1 is meant (so "\0" is the call's
// qualifier). Returns -2 for a character that is not such a reference.
int positional_reference(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -2;
}

// Walks body once and appends to out. Substituted values are not scanned again, so a value that
// looks like a parameter reference stays as it is. For irp and irpc macro is null: LOCAL is then
// ordinary text, and an unclosed "\(" is returned as an error instead of being reported at a line
// of the definition.
const char *substitute_body(const std::string &body, std::string *out, param_table &table,
                            const std::list<macro_param> &params, const macro_record *macro) {
  // Nothing to copy, and the copies of an empty body are many.
  if (body.empty()) return nullptr;
  bool in_quotes = false;
  unsigned line = 0;
  std::deque<macro_param> locals;
  std::list<std::string> local_names;
  const char *error = nullptr;
  const size_t n = body.size();
  size_t i = 0;
  while (i < n && !error) {
    char c = body[i];
    if (c == '&' && mri_syntax) {
      if (i + 2 < n && body[i + 1] == '&' && is_name_begin(body[i + 2])) {
        i = substitute_name(i + 2, body, table, '\'', false, out);
      } else {
        // A lone "&" is text; a name after it is met as a name next time.
        *out += '&';
        ++i;
      }
    } else if (c == '&') {
      i = substitute_name(i + 1, body, table, '&', false, out);
    } else if (c == '\\' && i + 1 < n) {
      char next = body[i + 1];
      if (next == '(') {
        // Text up to the first ")" is copied without substitution. The empty form "\()" adds
        // nothing and so ends a name: with a set to x, "\a\()b" becomes "xb".
        size_t close = body.find(')', i + 2);
        if (close == std::string::npos) {
          if (macro) {
            asm_error_at(macro->def_file.c_str(), macro->def_line + line, "missing `)'");
            // The error has been reported already, so the rest of the body is dropped and null is
            // returned; the call goes on with the text made so far.
            i = n;
          } else {
            error = "missing `)'";
          }
        } else {
          out->append(body, i + 2, close - (i + 2));
          i = close + 1;
        }
      } else if (next == '@') {
        *out += std::to_string(macro_expansion_count);
        i += 2;
      } else if (next == '&') {
        *out += "\\&";
        i += 2;
      } else if (mri_syntax && positional_reference(next) >= 0) {
        // "\1" looks for position 0 and "\a" for position 9. One character is taken, so "\abc" is
        // the tenth argument followed by the text "bc". A position the call did not fill and that
        // has no default adds nothing.
        int position = positional_reference(next) - 1;
        for (const macro_param &p : params)
          if (p.position == position) {
            *out += value_or_default(&p);
            break;
          }
        i += 2;
      } else {
        i = substitute_name(i + 1, body, table, '\'', true, out);
      }
    } else if ((alternate_syntax || mri_syntax) && is_name_begin(c)) {
      // The length test makes body[i + 5] valid. Other names are consumed whole by
      // substitute_name, so a longer name that ends in "local" does not match here.
      if (macro && !in_quotes && n - i >= 6 && lower(body.substr(i, 5)) == "local" &&
          is_blank(body[i + 5])) {
        size_t j = skip_white(i + 5, body);
        while (j < n && body[j] != '\n') {
          std::string name;
          size_t after = macro_read_name(j, body, &name);
          if (name.empty()) {
            // Not a name: the rest of the line cannot be a LOCAL list.
            asm_error_at(macro->def_file.c_str(), macro->def_line + line,
                         "`%c' is not a valid LOCAL name", body[j]);
            while (j < n && body[j] != '\n') ++j;
            break;
          }
          j = after;
          if (table.count(name)) {
            report_at(macro->def_file, macro->def_line + line, true,
                      "`%s' was already used as parameter (or another local) name", name, "");
          } else {
            // Growing a deque at its end leaves references to its elements valid, so the pointers
            // put into table for earlier LOCAL names stay good.
            macro_param &p = locals.emplace_back();
            p.name = name;
            p.position = POSITION_LOCAL;
            char text[32];
            // The counter is raised first and printed in hexadecimal with at least four digits:
            // the first label is .LL0001, the tenth .LL000a.
            std::snprintf(text, sizeof text, ".LL%04" PRIx64, ++macro_local_count);
            p.value = text;
            local_names.push_back(name);
            table[name] = &p;
          }
          j = skip_comma(j, body);
        }
        // Stops on the newline, which the main loop then copies and counts. The LOCAL list leaves
        // no text, but its line remains, which keeps line numbers in later messages right.
        i = j;
      } else {
        // In these syntaxes a bare name is replaced without a backslash, even inside quotes;
        // in_quotes is consulted just for LOCAL.
        i = substitute_name(i, body, table, '\'', false, out);
      }
    } else if (mri_syntax && c == '=' && i + 1 < n && body[i + 1] == '=') {
      // "==name": whether the call gave the parameter a value.
      std::string name;
      // Looks at the call's own value, not the default: a parameter that runs on its default gives
      // 0, one filled by the call gives -1.
      size_t after = macro_read_name(i + 2, body, &name);
      auto found = name.empty() ? table.end() : table.find(name);
      if (found != table.end()) {
        *out += found->second->value.empty() ? "0" : "-1";
      } else {
        *out += "==";
        *out += name;
      }
      i = after;
    } else {
      if (c == '"' || (mri_syntax && c == '\'')) in_quotes = !in_quotes;
      if (c == '\n') ++line;
      *out += c;
      ++i;
    }
  }
  // The LOCAL entries die with this call while table belongs to the macro's record, so their names
  // must come out here, after an error too. A name that clashed with a parameter was not listed,
  // so the parameter keeps its entry.
  for (const std::string &name : local_names) table.erase(name);
  return error;
}

}  // namespace

void macro_setup(bool alternate, bool mri) {
  macro_table.clear();
  macros_defined = false;
  alternate_syntax = alternate;
  mri_syntax = mri;
}

void macro_set_alternate_syntax(bool on) { alternate_syntax = on; }
void macro_set_mri_syntax(bool on) { mri_syntax = on; }

void macro_reset() {
  macro_table.clear();
  alternate_syntax = false;
  mri_syntax = false;
  macro_expansion_count = 0;
  macro_local_count = 0;
}

// Appends to *out without clearing it, so callers pass an empty string and take an empty result to
// mean that no name stood there. In alternate syntax a "&" at the stopping point is skipped, even
// when no name was read.
size_t macro_read_name(size_t i, const std::string &t, std::string *out) {
  const size_t n = t.size();
  if (i < n && is_name_begin(t[i])) {
    *out += t[i++];
    while (i < n && is_name_part(t[i])) *out += t[i++];
    if (i < n && is_name_end(t[i])) *out += t[i++];
  }
  if (alternate_syntax && i < n && t[i] == '&') ++i;
  return i;
}

// Reads one argument into *out, cleared first, and returns the index where it stopped. The
// separator is left in place for the caller, since MRI calls treat what follows differently.
size_t macro_read_argument(size_t i, const std::string &t, std::string *out) {
  out->clear();
  const size_t n = t.size();
  i = skip_white(i, t);
  if (i >= n) return i;
  char c = t[i];
  // Clearing bit 0x20 folds ASCII letters to upper case, so b'101 and B'101 take the same path.
  // The quote here is part of the constant and does not open a string.
  char upper = static_cast<char>(c & ~0x20);
  if ((upper == 'B' || upper == 'D' || upper == 'H' || upper == 'Q') && i + 2 < n &&
      t[i + 1] == '\'') {
    while (i < n && !is_argument_separator(t[i])) *out += t[i++];
  } else if (c == '%' && alternate_syntax) {
    int64_t value = 0;
    i = expression_value(i + 1, t, &value);
    *out = std::to_string(value);
  } else if (c == '"' || ((alternate_syntax || mri_syntax) && c == '<') ||
             (alternate_syntax && c == '\'')) {
    std::string quoted;
    i = read_quoted(i, t, &quoted);
    // Alternate syntax puts double quotes back around a quoted string, so 'ab' reaches the body as
    // "ab"; text in angle brackets is passed bare.
    if (alternate_syntax && c != '<')
      *out = "\"" + quoted + "\"";
    else
      *out = quoted;
  } else {
    // A stack of the closers still expected. Blanks and commas end the argument only when it is
    // empty, so "4(r1, r2),x" yields "4(r1, r2)".
    std::string brackets;
    while (i < n) {
      char ch = t[i];
      if (brackets.empty() && is_blank(ch)) break;
      if (brackets.empty() && ch == ',') break;
      if ((alternate_syntax || mri_syntax) && ch == '<') break;
      if (ch == '(' || ch == '[') {
        brackets += ch == '(' ? ')' : ']';
      } else if (!brackets.empty() && ch == brackets.back()) {
        brackets.pop_back();
      } else if (ch == '"' || ch == '\'') {
        // A string inside an argument is copied whole with its quotes, so "x"a,b"" style text is
        // not split at the comma. Without a closing quote the rest of the text is taken.
        size_t close = t.find(ch, i + 1);
        size_t end = close == std::string::npos ? n : close + 1;
        out->append(t, i, end - i);
        i = end;
        continue;
      }
      *out += ch;
      ++i;
    }
  }
  return i;
}

// Appends lines to body until the end word that matches an opener the caller has already read,
// hence depth starting at 1. A null start means any of the repeat words nests. source returns the
// line's terminator character, or 0 at the end of input, in which case the result is false.
bool collect_nested_block(const char *start, const char *end, std::string *body,
                          macro_line_source source) {
  static const char *const repeat_words[] = {"IRPC", "IRP", "IREPC", "IREP", "REPT", "REP"};
  int depth = 1;
  asm_strbuf line;
  strbuf_init(&line);
  bool found = false;
  for (;;) {
    strbuf_clear(&line);
    int eol = source(&line);
    if (eol == 0) break;
    size_t line_start = body->size();
    body->append(line.data, line.length);
    const std::string &t = *body;
    size_t i = skip_white(line_start, t);
    // Labels: names followed by blanks and a colon.
    for (;;) {
      std::string name;
      size_t j = i;
      if (j < t.size() && is_name_begin(t[j])) {
        ++j;
        while (j < t.size() && is_name_part(t[j])) ++j;
        if (j < t.size() && is_name_end(t[j])) ++j;
        size_t k = skip_white(j, t);
        if (k < t.size() && t[k] == ':') {
          i = skip_white(k + 1, t);
          continue;
        }
      }
      break;
    }
    i = skip_white(i, t);
    // Outside MRI syntax a directive needs its dot; MRI also accepts the bare word.
    if (i < t.size() && (t[i] == '.' || mri_syntax)) {
      size_t directive = i;
      if (t[i] == '.') ++i;
      bool nests = false;
      if (start) {
        nests = word_at(t, i, start);
      } else {
        for (const char *w : repeat_words) nests = nests || word_at(t, i, w);
      }
      if (!nests && lower(t.substr(i, 8)) == "linefile") {
        // A preprocessor's line marker inside a body belongs to the source
        // being read, not to the body: it applies now and leaves the body.
        std::string rest = t.substr(i + 8);
        temp_ilp(rest.data());
        pseudo_linefile(0);
        restore_ilp();
        // Labels ahead of the marker belong to the body and stay, with the line end. Without
        // labels the whole line vanishes, newline included.
        bool labels_before = skip_white(line_start, t) < directive;
        body->resize(labels_before ? directive : line_start);
        if (labels_before) *body += static_cast<char>(eol);
        continue;
      }
      if (nests) {
        ++depth;
      } else if (word_at(t, i, end)) {
        if (--depth == 0) {
          // Cuts off the end directive but keeps what precedes it on the line: "done: .endm"
          // leaves "done: " in the body without a newline. macro_try_expand adds the missing
          // newline.
          body->resize(directive);
          found = true;
          break;
        }
      }
    }
    *body += static_cast<char>(eol);
  }
  strbuf_free(&line);
  return found;
}

// Returns null or a message, which may still contain a "%s" for the macro's name; *name_out is set
// on success and failure alike to supply it. With a label the name comes from there, and head
// holds the parameters alone.
const char *macro_define(const std::string &head, const char *label, macro_line_source source,
                         const char *file, unsigned line, std::string *name_out) {
  auto record = std::make_unique<macro_record>();
  record->def_file = file ? file : "";
  record->def_line = line;
  const char *error = nullptr;
  // The body is read before the header is checked, so a bad header still leaves the source
  // positioned after the ENDM and the body is not assembled as ordinary statements.
  if (!collect_nested_block("MACRO", "ENDM", &record->body, source))
    error = "unexpected end of file in macro `%s' definition";

  size_t i = skip_white(0, head);
  // Reads parameters until something that is not a name and returns that index. It does not judge
  // what is left; the check after the call turns leftovers into a bad parameter list.
  auto parse_params = [&](size_t at) -> size_t {
    while (at < head.size()) {
      std::string pname;
      size_t j = macro_read_name(at, head, &pname);
      if (pname.empty()) break;
      at = j;
      int kind = KIND_OPTIONAL;
      if (!mri_syntax && at < head.size() && head[at] == ':' &&
          (!is_name_begin(':') || at + 1 >= head.size() || !is_name_part(head[at + 1]))) {
        std::string qualifier;
        at = macro_read_name(skip_white(at + 1, head), head, &qualifier);
        // Qualifiers are matched in lower case exactly. After a missing or unknown one the error
        // is reported and the parameter stays optional.
        if (qualifier == "req") {
          kind = KIND_REQUIRED;
        } else if (qualifier == "vararg") {
          kind = KIND_VARARG;
        } else if (qualifier.empty()) {
          report_at(record->def_file, record->def_line, true,
                    "Missing parameter qualifier for `%s' in macro `%s'", pname, record->name);
        } else {
          report_at(record->def_file, record->def_line, true,
                    "`%s' is not a valid parameter qualifier for `%s' in macro `%s'", qualifier,
                    pname, record->name);
        }
      }
      std::string default_text;
      if (at < head.size() && head[at] == '=') {
        at = macro_read_argument(at + 1, head, &default_text);
        if (kind == KIND_REQUIRED) {
          report_at(record->def_file, record->def_line, false,
                    "Pointless default value for required parameter `%s' in macro `%s'", pname,
                    record->name);
          default_text.clear();
        }
      }
      macro_param &p = record->params.emplace_back();
      p.name = pname;
      p.default_text = default_text;
      p.kind = kind;
      p.position = record->param_count++;
      // A repeated name is reported, but its list entry stays and still takes a positional
      // argument, while the name keeps meaning the first one.
      if (record->table.count(pname))
        report_at(record->def_file, record->def_line, true,
                  "A parameter named `%s' already exists for macro `%s'", pname, record->name);
      else
        record->table[pname] = &p;
      // A vararg takes the rest of a call, so nothing may come after it; a further parameter is
      // left unread and rejected as a bad parameter list.
      if (kind == KIND_VARARG) break;
      size_t before = at;
      at = skip_white(at, head);
      if (at < head.size() && head[at] == ',') {
        before = at;
        at = skip_white(at + 1, head);
        if (at >= head.size()) {
          // Steps back onto a trailing comma so that "a, b," is rejected by the leftover check.
          at = before;
          break;
        }
      }
    }
    return at;
  };

  if (label) {
    record->name = label;
    if (i < head.size() && head[i] == '(') {
      i = skip_white(parse_params(skip_white(i + 1, head)), head);
      if (i < head.size() && head[i] == ')')
        i = skip_white(i + 1, head);
      else if (!error)
        error = "missing `)' after formals in macro definition `%s'";
    } else {
      i = parse_params(i);
    }
  } else {
    i = macro_read_name(i, head, &record->name);
    if (record->name.empty()) error = "Missing macro name";
    i = skip_white(i, head);
    // One comma may stand between name and parameters. "m," with nothing after it defines a macro
    // without parameters.
    bool comma = i < head.size() && head[i] == ',';
    if (comma) i = skip_white(i + 1, head);
    if (!(comma && i >= head.size())) i = parse_params(i);
  }
  i = skip_white(i, head);
  if (i < head.size() && !error) error = "Bad parameter list for macro `%s'";
  record->name = lower(record->name);
  // NARG joins the list with a negative position, so no argument is bound to it. If a parameter
  // already has that name, the name refers to the count from here on.
  if (mri_syntax) {
    // The argument count of each call, named NARG in the body.
    macro_param &narg = record->params.emplace_back();
    narg.name = "NARG";
    narg.position = POSITION_NARG;
    if (record->table.count(narg.name))
      report_at(record->def_file, record->def_line, true,
                "Reserved word `%s' used as parameter in macro `%s'", narg.name, record->name);
    record->table[narg.name] = &narg;
  }
  *name_out = record->name;
  // A purged name has an entry without a record and can be defined again. A live record makes this
  // message replace an earlier one.
  auto found = macro_table.find(record->name);
  if (found != macro_table.end() && found->second) error = "Macro `%s' was already defined";
  // The table changes just here, so a failed definition leaves it as it was.
  if (!error) {
    std::string key = record->name;
    macro_table[key] = std::move(record);
    macros_defined = true;
  }
  return error;
}

void macro_purge(const std::string &name) {
  std::string key = lower(name);
  auto found = macro_table.find(key);
  if (found != macro_table.end() && found->second)
    found->second.reset();
  else
    asm_warning("Attempt to purge non-existing macro `%s'", key.c_str());
}

// Returns false when the line is not a macro call, with nothing expanded. True means the name was
// a live macro, even if the expansion failed: then *error_out is set and the expansion is empty.
// The name must start at the first character of line.
bool macro_try_expand(const char *line, std::string *expansion, const char **error_out) {
  *error_out = nullptr;
  expansion->clear();
  std::string t = line;
  size_t i = 0;
  if (t.empty() || !(is_name_begin(t[0]) || (mri_syntax && t[0] == '.'))) return false;
  std::string name(1, t[i++]);
  while (i < t.size() && is_name_part(t[i])) name += t[i++];
  if (i < t.size() && is_name_end(t[i])) name += t[i++];
  auto found = macro_table.find(lower(name));
  if (found == macro_table.end() || !found->second) return false;
  macro_record *m = found->second.get();
  size_t stop = t.find_first_of("\n\r", i);
  std::string args = t.substr(i, stop == std::string::npos ? std::string::npos : stop - i);

  for (macro_param &p : m->params) p.value.clear();
  auto next_positional = [&](std::list<macro_param>::iterator from) {
    while (from != m->params.end() && from->position < 0) ++from;
    return from;
  };
  size_t k = 0;
  // The qualifier gets a nameless entry that is not in the table, so the body can reach it just by
  // position. It is removed again after substitution.
  if (mri_syntax && args.size() > 1 && args[0] == '.' && !is_blank(args[1])) {
    // The call's qualifier, as in "m.l": "\0" in the body.
    macro_param &qualifier = m->params.emplace_front();
    qualifier.position = POSITION_QUALIFIER;
    k = macro_read_argument(1, args, &qualifier.value);
  }
  auto target = next_positional(m->params.begin());
  const char *error = nullptr;
  bool keyword_seen = false;
  int argument_count = 0;
  k = skip_white(k, args);
  while (k < args.size() && !error) {
    bool keyword = false;
    // An "=" before any separator makes the argument a keyword one. Alternate syntax skips this
    // test, so "a=5" is plain positional text there.
    if (!alternate_syntax) {
      size_t j = k;
      while (j < args.size() && !is_argument_separator(args[j]) &&
             !(mri_syntax && args[j] == '\'') && args[j] != '=')
        ++j;
      keyword = j < args.size() && args[j] == '=';
    }
    if (keyword) {
      keyword_seen = true;
      std::string pname;
      size_t j = macro_read_name(k, args, &pname);
      // The text before "=" must be exactly one name: "a+b=2" stops at the "+" and fails here.
      if (j >= args.size() || args[j] != '=') {
        error = "confusion in formal parameters";
        break;
      }
      auto p = m->table.find(pname);
      if (p == m->table.end()) {
        asm_error("Parameter named `%s' does not exist for macro `%s'", pname.c_str(),
                  m->name.c_str());
        // The value of an unknown keyword is read into a scratch string, so the scan can carry on
        // with the next argument.
        std::string dropped;
        k = macro_read_argument(j + 1, args, &dropped);
      } else {
        if (!p->second->value.empty())
          asm_warning("Value for parameter `%s' of macro `%s' was already specified",
                      pname.c_str(), m->name.c_str());
        k = macro_read_argument(j + 1, args, &p->second->value);
        if (!p->second->value.empty()) ++argument_count;
      }
    } else {
      // Positional arguments may come before keyword ones but not after them.
      if (keyword_seen) {
        error = "can't mix positional and keyword arguments";
        break;
      }
      if (target == m->params.end() && !mri_syntax) {
        error = "too many positional arguments";
        break;
      }
      if (target == m->params.end()) {
        // MRI calls may pass more arguments than the macro names; the extra
        // ones are reached by position ("\4").
        int largest = -1;
        // With three named parameters the largest position is 2, so the first extra argument gets
        // 3 and answers to "\4". Starting from -1 gives position 0 when the macro names none.
        for (const macro_param &p : m->params) largest = std::max(largest, p.position);
        macro_param &extra = m->params.emplace_back();
        extra.position = largest + 1;
        target = std::prev(m->params.end());
      }
      if (target->kind == KIND_VARARG) {
        // Takes the rest of the line as written, with its commas and quotes.
        target->value = args.substr(k);
        k = args.size();
      } else {
        k = macro_read_argument(k, args, &target->value);
      }
      // Empty arguments are not counted, so "m a,,b" gives NARG the value 2.
      if (!target->value.empty()) ++argument_count;
      target = next_positional(std::next(target));
    }
    if (mri_syntax) {
      // One comma separates arguments; a blank after it starts the comment
      // field.
      if (k < args.size() && args[k] == ',') ++k;
      // A blank straight after an argument ends the list as well: of "m a b" only a is passed.
      if (k < args.size() && is_blank(args[k])) break;
    } else {
      k = skip_comma(k, args);
    }
  }
  if (!error) {
    // A missing required value is reported but does not stop the expansion. NARG is filled in at
    // this point because the count is final only after all the arguments are read.
    for (macro_param &p : m->params) {
      if (p.kind == KIND_REQUIRED && p.value.empty())
        asm_error("Missing value for required parameter `%s' of macro `%s'", p.name.c_str(),
                  m->name.c_str());
      if (mri_syntax && p.position == POSITION_NARG) p.value = std::to_string(argument_count);
    }
    error = substitute_body(m->body, expansion, m->table, m->params, m);
  }
  // Drops the nameless entries added for the qualifier and for extra arguments, after errors too;
  // left in place they would build up in the record and take part in the next call.
  if (mri_syntax)
    m->params.remove_if([](const macro_param &p) { return p.name.empty(); });
  if (!error) {
    // Raised after the substitution, so "\@" has one value throughout a body; the first successful
    // expansion after a reset sees 0. Failed calls do not use up a number.
    ++macro_expansion_count;
    // A body that ends in a label has no newline after it; the expansion is
    // read as whole lines.
    if (!expansion->empty() && expansion->back() != '\n') *expansion += '\n';
  } else {
    expansion->clear();
  }
  *error_out = error;
  return true;
}

// Repeats the body up to ENDR once per value, or once per character, with the name at the start of
// text as its single parameter. *copies receives the number of copies made. The expansion counter
// is not touched, so "\@" is the same in all copies.
const char *macro_expand_irp(bool per_character, const std::string &text, std::string *out,
                             macro_line_source source, uint64_t *copies) {
  *copies = 0;
  std::string body;
  if (!collect_nested_block(nullptr, "ENDR", &body, source))
    return "unexpected end of file in irp or irpc";
  size_t i = skip_white(0, text);
  std::list<macro_param> params(1);
  macro_param &model = params.front();
  i = macro_read_name(i, text, &model.name);
  if (model.name.empty()) return "missing model parameter";
  param_table table;
  table[model.name] = &model;
  out->clear();
  i = skip_comma(i, text);
  const char *error = nullptr;
  // Without values the body is still expanded once, with the parameter empty.
  if (i >= text.size()) {
    model.value.clear();
    *copies = 1;
    return substitute_body(body, out, table, params, nullptr);
  }
  if (!per_character) {
    while (i < text.size() && !error) {
      i = macro_read_argument(i, text, &model.value);
      ++*copies;
      error = substitute_body(body, out, table, params, nullptr);
      // A trailing comma adds no copy, while "a,,b" makes three, the middle one with an empty
      // value.
      i = skip_comma(i, text);
    }
    return error;
  }
  // Blanks count as characters inside quotes and are skipped outside: "a b" in quotes makes three
  // copies, the same text without quotes two.
  bool in_quotes = false;
  if (text[i] == '"') {
    in_quotes = true;
    ++i;
  }
  while (i < text.size() && !error) {
    char c = text[i++];
    if (c == '"') {
      in_quotes = !in_quotes;
      // A quote with just blanks after it closes the text and makes no copy. One with more text
      // after it is itself used as a character.
      if (skip_white(i, text) >= text.size()) break;
    }
    model.value.assign(1, c);
    ++*copies;
    error = substitute_body(body, out, table, params, nullptr);
    if (!in_quotes) i = skip_white(i, text);
  }
  return error;
}
