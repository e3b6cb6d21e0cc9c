// Memory of the host: how the assembler asks for the pages it will fill.
#pragma once

#include <cstdint>

// Before the first input is read: sources of `source_bytes` in all. For a
// large source the heap is reserved ahead in one piece and backed by huge
// pages where the host offers them; a small one changes nothing.
void host_memory_prepare(uint64_t source_bytes);
// Called now and then while reading: heap grown past the reserve is advised
// the same way. Cheap when nothing grew.
void host_memory_follow_heap();
