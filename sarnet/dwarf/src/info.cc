// Abbreviations and the unit walker: the display of .debug_abbrev, and the
// walk over the units of .debug_info (and the type and trace sections) that
// either prints every DIE or fills the unit records other displays need.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <ostrum/dwarf-names.h>

#include "dwarf_internal.h"
#include "units.h"

// Parses abbreviation sets and decodes units against them, printing each DIE or quietly filling
// one unit_record per unit. walk_units is the centre: it reads a unit header, makes the matching
// abbreviation set current, then steps through the DIEs, handing each attribute value to
// show_attribute. The current set lives in file-level vectors, so only one set is usable at a time
// and lookup_abbrev answers for the unit being walked. load_unit_records runs the walk in
// collecting mode for other displays and remembers failure; release_unit_state frees the records
// so that another load can start.
unit_record *unit_records;
// 0 means no records have been built yet, and 0xffffffff means load_unit_records tried and found
// none. Test for the second value before using this as a loop bound.
uint32_t unit_record_count;
// Slots allocated, taken from the counting pass. It can exceed unit_record_count when a walk stops
// early, so cleanup goes by this value.
uint32_t unit_record_capacity;

namespace {

// Attributes are held as an index and a count, not a pointer, because current_attrs may move its
// storage while later entries of the set are being read.
struct abbrev_entry {
  uint32_t number;
  uint32_t tag;
  uint8_t children;
  size_t first_attr;  // into current_attrs
  size_t attr_count;  // including the terminating (0, 0)
};

// The abbreviations of the unit being walked, in the order read, with an index
// by number so that a lookup does not walk the list (the first of equal
// numbers wins, as a walk in order would find it).
std::vector<abbrev_entry> current_abbrevs;
// Attribute specifications of all entries in current_abbrevs, back to back; each entry owns the
// run starting at its first_attr.
std::vector<abbrev_attr> current_attrs;
std::unordered_map<uint32_t, size_t> abbrev_index;
// Which set the list holds, so that units sharing a set parse it once.
const uint8_t *parsed_set_start;
const uint8_t *parsed_set_end;

// Counts up to 3 across all units and walks, after which the warning goes quiet;
// release_unit_state sets it back to 0.
unsigned bogus_sibling_warnings;

// The set markers are cleared with the lists. If they stayed, a later unit with the same set would
// match them, skip parsing and find no abbreviations.
void empty_abbrevs() {
  current_abbrevs.clear();
  current_attrs.clear();
  abbrev_index.clear();
  parsed_set_start = parsed_set_end = nullptr;
}

// The pointer refers into current_abbrevs and holds only until the next set is parsed or the list
// is emptied.
const abbrev_entry *find_abbrev(uint32_t number) {
  auto it = abbrev_index.find(number);
  return it == abbrev_index.end() ? nullptr : &current_abbrevs[it->second];
}

// One set, appended to the list; the position after it, or null.
const uint8_t *parse_abbrev_set(const uint8_t *p, const uint8_t *end) {
  while (p < end) {
    uint32_t number;
    READ_ULEB(number, p, end);
    if (p >= end && number != 0) return nullptr;
    // Number 0 ends the set. The position returned may equal end, which display_abbrev_section
    // takes as the end of the section.
    if (number == 0) return p;
    uint32_t tag;
    READ_ULEB(tag, p, end);
    if (p >= end) return nullptr;
    const uint8_t children = *p++;
    abbrev_entry e{number, tag, children, current_attrs.size(), 0};
    uint32_t attribute;
    do {
      READ_ULEB(attribute, p, end);
      // At least a form must follow the attribute, so running out here means truncation. The entry
      // is still stored with the attributes read so far, which lets callers use what came before
      // the cut.
      if (p >= end) {
        elf_error(".debug_abbrev section not zero terminated\n");
        current_abbrevs.push_back(e);
        abbrev_index.emplace(number, current_abbrevs.size() - 1);
        return nullptr;
      }
      uint32_t form;
      READ_ULEB(form, p, end);
      int64_t constant = -1;
      // Reaching the end is acceptable only right after the closing (0, 0) pair. Otherwise the
      // pair is dropped, the entry is kept without a terminator, and the outer loop ends with the
      // error below.
      if (p >= end && !(attribute == 0 && form == 0)) break;
      // This form keeps its value in the abbreviation and not in the DIE, so it must be consumed
      // here or the next attribute would be read from the wrong byte. Other forms carry -1.
      if (form == 0x21) {
        READ_SLEB(constant, p, end);
        if (p >= end) break;
      }
      current_attrs.push_back({attribute, form, constant});
      ++e.attr_count;
    } while (attribute != 0);
    current_abbrevs.push_back(e);
    // emplace leaves an existing key alone, which is what makes the first of two equal numbers
    // win.
    abbrev_index.emplace(number, current_abbrevs.size() - 1);
  }
  elf_error(".debug_abbrev section not zero terminated\n");
  return nullptr;
}

}  // namespace

