// Sub-segments and sections: the per-section record, the per-subsection chains
// of fragments, the current position, section creation through the
// object-file library, and the section symbols.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/handle.h>
#include <vexa/section.h>

#include "as.h"

// The library's fixed sections under the names the assembler uses. The
// output handle and the other standard sections are in as.h.
inline asm_section *const absolute_section = vexa_abs_section;
inline asm_section *const undefined_section = vexa_und_section;

// The pending MRI common symbol: read by the fragment code and the space
// directives, cleared by every section switch.
extern asm_symbol *pending_mri_common;

// The assembler's record of a section, or null when it has none.
inline asm_segment_info *segment_info(const asm_section *section) {
  return static_cast<asm_segment_info *>(section->user_data);
}

// The record, made (zero-filled, with its back pointer) when missing.
asm_segment_info *segment_info_ensure(asm_section *section);

// The object format's test whether a section's own library symbol may stand
// for it in relocations: true when the section belongs to an object file.
bool obj_elf_section_symbol_reloc_ok(const asm_section *section);

// Starts the chain-record object stack; no chain is current and the current
// fragment is a dummy placeholder. Also forgets every earlier record (tests).
void subsegs_setup();

// The sections every run has, made in a fixed order (.text, .data, .bss,
// the absolute and undefined sections, then the register and expression
// pseudo-sections) with their flags, and .text subsection 0 made current.
// Needs the output handle and subsegs_setup.
void subsegs_create_standard_sections();

// Makes (section, subsection) current, creating its chain when needed.
void subseg_set_rest(asm_section *section, int32_t subsection);
// subseg_set_rest unless the pair is already current; always clears the
// pending MRI common symbol.
void subseg_switch(asm_section *section, int32_t subsection);
// Finds or creates the section of that name and switches to it.
asm_section *subseg_enter(const char *name, int32_t subsection);
// Always a further section of that name, switched to.
asm_section *subseg_enter_new(const char *name, int32_t subsection);
// The section without switching: the current one when its name matches and
// force_new is off, else a new (force_new) or found-or-created one.
asm_section *subseg_find_section(const char *name, bool force_new);
// Sets current_section and current_subsection (and makes the record when
// missing) without touching chains or fragments; used while relaxing.
void subseg_record_current(asm_section *section, int32_t subsection);

// The section's own symbol, made on first need.
asm_symbol *section_symbol(asm_section *section);

void section_raise_alignment(asm_section *section, unsigned power);
unsigned section_alignment_of(const asm_section *section);
bool section_is_code(const asm_section *section);
bool section_has_contents(const asm_section *section);

// The --statistics block of the chains.
void subsegs_statistics(FILE *stream);
