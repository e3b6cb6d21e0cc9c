// Section compression with zlib: the "ZLIB" header form and the ELF
// compression header form, read decompressed and written compressed.

#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include <vexa/elf/compress.h>
#include <vexa/services.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// Asked before ELF header data is touched, because this code also serves handles of other formats,
// for which only the "ZLIB" header form applies.
bool is_elf_handle(vexa *h) { return vexa_is_elf(h) && tdata(h) != nullptr; }

// Returns a pointer into the section's ELF header so that callers can both test and change the
// flags; null when the section has no ELF data.
uint64_t *chdr_flags(vexa_section *sec) {
  elf_section_data *sd = secdata(sec);
  return sd != nullptr ? &sd->this_hdr.sh_flags : nullptr;
}

// The owner test matters when a section is asked about through another handle: its flag then
// counts as unset, and the callers fall back to the "ZLIB" form.
bool has_shf_compressed(vexa *h, vexa_section *sec) {
  if (!is_elf_handle(h) || sec == nullptr || sec->owner != h) return false;
  uint64_t *flags = chdr_flags(sec);
  return flags != nullptr && (*flags & SHF_COMPRESSED) != 0;
}

// The largest uncompressed size believed for compressed bytes of the given
// count: zlib cannot expand data by more than about 1032 to 1, so a claim
// beyond that (plus room for the stream overhead) is a lie we refuse before
// allocating anything.
constexpr uint64_t MAX_INFLATE_RATIO = 1032;
bool plausible_size(uint64_t compressed, uint64_t uncompressed) {
  // For 100 stored bytes the bound is (100 + 64) * 1032 = 169248. If the product overflows 64
  // bits, no 64-bit claim can exceed the bound, so the size is accepted.
  uint64_t bound;
  if (__builtin_mul_overflow(compressed + 64, MAX_INFLATE_RATIO, &bound)) return true;
  return uncompressed <= bound;
}

// Reads the first n bytes of a section as stored, whatever its state.
bool read_stored_head(vexa *h, vexa_section *sec, uint8_t *buffer, unsigned n) {
  // With the state set to NONE the fetch takes the path for plain contents. The old state is put
  // back whether or not the read succeeds.
  unsigned state = sec->compression_state;
  sec->compression_state = COMPRESS_SECTION_NONE;
  bool ok = vexa_section_fetch_contents(h, sec, buffer, 0, n);
  sec->compression_state = state;
  return ok;
}

}  // namespace

// Succeeds only if exactly out_size bytes come out. Several zlib streams may follow one another in
// the input, and input left over once the output is full is ignored. Empty input can satisfy only
// an out_size of 0.
bool _vexa_zlib_inflate_all(const uint8_t *in, uint64_t in_size, uint8_t *out,
                            uint64_t out_size) {
  z_stream strm{};
  if (inflateInit(&strm) != Z_OK) return false;
  uint64_t in_left = in_size, out_done = 0;
  bool ok = true;
  const uint8_t *next_in = in;
  while (in_left > 0 && out_done < out_size) {
    strm.next_in = const_cast<Bytef *>(next_in);
    // zlib counts in 32-bit uInt, so input and output are both offered in windows of at most
    // UINT32_MAX bytes and the 64-bit totals are kept here.
    strm.avail_in = in_left > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(in_left);
    strm.next_out = out + out_done;
    uint64_t room = out_size - out_done;
    strm.avail_out = room > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(room);
    uInt avail_in_before = strm.avail_in, avail_out_before = strm.avail_out;
    int rc = inflate(&strm, Z_FINISH);
    // inflate lowers both avail fields by what it used and produced; the differences move the
    // 64-bit positions on, and the next round sets up its windows from them.
    uint64_t used = avail_in_before - strm.avail_in;
    uint64_t made = avail_out_before - strm.avail_out;
    next_in += used;
    in_left -= used;
    out_done += made;
    // Going on requires progress in this round as well as input and room left. Without the
    // progress test, a stream that is stuck would loop forever. A stream cut off before its end
    // marker and checksum also lands in the error branch.
    if (rc != Z_STREAM_END) {
      // A stream longer than 4 GiB is fed in pieces; anything else is an error.
      if ((rc == Z_OK || rc == Z_BUF_ERROR) && (used != 0 || made != 0) &&
          (in_left > 0 && out_done < out_size))
        continue;
      ok = false;
      break;
    }
    // One stream has ended but output is still expected or input is left. The reset readies the
    // decoder for a following stream without a new inflateInit.
    if (inflateReset(&strm) != Z_OK) {
      ok = false;
      break;
    }
  }
  if (inflateEnd(&strm) != Z_OK) ok = false;
  return ok && out_done == out_size;
}

