#!/usr/bin/env bash
# Every option a program's --help names exists: each is run alone (then with an argument, as
# "OPT x", "OPT=x" and "OPTx", for one that needs one) in a scratch folder, with standard input
# from /dev/null, and none may be refused as unknown ("unrecognized option", "invalid option",
# "illegal option", "ambiguous") or meet a sanitizer report.
#
#   run_help_options.sh PROGRAM_DIR PROGRAM...
set -uo pipefail
bindir=$(cd "$1" && pwd)
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/help-options.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
refused='unrecognized option|invalid option|illegal option|unknown option|ambiguous|Sanitizer'

# Says whether a run of the program with these arguments refused an option.
refuses() {
  local out
  out=$(cd "$work/run" && timeout 20 "$@" </dev/null 2>&1)
  [ $? -eq 124 ] && return 0
  grep -qE "$refused" <<<"$out"
}

status=0
checked=0
for p in "$@"; do
  program=$bindir/$p
  [ -x "$program" ] || { echo "no program $program" >&2; exit 1; }
  help=$("$program" --help 2>&1) || { echo "$p --help failed" >&2; status=1; continue; }
  # The option words: a dash or two after a blank, "[", "(", "," or a line's start, up to
  # the end of the name (a placeholder such as --gdwarf-<N> leaves a name ending in "-").
  mapfile -t options < <(grep -oE '(^|[ ,[(])--?[A-Za-z0-9][A-Za-z0-9_+-]*' <<<"$help" |
                         sed -E 's/^[ ,[(]//' | grep -v -- '-$' | sort -u)
  for o in "${options[@]}"; do
    rm -rf "$work/run" && mkdir "$work/run"
    if refuses "$program" "$o" && refuses "$program" "$o" x && refuses "$program" "$o=x" &&
       refuses "$program" "${o}x"; then
      echo "$p --help names $o, which $p refuses:" >&2
      (cd "$work/run" && timeout 20 "$program" "$o" </dev/null 2>&1 | head -3) >&2
      status=1
    fi
    checked=$((checked + 1))
  done
done
[ $checked -gt 0 ] || { echo "no option found in any --help" >&2; exit 1; }
[ $status -eq 0 ] && echo "every option of $checked named by the programs' --help was taken"
exit $status
