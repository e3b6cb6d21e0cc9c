// Separate debug files (.gnu_debuglink and .gnu_debugaltlink), the DWO
// objects skeleton units name, and the package index tables of DWO
// packages (.debug_cu_index, .debug_tu_index).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <ostrum/files.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

#include "dwarf_internal.h"
#include "units.h"

// Head of the list of opened separate files. New nodes go in front, so the walks below meet the
// latest file first. Each node owns its handle and its path until release_separate_state.
separate_debug_file *separate_debug_files;

namespace {

// One attribute of a skeleton unit. Name, directory and id arrive as separate records and are
// joined by unit_offset in gather_separate_debug_files.
struct dwo_link {
  int kind;  // 0 name, 1 directory, 2 id
  std::string text;
  // Borrowed, unlike text, which is a copy: the bytes must stay in place for as long as the record
  // is used.
  const uint8_t *id;
  uint64_t unit_offset;  // the skeleton unit the attribute belongs to
};

// Oldest first; walked from the back, newest first.
std::vector<dwo_link> dwo_links;

// follow_links as the command line set it, for the next file after a file
// whose search found nothing turned it off.
int follow_links_requested = -1;

// ---- package indexes ----

struct package_state {
  // Set before the indexes are loaded, so they are tried once and a malformed one is not parsed
  // and reported again.
  bool read = false;
  // 0 once either index has proved malformed; a file without any index keeps 1.
  int result = 1;
  // Row r of a version 2 index is element r - 1.
  std::vector<cu_tu_set> cu_sets, tu_sets;
  // From a contribution's offset in the info or types section to its element in cu_sets or
  // tu_sets.
  std::unordered_map<uint64_t, size_t> cu_by_info, tu_by_types;
  // Section indexes of version 1, stored as runs that each end with a 0.
  std::vector<uint32_t> pool;
  // The first pool position of each section index.
  std::unordered_map<uint32_t, size_t> pool_first;
};

// The parsed indexes of one file. release_separate_state must reset them before another file is
// read, or its lookups would answer from this one.
package_state packages;

// Column codes of a version 2 index, used as subscripts into section_offsets and section_sizes.
enum { DW_SECT_INFO = 1, DW_SECT_TYPES = 2, DW_SECT_ABBREV = 3 };

// A code without a name is shown as its number, in a buffer the next such call overwrites.
const char *dwo_section_kind_name(unsigned code) {
  static const char *const kNames[] = {nullptr, "info", "types", "abbrev", "line", "loc", "str_off", "macinfo", "macro"};
  static char buffer[16];
  if (code >= 1 && code <= 8) return kNames[code];
  std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(code));
  return buffer;
}

// Takes over the handle, which release_separate_state closes later, and keeps its own copy of the
// path, so the caller's string may go away.
void add_separate_file(void *handle, const char *path) {
  auto *node = static_cast<separate_debug_file *>(std::calloc(1, sizeof(separate_debug_file)));
  if (node == nullptr) return;
  node->handle = handle;
  node->path = strdup(path);
  node->next = separate_debug_files;
  separate_debug_files = node;
}

// ---- the link sections ----

struct debuglink_data {
  // Written by parse_debuglink and read by debuglink_crc_matches, which both reach it through the
  // user pointer of the search.
  uint32_t crc;
};

struct altlink_data {
  uint64_t build_id_length;
  // Points into the section image, which must stay loaded until the search is over.
  const uint8_t *build_id;
};

// The section holds a NUL-terminated name, padding to a multiple of 4, then a 4-byte CRC. The
// returned name points into the image; null means that a part is missing.
const char *parse_debuglink(const dwarf_section_image *section, void *user) {
  const uint8_t *start = section->start;
  const void *nul = std::memchr(start, 0, section->size);
  const uint64_t name_end = nul != nullptr ? static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - start) + 1
                                           : section->size;
  // Rounds up to a multiple of 4: a name taking 8 bytes with its NUL has its CRC at 8, one taking
  // 9 bytes at 12, and the section must then hold at least 16.
  const uint64_t crc_at = (name_end + 3) & ~uint64_t{3};
  if (nul == nullptr || crc_at + 4 > section->size) return nullptr;
  static_cast<debuglink_data *>(user)->crc = static_cast<uint32_t>(fetch_value(start + crc_at, 4));
  return reinterpret_cast<const char *>(start);
}

