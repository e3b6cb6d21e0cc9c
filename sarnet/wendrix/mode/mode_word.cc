// main() of wendrix and of strip: the build picks the entry (WENDRIX_MODE_WORD -1: wendrix,
// whose program name decides; 1: strip).
#include "../wendrix_driver.h"

int main(int argc, char **argv) {
#if WENDRIX_MODE_WORD == 1
  return strip_program_main(argc, argv);
#else
  return wendrix_main(argc, argv);
#endif
}
