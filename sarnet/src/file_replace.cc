// Moving a finished temporary file over its destination, and restoring saved
// file times. How a name is written is decided once, in the utility library.
#include <sarnet/file_replace.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <ostrum/outputs.h>
#include <ostrum/text.h>
#include <sarnet/tool_helpers.h>

char *replace_target_path(const char *target) {
  char *landing = nullptr;
  ostrum_output_plan(target, &landing);
  return landing;
}

bool apply_file_times(const char *path, const struct stat *record) {
  struct timespec times[2];
  times[0] = record->st_atim;
  times[1] = record->st_mtim;
  if (utimensat(AT_FDCWD, path, times, 0) != 0) {
    tool_nonfatal("%s: cannot set time: %s", path, ostrum_strerror(errno));
    return false;
  }
  return true;
}

int rename_over_target(const char *source, const char *target, bool keep_dates) {
  (void)keep_dates;
  char *destination = nullptr;
  ostrum_output_way way = ostrum_output_plan(target, &destination);
  int result = -1;
  if (way == OSTRUM_OUTPUT_REPLACE) {
    result = ostrum_temp_commit(source, destination);
  } else {
    // Renaming would replace a directory, a device or a FIFO itself; the
    // callers write those directly and never come here with one.
    if (way == OSTRUM_OUTPUT_DIRECT) errno = EEXIST;
    int error = errno;
    ostrum_temp_remove(source);
    errno = error;
  }
  if (result != 0)
    tool_nonfatal("unable to rename '%s'; reason: %s", target, ostrum_strerror(errno));
  free(destination);
  return result;
}