// Here the build ID follows the NUL at once, without padding, and runs to the end of the section;
// its length is whatever the name leaves.
const char *parse_debugaltlink(const dwarf_section_image *section, void *user) {
  const uint8_t *start = section->start;
  const void *nul = std::memchr(start, 0, section->size);
  if (nul == nullptr) return nullptr;
  const uint64_t name_length = static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - start) + 1;
  // At least 20 bytes of ID are required: a 30-byte section with a 10-byte name passes, a 29-byte
  // one does not.
  if (name_length >= section->size || section->size - name_length < 20) return nullptr;
  auto *data = static_cast<altlink_data *>(user);
  data->build_id_length = section->size - name_length;
  data->build_id = start + name_length;
  return reinterpret_cast<const char *>(start);
}

// The file as a regular file opened read-only: a FIFO or a device named by
// a link section must never block the display.
int open_regular(const char *path) { return ostrum_open_ordinary(path, nullptr); }

// Can be fed in blocks: start with 0 and pass each result to the next call, and the final value
// equals that of one call over all the bytes.
uint32_t crc32_update(uint32_t crc, const uint8_t *data, size_t length) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight shifts, one for each bit of the byte, with the bit-reversed CRC-32 polynomial folded
      // in whenever a 1 falls out.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  // Undoes the complement the previous call finished with, which is what lets blocks be chained; a
  // starting 0 becomes all ones.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// Whether the descriptor reads the file the opened debug file reads: the same device and
// inode, size and modification time.
bool same_file(int fd, void *handle) {
  struct stat a, b;
  // If either status cannot be read, the answer is no, so an unknown file counts as a different
  // one.
  return fstat(fd, &a) == 0 && host_debug_file_status(handle, &b) != 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtime == b.st_mtime;
}

// The checks hand the file they opened and passed back in *kept: that file is the one
// followed, never what its name holds by then.
int debuglink_crc_matches(const char *path, void *user, void **kept) {
  void *handle = host_open_debug_file(path);
  if (handle == nullptr) return 0;
  const int fd = open_regular(path);
  if (fd < 0) {
    elf_warn("Unable to reopen separate debug info file: %s\n", path);
    host_close_debug_file(handle);
    return 0;
  }
  // The CRC is of the opened file's bytes, or the name holds another file by now and is
  // passed over as one not found.
  if (!same_file(fd, handle)) {
    close(fd);
    host_close_debug_file(handle);
    return 0;
  }
  uint32_t crc = 0;
  uint8_t buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    crc = crc32_update(crc, buffer, static_cast<size_t>(n));
  }
  close(fd);
  // The user pointer must be the object parse_debuglink filled, since the expected value comes
  // from there.
  if (crc != static_cast<debuglink_data *>(user)->crc) {
    host_close_debug_file(handle);
    elf_warn("Separate debug info file %s found, but CRC does not match - ignoring\n", path);
    return 0;
  }
  *kept = handle;
  return 1;
}

// A file without a build ID is accepted on its name alone; only an ID that is present and
// different rejects it.
int debug_file_exists(const char *path, void *user, void **kept) {
  void *handle = host_open_debug_file(path);
  if (handle == nullptr) return 0;
  // A file that carries a build ID must carry the one the link names.
  const auto *data = static_cast<const altlink_data *>(user);
  uint8_t id[256];
  size_t length = 0;
  const bool has_id = host_debug_file_build_id(handle, id, sizeof id, &length) != 0;
  // The lengths are compared first, so memcmp does not run past the end of the link's ID when the
  // file's is longer.
  if (has_id && (length != data->build_id_length || std::memcmp(id, data->build_id, length) != 0)) {
    host_close_debug_file(handle);
    elf_warn("Separate debug info file %s found, but build-id does not match - ignoring\n", path);
    return 0;
  }
  *kept = handle;
  return 1;
}

