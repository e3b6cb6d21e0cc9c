// The "srec" and "symbolsrec" formats: Motorola S-records with 16-, 24- or
// 32-bit addresses, a header and a termination record carrying the start
// address; "symbolsrec" puts a block of symbol lines before the records.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/arch.h>
#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

#include "textfmt.h"
#include "textrec.h"

// Data bytes per output record. write_all brings it into the range the record format allows and
// stores the result back, so a corrected value also holds for files written later.
uint32_t vexa_srec_record_length = 16;
// Read while section bytes are being queued, not when the file is written, so it must be set
// before the first srec_write_section_bytes call to have its full effect.
bool vexa_srec_force_s3 = false;

namespace {

// One name and value from a symbol line, kept in file order until srec_read_symbol_table turns the
// list into symbols.
struct srec_symbol_entry {
  srec_symbol_entry *next;
  const char *name;
  uint64_t value;
};

// Per-handle state for both directions: reading fills the symbol list, writing fills the chunks
// and settles the record type.
struct srec_data {
  _vexa_chunk_list chunks;
  // The data record type for the whole output. It starts at 1 and grows as higher addresses are
  // queued, and does not shrink again.
  uint32_t data_type;  // 1, 2 or 3
  srec_symbol_entry *symbols_head;
  srec_symbol_entry *symbols_tail;
  // Built on the first request and then reused, so repeated reads of the table give the same
  // symbol pointers.
  vexa_symbol *symbol_array;
};

srec_data *data_of(vexa *handle) { return static_cast<srec_data *>(handle->format_data); }

// C may be negative for the end of the input, which is reported as truncation and not as a bad
// character.
void report_bad_char(vexa *handle, unsigned line, int c)
{
  if (c < 0) {
    // Only the end of the input: "file truncated", unless a read error is
    // already waiting to be reported.
    vexa_error_code pending = vexa_last_error();
    if (pending == VEXA_E_NONE || pending == VEXA_E_TRUNCATED)
      vexa_set_error(VEXA_E_TRUNCATED);
    return;
  }
  char shown[8];
  _vexa_text_show_char(shown, c);
  _vexa_report_error("%pB:%d: unexpected character `%s' in S-record file", handle, static_cast<int>(line),
                     shown);
  vexa_set_error(VEXA_E_BAD_VALUE);
}

// Leaves out line ends, so that skipping blanks between symbols cannot run on to the next line.
bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_white(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the symbol pairs of a line that began with a space.
bool take_symbol_line(vexa *handle, _vexa_text_reader &in, unsigned &line)
{
  srec_data *tdata = data_of(handle);
  int c = in.get();
  // Each pass takes one name and value, so a line may hold several pairs. "  main $1f0" yields one
  // symbol, main, with value 0x1f0.
  for (;;) {
    while (is_blank(c))
      c = in.get();
    if (c == '\n') {
      line++;
      return true;
    }
    // The line is not counted here: the line feed after the carriage return is still unread, and
    // parse_file counts it.
    if (c == '\r')
      return true;
    if (c < 0) {
      report_bad_char(handle, line, c);
      return false;
    }
    std::string name;
    while (c >= 0 && !is_white(c)) {
      name.push_back(static_cast<char>(c));
      c = in.get();
    }
    while (is_blank(c))
      c = in.get();
    // The dollar sign before the value is optional.
    if (c == '$')
      c = in.get();
    // No digits at all gives 0, and beyond 16 digits the earliest ones are shifted out.
    uint64_t value = 0;
    while (c >= 0 && _vexa_is_hex_digit(static_cast<unsigned char>(c))) {
      value = (value << 4) | _vexa_hex_digit_value(static_cast<unsigned char>(c));
      c = in.get();
    }
    auto *entry = static_cast<srec_symbol_entry *>(vexa_pool_zalloc(handle, sizeof(srec_symbol_entry)));
    char *copy = static_cast<char *>(vexa_pool_alloc(handle, name.size() + 1));
    if (entry == nullptr || copy == nullptr)
      return false;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    entry->name = copy;
    entry->value = value;
    // Added at the tail so that the list keeps the order of the file.
    if (tdata->symbols_tail)
      tdata->symbols_tail->next = entry;
    else
      tdata->symbols_head = entry;
    tdata->symbols_tail = entry;
    handle->num_symbols++;
    if (is_blank(c))
      continue;
    if (c == '\n') {
      line++;
      return true;
    }
    if (c == '\r')
      return true;
    // Something other than white space follows the value, as the g in "$12g" does, or the input
    // ended within the line.
    report_bad_char(handle, line, c);
    return false;
  }
}

// The smallest count a record type can have: its address bytes and the checksum. That is 2 + 1 for
// S1 and S9, 3 + 1 for S2 and S8, and 4 + 1 for S3 and S7.
unsigned minimum_count(char type)
{
  switch (type) {
  case '2':
  case '8':
    return 4;
  case '3':
  case '7':
    return 5;
  default:
    return 3;
  }
}

// Reads symbol lines and records in one pass. Data records at consecutive addresses become one
// section, which keeps its file position for srec_read_section_bytes. True means a termination
// record or a clean end of input.
bool parse_file(vexa *handle)
{
  _vexa_text_reader in(handle, 0);
  unsigned line = 1;
  vexa_section *current = nullptr;
  std::vector<char> text;
  std::vector<unsigned char> bytes;

  for (;;) {
    // Taken before the S is read, since the section reader starts here and looks for it.
    uint64_t record_offset = in.offset();
    int c = in.get();
    if (c < 0)
      return in.clean_end();
    // Other lines end the current section. The section reader accepts nothing but records and line
    // ends, so a run of records must not have symbol lines in it.
    if (c != 'S' && c != '\r' && c != '\n')
      current = nullptr;
    switch (c) {
    case '\n':
      line++;
      continue;
    case '\r':
      continue;
    // Lines that begin with a dollar sign mark the symbol block and are skipped whole. If the
    // input ends inside one, the file is truncated.
    case '$':
      do
        c = in.get();
      while (c >= 0 && c != '\n');
      if (c < 0) {
        report_bad_char(handle, line, c);
        return false;
      }
      line++;
      continue;
    case ' ':
      if (!take_symbol_line(handle, in, line))
        return false;
      continue;
    case 'S':
      break;
    default:
      report_bad_char(handle, line, c);
      return false;
    }

    char head[3];
    // Reads the type character and two count digits. Only the digits must be hex; the type is
    // sorted out below.
    for (int i = 0; i < 3; i++) {
      int h = in.get();
      if (h < 0 || (i > 0 && !_vexa_is_hex_digit(static_cast<unsigned char>(h)))) {
        report_bad_char(handle, line, h);
        return false;
      }
      head[i] = static_cast<char>(h);
    }
    char type = head[0];
    unsigned count = _vexa_hex_byte(head + 1);
    // Makes sure that the address and checksum are present, which also keeps the data length
    // worked out below from going negative.
    if (count < minimum_count(type)) {
      _vexa_report_error("%pB:%d: byte count %d too small", handle, static_cast<int>(line),
                         static_cast<int>(count));
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    text.resize(2 * count);
    for (size_t i = 0; i < text.size(); i++) {
      int h = in.get();
      if (h < 0) {
        report_bad_char(handle, line, h);
        return false;
      }
      text[i] = static_cast<char>(h);
    }

    switch (type) {
    // Header and count records are passed over without a check of their digits or checksum. A data
    // record after one opens a new section.
    case '0':
    case '5':
      current = nullptr;
      continue;
    case '1':
    case '2':
    case '3':
    case '7':
    case '8':
    case '9':
      break;
    default:
      continue;
    }

    for (size_t i = 0; i < text.size(); i++)
      if (!_vexa_is_hex_digit(static_cast<unsigned char>(text[i]))) {
        report_bad_char(handle, line, static_cast<unsigned char>(text[i]));
        return false;
      }
    bytes.resize(count);
    // The checksum is the complement of the low byte of the sum of count, address and data. For
    // "S104000055A6" the sum is 0x04 + 0x55 = 0x59, and 0xFF - 0x59 is 0xA6.
    unsigned sum = count;
    for (unsigned i = 0; i < count; i++) {
      bytes[i] = static_cast<unsigned char>(_vexa_hex_byte(text.data() + 2 * i));
      if (i + 1 < count)
        sum += bytes[i];
    }
    if (((255 - sum) & 0xff) != bytes[count - 1]) {
      _vexa_report_error("%pB:%d: bad checksum in S-record file", handle, static_cast<int>(line));
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    unsigned abytes = _vexa_srec_address_bytes(static_cast<unsigned>(type - '0'));
    uint64_t address = 0;
    for (unsigned i = 0; i < abytes; i++)
      address = (address << 8) | bytes[i];

    // A termination record carries the start address and ends the scan; what follows it is not
    // read.
    if (type >= '7') {
      handle->entry_address = address;
      return true;
    }
    // The count includes the address and checksum. An S1 record with a count of 0x13, or 19, holds
    // 19 - 1 - 2 = 16 data bytes.
    uint64_t n = count - 1 - abytes;
    if (current != nullptr && current->address + current->size == address) {
      current->size += n;
    } else {
      char name[32];
      std::snprintf(name, sizeof name, ".sec%u", handle->num_sections + 1);
      size_t len = std::strlen(name) + 1;
      // The name is built on the stack, so the section gets a copy from the handle's pool.
      char *copy = static_cast<char *>(vexa_pool_alloc(handle, len));
      if (copy == nullptr)
        return false;
      std::memcpy(copy, name, len);
      vexa_section *s = vexa_add_new_section_flags(handle, copy, ALLOC | LOAD | CONTENTS);
      if (s == nullptr)
        return false;
      s->address = s->load_address = address;
      s->size = n;
      s->file_position = static_cast<int64_t>(record_offset);
      current = s;
    }
  }
}

// Shared by both probes. MAGIC_LENGTH characters are read, but only the text of MAGIC must match;
// with DIGITS set the remaining ones must be hex digits. A match leads to a full parse.
vexa_probe_cleanup probe_common(vexa *handle, const char *magic, size_t magic_length, bool digits)
{
  char head[4];
  if (vexa_file_seek(handle, 0, SEEK_SET) != 0)
    return nullptr;
  if (vexa_file_read(head, static_cast<int64_t>(magic_length), handle) != static_cast<int64_t>(magic_length))
    return nullptr;
  bool ok = std::memcmp(head, magic, std::strlen(magic)) == 0;
  if (ok && digits)
    for (size_t i = 1; i < magic_length; i++)
      ok = ok && _vexa_is_hex_digit(static_cast<unsigned char>(head[i]));
  if (!ok) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  // Kept so that a failed parse can put it back and leave the handle's format_data as it was.
  void *previous = handle->format_data;
  if (!srec_prepare_object(handle)) {
    handle->format_data = previous;
    return nullptr;
  }
  if (!parse_file(handle)) {
    if (handle->format_data != previous)
      vexa_pool_release(handle, handle->format_data);
    handle->format_data = previous;
    return nullptr;
  }
  // The count was raised by take_symbol_line during the parse.
  if (handle->num_symbols > 0)
    handle->file_flags |= HAS_SYMS;
  return _vexa_probe_cleanup_none;
}

}  // namespace

// Sets up empty lists and the narrowest record type. Both the parser and srec_write_section_bytes
// use this state without a null check, so this must run first.
bool srec_prepare_object(vexa *handle)
{
  auto *tdata = static_cast<srec_data *>(vexa_pool_zalloc(handle, sizeof(srec_data)));
  if (tdata == nullptr)
    return false;
  tdata->data_type = 1;
  handle->format_data = tdata;
  return true;
}

vexa_probe_cleanup srec_probe(vexa *handle) { return probe_common(handle, "S", 4, true); }

vexa_probe_cleanup symbolsrec_probe(vexa *handle) { return probe_common(handle, "$$", 2, false); }

// Decodes the whole section into a pool buffer on the first read and copies from it afterwards.
bool srec_read_section_bytes(vexa *handle, vexa_section *section, void *buffer, uint64_t offset,
                             uint64_t count)
{
  if (count == 0)
    return true;
  // The first test catches a sum that wrapped round, which could otherwise look small enough to
  // pass.
  if (offset + count < offset || offset + count > section->size) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (section->format_section_data == nullptr) {
    auto *cache = static_cast<unsigned char *>(vexa_pool_alloc(handle, section->size));
    if (cache == nullptr)
      return false;
    _vexa_text_reader in(handle, static_cast<uint64_t>(section->file_position));
    uint64_t have = 0;
    // The section's records start at its file position and run on at consecutive addresses
    // from the first one's. Its address is not consulted: a reader may have moved the
    // section (a display's address adjustment) after the scan.
    uint64_t first_address = 0;
    std::vector<char> text;
    for (;;) {
      int c = in.get();
      // This and the other early exits from the loop all lead to the length check after it, which
      // deals with a section that came out short.
      if (c < 0)
        break;
      if (c == '\r' || c == '\n')
        continue;
      if (c != 'S') {
        _vexa_assertion_failed(__FILE__, __LINE__);
        break;
      }
      char head[3];
      if (!in.read(head, 3) || !_vexa_is_hex_digit(static_cast<unsigned char>(head[1])) ||
          !_vexa_is_hex_digit(static_cast<unsigned char>(head[2])))
        break;
      if (head[0] < '1' || head[0] > '3')
        break;
      unsigned n = _vexa_hex_byte(head + 1);
      text.resize(2 * n);
      if (!in.read(text.data(), text.size()))
        break;
      unsigned abytes = _vexa_srec_address_bytes(static_cast<unsigned>(head[0] - '0'));
      // A record needs at least its address and a checksum; otherwise the address loop would read
      // past its text.
      if (n < abytes + 1)
        break;
      uint64_t address = 0;
      for (unsigned i = 0; i < abytes; i++)
        address = (address << 8) | _vexa_hex_byte(text.data() + 2 * i);
      // The first record sets the base and later ones must follow on from it. After 16 bytes from
      // 0x100, the next record must be at 0x110.
      if (have == 0)
        first_address = address;
      else if (address != first_address + have)
        break;
      // The bound i + 1 < n leaves out the checksum, which is the record's last byte.
      for (unsigned i = abytes; i + 1 < n && have < section->size; i++)
        cache[have++] = static_cast<unsigned char>(_vexa_hex_byte(text.data() + 2 * i));
      if (have == section->size)
        break;
    }
    if (have != section->size) {
      // The scan sized this section from the same records; anything else
      // means the file changed under us. Keep the bytes defined.
      _vexa_assertion_failed(__FILE__, __LINE__);
      std::memset(cache + have, 0, section->size - have);
    }
    section->format_section_data = cache;
  }
  std::memcpy(buffer, static_cast<unsigned char *>(section->format_section_data) + offset, count);
  return true;
}

int32_t srec_symbol_table_bytes(vexa *handle)
{
  // One more pointer than there are symbols, for the null that ends the table.
  return static_cast<int32_t>((static_cast<uint64_t>(handle->num_symbols) + 1) * sizeof(vexa_symbol *));
}

// Fills SYMBOLS with pointers into an array owned by the handle and returns the count, or -1 if
// memory runs out. SYMBOLS needs the room that srec_symbol_table_bytes reports.
int32_t srec_read_symbol_table(vexa *handle, vexa_symbol **symbols)
{
  srec_data *tdata = data_of(handle);
  uint32_t count = handle->num_symbols;
  if (count > 0 && tdata != nullptr && tdata->symbol_array == nullptr) {
    auto *block = static_cast<vexa_symbol *>(vexa_pool_zalloc(handle, sizeof(vexa_symbol) * uint64_t{count}));
    if (block == nullptr)
      return -1;
    uint32_t i = 0;
    for (srec_symbol_entry *e = tdata->symbols_head; e != nullptr && i < count; e = e->next, i++) {
      block[i].owner = handle;
      block[i].name = e->name;
      block[i].value = e->value;
      block[i].flags = SYM_GLOBAL;
      // The values in the file are complete addresses and name no section, so the symbols are
      // absolute.
      block[i].section = vexa_abs_section;
    }
    tdata->symbol_array = block;
  }
  for (uint32_t i = 0; i < count; i++)
    symbols[i] = &tdata->symbol_array[i];
  symbols[count] = nullptr;
  return static_cast<int32_t>(count);
}

void srec_show_symbol(vexa *handle, FILE *stream, vexa_symbol *symbol, int how)
{
  if (how == VEXA_SHOW_NAME) {
    std::fprintf(stream, "%s", symbol->name);
    return;
  }
  vexa_print_symbol_value_flags(handle, stream, symbol);
  std::fprintf(stream, " %-5s %s", symbol->section ? symbol->section->name : "", symbol->name);
}

void srec_describe_symbol(vexa *, vexa_symbol *symbol, vexa_symbol_info *info)
{
  vexa_describe_symbol(symbol, info);
}

bool srec_set_machine(vexa *handle, uint32_t arch, uint32_t machine)
{
  // S-records name no machine, so an unknown architecture is set directly without asking the
  // generic routine.
  if (arch == VEXA_ARCH_UNKNOWN) {
    handle->arch = &vexa_unknown_arch;
    return true;
  }
  return _vexa_generic_set_arch_mach(handle, static_cast<vexa_architecture>(arch), machine);
}

// Queues a copy of the bytes for write_all and widens the record type if the addresses need it.
// All section data has to be queued before the file is written, because one type serves for every
// data record.
bool srec_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                              uint64_t count)
{
  srec_data *tdata = data_of(handle);
  auto *chunk = static_cast<_vexa_data_chunk *>(vexa_pool_zalloc(handle, sizeof(_vexa_data_chunk)));
  if (chunk == nullptr)
    return false;
  if (count == 0 || (section->flags & (ALLOC | LOAD)) != (ALLOC | LOAD))
    return true;
  auto *copy = static_cast<unsigned char *>(vexa_pool_alloc(handle, count));
  if (copy == nullptr)
    return false;
  std::memcpy(copy, data, count);
  // Offsets count octets but addresses count the target's bytes. With two octets per byte, an
  // offset of 8 moves the address by 4. Zero is taken as 1, since it is used as a divisor.
  uint32_t opb = vexa_section_octets_per_byte(handle, section);
  if (opb == 0)
    opb = 1;
  if (vexa_srec_force_s3) {
    tdata->data_type = 3;
  } else {
    // The last address, inclusive. Sixteen octets at 0xfff0 end at 0xffff and still fit S1; one
    // more reaches 0x10000 and needs S2.
    uint64_t last = section->load_address + (offset + count) / opb - 1;
    if (last > 0xffff) {
      // A type of 3 is kept even if this chunk would fit in 24 bits, because an earlier one may
      // need all 32.
      if (last <= 0xffffff && tdata->data_type != 3)
        tdata->data_type = 2;
      else
        tdata->data_type = 3;
    }
  }
  chunk->data = copy;
  chunk->size = count;
  chunk->address = section->load_address + offset / opb;
  _vexa_chunk_insert(&tdata->chunks, chunk);
  return true;
}

int srec_header_size(vexa *, vexa_link_info *) { return 0; }

namespace {

bool report_out_of_range(vexa *handle, uint64_t address)
{
  _vexa_report_error("%pB 64-bit address %#llx out of range for S-record file", handle,
                     static_cast<unsigned long long>(address));
  vexa_set_error(VEXA_E_BAD_VALUE);
  return false;
}

bool emit(vexa *handle, unsigned type, uint64_t address, const unsigned char *data, size_t count)
{
  // Four characters for the S, the type and the count, then two digits for each of up to 4 address
  // bytes, 255 data bytes and a checksum, and two for a line end.
  char line[4 + 2 * (4 + 255 + 1) + 2];
  size_t n = _vexa_srec_format_record(line, type, address, data, count);
  return _vexa_text_write(handle, line, n);
}

// Writes a "$$" line with the file name, one indented line per symbol and a closing "$$" line.
// That is the layout parse_file reads back: it skips the dollar lines and takes symbols from lines
// that start with a space.
bool write_symbols(vexa *handle)
{
  std::string text = "$$ ";
  text += handle->file_name ? handle->file_name : "";
  text += "\r\n";
  for (uint32_t i = 0; i < handle->num_symbols; i++) {
    vexa_symbol *sym = handle->out_symbols[i];
    // Local labels and debugging symbols are left out, so fewer lines may be written than
    // num_symbols says.
    if (sym == nullptr || vexa_symbol_is_local_label(handle, sym) || (sym->flags & SYM_DEBUG_INFO))
      continue;
    uint64_t value = sym->value;
    // Turns a section-relative value into a load address. A section without an output section
    // stands for itself.
    if (vexa_section *sec = sym->section) {
      vexa_section *out = sec->out_section ? sec->out_section : sec;
      value += sec->offset_in_output + out->load_address;
    }
    char digits[24];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, value);
    const char *p = digits;
    // Drops leading zeros but keeps the last digit, so 0 is written as "0" and 0x1f0 as "1f0".
    while (p[0] == '0' && p[1] != '\0')
      p++;
    text += "  ";
    text += sym->name ? sym->name : "";
    text += " $";
    text += p;
    text += "\r\n";
  }
  text += "$$ \r\n";
  return _vexa_text_write(handle, text.data(), text.size());
}

// Writes the parts in the order a reader needs them: optional symbols, the S0 header, the data
// records and the termination record.
bool write_all(vexa *handle, bool with_symbols)
{
  srec_data *tdata = data_of(handle);
  if (with_symbols && handle->num_symbols > 0 && handle->out_symbols != nullptr && !write_symbols(handle))
    return false;

  const char *name = handle->file_name ? handle->file_name : "";
  size_t name_length = std::strlen(name);
  // The header holds at most the first 40 bytes of the file name.
  if (name_length > 40)
    name_length = 40;
  if (!emit(handle, 0, 0, reinterpret_cast<const unsigned char *>(name), name_length))
    return false;

  unsigned type = tdata ? tdata->data_type : 1;
  // The count byte goes up to 255 and also covers TYPE + 1 address bytes and the checksum, leaving
  // 253 - TYPE for data. For S3 that is 250, as 4 + 250 + 1 = 255. At least 1 is needed for the
  // loop below to move on.
  if (vexa_srec_record_length == 0)
    vexa_srec_record_length = 1;
  else if (vexa_srec_record_length > 253 - type)
    vexa_srec_record_length = 253 - type;
  uint64_t record_length = vexa_srec_record_length;
  uint32_t opb = vexa_section_octets_per_byte(handle, nullptr);
  if (opb == 0)
    opb = 1;

  for (_vexa_data_chunk *chunk = tdata ? tdata->chunks.head : nullptr; chunk; chunk = chunk->next) {
    // Chunks are not empty, because srec_write_section_bytes queues none for a count of zero, so
    // the subtraction cannot wrap.
    uint64_t last = chunk->address + (chunk->size - 1) / opb;
    if (!_vexa_fits_32bit_field(chunk->address))
      return report_out_of_range(handle, chunk->address);
    // The second test catches a chunk whose addresses wrap past the top of the 64-bit range.
    if (!_vexa_fits_32bit_field(last) || last < chunk->address)
      return report_out_of_range(handle, last);
    for (uint64_t done = 0; done < chunk->size;) {
      uint64_t n = chunk->size - done < record_length ? chunk->size - done : record_length;
      uint64_t address = (chunk->address + done / opb) & 0xffffffffu;
      if (!emit(handle, type, address, chunk->data + done, n))
        return false;
      done += n;
    }
  }
  uint64_t start = handle->entry_address;
  if (!_vexa_fits_32bit_field(start))
    return report_out_of_range(handle, start);
  start &= 0xffffffffu;
  // The terminator's address is as wide as the data records' unless the
  // start address needs more: S9 carries 16 bits and S8 24, and a start cut
  // to fit them would send the loader somewhere else.
  unsigned start_type = start > 0xffffff ? 3 : start > 0xffff ? 2 : 1;
  // Termination types run opposite to data types: 1 gives S9, 2 gives S8 and 3 gives S7. With S1
  // data and a start of 0x12345, start_type is 2 and the file ends with an S8 record.
  return emit(handle, 10 - std::max(type, start_type), start, nullptr, 0);
}

}  // namespace

bool srec_write_file(vexa *handle) { return write_all(handle, false); }

bool symbolsrec_write_file(vexa *handle) { return write_all(handle, true); }
