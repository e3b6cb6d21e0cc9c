#!/usr/bin/env bash
# The suite's main job on the shipped example, with the programs of the given build folder.
set -euo pipefail
bin=${1:-build/release}
progs=()
for p in quax zelk quirnel yorrick sylvo wendrix strip hoddle pemmick cadwell corvan-hoddle corvan-sylvo corvan-pemmick; do
  [ -f "$bin/$p" ] && [ -x "$bin/$p" ] && progs+=("$p")
done
if [ ${#progs[@]} -eq 0 ]; then
  echo "built the libraries; no program exists yet"
else
  echo "programs built: ${progs[*]}"
fi
# The dumper on the shipped example object (made by examples/make_hello.cc).
if [ -x "$bin/quirnel" ]; then
  quirnel="$(cd "$bin" && pwd)/quirnel"
  cd "$(dirname "$0")/../examples"
  echo "\$ quirnel -f -h -t -r -s hello.o"
  "$quirnel" -f -h -t -r -s hello.o
  echo "\$ quirnel -d -r hello.o"
  "$quirnel" -d -r hello.o
fi
