// The three compiler-side wrappers end to end, with a fake tool (a shell
// script) and an empty plugin file in a directory given with -B.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;

std::string wrapper(const char *name) {
  return (std::filesystem::path(CORVAN_HODDLE_PATH).parent_path() / name).string();
}

class Corvan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(path("fakedir"));
    std::filesystem::create_directories(path("empty"));
    dir_.write("fakedir/liblto_plugin.so", std::string());
    for (const char *tool : {"hoddle", "sylvo", "pemmick"}) tool_script(tool, "echo \"$@\"; exit 5");
  }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  void tool_script(const std::string &tool, const std::string &body, bool shebang = true) {
    std::string p = dir_.write("fakedir/" + tool, (shebang ? "#!/bin/sh\n" : "") + body + "\n");
    chmod(p.c_str(), 0755);
  }
  // PATH names an empty directory, so only -B can find anything.
  RunResult run(const char *name, const std::vector<std::string> &args) {
    return run_program(wrapper(name), args, dir_.path(), name, {"PATH=" + path("empty")});
  }
  ScratchDir dir_;
};

TEST_F(Corvan, RunsToolWithPluginAndPassesStatus) {
  struct row {
    const char *wrapper;
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {"corvan-hoddle", {"-B", "fakedir", "rcs", "lib.a", "x.o"}, "--plugin fakedir/liblto_plugin.so -rcs lib.a x.o\n"},
      {"corvan-hoddle", {"-Bfakedir/", "-t", "lib.a"}, "--plugin fakedir/liblto_plugin.so -t lib.a\n"},
      {"corvan-sylvo", {"-B", "fakedir", "x.o"}, "--plugin fakedir/liblto_plugin.so x.o\n"},
      {"corvan-pemmick", {"x.o", "-B", "fakedir", "-B", "other"}, "--plugin fakedir/liblto_plugin.so x.o -B other\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.wrapper);
    RunResult got = run(r.wrapper, r.args);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 5);
  }
  RunResult here = run_program(wrapper("corvan-hoddle"), {"-B", ".", "t"}, path("fakedir"), "corvan-hoddle",
                               {"PATH=" + path("empty")});
  EXPECT_EQ(here.out, "--plugin ./liblto_plugin.so -t\n");
  EXPECT_EQ(here.status, 5);
}

TEST_F(Corvan, Failures) {
  RunResult usage = run("corvan-sylvo", {"-B"});
  EXPECT_EQ(usage.err, "Usage: corvan-hoddle [-B prefix] hoddle arguments ...\n");
  EXPECT_EQ(usage.status, 1);
  RunResult no_plugin = run("corvan-hoddle", {"-B", "empty", "t"});
  EXPECT_EQ(no_plugin.err, "corvan-hoddle: Cannot find plugin 'liblto_plugin.so'\n");
  EXPECT_EQ(no_plugin.status, 1);
  std::filesystem::create_directories(path("pluginonly"));
  dir_.write("pluginonly/liblto_plugin.so", std::string());
  RunResult no_tool = run("corvan-hoddle", {"-B", "pluginonly", "t"});
  EXPECT_EQ(no_tool.err, "corvan-hoddle: Cannot find binary 'riscv-morvane-elf-hoddle'\n");
  EXPECT_EQ(no_tool.status, 1);
  // The triplet-prefixed tool is found on PATH.
  dir_.write("empty/riscv-morvane-elf-hoddle", std::string("#!/bin/sh\necho on path \"$1\"\n"));
  chmod(path("empty/riscv-morvane-elf-hoddle").c_str(), 0755);
  RunResult on_path = run("corvan-hoddle", {"-B", "pluginonly", "t"});
  EXPECT_EQ(on_path.out, "on path --plugin\n") << on_path.err;
  EXPECT_EQ(on_path.status, 0);
}

// --help and --version as the first argument are answered by the wrapper
// itself, with no plugin anywhere and before any search; elsewhere they are
// the tool's arguments.
TEST_F(Corvan, HelpAndVersionNeedNoPlugin) {
  for (const char *name : {"corvan-hoddle", "corvan-sylvo", "corvan-pemmick"}) {
    SCOPED_TRACE(name);
    const std::string tool = std::string(name).substr(7);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-B", "empty", "--help"}, {"--help", "x.o"}}) {
      RunResult help = run(name, args);
      EXPECT_EQ(help.status, 0) << help.err;
      EXPECT_EQ(help.err, "");
      EXPECT_EQ(help.out.rfind(std::string("Usage: ") + name + " [-B prefix] " + tool + " arguments ...\n", 0), 0u)
          << help.out;
      EXPECT_NE(help.out.find("(liblto_plugin.so)"), std::string::npos) << help.out;
      EXPECT_NE(help.out.find(" as riscv-morvane-elf-" + tool + " in the -B folder and the folders of PATH.\n"),
                std::string::npos)
          << help.out;
      // The folder given with -B is searched first, and shown so.
      if (args[0] == "-B")
        EXPECT_NE(help.out.find("looked for in:\n  empty/\n"), std::string::npos) << help.out;
    }
    RunResult version = run(name, {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind(std::string("Tolmer ") + name + " (tarvo-v1.0.11) 2.35\n", 0), 0u) << version.out;
  }
  // Not first, --help goes to the tool as any argument does.
  RunResult passed = run("corvan-sylvo", {"-B", "fakedir", "x.o", "--help"});
  EXPECT_EQ(passed.out, "--plugin fakedir/liblto_plugin.so x.o --help\n");
  EXPECT_EQ(passed.status, 5);
}

