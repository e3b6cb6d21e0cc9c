// The assembler's symbol table: the symbol record and its compact form for
// local labels, the two name tables, creation and lookup, the ordered chain
// that becomes the object file's symbol table, the flag accessors, symbol
// values and their resolution, and the debugging printers.
//
// Every operation takes an `asm_symbol *` that may point at either form; the
// first word (the flags) tells them apart. Records and names live in
// asm_long_lived_stack and are never freed during the run.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/symbol.h>

#include "as.h"

struct vexa;

// ---------------------------------------------------------------------------
// Records

// Flags of both forms.
inline constexpr uint32_t SYMBOL_SMALL_FORM = 0x1;       // set only in asm_local_symbol
inline constexpr uint32_t SYMBOL_WRITTEN = 0x2;          // entered in the output symbol table
inline constexpr uint32_t SYMBOL_RESOLVED = 0x4;         // value is final
inline constexpr uint32_t SYMBOL_RESOLVING = 0x8;        // resolution (or a forward walk) in progress
inline constexpr uint32_t SYMBOL_USED_IN_RELOC = 0x10;   // a relocation names it: always written
inline constexpr uint32_t SYMBOL_USED = 0x20;            // used as an operand
inline constexpr uint32_t SYMBOL_VOLATILE = 0x40;        // reassignable: a redefinition clones it
inline constexpr uint32_t SYMBOL_FORWARD_REF = 0x80;     // re-evaluate the value where it is used
inline constexpr uint32_t SYMBOL_MRI_COMMON = 0x100;     // inside an MRI common block
inline constexpr uint32_t SYMBOL_WEAKREFR = 0x200;       // weak-reference alias of its value's symbol
inline constexpr uint32_t SYMBOL_WEAKREFD = 0x400;       // first seen as a weak-reference target

// A version name given by .symver: the full text name@version.
struct elf_version_name {
  elf_version_name *next;
  char *name;
};

// The object-format part of a full symbol (ELF).
inline constexpr uint8_t ELF_SYMBOL_LOCAL = 0x1;        // .local, group signatures
inline constexpr uint8_t ELF_SYMBOL_RENAME = 0x2;       // takes its version name
inline constexpr uint8_t ELF_SYMBOL_BAD_VERSION = 0x4;  // dropped after an error
inline constexpr uint8_t ELF_SYMBOL_VISIBILITY_SHIFT = 3;  // 2 bits: 0 keep, 1 local, 2 hidden, 3 remove
// A .size that was not constant when given, with the statement's place for
// the message should it stay so.
struct elf_pending_size {
  asm_expr value;
  const char *file;
  unsigned line;
};

// Its flag byte (ELF_SYMBOL_*) sits in the record; the rest, which few
// symbols have, in a record of its own made when first needed: a source of
// many local labels makes a full symbol of each it relocates against.
struct asm_symbol_format_data {
  elf_pending_size *pending_size;  // a .size that was not constant when given
  elf_version_name *versions;  // newest first
};

// The full form.
struct asm_symbol {
  uint32_t flags;  // SYMBOL_SMALL_FORM is always clear here
  uint8_t format_flags;  // ELF_SYMBOL_*
  vexa_symbol *vsym;
  asm_expr value;
  asm_symbol *next;
  asm_symbol *previous;
  asm_frag *frag;
  asm_symbol_format_data *format_data;  // null until a pending size or a version
};

// The small form, for local labels that nothing but a branch or a fixup
// inside their own section needs. Once converted, `section` is the register
// section and `full` answers for it.
struct asm_local_symbol {
  uint32_t flags;  // SYMBOL_SMALL_FORM always set; SYMBOL_RESOLVED
  asm_section *section;
  const char *name;
  union {
    asm_frag *frag;
    asm_symbol *full;
  };
  uint64_t value;
};

