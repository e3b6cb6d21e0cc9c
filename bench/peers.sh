#!/usr/bin/env bash
# Runs the assembler and the linker beside their peers on the same generated
# inputs, in the same run, and prints the median wall time and peak memory of
# each and the ratios. The peers are yardsticks only: their outputs are never
# compared with ours.
#
#   bash bench/peers.sh [BUILD_DIR]          (default build/release)
#
# Environment: RUNS (default 5) runs per program, the median is printed;
# CASES (default "quax quax-data quax-tables quax-fills zelk-r zelk-static zelk-cxx zelk-dyn
# zelk-relocs sylvo quirnel-t hoddle-rcs") picks the cases; DATA_LINES (default 484000) sizes the
# data-only source; FUNCTIONS
# (default 3000) sizes the generated program (3000 give a .s of about 9 MB);
# UNITS (default 2000; 0 for none) also links the program made as that many
# objects;
# PEER_LINKER (default none) is the command of a further linker run on one
# thread, with the option that asks for one thread, e.g. "NAME --threads=1";
# PEERS_DIR keeps the generated inputs there between runs (else a private
# folder under $TMPDIR, removed at the end).
# COMPARE_WITH=OTHER_BUILD_DIR times nothing: each case's output is made by
# both builds' programs (the linker also with ZELK_THREADS=1; sylvo on libc.a,
# libstdc++.a and libm.a with each option set of sylvo_option_sets) and
# compared byte for byte; the script fails when any differ. That is the check of a speed
# change: the same outputs before and after it.
#
# PEER_LISTER is the symbol lister sylvo is timed against (without it sylvo is
# timed alone); PEER_DUMPER the dumper quirnel -t is timed against, and
# PEER_ARCHIVER the archiver hoddle rcs is timed against (without them each is
# timed alone).
#
# Cases:
#   quax         quax on the large compiler-made .s   vs  clang -c of the same .s
#   quax-data    quax on a data-only .s (bench/datagen.py: tables of .byte, .half,
#                .word and .quad lines)                vs  clang -c of the same .s
#   quax-tables  quax on a compiler-made source of large constant tables (bench/tablegen.py:
#                TABLE_RECORDS records per table, default 30000, about 30 MB of .quad,
#                .word and .zero lines and their digit strings)  vs  clang -c of the same .s
#   quax-fills   quax on FILL_LINES (default 400000) lines of .quad, .zero 4 and .word
#                (bench/fillgen.py)                    vs  quax on the same bytes with the
#                .zero written as .byte (the objects must be the same)
#   sylvo        sylvo on the system's libc.a (default options, listing to /dev/null)
#                                                      vs  PEER_LISTER on the same file
#   zelk-r       zelk -r --whole-archive libc.a        vs  mold -r (one thread and all), and PEER_LINKER
#   zelk-static  static link of the generated program vs  the same peers
#   zelk-cxx     static link of tests/real/classes.cc (C++, libstdc++.a) vs  the same peers
#   zelk-dyn     dynamic link of tests/real/classes.cc against the shared libstdc++,
#                libm, libgcc_s and libc                vs  the same peers
#   zelk-dyn-units  (not in the default list: its objects take some minutes of
#                compiling) the same dynamic link of a generated C++ program of
#                CXX_UNITS units (bench/cxxgen.py, default 40: templates, virtual
#                tables, exceptions, streams)           vs  the same peers
#   zelk-dyn-relax  (not in the default list) the same dynamic link of objects that carry
#                relaxation marks on every sequence: the CXX_UNITS units of
#                bench/cxxgen.py compiled by clang++ -S and assembled by quax, and a
#                test program of the system's GoogleTest sources (/usr/src/googletest:
#                its own and GoogleMock's test suites, 2,000 tests) made the same way;
#                each link also with --no-relax on both sides
#                                                       vs  the same peers
#   zelk-relocs  static link of a generated program of many static functions
#                (bench/relocgen.py: RELOC_UNITS units of RELOC_FUNCTIONS
#                functions, default 50 x 2000: 400k relocations, 300k local
#                symbols)                               vs  the same peers
#   quirnel-t    quirnel -t on the system's libc.a (listing to /dev/null) vs  PEER_DUMPER -t
#   hoddle-rcs   hoddle rcs of a new archive from libc.a's members (taken out with
#                hoddle x, in the order hoddle t lists them)  vs  PEER_ARCHIVER rcs
#   readers-pairs  (not in the default list) yorrick -r -W, quirnel -r and
#                quirnel -d -r on objects of PAIRS (default 8000) and 4 x PAIRS
#                section pairs (bench/sectionpairs.py: a code section and a data
#                section of 50 relocations against it), the growth from N to 4N,
#                and yorrick -r -W at N   vs  PEER_READER -r -W
#   zelk-r-copies  (not in the default list) zelk -r of 1, 4 and COPIES (default
#                16) copies of one object, names prefixed per copy by wendrix
#                --prefix-symbols (the object: four units of bench/cxxgen.py
#                compiled by clang++ -O0 and joined by zelk -r)  vs  the same peers
#   zelk-r-labels  (not in the default list) zelk -r of 1, 4 and COPIES (default 16)
#                prefixed copies of one object of LABEL_FUNCTIONS (default 3000)
#                functions with LABELS (default 11) branch labels each, named
#                .LBB<f>_<b> and kept for relaxation (bench/labelgen.py, assembled
#                by quax)                            vs  the same peers
#   zelk-merge   (not in the default list) link of three objects of mergeable
#                digit-string tables (bench/digitgen.py, DIGIT_BYTES default
#                4,000,000 bytes of strings)        vs  the same peers
# zelk runs with ZELK_THREADS=1 against the single-thread peers, and with its
# threads against mold with its threads. A zelk link that fails is reported
# and its ratios are skipped. With PAIRED=N each zelk link and one-thread mold
# also run in turn N times (A B A B, on the processors the script is given) and
# the median of the pair-by-pair ratios of the CPU time is printed.
set -uo pipefail
bin=${1:-build/release}
runs=${RUNS:-5}
cases=${CASES:-"quax quax-data quax-tables quax-fills zelk-r zelk-static zelk-cxx zelk-dyn zelk-relocs sylvo quirnel-t hoddle-rcs"}
functions=${FUNCTIONS:-3000}
units=${UNITS:-2000}
data_lines=${DATA_LINES:-484000}
here=$(cd "$(dirname "$0")" && pwd)
sysroot=/usr/riscv64-linux-gnu/lib
gcclib=/usr/lib/gcc-cross/riscv64-linux-gnu/12
target=(--target=riscv64-unknown-linux-gnu -march=rv64gc -mabi=lp64d)

