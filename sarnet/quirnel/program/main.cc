// quirnel, the object dumper.
#include <ostrum/alloc.h>

#include "../quirnel.h"

// The end goes through the exit hooks: temporaries go, and a report lost on
// standard output fails the run.
int main(int argc, char **argv) { ostrum_exit(quirnel_main(argc, argv)); }