// The two forms: the flags word comes first in both records.
inline bool symbol_is_small(const asm_symbol *symbol) {
  return (*reinterpret_cast<const uint32_t *>(symbol) & SYMBOL_SMALL_FORM) != 0;
}
inline asm_local_symbol *small_form(asm_symbol *symbol) {
  return reinterpret_cast<asm_local_symbol *>(symbol);
}
// A converted small symbol is parked in the register section; its full form
// answers for it from then on.
inline bool small_converted(const asm_local_symbol *symbol) {
  return symbol->section == reg_section && reg_section != nullptr;
}
// The full record that answers for a symbol, or null for an unconverted small
// symbol.
inline asm_symbol *full_or_null(asm_symbol *symbol) {
  if (!symbol_is_small(symbol)) return symbol;
  asm_local_symbol *l = small_form(symbol);
  return small_converted(l) ? l->full : nullptr;
}

// ---------------------------------------------------------------------------
// Run-wide state

// Settings of the command line that the symbol table reads.
extern bool flag_keep_locals;           // -L: local labels go to the output
extern bool flag_strip_local_absolute;  // --strip-local-absolute

// The symbol chain in definition order (full symbols only).
extern asm_symbol *symbol_chain_first;
extern asm_symbol *symbol_chain_last;

// The symbol of the absolute section (value 0).
extern asm_symbol absolute_symbol;
// dot_symbol_init builds the symbol that stands for "." and stores it in the
// reader's location_symbol (read.h). It is never cloned and in no table.

// Set by object writing once the output symbol table is built: a chained
// symbol made after that is an internal error.
extern bool symbol_table_frozen;
// Counts every symbol record made (full, small or clone); a caller compares
// two readings to learn whether some work made any.
extern unsigned long symbols_made;
// Counts the lookups of names in the symbol tables, alike.
extern unsigned long symbol_lookups;

// Off while reading and relaxing; on for the final symbol pass. With it off
// resolution changes nothing and reports nothing.
extern bool finalize_symbols;

// ---------------------------------------------------------------------------
// Creation

// A copy of name in the long-lived stack; a null name is an internal error.
char *save_symbol_name(const char *name);
asm_symbol *symbol_new_unchained(const char *name, asm_section *section, uint64_t value,
                                 asm_frag *frag);
asm_symbol *symbol_new(const char *name, asm_section *section, uint64_t value, asm_frag *frag);
// A small symbol, entered in the local name table.
asm_symbol *local_symbol_new(const char *name, asm_section *section, uint64_t value,
                             asm_frag *frag);
asm_symbol *symbol_new_undefined(const char *name);
// Chained temporaries named ".L0 " (the blank keeps them local and out of
// reach of source text).
asm_symbol *symbol_temp_at(asm_section *section, uint64_t value, asm_frag *frag);
asm_symbol *symbol_temp_here();
asm_symbol *symbol_temp_here_octets();
asm_symbol *symbol_temp_undefined();
// Whether the symbol is one of those temporaries (or an expression's own
// symbol), which no source named.
bool symbol_is_temporary(asm_symbol *symbol);
// The name a message shows for a symbol: its own, or for a temporary the
// first source symbol its value refers to, an undefined one before any
// other; "" when it refers to none.
const char *symbol_shown_name(asm_symbol *symbol);
// A copy of a symbol. With replace it takes the original's place in the chain
// and the name table and the original becomes a shadow; without, the copy is
// the shadow. Earlier references keep the original.
asm_symbol *symbol_clone(asm_symbol *symbol, bool replace);
// Turns a small symbol into a full one on the chain; the full form answers.
asm_symbol *local_symbol_convert(asm_symbol *symbol);

// Start-up (also resets everything for a new run in one process).
void symbol_begin();
void dot_symbol_init();

// ---------------------------------------------------------------------------
// Lookup

asm_symbol *symbol_lookup_exact_noref(const char *name, bool noref);
asm_symbol *symbol_lookup_noref(const char *name, bool noref);
asm_symbol *symbol_lookup(const char *name);
asm_symbol *symbol_lookup_exact(const char *name);
// The symbol of that name, made undefined (small for a local-label name
// without -L) when absent.
asm_symbol *symbol_lookup_or_new(const char *name);
void symbol_table_enter(asm_symbol *symbol);
// Whether a name is a local-label name for the output format.
bool local_label_name_p(const char *name);
// Calls function(symbol) for every small symbol made and not yet converted,
// in the order they were made.
void symbols_for_each_small(void (*function)(asm_symbol *symbol));
// Calls function(name, symbol) for every small symbol not yet converted.
void symbols_traverse_small(void (*function)(const char *key, void *value));
// The symbol at the end of a chain of weak-reference aliases (where a loop
// of them closes, for a loop).
asm_symbol *weakref_final_target(asm_symbol *symbol);

