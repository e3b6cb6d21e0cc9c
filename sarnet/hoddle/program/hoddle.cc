// hoddle, the archiver.
#include <ostrum/alloc.h>

#include "../hoddle.h"

// The end goes through the exit hooks: temporaries go, and a report lost on
// standard output fails the run.
int main(int argc, char **argv) { ostrum_exit(hoddle_main(argc, argv)); }
