// The DWARF display's settings, which each host fills in from its command line
// before it displays a file, and the array allocators with a checked size.
#pragma once

#include <cstddef>
#include <cstdint>

// Wide output: long rows stay on one line (-W in yorrick and quirnel). The
// ELF display tool's own displays also read it to lift their 80-column limit.
extern int dwarf_wide;
// Extra consistency warnings (yorrick's -L).
extern int dwarf_lint;
// Additional checks of the range lists (--dwarf-check).
extern int dwarf_extra_checks;
// DIEs at this depth or deeper are not shown; -1 means no limit (--dwarf-depth).
extern int dwarf_depth_limit;
// The display starts with the DIE at this offset; 0 means from the start
// (--dwarf-start).
extern uint32_t dwarf_start_offset;
// The target's address size in bytes, for call frames and encoded pointers.
extern unsigned eh_pointer_size;

// count × size bytes from ostrum_alloc, or null when the product would not fit
// 64 bits. The element size is never 0.
void *alloc_array_or_null(uint64_t count, uint64_t size);
// The same, but a product that does not fit ends the program with status 1
// after "Attempt to allocate an array with an excessive number of elements".
void *alloc_array_or_die(uint64_t count, uint64_t size);
