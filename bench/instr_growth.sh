#!/usr/bin/env bash
# Counts the instructions quirnel executes on generated inputs of two sizes
# (N and 4N) and prints the count per element and the growth ratio. The
# counts do not depend on the machine's load, so they tell a linear walk
# (ratio near 4.0) from a super-linear one (ratio well above 4) even on a
# busy host. Needs valgrind; takes a few minutes.
#
#   bash bench/instr_growth.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
bin=${1:-build/release}
quirnel="$bin/quirnel"
objgen="$bin/objgen"
for tool in "$quirnel" "$objgen"; do
  [ -x "$tool" ] || { echo "missing $tool (build the release tree first)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/objtools-growth-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Instructions of one run: callgrind's "Collected" total.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$quirnel" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# The generator's arguments with @N, @4N and @16N replaced for size $1.
expand() {
  local n=$1
  shift
  local out=() a
  for a in "$@"; do
    a=${a//@16N/$((16 * n))}
    a=${a//@4N/$((4 * n))}
    out+=("${a//@N/$n}")
  done
  printf '%s\n' "${out[@]}"
}

# row NAME OPTION N ELEMENTS_PER_N GENERATOR_ARGUMENTS...
row() {
  local name=$1 option=$2 n=$3 per=$4
  shift 4
  local small=$n big=$((4 * n))
  mapfile -t small_args < <(expand "$small" "$@")
  mapfile -t big_args < <(expand "$big" "$@")
  "$objgen" "${small_args[@]}" "$work/small.o" >/dev/null
  "$objgen" "${big_args[@]}" "$work/big.o" >/dev/null
  local a b
  a=$(count "$option" "$work/small.o")
  b=$(count "$option" "$work/big.o")
  awk -v name="$name" -v n="$small" -v per="$per" -v a="$a" -v b="$b" 'BEGIN {
    printf "%-34s %9d %12.0f %12.0f %7.2f\n", name, n, a / (n * per), b / (4 * n * per), b / a }'
}

printf "%-34s %9s %12s %12s %7s\n" "case (quirnel option)" "N" "instr/elem N" "instr/elem 4N" "ratio"
row "-h, sections" -h 10000 1 --sections @N
row "-h, sections in COMDAT groups" -h 5000 3 --sections @N --groups --section-relocs --symbols @N
row "-h, groups past 0xff00 sections" -h 25000 3 --sections @N --groups --section-relocs --symbols @N
row "-r, groups, all named .text" -r 5000 3 --sections @N --groups --section-relocs --same-names --symbols @N
row "-t, symbols" -t 50000 1 --symbols @N
row "-r, relocations" -r 50000 1 --relocs @N --symbols 4096
row "-r, one table per section" -r 5000 1 --sections @N --section-relocs --symbols 4096
row "-s, contents (bytes)" -s 262144 1 --text-bytes @N
row "-d, instructions" -d 25000 1 --text-bytes @4N
row "-d, a symbol every 4 instructions" -d 5000 4 --symbols @N --text-bytes @16N
