// The DWARF display's settings and its checked array allocators.
#include <dwarf/dwarf.h>

#include <cstdio>

#include <ostrum/alloc.h>

int dwarf_wide = 0;
int dwarf_lint = 0;
int dwarf_extra_checks = 0;
int dwarf_depth_limit = -1;
uint32_t dwarf_start_offset = 0;
unsigned eh_pointer_size = 0;

namespace {

// Counts come from files: the product is checked before anything is allocated.
bool product_fits(uint64_t count, uint64_t size) { return size != 0 && count < UINT64_MAX / size; }

}  // namespace

void *alloc_array_or_null(uint64_t count, uint64_t size) {
  if (!product_fits(count, size) || count * size > SIZE_MAX) return nullptr;
  return ostrum_alloc(static_cast<size_t>(count * size));
}

void *alloc_array_or_die(uint64_t count, uint64_t size) {
  if (!product_fits(count, size) || count * size > SIZE_MAX) {
    std::fflush(stdout);
    // The count is shown as its low 32 bits, as the message always has.
    std::fprintf(stderr, "Attempt to allocate an array with an excessive number of elements: 0x%x\n",
                 static_cast<uint32_t>(count));
    ostrum_exit(1);
  }
  return ostrum_alloc(static_cast<size_t>(count * size));
}
