#!/usr/bin/env bash
# Installs what is missing and builds the sanitized test build into build/test; scripts/test.sh
# and scripts/fuzz.sh run their tests on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# clang where it can build sanitized programs (it builds this suite in about half the time of
# g++), g++ otherwise.
compiler=()
if bash scripts/clang-ok.sh; then
  compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Test -DOBJTOOLS_TESTS=ON "${compiler[@]}" >/dev/null
cmake --build build/test -j "$jobs"
