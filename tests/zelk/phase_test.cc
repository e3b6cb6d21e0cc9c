// Whole links as a caller sees them: a program that runs, undefined references and their
// repeat limit, multiple definitions, program headers, the entry point, script assertions,
// and that a failed link leaves neither an output nor a temporary behind.
#include <cstdint>
#include <cstring>
#include <regex>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::zelk;

// The program loads 40 from .data, stores it in a .bss slot, reads it back and adds 2, so status
// 42 needs the right address for both sections and a writable, mapped .bss. Relaxation is off
// while gp is loaded: a relaxed form would be relative to gp itself, which has no value yet.
const char *const kExit =
    "\t.section .data\n"
    "val:\t.word 40\n"
    "\t.section .bss\n"
    "\t.align 2\n"
    "slot:\t.space 4\n"
    "\t.text\n"
    "\t.globl _start\n"
    "_start:\n"
    "\t.option push\n"
    "\t.option norelax\n"
    "\tla gp, __global_pointer$\n"
    "\t.option pop\n"
    "\tla t0, val\n"
    "\tlw a0, 0(t0)\n"
    "\tla t1, slot\n"
    "\tsw a0, 0(t1)\n"
    "\tlw a0, 0(t1)\n"
    "\taddi a0, a0, 2\n"
    "\tli a7, 93\n"
    "\tecall\n";

// The same exit without the global pointer, for scripts that do not define one.
const char *const kPlain =
    "\t.text\n\t.globl _start\n_start:\n\tli a0, 42\n\tli a7, 93\n\tecall\n"
    "\t.data\n\t.word 7\n";

