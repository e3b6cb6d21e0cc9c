// ELF symbol and relocation tables: raw symbols with the section-index
// extension table, the canonical (library) symbol table of a handle, the
// relocations of a section, and the symbol slots of the ELF vectors.
//
// Everything that comes from the file is checked before use: table sizes
// against the readable file size, symbol indexes in relocations against the
// symbol count, name offsets against their string table.
#include <vexa/elf/elf-syms.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include <initializer_list>

#include <ostrum/chars.h>
#include <vexa/link.h>
#include <vexa/services.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// A request for 0 bytes still allocates 1, because malloc may return null for size 0. A null
// result here therefore always means the allocation failed, and the error is already set when the
// caller sees it.
void *heap_alloc(uint64_t bytes) {
  void *p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) vexa_set_error(VEXA_E_NO_MEMORY);
  return p;
}

// Section indexes come from file data, so an index at or past the section count yields null
// instead of reading beyond the header array. Callers must test the result.
elf_section_header *header_at(elf_file_data *fd, uint64_t index) {
  if (fd->section_headers == nullptr || index >= fd->section_count) return nullptr;
  return fd->section_headers[index];
}

// The extension table that belongs to a symbol table, if any.
elf_symtab_shndx_entry *extension_table_for(elf_file_data *fd, elf_section_header *symtab) {
  // An extension table names the symbol table it extends through its sh_link, so the list is
  // searched by comparing header pointers. The pointer passed in must be the handle's own header,
  // since a copy of it would not match.
  for (elf_symtab_shndx_entry *e = fd->symtab_shndx_list; e != nullptr; e = e->next)
    if (header_at(fd, e->hdr.sh_link) == symtab) return e;
  // Only the main symbol table falls back to the first extension table when no link matches. The
  // dynamic table gets null, so its symbols are never paired with indexes that belong to the main
  // one.
  if (symtab == &fd->symtab_hdr) return fd->symtab_shndx_list;
  return nullptr;
}

// In these files symbol values and relocation offsets are addresses, not offsets into a section.
// The readers below use this test to decide whether to subtract the section address.
bool exec_or_dynamic(const vexa *h) { return (h->file_flags & (EXEC_P | DYNAMIC)) != 0; }

// The "COMMON" section of a plugin-made handle, made when absent.
vexa_section *plugin_common_section(vexa *h) {
  // An existing section is reused, so all common symbols of one handle end up in the same section
  // however many there are. Null is returned only when the section had to be made and could not
  // be.
  vexa_section *s = vexa_find_section_named(h, "COMMON");
  if (s != nullptr) return s;
  return vexa_add_new_section_flags(h, "COMMON", ALLOC | COMMON_SYMBOLS | EXCLUDE | GC_KEEP);
}

// Relocations without a usable symbol point at this slot, so code that follows symbol_ref finds
// the absolute section's symbol instead of a null pointer.
vexa_symbol **abs_symbol_slot() { return vexa_abs_section->symbol_slot; }

// One reader for both classes: the class only changes record sizes, which
// come from the back end's size record.
int32_t read_symbols(vexa *h, vexa_symbol **out, bool dynamic) {
  elf_file_data *fd = tdata(h);
  const elf_backend_data *bed = backend(h);
  elf_section_header *hdr;
  elf_section_header *versym = nullptr;
  if (dynamic) {
    hdr = &fd->dynsymtab_hdr;
    if (fd->versym_index != 0) versym = &fd->versym_hdr;
    // The version tables are loaded before any symbol is read, because
    // vexa_elf_symbol_version_text later looks names up in verdefs and verrefs and does not load
    // them itself. A table counts as pending when the file has its section but the parsed form is
    // still null.
    bool defs_pending = fd->verdef_index != 0 && fd->verdefs == nullptr;
    bool refs_pending = fd->verref_index != 0 && fd->verrefs == nullptr;
    if ((defs_pending || refs_pending) && !_vexa_elf_load_version_tables(h, false)) return -1;
  } else {
    hdr = &fd->symtab_hdr;
  }

  const uint64_t sym_size = bed->s->sizeof_sym;
  uint32_t count = 0;
  if (!symbol_table_count(hdr, sym_size, &count)) return -1;

  vexa_elf_symbol *records = nullptr;
  if (count > 0) {
    // The raw table is a heap block owned by this function, so every exit below has to free it.
    // The records come from the handle's pool instead, because the caller keeps pointers into them
    // after the return.
    elf_sym_entry *raw = vexa_elf_get_elf_syms(h, hdr, count, 0, nullptr, nullptr, nullptr);
    if (raw == nullptr) return -1;
    records = static_cast<vexa_elf_symbol *>(
        vexa_pool_zalloc(h, uint64_t{count} * sizeof(vexa_elf_symbol)));
    if (records == nullptr) {
      std::free(raw);
      return -1;
    }

    unsigned char *versions = nullptr;
    if (versym != nullptr) {
      // Each version entry takes 2 bytes and belongs to the symbol with the same index, so the two
      // counts must agree. On a mismatch the symbols are still read, with versions left null and
      // each record's version left at the zero the pool gave it.
      if (versym->sh_size / 2 == count) {
        if (!fits_file(h, versym->sh_offset, versym->sh_size)) {
          vexa_set_error(VEXA_E_TRUNCATED);
          std::free(raw);
          return -1;
        }
        versions = static_cast<unsigned char *>(heap_alloc(versym->sh_size));
        if (versions == nullptr || !read_at(h, versym->sh_offset, versions, versym->sh_size)) {
          std::free(versions);
          std::free(raw);
          return -1;
        }
      } else {
        _vexa_report_error("%pB: version count (%" PRId64 ") does not match symbol count (%ld)", h,
                           static_cast<int64_t>(versym->sh_size / 2),
                           static_cast<long>(count));
      }
    }

    // Entry 0 of an ELF symbol table is the reserved null symbol and is not handed out. Symbol i
    // is stored in record i - 1, so a relocation that names symbol 5 finds it at position 4.
    // read_reloc_section depends on this shift.
    for (uint32_t i = 1; i < count; ++i) {
      vexa_elf_symbol *rec = &records[i - 1];
      const elf_sym_entry &src = raw[i];
      // The decoded ELF entry is kept beside the library symbol, because the conversion below
      // loses detail: the size, the visibility bits and the original section index can only be had
      // from here later.
      rec->internal = src;
      rec->symbol.owner = h;
      rec->symbol.name = vexa_elf_symbol_name_text(h, hdr, &src, nullptr);
      rec->symbol.value = src.st_value;

      vexa_section *section;
      if (src.st_shndx == SHN_UNDEF) {
        section = vexa_und_section;
      } else if (src.st_shndx == ELF_INDEX_ABS) {
        section = vexa_abs_section;
      } else if (src.st_shndx == ELF_INDEX_COMMON) {
        section = vexa_com_section;
        // Plugin-made handles get a COMMON section of their own in place of the shared one. Making
        // it can fail, and at this point both heap blocks are still held and have to be freed.
        if ((h->file_flags & FILE_PLUGIN_MADE) != 0) {
          section = plugin_common_section(h);
          if (section == nullptr) {
            std::free(versions);
            std::free(raw);
            return -1;
          }
        }
        // For a common symbol the library value is its size. The st_value of the file, which ELF
        // uses for the alignment of such a symbol, stays available in rec->internal, and
        // vexa_elf_show_symbol prints it from there.
        rec->symbol.value = src.st_size;
      } else {
        section = vexa_elf_section_by_index(h, src.st_shndx);
        // An index with no library section behind it, such as that of the symbol table itself,
        // becomes absolute. The raw index survives in rec->internal.st_shndx, and
        // vexa_elf_copy_symbol_private relies on that to recognise such symbols.
        if (section == nullptr) section = vexa_abs_section;
      }
      rec->symbol.section = section;
      // Turns an address into an offset within the section. With a section at 0x1000, a symbol
      // value of 0x1040 becomes 0x40. In relocatable files the value is already such an offset and
      // is left alone.
      if (exec_or_dynamic(h)) rec->symbol.value -= section->address;

      vexa_symbol_flags flags = 0;
      switch (elf_st_bind(src.st_info)) {
      case STB_LOCAL: flags |= SYM_LOCAL; break;
      case STB_GLOBAL:
        // Undefined and common globals get no SYM_GLOBAL flag. Their section already tells what
        // they are, and vexa_elf_symbol_is_global tests the section as well as the flags for this
        // reason.
        if (src.st_shndx != SHN_UNDEF && src.st_shndx != ELF_INDEX_COMMON) flags |= SYM_GLOBAL;
        break;
      case STB_WEAK: flags |= SYM_WEAK; break;
      case STB_GNU_UNIQUE: flags |= SYM_UNIQUE; break;
      default: break;
      }
      switch (elf_st_type(src.st_info)) {
      case STT_OBJECT: flags |= SYM_DATA_OBJECT; break;
      case STT_FUNC: flags |= SYM_FUNCTION; break;
      case STT_SECTION: flags |= SYM_SECTION | SYM_DEBUG_INFO; break;
      case STT_FILE: flags |= SYM_FILE_NAME | SYM_DEBUG_INFO; break;
      case STT_COMMON: flags |= SYM_DATA_OBJECT | SYM_ELF_COMMON; break;
      case STT_TLS: flags |= SYM_THREAD_LOCAL; break;
      case STT_RELC: flags |= SYM_RELOC_EXPR; break;
      case STT_SRELC: flags |= SYM_SIGNED_RELOC_EXPR; break;
      case STT_GNU_IFUNC: flags |= SYM_INDIRECT_FUNCTION; break;
      default: break;
      }
      if (dynamic) flags |= SYM_DYNAMIC;
      rec->symbol.flags = flags;
      if (versions != nullptr)
        rec->version = static_cast<uint16_t>(h->target->header_get_u16(versions + 2 * i));
      // The back end's hook runs once the record is complete, so it may inspect or change the
      // value, section and flags set above.
      if (bed->each_symbol_read != nullptr) bed->each_symbol_read(h, &rec->symbol);
    }
    std::free(versions);
    std::free(raw);
  }

  // This hook also runs for an empty table, where records is null and count is 0. Otherwise count
  // still includes the null symbol, so it is one more than the number of records filled in.
  if (bed->symbol_table_read != nullptr) bed->symbol_table_read(h, records, count);
  uint32_t made = count > 0 ? count - 1 : 0;
  // The output array needs room for one pointer more than the symbols made, for the closing null.
  // The size functions below allow for it by counting the null symbol: a table of 10 entries gives
  // 9 pointers and the terminator.
  if (out != nullptr) {
    for (uint32_t k = 0; k < made; ++k) out[k] = &records[k].symbol;
    out[made] = nullptr;
  }
  return static_cast<int32_t>(made);
}

