// Control, macro and source directives.

#include "control.h"

namespace {

std::vector<std::string> include_directories;
std::vector<std::string> dependencies;

}  // namespace

void add_include_directory(const char *path) {
  // Directory names are used exactly as given, joined with '/'.
  if (include_directories.empty()) include_directories.emplace_back(".");
  include_directories.emplace_back(path);
}

const std::vector<std::string> &include_directory_list() { return include_directories; }

void note_dependency(const char *path) { dependencies.emplace_back(path); }

const std::vector<std::string> &dependency_list() { return dependencies; }

void control_reset() {
  include_directories.clear();
  dependencies.clear();
}
