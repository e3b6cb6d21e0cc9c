// Name and address indexes that point into .debug_info: the name tables
// (.debug_pubnames, .debug_pubtypes and their kind-byte forms), the address
// ranges, the DWARF 5 name index and the debugger index.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <ostrum/dwarf-names.h>

#include "dwarf_internal.h"
#include "units.h"

namespace {

// Shared by both pubnames forms, so the unsupported-version warning appears once until
// release_index_state clears the flag.
bool warned_pubnames_version;

// Indexed by a three-bit kind; callers mask with 7, so the eight slots cover all results and no
// bounds check is needed. The name tables and the debugger index use the same encoding.
const char *const kSymbolKinds[8] = {"no info", "type", "variable", "function", "other", "unused5", "unused6",
                                     "unused7"};

// A unit offset that is not the start of any recorded unit is reported; the
// records are in offset order, so a binary search finds it.
void check_unit_offset(uint64_t offset, const dwarf_section_image *section) {
  // With no usable records every offset would look wrong, so the check is skipped silently instead
  // of warning for each set.
  if (unit_record_count == 0 || unit_record_count == 0xffffffff || unit_records == nullptr) return;
  const unit_record *first = unit_records;
  const unit_record *last = unit_records + unit_record_count;
  // The search yields the first record at or after the offset, so equality must still be tested.
  // With units at 0, 0x40 and 0x90, offset 0x50 lands on 0x90 and is reported, while 0x40 matches.
  const unit_record *it =
      std::lower_bound(first, last, offset, [](const unit_record &r, uint64_t o) { return r.unit_offset < o; });
  if (it != last && it->unit_offset == offset) return;
  elf_warn(".debug_info offset of 0x%lx in %s section does not point to a CU header.\n",
           static_cast<unsigned long>(offset), section->name);
}

// The end of a set whose length field ends at p, or null when the set would
// wrap or run past the section.
const uint8_t *set_end(const uint8_t *p, const uint8_t *end, uint64_t length) {
  // The length is compared with the bytes left before it is added, so a huge 64-bit value never
  // forms a wrapped pointer.
  if (length > bytes_left(p, end)) return nullptr;
  return p + length;
}

// The set argument must be the start saved before the length field was read, because the message
// gives its offset within the section.
void corrupted_header(const dwarf_section_image *section, const uint8_t *set, uint64_t length) {
  elf_warn("Debug info is corrupted, %s header at %#lx has length %s\n", section->name,
           static_cast<unsigned long>(set - section->start), value_text('x', length, 0));
}

// The start of a name-table or address-range set at p: its length, version
// and unit offset read, p moved past them. The end of the set, or null after
// the corrupt-length warning.
const uint8_t *read_set_start(const dwarf_section_image *section, const uint8_t *&p, const uint8_t *end,
                              uint64_t *length, unsigned *offset_size, unsigned *version, uint64_t *unit_offset) {
  // Reading the length moves p, so the start is kept for the corruption message.
  const uint8_t *set = p;
  unsigned field_size;
  *length = read_initial_length(p, end, offset_size, &field_size);
  // The length does not count its own field: a 4-byte length at offset 0 holding 0x1c puts the
  // next set at 0x20.
  const uint8_t *next = set_end(p, end, *length);
  // The second test rejects a length field that left p beyond the section, before the version and
  // unit offset are read.
  if (next == nullptr || p > end) {
    corrupted_header(section, set, *length);
    return nullptr;
  }
  *version = static_cast<unsigned>(read_bounded_advance(p, 2, end));
  *unit_offset = read_bounded_advance(p, *offset_size, end);
  return next;
}

// Walks the sets by their length fields. A corrupt length ends the walk because the next set can
// no longer be located, yet the result is still 1 and the sets already printed stand.
int display_pubnames_sets(dwarf_section_image *section, void *file, bool kind_form) {
  // The records must be loaded before the loop, since check_unit_offset compares against them.
  load_unit_records(file);
  print_section_heading(section);
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  while (p < end) {
    uint64_t length, unit_offset;
    unsigned offset_size, version;
    const uint8_t *next = read_set_start(section, p, end, &length, &offset_size, &version, &unit_offset);
    if (next == nullptr) break;
    check_unit_offset(unit_offset, section);
    const uint64_t unit_size = read_bounded_advance(p, offset_size, end);
    std::printf("  Length:                              %ld\n", static_cast<long>(static_cast<int32_t>(length)));
    std::printf("  Version:                             %d\n", static_cast<int>(version));
    std::printf("  Offset into .debug_info section:     0x%lx\n", static_cast<unsigned long>(unit_offset));
    std::printf("  Size of area in .debug_info section: %ld\n", static_cast<long>(static_cast<int32_t>(unit_size)));
    // The length was already validated, so a set of another version can be stepped over and the
    // walk goes on. Its header has been printed by then; only its entries are left out.
    if (version != 2 && version != 3) {
      if (!warned_pubnames_version) elf_warn("Only DWARF 2 and 3 pubnames are currently supported\n");
      warned_pubnames_version = true;
      p = next;
      continue;
    }
    std::printf(kind_form ? "\n    Offset  Kind          Name\n" : "\n    Offset\tName\n");
    while (p < end) {
      const uint64_t offset = read_bounded_advance(p, offset_size, end);
      // A zero offset terminates the entry list. Running out of bytes right after an offset also
      // stops it, as no name can follow.
      if (offset == 0 || p >= end) break;
      unsigned kind = 0;
      if (kind_form) {
        kind = *p++;
        // The kind byte may have been the last one in the section, and the name code below needs
        // at least one byte.
        if (p >= end) break;
      }
      // At least one byte is left here, so subtracting one cannot wrap. The cap keeps the value
      // within int range.
      const int limit = static_cast<int>(std::min<uint64_t>(bytes_left(p, end) - 1, INT32_MAX));
      const char *name = reinterpret_cast<const char *>(p);
      // The top bit of the kind byte selects static or global and bits 4 to 6 select the kind. For
      // 0xa0 the top bit gives "s" and (0xa0 >> 4) & 7 is 2, "variable"; 0x30 gives "g" and
      // "function".
      if (kind_form)
        std::printf("    %-6lx  %s,%-10s  %s\n", static_cast<unsigned long>(offset), (kind & 0x80) ? "s" : "g",
                    kSymbolKinds[(kind >> 4) & 7], dwarf_shown(name, static_cast<size_t>(limit)));
      else
        std::printf("    %-6lx\t%s\n", static_cast<unsigned long>(offset), dwarf_shown(name, static_cast<size_t>(limit)));
      // The search for the terminator is bounded, so a name without one moves p to the section end
      // and finishes the loop.
      const void *nul = std::memchr(p, 0, bytes_left(p, end));
      p = nul != nullptr ? static_cast<const uint8_t *>(nul) + 1 : end;
    }
    // The next set is found from the length field, not from where the entries stopped, so leftover
    // bytes in this set do not shift the following one.
    p = next;
  }
  std::printf("\n");
  return 1;
}

}  // namespace

