// Control, macro and source directives.

#include "control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ostrum/chars.h>
#include <vexa/error.h>
#include <vexa/section.h>
#include <vexa/target.h>
#include <vexa/vexa.h>

#include "cond.h"
#include "dep.h"
#include "directives.h"
#include "expr.h"
#include "frags.h"
#include "input-file.h"
#include "macro.h"
#include "messages.h"
#include "obj-elf.h"
#include "read.h"
#include "stabs.h"
#include "subsegs.h"
#include "symbols.h"

namespace {

std::vector<std::string> include_directories;
std::vector<std::string> dependencies;
std::string open_func_name;
std::string open_func_label;
bool func_open;

void skip_blank() {
  if (*read_cursor == ' ' || *read_cursor == '\t') ++read_cursor;
}

// Reads text in place of the rest of the current input, as a macro
// expansion.
void push_expansion(const std::string &text, const char *origin, unsigned line) {
  if (text.empty()) return;
  input_push_text(text.data(), text.size(), read_cursor, true, origin, line);
  read_limit = input_next_buffer(&read_cursor);
}

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The statements one copy of a repetition's body reads at least: its lines,
// where a nested .rept with a plain number for its count reads its own body
// that often. A body with conditional directives counts its lines once, as
// they may skip what they hold.
uint64_t body_statements(const std::string &body) {
  struct level {
    uint64_t count;
    uint64_t statements;
  };
  std::vector<level> levels{{1, 0}};
  uint64_t lines = 0;
  bool conditional = false;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    size_t word = at;
    while (word < end && (body[word] == ' ' || body[word] == '\t')) ++word;
    size_t word_end = word;
    while (word_end < end && body[word_end] != ' ' && body[word_end] != '\t') ++word_end;
    std::string first;
    for (size_t i = word; i < word_end; ++i)
      first += static_cast<char>(ostrum_to_lower[static_cast<unsigned char>(body[i])]);
    ++lines;
    if (first.rfind(".if", 0) == 0 || first == ".else" || first == ".elseif" || first == ".endif")
      conditional = true;
    if (first == ".rept" || first == ".irp" || first == ".irpc") {
      uint64_t count = 1;
      if (first == ".rept") {
        const char *digits = body.c_str() + word_end;
        while (*digits == ' ' || *digits == '\t') ++digits;
        char *digits_end = nullptr;
        unsigned long long n = std::strtoull(digits, &digits_end, 10);
        if (digits_end != digits && body.c_str() + end == digits_end) count = n;
      }
      ++levels.back().statements;
      levels.push_back({count, 0});
    } else if (first == ".endr" && levels.size() > 1) {
      level inner = levels.back();
      levels.pop_back();
      // Each copy of an empty body counts as a statement too.
      uint64_t total = saturating_multiply(inner.count, std::max<uint64_t>(inner.statements, 1));
      levels.back().statements = total > UINT64_MAX - levels.back().statements - 1
                                     ? UINT64_MAX
                                     : levels.back().statements + total + 1;
    } else {
      ++levels.back().statements;
    }
    at = end + 1;
  }
  return conditional ? lines : levels.front().statements;
}

// The rest of the statement as text; the cursor moves past its end
// character, to where a body's first line begins.
std::string take_rest_of_statement() {
  char *end = scan_to_statement_end(read_cursor, 0);
  std::string text(read_cursor, end);
  read_cursor = end + 1;
  return text;
}

std::string expansion_text;

bool try_expand(const char *line, const char **expansion, const char **error) {
  if (!macro_try_expand(line, &expansion_text, error)) return false;
  *expansion = expansion_text.c_str();
  return true;
}

}  // namespace

void add_include_directory(const char *path) {
  // Directory names are used exactly as given, joined with '/'.
  if (include_directories.empty()) include_directories.emplace_back(".");
  include_directories.emplace_back(path);
}

const std::vector<std::string> &include_directory_list() { return include_directories; }

void note_dependency(const char *path) {
  dependencies.emplace_back(path);
  dep_register(path);
}

const std::vector<std::string> &dependency_list() { return dependencies; }

void control_reset() {
  include_directories.clear();
  dependencies.clear();
  func_open = false;
  open_func_name.clear();
  open_func_label.clear();
  macro_reset();
}

void control_set_up() { read_macro_try_expand_hook = try_expand; }

void note_source_file(const char *name, bool appfile) {
  note_dependency(name);
  obj_elf_source_file_symbol(name, appfile);
}

