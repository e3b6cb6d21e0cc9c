// Location lists, range lists and address tables. None of these sections
// says which unit a list belongs to, so each display takes the list offsets,
// pointer sizes and base addresses the unit walk recorded, and prints every
// list once, in offset order.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dwarf_internal.h"
#include "units.h"

namespace {

// Marks a list without a view list and an entry without view numbers. As the largest 64-bit value
// it compares above any real view offset, so at equal list offsets a list without views sorts
// last, and a minimum taken over views ignores it.
constexpr uint64_t kNoView = ~uint64_t{0};

// A substring match rather than an exact one, so a table section whose name also ends in .dwo is
// still recognised as a table section.
bool name_has(const dwarf_section_image *s, const char *text) { return std::strstr(s->name, text) != nullptr; }

// The length is tested first because n - 4 would wrap for a name shorter than the suffix.
bool name_ends_dwo(const dwarf_section_image *s) {
  const size_t n = std::strlen(s->name);
  return n >= 4 && std::strcmp(s->name + n - 4, ".dwo") == 0;
}

// The offset of p in the section, for the messages and the row labels.
unsigned long offset_in(const dwarf_section_image *s, const uint8_t *p) {
  // Offsets print through "%lx": the low 32 bits, as the rows always have.
  return static_cast<uint32_t>(p - s->start);
}

// The largest address of the given size, which as a begin value marks a base-address entry in the
// older lists. A size of 4 gives (1 << 32) - 1 = 0xffffffff. Sizes of 8 and up are handled apart
// because shifting a 64-bit value by 64 is undefined.
uint64_t all_ones(unsigned pointer_size) {
  return pointer_size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * pointer_size)) - 1;
}

// The common entry test of the range and address displays: false means the reason has been printed
// and the caller should return 0. The empty section is tested first, so no unit records are loaded
// for it.
bool records_ready(dwarf_section_image *section, void *file) {
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return false;
  }
  if (load_unit_records(file) == 0) {
    elf_warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n", section->name);
    return false;
  }
  return true;
}

// The text after an entry's addresses: equal or reversed ends.
void print_order_notes(uint64_t begin, uint64_t end, uint64_t begin_view, uint64_t end_view) {
  // Views order entries that share an address. At equal addresses, views 1 and 2 print nothing,
  // while 2 and 1 count as reversed. Without views both arguments are kNoView and compare equal,
  // so the addresses alone decide.
  if (begin_view == end_view && begin == end)
    std::printf(" (start == end)");
  else if (end < begin || (begin == end && end_view < begin_view))
    std::printf(" (start > end)");
}

// The expression of an entry and the note a missing frame base earns.
void print_entry_expression(const uint8_t *expr, uint64_t length, const unit_record &r, bool has_frame_base,
                            dwarf_section_image *section) {
  std::printf("(");
  // The return value says whether the expression depends on a frame base, so the note can only be
  // printed after the expression itself. The unit supplies the pointer size, offset size and
  // version because the list entry holds none of them.
  const int needs = show_location_expression(expr, r.pointer_size, r.offset_size, static_cast<int>(r.version), length,
                                             r.unit_offset, section);
  std::printf(")");
  if (needs && !has_frame_base) std::printf(" [without DW_AT_frame_base]");
}

// Two view numbers from the view list and the line that ties them to the
// entry that follows.
void print_view_pair(const dwarf_section_image *s, const uint8_t *&vpos, unsigned width, uint64_t *v1,
                     uint64_t *v2) {
  // vpos belongs to the caller and moves past the two values, so the next call reads the next
  // pair. The label uses the position saved before reading. The line ends with as much indentation
  // as a row label takes, which puts the entry's own columns under the usual headings.
  const uint8_t *end = s->start + s->size;
  const uint8_t *at = vpos;
  READ_ULEB(*v1, vpos, end);
  READ_ULEB(*v2, vpos, end);
  print_view_number(*v1, width);
  print_view_number(*v2, width);
  std::printf("views at %8.8lx for:\n    %*s ", offset_in(s, at), 8, "");
}

// Formats the bracketed index first and then pads it as a whole, so that \"[3]\" is right-aligned
// in eight columns and a blank follows.
void print_index(uint64_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "[%d]", static_cast<int>(index));
  std::printf("%8s ", text);
}

void not_terminated(uint64_t list_offset) {
  elf_warn("Location list starting at offset 0x%lx is not terminated.\n", static_cast<unsigned long>(list_offset));
}

}  // namespace

// Walks the tables one after another from the start of the section. They come out in ascending
// order of start, array and end, which the binary searches over this vector depend on. Damaged
// lengths and counts are cut to the space there is, so users of a record can index its array up to
// count without testing the table's end again.
std::vector<list_table> read_list_tables(const dwarf_section_image *s) {
  std::vector<list_table> tables;
  const uint8_t *end = s->start + s->size;
  const uint8_t *p = s->start;
  // Twelve bytes is the smallest header: a 4-byte length, then version (2), address size (1),
  // segment selector size (1) and entry count (4).
  while (bytes_left(p, end) >= 12) {
    const uint8_t *table_start = p;
    unsigned offset_size, field_size;
    const uint64_t length = read_initial_length(p, end, &offset_size, &field_size);
    const uint64_t start = static_cast<uint64_t>(table_start - s->start);
    const uint64_t room = s->size - start;
    // The length is compared with the room on its own first, because a huge length plus field_size
    // could wrap and look small. A table that claims more than the section has ends at the
    // section's end.
    const uint64_t table_end = length > room || length + field_size > room ? s->size : start + field_size + length;
    // The length counts the bytes after the length field, and 8 of those belong to the header.
    // Stopping here also guarantees that each further step of the loop moves forward.
    if (length < 8) break;
    p += 4;  // version, address size, segment selector size
    const uint32_t count = static_cast<uint32_t>(read_bounded_advance(p, 4, end));
    // Offsets in the array are relative to this place, and it is also the value a unit's base
    // attribute holds. For a 32-bit table at 0 it is 0 + 4 + 8 = 12.
    const uint64_t array = start + field_size + 8;
    // The array ends within the table or the table is cut to what it holds.
    const uint64_t array_room = table_end > array ? table_end - array : 0;
    // Widened before multiplying: a 32-bit count times 8 fits in 64 bits but not in 32.
    const uint64_t array_bytes = static_cast<uint64_t>(count) * offset_size;
    // The first list follows the array: an array at 12 with 3 entries of 4 bytes puts it at 24.
    // When the array does not fit, the list area becomes empty and the count drops to the whole
    // entries that do fit.
    tables.push_back({start, array, array_bytes <= array_room ? array + array_bytes : table_end,
                      table_end, array_bytes <= array_room ? count : static_cast<uint32_t>(array_room / offset_size),
                      offset_size});
    if (table_end >= s->size) break;
    p = s->start + table_end;
  }
  return tables;
}

