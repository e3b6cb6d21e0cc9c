// yorrick -w and --debug-dump on objects the test writes with the DWARF
// encoder: the same DWARF lines quirnel prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dwarf_display_fixture.h"
#include "entry_runner.h"
#include "program_runner.h"
#include "yorrick.h"

namespace {

using namespace dwarf_display_fixture;
using program_tests::RunResult;
using program_tests::ScratchDir;

RunResult yorrick(const ScratchDir &dir, std::vector<std::string> args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

void check(const Case &c) {
  ScratchDir dir;
  dir.write("t.o", c.object);
  std::vector<std::string> args = c.yorrick_args;
  args.push_back("t.o");
  RunResult r = yorrick(dir, args);
  if (!c.out.empty()) {
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  for (const std::string &line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << c.name << ": " << line << "\nin:\n" << r.out;
  if (c.status >= 0) {
    EXPECT_EQ(r.err, prefixed("yorrick", c.err)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  } else {
    EXPECT_TRUE(r.status == 0 || r.status == 1) << c.name << ": " << r.status;
  }
}

TEST(YorrickDwarf, SharedDisplays) {
  for (const Case &c : shared_cases()) check(c);
}

TEST(YorrickDwarf, HandBuiltUnits) {
  for (const Case &c : hand_built_cases()) check(c);
}

TEST(YorrickDwarf, DamagedSectionsEndCleanly) {
  program_tests::DamagedInputRuns damaged_runs;
  for (const Case &c : damaged_cases()) check(c);
}

TEST(YorrickDwarf, NameListsAndLettersWarnOnceAndKeepTheRest) {
  ScratchDir dir;
  dir.write("t.o", two_nops());
  RunResult r = yorrick(dir, {"--debug-dump=info,bogus,abbrev", "t.o"});
  EXPECT_EQ(r.err, "yorrick: Warning: Unrecognized debug option 'bogus,abbrev'\n");
  EXPECT_EQ(r.out, kAbbrev + kInfo);
  r = yorrick(dir, {"-wxi", "t.o"});
  EXPECT_EQ(r.err, "yorrick: Warning: Unrecognized debug option 'xi'\n");
  EXPECT_EQ(r.out, kInfo);
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickDwarf, NothingCarriesFromOneFileToTheNext) {
  ScratchDir dir;
  const Bytes bogus = raw_sections({{".debug_abbrev", kPlainAbbrev}, {".debug_info", v4_unit(kBogusDies)}});
  dir.write("a.o", bogus);
  dir.write("b.o", bogus);
  RunResult r = yorrick(dir, {"-wi", "a.o", "b.o"});
  std::string warnings;
  for (const char *offset : {"c", "d", "e"})
    warnings += std::string("yorrick: Warning: Bogus end-of-siblings marker detected at offset ") + offset +
                " in .debug_info section\n";
  warnings += "yorrick: Warning: Further warnings about bogus end-of-sibling markers suppressed\n";
  EXPECT_EQ(r.err, warnings + warnings);
  EXPECT_EQ(r.status, 0);

  // A partial line section after a file with a full one still has no header
  // to go by: the saved header went with the first file.
  dir.write("full.o", two_nops());
  dir.write("part.o", raw_sections({{".debug_line.x", {1}}}));
  r = yorrick(dir, {"-wl", "full.o", "part.o"});
  EXPECT_EQ(r.err,
            "yorrick: Warning: Partial .debug_line. section encountered without a prior full .debug_line section\n");
  EXPECT_NE(r.out.find("\nFile: part.o\nRaw dump of debug contents of section .debug_line.x:\n\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// Every third byte of an object with DWARF flipped, and the object cut at
// every third length: the display ends with status 0 or 1 and no sanitizer
// report, whatever it reads.
// Several positions go through one run, as a program start costs more than
// a small file; a run that fails is run again position by position.
TEST(YorrickDwarf, FlippedAndCutObjectsEndCleanly) {
  auto run = [](const ScratchDir &dir, const std::vector<std::string> &args) {
    return program_tests::run_entry(yorrick_main, args, dir.path(), "yorrick", {"LC_ALL=C"});
  };
  auto clean = [](const RunResult &r) { return r.status == 0 || r.status == 1; };
  constexpr std::size_t kPositionsPerRun = 16;
  for (int version : {2, 5}) {
    ScratchDir dir;
    const Bytes object = two_nops(32, version);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < object.size(); i += program_tests::fuzz_step(3)) positions.push_back(i);
    for (std::size_t first = 0; first < positions.size(); first += kPositionsPerRun) {
      const std::size_t end = std::min(positions.size(), first + kPositionsPerRun);
      std::vector<std::string> args = {"-wailLsO"};
      for (std::size_t k = first; k < end; ++k) {
        const std::size_t i = positions[k];
        Bytes flipped = object;
        flipped[i] ^= 0xff;
        args.push_back("f" + std::to_string(i) + ".o");
        dir.write(args.back(), flipped);
        args.push_back("c" + std::to_string(i) + ".o");
        dir.write(args.back(), Bytes(object.begin(), object.begin() + static_cast<std::ptrdiff_t>(i)));
      }
      RunResult r = run(dir, args);
      if (clean(r)) continue;
      bool named = false;
      for (std::size_t k = first; k < end; ++k) {
        const std::string at = std::to_string(positions[k]);
        RunResult one = run(dir, {"-wailLsO", "f" + at + ".o", "c" + at + ".o"});
        EXPECT_TRUE(clean(one)) << "version " << version << " byte " << at << ": " << one.err;
        named = named || !clean(one);
      }
      EXPECT_TRUE(named) << "version " << version << " bytes " << positions[first] << " to " << positions[end - 1]
                         << " together: status " << r.status << "\n" << r.err;
    }
  }
}


// .gnu_debuglink: the eight places searched when the file is missing, the
// file beside the object when its CRC matches, a mismatch ignored, a FIFO
// never opened.
TEST(YorrickDwarf, DebuglinkSearch) { check_debuglink_search(yorrick, "yorrick", "-w"); }

// The separate file followed is the one whose CRC was checked.
TEST(YorrickDwarf, ADebuglinkFileSwappedAfterItsCrcCheckIsNotFollowed) {
  check_swapped_debuglink_not_followed(yorrick, YORRICK_PATH, "yorrick", "-w", NAME_SHIM_PATH);
}

// Two files with version 4 pubnames each warn once; a file of machine 0
// after a RISC-V one has no register names and the 1024-column limit.
TEST(YorrickDwarf, NothingOfOneFileCarriesToTheNext) {
  ScratchDir dir;
  Writer n;
  n.u32(2 + 4 + 4 + 4);
  n.u16(4);
  n.u32(0);
  n.u32(0);
  n.u32(0);
  dir.write("a.o", raw_sections({{".debug_pubnames", n.v}}));
  dir.write("b.o", raw_sections({{".debug_pubnames", n.v}}));
  RunResult r = yorrick(dir, {"-wp", "a.o", "b.o"});
  EXPECT_EQ(r.err, "yorrick: Warning: Only DWARF 2 and 3 pubnames are currently supported\n"
                   "yorrick: Warning: Only DWARF 2 and 3 pubnames are currently supported\n");

  // A CIE that saves register 1024.
  const Bytes cie = {0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 0, 1, 0x7c, 1, 0x05, 0x80, 0x08, 0, 0, 0, 0};
  Bytes riscv = raw_sections({{".debug_frame", cie}});
  Bytes none = riscv;
  none[18] = 0;
  none[19] = 0;
  dir.write("riscv.o", riscv);
  dir.write("none.o", none);
  r = yorrick(dir, {"-wf", "riscv.o", "none.o"});
  EXPECT_NE(r.out.find("  DW_CFA_offset_extended: r1024 at cfa+0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  DW_CFA_offset_extended: bad register: r1024 at cfa+0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "yorrick: Error: Unfeasibly large register number: 1024\n");
  EXPECT_EQ(r.status, 1);
}


// Objects the assembler writes with -g and --gdwarf-5 and .cfi_ directives.
TEST(YorrickDwarf, AssembledObjects) {
  const std::string quax = quax_beside(YORRICK_PATH);
  if (quax.empty()) GTEST_SKIP() << "the assembler is not built";
  for (const Case &c : assembled_cases(quax)) check(c);
}


// A split-DWARF object with one .debug_addr relocation moved past the section's end, whose
// split file (the undamaged original) is found beside it: the record is skipped with a
// warning, and the split file is displayed too; every run ends without a fault.
TEST(YorrickDwarf, ADamagedSplitObjectWhoseSplitFileIsFoundEndsCleanly) {
  const std::string quax = quax_beside(YORRICK_PATH);
  if (quax.empty()) GTEST_SKIP() << "the assembler is not built";
  ScratchDir dir;
  ASSERT_TRUE(write_damaged_split_pair(quax, dir));
  const std::string skipped = "yorrick: Warning: skipping invalid relocation offset 0x100 in section .debug_addr\n";
  const struct {
    const char *option;
    bool follows;
    bool warns;  // the damaged .debug_addr is displayed
  } runs[] = {{"-w", true, true}, {"-wiK", true, true}, {"-waK", true, false}, {"-wk", false, false}};
  for (const auto &run : runs) {
    SCOPED_TRACE(run.option);
    RunResult r = yorrick(dir, {run.option, "x.o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, run.warns ? skipped : "");
    EXPECT_EQ(r.out.find("x.o: Found separate debug object file: ./m.o\n") != std::string::npos, run.follows) << r.out;
  }
}

TEST(YorrickDwarf, HostileFramesIndexesAndListsEndCleanly) {
  program_tests::DamagedInputRuns damaged_runs;
  for (const Case &c : hostile_cases()) check(c);
}

// Every display's sections with a byte flipped or the object cut short.
TEST(YorrickDwarf, FlippedAndCutDisplaysEndCleanly) {
  check_flipped_and_cut(
      [](const ScratchDir &dir, const std::vector<std::string> &args) {
        return program_tests::run_entry(yorrick_main, args, dir.path(), "yorrick", {"LC_ALL=C"});
      },
      "-wfFoRrpgmkcA");
}

}  // namespace
