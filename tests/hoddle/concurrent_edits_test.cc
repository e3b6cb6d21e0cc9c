// Edits in place of one archive by several runs at once (the archiver's r, q and rD, pemmick,
// strip, wendrix and cadwell; and the new outputs, put in place by the same commit over the
// file at their name): whatever another run puts at the name while a run puts its own file
// there, one whole result stays at the name, every run that says it
// succeeded did, and no run leaves a temporary behind (the file a swap took from the name is
// removed as a rename over it would have removed it). The moments that matter are shown
// with the preloaded library (tests/support/call_shim.c) acting at the call itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "hoddle_helpers.h"
#include "output_cases.h"
#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
namespace af = archive_fixtures;

struct Edit {
  std::string name;
  std::string program;
  std::vector<std::string> args;  // "@" is the archive
  bool archive = true;            // what the run puts at the name is an archive
};

const std::vector<Edit> &edits() {
  static const std::vector<Edit> rows = {
      {"hoddle r", "hoddle", {"r", "@", "m.o"}},
      {"hoddle q", "hoddle", {"q", "@", "m.o"}},
      {"hoddle rD", "hoddle", {"rD", "@", "m.o"}},
      {"pemmick", "pemmick", {"@"}},
      {"strip", "strip", {"@"}},
      {"wendrix", "wendrix", {"@"}},
      {"cadwell", "cadwell", {"--output-osabi", "Linux", "@"}},
  };
  return rows;
}

// The same commit puts every new output in place over the file at its name.
const std::vector<Edit> &new_outputs() {
  static const std::vector<Edit> rows = {
      {"quax -o", "quax", {"-march=rv32imac", "-mabi=ilp32", "-o", "@", "x.s"}, false},
      {"zelk -r", "zelk", {"-m", "elf32lriscv", "-r", "-o", "@", "m.o"}, false},
      {"wendrix IN OUT", "wendrix", {"m.o", "@"}, false},
      {"strip -o", "strip", {"-o", "@", "m.o"}, false},
  };
  return rows;
}

std::vector<Edit> every_writer() {
  std::vector<Edit> rows = edits();
  rows.insert(rows.end(), new_outputs().begin(), new_outputs().end());
  return rows;
}

class ConcurrentEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("m.o", af::m_object());
    dir_.write("x.s", "\t.word 1\n");
    archive_ = af::build_archive({{"a.o", af::defining_object("fa")}, {"b.o", af::defining_object("fb")}});
    other_ = af::build_archive({{"c.o", af::defining_object("fc")}});
  }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  std::string text_of(const af::Bytes &bytes) const { return std::string(bytes.begin(), bytes.end()); }

  RunResult run(const Edit &e, const std::string &archive, const std::vector<std::string> &env = {}) {
    return program_tests::run_program(hoddle_tests::sibling(e.program), output_tests::with_output(e.args, archive),
                                      dir_.path(), e.program, env);
  }

  // What an earlier row left, so that each row counts only its own.
  void clear_temporaries() {
    for (const std::string &left : output_tests::temporaries_in(dir_.path())) std::filesystem::remove_all(path(left));
  }

  // A row of a race starts with the archive at lib.a and another run's result beside it.
  void start_race() {
    clear_temporaries();
    dir_.write("lib.a", archive_);
    dir_.write("other.a", other_);
  }
  // The other run's act: its result renamed over the archive.
  std::string other_run_renames() const {
    return "mv -f " + program_tests::shell_word(path("other.a")) + " " + program_tests::shell_word(path("lib.a"));
  }
  // The other run acted, and this run left no temporary.
  void expect_other_run_and_no_temporary() {
    EXPECT_FALSE(std::filesystem::exists(path("other.a"))) << "the other run did not act";
    EXPECT_EQ(output_tests::temporaries_in(dir_.path()), std::vector<std::string>{});
  }

  // The archive at the name is whole: the archiver lists its members.
  void expect_whole(const std::string &name) {
    RunResult t = program_tests::run_program(HODDLE_PATH, {"t", name}, dir_.path());
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out, "");
  }

  ScratchDir dir_;
  af::Bytes archive_, other_;
};

#ifdef OUTPUT_SHIM_PATH
// Another run's result put at the name after the run looked at the old archive and before
// it swaps its own in: the swap takes that result into the temporary's name, and it goes
// there, as a rename over it would have taken it. The run's own archive is at the name.
TEST_F(ConcurrentEdits, AResultPutAtTheNameBeforeTheSwapIsNotLeftBehind) {
  for (const Edit &e : every_writer()) {
    SCOPED_TRACE(e.name);
    start_race();
    RunResult r = run(e, "lib.a",
                      output_tests::with_shim({"OUTPUT_SHIM_AT_RENAME=" + other_run_renames(),
                                               "OUTPUT_SHIM_FOLDER=" + dir_.path()}));
    EXPECT_EQ(r.status, 0) << r.err;
    expect_other_run_and_no_temporary();
    EXPECT_NE(output_tests::file_text(path("lib.a")), text_of(other_));
    if (e.archive) expect_whole("lib.a");
  }
}

