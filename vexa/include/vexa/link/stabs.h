// Stabs in links: the .stab sections of link inputs share one string table, repeated include
// blocks shrink to one EXCL entry, entries of discarded code go, and offsets are mapped.
#pragma once

#include <cstdint>

#include <vexa/hash.h>
#include <vexa/types.h>

// Stab types this code looks at.
inline constexpr uint8_t STAB_HEADER = 0x00;
inline constexpr uint8_t STAB_FUN = 0x24;
inline constexpr uint8_t STAB_STSYM = 0x26;
inline constexpr uint8_t STAB_LCSYM = 0x28;
inline constexpr uint8_t STAB_BINCL = 0x82;
inline constexpr uint8_t STAB_EINCL = 0xa2;
inline constexpr uint8_t STAB_EXCL = 0xc2;
inline constexpr uint32_t STAB_ENTRY_SIZE = 12;

// One link's stabs state (zero until the first .stab section registers).
struct vexa_stab_link_data {
  vexa_string_table *merged_strings;
  vexa_hash_table *include_table;
  vexa_section *merged_stabstr_section;
};

struct vexa_stab_include_record {
  vexa_stab_include_record *next;
  uint64_t checksum;
  uint64_t char_count;
  char *text;
};

struct vexa_stab_include_entry {
  vexa_hash_entry root;
  vexa_stab_include_record *records;
};

struct vexa_stab_exclusion {
  vexa_stab_exclusion *next;
  uint64_t offset;  // entry offset in the section
  uint64_t value;
  uint8_t type;
};

// One input .stab section.
struct vexa_stab_section_info {
  vexa_stab_exclusion *exclusions;
  // Null, or per entry the bytes of deleted entries before it.
  uint64_t *cumulative_deleted;
  // Per entry: 0 not yet processed, all ones deleted, else the string's offset in the merged table.
  uint64_t *string_offsets;
};

inline constexpr uint64_t STAB_SLOT_DELETED = ~uint64_t{0};

// Whether the symbol that a relocation at this place of the section refers to was discarded.
typedef bool (*vexa_stab_discarded_fn)(uint64_t value_offset, void *data);

bool _vexa_merge_stab_section(vexa *input, vexa_stab_link_data *stabs, vexa_section *stab,
                              vexa_section *stabstr, void **info_slot, uint64_t *running_string_offset);
bool _vexa_drop_discarded_stabs(vexa *input, vexa_section *stab, void *info, vexa_stab_discarded_fn discarded,
                                void *data);
bool _vexa_emit_stab_section(vexa *output, vexa_stab_link_data *stabs, vexa_section *stab, void *info,
                             uint8_t *contents);
bool _vexa_emit_stab_strings(vexa *output, vexa_stab_link_data *stabs);
uint64_t _vexa_stab_offset_after_merge(vexa_section *stab, void *info, uint64_t offset);
vexa_hash_entry *_vexa_stab_include_entry_new(vexa_hash_entry *block, vexa_hash_table *table, const char *name);
