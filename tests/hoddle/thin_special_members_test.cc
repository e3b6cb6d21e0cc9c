// A thin archive naming a FIFO, a device or a folder as a member: every
// program that opens thin members refuses it by name ("is not an ordinary
// file") instead of opening it, and never waits on the FIFO (each run is
// stopped after 20 seconds, which shows as status 124).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
using program_tests::shell_word;

// Runs program (by its base name, so messages carry it) with args in dir,
// ended after 20 seconds.
RunResult run_bounded(const char *program, const std::string &args, const std::string &dir) {
  std::string line = std::string("exec -a ") + program + " " + program_tests::shell_word(sibling(program)) + " " + args;
  return run_program("/usr/bin/timeout", {"20", "/bin/bash", "-c", line}, dir, "timeout");
}

TEST(ThinSpecialMembers, RefusedByNameInEveryProgram) {
  ScratchDir dir;
  const std::string fifo = "fifo-member-name.o";
  ASSERT_EQ(mkfifo((dir.path() + "/" + fifo).c_str(), 0600), 0);
  std::filesystem::create_directories(dir.path() + "/folder-member-name.o");
  struct Member {
    std::string name;
    std::string shown;
  } members[] = {{fifo, fifo}, {"/dev/null", "/dev/null"}, {"folder-member-name.o", "folder-member-name.o"}};
  for (const Member &m : members) {
    SCOPED_TRACE(m.name);
    dir.write("thin.a", build_thin_archive({{m.name, text_bytes("12345678")}}));
    const std::string refused = "'" + m.shown + "' is not an ordinary file\n";
    struct Case {
      const char *program;
      std::string args;
      std::string out;
      std::string err;
    } cases[] = {
        {"hoddle", "t thin.a", "", "hoddle: " + refused},
        {"hoddle", "tv thin.a", "", "hoddle: " + refused},
        {"hoddle", "p thin.a", "", "hoddle: " + refused},
        {"sylvo", "thin.a", "", "sylvo: " + refused},
        {"quirnel", "-h thin.a", "In archive thin.a:\n", "quirnel: " + refused},
        {"yorrick", "-h thin.a", "", "yorrick: Error: " + refused},
        {"cadwell", "--output-type=rel thin.a", "", "cadwell: Error: " + refused},
        {"zelk", "--whole-archive thin.a", "", "zelk: " + refused},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.program) + " " + c.args);
      RunResult r = run_bounded(c.program, c.args, dir.path());
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, 1);
    }
  }
}

// The member is an ordinary file when it is looked at and a FIFO by the time
// it is opened (a preloaded shim swaps it the moment the look answers): the
// open does not wait on the FIFO, and what was opened is refused as it is.
TEST(ThinSpecialMembers, FifoSwappedInAfterTheLookIsRefused) {
  ScratchDir dir;
  const std::string member = "swapped-member-name.o";
  dir.write("thin.a", build_thin_archive({{member, text_bytes("12345678")}}));
  const std::string refused = "'" + member + "' is not an ordinary file\n";
  struct Case {
    const char *program;
    std::string args;
    std::string err;
  } cases[] = {
      {"hoddle", "t thin.a", "hoddle: " + refused},
      {"sylvo", "thin.a", "sylvo: " + refused},
      {"yorrick", "-h thin.a", "yorrick: Error: " + refused},
      {"cadwell", "--output-type=rel thin.a", "cadwell: Error: " + refused},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    std::filesystem::remove(dir.path() + "/" + member);
    dir.write(member, std::string("12345678"));
    std::filesystem::remove(dir.path() + "/swapped");
    // The header editor looks at a member only through the folder its check holds: the swap
    // follows that look.
    const std::string hook = std::string(c.program) == "cadwell" ? "NAMESHIM_LOOK_MATCH" : "NAMESHIM_STAT_MATCH";
    // The loader splits LD_PRELOAD at blanks, unquoted: the shim is named by its base name and
    // found in its folder through the library path, whatever that folder's path holds.
    const std::string shim = NAME_SHIM_PATH;
    const std::size_t slash = shim.rfind('/');
    std::string line = "LD_PRELOAD=" + shell_word(shim.substr(slash + 1)) +
                       " LD_LIBRARY_PATH=" + shell_word(shim.substr(0, slash)) + " " + hook + "=swapped-member "
                       "NAMESHIM_RUN='rm \"$NAMESHIM_MADE\" && mkfifo \"$NAMESHIM_MADE\" && touch swapped' " +
                       std::string("exec -a ") + c.program + " " + shell_word(sibling(c.program)) + " " + c.args;
    RunResult r = run_program("/usr/bin/timeout", {"20", "/bin/bash", "-c", line}, dir.path(), "timeout");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/swapped")) << "the member was swapped";
  }
}

}  // namespace
