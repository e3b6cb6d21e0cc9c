// Damaged inputs: every cut and many flipped bytes of a linkable object and of a library
// either link or end with a message and status 1, never with a crash, a hang or a
// sanitizer report, and a failed link leaves neither an output nor a temporary behind.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

const char *const kExit = zelk_tests::kExitSource;

const char kHelper[] = "\t.text\n\t.globl helper\n\t.type helper,@function\nhelper:\n\tli a0, 1\n\tret\n";

// One damaged copy of `original` named `name` in `dir`, linked; checks the outcome.
void link_damaged(const ScratchDir &dir, const std::string &name, const std::string &damaged,
                  const std::vector<std::string> &args, const std::string &what) {
  dir.write(name, damaged);
  std::remove((dir.path() + "/out").c_str());
  RunResult r = zelk(dir, args);
  ASSERT_TRUE(r.status == 0 || r.status == 1) << what << " status " << r.status << "\n" << r.err;
  if (r.status == 1) {
    EXPECT_FALSE(r.err.empty()) << what;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << what;
  }
  for (const std::string &entry : zelk_tests::directory_entries(dir.path()))
    EXPECT_FALSE(zelk_tests::is_temporary_name(entry)) << what << ": " << entry;
}

std::vector<size_t> positions(size_t size) {
  std::vector<size_t> at;
  // The ELF header and the first section headers byte by byte, the rest sampled.
  for (size_t i = 0; i < std::min<size_t>(size, 64); ++i) at.push_back(i);
  for (size_t i = 64; i < size; i += 13) at.push_back(i);
  return at;
}

TEST(ZelkHostile, CutAndFlippedObjects) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "good.o", kExit));
  const std::string original = zelk_tests::read_file(dir.path() + "/good.o");
  ASSERT_GT(original.size(), 64u);
  const std::vector<std::string> args = {"-o", "out", "exit.o"};
  for (size_t cut = 0; cut < original.size(); cut += std::max<size_t>(1, original.size() / 40))
    link_damaged(dir, "exit.o", original.substr(0, cut), args, "cut at " + std::to_string(cut));
  for (size_t at : positions(original.size())) {
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xff);
    link_damaged(dir, "exit.o", damaged, args, "flip at " + std::to_string(at));
  }
}

TEST(ZelkHostile, CutAndFlippedLibraries) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", std::string(kExit) + "\t.text\n\tcall helper\n"));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "helper.o", kHelper));
  ASSERT_TRUE(zelk_tests::archive(dir, "libgood.a", {"helper.o"}));
  const std::string original = zelk_tests::read_file(dir.path() + "/libgood.a");
  const std::vector<std::string> args = {"-o", "out", "exit.o", "-L.", "-lh"};
  for (size_t cut = 0; cut < original.size(); cut += std::max<size_t>(1, original.size() / 30))
    link_damaged(dir, "libh.a", original.substr(0, cut), args, "cut at " + std::to_string(cut));
  for (size_t at = 0; at < original.size(); at += 7) {
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    link_damaged(dir, "libh.a", damaged, args, "flip at " + std::to_string(at));
  }
}

// One relaxable rv64 object: a call to a local function, pc-relative and absolute addresses of
// a local data word. Each case writes one damaging value into it and links it; the run must end
// with a message of its own and never with a sanitizer report or an internal error.
const char kRelaxable[] =
    "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tcall helper\n\tlla a0, value\n"
    "\tlui a1, %hi(value)\n\taddi a1, a1, %lo(value)\n\tli a7, 93\n\tecall\n"
    "\t.type helper,@function\nhelper:\n\tret\n\t.data\nvalue:\t.word 40\n";

struct FieldDamage {
  const char *what;
  std::function<void(std::string &)> damage;
  bool after_first;  // linked after an object of its own, so a gap opens before its .text
  int status;
  const char *message;  // part of the expected standard error ("" when none is expected)
};

uint64_t text_header(const std::string &b) {
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(b);
  const zelk_tests::Section64 *text = zelk_tests::find_section(all, ".text");
  return text ? text->header : 0;
}

