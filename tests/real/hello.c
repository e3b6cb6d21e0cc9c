/* The smallest real program: the C library's allocator and formatted output,
   and an exit status the test checks. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  char *word = malloc(32);
  if (word == NULL)
    return 1;
  strcpy(word, "linked");
  printf("hello, %s world %d\n", word, 6 * 7);
  free(word);
  return 3;
}
