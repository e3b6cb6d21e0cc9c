// Stabs debugging records: the .stabs/.stabn/.stabd/.xstabs directives and
// the records the assembler makes by itself under --gstabs and --gstabs+.
// Every record is one 12-byte entry of a stab section whose string lives in
// the matching string section.
#pragma once

#include <cstdint>

#include "as.h"

// Set by the driver: stabs debugging output is selected (--gstabs), with the
// extensions (--gstabs+).
extern bool stabs_debug_output;
extern bool stabs_extensions_output;

// .stabs ('s'), .stabn ('n'), .stabd ('d') into ".stab"/".stabstr".
void stab_pseudo(int kind);
// .xstabs "section", ...: the stab section is named by the operand and its
// strings go to the same name followed by "str".
void xstab_pseudo(int kind);
void stab_directive_common(int kind, const char *stab_section_name,
                           const char *string_section_name);
// The offset of text in the named string section, appending it when it is not
// empty (an empty text is offset 0).
uint64_t stab_string_offset(const char *text, const char *string_section_name);

// Records made under --gstabs: the source file at the start of each input
// file, and a line record for each source line that emits code.
void stabs_emit_source_file();
void stabs_emit_line();
// Function begin and end records for .func and .endfunc.
void stabs_emit_func(const char *name, const char *start_label);
void stabs_emit_endfunc(const char *name, const char *start_label);

// Forgets every record of the previous run (tests assemble many times).
void stabs_reset();
