// The link map (-Map, -M), constructor sets, the cross-reference table (--cref) and the
// NOCROSSREFS checks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zelk/zelklang.h"

struct vexa_link_hash_entry;
struct reloc_howto;

// ---- Map file (zelkmap.cc); all output goes to zelk_map_file ----
void zelk_print_map();
void zelk_print_statement(zelk_statement *s, zelk_out_section *os);
void zelk_print_input_section(vexa_section *section, bool discarded);
// The default of the emulation's map symbol printer: always true (keep walking).
bool default_map_symbol_printer(vexa_link_hash_entry *entry, vexa_section *section);
void zelk_print_as_needed();
// The common-symbol block, called by common allocation when a map file is open.
void zelk_print_common(const char *name, uint64_t size, vexa_section *common_section);
// Releases the per-section symbol lists of the last map (tests).
void zelk_map_reset();

// ---- Constructor sets (zelkctor.cc) ----
void zelk_add_set_element(vexa_link_hash_entry *set, uint32_t reloc_code, const char *name,
                          vexa_section *section, uint64_t value);
void zelk_build_ctor_sets();
int zelk_ctor_priority(const char *name);
void zelk_ctor_reset();

// ---- Cross references (zelkcref.cc) ----
void zelk_add_cref(const char *name, vexa *file, vexa_section *section, uint64_t value);
// action 0 before an as-needed library is loaded, 1 it was not needed, 2 it was needed.
bool zelk_cref_as_needed(vexa *file, int action);
void zelk_print_cref(FILE *stream);
// After the output is written, when zelk_nocrossref_list is not empty.
void zelk_check_nocrossrefs();
void zelk_cref_reset();
