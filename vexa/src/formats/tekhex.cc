// The "tekhex" format: Tektronix extended hex. Data records may arrive in any
// order, so input bytes are gathered into 8 KiB pages keyed by address;
// sections and symbols come from the symbol records. Output writes the pages
// as 32-byte data records, then one range record per section, one record per
// symbol and the end record with the start address.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/arch.h>
#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

#include "textfmt.h"
#include "textrec.h"

namespace {

constexpr uint64_t kPageSize = 8192;
constexpr uint64_t kSpan = 32;
constexpr unsigned kSpans = kPageSize / kSpan;

struct tekhex_page {
  unsigned char data[kPageSize];
  unsigned char span_used[kSpans];
  uint64_t base;
  tekhex_page *next;
};

// A symbol of this format carries the link to the previously read one.
struct tekhex_symbol {
  vexa_symbol symbol;
  tekhex_symbol *previous;
};

struct tekhex_data {
  tekhex_symbol *symbols;  // newest first
  tekhex_page *pages;      // newest first
};

tekhex_data *data_of(vexa *handle) { return static_cast<tekhex_data *>(handle->format_data); }

tekhex_page *page_for(vexa *handle, uint64_t address, bool create)
{
  tekhex_data *tdata = data_of(handle);
  uint64_t base = address & ~(kPageSize - 1);
  for (tekhex_page *p = tdata->pages; p != nullptr; p = p->next)
    if (p->base == base)
      return p;
  if (!create)
    return nullptr;
  auto *p = static_cast<tekhex_page *>(vexa_pool_zalloc(handle, sizeof(tekhex_page)));
  if (p == nullptr)
    return nullptr;
  p->base = base;
  p->next = tdata->pages;
  tdata->pages = p;
  return p;
}

// Stores one byte; zero bytes are not stored because pages start zeroed.
bool store_byte(vexa *handle, tekhex_page *&page, uint64_t address, unsigned char value)
{
  if (value == 0)
    return true;
  if (page == nullptr || page->base != (address & ~(kPageSize - 1))) {
    page = page_for(handle, address, true);
    if (page == nullptr)
      return false;
  }
  uint64_t at = address - page->base;
  page->data[at] = value;
  page->span_used[at / kSpan] = 1;
  return true;
}

// A section read from a file keeps the start its range record gave (in its format-private
// pointer): its bytes are found there even after a reader moved the section (a display's
// address adjustment). Sections made for output have none and use their address.
uint64_t image_start(const vexa_section *section)
{
  const auto *origin = static_cast<const uint64_t *>(section->format_section_data);
  return origin != nullptr ? *origin : section->address;
}

bool record_image_start(vexa *handle, vexa_section *section, uint64_t start)
{
  auto *origin = static_cast<uint64_t *>(section->format_section_data);
  if (origin == nullptr) {
    origin = static_cast<uint64_t *>(vexa_pool_alloc(handle, sizeof(uint64_t)));
    if (origin == nullptr)
      return false;
    section->format_section_data = origin;
  }
  *origin = start;
  return true;
}

// Moves bytes between a section's address range and the pages. Reading
// gives 0 where no page exists; writing stores only nonzero bytes.
bool transfer(vexa *handle, vexa_section *section, unsigned char *buffer, uint64_t offset, uint64_t count,
              bool writing)
{
  tekhex_page *page = nullptr;
  uint64_t address = (writing ? section->address : image_start(section)) + offset;
  for (uint64_t i = 0; i < count; i++, address++) {
    if (writing) {
      if (!store_byte(handle, page, address, buffer[i]))
        return false;
      continue;
    }
    if (page == nullptr || page->base != (address & ~(kPageSize - 1)))
      page = page_for(handle, address, false);
    buffer[i] = page ? page->data[address - page->base] : 0;
  }
  return true;
}

vexa_section *section_named(vexa *handle, const char *name)
{
  vexa_section *s = vexa_find_section_named(handle, name);
  if (s != nullptr)
    return s;
  size_t len = std::strlen(name) + 1;
  char *copy = static_cast<char *>(vexa_pool_alloc(handle, len));
  if (copy == nullptr)
    return nullptr;
  std::memcpy(copy, name, len);
  return vexa_obtain_section(handle, copy);
}

// Whether a section has a place in the image this format describes.
bool has_place(const vexa_section *section)
{
  return (section->flags & (ALLOC | LOAD)) != 0;
}

// For a code symbol in a data section (or a data symbol in a code section),
// the second section of the same name that holds the other kind.
vexa_section *other_kind_section(vexa *handle, vexa_section *section, vexa_section_flags want,
                                 vexa_section_flags drop)
{
  if ((section->flags & drop) == 0) {
    section->flags |= want;
    return section;
  }
  vexa_section *twin = vexa_find_next_section_named(handle, section);
  if (twin != nullptr)
    return twin;
  twin = vexa_add_duplicate_section_flags(handle, section->name, (section->flags & ~drop) | want);
  if (twin != nullptr) {
    // Keep the twin at the range of the section it was split from, so that
    // symbol values (relative to the named section) stay right.
    twin->address = section->address;
    twin->load_address = section->load_address;
    twin->format_section_data = section->format_section_data;
  }
  return twin;
}

bool take_record(vexa *handle, char type, const char *payload, const char *end)
{
  const char *p = payload;
  if (type == '6') {
    uint64_t address;
    if (!_vexa_tekhex_read_value(&p, end, &address))
      return false;
    tekhex_page *page = nullptr;
    while (p < end && end - p >= 2) {
      if (!_vexa_is_hex_digit(static_cast<unsigned char>(p[0])) ||
          !_vexa_is_hex_digit(static_cast<unsigned char>(p[1])))
        return false;
      if (!store_byte(handle, page, address, static_cast<unsigned char>(_vexa_hex_byte(p))))
        return false;
      address++;
      p += 2;
    }
    return true;
  }
  if (type != '3')
    return true;

  char name[17];
  if (!_vexa_tekhex_read_name(&p, end, name, nullptr))
    return false;
  vexa_section *section = section_named(handle, name);
  if (section == nullptr)
    return false;
  for (;;) {
    if (p >= end || *p == '\0')
      return true;
    char item = *p++;
    if (item == '1') {
      uint64_t start, stop;
      if (!_vexa_tekhex_read_value(&p, end, &start) || !_vexa_tekhex_read_value(&p, end, &stop))
        return false;
      // The shared standard sections are never reshaped by a file.
      if (section->owner == nullptr)
        return false;
      section->address = section->load_address = start;
      if (!record_image_start(handle, section, start))
        return false;
      if (stop < start) {
        section->size = 0;
      } else {
        if (stop - start > 0x7fffffffu)
          return false;
        section->size = stop - start;
      }
      section->flags = ALLOC | LOAD | CONTENTS;
      continue;
    }
    bool global;
    switch (item) {
    case '0':
    case '2':
    case '3':
    case '4':
      global = true;
      break;
    case '6':
    case '7':
    case '8':
      global = false;
      break;
    default:
      return false;
    }
    auto *sym = reinterpret_cast<tekhex_symbol *>(tekhex_new_symbol(handle));
    if (sym == nullptr)
      return false;
    char sym_name[17];
    size_t len = 0;
    if (!_vexa_tekhex_read_name(&p, end, sym_name, &len))
      return false;
    char *copy = static_cast<char *>(vexa_pool_alloc(handle, len + 1));
    if (copy == nullptr)
      return false;
    std::memcpy(copy, sym_name, len + 1);
    uint64_t value;
    if (!_vexa_tekhex_read_value(&p, end, &value))
      return false;
    vexa_section *home = section;
    if (item == '2' || item == '6') {
      home = vexa_abs_section;
    } else if (item == '3' || item == '7' || item == '4' || item == '8') {
      if (section->owner == nullptr)
        return false;
      bool code = item == '3' || item == '7';
      home = other_kind_section(handle, section, code ? CODE : DATA, code ? DATA : CODE);
      if (home == nullptr)
        return false;
    }
    sym->symbol.name = copy;
    sym->symbol.section = home;
    sym->symbol.flags = global ? SYM_GLOBAL : SYM_LOCAL;
    sym->symbol.value = value - section->address;
    tekhex_data *tdata = data_of(handle);
    sym->previous = tdata->symbols;
    tdata->symbols = sym;
    handle->num_symbols++;
    handle->file_flags |= HAS_SYMS;
  }
}

bool walk_records(vexa *handle)
{
  _vexa_text_reader in(handle, 0);
  std::vector<char> payload;
  for (;;) {
    int c;
    do
      c = in.get();
    while (c >= 0 && c != '%');
    if (c < 0)
      return in.clean_end();
    char head[5];
    if (!in.read(head, 5))
      return false;
    if (!_vexa_is_hex_digit(static_cast<unsigned char>(head[0])) ||
        !_vexa_is_hex_digit(static_cast<unsigned char>(head[1])))
      return true;
    unsigned length = _vexa_hex_byte(head);
    if (length < 5)
      return false;
    payload.resize(length - 5 + 1);
    if (!in.read(payload.data(), length - 5))
      return false;
    payload[length - 5] = '\0';
    if (!take_record(handle, head[2], payload.data(), payload.data() + (length - 5)))
      return false;
  }
}

}  // namespace

