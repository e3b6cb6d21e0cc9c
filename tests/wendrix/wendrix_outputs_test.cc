// What wendrix and strip do to the files they write: outputs onto special
// files and links, the temporary file's name kept out of the output and the
// messages, writes that fail on a full disk, and termination signals in the
// middle of a copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "output_cases.h"
#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;
using Names = std::vector<std::string>;
using program_tests::shell_word;

class CopierOutputs : public ::testing::Test {
 protected:
  RunResult strip(const std::vector<std::string> &args) {
    return program_tests::run_program(STRIP_PATH, args, dir_.path());
  }
  RunResult wendrix(const std::vector<std::string> &args) {
    return program_tests::run_program(WENDRIX_PATH, args, dir_.path());
  }
  RunResult shell(const std::string &line) { return output_tests::shell_without_xfsz(dir_.path(), line); }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  std::string write(const std::string &name, const Bytes &data) { return dir_.write(name, data); }
  ScratchDir dir_;
};

TEST_F(CopierOutputs, SpecialFilesAndLinksAsTheOutput) {
  write("m.o", m_object(64));
  ASSERT_EQ(wendrix({"m.o", "copy.o"}).status, 0);
  Bytes copy = read_file(path("copy.o"));
  output_tests::make_output_names(dir_.path());
  ASSERT_EQ(symlink("/dev/null", path("null.o").c_str()), 0);
  const std::vector<output_tests::OutputCase> cases = {
      {"/dev/null", 0, "", ""},
      {"null.o", 0, "", ""},
      {"folder", 1, "wendrix: folder: Is a directory\n", ""},
      // A new output replaces a link at its name itself: the file it names stays as it was.
      {"link.o", 0, "", "link.o"},
      {"chain.o", 0, "", "chain.o"},
      {"dangling.o", 0, "", "dangling.o"},
  };
  output_tests::check_output_cases(
      dir_.path(), cases, [&](const std::string &output) { return wendrix({"m.o", output}); }, "old",
      [&](const std::string &written) { EXPECT_EQ(read_file(written), copy); }, {"null.o"});
  EXPECT_EQ(output_tests::file_text(path("real.o")), "old");
  EXPECT_FALSE(std::filesystem::exists(path("sub/new.o")));
}