// With a section, this tells which header its stored bytes carry, going by SHF_COMPRESSED; with a
// null section, which header the handle is set to write. A result of 0 does not mean uncompressed:
// the section may still use the "ZLIB" form, which callers check for themselves.
unsigned vexa_gabi_chdr_size(vexa *h, vexa_section *sec) {
  if (!is_elf_handle(h)) return 0;
  bool wanted = sec != nullptr ? has_shf_compressed(h, sec)
                               : (h->file_flags & FILE_COMPRESS_GABI) != 0;
  if (!wanted) return 0;
  return elf_address_bits(h) == 64 ? ELF64_CHDR_SIZE : ELF32_CHDR_SIZE;
}

// Reads the header in the handle's byte order and leaves both outputs untouched on failure. The
// 64-bit form has a reserved word after the type, so its size sits at offset 8 and its alignment
// at 16, against 4 and 8 in the 32-bit form.
bool vexa_parse_gabi_chdr(vexa *h, const uint8_t *hdr, vexa_section *sec, uint64_t *size,
                          unsigned *align_power) {
  if (!has_shf_compressed(h, sec)) return false;
  uint32_t type;
  uint64_t ch_size, ch_align;
  if (elf_address_bits(h) == 64) {
    type = static_cast<uint32_t>(dget32(h, hdr));
    ch_size = dget64(h, hdr + 8);
    ch_align = dget64(h, hdr + 16);
  } else {
    type = static_cast<uint32_t>(dget32(h, hdr));
    ch_size = dget32(h, hdr + 4);
    ch_align = dget32(h, hdr + 8);
  }
  // x & (x - 1) is zero only for powers of two and for 0: 8 & 7 is 0, while 12 & 11 is 8 and the
  // header is refused.
  if (type != ELFCOMPRESS_ZLIB || (ch_align & (ch_align - 1)) != 0) return false;
  *size = ch_size;
  *align_power = vexa_ceil_log2(ch_align);
  return true;
}

// True with *header_size 0 means the "ZLIB" form, a positive value the ELF header of that size,
// and -1 a section flagged as compressed whose ELF header is not usable. The outputs are preset
// for a plain section, so they are filled in on a false return too.
bool vexa_is_section_compressed_with_header(vexa *h, vexa_section *sec, int *header_size,
                                            uint64_t *uncompressed_size,
                                            unsigned *alignment_power) {
  unsigned hsize = vexa_gabi_chdr_size(h, sec);
  // head below has room for the larger ELF header only, so any bigger size must stop here before
  // the read.
  if (hsize > ELF64_CHDR_SIZE) _vexa_fatal_abort(__FILE__, __LINE__, __func__);
  *uncompressed_size = sec->size;
  *alignment_power = 0;
  *header_size = static_cast<int>(hsize);
  uint8_t head[ELF64_CHDR_SIZE];
  unsigned want = hsize != 0 ? hsize : VEXA_ZLIB_HEADER_SIZE;
  if (!read_stored_head(h, sec, head, want)) return false;
  if (hsize > 0) {
    if (!vexa_parse_gabi_chdr(h, head, sec, uncompressed_size, alignment_power))
      *header_size = -1;
    return true;
  }
  // The "ZLIB" form is the four letters followed by the uncompressed size as a big-endian 64-bit
  // number, whatever byte order the file has.
  if (std::memcmp(head, "ZLIB", 4) != 0) return false;
  // A string table that happens to start with the word.
  if (std::strcmp(sec->name, ".debug_str") == 0 && head[4] >= 0x20 && head[4] < 0x7f)
    return false;
  *uncompressed_size = vexa_get_be64(head + 4);
  return true;
}

bool vexa_section_is_compressed(vexa *h, vexa_section *sec) {
  int header_size;
  uint64_t size;
  unsigned power;
  // Narrower than the call it wraps: an unusable ELF header (-1) and an uncompressed size of 0
  // both count as not compressed.
  return vexa_is_section_compressed_with_header(h, sec, &header_size, &size, &power) &&
         header_size >= 0 && size > 0;
}

