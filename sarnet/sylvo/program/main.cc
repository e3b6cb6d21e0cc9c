// sylvo, the symbol lister.
#include <ostrum/alloc.h>

#include "../sylvo.h"

// The end goes through the exit hooks: temporaries go, and a report lost on
// standard output fails the run.
int main(int argc, char **argv) { ostrum_exit(sylvo_main(argc, argv)); }
