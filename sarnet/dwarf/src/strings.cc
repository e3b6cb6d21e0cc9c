// The string fetchers every display turns references into names with, the
// dump of a string section and the string-offsets tables.
#include <cstdio>
#include <cstring>
#include <string>

#include <elfhelp/shown_text.h>

#include "dwarf_internal.h"

const char *dwarf_shown(const char *text, size_t length) {
  // A few at a time: one printf may show several texts.
  static std::string ring[8];
  static unsigned next = 0;
  std::string &out = ring[next++ % 8];
  out.clear();
  if (text == nullptr) return "";
  append_shown_text(out, text, length == static_cast<size_t>(-1) ? std::strlen(text) : strnlen(text, length));
  return out.c_str();
}

namespace {

const dwarf_section_image &entry(int index) { return dwarf_display_table[index].image; }

// The text at offset, or null when no NUL ends it within the section.
const char *terminated_at(const dwarf_section_image &s, uint64_t offset) {
  if (std::memchr(s.start + offset, 0, s.size - offset) == nullptr) return nullptr;
  return reinterpret_cast<const char *>(s.start + offset);
}

const char *string_in(int index, uint64_t offset, const char *missing, const char *form, const char *unterminated) {
  const dwarf_section_image &s = entry(index);
  if (s.start == nullptr) return missing;
  if (offset >= s.size) {
    elf_warn("%s offset too big: %s\n", form, value_text('x', offset, 0));
    return "<offset is too big>";
  }
  const char *text = terminated_at(s, offset);
  return text != nullptr ? text : unterminated;
}

}  // namespace

const char *str_at(uint64_t offset) {
  return string_in(DISP_DEBUG_STR, offset, "<no .debug_str section>", "DW_FORM_strp",
                   "<no NUL byte at end of .debug_str section>");
}

const char *line_str_at(uint64_t offset) {
  return string_in(DISP_DEBUG_LINE_STR, offset, "<no .debug_line_str section>", "DW_FORM_line_strp",
                   "<no NUL byte at end of .debug_line_str section>");
}

namespace {

// The string at a .debug_str offset read from the offsets table.
const char *indexed_string(const dwarf_section_image &strings, uint64_t stored) {
  const uint64_t string_offset = stored - strings.address;
  if (string_offset >= strings.size) {
    elf_warn("DW_FORM_GNU_str_index indirect offset too big: %s\n", value_text('x', string_offset, 0));
    return "<indirect index offset is too big>";
  }
  const char *text = terminated_at(strings, string_offset);
  return text != nullptr ? text : "<no NUL byte at end of section>";
}

}  // namespace

const char *str_by_index(uint64_t index, const cu_tu_set *set, uint64_t offset_size, bool dwo, uint64_t base) {
  const dwarf_section_image &offsets = entry(dwo ? DISP_DEBUG_STR_OFFSETS_DWO : DISP_DEBUG_STR_OFFSETS);
  const dwarf_section_image &strings = entry(dwo ? DISP_DEBUG_STR_DWO : DISP_DEBUG_STR);
  if (offsets.start == nullptr) return dwo ? "<no .debug_str_offsets.dwo section>" : "<no .debug_str_offsets section>";
  if (strings.start == nullptr) return dwo ? "<no .debug_str.dwo section>" : "<no .debug_str section>";
  const uint8_t *end = offsets.start + offsets.size;
  if (base != ~uint64_t{0} && set == nullptr && (offset_size == 4 || offset_size == 8)) {
    // The unit's own contribution: its entries start at its base, which follows the
    // contribution's header; the section holds one contribution per unit.
    if (index >= UINT64_MAX / offset_size || base > offsets.size ||
        index * offset_size >= offsets.size - base || offsets.size - base - index * offset_size < offset_size) {
      elf_warn("DW_FORM_GNU_str_index offset too big: %s vs %s\n", value_text('x', index, 0),
               value_text('x', offsets.size, 0));
      return "<index offset is too big>";
    }
    const uint8_t *slot = offsets.start + base + index * offset_size;
    return indexed_string(strings, read_bounded(slot, static_cast<unsigned>(offset_size), end));
  }
  const uint8_t *p = offsets.start;
  uint64_t length = read_bounded_advance(p, 4, end);
  if (length == 0xffffffff) {
    if (offset_size != 8) elf_warn("Expected offset size of 8 but given %s", value_text('x', offset_size, 0));
    length = read_bounded_advance(p, 8, end);
  } else if (offset_size != 4) {
    elf_warn("Expected offset size of 4 but given %s", value_text('x', offset_size, 0));
  }
  const uint8_t *table;
  if (length == 0) {
    table = offsets.start;
    length = offsets.size;
  } else {
    p += 4;  // version and padding
    table = p;
    const uint64_t start = static_cast<uint64_t>(table - offsets.start);
    const uint64_t slack = offset_size == 8 ? 16 : 8;
    // Both sides in 64 bits, so a huge length cannot wrap the comparison.
    if ((offset_size == 4 || offset_size == 8) && length < UINT64_MAX - start && start + length + slack < offsets.size) {
      elf_warn("index table size is too small %s vs %s\n", value_text('x', length, 0), value_text('x', offsets.size, 0));
      return "<table too small>";
    }
  }
  if (offset_size != 0 && index >= UINT64_MAX / offset_size) {
    elf_warn("DW_FORM_GNU_str_index offset too big: %s vs %s\n", value_text('x', index, 0), value_text('x', length, 0));
    return "<index offset is too big>";
  }
  uint64_t index_offset = index * offset_size;
  // DW_SECT_STR_OFFSETS (6): where this unit's part of the table starts.
  if (set != nullptr) index_offset += set->section_offsets[6];
  if (index_offset >= length) {
    elf_warn("DW_FORM_GNU_str_index offset too big: %s vs %s\n", value_text('x', index_offset, 0),
             value_text('x', length, 0));
    return "<index offset is too big>";
  }
  const uint8_t *slot = bytes_left(table, end) > index_offset ? table + index_offset : end;
  return indexed_string(strings, read_bounded(slot, static_cast<unsigned>(offset_size), end));
}

