/* A library the race tests preload into a program (LD_PRELOAD) to see what it
 * does by name and to act at the moment it makes a file, with no timing luck:
 *
 * NAMESHIM_LOG=FILE      every call that changes a file through a name (chmod,
 *                        fchmodat, chown, lchown, fchownat with a name,
 *                        utimensat with a name, utimes, rename) appends a
 *                        line "CALL NAME" to FILE.
 * NAMESHIM_MATCH=TEXT    the first time the program makes a file (open or
 *                        openat with O_CREAT) or a folder (mkdir, mkdirat)
 *                        whose last name part starts with TEXT, the shell
 *                        command in NAMESHIM_RUN runs before the call returns,
 *                        with NAMESHIM_MADE set to the full path of what was
 *                        made (a name relative to a folder descriptor is
 *                        resolved through /proc/self/fd).
 * NAMESHIM_STAT_MATCH=TEXT  the same, the first time the program looks at a
 *                        name (stat) whose last part starts with TEXT, once
 *                        the look has answered.
 *
 * The library takes itself out of LD_PRELOAD at load, so the command and
 * anything the program starts run without it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

static int fired;

__attribute__((constructor)) static void shim_start(void) { unsetenv("LD_PRELOAD"); }

static void log_call(const char *call, const char *name) {
  const char *log = getenv("NAMESHIM_LOG");
  if (!log || !name) return;
  int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[PATH_MAX + 64];
  int n = snprintf(line, sizeof line, "%s %s\n", call, name);
  if (n > 0) {
    ssize_t ignored = write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)ignored;
  }
  close(fd);
}

static void act(int dirfd, const char *name, const char *match);

static void made(int dirfd, const char *name) { act(dirfd, name, getenv("NAMESHIM_MATCH")); }

static void act(int dirfd, const char *name, const char *match) {
  const char *run = getenv("NAMESHIM_RUN");
  if (fired || !match || !run || !name) return;
  const char *last = strrchr(name, '/');
  last = last ? last + 1 : name;
  if (strncmp(last, match, strlen(match)) != 0) return;
  fired = 1;
  char full[PATH_MAX * 2];
  if (name[0] == '/') {
    snprintf(full, sizeof full, "%s", name);
  } else {
    char base[PATH_MAX];
    ssize_t length;
    if (dirfd == AT_FDCWD) {
      length = getcwd(base, sizeof base) ? (ssize_t)strlen(base) : -1;
    } else {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      length = readlink(link, base, sizeof base - 1);
    }
    if (length < 0) return;
    base[length] = '\0';
    snprintf(full, sizeof full, "%s/%s", base, name);
  }
  setenv("NAMESHIM_MADE", full, 1);
  int ignored = system(run);
  (void)ignored;
}

int open(const char *name, int flags, ...) {
  static int (*real)(const char *, int, ...);
  if (!real) real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  int fd = real(name, flags, mode);
  if (fd >= 0 && (flags & O_CREAT)) made(AT_FDCWD, name);
  return fd;
}

int open64(const char *name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return open(name, flags, mode);
}

int openat(int dirfd, const char *name, int flags, ...) {
  static int (*real)(int, const char *, int, ...);
  if (!real) real = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  int fd = real(dirfd, name, flags, mode);
  if (fd >= 0 && (flags & O_CREAT)) made(dirfd, name);
  return fd;
}

int openat64(int dirfd, const char *name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  return openat(dirfd, name, flags, mode);
}

int stat(const char *restrict name, struct stat *restrict record) {
  static int (*real)(const char *restrict, struct stat *restrict);
  if (!real) real = (int (*)(const char *restrict, struct stat *restrict))dlsym(RTLD_NEXT, "stat");
  int result = real(name, record);
  act(AT_FDCWD, name, getenv("NAMESHIM_STAT_MATCH"));
  return result;
}

int mkdir(const char *name, mode_t mode) {
  static int (*real)(const char *, mode_t);
  if (!real) real = (int (*)(const char *, mode_t))dlsym(RTLD_NEXT, "mkdir");
  int result = real(name, mode);
  if (result == 0) made(AT_FDCWD, name);
  return result;
}

int mkdirat(int dirfd, const char *name, mode_t mode) {
  static int (*real)(int, const char *, mode_t);
  if (!real) real = (int (*)(int, const char *, mode_t))dlsym(RTLD_NEXT, "mkdirat");
  int result = real(dirfd, name, mode);
  if (result == 0) made(dirfd, name);
  return result;
}

#define LOGGED(call, params, args, name)                          \
  int call params {                                               \
    static int(*real) params;                                     \
    if (!real) real = (int(*) params)dlsym(RTLD_NEXT, #call);     \
    log_call(#call, name);                                        \
    return real args;                                             \
  }

LOGGED(chmod, (const char *name, mode_t mode), (name, mode), name)
LOGGED(fchmodat, (int dirfd, const char *name, mode_t mode, int flags), (dirfd, name, mode, flags), name)
LOGGED(chown, (const char *name, uid_t owner, gid_t group), (name, owner, group), name)
LOGGED(lchown, (const char *name, uid_t owner, gid_t group), (name, owner, group), name)
LOGGED(fchownat, (int dirfd, const char *name, uid_t owner, gid_t group, int flags),
       (dirfd, name, owner, group, flags), (*name ? name : NULL))
LOGGED(utimensat, (int dirfd, const char *name, const struct timespec times[2], int flags),
       (dirfd, name, times, flags), name)
LOGGED(utimes, (const char *name, const struct timeval times[2]), (name, times), name)
LOGGED(rename, (const char *from, const char *to), (from, to), to)