// Gives other sources a view of one entry of the current set. out->attrs points into
// current_attrs, so it goes stale once another set is parsed; out is untouched when the number is
// unknown.
bool lookup_abbrev(uint32_t number, abbrev_view *out) {
  const abbrev_entry *e = find_abbrev(number);
  if (e == nullptr) return false;
  out->tag = e->tag;
  out->attrs = current_attrs.data() + e->first_attr;
  out->count = e->attr_count;
  return true;
}

// Clearing a vector keeps its capacity, so the shrink requests are what give the memory back.
void free_abbreviations() {
  empty_abbrevs();
  current_abbrevs.shrink_to_fit();
  current_attrs.shrink_to_fit();
}

// An unnamed tag is formatted into a static buffer that the next unnamed tag overwrites, so use or
// copy the text first. For example, 0x5000 without a known name gives "User TAG value: 0x5000".
const char *tag_name_text(uint64_t tag) {
  static char buffer[100];
  // The range test comes before the narrowing cast; without it 0x100000011 would be looked up as
  // 0x11 and get a wrong name.
  const char *name = tag <= UINT32_MAX ? ostrum_dw_tag_name(static_cast<uint32_t>(tag)) : nullptr;
  if (name != nullptr) return name;
  if (tag >= 0x4080 && tag <= 0xffff)
    std::snprintf(buffer, sizeof buffer, "User TAG value: %#" PRIx64, tag);
  else
    std::snprintf(buffer, sizeof buffer, "Unknown TAG value: %#" PRIx64, tag);
  return buffer;
}

// Has its own static buffer, separate from the one in form_name_text, so both results can be
// passed to a single printf as display_abbrev_section does.
const char *attribute_name_text(uint64_t attribute) {
  static char buffer[100];
  if (attribute == 0) return "DW_AT value: 0";
  if (attribute == 0x2001) return "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable";
  const char *name = attribute <= UINT32_MAX ? ostrum_dw_attr_name(static_cast<uint32_t>(attribute)) : nullptr;
  if (name != nullptr) return name;
  std::snprintf(buffer, sizeof buffer, "Unknown AT value: %" PRIx64, attribute);
  return buffer;
}

const char *form_name_text(uint64_t form) {
  static char buffer[100];
  if (form == 0) return "DW_FORM value: 0";
  const char *name = form <= UINT32_MAX ? ostrum_dw_form_name(static_cast<uint32_t>(form)) : nullptr;
  if (name != nullptr) return name;
  std::snprintf(buffer, sizeof buffer, "Unknown FORM value: %" PRIx64, form);
  return buffer;
}

