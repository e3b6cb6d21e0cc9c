// Nearest-line lookup through .stab sections: an index of functions (and of
// files without functions) built once per handle, then a scan of the line
// entries of the row that covers the address.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

namespace {

constexpr uint64_t STAB_SIZE = 12;
constexpr uint64_t STRDX_OFF = 0;
constexpr uint64_t TYPE_OFF = 4;
constexpr uint64_t DESC_OFF = 6;
constexpr uint64_t VALUE_OFF = 8;

constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SLINE = 0x44;
constexpr uint8_t N_DSLINE = 0x46;
constexpr uint8_t N_BSLINE = 0x48;
constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_SOL = 0x84;

}  // namespace

struct vexa_stab_index_entry {
  uint64_t address;
  uint64_t stab;      // offset of the entry in the stab bytes
  uint64_t str_base;  // string-table base of its unit
  const char *directory_name;
  const char *file_name;
  char *function_name;  // null for a file without functions
  uint64_t position;    // creation order, to break address ties
};

struct vexa_stab_info {
  vexa_section *stab_section;
  vexa_section *str_section;
  uint8_t *stabs;
  uint64_t stab_size;
  char *strs;
  uint64_t str_size;
  vexa_stab_index_entry *index;
  uint64_t index_size;
  // The last hit: its line entry, address, file name and row.
  bool cached;
  uint64_t cached_stab;
  uint64_t cached_address;
  const char *cached_file_name;
  const vexa_stab_index_entry *cached_row;
  char *joined_name;
};

namespace {

struct stab_reader {
  vexa *handle;
  vexa_stab_info *info;

