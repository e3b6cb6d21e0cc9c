// The directive table: every directive name maps through one hash to a row
// {name, handler, argument}. The target's table is entered first, then the
// object format's, the generic one and the call-frame one; a name entered
// earlier wins.
#pragma once

#include <cstdio>

struct asm_hash_table;

// One row of a directive table; a table ends with a row whose name is null.
struct pseudo_op_entry {
  const char *name;        // without the leading dot, lower case
  void (*handler)(int);    // reads its operands at read_cursor
  int argument;            // selects among the directives a handler serves
};

extern asm_hash_table *directive_hash;
// Whether a name already present may be skipped silently.
extern bool directive_override_ok;
// Label of the table being entered, for the fatal construction error.
extern const char *directive_table_label;

// Enters every row of a table into directive_hash.
void insert_directive_table(const pseudo_op_entry *rows);
// Creates the hash and enters the four tables (part of read_set_up).
void directives_set_up();
// The row of a directive name (without its dot), or null.
const pseudo_op_entry *directive_lookup(const char *name);
// The same for the first length characters of name.
const pseudo_op_entry *directive_lookup_n(const char *name, size_t length);
// True for the row whose handler ends the current file (.end).
bool directive_is_end(const pseudo_op_entry *row);
// True for the directives after which a pending MRI alignment stays pending.
bool directive_keeps_mri_alignment(const pseudo_op_entry *row);
// The hash statistics under "pseudo-op table".
void print_directive_statistics(FILE *stream);

// The generic directive table.
extern const pseudo_op_entry generic_pseudo_table[];

// The object format's and the call-frame directives' tables are entered when
// their owners set these (the object format's through insert_directive_table,
// after the target's); until then only the target's and the generic rows
// exist.
extern void (*obj_format_insert_pseudo_ops)();
extern const pseudo_op_entry *cfi_pseudo_table_rows;

