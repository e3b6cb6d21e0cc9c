// yorrick, the ELF display tool.
#include <ostrum/alloc.h>

#include "yorrick.h"

// The end goes through the exit hooks: temporaries go, and a report lost on
// standard output fails the run.
int main(int argc, char **argv) { ostrum_exit(yorrick_main(argc, argv)); }
