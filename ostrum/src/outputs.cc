// Output files written through a temporary beside them, the list of this
// run's temporaries with the handlers that remove them on a termination
// signal, and the check of standard output at exit.
#include <ostrum/outputs.h>

#include <fcntl.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/path.h>
#include <ostrum/text.h>

namespace {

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
// it and makes only system calls that are safe there. Each temporary is
// reached through a descriptor of the folder it was made in, never by its
// name from the current folder: a folder renamed away and replaced by a link
// meanwhile still leads to the temporary, not into the link's folder.
struct temp_slot {
  char *path;        // the name as the run shows it (and looks it up by)
  const char *name;  // its last part, within the folder
  int folder;        // descriptor of the folder (a shared descriptor, below)
  int fd;            // the descriptor its creation returned, held for the commit; -1 if none
  dev_t device;      // the identity it was made with; 0 when not known
  ino_t inode;
  bool directory;
};
temp_slot *slots = nullptr;
size_t slot_count = 0;
size_t slot_capacity = 0;
bool hooks_installed = false;

// Descriptors the list holds, each with the count of its users: a folder of
// many temporaries (the member folder of an archive copy) is held once.
struct held_descriptor {
  int fd;
  size_t users;
};
held_descriptor *held = nullptr;
size_t held_count = 0;
size_t held_capacity = 0;

// Under signals_held. Takes one more use of fd when the list holds it
// already; otherwise takes fd itself over.
void hold_descriptor(int fd) {
  for (size_t i = 0; i < held_count; ++i)
    if (held[i].fd == fd) {
      ++held[i].users;
      return;
    }
  if (held_count == held_capacity) {
    size_t capacity = held_capacity ? held_capacity * 2 : 8;
    held = static_cast<held_descriptor *>(ostrum_realloc(held, capacity * sizeof(held_descriptor)));
    held_capacity = capacity;
  }
  held[held_count++] = {fd, 1};
}

bool descriptor_held(int fd) {
  for (size_t i = 0; i < held_count; ++i)
    if (held[i].fd == fd) return true;
  return false;
}

// Under signals_held: one use of fd less; the last closes it.
void release_descriptor(int fd) {
  if (fd < 0) return;
  for (size_t i = 0; i < held_count; ++i) {
    if (held[i].fd != fd) continue;
    if (--held[i].users == 0) {
      close(fd);
      held[i] = held[--held_count];
    }
    return;
  }
}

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

// The holds on the termination signals: nested scopes, and the one a
// finished rename keeps (kept_after_commit) so that a run whose outputs are
// all in place ends as the success it is, whatever signal comes after.
int hold_depth = 0;
sigset_t mask_before_hold;
bool kept_after_commit = false;

void hold_begin() {
  if (hold_depth++ == 0) {
    sigset_t set = termination_signals();
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
  }
}

void hold_end() {
  if (--hold_depth == 0) sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

// Holds the termination signals off for a scope.
class signals_held {
 public:
  signals_held() { hold_begin(); }
  ~signals_held() { hold_end(); }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;
};

// Safe in a signal handler: fstatat and unlinkat on the folder's descriptor
// only. A name that is no longer the file this run made (something else took
// it) is left alone.
void remove_now(const temp_slot &slot) {
  struct stat st;
  if (fstatat(slot.folder, slot.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (slot.inode != 0 ? (st.st_dev != slot.device || st.st_ino != slot.inode)
                      : !(slot.directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
    return;
  unlinkat(slot.folder, slot.name, slot.directory ? AT_REMOVEDIR : 0);
}

// Under signals_held: the slot's descriptors go back and its text is freed.
void release_slot(temp_slot &slot) {
  release_descriptor(slot.fd);
  release_descriptor(slot.folder);
  std::free(slot.path);
  slot.path = nullptr;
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
    release_slot(slot);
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

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder part of path opened as a folder (the current one for a bare
// name); -1 with errno. Under signals_held. A folder the list holds a
// descriptor of already is answered with that descriptor, so the many
// members of one folder hold one descriptor between them.
int open_checked_folder(const std::string &text);

int open_folder_of(const char *path) {
  // Every link on the way is followed only as the rule for shared sticky
  // folders allows (walk_folder, below).
  int fd = open_checked_folder(directory_of(path));
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0) return fd;
  for (size_t i = 0; i < held_count; ++i) {
    struct stat st;
    if (fstat(held[i].fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == opened.st_dev &&
        st.st_ino == opened.st_ino) {
      close(fd);
      return held[i].fd;
    }
  }
  return fd;
}

// Under signals_held. Lists path, whose last part lies in the folder open as
// folder (the list takes that descriptor over, or one more use of it) and
// whose creation descriptor is fd (taken over too; -1 for none).
void record_held(const char *path, int folder, int fd, bool directory) {
  if (!hooks_installed) install_hooks();
  if (slot_count == slot_capacity) {
    size_t capacity = slot_capacity ? slot_capacity * 2 : 16;
    slots = static_cast<temp_slot *>(ostrum_realloc(slots, capacity * sizeof(temp_slot)));
    slot_capacity = capacity;
  }
  temp_slot slot{};
  slot.path = ostrum_strdup(path);
  slot.name = ostrum_basename(slot.path);
  slot.folder = folder;
  slot.fd = fd;
  slot.directory = directory;
  struct stat st;
  if (fd >= 0 ? fstat(fd, &st) == 0 : fstatat(folder, slot.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    slot.device = st.st_dev;
    slot.inode = st.st_ino;
  }
  hold_descriptor(folder);
  if (fd >= 0) hold_descriptor(fd);
  slots[slot_count++] = slot;
}

// Under signals_held: the newest record of path, or null.
temp_slot *find_held(const char *path) {
  for (size_t i = slot_count; i-- > 0;)
    if (std::strcmp(slots[i].path, path) == 0) return &slots[i];
  return nullptr;
}

// Takes the newest record of path off the list; false when there is none.
bool forget_held(const char *path, temp_slot *taken) {
  temp_slot *slot = find_held(path);
  if (!slot) return false;
  *taken = *slot;
  size_t i = static_cast<size_t>(slot - slots);
  std::memmove(slots + i, slots + i + 1, (slot_count - i - 1) * sizeof(temp_slot));
  --slot_count;
  return true;
}

// A name for a new temporary: "st" and six characters, different at every call.
uint64_t name_counter = 0;
void next_temp_name(char out[9]) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (name_counter == 0) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    name_counter = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
                   (static_cast<uint64_t>(getpid()) << 40) ^ 0x9e3779b97f4a7c15u;
  }
  // A step of the 64-bit mixing generator: successive names share nothing.
  name_counter += 0x9e3779b97f4a7c15u;
  uint64_t v = name_counter;
  v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9u;
  v = (v ^ (v >> 27)) * 0x94d049bb133111ebu;
  v ^= v >> 31;
  out[0] = 's';
  out[1] = 't';
  for (int i = 2; i < 8; ++i) {
    out[i] = kAlphabet[v % 62];
    v /= 62;
  }
  out[8] = '\0';
}

// Creates name (null: a new "stXXXXXX") in the folder open as folder:
// exclusively, never through a link, a file 0600 open for reading and
// writing or a folder 0700 (opened too, so what is made in it is reached
// through it). Under signals_held. The descriptor, or -1 with errno; the
// name used in chosen.
int create_in(int folder, const char *name, bool directory, std::string *chosen) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char random[9];
    if (!name) next_temp_name(random);
    const char *taken = name ? name : random;
    int fd;
    if (directory) {
      if (mkdirat(folder, taken, 0700) != 0) {
        fd = -1;
      } else {
        fd = openat(folder, taken, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          int error = errno;
          unlinkat(folder, taken, AT_REMOVEDIR);
          errno = error;
        }
      }
    } else {
      fd = openat(folder, taken, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd >= 0) {
      *chosen = taken;
      return fd;
    }
    if (name || errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The text a temporary is shown and looked up by: its folder's text and its name.
std::string joined(const char *folder_text, const std::string &name) {
  if (!folder_text || !*folder_text) return name;
  std::string out = folder_text;
  if (out.back() != '/') out += '/';
  return out + name;
}

// Under signals_held: makes and lists a temporary in the folder open as
// folder (taken over by the list). The text of its name, or null with errno
// (the folder closed).
char *make_temporary(int folder, const char *folder_text, const char *name, bool directory, int *fd) {
  std::string chosen;
  int descriptor = create_in(folder, name, directory, &chosen);
  if (descriptor < 0) {
    int error = errno;
    if (!descriptor_held(folder)) close(folder);
    errno = error;
    return nullptr;
  }
  std::string path = joined(folder_text, chosen);
  // The list keeps the descriptor the creation returned, for the commit and
  // for a folder's own temporaries; the caller gets a second one of the same
  // open file (never a second open of the name).
  int given = -1;
  if (fd && !directory) {
    given = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (given < 0) {
      int error = errno;
      unlinkat(folder, chosen.c_str(), 0);
      close(descriptor);
      if (!descriptor_held(folder)) close(folder);
      errno = error;
      return nullptr;
    }
  }
  record_held(path.c_str(), folder, descriptor, directory);
  if (fd) *fd = given;
  return ostrum_strdup(path.c_str());
}

// Whether the name in folder is still the file of slot.
bool still_ours(const temp_slot &slot) {
  struct stat st;
  if (fstatat(slot.folder, slot.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return slot.inode != 0 && st.st_dev == slot.device && st.st_ino == slot.inode && S_ISREG(st.st_mode);
}

// Whether name in folder is, without following a link, the file open as fd.
bool names_descriptor(int folder, const char *name, int fd) {
  struct stat there, held_file;
  return fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held_file) == 0 &&
         there.st_dev == held_file.st_dev && there.st_ino == held_file.st_ino;
}

// Whether the folder part of name is still the folder open as folder.
bool same_folder(const char *name, int folder) {
  std::string text = directory_of(name);
  if (text.empty()) text = ".";
  struct stat by_name, held_folder;
  return stat(text.c_str(), &by_name) == 0 && fstat(folder, &held_folder) == 0 &&
         by_name.st_dev == held_folder.st_dev && by_name.st_ino == held_folder.st_ino;
}

// Another run that puts its own file at the same name (ten edits of one
// archive at once) must not come between the look at the old file, the swap
// and the check after it: its swap would move this run's file into its own
// temporary's name, where neither run removes it, or this run's undo would
// put the old file back over the other's. So the runs take turns at a
// folder: an exclusive lock on it (flock, on a descriptor of its own) for
// those few calls. A holder that never lets go (anyone who may read the
// folder can lock it) costs at most this long, and the commit goes on
// without the lock.
constexpr int kFolderLockTries = 2000;  // a millisecond apart
class folder_turn {
 public:
  explicit folder_turn(int folder) {
    fd_ = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Anyone who may read a folder may hold its lock and never let go: once
    // a wait has run out, the run's later commits ask only once, so such a
    // lock costs a run one wait, not one for each file it writes.
    static bool waited_in_vain = false;
    const int tries = waited_in_vain ? 1 : kFolderLockTries;
    for (int attempt = 0; attempt < tries; ++attempt) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      // A file system without locks: nothing to wait for.
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (attempt + 1 == tries) {
        waited_in_vain = true;
        break;
      }
      struct timespec pause {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    close(fd_);
    fd_ = -1;
  }
  ~folder_turn() {
    if (fd_ >= 0) close(fd_);
  }
  folder_turn(const folder_turn &) = delete;
  folder_turn &operator=(const folder_turn &) = delete;

 private:
  int fd_ = -1;
};

// How many times the look and the swap are made again when the name came or
// went between them.
constexpr int kSwapTries = 8;

// Renames the slot's temporary over base in its folder in one step, so the
// old file is never deleted first. Whatever another user put at the
// temporary's name meanwhile (at the mode change, say) is what a rename
// moves, so the name is asked afterwards whether it is this run's file; when
// it is not, the rename is undone where the file system can swap two names
// (the old file back at its name, the other user's entry back at the
// temporary's) and the commit fails with EEXIST. What the swap brought to
// the temporary's name is what stood at base at that moment (not
// necessarily what the look found): that is what goes, as a rename over it
// would have taken it. 0, or the errno.
int rename_checked(const temp_slot &slot, const char *base) {
  folder_turn turn(slot.folder);
  enum class how { plain, swapped, fresh } done = how::plain;
  struct stat displaced {};
  int result = -1;
  for (int attempt = 0;; ++attempt) {
    struct stat old;
    const bool had_old = fstatat(slot.folder, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder at the name is never swapped away: the plain rename refuses it.
    result = had_old && S_ISDIR(old.st_mode)
                 ? (errno = EINVAL, -1)
                 : renameat2(slot.folder, slot.name, slot.folder, base, had_old ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (result == 0) {
      done = had_old ? how::swapped : how::fresh;
      break;
    }
    // The name came or went since the look: look again.
    if ((errno == EEXIST || (had_old && errno == ENOENT)) && attempt + 1 < kSwapTries) continue;
    if (errno == EINVAL || errno == ENOSYS || errno == EEXIST || (had_old && errno == ENOENT))
      // No swap on this file system (or the name never held still): the
      // plain rename, checked the same way.
      result = renameat(slot.folder, slot.name, slot.folder, base);
    break;
  }
  if (result != 0) return errno;
  if (done == how::swapped) {
    // No other run reaches the temporary's name, so what stands there now is
    // what the swap took from base.
    if (fstatat(slot.folder, slot.name, &displaced, AT_SYMLINK_NOFOLLOW) != 0) {
      displaced = {};
    } else if (S_ISDIR(displaced.st_mode)) {
      // A folder that took the name after the look goes back: a rename never
      // replaces a folder with a file.
      renameat2(slot.folder, slot.name, slot.folder, base, RENAME_EXCHANGE);
      return EISDIR;
    }
  }
  if (!names_descriptor(slot.folder, base, slot.fd)) {
    if (done == how::swapped)
      renameat2(slot.folder, slot.name, slot.folder, base, RENAME_EXCHANGE);
    else if (done == how::fresh)
      renameat2(slot.folder, base, slot.folder, slot.name, RENAME_NOREPLACE);
    return EEXIST;
  }
  if (done == how::swapped && displaced.st_ino != 0) {
    // What the swap took from base (the old file, or a file another run put
    // there after the look) now stands at the temporary's name: it goes, as
    // the rename over it would have taken it.
    struct stat there;
    if (fstatat(slot.folder, slot.name, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == displaced.st_dev &&
        there.st_ino == displaced.st_ino)
      unlinkat(slot.folder, slot.name, 0);
  }
  return 0;
}

// The permission bits and owner a temporary takes before it is renamed.
enum class commit_kind { fresh, in_place, given };

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Under signals_held. Sets the slot's file up as kind says and renames it
// over the last part of landing in the folder it was made in; the slot is
// then off the list. 0, or -1 with errno (the temporary removed).
int commit_held(const char *temp, const char *landing, commit_kind kind, unsigned given_mode) {
  temp_slot taken;
  if (!forget_held(temp, &taken)) {
    errno = ENOENT;
    return -1;
  }
  const char *base = ostrum_basename(landing);
  int error = 0;
  if (taken.fd < 0 || taken.directory || !still_ours(taken) || !same_folder(landing, taken.folder)) {
    // Not a file this run made and holds, its name now leads elsewhere, or
    // the output's folder is no longer the one the temporary was made in (it
    // was renamed, a link put in its place): nothing is renamed over any
    // output.
    error = ENOENT;
  } else {
    struct stat old {};
    bool has_old = fstatat(taken.folder, base, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    mode_t mode;
    if (kind == commit_kind::given) {
      mode = static_cast<mode_t>(given_mode);
    } else if (kind == commit_kind::in_place && has_old) {
      // The file edited keeps its owner and group where this process may give
      // them, and its permission bits, but for the write bits of group and
      // others on a file of another user: those never pass to what this run
      // wrote.
      if ((old.st_uid != geteuid() || old.st_gid != getegid()) &&
          fchown(taken.fd, old.st_uid, old.st_gid) != 0) {
        // Not permitted: the replacement stays the caller's.
      }
      mode = old.st_mode & 0777;
      if (old.st_uid != geteuid()) mode &= ~static_cast<mode_t>(022);
    } else {
      // A fresh output is the caller's, with the mode a new file gets.
      struct stat written;
      mode_t execute = fstat(taken.fd, &written) == 0 ? (written.st_mode & 0111) : 0;
      mode = (0666 | execute) & ~current_umask();
    }
    if (fchmod(taken.fd, mode) != 0) {
      // A file system without permission bits keeps the new file's own.
    }
    if (!still_ours(taken))
      error = ENOENT;
    else
      error = rename_checked(taken, base);
  }
  if (error != 0) remove_now(taken);
  release_slot(taken);
  if (error != 0) {
    errno = error;
    return -1;
  }
  // From the rename on, the outputs are in place: the signals stay held until
  // the run starts another output or ends.
  if (!kept_after_commit) {
    kept_after_commit = true;
    hold_begin();
  }
  return 0;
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

bool check_at_exit = false;
bool standard_output_failed = false;

void check_standard_output_hook() { ostrum_standard_output_sound(); }

}  // namespace

namespace {

// The text of the link the last refusal named (ostrum_refused_link).
std::string refused_link;
// The first link of another user's the last checked folder open followed
// (ostrum_untrusted_link).
std::string untrusted_link;
// The status of the file the last plan ended at, looked at without following
// a link there (ostrum_output_planned_file).
struct stat planned_file {};
bool planned_file_known = false;
// Where the file the last plan ended at lies, as that plan reached it: the
// folder (an O_PATH descriptor held here, -1 for none) and the
// file's last name part in it. Every step after the plan (the open of a
// device, the open of a file edited in place, its temporary and its rename)
// goes through this folder, never through the name again, so what is
// written is what the plan checked. through_proc: the part is one of the
// kernel's own links (/proc/self/fd/N), which only an open that follows it
// reaches.
int planned_folder = -1;
std::string planned_base;
bool planned_through_proc = false;

void forget_planned_folder() {
  if (planned_folder >= 0) close(planned_folder);
  planned_folder = -1;
  planned_base.clear();
  planned_through_proc = false;
}

// A link of the user running or of root: one nobody else could have put there
// for this run to write through.
bool owner_trusted(uid_t owner) { return owner == geteuid() || owner == 0; }

// A folder anyone may write and only owners may delete from, as /tmp is: the
// links in it are followed only as the kernel's rule for protected links
// says, whatever the machine's setting of that rule.
bool shared_sticky(const struct stat &folder) {
  return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// Whether a folder lies on the process file system, whose links (a
// descriptor's /proc/self/fd/N, /proc/self) are the kernel's own and lead
// where their text cannot say (a pipe, a deleted file).
bool on_proc(int folder) {
  struct statfs fs;
  return fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The link a look at name in folder found (st, from fstatat without
// following it), held open (O_PATH) so that its owner and its text come from
// that one link: st is then the held link's own status. Nothing is held for
// anything but a link (fd is then 0, nothing to close). swapped: the name no
// longer holds a link (look again); fd -1 with errno: the open failed.
struct held_link {
  int fd = 0;
  bool swapped = false;
  held_link(int folder, const char *name, struct stat *st) {
    if (!S_ISLNK(st->st_mode)) return;
    fd = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (fstat(fd, st) != 0) {
      int error = errno;
      close(fd);
      fd = -1;
      errno = error;
      return;
    }
    if (!S_ISLNK(st->st_mode)) {
      close(fd);
      fd = 0;
      swapped = true;
    }
  }
  ~held_link() {
    if (fd > 0) close(fd);
  }
  held_link(const held_link &) = delete;
  held_link &operator=(const held_link &) = delete;
};

int refuse_link(const std::string &text) {
  refused_link = text;
  errno = EPERM;
  return -1;
}

// Opens the folder text names, relative to the folder open as start, for
// lookups in it (O_PATH), following links one part at a time as the kernel
// does; shown is the text the parts so far are shown by. A link met in a
// shared sticky folder is followed only when it is the user's, root's or the
// owner's of the folder it leads to; otherwise -1 with EPERM and the link's
// text in refused_link. -1 with errno on any other failure. The first link
// followed that is neither the user's nor root's (in any folder, the links a
// link's own text leads through too) is noted in *untrusted when that is
// still empty: what the walk reached came from another user's link.
int walk_folder(int start, const std::string &text, std::string shown, int *links, std::string *untrusted) {
  int fd;
  if (!text.empty() && text[0] == '/') {
    fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    shown = "/";
  } else {
    fd = openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  size_t at = 0;
  while (at <= text.size()) {
    size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    std::string here = shown + part;
    struct stat st;
    int next = -1;
    for (int attempt = 0; attempt < 8 && next < 0; ++attempt) {
      if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      // A link is held while it is judged: its owner and the text it leads
      // by are read from the one link, never from two looks at a name that
      // may be swapped between them.
      held_link entry(fd, part.c_str(), &st);
      if (entry.swapped) continue;
      if (entry.fd < 0) break;
      if (S_ISLNK(st.st_mode)) {
        if (++*links > kMostLinks) {
          errno = ELOOP;
          break;
        }
        if (untrusted->empty() && !owner_trusted(st.st_uid)) *untrusted = here;
        if (on_proc(fd)) {
          // The kernel resolves its own links; none of them lies in a
          // folder others may write.
          next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
          break;
        }
        char target[PATH_MAX];
        ssize_t length = readlinkat(entry.fd, "", target, sizeof target - 1);
        if (length < 0) break;
        struct stat folder;
        if (fstat(fd, &folder) != 0) break;
        next = walk_folder(fd, std::string(target, static_cast<size_t>(length)), shown, links, untrusted);
        if (next < 0) break;
        struct stat reached;
        if (shared_sticky(folder) && !owner_trusted(st.st_uid) &&
            (fstat(next, &reached) != 0 || reached.st_uid != st.st_uid)) {
          close(next);
          close(fd);
          return refuse_link(here);
        }
        break;
      }
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        break;
      }
      next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A folder that became a link between the look and the open is looked at again.
      if (next < 0 && errno != ELOOP && errno != ENOTDIR) break;
    }
    if (next < 0) {
      int error = errno;
      close(fd);
      errno = error ? error : ENOENT;
      return -1;
    }
    close(fd);
    fd = next;
    shown = here + "/";
  }
  return fd;
}

// The folder text names opened for reading (the current one for empty
// text), reached as walk_folder reaches it.
int open_checked_folder(const std::string &text) {
  refused_link.clear();
  untrusted_link.clear();
  int links = 0;
  int path = walk_folder(AT_FDCWD, text.empty() ? std::string(".") : text, std::string(), &links, &untrusted_link);
  if (path < 0) return -1;
  int fd = openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = errno;
  close(path);
  errno = error;
  return fd;
}

// The last part of path, looked up in its folder: "." for a name that ends
// in a slash (the folder itself).
std::string last_part_of(const std::string &path) {
  std::string base = path.substr(directory_of(path).size());
  return base.empty() && !path.empty() ? std::string(".") : base;
}

// The plan for name. The folder part is reached as walk_folder says (a link
// refused there gives OSTRUM_OUTPUT_FOREIGN_LINK), and everything after is
// looked up through the descriptor of the folder reached, never by the whole
// name again: a folder link swapped meanwhile cannot change what the plan
// finds, nor (through planned_folder) what is opened and written after it.
// With replace_links (a new output) a link at the name is replaced itself,
// whoever's it is, unless every link of its chain (and every link its text
// leads through) is the user's or root's and the chain ends in a device,
// FIFO or socket, or in a descriptor the process holds (a /proc/self/fd
// link): that is written into. Otherwise (an edit in place) a link is
// followed when every link of the chain is the user's, root's or the
// owner's of the file the chain ends in; a chain that ends in nothing is
// replaced as a new output is. Either way, a file that would be written into
// (a device, FIFO, socket or descriptor) is refused (FOREIGN_LINK, naming
// that link) when a link on the way of the name's folder is another user's:
// only links the run got from the user or root lead output into such files.
ostrum_output_way plan(const char *name, bool replace_links, char **landing) {
  refused_link.clear();
  planned_file_known = false;
  forget_planned_folder();
  std::string current = name;
  bool trusted = true;
  std::vector<std::pair<std::string, uid_t>> chain;
  auto replaced = [&]() {
    *landing = ostrum_strdup(name);
    return OSTRUM_OUTPUT_REPLACE;
  };
  auto refused = [&](int error, const std::string &at) {
    *landing = ostrum_strdup(at.c_str());
    errno = error;
    return OSTRUM_OUTPUT_REFUSED;
  };
  auto foreign = [&](const std::string &link) {
    refused_link = link;
    *landing = ostrum_strdup(link.c_str());
    errno = EPERM;
    return OSTRUM_OUTPUT_FOREIGN_LINK;
  };
  int walked = 0;
  std::string untrusted_way;
  std::string folder_text = directory_of(name);
  int folder = walk_folder(AT_FDCWD, folder_text.empty() ? std::string(".") : folder_text, std::string(), &walked,
                           &untrusted_way);
  if (folder < 0) {
    int error = errno;
    if (error == EPERM && !refused_link.empty()) return foreign(std::string(refused_link));
    return error == ENOENT ? replaced() : refused(error, current);
  }
  // The folder is closed on every way out but the one that keeps it.
  struct folder_guard {
    int *fd;
    ~folder_guard() {
      if (*fd >= 0) close(*fd);
    }
  } guard{&folder};
  std::string base = last_part_of(current);
  for (int links = 0;; ++links) {
    struct stat st;
    // A link is held while it is judged (see walk_folder): its owner and its
    // text come from the one link.
    int looked = fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    std::optional<held_link> entry;
    for (int attempt = 0; looked == 0 && attempt < 8; ++attempt) {
      entry.emplace(folder, base.c_str(), &st);
      if (!entry->swapped) break;
      looked = fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    }
    if (looked != 0 || entry->swapped || entry->fd < 0) {
      int error = looked != 0 || entry->fd < 0 ? errno : EAGAIN;
      // A chain that ends in nothing: the output is new, and its name is the link.
      if ((replace_links && links > 0) || error == ENOENT) return replaced();
      return refused(error, current);
    }
    bool through_proc = false;
    if (S_ISLNK(st.st_mode)) {
      chain.emplace_back(current, st.st_uid);
      if (!owner_trusted(st.st_uid)) trusted = false;
      if (links == kMostLinks) return replace_links ? replaced() : refused(ELOOP, current);
      through_proc = on_proc(folder);
      if (!through_proc) {
        char target[PATH_MAX];
        ssize_t length = readlinkat(entry->fd, "", target, sizeof target - 1);
        if (length < 0) return replace_links ? replaced() : refused(errno, current);
        std::string next(target, static_cast<size_t>(length));
        std::string shown = directory_of(current);
        current = next[0] == '/' ? next : shown + next;
        // The folders the link's text leads through are reached by the same
        // rule as the name's own, from the folder the link lies in: another
        // user's link in a shared sticky folder on that way is never
        // followed, so no chain of links, however trusted its own links are,
        // passes through it; and a chain that passes through any other
        // user's link is no longer one of trusted links.
        std::string next_folder = directory_of(next);
        std::string untrusted_text;
        int reached = walk_folder(folder, next_folder.empty() ? std::string(".") : next_folder, shown, &walked,
                                  &untrusted_text);
        if (reached < 0) {
          int error = errno;
          if (error == EPERM && !refused_link.empty()) {
            if (replace_links) {
              refused_link.clear();
              return replaced();
            }
            return foreign(std::string(refused_link));
          }
          if (replace_links || error == ENOENT) return replaced();
          return refused(error, current);
        }
        if (!untrusted_text.empty()) {
          trusted = false;
          if (untrusted_way.empty()) untrusted_way = untrusted_text;
        }
        close(folder);
        folder = reached;
        base = last_part_of(next);
        continue;
      }
      // The kernel's own link (a descriptor the process holds): its text
      // may name no file (pipe:[N]), so the link itself is asked, followed.
      if (fstatat(folder, base.c_str(), &st, 0) != 0) return replace_links ? replaced() : refused(errno, current);
    }
    // A block device is written into only when named itself: no link leads
    // an output onto a disk.
    const bool special = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                         (S_ISBLK(st.st_mode) && links == 0);
    if (replace_links) {
      if (links > 0 && !(trusted && (special || (through_proc && !S_ISDIR(st.st_mode))))) return replaced();
    } else {
      for (const auto &[link, owner] : chain)
        if (!owner_trusted(owner) && owner != st.st_uid) return foreign(link);
    }
    planned_file = st;
    planned_file_known = true;
    planned_folder = folder;
    folder = -1;
    planned_base = base;
    planned_through_proc = through_proc;
    if (S_ISDIR(st.st_mode)) return refused(EISDIR, current);
    if (S_ISREG(st.st_mode) && !through_proc) {
      *landing = ostrum_strdup(current.c_str());
      return OSTRUM_OUTPUT_REPLACE;
    }
    if (!special && !through_proc) return refused(EINVAL, current);
    // Written into: only when no other user's link led the name there.
    if (!untrusted_way.empty()) return foreign(untrusted_way);
    // Written into through the name itself, which resolves as it did here.
    *landing = ostrum_strdup(replace_links || through_proc ? name : current.c_str());
    return OSTRUM_OUTPUT_DIRECT;
  }
}

// How the file open as fd is one this process held open before (a
// descriptor link of /proc/self/fd led to it): not at all, only for reading
// (standard input sent from a file), or for writing.
enum class held_as { not_held, reading, writing };
held_as held_before(int fd, const struct stat &st) {
  held_as found = held_as::not_held;
  for (int other = 0; other < 256; ++other) {
    struct stat held_status;
    if (other != fd && fstat(other, &held_status) == 0 && held_status.st_dev == st.st_dev &&
        held_status.st_ino == st.st_ino) {
      int flags = fcntl(other, F_GETFL);
      if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return held_as::writing;
      found = held_as::reading;
    }
  }
  return found;
}

}  // namespace

ostrum_output_way ostrum_edit_place_check(const char *name, ostrum_edit_place *place) {
  *place = ostrum_edit_place{};
  place->folder = -1;
  char *landing = nullptr;
  place->name = ostrum_strdup(name);
  place->way = plan(name, false, &landing);
  place->error = errno;
  place->landing = landing;
  if (planned_file_known && planned_folder >= 0) {
    place->found = true;
    place->file = static_cast<struct stat *>(ostrum_alloc(sizeof(struct stat)));
    *place->file = planned_file;
    place->folder = planned_folder;
    planned_folder = -1;
    place->base = ostrum_strdup(planned_base.c_str());
  }
  forget_planned_folder();
  errno = place->error;
  return place->way;
}

char *ostrum_edit_place_temp(const ostrum_edit_place *place, int *fd) {
  if (place->folder < 0 || !place->landing) {
    errno = ENOENT;
    return nullptr;
  }
  ostrum_release_held_signals();
  signals_held hold;
  // Held for reading, as every folder of the list is; opened from the
  // folder itself, so the name is not looked up again. The list takes it.
  int folder = openat(place->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return nullptr;
  std::string folder_text = directory_of(place->landing);
  return make_temporary(folder, folder_text.c_str(), nullptr, false, fd);
}

void ostrum_edit_place_release(ostrum_edit_place *place) {
  if (place->folder >= 0) close(place->folder);
  std::free(place->landing);
  std::free(place->file);
  std::free(place->base);
  std::free(place->name);
  *place = ostrum_edit_place{};
  place->folder = -1;
}

bool ostrum_output_planned_file(struct stat *st) {
  if (!planned_file_known) return false;
  *st = planned_file;
  return true;
}

const char *ostrum_refused_link() { return refused_link.empty() ? nullptr : refused_link.c_str(); }

const char *ostrum_untrusted_link() { return untrusted_link.empty() ? nullptr : untrusted_link.c_str(); }

const char *ostrum_output_error(int error) {
  if (error != EPERM || refused_link.empty()) return ostrum_strerror(error);
  static std::string text;
  char *shown = ostrum_shown_name(refused_link.c_str());
  text = std::string("'") + shown + "': " + OSTRUM_FOREIGN_LINK_TEXT;
  std::free(shown);
  return text.c_str();
}

int ostrum_open_folder_checked(const char *folder) {
  return open_checked_folder(folder ? folder : "");
}

int ostrum_output_open_direct(const char *name, bool read_too) {
  // The name is planned again, and what the plan found is opened through the
  // folder it was found in: a link put at the name (or on the way of its
  // folders) since an earlier plan is judged as it is now, and no lookup by
  // the name after this plan can lead the open elsewhere, to a device or
  // anything else.
  char *again = nullptr;
  const ostrum_output_way way = plan(name, true, &again);
  const int planned_error = errno;
  std::free(again);
  if (way != OSTRUM_OUTPUT_DIRECT) {
    errno = way == OSTRUM_OUTPUT_FOREIGN_LINK ? EPERM
            : way == OSTRUM_OUTPUT_REFUSED    ? planned_error
                                              : EEXIST;
    forget_planned_folder();
    return -1;
  }
  // The last part is no link but for the kernel's own (a descriptor of this
  // process), which only an open that follows it reaches.
  int fd = openat(planned_folder, planned_base.c_str(),
                  (read_too ? O_RDWR : O_WRONLY) | O_NOCTTY | O_CLOEXEC | (planned_through_proc ? 0 : O_NOFOLLOW));
  forget_planned_folder();
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  // The file open is the one that plan ended at: another file put at the
  // last part since is never written in its place.
  const bool same = planned_file_known && planned_file.st_dev == st.st_dev && planned_file.st_ino == st.st_ino;
  if (same && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode)))
    return fd;
  // An ordinary file only as a descriptor the run was given (standard output
  // sent to a file): written after what it holds, as a write to that
  // descriptor would be.
  // One held only for reading (standard input, /dev/stdin, sent from a
  // file) is never written: a write to that descriptor would fail too.
  const held_as held = same && S_ISREG(st.st_mode) ? held_before(fd, st) : held_as::not_held;
  if (held == held_as::writing && lseek(fd, 0, SEEK_END) >= 0) return fd;
  close(fd);
  errno = S_ISDIR(st.st_mode) ? EISDIR : held == held_as::reading ? EBADF : EEXIST;
  return -1;
}

bool ostrum_output_copy_into(const char *temp, const char *name) {
  int in = ostrum_temp_descriptor(temp);
  if (in < 0) {
    errno = ENOENT;
    return false;
  }
  int out = ostrum_output_open_direct(name, false);
  if (out < 0) return false;
  bool sound = true;
  char buffer[65536];
  for (off_t at = 0; sound;) {
    ssize_t n = pread(in, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sound = n == 0;
      break;
    }
    at += n;
    for (ssize_t done = 0; done < n;) {
      ssize_t written = write(out, buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = ENOSPC;
        sound = false;
        break;
      }
      done += written;
    }
  }
  int error = errno;
  if (close(out) != 0 && sound) {
    sound = false;
    error = errno;
  }
  errno = error;
  return sound;
}

ostrum_output_way ostrum_output_plan(const char *name, char **landing) { return plan(name, true, landing); }

ostrum_output_way ostrum_output_plan_through_links(const char *name, char **landing) {
  return plan(name, false, landing);
}

namespace {

// What an output name ends in: the landing ostrum_output_plan gives (the name
// itself where a link stands there), looked at without following a link, so
// a link that is replaced counts as itself. With read_through, the file a name
// is read or written through: every link followed (the landing of a name not
// yet taken through its links). False when nothing is there; the landing's
// text in *landing either way. A device counts as nothing that can collide.
bool output_entry(const char *name, bool read_through, struct stat *st, std::string *landing) {
  char *text = nullptr;
  ostrum_output_way way = read_through ? ostrum_output_plan_through_links(name, &text) : ostrum_output_plan(name, &text);
  *landing = text ? text : name;
  std::free(text);
  bool found = read_through ? stat(name, st) == 0 : way != OSTRUM_OUTPUT_DIRECT && lstat(landing->c_str(), st) == 0;
  if (found && !S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode)) st->st_mode = 0;
  return found || way == OSTRUM_OUTPUT_DIRECT;
}

bool same_entries(const char *a, bool a_through, const char *b, bool b_through) {
  struct stat sa {}, sb {};
  std::string la, lb;
  const bool has_a = output_entry(a, a_through, &sa, &la), has_b = output_entry(b, b_through, &sb, &lb);
  if (has_a && has_b)
    return sa.st_mode != 0 && sb.st_mode != 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (has_a || has_b) return false;
  return resolved_destination(la) == resolved_destination(lb);
}

}  // namespace

bool ostrum_output_same_file(const char *a, const char *b) { return same_entries(a, false, b, false); }

bool ostrum_output_replaces(const char *output, const char *file) { return same_entries(output, false, file, true); }

void ostrum_release_held_signals() {
  signals_held hold;
  if (kept_after_commit) {
    kept_after_commit = false;
    hold_end();
  }
}

namespace {

// Under signals_held: the descriptor of folder the list is to hold: the one
// it holds already, else its own copy (AT_FDCWD: the current folder, opened).
int own_folder(int folder) {
  if (folder == AT_FDCWD) return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return descriptor_held(folder) ? folder : fcntl(folder, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

char *ostrum_temp_create_beside(const char *path, bool directory, int *fd) {
  ostrum_release_held_signals();
  signals_held hold;
  int folder = open_folder_of(path ? path : "");
  if (folder < 0) return nullptr;
  std::string folder_text = directory_of(path ? path : "");
  return make_temporary(folder, folder_text.c_str(), nullptr, directory, fd);
}

char *ostrum_temp_create_at(int folder, const char *folder_text, const char *name, bool directory, int *fd) {
  ostrum_release_held_signals();
  signals_held hold;
  int own = own_folder(folder);
  if (own < 0) return nullptr;
  return make_temporary(own, folder_text, name, directory, fd);
}

char *ostrum_temp_record_at(int folder, const char *folder_text, const char *name, bool directory) {
  signals_held hold;
  int own = own_folder(folder);
  if (own < 0) return nullptr;
  std::string path = joined(folder_text, name);
  record_held(path.c_str(), own, -1, directory);
  return ostrum_strdup(path.c_str());
}

int ostrum_temp_descriptor(const char *temp) {
  signals_held hold;
  temp_slot *slot = find_held(temp);
  return slot ? slot->fd : -1;
}

int ostrum_temp_folder(const char *temp) {
  signals_held hold;
  temp_slot *slot = find_held(temp);
  return slot ? slot->folder : -1;
}

bool ostrum_temp_set_times(const char *temp, const struct timespec times[2]) {
  int fd = ostrum_temp_descriptor(temp);
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  return futimens(fd, times) == 0;
}

char *ostrum_temp_file_recorded(const char *suffix) {
  signals_held hold;
  // A failure ends the run in ostrum_temp_file itself.
  char *name = ostrum_temp_file(suffix);
  int folder = open_folder_of(name);
  if (folder >= 0) record_held(name, folder, -1, false);
  return name;
}

int ostrum_make_unique_file_recorded(char *tmpl, int suffix_length) {
  signals_held hold;
  int fd = ostrum_make_unique_file(tmpl, suffix_length);
  if (fd >= 0) {
    int folder = open_folder_of(tmpl);
    if (folder >= 0) {
      int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      record_held(tmpl, folder, own, false);
    }
  }
  return fd;
}

void ostrum_temp_remove_all_now() {
  for (size_t i = slot_count; i-- > 0;) remove_now(slots[i]);
}

void ostrum_temp_record(const char *path, bool directory) {
  signals_held hold;
  int folder = open_folder_of(path);
  // A folder that cannot be opened holds nothing this run can make.
  if (folder >= 0) record_held(path, folder, -1, directory);
}

void ostrum_temp_forget(const char *path) {
  signals_held hold;
  temp_slot taken;
  if (forget_held(path, &taken)) release_slot(taken);
}

void ostrum_temp_remove(const char *path) {
  signals_held hold;
  temp_slot taken;
  // A name not listed (any more) is left alone: it was removed already (the
  // exit hook empties the list before later hooks run), or it was never this
  // run's, and its name may lead anywhere by now.
  if (forget_held(path, &taken)) {
    remove_now(taken);
    release_slot(taken);
  }
}

int ostrum_temp_remove_beside(const char *temp, const char *name) {
  signals_held hold;
  temp_slot *slot = find_held(temp);
  if (!slot) {
    errno = ENOENT;
    return -1;
  }
  const char *base = ostrum_basename(name);
  struct stat st;
  if (fstatat(slot->folder, base, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return unlinkat(slot->folder, base, 0);
}

int ostrum_temp_commit(const char *temp, const char *landing) {
  signals_held hold;
  return commit_held(temp, landing, commit_kind::fresh, 0);
}

int ostrum_temp_commit_in_place(const char *temp, const char *landing) {
  signals_held hold;
  return commit_held(temp, landing, commit_kind::in_place, 0);
}

int ostrum_temp_commit_mode(const char *temp, const char *landing, unsigned mode) {
  signals_held hold;
  return commit_held(temp, landing, commit_kind::given, mode);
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
  if (way == OSTRUM_OUTPUT_FOREIGN_LINK) {
    std::free(landing);
    errno = EPERM;
    return false;
  }
  if (way == OSTRUM_OUTPUT_DIRECT) {
    int fd = ostrum_output_open_direct(landing, false);
    file->stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
    error = errno;
    if (fd >= 0 && !file->stream) close(fd);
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
