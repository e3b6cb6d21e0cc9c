#!/usr/bin/env bash
# The deep run of the damaged-input tests: builds the sanitized test build into build/test, as
# scripts/test.sh does, and runs the mutation tests with their rounds multiplied by
# OBJTOOLS_FUZZ_ROUNDS (the first argument, 20 by default; CI runs them once, with 1).
#   [JOBS=n] [OBJTOOLS_FUZZ_REPORT=file] bash scripts/fuzz.sh [rounds] [ctest -R pattern]
# JOBS caps the build's and the tests' parallel jobs (all cores by default). Every checked run
# of a program on a damaged input (tests/support/program_runner.h) appends a line to the report
# (build/test/fuzz-report.tsv by default, emptied first), the forked runs check for leaks, and
# the run ends with a summary of the report: the runs per program and each kind of breach.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
pattern=${2:-'Mutat|Hostile|Robust|Damage|Flipped|Corrupt|Truncat'}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
JOBS=$jobs bash scripts/build-test.sh
report=${OBJTOOLS_FUZZ_REPORT:-build/test/fuzz-report.tsv}
case $report in /*) ;; *) report=$PWD/$report ;; esac
: >"$report"
cd build/test
status=0
OBJTOOLS_FUZZ_ROUNDS=$rounds OBJTOOLS_FUZZ_REPORT=$report OBJTOOLS_CHECK_CHILD_LEAKS=1 \
  ctest --output-on-failure -j "$jobs" -R "$pattern" --timeout $((600 * rounds)) || status=$?

# The report's columns: program, status, milliseconds, input bytes, output bytes, breaches
# ("-" for none), test, and the arguments of a run with a breach.
echo
echo "Damaged-input runs (rounds $rounds, report $report):"
awk -F'\t' '
  { runs++
    n = split($6, kinds, ",")
    for (i = 1; i <= n; i++) if (kinds[i] != "-") { breach[kinds[i]]++; breaches++ }
    if ($3 + 0 > slowest) { slowest = $3 + 0; slow_run = $1 " in " $7 }
    if ($4 > 0 && $5 / $4 > largest) { largest = $5 / $4; large_run = $1 " in " $7 " (" $5 " bytes from " $4 ")" }
    if ($4 == 0 && $5 + 0 > most_bare) { most_bare = $5 + 0; bare_run = $1 " in " $7 } }
  END {
    printf "  total: %d\n", runs
    printf "  printed an error and exited 0: %d\n", breach["error-exit-0"]
    printf "  output over 64 times the input plus the allowance: %d\n", breach["over-bound"]
    printf "  largest output/input ratio: %.2f (%s)\n", largest, large_run
    printf "  most output of a run that names no input file: %d bytes (%s)\n", most_bare, bare_run
    printf "  slowest run: %d ms (%s)\n", slowest, slow_run
    printf "  timeouts (killed at 10 s): %d\n", breach["timeout"]
    printf "  sanitizer reports: %d, of them leaks: %d\n", breach["sanitizer"] + breach["leak"], breach["leak"]
    printf "  ended by a signal: %d\n", breach["signal"]
    exit breaches > 0 }' "$report" || status=1
echo "  per program:"
cut -f1 "$report" | sort | uniq -c | awk '{ printf "    %-10s %d\n", $2, $1 }'
exit $status
