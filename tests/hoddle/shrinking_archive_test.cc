// An archive cut by another process while a program reads it: its size was
// taken when it was opened, and the bytes then end early, where a member's
// header or its data should be. That is a file truncated, never the end of
// the members, nor a member of no known format: every program that reads the
// archive fails with status 1, and one that writes leaves the archive as the
// cut left it and writes nothing. The cut is made without timing luck: the
// preloaded call shim truncates the archive the moment the program's status
// call on its descriptor answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "hoddle_helpers.h"
#include "output_cases.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using hoddle_tests::read_file;
using hoddle_tests::sibling;
using program_tests::RunResult;
using program_tests::ScratchDir;

TEST(ShrinkingArchive, EveryProgramSaysFileTruncated) {
  ScratchDir dir;
  for (const char *name : {"a", "b", "c", "d"}) dir.write(std::string(name) + ".o", defining_object(std::string("f") + name));
  ASSERT_EQ(program_tests::run_program(HODDLE_PATH, {"rcs", "whole.a", "a.o", "b.o", "c.o", "d.o"}, dir.path()).status, 0);
  const std::string whole = read_file(dir.path() + "/whole.a");
  // c.o's header starts with its name, which no other header holds.
  const size_t header = whole.rfind("c.o/");
  ASSERT_NE(header, std::string::npos);
  struct cut {
    const char *where;
    size_t size;
  };
  // At the header of the third member, and inside its ELF header.
  const cut cuts[] = {{"at a member's header", header}, {"inside a member", header + 60 + 20}};
  struct row {
    std::string program;
    std::vector<std::string> args;
    std::string output;  // a file the run must not leave, or empty
  };
  const std::vector<row> rows = {
      {"quirnel", {"-h", "d.a"}, ""},
      {"quirnel", {"-x", "d.a"}, ""},
      {"sylvo", {"d.a"}, ""},
      {"hoddle", {"t", "d.a"}, ""},
      {"hoddle", {"p", "d.a"}, ""},
      {"yorrick", {"-h", "d.a"}, ""},
      {"yorrick", {"-s", "d.a"}, ""},
      // The index's members are named from their headers.
      {"yorrick", {"-c", "d.a"}, ""},
      {"sylvo", {"-s", "d.a"}, ""},
      {"quirnel", {"-a", "d.a"}, ""},
      {"hoddle", {"x", "d.a"}, ""},
      {"hoddle", {"s", "d.a"}, ""},
      {"hoddle", {"r", "d.a", "a.o"}, ""},
      {"pemmick", {"d.a"}, ""},
      {"strip", {"d.a"}, ""},
      {"strip", {"-o", "out.a", "d.a"}, "out.a"},
      {"wendrix", {"d.a", "out.a"}, "out.a"},
      {"zelk", {"-r", "-o", "out.o", "--whole-archive", "d.a"}, "out.o"},
      // The member that defines fd lies past the cut.
      {"zelk", {"-r", "-o", "out.o", "-u", "fd", "d.a"}, "out.o"},
      {"cadwell", {"--output-osabi", "Linux", "d.a"}, ""},
  };
  for (const cut &c : cuts) {
    const std::string left = whole.substr(0, c.size);
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(c.where) + ": " + r.program + " " + r.args[0]);
      dir.write("d.a", whole);
      RunResult got = program_tests::run_program(
          sibling(r.program), r.args, dir.path(), "",
          {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_FSTAT_MATCH=d.a",
           "NAMESHIM_RUN=truncate -s " + std::to_string(c.size) + " \"$NAMESHIM_MADE\""});
      EXPECT_EQ(got.status, 1);
      EXPECT_NE(got.err.find("file truncated"), std::string::npos) << got.err;
      EXPECT_EQ(got.err.find("not recognized"), std::string::npos) << got.err;
      // The cut happened, and nothing was written over it.
      EXPECT_EQ(read_file(dir.path() + "/d.a"), left);
      if (!r.output.empty()) {
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + r.output));
      }
      EXPECT_EQ(output_tests::temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
}

}  // namespace
