// Linker relaxation seen through whole links: calls shortened, address loads turned
// gp-relative, local-exec TLS folded, alignment fill cut, --no-relax keeping the sequences,
// and fill the assembler left too short; the relaxed programs run under qemu.
#include <cstdint>
#include <string>
#include <vector>

#include "elf64_view.h"
#include "output_fields.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::find_section;
using zelk_tests::get;
using zelk_tests::Section;
using zelk_tests::symbol_value;
using zelk_tests::zelk;

uint64_t entry_of(const std::string &elf) { return elf.size() > 32 && elf[4] == 2 ? get(elf, 24, 8) : get(elf, 24, 4); }

// The bytes of .text from the entry point on.
std::string code_at_entry(const ScratchDir &dir, const std::string &program) {
  const std::string elf = zelk_tests::read_file(dir.path() + "/" + program);
  const Section text = find_section(elf, ".text");
  const uint64_t entry = entry_of(elf);
  if (!text.found || entry < text.address || entry - text.address > text.size) return "";
  return elf.substr(text.offset + (entry - text.address), text.size - (entry - text.address));
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

struct Word {
  int bits;
  std::vector<std::string> as;
  std::vector<std::string> emulation;
};

const Word kWords[] = {{32, {"-march=rv32imac", "-mabi=ilp32"}, {}},
                       {64, {"-march=rv64imac", "-mabi=lp64"}, {"-m", "elf64lriscv"}}};

RunResult link(const ScratchDir &dir, const Word &w, std::vector<std::string> args) {
  std::vector<std::string> all = w.emulation;
  all.insert(all.end(), args.begin(), args.end());
  return zelk(dir, all);
}

// Assembles `source` (with the assembler options `as`) into `name`.o and links it for 64
// bits into `name`: the link succeeds and says nothing.
void assemble_and_link(const ScratchDir &dir, const std::string &name, const std::string &source,
                       const std::vector<std::string> &as = kWords[1].as) {
  ASSERT_TRUE(assemble(dir, name + ".o", source, as));
  RunResult r = link(dir, kWords[1], {"-o", name, name + ".o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(ZelkRelax, CallsShrinkAndTheProgramStillRuns) {
  const char *source =
      ".globl _start\n_start: call f\n li a7, 93\n ecall\nf: li a0, 42\n ret\n";
  for (const Word &w : kWords) {
    SCOPED_TRACE(w.bits);
    for (bool relax : {true, false}) {
      SCOPED_TRACE(relax ? "relax" : "--no-relax");
      ScratchDir dir;
      ASSERT_TRUE(assemble(dir, "c.o", source, w.as));
      std::vector<std::string> args = {"-o", "c", "c.o"};
      if (!relax) args.insert(args.begin(), "--no-relax");
      RunResult r = link(dir, w, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::string code = code_at_entry(dir, "c");
      ASSERT_GE(code.size(), 4u);
      if (!relax)
        EXPECT_EQ(get(code, 0, 4) & 0xfff, 0x097u);  // auipc ra
      else if (w.bits == 32)
        EXPECT_EQ(get(code, 0, 2) & 0xe003, 0x2001u);  // c.jal
      else
        EXPECT_EQ(get(code, 0, 4) & 0xfff, 0x0efu);  // jal ra
      RunResult run;
      if (!zelk_tests::run_riscv(dir, "c", w.bits, &run)) return;
      EXPECT_EQ(run.status, 42);
    }
  }
}

TEST(ZelkRelax, AddressLoadsBecomeGpRelativeAndRun) {
  // lui/lw and lla/lw of data in the small-data window; gp is set up without
  // relaxation, as start-up code does.
  const char *loads[] = {"lui a0,%hi(x)\n lw a0,%lo(x)(a0)\n", "lla a0, x\n lw a0, 0(a0)\n"};
  for (const Word &w : kWords) {
    for (const char *load : loads) {
      SCOPED_TRACE(std::to_string(w.bits) + " " + load);
      std::string source = std::string(".globl _start\n_start:\n .option push\n .option norelax\n"
                                       " la gp, __global_pointer$\n .option pop\n ") +
                           load + " li a7, 93\n ecall\n.section .sdata,\"aw\"\n.word 0\nx: .word 42\n";
      ScratchDir dir;
      ASSERT_TRUE(assemble(dir, "g.o", source, w.as));
      RunResult relaxed = link(dir, w, {"-o", "g", "g.o"});
      ASSERT_EQ(relaxed.status, 0) << relaxed.err;
      RunResult kept = link(dir, w, {"--no-relax", "-o", "g2", "g.o"});
      ASSERT_EQ(kept.status, 0) << kept.err;
      const Section a = find_section(zelk_tests::read_file(dir.path() + "/g"), ".text");
      const Section b = find_section(zelk_tests::read_file(dir.path() + "/g2"), ".text");
      ASSERT_TRUE(a.found && b.found);
      EXPECT_EQ(a.size + 4, b.size);  // the LUI or AUIPC went
      RunResult run;
      if (!zelk_tests::run_riscv(dir, "g", w.bits, &run)) return;
      EXPECT_EQ(run.status, 42);
      if (!zelk_tests::run_riscv(dir, "g2", w.bits, &run)) return;
      EXPECT_EQ(run.status, 42);
    }
  }
}

// Address loads of mergeable strings and of code keep their AUIPC in every trip, while
// those of small data in the same sections become gp-relative and the calls before them
// shrink: exactly those bytes go, and the program still runs.
TEST(ZelkRelax, LoadsOfStringsAndCodeStayBesideLoadsThatRelax) {
  const std::string source =
      ".globl _start\n_start:\n .option push\n .option norelax\n la gp, __global_pointer$\n .option pop\n"
      " call f1\n mv s0, a0\n call f2\n add a0, a0, s0\n li a7, 93\n ecall\n"
      ".section .text.f1,\"ax\",@progbits\nf1:\n lla a0, first\n lbu a0, 0(a0)\n lla a1, f2\n"
      " sub a1, a1, a1\n add a0, a0, a1\n lla a2, x\n lw a2, 0(a2)\n add a0, a0, a2\n ret\n"
      ".section .text.f2,\"ax\",@progbits\nf2:\n lla a2, y\n lw a2, 0(a2)\n lla a1, f1\n"
      " sub a1, a1, a1\n lla a0, second\n lbu a0, 0(a0)\n add a0, a0, a1\n add a0, a0, a2\n ret\n"
      ".section .rodata.str1.1,\"aMS\",@progbits,1\nfirst: .asciz \"A\"\nsecond: .asciz \"!\"\n"
      ".section .sdata,\"aw\"\n.word 0\nx: .word 3\ny: .word 2\n";
  for (const Word &w : kWords) {
    SCOPED_TRACE(w.bits);
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "m.o", source, w.as));
    RunResult relaxed = link(dir, w, {"-o", "m", "m.o"});
    ASSERT_EQ(relaxed.status, 0) << relaxed.err;
    EXPECT_EQ(relaxed.err, "");
    RunResult kept = link(dir, w, {"--no-relax", "-o", "m2", "m.o"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    const Section a = find_section(zelk_tests::read_file(dir.path() + "/m"), ".text");
    const Section b = find_section(zelk_tests::read_file(dir.path() + "/m2"), ".text");
    ASSERT_TRUE(a.found && b.found);
    // Two calls (to C.JAL on 32 bits, JAL on 64) and the two AUIPCs of the small data.
    EXPECT_EQ(a.size + (w.bits == 32 ? 12 : 8) + 8, b.size);
    RunResult run;
    if (!zelk_tests::run_riscv(dir, "m", w.bits, &run)) return;
    EXPECT_EQ(run.status, 'A' + 3 + '!' + 2);
    if (!zelk_tests::run_riscv(dir, "m2", w.bits, &run)) return;
    EXPECT_EQ(run.status, 'A' + 3 + '!' + 2);
  }
}

TEST(ZelkRelax, LocalExecTlsBecomesOneThreadPointerAccess) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "t.o",
                       ".globl _start\n_start:\n lui a5,%tprel_hi(v)\n add a5,a5,tp,%tprel_add(v)\n"
                       " lw a0,%tprel_lo(v)(a5)\n li a7, 93\n ecall\n"
                       ".section .tdata,\"awT\",@progbits\n.word 0, 0\nv: .word 5\n",
                       kWords[1].as));
  RunResult r = link(dir, kWords[1], {"-o", "t", "t.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(code_at_entry(dir, "t").substr(0, 4), bytes({0x03, 0x25, 0x82, 0x00}));  // lw a0,8(tp)
}

// The relocation scan marks a section whose records hold no relaxation mark, and the
// relaxation passes leave a marked section unread: a section whose only marks follow
// records without one is still relaxed, one without any keeps its long tail call.
TEST(ZelkRelax, OnlySectionsWithoutAnyMarkKeepEveryCall) {
  const char *source =
      ".section .text.a,\"ax\"\n.option norelax\n.globl _start\n_start: call f\n call f\n"
      ".option relax\n call f\n li a7, 93\n ecall\n"
      ".section .text.b,\"ax\"\n.option norelax\n.globl f\nf: tail g\ng: li a0, 42\n ret\n";
  const Word &w = kWords[1];
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(assemble_and_link(dir, "c", source));
  const std::string code = code_at_entry(dir, "c");
  ASSERT_GE(code.size(), 32u);
  EXPECT_EQ(get(code, 0, 4) & 0xfff, 0x097u);   // auipc ra: no mark
  EXPECT_EQ(get(code, 8, 4) & 0xfff, 0x097u);   // auipc ra: no mark
  EXPECT_EQ(get(code, 16, 4) & 0xfff, 0x0efu);  // jal ra: the section's one marked call
  // .text.b, without any mark, keeps its long tail call.
  const std::string elf = zelk_tests::read_file(dir.path() + "/c");
  const Section text = find_section(elf, ".text");
  uint64_t f = 0;
  ASSERT_TRUE(symbol_value(elf, "f", &f));
  ASSERT_TRUE(text.found && f >= text.address && f + 4 <= text.address + text.size);
  EXPECT_EQ(get(elf, text.offset + (f - text.address), 4) & 0xfff, 0x317u);  // auipc t1
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "c", w.bits, &run)) return;
  EXPECT_EQ(run.status, 42);
}

// The sizing trips give a run of sections that relaxation cannot change the offsets the
// trip before gave it, once one of them lands where it landed before. Here the alignment
// fill of the code before the run (and, in some cases, of a section inside it) is cut only
// in the last trip, after the run was first sized: every later section must move with it,
// also where the run's first section is aligned so that its padding takes up the move, and
// the section inside the run must still have its fill cut.
TEST(ZelkRelax, SectionsThatCannotRelaxFollowFillCutInALaterTrip) {
  const int kCount = 40;
  for (bool aligned_first : {false, true}) {
    for (bool relaxing_inside : {false, true}) {
      SCOPED_TRACE(std::string(aligned_first ? "aligned first" : "plain first") +
                   (relaxing_inside ? ", a relaxing section inside" : ""));
      // .text.a: a call that becomes a JAL, fill cut from 6 to 4 bytes in the alignment
      // pass, then 10 bytes: 20 bytes before that pass, 18 after.
      std::string source =
          ".section .text.a,\"ax\"\n.option relax\n.globl _start\n_start: call f39\n.p2align 3\n"
          " li a7, 93\n ecall\n nop\n";
      for (int n = 0; n < kCount; ++n) {
        if (relaxing_inside && n == kCount / 2)
          source += ".section .text.m,\"ax\"\n.option relax\n.globl m\nm: call f0\n.p2align 3\n ret\n";
        source += ".section .text.s" + std::to_string(n) + ",\"ax\"\n.option norelax\n";
        if (n == 0 && aligned_first) source += ".p2align 3\n";
        source += ".globl f" + std::to_string(n) + "\nf" + std::to_string(n) + ": li a0, " +
                  std::to_string(n % 32) + "\n ret\n";
      }
      // With a data segment the first layout's plan of segments holds, and the trips run
      // once: the last of them is the one whose sizes are written.
      source += ".data\n.word 1\n";
      const Word &w = kWords[1];
      ScratchDir dir;
      ASSERT_NO_FATAL_FAILURE(assemble_and_link(dir, "r", source));
      const std::string elf = zelk_tests::read_file(dir.path() + "/r");
      uint64_t start = 0, at = 0;
      ASSERT_TRUE(symbol_value(elf, "_start", &start));
      ASSERT_EQ(start % 8, 0u);
      // JAL, 4 bytes of fill, li, ecall, c.nop: 18 bytes; the first section at 8 bytes
      // alignment lands at 24 (and landed there before the fill was cut).
      uint64_t expected = start + (aligned_first ? 24 : 18);
      for (int n = 0; n < kCount; ++n) {
        SCOPED_TRACE(n);
        if (relaxing_inside && n == kCount / 2) {
          uint64_t m = 0;
          ASSERT_TRUE(symbol_value(elf, "m", &m));
          const uint64_t m_at = (expected + 7) & ~uint64_t{7};
          EXPECT_EQ(m, m_at);
          // JAL, then fill up to the 8-byte boundary of the RET: none is left over.
          expected = m_at + 8 + 2;
        }
        ASSERT_TRUE(symbol_value(elf, "f" + std::to_string(n), &at));
        EXPECT_EQ(at, expected);
        // c.li and c.jr; the assembler fills an 8-byte aligned section up to its boundary.
        expected += n == 0 && aligned_first ? 8 : 4;
      }
      RunResult run;
      if (!zelk_tests::run_riscv(dir, "r", w.bits, &run)) continue;
      EXPECT_EQ(run.status, 39 % 32);
    }
  }
}

// Asserts that symbols NAME0 .. NAME<count - 1> of `elf` lie `stride` bytes apart, each as
// far from the first as the sizes before it say, and gives the first's address.
void expect_evenly_spaced(const std::string &elf, const std::string &name, int count, uint64_t stride,
                          uint64_t *first) {
  ASSERT_TRUE(symbol_value(elf, name + "0", first));
  uint64_t at = 0;
  for (int n = 1; n < count; ++n) {
    ASSERT_TRUE(symbol_value(elf, name + std::to_string(n), &at));
    EXPECT_EQ(at, *first + stride * n) << n;
  }
}

// A run of settled sections whose output section moves between two walks (the data
// segment's start is moved by the second walk of each trip, and back by the first walk of
// the next) by a multiple of the run's alignment is stepped over from its new place: its
// sections keep their offsets, and the output section ends as far past its start as it
// did. 40 data sections that cannot relax, behind code whose call shrinks in the first
// trip, and a symbol after them: each must lie as far from the first as their sizes say
// (it fails when a run moved with its output section is given the end it had before).
TEST(ZelkRelax, ARunMovedWithItsOutputSectionKeepsItsOffsets) {
  const int kCount = 40;
  const Word &w = kWords[1];
  for (int fill : {0, 3000, 6000}) {
    SCOPED_TRACE(fill);
    std::string source = ".section .text.a,\"ax\"\n.option relax\n.globl _start\n_start: call f\n li a7, 93\n ecall\n"
                         "f: li a0, 0\n ret\n.section .rodata.big,\"a\"\n.zero " + std::to_string(fill) + "\n";
    for (int n = 0; n < kCount; ++n)
      source += ".section .data.d" + std::to_string(n) + ",\"aw\"\n.p2align 2\n.globl d" + std::to_string(n) +
                "\nd" + std::to_string(n) + ": .word " + std::to_string(n) + "\n";
    source += ".section .data.z,\"aw\"\n.globl z\nz: .byte 1\n.bss\n.globl b\nb: .zero 2000\n";
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "d.o", source, w.as));
    RunResult r = link(dir, w, {"-o", "d", "d.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string elf = zelk_tests::read_file(dir.path() + "/d");
    uint64_t first = 0, at = 0;
    ASSERT_NO_FATAL_FAILURE(expect_evenly_spaced(elf, "d", kCount, 4, &first));
    ASSERT_TRUE(symbol_value(elf, "z", &at));
    EXPECT_EQ(at, first + 4 * kCount);
    const Section data = find_section(elf, ".data");
    ASSERT_TRUE(data.found);
    EXPECT_EQ(data.address + data.size, first + 4 * kCount + 1);
  }
}

// Without a data segment the plan of segments made after the first layout has more
// program headers than that layout left room for, and the trips run again after it: the
// records of the last walk's runs are carried into that second round, whose sections all
// lie further on by the headers' growth. 40 code sections that cannot relax, behind a call
// that shrinks: each must lie as far from the first as their sizes say, and .text must end
// after the last (it fails when a carried run is given the end it had before the move).
TEST(ZelkRelax, RunsCarriedPastGrownProgramHeadersKeepTheirOffsets) {
  const int kCount = 40;
  const Word &w = kWords[1];
  std::string source = ".section .text.a,\"ax\"\n.option relax\n.globl _start\n_start: call f39\n li a7, 93\n ecall\n";
  for (int n = 0; n < kCount; ++n)
    source += ".section .text.s" + std::to_string(n) + ",\"ax\"\n.option norelax\n.globl f" + std::to_string(n) + "\nf" +
              std::to_string(n) + ": li a0, " + std::to_string(n % 32) + "\n ret\n";
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "c.o", source, w.as));
  RunResult r = link(dir, w, {"-o", "c", "c.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string elf = zelk_tests::read_file(dir.path() + "/c");
  uint64_t first = 0;
  ASSERT_NO_FATAL_FAILURE(expect_evenly_spaced(elf, "f", kCount, 4, &first));
  const Section text = find_section(elf, ".text");
  ASSERT_TRUE(text.found);
  EXPECT_EQ(text.address + text.size, first + 4 * kCount);
  RunResult run;
  if (zelk_tests::run_riscv(dir, "c", w.bits, &run)) EXPECT_EQ(run.status, 39 % 32);
}

TEST(ZelkRelax, AlignmentFillIsCutAlsoWithNoRelax) {
  for (bool relax : {true, false}) {
    SCOPED_TRACE(relax);
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "p.o", ".globl _start\n_start: lui a0,0x12345\n.p2align 3\nL: ret\n", kWords[0].as));
    std::vector<std::string> args = {"-o", "p", "p.o"};
    if (!relax) args.insert(args.begin(), "--no-relax");
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string code = code_at_entry(dir, "p");
    const uint64_t entry = entry_of(zelk_tests::read_file(dir.path() + "/p"));
    // The fill keeps just what the RET's 8-byte boundary needs.
    const uint64_t needed = (8 - (entry + 4) % 8) % 8;
    ASSERT_GE(code.size(), 6 + needed);
    EXPECT_EQ(code.substr(0, 4), bytes({0x37, 0x55, 0x34, 0x12}));
    EXPECT_EQ(code.substr(4 + needed, 2), bytes({0x82, 0x80}));
  }
}

