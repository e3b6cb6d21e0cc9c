// pemmick, the index builder.
#include "../hoddle.h"

int main(int argc, char **argv) { return pemmick_main(argc, argv); }
