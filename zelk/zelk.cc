// The linker program: everything but main lives in the zelkcore library.
#include "zelk/zelkdrv.h"

int main(int argc, char **argv) { zelk_main(argc, argv); }
