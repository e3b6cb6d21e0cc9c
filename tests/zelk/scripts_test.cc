// Version scripts, MRI command files (-c) and the plugin host as a caller of the linker sees
// them: messages and statuses of bad scripts, section addresses from MRI commands, and a
// link through the stub plugin whose programs run under qemu.
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::read_file;
using zelk_tests::run_riscv;
using zelk_tests::tool;
using zelk_tests::zelk;

bool contains(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

// The program exits with 42: 93 in a7 is the exit call of RISC-V Linux and a0 holds the status.
// The word in .data gives the linker a second section that takes space, which the MRI test places
// at an address of its own.
const char *const kExit42 = ".globl _start\n_start: li a0,42\n li a7,93\n ecall\n.data\n.word 5\n";

// Runs a linked rv32 program under qemu (skipped without it) and checks its exit status.
void expect_exit_status(const ScratchDir &dir, const std::string &program, int status) {
  // A false return ends the check without a failure, so a caller must not take its passing as
  // proof that the program ran.
  RunResult run;
  if (!run_riscv(dir, program, 32, &run)) return;
  EXPECT_EQ(run.status, status) << run.err;
}

// The script is the whole text of the file, and err is the whole of the linker's stderr. It is
// compared for equality, so a second message or an extra warning fails the case.
struct refused_case {
  const char *script;
  const char *err;
};

// Each script, written to FILE and given with OPTION, stops the link with its message and
// status 1, and leaves no output.
void expect_refused(const ScratchDir &dir, const char *file, const std::vector<std::string> &args,
                    const std::vector<refused_case> &cases) {
  // Each round overwrites the same file, which is why args can name it once for all the cases. The
  // output name is added here and not by the caller, so that the check for a left-over output
  // looks at the name the link was given.
  for (const refused_case &c : cases) {
    dir.write(file, c.script);
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", "refused.out"});
    RunResult res = zelk(dir, all);
    EXPECT_EQ(res.status, 1) << c.script;
    EXPECT_EQ(res.err, c.err) << c.script;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/refused.out")) << c.script;
  }
}

TEST(ZelkVersionScripts, BadScriptsStopWithTheirMessage) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "e.o", kExit42));
  expect_refused(dir, "v.map", {"--version-script", "v.map", "e.o"},
                 {
                     {"V1 { a; };\nV1 { b; };\n", "zelk: duplicate version tag `V1'\n"},
                     {"V1 { a; };\n{ b; };\n",
                      "zelk: anonymous version tag cannot be combined with other version tags\n"},
                     {"V1 { extern \"Cobol\" { a; }; };\n", "zelk: unknown language `Cobol' in version information\n"},
                     {"V1 { a; } V0;\n", "zelk: unable to find version dependency `V0'\n"},
                     {"V1 }\n", "zelk:v.map:1: syntax error in VERSION script\n"},
                 });
  // A good script and dynamic lists leave a static link alone.
  dir.write("v.map", "V1 { global: _start; local: *; };\nV2 { global: foo\\*; } V1;\n");
  dir.write("d.list", "{ foo; bar*; };\n");
  // v.map now holds the good script in place of the last refused one. Both files are given in a
  // single link, and running the result shows that the program still works.
  RunResult res = zelk(dir, {"--version-script", "v.map", "--dynamic-list", "d.list", "--dynamic-list-cpp-new",
                             "e.o", "-o", "v.out"});
  EXPECT_EQ(res.status, 0) << res.err;
  expect_exit_status(dir, "v.out", 42);
}

