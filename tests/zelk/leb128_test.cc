// LEB128 numbers of label differences through whole links: fixed by the assembler where
// nothing between the labels can move, written as an R_RISCV_SET_ULEB128/SUB_ULEB128 pair
// where linker relaxation may change the distance (a call, an alignment, labels of two
// sections), and completed by the linker in the width the assembler gave the field. The
// linked numbers are read back and compared with the differences of the symbols in the
// output.
#include <cstdint>
#include <string>
#include <vector>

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
using zelk_tests::tool;
using zelk_tests::zelk;

struct Number {
  uint64_t value = 0;
  unsigned width = 0;
};

// The LEB128 numbers one after another in bytes; signedness per number.
std::vector<Number> decode(const std::string &bytes, const std::vector<bool> &is_signed) {
  std::vector<Number> out;
  size_t at = 0;
  for (bool sign : is_signed) {
    Number n;
    unsigned shift = 0;
    uint8_t byte = 0x80;
    while ((byte & 0x80) != 0 && at < bytes.size()) {
      byte = static_cast<uint8_t>(bytes[at++]);
      if (shift < 64) n.value |= uint64_t{byte & 0x7fu} << shift;
      shift += 7;
      n.width++;
    }
    if (sign && shift < 64 && (byte & 0x40) != 0) n.value |= ~uint64_t{0} << shift;
    out.push_back(n);
  }
  return out;
}

// Calls that relaxation shortens, an alignment, stretches past 127 and 16383 bytes, and a
// data section beside the code.
constexpr char kSource[] =
    "\t.text\n\t.globl _start\n\t.type _start,@function\n"
    "_start:\nt_start:\n\tcall f\nt_after_call:\n\tli a0, 0\n\tli a7, 93\n\tecall\n"
    "\t.p2align 4\nt_aligned:\n\tnop\n"
    "t_before_big:\n\tcall f\n\t.skip 300\nt_after_300:\n\tcall f\n\t.skip 20000\nt_after_20000:\n"
    "f:\n\tret\nt_end:\n"
    "\t.data\nd_begin:\n\t.skip 300\nd_end:\n\t.word 0\n"
    "\t.section .leb,\"a\",@progbits\n"
    "\t.uleb128 d_end - d_begin\n"
    "\t.uleb128 t_after_call - t_start\n"
    "\t.uleb128 t_aligned - t_after_call\n"
    "\t.uleb128 t_start - t_after_call\n"
    "\t.sleb128 d_begin - d_end\n"
    "\t.uleb128 t_after_300 - t_before_big\n"
    "\t.uleb128 t_after_20000 - t_before_big\n"
    "\t.uleb128 t_end - d_begin\n"
    "\t.uleb128 t_after_call - t_start + 5\n";

// A second object whose field lands behind the first one's in a -r link.
constexpr char kSecond[] =
    "\t.text\nb_begin:\n\tcall g\nb_after:\n\tret\ng:\n\tret\n"
    "\t.section .leb,\"a\",@progbits\n\t.uleb128 b_after - b_begin\n";

struct Field {
  const char *plus, *minus;
  int64_t constant;
  bool is_signed;
};

const Field kFirstFields[] = {
    {"d_end", "d_begin", 0, false},           {"t_after_call", "t_start", 0, false},
    {"t_aligned", "t_after_call", 0, false},  {"t_start", "t_after_call", 0, false},
    {"d_begin", "d_end", 0, true},            {"t_after_300", "t_before_big", 0, false},
    {"t_after_20000", "t_before_big", 0, false}, {"t_end", "d_begin", 0, false},
    {"t_after_call", "t_start", 5, false},
};

