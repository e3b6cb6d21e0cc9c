// Damaged compiler-made objects: a few hundred mutants of objects a C compiler makes (fields of
// the ELF header, the section headers, the symbols and the relocations set to edge values,
// bytes changed anywhere, files cut short) are each linked alone with an intact start-up
// object, once as a final link and once with -r. Every run ends with status 0, or with status 1
// and a message; none ends with a sanitizer report, a signal, a hang, an internal error or
// abort, or a failed assertion, and a run that printed an error never ends with status 0.
//
// The links call zelk's entry in a forked copy of the test process rather than starting the
// sanitizer-built program each time: starting it costs more than linking a small object. Two
// of the links also run the program itself, to see the entry and the program agree.
//
// OBJTOOLS_FUZZ_ROUNDS (a whole number, 1 by default) multiplies the number of mutants.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compiled_program.h"
#include "elf64_view.h"
#include "entry_runner.h"
#include "link_checks.h"
#include "zelk/zelkdrv.h"
#include "zelk_support.h"

namespace {

using program_tests::FuzzRandom;
using program_tests::RunResult;
using program_tests::ScratchDir;

// zelk's entry in the form the harness calls; the link ends the process itself.
int zelk_entry(int argc, char **argv) { zelk_main(argc, argv); }

// Runs zelk's entry with `args` in `dir` in a forked child. The C locale: the link's messages
// do not depend on it, and looking a locale up costs more than a small link.
RunResult link_in_child(const std::string &dir, const std::vector<std::string> &args) {
  return program_tests::run_entry(zelk_entry, args, dir, "zelk", {"LC_ALL=C"});
}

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
Mutant mutate(const std::string &original, const std::vector<Field> &fields, FuzzRandom &d) {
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

using zelk_tests::check_link;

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
    FuzzRandom d(seed);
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
  link_mutants("prog.o", 0x5eed0001, 120 * static_cast<size_t>(program_tests::fuzz_rounds()));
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
  const size_t rounds = static_cast<size_t>(program_tests::fuzz_rounds());
  link_mutants("o2.o", 0x5eed0002, 40 * rounds);
  link_mutants("o0g.o", 0x5eed0003, 40 * rounds);
}

}  // namespace
