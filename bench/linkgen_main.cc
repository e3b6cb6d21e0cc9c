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
  for (uint64_t k = 0; k < n; ++k) {
    objgen::LinkObjectSpec spec;
    spec.prefix = "o" + std::to_string(k) + "_";
    spec.start = k == 0;
    spec.functions = 4;
    spec.calls = 8;
    for (int f = 0; f < 4; ++f) spec.call_targets.push_back(spec.prefix + "f" + std::to_string(f));
    if (k + 1 < n) spec.call_targets.push_back("o" + std::to_string(k + 1) + "_f0");
    if (!object(dir + "/o" + std::to_string(k) + ".o", spec)) return false;
  }
  return true;
}

bool sections(uint64_t n, const std::string &dir) {
  objgen::LinkObjectSpec spec;
  spec.start = true;
  spec.functions = n;
  spec.calls = n / 2;
  spec.prefix = "s_";
  for (uint64_t f = 0; f < n; f += 2) spec.call_targets.push_back("s_f" + std::to_string(f));
  return object(dir + "/sections.o", spec);
}

bool globals(uint64_t n, const std::string &dir) {
  for (int k = 0; k < 4; ++k) {
    objgen::LinkObjectSpec spec;
    spec.start = k == 0;
    spec.globals = n / 4;
    spec.prefix = "g" + std::to_string(k) + "_";
    if (!object(dir + "/globals" + std::to_string(k) + ".o", spec)) return false;
  }
  return true;
}

bool chain(uint64_t n, const std::string &dir) {
  objgen::LinkObjectSpec main;
  main.start = true;
  main.calls = 1;
  main.call_targets = {"m0_f0"};
  if (!object(dir + "/chain-main.o", main)) return false;
  std::vector<objgen::LinkObjectSpec> members(n);
  for (uint64_t k = 0; k < n; ++k) {
    members[k].prefix = "m" + std::to_string(k) + "_";
    members[k].functions = 1;
    if (k + 1 < n) {
      members[k].calls = 1;
      members[k].call_targets = {"m" + std::to_string(k + 1) + "_f0"};
    }
  }
  std::string path = dir + "/chain.a", error;
  if (!objgen::write_link_archive(path, members, nullptr, &error)) return fail(error);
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
