// Stand-ins for the parts of the linker the script grammar reaches before they are built.
// Version scripts, dynamic lists and MRI scripts stop the link with one message.
#include "zelk/zelkstub.h"

#define ZELK_STANDIN __attribute__((weak))

namespace {
}  // namespace