// ---------------------------------------------------------------------------
// The chain

void symbol_append(asm_symbol *add, asm_symbol *after, asm_symbol **first, asm_symbol **last);
void symbol_insert(asm_symbol *add, asm_symbol *before, asm_symbol **first, asm_symbol **last);
asm_symbol *symbol_remove(asm_symbol *symbol, asm_symbol **first, asm_symbol **last);
void symbol_clear_list_pointers(asm_symbol *symbol);
asm_symbol *symbol_next(asm_symbol *symbol);
asm_symbol *symbol_previous(asm_symbol *symbol);
bool symbol_chain_contains(asm_symbol *symbol, asm_symbol *first, asm_symbol *last);
void verify_symbol_chain(asm_symbol *first, asm_symbol *last);

// ---------------------------------------------------------------------------
// Accessors

const char *S_GET_NAME(asm_symbol *symbol);
void S_SET_NAME(asm_symbol *symbol, const char *name);
bool S_IS_NAMELESS(asm_symbol *symbol);
asm_section *S_GET_SEGMENT(asm_symbol *symbol);
void S_SET_SEGMENT(asm_symbol *symbol, asm_section *section);
void S_SET_VALUE(asm_symbol *symbol, uint64_t value);
// The value, resolved when needed; "attempt to get value of unresolved
// symbol" when it is not a constant.
uint64_t S_GET_VALUE(asm_symbol *symbol);
bool S_IS_EXTERNAL(asm_symbol *symbol);
bool S_IS_WEAK(asm_symbol *symbol);
bool S_IS_WEAKREFR(asm_symbol *symbol);
bool S_IS_WEAKREFD(asm_symbol *symbol);
bool S_IS_COMMON(asm_symbol *symbol);
bool S_IS_DEFINED(asm_symbol *symbol);
// The value may not be folded: indirect functions, undefined and common
// symbols, and with strict also weak and global ones.
bool S_FORCE_RELOC(asm_symbol *symbol, bool strict);
bool S_IS_DEBUG(asm_symbol *symbol);
bool S_IS_FUNCTION(asm_symbol *symbol);
bool symbol_section_p(asm_symbol *symbol);
bool S_IS_REDEFINABLE(asm_symbol *symbol);
bool S_IS_VOLATILE(asm_symbol *symbol);
bool S_IS_FORWARD_REF(asm_symbol *symbol);
// Left out of the output symbol table unless something needs it (labels.cc).
bool S_IS_LOCAL(asm_symbol *symbol);
void S_SET_EXTERNAL(asm_symbol *symbol);
void S_CLEAR_EXTERNAL(asm_symbol *symbol);
void S_SET_WEAK(asm_symbol *symbol);
void S_SET_WEAKREFR(asm_symbol *symbol);
void S_CLEAR_WEAKREFR(asm_symbol *symbol);
void S_SET_WEAKREFD(asm_symbol *symbol);
void S_CLEAR_WEAKREFD(asm_symbol *symbol);
void S_SET_THREAD_LOCAL(asm_symbol *symbol);
void S_SET_VOLATILE(asm_symbol *symbol);
void S_CLEAR_VOLATILE(asm_symbol *symbol);
void S_SET_FORWARD_REF(asm_symbol *symbol);

