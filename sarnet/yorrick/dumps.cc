// The section dumps: hex (-x), relocated hex (-R) and strings (-p), with -z
// decompressing the contents first, and the DWARF and CTF displays.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <unordered_map>

#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <ostrum/chars.h>

#include "dwarf_host.h"
#include "relocs.h"
#include "yorrick.h"

namespace {

enum : uint32_t { SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9 };
constexpr uint64_t SHF_COMPRESSED = 0x800;

// The contents of a section to dump; null when there are none (has_data
// tells whether that is a failure).
uint8_t *read_section_for_dump(const elf_section_header *section, elf_file_view *file, bool *failed) {
  *failed = false;
  if (section->sh_size == 0 || section->sh_type == SHT_NOBITS) {
    std::printf("Section '%s' has no data to dump.\n", section_display_name(file, section));
    return nullptr;
  }
  auto *data = static_cast<uint8_t *>(
      read_file_data(nullptr, file, section->sh_offset, 1, section->sh_size, "section contents"));
  if (data == nullptr) *failed = true;
  return data;
}

// Replaces *data (size *size) by the decompressed contents, or keeps it when
// the section is not compressed. *start is where the dumped bytes begin in
// the buffer the caller frees. False after a message.
bool decompress_for_dump_if_asked(elf_file_view *file, const elf_section_header *section, uint8_t **buffer,
                                  uint8_t **start, uint64_t *size) {
  *start = *buffer;
  if (!decompress_for_dump) return true;
  uint64_t expected = 0;
  uint8_t *data = *buffer;
  uint64_t n = *size;
  if (section->sh_flags & SHF_COMPRESSED) {
    compression_header header{};
    const unsigned header_size = read_compression_header(&header, data, n);
    if (header_size == 0) return false;
    if (header.ch_type != 1) {
      elf_warn("section '%s' has unsupported compress type: %d\n", section_display_name(file, section),
               static_cast<int>(header.ch_type));
      return false;
    }
    data += header_size;
    n -= header_size;
    expected = header.ch_size;
  } else if (n > 12 && std::memcmp(data, "ZLIB", 5) == 0) {
    for (int i = 4; i < 12; ++i) expected = (expected << 8) | data[i];
    data += 12;
    n -= 12;
  } else {
    return true;
  }
  if (expected == 0) {
    // Nothing to inflate: the contents as read are dumped.
    return true;
  }
  uint8_t *inflated = data;
  uint64_t inflated_size = n;
  if (!inflate_section(&inflated, expected, &inflated_size)) {
    elf_error("Unable to decompress section %s\n", section_display_name(file, section));
    return false;
  }
  std::free(*buffer);
  *buffer = inflated;
  *start = inflated;
  *size = expected;
  return true;
}

bool has_relocations_against(elf_file_view *file, const elf_section_header *section) {
  return relocation_section_for(file, static_cast<uint64_t>(section - file->sections)) != nullptr;
}

bool dump_section_bytes(elf_section_header *section, elf_file_view *file, bool relocate) {
  bool failed = false;
  uint8_t *buffer = read_section_for_dump(section, file, &failed);
  if (buffer == nullptr) return !failed;
  std::printf("\nHex dump of section '%s':\n", section_display_name(file, section));
  uint64_t size = section->sh_size;
  uint8_t *data = nullptr;
  if (!decompress_for_dump_if_asked(file, section, &buffer, &data, &size)) {
    std::free(buffer);
    return false;
  }
  if (relocate) {
    if (!apply_section_relocations(file, section, data, size, nullptr, nullptr)) {
      std::free(buffer);
      return false;
    }
  } else if (has_relocations_against(file, section)) {
    std::fputs(" NOTE: This section has relocations against it, but these have NOT been applied to this dump.\n",
               stdout);
  }
  print_hex_rows(data, size, section->sh_addr);
  std::free(buffer);
  return true;
}

bool dump_section_strings(elf_section_header *section, elf_file_view *file) {
  bool failed = false;
  uint8_t *buffer = read_section_for_dump(section, file, &failed);
  if (buffer == nullptr) return !failed;
  std::printf("\nString dump of section '%s':\n", section_display_name(file, section));
  uint64_t size = section->sh_size;
  uint8_t *data = nullptr;
  if (!decompress_for_dump_if_asked(file, section, &buffer, &data, &size)) {
    std::free(buffer);
    return false;
  }
  if (has_relocations_against(file, section))
    std::fputs("  Note: This section has relocations against it, but these have NOT been applied to this dump.\n",
               stdout);
  bool found = false;
  bool continuation = false;  // the previous string ended in a newline with more text after it
  uint64_t at = 0;
  while (at < size) {
    if (!ostrum_char_is(data[at], OSTRUM_CHAR_PRINT)) {
      ++at;
      continuation = false;
      continue;
    }
    if (continuation)
      std::fputs("            ", stdout);
    else
      std::printf("  [%6" PRIx64 "]  ", at);
    found = true;
    continuation = false;
    bool ended_by_newline = false;
    while (at < size && data[at] != 0) {
      if (data[at] == '\n') {
        std::fputs("\\n\n", stdout);
        ++at;
        ended_by_newline = true;
        continuation = at < size && data[at] != 0;
        break;
      }
      // A whole character or its escaped form: never a lone byte of one
      // (the terminal would take the next bytes as its rest).
      const shown_char shown = show_file_char(reinterpret_cast<const char *>(data + at), size - at);
      std::fwrite(shown.text, 1, shown.text_size, stdout);
      at += shown.length;
    }
    if (!ended_by_newline) std::putchar('\n');
  }
  if (!found) std::fputs("  No strings found in this section.", stdout);
  std::putchar('\n');
  std::free(buffer);
  return true;
}

}  // namespace