void pseudo_abort(int) { asm_fatal(".abort detected.  Abandoning ship."); }

void pseudo_end(int) {
  if (mri_mode) {
    skip_blank();
    char c = *read_cursor;
    if (!is_end_char(c) && c != '*' && c != '!') asm_warning("start address not supported");
  }
}

void pseudo_err(int) {
  asm_error(".err encountered");
  expect_statement_end();
}

void pseudo_error_warning(int is_error) {
  skip_blank();
  std::string text;
  if (is_end_char(*read_cursor)) {
    text = is_error ? ".error directive invoked in source file"
                    : ".warning directive invoked in source file";
  } else {
    if (*read_cursor != '"') {
      asm_error("%s argument must be a string", is_error ? ".error" : ".warning");
      skip_rest_of_statement();
      return;
    }
    int length = 0;
    char *s = read_cstring_operand(&length);
    if (!s) return;
    text.assign(s, static_cast<size_t>(length));
  }
  if (is_error)
    asm_error("%s", text.c_str());
  else
    asm_warning("%s", text.c_str());
  expect_statement_end();
}

void pseudo_fail(int) {
  char saved = 0;
  char *cut = mri_cut_comment(&saved);
  int32_t value = static_cast<int32_t>(read_absolute_value());
  if (value >= 500)
    asm_warning(".fail %ld encountered", static_cast<long>(value));
  else
    asm_error(".fail %ld encountered", static_cast<long>(value));
  expect_statement_end();
  mri_restore_comment(cut, saved);
}

void pseudo_print(int) {
  int length = 0;
  char *s = read_cstring_operand(&length);
  if (s) {
    // The string's bytes come from the input: shown as messages show them.
    std::string shown;
    asm_append_shown_text(shown, s, static_cast<size_t>(length));
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
  }
  expect_statement_end();
}

void pseudo_mri(int) {
  mri_mode = read_absolute_value() != 0;
  macro_set_mri_syntax(mri_mode);
  expr_set_up();
  expect_statement_end();
}

void pseudo_macro(int) {
  unsigned line = 0;
  const char *where = source_position(&line);
  std::string file = where ? where : "";
  std::string head = take_rest_of_statement();
  std::string name;
  const char *label = statement_label ? S_GET_NAME(statement_label) : nullptr;
  const char *error =
      macro_define(head, label, next_macro_body_line, file.c_str(), line, &name);
  if (error) {
    char text[1024];
    std::snprintf(text, sizeof text, error, name.c_str());
    asm_error_at(file.c_str(), line, "%s", text);
    return;
  }
  if (statement_label) {
    S_SET_SEGMENT(statement_label, absolute_section);
    S_SET_VALUE(statement_label, 0);
    symbol_set_frag(statement_label, &zero_address_frag);
  }
  if (name.size() > 1 && name[0] == '.' && directive_lookup(name.c_str() + 1))
    asm_warning_at(file.c_str(), line, "attempt to redefine pseudo-op `%s' ignored", name.c_str());
}

void pseudo_stray_end(int is_endr) {
  asm_warning(".end%c encountered without preceding %s", is_endr ? 'r' : 'm',
              is_endr ? ".rept, .irp, or .irpc" : ".macro");
  expect_statement_end();
}

void pseudo_mexit(int) {
  if (expansion_depth > 0) {
    cond_pop_to_depth(expansion_depth);
    read_limit = input_next_buffer(&read_cursor);
  } else {
    asm_warning("ignoring macro exit outside a macro definition.");
  }
}

void pseudo_purgem(int) {
  if (!at_statement_end()) {
    for (;;) {
      skip_blank();
      char *name;
      char delimiter = scan_name(&name);
      macro_purge(name);
      restore_delimiter(delimiter);
      skip_blank();
      if (*read_cursor != ',') break;
      ++read_cursor;
    }
  }
  expect_statement_end();
}