void symbol_mark_used(asm_symbol *symbol);
void symbol_clear_used(asm_symbol *symbol);
bool symbol_used_p(asm_symbol *symbol);
void symbol_mark_used_in_reloc(asm_symbol *symbol);
void symbol_clear_used_in_reloc(asm_symbol *symbol);
bool symbol_used_in_reloc_p(asm_symbol *symbol);
void symbol_mark_mri_common(asm_symbol *symbol);
void symbol_clear_mri_common(asm_symbol *symbol);
bool symbol_mri_common_p(asm_symbol *symbol);
void symbol_mark_written(asm_symbol *symbol);
void symbol_clear_written(asm_symbol *symbol);
bool symbol_written_p(asm_symbol *symbol);
void symbol_mark_resolved(asm_symbol *symbol);
bool symbol_resolved_p(asm_symbol *symbol);
bool symbol_equated_p(asm_symbol *symbol);
bool symbol_equated_to_reloc_p(asm_symbol *symbol);
bool symbol_constant_p(asm_symbol *symbol);
bool symbol_shadow_p(asm_symbol *symbol);

asm_expr *symbol_get_value_expression(asm_symbol *symbol);
void symbol_set_value_expression(asm_symbol *symbol, const asm_expr *expr);
// Where the constant part lives (the value field of a small symbol).
int64_t *symbol_value_number_ref(asm_symbol *symbol);
asm_frag *symbol_get_frag(asm_symbol *symbol);
void symbol_set_frag(asm_symbol *symbol, asm_frag *frag);
// Places the symbol at the current section, fragment and offset.
void symbol_set_value_now(asm_symbol *symbol);
bool symbol_same_p(asm_symbol *a, asm_symbol *b);
// The full record, or null for a small symbol not yet converted.
asm_symbol *symbol_full_form(asm_symbol *symbol);
vexa_symbol *symbol_get_vexa_symbol(asm_symbol *symbol);
void symbol_set_vexa_symbol(asm_symbol *symbol, vexa_symbol *vsym);
// Where the record keeps its object-file symbol: the slot a relocation of
// the symbol can name (an object's relocations are made once the symbols
// are final).
vexa_symbol **symbol_vexa_symbol_slot(asm_symbol *symbol);
// The format part of a symbol's own (made empty when it has none yet).
asm_symbol_format_data *symbol_get_format_data(asm_symbol *symbol);
void symbol_set_format_data(asm_symbol *symbol, const asm_symbol_format_data *data);
void symbol_copy_attributes(asm_symbol *dest, asm_symbol *src);

// ---------------------------------------------------------------------------
// Values and resolution (symbol-values.cc)

// Resolves the value expression as far as the symbols allow, updating the
// section; with finalize_symbols on stores it and reports problems.
uint64_t resolve_symbol_value(asm_symbol *symbol);
// Resolves every small symbol not yet converted. Each one's value is its
// fragment's address plus its offset and nothing else, so the order they are
// resolved in does not matter: they are taken in the order they were made.
void resolve_small_symbols();
// A one-level view for the expression folder: follows equates, changes
// nothing; false when the value cannot be had now.
bool symbol_snapshot(asm_symbol **symbol, int64_t *value, asm_section **section,
                     asm_frag **frag);
// "invalid operand(s) ..." for an operator over operands of the wrong sections.
void report_op_error(asm_symbol *symbol, asm_symbol *left, int op, asm_symbol *right);
// The symbol to put into an expression now: volatile operands replaced by the
// current holder of their name, forward references by a clone.
asm_symbol *symbol_refresh_forward_refs(asm_symbol *symbol, bool forward);

// ---------------------------------------------------------------------------
// Debugging output

void print_symbol_value(asm_symbol *symbol);
void print_expression(asm_expr *expr);
void symbol_print_statistics(FILE *stream);

// Once the object's symbol table is built (the group signatures and the
// linked-to symbols being the last names looked up) both name tables go back
// to the heap, where the relocations and the library's symbol and string
// tables are built next, instead of fresh pages. A lookup after this finds
// nothing, and the walk over the small symbols (done by then) visits none;
// the symbols themselves and their chain stay.
void symbols_release_name_tables();

// ---------------------------------------------------------------------------
// Object-format hooks on symbols (the ELF format supplies them)

// Every new full symbol: clears its object-format data.
void obj_elf_new_symbol_hook(asm_symbol *symbol);
// The end of symbol_copy_attributes.
void obj_elf_copy_symbol_attrs(asm_symbol *dest, asm_symbol *src);

// The DWARF line code's hook for every label defined.
void loc_emit_for_label(asm_symbol *symbol);
