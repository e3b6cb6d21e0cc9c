// Adding an input of a machine-neutral ELF vector to a link: relocations of
// an unknown machine cannot be applied, so a relocatable input is refused,
// once per relocated section so that the user sees every one of them.
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-syms.h>

#include <vexa/vexa.h>

#include "elf-internal.h"

namespace {

struct refusal {
  const char *format;
  bool refused;
};

void check_section(vexa *h, vexa_section *section, refusal *state) {
  if ((section->flags & RELOC) == 0) return;
  const elf_file_data *fd = elf_tdata(h);
  _vexa_report_error(state->format, h, fd != nullptr ? static_cast<int>(fd->header.e_machine) : 0);
  vexa_set_error(VEXA_E_WRONG_FORMAT);
  state->refused = true;
}

bool enter_symbols(vexa *h, vexa_link_info *info, const char *format) {
  refusal state{format, false};
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section)
    check_section(h, s, &state);
  if (state.refused) return false;
  return elf_link_add_object_symbols(h, info);
}

} // namespace

void elf32_generic_reloc_check(vexa *h, vexa_section *section, void *refused) {
  refusal state{"%pB: relocations in generic ELF (EM: %d)", false};
  check_section(h, section, &state);
  if (state.refused) *static_cast<bool *>(refused) = true;
}

void elf64_generic_reloc_check(vexa *h, vexa_section *section, void *refused) {
  refusal state{"%pB: Relocations in generic ELF (EM: %d)", false};
  check_section(h, section, &state);
  if (state.refused) *static_cast<bool *>(refused) = true;
}

bool elf32_generic_enter_symbols(vexa *h, vexa_link_info *info) {
  return enter_symbols(h, info, "%pB: relocations in generic ELF (EM: %d)");
}

bool elf64_generic_enter_symbols(vexa *h, vexa_link_info *info) {
  return enter_symbols(h, info, "%pB: Relocations in generic ELF (EM: %d)");
}
