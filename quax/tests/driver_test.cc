// The assembler program end to end: the forms of its messages on standard
// error, its exit status, whether the object stays on disk, and hostile
// sources (long lines, unterminated constants, NUL bytes, invalid UTF-8)
// that must end in a message and a clean exit.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quax_runner.h"

namespace {

using run_result = quax_runner::result;

class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quax-driver-XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string path(const std::string &name) { return dir_ + "/" + name; }

  std::string write(const std::string &name, const std::string &contents) {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }

  static std::string slurp(const std::string &p) { return quax_runner::slurp(p); }

  bool exists(const std::string &name) {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0;
  }

  run_result run(std::vector<std::string> args, const std::string &stdin_text = "") {
    run_result r = quax_runner::run(std::move(args), dir_, write(".stdin", stdin_text));
    EXPECT_TRUE(r.status >= 0 || r.signal != 0) << "the program did not start";
    return r;
  }

  // A clean end: an exit (no signal) and no report from the sanitizers.
  static void expect_clean(const run_result &r) {
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err.substr(0, 2000);
  }

  std::string dir_;
};

TEST_F(DriverTest, WarningFormAndObjectWritten) {
  std::string src = write("w.s", ".byte 1\n.byte 256\n");
  run_result r = run({"-o", path("w.o"), src});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, src + ": Assembler messages:\n" + src + ":2: Warning: value 0x100 truncated to 0x0\n");
  std::string object = slurp(path("w.o"));
  ASSERT_GE(object.size(), 16u);
  EXPECT_EQ(object.substr(0, 4), "\x7f" "ELF");
  EXPECT_EQ(object[4], 2);  // ELFCLASS64: the default ISA is rv64im
}

TEST_F(DriverTest, WordSizeChoosesTheObjectClass) {
  std::string src = write("k.s", ".byte 1\n");
  const struct {
    std::vector<std::string> options;
    char elf_class;
  } cases[] = {
      {{}, 2}, {{"-march=rv64gc"}, 2}, {{"-march=rv32imac"}, 1}, {{"--march=rv32i"}, 1},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", path("k.o"), src});
    run_result r = run(args);
    EXPECT_EQ(r.status, 0);
    std::string object = slurp(path("k.o"));
    ASSERT_GE(object.size(), 16u);
    EXPECT_EQ(object[4], c.elf_class);
  }
}

// One source file each: the lines after the heading, the exit status, and
// whether the object stays. "@" stands for the file's name.
TEST_F(DriverTest, MessageFormsAndStatus) {
  const struct {
    const char *source;
    const char *messages;
    int status;
    bool object_kept;
  } cases[] = {
      {".byte 1\n.foo 3\n", "@:2: Error: unknown pseudo-op: `.foo'\n", 1, false},
      // A fatal error in the middle of the input leaves no half-built object.
      {".byte 1\n1$:\n1$:\n.byte 2\n", "@:3: Fatal error: label \"1$\" redefined\n", 1, false},
      {"#NO_APP\n.byte 1\n.byte 2", "@:2: Warning: end of file not at end of a line; newline inserted\n", 0,
       true},
      {".byte 255\n.byte -1\n.byte -128\n", "", 0, true},
  };
  for (const auto &c : cases) {
    std::string src = write("m.s", c.source);
    unlink(path("m.o").c_str());
    run_result r = run({"-o", path("m.o"), src});
    std::string expected;
    for (const char *p = c.messages; *p; ++p) expected += *p == '@' ? src : std::string(1, *p);
    if (!expected.empty()) expected = src + ": Assembler messages:\n" + expected;
    EXPECT_EQ(r.status, c.status) << c.source;
    EXPECT_EQ(r.err, expected) << c.source;
    EXPECT_EQ(exists("m.o"), c.object_kept) << c.source;
  }
}

