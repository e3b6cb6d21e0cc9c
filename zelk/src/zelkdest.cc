// The files a link writes and how they reach their names (see zelkdest.h): temporaries
// beside ordinary files, special files left in place, the identities of the inputs no
// output may replace, and the removal of temporaries on an interrupting signal.
#include "zelk/zelkdest.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/alloc.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

#include "zelk/zelk.h"

namespace {

// The temporaries that exist now, read by the signal handler: a name is entered once its
// file exists and cleared once it is renamed or removed, each change with the signals held.
constexpr int kSlots = 8;
char *volatile temp_slots[kSlots];

// The files the link read, by device and inode.
std::vector<std::pair<dev_t, ino_t>> input_identities;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds the cleanup signals while the list of temporaries changes.
struct signals_held {
  sigset_t old;
  signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

void cleanup_handler(int sig) {
  // Only what is safe in a handler: unlink names recorded in advance, then die by the signal.
  int saved = errno;
  for (int i = 0; i < kSlots; ++i)
    if (char *name = temp_slots[i]) unlink(name);
  signal(sig, SIG_DFL);
  errno = saved;
  raise(sig);
}

// The file a replacement of `name` lands on: a symbolic link is followed to the file it
// names, so the link stays; anything else is the name itself.
char *replacement_target(const char *name) {
  struct stat st;
  if (lstat(name, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char *real = realpath(name, nullptr)) {
      char *copy = ostrum_strdup(real);
      std::free(real);
      return copy;
    }
  }
  return ostrum_strdup(name);
}

// Makes ".BASE.zelkPID-N.tmp" in `dir` (which ends in '/' or is empty), O_EXCL and 0600,
// and enters it in the list; its name in d->temp and its descriptor, or -1 with errno set.
int make_temp(zelk_dest *d, const std::string &dir, const char *base) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "." + base + ".zelk" + std::to_string(static_cast<long>(getpid())) + "-" +
                       std::to_string(attempt) + ".tmp";
    signals_held held;
    int slot = 0;
    while (slot < kSlots && temp_slots[slot]) ++slot;
    if (slot == kSlots) {
      errno = EMFILE;
      return -1;
    }
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      d->temp = ostrum_strdup(name.c_str());
      d->slot = slot;
      temp_slots[slot] = d->temp;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Takes the temporary out of the list (its file renamed or removed) and frees its name;
// the output is done with.
void forget_temp(zelk_dest *d) {
  std::free(d->target);
  d->target = nullptr;
  if (!d->temp) return;
  {
    signals_held held;
    if (d->slot >= 0) temp_slots[d->slot] = nullptr;
    d->slot = -1;
  }
  std::free(d->temp);
  d->temp = nullptr;
}

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the temporary into the special file; false with errno set.
bool copy_into_target(const zelk_dest *d) {
  int in = open(d->temp, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(d->target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (out < 0) {
    int e = errno;
    close(in);
    errno = e;
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(out, buffer, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  int e = errno;
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  errno = e;
  return ok;
}

void report_write_failure(const char *name, int error) {
  diag_print("%X%P: error writing %s: %s\n", name, ostrum_strerror(error));
}

// The folder of `path` made absolute, with its last name: two names not yet taken are the
// same destination when these agree.
std::string canonical_destination(const char *path) {
  const char *base = ostrum_basename(path);
  std::string dir(path, static_cast<size_t>(base - path));
  if (dir.empty()) dir = ".";
  char *real = realpath(dir.c_str(), nullptr);
  std::string out = real ? std::string(real) : dir;
  std::free(real);
  return out + "/" + base;
}

}  // namespace

int zelk_dest_open(zelk_dest *d, const char *name, bool read_back) {
  d->name = name;
  d->target = replacement_target(name);
  d->temp = nullptr;
  d->copy_at_end = false;
  d->slot = -1;
  struct stat st;
  if (stat(d->target, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (!read_back) return open(d->target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    d->copy_at_end = true;
    std::string dir = ostrum_temp_dir();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return make_temp(d, dir, ostrum_basename(d->target));
  }
  const char *base = ostrum_basename(d->target);
  return make_temp(d, std::string(d->target, static_cast<size_t>(base - d->target)), base);
}

FILE *zelk_dest_fopen(zelk_dest *d, const char *name) {
  int fd = zelk_dest_open(d, name, false);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f) {
    int e = errno;
    close(fd);
    zelk_dest_discard(d);
    errno = e;
  }
  return f;
}

bool zelk_dest_fclose(zelk_dest *d, FILE *stream) {
  bool failed = std::fflush(stream) != 0 || std::ferror(stream);
  int error = errno;
  if (std::fclose(stream) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) report_write_failure(d->name, error ? error : EIO);
  return !failed;
}

bool zelk_dest_commit(zelk_dest *d, unsigned mode) {
  if (!d->temp) {
    forget_temp(d);
    return true;
  }
  bool ok;
  if (d->copy_at_end) {
    ok = copy_into_target(d);
    int e = errno;
    unlink(d->temp);
    errno = e;
  } else {
    chmod(d->temp, static_cast<mode_t>(mode));
    ok = rename(d->temp, d->target) == 0;
    if (!ok) {
      int e = errno;
      unlink(d->temp);
      errno = e;
    }
  }
  if (!ok) report_write_failure(d->name, errno);
  forget_temp(d);
  return ok;
}

void zelk_dest_discard(zelk_dest *d) {
  if (d->temp) ostrum_unlink_regular(d->temp);
  forget_temp(d);
}

bool zelk_dest_replaces(const zelk_dest *d) { return d->temp && !d->copy_at_end; }

void zelk_note_input_identity(const char *path, int fd) {
  struct stat st;
  if (fd >= 0 ? fstat(fd, &st) != 0 : stat(path, &st) != 0) return;
  if (!S_ISREG(st.st_mode)) return;
  for (const auto &id : input_identities)
    if (id.first == st.st_dev && id.second == st.st_ino) return;
  input_identities.emplace_back(st.st_dev, st.st_ino);
}

bool zelk_dest_is_input(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (const auto &id : input_identities)
    if (id.first == st.st_dev && id.second == st.st_ino) return true;
  return false;
}

bool zelk_dest_same(const char *path, const char *other) {
  struct stat a, b;
  bool has_a = stat(path, &a) == 0, has_b = stat(other, &b) == 0;
  if (has_a && has_b) return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (has_a || has_b) return false;
  char *ta = replacement_target(path), *tb = replacement_target(other);
  bool same = canonical_destination(ta) == canonical_destination(tb);
  std::free(ta);
  std::free(tb);
  return same;
}

void zelk_install_signal_cleanup() {
  for (int s : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = cleanup_handler;
    sigemptyset(&act.sa_mask);
    for (int t : kCleanupSignals) sigaddset(&act.sa_mask, t);
    sigaction(s, &act, nullptr);
  }
}
