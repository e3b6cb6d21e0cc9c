// File names, wildcard matching, install-directory relocation and temporary
// files. Names compare byte for byte; '/' is the only separator.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte-wise comparison (unsigned bytes); negative, 0 or positive.
int ostrum_path_compare(const char *a, const char *b);
// Over at most n bytes; 0 when n is 0.
int ostrum_path_compare_n(const char *a, const char *b, size_t n);
// Nonzero when the names are equal.
int ostrum_path_equal(const char *a, const char *b);
// h = h * 67 + byte - 113 over the bytes (unsigned 32-bit).
uint32_t ostrum_path_hash(const char *path);
// Nonzero when both names are the same file: same device and inode when both
// exist, else equal real-path forms.
int ostrum_path_same_file(const char *a, const char *b);

// Pointer just after the last '/', or path itself when it has none.
const char *ostrum_basename(const char *path);
inline char *ostrum_basename(char *path) {
  return const_cast<char *>(ostrum_basename(static_cast<const char *>(path)));
}
// Same rule as ostrum_basename (this host has one separator).
const char *ostrum_basename_slash(const char *path);
inline char *ostrum_basename_slash(char *path) {
  return const_cast<char *>(ostrum_basename_slash(static_cast<const char *>(path)));
}

// New C-library block (null on exhaustion): the absolute, canonical form of
// name; a plain copy when the host cannot form it.
char *ostrum_real_path(const char *name);

// Wildcard flags; every caller in the suite passes 0.
enum : int {
  OSTRUM_MATCH_PATHNAME = 1,     // '/' matched only by a literal '/'
  OSTRUM_MATCH_NOESCAPE = 2,     // backslash is an ordinary character
  OSTRUM_MATCH_PERIOD = 4,       // leading period matched only literally
  OSTRUM_MATCH_LEADING_DIR = 8,  // may match a leading part followed by '/'
  OSTRUM_MATCH_CASEFOLD = 16,    // fold with ostrum_to_lower
};
// 0 when name matches the shell pattern, 1 when it does not.
int ostrum_wildcard_match(const char *pattern, const char *name, int flags);

// Current working directory, read once and cached; null when the host cannot
// report it (the next call tries again).
const char *ostrum_current_dir();

// New vector of components (each keeps the '/' run that ends it; a leading
// '/' run is the first component) and its count; null for an empty path.
char **ostrum_path_components(const char *path, int *count);

// New C-library text naming target_dir relative to the directory where the
// running program lies, moved by the step that separates bin_dir from it at
// build time; null when no relocation applies or on exhaustion.
char *ostrum_relocate_prefix(const char *progname, const char *bin_dir, const char *target_dir);
// As ostrum_relocate_prefix without resolving links in the program's location.
char *ostrum_relocate_prefix_nolinks(const char *progname, const char *bin_dir, const char *target_dir);
char *ostrum_relocate_prefix_core(const char *progname, const char *bin_dir, const char *target_dir,
                                  int resolve_links);

// Temporary directory ($TMPDIR, else /tmp), ending in '/'; cached.
const char *ostrum_temp_dir();
// Creates an empty file <tempdir><prefix>XXXXXX<suffix> (prefix "cc" when
// null) and returns its name (ostrum_alloc block). On failure prints
// "Cannot create temporary file in %s: %s" and ends through ostrum_exit(1).
char *ostrum_temp_file_prefixed(const char *prefix, const char *suffix);
char *ostrum_temp_file(const char *suffix);
// Replaces the six 'X' before the last suffix_length characters of tmpl and
// creates that file exclusively (read-write, mode 0600). Returns the open
// descriptor, or -1: tmpl unchanged when malformed, emptied otherwise.
int ostrum_make_unique_file(char *tmpl, int suffix_length);