int display_pubnames_section(dwarf_section_image *section, void *file) {
  return display_pubnames_sets(section, file, false);
}

// In this form each entry has a kind byte between its offset and its name.
int display_pubnames_ext_section(dwarf_section_image *section, void *file) {
  return display_pubnames_sets(section, file, true);
}

// Lets the pubnames version warning appear again for whatever is displayed next.
void release_index_state() { warned_pubnames_version = false; }

// Each set is a header, padding up to a tuple boundary, then address and length pairs. Any header
// that cannot be used ends the whole walk, though the function still returns 1.
int display_aranges_section(dwarf_section_image *section, void *file) {
  print_section_heading(section);
  load_unit_records(file);
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  while (p < end) {
    const uint8_t *set = p;
    uint64_t length, unit_offset;
    unsigned offset_size, version;
    const uint8_t *next = read_set_start(section, p, end, &length, &offset_size, &version, &unit_offset);
    if (next == nullptr) break;
    // For other versions the field is not known to be a unit offset, so comparing it with the
    // records would mean nothing.
    if (version == 2 || version == 3) check_unit_offset(unit_offset, section);
    const unsigned address_size = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    const unsigned segment_size = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    if (version != 2 && version != 3) {
      // Version 0 is padding after the last set.
      if (version != 0) elf_warn("Only DWARF 2 and 3 aranges are currently supported.\n");
      // Unlike the name tables, an unsupported version stops the display here instead of skipping
      // to the next set.
      break;
    }
    std::printf("  Length:                   %ld\n", static_cast<long>(static_cast<int32_t>(length)));
    std::printf("  Version:                  %d\n", static_cast<int>(version));
    std::printf("  Offset into .debug_info:  0x%lx\n", static_cast<unsigned long>(unit_offset));
    std::printf("  Pointer Size:             %d\n", static_cast<int>(address_size));
    std::printf("  Segment Size:             %d\n", static_cast<int>(segment_size));
    // Address and segment are read together as one value of this width.
    const unsigned element = address_size + segment_size;
    // A zero width would make the tuple size zero and the padding calculation divide by it; more
    // than 8 bytes would not fit the 64-bit values read below.
    if (element == 0 || element > 8) {
      elf_error("Invalid address size in %s section!\n", section->name);
      break;
    }
    // A power of two shares no bits with the number below it: 8 & 7 is 0 and passes, while 6 & 5
    // is 4 and is rejected.
    if ((element & (element - 1)) != 0) {
      elf_warn("Pointer size + Segment size is not a power of two.\n");
      break;
    }
    std::printf(element > 4 ? "\n    Address            Length\n" : "\n    Address    Length\n");
    // Tuples are aligned relative to the set start, length field included. A 32-bit header takes 4
    // + 2 + 4 + 1 + 1 = 12 bytes, so 8-byte elements (tuple 16) skip 4. A 64-bit header takes 24,
    // and with tuple 8 the outer remainder turns a skip of 8 into 0.
    const uint64_t header = static_cast<uint64_t>(p - set);
    const uint64_t tuple = 2 * element;
    const uint64_t skip = (tuple - header % tuple) % tuple;
    // A set too short for its padding goes straight to its end, which leaves the tuple loop
    // nothing to read.
    p = bytes_left(p, next) >= skip ? p + skip : next;
    // The set length controls this loop, so a closing pair of zeros is printed as a row like the
    // others, and trailing bytes too few for a pair are ignored.
    while (bytes_left(p, next) >= tuple) {
      const uint64_t address = read_bounded_advance(p, element, next);
      const uint64_t size = read_bounded_advance(p, element, next);
      std::printf("    ");
      print_vma_column(address, element);
      print_vma_column(size, element);
      std::printf("\n");
    }
    p = next;
  }
  std::printf("\n");
  return 1;
}

