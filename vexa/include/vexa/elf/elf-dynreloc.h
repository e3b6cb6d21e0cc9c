// The dynamic relocation sections of input sections: finding or making the
// ".rela<name>" section that carries the dynamic relocations of an input
// section, the test whether a symbol's dynamic relocations touch read-only
// output, and appending one record to such a section.
#pragma once

#include <vexa/elf/elf-link.h>

vexa_section *_vexa_elf_find_dynamic_reloc_section(vexa *handle, vexa_section *section, bool rela);
// Where the scan would have made the dynamic relocation sections it does not make: see
// _vexa_elf_pass_dynamic_reloc_section.
struct elf_dynreloc_places;
// The section of SECTION, made in DYNAMIC_OWNER when it has none. With PLACES, a section
// made for a name passed over before goes where it would have been made then.
vexa_section *_vexa_elf_dynamic_reloc_section_for(vexa_section *section, vexa *dynamic_owner, uint32_t align_log2,
                                                  vexa *handle, bool rela, elf_dynreloc_places *places = nullptr);
// A scan that finds a section's counted sites can never get a record (the sizing drops
// them all) need not make its dynamic relocation section: in a C++ executable most are
// such. Another section of the same name may still need one later, whose place among the
// owner's sections must then be the one this section would have given it (the order of
// the records in the output follows that list): this notes the place, the owner's last
// section now, unless the name has a section or a place already. False when out of memory.
bool _vexa_elf_pass_dynamic_reloc_section(elf_dynreloc_places **places, vexa_section *section,
                                          vexa *dynamic_owner, vexa *handle, bool rela);
// Frees the noted places (a no-op for none); to be called once no scan follows.
void _vexa_elf_release_dynreloc_places(elf_dynreloc_places **places);
vexa_section *_vexa_elf_dynreloc_in_readonly_section(elf_link_entry *entry);
// The record must fit in the section's size; one that does not is an internal
// fault: reported, not written, and the answer is false (VEXA_E_BAD_VALUE) so that
// the caller fails the link.
bool _vexa_elf_append_rela(vexa *output, vexa_section *reloc_section, const elf_reloc_entry *record);
bool _vexa_elf_append_rel(vexa *output, vexa_section *reloc_section, const elf_reloc_entry *record);
