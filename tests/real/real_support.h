// What the end-to-end tests share: the riscv64 C library that Debian's cross packages
// install, the compiler that turns the checked-in C and C++ sources into assembly, quax
// that assembles it, zelk that links it, and qemu-user that runs the program.
//
// Every source is compiled and assembled once per test process (a workspace that the test
// suite sets up and removes); each link variant then only links and runs. A missing
// package fails the test with the name of the package to install: these tests run in CI,
// where scripts/deps.sh installs them, and must never pass by skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "program_runner.h"

namespace real_tests {

using program_tests::RunResult;
using program_tests::ScratchDir;

// Where the cross packages put the riscv64 C library and the compiler's support libraries.
inline const std::string kSysroot = "/usr/riscv64-linux-gnu";
inline const std::string kLibDir = kSysroot + "/lib";
inline const std::string kGccDir = "/usr/lib/gcc-cross/riscv64-linux-gnu/12";
inline const std::string kDynamicLinker = "/lib/ld-linux-riscv64-lp64d.so.1";

inline bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using program_tests::find_on_path;

// A tool built beside zelk (quax).
inline std::string sibling(const std::string &program) {
  std::string path = ZELK_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

// Each thing these tests need from the machine, and the Debian package that brings it.
struct Requirement {
  std::string what;  // a file, or a program looked up on PATH
  bool program;
  std::string package;
};

// The message naming every missing package, or empty when all are there.
inline std::string missing_packages(const std::vector<Requirement> &needs) {
  std::string message;
  for (const Requirement &r : needs) {
    bool there = r.program ? !find_on_path(r.what).empty() : file_exists(r.what);
    if (!there)
      message += "missing " + r.what + ": install the package " + r.package + " (scripts/deps.sh does)\n";
  }
  return message;
}

inline const std::vector<Requirement> &c_requirements() {
  static const std::vector<Requirement> needs = {
      {"clang", true, "clang"},
      {"qemu-riscv64", true, "qemu-user"},
      {kLibDir + "/libc.a", false, "libc6-dev-riscv64-cross"},
      {kLibDir + "/crt1.o", false, "libc6-dev-riscv64-cross"},
      {kGccDir + "/libgcc.a", false, "libgcc-12-dev-riscv64-cross"},
      {kGccDir + "/crtbeginT.o", false, "libgcc-12-dev-riscv64-cross"},
  };
  return needs;
}

inline const std::vector<Requirement> &cxx_requirements() {
  static const std::vector<Requirement> needs = {
      {"clang++", true, "clang"},
      {kGccDir + "/libstdc++.a", false, "libstdc++-12-dev-riscv64-cross"},
      {kSysroot + "/include/c++/12/vector", false, "libstdc++-12-dev-riscv64-cross"},
  };
  return needs;
}

// A dynamic link takes the shared C library (and for C++ the shared C++ and unwinder libraries).
inline const std::vector<Requirement> &dynamic_requirements() {
  static const std::vector<Requirement> needs = {
      {kLibDir + "/libc.so", false, "libc6-dev-riscv64-cross"},
      {kLibDir + "/libc.so.6", false, "libc6-riscv64-cross"},
      {kLibDir + "/ld-linux-riscv64-lp64d.so.1", false, "libc6-riscv64-cross"},
  };
  return needs;
}

inline const std::vector<Requirement> &cxx_dynamic_requirements() {
  static const std::vector<Requirement> needs = {
      {kGccDir + "/libstdc++.so", false, "libstdc++-12-dev-riscv64-cross"},
      {kGccDir + "/libgcc_s.so", false, "libgcc-12-dev-riscv64-cross"},
      {kLibDir + "/libgcc_s.so.1", false, "libgcc-s1-riscv64-cross"},
  };
  return needs;
}

// The independent linker that the cross-check links the same objects with.
inline const std::vector<Requirement> &yardstick_requirements() {
  static const std::vector<Requirement> needs = {{"mold", true, "mold"}};
  return needs;
}

// Runs a program found on PATH or by its full path in `dir`, bounded by `seconds`, so a
// program that hangs fails its test instead of the whole run.
// `extra_env` ("NAME=value") reaches the program.
inline RunResult run_bounded(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                             int seconds = 120, const std::vector<std::string> &extra_env = {}) {
  std::string timeout = find_on_path("timeout");
  if (timeout.empty()) return program_tests::run_program(program, args, dir, program, extra_env);
  std::vector<std::string> all = {"-k", "5", std::to_string(seconds), program};
  all.insert(all.end(), args.begin(), args.end());
  return program_tests::run_program(timeout, all, dir, "timeout", extra_env);
}

// The bytes of a file; empty when it cannot be read.
inline std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string joined(const std::vector<std::string> &words) {
  std::string s;
  for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

}  // namespace real_tests
