// The DWARF display's host functions over yorrick's own ELF reader, the
// scheduling of DWARF dumps by section name and the dump of one section.
#include "dwarf_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <ostrum/text.h>

#include "relocs.h"

namespace {

// Fills the shared dwarf_display_table with section contents from the ELF reader and runs the
// display routine that belongs to a section. Scheduling comes first and marks sections by name
// with DUMP_DEBUG; the dump of a marked section then finds its table entry, loads the image and
// passes it to that entry's display along with the file as an opaque handle. The host functions
// take the same kind of handle back to load, query and free further sections. A table entry holds
// one image at a time and owns its contents and relocations, while its file name is borrowed from
// the file record. active_section_set narrows lookups during one dump and is cleared afterwards.
constexpr uint32_t kShtNobits = 8;
constexpr uint64_t kShfCompressed = 0x800;
constexpr unsigned kEtRel = 1;

bool starts_with(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The contents of one section in a table entry: read, decompressed and, for
// a relocatable object, relocated.
bool load_debug_section_image(int index, elf_section_header *section, elf_file_view *file) {
  // The table slot serves as a cache keyed by file name. A hit needs start to be non-null as well,
  // and start is assigned only after reading and decompression have succeeded, so an earlier
  // failure there leads to a new attempt. The key does not tell two sections of one file apart:
  // callers that want another section of the same kind must free the slot first.
  dwarf_section_image &image = dwarf_display_table[index].image;
  if (image.start != nullptr && image.file_name != nullptr && std::strcmp(image.file_name, file->display_name) == 0)
    return true;
  // Releases what the slot held for another file before its fields are overwritten; otherwise the
  // old contents and relocation list would leak.
  host_free_debug_section(index);
  image.address = section->sh_addr;
  image.host_data = nullptr;
  image.file_name = file->display_name;
  char reason[64];
  std::snprintf(reason, sizeof reason, "%s section data", image.name);
  auto *contents = static_cast<uint8_t *>(read_file_data(nullptr, file, section->sh_offset, 1, section->sh_size, reason));
  if (contents == nullptr) {
    image.size = 0;
    return false;
  }
  uint64_t size = section->sh_size;
  if (section->sh_flags & kShfCompressed) {
    // The header is 12 bytes in a 32-bit object and 24 in a 64-bit one, so a shorter section is
    // refused before the header is parsed.
    if (size < (class_is_32bit ? 12u : 24u)) {
      elf_warn("compressed section %s is too small to contain a compression header\n", image.name);
      std::free(contents);
      return false;
    }
    compression_header header{};
    const unsigned header_size = read_compression_header(&header, contents, size);
    if (header_size == 0) {
      std::free(contents);
      return false;
    }
    if (header.ch_type != 1) {
      elf_warn("section '%s' has unsupported compress type: %d\n", image.name, static_cast<int>(header.ch_type));
      std::free(contents);
      return false;
    }
    size -= header_size;
    if (header.ch_size != 0) {
      // inflated enters pointing at the compressed bytes inside contents and comes back pointing
      // at a separate buffer. That is why contents can be freed afterwards, and why it must not be
      // freed before the call.
      uint8_t *inflated = contents + header_size;
      uint64_t inflated_size = size;
      if (!inflate_section(&inflated, header.ch_size, &inflated_size)) {
        elf_error("Unable to decompress section %s\n", section_display_name(file, section));
        std::free(contents);
        return false;
      }
      std::free(contents);
      contents = inflated;
      size = header.ch_size;
    }
  } else if (size >= 13 && std::memcmp(contents, "ZLIB", 5) == 0) {
    // The eight bytes after the magic give the inflated size, most significant byte first whatever
    // the byte order of the object: 00 00 00 00 00 00 12 34 becomes 0x1234. The comparison above
    // covers five bytes, including the terminating NUL of the literal, so the top byte of the size
    // has to be zero for the section to count as compressed.
    uint64_t expected = 0;
    for (int i = 4; i < 12; ++i) expected = (expected << 8) | contents[i];
    size -= 12;
    if (expected != 0) {
      uint8_t *inflated = contents + 12;
      uint64_t inflated_size = size;
      if (!inflate_section(&inflated, expected, &inflated_size)) {
        elf_error("Unable to decompress section %s\n", section_display_name(file, section));
        std::free(contents);
        return false;
      }
      std::free(contents);
      contents = inflated;
      size = expected;
    }
  }
  image.start = contents;
  image.size = size;
  image.relocations = nullptr;
  image.relocation_count = 0;
  // Relocations are applied to the inflated bytes, since their offsets refer to the uncompressed
  // section. Both conditions are needed: the table entry asks for relocation, and the object is
  // relocatable.
  if (dwarf_display_table[index].relocate && file->header.e_type == kEtRel) {
    elf_reloc *relocs = nullptr;
    uint64_t count = 0;
    const bool ok = apply_section_relocations(file, section, contents, size, &relocs, &count);
    // Kept in offset order, so that each question about an offset is a
    // binary search however many lists a section holds.
    if (relocs != nullptr)
      std::stable_sort(relocs, relocs + count,
                       [](const elf_reloc &a, const elf_reloc &b) { return a.r_offset < b.r_offset; });
    image.relocations = relocs;
    // The image stores a 32-bit count, so a larger one is clamped instead of wrapping to a small
    // number.
    image.relocation_count = static_cast<uint32_t>(count < UINT32_MAX ? count : UINT32_MAX);
    return ok;
  }
  return true;
}

// The file whose sections the display is showing, for the host functions.
elf_file_view *as_file(void *handle) { return static_cast<elf_file_view *>(handle); }

}  // namespace

// The section indexes that lookups are confined to while a package member is displayed; null means
// no such limit. dump_dwarf_section sets it around one load and display, and
// host_load_debug_section reads it when the display asks for companion sections.
const unsigned *active_section_set;

// Looks for the uncompressed name first and then for the compressed one, if the entry has one. The
// image name is set to whichever matched before loading, because the loader builds its messages
// from it. The answer is 1 when the image is ready and 0 when the section is absent or could not
// be loaded.
int host_load_debug_section(int index, void *handle) {
  elf_file_view *file = as_file(handle);
  if (file == nullptr || file->sections == nullptr) return 0;
  dwarf_section_image &image = dwarf_display_table[index].image;
  // While a member of a DWO package is shown, its own sections are the ones
  // that count.
  elf_section_header *section = find_section_in_set(file, image.uncompressed_name, active_section_set);
  if (section != nullptr) {
    image.name = image.uncompressed_name;
  } else if (image.compressed_name[0] != '\0' &&
             (section = find_section_in_set(file, image.compressed_name, active_section_set)) != nullptr) {
    image.name = image.compressed_name;
  } else {
    return 0;
  }
  // Members of a package share one file name, so the loader's cache test would accept the section
  // of another member. Emptying the slot forces a read of the section just found.
  if (active_section_set != nullptr) host_free_debug_section(index);
  return load_debug_section_image(index, section, file) ? 1 : 0;
}

// Answers 1 when fstat filled status, and 0 when there is no file, no open stream or fstat failed.
int host_debug_file_status(void *handle, struct stat *status) {
  elf_file_view *file = as_file(handle);
  return file != nullptr && file->stream != nullptr && fstat(fileno(file->stream), status) == 0 ? 1 : 0;
}

// Walks the note sections until it meets a GNU note of type 3, the build ID, and copies its
// descriptor out. The note fields depend on the object's byte order, so nothing can be read before
// fetch_value has been set.
int host_debug_file_build_id(void *handle, uint8_t *buffer, size_t capacity, size_t *length) {
  elf_file_view *file = as_file(handle);
  if (file == nullptr || file->sections == nullptr || fetch_value == nullptr) return 0;
  for (uint32_t i = 0; i < file->header.e_shnum; ++i) {
    const elf_section_header &s = file->sections[i];
    // Section type 7 is SHT_NOTE. The size is checked against the file before a buffer of that
    // size is requested.
    if (s.sh_type != 7 || s.sh_size < 16 || s.sh_size > file->file_size) continue;
    auto *notes = static_cast<uint8_t *>(read_file_data(nullptr, file, s.sh_offset, 1, s.sh_size, "notes"));
    if (notes == nullptr) continue;
    // Each note: name size, descriptor size, type, then both padded to 4.
    uint64_t at = 0;
    int found = 0;
    while (!found && s.sh_size - at >= 12) {
      const uint64_t name_size = fetch_value(notes + at, 4), desc_size = fetch_value(notes + at + 4, 4);
      const uint64_t type = fetch_value(notes + at + 8, 4);
      // The name starts after the 12-byte note header and is padded to a multiple of 4. For a note
      // at 0 with name size 4 the descriptor starts at 16; name size 5 would move it to 20.
      const uint64_t name_at = at + 12, desc_at = name_at + ((name_size + 3) & ~uint64_t{3});
      if (name_size > s.sh_size || desc_at > s.sh_size || desc_size > s.sh_size - desc_at) break;
      if (type == 3 && name_size == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0) {
        *length = desc_size < capacity ? desc_size : capacity;
        // A descriptor longer than the buffer is cut to capacity, and *length tells how many bytes
        // were copied.
        std::memcpy(buffer, notes + desc_at, *length);
        found = 1;
      }
      at = desc_at + ((desc_size + 3) & ~uint64_t{3});
    }
    std::free(notes);
    if (found) return 1;
  }
  return 0;
}

// Leaves the slot in the state the loader takes for empty. It may be called on a slot that was not
// loaded, since free accepts null, and the pointers are reset so that a second call frees nothing
// twice.
void host_free_debug_section(int index) {
  dwarf_section_image &image = dwarf_display_table[index].image;
  std::free(image.start);
  image.start = nullptr;
  image.address = image.size = 0;
  std::free(image.relocations);
  image.relocations = nullptr;
  image.relocation_count = 0;
  // The name belongs to the file record, which goes before the next object.
  image.file_name = nullptr;
}

// Depends on the offset order set up by the loader. With offsets 4, 8, 8, 12, a query for 8 lands
// on the first 8 and answers 1; a query for 6 lands on that same entry, whose offset differs, and
// answers 0.
int host_reloc_at_offset(dwarf_section_image *section, uint64_t offset) {
  if (section == nullptr || section->relocations == nullptr) return 0;
  const auto *relocs = static_cast<const elf_reloc *>(section->relocations);
  const elf_reloc *end = relocs + section->relocation_count;
  const elf_reloc *it =
      std::lower_bound(relocs, end, offset, [](const elf_reloc &r, uint64_t o) { return r.r_offset < o; });
  return it != end && it->r_offset == offset ? 1 : 0;
}

void *host_open_debug_file(const char *path) {
  elf_file_view *file = open_elf_file(path);
  // The record names the file by a copy of the path: the display's own
  // text may go before the record does.
  if (file != nullptr) file->display_name = ostrum_strdup(path);
  return file;
}

// Meant for handles from host_open_debug_file, because display_name is freed here and so must be a
// heap copy. Images loaded from this file have to be freed first: they borrow display_name, and
// the loader's cache test would read it. The record goes last, as display_name is still fetched
// from it after free_file_view.
void host_close_debug_file(void *handle) {
  elf_file_view *file = as_file(handle);
  if (file == nullptr) return;
  if (file->stream != nullptr) std::fclose(file->stream);
  free_file_view(file);
  std::free(const_cast<char *>(file->display_name));
  std::free(file);
}

void schedule_debug_dump(elf_file_view *file, uint32_t index, const char *name) {
  const bool all = want_all_debug != 0;
  bool wanted = false;
  if ((all || show_info || show_abbrevs || show_lines || show_pubnames || show_pubtypes || show_aranges ||
       show_ranges || show_frames || show_macinfo || show_str || show_str_offsets || show_loc || show_addr ||
       show_cu_index || show_links) &&
      (starts_with(name, ".debug_") || starts_with(name, ".zdebug_"))) {
    // Skips the prefix so that plain and compressed names share one set of tests: 7 characters for
    // ".debug_" and 8 for ".zdebug_", which makes both ".debug_info" and ".zdebug_info" into
    // "info".
    const char *x = name + (name[1] == 'z' ? 8 : 7);
    // Most tests are by prefix, so "str" also accepts "str_offsets". "line" has to match exactly
    // or be followed by a dot, which lets ".debug_line.text" in and keeps ".debug_line_str" out.
    wanted = all || (show_info && (starts_with(x, "info") || starts_with(x, "types"))) ||
             (show_abbrevs && starts_with(x, "abbrev")) ||
             (show_lines && (std::strcmp(x, "line") == 0 || starts_with(x, "line."))) ||
             (show_pubnames && (starts_with(x, "pubnames") || starts_with(x, "gnu_pubnames"))) ||
             (show_pubtypes && (starts_with(x, "pubtypes") || starts_with(x, "gnu_pubtypes"))) ||
             (show_aranges && starts_with(x, "aranges")) ||
             (show_ranges && (starts_with(x, "ranges") || starts_with(x, "rnglists"))) ||
             (show_frames && starts_with(x, "frame")) ||
             (show_macinfo && (starts_with(x, "macinfo") || starts_with(x, "macro"))) ||
             (show_str && starts_with(x, "str")) || (show_str_offsets && starts_with(x, "str_offsets")) ||
             (show_loc && (starts_with(x, "loc") || starts_with(x, "loclists"))) ||
             (show_addr && starts_with(x, "addr")) ||
             (show_cu_index && (starts_with(x, "cu_index") || starts_with(x, "tu_index")));
  } else if ((all || show_info) && starts_with(name, ".gnu.linkonce.wi.")) {
    wanted = true;
  } else if (show_frames && std::strcmp(name, ".eh_frame") == 0) {
    wanted = true;
  } else if (show_name_indexes && (std::strcmp(name, ".gdb_index") == 0 || std::strcmp(name, ".debug_names") == 0)) {
    wanted = true;
  } else if ((all || show_trace_info || show_trace_abbrevs || show_trace_aranges) && starts_with(name, ".trace_")) {
    const char *x = name + 7;
    wanted = all || (show_trace_info && std::strcmp(x, "info") == 0) ||
             (show_trace_abbrevs && std::strcmp(x, "abbrev") == 0) ||
             (show_trace_aranges && std::strcmp(x, "aranges") == 0);
  } else if ((all || show_links) && (starts_with(name, ".gnu_debuglink") || starts_with(name, ".gnu_debugaltlink"))) {
    wanted = true;
  }
  if (wanted) set_dump_request(&file->dump_requests, index, DUMP_DEBUG);
}

// An empty section is reported but counts as success, while a NOBITS section or a name without a
// table entry counts as failure.
bool dump_dwarf_section(elf_file_view *file, uint32_t index) {
  elf_section_header *section = &file->sections[index];
  if (section->sh_size == 0) {
    std::printf("\nSection '%s' has no debugging data.\n", section_display_name(file, section));
    return true;
  }
  if (section->sh_type == kShtNobits) {
    std::printf("section '%s' has the NOBITS type - its contents are unreliable.\n",
                section_display_name(file, section));
    return false;
  }
  const char *raw = section_name(file, section);
  // A linkonce section carries DWARF info under a name of its own, so it is looked up and
  // displayed as ".debug_info".
  const char *name = starts_with(raw, ".gnu.linkonce.wi.") ? ".debug_info" : raw;
  int found = -1;
  for (int i = 0; i < DISP_COUNT && found < 0; ++i) {
    const dwarf_section_image &image = dwarf_display_table[i].image;
    if (std::strcmp(image.uncompressed_name, name) == 0 || (i == DISP_DEBUG_LINE && starts_with(name, ".debug_line.")) ||
        (image.compressed_name[0] != '\0' && std::strcmp(image.compressed_name, name) == 0))
      found = i;
  }
  if (found < 0) {
    std::printf("Unrecognized debug section: %s\n", section_display_name(file, section));
    return false;
  }
  dwarf_display_entry &entry = dwarf_display_table[found];
  const elf_section_header *first = find_section_by_name(file, name);
  // The section is secondary when a name lookup finds a different one first, as with several
  // .debug_info sections in one object. The slot may then hold that other section, so it is freed
  // before this load, and again afterwards so that later lookups do not pick up this one.
  const bool secondary = first != nullptr && first != section;
  if (secondary) host_free_debug_section(found);
  // Has to be in place before the load and the display, so that sections requested by the display
  // come from the same package member as this one.
  active_section_set = find_dwo_section_set(file, index);
  if (found == DISP_DEBUG_LINE && starts_with(name, ".debug_line."))
    entry.image.name = raw;
  else if (std::strcmp(entry.image.uncompressed_name, name) == 0)
    entry.image.name = entry.image.uncompressed_name;
  else
    entry.image.name = entry.image.compressed_name;
  bool result = true;
  if (load_debug_section_image(found, section, file)) {
    // Bit 0 of the display's answer is the success flag; the other bits are ignored here.
    if ((entry.display(&entry.image, file) & 1) == 0) result = false;
  }
  active_section_set = nullptr;
  // Info and abbrev images stay loaded for later dumps unless this was a secondary section. Other
  // kinds are released right after their display.
  if (secondary || (found != DISP_DEBUG_INFO && found != DISP_DEBUG_ABBREV)) host_free_debug_section(found);
  return result;
}
