// C compiled by clang for RISC-V, end to end through the suite: quax
// assembles what the compiler writes for DWARF 5 and DWARF 4 without being
// told the version; quirnel -d -l puts before each instruction the source
// line it came from; yorrick displays the DWARF sections without a warning;
// a linked program's location ranges lie within its functions; and clang,
// driving quax as its assembler, builds a program that zelk links and qemu
// runs. The compiler runs once per configuration for the whole binary; its
// absence fails every test with the package to install.
#include "zelk_support.h"

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::find_on_path;
using zelk_tests::run_riscv;
using zelk_tests::sibling;
using zelk_tests::tool;
using zelk_tests::zelk;

// A loop, a function inlined into it, one that is not, and locals bound to
// registers. The program exits with 1+4+9+16 + 1+2+3+4 + 2 = 42.
constexpr char kSource[] =
    "/* Squares, quotients and a sum over an array. */\n"                 // 1
    "static inline int sq(int x) { return x * x; }\n"                     // 2
    "__attribute__((noinline)) int ratio(int a, int b) {\n"              // 3
    "  return a / b;\n"                                                   // 4
    "}\n"                                                                 // 5
    "int total(const int *v, int n, int d) {\n"                           // 6
    "  int s = 0;\n"                                                      // 7
    "  for (int i = 0; i < n; i++)\n"                                     // 8
    "    s += sq(v[i]) + ratio(v[i], d);\n"                               // 9
    "  return s;\n"                                                       // 10
    "}\n"                                                                 // 11
    "static int data[4] = {1, 2, 3, 4};\n"                                // 12
    "void _start(void) {\n"                                               // 13
    "  int r = total(data, 4, 1);\n"                                      // 14
    "  register long code __asm__(\"a0\") = r + 2;\n"                     // 15
    "  register long call __asm__(\"a7\") = 93;\n"                        // 16
    "  __asm__ volatile(\"ecall\" : : \"r\"(code), \"r\"(call));\n"       // 17
    "  for (;;) {\n"                                                      // 18
    "  }\n"                                                               // 19
    "}\n";                                                                // 20
constexpr int kLines = 20;
constexpr int kSquareLine = 2;
constexpr int kRatioLine = 4;

const std::vector<std::string> kTarget = {"--target=riscv64-unknown-linux-gnu", "-march=rv64gc", "-mabi=lp64d",
                                          "-fno-addrsig"};

struct Config {
  const char *name;
  std::vector<std::string> flags;
};
const Config kConfigs[] = {
    {"O0", {"-O0", "-g"}},
    {"O2", {"-O2", "-g"}},
    {"O2-sections", {"-O2", "-g", "-ffunction-sections"}},
    {"dwarf4", {"-O2", "-gdwarf-4"}},
};

