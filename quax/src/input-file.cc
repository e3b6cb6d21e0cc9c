// Input files, the include stack and logical lines.
//
// The buffer holds one leading newline (so that the first statement starts
// a line), then the text, then room for two more bytes: a supplied final
// newline and a NUL. The complete lines of a buffer end with a NUL stored in
// place of the first byte of the partial line that follows them; that byte
// is kept aside and put back when the partial line moves to the front.

#include "input-file.h"

#include <cinttypes>
#include "ostrum/host.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <sys/stat.h>

#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/files.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

#include "messages.h"
#include "scrub.h"
#include "strbuf.h"

bool input_no_scrub = false;
bool input_keep_source_copies = false;
int expansion_depth = 0;
void (*input_expansion_end_hook)(int depth) = nullptr;

// ---------------------------------------------------------------------------
// File layer

struct input_file_state {
  FILE *stream;
  const char *name;
  bool preprocess;
  bool at_end;
  char prefix[2];
  unsigned prefix_len;
  scrub_saved_state *scrub_state;
  std::string *copy;
};

namespace {

constexpr const char *STANDARD_INPUT_NAME = "{standard input}";

FILE *file_stream = nullptr;
const char *file_name = nullptr;
bool file_preprocess = false;
bool file_at_end = false;
// Bytes of the first line given back after looking at it; read before the
// stream.
char file_prefix[2];
unsigned file_prefix_len = 0;
// The copy of the current file's bytes being filled, or null.
std::string *file_copy = nullptr;

// Every source file's bytes as read, by the name it was opened by.
std::map<std::string, std::string> &source_copies() {
  static std::map<std::string, std::string> copies;
  return copies;
}

void keep_read(const char *data, size_t length) {
  if (file_copy) file_copy->append(data, length);
}

void keep_read(int c) {
  if (c != EOF) {
    char byte = static_cast<char>(c);
    keep_read(&byte, 1);
  }
}

// File names stay valid for the whole run: fragments, symbols and line
// tables keep pointers to them.
std::deque<std::string> &kept_names() {
  static std::deque<std::string> names;
  return names;
}

const char *keep_name(const char *name) { return kept_names().emplace_back(name).c_str(); }

void close_stream() {
  if (!file_stream) return;
  if (file_stream == stdin) {
    clearerr(stdin);
  } else if (fclose(file_stream) != 0) {
    asm_warning("can't close %s: %s", asm_shown(file_name).text, ostrum_strerror(errno));
  }
  file_stream = nullptr;
}

}  // namespace