TEST(ZelkMri, SectionsLoadAndStart) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "e.o", kExit42));
  dir.write("m.mri", "SECT .text 0x10000\nSECT .data 0x11000\nLOAD e.o\nSTART _start\n");
  // No object stands on the command line: e.o comes in through the script's LOAD, so a link that
  // ignored the command file would have no input.
  RunResult r = zelk(dir, {"-c", "m.mri", "-o", "e.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult s = tool("yorrick", dir, {"-S", "e.out"});
  // The blanks between name, type and address are part of the expected text, so a change of column
  // widths in the table fails here just as a wrong address does.
  EXPECT_TRUE(contains(s.out, ".text             PROGBITS        00010000")) << s.out;
  EXPECT_TRUE(contains(s.out, ".data             PROGBITS        00011000")) << s.out;
  expect_exit_status(dir, "e.out", 42);
}

TEST(ZelkMri, LaterSectAndListToStandardOutput) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "e.o", kExit42));
  // .text is given two addresses and the later one, 0x2000, has to win. LIST is what brings the
  // map to standard output, where the test reads the address back.
  dir.write("m.mri", "LIST\nSECT .text 0x1000\nSECT .text 0x2000\nLOAD e.o\n");
  RunResult r = zelk(dir, {"-c", "m.mri", "-o", "e.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The leading newline ties the match to the start of a map line, so that .text inside another
  // line does not count.
  EXPECT_TRUE(contains(r.out, "\n.text           0x0000000000002000")) << r.out;
}

TEST(ZelkMri, FatalScripts) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "e.o", kExit42));
  expect_refused(dir, "m.mri", {"-c", "m.mri"},
                 {
                     {"FORMAT S\nLOAD e.o\n", "zelk: error: cannot change output format whilst linking RISC-V binaries\n"},
                     {"FORMAT I\n", "zelk: unknown format type I\n"},
                     {"FOO\n", "zelk: unrecognised keyword in MRI style script 'FOO'\n"},
                     {"EXTERN a\nSECT .text 0x0\n", "zelk:m.mri:2: syntax error in MRI style script\n"},
                 });
}

std::string stub_plugin() { return zelk_tests::sibling("modules/vexa/libvexa_stub_plugin.so"); }

TEST(ZelkPlugins, ClaimedFileAndTheObjectThePluginAdds) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::exists(stub_plugin())) << "build vexa_stub_plugin";
  // The value ir_answer returns in a0 is left there for the exit call, so the exit status tells
  // which definition was linked.
  ASSERT_TRUE(assemble32(dir, "main.o", ".globl _start\n_start: call ir_answer\n li a7,93\n ecall\n"));
  // real.o is not among the linker's inputs below. It is named only in the plugin's add option, so
  // ir_answer gets its code only if the plugin hands the file over.
  ASSERT_TRUE(assemble32(dir, "real.o", ".globl ir_answer\nir_answer: li a0, 7\n ret\n"));
  // This is text and not an object, so the link depends on the plugin claiming it. Its size shows
  // up in the log: 8 bytes for the first line and 14 for the second make the 22 expected in the
  // claim line below.
  dir.write("ir.o", "STUBIR1\n0 1 ir_answer\n");
  RunResult r = zelk(dir, {"--plugin", stub_plugin(), "-plugin-opt", "log=plog", "-plugin-opt", "claim=ir.o",
                           "-plugin-opt", "add=real.o", "-plugin-opt=-pass-through=-lc", "--verbose=2", "main.o",
                           "ir.o", "-o", "p.out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two streams are joined, so the test does not fix which of them the message goes to.
  EXPECT_TRUE(contains(r.out + r.err, "zelk: ir.o (symbol from plugin): symbol `ir_answer' definition: DEF, "
                                      "visibility: DEFAULT, resolution: PREVAILING_DEF\n"))
      << r.out << r.err;
  std::string log = read_file(dir.path() + "/plog");
  // The whole list is matched in its order up to the newline, so an entry added, dropped or moved
  // fails here.
  EXPECT_TRUE(contains(log, "tags 11 1 17 3 15 5 6 7 8 12 18 13 9 25 10 14 16 4 4 4 0\n")) << log;
  EXPECT_TRUE(contains(log, "version 235\nkind 1\noutput p.out\n")) << log;
  EXPECT_TRUE(contains(log, "view same\nclaim ir.o offset 0 size 22\n")) << log;
  EXPECT_TRUE(contains(log, "resolution ir_answer PREVAILING_DEF\n")) << log;
  EXPECT_TRUE(contains(log, "cleanup\n")) << log;
  // Status 7 is the constant in real.o, which shows that the definition the plugin added is the
  // one that runs.
  expect_exit_status(dir, "p.out", 7);
}

// The descriptors of ls -l /proc/self/fd lines (fd 3 and up) whose file lies in folder.
std::vector<std::string> inherited_from(const std::string &listing, const std::string &folder) {
  std::vector<std::string> found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // In a line ending in "5 -> /tmp/d/main.o" the descriptor is the word before the arrow and the
    // file is all that follows it. Lines without an arrow, such as the "total" line, are passed
    // over.
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // The search goes backwards from just before the arrow and finds the blank in front of the
    // number. atoi then stops at the blank after the digits.
    size_t number = line.rfind(' ', arrow - 1);
    int fd = std::atoi(line.c_str() + (number == std::string::npos ? 0 : number + 1));
    // The arrow is four characters long, so arrow + 4 is at most the line's length and compare
    // cannot throw. Only the beginning of the path is compared, so files in subfolders count too.
    if (fd > 2 && line.compare(arrow + 4, folder.size(), folder) == 0) found.push_back(line.substr(arrow + 4));
  }
  return found;
}

