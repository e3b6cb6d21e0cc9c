// The per-file driver of quirnel: checks and opens each named file, walks
// archives member by member, recognises objects, and runs the displays of one
// object in their fixed order. Also the header displays (-f, -h), the -j rule
// and the escaping of names taken from files.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <sarnet/tool_helpers.h>
#include <vexa/arch.h>
#include <vexa/archive/archive.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include "quirnel.h"

object_state current_object;

namespace {

char *escape_buffer = nullptr;
size_t escape_size = 0;

constexpr int kMaxArchiveNesting = 100;

bool is_elf(const vexa *handle) {
  return handle->target && handle->target->file_flavour == VEXA_FLAVOUR_ELF;
}

// Prints the names of the set bits of `flags`, in table order, separated by ", ".
struct flag_name {
  uint32_t bit;
  const char *name;
};

void print_flag_names(uint32_t flags, const flag_name *table, size_t count, const char **separator) {
  for (size_t i = 0; i < count; ++i) {
    if (flags & table[i].bit) {
      printf("%s%s", *separator, table[i].name);
      *separator = ", ";
    }
  }
}

void dump_file_header(vexa *handle) {
  static constexpr flag_name file_flags[] = {
      {HAS_RELOC, "HAS_RELOC"}, {EXEC_P, "EXEC_P"},         {HAS_LINENO, "HAS_LINENO"},
      {HAS_DEBUG, "HAS_DEBUG"}, {HAS_SYMS, "HAS_SYMS"},     {HAS_LOCALS, "HAS_LOCALS"},
      {DYNAMIC, "DYNAMIC"},     {WP_TEXT, "WP_TEXT"},       {D_PAGED, "D_PAGED"},
      {VEXA_IS_RELAXABLE, "VEXA_IS_RELAXABLE"},
  };
  printf("architecture: %s, ", vexa_arch_mach_display_name(vexa_arch_of(handle), vexa_mach_of(handle)));
  // The library keeps internal flags in the middle bits; they are not the file's.
  uint32_t flags = handle->file_flags & 0xfff003ffu;
  printf("flags 0x%08x:\n", flags);
  const char *separator = "";
  print_flag_names(flags, file_flags, sizeof file_flags / sizeof file_flags[0], &separator);
  printf("\nstart address 0x");
  vexa_print_address(handle, stdout, handle->entry_address);
  printf("\n");
}

void measure_section_name(vexa *, vexa_section *section, void *data) {
  auto *width = static_cast<int *>(data);
  if (section->flags & LINKER_MADE) return;
  if (!section_is_selected(section)) return;
  int length = static_cast<int>(strlen(printable_text(section->name)));
  if (length > *width) *width = length;
}

struct header_table_layout {
  int name_width;
};

void print_section_header_row(vexa *handle, vexa_section *section, void *data) {
  const auto *layout = static_cast<const header_table_layout *>(data);
  if (section->flags & LINKER_MADE) return;
  if (!section_is_selected(section)) return;
  uint32_t opb = vexa_section_octets_per_byte(handle, section);
  if (opb == 0) opb = 1;
  // The size and the file offset are printed as 32-bit values, as the table
  // always has; wider values show their low 32 bits.
  uint32_t size = static_cast<uint32_t>(section->size) / opb;
  printf("%3u %-*s %08" PRIx32 "  ", section->list_index, layout->name_width, printable_text(section->name), size);
  vexa_print_address(handle, stdout, section->address);
  printf("  ");
  vexa_print_address(handle, stdout, section->load_address);
  printf("  %08" PRIx32 "  2**%u", static_cast<uint32_t>(section->file_position), section->align_log2);
  if (!settings.wide) printf("\n%16s", "");
  printf("  ");

  static constexpr flag_name common_flags[] = {
      {CONTENTS, "CONTENTS"},   {ALLOC, "ALLOC"},           {CONSTRUCTOR, "CONSTRUCTOR"},
      {LOAD, "LOAD"},           {RELOC, "RELOC"},           {READONLY, "READONLY"},
      {CODE, "CODE"},           {DATA, "DATA"},             {ROM, "ROM"},
      {DEBUGGING, "DEBUGGING"}, {NEVER_LOAD, "NEVER_LOAD"}, {EXCLUDE, "EXCLUDE"},
      {SORT_ENTRIES, "SORT_ENTRIES"}, {SMALL_DATA, "SMALL_DATA"},
  };
  static constexpr flag_name elf_flags[] = {{OCTETS, "OCTETS"}, {PURECODE, "PURECODE"}};
  static constexpr flag_name late_flags[] = {{THREAD_LOCAL, "THREAD_LOCAL"}, {GROUP, "GROUP"}};
  const char *separator = "";
  print_flag_names(section->flags, common_flags, sizeof common_flags / sizeof common_flags[0], &separator);
  if (is_elf(handle)) print_flag_names(section->flags, elf_flags, 2, &separator);
  print_flag_names(section->flags, late_flags, 2, &separator);
  if (section->flags & LINK_ONCE) {
    const char *kind = "LINK_ONCE_DISCARD";
    switch (section->flags & LINK_ONCE_MASK) {
      case LINK_ONCE_ONE_ONLY: kind = "LINK_ONCE_ONE_ONLY"; break;
      case LINK_ONCE_SAME_SIZE: kind = "LINK_ONCE_SAME_SIZE"; break;
      case LINK_ONCE_SAME_CONTENTS: kind = "LINK_ONCE_SAME_CONTENTS"; break;
      default: break;
    }
    printf("%s%s", separator, kind);
  }
  printf("\n");
}

void dump_section_headers(vexa *handle) {
  printf("Sections:\n");
  header_table_layout layout{13};
  if (settings.wide) {
    layout.name_width = 0;
    vexa_map_over_sections(handle, measure_section_name, &layout.name_width);
  }
  int address_width = vexa_word_size_of(handle) == 32 ? 10 : 18;
  printf("Idx %-*s Size      %-*s%-*sFile off  Algn", layout.name_width, "Name", address_width, "VMA",
         address_width, "LMA");
  if (settings.wide) printf("  Flags");
  printf("\n");
  vexa_map_over_sections(handle, print_section_header_row, &layout);
}

void adjust_section_addresses(vexa *, vexa_section *section, void *data) {
  bool has_relocs = *static_cast<bool *>(data);
  if (section->flags & DEBUGGING) return;
  section->address += static_cast<uint64_t>(settings.adjust_vma);
  if (has_relocs) section->load_address += static_cast<uint64_t>(settings.adjust_vma);
}

// Symbol pointer array read through the target's sizing and reading slots;
// null with count 0 when the file has none.
vexa_symbol **load_symbol_table(vexa *handle, int32_t *count) {
  *count = 0;
  if (!(handle->file_flags & HAS_SYMS)) return nullptr;
  int32_t size = handle->target->symbol_table_bytes(handle);
  if (size < 0) {
    tool_nonfatal("failed to read symbol table from: %s", printable_text(message_name_of(handle)));
    fatal_library_error("error message was");
  }
  uint64_t file_size = vexa_readable_size(handle);
  if (size != 0 && file_size > 0 && file_size < static_cast<uint64_t>(size)) {
    report_object_error(message_name_of(handle), handle, nullptr,
                        "error: symbol table size (%#lx) is larger than filesize (%#lx)",
                        static_cast<unsigned long>(size), static_cast<unsigned long>(file_size));
    settings.exit_status = 1;
    return nullptr;
  }
  if (size == 0) return nullptr;
  auto **symbols = static_cast<vexa_symbol **>(ostrum_alloc(static_cast<size_t>(size)));
  int32_t n = handle->target->read_symbol_table(handle, symbols);
  if (n < 0) {
    free(symbols);
    fatal_library_error(message_name_of(handle));
  }
  if (tool_has_unnamed_symbol(symbols, n)) settings.exit_status = 1;
  *count = n;
  return symbols;
}

// The symbol tables of separate debug files, each kept while its file is open: the library
// caches a section's relocations with pointers into the table they were first read with,
// and a file's sections are read again after its own dump (the main file's display reads
// the split units' sections from their file), so the table must outlive the dump.
struct kept_table {
  vexa *handle;
  vexa_symbol **symbols;
  int32_t count;
};
std::vector<kept_table> kept_tables;

kept_table *find_kept_table(const vexa *handle) {
  for (kept_table &t : kept_tables)
    if (t.handle == handle) return &t;
  return nullptr;
}

vexa_symbol **kept_symbol_table(vexa *handle, int32_t *count) {
  kept_table *t = find_kept_table(handle);
  if (t == nullptr) {
    kept_table made{handle, nullptr, 0};
    made.symbols = load_symbol_table(handle, &made.count);
    kept_tables.push_back(made);
    t = &kept_tables.back();
  }
  *count = t->count;
  return t->symbols;
}

vexa_symbol **load_dynamic_symbol_table(vexa *handle, int32_t size, int32_t *count) {
  *count = 0;
  if (size < 0) {
    if (handle->file_flags & DYNAMIC) fatal_library_error(message_name_of(handle));
    tool_nonfatal("%s: not a dynamic object", printable_text(message_name_of(handle)));
    settings.exit_status = 1;
    return nullptr;
  }
  if (size == 0) return nullptr;
  auto **symbols = static_cast<vexa_symbol **>(ostrum_alloc(static_cast<size_t>(size)));
  int32_t n = handle->target->read_dynamic_symbols(handle, symbols);
  if (n < 0) {
    free(symbols);
    fatal_library_error(message_name_of(handle));
  }
  if (tool_has_unnamed_symbol(symbols, n)) settings.exit_status = 1;
  *count = n;
  return symbols;
}

// Addresses of targets whose addresses are sign-extended compare in that form.
uint64_t sign_extend(uint64_t value, unsigned width) {
  if (width == 0 || width >= 64) return value;
  uint64_t m = uint64_t{1} << (width - 1);
  return ((value & (2 * m - 1)) ^ m) - m;
}

}  // namespace

