// Damaged compiler-made objects: a few hundred mutants of objects a C compiler makes (fields of
// the ELF header, the section headers, the symbols and the relocations set to edge values,
// bytes changed anywhere, files cut short) are each linked alone with an intact start-up
// object, once as a final link and once with -r. Every run ends with status 0, or with status 1
// and a message; none ends with a sanitizer report, a signal, a hang or an internal abort.
// (A damaged relocation may get "internal error: out of range error" or "internal error:
// unsupported relocation error", the relocation step's own reports of a relocation it cannot
// apply, and the relaxation and relocation steps report a few impossible inputs as failed
// assertions and go on; those are allowed.)
//
// The links call zelk's entry in a forked copy of the test process rather than starting the
// sanitizer-built program each time: starting it costs more than linking a small object. Two
// of the links also run the program itself, to see the entry and the program agree.
//
// OBJTOOLS_FUZZ_ROUNDS (a whole number, 1 by default) multiplies the number of mutants.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "compiled_program.h"
#include "elf64_view.h"
#include "zelk/zelkdrv.h"
#include "zelk_support.h"

// The forked links keep the statuses the program runner gives sanitizer reports, and a link
// that ends through exit() is not a leak.
extern "C" const char *__asan_default_options() { return "detect_leaks=0:exitcode=86"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1:exitcode=87"; }

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

constexpr int kTimedOut = 124;
constexpr int kLinkSeconds = 60;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs zelk's entry with `args` (argv[0] "zelk") in `dir` in a forked child and answers what it
// wrote and its status (128 + signal, or kTimedOut when it was still running after the limit).
RunResult link_in_child(const std::string &dir, const std::vector<std::string> &args) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TZ", "UTC", 1);
    // The C locale: the link's messages do not depend on it, and looking a locale up costs
    // more than a small link.
    setenv("LC_ALL", "C", 1);
    // The entry keeps pointers into argv, as it may with main's; the child ends with the link.
    auto *argv_s = new std::vector<std::string>{"zelk"};
    argv_s->insert(argv_s->end(), args.begin(), args.end());
    auto **argv = new char *[argv_s->size() + 1];
    for (size_t i = 0; i < argv_s->size(); ++i) argv[i] = (*argv_s)[i].data();
    argv[argv_s->size()] = nullptr;
    // The link's own exit hooks (registered later) run first; then the child ends at once,
    // without the test process's destructors and the sanitizer's unregistering of every global
    // at exit, which together cost more than a small link.
    on_exit(
        [](int status, void *) {
          std::fflush(nullptr);
          _exit(status);
        },
        nullptr);
    zelk_main(static_cast<int>(argv_s->size()), argv);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult r;
  const double deadline = now_seconds() + kLinkSeconds;
  bool timed_out = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  while (open_count > 0) {
    const double left = deadline - now_seconds();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (timed_out) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (timed_out)
    r.status = kTimedOut;
  else if (WIFEXITED(ws))
    r.status = WEXITSTATUS(ws);
  else if (WIFSIGNALED(ws))
    r.status = 128 + WTERMSIG(ws);
  return r;
}

int fuzz_rounds() {
  const char *text = std::getenv("OBJTOOLS_FUZZ_ROUNDS");
  if (!text || !*text) return 1;
  char *end = nullptr;
  long rounds = std::strtol(text, &end, 10);
  if (*end != '\0' || rounds < 1) return 1;
  return rounds > 10000 ? 10000 : static_cast<int>(rounds);
}

// The same damage on every machine (splitmix64).
class Damage {
 public:
  explicit Damage(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

 private:
  uint64_t state_;
};

struct Field {
  uint64_t at;
  int width;
};

// The fields a reader interprets: the ELF header's, every section header's, and those of every
// symbol, relocation and group entry the file's tables hold.
std::vector<Field> fields_of(const std::string &b) {
  std::vector<Field> out;
  for (Field f : {Field{16, 2}, {18, 2}, {20, 4}, {24, 8}, {32, 8}, {40, 8}, {48, 4}, {52, 2}, {54, 2}, {56, 2},
                  {58, 2}, {60, 2}, {62, 2}})
    out.push_back(f);
  for (const zelk_tests::Section64 &s : zelk_tests::sections64(b)) {
    for (Field f : {Field{0, 4}, {4, 4}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 4}, {44, 4}, {48, 8}, {56, 8}})
      out.push_back({s.header + f.at, f.width});
    if (s.type == 2)  // SHT_SYMTAB: name, info, other, section index, value, size
      for (uint64_t r : zelk_tests::records64(b, s))
        for (Field f : {Field{0, 4}, {4, 1}, {5, 1}, {6, 2}, {8, 8}, {16, 8}}) out.push_back({r + f.at, f.width});
    if (s.type == 4)  // SHT_RELA: offset, type, symbol, addend
      for (uint64_t r : zelk_tests::records64(b, s))
        for (Field f : {Field{0, 8}, {8, 4}, {12, 4}, {16, 8}}) out.push_back({r + f.at, f.width});
    if (s.type == 17 && s.offset < b.size())  // SHT_GROUP: flag word and members
      for (uint64_t at = s.offset; at + 4 <= std::min<uint64_t>(b.size(), s.offset + s.size); at += 4)
        out.push_back({at, 4});
  }
  return out;
}

struct Mutant {
  std::string bytes;
  std::string what;
};

// One mutant of `original`: half of them set one to three interpreted fields to an edge value
// (zero, one, all ones, the largest signed value, the file size and its neighbours, the old
// value moved a little, a random value); the others change one to five bytes anywhere or, one
// time in eight, cut the file short.
Mutant mutate(const std::string &original, const std::vector<Field> &fields, Damage &d) {
  Mutant m{original, ""};
  std::string &b = m.bytes;
  if (d.below(2) == 0 && !fields.empty()) {
    for (uint64_t n = 1 + d.below(3); n > 0; --n) {
      const Field f = fields[d.below(fields.size())];
      const uint64_t top = f.width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * f.width)) - 1;
      const uint64_t old = zelk_tests::get_le(b, f.at, f.width);
      const uint64_t choices[] = {0, 1, 2, 0xff, top, top >> 1, (top >> 1) + 1, old + 1, old - 1, old * 2,
                                  old + 8, b.size(), b.size() - 1, b.size() + 1, d.next(), d.below(64),
                                  old ^ (uint64_t{1} << d.below(8 * f.width))};
      const uint64_t value = choices[d.below(sizeof choices / sizeof choices[0])] & top;
      zelk_tests::put_le(b, f.at, value, f.width);
      m.what += "field at " + std::to_string(f.at) + " = " + std::to_string(value) + "; ";
    }
  } else if (d.below(8) == 0) {
    const uint64_t cut = d.below(b.size());
    b.resize(cut);
    m.what = "cut at " + std::to_string(cut);
  } else {
    for (uint64_t n = 1 + d.below(5); n > 0; --n) {
      const uint64_t at = d.below(b.size());
      b[at] = static_cast<char>(d.below(3) == 0 ? b[at] ^ (1 << d.below(8)) : d.below(256));
      m.what += "byte at " + std::to_string(at) + " = " + std::to_string(static_cast<uint8_t>(b[at])) + "; ";
    }
  }
  return m;
}

