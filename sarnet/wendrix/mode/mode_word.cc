// The built-in mode word of this executable (set by the build).
#include "../wendrix_driver.h"

const int wendrix_mode_word = WENDRIX_MODE_WORD;
