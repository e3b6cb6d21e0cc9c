// Output files written through a temporary beside them, the list of this
// run's temporaries with the handlers that remove them on a termination
// signal, and the check of standard output at exit.
#include <ostrum/outputs.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

namespace {

constexpr char kTempTemplate[] = "stXXXXXX";
// The signals whose default action ends the process and that a handler can
// catch: the run removes its temporaries on each of them. Left out are the
// faults of the program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS), which only the assembler catches, and SIGXFSZ, which every
// writing program ignores so that a write past the size limit fails as the
// write it is. The real-time signals end the process too and are added where
// the set is built.
constexpr int kTerminationSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// The kernel's own limit on links followed while resolving one name.
constexpr int kMostLinks = 40;

// The list the signal handlers walk. It is changed only while the termination
// signals are held off, so a handler always sees it whole; the handler reads
// it and makes only system calls that are safe there.
struct temp_slot {
  char *path;
  bool directory;
};
temp_slot *slots = nullptr;
size_t slot_count = 0;
size_t slot_capacity = 0;
bool hooks_installed = false;

// Every termination signal: the fixed list and the real-time signals.
sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
#endif
  return set;
}

// Holds the termination signals off for a scope.
class signals_held {
 public:
  signals_held() {
    sigset_t set = termination_signals();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

 private:
  sigset_t saved_;
};

// Safe in a signal handler: lstat, unlink and rmdir only. A name that is no
// longer an ordinary file (something else took it) is left alone.
void remove_now(const temp_slot &slot) {
  if (slot.directory) {
    rmdir(slot.path);
    return;
  }
  struct stat st;
  if (lstat(slot.path, &st) == 0 && S_ISREG(st.st_mode)) unlink(slot.path);
}

extern "C" void remove_temporaries_on_signal(int signal_number) {
  int saved_errno = errno;
  ostrum_temp_remove_all_now();
  // The default action then ends the process as the signal would have, so the
  // caller sees the usual status of a run stopped by it.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

void remove_temporaries_at_exit() {
  signals_held hold;
  while (slot_count > 0) {
    temp_slot slot = slots[--slot_count];
    remove_now(slot);
    std::free(slot.path);
  }
}

void install_hooks() {
  hooks_installed = true;
  ostrum_on_exit(remove_temporaries_at_exit);
  struct sigaction action {};
  action.sa_handler = remove_temporaries_on_signal;
  action.sa_mask = termination_signals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&action.sa_mask, signal_number) != 1) continue;
    struct sigaction old {};
    // Only a signal at its default action is taken: one the run was started
    // with ignored (nohup, a background job) or that the program ignores
    // itself (SIGPIPE in the copier) stays ignored, and a handler the
    // program put in before stays its own.
    if (sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

// Under signals_held.
void record_held(const char *path, bool directory) {
  if (!hooks_installed) install_hooks();
  if (slot_count == slot_capacity) {
    size_t capacity = slot_capacity ? slot_capacity * 2 : 16;
    slots = static_cast<temp_slot *>(ostrum_realloc(slots, capacity * sizeof(temp_slot)));
    slot_capacity = capacity;
  }
  slots[slot_count] = {ostrum_strdup(path), directory};
  ++slot_count;
}

// Takes the newest record of path off the list; false when there is none.
bool forget_held(const char *path, temp_slot *taken) {
  for (size_t i = slot_count; i-- > 0;) {
    if (std::strcmp(slots[i].path, path) == 0) {
      *taken = slots[i];
      std::memmove(slots + i, slots + i + 1, (slot_count - i - 1) * sizeof(temp_slot));
      --slot_count;
      return true;
    }
  }
  return false;
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// 0 when everything written to stream reached its file, else the reason. A
// write that failed earlier (the caller's own flush) has dropped its bytes,
// so the last flush may find nothing left to fail on: the reason is then the
// one that write left in errno, when it is one a write gives.
int stream_failure(FILE *stream) {
  int earlier = errno;
  errno = 0;
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return 0;
  if (errno != 0) return errno;
  // The failed write may lie far back, its errno long overwritten. An empty
  // write still finds a descriptor that cannot be written at all (closed, or
  // held by the null device opened for reading) and gives its real reason.
  int fd = fileno(stream);
  if (fd >= 0 && write(fd, "", 0) < 0) return errno;
  switch (earlier) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE:
    case EBADF:
    case EROFS:
    case EIO: return earlier;
    default: return EIO;
  }
}

// The folder of path resolved, with its last name: two names not yet taken
// land on one file when these agree. A folder that cannot be resolved keeps
// its text (no output can be created there anyway).
std::string resolved_destination(const std::string &path) {
  std::string folder = directory_of(path);
  std::string base = path.substr(folder.size());
  if (folder.empty()) folder.assign(1, '.');
  char *real = realpath(folder.c_str(), nullptr);
  std::string out = real ? std::string(real) : folder;
  std::free(real);
  return out + "/" + base;
}

// The landing of an output name, as ostrum_output_plan gives it.
std::string landing_of(const char *name) {
  char *landing = nullptr;
  ostrum_output_plan(name, &landing);
  std::string out = landing;
  std::free(landing);
  return out;
}

bool check_at_exit = false;
bool standard_output_failed = false;

void check_standard_output_hook() { ostrum_standard_output_sound(); }

}  // namespace

ostrum_output_way ostrum_output_plan(const char *name, char **landing) {
  std::string current = name;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      *landing = ostrum_strdup(current.c_str());
      return errno == ENOENT ? OSTRUM_OUTPUT_REPLACE : OSTRUM_OUTPUT_REFUSED;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == kMostLinks) {
        *landing = ostrum_strdup(current.c_str());
        errno = ELOOP;
        return OSTRUM_OUTPUT_REFUSED;
      }
      char target[PATH_MAX];
      ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
      if (length < 0) {
        *landing = ostrum_strdup(current.c_str());
        return OSTRUM_OUTPUT_REFUSED;
      }
      std::string next(target, static_cast<size_t>(length));
      current = next[0] == '/' ? next : directory_of(current) + next;
      continue;
    }
    *landing = ostrum_strdup(current.c_str());
    if (S_ISREG(st.st_mode)) return OSTRUM_OUTPUT_REPLACE;
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return OSTRUM_OUTPUT_REFUSED;
    }
    return OSTRUM_OUTPUT_DIRECT;
  }
}