if [ -n "${PEERS_DIR:-}" ]; then
  work=$PEERS_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/objtools-peers-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# median_of RUNS COMMAND...: runs the command RUNS times; prints "wall_s peak_KiB
# cpu_s" (medians; CPU is user plus system time, which depends less on other
# work on the machine than the wall clock), or "fail:LOG" when a run failed,
# LOG holding its output. With RUN_OUTPUT set, standard output goes there
# (a listing to /dev/null) and only standard error to the log.
median_of() {
  local n=$1 i
  shift
  local walls=() peaks=() cpus=()
  for ((i = 0; i < n; i++)); do
    local ok=1
    if [ -n "${RUN_OUTPUT:-}" ]; then
      /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >"$RUN_OUTPUT" 2>"$work/run.log" || ok=0
    else
      /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >"$work/run.log" 2>&1 || ok=0
    fi
    if [ "$ok" = 0 ]; then
      local kept
      kept=$(mktemp "$work/failed-XXXXXX.log")
      cp "$work/run.log" "$kept"
      echo "fail:$kept"
      return
    fi
    read -r w p u s <"$work/time.txt"
    walls+=("$w")
    peaks+=("$p")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
  done
  local mw mp mc
  mw=$(printf '%s\n' "${walls[@]}" | sort -g | awk -v n="$n" 'NR == int((n + 1) / 2)')
  mp=$(printf '%s\n' "${peaks[@]}" | sort -g | awk -v n="$n" 'NR == int((n + 1) / 2)')
  mc=$(printf '%s\n' "${cpus[@]}" | sort -g | awk -v n="$n" 'NR == int((n + 1) / 2)')
  echo "$mw $mp $mc"
}

compare_with=${COMPARE_WITH:-}
differences=0
# same_output LABEL OUT_A OUT_B: reports whether two outputs are the same bytes.
same_output() {
  if cmp -s "$2" "$3"; then
    printf '  %-34s same\n' "$1"
  else
    printf '  %-34s DIFFERENT\n' "$1"
    differences=$((differences + 1))
  fi
}

# report LABEL RESULT [REFERENCE_RESULT [BYTES]]
report() {
  local label=$1 result=$2 ref=${3:-} bytes=${4:-}
  if [ "${result%%:*}" = fail ]; then
    printf '  %-34s failed\n' "$label"
    sed -n '1,5p' "${result#fail:}" | sed 's/^/      /'
    return
  fi
  local w p c
  read -r w p c <<<"$result"
  local extra=""
  if [ -n "$bytes" ]; then
    extra=$(awk -v b="$bytes" -v w="$w" -v c="$c" \
      'BEGIN { if (w > 0 && c > 0) printf "  %.1f MB/s (%.1f MB/s of CPU)", b / w / 1e6, b / c / 1e6 }')
  fi
  printf '  %-34s %7.3f s wall %7.3f s CPU %8.1f MiB%s\n' "$label" "$w" "$c" "$(awk -v p="$p" 'BEGIN { print p / 1024 }')" "$extra"
}

# ratio LABEL OURS PEER: wall and peak-memory ratios, ours over the peer's.
ratio() {
  local label=$1 ours=$2 peer=$3
  [ "${ours%%:*}" = fail ] || [ "${peer%%:*}" = fail ] && return
  local ow op oc pw pp pc
  read -r ow op oc <<<"$ours"
  read -r pw pp pc <<<"$peer"
  awk -v l="$label" -v ow="$ow" -v pw="$pw" -v op="$op" -v pp="$pp" -v oc="$oc" -v pc="$pc" \
    'BEGIN { printf "  %-34s wall %.2fx  CPU %.2fx  memory %.2fx\n", l, (pw > 0 ? ow / pw : 0),
             (pc > 0 ? oc / pc : 0), (pp > 0 ? op / pp : 0) }'
}

