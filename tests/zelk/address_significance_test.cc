// Objects the C compiler writes itself carry, by default, an address-significance table: the
// numbers, in the object's own symbol table, of the symbols whose addresses the program
// compares, so that a link folding identical functions leaves those apart. A relocatable link
// renumbers the symbols; whatever table its output carries must name, through the output's
// symbol table, every symbol the inputs' tables named that the output still holds, and
// nothing else (no table at all says that any address may matter). A final link writes no
// such table. Other sections marked for exclusion stay in a relocatable link's output and
// leave a final link's. Every output is read back by the suite's readers, and linked with the
// C library and run under qemu, where two functions with the same code must still compare
// different.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using zelk_tests::get_le;
using zelk_tests::RunResult;
using zelk_tests::ScratchDir;

constexpr uint32_t kAddressSignificance = 0x6fff4c03;
constexpr uint32_t kSymtab = 2;
constexpr uint64_t kExcludeFlag = 0x80000000;

const std::string kLibDir = "/usr/riscv64-linux-gnu/lib";
const std::string kGccDir = "/usr/lib/gcc-cross/riscv64-linux-gnu/12";

// One object takes the address of f1 and of a static function; the other those of f2 and of
// two static functions. f1 and f2 have the same code, and so have g1 and g2, yet each pair
// compares different. A section marked for exclusion rides along.
constexpr char kFirst[] =
    "int f1(int x) { return x + 1; }\n"
    "int f2(int x) { return x + 1; }\n"
    "static int s1(int x) { return x * 3; }\n"
    "int (*volatile first_table[2])(int) = {f1, s1};\n"
    "int (*pick(int k))(int) { return first_table[k & 1]; }\n"
    "__asm__(\".section .held_back,\\\"e\\\"\\n.byte 1, 2, 3\\n.previous\");\n";
constexpr char kSecond[] =
    "#include <stdio.h>\n"
    "int f2(int);\n"
    "int (*pick(int))(int);\n"
    "static int g1(int x) { return x + 7; }\n"
    "static int g2(int x) { return x + 7; }\n"
    "int main(void) {\n"
    "  int (*p)(int) = pick(0);\n"
    "  int (*volatile q)(int) = f2;\n"
    "  int (*volatile r)(int) = g1, (*volatile t)(int) = g2;\n"
    "  printf(\"%d %d %d %d %d\\n\", p != q, p(1), r != t, r(1) + t(2), pick(1)(2));\n"
    "  return 0;\n"
    "}\n";
constexpr char kExpectedRun[] = "1 2 1 17 6\n";

// What a little-endian ELF64 file holds of address significance: its symbol names by index,
// and each table with the names its entries give through the symbol table it links to.
struct Table {
  bool links_to_symtab = false;
  std::vector<std::string> named;  // "<bad N>" for a number the symbol table does not hold
};
struct Significance {
  std::set<std::string> symbols;  // the named symbols of the symbol table
  std::vector<Table> tables;
  std::vector<std::pair<std::string, uint64_t>> excluded;  // other sections with SHF_EXCLUDE, and their sizes
};