namespace {

// One abbreviation of a name index unit. tag_at points into the section data just past the number,
// where the tag and then the index and form pairs follow, so it is valid only while that data
// stays loaded.
struct names_abbrev {
  uint64_t number;
  const uint8_t *tag_at;
};

}  // namespace

// Handles one unit at a time: header, unit lists, hash statistics, abbreviations, then the names
// with their entries. A malformed header or unsupported version returns 0 and abandons the units
// after it as well.
int display_names_index_section(dwarf_section_image *section, void *file) {
  print_section_heading(section);
  // The name table holds offsets into the string section, so that section must be present before
  // str_at is called.
  load_section_or_separate(DISP_DEBUG_STR, file);
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  while (p < end) {
    const uint8_t *unit_start = p;
    unsigned offset_size, field_size;
    const uint64_t length = read_initial_length(p, end, &offset_size, &field_size);
    const uint8_t *unit_end = set_end(p, end, length);
    if (unit_end == nullptr || p > end) {
      corrupted_header(section, unit_start, length);
      return 0;
    }
    // From here reads are bounded by this unit, not by the section, so a short unit cannot take
    // bytes from its neighbour.
    const unsigned version = static_cast<unsigned>(read_bounded_advance(p, 2, unit_end));
    std::printf("Version %ld\n", static_cast<long>(version));
    if (version != 5) {
      elf_warn("Only DWARF version 5 .debug_names is currently supported.\n");
      return 0;
    }
    const unsigned padding = static_cast<unsigned>(read_bounded_advance(p, 2, unit_end));
    if (padding != 0) elf_warn("Padding field of .debug_names must be 0 (found 0x%x)\n", padding);
    const uint64_t cu_count = read_bounded_advance(p, 4, unit_end);
    if (cu_count == 0) elf_warn("Compilation unit count must be >= 1 in .debug_names\n");
    const uint64_t tu_count = read_bounded_advance(p, 4, unit_end);
    const uint64_t foreign_count = read_bounded_advance(p, 4, unit_end);
    const uint64_t bucket_count = read_bounded_advance(p, 4, unit_end);
    const uint64_t name_count = read_bounded_advance(p, 4, unit_end);
    const uint64_t abbrev_size = read_bounded_advance(p, 4, unit_end);
    uint64_t aug_size = read_bounded_advance(p, 4, unit_end);
    if (aug_size % 4 != 0) {
      elf_warn("Augmentation string length %u must be rounded up to a multiple of 4 in .debug_names.\n",
               static_cast<unsigned>(aug_size));
      // Rounds up to the padded size: 6 has remainder 2, so 2 is added to give 8. Without this the
      // arrays that follow would be read from the wrong place.
      aug_size += 4 - aug_size % 4;
    }
    // The size comes from the file, so it is limited to what the unit holds; p later advances by
    // this same limited amount.
    const uint64_t aug_shown = std::min(aug_size, bytes_left(p, unit_end));
    std::printf("Augmentation string:");
    bool printable = true;
    for (uint64_t i = 0; i < aug_shown; ++i) {
      std::printf(" %02x", p[i]);
      // Zero bytes are accepted because they pad the string; any other byte outside printable
      // ASCII leaves only the hex dump.
      if (p[i] != 0 && (p[i] < 0x20 || p[i] > 0x7e)) printable = false;
    }
    if (printable) {
      const void *nul = std::memchr(p, 0, aug_shown);
      const uint64_t n = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - p) : aug_shown;
      std::printf("  (\"%.*s\")", static_cast<int>(n), reinterpret_cast<const char *>(p));
    }
    std::printf("\n");
    p += aug_shown;

    // Every array is checked against the unit before it is used: the counts
    // come from the file.
    const uint64_t left = bytes_left(p, unit_end);
    const uint64_t os = offset_size;
    // Adds one array to the running total, or fails if it does not fit. Dividing first keeps the
    // product from overflowing: with 100 bytes left and 8-byte items the limit is 12, so 13 is
    // refused before any multiplication.
    auto fits = [&](uint64_t count, uint64_t size, uint64_t *total) {
      if (count > left / size) return false;
      *total += count * size;
      return *total <= left;
    };
    uint64_t total = 0;
    // The order matters: abbrev_size is tested last, when every earlier call has kept total within
    // left, so the subtraction cannot wrap.
    if (!fits(cu_count, os, &total) || !fits(tu_count, os, &total) || !fits(foreign_count, 8, &total) ||
        !fits(bucket_count, 4, &total) || !fits(name_count, 4, &total) || !fits(name_count, os, &total) ||
        !fits(name_count, os, &total) || abbrev_size > left - total) {
      corrupted_header(section, unit_start, length);
      return 0;
    }
    // The arrays lie back to back in this order, so each start depends on all the sizes before it.
    // The hashes, string offsets and entry offsets run in parallel: index i in each describes the
    // same name.
    const uint8_t *cu_list = p;
    const uint8_t *tu_list = cu_list + cu_count * os;
    const uint8_t *foreign_list = tu_list + tu_count * os;
    const uint8_t *buckets = foreign_list + foreign_count * 8;
    const uint8_t *hashes = buckets + bucket_count * 4;
    const uint8_t *string_offsets = hashes + name_count * 4;
    const uint8_t *entry_offsets = string_offsets + name_count * os;
    const uint8_t *abbrev_table = entry_offsets + name_count * os;
    const uint8_t *entry_pool = abbrev_table + abbrev_size;

    std::printf("CU table:\n");
    for (uint64_t i = 0; i < cu_count; ++i)
      std::printf("[%3u] 0x%lx\n", static_cast<unsigned>(i),
                  static_cast<unsigned long>(read_bounded(cu_list + i * os, offset_size, unit_end)));
    std::printf("\n");
    std::printf("TU table:\n");
    for (uint64_t i = 0; i < tu_count; ++i)
      std::printf("[%3u] 0x%lx\n", static_cast<unsigned>(i),
                  static_cast<unsigned long>(read_bounded(tu_list + i * os, offset_size, unit_end)));
    std::printf("\n");
    std::printf("Foreign TU table:\n");
    for (uint64_t i = 0; i < foreign_count; ++i) {
      std::printf("[%3u] ", static_cast<unsigned>(i));
      print_vma_column(read_bounded(foreign_list + i * 8, 8, unit_end), 8);
      std::printf("\n");
    }
    std::printf("\n");
    if (entry_pool > unit_end) {
      elf_warn("Entry pool offset (0x%lx) exceeds unit size 0x%lx for unit 0x%lx in the debug_names\n",
               static_cast<unsigned long>(entry_pool - start), static_cast<unsigned long>(unit_end - start),
               static_cast<unsigned long>(unit_start - start));
      return 0;
    }

    size_t used = 0;
    // A zero bucket is empty; used ones hold a name index counted from 1.
    for (uint64_t i = 0; i < bucket_count; ++i)
      if (read_bounded(buckets + i * 4, 4, unit_end) != 0) ++used;
    if (bucket_count == 1)
      std::printf("Used %zu of %lu bucket.\n", used, static_cast<unsigned long>(bucket_count));
    else
      std::printf("Used %zu of %lu buckets.\n", used, static_cast<unsigned long>(bucket_count));
    // Names of one bucket are stored next to each other, so comparing with the previous name is
    // enough. Buckets 0, 2, 2, 2, 5 give two clashes and a longest run of 2: the first name of a
    // bucket is not counted.
    size_t clashes = 0, run = 0, longest = 0;
    // Guards the remainder below against division by zero.
    if (bucket_count != 0) {
      uint64_t previous = 0;
      for (uint64_t i = 0; i < name_count; ++i) {
        const uint64_t bucket = read_bounded(hashes + i * 4, 4, unit_end) % bucket_count;
        if (i > 0 && bucket == previous) {
          ++clashes;
          ++run;
          longest = std::max(longest, run);
        } else {
          run = 0;
        }
        previous = bucket;
      }
    }
    std::printf("Out of %lu items there are %zu bucket clashes (longest of %zu entries).\n",
                static_cast<unsigned long>(name_count), clashes, longest);
    if (bucket_count == 0 && name_count != 0)
      elf_warn("The .debug_names unit at 0x%lx has names but no buckets\n",
               static_cast<unsigned long>(unit_start - start));

    // The abbreviations, found by number through an index.
    std::vector<names_abbrev> abbrevs;
    std::unordered_map<uint64_t, size_t> by_number;
    const uint8_t *a = abbrev_table;
    while (a < entry_pool) {
      uint64_t number;
      READ_ULEB(number, a, entry_pool);
      if (number == 0) break;
      // A repeated number is reported and the first definition stays in the map, so entries are
      // decoded with that one.
      if (by_number.count(number) != 0)
        elf_warn("Duplicate abbreviation tag %lu in unit 0x%lx in the debug_names\n", static_cast<unsigned long>(number),
                 static_cast<unsigned long>(unit_start - start));
      else
        by_number.emplace(number, abbrevs.size());
      // Must follow the emplace above, which records the current vector size as the index this
      // element is about to take. At this moment a stands on the tag, as tag_at requires.
      abbrevs.push_back({number, a});
      // The tag is read only to move past it to the pairs; walk_entries decodes it again from
      // tag_at.
      uint64_t skip;
      READ_ULEB(skip, a, entry_pool);
      // A pair of zeros closes each abbreviation. The bound also ends the loop when the table is
      // cut off before that pair.
      for (;;) {
        uint64_t index, form;
        READ_ULEB(index, a, entry_pool);
        READ_ULEB(form, a, entry_pool);
        if ((index == 0 && form == 0) || a >= entry_pool) break;
      }
    }

    // One context serves all entries of the unit; walk_entries changes only its collect field.
    attribute_context ctx{};
    ctx.unit_offset = 0;
    ctx.pointer_size = 0;
    ctx.offset_size = offset_size;
    ctx.version = 5;
    ctx.record = nullptr;
    ctx.section = section;
    ctx.delimiter = '=';
    ctx.level = -1;

    // Shows (or, when silent, only reads) the entries at q; the number of
    // entries read.
    auto walk_entries = [&](const uint8_t *q, bool silent, bool only_one, size_t stop_after) {
      size_t shown = 0;
      while (q < unit_end) {
        uint64_t number;
        READ_ULEB(number, q, unit_end);
        // Abbreviation number zero ends the entries of a name.
        if (number == 0) break;
        // Lets a counting pass stop early. With stop_after 1 and five entries, the second number
        // found returns 2, which already tells the caller there is more than one.
        if (silent && shown >= stop_after) return shown + 1;
        if (!silent) std::printf("%s<%lu>", only_one ? " " : "\n\t", static_cast<unsigned long>(number));
        auto it = by_number.find(number);
        // Without the abbreviation the size of the entry is unknown, so nothing after it can be
        // located and the walk ends. Only the printing pass warns, which avoids reporting the same
        // entry twice.
        if (it == by_number.end()) {
          if (!silent)
            elf_warn("Undefined abbreviation tag %lu in unit 0x%lx in the debug_names\n",
                     static_cast<unsigned long>(number), static_cast<unsigned long>(unit_start - start));
          break;
        }
        // Two cursors move together from here: t reads index and form pairs from the abbreviation
        // table, while q reads the matching values from the entry pool.
        const uint8_t *t = abbrevs[it->second].tag_at;
        uint64_t tag;
        READ_ULEB(tag, t, entry_pool);
        if (!silent) std::printf(" %s", tag_name_text(tag));
        // Set for every entry because the same context is used by both the counting and the
        // printing pass.
        ctx.collect = silent;
        for (;;) {
          uint64_t index, form;
          READ_ULEB(index, t, entry_pool);
          READ_ULEB(form, t, entry_pool);
          if ((index == 0 && form == 0) || t > entry_pool) break;
          if (!silent) {
            // The range is tested before narrowing, so a larger value cannot be cut down to the
            // number of a known index attribute.
            const char *name = index <= UINT32_MAX ? ostrum_dw_idx_name(static_cast<uint32_t>(index)) : nullptr;
            if (name != nullptr)
              std::printf(" %s", name);
            else
              std::printf(" Unknown IDX value: %lx", static_cast<unsigned long>(index));
          }
          if (q >= unit_end) break;
          // The returned position is where the value of the next pair begins, so the forms must be
          // taken in table order.
          q = show_attribute(0, form, 0, unit_start, q, unit_end, ctx);
          // Tested after the value is shown, so a pair that ends exactly at the end of the table
          // is still displayed.
          if (t >= entry_pool) break;
        }
        ++shown;
      }
      return shown;
    };

    std::printf("\nSymbol table:\n");
    for (uint64_t i = 0; i < name_count; ++i) {
      const uint64_t hash = read_bounded(hashes + i * 4, 4, unit_end);
      const uint64_t string_offset = read_bounded(string_offsets + i * os, offset_size, unit_end);
      const uint64_t entry_offset = read_bounded(entry_offsets + i * os, offset_size, unit_end);
      std::printf("[%3u] #%08x %s:", static_cast<unsigned>(i), static_cast<uint32_t>(hash),
                  dwarf_shown(str_at(string_offset)));
      // Entry offsets count from the start of the entry pool, and one outside the unit is treated
      // as having no entries.
      if (entry_offset >= bytes_left(entry_pool, unit_end)) {
        std::printf(" <no entries>\n");
        continue;
      }
      const uint8_t *q = entry_pool + entry_offset;
      // A silent first pass decides the layout: a single entry stays on the line of the name,
      // several go on lines of their own. The last argument of the second call has no effect
      // because that pass is not silent.
      const bool only_one = walk_entries(q, true, false, 1) <= 1;
      if (walk_entries(q, false, only_one, 0) == 0) std::printf(" <no entries>");
      std::printf("\n");
    }
    p = unit_end;
  }
  return 1;
}

