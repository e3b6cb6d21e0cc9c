/* Floating-point constants that the compiler puts in mergeable constant
   sections (4-, 8- and 16-byte entries), reached through pc-relative pairs. */
#include <stdio.h>

__attribute__((noinline)) static double scale(double x) { return x * 3.25 + 1.5; }
__attribute__((noinline)) static float halve(float x) { return x * 0.5f + 0.25f; }
__attribute__((noinline)) static long double widen(long double x) { return x * 1.25L + 0.5L; }

static const double table[4] = {1.5, 2.5, 3.5, 4.5};

/* A local array of two doubles starts as a 16-byte constant copied in. */
__attribute__((noinline)) static double pair_sum(int n) {
  double pair[2] = {1.5, 2.75};
  volatile double *p = pair;
  return p[n & 1] + p[0];
}

int main(void) {
  volatile double d = 2.0;
  volatile float f = 3.0f;
  volatile long double l = 4.0L;
  volatile int i = 2;
  printf("%.2f %.2f %.2f %.2f %.2f\n", scale(d), (double)halve(f), (double)widen(l), table[i],
         pair_sum(i + 1));
  return (int)scale(d);
}