using parse_fn = const char *(*)(const dwarf_section_image *, void *);
using check_fn = int (*)(const char *, void *, void **);

// Parses the link, then offers eight paths in order to check and keeps the first it accepts. The
// same user object goes to both functions, because parse stores there what check compares against.
void search_separate_debug_file(const char *main_name, const dwarf_section_image *section, parse_fn parse,
                                check_fn check, void *user) {
  const char *name = parse(section, user);
  if (name == nullptr) {
    elf_warn("Corrupt debuglink section: %s\n", section->name != nullptr ? section->name : section->uncompressed_name);
    return;
  }
  // The directory of the main file, from its real path.
  std::string dir;
  // The slash is kept: "/opt/app/tool" gives "/opt/app/". If the path cannot be resolved, dir
  // stays empty and the candidates built from it become relative to the working directory.
  if (char *real = ostrum_real_path(main_name)) {
    const char *slash = std::strrchr(real, '/');
    if (slash != nullptr) dir.assign(real, static_cast<size_t>(slash - real) + 1);
    std::free(real);
  }
  const std::string n = name;
  // For "/opt/app/tool" and the name "tool.debug", the third is "/opt/app/tool.debug" and the
  // sixth "/usr/lib/debug//opt/app//tool.debug"; the doubled slashes count as one. Earlier entries
  // win, so the order is part of the behaviour.
  const std::string candidates[8] = {n,
                                     ".debug/" + n,
                                     dir + n,
                                     dir + ".debug/" + n,
                                     std::string("/usr/lib/debug") + "/" + n,
                                     std::string("/usr/lib/debug") + "/" + dir + "/" + n,
                                     std::string("/usr/lib/debug/usr") + "/" + n,
                                     "/lib/debug/" + n};
  const std::string *found = nullptr;
  void *handle = nullptr;
  for (const std::string &c : candidates) {
    if (check(c.c_str(), user, &handle)) {
      found = &c;
      break;
    }
  }
  if (found == nullptr) {
    elf_warn("could not find separate debug file '%s'\n", name);
    for (int i = 7; i >= 0; --i) elf_warn("tried: %s\n", candidates[i].c_str());
    return;
  }
  // Both checks in use set a handle whenever they accept; this guards against one that accepts
  // without doing so, as a null handle must not enter the list.
  if (handle == nullptr) {
    elf_warn("failed to open separate debug file: %s\n", found->c_str());
    return;
  }
  std::printf("%s: Found separate debug info file: %s\n\n", dwarf_shown(main_name), dwarf_shown(found->c_str()));
  // From here the list owns the handle.
  add_separate_file(handle, found->c_str());
}

bool is_tu_index(const dwarf_section_image *section) { return std::strcmp(section->name, ".debug_tu_index") == 0; }

