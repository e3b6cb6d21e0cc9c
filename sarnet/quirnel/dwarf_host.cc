// quirnel as the DWARF display's host: its sections come through the object
// library, relocated for relocatable objects, and -W walks them in file
// order through the display's section table.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <ostrum/alloc.h>
#include <ostrum/text.h>
#include <vexa/arch.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/reloc-contents.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/services.h>

#include "quirnel.h"

namespace {

vexa *as_handle(void *file) { return static_cast<vexa *>(file); }

const char *handle_file_name(const vexa *handle) { return handle->file_name != nullptr ? handle->file_name : ""; }

// One section's contents in a table entry; false after a message.
bool load_debug_section_contents(int index, vexa_section *section, vexa *handle) {
  dwarf_section_image &image = dwarf_display_table[index].image;
  const char *name = handle_file_name(handle);
  if (image.start != nullptr) {
    if (image.file_name != nullptr && std::strcmp(image.file_name, name) == 0) return true;
    host_free_debug_section(index);
  }
  // The entry keeps its own copy of the name: the handle may close first.
  image.file_name = ostrum_strdup(name);
  image.relocations = nullptr;
  image.relocation_count = 0;
  image.address = section->address;
  image.host_data = section;
  const uint64_t size = section->size;
  if (size == ~uint64_t{0}) {
    host_free_debug_section(index);
    printf("\nSection '%s' has an invalid size: %#llx.\n", printable_text(image.name),
           static_cast<unsigned long long>(size));
    return false;
  }
  uint8_t *contents = nullptr;
  if (!vexa_fetch_full_contents_alloc(handle, section, &contents)) {
    std::free(contents);
    host_free_debug_section(index);
    printf("\nCan't get contents for section '%s'.\n", printable_text(image.name));
    return false;
  }
  // One zero byte after the contents, so a string section always ends in one.
  contents = static_cast<uint8_t *>(ostrum_realloc(contents, size + 1));
  contents[size] = 0;
  image.start = contents;
  image.size = size;
  const bool relocatable = (handle->file_flags & (EXEC_P | DYNAMIC)) == 0;
  if (relocatable && dwarf_display_table[index].relocate) {
    // The file's own symbols: a separate debug file's relocations name its symbols, not
    // those of the file being dumped.
    vexa_symbol **symbols = relocation_symbols_of(handle);
    if (vexa_relocated_contents_standalone(handle, section, contents, symbols) == nullptr) {
      host_free_debug_section(index);
      printf("\nCan't get contents for section '%s'.\n", printable_text(image.name));
      return false;
    }
    const int32_t bytes = vexa_reloc_array_size(handle, section);
    if (bytes > 0) {
      auto **relocs = static_cast<vexa_reloc **>(ostrum_alloc(static_cast<size_t>(bytes)));
      const int32_t count = vexa_read_relocs(handle, section, relocs, symbols);
      if (count > 0) {
        // In offset order, so that each question about an offset is a
        // binary search.
        std::stable_sort(relocs, relocs + count,
                         [](const vexa_reloc *a, const vexa_reloc *b) { return a->site < b->site; });
        image.relocations = relocs;
        image.relocation_count = static_cast<uint32_t>(count);
      } else {
        std::free(relocs);
      }
    }
  }
  return true;
}

void dump_one_dwarf_section(vexa *handle, vexa_section *section, void *) {
  const char *name = std::strncmp(section->name, ".gnu.linkonce.wi.", 17) == 0 ? ".debug_info" : section->name;
  for (int i = 0; i < DISP_COUNT; ++i) {
    dwarf_display_entry &entry = dwarf_display_table[i];
    const bool plain = std::strcmp(entry.image.uncompressed_name, name) == 0;
    const bool compressed = entry.image.compressed_name[0] != '\0' && std::strcmp(entry.image.compressed_name, name) == 0;
    if (!plain && !compressed) continue;
    if (entry.enable == nullptr || *entry.enable == 0) continue;
    entry.image.name = plain ? entry.image.uncompressed_name : entry.image.compressed_name;
    if (load_debug_section_contents(i, section, handle)) {
      if (entry.display(&entry.image, handle) == 0) settings.exit_status = 1;
      if (i != DISP_DEBUG_ABBREV && i != DISP_DEBUG_INFO) host_free_debug_section(i);
    } else {
      settings.exit_status = 1;
    }
    break;
  }
}

}  // namespace

