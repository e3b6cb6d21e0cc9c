#!/usr/bin/env bash
# The suite's main job on the shipped example, with the programs of the given build folder.
#
# Every command is shown ("$ " and the command) exactly as it runs: the programs by their names,
# with the build folder first on PATH, and the sources copied into a scratch folder first, so
# the shown lines can be pasted into a shell in an empty folder and work as they did here.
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

# Shows a command, quoted as a shell reads it back, then runs that very command.
run() {
  local shown
  printf -v shown ' %q' "$@"
  echo "\$${shown}"
  "$@"
}

have() { [ -x "$bindir/$1" ]; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/example.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
echo "The commands below run in an empty folder with $bindir first on PATH:"
printf '$ export PATH=%q:$PATH\n' "$bindir"
export PATH="$bindir:$PATH"

# The assembler on the shipped source, then the dumper on the object it wrote.
if have quax && have quirnel; then
  run cp "$examples/hello.s" .
  run quax -march=rv64imafdc -mabi=lp64d -o hello.o hello.s
  run quirnel -h -t hello.o
  run quirnel -d -r hello.o
elif have quirnel; then
  # Without the assembler, the object made by examples/make_hello.cc.
  run cp "$examples/hello.o" .
  run quirnel -f -h -t -r -s hello.o
  run quirnel -d -r hello.o
fi

# A whole program: start-up code and main assembled, a small C library archived, the two
# linked against it, then run under user-mode emulation and disassembled.
if have quax && have hoddle && have zelk; then
  for f in crt0 main write strlen puts unused; do
    run cp "$examples/mini/$f.s" .
    run quax -march=rv32imac -mabi=ilp32 -o "$f.o" "$f.s"
  done
  run hoddle rcs libmini.a write.o strlen.o puts.o unused.o
  run zelk -o hello crt0.o main.o -L. -lmini
  if command -v qemu-riscv32 >/dev/null 2>&1; then
    run qemu-riscv32 ./hello
  else
    echo "qemu-user is missing: hello is linked but not run (install qemu-user to run it)"
  fi
  if have quirnel; then
    run quirnel -d hello
  fi
fi

# A C program linked against the system's riscv64 C library, when the cross packages
# (libc6-dev-riscv64-cross, libgcc-12-dev-riscv64-cross) and clang are installed: clang
# writes the assembly (without the address-significance table, a directive quax does not
# take), quax assembles it and zelk links it statically.
sysroot=/usr/riscv64-linux-gnu
gccdir=/usr/lib/gcc-cross/riscv64-linux-gnu/12
if have quax && have zelk && command -v clang >/dev/null 2>&1 &&
   [ -f "$sysroot/lib/libc.a" ] && [ -f "$gccdir/libgcc.a" ]; then
  run cp "$examples/libc/greet.c" .
  run clang --target=riscv64-unknown-linux-gnu -march=rv64gc -mabi=lp64d -O2 -fno-addrsig \
    --sysroot="$sysroot" -S greet.c -o greet.s
  run quax -march=rv64gc -mabi=lp64d -o greet.o greet.s
  run zelk -m elf64lriscv -static -o greet "$sysroot/lib/crt1.o" "$sysroot/lib/crti.o" "$gccdir/crtbeginT.o" \
    greet.o --start-group "$sysroot/lib/libc.a" "$gccdir/libgcc.a" "$gccdir/libgcc_eh.a" --end-group \
    "$gccdir/crtend.o" "$sysroot/lib/crtn.o"
  if command -v qemu-riscv64 >/dev/null 2>&1; then
    run qemu-riscv64 ./greet zelk
  else
    echo "qemu-user is missing: greet is linked but not run (install qemu-user to run it)"
  fi
else
  echo "clang or the riscv64 C library is missing: no program is linked against it (scripts/deps.sh installs them)"
fi