namespace {

// The table whose offsets array starts at BASE, or null.
const list_table *table_with_array(const std::vector<list_table> &tables, uint64_t base) {
  // Only an exact match counts. A base that falls inside a table but not on its array finds
  // nothing, and the caller warns.
  auto it = std::lower_bound(tables.begin(), tables.end(), base,
                             [](const list_table &t, uint64_t b) { return t.array < b; });
  return it != tables.end() && it->array == base ? &*it : nullptr;
}

}  // namespace

// Turns an index from a unit into a section offset, through the offsets array its base names. With
// an array at 12 and 4-byte offsets, index 1 is read at 16, and a stored 0x20 there gives 12 +
// 0x20 = 0x2c. On failure it warns, returns false and leaves *offset untouched.
bool list_offset_by_index(const dwarf_section_image *s, const std::vector<list_table> &tables, uint64_t base,
                          uint64_t index, uint64_t unit_offset, uint64_t *offset) {
  // All ones means the unit gave no base, so the first table of the section serves. With no tables
  // at all the base stays all ones, no table matches and the lookup fails below.
  if (base == ~uint64_t{0} && !tables.empty()) base = tables.front().array;
  const list_table *t = table_with_array(tables, base);
  if (t == nullptr || index >= t->count) {
    elf_warn("Offset entry index %s of the unit at offset 0x%s is not in the offsets array of the %s section.\n",
             value_text('u', index, 0), value_text('x', unit_offset, 0), s->name);
    return false;
  }
  // A sum that would wrap is held at UINT64_MAX instead. That is beyond any section size, so the
  // display functions reject it as an offset rather than reading from a wrapped place.
  const uint64_t entry = read_bounded(s->start + t->array + index * t->offset_size, t->offset_size,
                                      s->start + s->size);
  *offset = entry > UINT64_MAX - t->array ? UINT64_MAX : t->array + entry;
  return true;
}