// A child the plugin starts, while the link holds its inputs open (at each claim and once
// all symbols are read), inherits none of them: every file the link opens is close-on-exec.
TEST(ZelkPlugins, AChildOfThePluginInheritsNoInput) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::exists(stub_plugin())) << "build vexa_stub_plugin";
  ASSERT_TRUE(assemble32(dir, "main.o", ".globl _start\n_start: call ir_answer\n call helper\n li a7,93\n ecall\n"));
  ASSERT_TRUE(assemble32(dir, "helper.o", ".globl helper\nhelper: ret\n"));
  // The archive is reached through the INPUT of more.ld, and the call to helper makes its member
  // needed. With the plain object, the claimed file and the symbol list, the link thus opens
  // inputs of several kinds.
  ASSERT_TRUE(zelk_tests::archive(dir, "lib.a", {"helper.o"}));
  dir.write("ir.o", "STUBIR1\n0 1 ir_answer\n");
  ASSERT_TRUE(assemble32(dir, "real.o", ".globl ir_answer\nir_answer: li a0, 7\n ret\n"));
  dir.write("more.ld", "INPUT(lib.a)\n");
  dir.write("syms", "_start\n");
  const std::string listing = dir.path() + "/fds";
  RunResult r = program_tests::run_program(
      ZELK_PATH,
      {"--plugin", stub_plugin(), "-plugin-opt", "claim=ir.o", "-plugin-opt", "add=real.o", "main.o", "ir.o",
       "more.ld", "--retain-symbols-file", "syms", "-o", "p.out"},
      dir.path(), "zelk", {"STUB_PLUGIN_FD_LIST=" + listing});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string seen = read_file(listing);
  // Each claim and the all-symbols-read call listed the child's descriptors.
  size_t listings = 0;
  // A listing begins with a "total" line, so counting those counts the children that ran. Going on
  // from at + 1 keeps the search from finding the same one again.
  for (size_t at = seen.find("total "); at != std::string::npos; at = seen.find("total ", at + 1)) ++listings;
  // The files main.o and ir.o make two claims and the all-symbols-read call makes the third; the
  // archive may add more. Without this check an empty listing would let the next one pass with
  // nothing examined.
  EXPECT_GE(listings, 3u) << seen;
  EXPECT_EQ(inherited_from(seen, dir.path()), std::vector<std::string>{}) << seen;
}

