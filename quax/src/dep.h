// The dependency file of --MD: every file the assembly read, written as a
// make rule for the object file.
#pragma once

#include <cstdio>

// Remembers the dependency-file name (null: none is written).
void dep_start(const char *name);
// Adds a file that was read; names already listed (byte for byte) are not
// added again. Nothing happens without a dependency-file name.
void dep_register(const char *name);
struct ostrum_output_file;
// Writes the rule "object: inputs", newest input first, into a temporary
// beside the file, left in *file for the driver to put in place with the
// run's other outputs (nothing to put in place: file's temp null).
void dep_write_file(const char *object_name, ostrum_output_file *file);
// Forgets the name and the list (tests and a new run).
void dep_reset();