// Operands at the ends of the 64-bit range, as fuzzed compiler output has
// them, end in a message: no sum or difference on the way may overflow. "@"
// stands for the file's name.
TEST_F(DriverTest, ExtremeOperandsAreRefused) {
  const std::string bin = write("f.bin", "ab");
  const std::string low = "-9223372036854775808";
  const struct {
    std::string source, messages;
    int status;
  } cases[] = {
      // A compiler comment at the start of a line reads as a line marker.
      {"# 9223372036854775808-byte Folded Reload\n",
       "@:1: Warning: line numbers must be positive; line number " + low + " rejected\n", 0},
      {"# 18446744073709551615\n", "@:1: Warning: line numbers must be positive; line number -1 rejected\n", 0},
      {".appline " + low + "\n", "@:1: Warning: line numbers must be positive; line number " + low + " rejected\n", 0},
      {"# 2147483649 \"a.s\"\n.err\n",
       "@:1: Warning: line number too large; line number 2147483649 rejected\n@:2: Error: .err encountered\n", 1},
      {".cfi_startproc\n.cfi_adjust_cfa_offset " + low + "\n.cfi_adjust_cfa_offset " + low + "\n.cfi_endproc\n",
       "@:3: Error: CFA offset out of range\n", 1},
      {".cfi_startproc\n.cfi_def_cfa_offset 9223372036854775807\n.cfi_rel_offset ra, " + low + "\n.cfi_endproc\n",
       "@:3: Error: register save offset out of range\n", 1},
      {".incbin \"" + bin + "\", " + low + "\n",
       "@:1: Error: skip (" + low + ") or count (-9223372036854775806) invalid for file size (2)\n", 1},
      {".nops 9223372036854775807\n",
       "@:1: Error: .nops of 9223372036854775807 bytes is too large for section `.text' (4 GiB at most)\n", 1},
      // A size known only at the end grows the section past what it may hold.
      {".space n\nn = 9223372036854775807\n",
       "@: Fatal error: section `.text' is too large: 0x8000000000000000 bytes of contents, 4 GiB at most\n", 1},
      {".nops n\nn = 9223372036854775807\n",
       "@: Fatal error: section `.text' is too large: 0x8000000000000000 bytes of contents, 4 GiB at most\n", 1},
  };
  for (const auto &c : cases) {
    std::string src = write("x.s", c.source);
    unlink(path("x.o").c_str());
    run_result r = run({"-o", path("x.o"), src});
    std::string expected;
    for (char ch : c.messages) expected += ch == '@' ? src : std::string(1, ch);
    expected = src + ": Assembler messages:\n" + expected;
    EXPECT_EQ(r.err, expected) << c.source;
    EXPECT_EQ(r.status, c.status) << c.source;
    EXPECT_EQ(exists("x.o"), c.status == 0) << c.source;
  }
}

// The heading comes once per run, before the first message of any file.
TEST_F(DriverTest, HeadingOnceAcrossFiles) {
  std::string a = write("a.s", ".byte 300\n");
  std::string b = write("b.s", "\n.bar\n");
  run_result r = run({"-o", path("ab.o"), a, b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, a + ": Assembler messages:\n" + a + ":1: Warning: value 0x12c truncated to 0x2c\n" +
                       b + ":2: Error: unknown pseudo-op: `.bar'\n");
}

TEST_F(DriverTest, SuppressedWarnings) {
  std::string src = write("q.s", ".byte 256\n.foo\n");
  for (const char *option : {"-W", "--no-warn"}) {
    run_result r = run({option, "-o", path("q.o"), src});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, src + ": Assembler messages:\n" + src + ":2: Error: unknown pseudo-op: `.foo'\n");
  }
}

TEST_F(DriverTest, StandardInputWhenNoFileIsNamed) {
  run_result r = run({"-o", path("s.o")}, ".byte 1\n.byte -129\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "{standard input}: Assembler messages:\n"
            "{standard input}:2: Warning: value 0xffffffffffffff7f truncated to 0x7f\n");
  EXPECT_TRUE(exists("s.o"));
}

TEST_F(DriverTest, MissingInputIsAnError) {
  std::string missing = path("missing.s");
  run_result r = run({"-o", path("m.o"), missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Assembler messages:\nError: can't open " + missing +
                       " for reading: No such file or directory\n");
  EXPECT_FALSE(exists("m.o"));
}

TEST_F(DriverTest, OutputOnStandardOutputIsRefused) {
  std::string src = write("o.s", ".byte 1\n");
  run_result r = run({"-o", "-", src});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Assembler messages:\nFatal error: can't open a vexa on stdout -\n");
}

TEST_F(DriverTest, InputThatIsTheOutputIsKept) {
  std::string src = write("same.s", ".byte 1\n");
  run_result r = run({"-o", src, src});
  EXPECT_EQ(r.status, 1);
  // A message text is cut to 1999 bytes, which a long enough scratch folder's name passes.
  const std::string text = "The input '" + src + "' and output '" + src + "' files are the same";
  EXPECT_EQ(r.err, "Assembler messages:\nFatal error: " + text.substr(0, 1999) + "\n");
  EXPECT_EQ(slurp(src), ".byte 1\n");
}

TEST_F(DriverTest, UnterminatedStringAndCharacterConstant) {
  std::string s = write("str.s", ".ascii \"abc");
  run_result r = run({"-o", path("str.o"), s});
  expect_clean(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, s + ": Assembler messages:\n" + s + ": Warning: end of file in string; '\"' inserted\n");

  std::string c = write("chr.s", ".byte '");
  r = run({"-o", path("chr.o"), c});
  expect_clean(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, c + ": Assembler messages:\n" + c +
                       ": Warning: end of file after a one-character quote; \\0 inserted\n" + c +
                       ": Warning: end of file not at end of a line; newline inserted\n");
}

TEST_F(DriverTest, MegabyteLines) {
  std::string data(1 << 20, 'a');
  std::string src = write("big.s", ".ascii \"" + data + "\"\n.byte 256\n");
  run_result r = run({"-o", path("big.o"), src});
  expect_clean(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, src + ": Assembler messages:\n" + src + ":2: Warning: value 0x100 truncated to 0x0\n");
  EXPECT_GT(slurp(path("big.o")).size(), data.size());

  // A megabyte of junk on one line: one error, its text cut to the message
  // buffer.
  std::string junk = write("junk.s", ".byte 1 " + data + "\n");
  r = run({"-o", path("junk.o"), junk});
  expect_clean(r);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.err.size(), 2000u + 2 * junk.size() + 100);
  EXPECT_NE(r.err.find(junk + ":1: Error: "), std::string::npos);
  EXPECT_FALSE(exists("junk.o"));
}

