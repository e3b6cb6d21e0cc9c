// The dynamic relocation sections of input sections: finding or making the
// ".rela<name>" section that carries the dynamic relocations of an input
// section, the test whether a symbol's dynamic relocations touch read-only
// output, and appending one record to such a section.
#pragma once

#include <vexa/elf/elf-link.h>

vexa_section *_vexa_elf_find_dynamic_reloc_section(vexa *handle, vexa_section *section, bool rela);
vexa_section *_vexa_elf_dynamic_reloc_section_for(vexa_section *section, vexa *dynamic_owner, uint32_t align_log2,
                                                  vexa *handle, bool rela);
vexa_section *_vexa_elf_dynreloc_in_readonly_section(elf_link_entry *entry);
// The record must fit in the section's size; one that does not is an internal
// fault: reported, not written, and the answer is false (VEXA_E_BAD_VALUE) so that
// the caller fails the link.
bool _vexa_elf_append_rela(vexa *output, vexa_section *reloc_section, const elf_reloc_entry *record);
bool _vexa_elf_append_rel(vexa *output, vexa_section *reloc_section, const elf_reloc_entry *record);
