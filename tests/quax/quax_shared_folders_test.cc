// The assembler's outputs in folders other users can write: a link planted at the object's,
// the listing's or the dependency file's name is replaced itself, another user's file there
// gives way to a file of the user running, the temporaries are reached only through
// descriptors, and a signal after the last rename leaves the run a success.
#include <gtest/gtest.h>

#include "output_cases.h"
#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

constexpr char kSource[] = "\t.text\n\t.globl f\nf:\n\taddi a0, a0, 1\n\tret\n";

TEST(QuaxSharedFolders, OutputsBesideOtherUsersFiles) {
  ScratchDir dir;
  dir.write("s.s", kSource);
  auto prepare = [](const std::string &at) { std::ofstream(at, std::ios::binary) << kSource; };
  auto assembling = [&](std::vector<std::string> before) {
    return [&dir, before](const std::string &out, const std::vector<std::string> &env) {
      std::vector<std::string> args = output_tests::with_output(before, out);
      args.push_back("s.s");
      return program_tests::run_program(QUAX_PATH, args, dir.path(), "quax", env);
    };
  };
  const std::vector<output_tests::Writer> writers = {
      {"quax -o", assembling({"-o", "@"}), prepare, false, false, false, 1},
      {"quax -al", assembling({"-o", "x.o", "-al=@"}), prepare, false, false, false, 2},
      {"quax --MD", assembling({"-o", "x.o", "--MD", "@"}), prepare, false, false, false, 2},
  };
  output_tests::check_shared_folder_rules(dir.path(), writers);
}

}  // namespace
