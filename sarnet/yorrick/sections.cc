// The section-header pass, which runs for every object (it prepares the name
// table, the dynamic strings and symbols and the extended index sections for
// the passes after it), and the section-group pass.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>
#include <ostrum/alloc.h>

#include "dwarf_host.h"
#include "yorrick.h"
#include "yorrick_text.h"

namespace {

// Values of sh_type as they stand in a section header. Types from 0x60000000 up are compared by
// range in check_section, so the enumerators need not cover them all.
enum : uint32_t {
  SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_HASH = 5, SHT_DYNAMIC = 6,
  SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9, SHT_DYNSYM = 11, SHT_INIT_ARRAY = 14, SHT_FINI_ARRAY = 15,
  SHT_PREINIT_ARRAY = 16, SHT_GROUP = 17, SHT_SYMTAB_SHNDX = 18, SHT_GNU_HASH = 0x6ffffff6,
  SHT_GNU_LIBLIST = 0x6ffffff7, SHT_GNU_verdef = 0x6ffffffd, SHT_GNU_verneed = 0x6ffffffe,
  SHT_GNU_versym = 0x6fffffff,
};

constexpr uint64_t SHF_INFO_LINK = 0x40, SHF_COMPRESSED = 0x800, SHF_GNU_MBIND = 0x1000000;

// Sets the global eh_pointer_size, starting from the object's class and then overriding it for
// machines whose e_flags tell more. It looks a section up by name, so the caller runs it only
// after the section name table is read.
void set_eh_pointer_size(elf_file_view *file) {
  const elf_file_header &h = file->header;
  eh_pointer_size = class_is_32bit ? 4 : 8;
  switch (h.e_machine) {
    case 8:
    case 10:
      // One value of this flag field means 8-byte pointers even in a 32-bit object, unless the
      // marker section says that the code was built with 32-bit longs.
      if ((h.e_flags & 0xf000) == 0x4000 && find_section_by_name(file, ".gcc_compiled_long32") == nullptr)
        eh_pointer_size = 8;
      break;
    case 46:
    case 47:
      // Only bits 16 to 23 of e_flags choose the size: e_flags 0x810003 masks to 0x810000 and
      // gives 4. A value not listed keeps the size taken from the class.
      switch (h.e_flags & 0xff0000) {
        case 0x800000:
        case 0x830000:
        case 0x840000:
        case 0x860000: eh_pointer_size = 2; break;
        case 0x810000:
        case 0x820000:
        case 0x850000: eh_pointer_size = 4; break;
        default: break;
      }
      break;
    case 120:
    case 0xfeb0:
      // Bit 7 is masked off, so low bytes 0x75 and 0xf5 both select 2-byte pointers.
      if ((h.e_flags & 0x7f) == 0x75) eh_pointer_size = 2;
      break;
    default: break;
  }
}

// Selects the machines for which print_row accepts the special sh_link values 0xff00 and 0xff01
// instead of warning that the link is out of range.
bool x86_or_sparc(unsigned m) {
  return m == 2 || m == 3 || m == 6 || m == 11 || m == 18 || m == 43 || m == 62 || m == 180 || m == 181;
}

// Index 0 is the reserved null section and never counts as a link. The bound is tested before the
// section table is indexed, so a damaged link cannot read past its end.
bool is_symtab_index(const elf_file_view *file, uint32_t link) {
  if (link == 0 || link >= file->header.e_shnum) return false;
  const uint32_t type = file->sections[link].sh_type;
  return type == SHT_SYMTAB || type == SHT_DYNSYM;
}

bool is_string_index(const elf_file_view *file, uint32_t link) {
  return link != 0 && link < file->header.e_shnum && file->sections[link].sh_type == SHT_STRTAB;
}

// Warns about sh_link in the first switch, about sh_info in the second, and last about the size.
// Nothing is changed or refused: the row is printed whatever is found here. The link and info
// tests index file->sections, so the table must be loaded.
void check_section(const elf_file_view *file, unsigned i, const elf_section_header &s) {
  const elf_file_header &h = file->header;
  const bool image = h.e_type == 2 || h.e_type == 3;
  switch (s.sh_type) {
    case SHT_REL:
    case SHT_RELA:
      // A linked image may hold relocations that need no symbols, so a zero link is accepted
      // there, while in a relocatable object it is reported.
      if (!(s.sh_link == 0 && image) && !is_symtab_index(file, s.sh_link))
        elf_warn("[%2u]: Link field (%u) should index a symtab section.\n", i, s.sh_link);
      break;
    case SHT_HASH:
    case SHT_GROUP:
    case SHT_SYMTAB_SHNDX:
    case SHT_GNU_HASH:
    case SHT_GNU_versym:
      if (!is_symtab_index(file, s.sh_link))
        elf_warn("[%2u]: Link field (%u) should index a symtab section.\n", i, s.sh_link);
      break;
    case SHT_SYMTAB:
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_GNU_LIBLIST:
    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      if (!is_string_index(file, s.sh_link))
        elf_warn("[%2u]: Link field (%u) should index a string section.\n", i, s.sh_link);
      break;
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
      if (s.sh_link != 0) elf_warn("[%2u]: Unexpected value (%u) in link field.\n", i, s.sh_link);
      break;
    default: break;
  }

  switch (s.sh_type) {
    case SHT_REL:
    case SHT_RELA: {
      // Relocations in an image may apply to the image as a whole, in which case sh_info names no
      // section. The break still leads to the size test at the end.
      if (s.sh_info == 0 && image) break;
      bool ok = s.sh_info != 0 && s.sh_info < h.e_shnum;
      if (ok) {
        const uint32_t t = file->sections[s.sh_info].sh_type;
        // Only sections with contents or memory to patch qualify, plus the system and processor
        // specific types from 0x60000000 up. A relocation section whose sh_info names a string
        // table is reported.
        ok = t == SHT_PROGBITS || t == SHT_NOTE || t == SHT_NOBITS || t == SHT_INIT_ARRAY ||
             t == SHT_FINI_ARRAY || t == SHT_PREINIT_ARRAY || t >= 0x60000000;
      }
      if (!ok) elf_warn("[%2u]: Info field (%u) should index a relocatable section.\n", i, s.sh_info);
      break;
    }
    case SHT_HASH:
    case SHT_DYNAMIC:
    case SHT_SYMTAB_SHNDX:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
      if (s.sh_info != 0) elf_warn("[%2u]: Unexpected value (%u) in info field.\n", i, s.sh_info);
      break;
    case SHT_SYMTAB:
    case SHT_DYNSYM:
    case SHT_GROUP:
      break;
    case SHT_NOBITS:
      // A NOBITS section takes no room in the file, so its size may rightly exceed the file's;
      // returning here keeps it from the size test.
      return;
    default:
      // SHF_INFO_LINK promises that sh_info is a section index, so here it is checked as one.
      // Without the flag a generic type should leave it zero, except that SHF_GNU_MBIND sections
      // keep a value of their own in it.
      if (s.sh_flags & SHF_INFO_LINK) {
        if (s.sh_info == 0 || s.sh_info >= h.e_shnum)
          elf_warn("[%2u]: Expected link to another section in info field", i);
      } else if (s.sh_type < 0x60000000) {
        if ((s.sh_flags & SHF_GNU_MBIND) == 0 && s.sh_info != 0)
          elf_warn("[%2u]: Unexpected value (%u) in info field.\n", i, s.sh_info);
      } else {
        return;
      }
      break;
  }
  // Type 0 is left out because the null section's sh_size can carry the section count when that
  // does not fit the file header, and so says nothing about file contents.
  if (s.sh_type >= 1 && s.sh_type <= 0x5fffffff && s.sh_size > file->file_size)
    elf_warn("Size of section %u is larger than the entire file!\n", i);
}

// Prints the column titles for one of five layouts. The choice rests on class_is_32bit, dwarf_wide
// and want_section_details, as it does in print_row, so a change of column width must be made in
// both.
void print_headings() {
  if (class_is_32bit) {
    if (want_section_details)
      std::printf("  [Nr] Name\n       Type            Addr     Off    Size   ES   Lk Inf Al\n");
    else
      std::printf("  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al\n");
  } else if (dwarf_wide) {
    if (want_section_details)
      std::printf("  [Nr] Name\n       Type            Address          Off    Size   ES   Lk Inf Al\n");
    else
      std::printf("  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al\n");
  } else if (want_section_details) {
    std::printf("  [Nr] Name\n       Type              Address          Offset            Link\n"
                "       Size              EntSize          Info              Align\n");
  } else {
    std::printf("  [Nr] Name              Type             Address           Offset\n"
                "       Size              EntSize          Flags  Link  Info  Align\n");
  }
  if (want_section_details) std::printf("       Flags\n");
}

// Adds a line about the compression header at the start of a section's data: the type, the
// uncompressed size and the alignment. If the bytes cannot be read, no line is printed.
void print_compression(elf_file_view *file, const elf_section_header &s) {
  // 24 bytes hold the larger, 64-bit form of the header; the 32-bit form takes only the first 12
  // of them.
  uint8_t raw[24];
  if (read_file_data(raw, file, s.sh_offset, 1, sizeof raw, "compression header") == nullptr) return;
  compression_header ch;
  if (read_compression_header(&ch, raw, sizeof raw) == 0) {
    std::printf("       [<corrupt>]\n");
    return;
  }
  if (ch.ch_type == 1)
    std::printf("       ZLIB, ");
  else
    std::printf("       [<unknown>: 0x%x], ", ch.ch_type);
  if (class_is_32bit)
    std::printf("%8.8" PRIx64, ch.ch_size);
  else
    std::printf("%016" PRIx64, ch.ch_size);
  std::printf(", %" PRIu64 "\n", ch.ch_addralign);
}

// Prints one section in the layout that print_headings announced. 64-bit values are shown short
// while they fit and in 16 digits beyond that, so a large value pushes its row out of line but is
// never cut.
void print_row(elf_file_view *file, unsigned i, const elf_section_header &s) {
  const elf_file_header &h = file->header;
  std::printf("  [%2u] ", i);
  if (want_section_details)
    std::printf("%s\n      ", section_display_name(file, &s));
  else
    print_symbol_name(-17, section_name(file, &s));
  // The wide layout pads the type name to 15 characters but lets longer ones run on; the other
  // layouts cut it at 15 to hold the columns.
  std::printf(dwarf_wide ? " %-15s " : " %-15.15s ", section_type_name(file, s.sh_type));
  // With details on, the flags get a line of their own at the end of the row, so none are placed
  // in the columns.
  const char *flags = want_section_details ? "" : section_flags_text(file, s.sh_flags);
  if (class_is_32bit) {
    std::printf("%8.8" PRIx64, s.sh_addr);
    std::printf(" %6.6" PRIx64 " %6.6" PRIx64 " %2.2" PRIx64, s.sh_offset, s.sh_size, s.sh_entsize);
    if (want_section_details)
      std::printf("  ");
    else
      std::printf(" %3s ", flags);
    bool warn_link = false;
    if (s.sh_link < h.e_shnum) {
      std::printf("%2u ", s.sh_link);
    } else if (x86_or_sparc(h.e_machine) && (s.sh_link == 0xff00 || s.sh_link == 0xff01)) {
      if (want_section_details)
        std::printf("<%s> ", s.sh_link == 0xff00 ? "BEFORE" : "AFTER");
      else
        std::printf("%2u ", s.sh_link);
    } else {
      std::printf("%2u ", s.sh_link);
      warn_link = true;
    }
    std::printf("%3u %2" PRIu64 "\n", s.sh_info, s.sh_addralign);
    // Held back until the row has ended, so that the warning does not land in the middle of it.
    if (warn_link) elf_warn("section %u: sh_link value of %u is larger than the number of sections\n", i, s.sh_link);
  } else if (dwarf_wide) {
    std::printf("%016" PRIx64, s.sh_addr);
    // Offset 0x1000 prints as 001000, while 0x80000000 is past the limit and prints as
    // 0000000080000000.
    if (s.sh_offset <= 0x7fffffff)
      std::printf(" %6.6" PRIx64, s.sh_offset);
    else
      std::printf(" %016" PRIx64, s.sh_offset);
    if (s.sh_size <= 0xffffffff)
      std::printf(" %6.6" PRIx64, s.sh_size);
    else
      std::printf(" %016" PRIx64, s.sh_size);
    if (s.sh_entsize <= 0xffffffff)
      std::printf(" %2.2" PRIx64, s.sh_entsize);
    else
      std::printf(" %016" PRIx64, s.sh_entsize);
    if (want_section_details)
      std::printf("  ");
    else
      std::printf(" %3s ", flags);
    std::printf("%2u %3u ", s.sh_link, s.sh_info);
    if (s.sh_addralign <= 0xffffffff)
      std::printf("%2" PRIu64 "\n", s.sh_addralign);
    else
      std::printf("%" PRId64 "\n", static_cast<int64_t>(s.sh_addralign));
  } else if (!want_section_details) {
    std::printf(" %016" PRIx64, s.sh_addr);
    if (s.sh_offset <= 0x7fffffff)
      std::printf("  %8.8" PRIx64, s.sh_offset);
    else
      std::printf("  %016" PRIx64, s.sh_offset);
    std::printf("\n       %016" PRIx64 "  %016" PRIx64, s.sh_size, s.sh_entsize);
    std::printf(" %3s ", flags);
    std::printf("     %2u   %3u     %" PRIu64 "\n", s.sh_link, s.sh_info, s.sh_addralign);
  } else {
    std::printf(" %016" PRIx64, s.sh_addr);
    if (s.sh_offset <= 0x7fffffff)
      std::printf("  %16.16" PRIx64, s.sh_offset);
    else
      std::printf("  %016" PRIx64, s.sh_offset);
    std::printf("  %u\n       ", s.sh_link);
    std::printf("%016" PRIx64 " %016" PRIx64, s.sh_size, s.sh_entsize);
    std::printf("  %-16u  %" PRIu64 "\n", s.sh_info, s.sh_addralign);
  }
  if (want_section_details) {
    std::printf("       %s\n", section_flags_text(file, s.sh_flags));
    if (s.sh_flags & SHF_COMPRESSED) print_compression(file, s);
  }
}

// Explains the flag letters of the compact layouts. Letters that exist only for some machines are
// listed only for those.
void print_key(const elf_file_view *file) {
  const unsigned m = file->header.e_machine;
  std::printf("Key to Flags:\n  W (write), A (alloc), X (execute), M (merge), S (strings), I (info),\n"
              "  L (link order), O (extra OS processing required), G (group), T (TLS),\n"
              "  C (compressed), x (unknown), o (OS specific), E (exclude),\n  ");
  if (m == 62 || m == 180 || m == 181) std::printf("l (large), ");
  if (m == 40) std::printf("y (purecode), ");
  if (m == 20) std::printf("v (VLE), ");
  std::printf("p (processor specific)\n");
}

}  // namespace

