// Vector arithmetic through the compiler's vector intrinsics: the object carries the
// vector extension in its arch attribute (v with the zvl names it implies).
#include <riscv_vector.h>
#include <stdio.h>

static int a[100], b[100];

static void add(int *dst, const int *src, size_t n) {
  while (n > 0) {
    size_t vl = vsetvl_e32m1(n);
    vint32m1_t x = vle32_v_i32m1(dst, vl);
    vint32m1_t y = vle32_v_i32m1(src, vl);
    vse32_v_i32m1(dst, vadd_vv_i32m1(x, y, vl), vl);
    dst += vl;
    src += vl;
    n -= vl;
  }
}

int main(void) {
  for (int i = 0; i < 100; i++) {
    a[i] = i;
    b[i] = 2 * i;
  }
  add(a, b, 100);
  long sum = 0;
  for (int i = 0; i < 100; i++) sum += a[i];
  printf("vector sum %ld\n", sum);
  return 0;
}
