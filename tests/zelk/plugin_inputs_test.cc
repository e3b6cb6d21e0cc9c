// The objects a plugin adds once all symbols are read take the place of the file it claimed
// on the command line: their sections come where that file stood (between the objects before
// and after it, inside a crti/crtn pair), the map lists them there, and the archives named
// after the claimed file are searched for their references. The stub plugin claims the IR
// file and adds the compiled object; the programs run under qemu.
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::read_file;
using zelk_tests::zelk;

std::string stub_plugin() { return zelk_tests::sibling("modules/vexa/libvexa_stub_plugin.so"); }

// The links of one run: the plugin claims x.ir and adds real.o.
RunResult link_with_plugin(const ScratchDir &dir, const std::vector<std::string> &inputs) {
  std::vector<std::string> args = {"--plugin", stub_plugin(), "-plugin-opt", "claim=x.ir", "-plugin-opt",
                                   "add=real.o", "-o", "out", "-Map", "map"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  return zelk(dir, args);
}

// The input-section lines of the map for `section` (" .text  0x... 0x... file"), in order,
// as the names of their files.
std::vector<std::string> files_of(const std::string &map, const std::string &section) {
  std::vector<std::string> files;
  std::istringstream lines(map);
  const std::string lead = " " + section + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(lead, 0) != 0) continue;
    const size_t last = line.rfind(' ');
    files.push_back(line.substr(last + 1));
  }
  return files;
}

std::vector<std::string> loaded_files(const std::string &map) {
  std::vector<std::string> files;
  std::istringstream lines(map);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("LOAD ", 0) == 0) files.push_back(line.substr(5));
  return files;
}

void expect_exit(const ScratchDir &dir, int status) {
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "out", 32, &run)) return;
  EXPECT_EQ(run.status, status) << run.err;
}

class ZelkPluginInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zelk_tests::exists(stub_plugin())) << "build vexa_stub_plugin";
    dir_.write("x.ir", "STUBIR1\n0 1 ir_answer\n");
  }
  ScratchDir dir_;
};

