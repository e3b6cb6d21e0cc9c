// quirnel on generated objects: exact standard output, standard error and
// exit status for the command line, the per-file driver and the displays.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_runner.h"
#include "quirnel_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace quirnel_fixtures;

// The scratch folder goes along with each run, and the tests name their files without a path, so
// headings and messages can be compared with plain names such as t.o.
RunResult quirnel(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(QUIRNEL_PATH, args, dir.path(), "quirnel");
}

// The count must not be negative: the cast would turn it into a huge length and the string
// constructor would throw.
std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Kept apart from the optional part because a run without an action prints this half alone. It is
// compared byte for byte, so a change to the program's help text has to be made here too.
const std::string kMandatoryUsage =
    "Usage: quirnel <option(s)> <file(s)>\n"
    " Display information from object <file(s)>.\n"
    " At least one of the following switches must be given:\n"
    "  -a, --archive-headers    Display archive header information\n"
    "  -f, --file-headers       Display the contents of the overall file header\n"
    "  -p, --private-headers    Display object format specific file header contents\n"
    "  -P, --private=OPT,OPT... Display object format specific contents\n"
    "  -h, --[section-]headers  Display the contents of the section headers\n"
    "  -x, --all-headers        Display the contents of all headers\n"
    "  -d, --disassemble        Display assembler contents of executable sections\n"
    "  -D, --disassemble-all    Display assembler contents of all sections\n"
    "      --disassemble=<sym>  Display assembler contents from <sym>\n"
    "  -S, --source             Intermix source code with disassembly\n"
    "      --source-comment[=<txt>] Prefix lines of source code with <txt>\n"
    "  -s, --full-contents      Display the full contents of all sections requested\n"
    "  -g, --debugging          Display debug information in object file\n"
    "  -e, --debugging-tags     Display debug information using ctags style\n"
    "  -G, --stabs              Display (in raw form) any STABS info in the file\n"
    "  -W[lLiaprmfFsoORtUuTgAckK] or\n"
    "  --dwarf[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n"
    "          =frames-interp,=str,=str-offsets,=loc,=Ranges,=pubtypes,\n"
    "          =gdb_index,=trace_info,=trace_abbrev,=trace_aranges,\n"
    "          =addr,=cu_index,=links,=follow-links]\n"
    "                           Display DWARF info in the file\n"
    "  --ctf=SECTION            Display CTF info from SECTION\n"
    "  -t, --syms               Display the contents of the symbol table(s)\n"
    "  -T, --dynamic-syms       Display the contents of the dynamic symbol table\n"
    "  -r, --reloc              Display the relocation entries in the file\n"
    "  -R, --dynamic-reloc      Display the dynamic relocation entries in the file\n"
    "  @<file>                  Read options from <file>\n"
    "  -v, --version            Display this program's version number\n"
    "  -i, --info               List object formats and architectures supported\n"
    "  -H, --help               Display this information\n";

// Starts with a newline, so that appending it to kMandatoryUsage leaves one blank line between the
// halves. It also ends with a blank line, after which -H goes on with the supported targets.
const std::string kOptionalUsage =
    "\n The following switches are optional:\n"
    "  -b, --target=VEXANAME          Specify the target object format as VEXANAME\n"
    "  -m, --architecture=MACHINE     Specify the target architecture as MACHINE\n"
    "  -j, --section=NAME             Only display information for section NAME\n"
    "  -M, --disassembler-options=OPT Pass text OPT on to the disassembler\n"
    "  -EB --endian=big               Assume big endian format when disassembling\n"
    "  -EL --endian=little            Assume little endian format when disassembling\n"
    "      --file-start-context       Include context from start of file (with -S)\n"
    "  -I, --include=DIR              Add DIR to search list for source files\n"
    "  -l, --line-numbers             Include line numbers and filenames in output\n"
    "  -F, --file-offsets             Include file offsets when displaying information\n"
    "  -C, --demangle[=STYLE]         Decode mangled/processed symbol names\n"
    "                                  The STYLE, if specified, can be `auto', `gnu-v3',\n"
    "                                  `java', `gnat', `dlang' or `rust'; `none' turns\n"
    "                                  demangling off\n"
    "      --recurse-limit            Enable a limit on recursion whilst demangling.  [Default]\n"
    "      --no-recurse-limit         Disable a limit on recursion whilst demangling\n"
    "  -w, --wide                     Format output for more than 80 columns\n"
    "  -z, --disassemble-zeroes       Do not skip blocks of zeroes when disassembling\n"
    "      --start-address=ADDR       Only process data whose address is >= ADDR\n"
    "      --stop-address=ADDR        Only process data whose address is < ADDR\n"
    "      --no-addresses             Do not print address alongside disassembly\n"
    "      --prefix-addresses         Print complete address alongside disassembly\n"
    "      --[no-]show-raw-insn       Display hex alongside symbolic disassembly\n"
    "      --insn-width=WIDTH         Display WIDTH bytes on a single line for -d\n"
    "      --adjust-vma=OFFSET        Add OFFSET to all displayed section addresses\n"
    "      --special-syms             Include special symbols in symbol dumps\n"
    "      --inlines                  Print all inlines for source line (with -l)\n"
    "      --prefix=PREFIX            Add PREFIX to absolute paths for -S\n"
    "      --prefix-strip=LEVEL       Strip initial directory names for -S\n"
    "      --dwarf-depth=N        Do not display DIEs at depth N or greater\n"
    "      --dwarf-start=N        Display DIEs starting with N, at the same depth\n"
    "                             or deeper\n"
    "      --dwarf-check          Make additional dwarf internal consistency checks.\n"
    "      --ctf-parent=SECTION     Use SECTION as the CTF parent\n"
    "      --visualize-jumps          Visualize jumps by drawing ASCII art lines\n"
    "      --visualize-jumps=color    Use colors in the ASCII art\n"
    "      --visualize-jumps=extended-color   Use extended 8-bit color codes\n"
    "      --visualize-jumps=off      Disable jump visualization\n"
    "\n";

// ---- Command line ----