Significance read_significance(const std::string &file) {
  Significance out;
  const uint64_t shoff = get_le(file, 40, 8), shnum = get_le(file, 60, 2), shstrndx = get_le(file, 62, 2);
  auto field = [&](uint64_t index, uint64_t at, int size) { return get_le(file, shoff + index * 64 + at, size); };
  auto text_at = [&](uint64_t at) {
    std::string s;
    for (; at < file.size() && file[at] != 0; ++at) s += file[at];
    return s;
  };
  uint64_t symtab = 0;
  for (uint64_t i = 1; i < shnum; ++i)
    if (field(i, 4, 4) == kSymtab) symtab = i;
  std::vector<std::string> names;
  if (symtab != 0) {
    const uint64_t at = field(symtab, 24, 8), size = field(symtab, 32, 8);
    const uint64_t strings = field(field(symtab, 40, 4), 24, 8);
    for (uint64_t k = 0; k * 24 < size; ++k) {
      names.push_back(text_at(strings + get_le(file, at + k * 24, 4)));
      if (k != 0 && !names.back().empty()) out.symbols.insert(names.back());
    }
  }
  for (uint64_t i = 1; i < shnum; ++i) {
    if (field(i, 4, 4) != kAddressSignificance) {
      if (field(i, 8, 8) & kExcludeFlag)
        out.excluded.emplace_back(text_at(field(shstrndx, 24, 8) + field(i, 0, 4)), field(i, 32, 8));
      continue;
    }
    Table table;
    table.links_to_symtab = symtab != 0 && field(i, 40, 4) == symtab;
    const uint64_t at = field(i, 24, 8), size = field(i, 32, 8);
    uint64_t value = 0;
    int shift = 0;
    for (uint64_t k = 0; k < size; ++k) {
      const uint8_t byte = static_cast<uint8_t>(get_le(file, at + k, 1));
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      shift += 7;
      if (byte & 0x80) continue;
      const bool good = table.links_to_symtab && value != 0 && value < names.size() && !names[value].empty();
      table.named.push_back(good ? names[value] : "<bad " + std::to_string(value) + ">");
      value = 0;
      shift = 0;
    }
    out.tables.push_back(table);
  }
  return out;
}

class LinkedAddressSignificance : public ::testing::Test {
 protected:
  ScratchDir dir_;

  // Compiles both sources into first.o and second.o; false after failing the test.
  bool compile() {
    const std::string clang = zelk_tests::find_on_path("clang");
    if (clang.empty()) {
      ADD_FAILURE() << "clang is missing (install clang; scripts/deps.sh does)";
      return false;
    }
    for (const std::string &need : {kLibDir + "/libc.a", kLibDir + "/crt1.o", kGccDir + "/libgcc.a",
                                     kGccDir + "/crtbeginT.o"})
      if (!zelk_tests::exists(need)) {
        ADD_FAILURE() << "missing " << need << " (install the riscv64 cross C library; scripts/deps.sh does)";
        return false;
      }
    dir_.write("first.c", kFirst);
    dir_.write("second.c", kSecond);
    for (const char *stem : {"first", "second"}) {
      RunResult r = program_tests::run_program(
          clang,
          {"--target=riscv64-linux-gnu", "-march=rv64gc", "-mabi=lp64d", "-O2", "-c", std::string(stem) + ".c",
           "-o", std::string(stem) + ".o", "--sysroot=/usr/riscv64-linux-gnu"},
          dir_.path(), "clang");
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status != 0) return false;
    }
    return true;
  }

  Significance significance(const std::string &name) {
    return read_significance(zelk_tests::read_file(dir_.path() + "/" + name));
  }

  // The suite's readers read the file without a word.
  void read_back(const std::string &name) {
    for (const auto &[program, options] : {std::pair<std::string, std::string>{"yorrick", "-aW"}, {"sylvo", "-a"}}) {
      RunResult r = zelk_tests::tool(program, dir_, {options, name});
      EXPECT_EQ(r.status, 0) << program << " " << name << "\n" << r.err;
      EXPECT_EQ(r.err, "") << program << " " << name;
    }
  }

  // Links the objects statically with the C library and runs the program.
  void link_and_run(const std::string &program, const std::vector<std::string> &objects) {
    std::vector<std::string> args = {"-m", "elf64lriscv", "-static", "-o", program,
                                     kLibDir + "/crt1.o", kLibDir + "/crti.o", kGccDir + "/crtbeginT.o"};
    args.insert(args.end(), objects.begin(), objects.end());
    args.insert(args.end(), {"--start-group", kLibDir + "/libc.a", kGccDir + "/libgcc.a", kGccDir + "/libgcc_eh.a",
                             "--end-group", kGccDir + "/crtend.o", kLibDir + "/crtn.o"});
    RunResult r = zelk_tests::zelk(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Significance linked = significance(program);
    EXPECT_TRUE(linked.tables.empty()) << program << " carries an address-significance table";
    for (const auto &[name, size] : linked.excluded) ADD_FAILURE() << program << " carries " << name;
    RunResult run;
    if (!zelk_tests::run_riscv(dir_, program, 64, &run)) return;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kExpectedRun) << program;
  }
};