// One parser for two uses: with display it prints and leaves packages alone, without it it fills
// packages and prints only warnings. 0 means a malformed section.
int read_package_index(dwarf_section_image *section, bool display) {
  if (section->size == 0) {
    elf_warn("Section %s is empty\n", section->name);
    return 0;
  }
  if (section->size < 24) {
    elf_warn("Section %s is too small to contain a CU/TU header\n", section->name);
    return 0;
  }
  const uint8_t *start = section->start;
  const uint8_t *end = start + section->size;
  const uint8_t *p = start;
  const uint32_t version = static_cast<uint32_t>(read_bounded_advance(p, 4, end));
  uint32_t ncols = 0;
  // Version 1 has no column count, but its second word is skipped all the same, so the two counts
  // after it are read from the same place in both layouts.
  if (version >= 2)
    ncols = static_cast<uint32_t>(read_bounded_advance(p, 4, end));
  else
    p += 4;
  const uint32_t nused = static_cast<uint32_t>(read_bounded_advance(p, 4, end));
  const uint32_t nslots = static_cast<uint32_t>(read_bounded_advance(p, 4, end));
  if (display) {
    print_section_heading(section);
    std::printf("  Version:                 %u\n", version);
    if (version >= 2) std::printf("  Number of columns:       %u\n", ncols);
    std::printf("  Number of used entries:  %u\n", nused);
    std::printf("  Number of slots:         %u\n\n", nslots);
  }
  // Both tables are checked in 64 bits against what the section holds.
  const uint64_t left = bytes_left(p, end);
  // A slot takes 12 bytes: an 8-byte signature in the first table and a 4-byte row in the second.
  // With 16 slots the signatures take 128 bytes and the rows 64.
  if (static_cast<uint64_t>(nslots) * 12 > left) {
    if (nslots == 1)
      elf_warn("Section %s is too small for %u slot\n", section->name, nslots);
    else
      elf_warn("Section %s is too small for %u slots\n", section->name, nslots);
    return 0;
  }
  const uint8_t *hashes = p;
  const uint8_t *rows = hashes + static_cast<uint64_t>(nslots) * 8;
  const uint8_t *after = rows + static_cast<uint64_t>(nslots) * 4;

  if (version == 1) {
    const uint8_t *pool = after;
    if (!display) {
      const uint64_t room = bytes_left(pool, end) / 4;
      packages.pool.reserve(packages.pool.size() + room);
    }
    for (uint32_t i = 0; i < nslots; ++i) {
      const uint64_t signature = read_bounded(hashes + i * 8, 8, end);
      // A zero signature marks an empty slot of the hash table.
      if (signature == 0) continue;
      const uint32_t row = static_cast<uint32_t>(read_bounded(rows + i * 4, 4, end));
      // The row word counts 4-byte pool entries, so 5 means byte 20. The mask keeps 30 bits, and
      // the product thus stays below 2^32.
      const uint64_t at = 4 * static_cast<uint64_t>(row & 0x3fffffff);
      if (display)
        std::printf("  [%3d] Signature:  0x%s  Sections: ", static_cast<int>(i), value_text('x', signature, 0));
      if (at >= bytes_left(pool, end)) {
        elf_warn("Section %s too small for shndx pool\n", section->name);
        return 0;
      }
      const uint8_t *q = pool + at;
      for (;;) {
        // Checked before each word, so a run without its closing 0 ends in a warning and not in a
        // read past the section.
        if (bytes_left(q, end) < 4) {
          elf_warn("Section %s too small for shndx pool\n", section->name);
          return 0;
        }
        const uint32_t index = static_cast<uint32_t>(read_bounded(q, 4, end));
        q += 4;
        if (index == 0) break;
        if (display) {
          std::printf(" %d", static_cast<int>(index));
        } else {
          // emplace keeps an existing entry, so a section index that occurs in several runs leads
          // to the first of them.
          packages.pool_first.emplace(index, packages.pool.size());
          packages.pool.push_back(index);
        }
      }
      // The closing 0 is stored too: find_dwo_section_set stops at it when it steps back, and it
      // marks the end of the run it returns.
      if (display)
        std::printf("\n");
      else
        packages.pool.push_back(0);
    }
    if (display) std::printf("\n");
    return 1;
  }
  // An unknown version is not a failure: 1 is returned and no sets are stored, so lookups simply
  // find nothing.
  if (version != 2) {
    if (display) std::printf("  Unsupported version (%d)\n\n", static_cast<int>(version));
    return 1;
  }

  const uint8_t *columns = after;
  const uint64_t table = static_cast<uint64_t>(nused) * ncols * 4;
  // The column codes, then two tables of equal size. With 3 used entries and 4 columns, a table is
  // 48 bytes and all of it 16 + 96 = 112, which must match the rest of the section exactly.
  const uint64_t needed = static_cast<uint64_t>(ncols) * 4 + 2 * table;
  // Every used entry has a slot; a count beyond them is not allocated.
  if (nused > nslots || (ncols != 0 && needed != bytes_left(columns, end))) {
    elf_warn("Section %s too small for offset and size tables\n", section->name);
    return 0;
  }
  const uint8_t *offsets = columns + static_cast<uint64_t>(ncols) * 4;
  const uint8_t *sizes = offsets + table;
  const bool tu = is_tu_index(section);
  std::vector<cu_tu_set> *sets = tu ? &packages.tu_sets : &packages.cu_sets;
  std::unordered_map<uint64_t, size_t> *by_offset = tu ? &packages.tu_by_types : &packages.cu_by_info;
  // Sized before the slots are walked, because they name their rows in hash order. A row no slot
  // names stays zeroed.
  if (!display) sets->assign(nused, cu_tu_set{});

  // The two tables have the same shape, so one loop serves both: offsets first, then sizes.
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t *values = pass == 0 ? offsets : sizes;
    if (display) {
      std::printf(pass == 0 ? "  Offset table\n" : "  Size table\n");
      std::printf("  slot  %-16s  ", tu ? "signature" : "dwo_id");
      for (uint32_t c = 0; c < ncols; ++c)
        std::printf(" %8s", dwo_section_kind_name(static_cast<unsigned>(read_bounded(columns + c * 4, 4, end))));
      std::printf("\n");
    }
    for (uint32_t i = 0; i < nslots; ++i) {
      const uint32_t row = static_cast<uint32_t>(read_bounded(rows + i * 4, 4, end));
      // Row 0 marks an empty slot, which is why used rows count from 1.
      if (row == 0) continue;
      if (row > nused) {
        elf_warn("Row index (%u) is larger than number of used entries (%u)\n", row, nused);
        return 0;
      }
      // With 4 columns, row 3 starts at byte 2 * 16 = 32 and ends at 48, just inside a table of
      // three entries.
      const uint64_t row_at = static_cast<uint64_t>(row - 1) * ncols * 4;
      if (ncols != 0 && row_at + ncols * 4ull > table) {
        elf_warn("Row index (%u) * num columns (%u) > space remaining in section\n", row, ncols);
        return 0;
      }
      if (display) {
        std::printf("  [%3d] 0x%s", static_cast<int>(i), value_text('x', read_bounded(hashes + i * 8, 8, end), 0));
        for (uint32_t c = 0; c < ncols; ++c)
          std::printf(" %8d", static_cast<int>(read_bounded(values + row_at + c * 4, 4, end)));
        std::printf("\n");
        continue;
      }
      cu_tu_set &set = (*sets)[row - 1];
      if (bytes_left(hashes + i * 8, end) < 8) {
        elf_warn("Signature (%p) extends beyond end of space in section\n", static_cast<const void *>(hashes + i * 8));
        return 0;
      }
      // The bytes are copied in file order and not turned into a number, so whoever compares
      // signatures must do so bytewise.
      std::memcpy(set.signature, hashes + i * 8, 8);
      for (uint32_t c = 0; c < ncols; ++c) {
        const uint32_t kind = static_cast<uint32_t>(read_bounded(columns + c * 4, 4, end));
        // The code subscripts the arrays of the set, so a larger one is skipped; the other columns
        // of the row are still stored.
        if (kind >= 8) {
          elf_warn("Overlarge Dwarf section index detected: %u\n", kind);
          continue;
        }
        const uint64_t v = read_bounded(values + row_at + c * 4, 4, end);
        if (pass == 0)
          set.section_offsets[kind] = v;
        else
          set.section_sizes[kind] = v;
      }
    }
    if (display) std::printf("\n");
  }
  if (!display) {
    // Built after both passes, when every offset is in place. Of two sets with the same offset,
    // the first keeps the entry.
    by_offset->clear();
    const unsigned kind = tu ? DW_SECT_TYPES : DW_SECT_INFO;
    for (size_t i = 0; i < sets->size(); ++i) by_offset->emplace((*sets)[i].section_offsets[kind], i);
  }
  return 1;
}

}  // namespace

