// The program runner's environment: a shim preloaded from a folder whose path holds a blank
// loads all the same (a checkout or a scratch folder may sit under such a path), and a library
// path the run was given is kept behind the shim's folder.
#include "output_cases.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace program_tests {
namespace {

using output_tests::file_text;

TEST(ProgramRunner, APreloadedShimLoadsFromAnyFolder) {
  ScratchDir dir;
  dir.write("f", std::string("x\n"));
  struct Case {
    std::string folder;            // where the shim is copied to, in the scratch folder
    std::vector<std::string> env;  // more settings of the run
  };
  const std::vector<Case> cases = {
      {"plain", {}},
      {"with blank", {}},
      {"two  blanks here", {"LD_LIBRARY_PATH=/nonexistent"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir.path() + "/" + c.folder;
    std::filesystem::create_directory(folder);
    const std::string shim = folder + "/libcall_shim.so";
    std::filesystem::copy_file(NAME_SHIM_PATH, shim, std::filesystem::copy_options::overwrite_existing);
    const std::string log = dir.path() + "/log";
    std::filesystem::remove(log);
    std::vector<std::string> env = {"LD_PRELOAD=" + shim, "NAMESHIM_LOG=" + log};
    env.insert(env.end(), c.env.begin(), c.env.end());
    // A change of a file through its name, which the shim logs.
    RunResult r = run_program("/bin/chmod", {"600", "f"}, dir.path(), "chmod", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(file_text(log).find(" f\n"), std::string::npos) << "the shim did not load: " << file_text(log);
    if (c.folder.find(' ') != std::string::npos) {
      RunResult shown = run_program("/usr/bin/printenv", {"LD_LIBRARY_PATH"}, dir.path(), "printenv", env);
      EXPECT_EQ(shown.out, (c.env.empty() ? folder : folder + ":/nonexistent") + "\n");
      EXPECT_EQ(shown.err, "");
    }
  }
}

}  // namespace
}  // namespace program_tests
