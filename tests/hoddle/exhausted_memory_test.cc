// A file whose reading needs more memory than the run can have is reported
// as that ("<file>: memory exhausted"), never as a file of no known format
// (nor, by the linker, then read as a script), and the run fails with status
// 1, its outputs and temporaries gone. The heap is bounded by the sanitizer:
// a block above one megabyte is refused (null), as a full heap refuses it.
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

TEST(ExhaustedMemory, AnArchiveWhoseIndexTheHeapCannotHoldIsReportedAsSuch) {
  ScratchDir dir;
  dir.write("a.o", defining_object("fa"));
  // 80,000 index entries: under a megabyte in the file, more once read.
  std::vector<IndexEntry> index;
  for (int i = 0; i < 80000; ++i) index.push_back({"s" + std::to_string(i), 0});
  dir.write("big.a", build_archive({{"a.o", defining_object("fa")}}, index));
  const std::string image = read_file(dir.path() + "/big.a");
  const std::vector<std::string> bounded = {"ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:"
                                            "max_allocation_size_mb=1:exitcode=" +
                                            std::to_string(program_tests::kAsanExit)};
  struct row {
    std::string program;
    std::vector<std::string> args;
    std::string output;  // a file the run must not leave, or empty
  };
  const std::vector<row> rows = {
      {"hoddle", {"t", "big.a"}, ""},
      {"hoddle", {"x", "big.a"}, ""},
      {"hoddle", {"r", "big.a", "a.o"}, ""},
      {"pemmick", {"big.a"}, ""},
      {"sylvo", {"big.a"}, ""},
      {"quirnel", {"-h", "big.a"}, ""},
      {"strip", {"big.a"}, ""},
      {"wendrix", {"big.a", "out.a"}, "out.a"},
      {"zelk", {"-r", "-o", "out.o", "--whole-archive", "big.a"}, "out.o"},
      {"zelk", {"-r", "-o", "out.o", "a.o", "big.a"}, "out.o"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.program + " " + r.args[0]);
    RunResult got = program_tests::run_program(sibling(r.program), r.args, dir.path(), "", bounded);
    EXPECT_EQ(got.status, 1) << got.err;
    EXPECT_NE(got.err.find(r.program + ": big.a: memory exhausted\n"), std::string::npos) << got.err;
    EXPECT_EQ(got.err.find("not recognized"), std::string::npos) << got.err;
    EXPECT_EQ(got.err.find("script"), std::string::npos) << got.err;
    EXPECT_EQ(read_file(dir.path() + "/big.a"), image);
    if (!r.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + r.output));
    }
    EXPECT_EQ(output_tests::temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
