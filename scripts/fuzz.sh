#!/usr/bin/env bash
# The deep run of the damaged-input tests: builds the sanitized test build into build/test, as
# scripts/test.sh does, and runs the mutation tests with their rounds multiplied by
# OBJTOOLS_FUZZ_ROUNDS (the first argument, 20 by default; CI runs them once, with 1).
#   bash scripts/fuzz.sh [rounds] [ctest -R pattern]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
pattern=${2:-'Mutat|Hostile|Robust|Damage|Flipped|Corrupt|Truncat'}
bash scripts/build-test.sh
jobs=$(nproc 2>/dev/null || echo 2)
cd build/test
OBJTOOLS_FUZZ_ROUNDS=$rounds ctest --output-on-failure -j "$jobs" -R "$pattern" --timeout $((600 * rounds))
