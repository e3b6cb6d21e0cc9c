// quirnel --ctf on objects with a .ctf section laid out byte by byte from the
// CTF format: exact standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace elf_fixture;
using elf_fixture::detail::append;

RunResult quirnel(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel", {"LC_ALL=C"});
}

// A version 4 dict holding one root int: a 52-byte header, one 12-byte type
// record with its encoding word, and the strings "" and "int" (or another name
// of three bytes).
Bytes int_dict(const std::string& name = "int") {
  Bytes b = {0xf2, 0xdf, 4, 0};
  const std::uint32_t header[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 5};
  for (std::uint32_t w : header) append(b, w, 4);
  append(b, 1, 4);                          // name "int"
  append(b, 1u << 26 | 1u << 25, 4);        // integer, root, no members
  append(b, 4, 4);                          // size
  append(b, 0x01000020, 4);                 // format 1, offset 0, 32 bits
  for (char c : std::string(1, '\0') + name + std::string(1, '\0')) b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

Bytes object_with(const Bytes& ctf) {
  ElfBuilder b(32);
  b.add_section(".ctf", SHT_PROGBITS, 0, ctf);
  b.want_symtab();
  return b.build();
}

TEST(QuirnelCtf, IntDict) {
  ScratchDir dir;
  dir.write("o.o", object_with(int_dict()));
  RunResult r = quirnel(dir, {"--ctf=.ctf", "o.o"});
  EXPECT_EQ(r.out,
            "\no.o:     file format elf32-littleriscv\n\n"
            "Contents of CTF section .ctf:\n"
            "\n  Header:\n"
            "    Magic number: dff2\n"
            "    Version: 4 (CTF_VERSION_3)\n"
            "    Type section:\t0x0 -- 0xf (0x10 bytes)\n"
            "    String section:\t0x10 -- 0x15 (0x6 bytes)\n"
            "\n  Labels:\n"
            "\n  Data objects:\n"
            "\n  Function objects:\n"
            "\n  Variables:\n"
            "\n  Types:\n"
            "     1: int (size 0x4)\n"
            "        [0x0] (ID 0x1) (kind 1) int  (aligned at 0x4, format 0x1, offset:bits 0x0:0x20)\n"
            "\n  Strings:\n"
            "    0: \n"
            "    1: int\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelCtf, OpenFailureIsFatal) {
  ScratchDir dir;
  dir.write("bad.o", object_with(Bytes{'a', 'b', 'c'}));
  RunResult r = quirnel(dir, {"--ctf=.ctf", "bad.o"});
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "quirnel: CTF open failure: Buffer does not contain CTF data\n");
  EXPECT_EQ(r.status, 1);
  // A missing section says so and ends the run.
  dir.write("o.o", object_with(int_dict()));
  r = quirnel(dir, {"--ctf=.nosuch", "o.o"});
  EXPECT_NE(r.out.find("No .nosuch section present\n\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);
  // The parent --ctf-parent names is read too: a missing one ends the run
  // before the dict is shown, and one that exists opens the dict with it.
  r = quirnel(dir, {"--ctf=.ctf", "--ctf-parent=.nosuch", "o.o"});
  EXPECT_NE(r.out.find("No .nosuch section present\n\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Contents of CTF section"), std::string::npos);
  EXPECT_EQ(r.status, 1);
  r = quirnel(dir, {"--ctf=.ctf", "--ctf-parent=.ctf", "o.o"});
  EXPECT_NE(r.out.find("Contents of CTF section .ctf:\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

// Every byte of the dict flipped and every truncation: an error or a dump,
// never a crash or a sanitizer report.
TEST(QuirnelCtf, DamagedDictsNeverCrash) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  const Bytes dict = int_dict();
  std::vector<Bytes> damaged;
  for (size_t i = 0; i < dict.size(); ++i) {
    Bytes d = dict;
    d[i] ^= 0xff;
    damaged.push_back(d);
  }
  for (size_t len = 0; len < dict.size(); len += 3) damaged.emplace_back(dict.begin(), dict.begin() + len);
  for (size_t k = 0; k < damaged.size(); ++k) {
    dir.write("m.o", object_with(damaged[k]));
    RunResult r = quirnel(dir, {"--ctf=.ctf", "m.o"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "case " << k << " status " << r.status << "\n" << r.err;
  }
}

// A type name is the dict's text: shown with its control bytes as ^X, the dump's own
// layout (tabs, line ends) kept.
TEST(QuirnelCtf, TypeNamesAreShown) {
  ScratchDir dir;
  dir.write("o.o", object_with(int_dict("e\x1b\x07")));
  RunResult r = quirnel(dir, {"--ctf=.ctf", "o.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("     1: e^[^G (size 0x4)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    1: e^[^G\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    Type section:\t0x0 -- 0xf (0x10 bytes)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}

}  // namespace