bool tekhex_prepare_object(vexa *handle)
{
  auto *tdata = static_cast<tekhex_data *>(vexa_pool_zalloc(handle, sizeof(tekhex_data)));
  if (tdata == nullptr)
    return false;
  handle->format_data = tdata;
  return true;
}

vexa_probe_cleanup tekhex_probe(vexa *handle)
{
  char head[4];
  if (vexa_file_seek(handle, 0, SEEK_SET) != 0)
    return nullptr;
  if (vexa_file_read(head, 4, handle) != 4 || head[0] != '%' ||
      !_vexa_is_hex_digit(static_cast<unsigned char>(head[1])) ||
      !_vexa_is_hex_digit(static_cast<unsigned char>(head[2])) ||
      !_vexa_is_hex_digit(static_cast<unsigned char>(head[3])))
    return nullptr;
  void *previous = handle->format_data;
  if (!tekhex_prepare_object(handle)) {
    handle->format_data = previous;
    return nullptr;
  }
  if (!walk_records(handle)) {
    if (handle->format_data != previous)
      vexa_pool_release(handle, handle->format_data);
    handle->format_data = previous;
    return nullptr;
  }
  return _vexa_probe_cleanup_none;
}

bool tekhex_read_section_bytes(vexa *handle, vexa_section *section, void *buffer, uint64_t offset,
                               uint64_t count)
{
  if ((section->flags & (ALLOC | LOAD)) == 0) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  return transfer(handle, section, static_cast<unsigned char *>(buffer), offset, count, false);
}

