// Exception frames in links: parsing and pruning of input .eh_frame sections, their output,
// and the .eh_frame_hdr lookup header in its search-table and compact forms.
#pragma once

#include <cstdint>

#include <vexa/types.h>

struct ostrum_hash_table;
struct elf_reloc_entry;
struct elf_sym_entry;
struct elf_link_entry;

// A cursor over one input section's relocations and the symbols they name.
struct reloc_walk_cursor {
  elf_reloc_entry *first;
  elf_reloc_entry *current;
  elf_reloc_entry *end;
  elf_sym_entry *local_symbols;
  vexa *owner;
  uint64_t local_count;
  uint64_t external_offset;  // index of the first global among the symbol hashes
  elf_link_entry **symbol_hashes;
  uint32_t symbol_shift;  // 8 for 32-bit files, 32 for 64-bit ones
  bool bad_symtab;
};

struct eh_frame_cie_info;

struct eh_frame_entry_info {
  // FDE: the entry of its CIE (null: the FDE is dropped). CIE: its details while parsed, the
  // CIE it was merged with once merged, its own section once it stays.
  union {
    eh_frame_entry_info *cie;
    eh_frame_cie_info *details;
    eh_frame_entry_info *merged_with;
    vexa_section *section;
  } link;
  union {
    eh_frame_entry_info *next_fde;  // FDE: next FDE of the same code section
    struct {
      unsigned int personality_at : 8;
      unsigned int aug_text_len : 3;
      unsigned int aug_data_len : 5;
      unsigned int gc_marked : 1;
      unsigned int lsda_to_pcrel : 1;
      unsigned int personality_to_pcrel : 1;
      unsigned int personality_pcrel : 1;
      unsigned int personality_aligned8 : 1;
      unsigned int needs_fde_encoding : 1;
      unsigned int merged : 1;
    } cie;
  } u;
  uint32_t first_reloc;
  uint32_t entry_size;
  uint32_t entry_offset;
  uint32_t output_offset;
  uint8_t fde_enc;
  uint8_t lsda_enc;
  uint8_t lsda_at;
  unsigned int is_cie : 1;
  unsigned int dropped : 1;
  unsigned int needs_aug_size : 1;
  unsigned int to_pcrel : 1;
  // Null, or a count followed by the operand offsets of each DW_CFA_set_loc from entry + 8.
  uint32_t *set_loc_sites;
};

struct eh_frame_cie_info {
  uint32_t cie_length;
  uint32_t cie_hash;
  uint8_t cie_version;
  uint8_t local_personality;
  char aug_text[20];
  uint64_t code_factor;
  int64_t data_factor;
  uint64_t return_column;
  uint64_t aug_size;
  union {
    elf_link_entry *global;
    struct {
      uint32_t handle_id;
      uint32_t symbol_index;
    } local;
    uint64_t reloc_index;
  } personality;
  eh_frame_entry_info *cie_entry;
  uint8_t personality_enc;
  uint8_t lsda_enc;
  uint8_t fde_enc;
  uint8_t insn_length;
  uint8_t lsda_relative_ok;
  uint8_t initial_insns[50];
};

struct eh_frame_section_info {
  uint32_t entry_count;  // the terminator included
  eh_frame_cie_info *cie_details;
  eh_frame_entry_info *entries;
};

struct eh_frame_lookup_row {
  uint64_t initial_location;
  uint64_t range;
  uint64_t fde_address;
};

// The .eh_frame_hdr state of one ELF link (zero at creation).
struct eh_frame_hdr_state {
  vexa_section *hdr_section;
  uint32_t rows_used;
  uint32_t is_compact;
  union {
    struct {
      ostrum_hash_table *cie_table;
      uint32_t fdes_kept;
      uint32_t table_wanted;
      eh_frame_lookup_row *lookup_rows;
    } dwarf;
    struct {
      uint32_t entries_allocated;
      vexa_section **entry_sections;
    } compact;
  } u;
};

