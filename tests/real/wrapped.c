/* A wrapper around the C library's puts, put in place by the link (--wrap=puts):
   every call of puts reaches __wrap_puts, which calls the library's own through
   __real_puts. */
#include <stdio.h>

int __real_puts(const char *text);

static int wrapped_calls;

int __wrap_puts(const char *text) {
  wrapped_calls++;
  printf("wrapped %d: ", wrapped_calls);
  return __real_puts(text);
}

int main(void) {
  puts("first");
  puts("second");
  return wrapped_calls;
}
