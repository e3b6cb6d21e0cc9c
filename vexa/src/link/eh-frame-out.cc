// Exception frames in the output: each pruned input .eh_frame is written with its entries at
// their new places, lengths and CIE pointers rewritten, augmentations added and pointers made
// pc-relative where pruning asked for it; the .eh_frame_hdr lookup header is kept or dropped,
// sized and written, in its search-table or compact form.

#include <vexa/link/eh-frame.h>

#include "elf-link-internal.h"

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <ostrum/hash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "eh-frame-internal.h"

using namespace eh_internal;

namespace {

// Both header forms keep their state in the ELF link table, so the functions here fetch it through
// this one place. Null means that the link has no such table, and callers then act as for a link
// without a header.
eh_frame_hdr_state *hdr_of(vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  return table != nullptr ? &table->eh_frame_hdr_state : nullptr;
}

// The search-table state, which shares its storage with the compact form's, or null.
eh_frame_hdr_state *table_state_of(vexa_link_info *info) {
  // Null also covers the compact form: reading u.dwarf there would take the compact array's
  // pointer and counts for fields of the table.
  eh_frame_hdr_state *hdr = hdr_of(info);
  return hdr != nullptr && !hdr->is_compact ? hdr : nullptr;
}

// The signed form of a pointer of the address size, made pc-relative.
uint8_t pcrel_form(uint8_t encoding, unsigned address_size) {
  // An encoding whose low seven bits are zero takes its width from the address size, so a fixed
  // signed width is filled in: with 8-byte addresses 0x00 becomes 0x0c and then 0x1c. An encoding
  // that names a width keeps it, as 0x03 becomes 0x13. The top bit survives either way.
  if ((encoding & 0x7f) == 0) {
    switch (address_size) {
    case 2:
      encoding |= 0x0a;
      break;
    case 4:
      encoding |= 0x0b;
      break;
    case 8:
      encoding |= 0x0c;
      break;
    default:
      break;
    }
  }
  return static_cast<uint8_t>(encoding | DW_EH_PE_pcrel);
}

// The cursor moves even on failure, up to end, so a caller has to stop on false.
bool skip_uleb(uint8_t **p, uint8_t *end) {
  const uint8_t *q = *p;
  const bool ok = _vexa_read_uleb(&q, end, nullptr);
  *p = const_cast<uint8_t *>(q);
  return ok;
}

// A section without an output section has just its own offset to give, so the result is then no
// address.
uint64_t section_address(const vexa_section *s) {
  return s->out_section != nullptr ? s->out_section->address + s->offset_in_output : s->offset_in_output;
}

// Rewrites the augmentation of one CIE at its output place.
void rewrite_cie(vexa *output, vexa_section *section, uint8_t *contents, eh_frame_entry_info *e, unsigned address_size) {
  // The caller has already moved the entry here and zeroed the room behind it, so up to 2 * n
  // bytes beyond entry_size may be filled.
  uint8_t *buf = contents + e->output_offset;
  uint8_t *end = buf + e->entry_size;
  // Each addition costs one letter in the string and one byte in the data, so the entry grows by 2
  // * n. Pruning reserved the same amount.
  const unsigned n = e->needs_aug_size + e->u.cie.needs_fde_encoding;
  uint8_t *p = buf + 8;
  const uint8_t version = *p++;
  uint8_t *aug = p;
  p += std::strlen(reinterpret_cast<char *>(aug)) + 1;
  if (!skip_uleb(&p, end))
    return;
  if (!skip_uleb(&p, end))  // the data factor: a signed number has the same shape
    return;
  // In version 1 the return column is a single byte, later a LEB128 number.
  if (version == 1)
    ++p;
  else if (!skip_uleb(&p, end))
    return;
  uint8_t *data = p;
  uint8_t *string_at = aug;
  // An existing 'z' has to stay the first letter and its size has to stay in front of the data, so
  // the new letters and bytes go in right behind them. The size is raised by the n bytes about to
  // be added.
  if (aug[0] == 'z') {
    *data = static_cast<uint8_t>(*data + n);
    string_at = aug + 1;
    ++data;
  }
  if (n != 0) {
    // The data moves first and by the full 2 * n, since the shorter move of the string and the
    // factors would overwrite its start. An empty string with n == 2 ends as "zR", then the
    // factors and the return column, then size 1 and the encoding byte.
    std::memmove(data + 2 * n, data, static_cast<size_t>(end - data));
    std::memmove(string_at + n, string_at, static_cast<size_t>(data - string_at));
  }
  uint8_t *sp = string_at;
  uint8_t *dp = data + n;
  bool fde_done = false;
  // The size does not count its own byte, so with n == 2 it is 1.
  if (e->needs_aug_size) {
    *sp++ = 'z';
    *dp++ = static_cast<uint8_t>(n - 1);
  }
  if (e->u.cie.needs_fde_encoding) {
    // The letter is added only because the FDE addresses change their form, so the two flags have
    // to go together.
    VEXA_ASSERT(e->to_pcrel);
    *sp++ = 'R';
    uint8_t form = 0;
    switch (address_size) {
    case 2:
      form = 0x0a;
      break;
    case 4:
      form = 0x0b;
      break;
    case 8:
      form = 0x0c;
      break;
    default:
      break;
    }
    *dp++ = static_cast<uint8_t>(form | DW_EH_PE_pcrel);
    fde_done = true;
  }
  // Walk the augmentation letters that were there before.
  uint8_t *letter = string_at + n;
  uint8_t *d = data + 2 * n;
  bool want_fde = e->to_pcrel && !fde_done;
  bool want_lsda = e->u.cie.lsda_to_pcrel;
  bool want_personality = e->u.cie.personality_pcrel;
  uint8_t *const limit = buf + e->entry_size + 2 * n;
  // Each letter consumes its data even where nothing changes, so that d stays in step with the
  // string. The walk ends once the wanted bytes are done.
  while (*letter != 0 && (want_fde || want_lsda || want_personality) && d < limit) {
    switch (*letter) {
    case 'R':
      if (want_fde) {
        VEXA_ASSERT(*d == e->fde_enc);
        *d = pcrel_form(*d, address_size);
        want_fde = false;
      }
      ++d;
      break;
    case 'L':
      if (want_lsda) {
        *d = pcrel_form(*d, address_size);
        want_lsda = false;
      }
      ++d;
      break;
    case 'P': {
      // The encoding is changed before it is read back, so the assertion below sees the new form.
      // The width stays the same, as a native pointer becomes a signed value of the address size.
      if (e->u.cie.personality_to_pcrel)
        *d = pcrel_form(*d, address_size);
      const uint8_t encoding = *d++;
      const unsigned psize = _vexa_eh_pointer_size(encoding, address_size);
      VEXA_ASSERT(psize != 0);
      VEXA_ASSERT(is_pc_relative(encoding) == (e->u.cie.personality_pcrel != 0));
      // An aligned pointer starts at the next multiple of its width, counted from the section's
      // start: from 0x13 with width 8 it moves to 0x18.
      if ((encoding & 0x70) == DW_EH_PE_aligned && psize != 0) {
        const uint64_t at = static_cast<uint64_t>(d - contents);
        d = contents + (at + psize - 1) / psize * psize;
      }
      if (e->u.cie.personality_pcrel && psize != 0 && d + psize <= limit) {
        uint64_t value = _vexa_eh_fetch_value(output, d, psize, (encoding & DW_EH_PE_signed) != 0);
        // A pointer that turns pc-relative loses the address of its own place. One that already
        // was pc-relative just makes up for the move from entry_offset to output_offset plus 2 *
        // n.
        if (e->u.cie.personality_to_pcrel)
          value -= section_address(section) + static_cast<uint64_t>(d - contents);
        else
          value += uint64_t{e->entry_offset} - e->output_offset - 2ull * n;
        _vexa_eh_store_value(output, d, psize, value);
      }
      d += psize;
      want_personality = false;
      break;
    }
    case 'S':
    case 'B':
    case 'z':
      break;
    default:
      VEXA_ASSERT(false);
      break;
    }
    ++letter;
  }
}

}  // namespace

