// The printers of the debugging model: C-like declarations (quirnel -g) and
// the extended tag file (quirnel -e).
#pragma once

#include <cstdint>
#include <cstdio>

struct debug_model;
struct vexa;
struct vexa_symbol;

// The demangler the printers ask for names: a newly allocated text or null.
typedef char *(*debug_demangler)(const vexa *handle, const char *name, uint32_t options);

// Walks the model into the stream; false when the walk failed.
bool print_debug_model(FILE *stream, debug_model *model, vexa *handle, vexa_symbol **symbols,
                       debug_demangler demangler, bool tags);
