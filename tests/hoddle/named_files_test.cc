// Files a program reads because a name, an option or a script names them, across every
// program: each is opened close-on-exec, so no program a tool starts holds them; a folder,
// FIFO or device where an ordinary file is meant is refused by name at once, rather than
// read without end or waited on; a script of NUL bytes is no text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
using hoddle_tests::read_file_or_absent;

// The inputs every case reads: an object, an archive of it, and the files options name.
void write_inputs(const ScratchDir &dir) {
  dir.write("m.s", "\t.text\n\t.globl _start\n_start:\n\tnop\n\t.globl f\nf:\n\tret\n\t.data\n\t.word 1\n");
  dir.write("part.s", "\t.word 2\n");
  dir.write("bin.dat", "four");
  dir.write("whole.s", "\t.data\n\t.include \"part.s\"\n\t.incbin \"bin.dat\"\n");
  RunResult r = run_program(sibling("quax"), {"-o", "m.o", "m.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("hoddle"), {"rc", "lib.a", "m.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  dir.write("syms", "_start\nf\n");
  dir.write("renames", "f g\n");
  dir.write("inc.ld", "SECTIONS { .text : { *(.text) } .data : { *(.data) } }\n");
  dir.write("main.ld", "INCLUDE inc.ld\n");
  dir.write("opts", "-o q2.o\n");
}

// make run in dir on makefile for goal, with nothing of the environment's make settings, no
// built-in rules or variables, and with -B when always.
RunResult run_make_in(const ScratchDir &dir, const std::string &make, const std::string &makefile, bool always,
                      const std::string &goal) {
  std::vector<std::string> args = {"-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", make, "-r", "-R", "-s",
                                   "-f", makefile};
  if (always) args.push_back("-B");
  args.push_back("--");
  args.push_back(goal);
  return run_program("/usr/bin/env", args, dir.path());
}

TEST(NamedFiles, NoDescriptorIsLeftToAChild) {
  ScratchDir dir;
  write_inputs(dir);
  std::filesystem::copy_file(dir.path() + "/m.o", dir.path() + "/e.o");
  std::filesystem::copy_file(dir.path() + "/lib.a", dir.path() + "/p.a");
  const std::string log = dir.path() + "/opened";
  struct run_case {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"quax", {"--MD", "q.d", "-al=q.lst", "@opts", "whole.s"}},
      {"zelk", {"-m", "elf64lriscv", "-o", "z", "-T", "main.ld", "--retain-symbols-file", "syms", "-Map", "z.map",
                "--dependency-file", "z.d", "m.o", "lib.a"}},
      {"wendrix", {"--keep-symbols", "syms", "--redefine-syms", "renames", "--add-section", ".x=bin.dat",
                   "--add-gnu-debuglink", "bin.dat", "m.o", "w.o"}},
      {"strip", {"-o", "s.o", "m.o"}},
      {"strip", {"-o", "s.a", "lib.a"}},
      {"hoddle", {"rc", "n.a", "m.o"}},
      {"hoddle", {"tv", "lib.a"}},
      {"pemmick", {"p.a"}},
      {"sylvo", {"m.o", "lib.a"}},
      {"quirnel", {"-d", "-r", "-t", "m.o", "lib.a"}},
      {"yorrick", {"-a", "m.o", "lib.a"}},
      {"cadwell", {"--output-osabi=FreeBSD", "e.o"}},
  };
  for (const run_case &c : cases) {
    SCOPED_TRACE(c.program);
    std::filesystem::remove(log);
    // The sanitizers' own settings, and no check of where their runtime stands among the
    // libraries (a preloaded one comes before it).
    RunResult r = run_program(sibling(c.program), c.args, dir.path(), "",
                              {std::string("LD_PRELOAD=") + CLOEXEC_SHIM_PATH, "CLOEXEC_SHIM_LOG=" + log,
                               "ASAN_OPTIONS=detect_leaks=1:exitcode=86:verify_asan_link_order=0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file_or_absent(log), "(absent)") << "opened without close-on-exec";
  }
}

// One refusal: the program, its arguments with SPECIAL where the special file's name goes,
// and the output a successful run would have made (none may appear).
struct refusal_case {
  std::string program;
  std::vector<std::string> args;
  std::string output;
};

TEST(NamedFiles, SpecialFilesThatOptionsAndScriptsNameAreRefused) {
  ScratchDir dir;
  write_inputs(dir);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  const std::vector<std::string> link = {"-m", "elf64lriscv", "-o", "out", "m.o"};
  auto with = [](std::vector<std::string> base, const std::vector<std::string> &more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const std::vector<refusal_case> cases = {
      {"zelk", with(link, {"--retain-symbols-file", "SPECIAL"}), "out"},
      {"zelk", with(link, {"--version-script", "SPECIAL"}), "out"},
      {"zelk", with(link, {"--dynamic-list", "SPECIAL"}), "out"},
      {"zelk", with(link, {"--export-dynamic-symbol-list", "SPECIAL"}), "out"},
      {"zelk", with(link, {"-T", "SPECIAL"}), "out"},
      {"zelk", with(link, {"-c", "SPECIAL"}), "out"},
      {"zelk", with(link, {"-T", "include.ld"}), "out"},
      {"zelk", with(link, {"SPECIAL"}), "out"},
      {"zelk", with(link, {"--plugin", "SPECIAL"}), "out"},
      {"zelk", with(link, {"@SPECIAL"}), "out"},
      {"quax", {"-o", "q.o", "include.s"}, "q.o"},
      // Found by the search of the include folders, which never opens a candidate.
      {"quax", {"-I", ".", "-o", "q.o", "include.s"}, "q.o"},
      {"quax", {"-o", "q.o", "incbin.s"}, "q.o"},
      {"quax", {"-o", "q.o", "@SPECIAL", "m.s"}, "q.o"},
      {"wendrix", {"--keep-symbols", "SPECIAL", "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--strip-symbols", "SPECIAL", "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--localize-symbols", "SPECIAL", "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--redefine-syms", "SPECIAL", "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--add-section", ".x=SPECIAL", "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--update-section", ".text=SPECIAL", "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--add-gnu-debuglink=SPECIAL", "m.o", "w.o"}, "w.o"},
      {"strip", {"-o", "s.o", "@SPECIAL", "m.o"}, "s.o"},
      {"hoddle", {"rc", "n.a", "@SPECIAL"}, "n.a"},
      {"hoddle", {"rc", "n.a", "SPECIAL"}, "n.a"},
      {"sylvo", {"SPECIAL"}, ""},
      {"quirnel", {"-h", "SPECIAL"}, ""},
      {"yorrick", {"-h", "SPECIAL"}, ""},
      {"cadwell", {"--output-osabi=FreeBSD", "SPECIAL"}, ""},
  };
  // Names with a '/', so the plugin loader takes them as paths rather than searching.
  for (const std::string special : {"/dev/zero", "./fifo"}) {
    dir.write("include.ld", "INCLUDE \"" + special + "\"\n");
    dir.write("include.s", "\t.include \"" + special + "\"\n");
    dir.write("incbin.s", "\t.incbin \"" + special + "\"\n");
    for (const refusal_case &c : cases) {
      std::vector<std::string> args;
      for (const std::string &a : c.args) {
        std::string arg = a;
        if (size_t at = arg.find("SPECIAL"); at != std::string::npos) arg.replace(at, 7, special);
        args.push_back(arg);
      }
      std::string line = c.program;
      for (const std::string &a : args) line += " " + a;
      SCOPED_TRACE(line);
      double start = program_tests::monotonic_seconds();
      RunResult r;
      {
        // A run that reads the device without end or waits on the FIFO is stopped at the
        // damaged-input limit and fails the test.
        program_tests::DamagedInputRuns bounded;
        r = run_program(sibling(c.program), args, dir.path());
      }
      EXPECT_LT(program_tests::monotonic_seconds() - start, 5.0);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("is not an ordinary file"), std::string::npos) << r.err;
      if (!c.output.empty()) EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + c.output)) << c.output;
    }
  }
}

// A file of the kernel's whose size reads 0 but whose contents never end (a process's page
// map) is no ordinary file to any reader: every option, script and operand that names one
// finishes at once, fails naming it and makes no output, rather than reading without end
// (the debug link's check sum) or taking it as empty (a section added from it).
TEST(NamedFiles, FilesWhoseSizeSaysNothingOfTheirContentsAreRefused) {
  const std::string endless = "/proc/self/pagemap";
  struct stat status;
  ASSERT_EQ(stat(endless.c_str(), &status), 0);
  ASSERT_EQ(status.st_size, 0);
  ScratchDir dir;
  write_inputs(dir);
  dir.write("include.ld", "INCLUDE \"" + endless + "\"\n");
  dir.write("include.s", "\t.include \"" + endless + "\"\n");
  dir.write("incbin.s", "\t.incbin \"" + endless + "\"\n");
  const std::vector<std::string> link = {"-m", "elf64lriscv", "-o", "out", "m.o"};
  auto with = [](std::vector<std::string> base, const std::vector<std::string> &more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const std::string e = endless;
  const std::vector<refusal_case> cases = {
      {"wendrix", {"--add-gnu-debuglink=" + e, "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--add-section", ".x=" + e, "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--update-section", ".data=" + e, "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--keep-symbols", e, "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--strip-symbols", e, "m.o", "w.o"}, "w.o"},
      {"wendrix", {"--redefine-syms", e, "m.o", "w.o"}, "w.o"},
      {"wendrix", {e, "w.o"}, "w.o"},
      {"strip", {"-o", "s.o", e}, "s.o"},
      {"zelk", with(link, {"-T", e}), "out"},
      {"zelk", with(link, {"-T", "include.ld"}), "out"},
      {"zelk", with(link, {"-c", e}), "out"},
      {"zelk", with(link, {"--version-script", e}), "out"},
      {"zelk", with(link, {"--dynamic-list", e}), "out"},
      {"zelk", with(link, {"--retain-symbols-file", e}), "out"},
      {"zelk", with(link, {e}), "out"},
      {"zelk", with(link, {"@" + e}), "out"},
      {"quax", {"-o", "q.o", e}, "q.o"},
      {"quax", {"-o", "q.o", "include.s"}, "q.o"},
      {"quax", {"-o", "q.o", "incbin.s"}, "q.o"},
      {"quax", {"-o", "q.o", "@" + e, "m.s"}, "q.o"},
      {"hoddle", {"rc", "n.a", e}, "n.a"},
      {"hoddle", {"t", e}, ""},
      {"pemmick", {e}, ""},
      {"sylvo", {e}, ""},
      {"quirnel", {"-h", e}, ""},
      {"yorrick", {"-h", e}, ""},
      {"cadwell", {"--output-osabi=FreeBSD", e}, ""},
  };
  for (const refusal_case &c : cases) {
    std::string line = c.program;
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    double start = program_tests::monotonic_seconds();
    RunResult r;
    {
      // A run that reads without end is stopped at the damaged-input limit and fails the test.
      program_tests::DamagedInputRuns bounded;
      r = run_program(sibling(c.program), c.args, dir.path());
    }
    EXPECT_LT(program_tests::monotonic_seconds() - start, 5.0);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(endless), std::string::npos) << r.err;
    if (!c.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + c.output)) << c.output;
    }
  }
}

