// The list of temporary files and directories removed at exit.
#include <sarnet/temp_files.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/text.h>

namespace {

struct temp_entry {
  std::string path;
  bool is_directory;
};

std::vector<temp_entry> &entries() {
  static std::vector<temp_entry> list;
  return list;
}

bool hook_registered = false;

void remove_entry(const temp_entry &entry) {
  // Each entry says what it is: a directory is never unlinked and a file never
  // removed as a directory, so nothing but what the tool made can go.
  if (entry.is_directory)
    rmdir(entry.path.c_str());
  else
    ostrum_unlink_regular(entry.path.c_str());
}

void remove_all_on_exit() {
  std::vector<temp_entry> &list = entries();
  while (!list.empty()) {
    temp_entry entry = std::move(list.back());
    list.pop_back();
    remove_entry(entry);
  }
}

}  // namespace

void temp_files_add(const char *path, bool is_directory) {
  if (!hook_registered) {
    hook_registered = ostrum_on_exit(remove_all_on_exit) == 0;
  }
  entries().push_back({path, is_directory});
}

void temp_files_forget(const char *path) {
  std::vector<temp_entry> &list = entries();
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].path == path) {
      list.erase(list.begin() + static_cast<long>(i));
      return;
    }
  }
}

void temp_files_remove(const char *path) {
  std::vector<temp_entry> &list = entries();
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].path == path) {
      temp_entry entry = std::move(list[i]);
      list.erase(list.begin() + static_cast<long>(i));
      remove_entry(entry);
      return;
    }
  }
}
