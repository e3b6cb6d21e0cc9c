/* The one library the tests preload into a program run (LD_PRELOAD) to see
 * what it does with files and to act at the moment it makes one, so a race is
 * shown without timing luck. Each use has its own variables, and a run sets
 * those of one use only; without them every call is passed on untouched. The
 * sanitizers' interceptors find these functions as the next definition, so the
 * calls reach them under the sanitized programs too; built without the
 * sanitizers, it runs inside their interceptors.
 *
 * Temporaries ("st" or "cc" and six characters, and the scratch file of a CTF
 * link), as the output tests see them:
 *  OUTPUT_SHIM_LOG=<file>     appends one line "<call> <name>" for every call
 *                             that reaches a temporary by its name: an open
 *                             that does not create it exclusively, a change
 *                             of its mode, owner or times by name, a rename or
 *                             removal by name from the current folder.
 *  OUTPUT_SHIM_SWAP=<target>  once the first temporary file exists, puts a
 *                             symbolic link to <target> in its place.
 *  OUTPUT_SHIM_MOVE=<folder>:<aside>:<other>
 *                             once the first temporary file exists, renames
 *                             <folder> to <aside> and puts a link to <other>
 *                             where <folder> was.
 *  OUTPUT_SHIM_FOLDER=<folder>
 *                             the two above wait for the first temporary made
 *                             in <folder> (a full name).
 *  OUTPUT_SHIM_SIGNAL=<n>     after the <n>th rename of a temporary, sends the
 *                             run SIGTERM.
 *  OUTPUT_SHIM_BEAT=<link>    the first time the run changes a temporary file's
 *                             mode through its descriptor (fchmod), renames
 *                             the prepared <link> over that temporary's name,
 *                             as a racer that watches for the mode change
 *                             would; with OUTPUT_SHIM_BEAT_AT=rename, just
 *                             before the run renames a temporary instead.
 *                             OUTPUT_SHIM_FOLDER limits it to temporaries in
 *                             that folder.
 *  OUTPUT_SHIM_AT_RENAME=<command>
 *                             the first time the run renames a temporary,
 *                             runs the shell command just before the call (as
 *                             another run that puts its own file at the
 *                             output's name between the run's look at the old
 *                             file and its rename would);
 *  OUTPUT_SHIM_AFTER_RENAME=<command>
 *                             the same once that call has answered. Both run
 *                             without this library, with OUTPUT_SHIM_RENAMED
 *                             set to the full name of the temporary;
 *                             OUTPUT_SHIM_FOLDER limits them to temporaries in
 *                             that folder.
 *
 * Any name, as the race tests of the archiver and the copier see it:
 *  NAMESHIM_LOG=FILE          every call that changes a file through a name
 *                             (chmod, fchmodat, chown, lchown, fchownat with a
 *                             name, utimensat with a name, utimes, rename)
 *                             appends a line "CALL NAME" to FILE.
 *  NAMESHIM_MATCH=TEXT        the first time the program makes a file (open or
 *                             openat with O_CREAT) or a folder (mkdir, mkdirat)
 *                             whose last name part starts with TEXT, the shell
 *                             command in NAMESHIM_RUN runs before the call
 *                             returns, with NAMESHIM_MADE set to the full path
 *                             of what was made (a name relative to a folder
 *                             descriptor is resolved through /proc/self/fd).
 *  NAMESHIM_MATCH_SKIP=N      the first N such files or folders made pass
 *                             untouched (a scratch file made before the one
 *                             meant); the next one acts.
 *  NAMESHIM_STAT_MATCH=TEXT   the same, the first time the program looks at a
 *                             name (stat) whose last part starts with TEXT,
 *                             once the look has answered.
 *  NAMESHIM_STAT_SKIP=N       the first N such looks pass untouched (a program
 *                             that looks at every input once before it
 *                             reads any); the next one acts.
 *  NAMESHIM_LOOK_MATCH=TEXT   the same, the first time the program looks at a
 *                             name whose last part starts with TEXT by any
 *                             call (stat, lstat, fstatat, or an open that
 *                             only holds the entry, O_PATH), once the look has
 *                             answered.
 *  NAMESHIM_OPEN_MATCH=TEXT   the same, the first time the program opens for
 *                             reading (open or openat without O_CREAT and not
 *                             for writing only, fopen in a mode "r") a name
 *                             whose last part starts with TEXT, once the open
 *                             has answered with a descriptor or a stream.
 *  NAMESHIM_WRITE_MATCH=TEXT  the same, the first time the program opens for
 *                             writing a name whose last part starts with TEXT
 *                             without creating it (a device or FIFO written
 *                             into), before the open is made.
 *  NAMESHIM_OPEN_LOG=FILE     every such open (of any name) that answered
 *                             appends a line "open NAME" to FILE.
 *  NAMESHIM_OPEN_SKIP=N       the first N such opens pass untouched (a check
 *                             that opens the file before its reader does); the
 *                             next one acts.
 *  NAMESHIM_FSTAT_MATCH=TEXT  the same, the first time the program asks the
 *                             status of a descriptor (fstat) whose file's last
 *                             name part starts with TEXT, once the status has
 *                             answered: a reader that took the file's size
 *                             there then finds the file as the command left
 *                             it (cut short by another process, say).
 *  NAMESHIM_PREAD_FAIL=TEXT   every positional read (pread) of a descriptor
 *                             whose file's last name part starts with TEXT
 *                             fails with EIO, as a read of a failing disk
 *                             would: a program that reads back what it wrote
 *                             (a temporary output, "st" and six characters)
 *                             then meets the failure.
 *  NAMESHIM_FLIP=<a>:<b>      a racer that swaps the two names (one
 *                             renameat2 with RENAME_EXCHANGE, as another user
 *                             swaps two links of theirs without pause) at the
 *                             moments the next three choose, counting the
 *                             calls that look up or open a name whose last
 *                             part starts with NAMESHIM_FLIP_MATCH (stat,
 *                             lstat, fstatat, readlink, readlinkat, access,
 *                             open, openat, fopen; with NAMESHIM_FLIP_ON=open
 *                             only the opens):
 *  NAMESHIM_FLIP_AT=N         just before the Nth such call (1 when unset);
 *  NAMESHIM_FLIP_BACK=M       and back again once the Mth such call has
 *                             answered (unset: never), so the swap holds only
 *                             for the calls from the Nth to the Mth.
 *  NAMESHIM_FLIP_LOG=FILE     every such call appends "CALL NAME" to FILE.
 *                             With any NAMESHIM_ variable set, the library
 *                             takes itself out of LD_PRELOAD at load, so the
 *                             command and anything the program starts run
 *                             without it.
 *
 * Descriptors a program leaves to its children:
 *  CLOEXEC_SHIM_LOG=<file>    every call that makes a descriptor (open, openat,
 *                             creat, fopen, freopen, fdopen, opendir, dup,
 *                             mkstemp, mkostemp) and answers one without
 *                             close-on-exec is named, one line each
 *                             ("CALL NAME"). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#define REAL(name)                       \
  static __typeof__(&name) real_##name; \
  if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

/* Appends "CALL NAME" to the file log names, through the raw call: the log
 * itself must not come back through these functions. */
