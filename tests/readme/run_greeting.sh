#!/usr/bin/env bash
# Runs the commands that scripts/example.sh (the main job scripts/build.sh ends with) shows, as
# a user would paste them: each "$ " line of its output, in order, in a fresh empty folder, in
# one shell that stops at the first failure.
#
#   run_greeting.sh EXAMPLE_SCRIPT PROGRAM_DIR
set -euo pipefail
script=$1
bindir=$(cd "$2" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-greeting.XXXXXX")
trap 'rm -rf "$work"' EXIT

bash "$script" "$bindir" >"$work/shown" 2>&1 || {
  cat "$work/shown"
  echo "$script failed" >&2
  exit 1
}
sed -n 's/^\$ //p' "$work/shown" >"$work/commands.sh"
if ! [ -s "$work/commands.sh" ]; then
  echo "$script showed no command" >&2
  exit 1
fi
mkdir "$work/paste"
if ! (cd "$work/paste" && bash -e -u -o pipefail -x "$work/commands.sh") >"$work/log" 2>&1; then
  cat "$work/log"
  echo "a command $script shows does not work as shown" >&2
  exit 1
fi
# The pasted run prints what the shown run printed.
if ! diff <(grep -v '^\$ ' "$work/shown" | grep -v '^The commands below run in\|^programs built:') \
          <(grep -v '^+ ' "$work/log"); then
  echo "the pasted commands print other output than $script did" >&2
  exit 1
fi
