#!/usr/bin/env bash
# How a static link grows with its own code above the C library's fixed cost:
# bench/cgen.py's program at each of SIZES functions (clang -O2 -S, then this
# build's quax) linked with the start files, libm.a, libc.a and libgcc as
# bench/peers.sh links it, each link RUNS times pinned to one processor. Prints
# per size the least and the median CPU time (user plus system, from wait4),
# the peak memory, and the time above the empty program's; then, for each
# size four times the one before, the ratio of those times above the fixed
# cost and the power of the input it amounts to (1.0 is linear).
#
#   bash bench/static_growth.sh [BUILD_DIR]        (default build/release)
#   RUNS=15 SIZES="0 4000 16000" CPU=3 bash bench/static_growth.sh
#
# STATIC_GROWTH_DIR keeps the generated objects there between runs (else a
# private folder under $TMPDIR, removed at the end).
set -euo pipefail
bin=${1:-build/release}
zelk=$(realpath "$bin/zelk")
quax=$(realpath "$bin/quax")
runs=${RUNS:-9}
sizes=${SIZES:-"0 1000 4000 16000"}
cpu=${CPU:-0}
here=$(cd "$(dirname "$0")" && pwd)
sysroot=/usr/riscv64-linux-gnu/lib
gcclib=/usr/lib/gcc-cross/riscv64-linux-gnu/12
for tool in "$zelk" "$quax"; do
  [ -x "$tool" ] || { echo "missing $tool (build the release tree)" >&2; exit 1; }
done
command -v clang >/dev/null || { echo "clang is needed (it compiles the generated program)" >&2; exit 1; }

if [ -n "${STATIC_GROWTH_DIR:-}" ]; then
  work=$STATIC_GROWTH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/static-growth-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")

# "MIN_CPU MEDIAN_CPU PEAK_KB" of RUNS links of big$1.o.
measure() {
  local n=$1
  (cd "$work" && python3 -c '
import os, sys
runs = int(sys.argv[1])
argv = sys.argv[2:]
cpu, peak = [], 0
for _ in range(runs):
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execvp(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(1)
    cpu.append(usage.ru_utime + usage.ru_stime)
    peak = max(peak, usage.ru_maxrss)
cpu.sort()
print("%.6f %.6f %d" % (cpu[0], cpu[len(cpu) // 2], peak))
' "$runs" "${pin[@]}" "$zelk" -m elf64lriscv -static "$sysroot/crt1.o" "$sysroot/crti.o" "$gcclib/crtbeginT.o" \
    "big$n.o" --start-group "$sysroot/libm.a" "$sysroot/libc.a" "$gcclib/libgcc.a" "$gcclib/libgcc_eh.a" \
    --end-group "$gcclib/crtend.o" "$sysroot/crtn.o" -o "out$n")
}

declare -A least median
printf "%8s %10s %10s %9s %12s\n" "functions" "min cpu s" "median s" "peak KiB" "above empty"
for n in $sizes; do
  if [ ! -s "$work/big$n.o" ]; then
    python3 "$here/cgen.py" --functions "$n" -o "$work/big$n.c"
    clang --target=riscv64-unknown-linux-gnu -march=rv64gc -mabi=lp64d -O2 -fno-addrsig -w -S "$work/big$n.c" \
      -o "$work/big$n.s"
    "$quax" -march=rv64gc -mabi=lp64d -o "$work/big$n.o" "$work/big$n.s"
  fi
  read -r lo mid peak < <(measure "$n") || { echo "the link of $n functions failed" >&2; exit 1; }
  least[$n]=$lo
  median[$n]=$mid
  base=${least[${sizes%% *}]}
  printf "%8d %10.4f %10.4f %9d %12.4f\n" "$n" "$lo" "$mid" "$peak" "$(awk -v a="$lo" -v b="$base" 'BEGIN { print a - b }')"
done

# Growth between sizes four times apart, above the first size's time.
first=${sizes%% *}
prev=""
for n in $sizes; do
  if [ -n "$prev" ] && [ "$prev" != "$first" ] && [ $((prev * 4)) -eq "$n" ]; then
    awk -v n="$n" -v p="$prev" -v a="${least[$n]}" -v b="${least[$prev]}" -v z="${least[$first]}" \
      -v am="${median[$n]}" -v bm="${median[$prev]}" -v zm="${median[$first]}" 'BEGIN {
      r = (a - z) / (b - z); rm = (am - zm) / (bm - zm)
      printf "%d -> %d functions: above the empty program %.2fx (power %.2f) by the least times, %.2fx (power %.2f) by the medians\n",
        p, n, r, log(r) / log(4), rm, log(rm) / log(4) }'
  fi
  prev=$n
done
