/* A preloaded library for the tests of descriptors a program leaves to its children: every
 * call that makes a descriptor (open, openat, creat, fopen, freopen, fdopen, opendir, dup,
 * mkstemp, mkostemp) is passed on, and a descriptor it answers without close-on-exec is
 * named, one line each ("CALL NAME"), in the file $CLOEXEC_SHIM_LOG. The sanitizers'
 * interceptors find these functions as the next definition, so the calls reach them under
 * the sanitized programs too. Built without the sanitizers: it runs inside their
 * interceptors. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void note(const char *call, int fd, const char *name) {
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return;
  const char *log = getenv("CLOEXEC_SHIM_LOG");
  if (log == NULL || *log == '\0') return;
  char shown[4096];
  if (name == NULL) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, shown, sizeof shown - 1);
    shown[n < 0 ? 0 : n] = '\0';
    name = shown;
  }
  /* The raw call: the log itself must not come back through these functions. */
  int out = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return;
  char line[4200];
  int length = snprintf(line, sizeof line, "%s %s\n", call, name);
  if (length > 0) {
    ssize_t written = write(out, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    (void)written;
  }
  close(out);
}

#define NEXT(type, name) static type next_##name; if (!next_##name) next_##name = (type)dlsym(RTLD_NEXT, #name)

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...) {
  NEXT(open_fn, open);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  int fd = next_open(path, flags, mode);
  note("open", fd, path);
  return fd;
}

int open64(const char *path, int flags, ...) {
  NEXT(open_fn, open64);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  int fd = next_open64(path, flags, mode);
  note("open64", fd, path);
  return fd;
}

int openat(int dir, const char *path, int flags, ...) {
  NEXT(openat_fn, openat);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  int fd = next_openat(dir, path, flags, mode);
  note("openat", fd, path);
  return fd;
}

int openat64(int dir, const char *path, int flags, ...) {
  NEXT(openat_fn, openat64);
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  int fd = next_openat64(dir, path, flags, mode);
  note("openat64", fd, path);
  return fd;
}

int creat(const char *path, mode_t mode) {
  typedef int (*fn)(const char *, mode_t);
  NEXT(fn, creat);
  int fd = next_creat(path, mode);
  note("creat", fd, path);
  return fd;
}

FILE *fopen(const char *path, const char *mode) {
  typedef FILE *(*fn)(const char *, const char *);
  NEXT(fn, fopen);
  FILE *f = next_fopen(path, mode);
  if (f) note("fopen", fileno(f), path);
  return f;
}

FILE *fopen64(const char *path, const char *mode) {
  typedef FILE *(*fn)(const char *, const char *);
  NEXT(fn, fopen64);
  FILE *f = next_fopen64(path, mode);
  if (f) note("fopen64", fileno(f), path);
  return f;
}

FILE *freopen(const char *path, const char *mode, FILE *stream) {
  typedef FILE *(*fn)(const char *, const char *, FILE *);
  NEXT(fn, freopen);
  FILE *f = next_freopen(path, mode, stream);
  /* Reopening a standard stream keeps its number, which children are meant to have. */
  if (f && fileno(f) > 2) note("freopen", fileno(f), path);
  return f;
}

FILE *fdopen(int fd, const char *mode) {
  typedef FILE *(*fn)(int, const char *);
  NEXT(fn, fdopen);
  FILE *f = next_fdopen(fd, mode);
  if (f) note("fdopen", fileno(f), NULL);
  return f;
}

DIR *opendir(const char *path) {
  typedef DIR *(*fn)(const char *);
  NEXT(fn, opendir);
  DIR *d = next_opendir(path);
  if (d) note("opendir", dirfd(d), path);
  return d;
}

int dup(int fd) {
  typedef int (*fn)(int);
  NEXT(fn, dup);
  int copy = next_dup(fd);
  note("dup", copy, NULL);
  return copy;
}

int mkstemp(char *tmpl) {
  typedef int (*fn)(char *);
  NEXT(fn, mkstemp);
  int fd = next_mkstemp(tmpl);
  note("mkstemp", fd, tmpl);
  return fd;
}

int mkostemp(char *tmpl, int flags) {
  typedef int (*fn)(char *, int);
  NEXT(fn, mkostemp);
  int fd = next_mkostemp(tmpl, flags);
  note("mkostemp", fd, tmpl);
  return fd;
}