// Works in place on contents, whose pointers are resolved for the input layout and which needs
// room for the pruned one too. A section without records goes out unchanged. All sections have to
// be pruned before the first is written, since an FDE may point at a CIE kept in another input and
// a later merge can still change that CIE's flags.
bool _vexa_elf_emit_eh_frame(vexa *output, vexa_link_info *info, vexa_section *section, uint8_t *contents) {
  eh_frame_section_info *si = info_of(section);
  if (si == nullptr)
    return vexa_section_store_contents(output, section->out_section, contents, section->offset_in_output,
                                       section->size);
  vexa *input = section->owner;
  const unsigned address_size = address_size_of(input, section);
  VEXA_ASSERT(address_size != 0);
  eh_frame_hdr_state *hdr = table_state_of(info);
  // The first section written makes the row array, for which pruning has counted the FDEs. At
  // least one element is asked for, so that null means failure and not an empty table.
  if (hdr != nullptr && hdr->u.dwarf.table_wanted && hdr->u.dwarf.lookup_rows == nullptr) {
    hdr->is_compact = 0;
    hdr->u.dwarf.lookup_rows = static_cast<eh_frame_lookup_row *>(
        std::calloc(hdr->u.dwarf.fdes_kept != 0 ? hdr->u.dwarf.fdes_kept : 1, sizeof(eh_frame_lookup_row)));
  }
  const bool rows = hdr != nullptr && hdr->u.dwarf.lookup_rows != nullptr;

  // Entries that move up go first from the last, then those that move down from the first.
  for (uint32_t i = si->entry_count; i-- > 0;) {
    // Going backwards keeps an entry that moves towards the end from overwriting a later one that
    // has yet to move.
    eh_frame_entry_info *e = &si->entries[i];
    if (!e->dropped && e->output_offset > e->entry_offset)
      std::memmove(contents + e->output_offset, contents + e->entry_offset, e->entry_size);
  }
  for (uint32_t i = 0; i < si->entry_count; ++i) {
    eh_frame_entry_info *e = &si->entries[i];
    if (!e->dropped && e->output_offset < e->entry_offset)
      std::memmove(contents + e->output_offset, contents + e->entry_offset, e->entry_size);
  }

  const bool relocatable = info->output_kind == LINK_OUTPUT_RELOCATABLE;
  const uint64_t base = section_address(section);
  for (uint32_t i = 0; i < si->entry_count; ++i) {
    eh_frame_entry_info *e = &si->entries[i];
    if (e->dropped)
      continue;
    uint8_t *buf = contents + e->output_offset;
    // The terminator's length word has to stay zero, so it must not get a length like the others.
    if (e->entry_size == 4 && !e->is_cie) {
      VEXA_ASSERT(i + 1 == si->entry_count);
      continue;
    }
    // The length reaches up to the next kept entry, so padding belongs to the entry before it. An
    // entry at 0x10 followed by one at 0x2c gets 0x2c - 0x10 - 4 = 0x18.
    uint64_t next = section->size;
    for (uint32_t j = i + 1; j < si->entry_count; ++j)
      if (!si->entries[j].dropped) {
        next = si->entries[j].output_offset;
        break;
      }
    input->target->data_put_32(next - e->output_offset - 4, buf);
    const uint64_t moved_end = uint64_t{e->output_offset} + e->entry_size;
    // Zero is the nop instruction, so the padding can be read as part of the entry. The fill has
    // to come before the augmentation is extended, because it clears the room used for that.
    if (next > moved_end)
      std::memset(contents + moved_end, 0, next - moved_end);

    if (e->is_cie) {
      if (e->to_pcrel || e->u.cie.lsda_to_pcrel || e->u.cie.personality_pcrel)
        rewrite_cie(input, section, contents, e, address_size);
      continue;
    }

    // An FDE: the distance back to its CIE's new place.
    const eh_frame_entry_info *cie = e->link.cie;
    // A shared CIE may lie in another input section, so both ends are measured within the output
    // section. An FDE at 0x120 whose CIE is at 0 gets 0x124, counted from the pointer field
    // itself.
    const vexa_section *cie_section = cie != nullptr && cie->link.section != nullptr ? cie->link.section : section;
    const uint64_t cie_at = cie != nullptr ? uint64_t{cie->output_offset} + cie_section->offset_in_output : 0;
    input->target->data_put_32(section->offset_in_output + e->output_offset + 4 - cie_at, buf + 4);
    // In relocatable output the addresses are left to the relocations; just the lengths and CIE
    // distances change.
    if (relocatable)
      continue;
    const unsigned w = _vexa_eh_pointer_size(e->fde_enc, address_size);
    if (w == 0)
      continue;
    const bool is_signed = (e->fde_enc & DW_EH_PE_signed) != 0;
    uint64_t v = _vexa_eh_fetch_value(input, buf + 8, w, is_signed);
    uint64_t location = v;
    bool row_ok = true;
    if (v != 0) {
      // Two values come out of this: location is the absolute address for the lookup table, v is
      // what goes back into the entry.
      switch (e->fde_enc & 0x70) {
      case DW_EH_PE_textrel:
        VEXA_ASSERT(!rows);
        location = v;
        break;
      case DW_EH_PE_datarel: {
        // The base is the address of the symbol that the link table holds as got_symbol. The
        // report for other architectures does not stop the writing.
        const elf_backend_data *bed = elf_backend_of(output);
        const uint32_t arch = bed != nullptr ? bed->architecture : 0;
        if (arch != 8 && arch != 47 && arch != 82 && arch != 53)
          _vexa_report_error("DW_EH_PE_datarel unspecified for this architecture");
        elf_link_table *table = elf_link_table_of(info);
        elf_link_entry *got = table != nullptr ? table->got_symbol : nullptr;
        const bool defined = got != nullptr && (got->base.state == LINK_DEFINED || got->base.state == LINK_DEFINED_WEAK);
        VEXA_ASSERT(defined);
        if (defined)
          location = v + got->base.u.def.value + section_address(got->base.u.def.section);
        else
          row_ok = false;  // without a base the row is left out and the header has no table
        break;
      }
      case DW_EH_PE_pcrel:
        // The value was resolved for the input layout, so the absolute address is taken from
        // entry_offset. For the entry itself v makes up for the move: from 0x40 to 0x30 it grows
        // by 0x10.
        location = v + base + e->entry_offset + 8;
        v += uint64_t{e->entry_offset} - e->output_offset;
        break;
      default:
        location = v;
        break;
      }
      // v is still absolute in this case. The address field lies 8 bytes into the entry, so that
      // place is subtracted.
      if (e->to_pcrel)
        v -= base + e->output_offset + 8;
      _vexa_eh_store_value(input, buf + 8, w, v);
    }
    // Rows are collected over all input sections in writing order and sorted when the header is
    // written.
    if (rows && row_ok && hdr->rows_used < hdr->u.dwarf.fdes_kept) {
      eh_frame_lookup_row &row = hdr->u.dwarf.lookup_rows[hdr->rows_used++];
      // A sum of 32-bit addresses may carry into the upper half, which would upset the sorting and
      // the overlap test.
      row.initial_location = address_size == 4 ? (location & 0xffffffffu) : location;
      row.range = _vexa_eh_fetch_value(input, buf + 8 + w, w, false);
      row.fde_address = base + e->output_offset;
    }
    const bool lsda_pcrel = is_pc_relative(e->lsda_enc);
    // lsda_enc still holds the input's encoding. So either the pointer was pc-relative and is
    // corrected for the move, or the CIE now calls it pc-relative and the value has to follow.
    if (lsda_pcrel || (cie != nullptr && cie->u.cie.lsda_to_pcrel)) {
      const unsigned lw = _vexa_eh_pointer_size(e->lsda_enc, address_size);
      if (lw != 0) {
        uint8_t *place = buf + 8 + e->lsda_at;
        uint64_t value = _vexa_eh_fetch_value(input, place, lw, (e->lsda_enc & DW_EH_PE_signed) != 0);
        // Zero means that there is no LSDA and has to stay zero in every form.
        if (value != 0) {
          if (lsda_pcrel)
            value += uint64_t{e->entry_offset} - e->output_offset;
          else
            value -= base + e->output_offset + e->lsda_at + 8;
          _vexa_eh_store_value(input, place, lw, value);
        }
      }
    } else if (e->needs_aug_size) {
      uint8_t *place = buf + 8 + 2 * w;
      // The CIE got a 'z', so this FDE needs an augmentation size, here 0, between its range and
      // its instructions. With 4-byte pointers it goes in at 16 and the instructions move up by
      // one.
      const uint64_t tail = e->entry_size > 8 + 2 * w ? e->entry_size - (8 + 2 * w) : 0;
      std::memmove(place + 1, place, tail);
      *place = 0;
    }
    if (e->set_loc_sites != nullptr) {
      // The sites are counted from offset 8 of the input entry, so the inserted size byte is added
      // to reach the new place. The correction is then the same as for the start address.
      const uint64_t F = uint64_t{e->output_offset} + e->needs_aug_size;
      for (uint32_t k = 1; k <= e->set_loc_sites[0]; ++k) {
        uint8_t *place = buf + 8 + e->needs_aug_size + e->set_loc_sites[k];
        uint64_t value = _vexa_eh_fetch_value(input, place, w, is_signed);
        if (value == 0)
          continue;
        if (is_pc_relative(e->fde_enc))
          value += uint64_t{e->entry_offset} - F;
        if (e->to_pcrel)
          value -= base + F + 8 + e->set_loc_sites[k];
        _vexa_eh_store_value(input, place, w, value);
      }
    }
  }
  return vexa_section_store_contents(output, section->out_section, contents, section->offset_in_output,
                                     section->size);
}

