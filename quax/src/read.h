// The statement reader: the cursor into the current input buffer, the
// character classes that decide where names and statements end, the operand
// scanning services every directive handler uses, and the loop that reads a
// source file statement by statement.
#pragma once

#include <cstdint>

#include "as.h"

struct asm_strbuf;

// ---------------------------------------------------------------------------
// Cursor state (one assembly per run)

// Next unread character of the current buffer; after a statement has been
// processed it points just past the statement's end character.
extern char *read_cursor;
// End of the complete lines of the current buffer (a NUL is stored there).
extern char *read_limit;
// True between temp_ilp and restore_ilp; a space is then a name character.
extern bool reading_from_string;
// The reader's string pool: strings returned by read_string_operand live
// here for the whole run.
extern ostrum_object_stack string_notes;

// ---------------------------------------------------------------------------
// Character classes

enum : unsigned char {
  EOL_ORDINARY = 0,
  EOL_END_OF_LINE = 1,  // NUL and newline
  EOL_SEPARATOR = 2,    // the target's statement separators
};
extern unsigned char eol_class[256];

enum : unsigned char {
  NAME_PART = 1,   // may appear in a name
  NAME_BEGIN = 2,  // may begin a name
  NAME_END = 4,    // ends a name: part of it, the next character delimits
};
extern unsigned char name_char_class[256];

inline bool is_end_char(int c) { return eol_class[static_cast<unsigned char>(c)] != 0; }
inline bool is_name_part(int c) {
  return (name_char_class[static_cast<unsigned char>(c)] & NAME_PART) != 0;
}
inline bool is_name_begin(int c) {
  return (name_char_class[static_cast<unsigned char>(c)] & NAME_BEGIN) != 0;
}
inline bool is_name_end(int c) {
  return (name_char_class[static_cast<unsigned char>(c)] & NAME_END) != 0;
}

// ---------------------------------------------------------------------------
// Reader state

// The symbol defined by a label at the start of the current line, or null.
extern asm_symbol *statement_label;
// The symbol that stands for ".". The symbol table makes it at start-up
// (dot_symbol_init stores it here); the reader sets it to the current
// location at every line start.
extern asm_symbol *location_symbol;
// End of the last macro-expanded line given to the listing.
extern char *last_listed_line_end;
extern bool mri_mode;
// Set by data directives in MRI mode after an odd number of bytes.
extern bool mri_align_pending;
// Name of the directive whose handler is running (without its dot), for
// messages of handlers shared by several directives.
extern const char *current_directive_name;

// Hooks for assignments, conditional assembly and the macro processor.
// Assignments go to assign_statement; until their owners install the others,
// nothing is skipped and no statement is a macro call.
// assign_statement: the cursor is on the NUL that ended the name; reassign
// is 1 for "=" and -1 for "==".
extern void (*read_assign_statement_hook)(char *name, int reassign);
// ignoring_input: asked with the cursor on a statement's first word.
extern bool (*read_ignoring_input_hook)();
// macro_try_expand: false when line does not begin with a macro name;
// otherwise true with the expansion text (NUL-terminated, read by the
// reader before the next call) and an error text or null.
extern bool (*read_macro_try_expand_hook)(const char *line, const char **expansion,
                                           const char **error);

// ---------------------------------------------------------------------------
// Main entry points

// Called once before any input: builds the directive hash, creates the string
// pool, marks the separator characters and, in MRI mode, makes "?" a name
// character.
void read_set_up();
// Forgets all reader state so that tests can run many assemblies in one
// process (the directive hash is rebuilt by the next read_set_up).
void read_reset();
// Reads and assembles one input file ("" for standard input).
void assemble_source_file(const char *name);
// Emits the stabs line record of the current line when stabs output is on.
void emit_line_debug();

// ---------------------------------------------------------------------------
// Operand scanning

// Skips one space; at an end character steps past it, otherwise reports the
// junk and skips the rest of the statement.
void expect_statement_end();
// Moves the cursor just past the end character of the current statement.
void skip_rest_of_statement();
// Skips one space and answers whether the cursor is on an end character.
bool at_statement_end();
// The end character position of the statement beginning at start, honouring
// double quotes and backslashes. With a limit (the end of the bytes that may
// be read from start on, as read_limit is for read_cursor) the plain text is
// passed eight bytes at a time.
char *scan_to_statement_end(char *start, int in_macro, const char *limit = nullptr);
// Scans a name at the cursor, NUL-terminates it in place and returns the
// delimiter it replaced; *start points to the name, the cursor to the NUL.
char scan_name(char **start);
// Stores c back at the cursor; for a double quote steps past it and returns
// the character after it.
char restore_delimiter(char c);
// A symbol name as a new heap string (the caller frees it), or null after the
// error "expected symbol name".
char *read_name_copy();
// The next character of a double-quoted string, 0-255, or 256 at the closing
// quote or a NUL.
int next_string_char();
// A double-quoted string operand decoded into string_notes (NUL appended);
// null after "missing string".
char *read_string_operand(int *length);
// As read_string_operand, refusing strings that contain a NUL.
char *read_cstring_operand(int *length);
// An absolute expression's value; 0 and an error when it is not constant.
int64_t read_absolute_value();
// read_absolute_value cut to 32 bits into *value; returns the character at
// the cursor and steps past it.
char read_absolute_value_and_terminator(int32_t *value);
// Redirects reading to a NUL-terminated text and back; one level only.
void temp_ilp(char *text);
void restore_ilp();
// Pushes a copy of text (resp. the file) as input at the cursor and continues
// reading from it.
void insert_input_line(const char *text);
void insert_input_file(const char *path);
// Appends the next source line to buffer; returns its end character, or 0 at
// the end of input.
int next_source_line(asm_strbuf *buffer, int in_macro);
int next_body_line(asm_strbuf *buffer);
int next_macro_body_line(asm_strbuf *buffer);
// MRI mode: cuts the statement at its end (saving the end character) and
// puts it back.
char *mri_cut_comment(char *saved);
void mri_restore_comment(char *end, char saved);