// The outcome of one link of a damaged input, checked.
void check_link(const RunResult &r, const std::string &what) {
  const std::string err = r.err.substr(0, 3000);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << err;
  if (r.status == 1) {
    EXPECT_FALSE(r.err.empty()) << what << ": status 1 without a message";
  }
  for (const char *fault : {"Sanitizer", "runtime error", "internal error, aborting", "internal error: aborting",
                            "please report this bug", "Please report this bug"})
    EXPECT_EQ(r.err.find(fault), std::string::npos) << what << "\n" << err;
  // Any other internal error than the relocation step's reports is a fault.
  for (size_t at = r.err.find("internal error"); at != std::string::npos; at = r.err.find("internal error", at + 1)) {
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_TRUE(line == "internal error: out of range error" || line == "internal error: unsupported relocation error")
        << what << "\n" << err;
  }
}

class ZelkDamagedInputs : public ::testing::Test {
 protected:
  // Links `count` mutants of dir_/name, each alone after the start-up object and alone with -r.
  void link_mutants(const std::string &name, uint64_t seed, size_t count) {
    const std::string original = zelk_tests::read_file(dir_.path() + "/" + name);
    ASSERT_GT(original.size(), 64u) << name;
    // The undamaged object links both ways.
    for (const std::vector<std::string> &args : links()) {
      RunResult r = link_in_child(dir_.path(), with_input(args, name));
      ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
    }
    const std::vector<Field> fields = fields_of(original);
    Damage d(seed);
    for (size_t i = 0; i < count; ++i) {
      const Mutant m = mutate(original, fields, d);
      dir_.write("m.o", m.bytes);
      for (const std::vector<std::string> &args : links()) {
        RunResult r = link_in_child(dir_.path(), with_input(args, "m.o"));
        check_link(r, name + " mutant " + std::to_string(i) + " (" + m.what + ") " + args[2]);
        ++runs_;
      }
      if (HasFatalFailure()) return;
    }
  }

