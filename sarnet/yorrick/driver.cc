// The per-object driver, which runs the display passes of one ELF object in
// their fixed order, and the archive walk, which prints an archive's index
// (-c) and hands each member to the driver.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_archive.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <ostrum/text.h>

#include "relocs.h"
#include "yorrick.h"
#include "yorrick_text.h"

namespace {

// The unwind display for each machine that has one.
struct unwind_handler {
  unsigned machine;
  bool (*show)(elf_file_view *);
};
constexpr unwind_handler kUnwindHandlers[] = {
    {40, show_arm_unwind},
    {50, show_ia64_unwind},
    {15, show_hppa_unwind},
    {140, show_arm_unwind},
};

// The flags an object without usable section headers switches off while it
// is displayed; the next object starts with the command line's choice again.
struct saved_flags {
  int arch, dumps, versions, unwind, relocs, dyn_syms, symbols;
  saved_flags()
      : arch(want_arch), dumps(want_dumps), versions(want_versions), unwind(want_unwind), relocs(want_relocs),
        dyn_syms(want_dyn_syms), symbols(want_symbols) {}
  ~saved_flags() {
    want_arch = arch;
    want_dumps = dumps;
    want_versions = versions;
    want_unwind = unwind;
    want_relocs = relocs;
    want_dyn_syms = dyn_syms;
    want_symbols = symbols;
  }
};

void free_groups(elf_file_view *file) {
  for (uint64_t i = 0; file->groups != nullptr && i < file->group_count; ++i) {
    section_group_member *member = file->groups[i].members;
    while (member != nullptr) {
      section_group_member *next = member->next;
      std::free(member);
      member = next;
    }
  }
  std::free(file->groups);
  file->groups = nullptr;
  file->group_count = 0;
  std::free(file->section_group_of);
  file->section_group_of = nullptr;
}

// Everything the passes loaded into one record. A separate debug file's
// record goes this way when the DWARF display closes it, so this never
// touches the display's own state.
void free_object_tables(elf_file_view *file) {
  free_segments(file);
  forget_relocation_index(file);
  std::free(file->sections);
  file->sections = nullptr;
  std::free(file->section_names);
  file->section_names = nullptr;
  file->section_names_size = 0;
  std::free(file->dump_requests.entries);
  file->dump_requests.entries = nullptr;
  file->dump_requests.length = 0;
  free_dynamic_tables(file);
  std::free(file->dynamic_entries);
  file->dynamic_entries = nullptr;
  file->dynamic_count = 0;
  free_symtab_index_list(file);
  free_groups(file);
  free_hash_arrays(file);
}

// Everything the passes loaded for one object, so that the next member of an
// archive starts clean in the same record, and the DWARF display's state.
void release_object(elf_file_view *file) {
  free_object_tables(file);
  forget_version_lookups();
  reset_relocation_reports();
  release_dwarf_display_state();
}

void copy_command_line_dumps(elf_file_view *file) {
  dump_request_table &table = file->dump_requests;
  if (table.length > command_line_dumps.length) std::memset(table.entries, 0, table.length);
  if (command_line_dumps.length == 0) return;
  if (table.length < command_line_dumps.length) {
    // The never-failing allocator: an object is never displayed with a
    // shorter table than the command line asked for.
    const uint32_t length = command_line_dumps.length + 1;
    auto *entries = static_cast<uint8_t *>(ostrum_calloc(length, 1));
    std::free(table.entries);
    table.entries = entries;
    table.length = length;
  }
  std::memcpy(table.entries, command_line_dumps.entries, command_line_dumps.length);
}

bool print_archive_index(elf_file_view *file, archive_reader *reader, archive_reader *nested) {
  const char *name = reader->file_name;
  std::printf("Index of archive %s: (%" PRIu64 " entries, 0x%" PRIx64 " bytes in the symbol table)\n",
              printable_text(name).c_str(), reader->index_count, reader->symbol_table_size);
  bool ok = true;
  uint64_t l = 0;
  for (uint64_t i = 0; i < reader->index_count; ++i) {
    const uint64_t offset = reader->index_array[i];
    if (i == 0 || offset != reader->index_array[i - 1]) {
      if (char *member = read_member_name_at(reader, offset, nested)) {
        if (char *qualified = qualified_member_name(reader, nested, member)) {
          std::printf("Contents of binary %s at offset ", printable_text(qualified).c_str());
          print_address_value(offset, VALUE_PREFIX_HEX);
          std::printf("\n");
          std::free(qualified);
        }
        std::free(member);
      }
    }
    if (l >= reader->symbol_table_size) {
      elf_error("%s: end of the symbol table reached before the end of the index\n", name);
      ok = false;
      break;
    }
    const uint64_t left = reader->symbol_table_size - l;
    const char *symbol = reader->symbol_table + l;
    const size_t length = strnlen(symbol, left);
    std::string shown;
    append_shown_text(shown, symbol, length);
    std::printf("\t%s\n", shown.c_str());
    l += length + 1;
  }
  if (ok) {
    const uint64_t align = reader->uses_64bit_index ? 8 : 2;
    l = (l + align - 1) & ~(align - 1);
    if (l < reader->symbol_table_size) {
      const uint64_t left = reader->symbol_table_size - l;
      elf_error(left == 1 ? "%s: %" PRId64 " byte remains in the symbol table, but without corresponding entries in the index table\n"
                          : "%s: %" PRId64 " bytes remain in the symbol table, but without corresponding entries in the index table\n",
                name, static_cast<int64_t>(left));
      ok = false;
    }
  }
  (void)file;
  return ok;
}

bool any_display_but_index() {
  return want_dynamic || want_symbols || want_relocs || want_unwind || want_sections || want_segments ||
         want_header || want_dumps || want_versions || want_histogram || want_all_debug || want_arch ||
         want_notes || want_groups || want_dyn_syms;
}

// One member of the walk; false ends the walk.
bool display_member(elf_file_view *file, bool thin, archive_reader *reader, archive_reader *nested, bool *result) {
  char *member = archive_member_name(reader, nested);
  char *qualified = member != nullptr ? qualified_member_name(reader, nested, member) : nullptr;
  // The member's name comes from the archive: every line and message that
  // names the member shows it so that no byte of it drives the terminal.
  if (qualified != nullptr && !text_shows_as_itself(qualified, std::strlen(qualified))) {
    std::string shown = printable_text(qualified);
    std::free(qualified);
    qualified = ostrum_strdup(shown.c_str());
  }
  if (qualified == nullptr) {
    std::free(member);
    // The header's offset stands for the member the walk stopped at.
    elf_error("%s: bad archive file name at offset 0x%" PRIx64 "\n", file->display_name,
              reader->next_header_offset - ARCHIVE_HEADER_SIZE);
    *result = false;
    return false;
  }
  bool go_on = true;
  const int64_t claimed = archive_header_size(&reader->header);
  if (!thin && (claimed < 0 || static_cast<uint64_t>(claimed) > file->file_size ||
                reader->next_header_offset > file->file_size - static_cast<uint64_t>(claimed))) {
    // Displaying what is there would end the walk at the end of the file as
    // if every member had been seen.
    elf_error("%s: member size %" PRId64 " runs past the end of the archive\n", qualified, claimed);
    *result = false;
    go_on = false;
  } else if (!thin) {
    const char *archive_name = file->display_name;
    file->member_offset = reader->next_header_offset;
    file->display_name = qualified;
    bool shown = seek_file(file, file->member_offset) && display_object(file);
    if (!shown) *result = false;
    file->display_name = archive_name;
    const uint64_t next = reader->next_header_offset + file->member_size;
    reader->next_header_offset = next < reader->next_header_offset ? UINT64_MAX : next;
  } else if (reader->nested_origin == 0) {
    int read_error = 0;
    char *path = thin_member_path(reader->file_name, member, std::strlen(member));
    if (path == nullptr) {
      *result = false;
      go_on = false;
    } else if (bool not_ordinary = false; elf_file_view *external = open_elf_file(path, &not_ordinary, &read_error)) {
      external->display_name = qualified;
      if (!seek_file(external, 0) || !display_object(external)) *result = false;
      std::fclose(external->stream);
      free_file_view(external);
      std::free(external);
      std::free(path);
    } else {
      if (not_ordinary)
        elf_error("'%s' is not an ordinary file\n", path);
      else if (read_error != 0)
        // Opened but not read: the member is named with its archive.
        elf_error("%s: %s\n", qualified, ostrum_strerror(read_error));
      else
        elf_error("Input file '%s' is not readable.\n", path);
      *result = false;
      go_on = false;
      std::free(path);
    }
  } else if (nested->file_name == nullptr || nested->stream == nullptr) {
    elf_error("%s: contains corrupt thin archive: %s\n", qualified, member);
    *result = false;
    go_on = false;
  } else {
    elf_file_view inner{};
    inner.display_name = qualified;
    inner.stream = nested->stream;
    // The member lives inside the nested archive: its reads are bounded by
    // that archive's size.
    inner.file_size = nested->file_size;
    inner.member_offset = reader->nested_origin + ARCHIVE_HEADER_SIZE;
    if (!seek_file(&inner, inner.member_offset)) {
      elf_error("%s: failed to seek to archive member.\n", nested->file_name);
      *result = false;
      go_on = false;
    } else if (!display_object(&inner)) {
      *result = false;
    }
    free_file_view(&inner);
  }
  std::free(member);
  std::free(qualified);
  return go_on;
}

}  // namespace

