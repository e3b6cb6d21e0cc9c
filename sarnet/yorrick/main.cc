// yorrick, the ELF display tool.
#include "yorrick.h"

int main(int argc, char **argv) { return yorrick_main(argc, argv); }