TEST(ZelkHostile, DamagedFieldsOfARelaxableObject) {
  program_tests::DamagedInputRuns damaged_runs;
  using zelk_tests::put_le;
  const FieldDamage cases[] = {
      // A size past the file reached the relaxation, which sized its bookkeeping by it.
      {".text size of 2^50",
       [](std::string &b) { put_le(b, text_header(b) + zelk_tests::kShSize, uint64_t{1} << 50, 8); }, false, 1,
       "(.text) section size (0x4000000000000 bytes) is larger than file size"},
      // An alignment of 2^56 would open a gap of about 2^56 bytes after the first object's
      // code (whose fill was once made whole in memory); it is refused before any layout.
      {".text alignment of 2^56",
       [](std::string &b) { put_le(b, text_header(b) + zelk_tests::kShAddralign, uint64_t{1} << 56, 8); }, true, 1,
       "zelk: m.o: section `.text' has an alignment of 0x100000000000000, more than the largest, 0x40000000\n"},
      // Type 0x100 is no RISC-V type, but the number the linker's relaxation gives its own
      // pending deletions: the record of the call, so marked, was once carried out as one.
      {"a relocation of type 0x100",
       [](std::string &b) {
         const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(b);
         const zelk_tests::Section64 *rela = zelk_tests::find_section(all, ".rela.text");
         if (rela != nullptr) put_le(b, rela->offset + 8, 0x100, 4);
       },
       false, 1, "m.o: unsupported relocation type 0x100"},
  };
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "good.o", kRelaxable, {"-march=rv64gc", "-mabi=lp64d"}));
  ASSERT_TRUE(zelk_tests::assemble(dir, "first.o", "\t.text\n\t.globl first\nfirst:\n\tnop\n",
                                   {"-march=rv64gc", "-mabi=lp64d"}));
  const std::string original = zelk_tests::read_file(dir.path() + "/good.o");
  for (const FieldDamage &c : cases) {
    std::string damaged = original;
    c.damage(damaged);
    dir.write("m.o", damaged);
    std::remove((dir.path() + "/out").c_str());
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "out", "m.o"};
    if (c.after_first) args.insert(args.begin() + 4, "first.o");
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    for (const char *fault : {"Sanitizer", "runtime error", "assertion fail", "internal error, aborting"})
      EXPECT_EQ(r.err.find(fault), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(zelk_tests::exists(dir.path() + "/out"), c.status == 0) << c.what;
  }
}

// A script or an object that the link cannot take ends in a message that names the script
// line, or the file, section, place and relocation, with status 1 and no output, never in
// an internal error or a failed assertion.
TEST(ZelkHostile, RefusedScriptsAndRelocationsNameTheirPlace) {
  const std::string start = "\t.text\n\t.globl _start\n_start:\n\tli a0, 42\n\tli a7, 93\n\tecall\n";
  // A second high part at the instruction the first names: the low part cannot know which.
  const std::string two_high = "\t.text\n\t.globl _start\n_start:\n\t.option norelax\n1:\tauipc a0, %pcrel_hi(x)\n"
                               "\t.reloc 1b, R_RISCV_PCREL_HI20, y\n\taddi a0, a0, %pcrel_lo(1b)\n"
                               "\t.data\nx:\t.word 1\ny:\t.word 2\n";
  const std::string two_tls = "\t.text\n\t.globl _start\n_start:\n\t.option norelax\n1:\tauipc a0, %tls_ie_pcrel_hi(v)\n"
                              "\t.reloc 1b, R_RISCV_TLS_GD_HI20, v\n\tld a0, %pcrel_lo(1b)(a0)\n"
                              "\t.section .tbss,\"awT\",@nobits\nv:\t.zero 8\n";
  // A GOT access from a section the relocation scan does not look at has no GOT entry.
  const auto from_debug_info = [](const std::string &reloc) {
    return "\t.text\n\t.globl _start, g\n_start:\n\tli a0, 42\n\tli a7, 93\n\tecall\ng:\tnop\nl:\tnop\n"
           "\t.section .debug_info,\"\"\n\t.word 0\n\t.reloc . - 4, " + reloc +
           "\n\t.section .tdata,\"awT\"\n\t.globl tv\ntv:\t.dword 1\nltv:\t.dword 2\n";
  };
  const auto unapplied = [](const std::string &type) {
    return "t.o:(.debug_info+0x0): error: relocation " + type + " cannot be applied\n";
  };
  struct Case {
    std::string what;
    std::string source;  // of t.o
    std::string script;  // t.ld, given with -T when not empty
    std::vector<std::string> march;
    std::string err;
  } cases[] = {
      {"two DATA_SEGMENT_ALIGN", start,
       "SECTIONS { x = DATA_SEGMENT_ALIGN (0x1000, 0x1000); y = DATA_SEGMENT_ALIGN (0x1000, 0x1000);"
       " .text : { *(.text) } }\n",
       {"-march=rv64gc"}, "zelk:t.ld:1: DATA_SEGMENT_ALIGN used in more than one assignment\n"},
      {"DATA_SEGMENT_ALIGN in and after SECTIONS", start,
       "SECTIONS {\n  . = DATA_SEGMENT_ALIGN (0x1000, 0x1000);\n  .text : { *(.text) }\n}\n"
       "x = DATA_SEGMENT_ALIGN (0x1000, 0x1000);\n",
       {"-march=rv64gc"}, "zelk:t.ld:5: DATA_SEGMENT_ALIGN used in more than one assignment\n"},
      {"two DATA_SEGMENT_RELRO_END", start,
       "SECTIONS { .text : { *(.text) }\n x = DATA_SEGMENT_RELRO_END (0, .);\n y = DATA_SEGMENT_RELRO_END (0, .); }\n",
       {"-march=rv64gc"}, "zelk:t.ld:3: DATA_SEGMENT_RELRO_END used in more than one assignment\n"},
      {"two pc-relative high parts, RV64", two_high, "", {"-march=rv64gc"},
       "t.o: in function `_start':\n(.text+0x0): error: relocation R_RISCV_PCREL_HI20 names an instruction that "
       "has a high part already\n"},
      {"two pc-relative high parts, RV32", two_high, "", {"-march=rv32imac", "-mabi=ilp32"},
       "t.o: in function `_start':\n(.text+0x0): error: relocation R_RISCV_PCREL_HI20 names an instruction that "
       "has a high part already\n"},
      {"two TLS high parts", two_tls, "", {"-march=rv64gc"},
       "t.o: in function `_start':\n(.text+0x0): error: relocation R_RISCV_TLS_GD_HI20 names an instruction that "
       "has a high part already\n"},
      {"GOT of a global from .debug_info", from_debug_info("R_RISCV_GOT_HI20, g"), "", {"-march=rv64gc"},
       unapplied("R_RISCV_GOT_HI20")},
      {"GOT of a local from .debug_info", from_debug_info("R_RISCV_GOT_HI20, l"), "", {"-march=rv64gc"},
       unapplied("R_RISCV_GOT_HI20")},
      {"TLS GD of a global from .debug_info", from_debug_info("R_RISCV_TLS_GD_HI20, tv"), "", {"-march=rv64gc"},
       unapplied("R_RISCV_TLS_GD_HI20")},
      {"TLS IE of a local from .debug_info", from_debug_info("R_RISCV_TLS_GOT_HI20, ltv"), "",
       {"-march=rv32imac", "-mabi=ilp32"}, unapplied("R_RISCV_TLS_GOT_HI20")},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(zelk_tests::assemble(dir, "t.o", c.source, c.march)) << c.what;
    std::vector<std::string> args = {"-o", "out", "t.o"};
    if (c.march[0] != "-march=rv32imac") args.insert(args.begin(), {"-m", "elf64lriscv"});
    if (!c.script.empty()) {
      dir.write("t.ld", c.script);
      args.insert(args.begin(), {"-T", "t.ld"});
    }
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << c.what;
  }
}

