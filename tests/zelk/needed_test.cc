// Shared libraries that other shared libraries need: where zelk looks for them (-rpath-link,
// -rpath, the needing library's run path with $ORIGIN), what it says when it cannot find
// one, and that a library found this way gets no DT_NEEDED entry of its own.
#include "zelk_support.h"

#include "elf_fixture.h"
#include "needed_library.h"

namespace {

using elf_fixture::Bytes;
using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::tool;
using zelk_tests::zelk;
using zelk_tests::library;

// main.o calls fa (from liba.so, which needs libb.so); libb.so lies in deps/.
bool setup(const ScratchDir &dir, const std::string &runpath = "") {
  dir.write("liba.so", library("liba.so", "fa", {"libb.so"}, runpath));
  if (mkdir((dir.path() + "/deps").c_str(), 0755) != 0) return false;
  dir.write("deps/libb.so", library("libb.so", "fb", {}));
  return zelk_tests::assemble(dir, "main.o", "\t.text\n\t.globl _start\n_start:\n\tcall fa\n", {"-march=rv64gc"});
}

std::vector<std::string> needed_of(const ScratchDir &dir, const std::string &file) {
  RunResult d = tool("yorrick", dir, {"-d", file});
  std::vector<std::string> names;
  const std::string key = "Shared library: [";
  for (size_t at = d.out.find(key); at != std::string::npos; at = d.out.find(key, at + 1)) {
    size_t end = d.out.find(']', at);
    names.push_back(d.out.substr(at + key.size(), end - at - key.size()));
  }
  return names;
}

TEST(ZelkNeeded, AMissingNeededLibraryIsAWarning) {
  ScratchDir dir;
  ASSERT_TRUE(setup(dir));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "liba.so"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zelk: warning: libb.so, needed by liba.so, not found (try using -rpath or -rpath-link)\n");
  EXPECT_EQ(needed_of(dir, "p"), std::vector<std::string>{"liba.so"});
}

TEST(ZelkNeeded, RpathLinkAndRpathFindIt) {
  for (const char *option : {"-rpath-link=deps", "-rpath=deps"}) {
    ScratchDir dir;
    ASSERT_TRUE(setup(dir));
    RunResult r = zelk(dir, {"-m", "elf64lriscv", option, "-o", "p", "main.o", "liba.so"});
    EXPECT_EQ(r.status, 0) << option << r.err;
    EXPECT_EQ(r.err, "") << option;
    // Found through a DT_NEEDED entry: no entry of its own in the executable.
    EXPECT_EQ(needed_of(dir, "p"), std::vector<std::string>{"liba.so"}) << option;
  }
}

// An archive among the inputs has no DT_SONAME to compare with the needed name: its private
// data is the archive's, not an ELF file's.
TEST(ZelkNeeded, AnArchiveAmongTheInputsIsPassedOver) {
  ScratchDir dir;
  ASSERT_TRUE(setup(dir));
  ASSERT_TRUE(zelk_tests::assemble(dir, "x.o", "\t.text\n\t.globl unused\nunused:\n\tret\n", {"-march=rv64gc"}));
  ASSERT_TRUE(zelk_tests::archive(dir, "libx.a", {"x.o"}));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-rpath-link=deps", "-o", "p", "main.o", "libx.a", "liba.so"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(needed_of(dir, "p"), std::vector<std::string>{"liba.so"});
}

TEST(ZelkNeeded, TheNeedingLibrarysRunPathWithOrigin) {
  ScratchDir dir;
  ASSERT_TRUE(setup(dir, "$ORIGIN/deps"));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "--verbose", "-o", "p", "main.o", "liba.so"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("libb.so needed by liba.so\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("found libb.so at " + dir.path() + "/deps/libb.so\n"), std::string::npos) << r.out;
}

TEST(ZelkNeeded, ALibraryOnTheCommandLineSatisfiesTheNeed) {
  ScratchDir dir;
  ASSERT_TRUE(setup(dir));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "main.o", "liba.so", "deps/libb.so"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(needed_of(dir, "p"), (std::vector<std::string>{"liba.so", "libb.so"}));
}

}  // namespace
