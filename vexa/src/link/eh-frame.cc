// Exception frames in links: each input .eh_frame is parsed into its CIEs and FDEs, FDEs of
// discarded code are pruned, equal CIEs of one output section are shared, and every input
// offset is mapped onto the pruned layout.

#include <vexa/link/eh-frame.h>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <ostrum/hash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "eh-frame-internal.h"

namespace eh_internal {

// The back end's own answer wins over the default, which depends on the ELF class. Zero makes the
// parser give up on the section.
unsigned address_size_of(vexa *handle, vexa_section *section) {
  const elf_backend_data *bed = handle != nullptr ? elf_backend_of(handle) : nullptr;
  if (bed != nullptr && bed->eh_address_size != nullptr)
    return bed->eh_address_size(handle, section);
  return _vexa_elf_eh_address_size_default(handle, section);
}

// Without a hook the answer is yes, so a back end has to supply one to keep addresses absolute.
bool can_be_relative(vexa *handle, vexa_link_info *info, vexa_section *section) {
  const elf_backend_data *bed = elf_backend_of(handle);
  if (bed != nullptr && bed->eh_frame_can_be_relative != nullptr)
    return bed->eh_frame_can_be_relative(handle, info, section);
  return true;
}

// Null tells callers that the section has no records, because it was not parsed or could not be,
// and they then take its bytes as they are. The kind is checked first, as sec_info holds these
// records only for this kind.
eh_frame_section_info *info_of(const vexa_section *section) {
  if (section->info_kind != SECTION_INFO_EH_FRAME || section->format_section_data == nullptr)
    return nullptr;
  return static_cast<eh_frame_section_info *>(static_cast<elf_section_data *>(section->format_section_data)->sec_info);
}

// The search keeps entries[lo] at or below the offset and entries[hi] above it, so it needs the
// entries in input order. With entries at 0, 0x18 and 0x40, offset 0x20 gives the second. There is
// no upper bound: an offset behind the last entry gives the last one.
eh_frame_entry_info *entry_at(eh_frame_section_info *si, uint64_t offset) {
  if (si == nullptr || si->entry_count == 0)
    return nullptr;
  uint32_t lo = 0, hi = si->entry_count;
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (si->entries[mid].entry_offset <= offset)
      lo = mid;
    else
      hi = mid;
  }
  eh_frame_entry_info *e = &si->entries[lo];
  return e->entry_offset <= offset ? e : nullptr;
}

// Only the bits 0x70 are compared, so 0x1b and 0x9b both count as pc-relative; the width and the
// top bit do not matter.
bool is_pc_relative(uint8_t encoding) { return encoding != DW_EH_PE_omit && (encoding & 0x70) == DW_EH_PE_pcrel; }
bool is_absolute(uint8_t encoding) { return encoding != DW_EH_PE_omit && (encoding & 0x70) == 0; }

}  // namespace eh_internal

using namespace eh_internal;

// ---------------------------------------------------------------------------------------
// Small readers.
// ---------------------------------------------------------------------------------------

namespace {

// LEB128 numbers, unsigned or sign-extended; false when the data ends inside the number.
bool read_leb(const uint8_t **cursor, const uint8_t *end, uint64_t *value, bool is_signed) {
  uint64_t result = 0;
  unsigned shift = 0;
  const uint8_t *p = *cursor;
  while (p < end) {
    const uint8_t byte = *p++;
    // Each byte brings seven bits, the lowest first: 0xe5 0x8e 0x26 gives 624485. Bits beyond the
    // 64th are dropped, but their bytes are still consumed, so the cursor stays in step.
    if (shift < 64)
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) {
      // Bit 0x40 of the last byte is the sign, so a lone 0x7f reads as -1.
      if (is_signed && shift < 64 && (byte & 0x40) != 0)
        result |= ~uint64_t{0} << shift;
      *cursor = p;
      if (value != nullptr)
        *value = result;
      return true;
    }
  }
  *cursor = end;
  return false;
}

bool read_sleb(const uint8_t **cursor, const uint8_t *end, int64_t *value) {
  uint64_t v = 0;
  if (!read_leb(cursor, end, &v, true))
    return false;
  *value = static_cast<int64_t>(v);
  return true;
}

}  // namespace

// A null value pointer just steps over the number. That works for signed numbers too, as they end
// in the same way.
bool _vexa_read_uleb(const uint8_t **cursor, const uint8_t *end, uint64_t *value) {
  return read_leb(cursor, end, value, false);
}

namespace {

// The length is compared with the room left and not added to the pointer first, since n may be a
// huge number read from the input and the sum could wrap.
bool skip_bytes(const uint8_t **cursor, const uint8_t *end, uint64_t n) {
  if (static_cast<uint64_t>(end - *cursor) < n) {
    *cursor = end;
    return false;
  }
  *cursor += n;
  return true;
}

}  // namespace

// Steps over one call frame instruction. An unknown opcode gives false, since its length is not
// known, and so does an instruction that is cut off. address_size is the width of a set_loc
// operand, for which the parser passes the width of the FDE encoding.
bool _vexa_elf_skip_cfa_insn(const uint8_t **cursor, const uint8_t *end, unsigned address_size) {
  if (*cursor >= end)
    return false;
  const uint8_t op = *(*cursor)++;
  // Three opcodes use just the top two bits and keep an operand in the low six. With both bits
  // clear, the whole byte is the opcode.
  switch (op & 0xc0) {
  case 0x40:  // DW_CFA_advance_loc
  case 0xc0:  // DW_CFA_restore
    return true;
  case 0x80:  // DW_CFA_offset
    return _vexa_read_uleb(cursor, end, nullptr);
  default:
    break;
  }
  switch (op) {
  case 0x00:  // nop
  case 0x0a:  // remember_state
  case 0x0b:  // restore_state
  case 0x2d:  // GNU_window_save
    return true;
  case 0x01:  // set_loc
    return skip_bytes(cursor, end, address_size);
  case 0x02:  // advance_loc1
    return skip_bytes(cursor, end, 1);
  case 0x03:  // advance_loc2
    return skip_bytes(cursor, end, 2);
  case 0x04:  // advance_loc4
    return skip_bytes(cursor, end, 4);
  case 0x1d:  // MIPS_advance_loc8
    return skip_bytes(cursor, end, 8);
  case 0x05:  // offset_extended
  case 0x09:  // register
  case 0x0c:  // def_cfa
  case 0x11:  // offset_extended_sf
  case 0x12:  // def_cfa_sf
  case 0x14:  // val_offset
  case 0x15:  // val_offset_sf
  case 0x2f:  // GNU_negative_offset_extended
    // Signed operands take the same path, since only their length matters here.
    return _vexa_read_uleb(cursor, end, nullptr) && _vexa_read_uleb(cursor, end, nullptr);
  case 0x06:  // restore_extended
  case 0x07:  // undefined
  case 0x08:  // same_value
  case 0x0d:  // def_cfa_register
  case 0x0e:  // def_cfa_offset
  case 0x13:  // def_cfa_offset_sf
  case 0x2e:  // GNU_args_size
    return _vexa_read_uleb(cursor, end, nullptr);
  case 0x0f: {  // def_cfa_expression
    uint64_t length = 0;
    // An expression states its own length, so its contents are stepped over unread.
    return _vexa_read_uleb(cursor, end, &length) && skip_bytes(cursor, end, length);
  }
  case 0x10:    // expression
  case 0x16: {  // val_expression
    uint64_t length = 0;
    return _vexa_read_uleb(cursor, end, nullptr) && _vexa_read_uleb(cursor, end, &length) &&
           skip_bytes(cursor, end, length);
  }
  default:
    return false;
  }
}

// Zero stands for encodings without a fixed width, the LEB128 forms among them, and the parser
// refuses those. The sign bit is masked away, so 0x1b and 0x03 both give 4, and a zero low part
// takes the address size.
unsigned _vexa_eh_pointer_size(unsigned encoding, unsigned address_size) {
  if (encoding == DW_EH_PE_omit || (encoding & 0x60) == 0x60)
    return 0;
  switch (encoding & 7) {
  case 0:
    return address_size;
  case 2:
    return 2;
  case 3:
    return 4;
  case 4:
    return 8;
  default:
    return 0;
  }
}

