// Macro sections: .debug_macinfo (DWARF 2 to 4) and .debug_macro (DWARF 5
// and its version 4 extension), with the file names of start_file entries
// looked up in the line program the unit names.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <unordered_map>

#include "dwarf_internal.h"
#include "units.h"

namespace {

// The text at p up to its NUL or end; p moves past the NUL.
const char *inline_text(const uint8_t *&p, const uint8_t *end, int *length) {
  // The returned pointer leads into the section itself and the text may lack a NUL, so callers
  // must use it together with length.
  const char *text = reinterpret_cast<const char *>(p);
  const void *nul = std::memchr(p, 0, bytes_left(p, end));
  // With the bytes "A 1" and a NUL, n is 3 and p moves by 4. With no bytes left, n is 0 and p ends
  // at end.
  const uint64_t n = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - p) : bytes_left(p, end);
  *length = static_cast<int>(n < INT32_MAX ? n : INT32_MAX);
  // Text without a NUL takes up the rest of the data, so p lands on end and the callers' bounds
  // checks stop the walk.
  p = nul != nullptr ? static_cast<const uint8_t *>(nul) + 1 : end;
  return text;
}

// The directory and name of file number file_number in the line-program
// header at offset of .debug_line (versions 2 to 4); false when there is
// none.
bool start_file_name(uint64_t offset, uint64_t file_number, const char **dir, int *dir_length, const char **name,
                     int *name_length) {
  const dwarf_section_image &line = dwarf_display_table[DISP_DEBUG_LINE].image;
  // File numbers count from 1 in these versions, so 0 names no entry.
  if (line.start == nullptr || offset >= line.size || file_number == 0) return false;
  const uint8_t *end = line.start + line.size;
  const uint8_t *p = line.start + offset;
  unsigned offset_size, field_size;
  const uint64_t length = read_initial_length(p, end, &offset_size, &field_size);
  // The length serves only as a check that the whole program lies in the section; the fields below
  // are bounded by the section's end.
  if (length > bytes_left(p, end)) return false;
  const unsigned version = static_cast<unsigned>(read_bounded_advance(p, 2, end));
  // Version 5 describes its directory and file tables with entry formats, which the walk below
  // does not read.
  if (version < 2 || version > 4) return false;
  read_bounded_advance(p, offset_size, end);  // header length
  p += bytes_left(p, end) >= 1 ? 1 : 0;      // minimum instruction length
  // Version 4 adds one byte here, the maximum operations per instruction. Missing it would shift
  // each later field by one.
  if (version == 4) p += bytes_left(p, end) >= 1 ? 1 : 0;
  p = bytes_left(p, end) >= 3 ? p + 3 : end;  // is_stmt, line base, line range
  if (p >= end) return false;
  const unsigned opcode_base = *p++;
  // Zero must be refused before the subtraction below, which would wrap to a huge count.
  if (opcode_base == 0) return false;
  // One length byte follows for each standard opcode, numbered from 1: an opcode_base of 13 means
  // 12 bytes to skip. The test also demands one byte beyond them, where the directory table
  // starts.
  if (bytes_left(p, end) <= opcode_base - 1u) return false;
  p += opcode_base - 1;
  // The directory index is known only once the file entry is found, so the table's start is kept
  // for a second walk.
  const uint8_t *dirs = p;
  // The table is a run of NUL-terminated strings closed by an empty one. The loop stops on that
  // empty string's byte, which is then stepped over.
  while (p < end && *p != 0) {
    const void *nul = std::memchr(p, 0, bytes_left(p, end));
    if (nul == nullptr) return false;
    p = static_cast<const uint8_t *>(nul) + 1;
  }
  if (p >= end) return false;
  ++p;
  // Each pass skips one file entry: a name, then directory index, modification time and size. For
  // file 3 two passes run and p rests on the third entry.
  while (file_number > 1 && p < end && *p != 0) {
    const void *nul = std::memchr(p, 0, bytes_left(p, end));
    if (nul == nullptr) return false;
    p = static_cast<const uint8_t *>(nul) + 1;
    // The three values are read only to move p, so they share one variable.
    uint64_t skip;
    READ_ULEB(skip, p, end);
    READ_ULEB(skip, p, end);
    READ_ULEB(skip, p, end);
    --file_number;
  }
  // An empty name closes the file table, which means it has fewer entries than file_number asks
  // for.
  if (p >= end || *p == 0) return false;
  *name = inline_text(p, end, name_length);
  if (p >= end) return false;
  uint64_t dir_index;
  READ_ULEB(dir_index, p, end);
  *dir = "";
  *dir_length = 0;
  // Index 0 stands for the compilation directory, which this table does not list. The name is
  // returned with an empty directory.
  if (dir_index == 0) return true;
  const uint8_t *d = dirs;
  // Directories also count from 1, so index 2 skips one string. If the table ends too early the
  // result is still true, because the file name has already been found.
  for (uint64_t i = 1; i < dir_index; ++i) {
    if (d >= end || *d == 0) return true;
    const void *nul = std::memchr(d, 0, bytes_left(d, end));
    if (nul == nullptr) return true;
    d = static_cast<const uint8_t *>(nul) + 1;
  }
  if (d >= end || *d == 0) return true;
  *dir = inline_text(d, end, dir_length);
  return true;
}