static void append_line(const char *log, const char *call, const char *name) {
  int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[PATH_MAX + 64];
  int n = snprintf(line, sizeof line, "%s %s\n", call, name);
  if (n > 0) {
    ssize_t written = write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)written;
  }
  close(fd);
}

/* The full name of path taken relative to folder (the current folder's own
 * name with_cwd). False when the folder's name cannot be read; without
 * with_cwd the name is then "/" and path. */
static int full_name(int folder, const char *path, int with_cwd, char *out, size_t size) {
  if (path[0] == '/' || (folder == AT_FDCWD && !with_cwd)) {
    snprintf(out, size, "%s", path);
    return 1;
  }
  char dir[PATH_MAX];
  ssize_t n;
  if (folder == AT_FDCWD) {
    n = getcwd(dir, sizeof dir) ? (ssize_t)strlen(dir) : -1;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    n = readlink(link, dir, sizeof dir - 1);
  }
  if (n < 0 && with_cwd) return 0;
  if (n < 0) n = 0;
  dir[n] = '\0';
  snprintf(out, size, "%s/%s", dir, path);
  return 1;
}

static const char *last_part(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

/* ---- Temporaries (OUTPUT_SHIM_) ---- */

static int acted = 0;
static int renames = 0;
/* Set while the shim acts itself, so its own calls are not noted. */
static int inside = 0;

static int is_temporary(const char *path) {
  if (!path) return 0;
  const char *name = last_part(path);
  /* "st" beside an output, "cc" in the temporary folder, and the scratch file of a CTF link. */
  if (strncmp(name, "ctf-link-", 9) == 0) return 1;
  return strlen(name) == 8 && ((name[0] == 's' && name[1] == 't') || (name[0] == 'c' && name[1] == 'c'));
}

static void temp_note(const char *call, const char *path) {
  if (inside || !is_temporary(path)) return;
  const char *log = getenv("OUTPUT_SHIM_LOG");
  if (log) append_line(log, call, path);
}

/* What the other user does once a temporary file exists. */
static void temp_made(int folder, const char *path) {
  if (acted || !is_temporary(path)) return;
  char name[PATH_MAX];
  full_name(folder, path, 0, name, sizeof name);
  const char *only = getenv("OUTPUT_SHIM_FOLDER");
  size_t only_length = only ? strlen(only) : 0;
  if (only && (strncmp(name, only, only_length) != 0 || strcmp(name + only_length + 1, last_part(name)) != 0))
    return;
  inside = 1;
  const char *target = getenv("OUTPUT_SHIM_SWAP");
  if (target) {
    acted = 1;
    unlink(name);
    if (symlink(target, name) != 0) perror("call_shim: symlink");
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
      if (rename(spec, aside) != 0 || symlink(other, spec) != 0) perror("call_shim: move");
    }
  }
  inside = 0;
}

