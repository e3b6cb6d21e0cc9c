// What a program that writes an output file does with the name it is given:
// special files, directories and symbolic links as the output, the temporary
// files it leaves (none), and runs through the shell for redirections and
// limits. Shared by the tests of the programs that write objects.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "program_runner.h"

namespace output_tests {

// Names in a folder that look like our temporary files ("st" and six characters).
inline std::vector<std::string> temporaries_in(const std::string &dir) {
  std::vector<std::string> found;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() == 8 && name.compare(0, 2, "st") == 0) found.push_back(name);
    }
    closedir(d);
  }
  return found;
}

// Runs a command line through the shell in dir; SIGXFSZ is ignored so a write
// past a file-size limit fails with an error instead.
inline program_tests::RunResult shell_without_xfsz(const std::string &dir, const std::string &line) {
  return program_tests::run_program("/bin/sh", {"-c", "trap '' XFSZ; " + line}, dir, "sh");
}

// One output name given to the program, and what the run must show.
struct OutputCase {
  std::string output;
  int status;
  std::string err;
  std::string written;  // the file that holds the output afterwards, or empty
};

// The names the cases use, made in dir: the folders "folder" and "sub", and
// the links link.o -> real.o, dangling.o -> sub/new.o (not there yet) and
// chain.o -> link.o (by its full name).
inline void make_output_names(const std::string &dir) {
  std::filesystem::create_directory(dir + "/folder");
  std::filesystem::create_directory(dir + "/sub");
  ASSERT_EQ(symlink("real.o", (dir + "/link.o").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.o", (dir + "/dangling.o").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/link.o").c_str(), (dir + "/chain.o").c_str()), 0);
}

// Runs each case with real.o holding `old` first: the status and standard
// error are as expected, the file the output lands on passes check_written,
// and no temporary is left in dir or dir/sub. Afterwards every link in links
// is still a link, /dev/null is still a device and "folder" a folder.
inline void check_output_cases(const std::string &dir, const std::vector<OutputCase> &cases,
                               const std::function<program_tests::RunResult(const std::string &output)> &run,
                               const std::string &old,
                               const std::function<void(const std::string &written_path)> &check_written,
                               const std::vector<std::string> &links) {
  for (const OutputCase &c : cases) {
    SCOPED_TRACE(c.output);
    std::ofstream(dir + "/real.o", std::ios::binary | std::ios::trunc) << old;
    program_tests::RunResult r = run(c.output);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (!c.written.empty()) check_written(dir + "/" + c.written);
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(dir + "/sub"), std::vector<std::string>{});
  }
  for (const std::string &name : links) EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + name)) << name;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder"));
}

}  // namespace output_tests