TEST(QuirnelCommandLine, NoActionGivesMandatoryUsageAndStatus2) {
  ScratchDir dir;
  RunResult r = quirnel(dir, {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kMandatoryUsage);
  EXPECT_EQ(r.status, 2);
  // A modifier alone is no action either.
  r = quirnel(dir, {"-w", "x.o"});
  // x.o was never written. Getting the usage text and status 2 here shows that the check for an
  // action comes before a file is opened; a missing file would give its own message and status 1.
  EXPECT_EQ(r.err, kMandatoryUsage);
  EXPECT_EQ(r.status, 2);
}

TEST(QuirnelCommandLine, HelpPrintsFullUsageOnStdout) {
  ScratchDir dir;
  RunResult r = quirnel(dir, {"-H"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string head = kMandatoryUsage + kOptionalUsage;
  // This has to be an ASSERT: the substr(head.size()) below throws when the output is shorter than
  // the usage text, so the test must stop first.
  ASSERT_GE(r.out.size(), head.size());
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  std::string rest = r.out.substr(head.size());
  // rfind with position 0 can match only at the very start, which makes it a prefix test. The
  // lists that follow are searched for single entries and not compared whole, so further targets
  // or architectures do not break the test.
  EXPECT_EQ(rest.rfind("quirnel: supported targets:", 0), 0u) << rest;
  EXPECT_NE(rest.find(" elf32-littleriscv"), std::string::npos);
  EXPECT_NE(rest.find("\nquirnel: supported architectures:"), std::string::npos);
  EXPECT_NE(rest.find(" riscv"), std::string::npos);
  const std::string tail = "Report bugs to <bugs@tolmer.invalid>.\n";
  // Without this stop a short text would make the unsigned subtraction below wrap round, and
  // substr would throw for a position past the end.
  ASSERT_GE(rest.size(), tail.size());
  EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
}

TEST(QuirnelCommandLine, UnknownOptionGivesFullUsageOnStderrAndStatus1) {
  ScratchDir dir;
  RunResult r = quirnel(dir, {"--no-such-option"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  const std::string first = "quirnel: unrecognized option `--no-such-option'\n";
  // Compares the message and the mandatory usage as one piece, so nothing may stand between them.
  // No size check is needed first, since substr from 0 just returns less when the text is short
  // and the comparison then fails.
  EXPECT_EQ(r.err.substr(0, first.size() + kMandatoryUsage.size()), first + kMandatoryUsage);
  EXPECT_NE(r.err.find(kOptionalUsage), std::string::npos);
  // The closing line about bugs belongs to -H only; usage printed because of an error ends without
  // it.
  EXPECT_EQ(r.err.find("Report bugs"), std::string::npos);
}

TEST(QuirnelCommandLine, VersionWinsOverFilesAndActions) {
  ScratchDir dir;
  // The first element spells out its type because a bare braced list gives auto nothing to deduce
  // from; the other two are then converted to that type. Two of the three name a file that does
  // not exist, and one adds -h, yet neither may cause a message.
  for (auto args : {std::vector<std::string>{"-v"}, {"-V", "-h", "nosuch.o"}, {"--version", "nosuch.o"}}) {
    RunResult r = quirnel(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Takes the first line with its newline. If there were no newline at all, npos + 1 wraps to 0,
    // the piece is empty and the comparison fails as it should.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "Tolmer quirnel (tarvo-v1.0.11) 2.35\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  }
}

TEST(QuirnelCommandLine, MissingFileIsReported) {
  ScratchDir dir;
  RunResult r = quirnel(dir, {"-d", "nosuch.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quirnel: 'nosuch.o': No such file\n");
  EXPECT_EQ(r.status, 1);
}

TEST(QuirnelCommandLine, NoFileMeansAOut) {
  ScratchDir dir;
  RunResult r = quirnel(dir, {"-f"});
  // The default name a.out is looked up in the scratch folder, which is empty, so the message
  // itself reveals which name was chosen.
  EXPECT_EQ(r.err, "quirnel: 'a.out': No such file\n");
  EXPECT_EQ(r.status, 1);
}

TEST(QuirnelCommandLine, BadAddressNumbersAreFatal) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // Each case pairs a command line with its whole standard error. 0x10 and 16 are the same number,
  // so the first address pair is an empty window, which is refused like a reversed one. The
  // wording follows the option that comes last: a stop given second is told it should be after the
  // start, a start given second that it should be before the end. An empty value for --adjust-vma
  // is a bad number too, so that message ends in a space.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--start-address=12z", "-h", "t.o"}, "quirnel: --start-address: bad number: 12z\n"},
      {{"--stop-address", "0xg", "-h", "t.o"}, "quirnel: --stop-address: bad number: 0xg\n"},
      {{"--adjust-vma=", "-h", "t.o"}, "quirnel: --adjust-vma: bad number: \n"},
      {{"--start-address=0x10", "--stop-address=16", "-h", "t.o"},
       "quirnel: error: the stop address should be after the start address\n"},
      {{"--stop-address=0x10", "--start-address=0x20", "-h", "t.o"},
       "quirnel: error: the start address should be before the end address\n"},
      {{"--insn-width=0", "-h", "t.o"}, "quirnel: error: instruction width must be positive\n"},
      {{"--prefix-strip=-1", "-h", "t.o"}, "quirnel: error: prefix strip must be non-negative\n"},
      {{"--demangle=klingon", "-h", "t.o"}, "quirnel: unknown demangling style `klingon'\n"},
  };
  for (const Case& c : cases) {
    RunResult r = quirnel(dir, c.args);
    // t.o exists and -h is given, so an empty standard output shows that the run ended while
    // reading options, before the file was displayed.
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(QuirnelCommandLine, AddressesAcceptHexOctalAndDecimal) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // All three name the same window [4, 8) of .text; -s shows its second word.
  for (auto start : {"--start-address=0x4", "--start-address=04", "--start-address=4"}) {
    RunResult r = quirnel(dir, {start, "--stop-address=8", "-s", "-j", ".text", "t.o"});
    EXPECT_EQ(r.status, 0) << start;
    // A full row holds four groups of eight digits, each followed by a space. Only one group is in
    // the window, so the three others leave 3 * 9 = 27 blanks. The character column is 16 wide:
    // 0x67 is g, the other three bytes become dots, and 12 blanks fill the rest.
    EXPECT_EQ(r.out,
              "\nt.o:     file format elf32-littleriscv\n\n"
              "Contents of section .text:\n"
              " 0004 67800000 " + spaces(27) + " g..." + spaces(12) + "\n");
  }
}

TEST(QuirnelCommandLine, BadEndianWordsEndWithUsage) {
  ScratchDir dir;
  RunResult r = quirnel(dir, {"--endian=middle", "-h", "x.o"});
  EXPECT_EQ(r.status, 1);
  // Only the first line is compared here; the usage text follows it, and the search below for the
  // optional half shows that it is the full one.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "quirnel: unrecognized --endian type `middle'\n");
  EXPECT_NE(r.err.find(kOptionalUsage), std::string::npos);
  r = quirnel(dir, {"-EX", "-h", "x.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "quirnel: unrecognized -E option: cause of error unknown\n");
  // Accepted words go on to the file.
  for (auto word : {"--endian=", "--endian=l", "--endian=big", "-EB", "-EL"}) {
    // x.o does not exist, so its message is the sign that the word was accepted and option reading
    // went on. An empty word and the abbreviation l are among the accepted ones. Comparing the
    // whole of standard error also rules out any usage text.
    r = quirnel(dir, {word, "-h", "x.o"});
    EXPECT_EQ(r.err, "quirnel: 'x.o': No such file\n") << word;
  }
}

TEST(QuirnelCommandLine, ResponseFilesAreExpanded) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // The first line holds two words and the second one, so blanks as well as newlines have to
  // separate the options read from the file.
  dir.write("opts", std::string("-j .bss\n-h\n"));
  RunResult r = quirnel(dir, {"@opts", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The row keeps the number 2 although it is the only one shown: the index counts the sections of
  // the file, not the rows printed.
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "Sections:\n"
            "Idx Name          Size      VMA       LMA       File off  Algn\n"
            "  2 .bss          00000010  00000000  00000000  00000050  2**2\n" +
                spaces(18) + "ALLOC\n");
}

TEST(QuirnelCommandLine, UnknownVisualizeWordSetsStatus) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"--visualize-jumps=sparkly", "-f", "t.o"});
  // Unlike a bad --endian word, this one does not end the run. The message is given and status 1
  // is kept, but the file header asked for with -f is still displayed, as the last check shows.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "quirnel: unrecognized argument to --visualize-option: cause of error unknown\n");
  EXPECT_NE(r.out.find("architecture: "), std::string::npos);
}

TEST(QuirnelCommandLine, FormatMatrixReadsNoFile) {
  ScratchDir dir;
  // Runs -i with the given line width in the environment. The missing file is named each time, so
  // a clean standard error and status 0 show that it is never opened.
  auto run = [&](const char* columns) {
    return program_tests::run_program(QUIRNEL_PATH, {"-i", "nosuch.o"}, dir.path(), "quirnel",
                                      {std::string("COLUMNS=") + columns});
  };
  RunResult r = run("80");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string head =
      "VEXA header file version (tarvo-v1.0.11) 2.35\n"
      "elf32-littleriscv\n"
      " (header little endian, data little endian)\n"
      "  riscv\n"
      "elf64-littleriscv\n"
      " (header little endian, data little endian)\n"
      "  riscv\n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  // The table: the first group holds the rows that fit 80 columns after the
  // 8-character architecture column ("UNKNOWN!" is the longest name).
  EXPECT_NE(r.out.find("\n\n         elf32-littleriscv elf64-littleriscv "), std::string::npos) << r.out;
  // Architecture names are right-aligned in the 8-character column: riscv has five letters, so
  // three blanks come first. The heading row above has 8 blanks for that column and one as
  // separator, which puts the target names in line.
  EXPECT_NE(r.out.find("\n   riscv elf32-littleriscv elf64-littleriscv "), std::string::npos) << r.out;
  // Narrower lines make more groups; 0 stands for the default of 80.
  auto groups = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n') ; };
  EXPECT_GT(groups(run("40").out), groups(r.out));
  EXPECT_LT(groups(run("200").out), groups(r.out));
  EXPECT_EQ(run("0").out, r.out);
}

// The table is built in a scratch file in the temporary folder: a folder that cannot take
// it fails the run, naming the folder from the environment with its control bytes shown.
TEST(QuirnelCommandLine, FormatMatrixNamesATemporaryFolderItCannotUse) {
  ScratchDir dir;
  // The folder name carries an escape and a bell character, which would reach the terminal as a
  // control sequence if printed raw. The folder is never created, so making the scratch file in it
  // has to fail.
  RunResult r = program_tests::run_program(QUIRNEL_PATH, {"-i"}, dir.path(), "quirnel",
                                           {"TMPDIR=" + dir.path() + "/no\x1b]0;X\x07such"});
  EXPECT_EQ(r.status, 1);
  // A control byte is shown as a caret and the character 64 places higher: 0x1b becomes ^[ and
  // 0x07 becomes ^G. The message has no program name in front, and a slash is added after the
  // folder.
  EXPECT_EQ(r.err,
            "Cannot create temporary file in " + dir.path() + "/no^[]0;X^Gsuch/: No such file or directory\n");
}

// ---- Per-file driver ----

// Nothing else would say why the run fails.
TEST(QuirnelDriver, EmptyFileIsNamedAsEmptyWithStatus1) {
  ScratchDir dir;
  dir.write("empty.o", std::string());
  RunResult r = quirnel(dir, {"-h", "empty.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quirnel: Error: the input file 'empty.o' is empty\n");
  EXPECT_EQ(r.status, 1);
}

TEST(QuirnelDriver, DirectoryAndUnrecognisedFilesAreReported) {
  ScratchDir dir;
  dir.write("junk.o", std::string("this is not an object file at all\n"));
  mkdir((dir.path() + "/sub").c_str(), 0755);
  RunResult r = quirnel(dir, {"-h", "sub", "junk.o"});
  EXPECT_EQ(r.out, "");
  // The two refusals are worded differently, and the first does not stop the run: junk.o is still
  // tried after the folder. Neither file gets a heading on standard output.
  EXPECT_EQ(r.err,
            "quirnel: Error: 'sub' is a directory\n"
            "quirnel: junk.o: file format not recognized\n");
  EXPECT_EQ(r.status, 1);
}

TEST(QuirnelDriver, FileFormatLineAndOtherFilesGoOn) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  dir.write("b.o", small_object(64));
  // The missing file stands between two good ones, so the test shows both that the run goes on to
  // b.o and that b.o's success does not reset the status to 0.
  RunResult r = quirnel(dir, {"-f", "a.o", "nosuch.o", "b.o"});
  EXPECT_EQ(r.err, "quirnel: 'nosuch.o': No such file\n");
  EXPECT_EQ(r.status, 1);
  // The flags are a sum: HAS_RELOC is 0x01 and HAS_SYMS 0x10, giving 0x11. With -f the header
  // follows the file-format line directly, without the blank line that the other displays have
  // there. The start address has 8 digits for a 32-bit file and 16 for a 64-bit one.
  EXPECT_EQ(r.out,
            "\na.o:     file format elf32-littleriscv\n"
            "architecture: riscv:rv32, flags 0x00000011:\n"
            "HAS_RELOC, HAS_SYMS\n"
            "start address 0x00000000\n"
            "\n"
            "\nb.o:     file format elf64-littleriscv\n"
            "architecture: riscv:rv64, flags 0x00000011:\n"
            "HAS_RELOC, HAS_SYMS\n"
            "start address 0x0000000000000000\n"
            "\n");
}

TEST(QuirnelDriver, ArchiveMembersWithTheirHeaderLines) {
  ScratchDir dir;
  // After the name and data come the time, user, group and mode, as the expected header lines
  // show. The second name has 27 characters, more than the 16-byte name field of an archive
  // header, so it also covers the storage of long names.
  Member a{"a.o", small_object(32), 0, 0, 0, 0100644};
  Member b{"a-rather-long-member-name.o", small_object(64), 86400 * 365, 1000, 100, 0100750};
  dir.write("lib.a", build_archive({a, b}));
  RunResult r = quirnel(dir, {"-a", "lib.a"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The size is right-aligned in six columns.
  auto size6 = [](std::size_t n) {
    std::string t = std::to_string(n);
    return spaces(static_cast<int>(6 - t.size())) + t;
  };
  // Mode 0100750 prints as rwxr-x---, with nothing for the file type bits. 86400 * 365 seconds are
  // exactly the 365 days of 1970, hence Jan 1 1971; the times are expected in UTC.
  EXPECT_EQ(r.out,
            "In archive lib.a:\n"
            "\na.o:     file format elf32-littleriscv\n"
            "rw-r--r-- 0/0 " + size6(a.data.size()) + " Jan  1 00:00 1970 a.o\n"
            "\n"
            "\na-rather-long-member-name.o:     file format elf64-littleriscv\n"
            "rwxr-x--- 1000/100 " + size6(b.data.size()) + " Jan  1 00:00 1971 a-rather-long-member-name.o\n"
            "\n");
}

TEST(QuirnelDriver, ArchiveWithAMemberThatIsNoObject) {
  ScratchDir dir;
  dir.write("lib.a", build_archive({{"notes.txt", text_bytes("plain text\n")}, {"a.o", small_object(32)}}));
  RunResult r = quirnel(dir, {"-f", "lib.a"});
  // A message about a member names its archive too.
  EXPECT_EQ(r.err, "quirnel: lib.a(notes.txt): file format not recognized\n");
  EXPECT_EQ(r.status, 1);
  // The first 18 characters are the archive line and the next 26 the start of a.o's heading. Since
  // they must adjoin, the member that is no object leaves no trace on standard output.
  EXPECT_EQ(r.out.substr(0, 44), "In archive lib.a:\n\na.o:     file format elf3");
  r = quirnel(dir, {"-T", "lib.a"});
  // This time both members are reported: the first because it is no object, the second because it
  // is one but has no dynamic symbols to show. A refused member does not keep the next from being
  // read.
  EXPECT_EQ(r.err,
            "quirnel: lib.a(notes.txt): file format not recognized\n"
            "quirnel: lib.a(a.o): not a dynamic object\n");
  EXPECT_EQ(r.status, 1);
}

TEST(QuirnelDriver, ArchiveHeaderOfAPlainFileIsItsName) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-a", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // For a file that is no archive there is no mode, owner or date to print, so the header line is
  // reduced to the bare name, straight below the file-format line.
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\nt.o\n\n");
}

TEST(QuirnelDriver, PrivateOptionsAreNotSupported) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-P", "x", "t.o"});
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\n");
  EXPECT_EQ(r.err, "quirnel: option -P/--private not supported by this file\n");
  // Only a message: the exit status stays what the rest of the run made it.
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDriver, IncompletePrivateHeadersAreAWarningOnly) {
  ScratchDir dir;
  // A .dynamic of 8 bytes holds no whole 16-byte entry of a 64-bit file: the private headers
  // stop at their heading.
  ElfBuilder b(64);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00000013}), 0, 4);
  b.add_section(".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, Bytes(8, 0), 0, 8);
  dir.write("d.o", b.build());
  RunResult r = quirnel(dir, {"-p", "d.o"});
  EXPECT_EQ(r.out, "\nd.o:     file format elf64-littleriscv\n\nDynamic Section:\n\n");
  // Only the fixed beginning is compared; the reason after the colon is left open. The heading has
  // already gone to standard output by then, and the status stays 0 below.
  EXPECT_EQ(r.err.rfind("quirnel: warning: private headers incomplete: ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(QuirnelDriver, DebuggingDisplaysOfAnObjectWithoutStabs) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // No stabs: -G finds no pair, and -g, with -W given, adds nothing.
  RunResult r = quirnel(dir, {"-g", "-G", "-W", "t.o"});
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // -e suppresses the file-format heading and its blank line; the DWARF
  // display it falls back to finds no sections.
  r = quirnel(dir, {"-e", "t.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---- Section headers ----

const std::string kHeaders32 =
    "Sections:\n"
    "Idx Name          Size      VMA       LMA       File off  Algn\n"
    "  0 .text         00000008  00000000  00000000  00000034  2**2\n"
    "                  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
    "  1 .data         00000014  00000000  00000000  0000003c  2**2\n"
    "                  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
    "  2 .bss          00000010  00000000  00000000  00000050  2**2\n"
    "                  ALLOC\n";

TEST(QuirnelHeaders, SectionTable32) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-h", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\n" + kHeaders32);
}

// The 64-bit ELF header has 64 bytes, so the offsets start at 0x40 where the 32-bit table has
// 0x34. Sizes and file offsets keep 8 digits; only the two address columns grow to 16.
TEST(QuirnelHeaders, SectionTable64AndWide) {
  ScratchDir dir;
  dir.write("t.o", small_object(64));
  RunResult r = quirnel(dir, {"--section-headers", "t.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf64-littleriscv\n\n"
            "Sections:\n"
            "Idx Name          Size      VMA               LMA               File off  Algn\n"
            "  0 .text         00000008  0000000000000000  0000000000000000  00000040  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
            "  1 .data         00000014  0000000000000000  0000000000000000  00000048  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
            "  2 .bss          00000010  0000000000000000  0000000000000000  0000005c  2**2\n"
            "                  ALLOC\n");
  // -w: the flags join the row and the name column takes the longest name.
  r = quirnel(dir, {"-h", "-w", "t.o"});
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf64-littleriscv\n\n"
            "Sections:\n"
            "Idx Name  Size      VMA               LMA               File off  Algn  Flags\n"
            "  0 .text 00000008  0000000000000000  0000000000000000  00000040  2**2  "
            "CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
            "  1 .data 00000014  0000000000000000  0000000000000000  00000048  2**2  "
            "CONTENTS, ALLOC, LOAD, RELOC, DATA\n"
            "  2 .bss  00000010  0000000000000000  0000000000000000  0000005c  2**2  ALLOC\n");
}

TEST(QuirnelHeaders, WideNameColumnAndEscapedNames) {
  ScratchDir dir;
  ElfBuilder b(32);
  b.add_section(".text.a_long_name", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x13}), 0, 4);
  // The name holds a real tab, shown as ^I, so 8 characters take 9 columns. The column width has
  // to be measured on the shown form, or the numbers after such a name would be out of line.
  b.add_section("tab\there", SHT_PROGBITS, 0, text_bytes("x"), 0, 1);
  dir.write("n.o", b.build());
  RunResult r = quirnel(dir, {"-h", "-w", "n.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nn.o:     file format elf32-littleriscv\n\n"
            "Sections:\n"
            "Idx Name              Size      VMA       LMA       File off  Algn  Flags\n"
            "  0 .text.a_long_name 00000004  00000000  00000000  00000034  2**2  "
            "CONTENTS, ALLOC, LOAD, READONLY, CODE\n"
            "  1 tab^Ihere         00000001  00000000  00000000  00000038  2**0  CONTENTS, READONLY\n");
  // With -j the column is sized by the selected section alone.
  r = quirnel(dir, {"-h", "-w", "-j", "tab\there", "n.o"});
  EXPECT_EQ(r.out,
            "\nn.o:     file format elf32-littleriscv\n\n"
            "Sections:\n"
            "Idx Name      Size      VMA       LMA       File off  Algn  Flags\n"
            "  1 tab^Ihere 00000001  00000000  00000000  00000038  2**0  CONTENTS, READONLY\n");
}

TEST(QuirnelHeaders, ControlCharactersInFileAndSectionNames) {
  // The delete character shows as ^? (its code plus 64 would be the byte
  // 0xbf, no character by itself), and a byte that starts no character in
  // escaped form.
  ScratchDir dir;
  ElfBuilder b(32);
  // Both names take five columns once escaped, del^? and h<FF>, and the expected heading is spaced
  // for five. With one byte of data each and an alignment of 1, the sections sit at 0x34 and 0x35.
  b.add_section("del\x7f", SHT_PROGBITS, 0, text_bytes("x"), 0, 1);
  b.add_section("h\xff", SHT_PROGBITS, 0, text_bytes("y"), 0, 1);
  dir.write("t\x01.o", b.build());
  RunResult r = quirnel(dir, {"-h", "-w", "t\x01.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nt^A.o:     file format elf32-littleriscv\n\n"
            "Sections:\n"
            "Idx Name  Size      VMA       LMA       File off  Algn  Flags\n"
            "  0 del^? 00000001  00000000  00000000  00000034  2**0  CONTENTS, READONLY\n"
            "  1 h<FF> 00000001  00000000  00000000  00000035  2**0  CONTENTS, READONLY\n");
}

TEST(QuirnelSymbols, NamesNeverWriteBytesThatAreNoCharacter) {
  ScratchDir dir;
  ElfBuilder b(32);
  // add_section returns the index of the new section. The symbol needs it to say where it is
  // defined, in a field of 16 bits, hence the narrowing.
  std::uint16_t data = static_cast<std::uint16_t>(b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
                                                                 text_bytes("abcd"), 0, 1));
  // Three kinds of byte in one name: 0x0e is a control character, shown as ^N; 0xf3 begins a
  // four-byte UTF-8 character but no valid continuation follows; 0xff never occurs in UTF-8. The
  // last two must each be written as their hex value in angle brackets.
  b.add_symbol({"s\x0e\xf3\xff", 0, 4, STB_GLOBAL, STT_OBJECT, data});
  dir.write("t.o", b.build());
  RunResult r = quirnel(dir, {"-t", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "SYMBOL TABLE:\n"
            "00000000 g     O .data\t00000004 s^N<F3><FF>\n"
            "\n\n");
}

TEST(QuirnelHeaders, ExecutableWithProgramHeaders) {
  ScratchDir dir;
  dir.write("prog", small_executable());
  RunResult r = quirnel(dir, {"-h", "prog"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Each address here is 0x10000 plus the file offset, for instance 0x100b0 for .text at 0xb0.
  // Linked code has its relocations resolved, so RELOC is missing from the flags.
  EXPECT_EQ(r.out,
            "\nprog:     file format elf64-littleriscv\n\n"
            "Sections:\n"
            "Idx Name          Size      VMA               LMA               File off  Algn\n"
            "  0 .text         00000008  00000000000100b0  00000000000100b0  000000b0  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, READONLY, CODE\n"
            "  1 .data         00000014  00000000000100b8  00000000000100b8  000000b8  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, DATA\n");
  r = quirnel(dir, {"-f", "prog"});
  // 0x112 is the sum of EXEC_P 0x002, HAS_SYMS 0x010 and D_PAGED 0x100. The start address is that
  // of .text.
  EXPECT_EQ(r.out,
            "\nprog:     file format elf64-littleriscv\n"
            "architecture: riscv:rv64, flags 0x00000112:\n"
            "EXEC_P, HAS_SYMS, D_PAGED\n"
            "start address 0x00000000000100b0\n"
            "\n");
  // An executable has no relocations: --adjust-vma moves the VMA only.
  r = quirnel(dir, {"-h", "--adjust-vma=0x1000", "-j", ".text", "prog"});
  EXPECT_EQ(r.out,
            "\nprog:     file format elf64-littleriscv\n\n"
            "Sections:\n"
            "Idx Name          Size      VMA               LMA               File off  Algn\n"
            "  0 .text         00000008  00000000000110b0  00000000000100b0  000000b0  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, READONLY, CODE\n");
}

TEST(QuirnelHeaders, AdjustVmaOnRelocatableMovesBoth) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // The counterpart of the executable above: for a file with relocations the offset is added to
  // both columns, so VMA and LMA go from 0 to 0x1000 together. The file offset stays at 0x3c.
  RunResult r = quirnel(dir, {"-h", "--adjust-vma=0x1000", "-j", ".data", "t.o"});
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "Sections:\n"
            "Idx Name          Size      VMA       LMA       File off  Algn\n"
            "  1 .data         00000014  00001000  00001000  0000003c  2**2\n"
            "                  CONTENTS, ALLOC, LOAD, RELOC, DATA\n");
}

// Text image formats written by hand: two nops (13 00 00 00 twice) at address 0.
std::string srec_checksummed(const std::string &body) {  // count, address and data digits
  unsigned sum = 0;
  // Reads the digits two at a time as bytes. A digit left over at the end is ignored, and a
  // character that is no hex digit first in a pair makes stoul throw.
  for (size_t i = 0; i + 1 < body.size(); i += 2) sum += static_cast<unsigned>(std::stoul(body.substr(i, 2), nullptr, 16));
  char tail[3];
  // The checksum is the complement of the low byte of the sum. For the data record below, 0x0B +
  // 0x13 + 0x13 = 0x31 and 0xff - 0x31 gives CE; for the end record 0x03 gives FC. The mask keeps
  // the value to two digits, which fit the buffer with its terminator.
  std::snprintf(tail, sizeof tail, "%02X", 0xffu - (sum & 0xffu));
  return body + tail;
}

// Builds one record: a percent sign, two length digits, the type, two checksum digits and the
// payload. The checksum covers everything but the percent sign, itself and the newline.
std::string tekhex_record(char type, const std::string &payload) {
  // The checksum adds up a weight per character, not byte values: digits 0 to 9, capitals 10 to
  // 35, four punctuation marks 36 to 39, small letters 40 to 65. Other characters count as 0, so
  // payloads should stay within this set.
  auto weight = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 40);
    return c == '$' ? 36 : c == '%' ? 37 : c == '.' ? 38 : c == '_' ? 39 : 0;
  };
  char length[3];
  // The 5 stands for the length, type and checksum characters, which the length includes; the
  // percent sign is not counted. The data record below has 18 payload characters, so its length is
  // 23, written 17 in hex. Payloads may have at most 250 characters, since a third hex digit would
  // be cut off by the buffer.
  std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(payload.size() + 5));
  unsigned sum = weight(length[0]) + weight(length[1]) + weight(type);
  for (char c : payload) sum += weight(c);
  char check[3];
  std::snprintf(check, sizeof check, "%02X", sum & 0xffu);
  return std::string("%") + length + type + check + payload + "\n";
}

// --adjust-vma moves what is shown, not where a reader finds the bytes: every image format
// shows the same bytes at the shifted address.
TEST(QuirnelHeaders, AdjustVmaOnImageFormatsShowsTheBytes) {
  // The count 0B covers 2 address bytes, 8 data bytes and the checksum, 11 in total. The S9 record
  // ends the file and has only an address, so its count is 03.
  const std::string srec = "S1" + srec_checksummed("0B00001300000013000000") + "\nS9" + srec_checksummed("030000") + "\n";
  // The same eight bytes at address 0 in five formats. The binary text needs its explicit length,
  // because the string would otherwise end at the first zero byte. The ihex checksum is a two's
  // complement, unlike srec's: 08 + 13 + 13 is 2E in hex, and 100 - 2E gives D2. In tekhex a
  // number is preceded by its digit count, so 10 means 0 and 18 means 8.
  const struct {
    const char *format;
    std::string text;
  } cases[] = {
      {"binary", std::string("\x13\0\0\0\x13\0\0\0", 8)},
      {"ihex", ":080000001300000013000000D2\n:00000001FF\n"},
      {"srec", srec},
      {"symbolsrec", "$$\n" + srec},
      {"tekhex", tekhex_record('6', "101300000013000000") + tekhex_record('3', "5.data11018")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    ScratchDir dir;
    dir.write("nop.img", c.text);
    // The format is named with -b, as a plain binary image has nothing by which it could be
    // recognised, and the architecture is given with -m because the image does not record one.
    RunResult r = quirnel(dir, {"-b", c.format, "-m", "riscv:rv64", "-s", "--adjust-vma=0x10", "nop.img"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The row must start at 0 + 0x10 and still hold both words. If the shift also reached the
    // reader, it would look for data at 0x10, where the image has none.
    EXPECT_NE(r.out.find("\n 0010 13000000 13000000 "), std::string::npos) << r.out;
  }
}

TEST(QuirnelHeaders, SectionSelectionMessages) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // A name that matches nowhere is reported, newest first, when none matched.
  RunResult r = quirnel(dir, {"-h", "-j", ".nosuch", "-j", ".other", "-j", ".nosuch", "t.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "quirnel: section '.other' mentioned in a -j option, but not found in any input file\n"
            "quirnel: section '.nosuch' mentioned in a -j option, but not found in any input file\n");
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "Sections:\n"
            "Idx Name          Size      VMA       LMA       File off  Algn\n");
  // One name that matched is enough.
  r = quirnel(dir, {"-h", "-j", ".text", "-j", ".nosuch", "t.o"});
  // .nosuch matched nothing here either, but because .text did, it is passed over without a
  // message and the status stays 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// ---- Symbols and relocations ----

TEST(QuirnelSymbols, SymbolTable32) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-t", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Between the value and the section stands a field of seven flag characters: l or g first, the
  // type letter F or O last. The undefined ext has none of them set, so its whole field is blank.
  // A tab separates the section from the size.
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "SYMBOL TABLE:\n"
            "00000004 l       .text\t00000000 loc\n"
            "00000000 g     F .text\t00000008 f\n"
            "00000000 g     O .data\t00000014 d\n"
            "00000000         *UND*\t00000000 ext\n"
            "\n\n");
}

TEST(QuirnelSymbols, SymbolsThatCannotBeNamedFailTheRun) {
  // .symtab's link names .text: the library says why, the symbol is listed
  // under <corrupt>, never "(null)", and the run fails.
  Bytes object = object_with_unnamable_symbol();
  ScratchDir dir;
  dir.write("t.o", object);
  // The number is the index of .text, the section that .symtab's link wrongly points to. The same
  // text is expected once from each of the two runs, although they use the symbol differently.
  const std::string reason = "quirnel: t.o: attempt to load strings from a non-string section (number 1)\n";
  RunResult r = quirnel(dir, {"-t", "t.o"});
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "SYMBOL TABLE:\n"
            "00000000 g     F .text\t00000004 <corrupt>\n"
            "\n\n");
  EXPECT_EQ(r.err, reason);
  EXPECT_EQ(r.status, 1);
  r = quirnel(dir, {"-d", "t.o"});
  // The label puts angle brackets round the symbol name, and the placeholder has its own, hence
  // the doubled ones. The bad name does not stop the disassembly itself.
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "\nDisassembly of section .text:\n"
            "\n00000000 <<corrupt>>:\n"
            "   0:\t00100513          \tli\ta0,1\n");
  EXPECT_EQ(r.err, reason);
  EXPECT_EQ(r.status, 1);
}

TEST(QuirnelContents, UnreadableSectionsAreNamedWithTheirFile) {
  // .data (1) claims 0x1000 bytes past the end of the file, alone or as a
  // member of an archive: the message names the file and the member.
  ElfBuilder b(32);
  b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, text_bytes("abcd"), 0, 4);
  Bytes object = b.build();
  // Reads the offset of the section header table, which a 32-bit ELF header keeps in bytes 32 to
  // 35, low byte first. Putting it together by hand makes the result independent of the byte order
  // of the machine running the test.
  const std::size_t shoff = object[32] | (object[33] << 8) | (object[34] << 16) | (object[35] << 24);
  // A 32-bit section header has 40 bytes, so adding 40 skips the empty header 0 and reaches .data.
  // Its size field is at offset 20; changing the second byte turns 04 00 00 00 into 04 10 00 00.
  // The patch has to come before the object is written and put in the archive, so both copies
  // carry it.
  object[shoff + 40 + 20 + 1] = 0x10;  // sh_size 0x1004
  ScratchDir dir;
  dir.write("t.o", object);
  dir.write("lib.a", build_archive({{"t.o", object}}));
  // Pairs the file given on the command line with the name expected in the message, where an
  // archive member is shown in brackets after its archive.
  struct Case {
    const char* file;
    const char* name;
  } const cases[] = {{"t.o", "t.o"}, {"lib.a", "lib.a(t.o)"}};
  for (const Case& c : cases) {
    RunResult r = quirnel(dir, {"-s", "-j", ".data", c.file});
    EXPECT_NE(r.err.find(std::string("quirnel: ") + c.name + ": Reading section .data failed because: "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

TEST(QuirnelSymbols, SymbolTable64WithSelection) {
  ScratchDir dir;
  dir.write("t.o", small_object(64));
  RunResult r = quirnel(dir, {"-t", "-j", ".data", "t.o"});
  EXPECT_EQ(r.status, 0);
  // Selecting .data leaves d as the only row. The undefined ext belongs to no selected section and
  // is dropped along with the .text symbols.
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf64-littleriscv\n\n"
            "SYMBOL TABLE:\n"
            "0000000000000000 g     O .data\t0000000000000014 d\n"
            "\n\n");
}

TEST(QuirnelSymbols, NoSymbols) {
  ScratchDir dir;
  ElfBuilder b(32);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x13}), 0, 4);
  dir.write("n.o", b.build());
  RunResult r = quirnel(dir, {"-t", "n.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nn.o:     file format elf32-littleriscv\n\nSYMBOL TABLE:\nno symbols\n\n\n");
}

TEST(QuirnelSymbols, DynamicSymbolsOfANonDynamicFile) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-T", "t.o"});
  EXPECT_EQ(r.err, "quirnel: t.o: not a dynamic object\n");
  EXPECT_EQ(r.status, 1);
  // The failure does not suppress the table: its heading and the line for an empty table are still
  // printed, although the status is 1.
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\nDYNAMIC SYMBOL TABLE:\nno symbols\n\n\n");
}

TEST(QuirnelSymbols, DynamicRelocationsOfANonDynamicFileEndTheRun) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  dir.write("u.o", small_object(64));
  // A good second file follows to show that this error is fatal. There is no heading for u.o, and
  // not even the relocation heading for t.o.
  RunResult r = quirnel(dir, {"-R", "t.o", "u.o"});
  EXPECT_EQ(r.err,
            "quirnel: t.o: not a dynamic object\n"
            "quirnel: t.o: invalid operation\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\n");
}

TEST(QuirnelSymbols, DynamicSymbolsAndRelocationsOfASharedObject) {
  ScratchDir dir;
  dir.write("lib.so", small_shared_object());
  RunResult r = quirnel(dir, {"-T", "-R", "lib.so"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The D among the flags marks a dynamic symbol. The relative relocation refers to no symbol, so
  // *ABS* stands in its place and the addend 0x1000 carries the value. The two records are 8 bytes
  // apart, one 64-bit word each.
  EXPECT_EQ(r.out,
            "\nlib.so:     file format elf64-littleriscv\n\n"
            "DYNAMIC SYMBOL TABLE:\n"
            "0000000000001000 g    DF .text\t0000000000000008 f\n"
            "0000000000000000      D  *UND*\t0000000000000000 ext\n"
            "\n\n"
            "DYNAMIC RELOCATION RECORDS\n"
            "OFFSET           TYPE              VALUE \n"
            "0000000000001008 R_RISCV_64        ext\n"
            "0000000000001010 R_RISCV_RELATIVE  *ABS*+0x0000000000001000\n"
            "\n\n");
  // The section-wise -r finds no relocation sections in a shared object.
  r = quirnel(dir, {"-r", "lib.so"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nlib.so:     file format elf64-littleriscv\n\n");
}

const std::string kRelocs32 =
    "RELOCATION RECORDS FOR [.text]:\n"
    "OFFSET   TYPE              VALUE \n"
    "00000000 R_RISCV_CALL      ext\n"
    "00000004 R_RISCV_HI20      d+0x00000004\n"
    "00000004 R_RISCV_LO12_I    loc-0x00000002\n"
    "\n\n"
    "RELOCATION RECORDS FOR [.data]: (none)\n"
    "\n";

TEST(QuirnelRelocs, Relocations32) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-r", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // An addend of zero is left out, as with ext, and a negative one is shown with a minus sign and
  // its magnitude. In kRelocs32, .data is listed as (none) because it has the RELOC flag but no
  // records, while .bss lacks the flag and is not mentioned.
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\n" + kRelocs32);
}

TEST(QuirnelRelocs, Relocations64) {
  ScratchDir dir;
  dir.write("t.o", small_object(64));
  RunResult r = quirnel(dir, {"-r", "-j", ".text", "t.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf64-littleriscv\n\n"
            "RELOCATION RECORDS FOR [.text]:\n"
            "OFFSET           TYPE              VALUE \n"
            "0000000000000000 R_RISCV_CALL      ext\n"
            "0000000000000004 R_RISCV_HI20      d+0x0000000000000004\n"
            "0000000000000004 R_RISCV_LO12_I    loc-0x0000000000000002\n"
            "\n\n");
}

TEST(QuirnelRelocs, AddressWindowIncludesTheStopAddress) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  // The window keeps the two records at 4 although 4 is the stop address, and drops the one at 0.
  // This differs from -s, where the stop address is excluded: there a window from 4 to 8 shows
  // only the bytes 4 to 7.
  RunResult r = quirnel(dir, {"-r", "--start-address=2", "--stop-address=4", "-j", ".text", "t.o"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "RELOCATION RECORDS FOR [.text]:\n"
            "OFFSET   TYPE              VALUE \n"
            "00000004 R_RISCV_HI20      d+0x00000004\n"
            "00000004 R_RISCV_LO12_I    loc-0x00000002\n"
            "\n\n");
}

TEST(QuirnelRelocs, SelectedSectionWithoutRelocationsCountsAsSeen) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-r", "-j", ".bss", "t.o"});
  // .bss has nothing to display here, yet naming it counts as a match. The -s display treats the
  // same selection as not found, so the two must not be made to share one rule without changing a
  // test.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\n");
}

TEST(QuirnelRelocs, AllHeadersTogether) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-f", "-h", "-t", "-r", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The file-format line appears once for the four displays. Reusing the constants of the
  // single-display tests makes sure that a section table or relocation list looks the same in a
  // combined run.
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n"
            "architecture: riscv:rv32, flags 0x00000011:\n"
            "HAS_RELOC, HAS_SYMS\n"
            "start address 0x00000000\n"
            "\n" +
                kHeaders32 +
                "SYMBOL TABLE:\n"
                "00000004 l       .text\t00000000 loc\n"
                "00000000 g     F .text\t00000008 f\n"
                "00000000 g     O .data\t00000014 d\n"
                "00000000         *UND*\t00000000 ext\n"
                "\n\n" +
                kRelocs32);
}

// ---- Section contents ----

TEST(QuirnelContents, RowsWithTheirAsciiColumn) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-s", "t.o"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Bytes outside the printable range become dots, including 0x7f, 0x80 and 0xff. The missing two
  // groups of .text leave 2 * 9 = 18 blanks, and the missing three in the last row of .data leave
  // 27. There is no entry for .bss, which has no contents.
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf32-littleriscv\n\n"
            "Contents of section .text:\n"
            " 0000 13051000 67800000 " + spaces(18) + " ....g..." + spaces(8) + "\n"
            "Contents of section .data:\n"
            " 0000 48656c6c 6f2c2077 6f726c64 2100017f  Hello, world!...\n"
            " 0010 80ff4142 " + spaces(27) + " ..AB" + spaces(12) + "\n");
}

