// Small helpers shared by the ELF reader's source files: byte-order access
// through the handle's vector (direct for the little-endian routines),
// bounded reads, and checked arithmetic on values that come from a file.
#pragma once

#include <cstdint>
#include <cstring>

#include <vexa/arch.h>
#include <vexa/byte-order.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/vexa.h>

namespace elf_internal {

inline uint64_t hget16(const vexa *h, const void *p) { return vexa_slot_get16(h->target->header_get_u16, p); }
inline uint64_t hget32(const vexa *h, const void *p) { return vexa_slot_get32(h->target->header_get_u32, p); }
inline uint64_t hget64(const vexa *h, const void *p) { return vexa_slot_get64(h->target->header_get_u64, p); }
inline int64_t hget_s32(const vexa *h, const void *p) { return vexa_slot_get_s32(h->target->header_get_s32, p); }
inline int64_t hget_s64(const vexa *h, const void *p) { return vexa_slot_get_s64(h->target->header_get_s64, p); }
inline void hput16(const vexa *h, uint64_t v, void *p) { vexa_slot_put16(h->target->header_put_16, v, p); }
inline void hput32(const vexa *h, uint64_t v, void *p) { vexa_slot_put32(h->target->header_put_32, v, p); }
inline void hput64(const vexa *h, uint64_t v, void *p) { vexa_slot_put64(h->target->header_put_64, v, p); }
inline uint64_t dget16(const vexa *h, const void *p) { return vexa_slot_get16(h->target->data_get_u16, p); }
inline uint64_t dget32(const vexa *h, const void *p) { return vexa_slot_get32(h->target->data_get_u32, p); }
inline uint64_t dget64(const vexa *h, const void *p) { return vexa_slot_get64(h->target->data_get_u64, p); }
inline void dput32(const vexa *h, uint64_t v, void *p) { vexa_slot_put32(h->target->data_put_32, v, p); }
inline void dput64(const vexa *h, uint64_t v, void *p) { vexa_slot_put64(h->target->data_put_64, v, p); }

// The record count of a symbol table of records of sym_size bytes. The count is
// a 32-bit quantity: a table that claims more cannot be read (VEXA_E_TOO_BIG).
inline bool symbol_table_count(const elf_section_header *hdr, uint64_t sym_size, uint32_t *count) {
  const uint64_t wide = hdr->sh_size / sym_size;
  if (wide > UINT32_MAX) {
    vexa_set_error(VEXA_E_TOO_BIG);
    return false;
  }
  *count = static_cast<uint32_t>(wide);
  return true;
}

// a + b, false on overflow.
inline bool add_ok(uint64_t a, uint64_t b, uint64_t *out) {
  return !__builtin_add_overflow(a, b, out);
}
// a * b, false on overflow.
inline bool mul_ok(uint64_t a, uint64_t b, uint64_t *out) {
  return !__builtin_mul_overflow(a, b, out);
}

// Seek to an absolute offset; false with the I/O layer's error on failure.
// Offsets that do not fit the signed file position are refused as truncated.
inline bool seek_to(vexa *h, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  return vexa_file_seek(h, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

// Reads exactly n bytes at the current position. A short read leaves the
// error the I/O layer set (truncated, or a system error); when the layer set
// nothing new the caller still sees "file truncated".
inline bool read_exact(vexa *h, void *buffer, uint64_t n) {
  if (n > static_cast<uint64_t>(INT64_MAX)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  int64_t got = vexa_file_read(buffer, static_cast<int64_t>(n), h);
  if (got == static_cast<int64_t>(n)) return true;
  if (vexa_last_error() != VEXA_E_SYSCALL) vexa_set_error(VEXA_E_TRUNCATED);
  return false;
}

inline bool read_at(vexa *h, uint64_t offset, void *buffer, uint64_t n) {
  return seek_to(h, offset) && read_exact(h, buffer, n);
}

// True when [offset, offset + size) lies inside the readable bytes of the
// file, or when the file size is not known (the read then decides).
inline bool fits_file(vexa *h, uint64_t offset, uint64_t size) {
  uint64_t file_size = vexa_readable_size(h);
  if (file_size == 0) return true;
  uint64_t end;
  return add_ok(offset, size, &end) && end <= file_size;
}

// Ceiling log2 (0 for 0 and 1).
inline unsigned ceil_log2(uint64_t v) {
  if (v <= 1) return 0;
  return 64 - static_cast<unsigned>(__builtin_clzll(v - 1));
}

// Compared a character at a time: most names part from a prefix at their first
// characters, and a section read from an object is tested against a handful of
// prefixes (a call of strncmp and strlen for each was 1 % of a large link).
inline bool starts_with(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix)
    if (*text != *prefix) return false;
  return true;
}

inline const elf_backend_data *backend(const vexa *h) {
  return h->target->back_end;
}

inline elf_file_data *tdata(const vexa *h) {
  return static_cast<elf_file_data *>(h->format_data);
}

inline elf_section_data *secdata(const vexa_section *s) {
  return static_cast<elf_section_data *>(s->format_section_data);
}

// A walk down an output's section list asks, some sections before it reaches them, for the
// records it reads there: the section's own record, its ELF data and its relocation
// headers, three or four places for each section. A relocatable link of many sections
// has hundreds of thousands of each, more than the caches hold, and the walk would wait
// for every one of them. The cursors only read sections the walk has not reached yet, so
// the walk must not free sections.
class section_lookahead {
 public:
  explicit section_lookahead(const vexa_section *first) : far_(first), near_(first) {
    for (int i = 0; i < kFar && far_ != nullptr; ++i) far_ = far_->next_section;
    for (int i = 0; i < kNear && near_ != nullptr; ++i) near_ = near_->next_section;
  }
  // One step of the walk: the section kFar ahead and its ELF data, and the relocation
  // headers of the one kNear ahead (whose ELF data the step kFar - kNear before asked for).
  void step() {
    if (far_ != nullptr) {
      __builtin_prefetch(far_->next_section);
      if (const char *d = static_cast<const char *>(far_->format_section_data)) {
        __builtin_prefetch(d);
        __builtin_prefetch(d + 64);
        __builtin_prefetch(d + 128);
        __builtin_prefetch(d + sizeof(elf_section_data) - 1);
      }
      far_ = far_->next_section;
    }
    if (near_ != nullptr) {
      if (const elf_section_data *d = secdata(near_)) {
        if (d->rel.hdr != nullptr) __builtin_prefetch(d->rel.hdr);
        if (d->rela.hdr != nullptr) __builtin_prefetch(d->rela.hdr);
      }
      near_ = near_->next_section;
    }
  }

 private:
  static constexpr int kFar = 12;
  static constexpr int kNear = 4;
  const vexa_section *far_;
  const vexa_section *near_;
};

// Whether program headers name no physical address: every p_paddr is 0 while
// more than one loadable segment takes memory, so 0 cannot be where each of
// them is loaded. The loader then places the file bytes by p_vaddr alone.
inline bool without_physical_addresses(const elf_segment_header *ph, uint32_t count) {
  uint32_t loads = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (ph[i].p_paddr != 0) return false;
    if (ph[i].p_type == PT_LOAD && ph[i].p_memsz != 0) loads++;
  }
  return loads > 1;
}

// A program header as the loader places it: with p_vaddr standing for a
// physical address the headers do not name.
inline elf_segment_header as_loaded(const elf_segment_header &p, bool without_physical) {
  elf_segment_header q = p;
  if (without_physical) q.p_paddr = q.p_vaddr;
  return q;
}

// An address-significance table of an output that no link makes (a copy): its entries
// name symbols by their output indexes, known only once the symbol table is laid out, so
// the table is kept in memory and placed in the file after the other sections, with the
// size its renumbered entries come to.
inline bool held_address_significance(const elf_section_header *hdr, const vexa_link_info *info) {
  return info == nullptr && hdr->sh_type == SHT_ADDRESS_SIGNIFICANCE && (hdr->sh_flags & SHF_ALLOC) == 0;
}

// Pool copy of a text (null on exhaustion).
// Set while a section is made from a header read from the file: the header
// then gives the section its type and flags, so the new-section hook does not
// look the name up among the special sections only to have that overwritten.
extern thread_local bool making_section_from_header;
char *pool_strdup(vexa *h, const char *text, size_t length);

}  // namespace elf_internal