class CompiledC : public ::testing::Test {
 protected:
  // Compiles kSource once per configuration into NAME.s in one directory.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    clang_ = find_on_path("clang");
    if (clang_.empty()) return;
    dir_->write("t.c", std::string(kSource));
    for (const Config &c : kConfigs) {
      std::vector<std::string> args = kTarget;
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      args.insert(args.end(), {"-S", "t.c", "-o", std::string(c.name) + ".s"});
      compiled_[c.name] = program_tests::run_program(clang_, args, dir_->path(), "clang");
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // False, with the failure, when clang is missing or did not compile.
  static bool have(const Config &c) {
    if (clang_.empty()) {
      ADD_FAILURE() << "clang is missing: these tests compile C for RISC-V with it (install the clang package)";
      return false;
    }
    const RunResult &r = compiled_[c.name];
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    return r.status == 0;
  }
  // NAME.o from NAME.s by quax, named nothing but the target.
  static bool assembled(const Config &c) {
    if (!have(c)) return false;
    std::string object = std::string(c.name) + ".o";
    if (assembled_.count(c.name)) {
      // Each test that needs the object fails on its own.
      if (!assembled_[c.name]) ADD_FAILURE() << c.name << ": quax did not assemble it";
      return assembled_[c.name];
    }
    RunResult r = tool("quax", *dir_, {"-march=rv64gc", "-mabi=lp64d", "-o", object, std::string(c.name) + ".s"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    assembled_[c.name] = r.status == 0;
    return r.status == 0;
  }

  static std::unique_ptr<ScratchDir> dir_;
  static std::string clang_;
  static std::map<std::string, RunResult> compiled_;
  static std::map<std::string, bool> assembled_;
};
std::unique_ptr<ScratchDir> CompiledC::dir_;
std::string CompiledC::clang_;
std::map<std::string, RunResult> CompiledC::compiled_;
std::map<std::string, bool> CompiledC::assembled_;

// One instruction of a quirnel -d -l listing: its function (the last label
// not local to the assembler), its mnemonic, and the last "file:line"
// heading printed in its section (a heading is printed when the line
// changes, not at every label).
struct Insn {
  std::string function, mnemonic, file;
  int line;
};

std::vector<Insn> listed_instructions(const std::string &out) {
  static const std::regex section("^Disassembly of section .*:$");
  static const std::regex label("^[0-9a-f]+ <([^>]+)>:$");
  // A file name may hold blanks (the scratch folder is under the user's TMPDIR); an
  // instruction's line has tabs.
  static const std::regex heading("^([^\t]+):([0-9]+)( \\(discriminator [0-9]+\\))?$");
  static const std::regex insn("^ *[0-9a-f]+:\t[0-9a-f]+ *\t([a-z0-9.]+).*$");
  std::vector<Insn> list;
  std::string function, file;
  int line = 0;
  std::istringstream in(out);
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (std::regex_match(text, m, section)) {
      function.clear();
      file.clear();
      line = 0;
    } else if (std::regex_match(text, m, label)) {
      if (m[1].str().rfind(".L", 0) != 0) function = m[1];
    } else if (std::regex_match(text, m, heading)) {
      file = m[1];
      line = std::stoi(m[2]);
    } else if (std::regex_match(text, m, insn)) {
      list.push_back({function, m[1], file, line});
    }
  }
  return list;
}

TEST_F(CompiledC, QuaxAssemblesWithoutAVersionOption) {
  for (const Config &c : kConfigs) assembled(c);
}

// Every instruction has a line of t.c before it; the multiply is the line of
// sq, inlined or not, and the division the line of ratio.
TEST_F(CompiledC, QuirnelShowsTheSourceLineOfEachInstruction) {
  for (const Config &c : kConfigs) {
    SCOPED_TRACE(c.name);
    if (!assembled(c)) continue;
    RunResult r = tool("quirnel", *dir_, {"-d", "-l", std::string(c.name) + ".o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<Insn> list = listed_instructions(r.out);
    std::set<std::string> functions;
    int multiplies = 0, divisions = 0;
    for (const Insn &i : list) {
      functions.insert(i.function);
      EXPECT_TRUE(i.file == dir_->path() + "/t.c" || i.file == "t.c")
          << i.function << " " << i.mnemonic << " in '" << i.file << "'";
      EXPECT_TRUE(i.line >= 1 && i.line <= kLines) << i.function << " " << i.mnemonic << " " << i.line;
      if (i.mnemonic == "mulw") {
        ++multiplies;
        EXPECT_EQ(i.line, kSquareLine) << i.function;
      }
      if (i.mnemonic == "divw") {
        ++divisions;
        EXPECT_EQ(i.line, kRatioLine) << i.function;
      }
    }
    EXPECT_GE(multiplies, 1);
    EXPECT_GE(divisions, 1);
    EXPECT_TRUE(functions.count("total") && functions.count("ratio") && functions.count("_start"));
  }
}

TEST_F(CompiledC, YorrickDisplaysTheDwarfWithoutAWarning) {
  for (const Config &c : kConfigs) {
    SCOPED_TRACE(c.name);
    if (!assembled(c)) continue;
    RunResult r = tool("yorrick", *dir_, {"-wi", "-wl", "-wo", "-wR", "-wr", std::string(c.name) + ".o"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// Linked with relaxation, an optimised program's location ranges (DWARF 4
// .debug_loc, DWARF 5 .debug_loclists) lie within the functions the symbol
// table gives, and it runs.
TEST_F(CompiledC, LinkedLocationRangesLieInTheirFunctions) {
  static const std::regex func("^ *[0-9]+: ([0-9a-f]{16}) +([0-9]+) FUNC .*$");
  static const std::regex range("^    [0-9a-f]{8} ([0-9a-f]{16}) ([0-9a-f]{16}) \\(.*$");
  for (const Config &config : kConfigs) {
    const Config *c = &config;
    if (c->name != std::string("dwarf4") && c->name != std::string("O2")) continue;
    SCOPED_TRACE(c->name);
    if (!assembled(*c)) continue;
    const std::string program = std::string("linked-") + c->name;
    RunResult link = zelk(*dir_, {"-m", "elf64lriscv", "-o", program, std::string(c->name) + ".o"});
    ASSERT_EQ(link.status, 0) << link.err;
    RunResult symbols = tool("yorrick", *dir_, {"-s", program});
    RunResult lists = tool("yorrick", *dir_, {"-wo", program});
    ASSERT_EQ(lists.status, 0) << lists.err;
    EXPECT_EQ(lists.err, "");
    std::vector<std::pair<uint64_t, uint64_t>> functions;
    std::istringstream sin(symbols.out);
    std::string text;
    std::smatch m;
    while (std::getline(sin, text))
      if (std::regex_match(text, m, func)) {
        uint64_t value = std::stoull(m[1], nullptr, 16);
        functions.push_back({value, value + std::stoull(m[2])});
      }
    ASSERT_GE(functions.size(), 3u) << symbols.out;
    int ranges = 0;
    std::istringstream lin(lists.out);
    while (std::getline(lin, text))
      if (std::regex_match(text, m, range)) {
        ++ranges;
        uint64_t begin = std::stoull(m[1], nullptr, 16), end = std::stoull(m[2], nullptr, 16);
        bool inside = false;
        for (const auto &f : functions) inside = inside || (f.first <= begin && begin <= end && end <= f.second);
        EXPECT_TRUE(inside) << text;
      }
    EXPECT_GE(ranges, 3) << lists.out;
    RunResult run;
    if (!run_riscv(*dir_, program, 64, &run)) return;
    EXPECT_EQ(run.status, 42) << run.err;
  }
}

// The linker names the source line of an undefined reference through the
// same lookup, from the DWARF 5 forms clang writes.
TEST_F(CompiledC, UndefinedReferenceNamesItsSourceLine) {
  if (!have(kConfigs[0])) return;
  dir_->write("u.c", std::string("extern int missing(int);\nint _start(void) {\n  return missing(3);\n}\n"));
  std::vector<std::string> args = kTarget;
  args.insert(args.end(), {"-O0", "-g", "-S", "u.c", "-o", "u.s"});
  RunResult r = program_tests::run_program(clang_, args, dir_->path(), "clang");
  ASSERT_EQ(r.status, 0) << r.err;
  r = tool("quax", *dir_, {"-march=rv64gc", "-mabi=lp64d", "-o", "u.o", "u.s"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult link = zelk(*dir_, {"-m", "elf64lriscv", "-o", "u", "u.o"});
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.err.find("u.c:3: undefined reference to `missing'"), std::string::npos) << link.err;
}

// The DWARF 5 line table names t.c with its MD5: the checksum of the file's
// bytes, as md5sum computes it, byte for byte in that order.
TEST_F(CompiledC, LineTableMd5IsTheChecksumOfTheSource) {
  const std::string md5sum = find_on_path("md5sum");
  ASSERT_FALSE(md5sum.empty()) << "md5sum is missing (coreutils)";
  RunResult sum = program_tests::run_program(md5sum, {"t.c"}, dir_->path(), "md5sum");
  ASSERT_EQ(sum.status, 0) << sum.err;
  ASSERT_GE(sum.out.size(), 32u);
  std::string digest, reversed;
  for (size_t i = 0; i < 32; i += 2) digest += static_cast<char>(std::stoi(sum.out.substr(i, 2), nullptr, 16));
  reversed.assign(digest.rbegin(), digest.rend());
  for (const Config &c : kConfigs) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "dwarf4" || !assembled(c)) continue;
    const std::string object = zelk_tests::read_file(dir_->path() + "/" + c.name + ".o");
    EXPECT_NE(object.find(digest), std::string::npos);
    EXPECT_EQ(object.find(reversed), std::string::npos);
  }
}

// clang with quax as its assembler: what it passes quax takes, and the
// object links and runs.
TEST_F(CompiledC, ClangDrivesQuaxAsItsAssembler) {
  if (!have(kConfigs[0])) return;
  std::string bin = dir_->path() + "/as-dir";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(symlink(sibling("quax").c_str(), (bin + "/as").c_str()), 0);
  std::vector<std::string> args = kTarget;
  args.insert(args.end(), {"-fno-integrated-as", "-B" + bin, "-O0", "-g", "-c", "t.c", "-o", "driven.o"});
  RunResult r = program_tests::run_program(clang_, args, dir_->path(), "clang");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult link = zelk(*dir_, {"-m", "elf64lriscv", "-o", "driven", "driven.o"});
  ASSERT_EQ(link.status, 0) << link.err;
  RunResult lines = tool("quirnel", *dir_, {"-d", "-l", "driven"});
  EXPECT_EQ(lines.err, "");
  bool ratio_line = false;
  for (const Insn &i : listed_instructions(lines.out))
    if (i.mnemonic == "divw") ratio_line = i.line == kRatioLine;
  EXPECT_TRUE(ratio_line) << lines.out;
  RunResult run;
  if (!run_riscv(*dir_, "driven", 64, &run)) return;
  EXPECT_EQ(run.status, 42) << run.err;
}

// clang driving zelk for a Linux target, as the README tells it: by default it asks for a
// position-independent executable, which zelk refuses; with -no-pie or -static it passes a
// --hash-style, which zelk does not take. Either way the link stops at zelk's options, with
// the message the README quotes, and writes nothing.
TEST_F(CompiledC, ClangDrivingZelkForALinuxTargetStopsAtWhatZelkRefuses) {
  if (!assembled(kConfigs[0])) return;
  std::string bin = dir_->path() + "/ld-dir";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  ASSERT_EQ(symlink(ZELK_PATH, (bin + "/ld.zelk").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "ld.zelk: -pie not supported\n"},
      {"-no-pie", "ld.zelk: unrecognized option '--hash-style="},
      {"-static", "ld.zelk: unrecognized option '--hash-style="},
  };
  for (const auto &[option, said] : rows) {
    SCOPED_TRACE(option.empty() ? "the default" : option);
    std::vector<std::string> args = kTarget;
    if (!option.empty()) args.push_back(option);
    args.insert(args.end(), {"-fuse-ld=zelk", "-B" + bin, "O0.o", "-o", "by-clang"});
    RunResult r = program_tests::run_program(clang_, args, dir_->path(), "clang");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_->path() + "/by-clang"));
  }
}

}  // namespace

namespace {

// Two DWARF 5 units in one program and in one relocatable object: each unit's string
// indexes (names and macro texts) count from its own DW_AT_str_offsets_base, and each
// unit's part of .debug_addr is shown from its own header, so the second unit's names
// are its own and no header is shown as an address.
TEST(CompiledUnits, EachUnitsIndexesCountFromItsOwnBase) {
  const std::string clang = find_on_path("clang");
  ASSERT_FALSE(clang.empty()) << "clang is missing: this test compiles C for RISC-V with it (install clang)";
  ScratchDir dir;
  dir.write("a.c", std::string("int alpha_value = 1;\nint alpha(int x) { return x + alpha_value; }\n"));
  dir.write("b.c", std::string("int beta_value = 2;\nint beta(int y) { return y * beta_value; }\n"
                               "void _start(void) { beta(alpha(1)); for (;;) {} }\nint alpha(int);\n"));
  for (const char *unit : {"a", "b"}) {
    std::vector<std::string> args = kTarget;
    const std::string macro = std::string("-DONLY_") + (unit[0] == 'a' ? "A=1" : "B=2");
    args.insert(args.end(), {"-O0", "-gdwarf-5", "-fdebug-macro", macro, "-S", std::string(unit) + ".c", "-o",
                             std::string(unit) + ".s"});
    RunResult cc = program_tests::run_program(clang, args, dir.path(), "clang");
    ASSERT_EQ(cc.status, 0) << cc.err;
    RunResult as = tool("quax", dir, {"-march=rv64gc", "-mabi=lp64d", "-o", std::string(unit) + ".o",
                                      std::string(unit) + ".s"});
    ASSERT_EQ(as.status, 0) << as.err;
  }
  ASSERT_EQ(zelk(dir, {"-m", "elf64lriscv", "-o", "p", "a.o", "b.o"}).status, 0);
  ASSERT_EQ(zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "r.o", "a.o", "b.o"}).status, 0);
  for (const std::string file : {"p", "r.o"}) {
    SCOPED_TRACE(file);
    RunResult info = tool("yorrick", dir, {"-wi", file});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    for (const char *name : {"a.c", "b.c", "alpha_value", "beta_value", "alpha", "beta", "_start"})
      EXPECT_TRUE(std::regex_search(info.out, std::regex(std::string("DW_AT_name +: \\(indexed string: 0x[0-9a-f]+\\): ") +
                                                        name + "\n")))
          << name << "\n" << info.out;
    RunResult macros = tool("yorrick", dir, {"-wm", file});
    EXPECT_EQ(macros.status, 0);
    EXPECT_EQ(macros.err, "");
    EXPECT_NE(macros.out.find(" DW_MACRO_define_strx lineno : 0 macro : ONLY_A 1\n"), std::string::npos) << macros.out;
    EXPECT_NE(macros.out.find(" DW_MACRO_define_strx lineno : 0 macro : ONLY_B 2\n"), std::string::npos) << macros.out;
    RunResult dumped = tool("quirnel", dir, {"-W", file});
    EXPECT_EQ(dumped.status, 0);
    EXPECT_EQ(dumped.err, "");
  }
  // Each unit's addresses: its variable and its functions; nothing more.
  RunResult addr = tool("yorrick", dir, {"--debug-dump=addr", "p"});
  EXPECT_EQ(addr.status, 0);
  EXPECT_EQ(addr.err, "");
  const std::string text = addr.out;
  const size_t second = text.find("  For compilation unit at offset 0x", text.find("  For compilation unit") + 1);
  ASSERT_NE(second, std::string::npos) << text;
  auto entries = [](const std::string &part) {
    int n = 0;
    for (size_t at = part.find("\n\t"); at != std::string::npos; at = part.find("\n\t", at + 1)) ++n;
    return n - 1;  // the "Index Address" line
  };
  EXPECT_EQ(entries(text.substr(0, second)), 2) << text;  // alpha_value, alpha
  EXPECT_EQ(entries(text.substr(second)), 3) << text;     // beta_value, beta, _start
}

}  // namespace
