// quirnel -d and -D on generated RISC-V objects: section blocks, label lines,
// the address column, raw octets, folded zero runs, inline relocations, the
// symbol and address windows, jump lanes, and damaged input.
//
// The instruction words are encoded here from the base and compressed
// instruction formats, so every expected line can be checked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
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

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// ---- Instruction encoders (RV32I/RV64I base formats) ----

constexpr std::uint32_t kOpImm = 0x13, kLoad = 0x03, kBranch = 0x63, kJal = 0x6f, kJalr = 0x67;
constexpr std::uint32_t a0 = 10, a1 = 11, ra = 1, zero = 0;

std::uint32_t i_type(std::int32_t imm, std::uint32_t rs1, std::uint32_t funct3, std::uint32_t rd, std::uint32_t op) {
  return (static_cast<std::uint32_t>(imm) & 0xfff) << 20 | rs1 << 15 | funct3 << 12 | rd << 7 | op;
}
std::uint32_t b_type(std::int32_t imm, std::uint32_t rs2, std::uint32_t rs1, std::uint32_t funct3) {
  auto u = static_cast<std::uint32_t>(imm);
  return ((u >> 12) & 1) << 31 | ((u >> 5) & 0x3f) << 25 | rs2 << 20 | rs1 << 15 | funct3 << 12 |
         ((u >> 1) & 0xf) << 8 | ((u >> 11) & 1) << 7 | kBranch;
}
std::uint32_t j_type(std::int32_t imm, std::uint32_t rd) {
  auto u = static_cast<std::uint32_t>(imm);
  return ((u >> 20) & 1) << 31 | ((u >> 1) & 0x3ff) << 21 | ((u >> 11) & 1) << 20 | ((u >> 12) & 0xff) << 12 |
         rd << 7 | kJal;
}
std::uint32_t addi(std::uint32_t rd, std::uint32_t rs1, std::int32_t imm) { return i_type(imm, rs1, 0, rd, kOpImm); }
std::uint32_t ret() { return i_type(0, ra, 0, zero, kJalr); }
std::uint32_t beq(std::uint32_t rs1, std::uint32_t rs2, std::int32_t imm) { return b_type(imm, rs2, rs1, 0); }
std::uint32_t bne(std::uint32_t rs1, std::uint32_t rs2, std::int32_t imm) { return b_type(imm, rs2, rs1, 1); }
std::uint32_t ld(std::uint32_t rd, std::uint32_t rs1, std::int32_t imm) { return i_type(imm, rs1, 3, rd, kLoad); }

// Compressed (RVC) forms: c.li and c.addi are CI, c.jr ra is c.ret.
std::uint16_t c_ci(std::uint32_t funct3, std::uint32_t rd, std::int32_t imm) {
  auto u = static_cast<std::uint32_t>(imm);
  return static_cast<std::uint16_t>(funct3 << 13 | ((u >> 5) & 1) << 12 | rd << 7 | (u & 0x1f) << 2 | 1);
}
std::uint16_t c_li(std::uint32_t rd, std::int32_t imm) { return c_ci(2, rd, imm); }
std::uint16_t c_addi(std::uint32_t rd, std::int32_t imm) { return c_ci(0, rd, imm); }
constexpr std::uint16_t kCRet = 0x8082;  // c.jr ra

// A little-endian instruction stream mixing 2- and 4-octet instructions.
struct Code {
  Bytes bytes;
  Code& w(std::uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    return *this;
  }
  Code& h(std::uint16_t half) {
    bytes.push_back(static_cast<std::uint8_t>(half));
    bytes.push_back(static_cast<std::uint8_t>(half >> 8));
    return *this;
  }
  Code& zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  Code& raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

// ---- Expected line builders ----
// The raw column holds 8 octets: a 4-octet instruction shows one group of 8
// digits and pads one empty group (8 spaces and its separator); a 2-octet one
// shows 4 digits and pads three groups of 2 octets (4 spaces and a separator
// each).
std::string insn4(const std::string& address, const std::string& hex, const std::string& text) {
  return address + ":\t" + hex + " " + spaces(9) + "\t" + text + "\n";
}
std::string insn2(const std::string& address, const std::string& hex, const std::string& text) {
  return address + ":\t" + hex + " " + spaces(15) + "\t" + text + "\n";
}
std::string heading(const std::string& file, int bits) {
  return "\n" + file + ":     file format elf" + std::to_string(bits) + "-littleriscv\n\n";
}
std::string section(const std::string& name) { return "\nDisassembly of section " + name + ":\n"; }
std::string label(const std::string& address, const std::string& name) { return "\n" + address + " <" + name + ">:\n"; }

std::uint16_t text_index(ElfBuilder& b, const Bytes& code) {
  return static_cast<std::uint16_t>(b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, code, 0, 4));
}

// Two sized functions: f = li a0,10; ret and g = addi a0,a0,1; ret.
Bytes two_functions(int bits) {
  ElfBuilder b(bits);
  std::uint16_t text = text_index(b, Code().w(addi(a0, zero, 10)).w(ret()).w(addi(a0, a0, 1)).w(ret()).bytes);
  b.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"g", 8, 8, STB_GLOBAL, STT_FUNC, text});
  return b.build();
}