// The header gives the offsets of five consecutive areas, and each area's size is the distance to
// the next offset. All offsets are validated before any table is printed; later, a bad symbol slot
// is reported and the loop moves on.
int display_debugger_index_section(dwarf_section_image *section, void *) {
  print_section_heading(section);
  const uint8_t *start = section->start;
  const uint64_t size = section->size;
  // The header is six 4-byte words: the version and five offsets, the last at byte 20.
  if (size < 24) {
    elf_warn("Truncated header in the %s section.\n", section->name);
    return 0;
  }
  // The debugger index is little-endian whatever the file.
  auto word = [&](uint64_t at) { return at + 4 <= size ? fetch_le_value(start + at, 4) : 0; };
  const uint32_t version = static_cast<uint32_t>(word(0));
  std::printf("Version %ld\n", static_cast<long>(version));
  if (version < 3 || version > 8) {
    elf_warn("Unsupported version %lu.\n", static_cast<unsigned long>(version));
    return 0;
  }
  // These tests are cumulative: version 6 draws one warning, version 4 draws three and version 3
  // draws all four.
  if (version == 3) elf_warn("The address table data in version 3 may be wrong.\n");
  if (version < 5) elf_warn("Version 4 does not support case insensitive lookups.\n");
  if (version < 6) elf_warn("Version 5 does not include inlined functions.\n");
  if (version < 7) elf_warn("Version 6 does not include symbol attributes.\n");
  const uint32_t cu_off = static_cast<uint32_t>(word(4)), tu_off = static_cast<uint32_t>(word(8));
  const uint32_t addr_off = static_cast<uint32_t>(word(12)), sym_off = static_cast<uint32_t>(word(16));
  const uint32_t pool_off = static_cast<uint32_t>(word(20));
  // Together with the ordering checks below, this keeps every area inside the section and stops
  // the size subtractions from wrapping.
  if (cu_off > size || tu_off > size || addr_off > size || sym_off > size || pool_off > size) {
    elf_warn("Corrupt header in the %s section.\n", section->name);
    return 0;
  }
  if (tu_off < cu_off) {
    elf_warn("TU offset (%x) is less than CU offset (%x)\n", tu_off, cu_off);
    return 0;
  }
  if (addr_off < tu_off) {
    elf_warn("Address table offset (%x) is less than TU offset (%x)\n", addr_off, tu_off);
    return 0;
  }
  if (sym_off < addr_off) {
    elf_warn("Symbol table offset (%x) is less then Address table offset (%x)\n", sym_off, addr_off);
    return 0;
  }
  if (pool_off < sym_off) {
    elf_warn("Constant pool offset (%x) is less than symbol table offset (%x)\n", pool_off, sym_off);
    return 0;
  }
  const uint32_t cu_bytes = tu_off - cu_off, tu_bytes = addr_off - tu_off, addr_bytes = sym_off - addr_off;
  const uint32_t sym_bytes = pool_off - sym_off;
  if (static_cast<uint64_t>(addr_off) + addr_bytes > size) {
    elf_warn("Address table extends beyond end of section.\n");
    return 0;
  }
  std::printf("\nCU table:\n");
  // Each record is an 8-byte offset and an 8-byte length. The printed end is inclusive: offset
  // 0x100 with length 0x40 shows 0x100 - 0x13f. Bytes too few for a full record are ignored.
  for (uint32_t k = 0; k < cu_bytes / 16; ++k) {
    const uint8_t *e = start + cu_off + k * 16;
    const uint64_t offset = fetch_le_value(e, 8), length = fetch_le_value(e + 8, 8);
    std::printf("[%3u] 0x%lx - 0x%lx\n", k, static_cast<unsigned long>(offset),
                static_cast<unsigned long>(offset + length - 1));
  }
  std::printf("\nTU table:\n");
  // A type unit record is three 8-byte values, the last being the type signature.
  for (uint32_t k = 0; k < tu_bytes / 24; ++k) {
    const uint8_t *e = start + tu_off + k * 24;
    std::printf("[%3u] 0x%lx 0x%lx ", k, static_cast<unsigned long>(fetch_le_value(e, 8)),
                static_cast<unsigned long>(fetch_le_value(e + 8, 8)));
    print_vma_column(fetch_le_value(e + 16, 8), 8);
    std::printf("\n");
  }
  std::printf("\nAddress table:\n");
  // Each record is 20 bytes: low address, high address and a 4-byte unit index.
  for (uint32_t k = 0; k < addr_bytes / 20; ++k) {
    const uint8_t *e = start + addr_off + k * 20;
    print_vma_column(fetch_le_value(e, 8), 8);
    print_vma_column(fetch_le_value(e + 8, 8), 8);
    std::printf("%lu\n", static_cast<unsigned long>(fetch_le_value(e + 16, 4)));
  }
  std::printf("\nSymbol table:\n");
  // Symbol entries number compilation units first and type units after them, so this count is the
  // dividing line below.
  const uint32_t cu_count = cu_bytes / 16;
  for (uint32_t k = 0; k < sym_bytes / 8; ++k) {
    const uint8_t *e = start + sym_off + k * 8;
    const uint32_t name_offset = static_cast<uint32_t>(fetch_le_value(e, 4));
    const uint32_t vector_offset = static_cast<uint32_t>(fetch_le_value(e + 4, 4));
    // The table is an open hash table, and a slot with both words zero is empty.
    if (name_offset == 0 && vector_offset == 0) continue;
    // Added in 64 bits, since two 32-bit offsets could wrap and pass the bounds check.
    const uint64_t name_at = static_cast<uint64_t>(pool_off) + name_offset;
    // A bad name does not skip the slot; its unit vector is checked and shown on its own.
    if (name_at >= size) {
      std::printf("[%3u] <corrupt offset: %x>", k, name_offset);
      elf_warn("Corrupt name offset of 0x%x found for symbol table slot %d\n", name_offset, static_cast<int>(k));
    } else {
      std::printf("[%3u] %s:", k,
                  dwarf_shown(reinterpret_cast<const char *>(start + name_at),
                              static_cast<size_t>(std::min<uint64_t>(size - name_at, INT32_MAX))));
    }
    const uint64_t vector_at = static_cast<uint64_t>(pool_off) + vector_offset;
    if (vector_at + 4 > size) {
      std::printf("<invalid CU vector offset: %x>\n", vector_offset);
      elf_warn("Corrupt CU vector offset of 0x%x found for symbol table slot %d\n", vector_offset, static_cast<int>(k));
      continue;
    }
    const uint64_t count = fetch_le_value(start + vector_at, 4);
    // The check above guarantees the 4 bytes subtracted here exist. Dividing avoids overflow in
    // the count: with 12 bytes after the count word, at most 3 units are accepted.
    if (count > (size - vector_at - 4) / 4) {
      std::printf("<invalid number of CUs: %d>\n", static_cast<int>(count));
      elf_warn("Invalid number of CUs (0x%x) for symbol table slot %d\n", static_cast<unsigned>(count),
               static_cast<int>(k));
      continue;
    }
    if (count > 1) std::printf("\n");
    for (uint64_t j = 0; j < count; ++j) {
      const uint32_t value = static_cast<uint32_t>(fetch_le_value(start + vector_at + 4 + j * 4, 4));
      // The low 24 bits hold the unit, bits 28 to 30 the kind and bit 31 the static flag. With
      // three compilation units, 0xb0000005 has unit 5, printed as T2, followed by [static,
      // function].
      const uint32_t unit = value & 0xffffff;
      const char separator = count > 1 ? '\t' : ' ';
      if (unit < cu_count)
        std::printf("%c%lu", separator, static_cast<unsigned long>(unit));
      else
        std::printf("%cT%lu", separator, static_cast<unsigned long>(unit - cu_count));
      std::printf(" [%s, %s]", (value & 0x80000000u) ? "static" : "global", kSymbolKinds[(value >> 28) & 7]);
      if (count > 1) std::printf("\n");
    }
    // With several units each line was already ended in the loop; a single unit or an empty vector
    // still needs its newline.
    if (count <= 1) std::printf("\n");
  }
  return 1;
}
