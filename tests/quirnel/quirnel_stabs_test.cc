// quirnel's stabs displays: -G (raw entries), -g (C-like declarations) and -e
// (tag file) on objects assembled with quax or built entry by entry, and the
// copier's --debugging on hostile stabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "quirnel_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace quirnel_fixtures;

// The assembler and the copier are built beside quirnel.
std::string sibling(const char *program) {
  std::string path = QUIRNEL_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

const std::vector<std::string> kEnv = {"LC_ALL=C"};

RunResult quirnel(const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel", kEnv);
}

RunResult wendrix(const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(sibling("wendrix"), args, dir.path(), "wendrix", kEnv);
}

// Assembles source into name in the directory; the assembly must succeed.
void assemble(const ScratchDir &dir, const std::string &name, const std::string &source,
              const std::vector<std::string> &options = {}) {
  std::string source_name = name.substr(0, name.rfind('.')) + ".s";
  dir.write(source_name, source);
  std::vector<std::string> args = {"-march=rv32i"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {source_name, "-o", name});
  RunResult r = program_tests::run_program(sibling("quax"), args, dir.path(), "quax", kEnv);
  ASSERT_EQ(r.status, 0) << r.err;
}

const char kSource[] =
    ".stabs \"a.c\",100,0,0,0\n"
    ".stabs \"int:t1=r1;-2147483648;2147483647;\",128,0,0,0\n"
    ".stabs \"x:G1\",32,0,0,0\n";

const std::string kHeading = "\ns.o:     file format elf32-littleriscv\n\n";

TEST(QuirnelStabs, DebuggingPrintsDeclarations) {
  ScratchDir dir;
  assemble(dir, "s.o", kSource);
  RunResult r = quirnel(dir, {"-g", "s.o"});
  EXPECT_EQ(r.out, kHeading + "a.c:\ntypedef int32 int;\nint x /* 0x0 */;\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelStabs, DebuggingTagsPrintsATagFile) {
  ScratchDir dir;
  assemble(dir, "s.o", kSource);
  RunResult r = quirnel(dir, {"-e", "s.o"});
  EXPECT_EQ(r.out,
            "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
            "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
            "!_TAG_PROGRAM_AUTHOR\tTolmer\t//\n"
            "!_TAG_PROGRAM_NAME\tquirnel\t/From Tolmer sarnet/\n"
            "int\ta.c\t0;\"\tkind:t\ttype:int32\n"
            "x\ta.c\t0;\"\tkind:v\ttype:int\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelStabs, StabsDumpsTheRawEntries) {
  ScratchDir dir;
  assemble(dir, "s.o", kSource);
  RunResult r = quirnel(dir, {"-G", "s.o"});
  EXPECT_EQ(r.out, kHeading +
                       "Contents of .stab section:\n\n"
                       "Symnum n_type n_othr n_desc n_value  n_strx String\n"
                       "\n-1     HdrSym 0      3      00000030 1     "
                       "\n0      SO     0      0      00000000 5      a.c"
                       "\n1      LSYM   0      0      00000000 9      int:t1=r1;-2147483648;2147483647;"
                       "\n2      GSYM   0      0      00000000 43     x:G1"
                       "\n\n");
  EXPECT_EQ(r.status, 0);

  // Without stabs nothing qualifies and nothing is printed.
  dir.write("n.o", small_object(32));
  r = quirnel(dir, {"-G", "n.o"});
  EXPECT_EQ(r.out, "\nn.o:     file format elf32-littleriscv\n\n");
  EXPECT_EQ(r.status, 0);
}

// A stabs object built entry by entry: each entry is (string index, type,
// description, value), little-endian, after a header whose value is the size
// of the strings.
Bytes stabs_object(const std::vector<std::vector<uint32_t>> &entries, const std::string &strings,
                   const std::string &stab_name = ".stab") {
  Bytes stab;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) stab.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(0, 4), put(0, 1), put(0, 1), put(static_cast<uint32_t>(entries.size()), 2);
  put(static_cast<uint32_t>(strings.size()), 4);
  for (const std::vector<uint32_t> &e : entries) {
    put(e[0], 4), put(e[1], 1), put(0, 1), put(e[2], 2), put(e[3], 4);
  }
  ElfBuilder b(32);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00000013}), 0, 4);
  b.add_section(stab_name, SHT_PROGBITS, 0, stab, 0, 4);
  b.add_section(stab_name + "str", SHT_STRTAB, 0, Bytes(strings.begin(), strings.end()), 0, 1);
  return b.build();
}

