#!/usr/bin/env bash
# Installs what building and testing the suite needs, when it is missing and we may install it.
set -euo pipefail
need=()
# Packages without which the suite still builds.
optional() {
  case "$1" in
    ccache | qemu-user | clang | mold | make | libc6-dev-riscv64-cross | libgcc-12-dev-riscv64-cross | \
      libstdc++-12-dev-riscv64-cross) return 0 ;;
  esac
  return 1
}
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v ccache >/dev/null 2>&1 || need+=(ccache)
# clang builds the sanitized test build in about half the time of g++ (scripts/test.sh uses it
# when it can link a sanitized program, and g++ otherwise).
command -v clang++ >/dev/null 2>&1 || need+=(clang)
command -v bison >/dev/null 2>&1 || need+=(bison)
command -v flex >/dev/null 2>&1 || need+=(flex)
[ -f /usr/include/zlib.h ] || need+=(zlib1g-dev)
[ -d /usr/include/gtest ] || need+=(libgtest-dev)
# The linker's tests run linked programs under user-mode emulation (skipped without it,
# except under CI=true).
command -v qemu-riscv32 >/dev/null 2>&1 || need+=(qemu-user)
# The end-to-end tests (tests/real) compile C and C++ with clang, link them against the
# riscv64 C library, the compiler's support library and the C++ library of Debian's cross
# packages, and cross-check a run with a program linked by an independent linker. These
# packages hold libraries and headers only: no cross compiler and no cross object tool.
test_need=()
command -v mold >/dev/null 2>&1 || test_need+=(mold)
# The dependency-file tests read what quax and zelk write back with make itself (run as
# `make -r -R`, so it starts no other program than the tests' own recipes).
command -v make >/dev/null 2>&1 || test_need+=(make)
[ -f /usr/riscv64-linux-gnu/lib/libc.a ] || test_need+=(libc6-dev-riscv64-cross)
[ -f /usr/lib/gcc-cross/riscv64-linux-gnu/12/libgcc.a ] || test_need+=(libgcc-12-dev-riscv64-cross)
[ -f /usr/lib/gcc-cross/riscv64-linux-gnu/12/libstdc++.a ] || test_need+=(libstdc++-12-dev-riscv64-cross)
need+=("${test_need[@]}")
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || true
    apt-get install -y -qq "${need[@]}" >/dev/null || {
      # ccache only speeds builds up, and the emulator, the compiler and the riscv64
      # libraries only serve tests, which fail naming the package that is missing; the
      # build goes on without them rather than fail here.
      rest=()
      for p in "${need[@]}"; do optional "$p" || rest+=("$p"); done
      [ ${#rest[@]} -eq 0 ] || apt-get install -y -qq "${rest[@]}" >/dev/null
    }
  else
    echo "missing packages: ${need[*]} (run as root to install them)" >&2
    required=0
    for p in "${need[@]}"; do optional "$p" || required=1; done
    [ $required -eq 0 ] || exit 1
  fi
fi
# Some releases ship clang's sanitizer runtimes in a package of their own.
if command -v clang++ >/dev/null 2>&1 && ! bash scripts/clang-ok.sh && [ "$(id -u)" = 0 ] &&
   command -v apt-get >/dev/null 2>&1; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  echo "installing: libclang-rt-$major-dev"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "libclang-rt-$major-dev" >/dev/null 2>&1 || true
fi
