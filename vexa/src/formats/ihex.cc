// The "ihex" format: Intel Hex records with 16-bit addresses plus segment,
// linear-base and start-address records. Contiguous data records read back as
// one section each; output collects the loadable bytes and writes them as
// data records of at most 16 bytes that never cross a 64 KiB boundary.
#include <cstdio>
#include <cstring>
#include <vector>

#include <vexa/arch.h>
#include <vexa/archive/archive.h>
#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

#include "textfmt.h"
#include "textrec.h"

namespace {

// Limits output only. The reader takes whatever length a record's count byte gives, up to 255
// bytes.
constexpr unsigned kMaxRecordData = 16;

// LINE is the scan's count of line feeds, starting from 1. Reporting also sets the bad-value
// error, so a caller needs only to return false.
void report_bad_char(vexa *handle, unsigned line, int c)
{
  char shown[8];
  _vexa_text_show_char(shown, c);
  _vexa_report_error("%pB:%d: unexpected character `%s' in Intel Hex file", handle,
                     static_cast<int>(line), shown);
  vexa_set_error(VEXA_E_BAD_VALUE);
}

// Index of the first byte of TEXT that is no hex digit, or -1.
long first_non_hex(const char *text, size_t length)
{
  // An empty TEXT gives -1, so the data field of a zero-length record passes as good hex.
  for (size_t i = 0; i < length; i++)
    if (!_vexa_is_hex_digit(static_cast<unsigned char>(text[i])))
      return static_cast<long>(i);
  return -1;
}

// Reads the records once, checks them and turns runs of data into sections. A section gets an
// address, a size and a file position here; its bytes are decoded later by ihex_read_section. True
// means an end record was met or the input ended cleanly.
bool scan(vexa *handle)
{
  _vexa_text_reader in(handle, 0);
  // Built up from start records (types 3 and 5); the end record's address is a fallback.
  uint64_t start = 0;
  uint64_t linear_base = 0;
  uint64_t segment_base = 0;
  // The section that the next data record may extend. Base and start records clear it, so a
  // section's data records have no record of another type between them, which ihex_read_section
  // relies on.
  vexa_section *current = nullptr;
  unsigned line = 1;
  char head[8];
  std::vector<char> body;
  std::vector<unsigned char> bytes;

  for (;;) {
    // Taken before the colon is read, because ihex_read_section starts at this position and
    // expects to find the colon there.
    uint64_t record_offset = in.offset();
    int c = in.get();
    if (c < 0)
      break;
    if (c == '\r')
      continue;
    if (c == '\n') {
      line++;
      continue;
    }
    if (c != ':') {
      report_bad_char(handle, line, c);
      return false;
    }
    // Eight digits follow the colon: two for the byte count, four for the address and two for the
    // type.
    if (!in.read(head, 8))
      return false;
    long bad = first_non_hex(head, 8);
    if (bad >= 0) {
      report_bad_char(handle, line, static_cast<unsigned char>(head[bad]));
      return false;
    }
    unsigned count = _vexa_hex_byte(head);
    unsigned address = (_vexa_hex_byte(head + 2) << 8) | _vexa_hex_byte(head + 4);
    unsigned type = _vexa_hex_byte(head + 6);
    // Two digits per data byte plus two for the checksum: a count of 16 needs 34 characters.
    body.resize(2 * count + 2);
    if (!in.read(body.data(), body.size()))
      return false;
    bad = first_non_hex(body.data(), body.size());
    if (bad >= 0) {
      report_bad_char(handle, line, static_cast<unsigned char>(body[bad]));
      return false;
    }
    bytes.resize(count);
    // The checksum covers the count, both address bytes taken singly, the type and the data. For
    // ":0100000055AA" the sum is 0x01 + 0x55 = 0x56, and 0x100 - 0x56 gives the expected 0xAA.
    unsigned sum = count + (address >> 8) + (address & 0xff) + type;
    for (unsigned i = 0; i < count; i++) {
      bytes[i] = static_cast<unsigned char>(_vexa_hex_byte(body.data() + 2 * i));
      sum += bytes[i];
    }
    // The outer mask turns 0x100 into 0 when the low byte of the sum is already zero.
    unsigned expected = (0x100 - (sum & 0xff)) & 0xff;
    unsigned found = _vexa_hex_byte(body.data() + 2 * count);
    if (expected != found) {
      _vexa_report_error("%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)", handle, line,
                         expected, found);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }

    switch (type) {
    case 0: {
      // Both bases count at once. With a linear base of 0x08000000, no segment base and a record
      // address of 0x0100, the data lies at 0x08000100.
      uint64_t full = linear_base + segment_base + address;
      // A record that starts just where the current section ends extends it. Otherwise it opens a
      // new section, unless it is empty, in which case it leaves no trace.
      if (current != nullptr && current->address + current->size == full) {
        current->size += count;
      } else if (count > 0) {
        char name[32];
        std::snprintf(name, sizeof name, ".sec%u", handle->num_sections + 1);
        size_t len = std::strlen(name) + 1;
        // The section needs a name that outlives this stack buffer, so it is copied to the
        // handle's pool.
        char *copy = static_cast<char *>(vexa_pool_alloc(handle, len));
        if (copy == nullptr)
          return false;
        std::memcpy(copy, name, len);
        vexa_section *s = vexa_add_new_section_flags(handle, copy, ALLOC | LOAD | CONTENTS);
        if (s == nullptr)
          return false;
        s->address = s->load_address = full;
        s->size = count;
        // Points at the first record's colon, not at its data, since the data is still hex text in
        // the file.
        s->file_position = static_cast<int64_t>(record_offset);
        current = s;
      }
      break;
    }
    case 1:
      // The end record's own address counts only if no earlier record gave a nonzero start.
      // Scanning stops here, so text after the end record is not looked at.
      if (start == 0)
        start = address;
      handle->entry_address = start;
      return true;
    case 2:
      if (count != 2) {
        _vexa_report_error("%pB:%u: bad extended address record length in Intel Hex file", handle, line);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      // The two bytes are a paragraph number, hence the shift by 4: bytes 10 00 give a base of
      // 0x10000.
      segment_base = ((static_cast<uint64_t>(bytes[0]) << 8) | bytes[1]) << 4;
      current = nullptr;
      break;
    case 3:
      if (count != 4) {
        _vexa_report_error("%pB:%u: bad extended start address length in Intel Hex file", handle, line);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      // A segment and an offset, each of two bytes. Starting from zero, bytes 12 34 00 10 give
      // 0x12340 + 0x10 = 0x12350.
      start += (((static_cast<uint64_t>(bytes[0]) << 8) | bytes[1]) << 4) +
               ((static_cast<uint64_t>(bytes[2]) << 8) | bytes[3]);
      current = nullptr;
      break;
    case 4:
      if (count != 2) {
        _vexa_report_error("%pB:%u: bad extended linear address record length in Intel Hex file", handle,
                           line);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      // The bytes are the upper half of a 32-bit address: 08 00 gives 0x08000000.
      linear_base = ((static_cast<uint64_t>(bytes[0]) << 8) | bytes[1]) << 16;
      current = nullptr;
      break;
    case 5:
      if (count != 2 && count != 4) {
        _vexa_report_error("%pB:%u: bad extended linear start address length in Intel Hex file", handle,
                           line);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      // Four bytes are a whole address and replace the start; two bytes are an upper half and are
      // added to what is there.
      if (count == 4)
        start = (static_cast<uint64_t>(bytes[0]) << 24) | (static_cast<uint64_t>(bytes[1]) << 16) |
                (static_cast<uint64_t>(bytes[2]) << 8) | bytes[3];
      else
        start += ((static_cast<uint64_t>(bytes[0]) << 8) | bytes[1]) << 16;
      current = nullptr;
      break;
    default:
      _vexa_report_error("%pB:%u: unrecognized ihex type %u in Intel Hex file", handle, line, type);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
  }
  // Reached when the input stops without an end record. That is accepted as long as the reader
  // came to a clean end.
  handle->entry_address = start;
  return in.clean_end();
}

}  // namespace

// Gives the handle an empty chunk list. ihex_write_section_bytes fills it and ihex_write_file
// walks it, so this has to run before either of them has data to handle.
bool ihex_prepare_object(vexa *handle)
{
  auto *list = static_cast<_vexa_chunk_list *>(vexa_pool_zalloc(handle, sizeof(_vexa_chunk_list)));
  if (list == nullptr)
    return false;
  handle->format_data = list;
  return true;
}

// Looks at the first nine characters to turn away other files cheaply, then runs the full scan. On
// failure after that point, format_data goes back to its earlier value, so another format can be
// tried.
vexa_probe_cleanup ihex_probe(vexa *handle)
{
  char head[9];
  if (vexa_file_seek(handle, 0, SEEK_SET) != 0)
    return nullptr;
  // Cleared so that the test after a short read sees this read's error and not an older one.
  vexa_set_error(VEXA_E_NONE);
  if (vexa_file_read(head, 9, handle) != 9) {
    // A file too short for one record head is simply another format. Other errors, such as a
    // failed read, are left in place for the caller.
    if (vexa_last_error() == VEXA_E_TRUNCATED || vexa_last_error() == VEXA_E_NONE ||
        (handle->member_info != nullptr && vexa_last_error() == VEXA_E_INVALID_OPERATION))
      vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  // The digits are checked before the type is decoded from them. Types above 5 are not known to
  // the scan either.
  if (head[0] != ':' || first_non_hex(head + 1, 8) >= 0 || _vexa_hex_byte(head + 7) > 5) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  void *previous = handle->format_data;
  if (!ihex_prepare_object(handle)) {
    handle->format_data = previous;
    return nullptr;
  }
  if (!scan(handle)) {
    // The list is released only if this probe installed it; the earlier format_data belongs to
    // someone else.
    if (handle->format_data != previous)
      vexa_pool_release(handle, handle->format_data);
    handle->format_data = previous;
    return nullptr;
  }
  return _vexa_probe_cleanup_none;
}

// The first read decodes the whole section into a pool buffer, and later reads copy from that. The
// section must come from the scan, which set its file position and size.
bool ihex_read_section(vexa *handle, vexa_section *section, void *buffer, uint64_t offset, uint64_t count)
{
  if (count == 0)
    return true;
  // Testing OFFSET first keeps the subtraction from wrapping. For a size of 16 and an offset of
  // 10, a count of up to 6 passes.
  if (offset > section->size || count > section->size - offset) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (section->format_section_data == nullptr) {
    auto *cache = static_cast<unsigned char *>(vexa_pool_alloc(handle, section->size));
    if (cache == nullptr)
      return false;
    _vexa_text_reader in(handle, static_cast<uint64_t>(section->file_position));
    uint64_t have = 0;
    std::vector<char> digits;
    while (have < section->size) {
      int c = in.get();
      if (c < 0) {
        _vexa_report_error("%pB: bad section length in ihex_read_section", handle);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      if (c == '\r' || c == '\n')
        continue;
      if (c != ':') {
        // The scan checked every character once; a change now is an internal
        // inconsistency (the file changed under us).
        _vexa_assertion_failed(__FILE__, __LINE__);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      char head[8];
      if (!in.read(head, 8) || first_non_hex(head, 8) >= 0) {
        _vexa_report_error("%pB: bad section length in ihex_read_section", handle);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      unsigned n = _vexa_hex_byte(head);
      // The scan ends a section at a record of another type, so nothing but data records should
      // turn up before the section is full.
      if (_vexa_hex_byte(head + 6) != 0) {
        _vexa_report_error("%pB: internal error in ihex_read_section", handle);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      digits.resize(2 * n);
      if (!in.read(digits.data(), digits.size()) || first_non_hex(digits.data(), digits.size()) >= 0) {
        _vexa_report_error("%pB: bad section length in ihex_read_section", handle);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      for (unsigned i = 0; i < n && have < section->size; i++)
        cache[have++] = static_cast<unsigned char>(_vexa_hex_byte(digits.data() + 2 * i));
      // The checksum digits are stepped over, without a second check, only when another record is
      // needed. The last record's may stay unread.
      if (have < section->size) {
        char sum[2];
        if (!in.read(sum, 2)) {
          _vexa_report_error("%pB: bad section length in ihex_read_section", handle);
          vexa_set_error(VEXA_E_BAD_VALUE);
          return false;
        }
      }
    }
    // Stored only once the buffer is full, so a failed read leaves no half-filled cache behind and
    // a later call decodes afresh.
    section->format_section_data = cache;
  }
  std::memcpy(buffer, static_cast<unsigned char *>(section->format_section_data) + offset, count);
  return true;
}

bool ihex_set_machine(vexa *handle, uint32_t arch, uint32_t machine)
{
  if (_vexa_generic_set_arch_mach(handle, static_cast<vexa_architecture>(arch), machine))
    return true;
  // Hex records name no machine, so an unknown architecture is accepted even when the generic
  // routine refuses it.
  return arch == VEXA_ARCH_UNKNOWN;
}

// Writes nothing to the file yet: the bytes are queued as a chunk for ihex_write_file. Sections
// that are not both allocated and loaded are passed over with success.
bool ihex_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                              uint64_t count)
{
  if (count == 0 || (section->flags & (ALLOC | LOAD)) != (ALLOC | LOAD))
    return true;
  auto *chunk = static_cast<_vexa_data_chunk *>(vexa_pool_zalloc(handle, sizeof(_vexa_data_chunk)));
  auto *copy = static_cast<unsigned char *>(vexa_pool_alloc(handle, count));
  if (chunk == nullptr || copy == nullptr)
    return false;
  // The chunk is written out later, so it must not depend on the caller's buffer.
  std::memcpy(copy, data, count);
  chunk->data = copy;
  chunk->address = section->load_address + offset;
  chunk->size = count;
  _vexa_chunk_insert(static_cast<_vexa_chunk_list *>(handle->format_data), chunk);
  return true;
}

namespace {

bool emit(vexa *handle, unsigned count, unsigned address, unsigned type, const unsigned char *data)
{
  // Room for 255 bytes as hex digits; the 16 extra cover the colon, the header and checksum
  // digits, and a line end.
  char line[2 * 255 + 16];
  size_t n = _vexa_ihex_format_record(line, count, address & 0xffff, type, data);
  return _vexa_text_write(handle, line, n);
}

bool report_out_of_range(vexa *handle, uint64_t address)
{
  _vexa_report_error("%pB 64-bit address %#llx out of range for Intel Hex file", handle,
                     static_cast<unsigned long long>(address));
  vexa_set_error(VEXA_E_BAD_VALUE);
  return false;
}

}  // namespace

// Walks the queued chunks, then writes the start and end records. LINEAR and SEGMENT mirror the
// bases last written, so a base record appears only when an address leaves the 64 KiB window they
// give.
bool ihex_write_file(vexa *handle)
{
  auto *list = static_cast<_vexa_chunk_list *>(handle->format_data);
  uint64_t linear = 0;
  uint64_t segment = 0;
  for (_vexa_data_chunk *chunk = list ? list->head : nullptr; chunk != nullptr; chunk = chunk->next) {
    if (!_vexa_fits_32bit_field(chunk->address))
      return report_out_of_range(handle, chunk->address);
    uint64_t address = chunk->address & 0xffffffffu;
    const unsigned char *p = chunk->data;
    uint64_t left = chunk->size;
    while (left > 0) {
      // The first two tests guard the subtractions after them, which would wrap for an address
      // below the current base.
      if (address < linear || address - linear < segment || address - linear - segment > 0xffff) {
        // Addresses under 1 MiB use a segment record while no linear base is in force. For 0x12345
        // the segment is 0x10000, written as bytes 10 00, and the data record carries 0x2345.
        if (linear == 0 && address <= 0xfffff) {
          segment = address & 0xf0000;
          const unsigned char b[2] = {static_cast<unsigned char>(segment >> 12), 0};
          if (!emit(handle, 2, 0, 2, b))
            return false;
        } else {
          // A reader adds both bases, so an old segment must be set back to zero before a linear
          // base takes over.
          if (segment != 0) {
            const unsigned char z[2] = {0, 0};
            if (!emit(handle, 2, 0, 2, z))
              return false;
            segment = 0;
          }
          linear = address & 0xffff0000u;
          const unsigned char b[2] = {static_cast<unsigned char>(linear >> 24),
                                      static_cast<unsigned char>((linear >> 16) & 0xff)};
          if (!emit(handle, 2, 0, 4, b))
            return false;
        }
      }
      // At 0xfff8 with 16 bytes left, the record is cut to 8. The next pass then starts at 0x10000
      // and writes a new base first.
      uint64_t rel = address - linear - segment;
      uint64_t n = left < kMaxRecordData ? left : kMaxRecordData;
      // A record never runs across a 64 KiB boundary of its 16-bit address.
      if (rel + n > 0x10000)
        n = 0x10000 - rel;
      if (!emit(handle, static_cast<unsigned>(n), static_cast<unsigned>(rel), 0, p))
        return false;
      p += n;
      address += n;
      left -= n;
      // A chunk may end exactly at 4 GiB; it is an error only if bytes are left to place beyond
      // that.
      if (address > 0xffffffffu && left > 0)
        return report_out_of_range(handle, address);
    }
  }
  uint64_t start = handle->entry_address;
  // A start address of zero gets no record; it reads back as zero anyway.
  if (start != 0) {
    if (!_vexa_fits_32bit_field(start))
      return report_out_of_range(handle, start);
    start &= 0xffffffffu;
    if (start <= 0xfffff) {
      // Split so that the reader's sum gives the address back: 0x12345 becomes bytes 10 00 23 45,
      // that is 0x10000 + 0x2345.
      const unsigned char b[4] = {static_cast<unsigned char>((start & 0xf0000) >> 12), 0,
                                  static_cast<unsigned char>(start >> 8), static_cast<unsigned char>(start)};
      if (!emit(handle, 4, 0, 3, b))
        return false;
    } else {
      const unsigned char b[4] = {static_cast<unsigned char>(start >> 24), static_cast<unsigned char>(start >> 16),
                                  static_cast<unsigned char>(start >> 8), static_cast<unsigned char>(start)};
      if (!emit(handle, 4, 0, 5, b))
        return false;
    }
  }
  return emit(handle, 0, 0, 1, nullptr);
}

int ihex_header_size(vexa *, vexa_link_info *) { return 0; }
