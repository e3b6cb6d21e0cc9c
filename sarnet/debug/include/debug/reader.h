// Reading an object's stabs or COFF debugging information into a model.
#pragma once

#include <cstdint>

#include <debug/model.h>

struct vexa;
struct vexa_symbol;

// Every error message of the readers, the model and the printers counts
// here; warnings do not. Callers compare the count around a call to decide
// their exit status.
extern unsigned debug_error_count;
// "<text>\n" on standard error (after flushing standard output), counted.
void debug_report_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "Warning: <message>: <stab text>\n" on standard error, not counted.
void debug_warn_stab(const char *stab, const char *message);

// A new model from the object's stabs (section pairs, or the debugging
// symbols of an a.out-flavour symbol table) or, failing those, its COFF
// symbols; null when there is none or reading failed. Without quiet, "no
// recognized debugging information" is reported.
debug_model *load_object_debug_info(vexa *handle, vexa_symbol **symbols, int64_t symbol_count, bool quiet);

// The ring of the last 16 stabs, shown when one is refused.
void remember_stab(uint32_t type, uint32_t desc, uint64_t value, const char *string);
void dump_recent_stabs();
void clear_recent_stabs();

// ---- the stabs interpreter ----
struct stabs_reader;
stabs_reader *stabs_reader_new(debug_model *model, vexa *handle, bool sections, vexa_symbol **symbols,
                               int64_t symbol_count);
bool stabs_interpret(debug_model *model, stabs_reader *reader, uint32_t type, uint32_t desc, uint64_t value,
                     const char *string);
bool stabs_reader_finish(debug_model *model, stabs_reader *reader);
void stabs_reader_free(stabs_reader *reader);

// ---- COFF symbols ----
// The internal forms of a COFF symbol entry and its first auxiliary entry.
struct coff_internal_syment {
  uint64_t value;
  int32_t section_number;
  uint32_t type;
  uint32_t storage_class;
  uint32_t aux_count;
};

struct coff_internal_auxent {
  int32_t tag_index;
  int32_t function_size;  // functions
  uint16_t line_number;   // shares its place with the size in other entries
  uint16_t size;
  int32_t end_index;
  uint16_t dimensions[4];
};

// How the readers reach what the object library keeps about COFF and a.out
// symbols. No format of this library carries either, so the defaults fail
// or give nothing; the library tests serve hand-built records through them.
struct debug_symbol_access {
  bool (*get_syment)(vexa *handle, vexa_symbol *symbol, coff_internal_syment *out);
  bool (*get_auxent)(vexa *handle, vexa_symbol *symbol, int index, coff_internal_auxent *out);
  // The stab type and description of an a.out debugging symbol.
  void (*stab_fields)(vexa *handle, vexa_symbol *symbol, uint32_t *type, uint32_t *desc);
  uint32_t base_type_mask;
  uint32_t base_type_shift;
  uint32_t derived_type_mask;
  uint32_t derived_type_shift;
};
extern debug_symbol_access debug_symbol_hooks;

bool coff_read_debug_info(vexa *handle, vexa_symbol **symbols, int64_t symbol_count, debug_model *model);