TEST(ZelkRelax, FillTooShortForItsBoundaryStopsTheLink) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "al.o", ".globl _start\n_start:\n.byte 0\n.p2align 2\nret\n", kWords[0].as));
  RunResult r = zelk(dir, {"-o", "al", "al.o"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("zelk: al.o(.text+0x1): 3 bytes required for alignment to 4-byte boundary, but only 2 present\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("zelk: al.o(.text): can't relax section: "), std::string::npos) << r.err;
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/al"));
}

// Fields made with .reloc against local labels of code that relaxation shrinks: every kind
// reaches the label where it ends up, not where it was before the calls became shorter.
TEST(ZelkRelax, RelocDirectivesFollowLabelsOfRelaxedCode) {
  const struct {
    const char *kind, *label;
    uint64_t at;
    int bytes;
    bool pcrel;
    uint64_t mask;
  } fields[] = {
      {"R_RISCV_64", "b", 0, 8, false, ~uint64_t{0}},
      {"R_RISCV_32", "c", 8, 4, false, 0xffffffff},
      {"R_RISCV_SET32", "c", 12, 4, false, 0xffffffff},
      {"R_RISCV_32_PCREL", "f", 16, 4, true, 0xffffffff},
      {"R_RISCV_SET16", "c", 20, 2, false, 0xffff},
      {"R_RISCV_SET8", "f", 22, 1, false, 0xff},
      {"R_RISCV_SET6", "c", 23, 1, false, 0x3f},
  };
  std::string source = ".globl _start\n_start:\na: call f\n call f\nb: nop\nf: ret\nc:\n.data\n";
  for (const auto &f : fields) {
    source += std::string(".reloc ., ") + f.kind + ", " + f.label + "\n";
    source += f.bytes == 8 ? ".quad 0\n" : f.bytes == 4 ? ".word 0\n" : f.bytes == 2 ? ".half 0\n" : ".byte 0\n";
  }
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(assemble_and_link(dir, "r", source, {"-march=rv64ic"}));
  const std::string elf = zelk_tests::read_file(dir.path() + "/r");
  const Section data = find_section(elf, ".data");
  ASSERT_TRUE(data.found);
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(symbol_value(elf, "a", &a));
  ASSERT_TRUE(symbol_value(elf, "b", &b));
  // Both calls became a single jal: the labels after them moved by 8 bytes.
  EXPECT_EQ(b - a, 8u);
  for (const auto &f : fields) {
    SCOPED_TRACE(f.kind);
    uint64_t label = 0;
    ASSERT_TRUE(symbol_value(elf, f.label, &label));
    const uint64_t expected = (f.pcrel ? label - (data.address + f.at) : label) & f.mask;
    EXPECT_EQ(get(elf, data.offset + f.at, f.bytes) & f.mask, expected);
  }
}

TEST(ZelkRelax, CallToAbsoluteTargetNearZero) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "ab.o", ".globl _start\n_start: call target\n", kWords[1].as));
  RunResult r = link(dir, kWords[1], {"-Ttext=0x200000", "--defsym", "target=0x100", "-o", "ab", "ab.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(code_at_entry(dir, "ab").substr(0, 4), bytes({0xe7, 0x00, 0x00, 0x10}));  // jalr ra,256(zero)
}

// Whether `code` (at `pc`) starts with a JAL whose link register is ra, and its target.
bool jal_target(const std::string &code, uint64_t pc, uint64_t *target) {
  if (code.size() < 4) return false;
  const uint32_t w = static_cast<uint32_t>(get(code, 0, 4));
  if ((w & 0xfff) != 0x0ef) return false;  // JAL ra
  uint64_t imm = ((w >> 31) & 1) << 20 | ((w >> 21) & 0x3ff) << 1 | ((w >> 20) & 1) << 11 | ((w >> 12) & 0xff) << 12;
  if ((imm & (uint64_t{1} << 20)) != 0) imm |= ~((uint64_t{1} << 21) - 1);
  *target = pc + imm;
  return true;
}

// Where the instruction at `pc` in `code` goes: a JAL's target, or the address an AUIPC and
// the JALR after it make (false for anything else).
bool call_destination(const std::string &code, uint64_t pc, uint64_t *where) {
  if (code.size() < 4) return false;
  const uint32_t w = static_cast<uint32_t>(get(code, 0, 4));
  if ((w & 0x7f) == 0x6f) {
    uint64_t imm = ((w >> 31) & 1) << 20 | ((w >> 21) & 0x3ff) << 1 | ((w >> 20) & 1) << 11 | ((w >> 12) & 0xff) << 12;
    if ((imm & (uint64_t{1} << 20)) != 0) imm |= ~((uint64_t{1} << 21) - 1);
    *where = pc + imm;
    return true;
  }
  if ((w & 0x7f) != 0x17 || code.size() < 8) return false;
  const uint32_t jalr = static_cast<uint32_t>(get(code, 4, 4));
  if ((jalr & 0x707f) != 0x67) return false;
  const uint64_t hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w & 0xfffff000)));
  const uint64_t lo = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(jalr) >> 20));
  *where = pc + hi + lo;
  return true;
}

