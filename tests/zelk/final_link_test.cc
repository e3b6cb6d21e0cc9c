// What the final link writes, seen from the command line: a two-object program that runs
// under qemu in both word sizes, stripped or not; a relocatable link whose symbol table and
// kept relocations are in order and that links again; kept relocations of -q at run-time
// offsets; relocation overflows reported and the link failed without touching the old
// output; and the import library of --out-implib.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::assemble32;
using zelk_tests::tool;
using zelk_tests::zelk;

const char *const kA =
    "  .text\n"
    "  .globl _start\n"
    "_start:\n"
    "  call print\n"
    "  li a0, 42\n"
    "  li a7, 93\n"
    "  ecall\n"
    "  .section .rodata.str1.1,\"aMS\",@progbits,1\n"
    "m1:\n"
    "  .string \"world\\n\"\n";

const char *const kB =
    "  .text\n"
    "  .globl print\n"
    "print:\n"
    "  .option push\n"
    "  .option norelax\n"
    "  lui a1, %hi(msg)\n"
    "  addi a1, a1, %lo(msg)\n"
    "  .option pop\n"
    "  li a0, 1\n"
    "  li a2, 13\n"
    "  li a7, 64\n"
    "  ecall\n"
    "  ret\n"
    "  .section .rodata.str1.1,\"aMS\",@progbits,1\n"
    "msg:\n"
    "  .string \"hello, world\\n\"\n";

struct SymbolLine {
  unsigned number = 0;
  uint64_t value = 0;
  std::string type, bind, index, name;
};

