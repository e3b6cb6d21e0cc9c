#!/usr/bin/env bash
# The assembler's growth with its input: one object of N and 8N sections
# (each a function of three instructions with a call to the next, as
# -ffunction-sections output is). Prints CPU time (user + system) and peak
# memory per section at both sizes, and their ratios: near 1 (or below) is
# linear. CPU time rather than wall time, so that other work on the machine
# counts less.
#
#   bash bench/quax_growth.sh [BUILD_DIR] [N]      (default build/release, 10000)
#
# 8N sections with N = 10000 passes 0xff00 sections, so the extended section
# numbering is part of the large case. A few seconds; needs 600 MB of memory.
set -euo pipefail
bin=${1:-build/release}
n=${2:-10000}
quax="$bin/quax"
[ -x "$quax" ] || { echo "missing $quax (build the release tree first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/objtools-quax-growth-XXXXXX")
trap 'rm -rf "$work"' EXIT

sections() {
  python3 - "$1" "$2" <<'EOF'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, "w") as f:
    for i in range(n):
        f.write(f'\t.section\t.text.f{i},"ax",@progbits\n\t.globl\tf{i}\nf{i}:\n'
                f'\taddi\ta0, a0, 1\n\tcall\tf{(i + 1) % n}\n\tret\n')
EOF
}

# CPU seconds and peak KiB of one run.
measure() {
  /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$quax" -o "$work/out.o" "$1" >/dev/null 2>&1
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time.txt"
}

row() {
  local name=$1 small=$2 big=$3 items_small=$4 items_big=$5
  local a b
  a=$(measure "$small")
  b=$(measure "$big")
  awk -v name="$name" -v ns="$items_small" -v nb="$items_big" -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    ts = x[1] / ns * 1e6; tb = y[1] / nb * 1e6; ms = x[2] * 1024 / ns; mb = y[2] * 1024 / nb
    printf "%-22s %8d %8d %9.1f %9.1f %6.2f %9.0f %9.0f %6.2f\n", name, ns, nb, ts, tb, tb / ts, ms, mb, mb / ms }'
}

printf "%-22s %8s %8s %9s %9s %6s %9s %9s %6s\n" case N 8N "us/item" "us/item" ratio "B/item" "B/item" ratio
sections "$n" "$work/s1.s"
sections $((8 * n)) "$work/s8.s"
row "sections" "$work/s1.s" "$work/s8.s" "$n" $((8 * n))