// Null text becomes an empty string, since a std::string cannot be made from null. The id is kept
// as a pointer, not copied.
void add_dwo_link(int kind, const char *text, const uint8_t *id, uint64_t unit_offset) {
  dwo_links.push_back({kind, text != nullptr ? text : "", id, unit_offset});
}

// Parses on the first call and answers from the stored result after that, whatever file is passed,
// until release_separate_state.
int load_package_indexes(void *file) {
  if (packages.read) return packages.result;
  packages.read = true;
  packages.result = 1;
  // A missing section is no error, only one that is present and malformed. The second index is
  // read even when the first one failed.
  if (load_section_or_separate(DISP_DEBUG_CU_INDEX, file) &&
      !read_package_index(&dwarf_display_table[DISP_DEBUG_CU_INDEX].image, false))
    packages.result = 0;
  if (load_section_or_separate(DISP_DEBUG_TU_INDEX, file) &&
      !read_package_index(&dwarf_display_table[DISP_DEBUG_TU_INDEX].image, false))
    packages.result = 0;
  return packages.result;
}

// Finds exact starting offsets only, and only after load_package_indexes has run. The pointer
// leads into packages and dies with its release.
const cu_tu_set *find_package_set(bool types, uint64_t offset) {
  const auto &index = types ? packages.tu_by_types : packages.cu_by_info;
  const auto it = index.find(offset);
  if (it == index.end()) return nullptr;
  return &(types ? packages.tu_sets : packages.cu_sets)[it->second];
}