int host_load_debug_section(int index, void *file) {
  vexa *handle = as_handle(file);
  if (handle == nullptr) return 0;
  dwarf_section_image &image = dwarf_display_table[index].image;
  if (image.start != nullptr && image.file_name != nullptr && std::strcmp(image.file_name, handle_file_name(handle)) == 0)
    return 1;
  vexa_section *section = vexa_find_section_named(handle, image.uncompressed_name);
  if (section != nullptr) {
    image.name = image.uncompressed_name;
  } else if (image.compressed_name[0] != '\0' &&
             (section = vexa_find_section_named(handle, image.compressed_name)) != nullptr) {
    image.name = image.compressed_name;
  } else {
    return 0;
  }
  return load_debug_section_contents(index, section, handle) ? 1 : 0;
}

void host_free_debug_section(int index) {
  dwarf_section_image &image = dwarf_display_table[index].image;
  std::free(image.start);
  image.start = nullptr;
  image.address = image.size = 0;
  std::free(image.relocations);
  image.relocations = nullptr;
  image.relocation_count = 0;
  std::free(const_cast<char *>(image.file_name));
  image.file_name = nullptr;
  image.host_data = nullptr;
}

int host_reloc_at_offset(dwarf_section_image *section, uint64_t offset) {
  if (section == nullptr || section->relocations == nullptr) return 0;
  auto **relocs = static_cast<vexa_reloc **>(section->relocations);
  vexa_reloc **end = relocs + section->relocation_count;
  vexa_reloc **it =
      std::lower_bound(relocs, end, offset, [](const vexa_reloc *r, uint64_t o) { return r->site < o; });
  return it != end && (*it)->site == offset ? 1 : 0;
}

void *host_open_debug_file(const char *path) {
  // Only a regular file is read: a link that names a FIFO or a device must
  // never block the dump. Checked on the descriptor that is read, so nothing
  // put at the name since is read in its place.
  bool not_ordinary = false;
  vexa *handle = vexa_open_ordinary_for_read(path, nullptr, &not_ordinary);
  if (handle == nullptr) return nullptr;
  if (!vexa_recognize_format(handle, VEXA_FORMAT_OBJECT)) {
    vexa_close_handle(handle);
    return nullptr;
  }
  return handle;
}

int host_debug_file_status(void *file, struct stat *status) {
  vexa *handle = as_handle(file);
  // The handle's noted status keeps any reopen of it to this same file.
  return handle != nullptr && vexa_stat(handle, status) == 0 ? 1 : 0;
}

int host_debug_file_build_id(void *file, uint8_t *buffer, size_t capacity, size_t *length) {
  vexa *handle = as_handle(file);
  if (handle == nullptr) return 0;
  vexa_section *section = vexa_find_section_named(handle, ".note.gnu.build-id");
  if (section == nullptr) return 0;
  uint8_t *contents = nullptr;
  if (!vexa_fetch_full_contents_alloc(handle, section, &contents) || contents == nullptr) {
    std::free(contents);
    return 0;
  }
  // One note: name size, descriptor size, type 3 (NT_GNU_BUILD_ID), "GNU".
  int found = 0;
  const uint64_t size = section->size;
  if (size >= 16 && fetch_value != nullptr) {
    const uint64_t name_size = fetch_value(contents, 4), desc_size = fetch_value(contents + 4, 4);
    const uint64_t type = fetch_value(contents + 8, 4);
    const uint64_t desc_at = 12 + ((name_size + 3) & ~uint64_t{3});
    if (type == 3 && name_size == 4 && std::memcmp(contents + 12, "GNU", 4) == 0 && desc_at <= size &&
        desc_size <= size - desc_at) {
      *length = desc_size < capacity ? desc_size : capacity;
      std::memcpy(buffer, contents + desc_at, *length);
      found = 1;
    }
  }
  std::free(contents);
  return found;
}

void host_close_debug_file(void *handle) {
  if (handle == nullptr) return;
  release_kept_symbols(as_handle(handle));
  vexa_close_handle(as_handle(handle));
}

void dump_dwarf_sections(vexa *handle) {
  if (fetch_value == nullptr) {
    elf_warn("File %s does not contain any dwarf debug information\n", handle_file_name(handle));
    return;
  }
  eh_pointer_size = static_cast<unsigned>(vexa_address_bits_of(handle) / 8);
  select_register_names_by_arch(static_cast<unsigned>(vexa_arch_of(handle)), vexa_mach_of(handle));
  const unsigned long errors = elf_error_count();
  vexa_map_over_sections(handle, dump_one_dwarf_section, nullptr);
  // Every error the display reports ends the run with status 1.
  if (elf_error_count() != errors) settings.exit_status = 1;
}