// Checks and writes one section of 8-byte compact rows, and adds an end row if sorting reserved
// one. It needs the final addresses of the rows and of their code. An excluded section, or one
// whose code is excluded, counts as done.
bool _vexa_elf_emit_eh_frame_entry(vexa *output, vexa_link_info *info, vexa_section *section, uint8_t *contents) {
  if (section->raw_size == 0)
    section->raw_size = section->size;
  VEXA_ASSERT(section->info_kind == SECTION_INFO_EH_FRAME_ENTRY);
  auto *esd = static_cast<elf_section_data *>(section->format_section_data);
  vexa_section *code = esd != nullptr ? esd->eh_frame_entry : nullptr;
  if ((section->flags & EXCLUDE) != 0 || code == nullptr || (code->flags & EXCLUDE) != 0)
    return true;
  if (!vexa_section_store_contents(output, section->out_section, contents, section->offset_in_output,
                                   section->raw_size))
    return false;
  const vexa_target *t = section->owner->target;
  int64_t last = INT64_MIN;
  for (uint64_t at = 0; at + 8 <= section->raw_size; at += 8) {
    // The first word of a row is a signed distance from the row itself. Adding the row's offset
    // makes it relative to the section's start, so that rows can be compared. The starts have to
    // rise strictly, so equal ones fail too.
    const int64_t code_offset = static_cast<int32_t>(t->data_get_u32(contents + at)) + static_cast<int64_t>(at);
    if (code_offset <= last) {
      _vexa_report_error("%pB: %pA not in order", section->owner, section);
      return false;
    }
    last = code_offset;
  }
  const uint64_t section_address = section->out_section->address + section->offset_in_output;
  // The end of the code is made relative to this section's start, like the rows, with its lowest
  // bit cleared.
  const uint64_t code_end = ((code->out_section->address + code->offset_in_output + code->size) & ~uint64_t{1}) -
                            section_address;
  if (((code_end - section->raw_size) & 1) != 0) {
    _vexa_report_error("%pB: %pA invalid input section size", section->owner, section);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (last != INT64_MIN && last >= static_cast<int64_t>(code_end)) {
    _vexa_report_error("%pB: %pA points past end of text section", section->owner, section);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  // Sorting reserves 8 bytes where no further code follows directly. The row there starts at the
  // code's end, so a lookup beyond it finds the no-unwind opcode and not the last function's data.
  // Its distance counts from the row, which lies at raw_size.
  if (section->size > section->raw_size) {
    VEXA_ASSERT(section->size == section->raw_size + 8);
    const elf_backend_data *bed = elf_backend_of(output);
    // A back end without a no-unwind opcode cannot end the compact rows.
    VEXA_ASSERT(bed != nullptr && bed->no_unwind_opcode != nullptr);
    if (bed == nullptr || bed->no_unwind_opcode == nullptr) {
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      return false;
    }
    uint8_t row[8];
    output->target->data_put_32(code_end - section->raw_size, row);
    output->target->data_put_32(bed->no_unwind_opcode(), row + 4);
    if (!vexa_section_store_contents(output, section->out_section, row, section->offset_in_output + section->raw_size,
                                     8))
      return false;
  }
  (void)info;
  return true;
}

// ---------------------------------------------------------------------------------------
// The lookup header.
// ---------------------------------------------------------------------------------------

bool _vexa_elf_has_eh_frame_input(vexa_link_info *info) {
  // Only inputs above 8 bytes count, so a lone terminator does not call for a header.
  vexa_section *o = vexa_find_section_named(info->output_handle, ".eh_frame");
  if (o == nullptr)
    return false;
  for (vexa *in = info->first_input; in != nullptr; in = in->link_slot.next_input)
    for (vexa_section *s = in->first_section; s != nullptr; s = s->next_section)
      if (s->out_section == o && s->size > 8 && std::strcmp(s->name, ".eh_frame") == 0)
        return true;
  return false;
}

bool _vexa_elf_has_eh_frame_entry(vexa_link_info *info) {
  for (vexa *in = info->first_input; in != nullptr; in = in->link_slot.next_input)
    for (vexa_section *s = in->first_section; s != nullptr; s = s->next_section)
      if (std::strcmp(s->name, ".eh_frame_entry") == 0 && s->out_section != vexa_abs_section)
        return true;
  return false;
}

// Dropping the header clears hdr_section, which the later steps take as the sign that there is
// nothing to lay out or write.
bool _vexa_elf_keep_or_drop_eh_frame_hdr(vexa_link_info *info) {
  eh_frame_hdr_state *hdr = hdr_of(info);
  if (hdr == nullptr || hdr->hdr_section == nullptr)
    return true;
  vexa_section *s = hdr->hdr_section;
  const unsigned kind = info->eh_frame_hdr_kind;
  // Kind 0 asks for no header, kind 1 needs frame tables among the inputs and kind 2 needs compact
  // entries.
  if (s->out_section == vexa_abs_section || kind == 0 || (kind == 1 && !_vexa_elf_has_eh_frame_input(info)) ||
      (kind == 2 && !_vexa_elf_has_eh_frame_entry(info))) {
    s->flags |= EXCLUDE;
    hdr->hdr_section = nullptr;
    return true;
  }
  vexa_link_hash_entry *entry = nullptr;
  if (!_vexa_generic_link_add_one_symbol(info, s->owner, "__GNU_EH_FRAME_HDR", SYM_LOCAL, s, 0, nullptr, false, false,
                                         &entry) ||
      entry == nullptr)
    return false;
  elf_link_entry *h = reinterpret_cast<elf_link_entry *>(entry);
  // The low two bits hold the visibility; the others are kept.
  h->elf_other = static_cast<uint8_t>((h->elf_other & ~3u) | STV_HIDDEN);
  h->defined_by_regular = 1;
  elf_link::make_local(info, h, true);
  // This is only a wish: parsing and pruning clear it when they meet a section that the table
  // cannot cover.
  if (!hdr->is_compact)
    hdr->u.dwarf.table_wanted = 1;
  return true;
}

// Has to run after pruning, which counts the FDEs and still needs the CIE table freed here.
// Returns false where there is no header to size.
bool _vexa_elf_size_eh_frame_hdr(vexa *output, vexa_link_info *info) {
  eh_frame_hdr_state *hdr = hdr_of(info);
  if (hdr == nullptr)
    return false;
  if (!hdr->is_compact && hdr->u.dwarf.cie_table != nullptr) {
    ostrum_hash_destroy(hdr->u.dwarf.cie_table);
    hdr->u.dwarf.cie_table = nullptr;
  }
  vexa_section *s = hdr->hdr_section;
  if (s == nullptr)
    return false;
  s->size = 8;
  // A table adds a 4-byte count and 8 bytes for each FDE, so three FDEs make 8 + 4 + 24 = 36.
  if (info->eh_frame_hdr_kind != 2 && !hdr->is_compact && hdr->u.dwarf.table_wanted)
    s->size += 4 + 8ull * hdr->u.dwarf.fdes_kept;
  elf_file_data *td = static_cast<elf_file_data *>(output->format_data);
  if (td != nullptr && td->output != nullptr)
    td->output->eh_frame_hdr = s;
  return true;
}

// Lays the entry sections end to end behind the 8-byte header. It relies on the sorting step for
// their order and for the end rows in their sizes.
bool _vexa_elf_fixup_eh_frame_hdr(vexa_link_info *info) {
  eh_frame_hdr_state *hdr = hdr_of(info);
  if (hdr == nullptr || info->eh_frame_hdr_kind != 2 || hdr->hdr_section == nullptr || !hdr->is_compact ||
      hdr->rows_used == 0)
    return true;
  vexa_section **sections = hdr->u.compact.entry_sections;
  vexa_section *out = sections[0]->out_section;
  uint64_t offset = 8;
  for (uint32_t i = 0; i < hdr->rows_used; ++i) {
    if (sections[i]->out_section != out) {
      _vexa_report_error("invalid output section for .eh_frame_entry: %pA", sections[i]->out_section);
      return false;
    }
    sections[i]->offset_in_output = offset;
    offset += sections[i]->size;
  }
  uint32_t orders = 0;
  for (vexa_link_order *o = out != nullptr ? out->order_first.order : nullptr; o != nullptr; o = o->next) {
    if (o->order_kind != LINK_ORDER_INDIRECT)
      VEXA_FATAL();
    ++orders;
  }
  // The output section may hold just the header and the entry sections, one link order each.
  // Anything else would interrupt the even array of rows.
  if (orders == 0 || orders != hdr->rows_used + 1) {
    _vexa_report_error("invalid contents in %pA section", out);
    return false;
  }
  // The link orders carry offsets of their own, which have to follow those of the sections.
  for (vexa_link_order *o = out->order_first.order; o != nullptr; o = o->next)
    o->offset = o->u.indirect.section->offset_in_output;
  return true;
}

namespace {

bool write_compact_eh_frame_hdr(vexa *output, vexa_link_info *info, eh_frame_hdr_state *hdr) {
  vexa_section *s = hdr->hdr_section;
  if (s->size != 8)
    VEXA_FATAL();
  const elf_backend_data *bed = elf_backend_of(output);
  // A back end without a compact unwind encoding cannot produce this form.
  VEXA_ASSERT(bed != nullptr && bed->compact_unwind_encoding != nullptr);
  if (bed == nullptr || bed->compact_unwind_encoding == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  uint8_t bytes[8] = {2, static_cast<uint8_t>(bed->compact_unwind_encoding(info)), 0, 0, 0, 0, 0, 0};
  // Each 8 bytes behind the header are one row, end rows included, so an output section of 40
  // bytes has 4.
  const uint64_t count = s->out_section->size >= 8 ? (s->out_section->size - 8) / 8 : 0;
  output->target->data_put_32(count, bytes + 4);
  return vexa_section_store_contents(output, s->out_section, bytes, s->offset_in_output, 8);
}

}  // namespace

// Has to run after the frame sections are written, as they fill the rows.
bool _vexa_elf_emit_eh_frame_hdr(vexa *output, vexa_link_info *info) {
  eh_frame_hdr_state *hdr = hdr_of(info);
  if (hdr == nullptr || hdr->hdr_section == nullptr || info->eh_frame_hdr_kind == 0)
    return true;
  if (info->eh_frame_hdr_kind == 2 || hdr->is_compact)
    return write_compact_eh_frame_hdr(output, info, hdr);

  vexa_section *s = hdr->hdr_section;
  eh_frame_lookup_row *rows = hdr->u.dwarf.lookup_rows;
  const uint32_t kept = hdr->u.dwarf.fdes_kept;
  // A missing row would make lookups go wrong, so the table is written whole or not at all.
  // Without it 8 bytes are written, even if more were reserved. With rows allocated and no FDE
  // kept, the table is just its count and the size is 12.
  const bool table = rows != nullptr && hdr->rows_used == kept;
  const uint64_t size = table ? 12 + 8ull * kept : 8;
  vexa_section *eh_frame = vexa_find_section_named(output, ".eh_frame");
  if (eh_frame == nullptr) {
    std::free(rows);
    hdr->u.dwarf.lookup_rows = nullptr;
    return false;
  }
  std::vector<uint8_t> buffer(size, 0);
  const elf_backend_data *bed = elf_backend_of(output);
  uint64_t encoded = 0;
  uint8_t encoding;
  // The frame pointer lies at offset 4 of the header, hence the 4 given as its place.
  if (bed != nullptr && bed->eh_hdr_address_encoding != nullptr)
    encoding = bed->eh_hdr_address_encoding(output, info, eh_frame, 0, s, 4, &encoded);
  else
    encoding = _vexa_elf_eh_hdr_encoding_default(output, info, eh_frame, 0, s, 4, &encoded);
  buffer[0] = 1;
  buffer[1] = encoding;
  buffer[2] = table ? 0x03 : 0xff;
  buffer[3] = table ? 0x3b : 0xff;
  output->target->data_put_32(encoded, buffer.data() + 4);
  bool overflow = false, overlap = false;
  if (table) {
    output->target->data_put_32(kept, buffer.data() + 8);
    // The rows have to rise by address for a binary search. At equal addresses the shorter range
    // goes first, so an empty one does not count as an overlap.
    std::stable_sort(rows, rows + kept, [](const eh_frame_lookup_row &a, const eh_frame_lookup_row &b) {
      return a.initial_location != b.initial_location ? a.initial_location < b.initial_location : a.range < b.range;
    });
    const bool wide = bed != nullptr && bed->s != nullptr && bed->s->address_bits == 64;
    // Both columns are 32-bit distances from this address. A 64-bit link has to check that they
    // fit, while in 32 bits the difference wraps to the right address.
    const uint64_t origin = s->out_section->address;
    for (uint32_t i = 0; i < kept; ++i) {
      const uint64_t location = rows[i].initial_location - origin;
      const uint64_t fde = rows[i].fde_address - origin;
      if (wide) {
        const auto fits = [](uint64_t v) {
          const int64_t sv = static_cast<int64_t>(v);
          return sv >= INT32_MIN && sv <= INT32_MAX;
        };
        if (!fits(location) || !fits(fde))
          overflow = true;
      }
      // A row that begins inside the one before it makes lookups ambiguous: 0x1000 with range 0x20
      // reaches over a row at 0x1010.
      if (i != 0 && rows[i].initial_location < rows[i - 1].initial_location + rows[i - 1].range)
        overlap = true;
      output->target->data_put_32(location, buffer.data() + 12 + 8ull * i);
      output->target->data_put_32(fde, buffer.data() + 16 + 8ull * i);
    }
  }
  if (overflow)
    _vexa_report_error(".eh_frame_hdr entry overflow");
  if (overlap)
    _vexa_report_error(".eh_frame_hdr refers to overlapping FDEs");
  // The header is still written after such an error, but the result is false.
  if (overflow || overlap)
    vexa_set_error(VEXA_E_BAD_VALUE);
  const bool written = vexa_section_store_contents(output, s->out_section, buffer.data(), s->offset_in_output, size);
  std::free(rows);
  hdr->u.dwarf.lookup_rows = nullptr;
  return written && !overflow && !overlap;
}
