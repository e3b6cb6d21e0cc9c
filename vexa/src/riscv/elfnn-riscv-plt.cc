// The contents that belong to dynamic symbols and to the dynamic sections as a
// whole in a RISC-V link: PLT header and entries, the .got.plt and .got
// headers, GOT entries and copy relocations of symbols, and the PLT tags of
// .dynamic.
#include <vexa/riscv/riscv-link.h>

#include <vexa/elf/elf-dynreloc.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/section.h>
#include <vexa/target.h>

namespace {

// Eight 4-byte instructions for the header and four for each entry, so entry i starts at 32 + 16 *
// i. The code below that turns offsets into indexes and back relies on these sizes.
constexpr uint32_t RISCV_PLT_HEADER_SIZE = 32;
constexpr uint32_t RISCV_PLT_ENTRY_SIZE = 16;
// The e_flags bit for the RVE base, which has only registers x0 to x15. The PLT code uses t3
// (x28), so it cannot run there.
constexpr uint32_t EF_RISCV_RVE = 8;

// A null section gives 0, and a section without an output section counts only its own offset.
uint64_t address_of(const vexa_section *s) {
  return s == nullptr ? 0 : (s->out_section != nullptr ? s->out_section->address : 0) + s->offset_in_output;
}

// The low part is sign-extended by the instruction that uses it, so the high part is rounded up
// when bit 11 is set. For d = 0x1804, hi_of gives 0x2000 and lo_of encodes 0x804, which is -0x7fc:
// 0x2000 - 0x7fc = 0x1804.
uint32_t hi_of(uint64_t d) { return static_cast<uint32_t>((d + 0x800) & 0xfffff000); }
// The shift by 20 places the 12 bits in the immediate field of a load or ADDI.
uint32_t lo_of(uint64_t d) { return static_cast<uint32_t>((d - hi_of(d)) & 0xfff) << 20; }

void put_word(vexa *output, uint8_t *place, uint64_t value, bool is64) {
  if (is64)
    output->target->data_put_64(value, place);
  else
    output->target->data_put_32(value, place);
}

bool fits(const vexa_section *s, uint64_t offset, uint64_t bytes) {
  // Comparing with what remains after the offset avoids the sum offset + bytes, which could wrap
  // around.
  return s != nullptr && s->contents != nullptr && offset <= s->size && bytes <= s->size - offset;
}

// The entry size goes into the header of the output section, since that is the header the output
// carries.
void set_entsize(vexa_section *s, uint64_t size) {
  if (s == nullptr || s->out_section == nullptr) return;
  if (elf_section_data *d = elf_section_data_of(s->out_section)) d->this_hdr.sh_entsize = size;
}

bool rve_output(vexa *output) { return (elf_tdata(output)->header.e_flags & EF_RISCV_RVE) != 0; }

} // namespace

// The header: computes the resolver's arguments from t1 (the entry's address
// plus 12) and jumps through the second .got.plt word.
void riscv_make_plt_header(vexa *output, uint64_t gotplt_address, uint64_t plt_address, uint32_t *words) {
  const bool is64 = elf_backend_of(output)->s->address_bits == 64;
  // The distance starts at the header's first instruction, because AUIPC adds its immediate to its
  // own address.
  const uint64_t d = gotplt_address - plt_address;
  words[0] = 0x00000397 + hi_of(d);
  // t1 - t3: an unresolved slot holds the PLT's start, so for entry i this gives 32 + 16 * i + 12.
  // The ADDI of -44 below leaves 16 * i.
  words[1] = 0x41c30333;
  // Loads t3, the final jump's target, from the first .got.plt word. The ADDI two words on uses
  // the same low part to put the address of .got.plt in t0.
  words[2] = (is64 ? 0x0003be03 : 0x0003ae03) + lo_of(d);
  words[3] = 0xfd430313;
  words[4] = 0x00038293 + lo_of(d);
  // Scales 16 * i down to the byte offset of a pointer-sized slot: 8 * i with a shift of 1 on
  // 64-bit, 4 * i with a shift of 2 on 32-bit.
  words[5] = is64 ? 0x00135313 : 0x00235313;
  words[6] = is64 ? 0x0082b283 : 0x0042a283;
  words[7] = 0x000e0067;
}