TEST(ZelkPlugins, LoadingErrors) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "e.o", kExit42));
  RunResult r = zelk(dir, {"--plugin", "./nosuch.so", "e.o", "-o", "e.out"});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 tests only the beginning of the text. The reason after it comes from the
  // system's loader and is not pinned, apart from the file name checked next.
  EXPECT_EQ(r.err.rfind("zelk: ./nosuch.so: error loading plugin: ", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, "nosuch.so")) << r.err;

  // The option comes with no --plugin before it, so there is no plugin it could belong to.
  r = zelk(dir, {"-plugin-opt", "x", "e.o", "-o", "e.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: bad -plugin-opt option\n");

  // Naming the same plugin twice is reported but does not stop the link: the status stays 0.
  r = zelk(dir, {"--plugin", stub_plugin(), "--plugin", stub_plugin(), "e.o", "-o", "e.out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "zelk: " + stub_plugin() + ": duplicated plugin\n");

  dir.write("ir.o", "STUBIR1\n0 1 ir_answer\n");
  r = zelk(dir, {"--plugin", stub_plugin(), "-plugin-opt", "fail-claim", "ir.o", "e.o", "-o", "e.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zelk: " + stub_plugin() + ": plugin reported error claiming file\n");
}

// Deterministic mutations of a text: a byte changed, dropped or doubled, or the text cut.
std::string mutate(const std::string &text, unsigned seed) {
  // The same text and seed give the same result, so the seed printed with a failure is enough to
  // repeat it. The arithmetic is unsigned and wraps by definition.
  unsigned state = seed * 2654435761u + 12345u;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, and the callers take small
    // remainders, so the lowest eight are dropped.
    return state >> 8;
  };
  std::string out = text;
  int edits = 1 + static_cast<int>(next() % 3);
  // The NUL inside the list is one of the bytes to put in. The length therefore comes from sizeof,
  // less the terminator, since strlen would stop at that NUL.
  static const char kBytes[] = "{};:*\\\"[]?, \n\t\0xAVglobal";
  // An edit may leave nothing, by a cut at 0 or by dropping the last byte. The loop then ends, as
  // a remainder by a size of 0 is undefined.
  for (int i = 0; i < edits && !out.empty(); ++i) {
    size_t at = next() % out.size();
    switch (next() % 4) {
      case 0: out[at] = kBytes[next() % (sizeof kBytes - 1)]; break;
      case 1: out.erase(at, 1); break;
      // One to eight bytes are doubled in place, fewer near the end: at position 7 of 10 bytes, a
      // length of 6 copies only the last 3.
      case 2: out.insert(at, out.substr(at, 1 + next() % 8)); break;
      default: out.resize(at); break;
    }
  }
  return out;
}

TEST(ZelkHostile, MutatedScriptsGiveAMessageNotACrash) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "e.o", kExit42));
  struct fixture {
    const char *file;
    std::vector<std::string> options;
    std::string text;
  };
  const fixture fixtures[] = {
      {"v.map", {"--version-script", "v.map"},
       "V1 { global: foo; bar*; extern \"C++\" { ns::f*; \"x y\"; }; local: *; };\nV2 { baz\\*; } V1;\n"},
      {"d.list", {"--dynamic-list", "d.list"}, "{ foo; bar*; extern \"C++\" { operator new*; }; };\n"},
      {"m.mri", {"-c", "m.mri"},
       "SECT .text 0x10000\nSECT .data 0x11000\nORDER .text .data\nALIAS .data, 3\nALIGN .data = 8\n"
       "ALIGNMOD .data, 4\nBASE 0x8000\nLOAD e.o\nSTART _start\nPUBLIC x = 5\nEXTERN y, z\n"},
  };
  for (const fixture &f : fixtures) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
      std::string text = mutate(f.text, seed);
      dir.write(f.file, text);
      std::vector<std::string> args = f.options;
      // The MRI script names e.o in its own LOAD, while the other two files only accompany an
      // object given on the command line.
      if (std::string(f.file) != "m.mri")
        args.push_back("e.o");
      args.insert(args.end(), {"-o", "h.out"});
      RunResult r = zelk(dir, args);
      // A damaged script may still be a valid one, so both success and refusal are accepted. Any
      // other status, such as that of a run ended by a signal, fails.
      EXPECT_TRUE(r.status == 0 || r.status == 1) << f.file << " seed " << seed << " status " << r.status << "\n"
                                                  << text << "\n" << r.err;
      // The status alone would not show these: the undefined-behaviour sanitizer by default prints
      // its "runtime error" and lets the program go on.
      EXPECT_FALSE(contains(r.err, "runtime error") || contains(r.err, "Sanitizer")) << text << "\n" << r.err;
      if (r.status == 1)
        EXPECT_FALSE(r.err.empty()) << text;
    }
  }
}

}  // namespace