// Narrow signed values are extended to 64 bits, so that later sums with addresses wrap as they
// should. For 8 bytes the sign makes no difference.
uint64_t _vexa_eh_fetch_value(vexa *handle, const uint8_t *place, unsigned width, bool is_signed) {
  const vexa_target *t = handle->target;
  switch (width) {
  case 2:
    return is_signed ? static_cast<uint64_t>(t->data_get_s16(place)) : t->data_get_u16(place);
  case 4:
    return is_signed ? static_cast<uint64_t>(t->data_get_s32(place)) : t->data_get_u32(place);
  case 8:
    return t->data_get_u64(place);
  default:
    VEXA_ASSERT(width == 2 || width == 4 || width == 8);
    return 0;
  }
}

void _vexa_eh_store_value(vexa *handle, uint8_t *place, unsigned width, uint64_t value) {
  const vexa_target *t = handle->target;
  switch (width) {
  case 2:
    t->data_put_16(value, place);
    break;
  case 4:
    t->data_put_32(value, place);
    break;
  case 8:
    t->data_put_64(value, place);
    break;
  default:
    VEXA_ASSERT(width == 2 || width == 4 || width == 8);
    break;
  }
}

// Anything but a known 64-bit class gives 4, a missing back end included.
unsigned _vexa_elf_eh_address_size_default(vexa *handle, const vexa_section *) {
  const elf_backend_data *bed = handle != nullptr ? elf_backend_of(handle) : nullptr;
  return bed != nullptr && bed->s != nullptr && bed->s->address_bits == 64 ? 8 : 4;
}

bool _vexa_elf_eh_relative_ok_default(vexa *, vexa_link_info *, vexa_section *) { return true; }

// The result is the distance from the field that will hold it to the place in osec, so both
// sections need their final addresses.
unsigned char _vexa_elf_eh_hdr_encoding_default(vexa *, vexa_link_info *, vexa_section *osec, uint64_t offset,
                                                vexa_section *loc_sec, uint64_t loc_offset, uint64_t *encoded) {
  *encoded = osec->address + offset - (loc_sec->out_section->address + loc_sec->offset_in_output + loc_offset);
  return DW_EH_PE_pcrel | DW_EH_PE_sdata4;
}

// ---------------------------------------------------------------------------------------
// Parsing.
// ---------------------------------------------------------------------------------------

namespace {

// Relocations of the section, walked alongside the bytes.
struct RelocWalk {
  // The walk needs relocations in rising order of offset. A null cursor acts as an empty list, so
  // sections without relocations take the same path.
  reloc_walk_cursor *cursor;
  elf_reloc_entry *at() const {
    return cursor != nullptr && cursor->current < cursor->end ? cursor->current : nullptr;
  }
  uint32_t index() const { return cursor != nullptr ? static_cast<uint32_t>(cursor->current - cursor->first) : 0; }
  // Stretches that hold no address carry only cleared relocations.
  bool require_cleared(uint64_t upto) {
    // Stops at the first live relocation and leaves the cursor on it. Its presence means that the
    // bytes are not what the parser takes them for, so callers give up on the section.
    for (elf_reloc_entry *r = at(); r != nullptr && r->r_offset < upto; r = at()) {
      if (r->r_info != 0)
        return false;
      ++cursor->current;
    }
    return true;
  }
  // Passes over live and cleared relocations alike, for stretches where either may occur.
  void skip_to(uint64_t position) {
    for (elf_reloc_entry *r = at(); r != nullptr && r->r_offset < position; r = at())
      ++cursor->current;
  }
  bool here(uint64_t position) const {
    elf_reloc_entry *r = at();
    return r != nullptr && r->r_offset == position;
  }
};

// The input section that the symbol of a relocation defines: its own section for a local
// symbol, the defining section of a global one.
vexa_section *section_of_reloc(vexa *input, const reloc_walk_cursor *c, const elf_reloc_entry *r) {
  if (c == nullptr || r == nullptr)
    return nullptr;
  // The symbol index sits in r_info above the type, at a shift that depends on the ELF class. The
  // check avoids a shift by 64 or more, which is undefined. Index 0 names no symbol.
  const uint64_t index = c->symbol_shift < 64 ? r->r_info >> c->symbol_shift : 0;
  if (index == 0)
    return nullptr;
  if (index < c->local_count && c->local_symbols != nullptr) {
    const elf_sym_entry &sym = c->local_symbols[index];
    elf_file_data *td = static_cast<elf_file_data *>(input->format_data);
    if (td == nullptr || sym.st_shndx == 0 || sym.st_shndx >= td->section_count || td->section_headers == nullptr ||
        td->section_headers[sym.st_shndx] == nullptr)
      return nullptr;
    return td->section_headers[sym.st_shndx]->section;
  }
  if (c->symbol_hashes == nullptr || index < c->external_offset)
    return nullptr;
  elf_link_entry *e = c->symbol_hashes[index - c->external_offset];
  vexa_link_hash_entry *h = e != nullptr ? &e->base : nullptr;
  // An indirect or warning symbol stands for another one. The limit of 64 steps ends a chain that
  // runs in a circle.
  for (int guard = 0; h != nullptr && guard < 64 && (h->state == LINK_INDIRECT || h->state == LINK_WARNING); ++guard)
    h = h->state == LINK_INDIRECT ? h->u.indirect.target : h->u.warning.real;
  if (h != nullptr && (h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK))
    return h->u.def.section;
  return nullptr;
}

// The sections the relocations of a frame table name, asked for into the cache ahead of
// the parse. Each FDE leads to its code section's record through the local symbol and the
// section header, two reads that each wait for memory when done in turn for each of a C++
// object's hundreds of FDEs: the header of a relocation some records ahead is asked for,
// and the section record of one nearer, once its header is there. Nothing is changed.
struct SectionFetchAhead {
  // The headers are asked for twice as far ahead as the section records. When a record's turn
  // comes, its header has been on the way for twelve relocations, and reading it should no longer
  // wait.
  static constexpr ptrdiff_t kHeaders = 24;
  static constexpr ptrdiff_t kSections = 12;
  vexa *input;
  const reloc_walk_cursor *cursor;
  const elf_reloc_entry *headers_at;   // the next relocation whose header is asked for
  const elf_reloc_entry *sections_at;  // the next whose section record is asked for

  SectionFetchAhead(vexa *h, const reloc_walk_cursor *c)
      : input(h), cursor(c), headers_at(c != nullptr ? c->current : nullptr), sections_at(headers_at) {}

  // The header of the local symbol's section, or null.
  elf_section_header *header_of(const elf_reloc_entry *r) const {
    const uint64_t index = cursor->symbol_shift < 64 ? r->r_info >> cursor->symbol_shift : 0;
    if (index == 0 || index >= cursor->local_count || cursor->local_symbols == nullptr) return nullptr;
    const auto *td = static_cast<const elf_file_data *>(input->format_data);
    const uint32_t shndx = cursor->local_symbols[index].st_shndx;
    if (td == nullptr || td->section_headers == nullptr || shndx == 0 || shndx >= td->section_count) return nullptr;
    return td->section_headers[shndx];
  }

  // Both positions only move forward, so each loop asks for a relocation once. Nothing depends on
  // the outcome: a fetch left out costs time alone.
  void step() {
    if (cursor == nullptr || cursor->current == nullptr) return;
    const elf_reloc_entry *end = cursor->end;
    for (; headers_at < end && headers_at < cursor->current + kHeaders; ++headers_at)
      if (const elf_section_header *hdr = header_of(headers_at)) __builtin_prefetch(&hdr->section);
    for (; sections_at < end && sections_at < cursor->current + kSections; ++sections_at) {
      const elf_section_header *hdr = header_of(sections_at);
      if (hdr == nullptr || hdr->section == nullptr) continue;
      __builtin_prefetch(&hdr->section->owner);
      __builtin_prefetch(&hdr->section->format_section_data);
    }
  }
};

// The records live in the input's pool, with the section they describe; only the CIE details,
// which pruning gives up, are on the heap.
void free_section_info(eh_frame_section_info *si) {
  if (si != nullptr) {
    std::free(si->cie_details);
    si->cie_details = nullptr;
  }
}

}  // namespace