void print_hex_rows(const uint8_t *data, uint64_t size, uint64_t address) {
  for (uint64_t at = 0; at < size; at += 16, address += 16) {
    const uint64_t row = size - at < 16 ? size - at : 16;
    std::printf("  0x%8.8" PRIx64 " ", address);
    for (uint64_t j = 0; j < 16; ++j) {
      if (j < row)
        std::printf("%2.2x", data[at + j]);
      else
        std::fputs("  ", stdout);
      if ((j & 3) == 3) std::putchar(' ');
    }
    for (uint64_t j = 0; j < row; ++j) {
      const uint8_t c = data[at + j];
      std::putchar(c >= 0x20 && c < 0x7f ? c : '.');
    }
    std::putchar('\n');
  }
  std::putchar('\n');
}

bool display_section_dumps(elf_file_view *file) {
  bool result = true;
  const unsigned shnum = file->header.e_shnum;
  if (named_dumps != nullptr) {
    // The names asked for, each with the dumps asked of it, meet the section
    // table in one walk: a walk of the table for each name made a dump of
    // many sections grow with the square of them.
    struct wanted {
      uint8_t bits = 0;
      bool matched = false;
    };
    std::unordered_map<std::string_view, wanted> names;
    for (const named_dump_request *r = named_dumps; r != nullptr; r = r->next) names[r->name].bits |= r->bits;
    for (unsigned i = 0; file->sections != nullptr && i < shnum; ++i) {
      auto found = names.find(section_name(file, &file->sections[i]));
      if (found == names.end()) continue;
      set_dump_request(&file->dump_requests, i, found->second.bits);
      found->second.matched = true;
    }
    for (const named_dump_request *r = named_dumps; r != nullptr; r = r->next)
      if (!names[r->name].matched) elf_warn("Section '%s' was not dumped because it does not exist!\n", r->name);
  }
  const dump_request_table &requests = file->dump_requests;
  for (uint32_t i = 0; file->sections != nullptr && i < shnum && i < requests.length; ++i) {
    const uint8_t bits = requests.entries[i];
    elf_section_header *section = &file->sections[i];
    if ((bits & DUMP_HEX) && !dump_section_bytes(section, file, false)) result = false;
    if ((bits & DUMP_RELOCATED) && !dump_section_bytes(section, file, true)) result = false;
    if ((bits & DUMP_STRING) && !dump_section_strings(section, file)) result = false;
    if ((bits & DUMP_DEBUG) && !dump_dwarf_section(file, i)) result = false;
    if ((bits & DUMP_CTF) && !dump_ctf_section(file, section)) result = false;
  }
  for (uint32_t i = shnum; i < requests.length; ++i) {
    if (requests.entries[i] != 0) {
      elf_warn("Section %u was not dumped because it does not exist!\n", i);
      result = false;
    }
  }
  return result;
}