// Only reads the header; the data is inflated later by vexa_get_full_section_contents. Afterwards
// size is the uncompressed size and packed_size the stored one, so code that asks for the size
// sees what it will receive.
bool vexa_init_section_decompress_status(vexa *h, vexa_section *sec) {
  unsigned hsize = vexa_gabi_chdr_size(h, sec);
  if (hsize > ELF64_CHDR_SIZE) _vexa_fatal_abort(__FILE__, __LINE__, __func__);
  uint8_t head[ELF64_CHDR_SIZE];
  unsigned want = hsize != 0 ? hsize : VEXA_ZLIB_HEADER_SIZE;
  // These conditions make sure the sizes are swapped only once. On a section already sized, the
  // uncompressed size would be recorded as the stored one.
  if (sec->raw_size != 0 || sec->contents != nullptr ||
      sec->compression_state != COMPRESS_SECTION_NONE || !read_stored_head(h, sec, head, want)) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  uint64_t size;
  unsigned power = 0;
  if (hsize == 0) {
    if (std::memcmp(head, "ZLIB", 4) != 0) {
      vexa_set_error(VEXA_E_WRONG_FORMAT);
      return false;
    }
    size = vexa_get_be64(head + 4);
  } else if (!vexa_parse_gabi_chdr(h, head, sec, &size, &power)) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  // Refuse an uncompressed size the stored bytes could never produce.
  if (!plausible_size(sec->size, size)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  // packed_size must be saved before size is overwritten, since this is the only record of how
  // many bytes to read from the file.
  sec->packed_size = sec->size;
  sec->size = size;
  sec->align_log2 = power;
  sec->compression_state = DECOMPRESS_SECTION_SIZED;
  return true;
}

// *buffer is either null, in which case a malloc block is returned that the caller must free, or
// the caller's own block with room for the full size. On failure it is left unchanged and only a
// block allocated here is freed. An empty section sets it to null even if a block was given, so
// keep a separate pointer to that block.
bool vexa_get_full_section_contents(vexa *h, vexa_section *sec, uint8_t **buffer) {
  // raw_size, when set, is the section's size in the input before it was changed, so reading goes
  // by it; a handle being written uses the current size.
  uint64_t size = (h->direction != VEXA_DIR_WRITE && sec->raw_size != 0) ? sec->raw_size
                                                                          : sec->size;
  if (size == 0) {
    *buffer = nullptr;
    return true;
  }
  uint8_t *given = *buffer;
  switch (sec->compression_state) {
    case COMPRESS_SECTION_NONE: {
      uint64_t file_size = vexa_file_size(h);
      // Catches a corrupt size before a huge allocation. It applies only to contents that come
      // from the file and only when memory is to be allocated here.
      if (given == nullptr && file_size != 0 && file_size < size &&
          !(sec->flags & LINKER_MADE) && (sec->flags & CONTENTS)) {
        vexa_set_error(VEXA_E_NO_MEMORY);
        _vexa_report_error(
            "error: %pB(%pA) section size (%#llx bytes) is larger than file size (%#llx bytes)",
            h, sec, static_cast<unsigned long long>(size),
            static_cast<unsigned long long>(file_size));
        return false;
      }
      uint8_t *out = given;
      if (out == nullptr) {
        out = static_cast<uint8_t *>(std::malloc(size));
        if (out == nullptr) {
          vexa_set_error(VEXA_E_NO_MEMORY);
          _vexa_report_error("error: %pB(%pA) is too large (%#llx bytes)", h, sec,
                             static_cast<unsigned long long>(size));
          return false;
        }
      }
      if (!vexa_section_fetch_contents(h, sec, out, 0, size)) {
        if (given == nullptr) std::free(out);
        return false;
      }
      *buffer = out;
      return true;
    }
    case DECOMPRESS_SECTION_SIZED: {
      uint64_t packed = sec->packed_size;
      if (!fits_file(h, static_cast<uint64_t>(sec->file_position), packed)) {
        vexa_set_error(VEXA_E_TRUNCATED);
        return false;
      }
      // malloc(0) may return null, which would look like a lack of memory.
      auto stored = static_cast<uint8_t *>(std::malloc(packed ? packed : 1));
      if (stored == nullptr) {
        vexa_set_error(VEXA_E_NO_MEMORY);
        return false;
      }
      // The fetch works by the section's size and state, so the section poses for one call as a
      // plain one of packed bytes. The three fields are restored before the result is looked at,
      // so a failed read leaves the section as it was.
      uint64_t saved_raw = sec->raw_size, saved_size = sec->size;
      sec->raw_size = 0;
      sec->size = packed;
      sec->compression_state = COMPRESS_SECTION_NONE;
      bool ok = vexa_section_fetch_contents(h, sec, stored, 0, packed);
      sec->raw_size = saved_raw;
      sec->size = saved_size;
      sec->compression_state = DECOMPRESS_SECTION_SIZED;
      if (!ok) {
        std::free(stored);
        return false;
      }
      uint8_t *out = given;
      if (out == nullptr) {
        out = static_cast<uint8_t *>(std::malloc(size));
        if (out == nullptr) {
          std::free(stored);
          vexa_set_error(VEXA_E_NO_MEMORY);
          return false;
        }
      }
      // Picks the same header form that vexa_init_section_decompress_status recognised, as both go
      // by the section's SHF_COMPRESSED flag. That flag must not change between the two calls.
      unsigned skip = vexa_gabi_chdr_size(h, sec);
      if (skip == 0) skip = VEXA_ZLIB_HEADER_SIZE;
      ok = packed >= skip && _vexa_zlib_inflate_all(stored + skip, packed - skip, out, size);
      std::free(stored);
      if (!ok) {
        if (given == nullptr) std::free(out);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      *buffer = out;
      return true;
    }
    case COMPRESS_SECTION_DONE: {
      if (sec->contents == nullptr) return false;
      uint8_t *out = given;
      if (out == nullptr) {
        out = static_cast<uint8_t *>(std::malloc(size));
        if (out == nullptr) {
          vexa_set_error(VEXA_E_NO_MEMORY);
          return false;
        }
      }
      // The caller may pass the section's own contents block, and memcpy must not be given
      // overlapping ranges.
      if (out != sec->contents) std::memcpy(out, sec->contents, size);
      *buffer = out;
      return true;
    }
    default:
      _vexa_fatal_abort(__FILE__, __LINE__, __func__);
  }
}

// Hands the section an uncompressed buffer to keep. Moving a sized section to DONE makes later
// reads copy from contents instead of inflating the file's bytes again; size already holds the
// uncompressed size. The buffer is stored, not copied, so it must live as long as the section uses
// it.
void vexa_keep_section_contents(vexa_section *sec, uint8_t *buffer) {
  if (sec->compression_state == DECOMPRESS_SECTION_SIZED)
    sec->compression_state = COMPRESS_SECTION_DONE;
  sec->contents = buffer;
  sec->flags |= MEMORY_CONTENTS;
}

// On entry sec->size must still be the uncompressed size, as it goes into the header; callers set
// the stored size afterwards. The section's alignment also goes into the ELF form and is then
// replaced, so a second call would record the wrong one.
void vexa_update_compression_header(vexa *h, uint8_t *dest, vexa_section *sec) {
  if (!(h->file_flags & FILE_COMPRESS_DEBUG)) _vexa_fatal_abort(__FILE__, __LINE__, __func__);
  if (is_elf_handle(h)) {
    uint64_t *flags = chdr_flags(sec);
    if (h->file_flags & FILE_COMPRESS_GABI) {
      if (flags != nullptr) *flags |= SHF_COMPRESSED;
      if (elf_address_bits(h) == 64) {
        dput32(h, ELFCOMPRESS_ZLIB, dest);
        dput32(h, 0, dest + 4);
        dput64(h, sec->size, dest + 8);
        dput64(h, uint64_t{1} << sec->align_log2, dest + 16);
        // The section now has to be aligned for its header's fields: 2**3 for the 64-bit ones and
        // 2**2 for the 32-bit ones. The "ZLIB" form needs no alignment.
        sec->align_log2 = 3;
      } else {
        dput32(h, ELFCOMPRESS_ZLIB, dest);
        dput32(h, sec->size, dest + 4);
        dput32(h, uint64_t{1} << sec->align_log2, dest + 8);
        sec->align_log2 = 2;
      }
      return;
    }
    // A section that arrived with the ELF header but leaves with the "ZLIB" one must lose the
    // flag, or readers would parse the letters as an ELF header.
    if (flags != nullptr) *flags &= ~SHF_COMPRESSED;
  }
  std::memcpy(dest, "ZLIB", 4);
  vexa_put_be64(sec->size, dest + 4);
  sec->align_log2 = 0;
}

// Returns 0 on failure, and buffer then still belongs to the caller. On success buffer is freed,
// so it must come from malloc, and sec->contents points into the handle's pool. Success does not
// mean compressed: data that would not shrink is kept plain, so sec->size must be read afresh.
uint64_t vexa_compress_section_contents(vexa *h, vexa_section *sec, uint8_t *buffer,
                                        uint64_t size) {
  unsigned out_head = vexa_gabi_chdr_size(h, nullptr);
  if (out_head == 0) out_head = VEXA_ZLIB_HEADER_SIZE;
  int in_head = 0;
  uint64_t old_size = 0;
  unsigned old_power = 0;
  // A handle opened for writing hands over the uncompressed bytes it collected; the file
  // holds nothing of the section yet that could be asked whether it is compressed.
  bool compressed = h->direction != VEXA_DIR_WRITE &&
                    vexa_is_section_compressed_with_header(h, sec, &in_head, &old_size, &old_power);
  uint8_t *result;
  uint64_t total;
  if (compressed) {
    if (in_head < 0) _vexa_fatal_abort(__FILE__, __LINE__, __func__);
    uint64_t skip = in_head == 0 ? VEXA_ZLIB_HEADER_SIZE : static_cast<uint64_t>(in_head);
    if (size < skip) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return 0;
    }
    uint64_t z = size - skip;
    // Input that is already compressed only has its header exchanged, if that still saves space.
    // With 95 bytes of zlib data and a 12-byte header, 107 exceeds an uncompressed size of 100, so
    // the data is inflated instead.
    if (old_size < z + out_head) {
      // The other header form would not pay: store the section decompressed.
      if (!plausible_size(z, old_size)) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return 0;
      }
      auto out = static_cast<uint8_t *>(vexa_pool_alloc(h, old_size));
      if (out == nullptr) return 0;
      if (!_vexa_zlib_inflate_all(buffer + skip, z, out, old_size)) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return 0;
      }
      std::free(buffer);
      sec->size = old_size;
      sec->contents = out;
      sec->align_log2 = old_power;
      sec->compression_state = COMPRESS_SECTION_DONE;
      return old_size;
    }
    total = z + out_head;
    result = static_cast<uint8_t *>(vexa_pool_alloc(h, total));
    if (result == nullptr) return 0;
    // The header writer takes the uncompressed size from the section, so it is set for that call
    // and replaced by total at the end.
    sec->size = old_size;
    vexa_update_compression_header(h, result, sec);
    std::memmove(result + out_head, buffer + skip, z);
  } else {
    // compressBound gives the worst case for this input size, so compress cannot run out of room;
    // the unused tail stays in the pool block.
    uLong bound = compressBound(static_cast<uLong>(size));
    result = static_cast<uint8_t *>(vexa_pool_alloc(h, uint64_t{bound} + out_head));
    if (result == nullptr) return 0;
    uLongf zlen = bound;
    if (compress(result + out_head, &zlen, buffer, static_cast<uLong>(size)) != Z_OK) {
      vexa_pool_release(h, result);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return 0;
    }
    // The header counts as well: 60 bytes that shrink to 40 are stored compressed behind a 12-byte
    // header (52), but kept plain when the header takes 24 (64).
    if (out_head + uint64_t{zlen} >= size) {
      // Not worth it: the section keeps its bytes. They move into the pool
      // like every other contents block of the handle, so that nobody has
      // to remember to free a heap block at close.
      vexa_pool_release(h, result);
      auto kept = static_cast<uint8_t *>(vexa_pool_alloc(h, size));
      if (kept == nullptr) return 0;
      std::memcpy(kept, buffer, size);
      std::free(buffer);
      sec->compression_state = COMPRESS_SECTION_NONE;
      sec->contents = kept;
      return size;
    }
    total = out_head + zlen;
    vexa_update_compression_header(h, result, sec);
  }
  std::free(buffer);
  sec->contents = result;
  sec->size = total;
  sec->compression_state = COMPRESS_SECTION_DONE;
  return size;
}

