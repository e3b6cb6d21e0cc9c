// The "verilog" format: memory images in the text form hardware-description
// memory loaders read ("@" address lines followed by lines of hex data).
// Output only: the format cannot be recognised and has no symbols.
#include <cstring>

#include <vexa/arch.h>
#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

#include "textfmt.h"
#include "textrec.h"

// Collects section contents in memory and prints them as address and data lines when the file is
// written. Preparing the object must come first, because it creates the list on the handle that
// section writes insert into. Chunks are sorted by load address, so sections may arrive in any
// order. This width is global and is read at the final write, so it applies to all chunks of that
// file.
uint32_t vexa_verilog_data_width = 1;

bool verilog_prepare_object(vexa *handle)
{
  auto *list = static_cast<_vexa_chunk_list *>(vexa_pool_zalloc(handle, sizeof(_vexa_chunk_list)));
  if (list == nullptr)
    return false;
  handle->format_data = list;
  return true;
}

bool verilog_set_machine(vexa *handle, uint32_t arch, uint32_t machine)
{
  if (arch == VEXA_ARCH_UNKNOWN) {
    handle->arch = &vexa_unknown_arch;
    return true;
  }
  return _vexa_generic_set_arch_mach(handle, static_cast<vexa_architecture>(arch), machine);
}

bool verilog_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                                 uint64_t count)
{
  auto *chunk = static_cast<_vexa_data_chunk *>(vexa_pool_zalloc(handle, sizeof(_vexa_data_chunk)));
  if (chunk == nullptr)
    return false;
  // Empty writes and sections without both ALLOC and LOAD succeed but add nothing to the image.
  if (count == 0 || (section->flags & (ALLOC | LOAD)) != (ALLOC | LOAD))
    return true;
  auto *copy = static_cast<unsigned char *>(vexa_pool_alloc(handle, count));
  if (copy == nullptr)
    return false;
  // The data is printed only later, so the chunk needs its own copy in case the caller reuses the
  // buffer.
  std::memcpy(copy, data, count);
  chunk->data = copy;
  chunk->size = count;
  chunk->address = section->load_address + offset;
  _vexa_chunk_insert(static_cast<_vexa_chunk_list *>(handle->format_data), chunk);
  return true;
}

bool verilog_write_file(vexa *handle)
{
  auto *list = static_cast<_vexa_chunk_list *>(handle->format_data);
  unsigned width = vexa_verilog_data_width == 0 ? 1 : vexa_verilog_data_width;
  for (_vexa_data_chunk *chunk = list ? list->head : nullptr; chunk != nullptr; chunk = chunk->next) {
    // The address line holds 32 bits; an address that needs more would be
    // written at the wrong place.
    if (!_vexa_fits_32bit_field(chunk->address)) {
      _vexa_report_error("%pB 64-bit address %#llx out of range for Verilog file", handle,
                         static_cast<unsigned long long>(chunk->address));
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    char line[64];
    size_t n = _vexa_verilog_format_address(line, chunk->address);
    if (!_vexa_text_write(handle, line, n))
      return false;
    // Each line takes up to 16 bytes: a chunk of 20 gives lines of 16 and 4 under one address
    // line.
    for (uint64_t done = 0; done < chunk->size;) {
      size_t take = chunk->size - done < 16 ? static_cast<size_t>(chunk->size - done) : 16;
      n = _vexa_verilog_format_data(line, chunk->data + done, take, width);
      if (!_vexa_text_write(handle, line, n))
        return false;
      done += take;
    }
  }
  return true;
}