// Frees the list nodes only. Their header pointers lead into file->sections, which is released
// separately.
void free_symtab_index_list(elf_file_view *file) {
  while (file->symtab_index_sections != nullptr) {
    // The successor is taken before the node is freed, since the node cannot be read afterwards.
    symtab_index_node *next = file->symtab_index_sections->next;
    std::free(file->symtab_index_sections);
    file->symtab_index_sections = next;
  }
}

// Frees the dynamic strings, symbols and syminfo entries and clears their pointers and counts.
// That makes a second call harmless, and display_section_headers relies on the null pointers to
// tell that no table has been taken yet.
void free_dynamic_tables(elf_file_view *file) {
  std::free(file->dynamic_symbols);
  file->dynamic_symbols = nullptr;
  file->dynamic_symbol_count = 0;
  file->dynamic_symbol_section = nullptr;
  std::free(file->dynamic_strings);
  file->dynamic_strings = nullptr;
  file->dynamic_strings_size = 0;
  file->dynamic_string_section = nullptr;
  std::free(file->syminfo_entries);
  file->syminfo_entries = nullptr;
  file->syminfo_count = 0;
}

// Drops what an earlier pass left in the file object, loads the section table, and prepares names,
// dynamic tables and entry sizes before printing anything about single sections. Returns false
// only when the header contradicts itself or the section headers cannot be read; damage in single
// sections is reported and the pass goes on.
bool display_section_headers(elf_file_view *file) {
  elf_file_header &h = file->header;
  // The relocation index belongs to the current section table, so it is dropped before that table
  // is freed. The dynamic tables and the index section list also hold pointers into the table and
  // go in the same sweep.
  forget_relocation_index(file);
  std::free(file->sections);
  file->sections = nullptr;
  free_dynamic_tables(file);
  free_symtab_index_list(file);
  std::free(file->section_names);
  file->section_names = nullptr;
  file->section_names_size = 0;

  if (h.e_shnum == 0) {
    if (h.e_shoff != 0) {
      elf_warn("possibly corrupt ELF file header - it has a non-zero section header offset, but no section headers\n");
      return false;
    }
    if (want_sections) std::printf("\nThere are no sections in this file.\n");
    return true;
  }
  if (want_sections && !want_header)
    std::printf(h.e_shnum == 1 ? "There is %d section header, starting at offset 0x%" PRIx64 ":\n"
                               : "There are %d section headers, starting at offset 0x%" PRIx64 ":\n",
                static_cast<int>(h.e_shnum), h.e_shoff);
  if (!read_section_headers(file, false)) return false;

  // A name table index of 0 means that there is none. In that case, or with an index out of range,
  // section_names stays null and the loop below treats every section as unnamed.
  if (h.e_shstrndx != 0 && h.e_shstrndx < h.e_shnum) {
    const elf_section_header &names = file->sections[h.e_shstrndx];
    if (names.sh_size != 0)
      file->section_names = read_string_section(file, h.e_shstrndx, "string table", &file->section_names_size);
  }
  set_eh_pointer_size(file);

  const uint64_t symbol_size = class_is_32bit ? 16 : 24;
  // The loop keeps addresses of entries of file->sections in the dynamic table fields and the list
  // nodes, so the table must not be moved or replaced while those are in use.
  for (uint32_t i = 0; i < h.e_shnum; ++i) {
    elf_section_header &s = file->sections[i];
    const char *name = section_name(file, &s);
    // True only if sh_name falls inside the name table that was read. Without this test, whatever
    // section_name gives for a bad name could be taken for a real one when dumps are scheduled.
    const bool named = file->section_names != nullptr && s.sh_name < file->section_names_size;
    if (named) schedule_debug_dump(file, i, name);
    if (s.sh_type == SHT_STRTAB && named && std::strcmp(name, ".dynstr") == 0) {
      // The first .dynstr that could be read is kept. After a failed read the pointer is still
      // null, so a later one gets its chance.
      if (file->dynamic_strings != nullptr) {
        elf_error("File contains multiple dynamic string tables\n");
        continue;
      }
      file->dynamic_strings =
          static_cast<char *>(read_file_data(nullptr, file, s.sh_offset, 1, s.sh_size, "dynamic strings"));
      file->dynamic_strings_size = file->dynamic_strings != nullptr ? s.sh_size : 0;
      file->dynamic_string_section = &s;
    } else if (s.sh_type == SHT_DYNSYM) {
      if (file->dynamic_symbols != nullptr) {
        elf_error("File contains multiple dynamic symbol tables\n");
        continue;
      }
      // Corrected before read_symbols is handed the header, whereas the other tables are corrected
      // further down, after this chain. The expected size is 16 bytes for a 32-bit object and 24
      // for a 64-bit one.
      if (s.sh_entsize != symbol_size) {
        elf_error("Section %d has invalid sh_entsize of %016" PRIx64 "\n", static_cast<int>(i), s.sh_entsize);
        elf_error("(Using the expected size of %u for the rest of this dump)\n", static_cast<unsigned>(symbol_size));
        s.sh_entsize = symbol_size;
      }
      uint64_t count = 0;
      file->dynamic_symbols = read_symbols(file, &s, &count);
      file->dynamic_symbol_count = count;
      file->dynamic_symbol_section = &s;
    } else if (s.sh_type == SHT_SYMTAB_SHNDX) {
      // New nodes go to the front, so the list runs from the last index section to the first.
      // free_symtab_index_list releases them.
      auto *node = static_cast<symtab_index_node *>(ostrum_alloc(sizeof(symtab_index_node)));
      node->header = &s;
      node->next = file->symtab_index_sections;
      file->symtab_index_sections = node;
    }

    uint64_t expected = 0;
    switch (s.sh_type) {
      case SHT_SYMTAB: expected = symbol_size; break;
      case SHT_RELA: expected = class_is_32bit ? 12 : 24; break;
      case SHT_REL: expected = class_is_32bit ? 8 : 16; break;
      case SHT_GROUP: expected = 4; break;
      default: break;
    }
    if (expected != 0 && s.sh_entsize != expected) {
      elf_error("Section %d has invalid sh_entsize of %016" PRIx64 "\n", static_cast<int>(i), s.sh_entsize);
      elf_error("(Using the expected size of %u for the rest of this dump)\n", static_cast<unsigned>(expected));
      // The header in memory is overwritten, so later passes see the corrected size: a 32-bit
      // SHT_RELA section that claims 0 gets 12. The group pass divides by sh_entsize and depends
      // on a group's value being 4 by then.
      s.sh_entsize = expected;
    }
    if (dwarf_lint) {
      if ((s.sh_type == SHT_REL || s.sh_type == SHT_RELA) && s.sh_size == 0)
        elf_warn("Section '%s': zero-sized relocation section\n", name);
      else if ((s.sh_type == SHT_PROGBITS || s.sh_type == SHT_NOTE) && s.sh_size == 0)
        elf_warn("Section '%s': has a size of zero - is this intended ?\n", name);
    }
  }

  // All the preparation above is done even when no listing was asked for, because later passes use
  // its results.
  if (!want_sections) return true;
  std::printf(h.e_shnum > 1 ? "\nSection Headers:\n" : "\nSection Header:\n");
  print_headings();
  for (uint32_t i = 0; i < h.e_shnum; ++i) {
    // Warnings about a section come before its row. The row shows sh_entsize as corrected above,
    // not as stored in the file.
    check_section(file, i, file->sections[i]);
    print_row(file, i, file->sections[i]);
  }
  if (!want_section_details) print_key(file);
  return true;
}