namespace {

// The address at INDEX of the unit's .debug_addr contribution; false, after
// a warning, when the section has no such entry.
bool address_by_index(const unit_record &r, uint64_t index, uint64_t *address) {
  // Uses the .debug_addr image from the display table, so that section has to be loaded before the
  // call; resolve_list_indexes does this at its start.
  const dwarf_section_image &addr = dwarf_display_table[DISP_DEBUG_ADDR].image;
  const unsigned ps = r.pointer_size;
  // Without DW_AT_addr_base the contribution starts after the first header.
  const uint64_t base = r.addr_base != 0xffffffff ? r.addr_base : (r.offset_size == 8 ? 16 : 8);
  // The division comes first so that index * ps cannot overflow, and the last test asks for a
  // whole entry. With 24 bytes, base 8 and 8-byte addresses, index 1 passes; index 2 passes the
  // division (16 / 8 = 2) but has 0 bytes left and is refused.
  if (addr.start == nullptr || ps == 0 || ps > 8 || base > addr.size || index > (addr.size - base) / ps ||
      (addr.size - base) - index * ps < ps) {
    // A zero pointer size also ends up here, hence the divisor of 1. The offset in the message is
    // held at the maximum when it would wrap.
    elf_warn("Offset into section %s too big: %s\n", addr.start != nullptr ? addr.name : ".debug_addr",
             value_text('x', index > (UINT64_MAX - base) / (ps ? ps : 1) ? UINT64_MAX : base + index * ps, 0));
    return false;
  }
  *address = read_bounded(addr.start + base + index * ps, ps, addr.start + addr.size);
  return true;
}

// Gives every unit's list values of one kind of section their offsets in
// it, and its base address when DW_AT_low_pc indexed .debug_addr. Runs
// once per kind; the records keep the results.
void resolve_list_indexes(const dwarf_section_image *s, const std::vector<list_table> &tables, bool ranges,
                          void *file) {
  // Comes before the loop because address_by_index reads the loaded image and does not load it
  // itself.
  load_section_or_separate(DISP_DEBUG_ADDR, file);
  for (uint32_t u = 0; u < unit_record_count; ++u) {
    unit_record &r = unit_records[u];
    // Until this point base_address holds an index. Clearing the flag is essential: the records
    // are shared by the location and range displays, and a second pass would otherwise take the
    // resolved address for an index. A failed lookup leaves a base of 0.
    if (r.base_address_indexed) {
      uint64_t address = 0;
      r.base_address = address_by_index(r, r.base_address, &address) ? address : 0;
      r.base_address_indexed = false;
    }
    uint64_t *kinds = ranges ? r.range_list_kinds : r.loc_list_kinds;
    uint64_t *offsets = ranges ? r.range_list_offsets : r.loc_list_offsets;
    const uint32_t n = ranges ? r.num_range_lists : r.num_loc_offsets;
    // No kinds array means that the unit's values are plain offsets already; list_in_section reads
    // a null array the same way.
    if (kinds == nullptr) continue;
    for (uint32_t j = 0; j < n; ++j) {
      if (kinds[j] != LIST_INDEX) continue;
      uint64_t offset = 0;
      const bool found = list_offset_by_index(s, tables, ranges ? r.rnglists_base : r.loclists_base, offsets[j],
                                              r.unit_offset, &offset);
      // The kind changes together with the value, so an offset is never looked up again as an
      // index. An unresolved entry keeps its index, and its kind keeps it out of the display.
      kinds[j] = found ? LIST_RESOLVED : LIST_UNRESOLVED;
      if (found) offsets[j] = offset;
    }
  }
}

// Whether a recorded list belongs to the section on display: a unit of
// version 5 keeps its lists in the list-table sections (.debug_rnglists,
// .debug_loclists), an older one in .debug_ranges and .debug_loc, so one
// file may hold units of both kinds; offsets go to the unit's own kind of
// section, resolved indexes to the list-table sections only.
bool list_in_section(const unit_record &r, const uint64_t *kinds, uint32_t j, bool table) {
  // A version 4 unit is passed over while a list-table section is shown, and a version 5 unit
  // while .debug_loc or .debug_ranges is shown. Without this an offset meant for one section would
  // be applied to the other.
  if ((r.version >= 5) != table) return false;
  const uint64_t kind = kinds != nullptr ? kinds[j] : LIST_OFFSET;
  // Entries still marked as indexes, and those whose lookup failed, give false: their values are
  // not section offsets.
  return kind == LIST_OFFSET || (table && kind == LIST_RESOLVED);
}

// The offsets arrays of the tables that have one: each entry with the list
// it names; an entry naming a place outside its table is warned about.
void show_offset_arrays(const dwarf_section_image *s, const std::vector<list_table> &tables) {
  const uint8_t *end = s->start + s->size;
  for (const list_table &t : tables) {
    if (t.count == 0) continue;
    std::printf("    Offset entries of the table at offset 0x%s:\n", value_text('x', t.start, 0));
    std::printf("       Index   Offset [List]\n");
    for (uint32_t i = 0; i < t.count; ++i) {
      // The read stays inside the table because read_list_tables has cut the count to what the
      // table holds. The index is widened so that the product is computed in 64 bits.
      const uint64_t entry = read_bounded(s->start + t.array + static_cast<uint64_t>(i) * t.offset_size,
                                          t.offset_size, end);
      const uint64_t list = entry > UINT64_MAX - t.array ? UINT64_MAX : t.array + entry;
      std::printf("    %8lu %8s [%8.8lx]\n", static_cast<unsigned long>(i), value_text('x', entry, 0),
                  static_cast<unsigned long>(static_cast<uint32_t>(list)));
      // Lists can only lie between the end of the offsets array and the end of the table. With an
      // array at 12 and lists from 24, an entry of 12 names 24 and is accepted, while 8 names 20,
      // inside the array, and is warned about. The row is printed either way.
      if (list < t.lists || list >= t.end)
        elf_warn("Offset entry %u (0x%s) of the table at offset 0x%s in the %s section points outside the table.\n",
                 i, value_text('x', entry, 0), value_text('x', t.start, 0), s->name);
    }
    std::printf("\n");
  }
}

// A position at the start of a table, when the next list lies in that
// table, moves past the table's header and offsets array: those bytes are
// neither a hole nor unused.
uint64_t past_table_header(const std::vector<list_table> &tables, uint64_t pos, uint64_t next) {
  // For example, a list ends at 0x40 where a table starts whose lists begin at 0x50. If the next
  // list is at 0x50 the result is 0x50 and no hole is reported. If the next list lies outside that
  // table, the position stays and the whole gap counts.
  auto it = std::lower_bound(tables.begin(), tables.end(), pos,
                             [](const list_table &t, uint64_t p) { return t.start < p; });
  if (it != tables.end() && it->start == pos && next >= it->lists && next < it->end) return it->lists;
  return pos;
}

// The record of the unit a list belongs to, when it has one with a usable
// pointer size; null after a warning (kind names the lists in it).
const unit_record *list_unit(uint32_t unit, const char *kind) {
  // Callers return at once on null without moving their read position, so the display carries on
  // from the list's own offset.
  if (unit >= unit_record_count) {
    elf_warn("No debug information available for %s lists of entry: %u\n", kind, unit);
    return nullptr;
  }
  const unit_record &r = unit_records[unit];
  if (r.pointer_size < 2 || r.pointer_size > 8) {
    elf_warn("Invalid pointer size (%d) in debug info for entry %d\n", static_cast<int>(r.pointer_size),
             static_cast<int>(unit));
    return nullptr;
  }
  return &r;
}

// .debug_loc: pairs of addresses, a base-address entry, and an expression
// with a 2-byte length.
void show_loc_list(dwarf_section_image *s, const uint8_t *&pos, uint32_t unit, uint64_t list_offset, uint64_t base,
                   const uint8_t **vpos, bool has_frame_base) {
  const unit_record *record = list_unit(unit, "loc");
  if (record == nullptr) return;
  const unit_record &r = *record;
  const unsigned ps = r.pointer_size;
  const uint8_t *end = s->start + s->size;
  // The loop reads two addresses before any further test, so room for both is checked here and
  // again at the end of each round.
  if (bytes_left(pos, end) < 2 * ps) {
    not_terminated(list_offset);
    return;
  }
  for (;;) {
    std::printf("    %8.8lx ", offset_in(s, pos));
    // Kept before the reads move pos, because the relocation tests below need the places of the
    // two addresses.
    const uint64_t at_begin = static_cast<uint64_t>(pos - s->start);
    const uint64_t begin = read_bounded_advance(pos, ps, end);
    const uint64_t finish = read_bounded_advance(pos, ps, end);
    // Two zeros end the list only if no relocation applies to either address. In a relocatable
    // object a real entry may hold zeros in the file whose values come from relocations, and
    // stopping there would lose the rest of the list.
    if (begin == 0 && finish == 0 && !host_reloc_at_offset(s, at_begin) && !host_reloc_at_offset(s, at_begin + ps)) {
      std::printf("<End of list>\n");
      return;
    }
    // All ones as the begin marks a new base held in the second address. With 4-byte addresses,
    // 0xffffffff and 0x1000 make a following pair 0x10, 0x20 print as 0x1010, 0x1020. All ones in
    // both places is treated as an ordinary entry.
    if (begin == all_ones(ps) && finish != all_ones(ps)) {
      print_vma_column(begin, ps);
      print_vma_column(finish, ps);
      std::printf("(base address)\n");
      base = finish;
    } else {
      uint64_t v1 = kNoView, v2 = kNoView;
      // A pair is taken from the view list only for an entry with an expression. Taking one for a
      // base-address entry or the terminator would shift the views of the entries after it.
      if (vpos != nullptr) print_view_pair(s, *vpos, ps, &v1, &v2);
      if (bytes_left(pos, end) < 2) {
        not_terminated(list_offset);
        return;
      }
      const uint64_t length = read_bounded_advance(pos, 2, end);
      // Tested before the expression is shown, so that neither the expression reader nor the
      // advance below goes past the section.
      if (length > bytes_left(pos, end)) {
        not_terminated(list_offset);
        return;
      }
      print_vma_column(begin + base, ps);
      print_vma_column(finish + base, ps);
      print_entry_expression(pos, length, r, has_frame_base, s);
      pos += length;
      // The values are compared as read. The same base is added to both for printing and does not
      // affect their equality.
      print_order_notes(begin, finish, v1, v2);
      std::printf("\n");
    }
    if (bytes_left(pos, end) < 2 * ps) {
      not_terminated(list_offset);
      return;
    }
  }
}

// .debug_loc.dwo: a kind byte, address indexes and 4-byte values.
void show_loc_list_dwo(dwarf_section_image *s, const uint8_t *&pos, uint32_t unit, uint64_t list_offset,
                       const uint8_t **vpos, bool has_frame_base) {
  if (unit >= unit_record_count) {
    elf_warn("No debug information for loc lists of entry: %u\n", unit);
    return;
  }
  const unit_record &r = unit_records[unit];
  const uint8_t *end = s->start + s->size;
  for (;;) {
    if (pos >= end) {
      not_terminated(list_offset);
      return;
    }
    std::printf("    %8.8lx ", offset_in(s, pos));
    const unsigned kind = *pos++;
    uint64_t v1 = kNoView, v2 = kNoView;
    // Kinds 2 to 4 describe a range and have a view pair; the terminator and the base selection
    // entry have none, so the view list must not move for them.
    if (vpos != nullptr && kind >= 2 && kind <= 4) print_view_pair(s, *vpos, 8, &v1, &v2);
    uint64_t a, b;
    switch (kind) {
      case 0: std::printf("<End of list>\n"); return;
      case 1:
        READ_ULEB(a, pos, end);
        print_index(a);
        std::printf("%*s(base address selection entry)\n", vpos != nullptr ? 21 : 9, "");
        continue;
      case 2:
        READ_ULEB(a, pos, end);
        READ_ULEB(b, pos, end);
        print_index(a);
        print_index(b);
        break;
      case 3:
        READ_ULEB(a, pos, end);
        // The second value is a fixed 4 bytes here, whereas show_loclists_list reads it as a
        // ULEB128 number for its similar entry.
        b = read_bounded_advance(pos, 4, end);
        print_index(a);
        std::printf("%08x ", static_cast<uint32_t>(b));
        break;
      case 4:
        a = read_bounded_advance(pos, 4, end);
        b = read_bounded_advance(pos, 4, end);
        std::printf("%08x %08x ", static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        break;
      default:
        // The operands of an unknown kind have an unknown size, so the next entry cannot be found.
        // pos stays just after the kind byte.
        elf_warn("Unknown location list entry type 0x%x.\n", kind);
        return;
    }
    if (bytes_left(pos, end) < 2) {
      not_terminated(list_offset);
      return;
    }
    const uint64_t length = read_bounded_advance(pos, 2, end);
    if (length > bytes_left(pos, end)) {
      not_terminated(list_offset);
      return;
    }
    print_entry_expression(pos, length, r, has_frame_base, s);
    pos += length;
    std::printf("\n");
  }
}

// .debug_loclists (version 5): DW_LLE entries.
void show_loclists_list(dwarf_section_image *s, const uint8_t *&pos, uint32_t unit, uint64_t list_offset,
                        uint64_t base, const uint8_t **vpos, bool has_frame_base) {
  const unit_record *record = list_unit(unit, "loclists");
  if (record == nullptr) return;
  const unit_record &r = *record;
  const unsigned ps = r.pointer_size;
  const uint8_t *end = s->start + s->size;
  // Declared outside the loop because a view pair entry is an entry of its own: it sets these for
  // the entry that follows.
  uint64_t v1 = kNoView, v2 = kNoView;
  for (;;) {
    std::printf("    %8.8lx ", offset_in(s, pos));
    if (pos >= end) {
      std::printf("<End of list>\n");
      break;
    }
    const unsigned kind = *pos++;
    // Only offset pairs take a pair from the separate view list. The other kinds leave it where it
    // is.
    if (vpos != nullptr && kind == 4) print_view_pair(s, *vpos, ps, &v1, &v2);
    uint64_t begin = 0, finish = 0, index;
    // addresses tells whether begin and finish are real addresses to print and compare, and
    // add_base whether they are offsets from the current base. Index forms clear the first, and
    // only offset pairs set the second.
    bool addresses = true, add_base = false;
    switch (kind) {
      case 0: std::printf("<End of list>\n"); return;
      case 1: {  // DW_LLE_base_addressx: the base for the offset pairs after it
        READ_ULEB(index, pos, end);
        print_index(index);
        std::printf("%*s(base address selection entry)\n", 9, "");
        uint64_t address = 0;
        // If the lookup fails, after its warning, the earlier base stays in force for the offset
        // pairs that follow.
        if (address_by_index(r, index, &address)) base = address;
        continue;
      }
      case 2:  // DW_LLE_startx_endx
        READ_ULEB(begin, pos, end);
        READ_ULEB(finish, pos, end);
        print_index(begin);
        print_index(finish);
        addresses = false;
        break;
      case 3:  // DW_LLE_startx_length
        READ_ULEB(begin, pos, end);
        READ_ULEB(finish, pos, end);
        print_index(begin);
        std::printf("%08x ", static_cast<uint32_t>(finish));
        addresses = false;
        break;
      case 4:  // DW_LLE_offset_pair
        READ_ULEB(begin, pos, end);
        READ_ULEB(finish, pos, end);
        add_base = true;
        break;
      case 5:  // DW_LLE_default_location: the expression alone
        addresses = false;
        break;
      case 6:  // DW_LLE_base_address
        base = read_bounded_advance(pos, ps, end);
        print_vma_column(base, ps);
        std::printf("(base address)\n");
        continue;
      case 7:  // DW_LLE_start_end: addresses as read
        begin = read_bounded_advance(pos, ps, end);
        finish = read_bounded_advance(pos, ps, end);
        break;
      case 8:  // DW_LLE_start_length
        begin = read_bounded_advance(pos, ps, end);
        READ_ULEB(finish, pos, end);
        // The second operand is a length and becomes an end address here, so the printing below is
        // shared: 0x1000 with length 0x20 prints 0x1000 and 0x1020.
        finish += begin;
        break;
      case 9:  // DW_LLE_GNU_view_pair
        if (vpos != nullptr) std::printf("View pair entry in loclist with locviews attribute\n");
        READ_ULEB(v1, pos, end);
        READ_ULEB(v2, pos, end);
        print_view_number(v1, ps);
        print_view_number(v2, ps);
        std::printf("views for:\n");
        // No expression follows this kind, so it must skip the length read below. v1 and v2
        // survive into the next round.
        continue;
      default:
        elf_error("Invalid location list entry type %d\n", static_cast<int>(kind));
        return;
    }
    if (pos >= end) {
      not_terminated(list_offset);
      break;
    }
    uint64_t length;
    // The kinds that get this far are followed by an expression whose length is a ULEB128 number,
    // not the 2 bytes of the older sections.
    READ_ULEB(length, pos, end);
    if (length > bytes_left(pos, end)) {
      not_terminated(list_offset);
      break;
    }
    if (addresses) {
      print_vma_column(add_base ? begin + base : begin, ps);
      print_vma_column(add_base ? finish + base : finish, ps);
    }
    print_entry_expression(pos, length, r, has_frame_base, s);
    pos += length;
    if (addresses) print_order_notes(begin, finish, v1, v2);
    std::printf("\n");
    // A view pair belongs to one entry only. Left in place, it would affect the order notes of the
    // next entry.
    v1 = v2 = kNoView;
  }
  if (v1 != kNoView || v2 != kNoView) std::printf("Trailing view pair not used in a range");
}

// Prints view pairs up to stop_offset or the section's end, whichever is first, and leaves vpos
// where it stopped. The caller passes the start of the location list for a view list in front of
// it, or the end of the pairs already used for one behind it.
void show_view_pair_list(dwarf_section_image *s, const uint8_t *&vpos, uint32_t unit, uint64_t stop_offset) {
  const uint8_t *end = s->start + (stop_offset < s->size ? stop_offset : s->size);
  const unsigned ps = unit < unit_record_count ? unit_records[unit].pointer_size : 0;
  std::printf("\n");
  while (vpos < end) {
    const uint8_t *at = vpos;
    uint64_t v1, v2;
    READ_ULEB(v1, vpos, end);
    // The first value reached the end, so it has no partner. vpos goes back to its start, and the
    // leftover bytes are not counted as part of the view list.
    if (vpos >= end) {
      vpos = at;
      break;
    }
    READ_ULEB(v2, vpos, end);
    std::printf("    %8.8lx ", offset_in(s, at));
    print_view_number(v1, ps);
    print_view_number(v2, ps);
    std::printf("location view pair\n");
  }
  std::printf("\n");
}

// One location list of a unit, gathered for sorting. index is its place in the unit's own arrays,
// needed because filtering and sorting change the order while the frame base flags are still found
// by that place.
struct list_ref {
  uint64_t offset;
  uint64_t view;
  uint32_t index;
};

}  // namespace

// Works in passes: check the header, resolve indexes, scan the units for order and lowest offset,
// then print while tracking the position. Returns 0 when nothing can be interpreted and 1 once the
// lists have been walked, even if some drew warnings.
int display_loc_section(dwarf_section_image *section, void *file) {
  if (section->size == 0) {
    std::printf("\nThe %s section is empty.\n", section->name);
    return 0;
  }
  const bool dwo = name_ends_dwo(section);
  const bool table = name_has(section, "debug_loclists");
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  uint64_t expected_start = 0;
  std::vector<list_table> tables;
  if (table) {
    // Checks only the first table's header. Fields are read in the order they are stored, so the
    // address size is read and dropped just to reach the segment selector size.
    const uint8_t *p = start;
    unsigned offset_size, field_size;
    read_initial_length(p, end, &offset_size, &field_size);
    const unsigned version = static_cast<unsigned>(read_bounded_advance(p, 2, end));
    read_bounded_advance(p, 1, end);
    const unsigned segment = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    const unsigned count = static_cast<unsigned>(read_bounded_advance(p, 4, end));
    if (version != 5) {
      elf_warn("The %s section contains corrupt or unsupported version number: %d.\n", section->name,
               static_cast<int>(version));
      return 0;
    }
    if (segment != 0) {
      elf_warn("The %s section contains unsupported segment selector size: %d.\n", section->name,
               static_cast<int>(segment));
      return 0;
    }
    (void)count;
    tables = read_list_tables(section);
    // Where the first list should start: after the first header and its offsets array. If no table
    // could be read it is just after a header, 4 + 8 = 12 for a 32-bit length. The older sections
    // have no header and start at 0.
    expected_start = tables.empty() ? field_size + 8 : tables.front().lists;
  }
  if (load_unit_records(file) == 0) {
    elf_warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n", section->name);
    return 0;
  }
  // Must come before the scan below, because list_in_section skips values that are still indexes.
  if (table) resolve_list_indexes(section, tables, false, file);

  // The record count itself stands for \"no unit found yet\", since it is never a valid unit
  // number.
  uint32_t first = unit_record_count;
  bool in_order = true;
  uint64_t last_offset = 0, last_view = 0;
  // The lists begin at the lowest offset any unit names, whatever the order
  // of the DIEs that name them; a view list may come first.
  uint64_t lowest_offset = kNoView, lowest_view = kNoView;
  uint32_t most = 0;
  for (uint32_t u = 0; u < unit_record_count; ++u) {
    const unit_record &r = unit_records[u];
    most = std::max(most, r.num_loc_offsets);
    for (uint32_t j = 0; j < r.num_loc_offsets; ++j) {
      if (!list_in_section(r, r.loc_list_kinds, j, table)) continue;
      if (first == unit_record_count) first = u;
      const uint64_t view = j < r.num_loc_views ? r.loc_view_offsets[j] : kNoView;
      const uint64_t offset = r.loc_list_offsets[j];
      // One step backwards anywhere clears the flag, also between two units. The view offset
      // decides between lists at the same offset.
      if (offset < last_offset || (offset == last_offset && view < last_view)) in_order = false;
      last_offset = offset;
      last_view = view;
      lowest_offset = std::min(lowest_offset, offset);
      lowest_view = std::min(lowest_view, view);
    }
  }
  if (first == unit_record_count) {
    elf_error("No location lists in .debug_info section!\n");
    return 0;
  }
  // Either a location list or a view list may be the first thing in the section, so the warning
  // needs both lowest offsets to differ from the expected start.
  if (lowest_offset != expected_start && lowest_view != expected_start)
    elf_warn("Location lists in %s section start at 0x%s\n", section->name, value_text('x', lowest_offset, 0));

  print_section_heading(section);
  if (host_reloc_at_offset(section, 0))
    std::printf(" Warning: This section has relocations - addresses seen here may not be accurate.\n\n");
  // For the older sections tables is empty and this prints nothing.
  show_offset_arrays(section, tables);
  std::printf("    Offset   Begin            End              Expression\n");

  std::vector<list_ref> lists;
  lists.reserve(most);
  uint64_t pos = 0;  // the current position as an offset in the section
  bool seen_any = false, have_previous = false;
  uint64_t prev_offset = 0, prev_view = 0;
  for (uint32_t u = first; u < unit_record_count; ++u) {
    const unit_record &r = unit_records[u];
    lists.clear();
    for (uint32_t j = 0; j < r.num_loc_offsets; ++j)
      if (list_in_section(r, r.loc_list_kinds, j, table))
        lists.push_back({r.loc_list_offsets[j], j < r.num_loc_views ? r.loc_view_offsets[j] : kNoView, j});
    if (!in_order)
      std::stable_sort(lists.begin(), lists.end(), [](const list_ref &a, const list_ref &b) {
        return a.offset != b.offset ? a.offset < b.offset : a.view < b.view;
      });
    // Starts afresh for each unit; it turns false once the unit's view lists prove not to lie next
    // to its location lists.
    bool adjacent = true;
    for (const list_ref &l : lists) {
      // Repeats are dropped by comparing with the list before, and the comparison carries over
      // from one unit to the next. The same list with another view list is still printed, because
      // its entries then have other views.
      if (have_previous && l.offset == prev_offset && l.view == prev_view) continue;
      have_previous = true;
      prev_offset = l.offset;
      prev_view = l.view;
      const bool has_view = l.view != kNoView;
      const bool has_frame_base = l.index < r.num_loc_offsets && r.frame_base_flags != nullptr &&
                                  r.frame_base_flags[l.index] != 0;
      // The view list lies in front, so it is printed first, up to the start of the location list.
      // If it began where the last list ended, the position moves past it and its bytes are not
      // reported as a hole.
      if (has_view && l.view < l.offset && l.view < section->size) {
        const uint8_t *v = start + l.view;
        show_view_pair_list(section, v, u, l.offset);
        if (l.view == pos) pos = static_cast<uint64_t>(v - start);
      }
      // Before the first list there is no end position to adjust; the start of the section was
      // checked separately above.
      if (seen_any) pos = past_table_header(tables, pos, l.offset);
      if (seen_any && adjacent) {
        // After a list that ended at 0x30, a list at 0x38 gives the hole 0x30 - 0x38 and a list at
        // 0x28 an overlap. Equal positions say nothing.
        if (pos < l.offset)
          elf_warn("There is a hole [0x%lx - 0x%lx] in .debug_loc section.\n", static_cast<unsigned long>(pos),
                   static_cast<unsigned long>(l.offset));
        else if (pos > l.offset)
          elf_warn("There is an overlap [0x%lx - 0x%lx] in .debug_loc section.\n", static_cast<unsigned long>(pos),
                   static_cast<unsigned long>(l.offset));
      }
      seen_any = true;
      // Set before the checks that skip a list, so that the position is defined even when nothing
      // of this list is read.
      pos = l.offset;
      if (l.offset >= section->size) {
        elf_warn("Offset 0x%lx is bigger than .debug_loc section size.\n", static_cast<unsigned long>(l.offset));
        continue;
      }
      if (has_view && l.view > section->size) {
        elf_warn("View Offset 0x%lx is bigger than .debug_loc section size.\n", static_cast<unsigned long>(l.view));
        continue;
      }
      const uint8_t *p = start + l.offset;
      // A separate cursor over the view list, which the readers advance pair by pair. A null vp
      // tells them that the list has no view list.
      const uint8_t *v = has_view ? start + l.view : nullptr;
      const uint8_t **vp = has_view ? &v : nullptr;
      if (table && dwo)
        elf_warn("DWO is not yet supported.\n");
      else if (table)
        show_loclists_list(section, p, u, l.offset, r.base_address, vp, has_frame_base);
      else if (dwo)
        show_loc_list_dwo(section, p, u, l.offset, vp, has_frame_base);
      else
        show_loc_list(section, p, u, l.offset, r.base_address, vp, has_frame_base);
      pos = static_cast<uint64_t>(p - start);
      if (has_view) {
        // The view list lies directly behind the location list. v shows how far the reader got in
        // it, so just those pairs are printed and the position moves past them.
        if (l.view == pos) {
          const uint8_t *w = start + l.view;
          show_view_pair_list(section, w, u, static_cast<uint64_t>(v - start));
          pos = static_cast<uint64_t>(w - start);
        } else if (adjacent && static_cast<uint64_t>(v - start) != l.offset) {
          // The views used should end where the location list starts: a view list at 0x10 with two
          // 2-byte pairs ends at 0x14, so the list should be at 0x14. Otherwise the layout is not
          // the one the position tracking follows, and hole and overlap checks stop for the rest
          // of this unit.
          elf_warn("Hole and overlap detection requires adjacent view lists and loclists.\n");
          adjacent = false;
        }
      }
    }
  }
  if (pos < section->size) {
    const uint64_t left = section->size - pos;
    if (left == 1)
      elf_warn("There is %ld unused byte at the end of section %s\n", static_cast<long>(left), section->name);
    else
      elf_warn("There are %ld unused bytes at the end of section %s\n", static_cast<long>(left), section->name);
  }
  std::printf("\n");
  return 1;
}

namespace {

// .debug_ranges: pairs of addresses at one list offset.
const uint8_t *show_range_list(const uint8_t *p, const uint8_t *end, unsigned ps, uint64_t list_offset,
                               uint64_t base) {
  // Rows are labelled with the list's offset, not the entry's, so the rows of one list share a
  // label. The returned pointer is where reading stopped, from which the caller works out the end
  // of the list.
  while (p < end) {
    const uint64_t begin = read_bounded_advance(p, ps, end);
    if (p >= end) break;
    uint64_t finish = ps <= 4 ? static_cast<uint64_t>(read_bounded_signed(p, ps, end)) : read_bounded(p, ps, end);
    // The read above does not move p, so this does, stopping at the section's end when less than a
    // whole address is left.
    p = bytes_left(p, end) >= ps ? p + ps : end;
    std::printf("    %8.8lx ", static_cast<unsigned long>(static_cast<uint32_t>(list_offset)));
    if (begin == 0 && finish == 0) {
      std::printf("<End of list>\n");
      return p;
    }
    // Small end addresses are read as signed and widened, so an all-ones 4-byte value becomes 64
    // one bits. Masking brings it back to the address width; without that, a pair of two all-ones
    // values would pass for a base-address entry.
    if (begin == all_ones(ps) && (finish & all_ones(ps)) != all_ones(ps)) {
      print_vma_column(begin, ps);
      print_vma_column(finish, ps);
      std::printf("(base address)\n");
      base = finish;
      continue;
    }
    print_vma_column(begin + base, ps);
    print_vma_column(finish + base, ps);
    if (begin == finish)
      std::printf("(start == end)");
    else if (begin > finish)
      std::printf("(start > end)");
    std::printf("\n");
  }
  return p;
}

// .debug_rnglists: DW_RLE entries.
const uint8_t *show_rnglist(const uint8_t *section_start, const uint8_t *p, const uint8_t *end, unsigned ps,
                            uint64_t list_offset, uint64_t base, const unit_record &r) {
  // Unlike show_range_list, each row is labelled with the offset of its own entry, and p is taken
  // before the kind byte is consumed.
  while (p < end) {
    std::printf("    %8.8lx ", static_cast<unsigned long>(static_cast<uint32_t>(p - section_start)));
    const unsigned kind = *p++;
    uint64_t begin = 0, finish = 0;
    bool add_base = true;
    switch (kind) {
      case 0: std::printf("<End of list>\n"); return p;
      case 1: {  // DW_RLE_base_addressx: the base for the offset pairs after it
        READ_ULEB(begin, p, end);
        print_index(begin);
        std::printf("%*s(base address selection entry)\n", 9, "");
        uint64_t address = 0;
        // As in the location lists, a failed lookup leaves the previous base in use.
        if (address_by_index(r, begin, &address)) base = address;
        continue;
      }
      // The two index forms print their whole row here and skip the shared tail, since indexes and
      // a length cannot be compared as addresses.
      case 2:  // DW_RLE_startx_endx
        READ_ULEB(begin, p, end);
        READ_ULEB(finish, p, end);
        print_index(begin);
        print_index(finish);
        std::printf("\n");
        continue;
      case 3:  // DW_RLE_startx_length
        READ_ULEB(begin, p, end);
        READ_ULEB(finish, p, end);
        print_index(begin);
        std::printf("%08x\n", static_cast<uint32_t>(finish));
        continue;
      // An offset pair: add_base keeps its initial true, and the current base is added when the
      // row is printed.
      case 4:
        READ_ULEB(begin, p, end);
        READ_ULEB(finish, p, end);
        break;
      case 5:
        base = read_bounded_advance(p, ps, end);
        print_vma_column(base, ps);
        std::printf("(base address)\n");
        continue;
      case 6:  // addresses as read: a base applies only to offset pairs
        begin = read_bounded_advance(p, ps, end);
        finish = read_bounded_advance(p, ps, end);
        add_base = false;
        break;
      case 7:
        begin = read_bounded_advance(p, ps, end);
        READ_ULEB(finish, p, end);
        // Turns the length into an end address, as for the matching location entry.
        finish += begin;
        add_base = false;
        break;
      // The size of an unknown entry is not known, so the list ends here. p is already past the
      // kind byte.
      default:
        elf_error("Invalid range list entry type %d\n", static_cast<int>(kind));
        return p;
    }
    print_vma_column(add_base ? begin + base : begin, ps);
    print_vma_column(add_base ? finish + base : finish, ps);
    if (begin == finish)
      std::printf("(start == end)");
    else if (begin > finish)
      std::printf("(start > end)");
    std::printf("\n");
  }
  // Reached only when the section ran out before a terminator; the terminator and the unknown kind
  // return from inside the loop.
  elf_warn("Range list starting at offset 0x%lx is not terminated.\n", static_cast<unsigned long>(list_offset));
  return p;
}

}  // namespace

// Gathers the lists of all units that belong to this section, sorts them together by offset and
// prints each offset once. Returns 0 when the section cannot be interpreted, and 1 otherwise, also
// when there are no lists.
int display_ranges_section(dwarf_section_image *section, void *file) {
  if (!records_ready(section, file)) return 0;
  const bool table = name_has(section, "debug_rnglists");
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  unsigned header_pointer_size = 0;
  uint64_t expected_start = 0;
  std::vector<list_table> tables;
  if (table) {
    const uint8_t *p = start;
    unsigned offset_size, field_size;
    const uint64_t length = read_initial_length(p, end, &offset_size, &field_size);
    // Both comparisons are needed because length + field_size can wrap for a huge length. A
    // relocation at offset 0 applies to the length field itself, so the stored number is not
    // judged then.
    if ((length > section->size || length + field_size > section->size) && !host_reloc_at_offset(section, 0)) {
      elf_warn("The length field (0x%lx) in the debug_rnglists header is wrong - the section is too small\n",
               static_cast<unsigned long>(length));
      return 0;
    }
    const unsigned version = static_cast<unsigned>(read_bounded_advance(p, 2, end));
    header_pointer_size = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    const unsigned segment = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    const unsigned count = static_cast<unsigned>(read_bounded_advance(p, 4, end));
    if (version != 5) {
      elf_warn("Only DWARF version 5 debug_rnglists info is currently supported.\n");
      return 0;
    }
    if (segment != 0) {
      elf_warn("The %s section contains unsupported segment selector size: %d.\n", section->name,
               static_cast<int>(segment));
      return 0;
    }
    (void)count;
    // The order matters: the tables are needed to resolve indexes, and the indexes must be
    // resolved before the references are gathered, or they would be left out.
    tables = read_list_tables(section);
    expected_start = tables.empty() ? field_size + 8 : tables.front().lists;
    resolve_list_indexes(section, tables, true, file);
  }

  // A list offset with the unit that names it; the unit gives the base address and, for
  // .debug_ranges, the pointer size.
  struct range_ref {
    uint64_t offset;
    uint32_t unit;
  };
  std::vector<range_ref> refs;
  for (uint32_t u = 0; u < unit_record_count; ++u)
    for (uint32_t j = 0; j < unit_records[u].num_range_lists; ++j)
      if (list_in_section(unit_records[u], unit_records[u].range_list_kinds, j, table))
        refs.push_back({unit_records[u].range_list_offsets[j], u});
  if (refs.empty()) {
    std::printf("No range lists in .debug_info section.\n");
    return 1;
  }
  // The sort is stable, so when several units name the same offset the one recorded first stays in
  // front, and the list is printed with that unit's base address.
  std::stable_sort(refs.begin(), refs.end(),
                   [](const range_ref &a, const range_ref &b) { return a.offset < b.offset; });
  if (dwarf_extra_checks && refs[0].offset != expected_start)
    elf_warn("Range lists in %s section start at 0x%lx\n", section->name, static_cast<unsigned long>(refs[0].offset));

  print_section_heading(section);
  show_offset_arrays(section, tables);
  std::printf("    Offset   Begin    End\n");
  bool have_previous = false;
  uint64_t previous_start = 0, previous_end = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    const range_ref &ref = refs[i];
    const unit_record &r = unit_records[ref.unit];
    // A list table states its address size in its header, and the first header's value is used
    // here. .debug_ranges has no header, so the unit has to supply it.
    const unsigned ps = table ? header_pointer_size : r.pointer_size;
    if (ps < 2 || ps > 8) {
      elf_warn("Corrupt pointer size (%d) in debug entry at offset %8.8lx\n", static_cast<int>(ps),
               static_cast<unsigned long>(ref.offset));
      continue;
    }
    // This also catches resolved offsets that were held at UINT64_MAX because their sum would have
    // wrapped.
    if (ref.offset >= section->size) {
      elf_warn("Corrupt offset (%#8.8lx) in range entry %u\n", static_cast<unsigned long>(ref.offset),
               static_cast<unsigned>(i));
      continue;
    }
    // After sorting, equal offsets are neighbours, so comparing with the last printed list is
    // enough to print a shared list once.
    if (have_previous && ref.offset == previous_start) continue;
    // Moves the end of the last list over the header of a table that starts there, so that the
    // checks below do not take the header for a hole.
    if (have_previous) previous_end = past_table_header(tables, previous_end, ref.offset);
    if (dwarf_extra_checks && have_previous) {
      if (ref.offset > previous_end) {
        elf_warn("There is a hole [0x%lx - 0x%lx] in %s section.\n", static_cast<unsigned long>(previous_end),
                 static_cast<unsigned long>(ref.offset), section->name);
      } else if (ref.offset < previous_end) {
        elf_warn("There is an overlap [0x%lx - 0x%lx] in %s section.\n", static_cast<unsigned long>(previous_end),
                 static_cast<unsigned long>(ref.offset), section->name);
      }
    }
    const uint8_t *p = start + ref.offset;
    const uint8_t *after = table ? show_rnglist(start, p, end, ps, ref.offset, r.base_address, r)
                                 : show_range_list(p, end, ps, ref.offset, r.base_address);
    // Recorded only for lists actually printed; the ones skipped above leave the earlier position
    // in place.
    have_previous = true;
    previous_start = ref.offset;
    previous_end = static_cast<uint64_t>(after - start);
  }
  std::printf("\n");
  return 1;
}

