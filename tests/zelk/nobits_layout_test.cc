// Sections without file contents (.bss, .tbss, local commons) in the files the tools write:
// however large their alignment, they take no file space, so an object with a 2^30-aligned
// .bss stays a few hundred bytes through quax, wendrix, strip and zelk -r, while the section
// header still carries the alignment and the size.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::tool;
using zelk_tests::zelk;

// Far more than the headers, tables and the few bytes of contents these files hold, far less
// than any padding up to a 2^30 boundary.
constexpr long long kSmallFile = 4096;

long long file_size(const ScratchDir &dir, const std::string &name) {
  struct stat st;
  if (stat((dir.path() + "/" + name).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

// "TYPE SIZE FLAGS ALIGN" of the named section in yorrick's wide section table ("" when the
// section is not there).
std::string section_row(const ScratchDir &dir, const std::string &file, const std::string &name) {
  RunResult r = tool("yorrick", dir, {"-S", "-W", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t close = line.find("] ");
    if (line.find("  [") != 0 || close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word;) f.push_back(word);
    // name type address offset size entsize [flags] link info align
    if (f.size() < 9 || f[0] != name) continue;
    std::string flags = f.size() == 10 ? f[6] : "";
    return f[1] + " " + f[4] + " " + flags + " " + f.back();
  }
  return "";
}

struct NobitsCase {
  const char *label;
  const char *source;
  const char *section;
  const char *row;
};

const NobitsCase kCases[] = {
    {"aligned .bss",
     "\t.text\n\t.globl f\nf:\n\tret\n\t.data\n\t.word 1\n\t.bss\n\t.p2align 30\nbig:\n\t.zero 8\n",
     ".bss", "NOBITS 000008 WA 1073741824"},
    {"local common in .bss",
     "\t.text\n\t.globl f\nf:\n\tret\n\t.data\n\t.byte 1\n\t.local c\n\t.comm c,24,1073741824\n",
     ".bss", "NOBITS 000018 WA 1073741824"},
    {"aligned .tbss",
     "\t.text\n\t.globl f\nf:\n\tret\n\t.data\n\t.byte 1\n"
     "\t.section .tbss,\"awT\",@nobits\n\t.p2align 30\nt:\n\t.zero 16\n",
     ".tbss", "NOBITS 000010 WAT 1073741824"},
};

TEST(NobitsLayout, HugeAlignmentTakesNoFileSpace) {
  for (const NobitsCase &c : kCases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    if (!assemble(dir, "a.o", c.source)) continue;
    // Stop at the first oversized file: the copies of a gigabyte object would be as large.
    ASSERT_LT(file_size(dir, "a.o"), kSmallFile);
    EXPECT_EQ(section_row(dir, "a.o", c.section), c.row);

    struct Copy {
      const char *name;
      RunResult run;
    };
    const Copy copies[] = {
        {"copied.o", tool("wendrix", dir, {"a.o", "copied.o"})},
        {"stripped.o", tool("strip", dir, {"-o", "stripped.o", "a.o"})},
        {"relinked.o", zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "relinked.o", "a.o"})},
    };
    for (const Copy &copy : copies) {
      SCOPED_TRACE(copy.name);
      EXPECT_EQ(copy.run.status, 0) << copy.run.err;
      EXPECT_EQ(copy.run.err, "");
      EXPECT_LT(file_size(dir, copy.name), kSmallFile);
      EXPECT_EQ(section_row(dir, copy.name, c.section), c.row);
    }
  }
}

// An allocated section left out of every segment of a non-paged program: the linker warns,
// and the section, having no contents, is not moved ahead to agree with its 2^30-aligned
// address; a copy of the program keeps it that way.
TEST(NobitsLayout, SectionOutsideSegmentsTakesNoFileSpace) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "n.o",
                       "\t.text\n\t.globl _start\n_start:\n\tli a7, 93\n\tecall\n"
                       "\t.bss\n\t.p2align 30\n\t.zero 8\n"));
  dir.write("n.ld",
            "PHDRS { text PT_LOAD FILEHDR PHDRS; }\n"
            "SECTIONS { . = 0x10000 + SIZEOF_HEADERS; .text : { *(.text) } :text\n"
            "  .bss : { *(.bss) } :NONE }\n");
  RunResult link = zelk(dir, {"-m", "elf64lriscv", "-N", "-T", "n.ld", "-o", "n", "n.o"});
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.err, "zelk: n: warning: allocated section `.bss' not in segment\n");
  ASSERT_LT(file_size(dir, "n"), kSmallFile);
  EXPECT_EQ(section_row(dir, "n", ".bss"), "NOBITS 000008 WA 1073741824");

  const std::vector<std::string> copiers[] = {{"wendrix", "n", "copied"},
                                               {"strip", "-o", "copied", "n"}};
  for (const std::vector<std::string> &copier : copiers) {
    SCOPED_TRACE(copier[0]);
    RunResult copy = tool(copier[0], dir, {copier.begin() + 1, copier.end()});
    EXPECT_EQ(copy.status, 0) << copy.err;
    // The copy is laid out anew and its writer sees the same section outside the segments.
    EXPECT_NE(copy.err.find("warning: allocated section `.bss' not in segment\n"), std::string::npos)
        << copy.err;
    EXPECT_LT(file_size(dir, "copied"), kSmallFile);
    EXPECT_EQ(section_row(dir, "copied", ".bss"), "NOBITS 000008 WA 1073741824");
  }
}

// A script's empty section of 256 MiB (only the location counter moves in it) before a
// section with contents in the same segment is a gap of zeros in the file: the output has
// the gap's size and reads as zeros there, but the gap is a hole that takes no disk, as a
// gap of terabytes must not fill the disk before the write fails.
TEST(NobitsLayout, ScriptGapBeforeContentsIsAHole) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "g.o",
                       ".globl _start\n.text\n_start: nop\n"
                       ".section .rodata.str,\"aMS\",@progbits,1\n.string \"hello\"\n"));
  dir.write("g.ld",
            "SECTIONS { . = 0x10000; .text : { *(.text) }\n"
            "  .gap : { . = . + 0x10000000; }\n  .rodata : { *(.rodata*) } }\n");
  RunResult link = zelk(dir, {"-m", "elf64lriscv", "-T", "g.ld", "-o", "g", "g.o"});
  ASSERT_EQ(link.status, 0) << link.err;
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/g").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0x10000000);
  EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 1 << 20);
  RunResult strings = tool("yorrick", dir, {"-p", ".rodata", "g"});
  EXPECT_NE(strings.out.find("hello"), std::string::npos) << strings.out << strings.err;
}

}  // namespace
