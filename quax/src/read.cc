// The statement reader and the operand scanning services it shares with every
// directive handler, the expression parser and the target.

#include "read.h"

#include <algorithm>
#include "listing.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>

#include "assign.h"
#include "cond.h"
#include "control.h"
#include "dep.h"
#include "directives.h"
#include "expr.h"
#include "frags.h"
#include "input-file.h"
#include "labels.h"
#include "macro.h"
#include "messages.h"
#include "scrub.h"
#include "stabs.h"
#include "strbuf.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"

char *read_cursor;
char *read_limit;
bool reading_from_string;
ostrum_object_stack string_notes;

unsigned char eol_class[256];
unsigned char name_char_class[256];

asm_symbol *statement_label;
asm_symbol *location_symbol;
char *last_listed_line_end;
bool mri_mode;
bool mri_align_pending;
const char *current_directive_name = "";

void (*read_assign_statement_hook)(char *name, int reassign) = assign_statement;
bool (*read_ignoring_input_hook)() = nullptr;
bool (*read_macro_try_expand_hook)(const char *line, const char **expansion,
                                    const char **error) = nullptr;

namespace {

// The cursor and limit saved by temp_ilp; null when no redirection is active.
char *saved_cursor;
char *saved_limit;
bool string_notes_ready;

// The directive name being dispatched, kept for current_directive_name.
std::string directive_name_copy;

void note_statement_stops();

void reset_classes() {
  std::memset(eol_class, 0, sizeof eol_class);
  eol_class[0] = EOL_END_OF_LINE;
  eol_class[static_cast<unsigned char>('\n')] = EOL_END_OF_LINE;
  note_statement_stops();
  for (int c = 0; c < 256; ++c) {
    unsigned char v = 0;
    if (ostrum_char_is(c, OSTRUM_CHAR_DIGIT)) v = NAME_PART;
    if (ostrum_char_is(c, OSTRUM_CHAR_ALPHA) || c == '$' || c == '.' || c == '_' || c >= 0x80)
      v = NAME_PART | NAME_BEGIN;
    name_char_class[c] = v;
  }
}

bool ignoring_input() { return read_ignoring_input_hook && read_ignoring_input_hook(); }

bool is_printable(int c) { return ostrum_char_is(c, OSTRUM_CHAR_PRINT); }

bool is_horizontal_blank(int c) { return c == ' ' || c == '\t' || c == '\f'; }

}  // namespace

// ---------------------------------------------------------------------------
// Operand scanning

void skip_rest_of_statement() {
  if (read_cursor > read_limit) return;
  while (read_cursor < read_limit && !is_end_char(*read_cursor)) ++read_cursor;
  ++read_cursor;
}

void expect_statement_end() {
  if (*read_cursor == ' ') ++read_cursor;
  if (is_end_char(*read_cursor)) {
    ++read_cursor;
    return;
  }
  int c = static_cast<unsigned char>(*read_cursor);
  if (is_printable(c))
    asm_error("junk at end of line, first unrecognized character is `%c'", c);
  else
    asm_error("junk at end of line, first unrecognized character valued 0x%x", c);
  skip_rest_of_statement();
}

bool at_statement_end() {
  if (*read_cursor == ' ') ++read_cursor;
  return is_end_char(*read_cursor);
}

namespace {

// The bytes that stop the plain part of a statement (the end characters, the
// backslash and the double quote), each repeated over a word, for a test of
// eight bytes at once; none when there are too many of them to pay.
constexpr uint64_t kEveryByte = ~uint64_t{0} / 255;
uint64_t statement_stops[8];
unsigned statement_stop_count = 0;

void note_statement_stops() {
  statement_stop_count = 0;
  for (int c = 0; c < 256; ++c) {
    if (eol_class[c] == 0 && c != '\\' && c != '"') continue;
    if (statement_stop_count == 8) {
      statement_stop_count = 0;
      return;
    }
    statement_stops[statement_stop_count++] = kEveryByte * static_cast<uint64_t>(c);
  }
}

// Whether the eight bytes of word hold a stop byte (exact: a true answer
// only when one is there).
inline bool holds_statement_stop(uint64_t word) {
  uint64_t found = 0;
  for (unsigned i = 0; i < statement_stop_count; ++i) {
    uint64_t x = word ^ statement_stops[i];
    found |= (x - kEveryByte) & ~x;
  }
  return (found & kEveryByte * 128) != 0;
}

}  // namespace

