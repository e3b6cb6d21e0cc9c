#!/usr/bin/env bash
# The listing's growth with its source: a listing with high-level lines
# (-alh) of a source of 2N and 16N statements whose .loc rows go 8 lines
# ahead and back again, as optimised compiler output often does, so that
# every other statement fetches again a line passed (and no longer among the
# three the listing keeps) of the high-level file.
# Prints CPU time (user + system) per statement at both sizes and the ratio:
# near 1 is linear.
#
#   bash bench/listing_growth.sh [BUILD_DIR] [N]      (default build/release, 20000)
set -euo pipefail
bin=${1:-build/release}
n=${2:-20000}
quax="$bin/quax"
[ -x "$quax" ] || { echo "missing $quax (build the release tree first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/objtools-listing-growth-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A C file of n + 8 lines and a source of 2n statements with a .loc each:
# line i + 8, then line i.
make_case() {
  python3 - "$1" "$work/hll$1.c" "$work/src$1.s" <<'PY'
import sys
n, c_path, s_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with open(c_path, "w") as f:
    for i in range(1, n + 9):
        f.write(f"    total += table[{i}] * {i % 7};  /* line {i} */\n")
with open(s_path, "w") as f:
    f.write(f'\t.file 1 "{c_path}"\n')
    for i in range(1, n + 1):
        f.write(f"\t.loc 1 {i + 8}\n\taddi a0, a0, 1\n\t.loc 1 {i}\n\taddi a1, a1, 1\n")
PY
}

# CPU seconds of one listing run.
measure() {
  /usr/bin/time -f "%U %S" -o "$work/time.txt" "$quax" -alh="$work/out.lst" -o "$work/out.o" "$1" >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time.txt"
}

make_case "$n"
make_case $((8 * n))
a=$(measure "$work/src$n.s")
b=$(measure "$work/src$((8 * n)).s")
awk -v ns="$((2 * n))" -v nb="$((16 * n))" -v a="$a" -v b="$b" 'BEGIN {
  ts = a / ns * 1e6; tb = b / nb * 1e6
  printf "%-12s %9s %9s %9s %9s %6s\n", "case", "N", "8N", "us/stmt", "us/stmt", "ratio"
  printf "%-12s %9d %9d %9.2f %9.2f %6.2f\n", "listing -alh", ns, nb, ts, tb, tb / ts }'
