// The symbols an archive's index lists for an ELF object, taken from the raw
// symbol table without building the canonical symbol of every entry.
//
// An archiver needs only the names of the defined global, weak and unique
// symbols (and of those in a common section); the canonical table would make
// a record for each of the object's symbols, most of them local labels, and
// clear and fill every record only for the index to skip it. The walk below
// gives the same names in the same order, and every message the canonical
// read would print (an unreadable name, a bad string table) it prints too, at
// the same symbol.
#include <vexa/elf/elf-syms.h>

#include <algorithm>
#include <cstdlib>

#include <vexa/section.h>
#include <vexa/symbol.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// The name of a symbol with st_name set when reading it has no effect beyond
// the answer: its string table is in memory and ends in a NUL, and the offset
// lies inside it. Null when the full lookup must run (it loads the table, or
// reports the fault).
const char *quiet_name(elf_file_data *fd, const elf_section_header *symtab, const elf_sym_entry &symbol) {
  if (symbol.st_name == 0 || fd->section_headers == nullptr || symtab->sh_link >= fd->section_count) return nullptr;
  const elf_section_header *strings = fd->section_headers[symtab->sh_link];
  if (strings->contents == nullptr || strings->sh_size == 0 || strings->contents[strings->sh_size - 1] != '\0' ||
      symbol.st_name >= strings->sh_size)
    return nullptr;
  return reinterpret_cast<const char *>(strings->contents) + symbol.st_name;
}

}  // namespace

bool vexa_elf_index_symbols_apply(vexa *h) {
  if (!vexa_is_elf(h) || h->target->read_symbol_table != vexa_elf_read_symbol_table) return false;
  if ((h->file_flags & FILE_PLUGIN_MADE) != 0 || tdata(h) == nullptr) return false;
  const elf_backend_data *bed = backend(h);
  auto load = bed->s->load_symbols;
  if (load != nullptr && load != vexa_elf32_read_symbols && load != vexa_elf64_read_symbols) return false;
  return bed->each_symbol_read == nullptr && bed->symbol_table_read == nullptr;
}