namespace {

// Where the .debug_addr contribution whose entries start at `base` ends: its header
// (the unit length, then version, address size and segment selector size) lies just
// before the base. Never past the next unit's base; a header that cannot be read
// leaves that bound.
uint64_t contribution_end(const dwarf_section_image &section, uint64_t base, uint64_t next_base, unsigned offset_size) {
  // The size of the header in front of the base: a 4-byte length and 4 more bytes, or a 12-byte
  // length and 4 more with 64-bit offsets.
  const uint64_t header = offset_size == 8 ? 16 : 8;
  // There is no room for a header before this base, and base - header would wrap.
  if (base < header) return next_base;
  const uint8_t *at = section.start + (base - header);
  const uint8_t *end = section.start + section.size;
  uint64_t length = read_bounded_advance(at, 4, end);
  uint64_t after_length = base - header + 4;
  // In the 64-bit form the first 4 bytes must be 0xffffffff and the real length follows in 8
  // bytes. Anything else means there is no such header here.
  if (offset_size == 8) {
    if (length != 0xffffffff) return next_base;
    length = read_bounded_advance(at, 8, end);
    after_length += 8;
  } else if (length >= 0xfffffff0) {
    // In the 32-bit form DWARF reserves values from 0xfffffff0 up, so they are not lengths.
    return next_base;
  }
  // In both forms after_length comes to base - 4. The caller passes only bases inside the section,
  // so the subtraction cannot wrap, and comparing this way avoids overflow in the sum below.
  if (length > section.size - after_length) return next_base;
  const uint64_t stop = after_length + length;
  // With base 8 and length 20, after_length is 4 and the end is 24, which holds two 8-byte
  // addresses. A length too short to reach the base gives an empty contribution instead of an end
  // before its start.
  return stop < base ? base : stop < next_base ? stop : next_base;
}

}  // namespace