// A call that a later trip leaves far out of reach, while nothing else changes in its
// section, is passed over in the trips after only while the layout cannot have brought it
// within reach. Here the layout moves the call's target by far more than the bytes the
// link deletes: a call (b) whose target (X) comes within reach once the calls of d are
// shortened in the first trip deletes 4 bytes in the second, and the section or symbol
// after it moves by 4096 for them (a page alignment, in its output section or of an output
// section of its own, or an assignment that makes a symbol of the size left). The call at
// _start, out of reach by 3710 bytes in the second trip, is within reach in the third, and
// becomes a JAL.
TEST(ZelkRelax, AFarCallComesWithinReachByMovesLargerThanTheBytesDeleted) {
  // The sizes: 388 bytes before _start (at 0x10184), the 12 of each of a and b, the 804 of
  // d, which become 404 in the first trip, and the filler up to X, which lies 0xffffe bytes
  // past b's call: one JAL's reach, out of reach for the relaxation (which keeps a margin),
  // and within reach 400 bytes later. The end of .text.g lies 4 bytes past a page boundary
  // once d is shortened: b's JAL takes it back to the boundary, and what follows at the
  // next page moves down by a page.
  std::string source =
      ".option relax\n"
      ".section .text.p,\"ax\"\n .skip 388\n"
      ".section .text.a,\"ax\"\n.globl _start\n_start: call TARGET\n ret\n"
      ".section .text.b,\"ax\"\n call X\n ret\n"
      ".section .text.d,\"ax\"\n";
  for (int n = 0; n < 100; ++n) source += " call d_end\n";
  source +=
      "d_end: ret\n"
      ".section .text.f,\"ax\"\n .skip 1047758\n"
      ".section .text.x,\"ax\"\nX: ret\n"
      ".section .text.g,\"ax\"\n .skip 2\n"
      ".section .text.c,\"ax\"\nT: ret\n";
  const std::string head = "ENTRY(_start) SECTIONS { . = 0x10000; .text : { *(.text.p) *(.text.a) *(.text.b) "
                           "*(.text.d) *(.text.f) *(.text.x) *(.text.g)";
  // Where the script holds the target's address by an alignment between the call and the
  // target, that alignment's padding could grow again by as much as the move brought the
  // target nearer: the call keeps its margin against it and stays a pair that reaches T.
  const struct {
    const char *what;
    const char *target;
    std::string script;
    bool held;
  } cases[] = {
      {"an aligned place in the output section", "T", head + " . = ALIGN(0x1000); *(.text.c) } }\n", true},
      {"an aligned output section", "T", head + " } .text2 ALIGN(0x1000) : { *(.text.c) } }\n", true},
      // .text is 1048584 bytes once d is shortened: the symbol lies 0x101000 past its
      // start then, and 1024 bytes further for each byte more.
      {"a symbol a script assignment places", "G",
       head + " *(.text.c) } G = ADDR(.text) + 0x101000 + (SIZEOF(.text) - 1048584) * 1024; }\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string text = source;
    text.replace(text.find("TARGET"), 6, c.target);
    ASSERT_TRUE(assemble(dir, "far.o", text, {"-march=rv64ima", "-mabi=lp64"}));
    dir.write("far.ld", c.script);
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-T", "far.ld", "-o", "far", "far.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string elf = zelk_tests::read_file(dir.path() + "/far");
    uint64_t start = 0, target = 0, reached = 0;
    ASSERT_TRUE(symbol_value(elf, "_start", &start));
    ASSERT_TRUE(symbol_value(elf, c.target, &target));
    EXPECT_EQ(start, 0x10184u);
    if (c.held) {
      const std::string code = code_at_entry(dir, "far");
      EXPECT_FALSE(jal_target(code, start, &reached)) << "the call at _start became a JAL";
      ASSERT_TRUE(call_destination(code, start, &reached));
      EXPECT_EQ(reached, target);
      continue;
    }
    if (!jal_target(code_at_entry(dir, "far"), start, &reached)) {
      ADD_FAILURE() << "the call at _start was left as AUIPC and JALR";
      continue;
    }
    EXPECT_EQ(reached, target);
  }
}

// A call that shortens code and finds a pair far out of reach before the bytes it deletes
// leaves the next call of its section that pair to look at again: its own deletions count
// among the moves since the pair was measured, however little else moved. In each case the
// far call at _start, to L in its own section, is measured before calls after it are
// shortened, and their bytes bring L within one JAL's reach.
TEST(ZelkRelax, AFarCallComesWithinReachByTheDeletionsOfTheCallThatFoundItFar) {
  // The section's first call: 100 calls to n become JALs after the call at _start is found
  // 200 bytes beyond reach; their 400 bytes bring L 200 bytes within it. (The call at 0,
  // the 100 calls and n's RET are 812 bytes, then the filler up to L.)
  std::string first = ".option relax\n.globl _start\n_start: call L\n";
  for (int n = 0; n < 100; ++n) first += " call n\n";
  first += "n: ret\n .skip " + std::to_string(0xffffe + 200 - 812) + "\nL: ret\n";
  // A later call, with nothing moving after the section: the four calls to Y1..Y4 (8 bytes
  // apart, like the calls) lie just beyond a JAL's reach with the relaxation's margin until
  // the call in .text.d is shortened and the section moves down; in the call that shortens
  // them, the call at _start (12 bytes beyond reach at first, less once the section moved)
  // is left far, and the four calls' 16 bytes then bring L within reach.
  std::string later = ".option relax\n.section .text.y,\"ax\"\n";
  for (int k = 1; k <= 4; ++k) later += "Y" + std::to_string(k) + ": ret\n nop\n";
  later += ".section .text.f,\"ax\"\n .skip " + std::to_string(0xffff6 - 44) +
           "\n.section .text.d,\"ax\"\n call d_end\nd_end: ret\n"
           ".section .text.s,\"ax\"\n.globl _start\n_start: call L\n";
  for (int k = 1; k <= 4; ++k) later += " call Y" + std::to_string(k) + "\n";
  later += " .skip " + std::to_string(0x10000a - 40) + "\nL: ret\n";
  const struct {
    const char *what;
    std::string source;
    const char *script;
    uint64_t distance;  // from _start to L in the output
  } cases[] = {
      {"the section's first call", first, nullptr, 0xffffe + 200 - 404},
      {"a later call", later,
       "ENTRY(_start) SECTIONS { . = 0x10000; .text : { *(.text.y) *(.text.f) *(.text.d) *(.text.s) } }\n",
       0x10000a - 16 - 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "near.o", c.source, {"-march=rv64ima", "-mabi=lp64"}));
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "near", "near.o"};
    if (c.script != nullptr) {
      dir.write("near.ld", c.script);
      args.insert(args.end(), {"-T", "near.ld"});
    }
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string elf = zelk_tests::read_file(dir.path() + "/near");
    uint64_t start = 0, label = 0, reached = 0;
    ASSERT_TRUE(symbol_value(elf, "_start", &start));
    ASSERT_TRUE(symbol_value(elf, "L", &label));
    // The call at _start became a JAL too.
    EXPECT_EQ(label - start, c.distance);
    if (!jal_target(code_at_entry(dir, "near"), start, &reached)) {
      ADD_FAILURE() << "the call at _start was left as AUIPC and JALR";
      continue;
    }
    EXPECT_EQ(reached, label);
  }
}

