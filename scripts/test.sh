#!/usr/bin/env bash
# Builds the sanitized test build into build/test and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-test.sh
jobs=$(nproc 2>/dev/null || echo 2)
cd build/test
# The slowest tests start first: CTest schedules by the times of earlier runs, and a new build
# folder starts from the times kept in tests/ctest-costs.txt.
costs=Testing/Temporary/CTestCostData.txt
if [ ! -s "$costs" ] && [ -f ../../tests/ctest-costs.txt ]; then
  mkdir -p Testing/Temporary
  cp ../../tests/ctest-costs.txt "$costs"
fi
ctest --output-on-failure -j "$jobs" --timeout 600
