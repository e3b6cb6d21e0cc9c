// Sections: named, contiguous pieces of an object file.
#pragma once

#include <vexa/hash.h>
#include <vexa/types.h>

// Section flag word (vexa_section::flags).
typedef uint32_t vexa_section_flags;
inline constexpr vexa_section_flags ALLOC = 0x1;
inline constexpr vexa_section_flags LOAD = 0x2;
inline constexpr vexa_section_flags RELOC = 0x4;
inline constexpr vexa_section_flags READONLY = 0x8;
inline constexpr vexa_section_flags CODE = 0x10;
inline constexpr vexa_section_flags DATA = 0x20;
inline constexpr vexa_section_flags ROM = 0x40;
inline constexpr vexa_section_flags CONSTRUCTOR = 0x80;
inline constexpr vexa_section_flags CONTENTS = 0x100;
inline constexpr vexa_section_flags NEVER_LOAD = 0x200;
inline constexpr vexa_section_flags THREAD_LOCAL = 0x400;
inline constexpr vexa_section_flags COMMON_SYMBOLS = 0x1000;
inline constexpr vexa_section_flags DEBUGGING = 0x2000;
inline constexpr vexa_section_flags MEMORY_CONTENTS = 0x4000;
inline constexpr vexa_section_flags EXCLUDE = 0x8000;
inline constexpr vexa_section_flags SORT_ENTRIES = 0x10000;
inline constexpr vexa_section_flags LINK_ONCE = 0x20000;
inline constexpr vexa_section_flags LINK_ONCE_MASK = 0xC0000;
inline constexpr vexa_section_flags LINK_ONCE_DISCARD = 0;
inline constexpr vexa_section_flags LINK_ONCE_ONE_ONLY = 0x40000;
inline constexpr vexa_section_flags LINK_ONCE_SAME_SIZE = 0x80000;
inline constexpr vexa_section_flags LINK_ONCE_SAME_CONTENTS = 0xC0000;
inline constexpr vexa_section_flags LINKER_MADE = 0x100000;
inline constexpr vexa_section_flags GC_KEEP = 0x200000;
inline constexpr vexa_section_flags SMALL_DATA = 0x400000;
inline constexpr vexa_section_flags MERGEABLE = 0x800000;
inline constexpr vexa_section_flags STRING_PIECES = 0x1000000;
inline constexpr vexa_section_flags GROUP = 0x2000000;
// The linker copies the section backwards, one address-sized piece at a time (.ctors into
// .init_array and .dtors into .fini_array).
inline constexpr vexa_section_flags REVERSE_COPY = 0x4000000;
inline constexpr vexa_section_flags ELF_COMPRESS_ON_WRITE = 0x8000000;
inline constexpr vexa_section_flags ELF_RENAME_ON_WRITE = 0x10000000;
inline constexpr vexa_section_flags OCTETS = 0x40000000;
inline constexpr vexa_section_flags PURECODE = 0x80000000;

// Kinds of link-time side data (vexa_section::info_kind).
enum vexa_section_info_kind : uint32_t {
  SECTION_INFO_NONE = 0,
  SECTION_INFO_STABS = 1,
  SECTION_INFO_MERGE = 2,
  SECTION_INFO_EH_FRAME = 3,
  SECTION_INFO_JUST_SYMS = 4,
  SECTION_INFO_EH_FRAME_ENTRY = 6,
};

// One line-number record of a symbol's line table: the first entry stands for
// the symbol itself; the table ends with line number 0.
struct vexa_line_record {
  uint32_t line;
  uint64_t address;
};