bool tekhex_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                                uint64_t count)
{
  // A section that is neither allocated nor loaded (comments, debugging
  // data, the processor's attributes) has no address in the image: the file
  // leaves it out, as the other text formats leave such sections out.
  if (!has_place(section))
    return true;
  return transfer(handle, section, static_cast<unsigned char *>(const_cast<void *>(data)), offset, count,
                  true);
}

int32_t tekhex_symbol_table_bytes(vexa *handle)
{
  return static_cast<int32_t>((static_cast<uint64_t>(handle->num_symbols) + 1) * sizeof(vexa_symbol *));
}

int32_t tekhex_read_symbol_table(vexa *handle, vexa_symbol **symbols)
{
  uint32_t count = handle->num_symbols;
  tekhex_data *tdata = data_of(handle);
  // The list holds the newest symbol first; hand them out in file order.
  uint32_t i = count;
  for (tekhex_symbol *s = tdata ? tdata->symbols : nullptr; s != nullptr && i > 0; s = s->previous)
    symbols[--i] = &s->symbol;
  for (uint32_t j = 0; j < i; j++)  // never taken unless the count and list disagree
    symbols[j] = nullptr;
  symbols[count] = nullptr;
  return static_cast<int32_t>(count);
}

vexa_symbol *tekhex_new_symbol(vexa *handle)
{
  auto *sym = static_cast<tekhex_symbol *>(vexa_pool_zalloc(handle, sizeof(tekhex_symbol)));
  if (sym == nullptr)
    return nullptr;
  sym->symbol.owner = handle;
  return &sym->symbol;
}

void tekhex_show_symbol(vexa *handle, FILE *stream, vexa_symbol *symbol, int how)
{
  if (how == VEXA_SHOW_NAME) {
    std::fprintf(stream, "%s", symbol->name);
  } else if (how == VEXA_SHOW_ALL) {
    vexa_print_symbol_value_flags(handle, stream, symbol);
    std::fprintf(stream, " %-5s %s", symbol->section ? symbol->section->name : "", symbol->name);
  }
}

void tekhex_describe_symbol(vexa *, vexa_symbol *symbol, vexa_symbol_info *info)
{
  vexa_describe_symbol(symbol, info);
}

bool tekhex_set_machine(vexa *handle, uint32_t arch, uint32_t machine)
{
  if (_vexa_generic_set_arch_mach(handle, static_cast<vexa_architecture>(arch), machine))
    return true;
  return arch == VEXA_ARCH_UNKNOWN;
}

int tekhex_header_size(vexa *, vexa_link_info *) { return 0; }