TEST(ZelkLeb128, LabelDifferencesAreCompletedInTheirWidth) {
  ScratchDir dir;
  // The objects once with and once without relaxation.
  for (const char *suffix : {"", "-norelax"}) {
    std::vector<std::string> options = {"-march=rv64gc", "-mabi=lp64d"};
    if (*suffix != '\0') options.push_back("-mno-relax");
    if (!assemble(dir, std::string("a") + suffix + ".o", kSource, options) ||
        !assemble(dir, std::string("b") + suffix + ".o", kSecond, options))
      return;
  }
  const struct {
    const char *name;
    const char *suffix;
    std::vector<std::string> zelk;
    bool relaxed, through_r;
  } modes[] = {
      {"relaxed", "", {}, true, false},
      {"relaxed, through -r", "", {}, true, true},
      {"linked with --no-relax", "", {"--no-relax"}, false, false},
      {"assembled with -mno-relax", "-norelax", {}, false, false},
      {"assembled with -mno-relax, through -r", "-norelax", {}, false, true},
  };
  for (const auto &mode : modes) {
    SCOPED_TRACE(mode.name);
    const std::string a = std::string("a") + mode.suffix + ".o", b = std::string("b") + mode.suffix + ".o";
    std::vector<std::string> args = {"-m", "elf64lriscv"};
    args.insert(args.end(), mode.zelk.begin(), mode.zelk.end());
    if (mode.through_r) {
      RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "r.o", b, a});
      ASSERT_EQ(r.status, 0) << r.err;
      args.insert(args.end(), {"-o", "prog", "r.o"});
    } else {
      args.insert(args.end(), {"-o", "prog", b, a});
    }
    RunResult link = zelk(dir, args);
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(link.err, "");

    const std::string elf = zelk_tests::read_file(dir.path() + "/prog");
    const Section leb = find_section(elf, ".leb");
    ASSERT_TRUE(leb.found);
    std::vector<bool> signs = {false};
    for (const Field &f : kFirstFields) signs.push_back(f.is_signed);
    std::vector<Number> numbers = decode(elf.substr(leb.offset, leb.size), signs);

    auto difference = [&](const char *plus, const char *minus) {
      uint64_t a = 0, b = 0;
      EXPECT_TRUE(symbol_value(elf, plus, &a)) << plus;
      EXPECT_TRUE(symbol_value(elf, minus, &b)) << minus;
      return a - b;
    };
    EXPECT_EQ(numbers[0].value, difference("b_after", "b_begin"));
    for (size_t i = 0; i < std::size(kFirstFields); ++i) {
      const Field &f = kFirstFields[i];
      EXPECT_EQ(numbers[i + 1].value, difference(f.plus, f.minus) + static_cast<uint64_t>(f.constant))
          << f.plus << " - " << f.minus;
    }
    // The calls became single instructions only when relaxing, so the values the
    // assembler wrote were changed by the link.
    const uint64_t call = mode.relaxed ? 4 : 8;
    EXPECT_EQ(numbers[2].value, call);
    EXPECT_EQ(numbers[1].value, 300u);
    EXPECT_EQ(numbers[5].value, static_cast<uint64_t>(-300));
    EXPECT_GT(numbers[6].value, 127u);
    EXPECT_EQ(numbers[6].width, 2u);
    EXPECT_GT(numbers[7].value, 16383u);
    EXPECT_EQ(numbers[7].width, 3u);
    // Negative and two-section differences have fields wide enough for any value.
    EXPECT_EQ(numbers[4].width, 10u);
    EXPECT_EQ(numbers[8].width, 10u);
  }
}