// Parses and prints one set at a time, emptying the list before each so that entries of different
// sets never mix. A null position from the parser ends the loop, but only after the entries that
// were read have been printed.
int display_abbrev_section(dwarf_section_image *section, void *) {
  print_section_heading(section);
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  while (p != nullptr && p < end) {
    const uint8_t *set = p;
    empty_abbrevs();
    p = parse_abbrev_set(p, end);
    // A set holding nothing but its 0 terminator prints no heading; the loop condition then
    // decides whether more follows.
    if (current_abbrevs.empty()) continue;
    // The offset printed is the one a unit header gives as its abbreviation offset, so the two
    // displays can be matched up.
    std::printf("  Number TAG (0x%" PRIx64 ")\n", static_cast<uint64_t>(set - start));
    for (const abbrev_entry &e : current_abbrevs) {
      std::printf("   %" PRId64 "      %s    [%s]\n", static_cast<int64_t>(e.number), tag_name_text(e.tag),
                  e.children ? "has children" : "no children");
      for (size_t i = 0; i < e.attr_count; ++i) {
        const abbrev_attr &a = current_attrs[e.first_attr + i];
        std::printf("    %-18s %s", attribute_name_text(a.attribute), form_name_text(a.form));
        if (a.form == 0x21) std::printf(": %s", value_text('d', static_cast<uint64_t>(a.implicit_const), 0));
        std::printf("\n");
      }
    }
  }
  empty_abbrevs();
  std::printf("\n");
  return 1;
}

namespace {

// A printing walk also fills the records when locations or ranges will be shown, which saves a
// second walk. Any nonzero count, the failure value included, turns this off.
bool records_being_built(bool collect) { return collect || ((show_loc || show_ranges) && unit_record_count == 0); }

// The counting pass: how many units the section holds, or 0 after a warning.
uint32_t count_units(const dwarf_section_image *section) {
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  uint32_t units = 0;
  while (p < end) {
    const uint64_t left = bytes_left(p, end);
    if (left < 4) {
      elf_warn("Corrupt unit length (0x%s) found in section %s\n", value_text('x', 0, 0), section->name);
      return 0;
    }
    uint64_t length = read_bounded(p, 4, end);
    uint64_t field = 4;
    // 0xffffffff announces a 64-bit length in the next 8 bytes, so the length field takes 12 bytes
    // in all.
    if (length == 0xffffffff) {
      if (left < 12) {
        elf_warn("Corrupt unit length (0x%s) found in section %s\n", value_text('x', 0, 0), section->name);
        return 0;
      }
      length = read_bounded(p + 4, 8, end);
      field = 12;
    } else if (length >= 0xfffffff0) {
      elf_warn("Reserved length value (0x%s) found in section %s\n", value_text('x', length, 0), section->name);
      return 0;
    }
    // The low 32 bits must be positive as a signed number: 0 and 0x80000000 are refused, and so is
    // 0x100000000, whose low half is 0. The second test keeps length + field from wrapping.
    if (static_cast<int32_t>(static_cast<uint32_t>(length)) <= 0 || length > UINT64_MAX - field) {
      elf_warn("Corrupt unit length (0x%s) found in section %s\n", value_text('x', length, 0), section->name);
      return 0;
    }
    ++units;
    // A unit that reaches or overruns the end is counted and is the last. With 100 bytes and two
    // 32-bit units of length 46, the first step moves 50 bytes, the second finds 46 + 4 >= 50 and
    // stops, and the count is 2.
    if (length + field >= left) break;
    p += length + field;
  }
  if (units == 0) elf_error("No comp units in %s section ?\n", section->name);
  return units;
}

// Location views in step with location offsets after each DIE.
void settle_location_views(unit_record *r) {
  if (r->num_loc_offsets == r->num_loc_views + 1) {
    grow_record_array(&r->loc_view_offsets, r->num_loc_views, &r->loc_view_capacity);
    r->loc_view_offsets[r->num_loc_views++] = ~uint64_t{0};
  } else if (r->num_loc_views == r->num_loc_offsets + 1) {
    elf_warn("DIE has locviews without loclist\n");
    --r->num_loc_views;
  }
}

bool all_zero(const uint8_t *p, const uint8_t *end) {
  for (; p < end; ++p)
    if (*p != 0) return false;
  return true;
}

}  // namespace