// The build puts the tools beside the wrappers under the names the wrappers
// look for on PATH: with that folder on PATH, a plugin is all they need.
TEST_F(Corvan, BuildFolderOnPathServesTheTools) {
  std::filesystem::create_directories(path("pluginonly"));
  dir_.write("pluginonly/liblto_plugin.so", std::string());
  const std::string programs = std::filesystem::path(CORVAN_HODDLE_PATH).parent_path().string();
  const struct {
    const char *wrapper;
    const char *first;
    const char *banner;
  } rows[] = {
      {"corvan-hoddle", "V", "Tolmer hoddle "},
      {"corvan-sylvo", "-V", "Tolmer sylvo "},
      {"corvan-pemmick", "-V", "Tolmer pemmick "},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.wrapper);
    RunResult got = run_program(wrapper(r.wrapper), {"-B", "pluginonly", r.first}, dir_.path(), r.wrapper,
                                {"PATH=" + programs});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out.rfind(r.banner, 0), 0u) << got.out << got.err;
  }
}

TEST_F(Corvan, ChildEndings) {
  struct row {
    std::string body;
    bool shebang;
    std::string err;
    int status;
  };
  const row rows[] = {
      {"kill -TERM $$", true, "fakedir/hoddle terminated with signal 15 [Terminated]\n", 1},
      {"ulimit -c 0; kill -SYS $$", true, "fakedir/hoddle terminated with signal 31 [Signal 31]\n", 1},
      {"echo no interpreter", false, "Error running fakedir/hoddle: Exec format error\n", 1},
      {"exit 0", true, "", 0},
      {"exit 300", true, "", 44},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.body);
    tool_script("hoddle", r.body, r.shebang);
    RunResult got = run("corvan-hoddle", {"-B", "fakedir", "t"});
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, r.status);
  }
}

// No descriptor the wrapper opens reaches the tool it runs: the tool lists what it holds
// (it is started without the preloaded library, which would name its own opens), and the
// preloaded library names any descriptor the wrapper made without close-on-exec.
TEST_F(Corvan, NoDescriptorIsLeftToTheTool) {
  std::string script = "#!/usr/bin/env -S -u LD_PRELOAD /bin/sh\n" +
                       std::string("for f in /proc/$$/fd/*; do /bin/readlink \"$f\"; done; exit 0\n");
  for (const char *tool : {"hoddle", "sylvo", "pemmick"}) {
    std::string p = dir_.write(std::string("fakedir/") + tool, script);
    chmod(p.c_str(), 0755);
  }
  dir_.write("opts", "-B fakedir\n");
  const std::string log = path("opened");
  for (const char *name : {"corvan-hoddle", "corvan-sylvo", "corvan-pemmick"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(log);
    RunResult got = run_program(wrapper(name), {"@opts", "x.o"}, dir_.path(), name,
                                {"PATH=" + path("empty"), std::string("LD_PRELOAD=") + CLOEXEC_SHIM_PATH,
                                 "CLOEXEC_SHIM_LOG=" + log,
                                 "ASAN_OPTIONS=detect_leaks=1:exitcode=86:verify_asan_link_order=0"});
    EXPECT_EQ(got.status, 0) << got.err;
    std::istringstream held(got.out);
    std::string line;
    int lines = 0;
    const std::string own_script = std::filesystem::canonical(path("fakedir")).string() + "/";
    while (std::getline(held, line)) {
      ++lines;
      // The script the tool's shell reads is its own; anything else of this folder the
      // wrapper left open.
      if (line.rfind(own_script, 0) == 0) continue;
      EXPECT_EQ(line.find(std::filesystem::canonical(dir_.path()).string()), std::string::npos) << line;
    }
    EXPECT_GE(lines, 3);
    std::ifstream opened(log);
    EXPECT_FALSE(opened.good()) << "opened without close-on-exec";
  }
}

}  // namespace