namespace {

// Whether a symbol is one an archive's index lists (the canonical reader's
// section and binding rules).
// `any_common` is false when no section a symbol can name but the common one
// holds common symbols: a symbol bound neither globally, weakly nor uniquely
// is then listed only in the common section, and its section need not be
// looked up.
bool listed_in_index(vexa *h, uint32_t shndx, unsigned char info, bool any_common) {
  const unsigned bind = elf_st_bind(info);
  if (!any_common && bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)
    return shndx == ELF_INDEX_COMMON;
  vexa_section *section;
  if (shndx == SHN_UNDEF) {
    section = vexa_und_section;
  } else if (shndx == ELF_INDEX_ABS) {
    section = vexa_abs_section;
  } else if (shndx == ELF_INDEX_COMMON) {
    section = vexa_com_section;
  } else {
    section = vexa_elf_section_by_index(h, shndx);
    if (section == nullptr) section = vexa_abs_section;
  }
  bool listed = false;
  switch (bind) {
  case STB_GLOBAL: listed = shndx != SHN_UNDEF && shndx != ELF_INDEX_COMMON; break;
  case STB_WEAK:
  case STB_GNU_UNIQUE: listed = true; break;
  default: break;
  }
  return !vexa_is_und_section(section) && (listed || (section->flags & COMMON_SYMBOLS) != 0);
}

// Whether a section other than the common one that a symbol can name holds
// common symbols.
bool common_elsewhere(elf_file_data *fd) {
  if ((vexa_und_section->flags & COMMON_SYMBOLS) != 0 || (vexa_abs_section->flags & COMMON_SYMBOLS) != 0) return true;
  if (fd->section_headers == nullptr) return false;
  for (unsigned i = 0; i < fd->section_count; ++i) {
    const vexa_section *section = fd->section_headers[i]->section;
    if (section != nullptr && (section->flags & COMMON_SYMBOLS) != 0) return true;
  }
  return false;
}

// Takes the symbol if the index lists it; false when take refused it.
inline bool take_symbol(vexa *h, elf_file_data *fd, elf_section_header *hdr, const elf_sym_entry &src,
                        bool any_common, bool (*take)(void *, const char *), void *context) {
  const char *name = quiet_name(fd, hdr, src);
  bool listed = listed_in_index(h, src.st_shndx, src.st_info, any_common);
  // The lookup runs for every symbol whose name cannot be read quietly,
  // listed or not, for what it reports.
  if (name == nullptr) name = vexa_elf_symbol_name_text(h, hdr, &src, nullptr);
  return !listed || take(context, name);
}

uint32_t little16(const unsigned char *p) { return p[0] | uint32_t{p[1]} << 8; }
uint32_t little32(const unsigned char *p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The symbol table's strings as quiet_name reads them: the table when it is
// in memory and ends in a NUL, else none (size 0).
struct table_strings {
  const char *text = nullptr;
  uint64_t size = 0;
};

table_strings strings_of(elf_file_data *fd, const elf_section_header *symtab) {
  table_strings view;
  if (fd->section_headers == nullptr || symtab->sh_link >= fd->section_count) return view;
  const elf_section_header *strings = fd->section_headers[symtab->sh_link];
  if (strings->contents == nullptr || strings->sh_size == 0 || strings->contents[strings->sh_size - 1] != '\0')
    return view;
  view.text = reinterpret_cast<const char *>(strings->contents);
  view.size = strings->sh_size;
  return view;
}

// Walks a table of standard records read into `ext` (no symbol names an
// extension word), decoding only the name, binding and section of each. The
// strings are looked at again after every full lookup, the only step that
// loads or drops them, so a name is read quietly exactly when quiet_name
// would read it.
bool walk_records(vexa *h, elf_file_data *fd, elf_section_header *hdr, const unsigned char *ext, uint32_t count,
                  uint64_t sym_size, bool (*take)(void *, const char *), void *context) {
  const unsigned info_at = sym_size == 24 ? 4 : 12;
  const unsigned shndx_at = sym_size == 24 ? 6 : 14;
  const bool little = h->target->header_get_u32 == vexa_get_le32 && h->target->header_get_u16 == vexa_get_le16;
  const bool any_common = common_elsewhere(fd);
  table_strings strings = strings_of(fd, hdr);
  elf_sym_entry src{};
  for (uint32_t i = 1; i < count; ++i) {
    const unsigned char *e = ext + uint64_t{i} * sym_size;
    uint32_t shndx = little ? little16(e + shndx_at) : static_cast<uint32_t>(hget16(h, e + shndx_at));
    src.st_name = little ? little32(e) : static_cast<uint32_t>(hget32(h, e));
    src.st_info = e[info_at];
    src.st_shndx = shndx >= SHN_LORESERVE ? shndx + 0xffff0000u : shndx;
    const char *name = src.st_name != 0 && src.st_name < strings.size ? strings.text + src.st_name : nullptr;
    bool listed = listed_in_index(h, src.st_shndx, src.st_info, any_common);
    if (name == nullptr) {
      name = vexa_elf_symbol_name_text(h, hdr, &src, nullptr);
      strings = strings_of(fd, hdr);
    }
    if (listed && !take(context, name)) return false;
  }
  return true;
}

}  // namespace

int32_t vexa_elf_index_symbols(vexa *h, elf_index_scratch *scratch, bool (*take)(void *context, const char *name),
                               void *context) {
  elf_file_data *fd = tdata(h);
  const elf_backend_data *bed = backend(h);
  elf_section_header *hdr = &fd->symtab_hdr;
  const uint64_t sym_size = bed->s->sizeof_sym;
  uint32_t count = 0;
  if (!symbol_table_count(hdr, sym_size, &count)) return -1;
  if (count > 0) {
    // The buffers are sized from the table's claimed size only once the file
    // is known to hold it, the check the raw reader makes first.
    const uint64_t bytes = uint64_t{count} * sym_size;
    if (!fits_file(h, hdr->sh_offset, bytes)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return -1;
    }
    if (!scratch->external.reserve(bytes)) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return -1;
    }
    // The standard records are decoded here, only the fields the index
    // needs, when no symbol of the table names a section-index extension
    // (the 16-bit escape reads the same in either byte order); the raw
    // reader takes any other table, and reports a missing extension before
    // any symbol is looked at.
    const auto decode = bed->s->symbol_from_external;
    const bool standard = (decode == vexa_elf64_symbol_in && sym_size == 24) ||
                          (decode == vexa_elf32_symbol_in && sym_size == 16);
    if (standard && fd->symtab_shndx_list == nullptr) {
      unsigned char *ext = scratch->external.data;
      if (!read_at(h, hdr->sh_offset, ext, bytes)) return -1;
      const unsigned shndx_at = sym_size == 24 ? 6 : 14;
      bool escaped = false;
      for (uint32_t i = 0; i < count && !escaped; ++i) {
        const unsigned char *e = ext + uint64_t{i} * sym_size + shndx_at;
        escaped = e[0] == 0xff && e[1] == 0xff;
      }
      if (!escaped) {
        if (!walk_records(h, fd, hdr, ext, count, sym_size, take, context)) return -1;
        h->num_symbols = count - 1;
        return static_cast<int32_t>(count - 1);
      }
    }
    if (!scratch->symbols.reserve(count)) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return -1;
    }
    const elf_sym_entry *symbols =
        vexa_elf_get_elf_syms(h, hdr, count, 0, scratch->symbols.data, scratch->external.data, nullptr);
    if (symbols == nullptr) return -1;
    const bool any_common = common_elsewhere(fd);
    for (uint32_t i = 1; i < count; ++i)
      if (!take_symbol(h, fd, hdr, symbols[i], any_common, take, context)) return -1;
  }
  uint32_t made = count > 0 ? count - 1 : 0;
  h->num_symbols = made;
  return static_cast<int32_t>(made);
}
