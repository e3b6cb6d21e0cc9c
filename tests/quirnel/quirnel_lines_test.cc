// quirnel -d with -l, -S, --inlines, --source-comment, --prefix and -I, and
// -r -l, on RISC-V objects whose DWARF line programs and DIEs the test writes
// itself. Expected headings follow from the rows written: a row at address A
// for line L puts "file:L" before the instruction at A when L changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dwarf_object.h"
#include "program_runner.h"

namespace {

using namespace dwarf_encoder;
using dwarf_object::DwarfObject;
using program_tests::RunResult;
using program_tests::ScratchDir;

// Runs in the scratch directory, so tests can pass the bare name t.o and the heading shows it
// without a temporary path. The last argument is the name the expected messages on stderr begin
// with.
RunResult quirnel(const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel");
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }
// The caller pads the address to the listing's width, as in "   4". An 8-digit word is followed by
// ten spaces and a tab before the text.
std::string insn(const std::string &address, const std::string &hex, const std::string &text) {
  return address + ":\t" + hex + " " + spaces(9) + "\t" + text + "\n";
}
// The name t.o is fixed here, so a test comparing against this heading must write its object under
// that name. It ends after one line end; the blank line before a label belongs to the label's
// string.
const std::string kHeading = "\nt.o:     file format elf32-littleriscv\n\n\nDisassembly of section .text:\n";
const std::string kLabelMain = "\n00000000 <main>:\n";
// li a0,10; ret; addi a0,a0,1; ret
const std::string kInsn0 = insn("   0", "00a00513", "li\ta0,10");
const std::string kInsn4 = insn("   4", "00008067", "ret");
const std::string kInsn8 = insn("   8", "00150513", "addi\ta0,a0,1");
const std::string kInsnC = insn("   c", "00008067", "ret");

// These words must stay in step with kInsn0 to kInsnC. Their 16 bytes are also the default end of
// the line program, the default extent of the unit and the size of the function symbol.
elf_fixture::Bytes code() {
  return elf_fixture::words({0x00a00513, 0x00008067, 0x00150513, 0x00008067});
}

struct Row {
  std::uint64_t address;
  int line;
  std::uint64_t discriminator = 0;
};

// A line program over .text [0, 16): one row per entry, then the end.
std::uint64_t line_program(Encoder &e, const std::string &file, const std::vector<Row> &rows, std::uint64_t end = 16) {
  LineProgram lp;
  // Directory index 0 leaves the name relative to the unit's comp_dir, which is how t.s comes out
  // as /w/t.s.
  lp.files = {{file, 0}};
  lp.set_address(0, ".text");
  std::uint64_t at = 0;
  int line = 1;
  for (const Row &r : rows) {
    if (r.address != at) lp.advance_pc(r.address - at);
    if (r.line != line) lp.advance_line(r.line - line);
    // A copy resets the discriminator to 0, so each row that wants one has to set it again before
    // its own copy.
    if (r.discriminator) lp.set_discriminator(r.discriminator);
    lp.copy();
    at = r.address;
    line = r.line;
  }
  // The end address is the first byte past the sequence: after a last row at 12, the default end
  // advances by 4 to 16.
  lp.advance_pc(end - at).end_sequence();
  return e.add_line_program(lp);
}

// The line argument is the offset returned by line_program on the same Encoder, not a line number.
// The high address is written as a constant, so it counts bytes from the low one: 16 from 0 covers
// [0, 16).
Die unit_root(const std::string &name, const std::string &comp_dir, std::uint64_t line, std::uint64_t high = 16,
              std::uint64_t language = DW_LANG_C99) {
  return {DW_TAG_compile_unit,
          {text(DW_AT_name, name), text(DW_AT_comp_dir, comp_dir), num(DW_AT_language, DW_FORM_data1, language),
           num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, 0, ".text"),
           num(DW_AT_high_pc, DW_FORM_data4, high)}};
}

elf_fixture::Bytes object(const Encoder &e, const std::string &function = "main") {
  DwarfObject o(32);
  o.add_code(".text", code());
  o.add_symbol({function, ".text", 0, 16});
  return o.build(e);
}

