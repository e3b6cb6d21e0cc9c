// The temporary files and directories a tool has made and not yet moved into
// place. When the program ends through ostrum_exit (a fatal error included),
// an exit hook removes every one still listed, newest first, and so do the
// handlers of the termination signals (ostrum/outputs.h) before the signal
// ends the run, so a failed or interrupted run leaves no stray temporary file
// or directory behind. create_temp_file and create_temp_dir (tool_helpers.h) list what
// they make themselves.
#pragma once

// Lists path (the text is copied), best before it is created; the first call
// registers the exit hook and the signal handlers.
void temp_files_add(const char *path, bool is_directory);
// Takes path off the list without touching it (it was renamed into place).
void temp_files_forget(const char *path);
// Removes path now (a regular file is unlinked, a directory removed when it
// is empty) and takes it off the list.
void temp_files_remove(const char *path);