void input_file_open(const char *name, bool preprocess, bool ordinary_only) {
  if (!name) asm_internal_error("input-file", __LINE__, "input_file_open");
  input_file_reset();
  file_preprocess = preprocess;
  if (*name == '\0') {
    file_stream = stdin;
    file_name = STANDARD_INPUT_NAME;
  } else {
    file_name = keep_name(name);
    // An included file must be an ordinary one, checked on the descriptor
    // that is read; a source named on the command line may also be a pipe.
    ostrum_file_fault fault = OSTRUM_FILE_FAULT_NONE;
    file_stream = ordinary_only ? ostrum_fopen_ordinary(name, &fault) : fopen(name, "re");
    // A pipe has no size, but an ordinary file whose size reads 0 and which
    // yields bytes all the same (a file of the kernel's) may never end.
    struct stat status;
    if (file_stream && fstat(fileno(file_stream), &status) == 0 &&
        !ostrum_size_holds_contents(fileno(file_stream), &status)) {
      std::fclose(file_stream);
      file_stream = nullptr;
      fault = OSTRUM_FILE_FAULT_SPECIAL;
    }
    if (!file_stream) {
      asm_error("can't open %s for reading: %s", asm_shown(name).text,
                fault == OSTRUM_FILE_FAULT_SPECIAL ? ostrum_file_fault_text(fault, errno) : ostrum_strerror(errno));
      return;
    }
    if (input_keep_source_copies) {
      // A name read again (included twice) keeps the copy of its first read.
      auto [at, fresh] = source_copies().try_emplace(name);
      if (fresh) file_copy = &at->second;
    }
  }

  errno = 0;
  int c = getc(file_stream);
  keep_read(c);
  if (c == EOF) {
    if (ferror(file_stream)) asm_error("can't read from %s: %s", asm_shown(file_name).text, ostrum_strerror(errno));
    // An empty file is closed silently.
    close_stream();
    return;
  }
  if (c != '#') {
    file_prefix[file_prefix_len++] = static_cast<char>(c);
    return;
  }
  int second = getc(file_stream);
  keep_read(second);
  if (second == 'N' || second == 'A') {
    // "#NO_APP" and "#APP" on the first line decide whether the file is
    // scrubbed; either way the line is a comment and only its newline stays.
    char line[80];
    size_t n = 0;
    bool newline_read = false;
    while (n < sizeof line - 1) {
      int d = getc(file_stream);
      if (d == EOF) break;
      keep_read(d);
      line[n++] = static_cast<char>(d);
      if (d == '\n') {
        newline_read = true;
        break;
      }
    }
    line[n] = '\0';
    const char *word = second == 'N' ? "O_APP" : "PP";
    size_t word_len = strlen(word);
    if (n > word_len && memcmp(line, word, word_len) == 0 &&
        ostrum_char_is(line[word_len], OSTRUM_CHAR_SPACE))
      file_preprocess = second == 'A';
    file_prefix[file_prefix_len++] = newline_read ? '\n' : '#';
  } else if (second == '\n') {
    file_prefix[file_prefix_len++] = '\n';
  } else {
    // Any other line starting with '#' is kept whole (it may be a line
    // marker such as "#12", whose digits must all survive).
    file_prefix[file_prefix_len++] = '#';
    if (second != EOF) file_prefix[file_prefix_len++] = static_cast<char>(second);
  }
}

namespace {

uint64_t bytes_read = 0;
uint64_t statements_read = 0;
ostrum_nul_run nul_run;

[[noreturn]] void input_too_large(const char *origin, unsigned line, uint64_t limit, const char *unit) {
  asm_fatal("%s at line %u expands the input past %" PRIu64 " %s", origin, line, limit, unit);
}

// Follows the runs of NUL bytes across the blocks of a file.
void count_nul_run(const char *data, size_t length) {
  if (ostrum_nul_run_follow(&nul_run, data, length))
    asm_fatal("%s is not text: %" PRIu64 " NUL bytes in a row", asm_shown(file_name).text, INPUT_NUL_RUN_LIMIT);
}

}  // namespace

void input_charge(uint64_t bytes, uint64_t statements, const char *origin, unsigned line) {
  if (bytes > INPUT_BYTE_LIMIT - bytes_read) input_too_large(origin, line, INPUT_BYTE_LIMIT, "bytes");
  if (statements > INPUT_STATEMENT_LIMIT - statements_read)
    input_too_large(origin, line, INPUT_STATEMENT_LIMIT, "statements");
  bytes_read += bytes;
}

size_t input_file_read(char *buffer, size_t length) {
  size_t n = 0;
  while (file_prefix_len > 0 && n < length) {
    buffer[n++] = file_prefix[0];
    memmove(file_prefix, file_prefix + 1, --file_prefix_len);
  }
  if (!file_stream || file_at_end || n == length) return n;
  errno = 0;
  size_t got = fread(buffer + n, 1, length - n, file_stream);
  if (got < length - n) {
    if (ferror(file_stream)) asm_error("can't read from %s: %s", asm_shown(file_name).text, ostrum_strerror(errno));
    file_at_end = true;
  }
  count_nul_run(buffer + n, got);
  keep_read(buffer + n, got);
  return n + got;
}