// An object whose single unit t.s in /w gives the rows.
elf_fixture::Bytes simple(const std::vector<Row> &rows, const std::string &comp_dir = "/w",
                          const std::string &file = "t.s") {
  Encoder e;
  Unit u;
  u.root = unit_root(file, comp_dir, line_program(e, file, rows));
  e.add_unit(u);
  return object(e);
}

TEST(QuirnelLines, HeadingsWhenFunctionLineOrDiscriminatorChange) {
  ScratchDir dir;
  dir.write("t.o", simple({{0, 4}, {4, 5}, {8, 5}, {12, 5, 3}}));
  RunResult r = quirnel(dir, {"-d", "-l", "t.o"});
  EXPECT_EQ(r.out, kHeading + kLabelMain + "main():\n/w/t.s:4\n" + kInsn0 + "/w/t.s:5\n" + kInsn4 + kInsn8 +
                       "/w/t.s:5 (discriminator 3)\n" + kInsnC);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelLines, DemangledFunctionHeadingCarriesItsOwnParameters) {
  Encoder e;
  Unit u;
  u.root = unit_root("f.cc", "/w", line_program(e, "f.cc", {{0, 2}}), 16, DW_LANG_C_plus_plus);
  u.root.children = {{DW_TAG_subprogram,
                      {text(DW_AT_name, "f"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)}}};
  e.add_unit(u);
  ScratchDir dir;
  dir.write("t.o", object(e, "_Z1fv"));
  RunResult r = quirnel(dir, {"-d", "-l", "-C", "t.o"});
  // The demangled name already ends in its parameter list, so no second "()" follows. Without -C
  // the heading shows _Z1fv() rather than the DIE's name f, so the name comes from the symbol.
  EXPECT_EQ(r.out, kHeading + "\n00000000 <f()>:\nf():\n/w/f.cc:2\n" + kInsn0 + kInsn4 + kInsn8 + kInsnC);
  r = quirnel(dir, {"-d", "-l", "t.o"});
  EXPECT_EQ(r.out, kHeading + "\n00000000 <_Z1fv>:\n_Z1fv():\n/w/f.cc:2\n" + kInsn0 + kInsn4 + kInsn8 + kInsnC);
}

TEST(QuirnelLines, InlinedCallersWithInlines) {
  Encoder e;
  Unit u;
  u.root = unit_root("a.c", "/w", line_program(e, "a.c", {{0, 4}, {4, 9}, {8, 5}}));
  u.root.children = {
      {DW_TAG_subprogram, {text(DW_AT_name, "inl")}, {}, "inl"},
      {DW_TAG_subprogram,
       {text(DW_AT_name, "main"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 16)},
       {{DW_TAG_inlined_subroutine,
         {ref(DW_AT_abstract_origin, "inl"), addr(DW_AT_low_pc, 4, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 4),
          num(DW_AT_call_file, DW_FORM_data1, 1), num(DW_AT_call_line, DW_FORM_data1, 7)}}}}};
  e.add_unit(u);
  ScratchDir dir;
  dir.write("t.o", object(e));
  RunResult r = quirnel(dir, {"-d", "-l", "--inlines", "t.o"});
  EXPECT_EQ(r.out, kHeading + kLabelMain + "main():\n/w/a.c:4\n" + kInsn0 + "inl():\n/w/a.c:9\ninlined by /w/a.c:7 (main)\n" +
                       kInsn4 + "main():\n/w/a.c:5\n" + kInsn8 + kInsnC);
  EXPECT_EQ(r.status, 0);
}

// Twenty numbered lines, the tenth empty.
std::string twenty_lines(const std::string &end = "\n") {
  std::string s;
  for (int i = 1; i <= 20; ++i) s += (i == 10 ? std::string() : "line " + std::to_string(i)) + end;
  return s;
}
// Both ends are included. The empty tenth line gets no comment prefix, even when the others do.
std::string lines(int from, int to, const std::string &comment = "") {
  std::string s;
  for (int i = from; i <= to; ++i) s += i == 10 ? "\n" : comment + "line " + std::to_string(i) + "\n";
  return s;
}

