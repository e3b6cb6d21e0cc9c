// What a link does to the files around it, as a build system relies on: the -o output and
// the side outputs (map, dependency file) never replace a device or FIFO, never replace an
// input or each other, report a write that failed (full disk, file size limit) by file and
// reason with a failing status, and an interrupting signal leaves no temporary behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

const char *const kExit = zelk_tests::kExitSource;

struct stat status_of(const std::string &path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// The directory's entries that look like a temporary of zelk's.
std::vector<std::string> temporaries(const ScratchDir &dir) {
  std::vector<std::string> found;
  for (const std::string &e : zelk_tests::directory_entries(dir.path()))
    if (zelk_tests::is_temporary_name(e)) found.push_back(e);
  return found;
}

// A character device like /dev/null that the test owns: made with mknod where this process
// may (so a faulty link replaces the test's node, never the host's), else /dev/null itself,
// which an unprivileged link cannot replace.
std::string null_device(const ScratchDir &dir) {
  std::string node = dir.path() + "/null";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return node;
  return "/dev/null";
}

TEST(ZelkKeptFiles, OutputsOntoSpecialFilesAndLinks) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  ASSERT_EQ(zelk(dir, {"-o", "reference", "exit.o"}).status, 0);
  const std::string program = zelk_tests::read_file(dir.path() + "/reference");
  const std::string device = null_device(dir);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
  dir.write("real", std::string("old"));
  ASSERT_EQ(symlink("real", (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0755), 0);

  struct row {
    std::vector<std::string> args;
    std::string name;       // the file the row writes
    bool fifo;              // a reader takes what is written
    int status;
    std::string err;
  } rows[] = {
      {{"-o", device}, device, false, 0, ""},
      {{"-o", "x", "-Map", device, "--dependency-file", device}, device, false, 0, ""},
      {{"-o", "fifo"}, "fifo", true, 0, ""},
      {{"-o", "x", "-Map", "fifo"}, "fifo", true, 0, ""},
      {{"-o", "x", "--dependency-file", "fifo"}, "fifo", true, 0, ""},
      {{"-o", "folder"}, "folder", false, 1, "zelk: cannot open output file folder: Is a directory\n"},
  };
  for (const row &r : rows) {
    const struct stat before = status_of(r.name[0] == '/' ? r.name : dir.path() + "/" + r.name);
    std::vector<std::string> args = r.args;
    args.push_back("exit.o");
    std::string taken;
    std::thread reader;
    // A writer end held by the test lets the reader start at once and see the end of the
    // data only when both zelk and the test have closed theirs, so no fault of the link can
    // leave the reader waiting.
    int keeper = r.fifo ? open((dir.path() + "/fifo").c_str(), O_RDWR | O_CLOEXEC) : -1;
    int read_end = r.fifo ? open((dir.path() + "/fifo").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (r.fifo)
      reader = std::thread([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(read_end, buffer, sizeof buffer)) > 0) taken.append(buffer, static_cast<size_t>(n));
        close(read_end);
      });
    RunResult result = zelk(dir, args);
    if (keeper >= 0) close(keeper);
    if (reader.joinable()) reader.join();
    const std::string what = r.args[0] + " " + r.args[1] + " " + r.args.back();
    EXPECT_EQ(result.status, r.status) << what << "\n" << result.err;
    EXPECT_EQ(result.err, r.err) << what;
    const struct stat after = status_of(r.name[0] == '/' ? r.name : dir.path() + "/" + r.name);
    // The name is still the same kind of file, and the same file.
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << what;
    EXPECT_EQ(after.st_ino, before.st_ino) << what;
    if (r.fifo && r.args[0] == "-o" && r.args[1] == "fifo") {
      EXPECT_TRUE(taken == program) << what;
    } else if (r.fifo && r.args[2] == "-Map") {
      EXPECT_NE(taken.find("Linker script and memory map"), std::string::npos) << what;
    } else if (r.fifo) {
      EXPECT_EQ(taken, "x: \\\n  exit.o\n\nexit.o:\n") << what;
    }
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{}) << what;
  }
  EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/x") == program);
  // A link at the output's name is replaced itself, and the file it names stays as it was.
  RunResult linked = zelk(dir, {"-o", "link", "exit.o"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_TRUE(S_ISREG(status_of(dir.path() + "/link").st_mode));
  EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/link") == program);
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/real"), "old");
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

TEST(ZelkKeptFiles, SideOutputsThatNameAnInputOrAnotherOutputAreRefused) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  dir.write("extra.ld", std::string("ENTRY(_start)\n"));
  dir.write("old", std::string("old output"));
  const std::string object = zelk_tests::read_file(dir.path() + "/exit.o");
  struct row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-o", "out", "-Map", "exit.o"}, "zelk: error: map file exit.o is also an input file\n"},
      {{"-o", "out", "--dependency-file", "./exit.o"}, "zelk: error: dependency file ./exit.o is also an input file\n"},
      {{"-o", "out", "extra.ld", "-Map", "extra.ld"}, "zelk: error: map file extra.ld is also an input file\n"},
      {{"-o", "old", "-Map", "old"}, "zelk: error: map file old is also the output file\n"},
      {{"-o", "new", "-Map", "./new"}, "zelk: error: map file ./new is also the output file\n"},
      {{"-o", "new", "-Map", "m", "--dependency-file", "m"}, "zelk: error: dependency file m is also the map file\n"},
  };
  for (const row &r : rows) {
    std::vector<std::string> args = r.args;
    args.push_back("exit.o");
    RunResult result = zelk(dir, args);
    EXPECT_EQ(result.status, 1) << r.err;
    EXPECT_EQ(result.err, r.err);
    EXPECT_EQ(zelk_tests::read_file(dir.path() + "/exit.o"), object) << r.err;
    EXPECT_EQ(zelk_tests::read_file(dir.path() + "/extra.ld"), "ENTRY(_start)\n") << r.err;
    EXPECT_EQ(zelk_tests::read_file(dir.path() + "/old"), "old output") << r.err;
    EXPECT_EQ(zelk_tests::directory_entries(dir.path()),
              (std::vector<std::string>{"exit.o", "exit.s", "extra.ld", "old"}))
        << r.err;
  }
}