char *input_file_next_block(char *where) {
  ostrum_host_heap_follow();
  if (!file_stream && file_prefix_len == 0) return nullptr;
  size_t n = file_preprocess ? scrub_next_block(input_file_read, where, INPUT_FILE_BLOCK)
                             : input_file_read(where, INPUT_FILE_BLOCK);
  if (n == 0) {
    input_file_finish();
    return nullptr;
  }
  return where + n;
}

input_file_state *input_file_save() {
  auto *state = static_cast<input_file_state *>(ostrum_alloc(sizeof(input_file_state)));
  state->stream = file_stream;
  state->name = file_name;
  state->preprocess = file_preprocess;
  state->at_end = file_at_end;
  memcpy(state->prefix, file_prefix, sizeof file_prefix);
  state->prefix_len = file_prefix_len;
  state->scrub_state = file_preprocess ? app_save_state() : nullptr;
  state->copy = file_copy;
  return state;
}

void input_file_restore(input_file_state *state) {
  file_stream = state->stream;
  file_name = state->name;
  file_preprocess = state->preprocess;
  file_at_end = state->at_end;
  memcpy(file_prefix, state->prefix, sizeof file_prefix);
  file_prefix_len = state->prefix_len;
  file_copy = state->copy;
  if (state->scrub_state) app_pop(state->scrub_state);
  free(state);
}

const std::string *input_file_copy(const char *name) {
  auto at = source_copies().find(name);
  return at == source_copies().end() ? nullptr : &at->second;
}

void input_file_finish() {
  close_stream();
  file_copy = nullptr;
  file_prefix_len = 0;
}

void input_file_reset() {
  file_stream = nullptr;
  file_copy = nullptr;
  file_at_end = false;
  file_prefix_len = 0;
}

// ---------------------------------------------------------------------------
// Buffer layer

namespace {

constexpr size_t INITIAL_BUFFER_LENGTH = 2 * INPUT_FILE_BLOCK;
constexpr int EXPANSION_DEPTH_LIMIT = 100;
// The text index while reading from a file.
constexpr uint64_t READING_FILE = UINT64_MAX;

// Everything of the buffer layer that belongs to one input; saved whole when
// the input is suspended.
struct buffer_layer {
  char *buffer = nullptr;
  size_t buffer_length = 0;  // text bytes the buffer holds (allocated: + 3)
  char *partial_where = nullptr;
  size_t partial_size = 0;
  char saved_char = 0;
  asm_strbuf text = {};
  uint64_t text_index = READING_FILE;
  bool text_is_expansion = false;
  const char *origin = nullptr;  // kept name of the expansion, or null
  unsigned origin_line = 0;
  const char *physical_file = nullptr;
  unsigned physical_line = 0;
  const char *logical_file = nullptr;
  // Counted wider than a marker may set it (an int), so that counting on
  // from the largest marker goes on exactly up to what a line number
  // (unsigned) holds.
  int64_t logical_line = -1;
};

struct input_state {
  buffer_layer layer;
  input_state *next;  // older suspended inputs
  input_file_state *file_state;
  char *cursor;  // where reading resumes
};

buffer_layer current;
bool any_file_seen = false;
input_state *saved_inputs = nullptr;

void new_buffer() {
  current.buffer_length = INITIAL_BUFFER_LENGTH;
  current.buffer = static_cast<char *>(ostrum_alloc(current.buffer_length + 3));
  current.buffer[0] = '\n';
  current.partial_where = current.buffer + 1;
  current.partial_size = 0;
}

void free_text() {
  if (current.text.data) strbuf_free(&current.text);
  current.text = {};
}

void input_save_state(char *cursor) {
  auto *state = static_cast<input_state *>(ostrum_alloc(sizeof(input_state)));
  state->layer = current;
  state->next = saved_inputs;
  state->file_state = input_file_save();
  state->cursor = cursor;
  saved_inputs = state;

  current.text = {};
  current.text_index = READING_FILE;
  current.text_is_expansion = false;
  current.origin = nullptr;
  current.origin_line = 0;
  input_file_reset();
  current.logical_line = -1;
  current.logical_file = nullptr;
  new_buffer();
}

char *input_restore_state() {
  input_state *state = saved_inputs;
  free(current.buffer);
  input_file_restore(state->file_state);
  current = state->layer;
  saved_inputs = state->next;
  char *cursor = state->cursor;
  free(state);
  return cursor;
}

// Every suspended input and its file, without messages.
void drop_saved_inputs() {
  while (saved_inputs) {
    input_file_finish();
    free_text();
    input_restore_state();
  }
}

}  // namespace

