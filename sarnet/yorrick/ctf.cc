// The CTF display (--ctf): the section, with the symbol and string sections
// and the parent section the --ctf-* options name, handed to the CTF library
// as raw buffers and printed part by part.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <elfhelp/ctf_dump_line.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <libctf/ctf.h>
#include <ostrum/chars.h>
#include <ostrum/text.h>

#include "yorrick.h"

namespace {

// Loads a CTF section and its companion sections into heap buffers, opens them as CTF archives and
// prints every dict in the archive. dump_ctf_section does the loading and opening, then passes
// dump_ctf_member to the library's iterator along with the parent dict, which travels as the
// untyped argument. The section names come from globals that hold either a name or a number, and
// find_ctf_section resolves both. The part names are indexed by the number that is cast to
// ctf_dump_part, so their order must match that enum.
const char *const part_names[7] = {"Header", "Labels", "Data objects", "Function objects",
                                   "Variables", "Types", "Strings"};

// A section named by number (the whole text is digits) or by name.
elf_section_header *find_ctf_section(elf_file_view *file, const char *text) {
  // Empty text starts as not-a-number, so it goes to the name lookup instead of becoming index 0.
  bool digits = text[0] != '\0';
  for (const char *p = text; *p; ++p)
    if (!ostrum_char_is(*p, OSTRUM_CHAR_DIGIT)) digits = false;
  if (digits) {
    char *end;
    unsigned long index = std::strtoul(text, &end, 10);
    // With e_shnum 30, "29" gives the last section and "30" gives null. A number too large for
    // strtoul becomes ULONG_MAX and fails the same test.
    if (file->sections == nullptr || index >= file->header.e_shnum) return nullptr;
    return &file->sections[index];
  }
  return find_section_by_name(file, text);
}

// The caller owns the returned buffer and must free it; null means the read failed.
uint8_t *read_whole(elf_file_view *file, const elf_section_header *section, const char *reason) {
  return static_cast<uint8_t *>(read_file_data(nullptr, file, section->sh_offset, 1, section->sh_size, reason));
}

// Called once per archive member. A nonzero return stops the iteration and makes dump_ctf_section
// answer false.
int dump_ctf_member(ctf_file *fp, const char *name, void *arg) {
  auto *parent = static_cast<ctf_file *>(arg);
  // The member called ".ctf" is printed without a heading; any other gets one and is attached to
  // the parent, so that types it refers to there can be resolved.
  if (std::strcmp(name, ".ctf") != 0) {
    std::printf("\nCTF archive member: %s:\n", shown_file_text(name).c_str());
    ctf_attach_parent(fp, parent);
  }
  for (int part = 0; part < 7; ++part) {
    std::printf("\n  %s:\n", part_names[part]);
    // A null state starts a fresh iteration, so each part needs its own.
    ctf_dump_state *state = nullptr;
    while (char *line = ctf_dump_next(fp, &state, static_cast<ctf_dump_part>(part), prefix_ctf_dump_line,
                                      const_cast<char *>("    "))) {
      print_ctf_dump_line(line);
      std::free(line);
    }
    // A null line ends a finished part and a failed one alike; only the last error tells them
    // apart. A failure skips the remaining parts.
    if (int code = ctf_last_error(fp)) {
      elf_error("Iteration failed: %s, %s\n", part_names[part], ctf_error_text(code));
      return 1;
    }
  }
  return 0;
}

}  // namespace