/* The racer of OUTPUT_SHIM_BEAT, at the moment `at` ("fchmod" or "rename")
 * for the temporary whose full name is name. */
static int beaten = 0;
static void temp_beat(const char *at, const char *name) {
  const char *link = getenv("OUTPUT_SHIM_BEAT");
  if (beaten || inside || !link || !is_temporary(name)) return;
  const char *when = getenv("OUTPUT_SHIM_BEAT_AT");
  if (strcmp(when ? when : "fchmod", at) != 0) return;
  const char *only = getenv("OUTPUT_SHIM_FOLDER");
  size_t only_length = only ? strlen(only) : 0;
  if (only && (strncmp(name, only, only_length) != 0 || strcmp(name + only_length + 1, last_part(name)) != 0))
    return;
  beaten = 1;
  inside = 1;
  if (rename(link, name) != 0) perror("call_shim: beat");
  inside = 0;
}

/* The command of OUTPUT_SHIM_AT_RENAME or OUTPUT_SHIM_AFTER_RENAME (variable),
 * once, for the temporary from in folder. */
static int rename_hooks_run[2];
static void temp_rename_hook(int after, int folder, const char *from) {
  const char *command = getenv(after ? "OUTPUT_SHIM_AFTER_RENAME" : "OUTPUT_SHIM_AT_RENAME");
  if (inside || !command || rename_hooks_run[after] || !is_temporary(from)) return;
  char name[PATH_MAX];
  if (!full_name(folder, from, 1, name, sizeof name)) return;
  const char *only = getenv("OUTPUT_SHIM_FOLDER");
  size_t only_length = only ? strlen(only) : 0;
  if (only && (strncmp(name, only, only_length) != 0 || strcmp(name + only_length + 1, last_part(name)) != 0))
    return;
  rename_hooks_run[after] = 1;
  inside = 1;
  int saved_errno = errno;
  /* The command and what it starts run without this library. */
  char *preload = getenv("LD_PRELOAD") ? strdup(getenv("LD_PRELOAD")) : NULL;
  unsetenv("LD_PRELOAD");
  setenv("OUTPUT_SHIM_RENAMED", name, 1);
  int ignored = system(command);
  (void)ignored;
  if (preload) {
    setenv("LD_PRELOAD", preload, 1);
    free(preload);
  }
  errno = saved_errno;
  inside = 0;
}

