// The driver's own declarations: the built-in mode word and the usage texts.
#pragma once

#include <cstdio>

// -1: the program name decides (a name ending in "strip" strips); 1: strip.
extern const int wendrix_mode_word;

[[noreturn]] void strip_usage(FILE *stream, int status);
[[noreturn]] void copy_usage(FILE *stream, int status);