// In relaxable code the assembler writes a line stab's offset from its function as an
// R_RISCV_ADD32/R_RISCV_SUB32 pair and the function's address as R_RISCV_32: the line lookup
// of an object applies the target's own relocations, each half by its type.
TEST(QuirnelStabs, LineLookupAppliesTheTargetsRelocations) {
  const char source[] =
      ".stabs \"x.c\",100,0,0,.Ltext0\n.Ltext0:\n"
      ".stabs \"main:F(0,1)\",36,0,0,main\n.globl main\nmain:\n"
      ".stabn 68,0,3,.LM1-main\n.LM1:\nnop\n.stabn 68,0,4,.LM2-main\n.LM2:\nret\n"
      ".stabs \"g:F(0,1)\",36,0,0,g\n.globl g\ng:\n"
      ".stabn 68,0,9,.LM3-g\n.LM3:\nnop\n.stabn 68,0,10,.LM4-g\n.LM4:\nret\n";
  for (const std::string &arch : {"-march=rv32i", "-march=rv64i"}) {
    ScratchDir dir;
    assemble(dir, "st.o", source, {arch});
    const std::string zeros = arch == "-march=rv32i" ? "" : "00000000";
    RunResult r = quirnel(dir, {"-d", "-l", "st.o"});
    EXPECT_EQ(r.status, 0) << arch << "\n" << r.err;
    EXPECT_EQ(r.err, "") << arch;
    for (const std::string &piece :
         {"<main>:\nmain():\nx.c:3\n   0:\t00000013", "<.LM2>:\nx.c:4\n   4:\t00008067",
          "<g>:\ng():\nx.c:9\n   8:\t00000013", "<.LM4>:\nx.c:10\n   c:\t00008067"})
      EXPECT_NE(r.out.find(piece), std::string::npos) << arch << ": " << piece << "\n" << r.out;
    RunResult listed = program_tests::run_program(sibling("sylvo"), {"-l", "st.o"}, dir.path(), "sylvo", kEnv);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out.find(zeros + "00000008 T g\tx.c:9\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(zeros + "00000000 T main\tx.c:3\n"), std::string::npos) << listed.out;
  }
}

TEST(QuirnelStabs, RefusedStabShowsTheRecentOnes) {
  ScratchDir dir;
  assemble(dir, "q.o", ".stabs \"a.c\",100,0,0,0\n.stabs \"x:Q1\",128,0,0,0\n");
  RunResult r = quirnel(dir, {"-g", "q.o"});
  EXPECT_EQ(r.out, "\nq.o:     file format elf32-littleriscv\n\n");
  EXPECT_EQ(r.err,
            "Bad stab: x:Q1\n"
            "Last stabs entries before error:\n"
            "n_type n_desc n_value  string\n"
            "HdrSym 2      000000000000000e\n"
            "SO     0      0000000000000000 a.c\n"
            "LSYM   0      0000000000000000 x:Q1\n");
  EXPECT_EQ(r.status, 1);
}

// A stab refused without a message of its own (a constant with no value) still ends the
// reading with the recent stabs shown, and the run that showed them fails.
TEST(QuirnelStabs, StabRefusedWithoutAMessageFailsTheRun) {
  ScratchDir dir;
  assemble(dir, "c.o", ".stabs \"a.c\",100,0,0,0\n.stabs \"c:c=e\",128,0,0,0\n");
  for (const char *option : {"-g", "-e"}) {
    RunResult r = quirnel(dir, {option, "c.o"});
    // The header's value is the size of the strings: the leading NUL, the source's name "c.s"
    // that the assembler puts first, "a.c" and "c:c=e", each ended by a NUL: 15.
    EXPECT_EQ(r.err,
              "Last stabs entries before error:\n"
              "n_type n_desc n_value  string\n"
              "HdrSym 2      000000000000000f\n"
              "SO     0      0000000000000000 a.c\n"
              "LSYM   0      0000000000000000 c:c=e\n")
        << option;
    EXPECT_EQ(r.status, 1) << option;
  }
}

TEST(QuirnelStabs, ContinuationsCorruptIndexesAndSecondBlocks) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  // Strings: 1 "a.c", 5 "int:t1=r1;-2147483648;\", 29 "2147483647;", 41 "x:G1".
  std::string strings = std::string("\0a.c\0int:t1=r1;-2147483648;\\\0" "2147483647;\0x:G1\0", 46);
  dir.write("c.o", stabs_object({{1, 0x64, 0, 0}, {5, 0x80, 0, 0}, {29, 0x80, 0, 0}, {99, 0x80, 0, 0},
                                 {41, 0x20, 0, 0}},
                                strings));
  RunResult r = quirnel(dir, {"-g", "c.o"});
  EXPECT_EQ(r.out, "\nc.o:     file format elf32-littleriscv\n\na.c:\ntypedef int32 int;\nint x /* 0x0 */;\n");
  EXPECT_EQ(r.err, "c.o: .stab: stab entry 4 is corrupt, strx = 0x63, type = 128\n");
  EXPECT_EQ(r.status, 1);

  // A .stab.1 section is dumped by -G with the strings of its pair.
  dir.write("d.o", stabs_object({{1, 0x64, 0, 0}, {99, 0x80, 0, 0}}, std::string("\0a.c\0", 5), ".stab.1"));
  r = quirnel(dir, {"-G", "d.o"});
  EXPECT_EQ(r.out,
            "\nd.o:     file format elf32-littleriscv\n\n"
            "No .stabstr section present\n\n");
  EXPECT_EQ(r.status, 0);
}