// Call it before writing to slot used. Capacity goes 0, 4, 8, 16 and so on, and both the array
// pointer and the capacity may change, so do not keep an old copy of the pointer.
void grow_record_array(uint64_t **array, uint32_t used, uint32_t *capacity) {
  if (used < *capacity) return;
  // Small first, then doubling: a unit with many lists stays linear, and
  // many units with one list each do not hold thousands of slots apiece.
  const uint64_t wanted = *capacity < 4 ? 4 : static_cast<uint64_t>(*capacity) * 2;
  *array = static_cast<uint64_t *>(realloc_array_or_die(*array, wanted, sizeof(uint64_t)));
  *capacity = static_cast<uint32_t>(wanted < UINT32_MAX ? wanted : UINT32_MAX);
}

// With collect set nothing is printed and only records and links are gathered; with types set no
// records are built. The result is 0 when no units can be counted, the abbreviation section is
// missing or a DIE names an unknown abbreviation; a bad unit header only warns and leaves it at 1.
int walk_units(dwarf_section_image *section, void *file, dwarf_display_index abbrev_table, bool collect, bool types) {
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const bool building = records_being_built(collect) && !types;
  if (building && unit_record_count == 0) {
    const uint32_t units = count_units(section);
    if (units == 0) return 0;
    std::free(unit_records);
    // Zeroed memory matters: units that are skipped leave their slot untouched, and
    // release_unit_state can then pass its null pointers to free.
    unit_records = static_cast<unit_record *>(calloc_array_or_die(units, sizeof(unit_record)));
    unit_record_capacity = units;
  }
  if (!collect) {
    for (int index : {DISP_DEBUG_STR, DISP_DEBUG_LINE_STR, DISP_DEBUG_STR_DWO, DISP_DEBUG_STR_OFFSETS,
                      DISP_DEBUG_STR_OFFSETS_DWO, DISP_DEBUG_ADDR, DISP_DEBUG_LOCLISTS, DISP_DEBUG_RNGLISTS})
      load_section_or_separate(index, file);
  }
  // The list tables, read once for the walk: list index forms show the
  // offsets they name.
  std::vector<list_table> loclist_tables, rnglist_tables;
  if (!collect) {
    const dwarf_section_image &loclists = dwarf_display_table[DISP_DEBUG_LOCLISTS].image;
    const dwarf_section_image &rnglists = dwarf_display_table[DISP_DEBUG_RNGLISTS].image;
    if (loclists.start != nullptr) loclist_tables = read_list_tables(&loclists);
    if (rnglists.start != nullptr) rnglist_tables = read_list_tables(&rnglists);
  }
  const size_t name_length = std::strlen(section->name);
  const bool dwo = name_length >= 4 && std::strcmp(section->name + name_length - 4, ".dwo") == 0;
  // Units of a DWO package find their contributions through its indexes.
  load_package_indexes(file);
  load_section_or_separate(abbrev_table, file);
  const dwarf_section_image &abbrevs = dwarf_display_table[abbrev_table].image;
  if (abbrevs.start == nullptr) {
    elf_warn("Unable to locate %s section!\n", abbrevs.uncompressed_name);
    return 0;
  }
  if (!collect && dwarf_start_offset == 0) print_section_heading(section);

  // A set parsed for an earlier walk may have lived in a buffer since freed
  // and reused; within one walk the abbreviation section stays put.
  empty_abbrevs();
  uint32_t unit = 0;
  const uint8_t *p = start;
  int result = 1;
  bool stop = false;
  // The unit number rises on every continue too, so a record's index is the position of its unit
  // in the section, type units included.
  for (; p < end && !stop; ++unit) {
    const uint8_t *hdr = p;
    const uint64_t unit_offset = static_cast<uint64_t>(p - start);
    unsigned offset_size, field_size;
    const uint64_t length = read_initial_length(p, end, &offset_size, &field_size);
    const unsigned version = static_cast<unsigned>(read_bounded_advance(p, 2, end));
    unsigned unit_type = 1, pointer_size;
    uint64_t abbrev_offset;
    // Version 5 puts the unit type and pointer size ahead of the abbreviation offset; earlier
    // versions have the offset first and no unit type.
    if (version == 5) {
      unit_type = static_cast<unsigned>(read_bounded_advance(p, 1, end));
      pointer_size = static_cast<unsigned>(read_bounded_advance(p, 1, end));
      abbrev_offset = read_bounded_advance(p, offset_size, end);
    } else {
      abbrev_offset = read_bounded_advance(p, offset_size, end);
      pointer_size = static_cast<unsigned>(read_bounded_advance(p, 1, end));
    }
    // Version 5 unit types: 1 compile, 2 type, 4 skeleton, 5 split compile, 6 split type.
    const bool type_unit = (types && version < 5) || (version == 5 && (unit_type == 2 || unit_type == 6));
    uint64_t signature = 0, type_offset = 0;
    // These fields sit between the common header and the first DIE, so they must be consumed even
    // when they are not printed.
    if (type_unit) {
      signature = read_bounded_advance(p, 8, end);
      type_offset = read_bounded_advance(p, offset_size, end);
    }
    // A skeleton unit and the split unit it stands for carry the same 8-byte id in their
    // headers; a skeleton's id pairs with its DWO name.
    const bool split_pair = version == 5 && (unit_type == 4 || unit_type == 5);
    const uint8_t *dwo_id = nullptr;
    uint64_t dwo_id_value = 0;
    if (split_pair && bytes_left(p, end) >= 8) {
      dwo_id = p;
      dwo_id_value = read_bounded_advance(p, 8, end);
    }
    // A unit of a DWO package finds its abbreviations (and string offsets
    // and lists) within its own contributions.
    const cu_tu_set *set = find_package_set(type_unit && version < 5, unit_offset);
    // Without a package set the abbreviation offset counts from the start of the whole section,
    // which these defaults express.
    uint64_t abbrev_base = 0, abbrev_size = abbrevs.size;
    if (set != nullptr) {
      abbrev_base = set->section_offsets[3];
      abbrev_size = set->section_sizes[3];
    }
    // A size outside 2 to 8 is replaced by the offset size, 4 or 8, so that the walk can go on
    // with a usable width.
    if (pointer_size < 2 || pointer_size > 8) {
      elf_warn("Invalid pointer size (%d) in compunit header, using %d instead\n", static_cast<int>(pointer_size),
               static_cast<int>(offset_size));
      pointer_size = offset_size;
    }
    // Checked before the sum is formed, since a huge 64-bit length could wrap to a small end that
    // passes the size test below.
    const bool wraps = length > UINT64_MAX - field_size - unit_offset;
    const uint64_t unit_end = wraps ? UINT64_MAX : unit_offset + field_size + length;
    // Units ending before the requested offset are passed over without decoding. A unit at 0x40
    // with a 4-byte length field and length 0x4c ends at 0x90, so a start offset of 0x100 moves p
    // on by 0x50.
    if (dwarf_start_offset != 0 && unit_end < dwarf_start_offset) {
      p = hdr + (unit_end <= section->size ? unit_end - unit_offset : section->size - unit_offset);
      continue;
    }
    unit_record *record = nullptr;
    // Type units get no record of their own. The bases start as all ones, meaning not given,
    // because 0 is a valid offset.
    if (building && unit < unit_record_capacity && !type_unit) {
      record = &unit_records[unit];
      record->pointer_size = pointer_size;
      record->offset_size = offset_size;
      record->version = version;
      record->unit_offset = unit_offset;
      record->base_address = 0;
      record->addr_base = record->ranges_base = 0xffffffff;
      record->rnglists_base = record->loclists_base = ~uint64_t{0};
      record->str_offsets_base = record->macros_offset = ~uint64_t{0};
      record->base_address_indexed = false;
    }
    if (!collect && dwarf_start_offset == 0) {
      std::printf("  Compilation Unit @ offset 0x%s:\n", value_text('x', unit_offset, 0));
      std::printf("   Length:        0x%s (%s)\n", value_text('x', length, 0), offset_size == 8 ? "64-bit" : "32-bit");
      std::printf("   Version:       %d\n", static_cast<int>(version));
      std::printf("   Abbrev Offset: 0x%s\n", value_text('x', abbrev_offset, 0));
      std::printf("   Pointer Size:  %d\n", static_cast<int>(pointer_size));
      if (type_unit) {
        std::printf("   Signature:     0x%s\n", value_text('x', signature, 0));
        std::printf("   Type Offset:   0x%s\n", value_text('x', type_offset, 0));
      }
      if (dwo_id != nullptr) std::printf("   DWO ID:        0x%s\n", value_text('x', dwo_id_value, 0));
      if (set != nullptr) {
        static const struct {
          const char *label;
          unsigned kind;
        } kContributions[] = {{"    .debug_abbrev.dwo:       0x%s  0x%s\n", 3},
                              {"    .debug_line.dwo:         0x%s  0x%s\n", 4},
                              {"    .debug_loc.dwo:          0x%s  0x%s\n", 5},
                              {"    .debug_str_offsets.dwo:  0x%s  0x%s\n", 6}};
        std::printf("   Section contributions:\n");
        for (const auto &c : kContributions)
          std::printf(c.label, value_text('x', set->section_offsets[c.kind], 0),
                      value_text('x', set->section_sizes[c.kind], 0));
      }
    }
    if (wraps || unit_end > section->size) {
      elf_warn("Debug info is corrupted, %s header at %#" PRIx64 " has length %s\n", section->name, unit_offset,
               value_text('x', length, 0));
      break;
    }
    const uint8_t *next = start + unit_end;
    const uint8_t *dies = p;
    // p moves to the next unit before the remaining checks, so each continue below skips just this
    // unit; the DIEs are read through q.
    p = next;
    if (version < 2 || version > 5) {
      elf_warn("CU at offset %s contains corrupt or unsupported version number: %d.\n",
               value_text('x', unit_offset, 0), static_cast<int>(version));
      continue;
    }
    if (unit_type != 1 && unit_type != 2 && !split_pair && unit_type != 6) {
      elf_warn("CU at offset %s contains corrupt or unsupported unit type: %d.\n", value_text('x', unit_offset, 0),
               static_cast<int>(unit_type));
      continue;
    }
    if (abbrev_offset < abbrevs.size) {
      // Written as a subtraction after the base is checked, so that a large base and size cannot
      // wrap. With the list emptied, the unit's first DIE fails its lookup and ends the walk.
      if (abbrev_base > abbrevs.size || abbrev_size > abbrevs.size - abbrev_base) {
        empty_abbrevs();
        elf_warn("Debug info is corrupted, abbrev size (%lx) is larger than abbrev section size (%lx)\n",
                 static_cast<unsigned long>(abbrev_size), static_cast<unsigned long>(abbrevs.size));
      } else {
        const uint8_t *contribution = abbrevs.start + abbrev_base;
        // An offset beyond the contribution is pinned to its end, giving an empty set. With base
        // 0x100, size 0x80 and offset 0x20, parsing runs from 0x120 to 0x180.
        const uint8_t *first = abbrev_offset < abbrev_size ? contribution + abbrev_offset : contribution + abbrev_size;
        const uint8_t *last = contribution + abbrev_size;
        // Both ends are compared, because the same start with a different limit could yield
        // different entries. The parse result is ignored, so a truncated set still serves the
        // entries it has.
        if (first != parsed_set_start || last != parsed_set_end) {
          empty_abbrevs();
          parse_abbrev_set(first, last);
          parsed_set_start = first;
          parsed_set_end = last;
        }
      }
    } else {
      empty_abbrevs();
      elf_warn("Debug info is corrupted, abbrev offset (%" PRIx64 ") is larger than abbrev section size (%" PRIx64
               ")\n",
               abbrev_offset, abbrevs.size);
    }

    if (collect && unit_type == 4 && dwo_id != nullptr) add_dwo_link(2, nullptr, dwo_id, unit_offset);
    attribute_context ctx{unit_offset, pointer_size, offset_size, version, record, false, section, ' ', 0, set};
    // The bases are read ahead of the walk because a DIE may use an indexed form before the
    // attribute that gives the base for it.
    if (version >= 5) {
      const unit_bases bases = read_unit_bases(dies, next, pointer_size, offset_size, version);
      // The string indexes of the unit's names count from its own base in either pass
      // (a skeleton's DWO name is one).
      ctx.str_offsets_base = bases.str_offsets;
      if (!collect) {
        ctx.addr_base = bases.addr;
        ctx.loclists_base = bases.loclists;
        ctx.rnglists_base = bases.rnglists;
        if (!dwo && set == nullptr) {
          ctx.loclists = &loclist_tables;
          ctx.rnglists = &rnglist_tables;
        }
      }
    }
    // level is the depth of the next DIE, saved_level the depth of the DIE at the requested offset
    // (-1 until it is met), and last_level the depth of the previous DIE considered for printing.
    int level = 0, saved_level = -1, last_level = 0;
    const uint8_t *q = dies;
    while (q < next) {
      const uint64_t die_offset = static_cast<uint64_t>(q - start);
      uint32_t number;
      READ_ULEB(number, q, next);
      if (number == 0) {
        // Zero bytes up to the end of the section are taken as padding after the last unit, not as
        // a run of stray end markers.
        if (level == 0 && next == end && all_zero(q, end)) break;
        if (!collect && die_offset >= dwarf_start_offset && (dwarf_depth_limit == -1 || level < dwarf_depth_limit))
          std::printf(" <%d><%" PRIx64 ">: Abbrev Number: 0\n", level, die_offset);
        --level;
        if (level < 0) {
          if (bogus_sibling_warnings < 3) {
            elf_warn("Bogus end-of-siblings marker detected at offset %" PRIx64 " in %s section\n", die_offset,
                     section->name);
            if (++bogus_sibling_warnings == 3)
              elf_warn("Further warnings about bogus end-of-sibling markers suppressed\n");
          }
        }
        // Ends the display once the list holding the requested DIE closes. If that DIE is at level
        // 2, its children's marker brings level back to 2 and the walk continues through its later
        // siblings; the next marker gives 1 and returns.
        if (dwarf_start_offset != 0 && level < saved_level) return 1;
        continue;
      }
      bool printing = false;
      if (!collect) {
        if (dwarf_start_offset != 0 && die_offset < dwarf_start_offset) {
          printing = false;
        } else {
          if (dwarf_start_offset != 0 && die_offset == dwarf_start_offset) saved_level = level;
          printing = dwarf_depth_limit == -1 || level < dwarf_depth_limit;
          if (printing)
            std::printf(" <%d><%" PRIx64 ">: Abbrev Number: %lu", level, die_offset, static_cast<unsigned long>(number));
          else if (last_level < dwarf_depth_limit)
            std::printf(" <%d><%" PRIx64 ">: ...\n", level, die_offset);
          last_level = level;
        }
      }
      const abbrev_entry *e = find_abbrev(number);
      if (e == nullptr) {
        if (printing) {
          std::printf("\n");
          std::fflush(stdout);
        }
        elf_warn("DIE at offset 0x%" PRIx64 " refers to abbreviation number %lu which does not exist\n", die_offset,
                 static_cast<unsigned long>(number));
        result = 0;
        // DIE sizes are known only through abbreviations, so an unknown number leaves no way to
        // find the next DIE; stop ends the outer loop as well.
        stop = true;
        break;
      }
      if (printing) std::printf(" (%s)\n", tag_name_text(e->tag));
      note_die_tag(e->tag, collect, level);
      // Attributes of hidden DIEs are still decoded, silently, because show_attribute's return
      // value is the only way to reach the next attribute.
      ctx.collect = !printing;
      ctx.level = level;
      for (size_t i = 0; i < e->attr_count; ++i) {
        const abbrev_attr a = current_attrs[e->first_attr + i];
        // The stored run normally includes the closing pair, which has no value in the DIE.
        if (a.attribute == 0) break;
        if (printing) {
          std::printf("    <%" PRIx64 ">", static_cast<uint64_t>(q - start));
          std::printf("   %-18s:", attribute_name_text(a.attribute));
        }
        q = show_attribute(a.attribute, a.form, a.implicit_const, start, q, end, ctx);
        if (printing) std::printf("\n");
      }
      if (record != nullptr) settle_location_views(record);
      if (e->children) {
        note_die_children(level);
        ++level;
      }
    }
  }
  // A unit rejected for its length leaves by break, before the increment, and is not counted. The
  // cap keeps the count within the allocated slots.
  if (building) unit_record_count = unit < unit_record_capacity ? unit : unit_record_capacity;
  if (!collect) std::printf("\n");
  return result;
}

