// Whole-contents reads with a fresh heap buffer. Kept apart from the section
// core so that only programs which read whole sections pull in the
// decompression code.

#include <vexa/elf/compress.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>

namespace {

// A section without file contents reads as zeros, and nothing in the file
// bounds the size its header claims. A whole-contents buffer larger than this
// is refused rather than attempted: a hostile header would otherwise make the
// reader ask for terabytes.
constexpr uint64_t kMaxZeroFilledBytes = uint64_t{1} << 30;

}  // namespace

bool vexa_fetch_full_contents_alloc(vexa *handle, vexa_section *section, uint8_t **buffer) {
  *buffer = nullptr;
  uint64_t size = (handle->direction != VEXA_DIR_WRITE && section->raw_size != 0) ? section->raw_size
                                                                                  : section->size;
  if (!(section->flags & (CONTENTS | LINKER_MADE)) && section->compression_state == COMPRESS_SECTION_NONE &&
      size > kMaxZeroFilledBytes) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    _vexa_report_error("error: %pB(%pA) is too large (%#llx bytes)", handle, section,
                       static_cast<unsigned long long>(size));
    return false;
  }
  return vexa_get_full_section_contents(handle, section, buffer);
}