namespace {

bool report_out_of_range(vexa *handle, uint64_t address)
{
  _vexa_report_error("%pB 64-bit address %#llx out of range for Tektronix Hex file", handle,
                     static_cast<unsigned long long>(address));
  vexa_set_error(VEXA_E_BAD_VALUE);
  return false;
}

bool out(vexa *handle, char type, const std::string &payload)
{
  char line[260];
  if (payload.size() > 250) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  size_t n = _vexa_tekhex_format_record(line, type, payload.data(), payload.size());
  return _vexa_text_write(handle, line, n);
}

void put_value(std::string &text, uint64_t value)
{
  char buf[16];
  char *end = _vexa_tekhex_put_value(buf, value);
  text.append(buf, end);
}

void put_name(std::string &text, const char *name)
{
  char buf[20];
  char *end = _vexa_tekhex_put_name(buf, name);
  text.append(buf, end);
}

// The type character of a symbol record for a class letter, 0 for a symbol
// that is skipped, -1 for one that cannot be written at all.
int symbol_type_for(vexa_symbol *sym, char letter)
{
  switch (letter) {
  case 'A':
    return '2';
  case 'a':
    return '6';
  case 'T':
    return '3';
  case 't':
    return '7';
  case 'D':
  case 'B':
  case 'O':
    return '4';
  case 'd':
  case 'b':
  case 'o':
    return '8';
  case 'C':
  case 'c':
  case 'U':
    return -1;
  default:
    break;
  }
  // Classes the format has no letter for: a symbol that is defined in a
  // section of the file is written as a data symbol (global or local as it
  // is); one that is not (weak undefined, indirect) cannot be written.
  vexa_section *sec = sym->section;
  if (sec == nullptr || sec->owner == nullptr)
    return 0;
  return (sym->flags & (SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE)) ? '4' : '8';
}

}  // namespace

bool tekhex_write_object_contents(vexa *handle)
{
  tekhex_data *tdata = data_of(handle);
  std::string text;

  for (tekhex_page *page = tdata ? tdata->pages : nullptr; page != nullptr; page = page->next)
    for (unsigned span = 0; span < kSpans; span++) {
      if (!page->span_used[span])
        continue;
      uint64_t address = page->base + span * kSpan;
      if (!_vexa_fits_32bit_field(address) || !_vexa_fits_32bit_field(address + kSpan - 1))
        return report_out_of_range(handle, address);
      text.clear();
      put_value(text, address);
      const unsigned char *bytes = page->data + span * kSpan;
      for (unsigned i = 0; i < kSpan; i++) {
        char hex[2];
        _vexa_put_hex_byte(hex, bytes[i]);
        text.append(hex, 2);
      }
      if (!out(handle, '6', text))
        return false;
    }

  for (vexa_section *s = handle->first_section; s != nullptr; s = s->next_section) {
    if (!has_place(s))
      continue;
    uint64_t stop = s->address + s->size;
    if (!_vexa_fits_32bit_field(s->address))
      return report_out_of_range(handle, s->address);
    if (!_vexa_fits_32bit_field(stop) || stop < s->address)
      return report_out_of_range(handle, stop);
    text.clear();
    put_name(text, s->name);
    text.push_back('1');
    put_value(text, s->address);
    put_value(text, stop);
    if (!out(handle, '3', text))
      return false;
  }

  for (uint32_t i = 0; i < handle->num_symbols && handle->out_symbols != nullptr; i++) {
    vexa_symbol *sym = handle->out_symbols[i];
    if (sym == nullptr)
      continue;
    char letter = vexa_symbol_class_letter(sym);
    if (letter == '?')
      continue;
    int type = symbol_type_for(sym, letter);
    if (type < 0) {
      vexa_set_error(VEXA_E_WRONG_FORMAT);
      return false;
    }
    if (type == 0) {
      _vexa_report_error("%pB: warning: symbol `%s' of class `%c' cannot be written to a Tektronix Hex file; "
                         "skipped",
                         handle, sym->name ? sym->name : "", letter);
      continue;
    }
    // A copied symbol still names its input section: its value counts from
    // where that section went in this file.
    vexa_section *home = sym->section;
    uint64_t value = sym->value;
    if (home != nullptr) {
      value += home->offset_in_output;
      if (home->out_section != nullptr)
        home = home->out_section;
      value += home->address;
    }
    if (home != nullptr && home->owner == handle && !has_place(home))
      continue;
    if (!_vexa_fits_32bit_field(value))
      return report_out_of_range(handle, value);
    text.clear();
    put_name(text, home ? home->name : nullptr);
    text.push_back(static_cast<char>(type));
    put_name(text, sym->name);
    put_value(text, value);
    if (!out(handle, '3', text))
      return false;
  }

  uint64_t start = handle->entry_address;
  if (!_vexa_fits_32bit_field(start))
    return report_out_of_range(handle, start);
  text.clear();
  put_value(text, start);
  return out(handle, '8', text);
}