vexa_symbol **relocation_symbols_of(vexa *handle) {
  if (handle == current_object.handle) return current_object.symbols;
  int32_t count = 0;
  return kept_symbol_table(handle, &count);
}

void release_kept_symbols(const vexa *handle) {
  for (size_t i = 0; i < kept_tables.size(); ++i)
    if (kept_tables[i].handle == handle) {
      free(kept_tables[i].symbols);
      kept_tables.erase(kept_tables.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

const char *escape_control_chars(const char *text) {
  const size_t length = strlen(text);
  std::string shown;
  append_shown_text(shown, text, length);
  if (shown.size() + 1 > escape_size) {
    free(escape_buffer);
    escape_size = shown.size() + 1;
    escape_buffer = static_cast<char *>(ostrum_alloc(escape_size));
  }
  memcpy(escape_buffer, shown.c_str(), shown.size() + 1);
  return escape_buffer;
}

const char *file_name_of(const vexa *handle) { return handle->file_name ? handle->file_name : ""; }

const char *message_name_of(vexa *handle) { return archive_qualified_name(handle); }

const char *printable_text(const char *text) {
  if (!text) return "";
  // Names are nearly always plain ASCII: those are shown without a copy.
  if (text_shows_as_itself(text, strlen(text))) return text;
  return escape_control_chars(text);
}

bool section_is_selected(const vexa_section *section) {
  if (!settings.sections) return true;
  if (!section || !section->name) return false;
  section_select_entry *e = find_section_selection(section->name);
  if (e == nullptr) return false;
  e->seen = 1;
  return true;
}

void dump_object(vexa *handle, bool main_file) {
  object_state &obj = current_object;
  obj.handle = handle;

  // The DWARF display reads every multi-byte field in the object's byte order.
  const uint32_t order = handle->target->data_endian;
  fetch_value = order == VEXA_ENDIAN_BIG ? fetch_be_value : order == VEXA_ENDIAN_LITTLE ? fetch_le_value : nullptr;
  if (main_file) {
    gather_separate_debug_files(handle, file_name_of(handle));
    // With follow-links each separate debug file is dumped as an object of
    // its own before the main file.
    if (follow_links) {
      for (separate_debug_file *f = separate_debug_files; f != nullptr; f = f->next)
        dump_object(static_cast<vexa *>(f->handle), false);
      obj.handle = handle;
      fetch_value = order == VEXA_ENDIAN_BIG ? fetch_be_value : order == VEXA_ENDIAN_LITTLE ? fetch_le_value : nullptr;
    }
  }

  if (is_elf(handle) && vexa_sign_extends_addresses(handle) == 1 && handle->target->back_end) {
    const elf_backend_data *be = handle->target->back_end;
    unsigned width = be->s ? be->s->address_bits : 0;
    if (settings.start_address != kNoAddress) settings.start_address = sign_extend(settings.start_address, width);
    if (settings.stop_address != kNoAddress) settings.stop_address = sign_extend(settings.stop_address, width);
  }

  if (settings.adjust_vma != 0) {
    bool has_relocs = (handle->file_flags & HAS_RELOC) != 0;
    vexa_map_over_sections(handle, adjust_section_addresses, &has_relocs);
  }

  bool headings = !settings.debugging_tags && !settings.suppress_file_format;
  if (headings) printf("\n%s:     file format %s\n", printable_text(file_name_of(handle)), handle->target->target_name);
  if (settings.archive_headers) print_archive_member_line(stdout, handle, true, false);
  if (settings.file_header) dump_file_header(handle);
  if (settings.private_headers) {
    if (!handle->target->print_file_private(handle, stdout)) {
      // A warning: what could be shown was shown, and the run goes on unchanged.
      tool_nonfatal("warning: private headers incomplete: %s", vexa_error_text(vexa_last_error()));
    }
  }
  // No target here has private options; saying so is all, the exit status stays as it is.
  if (settings.private_options) tool_nonfatal("option -P/--private not supported by this file");
  if (headings) printf("\n");

  if (settings.symbol_table || settings.relocations || settings.disassemble || settings.debugging || settings.dwarf) {
    // A separate debug file dumped as an object of its own reads its relocations with the
    // table it keeps while it is open, which the main file's display reads them with later.
    obj.symbols = main_file ? load_symbol_table(handle, &obj.symbol_count)
                            : kept_symbol_table(handle, &obj.symbol_count);
    // The separate debug files' symbols follow the main file's, so that
    // addresses in either find names.
    if (main_file && follow_links) {
      for (separate_debug_file *f = separate_debug_files; f != nullptr; f = f->next) {
        int32_t more_count = 0;
        vexa_symbol **more = load_symbol_table(static_cast<vexa *>(f->handle), &more_count);
        if (more_count > 0) {
          const size_t total = static_cast<size_t>(obj.symbol_count) + static_cast<size_t>(more_count);
          obj.symbols = static_cast<vexa_symbol **>(ostrum_realloc(obj.symbols, (total + 1) * sizeof(vexa_symbol *)));
          std::memcpy(obj.symbols + obj.symbol_count, more, static_cast<size_t>(more_count) * sizeof(vexa_symbol *));
          obj.symbol_count = static_cast<int32_t>(total);
          obj.symbols[total] = nullptr;
        }
        free(more);
      }
    }
  }

  if (settings.section_headers) dump_section_headers(handle);

  if (settings.dynamic_symbols || settings.dynamic_relocs) {
    int32_t size = handle->target->dynamic_symtab_bytes(handle);
    obj.dynamic_symbols = load_dynamic_symbol_table(handle, size, &obj.dynamic_symbol_count);
  } else if (settings.disassemble) {
    int32_t size = handle->target->dynamic_symtab_bytes(handle);
    if (size > 0) obj.dynamic_symbols = load_dynamic_symbol_table(handle, size, &obj.dynamic_symbol_count);
  }

  if (settings.disassemble) {
    obj.synthetic_count = handle->target->make_synthetic_symbols(
        handle, obj.symbol_count, obj.symbols, obj.dynamic_symbol_count, obj.dynamic_symbols,
        &obj.synthetic_symbols);
    if (obj.synthetic_count < 0) obj.synthetic_count = 0;
  }

  if (settings.symbol_table) dump_symbol_table(false);
  if (settings.dynamic_symbols) dump_symbol_table(true);

  if (settings.dwarf) dump_dwarf_sections(handle);
  if (settings.ctf) dump_ctf_display(handle);
  if (settings.stabs) dump_stabs_display(handle);

  if (settings.relocations && !settings.disassemble) vexa_map_over_sections(handle, dump_section_relocs, nullptr);
  if (settings.dynamic_relocs && !settings.disassemble) dump_dynamic_relocs(handle);

  if (settings.section_contents) vexa_map_over_sections(handle, dump_section_contents, nullptr);

  if (settings.disassemble) disassemble_object(handle);

  if (settings.debugging) dump_debugging_info(handle);

  if (main_file) free(obj.symbols);
  free(obj.dynamic_symbols);
  free(obj.synthetic_symbols);
  obj = object_state{};
  if (main_file) release_dwarf_display_state();
}

namespace {

// Set when a member of an archive cut while it is read could not be read:
// the archive holds nothing more, and its walk stops there.
bool member_unread = false;

// The failure to read HANDLE: a member that could not be read is named with
// its archive, a thin archive's member too.
void report_read_failure(vexa *handle) {
  if (handle->container != nullptr && vexa_error_is_read_failure(vexa_last_error())) {
    report_unreadable_member(handle->container->file_name, handle);
    member_unread = vexa_file_shrank(handle);
  } else {
    report_library_error(message_name_of(handle));
  }
}

}  // namespace

void dump_archive_or_object(vexa *handle, int level) {
  // Compressed debug sections read back decompressed, except for -s, which
  // shows the bytes as they are in the file.
  if (!settings.section_contents) handle->file_flags |= FILE_DECOMPRESS_DEBUG;

  vexa_set_error(VEXA_E_NONE);
  if (vexa_recognize_format(handle, VEXA_FORMAT_ARCHIVE)) {
    if (level == 0)
      printf("In archive %s:\n", printable_text(file_name_of(handle)));
    else if (level > kMaxArchiveNesting)
      tool_fatal("Archive nesting is too deep");
    else
      printf("In nested archive %s:\n", printable_text(file_name_of(handle)));
    check_archive_index(message_name_of(handle), handle, true);

    vexa *previous = nullptr;
    for (;;) {
      vexa_set_error(VEXA_E_NONE);
      vexa *member = vexa_next_archive_member(handle, previous);
      if (!member) {
        if (vexa_last_error() != VEXA_E_NO_MORE_MEMBERS) {
          report_archive_member_error(message_name_of(handle), handle);
          settings.exit_status = 1;
        }
        break;
      }
      member_unread = false;
      dump_archive_or_object(member, level + 1);
      if (member_unread) {
        // The members after it would be shown as if the archive were whole.
        if (previous) vexa_close_handle(previous);
        previous = member;
        break;
      }
      if (previous) vexa_close_handle(previous);
      if (member == previous) {
        // The archive handed back the member just closed: a loop in a corrupt
        // archive. The walk ends here.
        previous = nullptr;
        break;
      }
      previous = member;
    }
    if (previous) vexa_close_handle(previous);
    return;
  }
  // A file that could not be read as an archive for want of memory or on a
  // failed read says so, not that it is of no known format.
  if (vexa_error_is_unreadable(vexa_last_error())) {
    report_read_failure(handle);
    settings.exit_status = 1;
    return;
  }

  const char **matching = nullptr;
  if (vexa_recognize_format_matching(handle, VEXA_FORMAT_OBJECT, &matching)) {
    dump_object(handle, true);
    return;
  }
  vexa_error_code error = vexa_last_error();
  if (error == VEXA_E_AMBIGUOUS) {
    report_library_error(message_name_of(handle));
    settings.exit_status = 1;
    print_matching_formats(const_cast<char **>(matching));
    free(matching);
    return;
  }
  free(matching);
  matching = nullptr;
  if (error != VEXA_E_UNRECOGNIZED) {
    report_read_failure(handle);
    settings.exit_status = 1;
    return;
  }
  if (vexa_recognize_format_matching(handle, VEXA_FORMAT_CORE, &matching)) {
    dump_object(handle, true);
    return;
  }
  report_library_error(message_name_of(handle));
  settings.exit_status = 1;
  if (vexa_last_error() == VEXA_E_AMBIGUOUS) print_matching_formats(const_cast<char **>(matching));
  free(matching);
}

void dump_input_file(const char *name, const char *target, bool last) {
  ostrum_set_work_subject(name);
  // Opened once: the file checked is the file read.
  bool reported = false;
  vexa *handle = tool_open_input_with_contents(name, target, &reported);
  if (!handle) {
    if (!reported) report_library_error(name);
    settings.exit_status = 1;
    return;
  }
  dump_archive_or_object(handle, 0);
  if (last)
    vexa_close_without_writing(handle);
  else
    vexa_close_handle(handle);
}
