// Fixups: bytes of a fragment that depend on a value not known when they were
// emitted (a symbol, a difference of symbols, an expression). After
// relaxation each fixup is either resolved into the bytes or becomes a
// relocation of the output object. Every relocation keeps the symbol it was
// made against.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/reloc.h>

#include "as.h"

// 64 bytes, one cache line: a large source's fixups are the largest part of
// its heap, and every pass of object writing walks them all.
struct asm_fixup {
  asm_fixup *next;
  unsigned pcrel : 1;        // the value is relative to the place
  unsigned done : 1;         // resolved into the bytes; no relocation
  unsigned no_overflow : 1;  // skip the field-overflow check
  unsigned is_signed : 1;    // the field holds a signed value
  unsigned tc_bit : 1;       // free for the target
  unsigned applied : 1;      // offset holds the target's number (below)
  // A zero-size relocation of the target's companion code at the same place,
  // against the absolute section's symbol with addend 0, follows this
  // fixup's own: what a copy of the fixup linked after it would give.
  unsigned companion : 1;
  uint8_t pcrel_adjust;      // free for the target
  uint8_t size;              // bytes of the field
  uint32_t reloc_code;       // vexa_reloc_code
  unsigned line;             // with the file: where the fixup was made
  uint32_t file_number;      // the file's name through fixup_file; 0: none
  asm_frag *frag;            // fragment holding the field
  uint64_t where;            // offset of the field in the fragment's literal
  asm_symbol *add_symbol;
  asm_symbol *subtract_symbol;
  // The addend. Nothing reads it once the target has applied the value, so
  // the number the target keeps for the relocation (fixup_set_target_number)
  // takes its place from then on.
  int64_t offset;
};
static_assert(sizeof(asm_fixup) == 64, "a fixup fills one cache line");

// The name of the file the fixup was made in (null: none), and a new one.
const char *fixup_file(const asm_fixup *fixup);
void fixup_set_file(asm_fixup *fixup, const char *file);

// The target's number of a fixup: what its value came to when it was
// applied (0 before).
inline int64_t fixup_target_number(const asm_fixup *fixup) {
  return fixup->applied ? fixup->offset : 0;
}
inline void fixup_set_target_number(asm_fixup *fixup, int64_t value) {
  fixup->offset = value;
  fixup->applied = 1;
}

// Forgets the fixup count (tests).
void fixups_reset();
// Room for one fixup record. Fixups have a store of their own, given back by
// fixups_release.
asm_fixup *fixup_storage();
// Once every section's relocations are written nothing reads a fixup again:
// their store goes back to the heap, where what the object's writing asks for
// next takes its place, and the sections' fixup lists are emptied.
void fixups_release(vexa *handle);
// Number of fixups made.
uint64_t fixup_count();
// Counts a fixup the target found it needs not make: a constant that went
// into its field at once, as the fixup would have put it there at the end.
void fixup_count_applied_at_once();

asm_fixup *fix_new_internal(asm_frag *frag, uint64_t where, unsigned size,
                            asm_symbol *add_symbol, asm_symbol *subtract_symbol,
                            int64_t offset, bool pcrel, uint32_t reloc_code,
                            bool at_beginning);
asm_fixup *fix_new_symbol(asm_frag *frag, uint64_t where, unsigned size,
                          asm_symbol *add_symbol, int64_t offset, bool pcrel,
                          uint32_t reloc_code);
asm_fixup *fix_new_first(asm_frag *frag, unsigned size, asm_symbol *add_symbol,
                         int64_t offset, bool pcrel, uint32_t reloc_code);
// The expression may be rewritten in place (an addition becomes an
// expression symbol plus 0).
asm_fixup *fix_from_expr(asm_frag *frag, uint64_t where, unsigned size, asm_expr *expression,
                         bool pcrel, uint32_t reloc_code);

bool fix_needs_reloc_default(const asm_fixup *fixup);

// The target's relocation code of a fixup's companion (md_companion_code).
uint32_t md_companion_code();

// Per-section phases of object writing, in this order.
void fixup_symbols_follow(vexa *handle, asm_section *section, void *unused);
void resolve_section_fixups(vexa *handle, asm_section *section, void *unused);
void asm_write_section_relocs(vexa *handle, asm_section *section, void *unused);

// The low n bytes of value, least significant first or last.
void number_to_chars_littleendian(char *buffer, uint64_t value, int n);
void number_to_chars_bigendian(char *buffer, uint64_t value, int n);

void fixups_statistics(FILE *stream);
void fixup_dump(const asm_fixup *fixup);
// Copies n bytes to *cursor and advances it.
void cursor_append(char **cursor, const void *bytes, uint64_t n);

// Target hooks used here. The place the pc-relative value is relative to;
// applying a value to the bytes (sets done when nothing is left to relocate);
// turning a fixup into a library relocation (null: none).
int64_t md_pcrel_base(asm_fixup *fixup);
void md_apply_fix(asm_fixup *fixup, int64_t *value, asm_section *section);
vexa_reloc *tc_make_reloc(asm_section *section, asm_fixup *fixup);