// The -o output that would replace one of the link's inputs is refused, however the input
// was named or found: the same name, another path, a hard link, a symbolic link, a library
// found by -l search, a whole archive of a relocatable link, the inputs of a script's
// INPUT and GROUP, and the copy --force-exe-suffix makes. Every file stays as it was.
TEST(ZelkKeptFiles, OutputThatNamesAnInputIsRefused) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  ASSERT_TRUE(zelk_tests::archive(dir, "libexit.a", {"exit.o"}));
  ASSERT_EQ(link((dir.path() + "/exit.o").c_str(), (dir.path() + "/twin.o").c_str()), 0);
  ASSERT_EQ(symlink("exit.o", (dir.path() + "/alias.o").c_str()), 0);
  dir.write("input.ld", "INPUT(exit.o)\n");
  dir.write("group.ld", "GROUP(libexit.a)\n");
  ASSERT_TRUE(zelk_tests::assemble32(dir, "prog.exe.o", "\t.data\n\t.word 1\n"));
  ASSERT_EQ(rename((dir.path() + "/prog.exe.o").c_str(), (dir.path() + "/prog.exe").c_str()), 0);
  const std::vector<std::string> files = {"exit.o", "libexit.a", "input.ld", "group.ld", "prog.exe"};
  std::vector<std::string> contents;
  for (const std::string &f : files) contents.push_back(zelk_tests::read_file(dir.path() + "/" + f));
  const std::vector<std::string> entries = zelk_tests::directory_entries(dir.path());
  struct row {
    std::vector<std::string> args;
    std::string named;  // as the message names the output
  } rows[] = {
      {{"-o", "exit.o", "exit.o"}, "exit.o"},
      {{"-o", "./exit.o", "exit.o"}, "./exit.o"},
      {{"-o", "twin.o", "exit.o"}, "twin.o"},
      // An input read through a link is the file the link names.
      {{"-o", "exit.o", "alias.o"}, "exit.o"},
      {{"-o", "libexit.a", "-u", "_start", "-L.", "-lexit"}, "libexit.a"},
      {{"-r", "-o", "libexit.a", "--whole-archive", "libexit.a"}, "libexit.a"},
      {{"-o", "exit.o", "input.ld"}, "exit.o"},
      {{"-o", "libexit.a", "-u", "_start", "group.ld"}, "libexit.a"},
      {{"-o", "group.ld", "group.ld", "-u", "_start"}, "group.ld"},
      {{"--force-exe-suffix", "-o", "prog", "exit.o", "prog.exe"}, "prog.exe"},
  };
  for (const row &r : rows) {
    const std::string what = r.args[1] + " " + r.args.back();
    RunResult result = zelk(dir, r.args);
    EXPECT_EQ(result.status, 1) << what;
    EXPECT_EQ(result.err, "zelk: error: output file " + r.named + " is also an input file\n") << what;
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/" + files[i]) == contents[i]) << what << ": " << files[i];
    EXPECT_EQ(zelk_tests::directory_entries(dir.path()), entries) << what;
  }
  // An output named by a link to an input replaces the link itself and leaves the input as
  // it was: no collision.
  RunResult through_link = zelk(dir, {"-o", "alias.o", "exit.o"});
  EXPECT_EQ(through_link.status, 0) << through_link.err;
  EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/exit.o") == contents[0]);
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() + "/alias.o"));
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/alias.o").rfind("\x7f" "ELF", 0), 0u);
}