TEST(QuirnelLines, SourceTextAroundEachNewLine) {
  struct Case {
    const char *what;
    std::vector<std::string> options;
    std::string source;
    std::string expected;
  } cases[] = {
      {"-S", {"-S"}, twenty_lines(), lines(7, 12) + kInsn0 + lines(13, 14) + kInsn4 + lines(12, 12) + kInsn8 + kInsnC},
      {"--file-start-context", {"-S", "--file-start-context"}, twenty_lines(),
       lines(1, 12) + kInsn0 + lines(13, 14) + kInsn4 + lines(12, 12) + kInsn8 + kInsnC},
      {"--source-comment", {"--source-comment"}, twenty_lines(),
       lines(7, 12, "# ") + kInsn0 + lines(13, 14, "# ") + kInsn4 + lines(12, 12, "# ") + kInsn8 + kInsnC},
      {"CRLF", {"-S"}, twenty_lines("\r\n"), lines(7, 12) + kInsn0 + lines(13, 14) + kInsn4 + lines(12, 12) + kInsn8 + kInsnC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The source is written before the object so that it isn't the newer of the two, which would
    // put a warning on stderr.
    dir.write("a.c", c.source);
    dir.write("t.o", simple({{0, 12}, {4, 14}, {8, 12}, {12, 12}}, dir.path(), "a.c"));
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("t.o");
    RunResult r = quirnel(dir, args);
    EXPECT_EQ(r.out, kHeading + kLabelMain + c.expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(QuirnelLines, SourceFoundThroughIncludeDirectoriesOrNotAtAll) {
  ScratchDir dir;
  dir.write("a.c", twenty_lines());
  dir.write("t.o", simple({{0, 3}}, "/nonexistent/dir", "a.c"));
  RunResult r = quirnel(dir, {"-d", "-S", "-I", dir.path(), "t.o"});
  EXPECT_EQ(r.out, kHeading + kLabelMain + lines(1, 3) + kInsn0 + kInsn4 + kInsn8 + kInsnC);
  r = quirnel(dir, {"-d", "-S", "t.o"});
  EXPECT_EQ(r.out, kHeading + kLabelMain + kInsn0 + kInsn4 + kInsn8 + kInsnC);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // A FIFO named as the source is not waited on.
  ScratchDir other;
  // A plain open of a FIFO for reading blocks until a writer comes, and none does here. The
  // separate directory is needed because mkfifo fails on a name already in use, and dir already
  // holds an a.c.
  ASSERT_EQ(mkfifo((other.path() + "/a.c").c_str(), 0600), 0);
  other.write("t.o", simple({{0, 3}}, other.path(), "a.c"));
  r = quirnel(other, {"-d", "-S", "t.o"});
  EXPECT_EQ(r.out, kHeading + kLabelMain + kInsn0 + kInsn4 + kInsn8 + kInsnC);
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelLines, LastLineWithoutLineEndIsShown) {
  ScratchDir dir;
  dir.write("a.c", std::string("first\n\nthird"));
  dir.write("t.o", simple({{0, 3}}, dir.path(), "a.c"));
  RunResult r = quirnel(dir, {"-d", "-S", "--source-comment=// ", "t.o"});
  // The third line gains the line end it lacks in the file, so the instruction starts on a line of
  // its own.
  EXPECT_EQ(r.out, kHeading + kLabelMain + "// first\n\n// third\n" + kInsn0 + kInsn4 + kInsn8 + kInsnC);
  EXPECT_EQ(r.status, 0);
}

// A source is anyone's text: its tabs stay, its other control bytes show as ^X and a byte
// that forms no character as <XX>, so the listing cannot drive the terminal.
TEST(QuirnelLines, SourceTextShowsItsControlBytes) {
  ScratchDir dir;
  dir.write("a.c", std::string("\tint x;\x1b]0;title\x07 = 1;\n\x7f\xff end\n"));
  dir.write("t.o", simple({{0, 2}}, dir.path(), "a.c"));
  RunResult r = quirnel(dir, {"-d", "-S", "t.o"});
  // The letter after ^ is the byte with bit 0x40 flipped: 0x1b gives [, 0x07 gives G and 0x7f
  // gives ?. The byte 0xff occurs in no UTF-8 character, so it shows as <FF>.
  EXPECT_EQ(r.out, kHeading + kLabelMain + "\tint x;^[]0;title^G = 1;\n^?<FF> end\n" + kInsn0 + kInsn4 + kInsn8 +
                       kInsnC);
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelLines, NewerSourceIsReportedOncePerObjectAndStillShown) {
  ScratchDir dir;
  dir.write("t.o", simple({{0, 2}, {4, 3}}, dir.path(), "a.c"));
  std::string source = dir.write("a.c", twenty_lines());
  // The access time is left alone, and the modification time is set 100 seconds ahead, so the
  // source counts as newer however quickly the two writes follow each other.
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  RunResult r = quirnel(dir, {"-d", "-S", "t.o", "t.o"});
  std::string one = kHeading + kLabelMain + lines(1, 2) + kInsn0 + lines(3, 3) + kInsn4 + kInsn8 + kInsnC;
  EXPECT_EQ(r.out, one + one.substr(0));
  // Two rows of each object read the source, yet each object warns once; naming t.o twice gives
  // two warnings.
  std::string warning = "quirnel: Warning: source file " + source + " is more recent than object file\n";
  EXPECT_EQ(r.err, warning + warning);
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelLines, PrefixAndPrefixStrip) {
  ScratchDir dir;
  dir.write("t.o", simple({{0, 4}}, "/home/u/proj", "a.c"));
  RunResult r = quirnel(dir, {"-d", "-l", "--prefix=/src", "--prefix-strip=2", "t.o"});
  // Stripping two components from /home/u/proj/a.c removes home and u, and the prefix goes before
  // the remaining /proj/a.c.
  EXPECT_EQ(r.out, kHeading + kLabelMain + "main():\n/src/proj/a.c:4\n" + kInsn0 + kInsn4 + kInsn8 + kInsnC);
}

TEST(QuirnelLines, RelocationHeadingsOnChangeOnly) {
  Encoder e;
  Unit u;
  u.root = unit_root("t.s", "/w", line_program(e, "t.s", {{0, 4}, {8, 6}}));
  e.add_unit(u);
  // Type 26 is listed as R_RISCV_HI20. The row at 0 also covers offset 4, so the second record
  // gets no heading; the one at 8 gets only the new line, as the function is still main.
  e.relocs.push_back({".text", 0, 26, "main", 0});
  e.relocs.push_back({".text", 4, 26, "main", 4});
  e.relocs.push_back({".text", 8, 26, "main", 8});
  ScratchDir dir;
  dir.write("t.o", object(e));
  RunResult r = quirnel(dir, {"-r", "-l", "-j", ".text", "t.o"});
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "RELOCATION RECORDS FOR [.text]:\n"
            "OFFSET   TYPE              VALUE \n"
            "main():\n/w/t.s:4\n"
            "00000000 R_RISCV_HI20      main\n"
            "00000004 R_RISCV_HI20      main+0x00000004\n"
            "/w/t.s:6\n"
            "00000008 R_RISCV_HI20      main+0x00000008\n"
            "\n\n");
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelLines, UnreadableUnitAfterAGoodOneIsReportedOnceAndGivesStatusOne) {
  Encoder e;
  Unit good;
  // This unit covers only [0, 8), which leaves the instructions at 8 and 12 to a search that goes
  // on to the next unit.
  good.root = unit_root("t.s", "/w", line_program(e, "t.s", {{0, 4}, {4, 5}}, 8), 8);
  e.add_unit(good);
  Unit bad;
  bad.version_written = 6;
  bad.root = {DW_TAG_compile_unit, {text(DW_AT_name, "x.c")}};
  e.add_unit(bad);
  ScratchDir dir;
  dir.write("t.o", object(e));
  RunResult r = quirnel(dir, {"-d", "-l", "t.o"});
  EXPECT_EQ(r.out, kHeading + kLabelMain + "main():\n/w/t.s:4\n" + kInsn0 + "/w/t.s:5\n" + kInsn4 + kInsn8 + kInsnC);
  // Two instructions lie outside the good unit, but the error appears once. The listing is still
  // complete, and only the status of 1 and this message show the failure.
  EXPECT_EQ(r.err,
            "quirnel: DWARF error: found dwarf version '6', this reader only handles version 2, 3, 4 and 5 "
            "information\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
