// A library the output tests preload into a program run (LD_PRELOAD) to see
// what the program does with its temporaries ("st" or "cc" and six characters) and
// to play the other user of a shared folder at the moment a temporary is
// made, so a race is shown without timing luck.
//
//  OUTPUT_SHIM_LOG=<file>     appends one line "<call> <name>" for every call
//                             that reaches a temporary by its name: an open
//                             that does not create it exclusively, a change
//                             of its mode, owner or times by name, a rename or
//                             removal by name from the current folder.
//  OUTPUT_SHIM_SWAP=<target>  once the first temporary file exists, puts a
//                             symbolic link to <target> in its place.
//  OUTPUT_SHIM_MOVE=<folder>:<aside>:<other>
//                             once the first temporary file exists, renames
//                             <folder> to <aside> and puts a link to <other>
//                             where <folder> was.
//  OUTPUT_SHIM_FOLDER=<folder>
//                             the two above wait for the first temporary made
//                             in <folder> (a full name).
//  OUTPUT_SHIM_SIGNAL=<n>     after the <n>th rename of a temporary, sends the
//                             run SIGTERM.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

static int acted = 0;
static int renames = 0;
// Set while the shim acts itself, so its own calls are not noted.
static int inside = 0;

static const char *last_part(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static int is_temporary(const char *path) {
  if (!path) return 0;
  const char *name = last_part(path);
  // "st" beside an output, "cc" in the temporary folder, and the scratch file of a CTF link.
  if (strncmp(name, "ctf-link-", 9) == 0) return 1;
  return strlen(name) == 8 && ((name[0] == 's' && name[1] == 't') || (name[0] == 'c' && name[1] == 'c'));
}

static void note(const char *call, const char *path) {
  if (inside || !is_temporary(path)) return;
  const char *log = getenv("OUTPUT_SHIM_LOG");
  if (!log) return;
  static int (*real_open)(const char *, int, ...);
  if (!real_open) real_open = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[PATH_MAX + 64];
  int n = snprintf(line, sizeof line, "%s %s\n", call, path);
  if (n > 0) {
    ssize_t written = write(fd, line, (size_t)n);
    (void)written;
  }
  close(fd);
}

// The full name of path taken relative to folder.
static void full_name(int folder, const char *path, char *out, size_t size) {
  if (folder == AT_FDCWD || path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char link[64], dir[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  ssize_t n = readlink(link, dir, sizeof dir - 1);
  if (n < 0) n = 0;
  dir[n] = '\0';
  snprintf(out, size, "%s/%s", dir, path);
}

// What the other user does once a temporary file exists.
static void made(int folder, const char *path) {
  if (acted || !is_temporary(path)) return;
  char name[PATH_MAX];
  full_name(folder, path, name, sizeof name);
  const char *only = getenv("OUTPUT_SHIM_FOLDER");
  size_t only_length = only ? strlen(only) : 0;
  if (only && (strncmp(name, only, only_length) != 0 || strcmp(name + only_length + 1, last_part(name)) != 0))
    return;
  inside = 1;
  const char *target = getenv("OUTPUT_SHIM_SWAP");
  if (target) {
    acted = 1;
    unlink(name);
    if (symlink(target, name) != 0) perror("output_shim: symlink");
  }
  const char *move = getenv("OUTPUT_SHIM_MOVE");
  if (move) {
    acted = 1;
    char spec[3 * PATH_MAX];
    snprintf(spec, sizeof spec, "%s", move);
    char *aside = strchr(spec, ':');
    char *other = aside ? strchr(aside + 1, ':') : NULL;
    if (aside && other) {
      *aside++ = '\0';
      *other++ = '\0';
      if (rename(spec, aside) != 0 || symlink(other, spec) != 0) perror("output_shim: move");
    }
  }
  inside = 0;
}

static void renamed(const char *from) {
  if (inside || !is_temporary(from)) return;
  const char *wanted = getenv("OUTPUT_SHIM_SIGNAL");
  if (wanted && ++renames == atoi(wanted)) kill(getpid(), SIGTERM);
}

#define REAL(name) \
  static __typeof__(&name) real_##name; \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static int creates(int flags) { return (flags & O_CREAT) && (flags & O_EXCL); }

static int open_common(const char *call, int folder, const char *path, int flags, int fd) {
  if (fd >= 0 && creates(flags)) {
    made(folder, path);
  } else if (folder == AT_FDCWD || !(flags & O_DIRECTORY)) {
    note(call, path);
  }
  return fd;
}

int open(const char *path, int flags, ...) {
  REAL(open);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("open", AT_FDCWD, path, flags, real_open(path, flags, mode));
}

int open64(const char *path, int flags, ...) {
  REAL(open64);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("open", AT_FDCWD, path, flags, real_open64(path, flags, mode));
}

int openat(int folder, const char *path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("openat", folder, path, flags, real_openat(folder, path, flags, mode));
}

int openat64(int folder, const char *path, int flags, ...) {
  REAL(openat64);
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_common("openat", folder, path, flags, real_openat64(folder, path, flags, mode));
}

int mkostemp(char *path, int flags) {
  REAL(mkostemp);
  int fd = real_mkostemp(path, flags);
  if (fd >= 0) made(AT_FDCWD, path);
  return fd;
}

int mkstemp(char *path) {
  REAL(mkstemp);
  int fd = real_mkstemp(path);
  if (fd >= 0) made(AT_FDCWD, path);
  return fd;
}

FILE *fopen(const char *path, const char *mode) {
  REAL(fopen);
  note("fopen", path);
  return real_fopen(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  REAL(fopen64);
  note("fopen", path);
  return real_fopen64(path, mode);
}

int chmod(const char *path, mode_t mode) {
  REAL(chmod);
  note("chmod", path);
  return real_chmod(path, mode);
}

int fchmodat(int folder, const char *path, mode_t mode, int flags) {
  REAL(fchmodat);
  note("fchmodat", path);
  return real_fchmodat(folder, path, mode, flags);
}

int chown(const char *path, uid_t owner, gid_t group) {
  REAL(chown);
  note("chown", path);
  return real_chown(path, owner, group);
}

int lchown(const char *path, uid_t owner, gid_t group) {
  REAL(lchown);
  note("lchown", path);
  return real_lchown(path, owner, group);
}

int fchownat(int folder, const char *path, uid_t owner, gid_t group, int flags) {
  REAL(fchownat);
  note("fchownat", path);
  return real_fchownat(folder, path, owner, group, flags);
}

int utimensat(int folder, const char *path, const struct timespec times[2], int flags) {
  REAL(utimensat);
  note("utimensat", path);
  return real_utimensat(folder, path, times, flags);
}

int utimes(const char *path, const struct timeval times[2]) {
  REAL(utimes);
  note("utimes", path);
  return real_utimes(path, times);
}

int utime(const char *path, const struct utimbuf *times) {
  REAL(utime);
  note("utime", path);
  return real_utime(path, times);
}

int truncate(const char *path, off_t length) {
  REAL(truncate);
  note("truncate", path);
  return real_truncate(path, length);
}

int rename(const char *from, const char *to) {
  REAL(rename);
  note("rename", from);
  int result = real_rename(from, to);
  if (result == 0) renamed(from);
  return result;
}

int renameat(int from_folder, const char *from, int to_folder, const char *to) {
  REAL(renameat);
  if (from_folder == AT_FDCWD) note("renameat", from);
  int result = real_renameat(from_folder, from, to_folder, to);
  if (result == 0) renamed(from);
  return result;
}

int unlink(const char *path) {
  REAL(unlink);
  note("unlink", path);
  return real_unlink(path);
}

int unlinkat(int folder, const char *path, int flags) {
  REAL(unlinkat);
  if (folder == AT_FDCWD) note("unlinkat", path);
  return real_unlinkat(folder, path, flags);
}

int rmdir(const char *path) {
  REAL(rmdir);
  note("rmdir", path);
  return real_rmdir(path);
}