char *scan_to_statement_end(char *start, int in_macro, const char *limit) {
  char in_quote = 0;
  bool escape = false;
  char *s = start;
  bool by_words = limit != nullptr && statement_stop_count != 0 && limit >= start;
  for (;; ++s) {
    // Outside quotes and escapes only an end character, a backslash or a
    // quote changes anything: pass the rest at once.
    if (!in_quote && !escape) {
      if (by_words) {
        while (limit - s >= 8) {
          uint64_t word;
          std::memcpy(&word, s, 8);
          if (holds_statement_stop(word)) break;
          s += 8;
        }
      }
      while (!is_end_char(*s) && *s != '\\' && *s != '"') ++s;
    }
    unsigned char c = static_cast<unsigned char>(*s);
    bool goes_on = !is_end_char(c) || (in_quote && !ostrum_char_is(c, OSTRUM_CHAR_CONTROL)) ||
                   (in_macro && escape && c == '@');
    if (!goes_on) break;
    if (escape)
      escape = false;
    else if (c == '\\')
      escape = true;
    else if (c == '"')
      in_quote = in_quote ? 0 : '"';
  }
  if (in_quote) asm_warning("missing closing `%c'", in_quote);
  if (escape && !ignoring_input()) asm_warning("stray `\\'");
  return s;
}

char scan_name(char **start) {
  char *s = read_cursor;
  if (*s == '"') {
    *start = ++s;
    bool backslash = false;
    while (*s != 0 && (*s != '"' || backslash)) {
      backslash = *s == '\\';
      ++s;
    }
    char delimiter = '"';
    if (*s == 0) {
      asm_warning("missing closing '\"'");
      delimiter = 0;
    }
    *s = 0;
    read_cursor = s;
    return delimiter;
  }
  *start = s;
  if (is_name_begin(*s) || (reading_from_string && *s == ' ')) {
    ++s;
    while (is_name_part(*s) || (reading_from_string && *s == ' ')) ++s;
    if (is_name_end(*s)) ++s;
  }
  char delimiter = *s;
  *s = 0;
  read_cursor = s;
  return delimiter;
}

char restore_delimiter(char c) {
  *read_cursor = c;
  if (c == '"') return *++read_cursor;
  return c;
}

int next_string_char() {
  int c = static_cast<unsigned char>(*read_cursor++);
  switch (c) {
    case 0:
      --read_cursor;
      return 256;
    case '"':
      return 256;
    case '\n':
      asm_warning("unterminated string; newline inserted");
      count_input_line();
      return '\n';
    case '\\':
      break;
    default:
      return c;
  }
  c = static_cast<unsigned char>(*read_cursor++);
  switch (c) {
    case 'b':
      return 8;
    case 'f':
      return 12;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case 'v':
      return 11;
    case 'x':
    case 'X': {
      unsigned value = 0;
      while (ostrum_hex_value[static_cast<unsigned char>(*read_cursor)] < 16)
        value = ((value << 4) + ostrum_hex_value[static_cast<unsigned char>(*read_cursor++)]) & 0xff;
      return static_cast<int>(value);
    }
    case '\n':
      asm_warning("unterminated string; newline inserted");
      count_input_line();
      return '\n';
    case 0:
      --read_cursor;
      return 256;
    default:
      break;
  }
  if (ostrum_char_is(c, OSTRUM_CHAR_DIGIT)) {
    // Up to three digits read as octal; 8 and 9 count with their own value.
    unsigned value = static_cast<unsigned>(c - '0');
    for (int i = 1; i < 3 && ostrum_char_is(*read_cursor, OSTRUM_CHAR_DIGIT); ++i)
      value = value * 8 + static_cast<unsigned>(*read_cursor++ - '0');
    return static_cast<int>(value & 0xff);
  }
  return c;
}

