// hoddle, the archiver.
#include "../hoddle.h"

int main(int argc, char **argv) { return hoddle_main(argc, argv); }