static void temp_renamed(const char *from) {
  if (inside || !is_temporary(from)) return;
  const char *wanted = getenv("OUTPUT_SHIM_SIGNAL");
  if (wanted && ++renames == atoi(wanted)) kill(getpid(), SIGTERM);
}

/* ---- Any name (NAMESHIM_) ---- */

static int fired;

__attribute__((constructor)) static void shim_start(void) {
  if (getenv("NAMESHIM_LOG") || getenv("NAMESHIM_MATCH") || getenv("NAMESHIM_STAT_MATCH") ||
      getenv("NAMESHIM_OPEN_MATCH") || getenv("NAMESHIM_OPEN_LOG") || getenv("NAMESHIM_FSTAT_MATCH") ||
      getenv("NAMESHIM_WRITE_MATCH") || getenv("NAMESHIM_PREAD_FAIL") ||
      getenv("NAMESHIM_RUN") || getenv("NAMESHIM_FLIP") || getenv("NAMESHIM_LOOK_MATCH"))
    unsetenv("LD_PRELOAD");
}

/* The racer of NAMESHIM_FLIP: calls is the count of matching calls so far. */
static int flip_calls;

static void flip_names(void) {
  const char *spec = getenv("NAMESHIM_FLIP");
  if (!spec) return;
  char names[2 * PATH_MAX];
  snprintf(names, sizeof names, "%s", spec);
  char *second = strchr(names, ':');
  if (!second) return;
  *second++ = '\0';
  if (syscall(SYS_renameat2, AT_FDCWD, names, AT_FDCWD, second, RENAME_EXCHANGE) != 0)
    perror("call_shim: flip");
}

/* Whether a call on name counts for the racer (an open counts only when is_open). */
static int flip_counts(const char *name, int is_open) {
  const char *match = getenv("NAMESHIM_FLIP_MATCH");
  if (inside || !match || !name || !getenv("NAMESHIM_FLIP")) return 0;
  const char *on = getenv("NAMESHIM_FLIP_ON");
  if (on && strcmp(on, "open") == 0 && !is_open) return 0;
  return strncmp(last_part(name), match, strlen(match)) == 0;
}

/* Before the call: counts it and swaps the names when it is the chosen one. */
static int flip_before(const char *call, const char *name, int is_open) {
  if (!flip_counts(name, is_open)) return 0;
  int number = ++flip_calls;
  const char *log = getenv("NAMESHIM_FLIP_LOG");
  if (log) append_line(log, call, name);
  const char *at = getenv("NAMESHIM_FLIP_AT");
  if (number == (at ? atoi(at) : 1)) flip_names();
  return number;
}

/* Once the call numbered number (0: not counted) has answered. */
static void flip_after(int number) {
  const char *back = getenv("NAMESHIM_FLIP_BACK");
  if (number > 0 && back && number == atoi(back)) flip_names();
}

static void name_log(const char *call, const char *name) {
  const char *log = getenv("NAMESHIM_LOG");
  if (log && name) append_line(log, call, name);
}

