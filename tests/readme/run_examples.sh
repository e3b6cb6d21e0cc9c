#!/usr/bin/env bash
# Runs every command of README.md's "Using the suite" section, so the examples stay true.
#
#   run_examples.sh README.md PROGRAM_DIR
#
# The shell blocks of that section (fenced ```sh) run one after another in one shell, in a
# scratch folder, with the programs of PROGRAM_DIR first on PATH; each command must exit 0
# and leave no sanitizer report. A line ending in "# prints: TEXT" must also print TEXT.
# Without the optional packages the examples need (clang, qemu-user and Debian's riscv64
# libraries) the run is skipped with the packages' names (status 77), but under CI=true it
# fails: CI installs them (scripts/deps.sh), and there these examples must never pass by
# skipping.
set -euo pipefail
readme=$1
bindir=$(cd "$2" && pwd)

missing=""
need() {  # need WHAT PACKAGE: WHAT is a program on PATH or a file
  case $1 in
    /*) [ -e "$1" ] || missing+="missing $1: install the package $2 (scripts/deps.sh does)"$'\n' ;;
    *) command -v "$1" >/dev/null 2>&1 || missing+="missing $1: install the package $2 (scripts/deps.sh does)"$'\n' ;;
  esac
}
need clang clang
need qemu-riscv64 qemu-user
need qemu-riscv32 qemu-user
need /usr/riscv64-linux-gnu/lib/libc.a libc6-dev-riscv64-cross
need /usr/riscv64-linux-gnu/lib/libc.so libc6-dev-riscv64-cross
need /usr/lib/gcc-cross/riscv64-linux-gnu/12/libgcc.a libgcc-12-dev-riscv64-cross
need /usr/lib/gcc-cross/riscv64-linux-gnu/12/crtbeginT.o libgcc-12-dev-riscv64-cross
if [ -n "$missing" ]; then
  printf '%s' "$missing" >&2
  if [ "${CI:-}" = true ]; then
    echo "the README's examples cannot run" >&2
    exit 1
  fi
  echo "skipped: the README's examples need these packages" >&2
  exit 77
fi
for p in quax zelk quirnel yorrick sylvo wendrix strip hoddle pemmick cadwell; do
  [ -x "$bindir/$p" ] || { echo "no program $bindir/$p" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The script: the section's shell blocks, each line ending in "# prints: TEXT" turned into
# the command with its output kept and looked for.
awk '
  /^## / { in_section = ($0 == "## Using the suite") ; next }
  !in_section { next }
  /^```sh$/ { in_block = 1; print "# block at README.md line " NR; next }
  /^```/ { in_block = 0; next }
  !in_block { next }
  {
    n = index($0, "# prints: ")
    if (n > 0) {
      command = substr($0, 1, n - 1)
      text = substr($0, n + 10)
      gsub(/\047/, "\047\\\047\047", text)
      print "{ " command "; } >.readme-out 2>&1 || { s=$?; cat .readme-out; exit $s; }; cat .readme-out; grep -qF -- \047" text "\047 .readme-out || { echo \"README.md line " NR ": the output lacks: \"\047" text "\047 >&2; exit 1; }"
    } else {
      print
    }
  }
' "$readme" >"$work/examples.sh"
if ! grep -q '^# block at' "$work/examples.sh"; then
  echo "README.md has no shell blocks in its section \"Using the suite\"" >&2
  exit 1
fi

mkdir "$work/run"
log=$work/log
status=0
(
  cd "$work/run"
  export PATH="$bindir:$PATH"
  # A sanitizer report fails its program; the log is searched for one too.
  bash -e -u -o pipefail -x "$work/examples.sh"
) >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "a command of README.md's \"Using the suite\" failed (status $status): the last command above" >&2
  exit 1
fi
if grep -q 'Sanitizer' "$log"; then
  cat "$log"
  echo "a sanitizer report in the README's examples" >&2
  exit 1
fi
echo "every command of README.md's \"Using the suite\" ran"
