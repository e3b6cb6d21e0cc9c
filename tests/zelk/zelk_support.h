// What the linker's program tests share: running zelk (argv[0] "zelk") in a scratch
// directory, making its inputs with quax and hoddle, reading outputs back with yorrick and
// sylvo, and running linked programs under qemu-riscv32 / qemu-riscv64.
//
// Without qemu a test that needs it is skipped with a notice; under CI=true it fails instead,
// so a CI machine never passes by skipping.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program_runner.h"

namespace zelk_tests {

using program_tests::RunResult;
using program_tests::ScratchDir;

// The small exit program: 40 loaded from .data, stored through a .bss word, plus 2, then
// the exit system call, so a correct link exits with 42.
inline constexpr char kExitSource[] =
    "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n"
    "\t.option push\n\t.option norelax\n\tla gp, __global_pointer$\n\t.option pop\n"
    "\tla a0, value\n\tlw a0, 0(a0)\n\tla a1, slot\n\tsw a0, 0(a1)\n\tlw a0, 0(a1)\n"
    "\taddi a0, a0, 2\n\tli a7, 93\n\tecall\n"
    "\t.data\nvalue:\t.word 40\n\t.bss\nslot:\t.word 0\n";

// A tool built beside zelk (quax, hoddle, yorrick, sylvo).
inline std::string sibling(const std::string &program) {
  std::string path = ZELK_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

inline RunResult zelk(const ScratchDir &dir, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}) {
  return program_tests::run_program(ZELK_PATH, args, dir.path(), "zelk", env);
}

inline RunResult tool(const std::string &program, const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(sibling(program), args, dir.path(), program);
}

// Writes `source` to NAME.s and assembles it into `object` with quax and the extra options;
// a failure of the assembler fails the test (and the returned false lets it stop).
inline bool assemble(const ScratchDir &dir, const std::string &object, const std::string &source,
                     const std::vector<std::string> &options = {}) {
  std::string stem = object.substr(0, object.rfind('.'));
  dir.write(stem + ".s", source);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"-o", object, stem + ".s"});
  RunResult r = tool("quax", dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0;
}

// rv32imac/ilp32 objects, as the default emulation links them.
inline bool assemble32(const ScratchDir &dir, const std::string &object, const std::string &source) {
  return assemble(dir, object, source, {"-march=rv32imac", "-mabi=ilp32"});
}

inline bool archive(const ScratchDir &dir, const std::string &name, const std::vector<std::string> &members) {
  std::vector<std::string> args = {"rcs", name};
  args.insert(args.end(), members.begin(), members.end());
  RunResult r = tool("hoddle", dir, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Whether a directory entry has the form of an output's temporary: "st" and six characters.
inline bool is_temporary_name(const std::string &name) { return name.size() == 8 && name.rfind("st", 0) == 0; }

// Entries of the directory (without . and ..), sorted, to see that no temporary was left behind.
inline std::vector<std::string> directory_entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

using program_tests::find_on_path;

inline bool running_under_ci() {
  const char *ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Runs ./program under the emulator for its word size. Without the emulator the test is
// skipped with a notice (failed under CI=true): callers write
//   RunResult r; if (!run_riscv(dir, "exit", 32, &r)) return;
inline bool run_riscv(const ScratchDir &dir, const std::string &program, int word_size, RunResult *result) {
  std::string emulator = word_size == 64 ? "qemu-riscv64" : "qemu-riscv32";
  std::string found = find_on_path(emulator);
  if (found.empty()) {
    if (running_under_ci()) {
      ADD_FAILURE() << emulator << " is missing (install qemu-user; scripts/deps.sh does)";
    } else {
      std::printf("[  NOTICE  ] %s is missing: the run of %s is skipped (install qemu-user)\n", emulator.c_str(),
                  program.c_str());
      GTEST_MESSAGE_("qemu-user is missing", ::testing::TestPartResult::kSkip);
    }
    return false;
  }
  *result = program_tests::run_program(found, {"./" + program}, dir.path(), emulator);
  return true;
}

}  // namespace zelk_tests

