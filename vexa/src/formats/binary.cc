// The "binary" format: any file as a flat memory image. Input is one ".data"
// section at address 0 with start, end and size symbols; output places every
// loadable section at its load address relative to the lowest one.
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <ostrum/chars.h>
#include <vexa/arch.h>
#include <vexa/archive/archive.h>
#include <vexa/formats/formats.h>
#include <vexa/vexa.h>

namespace {

// Contains the ALLOC, LOAD and CONTENTS bits that binary_write_section_bytes requires before a
// section may set the lowest load address.
constexpr vexa_section_flags kInputFlags = ALLOC | LOAD | DATA | CONTENTS;  // 0x123

// Replaces each non-alphanumeric character of the file name with an underscore, so "a/b-1.bin"
// with "start" gives "_binary_a_b_1_bin_start". Failed allocation yields an empty literal rather
// than null.
const char *symbol_name(vexa *handle, const char *suffix)
{
  std::string mangled = handle->file_name ? handle->file_name : "";
  for (char &c : mangled)
    if (!ostrum_char_is(c, OSTRUM_CHAR_ALNUM))
      c = '_';
  // The two extra bytes are the underscore before the suffix and the terminating NUL.
  size_t length = std::strlen("_binary_") + mangled.size() + 1 + std::strlen(suffix) + 1;
  char *text = static_cast<char *>(vexa_pool_alloc(handle, length));
  if (text == nullptr)
    return "";
  std::snprintf(text, length, "_binary_%s_%s", mangled.c_str(), suffix);
  return text;
}

}  // namespace

vexa_probe_cleanup binary_probe(vexa *handle)
{
  // There is no signature to check, so any file would match; the format is accepted only when the
  // target was not merely a default.
  if (handle->target_by_default) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  // Must agree with the count binary_read_symbol_table returns.
  handle->num_symbols = 3;
  struct stat st;
  if (vexa_stat(handle, &st) != 0) {
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  vexa_section *sec = vexa_add_new_section_flags(handle, ".data", kInputFlags);
  if (sec == nullptr)
    return nullptr;
  sec->address = 0;
  sec->file_position = 0;
  // A member of an archive is as long as its data, not as its archive.
  sec->size = handle->member_info ? handle->member_info->data_size : static_cast<uint64_t>(st.st_size);
  // binary_read_symbol_table takes the section from here and fails if it is null.
  handle->format_data = sec;
  return _vexa_probe_cleanup_none;
}

bool binary_prepare_object(vexa *) { return true; }

bool binary_read_section_bytes(vexa *handle, vexa_section *section, void *buffer, uint64_t offset,
                               uint64_t count)
{
  if (count == 0)
    return true;
  // Subtracting after the offset check avoids wraparound: with size 16, offset 8 and count 2^64-4,
  // offset + count would wrap to 4 and pass.
  if (offset > section->size || count > section->size - offset) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  // The section starts at file position 0, so its offsets serve directly as file offsets.
  if (vexa_file_seek(handle, static_cast<int64_t>(offset), SEEK_SET) != 0)
    return false;
  return vexa_file_read(buffer, static_cast<int64_t>(count), handle) == static_cast<int64_t>(count);
}

// Room for three symbol pointers and the closing null.
int32_t binary_symbol_table_bytes(vexa *) { return 4 * sizeof(vexa_symbol *); }

int32_t binary_read_symbol_table(vexa *handle, vexa_symbol **symbols)
{
  auto *sec = static_cast<vexa_section *>(handle->format_data);
  auto *syms = static_cast<vexa_symbol *>(vexa_pool_zalloc(handle, 3 * sizeof(vexa_symbol)));
  if (syms == nullptr || sec == nullptr)
    return -1;
  syms[0].name = symbol_name(handle, "start");
  syms[0].value = 0;
  syms[0].section = sec;
  syms[1].name = symbol_name(handle, "end");
  // One past the last byte, since the section starts at address 0.
  syms[1].value = sec->size;
  syms[1].section = sec;
  syms[2].name = symbol_name(handle, "size");
  syms[2].value = sec->size;
  // The size is a plain number, not a location, so it must not move when .data is relocated.
  syms[2].section = vexa_abs_section;
  for (int i = 0; i < 3; i++) {
    syms[i].owner = handle;
    syms[i].flags = SYM_GLOBAL;
    symbols[i] = &syms[i];
  }
  symbols[3] = nullptr;
  return 3;
}

void binary_describe_symbol(vexa *, vexa_symbol *symbol, vexa_symbol_info *info)
{
  vexa_describe_symbol(symbol, info);
}

bool binary_write_section_bytes(vexa *handle, vexa_section *section, const void *data, uint64_t offset,
                                uint64_t count)
{
  if (count == 0)
    return true;
  // Positions are fixed once, on the first write with a nonzero count; load addresses changed
  // afterwards have no effect on them.
  if (!handle->output_begun) {
    auto placed = [](const vexa_section *s) {
      return (s->flags & (ALLOC | LOAD | CONTENTS)) == (ALLOC | LOAD | CONTENTS) &&
             (s->flags & NEVER_LOAD) == 0 && s->size != 0;
    };
    // Needed because 0 is also a valid lowest address.
    bool found = false;
    uint64_t lowest = 0;
    for (vexa_section *s = handle->first_section; s != nullptr; s = s->next_section)
      if (placed(s) && (!found || s->load_address < lowest)) {
        lowest = s->load_address;
        found = true;
      }
    for (vexa_section *s = handle->first_section; s != nullptr; s = s->next_section) {
      // With one octet per byte, sections at 0x1000 and 0x1800 land at 0 and 0x800. A section
      // without LOAD doesn't count towards the lowest, so one at 0xF00 would get -0x100 and draw
      // the warning below.
      s->file_position = static_cast<int64_t>((s->load_address - lowest) * vexa_section_octets_per_byte(handle, s));
      if ((s->flags & (ALLOC | CONTENTS)) == (ALLOC | CONTENTS) && (s->flags & NEVER_LOAD) == 0 && s->size != 0 &&
          s->file_position < 0)
        _vexa_report_error("warning: writing section `%pA' at huge (ie negative) file offset", s);
    }
    handle->output_begun = 1;
  }
  // Sections that have no place in the memory image are skipped, yet reported as success so the
  // caller carries on.
  if ((section->flags & (ALLOC | LOAD)) == 0 || (section->flags & NEVER_LOAD) != 0)
    return true;
  return _vexa_default_write_section_bytes(handle, section, data, offset, count);
}

int binary_header_size(vexa *, vexa_link_info *) { return 0; }
