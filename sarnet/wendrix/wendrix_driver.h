// The driver's own declarations: the built-in mode word and the usage texts.
#pragma once

#include <cstdio>

// main() of wendrix (the program name decides: a name ending in "strip" strips) and of strip;
// tests call them in a forked process as well.
int wendrix_main(int argc, char **argv);
int strip_program_main(int argc, char **argv);

[[noreturn]] void strip_usage(FILE *stream, int status);
[[noreturn]] void copy_usage(FILE *stream, int status);
