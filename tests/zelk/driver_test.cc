// The linker's command line and start-up as a caller sees them: messages, statuses, --help,
// the banner, -z keywords, the built-in script under --verbose.
#include "zelk_support.h"

namespace {

using zelk_tests::zelk;
using program_tests::ScratchDir;
using program_tests::RunResult;

// An empty command line is an error: the complaint goes to standard error, standard output stays
// empty, and the status is 1. Other tests here rely on this, since a run that names no input fails
// this way unless an option such as -v or --verbose gives it something to show.
TEST(ZelkDriver, NoInputFiles) {
  ScratchDir dir;
  RunResult r = zelk(dir, {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zelk: no input files\n");
  EXPECT_EQ(r.status, 1);
}

// Asking for the version with no inputs succeeds, unlike the empty command line above. Both -v and
// -V start with the same banner line, and -V adds the list of emulations. The texts are compared
// whole, so a change to the banner has to be made in each place that spells it out.
TEST(ZelkDriver, VersionAloneLinksNothing) {
  ScratchDir dir;
  RunResult r = zelk(dir, {"-v"});
  EXPECT_EQ(r.out, "Tolmer zelk (tarvo-v1.0.11) 2.35\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = zelk(dir, {"-V"});
  EXPECT_EQ(r.out, "Tolmer zelk (tarvo-v1.0.11) 2.35\n  Supported emulations:\n   elf32lriscv\n   elf64lriscv\n");
  EXPECT_EQ(r.status, 0);
  // The long spelling adds the notice and ends the program, whatever follows.
  for (const char *spelling : {"--version", "-version"}) {
    r = zelk(dir, {spelling, "missing.o"});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The size check after it then proves that something follows the banner without fixing the
    // wording of the notice. Because standard error is empty, missing.o was never complained
    // about.
    EXPECT_EQ(r.out.rfind("Tolmer zelk (tarvo-v1.0.11) 2.35\n", 0), 0u) << r.out;
    EXPECT_GT(r.out.size(), std::string("Tolmer zelk (tarvo-v1.0.11) 2.35\n").size());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// One command line and the whole of what it writes to standard error. The text is compared
// exactly, so a final newline belongs in err only where the program writes one; the
// start-stop-visibility message has none.
struct message_case {
  std::vector<std::string> args;
  std::string err;
};

// The object files named here are never created, so a message that stands alone shows that the
// command line was refused before any complaint about an input. Some cases work as pairs: -G
// before a.o is taken as a request for a shared library, but before 8x as a size that fails to
// parse. The number in a --defsym message counts the --defsym options, so an error in the second
// one reads :2:. The refused page sizes 0x1800 and 3 each have two bits set, so neither is a power
// of two.
TEST(ZelkDriver, FatalCommandLinesStopWithTheirMessage) {
  const message_case cases[] = {
      {{"-m", "elf64", "exit.o"}, "zelk: unrecognised emulation mode: elf64\nSupported emulations: elf32lriscv elf64lriscv\n"},
      {{"-mELF32LRISCV", "exit.o"},
       "zelk: unrecognised emulation mode: ELF32LRISCV\nSupported emulations: elf32lriscv elf64lriscv\n"},
      {{"exit.o", "-m"}, "zelk: missing argument to -m\n"},
      {{"--frob"}, "zelk: unrecognized option '--frob'\nzelk: use the --help option for usage information\n"},
      {{"-omagic", "a.o", "--output"},
       "zelk: --output: missing argument\nzelk: use the --help option for usage information\n"},
      {{"-G", "a.o"}, "zelk: -shared not supported\n"},
      {{"-shared", "a.o"}, "zelk: -shared not supported\n"},
      {{"-pie", "a.o"}, "zelk: -pie not supported\n"},
      {{"-z", "max-page-size=0x1800", "a.o"}, "zelk: invalid maximum page size `0x1800'\n"},
      {{"-z", "max-page-size=4k", "a.o"}, "zelk: invalid maximum page size `4k'\n"},
      {{"-z", "common-page-size=3", "a.o"}, "zelk: invalid common page size `3'\n"},
      {{"-z", "stack-size=1x", "a.o"}, "zelk: invalid stack size `1x'\n"},
      {{"-z", "start-stop-visibility=secret", "a.o"},
       "zelk: invalid visibility in `-z start-stop-visibility=secret'; must be default, internal, hidden, or "
       "protected"},
      {{"--compress-debug-sections=lz4", "a.o"}, "zelk: invalid --compress-debug-sections option: `lz4'\n"},
      {{"--sort-common=sideways", "a.o"}, "zelk: invalid common section sorting option: sideways\n"},
      {{"--sort-section", "size", "a.o"}, "zelk: invalid section sorting option: size\n"},
      {{"--orphan-handling", "keep", "a.o"}, "zelk: invalid argument to option \"--orphan-handling\"\n"},
      {{"--unresolved-symbols=some", "a.o"}, "zelk: bad --unresolved-symbols option: some\n"},
      {{"-a", "never", "a.o"}, "zelk: unrecognized -a option `never'\n"},
      {{"-assert", "always", "a.o"}, "zelk: unrecognized -assert option `always'\n"},
      {{"--end-group", "a.o"}, "zelk: group ended before it began (--help for usage)\n"},
      {{"--pop-state", "a.o"}, "zelk: no state pushed before popping\n"},
      {{"-G", "8x", "a.o"}, "zelk: invalid number `8x'\n"},
      {{"-Ttext", "0x10zz", "a.o"}, "zelk: invalid hex number `0x10zz'\n"},
      {{"--section-start", ".text", "a.o"}, "zelk: invalid argument to option \"--section-start\"\n"},
      {{"--section-start", ".text=", "a.o"}, "zelk: missing argument(s) to option \"--section-start\"\n"},
      {{"--demangle=klingon", "a.o"}, "zelk: unknown demangling style `klingon'\n"},
      {{"-F", "libx.so", "a.o"}, "zelk: -F may not be used without -shared\n"},
      {{"-f", "libx.so", "a.o"}, "zelk: -f may not be used without -shared\n"},
      {{"--no-define-common", "a.o"}, "zelk: --no-define-common may not be used without -shared\n"},
      {{"--defsym", "x=1+", "a.o"}, "zelk:--defsym:1: syntax error\n"},
      {{"--defsym", "a=1", "--defsym", "x=1+", "a.o"}, "zelk:--defsym:2: syntax error\n"},
  };
  // Each case gets its own directory, so nothing one run leaves behind can affect the next. Only
  // the first argument labels a failure, and several cases share it (-z, for example), so look at
  // the expected text to tell them apart.
  for (const message_case &c : cases) {
    ScratchDir dir;
    RunResult r = zelk(dir, c.args);
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

// The warning does not stop the run: it is followed by the complaint about having no inputs, and
// that error is what makes the status 1.
TEST(ZelkDriver, IgnoredZKeywordsOnlyWarn) {
  ScratchDir dir;
  for (const char *kw : {"relro", "now", "combreloc", "separate-code"}) {
    RunResult r = zelk(dir, {"-z", kw});
    EXPECT_EQ(r.err, std::string("zelk: warning: -z ") + kw + " ignored\nzelk: no input files\n");
    EXPECT_EQ(r.status, 1);
  }
  // With -v the lack of inputs is no longer an error, so the same warning now comes with status 0.
  // This separates the effect of the warning from that of the empty input list.
  RunResult r = zelk(dir, {"-z", "relro", "-v"});
  EXPECT_EQ(r.err, "zelk: warning: -z relro ignored\n");
  EXPECT_EQ(r.status, 0);
}

// The counterpart of the fatal table: values near the refused ones that must pass. A page size of
// 0 or 0x200 is accepted, and the upper-case ZLIB-GNU and WARN show that these two values are
// matched without regard to case, while an upper-case emulation name after -m is refused above.
TEST(ZelkDriver, AcceptedValuesPassTheChecks) {
  ScratchDir dir;
  // Each is read without complaint; the -v run then ends the program before linking.
  const std::vector<std::string> accepted[] = {
      {"-z", "max-page-size=0x1000"}, {"-z", "max-page-size=0"}, {"-z", "common-page-size=0x200"},
      {"-z", "stack-size=0"},        {"-z", "defs"},             {"-z", "start-stop-visibility=hidden"},
      {"--compress-debug-sections=ZLIB-GNU"}, {"--sort-common"}, {"--hash-size=100"},
      {"-G", "8"},                   {"--orphan-handling", "WARN"}, {"-assert", "pure-text"},
      {"--build-id=none"},           {"--push-state", "--as-needed", "--pop-state"}, {"-m486"},
      {"-mvyxelf64lriscv"},          {"-Ttext=0x1000"}, {"--export-dynamic-symbol", "foo"},
      {"--dynamic-list", "list"},    {"--export-dynamic-symbol-list", "list"}, {"--dynamic-list-data"},
      {"--dynamic-list-cpp-new"},    {"--version-script", "vers"}, {"--sysroot=/", "-rpath", "/a"}};
  // The --dynamic-list, --export-dynamic-symbol-list and --version-script cases name these two
  // files, so they must be written before the loop runs.
  dir.write("list", std::string("{ foo; bar*; };\n"));
  dir.write("vers", std::string("V1 { global: foo; local: *; };\n"));
  for (const auto &args : accepted) {
    std::vector<std::string> all = args;
    all.insert(all.begin(), "-v");
    RunResult r = zelk(dir, all);
    // Some cases have a single argument, so the second is read for the label only when there is
    // one.
    EXPECT_EQ(r.err, "") << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.status, 0) << args[0];
  }
}

// The help text is checked by excerpts, not as a whole. Only its opening and its last line are
// tied to a position; the order of the excerpts in between is not checked.
TEST(ZelkDriver, HelpListsTheOptions) {
  ScratchDir dir;
  RunResult r = zelk(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: zelk [options] file...\nOptions:\n"
                        "  -a KEYWORD                  Shared library control for HP/UX compatibility\n",
                        0),
            0u);
  // Most excerpts begin with a newline, which ties the option to the start of a line and makes its
  // column layout part of the check. When an option's description changes, its excerpt here must
  // change with it.
  const char *lines[] = {
      "\n  -o FILE, --output FILE      Set output file name\n",
      "\n  -N, --omagic                Do not page align data, do not make text readonly\n",
      "\n  -d, -dc, -dp                ",
      "\n  -r, -i, --relocatable       Generate relocatable output\n",
      "\n  --sysroot=<DIRECTORY>       Override the default sysroot location\n",
      "\n  --unique[=SECTION]          Don't merge input [SECTION | orphan] sections\n",
      "\n  --no-as-needed              Always set DT_NEEDED for dynamic libraries mentioned on\n"
      "                                the command line\n",
      "\n  -Map FILE/DIR               Write a linker map to FILE or DIR/<outputname>.map\n",
      "\n  --hash-size=<NUMBER>        Set default hash table size close to <NUMBER>\n",
      // This target makes neither, and says so.
      "\n  -shared, -Bshareable        Create a shared library (refused: not supported for this target)\n",
      "\n  -pie, --pic-executable      Create a position independent executable (refused: not supported for this "
      "target)\n",
      "\n  -G SIZE, --gpsize SIZE      Set the small data size\n",
      "\n  --warn-textrel              Warn if outpout has DT_TEXTREL\n",
      "\n  -flto                       Ignored for CORVAN LTO option compatibility\n",
      "\n  --orphan-handling=MODE      Control how orphan sections are handled.\n",
      // Both lists go to standard output (the option tests show where).
      "\n  --print-gc-sections         List removed unused sections on standard output\n",
      "\n  -M, --print-map             Print map file on standard output\n",
      "\n  @FILE                       Read options from FILE\n",
      "\nzelk: supported emulations: elf32lriscv elf64lriscv\n",
      "\nzelk: emulation specific options:\nELF emulations:\n"
      "  --build-id[=STYLE]          Generate build ID note\n",
      "  -z globalaudit              Mark executable requiring global auditing\n"
      "  no emulation specific options.\n\nReport bugs to ",
  };
  for (const char *line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line;
  // Hidden spellings never show.
  for (const char *hidden : {"--add-needed", "--noinhibit_exec", "--sort_common", "--dll-verbose"})
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
  // Starting the backward search at size - 2 steps over the final newline, so it finds the one
  // that ends the line before last. The 15 characters after it are the length of the expected
  // text, which leaves the rest of that line unchecked.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1, 15), "Report bugs to ");
}

// A sysroot takes effect only when joined to the option by an equals sign. A root of / prints as
// nothing, and a scratch directory prints as its own path.
TEST(ZelkDriver, TargetHelpAndSysroot) {
  ScratchDir dir;
  RunResult r = zelk(dir, {"--target-help"});
  EXPECT_EQ(r.out, "  no emulation specific options.\n");
  EXPECT_EQ(r.status, 0);
  r = zelk(dir, {"--sysroot=/", "--print-sysroot"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  r = zelk(dir, {"--sysroot=" + dir.path(), "--print-sysroot"});
  EXPECT_EQ(r.out, dir.path() + "\n");
  r = zelk(dir, {"--sysroot", "/x", "-v"});
  EXPECT_EQ(r.err, "zelk: warning: --sysroot /x is ignored; use --sysroot=/x\n");
  EXPECT_EQ(r.status, 0);
  // This is the directory that was printed when joined with an equals sign; given as a separate
  // word it must not become the sysroot.
  r = zelk(dir, {"--sysroot", dir.path(), "--print-sysroot"});
  EXPECT_NE(r.out, dir.path() + "\n");
}

// The two emulations' built-in scripts differ only in the format names and the word size.
std::string script_of(const RunResult &r) {
  // The script is printed between two rules of fifty equals signs. The first is searched for from
  // the front and the closing one from the back, with the newline before it included. If only one
  // rule was printed, both searches meet it and b falls before a, so the answer is empty, which
  // callers treat as a failure.
  const std::string rule(50, '=');
  size_t a = r.out.find(rule + "\n");
  size_t b = r.out.rfind("\n" + rule + "\n");
  if (a == std::string::npos || b == std::string::npos || b <= a) return "";
  // The 51 is the opening rule and its newline. With a = 10 and b = 100 the script starts at 61
  // and is 39 characters long, ending at 99, just before the newline that leads into the closing
  // rule.
  return r.out.substr(a + 51, b - a - 51);
}

TEST(ZelkDriver, VerboseShowsTheBuiltInScript) {
  ScratchDir dir;
  RunResult r32 = zelk(dir, {"--verbose"});
  EXPECT_EQ(r32.status, 0);
  EXPECT_NE(r32.out.find("using internal linker script:\n" + std::string(50, '=') + "\n"), std::string::npos);
  std::string s32 = script_of(r32);
  ASSERT_FALSE(s32.empty()) << r32.out;
  EXPECT_EQ(s32.rfind("/* Script for -z combreloc", 0), 0u);
  for (const char *piece : {"OUTPUT_FORMAT(\"elf32-littleriscv\", \"elf32-littleriscv\",\n\t      \"elf32-littleriscv\")\n",
                            "OUTPUT_ARCH(riscv)\nENTRY(_start)\n",
                            "SEARCH_DIR(\"=/opt/tarvo-1.0.11-corvan/riscv-morvane-elf/lib\"); "
                            "SEARCH_DIR(\"=/usr/local/lib\"); SEARCH_DIR(\"=/lib\"); SEARCH_DIR(\"=/usr/lib\");\n",
                            ".rela.dyn", "__global_pointer$ = MIN(__SDATA_BEGIN__ + 0x800,",
                            ". = ALIGN(32 / 8);", "DATA_SEGMENT_ALIGN", "/DISCARD/"})
    EXPECT_NE(s32.find(piece), std::string::npos) << piece;
  // The default script is the combreloc one, which gathers relocations under .rela.dyn. The
  // separate .rela.data.rel.ro section is looked for in the -n script further down.
  EXPECT_EQ(s32.find(".rela.data.rel.ro"), std::string::npos);

  RunResult r64 = zelk(dir, {"--verbose", "-m", "elf64lriscv"});
  std::string s64 = script_of(r64);
  ASSERT_FALSE(s64.empty());
  // The 64-bit script is derived from the 32-bit one instead of being written out, so an
  // unintended difference between the two shows up. ALIGN(32 / 8), for example, must become
  // ALIGN(64 / 8). Both loops end because the replacement text never contains what is searched
  // for.
  std::string expected = s32;
  for (size_t at; (at = expected.find("elf32-littleriscv")) != std::string::npos;)
    expected.replace(at, 17, "elf64-littleriscv");
  for (size_t at; (at = expected.find("32 / 8")) != std::string::npos;) expected.replace(at, 6, "64 / 8");
  EXPECT_EQ(s64, expected);
  EXPECT_NE(r64.out.find("   elf64lriscv\n"), std::string::npos);
}

// A user's script under --verbose is shown as it is but for what no terminal should get:
// a control byte as ^X, a character that reorders the line as its bytes; a line end and a
// tab keep its layout, and a character the locale decodes stays whole, also where the
// pieces the script is read in cut it.
TEST(ZelkDriver, VerboseShowsAUsersScriptInTheShownForm) {
  // Unlike the built-in script runs, this one performs a real link, so it needs an object and a
  // script that can place its .text.
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", "\t.text\n\t.globl _start\n_start:\n\tnop\n"));
  std::string comment = "/* ";
  // The opening three characters plus 8188 letters fill offsets 0 to 8190. The two-byte character
  // added next then lies on both sides of offset 8192.
  comment.append(8191 - comment.size(), 'a');
  // "\xc3\xa9" spans bytes 8191 and 8192.
  comment += "\xc3\xa9\t\x01 \xe2\x80\xae */\n";
  const std::string body = "SECTIONS { .text : { *(.text) } }\n";
  dir.write("s.ld", comment + body);
  // The locale is set for this run because whether a character is kept whole depends on the locale
  // decoding it; under another one the accented letter could be shown as bytes.
  RunResult r = zelk(dir, {"--verbose", "-T", "s.ld", "-o", "x", "exit.o"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first 8193 bytes are the padding and both bytes of the accented letter, expected
  // unchanged. After them the tab stays, byte 1 becomes ^A, and the three bytes of the reordering
  // character are each shown in hexadecimal.
  const std::string shown = comment.substr(0, 8193) + "\t^A <E2><80><AE> */\n" + body;
  EXPECT_NE(r.out.find("using external linker script:\n" + std::string(50, '=') + "\n" + shown + "\n" +
                       std::string(50, '=') + "\n"),
            std::string::npos)
      << r.out.substr(0, 200);
}

// No inputs are given, and only the script on standard output is examined, not the status. This
// also keeps the warnings for the ignored -z keywords out of the comparison, since they go to
// standard error.
TEST(ZelkDriver, EachLinkKindChoosesItsScript) {
  struct script_case {
    std::vector<std::string> args;
    const char *first_line;
    bool data_segment;
  } cases[] = {
      {{"-r"}, "/* Script for -r:", false},
      {{"-Ur"}, "/* Script for -Ur:", false},
      {{"-N"}, "/* Script for -N:", false},
      {{"-n"}, "/* Script for -n:", true},
      {{"-z", "relro", "-z", "combreloc"}, "/* Script for -z combreloc", true},
  };
  for (const script_case &c : cases) {
    ScratchDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--verbose");
    std::string s = script_of(zelk(dir, args));
    EXPECT_EQ(s.rfind(c.first_line, 0), 0u) << c.first_line;
    // Compares presence with the flag, so a script that wrongly gains the data segment fails just
    // as one that loses it does.
    EXPECT_EQ(s.find("DATA_SEGMENT_END") != std::string::npos, c.data_segment) << c.first_line;
  }
  ScratchDir dir;
  std::string r = script_of(zelk(dir, {"--verbose", "-r"}));
  // In the relocatable script .text is placed at address 0, and no entry point is named.
  EXPECT_NE(r.find("  .text           0 :\n  {\n    *(.text .stub)\n    *(.gnu.warning)\n  }\n"), std::string::npos);
  EXPECT_NE(r.find("  .gnu.build.attributes : {"), std::string::npos);
  EXPECT_EQ(r.find("ENTRY"), std::string::npos);
  std::string ur = script_of(zelk(dir, {"--verbose", "-Ur"}));
  EXPECT_NE(ur.find("    *(.data)\n    SORT(CONSTRUCTORS)\n"), std::string::npos);
  std::string n = script_of(zelk(dir, {"--verbose", "-n"}));
  EXPECT_NE(n.find(".rela.data.rel.ro"), std::string::npos);
  std::string big_n = script_of(zelk(dir, {"--verbose", "-N"}));
  // Wider than the check in the loop: the shorter text also rules out DATA_SEGMENT_ALIGN, not only
  // DATA_SEGMENT_END.
  EXPECT_EQ(big_n.find("DATA_SEGMENT"), std::string::npos);
}

TEST(ZelkDriver, OptionsOfPartsNotBuiltSayTheyAreNotAvailable) {
  // Whichever of these this build lacks must stop with the one message, before any output.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--plugin", "x.so"}, {"-plugin-opt", "x"}, {"--print-memory-usage"}, {"--build-id"}}) {
    ScratchDir dir;
    std::vector<std::string> all = args;
    all.push_back("a.o");
    RunResult r = zelk(dir, all);
    // An option that this build does support produces some other result, and the case is skipped
    // without further checks. The test therefore passes whichever of these parts are built in.
    if (r.err.find("is not available in this build") == std::string::npos) continue;
    EXPECT_EQ(r.err, "zelk: " + args[0] + " is not available in this build\n");
    EXPECT_EQ(r.status, 1);
    // The directory must still be empty, which shows that the refusal came before an output file
    // was created.
    EXPECT_EQ(zelk_tests::directory_entries(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
