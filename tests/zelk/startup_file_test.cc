// The STARTUP file of a script: loaded first whether the script is given with -T or read
// among the inputs (where the walk has passed the first place by the time the script names
// it), shown first in the map and placed first in the output; the program runs.
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::read_file;
using zelk_tests::zelk;

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

TEST(ZelkStartupFile, LoadedFirstFromAScriptAmongTheInputs) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "m.o", ".globl _start\n_start: call a2\n li a7,93\n ecall\n"));
  ASSERT_TRUE(assemble32(dir, "a2.o", ".globl a2\na2: li a0,5\n ret\n"));
  dir.write("s.ld", "STARTUP(a2.o)\n");
  const std::vector<std::vector<std::string>> orders = {{"m.o", "s.ld"}, {"s.ld", "m.o"}};
  for (const std::vector<std::string> &inputs : orders) {
    std::vector<std::string> args = {"-o", "out", "-Map", "map"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << inputs[0] << ": " << r.err;
    EXPECT_EQ(r.err, "");
    const std::string map = read_file(dir.path() + "/map");
    // The STARTUP file comes first among the loaded files and its code first in .text.
    EXPECT_TRUE(contains(map, "\nLOAD a2.o\n")) << map;
    EXPECT_LT(map.find("LOAD a2.o"), map.find("LOAD m.o")) << map;
    const size_t a2_text = map.find(" .text          0x0000000000010054        0x4 a2.o\n");
    const size_t m_text = map.find(" .text          0x0000000000010058        0xa m.o\n");
    EXPECT_NE(a2_text, std::string::npos) << map;
    EXPECT_NE(m_text, std::string::npos) << map;
    RunResult run;
    if (!zelk_tests::run_riscv(dir, "out", 32, &run)) return;
    EXPECT_EQ(run.status, 5) << run.err;
  }
}

TEST(ZelkStartupFile, AMissingOrSecondStartupFileFailsTheLink) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "m.o", ".globl _start\n_start: li a0,5\n li a7,93\n ecall\n"));
  ASSERT_TRUE(assemble32(dir, "a2.o", ".globl a2\na2: li a0,5\n ret\n"));
  dir.write("s.ld", "STARTUP(nosuch.o)\n");
  RunResult r = zelk(dir, {"-o", "out", "m.o", "s.ld"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: cannot find nosuch.o\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
  dir.write("s.ld", "STARTUP(a2.o)\nSTARTUP(a2.o)\n");
  r = zelk(dir, {"-o", "out", "m.o", "s.ld"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: multiple STARTUP files\n");
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
}

}  // namespace
