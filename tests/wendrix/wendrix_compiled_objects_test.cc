// Objects the C and C++ compiler writes itself, with the address-significance table it adds
// by default, through every copier option that keeps or changes symbols or sections: each
// copy is made (status 0, nothing on standard error), its table names the symbols the input's
// named wherever the copy kept them, under their new indexes and linked to the new symbol
// table; a copy that writes no symbol table writes no table either. The suite's readers read
// every copy without a word, and a copy that keeps what a link needs links with zelk and runs
// under qemu as the original does. The compiler runs once per configuration for the whole
// binary; its absence fails every test with the package to install.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

std::string sibling(const char *program) {
  std::string path = WENDRIX_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

// Functions and data whose addresses are taken (a static function among them, which the
// table names through a local symbol). Each program exits with 42.
constexpr char kCSource[] =
    "static int f(int x) { return x + 1; }\n"
    "int twice(int x) { return 2 * x; }\n"
    "int (*table[2])(int) = {f, twice};\n"
    "static int counter;\n"
    "int *where = &counter;\n"
    "int g(int x) { return table[x & 1](x) + *where; }\n"
    "void _start(void) {\n"
    "  register long code __asm__(\"a0\") = g(41) - 40;\n"
    "  register long call __asm__(\"a7\") = 93;\n"
    "  __asm__ volatile(\"ecall\" : : \"r\"(code), \"r\"(call));\n"
    "  for (;;) {\n"
    "  }\n"
    "}\n";

// A class with a virtual function, an inline one and a template instance (each in a group of
// its own), and the addresses of a static and a template function taken.
constexpr char kCxxSource[] =
    "struct Shape {\n"
    "  virtual int area() const { return 0; }\n"
    "};\n"
    "struct Square : Shape {\n"
    "  int s;\n"
    "  explicit Square(int s) : s(s) {}\n"
    "  int area() const override { return s * s; }\n"
    "};\n"
    "static int three() { return 3; }\n"
    "int (*pick)() = three;\n"
    "template <typename T> int twice(T v) { return 2 * v; }\n"
    "int (*doubler)(int) = twice<int>;\n"
    "int compute(const Shape &shape) { return shape.area() + pick() + doubler(1); }\n"
    "extern \"C\" void _start() {\n"
    "  Square q(6);\n"
    "  register long code __asm__(\"a0\") = compute(q) + 1;\n"
    "  register long call __asm__(\"a7\") = 93;\n"
    "  __asm__ volatile(\"ecall\" : : \"r\"(code), \"r\"(call));\n"
    "  for (;;) {\n"
    "  }\n"
    "}\n";

constexpr std::uint32_t kAddressSignificance = 0x6fff4c03;
constexpr std::uint32_t kSymtab = 2;

std::uint64_t get(const Bytes &b, std::uint64_t at, int size) {
  if (at + size > b.size()) throw std::runtime_error("read past the end of the file");
  std::uint64_t v = 0;
  for (int i = size; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

// What a little-endian ELF64 object holds of symbols: the names in its symbol table, and the
// names its address-significance table gives, in order, with where the table links.
struct Significance {
  bool has_symtab = false;
  bool has_table = false;
  bool links_to_symtab = false;
  std::set<std::string> symbols;
  std::vector<std::string> named;  // "<bad N>" for an index the symbol table does not hold
};

Significance read_significance(const Bytes &file) {
  Significance out;
  const std::uint64_t shoff = get(file, 40, 8), shnum = get(file, 60, 2);
  auto field = [&](std::uint64_t index, std::uint64_t at, int size) { return get(file, shoff + index * 64 + at, size); };
  auto text_at = [&](std::uint64_t at) {
    std::string s;
    for (; at < file.size() && file[at] != 0; ++at) s += static_cast<char>(file[at]);
    return s;
  };
  std::uint64_t symtab = 0, table = 0;
  for (std::uint64_t i = 1; i < shnum; ++i) {
    if (field(i, 4, 4) == kSymtab) symtab = i;
    if (field(i, 4, 4) == kAddressSignificance) {
      EXPECT_EQ(table, 0u) << "two address-significance tables";
      table = i;
    }
  }
  std::vector<std::string> names;  // by index
  if (symtab != 0) {
    out.has_symtab = true;
    const std::uint64_t at = field(symtab, 24, 8), size = field(symtab, 32, 8);
    const std::uint64_t strings = field(field(symtab, 40, 4), 24, 8);
    for (std::uint64_t k = 0; k * 24 < size; ++k) {
      names.push_back(text_at(strings + get(file, at + k * 24, 4)));
      if (k != 0 && !names.back().empty()) out.symbols.insert(names.back());
    }
  }
  if (table != 0) {
    out.has_table = true;
    out.links_to_symtab = symtab != 0 && field(table, 40, 4) == symtab;
    const std::uint64_t at = field(table, 24, 8), size = field(table, 32, 8);
    std::uint64_t value = 0;
    int shift = 0;
    for (std::uint64_t k = 0; k < size; ++k) {
      std::uint8_t byte = static_cast<std::uint8_t>(get(file, at + k, 1));
      value |= std::uint64_t{byte & 0x7fu} << shift;
      shift += 7;
      if (byte & 0x80) continue;
      out.named.push_back(value != 0 && value < names.size() ? names[value] : "<bad " + std::to_string(value) + ">");
      value = 0;
      shift = 0;
    }
  }
  return out;
}

struct Config {
  const char *name;
  const char *source;
  const char *level;
};
const Config kConfigs[] = {
    {"c-O0", "t.c", "-O0"},
    {"c-O2", "t.c", "-O2"},
    {"cxx-O0", "t.cc", "-O0"},
    {"cxx-O2", "t.cc", "-O2"},
};

// What a copy's table is held to.
enum class Expect {
  kAll,      // the input's entries, every one
  kKept,     // the input's entries whose symbols the copy kept
  kNone,     // no table (and no symbol table)
  kDropped,  // no table: the options did not select it
};

struct Option {
  const char *what;
  bool strip;  // run strip rather than wendrix
  std::vector<std::string> args;
  Expect expect;
  bool links;            // the copy links and runs as the original
  std::string prefix;    // the copy names every symbol with this prefix
  std::map<std::string, std::string> renamed = {};  // and these under new names
};

const std::vector<Option> &options() {
  static const std::vector<Option> list = {
      {"copy", false, {}, Expect::kAll, true, ""},
      {"strip", true, {}, Expect::kNone, false, ""},
      {"strip -s", true, {"-s"}, Expect::kNone, false, ""},
      {"wendrix --strip-all", false, {"--strip-all"}, Expect::kNone, false, ""},
      {"strip -g", true, {"-g"}, Expect::kAll, true, ""},
      {"wendrix -g", false, {"-g"}, Expect::kAll, true, ""},
      {"strip --strip-unneeded", true, {"--strip-unneeded"}, Expect::kKept, true, ""},
      {"wendrix --discard-all", false, {"--discard-all"}, Expect::kKept, true, ""},
      {"strip --only-keep-debug", true, {"--only-keep-debug"}, Expect::kAll, false, ""},
      {"-R .comment", false, {"-R", ".comment"}, Expect::kAll, true, ""},
      {"-j .text*", false, {"-j", ".text*", "-j", ".data*", "-j", ".sdata*", "-j", ".bss*", "-j", ".sbss*"},
       Expect::kDropped, false, ""},
      {"--localize-symbol", false, {"--localize-symbol=where", "--localize-symbol=pick"}, Expect::kAll, true, ""},
      {"--globalize-symbol", false, {"--globalize-symbol=f", "--globalize-symbol=_ZL5threev"}, Expect::kAll, true,
       ""},
      {"--weaken", false, {"--weaken"}, Expect::kAll, true, ""},
      {"-W", false, {"-W", "twice", "-W", "doubler"}, Expect::kAll, true, ""},
      {"--keep-global-symbol", false, {"--keep-global-symbol=_start"}, Expect::kAll, true, ""},
      {"--add-symbol", false,
       {"--add-symbol", "added=.text:0,global", "--add-symbol", "other=0x10,local"}, Expect::kAll, true, ""},
      {"--redefine-sym", false,
       {"--redefine-sym", "twice=double_it", "--redefine-sym", "_ZL5threev=three_"}, Expect::kAll, true, "",
       {{"twice", "double_it"}, {"_ZL5threev", "three_"}}},
      {"--prefix-symbols", false, {"--prefix-symbols=p_"}, Expect::kAll, false, "p_"},
      {"--prefix-alloc-sections", false, {"--prefix-alloc-sections=.p"}, Expect::kAll, false, ""},
      {"--strip-all -K", true, {"-s", "-K", "twice", "-K", "_Z5twiceIiEiT_"}, Expect::kKept, false, ""},
  };
  return list;
}

class CompiledObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    clang_ = program_tests::find_on_path("clang");
    if (clang_.empty()) return;
    dir_->write("t.c", std::string(kCSource));
    dir_->write("t.cc", std::string(kCxxSource));
    for (const Config &c : kConfigs) {
      compiled_[c.name] = program_tests::run_program(
          clang_,
          {"--target=riscv64-linux-gnu", "-march=rv64gc", "-mabi=lp64d", c.level, "-fno-rtti", "-fno-exceptions",
           "-c", c.source, "-o", std::string(c.name) + ".o"},
          dir_->path(), "clang");
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // The object of a configuration, or false after failing the test.
  bool compiled(const Config &c) {
    if (clang_.empty()) {
      ADD_FAILURE() << "clang is missing (install clang; scripts/deps.sh does)";
      return false;
    }
    const RunResult &r = compiled_[c.name];
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  }

  RunResult run(const std::string &program, const std::vector<std::string> &args) {
    return program_tests::run_program(program, args, dir_->path());
  }

  // The suite's readers read a copy without a word (but sylvo's of a copy without symbols).
  void read_back(const std::string &file, bool symbols = true) {
    struct Reader {
      const char *program;
      std::vector<std::string> args;
    };
    for (const Reader &reader : {Reader{"yorrick", {"-a", "-W"}}, Reader{"quirnel", {"-d", "-r", "-t", "-h"}},
                                 Reader{"sylvo", {"-a"}}}) {
      std::vector<std::string> args = reader.args;
      args.push_back(file);
      RunResult r = run(sibling(reader.program), args);
      EXPECT_EQ(r.status, 0) << reader.program << " " << file << "\n" << r.err;
      std::string said = symbols || std::string(reader.program) != "sylvo" ? "" : "sylvo: " + file + ": no symbols\n";
      EXPECT_EQ(r.err, said) << reader.program << " " << file;
    }
  }

  // Links the object with zelk and runs it: it exits with 42.
  void link_and_run(const std::string &object) {
    const std::string program = object + ".prog";
    RunResult r = run(sibling("zelk"), {"-m", "elf64lriscv", "-o", program, object});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string qemu = program_tests::find_on_path("qemu-riscv64");
    if (qemu.empty()) {
      const char *ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") ADD_FAILURE() << "qemu-riscv64 is missing (install qemu-user)";
      return;
    }
    r = program_tests::run_program(qemu, {"./" + program}, dir_->path(), "qemu-riscv64");
    EXPECT_EQ(r.status, 42) << object << "\n" << r.err;
  }

  // The table of a copy against its input's, as `option` is held to.
  void check_copy(const Significance &input, const std::string &copy, const Option &option) {
    Significance out = read_significance(read_file(dir_->path() + "/" + copy));
    if (option.expect == Expect::kNone) {
      EXPECT_FALSE(out.has_symtab);
      EXPECT_FALSE(out.has_table);
      return;
    }
    ASSERT_TRUE(out.has_symtab);
    if (option.expect == Expect::kDropped) {
      EXPECT_FALSE(out.has_table);
      return;
    }
    // A table left without entries may go or stay; one with entries links to the symbols.
    if (out.has_table) {
      EXPECT_TRUE(out.links_to_symtab);
    }
    std::vector<std::string> expected;
    for (const std::string &name : input.named) {
      auto to = option.renamed.find(name);
      std::string renamed = option.prefix + (to != option.renamed.end() ? to->second : name);
      if (option.expect == Expect::kAll || out.symbols.count(renamed) != 0) expected.push_back(renamed);
    }
    if (option.expect == Expect::kAll) {
      EXPECT_TRUE(out.has_table);
    }
    EXPECT_EQ(out.named, expected);
  }

  static std::unique_ptr<ScratchDir> dir_;
  static std::string clang_;
  static std::map<std::string, RunResult> compiled_;
};

std::unique_ptr<ScratchDir> CompiledObjects::dir_;
std::string CompiledObjects::clang_;
std::map<std::string, RunResult> CompiledObjects::compiled_;

TEST_F(CompiledObjects, EveryCopyKeepsTheAddressSignificanceTableRenumbered) {
  for (const Config &c : kConfigs) {
    SCOPED_TRACE(c.name);
    if (!compiled(c)) continue;
    const std::string object = std::string(c.name) + ".o";
    Significance input = read_significance(read_file(dir_->path() + "/" + object));
    ASSERT_TRUE(input.has_table);
    ASSERT_FALSE(input.named.empty());
    link_and_run(object);
    int n = 0;
    for (const Option &option : options()) {
      SCOPED_TRACE(option.what);
      const std::string copy = std::string(c.name) + "-" + std::to_string(n++) + ".o";
      std::vector<std::string> args = option.args;
      if (option.strip)
        args.insert(args.end(), {"-o", copy, object});
      else
        args.insert(args.end(), {object, copy});
      RunResult r = run(option.strip ? STRIP_PATH : WENDRIX_PATH, args);
      EXPECT_EQ(r.err, "");
      ASSERT_EQ(r.status, 0);
      check_copy(input, copy, option);
      read_back(copy, option.expect != Expect::kNone);
      if (option.links) link_and_run(copy);
    }
  }
}

// An archive of such objects, stripped in place and copied: each member as its object alone.
TEST_F(CompiledObjects, ArchivesOfThemAreStrippedAndCopied) {
  std::vector<std::string> members;
  std::map<std::string, Significance> inputs;
  for (const Config &c : kConfigs) {
    if (!compiled(c)) return;
    members.push_back(std::string(c.name) + ".o");
    inputs[members.back()] = read_significance(read_file(dir_->path() + "/" + members.back()));
  }
  struct Row {
    bool strip;
    std::vector<std::string> args;
    Expect expect;
  };
  const Row rows[] = {
      {true, {}, Expect::kNone},
      {true, {"-g"}, Expect::kAll},
      {true, {"--strip-unneeded"}, Expect::kKept},
      {false, {}, Expect::kAll},
      {false, {"--strip-all"}, Expect::kNone},
  };
  int n = 0;
  for (const Row &row : rows) {
    const std::string name = "lib" + std::to_string(n++);
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"rc", name + ".a"};
    args.insert(args.end(), members.begin(), members.end());
    RunResult r = run(sibling("hoddle"), args);
    ASSERT_EQ(r.status, 0) << r.err;
    args = row.args;
    if (row.strip) {
      args.push_back(name + ".a");
    } else {
      args.insert(args.end(), {name + ".a", name + "-copy.a"});
    }
    r = run(row.strip ? STRIP_PATH : WENDRIX_PATH, args);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    const std::string archive = row.strip ? name + ".a" : name + "-copy.a";
    if (row.expect != Expect::kNone) read_back(archive);
    const std::string folder = dir_->path() + "/" + name + ".d";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    r = program_tests::run_program(sibling("hoddle"), {"x", "../" + archive}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &member : members) {
      SCOPED_TRACE(member);
      Option option{"", false, {}, row.expect, false, ""};
      check_copy(inputs[member], name + ".d/" + member, option);
    }
  }
}

// A table made by hand with entries no symbol answers to: index 0, one past the symbol
// table, and a last entry cut short. The copy keeps the entries that name symbols, under
// their new indexes (the copy puts the section symbols first), and drops the others.
TEST(AddressSignificance, EntriesThatNameNoSymbolAreDropped) {
  ScratchDir dir;
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, Bytes(16, 0), 0, 4);
  // The symbol table comes after the sections added here: .text, the table, so index 3.
  unsigned table = b.add_section(".sig", kAddressSignificance, 0x80000000 /* SHF_EXCLUDE */,
                                 Bytes{3, 0, 99, 1, 0x85, 0x80, 0x80}, 0, 1);
  b.set_link(table, 3, 0, 0);
  b.add_symbol({"one", 0, 4, ef::STB_LOCAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"two", 4, 4, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"three", 8, 4, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  dir.write("in.o", b.build());
  Significance input = read_significance(read_file(dir.path() + "/in.o"));
  EXPECT_EQ(input.named, (std::vector<std::string>{"three", "<bad 0>", "<bad 99>", "one"}));
  for (const std::string &program : {std::string(WENDRIX_PATH), std::string(STRIP_PATH)}) {
    SCOPED_TRACE(program);
    std::vector<std::string> args = {"in.o", "out.o"};
    if (program == STRIP_PATH) args = {"-g", "-o", "out.o", "in.o"};
    RunResult r = program_tests::run_program(program, args, dir.path());
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.status, 0);
    Significance out = read_significance(read_file(dir.path() + "/out.o"));
    EXPECT_TRUE(out.links_to_symtab);
    EXPECT_EQ(out.named, (std::vector<std::string>{"three", "one"}));
  }
}

}  // namespace
