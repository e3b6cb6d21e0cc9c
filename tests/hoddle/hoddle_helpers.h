// What the archiver's program tests share: the programs built beside hoddle,
// and a file read whole.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace hoddle_tests {

// The program built beside hoddle (pemmick, sylvo, quax ...).
inline std::string sibling(const std::string &program) {
  return (std::filesystem::path(HODDLE_PATH).parent_path() / program).string();
}

// The bytes of the file at path; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The same, or "(absent)" when there is no file to read, so a comparison
// tells a file that is gone from one left empty.
inline std::string read_file_or_absent(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "(absent)";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace hoddle_tests
