// The files a link reads are read through the descriptor their checks were made on: an
// input operand (also one read as a script) and a library a DT_NEEDED entry names.
// Another user of the folder puts a FIFO or another file at the name at the moment zelk
// has opened it; the link reads the file it opened and checked, and neither waits on the
// FIFO nor reads the other file.
#include "zelk_support.h"
#include "needed_library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::tool;
using zelk_tests::zelk;

// What the other user puts at the name: a FIFO, or the file other (an ordinary file).
struct swap_case {
  std::string what;
  std::string command;
};

const std::vector<swap_case> &swaps() {
  static const std::vector<swap_case> cases = {
      {"a FIFO", "rm -f \"$NAMESHIM_MADE\" && mkfifo \"$NAMESHIM_MADE\""},
      {"another file", "mv -f other \"$NAMESHIM_MADE\""},
  };
  return cases;
}

std::vector<std::string> shim_env(const std::string &match, const std::string &command) {
  return {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_OPEN_MATCH=" + match, "NAMESHIM_RUN=" + command};
}

bool is_fifo(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST(ZelkOpenedInputs, AnInputOperandIsReadAsItWasOpened) {
  for (const swap_case &c : swaps()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(zelk_tests::assemble(dir, "in.o", "\t.text\n\t.globl _start\n_start:\n\tnop\n\t.globl checked\nchecked:\n\tret\n",
                                     {"-march=rv64gc"}));
    ASSERT_TRUE(zelk_tests::assemble(dir, "other.o", "\t.text\n\t.globl _start\n_start:\n\tnop\n\t.globl planted\nplanted:\n\tret\n",
                                     {"-march=rv64gc"}));
    ASSERT_EQ(std::rename((dir.path() + "/other.o").c_str(), (dir.path() + "/other").c_str()), 0);
    RunResult r;
    {
      // A link held in the FIFO's open is stopped at the damaged-input limit.
      program_tests::DamagedInputRuns bounded;
      r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "in.o"}, shim_env("in.o", c.command));
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The swap happened, and the output is made of what was there when zelk opened it.
    EXPECT_TRUE(c.what != "a FIFO" || is_fifo(dir.path() + "/in.o"));
    EXPECT_TRUE(c.what != "another file" || !std::filesystem::exists(dir.path() + "/other"));
    RunResult symbols = tool("sylvo", dir, {"p"});
    EXPECT_NE(symbols.out.find(" T checked\n"), std::string::npos) << symbols.out;
    EXPECT_EQ(symbols.out.find("planted"), std::string::npos) << symbols.out;
  }
}

// liba.so needs libb.so, found in deps/ through -rpath-link.
TEST(ZelkOpenedInputs, ANeededLibraryIsReadAsItWasOpened) {
  for (const swap_case &c : swaps()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir.path() + "/deps").c_str(), 0755), 0);
    dir.write("liba.so", zelk_tests::library("liba.so", "fa", {"libb.so"}));
    dir.write("deps/libb.so", zelk_tests::library("libb.so", "fb", {}));
    ASSERT_TRUE(zelk_tests::assemble(dir, "main.o", "\t.text\n\t.globl _start\n_start:\n\tcall fa\n", {"-march=rv64gc"}));
    // The other file is no library at all: read in libb.so's place, it would not be found.
    dir.write("other", "not a library\n");
    const std::string command = "cd " + program_tests::shell_word(dir.path()) + " && " + c.command;
    RunResult r;
    {
      program_tests::DamagedInputRuns bounded;
      r = zelk(dir, {"-m", "elf64lriscv", "-rpath-link=deps", "-o", "p", "main.o", "liba.so"},
               shim_env("libb.so", command));
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(c.what != "a FIFO" || is_fifo(dir.path() + "/deps/libb.so"));
    EXPECT_TRUE(c.what != "another file" || !std::filesystem::exists(dir.path() + "/other"));
  }
}