// Builds file->groups and file->section_group_of, the map from section index to group, and prints
// the groups if asked. It also runs for the unwind displays without printing them. It needs the
// corrected headers of display_section_headers; a damaged group is reported and skipped, and the
// result is still true.
bool display_section_groups(elf_file_view *file) {
  if (!want_unwind && !want_groups) return true;
  const elf_file_header &h = file->header;
  if (h.e_shnum == 0) {
    if (want_groups) std::printf("\nThere are no sections to group in this file.\n");
    return true;
  }
  if (file->sections == nullptr) {
    elf_error("Section headers are not available!\n");
    return false;
  }
  // The limits on repeated messages hold within one object.
  unsigned overlarge_errors = 0, duplicate_errors = 0;
  bool section_zero_reported = false;

  // One slot for each section, zeroed, so null means that the section is in no group yet. The
  // array stays with the file object even when no groups are found.
  file->section_group_of = static_cast<section_group **>(std::calloc(h.e_shnum, sizeof(section_group *)));
  if (file->section_group_of == nullptr) {
    elf_error("Out of memory reading %u section group headers\n", h.e_shnum);
    return false;
  }
  file->group_count = 0;
  for (uint32_t i = 0; i < h.e_shnum; ++i)
    if (file->sections[i].sh_type == SHT_GROUP) ++file->group_count;
  if (file->group_count == 0) {
    if (want_groups) std::printf("\nThere are no section groups in this file.\n");
    return true;
  }
  file->groups = static_cast<section_group *>(std::calloc(file->group_count, sizeof(section_group)));
  if (file->groups == nullptr) {
    elf_error("Out of memory reading %" PRIu64 " groups\n", file->group_count);
    return false;
  }

  // The symbol and string tables of the previous group are kept, since groups in one object
  // commonly share them. A cache pointer is set only after a successful read, so a failed table is
  // tried again for the next group.
  const elf_section_header *cached_symtab = nullptr;
  elf_symbol *symbols = nullptr;
  uint64_t symbol_count = 0;
  const elf_section_header *cached_strtab = nullptr;
  char *strings = nullptr;
  uint64_t strings_size = 0;
  section_group *group = file->groups;

  for (uint32_t i = 0; i < h.e_shnum; ++i) {
    elf_section_header &s = file->sections[i];
    if (s.sh_type != SHT_GROUP) continue;
    // A copy of the name, so that it stays good through the later section_display_name calls made
    // for the members.
    const std::string name = section_display_name(file, &s);
    if (s.sh_link >= h.e_shnum || file->sections[s.sh_link].sh_type != SHT_SYMTAB) {
      elf_error("Bad sh_link in group section `%s'\n", name.c_str());
      continue;
    }
    elf_section_header *symtab = &file->sections[s.sh_link];
    if (symtab != cached_symtab) {
      std::free(symbols);
      symbols = read_symbols(file, symtab, &symbol_count);
      cached_symtab = symbols != nullptr ? symtab : nullptr;
      if (symbols == nullptr) {
        elf_error("Corrupt header in group section `%s'\n", name.c_str());
        continue;
      }
    }
    // For a group, sh_info is the index of the symbol whose name is the group's signature.
    if (s.sh_info >= symbol_count) {
      elf_error("Bad sh_info in group section `%s'\n", name.c_str());
      continue;
    }
    const elf_symbol &signature_symbol = symbols[s.sh_info];
    std::string signature;
    // Type 3 is a section symbol, which normally has no name of its own, so the name of the
    // section it stands for serves as the signature.
    if ((signature_symbol.st_info & 0xf) == 3) {
      if (signature_symbol.st_shndx == 0 || signature_symbol.st_shndx >= h.e_shnum) {
        elf_error("Bad sh_info in group section `%s'\n", name.c_str());
        continue;
      }
      signature = section_name(file, &file->sections[signature_symbol.st_shndx]);
      std::free(strings);
      strings = nullptr;
      strings_size = 0;
      cached_strtab = nullptr;
    } else {
      const elf_section_header *strtab = symtab->sh_link < h.e_shnum ? &file->sections[symtab->sh_link] : nullptr;
      if (strtab != nullptr && strtab != cached_strtab) {
        std::free(strings);
        strings = read_string_section(file, symtab->sh_link, "string table", &strings_size);
        cached_strtab = strings != nullptr ? strtab : nullptr;
      }
      // Testing strtab as well keeps strings left over from an earlier group's table from being
      // used when this symbol table's own link is out of range.
      if (strtab != nullptr && strings != nullptr && signature_symbol.st_name < strings_size)
        signature = strings + signature_symbol.st_name;
      else
        signature = "<corrupt>";
    }
    // With the entry size set to 4, this turns away sections under 4 bytes. What passes has a
    // whole flag word, and the member count below cannot wrap under zero.
    if (s.sh_entsize > s.sh_size) {
      elf_error("Section %s has sh_entsize (0x%" PRIx64 ") which is larger than its size (0x%" PRIx64 ")\n",
                name.c_str(), s.sh_entsize, s.sh_size);
      continue;
    }
    auto *contents = static_cast<uint8_t *>(read_file_data(nullptr, file, s.sh_offset, 1, s.sh_size, "section data"));
    if (contents == nullptr) continue;
    const uint32_t flags = static_cast<uint32_t>(fetch_value(contents, 4));
    // The first word holds the flags, so it is not counted: a section of 12 bytes gives 12 / 4 - 1
    // = 2 members.
    const uint64_t members = s.sh_size / s.sh_entsize - 1;
    if (want_groups) {
      char flag_text[128];
      if (flags == 0)
        flag_text[0] = 0;
      else if (flags == 1)
        std::snprintf(flag_text, sizeof flag_text, "COMDAT ");
      else
        std::snprintf(flag_text, sizeof flag_text, "[0x%x: %s%s%s]", flags,
                      (flags & 0x0ff00000) ? "<OS specific>" : "", (flags & 0xf0000000) ? "<PROC specific>" : "",
                      (flags & 0x000ffffe) ? "<unknown>" : "");
      std::printf("\n%sgroup section [%5u] `%s' [%s] contains %u sections:\n", flag_text, i, name.c_str(),
                  printable_text(signature.c_str()).c_str(), static_cast<unsigned>(members));
      std::printf("   [Index]    Name\n");
    }
    group->group_index = i;
    for (uint64_t j = 1; j <= members; ++j) {
      // Entry j starts at j * sh_entsize, past the flag word. With 12 bytes of contents the
      // entries are read at offsets 4 and 8.
      const uint32_t e = static_cast<uint32_t>(fetch_value(contents + j * s.sh_entsize, 4));
      if (e >= h.e_shnum) {
        // The counter stops at 10, when one last notice is given. Later bad entries are still
        // skipped, only without a message.
        if (overlarge_errors < 10) {
          elf_error("section [%5u] in group section [%5u] > maximum section [%5u]\n", e, i, h.e_shnum - 1);
          if (++overlarge_errors == 10)
            elf_warn("Further error messages about overlarge group section indices suppressed\n");
        }
        continue;
      }
      // A section belongs to the first group that lists it, and later claims are reported and
      // dropped. Section 0 is the exception: a repeat is reported once for the object, then goes
      // on to be recorded again under the current group.
      if (file->section_group_of[e] != nullptr) {
        if (e != 0) {
          if (duplicate_errors < 10) {
            elf_error("section [%5u] in group section [%5u] already in group section [%5u]\n", e, i,
                      file->section_group_of[e]->group_index);
            if (++duplicate_errors == 10)
              elf_warn("Further error messages about already contained group sections suppressed\n");
          }
          continue;
        }
        if (!section_zero_reported) {
          elf_error("section 0 in group section [%5u]\n", file->section_group_of[0]->group_index);
          section_zero_reported = true;
        }
      }
      file->section_group_of[e] = group;
      if (want_groups) std::printf("   [%5u]   %s\n", e, section_display_name(file, &file->sections[e]));
      auto *member = static_cast<section_group_member *>(ostrum_alloc(sizeof(section_group_member)));
      member->section_index = e;
      // Members are put in front, so the list runs backwards: entries 5 and 6 are linked as 6,
      // then 5. The printed listing keeps the file's order.
      member->next = group->members;
      group->members = member;
    }
    std::free(contents);
    // Reached only by groups that were read through, so skipped ones leave no gaps and the filled
    // slots come first. group_count still counts every group section, and the slots left over at
    // the end stay zeroed.
    ++group;
  }
  std::free(symbols);
  std::free(strings);
  return true;
}