// For handles opened for reading. The state is NONE, so the fetch returns the bytes as stored; if
// they are already compressed, vexa_compress_section_contents finds out from their header.
bool vexa_start_section_compression(vexa *h, vexa_section *sec) {
  if (h->direction != VEXA_DIR_READ || sec->size == 0 || sec->raw_size != 0 ||
      sec->contents != nullptr || sec->compression_state != COMPRESS_SECTION_NONE) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  uint8_t *buffer = nullptr;
  if (!vexa_get_full_section_contents(h, sec, &buffer)) return false;
  return vexa_compress_section_contents(h, sec, buffer, sec->size) != 0;
}

// The counterpart for handles opened for writing: the caller supplies the uncompressed bytes,
// sec->size of them, in a malloc block that is freed on success.
bool vexa_compress_section_buffer(vexa *h, vexa_section *sec, uint8_t *buffer) {
  if (h->direction != VEXA_DIR_WRITE || sec->size == 0 || buffer == nullptr ||
      sec->contents != nullptr || sec->packed_size != 0 ||
      sec->compression_state != COMPRESS_SECTION_NONE) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  return vexa_compress_section_contents(h, sec, buffer, sec->size) != 0;
}

namespace {

bool classes_differ(vexa *in, vexa *out) {
  return is_elf_handle(in) && is_elf_handle(out) && elf_address_bits(in) != elf_address_bits(out);
}

}  // namespace

