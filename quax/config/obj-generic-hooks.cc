// Generic forms of the object-format hooks on symbols, and of the line
// table's label hook, for a core without the ELF format and DWARF line
// information: they keep a symbol's format data consistent and do nothing
// else. The ELF object format supplies the full hooks in their place.

#include <cstring>

#include "symbols.h"

void obj_elf_new_symbol_hook(asm_symbol *symbol) {
  symbol->format_data.pending_size = nullptr;
  symbol->format_data.versions = nullptr;
}

void obj_elf_copy_symbol_attrs(asm_symbol *dest, asm_symbol *src) {
  // An equate takes over the pending .size of its target.
  asm_expr *from = src->format_data.pending_size;
  if (!from) {
    dest->format_data.pending_size = nullptr;
    return;
  }
  if (!dest->format_data.pending_size)
    dest->format_data.pending_size = static_cast<asm_expr *>(
        ostrum_object_stack_alloc(&asm_long_lived_stack, sizeof(asm_expr)));
  *dest->format_data.pending_size = *from;
}

void loc_emit_for_label(asm_symbol *) {}
