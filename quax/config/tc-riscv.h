// The RISC-V target's hooks as the machine-independent core calls them. The
// core knows the target only through these names; the target's own headers
// declare everything else it does.
#pragma once

#include <cstdint>

// Assembles one instruction statement: the text runs from the lower-cased
// mnemonic to the terminating NUL. Problems are reported as errors; after a
// failure it cannot recover from, the target sets read_cursor to null.
void md_assemble_line(char *text);

// Writes the low `size` bytes (1 to 8) of value at place in the target's
// byte order (little-endian).
void md_emit_number(char *place, uint64_t value, int size);

// Converts the floating literal at read_cursor to target bytes for the
// format letter (one of md_float_chars) into destination, storing the byte
// count in *length; returns an error text, or null on success.
const char *md_parse_float(int letter, char *destination, int *length);

// Enters the target's directive table into the directive hash through
// insert_directive_table (overriding not allowed: a duplicate is fatal).
void riscv_insert_pseudo_ops();

// The object format name for the selected word size.
const char *riscv_output_format_name();

// Character tables of the target's source language (the comment and
// separator characters are declared with the scrubber, which reads them).
extern const char md_float_chars[];           // "rRsSfFdDxXpP"
extern const char md_exponent_chars[];        // "eE"

// Name of the nameless symbols made for sub-expressions and temporaries; the
// blank makes them local and impossible to write in source.
extern const char md_fake_label_name[];       // ".L0 "
