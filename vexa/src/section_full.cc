// Whole-contents reads with a fresh heap buffer. Kept apart from the section
// core so that only programs which read whole sections pull in the
// decompression code.

#include <vexa/compress.h>
#include <vexa/section.h>

bool vexa_fetch_full_contents_alloc(vexa *handle, vexa_section *section, uint8_t **buffer) {
  *buffer = nullptr;
  return vexa_get_full_section_contents(handle, section, buffer);
}
