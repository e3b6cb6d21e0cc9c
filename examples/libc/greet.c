/* A program for the system's riscv64 C library: the main job compiles it with clang,
   assembles the assembly with quax and links it statically with zelk. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  const char *who = argc > 1 ? argv[1] : "C library";
  char *text = malloc(strlen(who) + 16);
  if (text == NULL)
    return 1;
  sprintf(text, "hello, %s", who);
  puts(text);
  free(text);
  return 0;
}