// Both ends of the range count: 3 and 15 pass, 16 fails, and 23 passes on its own. The table
// reader applies this before any entry using the form is decoded.
bool accepted_extension_form(unsigned form) { return (form >= 3 && form <= 15) || form == 23; }

}  // namespace

int display_macinfo_section(dwarf_section_image *section, void *) {
  print_section_heading(section);
  const uint8_t *p = section->start;
  const uint8_t *end = p + section->size;
  // Entries have no length of their own, so each case must consume exactly its operands to leave p
  // on the next opcode.
  while (p < end) {
    const unsigned op = *p++;
    uint64_t line, value;
    int n;
    const char *text;
    switch (op) {
      // This section carries no offset into .debug_line, so the file can be shown only by number.
      case 3:
        READ_ULEB(line, p, end);
        READ_ULEB(value, p, end);
        std::printf(" DW_MACINFO_start_file - lineno: %d filenum: %d\n", static_cast<int>(line), static_cast<int>(value));
        break;
      case 4: std::printf(" DW_MACINFO_end_file\n"); break;
      case 1: case 2:
        READ_ULEB(line, p, end);
        text = inline_text(p, end, &n);
        std::printf(op == 1 ? " DW_MACINFO_define - lineno : %d macro : %s\n"
                            : " DW_MACINFO_undef - lineno : %d macro : %s\n",
                    static_cast<int>(line), dwarf_shown(text, static_cast<size_t>(n)));
        break;
      case 0xff:
        READ_ULEB(value, p, end);
        text = inline_text(p, end, &n);
        std::printf(" DW_MACINFO_vendor_ext - constant : %d string : %s\n", static_cast<int>(value),
                    dwarf_shown(text, static_cast<size_t>(n)));
        break;
      // The zero byte that closes one unit's entries lands here and prints nothing, so the walk
      // runs on into the next unit.
      default: break;
    }
  }
  return 1;
}

namespace {

// For each macro unit a compilation unit names with DW_AT_macros, that unit's
// DW_AT_str_offsets_base: the macro unit's string indexes count from there.
std::unordered_map<uint64_t, uint64_t> macro_string_bases(uint32_t units) {
  std::unordered_map<uint64_t, uint64_t> bases;
  // Without usable unit records the map stays empty, and each macro unit then gets the all-ones
  // base.
  if (units == 0xffffffff || unit_records == nullptr) return bases;
  // All ones in macros_offset marks a unit without macros. When several units name the same macro
  // unit, emplace keeps the first one's base.
  for (uint32_t i = 0; i < units; ++i)
    if (unit_records[i].macros_offset != ~uint64_t{0})
      bases.emplace(unit_records[i].macros_offset, unit_records[i].str_offsets_base);
  return bases;
}

}  // namespace

