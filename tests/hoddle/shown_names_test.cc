// Member names are text from a file: every reader (hoddle t/tv/xv/pv, sylvo,
// quirnel, yorrick) shows them, on the lines it prints and in its messages,
// with control characters as ^X, delete as ^? and a byte that forms no
// character as <XX>, so that a name cannot send commands to the terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

const std::string kName = "\x1b[31mRED\x1b]0;PWN\x07\x7f\xff-member.o";
const std::string kShown = "^[[31mRED^[]0;PWN^G^?<FF>-member.o";
const std::string kBad = "\x1b[1mbad-member-name.txt";
const std::string kBadShown = "^[[1mbad-member-name.txt";

TEST(ShownMemberNames, EveryReaderShowsControlBytes) {
  ScratchDir dir;
  Bytes object = defining_object("fa");
  dir.write("lib.a", build_archive({{kName, object}}));
  dir.write("bad.a", build_archive({{kBad, text_bytes("not an object\n")}}));
  ElfBuilder bare(32);
  bare.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(8, 0), 0, 4);
  dir.write("bare.a", build_archive({{"\x1b[2mbare-member-name.o", bare.build()}}));
  dir.write("evil.a", build_archive({{"../" + kBad, text_bytes("evil\n")}}));
  dir.write("text.a", build_archive({{kName, text_bytes("plain\n")}}));
  char verbose_line[256];
  snprintf(verbose_line, sizeof verbose_line, "rw-r--r-- 0/0 %6zu Jan  1 00:00 1970 %s\n", object.size(),
           kShown.c_str());
  struct Case {
    const char *program;
    std::vector<std::string> args;
    std::string out;  // a part of standard output
    std::string err;  // all of standard error
  } cases[] = {
      {"hoddle", {"t", "lib.a"}, kShown + "\n", ""},
      {"hoddle", {"tv", "lib.a"}, verbose_line, ""},
      {"hoddle", {"pv", "text.a"}, "\n<" + kShown + ">\n\nplain\n", ""},
      {"hoddle", {"xv", "lib.a"}, "x - " + kShown + "\n", ""},
      {"sylvo", {"lib.a"}, "\n" + kShown + ":\n00000000 T fa\n", ""},
      {"sylvo", {"-A", "lib.a"}, "lib.a:" + kShown + ":00000000 T fa\n", ""},
      {"sylvo", {"-f", "posix", "lib.a"}, "lib.a[" + kShown + "]:\n", ""},
      {"sylvo", {"-f", "sysv", "lib.a"}, "Symbols from lib.a[" + kShown + "]:", ""},
      {"quirnel", {"-t", "lib.a"}, "\n" + kShown + ":     file format elf32-littleriscv\n", ""},
      {"quirnel", {"-a", "lib.a"}, kShown, ""},
      {"yorrick", {"-h", "lib.a"}, "\nFile: lib.a(" + kShown + ")\n", ""},
      {"sylvo", {"bad.a"}, "", "sylvo: bad.a(" + kBadShown + "): file format not recognized\n"},
      {"quirnel", {"-t", "bad.a"}, "", "quirnel: bad.a(" + kBadShown + "): file format not recognized\n"},
      {"yorrick", {"-h", "bad.a"}, "", "yorrick: Error: bad.a(" + kBadShown + "): Failed to read file header\n"},
      {"sylvo", {"bare.a"}, "", "sylvo: bare.a(^[[2mbare-member-name.o): no symbols\n"},
      {"hoddle", {"x", "evil.a"}, "",
       "hoddle: illegal output pathname for archive member: ../" + kBadShown + ", using '" + kBadShown +
           "' instead\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    RunResult r = run_program(sibling(c.program), c.args, dir.path(), c.program);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
    for (const std::string *text : {&r.out, &r.err})
      for (char control : {'\x1b', '\x07', '\x7f', '\xff'}) EXPECT_EQ(text->find(control), std::string::npos);
  }
}

}  // namespace
