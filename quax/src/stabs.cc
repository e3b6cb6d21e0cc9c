// Stabs directives and the stabs made for --gstabs. The generated records are
// written as directive operand text and read back through the directive code,
// so both paths give byte-identical entries.
#include "stabs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "obj-elf.h"
#include "tc-riscv.h"
#include "data.h"
#include "frags.h"
#include "input-file.h"
#include "labels.h"
#include "listing.h"
#include "messages.h"
#include "read.h"
#include "strbuf.h"
#include "subsegs.h"
#include "symbols.h"

bool stabs_debug_output = false;
bool stabs_extensions_output = false;

namespace {

// These go into the one-byte type field of a record: N_SO names a main source file, N_SOL an
// included one, N_SLINE gives a line number and N_FUN opens or closes a function.
constexpr int N_SO = 100;
constexpr int N_SOL = 132;
constexpr int N_SLINE = 68;
constexpr int N_FUN = 36;

// The state kept between records of one run.
struct stabs_state {
  // Section the latest record went to, so that a series of records for one section needs a name
  // comparison instead of another subseg_enter.
  asm_section *last_stab_section = nullptr;
  std::string last_file;  // last file given a file stab
  // Needed beside last_file because an unknown file is recorded as "", which would otherwise look
  // the same as no file yet.
  bool have_file = false;
  std::string previous_line_file;  // previous position given a line stab
  unsigned previous_line = 0;
  bool have_line = false;
  int file_label_count = 1;
  int line_label_count = 1;
  int endfunc_label_count = 1;
  bool void_emitted = false;
  // While set, line records give addresses relative to function_label; stabs_emit_func sets it and
  // stabs_emit_endfunc clears it.
  bool in_function = false;
  std::string function_label;
};

stabs_state state;

// The file name the records of the current statement belong to.
const char *current_file_name(unsigned *line) {
  // The null case becomes "" because callers build a std::string from the result.
  const char *name = source_position(line);
  return name != nullptr ? name : "";
}

// After one optional space, a ',' must come; it is consumed. False after the
// warning, with the rest of the line skipped.
bool take_comma(int kind) {
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != ',') {
    asm_warning(".stab%c: missing comma", kind);
    skip_rest_of_statement();
    return false;
  }
  ++read_cursor;
  return true;
}

// Parses text as the operand of a stab directive of the given kind.
void parse_stab_operand(int kind, std::string text) {
  // The reader is pointed into text itself, so this by-value copy must stay alive until
  // restore_ilp. Callers end the text with a newline, which closes the statement for the directive
  // code.
  temp_ilp(text.data());
  stab_pseudo(kind);
  restore_ilp();
}

// A file stab of type for name, unless name is the file named last.
void stabs_emit_file(int type, const char *name) {
  if (state.have_file && state.last_file == name) return;
  char label[32];
  std::snprintf(label, sizeof label, "%sF%d", ".L0 ", state.file_label_count++);
  std::string text = "\"";
  for (const char *p = name; *p; ++p) {
    // The string reader undoes the doubling, so the name is stored as it is.
    if (*p == '\\') text += '\\';
    text += *p;
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, "\",%d,0,0,%s\n", type, label);
  text += tail;
  parse_stab_operand('s', std::move(text));
  // The record has already referred to this label. It is defined only now, when the directive code
  // has switched back to the caller's section, so it marks the caller's location and not a place
  // in the stab section.
  define_label(label);
  state.last_file = name;
  state.have_file = true;
}

}  // namespace

uint64_t stab_string_offset(const char *text, const char *string_section_name) {
  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  asm_section *strings = subseg_enter(string_section_name, 0);
  asm_segment_info *info = segment_info_ensure(strings);
  // A new string section begins with one NUL byte, which makes offset 0 the empty string. A first
  // string "ab" then gets offset 1 and raises the size from 1 to 4. Equal strings are not shared;
  // each call appends again.
  if (info->stab_string_size == 0) {
    *frag_reserve_fixed(1) = 0;
    info->stab_string_size = 1;
    vexa_section_assign_flags(strings, READONLY | DEBUGGING);
  }
  uint64_t offset = 0;
  size_t length = std::strlen(text);
  if (length != 0) {
    offset = info->stab_string_size;
    std::memcpy(frag_reserve_fixed(length + 1), text, length + 1);
    info->stab_string_size += length + 1;
  }
  // The caller writes its entry right after this call, so the section it had selected must be
  // current again.
  subseg_switch(saved_section, saved_subsection);
  return offset;
}