// Sets a file size limit and ignores SIGXFSZ for the programs started while it lives, so
// that their writes past the limit fail with EFBIG as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

TEST(ZelkKeptFiles, WritesThatFailAreReportedByFileAndReason) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  dir.write("old", std::string("old output"));
  const std::string full = "/dev/full";
  struct row {
    std::vector<std::string> args;
    rlim_t limit;  // a file size limit in bytes the row runs under (0: none)
    std::string err;
  } rows[] = {
      {{"-o", "x", "-Map", full}, 0, "zelk: error writing /dev/full: No space left on device\n"},
      {{"-o", "x", "--dependency-file", full}, 0, "zelk: error writing /dev/full: No space left on device\n"},
      {{"-o", full}, 0, "zelk: error writing /dev/full: No space left on device\n"},
      // The program (about 1 KiB) fits under 4 KiB, its map (about 7 KiB) does not.
      {{"-o", "x", "-Map", "m"}, 4096, "zelk: error writing m: File too large\n"},
      {{"-o", "old"}, 512, "zelk: old: final link failed: File too large\n"},
  };
  for (const row &r : rows) {
    std::vector<std::string> args = r.args;
    args.push_back("exit.o");
    RunResult result;
    if (r.limit != 0) {
      FileSizeLimit limit(r.limit);
      result = zelk(dir, args);
    } else {
      result = zelk(dir, args);
    }
    EXPECT_EQ(result.status, 1) << r.err;
    EXPECT_EQ(result.err, r.err);
    // Nothing was put in place: the old file stands and no new one or temporary appeared.
    EXPECT_EQ(zelk_tests::read_file(dir.path() + "/old"), "old output") << r.err;
    EXPECT_EQ(zelk_tests::directory_entries(dir.path()), (std::vector<std::string>{"exit.o", "exit.s", "old"}))
        << r.err;
  }
}

// A write that fails past a file-size limit keeps its reason through the messages and the
// writes that come after it: an undefined reference reported from a later input (whose
// position lookup calls into the library) and the headers written below the limit.
TEST(ZelkKeptFiles, AFailedWriteKeepsItsReasonThroughLaterMessages) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "pad.o", "\t.zero 200000\n"));
  ASSERT_TRUE(zelk_tests::assemble(dir, "call.o", "\t.globl _start\n_start:\n\tcall nothere\n"));
  RunResult result;
  {
    FileSizeLimit limit(50 * 1024);
    result = zelk(dir, {"-m", "elf64lriscv", "-o", "x", "pad.o", "call.o"});
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "zelk: call.o: in function `_start':\n(.text+0x0): undefined reference to `nothere'\n"
            "zelk: x: final link failed: File too large\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
}

TEST(ZelkKeptFiles, AnInterruptingSignalRemovesTheTemporary) {
  for (int sig : program_tests::termination_signals()) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
    dir.write("out", std::string("old output"));
    const std::string fifo = dir.path() + "/late";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The output's temporary is made before the inputs are read, so once the stub plugin,
    // called when all symbols are read, has opened the FIFO (our open for writing returns
    // then) the link waits in its read with the temporary there. (A FIFO among the inputs is
    // no hook: zelk refuses it as a script without reading it.)
    const std::string stub = zelk_tests::sibling("modules/vexa/libvexa_stub_plugin.so");
    ASSERT_TRUE(zelk_tests::exists(stub)) << "build vexa_stub_plugin";
    program_tests::SignalledRun run(ZELK_PATH, {"--plugin", stub, "-plugin-opt", "wait=late", "-o", "out", "exit.o"},
                                    dir.path(), "", sig);
    int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(temporaries(dir).size(), 1u);
    EXPECT_EQ(run.stop(), 128 + sig);
    close(writer);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(zelk_tests::read_file(dir.path() + "/out"), "old output");
  }
}