// Reads four bytes, lowest first: 7f 45 4c 46 gives 0x464c457f. A read that would pass the end of
// the string gives 0, so a short or empty file leads to a failed comparison and not to an access
// out of range. The step through `uint8_t` is needed because `char` may be signed, and a byte such
// as 0x80 would otherwise spread ones over the higher bits.
uint32_t le32(const std::string &b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
// The two-byte form, with the same rule for reads past the end: 02 00 gives 2. The shift is done
// in `int`, so the result is narrowed back explicitly.
uint16_t le16(const std::string &b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// One ELF32 program header.
struct phdr32 {
  // The order is that of the ELF32 record in the file, and `program_headers` fills the fields by
  // position, so they must not be reordered. In ELF64 the flags come second, so this layout does
  // not fit a 64-bit output.
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

// Finds the table through the file header: its offset is at byte 28, the size of an entry at 42
// and the number of entries at 44. These are ELF32 positions, so the function must not be given a
// 64-bit file. An empty string reads as zero entries and gives an empty list.
std::vector<phdr32> program_headers(const std::string &elf) {
  std::vector<phdr32> v;
  uint32_t phoff = le32(elf, 28);
  uint16_t phentsize = le16(elf, 42), phnum = le16(elf, 44);
  // Eight words of four bytes are read from each entry, so a stated entry size below 32 would make
  // the records overlap; such a table gives no entries at all.
  for (uint16_t i = 0; i < phnum && phentsize >= 32; ++i) {
    // The step is the size stated in the file and not `sizeof(phdr32)`. With the table at 52 and
    // entries of 32 bytes, the second one starts at 84.
    size_t at = phoff + static_cast<size_t>(i) * phentsize;
    v.push_back({le32(elf, at), le32(elf, at + 4), le32(elf, at + 8), le32(elf, at + 12), le32(elf, at + 16),
                 le32(elf, at + 20), le32(elf, at + 24), le32(elf, at + 28)});
  }
  return v;
}

// Type 1 is PT_LOAD. The order of the table is kept, so callers can take element 0 as the first
// segment that is loaded.
std::vector<phdr32> loads(const std::string &elf) {
  std::vector<phdr32> v;
  for (const phdr32 &p : program_headers(elf))
    if (p.type == 1) v.push_back(p);
  return v;
}

// The value sylvo lists for a symbol, or empty.
std::string symbol_value(const ScratchDir &dir, const std::string &file, const std::string &name) {
  RunResult r = zelk_tests::tool("sylvo", dir, {file});
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The name has to end the line and follow a blank, so asking for `_end` does not match a
    // longer name that merely ends that way. The length test comes first because the later index
    // and offset would otherwise go below zero. The text before the first blank is returned:
    // "00010074 T _start" gives "00010074", and a line that starts with a blank gives an empty
    // string, the same as no match.
    if (line.size() > name.size() + 1 && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
        line[line.size() - name.size() - 1] == ' ')
      return line.substr(0, line.find(' '));
  }
  return "";
}

TEST(ZelkLink, ExitProgramRuns) {
  ScratchDir dir;
  // When the object cannot be assembled the test ends here without a failure, unlike the tests
  // that wrap this call in an assertion.
  if (!assemble32(dir, "exit.o", kExit)) return;
  RunResult r = zelk(dir, {"-o", "exit", "exit.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.status, 0);
  std::string elf = zelk_tests::read_file(dir.path() + "/exit");
  // An ELF32 file header takes 52 bytes. With that length certain, the zeros that `le16` and
  // `le32` return past the end cannot be taken for header fields.
  ASSERT_GE(elf.size(), 52u);
  EXPECT_EQ(le16(elf, 16), 2);  // ET_EXEC
  std::vector<phdr32> l = loads(elf);
  ASSERT_FALSE(l.empty());
  // Offset 0 means the first segment also maps the file header, so address 0x10000 belongs to the
  // start of the file and the code comes after it.
  EXPECT_EQ(l[0].offset, 0u);
  EXPECT_EQ(l[0].vaddr, 0x10000u);
  EXPECT_EQ(l[0].align, 0x1000u);
  char entry[16];
  // Byte 24 holds the entry address. It is printed with eight digits because the listing is
  // compared as text, leading zeros included.
  std::snprintf(entry, sizeof entry, "%08x", le32(elf, 24));
  EXPECT_EQ(symbol_value(dir, "exit", "_start"), entry);
  // __executable_start is only PROVIDEd by the built-in script: nothing here refers to it.
  EXPECT_EQ(symbol_value(dir, "exit", "__executable_start"), "");
  // These names come from the built-in script and must be in the output even where no object
  // refers to them, unlike the provided one above.
  for (const char *name : {"__global_pointer$", "_edata", "__bss_start", "_end"})
    EXPECT_NE(symbol_value(dir, "exit", name), "") << name;
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "exit", 32, &run)) return;
  EXPECT_EQ(run.status, 42) << run.err;
}

// Start-up code of a static C library finds its program headers through __ehdr_start, and
// each object's call-frame entry has a CIE of its own: the second object's copy is dropped
// from the output, so its .eh_frame shrinks below the offsets its relocations have.
TEST(ZelkLink, EhdrStartAndSharedFrameEntries) {
  ScratchDir dir;
  const std::vector<std::string> rv64 = {"-march=rv64gc", "-mabi=lp64d"};
  // The program reads the word at `__ehdr_start` and compares it with 0x464c457f, the bytes 7f 45
  // 4c 46 in little-endian order. If they differ it exits with 41; if they match it calls `answer`
  // and exits with 42. The status thus tells a wrong header address from a program that fails in
  // some other way.
  if (!zelk_tests::assemble(dir, "start.o",
                            "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\t.cfi_startproc\n"
                            "\tlla a0, __ehdr_start\n\tlw a1, 0(a0)\n\tli a0, 0x464c457f\n"
                            "\tli a2, 41\n\tbne a0, a1, 1f\n\tcall answer\n\tmv a2, a0\n"
                            "1:\tmv a0, a2\n\tli a7, 93\n\tecall\n\t.cfi_endproc\n"
                            "\t.hidden __ehdr_start\n",
                            rv64))
    return;
  // `answer` is in a second object so that two .eh_frame inputs with equal CIEs meet in the link.
  // Its extra offset directives give its frame entry contents of its own.
  if (!zelk_tests::assemble(dir, "answer.o",
                            "\t.text\n\t.globl answer\n\t.type answer,@function\nanswer:\n\t.cfi_startproc\n"
                            "\taddi sp, sp, -16\n\t.cfi_def_cfa_offset 16\n\tli a0, 42\n\taddi sp, sp, 16\n"
                            "\t.cfi_def_cfa_offset 0\n\tret\n\t.cfi_endproc\n",
                            rv64))
    return;
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "prog", "start.o", "answer.o"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  // The first load segment maps the file header at the start of the default text address.
  EXPECT_EQ(symbol_value(dir, "prog", "__ehdr_start"), "0000000000010000");
  // It is hidden, so the output lists it as a local symbol (a lower-case type letter).
  RunResult listed = zelk_tests::tool("sylvo", dir, {"prog"});
  // The search includes the blank before the name, so the character just ahead of the match is the
  // type letter.
  const size_t at = listed.out.find(" __ehdr_start\n");
  ASSERT_NE(at, std::string::npos) << listed.out;
  const char type = listed.out[at - 1];
  // On a failure the message shows the 20 characters before the match and the 14 of the match
  // itself, which covers the address, the letter and the name.
  EXPECT_TRUE(type >= 'a' && type <= 'z') << listed.out.substr(at - 20, 34);
  RunResult run;
  if (!zelk_tests::run_riscv(dir, "prog", 64, &run)) return;
  EXPECT_EQ(run.status, 42) << run.err;
}

TEST(ZelkLink, UndefinedReferencesAreLimitedAndLeaveNoOutput) {
  ScratchDir dir;
  std::string src = "\t.text\n\t.globl _start\n_start:\n\tnop\n\t.data\n";
  // Seven words of four bytes put the references at offsets 0 to 0x18, two more than the number
  // that is reported in full.
  for (int i = 0; i < 7; ++i) src += "\t.word foo\n";
  if (!assemble32(dir, "u.o", src)) return;
  dir.write("out", "old contents");
  RunResult r = zelk(dir, {"-o", "out", "u.o"});
  std::string want;
  // Five references are reported one by one. The sixth, at 0x14, gives the closing line instead,
  // and the seventh, at 0x18, gives nothing. The text is compared whole, so an extra report would
  // fail the test.
  for (int off : {0, 4, 8, 0xc, 0x10}) {
    char line[80];
    std::snprintf(line, sizeof line, "zelk: u.o:(.data+0x%x): undefined reference to `foo'\n", off);
    want += line;
  }
  want += "zelk: u.o:(.data+0x14): more undefined references to `foo' follow\n";
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(zelk_tests::read_file(dir.path() + "/out"), "old contents");
  EXPECT_EQ(zelk_tests::directory_entries(dir.path()),
            (std::vector<std::string>{"out", "u.o", "u.s"}));

  // The option changes the status and keeps the output, but the reports must stay exactly the
  // same.
  r = zelk(dir, {"-o", "out", "u.o", "--noinhibit-exec"});
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(zelk_tests::read_file(dir.path() + "/out"), "old contents");

  // With `--warn-once` a symbol gets a single report and no line about further references. It is
  // still an error: the status is 1 and no file is written.
  r = zelk(dir, {"-o", "once", "u.o", "--warn-once"});
  EXPECT_EQ(r.err, "zelk: u.o:(.data+0x0): undefined reference to `foo'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/once"));

  // Ignoring the symbol by name removes the error itself, so there is no message and the output is
  // kept without `--noinhibit-exec`.
  r = zelk(dir, {"-o", "quiet", "u.o", "--ignore-unresolved-symbol", "foo"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(zelk_tests::exists(dir.path() + "/quiet"));
}

TEST(ZelkLink, UndefinedReferencesInAFunctionShareOneHeading) {
  ScratchDir dir;
  // `_start` is typed as a function here, which is what lets the reports name it. In the test
  // above the references lie in .data, outside any function, and carry the file name instead.
  if (!assemble32(dir, "a.o",
                  "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\t.word foo\n\t.word foo\n"))
    return;
  RunResult r = zelk(dir, {"-o", "a", "a.o"});
  // The first report takes two lines, a heading with file and function and then the place. The
  // second is in the same function, so it repeats neither and shows just the section offset.
  EXPECT_EQ(r.err,
            "zelk: a.o: in function `_start':\n(.text+0x0): undefined reference to `foo'\n"
            "zelk: (.text+0x4): undefined reference to `foo'\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/a"));
}

// A compiler's block labels (.LBB0_1) lie inside the function: the reports name the function.
// A link that ignores unresolved symbols in objects reports none of default visibility.
TEST(ZelkLink, UndefinedReferencesNameTheFunctionAroundBlockLabels) {
  ScratchDir dir;
  // Each reference lies exactly at a block label: `.LBB0_1` is at 2, after the short branch, and
  // `.LBB0_2` at 2 + 8 = 0xa. Taking the nearest symbol below the offset would name those labels,
  // so the lookup has to pass over them to `_start`.
  if (!assemble32(dir, "a.o",
                  "\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tbeqz a0, .LBB0_2\n"
                  ".LBB0_1:\n\tcall foo\n.LBB0_2:\n\tcall bar\n\tj .LBB0_1\n"))
    return;
  RunResult r = zelk(dir, {"-o", "a", "a.o"});
  // c.beqz takes 2 bytes and each call pair 8.
  EXPECT_EQ(r.err,
            "zelk: a.o: in function `_start':\n(.text+0x2): undefined reference to `foo'\n"
            "zelk: (.text+0xa): undefined reference to `bar'\n");
  EXPECT_EQ(r.status, 1);
  r = zelk(dir, {"-o", "a", "a.o", "--unresolved-symbols=ignore-all"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(zelk_tests::exists(dir.path() + "/a"));
}

TEST(ZelkLink, MultipleDefinitionsFailAndTurnRelaxationOff) {
  ScratchDir dir;
  // The same text goes into both objects, so each holds a global `x` at offset 0 of its own .data.
  // The object named first on the command line counts as the first definition, and the later one
  // is reported against it.
  const char *x = "\t.data\n\t.globl x\n\t.type x,@object\nx:\t.word 1\n";
  if (!assemble32(dir, "a.o", std::string("\t.text\n\t.globl _start\n_start:\n\tnop\n") + x)) return;
  if (!assemble32(dir, "b.o", x)) return;
  RunResult r = zelk(dir, {"-o", "ab", "a.o", "b.o"});
  EXPECT_EQ(r.err, "zelk: b.o:(.data+0x0): multiple definition of `x'; a.o:(.data+0x0): first defined here\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/ab"));
  // The notice about relaxation appears when `--relax` is given explicitly. The run above has the
  // same error without that option and must not print it.
  r = zelk(dir, {"--relax", "-o", "ab", "a.o", "b.o"});
  EXPECT_EQ(r.err,
            "zelk: b.o:(.data+0x0): multiple definition of `x'; a.o:(.data+0x0): first defined here\n"
            "zelk: disabling relaxation; it will not work with multiple definitions\n");
  EXPECT_EQ(r.status, 1);
}

TEST(ZelkLink, ProgramHeadersFromTheScript) {
  ScratchDir dir;
  if (!assemble32(dir, "exit.o", kPlain)) return;
  // The text segment claims the file header and the program headers, so the script leaves room for
  // them before .text. That is 52 bytes plus two entries of 32, or 116, which puts .text at
  // 0x10074 while the segment itself still starts at 0x10000 and offset 0.
  dir.write("p.ld",
            "PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; }\n"
            "SECTIONS { . = 0x10000 + SIZEOF_HEADERS; .text : { *(.text) } :text\n"
            "  . = ALIGN(0x1000); .data : { *(.data) *(.sdata) } :data .bss : { *(.bss) } }\n");
  RunResult r = zelk(dir, {"-T", "p.ld", "-o", "p", "exit.o"});
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.status, 0);
  std::vector<phdr32> l = loads(zelk_tests::read_file(dir.path() + "/p"));
  // Each PT_LOAD line in the script gives one segment and none is added. This is also asserted
  // because the elements are indexed right after it.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].offset, 0u);
  EXPECT_EQ(l[0].vaddr, 0x10000u);

  // `:nope` is not among the names declared in PHDRS. The mistake is in the script and not in an
  // object, and it must still stop the link without an output.
  dir.write("nope.ld",
            "PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; }\n"
            "SECTIONS { .text 0x10000 : { *(.text) } :text .data : { *(.data) } :nope }\n");
  r = zelk(dir, {"-T", "nope.ld", "-o", "n", "exit.o"});
  EXPECT_NE(r.err.find("zelk: section `.data' assigned to non-existent phdr `nope'\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/n"));
}

TEST(ZelkLink, EntryPoint) {
  ScratchDir dir;
  // The object defines `main` but no `_start`, so the default entry symbol is missing.
  if (!assemble32(dir, "n.o", "\t.text\n\t.globl main\nmain:\n\tnop\n")) return;
  RunResult r = zelk(dir, {"-o", "n", "n.o"});
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("zelk: warning: cannot find entry symbol _start; defaulting to [0-9a-f]{16}\n")))
      << r.err;
  EXPECT_EQ(r.status, 0);
  std::string elf = zelk_tests::read_file(dir.path() + "/n");
  char text[20];
  // The warning prints the address with 16 digits even for a 32-bit output, so the entry read from
  // the file is padded to the same width before it is looked up in the message.
  std::snprintf(text, sizeof text, "%016x", le32(elf, 24));
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;

  // A number is taken as the address itself: it goes into the header unchanged and without a
  // warning, although no symbol is named.
  r = zelk(dir, {"-e", "0x1000", "-o", "e", "n.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(le32(zelk_tests::read_file(dir.path() + "/e"), 24), 0x1000u);

  r = zelk(dir, {"-e", "main", "-o", "m", "n.o"});
  EXPECT_EQ(r.err, "");
  // `main` is the first thing in .text, so naming it must give the same address as the fallback in
  // the first link. This ties that fallback to the start of the code.
  EXPECT_EQ(le32(zelk_tests::read_file(dir.path() + "/m"), 24), le32(elf, 24));
}

TEST(ZelkLink, ScriptAssertionStopsTheLink) {
  ScratchDir dir;
  if (!assemble32(dir, "exit.o", kPlain)) return;
  // A condition of 0 makes the assertion fail whatever the layout. The message is given without
  // quotes and has to come out as it stands.
  dir.write("a.ld", "SECTIONS { .text 0x10000 : { *(.text) } ASSERT(0, boom) }\n");
  RunResult r = zelk(dir, {"-T", "a.ld", "-o", "a", "exit.o"});
  EXPECT_NE(r.err.find("zelk: boom\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/a"));
}

TEST(ZelkLink, DataStatementsAndWrappingAddresses) {
  ScratchDir dir;
  if (!assemble32(dir, "exit.o", kPlain)) return;
  dir.write("d.ld", "SECTIONS { .text 0x10000 : { *(.text) } .data : { LONG(258) BYTE(1) } }\n");
  RunResult r = zelk(dir, {"-T", "d.ld", "-o", "d", "exit.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  RunResult dump = zelk_tests::tool("yorrick", dir, {"-x", ".data", "d"});
  // 258 is 0x102, stored with the low byte first as 02 01 00 00, and the single byte 01 follows
  // with no padding. The dump groups bytes by four, hence the blank before the last one.
  EXPECT_NE(dump.out.find("02010000 01"), std::string::npos) << dump.out;

  // From 0xfffffff0 there are 16 bytes left below the 32-bit limit. The code takes 12, because
  // neither 42 nor 93 fits a compressed `li`, and the three LONGs add another 12, so the section
  // ends 8 bytes past the limit.
  dir.write("w.ld", "SECTIONS { . = 0xfffffff0; .text : { *(.text) LONG(0) LONG(0) LONG(0) } }\n");
  r = zelk(dir, {"-T", "w.ld", "-o", "w", "exit.o"});
  EXPECT_NE(r.err.find("zelk: section .text VMA wraps around address space\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/w"));
}

TEST(ZelkLink, RegionTooSmall) {
  ScratchDir dir;
  if (!assemble32(dir, "exit.o", kPlain)) return;
  // The region holds 4 bytes and the code alone needs 12, so .text cannot fit.
  dir.write("m.ld",
            "MEMORY { RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 4 }\n"
            "SECTIONS { .text : { *(.text) } > RAM }\n");
  RunResult r = zelk(dir, {"-T", "m.ld", "-o", "exit", "exit.o"});
  EXPECT_NE(r.err.find("zelk: exit section `.text' will not fit in region `RAM'\n"), std::string::npos) << r.err;
  // The section message names the output file and the region message gives the excess. The number
  // is left open, so the test does not depend on what else is placed in the region.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("zelk: region `RAM' overflowed by [0-9]+ bytes\n"))) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/exit"));
}

TEST(ZelkLink, RequiredAndTracedSymbols) {
  ScratchDir dir;
  if (!assemble32(dir, "exit.o", kPlain)) return;
  RunResult r = zelk(dir, {"--require-defined=nothere", "-o", "rq", "exit.o"});
  // A required symbol that is missing is an error and leaves no output, whereas the missing entry
  // symbol at the end of this test is just a warning and the link succeeds.
  EXPECT_EQ(r.err, "zelk: required symbol `nothere' not defined\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(zelk_tests::exists(dir.path() + "/rq"));
  r = zelk(dir, {"--require-defined=_start", "-y", "_start", "-o", "rq", "exit.o"});
  // The trace for `-y` goes to standard error without making the link fail, and the requirement,
  // now met, adds no message.
  EXPECT_EQ(r.err, "zelk: exit.o: definition of _start\n");
  EXPECT_EQ(r.status, 0);
  r = zelk(dir, {"-e", "nothere", "-o", "en", "exit.o"});
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("zelk: warning: cannot find entry symbol nothere; defaulting to [0-9a-f]{16}\n")))
      << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(ZelkLink, RelaxationShortensCallsUnlessTurnedOff) {
  ScratchDir dir;
  // `f` is in the same section directly behind the caller, well within reach of a short jump, so
  // relaxation has a call to shorten.
  if (!assemble32(dir, "c.o", "\t.text\n\t.globl _start\n_start:\n\tcall f\n\tli a7, 93\n\tecall\nf:\n\tli a0, 42\n\tret\n"))
    return;
  RunResult r = zelk(dir, {"-o", "c", "c.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = zelk(dir, {"--no-relax", "-o", "n", "c.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Takes the size from the section table that the tool prints: the three hexadecimal columns
  // after the type are address, offset and size, and the third is captured. It is converted with
  // base 16, so it can be compared with 0x16 below.
  auto text_size = [&](const std::string &file) {
    RunResult s = zelk_tests::tool("yorrick", dir, {"-S", file});
    std::smatch m;
    std::regex line(R"(\.text +PROGBITS +[0-9a-f]+ [0-9a-f]+ ([0-9a-f]+))");
    return std::regex_search(s.out, m, line) ? std::stoul(m[1].str(), nullptr, 16) : 0ul;
  };
  // auipc+jalr (8 bytes) becomes one 4-byte jal (or a 2-byte c.jal) once the target is known to be near.
  EXPECT_LT(text_size("c"), text_size("n"));
  // Without relaxation the sizes add up as assembled: 8 for the call, 4 for each of the two `li`,
  // 4 for `ecall` and 2 for the compressed `ret`, which makes 22 or 0x16.
  EXPECT_EQ(text_size("n"), 0x16ul);
  RunResult run;
  // Both programs have to run. Shortening the call moves `f` to a lower address, and status 42
  // shows that the rewritten jump still reaches it and returns.
  if (!zelk_tests::run_riscv(dir, "c", 32, &run)) return;
  EXPECT_EQ(run.status, 42);
  if (!zelk_tests::run_riscv(dir, "n", 32, &run)) return;
  EXPECT_EQ(run.status, 42);
}

}  // namespace
