// Section contents with their relocations applied, outside a link (the
// debug-information readers and the tools use it on relocatable objects).
#pragma once

#include <cstdint>

#include <vexa/types.h>

// The contents of ORDER's input section with relocations applied, through the
// relocated_section_bytes slot of the section owner's vector (or OUTPUT's
// when the order has no owned section); null on failure.
uint8_t *vexa_relocated_section_contents(vexa *output, vexa_link_info *info, vexa_link_order *order,
                                         uint8_t *buffer, bool relocatable, vexa_symbol **symbols);

// SECTION of HANDLE relocated as a throw-away link with quiet callbacks would
// place it; plain contents unless HANDLE is a relocatable object and the
// section has relocations. BUFFER may be null (a heap buffer of the larger of
// the raw and cooked sizes is made and answered); SYMBOLS may be null (the
// handle's own symbols are read). The sections' output fields and the
// handle's link slot are put back before it answers.
uint8_t *vexa_relocated_contents_standalone(vexa *handle, vexa_section *section, uint8_t *buffer,
                                            vexa_symbol **symbols);

// True when SIZE bytes of SECTION's stored contents can be in HANDLE's file:
// a size from a damaged header that claims more than the file holds is
// refused (error "file truncated") before a buffer is made for it. Sections
// without stored bytes, made by the linker or compressed (their sizes were
// checked against the stored bytes) always pass.
bool _vexa_stored_size_fits(vexa *handle, const vexa_section *section, uint64_t size);