// Returns the whole run that contains the section index, from its first member up to the closing
// 0, or null if the index is in none.
const uint32_t *find_dwo_section_set(void *file, uint32_t section_index) {
  if (!load_package_indexes(file)) return nullptr;
  const auto it = packages.pool_first.find(section_index);
  if (it == packages.pool_first.end()) return nullptr;
  // The position found may lie inside a run, so it steps back to just after the previous 0. With
  // the pool 3 5 7 0 4 6 0, index 6 is at 5 and the result starts at 4.
  size_t at = it->second;
  while (at > 0 && packages.pool[at - 1] != 0) --at;
  return packages.pool.data() + at;
}

int display_package_index_section(dwarf_section_image *section, void *) { return read_package_index(section, true); }

// Prints either kind of link section. Both start with a name; the section's own name then decides
// whether a CRC or a build ID is expected.
int display_debug_links(dwarf_section_image *section, void *) {
  print_section_heading(section);
  const uint8_t *start = section->start;
  const void *nul = std::memchr(start, 0, section->size);
  if (nul == nullptr) {
    elf_warn("The debuglink filename is corrupt/missing\n");
    return 0;
  }
  std::printf("  Separate debug info file: %s\n", dwarf_shown(reinterpret_cast<const char *>(start)));
  const uint64_t name_end = static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - start) + 1;
  if (std::strcmp(section->uncompressed_name, ".gnu_debuglink") == 0) {
    const uint64_t crc_at = (name_end + 3) & ~uint64_t{3};
    if (crc_at + 4 > section->size) {
      elf_warn("CRC offset missing/truncated\n");
      return 0;
    }
    std::printf("  CRC value: %#x\n", static_cast<unsigned>(fetch_value(start + crc_at, 4)));
    // Stricter than parse_debuglink, which ignores bytes after the CRC: here the values are
    // printed, but the result is 0.
    if (crc_at + 4 < section->size) {
      elf_warn("There are %#lx extraneous bytes at the end of the section\n",
               static_cast<unsigned long>(section->size - crc_at - 4));
      return 0;
    }
    std::printf("\n");
    return 1;
  }
  // Cannot wrap, because the NUL was found inside the section and name_end is therefore at most
  // its size.
  const uint64_t id_length = section->size - name_end;
  if (id_length < 20) {
    elf_warn("Build-ID is too short (%#lx bytes)\n", static_cast<unsigned long>(id_length));
    return 0;
  }
  const int printed = std::printf("  Build-ID (%#lx bytes):", static_cast<unsigned long>(id_length));
  print_hex_bytes(static_cast<unsigned>(printed), start + name_end, id_length);
  std::printf("\n\n");
  return 1;
}

