// An address-significance table whose entries name a section symbol: a function takes the
// address of a local label in .rodata, which the table names through the section's own
// symbol (as the compiler names a label it keeps out of the symbol table). Copies that drop
// the input's section symbols and write their own (stripping debugging information, unneeded
// or local symbols) keep the entry, renumbered to the copy's symbol for that section; an
// entry goes only with a symbol the copy leaves out. The object is assembled by quax, with
// the table's bytes written as the indexes quax gave the symbols.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

std::string sibling(const char *program) {
  std::string path = WENDRIX_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

constexpr std::uint32_t kSymtab = 2, kAddressSignificance = 0x6fff4c03, kSectionType = 3;

std::uint64_t get(const Bytes &b, std::uint64_t at, int size) {
  if (at + size > b.size()) throw std::runtime_error("read past the end of the file");
  std::uint64_t v = 0;
  for (int i = size; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

// A little-endian ELF64 object's symbols, each named as "section NAME" for a section symbol
// (by its section's name) or by its own name, and its address-significance table's entries
// by those names ("<bad N>" for an index past the symbol table); `has_table` says whether
// there was a table.
struct Table {
  std::vector<std::string> symbols;  // by index
  bool has_table = false;
  std::vector<std::string> named;
};

Table read_table(const Bytes &file) {
  Table out;
  const std::uint64_t shoff = get(file, 40, 8), shnum = get(file, 60, 2), shstrndx = get(file, 62, 2);
  auto field = [&](std::uint64_t index, std::uint64_t at, int size) { return get(file, shoff + index * 64 + at, size); };
  auto text_at = [&](std::uint64_t at) {
    std::string s;
    for (; at < file.size() && file[at] != 0; ++at) s += static_cast<char>(file[at]);
    return s;
  };
  auto section_name = [&](std::uint64_t index) { return text_at(field(shstrndx, 24, 8) + field(index, 0, 4)); };
  std::uint64_t symtab = 0, table = 0;
  for (std::uint64_t i = 1; i < shnum; ++i) {
    if (field(i, 4, 4) == kSymtab) symtab = i;
    if (field(i, 4, 4) == kAddressSignificance) table = i;
  }
  if (symtab != 0) {
    const std::uint64_t at = field(symtab, 24, 8), size = field(symtab, 32, 8);
    const std::uint64_t strings = field(field(symtab, 40, 4), 24, 8);
    for (std::uint64_t k = 0; k * 24 < size; ++k) {
      const std::uint64_t sym = at + k * 24;
      const bool section = (get(file, sym + 4, 1) & 0xf) == kSectionType;
      const std::uint64_t shndx = get(file, sym + 6, 2);
      out.symbols.push_back(section && shndx < shnum ? "section " + section_name(shndx)
                                                     : text_at(strings + get(file, sym, 4)));
    }
  }
  if (table != 0) {
    out.has_table = true;
    EXPECT_EQ(field(table, 40, 4), symtab) << "the table links to the symbol table";
    const std::uint64_t at = field(table, 24, 8), size = field(table, 32, 8);
    std::uint64_t value = 0;
    int shift = 0;
    for (std::uint64_t k = 0; k < size; ++k) {
      const std::uint8_t byte = static_cast<std::uint8_t>(get(file, at + k, 1));
      value |= std::uint64_t{byte & 0x7fu} << shift;
      shift += 7;
      if (byte & 0x80) continue;
      out.named.push_back(value != 0 && value < out.symbols.size() ? out.symbols[value]
                                                                    : "<bad " + std::to_string(value) + ">");
      value = 0;
      shift = 0;
    }
  }
  return out;
}

// get_a takes the address of .Lx in .rodata; the table names the section symbol of .rodata,
// .Lx and get_a, in that order. INDEXES is the table's bytes.
std::string source(const std::string &indexes) {
  return "\t.text\n\t.globl get_a\n\t.type get_a,@function\nget_a:\n\tlla a0, .Lx\n\tret\n"
         "\t.section .rodata,\"a\",@progbits\n.Lx:\n\t.word 12345\n"
         "\t.section .llvm_addrsig,\"e\",@0x6fff4c03\n\t.byte " +
         indexes + "\n";
}

const std::vector<std::string> kNamed = {"section .rodata", ".Lx", "get_a"};

class SectionSymbolSignificance : public ::testing::Test {
 protected:
  RunResult run(const std::string &program, const std::vector<std::string> &args) {
    return program_tests::run_program(program, args, dir_.path());
  }

  // a.o, its table naming kNamed; false after failing the test.
  bool assemble() {
    // Assembled once to learn the indexes quax gives the three symbols, then with them: the
    // table's bytes change, not its size, so the symbols keep their indexes.
    std::string indexes = "0, 0, 0";
    for (int pass = 0; pass < 2; ++pass) {
      dir_.write("a.s", source(indexes));
      RunResult r = run(sibling("quax"), {"-march=rv64gc", "-mabi=lp64d", "-o", "a.o", "a.s"});
      EXPECT_EQ(r.status, 0) << r.err;
      if (r.status != 0) return false;
      const Table t = read_table(read_file(dir_.path() + "/a.o"));
      indexes.clear();
      for (const std::string &name : kNamed) {
        size_t index = 0;
        while (index < t.symbols.size() && t.symbols[index] != name) ++index;
        EXPECT_LT(index, t.symbols.size()) << name;
        if (index == t.symbols.size()) return false;
        indexes += (indexes.empty() ? "" : ", ") + std::to_string(index);
      }
    }
    const Table input = read_table(read_file(dir_.path() + "/a.o"));
    EXPECT_EQ(input.named, kNamed);
    return input.named == kNamed;
  }

  ScratchDir dir_;
};

TEST_F(SectionSymbolSignificance, AnEntryGoesOnlyWithItsSymbol) {
  ASSERT_TRUE(assemble());
  struct Case {
    bool strip;  // strip rather than wendrix
    std::vector<std::string> options;
    std::vector<std::string> named;  // the copy's table
  };
  const std::vector<std::string> all = kNamed;
  const std::vector<Case> cases = {
      {false, {}, all},
      {true, {"-g"}, all},
      {true, {"--strip-debug"}, all},
      {true, {"-d"}, all},
      {true, {"-S"}, all},
      {true, {"--strip-unneeded"}, all},
      {false, {"-g"}, all},
      {false, {"--strip-debug"}, all},
      {false, {"--strip-unneeded"}, all},
      // Local symbols go, but .Lx stays: a relocation names it.
      {false, {"--discard-all"}, all},
      {false, {"--discard-locals"}, all},
      {true, {"-x"}, all},
      {true, {"-X"}, all},
      // The section keeps its symbol under its new name.
      {false, {"--rename-section", ".rodata=.ro"}, {"section .ro", ".Lx", "get_a"}},
      {false, {"-g", "--rename-section", ".rodata=.ro"}, {"section .ro", ".Lx", "get_a"}},
      // A symbol the copy leaves out takes its entry with it, and only that one.
      {false, {"--strip-symbol=get_a"}, {"section .rodata", ".Lx"}},
      {true, {"-g", "-N", "get_a"}, {"section .rodata", ".Lx"}},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string what = c.strip ? "strip" : "wendrix";
    for (const std::string &o : c.options) what += " " + o;
    SCOPED_TRACE(what);
    const std::string copy = "c" + std::to_string(n++) + ".o";
    std::vector<std::string> args = c.options;
    if (c.strip)
      args.insert(args.end(), {"-o", copy, "a.o"});
    else
      args.insert(args.end(), {"a.o", copy});
    RunResult r = run(c.strip ? STRIP_PATH : WENDRIX_PATH, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Table out = read_table(read_file(dir_.path() + "/" + copy));
    EXPECT_TRUE(out.has_table);
    EXPECT_EQ(out.named, c.named);
  }
}

}  // namespace
