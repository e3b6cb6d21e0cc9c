// Each command-line option of the assembler as its effect shows in what it writes: the
// sections and symbols of the object (read back with yorrick and sylvo beside quax), its
// debugging information, and the messages on standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "run_checks.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

// Everything up to and including the last slash of QUAX_PATH is kept and the program's name is put
// after it: "/b/quax" and "sylvo" give "/b/sylvo". With no slash, rfind answers npos, npos + 1
// wraps to 0, and the bare name is left.
std::string sibling(const std::string &program) {
  std::string path = QUAX_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

// A file that cannot be opened gives an empty string, not an error, so callers check the status of
// the run that writes it before they rely on the contents.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a case looks at: the messages, or the object t.o through a reader.
enum class shows { err, out, symbols, symbol_table, sections, data, debug_info, debug_line };

// The rows of the table fill these fields by position, so a field added or moved here has to be
// added or moved in every row.
struct option_case {
  const char *what;
  // Placed ahead of "-o t.o t.s", in the order given; a row may name two options to show that the
  // later one wins.
  std::vector<std::string> options;
  const char *source;
  // The exit status of quax itself; a reader run on t.o must exit with 0 whatever stands here.
  int status;
  // Any view but err also requires that quax wrote nothing to standard error.
  shows view;
  std::vector<std::string> shown;  // each found, in this order
  std::vector<std::string> absent;
};

TEST(QuaxOptions, EachOptionShowsInTheObject) {
  const char *const truncated = "\t.data\n\t.byte 256\n";
  const char *const warning = "t.s:2: Warning: value 0x100 truncated to 0x0\n";
  // 200 copies of one byte and a closing zero, 201 bytes in all: a long repeat that compression
  // can shorten, so a section still named .debug_str shows that the second option undid the first.
  const char *const debug_str = "\t.section .debug_str,\"MS\",@progbits,1\n\t.fill 200,1,0x41\n\t.byte 0\n";
  // Many options are paired with a row that runs the same source without them, so a changed
  // default shows too. The numbers follow from the 4-byte nop: .Lx after it lies at 4, and under
  // -R the word d moves into .text behind it, so it is listed as "t" at 4. With .p2align 4 the
  // section's alignment is 16, so its 4 bytes are padded to 0x10, or stay 0x4 with
  // --no-pad-sections.
  const option_case cases[] = {
      // -f: the source is read as it stands, without the pass that drops comments and
      // spaces, so a comment is part of the operands.
      {"comment dropped", {}, "\taddi a0, a0, 1   # bump\n", 0, shows::sections, {"] .text "}, {}},
      {"-f", {"-f"}, "\taddi a0, a0, 1   # bump\n", 1, shows::err,
       {"t.s:1: Error: illegal operands `addi a0, a0, 1   # bump'\n"}, {}},
      {"-f on plain text", {"-f"}, "\taddi a0,a0,1\n", 0, shows::sections, {"] .text "}, {}},
      // Debugging information.
      {"--nocompress-debug-sections", {"--compress-debug-sections=zlib-gnu", "--nocompress-debug-sections"}, debug_str,
       0, shows::sections, {"] .debug_str "}, {"zdebug"}},
      {"--gen-debug", {"--gen-debug"}, "\tnop\n", 0, shows::debug_info, {"   Version:       2\n"}, {}},
      {"--gdwarf2", {"--gdwarf-4", "--gdwarf2"}, "\tnop\n", 0, shows::debug_info, {"   Version:       2\n"}, {}},
      {"--gdwarf-4", {"--gdwarf-4"}, "\tnop\n", 0, shows::debug_info, {"   Version:       4\n"}, {}},
      {"one line table", {"-g"}, "\t.section .text.f,\"ax\"\nf:\tnop\n", 0, shows::sections, {"] .debug_line "},
       {".debug_line.text.f"}},
      {"--gdwarf-sections", {"-g", "--gdwarf-sections"}, "\t.section .text.f,\"ax\"\nf:\tnop\n", 0, shows::sections,
       {"] .debug_line ", "] .debug_line.text.f ", "] .debug_line_end "}, {}},
      // Sections and symbols.
      {"--generate-missing-build-notes=yes", {"--generate-missing-build-notes=yes"}, "\tnop\n", 0, shows::sections,
       {"] .gnu.build.attributes NOTE            0000000000000000 000064 000024 "}, {}},
      {"--generate-missing-build-notes=no", {"--generate-missing-build-notes=no"}, "\tnop\n", 0, shows::sections, {},
       {".gnu.build.attributes"}},
      {"local labels dropped", {}, "\tnop\n.Lx:\tnop\n", 0, shows::symbols, {}, {".Lx"}},
      {"--keep-locals", {"--keep-locals"}, "\tnop\n.Lx:\tnop\n", 0, shows::symbols, {"0000000000000004 t .Lx\n"}, {}},
      {"-L", {"-L"}, "\tnop\n.Lx:\tnop\n", 0, shows::symbols, {"0000000000000004 t .Lx\n"}, {}},
      {"common symbol", {}, "\t.comm c,4,4\n", 0, shows::symbol_table, {"     4 OBJECT  GLOBAL DEFAULT  COM c\n"}, {}},
      {"--elf-stt-common=yes", {"--elf-stt-common=yes"}, "\t.comm c,4,4\n", 0, shows::symbol_table,
       {"     4 COMMON  GLOBAL DEFAULT  COM c\n"}, {}},
      {"--elf-stt-common=no", {"--elf-stt-common=no"}, "\t.comm c,4,4\n", 0, shows::symbol_table,
       {"     4 OBJECT  GLOBAL DEFAULT  COM c\n"}, {}},
      {"local absolute symbol", {}, "x = 5\n\t.globl y\ny = 6\n", 0, shows::symbols,
       {"0000000000000005 a x\n", "0000000000000006 A y\n"}, {}},
      {"--strip-local-absolute", {"--strip-local-absolute"}, "x = 5\n\t.globl y\ny = 6\n", 0, shows::symbols,
       {"0000000000000006 A y\n"}, {" x\n"}},
      {"padded to the alignment", {"-mno-relax"}, "\t.text\n\t.p2align 4\n\tnop\n", 0, shows::sections,
       {"] .text             PROGBITS        0000000000000000 000040 000010 "}, {}},
      {"--no-pad-sections", {"-mno-relax", "--no-pad-sections"}, "\t.text\n\t.p2align 4\n\tnop\n", 0, shows::sections,
       {"] .text             PROGBITS        0000000000000000 000040 000004 "}, {}},
      {"-R", {"-R"}, "\t.text\n\tnop\n\t.data\nd:\t.word 7\n", 0, shows::symbols, {"0000000000000004 t d\n"}, {}},
      {"--mri", {"--mri"}, "x?y:\tnop\n", 0, shows::symbols, {"0000000000000000 t x?y\n"}, {}},
      {"? outside MRI mode", {}, "x?y:\tnop\n", 1, shows::err, {"Error: unrecognized opcode"}, {}},
      // Listings on standard output and macros.
      {"-a", {"-a"}, "\tnop\n", 0, shows::out, {"   1 0000 13000000 \t\tnop\n", "NO DEFINED SYMBOLS\n"}, {}},
      {"--al", {"--al"}, "\tnop\n", 0, shows::out, {"   1 0000 13000000 \t\tnop\n"}, {"SYMBOLS"}},
      {"-ag", {"-agn"}, "\tnop\n", 0, shows::out,
       {" Tolmer assembler version 2.35 (riscv-morvane-elf)\n", " options passed\t: -agn \n",
        " input file    \t: t.s\n", " output file   \t: t.o\n", " target        \t: riscv-morvane-elf\n",
        " time stamp    \t: "},
       {}},
      {"--alternate", {"--alternate"}, "\t.macro m x\n\t.byte x\n\t.endm\n\t.data\n\tm <3>\n", 0, shows::data,
       {"  0x00000000 03 "}, {}},
      {"<3> outside alternate macros", {}, "\t.macro m x\n\t.byte x\n\t.endm\n\t.data\n\tm <3>\n", 1, shows::err,
       {"t.s:5: Error: "}, {}},
      // Messages.
      {"a warning", {}, truncated, 0, shows::err, {warning}, {}},
      {"--no-warn", {"--no-warn"}, truncated, 0, shows::err, {}, {"Warning"}},
      {"--warn", {"-W", "--warn"}, truncated, 0, shows::err, {warning}, {}},
      {"--fatal-warnings", {"--fatal-warnings"}, truncated, 1, shows::err,
       {warning, "t.s: Error: 1 warning, treating warnings as errors\n"}, {}},
      {"--warn after --fatal-warnings", {"--fatal-warnings", "--warn"}, truncated, 0, shows::err, {warning},
       {"treating"}},
      {"--verbose", {"--verbose"}, "\tnop\n", 0, shows::err,
       {"Tolmer assembler version 2.35 (riscv-morvane-elf) using VEXA version (tarvo-v1.0.11) 2.35\n"}, {}},
      {"--emulation", {"--emulation=elf"}, "\tnop\n", 1, shows::err,
       {"Fatal error: emulations not handled in this configuration\n"}, {}},
  };
  for (const option_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so no t.o left by an earlier row can be read in place of one this
    // run failed to write.
    ScratchDir dir;
    dir.write("t.s", c.source);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "t.o", "t.s"});
    RunResult r = program_tests::run_program(QUAX_PATH, args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.view != shows::err) EXPECT_EQ(r.err, "");
    // Final for the err and out views; for the others it is replaced below by what the reader
    // prints about t.o.
    std::string text = c.view == shows::out ? r.out : r.err;
    if (c.view != shows::err && c.view != shows::out) {
      std::vector<std::string> reader;
      // There is no default, so a compiler that checks switches over enums can point out a view
      // without a reader. Such a view would leave the vector empty, and "t.o" itself would then be
      // run as the program. The err and out labels are there for completeness, as the condition
      // above keeps them out.
      switch (c.view) {
        case shows::symbols: reader = {sibling("sylvo")}; break;
        case shows::sections: reader = {sibling("yorrick"), "-S", "-W"}; break;
        case shows::data: reader = {sibling("yorrick"), "-x", ".data"}; break;
        case shows::symbol_table: reader = {sibling("yorrick"), "-s"}; break;
        case shows::debug_info: reader = {sibling("yorrick"), "--debug-dump=info"}; break;
        case shows::debug_line: reader = {sibling("yorrick"), "--debug-dump=rawline"}; break;
        case shows::err:
        case shows::out: break;
      }
      reader.push_back("t.o");
      // The first element is the program to run and the rest are its arguments, t.o last: for
      // sylvo that leaves just "t.o".
      std::vector<std::string> rest(reader.begin() + 1, reader.end());
      RunResult v = program_tests::run_program(reader[0], rest, dir.path());
      EXPECT_EQ(v.status, 0) << v.err;
      text = v.out;
    }
    program_tests::expect_shown_in_order(text, c.shown, c.absent);
  }
}

