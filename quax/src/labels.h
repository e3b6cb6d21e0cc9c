// Labels: definition of a statement label at the current position with its
// redefinition rules, and the numeric local labels: reusable labels N:
// (referred to as Nb and Nf) and dollar labels N$:, with the internal names
// that stand for them and their readable form for messages.
//
// Internal names are ".L", the label number, a marker byte (1 dollar, 2
// reusable) and the instance number; 0 is written with no digits. The marker
// byte keeps them out of reach of source text.
#pragma once

#include <cstdint>

struct asm_symbol;

// Reusable labels. The reader calls numeric_label_next_instance on N: and
// then defines numeric_label_name(N, 0); Nb is numeric_label_name(N, 0), Nf
// numeric_label_name(N, 1). The name lives in a static buffer until the next
// call.
void numeric_label_next_instance(uint32_t n);
const char *numeric_label_name(uint32_t n, uint32_t augend);

// Dollar labels: N$: defines, N$ refers to the current instance when defined
// and to the next otherwise.
void dollar_label_define(uint32_t n);
bool dollar_label_is_defined(uint32_t n);
const char *dollar_label_internal_name(uint32_t n, uint32_t augend);
// Every dollar label goes out of scope (instance counters are kept).
void dollar_labels_reset();

// The readable form of an internal local-label name, in the long-lived stack,
// or the name itself when it is not one.
const char *local_label_display_name(const char *name);

// Defines a label at the current position; returns its symbol.
asm_symbol *define_label(const char *name);

// The label counters back to the start of a run (called by symbol_begin).
void labels_reset();
