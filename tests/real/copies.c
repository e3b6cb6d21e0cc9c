/* The C library's data read straight from the program: compiled without
   position-independent code, the references to environ, stdout, optind and
   optarg become copy relocations in a dynamic link, and the library must then
   use the program's copies (setenv and getopt write them). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

int main(void) {
  if (setenv("ZELK_COPY", "42", 1) != 0)
    return 1;
  int found = 0;
  for (char **e = environ; *e != NULL; ++e)
    if (strcmp(*e, "ZELK_COPY=42") == 0)
      found = 1;
  char *args[] = {"copies", "-x", "7", NULL};
  int option = getopt(3, args, "x:");
  fprintf(stdout, "environ %s\n", found ? "sees setenv" : "misses setenv");
  fprintf(stdout, "getopt %c %s optind %d\n", option, optarg, optind);
  return 2;
}
