// ELF output: the vector slots that write section bytes and, at close, the
// whole file: relocations, sections whose size is known only at the end,
// the section-name table, the header tables.
#include <cstdlib>
#include <cstring>

#include <vexa/archive/archive.h>
#include <vexa/dwarf/lookup.h>
#include <vexa/elf/compress.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/link.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

constexpr uint64_t kNoOffset = ~uint64_t{0};

bool is_ctf_name(const char *name) {
  return std::strcmp(name, ".ctf") == 0 || std::strncmp(name, ".ctf.", 5) == 0;
}

bool write_at(vexa *h, uint64_t offset, const void *bytes, uint64_t count) {
  if (count == 0) return true;
  if (count > static_cast<uint64_t>(INT64_MAX)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  return seek_to(h, offset) &&
         vexa_file_write(bytes, static_cast<int64_t>(count), h) == static_cast<int64_t>(count);
}

void emit_relocs(vexa *h, vexa_section *section, void *failed) {
  backend(h)->s->emit_section_relocs(h, section, failed);
}

// The bytes a link collected for a debug section it compresses become the
// section's compressed contents (or stay as they are when compressing would
// not make them smaller). The collected buffer lives in the handle's pool;
// the compressor takes a heap buffer of its own, which it frees once it has
// replaced it.
bool compress_collected(vexa *h, vexa_section *s, elf_section_header *hdr) {
  uint8_t *collected = hdr->contents;
  s->contents = nullptr;
  hdr->contents = nullptr;
  if (s->size == 0 || collected == nullptr) {
    s->contents = collected;
    return true;
  }
  auto *plain = static_cast<uint8_t *>(std::malloc(s->size));
  if (plain == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  std::memcpy(plain, collected, s->size);
  if (!vexa_compress_section_buffer(h, s, plain)) {
    std::free(plain);
    return false;
  }
  // A compressed section is aligned as its compression header is.
  if (s->compression_state == COMPRESS_SECTION_DONE) hdr->sh_addralign = uint64_t{1} << s->align_log2;
  return true;
}

// A.3: sections placed at the end.
bool place_late_sections(vexa *h) {
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  uint64_t offset = static_cast<uint64_t>(od->next_file_pos);
  for (uint32_t i = 1; i < td->section_count; ++i) {
    elf_section_header *hdr = td->section_headers[i];
    if (hdr->sh_offset != kNoOffset) continue;
    vexa_section *s = hdr->section;
    if (s != nullptr) {
      bool is_reloc = hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA;
      if (is_ctf_name(s->name) || held_address_significance(hdr, nullptr)) {
        hdr->sh_size = s->size;
        hdr->contents = s->contents;
      } else if (!is_reloc && (s->flags & ELF_COMPRESS_ON_WRITE) != 0) {
        if (hdr->sh_name != ~0u)
          _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_elf_assign_file_positions_for_non_load");
        if (!compress_collected(h, s, hdr)) return false;
        const char *written_name = s->name;
        if (s->compression_state == COMPRESS_SECTION_DONE && (h->file_flags & FILE_COMPRESS_GABI) == 0) {
          written_name = vexa_elf_zdebug_name(h, s->name);
          if (written_name == nullptr) return false;
        }
        uint64_t name = _vexa_elf_strtab_intern(od->shstrtab, written_name, false);
        if (name == ELF_STRTAB_FAILED) return false;
        hdr->sh_name = static_cast<uint32_t>(name);
        elf_section_data *d = secdata(s);
        if (d->rel.hdr != nullptr && !vexa_elf_reloc_header_name(h, &d->rel, written_name, false))
          return false;
        if (d->rela.hdr != nullptr && !vexa_elf_reloc_header_name(h, &d->rela, written_name, true))
          return false;
        hdr->sh_size = s->size;
        hdr->contents = s->contents;
        s->contents = nullptr;
      } else {
        continue;
      }
    } else if (!(hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA)) {
      continue;
    }
    offset = vexa_elf_place_section_in_file(hdr, offset, true);
    if (offset == kNoOffset) {
      hdr->sh_offset = kNoOffset;
      if (s != nullptr) s->file_position = -1;
    }
  }
  od->next_file_pos = static_cast<int64_t>(offset);
  return true;
}

// The file position of COUNT bytes at OFFSET of a section laid out in the file; false
// where they would run past its end (and land in its neighbour's bytes) or the sums
// overflow. Both the writer of a section's bytes and the place handed out for them ask it.
bool section_file_position(const elf_section_header *hdr, uint64_t offset, uint64_t count, uint64_t *position) {
  uint64_t end;
  return add_ok(offset, count, &end) && (hdr->sh_type == SHT_NOBITS || end <= hdr->sh_size) &&
         add_ok(hdr->sh_offset, offset, position);
}

// The bytes of a section kept in memory until the file is written (an address-significance
// table of a copy): they go into the section's held contents, made on the first write. A
// table the numbering left out (the output has no symbol table) takes them the same way and
// is never written.
bool hold_section_bytes(vexa *h, vexa_section *section, const void *bytes, uint64_t offset,
                        uint64_t count) {
  uint64_t end;
  if (!add_ok(offset, count, &end) || end > section->size) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (section->contents == nullptr) {
    section->contents = static_cast<uint8_t *>(vexa_pool_zalloc(h, section->size));
    if (section->contents == nullptr) return false;
  }
  if (section->contents + offset != bytes) std::memmove(section->contents + offset, bytes, count);
  return true;
}

}  // namespace

bool vexa_elf_write_object_file(vexa *h) {
  if (!vexa_is_elf(h) || h->format_data == nullptr || tdata(h)->output == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (!h->output_begun && !vexa_elf_lay_out_file(h, nullptr)) return false;
  if (h->direction == VEXA_DIR_BOTH) {
    VEXA_ASSERT(h->output_begun);
    return true;
  }
  const elf_backend_data *bed = backend(h);
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;

  bool failed = false;
  vexa_map_over_sections(h, emit_relocs, &failed);
  if (failed) return false;

  if (!place_late_sections(h)) return false;

  // 4. The section-name table and the header table's place.
  _vexa_elf_strtab_layout(od->shstrtab);
  elf_section_header *sh = &td->shstrtab_hdr;
  sh->sh_size = _vexa_elf_strtab_total_size(od->shstrtab);
  uint64_t offset = vexa_elf_place_section_in_file(sh, static_cast<uint64_t>(od->next_file_pos),
                                                   true);
  uint64_t align = uint64_t{1} << bed->s->log2_file_align;
  uint64_t shoff = (offset + align - 1) & ~(align - 1);
  td->header.e_shoff = shoff;
  od->next_file_pos =
      static_cast<int64_t>(shoff + uint64_t{td->header.e_shnum} * td->header.e_shentsize);

  // 5. Names and header contents.
  for (uint32_t i = 1; i < td->section_count; ++i) {
    elf_section_header *hdr = td->section_headers[i];
    hdr->sh_name = hdr->sh_name == ~0u
                       ? 0
                       : static_cast<uint32_t>(
                             _vexa_elf_strtab_final_offset(od->shstrtab, hdr->sh_name));
    if (bed->section_header_hook != nullptr && !bed->section_header_hook(h, hdr)) return false;
    if (hdr->contents != nullptr && hdr->sh_type != SHT_NOBITS &&
        !write_at(h, hdr->sh_offset, hdr->contents, hdr->sh_size))
      return false;
  }
  for (const elf_lent_relocs *part = od->lent_relocs; part != nullptr; part = part->next)
    if (!write_at(h, part->hdr->sh_offset + part->offset, part->bytes, part->size)) return false;

  // 6. The section-name table.
  if (!seek_to(h, sh->sh_offset) || !_vexa_elf_strtab_write(h, od->shstrtab)) return false;

  // 7. Fix-ups, then the headers.
  bool ok = bed->last_write_fixups != nullptr ? bed->last_write_fixups(h)
                                              : _vexa_elf_final_write_processing(h);
  if (!ok) return false;
  if (bed->s->emit_section_headers_and_file_header != nullptr) {
    if (!bed->s->emit_section_headers_and_file_header(h)) return false;
  } else {
    ok = bed->s->address_bits == 64 ? vexa_elf64_write_headers(h) : vexa_elf32_write_headers(h);
    if (!ok) return false;
  }

  // 8. A build-id writer patches the finished file.
  if (od->build_id_after_write != nullptr) return od->build_id_after_write(h);
  return true;
}

bool _vexa_elf_write_core_file(vexa *h) { return vexa_elf_write_object_file(h); }

bool vexa_elf_write_section_bytes(vexa *h, vexa_section *section, const void *bytes,
                                  uint64_t offset, uint64_t count) {
  if (!h->output_begun && !vexa_elf_lay_out_file(h, nullptr)) return false;
  if (count == 0) return true;
  elf_section_header *hdr = &secdata(section)->this_hdr;
  if (held_address_significance(hdr, nullptr) &&
      (hdr->sh_offset == kNoOffset || secdata(section)->this_index == 0))
    return hold_section_bytes(h, section, bytes, offset, count);
  if (hdr->sh_offset == kNoOffset) {
    if (is_ctf_name(section->name)) return true;
    if ((section->flags & ELF_COMPRESS_ON_WRITE) != 0) {
      uint64_t end;
      if (add_ok(offset, count, &end) && end <= hdr->sh_size && hdr->contents != nullptr) {
        std::memcpy(hdr->contents + offset, bytes, count);
        return true;
      }
      if (hdr->contents == nullptr)
        _vexa_report_error("%pB:%pA: error: attempting to write section into an empty buffer",
                           h, section);
      else
        _vexa_report_error("%pB:%pA: error: attempting to write over the end of the section",
                           h, section);
    } else {
      _vexa_report_error(
          "%pB:%pA: error: attempting to write into an unallocated compressed section", h,
          section);
    }
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  uint64_t position;
  if (!section_file_position(hdr, offset, count, &position)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  return write_at(h, position, bytes, count);
}

bool vexa_elf_section_write_place(vexa *h, vexa_section *section, uint64_t offset, uint64_t count,
                                  vexa_write_place *place) {
  place->bytes = nullptr;
  // Only where vexa_section_store_contents would write these bytes with
  // vexa_elf_write_section_bytes straight into the file: a section kept in
  // memory, compressed on writing or not yet laid out writes as usual.
  if (!h->output_begun || count == 0 || h->target == nullptr ||
      h->target->write_section_bytes != vexa_elf_write_section_bytes || !vexa_is_writable(h) ||
      (section->flags & CONTENTS) == 0 || section->contents != nullptr)
    return false;
  uint64_t end;
  if (!add_ok(offset, count, &end) || end > section->size) return false;
  elf_section_header *hdr = &secdata(section)->this_hdr;
  uint64_t position, position_end;
  if (hdr->sh_offset == kNoOffset || hdr->sh_type == SHT_NOBITS ||
      !section_file_position(hdr, offset, count, &position) || !add_ok(position, count, &position_end) ||
      position_end > static_cast<uint64_t>(INT64_MAX))
    return false;
  return vexa_file_write_place(h, position, count, place);
}

int vexa_elf_header_size(vexa *h, vexa_link_info *info) {
  const elf_backend_data *bed = backend(h);
  uint64_t size = bed->s->sizeof_file_header;
  if (info != nullptr && info->output_kind != LINK_OUTPUT_RELOCATABLE) {
    elf_output_data *od = tdata(h)->output;
    uint64_t phdr = od->program_header_size;
    if (phdr == ~uint64_t{0}) {
      uint64_t records = 0;
      for (vexa_segment_record *m = od->segment_map; m != nullptr; m = m->next_record)
        ++records;
      phdr = records != 0 ? records * bed->s->sizeof_segment_header
                          : get_program_header_size(h, info);
    }
    od->program_header_size = phdr;
    size += phdr;
  }
  return static_cast<int>(size);
}

bool vexa_elf_close_and_free(vexa *h) {
  if (h->format_data != nullptr && vexa_is_elf(h) &&
      (h->format == VEXA_FORMAT_OBJECT || h->format == VEXA_FORMAT_CORE)) {
    vexa_elf_release_line_lookup(h);
    elf_output_data *od = tdata(h)->output;
    if (od != nullptr && od->shstrtab != nullptr) {
      _vexa_elf_strtab_destroy(od->shstrtab);
      od->shstrtab = nullptr;
    }
  }
  return _vexa_archive_teardown(h);
}