static void name_act(int dirfd, const char *name, const char *match) {
  const char *run = getenv("NAMESHIM_RUN");
  if (fired || !match || !run || !name) return;
  if (strncmp(last_part(name), match, strlen(match)) != 0) return;
  fired = 1;
  char full[PATH_MAX * 2];
  if (!full_name(dirfd, name, 1, full, sizeof full)) return;
  setenv("NAMESHIM_MADE", full, 1);
  int ignored = system(run);
  (void)ignored;
}

static int made_skipped;

static void name_made(int dirfd, const char *name) {
  const char *match = getenv("NAMESHIM_MATCH");
  if (fired || !match || !name || strncmp(last_part(name), match, strlen(match)) != 0) return;
  const char *skip = getenv("NAMESHIM_MATCH_SKIP");
  if (skip && made_skipped < atoi(skip)) {
    ++made_skipped;
    return;
  }
  name_act(dirfd, name, match);
}

static int stat_skipped;

static void name_looked_at(const char *name) {
  const char *match = getenv("NAMESHIM_STAT_MATCH");
  if (fired || !match || !name || strncmp(last_part(name), match, strlen(match)) != 0) return;
  const char *skip = getenv("NAMESHIM_STAT_SKIP");
  if (skip && stat_skipped < atoi(skip)) {
    ++stat_skipped;
    return;
  }
  name_act(AT_FDCWD, name, match);
}

static void name_looked_up(int dirfd, const char *name) {
  const char *match = getenv("NAMESHIM_LOOK_MATCH");
  if (fired || !match || !name || strncmp(last_part(name), match, strlen(match)) != 0) return;
  name_act(dirfd, name, match);
}

static int open_skipped;

static void name_opened_for_reading(int dirfd, const char *name) {
  const char *open_log = getenv("NAMESHIM_OPEN_LOG");
  if (open_log && name) append_line(open_log, "open", name);
  const char *match = getenv("NAMESHIM_OPEN_MATCH");
  if (fired || !match || !name || strncmp(last_part(name), match, strlen(match)) != 0) return;
  const char *skip = getenv("NAMESHIM_OPEN_SKIP");
  if (skip && open_skipped < atoi(skip)) {
    ++open_skipped;
    return;
  }
  name_act(dirfd, name, match);
}

static void descriptor_looked_at(int fd) {
  const char *match = getenv("NAMESHIM_FSTAT_MATCH");
  if (fired || !match || fd < 0) return;
  char link[64], name[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, name, sizeof name - 1);
  if (n <= 0) return;
  name[n] = '\0';
  if (strncmp(last_part(name), match, strlen(match)) != 0) return;
  name_act(AT_FDCWD, name, match);
}

/* Whether a read of fd is to fail (NAMESHIM_PREAD_FAIL). */
static int read_fails(int fd) {
  const char *match = getenv("NAMESHIM_PREAD_FAIL");
  if (!match || fd < 0) return 0;
  char link[64], name[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, name, sizeof name - 1);
  if (n <= 0) return 0;
  name[n] = '\0';
  return strncmp(last_part(name), match, strlen(match)) == 0;
}

/* ---- Descriptors without close-on-exec (CLOEXEC_SHIM_) ---- */

static void cloexec_note(const char *call, int fd, const char *name) {
  if (fd < 0) return;
  const char *log = getenv("CLOEXEC_SHIM_LOG");
  if (log == NULL || *log == '\0') return;
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return;
  char shown[4096];
  if (name == NULL) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, shown, sizeof shown - 1);
    shown[n < 0 ? 0 : n] = '\0';
    name = shown;
  }
  append_line(log, call, name);
}

/* ---- The calls ---- */

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

/* What every open by name does before the real call is made. */
static void opening(int folder, const char *path, int flags) {
  if (!(flags & O_CREAT) && (flags & O_ACCMODE) != O_RDONLY) name_act(folder, path, getenv("NAMESHIM_WRITE_MATCH"));
}