bool dump_ctf_section(elf_file_view *file, elf_section_header *section) {
  // A NOBITS section can have a size but occupies no bytes in the file, so there is nothing to
  // read.
  if (section->sh_size == 0 || section->sh_type == 8 /* SHT_NOBITS */) {
    std::printf("Section '%s' has no data to dump.\n", section_display_name(file, section));
    return false;
  }
  // The defaults are stored in the globals, so later calls reuse them.
  if (ctf_symtab_name == nullptr) ctf_symtab_name = ostrum_strdup(".symtab");
  if (ctf_strtab_name == nullptr) ctf_strtab_name = ostrum_strdup(".strtab");
  bool ok = false;
  // Everything starts null because any break below leads to the same cleanup.
  uint8_t *data = nullptr, *symdata = nullptr, *strdata = nullptr, *parentdata = nullptr;
  ctf_archive_handle *arc = nullptr, *parent_arc = nullptr;
  ctf_file *parent = nullptr;
  ctf_section_ref ctfsect{}, symsect{}, strsect{}, parentsect{};
  bool have_sym = false, have_str = false;
  int err = 0;
  do {
    data = read_whole(file, section, "section contents");
    if (data == nullptr) break;
    ctfsect = {section_name(file, section), data, static_cast<size_t>(section->sh_size),
               static_cast<size_t>(section->sh_entsize)};
    // An empty symbol section name skips the string section too, and the archive is opened without
    // either.
    if (ctf_symtab_name[0] != '\0') {
      elf_section_header *sym = find_ctf_section(file, ctf_symtab_name);
      if (sym == nullptr) {
        elf_error("No symbol section named %s\n", ctf_symtab_name);
        break;
      }
      symdata = read_whole(file, sym, "symbols");
      if (symdata == nullptr) break;
      // Symbols of a big-endian file are converted in the buffer before the library is given it.
      if (file->header.e_ident[5] == 2 /* ELFDATA2MSB */)
        ctf_swap_elf_symbols(symdata, sym->sh_size, sym->sh_entsize);
      symsect = {section_name(file, sym), symdata, static_cast<size_t>(sym->sh_size),
                 static_cast<size_t>(sym->sh_entsize)};
      have_sym = true;
      elf_section_header *str = find_ctf_section(file, ctf_strtab_name);
      if (str == nullptr) {
        elf_error("No string table section named %s\n", ctf_strtab_name);
        break;
      }
      strdata = read_whole(file, str, "strings");
      if (strdata == nullptr) break;
      strsect = {section_name(file, str), strdata, static_cast<size_t>(str->sh_size),
                 static_cast<size_t>(str->sh_entsize)};
      have_str = true;
    }
    elf_section_header *parent_section = nullptr;
    if (ctf_parent_name != nullptr) {
      parent_section = find_ctf_section(file, ctf_parent_name);
      if (parent_section == nullptr) {
        elf_error("No CTF parent section named %s\n", ctf_parent_name);
        break;
      }
      parentdata = read_whole(file, parent_section, "CTF parent");
      if (parentdata == nullptr) break;
      parentsect = {section_name(file, parent_section), parentdata, static_cast<size_t>(parent_section->sh_size),
                    static_cast<size_t>(parent_section->sh_entsize)};
    }
    arc = ctf_internal_open(&ctfsect, have_sym ? &symsect : nullptr, have_str ? &strsect : nullptr, &err);
    if (arc == nullptr) {
      elf_error("CTF open failure: %s\n", ctf_error_text(err));
      break;
    }
    if (parent_section != nullptr) {
      parent_arc = ctf_internal_open(&parentsect, have_sym ? &symsect : nullptr, have_str ? &strsect : nullptr, &err);
      if (parent_arc == nullptr) {
        elf_error("CTF open failure: %s\n", ctf_error_text(err));
        break;
      }
    }
    // A null name asks for the default member, taken from the parent section's archive if one was
    // named, otherwise from the archive being dumped.
    parent = ctf_arc_member_open(parent_arc != nullptr ? parent_arc : arc, nullptr, &err);
    if (parent == nullptr) {
      elf_error("CTF open failure: %s\n", ctf_error_text(err));
      break;
    }
    std::printf("\nDump of CTF section '%s':\n", section_display_name(file, section));
    ok = ctf_arc_for_each_dict(arc, dump_ctf_member, parent) == 0;
  } while (false);
  // The section refs point into the buffers without copying them, so the dict and archives are
  // closed before the buffers are freed.
  ctf_file_close(parent);
  ctf_close_archive(arc);
  ctf_close_archive(parent_arc);
  std::free(data);
  std::free(symdata);
  std::free(strdata);
  std::free(parentdata);
  return ok;
}
