// An object, program or copy bound for a FIFO or a device is built in a scratch file of the
// temporary folder ($TMPDIR) and copied in once the run succeeded, since its writer seeks
// about in it. A temporary folder that cannot take that file fails the run with a message
// that names the temporary file and the folder, never the output, which is sound; the
// outputs written straight into the FIFO (listings, maps, dependency files, dumped sections)
// need no scratch file and are written.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

std::string drained(int fifo) {
  std::string got;
  char buffer[65536];
  for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  return got;
}

TEST(ScratchFolder, AMissingTemporaryFolderIsNamedNotTheOutput) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", zelk_tests::kExitSource));
  dir.write("exit.s", zelk_tests::kExitSource);
  const std::string fifo_name = dir.path() + "/P";
  ASSERT_EQ(mkfifo(fifo_name.c_str(), 0600), 0);
  // Held open for reading and writing, so that no open of it for writing waits.
  int fifo = open(fifo_name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string missing = dir.path() + "/no\x1b[1msuch";
  const std::string shown = dir.path() + "/no^[[1msuch/";
  const std::string reason = ": No such file or directory\n";
  struct Row {
    std::string program;
    std::vector<std::string> args;  // "@" is the FIFO
    std::string err;                // empty: the run succeeds and writes into the FIFO
  };
  const std::vector<Row> rows = {
      {"quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "@", "exit.s"},
       "Assembler messages:\nFatal error: Cannot create temporary file in " + shown + reason},
      {"zelk", {"-o", "@", "exit.o"}, "zelk: Cannot create temporary file in " + shown + reason},
      {"zelk", {"-o", "x", "--out-implib", "@", "exit.o"}, "zelk: Cannot create temporary file in " + shown + reason},
      {"wendrix", {"exit.o", "@"},
       "wendrix: error: could not create temporary file whilst copying 'exit.o', (error: No such file or directory)\n"},
      {"strip", {"-o", "@", "exit.o"},
       "strip: exit.o: could not create temporary file to hold stripped copy: No such file or directory\n"},
      {"quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "-al=@", "exit.s"}, ""},
      {"quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "x.o", "--MD", "@", "exit.s"}, ""},
      {"zelk", {"-o", "x", "-Map", "@", "exit.o"}, ""},
      {"zelk", {"-o", "x", "--dependency-file", "@", "exit.o"}, ""},
      {"wendrix", {"--dump-section", ".text=@", "exit.o", "x2.o"}, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.program + " " + row.args[row.args.size() - 2]);
    drained(fifo);
    std::vector<std::string> args = row.args;
    for (std::string &a : args)
      if (size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, "P");
    RunResult r = program_tests::run_program(zelk_tests::sibling(row.program), args, dir.path(), row.program,
                                             {"TMPDIR=" + missing});
    if (row.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(drained(fifo), "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(drained(fifo), "");
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
  close(fifo);
}

}  // namespace