# paired_ratio LABEL N -- ZELK_ARGS... : zelk (ZELK_THREADS=1) and one-thread mold on the
# same link in turn, N pairs; prints the median of the ratios of their CPU times (user
# plus system) and of their peaks.
paired_ratio() {
  local label=$1 n=$2 i
  shift 3
  local ratios=() peaks=()
  # The side that goes first is swapped every pair: on a virtual machine the first of two
  # runs in a row was measured some percent faster, whichever program it was.
  local side
  for ((i = 0; i < n; i++)); do
    for side in $(if ((i % 2 == 0)); then echo zelk mold; else echo mold zelk; fi); do
      if [ "$side" = zelk ]; then
        ZELK_THREADS=1 /usr/bin/time -f "%U %S %M" -o "$work/time.a" "$bin/zelk" "$@" -o "$work/out.zelk" \
          >/dev/null 2>&1 || { echo "  $label: a zelk run failed"; return; }
      else
        /usr/bin/time -f "%U %S %M" -o "$work/time.b" mold --no-fork --thread-count=1 "$@" -o "$work/out.mold" \
          >/dev/null 2>&1 || { echo "  $label: a mold run failed"; return; }
      fi
    done
    read -r au as am <"$work/time.a"
    read -r bu bs bm <"$work/time.b"
    ratios+=("$(awk -v a="$au" -v b="$as" -v c="$bu" -v d="$bs" 'BEGIN { if (c + d > 0) print (a + b) / (c + d); else print 0 }')")
    peaks+=("$(awk -v a="$am" -v b="$bm" 'BEGIN { print a / b }')")
  done
  local mr mp
  mr=$(printf '%s\n' "${ratios[@]}" | sort -g | awk -v n="$n" 'NR == int((n + 1) / 2)')
  mp=$(printf '%s\n' "${peaks[@]}" | sort -g | awk -v n="$n" 'NR == int((n + 1) / 2)')
  printf '  %-34s CPU %.2fx  memory %.2fx  (%d pairs, medians)\n' "$label" "$mr" "$mp" "$n"
}

# The generated program: one large translation unit, and its assembly.
make_program() {
  [ -s "$work/big.c" ] || python3 "$here/cgen.py" --functions "$functions" -o "$work/big.c"
  [ -s "$work/big.s" ] || clang "${target[@]}" -O2 -fno-addrsig -w -S "$work/big.c" -o "$work/big.s"
}

# read_volume COMMAND...: runs the command once under strace and prints, for each
# input file of 1 MiB or more named on its command line, the bytes its read calls returned over
# the file's size (1.0: every byte read once), and the number of read calls.
read_volume() {
  if ! command -v strace >/dev/null 2>&1; then
    echo "  bytes read per input byte: strace is not installed"
    return
  fi
  strace -f -e trace=openat,read,pread64 -o "$work/strace.txt" "$@" >/dev/null 2>&1
  python3 - "$work/strace.txt" "$@" <<'PY'
import os, re, sys
inputs = {os.path.realpath(a) for a in sys.argv[2:] if os.path.isfile(a)}
names, calls, volume = {}, {}, {}
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r'openat\(.*?"([^"]+)".*\)\s*=\s*(\d+)', line)
    if m:
        names[int(m.group(2))] = m.group(1)
        continue
    m = re.search(r'\b(?:read|pread64)\((\d+),.*\)\s*=\s*(\d+)', line)
    if m and int(m.group(1)) in names:
        n = names[int(m.group(1))]
        calls[n] = calls.get(n, 0) + 1
        volume[n] = volume.get(n, 0) + int(m.group(2))
for n in sorted(volume):
    size = os.path.getsize(n) if os.path.isfile(n) else 0
    if size >= 1 << 20 and os.path.realpath(n) in inputs:
        print("  bytes read per input byte: %-28s %5.2f (%d reads)" % (os.path.basename(n), volume[n] / size, calls[n]))
PY
}

# One zelk case against its peers: zelk_case LABEL ARGS... (the output is -o OUT).
zelk_case() {
  local label=$1
  shift
  local zelk="$bin/zelk"
  echo "$label"
  if [ ! -x "$zelk" ]; then
    echo "  zelk is not built in $bin"
    return
  fi
  if [ -n "$compare_with" ]; then
    "$zelk" "$@" -o "$work/out.a" >/dev/null 2>&1 || echo "  this build's link failed"
    "$compare_with/zelk" "$@" -o "$work/out.b" >/dev/null 2>&1 || echo "  $compare_with's link failed"
    ZELK_THREADS=1 "$zelk" "$@" -o "$work/out.c" >/dev/null 2>&1
    same_output "against $compare_with" "$work/out.a" "$work/out.b"
    same_output "with ZELK_THREADS=1" "$work/out.a" "$work/out.c"
    return
  fi
  local z1 zt m1 mt l1
  z1=$(ZELK_THREADS=1 median_of "$runs" "$zelk" "$@" -o "$work/out.zelk")
  zt=$(median_of "$runs" "$zelk" "$@" -o "$work/out.zelk")
  # Without --no-fork mold leaves its work to a child the timer does not wait
  # for, and its CPU time and memory would be those of the waiting parent.
  m1=$(median_of "$runs" mold --no-fork --thread-count=1 "$@" -o "$work/out.mold")
  mt=$(median_of "$runs" mold --no-fork "$@" -o "$work/out.mold")
  l1=
  # Word splitting is meant: the command may carry its one-thread option.
  # shellcheck disable=SC2086
  [ -z "${PEER_LINKER:-}" ] || l1=$(median_of "$runs" $PEER_LINKER "$@" -o "$work/out.peer")
  report "zelk, ZELK_THREADS=1" "$z1"
  report "zelk, threads" "$zt"
  report "mold --thread-count=1" "$m1"
  report "mold" "$mt"
  [ -z "${PEER_LINKER:-}" ] || report "$PEER_LINKER" "$l1"
  read_volume "$zelk" "$@" -o "$work/out.zelk"
  ratio "zelk 1 thread / mold 1 thread" "$z1" "$m1"
  [ -z "${PAIRED:-}" ] || paired_ratio "zelk 1 thread / mold 1, paired" "$PAIRED" -- "$@"
  ratio "zelk threads / mold threads" "$zt" "$mt"
  [ -z "${PEER_LINKER:-}" ] || ratio "zelk 1 thread / $PEER_LINKER" "$z1" "$l1"
}

