#!/usr/bin/env bash
# The suite's main job on the shipped example, with the programs of the given build folder.
set -euo pipefail
bin=${1:-build/release}
progs=()
for p in quax zelk quirnel yorrick sylvo wendrix strip hoddle pemmick cadwell corvan-hoddle corvan-sylvo corvan-pemmick; do
  [ -f "$bin/$p" ] && [ -x "$bin/$p" ] && progs+=("$p")
done
if [ ${#progs[@]} -eq 0 ]; then
  echo "built the libraries; no program exists yet"
else
  echo "programs built: ${progs[*]}"
fi
bindir=$(cd "$bin" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
# The assembler on the shipped source, then the dumper on the object it wrote.
if [ -x "$bin/quax" ] && [ -x "$bin/quirnel" ]; then
  quax="$(cd "$bin" && pwd)/quax"
  quirnel="$(cd "$bin" && pwd)/quirnel"
  cd "$(dirname "$0")/../examples"
  out=$(mktemp -d "${TMPDIR:-/tmp}/example.XXXXXX")
  trap 'rm -rf "$out"' EXIT
  echo "\$ quax -march=rv64imafdc -mabi=lp64d -o hello.o hello.s"
  "$quax" -march=rv64imafdc -mabi=lp64d -o "$out/hello.o" hello.s
  cd "$out"
  echo "\$ quirnel -h -t hello.o"
  "$quirnel" -h -t hello.o
  echo "\$ quirnel -d -r hello.o"
  "$quirnel" -d -r hello.o
elif [ -x "$bin/quirnel" ]; then
  # Without the assembler, the object made by examples/make_hello.cc.
  quirnel="$(cd "$bin" && pwd)/quirnel"
  cd "$(dirname "$0")/../examples"
  echo "\$ quirnel -f -h -t -r -s hello.o"
  "$quirnel" -f -h -t -r -s hello.o
  echo "\$ quirnel -d -r hello.o"
  "$quirnel" -d -r hello.o
fi

# A whole program: start-up code and main assembled, a small C library archived, the two
# linked against it, then run under user-mode emulation and disassembled.
if [ -x "$bindir/quax" ] && [ -x "$bindir/hoddle" ] && [ -x "$bindir/zelk" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/example-link.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  for f in crt0 main write strlen puts unused; do
    echo "\$ quax -march=rv32imac -mabi=ilp32 -o $f.o $f.s"
    "$bindir/quax" -march=rv32imac -mabi=ilp32 -o "$f.o" "$examples/mini/$f.s"
  done
  echo "\$ hoddle rcs libmini.a write.o strlen.o puts.o unused.o"
  "$bindir/hoddle" rcs libmini.a write.o strlen.o puts.o unused.o
  echo "\$ zelk -o hello crt0.o main.o -L. -lmini"
  "$bindir/zelk" -o hello crt0.o main.o -L. -lmini
  if command -v qemu-riscv32 >/dev/null 2>&1; then
    echo "\$ qemu-riscv32 ./hello"
    qemu-riscv32 ./hello
  else
    echo "qemu-user is missing: hello is linked but not run (install qemu-user to run it)"
  fi
  if [ -x "$bindir/quirnel" ]; then
    echo "\$ quirnel -d hello"
    "$bindir/quirnel" -d hello
  fi
fi

# A C program linked against the system's riscv64 C library, when the cross packages
# (libc6-dev-riscv64-cross, libgcc-12-dev-riscv64-cross) and clang are installed: clang
# writes the assembly, quax assembles it and zelk links it statically.
sysroot=/usr/riscv64-linux-gnu
gccdir=/usr/lib/gcc-cross/riscv64-linux-gnu/12
if [ -x "$bindir/quax" ] && [ -x "$bindir/zelk" ] && command -v clang >/dev/null 2>&1 &&
   [ -f "$sysroot/lib/libc.a" ] && [ -f "$gccdir/libgcc.a" ]; then
  libc_work=$(mktemp -d "${TMPDIR:-/tmp}/example-libc.XXXXXX")
  trap 'rm -rf "${out:-}" "${work:-}" "$libc_work"' EXIT
  cd "$libc_work"
  echo "\$ clang --target=riscv64-unknown-linux-gnu -march=rv64gc -mabi=lp64d -O2 --sysroot=$sysroot -S greet.c"
  clang --target=riscv64-unknown-linux-gnu -march=rv64gc -mabi=lp64d -O2 -fno-addrsig --sysroot="$sysroot" \
    -S "$examples/libc/greet.c" -o greet.s
  echo "\$ quax -march=rv64gc -mabi=lp64d -o greet.o greet.s"
  "$bindir/quax" -march=rv64gc -mabi=lp64d -o greet.o greet.s
  echo "\$ zelk -m elf64lriscv -static -o greet crt1.o crti.o crtbeginT.o greet.o --start-group libc.a libgcc.a libgcc_eh.a --end-group crtend.o crtn.o"
  "$bindir/zelk" -m elf64lriscv -static -o greet "$sysroot/lib/crt1.o" "$sysroot/lib/crti.o" "$gccdir/crtbeginT.o" \
    greet.o --start-group "$sysroot/lib/libc.a" "$gccdir/libgcc.a" "$gccdir/libgcc_eh.a" --end-group \
    "$gccdir/crtend.o" "$sysroot/lib/crtn.o"
  if command -v qemu-riscv64 >/dev/null 2>&1; then
    echo "\$ qemu-riscv64 ./greet zelk"
    qemu-riscv64 ./greet zelk
  else
    echo "qemu-user is missing: greet is linked but not run (install qemu-user to run it)"
  fi
else
  echo "clang or the riscv64 C library is missing: no program is linked against it (scripts/deps.sh installs them)"
fi
