// The displays whose code is not part of this build yet. Each is one entry
// point that dump_object calls at its place in the display order; the code
// that brings a display replaces its entry here. Until then the request is
// reported once per run and the run ends with status 1.
#include <sarnet/tool_helpers.h>

#include "quirnel.h"

namespace {

void not_available(bool *reported, const char *what) {
  if (!*reported) tool_nonfatal("%s is not available in this build", what);
  *reported = true;
  settings.exit_status = 1;
}

}  // namespace

void dump_stabs_display(vexa *) {
  static bool reported = false;
  not_available(&reported, "the stabs display (-G, --stabs)");
}

void dump_debugging_info(vexa *) {
  static bool reported = false;
  not_available(&reported, "debugging information (-g, -e)");
}
