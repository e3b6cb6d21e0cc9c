// Applying RISC-V relocations to an input section during the final link: the
// field encodings of the instruction formats, the pairing of pc-relative low
// parts with their high parts, GOT entries filled on first use, and dynamic
// relocations emitted for data words.
#include <vexa/riscv/riscv-link.h>

#include <cstdlib>
#include <cstring>

#include <ostrum/hash.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "riscv/riscv-link-internal.h"

using namespace riscv_link_internal;

vexa_reloc_status perform_relocation(const reloc_howto *howto, const elf_reloc_entry *reloc, uint64_t value,
                                     vexa_section *input_section, vexa *input, unsigned char *contents) {
  const unsigned bytes = howto->type_number == R_RISCV_DELETE ? 0 : field_bytes(howto);
  if (howto->type_number != R_RISCV_DELETE && !site_in_section(input_section, reloc->r_offset, bytes))
    return RELOC_OUT_OF_RANGE;
  return apply_relocation(howto, reloc, value, output_address(input_section), output_is_64(input), input, contents);
}

bool riscv_pcrel_hi_record(riscv_pcrel_relocs *tables, uint64_t address, uint64_t value, bool absolute) {
  riscv_pcrel_hi_entry key{address, riscv_pcrel_hi_stored_value(address, value, absolute)};
  // Nothing can be recorded without a table.
  if (tables->hi_relocs == nullptr) {
    VEXA_ASSERT(tables->hi_relocs != nullptr);
    return false;
  }
  void **slot = ostrum_hash_slot(tables->hi_relocs, &key, OSTRUM_INSERT);
  if (slot == nullptr) return false;
  if (*slot != nullptr) {
    // Two high parts at one address cannot both be right; the first stays.
    VEXA_ASSERT(*slot == nullptr);
    return true;
  }
  auto *entry = static_cast<riscv_pcrel_hi_entry *>(std::malloc(sizeof(riscv_pcrel_hi_entry)));
  if (entry == nullptr) {
    ostrum_hash_clear_slot(tables->hi_relocs, slot);
    return false;
  }
  *entry = key;
  *slot = entry;
  return true;
}

bool riscv_zero_pcrel_hi_reloc(elf_reloc_entry *reloc, vexa_link_info *info, uint64_t pc, uint64_t address,
                               unsigned char *contents, const reloc_howto *howto, vexa *input) {
  (void)howto;
  if (info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED) return false;
  if (high_part_fits(high_part(address - pc))) return false;
  if (!high_part_fits(high_part(address))) return false;
  // The record's section is not at hand: the caller has checked that the
  // instruction lies inside it.
  reloc->r_info = (reloc->r_info & ~uint64_t{0xffffffff}) | R_RISCV_HI20;
  unsigned char *place = contents + reloc->r_offset;
  const uint64_t insn = input->target->data_get_u32(place);
  input->target->data_put_32((insn & ~uint64_t{0x7f}) | 0x37, place);
  return true;
}

riscv_link_table *riscv_link_table_of(const vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  return table != nullptr && table->owner_id == RISCV_LINK_OWNER_ID ? reinterpret_cast<riscv_link_table *>(table)
                                                                      : nullptr;
}

uint64_t riscv_link_gp_address(vexa_link_info *info) {
  if (info->link_table == nullptr) return 0;
  return riscv_gp_entry_address(vexa_link_find_symbol(info->link_table, "__global_pointer$", false, false, true));
}

uint64_t riscv_link_internal::riscv_gp_entry_address(const vexa_link_hash_entry *entry) {
  if (entry == nullptr || entry->state != LINK_DEFINED) return 0;
  vexa_section *section = entry->u.def.section;
  if (section == nullptr) return 0;
  return entry->u.def.value + section->offset_in_output +
         (section->out_section != nullptr ? section->out_section->address : 0);
}