// A plugin named by sylvo that is no ordinary file is not handed to the loader: it is
// reported with the reason, and the listing goes on as for a plugin that cannot load.
// The archive whose index time pemmick -t updates is opened as the ordinary file it was
// found to be: put in its place by a link to a device between the look and the open, it
// is refused by name, and the device is not opened for writing.
TEST(NamedFiles, TheArchiveAnIndexTimeUpdateOpensIsAnOrdinaryFile) {
  ScratchDir dir;
  write_inputs(dir);
  std::string swap = "rm -f " + program_tests::shell_word(dir.path() + "/lib.a") + " && ln -s /dev/zero " +
                     program_tests::shell_word(dir.path() + "/lib.a");
  RunResult r = run_program(sibling("pemmick"), {"-t", "lib.a"}, dir.path(), "",
                            {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_STAT_MATCH=lib.a",
                             "NAMESHIM_RUN=" + swap});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pemmick: 'lib.a' is not an ordinary file\n");
}

// An input operand is read through the descriptor its checks were made on. Between the
// look at the name and the open, another user of the folder puts a FIFO in its place: the
// run never waits for a writer (one held in the open would be stopped at the damaged-input
// limit and fail the status check), the FIFO is refused for what it is without being
// opened, no output is written, and nothing else is read in the checked file's place.
TEST(NamedFiles, AnInputPutInPlaceOfTheCheckedOneIsNotRead) {
  ScratchDir dir;
  write_inputs(dir);
  const std::string swap = "rm -f \"$NAMESHIM_MADE\" && mkfifo \"$NAMESHIM_MADE\"";
  const std::string opened = dir.path() + "/opened";
  struct swap_case {
    std::string program;
    std::vector<std::string> args;
    // Looks at the input that come before the one of the check (the sizes the dumper and
    // the lister take of every input at the start, the stripper's own first check).
    int looks_before;
  } cases[] = {
      {"quirnel", {"-h", "in.o"}, 1},
      {"sylvo", {"in.o"}, 1},
      {"wendrix", {"in.o", "w.o"}, 0},
      {"strip", {"-o", "s.o", "in.o"}, 1},
  };
  for (const swap_case &c : cases) {
    SCOPED_TRACE(c.program);
    std::filesystem::remove(dir.path() + "/in.o");
    std::filesystem::copy_file(dir.path() + "/m.o", dir.path() + "/in.o");
    RunResult r;
    {
      // A run held in the FIFO's open is stopped at the damaged-input limit.
      program_tests::DamagedInputRuns bounded;
      r = run_program(sibling(c.program), c.args, dir.path(), "",
                      {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_STAT_MATCH=in.o",
                       "NAMESHIM_STAT_SKIP=" + std::to_string(c.looks_before), "NAMESHIM_RUN=" + swap,
                       "NAMESHIM_OPEN_LOG=" + opened});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.program + ": Error: 'in.o' is not an ordinary file\n");
    // The open looks at the name again first: the FIFO is refused without being opened.
    EXPECT_EQ(read_file_or_absent(opened).find("in.o"), std::string::npos) << read_file_or_absent(opened);
    std::filesystem::remove(opened);
    EXPECT_EQ(r.out, "");
    struct stat st;
    ASSERT_EQ(lstat((dir.path() + "/in.o").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the swap did not happen";
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/w.o"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/s.o"));
  }
}