// Turns one section into records, or leaves it without any if something in it is not understood. A
// first pass counts, so that the arrays get their final size and pointers into them stay good.
// Entries start as dropped, and pruning brings back those still in use.
void _vexa_elf_read_eh_frame_section(vexa *input, vexa_link_info *info, vexa_section *section,
                                     reloc_walk_cursor *cursor) {
  // The kind is set at the very end, so a section is parsed once at most. Empty and discarded
  // sections are passed over without giving up the lookup table.
  if (section->size == 0 || section->info_kind != SECTION_INFO_NONE || section->out_section == vexa_abs_section ||
      section->format_section_data == nullptr)
    return;
  elf_link_table *table = elf_link_table_of(info);
  // The search-table state shares its storage with the compact form's.
  eh_frame_hdr_state *hdr =
      table != nullptr && !table->eh_frame_hdr_state.is_compact ? &table->eh_frame_hdr_state : nullptr;

  uint8_t *bytes = nullptr;
  eh_frame_section_info *si = nullptr;
  std::vector<std::pair<vexa_section *, eh_frame_entry_info *>> fde_lists;
  bool ok = false;
  const vexa_target *t = input->target;
  const uint64_t size = section->size;
  const unsigned address_size = address_size_of(input, section);

  // A break inside leads to the common cleanup below, with ok still false.
  do {
    // The records keep offsets in 32 bits, so a larger section is refused.
    if (size > 0xffffffffu || address_size == 0 || !vexa_fetch_full_contents_alloc(input, section, &bytes))
      break;
    // First pass: count the entries and CIEs.
    uint64_t entries = 0, cies = 0, at = 0;
    bool counted = true;
    while (size - at >= 4) {
      const uint64_t length = t->data_get_u32(bytes + at);
      // This value announces a 64-bit length, which is not supported here.
      if (length == 0xffffffffu) {
        counted = false;
        break;
      }
      ++entries;
      if (length == 0) {
        at = size;
        break;
      }
      // size - at is at least 4 at this point, so the subtraction cannot wrap, whereas adding to a
      // length from the input would need more care.
      if (size - at - 4 < length) {
        counted = false;
        break;
      }
      if (length >= 4 && t->data_get_u32(bytes + at + 4) == 0)
        ++cies;
      at += 4 + length;
    }
    // One to three loose bytes at the end would also stop the loop, so the count holds only if the
    // entries fill the section exactly.
    if (!counted || at != size)
      break;
    si = static_cast<eh_frame_section_info *>(vexa_pool_zalloc(input, sizeof(eh_frame_section_info)));
    if (si == nullptr)
      break;
    si->entries = static_cast<eh_frame_entry_info *>(
        vexa_pool_zalloc(input, (entries != 0 ? entries : 1) * sizeof(eh_frame_entry_info)));
    si->cie_details = static_cast<eh_frame_cie_info *>(std::calloc(cies != 0 ? cies : 1, sizeof(eh_frame_cie_info)));
    if (si->entries == nullptr || si->cie_details == nullptr)
      break;

    RelocWalk relocs{cursor};
    // Leads from an entry's index to its CIE details, which have a shorter array of their own; the
    // slots of FDEs stay null.
    std::vector<eh_frame_cie_info *> cie_of_entry(entries, nullptr);
    const bool pic = info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED;
    const bool relocatable = info->output_kind == LINK_OUTPUT_RELOCATABLE;
    // Frames made by the linker without relocations already hold their values, so no relocation is
    // asked for at their addresses.
    const bool linker_made_plain = (section->flags & LINKER_MADE) != 0 &&
                                   (cursor == nullptr || cursor->first == cursor->end);
    uint32_t n = 0, ncie = 0;
    bool failed = false;
    SectionFetchAhead fetch_ahead(input, linker_made_plain ? nullptr : cursor);
    at = 0;
    while (at < size && !failed) {
      fetch_ahead.step();
      eh_frame_entry_info *e = &si->entries[n];
      const uint64_t length = t->data_get_u32(bytes + at);
      e->entry_offset = static_cast<uint32_t>(at);
      e->first_reloc = relocs.index();
      e->dropped = 1;
      if (length == 0) {
        e->entry_size = 4;
        // The terminator: nothing but zero words and cleared relocations may follow.
        for (uint64_t z = at; z + 4 <= size; z += 4)
          if (t->data_get_u32(bytes + z) != 0)
            failed = true;
        if (!relocs.require_cleared(size))
          failed = true;
        ++n;
        break;
      }
      if (length < 4) {
        failed = true;
        break;
      }
      // The length does not count its own word, so the whole entry is 4 bytes longer.
      e->entry_size = static_cast<uint32_t>(length + 4);
      const uint64_t end_off = at + 4 + length;
      const uint8_t *end = bytes + end_off;
      const uint64_t id = t->data_get_u32(bytes + at + 4);
      const uint8_t *p = bytes + at + 8;
      const uint8_t *insns = nullptr;
      uint8_t fde_width_enc = DW_EH_PE_absptr;

      if (id == 0) {
        e->is_cie = 1;
        eh_frame_cie_info *cie = &si->cie_details[ncie++];
        cie->cie_entry = e;
        cie_of_entry[n] = cie;
        cie->cie_length = static_cast<uint32_t>(length);
        if (!relocs.require_cleared(at + 8)) {
          failed = true;
          break;
        }
        if (p >= end) {
          failed = true;
          break;
        }
        cie->cie_version = *p++;
        // Other versions may arrange the fields differently, so they are refused and not guessed
        // at.
        if (cie->cie_version != 1 && cie->cie_version != 3 && cie->cie_version != 4) {
          failed = true;
          break;
        }
        const uint8_t *aug = p;
        const size_t aug_len = strnlen(reinterpret_cast<const char *>(aug), static_cast<size_t>(end - aug));
        // The string has to end inside the entry, and at most 19 characters are accepted.
        if (aug + aug_len >= end || aug_len > 19) {
          failed = true;
          break;
        }
        // Just the characters are copied; the null behind them comes from the cleared allocation.
        std::memcpy(cie->aug_text, aug, aug_len);
        e->u.cie.aug_text_len = static_cast<unsigned>((aug_len + 1) % 8);
        p = aug + aug_len + 1;
        const bool eh_form = aug_len >= 2 && aug[0] == 'e' && aug[1] == 'h';
        // The old "eh" form has one address-sized word right behind the string. Its letters
        // describe no augmentation data, so the walk over letters below is left out for it.
        if (eh_form && !skip_bytes(&p, end, address_size)) {
          failed = true;
          break;
        }
        if (cie->cie_version == 4) {
          // Version 4 adds an address size and a segment size. Only the target's own address size
          // and no segments can be handled.
          if (end - p < 2 || p[0] != address_size || p[1] != 0) {
            failed = true;
            break;
          }
          p += 2;
        }
        uint64_t return_column = 0;
        if (!_vexa_read_uleb(&p, end, &cie->code_factor) || !read_sleb(&p, end, &cie->data_factor)) {
          failed = true;
          break;
        }
        // The byte 0x90 is a complete return column in version 1, but as a LEB128 number it would
        // ask for another byte.
        if (cie->cie_version == 1) {
          if (p >= end) {
            failed = true;
            break;
          }
          return_column = *p++;
        } else if (!_vexa_read_uleb(&p, end, &return_column)) {
          failed = true;
          break;
        }
        cie->return_column = return_column;
        // Omit marks what no letter names. It has to differ from 0, which is an absolute pointer
        // stated by a letter.
        cie->personality_enc = cie->lsda_enc = cie->fde_enc = DW_EH_PE_omit;
        const uint8_t *aug_data = p;
        if (!eh_form) {
          size_t k = 0;
          if (aug_len > 0 && aug[0] == 'z') {
            if (!_vexa_read_uleb(&p, end, &cie->aug_size)) {
              failed = true;
              break;
            }
            aug_data = p;
            k = 1;
          }
          // Letters take their data in the order of the string, so after an unknown letter the
          // rest cannot be placed and the parse fails.
          for (; k < aug_len && !failed; ++k) {
            switch (aug[k]) {
            case 'L':
              // An encoding without a fixed width is refused here, so that later code can count on
              // one.
              if (p >= end || _vexa_eh_pointer_size(*p, address_size) == 0)
                failed = true;
              else
                cie->lsda_enc = *p++;
              break;
            case 'R':
              if (p >= end || _vexa_eh_pointer_size(*p, address_size) == 0)
                failed = true;
              else
                cie->fde_enc = *p++;
              break;
            case 'P': {
              if (p >= end) {
                failed = true;
                break;
              }
              cie->personality_enc = *p++;
              const unsigned psize = _vexa_eh_pointer_size(cie->personality_enc, address_size);
              if (psize == 0) {
                failed = true;
                break;
              }
              // The pointer is padded up to a multiple of its width from the section's start, as
              // from 0x13 to 0x18 for width 8. The flag for width 8 makes pruning place the CIE on
              // a multiple of 8, or the padding would no longer fit.
              if ((cie->personality_enc & 0x70) == DW_EH_PE_aligned) {
                const uint64_t pos = static_cast<uint64_t>(p - bytes);
                const uint64_t aligned = (pos + psize - 1) / psize * psize;
                if (aligned > end_off) {
                  failed = true;
                  break;
                }
                p = bytes + aligned;
                if (psize == 8)
                  e->u.cie.personality_aligned8 = 1;
              }
              const uint64_t place = static_cast<uint64_t>(p - bytes);
              // The personality routine has to be named by a relocation at exactly this place, and
              // nothing before it in the CIE may carry a live one.
              if (!relocs.require_cleared(place) || !relocs.here(place)) {
                failed = true;
                break;
              }
              cie->personality.reloc_index = relocs.index();
              relocs.skip_to(place + 1);
              // Held as a distance from offset 8 of the entry, for comparing it with the place of
              // a relocation later on.
              e->u.cie.personality_at = static_cast<unsigned>(place - (at + 8)) & 0xff;
              if (!skip_bytes(&p, end, psize))
                failed = true;
              break;
            }
            case 'B':
            case 'S':
              break;
            default:
              failed = true;
              break;
            }
          }
          if (failed)
            break;
        }
        e->u.cie.aug_data_len = static_cast<unsigned>(p - aug_data) & 0x1f;
        // In position-independent output an absolute pointer needs a relocation at run time.
        // Pointers are therefore made pc-relative where the back end allows it.
        if (pic && can_be_relative(input, info, section)) {
          if (is_absolute(cie->fde_enc))
            e->to_pcrel = 1;
          // Without an 'R' the addresses are absolute by default, so the letter has to be added
          // before they can change. An empty string also needs a 'z' in front of it and ends as
          // "zR". An aligned personality rules this out, as the added bytes would push it off its
          // boundary.
          if (cie->fde_enc == DW_EH_PE_omit && (cie->personality_enc & 0x70) != DW_EH_PE_aligned) {
            e->u.cie.needs_fde_encoding = 1;
            e->to_pcrel = 1;
            if (aug_len == 0)
              e->needs_aug_size = 1;
          }
          if (is_absolute(cie->lsda_enc))
            cie->lsda_relative_ok = 1;
        }
        // From here on a missing 'R' means the same as an absolute one. The tests above tell them
        // apart and so have to come first.
        if (cie->fde_enc == DW_EH_PE_omit)
          cie->fde_enc = DW_EH_PE_absptr;
        e->fde_enc = cie->fde_enc;
        e->lsda_enc = cie->lsda_enc;
        insns = p;
        fde_width_enc = cie->fde_enc;
        if (!relocs.require_cleared(end_off)) {
          failed = true;
          break;
        }
        // In relocatable output the details stay unset, and pruning then keeps each used CIE
        // without trying to merge it.
        if (!relocatable) {
          e->link.details = cie;
          e->u.cie.personality_pcrel = is_pc_relative(cie->personality_enc) ? 1 : 0;
        }
      } else {
        // The CIE this FDE names lies earlier in the section.
        const uint64_t cie_offset = at + 4 - id;
        eh_frame_entry_info *cie_entry = nullptr;
        // A distance that reaches before the section's start would wrap, and the search needs at
        // least one earlier entry.
        if (id <= at + 4 && n != 0) {
          // Binary search among the entries parsed so far.
          uint32_t lo = 0, hi = n;
          while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (si->entries[mid].entry_offset <= cie_offset)
              lo = mid;
            else
              hi = mid;
          }
          eh_frame_entry_info *found = &si->entries[lo];
          // The search gives the nearest entry at or below the offset; only an exact hit on a CIE
          // counts.
          if (found->entry_offset == cie_offset && found->is_cie)
            cie_entry = found;
        }
        if (cie_entry == nullptr) {
          failed = true;
          break;
        }
        const eh_frame_cie_info *cie = cie_of_entry[static_cast<size_t>(cie_entry - si->entries)];
        if (cie == nullptr) {
          failed = true;
          break;
        }
        e->link.cie = cie_entry;
        // The FDE takes over what was decided for its CIE, as both have to agree on the form of
        // the pointers.
        e->to_pcrel = cie_entry->to_pcrel;
        e->needs_aug_size = cie_entry->needs_aug_size;
        e->fde_enc = cie->fde_enc;
        e->lsda_enc = cie->lsda_enc;
        if (!relocs.require_cleared(at + 8)) {
          failed = true;
          break;
        }
        if (!linker_made_plain) {
          // Pruning judges an FDE by the relocation on its start address, so there has to be one.
          if (!relocs.here(at + 8)) {
            failed = true;
            break;
          }
          vexa_section *code = section_of_reloc(input, cursor, relocs.at());
          // A symbol that resolved into another input would hang this FDE on a foreign section, so
          // the parse fails. If no section is found, the FDE goes on but joins no list.
          if (code != nullptr && code->owner != input) {
            failed = true;
            break;
          }
          if (code != nullptr)
            fde_lists.emplace_back(code, e);
        }
        const unsigned w = _vexa_eh_pointer_size(cie->fde_enc, address_size);
        // Start and range have the same width, and both have to fit.
        if (w == 0 || static_cast<uint64_t>(end - p) < 2ull * w) {
          failed = true;
          break;
        }
        relocs.skip_to(at + 8 + w);
        // A zero range that no relocation will change covers no code. Clearing the CIE link marks
        // the FDE, and pruning passes over it, so it stays dropped.
        if (!relocs.here(at + 8 + w) && _vexa_eh_fetch_value(input, p + w, w, false) == 0) {
          const vexa_link_callbacks *cb = info->callback_table;
          if (cb != nullptr && cb->map_message != nullptr)
            cb->map_message("discarding zero address range FDE in %pB(%pA).\n", input, section);
          e->link.cie = nullptr;
        }
        p += 2 * w;
        const uint8_t *after_aug = nullptr;
        if (cie->aug_text[0] == 'z') {
          uint64_t aug_length = 0;
          if (!_vexa_read_uleb(&p, end, &aug_length)) {
            failed = true;
            break;
          }
          if (static_cast<uint64_t>(end - p) < aug_length) {
            failed = true;
            break;
          }
          after_aug = p + aug_length;
        }
        if (cie->lsda_enc != DW_EH_PE_omit) {
          const uint64_t place = static_cast<uint64_t>(p - bytes);
          relocs.skip_to(place);
          // One FDE with a relocated LSDA pointer is enough to change the encoding of the whole
          // CIE. The writer then converts the pointers of its other FDEs as well and leaves zero
          // ones alone.
          if (relocs.here(place) && cie->lsda_relative_ok)
            cie_entry->u.cie.lsda_to_pcrel = 1;
          // Also counted from offset 8 of the entry: with 4-byte pointers and a one-byte
          // augmentation size it is 4 + 4 + 1 = 9.
          e->lsda_at = static_cast<uint8_t>(place - (at + 8));
          if (!skip_bytes(&p, end, _vexa_eh_pointer_size(cie->lsda_enc, address_size))) {
            failed = true;
            break;
          }
        }
        // The stated size decides where the instructions start, so data behind the LSDA pointer is
        // skipped.
        if (after_aug != nullptr)
          p = after_aug;
        insns = p;
        fde_width_enc = cie->fde_enc;
      }

      // Step over the instructions; trailing nops are cut, DW_CFA_set_loc operands noted.
      const unsigned width = _vexa_eh_pointer_size(fde_width_enc, address_size);
      const uint8_t *q = insns;
      const uint8_t *last_useful = insns;
      std::vector<uint32_t> sites;
      while (q < end) {
        const uint8_t op = *q;
        // Several FDEs may share a CIE, so a code address among its instructions is refused.
        if (op == 0x01) {
          if (e->is_cie) {
            failed = true;
            break;
          }
          // Operands that are absolute and stay so need no correction when the entry moves. The
          // others are noted by their distance from offset 8 of the entry, with q + 1 stepping
          // over the opcode.
          if (is_pc_relative(e->fde_enc) || e->to_pcrel)
            sites.push_back(static_cast<uint32_t>(q + 1 - (bytes + at + 8)));
        }
        // After an unknown instruction the bounds of the next ones are uncertain, so the whole
        // section fails.
        if (!_vexa_elf_skip_cfa_insn(&q, end, width)) {
          failed = true;
          break;
        }
        // Nops between other instructions stay; just the run at the end is cut.
        if (op != 0x00)
          last_useful = q;
      }
      if (failed)
        break;
      // An entry of 24 bytes that ends in 3 nops is held as 21. This lets CIEs match that differ
      // in padding alone, and the writer puts nops back where alignment asks for them.
      const uint64_t cut = static_cast<uint64_t>(end - last_useful);
      e->entry_size -= static_cast<uint32_t>(cut);
      if (e->is_cie) {
        eh_frame_cie_info *cie = &si->cie_details[ncie - 1];
        cie->cie_length -= static_cast<uint32_t>(cut);
        const uint64_t insn_length = static_cast<uint64_t>(last_useful - insns);
        // The copy below holds as much as fits. cie_equal refuses a CIE whose length exceeds it,
        // since part of the instructions would go uncompared.
        cie->insn_length = static_cast<uint8_t>(std::min<uint64_t>(insn_length, 255));
        std::memcpy(cie->initial_insns, insns, std::min<uint64_t>(insn_length, sizeof cie->initial_insns));
      }
      if (!sites.empty()) {
        // Element 0 holds the count, so two sites take three elements.
        e->set_loc_sites = static_cast<uint32_t *>(vexa_pool_alloc(input, (sites.size() + 1) * sizeof(uint32_t)));
        if (e->set_loc_sites == nullptr) {
          failed = true;
          break;
        }
        e->set_loc_sites[0] = static_cast<uint32_t>(sites.size());
        std::copy(sites.begin(), sites.end(), e->set_loc_sites + 1);
      }
      relocs.skip_to(end_off);
      ++n;
      at = end_off;
    }
    if (failed)
      break;
    VEXA_ASSERT(n == entries && ncie == cies);
    si->entry_count = n;
    ok = true;
  } while (false);

  std::free(bytes);
  if (!ok) {
    // A failure does not end the link. The section is written as it came, but the lookup table
    // would lack its FDEs and is given up for all inputs.
    _vexa_report_notice("error in %pB(%pA); no .eh_frame_hdr table will be created", input, section);
    if (hdr != nullptr)
      hdr->u.dwarf.table_wanted = 0;
    free_section_info(si);
    return;
  }
  // The FDEs join their code sections' lists only once the whole section parsed.
  for (auto &[code, fde] : fde_lists) {
    if (code->format_section_data == nullptr)
      continue;
    auto *esd = static_cast<elf_section_data *>(code->format_section_data);
    // Each FDE goes to the head of the list, so the list runs against the order of parsing.
    fde->u.next_fde = static_cast<eh_frame_entry_info *>(esd->fde_list);
    esd->fde_list = fde;
  }
  static_cast<elf_section_data *>(section->format_section_data)->sec_info = si;
  // Setting the kind makes the section count as parsed, since info_of looks at it before it
  // returns the records.
  section->info_kind = SECTION_INFO_EH_FRAME;
}

