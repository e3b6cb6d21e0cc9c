// Demangling the symbol names of object files for display.
#pragma once

#include <cstdint>

struct vexa;

// Demangles name with ostrum_demangle and the option bits of
// <ostrum/demangle.h>, after taking off the handle's target leading symbol
// character (when a handle is given) and a leading run of '.' and '$'; a
// version suffix from the first '@' on is kept. The '.'/'$' run and the
// suffix frame the demangled text. Answers a new text (free with free()), or
// null when the name is not demangled; when a leading character was taken off
// and nothing was demangled, a copy of the name as it was.
char *vexa_demangle_symbol(const vexa *handle, const char *name, uint32_t options);
