// The files a link writes in folders other users can write: a link planted at an output's
// name (-o, -Map, --dependency-file, --out-implib) is replaced itself, another user's file there gives way
// to a file of the user running, the temporaries are reached only through descriptors (a
// temporary swapped for a link, or its folder swapped for a link, the moment it is made), and
// a termination signal after the first rename leaves the outputs all new and the run a success.
#include "output_cases.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

TEST(ZelkSharedFolders, OutputsBesideOtherUsersFiles) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", zelk_tests::kExitSource));
  const std::string path = dir.path();
  const std::string object = zelk_tests::read_file(path + "/exit.o");
  auto prepare = [object](const std::string &at) { std::ofstream(at, std::ios::binary) << object; };
  auto linking = [&](std::vector<std::string> before) {
    return [&dir, before](const std::string &out, const std::vector<std::string> &env) {
      std::vector<std::string> args = output_tests::with_output(before, out);
      args.push_back("exit.o");
      return zelk_tests::zelk(dir, args, env);
    };
  };
  const std::vector<output_tests::Writer> writers = {
      {"zelk -o", linking({"-o", "@"}), prepare, false, false, true, 1},
      {"zelk -Map", linking({"-o", "x", "-Map", "@"}), prepare, false, false, false, 2},
      {"zelk --dependency-file", linking({"-o", "x", "--dependency-file=@"}), prepare, false, false, false, 2},
      {"zelk --out-implib", linking({"-o", "x", "--out-implib", "@"}), prepare, false, false, false, 2},
  };
  output_tests::check_shared_folder_rules(path, writers);
}

// A signal between the renames of a link's outputs: the program and its map are both new.
TEST(ZelkSharedFolders, OutputsOfOneLinkArePutInPlaceTogether) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", zelk_tests::kExitSource));
  dir.write("out", std::string("old program"));
  dir.write("out.map", std::string("old map"));
  RunResult r = zelk_tests::zelk(dir, {"-o", "out", "-Map", "out.map", "exit.o"},
                                 output_tests::with_shim({"OUTPUT_SHIM_SIGNAL=1"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/out").rfind("\x7f" "ELF", 0), 0u);
  EXPECT_NE(zelk_tests::read_file(dir.path() + "/out.map").find("Linker script and memory map"), std::string::npos);
}

// A build ID computed over the written bytes reads them back through the
// temporary's descriptor, never by its name.
TEST(ZelkSharedFolders, TheBuildIdReadsTheTemporaryThroughItsDescriptor) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", zelk_tests::kExitSource));
  const std::string log = dir.path() + "/calls.log";
  for (const char *style : {"--build-id=sha1", "--build-id=md5"}) {
    SCOPED_TRACE(style);
    std::filesystem::remove(log);
    RunResult r = zelk_tests::zelk(dir, {"-o", "out", style, "exit.o"},
                                   output_tests::with_shim({"OUTPUT_SHIM_LOG=" + log}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(output_tests::file_text(log), "");
  }
}

}  // namespace
