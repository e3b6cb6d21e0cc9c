// sylvo, the symbol lister.
#include "../sylvo.h"

int main(int argc, char **argv) { return sylvo_main(argc, argv); }
