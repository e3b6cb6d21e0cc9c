#!/usr/bin/env bash
# Builds the release suite into build/release and runs its main job on the shipped example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOBJTOOLS_TESTS=OFF >/dev/null
cmake --build build/release
bash scripts/example.sh build/release
