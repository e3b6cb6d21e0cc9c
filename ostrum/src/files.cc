// Named input files read only when they are ordinary files.
#include <ostrum/files.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostrum/outputs.h>
#include <ostrum/text.h>

namespace {

void set_fault(ostrum_file_fault *fault, ostrum_file_fault value) {
  if (fault) *fault = value;
}

}  // namespace

bool ostrum_size_holds_contents(int fd, const struct stat *status) {
  if (!S_ISREG(status->st_mode) || status->st_size != 0) return true;
  // A file of the kernel's (a process's page map, a status file) reads 0 for
  // its size and may yield bytes without end: only a read tells it from an
  // empty file. One that yields anything is no file whose size bounds what
  // a reader takes from it. One whose read fails (a process's memory answers
  // EIO) is left to its reader, which then reports the failed read with its
  // reason, naming the file (and the archive, for a member), rather than
  // calling it no ordinary file.
  char probe[8];
  ssize_t n;
  int saved = errno;
  do {
    n = pread(fd, probe, sizeof probe, 0);
  } while (n < 0 && errno == EINTR);
  errno = saved;
  return n <= 0;
}

namespace {

// Refuses what is no ordinary file, with the fault and errno its kind gives: -1.
int refuse_kind(mode_t mode, ostrum_file_fault *fault) {
  bool folder = S_ISDIR(mode);
  set_fault(fault, folder ? OSTRUM_FILE_FAULT_DIRECTORY : OSTRUM_FILE_FAULT_SPECIAL);
  errno = folder ? EISDIR : EINVAL;
  return -1;
}

// What a descriptor just opened is, looked at again: fd when it is an ordinary
// file whose size holds its contents (st its status), otherwise -1 with fd
// closed.
int keep_if_ordinary(int fd, struct stat *st, ostrum_file_fault *fault) {
  if (fstat(fd, st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(st->st_mode) || !ostrum_size_holds_contents(fd, st)) {
    close(fd);
    return refuse_kind(st->st_mode, fault);
  }
  return fd;
}

// fd, an ordinary file just opened without waiting and found to be st, made
// ready: an ordinary file never blocks, and the flag only matters to streams
// that would take EAGAIN for an error. The open set no other status flag, so
// clearing them all clears that one, in one call.
int ordinary_opened(int fd, const struct stat &st, ostrum_file_fault *fault, struct stat *status) {
  fcntl(fd, F_SETFL, 0);
  set_fault(fault, OSTRUM_FILE_FAULT_NONE);
  if (status != nullptr) *status = st;
  return fd;
}

// access is O_RDONLY or O_RDWR.
int open_ordinary(const char *path, int access, ostrum_file_fault *fault, struct stat *status = nullptr) {
  set_fault(fault, OSTRUM_FILE_FAULT_SYSTEM);
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  // Looked at before it is opened, so that no device is opened at all (an
  // open alone may act on one); non-blocking, so that a FIFO put in its place
  // since answers at once instead of holding the run in open(); and what was
  // opened is looked at again.
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return refuse_kind(st.st_mode, fault);
  int fd = open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (keep_if_ordinary(fd, &st, fault) < 0) return -1;
  return ordinary_opened(fd, st, fault, status);
}

// A stream over fd, which it then owns; the descriptor is closed when no
// stream can be made (a negative fd, from a failed open, passes through).
FILE *stream_over(int fd, const char *mode, ostrum_file_fault *fault) {
  if (fd < 0) return nullptr;
  FILE *stream = fdopen(fd, mode);
  if (!stream) {
    int saved = errno;
    close(fd);
    errno = saved;
    set_fault(fault, OSTRUM_FILE_FAULT_SYSTEM);
  }
  return stream;
}

FILE *fopen_ordinary(const char *path, int access, ostrum_file_fault *fault) {
  return stream_over(open_ordinary(path, access, fault), access == O_RDWR ? "r+" : "r", fault);
}

}  // namespace

int ostrum_open_ordinary(const char *path, ostrum_file_fault *fault) { return open_ordinary(path, O_RDONLY, fault); }

int ostrum_open_ordinary_status(const char *path, ostrum_file_fault *fault, struct stat *status) {
  return open_ordinary(path, O_RDONLY, fault, status);
}

namespace {

int open_checked_place(const ostrum_edit_place *place, int access, ostrum_file_fault *fault, struct stat *status) {
  set_fault(fault, OSTRUM_FILE_FAULT_SYSTEM);
  if (!place->found || place->folder < 0) {
    errno = ENOENT;
    return -1;
  }
  // What the check found is judged before anything is opened (an open alone
  // may act on a device), and the open goes through the folder the check
  // reached, without following a link at the last part and without waiting
  // for a FIFO: whatever was put at the name since is never what is opened.
  if (!S_ISREG(place->file->st_mode) || place->way != OSTRUM_OUTPUT_REPLACE)
    return refuse_kind(place->file->st_mode, fault);
  int fd = openat(place->folder, place->base, access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // A link put at the last part since: not the file checked.
    if (errno == ELOOP) errno = ESTALE;
    return -1;
  }
  struct stat st;
  if (keep_if_ordinary(fd, &st, fault) < 0) return -1;
  if (st.st_dev != place->file->st_dev || st.st_ino != place->file->st_ino) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return ordinary_opened(fd, st, fault, status);
}

bool same_folder_descriptor(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// How often another file found at a checked name is checked anew before the
// open gives up: each time means another run put its result there since.
constexpr int kEditRechecks = 8;

}  // namespace

int ostrum_edit_place_open(ostrum_edit_place *place, int access, ostrum_file_fault *fault, struct stat *status) {
  for (int attempt = 0;; ++attempt) {
    int fd = open_checked_place(place, access, fault, status);
    if (fd >= 0 || errno != ESTALE || place->name == nullptr || attempt == kEditRechecks) return fd;
    // Another file stands at the name than the one checked: most often the
    // result of another edit of the same file, renamed over it meanwhile.
    // The name is checked anew, with every rule, and the fresh check is
    // taken only when it reaches the very folder the first one did (where
    // this run's temporary may already lie) the same way; anything else
    // stays a refusal.
    ostrum_edit_place fresh;
    ostrum_output_way way = ostrum_edit_place_check(place->name, &fresh);
    if (way != place->way || !fresh.found || !same_folder_descriptor(fresh.folder, place->folder)) {
      ostrum_edit_place_release(&fresh);
      errno = ESTALE;
      return -1;
    }
    ostrum_edit_place_release(place);
    *place = fresh;
  }
}

int ostrum_open_ordinary_update(const char *path, ostrum_file_fault *fault) {
  set_fault(fault, OSTRUM_FILE_FAULT_SYSTEM);
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  // An edit in place follows a link only as the rule for links allows, and
  // writes only the very file that rule was checked on: the file is opened
  // through the folder the check reached, without following a link at its
  // last part, and taken only when it is the file the check found.
  // Another file found at the name than the one checked: the name is checked anew.
  for (int attempt = 0;; ++attempt) {
    ostrum_edit_place place;
    ostrum_output_way way = ostrum_edit_place_check(path, &place);
    int error = place.error;
    int fd = -1;
    if (way == OSTRUM_OUTPUT_FOREIGN_LINK) {
      error = EPERM;
    } else if (way == OSTRUM_OUTPUT_REFUSED && !place.found) {
      // error as the plan left it
    } else if (!place.found) {
      error = ENOENT;
    } else {
      fd = ostrum_edit_place_open(&place, O_RDWR, fault, nullptr);
      error = errno;
    }
    if (way == OSTRUM_OUTPUT_REFUSED && error == EISDIR) set_fault(fault, OSTRUM_FILE_FAULT_DIRECTORY);
    ostrum_edit_place_release(&place);
    if (fd < 0 && error == ESTALE && attempt < 2) continue;
    errno = error;
    return fd;
  }
}

FILE *ostrum_fopen_ordinary(const char *path, ostrum_file_fault *fault) {
  return fopen_ordinary(path, O_RDONLY, fault);
}

FILE *ostrum_fopen_ordinary_update(const char *path, ostrum_file_fault *fault) {
  return stream_over(ostrum_open_ordinary_update(path, fault), "r+", fault);
}

bool ostrum_read_ordinary_file(const char *path, char **data, size_t *size, ostrum_file_fault *fault) {
  *data = nullptr;
  *size = 0;
  int fd = ostrum_open_ordinary(path, fault);
  if (fd < 0) return false;
  auto fail = [&](int error) {
    close(fd);
    set_fault(fault, OSTRUM_FILE_FAULT_SYSTEM);
    errno = error;
    return false;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) >= SIZE_MAX) return fail(EFBIG);
  size_t want = static_cast<size_t>(st.st_size);
  auto *block = static_cast<char *>(std::malloc(want + 1));
  if (!block) return fail(ENOMEM);
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(fd, block + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      std::free(block);
      return fail(saved);
    }
    // A file cut while it is read ends where it now ends.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  block[got] = '\0';
  *data = block;
  *size = got;
  set_fault(fault, OSTRUM_FILE_FAULT_NONE);
  return true;
}

const char *ostrum_file_fault_text(ostrum_file_fault fault, int error) {
  switch (fault) {
    case OSTRUM_FILE_FAULT_DIRECTORY:
      return "is a directory";
    case OSTRUM_FILE_FAULT_SPECIAL:
      return "is not an ordinary file";
    default:
      return ostrum_strerror(error);
  }
}