// Prints the addresses unit by unit in order of their bases. Each unit's run ends where its header
// says or, failing that, at the next base.
int display_addr_section(dwarf_section_image *section, void *file) {
  if (!records_ready(section, file)) return 0;
  print_section_heading(section);
  struct base_ref {
    uint64_t base;
    uint32_t unit;
  };
  std::vector<base_ref> bases;
  for (uint32_t u = 0; u < unit_record_count; ++u) {
    const uint64_t base = unit_records[u].addr_base;
    // This value marks a unit without DW_AT_addr_base, as in address_by_index. Such units get no
    // heading here.
    if (base == 0xffffffff) continue;
    if (base >= section->size) {
      elf_warn("Corrupt address base (%lx) found in debug section %u\n", static_cast<unsigned long>(base), u);
      continue;
    }
    bases.push_back({base, u});
  }
  // An end marker at the section's size, so the last real base also has a next one. Accepted bases
  // are smaller than the size, so it sorts last, and the loop below stops before it; its unit
  // number must not be used to index the records.
  bases.push_back({section->size, unit_record_count});
  std::stable_sort(bases.begin(), bases.end(), [](const base_ref &a, const base_ref &b) { return a.base < b.base; });
  const uint8_t *end = section->start + section->size;
  for (size_t i = 0; i + 1 < bases.size(); ++i) {
    const unit_record &r = unit_records[bases[i].unit];
    std::printf("  For compilation unit at offset 0x%s:\n", value_text('x', r.unit_offset, 0));
    std::printf("\tIndex\tAddress\n");
    const unsigned ps = r.pointer_size;
    // A size of 0 would never move p, and the loop below would not end.
    if (ps == 0 || ps > 8) continue;
    const uint8_t *p = section->start + bases[i].base;
    const uint8_t *stop = section->start + contribution_end(*section, bases[i].base, bases[i + 1].base, r.offset_size);
    // The index counts from the unit's base, so it is the number that address_by_index and the
    // indexed list entries use for the same address.
    for (int index = 0; p < stop; ++index) {
      const uint64_t value = read_bounded_advance(p, ps, end);
      std::printf("\t%d:\t", index);
      print_vma_column(value, ps);
      std::printf("\n");
    }
  }
  std::printf("\n");
  return 1;
}