// The archiver's check that an archive it indexes is not empty is made on the descriptor it
// then reads: another user of the folder empties the archive (an empty file put at its name)
// right after the look at it (the check of the archive it edits), and the run, which finds
// another file than the one checked and checks the name anew, says the file is empty, as it
// does for one empty from the start, and leaves it as it is.
TEST(NamedFiles, AnArchiveEmptiedAfterTheLookIsReportedEmpty) {
  ScratchDir dir;
  write_inputs(dir);
  const std::string swap = "cd " + program_tests::shell_word(dir.path()) + " && : > empty && mv -f empty lib.a";
  const struct {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"hoddle", {"s", "lib.a"}},
      {"pemmick", {"lib.a"}},
      {"pemmick", {"-t", "lib.a"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0]);
    std::filesystem::remove(dir.path() + "/lib.a");
    RunResult r = run_program(sibling("hoddle"), {"rc", "lib.a", "m.o"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // As for an archive empty from the start.
    const std::string expected = c.program + ": Error: the input file 'lib.a' is empty\n";
    r = run_program(sibling(c.program), c.args, dir.path(), "",
                    {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_LOOK_MATCH=lib.a", "NAMESHIM_RUN=" + swap});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file_or_absent(dir.path() + "/lib.a"), "") << "the swap did not happen, or the file was written";
    r = run_program(sibling(c.program), c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
  }
}

// With -p the copier and the stripper keep the times of the file they read, taken from the
// descriptor they read it through: another user of the folder puts a file of other dates
// at the input's name right after the look at it (the stripper's second, its first is the
// size check), and the copy, made of that file, carries that file's dates, never those of
// the file the look found.
TEST(NamedFiles, TheDatesKeptAreThoseOfTheFileRead) {
  ScratchDir dir;
  write_inputs(dir);
  const std::string swap = "cd " + program_tests::shell_word(dir.path()) + " && mv -f other in.o";
  const time_t looked_at = 978307200, read = 1262304000;  // 2001-01-01, 2010-01-01
  auto dated = [&](const std::string &name, time_t when) {
    std::filesystem::remove(dir.path() + "/" + name);
    std::filesystem::copy_file(dir.path() + "/m.o", dir.path() + "/" + name);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    return utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), times, 0) == 0;
  };
  const struct {
    std::string program;
    std::vector<std::string> args;
    int looks_before;
    std::string output;
  } cases[] = {
      {"wendrix", {"-p", "in.o", "w.o"}, 0, "w.o"},
      {"strip", {"-p", "-o", "s.o", "in.o"}, 1, "s.o"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_TRUE(dated("in.o", looked_at));
    ASSERT_TRUE(dated("other", read));
    RunResult r = run_program(sibling(c.program), c.args, dir.path(), "",
                              {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_STAT_MATCH=in.o",
                               "NAMESHIM_STAT_SKIP=" + std::to_string(c.looks_before), "NAMESHIM_RUN=" + swap});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/other")) << "the swap did not happen";
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/" + c.output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, read);
    EXPECT_EQ(st.st_atime, read);
  }
}

// The separate debug file the library finds for line numbers is read through the
// descriptor it was checked on: a FIFO put at its name once its check sum was taken is not
// waited on in an open of the name, and the listing goes on without it.
TEST(NamedFiles, ASeparateDebugFilePutInPlaceOfTheCheckedOneIsNotRead) {
  ScratchDir dir;
  write_inputs(dir);
  std::filesystem::copy_file(dir.path() + "/m.o", dir.path() + "/dbg.o");
  RunResult r = run_program(sibling("wendrix"), {"--add-gnu-debuglink=dbg.o", "m.o", "t.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string swap = "cd " + program_tests::shell_word(dir.path()) + " && rm -f dbg.o && mkfifo dbg.o";
  {
    program_tests::DamagedInputRuns bounded;
    r = run_program(sibling("sylvo"), {"-l", "t.o"}, dir.path(), "",
                    {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_OPEN_MATCH=dbg.o", "NAMESHIM_RUN=" + swap});
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" T f\n"), std::string::npos) << r.out;
  struct stat st;
  ASSERT_EQ(lstat((dir.path() + "/dbg.o").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the swap did not happen";
}

// The separate debug file read for line numbers is the one whose CRC the search checked:
// an object put at its name after the check (here one whose lines name another source) is
// not read in its place, and the lines are shown as for a file with no separate one.
TEST(NamedFiles, ADebugFileSwappedAfterItsCheckIsNotReadForLines) {
  ScratchDir dir;
  write_inputs(dir);
  std::filesystem::copy_file(dir.path() + "/m.s", dir.path() + "/w.s");
  RunResult r = run_program(sibling("quax"), {"-g", "-o", "dbg.o", "m.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("quax"), {"-g", "-o", "wrong.o", "w.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("wendrix"), {"--add-gnu-debuglink=dbg.o", "m.o", "t.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("sylvo"), {"-l", "t.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("m.s:"), std::string::npos) << r.out;
  const std::string swap = "cd " + program_tests::shell_word(dir.path()) + " && mv -f wrong.o dbg.o";
  r = run_program(sibling("sylvo"), {"-l", "t.o"}, dir.path(), "",
                  {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_OPEN_MATCH=dbg.o", "NAMESHIM_RUN=" + swap});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" T f"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("w.s"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/wrong.o")) << "the swap did not happen";
}

// hoddle u dates the file it stores through the descriptor it stores it from: an older file
// put at the name between the look at the name and the open is the file dated, and is
// found not newer, so the member stays as it was (never the older file stored as newer).
TEST(NamedFiles, UpdateDatesTheFileItStores) {
  ScratchDir dir;
  dir.write("a.o", "first\n");
  struct timespec old_times[2] = {{2000, 0}, {2000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/a.o").c_str(), old_times, 0), 0);
  RunResult r = run_program(sibling("hoddle"), {"rcU", "x.a", "a.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  dir.write("a.o", "newer\n");
  struct timespec new_times[2] = {{3000, 0}, {3000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/a.o").c_str(), new_times, 0), 0);
  dir.write("older", "older\n");
  struct timespec older_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/older").c_str(), older_times, 0), 0);
  const std::string swap = "cd " + program_tests::shell_word(dir.path()) + " && mv -f older a.o";
  r = run_program(sibling("hoddle"), {"ruU", "x.a", "a.o"}, dir.path(), "",
                  {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_STAT_MATCH=a.o", "NAMESHIM_RUN=" + swap});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/older")) << "the swap did not happen";
  r = run_program(sibling("hoddle"), {"p", "x.a", "a.o"}, dir.path());
  EXPECT_EQ(r.out, "first\n");
  // Without a swap the newer file is stored, from the open that dated it.
  dir.write("a.o", "newer\n");
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/a.o").c_str(), new_times, 0), 0);
  r = run_program(sibling("hoddle"), {"ruU", "x.a", "a.o"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("hoddle"), {"p", "x.a", "a.o"}, dir.path());
  EXPECT_EQ(r.out, "newer\n");
}

TEST(NamedFiles, APluginThatIsNoOrdinaryFileIsNotLoaded) {
  ScratchDir dir;
  write_inputs(dir);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  for (const std::string special : {"/dev/zero", "./fifo"}) {
    RunResult r;
    {
      program_tests::DamagedInputRuns bounded;
      r = run_program(sibling("sylvo"), {"--plugin", special, "m.o"}, dir.path());
    }
    EXPECT_EQ(r.err, "sylvo: Failed to load plugin '" + special + "', reason: is not an ordinary file\n");
  }
}

// Text that is no text: a script of NUL bytes (or a device of them) is refused once a run
// of them passes the limit, as assembly is; a stray character is said once per script.
TEST(NamedFiles, ScriptsOfNulBytesAreNoText) {
  ScratchDir dir;
  write_inputs(dir);
  dir.write("nul.ld", std::string(2 << 20, '\0'));
  RunResult r = run_program(sibling("zelk"), {"-m", "elf64lriscv", "-o", "out", "-T", "nul.ld", "m.o"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zelk:nul.ld:1: ignoring invalid character `\\000' in expression\n"
            "zelk: nul.ld is not text: 65536 NUL bytes in a row\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out"));

  dir.write("stray.ld", "SECTIONS { .text : { *(.text) } }\n" + std::string(1000, '\x01') + "\n");
  r = run_program(sibling("zelk"), {"-m", "elf64lriscv", "-o", "out", "-T", "stray.ld", "m.o"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "zelk:stray.ld:2: ignoring invalid character `\\001' in expression\n");

  // The archiver's script on standard input: a device of NUL bytes ends the run.
  double start = program_tests::monotonic_seconds();
  {
    program_tests::DamagedInputRuns bounded;
    r = program_tests::run_program_with_input(sibling("hoddle"), {"-M"}, dir.path(),
                                              {program_tests::StdinSource::kFile, "/dev/zero"});
  }
  EXPECT_LT(program_tests::monotonic_seconds() - start, 5.0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hoddle: stdin is not text: 65536 NUL bytes in a row\n");
}

// A file name make cannot read back (a newline or a carriage return ends its rule's line and
// what follows becomes rules of its own; ";" starts a recipe make runs) is never written into
// a dependency file: the run fails naming it, the old dependency file stays as it was, and so
// does every other output, as after any failed run (the assembler removes its object then).
TEST(NamedFiles, DependencyFilesNeverHoldNamesMakeCannotRead) {
  ScratchDir dir;
  write_inputs(dir);
  const struct {
    std::string name;
    std::string shown;
  } names[] = {
      {"inc\nt.o:zz\nzz:;touch${IFS}PWNED2\nyy:", "inc^Jt.o:zz^Jzz:;touch${IFS}PWNED2^Jyy:"},
      {"cr\rname", "cr^Mname"},
      {"a;touch PWNED", "a;touch PWNED"},
  };
  RunResult r = run_program(sibling("quax"), {"-march=rv32imac", "-mabi=ilp32", "-o", "m32.o", "m.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto &n : names) {
    SCOPED_TRACE(n.shown);
    dir.write(n.name + ".s", "\t.word 1\n");
    std::filesystem::copy_file(dir.path() + "/m32.o", dir.path() + "/" + n.name + ".o",
                               std::filesystem::copy_options::overwrite_existing);
    dir.write("t.s", "\t.include \"" + n.name + ".s\"\n");
    dir.write("script.ld", "INPUT(\"" + n.name + ".o\")\n");
    struct run_case {
      std::string program;
      std::vector<std::string> args;
      std::string output;  // kept as it was, or removed when "(absent)"
      std::string kept;
      std::string message;
    } cases[] = {
        // Named by .include, and as the source itself.
        {"quax", {"--MD", "t.d", "-o", "t.o", "t.s"}, "t.o", "(absent)",
         "t.s: Error: can't write dependency file `t.d': make cannot read the file name `" + n.shown + ".s'\n"},
        {"quax", {"--MD", "t.d", "-o", "t.o", n.name + ".s"}, "t.o", "(absent)",
         "Error: can't write dependency file `t.d': make cannot read the file name `" + n.shown + ".s'\n"},
        // Named on the command line, and by a script's INPUT.
        {"zelk", {"--dependency-file", "t.d", "-o", "t.o", n.name + ".o"}, "t.o", "old output",
         "zelk: cannot write dependency file t.d: make cannot read the file name `" + n.shown + ".o'\n"},
        {"zelk", {"--dependency-file", "t.d", "-o", "t.o", "script.ld"}, "t.o", "old output",
         "make cannot read the file name `./" + n.shown + ".o'\n"},
    };
    for (const run_case &c : cases) {
      SCOPED_TRACE(c.program + " " + c.args.back());
      dir.write("t.d", "old dependencies\n");
      dir.write("t.o", "old output");
      r = run_program(sibling(c.program), c.args, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(read_file_or_absent(dir.path() + "/t.d"), "old dependencies\n");
      EXPECT_EQ(read_file_or_absent(dir.path() + "/" + c.output), c.kept);
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/PWNED2"));
    }
  }
  // A name with only what quoting covers is written, quoted.
  dir.write("sp ace$#.s", "\t.word 1\n");
  r = run_program(sibling("quax"), {"--MD", "t.d", "-o", "t.o", "sp ace$#.s"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file_or_absent(dir.path() + "/t.d"), "t.o: sp\\ ace$$\\#.s\n");
}

// What make itself reads back from the dependency files: each name is the one file, whatever
// bytes make gives a meaning in it ("=" would set a variable for the rule's target, ":" start a
// pattern, "*" match other files, "|" split the prerequisites, "%" make a pattern rule, a first
// prerequisite "define" start a variable's definition), and no variable is set. The linker's
// rule for each input is read too: with the input gone, make still has a rule for it.
TEST(NamedFiles, DependencyFilesReadBackByMake) {
  const std::string make = program_tests::find_on_path("make");
  ASSERT_FALSE(make.empty()) << "make is missing (scripts/deps.sh installs the package make)";
  ScratchDir dir;
  write_inputs(dir);
  // A file the wildcard forms would also match, were they left bare.
  dir.write("stXr", "\t.word 1\n");
  dir.write("check.mk",
            "before := $(.VARIABLES)\n"
            "include t.d\n"
            "after := $(.VARIABLES)\n"
            "$(info new=[$(filter-out $(before) before,$(after))])\n"
            "%::\n"
            "\t$(info [$@] [$^] [$(SHELL)])\n"
            "\t@:\n");
  dir.write("gone.mk", "include t.d\n");
  // The goal is named: make never takes a name holding "%" as the default one.
  auto run_make = [&](const std::string &makefile, bool always, const std::string &goal) {
    return run_make_in(dir, make, makefile, always, goal);
  };
  const char *names[] = {"SHELL=x.s", "a:b.s", "b\\:k.s", "p%c", "o|r", "st*r", "q?r", "[s]", "define",
                         "tab\there :|%", "a\\ =b", "*?|"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::string n = name;
    // A target with "=" or a tab is refused (below): the assembler's object is named plainly
    // then, and the linker, whose every input is a target too, is not run.
    const bool assignment = n.find_first_of("=\t") != std::string::npos;
    struct run_case {
      std::string program;
      std::vector<std::string> args;
      std::string target;
    };
    std::vector<run_case> cases = {{"quax", {"--MD", "t.d", "-o", assignment ? "t.o" : n + ".o", n},
                                    assignment ? "t.o" : n + ".o"}};
    if (!assignment)
      cases.push_back({"zelk", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", n + ".out", n}, n + ".out"});
    for (const run_case &c : cases) {
      SCOPED_TRACE(c.program);
      if (c.program == "quax")
        dir.write(n, "\t.word 1\n");
      else
        std::filesystem::copy_file(dir.path() + "/m.o", dir.path() + "/" + n,
                                   std::filesystem::copy_options::overwrite_existing);
      RunResult r = run_program(sibling(c.program), c.args, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      r = run_make("check.mk", true, c.target);
      EXPECT_EQ(r.status, 0) << r.err << "\n" << read_file_or_absent(dir.path() + "/t.d");
      EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "new=[]\n") << read_file_or_absent(dir.path() + "/t.d");
      EXPECT_NE(r.out.find("\n[" + c.target + "] [" + n + "] [/bin/sh]\n"), std::string::npos)
          << r.out << read_file_or_absent(dir.path() + "/t.d");
      if (c.program == "zelk") {
        std::filesystem::remove(dir.path() + "/" + n);
        r = run_make("gone.mk", false, c.target);
        EXPECT_EQ(r.status, 0) << r.err << "\n" << read_file_or_absent(dir.path() + "/t.d");
      }
    }
  }
  // Names no quoting keeps make from reading as something else fail the run: a leading "~"
  // (a home folder), an archive member's form, and as a target a tab (read as a blank), an "=" (an assignment once the
  // target's text is expanded), a "%" beside a wildcard (a pattern once the wildcard is
  // matched) or one of make's special targets, which would change how make runs every rule.
  const struct {
    std::string program;
    std::string name;
    std::vector<std::string> args;
  } refused[] = {
      {"quax", "~x.s", {"--MD", "t.d", "-o", "t.o", "~x.s"}},
      {"quax", "lib(x.s)", {"--MD", "t.d", "-o", "t.o", "lib(x.s)"}},
      {"quax", ".SILENT", {"--MD", "t.d", "-o", ".SILENT", "x.s"}},
      {"quax", "SHELL=x.o", {"--MD", "t.d", "-o", "SHELL=x.o", "x.s"}},
      {"zelk", "SHELL=x.o", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", "t.o", "SHELL=x.o"}},
      {"zelk", ".IGNORE", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", "t.o", ".IGNORE"}},
      {"zelk", "lib(x.o)", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", "t.o", "lib(x.o)"}},
      {"zelk", "tab\tx.o", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", "t.o", "tab\tx.o"}},
      {"zelk", "p%*.o", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", "t.o", "p%*.o"}},
  };
  dir.write("x.s", "\t.word 1\n");
  for (const auto &c : refused) {
    SCOPED_TRACE(c.name);
    if (c.program == "quax" && c.args.back() == c.name) dir.write(c.name, "\t.word 1\n");
    if (c.program == "zelk")
      std::filesystem::copy_file(dir.path() + "/m.o", dir.path() + "/" + c.name,
                                 std::filesystem::copy_options::overwrite_existing);
    dir.write("t.d", "old dependencies\n");
    RunResult r = run_program(sibling(c.program), c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    std::string shown = c.name;
    if (size_t tab = shown.find('\t'); tab != std::string::npos) shown.replace(tab, 1, "^I");
    EXPECT_NE(r.err.find("make cannot read the file name `" + shown + "'"), std::string::npos) << r.err;
    EXPECT_EQ(read_file_or_absent(dir.path() + "/t.d"), "old dependencies\n");
  }
}

// A name that ends in a backslash, a blank or a tab, read back by make wherever it stands: make
// drops the blanks at a line's end, keeps the backslashes before that end as they are, and
// drops every blank before a continuation (an escaped one too). So such a name is never the
// last word of its line (an empty list of order-only prerequisites follows it), and a last
// blank or tab is kept from a continuation by a reference that expands to nothing. Each name
// stands alone on the rule's line, in the middle of the line, before a continuation, and as a
// target (the object's or the output's name, and the linker's rule for each input).
TEST(NamedFiles, DependencyNamesEndingInABackslashOrABlankReadBackByMake) {
  const std::string make = program_tests::find_on_path("make");
  ASSERT_FALSE(make.empty()) << "make is missing (scripts/deps.sh installs the package make)";
  ScratchDir dir;
  write_inputs(dir);
  // Every target make builds: the goal and each prerequisite, one line each.
  dir.write("check.mk", "include t.d\n%::\n\t$(info made[$@])\n\t@:\n");
  dir.write("gone.mk", "include t.d\n");
  auto run_make = [&](const std::string &makefile, bool always, const std::string &goal) {
    return run_make_in(dir, make, makefile, always, goal);
  };
  // The targets make built, but for the makefiles themselves, in order.
  auto made = [](const std::string &out) {
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("made[", 0) == 0 && line.back() == ']') {
        std::string name = line.substr(5, line.size() - 6);
        if (name != "t.d" && name != "check.mk") found.push_back(name);
      }
    std::sort(found.begin(), found.end());
    return found;
  };
  // A name of 60 characters: the assembler continues its line before the next item.
  const std::string long_name(56, 'l');
  dir.write(long_name + ".s", "\t.word 3\n");
  dir.write("z.s", "\t.word 4\n");
  ASSERT_EQ(run_program(sibling("quax"), {"-o", "p.o", "part.s"}, dir.path()).status, 0);
  // The assembler reads the name in a string, where a backslash escapes.
  auto in_string = [](const std::string &name) {
    std::string out;
    for (char c : name) out += c == '\\' ? std::string("\\\\") : c == '\t' ? std::string("\\t") : std::string(1, c);
    return out;
  };
  const char *names[] = {"src\\", "src ", "src\\\\", "a b\\", "a\\", "a b ", "x\\ ", "tab\t"};
  for (const char *name : names) {
    const std::string n = name;
    SCOPED_TRACE(n);
    const bool tab = n.find('\t') != std::string::npos;
    struct run_case {
      std::string what;
      std::string program;
      std::vector<std::string> args;
      std::string goal;
      std::vector<std::string> prerequisites;
    };
    std::vector<run_case> cases = {
        {"quax: alone", "quax", {"--MD", "t.d", "-o", "t.o", n}, "t.o", {n}},
        {"quax: in the middle", "quax", {"--MD", "t.d", "-o", "t.o", "mid.s"}, "t.o", {"mid.s", "z.s", n}},
        {"quax: before a continuation", "quax", {"--MD", "t.d", "-o", "t.o", "cont.s"}, "t.o",
         {"cont.s", long_name + ".s", n}},
        {"zelk: alone", "zelk", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", "t.out", n}, "t.out", {n}},
        {"zelk: before a continuation", "zelk",
         {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", "t.out", n, "p.o"}, "t.out", {n, "p.o"}},
    };
    // A tab is refused in a target (make reads a quoted one there as a blank).
    if (!tab) {
      cases.push_back({"quax: the object", "quax", {"--MD", "t.d", "-o", n, "z.s"}, n, {"z.s"}});
      cases.push_back({"zelk: the output", "zelk", {"-m", "elf64lriscv", "--dependency-file", "t.d", "-o", n, "m.o"}, n,
                       {"m.o"}});
    }
    dir.write("mid.s", "\t.include \"z.s\"\n\t.include \"" + in_string(n) + "\"\n");
    dir.write("cont.s", "\t.include \"" + long_name + ".s\"\n\t.include \"" + in_string(n) + "\"\n");
    for (const run_case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.program == "zelk" && tab) continue;
      std::filesystem::remove(dir.path() + "/" + n);
      if (c.program == "quax" && c.goal != n)
        dir.write(n, "\t.word 1\n");
      else if (c.program == "zelk" && c.goal != n)
        std::filesystem::copy_file(dir.path() + "/m.o", dir.path() + "/" + n,
                                   std::filesystem::copy_options::overwrite_existing);
      RunResult r = run_program(sibling(c.program), c.args, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string written = read_file_or_absent(dir.path() + "/t.d");
      r = run_make("check.mk", true, c.goal);
      EXPECT_EQ(r.status, 0) << r.err << "\n" << written;
      std::vector<std::string> want = c.prerequisites;
      want.push_back(c.goal);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(made(r.out), want) << r.out << written;
      if (c.program == "zelk" && c.goal != n) {
        // With the input gone, make still has the linker's rule for it.
        std::filesystem::remove(dir.path() + "/" + n);
        r = run_make("gone.mk", false, c.goal);
        EXPECT_EQ(r.status, 0) << r.err << "\n" << written;
      }
    }
  }
}

}  // namespace
