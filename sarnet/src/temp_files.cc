// The list of temporary files and directories removed at exit: the utility
// library's list, which its termination-signal handlers also empty.
#include <sarnet/temp_files.h>

#include <ostrum/outputs.h>

void temp_files_add(const char *path, bool is_directory) { ostrum_temp_record(path, is_directory); }

void temp_files_forget(const char *path) { ostrum_temp_forget(path); }

void temp_files_remove(const char *path) { ostrum_temp_remove(path); }