  uint64_t u32(uint64_t at) const { return handle->target->data_get_u32(info->stabs + at); }
  uint8_t type(uint64_t at) const { return info->stabs[at + TYPE_OFF]; }
  uint64_t strx(uint64_t at) const { return u32(at + STRDX_OFF); }
  uint64_t value(uint64_t at) const { return u32(at + VALUE_OFF); }
  // A name of the unit whose strings start at base; none when it lies
  // outside the string buffer.
  char *name(uint64_t base, uint64_t index) const {
    uint64_t at = base + index;
    if (at < base || at >= info->str_size) return nullptr;
    return info->strs + at;
  }
};

uint64_t size_of(const vexa_section *s) { return s->raw_size != 0 ? s->raw_size : s->size; }

// Applies the .stab section's relocations: only plain 32-bit absolute ones
// (and ones that write nothing) make sense there. A description may give the
// mask of a 32-bit field as the word's ones or as all ones (RISC-V does):
// only the field's 32 bits count.
bool relocate_stabs(vexa *handle, vexa_symbol **symbols, vexa_stab_info *info) {
  int32_t bytes = vexa_reloc_array_size(handle, info->stab_section);
  if (bytes < 0) return false;
  auto **relocs = static_cast<vexa_reloc **>(vexa_heap_alloc(bytes != 0 ? static_cast<uint64_t>(bytes) : 8));
  if (relocs == nullptr) return false;
  int32_t count = vexa_read_relocs(handle, info->stab_section, relocs, symbols);
  if (count < 0) {
    std::free(relocs);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    const vexa_reloc *r = relocs[i];
    const reloc_howto *howto = r->howto_ref;
    if (howto != nullptr && howto->dest_mask == 0) continue;
    bool plain = howto != nullptr && howto->right_shift == 0 && howto->size_code == 2 &&
                 howto->bit_size == 32 && !howto->pcrel && howto->bit_position == 0 &&
                 (howto->dest_mask & 0xFFFFFFFFu) == 0xFFFFFFFFu && r->symbol_ref != nullptr &&
                 *r->symbol_ref != nullptr && r->site <= info->stab_size &&
                 info->stab_size - r->site >= 4;
    if (!plain) {
      _vexa_report_error("unsupported .stab relocation");
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      std::free(relocs);
      return false;
    }
    const vexa_symbol *symbol = *r->symbol_ref;
    // A field of a difference of two code addresses is written as an add and a
    // subtract (the difference may change when the code is relaxed); the type's
    // own handler applies each half. A handler that asks for the generic
    // processing gets the plain sum below.
    if (howto->special_handler != nullptr) {
      vexa_reloc applied = *r;
      vexa_reloc_status status = howto->special_handler(handle, &applied, *r->symbol_ref, info->stabs,
                                                        info->stab_section, nullptr, nullptr);
      if (status == RELOC_OK) continue;
      if (status != RELOC_CONTINUE) {
        _vexa_report_error("unsupported .stab relocation");
        vexa_set_error(VEXA_E_INVALID_OPERATION);
        std::free(relocs);
        return false;
      }
    }
    uint8_t *place = info->stabs + r->site;
    uint64_t word = handle->target->data_get_u32(place) & howto->source_mask;
    word += symbol->value + (symbol->section != nullptr ? symbol->section->address : 0) +
            static_cast<uint64_t>(r->addend_value);
    handle->target->data_put_32(word, place);
  }
  std::free(relocs);
  return true;
}

// Builds the sorted index of functions and function-less files.
bool build_index(const stab_reader &rd) {
  vexa_stab_info *info = rd.info;
  uint64_t rows = 0;
  bool saw_fun = true;
  for (uint64_t at = 0; at < info->stab_size; at += STAB_SIZE) {
    uint8_t type = rd.type(at);
    if (type == N_SO) {
      if (rd.strx(at) == 0) continue;  // end of a file
      if (!saw_fun) ++rows;
      if (at + STAB_SIZE < info->stab_size && rd.type(at + STAB_SIZE) == N_SO) at += STAB_SIZE;
      saw_fun = false;
    } else if (type == N_FUN && rd.strx(at) != 0) {
      saw_fun = true;
      ++rows;
    }
  }
  if (!saw_fun) ++rows;
  if (rows == 0) return true;
  ++rows;  // the end marker

  auto *index = static_cast<vexa_stab_index_entry *>(
      vexa_pool_zalloc(rd.handle, rows * sizeof(vexa_stab_index_entry)));
  if (index == nullptr) return false;

  uint64_t n = 0;
  uint64_t str_base = 0;
  uint64_t unit_size = 0;
  const char *directory = nullptr;
  const char *file = nullptr;
  uint64_t last_so = 0;
  saw_fun = true;
  auto add_row = [&](uint64_t address, uint64_t stab, char *function) {
    index[n] = vexa_stab_index_entry{address, stab, str_base, directory, file, function, n};
    ++n;
  };
  for (uint64_t at = 0; at < info->stab_size && n < rows - 1; at += STAB_SIZE) {
    switch (rd.type(at)) {
      case 0:
        // First entry of a unit: its value is the size of the unit's strings.
        if (info->str_size - str_base >= unit_size) str_base += unit_size;
        unit_size = rd.value(at);
        break;
      case N_SO:
        if (rd.strx(at) == 0) break;
        if (!saw_fun) add_row(rd.value(last_so), last_so, nullptr);
        last_so = at;
        if (at + STAB_SIZE < info->stab_size && rd.type(at + STAB_SIZE) == N_SO) {
          // A directory followed by the file name.
          directory = rd.name(str_base, rd.strx(at));
          at += STAB_SIZE;
        } else {
          directory = nullptr;
        }
        file = rd.name(str_base, rd.strx(at));
        saw_fun = false;
        break;
      case N_SOL:
        file = rd.name(str_base, rd.strx(at));
        break;
      case N_FUN:
        if (rd.strx(at) == 0) break;
        saw_fun = true;
        add_row(rd.value(at), at, rd.name(str_base, rd.strx(at)));
        break;
      default:
        break;
    }
  }
  if (!saw_fun && n < rows - 1) add_row(rd.value(last_so), last_so, nullptr);
  directory = nullptr;
  file = nullptr;
  add_row(~uint64_t{0}, info->stab_size, nullptr);
  std::sort(index, index + n, [](const vexa_stab_index_entry &a, const vexa_stab_index_entry &b) {
    if (a.address != b.address) return a.address < b.address;
    return a.position < b.position;
  });
  info->index = index;
  info->index_size = n;
  return true;
}

bool is_absolute(const char *name) {
  return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

}  // namespace

bool _vexa_stab_find_line(vexa *handle, vexa_symbol **symbols, vexa_section *section,
                          uint64_t offset, bool *found, const char **file_name,
                          const char **function_name, uint32_t *line, void **cache) {
  *found = false;
  *file_name = handle->file_name;
  *function_name = nullptr;
  *line = 0;

  auto *info = static_cast<vexa_stab_info *>(*cache);
  if (info == nullptr) {
    info = static_cast<vexa_stab_info *>(vexa_pool_zalloc(handle, sizeof(vexa_stab_info)));
    if (info == nullptr) return false;
    vexa_section *stab = vexa_find_section_named(handle, ".stab");
    vexa_section *str = vexa_find_section_named(handle, ".stabstr");
    if (stab == nullptr || str == nullptr) {
      stab = vexa_find_section_named(handle, "$GDB_SYMBOLS$");
      str = vexa_find_section_named(handle, "$GDB_STRINGS$");
    }
    *cache = info;
    if (stab == nullptr || str == nullptr) return true;
    uint64_t stab_size = size_of(stab) / STAB_SIZE * STAB_SIZE;
    uint64_t str_size = size_of(str);
    if (str_size == 0) return true;
    // Both are read whole: sizes that the file cannot hold come from damaged
    // headers and are refused before anything is allocated for them.
    uint64_t file_size = vexa_readable_size(handle);
    if (file_size != 0 && (stab_size > file_size || str_size > file_size)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return false;
    }
    auto *stabs = static_cast<uint8_t *>(vexa_pool_alloc(handle, stab_size));
    auto *strs = static_cast<char *>(vexa_pool_alloc(handle, str_size));
    if (stabs == nullptr || strs == nullptr ||
        !vexa_section_fetch_contents(handle, stab, stabs, 0, stab_size) ||
        !vexa_section_fetch_contents(handle, str, strs, 0, str_size))
      return false;
    strs[str_size - 1] = '\0';
    info->stab_section = stab;
    info->str_section = str;
    info->stabs = stabs;
    info->stab_size = stab_size;
    info->strs = strs;
    info->str_size = str_size;
    if (!relocate_stabs(handle, symbols, info)) return false;
    if (!build_index(stab_reader{handle, info})) return false;
  }
  if (info->index == nullptr || info->index_size < 2) return true;

  stab_reader rd{handle, info};
  offset += section->address;
  const vexa_stab_index_entry *row = nullptr;
  uint64_t at;
  const char *file;
  if (info->cached && offset >= info->cached_address && offset < (info->cached_row + 1)->address) {
    row = info->cached_row;
    at = info->cached_stab;
    file = info->cached_file_name;
  } else {
    // The row whose address is at most the offset and whose successor's is above it.
    vexa_stab_index_entry *end = info->index + info->index_size;
    const vexa_stab_index_entry *next =
        std::upper_bound(info->index, end, offset, [](uint64_t value, const vexa_stab_index_entry &e) {
          return value < e.address;
        });
    if (next == info->index || next == end) return true;
    row = next - 1;
    at = row->stab + STAB_SIZE;
    file = row->file_name;
  }

  bool saw_line = false;
  bool saw_function = false;
  uint64_t stop = (row + 1)->stab;
  for (; at < stop && at < info->stab_size; at += STAB_SIZE) {
    bool done = false;
    switch (rd.type(at)) {
      case N_SOL:
        if (rd.value(at) <= offset) {
          file = rd.name(row->str_base, rd.strx(at));
          *line = 0;
        }
        break;
      case N_SLINE:
      case N_DSLINE:
      case N_BSLINE: {
        uint64_t address = (row->function_name != nullptr ? row->address : 0) + rd.value(at);
        if (!saw_line || address <= offset) {
          *line = static_cast<uint32_t>(handle->target->data_get_u16(info->stabs + at + DESC_OFF));
          info->cached = true;
          info->cached_stab = at;
          info->cached_address = address;
          info->cached_file_name = file;
          info->cached_row = row;
        }
        if (address > offset) done = true;
        saw_line = true;
        break;
      }
      case N_FUN:
      case N_SO:
        if (saw_function || saw_line) done = true;
        saw_function = true;
        break;
      default:
        break;
    }
    if (done) break;
  }

  *found = true;
  const char *directory = row->directory_name;
  if (file == nullptr || is_absolute(file) || directory == nullptr) {
    *file_name = file;
  } else {
    size_t dir_length = std::strlen(directory);
    size_t file_length = std::strlen(file);
    char *joined = info->joined_name;
    if (joined == nullptr || std::strncmp(joined, directory, dir_length) != 0 ||
        std::strcmp(joined + dir_length, file) != 0) {
      joined = static_cast<char *>(vexa_pool_alloc(handle, dir_length + file_length + 1));
      if (joined == nullptr) return false;
      std::memcpy(joined, directory, dir_length);
      std::memcpy(joined + dir_length, file, file_length + 1);
      info->joined_name = joined;
    }
    *file_name = joined;
  }
  if (row->function_name != nullptr) {
    // Stab function names carry their type after a colon.
    char *colon = std::strchr(row->function_name, ':');
    if (colon != nullptr) *colon = '\0';
    *function_name = row->function_name;
  }
  return true;
}
