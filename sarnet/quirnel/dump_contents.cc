// -s: the contents of each selected section as rows of 16 octets in hex with an
// ASCII column, limited by --start-address and --stop-address.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sarnet/tool_helpers.h>
#include <vexa/arch.h>
#include <vexa/elf/compress.h>
#include <vexa/error.h>
#include <vexa/section.h>
#include <vexa/services.h>

#include "output.h"
#include "quirnel.h"

namespace {

// Raises `width` to the number of digits of `address` once its leading zeros
// are dropped (always keeping one digit).
void widen_for(vexa *handle, uint64_t address, int *width) {
  char text[VEXA_ADDRESS_TEXT_SIZE];
  vexa_format_address(handle, text, address);
  int length = static_cast<int>(strlen(text));
  int zeros = 0;
  while (zeros < length - 1 && text[zeros] == '0') ++zeros;
  if (length - zeros > *width) *width = length - zeros;
}

}  // namespace

void dump_section_contents(vexa *handle, vexa_section *section, void *) {
  if (!(section->flags & CONTENTS)) return;
  if (!section_is_selected(section)) return;
  if (section->size == 0) return;

  uint64_t opb = vexa_section_octets_per_byte(handle, section);
  if (opb == 0) opb = 1;
  const uint64_t vma = section->address;
  const uint64_t units = section->size / opb;

  uint64_t start_offset = 0;
  if (settings.start_address != kNoAddress && settings.start_address >= vma)
    start_offset = settings.start_address - vma;
  uint64_t stop_offset = units;
  if (settings.stop_address != kNoAddress) {
    if (settings.stop_address < vma)
      stop_offset = 0;
    else if (settings.stop_address - vma < units)
      stop_offset = settings.stop_address - vma;
  }
  if (start_offset >= stop_offset) return;

  printf("Contents of section %s:", printable_text(section->name));
  if (settings.file_offsets)
    printf("  (Starting at file offset: 0x%lx)",
           static_cast<unsigned long>(static_cast<uint32_t>(section->file_position + start_offset)));
  printf("\n");

  uint8_t *data = nullptr;
  if (!vexa_get_full_section_contents(handle, section, &data) || !data) {
    // Named with its file (and archive), so that the one of many inputs that
    // failed is found.
    const std::string file = printable_text(message_name_of(handle));
    tool_nonfatal("%s: Reading section %s failed because: %s", file.c_str(), printable_text(section->name),
                  vexa_error_text(vexa_last_error()));
    settings.exit_status = 1;
    free(data);
    return;
  }

  int width = 4;
  widen_for(handle, start_offset + vma, &width);
  widen_for(handle, stop_offset + vma - 1, &width);

  // The library reads the section's stored size; never look past what it read.
  const uint64_t read_size = section->raw_size != 0 ? section->raw_size : section->size;
  const uint64_t stop_octet = std::min(stop_offset * opb, read_size);
  const uint64_t step = 16 / opb ? 16 / opb : 1;
  const int digits = address_digits(handle);
  // Each row is formatted directly into one array and written with one call.
  output_line line;
  for (uint64_t addr = start_offset; addr < stop_offset; addr += step) {
    char *const row = line.room(VEXA_ADDRESS_TEXT_SIZE + 16 * 3 + 8);
    char *p = row;
    *p++ = ' ';
    char *const text = p;
    p = put_address(p, addr + vma, digits);
    const int length = static_cast<int>(p - text);
    if (length > width) {
      memmove(text, text + (length - width), static_cast<size_t>(width));
      p = text + width;
    }
    *p++ = ' ';
    const uint64_t first = addr * opb;
    for (uint64_t j = first; j < first + 16; ++j) {
      if (j < stop_octet) {
        p = put_octet(p, data[j]);
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
      if ((j & 3) == 3) *p++ = ' ';
    }
    *p++ = ' ';
    for (uint64_t j = first; j < first + 16; ++j) {
      if (j >= stop_octet)
        *p++ = ' ';
      else
        *p++ = data[j] >= 32 && data[j] <= 126 ? static_cast<char>(data[j]) : '.';
    }
    *p++ = '\n';
    line.commit(p);
  }
  line.flush();
  free(data);
}