bool ostrum_output_same_file(const char *a, const char *b) {
  struct stat sa, sb;
  const bool has_a = stat(a, &sa) == 0, has_b = stat(b, &sb) == 0;
  if (has_a && has_b) return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (has_a || has_b) return false;
  return resolved_destination(landing_of(a)) == resolved_destination(landing_of(b));
}

char *ostrum_temp_create_beside(const char *path, bool directory, int *fd) {
  std::string name = directory_of(path ? path : "") + kTempTemplate;
  char *text = ostrum_strdup(name.c_str());
  signals_held hold;
  int descriptor = -1;
  bool made = directory ? mkdtemp(text) != nullptr : (descriptor = mkostemp(text, O_CLOEXEC)) >= 0;
  if (!made) {
    int error = errno;
    std::free(text);
    errno = error;
    return nullptr;
  }
  record_held(text, directory);
  if (fd)
    *fd = directory ? -1 : descriptor;
  else if (descriptor >= 0)
    close(descriptor);
  return text;
}

char *ostrum_temp_file_recorded(const char *suffix) {
  signals_held hold;
  // A failure ends the run in ostrum_temp_file itself.
  char *name = ostrum_temp_file(suffix);
  record_held(name, false);
  return name;
}

int ostrum_make_unique_file_recorded(char *tmpl, int suffix_length) {
  signals_held hold;
  int fd = ostrum_make_unique_file(tmpl, suffix_length);
  if (fd >= 0) record_held(tmpl, false);
  return fd;
}

void ostrum_temp_remove_all_now() {
  for (size_t i = slot_count; i-- > 0;) remove_now(slots[i]);
}

void ostrum_temp_record(const char *path, bool directory) {
  signals_held hold;
  record_held(path, directory);
}

void ostrum_temp_forget(const char *path) {
  signals_held hold;
  temp_slot taken;
  if (forget_held(path, &taken)) std::free(taken.path);
}

void ostrum_temp_remove(const char *path) {
  signals_held hold;
  temp_slot taken;
  if (forget_held(path, &taken)) {
    remove_now(taken);
    std::free(taken.path);
    return;
  }
  // Not listed: a file or directory of this run all the same.
  struct stat st;
  if (lstat(path, &st) == 0) remove_now({const_cast<char *>(path), S_ISDIR(st.st_mode)});
}

int ostrum_temp_commit(const char *temp, const char *landing) {
  // The temporary was made 0600. An existing file also keeps its owner and
  // group where this process may give them (a failure leaves the new file
  // owned by the caller).
  struct stat st;
  mode_t mode;
  if (stat(landing, &st) == 0) {
    mode = st.st_mode & 0777;
    if (chown(temp, st.st_uid, st.st_gid) != 0) {
      // Not permitted: the replacement stays the caller's.
    }
  } else {
    mode_t mask = umask(0);
    umask(mask);
    struct stat written;
    mode_t execute = stat(temp, &written) == 0 ? (written.st_mode & 0111) : 0;
    mode = (0666 | execute) & ~mask;
  }
  return ostrum_temp_commit_mode(temp, landing, mode);
}