char *read_name_copy() {
  std::string name;
  if (*read_cursor == '"') {
    ++read_cursor;
    name.reserve(128);
    for (int c; (c = next_string_char()) != 256;) {
      if (name.size() == name.capacity()) name.reserve(name.capacity() + 128);
      name.push_back(static_cast<char>(c));
    }
    // The decoded bytes must make sense as text of the current locale.
    std::mbstate_t state{};
    const char *p = name.c_str();
    if (std::mbsrtowcs(nullptr, &p, 0, &state) == static_cast<size_t>(-1))
      asm_warning("symbol name not recognised in the current locale");
  } else if (is_name_begin(*read_cursor) || (reading_from_string && *read_cursor == ' ')) {
    char *start = read_cursor++;
    while (is_name_part(*read_cursor) || (reading_from_string && *read_cursor == ' '))
      ++read_cursor;
    if (is_name_end(*read_cursor)) ++read_cursor;
    name.assign(start, static_cast<size_t>(read_cursor - start));
  } else {
    asm_error("expected symbol name");
    skip_rest_of_statement();
    return nullptr;
  }
  char *copy = static_cast<char *>(ostrum_alloc(name.size() + 1));
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = 0;
  if (*read_cursor == ' ') ++read_cursor;
  return copy;
}

char *read_string_operand(int *length) {
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != '"') {
    asm_error("missing string");
    skip_rest_of_statement();
    *length = 0;
    return nullptr;
  }
  ++read_cursor;
  for (int c; (c = next_string_char()) != 256;) {
    char byte = static_cast<char>(c);
    ostrum_object_stack_grow(&string_notes, &byte, 1);
  }
  size_t size = ostrum_object_stack_object_size(&string_notes);
  ostrum_object_stack_grow(&string_notes, "", 1);
  *length = static_cast<int>(size);
  return static_cast<char *>(ostrum_object_stack_finish(&string_notes));
}

char *read_cstring_operand(int *length) {
  char *text = read_string_operand(length);
  if (text && std::memchr(text, 0, static_cast<size_t>(*length))) {
    asm_error("this string may not contain '\\0'");
    *length = 0;
    return nullptr;
  }
  return text;
}

int64_t read_absolute_value() {
  asm_expr e;
  expression_and_evaluate(&e);
  if (e.op != EXPR_CONSTANT) {
    if (e.op != EXPR_ABSENT) asm_error("bad or irreducible absolute expression");
    e.add_number = 0;
  }
  return e.add_number;
}

char read_absolute_value_and_terminator(int32_t *value) {
  *value = static_cast<int32_t>(read_absolute_value());
  return *read_cursor++;
}

void temp_ilp(char *text) {
  if (saved_cursor || !text) asm_internal_error("read", __LINE__, "temp_ilp");
  static char nothing[] = "";
  saved_cursor = read_cursor ? read_cursor : nothing;
  saved_limit = read_limit ? read_limit : nothing;
  read_cursor = text;
  read_limit = text + std::strlen(text);
  reading_from_string = true;
}

void restore_ilp() {
  if (!saved_cursor) asm_internal_error("read", __LINE__, "restore_ilp");
  read_cursor = saved_cursor;
  read_limit = saved_limit;
  reading_from_string = false;
  saved_cursor = nullptr;
  saved_limit = nullptr;
}

void insert_input_line(const char *text) {
  input_push_text(text, std::strlen(text), read_cursor, false);
  read_limit = input_next_buffer(&read_cursor);
}

void insert_input_file(const char *path) {
  input_push_file(path, read_cursor);
  read_limit = input_next_buffer(&read_cursor);
}

int next_source_line(asm_strbuf *buffer, int in_macro) {
  if (read_cursor[-1] == '\n') count_input_line();
  if (read_cursor >= read_limit) {
    read_limit = input_next_buffer(&read_cursor);
    if (!read_limit) return 0;
  }
  char *end = scan_to_statement_end(read_cursor, in_macro);
  strbuf_append_bytes(buffer, read_cursor, static_cast<uint64_t>(end - read_cursor));
  read_cursor = end + 1;
  return static_cast<unsigned char>(*end);
}

int next_body_line(asm_strbuf *buffer) { return next_source_line(buffer, 0); }

int next_macro_body_line(asm_strbuf *buffer) { return next_source_line(buffer, 1); }

char *mri_cut_comment(char *saved) {
  if (!mri_mode) return nullptr;
  char *end = scan_to_statement_end(read_cursor, 0);
  *saved = *end;
  *end = 0;
  return end;
}

void mri_restore_comment(char *end, char saved) {
  if (!end) return;
  read_cursor = end;
  *end = saved;
  while (!is_end_char(*read_cursor)) ++read_cursor;
}

// ---------------------------------------------------------------------------
// The statement reader

