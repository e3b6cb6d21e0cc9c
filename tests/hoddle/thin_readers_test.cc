// What the archiver writes, every reader of the suite reads: thin archives
// whose long-name table lists one short name (a table of 6 octets), a long
// member path, members of a normal archive named by a thin one, and a normal
// archive whose full-path member name holds a slash (which goes to the table
// however short it is), each made by hoddle and then read by hoddle t, sylvo,
// quirnel, yorrick, cadwell, zelk and wendrix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hoddle_helpers.h"
#include "archive_fixtures.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;
using hoddle_tests::sibling;

std::string contents(const ScratchDir &dir, const std::string &name) {
  std::ifstream in(dir.path() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ThinReaders, EveryReaderReadsWhatTheArchiverWrites) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() + "/sub");
  std::filesystem::create_directories(dir.path() + "/d");
  dir.write("a.o", defining_object("fa"));
  dir.write("b.o", defining_object("fb"));
  dir.write("sub/averyveryverylongname.o", defining_object("fl"));
  dir.write("d/p", defining_object("fp"));
  const std::vector<std::vector<std::string>> makes = {
      {"rcT", "short.a", "a.o"},
      {"rcT", "long.a", "sub/averyveryverylongname.o"},
      {"rc", "n.a", "a.o", "b.o"},
      {"rcT", "nest.a", "n.a"},
      {"rcP", "full.a", "d/p"},
  };
  for (const auto &make : makes) {
    RunResult r = run_program(HODDLE_PATH, make, dir.path(), "hoddle");
    ASSERT_EQ(r.status, 0) << make[1] << ": " << r.err;
  }
  // The tables as written: one entry per member of a thin archive (one for
  // both members of n.a), the slashed name of full.a; each padded to even.
  const std::string short_a = contents(dir, "short.a");
  EXPECT_NE(short_a.find("//                                              6         `\na.o/\n\n/0 "),
            std::string::npos);
  EXPECT_NE(contents(dir, "nest.a").find("6         `\nn.a/\n\n/0:"), std::string::npos);
  EXPECT_NE(contents(dir, "full.a").find("6         `\nd/p/\n\n/0 "), std::string::npos);

  const std::string rel = "  Type:                              REL (Relocatable file)\n";
  const std::string exec = "  Type:                              EXEC (Executable file)\n";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string out;                    // the whole output, unless parts are given
    std::vector<std::string> parts;     // pieces the output holds
    std::vector<std::string> absent;    // pieces it does not
    std::string err;
    int status;
  } cases[] = {
      {"hoddle", {"t", "short.a"}, "a.o\n", {}, {}, "", 0},
      {"sylvo", {"short.a"}, "\na.o:\n00000000 T fa\n", {}, {}, "", 0},
      {"quirnel", {"-f", "short.a"}, "", {"In archive short.a:\n\na.o:     file format elf32-littleriscv\n"}, {}, "", 0},
      {"yorrick", {"-h", "short.a"}, "", {"File: short.a[a.o]\n", rel}, {}, "", 0},
      {"zelk", {"-r", "--whole-archive", "short.a", "-o", "short.o"}, "", {}, {}, "", 0},
      {"sylvo", {"short.o"}, "00000000 T fa\n", {}, {}, "", 0},
      {"wendrix", {"short.a", "w.a"}, "", {}, {},
       "wendrix: short.a: sorry: copying thin archives is not currently supported: invalid operation\n", 1},
      {"cadwell", {"--output-type=exec", "short.a"}, "", {}, {}, "", 0},
      {"yorrick", {"-h", "short.a"}, "", {"File: short.a[a.o]\n", exec}, {rel}, "", 0},

      {"hoddle", {"t", "long.a"}, "sub/averyveryverylongname.o\n", {}, {}, "", 0},
      {"sylvo", {"long.a"}, "\nsub/averyveryverylongname.o:\n00000000 T fl\n", {}, {}, "", 0},
      {"quirnel", {"-f", "long.a"}, "",
       {"In archive long.a:\n\nsub/averyveryverylongname.o:     file format elf32-littleriscv\n"}, {}, "", 0},
      {"yorrick", {"-h", "long.a"}, "", {"File: long.a[sub/averyveryverylongname.o]\n", rel}, {}, "", 0},
      {"zelk", {"-r", "--whole-archive", "long.a", "-o", "long.o"}, "", {}, {}, "", 0},
      {"sylvo", {"long.o"}, "00000000 T fl\n", {}, {}, "", 0},
      {"wendrix", {"long.a", "w.a"}, "", {}, {},
       "wendrix: long.a: sorry: copying thin archives is not currently supported: invalid operation\n", 1},
      {"cadwell", {"--output-type=exec", "long.a"}, "", {}, {}, "", 0},
      {"yorrick", {"-h", "long.a"}, "", {exec}, {rel}, "", 0},

      {"hoddle", {"t", "nest.a"}, "a.o\nb.o\n", {}, {}, "", 0},
      {"sylvo", {"nest.a"}, "\na.o:\n00000000 T fa\n\nb.o:\n00000000 T fb\n", {}, {}, "", 0},
      {"quirnel", {"-f", "nest.a"}, "",
       {"In archive nest.a:\n\na.o:     file format elf32-littleriscv\n", "\nb.o:     file format elf32-littleriscv\n"},
       {}, "", 0},
      {"yorrick", {"-h", "nest.a"}, "", {"File: nest.a[n.a(a.o)]\n", "File: nest.a[n.a(b.o)]\n", rel}, {}, "", 0},
      {"zelk", {"-r", "--whole-archive", "nest.a", "-o", "nest.o"}, "", {}, {}, "", 0},
      {"sylvo", {"nest.o"}, "", {" T fa\n", " T fb\n"}, {}, "", 0},
      {"wendrix", {"nest.a", "w.a"}, "", {}, {},
       "wendrix: nest.a: sorry: copying thin archives is not currently supported: invalid operation\n", 1},
      // The members lie inside n.a: they are written there.
      {"cadwell", {"--output-type=exec", "nest.a"}, "", {}, {}, "", 0},
      {"yorrick", {"-h", "nest.a"}, "", {"File: nest.a[n.a(a.o)]\n", "File: nest.a[n.a(b.o)]\n", exec}, {rel}, "", 0},
      {"yorrick", {"-h", "n.a"}, "", {"File: n.a(a.o)\n", "File: n.a(b.o)\n", exec}, {rel}, "", 0},

      {"hoddle", {"t", "full.a"}, "d/p\n", {}, {}, "", 0},
      {"sylvo", {"full.a"}, "\nd/p:\n00000000 T fp\n", {}, {}, "", 0},
      {"quirnel", {"-f", "full.a"}, "", {"In archive full.a:\n\nd/p:     file format elf32-littleriscv\n"}, {}, "", 0},
      {"yorrick", {"-h", "full.a"}, "", {"File: full.a(d/p)\n", rel}, {}, "", 0},
      {"zelk", {"-r", "--whole-archive", "full.a", "-o", "full.o"}, "", {}, {}, "", 0},
      {"sylvo", {"full.o"}, "00000000 T fp\n", {}, {}, "", 0},
      {"cadwell", {"--output-type=exec", "full.a"}, "", {}, {}, "", 0},
      {"yorrick", {"-h", "full.a"}, "", {"File: full.a(d/p)\n", exec}, {rel}, "", 0},
  };
  for (const Case &c : cases) {
    std::string line = c.program;
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    RunResult r = run_program(sibling(c.program), c.args, dir.path(), c.program);
    if (c.parts.empty()) EXPECT_EQ(r.out, c.out);
    for (const std::string &part : c.parts) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    for (const std::string &part : c.absent) EXPECT_EQ(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

}  // namespace