// A far pair's own end can move by far more than the bytes the link deletes, while the
// sections around it move by a few bytes and its target not at all: a call whose place
// lies at the start of an aligned output section, and a high part whose global pointer a
// script places by the size of an output section. A call (b, or c) that comes within reach
// once calls before its target are shortened deletes 4 bytes in a later trip, and the place
// or the pointer moves by 4096 for them. In the trip before, the pair at _start is left far
// out of reach, by 4092 bytes beyond its step's plain reach; after the move it lies at the
// edge of what its step takes with the relaxation's margin of 4 bytes: relaxed, where 4
// bytes further stays a pair.
TEST(ZelkRelax, AFarPairComesWithinReachByAMoveOfItsOwnPlace) {
  // The calls: T lies 4 bytes into .text; b's and e's calls lie 0x10018c and 0x100180 bytes
  // before X. d's calls are shortened by 400 bytes in the first trip, e's call then in the
  // second and b's in the third; .text then ends 4 bytes past a page boundary, and then on
  // it, and the aligned .text2 with _start moves down by a page. That page is what the
  // aligned start between the call and T could still add, so even at the furthest distance a
  // JAL reaches the call stays whole: the clock lets the call be tried, the margin says no.
  std::string calls = ".option relax\n.section .text.t,\"ax\"\n .skip 4\nT: ret\n"
                      ".section .text.b,\"ax\"\n call X\n ret\n.section .text.e,\"ax\"\n call X\n ret\n"
                      ".section .text.d,\"ax\"\n";
  for (int n = 0; n < 100; ++n) calls += " call d_end\n";
  calls += "d_end: ret\n.section .text.f,\"ax\"\n .skip 1048144\n.section .text.x,\"ax\"\nX: ret\n";
  auto call_source = [&calls](int skip) {
    return calls + ".section .text.a,\"ax\"\n .skip " + std::to_string(skip) + "\n.globl _start\n_start: call T\n ret\n";
  };
  const std::string call_script = "ENTRY(_start) SECTIONS { . = 0x10000; .text : { *(.text.t) *(.text.b) *(.text.e) "
                                  "*(.text.d) *(.text.f) *(.text.x) } .text2 ALIGN(0x1000) : { *(.text.a) } }\n";
  // The high part: the pointer is placed by the size of .text, 1024 bytes for each byte,
  // at the end of the walk that shortens c's call (after the high part's call in it); .text
  // is 0xffe70 bytes at the end (_start lies in a section of its own, whose shortening
  // does not move the pointer). c's call lies 0x100000 bytes before X until d is shortened.
  std::string high_part = ".option relax\n.section .text.t,\"ax\"\n.globl _start\n_start: lla a0, D\n ret\n"
                          ".data\nD: .quad 0\n.section .text.c,\"ax\"\n call X\n ret\n.section .text.d,\"ax\"\n";
  for (int n = 0; n < 100; ++n) high_part += " call d_end\n";
  high_part += "d_end: ret\n.section .text.f,\"ax\"\n .skip 1047760\n.section .text.x,\"ax\"\nX: ret\n";
  auto gp_script = [](uint64_t distance) {
    return "ENTRY(_start) SECTIONS { . = 0x10000; .text0 : { *(.text.t) } .text : { *(.text.c) *(.text.d) "
           "*(.text.f) *(.text.x) } .data 0x400000 : { *(.data) } __global_pointer$ = 0x400000 + " +
           std::to_string(distance) + " + (SIZEOF(.text) - 0xffe70) * 1024; }\n";
  };
  const struct {
    const char *what;
    std::string source;
    std::string script;
    bool call;
    uint64_t distance;  // from the target to _start, or from D to the global pointer
    bool relaxed;
  } cases[] = {
      {"a call whose output section moves", call_source(0), call_script, true, 0xffffc, false},
      {"a call 4 bytes further", call_source(4), call_script, true, 0x100000, false},
      {"a high part whose global pointer moves", high_part, gp_script(2044), false, 2044, true},
      {"a high part 4 bytes further", high_part, gp_script(2048), false, 2048, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "own.o", c.source, {"-march=rv64ima", "-mabi=lp64"}));
    dir.write("own.ld", c.script);
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-T", "own.ld", "-o", "own", "own.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string elf = zelk_tests::read_file(dir.path() + "/own");
    uint64_t start = 0;
    ASSERT_TRUE(symbol_value(elf, "_start", &start));
    // The bytes from _start on, in its section.
    const Section text = find_section(elf, c.call ? ".text2" : ".text0");
    ASSERT_TRUE(text.found);
    ASSERT_GE(start, text.address);
    ASSERT_GE(text.size, start - text.address + 4);
    const std::string code = elf.substr(text.offset + (start - text.address), 4);
    const uint32_t w = static_cast<uint32_t>(get(code, 0, 4));
    if (c.call) {
      uint64_t target = 0, reached = 0;
      ASSERT_TRUE(symbol_value(elf, "T", &target));
      EXPECT_EQ(start - target, c.distance);
      if (!c.relaxed) {
        EXPECT_EQ(w & 0x7f, 0x17u) << "an AUIPC stays";
      } else if (!jal_target(code, start, &reached)) {
        ADD_FAILURE() << "the call at _start was left as AUIPC and JALR";
      } else {
        EXPECT_EQ(reached, target);
      }
    } else {
      uint64_t data = 0, gp = 0;
      ASSERT_TRUE(symbol_value(elf, "D", &data));
      ASSERT_TRUE(symbol_value(elf, "__global_pointer$", &gp));
      EXPECT_EQ(gp - data, c.distance);
      if (!c.relaxed) {
        EXPECT_EQ(w & 0x7f, 0x17u) << "an AUIPC stays";
      } else {
        // ADDI a0, gp, D - gp in place of the AUIPC and its ADDI.
        EXPECT_EQ(w & 0xfffff, (3u << 15) | (10u << 7) | 0x13u) << std::hex << w;
        EXPECT_EQ(gp + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w) >> 20)), data);
      }
    }
  }
}

