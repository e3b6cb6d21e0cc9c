// Core-file queries dispatched through the vector, the generic program
// match of the plugin vector, and the COFF accessors (always refused here:
// no vector of this library has a COFF flavour).

#include <cstring>

#include <vexa/core-file.h>
#include <vexa/vexa.h>

const char *vexa_core_command_of(vexa *core) {
  if (core->format != VEXA_FORMAT_CORE) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  return core->target->core_command(core);
}

int vexa_core_signal_of(vexa *core) {
  if (core->format != VEXA_FORMAT_CORE) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return 0;
  }
  return core->target->core_signal(core);
}

int vexa_core_pid_of(vexa *core) {
  if (core->format != VEXA_FORMAT_CORE) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return 0;
  }
  return core->target->core_process_id(core);
}

bool vexa_core_matches_program(vexa *core, vexa *program) {
  if (core->format != VEXA_FORMAT_CORE || program->format != VEXA_FORMAT_OBJECT) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  return core->target->core_matches_program(core, program);
}

namespace {

const char *after_last_slash(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// File names compare byte for byte on this host, with '/' the only
// separator.
bool _vexa_default_core_matches_program(vexa *core, vexa *program) {
  if (core == nullptr || program == nullptr) return true;
  const char *command = vexa_core_command_of(core);
  if (command == nullptr) return true;
  if (program->file_name == nullptr) return true;
  return std::strcmp(after_last_slash(command), after_last_slash(program->file_name)) == 0;
}

bool vexa_coff_get_syment(vexa *, vexa_symbol *, void *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}

bool vexa_coff_get_auxent(vexa *, vexa_symbol *, int, void *) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return false;
}
