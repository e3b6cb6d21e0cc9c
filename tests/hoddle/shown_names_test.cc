// Member names are text from a file: every reader (hoddle t/tv/xv/pv, sylvo,
// quirnel, yorrick) shows them, on the lines it prints and in its messages,
// with control characters as ^X, delete as ^? and a byte that forms no
// character as <XX>, so that a name cannot send commands to the terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hoddle_helpers.h"
#include "archive_fixtures.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;
using hoddle_tests::sibling;

const std::string kName = "\x1b[31mRED\x1b]0;PWN\x07\x7f\xff-member.o";
const std::string kShown = "^[[31mRED^[]0;PWN^G^?<FF>-member.o";
const std::string kBad = "\x1b[1mbad-member-name.txt";
const std::string kBadShown = "^[[1mbad-member-name.txt";

// A run of one program whose output (and a file it writes) must show a name's bytes.
struct ShownRun {
  const char *program;
  std::vector<std::string> args;
  std::vector<std::string> expect;  // parts of what the run writes
  std::string file = "";            // a file the run writes, read as well
};

TEST(ShownMemberNames, EveryReaderShowsControlBytes) {
  ScratchDir dir;
  Bytes object = defining_object("fa");
  dir.write("lib.a", build_archive({{kName, object}}));
  dir.write("bad.a", build_archive({{kBad, text_bytes("not an object\n")}}));
  ElfBuilder bare(32);
  bare.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(8, 0), 0, 4);
  dir.write("bare.a", build_archive({{"\x1b[2mbare-member-name.o", bare.build()}}));
  dir.write("evil.a", build_archive({{"../" + kBad, text_bytes("evil\n")}}));
  dir.write("text.a", build_archive({{kName, text_bytes("plain\n")}}));
  char verbose_line[256];
  snprintf(verbose_line, sizeof verbose_line, "rw-r--r-- 0/0 %6zu Jan  1 00:00 1970 %s\n", object.size(),
           kShown.c_str());
  struct Case {
    const char *program;
    std::vector<std::string> args;
    std::string out;  // a part of standard output
    std::string err;  // all of standard error
  } cases[] = {
      {"hoddle", {"t", "lib.a"}, kShown + "\n", ""},
      {"hoddle", {"tv", "lib.a"}, verbose_line, ""},
      {"hoddle", {"pv", "text.a"}, "\n<" + kShown + ">\n\nplain\n", ""},
      {"hoddle", {"xv", "lib.a"}, "x - " + kShown + "\n", ""},
      {"sylvo", {"lib.a"}, "\n" + kShown + ":\n00000000 T fa\n", ""},
      {"sylvo", {"-A", "lib.a"}, "lib.a:" + kShown + ":00000000 T fa\n", ""},
      {"sylvo", {"-f", "posix", "lib.a"}, "lib.a[" + kShown + "]:\n", ""},
      {"sylvo", {"-f", "sysv", "lib.a"}, "Symbols from lib.a[" + kShown + "]:", ""},
      {"quirnel", {"-t", "lib.a"}, "\n" + kShown + ":     file format elf32-littleriscv\n", ""},
      {"quirnel", {"-a", "lib.a"}, kShown, ""},
      {"yorrick", {"-h", "lib.a"}, "\nFile: lib.a(" + kShown + ")\n", ""},
      {"sylvo", {"bad.a"}, "", "sylvo: bad.a(" + kBadShown + "): file format not recognized\n"},
      {"quirnel", {"-t", "bad.a"}, "", "quirnel: bad.a(" + kBadShown + "): file format not recognized\n"},
      {"yorrick", {"-h", "bad.a"}, "", "yorrick: Error: bad.a(" + kBadShown + "): Failed to read file header\n"},
      {"sylvo", {"bare.a"}, "", "sylvo: bare.a(^[[2mbare-member-name.o): no symbols\n"},
      {"hoddle", {"x", "evil.a"}, "",
       "hoddle: illegal output pathname for archive member: ../" + kBadShown + ", using '" + kBadShown +
           "' instead\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
    RunResult r = run_program(sibling(c.program), c.args, dir.path(), c.program);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
    for (const std::string *text : {&r.out, &r.err})
      for (char control : {'\x1b', '\x07', '\x7f', '\xff'}) EXPECT_EQ(text->find(control), std::string::npos);
  }
}

