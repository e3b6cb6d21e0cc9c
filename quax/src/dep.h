// The dependency file of --MD: every file the assembly read, written as a
// make rule for the object file.
#pragma once

#include <cstdio>

// Remembers the dependency-file name (null: none is written).
void dep_start(const char *name);
// Adds a file that was read; names already listed (byte for byte) are not
// added again. Nothing happens without a dependency-file name.
void dep_register(const char *name);
// Writes the rule "object: inputs", newest input first.
void dep_write_file(const char *object_name);
// Forgets the name and the list (tests and a new run).
void dep_reset();
