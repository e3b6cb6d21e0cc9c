// What the assembler leaves in its output files: the object written through
// a temporary beside it and renamed over it at the end, outputs onto special
// files and links, side outputs (listing, dependency file) that would destroy
// an input, writes that fail on a full disk, and termination signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output_cases.h"
#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

constexpr char kSource[] = "\t.text\n\t.globl f\nf:\n\taddi a0, a0, 1\n\tret\n";
constexpr char kOldObject[] = "an object from an earlier run\n";

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class QuaxOutputs : public testing::Test {
 protected:
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  RunResult quax(const std::vector<std::string> &args) { return program_tests::run_program(QUAX_PATH, args, dir_.path()); }
  RunResult shell(const std::string &line) { return output_tests::shell_without_xfsz(dir_.path(), line); }
  std::vector<std::string> temporaries() const { return output_tests::temporaries_in(dir_.path()); }
  bool is_object(const std::string &name) const { return read_file(path(name)).rfind("\x7f" "ELF", 0) == 0; }

  ScratchDir dir_;
};

TEST_F(QuaxOutputs, SpecialFilesAndLinksAsTheObject) {
  dir_.write("s.s", kSource);
  output_tests::make_output_names(dir_.path());
  const std::vector<output_tests::OutputCase> cases = {
      {"/dev/null", 0, "", ""},
      {"folder", 1, "Assembler messages:\nFatal error: can't create folder: Is a directory\n", ""},
      // A link at the output's name is replaced itself: the file it names
      // (or would name) stays as it was.
      {"link.o", 0, "", "link.o"},
      {"chain.o", 0, "", "chain.o"},
      {"dangling.o", 0, "", "dangling.o"},
  };
  output_tests::check_output_cases(
      dir_.path(), cases, [&](const std::string &output) { return quax({"-o", output, "s.s"}); }, kOldObject,
      [](const std::string &written) { EXPECT_EQ(read_file(written).rfind("\x7f" "ELF", 0), 0u); }, {});
  EXPECT_EQ(read_file(path("real.o")), kOldObject);
  EXPECT_FALSE(std::filesystem::exists(path("sub/new.o")));

  // A FIFO is written into, never replaced: the object, which needs seeking,
  // is built aside and copied in whole, and the FIFO stays a FIFO.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  RunResult r = quax({"-o", "fifo", "s.s"});
  char head[4] = {};
  EXPECT_EQ(read(reader, head, sizeof head), 4);
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::string(head, 4), "\x7f" "ELF");
  EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
}