/* What every open by name does once the real call has answered fd. */
static int opened(const char *call, const char *temp_call, int folder, const char *path, int flags, int fd) {
  if (fd >= 0 && (flags & O_CREAT)) name_made(folder, path);
  if (fd >= 0 && (flags & O_PATH)) name_looked_up(folder, path);
  /* An O_PATH open only holds the name's entry: it reads nothing. */
  if (fd >= 0 && !(flags & (O_CREAT | O_PATH)) && (flags & O_ACCMODE) != O_WRONLY) name_opened_for_reading(folder, path);
  if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL))
    temp_made(folder, path);
  else if (folder == AT_FDCWD || !(flags & O_DIRECTORY))
    temp_note(temp_call, path);
  cloexec_note(call, fd, path);
  return fd;
}

/* An open by name, its mode taken from the arguments when it makes a file: the racer
 * of NAMESHIM_FLIP and the notes of opening and opened around the real call. */
#define OPEN_BY_NAME(call, temp_call, folder, ...)            \
  REAL(call);                                                 \
  va_list args;                                               \
  va_start(args, flags);                                      \
  mode_t mode = mode_of(flags, args);                         \
  va_end(args);                                               \
  opening(folder, path, flags);                               \
  int flip = flip_before(#call, path, !(flags & O_PATH));     \
  int fd = real_##call(__VA_ARGS__, mode);                    \
  int saved = errno;                                          \
  flip_after(flip);                                           \
  errno = saved;                                              \
  return opened(#call, temp_call, folder, path, flags, fd)

int open(const char *path, int flags, ...) {
  OPEN_BY_NAME(open, "open", AT_FDCWD, path, flags);
}

int open64(const char *path, int flags, ...) {
  OPEN_BY_NAME(open64, "open", AT_FDCWD, path, flags);
}

int openat(int folder, const char *path, int flags, ...) {
  OPEN_BY_NAME(openat, "openat", folder, folder, path, flags);
}

int openat64(int folder, const char *path, int flags, ...) {
  OPEN_BY_NAME(openat64, "openat", folder, folder, path, flags);
}

int creat(const char *path, mode_t mode) {
  REAL(creat);
  int fd = real_creat(path, mode);
  cloexec_note("creat", fd, path);
  return fd;
}

int mkostemp(char *path, int flags) {
  REAL(mkostemp);
  int fd = real_mkostemp(path, flags);
  if (fd >= 0) temp_made(AT_FDCWD, path);
  cloexec_note("mkostemp", fd, path);
  return fd;
}

int mkstemp(char *path) {
  REAL(mkstemp);
  int fd = real_mkstemp(path);
  if (fd >= 0) temp_made(AT_FDCWD, path);
  cloexec_note("mkstemp", fd, path);
  return fd;
}

FILE *fopen(const char *path, const char *mode) {
  REAL(fopen);
  temp_note("fopen", path);
  int flip = flip_before("fopen", path, 1);
  FILE *f = real_fopen(path, mode);
  flip_after(flip);
  if (f) cloexec_note("fopen", fileno(f), path);
  if (f && mode[0] == 'r') name_opened_for_reading(AT_FDCWD, path);
  return f;
}

FILE *fopen64(const char *path, const char *mode) {
  REAL(fopen64);
  temp_note("fopen", path);
  int flip = flip_before("fopen64", path, 1);
  FILE *f = real_fopen64(path, mode);
  flip_after(flip);
  if (f) cloexec_note("fopen64", fileno(f), path);
  if (f && mode[0] == 'r') name_opened_for_reading(AT_FDCWD, path);
  return f;
}

FILE *freopen(const char *path, const char *mode, FILE *stream) {
  REAL(freopen);
  FILE *f = real_freopen(path, mode, stream);
  /* Reopening a standard stream keeps its number, which children are meant to have. */
  if (f && fileno(f) > 2) cloexec_note("freopen", fileno(f), path);
  return f;
}

FILE *fdopen(int fd, const char *mode) {
  REAL(fdopen);
  FILE *f = real_fdopen(fd, mode);
  if (f) cloexec_note("fdopen", fileno(f), NULL);
  return f;
}

DIR *opendir(const char *path) {
  REAL(opendir);
  DIR *d = real_opendir(path);
  if (d) cloexec_note("opendir", dirfd(d), path);
  return d;
}

int dup(int fd) {
  REAL(dup);
  int copy = real_dup(fd);
  cloexec_note("dup", copy, NULL);
  return copy;
}

int stat(const char *restrict name, struct stat *restrict record) {
  REAL(stat);
  int flip = flip_before("stat", name, 0);
  int result = real_stat(name, record);
  int saved = errno;
  flip_after(flip);
  name_looked_at(name);
  name_looked_up(AT_FDCWD, name);
  errno = saved;
  return result;
}

/* The looks the racer of NAMESHIM_FLIP counts, passed on untouched otherwise. */
#define FLIP_COUNTED(call, answer, look_folder, ...) \
  REAL(call);                                         \
  int flip = flip_before(#call, name, 0);            \
  answer result = real_##call(__VA_ARGS__);          \
  int saved = errno;                                  \
  flip_after(flip);                                   \
  if (look_folder != -2) name_looked_up(look_folder, name); \
  errno = saved;                                      \
  return result

int lstat(const char *restrict name, struct stat *restrict record) {
  FLIP_COUNTED(lstat, int, AT_FDCWD, name, record);
}

int fstatat(int folder, const char *restrict name, struct stat *restrict record, int flags) {
  FLIP_COUNTED(fstatat, int, folder, folder, name, record, flags);
}

int fstatat64(int folder, const char *restrict name, struct stat64 *restrict record, int flags) {
  FLIP_COUNTED(fstatat64, int, folder, folder, name, record, flags);
}

ssize_t readlink(const char *restrict name, char *restrict buffer, size_t size) {
  FLIP_COUNTED(readlink, ssize_t, -2, name, buffer, size);
}

ssize_t readlinkat(int folder, const char *restrict name, char *restrict buffer, size_t size) {
  FLIP_COUNTED(readlinkat, ssize_t, -2, folder, name, buffer, size);
}

int access(const char *name, int mode) { FLIP_COUNTED(access, int, -2, name, mode); }

int fstat(int fd, struct stat *record) {
  REAL(fstat);
  int result = real_fstat(fd, record);
  if (result == 0) descriptor_looked_at(fd);
  return result;
}

int fstat64(int fd, struct stat64 *record) {
  REAL(fstat64);
  int result = real_fstat64(fd, record);
  if (result == 0) descriptor_looked_at(fd);
  return result;
}

ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  REAL(pread);
  if (read_fails(fd)) {
    errno = EIO;
    return -1;
  }
  return real_pread(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
  REAL(pread64);
  if (read_fails(fd)) {
    errno = EIO;
    return -1;
  }
  return real_pread64(fd, buffer, count, offset);
}

int mkdir(const char *name, mode_t mode) {
  REAL(mkdir);
  int result = real_mkdir(name, mode);
  if (result == 0) name_made(AT_FDCWD, name);
  return result;
}

int mkdirat(int dirfd, const char *name, mode_t mode) {
  REAL(mkdirat);
  int result = real_mkdirat(dirfd, name, mode);
  if (result == 0) name_made(dirfd, name);
  return result;
}

int chmod(const char *path, mode_t mode) {
  REAL(chmod);
  name_log("chmod", path);
  temp_note("chmod", path);
  return real_chmod(path, mode);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  if (getenv("OUTPUT_SHIM_BEAT")) {
    char link[64], name[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, sizeof name - 1);
    if (n > 0) {
      name[n] = '\0';
      temp_beat("fchmod", name);
    }
  }
  return real_fchmod(fd, mode);
}

int fchmodat(int folder, const char *path, mode_t mode, int flags) {
  REAL(fchmodat);
  name_log("fchmodat", path);
  temp_note("fchmodat", path);
  return real_fchmodat(folder, path, mode, flags);
}

int chown(const char *path, uid_t owner, gid_t group) {
  REAL(chown);
  name_log("chown", path);
  temp_note("chown", path);
  return real_chown(path, owner, group);
}

int lchown(const char *path, uid_t owner, gid_t group) {
  REAL(lchown);
  name_log("lchown", path);
  temp_note("lchown", path);
  return real_lchown(path, owner, group);
}

int fchownat(int folder, const char *path, uid_t owner, gid_t group, int flags) {
  REAL(fchownat);
  /* An empty name is the descriptor itself (AT_EMPTY_PATH), no name. */
  name_log("fchownat", *path ? path : NULL);
  temp_note("fchownat", path);
  return real_fchownat(folder, path, owner, group, flags);
}

int utimensat(int folder, const char *path, const struct timespec times[2], int flags) {
  REAL(utimensat);
  name_log("utimensat", path);
  temp_note("utimensat", path);
  return real_utimensat(folder, path, times, flags);
}

int utimes(const char *path, const struct timeval times[2]) {
  REAL(utimes);
  name_log("utimes", path);
  temp_note("utimes", path);
  return real_utimes(path, times);
}

int utime(const char *path, const struct utimbuf *times) {
  REAL(utime);
  temp_note("utime", path);
  return real_utime(path, times);
}

int truncate(const char *path, off_t length) {
  REAL(truncate);
  temp_note("truncate", path);
  return real_truncate(path, length);
}

int rename(const char *from, const char *to) {
  REAL(rename);
  if (!inside && getenv("OUTPUT_SHIM_BEAT")) {
    char name[PATH_MAX];
    if (full_name(AT_FDCWD, from, 1, name, sizeof name)) temp_beat("rename", name);
  }
  name_log("rename", to);
  temp_note("rename", from);
  temp_rename_hook(0, AT_FDCWD, from);
  int result = real_rename(from, to);
  temp_rename_hook(1, AT_FDCWD, from);
  if (result == 0) temp_renamed(from);
  return result;
}

int renameat(int from_folder, const char *from, int to_folder, const char *to) {
  REAL(renameat);
  if (!inside && getenv("OUTPUT_SHIM_BEAT")) {
    char name[PATH_MAX];
    if (full_name(from_folder, from, 1, name, sizeof name)) temp_beat("rename", name);
  }
  if (from_folder == AT_FDCWD) temp_note("renameat", from);
  temp_rename_hook(0, from_folder, from);
  int result = real_renameat(from_folder, from, to_folder, to);
  temp_rename_hook(1, from_folder, from);
  if (result == 0) temp_renamed(from);
  return result;
}

int renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned int flags) {
  REAL(renameat2);
  if (!inside && getenv("OUTPUT_SHIM_BEAT")) {
    char name[PATH_MAX];
    if (full_name(from_folder, from, 1, name, sizeof name)) temp_beat("rename", name);
  }
  if (from_folder == AT_FDCWD) temp_note("renameat2", from);
  temp_rename_hook(0, from_folder, from);
  int result = real_renameat2(from_folder, from, to_folder, to, flags);
  temp_rename_hook(1, from_folder, from);
  if (result == 0) temp_renamed(from);
  return result;
}

int unlink(const char *path) {
  REAL(unlink);
  temp_note("unlink", path);
  return real_unlink(path);
}

int unlinkat(int folder, const char *path, int flags) {
  REAL(unlinkat);
  if (folder == AT_FDCWD) temp_note("unlinkat", path);
  return real_unlinkat(folder, path, flags);
}

int rmdir(const char *path) {
  REAL(rmdir);
  temp_note("rmdir", path);
  return real_rmdir(path);
}
