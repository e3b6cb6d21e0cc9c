// Questions asked of a core file (the command that dumped it, the signal,
// the process id, whether it belongs to a program) and the COFF symbol
// accessors, which no vector of this library answers.
#pragma once

#include <vexa/types.h>

const char *vexa_core_command_of(vexa *core);
int vexa_core_signal_of(vexa *core);
int vexa_core_pid_of(vexa *core);
bool vexa_core_matches_program(vexa *core, vexa *program);
bool _vexa_default_core_matches_program(vexa *core, vexa *program);

bool vexa_coff_get_syment(vexa *handle, vexa_symbol *symbol, void *destination);
bool vexa_coff_get_auxent(vexa *handle, vexa_symbol *symbol, int index, void *destination);