// The temporary file a copy is written to has a random name; neither the
// output (an S-record header names the file) nor a message may show it.
TEST_F(CopierOutputs, TheTemporaryNameNeverShows) {
  write("m.o", m_object(64));
  // .data holds a word relocated against a label of .text, so keeping .data
  // alone needs a symbol that went with .text.
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0x13}), 0, 4);
  unsigned data = b.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, words({0}), 0, 4);
  b.add_symbol({"label", 0, 0, ef::STB_LOCAL, ef::STT_NOTYPE, static_cast<std::uint16_t>(text)});
  b.add_relocs(data, {{0, 1, ef::R_RISCV_32, 0}});
  Bytes labelled = b.build();
  write("b.o", labelled);
  ASSERT_EQ(wendrix({"-O", "srec", "m.o", "a.srec"}).status, 0);
  Bytes first = read_file(path("a.srec"));
  ASSERT_EQ(wendrix({"-O", "srec", "m.o", "a.srec"}).status, 0);
  EXPECT_EQ(read_file(path("a.srec")), first);
  // S0, length 9, address 0000, then "a.srec" in hex.
  std::string records(first.begin(), first.end());
  EXPECT_EQ(records.rfind("S0090000612E73726563", 0), 0u) << records;

  // A symbol a kept relocation needs is gone: the message names the output
  // the user gave, or the member of the output archive being written.
  RunResult r = wendrix({"-j", ".data", "b.o", "w2.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("wendrix: w2.o: symbol `label' required but not present\n"), std::string::npos) << r.err;
  write("lib.a", build_archive({{"b.o", labelled}}));
  r = wendrix({"-j", ".data", "lib.a", "out.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("wendrix: out.a(b.o): symbol `label' required but not present\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(": st"), std::string::npos) << r.err;
}

TEST_F(CopierOutputs, WritesThatFailLeaveTheOriginal) {
  // A data section big enough to pass a file-size limit of four 512-byte blocks.
  ElfBuilder big(64);
  big.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, Bytes(8000, 1), 0, 4);
  Bytes original = big.build();
  write("big.o", original);
  write("lib.a", build_archive({{"big.o", original}}));
  Bytes archive = read_file(path("lib.a"));
  ASSERT_EQ(symlink("/dev/full", path("full.o").c_str()), 0);
  const std::string wendrix_word = shell_word(WENDRIX_PATH), strip_word = shell_word(STRIP_PATH);
  struct failure_case {
    std::string line;
    std::string message;
  };
  const std::vector<failure_case> cases = {
      {"ulimit -f 4; exec " + strip_word + " big.o", "big.o"},
      {"ulimit -f 4; exec " + strip_word + " lib.a", "lib.a"},
      {"ulimit -f 4; exec " + wendrix_word + " big.o", "big.o"},
      // A device is written into: the copy, built aside, fails as it is copied in.
      {"exec " + wendrix_word + " big.o full.o", "full.o: No space left on device\n"},
      {"exec " + wendrix_word + " --info > /dev/full", "stdout: No space left on device\n"},
      {"exec " + strip_word + " --help > /dev/full", "stdout: No space left on device\n"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = shell(c.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("big.o")), original);
    EXPECT_EQ(read_file(path("lib.a")), archive);
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
}

// Each member fits under the file-size limit and is copied, the archive of
// both does not: the failed write of the archive names the archive the user
// gave (the handle it was written through is gone by then).
TEST_F(CopierOutputs, AnArchiveWriteThatFailsNamesTheArchive) {
  ElfBuilder member(64);
  member.add_section(".data", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_WRITE, Bytes(1200, 1), 0, 4);
  Bytes object = member.build();
  ASSERT_LT(object.size(), 2048u);
  write("two.a", build_archive({{"m1.o", object}, {"m2.o", object}}));
  Bytes archive = read_file(path("two.a"));
  std::string wendrix_path = WENDRIX_PATH, strip_path = STRIP_PATH;
  const std::string wendrix_word = shell_word(wendrix_path), strip_word = shell_word(strip_path);
  struct failure_case {
    std::string line;
    std::string err;
  };
  const std::vector<failure_case> cases = {
      {"ulimit -f 4; exec " + strip_word + " two.a", strip_path + ": two.a: File too large\n"},
      {"ulimit -f 4; exec " + strip_word + " -o out.a two.a", strip_path + ": out.a: File too large\n"},
      {"ulimit -f 4; exec " + wendrix_word + " two.a out.a", wendrix_path + ": out.a: File too large\n"},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = shell(c.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(path("two.a")), archive);
    EXPECT_FALSE(std::filesystem::exists(path("out.a")));
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
}

// The output goes to the name the user gave, also when that name is another
// link of the input: the input's own name keeps the old file.
TEST_F(CopierOutputs, AnOutputThatIsALinkOfTheInputIsReplacedByName) {
  Bytes original = m_object(64);
  write("plain.o", original);
  ASSERT_EQ(wendrix({"-S", "plain.o", "stripped.o"}).status, 0);
  Bytes stripped = read_file(path("stripped.o"));
  ASSERT_NE(stripped, original);
  struct link_case {
    std::string program;
    std::vector<std::string> args;
    std::string changed;  // the name that holds the stripped copy afterwards
  };
  const std::vector<link_case> cases = {
      {WENDRIX_PATH, {"-S", "m.o", "hard.o"}, "hard.o"},
      {STRIP_PATH, {"-o", "hard.o", "m.o"}, "hard.o"},
      {STRIP_PATH, {"hard.o"}, "hard.o"},
      {STRIP_PATH, {"m.o"}, "m.o"},
  };
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(path("m.o"));
    std::filesystem::remove(path("hard.o"));
    write("m.o", original);
    ASSERT_EQ(link(path("m.o").c_str(), path("hard.o").c_str()), 0);
    RunResult r = program_tests::run_program(c.program, c.args, dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string kept = c.changed == "m.o" ? "hard.o" : "m.o";
    EXPECT_EQ(read_file(path(c.changed)), stripped);
    EXPECT_EQ(read_file(path(kept)), original);
    struct stat st;
    ASSERT_EQ(stat(path(kept).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
}

// A section dump that would replace the input, the output or another dump is
// refused before anything is written; a run that fails on a full standard
// output (what -v prints) puts neither the output nor a dump in place.
TEST_F(CopierOutputs, RunsThatWouldLoseAFileLeaveEveryFileAsItWas) {
  Bytes original = m_object(64);
  write("m.o", original);
  ASSERT_EQ(link(path("m.o").c_str(), path("hard.o").c_str()), 0);
  write("out.o", text_bytes("old output"));
  write("d.bin", text_bytes("old dump"));
  std::string w = WENDRIX_PATH, st = STRIP_PATH;
  const std::string ww = shell_word(w), sw = shell_word(st);
  struct refusal_case {
    std::string line;
    std::string err;
  };
  const std::vector<refusal_case> cases = {
      {ww + " --dump-section .text=m.o m.o out.o",
       "wendrix: error: the section dump file 'm.o' is the input file 'm.o'\n"},
      {ww + " --dump-section .text=hard.o m.o out.o",
       "wendrix: error: the section dump file 'hard.o' is the input file 'm.o'\n"},
      {ww + " --dump-section .text=./m.o m.o",
       "wendrix: error: the section dump file './m.o' is the input file 'm.o'\n"},
      {ww + " --add-section .new=d.bin --dump-section .text=./d.bin m.o out.o",
       "wendrix: error: the section dump file './d.bin' is the input file 'd.bin'\n"},
      {ww + " --update-section .data=d.bin --dump-section .text=d.bin m.o out.o",
       "wendrix: error: the section dump file 'd.bin' is the input file 'd.bin'\n"},
      {ww + " --add-gnu-debuglink=d.bin --dump-section .text=d.bin m.o out.o",
       "wendrix: error: the section dump file 'd.bin' is the input file 'd.bin'\n"},
      {ww + " --dump-section .text=out.o m.o out.o",
       "wendrix: error: the section dump file 'out.o' is the output file 'out.o'\n"},
      {ww + " --dump-section .text=new.o m.o sub/../new.o",
       "wendrix: error: the section dump file 'new.o' is the output file 'sub/../new.o'\n"},
      {ww + " --dump-section .text=d.bin --dump-section .data=./d.bin m.o out.o",
       "wendrix: error: sections '.text' and '.data' are dumped into one file './d.bin'\n"},
      {ww + " --dump-section .text=n.bin --dump-section .data=n.bin m.o out.o",
       "wendrix: error: sections '.text' and '.data' are dumped into one file 'n.bin'\n"},
      {ww + " -v m.o out.o > /dev/full", "wendrix: stdout: No space left on device\n"},
      {ww + " -v --dump-section .text=d.bin --dump-section .data=n.bin m.o out.o > /dev/full",
       "wendrix: stdout: No space left on device\n"},
      {ww + " -v m.o > /dev/full", "wendrix: stdout: No space left on device\n"},
      {sw + " -v m.o > /dev/full", "strip: stdout: No space left on device\n"},
      {sw + " -v -o out.o m.o > /dev/full", "strip: stdout: No space left on device\n"},
      {sw + " -v out.o m.o > /dev/full", "strip: stdout: No space left on device\n"},
  };
  std::filesystem::create_directory(path("sub"));
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = shell("exec " + c.line);
    EXPECT_EQ(r.status, 1);
    std::string err = r.err;
    // The program's own name as it was started.
    for (const std::string &full : {w + ": ", st + ": "})
      for (size_t at; (at = err.find(full)) != std::string::npos;)
        err.replace(at, full.size(), full == w + ": " ? "wendrix: " : "strip: ");
    if (c.line.rfind(sw + " -v out.o", 0) == 0)
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    else
      EXPECT_EQ(err, c.err);
    EXPECT_EQ(read_file(path("m.o")), original);
    EXPECT_EQ(read_file(path("hard.o")), original);
    EXPECT_EQ(read_file(path("out.o")), text_bytes("old output"));
    EXPECT_EQ(read_file(path("d.bin")), text_bytes("old dump"));
    EXPECT_FALSE(std::filesystem::exists(path("n.bin")));
    EXPECT_FALSE(std::filesystem::exists(path("new.o")));
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
  // The same dumps succeed once nothing collides, and land together with the output.
  RunResult r = wendrix({"--dump-section", ".text=d.bin", "--dump-section", ".data=n.bin", "m.o", "out.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("n.bin")), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(read_file(path("d.bin")).size(), 0x34u);
  EXPECT_EQ(temporaries_in(dir_.path()), Names{});
}

// What -v prints into a pipe whose reader has gone fails the run as a full
// disk does: the file stays, the temporary goes, the reason is given.
TEST_F(CopierOutputs, AClosedPipeAsStandardOutputFailsTheRun) {
  Bytes original = m_object(64);
  write("m.o", original);
  for (const std::string &program : {shell_word(STRIP_PATH) + " -v m.o", shell_word(WENDRIX_PATH) + " -v -g m.o"}) {
    SCOPED_TRACE(program);
    // The reader exits at once; the copier starts after it has gone.
    RunResult r = shell("(sleep 0.2; " + program + "; echo status $? >&2) | true");
    EXPECT_NE(r.err.find(": stdout: Broken pipe\nstatus 1\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("m.o")), original);
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
}

// The signal comes while the copy of an archive writes a dumped section into
// a FIFO nobody reads: by then the temporary file and the folder of copied
// members exist, and the copy cannot go on until the FIFO is read. The
// section is bigger than a pipe holds, so the writer blocks there.
TEST_F(CopierOutputs, TerminationSignalsRemoveTheTemporaries) {
  ElfBuilder big(64);
  big.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, Bytes(200000, 0x13), 0, 4);
  write("lib.a", build_archive({{"big.o", big.build()}}));
  Bytes archive = read_file(path("lib.a"));
  ASSERT_EQ(mkfifo(path("dump").c_str(), 0600), 0);
  for (int signal_number : program_tests::termination_signals()) {
    // The copier ignores SIGPIPE: a closed pipe fails its write instead.
    if (signal_number == SIGPIPE) continue;
    SCOPED_TRACE(signal_number);
    program_tests::SignalledRun run(WENDRIX_PATH, {"--dump-section", ".text=dump", "lib.a"}, dir_.path(), "",
                                    signal_number);
    // Returns once the copy has opened the FIFO to write the section.
    int reader = open(path("dump").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(temporaries_in(dir_.path()).size(), 2u);
    EXPECT_EQ(run.stop(), 128 + signal_number);
    close(reader);
    EXPECT_EQ(read_file(path("lib.a")), archive);
    EXPECT_EQ(temporaries_in(dir_.path()), Names{});
  }
}

}  // namespace