int display_macro_section(dwarf_section_image *section, void *file) {
  // The lookups below read these sections, so they are loaded before the walk. If .debug_line is
  // absent, start_file_name returns false and files appear by number alone.
  load_section_or_separate(DISP_DEBUG_STR, file);
  load_section_or_separate(DISP_DEBUG_LINE, file);
  load_section_or_separate(DISP_DEBUG_STR_OFFSETS, file);
  const std::unordered_map<uint64_t, uint64_t> string_bases = macro_string_bases(load_unit_records(file));
  print_section_heading(section);
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  // Per opcode, where its form count lies in the operands table.
  const uint8_t *extensions[256];
  // Each pass handles one macro unit: header, optional opcode table, then entries up to a zero
  // opcode. The next unit starts right after that zero.
  while (p < end) {
    const uint8_t *unit = p;
    const unsigned version = static_cast<unsigned>(read_bounded_advance(p, 2, end));
    // The header holds no unit length, so a unit of another version cannot be skipped and the
    // display ends here.
    if (version != 4 && version != 5) {
      elf_error("Only Tolmer extension to DWARF 4 or 5 of %s is currently supported.\n", section->name);
      return 0;
    }
    // Bit 1 selects 8-byte offsets, bit 2 announces a line offset and bit 4 an opcode table. Flags
    // of 3 thus mean an 8-byte line offset and no table.
    const unsigned flags = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    const unsigned offset_size = (flags & 1) ? 8 : 4;
    // The key is the unit's offset in this section, the same value DW_AT_macros holds. A unit that
    // no compilation unit names gets all ones as its base.
    const auto named = string_bases.find(static_cast<uint64_t>(unit - start));
    const uint64_t string_base = named != string_bases.end() ? named->second : ~uint64_t{0};
    std::printf("  Offset:                      0x%lx\n", static_cast<unsigned long>(unit - start));
    std::printf("  Version:                     %d\n", static_cast<int>(version));
    std::printf("  Offset size:                 %d\n", static_cast<int>(offset_size));
    uint64_t line_offset = 0;
    if (flags & 2) {
      line_offset = read_bounded_advance(p, offset_size, end);
      std::printf("  Offset into .debug_line:     0x%lx\n", static_cast<unsigned long>(line_offset));
    }
    // The extensions array is filled only when the table flag is set, so have_table must be tested
    // before any element is read. Clearing it for each such unit keeps out pointers from an
    // earlier unit's table.
    bool have_table = false;
    if (flags & 4) {
      have_table = true;
      for (const uint8_t *&e : extensions) e = nullptr;
      const unsigned count = static_cast<unsigned>(read_bounded_advance(p, 1, end));
      if (count != 0) {
        std::printf("  Extension opcode arguments:\n");
        for (unsigned i = 0; i < count && p < end; ++i) {
          const unsigned op = *p++;
          // The pointer is taken before the count is read, so an entry can later decode the count
          // and its forms afresh. For bytes 0x20, 2, 11, 8 the element 0x20 points at the 2.
          extensions[op] = p;
          uint64_t forms;
          READ_ULEB(forms, p, end);
          if (forms == 0) {
            std::printf("    DW_MACRO_%02x has no arguments\n", op);
            continue;
          }
          std::printf("    DW_MACRO_%02x arguments: ", op);
          // An oversized count cannot keep this loop running: past the end the read yields form 0,
          // which is refused.
          for (uint64_t f = 0; f < forms; ++f) {
            const unsigned form = static_cast<unsigned>(read_bounded_advance(p, 1, end));
            if (!accepted_extension_form(form)) {
              elf_error("Invalid extension opcode form %s\n", form_name_text(form));
              return 0;
            }
            std::printf("%s%s", form_name_text(form), f + 1 < forms ? ", " : "\n");
          }
        }
      }
    }
    std::printf("\n");
    // Even an empty unit needs its closing zero. This test and the one after each entry guarantee
    // a byte for the unchecked opcode read.
    if (p >= end) {
      elf_error(".debug_macro section not zero terminated\n");
      return 0;
    }
    for (;;) {
      const unsigned op = *p++;
      // Leaving here skips the end test at the bottom of the loop, so a zero as the section's last
      // byte is a proper ending.
      if (op == 0) {
        std::printf("\n");
        break;
      }
      uint64_t line, value;
      int n;
      const char *text;
      switch (op) {
        case 1: case 2:
          READ_ULEB(line, p, end);
          text = inline_text(p, end, &n);
          std::printf(op == 1 ? " DW_MACRO_define - lineno : %d macro : %s\n"
                              : " DW_MACRO_undef - lineno : %d macro : %s\n",
                      static_cast<int>(line), dwarf_shown(text, static_cast<size_t>(n)));
          break;
        case 3: {
          READ_ULEB(line, p, end);
          READ_ULEB(value, p, end);
          const char *dir, *name;
          int dir_length, name_length;
          // A missing line offset is reported, yet the entry is still printed by number and the
          // walk continues.
          if ((flags & 2) == 0) {
            elf_error("DW_MACRO_start_file used, but no .debug_line offset provided.\n");
            std::printf(" DW_MACRO_start_file - lineno: %d filenum: %d\n", static_cast<int>(line), static_cast<int>(value));
          } else if (start_file_name(line_offset, value, &dir, &dir_length, &name, &name_length)) {
            std::printf(" DW_MACRO_start_file - lineno: %d filenum: %d filename: %s%s%s\n", static_cast<int>(line),
                        static_cast<int>(value), dwarf_shown(dir, static_cast<size_t>(dir_length)),
                        dir_length != 0 ? "/" : "", dwarf_shown(name, static_cast<size_t>(name_length)));
          } else {
            std::printf(" DW_MACRO_start_file - lineno: %d filenum: %d\n", static_cast<int>(line), static_cast<int>(value));
          }
          break;
        }
        case 4: std::printf(" DW_MACRO_end_file\n"); break;
        case 5: case 6:
          READ_ULEB(line, p, end);
          // The operand is an offset into .debug_str whose width comes from the unit's flags; a
          // wrong width would misplace every later entry.
          value = read_bounded_advance(p, offset_size, end);
          std::printf(op == 5 ? " DW_MACRO_define_strp - lineno : %d macro : %s\n"
                              : " DW_MACRO_undef_strp - lineno : %d macro : %s\n",
                      static_cast<int>(line), dwarf_shown(str_at(value)));
          break;
        // The imported unit is not followed from here; only its offset is printed.
        case 7:
          value = read_bounded_advance(p, offset_size, end);
          std::printf(" DW_MACRO_import - offset : 0x%lx\n", static_cast<unsigned long>(value));
          break;
        // These offsets refer to strings in a supplementary file, so they are printed as numbers
        // and not looked up.
        case 8: case 9:
          READ_ULEB(line, p, end);
          value = read_bounded_advance(p, offset_size, end);
          std::printf(op == 8 ? " DW_MACRO_define_sup - lineno : %d macro offset : 0x%lx\n"
                              : " DW_MACRO_undef_sup - lineno : %d macro offset : 0x%lx\n",
                      static_cast<int>(line), static_cast<unsigned long>(value));
          break;
        case 10:
          value = read_bounded_advance(p, offset_size, end);
          std::printf(" DW_MACRO_import_sup - offset : 0x%lx\n", static_cast<unsigned long>(value));
          break;
        // The operand is an index, resolved through .debug_str_offsets with the base found for
        // this macro unit.
        case 11: case 12:
          READ_ULEB(line, p, end);
          READ_ULEB(value, p, end);
          std::printf(op == 11 ? " DW_MACRO_define_strx " : " DW_MACRO_undef_strx ");
          if (dwarf_wide) std::printf("(with offset %s) ", value_text('x', value, 0));
          std::printf("lineno : %d macro : %s\n", static_cast<int>(line),
                      dwarf_shown(str_by_index(value, nullptr, offset_size, false, string_base)));
          break;
        default:
          if (op >= 0xe0) {
            std::printf(" <Target Specific macro op: %#x - UNHANDLED", op);
            break;
          }
          // Without a description the operand length is unknown and the next opcode cannot be
          // found, so the display stops.
          if (!have_table || extensions[op] == nullptr) {
            elf_error(" Unknown macro opcode %02x seen\n", op);
            return 0;
          }
          {
            // Two cursors run side by side: desc over the form codes in the table, p over the
            // values in the entry. Taking a copy leaves the table pointer intact for the next use
            // of the opcode.
            const uint8_t *desc = extensions[op];
            uint64_t forms;
            READ_ULEB(forms, desc, end);
            if (forms == 0) {
              std::printf(" DW_MACRO_%02x\n", op);
              break;
            }
            std::printf(" DW_MACRO_%02x -", op);
            // Macro entries are shown outside any compilation unit, hence the null record and zero
            // unit offset. The offset size and version come from the macro unit's own header.
            attribute_context ctx{};
            ctx.unit_offset = 0;
            ctx.pointer_size = 0;
            ctx.offset_size = offset_size;
            ctx.version = version;
            ctx.record = nullptr;
            ctx.collect = false;
            ctx.section = section;
            ctx.delimiter = ' ';
            ctx.level = -1;
            for (uint64_t f = 0; f < forms && desc < end && p < end; ++f) {
              const unsigned form = *desc++;
              // The returned pointer is the start of the next value, so p has to be replaced
              // before the next form is handled.
              p = show_attribute(0, form, 0, start, p, end, ctx);
              if (f + 1 < forms) std::printf(",");
            }
            std::printf("\n");
          }
          break;
      }
      if (p >= end) {
        elf_error(".debug_macro section not zero terminated\n");
        return 0;
      }
    }
  }
  return 1;
}
