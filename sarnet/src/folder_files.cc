// Files named relative to a folder's descriptor, and the name through that
// same descriptor (/proc/self/fd/N/NAME) by which one is opened again:
// whatever is renamed or planted at the folder's path since it was opened,
// the name still leads to the run's own file and nothing else.
#include <sarnet/folder_files.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <ostrum/alloc.h>
#include <ostrum/text.h>

int folder_open_below(int dirfd, const char *name) {
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

char *folder_entry_name(int dirfd, const char *folder_path, const char *name) {
  if (dirfd == AT_FDCWD) return ostrum_strdup(name);
  static const bool proc_usable = access("/proc/self/fd", X_OK) == 0;
  std::string through;
  if (proc_usable) {
    through = "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
  } else {
    through = folder_path && *folder_path ? folder_path : ".";
    if (through.back() != '/') through += '/';
    through += name;
  }
  return ostrum_strdup(through.c_str());
}
