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
  if (howto->pcrel) value -= output_address(input_section) + reloc->r_offset;
  value += static_cast<uint64_t>(reloc->r_addend);
  const uint32_t type = howto->type_number;
  const unsigned bytes = type == R_RISCV_DELETE ? 0 : field_bytes(howto);
  if (type != R_RISCV_DELETE && !site_in_section(input_section, reloc->r_offset, bytes)) return RELOC_OUT_OF_RANGE;
  unsigned char *place = contents + reloc->r_offset;

  switch (type) {
  case R_RISCV_32:
  case R_RISCV_64:
  case R_RISCV_TLS_DTPREL32:
  case R_RISCV_TLS_DTPREL64:
  case R_RISCV_ADD8:
  case R_RISCV_ADD16:
  case R_RISCV_ADD32:
  case R_RISCV_ADD64:
  case R_RISCV_SUB8:
  case R_RISCV_SUB16:
  case R_RISCV_SUB32:
  case R_RISCV_SUB64:
  case R_RISCV_SUB6:
  case R_RISCV_SET6:
  case R_RISCV_SET8:
  case R_RISCV_SET16:
  case R_RISCV_SET32:
  case R_RISCV_32_PCREL:
    break;
  case R_RISCV_PLT32:
    // A signed 32-bit distance: in a 64-bit address space the two ends can lie further apart.
    if (output_is_64(input) && sext(value, 32) != value) return RELOC_OVERFLOW;
    break;
  case R_RISCV_BRANCH: {
    if (value != sext(value & 0x1ffe, 13)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 0xf) << 8 | ((value >> 5) & 0x3f) << 25 | ((value >> 11) & 1) << 7 |
            ((value >> 12) & 1) << 31;
    break;
  }
  case R_RISCV_JAL: {
    if (value != sext(value & 0x1ffffe, 21)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 0x3ff) << 21 | ((value >> 11) & 1) << 20 | ((value >> 12) & 0xff) << 12 |
            ((value >> 20) & 1) << 31;
    break;
  }
  case R_RISCV_CALL:
  case R_RISCV_CALL_PLT: {
    const uint64_t hi = high_part(value);
    if (output_is_64(input) && !high_part_fits(hi)) return RELOC_OVERFLOW;
    value = (hi & 0xfffff000) | ((value & 0xfff) << 52);
    break;
  }
  case R_RISCV_GOT_HI20:
  case R_RISCV_TLS_GOT_HI20:
  case R_RISCV_TLS_GD_HI20:
  case R_RISCV_PCREL_HI20:
  case R_RISCV_HI20:
  case R_RISCV_TPREL_HI20: {
    const uint64_t hi = high_part(value);
    if (output_is_64(input) && !high_part_fits(hi)) return RELOC_OVERFLOW;
    value = hi & 0xfffff000;
    break;
  }
  case R_RISCV_PCREL_LO12_I:
  case R_RISCV_LO12_I:
  case R_RISCV_TPREL_LO12_I:
  case R_RISCV_GPREL_I:
  case R_RISCV_TPREL_I:
    value = (value & 0xfff) << 20;
    break;
  case R_RISCV_PCREL_LO12_S:
  case R_RISCV_LO12_S:
  case R_RISCV_TPREL_LO12_S:
  case R_RISCV_GPREL_S:
  case R_RISCV_TPREL_S:
    value = (value & 0x1f) << 7 | ((value >> 5) & 0x7f) << 25;
    break;
  case R_RISCV_RVC_BRANCH: {
    if (value != sext(value & 0x1fe, 9)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 3) << 3 | ((value >> 3) & 3) << 10 | ((value >> 5) & 1) << 2 |
            ((value >> 6) & 3) << 5 | ((value >> 8) & 1) << 12;
    break;
  }
  case R_RISCV_RVC_JUMP: {
    if (value != sext(value & 0xffe, 12)) return RELOC_OVERFLOW;
    value = ((value >> 1) & 7) << 3 | ((value >> 4) & 1) << 11 | ((value >> 5) & 1) << 2 |
            ((value >> 6) & 1) << 7 | ((value >> 7) & 1) << 6 | ((value >> 8) & 3) << 9 |
            ((value >> 10) & 1) << 8 | ((value >> 11) & 1) << 12;
    break;
  }
  case R_RISCV_RVC_LUI: {
    const uint64_t hi = high_part(value);
    if (hi == 0) {
      // C.LUI cannot load 0: the instruction becomes C.LI with immediate 0.
      const uint64_t insn = read_field(input, place, bytes);
      write_field(input, place, bytes, (insn & ~uint64_t{0x6001}) | 0x4001);
      value = 0;
    } else {
      const uint64_t encoded = ((hi >> 17) & 1) << 12 | ((hi >> 12) & 0x1f) << 2;
      const uint64_t imm6 = ((encoded >> 12) & 1) << 5 | ((encoded >> 2) & 0x1f);
      if (encoded == 0 || (sext(imm6, 6) << 12) != hi) return RELOC_OVERFLOW;
      value = encoded;
    }
    break;
  }
  case R_RISCV_DELETE:
    return RELOC_OK;
  default:
    return RELOC_NOT_SUPPORTED;
  }

  const uint64_t word = read_field(input, place, bytes);
  write_field(input, place, bytes, (word & ~howto->dest_mask) | (value & howto->dest_mask));
  return RELOC_OK;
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
  vexa_link_hash_entry *entry = vexa_link_find_symbol(info->link_table, "__global_pointer$", false, false, true);
  if (entry == nullptr || entry->state != LINK_DEFINED) return 0;
  vexa_section *section = entry->u.def.section;
  if (section == nullptr) return 0;
  return entry->u.def.value + section->offset_in_output +
         (section->out_section != nullptr ? section->out_section->address : 0);
}