TEST(QuirnelContents, StartAddressShiftsTheGroupsAndFileOffsets) {
  ScratchDir dir;
  dir.write("t.o", small_object(64));
  RunResult r = quirnel(dir, {"-s", "-F", "--start-address=1", "--stop-address=0x12", "-j", ".data", "t.o"});
  EXPECT_EQ(r.status, 0);
  // Groups of four stay aligned to the section's offsets, so the first row
  // starts with a group of three octets.
  EXPECT_EQ(r.out,
            "\nt.o:     file format elf64-littleriscv\n\n"
            "Contents of section .data:  (Starting at file offset: 0x49)\n"
            " 0001 656c6c 6f2c2077 6f726c64 2100017f 80 ello, world!....\n"
            " 0011 ff" + spaces(4) + " " + spaces(27) + spaces(2) + " ." + spaces(15) + "\n");
}

TEST(QuirnelContents, StopBelowASectionLeavesItOut) {
  ScratchDir dir;
  dir.write("prog", small_executable());
  RunResult r = quirnel(dir, {"-s", "--stop-address=0x100b4", "prog"});
  EXPECT_EQ(r.status, 0);
  // The stop address cuts .text after its first four bytes. .data starts at 0x100b8, above the
  // stop, so even its heading is left out. The address takes five digits here, four being only the
  // least width.
  EXPECT_EQ(r.out,
            "\nprog:     file format elf64-littleriscv\n\n"
            "Contents of section .text:\n"
            " 100b0 13051000 " + spaces(27) + " ...." + spaces(12) + "\n");
}

TEST(QuirnelContents, SectionsWithoutContentsAreNeverShown) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  RunResult r = quirnel(dir, {"-s", "-j", ".bss", "t.o"});
  EXPECT_EQ(r.out, "\nt.o:     file format elf32-littleriscv\n\n");
  // A section counts as found by -s only if it has contents to show. .bss exists in the file, yet
  // it is reported like a misspelt name and the run fails.
  EXPECT_EQ(r.err, "quirnel: section '.bss' mentioned in a -j option, but not found in any input file\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
