// Every program that writes a file, started with standard input, output or error closed:
// no file it opens takes one of those numbers, so what it prints never lands in its output,
// and text for a closed standard output fails the run as a full one does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hoddle_helpers.h"
#include "program_runner.h"

namespace {

using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;
using hoddle_tests::sibling;
using program_tests::shell_word;
using hoddle_tests::read_file_or_absent;

struct stream_case {
  std::string setup;    // shell commands run first, with the streams open
  std::string command;  // the program and its operands
  std::string output;   // the file it writes
  bool prints;          // whether it has text for standard output
};

TEST(StandardStreams, ClosedStreamsNeverReceiveAnOutput) {
  ScratchDir dir;
  // A start symbol is missing on purpose: the linker warns on standard error and links.
  dir.write("p.s", "\t.text\n\t.globl f\nf:\n\tret\n\t.data\n\t.word 7\n");
  dir.write("w.s", "\t.warning \"about this\"\n\t.text\n\tnop\n");
  RunResult made = run_program(sibling("quax"), {"-o", "p.o", "p.s"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  made = run_program(sibling("hoddle"), {"rcD", "lib.a", "p.o"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;

  const std::string zelk = shell_word(sibling("zelk")) + " -m elf64lriscv ";
  const std::vector<stream_case> cases = {
      {"", zelk + "-M -o x p.o", "x", true},
      {"", zelk + "--verbose -o x p.o", "x", true},
      {"", zelk + "-t -o x p.o", "x", true},
      {"", zelk + "-o x p.o -Map x.map", "x.map", false},
      {"", zelk + "-o x p.o --dependency-file x.d", "x.d", false},
      {"", shell_word(sibling("quax")) + " -a -o o.o w.s", "o.o", true},
      {"", shell_word(sibling("quax")) + " -o o.o --MD o.d w.s", "o.d", false},
      {"", shell_word(sibling("quax")) + " -o o.o -al=o.lst w.s", "o.lst", false},
      {"", shell_word(sibling("wendrix")) + " p.o c.o", "c.o", false},
      {"", shell_word(sibling("strip")) + " -o s.o p.o", "s.o", false},
      {"rm -f n.a; ", shell_word(sibling("hoddle")) + " rcD n.a p.o", "n.a", false},
      {"cp lib.a i.a; ", shell_word(sibling("pemmick")) + " -D i.a", "i.a", false},
      {"cp p.o e.o; ", shell_word(sibling("cadwell")) + " --output-osabi=FreeBSD e.o", "e.o", false},
  };
  auto run = [&](const stream_case &c, const std::string &redirect) {
    std::filesystem::remove(dir.path() + "/" + c.output);
    return run_program("/bin/sh", {"-c", c.setup + "exec " + c.command + " " + redirect}, dir.path(), "sh");
  };
  for (const stream_case &c : cases) {
    SCOPED_TRACE(c.command);
    RunResult reference = run(c, "> /dev/null");
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string wanted = read_file_or_absent(dir.path() + "/" + c.output);
    ASSERT_NE(wanted, "(absent)");

    // Standard input and error closed: the same file, the same status.
    RunResult r = run(c, "> /dev/null <&- 2>&-");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file_or_absent(dir.path() + "/" + c.output), wanted);

    // Standard output closed: a run with text for it fails and puts nothing in place.
    r = run(c, ">&-");
    if (c.prints) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("stdout: Bad file descriptor\n"), std::string::npos) << r.err;
      EXPECT_EQ(read_file_or_absent(dir.path() + "/" + c.output), "(absent)");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file_or_absent(dir.path() + "/" + c.output), wanted);
    }
  }
}

// The programs that only read: their reports to a closed standard output fail the run,
// and every input is still read whole.
TEST(StandardStreams, ReadersReportAClosedStandardOutput) {
  ScratchDir dir;
  dir.write("p.s", "\t.text\n\t.globl f\nf:\n\tret\n");
  RunResult made = run_program(sibling("quax"), {"-o", "p.o", "p.s"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  for (const std::string &line : {shell_word(sibling("quirnel")) + " -d p.o", shell_word(sibling("yorrick")) + " -h p.o",
                                  shell_word(sibling("sylvo")) + " p.o", shell_word(sibling("zelk")) + " --help",
                                  shell_word(sibling("zelk")) + " --version", shell_word(sibling("zelk")) + " -v",
                                  shell_word(sibling("zelk")) + " -V", shell_word(sibling("zelk")) + " --target-help"}) {
    SCOPED_TRACE(line);
    for (const char *redirect : {">&-", "> /dev/full", ">&- <&-"}) {
      RunResult r = run_program("/bin/sh", {"-c", "exec " + line + " " + redirect}, dir.path(), "sh");
      EXPECT_EQ(r.status, 1) << redirect;
      EXPECT_NE(r.err.find("stdout: "), std::string::npos) << redirect << ": " << r.err;
    }
  }
}

}  // namespace