int ostrum_temp_commit_mode(const char *temp, const char *landing, unsigned mode) {
  chmod(temp, static_cast<mode_t>(mode));
  // rename() replaces the old file in one step, so it is never deleted first.
  if (rename(temp, landing) != 0) {
    int error = errno;
    ostrum_temp_remove(temp);
    errno = error;
    return -1;
  }
  ostrum_temp_forget(temp);
  return 0;
}

bool ostrum_output_open(ostrum_output_file *file, const char *name) {
  *file = ostrum_output_file{nullptr, nullptr, nullptr};
  char *landing = nullptr;
  ostrum_output_way way = ostrum_output_plan(name, &landing);
  int error = errno;
  if (way == OSTRUM_OUTPUT_REFUSED) {
    std::free(landing);
    errno = error;
    return false;
  }
  if (way == OSTRUM_OUTPUT_DIRECT) {
    file->stream = std::fopen(landing, "we");
    error = errno;
    std::free(landing);
    errno = error;
    return file->stream != nullptr;
  }
  int fd = -1;
  char *temp = ostrum_temp_create_beside(landing, false, &fd);
  if (!temp) {
    error = errno;
    std::free(landing);
    errno = error;
    return false;
  }
  file->stream = fdopen(fd, "w");
  if (!file->stream) {
    error = errno;
    close(fd);
    ostrum_temp_remove(temp);
    std::free(temp);
    std::free(landing);
    errno = error;
    return false;
  }
  file->temp = temp;
  file->landing = landing;
  return true;
}

namespace {
// Forgets the file's temporary, removing it first unless it was just put in place.
void release_temporary(ostrum_output_file *file, bool remove) {
  if (remove && file->temp) ostrum_temp_remove(file->temp);
  std::free(file->temp);
  std::free(file->landing);
  file->temp = file->landing = nullptr;
}
}  // namespace

bool ostrum_output_finish(ostrum_output_file *file) {
  if (!file->stream) return true;
  int error = stream_failure(file->stream);
  bool sound = error == 0;
  if (std::fclose(file->stream) != 0 && sound) {
    sound = false;
    error = errno;
  }
  file->stream = nullptr;
  // What was lost is never put in place: the temporary goes now, and a later
  // close has nothing to rename.
  if (!sound) release_temporary(file, true);
  errno = error;
  return sound;
}

long ostrum_output_close_all(ostrum_output_file *files, size_t count, bool keep) {
  long failed = -1;
  int error = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!ostrum_output_finish(&files[i]) && failed < 0) {
      failed = static_cast<long>(i);
      error = errno;
    }
  }
  signals_held hold;
  for (size_t i = 0; i < count; ++i) {
    ostrum_output_file *file = &files[i];
    // A commit removes its temporary itself when the rename fails.
    bool committing = file->temp && keep && failed < 0;
    if (committing && ostrum_temp_commit(file->temp, file->landing) != 0) {
      failed = static_cast<long>(i);
      error = errno;
    }
    release_temporary(file, !committing);
  }
  errno = error;
  return failed;
}

bool ostrum_output_close(ostrum_output_file *file, bool keep) {
  return ostrum_output_close_all(file, 1, keep) < 0;
}

void ostrum_ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

void ostrum_check_standard_output_at_exit() {
  if (check_at_exit) return;
  check_at_exit = true;
  ostrum_on_exit(check_standard_output_hook);
}

bool ostrum_standard_output_sound() {
  if (standard_output_failed) return false;
  int error = stream_failure(stdout);
  if (error == 0) return true;
  standard_output_failed = true;
  const char *program = ostrum_program_name();
  std::fprintf(stderr, "%s%sstdout: %s\n", program, *program ? ": " : "",
               ostrum_strerror(error));
  return false;
}

bool ostrum_standard_output_failed() { return standard_output_failed; }

void ostrum_hold_standard_descriptors() {
  for (int number = 0; number <= 2; ++number) {
    if (fcntl(number, F_GETFD) != -1 || errno != EBADF) continue;
    // The root folder stands in where there is no null device: it cannot be
    // written either, and reading it fails too.
    int flags = (number == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY;
    int held = open("/dev/null", flags);
    if (held < 0) held = open("/", O_RDONLY | O_DIRECTORY);
    // The lowest free number is this one, the ones below being taken.
    if (held >= 0 && held != number) {
      dup2(held, number);
      close(held);
    }
  }
}
