// Helpers shared by the parsing and the output of exception frames.
#pragma once

#include <vexa/link/eh-frame.h>

namespace eh_internal {

// The back end's address size of .eh_frame pointers, or the default.
unsigned address_size_of(vexa *handle, vexa_section *section);
// Whether the back end lets FDE addresses become pc-relative.
bool can_be_relative(vexa *handle, vexa_link_info *info, vexa_section *section);
// The parsed records of a section, or null.
eh_frame_section_info *info_of(const vexa_section *section);
// The entry that holds an input offset (binary search), or null.
eh_frame_entry_info *entry_at(eh_frame_section_info *si, uint64_t offset);
bool is_pc_relative(uint8_t encoding);
bool is_absolute(uint8_t encoding);

}  // namespace eh_internal