void free_file_view(elf_file_view *file) { free_object_tables(file); }

bool display_object(elf_file_view *file) {
  if (std::fread(file->header.e_ident, 1, 16, file->stream) != 16 || !read_file_header(file)) {
    elf_error("%s: Failed to read file header\n", file->display_name);
    release_object(file);
    return false;
  }
  std::memset(file->version_tags, 0, sizeof file->version_tags);
  std::memset(file->dynamic_tag_values, 0, sizeof file->dynamic_tag_values);
  file->ghash_address = 0;
  file->mips_xhash_address = 0;
  file->interpreter[0] = 0;
  if (print_file_names) std::printf("\nFile: %s\n", printable_text(file->display_name).c_str());
  copy_command_line_dumps(file);

  if (!display_file_header(file)) {
    release_object(file);
    return false;
  }
  const saved_flags restore;
  if (!display_section_headers(file)) {
    want_arch = want_dumps = want_versions = want_unwind = 0;
    if (!use_dynamic_info) want_relocs = want_dyn_syms = want_symbols = 0;
  }
  if (!display_section_groups(file)) want_unwind = 0;

  bool result = display_program_headers(file);
  if (result) result = display_dynamic_section(file);
  if (!display_relocations(file)) result = false;
  if (want_unwind) {
    const unwind_handler *handler = nullptr;
    for (const unwind_handler &h : kUnwindHandlers)
      if (h.machine == file->header.e_machine) {
        handler = &h;
        break;
      }
    if (handler != nullptr) {
      if (!handler->show(file)) result = false;
    } else {
      std::printf("\nThe decoding of unwind sections for machine type %s is not currently supported.\n",
                  machine_name(file->header.e_machine));
    }
  }
  if (!display_symbol_tables(file)) result = false;
  if (!display_syminfo(file)) result = false;
  if (!display_version_sections(file)) result = false;
  const bool separate = file->header.e_shstrndx != 0 && gather_separate_debug_files(file, file->display_name) != 0;
  if (want_dumps && !display_section_dumps(file)) result = false;
  if (separate) {
    // The separate debug files' own sections, shown after the main file's.
    for (separate_debug_file *f = separate_debug_files; f != nullptr; f = f->next) {
      auto *other = static_cast<elf_file_view *>(f->handle);
      if (!display_section_headers(other)) {
        result = false;
      } else if (want_dumps && !display_section_dumps(other)) {
        result = false;
      }
    }
  }
  if (want_notes && !show_note_sections(file)) result = false;
  if (want_arch) {
    if (!show_library_lists(file)) result = false;
    if (!show_arch_attributes(file)) result = false;
  }
  release_object(file);
  return result;
}

