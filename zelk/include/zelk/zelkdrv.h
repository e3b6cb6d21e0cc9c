// The linker's driver and command line: start-up, the option parser, the banner, the
// dependency file and the output file, which is written through a temporary beside the
// -o name and put in its place only when the link succeeds.
#pragma once

#include <cstdio>

struct vexa;

// The whole program: returns only through ostrum_exit (or exit for --target-help).
[[noreturn]] void zelk_main(int argc, char **argv);

// Turns the argument vector into settings and statements (zelkopts.cc). The vector may be
// rewritten in place.
void parse_linker_args(int argc, char **argv);

// Banner: "Tolmer zelk (tarvo-v1.0.11) 2.35"; flag 1 adds the emulation list, flag 2 the notice.
inline constexpr int ZELK_BANNER_EMULATIONS = 1;
inline constexpr int ZELK_BANNER_NOTICE = 2;
void print_linker_version(int flags);

// Records a file opened by the link for --dependency-file (a private copy, in order).
void note_dependency_file(const char *name);

// Opens the output for writing with the given target: a new temporary file (O_EXCL, 0600)
// beside zelk_output_filename (or, for a device or FIFO, under $TMPDIR; see zelkdest.h)
// carries the bytes, while the handle and every message keep the -o name. From here on the
// temporary is removed unless the link succeeds. Null with the library's error code set on
// failure.
vexa *zelk_open_output_file(const char *target);
// Opens the --out-implib file the same way: a temporary beside NAME, renamed over it only
// when the link succeeds.
vexa *zelk_open_implib_file(const char *name, const char *target);

// The exit hook: closes the library's cached files, lets the plugins clean up and removes
// the temporary output unless the link succeeded.
void remove_output_at_exit();

// -Ttext and its relatives: records a segment start by section name (".text", ...).
void record_segment_start(const char *section_name, const char *address);

// "(tarvo-v1.0.11) 2.35"
extern const char *const zelk_version_text;
