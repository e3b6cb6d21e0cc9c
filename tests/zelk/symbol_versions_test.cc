// Versioned names made by the assembler's .symver, through static and relocatable links: a
// reference under a version name reaches the definition under that name, a reference to the
// plain name reaches the default version, a name defined at one place under the plain name
// and a non-default version is one symbol, and a version nobody defines is an undefined
// reference. Each library puts other code at its section's start, so a name placed at the
// start instead of at its symbol runs the wrong code; the programs exit with what the
// function they call returns.
#include <string>
#include <vector>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::zelk;

const std::vector<std::string> k64 = {"-march=rv64gc", "-mabi=lp64d"};

// foo@V1 returns 11 and foo@@V2 22; the section starts with code that returns 7. The new
// version is made by renaming (@@@); the old one's own name goes (remove). The old one is
// the file's last symbol and has no size, as hand-written code often is.
const char kTwoVersions[] =
    "\t.text\n\tli a0, 7\n\tret\n"
    "\t.globl foo_new\n\t.type foo_new, @function\nfoo_new:\tli a0, 22\n\tret\n\t.size foo_new, .-foo_new\n"
    "\t.symver foo_new, foo@@@V2\n"
    "\t.globl foo_old\n\t.type foo_old, @function\nfoo_old:\tli a0, 11\n\tret\n"
    "\t.symver foo_old, foo@V1, remove\n";

// foo and foo@V1 at one place: foo returns 33.
const char kSamePlace[] =
    "\t.text\n\tli a0, 7\n\tret\n"
    "\t.globl foo\n\t.type foo, @function\nfoo:\tli a0, 33\n\tret\n"
    "\t.symver foo, foo@V1\n";

// The caller calls foo, under the version name `version` when one is given, and exits with
// what it returns.
std::string caller(const std::string &version) {
  const std::string callee = version.empty() ? "foo" : "foo_ref";
  std::string source = "\t.text\n\t.globl _start\n_start:\n\tcall " + callee + "\n\tli a7, 93\n\tecall\n";
  return version.empty() ? source : source + "\t.symver foo_ref, " + version + "\n";
}

TEST(ZelkSymbolVersions, ReferencesReachTheirVersion) {
  struct row {
    const char *library;
    const char *version;  // the caller's versioned name, or none for plain foo
    int exit;
  } rows[] = {
      {kTwoVersions, "foo@V1", 11},
      {kTwoVersions, "foo@V2", 22},
      {kTwoVersions, "foo@@@V2", 22},
      {kTwoVersions, "", 22},
      {kSamePlace, "", 33},
      {kSamePlace, "foo@V1", 33},
  };
  for (const row &r : rows) {
    const std::string what = std::string(r.library == kSamePlace ? "one place, " : "two versions, ") +
                             (*r.version ? r.version : "foo");
    SCOPED_TRACE(what);
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "lib.o", r.library, k64));
    ASSERT_TRUE(assemble(dir, "main.o", caller(r.version), k64));
    ASSERT_TRUE(zelk_tests::archive(dir, "lib.a", {"lib.o"}));
    // The library as an object, as an archive member and after a relocatable link of its own
    // or of the whole program: the names are kept and the reference still reaches them.
    RunResult r1 = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "lib-r.o", "lib.o"});
    ASSERT_EQ(r1.status, 0) << r1.err;
    RunResult r2 = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "all-r.o", "main.o", "lib.o"});
    ASSERT_EQ(r2.status, 0) << r2.err;
    const std::vector<std::vector<std::string>> links = {
        {"main.o", "lib.o"}, {"main.o", "lib.a"}, {"main.o", "lib-r.o"}, {"all-r.o"}};
    for (const std::vector<std::string> &inputs : links) {
      SCOPED_TRACE(inputs.back());
      std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "prog"};
      args.insert(args.end(), inputs.begin(), inputs.end());
      RunResult link = zelk(dir, args);
      ASSERT_EQ(link.status, 0) << link.err;
      EXPECT_EQ(link.err, "");
      RunResult run;
      if (!zelk_tests::run_riscv(dir, "prog", 64, &run)) return;
      EXPECT_EQ(run.status, r.exit);
    }
  }
}

// A relocatable link keeps each versioned definition where the assembler put it, with its
// size and type, and the caller's relocation names the versioned reference.
TEST(ZelkSymbolVersions, RelocatableLinkKeepsTheNames) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "lib.o", kTwoVersions, k64));
  ASSERT_TRUE(assemble(dir, "main.o", caller("foo@V1"), k64));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "all.o", "main.o", "lib.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult symbols = zelk_tests::tool("sylvo", dir, {"all.o"});
  EXPECT_EQ(symbols.status, 0) << symbols.err;
  // main.o's .text comes first: the call pair, li and ecall, 16 bytes; then the library's,
  // whose code at the start and functions are a compressed li and ret, 4 bytes each.
  EXPECT_EQ(symbols.out,
            "0000000000000000 T _start\n"
            "0000000000000014 T foo@@V2\n"
            "0000000000000018 T foo@V1\n");
  RunResult table = zelk_tests::tool("yorrick", dir, {"-s", "-r", "-W", "all.o"});
  EXPECT_NE(table.out.find(" 0000000000000018     0 FUNC    GLOBAL DEFAULT    1 foo@V1\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find(" 0000000000000014     4 FUNC    GLOBAL DEFAULT    1 foo@@V2\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find(" R_RISCV_CALL           0000000000000018 foo@V1 + 0\n"), std::string::npos)
      << table.out;
}

// A version that no input defines is an undefined reference under its full name.
TEST(ZelkSymbolVersions, AnUndefinedVersionFailsTheLink) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "lib.o", kTwoVersions, k64));
  ASSERT_TRUE(assemble(dir, "main.o", caller("foo@V3"), k64));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "prog", "main.o", "lib.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: main.o: in function `_start':\n(.text+0x0): undefined reference to `foo@V3'\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/prog"));
}

}  // namespace