// ---------------------------------------------------------------------------------------
// Pruning.
// ---------------------------------------------------------------------------------------

namespace {

// Counts over all sections, so a link with many such FDEs gives ten reports and one closing note,
// and then stays quiet.
int fde_warnings_given = 0;

// CIEs are shared only within one output section, because an FDE states a distance to its CIE
// inside that section. The "eh" form is not shared. The sections are read through the entries, so
// link.section has to be set on both before a lookup.
bool cie_equal(const eh_frame_cie_info *a, const eh_frame_cie_info *b) {
  return a->cie_length == b->cie_length && a->cie_hash == b->cie_hash && a->cie_version == b->cie_version &&
         a->local_personality == b->local_personality && std::strcmp(a->aug_text, b->aug_text) == 0 &&
         std::strcmp(a->aug_text, "eh") != 0 && a->code_factor == b->code_factor &&
         a->data_factor == b->data_factor && a->return_column == b->return_column && a->aug_size == b->aug_size &&
         std::memcmp(&a->personality, &b->personality, sizeof a->personality) == 0 &&
         a->cie_entry->link.section != nullptr && b->cie_entry->link.section != nullptr &&
         a->cie_entry->link.section->out_section == b->cie_entry->link.section->out_section &&
         a->personality_enc == b->personality_enc &&
         a->lsda_enc == b->lsda_enc && a->fde_enc == b->fde_enc && a->insn_length == b->insn_length &&
         a->insn_length <= sizeof a->initial_insns &&
         std::memcmp(a->initial_insns, b->initial_insns, a->insn_length) == 0;
}

// The hash is stored in the element, so it has to be set before the element is looked up or
// inserted.
uint32_t cie_table_hash(const void *element) { return static_cast<const eh_frame_cie_info *>(element)->cie_hash; }
int cie_table_equal(const void *stored, const void *key) {
  return cie_equal(static_cast<const eh_frame_cie_info *>(stored), static_cast<const eh_frame_cie_info *>(key)) ? 1
                                                                                                              : 0;
}

// CIEs that cie_equal would share have to give the same hash, so just the fields it compares go
// in. The output section enters by its pointer, which makes the value fit for lookups in this run
// only.
uint32_t hash_cie(const eh_frame_cie_info *c, vexa_section *output_section) {
  uint32_t h = 0;
  auto mix = [&](const void *p, uint32_t n) { h = ostrum_hash_bytes(p, n, h); };
  uint8_t word[8];
  auto put64 = [&](uint64_t v) {
    std::memcpy(word, &v, 8);
    mix(word, 8);
  };
  mix(&c->cie_length, 4);
  mix(&c->cie_version, 1);
  mix(c->aug_text, static_cast<uint32_t>(std::strlen(c->aug_text) + 1));
  put64(c->code_factor);
  put64(static_cast<uint64_t>(c->data_factor));
  put64(c->return_column);
  put64(c->aug_size);
  // Up to 8 bytes of the personality are hashed, and cie_equal compares it in full. It was cleared
  // before it was filled, so bytes left unused in it do not vary.
  uint64_t personality = 0;
  std::memcpy(&personality, &c->personality, std::min(sizeof personality, sizeof c->personality));
  put64(personality);
  put64(reinterpret_cast<uintptr_t>(output_section));
  mix(&c->personality_enc, 1);
  mix(&c->lsda_enc, 1);
  mix(&c->fde_enc, 1);
  mix(&c->insn_length, 1);
  mix(c->initial_insns, std::min<uint32_t>(c->insn_length, sizeof c->initial_insns));
  return h;
}

// An FDE starts at a multiple of its pointer width, but at least of 4: encoding 0 with 8-byte
// addresses gives 8, while 0x1b gives 4.
unsigned fde_alignment(uint8_t encoding, unsigned address_size) {
  if (encoding == DW_EH_PE_omit)
    return 4;
  switch (encoding & 7) {
  case 0:
    return std::max(address_size, 4u);
  case 4:
    return 8;
  default:
    return 4;
  }
}

// Works for each a above 0, a power of two or not: 0x1d with 4 gives 0x20, and a multiple stays as
// it is.
uint64_t align_to(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Whether another input section follows this one in its output section; the last one keeps
// the terminator. Without link orders the terminator stays.
bool followed_in_output(const vexa_section *section) {
  const vexa_section *out = section->out_section;
  if (out == nullptr || out->order_last.order == nullptr)
    return false;
  const vexa_link_order *last = out->order_last.order;
  return last->order_kind == LINK_ORDER_INDIRECT && last->u.indirect.section != section;
}

// Resolves a CIE's personality; false when the CIE cannot be shared.
bool resolve_personality(vexa *input, vexa_link_info *info, vexa_section *section, reloc_walk_cursor *cursor,
                         eh_frame_cie_info *cie, eh_frame_entry_info *cie_entry) {
  std::memset(&cie->personality, 0, sizeof cie->personality);
  if (cie->personality_enc == DW_EH_PE_omit)
    return true;
  if (cursor == nullptr || cursor->first + cie->personality.reloc_index >= cursor->end)
    return false;
  const uint64_t reloc_index = cie->personality.reloc_index;
  elf_reloc_entry *r = cursor->first + reloc_index;
  std::memset(&cie->personality, 0, sizeof cie->personality);
  const uint64_t index = cursor->symbol_shift < 64 ? r->r_info >> cursor->symbol_shift : 0;
  bool local = false;
  elf_link_entry *global = nullptr;
  // A symbol of local binding is judged by its section. One in the local range with another
  // binding is looked up as a global.
  if (index < cursor->local_count && cursor->local_symbols != nullptr &&
      (cursor->local_symbols[index].st_info >> 4) == 0) {
    vexa_section *s = nullptr;
    elf_file_data *td = static_cast<elf_file_data *>(input->format_data);
    const uint32_t shndx = cursor->local_symbols[index].st_shndx;
    if (td != nullptr && td->section_headers != nullptr && shndx != 0 && shndx < td->section_count &&
        td->section_headers[shndx] != nullptr)
      s = td->section_headers[shndx]->section;
    // For a section that was given up for a twin, the twin's place in the output counts.
    if (s != nullptr && s->kept_twin != nullptr)
      s = s->kept_twin;
    if (s == nullptr || s->out_section == nullptr)
      return false;
    local = true;
    cie->local_personality = 1;
    // The input's serial is part of the identity, so equal symbol indexes in two inputs do not
    // match.
    cie->personality.local.handle_id = input->serial;
    cie->personality.local.symbol_index = static_cast<uint32_t>(index);
  } else {
    if (cursor->symbol_hashes == nullptr || index < cursor->external_offset)
      return false;
    global = cursor->symbol_hashes[index - cursor->external_offset];
    vexa_link_hash_entry *h = global != nullptr ? &global->base : nullptr;
    // Following the chain to its end lets CIEs match that name the same routine through different
    // aliases.
    for (int guard = 0; h != nullptr && guard < 64 && (h->state == LINK_INDIRECT || h->state == LINK_WARNING); ++guard)
      h = h->state == LINK_INDIRECT ? h->u.indirect.target : h->u.warning.real;
    if (h == nullptr)
      return false;
    global = reinterpret_cast<elf_link_entry *>(h);
    cie->personality.global = global;
  }
  const bool pic = info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED;
  // A symbol that may be replaced at run time keeps its absolute pointer, as its distance is not
  // known at link time. personality_pcrel is set as well, because the writer goes by it to decide
  // whether the pointer needs rewriting.
  if (pic && is_absolute(cie->personality_enc) && can_be_relative(input, info, section) &&
      (local || vexa_elf_symbol_binds_locally(global, info, false))) {
    cie_entry->u.cie.personality_to_pcrel = 1;
    cie_entry->u.cie.personality_pcrel = 1;
  }
  return true;
}

}  // namespace

// Decides which entries stay, shares equal CIEs, gives each kept entry its output offset and sets
// the section's new size. True means that the layout changed. Of several equal CIEs the first one
// met is kept, so the order in which sections are pruned decides where it lies.
bool _vexa_elf_prune_eh_frame_section(vexa *input, vexa_link_info *info, vexa_section *section,
                                      eh_discarded_fn discarded, reloc_walk_cursor *cursor) {
  eh_frame_section_info *si = info_of(section);
  if (si == nullptr)
    return false;
  elf_link_table *table = elf_link_table_of(info);
  // The search-table state shares its storage with the compact form's.
  eh_frame_hdr_state *hdr =
      table != nullptr && !table->eh_frame_hdr_state.is_compact ? &table->eh_frame_hdr_state : nullptr;
  const unsigned address_size = address_size_of(input, section);
  const bool pic = info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED;
  const bool linker_made_plain = (section->flags & LINKER_MADE) != 0 && (cursor == nullptr || cursor->first == cursor->end);
  uint8_t *bytes = nullptr;
  if (linker_made_plain && !vexa_fetch_full_contents_alloc(input, section, &bytes))
    return false;

  for (uint32_t i = 0; i < si->entry_count; ++i) {
    eh_frame_entry_info *e = &si->entries[i];
    // Only the terminator is 4 bytes long: every other entry holds at least an identifier and
    // more.
    const bool terminator = !e->is_cie && e->entry_size == 4;
    if (terminator) {
      // A zero word in the middle of the output section would end the table early for its readers.
      e->dropped = followed_in_output(section) ? 1 : 0;
      continue;
    }
    // CIEs are not judged on their own: one comes back when the first FDE that uses it is kept. An
    // FDE without a CIE was marked by the parser and stays dropped.
    if (e->is_cie || e->link.cie == nullptr)
      continue;
    bool keep;
    if (linker_made_plain) {
      const unsigned w = _vexa_eh_pointer_size(e->fde_enc, address_size);
      // Without relocations, a zero start address stands for code that is gone.
      keep = w != 0 && _vexa_eh_fetch_value(input, bytes + e->entry_offset + 8, w, false) != 0;
    } else {
      if (cursor == nullptr)
        continue;
      // The callback works from the cursor, so it has to stand on this FDE's relocation, wherever
      // the last call left it.
      cursor->current = cursor->first + e->first_reloc;
      VEXA_ASSERT(cursor->current < cursor->end && cursor->current->r_offset == uint64_t{e->entry_offset} + 8);
      keep = discarded == nullptr || !discarded(uint64_t{e->entry_offset} + 8, cursor);
    }
    if (!keep)
      continue;
    // In position-independent output such an address is not fixed until load time. The FDE itself
    // stays, but a table sorted at link time cannot be made.
    if (pic && ((e->fde_enc & 0x70) == DW_EH_PE_aligned || (is_absolute(e->fde_enc) && !e->to_pcrel))) {
      if (hdr != nullptr)
        hdr->u.dwarf.table_wanted = 0;
      if (info->eh_frame_hdr_kind != 0) {
        if (fde_warnings_given < 10)
          _vexa_report_error("FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created", input, section);
        else if (fde_warnings_given == 10)
          _vexa_report_error("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped");
        ++fde_warnings_given;
      }
    }
    e->dropped = 0;
    if (hdr != nullptr)
      ++hdr->u.dwarf.fdes_kept;
    eh_frame_entry_info *c = e->link.cie;
    // Only the first kept FDE of a CIE goes on from here. Later ones find the CIE kept already, or
    // merged, and then take its partner.
    if (!c->dropped)
      continue;
    if (c->u.cie.merged) {
      e->link.cie = c->link.merged_with;
      continue;
    }
    c->dropped = 0;
    eh_frame_cie_info *details = c->link.details;
    if (details == nullptr)
      continue;
    // A CIE whose personality cannot be resolved is kept for itself and stays out of the table.
    if (!resolve_personality(input, info, section, cursor, details, c)) {
      c->link.section = section;
      continue;
    }
    c->link.section = section;
    details->cie_hash = hash_cie(details, section->out_section);
    if (hdr == nullptr) {
      continue;
    }
    // The table is made on first use and serves all input sections until the header is sized. It
    // owns its elements and frees them with std::free.
    if (hdr->u.dwarf.cie_table == nullptr) {
      hdr->u.dwarf.cie_table = ostrum_hash_create_or_null(1, cie_table_hash, cie_table_equal, std::free);
      if (hdr->u.dwarf.cie_table == nullptr)
        continue;
    }
    void **slot = ostrum_hash_slot_with_hash(hdr->u.dwarf.cie_table, details, details->cie_hash, OSTRUM_INSERT);
    if (slot == nullptr)
      continue;
    if (*slot != nullptr) {
      auto *kept = static_cast<eh_frame_cie_info *>(*slot);
      c->dropped = 1;
      c->u.cie.merged = 1;
      c->link.merged_with = kept->cie_entry;
      // The kept CIE takes over the need for pc-relative LSDA pointers, as the FDEs of both now go
      // by it.
      kept->cie_entry->u.cie.lsda_to_pcrel |= c->u.cie.lsda_to_pcrel;
      e->link.cie = kept->cie_entry;
      continue;
    }
    // The details are freed at the end of this section while the table lives on, so it gets a copy
    // of its own.
    auto *copy = static_cast<eh_frame_cie_info *>(std::malloc(sizeof(eh_frame_cie_info)));
    if (copy == nullptr) {
      // The insert has claimed the slot, so it is given back.
      ostrum_hash_clear_slot(hdr->u.dwarf.cie_table, slot);
      continue;
    }
    *copy = *details;
    *slot = copy;
  }
  std::free(bytes);

  // The details are no longer needed: kept CIEs name their section from here on.
  for (uint32_t i = 0; i < si->entry_count; ++i) {
    eh_frame_entry_info *e = &si->entries[i];
    // A merged CIE keeps its pointer to the partner, which is needed to map offsets inside it.
    if (e->is_cie && !e->u.cie.merged)
      e->link.section = e->dropped ? nullptr : section;
  }
  std::free(si->cie_details);
  si->cie_details = nullptr;

  uint64_t d = 0;
  bool moved = false;
  for (uint32_t i = 0; i < si->entry_count; ++i) {
    eh_frame_entry_info *e = &si->entries[i];
    if (e->dropped)
      continue;
    uint64_t grow = 0;
    if (e->is_cie) {
      // An aligned personality was padded from the section's start, so its CIE has to keep to
      // multiples of 8.
      d = align_to(d, e->u.cie.personality_aligned8 ? 8 : 4);
      // Each addition is one letter and one data byte, so a new 'z' and 'R' make the CIE grow by
      // 4. An FDE of such a CIE grows by its single size byte.
      grow = 2 * (uint64_t{e->needs_aug_size} + e->u.cie.needs_fde_encoding);
    } else if (e->entry_size != 4) {
      d = align_to(d, fde_alignment(e->fde_enc, address_size));
      grow = e->needs_aug_size;
    } else {
      d = align_to(d, 4);
    }
    if (e->output_offset != d || d != e->entry_offset)
      moved = moved || d != e->entry_offset;
    e->output_offset = static_cast<uint32_t>(d);
    d += e->entry_size + grow;
  }
  const uint64_t old_size = section->size;
  // The input size is kept, because offsets into the section are still given in the input layout.
  section->raw_size = old_size;
  section->size = align_to(d, 4);
  // Both are compared, as cutting just the end changes the size without moving an entry.
  if (!moved && section->size == old_size)
    return false;

  // Local labels in the section move with their entries.
  if (cursor != nullptr && cursor->local_symbols != nullptr && section->format_section_data != nullptr) {
    const int32_t own = static_cast<elf_section_data *>(section->format_section_data)->this_index;
    bool any = false;
    for (uint64_t i = 1; i < cursor->local_count; ++i) {
      elf_sym_entry &s = cursor->local_symbols[i];
      // st_info 0 or 1 is a local symbol without a type or of object type. The shift needs the new
      // offsets and so comes after the layout; doing it twice would move a label twice.
      if (s.st_info <= 1 && static_cast<int32_t>(s.st_shndx) == own) {
        s.st_value += _vexa_elf_eh_frame_offset_delta(s.st_value, section);
        any = true;
      }
    }
    // The changed array becomes the contents of the symbol table, so that its later readers see
    // the moved values.
    if (any && input->format_data != nullptr)
      static_cast<elf_file_data *>(input->format_data)->symtab_hdr.contents =
          reinterpret_cast<unsigned char *>(cursor->local_symbols);
  }
  return true;
}

// Gives what has to be added to an input offset. The result is unsigned and wraps for a move
// towards the start, and the addition brings it back into range.
uint64_t _vexa_elf_eh_frame_offset_delta(uint64_t offset, vexa_section *section) {
  eh_frame_section_info *si = info_of(section);
  eh_frame_entry_info *e = entry_at(si, offset);
  if (e == nullptr)
    return 0;
  const uint64_t r = offset - e->entry_offset;
  auto cie_growth = [&](const eh_frame_entry_info *c) {
    // The string starts at 9, behind length, identifier and version. Offsets past it move by the n
    // new letters, and those past the old data by n more. With n = 1, a text length of 3 and 5
    // data bytes, offset 14 moves by 1 and offset 18 by 2.
    const uint64_t n = uint64_t{c->needs_aug_size} + c->u.cie.needs_fde_encoding;
    uint64_t g = 0;
    if (r > uint64_t{c->u.cie.aug_text_len} + 9)
      g += n;
    if (r > uint64_t{c->u.cie.aug_text_len} + c->u.cie.aug_data_len + 9)
      g += n;
    return g;
  };
  if (e->dropped) {
    if (e->is_cie && e->u.cie.merged && e->link.merged_with != nullptr) {
      // The partner may lie in another input section, so the distance is taken between the two
      // places in the output section.
      const eh_frame_entry_info *partner = e->link.merged_with;
      const vexa_section *ps = partner->link.section != nullptr ? partner->link.section : section;
      return uint64_t{partner->output_offset} + ps->offset_in_output -
             (section->offset_in_output + e->entry_offset) + cie_growth(partner);
    }
    // A label at the start of a dropped entry moves to the next kept one, or to the section's end
    // if there is none.
    uint64_t next = section->size;
    for (eh_frame_entry_info *x = e + 1; x < si->entries + si->entry_count; ++x)
      if (!x->dropped) {
        next = x->output_offset;
        break;
      }
    return next - e->entry_offset;
  }
  uint64_t delta = uint64_t{e->output_offset} - e->entry_offset;
  if (e->is_cie) {
    delta += cie_growth(e);
  } else if (e->needs_aug_size) {
    const unsigned address_size = address_size_of(section->owner, section);
    // The new size byte goes in behind start and range, so it matters where these end: at 8 + 2 *
    // 4 = 16 for 4-byte pointers. An offset of exactly 16 does not move further and then names the
    // new byte.
    uint64_t beyond;
    const uint8_t enc = e->fde_enc;
    if (enc == DW_EH_PE_omit || (enc & 0x60) == 0x60 || (enc & 7) == 2)
      beyond = 12;
    else if ((enc & 7) == 3)
      beyond = 16;
    else if ((enc & 7) == 4)
      beyond = 24;
    else
      beyond = 8 + 2ull * address_size;
    if (r > beyond)
      delta += 1;
  }
  return delta;
}

// Maps the place of a relocation into the pruned layout. All ones means that the entry is gone.
// One less means that the entry stays but the value there is now pc-relative, so no run-time
// relocation is needed. Callers have to test for both before they use the result as an offset.
uint64_t _vexa_elf_eh_frame_output_offset(vexa *, vexa_link_info *, vexa_section *section, uint64_t offset) {
  eh_frame_section_info *si = info_of(section);
  if (si == nullptr)
    return offset;
  // An offset at or behind the input's end just follows the change in size.
  if (offset >= section->raw_size)
    return offset + (section->size - section->raw_size);
  eh_frame_entry_info *e = entry_at(si, offset);
  VEXA_ASSERT(e != nullptr);
  if (e == nullptr)
    return offset;
  if (e->dropped)
    return ~uint64_t{0};
  const uint64_t place = offset - e->entry_offset;
  const uint64_t kNoReloc = ~uint64_t{0} - 1;
  if (!e->is_cie) {
    // Three places in an FDE can have turned pc-relative: the start address, the LSDA pointer and
    // the operands of DW_CFA_set_loc. They are compared in input offsets, where the first 8 bytes
    // are length and CIE pointer.
    if (e->to_pcrel && place == 8)
      return kNoReloc;
    const eh_frame_entry_info *c = e->link.cie;
    if (c != nullptr && c->u.cie.lsda_to_pcrel && e->lsda_enc != DW_EH_PE_omit && place == 8u + e->lsda_at)
      return kNoReloc;
    if (e->to_pcrel && e->set_loc_sites != nullptr)
      for (uint32_t k = 1; k <= e->set_loc_sites[0]; ++k)
        if (place == 8u + e->set_loc_sites[k])
          return kNoReloc;
    return offset + e->output_offset - e->entry_offset + e->needs_aug_size;
  }
  if (e->u.cie.personality_to_pcrel && place == 8u + e->u.cie.personality_at)
    return kNoReloc;
  // The parser accepts a live relocation in a CIE just at the personality, which lies behind the
  // added letters and bytes, so the full growth applies.
  return offset + e->output_offset - e->entry_offset + 2ull * e->needs_aug_size + 2ull * e->u.cie.needs_fde_encoding;
}

// Moves a defined symbol along with its entry, so it has to run after pruning and once for each
// symbol. The result is true in each case, so a walk that stops on false goes on.
bool _vexa_elf_shift_eh_frame_symbol(vexa_link_hash_entry *entry, void *) {
  if (entry->state != LINK_DEFINED && entry->state != LINK_DEFINED_WEAK)
    return true;
  vexa_section *s = entry->u.def.section;
  if (s != nullptr && info_of(s) != nullptr)
    entry->u.def.value += _vexa_elf_eh_frame_offset_delta(entry->u.def.value, s);
  return true;
}

// ---------------------------------------------------------------------------------------
// The compact form: .eh_frame_entry sections.
// ---------------------------------------------------------------------------------------

namespace {

// A chain of more than 64 steps gives back a symbol that is still indirect, and callers then do
// not find it defined.
vexa_link_hash_entry *follow(vexa_link_hash_entry *h) {
  for (int guard = 0; h != nullptr && guard < 64 && (h->state == LINK_INDIRECT || h->state == LINK_WARNING); ++guard)
    h = h->state == LINK_INDIRECT ? h->u.indirect.target : h->u.warning.real;
  return h;
}

// The two kinds excepted here may have the absolute section as their output without being
// discarded.
bool is_discarded_section(const vexa_section *s) {
  return s != nullptr && s->out_section == vexa_abs_section && s->info_kind != SECTION_INFO_MERGE &&
         s->info_kind != SECTION_INFO_JUST_SYMS;
}

}  // namespace

vexa_section *elf_reloc_symbol_discarded_section(reloc_walk_cursor *cursor, uint64_t index, bool discarded_only) {
  if (cursor == nullptr)
    return nullptr;
  // An index in the local range can still belong to a symbol of another binding, so the binding is
  // checked as well.
  if (index >= cursor->local_count ||
      (cursor->local_symbols != nullptr && (cursor->local_symbols[index].st_info >> 4) != 0)) {
    if (cursor->symbol_hashes == nullptr || index < cursor->external_offset)
      return nullptr;
    elf_link_entry *e = cursor->symbol_hashes[index - cursor->external_offset];
    vexa_link_hash_entry *h = follow(e != nullptr ? &e->base : nullptr);
    // discarded_only has no say here: a global symbol gives a section only if that section is
    // discarded.
    if (h != nullptr && (h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK) &&
        is_discarded_section(h->u.def.section))
      return h->u.def.section;
    return nullptr;
  }
  if (cursor->local_symbols == nullptr || cursor->owner == nullptr)
    return nullptr;
  elf_file_data *td = static_cast<elf_file_data *>(cursor->owner->format_data);
  const uint32_t shndx = cursor->local_symbols[index].st_shndx;
  if (td == nullptr || td->section_headers == nullptr || shndx == 0 || shndx >= td->section_count ||
      td->section_headers[shndx] == nullptr)
    return nullptr;
  vexa_section *s = td->section_headers[shndx]->section;
  // With discarded_only false a local symbol gives its section whether it is kept or not, and
  // registration makes use of that.
  if (discarded_only && !is_discarded_section(s))
    return nullptr;
  return s;
}

// Ties a section of compact rows to the code it describes, named by the symbol of its first
// relocation. False means that the tie cannot be made. An empty, discarded or already handled
// section counts as done.
bool _vexa_elf_register_eh_frame_entry(vexa_link_info *info, vexa_section *section, reloc_walk_cursor *cursor) {
  if (section->size == 0 || section->info_kind != SECTION_INFO_NONE || section->out_section == vexa_abs_section)
    return true;
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr || section->format_section_data == nullptr || cursor == nullptr || cursor->first == cursor->end)
    return false;
  const uint64_t index = cursor->symbol_shift < 64 ? cursor->first->r_info >> cursor->symbol_shift : 0;
  if (index == 0)
    return false;
  vexa_section *code = elf_reloc_symbol_discarded_section(cursor, index, false);
  if (code == nullptr || code->format_section_data == nullptr)
    return false;
  // The link runs both ways; sorting and writing go from the rows to the code.
  static_cast<elf_section_data *>(code->format_section_data)->eh_frame_entry = section;
  static_cast<elf_section_data *>(section->format_section_data)->eh_frame_entry = code;
  // Rows for discarded code are dropped with it. They still enter the array below, and sorting
  // takes them out.
  if (code->out_section == vexa_abs_section)
    section->flags |= EXCLUDE;
  section->info_kind = SECTION_INFO_EH_FRAME_ENTRY;
  eh_frame_hdr_state *hdr = &table->eh_frame_hdr_state;
  // The first registration turns the shared state into the compact form, after which the
  // search-table code no longer touches it. The array starts with 2 elements and doubles to 4, 8
  // and so on.
  if (hdr->u.compact.entry_sections == nullptr) {
    hdr->u.compact.entry_sections = static_cast<vexa_section **>(std::calloc(2, sizeof(vexa_section *)));
    hdr->u.compact.entries_allocated = hdr->u.compact.entry_sections != nullptr ? 2 : 0;
    hdr->is_compact = 1;
  } else if (hdr->rows_used == hdr->u.compact.entries_allocated) {
    const uint64_t grown = uint64_t{hdr->u.compact.entries_allocated} * 2;
    auto *bigger = grown <= UINT32_MAX ? static_cast<vexa_section **>(
                                              std::realloc(hdr->u.compact.entry_sections, grown * sizeof(vexa_section *)))
                                        : nullptr;
    // A failed realloc leaves the old array valid, so pointer and capacity change only on success.
    if (bigger != nullptr) {
      hdr->u.compact.entry_sections = bigger;
      hdr->u.compact.entries_allocated = static_cast<uint32_t>(grown);
    }
  }
  // A section the array has no room for is left out of the compact header.
  VEXA_ASSERT(hdr->rows_used < hdr->u.compact.entries_allocated);
  if (hdr->rows_used < hdr->u.compact.entries_allocated)
    hdr->u.compact.entry_sections[hdr->rows_used++] = section;
  return true;
}