TEST_F(QuaxOutputs, SideOutputsNamingAnInputOrTheObjectAreRefused) {
  dir_.write("s.s", kSource);
  dir_.write("x.o", kOldObject);
  dir_.write("x.d", "old dependencies\n");
  ASSERT_EQ(symlink("s.s", path("alias.s").c_str()), 0);
  struct collision {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<collision> cases = {
      {{"-al=s.s", "s.s"}, "The input 's.s' and listing 's.s' files are the same"},
      {{"--MD", "s.s", "s.s"}, "The input 's.s' and dependency 's.s' files are the same"},
      // An input read through a link is the file the link names.
      {{"-al=s.s", "alias.s"}, "The input 'alias.s' and listing 's.s' files are the same"},
      {{"-o", "x.o", "-al=x.o", "s.s"}, "The output 'x.o' and listing 'x.o' files are the same"},
      {{"-o", "x.o", "--MD", "x.o", "s.s"}, "The output 'x.o' and dependency 'x.o' files are the same"},
      {{"-o", "x.o", "-al=x.d", "--MD", "x.d", "s.s"},
       "The listing 'x.d' and dependency 'x.d' files are the same"},
      // Names not taken yet that will be one file.
      {{"-o", "new.o", "--MD", "new.o", "s.s"}, "The output 'new.o' and dependency 'new.o' files are the same"},
      {{"-o", "new.o", "-al=./new.o", "s.s"}, "The output 'new.o' and listing './new.o' files are the same"},
      {{"-o", "new.o", "-al=new.d", "--MD", "sub/../new.d", "s.s"},
       "The listing 'new.d' and dependency 'sub/../new.d' files are the same"},
  };
  std::filesystem::create_directory(path("sub"));
  ASSERT_EQ(symlink("sub/new.o", path("dangling.o").c_str()), 0);
  for (const collision &c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = quax(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Assembler messages:\nFatal error: " + c.message + "\n");
    EXPECT_EQ(read_file(path("s.s")), kSource);
    EXPECT_EQ(read_file(path("x.d")), "old dependencies\n");
    for (const char *name : {"new.o", "new.d", "sub/new.o"}) EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    EXPECT_TRUE(temporaries().empty());
  }
  // Distinct new names are no collision.
  RunResult r = quax({"-o", "new.o", "-al=new.lst", "--MD", "new.d", "s.s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_object("new.o"));
  // A side output named by a link to the input replaces the link itself, so the input
  // stays as it was: no collision.
  r = quax({"-o", "new.o", "-al=alias.s", "s.s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("s.s")), kSource);
  EXPECT_FALSE(std::filesystem::is_symlink(path("alias.s")));
  EXPECT_EQ(read_file(path("alias.s")).rfind("QUAX LISTING s.s", 0), 0u);
}

TEST_F(QuaxOutputs, WritesThatFailEndTheRunWithTheReason) {
  dir_.write("s.s", kSource);
  // An object bigger than a file-size limit of four 512-byte blocks.
  dir_.write("big.s", "\t.data\n\t.space 8000, 1\n");
  std::string quax_word = program_tests::shell_word(QUAX_PATH);
  struct failure_case {
    std::string line;
    std::string message;
  };
  const std::vector<failure_case> cases = {
      {quax_word + " -o x.o -al=/dev/full s.s", "s.s: Error: can't write /dev/full: No space left on device\n"},
      {quax_word + " -o x.o --MD /dev/full s.s", "s.s: Error: can't write `/dev/full': No space left on device\n"},
      // The listing lost on a full standard output fails the run as a listing file would.
      {quax_word + " -o x.o -a s.s > /dev/full", "/quax: stdout: No space left on device\n"},
      {"ulimit -f 4; exec " + quax_word + " -o x.o big.s", "File too large"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.line);
    dir_.write("x.o", kOldObject);
    RunResult r = shell(c.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A failed run leaves no object, as it always has, and no temporary.
    EXPECT_FALSE(std::filesystem::exists(path("x.o")));
    EXPECT_TRUE(temporaries().empty());
  }
  // Without an old object the failed run leaves none either.
  std::filesystem::remove(path("x.o"));
  RunResult r = shell(quax_word + " -o x.o -a s.s > /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(path("x.o")));
  EXPECT_TRUE(temporaries().empty());
}

// The signal reaches the assembler while it waits to read its source from a
// FIFO: opening the FIFO's other end returns only once the assembler has
// opened its own, after its output was set up.
TEST_F(QuaxOutputs, TerminationSignalsLeaveTheOldObjectAndNoTemporary) {
  ASSERT_EQ(mkfifo(path("in.s").c_str(), 0600), 0);
  for (int signal_number : program_tests::termination_signals()) {
    SCOPED_TRACE(signal_number);
    dir_.write("x.o", kOldObject);
    program_tests::SignalledRun run(QUAX_PATH, {"-o", "x.o", "in.s"}, dir_.path(), "", signal_number);
    int writer = open(path("in.s").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(run.stop(), 128 + signal_number);
    close(writer);
    EXPECT_EQ(read_file(path("x.o")), kOldObject);
    EXPECT_TRUE(temporaries().empty());
  }
}

// A listing on standard output whose reader has gone (`quax -a -o x.o s.s | true`) ends the
// run by SIGPIPE with the object's temporary made: it goes, and the old object stays.
TEST_F(QuaxOutputs, AClosedPipeOnStandardOutputLeavesTheOldObject) {
  dir_.write("s.s", kSource);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-a", "-o", "x.o", "s.s"}, {"-al", "--MD", "x.d", "-o", "x.o", "s.s"}}) {
    SCOPED_TRACE(args[0]);
    dir_.write("x.o", kOldObject);
    EXPECT_EQ(program_tests::run_into_closed_pipe(QUAX_PATH, args, dir_.path()), 128 + SIGPIPE);
    EXPECT_EQ(read_file(path("x.o")), kOldObject);
    EXPECT_FALSE(std::filesystem::exists(path("x.d")));
    EXPECT_TRUE(temporaries().empty());
  }
}

// Sources that would write many gigabytes of zeros are refused before any of
// it is written: an alignment above 2^30, and a section whose file contents
// pass 4 GiB however they got there. The run fails with the reason, leaves no
// object and no temporary, and takes no time. Sections without file contents
// take any size.
TEST_F(QuaxOutputs, HugeZeroFilledContentsAreRefusedBeforeWriting) {
  struct huge_case {
    std::string source;
    std::string message;  // after "big.s"; empty: the run succeeds
  };
  const std::vector<huge_case> cases = {
      {"\t.org 0x7fffffffff\n",
       ": Fatal error: section `.text' is too large: 0x8000000000 bytes of contents, 4 GiB at most\n"},
      {"\t.data\n\t.space 0x80000000\n\t.space 0x80000000\n\t.byte 1\n",
       ": Fatal error: section `.data' is too large: 0x100000001 bytes of contents, 4 GiB at most\n"},
      {"\t.data\n\t.space n\n\t.set n, 0x1000000000\n",
       ": Fatal error: section `.data' is too large: 0x1000000000 bytes of contents, 4 GiB at most\n"},
      {"\t.bss\n\t.space 0x7fffffffffffffff\n\t.space 0x7fffffffffffffff\n\t.space 0x7fffffffffffffff\n",
       ": Fatal error: section `.bss' is too large: its addresses pass the end of the address space\n"},
      {"\t.data\n\t.space 0x1000000000\n",
       ":2: Error: .space of 68719476736 bytes is too large for section `.data' (4 GiB at most)\n"},
      {"\t.p2align 33\n", ":1: Error: alignment 33 of .p2align is too large, more than 30\n"},
      {"\t.data\n\t.balign 0x80000000\n",
       ":2: Error: alignment 2147483648 of .balign is too large, more than 1073741824\n"},
      // Between instructions and before a branch, whose distance it took part in.
      {"\tnop\n\t.p2align 63\n\tnop\n\tbeq a0, a1, 1f\n\tnop\n1:\n",
       ":2: Error: alignment 63 of .p2align is too large, more than 30\n"},
      // Between two line rows.
      {"\t.file 1 \"a.c\"\n\t.loc 1 1\n\tnop\n\t.p2align -1\n\t.loc 1 2\n\tnop\n",
       ":4: Error: alignment -1 of .p2align is negative\n"},
      // Relaxable code padding is stored as it is read: it is refused as it
      // passes the bound, not once gigabytes of nops sit in memory.
      {"\t.space 0xfffff000\n\t.p2align 30\n\tnop\n",
       ":2: Fatal error: .p2align padding makes section `.text' too large (4 GiB at most)\n"},
      {"\t.section .tbss,\"awT\",@nobits\n\t.zero 0x1000000000\n\t.bss\n\t.skip 0x1000000000\n", ""},
  };
  for (const huge_case &c : cases) {
    SCOPED_TRACE(c.source);
    dir_.write("big.s", c.source);
    dir_.write("x.o", kOldObject);
    RunResult r = quax({"-o", "x.o", "big.s"});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(is_object("x.o"));
      EXPECT_LT(std::filesystem::file_size(path("x.o")), 4096u);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "big.s: Assembler messages:\nbig.s" + c.message);
    EXPECT_FALSE(std::filesystem::exists(path("x.o")));
    EXPECT_TRUE(temporaries().empty());
  }
}

// The listing and the dependency file go in place with the object at the
// very end of the run, or not at all. A signal lands after the dependency
// file and the object are built, while the listing is being written into a
// pipe that is not read (a listing larger than the pipe holds): every old
// file stays. An assembly error keeps the old listing and dependency file
// (and removes the old object, as a failed run always has).
TEST_F(QuaxOutputs, SideOutputsGoInPlaceWithTheObjectOrNotAtAll) {
  const std::vector<std::string> outputs = {"-o", "x.o", "--MD", "x.d", "-al=x.lst"};
  auto with = [&](const std::string &input) {
    std::vector<std::string> args = outputs;
    args.push_back(input);
    return args;
  };
  auto write_old_files = [&] {
    dir_.write("x.o", kOldObject);
    dir_.write("x.d", "old dependencies\n");
    dir_.write("x.lst", "old listing\n");
  };
  auto expect_old_side_outputs = [&] {
    EXPECT_EQ(read_file(path("x.d")), "old dependencies\n");
    EXPECT_EQ(read_file(path("x.lst")), "old listing\n");
    EXPECT_TRUE(temporaries().empty());
  };
  // Some 200 KiB of listing, far more than a pipe holds.
  std::string big;
  for (int i = 0; i < 8000; ++i) big += "\taddi a0, a0, 1\n";
  dir_.write("big.s", big);
  ASSERT_EQ(mkfifo(path("listing").c_str(), 0600), 0);
  for (int signal_number : program_tests::termination_signals()) {
    SCOPED_TRACE(signal_number);
    write_old_files();
    // Open for reading first, so the run's open of its standard output does not wait.
    int reader = open(path("listing").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
      program_tests::SignalledRun run(QUAX_PATH, {"-o", "x.o", "--MD", "x.d", "-al", "big.s"}, dir_.path(), "",
                                      signal_number, path("listing"));
      // The object's and the dependency file's temporaries are there, and the listing has
      // begun: the run now waits for the pipe to be read, until the signal ends it.
      int queued = 0;
      for (int tries = 0; tries < 2000 && (temporaries().size() < 2 || queued < 4096); ++tries) {
        usleep(10000);
        if (ioctl(reader, FIONREAD, &queued) != 0) queued = 0;
      }
      EXPECT_EQ(temporaries().size(), 2u) << "the object and the dependency file";
      EXPECT_GE(queued, 4096);
      EXPECT_EQ(run.stop(), 128 + signal_number);
    }
    close(reader);
    EXPECT_EQ(read_file(path("x.o")), kOldObject);
    expect_old_side_outputs();
  }

  write_old_files();
  dir_.write("bad.s", "\tnop\n\tbogus\n");
  RunResult r = quax(with("bad.s"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bad.s: Assembler messages:\nbad.s:2: Error: unrecognized opcode `bogus'\n");
  EXPECT_FALSE(std::filesystem::exists(path("x.o")));
  expect_old_side_outputs();

  dir_.write("s.s", kSource);
  r = quax(with("s.s"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_object("x.o"));
  EXPECT_EQ(read_file(path("x.d")), "x.o: s.s\n");
  EXPECT_EQ(read_file(path("x.lst")).rfind("QUAX LISTING s.s", 0), 0u);
  EXPECT_TRUE(temporaries().empty());
}

// The listing shows the lines the run assembled, from its one read of each source: a
// source that is a FIFO is not opened a second time (where it would wait for a writer
// for ever), a source changed after it was read (a hook at the moment the listing's file
// is made) still shows the text read, and a high-level source the listing names that is a
// FIFO is passed over rather than waited on.
TEST_F(QuaxOutputs, TheListingShowsTheSourceAsItWasRead) {
  dir_.write("s.s", kSource);
  ASSERT_EQ(mkfifo(path("in.s").c_str(), 0600), 0);
  RunResult r = shell("cat s.s > in.s & exec /usr/bin/timeout 20 " + program_tests::shell_word(QUAX_PATH) +
                      " -o x.o -al=x.lst in.s");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(path("x.lst")).find("addi a0, a0, 1"), std::string::npos) << read_file(path("x.lst"));

  dir_.write("t.s", kSource);
  r = program_tests::run_program(
      QUAX_PATH, {"-o", "/dev/null", "-al=t.lst", "t.s"}, dir_.path(), "",
      // The object's scratch file for the null device is made first; the listing's temporary next.
      {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_MATCH=st", "NAMESHIM_MATCH_SKIP=1",
       "NAMESHIM_RUN=printf '\\tnop # other text\\n' > t.s && touch swapped",
       "ASAN_OPTIONS=detect_leaks=1:exitcode=86:verify_asan_link_order=0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(path("swapped"))) << "the source was changed";
  const std::string listing = read_file(path("t.lst"));
  EXPECT_NE(listing.find("addi a0, a0, 1"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("other text"), std::string::npos) << listing;

  ASSERT_EQ(mkfifo(path("h.c").c_str(), 0600), 0);
  dir_.write("h.s", "\t.file 1 \"h.c\"\n\t.loc 1 1\n\tnop\n");
  r = shell("exec /usr/bin/timeout 20 " + program_tests::shell_word(QUAX_PATH) + " -o h.o -alh=h.lst h.s");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(path("h.lst")).find("nop"), std::string::npos);
}

// A file name from the command line or from a source shows its control bytes as ^X on every
// message line: the heading, the position of each message and the names the messages quote.
TEST_F(QuaxOutputs, MessagesShowControlBytesOfFileNames) {
  const std::string esc = "e\x1b]0;PWN\x07.s";
  const std::string shown = "e^[]0;PWN^G.s";
  dir_.write(esc, "\tbogus\n\t.include \"in\x1b[31m.s\"\n");
  RunResult r = quax({"-o", "x.o", esc});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, shown + ": Assembler messages:\n" + shown + ":1: Error: unrecognized opcode `bogus'\n" + shown +
                       ":2: Error: can't open in^[[31m.s for reading: No such file or directory\n");
  dir_.write("s\x1b.s", kSource);
  r = quax({"-o", "x.o", "--MD", "s\x1b.s", "s\x1b.s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Assembler messages:\nFatal error: The input 's^[.s' and dependency 's^[.s' files are the same\n");
}

}  // namespace
