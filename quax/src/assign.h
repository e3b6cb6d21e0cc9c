// Symbol-defining statements: "name = value", "name == value", the
// directives .set, .equ, .equiv and .eqv, and .globl. A plain assignment makes the symbol volatile, so it
// may be assigned again; each new value goes to a clone and earlier uses keep
// the value they saw. "==" and .eqv make the symbol forward-referenced: its
// value stays symbolic and every use sees the latest value.
#pragma once

#include "as.h"

// The reader's hook for an assignment statement: the cursor is on the NUL
// that ended the name; reassign is 1 for "=" and -1 for "==".
void assign_statement(char *name, int reassign);
// .set/.equ (mode 0), .equiv (1), .eqv (-1): "name, value".
void pseudo_equate(int mode);
// Gives name the value of the expression at the cursor: mode 0 plain, 1 only
// when the name is not defined yet, -1 forward-referenced.
void assign_symbol_value(const char *name, int mode);
// Parses the expression at the cursor and makes it the symbol's value.
void set_symbol_from_expression(asm_symbol *symbol);
// .globl/.global/.xdef: "name [, name]..." made global; a trailing comma is
// accepted.
void pseudo_global(int);