void read_set_up() {
  reset_classes();
  for (const char *p = md_line_separator_chars; *p; ++p)
    eol_class[static_cast<unsigned char>(*p)] = EOL_SEPARATOR;
  note_statement_stops();
  if (mri_mode) name_char_class[static_cast<unsigned char>('?')] = NAME_PART | NAME_BEGIN;
  if (string_notes_ready) ostrum_object_stack_free(&string_notes, nullptr);
  ostrum_object_stack_begin(&string_notes, 0, 0, ostrum_alloc, std::free);
  string_notes_ready = true;
  directives_set_up();
  cond_set_up();
  control_set_up();
}

void read_reset() {
  read_cursor = nullptr;
  read_limit = nullptr;
  reading_from_string = false;
  saved_cursor = nullptr;
  saved_limit = nullptr;
  statement_label = nullptr;
  last_listed_line_end = nullptr;
  mri_mode = false;
  mri_align_pending = false;
  macros_defined = false;
  current_directive_name = "";
  reset_classes();
  cond_reset();
  control_reset();
  stabs_reset();
}

void emit_line_debug() {
  // Only stabs output emits a record per line; DWARF line rows come from the
  // target per instruction.
  if (stabs_debug_output) stabs_emit_line();
}

namespace {

// A statement skipped by conditional assembly: the cursor is on its first
// character.
bool drop_if_ignoring() {
  if (!ignoring_input()) return false;
  char *end = scan_to_statement_end(read_cursor, 0);
  if (read_cursor <= read_limit && end >= read_limit)
    read_cursor = read_limit;
  else
    read_cursor = end + 1;
  return true;
}

// A pending MRI alignment happens before any statement that is not one of
// the few directives that keep it pending.
void mri_alignment_check(const pseudo_op_entry *row) {
  if (!mri_align_pending) return;
  if (row && directive_keeps_mri_alignment(row)) return;
  frag_align_fill(1, 0, 0);
  section_raise_alignment(current_section, 1);
  mri_align_pending = false;
  if (statement_label) {
    symbol_set_frag(statement_label, current_frag);
    S_SET_VALUE(statement_label, static_cast<uint64_t>(frag_current_offset()));
  }
}

// Offers the statement at name (NUL-terminated at the cursor, where end_char
// belongs) to the macro processor.
bool expand_macro_call(char end_char, char *name) {
  const char *expansion = nullptr;
  const char *error = nullptr;
  if (!read_macro_try_expand_hook || !read_macro_try_expand_hook(name, &expansion, &error))
    return false;
  if (error) asm_error("%s", error);
  *read_cursor++ = end_char;
  unsigned line = 0;
  source_position(&line);
  // The statement begins with the macro's name.
  size_t name_length = 1;
  while (name[name_length] != 0 && is_name_part(name[name_length])) ++name_length;
  std::string origin = "macro `" + std::string(name, name_length) + "'";
  size_t length = std::strlen(expansion);
  input_charge(length, static_cast<uint64_t>(std::count(expansion, expansion + length, '\n')), origin.c_str(), line);
  input_push_text(expansion, length, read_cursor, true, origin.c_str(), line);
  read_limit = input_next_buffer(&read_cursor);
  return true;
}

// The text between "#APP" and "#NO_APP": scrubbed even in unscrubbed input
// and read in place of the block.
const char *app_block_text;
size_t app_block_length;
size_t app_block_position;

size_t read_app_block(char *buffer, size_t size) {
  size_t n = app_block_length - app_block_position;
  if (n > size) n = size;
  std::memcpy(buffer, app_block_text + app_block_position, n);
  app_block_position += n;
  return n;
}

constexpr char kNoAppMarker[] = "#NO_APP\n";
constexpr size_t kNoAppLength = sizeof kNoAppMarker - 1;

char *find_no_app(char *from, char *limit) {
  if (!from || !limit || limit - from < static_cast<ptrdiff_t>(kNoAppLength)) return nullptr;
  return static_cast<char *>(
      memmem(from, static_cast<size_t>(limit - from), kNoAppMarker, kNoAppLength));
}

void read_app_block_statement() {
  count_input_line();
  read_cursor += 4;  // "APP\n"
  std::string block;
  char *after;
  if (char *marker = find_no_app(read_cursor, read_limit)) {
    block.assign(read_cursor, static_cast<size_t>(marker - read_cursor));
    after = marker + kNoAppLength;
  } else {
    block.assign(read_cursor, static_cast<size_t>(read_limit - read_cursor));
    after = nullptr;
    while ((read_limit = input_next_buffer(&read_cursor)) != nullptr) {
      if (char *m = find_no_app(read_cursor, read_limit)) {
        block.append(read_cursor, static_cast<size_t>(m - read_cursor));
        after = m + kNoAppLength;
        break;
      }
      block.append(read_cursor, static_cast<size_t>(read_limit - read_cursor));
    }
  }

  // Scrub the block on its own, leaving the file's scrubber state alone.
  scrub_saved_state *saved = app_save_state();
  app_block_text = block.data();
  app_block_length = block.size();
  app_block_position = 0;
  size_t room = block.size() + 1;
  char *out = static_cast<char *>(ostrum_alloc(room + 1));
  size_t used = 0;
  for (;;) {
    size_t n = scrub_next_block(read_app_block, out + used, room - used);
    if (n == 0) break;
    used += n;
    if (used == room) {
      room += 100;
      out = static_cast<char *>(ostrum_realloc(out, room + 1));
    }
  }
  out[used] = 0;
  app_pop(saved);
  app_block_text = nullptr;

  input_push_text(out, used, after, false);
  std::free(out);
  read_limit = input_next_buffer(&read_cursor);
}

// A NUL byte inside the buffer (the only one that belongs there is at
// read_limit) ended the statement before the cursor like a line end, cutting
// it short. Such input is damaged: it is reported once, and the rest of its
// line goes unread. Skipped input stays quiet, as for any junk.
void reject_embedded_nul() {
  if (!ignoring_input()) asm_error("junk at end of line, first unrecognized character valued 0x%x", 0);
  while (read_cursor < read_limit && *read_cursor != '\n') ++read_cursor;
  if (read_cursor < read_limit) ++read_cursor;
}

// Reads one statement at the cursor; false after .end.
bool read_statement() {
  input_count_statement();
  // The end of this statement, when the look ahead at the end of the last
  // one found it (and the statement begins where that look began).
  const char *ahead_start;
  const char *ahead_end = riscv_take_statement_end(&ahead_start);
  if (read_cursor[-1] == 0) {
    reject_embedded_nul();
    return true;
  }
  unsigned char before = static_cast<unsigned char>(read_cursor[-1]);
  bool line_start = is_end_char(before);
  if (line_start) {
    if (location_symbol) symbol_set_value_now(location_symbol);
    if (before == '\n') count_input_line();
    if (listing_flags != 0 && (listing_flags & LIST_OPT_MACROS) && expansion_depth > 0) {
      // A macro-expanded line is listed with its own text, marked by one
      // '>' per expansion level; each line once.
      char *end = scan_to_statement_end(read_cursor, 0);
      if (end != last_listed_line_end) {
        last_listed_line_end = end;
        std::string text(static_cast<size_t>(expansion_depth), '>');
        text += ' ';
        text.append(read_cursor, static_cast<size_t>(end - read_cursor));
        listing_start_line(text.c_str());
      } else {
        listing_start_line(nullptr);
      }
    } else if (listing_flags != 0) {
      // (Without a listing there is nothing to start.)
      listing_start_line(nullptr);
    }
    statement_label = nullptr;
  }

  int c;
  do c = static_cast<unsigned char>(*read_cursor++);
  while (is_horizontal_blank(c));

  if (is_name_begin(c) || c == '"') {
    --read_cursor;
    if (drop_if_ignoring()) return true;
    char *name;
    char delimiter = scan_name(&name);
    char next = delimiter;
    char *rest = read_cursor + 1;
    if (delimiter == '"') {
      next = read_cursor[1];
      rest = read_cursor + 2;
    }

    if (next == ':') {
      statement_label = define_label(name);
      restore_delimiter(delimiter);
      ++read_cursor;
      if (*read_cursor == ' ') ++read_cursor;
      riscv_prefetch_kept_parse(read_cursor, read_limit);
      return true;
    }
    bool blank_next = next == ' ' || next == '\t';
    if ((next == '=' && rest[0] == '=') || (blank_next && rest[0] == '=' && rest[1] == '=')) {
      read_assign_statement_hook(name, -1);
      expect_statement_end();
      return true;
    }
    if (next == '=' || (blank_next && rest[0] == '=')) {
      read_assign_statement_hook(name, 1);
      expect_statement_end();
      return true;
    }

    // Most names are in lower case already: only a name with a capital is
    // rewritten.
    for (char *p = name; *p; ++p)
      if (static_cast<unsigned char>(*p - 'A') <= 'Z' - 'A') {
        for (; *p; ++p) *p = static_cast<char>(ostrum_to_lower[static_cast<unsigned char>(*p)]);
        break;
      }

    if (name[0] == '.') {
      // The name ends where scanning it left the cursor, on its NUL.
      size_t name_length = static_cast<size_t>(read_cursor - name) - 1;
      const pseudo_op_entry *row = directive_lookup_n(name + 1, name_length);
      if (row && row->handler) {
        mri_alignment_check(row);
        // Runs of one directive are the rule (tables of values): the copy is
        // made again only when the name changes.
        if (directive_name_copy.size() != name_length ||
            std::memcmp(directive_name_copy.data(), name + 1, name_length) != 0)
          directive_name_copy.assign(name + 1, name_length);
        current_directive_name = directive_name_copy.c_str();
        restore_delimiter(delimiter);
        if (*read_cursor == ' ' || *read_cursor == '\t') ++read_cursor;
        row->handler(row->argument);
        riscv_prefetch_kept_parse(read_cursor, read_limit);
        if (directive_is_end(row)) {
          if (location_symbol) symbol_set_value_now(location_symbol);
          input_close_file();
          return false;
        }
        return true;
      }
      mri_alignment_check(nullptr);
      std::string directive(name);
      restore_delimiter(delimiter);
      skip_rest_of_statement();
      --read_cursor;
      char end_char = *read_cursor;
      *read_cursor = 0;
      if (macros_defined && expand_macro_call(end_char, name)) return true;
      asm_error("unknown pseudo-op: `%s'", directive.c_str());
      *read_cursor++ = end_char;
      return true;
    }

    // An instruction.
    restore_delimiter(delimiter);
    if (ahead_end != nullptr && ahead_start == name && ahead_end >= read_cursor)
      read_cursor = const_cast<char *>(ahead_end);
    else
      read_cursor = scan_to_statement_end(read_cursor, 0, read_limit);
    char end_char = *read_cursor;
    *read_cursor = 0;
    emit_line_debug();
    if (macros_defined && expand_macro_call(end_char, name)) return true;
    mri_alignment_check(nullptr);
    md_assemble_line(name);
    if (!read_cursor) asm_fatal("unable to continue with assembly.");
    *read_cursor++ = end_char;
    // Compiler output runs instruction after instruction: the next one's
    // kept parse is fetched while this line is finished.
    riscv_prefetch_kept_parse(read_cursor, read_limit);
    return true;
  }

  if (is_end_char(c)) return true;

  if (ostrum_char_is(c, OSTRUM_CHAR_DIGIT)) {
    --read_cursor;
    if (drop_if_ignoring()) return true;
    char *after_first = ++read_cursor;
    uint32_t number = static_cast<uint32_t>(c - '0');
    while (ostrum_char_is(*read_cursor, OSTRUM_CHAR_DIGIT))
      number = number * 10 + static_cast<uint32_t>(*read_cursor++ - '0');
    if (read_cursor[0] == '$' && read_cursor[1] == ':') {
      read_cursor += 2;
      if (dollar_label_is_defined(number))
        asm_fatal("label \"%d$\" redefined", static_cast<int>(number));
      dollar_label_define(number);
      define_label(dollar_label_internal_name(number, 0));
      return true;
    }
    if (read_cursor[0] == ':') {
      ++read_cursor;
      numeric_label_next_instance(number);
      define_label(numeric_label_name(number, 0));
      return true;
    }
    read_cursor = after_first;
  } else if (c == '#') {
    if (std::strncmp(read_cursor, "APP\n", 4) == 0) {
      read_app_block_statement();
      return true;
    }
    skip_rest_of_statement();
    return true;
  }

  --read_cursor;
  if (c != '#' && !ostrum_char_is(c, OSTRUM_CHAR_DIGIT) && drop_if_ignoring()) return true;
  expect_statement_end();
  return true;
}

}  // namespace

void assemble_source_file(const char *name) {
  input_open_file(name);
  dep_register(name);
  // The listing's record of the file start holds no statement; the first
  // line of the file is listed through the record that follows it.
  listing_start_line(nullptr);
  if (stabs_debug_output) stabs_emit_source_file();
  while ((read_limit = input_next_buffer(&read_cursor)) != nullptr) {
    last_listed_line_end = nullptr;
    while (read_cursor && read_cursor < read_limit) {
      if (!read_statement()) return;
    }
  }
  if (location_symbol) symbol_set_value_now(location_symbol);
  input_close_file();
}
