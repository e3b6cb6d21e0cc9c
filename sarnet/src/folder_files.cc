// Temporaries named relative to a folder's descriptor, and listed for the
// exit hook and the signal handlers by a name that goes through that same
// descriptor (/proc/self/fd/N/NAME): whatever is renamed or planted at the
// folder's path since it was opened, clean-up removes the run's own file and
// nothing else.
#include <sarnet/folder_files.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ostrum/alloc.h>
#include <ostrum/outputs.h>
#include <ostrum/text.h>

namespace {

// The name the temporary list knows a file of the folder by.
std::string listed_name(int dirfd, const char *folder_path, const char *name) {
  if (dirfd == AT_FDCWD) return name;
  static const bool proc_usable = access("/proc/self/fd", X_OK) == 0;
  if (proc_usable) return "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
  std::string path = folder_path && *folder_path ? folder_path : ".";
  if (path.back() != '/') path += '/';
  return path + name;
}

// Holds off every signal but the program's own faults while a temporary is
// made and listed, so that no handler runs between the two.
class signals_held {
 public:
  signals_held() {
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, fault);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

 private:
  sigset_t saved_;
};

void random_suffix(char *out, size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[16];
  if (getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) {
    // Without the random source the names still differ from run to run.
    static unsigned long counter = 0;
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u + ++counter;
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(seed >> ((i % 4) * 8)) ^ static_cast<unsigned char>(i * 37);
  }
  for (size_t i = 0; i < count; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

}  // namespace

int folder_open_below(int dirfd, const char *name) {
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

char *folder_temp_create(int dirfd, const char *folder_path, bool directory, int *fd) {
  char name[] = "stXXXXXX";
  for (int attempt = 0; attempt < 100; ++attempt) {
    random_suffix(name + 2, 6);
    signals_held hold;
    int made = directory ? mkdirat(dirfd, name, 0700)
                         : openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    ostrum_temp_record(listed_name(dirfd, folder_path, name).c_str(), directory);
    if (fd)
      *fd = directory ? -1 : made;
    else if (!directory)
      close(made);
    return ostrum_strdup(name);
  }
  errno = EEXIST;
  return nullptr;
}

char *folder_entry_name(int dirfd, const char *folder_path, const char *name) {
  return ostrum_strdup(listed_name(dirfd, folder_path, name).c_str());
}

void folder_temp_add(int dirfd, const char *folder_path, const char *name, bool directory) {
  ostrum_temp_record(listed_name(dirfd, folder_path, name).c_str(), directory);
}

void folder_temp_forget(int dirfd, const char *folder_path, const char *name) {
  ostrum_temp_forget(listed_name(dirfd, folder_path, name).c_str());
}

void folder_temp_remove(int dirfd, const char *folder_path, const char *name, bool directory) {
  signals_held hold;
  if (directory) {
    unlinkat(dirfd, name, AT_REMOVEDIR);
  } else {
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) unlinkat(dirfd, name, 0);
  }
  ostrum_temp_forget(listed_name(dirfd, folder_path, name).c_str());
}
