// The start-up steps every library-reading tool takes in the same order.
#include <sarnet/tool_startup.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/argv.h>
#include <ostrum/outputs.h>
#include <sarnet/tool_helpers.h>
#include <vexa/error.h>
#include <vexa/formats/plugin.h>
#include <vexa/handle.h>

// Gives the run's name to this tool and to the libraries before any step that can fail, then
// expands response files, initialises libvexa and selects the default target. The last two steps
// end the run on failure.
const char *start_object_tool(int *argc, char ***argv, const char *default_name) {
  setlocale(LC_CTYPE, "");
  // argv[0] is null when the program is started with an empty argument vector.
  const char *name = (*argv)[0] ? (*argv)[0] : default_name;
  tool_set_program_name(name);
  ostrum_set_program_name(name);
  ostrum_check_standard_output_at_exit();
  vexa_assign_program_name(name);
  vexa_plugin_note_program_name(name);
  ostrum_expand_response_files(argc, argv);
  if (vexa_library_init() != VEXA_INTERFACE_CHECK) tool_fatal("fatal error: libvexa ABI mismatch");
  select_default_target();
  return name;
}

bool finish_standard_output() { return ostrum_standard_output_sound(); }
