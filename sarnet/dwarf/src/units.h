// The unit records and the state the unit walker shares with the attribute
// reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dwarf_internal.h"

// One compilation unit of .debug_info, as the location, range, address and
// name-index displays need it.
struct unit_record {
  uint32_t pointer_size;
  uint32_t offset_size;
  uint32_t version;
  uint64_t unit_offset;
  uint64_t base_address;
  uint64_t addr_base;
  uint64_t ranges_base;
  uint64_t *loc_list_offsets;
  uint64_t *loc_view_offsets;
  uint64_t *frame_base_flags;
  uint32_t num_loc_offsets;
  uint32_t loc_offset_capacity;
  uint32_t num_loc_views;
  uint32_t loc_view_capacity;
  uint32_t frame_base_capacity;
  uint64_t *range_list_offsets;
  uint32_t num_range_lists;
  uint32_t range_list_capacity;
  // DWARF 5: the bases of the unit's tables, all-ones when the unit names
  // none; and for each recorded list how its value was given, parallel to
  // the offsets (a list_value_kind).
  uint64_t rnglists_base;
  uint64_t loclists_base;
  uint64_t *loc_list_kinds;
  uint32_t loc_kind_capacity;
  uint64_t *range_list_kinds;
  uint32_t range_kind_capacity;
  bool base_address_indexed;  // base_address is still a .debug_addr index
  // DWARF 5: the unit's DW_AT_str_offsets_base and the .debug_macro offset
  // of its DW_AT_macros (all-ones when it names none), so the macro display
  // resolves a macro unit's string indexes through the unit that names it.
  uint64_t str_offsets_base;
  uint64_t macros_offset;
};

// How a recorded list value was given: a section offset; an index into the
// offsets array of the unit's list table (DW_FORM_rnglistx, loclistx); an
// index already turned into an offset in that table's section; an index
// that named no entry (warned about once, then skipped).
enum list_value_kind : uint64_t { LIST_OFFSET = 0, LIST_INDEX = 1, LIST_RESOLVED = 2, LIST_UNRESOLVED = 3 };

extern unit_record *unit_records;
extern uint32_t unit_record_count;  // 0xffffffff: unavailable
extern uint32_t unit_record_capacity;

struct abbrev_attr {
  uint32_t attribute;
  uint32_t form;
  int64_t implicit_const;  // -1 unless the form is DW_FORM_implicit_const
};

// An abbreviation of the current list, found through its index.
struct abbrev_view {
  uint32_t tag;
  const abbrev_attr *attrs;
  size_t count;  // including the terminating (0, 0)
};
bool lookup_abbrev(uint32_t number, abbrev_view *out);

// Makes room for one more element.
void grow_record_array(uint64_t **array, uint32_t used, uint32_t *capacity);

int walk_units(dwarf_section_image *section, void *file, dwarf_display_index abbrev_table, bool collect, bool types);
uint32_t load_unit_records(void *file);

// The walker tells the attribute reader which DIE begins at which level of
// the tree, and when a DIE's children follow (after its attributes).
void note_die_tag(uint32_t tag, bool collect, int level);
void note_die_children(int level);
void forget_attribute_state();
