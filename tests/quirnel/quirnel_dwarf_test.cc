// quirnel -W and --dwarf on objects the test writes with the DWARF encoder:
// the same DWARF lines yorrick prints, after quirnel's file-format heading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dwarf_display_fixture.h"
#include "entry_runner.h"
#include "program_runner.h"
#include "quirnel.h"

namespace {

using namespace dwarf_display_fixture;
using program_tests::RunResult;
using program_tests::ScratchDir;

RunResult quirnel(const ScratchDir &dir, std::vector<std::string> args) {
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel", {"LC_ALL=C"});
}

const std::string kHeading = "\nt.o:     file format elf32-littleriscv\n\n";

void check(const Case &c) {
  ScratchDir dir;
  dir.write("t.o", c.object);
  std::vector<std::string> args = c.quirnel_args;
  args.push_back("t.o");
  RunResult r = quirnel(dir, args);
  if (!c.out.empty()) {
    EXPECT_EQ(r.out, kHeading + c.out) << c.name;
  }
  for (const std::string &line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << c.name << ": " << line << "\nin:\n" << r.out;
  if (c.status >= 0) {
    EXPECT_EQ(r.err, prefixed("quirnel", c.err)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  } else {
    EXPECT_TRUE(r.status == 0 || r.status == 1) << c.name << ": " << r.status;
  }
}

TEST(QuirnelDwarf, SharedDisplays) {
  for (const Case &c : shared_cases()) check(c);
}

TEST(QuirnelDwarf, HandBuiltUnits) {
  for (const Case &c : hand_built_cases()) check(c);
}

TEST(QuirnelDwarf, DamagedSectionsEndCleanly) {
  program_tests::DamagedInputRuns damaged_runs;
  for (const Case &c : damaged_cases()) check(c);
}

TEST(QuirnelDwarf, BareOptionShowsEverySectionAndAListWarnsOnce) {
  ScratchDir dir;
  dir.write("t.o", two_nops());
  RunResult r = quirnel(dir, {"-W", "t.o"});
  // Bare -W also follows links; with no link to follow that turns off
  // again, so headings name no other file. Lines show the raw dump only.
  EXPECT_NE(r.out.find(kInfo), std::string::npos);
  EXPECT_NE(r.out.find(kRawLine), std::string::npos);
  EXPECT_EQ(r.out.find("CU: t.s:"), std::string::npos);
  EXPECT_EQ(r.status, 0);
  r = quirnel(dir, {"--dwarf=info,bogus,abbrev", "t.o"});
  EXPECT_EQ(r.err, "quirnel: Warning: Unrecognized debug option 'bogus,abbrev'\n");
  EXPECT_EQ(r.out, kHeading + kAbbrev + kInfo);
  r = quirnel(dir, {"-Wxi", "t.o"});
  EXPECT_EQ(r.err, "quirnel: Warning: Unrecognized debug option 'xi'\n");
  EXPECT_EQ(r.out, kHeading + kInfo);
}


// .gnu_debuglink: the eight places searched when the file is missing, the
// file beside the object (dumped as an object of its own) when its CRC
// matches, a mismatch ignored, a FIFO never opened.
TEST(QuirnelDwarf, DebuglinkSearch) { check_debuglink_search(quirnel, "quirnel", "-W"); }

// The separate file is checked on the descriptor that is read: a FIFO put at its name
// after the look at it is refused as no file to follow, not waited on in an open.
TEST(QuirnelDwarf, ADebuglinkFilePutInPlaceOfTheCheckedOneIsNotRead) {
  ScratchDir dir;
  const Bytes debug = two_nops();
  dir.write("t.debug", debug);
  dir.write("t.o", debuglink("t.debug", debuglink_crc(debug)));
  const std::string swap = "cd " + program_tests::shell_word(dir.path()) + " && rm -f t.debug && mkfifo t.debug";
  RunResult r;
  {
    program_tests::DamagedInputRuns bounded;
    r = program_tests::run_program(QUIRNEL_PATH, {"-WK", "t.o"}, dir.path(), "quirnel",
                                   {"LC_ALL=C", std::string("LD_PRELOAD=") + NAME_SHIM_PATH,
                                    "NAMESHIM_STAT_MATCH=t.debug", "NAMESHIM_RUN=" + swap});
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("quirnel: Warning: could not find separate debug file 't.debug'\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Found separate debug info file"), std::string::npos) << r.out;
}


// The separate file followed is the one whose CRC was checked.
TEST(QuirnelDwarf, ADebuglinkFileSwappedAfterItsCrcCheckIsNotFollowed) {
  check_swapped_debuglink_not_followed(quirnel, QUIRNEL_PATH, "quirnel", "-W", NAME_SHIM_PATH);
}

// Objects the assembler writes with -g and --gdwarf-5 and .cfi_ directives.
TEST(QuirnelDwarf, AssembledObjects) {
  const std::string quax = quax_beside(QUIRNEL_PATH);
  if (quax.empty()) GTEST_SKIP() << "the assembler is not built";
  for (const Case &c : assembled_cases(quax)) check(c);
}


// A split-DWARF object with one .debug_addr relocation moved past the section's end, whose
// split file (the undamaged original) is found beside it: the display reads the split file
// as an object of its own and again for the damaged file's units, whose .debug_addr it takes
// from there. Each file's relocations are read with that file's own symbols, kept while the
// file is open; the line display reads the file too. Every run ends without a fault.
TEST(QuirnelDwarf, ADamagedSplitObjectWhoseSplitFileIsFoundEndsCleanly) {
  const std::string quax = quax_beside(QUIRNEL_PATH);
  if (quax.empty()) GTEST_SKIP() << "the assembler is not built";
  ScratchDir dir;
  ASSERT_TRUE(write_damaged_split_pair(quax, dir));
  const struct {
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;
  } runs[] = {
      {{"-W"}, 1,
       {"x.o: Found separate debug object file: ./m.o\n", "Contents of the .debug_addr section (loaded from ./m.o):",
        "Can't get contents for section '.debug_addr'.\n"}},
      {{"-WiK"}, 0, {"x.o: Found separate debug object file: ./m.o\n"}},
      {{"-WaK"}, 0, {"x.o: Found separate debug object file: ./m.o\n"}},
      {{"-W", "-l", "-d"}, 1, {"x.o: Found separate debug object file: ./m.o\n"}},
      {{"-Wk"}, 0, {}},
      {{"-l", "-d"}, 0, {}},
      {{"-l", "-d", "-r"}, 0, {}},
  };
  for (const auto &run : runs) {
    std::vector<std::string> args = run.options;
    std::string what;
    for (const std::string &o : args) what += o + " ";
    SCOPED_TRACE(what);
    args.push_back("x.o");
    RunResult r = quirnel(dir, args);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, run.status) << r.err;
    for (const std::string &line : run.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST(QuirnelDwarf, HostileFramesIndexesAndListsEndCleanly) {
  program_tests::DamagedInputRuns damaged_runs;
  for (const Case &c : hostile_cases()) check(c);
}

// Every display's sections with a byte flipped or the object cut short.
TEST(QuirnelDwarf, FlippedAndCutDisplaysEndCleanly) {
  check_flipped_and_cut(
      [](const ScratchDir &dir, const std::vector<std::string> &args) {
        return program_tests::run_entry(quirnel_main, args, dir.path(), "quirnel", {"LC_ALL=C"});
      },
      "-WfFoRrpgmkcA");
}

}  // namespace