// The number of entries of one relocation header (0 without a header or
// with an entry size of 0).
uint64_t entries_of(const elf_section_header *hdr) {
  if (hdr == nullptr || hdr->sh_entsize == 0) return 0;
  return hdr->sh_size / hdr->sh_entsize;
}

// Decodes count entries of one relocation table into out, which must have room for all of them.
// Each entry is decoded by the back end's rel or rela routine, bound to a symbol slot and then
// given its howto by the back end. The whole table is read into a heap buffer that is freed on
// every path.
bool read_reloc_section(vexa *h, vexa_section *section, elf_section_header *rel_hdr,
                        uint64_t count, vexa_reloc *out, vexa_symbol **symbols, bool dynamic) {
  const elf_backend_data *bed = backend(h);
  const uint64_t entsize = rel_hdr->sh_entsize;
  // The entry size alone decides between the two formats. The section type is not consulted, so
  // the header must carry one of the exact sizes the back end states for its class.
  const bool rela_sized = entsize == bed->s->sizeof_rela_entry;
  if (!rela_sized && entsize != bed->s->sizeof_rel_entry) {
    // Entries of any other size would be decoded across their neighbours.
    VEXA_ASSERT(rela_sized || entsize == bed->s->sizeof_rel_entry);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  uint64_t bytes;
  // The product is checked for overflow before it is compared with the table size, since a wrapped
  // product could pass the comparison while the loop below still ran over the full count.
  if (!mul_ok(count, entsize, &bytes) || bytes > rel_hdr->sh_size) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (!fits_file(h, rel_hdr->sh_offset, rel_hdr->sh_size)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  auto *buffer = static_cast<unsigned char *>(heap_alloc(bytes));
  if (buffer == nullptr) return false;
  if (!read_at(h, rel_hdr->sh_offset, buffer, bytes)) {
    std::free(buffer);
    return false;
  }

  // These counts are stored by vexa_elf_read_symbol_table and vexa_elf_read_dynamic_symbols, so
  // the matching one has to run first. While the count is 0, every relocation with a nonzero
  // symbol index is treated as invalid.
  const uint64_t symcount = dynamic ? h->num_dynamic_symbols : h->num_symbols;
  const bool elf32 = bed->s->address_bits == 32;
  bool ok = true;
  for (uint64_t i = 0; i < count; ++i) {
    elf_reloc_entry entry;
    const unsigned char *ext = buffer + i * entsize;
    if (rela_sized)
      bed->s->rela_from_external(h, ext, &entry);
    else
      bed->s->rel_from_external(h, ext, &entry);

    vexa_reloc *r = &out[i];
    r->site = entry.r_offset;
    // Dynamic relocations keep the address from the file, since they apply to the whole image and
    // not to the section that stores them. For the others in an executable or shared file, the
    // offset is made relative to the section they patch.
    if (!dynamic && exec_or_dynamic(h)) r->site -= section->address;
    // The two classes pack the symbol index differently: the 32-bit form keeps it above the low 8
    // bits and the 64-bit form above the low 32. So 0x502 in a 32-bit file and 0x500000002 in a
    // 64-bit file both name symbol 5, which is symbols[4].
    uint64_t index = elf32 ? vexa_elf32_r_sym(entry.r_info) : vexa_elf64_r_sym(entry.r_info);
    if (index == 0) {
      r->symbol_ref = abs_symbol_slot();
    } else if (index > symcount || symbols == nullptr) {
      // A bad symbol index does not stop the read. The error is reported and set, the entry is
      // bound to the absolute symbol, and the loop goes on, so the function can return true with
      // an error code pending.
      _vexa_report_error("%pB(%pA): relocation %d has invalid symbol index %ld", h, section,
                         static_cast<int>(i), static_cast<long>(index));
      vexa_set_error(VEXA_E_BAD_VALUE);
      r->symbol_ref = abs_symbol_slot();
    } else {
      r->symbol_ref = &symbols[index - 1];
    }
    r->addend_value = entry.r_addend;
    r->howto_ref = nullptr;

    // The back end's routine for the entry's own format is preferred. A back end that supplies
    // only one of the two has it used for both formats, and one that supplies neither cannot
    // describe the relocation, which fails the read.
    bool described;
    if (rela_sized && bed->howto_from_rela != nullptr)
      described = bed->howto_from_rela(h, r, &entry);
    else if (bed->howto_from_rel != nullptr)
      described = bed->howto_from_rel(h, r, &entry);
    else if (bed->howto_from_rela != nullptr)
      described = bed->howto_from_rela(h, r, &entry);
    else
      described = false;
    // The howto is needed to apply a relocation, so one that cannot be described fails the whole
    // table. read_relocs then leaves section->relocs null, and no caller sees the half-filled
    // records.
    if (!described || r->howto_ref == nullptr) {
      ok = false;
      break;
    }
  }
  std::free(buffer);
  return ok;
}

// Reads the relocations of a section once and keeps them in section->relocs. In normal mode the
// section is the one being patched and may have a rel table, a rela table or both. In dynamic mode
// the section is itself the relocation table, so its own header describes the entries.
bool read_relocs(vexa *h, vexa_section *section, vexa_symbol **symbols, bool dynamic) {
  // A second call returns the records of the first, still bound to the symbol array passed then.
  // That array must therefore stay alive, and passing a different one later has no effect.
  if (section->relocs != nullptr) return true;
  elf_section_data *esd = secdata(section);
  const elf_backend_data *bed = backend(h);
  elf_section_header *rel_hdr;
  elf_section_header *rela_hdr;
  uint64_t rel_count;
  uint64_t rela_count;

  if (!dynamic) {
    // A section with no relocations of its own may still be the target of a
    // second relocation section, whose records are read with it.
    if ((section->flags & RELOC) == 0 || section->num_relocs == 0)
      return bed->secondary_reloc_read == nullptr ||
             bed->secondary_reloc_read(h, section, symbols, dynamic);
    rel_hdr = esd->rel.hdr;
    rela_hdr = esd->rela.hdr;
    rel_count = entries_of(rel_hdr);
    rela_count = entries_of(rela_hdr);
    // num_relocs was set apart from these headers, and vexa_elf_read_relocs uses it to walk the
    // records. If it were larger than the sum found here, that walk would leave the array, so a
    // mismatch is refused.
    if (section->num_relocs != rel_count + rela_count) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    VEXA_ASSERT((rel_hdr != nullptr &&
                 rel_hdr->sh_offset == static_cast<uint64_t>(section->reloc_position)) ||
                (rela_hdr != nullptr &&
                 rela_hdr->sh_offset == static_cast<uint64_t>(section->reloc_position)));
  } else {
    if (section->size == 0) return true;
    elf_section_header *own = &esd->this_hdr;
    // A dynamic table is taken as rela when its entry size says so, and as rel otherwise. An
    // unknown nonzero size thus reaches read_reloc_section as rel and is rejected there, while a
    // size of 0 gives no entries at all.
    rel_hdr = own->sh_entsize == bed->s->sizeof_rela_entry ? nullptr : own;
    rela_hdr = rel_hdr == nullptr ? own : nullptr;
    rel_count = entries_of(rel_hdr);
    rela_count = entries_of(rela_hdr);
  }

  // The counts come from header sizes; refuse tables the file cannot hold
  // before sizing anything from them.
  for (elf_section_header *hdr : {rel_hdr, rela_hdr})
    if (hdr != nullptr && entries_of(hdr) != 0 && !fits_file(h, hdr->sh_offset, hdr->sh_size)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return false;
    }
  uint64_t total = rel_count + rela_count;
  uint64_t bytes;
  if (!mul_ok(total, sizeof(vexa_reloc), &bytes)) {
    vexa_set_error(VEXA_E_TOO_BIG);
    return false;
  }
  auto *records = static_cast<vexa_reloc *>(vexa_pool_zalloc(h, bytes));
  // With no entries the pool is asked for 0 bytes, and a null answer to that is not treated as a
  // failure.
  if (records == nullptr && total != 0) return false;
  if (rel_count != 0 &&
      !read_reloc_section(h, section, rel_hdr, rel_count, records, symbols, dynamic))
    return false;
  // Both tables share one array, with the rel entries first. With 3 rel and 2 rela entries, the
  // rela ones are written from records[3] on.
  if (rela_count != 0 && !read_reloc_section(h, section, rela_hdr, rela_count,
                                             records + rel_count, symbols, dynamic))
    return false;
  if (bed->secondary_reloc_read != nullptr &&
      !bed->secondary_reloc_read(h, section, symbols, dynamic))
    return false;
  // Stored only after every table has been read, because a non-null pointer here is what marks the
  // section as done. After a failure the next call starts again from the file.
  section->relocs = records;
  return true;
}

// Sections whose header is a relocation table of the dynamic symbol table.
bool is_dynamic_reloc_section(elf_file_data *fd, vexa_section *s) {
  elf_section_data *esd = secdata(s);
  // Sections without ELF data are passed over. The index test on the next lines also matters:
  // without it, a file with no dynamic symbol table would match any relocation section whose
  // sh_link is 0.
  if (esd == nullptr) return false;
  const elf_section_header &hdr = esd->this_hdr;
  return (hdr.sh_type == SHT_REL || hdr.sh_type == SHT_RELA) &&
         fd->dynsymtab_index != 0 && hdr.sh_link == fd->dynsymtab_index;
}

} // namespace

// ---------------------------------------------------------------- raw readers

elf_sym_entry *vexa_elf_get_elf_syms(vexa *h, elf_section_header *symtab_hdr, uint64_t count,
                                     uint64_t first, elf_sym_entry *out,
                                     void *external_buffer, void *extension_buffer) {
  if (!vexa_is_elf(h)) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_elf_get_elf_syms");
  // For a count of 0 nothing is read and the caller's own buffer comes back. If that was null the
  // result is null too, although no error was set, so callers that treat null as failure test the
  // count first.
  if (count == 0) return out;
  elf_file_data *fd = tdata(h);
  const elf_backend_data *bed = backend(h);
  const uint64_t sym_size = bed->s->sizeof_sym;

  elf_symtab_shndx_entry *ext_table = extension_table_for(fd, symtab_hdr);
  // An empty extension table is treated as absent, so its missing words are not read. A symbol
  // that needs one then goes to the back end's routine with a null word.
  if (ext_table != nullptr && ext_table->hdr.sh_size == 0) ext_table = nullptr;

  // All arithmetic on the file's offsets and counts is checked before use. The position is the
  // table's offset plus the symbols skipped: with 24-byte entries, an offset of 0x200 and first =
  // 2, reading starts at 0x230.
  uint64_t bytes, skip, position;
  if (!mul_ok(count, sym_size, &bytes) || !mul_ok(first, sym_size, &skip) ||
      !add_ok(symtab_hdr->sh_offset, skip, &position)) {
    vexa_set_error(VEXA_E_TOO_BIG);
    return nullptr;
  }
  if (!fits_file(h, position, bytes)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return nullptr;
  }
  // The fresh pointers record only what this function allocated. Buffers passed in by the caller
  // are used through ext, shndx and out but never freed here, and freeing a fresh pointer that is
  // still null does nothing.
  unsigned char *fresh_ext = nullptr;
  auto *ext = static_cast<unsigned char *>(external_buffer);
  if (ext == nullptr) ext = fresh_ext = static_cast<unsigned char *>(heap_alloc(bytes));
  if (ext == nullptr || !read_at(h, position, ext, bytes)) {
    std::free(fresh_ext);
    return nullptr;
  }

  unsigned char *fresh_shndx = nullptr;
  auto *shndx = static_cast<unsigned char *>(extension_buffer);
  if (ext_table != nullptr) {
    // The words take 4 bytes each, and this limit keeps count * 4 from wrapping in 64 bits.
    if (count > (uint64_t{1} << 62) - 1) {
      vexa_set_error(VEXA_E_TOO_BIG);
      std::free(fresh_ext);
      return nullptr;
    }
    uint64_t shndx_pos;
    if (!add_ok(ext_table->hdr.sh_offset, first * 4, &shndx_pos) ||
        !fits_file(h, shndx_pos, count * 4)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      std::free(fresh_ext);
      return nullptr;
    }
    if (shndx == nullptr) shndx = fresh_shndx = static_cast<unsigned char *>(heap_alloc(count * 4));
    if (shndx == nullptr || !read_at(h, shndx_pos, shndx, count * 4)) {
      std::free(fresh_shndx);
      std::free(fresh_ext);
      return nullptr;
    }
  } else {
    // Without an extension table, a buffer the caller passed for it holds nothing from this file,
    // so it must not reach the decoding loop.
    shndx = nullptr;
  }

  elf_sym_entry *fresh_out = nullptr;
  if (out == nullptr) {
    if (count > (uint64_t{1} << 59) - 1) {
      vexa_set_error(VEXA_E_TOO_BIG);
      std::free(fresh_shndx);
      std::free(fresh_ext);
      return nullptr;
    }
    out = fresh_out = static_cast<elf_sym_entry *>(heap_alloc(count * sizeof(elf_sym_entry)));
    if (out == nullptr) {
      std::free(fresh_shndx);
      std::free(fresh_ext);
      return nullptr;
    }
  }
  // The 64-bit records of a little-endian vector are converted here, as its
  // routine converts them, without a call per symbol; a record with an
  // extended section index goes to the routine.
  const vexa_target *t = h->target;
  // The fast path is taken only when the back end uses the standard 64-bit routine and the
  // vector's accessors are the little-endian ones. A back end with its own routine, or a
  // big-endian vector, goes through the call for every symbol.
  const bool direct = bed->s->symbol_from_external == vexa_elf64_symbol_in && sym_size == 24 &&
                      t->header_get_u16 == vexa_get_le16 && t->header_get_u32 == vexa_get_le32 &&
                      t->header_get_u64 == vexa_get_le64 && t->header_get_s64 == vexa_get_le_s64;
  for (uint64_t i = 0; i < count; ++i) {
    if (direct) {
      const unsigned char *e = ext + i * 24;
      const uint64_t index = vexa_load_le16(e + 6);
      if (index != SHN_XINDEX) {
        elf_sym_entry &o = out[i];
        o.st_name = static_cast<uint32_t>(vexa_load_le32(e));
        o.st_info = e[4];
        o.st_other = e[5];
        o.st_target_internal = 0;
        o.st_value = vexa_load_le64(e + 8);
        o.st_size = vexa_load_le64(e + 16);
        // Reserved 16-bit indexes are moved to the top of the 32-bit range, so they cannot collide
        // with real section numbers from an extension table. Thus 0xfff1 becomes 0xfffffff1, while
        // an ordinary index such as 7 is unchanged. The ELF_INDEX constants used by read_symbols
        // are compared with this widened form.
        o.st_shndx = index >= SHN_LORESERVE ? static_cast<uint32_t>(index + 0xffff0000u) : static_cast<uint32_t>(index);
        continue;
      }
    }
    const unsigned char *word = shndx != nullptr ? shndx + 4 * i : nullptr;
    if (!bed->s->symbol_from_external(h, ext + i * sym_size, word, &out[i])) {
      _vexa_report_error("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section",
                         h, static_cast<unsigned long>(first + i));
      // A table the caller supplied may be partly filled at this point. Only the null result tells
      // that it must not be used.
      std::free(fresh_out);
      out = nullptr;
      break;
    }
  }
  std::free(fresh_shndx);
  std::free(fresh_ext);
  return out;
}

// Stands in for a name that could not be read, so that printing code gets a string and not a null
// pointer.
const char vexa_elf_unreadable_name[] = "(null)";

// Finds the text for a symbol name. A named symbol uses the string table its symbol table links
// to, and an unnamed section symbol takes the name of its section from the section header strings.
// The section argument is optional and supplies a name when the result would be empty. The result
// is never null.
const char *vexa_elf_symbol_name_text(vexa *h, elf_section_header *symtab_hdr,
                                      const elf_sym_entry *symbol, vexa_section *section) {
  elf_file_data *fd = tdata(h);
  const char *name = nullptr;
  if (symbol->st_name != 0) {
    name = vexa_elf_string_at(h, symtab_hdr->sh_link, symbol->st_name);
  } else {
    elf_section_header *target = nullptr;
    // header_at bounds the index, so a section symbol with a reserved or damaged index ends up in
    // the fallback and not in a read past the headers.
    if (elf_st_type(symbol->st_info) == STT_SECTION) target = header_at(fd, symbol->st_shndx);
    if (target != nullptr && target->sh_name != 0)
      name = vexa_elf_string_at(h, fd->header.e_shstrndx, target->sh_name);
    else
      name = section != nullptr ? section->name : "";
  }
  if (name != nullptr && *name == '\0' && section != nullptr) name = section->name;
  return name != nullptr ? name : vexa_elf_unreadable_name;
}

// Decodes the first sh_info symbols, which ELF reserves for the locals, and keeps them in the
// handle's pool. The header's contents field serves as the cache and holds decoded entries, not
// file bytes. The caller must not free the result.
bool vexa_elf_keep_local_symbols(vexa *h, elf_sym_entry **out) {
  elf_section_header *symtab = &tdata(h)->symtab_hdr;
  *out = reinterpret_cast<elf_sym_entry *>(symtab->contents);
  // A table without locals succeeds with *out possibly null, so callers have to test the pointer
  // as well as the return value.
  if (symtab->sh_info == 0 || *out != nullptr) return true;
  const uint64_t bytes = uint64_t{symtab->sh_info} * sizeof(elf_sym_entry);
  // A table the file holds is read straight into the block that keeps it, with no
  // second copy; the count of any other comes from a damaged header, and the reader's
  // own checks refuse it before a block of that size is taken.
  const elf_backend_data *bed = backend(h);
  const uint64_t symbol_size = bed != nullptr ? bed->s->sizeof_sym : 0;
  const uint64_t readable = vexa_readable_size(h);
  elf_sym_entry *kept = nullptr;
  // Dividing the readable size avoids a product that could overflow. For a file of 2400 readable
  // bytes and 24-byte symbols, a claim of up to 100 locals takes the direct path, and a claim of
  // 101 goes to the checked read below.
  if (symbol_size != 0 && uint64_t{symtab->sh_info} <= readable / symbol_size) {
    kept = static_cast<elf_sym_entry *>(vexa_pool_alloc(h, bytes));
    if (kept == nullptr) return false;
    if (vexa_elf_get_elf_syms(h, symtab, symtab->sh_info, 0, kept, nullptr, nullptr) == nullptr) return false;
  } else {
    elf_sym_entry *read = vexa_elf_get_elf_syms(h, symtab, symtab->sh_info, 0, nullptr, nullptr, nullptr);
    if (read == nullptr) return false;
    kept = static_cast<elf_sym_entry *>(vexa_pool_alloc(h, bytes));
    if (kept == nullptr) {
      std::free(read);
      return false;
    }
    std::memcpy(kept, read, bytes);
    std::free(read);
  }
  // Set only after the whole read has succeeded, since any non-null value here is handed out as a
  // complete table by later calls.
  symtab->contents = reinterpret_cast<unsigned char *>(kept);
  *out = kept;
  return true;
}

// Returns one symbol by index from a 32-slot cache tied to one handle. Indexes 5 and 37 share slot
// 5, so a returned pointer holds its symbol only until another index with the same remainder is
// asked for or the cache moves to another handle.
elf_sym_entry *vexa_elf_cached_local_symbol(elf_symbol_cache *cache, vexa *h, uint32_t index) {
  const uint32_t slot = index % 32;
  if (cache->owner != h) {
    // Moving to another handle drops the old table and marks every slot with all ones, which
    // stands for empty. Without this, a slot filled from the previous file would satisfy a lookup
    // for the same index in the new one.
    vexa_elf_release_symbol_cache(cache);
    for (uint32_t &i : cache->indexes) i = ~uint32_t{0};
    cache->owner = h;
    // One read of the local part of the table serves every later miss. A table that
    // cannot be read whole falls back to reading one symbol at a time, so a damaged
    // file fails on the symbol asked for, as before.
    elf_section_header *symtab = &tdata(h)->symtab_hdr;
    const uint64_t sym_size = backend(h)->s->sizeof_sym;
    const uint64_t locals = symtab->sh_info;
    // The claimed number of locals must fit in the symbol table before any bulk read is tried.
    // When it does not, local_count stays 0 and each miss below reads a single symbol.
    if (locals != 0 && sym_size != 0 && locals <= symtab->sh_size / sym_size) {
      // Reading ahead is only an optimisation, so its failure must not leave an error the caller
      // never caused. The earlier code is put back whenever the shared table could not be used.
      const vexa_error_code before = vexa_last_error();
      // A table whose locals are not simply its first sh_info symbols is read for the
      // cache alone.
      elf_sym_entry *kept = nullptr;
      if (!tdata(h)->symtab_unsorted && vexa_elf_keep_local_symbols(h, &kept) && kept != nullptr) {
        cache->locals = kept;
        cache->local_count = locals;
        // Marks the table as belonging to the handle's pool, so that releasing the cache does not
        // free it. The table read in the next branch is a heap block of the cache's own.
        cache->locals_kept = true;
      } else if (elf_sym_entry *all = vexa_elf_get_elf_syms(h, symtab, locals, 0, nullptr, nullptr, nullptr)) {
        vexa_set_error(before);
        cache->locals = all;
        cache->local_count = locals;
      } else {
        vexa_set_error(before);
      }
    }
  }
  if (cache->indexes[slot] != index) {
    if (index < cache->local_count) {
      cache->symbols[slot] = cache->locals[index];
    } else {
      // The symbol is decoded into a local first. A failed read therefore leaves the slot with its
      // old symbol and its old index, which still match each other.
      elf_sym_entry entry;
      if (vexa_elf_get_elf_syms(h, &tdata(h)->symtab_hdr, 1, index, &entry, nullptr, nullptr) == nullptr)
        return nullptr;
      cache->symbols[slot] = entry;
    }
    cache->indexes[slot] = index;
  }
  return &cache->symbols[slot];
}

// Frees the local table if the cache owns it and forgets the handle. Clearing the owner makes the
// next lookup start afresh, and it also makes a second release harmless, because locals is null by
// then.
void vexa_elf_release_symbol_cache(elf_symbol_cache *cache) {
  if (!cache->locals_kept) std::free(cache->locals);
  cache->locals_kept = false;
  cache->locals = nullptr;
  cache->local_count = 0;
  cache->owner = nullptr;
}

// ---------------------------------------------------------------- canonical tables

int32_t vexa_elf32_read_symbols(vexa *h, vexa_symbol **out, bool dynamic) {
  // The 32-bit and 64-bit entry points share one body. The record sizes come from the back end of
  // the handle, so it is the handle and not the name called that decides the layout.
  return read_symbols(h, out, dynamic);
}
int32_t vexa_elf64_read_symbols(vexa *h, vexa_symbol **out, bool dynamic) {
  return read_symbols(h, out, dynamic);
}
bool vexa_elf32_read_relocs(vexa *h, vexa_section *section, vexa_symbol **symbols,
                            bool dynamic) {
  return read_relocs(h, section, symbols, dynamic);
}
bool vexa_elf64_read_relocs(vexa *h, vexa_section *section, vexa_symbol **symbols,
                            bool dynamic) {
  return read_relocs(h, section, symbols, dynamic);
}
bool vexa_elf32_read_reloc_section(vexa *h, vexa_section *section, elf_section_header *hdr,
                                   uint64_t count, vexa_reloc *out, vexa_symbol **symbols,
                                   bool dynamic) {
  return read_reloc_section(h, section, hdr, count, out, symbols, dynamic);
}
bool vexa_elf64_read_reloc_section(vexa *h, vexa_section *section, elf_section_header *hdr,
                                   uint64_t count, vexa_reloc *out, vexa_symbol **symbols,
                                   bool dynamic) {
  return read_reloc_section(h, section, hdr, count, out, symbols, dynamic);
}

namespace {

// The pointer array a caller makes for a symbol table is sized from the
// table's claimed size: a table the file cannot hold is refused first, or a
// damaged header would have every caller allocate and clear gigabytes.
bool symbol_table_fits(vexa *h, const elf_section_header &hdr) {
  if (fits_file(h, hdr.sh_offset, hdr.sh_size)) return true;
  vexa_set_error(VEXA_E_TRUNCATED);
  return false;
}

}  // namespace

// Gives the bytes for the pointer array that vexa_elf_read_symbol_table fills. The file's count
// includes the null symbol, whose place serves for the closing null pointer, and an empty table
// still needs one pointer for that.
int32_t vexa_elf_symbol_table_bytes(vexa *h) {
  uint64_t n = tdata(h)->symtab_hdr.sh_size / backend(h)->s->sizeof_sym;
  // Keeps the result within a positive int32_t, since negative values mean failure. With 8-byte
  // pointers the largest count allowed gives 0x7ffffff0 bytes.
  if (n > 0xffffffe) {
    vexa_set_error(VEXA_E_TOO_BIG);
    return -1;
  }
  if (n != 0 && !symbol_table_fits(h, tdata(h)->symtab_hdr)) return -1;
  return static_cast<int32_t>((n == 0 ? 1 : n) * sizeof(vexa_symbol *));
}

int32_t vexa_elf_dynamic_symtab_bytes(vexa *h) {
  elf_file_data *fd = tdata(h);
  // Having no dynamic symbol table is an error here, unlike an empty one, which gives room for the
  // terminator alone.
  if (fd->dynsymtab_index == 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  uint64_t n = fd->dynsymtab_hdr.sh_size / backend(h)->s->sizeof_sym;
  if (n > 0xffffffe) {
    vexa_set_error(VEXA_E_TOO_BIG);
    return -1;
  }
  if (n != 0 && !symbol_table_fits(h, fd->dynsymtab_hdr)) return -1;
  return static_cast<int32_t>((n == 0 ? 1 : n) * sizeof(vexa_symbol *));
}

// Fills out with the symbols and records their number in the handle, where the relocation reader
// checks indexes against it. A back end with its own loader takes precedence over the shared one.
// After a failure the old count stays.
int32_t vexa_elf_read_symbol_table(vexa *h, vexa_symbol **out) {
  int32_t n = backend(h)->s->load_symbols != nullptr ? backend(h)->s->load_symbols(h, out, false)
                                                     : read_symbols(h, out, false);
  if (n >= 0) h->num_symbols = static_cast<uint32_t>(n);
  return n;
}

int32_t vexa_elf_read_dynamic_symbols(vexa *h, vexa_symbol **out) {
  if (tdata(h)->dynsymtab_index == 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  int32_t n = backend(h)->s->load_symbols != nullptr ? backend(h)->s->load_symbols(h, out, true)
                                                     : read_symbols(h, out, true);
  if (n >= 0) h->num_dynamic_symbols = static_cast<uint32_t>(n);
  return n;
}

// Gives the bytes for the array that vexa_elf_read_relocs fills, with one extra pointer for the
// terminator. It reads no relocations, and only compares the sizes claimed by the headers with the
// file. A readable size of 0 turns both comparisons off.
int32_t vexa_elf_reloc_table_bytes(vexa *h, vexa_section *section) {
  uint64_t count = section->num_relocs;
  if (count > 0) {
    uint64_t file_size = vexa_readable_size(h);
    elf_section_data *esd = secdata(section);
    // SHT_NOBITS sections are exempt because they occupy no space in the file, so a size larger
    // than the file is normal for them.
    if (file_size != 0 && esd != nullptr && file_size < esd->this_hdr.sh_size &&
        esd->this_hdr.sh_type != SHT_NOBITS) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return -1;
    }
    // The count comes from the relocation tables' own sizes: tables that
    // claim more bytes than the file holds cannot be read, and the caller
    // would size its pointer array from that claim.
    if (file_size != 0 && esd != nullptr) {
      uint64_t stored = 0;
      // A sum that overflows is raised to the maximum, so it fails the comparison below instead of
      // wrapping to a small number and passing.
      for (const elf_reloc_set *set : {&esd->rel, &esd->rela})
        if (set->hdr != nullptr && __builtin_add_overflow(stored, set->hdr->sh_size, &stored))
          stored = UINT64_MAX;
      if (stored > file_size) {
        vexa_set_error(VEXA_E_TRUNCATED);
        return -1;
      }
    }
  }
  if (count > 0xffffffe) {
    vexa_set_error(VEXA_E_TOO_BIG);
    return -1;
  }
  return static_cast<int32_t>((count + 1) * sizeof(vexa_reloc *));
}

int32_t vexa_elf_read_relocs(vexa *h, vexa_section *section, vexa_reloc **out,
                             vexa_symbol **symbols) {
  const elf_size_info *s = backend(h)->s;
  bool ok = s->load_relocs != nullptr ? s->load_relocs(h, section, symbols, false)
                                      : read_relocs(h, section, symbols, false);
  if (!ok) return -1;
  // A section without relocations succeeds with section->relocs still null. The count is then
  // taken as 0 and only the terminator is written.
  uint32_t count = section->relocs != nullptr ? section->num_relocs : 0;
  for (uint32_t i = 0; i < count; ++i) out[i] = &section->relocs[i];
  out[count] = nullptr;
  return static_cast<int32_t>(count);
}

int32_t vexa_elf_dynamic_reloc_bytes(vexa *h) {
  elf_file_data *fd = tdata(h);
  if (fd->dynsymtab_index == 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  uint64_t total_size = 0;
  // The count starts at 1 for the closing null pointer, so a file without dynamic relocations
  // still gets room for one entry.
  uint64_t n = 1;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    if (!is_dynamic_reloc_section(fd, s)) continue;
    const elf_section_header &hdr = secdata(s)->this_hdr;
    if (!add_ok(total_size, hdr.sh_size, &total_size)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return -1;
    }
    n += entries_of(&hdr);
    if (n > 0xfffffff) {
      vexa_set_error(VEXA_E_TOO_BIG);
      return -1;
    }
  }
  // The sizes are summed over all tables, because several that each fit could together claim more
  // than the file holds. The check is skipped when there is no entry to read or the file size is
  // not known.
  uint64_t file_size = vexa_readable_size(h);
  if (n >= 2 && file_size != 0 && file_size < total_size) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return -1;
  }
  return static_cast<int32_t>(n * sizeof(vexa_reloc *));
}

// Collects the relocations of every table tied to the dynamic symbol table, in section order, into
// one null-terminated array. It selects sections with the same test and counts entries in the same
// way as vexa_elf_dynamic_reloc_bytes, which keeps the array large enough. The two must change
// together.
int32_t vexa_elf_read_dynamic_relocs(vexa *h, vexa_reloc **out, vexa_symbol **dynamic_symbols) {
  elf_file_data *fd = tdata(h);
  if (fd->dynsymtab_index == 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  const elf_size_info *si = backend(h)->s;
  uint64_t total = 0;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    if (!is_dynamic_reloc_section(fd, s)) continue;
    bool ok = si->load_relocs != nullptr ? si->load_relocs(h, s, dynamic_symbols, true)
                                         : read_relocs(h, s, dynamic_symbols, true);
    if (!ok) return -1;
    uint64_t n = entries_of(&secdata(s)->this_hdr);
    // A dynamic section of size 0 is read successfully without any records being made, so there is
    // nothing to point at.
    if (s->relocs == nullptr) n = 0;
    for (uint64_t i = 0; i < n; ++i) out[total++] = &s->relocs[i];
  }
  out[total] = nullptr;
  return static_cast<int32_t>(total);
}

// Returns the single relocation header of a section, or null when it has none. It is meant for
// sections with one kind of relocation, and the assertion states that rel and rela are not both
// present.
elf_section_header *vexa_elf_section_reloc_header(vexa_section *section) {
  elf_section_data *esd = secdata(section);
  if (esd->rel.hdr != nullptr) {
    VEXA_ASSERT(esd->rela.hdr == nullptr);
    return esd->rel.hdr;
  }
  return esd->rela.hdr;
}

// ---------------------------------------------------------------- symbol slots

void vexa_elf_describe_symbol(vexa *, vexa_symbol *symbol, vexa_symbol_info *info) {
  vexa_describe_symbol(symbol, info);
}

// Recognises names made for local use: those starting with .L, with two dots or with _.L_, and the
// numbered labels of the assembler. The tests run from left to right and stop at the first
// mismatch, so a short name is never read past its end.
bool vexa_elf_local_label_test(vexa *, const char *name) {
  if (name == nullptr) return false;
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) return true;
  if (name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_') return true;
  if (name[0] == 'L' && ostrum_char_is(name[1], OSTRUM_CHAR_DIGIT)) {
    // Local labels made by the assembler: L<digits>^A... or L<digits>^B<digits>.
    bool marked = false;
    // A control byte of 1 directly after a single digit settles the matter, whatever follows.
    // Otherwise the rest may hold only digits and the bytes 1 and 2, with at least one of those
    // two present. So L12 is an ordinary name, while L12, byte 2, then 3 is a local label.
    for (const char *p = name + 2; *p != '\0'; ++p) {
      if (*p == 1 && p == name + 2) return true;
      if (*p == 1 || *p == 2)
        marked = true;
      else if (!ostrum_char_is(*p, OSTRUM_CHAR_DIGIT))
        return false;
    }
    return marked;
  }
  return false;
}

vexa_line_record *_vexa_elf_get_lineno(vexa *, vexa_symbol *) {
  _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_elf_get_lineno");
}

bool vexa_elf_set_machine(vexa *h, uint32_t arch, uint32_t machine) {
  const elf_backend_data *bed = backend(h);
  // Only two known and different architectures conflict. A value of 0 on either side leaves the
  // choice open, and the generic routine then decides.
  if (bed != nullptr && bed->architecture != 0 && arch != 0 && arch != bed->architecture)
    return false;
  return _vexa_generic_set_arch_mach(h, static_cast<vexa_architecture>(arch), machine);
}

namespace {

// Gives the ELF record around a library symbol, or null when its owner is not an ELF handle with
// data. The cast relies on the library symbol being the first member of the ELF record, so that
// member must stay first.
const vexa_elf_symbol *as_elf_symbol(const vexa_symbol *symbol) {
  if (symbol == nullptr || symbol->owner == nullptr || !vexa_is_elf(symbol->owner) ||
      tdata(symbol->owner) == nullptr)
    return nullptr;
  return reinterpret_cast<const vexa_elf_symbol *>(symbol);
}

} // namespace

// Finds the version name of a symbol. Null means that no version information applies, and an empty
// string means that there is none to show. The hidden flag is written only once version data is
// known to exist, so callers should initialise it.
const char *vexa_elf_symbol_version_text(vexa *h, vexa_symbol *symbol, bool base_version,
                                         bool *hidden) {
  elf_file_data *fd = tdata(h);
  const vexa_elf_symbol *es = as_elf_symbol(symbol);
  if (fd == nullptr || es == nullptr || fd->versym_index == 0 ||
      (fd->verdef_index == 0 && fd->verref_index == 0))
    return nullptr;
  // The stored word combines a hidden bit with the version index. A value of 0x8002 is version 2,
  // hidden, and it is looked up in verdefs[1] when the file defines at least two versions.
  uint16_t raw = es->version;
  *hidden = (raw & VERSYM_HIDDEN) != 0;
  uint32_t index = raw & VERSYM_VERSION;
  if (index == 0) return "";
  if (index == 1 &&
      (fd->verdef_count == 0 || fd->verdefs == nullptr ||
       (fd->verdefs[0].vd_flags & VER_FLG_BASE) != 0))
    return base_version ? "Base" : "";
  if (index <= fd->verdef_count && fd->verdefs != nullptr) {
    const elf_version_definition &d = fd->verdefs[index - 1];
    const char *name = d.name_text != nullptr ? d.name_text : "";
    // The symbol that stands for a version definition carries the version's own name. Outside base
    // mode the version is left out, so the name is not shown twice.
    if (!base_version && symbol->name != nullptr && std::strcmp(name, symbol->name) == 0)
      return "";
    return name;
  }
  // An index beyond the file's own definitions is looked for among the versions it requires from
  // other files, matched by vna_other. One found in neither place gives the corrupt marker instead
  // of a null pointer, which would mean unversioned.
  const char *found = nullptr;
  for (const elf_version_requirement *req = fd->verrefs; req != nullptr;
       req = req->next_requirement)
    for (const elf_version_requirement_version *v = req->versions; v != nullptr;
         v = v->next_version)
      if (v->vna_other == index) {
        found = v->name_text != nullptr ? v->name_text : "";
        break;
      }
  return found != nullptr ? found : "<corrupt>";
}

void vexa_elf_show_symbol(vexa *h, FILE *stream, vexa_symbol *symbol, int how) {
  const char *name = symbol->name != nullptr ? symbol->name : "";
  switch (how) {
  case VEXA_SHOW_NAME: std::fputs(name, stream); return;
  case VEXA_SHOW_MORE:
    std::fprintf(stream, "elf ");
    vexa_print_address(h, stream, symbol->value);
    std::fprintf(stream, " %x", symbol->flags);
    return;
  case VEXA_SHOW_ALL: break;
  default: return;
  }
  const elf_backend_data *bed = backend(h);
  const char *shown = nullptr;
  if (bed != nullptr && bed->print_symbol_extra != nullptr)
    shown = bed->print_symbol_extra(h, stream, symbol, how);
  // When the back end returns a name, it is taken to have printed the value and flags itself, so
  // they are printed here only when it returned null.
  if (shown == nullptr) {
    shown = name;
    vexa_print_symbol_value_flags(h, stream, symbol);
  }
  std::fputc(' ', stream);
  std::fputs(symbol->section != nullptr ? symbol->section->name : "(*none*)", stream);
  std::fputc('\t', stream);

  const vexa_elf_symbol *es = as_elf_symbol(symbol);
  uint64_t size = 0;
  uint8_t other = 0;
  if (es != nullptr) {
    // For a common symbol the value column already shows the size, so this column shows st_value,
    // the alignment, instead.
    bool common = symbol->section != nullptr && (symbol->section->flags & COMMON_SYMBOLS) != 0;
    size = common ? es->internal.st_value : es->internal.st_size;
    other = es->internal.st_other;
  }
  vexa_print_address(h, stream, size);

  bool hidden = false;
  const char *version = vexa_elf_symbol_version_text(h, symbol, true, &hidden);
  if (version != nullptr) {
    if (hidden) {
      // The printed length less 3, for the space and the two parentheses, is the length of the
      // version name. Padding it to 10 makes 13 columns in all, the same as the two spaces and
      // 11-wide field of the other branch. A name of 2 characters gets 8 spaces.
      int length = std::fprintf(stream, " (%s)", version) - 3;
      for (int pad = length; pad < 10; ++pad) std::fputc(' ', stream);
    } else {
      std::fprintf(stream, "  %-11s", version);
    }
  }
  switch (other) {
  case 0: break;
  case STV_INTERNAL: std::fprintf(stream, " .internal"); break;
  case STV_HIDDEN: std::fprintf(stream, " .hidden"); break;
  case STV_PROTECTED: std::fprintf(stream, " .protected"); break;
  default: std::fprintf(stream, " 0x%02x", static_cast<unsigned>(other)); break;
  }
  std::fputc(' ', stream);
  std::fputs(shown, stream);
}

// Carries over the section index of an absolute symbol that really refers to a table such as the
// symbol or string table. These tables may get other numbers in the output, so the index is
// replaced by a marker for the kind of table. Handles or symbols that are not ELF are left alone,
// and that counts as success.
bool vexa_elf_copy_symbol_private(vexa *input, vexa_symbol *input_symbol, vexa *output,
                                  vexa_symbol *output_symbol) {
  if (!vexa_is_elf(input) || !vexa_is_elf(output) || tdata(input) == nullptr ||
      tdata(output) == nullptr)
    return true;
  const vexa_elf_symbol *in = as_elf_symbol(input_symbol);
  const vexa_elf_symbol *out_check = as_elf_symbol(output_symbol);
  if (in == nullptr || out_check == nullptr) return true;
  auto *out = reinterpret_cast<vexa_elf_symbol *>(output_symbol);
  uint32_t shndx = in->internal.st_shndx;
  // Only symbols placed in the absolute section need this. For the rest, the library section
  // already says where the symbol belongs.
  if (shndx == SHN_UNDEF || !vexa_is_abs_section(input_symbol->section)) return true;
  elf_file_data *fd = tdata(input);
  // An index that matches none of the tables below, the plain absolute index among them, is copied
  // unchanged.
  uint32_t mapped = shndx;
  if (shndx == fd->symtab_index && shndx != 0) {
    mapped = ELF_INDEX_MAP_SYMTAB;
  } else if (shndx == fd->dynsymtab_index && shndx != 0) {
    mapped = ELF_INDEX_MAP_DYNSYMTAB;
  } else if (fd->output != nullptr && shndx == fd->output->strtab_section) {
    mapped = ELF_INDEX_MAP_STRTAB;
  } else if (fd->output != nullptr && shndx == fd->output->shstrtab_section) {
    mapped = ELF_INDEX_MAP_SHSTRTAB;
  } else {
    for (elf_symtab_shndx_entry *e = fd->symtab_shndx_list; e != nullptr; e = e->next)
      if (e->ndx == shndx) {
        mapped = ELF_INDEX_MAP_SHNDX;
        break;
      }
  }
  out->internal.st_shndx = mapped;
  return true;
}

bool vexa_elf_symbol_is_carried_local_undefined(const vexa *h, const vexa_symbol *symbol) {
  // Only a symbol read from another file: one the writer's own file made
  // undefined (an assembler's reference) is a reference to resolve, whatever
  // its flags say, and a local undefined symbol would stand for the place of
  // the relocation instead.
  return symbol->section != nullptr && vexa_is_und_section(symbol->section) &&
         (symbol->flags & SYM_LOCAL) != 0 && symbol->owner != nullptr && symbol->owner != h;
}

// The back end may replace the whole test. Otherwise a symbol is global by its flags or by its
// section, because undefined and common globals are read without SYM_GLOBAL. Local undefined
// symbols carried over from another file are the exception and do not count.
bool vexa_elf_symbol_is_global(vexa *h, vexa_symbol *symbol) {
  const elf_backend_data *bed = backend(h);
  if (bed != nullptr && bed->global_symbol_test != nullptr)
    return bed->global_symbol_test(h, symbol);
  return (symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) != 0 ||
         (symbol->section != nullptr &&
          ((vexa_is_und_section(symbol->section) &&
            !vexa_elf_symbol_is_carried_local_undefined(h, symbol)) ||
           (symbol->section->flags & COMMON_SYMBOLS) != 0));
}

// Filters the array in place, keeping the order, down to the global symbols that the link defined
// from its inputs. Names created by the linker or a script are dropped, as is every symbol when
// there is no link table. The array needs room for count + 1 pointers.
int32_t vexa_elf_keep_defined_globals(vexa *h, vexa_link_info *info, vexa_symbol **symbols,
                                      int32_t count) {
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    vexa_symbol *symbol = symbols[i];
    if (symbol == nullptr || !vexa_elf_symbol_is_global(h, symbol) || symbol->name == nullptr)
      continue;
    vexa_link_hash_entry *entry =
        info->link_table != nullptr
            ? vexa_link_find_symbol(info->link_table, symbol->name, false, false, false)
            : nullptr;
    if (entry == nullptr ||
        (entry->state != LINK_DEFINED && entry->state != LINK_DEFINED_WEAK) ||
        entry->linker_defined || entry->script_defined)
      continue;
    symbols[kept++] = symbol;
  }
  // A negative count, as the symbol readers return on failure, writes nothing and gives 0.
  // Otherwise kept is at most count, so the terminator lands no further than one past the last
  // symbol.
  if (count >= 0) symbols[kept] = nullptr;
  return kept;
}

