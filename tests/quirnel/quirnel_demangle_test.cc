// quirnel -C: mangled symbol names in the symbol listing and in the value
// column of the relocation listing, and the demangling styles of --demangle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "quirnel_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace quirnel_fixtures;

RunResult quirnel(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel");
}

// A 32-bit object whose symbols carry mangled names:
//   _Z5localv (local function, .text+4), _ZN3Foo3barEi (global function at
//   .text, size 8), _D4test5countl (global object in .data, size 8, a D
//   name), _ZN3ext4callEv (undefined);
//   .text relocations: CALL _ZN3ext4callEv at 0, HI20 _ZN3Foo3barEi+8 at 4.
Bytes mangled_object() {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                words({0x00100513, 0x00008067}), 0, 4);
  unsigned data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(8, 0), 0, 4);
  b.add_symbol({"_Z5localv", 4, 0, STB_LOCAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"_ZN3Foo3barEi", 0, 8, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"_D4test5countl", 0, 8, STB_GLOBAL, STT_OBJECT, static_cast<std::uint16_t>(data)});
  b.add_symbol({"_ZN3ext4callEv", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_relocs(text, {{0, 4, R_RISCV_CALL, 0}, {4, 2, R_RISCV_HI20, 8}});
  return b.build();
}

const std::string kHeader = "\nm.o:     file format elf32-littleriscv\n\n";

TEST(QuirnelDemangle, SymbolTable) {
  ScratchDir dir;
  dir.write("m.o", mangled_object());
  RunResult r = quirnel(dir, {"-t", "-C", "m.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader +
                       "SYMBOL TABLE:\n"
                       "00000004 l     F .text\t00000000 local()\n"
                       "00000000 g     F .text\t00000008 Foo::bar(int)\n"
                       "00000000 g     O .data\t00000008 _D4test5countl\n"
                       "00000000         *UND*\t00000000 ext::call()\n"
                       "\n\n");
  // Without -C the names are shown as they are.
  r = quirnel(dir, {"-t", "m.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader +
                       "SYMBOL TABLE:\n"
                       "00000004 l     F .text\t00000000 _Z5localv\n"
                       "00000000 g     F .text\t00000008 _ZN3Foo3barEi\n"
                       "00000000 g     O .data\t00000008 _D4test5countl\n"
                       "00000000         *UND*\t00000000 _ZN3ext4callEv\n"
                       "\n\n");
}

TEST(QuirnelDemangle, RelocationValues) {
  ScratchDir dir;
  dir.write("m.o", mangled_object());
  RunResult r = quirnel(dir, {"-r", "--demangle", "m.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader +
                       "RELOCATION RECORDS FOR [.text]:\n"
                       "OFFSET   TYPE              VALUE \n"
                       "00000000 R_RISCV_CALL      ext::call()\n"
                       "00000004 R_RISCV_HI20      Foo::bar(int)+0x00000008\n"
                       "\n\n");
}

// --disassemble=SYM names a symbol as the listing shows it: the demangled
// name under -C, the name as stored without it.
TEST(QuirnelDemangle, DisassembleNamesTheShownSymbol) {
  ScratchDir dir;
  dir.write("m.o", mangled_object());
  const std::string heading = kHeader + "\nDisassembly of section .text:\n";
  const std::string both_demangled = heading +
                                     "\n00000000 <Foo::bar(int)>:\n"
                                     "   0:\t00100513          \tli\ta0,1\n"
                                     "\n00000004 <local()>:\n"
                                     "   4:\t00008067          \tret\n";
  struct request_case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-d", "-C", "--disassemble=Foo::bar(int)"}, both_demangled},
      {{"-d", "--demangle", "--disassemble=local()"}, heading +
                                                          "\n00000004 <local()>:\n"
                                                          "   4:\t00008067          \tret\n"},
      {{"-d", "--disassemble=_ZN3Foo3barEi"}, heading +
                                                  "\n00000000 <_ZN3Foo3barEi>:\n"
                                                  "   0:\t00100513          \tli\ta0,1\n"
                                                  "\n00000004 <_Z5localv>:\n"
                                                  "   4:\t00008067          \tret\n"},
      // Under -C a name that demangles is known by its demangled form only;
      // without -C the demangled form names nothing.
      {{"-d", "-C", "--disassemble=_ZN3Foo3barEi"}, heading},
      {{"-d", "--disassemble=Foo::bar(int)"}, heading},
  };
  for (request_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    c.args.push_back("m.o");
    RunResult r = quirnel(dir, c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(QuirnelDemangle, Styles) {
  ScratchDir dir;
  dir.write("m.o", mangled_object());
  // The D style demangles only the D name.
  RunResult r = quirnel(dir, {"-t", "--demangle=dlang", "m.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader +
                       "SYMBOL TABLE:\n"
                       "00000004 l     F .text\t00000000 _Z5localv\n"
                       "00000000 g     F .text\t00000008 _ZN3Foo3barEi\n"
                       "00000000 g     O .data\t00000008 test.count\n"
                       "00000000         *UND*\t00000000 _ZN3ext4callEv\n"
                       "\n\n");
  // "none" turns demangling off; "gnu-v3" is the C++ style of "auto".
  r = quirnel(dir, {"-t", "--demangle=none", "m.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\t00000008 _ZN3Foo3barEi\n"), std::string::npos);
  r = quirnel(dir, {"-t", "--demangle=gnu-v3", "m.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\t00000008 Foo::bar(int)\n"), std::string::npos);
  r = quirnel(dir, {"-t", "--demangle=Auto", "m.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quirnel: unknown demangling style `Auto'\n");
  EXPECT_EQ(r.status, 1);
}

TEST(QuirnelDemangle, HostileNamesPrintAsTheyAre) {
  program_tests::DamagedInputRuns damaged_runs;
  // A symbol name that nests deeper than the demangler allows (even with
  // --no-recurse-limit, which lifts the length limit), and one that would
  // expand without end, are listed unchanged.
  std::string deep = "_Z1f" + std::string(100000, 'P') + "i";
  std::string wide = "_Z1fI1AIiiE";
  const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 1; i <= 90; ++i) {
    int id = 2 * i - 1;
    std::string ref = "S";
    ref += id >= 36 ? std::string(1, digits[id / 36]) : "";
    ref += digits[id % 36];
    ref += "_";
    wide += "1AI" + ref + ref + "E";
  }
  wide += "Evv";
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x13}), 0, 4);
  b.add_symbol({deep, 0, 0, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({wide, 0, 0, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  ScratchDir dir;
  dir.write("h.o", b.build());
  for (const char* limit : {"--recurse-limit", "--no-recurse-limit"}) {
    RunResult r = quirnel(dir, {"-t", "-C", limit, "h.o"});
    EXPECT_EQ(r.err, "") << limit;
    EXPECT_EQ(r.status, 0) << limit;
    EXPECT_EQ(r.out,
              "\nh.o:     file format elf32-littleriscv\n\n"
              "SYMBOL TABLE:\n"
              "00000000 g     F .text\t00000000 " + deep + "\n"
              "00000000 g     F .text\t00000000 " + wide + "\n"
              "\n\n") << limit;
  }
}

}  // namespace
