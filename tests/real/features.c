/* A C program that reaches the parts of the C library a static link must get
   right: errno (thread-local), number conversion of doubles, a callback,
   non-local jumps, exit handlers and constructors, libm and two threads with
   their own thread-local counters. */
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

static int constructed;
static __thread int counter;
static jmp_buf jump_buffer;

__attribute__((constructor)) static void set_up(void) { constructed = 17; }

static void at_exit(void) { printf("atexit ran\n"); }

static int by_value(const void *a, const void *b) {
  int x = *(const int *)a, y = *(const int *)b;
  return (x > y) - (x < y);
}

__attribute__((noinline)) static void jump_back(int value) { longjmp(jump_buffer, value); }

/* Each thread sums 0..n-1 into its own counter. */
static void *sum_below(void *arg) {
  int n = (int)(long)arg;
  for (int i = 0; i < n; i++)
    counter += i;
  return (void *)(long)counter;
}

int main(void) {
  printf("constructor %d\n", constructed);

  errno = 0;
  FILE *missing = fopen("/nonexistent-dir/file", "r");
  printf("errno %s\n", missing == NULL && errno == ENOENT ? "ENOENT" : "other");

  char *rest;
  double parsed = strtod("2.5e3xyz", &rest);
  char text[64];
  snprintf(text, sizeof text, "%.3f|%g|%s", parsed * 1.5, parsed / 7, rest);
  printf("strtod %s\n", text);

  int values[8] = {5, 3, 9, 1, 7, 2, 8, 4};
  qsort(values, 8, sizeof values[0], by_value);
  printf("sorted");
  for (int i = 0; i < 8; i++)
    printf(" %d", values[i]);
  printf("\n");

  volatile int jumped = setjmp(jump_buffer);
  if (jumped == 0)
    jump_back(5);
  printf("longjmp %d\n", jumped);

  volatile double two = 2.0;
  printf("sqrt %.6f pow %.1f\n", sqrt(two), pow(two, 10));

  pthread_t threads[2];
  long results[2];
  long counts[2] = {10, 100};
  for (int i = 0; i < 2; i++)
    if (pthread_create(&threads[i], NULL, sum_below, (void *)counts[i]) != 0)
      return 1;
  for (int i = 0; i < 2; i++) {
    void *result;
    pthread_join(threads[i], &result);
    results[i] = (long)result;
  }
  printf("threads %ld %ld main %d\n", results[0], results[1], counter);

  atexit(at_exit);
  return 0;
}
