// Moving a finished temporary file over its destination, and restoring saved
// file times.
#include <sarnet/file_replace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <ostrum/text.h>
#include <sarnet/tool_helpers.h>

char *replace_target_path(const char *target) {
  struct stat st;
  if (lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
    // The temporary file must sit beside the file the link names, or the
    // rename would cross directories (or file systems) and replace the link.
    if (char *real = realpath(target, nullptr)) {
      char *copy = ostrum_strdup(real);
      free(real);
      return copy;
    }
  }
  return ostrum_strdup(target);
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
  char *destination = replace_target_path(target);
  // The new file takes the old one's permission bits; a new file gets what
  // creating it normally would. The temporary file was made 0600.
  // An existing file also keeps its owner and group where this process may
  // give them (a failure leaves the new file owned by the caller). A new file
  // keeps the execute bits its writer gave it (an executable output).
  struct stat st;
  mode_t mode;
  if (stat(destination, &st) == 0) {
    mode = st.st_mode & 0777;
    if (chown(source, st.st_uid, st.st_gid) != 0) {
      // Not permitted: the replacement stays the caller's.
    }
  } else {
    mode_t mask = umask(0);
    umask(mask);
    struct stat written;
    mode_t execute = stat(source, &written) == 0 ? (written.st_mode & 0111) : 0;
    mode = (0666 | execute) & ~mask;
  }
  chmod(source, mode);
  // rename() replaces the destination atomically, so it is never deleted first:
  // a failed rename leaves the old file whole.
  int result = rename(source, destination);
  if (result != 0) {
    int error = errno;
    tool_nonfatal("unable to rename '%s'; reason: %s", target, ostrum_strerror(error));
    unlink(source);
  }
  free(destination);
  return result;
}
