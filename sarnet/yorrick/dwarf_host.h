// yorrick as the DWARF display's host: which sections a request schedules,
// and the display of one scheduled section.
#pragma once

#include <cstdint>

#include "yorrick.h"

// Adds DUMP_DEBUG for section index when the DWARF selection asks for a
// section of that name.
void schedule_debug_dump(elf_file_view *file, uint32_t index, const char *name);
// The DWARF display of one section (a DUMP_DEBUG request); false when it
// failed.
bool dump_dwarf_section(elf_file_view *file, uint32_t index);