static_link_args() {
  # The C library's start files around the objects, the libraries in a group;
  # EXTRA_LIBS (the C++ run-time library) before the group.
  printf '%s\n' -m elf64lriscv -static "$sysroot/crt1.o" "$sysroot/crti.o" "$gcclib/crtbeginT.o" "$@" \
    ${EXTRA_LIBS:-} --start-group "$sysroot/libm.a" "$sysroot/libc.a" "$gcclib/libgcc.a" "$gcclib/libgcc_eh.a" --end-group \
    "$gcclib/crtend.o" "$sysroot/crtn.o"
}

dynamic_link_args() {
  # The start files around the objects, linked against the shared C++, math, gcc and C libraries,
  # with the frame lookup table a C++ program's unwinder needs to throw (without it the linked
  # program aborts at its first exception).
  printf '%s\n' -m elf64lriscv --eh-frame-hdr -dynamic-linker /lib/ld-linux-riscv64-lp64d.so.1 "$sysroot/crt1.o" "$sysroot/crti.o" \
    "$gcclib/crtbegin.o" "$@" -L"$sysroot" -L"$gcclib" -lstdc++ -lm -lgcc_s -lgcc -lc -lgcc_s -lgcc \
    "$gcclib/crtend.o" "$sysroot/crtn.o"
}

# classes_object: tests/real/classes.cc compiled once into the inputs' folder.
classes_object() {
  [ -s "$work/classes.o" ] || clang++ "${target[@]}" --sysroot=/usr/riscv64-linux-gnu -O2 -std=c++17 \
    -fno-addrsig -c "$here/../tests/real/classes.cc" -o "$work/classes.o"
}

# compare_listing LABEL PROGRAM ARGS...: both builds' PROGRAM on ARGS, standard output and
# error and the exit status, compared byte for byte.
compare_listing() {
  local label=$1 program=$2
  shift 2
  "$bin/$program" "$@" >"$work/out.a" 2>&1
  echo "status $?" >>"$work/out.a"
  "$compare_with/$program" "$@" >"$work/out.b" 2>&1
  echo "status $?" >>"$work/out.b"
  # The messages name the program as it was started; give both the same name.
  sed -i "s|^$compare_with/$program:|$bin/$program:|" "$work/out.b"
  same_output "$label" "$work/out.a" "$work/out.b"
}

# listing_beside_peer PROGRAM FLAG PEER ROLE VARIABLE FILE: PROGRAM [FLAG] FILE timed with
# its listing to /dev/null, beside PEER [FLAG] FILE when PEER is given (VARIABLE names it).
listing_beside_peer() {
  local program=$1 flag=$2 peer=$3 role=$4 variable=$5 file=$6 ours theirs
  ours=$(RUN_OUTPUT=/dev/null median_of "$runs" "$bin/$program" ${flag:+"$flag"} "$file")
  report "$program${flag:+ $flag}" "$ours"
  if [ -z "$peer" ]; then
    echo "  no peer $role ($variable names one)"
    return
  fi
  # Word splitting is meant: the command may carry options of its own.
  # shellcheck disable=SC2086
  theirs=$(RUN_OUTPUT=/dev/null median_of "$runs" $peer ${flag:+"$flag"} "$file")
  report "${peer##*/}${flag:+ $flag}" "$theirs"
  ratio "$program${flag:+ $flag} / ${peer##*/}${flag:+ $flag}" "$ours" "$theirs"
}

# The option sets whose listings COMPARE_WITH compares, one set a line.
sylvo_option_sets() {
  printf '%s\n' "" "-D" "-S" "-n" "-p" "-r" "--size-sort" "-P" "-f sysv" "-nr" "-A" "-s" "-C" "-u" \
    "-g -S -f sysv" "-t d -P" "--defined-only -r --size-sort"
}

# sylvo on the system's C library against PEER_LISTER; with COMPARE_WITH, the
# listings of the three libraries under every option set.
sylvo_case() {
  local libc="$sysroot/libc.a"
  echo "sylvo on $libc"
  if [ ! -x "$bin/sylvo" ]; then
    echo "  sylvo is not built in $bin"
    return
  fi
  if [ ! -s "$libc" ]; then
    echo "  skipped: $libc is missing (the package libc6-dev-riscv64-cross installs it)"
    return
  fi
  if [ -n "$compare_with" ]; then
    local lib opts
    for lib in "$libc" "$gcclib/libstdc++.a" "$sysroot/libm.a"; do
      [ -s "$lib" ] || continue
      while IFS= read -r opts; do
        # Word splitting of the option set is meant.
        # shellcheck disable=SC2086
        compare_listing "${lib##*/} ${opts:-(no options)}" sylvo $opts "$lib"
      done < <(sylvo_option_sets)
    done
    return
  fi
  listing_beside_peer sylvo "" "${PEER_LISTER:-}" lister PEER_LISTER "$libc"
}

