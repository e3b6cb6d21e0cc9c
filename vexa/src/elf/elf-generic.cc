// The machine-neutral ELF targets: every relocation read from such a file gets
// the class's "UNKNOWN" description (the tools list and copy it, nothing
// interprets it), and the linker refuses inputs that carry relocations.
#include <vexa/elf/elf-syms.h>

#include <vexa/vexa.h>

#include "elf-internal.h"

namespace {

constexpr reloc_howto unknown_howto() {
  reloc_howto h{};
  h.reloc_name = "UNKNOWN";
  return h;
}

} // namespace

const reloc_howto elf32_generic_unknown_howto = unknown_howto();
const reloc_howto elf64_generic_unknown_howto = unknown_howto();

bool elf32_generic_howto_rela(vexa *, vexa_reloc *reloc, elf_reloc_entry *) {
  reloc->howto_ref = &elf32_generic_unknown_howto;
  return true;
}

bool elf64_generic_howto_rela(vexa *, vexa_reloc *reloc, elf_reloc_entry *) {
  reloc->howto_ref = &elf64_generic_unknown_howto;
  return true;
}