// An object whose .text is cut short while its relocations still name the code that was
// there: a relaxation sequence or an alignment fill running past the section's end is said
// once, as damage of the input with its file, section and offset, never as an internal
// assertion; the link fails and leaves no output.
TEST(ZelkRelax, SequencesPastACutSectionAreDamageOfTheInput) {
  const struct {
    const char *source;
    uint64_t cut_to;
    const char *err;
  } cases[] = {
      {".globl _start\n_start:\n call f\n call f\n lla a0, x\n li a7,93\n ecall\n.globl f\nf: ret\n"
       ".data\nx: .word 1\n",
       8,
       "zelk: cut.o(.text): error: the relaxation sequence of the relocation at offset 0x8 runs past the end of the "
       "section (0x8 bytes)\n"
       "cut.o: in function `_start':\n"
       "(.text+0x8): error: relocation R_RISCV_CALL lies outside its section\n"
       "(.text+0x10): error: relocation R_RISCV_PCREL_HI20 lies outside its section\n"
       "(.text+0x14): error: relocation R_RISCV_PCREL_LO12_I lies outside its section\n"},
      {".globl _start\n_start:\n li a0,1\n .balign 16\n li a7,93\n ecall\n", 6,
       "zelk: cut.o(.text): error: the alignment fill of 0xc bytes at offset 0x4 runs past the end of the section "
       "(0x6 bytes)\n"},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "cut.o", c.source));
    std::string b = zelk_tests::read_file(dir.path() + "/cut.o");
    const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(b);
    const zelk_tests::Section64 *text = zelk_tests::find_section(all, ".text");
    ASSERT_NE(text, nullptr);
    ASSERT_GT(text->size, c.cut_to);
    zelk_tests::put_le(b, text->header + zelk_tests::kShSize, c.cut_to, 8);
    dir.write("cut.o", b);
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "cut", "cut.o"});
    EXPECT_EQ(r.status, 1) << c.source;
    EXPECT_EQ(r.err, c.err) << c.source;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/cut")) << c.source;
  }
}

}  // namespace