// Pointer encodings.
inline constexpr uint8_t DW_EH_PE_absptr = 0x00;
inline constexpr uint8_t DW_EH_PE_udata2 = 0x02;
inline constexpr uint8_t DW_EH_PE_udata4 = 0x03;
inline constexpr uint8_t DW_EH_PE_udata8 = 0x04;
inline constexpr uint8_t DW_EH_PE_signed = 0x08;
inline constexpr uint8_t DW_EH_PE_sdata4 = 0x0b;
inline constexpr uint8_t DW_EH_PE_pcrel = 0x10;
inline constexpr uint8_t DW_EH_PE_textrel = 0x20;
inline constexpr uint8_t DW_EH_PE_datarel = 0x30;
inline constexpr uint8_t DW_EH_PE_aligned = 0x50;
inline constexpr uint8_t DW_EH_PE_omit = 0xff;

// Whether the code that a relocation at this input offset refers to is gone.
typedef bool (*eh_discarded_fn)(uint64_t offset, reloc_walk_cursor *cursor);

bool _vexa_read_uleb(const uint8_t **cursor, const uint8_t *end, uint64_t *value);
bool _vexa_elf_skip_cfa_insn(const uint8_t **cursor, const uint8_t *end, unsigned address_size);
unsigned _vexa_eh_pointer_size(unsigned encoding, unsigned address_size);
uint64_t _vexa_eh_fetch_value(vexa *handle, const uint8_t *place, unsigned width, bool is_signed);
void _vexa_eh_store_value(vexa *handle, uint8_t *place, unsigned width, uint64_t value);

uint64_t _vexa_elf_eh_frame_output_offset(vexa *output, vexa_link_info *info, vexa_section *section,
                                          uint64_t offset);

struct vexa_link_hash_entry;

// Parsing and pruning.
void _vexa_elf_read_eh_frame_section(vexa *input, vexa_link_info *info, vexa_section *section,
                                     reloc_walk_cursor *cursor);
bool _vexa_elf_prune_eh_frame_section(vexa *input, vexa_link_info *info, vexa_section *section,
                                      eh_discarded_fn discarded, reloc_walk_cursor *cursor);
uint64_t _vexa_elf_eh_frame_offset_delta(uint64_t offset, vexa_section *section);
bool _vexa_elf_shift_eh_frame_symbol(vexa_link_hash_entry *entry, void *data);
unsigned _vexa_elf_eh_address_size_default(vexa *handle, const vexa_section *section);
bool _vexa_elf_eh_relative_ok_default(vexa *handle, vexa_link_info *info, vexa_section *section);
unsigned char _vexa_elf_eh_hdr_encoding_default(vexa *handle, vexa_link_info *info, vexa_section *osec,
                                                uint64_t offset, vexa_section *loc_sec, uint64_t loc_offset,
                                                uint64_t *encoded);

// Output and the lookup header.
bool _vexa_elf_emit_eh_frame(vexa *output, vexa_link_info *info, vexa_section *section, uint8_t *contents);
bool _vexa_elf_keep_or_drop_eh_frame_hdr(vexa_link_info *info);
bool _vexa_elf_has_eh_frame_input(vexa_link_info *info);
bool _vexa_elf_has_eh_frame_entry(vexa_link_info *info);
bool _vexa_elf_size_eh_frame_hdr(vexa *output, vexa_link_info *info);
bool _vexa_elf_fixup_eh_frame_hdr(vexa_link_info *info);
bool _vexa_elf_emit_eh_frame_hdr(vexa *output, vexa_link_info *info);
bool _vexa_elf_emit_eh_frame_entry(vexa *output, vexa_link_info *info, vexa_section *section, uint8_t *contents);

// The compact form.
bool _vexa_elf_register_eh_frame_entry(vexa_link_info *info, vexa_section *section, reloc_walk_cursor *cursor);
bool _vexa_elf_sort_eh_frame_entries(vexa_link_info *info);
// The section a relocation's symbol is defined in: for a global symbol only when that section
// was discarded; for a local one its own section (with discarded_only, only when discarded).
vexa_section *elf_reloc_symbol_discarded_section(reloc_walk_cursor *cursor, uint64_t index, bool discarded_only);
