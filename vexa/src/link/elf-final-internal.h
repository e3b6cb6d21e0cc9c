// Helpers shared by the files of the ELF final link.
#pragma once

#include <bit>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <vexa/arch.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-final-link.h>
#include <vexa/elf/elf-link.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "elf-link-internal.h"

namespace elf_final {

// Symbol shift and type mask of r_info for the output's class.
// An entry a relocation the output keeps names is written to .symtab. Reached through an
// input's symbol entries, not a lookup, it would go unseen by the settled order of the link
// table, which leaves out a library's definitions nothing regular refers to: for such an
// entry the orders are dropped, so the symbol output meets it.
inline void mark_output_needed(vexa_link_info *info, elf_link_entry *h) {
  if (h->defined_by_shared && !h->referenced_by_regular) _vexa_hash_note_change(&info->link_table->table);
  h->output_index = ELF_OUTPUT_INDEX_NEEDED;
}

// The entry an indirect or warning entry leads to.
inline elf_link_entry *follow(elf_link_entry *h) {
  for (unsigned guard = 0; h != nullptr && guard < 1000000; ++guard) {
    if (h->base.state == LINK_INDIRECT)
      h = elf_link::as_elf(h->base.u.indirect.target);
    else if (h->base.state == LINK_WARNING)
      h = elf_link::as_elf(h->base.u.warning.real);
    else
      break;
  }
  return h;
}

inline unsigned reloc_symbol_shift(const elf_backend_data *bed) { return bed->s->address_bits == 64 ? 32 : 8; }
inline uint64_t reloc_type_mask(const elf_backend_data *bed) {
  return bed->s->address_bits == 64 ? 0xffffffffu : 0xffu;
}

// Whether a relocation record of `entry_size` bytes in the output is, byte for byte, the
// internal record's first `entry_size` bytes: 64-bit records of a little-endian output
// written on a little-endian host, one internal record each. A relocatable link of many
// inputs carries millions of them: they are then copied as they lie, and a symbol index
// set later is stored in its four bytes, instead of each record being converted out,
// back in and out again through the vector.
inline bool records_stored_as_internal(const vexa *output, const elf_backend_data *bed, uint64_t entry_size) {
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  if (std::endian::native != std::endian::little || per_external != 1 || bed->s->address_bits != 64 ||
      output->target->header_put_64 != vexa_put_le64 || output->target->header_get_u64 != vexa_get_le64 ||
      output->target->header_get_s64 != vexa_get_le_s64)
    return false;
  if (entry_size == bed->s->sizeof_rela_entry)
    return entry_size == 24 && bed->s->rela_to_external == vexa_elf64_rela_out &&
           bed->s->rela_from_external == vexa_elf64_rela_in;
  if (entry_size == bed->s->sizeof_rel_entry)
    return entry_size == 16 && bed->s->rel_to_external == vexa_elf64_rel_out &&
           bed->s->rel_from_external == vexa_elf64_rel_in;
  return false;
}

// The octets per byte of a section of the output (1 for RISC-V).
inline uint64_t octets_per_byte(const vexa *, const vexa_section *) { return 1; }

// Seek and write a block of the output at an absolute offset.
bool write_output_at(vexa *output, uint64_t offset, const void *bytes, uint64_t count);

// The name of a local symbol for the output (its string in the symbol table's string
// section), or null with the error set.
inline const char *local_symbol_name(vexa *input, const elf_sym_entry *symbol) {
  elf_file_data *td = elf_tdata(input);
  // Once the string table is loaded, a name within it that passed the table's checks is
  // taken at once; the rest (the first name, the faults) goes the checked way.
  const unsigned offset = symbol->st_name;
  const unsigned link = td->symtab_hdr.sh_link;
  if (offset != 0 && td->section_headers != nullptr && link < td->section_count) {
    const elf_section_header *strings = td->section_headers[link];
    if (strings->contents != nullptr && offset < strings->sh_size && strings->contents[strings->sh_size - 1] == '\0')
      return reinterpret_cast<const char *>(strings->contents) + offset;
  }
  return vexa_elf_string_or_empty(input, link, symbol->st_name);
}

// Value and section index of a local symbol copied to the output: the section index of the
// output section (false on SHN_BAD), the output offset and, unless relocatable, the
// output address and the TLS adjustment.
bool finish_local_symbol(elf_link_output_context *context, elf_sym_entry *symbol, vexa_section *section);

// A final-address local TLS symbol's value made an offset in the TLS segment; without one
// the symbol loses its TLS type.
void finish_tls_local(vexa_link_info *info, elf_sym_entry *symbol);

// What the one walk over the records of a relocatable link (elf-final-input.cc) leaves for
// the adjustment of one output relocation set: how many records it wrote there, whether their
// offsets rose, and a bit for each of them that names a global (whose entry it put in the
// set's slot, as the three steps do; the output index is known once the globals are
// numbered). Where every record of a set came from the walk, the adjustment visits the
// slots of those bits alone instead of every slot.
struct relocatable_set_state {
  uint64_t records = 0;
  uint64_t last_offset = 0;
  bool ordered = true;
  std::vector<uint64_t> global_bits;  // by record index; made with the first global
  // A large table of a relocatable link is made without a buffer of its own while only
  // the walk fills it: each input section's records, read and kept by the scan, are
  // rewritten where they lie and written out from there, in order (`parts`). The table
  // is gathered into a buffer (lent no more) before anything else writes or sorts it.
  // Nor has it slots: a record its bit marks holds the input's number of its global
  // (`globals` are that input's entries, from `first_global` on) until the index is set.
  struct lent_part {
    elf_reloc_entry *records;
    uint64_t count;
    elf_link_entry **globals;
    uint64_t first_global;
  };
  bool lent = false;
  std::vector<lent_part> parts;
};

// The records an output table must have room for to keep a state.
inline constexpr uint64_t kRelocatableTrackedTable = 1024;
// Whether the one walk keeps a state for output relocation set `set`.
inline bool relocatable_set_tracked(const elf_reloc_set *set) {
  return set->hdr != nullptr && set->hdr->sh_size / sizeof(elf_reloc_entry) >= kRelocatableTrackedTable;
}

// Adjusts the records of `set` as elf_link_adjust_relocs does, with what the one walk left
// for it (null: nothing).
bool adjust_relocs_known(vexa *output, vexa_section *section, elf_reloc_set *set, bool sort, vexa_link_info *info,
                         const relocatable_set_state *known);

// The state of output relocation set `set` (by its section's output index), made on first
// use; null when the set has no index yet or memory is short.
relocatable_set_state *relocatable_state_of(elf_link_output_context *context, const elf_reloc_set *set);
// The state kept for `set`, or null.
const relocatable_set_state *relocatable_state_found(const elf_link_output_context *context, const elf_reloc_set *set);
void release_relocatable_sets(elf_link_output_context *context);
// The state of a set whose table is lent (null for any other set).
relocatable_set_state *lent_state_of(elf_link_output_context *context, const elf_reloc_set *set);
// A lent table copied into a buffer of its own, as the table is for every other set; false
// when memory is short.
bool gather_lent_table(vexa *output, elf_reloc_set *set, relocatable_set_state *state);
// The same for both sets of output section `out`, where they are lent.
bool gather_lent_tables_of(elf_link_output_context *context, vexa_section *out);

}  // namespace elf_final

// Of the context: the states by output index of the relocation section (only large tables
// have one: they are few, and looked up only for the sections that go to them).
struct elf_relocatable_sets {
  std::unordered_map<uint32_t, elf_final::relocatable_set_state> states;
};
