// Reading an input section's relocations for the ELF link: one relocation section converted
// to internal records with its symbol indexes checked, and the entry point every link step
// reads relocations through (cached with the section when the link keeps memory).

#include "elf-link-internal.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <vexa/io.h>

namespace {

static_assert(sizeof(elf_reloc_entry) == 24 && offsetof(elf_reloc_entry, r_offset) == 0 &&
                  offsetof(elf_reloc_entry, r_info) == 8 && offsetof(elf_reloc_entry, r_addend) == 16,
              "an internal record has the layout of a 64-bit RELA record");

// Whether the records of `header` are, byte for byte, the internal records they convert
// to: 64-bit RELA records of a little-endian file read on a little-endian host, whole
// records only. Such a table is read straight into the records, without a buffer to
// convert from (the link of many C++ units reads some 130,000 records this way).
bool stored_as_internal(const vexa *input, const elf_backend_data *bed, const elf_section_header *header,
                        unsigned per_external) {
  return std::endian::native == std::endian::little && per_external == 1 &&
         header->sh_entsize == bed->s->sizeof_rela_entry && header->sh_entsize == sizeof(elf_reloc_entry) &&
         header->sh_size % sizeof(elf_reloc_entry) == 0 && bed->s->rela_from_external == vexa_elf64_rela_in &&
         input->target->header_get_u64 == vexa_get_le64 && input->target->header_get_s64 == vexa_get_le_s64;
}

// The records of one relocation table converted one by one, each symbol index checked.
// kOneEach: one internal record for each external one (per_external is 1), which lets the
// clearing of each record go where the conversion fills it anyway. kStored: the records
// were read in place and are only checked.
template <bool kOneEach, typename Convert, bool kStored = false>
bool convert_relocs(vexa *input, vexa_section *section, const unsigned char *bytes, uint64_t size, uint64_t record,
                    elf_reloc_entry *internal, unsigned per_external, unsigned shift, uint64_t symbol_count,
                    Convert convert) {
  if (kOneEach) per_external = 1;
  if constexpr (kStored) {
    // Records read in place are checked as a whole first: the highest index among them
    // against the table's count, four running maxima at a time, rather than a test and a
    // branch for each (a C++ link reads some 1.7 million records). A table that fails goes
    // through the walk below, which names the first record at fault.
    if (shift == 32 && record == sizeof(elf_reloc_entry)) {
      const uint64_t limit = symbol_count != 0 ? symbol_count : 1;
      const uint64_t n = size / record;
      uint64_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
      uint64_t k = 0;
      for (; k + 4 <= n; k += 4) {
        m0 = std::max(m0, internal[k].r_info);
        m1 = std::max(m1, internal[k + 1].r_info);
        m2 = std::max(m2, internal[k + 2].r_info);
        m3 = std::max(m3, internal[k + 3].r_info);
      }
      for (; k < n; ++k) m0 = std::max(m0, internal[k].r_info);
      if ((std::max(std::max(m0, m1), std::max(m2, m3)) >> 32) < limit) return true;
    }
  }
  for (uint64_t at = 0; record != 0 && at + record <= size; at += record, internal += per_external) {
    if (!kStored) {
      std::memset(internal, 0, sizeof(elf_reloc_entry) * per_external);
      convert(input, bytes + at, internal);
    }
    const uint64_t index = internal->r_info >> shift;
    if (symbol_count == 0) {
      if (index != 0) {
        _vexa_report_error(
            "%pB: non-zero symbol index (%#llx) for offset %#llx in section `%pA' when the object file has no symbol table",
            input, static_cast<unsigned long long>(index), static_cast<unsigned long long>(internal->r_offset), section);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
    } else if (index >= symbol_count) {
      _vexa_report_error("%pB: bad reloc symbol index (%#llx >= %#lx) for offset %#llx in section `%pA'", input,
                         static_cast<unsigned long long>(index), static_cast<unsigned long>(symbol_count),
                         static_cast<unsigned long long>(internal->r_offset), section);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
  }
  return true;
}

}  // namespace

bool _vexa_elf_read_relocs_of_header(vexa *input, vexa_section *section, elf_section_header *header, void *buffer,
                                     elf_reloc_entry *internal) {
  const elf_backend_data *bed = elf_backend_of(input);
  elf_file_data *fd = elf_tdata(input);
  if (bed == nullptr || bed->s == nullptr || fd == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const uint64_t size = header->sh_size;
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  const bool as_stored = stored_as_internal(input, bed, header, per_external);
  void *into = as_stored ? static_cast<void *>(internal) : buffer;
  if (size != 0 && vexa_file_read(into, static_cast<int64_t>(size), input) != static_cast<int64_t>(size)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  const elf_section_header &symtab = fd->symtab_hdr;
  const uint64_t symbol_count = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  void (*convert)(vexa *, const unsigned char *, elf_reloc_entry *);
  uint64_t record;
  if (header->sh_entsize == bed->s->sizeof_rel_entry) {
    convert = bed->s->rel_from_external;
    record = bed->s->sizeof_rel_entry;
  } else if (header->sh_entsize == bed->s->sizeof_rela_entry) {
    convert = bed->s->rela_from_external;
    record = bed->s->sizeof_rela_entry;
  } else {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const unsigned shift = bed->s->address_bits == 64 ? 32 : 8;
  const auto *bytes = static_cast<const unsigned char *>(buffer);
  auto unconverted = [](vexa *, const unsigned char *, elf_reloc_entry *) {};
  if (as_stored)
    return convert_relocs<true, decltype(unconverted), true>(input, section, bytes, size, record, internal,
                                                             per_external, shift, symbol_count, unconverted);
  // The 64-bit forms are decoded in the loop itself, the others through the vector.
  uint64_t (*const get_u64)(const void *) = input->target->header_get_u64;
  int64_t (*const get_s64)(const void *) = input->target->header_get_s64;
  if (convert == vexa_elf64_rela_in && per_external == 1)
    return convert_relocs<true>(input, section, bytes, size, record, internal, per_external, shift, symbol_count,
                          [get_u64, get_s64](vexa *, const unsigned char *e, elf_reloc_entry *o) {
                            vexa_elf64_rela_decode(get_u64, get_s64, e, o);
                          });
  if (convert == vexa_elf64_rel_in && per_external == 1)
    return convert_relocs<true>(input, section, bytes, size, record, internal, per_external, shift, symbol_count,
                          [get_u64](vexa *, const unsigned char *e, elf_reloc_entry *o) {
                            vexa_elf64_rel_decode(get_u64, e, o);
                          });
  return convert_relocs<false>(input, section, bytes, size, record, internal, per_external, shift, symbol_count,
                               [convert](vexa *h, const unsigned char *e, elf_reloc_entry *o) { convert(h, e, o); });
}

namespace {

// Records of one relocation header; false when its entry size is neither form.
bool header_records(const elf_backend_data *bed, const elf_section_header *hdr, uint64_t *count) {
  *count = 0;
  if (hdr == nullptr || hdr->sh_size == 0) return true;
  if (hdr->sh_entsize != bed->s->sizeof_rel_entry && hdr->sh_entsize != bed->s->sizeof_rela_entry) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  *count = hdr->sh_size / hdr->sh_entsize;
  return true;
}

// Reads the records of `hdr` through `buffer`, which holds `room` bytes: a buffer smaller
// than the table takes it in pieces of whole records, so that reading a large table needs
// no second block of its size beside the records it fills.
bool read_header(vexa *input, vexa_section *section, elf_section_header *hdr, void *buffer, uint64_t room,
                 elf_reloc_entry *internal, unsigned per_external) {
  if (hdr == nullptr || hdr->sh_size == 0) return true;
  if (vexa_file_seek(input, static_cast<int64_t>(hdr->sh_offset), SEEK_SET) != 0) return false;
  const uint64_t record = hdr->sh_entsize;
  if (room >= hdr->sh_size || record == 0 || room < record)
    return _vexa_elf_read_relocs_of_header(input, section, hdr, buffer, internal);
  const uint64_t piece = room - room % record;
  elf_section_header part = *hdr;
  for (uint64_t done = 0; done < hdr->sh_size;) {
    part.sh_size = hdr->sh_size - done < piece ? hdr->sh_size - done : piece;
    if (!_vexa_elf_read_relocs_of_header(input, section, &part, buffer, internal)) return false;
    internal += part.sh_size / record * per_external;
    done += part.sh_size;
  }
  return true;
}

// The block the records of a section are read through when the caller gives none: one
// per thread, of the largest piece, kept from section to section (a link of many small
// sections took and freed one for each).
constexpr uint64_t kPiece = uint64_t{64} << 10;
struct piece_buffer {
  std::unique_ptr<unsigned char[]> bytes;
  unsigned char *get() {
    if (bytes == nullptr) bytes.reset(new (std::nothrow) unsigned char[kPiece]);
    return bytes.get();
  }
};
thread_local piece_buffer reading_buffer;

}  // namespace

elf_reloc_entry *_vexa_elf_load_section_relocs(vexa *input, vexa_section *section, void *external,
                                               elf_reloc_entry *internal, bool keep) {
  elf_section_data *sd = elf_section_data_of(section);
  if (sd == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  if (sd->relocs != nullptr) return sd->relocs;
  if (section->num_relocs == 0) return nullptr;
  const elf_backend_data *bed = elf_backend_of(input);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  uint64_t rel_count, rela_count;
  if (!header_records(bed, sd->rel.hdr, &rel_count) || !header_records(bed, sd->rela.hdr, &rela_count)) return nullptr;
  // The headers must not describe more records than the section says it has: the buffers
  // are sized by the section's count.
  const uint64_t wanted = uint64_t{section->num_relocs} * per_external;
  if ((rel_count + rela_count) * per_external > wanted) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return nullptr;
  }
  const uint64_t rel_bytes = sd->rel.hdr != nullptr ? sd->rel.hdr->sh_size : 0;
  const uint64_t rela_bytes = sd->rela.hdr != nullptr ? sd->rela.hdr->sh_size : 0;
  const uint64_t readable = vexa_readable_size(input);
  if (rel_bytes > readable || rela_bytes > readable) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return nullptr;
  }
  elf_reloc_entry *records = internal;
  bool pool_block = false;
  bool heap_block = false;
  if (records == nullptr) {
    // Every record the headers hold is cleared as it is read: only those past them (a
    // section that claims more than its headers describe) are cleared here.
    const uint64_t bytes = wanted * sizeof(elf_reloc_entry);
    const uint64_t filled = (rel_count + rela_count) * per_external * sizeof(elf_reloc_entry);
    if (keep) {
      records = static_cast<elf_reloc_entry *>(vexa_pool_alloc(input, bytes));
      pool_block = true;
    } else {
      records = static_cast<elf_reloc_entry *>(vexa_heap_alloc(bytes));
      heap_block = true;
    }
    if (records == nullptr) return nullptr;
    std::memset(reinterpret_cast<unsigned char *>(records) + filled, 0, bytes - filled);
  }
  void *buffer = external;
  void *own_buffer = nullptr;
  uint64_t room = rel_bytes + rela_bytes + 1;
  if (buffer == nullptr) {
    // Tables the file holds whole are read in pieces; any other is read as one block, so
    // that its short read is what fails it, before any record of it is looked at.
    auto within = [&](const elf_section_header *hdr) {
      return hdr == nullptr || (hdr->sh_offset <= readable && hdr->sh_size <= readable - hdr->sh_offset);
    };
    if (room > kPiece && within(sd->rel.hdr) && within(sd->rela.hdr)) room = kPiece;
    if (room <= kPiece) buffer = reading_buffer.get();
    if (buffer == nullptr) buffer = own_buffer = vexa_heap_alloc(room);
    if (buffer == nullptr) {
      if (pool_block) vexa_pool_release(input, records);
      if (heap_block) std::free(records);
      return nullptr;
    }
  }
  const bool ok = read_header(input, section, sd->rel.hdr, buffer, room, records, per_external) &&
                  read_header(input, section, sd->rela.hdr, buffer, room, records + rel_count * per_external,
                              per_external);
  std::free(own_buffer);
  if (!ok) {
    if (pool_block) vexa_pool_release(input, records);
    if (heap_block) std::free(records);
    return nullptr;
  }
  if (keep) sd->relocs = records;
  return records;
}
