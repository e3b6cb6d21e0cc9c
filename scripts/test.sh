#!/usr/bin/env bash
# Builds the sanitized test build into build/test and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-test.sh
jobs=$(nproc 2>/dev/null || echo 2)
cd build/test
# The slowest tests start first: CTest schedules by the times of earlier runs, and a new build
# folder starts from the times kept in tests/ctest-costs.txt. (Each CTest entry runs the tests of
# one GoogleTest suite in one process; a test that the file times on its own keeps an entry of
# its own: cmake/GroupedTests.cmake.)
costs=Testing/Temporary/CTestCostData.txt
if [ ! -s "$costs" ] && [ -f ../../tests/ctest-costs.txt ]; then
  mkdir -p Testing/Temporary
  cp ../../tests/ctest-costs.txt "$costs"
fi
ctest --output-on-failure -j "$jobs" --timeout 600