// Every comma and numeric field before the value is read while the caller's section is still
// current, so a missing comma returns without leaving a partial entry. For kinds without a string
// operand the string stays empty and its offset is 0.
void stab_directive_common(int kind, const char *stab_section_name,
                           const char *string_section_name) {
  std::string string;
  if (kind == 's') {
    if (*read_cursor == ' ') ++read_cursor;
    if (*read_cursor != '"') {
      asm_warning(".stab%c: missing string", kind);
      skip_rest_of_statement();
      return;
    }
    int length = 0;
    char *text = read_string_operand(&length);
    if (text == nullptr) return;
    string.assign(text, static_cast<size_t>(length));
    // A string with a NUL in it ends there, as in the string table.
    string.resize(std::strlen(string.c_str()));
    if (!take_comma(kind)) return;
  }
  int64_t type = read_absolute_value();
  if (!take_comma(kind)) return;
  int64_t other = read_absolute_value();
  if (!take_comma(kind)) return;
  int64_t description = read_absolute_value();
  // The bounds admit both signed and unsigned 16-bit values, -32768 to 65535. Outside them there
  // is only a warning, and the record is still written.
  if (description < -0x8000 || description > 0xffff)
    asm_warning(".stab%c: description field '%x' too big, try a different debug format", kind,
                static_cast<unsigned>(description));
  // These kinds carry an explicit value after a fourth comma; the others take the current location
  // and end at the description.
  if (kind == 's' || kind == 'n') {
    if (*read_cursor == ' ') ++read_cursor;
    if (*read_cursor != ',') {
      asm_warning(".stab%c: missing comma", kind);
      skip_rest_of_statement();
      return;
    }
    ++read_cursor;
    if (*read_cursor == ' ') ++read_cursor;
  }

  if (listing_flags != 0) {
    if (type == N_SO || type == N_SOL) listing_note_hll_file(string.c_str());
    if (type == N_SLINE) listing_note_hll_line(static_cast<unsigned>(description));
  }

  // Taken before any section switch, both to return there afterwards and to give a .stabd record
  // the address at which the directive stood.
  asm_section *saved_section = current_section;
  int32_t saved_subsection = current_subsection;
  asm_frag *saved_frag = current_frag;
  uint64_t saved_offset = static_cast<uint64_t>(frag_current_offset());

  asm_section *stab;
  if (state.last_stab_section != nullptr &&
      std::strcmp(state.last_stab_section->name, stab_section_name) == 0) {
    stab = state.last_stab_section;
    subseg_switch(stab, 0);
  } else {
    stab = subseg_enter(stab_section_name, 0);
    state.last_stab_section = stab;
  }
  asm_segment_info *info = segment_info_ensure(stab);
  // Flags and initial contents are set up once per section, before its first entry is added.
  if (!info->stab_setup) {
    vexa_section_assign_flags(stab, READONLY | RELOC | DEBUGGING);
    obj_elf_stab_section_init(stab);
    info->stab_setup = 1;
  }

  uint64_t offset = stab_string_offset(string.c_str(), string_section_name);
  // The entry is 4 bytes of string offset, 1 of type, 1 of other and 2 of description. The 4-byte
  // value that completes the 12 goes through emit_value, since it may be a symbol and not a plain
  // number.
  char *entry = frag_reserve_fixed(8);
  md_emit_number(entry, offset, 4);
  md_emit_number(entry + 4, static_cast<uint64_t>(type), 1);
  md_emit_number(entry + 5, static_cast<uint64_t>(other), 1);
  md_emit_number(entry + 6, static_cast<uint64_t>(description), 2);

  if (kind == 's' || kind == 'n') {
    asm_expr value;
    value.md_word = 0;
    parse_data_expression(&value, 4);
    emit_value(&value, 4);
  } else {
    asm_expr value{};
    value.op = EXPR_SYMBOL;
    // A temporary symbol at the saved position stands for the location, because the current one is
    // now inside the stab section.
    value.add_symbol = symbol_temp_at(saved_section, saved_offset, saved_frag);
    emit_value(&value, 4);
  }
  subseg_switch(saved_section, saved_subsection);
  expect_statement_end();
}

