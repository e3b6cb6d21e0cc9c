// The displays whose code is not part of this build yet. Each is the entry
// point the per-object driver calls at its place in the pass order; the code
// that brings a display replaces its entry here. Until then a request is
// reported once per run through elf_error, which makes the exit status 1.
#include <elfhelp/elf_bytes.h>

#include "yorrick.h"

namespace {

bool not_available(bool *reported, const char *what) {
  if (!*reported) elf_error("%s is not available in this build\n", what);
  *reported = true;
  return true;
}

bool requested(const elf_file_view *file, uint8_t bits) {
  for (uint32_t i = 0; i < file->dump_requests.length; ++i)
    if (file->dump_requests.entries[i] & bits) return true;
  for (const named_dump_request *r = named_dumps; r != nullptr; r = r->next)
    if (r->bits & bits) return true;
  return false;
}

}  // namespace

bool display_relocations(elf_file_view *) {
  static bool reported = false;
  if (!want_relocs) return true;
  return not_available(&reported, "the relocation display (-r)");
}

bool show_arm_unwind(elf_file_view *) {
  static bool reported = false;
  return not_available(&reported, "the unwind display (-u) of this machine");
}

bool show_ia64_unwind(elf_file_view *file) { return show_arm_unwind(file); }

bool show_hppa_unwind(elf_file_view *file) { return show_arm_unwind(file); }

bool display_section_dumps(elf_file_view *file) {
  static bool hex = false, strings = false, relocated = false, ctf = false, dwarf = false, decompress = false;
  if (requested(file, DUMP_HEX)) not_available(&hex, "the hex dump (-x)");
  if (requested(file, DUMP_STRING)) not_available(&strings, "the string dump (-p)");
  if (requested(file, DUMP_RELOCATED)) not_available(&relocated, "the relocated dump (-R)");
  if (requested(file, DUMP_CTF)) not_available(&ctf, "the CTF display (--ctf)");
  if (want_all_debug || debug_dump_requested || requested(file, DUMP_DEBUG)) not_available(&dwarf, "the DWARF display (-w, --debug-dump)");
  if (decompress_for_dump) not_available(&decompress, "section decompression (-z)");
  return true;
}

bool show_note_sections(elf_file_view *) {
  static bool reported = false;
  return not_available(&reported, "the notes display (-n)");
}

bool show_library_lists(elf_file_view *) { return true; }

bool show_arch_attributes(elf_file_view *) {
  static bool reported = false;
  return not_available(&reported, "the architecture-specific display (-A)");
}