// Has to run when the code has its addresses and before the entry sections are laid out. A second
// run would add the end rows again, while the writer expects at most 8 extra bytes.
bool _vexa_elf_sort_eh_frame_entries(vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr || info->eh_frame_hdr_kind != 2)
    return true;
  eh_frame_hdr_state *hdr = &table->eh_frame_hdr_state;
  if (!hdr->is_compact || hdr->rows_used == 0 || hdr->u.compact.entry_sections == nullptr)
    return true;
  vexa_section **sections = hdr->u.compact.entry_sections;
  uint32_t kept = 0;
  // Excluded sections are squeezed out in place. kept does not get ahead of i, so nothing unread
  // is overwritten.
  for (uint32_t i = 0; i < hdr->rows_used; ++i)
    if ((sections[i]->flags & EXCLUDE) == 0)
      sections[kept++] = sections[i];
  hdr->rows_used = kept;
  auto code_of = [](const vexa_section *s) {
    return static_cast<vexa_section *>(static_cast<elf_section_data *>(s->format_section_data)->eh_frame_entry);
  };
  auto start_of = [](const vexa_section *code) {
    return code->out_section != nullptr ? code->out_section->address + code->offset_in_output : 0;
  };
  // The rows of all sections form one array by code address, so the sections have to follow the
  // order of their code.
  std::stable_sort(sections, sections + kept, [&](const vexa_section *a, const vexa_section *b) {
    return start_of(code_of(a)) < start_of(code_of(b));
  });
  for (uint32_t i = 0; i < kept; ++i) {
    const vexa_section *code = code_of(sections[i]);
    // Where the next code starts directly behind, its first row ends this section's last one. Code
    // at 0x1000 of size 0x40 with the next start at 0x1050 leaves a gap, so 8 bytes are reserved
    // for an end row, as they are for the last section.
    const bool followed = i + 1 < kept && start_of(code_of(sections[i + 1])) == start_of(code) + code->size;
    if (!followed) {
      // raw_size keeps the size without the end row, and the writer places that row at this
      // offset.
      if (sections[i]->raw_size == 0)
        sections[i]->raw_size = sections[i]->size;
      sections[i]->size += 8;
    }
  }
  return true;
}
