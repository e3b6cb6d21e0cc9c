// Generic forms of the hooks that relaxation and object writing call for
// call-frame and line-table advances, and of the object-format hooks: no
// advance fragments exist yet, and the object format changes nothing. The
// DWARF code and the ELF format replace them.
#include <cstring>

#include <vexa/handle.h>
#include <vexa/reloc.h>

#include "fixups.h"
#include "messages.h"
#include "subsegs.h"
#include "symbols.h"
#include "write.h"

// ---------------------------------------------------------------------------
// Call-frame and line-table advances

int eh_frame_estimate_size_before_relax(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__,
                     "eh_frame_estimate_size_before_relax");
}
int eh_frame_relax_step(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "eh_frame_relax_step");
}
void eh_frame_convert_frag(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "eh_frame_convert_frag");
}
int line_frag_estimate(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "line_frag_estimate");
}
int line_frag_relax(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "line_frag_relax");
}
void dwarf2dbg_convert_frag(asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "dwarf2dbg_convert_frag");
}
void dwarf2dbg_final_check() {}

// ---------------------------------------------------------------------------
// Object format

bool obj_elf_section_symbol_reloc_ok(const asm_section *section) {
  return section->owner != nullptr && section->own_symbol != nullptr;
}

void obj_elf_adjust_before_reloc_symbols() {}
void obj_elf_adjust_symbol(asm_symbol *, bool *) {}
void obj_elf_finish_symtab() {}
void obj_elf_adjust_file() {}
void obj_elf_adjust_after_relocs() {}