// ---------------------------------------------------------------- hashes

uint32_t vexa_elf_hash_sysv(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p) {
    // Each step shifts in 4 bits, and anything that reaches the top 4 bits is folded back into
    // bits 4 to 7 and cleared, so the result stays below 2 to the power of 28. For the name ab the
    // steps are 0x61, then 0x610 + 0x62 = 0x672.
    h = (h << 4) + *p;
    uint32_t top = h & 0xf0000000u;
    if (top != 0) h = (h & 0x0fffffffu) ^ (top >> 24);
  }
  return h;
}

// The hash of the GNU hash section: start at 5381, then multiply by 33 and add each byte, wrapping
// at 32 bits. The empty name gives 5381 and the name a gives 177670. Both hashes must match what
// dynamic loaders compute, so their constants cannot change.
uint32_t vexa_elf_hash_times33(const char *name) {
  uint32_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p)
    h = h * 33 + *p;
  return h;
}

// ---------------------------------------------------------------- special functions

vexa_reloc_status vexa_elf_generic_reloc(vexa *, vexa_reloc *reloc, vexa_symbol *symbol, void *,
                                         vexa_section *input_section, vexa *output, char **) {
  // In a relocatable link, a relocation against an ordinary symbol stays in the output and only
  // its place moves with the input section. Section symbols, and nonzero addends stored in the
  // section contents, need more work, so those cases and final links go back to the general code
  // through RELOC_CONTINUE.
  if (output != nullptr && (symbol->flags & SYM_SECTION) == 0 &&
      (!reloc->howto_ref->addend_in_place || reloc->addend_value == 0)) {
    reloc->site += input_section->offset_in_output;
    return RELOC_OK;
  }
  return RELOC_CONTINUE;
}

vexa_reloc_status _vexa_elf_reloc_ignored(vexa *, vexa_reloc *, vexa_symbol *, void *,
                                                vexa_section *, vexa *, char **) {
  // Reports success without touching the section contents or the relocation, for relocation types
  // that need no action.
  return RELOC_OK;
}
