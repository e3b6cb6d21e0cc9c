// POSIX stand-ins for the host services the utility library needs.
#include <ostrum/host.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

char *c_copy(const std::string &s) {
  auto *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Folds "." and ".." and repeated separators of an absolute path, as a
// full-path service does without looking at the file system.
std::string fold_absolute(const std::string &path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j;
  }
  std::string out;
  for (const auto &p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

bool ostrum_host_file_status(const char *path, ostrum_file_status *status) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  status->device = static_cast<uint64_t>(st.st_dev);
  status->inode = static_cast<uint64_t>(st.st_ino);
  status->size = static_cast<uint64_t>(st.st_size);
  status->modify_time = static_cast<int64_t>(st.st_mtime);
  status->mode = static_cast<uint32_t>(st.st_mode & 07777);
  status->kind = S_ISREG(st.st_mode) ? OSTRUM_FILE_REGULAR
                 : S_ISDIR(st.st_mode) ? OSTRUM_FILE_DIRECTORY
                                       : OSTRUM_FILE_OTHER;
  return true;
}

char *ostrum_host_current_dir() {
  // getcwd with no buffer allocates one of the needed size.
  return getcwd(nullptr, 0);
}

char *ostrum_host_real_path(const char *name) try {
  if (!name) return nullptr;
  if (char *resolved = realpath(name, nullptr)) return resolved;
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    char *cwd = ostrum_host_current_dir();
    if (!cwd) return nullptr;
    path = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  return c_copy(fold_absolute(path));
} catch (...) {
  return nullptr;  // exhaustion is reported as null, never thrown
}

char *ostrum_host_temp_dir() try {
  const char *dir = std::getenv("TMPDIR");
  std::string d = dir && *dir ? dir : "/tmp";
  if (d.back() != '/') d += '/';
  return c_copy(d);
} catch (...) {
  return nullptr;
}

int ostrum_host_create_exclusive(const char *path) {
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

char *ostrum_host_program_path() try {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return nullptr;
    if (static_cast<size_t>(n) < buf.size()) return c_copy(std::string(buf.data(), static_cast<size_t>(n)));
    if (buf.size() > (1u << 20)) return nullptr;
    buf.resize(buf.size() * 2);
  }
} catch (...) {
  return nullptr;
}

namespace {

// The lowest address of the calling thread's stack, found once per thread
// (for the main thread the C library works it out from the stack limit and
// the mapping the stack grows in); 0 when unknown.
uintptr_t stack_low_end() {
  thread_local uintptr_t low = 0;
  thread_local bool known = false;
  if (known) return low;
  known = true;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return low;
  void *address = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0) low = reinterpret_cast<uintptr_t>(address);
  pthread_attr_destroy(&attributes);
  return low;
}

}  // namespace

uint64_t ostrum_host_stack_room() {
  uintptr_t low = stack_low_end();
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (low == 0) return UINT64_MAX;
  return here > low ? here - low : 0;
}