// An input that turns out to be a script is read as a script through the descriptor it was
// opened and checked on, and so is the OUTPUT_FORMAT probe of a searched library that is no
// object: the other file would add its own symbol, and its OUTPUT_FORMAT would have the
// search skip the library as incompatible.
TEST(ZelkOpenedInputs, AnInputReadAsAScriptIsReadAsItWasOpened) {
  const struct {
    const char *what;
    std::string name;
    std::vector<std::string> operands;
  } inputs[] = {
      {"a script operand", "s.ld", {"s.ld"}},
      {"a searched library", "libscr.a", {"-L.", "-lscr"}},
  };
  for (const auto &input : inputs) {
    for (const swap_case &c : swaps()) {
      SCOPED_TRACE(std::string(input.what) + ", " + c.what);
      ScratchDir dir;
      ASSERT_TRUE(zelk_tests::assemble(dir, "in.o", "\t.text\n\t.globl _start\n_start:\n\tnop\n", {"-march=rv64gc"}));
      dir.write(input.name, "checked = 0x1234;\n");
      dir.write("other", "OUTPUT_FORMAT(elf32-littleriscv)\nplanted = 0x99;\n");
      std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "p", "in.o"};
      args.insert(args.end(), input.operands.begin(), input.operands.end());
      RunResult r;
      {
        program_tests::DamagedInputRuns bounded;
        r = zelk(dir, args, shim_env(input.name, c.command));
      }
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(c.what != "a FIFO" || is_fifo(dir.path() + "/" + input.name));
      EXPECT_TRUE(c.what != "another file" || !std::filesystem::exists(dir.path() + "/other"));
      RunResult symbols = tool("sylvo", dir, {"p"});
      EXPECT_NE(symbols.out.find("0000000000001234 A checked\n"), std::string::npos) << symbols.out;
      EXPECT_EQ(symbols.out.find("planted"), std::string::npos) << symbols.out;
    }
  }
}

// An input the file cache closed (the link has more inputs than it keeps open) and that is
// replaced or removed before its contents are read: the link fails naming the input, with
// the system's reason in the last message as in the first, and no blank line between.
TEST(ZelkOpenedInputs, AnInputGoneBeforeItsReopenIsReportedWithTheSystemsReason) {
  const struct {
    const char *what;
    const char *command;
    int reason;
  } cases[] = {
      {"replaced", "mv -f other \"$NAMESHIM_MADE\"", ESTALE},
      {"removed", "rm -f \"$NAMESHIM_MADE\"", ENOENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(zelk_tests::assemble(dir, "o1.o", "\t.text\n\t.globl _start\n_start:\n\tnop\n", {"-march=rv64gc"}));
    ASSERT_TRUE(zelk_tests::assemble(dir, "other.o", "\t.text\n\t.globl _start\n_start:\n\tnop\n\tnop\n", {"-march=rv64gc"}));
    ASSERT_EQ(std::rename((dir.path() + "/other.o").c_str(), (dir.path() + "/other").c_str()), 0);
    ASSERT_TRUE(zelk_tests::assemble(dir, "d.o", "\t.data\n\t.word 1\n", {"-march=rv64gc"}));
    const std::string data = zelk_tests::read_file(dir.path() + "/d.o");
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "p", "o1.o"};
    // More inputs than the cache keeps open, so o1.o is closed before its contents are read.
    for (int i = 0; i < 70; ++i) {
      const std::string name = "d" + std::to_string(i) + ".o";
      dir.write(name, data);
      args.push_back(name);
    }
    // The swap comes once o1.o has been opened the first time and its symbols are to be read.
    RunResult r = zelk(dir, args, shim_env("o1.o", c.command));
    const std::string reason = std::strerror(c.reason);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zelk: reopening o1.o: " + reason + "\nzelk: final link failed: error reading o1.o: " + reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/p"));
  }
}

}  // namespace