bool display_archive(elf_file_view *file, bool thin) {
  print_file_names = 1;
  archive_reader reader;
  archive_reader nested;
  std::memset(&nested, 0, sizeof nested);
  if (open_archive_reader(&reader, file->display_name, file->stream, file->file_size, thin,
                          want_archive_index != 0) != 0) {
    free_archive_reader(&reader);
    return false;
  }
  // Cut short at a member's header, the archive keeps the index of the whole
  // while its walk ends quietly at the cut: what is shown is not all there was.
  if (reader.index_past_end)
    elf_warn("%s: the archive index names a member past the end of the file\n", file->display_name);
  bool result = true;
  bool walk = true;
  if (want_archive_index) {
    if (reader.index_count == 0 && reader.index_array == nullptr) {
      elf_error("%s: unable to dump the index as none was found\n", file->display_name);
    } else {
      const off_t position = ftello(file->stream);
      result = print_archive_index(file, &reader, &nested);
      if (position < 0 || fseeko(file->stream, position, SEEK_SET) != 0) {
        elf_error("%s: failed to seek back to start of object files in the archive\n", file->display_name);
        result = false;
        walk = false;
      } else if (!any_display_but_index()) {
        result = true;
        walk = false;
      }
    }
  }

  while (walk) {
    // The offset a failed step names tells which member the walk stopped at:
    // the members after it are not displayed.
    const int step = read_next_member_header(&reader);
    if (step < 0) result = false;
    if (step <= 0) break;
    const int64_t size = archive_header_size(&reader.header);
    const uint64_t member_size = size < 0 ? 0 : static_cast<uint64_t>(size);
    file->member_size = member_size + (member_size & 1);
    if (!display_member(file, thin, &reader, &nested, &result)) break;
  }

  if (nested.stream != nullptr) std::fclose(nested.stream);
  free_archive_reader(&nested);
  free_archive_reader(&reader);
  file->member_offset = 0;
  return result;
}