TEST_F(ZelkPluginInputs, TheAddedObjectTakesTheClaimedFilesPlace) {
  ASSERT_TRUE(assemble32(dir_, "main.o", ".globl _start\n_start: call ir_answer\n call helper\n li a7,93\n ecall\n"));
  ASSERT_TRUE(assemble32(dir_, "real.o", ".globl ir_answer\nir_answer: li a0, 7\n ret\n"));
  ASSERT_TRUE(assemble32(dir_, "h.o", ".globl helper\nhelper: ret\n"));
  RunResult r = link_with_plugin(dir_, {"main.o", "x.ir", "h.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(dir_.path() + "/map");
  EXPECT_EQ(loaded_files(map), (std::vector<std::string>{"main.o", "x.ir", "real.o", "h.o"})) << map;
  EXPECT_EQ(files_of(map, ".text"), (std::vector<std::string>{"main.o", "real.o", "h.o"})) << map;
  expect_exit(dir_, 7);
}

// crti's .init opens the function, crtn's closes it with its return: the added object's
// .init code lies between them and runs.
TEST_F(ZelkPluginInputs, InitCodeOfTheAddedObjectRunsBetweenCrtiAndCrtn) {
  ASSERT_TRUE(assemble32(dir_, "crti.o", ".section .init,\"ax\"\n.globl _init\n_init: li a0, 2\n"));
  ASSERT_TRUE(assemble32(dir_, "crtn.o", ".section .init,\"ax\"\n ret\n"));
  ASSERT_TRUE(assemble32(dir_, "main.o", ".globl _start\n_start: call _init\n call ir_answer\n li a7,93\n ecall\n"));
  ASSERT_TRUE(assemble32(dir_, "real.o",
                         ".section .init,\"ax\"\n addi a0, a0, 3\n.text\n.globl ir_answer\nir_answer: addi a0, a0, 4\n"
                         " ret\n"));
  RunResult r = link_with_plugin(dir_, {"crti.o", "main.o", "x.ir", "crtn.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(dir_.path() + "/map");
  EXPECT_EQ(files_of(map, ".init"), (std::vector<std::string>{"crti.o", "real.o", "crtn.o"})) << map;
  expect_exit(dir_, 9);
}

// An archive after the claimed file is searched for what the added object needs; one before
// it, as for any object, is not searched again.
TEST_F(ZelkPluginInputs, ArchivesAfterTheClaimedFileServeTheAddedObject) {
  ASSERT_TRUE(assemble32(dir_, "main.o", ".globl _start\n_start: call ir_answer\n li a7,93\n ecall\n"));
  ASSERT_TRUE(assemble32(dir_, "real.o", ".globl ir_answer\nir_answer: li a0, 7\n tail helper2\n"));
  ASSERT_TRUE(assemble32(dir_, "h2.o", ".globl helper2\nhelper2: addi a0, a0, 1\n ret\n"));
  ASSERT_TRUE(assemble32(dir_, "tail.o", ".globl tail_word\n.data\ntail_word: .word 1\n"));
  ASSERT_TRUE(zelk_tests::archive(dir_, "libh2.a", {"h2.o"}));
  RunResult r = link_with_plugin(dir_, {"main.o", "x.ir", "libh2.a", "tail.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(dir_.path() + "/map");
  EXPECT_EQ(files_of(map, ".text"), (std::vector<std::string>{"main.o", "real.o", "libh2.a(h2.o)", "tail.o"}))
      << map;
  expect_exit(dir_, 8);
  r = link_with_plugin(dir_, {"libh2.a", "main.o", "x.ir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("undefined reference to `helper2'"), std::string::npos) << r.err;
}

// An IR member of an archive: the added object goes in front of that archive (after the last
// plain file before it), and the archives after it serve its references.
TEST_F(ZelkPluginInputs, AnArchiveMembersObjectGoesInFrontOfItsArchive) {
  ASSERT_TRUE(assemble32(dir_, "main.o", ".globl _start\n_start: call ir_answer\n li a7,93\n ecall\n"));
  ASSERT_TRUE(assemble32(dir_, "h.o", ".globl helper\nhelper: ret\n"));
  ASSERT_TRUE(assemble32(dir_, "real.o", ".globl ir_answer\nir_answer: li a0, 7\n tail helper2\n"));
  ASSERT_TRUE(assemble32(dir_, "h2.o", ".globl helper2\nhelper2: addi a0, a0, 1\n ret\n"));
  ASSERT_TRUE(assemble32(dir_, "tail.o", ".globl tail_word\n.data\ntail_word: .word 1\n"));
  ASSERT_TRUE(zelk_tests::archive(dir_, "libh2.a", {"h2.o"}));
  // The archive's index names the IR member's symbols through the plugin.
  RunResult a = zelk_tests::tool("hoddle", dir_, {"--plugin", stub_plugin(), "rcs", "libir.a", "x.ir"});
  ASSERT_EQ(a.status, 0) << a.err;
  RunResult r = zelk(dir_, {"--plugin", stub_plugin(), "-plugin-opt", "claim=libir.a", "-plugin-opt", "add=real.o",
                            "-o", "out", "-Map", "map", "main.o", "h.o", "libir.a", "libh2.a", "tail.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = read_file(dir_.path() + "/map");
  EXPECT_EQ(loaded_files(map), (std::vector<std::string>{"main.o", "h.o", "real.o", "libir.a", "libh2.a", "tail.o"}))
      << map;
  EXPECT_EQ(files_of(map, ".text"), (std::vector<std::string>{"main.o", "h.o", "real.o", "libh2.a(h2.o)", "tail.o"}))
      << map;
  expect_exit(dir_, 8);
}

}  // namespace
