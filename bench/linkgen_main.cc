// linkgen: writes one of the linker cases' input sets into a folder and
// prints the files to link, one a line, for looking at a case by hand or
// counting its instructions (bench/zelk_growth.sh). The sets are the ones
// bench_zelk.cc links:
//
//   linkgen objects N DIR    N objects, four code sections and eight calls each
//   linkgen sections N DIR   one object of N code sections, every other one called
//   linkgen globals N DIR    N global data symbols over four objects
//   linkgen chain N DIR      _start and a library of N members, each calling the next
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objgen.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: linkgen objects|sections|globals|chain N DIR\n");
  return 2;
}

bool fail(const std::string &error) {
  std::fprintf(stderr, "linkgen: %s\n", error.c_str());
  return false;
}

bool object(const std::string &path, const objgen::LinkObjectSpec &spec) {
  std::string error;
  if (!objgen::write_link_object(path, spec, nullptr, &error)) return fail(error);
  std::printf("%s\n", path.c_str());
  return true;
}

bool objects(uint64_t n, const std::string &dir) {
  for (uint64_t k = 0; k < n; ++k)
    if (!object(dir + "/o" + std::to_string(k) + ".o", objgen::objects_set_member(k, n))) return false;
  return true;
}

bool sections(uint64_t n, const std::string &dir) { return object(dir + "/sections.o", objgen::sections_set_object(n)); }

bool globals(uint64_t n, const std::string &dir) {
  for (int k = 0; k < 4; ++k)
    if (!object(dir + "/globals" + std::to_string(k) + ".o", objgen::globals_set_member(k, n))) return false;
  return true;
}

bool chain(uint64_t n, const std::string &dir) {
  if (!object(dir + "/chain-main.o", objgen::chain_set_main())) return false;
  std::string path = dir + "/chain.a", error;
  if (!objgen::write_link_archive(path, objgen::chain_set_members(n), nullptr, &error)) return fail(error);
  std::printf("%s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return usage();
  char *end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(argv[2], &end, 10);
  if (errno != 0 || *end != '\0' || argv[2][0] == '-' || n == 0 || n > 50000000) return usage();
  std::string kind = argv[1], dir = argv[3];
  bool ok;
  if (kind == "objects")
    ok = objects(n, dir);
  else if (kind == "sections")
    ok = sections(n, dir);
  else if (kind == "globals")
    ok = globals(n, dir);
  else if (kind == "chain")
    ok = chain(n, dir);
  else
    return usage();
  return ok ? 0 : 1;
}
