// quirnel, the object dumper.
#include "../quirnel.h"

int main(int argc, char **argv) { return quirnel_main(argc, argv); }