// Opens what the file links to: DWO objects first, then the alternate file, then the debug file.
// Returns 1 if the list holds any file at the end.
int gather_separate_debug_files(void *file, const char *file_name) {
  // Must come before follow_links can be cleared at the end, or the cleared value would be taken
  // for the user's choice.
  if (follow_links_requested < 0) follow_links_requested = follow_links;
  if (!show_links && !follow_links) return 0;
  if (host_load_debug_section(DISP_DEBUG_STR, file) && host_load_debug_section(DISP_DEBUG_ABBREV, file) &&
      host_load_debug_section(DISP_DEBUG_INFO, file)) {
    // Drops the records of an earlier call, whose id pointers may be stale; the unit walk below
    // starts from an empty list.
    dwo_links.clear();
    // A version 5 skeleton names its file and directory by string index or in
    // .debug_line_str; either section may be absent.
    host_load_debug_section(DISP_DEBUG_STR_OFFSETS, file);
    host_load_debug_section(DISP_DEBUG_LINE_STR, file);
    if (walk_units(&dwarf_display_table[DISP_DEBUG_INFO].image, file, DISP_DEBUG_ABBREV, true, false)) {
      // The directory and the id of each unit (its last of each, wherever they stand among
      // its attributes): a name goes with its own unit's, never with a neighbour's.
      struct unit_links {
        const char *dir = nullptr;
        const uint8_t *id = nullptr;
      };
      std::unordered_map<uint64_t, unit_links> by_unit;
      for (const dwo_link &l : dwo_links) {
        // Points into a string held by dwo_links, so that vector must not change while by_unit is
        // in use. A later record of the same unit replaces an earlier one.
        if (l.kind == 1) by_unit[l.unit_offset].dir = l.text.c_str();
        if (l.kind == 2) by_unit[l.unit_offset].id = l.id;
      }
      bool introduced = false;
      // The test comes before the decrement, so the unsigned index ends cleanly at 0: with three
      // records it visits 2, 1 and 0.
      for (size_t i = dwo_links.size(); i-- > 0;) {
        const dwo_link &l = dwo_links[i];
        switch (l.kind) {
          case 1: case 2: continue;
          case 0: break;
          default: elf_warn("Unexpected DWO INFO type"); continue;
        }
        const auto own = by_unit.find(l.unit_offset);
        const char *dir = own != by_unit.end() ? own->second.dir : nullptr;
        const uint8_t *id = own != by_unit.end() ? own->second.id : nullptr;
        if (show_links) {
          if (!introduced) std::printf("The %s section contains link(s) to dwo file(s):\n\n", ".debug_info");
          introduced = true;
          std::printf("  Name:      %s\n", dwarf_shown(l.text.c_str()));
          std::printf("  Directory: %s\n", dir != nullptr ? dwarf_shown(dir) : "<not-found>");
          if (id != nullptr) {
            const int printed = std::printf("  ID:       ");
            print_hex_bytes(static_cast<unsigned>(printed), id, 8);
            std::printf("\n");
          } else {
            std::printf("  ID: <unknown>\n");
          }
          std::printf("\n\n");
        }
        if (follow_links) {
          // With no directory met the joined path is empty and opens nothing.
          const std::string path = dir != nullptr ? std::string(dir) + "/" + l.text : std::string();
          void *handle = path.empty() ? nullptr : host_open_debug_file(path.c_str());
          if (handle != nullptr) {
            std::printf("%s: Found separate debug object file: %s\n\n", dwarf_shown(file_name),
                        dwarf_shown(path.c_str()));
            // The list takes the handle, so the object opened last ends up in front.
            add_separate_file(handle, path.c_str());
          } else {
            elf_warn("Unable to load dwo file: %s\n", path.c_str());
          }
        }
      }
    }
  }
  // When links are only to be shown, the work ends here and no file is opened.
  if (!follow_links) return 0;
  // Done before the debuglink, so a file found by the latter is put in front and searched first
  // when a section is missing.
  if (host_load_debug_section(DISP_DEBUGALTLINK, file)) {
    altlink_data data{};
    search_separate_debug_file(file_name, &dwarf_display_table[DISP_DEBUGALTLINK].image, parse_debugaltlink,
                               debug_file_exists, &data);
  }
  if (host_load_debug_section(DISP_DEBUGLINK, file)) {
    debuglink_data data{};
    search_separate_debug_file(file_name, &dwarf_display_table[DISP_DEBUGLINK].image, parse_debuglink,
                               debuglink_crc_matches, &data);
  }
  if (separate_debug_files != nullptr) return 1;
  // With nothing opened, later section loads need not look further. release_separate_state puts
  // the requested value back for the next file.
  follow_links = 0;
  return 0;
}