TEST(ZelkLeb128, PairsOnlyWhereTheLinkerMayMoveTheLabels) {
  ScratchDir dir;
  for (bool relax : {true, false}) {
    std::vector<std::string> options = {"-march=rv64gc"};
    if (!relax) options.push_back("-mno-relax");
    if (!assemble(dir, "a.o", kSource, options)) return;
    RunResult r = tool("yorrick", dir, {"-r", "a.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven of the nine numbers span a call, an alignment or two sections when relaxing;
    // without relaxation only the one across sections needs the linker.
    // (The type column is cut to its width: "R_RISCV_SET_ULEB1".)
    size_t sets = 0, subs = 0;
    for (size_t at = 0; (at = r.out.find("R_RISCV_SET_ULEB", at)) != std::string::npos; ++at) ++sets;
    for (size_t at = 0; (at = r.out.find("R_RISCV_SUB_ULEB", at)) != std::string::npos; ++at) ++subs;
    EXPECT_EQ(sets, relax ? 7u : 1u) << r.out;
    EXPECT_EQ(subs, sets);
  }

  // A signed difference across relaxable code has no relocation to carry it.
  dir.write("s.s", "\t.text\nx:\n\tcall x\ny:\n\t.data\n\t.sleb128 y - x\n");
  RunResult bad = tool("quax", dir, {"-march=rv64gc", "-o", "s.o", "s.s"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "s.s: Assembler messages:\ns.s:6: Error: non-constant .sleb128 is not supported\n");
  RunResult fixed = tool("quax", dir, {"-march=rv64gc", "-mno-relax", "-o", "s.o", "s.s"});
  EXPECT_EQ(fixed.status, 0) << fixed.err;
}

}  // namespace

namespace {

// Fields made by hand with .reloc: the linker writes the difference in the width it finds and
// reports a value that needs more bytes, or a SUB without its SET, instead of writing it.
// Two objects hold the same COMDAT function and a DW_RLE_offset_pair range over it in
// .debug_rnglists. The kept copy's range follows relaxation; the dropped copy's pairs keep
// the distances of the dropped code, like its constant fields, so its range never ends
// before it starts.
TEST(ZelkLeb128, TheRangeOfADroppedComdatCopy) {
  ScratchDir dir;
  if (!assemble(dir, "m.o", "\t.text\n\t.globl _start, g\n_start:\n\tcall f\ng:\n\tret\n", {"-march=rv64gc"})) return;
  const struct {
    const char *name;
    const char *body;  // the code between .Lb, .Ls and .Le
    std::string kept, dropped;
  } cases[] = {
      // c.nop then a call: the start is a constant 2; the kept end is 2 + 4 (the call
      // relaxed to jal), the dropped end 2 + 8.
      {"constant start", ".Lb:\n\tc.nop\n.Ls:\n\tcall g\n.Le:\n", std::string("\x04\x02\x06\x00", 4),
       std::string("\x04\x02\x0a\x00", 4)},
      // Two calls: both fields are pairs; kept 4 and 8, dropped 8 and 16.
      {"two pairs", ".Lb:\n\tcall g\n.Ls:\n\tcall g\n.Le:\n", std::string("\x04\x04\x08\x00", 4),
       std::string("\x04\x08\x10\x00", 4)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string("\t.section .text.f,\"axG\",@progbits,f,comdat\n\t.globl f\n"
                                           "\t.type f,@function\nf:\n") +
                               c.body +
                               "\tret\n\t.section .debug_rnglists,\"\",@progbits\n"
                               "\t.byte 4\n\t.uleb128 .Ls-.Lb\n\t.uleb128 .Le-.Lb\n\t.byte 0\n";
    if (!assemble(dir, "c1.o", source, {"-march=rv64gc"}) || !assemble(dir, "c2.o", source, {"-march=rv64gc"})) return;
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "r.o", "c1.o", "c2.o"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::vector<std::string> &inputs : {std::vector<std::string>{"c1.o", "c2.o"}, {"r.o"}}) {
      SCOPED_TRACE(inputs.size() == 1 ? "through -r" : "directly");
      std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "prog", "m.o"};
      args.insert(args.end(), inputs.begin(), inputs.end());
      RunResult link = zelk(dir, args);
      ASSERT_EQ(link.status, 0) << link.err;
      EXPECT_EQ(link.err, "");
      const std::string elf = zelk_tests::read_file(dir.path() + "/prog");
      const Section ranges = find_section(elf, ".debug_rnglists");
      ASSERT_TRUE(ranges.found);
      // A -r link, which does not relax, finds the kept copy as long as the dropped one and
      // points the dropped copy's debugging relocations at it: both ranges are the kept one's.
      EXPECT_EQ(elf.substr(ranges.offset, 8), c.kept + (inputs.size() == 1 ? c.kept : c.dropped));
    }
  }
}

TEST(ZelkLeb128, FieldsTheLinkerCannotFill) {
  ScratchDir dir;
  const std::string code = "\t.text\n\t.globl _start\n_start:\n\tnop\nx:\n\t.skip 300\ny:\n\tret\n\t.data\n";
  const std::string pair = "\t.reloc ., R_RISCV_SET_ULEB128, y\n\t.reloc ., R_RISCV_SUB_ULEB128, x\n";
  if (!assemble(dir, "fits.o", code + pair + "\t.byte 0x80, 0x80, 0\n", {"-march=rv64gc"})) return;
  RunResult fits = zelk(dir, {"-m", "elf64lriscv", "-o", "fits", "fits.o"});
  ASSERT_EQ(fits.status, 0) << fits.err;
  const std::string elf = zelk_tests::read_file(dir.path() + "/fits");
  const Section data = find_section(elf, ".data");
  ASSERT_TRUE(data.found);
  // 300 in three bytes: 0xac, 0x82, 0x00.
  EXPECT_EQ(elf.substr(data.offset, 3), std::string("\xac\x82\x00", 3));

  if (!assemble(dir, "narrow.o", code + pair + "\t.byte 0\n", {"-march=rv64gc"})) return;
  RunResult narrow = zelk(dir, {"-m", "elf64lriscv", "-o", "narrow", "narrow.o"});
  EXPECT_EQ(narrow.status, 1);
  EXPECT_NE(narrow.err.find("relocation truncated to fit: R_RISCV_SUB_ULEB128"), std::string::npos) << narrow.err;

  if (!assemble(dir, "alone.o", code + "\t.reloc ., R_RISCV_SUB_ULEB128, x\n\t.byte 0\n", {"-march=rv64gc"})) return;
  RunResult alone = zelk(dir, {"-m", "elf64lriscv", "-o", "alone", "alone.o"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("R_RISCV_SUB_ULEB128 without R_RISCV_SET_ULEB128 at the same place"), std::string::npos)
      << alone.err;
}

}  // namespace
