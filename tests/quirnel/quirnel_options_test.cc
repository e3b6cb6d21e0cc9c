// quirnel options whose effect the other tests do not show: each row runs the
// option and the same command without it, and the text the option brings
// appears only in the run with it. Long option names act as their letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "run_checks.h"
#include "quirnel_fixtures.h"

namespace {

using namespace quirnel_fixtures;
using program_tests::RunResult;
using program_tests::ScratchDir;

RunResult quirnel(const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel");
}

// A 32-bit object whose only instruction, 0x2505, is c.jal on RV32 and
// c.addiw on RV64, so the machine named by -m decides how it reads.
Bytes compressed_object() {
  ElfBuilder b(32);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes{0x05, 0x25}, 0, 2);
  b.want_symtab();
  return b.build();
}

// A function named by 1100 f characters: its mangled name is longer than the
// demangler takes unless --no-recurse-limit lifts its limits.
const std::string kLongFunction(1100, 'f');

Bytes long_name_object() {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00008067}), 0, 4);
  b.add_symbol({"_Z1100" + kLongFunction + "v", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

struct Row {
  const char *what;
  std::vector<std::string> with;     // the command with the option
  std::vector<std::string> without;  // the same command without it
  std::string shown;                 // text only the run with it prints
};

TEST(QuirnelOptions, EachOptionShowsItsEffect) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  dir.write("x", small_executable());
  dir.write("c.o", compressed_object());
  dir.write("l.o", long_name_object());
  const Row rows[] = {
      {"-p",
       {"-p", "x"},
       {"-f", "x"},
       "Program Header:\n"
       "    LOAD off    0x00000000000000b0 vaddr 0x00000000000100b0 paddr 0x00000000000100b0 align 2**12\n"
       "         filesz 0x0000000000000008 memsz 0x0000000000000008 flags r-x\n"
       "    LOAD off    0x00000000000000b8 vaddr 0x00000000000100b8 paddr 0x00000000000100b8 align 2**12\n"
       "         filesz 0x0000000000000014 memsz 0x0000000000000014 flags rw-\n"},
      {"-x", {"-x", "t.o"}, {"-h", "t.o"}, "architecture: riscv:rv32, flags 0x00000011:\nHAS_RELOC, HAS_SYMS\n"},
      {"-x symbols", {"-x", "t.o"}, {"-h", "t.o"}, "SYMBOL TABLE:\n"},
      {"-x relocations", {"-x", "t.o"}, {"-h", "t.o"}, "RELOCATION RECORDS FOR [.text]:\n"},
      // Only a named binary target reads a file as raw bytes.
      {"-b", {"-b", "binary", "-h", "t.o"}, {"-h", "t.o"}, "t.o:     file format binary\n"},
      {"-m", {"-d", "-m", "riscv:rv64", "c.o"}, {"-d", "c.o"}, "\taddiw\ta0,a0,1\n"},
      {"--no-recurse-limit", {"-t", "-C", "--no-recurse-limit", "l.o"}, {"-t", "-C", "l.o"}, " " + kLongFunction + "()\n"},
      {"--recurse-limit", {"-t", "-C", "--no-recurse-limit", "--recurse-limit", "l.o"},
       {"-t", "-C", "--no-recurse-limit", "l.o"}, " _Z1100" + kLongFunction + "v\n"},
      {"-m absent", {"-d", "c.o"}, {"-d", "-m", "riscv:rv64", "c.o"}, "\tjal\t"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    RunResult with = quirnel(dir, r.with);
    RunResult without = quirnel(dir, r.without);
    EXPECT_NE(with.out.find(r.shown), std::string::npos) << with.out;
    EXPECT_EQ(without.out.find(r.shown), std::string::npos) << without.out;
    EXPECT_EQ(with.err, "");
    EXPECT_EQ(with.status, 0);
  }
  // -x is -a -f -p -h -t -r together.
  EXPECT_EQ(quirnel(dir, {"-x", "t.o"}).out, quirnel(dir, {"-a", "-f", "-p", "-h", "-t", "-r", "t.o"}).out);
  // No target marks a symbol special, and the instruction printer reads
  // RISC-V code little-endian whatever -E says: these are accepted and change
  // nothing.
  EXPECT_EQ(quirnel(dir, {"-t", "--special-syms", "t.o"}).out, quirnel(dir, {"-t", "t.o"}).out);
  EXPECT_EQ(quirnel(dir, {"-d", "-EB", "t.o"}).out, quirnel(dir, {"-d", "t.o"}).out);
  EXPECT_EQ(quirnel(dir, {"-d", "--endian=little", "t.o"}).out, quirnel(dir, {"-d", "t.o"}).out);
  // A target name the library does not know refuses the file.
  RunResult bad = quirnel(dir, {"-b", "nosuch", "-h", "t.o"});
  EXPECT_EQ(bad.err, "quirnel: t.o: invalid vexa target\n");
  EXPECT_EQ(bad.status, 1);
}

// Long names give the same text as their letters, many per run.
TEST(QuirnelOptions, LongNamesActAsTheirLetters) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  dir.write("s.so", small_shared_object());
  dir.write("c.o", compressed_object());
  const program_tests::SameRuns pairs[] = {
      {{"--archive-headers", "--file-headers", "--private-headers", "--section-headers", "--syms", "--reloc",
        "--full-contents", "--file-offsets", "--wide", "--section=.text", "--section=.data", "t.o"},
       {"-a", "-f", "-p", "-h", "-t", "-r", "-s", "-F", "-w", "-j", ".text", "-j", ".data", "t.o"}},
      {{"--headers", "--all-headers", "--demangle", "--target=elf32-littleriscv", "t.o"},
       {"-h", "-x", "-C", "-b", "elf32-littleriscv", "t.o"}},
      {{"--disassemble", "--disassembler-options=numeric", "--disassemble-zeroes", "--line-numbers",
        "--architecture=riscv:rv64", "--endian=little", "c.o"},
       {"-d", "-M", "numeric", "-z", "-l", "-m", "riscv:rv64", "-EL", "c.o"}},
      {{"--disassemble-all", "--source", "--include=inc", "t.o"}, {"-D", "-S", "-I", "inc", "t.o"}},
      {{"--dynamic-syms", "--dynamic-reloc", "s.so"}, {"-T", "-R", "s.so"}},
      {{"--debugging", "--stabs", "--private=x", "t.o"}, {"-g", "-G", "-P", "x", "t.o"}},
      {{"--debugging-tags", "--syms", "t.o"}, {"-e", "-t", "t.o"}},
      {{"--recursion-limit", "--no-recursion-limit", "-C", "-t", "t.o"},
       {"--recurse-limit", "--no-recurse-limit", "-C", "-t", "t.o"}},
      {{"--info"}, {"-i"}},
      {{"--version"}, {"-v"}},
      {{"--help"}, {"-H"}},
  };
  for (const program_tests::SameRuns &p : pairs) program_tests::expect_same_runs(quirnel, dir, p);
}

}  // namespace