  static std::vector<std::vector<std::string>> links() {
    return {{"-m", "elf64lriscv", "-o", "out", "start.o"}, {"-m", "elf64lriscv", "-r", "-o", "out.r"}};
  }
  static std::vector<std::string> with_input(std::vector<std::string> args, const std::string &input) {
    args.push_back(input);
    return args;
  }

  void SetUp() override {
    const std::vector<std::string> rv64 = {"-march=rv64gc", "-mabi=lp64d"};
    ASSERT_TRUE(zelk_tests::assemble(dir_, "start.o",
                                     "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n"
                                     "\t.option push\n\t.option norelax\n\tla gp, __global_pointer$\n\t.option pop\n"
                                     "\tcall main\n\tli a7, 93\n\tecall\n"
                                     "\t.globl ext_fn\n\t.type ext_fn,@function\next_fn:\n\taddi a0, a0, 1\n\tret\n",
                                     rv64));
    ASSERT_TRUE(zelk_tests::assemble(dir_, "prog.o", zelk_tests::kCompiledProgramAsm, rv64));
  }

  ScratchDir dir_;
  size_t runs_ = 0;
};

// The compiler's assembly of the program, assembled by quax.
TEST_F(ZelkDamagedInputs, AssembledCompilerOutput) {
  // The entry and the program agree on the undamaged object and on one damaged copy.
  std::string damaged = zelk_tests::read_file(dir_.path() + "/prog.o");
  damaged.resize(damaged.size() / 2);
  dir_.write("half.o", damaged);
  for (const char *input : {"prog.o", "half.o"}) {
    const std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "out", "start.o", input};
    RunResult spawned = zelk_tests::zelk(dir_, args);
    RunResult forked = link_in_child(dir_.path(), args);
    EXPECT_EQ(forked.status, spawned.status) << input << "\n" << forked.err << "\n" << spawned.err;
    EXPECT_EQ(forked.err, spawned.err) << input;
  }
  link_mutants("prog.o", 0x5eed0001, 120 * static_cast<size_t>(fuzz_rounds()));
}

// Objects the compiler writes itself, optimised and with debugging information, when a C
// compiler for the target is at hand.
TEST_F(ZelkDamagedInputs, CompilerObjects) {
  const std::string clang = zelk_tests::find_on_path("clang");
  if (clang.empty()) {
    std::printf("[  NOTICE  ] clang is missing: compiler-made objects are not damaged here\n");
    GTEST_SKIP() << "clang is missing";
  }
  dir_.write("prog.c", zelk_tests::kCompiledProgramC);
  const std::vector<std::pair<std::string, std::string>> builds = {{"o2.o", "-O2"}, {"o0g.o", "-O0"}};
  for (const auto &[object, level] : builds) {
    std::vector<std::string> args = {"--target=riscv64-unknown-linux-gnu", "-march=rv64gc", "-mabi=lp64d",
                                     "-fno-addrsig", level, "-c", "prog.c", "-o", object};
    if (object == "o0g.o") args.insert(args.end() - 3, "-g");
    RunResult r = program_tests::run_program(clang, args, dir_.path(), "clang");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const size_t rounds = static_cast<size_t>(fuzz_rounds());
  link_mutants("o2.o", 0x5eed0002, 40 * rounds);
  link_mutants("o0g.o", 0x5eed0003, 40 * rounds);
}

}  // namespace