void riscv_make_plt_entry(vexa *output, uint64_t slot_address, uint64_t entry_address, uint32_t *words) {
  const bool is64 = elf_backend_of(output)->s->address_bits == 64;
  const uint64_t d = slot_address - entry_address;
  words[0] = 0x00000e17 + hi_of(d);
  words[1] = (is64 ? 0x000e3e03 : 0x000e2e03) + lo_of(d);
  // JALR through t3 that leaves the address after it, entry plus 12, in t1. The header recovers
  // the entry's index from that value, so this must stay the third instruction.
  words[2] = 0x000e0367;
  words[3] = 0x00000013;
}

bool riscv_elf_complete_dynamic_symbol(vexa *output, vexa_link_info *info, elf_link_entry *entry,
                                       elf_sym_entry *symbol) {
  riscv_link_table *table = riscv_link_table_of(info);
  if (table == nullptr) return false;
  elf_link_table &t = table->elf;
  const elf_backend_data *bed = elf_backend_of(output);
  const bool is64 = bed->s->address_bits == 64;
  const uint64_t word = is64 ? 8 : 4;

  // An offset of all ones means the symbol has no PLT entry.
  if (entry->plt_info.offset != ~uint64_t{0}) {
    VEXA_ASSERT(entry->dynamic_index != -1);
    vexa_section *plt = t.plt_section;
    vexa_section *gotplt = t.gotplt_section;
    vexa_section *relplt = t.plt_reloc_section;
    const uint64_t offset = entry->plt_info.offset;
    // An offset inside the header belongs to no entry, and the subtraction below would wrap.
    if (offset < RISCV_PLT_HEADER_SIZE) {
      VEXA_ASSERT(false);
      return false;
    }
    const uint64_t index = (offset - RISCV_PLT_HEADER_SIZE) / RISCV_PLT_ENTRY_SIZE;
    // The first two words of .got.plt are reserved. On 64-bit, a PLT offset of 64 gives index 2
    // and slot offset 16 + 16 = 32.
    const uint64_t slot_offset = 2 * word + index * word;
    if (rve_output(output)) {
      _vexa_report_error("%pB: warning: RVE PLT generation not supported", output);
      return false;
    }
    // All three places are checked before any is written, so a failure leaves no half-made entry.
    if (!fits(plt, offset, RISCV_PLT_ENTRY_SIZE) || !fits(gotplt, slot_offset, word) ||
        !fits(relplt, index * bed->s->sizeof_rela_entry, bed->s->sizeof_rela_entry)) {
      VEXA_ASSERT(false);
      return false;
    }
    const uint64_t slot_address = address_of(gotplt) + slot_offset;
    uint32_t words[4];
    riscv_make_plt_entry(output, slot_address, address_of(plt) + offset, words);
    for (int i = 0; i < 4; i++) output->target->data_put_32(words[i], plt->contents + offset + 4 * i);
    // Until the symbol is resolved the slot leads to the PLT header, which also subtracts this
    // value from t1.
    put_word(output, gotplt->contents + slot_offset, address_of(plt), is64);
    // The symbol index sits above bit 32 in ELF64 and above bit 8 in ELF32. The cast through
    // uint32_t keeps a negative index from spreading into higher bits.
    elf_reloc_entry record{slot_address,
                           is64 ? (uint64_t(uint32_t(entry->dynamic_index)) << 32 | R_RISCV_JUMP_SLOT)
                                : (uint64_t(uint32_t(entry->dynamic_index)) << 8 | R_RISCV_JUMP_SLOT),
                           0};
    // Written at the entry's own index rather than appended, so that record i always describes
    // slot i, whatever order the symbols come in.
    bed->s->rela_to_external(output, &record, relplt->contents + index * bed->s->sizeof_rela_entry);
    // The PLT entry does not define the symbol, so it is output as undefined. Its value is kept
    // only for a strong regular reference; otherwise it would look like an address for a symbol
    // that may exist nowhere.
    if (!entry->defined_by_regular && symbol != nullptr) {
      symbol->st_shndx = 0;
      if (!entry->strong_regular_reference) symbol->st_value = 0;
    }
  }

  const uint8_t kind = reinterpret_cast<riscv_link_entry *>(entry)->got_kind;
  // Such an undefined weak symbol resolves to zero at link time, so its GOT entry gets no dynamic
  // relocation here.
  const bool to_zero = entry->base.state == LINK_UNDEFINED_WEAK &&
                       (elf_entry_visibility(entry) != 0 || info->dynamic_undefined_weak == 0);
  if (entry->got_info.offset != ~uint64_t{0} && (kind & (RISCV_GOT_TLS_GD | RISCV_GOT_TLS_IE)) == 0 && !to_zero) {
    vexa_section *got = t.got_section;
    vexa_section *relgot = t.got_reloc_section;
    VEXA_ASSERT(got != nullptr && relgot != nullptr);
    if (got == nullptr || relgot == nullptr) return false;
    // Bit 0 of the stored offset is a flag, not part of the position: 0x19 means the entry at
    // 0x18. The assertions below expect it set exactly for the locally bound case.
    const uint64_t off = entry->got_info.offset & ~uint64_t{1};
    elf_reloc_entry record{address_of(got) + off, 0, 0};
    const bool pic = info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED;
    if (pic && vexa_elf_symbol_binds_locally(entry, info, false)) {
      VEXA_ASSERT((entry->got_info.offset & 1) != 0);
      vexa_section *s = entry->base.u.def.section;
      // A locally bound symbol needs no lookup at load time: the record names no symbol and its
      // addend is the link-time address, to which the loader adds the load base.
      record.r_info = R_RISCV_RELATIVE;
      record.r_addend = static_cast<int64_t>(entry->base.u.def.value + (s != nullptr ? address_of(s) : 0));
    } else {
      VEXA_ASSERT((entry->got_info.offset & 1) == 0);
      VEXA_ASSERT(entry->dynamic_index != -1);
      const uint64_t dyn = uint64_t(uint32_t(entry->dynamic_index));
      record.r_info = is64 ? (dyn << 32 | R_RISCV_64) : (dyn << 8 | R_RISCV_32);
    }
    // The word itself can be zero, because RELA records carry the addend.
    if (fits(got, off, word)) put_word(output, got->contents + off, 0, is64);
    // A record that does not fit is reported by the append and not written.
    _vexa_elf_append_rela(output, relgot, &record);
  }

  if (entry->wants_copy_reloc) {
    VEXA_ASSERT(entry->dynamic_index != -1);
    vexa_section *s = entry->base.u.def.section;
    const uint64_t dyn = uint64_t(uint32_t(entry->dynamic_index));
    elf_reloc_entry record{entry->base.u.def.value + (s != nullptr ? address_of(s) : 0),
                           is64 ? (dyn << 32 | R_RISCV_COPY) : (dyn << 8 | R_RISCV_COPY), 0};
    // The record goes to the relocation section that matches where the copy lives, the
    // read-only-after-relocation area or plain .bss.
    vexa_section *target = s != nullptr && s == t.copy_relro_section ? t.copy_relro_reloc_section
                                                                     : t.copy_bss_reloc_section;
    if (!_vexa_elf_append_rela(output, target, &record)) return false;
  }

  if (symbol != nullptr && (entry == t.dynamic_base_symbol || entry == t.got_symbol || entry == t.plt_symbol))
    symbol->st_shndx = ELF_INDEX_ABS;
  return true;
}

