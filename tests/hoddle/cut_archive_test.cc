// An archive cut just before a member's header: the member walk ends there as
// at the end of a whole archive, but the symbol index still names the members
// cut off. Every program says the archive is damaged: a program that only
// reads it warns and shows what is there; one that would rewrite or link it
// fails and writes nothing, so no new index makes the loss look whole. The
// display and the header editor read archives themselves and say it in their
// own words ("Warning: ", "Error: ").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hoddle_helpers.h"
#include "archive_fixtures.h"
#include "output_cases.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::RunResult;
using program_tests::ScratchDir;
using hoddle_tests::sibling;
using hoddle_tests::read_file;

TEST(CutArchive, ReadersWarnAndWritersFail) {
  ScratchDir dir;
  dir.write("a.o", defining_object("fa"));
  dir.write("b.o", defining_object("fb"));
  dir.write("c.o", defining_object("fc"));
  ASSERT_EQ(program_tests::run_program(HODDLE_PATH, {"rcs", "whole.a", "a.o", "b.o", "c.o"}, dir.path()).status, 0);
  std::string whole = read_file(dir.path() + "/whole.a");
  // The last member's header starts with its name, c.o, and no other header
  // holds that text.
  size_t cut = whole.rfind("c.o/");
  ASSERT_NE(cut, std::string::npos);
  const std::string image = whole.substr(0, cut);
  const std::string damaged = "d.a: the archive index names a member past the end of the file\n";
  struct row {
    std::string program;
    std::vector<std::string> args;
    bool reader;
    std::string output;  // a file the run must not leave, or empty
    std::string lead = "";  // what the message starts with, when not "<program>: [warning: ]"
  };
  const std::vector<row> rows = {
      {"quirnel", {"-h", "d.a"}, true, ""},
      {"sylvo", {"d.a"}, true, ""},
      {"hoddle", {"t", "d.a"}, true, ""},
      {"hoddle", {"r", "d.a", "a.o"}, false, ""},
      {"hoddle", {"s", "d.a"}, false, ""},
      {"pemmick", {"d.a"}, false, ""},
      {"strip", {"d.a"}, false, ""},
      {"strip", {"-o", "out.a", "d.a"}, false, "out.a"},
      {"wendrix", {"d.a", "out.a"}, false, "out.a"},
      {"zelk", {"-r", "-o", "out.o", "a.o", "d.a"}, false, "out.o"},
      {"zelk", {"-r", "-o", "out.o", "--whole-archive", "d.a"}, false, "out.o"},
      {"yorrick", {"-h", "d.a"}, true, "", "yorrick: Warning: "},
      {"yorrick", {"-s", "d.a"}, true, "", "yorrick: Warning: "},
      {"cadwell", {"--output-osabi", "Linux", "d.a"}, false, "", "cadwell: Error: "},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.program + " " + r.args[0]);
    dir.write("d.a", image);
    RunResult got = program_tests::run_program(sibling(r.program), r.args, dir.path());
    const std::string lead = !r.lead.empty() ? r.lead : r.program + ": " + (r.reader ? "warning: " : "");
    EXPECT_EQ(got.err, lead + damaged);
    EXPECT_EQ(got.status, r.reader ? 0 : 1);
    if (r.reader) {
      EXPECT_NE(got.out.find("b.o"), std::string::npos) << got.out;
    }
    EXPECT_EQ(read_file(dir.path() + "/d.a"), image);
    if (!r.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + r.output));
    }
    EXPECT_EQ(output_tests::temporaries_in(dir.path()), std::vector<std::string>{});
  }
  // A script that opens the archive to change it, or takes its members into
  // another, stops there (OPEN as a script's failed command does, ADDLIB as
  // any damaged library it reads).
  struct script_row {
    std::string script;
    int status;
  };
  for (const script_row &s : {script_row{"OPEN d.a\nADDMOD a.o\nSAVE\n", 9},
                              script_row{"CREATE n.a\nADDLIB d.a\nSAVE\n", 1}}) {
    SCOPED_TRACE(s.script);
    dir.write("d.a", image);
    dir.write("script", s.script);
    program_tests::StdinSource input;
    input.kind = program_tests::StdinSource::kFile;
    input.path_or_text = dir.path() + "/script";
    RunResult got = program_tests::run_program_with_input(HODDLE_PATH, {"-M"}, dir.path(), input, "hoddle");
    EXPECT_EQ(got.err, "hoddle: " + damaged);
    EXPECT_EQ(got.status, s.status);
    EXPECT_EQ(read_file(dir.path() + "/d.a"), image);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/n.a"));
    EXPECT_EQ(output_tests::temporaries_in(dir.path()), std::vector<std::string>{});
  }
  // The whole archive passes every one of them.
  for (const row &r : rows) {
    SCOPED_TRACE("whole: " + r.program + " " + r.args[0]);
    dir.write("d.a", whole);
    RunResult got = program_tests::run_program(sibling(r.program), r.args, dir.path());
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
    std::filesystem::remove(dir.path() + "/out.a");
    std::filesystem::remove(dir.path() + "/out.o");
  }
}

}  // namespace