// Gives the size that vexa_class_convert_contents will arrive at, so the two must make the same
// choices in the same order. A compressed 32-bit section of 112 bytes becomes 124, because its
// header grows from 12 to 24 bytes. The "ZLIB" form is the same in both classes.
uint64_t vexa_class_converted_size(vexa *in, vexa_section *sec, vexa *out, uint64_t size) {
  if (!classes_differ(in, out)) return size;
  if (starts_with(sec->name, ".note.gnu.property"))
    return _vexa_elf_property_note_converted_size(in, out);
  // The section goes out uncompressed, so there is no compression header to resize.
  if (in->file_flags & FILE_DECOMPRESS_DEBUG) return size;
  unsigned head = vexa_gabi_chdr_size(in, sec);
  if (head == ELF32_CHDR_SIZE) return size + 12;
  if (head == ELF64_CHDR_SIZE) return size - 12;
  return size;
}

// *buffer must be a malloc block, as growing the header replaces it and frees the old one. When
// nothing needs converting, the call returns true and leaves buffer and size alone.
bool vexa_class_convert_contents(vexa *in, vexa_section *sec, vexa *out, uint8_t **buffer,
                                 uint64_t *size) {
  if (!classes_differ(in, out)) return true;
  if (starts_with(sec->name, ".note.gnu.property"))
    return _vexa_elf_property_note_convert_contents(in, sec, out, buffer, size);
  if (in->file_flags & FILE_DECOMPRESS_DEBUG) return true;
  unsigned head = vexa_gabi_chdr_size(in, sec);
  if (head == 0) return true;
  uint64_t have = (in->direction != VEXA_DIR_WRITE && sec->raw_size != 0) ? sec->raw_size
                                                                          : sec->size;
  unsigned opb = vexa_section_octets_per_byte(in, sec);
  if (opb == 0) opb = 1;
  // The section size counts target bytes, while the header and the buffer are measured in octets.
  have *= opb;
  if (have < head || *buffer == nullptr) return false;
  uint8_t *c = *buffer;
  if (head == ELF32_CHDR_SIZE) {
    uint64_t ch_size = dget32(in, c + 4), ch_align = dget32(in, c + 8);
    auto fresh = static_cast<uint8_t *>(std::malloc(have + 12));
    if (fresh == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    // Fields are read in the input's byte order and written in the output's, so a change of byte
    // order is handled along with the class.
    dput32(out, ELFCOMPRESS_ZLIB, fresh);
    dput32(out, 0, fresh + 4);
    dput64(out, ch_size, fresh + 8);
    dput64(out, ch_align, fresh + 16);
    std::memcpy(fresh + ELF64_CHDR_SIZE, c + ELF32_CHDR_SIZE, have - ELF32_CHDR_SIZE);
    std::free(c);
    *buffer = fresh;
    *size = have + 12;
    return true;
  }
  // Both fields must be read first: the shorter header is written over the same bytes, and its
  // alignment field at offset 8 covers the old size.
  uint64_t ch_size = dget64(in, c + 8), ch_align = dget64(in, c + 16);
  dput32(out, ELFCOMPRESS_ZLIB, c);
  dput32(out, ch_size, c + 4);
  dput32(out, ch_align, c + 8);
  // The data moves down by 12 bytes within the same block, so the ranges can overlap and memcpy
  // would not do. The block keeps its old length; only *size shrinks.
  std::memmove(c + ELF32_CHDR_SIZE, c + ELF64_CHDR_SIZE, have - ELF64_CHDR_SIZE);
  *size = have - 12;
  return true;
}
