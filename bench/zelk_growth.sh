#!/usr/bin/env bash
# Links the linker cases' input sets (bench/linkgen_main.cc, the sets of
# bench_zelk.cc) at N and 8N with the release zelk and prints, per element,
# the instructions executed (callgrind, when valgrind is installed: these do
# not depend on the machine's load), the user CPU time (the least of RUNS
# links) and the peak resident memory, with the ratios 8N over N. A linear
# link keeps every ratio near 1; the CPU time also shows what the
# instruction count cannot, a walk whose memory no longer fits the caches.
# Takes a few minutes.
#
#   bash bench/zelk_growth.sh [BUILD_DIR]      (default build/release)
#   RUNS=5 CASES="sections chain" bash bench/zelk_growth.sh
set -euo pipefail
bin=${1:-build/release}
zelk=$(realpath "$bin/zelk")
linkgen=$(realpath "$bin/linkgen")
for tool in "$zelk" "$linkgen"; do
  [ -x "$tool" ] || { echo "missing $tool (build the release tree: ninja zelk linkgen_cli)" >&2; exit 1; }
done
runs=${RUNS:-3}
cases=${CASES:-"objects sections sections-gc sections-align globals chain"}
have_valgrind=0
command -v valgrind >/dev/null && have_valgrind=1
command -v python3 >/dev/null || { echo "python3 is needed (it reads the links' resource use)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-growth-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Instructions of one link: callgrind's "Collected" total.
instructions() {
  local set=$1
  shift
  [ "$have_valgrind" = 1 ] || { echo 0; return; }
  (cd "$work/$set" &&
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$zelk" -m elf64lriscv "$@" -o out $(cat list) 2>&1 \
      >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
}

# "USER_SECONDS PEAK_KB" of one link of SET with OPTION..., from wait4 (to the
# microsecond, where /usr/bin/time rounds to ten milliseconds).
measure() {
  local set=$1
  shift
  (cd "$work/$set" && python3 -c '
import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
if status != 0:
    sys.exit(1)
print("%.6f %d" % (usage.ru_utime, usage.ru_maxrss))
' "$zelk" -m elf64lriscv "$@" -o out $(cat list))
}

# The fastest of $runs links of SET with OPTION...
timed() {
  local set=$1 best="" k line
  for ((k = 0; k < runs; ++k)); do
    line=$(measure "$@") || { echo "the link of $set failed" >&2; exit 1; }
    [ -n "${DEBUG:-}" ] && echo "$set $line" >&2
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

# row NAME KIND N OPTION... : the set KIND at N and 8N.
row() {
  local name=$1 kind=$2 n=$3
  shift 3
  local big=$((8 * n)) size set
  for size in "$n" "$big"; do
    set="$kind-$size"
    if [ ! -d "$work/$set" ]; then
      mkdir -p "$work/$set"
      (cd "$work/$set" && "$linkgen" "$kind" "$size" . >list)
    fi
  done
  local ia ib ta tb
  ia=$(instructions "$kind-$n" "$@")
  ib=$(instructions "$kind-$big" "$@")
  ta=$(timed "$kind-$n" "$@")
  tb=$(timed "$kind-$big" "$@")
  awk -v name="$name" -v n="$n" -v ia="$ia" -v ib="$ib" -v ta="$ta" -v tb="$tb" 'BEGIN {
    split(ta, a, " "); split(tb, b, " "); big = 8 * n
    ra = ia > 0 ? sprintf("%7.2f", (ib / big) / (ia / n)) : "      -"
    printf "%-20s %7d %9.0f %9.0f %s %8.2f %8.2f %6.2f %7.0f %7.0f %6.2f\n", name, n, ia / n, ib / big, ra,
      a[1] * 1e6 / n, b[1] * 1e6 / big, (a[1] > 0 ? (b[1] / big) / (a[1] / n) : 0),
      a[2] * 1024 / n, b[2] * 1024 / big, (b[2] / big) / (a[2] / n) }'
}

printf "%-20s %7s %9s %9s %7s %8s %8s %6s %7s %7s %6s\n" "case" "N" "instr N" "instr 8N" "ratio" \
  "us N" "us 8N" "ratio" "B N" "B 8N" "ratio"
printf "%-20s %7s %9s %9s %7s %8s %8s %6s %7s %7s %6s\n" "" "" "(per item)" "" "" "(user CPU" "per item)" "" \
  "(peak" "per item)" ""
for c in $cases; do
  case $c in
    objects) row "objects" objects 1000 ;;
    sections) row "sections" sections 20000 ;;
    sections-gc) row "sections --gc" sections 20000 --gc-sections ;;
    sections-align) row "--sort-section=align" sections 20000 --sort-section=alignment ;;
    globals) row "globals" globals 100000 ;;
    chain) row "archive chain" chain 2500 ;;
    *) echo "unknown case $c" >&2; exit 1 ;;
  esac
done