namespace {

// Both repetitions: the body up to its end word, copied count times; with an
// expander, each copy's first occurrence of it becomes the copy's index
// counting down to 0.
void repeat_with(int64_t count, const char *start, const char *end, const char *expander) {
  if (count < 0) {
    asm_error("negative count for %s - ignored", start);
    count = 0;
  }
  unsigned line = 0;
  source_position(&line);
  std::string body;
  if (!collect_nested_block(start, end, &body, next_body_line)) {
    asm_error("%s without %s", start, end);
    return;
  }
  // An index has at most 20 digits, so a copy never grows by more than that.
  size_t copy_size = body.size() + (expander ? 20 : 0);
  std::string origin = ".";
  for (const char *c = start; *c; ++c) origin += static_cast<char>(ostrum_to_lower[static_cast<unsigned char>(*c)]);
  if (body.empty()) {
    input_count_empty_copies(static_cast<uint64_t>(count), origin.c_str(), line);
    return;
  }
  // Charged before the copies are made, the nested repetitions of the body
  // with them, so that a repetition that would pass the bound stops here.
  input_charge(saturating_multiply(static_cast<uint64_t>(count), copy_size),
               saturating_multiply(static_cast<uint64_t>(count), body_statements(body)), origin.c_str(), line);
  const size_t expander_length = expander ? std::strlen(expander) : 0;
  const size_t at = expander_length ? body.find(expander) : std::string::npos;
  std::string text;
  text.reserve(copy_size * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    if (at == std::string::npos) {
      text += body;
      continue;
    }
    // The whole expander is replaced, whatever its length: a fixed width
    // would leave part of a shorter one behind or eat text after it.
    text.append(body, 0, at);
    text += std::to_string(static_cast<uint64_t>(count - 1 - i));
    text.append(body, at + expander_length, std::string::npos);
  }
  push_expansion(text, origin.c_str(), line);
}

}  // namespace

void repeat_body(int64_t count, const char *start, const char *end) {
  repeat_with(count, start, end, nullptr);
}

void do_repeat_with_expander(int64_t count, const char *start, const char *end,
                             const char *expander) {
  repeat_with(count, start, end, expander);
}

void leave_repetition(int extra) {
  cond_pop_to_depth(expansion_depth);
  // Each buffer taken ends one level of input; at the end of all input there
  // is nothing further to leave.
  for (int i = 0; i <= extra; ++i) {
    read_limit = input_next_buffer(&read_cursor);
    if (read_limit == nullptr) break;
  }
}

void pseudo_rept(int) {
  int64_t count = read_absolute_value();
  expect_statement_end();
  repeat_body(count, "REPT", "ENDR");
}

void pseudo_irp(int per_character) {
  unsigned line = 0;
  const char *where = source_position(&line);
  std::string file = where ? where : "";
  std::string text = take_rest_of_statement();
  std::string out;
  uint64_t copies = 0;
  const char *error = macro_expand_irp(per_character != 0, text, &out, next_body_line, &copies);
  if (error) asm_error_at(file.c_str(), line, "%s", error);
  const char *origin = per_character != 0 ? ".irpc" : ".irp";
  if (out.empty()) input_count_empty_copies(copies, origin, line);
  input_charge(out.size(), body_statements(out), origin, line);
  push_expansion(out, origin, line);
}

void pseudo_altmacro(int on) {
  expect_statement_end();
  macro_set_alternate_syntax(on != 0);
}

void pseudo_include(int) {
  int length = 0;
  char *name = read_string_operand(&length);
  if (!name) return;
  expect_statement_end();
  std::string path = name;
  for (const std::string &dir : include_directories) {
    std::string candidate = dir + "/" + name;
    // Asked without opening it: an open would wait on a FIFO of that name. What is found
    // is opened, and refused unless it is an ordinary file, when it is read.
    if (faccessat(AT_FDCWD, candidate.c_str(), R_OK, AT_EACCESS) == 0) {
      path = candidate;
      break;
    }
  }
  // A directory opens but cannot be read as lines, and a file that includes
  // itself would never end; both are refused here.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      asm_error("can't open %s for reading: %s", asm_shown(path.c_str()).text, std::strerror(EISDIR));
      return;
    }
    unsigned line = 0;
    const char *current = physical_position(&line);
    struct stat self;
    if (current && *current && stat(current, &self) == 0 && self.st_dev == st.st_dev &&
        self.st_ino == st.st_ino) {
      asm_error("file `%s' includes itself", asm_shown(path.c_str()).text);
      return;
    }
  }
  note_dependency(path.c_str());
  insert_input_file(path.c_str());
}

