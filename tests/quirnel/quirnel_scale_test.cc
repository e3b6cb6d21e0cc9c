// quirnel -d on objects of many sections, and on a section whose header claims
// more zero-filled memory than anything could hold. These check what is
// printed, not how long it takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

void put_word(Bytes& b, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// beqz a0,8 (beq a0,zero,+8), li a0,imm (addi a0,zero,imm), ret (jalr zero,0(ra)).
constexpr std::uint32_t kBeqzA0Plus8 = 0x00050463;
constexpr std::uint32_t kRet = 0x00008067;
std::uint32_t li_a0(std::uint32_t imm) { return (imm & 0xfff) << 20 | 10u << 7 | 0x13; }

std::string hex8(std::uint32_t w) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(w));
  return text;
}
std::string insn4(const std::string& address, std::uint32_t word, const std::string& text) {
  return address + ":\t" + hex8(word) + " " + std::string(9, ' ') + "\t" + text + "\n";
}

constexpr int kSections = 3000;

std::string name_of(int n) { return std::to_string(n); }

// Section .text.fN holds beqz a0,8; li a0,N%2048; ret with the sized function
// fN at 0. Even sections also have the local label gN at 8. A data section with
// a relocation makes it an object whose sections all start at 0, so every fN
// shares address 0 and every gN address 8 with thousands of symbols of other
// sections.
Bytes many_sections() {
  ElfBuilder b(32);
  std::vector<unsigned> index(kSections);
  for (int n = 0; n < kSections; ++n) {
    Bytes code;
    put_word(code, kBeqzA0Plus8);
    put_word(code, li_a0(static_cast<std::uint32_t>(n % 2048)));
    put_word(code, kRet);
    index[n] = b.add_section(".text.f" + name_of(n), SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, code, 0, 4);
  }
  auto data = static_cast<std::uint16_t>(b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, Bytes(8, 1), 0, 4));
  for (int n = 0; n < kSections; n += 2)
    b.add_symbol({"g" + name_of(n), 8, 0, STB_LOCAL, STT_NOTYPE, static_cast<std::uint16_t>(index[n])});
  for (int n = 0; n < kSections; ++n)
    b.add_symbol({"f" + name_of(n), 0, 12, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(index[n])});
  b.add_relocs(data, {{0, 1, R_RISCV_32, 0}});
  return b.build();
}

// The expected listing of section N: the branch target at 8 is named after this
// section's own symbols, never after the closer or equal ones of other sections.
std::string listing_of(int n) {
  std::string s = "\nDisassembly of section .text.f" + name_of(n) + ":\n";
  s += "\n00000000 <f" + name_of(n) + ">:\n";
  bool labelled = n % 2 == 0;
  s += insn4("   0", kBeqzA0Plus8, labelled ? "beqz\ta0,8 <g" + name_of(n) + ">" : "beqz\ta0,8 <f" + name_of(n) + "+0x8>");
  s += insn4("   4", li_a0(static_cast<std::uint32_t>(n % 2048)), "li\ta0," + std::to_string(n % 2048));
  if (labelled) s += "\n00000008 <g" + name_of(n) + ">:\n";
  s += insn4("   8", kRet, "ret");
  return s;
}

TEST(QuirnelDisasmScale, ThousandsOfSectionsEachWithItsSymbols) {
  ScratchDir dir;
  dir.write("many.o", many_sections());
  RunResult r = quirnel(dir, {"-d", "many.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  for (int n : {0, 1, 2, 999, 1500, 2047, 2048, 2998, 2999}) {
    std::string expected = listing_of(n);
    // The next section's heading (or the end of the output) follows directly.
    std::string followed = expected + (n + 1 < kSections ? "\nDisassembly of section" : "");
    EXPECT_NE(r.out.find(followed), std::string::npos) << "section " << n << "\n" << expected;
  }
  EXPECT_EQ(r.out.size() - r.out.rfind(listing_of(kSections - 1)), listing_of(kSections - 1).size());
}

TEST(QuirnelDisasmScale, OneSymbolRequestedAmongThousandsOfSections) {
  ScratchDir dir;
  dir.write("many.o", many_sections());
  RunResult r = quirnel(dir, {"-d", "--disassemble=g1500", "many.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n00000008 <g1500>:\n" + insn4("   8", kRet, "ret")), std::string::npos) << r.out.substr(0, 400);
  EXPECT_EQ(r.out.find("<f1500>:"), std::string::npos);
  EXPECT_EQ(r.out.find("<g1502>:"), std::string::npos);
}

// A zero-filled section whose header claims a terabyte is never read: it is
// shown by its heading, its label and one fold, and no memory is asked for.
TEST(QuirnelDisasmScale, HugeZeroFilledSectionIsShownFolded) {
  ElfBuilder b(64);
  Bytes code;
  put_word(code, kRet);
  auto text = static_cast<std::uint16_t>(b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, code, 0, 4));
  b.add_section(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, {}, 0, 8, std::uint64_t{1} << 40);
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, text});
  ScratchDir dir;
  dir.write("huge.o", b.build());
  for (const char* zeros : {"-D", "-z"}) {
    RunResult r = quirnel(dir, {"-D", zeros, "huge.o"});
    EXPECT_NE(r.out.find("\nDisassembly of section .text:\n\n0000000000000000 <f>:\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find("\nDisassembly of section .bss:\n")),
              "\nDisassembly of section .bss:\n\n0000000000000000 <.bss>:\n\t...\n")
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