void input_stack_begin() {
  free(current.buffer);
  current = buffer_layer();
  saved_inputs = nullptr;
  expansion_depth = 0;
  new_buffer();
  scrub_setup_classes();
}

void input_stack_end() {
  free(current.buffer);
  current.buffer = nullptr;
}

char *input_open_file(const char *name, bool ordinary_only) {
  // A run that has not begun the stack (or has ended it) still gets a
  // buffer to read into.
  if (!current.buffer) new_buffer();
  input_file_open(name, !input_no_scrub, ordinary_only);
  current.physical_file = *name == '\0' ? STANDARD_INPUT_NAME : file_name;
  current.physical_line = 0;
  any_file_seen = true;
  current.partial_where = current.buffer + 1;
  current.partial_size = 0;
  return current.buffer + 1;
}

void input_push_file(const char *name, char *cursor) {
  // Files that include each other would otherwise nest without end; the
  // files suspended under this one are bounded like macro expansions.
  int files = 0;
  for (const input_state *s = saved_inputs; s != nullptr; s = s->next)
    if (s->layer.text_index == READING_FILE) ++files;
  if (files > EXPANSION_DEPTH_LIMIT) asm_fatal("include files nested too deeply");
  input_save_state(cursor);
  input_open_file(name, true);
}

void input_push_text(const char *source, size_t length, char *cursor, bool is_expansion,
                     const char *origin, unsigned origin_line) {
  if (expansion_depth > EXPANSION_DEPTH_LIMIT) asm_fatal("macros nested too deeply");
  ++expansion_depth;
  input_save_state(cursor);

  asm_strbuf &text = current.text;
  strbuf_init_sized(&text, length + 1);
  if (length != 0 && source[0] != '\n') strbuf_append_char(&text, '\n');
  const asm_strbuf view = {const_cast<char *>(source), length, length};
  strbuf_append_scrubbed(&text, &view);
  strbuf_terminate(&text);
  current.text_index = 1;
  current.text_is_expansion = is_expansion;
  current.origin = origin ? keep_name(origin) : nullptr;
  current.origin_line = origin_line;

  current.logical_file = saved_inputs->layer.logical_file;
  current.logical_line = saved_inputs->layer.logical_line;
}