void stab_pseudo(int kind) { stab_directive_common(kind, ".stab", ".stabstr"); }

void xstab_pseudo(int kind) {
  int length = 0;
  char *text = read_string_operand(&length);
  if (text == nullptr) {
    skip_rest_of_statement();
    return;
  }
  std::string name(text, static_cast<size_t>(length));
  name.resize(std::strlen(name.c_str()));
  if (*read_cursor == ' ') ++read_cursor;
  if (*read_cursor != ',') {
    asm_error("comma missing in .xstabs");
    skip_rest_of_statement();
    return;
  }
  // Past this comma the cursor stands where a .stabs operand list would begin, so the common code
  // can read the rest. A name ".foo" sends its strings to ".foostr".
  ++read_cursor;
  std::string strings = name + "str";
  stab_directive_common(kind, name.c_str(), strings.c_str());
}

void stabs_emit_source_file() {
  // The extensions add a record for the working directory, with a trailing slash, ahead of the one
  // for the file. The prefix map is applied to the directory only.
  if (stabs_extensions_output) {
    std::string directory;
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) != nullptr) directory = buffer;
    char *mapped = debug_prefix_map_apply(directory.c_str());
    std::string name = std::string(mapped) + "/";
    std::free(mapped);
    stabs_emit_file(N_SO, name.c_str());
  }
  unsigned line = 0;
  const char *file = physical_position(&line);
  stabs_emit_file(N_SO, file != nullptr ? file : "");
}

void stabs_emit_line() {
  unsigned line = 0;
  std::string file = current_file_name(&line);
  if (state.have_line) {
    // Several statements on one source line yield a single line record, at the first of them.
    if (line == state.previous_line && file == state.previous_line_file) return;
  }
  state.previous_line = line;
  state.previous_line_file = file;
  state.have_line = true;
  // Adds a record only if the file differs from the last one named, and must precede the line
  // record so that the line is counted in the right file.
  stabs_emit_file(N_SOL, file.c_str());

  char label[32];
  std::snprintf(label, sizeof label, "%sL%d", ".L0 ", state.line_label_count++);
  char text[256];
  if (state.in_function)
    std::snprintf(text, sizeof text, "%d,0,%u,%s-", N_SLINE, line, label);
  else
    std::snprintf(text, sizeof text, "%d,0,%u,%s\n", N_SLINE, line, label);
  std::string operand = text;
  if (state.in_function) operand += state.function_label + "\n";
  parse_stab_operand('n', std::move(operand));
  define_label(label);
}

void stabs_emit_func(const char *name, const char *start_label) {
  // Function records refer to type 1 through ":F1", so that type is defined once per run before
  // the first of them. A type defined as itself is the stabs way to write void.
  if (!state.void_emitted) {
    state.void_emitted = true;
    parse_stab_operand('s', "\"void:t1=1\",128,0,0,0\n");
  }
  unsigned line = 0;
  current_file_name(&line);
  std::string text = "\"";
  text += name;
  char middle[64];
  std::snprintf(middle, sizeof middle, ":F1\",%d,0,%u,", N_FUN, line + 1);
  text += middle;
  text += start_label;
  text += "\n";
  parse_stab_operand('s', std::move(text));
  state.function_label = start_label;
  state.in_function = true;
}

void stabs_emit_endfunc(const char *, const char *start_label) {
  char label[32];
  std::snprintf(label, sizeof label, "%sendfunc%d", ".L0 ", state.endfunc_label_count++);
  // The end label is defined before its record, at the caller's current location. The record has
  // an empty name, and its value, end label minus start label, is the function's size.
  define_label(label);
  char text[64];
  std::snprintf(text, sizeof text, "\"\",%d,0,0,%s-", N_FUN, label);
  std::string operand = text;
  operand += start_label;
  operand += "\n";
  parse_stab_operand('s', std::move(operand));
  state.in_function = false;
}

// Assigning a fresh state restarts the label counters at 1 and drops the section pointer kept from
// the previous run. The two output options are not part of it and keep their values.
void stabs_reset() { state = stabs_state{}; }
