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

}  // namespace

bool show_ia64_unwind(elf_file_view *) {
  static bool reported = false;
  return not_available(&reported, "the unwind display (-u) of this machine");
}