namespace {

// Script messages say what is wrong, once: the character a region's attributes cannot take,
// a section below its region's origin (no wrapped "overflow"), a missing file named inside an
// output section; an orphan never lands between the members of an OVERLAY, and dot moving
// backwards is said once, not once per sizing pass.
TEST(ZelkScriptMessages, SaidOnceAndWhole) {
  ScratchDir dir;
  ASSERT_TRUE(assemble32(dir, "a.o", ".globl _start\n_start: nop\n.section .rodata\n.word 1\n"));
  ASSERT_TRUE(assemble32(dir, "o.o",
                         ".globl _start\n_start: nop\n.section .x.a,\"aw\"\n.byte 1\n"
                         ".section .x.b,\"a\"\n.byte 2\n.section .x.c,\"a\"\n.byte 3\n.data\n"));
  struct Row {
    // As err is compared with the whole of stderr, a message printed twice fails its row, and an
    // empty err demands silence.
    const char *script;
    const char *object;
    int status;
    const char *err;
  };
  // The addresses in the region messages are the ends of the sections: .text starts at 0x900 and
  // its 2-byte nop ends at 0x902, then the 4-byte word of .rodata ends at 0x906.
  const Row rows[] = {
      {"MEMORY { R (rq) : ORIGIN = 0x1000, LENGTH = 7 }", "a.o", 1, "zelk: invalid character q (113) in flags\n"},
      {"MEMORY { R : ORIGIN = 0x1000, LENGTH = 7 } SECTIONS { .text 0x900 : { *(.text) } > R }", "a.o", 1,
       "zelk: address 0x902 of out section `.text' is not within region `R'\n"
       "zelk: address 0x906 of out section `.rodata' is not within region `R'\n"},
      {"SECTIONS { .text : { *(.text) nofile.o } }", "a.o", 1, "zelk: cannot find nofile.o\n"},
      {"SECTIONS { .text 0x10000 : { *(.text) } OVERLAY 0x20000 : AT (0x30000) { .ov1 { *(.x.a) } "
       ".ov2 { *(.x.b) } } /DISCARD/ : { *(.x.c) } }",
       "o.o", 0, ""},
      {"SECTIONS { .text 0x10000 : { *(.text) } .a 0x20000 : AT (0x30000) { *(.x.a) } .b 0x100 : { *(.x.b) } "
       "/DISCARD/ : { *(.x.c) *(.data) } }",
       "o.o", 0, "zelk: warning: dot moved backwards before `.b'\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.script);
    dir.write("s.ld", std::string(row.script) + "\n");
    RunResult r = zelk(dir, {"-T", "s.ld", row.object, "-o", "out"});
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
  }
  // The overlay's members keep their load addresses one after the other: .ov1 at 0x30000,
  // .ov2 right after its byte.
  dir.write("s.ld", std::string(rows[3].script) + "\n");
  // The loop left the last row's output behind, so the overlay is linked again. It is picked by
  // its index, 3, which has to follow if rows are put in before it.
  ASSERT_EQ(zelk(dir, {"-T", "s.ld", "o.o", "-o", "out"}).status, 0);
  RunResult headers = tool("yorrick", dir, {"-l", "-W", "out"});
  // Both members share the address 0x20000 and take one byte each. The flags tell them apart: .ov1
  // holds the writable .x.a and .ov2 the read-only .x.b.
  EXPECT_TRUE(contains(headers.out, "0x00020000 0x00030000 0x00001 0x00001 RW ")) << headers.out;
  EXPECT_TRUE(contains(headers.out, "0x00020000 0x00030001 0x00001 0x00001 R ")) << headers.out;
}

}  // namespace