// The peak resident memory (VmHWM, KiB) of the program with these
// arguments at the moment it has read the first line of its standard input,
// a pipe; 0 when that cannot be seen. The pipe is then closed and the
// program waited for.
long peak_kib_once_reading(std::vector<std::string> args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = quax_runner::spawn(std::move(args), &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (pid < 0) {
    close(pipe_fds[1]);
    return 0;
  }
  long peak = 0;
  if (write(pipe_fds[1], "nop\n", 4) == 4) {
    // The line has left the pipe once the program reads; a minute is far
    // beyond any run, only a guard against a program that never reads.
    for (time_t start = time(nullptr); time(nullptr) - start < 60;) {
      int unread = 0;
      if (ioctl(pipe_fds[1], FIONREAD, &unread) != 0 || unread == 0) break;
      sched_yield();
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) peak = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  close(pipe_fds[1]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  return peak;
}

// --hash-size picks the bucket count of the tables made after the options
// are read (the directive table and both symbol tables): the smallest listed
// prime not below the request, 31 for 1. The count changes where names are
// kept, never what is made of them.
TEST_F(DriverTest, HashSizeSetsTheBucketCount) {
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "s" + std::to_string(i) + ": .word s" + std::to_string((i * 7) % 3000) + ", .L" +
            std::to_string(i) + "\n.L" + std::to_string(i) + ": .globl g" + std::to_string(i) +
            "\ng" + std::to_string(i) + " = s" + std::to_string(i) + " + 1\n";
  std::string src = write("names.s", text);
  run_result r = run({"-o", path("default.o"), src});
  expect_clean(r);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string want = slurp(path("default.o"));
  for (const char *option : {"--hash-size=1", "--hash-size=100000000", "--reduce-memory-overheads"}) {
    r = run({option, "-o", path("other.o"), src});
    expect_clean(r);
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_TRUE(slurp(path("other.o")) == want) << option;
  }

  // 65537 buckets of 8 bytes in each of the three tables, against 31: the
  // difference shows in the memory the program holds once it reads its
  // source (the tables are made before).
  long small = peak_kib_once_reading({"--hash-size=1", "-o", path("small.o")});
  long large = peak_kib_once_reading({"--hash-size=65537", "-o", path("large.o")});
  EXPECT_GT(small, 0);
  EXPECT_GE(large - small, 1024) << small << " " << large;
}

// Nesting 10,000 deep: parentheses and unary operators in one expression are
// refused with one message; a chain of 10,000 assignments, each naming the
// next symbol, resolves to its value without running out of stack.
TEST_F(DriverTest, TenThousandDeep) {
  for (const char *opener : {"(", "-", "~"}) {
    std::string text = ".byte ";
    for (int i = 0; i < 10000; ++i) text += opener;
    text += "1";
    if (*opener == '(') text += std::string(10000, ')');
    std::string src = write("deep.s", text + "\n.byte 2\n");
    run_result r = run({"-o", path("deep.o"), src});
    expect_clean(r);
    EXPECT_EQ(r.status, 1) << opener;
    EXPECT_EQ(r.err, src + ": Assembler messages:\n" + src + ":1: Error: expression nested too deeply\n")
        << opener;
  }

  std::string chain;
  for (int i = 0; i < 10000; ++i)
    chain += "x" + std::to_string(i) + " = x" + std::to_string(i + 1) + " + 1\n";
  chain += ".long x0\nx10000 = 5\n";
  std::string src = write("chain.s", chain);
  run_result r = run({"-o", path("chain.o"), src});
  expect_clean(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string object = slurp(path("chain.o"));
  // 10005 = 0x2715, little-endian, somewhere in the object's .text.
  EXPECT_NE(object.find(std::string("\x15\x27\x00\x00", 4)), std::string::npos);
}

// The last -o names the object; the earlier name's copy is freed, so the run
// ends without a leak report.
TEST_F(DriverTest, OutputNamedTwice) {
  std::string src = write("two.s", "nop\n");
  run_result r = run({"-o", path("first.o"), "-o", path("second.o"), src});
  expect_clean(r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(exists("second.o"));
  EXPECT_FALSE(exists("first.o"));
}

// Under a small stack (256 KiB, as `ulimit -s 256` gives) the readers stop at
// the stack the run has, not at a fixed depth: 1,000 nested parentheses or
// unary operators end with the usual message, not a crash, while shallow
// nesting and a long chain of assignments still assemble.
TEST_F(DriverTest, DeepExpressionsUnderASmallStack) {
  auto run_small_stack = [&](const std::string &src, const std::string &object) {
    run_result r;
    std::string err = path(".stderr");
    pid_t pid = fork();
    if (pid == 0) {
      rlimit limit{256 * 1024, 256 * 1024};
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0 || setrlimit(RLIMIT_STACK, &limit) != 0) _exit(127);
      execl(QUAX_PATH, QUAX_PATH, "-o", object.c_str(), src.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    }
    r.err = quax_runner::slurp(err);
    return r;
  };
  for (const char *opener : {"(", "-", "~"}) {
    std::string text = ".word ";
    for (int i = 0; i < 1000; ++i) text += opener;
    text += "1";
    if (*opener == '(') text += std::string(1000, ')');
    std::string src = write("deep.s", text + "\n");
    run_result r = run_small_stack(src, path("deep.o"));
    expect_clean(r);
    EXPECT_EQ(r.status, 1) << opener;
    EXPECT_EQ(r.err, src + ": Assembler messages:\n" + src + ":1: Error: expression nested too deeply\n")
        << opener;
    EXPECT_FALSE(exists("deep.o"));
  }
  std::string shallow = write("shallow.s", ".word " + std::string(20, '(') + "1" + std::string(20, ')') + "\n");
  run_result r = run_small_stack(shallow, path("shallow.o"));
  EXPECT_EQ(r.status, 0) << r.err;
  std::string chain;
  for (int i = 0; i < 2000; ++i)
    chain += "x" + std::to_string(i) + " = x" + std::to_string(i + 1) + " + 1\n";
  chain += ".long x0\nx2000 = 5\n";
  r = run_small_stack(write("chain.s", chain), path("chain.o"));
  expect_clean(r);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
}

// Sources whose expansion grows without end stop at the bound on expanded
// input (64 MiB, 4 Mi statements) with a fatal error that names the macro
// or repetition and the line where it was met, and leave no object; the
// repetitions are stopped before their copies are made. A device of NULs
// stops at 64 KiB of them.
TEST_F(DriverTest, InputThatGrowsWithoutEnd) {
  auto repeated = [](const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const struct {
    const char *name;
    std::string source;  // empty: /dev/zero
    std::string message;
  } cases[] = {
      {"nested", ".rept 100000\n.rept 100000\n.rept 100000\nnop\n.endr\n.endr\n.endr\n",
       "@:7: Fatal error: .rept at line 1 expands the input past 4194304 statements\n"},
      {"one", "nop\n.rept 0x7fffffffffffffff\n.byte 1\n.endr\n",
       "@:4: Fatal error: .rept at line 2 expands the input past 67108864 bytes\n"},
      {"irp", ".irp x,1,2\n.rept 3000\n.rept 3000\n.byte \\x\n.endr\n.endr\n.endr\n",
       "@:7: Fatal error: .irp at line 1 expands the input past 4194304 statements\n"},
      {"irpc", ".irpc c,0123456789\n.rept 3000\n.rept 200\n.byte \\c\n.endr\n.endr\n.endr\n",
       "@:7: Fatal error: .irpc at line 1 expands the input past 4194304 statements\n"},
      {"calls", ".macro t n\n.if \\n\nt (\\n-1)\nt (\\n-1)\n.endif\n.endm\nt 40\n",
       "@:7: Fatal error: macro `t' at line 7 expands the input past 67108864 bytes\n"},
      {"doubling", ".macro d x, n\n.if \\n\nd \"\\x\\x\", (\\n-1)\n.endif\n.endm\nnop\nd a, 40\n",
       "@:7: Fatal error: macro `d' at line 7 expands the input past 67108864 bytes\n"},
      {"zero", "", "@: Fatal error: @ is not text: 65536 NUL bytes in a row\n"},
      // Each copy of an empty body counts as a statement read. A statement in
      // the copies of a repetition's body is placed at the repetition's end.
      {"empty", ".rept 0x7fffffffffffffff\n.endr\n",
       "@:2: Fatal error: .rept at line 1 expands the input past 4194304 statements\n"},
      {"empties", ".rept 4000000\n.endr\n.rept 4000000\n.endr\n",
       "@:4: Fatal error: .rept at line 3 expands the input past 4194304 statements\n"},
      {"nested empty", ".rept 10\n.rept 1000000\n.endr\n.endr\n",
       "@:4: Fatal error: .rept at line 1 expands the input past 4194304 statements\n"},
      {"empty irpc", ".irp a" + repeated(",1", 2100) + "\n.irpc x," + std::string(2000, '7') + "\n.endr\n.endr\n",
       "@:4: Fatal error: .irpc at line 4 expands the input past 4194304 statements\n"},
      {"empty irp", ".irp a" + repeated(",1", 2100) + "\n.irp x" + repeated(",2", 2000) + "\n.endr\n.endr\n",
       "@:4: Fatal error: .irp at line 4 expands the input past 4194304 statements\n"},
      {"empty macro", ".macro m\n.endm\n.rept 5000000\nm\n.endr\n",
       "@:5: Fatal error: .rept at line 3 expands the input past 4194304 statements\n"},
  };
  for (const auto &c : cases) {
    std::string src = c.source.empty() ? "/dev/zero" : write(std::string(c.name) + ".s", c.source);
    std::string object = std::string(c.name) + ".o";
    write(object, "old");
    run_result r = run({"-o", path(object), src});
    expect_clean(r);
    EXPECT_EQ(r.status, 1) << c.name;
    std::string expected = src + ": Assembler messages:\n";
    for (char ch : c.message) expected += ch == '@' ? src : std::string(1, ch);
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_FALSE(exists(object)) << c.name;
  }
}

// Each damaged source ends with its messages (or none, where the bytes have a
// meaning) and a clean exit. "@" stands for the file's name; a message that
// ends in "*" is matched up to the star only (the rest names the bytes).
TEST_F(DriverTest, NulBytesAndInvalidUtf8) {
  const std::string nul = "@:1: Error: junk at end of line, first unrecognized character valued 0x0\n";
  const struct {
    std::string source;
    std::string messages;
    int status;
  } cases[] = {
      {std::string(".byte 1\0, 2\n", 12), nul, 1},
      {std::string("\0\0\0\n.byte 1\n", 12), nul, 1},
      {std::string(".ascii \"a\0b\"\n", 13), nul, 1},
      {std::string(".byte 1\n\0\n", 10),
       "@:2: Error: junk at end of line, first unrecognized character valued 0x0\n", 1},
      // A quoted NUL is the character constant 0.
      {std::string(".byte '\0'\n", 10), "", 0},
      // String contents are bytes, whatever their encoding.
      {".ascii \"\xff\xfe\xc3\x28\"\n", "", 0},
      // Bytes from 0x80 up are name characters: these are names no
      // instruction or relocation has.
      {"\xc3\x28:\n.byte 1\n", "@:1: Error: *", 1},
      {"\xed\xa0\x80 \xf8\x88\x80\x80\x80\n", "@:1: Error: *", 1},
      {".byte \xff\n", "@:1: Error: *", 1},
  };
  int i = 0;
  for (const auto &c : cases) {
    std::string name = "h" + std::to_string(i++);
    std::string src = write(name + ".s", c.source);
    run_result r = run({"-o", path(name + ".o"), src});
    expect_clean(r);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.source);
    std::string expected;
    for (char ch : c.messages) expected += ch == '@' ? src : std::string(1, ch);
    if (!expected.empty()) expected = src + ": Assembler messages:\n" + expected;
    if (!expected.empty() && expected.back() == '*') {
      expected.pop_back();
      EXPECT_EQ(r.err.substr(0, expected.size()), expected) << testing::PrintToString(c.source);
    } else {
      EXPECT_EQ(r.err, expected) << testing::PrintToString(c.source);
    }
    EXPECT_EQ(exists(name + ".o"), c.status == 0) << testing::PrintToString(c.source);
  }
}

}  // namespace