struct vexa_section {
  const char *name; /* not copied: callers pass pool or constant text */
  uint32_t seq_id;
  uint32_t list_index;
  // Four-byte fields stand in pairs: an output section of a relocatable link is one record
  // of this kind for each input section as well, and the padding of lone ones came to
  // 16 bytes a record. For the same reason the record keeps no field that nothing reads:
  // a second number for same-named sections, the positions and records of line numbers
  // and a chain of constructor relocations were set by nothing and read by nothing, and
  // cost 40 bytes for each of a big link's tens of thousands of input sections.
  int32_t num_relax;
  uint32_t entry_size;
  vexa_section *next_section;
  vexa_section *prev_section;
  vexa_section_flags flags;
  unsigned int user_set_address : 1;
  unsigned int link_mark : 1;
  unsigned int has_link_input : 1;
  unsigned int gc_kept : 1;
  unsigned int compression_state : 2;
  unsigned int segment_seen : 1;
  unsigned int info_kind : 3;
  unsigned int uses_rela : 1;
  // Bits a format's back end keeps for its own use (RISC-V relaxation takes nine).
  unsigned int format_flags : 12;
  // A link-table entry was defined in this section at some time (vexa_section_note_definition).
  unsigned int defines_link_symbol : 1;
  uint64_t address;
  uint64_t load_address;
  uint64_t size;
  uint64_t raw_size;
  uint64_t packed_size;
  void *relax_table;
  uint64_t offset_in_output;
  vexa_section *out_section;
  uint32_t align_log2;
  uint32_t num_relocs;
  vexa_reloc *relocs;
  vexa_reloc **out_relocs;
  int64_t file_position;
  int64_t reloc_position;
  void *user_data;
  uint8_t *contents;
  vexa_section *kept_twin;
  int32_t out_index;
  void *format_section_data;
  vexa *owner;
  // The section's own symbol record; null for the ELF sections of a link's output and of its
  // object inputs, which no step of a link reads (symbol_slot then points at the null).
  vexa_symbol *own_symbol;
  vexa_symbol **symbol_slot;
  // First and last link order of an output section during a link, or first and
  // last section of a section list.
  union {
    vexa_link_order *order;
    vexa_section *section;
  } order_first, order_last;
  vexa_section *assigned_output;
};

// Notes on SECTION that a link-table entry is being defined in it; every place that sets an
// entry's definition to a section of a handle calls it. The mark is never taken back: the
// pass that shifts the entries defined in edited frame tables looks at those sections'
// marks and, when none has one, does not walk the whole table to find none. The shared
// standard sections are not marked.
inline void vexa_section_note_definition(vexa_section *section) {
  if (section != nullptr && section->owner != nullptr) section->defines_link_symbol = 1;
}

// A section-table entry: the hash head followed by the section record itself.
// The first entry of a name that has same-named sections chained right behind
// it keeps the last of them in last_twin (null otherwise, and in every twin),
// so that lookups of other names step over the run at once.
struct vexa_section_entry {
  vexa_hash_entry head;
  vexa_section section;
  vexa_hash_entry *last_twin;
};

// The four shared standard sections, owned by no handle: "*COM*", "*UND*",
// "*ABS*", "*IND*".
extern vexa_section vexa_standard_sections[4];
inline vexa_section *const vexa_com_section = &vexa_standard_sections[0];
inline vexa_section *const vexa_und_section = &vexa_standard_sections[1];
inline vexa_section *const vexa_abs_section = &vexa_standard_sections[2];
inline vexa_section *const vexa_ind_section = &vexa_standard_sections[3];
inline bool vexa_is_com_section(const vexa_section *s) { return s == vexa_com_section; }
inline bool vexa_is_und_section(const vexa_section *s) { return s == vexa_und_section; }

// For a walk along next_section: asks for the record some places ahead. The records of a
// handle are made one after another and mostly lie one after another in its section
// table, so the address is a good guess; a wrong one costs nothing but the request. Each
// step of such a walk otherwise waits for the record it steps to.
inline void vexa_prefetch_section_walk(const vexa_section *section) {
  __builtin_prefetch(reinterpret_cast<const char *>(section) + 4 * sizeof(vexa_section_entry));
}
inline bool vexa_is_abs_section(const vexa_section *s) { return s == vexa_abs_section; }
inline bool vexa_is_ind_section(const vexa_section *s) { return s == vexa_ind_section; }

