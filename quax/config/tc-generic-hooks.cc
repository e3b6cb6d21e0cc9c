// Generic forms of the target and object-format hooks that relaxation, fixup
// processing and object writing call. They know no machine-dependent
// fragments and no call-frame or line-table advances; data fixups against
// nothing become bytes, the rest become relocations of the fixup's own code.
// The RISC-V target and the ELF format replace this file as a whole.
#include <cstring>

#include <vexa/handle.h>
#include <vexa/reloc.h>

#include "fixups.h"
#include "messages.h"
#include "subsegs.h"
#include "symbols.h"
#include "write.h"

// ---------------------------------------------------------------------------
// Relaxation and sizing

int64_t md_initial_frag_size(asm_frag *, asm_section *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "md_initial_frag_size");
}

int64_t riscv_relax_branch_frag(asm_section *, asm_frag *, int64_t) { return 0; }

void md_convert_frag(vexa *, asm_section *, asm_frag *) {
  asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "md_convert_frag");
}

// Alignment padding is the fill pattern repeated.
void riscv_fill_alignment(asm_frag *) {}

void riscv_before_output() {}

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
// Fixups

int64_t md_pcrel_base(asm_fixup *fixup) {
  return static_cast<int64_t>(fixup->frag->frag_address + fixup->where);
}

void md_apply_fix(asm_fixup *fixup, int64_t *value, asm_section *) {
  // The applied number is the relocation's addend later.
  fixup->target_number = *value;
  if (fixup->add_symbol != nullptr || fixup->subtract_symbol != nullptr) return;
  if (fixup->size == 0 || fixup->size > 8)
    asm_internal_error("quax/config/tc-generic-hooks", __LINE__, "md_apply_fix");
  number_to_chars_littleendian(fixup->frag->literal + fixup->where, static_cast<uint64_t>(*value),
                               fixup->size);
  fixup->done = 1;
}

vexa_reloc *tc_make_reloc(asm_section *, asm_fixup *fixup) {
  const reloc_howto *howto =
      vexa_howto_for_code(output_handle, static_cast<vexa_reloc_code>(fixup->reloc_code));
  // A difference of symbols needs the target's relocation pairs.
  if (howto == nullptr || fixup->subtract_symbol != nullptr) {
    const char *name = vexa_name_of_reloc_code(fixup->reloc_code);
    asm_error_at(fixup->file, fixup->line, "cannot represent %s relocation in object file",
                 name != nullptr ? name : "unknown");
    return nullptr;
  }
  auto *slot = static_cast<vexa_symbol **>(vexa_pool_alloc(output_handle, sizeof(vexa_symbol *)));
  auto *reloc = static_cast<vexa_reloc *>(vexa_pool_alloc(output_handle, sizeof(vexa_reloc)));
  if (slot == nullptr || reloc == nullptr) asm_fatal("memory exhausted");
  *slot = symbol_get_vexa_symbol(fixup->add_symbol);
  reloc->symbol_ref = slot;
  reloc->site = fixup->frag->frag_address + fixup->where;
  reloc->addend_value = fixup->target_number;
  reloc->howto_ref = howto;
  return reloc;
}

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
