// Helpers shared by the collector, the deduplication and the relocation operations of the
// ELF link.
#pragma once

#include "elf-link-internal.h"

#include <cstring>

#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf.h>

namespace elf_gc {

// The library section of an input's ELF section index; null for reserved and missing ones.
inline vexa_section *section_of_index(vexa *input, uint32_t index) {
  const elf_file_data *fd = vexa_is_elf(input) ? elf_tdata(input) : nullptr;
  if (fd == nullptr || fd->section_headers == nullptr || index == 0 || index >= fd->section_count ||
      fd->section_headers[index] == nullptr)
    return nullptr;
  return fd->section_headers[index]->section;
}

inline uint32_t section_type(const vexa_section *s) {
  const elf_section_data *sd = elf_section_data_of(s);
  return sd != nullptr ? sd->this_hdr.sh_type : 0;
}

inline bool just_symbols_input(const vexa *h) {
  return h->first_section != nullptr && h->first_section->info_kind == SECTION_INFO_JUST_SYMS;
}

// The symbol count of an input's symbol table.
inline uint64_t symbol_count(const elf_file_data *fd) {
  return fd->symtab_hdr.sh_entsize != 0 ? fd->symtab_hdr.sh_size / fd->symtab_hdr.sh_entsize : 0;
}

// The relocation-format test of an input's back end against the output's vector.
inline bool relocs_compatible(const elf_backend_data *bed, vexa *input, vexa *output) {
  if (output == nullptr) return false;
  if (bed->reloc_format_compatible != nullptr) return bed->reloc_format_compatible(input->target, output->target);
  return _vexa_elf_relocs_compatible_same(input->target, output->target);
}

inline bool starts_with(const char *text, const char *prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Calls fn for each member of a group section's ring, bounded by the input's section count
// so that a ring that does not close ends.
template <typename Fn>
void for_each_member(vexa_section *group, Fn fn) {
  const elf_section_data *gd = elf_section_data_of(group);
  vexa_section *first = gd != nullptr ? gd->next_in_group : nullptr;
  uint64_t limit = group->owner != nullptr ? uint64_t{group->owner->num_sections} + 1 : 1;
  for (vexa_section *m = first; m != nullptr && limit-- != 0;) {
    const elf_section_data *md = elf_section_data_of(m);
    vexa_section *next = md != nullptr ? md->next_in_group : nullptr;
    fn(m);
    m = next;
    if (m == first) break;
  }
}

}  // namespace elf_gc
