// Argument vectors (null-terminated arrays of separately allocated texts),
// shell-like splitting and @file (response file) expansion.
#pragma once

#include <cstddef>
#include <cstdio>

// Splits text into a new vector (quotes and backslashes as a shell reads
// them); null for a null text; empty or blank text gives one empty argument.
char **ostrum_argv_build(const char *text);
// Writes each argument on its own line, quoted so ostrum_argv_build reads it
// back unchanged. 0 on success, 1 when stream is null or a write fails.
int ostrum_argv_write(char *const *argv, FILE *stream);
// Deep copy; null for null.
char **ostrum_argv_dup(char *const *argv);
// Frees every text, then the array; null does nothing.
void ostrum_argv_free(char **argv);
// Arguments before the terminator; 0 for null.
int ostrum_argv_count(char *const *argv);

// Replaces every argument "@name" (from index 1) by the words of file name,
// recursively. The caller's vector is never modified: on the first expansion
// *argv becomes a new vector owned by the program. An unreadable name stays
// as it is. The 2000th '@' argument and an @-file naming a directory end the
// program with status 1.
void ostrum_expand_response_files(int *argc, char ***argv);

// Binary search whose comparison takes a caller argument.
void *ostrum_bsearch_arg(const void *key, const void *base, size_t count, size_t size,
                         int (*compare)(const void *key, const void *element, void *arg), void *arg);
