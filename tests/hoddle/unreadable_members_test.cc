// A member whose reads fail (a thin archive naming /proc/self/mem, whose
// reads at offset 0 answer EIO) is an error of the run, naming the archive
// and the member, in every program that opens members: the readers fail
// rather than list the rest as a whole, and the editors write nothing, so no
// new index leaves the member out as if it had no symbols.
#include <gtest/gtest.h>

#include <unistd.h>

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

struct row {
  std::string program;
  std::vector<std::string> args;
  std::string err;
};

void run_rows(ScratchDir &dir, const std::string &archive, const std::vector<row> &rows) {
  const std::string image = read_file(dir.path() + "/" + archive);
  for (const row &r : rows) {
    SCOPED_TRACE(r.program + " " + r.args[0]);
    RunResult got = program_tests::run_program(sibling(r.program), r.args, dir.path());
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(read_file(dir.path() + "/" + archive), image);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out.o"));
    EXPECT_EQ(output_tests::temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

TEST(UnreadableMembers, AThinMemberWhoseReadsFailIsNamedWithItsArchive) {
  ScratchDir dir;
  dir.write("a.o", defining_object("fa"));
  dir.write("b.o", defining_object("fb"));
  dir.write("t.a", build_thin_archive({{"/proc/self/mem", text_bytes(std::string(100, 'x'))},
                                       {"a.o", defining_object("fa")}}));
  const std::string eio = ": Input/output error\n";
  run_rows(dir, "t.a",
           {
               {"sylvo", {"t.a"}, "sylvo: t.a(/proc/self/mem)" + eio},
               {"quirnel", {"-h", "t.a"}, "quirnel: t.a(/proc/self/mem)" + eio},
               {"yorrick", {"-h", "t.a"}, "yorrick: Error: t.a[/proc/self/mem]" + eio},
               {"hoddle", {"p", "t.a"}, "hoddle: t.a(/proc/self/mem)" + eio},
               {"hoddle", {"s", "t.a"}, "hoddle: t.a: error reading /proc/self/mem" + eio},
               {"hoddle", {"rT", "t.a", "b.o"}, "hoddle: t.a: error reading /proc/self/mem" + eio},
               {"pemmick", {"t.a"}, "pemmick: t.a: error reading /proc/self/mem" + eio},
               {"zelk", {"-r", "-o", "out.o", "--whole-archive", "t.a"}, "zelk: t.a(/proc/self/mem)" + eio},
               {"cadwell", {"--output-osabi", "Linux", "t.a"}, "cadwell: Error: t.a[/proc/self/mem]: Failed to read ELF header" + eio},
           });
}

// The member file is a link to /proc/self/mem, put there after the archive
// and its index were made: the linker pulls it for the symbol it needs, and
// the index is rebuilt from it.
TEST(UnreadableMembers, AMemberThatBecameUnreadableAfterItsIndex) {
  ScratchDir dir;
  dir.write("m.o", defining_object("fm"));
  dir.write("b.o", defining_object("fb"));
  ASSERT_EQ(program_tests::run_program(HODDLE_PATH, {"rcsT", "tt.a", "m.o", "b.o"}, dir.path()).status, 0);
  std::filesystem::remove(dir.path() + "/m.o");
  ASSERT_EQ(symlink("/proc/self/mem", (dir.path() + "/m.o").c_str()), 0);
  const std::string eio = ": Input/output error\n";
  run_rows(dir, "tt.a",
           {
               {"sylvo", {"-s", "tt.a"}, "sylvo: tt.a(m.o)" + eio},
               {"hoddle", {"s", "tt.a"}, "hoddle: tt.a: error reading m.o" + eio},
               {"pemmick", {"tt.a"}, "pemmick: tt.a: error reading m.o" + eio},
               {"zelk", {"-r", "-o", "out.o", "-u", "fm", "tt.a"},
                "zelk: tt.a: error adding symbols: error reading m.o" + eio},
           });
}

}  // namespace