// The lines of `yorrick -s` for .symtab.
std::vector<SymbolLine> symbol_lines(const ScratchDir &dir, const std::string &file) {
  RunResult r = tool("yorrick", dir, {"-s", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<SymbolLine> out;
  const std::regex line(R"(^\s*(\d+): ([0-9a-f]+)\s+\d+\s+(\w+)\s+(\w+)\s+\w+\s+(\S+) ?(.*)$)");
  std::istringstream in(r.out);
  std::string text;
  bool in_symtab = false;
  while (std::getline(in, text)) {
    if (text.find("Symbol table '.symtab'") != std::string::npos) in_symtab = true;
    else if (text.find("Symbol table") != std::string::npos) in_symtab = false;
    std::smatch m;
    if (!in_symtab || !std::regex_match(text, m, line)) continue;
    SymbolLine s;
    s.number = static_cast<unsigned>(std::stoul(m[1]));
    s.value = std::stoull(m[2], nullptr, 16);
    s.type = m[3];
    s.bind = m[4];
    s.index = m[5];
    s.name = m[6];
    out.push_back(s);
  }
  return out;
}

struct RelocLine {
  uint64_t offset = 0;
  std::string type, symbol;
};

// The lines of `yorrick -r` for one relocation section.
std::vector<RelocLine> reloc_lines(const ScratchDir &dir, const std::string &file, const std::string &section) {
  RunResult r = tool("yorrick", dir, {"-r", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<RelocLine> out;
  const std::regex line(R"(^([0-9a-f]{8,16})\s+[0-9a-f]+\s+(R_RISCV_\w+)\s*([0-9a-f]*)\s*(\S*).*$)");
  std::istringstream in(r.out);
  std::string text;
  bool inside = false;
  while (std::getline(in, text)) {
    if (text.find("Relocation section") != std::string::npos) inside = text.find("'" + section + "'") != std::string::npos;
    std::smatch m;
    if (!inside || !std::regex_match(text, m, line)) continue;
    out.push_back({std::stoull(m[1], nullptr, 16), m[2], m[4]});
  }
  return out;
}

bool has_section(const ScratchDir &dir, const std::string &file, const std::string &name) {
  RunResult r = tool("yorrick", dir, {"-S", file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.find(" " + name + " ") != std::string::npos;
}

class FinalLinkProgram : public ::testing::TestWithParam<int> {
 protected:
  bool make_inputs(const ScratchDir &dir) {
    if (GetParam() == 32) return assemble32(dir, "a.o", kA) && assemble32(dir, "b.o", kB);
    return assemble(dir, "a.o", kA) && assemble(dir, "b.o", kB);
  }
  std::vector<std::string> emulation() const {
    return GetParam() == 32 ? std::vector<std::string>{} : std::vector<std::string>{"-m", "elf64lriscv"};
  }
  std::vector<std::string> args(std::initializer_list<std::string> more) const {
    std::vector<std::string> a = emulation();
    a.insert(a.end(), more);
    return a;
  }
};

// The program prints and exits 42; -s leaves out .symtab and .strtab and runs the same.
TEST_P(FinalLinkProgram, HelloWorldRunsStrippedOrNot) {
  ScratchDir dir;
  ASSERT_TRUE(make_inputs(dir));
  for (bool strip : {false, true}) {
    std::vector<std::string> a = strip ? args({"-s", "-o", "p", "a.o", "b.o"}) : args({"-o", "p", "a.o", "b.o"});
    RunResult link = zelk(dir, a);
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(has_section(dir, "p", ".symtab"), !strip);
    EXPECT_EQ(has_section(dir, "p", ".strtab"), !strip);
    RunResult run;
    if (!zelk_tests::run_riscv(dir, "p", GetParam(), &run)) return;
    EXPECT_EQ(run.out, "hello, world\n");
    EXPECT_EQ(run.status, 42);
  }
}

// -r: null symbol, section symbols (value 0), each input's FILE symbol then its locals, the
// globals from sh_info on; .rela.text ascending with b.o's relocations after a.o's code, the
// call's CALL before its RELAX; the result links and runs.
TEST_P(FinalLinkProgram, RelocatableOutputLinksAgain) {
  ScratchDir dir;
  ASSERT_TRUE(make_inputs(dir));
  RunResult r = zelk(dir, args({"-r", "-o", "ab.o", "a.o", "b.o"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<SymbolLine> syms = symbol_lines(dir, "ab.o");
  ASSERT_GE(syms.size(), 8u);
  EXPECT_EQ(syms[0].type, "NOTYPE");
  EXPECT_EQ(syms[0].index, "UND");
  size_t i = 1;
  while (i < syms.size() && syms[i].type == "SECTION") {
    EXPECT_EQ(syms[i].value, 0u);
    ++i;
  }
  EXPECT_GE(i, 3u);
  std::vector<std::string> rest;
  for (; i < syms.size(); ++i) rest.push_back(syms[i].type + " " + syms[i].bind + " " + syms[i].name);
  const std::vector<std::string> want = {"FILE LOCAL a.o", "NOTYPE LOCAL m1", "FILE LOCAL b.o", "NOTYPE LOCAL msg",
                                         "NOTYPE GLOBAL print", "NOTYPE GLOBAL _start"};
  ASSERT_EQ(rest.size(), want.size());
  for (const std::string &w : want) EXPECT_NE(std::find(rest.begin(), rest.end(), w), rest.end()) << w;
  EXPECT_EQ(rest[0], "FILE LOCAL a.o");
  EXPECT_EQ(rest[1], "NOTYPE LOCAL m1");
  EXPECT_EQ(rest[2], "FILE LOCAL b.o");
  EXPECT_EQ(rest[3], "NOTYPE LOCAL msg");

  // sh_info of .symtab: the first global.
  RunResult sections = tool("yorrick", dir, {"-S", "-W", "ab.o"});
  const std::regex symtab_line(R"(\.symtab\s+SYMTAB\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+(\d+)\s+(\d+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(sections.out, m, symtab_line)) << sections.out;
  const unsigned first_global = static_cast<unsigned>(std::stoul(m[2]));
  ASSERT_LT(first_global, syms.size());
  EXPECT_EQ(syms[first_global].bind, "GLOBAL");
  EXPECT_EQ(syms[first_global - 1].bind, "LOCAL");

  const std::vector<RelocLine> rela = reloc_lines(dir, "ab.o", ".rela.text");
  ASSERT_GE(rela.size(), 4u);
  for (size_t k = 1; k < rela.size(); ++k) EXPECT_LE(rela[k - 1].offset, rela[k].offset);
  EXPECT_EQ(rela[0].offset, 0u);
  EXPECT_TRUE(rela[0].type == "R_RISCV_CALL" || rela[0].type == "R_RISCV_CALL_PLT") << rela[0].type;
  EXPECT_EQ(rela[0].symbol, "print");
  EXPECT_EQ(rela[1].offset, 0u);
  EXPECT_EQ(rela[1].type, "R_RISCV_RELAX");
  EXPECT_GT(rela.back().offset, 0x10u);  // b.o's relocations after a.o's code

  r = zelk(dir, args({"-o", "p", "ab.o"}));
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "p", GetParam(), &run)) return;
  EXPECT_EQ(run.out, "hello, world\n");
  EXPECT_EQ(run.status, 42);
}

// -q: the relocations stay, at run-time offsets.
TEST_P(FinalLinkProgram, EmitRelocationsAtRunTimeOffsets) {
  ScratchDir dir;
  ASSERT_TRUE(make_inputs(dir));
  RunResult r = zelk(dir, args({"-q", "-o", "p", "a.o", "b.o"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<RelocLine> rela = reloc_lines(dir, "p", ".rela.text");
  ASSERT_FALSE(rela.empty());
  for (const RelocLine &l : rela) EXPECT_GE(l.offset, 0x10000u);
  for (size_t k = 1; k < rela.size(); ++k) EXPECT_LE(rela[k - 1].offset, rela[k].offset);
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "p", GetParam(), &run)) return;
  EXPECT_EQ(run.out, "hello, world\n");
  EXPECT_EQ(run.status, 42);
}

// -q keeps relocations that name symbols of an output section the link drops because it
// is empty: the symbols, the local one too, stay at their addresses in the neighbouring
// section (.data here), which the readers take as any other symbol.
TEST_P(FinalLinkProgram, EmitRelocationsNameSymbolsOfADroppedSection) {
  ScratchDir dir;
  const std::string source =
      "  .text\n  .globl _start\n_start:\n  .option norelax\n"
      "  lui a0, %hi(L)\n  addi a0, a0, %lo(L)\n  lui a1, %hi(G)\n  addi a1, a1, %lo(G)\n"
      "  sub a0, a0, a1\n  addi a0, a0, 42\n  li a7, 93\n  ecall\n"
      "  .data\n  .word 1\n  .section .empty,\"aw\"\nL:\n  .globl G\nG:\n";
  ASSERT_TRUE(GetParam() == 32 ? assemble32(dir, "e.o", source) : assemble(dir, "e.o", source));
  RunResult r = zelk(dir, args({"-q", "-o", "p", "e.o"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(has_section(dir, "p", ".empty"));
  const std::vector<SymbolLine> symbols = symbol_lines(dir, "p");
  std::map<std::string, SymbolLine> by_name;
  for (const SymbolLine &s : symbols) by_name[s.name] = s;
  ASSERT_TRUE(by_name.count("L") && by_name.count("G") && by_name.count("_edata"));
  // The section symbol of .data gives its index and address; .data holds one word.
  std::string data_index;
  uint64_t data_address = 0;
  for (const SymbolLine &s : symbols)
    if (s.type == "SECTION" && s.value != 0 && s.value != by_name["_start"].value) {
      data_index = s.index;
      data_address = s.value;
    }
  for (const char *name : {"L", "G"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(by_name[name].index, data_index);
    EXPECT_EQ(by_name[name].value, data_address + 4);
  }
  EXPECT_EQ(by_name["L"].bind, "LOCAL");
  const std::vector<RelocLine> rela = reloc_lines(dir, "p", ".rela.text");
  std::vector<std::string> named;
  for (const RelocLine &l : rela) named.push_back(l.type + " " + l.symbol);
  EXPECT_EQ(named, (std::vector<std::string>{"R_RISCV_HI20 L", "R_RISCV_LO12_I L", "R_RISCV_HI20 G",
                                             "R_RISCV_LO12_I G"}));
  RunResult q = tool("quirnel", dir, {"-r", "p"});
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.err, "");
  EXPECT_NE(q.out.find(" R_RISCV_HI20      L\n"), std::string::npos) << q.out;
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "p", GetParam(), &run)) return;
  EXPECT_EQ(run.status, 42);
}

INSTANTIATE_TEST_SUITE_P(WordSizes, FinalLinkProgram, ::testing::Values(32, 64));

// Twelve jumps out of range: ten reports, the notice about the rest, status 1, the existing
// output untouched and no temporary left behind.
TEST(FinalLinkProgramErrors, OverflowsFailTheLink) {
  ScratchDir dir;
  std::string source = "  .text\n  .globl _start\n_start:\n";
  for (int i = 0; i < 12; ++i) source += "  jal far\n";
  ASSERT_TRUE(assemble(dir, "p.o", source));
  ASSERT_TRUE(assemble(dir, "f.o", "  .globl far\n  .set far, 0x40000000\n"));
  dir.write("p", "existing");
  const std::vector<std::string> before = zelk_tests::directory_entries(dir.path());
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "--no-relax", "-o", "p", "p.o", "f.o"});
  EXPECT_EQ(r.status, 1);
  size_t reports = 0;
  for (size_t at = r.err.find("relocation truncated to fit"); at != std::string::npos;
       at = r.err.find("relocation truncated to fit", at + 1))
    ++reports;
  EXPECT_EQ(reports, 10u) << r.err;
  EXPECT_NE(r.err.find("(.text+0x0): relocation truncated to fit: R_RISCV_JAL against symbol `far' defined in *ABS* "
                       "section in p"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(.text+0x24): relocation truncated to fit"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(.text+0x28): additional relocation overflows omitted from the output"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("(.text+0x2c)"), std::string::npos) << r.err;
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/p"), "existing");
  EXPECT_EQ(zelk_tests::directory_entries(dir.path()), before);
}

// -r keeps a COMDAT group whose signature is a global symbol: the group's sh_info names that
// symbol in the output, and the result links.
TEST(FinalLinkProgramGroups, RelocatableGroupNamesItsGlobalSignature) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "g.o",
                       "  .section .text.f,\"axG\",@progbits,f,comdat\n  .globl f\n  .type f, @function\nf:\n  ret\n"
                       "  .text\n  .globl _start\n_start:\n  call f\n"));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "gr.o", "g.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult groups = tool("yorrick", dir, {"-g", "gr.o"});
  EXPECT_EQ(groups.status, 0) << groups.err;
  EXPECT_NE(groups.out.find("COMDAT group section [    1] `.group' [f] contains 1 sections:"), std::string::npos)
      << groups.out << groups.err;
  EXPECT_NE(groups.out.find(".text.f"), std::string::npos) << groups.out;
  r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "gr.o"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A link that resolves groups writes no SHT_GROUP section, so no output section may keep
// a COMDAT member's SHF_GROUP: a program, or -r with --force-group-allocation, has none,
// and every reader and copier takes it. A plain -r keeps the group and the flag.
TEST(FinalLinkProgramGroups, ResolvedGroupsLeaveNoMemberFlag) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "g.o",
                       "  .text\n  .globl _start\n_start:\n  ret\n"
                       "  .section .data.rel.ro.x,\"awG\",@progbits,x,comdat\n  .globl x\nx:\n  .quad _start\n"
                       "  .section .text.f,\"axG\",@progbits,f,comdat\n  .globl f\nf:\n  ret\n"));
  struct Case {
    std::string output;
    std::vector<std::string> options;
    bool keeps_groups;
  };
  const Case cases[] = {
      {"p", {}, false},
      {"p-static", {"-static"}, false},
      {"allocated.o", {"-r", "--force-group-allocation"}, false},
      {"kept.o", {"-r"}, true},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-m", "elf64lriscv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", c.output, "g.o"});
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
    RunResult headers = tool("yorrick", dir, {"-SW", c.output});
    ASSERT_EQ(headers.status, 0) << c.output << ": " << headers.err;
    // A section header line: number, name, type, address, offset, size, entry size, flags.
    const std::regex header(R"(^\s*\[\s*\d+\] \S+\s+[A-Z_]+\s+[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ +([A-Za-z]*) )");
    std::istringstream lines(headers.out);
    std::string line;
    int members = 0, groups = 0;
    while (std::getline(lines, line)) {
      if (line.find(" GROUP ") != std::string::npos) ++groups;
      std::smatch m;
      if (std::regex_search(line, m, header) && m[1].str().find('G') != std::string::npos) ++members;
    }
    // Each group of a kept link holds its section and that section's relocations.
    EXPECT_EQ(groups, c.keeps_groups ? 2 : 0) << c.output << "\n" << headers.out;
    EXPECT_EQ(members, c.keeps_groups ? 3 : 0) << c.output << "\n" << headers.out;
    const std::vector<std::vector<std::string>> readers = {
        {"sylvo", c.output}, {"quirnel", "-d", "-r", "-t", c.output}, {"strip", c.output, "-o", c.output + ".s"},
        {"wendrix", c.output, c.output + ".c"}};
    for (const std::vector<std::string> &run : readers) {
      RunResult t = tool(run[0], dir, std::vector<std::string>(run.begin() + 1, run.end()));
      EXPECT_EQ(t.status, 0) << run[0] << " " << run.back() << ": " << t.err;
      EXPECT_EQ(t.err, "") << run[0] << " " << run.back();
    }
  }
}

// Two objects share COMDAT groups g and h whose names neither source defines. Each
// signature is a local symbol at offset 0 of its own group section, in the objects and in
// the relocatable link, which keeps one copy of each group; every reader names the groups
// and their signatures, and the final links keep one copy (the group's global gf would be
// defined twice otherwise).
TEST(FinalLinkProgramGroups, UndefinedSignaturesStayWithTheirGroups) {
  ScratchDir dir;
  const std::string groups =
      "  .section .text.g,\"axG\",@progbits,g,comdat\n  .globl gf\ngf:\n  .word 1\n"
      "  .section .data.h,\"awG\",@progbits,h,comdat\n  .word 2\n";
  ASSERT_TRUE(assemble(dir, "a.o", groups + "  .text\n  .globl _start\n_start:\n  call gf\n"));
  ASSERT_TRUE(assemble(dir, "b.o", groups + "  .text\n  .globl other\nother:\n  call gf\n"));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "r.o", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string object : {"a.o", "b.o", "r.o"}) {
    SCOPED_TRACE(object);
    RunResult shown = tool("yorrick", dir, {"-g", "-s", "-SW", object});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    // Each group once, and its signature symbol in that group section.
    for (const std::string name : {"g", "h"}) {
      const std::regex group("COMDAT group section \\[ *(\\d+)\\] `\\.group' \\[" + name + "\\] contains 1 sections:");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(shown.out, m, group)) << shown.out;
      const std::string index = m[1].str();
      EXPECT_EQ(std::regex_search(m.suffix().str(), group), false) << shown.out;
      const std::regex symbol(": 0+ +0 NOTYPE  LOCAL  DEFAULT +(\\d+) " + name + "\n");
      ASSERT_TRUE(std::regex_search(shown.out, m, symbol)) << shown.out;
      EXPECT_EQ(m[1].str(), index) << name;
    }
    // One copy of each member.
    const std::regex member("\\] \\.text\\.g +PROGBITS +0+ [0-9a-f]+ 000004 ");
    EXPECT_TRUE(std::regex_search(shown.out, member)) << shown.out;
    RunResult table = tool("quirnel", dir, {"-t", object});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    for (const char *line : {"0000000000000000 l       .group\t0000000000000000 g\n",
                             "0000000000000000 l       .group\t0000000000000000 h\n"})
      EXPECT_NE(table.out.find(line), std::string::npos) << line << table.out;
    RunResult names = tool("sylvo", dir, {object});
    EXPECT_EQ(names.status, 0) << names.err;
    EXPECT_EQ(names.err, "");
    EXPECT_NE(names.out.find("0000000000000000 n g\n"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("0000000000000000 n h\n"), std::string::npos) << names.out;
  }
  // The final links: from the two objects, and from the relocatable link. The signatures
  // went with their discarded group sections.
  const std::vector<std::vector<std::string>> links = {{"a.o", "b.o"}, {"r.o"}};
  for (const std::vector<std::string> &inputs : links) {
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "p"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << inputs[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << inputs[0];
    RunResult names = tool("sylvo", dir, {"p"});
    EXPECT_EQ(names.status, 0) << names.err;
    EXPECT_NE(names.out.find(" T gf\n"), std::string::npos) << names.out;
    EXPECT_EQ(names.out.find(" g\n"), std::string::npos) << names.out;
    EXPECT_EQ(names.out.find(" h\n"), std::string::npos) << names.out;
  }
}

// A memory-bind section gets a segment of its own, typed by its node number (its sh_info);
// a number above 4096 can have none, and the link fails with the message rather than write
// a program without the segment the section asks for. The old output stays as it was.
TEST(FinalLinkProgramSegments, MemoryBindSectionsGetTheirSegmentOrFailTheLink) {
  ScratchDir dir;
  auto source = [](const std::string &node) {
    return "  .section .mb,\"awd\",@progbits," + node + "\n  .word 1\n  .text\n  .globl _start\n_start:\n  nop\n";
  };
  ASSERT_TRUE(assemble(dir, "five.o", source("5")));
  ASSERT_TRUE(assemble(dir, "far.o", source("5000")));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "five.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult headers = tool("yorrick", dir, {"-lW", "p"});
  EXPECT_NE(headers.out.find("\n  GNU_MBIND+0x5  "), std::string::npos) << headers.out;
  const std::string before = zelk_tests::read_file(dir.path() + "/p");
  r = zelk(dir, {"-m", "elf64lriscv", "-o", "p", "far.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": p: GNU_MBIND section `.mbind.data' has invalid sh_info field: 5000\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/p") == before) << "the old program was changed";
}

// --out-implib: the output's globals as absolute symbols at their addresses.
TEST(FinalLinkProgramImplib, GlobalsAsAbsoluteSymbols) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "a.o", kA));
  ASSERT_TRUE(assemble(dir, "b.o", kB));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "--out-implib", "imp.o", "-o", "p", "a.o", "b.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult program = tool("sylvo", dir, {"p"});
  RunResult implib = tool("sylvo", dir, {"imp.o"});
  ASSERT_EQ(implib.status, 0) << implib.err;
  for (const std::string &name : {std::string("_start"), std::string("print")}) {
    const std::regex in_program("([0-9a-f]+) T " + name + "\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(program.out, m, in_program)) << program.out;
    EXPECT_NE(implib.out.find(m[1].str() + " A " + name + "\n"), std::string::npos) << implib.out;
  }
}

// A link that fails leaves an existing import library as it was and no temporary beside it.
TEST(FinalLinkProgramImplib, AFailedLinkKeepsTheOldFile) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "a.o", kA));
  dir.write("imp.o", std::string("old contents"));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "--out-implib", "imp.o", "-o", "p", "a.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("undefined reference to `print'"), std::string::npos) << r.err;
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/imp.o"), "old contents");
  for (const std::string &entry : zelk_tests::directory_entries(dir.path()))
    EXPECT_TRUE(entry == "a.s" || entry == "a.o" || entry == "imp.o") << entry;
}

}  // namespace

namespace {

// A section of 3,000 pc-relative pairs, then small sections of one pair each: the table of
// high parts one section grows is not the one the next sections pair theirs in, and every
// pair still finds its own high part (the program exits with the sum the small sections load).
std::string many_pairs_source() {
  std::string s = "\t.text\n\t.globl _start\n_start:\n\tli s0, 0\n";
  for (int i = 0; i < 3000; ++i)
    s += ".Lp" + std::to_string(i) + ":\tauipc a0, %pcrel_hi(d" + std::to_string(i % 5) + ")\n\tlw a0, %pcrel_lo(.Lp" +
         std::to_string(i) + ")(a0)\n";
  for (int k = 0; k < 4; ++k) s += "\tcall f" + std::to_string(k) + "\n\tadd s0, s0, a1\n";
  s += "\tmv a0, s0\n\tli a7, 93\n\tecall\n";
  for (int k = 0; k < 4; ++k)
    s += "\t.section .text.f" + std::to_string(k) + ",\"ax\"\nf" + std::to_string(k) + ":\n.Lq" + std::to_string(k) +
         ":\tauipc a1, %pcrel_hi(d" + std::to_string(k) + ")\n\tlw a1, %pcrel_lo(.Lq" + std::to_string(k) +
         ")(a1)\n\tret\n";
  s += "\t.data\nd0:\t.word 6\nd1:\t.word 8\nd2:\t.word 12\nd3:\t.word 16\nd4:\t.word 0\n";
  return s;
}

}  // namespace

TEST(ZelkFinalLink, PairsAfterASectionOfThousandsOfPairs) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "p.o", many_pairs_source(), {"-march=rv64imac", "-mabi=lp64"}));
  // Without relaxation every pair stays one (relaxation would turn most into loads from gp).
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "--no-relax", "-o", "pairs", "p.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "pairs", 64, &run)) return;
  EXPECT_EQ(run.status, 42) << run.err;
}