// Hostile stab strings and damaged sections: every program ends with status 0
// or 1, without a sanitizer report.
TEST(QuirnelStabs, HostileStabsEndCleanly) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  std::vector<std::string> hostile = {
      "p:t1=" + std::string(100000, '*') + "2",
      "x:G(2147483648,1)",
      "p:t1=xsfoo",
      "e:T1=eA:0",
      "s:T1=s4a:1,0,32",
      "s:T1=s4a:1,0,32;b::",
      "f:t1=#2,3,4",
      "q:t1=ar1;0;",
      "c:c=e",
      "x:G(0,16777216)",
      "t:t1=r1;999999999999999999999999;1;",
      "k:T1=s4!99999999,02",
  };
  std::vector<std::string> objects;
  for (size_t i = 0; i < hostile.size(); ++i) {
    std::string strings = std::string("\0a.c\0", 5) + hostile[i] + std::string(1, '\0');
    std::string name = "h" + std::to_string(i) + ".o";
    dir.write(name, stabs_object({{1, 0x64, 0, 0}, {5, 0x80, 0, 0}}, strings));
    objects.push_back(name);
  }
  // 5,000 N_LBRACs inside a function, and a continuation chain that keeps
  // naming one string.
  {
    std::vector<std::vector<uint32_t>> entries = {{1, 0x64, 0, 0}, {5, 0x24, 0, 0}};
    for (int i = 0; i < 5000; ++i) entries.push_back({0, 0xc0, 0, 0});
    dir.write("lbrac.o", stabs_object(entries, std::string("\0a.c\0f:F-1\0", 11)));
    objects.push_back("lbrac.o");
    entries = {{1, 0x64, 0, 0}};
    for (int i = 0; i < 3000; ++i) entries.push_back({5, 0x80, 0, 0});
    dir.write("chain.o", stabs_object(entries, std::string("\0a.c\0ab\\\0", 9)));
    objects.push_back("chain.o");
  }
  // A quax-made object with its stab bytes flipped and cut.
  assemble(dir, "s.o", kSource);
  {
    std::string original = dir.path() + "/s.o";
    FILE *f = fopen(original.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes bytes;
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    for (size_t at = 0x34; at < bytes.size() && at < 0x34 + 0x60; at += 7) {
      Bytes flipped = bytes;
      flipped[at] ^= 0xff;
      std::string name = "flip" + std::to_string(at) + ".o";
      dir.write(name, flipped);
      objects.push_back(name);
    }
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 3));
    dir.write("cut.o", cut);
    objects.push_back("cut.o");
  }
  for (const std::string &object : objects) {
    for (const char *option : {"-g", "-e", "-G"}) {
      RunResult r = quirnel(dir, {option, object});
      EXPECT_TRUE(r.status == 0 || r.status == 1) << option << " " << object << " " << r.status << "\n" << r.err;
    }
    RunResult r = wendrix(dir, {"--debugging", object, "copy.o"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << object << " " << r.status << "\n" << r.err;
  }
}

}  // namespace