# quirnel -t on the system's C library against PEER_DUMPER -t; with
# COMPARE_WITH, both builds' listings of it.
quirnel_case() {
  local libc="$sysroot/libc.a"
  echo "quirnel -t on $libc"
  if [ ! -x "$bin/quirnel" ] || [ ! -s "$libc" ]; then
    echo "  skipped: quirnel is not built in $bin or $libc is missing"
    return
  fi
  if [ -n "$compare_with" ]; then
    compare_listing "against $compare_with" quirnel -t "$libc"
    return
  fi
  listing_beside_peer quirnel -t "${PEER_DUMPER:-}" dumper PEER_DUMPER "$libc"
}

# hoddle rcs of a new archive from the C library's members against
# PEER_ARCHIVER rcs; with COMPARE_WITH, both builds' archives.
hoddle_case() {
  local libc="$sysroot/libc.a"
  echo "hoddle rcs of the members of $libc"
  if [ ! -x "$bin/hoddle" ] || [ ! -s "$libc" ]; then
    echo "  skipped: hoddle is not built in $bin or $libc is missing"
    return
  fi
  # The runs work in the members' folder: the programs by absolute paths.
  local ours other=""
  ours=$(cd "$bin" && pwd)/hoddle
  [ -z "$compare_with" ] || other=$(cd "$compare_with" && pwd)/hoddle
  local members="$work/libc-members"
  if [ ! -s "$members/.order" ]; then
    rm -rf "$members"
    mkdir -p "$members"
    (cd "$members" && "$ours" x "$libc") || { echo "  hoddle x failed"; return; }
    "$ours" t "$libc" >"$members/.order"
  fi
  local names=()
  mapfile -t names <"$members/.order"
  # The archive is made anew in each run: rcs on an existing one would update it.
  local make='cd "$1" && rm -f "$2" && shift 2 && exec "$@"'
  if [ -n "$compare_with" ]; then
    # Without D the index's header carries the time of the run, which two runs
    # need not share: that run is compared with the date field (bytes 24 to 35
    # of the archive) left out, and a D run in full.
    local mode
    for mode in rcs rcsD; do
      sh -c "$make" sh "$members" "$work/out.a" "$ours" "$mode" "$work/out.a" "${names[@]}" || echo "  this build's hoddle failed"
      sh -c "$make" sh "$members" "$work/out.b" "$other" "$mode" "$work/out.b" "${names[@]}" || echo "  $compare_with's hoddle failed"
      if [ "$mode" = rcs ]; then
        local f
        for f in a b; do
          { head -c 24 "$work/out.$f"; tail -c +37 "$work/out.$f"; } >"$work/out.$f.undated"
          mv "$work/out.$f.undated" "$work/out.$f"
        done
      fi
      same_output "$mode against $compare_with" "$work/out.a" "$work/out.b"
    done
    return
  fi
  local peer=${PEER_ARCHIVER:-}
  local h p bytes
  bytes=$(stat -c %s "$libc")
  h=$(median_of "$runs" sh -c "$make" sh "$members" "$work/out.hoddle.a" "$ours" rcs "$work/out.hoddle.a" "${names[@]}")
  report "hoddle rcs" "$h" "" "$bytes"
  if [ -z "$peer" ]; then
    echo "  no peer archiver (PEER_ARCHIVER names one)"
    return
  fi
  p=$(median_of "$runs" sh -c "$make" sh "$members" "$work/out.peer.a" "$peer" rcs "$work/out.peer.a" "${names[@]}")
  report "${peer##*/} rcs" "$p" "" "$bytes"
  ratio "hoddle rcs / ${peer##*/} rcs" "$h" "$p"
}

# quax on SOURCE (of BYTES bytes) beside clang -c; with COMPARE_WITH, both builds' objects
# compared instead.
quax_case() {
  local source=$1 bytes=$2 q k
  if [ -n "$compare_with" ]; then
    "$bin/quax" -o "$work/out.a" "$source" || echo "  this build's quax failed"
    "$compare_with/quax" -o "$work/out.b" "$source" || echo "  $compare_with's quax failed"
    same_output "against $compare_with" "$work/out.a" "$work/out.b"
    return
  fi
  q=$(median_of "$runs" "$bin/quax" -o "$work/out.quax.o" "$source")
  k=$(median_of "$runs" clang "${target[@]}" -c "$source" -o "$work/out.clang.o")
  report "quax" "$q" "" "$bytes"
  report "clang -c" "$k" "" "$bytes"
  ratio "quax / clang -c" "$q" "$k"
}

# quax on the padded records with .zero (FILLS) beside the same bytes written with .byte
# (BYTES): the two objects must be the same; with COMPARE_WITH, both builds' objects of each.
quax_fills_case() {
  local fills=$1 bytes=$2 z b
  if [ -n "$compare_with" ]; then
    local f
    for f in "$fills" "$bytes"; do
      "$bin/quax" -o "$work/out.a" "$f" || echo "  this build's quax failed"
      "$compare_with/quax" -o "$work/out.b" "$f" || echo "  $compare_with's quax failed"
      same_output "${f##*/} against $compare_with" "$work/out.a" "$work/out.b"
    done
    return
  fi
  "$bin/quax" -o "$work/out.fills.o" "$fills" && "$bin/quax" -o "$work/out.bytes.o" "$bytes" &&
    same_output ".zero and .byte objects" "$work/out.fills.o" "$work/out.bytes.o"
  z=$(median_of "$runs" "$bin/quax" -o "$work/out.fills.o" "$fills")
  b=$(median_of "$runs" "$bin/quax" -o "$work/out.bytes.o" "$bytes")
  report "quax, .zero 4" "$z" "" "$(stat -c %s "$fills")"
  report "quax, .byte 0, 0, 0, 0" "$b" "" "$(stat -c %s "$bytes")"
  ratio "quax .zero / quax .byte" "$z" "$b"
}