// Every message that quotes a name from the command line, a member's name or a text of a
// script, in every program: the name's control characters are shown as ^X, so no raw
// control byte (ESC, BEL, a line end inside a name) reaches standard output or standard
// error. The map of the linker and the copier's verbose line too.
TEST(ShownMemberNames, EveryMessageShowsTheNamesItQuotes) {
  const std::string n = "e\x1b]0;X\x07" "b";
  const std::string shown = "e^[]0;X^Gb";
  ScratchDir dir;
  dir.write("m.s", "\t.text\n\t.globl _start\n_start:\n\tcall g\n");
  dir.write("g.s", "\t.globl g\ng:\n\tret\n");
  RunResult r = run_program(sibling("quax"), {"-o", "m.o", "m.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("quax"), {"-o", "g" + n + ".o", "g.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("hoddle"), {"rc", "l" + n + ".a", "g" + n + ".o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The same without an index, which the index dump says it lacks.
  r = run_program(sibling("hoddle"), {"rcS", "u" + n + ".a", "g" + n + ".o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // A member that is no object, for cadwell's member messages; a file too short for a magic
  // number; a file whose name holds a line end, which no archive member may.
  dir.write("t" + n, "text\n");
  r = run_program(sibling("hoddle"), {"rc", "text.a", "t" + n}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  dir.write("s" + n, "ab");
  dir.write("nl" + n + "\n.o", "x");
  // Bytes a script cannot use are echoed as they are skipped.
  dir.write("script", "CREATE made.a\n\x1b\x07\x7f\nADDMOD missing" + n + "\n");
  // A stab the debugging model refuses, quoted in its message and in the dump of the stabs
  // before it.
  dir.write("st.s", "\t.stabs \"x:\\033]0;Q\\007\",128,0,0,0\n");
  r = run_program(sibling("quax"), {"-o", "st.o", "st.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // A script whose assignments name symbols with control bytes, as the map prints them.
  dir.write("names.ld", "SECTIONS { .text : { *(.text) } \"s\x1bq\" = .; PROVIDE(\"p\x07\" = 1); }\n");
  // A script --verbose prints whole: its layout stays, its control bytes are shown.
  dir.write("verbose.ld", "SECTIONS { .text : { *(.text) } }\n/* \x1b]0;T\x07 \t tab */\n");
  // A debug link naming a file with control bytes, which the readers follow and name.
  dir.write("d" + n, "debugging\n");
  r = run_program(sibling("wendrix"), {"--add-gnu-debuglink=d" + n, "m.o", "dl.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // A separate debug file so named, followed by the readers, whose headings name it.
  r = run_program(sibling("quax"), {"-g", "-o", "gd.o", "g.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("wendrix"), {"--only-keep-debug", "gd.o", "x" + n}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("wendrix"), {"--strip-debug", "--add-gnu-debuglink=x" + n, "gd.o", "gs.o"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // A skeleton unit naming a split-debugging file with control bytes, which the readers
  // follow to the file (any ELF file stands in for it) and name.
  dir.write("sk.s", "\t.section .debug_abbrev,\"\",@progbits\n\t.byte 1, 0x4a, 0, 0x76, 0x08, 0x1b, 0x08, 0, 0, 0\n"
                    "\t.section .debug_info,\"\",@progbits\n\t.4byte 2f-1f\n1:\t.2byte 5\n\t.byte 4, 8\n\t.4byte 0\n"
                    "\t.8byte 0x1122334455667788\n\t.uleb128 1\n\t.asciz \"we\\033]0;X\\007b.dwo\"\n\t.asciz \"" +
                        dir.path() + "\"\n2:\n\t.section .debug_str,\"MS\",@progbits,1\n\t.asciz \"s\"\n");
  r = run_program(sibling("quax"), {"-o", "sk.o", "sk.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  dir.write("w" + n + ".dwo", hoddle_tests::read_file(dir.path() + "/m.o"));
  // A memory region whose name holds a control byte.
  dir.write("mem.ld", "MEMORY { \"r\x1bx\" (rwx) : ORIGIN = 0x10000, LENGTH = 64K }\n"
                      "SECTIONS { .text : { *(.text) } > \"r\x1bx\" }\n");
  // An @-file that is a FIFO.
  ASSERT_EQ(mkfifo((dir.path() + "/f" + n).c_str(), 0600), 0);
  const std::string link = "k" + n;
  ASSERT_EQ(symlink("m.o", (dir.path() + "/" + link).c_str()), 0);
  // Another user's link at an edited file's name is refused, naming it.
  const bool can_chown = geteuid() == 0 && lchown((dir.path() + "/" + link).c_str(), 65534, 65534) == 0;
  struct Case {
    const char *program;
    std::vector<std::string> args;
    std::string stdin_file;
    std::string expect = "";  // what the run shows, when not the name
  };
  std::vector<Case> cases = {
      {"sylvo", {n}, ""},
      {"sylvo", {"--" + n}, ""},
      {"sylvo", {"@f" + n}, ""},
      {"zelk", {"@f" + n}, ""},
      {"sylvo", {"--plugin", "./" + n, "m.o"}, ""},
      {"quirnel", {"-h", n}, ""},
      {"quirnel", {"-s", "-j", n, "m.o"}, ""},
      {"quirnel", {"-m", n, "-d", "m.o"}, ""},
      {"quirnel", {"-g", "st.o"}, "", "LSYM   0      0000000000000000 x:^[]0;Q^G\n"},
      {"wendrix", {"--debugging", "st.o", "w.o"}, "", "Bad stab: x:^[]0;Q^G\n"},
      {"yorrick", {"-h", n}, ""},
      {"yorrick", {"-h", "s" + n}, ""},
      {"yorrick", {"-x", n, "m.o"}, ""},
      {"yorrick", {"-c", "u" + n + ".a"}, "", "u" + shown + ".a has no archive index\n"},
      {"yorrick", {"--debug-dump=" + n, "m.o"}, ""},
      {"yorrick", {"-wk", "dl.o"}, "", "Separate debug info file: d" + shown + "\n"},
      {"quirnel", {"-Wk", "dl.o"}, "", "Separate debug info file: d" + shown + "\n"},
      {"yorrick", {"-wKi", "gs.o"}, "", "section (loaded from x" + shown + "):\n"},
      {"quirnel", {"-WKi", "gs.o"}, "", "section (loaded from x" + shown + "):\n"},
      {"yorrick", {"-wiK", "sk.o"}, "", "sk.o: Found separate debug object file: " + dir.path() + "/w" + shown + ".dwo\n"},
      {"quirnel", {"-WiK", "sk.o"}, "", "sk.o: Found separate debug object file: " + dir.path() + "/w" + shown + ".dwo\n"},
      {"wendrix", {n, "w.o"}, ""},
      {"wendrix", {"-v", "m.o", "w" + n + ".o"}, ""},
      {"wendrix", {"--keep-symbols", n, "m.o", "w.o"}, ""},
      {"wendrix", {"--set-section-flags", ".text=" + n, "m.o", "w.o"}, ""},
      {"strip", {n}, ""},
      {"strip", {"--" + n}, ""},
      {"hoddle", {"t", n}, ""},
      {"hoddle", {"x", "text.a", n}, ""},
      {"hoddle", {"rcv", "v.a", "t" + n}, ""},
      {"hoddle", {"rc", "nl.a", "nl" + n + "\n.o"}, ""},
      {"hoddle", {"-M"}, "script", "^[^G^?"},
      {"pemmick", {n}, ""},
      {"cadwell", {"--output-osabi=FreeBSD", n}, ""},
      {"cadwell", {"--output-osabi=FreeBSD", "text.a"}, ""},
      {"cadwell", {"--output-osabi=" + n, "m.o"}, ""},
      {"zelk", {n}, ""},
      {"zelk", {"-T", n, "m.o"}, ""},
      {"zelk", {"-m", "elf64lriscv", "-o", "z", "-M", "m.o", "l" + n + ".a"}, ""},
      {"zelk", {"-m", "elf64lriscv", "-o", "z", "-e", n, "m.o", "l" + n + ".a"}, ""},
      {"zelk", {"-m", "elf64lriscv", "-o", "z", "-T", "names.ld", "-M", "m.o", "l" + n + ".a"}, "",
       "PROVIDE (p^G = 0x1)"},
      {"zelk", {"-m", "elf64lriscv", "--print-memory-usage", "-T", "mem.ld", "-o", "z", "m.o", "l" + n + ".a"}, "",
       "r^[x: "},
      {"zelk", {"-m", "elf64lriscv", "-M", "-T", "mem.ld", "-o", "z", "m.o", "l" + n + ".a"}, "", "\nr^[x       "},
      {"zelk", {"-m", "elf64lriscv", "--cref", "-o", "z", "m.o", "l" + n + ".a"}, "", "l" + shown + ".a(g" + shown},
      {"zelk", {"-m", "elf64lriscv", "--verbose", "-T", "verbose.ld", "-o", "z", "m.o", "l" + n + ".a"}, "",
       "\n/* ^[]0;T^G \t tab */\n"},
      {"quax", {n}, ""},
      {"quax", {"--" + n}, ""},
  };
  if (can_chown) {
    cases.push_back({"strip", {link}, ""});
    cases.push_back({"wendrix", {"-R", ".comment", link}, ""});
  }
  for (const Case &c : cases) {
    std::string line = c.program;
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    if (c.stdin_file.empty())
      r = run_program(sibling(c.program), c.args, dir.path(), c.program);
    else
      r = program_tests::run_program_with_input(sibling(c.program), c.args, dir.path(),
                                                {program_tests::StdinSource::kFile, dir.path() + "/" + c.stdin_file},
                                                c.program);
    // Each says something about the name, and shows it.
    EXPECT_NE((r.out + r.err).find(c.expect.empty() ? shown : c.expect), std::string::npos) << r.out << r.err;
    for (const std::string *text : {&r.out, &r.err})
      for (char byte : *text) {
        const unsigned char b = static_cast<unsigned char>(byte);
        EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) << "raw byte " << int(b) << " in: " << *text;
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) break;
      }
  }
  // The map file names the archive and its member the same way.
  r = run_program(sibling("zelk"), {"-m", "elf64lriscv", "-o", "z", "-Map", "z.map", "m.o", "l" + n + ".a"},
                  dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string map = hoddle_tests::read_file(dir.path() + "/z.map");
  EXPECT_NE(map.find("l" + shown + ".a(g" + shown + ".o)"), std::string::npos) << map;
  EXPECT_EQ(map.find('\x1b'), std::string::npos);
  EXPECT_EQ(map.find('\x07'), std::string::npos);
}

// What the readers print of a file's debugging strings and of the sources its line tables
// name is text from the file: a C source named with ESC and BEL, compiled with debugging
// information, shows that name with ^X in every string attribute (indexed, indirect and
// line strings, an inline DW_FORM_string), in the file and directory tables, in the decoded
// lines' "CU:" heading and rows and in the macro tables; the source lines -S prints and the
// assembler's listing show their control characters the same way, their tabs as tabs.
TEST(ShownFileTexts, DebuggingStringsAndSourceLines) {
  const std::string clang = program_tests::find_on_path("clang");
  if (clang.empty()) {
    std::printf("[  NOTICE  ] clang is missing: compiler-made debugging strings are not shown here\n");
    GTEST_SKIP() << "clang is missing";
  }
  const std::string source = "e\x1b]0;X\x07.c";
  const std::string shown = "e^[]0;X^G.c";
  ScratchDir dir;
  dir.write(source, "#define RED \"\x1b[31m\"\nint\tmain(void) {\n\treturn 0; /* \x1b[31m */\n}\n");
  for (const std::string version : {"-gdwarf-4", "-gdwarf-5"}) {
    RunResult r = run_program(clang,
                              {"--target=riscv64-linux-gnu", "-march=rv64gc", "-mabi=lp64d", version, "-g", "-fdebug-macro", "-c",
                               source, "-o", "m" + version + ".o"},
                              dir.path(), "clang");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // An inline string attribute, written by hand.
  dir.write("inline.s",
            "\t.section .debug_abbrev\n\t.uleb128 1\n\t.uleb128 0x11\n\t.byte 0\n\t.uleb128 0x3\n\t.uleb128 0x8\n"
            "\t.byte 0,0,0\n\t.section .debug_info\n\t.4byte 2f-1f\n1:\t.2byte 4\n\t.4byte 0\n\t.byte 8\n"
            "\t.uleb128 1\n\t.asciz \"e\\033]0;X\\007.c\"\n2:\n");
  RunResult r = run_program(sibling("quax"), {"-o", "inline.o", "inline.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // A listing of a source whose comment holds ESC and BEL after a tab.
  dir.write("l.s", "\t.text\n\tnop\t# \x1b[31m red \x07\n");
  r = run_program(sibling("quax"), {"-al=l.lst", "-o", "l.o", "l.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listing = hoddle_tests::read_file(dir.path() + "/l.lst");
  EXPECT_NE(listing.find("\tnop\t# ^[[31m red ^G\n"), std::string::npos) << listing;
  struct Case {
    const char *program;
    std::vector<std::string> args;
    std::string expect;  // a part of standard output
  };
  std::vector<Case> cases = {{"yorrick", {"-wi", "inline.o"}, "DW_AT_name        : " + shown}};
  for (const std::string object : {"m-gdwarf-4.o", "m-gdwarf-5.o"}) {
    cases.push_back({"yorrick", {"-wi", object}, ": " + shown + "\n"});
    cases.push_back({"yorrick", {"-wl", object}, shown});
    cases.push_back({"yorrick", {"-wL", object}, "CU: "});
    cases.push_back({"yorrick", {"-wm", object}, "macro : RED \"^[[31m\"\n"});
    cases.push_back({"quirnel", {"-Wi", object}, ": " + shown + "\n"});
    cases.push_back({"quirnel", {"-WL", object}, "CU: "});
    cases.push_back({"quirnel", {"-S", "-d", object}, "\n\treturn 0; /* ^[[31m */\n"});
  }
  cases.push_back({"yorrick", {"-ws", "m-gdwarf-5.o"}, shown});
  cases.push_back({"yorrick", {"--debug-dump=str-offsets", "m-gdwarf-5.o"}, shown});
  for (const Case &c : cases) {
    std::string line = c.program;
    for (const std::string &a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    r = run_program(sibling(c.program), c.args, dir.path(), c.program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    if (c.expect == "CU: ") {
      EXPECT_NE(r.out.find(shown + ":\n"), std::string::npos) << r.out;
    }
    for (const std::string *text : std::vector<const std::string *>{&r.out, &r.err, &listing}) {
      size_t raw = 0;
      for (char byte : *text) {
        const unsigned char b = static_cast<unsigned char>(byte);
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) ++raw;
      }
      EXPECT_EQ(raw, 0u) << *text;
    }
  }
}

// Every byte a shown text holds: none that drives a terminal (a control byte but for a
// line end and a tab) and, where the names hold nothing but control characters of the
// upper range, bytes that form no character and the characters that reorder a line, none
// above 127 either.
// A listing's own form feeds start its pages.
void expect_nothing_raw(const std::string &text, const std::string &what, bool form_feeds = false) {
  size_t raw = 0;
  for (char byte : text) {
    const unsigned char b = static_cast<unsigned char>(byte);
    if ((b < 0x20 && b != '\n' && b != '\t' && !(form_feeds && b == '\f')) || b >= 0x7f) ++raw;
  }
  EXPECT_EQ(raw, 0u) << what << ":\n" << text;
}

// What a case's run is traced as: its locale, program and arguments.
std::string run_line(const char *locale, const std::string &program, const std::vector<std::string> &args) {
  std::string line = std::string("LC_ALL=") + locale + " " + program;
  for (const std::string &a : args) line += " " + a;
  return line;
}

// Each part of expect somewhere in what the run wrote (its standard output and error, and the
// file it wrote in dir when one is named), none of which holds a raw byte.
void expect_shown_everywhere(const RunResult &r, const ScratchDir &dir, const std::string &file,
                             const std::vector<std::string> &expect) {
  const std::string written = file.empty() ? "" : hoddle_tests::read_file(dir.path() + "/" + file);
  const std::string all = r.out + r.err + written;
  for (const std::string &part : expect) EXPECT_NE(all.find(part), std::string::npos) << part << "\nin:\n" << all;
  expect_nothing_raw(r.out, "standard output");
  expect_nothing_raw(r.err, "standard error");
  expect_nothing_raw(written, file, true);
}

// The name of the review: 0x9b is the terminal's control sequence introducer, C2 9B the
// same control character (U+009B) in UTF-8, FF and FE form no character anywhere. The
// linker shows it as the readers do, in every message and listing it writes, and so does
// the assembler, whatever the locale.
TEST(ShownMemberNames, LinkerAndAssemblerShowBytesOfNoCharacter) {
  const std::string n = "\x9b" "31m\xc2\x9b\xff\xfeXYZW";
  const std::string shown = "<9B>31m<C2><9B><FF><FE>XYZW";
  ScratchDir dir;
  const std::vector<std::string> c_locale = {"LC_ALL=C"};
  dir.write("main.s", "\t.text\n\t.globl _start\n_start:\n\tcall \"" + n + "\"\n\tret\n");
  dir.write("sym.s", "\t.text\n\t.globl \"" + n + "\"\n\t.type \"" + n + "\", @function\n\"" + n + "\":\n\tret\n\t.size \"" +
                         n + "\", .-\"" + n + "\"\n");
  // A section of that name that nothing uses.
  dir.write("sec.s", "\t.section \"" + n + "\",\"ax\",@progbits\n\t.globl h\nh:\n\tret\n");
  // A function of that name that calls a symbol no input defines.
  dir.write("bad.s", "\t.text\n\t.globl \"" + n + "\"\n\t.type \"" + n + "\", @function\n\"" + n + "\":\n\tcall \"u" + n +
                         "\"\n\tret\n\t.size \"" + n + "\", .-\"" + n + "\"\n");
  // An input whose link warning holds it.
  dir.write("warn.s", "\t.section .gnu.warning,\"\"\n\t.asciz \"w" + n + "\"\n");
  dir.write("dup.s", "\t.text\n\"" + n + "\":\n\tnop\n\"" + n + "\":\n");
  for (const char *source : {"main", "sym", "sec", "bad", "warn"}) {
    RunResult r = run_program(sibling("quax"), {"-o", std::string(source) + ".o", std::string(source) + ".s"}, dir.path(),
                              "quax", c_locale);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  dir.write(n + ".o", hoddle_tests::read_file(dir.path() + "/sym.o"));
  dir.write("e" + n + ".ld", "SECTIONS {\n");
  dir.write("v.ld", "SECTIONS { .text : { *(.text) } }\n/* " + n + " */\n");
  dir.write("mem.ld", "MEMORY { \"" + n + "\" (rwx) : ORIGIN = 0x10000, LENGTH = 64K }\nSECTIONS { .text : { *(.text) } > \"" +
                          n + "\" }\n");
  const std::vector<std::string> link = {"-m", "elf64lriscv", "-o", "out"};
  auto linked = [&](std::vector<std::string> args) {
    args.insert(args.begin(), link.begin(), link.end());
    return args;
  };
  using Case = ShownRun;
  const std::string input_line = " " + shown + "\n                0x";
  const std::vector<Case> cases = {
      {"zelk", linked({"-M", "main.o", "sym.o", "sec.o"}),
       {"\n" + shown + "\n                0x", input_line, "                " + shown + "\n"}},
      {"zelk", linked({"-Map", "z.map", "main.o", "sym.o", "sec.o"}),
       {"\n" + shown + "\n                0x", input_line, "                " + shown + "\n"}, "z.map"},
      {"zelk", linked({"--cref", "main.o", "sym.o"}), {"\n" + shown + "                       sym.o\n"}},
      {"zelk", linked({"--gc-sections", "--print-gc-sections", "main.o", "sym.o", "sec.o"}),
       {"zelk: removing unused section '" + shown + "' in file 'sec.o'\n"}},
      {"zelk", linked({"main.o", "bad.o"}),
       {"zelk: bad.o: in function `" + shown + "':\n", "undefined reference to `u" + shown + "'\n"}},
      {"zelk", linked({n}), {"zelk: cannot find " + shown + ": No such file or directory\n"}},
      {"zelk", linked({"-T", n, "main.o"}), {"zelk: cannot open linker script file " + shown + ": No such file or directory\n"}},
      {"zelk", linked({"-l" + n, "main.o"}), {"zelk: cannot find -l" + shown + "\n"}},
      {"zelk", linked({"-e", "e" + n, "main.o", "sym.o"}), {"zelk: warning: cannot find entry symbol e" + shown + ";"}},
      {"zelk", linked({"-t", "main.o", n + ".o"}), {"\n" + shown + ".o\n"}},
      {"zelk", linked({"-y", n, "main.o", "sym.o"}), {"zelk: main.o: reference to " + shown + "\n"}},
      {"zelk", linked({"main.o", "sym.o", "warn.o"}), {"zelk: warn.o: warning: w" + shown + "\n"}},
      {"zelk", linked({"-T", "e" + n + ".ld", "main.o"}), {"zelk:e" + shown + ".ld:2: syntax error\n"}},
      {"zelk", linked({"--verbose", "-T", "v.ld", "main.o", "sym.o"}), {"\n/* " + shown + " */\n"}},
      {"zelk", linked({"--print-memory-usage", "-T", "mem.ld", "main.o", "sym.o"}), {"\n" + shown + ":  "}},
      {"zelk", linked({"-M", "-T", "mem.ld", "main.o", "sym.o"}), {"\n" + shown + " 0x0000000000010000 0x"}},
      {"quax", {n}, {"Error: can't open " + shown + " for reading: No such file or directory\n"}},
      {"quax", {"-o", "d.o", "dup.s"}, {"dup.s:4: Error: symbol `" + shown + "' is already defined\n"}},
      {"quax", {"-als=l.lst", "-o", "l.o", "sym.s"}, {"\t\"" + shown + "\":\n", " .text:0000000000000000 " + shown + "\n"},
       "l.lst"},
  };
  for (const char *locale : {"C", "C.UTF-8"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(run_line(locale, c.program, c.args));
      if (!c.file.empty()) std::remove((dir.path() + "/" + c.file).c_str());
      RunResult r = run_program(sibling(c.program), c.args, dir.path(), c.program, {std::string("LC_ALL=") + locale});
      expect_shown_everywhere(r, dir, c.file, c.expect);
    }
  }
}

// The linker's --verbose dump of a script reads it in pieces: a character that a piece's end
// cuts is still shown whole, as itself under a UTF-8 locale and byte by byte under the C locale.
TEST(ShownMemberNames, VerboseScriptDumpKeepsCharactersWhole) {
  ScratchDir dir;
  dir.write("m.s", "\t.text\n\t.globl _start\n_start:\n\tret\n");
  RunResult r = run_program(sibling("quax"), {"-o", "m.o", "m.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t at : {8190u, 8191u, 8192u}) {
    // The comment's character starts `at` bytes into the script.
    const std::string script = "/*" + std::string(at - 2, 'x') + "\xc3\xa9\xe2\x80\xae */\nSECTIONS { .text : { *(.text) } }\n";
    dir.write("long.ld", script);
    for (const char *locale : {"C", "C.UTF-8"}) {
      SCOPED_TRACE(std::string(locale) + " at " + std::to_string(at));
      r = run_program(sibling("zelk"), {"-m", "elf64lriscv", "--verbose", "-T", "long.ld", "-o", "z", "m.o"}, dir.path(),
                      "zelk", {std::string("LC_ALL=") + locale});
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string shown = std::string(locale) == "C" ? "x<C3><A9><E2><80><AE> */\n" : "x\xc3\xa9<E2><80><AE> */\n";
      EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    }
  }
}

// The characters that reorder what a terminal shows (embeddings, overrides, isolates and
// the direction marks) in a symbol's, a section's, a member's and a file's name and in a
// debugging string are shown byte by byte as <XX> by every display, under a UTF-8 locale
// as under the C locale, so a build log shows the bytes in the order they are.
TEST(ShownFileTexts, DirectionFormattingCharactersInEveryDisplay) {
  const std::string b = "\xe2\x80\xae" "evil\xe2\x80\xac..";
  const std::string shown = "<E2><80><AE>evil<E2><80><AC>..";
  // The other characters of the kind, in one name each display shows.
  const std::string more = "m\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c";
  const std::string more_shown =
      "m<E2><80><AA><E2><80><AB><E2><80><AD><E2><81><A6><E2><81><A7><E2><81><A8><E2><81><A9><E2><80><8E><E2><80><8F><D8><9C>";
  ScratchDir dir;
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
  dir.write("bd.s", "\t.section \"s" + b + "\",\"ax\",@progbits\n\t.globl \"" + b + "\"\n\t.type \"" + b +
                        "\", @function\n\"" + b + "\":\n\tcall \"" + b + "\"\n\tcall \"" + more + "\"\n\tret\n\t.size \"" + b +
                        "\", .-\"" + b +
                        "\"\n"
                        "\t.section .debug_abbrev,\"\",@progbits\n\t.byte 1, 0x11, 0, 0x3, 0xe, 0, 0, 0\n"
                        "\t.section .debug_info,\"\",@progbits\n\t.4byte 2f-1f\n1:\t.2byte 4\n\t.4byte 0\n\t.byte 8\n"
                        "\t.uleb128 1\n\t.4byte .Ls\n2:\n"
                        "\t.section .debug_str,\"MS\",@progbits,1\n.Ls:\t.asciz \"d" + b + "\"\n");
  dir.write("bm.s", "\t.text\n\t.globl _start\n_start:\n\tcall \"" + b + "\"\n\tret\n\t.globl \"" + more + "\"\n\"" + more +
                        "\":\n\tret\n");
  RunResult r = run_program(sibling("quax"), {"-o", "bd.o", "bd.s"}, dir.path(), "quax", utf8);
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(sibling("quax"), {"-o", "bm.o", "bm.s"}, dir.path(), "quax", utf8);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string member = "m" + b + ".o";
  dir.write(member, hoddle_tests::read_file(dir.path() + "/bd.o"));
  r = run_program(sibling("hoddle"), {"rc", "lib.a", member}, dir.path(), "hoddle", utf8);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(mkdir((dir.path() + "/x").c_str(), 0700), 0);
  using Case = ShownRun;
  const std::string symbol_row = "FUNC    GLOBAL DEFAULT    4 " + shown + "\n";
  const std::vector<Case> cases = {
      {"yorrick", {"-a", "-W", "bd.o"}, {symbol_row, "[ 4] s" + shown + " ", " 0000000000000000 " + shown + " + 0\n"}},
      {"yorrick", {"-s", "-W", "bd.o"}, {symbol_row, "NOTYPE  GLOBAL DEFAULT  UND " + more_shown + "\n"}},
      {"yorrick", {"-S", "-W", "bd.o"}, {"[ 4] s" + shown + " "}},
      {"yorrick", {"-r", "-W", "bd.o"}, {"Relocation section '.relas" + shown + "' at offset", " " + more_shown + " + 0\n"}},
      {"yorrick", {"-wi", "bd.o"}, {"DW_AT_name        : (indirect string, offset: 0x0): d" + shown + "\n"}},
      {"yorrick", {"-ws", "bd.o"}, {"  0x00000000 64e280ae 6576696c e280ac2e 2e00"}},
      {"quirnel", {"-x", "bd.o"}, {" F s" + shown + "\t0000000000000014 " + shown + "\n", " " + more_shown + "\n"}},
      {"quirnel", {"-t", "bd.o"}, {" F s" + shown + "\t0000000000000014 " + shown + "\n", " " + more_shown + "\n"}},
      {"quirnel", {"-d", "bd.o"}, {"Disassembly of section s" + shown + ":\n", "0000000000000000 <" + shown + ">:\n"}},
      {"quirnel", {"-r", "bd.o"}, {"RELOCATION RECORDS FOR [s" + shown + "]:\n", "R_RISCV_CALL      " + more_shown + "\n"}},
      {"quirnel", {"-s", "bd.o"}, {"Contents of section s" + shown + ":\n"}},
      {"quirnel", {"-W", "bd.o"}, {"DW_AT_name        : (indirect string, offset: 0x0): d" + shown + "\n"}},
      {"sylvo", {"bd.o"}, {" T " + shown + "\n", " U " + more_shown + "\n"}},
      {"sylvo", {"lib.a"}, {"\nm" + shown + ".o:\n"}},
      {"hoddle", {"t", "lib.a"}, {"m" + shown + ".o\n"}},
      {"hoddle", {"tv", "lib.a"}, {" m" + shown + ".o\n"}},
      {"hoddle", {"xv", "../lib.a"}, {"x - m" + shown + ".o\n"}},
      {"wendrix", {"-v", member, "w.o"}, {"copy from `m" + shown + ".o' [elf64-littleriscv] to `w.o'"}},
      {"zelk", {"-m", "elf64lriscv", "-o", "out", "-M", "bm.o", "bd.o"},
       {"\ns" + shown + "\n", "                " + shown + "\n", " " + more_shown + "\n"}},
      {"quax", {"-als=l.lst", "-o", "l.o", "bd.s"},
       {"\t.globl \"" + shown + "\"\n", " s" + shown + ":0000000000000000 " + shown + "\n"}, "l.lst"},
  };
  for (const char *locale : {"C.UTF-8", "C"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(run_line(locale, c.program, c.args));
      const std::string at = c.args[0] == "xv" ? dir.path() + "/x" : dir.path();
      r = run_program(sibling(c.program), c.args, at, c.program, {std::string("LC_ALL=") + locale});
      EXPECT_EQ(r.status, 0) << r.err;
      expect_shown_everywhere(r, dir, c.file, c.expect);
    }
  }
}

// A string of .debug_str that holds DEL and ESC: the string dumps' character column shows
// both as '.', as every hex dump does, and the displays that quote the string show them as
// ^? and ^[.
TEST(ShownFileTexts, DeleteInTheStringDumps) {
  ScratchDir dir;
  dir.write("del.s", "\t.section .debug_abbrev,\"\",@progbits\n\t.byte 1, 0x11, 0, 0x3, 0xe, 0, 0, 0\n"
                     "\t.section .debug_info,\"\",@progbits\n\t.4byte 2f-1f\n1:\t.2byte 4\n\t.4byte 0\n\t.byte 8\n"
                     "\t.uleb128 1\n\t.4byte 0\n2:\n"
                     "\t.section .debug_str,\"MS\",@progbits,1\n\t.asciz \"a\\177\\033b\"\n");
  RunResult r = run_program(sibling("quax"), {"-o", "del.o", "del.s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string row = "  0x00000000 617f1b62 00" + std::string(25, ' ') + "a..b.\n";
  struct Case {
    const char *program;
    std::vector<std::string> args;
    std::string expect;  // a part of standard output
  } cases[] = {
      {"yorrick", {"-ws", "del.o"}, row},
      {"yorrick", {"--debug-dump=str", "del.o"}, row},
      {"quirnel", {"-W", "del.o"}, row},
      {"quirnel", {"-g", "del.o"}, row},
      {"quirnel", {"--dwarf=str", "del.o"}, row},
      {"yorrick", {"-wi", "del.o"}, "DW_AT_name        : (indirect string, offset: 0x0): a^?^[b\n"},
      {"quirnel", {"-Wi", "del.o"}, "DW_AT_name        : (indirect string, offset: 0x0): a^?^[b\n"},
  };
  for (const char *locale : {"C", "C.UTF-8"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(run_line(locale, c.program, c.args));
      r = run_program(sibling(c.program), c.args, dir.path(), c.program, {std::string("LC_ALL=") + locale});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
      expect_nothing_raw(r.out, "standard output");
      expect_nothing_raw(r.err, "standard error");
    }
  }
}

}  // namespace