void pseudo_linkonce(int) {
  skip_blank();
  vexa_section_flags kind = LINK_ONCE_DISCARD;
  if (!is_end_char(*read_cursor)) {
    char *name;
    char delimiter = scan_name(&name);
    std::string word = name;
    for (char &c : word) c = static_cast<char>(ostrum_to_lower[static_cast<unsigned char>(c)]);
    if (word == "discard") {
      kind = LINK_ONCE_DISCARD;
    } else if (word == "one_only") {
      kind = LINK_ONCE_ONE_ONLY;
    } else if (word == "same_size") {
      kind = LINK_ONCE_SAME_SIZE;
    } else if (word == "same_contents") {
      kind = LINK_ONCE_SAME_CONTENTS;
    } else {
      asm_warning("unrecognized .linkonce type `%s'", name);
    }
    restore_delimiter(delimiter);
  }
  // The output format's table says whether its sections can carry the flag;
  // the flag is set all the same, and the warning tells the user the linker
  // may not honour it.
  if (output_handle && output_handle->target &&
      (output_handle->target->allowed_section_flags & LINK_ONCE) == 0)
    asm_warning(".linkonce is not supported for this object file format");
  vexa_section_flags flags = current_section->flags;
  flags = (flags & ~LINK_ONCE_MASK) | LINK_ONCE | kind;
  if (!vexa_section_assign_flags(current_section, flags))
    asm_error("vexa_set_section_flags: %s", vexa_error_text(vexa_last_error()));
  expect_statement_end();
}

void pseudo_func(int is_end) {
  if (!is_end) {
    if (func_open) {
      asm_error(".endfunc missing for previous .func");
      skip_rest_of_statement();
      return;
    }
    char *name;
    char delimiter = scan_name(&name);
    std::string func_name = name;
    restore_delimiter(delimiter);
    skip_blank();
    std::string label = func_name;
    if (*read_cursor == ',') {
      ++read_cursor;
      skip_blank();
      char *l;
      char d = scan_name(&l);
      label = l;
      restore_delimiter(d);
    }
    if (stabs_debug_output) stabs_emit_func(func_name.c_str(), label.c_str());
    open_func_name = func_name;
    open_func_label = label;
    func_open = true;
  } else {
    if (!func_open) {
      asm_error("missing .func");
      skip_rest_of_statement();
      return;
    }
    if (stabs_debug_output) stabs_emit_endfunc(open_func_name.c_str(), open_func_label.c_str());
    func_open = false;
    open_func_name.clear();
    open_func_label.clear();
  }
  expect_statement_end();
}

void pseudo_appfile(int appfile) {
  int length = 0;
  char *name = read_string_operand(&length);
  if (!name) return;
  int changed = new_logical_line_flags(name, -1, 1);
  expect_statement_end();
  if (!changed && appfile) return;
  note_source_file(name, appfile != 0);
}

void pseudo_linefile(int appline) {
  int64_t value;
  if (appline) {
    value = read_absolute_value();
  } else {
    skip_blank();
    if (!ostrum_char_is(*read_cursor, OSTRUM_CHAR_DIGIT)) {
      skip_rest_of_statement();
      return;
    }
    value = read_absolute_value();
  }
  // The number is that of the next line. The logical line is an int that
  // counts on from there, so the largest number is one above INT_MAX.
  if (value < 1) {
    asm_warning("line numbers must be positive; line number %" PRId64 " rejected", value);
    skip_rest_of_statement();
    return;
  }
  int64_t line = value - 1;
  if (line > INT_MAX) {
    asm_warning("line number too large; line number %" PRId64 " rejected", value);
    skip_rest_of_statement();
    return;
  }
  if (appline) {
    new_logical_line_flags(nullptr, static_cast<int>(line), 0);
    expect_statement_end();
    return;
  }
  skip_blank();
  char *file = nullptr;
  int flags = 0;
  if (*read_cursor == '"') {
    int length = 0;
    file = read_string_operand(&length);
    for (;;) {
      skip_blank();
      if (!ostrum_char_is(*read_cursor, OSTRUM_CHAR_DIGIT)) break;
      int flag = static_cast<int>(read_absolute_value());
      if (flag == 1 || flag == 2) {
        // Flag 1 starts a file and flag 2 returns to one: bits 2 and 4.
        if (flags & 6)
          asm_warning("incompatible flag %i in line directive", flag);
        else
          flags |= 1 << flag;
      } else if (flag == 3 || flag == 4) {
        // System header and extern "C" markers say nothing about positions.
      } else {
        asm_warning("unsupported flag %i in line directive", flag);
      }
    }
  }
  if (file && is_end_char(*read_cursor)) {
    new_logical_line_flags(file, static_cast<int>(line), flags);
    expect_statement_end();
    return;
  }
  skip_rest_of_statement();
}

void pseudo_ignore(int) { skip_rest_of_statement(); }