# growth LABEL AT_N AT_4N: the ratios of the medians at 4N and at N.
growth() {
  local label=$1 small=$2 large=$3
  [ "${small%%:*}" = fail ] || [ "${large%%:*}" = fail ] && return
  local sw sp sc lw lp lc
  read -r sw sp sc <<<"$small"
  read -r lw lp lc <<<"$large"
  awk -v l="$label" -v sw="$sw" -v lw="$lw" -v sc="$sc" -v lc="$lc" \
    'BEGIN { printf "  %-34s wall %.2fx  CPU %.2fx  (4.00 is linear)\n", l, (sw > 0 ? lw / sw : 0), (sc > 0 ? lc / sc : 0) }'
}

# The readers on objects of N and 4N section pairs: their growth, and yorrick
# beside PEER_READER at N; with COMPARE_WITH, both builds' listings of the
# displays of every reader on both objects.
readers_pairs_case() {
  local n=${PAIRS:-8000} size file
  for size in "$n" $((4 * n)); do
    file="$work/pairs$size.o"
    if [ ! -s "$file" ]; then
      python3 "$here/sectionpairs.py" --pairs "$size" -o "$work/pairs$size.s" &&
        "$bin/quax" -o "$file" "$work/pairs$size.s" || { echo "  the object of $size pairs was not made"; return; }
    fi
  done
  echo "readers on objects of $n and $((4 * n)) section pairs (50 relocations a data section)"
  local displays=("yorrick -r -W" "quirnel -r" "quirnel -d -r")
  if [ -n "$compare_with" ]; then
    displays+=("yorrick -a -W" "yorrick -S -s -W" "quirnel -R" "quirnel -h -t" "quirnel -x" "sylvo" "sylvo -a -S")
    local d
    for size in "$n" $((4 * n)); do
      for d in "${displays[@]}"; do
        # Word splitting of the display's command is meant.
        # shellcheck disable=SC2086
        compare_listing "$d, $size pairs" $d "$work/pairs$size.o"
      done
    done
    return
  fi
  local d program small large
  for d in "${displays[@]}"; do
    program=${d%% *}
    # shellcheck disable=SC2086
    small=$(RUN_OUTPUT=/dev/null median_of "$runs" "$bin/$program" ${d#* } "$work/pairs$n.o")
    # shellcheck disable=SC2086
    large=$(RUN_OUTPUT=/dev/null median_of "$runs" "$bin/$program" ${d#* } "$work/pairs$((4 * n)).o")
    report "$d, N" "$small"
    report "$d, 4N" "$large"
    growth "$d, 4N / N" "$small" "$large"
  done
  if [ -z "${PEER_READER:-}" ]; then
    echo "  no peer reader (PEER_READER names one)"
    return
  fi
  local ours theirs
  ours=$(RUN_OUTPUT=/dev/null median_of "$runs" "$bin/yorrick" -r -W "$work/pairs$n.o")
  # shellcheck disable=SC2086
  theirs=$(RUN_OUTPUT=/dev/null median_of "$runs" $PEER_READER -r -W "$work/pairs$n.o")
  report "yorrick -r -W, N" "$ours"
  report "${PEER_READER##*/} -r -W, N" "$theirs"
  ratio "yorrick -r -W / ${PEER_READER##*/}, N" "$ours" "$theirs"
}

# stale FILE KEY: true unless FILE, written when a case's inputs were last made, holds
# KEY (the sizes they were made with), so the inputs are made again.
stale() { [ "$(cat "$1" 2>/dev/null)" != "$2" ]; }

# copies_case DIR COPIES WHAT: zelk -r of 1, 4 and COPIES copies of DIR/one.o, each
# copy's names prefixed (cK_) by wendrix and kept in DIR between runs.
copies_case() {
  local dir=$1 copies=$2 what=$3 objects=() k count
  for ((k = 0; k < copies; k++)); do
    [ -s "$dir/c$k.o" ] || "$bin/wendrix" --prefix-symbols="c${k}_" "$dir/one.o" "$dir/c$k.o"
    objects+=("$dir/c$k.o")
  done
  for count in 1 4 "$copies"; do
    [ "$count" -le "$copies" ] || continue
    zelk_case "zelk -r of $count prefixed copies of $what" -m elf64lriscv -r "${objects[@]:0:$count}"
  done
}

echo "runs per program: $runs (median); inputs in $work"
for c in $cases; do
  case $c in
    quax)
      make_program
      bytes=$(stat -c %s "$work/big.s")
      echo "quax on a compiler-made .s of $bytes bytes ($functions generated functions, clang -O2 -S)"
      quax_case "$work/big.s" "$bytes"
      ;;
    quax-data)
      [ -s "$work/data.s" ] || python3 "$here/datagen.py" --lines "$data_lines" -o "$work/data.s"
      bytes=$(stat -c %s "$work/data.s")
      echo "quax on a data-only .s of $bytes bytes ($data_lines .byte/.half/.word/.quad lines)"
      quax_case "$work/data.s" "$bytes"
      ;;
    quax-tables)
      table_records=${TABLE_RECORDS:-30000}
      if stale "$work/tables.count" "$table_records"; then
        python3 "$here/tablegen.py" --records "$table_records" -o "$work/tables.s" &&
          echo "$table_records" >"$work/tables.count"
      fi
      bytes=$(stat -c %s "$work/tables.s")
      echo "quax on a compiler-made .s of constant tables, $bytes bytes ($table_records records a table)"
      quax_case "$work/tables.s" "$bytes"
      ;;
    quax-fills)
      fill_lines=${FILL_LINES:-400000}
      if stale "$work/fills.count" "$fill_lines"; then
        python3 "$here/fillgen.py" --lines "$fill_lines" -o "$work/fills.s" &&
          python3 "$here/fillgen.py" --lines "$fill_lines" --bytes -o "$work/fill-bytes.s" &&
          echo "$fill_lines" >"$work/fills.count"
      fi
      echo "quax on $fill_lines lines of .quad, .zero 4 and .word, beside the .zero written as .byte"
      quax_fills_case "$work/fills.s" "$work/fill-bytes.s"
      ;;
    zelk-r)
      zelk_case "zelk -r --whole-archive libc.a" -m elf64lriscv -r --whole-archive "$sysroot/libc.a"
      ;;
    zelk-static)
      make_program
      [ -s "$work/big.o" ] || clang "${target[@]}" -c "$work/big.s" -o "$work/big.o"
      mapfile -t args < <(static_link_args "$work/big.o")
      zelk_case "static link of the generated program (one object)" "${args[@]}"
      if [ "$units" -gt 1 ]; then
        if stale "$work/units/count" "$units"; then
          rm -rf "$work/units"
          python3 "$here/cgen.py" --functions "$functions" --units "$units" -o "$work/units"
          printf '%s\n' "$work"/units/u*.c | xargs -P "$(nproc)" -I{} sh -c \
            'clang "$@" -O2 -fno-addrsig -w -c "$0" -o "${0%.c}.o"' {} "${target[@]}"
          echo "$units" >"$work/units/count"
        fi
        mapfile -t args < <(static_link_args "$work"/units/u*.o)
        zelk_case "static link of the generated program ($units objects)" "${args[@]}"
      fi
      ;;
    zelk-cxx)
      classes_object
      mapfile -t args < <(EXTRA_LIBS="$gcclib/libstdc++.a" static_link_args "$work/classes.o")
      zelk_case "static link of the C++ program classes.cc" "${args[@]}"
      ;;
    zelk-dyn)
      classes_object
      mapfile -t args < <(dynamic_link_args "$work/classes.o")
      zelk_case "dynamic link of the C++ program classes.cc" "${args[@]}"
      ;;
    zelk-dyn-units)
      cxx_units=${CXX_UNITS:-40}
      if stale "$work/cxx/count" "$cxx_units"; then
        rm -rf "$work/cxx"
        python3 "$here/cxxgen.py" --units "$cxx_units" -o "$work/cxx"
        printf '%s\n' "$work"/cxx/*.cc | xargs -P "$(nproc)" -I{} sh -c \
          'clang++ "$@" --sysroot=/usr/riscv64-linux-gnu -O2 -std=c++17 -fno-addrsig -w -c "$0" -o "${0%.cc}.o"' \
          {} "${target[@]}"
        echo "$cxx_units" >"$work/cxx/count"
      fi
      objects=("$work/cxx/main.o")
      for ((u = 0; u < cxx_units; u++)); do objects+=("$work/cxx/u$u.o"); done
      mapfile -t args < <(dynamic_link_args "${objects[@]}")
      zelk_case "dynamic link of a generated C++ program of $cxx_units units" "${args[@]}"
      ;;
    zelk-dyn-relax)
      # Both programs as assembly, assembled by quax, which marks every sequence.
      cxx_units=${CXX_UNITS:-40}
      if stale "$work/cxxs/count" "$cxx_units"; then
        rm -rf "$work/cxxs"
        python3 "$here/cxxgen.py" --units "$cxx_units" -o "$work/cxxs" >/dev/null
        printf '%s\n' "$work"/cxxs/*.cc | xargs -P "$(nproc)" -I{} sh -c \
          'clang++ "$@" --sysroot=/usr/riscv64-linux-gnu -O2 -std=c++17 -fno-addrsig -w -S "$0" -o "${0%.cc}.s"' \
          {} "${target[@]}"
        for f in "$work"/cxxs/*.s; do
          "$bin/quax" -march=rv64gc -mabi=lp64d -o "${f%.s}.o" "$f" || echo "  $f was not assembled"
        done
        echo "$cxx_units" >"$work/cxxs/count"
      fi
      objects=("$work/cxxs/main.o")
      for ((u = 0; u < cxx_units; u++)); do objects+=("$work/cxxs/u$u.o"); done
      mapfile -t args < <(dynamic_link_args "${objects[@]}")
      zelk_case "dynamic link of $cxx_units generated units assembled by quax" "${args[@]}"
      zelk_case "the same with --no-relax" --no-relax "${args[@]}"
      gtest=/usr/src/googletest
      if [ ! -d "$gtest/googletest/src" ] || [ ! -d "$gtest/googlemock/src" ]; then
        echo "  the GoogleTest program is skipped: $gtest is missing (the package googletest installs it)"
        continue
      fi
      # The libraries, GoogleMock's tests (one unit including all of them, with its main)
      # and those of GoogleTest's own tests that need no main or helper program of their own.
      gtest_sources=("$gtest/googletest/src/gtest-all.cc" "$gtest/googlemock/src/gmock-all.cc"
        "$gtest/googlemock/test/gmock_all_test.cc")
      for t in gtest_unittest googletest-printers-test gtest-typed-test_test gtest-typed-test2_test \
        gtest_pred_impl_unittest googletest-port-test googletest-message-test googletest-test-part-test \
        googletest-options-test; do
        gtest_sources+=("$gtest/googletest/test/$t.cc")
      done
      if [ ! -s "$work/gtest/done" ]; then
        rm -rf "$work/gtest"
        mkdir -p "$work/gtest"
        printf '%s\n' "${gtest_sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
          'o="$1/$(basename "$0" .cc)"; shift; clang++ "$@" --sysroot=/usr/riscv64-linux-gnu -O2 -std=c++17 \
            -fno-addrsig -w -S "$0" -o "$o.s"' {} "$work/gtest" "${target[@]}" -I"$gtest/googletest" \
          -I"$gtest/googletest/include" -I"$gtest/googlemock" -I"$gtest/googlemock/include"
        for f in "$work"/gtest/*.s; do
          "$bin/quax" -march=rv64gc -mabi=lp64d -o "${f%.s}.o" "$f" || echo "  $f was not assembled"
        done
        echo done >"$work/gtest/done"
      fi
      objects=()
      for f in "${gtest_sources[@]}"; do objects+=("$work/gtest/$(basename "$f" .cc).o"); done
      mapfile -t args < <(dynamic_link_args "${objects[@]}")
      zelk_case "dynamic link of the GoogleTest test program (quax)" "${args[@]}"
      zelk_case "the same with --no-relax" --no-relax "${args[@]}"
      ;;
    zelk-relocs)
      reloc_units=${RELOC_UNITS:-50}
      reloc_functions=${RELOC_FUNCTIONS:-2000}
      if stale "$work/relocs/count" "$reloc_units $reloc_functions"; then
        rm -rf "$work/relocs"
        python3 "$here/relocgen.py" --units "$reloc_units" --functions "$reloc_functions" -o "$work/relocs"
        printf '%s\n' "$work"/relocs/*.c | xargs -P "$(nproc)" -I{} sh -c \
          'clang "$@" -O2 -mcmodel=medany -ffunction-sections -fno-asynchronous-unwind-tables -w -c "$0" -o "${0%.c}.o"' \
          {} "${target[@]}"
        echo "$reloc_units $reloc_functions" >"$work/relocs/count"
      fi
      objects=("$work/relocs/main.o")
      for ((u = 0; u < reloc_units; u++)); do objects+=("$work/relocs/u$u.o"); done
      mapfile -t args < <(static_link_args "${objects[@]}")
      zelk_case "static link of $reloc_units objects of $reloc_functions static functions" "${args[@]}"
      ;;
    sylvo)
      sylvo_case
      ;;
    readers-pairs)
      readers_pairs_case
      ;;
    zelk-r-copies)
      copies=${COPIES:-16}
      if [ ! -s "$work/copies/one.o" ]; then
        rm -rf "$work/copies"
        python3 "$here/cxxgen.py" --units 4 -o "$work/copies" >/dev/null
        printf '%s\n' "$work"/copies/u[0-3].cc | xargs -P "$(nproc)" -I{} sh -c \
          'clang++ "$@" --sysroot=/usr/riscv64-linux-gnu -O0 -std=c++17 -fno-addrsig -w -c "$0" -o "${0%.cc}.o"' \
          {} "${target[@]}"
        "$bin/zelk" -m elf64lriscv -r "$work"/copies/u[0-3].o -o "$work/copies/one.o" || echo "  the joined object was not made"
      fi
      copies_case "$work/copies" "$copies" "one object"
      ;;
    zelk-r-labels)
      copies=${COPIES:-16}
      label_functions=${LABEL_FUNCTIONS:-3000}
      labels=${LABELS:-11}
      if stale "$work/labels/count" "$label_functions $labels"; then
        rm -rf "$work/labels"
        mkdir -p "$work/labels"
        python3 "$here/labelgen.py" --functions "$label_functions" --labels "$labels" -o "$work/labels/one.s" &&
          "$bin/quax" -o "$work/labels/one.o" "$work/labels/one.s" || echo "  the object of labels was not made"
        echo "$label_functions $labels" >"$work/labels/count"
      fi
      copies_case "$work/labels" "$copies" "$label_functions functions of $labels labels"
      ;;
    zelk-merge)
      digit_bytes=${DIGIT_BYTES:-4000000}
      if stale "$work/digits/count" "$digit_bytes"; then
        rm -rf "$work/digits"
        python3 "$here/digitgen.py" --objects 3 --bytes "$digit_bytes" -o "$work/digits"
        for f in "$work"/digits/d*.s; do "$bin/quax" -o "${f%.s}.o" "$f" || echo "  $f was not assembled"; done
        echo "$digit_bytes" >"$work/digits/count"
      fi
      zelk_case "link of three objects of mergeable digit strings" -m elf64lriscv "$work"/digits/d0.o \
        "$work"/digits/d1.o "$work"/digits/d2.o
      ;;
    quirnel-t)
      quirnel_case
      ;;
    hoddle-rcs)
      hoddle_case
      ;;
    *)
      echo "unknown case $c" >&2
      ;;
  esac
done
[ "$differences" -eq 0 ]