int display_info_section(dwarf_section_image *section, void *file) {
  return walk_units(section, file, section->abbrev_index, false, false);
}

// Passing true for types makes units before version 5 read a signature and type offset, and keeps
// this walk from building unit records.
int display_types_section(dwarf_section_image *section, void *file) {
  return walk_units(section, file, section->abbrev_index, false, true);
}

int display_trace_info_section(dwarf_section_image *section, void *file) {
  return walk_units(section, file, section->abbrev_index, false, true);
}

// Tries the ordinary section first and the DWO one only if that cannot be loaded or its walk
// returns 0. Failure is remembered, so later calls return 0 without walking again.
uint32_t load_unit_records(void *file) {
  // Must come before the next test, which would otherwise return the failure value as if it were a
  // count.
  if (unit_record_count == 0xffffffff) return 0;
  if (unit_record_count != 0) return unit_record_count;
  load_package_indexes(file);
  if (load_section_or_separate(DISP_DEBUG_INFO, file) &&
      walk_units(&dwarf_display_table[DISP_DEBUG_INFO].image, file, DISP_DEBUG_ABBREV, true, false))
    return unit_record_count;
  if (load_section_or_separate(DISP_DEBUG_INFO_DWO, file) &&
      walk_units(&dwarf_display_table[DISP_DEBUG_INFO_DWO].image, file, DISP_DEBUG_ABBREV_DWO, true, false))
    return unit_record_count;
  unit_record_count = 0xffffffff;
  return 0;
}

// The arrays inside each record are freed before the block that holds their pointers. Resetting
// the count also clears a remembered failure, so the next load walks afresh; the abbreviation list
// is left to free_abbreviations.
void release_unit_state() {
  if (unit_records != nullptr) {
    // Every record the walk could have touched, so a walk that failed before
    // setting the count leaves nothing behind.
    {
      for (uint32_t i = 0; i < unit_record_capacity; ++i) {
        std::free(unit_records[i].loc_list_offsets);
        std::free(unit_records[i].loc_view_offsets);
        std::free(unit_records[i].frame_base_flags);
        std::free(unit_records[i].range_list_offsets);
        std::free(unit_records[i].loc_list_kinds);
        std::free(unit_records[i].range_list_kinds);
      }
    }
    std::free(unit_records);
    unit_records = nullptr;
  }
  unit_record_count = unit_record_capacity = 0;
  bogus_sibling_warnings = 0;
  forget_attribute_state();
}
