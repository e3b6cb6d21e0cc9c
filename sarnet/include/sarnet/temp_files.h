// The temporary files and directories a tool has made and not yet moved into
// place. When the program ends through ostrum_exit (a fatal error included),
// an exit hook removes every one still listed, newest first, so a failed run
// leaves no stray temporary file or directory behind.
#pragma once

// Lists path (the text is copied); the first call registers the exit hook.
void temp_files_add(const char *path, bool is_directory);
// Takes path off the list without touching it (it was renamed into place).
void temp_files_forget(const char *path);
// Removes path now (a regular file is unlinked, a directory removed when it
// is empty) and takes it off the list.
void temp_files_remove(const char *path);