TEST(QuirnelDisasm, SectionBlocksLabelsAndRawOctets32) {
  ScratchDir dir;
  dir.write("t.o", two_functions(32));
  RunResult r = quirnel(dir, {"-d", "t.o"});
  EXPECT_EQ(r.out, heading("t.o", 32) + section(".text") +
                       label("00000000", "f") +
                       insn4("   0", "00a00513", "li\ta0,10") +
                       insn4("   4", "00008067", "ret") +
                       label("00000008", "g") +
                       insn4("   8", "00150513", "addi\ta0,a0,1") +
                       insn4("   c", "00008067", "ret"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDisasm, CompressedAndWordSizeDependentRows) {
  // c.li a0,10; c.addi a0,1; c.ret; ld a0,0(a1); c.ret. The 4-octet ld sits
  // at offset 6 and exists only in RV64: an RV32 object shows its word.
  Bytes code = Code().h(c_li(a0, 10)).h(c_addi(a0, 1)).h(kCRet).w(ld(a0, a1, 0)).h(kCRet).bytes;
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    ElfBuilder b(bits);
    std::uint16_t text = text_index(b, code);
    b.add_symbol({"f", 0, 12, STB_GLOBAL, STT_FUNC, text});
    ScratchDir dir;
    dir.write("c.o", b.build());
    RunResult r = quirnel(dir, {"-d", "c.o"});
    std::string zeros_of_address = bits == 64 ? "0000000000000000" : "00000000";
    EXPECT_EQ(r.out, heading("c.o", bits) + section(".text") + label(zeros_of_address, "f") +
                         insn2("   0", "4529", "li\ta0,10") +
                         insn2("   2", "0505", "addi\ta0,a0,1") +
                         insn2("   4", "8082", "ret") +
                         insn4("   6", "0005b503", bits == 64 ? "ld\ta0,0(a1)" : "0x5b503") +
                         insn2("   a", "8082", "ret"));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(QuirnelDisasm, PrinterOptionsReachThePrinter) {
  ScratchDir dir;
  dir.write("t.o", two_functions(64));
  struct Case {
    std::vector<std::string> options;
    std::string first, third;
  } cases[] = {
      {{}, "li\ta0,10", "addi\ta0,a0,1"},
      {{"-M", "no-aliases"}, "addi\ta0,zero,10", "addi\ta0,a0,1"},
      {{"-M", "numeric"}, "li\tx10,10", "addi\tx10,x10,1"},
      {{"-Mnumeric", "-M", "no-aliases"}, "addi\tx10,x0,10", "addi\tx10,x10,1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-d", "t.o"});
    RunResult r = quirnel(dir, args);
    EXPECT_NE(r.out.find(insn4("   0", "00a00513", c.first)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(insn4("   8", "00150513", c.third)), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
  }
}

TEST(QuirnelDisasm, ZeroRunsAreFoldedUnlessAsked) {
  // li; ten zero octets; ret at 0xe; two zero octets at the end. The ten
  // zeros fold as eight (whole words while code follows); the two left are a
  // 2-octet unimp; the two at the end are too short to show.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(addi(a0, zero, 10)).zeros(10).w(ret()).zeros(2).bytes);
  b.add_symbol({"f", 0, 20, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("z.o", b.build());
  RunResult r = quirnel(dir, {"-d", "z.o"});
  EXPECT_EQ(r.out, heading("z.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "00a00513", "li\ta0,10") + "\t...\n" +
                       insn2("   c", "0000", "unimp") + insn4("   e", "00008067", "ret") + "\t...\n");
  EXPECT_EQ(r.status, 0);

  r = quirnel(dir, {"-d", "-z", "z.o"});
  std::string expected = heading("z.o", 32) + section(".text") + label("00000000", "f") +
                         insn4("   0", "00a00513", "li\ta0,10");
  for (const char* at : {"   4", "   6", "   8", "   a", "   c"}) expected += insn2(at, "0000", "unimp");
  expected += insn4("   e", "00008067", "ret") + insn2("  12", "0000", "unimp");
  EXPECT_EQ(r.out, expected);

  // With -F the fold names the file offset where the listing resumes: .text
  // is the first section after the 52-octet header, 0x34.
  r = quirnel(dir, {"-d", "-F", "z.o"});
  EXPECT_NE(r.out.find("\t... (skipping 8 zeroes, resuming at file offset: 0x40)\n"), std::string::npos) << r.out;
}

// A section without contents has no bytes in the file to decode: each of its
// blocks is its label and one fold, also under -z, however large the size
// its header claims (here 64 KiB from a file of a few hundred octets).
TEST(QuirnelDisasm, SectionWithoutContentsIsShownFolded) {
  ElfBuilder b(64);
  std::uint16_t text = text_index(b, Code().w(ret()).bytes);
  auto bss = static_cast<std::uint16_t>(b.add_section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, {}, 0, 8, 0x10000));
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"buf", 0, 0xfffc, STB_GLOBAL, STT_OBJECT, bss});
  // Four octets at the end: a run of that length in code is decoded.
  b.add_symbol({"tail", 0xfffc, 0, STB_GLOBAL, STT_NOTYPE, bss});
  ScratchDir dir;
  dir.write("b.o", b.build());
  const std::string listing = section(".bss") + label("0000000000000000", "buf") + "\t...\n" +
                              label("000000000000fffc", "tail") + "\t...\n";
  const std::vector<std::vector<std::string>> runs = {
      {"-D"}, {"-D", "-z"}, {"-d", "-z", "-j", ".bss"}, {"-D", "-z", "--visualize-jumps"}, {"-D", "-z", "-r", "-w"},
  };
  for (std::vector<std::string> args : runs) {
    SCOPED_TRACE(args.back());
    args.push_back("b.o");
    RunResult r = quirnel(dir, args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::size_t at = r.out.find(section(".bss"));
    ASSERT_NE(at, std::string::npos) << r.out.substr(0, 2000);
    std::size_t end = r.out.find("\nDisassembly of section ", at + 1);
    EXPECT_EQ(r.out.substr(at, end == std::string::npos ? end : end - at), listing);
  }
}

TEST(QuirnelDisasm, FourZeroOctetsAtTheEndAreShown) {
  // Four zero octets at the end are too few to fold: the first parcel is a
  // 2-octet unimp, and the two octets after it are then short enough to fold.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(addi(a0, zero, 10)).zeros(4).bytes);
  b.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("z.o", b.build());
  RunResult r = quirnel(dir, {"-d", "z.o"});
  EXPECT_EQ(r.out, heading("z.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "00a00513", "li\ta0,10") + insn2("   4", "0000", "unimp") + "\t...\n");
}

TEST(QuirnelDisasm, AddressColumnDropsSharedLeadingZeros) {
  // A 64-bit executable whose .text spans 0x10000-0x10100: eight of the
  // sixteen digits go, the other leading zeros become spaces.
  ElfBuilder b(64, ET_EXEC);
  b.image_base = 0xff00;  // .text at file offset 0x100, after the headers
  b.entry = 0x10000;
  Bytes code = Code().w(addi(a0, zero, 10)).w(ret()).zeros(0xf8).bytes;
  auto text = static_cast<std::uint16_t>(
      b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, code, 0x10000, 4));
  b.add_symbol({"_start", 0x10000, 8, STB_GLOBAL, STT_FUNC, text});
  b.add_segment(PT_LOAD, PF_R | PF_X, {text});
  ScratchDir dir;
  dir.write("prog", b.build());
  RunResult r = quirnel(dir, {"-d", "prog"});
  EXPECT_EQ(r.out, heading("prog", 64) + section(".text") + label("0000000000010000", "_start") +
                       insn4("   10000", "00a00513", "li\ta0,10") + insn4("   10004", "00008067", "ret") +
                       "\t...\n");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDisasm, HighAddressesOf32BitCode) {
  // RV32 code at 0x80000000 keeps all eight digits, and a branch target is
  // printed in the same 32-bit form.
  ElfBuilder b(32, ET_EXEC);
  b.image_base = 0x7fffff00;
  b.entry = 0x80000000;
  Bytes code = Code().w(beq(a0, zero, 8)).w(ret()).w(ret()).bytes;
  auto text = static_cast<std::uint16_t>(
      b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, code, 0x80000000, 4));
  b.add_symbol({"_start", 0x80000000, 12, STB_GLOBAL, STT_FUNC, text});
  b.add_segment(PT_LOAD, PF_R | PF_X, {text});
  ScratchDir dir;
  dir.write("prog", b.build());
  RunResult r = quirnel(dir, {"-d", "prog"});
  EXPECT_EQ(r.out, heading("prog", 32) + section(".text") + label("80000000", "_start") +
                       insn4("80000000", "00050463", "beqz\ta0,80000008 <_start+0x8>") +
                       insn4("80000004", "00008067", "ret") + insn4("80000008", "00008067", "ret"));
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDisasm, RelocationsInline) {
  // small_object: f = li a0,1 at 0 with CALL ext; loc at 4 = ret with HI20 d+4
  // and LO12_I loc-2.
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    ScratchDir dir;
    dir.write("t.o", small_object(bits));
    std::string zeros = bits == 64 ? "00000000" : "";
    RunResult r = quirnel(dir, {"-d", "-r", "t.o"});
    EXPECT_EQ(r.out, heading("t.o", bits) + section(".text") + label(zeros + "00000000", "f") +
                         insn4("   0", "00100513", "li\ta0,1") + "\t\t\t0: R_RISCV_CALL\text\n" +
                         label(zeros + "00000004", "loc") + insn4("   4", "00008067", "ret") +
                         "\t\t\t4: R_RISCV_HI20\td+0x4\n" + "\t\t\t4: R_RISCV_LO12_I\tloc-0x2\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // -w keeps a relocation on its instruction's line, after one tab.
    r = quirnel(dir, {"-d", "-r", "-w", "t.o"});
    EXPECT_NE(r.out.find("   0:\t00100513          \tli\ta0,1\t0: R_RISCV_CALL\text\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tret\t4: R_RISCV_HI20\td+0x4\n\t4: R_RISCV_LO12_I\tloc-0x2\n"), std::string::npos) << r.out;

    // Without -r the relocations are not shown.
    r = quirnel(dir, {"-d", "t.o"});
    EXPECT_EQ(r.out.find("R_RISCV"), std::string::npos);
  }
}

// main (sized function: li; .L1: ret), lab (no type: addi; .L2: ret),
// other (no type: ret).
Bytes labelled_functions() {
  ElfBuilder b(32);
  std::uint16_t text = text_index(
      b, Code().w(addi(a0, zero, 10)).w(ret()).w(addi(a0, a0, 1)).w(ret()).w(ret()).bytes);
  b.add_symbol({".L1", 4, 0, STB_LOCAL, STT_NOTYPE, text});
  b.add_symbol({".L2", 12, 0, STB_LOCAL, STT_NOTYPE, text});
  b.add_symbol({"main", 0, 8, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"lab", 8, 0, STB_GLOBAL, STT_NOTYPE, text});
  b.add_symbol({"other", 16, 0, STB_GLOBAL, STT_NOTYPE, text});
  return b.build();
}

TEST(QuirnelDisasm, DisassembleOneSymbol) {
  ScratchDir dir;
  dir.write("m.o", labelled_functions());
  // A sized function: its own size ends the listing, local labels inside it
  // get their label lines.
  RunResult r = quirnel(dir, {"--disassemble=main", "m.o"});
  EXPECT_EQ(r.out, heading("m.o", 32) + section(".text") + label("00000000", "main") +
                       insn4("   0", "00a00513", "li\ta0,10") + label("00000004", ".L1") +
                       insn4("   4", "00008067", "ret"));
  EXPECT_EQ(r.status, 0);

  // A symbol without type: the listing goes on over local labels and stops at
  // the next other symbol.
  r = quirnel(dir, {"--disassemble=lab", "m.o"});
  EXPECT_EQ(r.out, heading("m.o", 32) + section(".text") + label("00000008", "lab") +
                       insn4("   8", "00150513", "addi\ta0,a0,1") + label("0000000c", ".L2") +
                       insn4("   c", "00008067", "ret"));

  // A name that is not there lists nothing but the section heading.
  r = quirnel(dir, {"--disassemble=nosuch", "m.o"});
  EXPECT_EQ(r.out, heading("m.o", 32) + section(".text"));
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDisasm, RequestedSymbolAfterUnnamedCode) {
  // Code before the first symbol forms a block of its own; asking for the
  // symbol lists the symbol's block only.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(ret()).w(addi(a0, zero, 10)).w(ret()).bytes);
  b.add_symbol({"f", 4, 8, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("u.o", b.build());
  RunResult r = quirnel(dir, {"-d", "u.o"});
  EXPECT_EQ(r.out, heading("u.o", 32) + section(".text") + label("00000000", "f-0x4") +
                       insn4("   0", "00008067", "ret") + label("00000004", "f") +
                       insn4("   4", "00a00513", "li\ta0,10") + insn4("   8", "00008067", "ret"));
  r = quirnel(dir, {"--disassemble=f", "u.o"});
  EXPECT_EQ(r.out, heading("u.o", 32) + section(".text") + label("00000004", "f") +
                       insn4("   4", "00a00513", "li\ta0,10") + insn4("   8", "00008067", "ret"));
}

TEST(QuirnelDisasm, RelocationsOfUnlistedCodeStayUnlisted) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // loc's block alone: the CALL at 0 belongs to f's block, which is not listed.
  RunResult r = quirnel(dir, {"--disassemble=loc", "-r", "t.o"});
  EXPECT_EQ(r.out, heading("t.o", 32) + section(".text") + label("00000004", "loc") +
                       insn4("   4", "00008067", "ret") + "\t\t\t4: R_RISCV_HI20\td+0x4\n" +
                       "\t\t\t4: R_RISCV_LO12_I\tloc-0x2\n");
}

TEST(QuirnelDisasm, StartAndStopAddresses) {
  ScratchDir dir;
  dir.write("t.o", two_functions(32));
  RunResult r = quirnel(dir, {"-d", "--start-address=0x4", "--stop-address=0xc", "t.o"});
  EXPECT_EQ(r.out, heading("t.o", 32) + section(".text") + label("00000004", "f+0x4") +
                       insn4("   4", "00008067", "ret") + label("00000008", "g") +
                       insn4("   8", "00150513", "addi\ta0,a0,1"));
  EXPECT_EQ(r.status, 0);

  // A window past the section's end leaves the section out altogether.
  r = quirnel(dir, {"-d", "--start-address=0x10", "t.o"});
  EXPECT_EQ(r.out, heading("t.o", 32));
}

TEST(QuirnelDisasm, CutInstructionShowsOnlyItsOctetsBeforeTheCut) {
  // li a0,10 then auipc a5,0x100 (97 07 10 00); the cut falls after the
  // auipc's first half, by --stop-address (with -d and with -D) or by the
  // section's end. The half is shown as read, never as auipc a5,0x0.
  const std::uint32_t auipc_a5 = 0x00100797;
  struct Case {
    std::vector<std::string> options;
    bool cut_section;
  };
  const Case cases[] = {
      {{"-d", "--stop-address=0x6"}, false},
      {{"-D", "-j", ".text", "--stop-address=0x6"}, false},
      {{"-d"}, true},
  };
  for (const Case& c : cases) {
    ElfBuilder b(32);
    Bytes code = Code().w(addi(a0, zero, 10)).w(auipc_a5).bytes;
    if (c.cut_section) code.resize(6);
    std::uint16_t text = text_index(b, code);
    b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, text});
    ScratchDir dir;
    dir.write("t.o", b.build());
    std::vector<std::string> args = c.options;
    args.push_back("t.o");
    RunResult r = quirnel(dir, args);
    EXPECT_EQ(r.out, heading("t.o", 32) + section(".text") + label("00000000", "f") +
                         insn4("   0", "00a00513", "li\ta0,10") + insn2("   4", "0797", "0x797"))
        << c.options[0];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(QuirnelDisasm, CutAtAnyOctetShowsTheOctetsBeforeTheCut) {
  // auipc a5,0x100 (97 07 10 00) then nop (13 00 00 00), or two c.nop, cut
  // by --stop-address, by an odd section size or from an odd start. Half a
  // parcel is shown octet by octet (each its own group, 8 octets of room),
  // never as an out-of-bounds read and never with a made-up operand.
  const std::uint32_t auipc_a5 = 0x00100797;
  const std::uint32_t nop = 0x00000013;
  auto octets = [](const std::string& address, const std::vector<std::string>& hex, const std::string& text) {
    std::string line = address + ":\t";
    for (const std::string& h : hex) line += h + " ";
    return line + spaces(3 * (8 - hex.size())) + "\t" + text + "\n";
  };
  const std::string auipc_line = insn4("   0", "00100797", "auipc\ta5,0x100");
  struct Case {
    std::vector<std::string> options;
    Bytes code;
    std::string listing;
  };
  const Bytes two = Code().w(auipc_a5).w(nop).bytes;
  const Bytes odd = Code().w(auipc_a5).raw({0x13}).bytes;
  const Bytes compressed = Code().h(0x0001).h(0x0001).bytes;
  const Case cases[] = {
      {{"-d", "--stop-address=1"}, two, octets("   0", {"97"}, "0x97")},
      {{"-d", "--stop-address=2"}, two, insn2("   0", "0797", "0x797")},
      {{"-d", "--stop-address=3"}, two, octets("   0", {"97", "07", "10"}, "0x100797")},
      {{"-d", "--stop-address=5"}, two, auipc_line + octets("   4", {"13"}, "0x13")},
      {{"-d", "--stop-address=6"}, two, auipc_line + insn2("   4", "0013", "0x13")},
      {{"-D", "-j", ".text", "--stop-address=3"}, two, octets("   0", {"97", "07", "10"}, "0x100797")},
      {{"-d", "--stop-address=1"}, compressed, octets("   0", {"01"}, "0x1")},
      {{"-d"}, odd, auipc_line + octets("   4", {"13"}, "0x13")},
      {{"-D", "-j", ".text"}, odd, auipc_line + octets("   4", {"13"}, "0x13")},
  };
  for (const Case& c : cases) {
    ElfBuilder b(32);
    std::uint16_t text = text_index(b, c.code);
    b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, text});
    ScratchDir dir;
    dir.write("t.o", b.build());
    std::vector<std::string> args = c.options;
    args.push_back("t.o");
    RunResult r = quirnel(dir, args);
    const std::string where = c.options[0] + " " + (c.options.size() > 1 ? c.options.back() : "") + " size " +
                              std::to_string(c.code.size());
    EXPECT_EQ(r.out, heading("t.o", 32) + section(".text") + label("00000000", "f") + c.listing) << where;
    EXPECT_EQ(r.err, "") << where;
    EXPECT_EQ(r.status, 0) << where;
  }

  // From an odd start the cut parcel reads as it lies: 07 10, then 00.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, two);
  b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("t.o", b.build());
  RunResult r = quirnel(dir, {"-d", "--start-address=1", "--stop-address=4", "t.o"});
  EXPECT_EQ(r.out, heading("t.o", 32) + section(".text") + label("00000001", "f+0x1") +
                       octets("   1", {"07", "10", "00"}, "0x1007"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDisasm, LabelsPreferFunctionsAndSkipUndefinedAndCommon) {
  // At 0 a local object and a global function; an undefined and a common
  // symbol never label code.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(addi(a0, zero, 10)).w(ret()).bytes);
  b.add_symbol({"obj", 0, 4, STB_LOCAL, STT_OBJECT, text});
  b.add_symbol({"fun", 0, 8, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"ext", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_UNDEF});
  b.add_symbol({"cmn", 4, 4, STB_GLOBAL, STT_OBJECT, SHN_COMMON});
  ScratchDir dir;
  dir.write("p.o", b.build());
  RunResult r = quirnel(dir, {"-d", "p.o"});
  EXPECT_EQ(r.out, heading("p.o", 32) + section(".text") + label("00000000", "fun") +
                       insn4("   0", "00a00513", "li\ta0,10") + insn4("   4", "00008067", "ret"));
}

TEST(QuirnelDisasm, SectionSymbolsDoNotLabelCode) {
  // The section symbol of .text at 0 is left out, so code before f is named
  // after f; a section symbol named .plt would stay.
  for (const char* name : {".text", ".plt"}) {
    SCOPED_TRACE(name);
    ElfBuilder b(32);
    auto text = static_cast<std::uint16_t>(
        b.add_section(name, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Code().w(ret()).w(ret()).bytes, 0, 4));
    b.add_symbol({"", 0, 0, STB_LOCAL, STT_SECTION, text});
    b.add_symbol({"f", 4, 4, STB_GLOBAL, STT_FUNC, text});
    ScratchDir dir;
    dir.write("s.o", b.build());
    RunResult r = quirnel(dir, {"-d", "s.o"});
    std::string first = std::string(name) == ".plt" ? ".plt" : "f-0x4";
    EXPECT_EQ(r.out, heading("s.o", 32) + section(name) + label("00000000", first) + insn4("   0", "00008067", "ret") +
                         label("00000004", "f") + insn4("   4", "00008067", "ret"));
  }
}

TEST(QuirnelDisasm, ArchiveMembersEachGetTheirListing) {
  // The -M text applies to every member, whatever its word size.
  ScratchDir dir;
  dir.write("lib.a", build_archive({{"a.o", two_functions(32)}, {"b.o", two_functions(64)}}));
  RunResult r = quirnel(dir, {"-d", "-M", "numeric", "lib.a"});
  std::string expected = "In archive lib.a:\n";
  for (int bits : {32, 64}) {
    std::string zeros = bits == 64 ? "00000000" : "";
    expected += heading(bits == 32 ? "a.o" : "b.o", bits) + section(".text") + label(zeros + "00000000", "f") +
                insn4("   0", "00a00513", "li\tx10,10") + insn4("   4", "00008067", "ret") +
                label(zeros + "00000008", "g") + insn4("   8", "00150513", "addi\tx10,x10,1") +
                insn4("   c", "00008067", "ret");
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDisasm, BranchTargetsAreNamedInTheirOwnSection) {
  // In a relocatable object every section starts at 0: the branch to 8 in
  // .text is named after f, although .data's dd at 4 lies closer.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(beq(a0, zero, 8)).w(ret()).w(ret()).bytes);
  auto data = static_cast<std::uint16_t>(b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(8, 1), 0, 4));
  b.add_symbol({"f", 0, 12, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"dd", 4, 4, STB_GLOBAL, STT_OBJECT, data});
  // Relocations make the object one whose sections all start at 0.
  b.add_relocs(data, {{0, 1, R_RISCV_32, 0}});
  ScratchDir dir;
  dir.write("b.o", b.build());
  RunResult r = quirnel(dir, {"-d", "b.o"});
  EXPECT_NE(r.out.find(insn4("   0", "00050463", "beqz\ta0,8 <f+0x8>")), std::string::npos) << r.out;
}

TEST(QuirnelDisasm, WithoutSymbols) {
  // No symbol table: blocks are labelled with the section, targets are plain
  // hexadecimal numbers.
  ElfBuilder b(32);
  text_index(b, Code().w(beq(a0, zero, 8)).w(ret()).w(ret()).bytes);
  ScratchDir dir;
  dir.write("n.o", b.build());
  RunResult r = quirnel(dir, {"-d", "n.o"});
  EXPECT_EQ(r.out, heading("n.o", 32) + section(".text") + label("00000000", ".text") +
                       insn4("   0", "00050463", "beqz\ta0,0x8") + insn4("   4", "00008067", "ret") +
                       insn4("   8", "00008067", "ret"));
}

TEST(QuirnelDisasm, SharedObjectWithDynamicSymbolsAndRelocations) {
  // small_shared_object has no symbol table of its own: its dynamic symbols
  // label the code. Its dynamic relocations patch .data, at 0x1008 and
  // 0x1010, and show with their absolute addresses.
  ScratchDir dir;
  dir.write("s.so", small_shared_object());
  RunResult r = quirnel(dir, {"-d", "s.so"});
  EXPECT_EQ(r.out, heading("s.so", 64) + section(".text") + label("0000000000001000", "f") +
                       insn4("    1000", "00100513", "li\ta0,1") + insn4("    1004", "00008067", "ret"));
  EXPECT_EQ(r.status, 0);

  r = quirnel(dir, {"-D", "-R", "-j", ".data", "s.so"});
  EXPECT_EQ(r.out, heading("s.so", 64) + section(".data") + label("0000000000001008", ".data") + "\t...\n" +
                       "\t\t\t1008: R_RISCV_64\text\n" + "\t\t\t1010: R_RISCV_RELATIVE\t*ABS*+0x1000\n");
  EXPECT_EQ(r.status, 0);
}

// f = li a0,10 followed by the object tbl holding data_bytes() (20 octets).
Bytes code_then_table() {
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(addi(a0, zero, 10)).raw(data_bytes()).bytes);
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"tbl", 4, 20, STB_GLOBAL, STT_OBJECT, text});
  return b.build();
}

TEST(QuirnelDisasm, DataBlocksShowOctetsInAddressOrder) {
  ScratchDir dir;
  dir.write("d.o", code_then_table());
  RunResult r = quirnel(dir, {"-d", "d.o"});
  // 16 octets a line, one by one in address order (not in the 4-octet groups
  // of the instruction before), four spaces, then the printable text.
  EXPECT_EQ(r.out, heading("d.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "00a00513", "li\ta0,10") + label("00000004", "tbl") +
                       "   4:\t48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 01 7f     Hello, world!...\n" +
                       "  14:\t80 ff 41 42 " + spaces(36) + "    ..AB\n");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDisasm, DisassembleAllDecodesEverySectionAsCode) {
  // -D lists .data too, and decodes even an object's bytes as instructions.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(ret()).bytes);
  auto data = static_cast<std::uint16_t>(b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
                                                       Code().w(addi(a0, zero, 10)).w(ret()).bytes, 0, 4));
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"d", 0, 8, STB_GLOBAL, STT_OBJECT, data});
  ScratchDir dir;
  dir.write("a.o", b.build());
  RunResult r = quirnel(dir, {"-D", "-j", ".text", "-j", ".data", "a.o"});
  EXPECT_EQ(r.out, heading("a.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "00008067", "ret") + section(".data") + label("00000000", "d") +
                       insn4("   0", "00a00513", "li\ta0,10") + insn4("   4", "00008067", "ret"));
  EXPECT_EQ(r.status, 0);

  // -d with -j lists exactly the named section, code or not; d's block is data.
  r = quirnel(dir, {"-d", "-j", ".data", "a.o"});
  EXPECT_EQ(r.out, heading("a.o", 32) + section(".data") + label("00000000", "d") +
                       "   0:\t13 05 a0 00 67 80 00 00 " + spaces(24) + "    ....g...\n");
}

TEST(QuirnelDisasm, RawColumnOptions) {
  ScratchDir dir;
  dir.write("t.o", two_functions(32));
  RunResult r = quirnel(dir, {"-d", "--no-show-raw-insn", "t.o"});
  EXPECT_NE(r.out.find("   0:\tli\ta0,10\n   4:\tret\n"), std::string::npos) << r.out;
  r = quirnel(dir, {"-d", "--insn-width=4", "t.o"});
  EXPECT_NE(r.out.find("   0:\t00a00513 \tli\ta0,10\n"), std::string::npos) << r.out;
  r = quirnel(dir, {"-d", "--prefix-addresses", "t.o"});
  EXPECT_EQ(r.out, heading("t.o", 32) + section(".text") + "00000000 <f> li\ta0,10\n" +
                       "00000004 <f+0x4> ret\n" + "00000008 <g> addi\ta0,a0,1\n" + "0000000c <g+0x4> ret\n");
  r = quirnel(dir, {"-d", "--no-addresses", "t.o"});
  EXPECT_NE(r.out.find("\n<f>:\n\t00a00513          \tli\ta0,10\n"), std::string::npos) << r.out;
}

TEST(QuirnelDisasm, OddLastOctetOfASizedFunctionIsShownAsRead) {
  // A 5-octet .text: the odd last octet holds no whole parcel, but it lies
  // in the section and is listed as it is, without a read error.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(addi(a0, zero, 10)).raw({0x01}).bytes);
  b.add_symbol({"f", 0, 5, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("o.o", b.build());
  RunResult r = quirnel(dir, {"-d", "o.o"});
  EXPECT_EQ(r.out, heading("o.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "00a00513", "li\ta0,10") + "   4:\t01" + spaces(22) + "\t0x1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---- Jump lanes ----

// The line of `text` that begins with `start`, without its newline.
std::string line_at(const std::string& text, const std::string& start) {
  std::size_t at = text.find("\n" + start);
  if (at == std::string::npos) return "";
  std::size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// `line` without its terminal colour sequences (ESC [ ... m); their
// parameters go to `codes` in order.
std::string strip_colours(const std::string& line, std::vector<std::string>* codes) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t end = line.find('m', i);
      if (end == std::string::npos) break;
      codes->push_back(line.substr(i + 2, end - i - 2));
      i = end;
    } else {
      plain += line[i];
    }
  }
  return plain;
}

TEST(QuirnelDisasmJumps, OneForwardBranch) {
  ElfBuilder b(32);
  std::uint16_t text =
      text_index(b, Code().w(beq(a0, zero, 12)).w(addi(a0, a0, 1)).w(addi(a0, a0, 1)).w(ret()).bytes);
  b.add_symbol({"f", 0, 16, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("j.o", b.build());
  RunResult r = quirnel(dir, {"-d", "--visualize-jumps", "j.o"});
  EXPECT_EQ(r.out, heading("j.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "/-- 00050663", "beqz\ta0,c <f+0xc>") +
                       insn4("   4", "|   00150513", "addi\ta0,a0,1") +
                       insn4("   8", "|   00150513", "addi\ta0,a0,1") +
                       insn4("   c", "\\-> 00008067", "ret"));
  EXPECT_EQ(r.status, 0);

  // off draws nothing.
  r = quirnel(dir, {"-d", "--visualize-jumps=off", "j.o"});
  EXPECT_NE(r.out.find(insn4("   0", "00050663", "beqz\ta0,c <f+0xc>")), std::string::npos) << r.out;

  // Colours: one of 7 terminal colours, or one of 108 extended colours from
  // 124 to 231; the colour is reset before the space that ends the column.
  r = quirnel(dir, {"-d", "--visualize-jumps=color", "j.o"});
  std::string line = line_at(r.out, "   0:\t");
  std::vector<std::string> codes;
  EXPECT_EQ(strip_colours(line, &codes), "   0:\t/-- 00050663          \tbeqz\ta0,c <f+0xc>");
  ASSERT_EQ(codes.size(), 2u) << line;
  EXPECT_TRUE(codes[0].size() == 2 && codes[0][0] == '3' && codes[0][1] >= '1' && codes[0][1] <= '7') << codes[0];
  EXPECT_EQ(codes[1], "0");
  EXPECT_EQ(line.find("\x1b[0m "), line.find("/--") + 3) << line;

  r = quirnel(dir, {"-d", "--visualize-jumps=extended-color", "j.o"});
  line = line_at(r.out, "   c:\t");
  codes.clear();
  EXPECT_EQ(strip_colours(line, &codes), "   c:\t\\-> 00008067          \tret");
  ASSERT_EQ(codes.size(), 2u) << line;
  ASSERT_EQ(codes[0].rfind("38;5;", 0), 0u) << codes[0];
  int colour = std::stoi(codes[0].substr(5));
  EXPECT_GE(colour, 124);
  EXPECT_LE(colour, 231);
  EXPECT_EQ(codes[1], "0");
}

TEST(QuirnelDisasmJumps, SharedTargetsShareALaneAndOverlapsTakeTwo) {
  // Two branches to 0x10 merge into one jump; the second start is a '+'.
  ElfBuilder b(32);
  std::uint16_t text = text_index(
      b, Code().w(beq(a0, zero, 16)).w(beq(a1, zero, 12)).w(addi(a0, a0, 1)).w(addi(a0, a0, 1)).w(ret()).bytes);
  b.add_symbol({"f", 0, 20, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("s.o", b.build());
  RunResult r = quirnel(dir, {"-d", "--visualize-jumps", "s.o"});
  EXPECT_EQ(r.out, heading("s.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "/-- 00050863", "beqz\ta0,10 <f+0x10>") +
                       insn4("   4", "+-- 00058663", "beqz\ta1,10 <f+0x10>") +
                       insn4("   8", "|   00150513", "addi\ta0,a0,1") +
                       insn4("   c", "|   00150513", "addi\ta0,a0,1") +
                       insn4("  10", "\\-> 00008067", "ret"));

  // Overlapping jumps 0->8 and 4->c: two lanes, the first jump (lower start
  // at equal size) on the lower level, drawn on the right.
  ElfBuilder o(32);
  text = text_index(o, Code().w(beq(a0, zero, 8)).w(beq(a1, zero, 8)).w(addi(a0, a0, 1)).w(ret()).bytes);
  o.add_symbol({"f", 0, 16, STB_GLOBAL, STT_FUNC, text});
  dir.write("o.o", o.build());
  r = quirnel(dir, {"-d", "--visualize-jumps", "o.o"});
  EXPECT_EQ(r.out, heading("o.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "   /-- 00050463", "beqz\ta0,8 <f+0x8>") +
                       insn4("   4", "/--|-- 00058463", "beqz\ta1,c <f+0xc>") +
                       insn4("   8", "|  \\-> 00150513", "addi\ta0,a0,1") +
                       insn4("   c", "\\----> 00008067", "ret"));
}

TEST(QuirnelDisasmJumps, JumpsLeavingTheBlockAreNotDrawn) {
  // f jumps to g: the jump leaves f's block, so f's lines have no column;
  // g's backward loop stays inside g and is drawn.
  ElfBuilder b(32);
  std::uint16_t text = text_index(b, Code().w(j_type(4, zero)).w(addi(a0, a0, 1)).w(bne(a0, zero, -4)).bytes);
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, text});
  b.add_symbol({"g", 4, 8, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("l.o", b.build());
  RunResult r = quirnel(dir, {"-d", "--visualize-jumps", "l.o"});
  EXPECT_EQ(r.out, heading("l.o", 32) + section(".text") + label("00000000", "f") +
                       insn4("   0", "0040006f", "j\t4 <g>") + label("00000004", "g") +
                       insn4("   4", "/-> 00150513", "addi\ta0,a0,1") +
                       insn4("   8", "\\-- fe051ee3", "bnez\ta0,4 <g>"));
}

// ---- Help text, other architectures, damaged input ----

TEST(QuirnelDisasm, HelpListsThePrinterOptions) {
  ScratchDir dir;
  RunResult r = quirnel(dir, {"--help"});
  const std::string printer_help =
      "\nThe following RISC-V-specific disassembler options are supported for use\n"
      "with the -M switch (multiple options should be separated by commas):\n"
      "\n  numeric         Print numeric register names, rather than ABI names.\n"
      "\n  no-aliases      Disassemble only into canonical instructions, rather\n"
      "                  than into pseudoinstructions.\n"
      "\n  priv-spec=PRIV  Print the CSR according to the chosen privilege spec\n"
      "                  (1.9.1, 1.10, 1.11).\n"
      "\n";
  std::size_t at = r.out.find(printer_help);
  ASSERT_NE(at, std::string::npos) << r.out;
  // The printer's help comes last, just before the bug-report line.
  EXPECT_EQ(r.out.compare(at + printer_help.size(), 15, "Report bugs to "), 0) << r.out.substr(at);
  EXPECT_EQ(r.status, 0);
}

// Every privilege spec the printer's help names is one it takes.
TEST(QuirnelDisasm, EveryPrivilegeSpecTheHelpNamesIsTaken) {
  ScratchDir dir;
  dir.write("f.o", two_functions(64));
  const std::string help = quirnel(dir, {"--help"}).out;
  const std::string lead = "chosen privilege spec\n                  (";
  const std::size_t at = help.find(lead);
  ASSERT_NE(at, std::string::npos) << help;
  const std::size_t from = at + lead.size();
  std::istringstream specs(help.substr(from, help.find(')', from) - from));
  int count = 0;
  for (std::string spec; std::getline(specs, spec, ',');) {
    if (spec[0] == ' ') spec.erase(0, 1);
    RunResult r = quirnel(dir, {"-d", "-M", "priv-spec=" + spec, "f.o"});
    EXPECT_EQ(r.err, "") << spec;
    EXPECT_EQ(r.status, 0) << spec;
    ++count;
  }
  EXPECT_EQ(count, 3);
}

TEST(QuirnelDisasm, UnknownArchitectureIsReported) {
  // The same object claiming another machine (EM_X86_64, 62) has no printer.
  Bytes image = two_functions(64);
  image[18] = 62;
  image[19] = 0;
  ScratchDir dir;
  dir.write("x.o", image);
  RunResult r = quirnel(dir, {"-d", "x.o"});
  // One line, naming the file.
  EXPECT_EQ(r.err.rfind("quirnel: x.o: can't disassemble for architecture ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.status, 1);
}

// A file with no architecture of its own takes the one -m names, and with it
// the width of its addresses: every line keeps its address column.
TEST(QuirnelDisasm, FormatsWithoutAnArchitectureTakeTheAddressWidthOfTheNamedOne) {
  ScratchDir dir;
  // One nop (addi zero, zero, 0) at address 0 in each format.
  dir.write("nop.binary", Bytes{0x13, 0x00, 0x00, 0x00});
  dir.write("nop.srec",
            "S00B00006E6F702E73726563CC\n"
            "S107000013000000E5\n"
            "S9030000FC\n");
  dir.write("nop.symbolsrec",
            "$$ nop.symbolsrec\n"
            "  _binary_nop_bin_start $0\n"
            "$$ \n"
            "S107000013000000E5\n"
            "S9030000FC\n");
  dir.write("nop.ihex",
            ":0400000013000000E9\n"
            ":00000001FF\n");
  dir.write("nop.tekhex",
            "%47616101300000000000000000000000000000000000000000000000000000000000000\n"
            "%103EC5.data11014\n"
            "%1F3F45.data40_binary_nop_bin_10\n"
            "%1F3F85.data40_binary_nop_bin_14\n"
            "%1F34B5*ABS*20_binary_nop_bin_14\n"
            "%0781010\n");
  struct format_case {
    const char* format;
    const char* section;
    const char* label;
  } formats[] = {
      {"binary", ".data", ".data"},
      {"srec", ".sec1", ".sec1"},
      {"symbolsrec", ".sec1", ".sec1"},
      {"ihex", ".sec1", ".sec1"},
      {"tekhex", ".data", "_binary_nop_bin_"},
  };
  struct machine_case {
    const char* name;
    int digits;
  } machines[] = {{"riscv:rv32", 8}, {"riscv:rv64", 16}};
  for (const format_case& f : formats) {
    for (const machine_case& m : machines) {
      SCOPED_TRACE(std::string(f.format) + " " + m.name);
      const std::string file = std::string("nop.") + f.format;
      RunResult r = quirnel(dir, {"-b", f.format, "-m", m.name, "-D", file});
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "\n" + file + ":     file format " + f.format + "\n\n\nDisassembly of section " + f.section +
                           ":\n\n" + std::string(m.digits, '0') + " <" + f.label + ">:\n" +
                           "   0:\t00000013          \tnop\n");
    }
  }
  // The memory-dump form is written, never read.
  dir.write("nop.verilog", "@00000000\n13 00 00 00\n");
  RunResult r = quirnel(dir, {"-b", "verilog", "-m", "riscv:rv64", "-D", "nop.verilog"});
  EXPECT_EQ(r.err, "quirnel: nop.verilog: file format not recognized\n");
  EXPECT_EQ(r.status, 1);
}

struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

void expect_clean(const ScratchDir& dir, const std::vector<std::string>& options, const std::string& file,
                  const std::string& what) {
  std::vector<std::string> args = options;
  args.push_back(file);
  RunResult r = quirnel(dir, args);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
}

const std::vector<std::vector<std::string>> kDisasmRuns = {
    {"-d", "-r", "--visualize-jumps"},
    {"-D", "-r", "-w"},
    {"--disassemble=f", "-r", "--prefix-addresses"},
};

std::vector<std::pair<std::string, Bytes>> damaged_inputs() {
  ElfBuilder jumps(64);
  std::uint16_t text = text_index(
      jumps, Code().w(beq(a0, zero, 8)).h(c_li(a0, 3)).h(kCRet).zeros(12).w(ret()).raw({0x7f, 0x00, 0x3f}).bytes);
  jumps.add_symbol({".L9", 4, 0, STB_LOCAL, STT_NOTYPE, text});
  jumps.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, text});
  jumps.add_symbol({"tail", 8, 19, STB_GLOBAL, STT_OBJECT, text});
  jumps.add_relocs(text, {{0, 3, R_RISCV_CALL, 0}, {8, 2, R_RISCV_HI20, -4}});
  return {{"t32.o", small_object(32)}, {"j64.o", jumps.build()}, {"d.o", code_then_table()}};
}

void cut_short(std::size_t which) {
  program_tests::DamagedInputRuns damaged_runs;
  const auto [name, image] = damaged_inputs().at(which);
  ScratchDir dir;
  for (std::size_t length = 1; length < image.size(); length += length < 64 ? 7 : 37) {
    dir.write(name, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length)));
    for (const auto& options : kDisasmRuns) expect_clean(dir, options, name, name + " cut to " + std::to_string(length));
  }
}

void overwrite_bytes(std::size_t which, std::uint64_t seed) {
  program_tests::DamagedInputRuns damaged_runs;
  const auto [name, image] = damaged_inputs().at(which);
  static constexpr std::uint8_t kNasty[] = {0x00, 0xff, 0x7f, 0x80, 0x01, 0x40};
  Lcg rng{seed};
  ScratchDir dir;
  for (int round = 0; round < 30; ++round) {
    Bytes damaged = image;
    std::string what = name;
    int changes = 1 + static_cast<int>(rng.next() % 3);
    for (int c = 0; c < changes; ++c) {
      std::size_t at = rng.next() % damaged.size();
      std::uint8_t value = (rng.next() % 2) ? kNasty[rng.next() % 6] : static_cast<std::uint8_t>(rng.next());
      damaged[at] = value;
      what += " [" + std::to_string(at) + "]=" + std::to_string(value);
    }
    dir.write(name, damaged);
    for (const auto& options : kDisasmRuns) expect_clean(dir, options, name, what);
  }
}

TEST(QuirnelDisasmRobustness, TruncatedObject32) { cut_short(0); }
TEST(QuirnelDisasmRobustness, TruncatedObjectWithJumps64) { cut_short(1); }
TEST(QuirnelDisasmRobustness, TruncatedCodeAndData) { cut_short(2); }
TEST(QuirnelDisasmRobustness, DamagedObject32) { overwrite_bytes(0, 11); }
TEST(QuirnelDisasmRobustness, DamagedObjectWithJumps64) { overwrite_bytes(1, 12); }
TEST(QuirnelDisasmRobustness, DamagedCodeAndData) { overwrite_bytes(2, 13); }

}  // namespace