// Gaps of more than one fill block keep their bytes: a four-byte pattern runs in phase from the
// start of each gap (also across the blocks it is written in and up to an end inside a period),
// and a gap without a pattern reads as zeros up to the byte after it.
TEST(ZelkHostile, LargeFillGapsKeepTheirBytes) {
  ScratchDir dir;
  const std::vector<std::string> rv64 = {"-march=rv64gc", "-mabi=lp64d"};
  ASSERT_TRUE(zelk_tests::assemble(
      dir, "s1.o", "\t.text\n\t.globl _start\n_start:\n\tli a7, 93\n\tecall\n\t.data\n\t.byte 0x11\n", rv64));
  ASSERT_TRUE(zelk_tests::assemble(dir, "s2.o", "\t.data\n\t.byte 0x22\n", rv64));
  dir.write("fill.ld",
            "SECTIONS {\n  . = 0x10000;\n  .text : { *(.text) }\n"
            "  .data : { s1.o(.data) . = . + 0x20003; s2.o(.data) . = . + 0x10001; LONG(0x33) } = 0xa1b2c3d4\n"
            "  .zero : { BYTE(1) . = . + 0x30001; BYTE(2) }\n}\n");
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-T", "fill.ld", "-o", "out", "s1.o", "s2.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = zelk_tests::read_file(dir.path() + "/out");
  const std::vector<zelk_tests::Section64> all = zelk_tests::sections64(out);
  const zelk_tests::Section64 *data = zelk_tests::find_section(all, ".data");
  const zelk_tests::Section64 *zero = zelk_tests::find_section(all, ".zero");
  ASSERT_TRUE(data && zero);
  auto pattern = [](size_t n) {
    std::string p;
    for (size_t i = 0; i < n; ++i) p += "\xa1\xb2\xc3\xd4"[i % 4];
    return p;
  };
  const std::string want_data = "\x11" + pattern(0x20003) + "\x22" + pattern(0x10001) + std::string("\x33\0\0\0", 4);
  const std::string want_zero = "\x01" + std::string(0x30001, '\0') + "\x02";
  ASSERT_EQ(data->size, want_data.size());
  ASSERT_EQ(zero->size, want_zero.size());
  ASSERT_LE(zero->offset + zero->size, out.size());
  EXPECT_TRUE(out.compare(data->offset, data->size, want_data) == 0);
  EXPECT_TRUE(out.compare(zero->offset, zero->size, want_zero) == 0);
}

// A file name from the command line or a script shows its control bytes as ^X on the message
// line that names it, whether the file is missing or read and refused.
TEST(ZelkHostile, MessagesShowControlBytesOfFileNames) {
  ScratchDir dir;
  dir.write("s\x1b[31m.ld", "bogus stuff\n");
  dir.write("inc.ld", "INPUT(\"i\x1b]0;x\x07.o\")\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-o", "out", "e\x1b]0;x\x07.o"}, "zelk: cannot find e^[]0;x^G.o: No such file or directory\n"},
      {{"-o", "out", "-T", "s\x1b[31m.ld"}, "zelk:s^[[31m.ld:1: syntax error\n"},
      {{"-o", "out", "-T", "inc.ld"}, "zelk: cannot find i^[]0;x^G.o\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.err);
    RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out"));
  }
}

}  // namespace