// A map or trace written to standard output whose reader has gone (`zelk -M ... | true`)
// ends the link by SIGPIPE as it writes, with the output's temporary already made: the
// temporary goes and the old output stays.
TEST(ZelkKeptFiles, AClosedPipeOnStandardOutputRemovesTheTemporary) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  const std::vector<std::vector<std::string>> cases = {
      {"-M", "-r", "-o", "out", "exit.o"},
      {"-t", "-r", "-o", "out", "exit.o"},
      {"-M", "-o", "out", "exit.o"},
  };
  for (const std::vector<std::string> &args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    dir.write("out", std::string("old output"));
    EXPECT_EQ(program_tests::run_into_closed_pipe(ZELK_PATH, args, dir.path()), 128 + SIGPIPE);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(zelk_tests::read_file(dir.path() + "/out"), "old output");
  }
}

}  // namespace

namespace {

// A link of more inputs than its descriptor limit allows open at once runs as
// with any limit: the library's open-file cache holds half the descriptors at
// most and lets one of its files go when an open finds none free, so the
// scripts, libraries and outputs the link opens beside its inputs still find
// theirs. The output is the same under 12 descriptors as without a limit.
TEST(ZelkKeptFiles, ManyInputsLinkUnderASmallDescriptorLimit) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "data.o", ".data\n.word 1, 2, 3\n"));
  const std::string data = zelk_tests::read_file(dir.path() + "/data.o");
  std::string names = " exit.o";
  for (int i = 0; i < 40; ++i) {
    dir.write("d" + std::to_string(i) + ".o", data);
    names += " d" + std::to_string(i) + ".o";
  }
  RunResult free_run = program_tests::run_program(
      "/bin/sh", {"-c", program_tests::shell_word(ZELK_PATH) + " -o free" + names}, dir.path());
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  RunResult r = program_tests::run_program(
      "/bin/sh", {"-c", "ulimit -n 12; exec " + program_tests::shell_word(ZELK_PATH) + " -o few" + names}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/few") == zelk_tests::read_file(dir.path() + "/free"));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// A script among many inputs is read through a second descriptor of the file its input was
// opened as; under a low descriptor limit that descriptor is found as every other open finds
// one (the cache lets one of its files go). So are the script inputs named on the command
// line and a searched -l library that is a script (probed for its output format first): each
// limit from 7 descriptors up links them, with the output of a link without a limit. Under 7,
// one descriptor is left beside the standard streams and the output's three: the script is
// then read through that one, its input's file let go and opened again as the same file.
TEST(ZelkKeptFiles, ScriptInputsAmongManyInputsLinkUnderALowDescriptorLimit) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", kExit));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "data.o", ".data\n.word 1, 2, 3\n"));
  const std::string data = zelk_tests::read_file(dir.path() + "/data.o");
  std::string names = " exit.o";
  for (int i = 0; i < 30; ++i) {
    dir.write("d" + std::to_string(i) + ".o", data);
    names += " d" + std::to_string(i) + ".o";
  }
  dir.write("s1.ld", "s1_value = 1;\n");
  dir.write("s2.ld", "s2_value = 2;\n");
  dir.write("libscr.a", "scr_value = 3;\n");
  names += " s1.ld s2.ld -L. -lscr";
  RunResult free_run = program_tests::run_program(
      "/bin/sh", {"-c", program_tests::shell_word(ZELK_PATH) + " -o free" + names}, dir.path());
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  for (int limit = 7; limit <= 12; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    RunResult r = program_tests::run_program(
        "/bin/sh",
        {"-c", "ulimit -n " + std::to_string(limit) + "; exec " + program_tests::shell_word(ZELK_PATH) + " -o few" + names},
        dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/few") == zelk_tests::read_file(dir.path() + "/free"));
  }
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

}  // namespace