// Options the assembler accepts for compatibility and that change nothing: the object is
// the one written without them.
TEST(QuaxOptions, CompatibilityOptionsChangeNothing) {
  // One folder serves all the options, so t.o from the previous option is still there when the
  // next run starts; the status check in the loop is what shows a run that failed to replace it.
  ScratchDir dir;
  // The sum is 0x80000000, one past the largest signed 32-bit value, yet it still fits the four
  // bytes of .word.
  dir.write("t.s", "\t.text\n\t.globl f\nf:\taddi a0, a0, 1\n\tret\n\t.data\n\t.word 0x7fffffff + 1\n");
  RunResult r = program_tests::run_program(QUAX_PATH, {"-o", "plain.o", "t.s"}, dir.path());
  // Stops the test here, as without plain.o there is nothing to compare the other objects with.
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string plain = read_file(dir.path() + "/plain.o");
  // Each option is tried alone, so a difference is tied to one option.
  for (const char *option : {"-J", "-D", "--nocpp", "-w", "-X"}) {
    r = program_tests::run_program(QUAX_PATH, {option, "-o", "t.o", "t.s"}, dir.path());
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_EQ(r.err, "") << option;
    // Comparing inside EXPECT_TRUE keeps a failure's message to the option's name instead of
    // printing two binary files.
    EXPECT_TRUE(read_file(dir.path() + "/t.o") == plain) << option;
  }
}

}  // namespace