char *input_next_buffer(char **cursor) {
  buffer_layer &in = current;
  if (in.text_index != READING_FILE) {
    if (in.text_index >= in.text.length) {
      free_text();
      if (in.text_is_expansion && input_expansion_end_hook) input_expansion_end_hook(expansion_depth);
      --expansion_depth;
      in.partial_size = 0;
      if (!saved_inputs) return nullptr;
      *cursor = input_restore_state();
      return in.partial_where;
    }
    // The whole rest of the text is one buffer; its end is also where the
    // text resumes after an input pushed inside it.
    *cursor = in.text.data + in.text_index;
    in.text_index = in.text.length;
    in.partial_where = in.text.data + in.text.length;
    in.partial_size = 0;
    return in.partial_where;
  }

  char *start = in.buffer + 1;
  if (in.partial_size != 0) {
    memmove(start, in.partial_where, in.partial_size);
    *start = in.saved_char;
  }

  for (;;) {
    // Room for a whole block after the partial line; a long line doubles
    // the buffer as often as it needs.
    while (in.buffer_length - in.partial_size < INPUT_FILE_BLOCK) {
      in.buffer_length *= 2;
      in.buffer = static_cast<char *>(ostrum_realloc(in.buffer, in.buffer_length + 3));
      start = in.buffer + 1;
    }
    *cursor = start;
    char *read_at = start + in.partial_size;
    char *limit = input_file_next_block(read_at);

    if (!limit) {
      if (in.partial_size == 0) break;
      asm_warning("end of file not at end of a line; newline inserted");
      limit = read_at;
      *limit++ = '\n';
      in.partial_where = limit;
      in.partial_size = 0;
      in.saved_char = *limit;
      *limit = '\0';
      return limit;
    }

    *limit = '\0';
    char *newline = static_cast<char *>(memrchr(read_at, '\n', static_cast<size_t>(limit - read_at)));
    if (!newline) {
      in.partial_size = static_cast<size_t>(limit - start);
      continue;
    }
    char *end = newline + 1;
    in.partial_where = end;
    in.partial_size = static_cast<size_t>(limit - end);
    in.saved_char = *end;
    *end = '\0';
    return end;
  }

  // The end of a file: resume the input it was included from, if any.
  in.partial_size = 0;
  if (!saved_inputs) return nullptr;
  *cursor = input_restore_state();
  return in.partial_where;
}

void input_close_file() {
  input_file_finish();
  current.physical_line = 0;
  current.logical_line = -1;
}

void input_count_empty_copies(uint64_t copies, const char *origin, unsigned line) {
  if (copies > INPUT_STATEMENT_LIMIT - statements_read)
    input_too_large(origin, line, INPUT_STATEMENT_LIMIT, "statements");
  statements_read += copies;
}

void input_count_statement() {
  if (current.origin == nullptr || ++statements_read <= INPUT_STATEMENT_LIMIT) return;
  input_too_large(current.origin, current.origin_line, INPUT_STATEMENT_LIMIT, "statements");
}

void count_input_line() {
  if (current.text_index != READING_FILE) return;
  ++current.physical_line;
  // Unknown (-1) stays unknown and every counted line keeps its exact number;
  // past the largest line number the logical line becomes unknown, so
  // positions fall back to the physical line rather than stop at one number.
  if (current.logical_line < 0) return;
  current.logical_line = current.logical_line < int64_t{UINT_MAX} ? current.logical_line + 1 : -1;
}

int new_logical_line_flags(const char *name, int line, int flags) {
  switch (flags) {
    case 0:
    case 2:
    case 4:
      break;
    case 1:
      if (line == -1) break;
      [[fallthrough]];
    default:
      asm_internal_error("input-file", __LINE__, "new_logical_line_flags");
  }
  if (line >= 0) current.logical_line = line;
  if (line == -1 && name && *name == '\0' && flags == 4) {
    // Back to the file itself.
    current.logical_file = nullptr;
    current.logical_line = -1;
    return 0;
  }
  if (name && (!current.logical_file || !ostrum_path_equal(name, current.logical_file))) {
    current.logical_file = name;
    return 1;
  }
  return 0;
}

int set_logical_line(const char *name, int line) { return new_logical_line_flags(name, line, 0); }

const char *physical_position(unsigned *line) {
  if (line) *line = current.physical_file ? current.physical_line : 0;
  return current.physical_file;
}

const char *source_position(unsigned *line) {
  if (current.logical_file && (!line || current.logical_line >= 0)) {
    if (line) *line = static_cast<unsigned>(current.logical_line);
    return current.logical_file;
  }
  return physical_position(line);
}

bool input_seen_any_file() { return any_file_seen; }

void input_reset() {
  source_copies().clear();
  input_keep_source_copies = false;
  bytes_read = statements_read = 0;
  nul_run = {};
  drop_saved_inputs();
  input_file_finish();
  input_file_reset();
  free_text();
  free(current.buffer);
  current = buffer_layer();
  any_file_seen = false;
  expansion_depth = 0;
  input_no_scrub = false;
  scrub_reset();
}