TEST_F(LinkedAddressSignificance, RelocatableLinksNameNoWrongSymbol) {
  if (!compile()) return;
  // The inputs each carry a table naming the functions whose addresses they take.
  std::set<std::string> significant;
  for (const char *object : {"first.o", "second.o"}) {
    const Significance in = significance(object);
    ASSERT_EQ(in.tables.size(), 1u) << object;
    ASSERT_TRUE(in.tables[0].links_to_symtab) << object;
    ASSERT_FALSE(in.tables[0].named.empty()) << object;
    significant.insert(in.tables[0].named.begin(), in.tables[0].named.end());
  }
  for (const char *name : {"f1", "s1", "f2", "g1", "g2"}) EXPECT_EQ(significant.count(name), 1u) << name;

  struct Row {
    const char *what;
    std::vector<std::string> options;
    bool reversed = false;  // the second object first
  };
  const std::vector<Row> rows = {
      {"plain", {}},
      {"inputs reversed", {}, true},
      {"--gc-sections", {"--gc-sections", "-u", "main"}},
      {"--discard-all", {"--discard-all"}},
      {"-x", {"-x"}},
      {"-X", {"-X"}},
      {"--strip-debug", {"-S"}},
      // A relocatable link keeps the symbols its relocations name even under -s.
      {"-s", {"-s"}},
  };
  int n = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string out = "r" + std::to_string(n++) + ".o";
    std::vector<std::string> args = {"-m", "elf64lriscv", "-r", "-o", out};
    args.insert(args.end(), row.options.begin(), row.options.end());
    if (row.reversed)
      args.insert(args.end(), {"second.o", "first.o"});
    else
      args.insert(args.end(), {"first.o", "second.o"});
    RunResult r = zelk_tests::zelk(dir_, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Significance got = significance(out);
    // Whatever table there is names symbols of the output only, and every significant one
    // the output still holds.
    for (const Table &table : got.tables) {
      EXPECT_TRUE(table.links_to_symtab);
      std::set<std::string> named(table.named.begin(), table.named.end());
      for (const std::string &name : table.named) {
        EXPECT_EQ(got.symbols.count(name), 1u) << name;
      }
      for (const std::string &name : significant) {
        if (got.symbols.count(name) != 0) {
          EXPECT_EQ(named.count(name), 1u) << name << " is not named";
        }
      }
    }
    EXPECT_LE(got.tables.size(), 1u);
    // The other excluded section is kept whole for the link that comes next.
    EXPECT_EQ(got.excluded, (std::vector<std::pair<std::string, uint64_t>>{{".held_back", 3}}));
    read_back(out);
    link_and_run(out + ".prog", {out});
  }
}

// A final link of the compiler's objects writes neither their tables nor the other excluded
// section.
TEST_F(LinkedAddressSignificance, FinalLinksWriteNoTable) {
  if (!compile()) return;
  link_and_run("direct", {"first.o", "second.o"});
  // With the relocations kept in the program too.
  RunResult r = zelk_tests::zelk(dir_, {"-m", "elf64lriscv", "-r", "-o", "both.o", "first.o", "second.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  link_and_run("through", {"both.o", "--emit-relocs"});
}

// A table that is not marked for exclusion (made by hand) is left out all the same, by a
// final link and by a relocatable one: its numbers are the input's either way.
TEST(HandMadeAddressSignificance, UnmarkedTableIsLeftOut) {
  ScratchDir dir;
  const std::string source = std::string(zelk_tests::kExitSource) +
                             "\t.section .hand_made,\"\",@0x6fff4c03\n\t.byte 1, 2\n";
  if (!zelk_tests::assemble(dir, "hand.o", source)) return;
  const Significance in = read_significance(zelk_tests::read_file(dir.path() + "/hand.o"));
  ASSERT_EQ(in.tables.size(), 1u);
  for (const bool relocatable : {false, true}) {
    const std::string out = relocatable ? "partial.o" : "final";
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", out, "hand.o"};
    if (relocatable) args.push_back("-r");
    RunResult r = zelk_tests::zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_significance(zelk_tests::read_file(dir.path() + "/" + out)).tables.empty()) << out;
  }
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "final", 64, &run)) return;
  EXPECT_EQ(run.status, 42) << run.err;
}

}  // namespace