// A call shortened in one trip must stay within reach when later trips delete bytes before
// it, or before its target, while the script holds an address between the two: the padding
// of `. = ALIGN(x)` grows as what lies before it moves down (by less than x), a fixed
// address's by all of it. Forward: the 100 calls of c shrink in the first trip, which
// brings the call at X within one JAL's reach of W with little to spare; the 40 calls at
// _start come within reach of Z only then, and their 160 bytes go in the second trip,
// before X but not before W. Backward: the 100 calls of e shrink in the first trip, the
// padding before c takes their bytes, and the call at X reaches back to W with 30 bytes
// to spare; the 40 calls of a to E come within reach only then, and their 160 bytes go
// in the second trip, before W but not before X.
TEST(ZelkRelax, ACallKeepsItsReachAcrossAPlaceTheScriptHolds) {
  std::string a = ".globl _start\n_start:\n";
  for (int n = 0; n < 40; ++n) a += " call Z\n";
  a += " .skip 1047804\n";
  std::string c = ".globl Z\ncstart:\n";
  for (int n = 0; n < 100; ++n) c += " call near_c\n";
  c += "near_c: ret\n.globl X\nX: call W\nZ: ret\n .skip " + std::to_string(0xff080) + "\n";
  const std::string w = ".globl W\nW: ret\n";
  const std::vector<std::pair<std::string, std::string>> forward = {{"a", a}, {"c", c}, {"b", w}};
  // The backward sizes: e is 0x100028 bytes before its calls shrink (a's first call lies
  // that far past E), a ends 0x104 bytes before a page boundary, and X lies 0xfffe0 bytes
  // past W once e has shrunk.
  std::string e = ".globl E\nE: ret\n";
  for (int n = 0; n < 100; ++n) e += " call near_e\n";
  e += "near_e: ret\n .skip " + std::to_string(0x100028 - 808) + "\n";
  std::string back_a = ".globl _start\n_start:\n";
  for (int n = 0; n < 40; ++n) back_a += " call E\n";
  back_a += " .skip " + std::to_string(0xd94) + "\n";
  const std::string back_c = " .skip " + std::to_string(0xffd4c) + "\n.globl X\nX: call W\n ret\n";
  const std::vector<std::pair<std::string, std::string>> backward = {{"e", e}, {"a", back_a}, {"w", w}, {"c", back_c}};
  const std::string head = "ENTRY(_start) SECTIONS { . = 0x10080; .text : { a.o(.text) c.o(.text)";
  const struct {
    const char *what;
    const std::vector<std::pair<std::string, std::string>> *objects;
    std::string script;
    const char *first_target;  // of the call at _start
  } cases[] = {
      {"an aligned place in the output section", &forward, head + " . = ALIGN(0x1000); b.o(.text) } }\n", "Z"},
      {"an aligned place between output sections", &forward,
       head + " } . = ALIGN(0x1000); .text2 : { b.o(.text) } }\n", "Z"},
      {"an output section at an aligned address", &forward, head + " } .text2 ALIGN(0x1000) : { b.o(.text) } }\n",
       "Z"},
      {"an output section at a fixed address", &forward, head + " } .text2 0x210000 : { b.o(.text) } }\n", "Z"},
      {"the first output section of a memory region", &forward,
       "MEMORY { lo : ORIGIN = 0x10080, LENGTH = 0x200000 hi : ORIGIN = 0x210000, LENGTH = 0x1000 }\n" + head +
           " } > lo .text2 : { b.o(.text) } > hi }\n",
       "Z"},
      {"a backward call over an aligned place", &backward,
       "ENTRY(_start) SECTIONS { . = 0x10000; .text : { e.o(.text) a.o(.text) w.o(.text) . = ALIGN(0x1000); "
       "c.o(.text) } }\n",
       "E"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ScratchDir dir;
    std::vector<std::string> objects;
    for (const auto &[name, source] : *k.objects) {
      ASSERT_TRUE(assemble(dir, name + ".o", source, {"-march=rv64i", "-mabi=lp64"}));
      objects.push_back(name + ".o");
    }
    dir.write("t.ld", k.script);
    // Each link on its own: a case that fails leaves the others to be tried.
    for (const bool relax : {true, false}) [&] {
      SCOPED_TRACE(relax ? "relaxed" : "--no-relax");
      std::vector<std::string> args = {"-m", "elf64lriscv", "-T", "t.ld", "-o", "out"};
      args.insert(args.end(), objects.begin(), objects.end());
      if (!relax) args.push_back("--no-relax");
      RunResult r = zelk(dir, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::string elf = zelk_tests::read_file(dir.path() + "/out");
      const Section text = find_section(elf, ".text");
      ASSERT_TRUE(text.found);
      for (const auto &[from, to] : {std::pair<const char *, const char *>{"X", "W"}, {"_start", k.first_target}}) {
        SCOPED_TRACE(from);
        uint64_t pc = 0, target = 0, where = 0;
        ASSERT_TRUE(symbol_value(elf, from, &pc));
        ASSERT_TRUE(symbol_value(elf, to, &target));
        ASSERT_TRUE(pc >= text.address && pc - text.address + 8 <= text.size);
        ASSERT_TRUE(call_destination(elf.substr(text.offset + (pc - text.address), 8), pc, &where)) << "no call";
        EXPECT_EQ(where, target);
      }
    }();
  }
}

// The same for an address load turned gp-relative: the global pointer lies in .sdata, which
// the 400 bytes of the calls before the load bring down, and the script holds D's address
// at a page boundary after it. The load is looked at with .sdata where the walk before put
// it, and the window must keep room for the padding before D to grow.
TEST(ZelkRelax, AnAddressLoadKeepsItsGpWindowAcrossAPlaceTheScriptHolds) {
  std::string text = ".globl _start\n_start:\n";
  for (int n = 0; n < 40; ++n) text += " call Z\n";
  text += " .skip 1048276\ncstart:\n";
  for (int n = 0; n < 100; ++n) text += " call near_c\n";
  text += "near_c: ret\n.globl Z\nZ: lui a0, %hi(D)\n addi a0, a0, %lo(D)\n ret\n .skip 3664\n";
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "t.o", text, {"-march=rv64i", "-mabi=lp64"}));
  ASSERT_TRUE(assemble(dir, "d.o", ".section .sdata,\"aw\"\n .word 1\n.data\n.globl D\nD: .word 2\n",
                       {"-march=rv64i", "-mabi=lp64"}));
  dir.write("t.ld", "ENTRY(_start) SECTIONS { . = 0x10000; .text : { *(.text) } .sdata : { __global_pointer$ = . + "
                    "0x800; *(.sdata) . = ALIGN(0x1000); *(.data) } }\n");
  for (const bool relax : {true, false}) [&] {
    SCOPED_TRACE(relax ? "relaxed" : "--no-relax");
    std::vector<std::string> args = {"-m", "elf64lriscv", "-T", "t.ld", "-o", "out", "t.o", "d.o"};
    if (!relax) args.push_back("--no-relax");
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string elf = zelk_tests::read_file(dir.path() + "/out");
    uint64_t z = 0, d = 0, gp = 0;
    ASSERT_TRUE(symbol_value(elf, "Z", &z));
    ASSERT_TRUE(symbol_value(elf, "D", &d));
    ASSERT_TRUE(symbol_value(elf, "__global_pointer$", &gp));
    const Section t = find_section(elf, ".text");
    ASSERT_TRUE(t.found && z >= t.address && z - t.address + 8 <= t.size);
    const uint32_t first = static_cast<uint32_t>(get(elf, t.offset + (z - t.address), 4));
    const uint32_t second = static_cast<uint32_t>(get(elf, t.offset + (z - t.address) + 4, 4));
    auto imm12 = [](uint32_t w) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w) >> 20)); };
    uint64_t loaded = 0;
    if ((first & 0x707f) == 0x13 && ((first >> 15) & 0x1f) == 3) {
      loaded = gp + imm12(first);  // addi a0, gp, D - gp
    } else {
      ASSERT_EQ(first & 0x7f, 0x37u) << "neither a gp-relative ADDI nor a LUI at Z";
      ASSERT_EQ(second & 0x707f, 0x13u);
      loaded = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(first & 0xfffff000))) + imm12(second);
    }
    EXPECT_EQ(loaded, d);
  }();
}
