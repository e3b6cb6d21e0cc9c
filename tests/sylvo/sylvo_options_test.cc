// sylvo options whose effect the other tests do not show, each as the exact
// listing it gives, and the long option names, which act as their letters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "program_runner.h"
#include "run_checks.h"

namespace {

using namespace archive_fixtures;
using program_tests::RunResult;
using program_tests::ScratchDir;

std::string sylvo_sibling(const char *program) {
  std::string path = SYLVO_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

RunResult sylvo(const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(SYLVO_PATH, args, dir.path(), "", {"LC_ALL=C"});
}

// A function named by 1100 f characters: its mangled name, longer than the
// demangler takes by default, and what it demangles to.
const std::string kLongFunction(1100, 'f');
const std::string kLongMangled = "_Z1100" + kLongFunction + "v";

// d.o: the file symbol d.c and the section symbol of .text, both debugging
// symbols, beside the global function _Z3fooi (foo(int)) at .text+0 and
// the long function at .text+4.
Bytes debug_object() {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(8, 0), 0, 4);
  b.add_symbol({"d.c", 0, 0, STB_LOCAL, STT_FILE, SHN_ABS});
  b.add_symbol({"", 0, 0, STB_LOCAL, STT_SECTION, static_cast<std::uint16_t>(text)});
  b.add_symbol({"_Z3fooi", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({kLongMangled, 4, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

TEST(SylvoOptions, EachOptionGivesItsListing) {
  ScratchDir dir;
  dir.write("d.o", debug_object());
  dir.write("m.o", m_object());
  const std::string plain = "00000004 T " + kLongMangled + "\n00000000 T _Z3fooi\n";
  // Names sort as stored, before they are demangled.
  const std::string demangled = "00000004 T " + kLongMangled + "\n00000000 T foo(int)\n";
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const Row rows[] = {
      {{"d.o"}, plain},
      // -a adds the debugging symbols: the file symbol is absolute, the
      // section symbol is named after its section.
      {{"-a", "d.o"}, "00000000 t .text\n00000004 T " + kLongMangled + "\n00000000 T _Z3fooi\n00000000 a d.c\n"},
      {{"-C", "d.o"}, demangled},
      // The long name is demangled only once the limit is lifted.
      {{"-C", "--no-recurse-limit", "d.o"}, "00000004 T " + kLongFunction + "()\n00000000 T foo(int)\n"},
      {{"-C", "--no-recurse-limit", "--recurse-limit", "d.o"}, demangled},
      {{"-C", "--no-demangle", "d.o"}, plain},
      {{"-C", "--no-cplus", "d.o"}, plain},
      {{"-o", "m.o"}, "m.o:00000000 D counter\nm.o:00000004 t loc\nm.o:00000010 T main\nm.o:         U printf\n"},
      {{"-v", "m.o"}, "         U printf\n00000000 D counter\n00000004 t loc\n00000010 T main\n"},
      {{"-P", "-B", "m.o"}, "00000000 D counter\n00000004 t loc\n00000010 T main\n         U printf\n"},
      // -e, -X 32_64 and --special-syms are accepted and change nothing.
      {{"-e", "m.o"}, "00000000 D counter\n00000004 t loc\n00000010 T main\n         U printf\n"},
      {{"-X", "32_64", "m.o"}, "00000000 D counter\n00000004 t loc\n00000010 T main\n         U printf\n"},
      {{"--special-syms", "m.o"}, "00000000 D counter\n00000004 t loc\n00000010 T main\n         U printf\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args.size() > 1 ? r.args.front() + " " + r.args[1] : r.args.front());
    RunResult got = sylvo(dir, r.args);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
}

// A 64-bit shared object whose one PLT relocation (a jump slot for the
// undefined f) has its entry after the 32-byte header of the .plt at 0x1000.
Bytes plt_object() {
  ElfBuilder b(64, ET_DYN);
  SymbolTableBytes dyn = encode_symbols(64, {{"f", 0, 0, STB_GLOBAL, STT_FUNC, SHN_UNDEF}});
  unsigned dynsym = b.add_section(".dynsym", SHT_DYNSYM, SHF_ALLOC, dyn.symbols, 0x200, 8);
  unsigned dynstr = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, dyn.strings, 0x300, 1);
  b.set_link(dynsym, dynstr, dyn.locals, 24);
  b.add_section(".plt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(48, 0), 0x1000, 16);
  unsigned rela = b.add_section(".rela.plt", SHT_RELA, SHF_ALLOC, encode_relas(64, {{0x2000, 1, 5, 0}}), 0x400, 8);
  b.set_link(rela, dynsym, 0, 24);
  b.add_section(".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(16, 0), 0x2000, 8);
  return b.build();
}

TEST(SylvoOptions, SyntheticAddsPltEntries) {
  ScratchDir dir;
  dir.write("s.so", plt_object());
  const std::string undefined = "                 U f\n";
  RunResult plain = sylvo(dir, {"-D", "s.so"});
  EXPECT_EQ(plain.out, undefined);
  RunResult synthetic = sylvo(dir, {"-D", "--synthetic", "s.so"});
  EXPECT_EQ(synthetic.out, undefined + "0000000000001020 T f@plt\n");
  EXPECT_EQ(synthetic.err, "");
  EXPECT_EQ(synthetic.status, 0);
}

#ifdef STUB_PLUGIN_PATH
// The stub plugin claims files that begin "STUBIR1" and gives the symbols
// their lines name; without it the file is no object.
TEST(SylvoOptions, PluginReadsWhatItClaims) {
  ScratchDir dir;
  dir.write("ir.o", std::string("STUBIR1\n0 1 ir_answer\n"));
  RunResult with = sylvo(dir, {"--plugin", STUB_PLUGIN_PATH, "ir.o"});
  EXPECT_EQ(with.out, "00000000 T ir_answer\n");
  EXPECT_EQ(with.err, "");
  EXPECT_EQ(with.status, 0);
  RunResult without = sylvo(dir, {"ir.o"});
  EXPECT_EQ(without.out, "");
  EXPECT_EQ(without.err, "sylvo: ir.o: file format not recognized\n");
  EXPECT_EQ(without.status, 1);
  // hoddle builds an index from what the plugin gives.
  RunResult made = program_tests::run_program(sylvo_sibling("hoddle"), {"--plugin", STUB_PLUGIN_PATH, "rcs", "ir.a", "ir.o"},
                                              dir.path());
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(sylvo(dir, {"-s", "--plugin", STUB_PLUGIN_PATH, "ir.a"}).out,
            "\nArchive index:\nir_answer in ir.o\n\nir.o:\n00000000 T ir_answer\n");
}
#endif

#ifdef STUB_PLUGIN_PATH
// A child the plugin starts while sylvo reads (at each claim) inherits none of the files
// sylvo has open: each is opened close-on-exec.
TEST(SylvoOptions, AChildOfThePluginInheritsNoInput) {
  ScratchDir dir;
  dir.write("m.o", m_object());
  dir.write("ir.o", std::string("STUBIR1\n0 1 ir_answer\n"));
  const std::string listing = dir.path() + "/fds";
  RunResult r = program_tests::run_program(SYLVO_PATH, {"--plugin", STUB_PLUGIN_PATH, "m.o", "ir.o"}, dir.path(),
                                           "sylvo", {"STUB_PLUGIN_FD_LIST=" + listing});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(listing);
  std::string seen, line;
  size_t listings = 0;
  while (std::getline(in, line)) {
    seen += line + "\n";
    if (line.rfind("total ", 0) == 0) ++listings;
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    size_t number = line.rfind(' ', arrow - 1);
    int fd = std::atoi(line.c_str() + number + 1);
    EXPECT_FALSE(fd > 2 && line.compare(arrow + 4, dir.path().size(), dir.path()) == 0) << line;
  }
  // The claim of ir.o at least listed them.
  EXPECT_GE(listings, 1u) << seen;
}
#endif

TEST(SylvoOptions, LongNamesActAsTheirLetters) {
  ScratchDir dir;
  dir.write("d.o", debug_object());
  dir.write("m.o", m_object());
  const program_tests::SameRuns pairs[] = {
      {{"--debug-syms", "--print-file-name", "--demangle", "--reverse-sort", "--print-size", "d.o"},
       {"-a", "-A", "-C", "-r", "-S", "d.o"}},
      {{"--extern-only", "--numeric-sort", "--radix=d", "--format=sysv", "m.o"},
       {"-g", "-n", "-t", "d", "-f", "sysv", "m.o"}},
      {{"--undefined-only", "--portability", "m.o"}, {"-u", "-P", "m.o"}},
      {{"--no-sort", "--line-numbers", "--target=elf32-littleriscv", "m.o"},
       {"-p", "-l", "--target", "elf32-littleriscv", "m.o"}},
      {{"--recursion-limit", "--no-recursion-limit", "-C", "d.o"},
       {"--recurse-limit", "--no-recurse-limit", "-C", "d.o"}},
      {{"--version"}, {"-V"}},
      {{"--help"}, {"-h"}},
  };
  for (const program_tests::SameRuns &p : pairs) program_tests::expect_same_runs(sylvo, dir, p);
  // --dynamic on an object without dynamic symbols says so, as -D does.
  RunResult l = sylvo(dir, {"--dynamic", "m.o"});
  RunResult s = sylvo(dir, {"-D", "m.o"});
  EXPECT_FALSE(l.err.empty());
  EXPECT_EQ(l.err, s.err);
  EXPECT_EQ(l.status, s.status);
}

}  // namespace
