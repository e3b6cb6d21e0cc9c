// Section merging: identical entries (or null-terminated strings) of MERGEABLE input sections
// are stored once across a link, and a string that is the tail of a longer one points into it.
#pragma once

#include <cstdint>

#include <vexa/hash.h>
#include <vexa/types.h>

struct vexa_merge_section_info;

// One piece: an entry or a string, its text in the contents copy of the section where it was
// first seen.
struct vexa_merge_piece {
  vexa_hash_entry root;
  // Bytes of the piece with its terminator (without it during the tail pass).
  uint32_t length;
  // Alignment the piece needs; 0 for a piece that is not stored itself.
  uint32_t alignment;
  union {
    uint64_t offset;  // in its owner's merged output
    vexa_merge_piece *container;  // for a suffix: the piece that holds it
  } u;
  vexa_merge_section_info *owner_info;
  vexa_merge_piece *next_piece;
};

struct vexa_merge_table {
  vexa_hash_table table;
  uint64_t piece_count;
  vexa_merge_piece *first_piece;
  vexa_merge_piece *last_piece;
  uint32_t entry_size;
  uint32_t string_pieces;  // non-zero for strings
};

// Where one piece of a section's walk starts in the section, and the piece the walk found
// for it (a piece later replaced by a copy that needs more alignment reads as length 0).
struct vexa_merge_start {
  uint64_t start;
  vexa_merge_piece *piece;
};

// One registered input section; the contents copy follows the record in the same block.
struct vexa_merge_section_info {
  vexa_merge_section_info *next_info;
  vexa_section *section;
  // The caller's slot that points at this record; cleared when the section is dropped.
  void **info_slot;
  vexa_merge_table *piece_table;
  vexa_merge_piece *first_owned;
  uint64_t contents_size;  // bytes of the copy, the added terminator character included
  uint8_t *contents;
  // The pieces of the section by start, as its walk met them (an entry per entry size for
  // fixed-size entries), so that an offset finds its piece by a search instead of hashing
  // its text again; null when there was no memory for them. Room for `start_room` is
  // taken with the contents copy.
  vexa_merge_start *starts;
  uint64_t start_count;
  uint64_t start_room;
};

// A class of compatible sections (same MERGEABLE and STRING_PIECES flags, entry size, alignment
// and output section).
struct vexa_merge_group {
  vexa_merge_group *next_group;
  // The last member of a ring while sections register; the first member once merging opened it.
  vexa_merge_section_info *ring_tail;
  vexa_merge_table *piece_table;
};

inline constexpr uint32_t MERGE_TABLE_BUCKETS = 16699;

// Removal routine handed to the merge step: told of each member section that is dropped.
typedef void (*vexa_merge_remove_fn)(vexa *output, vexa_section *section);

bool _vexa_add_merge_section(vexa *handle, vexa_merge_group **groups, vexa_section *section, void **info_slot);
bool _vexa_finish_section_merging(vexa *output, vexa_link_info *info, vexa_merge_group *groups,
                                  vexa_merge_remove_fn remove);
uint64_t _vexa_merged_section_offset(vexa *output, vexa_section **section, void *info, uint64_t offset);
bool _vexa_write_merged_section(vexa *output, vexa_section *section, void *info);
void _vexa_merge_groups_release(vexa_merge_group *groups);
vexa_hash_entry *_vexa_merge_piece_new(vexa_hash_entry *block, vexa_hash_table *table, const char *text);
vexa_merge_piece *_vexa_merge_table_lookup(vexa_merge_table *table, const char *text, uint32_t alignment,
                                           bool create);
int _vexa_compare_reversed(const void *a, const void *b);
int _vexa_compare_reversed_aligned(const void *a, const void *b);