// Another run's result renamed over the archive right after this run checked the name (the
// look of that check): the open finds another file than the one checked, checks the name
// anew and edits what is there now, as if it had come a moment later. It neither fails nor
// leaves a temporary, and the other run's result is what it edited.
TEST_F(ConcurrentEdits, AResultPutAtTheNameAfterTheCheckIsTheFileEdited) {
  for (const Edit &e : edits()) {
    SCOPED_TRACE(e.name);
    start_race();
    RunResult r = run(e, "lib.a",
                      output_tests::with_shim({"NAMESHIM_LOOK_MATCH=lib.a",
                                               "NAMESHIM_RUN=" + other_run_renames()}));
    EXPECT_EQ(r.status, 0) << r.err;
    expect_other_run_and_no_temporary();
    expect_whole("lib.a");
    RunResult t = program_tests::run_program(HODDLE_PATH, {"t", "lib.a"}, dir_.path());
    EXPECT_NE(t.out.find("c.o"), std::string::npos) << "not the other run's archive that was edited: " << t.out;
    EXPECT_EQ(t.out.find("a.o"), std::string::npos) << t.out;
  }
}

// Between the swap and the check that the name holds the run's file no other run of the
// suite may put its own there: its swap would take this run's archive into its own
// temporary's name, or this run's undo would put the old archive back over the other's. So
// the runs take turns at the folder: right after the swap, the folder is held.
TEST_F(ConcurrentEdits, TheFolderIsHeldFromTheSwapToTheCheck) {
  const std::string flock_program = program_tests::find_on_path("flock");
  if (flock_program.empty()) GTEST_SKIP() << "no flock program";
  for (const Edit &e : every_writer()) {
    SCOPED_TRACE(e.name);
    clear_temporaries();
    dir_.write("lib.a", archive_);
    std::filesystem::remove(path("held"));
    RunResult r = run(e, "lib.a",
                      output_tests::with_shim({"OUTPUT_SHIM_AFTER_RENAME=" + flock_program + " -n " +
                                                   program_tests::shell_word(dir_.path()) + " true; echo $? > " + program_tests::shell_word(path("held")),
                                               "OUTPUT_SHIM_FOLDER=" + dir_.path()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(output_tests::file_text(path("held")), "1\n") << "the folder was free right after the swap";
    EXPECT_EQ(output_tests::temporaries_in(dir_.path()), std::vector<std::string>{});
    if (e.archive) expect_whole("lib.a");
  }
}
#endif

// Anyone who may read a folder may lock it: a lock that is never let go is waited for only a
// while (about two seconds), and the run then puts its file in place without its turn.
TEST_F(ConcurrentEdits, AFolderLockNeverLetGoIsWaitedForOnlyAWhile) {
  dir_.write("lib.a", archive_);
  int held = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const double start = program_tests::monotonic_seconds();
  RunResult r = run(edits()[0], "lib.a");
  const double took = program_tests::monotonic_seconds() - start;
  close(held);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(output_tests::temporaries_in(dir_.path()), std::vector<std::string>{});
  expect_whole("lib.a");
}

// A run that writes several files into a folder whose lock another user holds for ever waits
// for it once: its later commits there ask once and go on.
TEST_F(ConcurrentEdits, AFolderLockNeverLetGoCostsARunOneWait) {
  dir_.write("a.o", af::m_object());
  dir_.write("b.o", af::m_object());
  dir_.write("c.o", af::m_object());
  int held = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const double start = program_tests::monotonic_seconds();
  RunResult r = program_tests::run_program(hoddle_tests::sibling("strip"), {"a.o", "b.o", "c.o"}, dir_.path(), "strip");
  const double took = program_tests::monotonic_seconds() - start;
  close(held);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 3.8) << "each file waited for the lock";
  EXPECT_EQ(output_tests::temporaries_in(dir_.path()), std::vector<std::string>{});
}

// Every edit, ten at a time on the one archive, ten rounds: every run succeeds, a whole
// archive is at the name after each round and no temporary is left.
TEST_F(ConcurrentEdits, TenEditsAtOnceLeaveOneArchiveAndNoTemporary) {
  dir_.write("lib.a", archive_);
  std::string line = "pids=''; ";
  for (size_t i = 0; i < 10; ++i) {
    const Edit &e = edits()[i % edits().size()];
    std::string command = program_tests::shell_word(hoddle_tests::sibling(e.program));
    for (const std::string &a : output_tests::with_output(e.args, "lib.a")) command += " " + program_tests::shell_word(a);
    line += command + " >/dev/null 2>>errors & pids=\"$pids $!\"; ";
  }
  line += "failed=0; for p in $pids; do wait $p || failed=$((failed + 1)); done; echo $failed";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    RunResult r = program_tests::run_program("/bin/sh", {"-c", line}, dir_.path(), "sh");
    EXPECT_EQ(r.out, "0\n") << hoddle_tests::read_file(path("errors"));
    EXPECT_EQ(output_tests::temporaries_in(dir_.path()), std::vector<std::string>{});
    expect_whole("lib.a");
  }
}

}  // namespace