// Tries the given file first, then the separate files. Each load goes into the one shared image
// for this index, so a success replaces what was there.
int load_section_or_separate(int index, void *file) {
  dwarf_section_image &image = dwarf_display_table[index].image;
  if (host_load_debug_section(index, file)) {
    if (image.file_name != nullptr) return 1;
    // The given handle may itself be a separate file, and then its path serves as the name. For a
    // handle that is not in the list the name stays null.
    for (separate_debug_file *f = separate_debug_files; f != nullptr; f = f->next)
      if (f->handle == file) image.file_name = f->path;
    return 1;
  }
  if (!follow_links) return 0;
  for (separate_debug_file *f = separate_debug_files; f != nullptr; f = f->next) {
    if (host_load_debug_section(index, f->handle)) {
      // Both hosts name the file they loaded from; the path is the fallback.
      if (image.file_name == nullptr) image.file_name = f->path;
      return 1;
    }
  }
  return 0;
}

// Never returns null: each failure gives a bracketed text that can be printed in place of the
// string.
const char *alt_str_at(uint64_t offset) {
  if (separate_debug_files == nullptr) return "<no links available>";
  for (separate_debug_file *f = separate_debug_files; f != nullptr; f = f->next) {
    if (!host_load_debug_section(DISP_SEPARATE_DEBUG_STR, f->handle)) continue;
    const dwarf_section_image &s = dwarf_display_table[DISP_SEPARATE_DEBUG_STR].image;
    // An offset too large for one file may still fit the next, so the search goes on and the
    // warning waits until all have been tried.
    if (s.start == nullptr || offset >= s.size) continue;
    // The string must end inside the section, since the caller will read it up to a NUL.
    if (std::memchr(s.start + offset, 0, s.size - offset) == nullptr) return "<no NUL byte at end of alt .debug_str section>";
    return reinterpret_cast<const char *>(s.start + offset);
  }
  elf_warn("DW_FORM_GNU_strp_alt offset (%s) too big or no string sections available\n", value_text('x', offset, 0));
  return "<offset is too big>";
}

// Ends the work on one file. Pointers taken from the list, the package sets or the pool are
// invalid afterwards.
void release_separate_state() {
  for (separate_debug_file *f = separate_debug_files; f != nullptr;) {
    // Read before the node is freed, as f->next is gone after that.
    separate_debug_file *next = f->next;
    host_close_debug_file(f->handle);
    std::free(f->path);
    std::free(f);
    f = next;
  }
  separate_debug_files = nullptr;
  dwo_links.clear();
  // Clears the read flag along with the data, so the next file's indexes are parsed afresh.
  packages = package_state{};
  if (follow_links_requested >= 0) follow_links = follow_links_requested;
}