int display_string_section(dwarf_section_image *section, void *) {
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return 0;
  }
  print_section_heading(section);
  const uint8_t *data = section->start;
  uint64_t address = section->address;
  uint64_t left = section->size;
  while (left > 0) {
    const unsigned row = left < 16 ? static_cast<unsigned>(left) : 16;
    // The row address shows its low 32 bits, as it always has.
    std::printf("  0x%8.8lx ", static_cast<unsigned long>(static_cast<uint32_t>(address)));
    for (unsigned j = 0; j < 16; ++j) {
      if (j < row)
        std::printf("%2.2x", data[j]);
      else
        std::printf("  ");
      if ((j & 3) == 3) std::printf(" ");
    }
    // Printable ASCII as itself, every other byte (delete too) as '.', as the
    // hex dumps show them: a row's text column keeps its width and sends the
    // terminal nothing.
    for (unsigned j = 0; j < row; ++j) std::printf("%c", data[j] >= 0x20 && data[j] < 0x7f ? data[j] : '.');
    std::printf("\n");
    data += row;
    address += row;
    left -= row;
  }
  std::printf("\n");
  return 1;
}

int display_str_offsets_section(dwarf_section_image *section, void *file) {
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return 0;
  }
  const size_t name_length = std::strlen(section->name);
  const bool dwo = name_length >= 4 && std::strcmp(section->name + name_length - 4, ".dwo") == 0;
  load_section_or_separate(dwo ? DISP_DEBUG_STR_DWO : DISP_DEBUG_STR, file);
  print_section_heading(section);
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  while (p < end) {
    unsigned entry_size = 4, field = 4;
    uint64_t length = read_initial_length(p, end, &entry_size, &field);
    const uint8_t *after_length = p;
    const uint8_t *entries;
    if (length == 0) {
      entries = start;
      length = section->size;
      // Lengths and versions show their low 32 bits, as they always have.
      std::printf("    Length: %#lx\n", static_cast<unsigned long>(static_cast<uint32_t>(length)));
    } else {
      const uint64_t version = read_bounded_advance(p, 2, end);
      if (version != 5) elf_warn("Unexpected version number in str_offset header: %#x\n", static_cast<unsigned>(version));
      const uint64_t padding = read_bounded_advance(p, 2, end);
      if (padding != 0)
        elf_warn("Unexpected value in str_offset header's padding field: %#x\n", static_cast<unsigned>(padding));
      std::printf("    Length: %#lx\n", static_cast<unsigned long>(static_cast<uint32_t>(length)));
      std::printf("    Version: %#lx\n", static_cast<unsigned long>(static_cast<uint32_t>(version)));
      entries = p;
    }
    std::printf("       Index   Offset [String]\n");
    if (length >= entry_size) {
      // Each table ends at its own length (counted from after the length
      // field); the next table's header follows it.
      const uint8_t *stop = entries == start ? end
                            : (length < bytes_left(after_length, end) ? after_length + length : end);
      uint64_t index = 0;
      for (const uint8_t *q = entries; q < stop; q += entry_size, ++index) {
        const uint64_t value = read_bounded(q, entry_size, stop);
        const char *text = dwo ? str_by_index(index, nullptr, entry_size, true) : str_at(value);
        std::printf("    %8lu %8s %s\n", static_cast<unsigned long>(static_cast<uint32_t>(index)),
                    value_text('x', value, 0), dwarf_shown(text));
        if (bytes_left(q, stop) < entry_size) break;
      }
      p = stop;
      if (entries == start && length == section->size) break;
    } else {
      p = entries;
    }
  }
  return 1;
}