// True, with *HASH set, when SECTION's handle holds it in its section table under the
// very text of its name, hashed eight bytes a step (_vexa_hash_words): that hash is then
// the one the name's text has.
bool vexa_section_name_hash(const vexa_section *section, uint32_t *hash);
vexa_section *vexa_find_section_named(vexa *handle, const char *name);
vexa_section *vexa_find_next_section_named(vexa *handle, vexa_section *section);
vexa_section *vexa_find_linker_created_section(vexa *handle, const char *name);
vexa_section *vexa_find_section_named_if(vexa *handle, const char *name,
                                         bool (*pred)(vexa *, vexa_section *, void *),
                                         void *data);
vexa_section *vexa_find_section_if(vexa *handle,
                                   bool (*pred)(vexa *, vexa_section *, void *),
                                   void *data);
// New heap text "<template>.<N>" not yet used as a section name (caller frees).
char *vexa_get_unique_section_name(vexa *handle, const char *templ, int *counter);
vexa_section *vexa_obtain_section(vexa *handle, const char *name);
vexa_section *vexa_add_new_section_flags(vexa *handle, const char *name,
                                         vexa_section_flags flags);
vexa_section *vexa_add_new_section(vexa *handle, const char *name);
vexa_section *vexa_add_duplicate_section_flags(vexa *handle, const char *name,
                                               vexa_section_flags flags);
vexa_section *vexa_add_duplicate_section(vexa *handle, const char *name);
// The first linker-made section of NAME, or (with *MADE set) a new section of NAME and
// FLAGS added as vexa_add_duplicate_section_flags adds it: the search and the addition in
// one lookup. Once the handle's output has begun only the search is made (and a missing
// section is VEXA_E_INVALID_OPERATION).
vexa_section *vexa_find_or_add_linker_created_section(vexa *handle, const char *name,
                                                      vexa_section_flags flags, bool *made);
bool vexa_section_assign_flags(vexa_section *section, vexa_section_flags flags);
void vexa_section_rename(vexa_section *section, const char *name);
bool vexa_section_resize(vexa_section *section, uint64_t size);
void vexa_map_over_sections(vexa *handle,
                            void (*fn)(vexa *, vexa_section *, void *), void *data);
void vexa_clear_sections(vexa *handle);
bool vexa_section_store_contents(vexa *handle, vexa_section *section, const void *data,
                                 uint64_t offset, uint64_t count);
bool vexa_section_fetch_contents(vexa *handle, vexa_section *section, void *buffer,
                                 uint64_t offset, uint64_t count);
// Clears *buffer, then fills it with a new heap buffer of the whole contents
// (decompressed where the compression code is present).
bool vexa_fetch_full_contents_alloc(vexa *handle, vexa_section *section,
                                    uint8_t **buffer);

// Table-entry constructor of section tables.
vexa_hash_entry *_vexa_section_entry_new(vexa_hash_entry *block, vexa_hash_table *table,
                                         const char *key);
bool _vexa_section_symbol_setup(vexa *handle, vexa_section *section);
bool _vexa_default_read_section_bytes(vexa *handle, vexa_section *section,
                                      void *buffer, uint64_t offset, uint64_t count);
bool _vexa_default_write_section_bytes(vexa *handle, vexa_section *section,
                                       const void *data, uint64_t offset,
                                       uint64_t count);
bool _vexa_generic_get_section_contents_in_window(vexa *handle, vexa_section *section,
                                                  void *window, uint64_t offset,
                                                  uint64_t count);
void *_vexa_section_refusal(void);

// The process-wide section-id counter (16 at start; ids 0-3 are the standard
// sections). Format recognition puts it back after discarded probes.
extern uint32_t _vexa_section_id_counter;