bool riscv_elf_complete_dynamic_sections(vexa *output, vexa_link_info *info) {
  riscv_link_table *table = riscv_link_table_of(info);
  VEXA_ASSERT(table != nullptr);
  if (table == nullptr) return false;
  elf_link_table &t = table->elf;
  const elf_backend_data *bed = elf_backend_of(output);
  const bool is64 = bed->s->address_bits == 64;
  const uint64_t word = is64 ? 8 : 4;
  vexa *owner = t.dynamic_owner;
  vexa_section *dynamic = owner != nullptr ? vexa_find_linker_created_section(owner, ".dynamic") : nullptr;

  if (t.dynamic_sections_made != 0) {
    VEXA_ASSERT(t.plt_section != nullptr && dynamic != nullptr);
    if (dynamic != nullptr && dynamic->contents != nullptr) {
      const uint64_t record = bed->s->sizeof_dyn_entry;
      // A zero record size would never advance, and a partial record at the end is not read.
      for (uint64_t at = 0; record != 0 && at <= dynamic->size && record <= dynamic->size - at; at += record) {
        elf_dyn_entry d;
        bed->s->dyn_from_external(output, dynamic->contents + at, &d);
        if (d.d_tag == DT_PLTGOT)
          d.d_val = address_of(t.gotplt_section);
        else if (d.d_tag == DT_JMPREL)
          d.d_val = address_of(t.plt_reloc_section);
        else if (d.d_tag == DT_PLTRELSZ)
          d.d_val = t.plt_reloc_section != nullptr ? t.plt_reloc_section->size : 0;
        else
          continue;
        // Only the three PLT tags reach this write; the others keep the bytes they had.
        bed->s->dyn_to_external(output, &d, dynamic->contents + at);
      }
    }
    vexa_section *plt = t.plt_section;
    if (plt != nullptr && plt->size != 0) {
      if (rve_output(output)) {
        _vexa_report_error("%pB: warning: RVE PLT generation not supported", output);
        return false;
      }
      if (fits(plt, 0, RISCV_PLT_HEADER_SIZE)) {
        uint32_t words[8];
        riscv_make_plt_header(output, address_of(t.gotplt_section), address_of(plt), words);
        for (int i = 0; i < 8; i++) output->target->data_put_32(words[i], plt->contents + 4 * i);
      }
      set_entsize(plt, RISCV_PLT_ENTRY_SIZE);
    }
  }

  if (vexa_section *gotplt = t.gotplt_section) {
    // An output section that is the absolute section means the link discarded .got.plt, yet the
    // PLT code needs its address.
    if (gotplt->out_section != nullptr && vexa_is_abs_section(gotplt->out_section)) {
      _vexa_report_error("discarded output section: `%pA'", gotplt);
      return false;
    }
    if (gotplt->size != 0 && fits(gotplt, 0, 2 * word)) {
      // Placeholders for the two reserved words, which the dynamic linker replaces with its
      // resolver and link map when it sets up lazy binding.
      put_word(output, gotplt->contents, ~uint64_t{0}, is64);
      put_word(output, gotplt->contents + word, 0, is64);
    }
    set_entsize(gotplt, word);
  }

  if (vexa_section *got = t.got_section) {
    // The first GOT word holds the address of .dynamic, or 0 when there is none.
    if (got->size != 0 && fits(got, 0, word)) put_word(output, got->contents, address_of(dynamic), is64);
    set_entsize(got, word);
  }
  return true;
}

// With .plt at 0x1000, index 2 gives 0x1000 + 32 + 32 = 0x1040. The relocation is not consulted.
uint64_t riscv_elf_plt_symbol_value(uint64_t index, const vexa_section *plt, const vexa_reloc *) {
  return (plt != nullptr ? plt->address : 0) + RISCV_PLT_HEADER_SIZE + RISCV_PLT_ENTRY_SIZE * index;
}

int riscv_elf_dynamic_reloc_class(vexa_link_info *, vexa_section *, const elf_reloc_entry *reloc) {
  // The low byte is enough for both ELF classes, since the types tested here all fit in it.
  switch (reloc->r_info & 0xff) {
  case R_RISCV_RELATIVE: return 1;
  case R_RISCV_COPY: return 2;
  case R_RISCV_JUMP_SLOT: return 4;
  default: return 0;
  }
}
