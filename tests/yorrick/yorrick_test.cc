// yorrick on generated files: exact standard output, standard error and exit
// status for the command line, the file walk, archives and the displays.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "program_runner.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace yorrick_fixtures;

// Runs the program under test inside the scratch directory, so the tests can give bare names such
// as a.o and get those same names back in headings and errors. LC_ALL=C is passed because the
// tests compare output byte for byte, and translated or locale-dependent text would break them.
RunResult yorrick(const ScratchDir& dir, const std::vector<std::string>& args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

// Compared whole, down to the last newline, so a change to an option's help text has to be made
// here too. The same text is expected on standard output for -H, with status 0, and on standard
// error with status 1 when the command line can't be used.
const std::string kUsage =
    "Usage: yorrick <option(s)> elf-file(s)\n"
    " Display information about the contents of ELF format files\n"
    " Options are:\n"
    "  -a --all               Equivalent to: -h -l -S -g -s -r -u -d -n -V -A -I\n"
    "  -h --file-header       Display the ELF file header\n"
    "  -l --program-headers   Display the program headers\n"
    "     --segments          An alias for --program-headers\n"
    "  -S --section-headers   Display the sections' header\n"
    "     --sections          An alias for --section-headers\n"
    "  -g --section-groups    Display the section groups\n"
    "  -t --section-details   Display the section details\n"
    "  -e --headers           Equivalent to: -h -l -S\n"
    "  -s --syms              Display the symbol table\n"
    "     --symbols           An alias for --syms\n"
    "     --dyn-syms          Display the dynamic symbol table\n"
    "  -n --notes             Display the notes (if present)\n"
    "  -r --relocs            Display the relocations (if present)\n"
    "  -u --unwind            Display the unwind info (if present)\n"
    "  -d --dynamic           Display the dynamic section (if present)\n"
    "  -V --version-info      Display the version sections (if present)\n"
    "  -A --arch-specific     Display architecture specific information (if any)\n"
    "  -c --archive-index     Display the symbol/file index in an archive\n"
    "  -D --use-dynamic       Use the dynamic section info when displaying symbols\n"
    "  -L --lint|--enable-checks  Display warning messages for possible problems\n"
    "  -x --hex-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as bytes\n"
    "  -p --string-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as strings\n"
    "  -R --relocated-dump=<number|name>\n"
    "                         Dump the contents of section <number|name> as relocated bytes\n"
    "  -z --decompress        Decompress section before dumping it\n"
    "  -w[lLiaprmfFsoORtUuTgAckK] or\n"
    "  --debug-dump[=rawline,=decodedline,=info,=abbrev,=pubnames,=aranges,=macro,=frames,\n"
    "               =frames-interp,=str,=str-offsets,=loc,=Ranges,=pubtypes,\n"
    "               =gdb_index,=trace_info,=trace_abbrev,=trace_aranges,\n"
    "               =addr,=cu_index,=links,=follow-links]\n"
    "                         Display the contents of DWARF debug sections\n"
    "  --dwarf-depth=N        Do not display DIEs at depth N or greater\n"
    "  --dwarf-start=N        Display DIEs starting with N, at the same depth\n"
    "                         or deeper\n"
    "  --ctf=<number|name>    Display CTF info from section <number|name>\n"
    "  --ctf-parent=<number|name>\n"
    "                         Use section <number|name> as the CTF parent\n"
    "\n"
    "  --ctf-symbols=<number|name>\n"
    "                         Use section <number|name> as the CTF external symtab\n"
    "\n"
    "  --ctf-strings=<number|name>\n"
    "                         Use section <number|name> as the CTF external strtab\n"
    "\n"
    "  -I --histogram         Display histogram of bucket list lengths\n"
    "  -W --wide              Allow output width to exceed 80 characters\n"
    "  -T --silent-truncation If a symbol name is truncated, do not add a suffix [...]\n"
    "  @<file>                Read options from <file>\n"
    "  -H --help              Display this information\n"
    "  -v --version           Display the version number of yorrick\n";

// The file header of small_object(32) with the given flags text; its section
// headers start at 268 = 0x10c (laid out by the fixture: 52 bytes of header,
// then the sections in order, then the table aligned to 4).
std::string header32(const std::string& flags) {
  // Only the flags text varies; the rest is tied to the fixture's layout. Nine headers of 40 bytes
  // from 268 make the file 268 + 360 = 628 bytes long, a size the archive index test also counts
  // on. The counts 9 and 8 have to agree with kSections32.
  return "ELF Header:\n"
         "  Magic:   7f 45 4c 46 01 01 01 00 00 00 00 00 00 00 00 00 \n"
         "  Class:                             ELF32\n"
         "  Data:                              2's complement, little endian\n"
         "  Version:                           1 (current)\n"
         "  OS/ABI:                            UNIX - System V\n"
         "  ABI Version:                       0\n"
         "  Type:                              REL (Relocatable file)\n"
         "  Machine:                           RISC-V\n"
         "  Version:                           0x1\n"
         "  Entry point address:               0x0\n"
         "  Start of program headers:          0 (bytes into file)\n"
         "  Start of section headers:          268 (bytes into file)\n"
         "  Flags:                             " + flags + "\n"
         "  Size of this header:               52 (bytes)\n"
         "  Size of program headers:           0 (bytes)\n"
         "  Number of program headers:         0\n"
         "  Size of section headers:           40 (bytes)\n"
         "  Number of section headers:         9\n"
         "  Section header string table index: 8\n";
}

// The offsets can be checked by hand. .text follows the 52-byte header at 0x34, .data takes 0x3c
// to 0x50, and .bss occupies no file space, so section 4 also starts at 0x50. Its single byte ends
// at 0x51, which alignment 4 moves to 0x54 for .symtab. .shstrtab ends at 0xc0 + 0x4c = 0x10c,
// where the table starts. The 20-character name of section 4 is cut to 12 characters plus [...] to
// fit its 17-column field.
const std::string kSections32 =
    "There are 9 section headers, starting at offset 0x10c:\n"
    "\n"
    "Section Headers:\n"
    "  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al\n"
    "  [ 0]                   NULL            00000000 000000 000000 00      0   0  0\n"
    "  [ 1] .text             PROGBITS        00000000 000034 000008 00  AX  0   0  4\n"
    "  [ 2] .data             PROGBITS        00000000 00003c 000014 00  WA  0   0  4\n"
    "  [ 3] .bss              NOBITS          00000000 000050 000010 00  WA  0   0  4\n"
    "  [ 4] .a_twenty_ch[...] PROGBITS        00000000 000050 000001 00      0   0  1\n"
    "  [ 5] .symtab           SYMTAB          00000000 000054 000050 10      6   2  4\n"
    "  [ 6] .strtab           STRTAB          00000000 0000a4 00000d 00      0   0  1\n"
    "  [ 7] .rela.text        RELA            00000000 0000b4 00000c 0c      5   1  4\n"
    "  [ 8] .shstrtab         STRTAB          00000000 0000c0 00004c 00      0   0  1\n"
    "Key to Flags:\n"
    "  W (write), A (alloc), X (execute), M (merge), S (strings), I (info),\n"
    "  L (link order), O (extra OS processing required), G (group), T (TLS),\n"
    "  C (compressed), x (unknown), o (OS specific), E (exclude),\n"
    "  p (processor specific)\n";

// Symbol d has size 100000, which is one digit too many for the five-column decimal field, so it
// is expected in hex as 0x186a0. The text begins with the blank line that precedes the table, so
// tests can append it directly after a "File:" heading.
const std::string kSymbols32 =
    "\n"
    "Symbol table '.symtab' contains 5 entries:\n"
    "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
    "     0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND \n"
    "     1: 00000004     0 NOTYPE  LOCAL  DEFAULT    1 loc\n"
    "     2: 00000000     8 FUNC    GLOBAL DEFAULT    1 f\n"
    "     3: 00000000 0x186a0 OBJECT  GLOBAL DEFAULT    2 d\n"
    "     4: 00000000     0 NOTYPE  GLOBAL DEFAULT  UND ext\n";

// Overwrites width bytes in place, lowest byte first: 70000 (0x11170) with width 4 becomes 70 11
// 01 00. Nothing is range checked, so at + width must stay within the buffer and width must not
// exceed 8. It suits little-endian images only, whichever field is being patched.
void set_le(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// --- the command line ---

TEST(YorrickCommandLine, UsageAndExitStatus) {
  ScratchDir dir;
  // The object exists, so the rows that name a.o fail because of their options and not because a
  // file is missing.
  dir.write("a.o", small_object(32));
  // The rows separate the two streams. Help and version text that was asked for goes to standard
  // output with status 0, while usage shown because nothing can be done goes to standard error
  // with status 1. An empty argument list gives the bare usage, and -h without a file puts an
  // error line before it.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  } cases[] = {
      {{}, "", kUsage, 1},
      {{"-h"}, "", "yorrick: Error: Nothing to do.\n" + kUsage, 1},
      {{"-H"}, kUsage + "Report bugs to <bugs@tolmer.invalid>\n", "", 0},
      {{"-v"},
       "Tolmer yorrick (tarvo-v1.0.11) 2.35\n"
       "Copyright (C) the Tolmer developers.\n"
       "This program is free software; you may redistribute it under the terms of\n"
       "its licence.  This program has absolutely no warranty.\n",
       "", 0},
      {{"-i", "5", "a.o"}, "", "yorrick: Error: Invalid option '-i'\n" + kUsage, 1},
      // -W alone selects no display.
      {{"-W", "a.o"}, "", kUsage, 1},
  };
  for (const Case& c : cases) {
    RunResult r = yorrick(dir, c.args);
    // The label for a failing row is its first argument; the empty list is handled apart because
    // front() on an empty vector is undefined.
    const std::string what = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, c.status) << what;
  }
}

// Only the end of standard error is compared. The complaint that comes before the usage text is
// left open, so its wording can vary without failing the test.
TEST(YorrickCommandLine, RejectedOptionShowsUsage) {
  ScratchDir dir;
  RunResult r = yorrick(dir, {"--no-such-option", "a.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // This has to be an ASSERT: with shorter output the unsigned subtraction below would wrap round
  // to a huge position and substr would throw instead of reporting a plain failure.
  ASSERT_GE(r.err.size(), kUsage.size());
  EXPECT_EQ(r.err.substr(r.err.size() - kUsage.size()), kUsage);
}

// --- the file walk ---

TEST(YorrickFiles, MissingFileDoesNotStopTheNext) {
  ScratchDir dir;
  dir.write("b.o", small_object(32));
  // The missing file comes first, so the run has to get past the failure to reach b.o.
  RunResult r = yorrick(dir, {"-h", "nofile", "b.o"});
  EXPECT_EQ(r.err, "yorrick: Error: 'nofile': No such file\n");
  // The "File:" heading depends on the number of operands and not on how many could be opened: two
  // were given, so the one that works still gets it. The status stays 1 although the last file was
  // displayed without trouble.
  EXPECT_EQ(r.out, "\nFile: b.o\n" + header32("0x5, RVC, double-float ABI"));
  EXPECT_EQ(r.status, 1);
}

// Each operand is turned down at a different stage: by file type, by a wrong magic number, and by
// being too short to hold one. The wording differs too, as the wrong-magic message doesn't name
// the file while the other two do.
TEST(YorrickFiles, OperandsThatAreNotElfObjects) {
  ScratchDir dir;
  ::mkdir((dir.path() + "/sub").c_str(), 0755);
  Bytes bad = small_object(32);
  // Byte 3 is the F of the magic 7f 45 4c 46. The rest of the object stays intact, so the magic
  // alone has to cause the rejection.
  bad[3] = 'G';
  dir.write("bad.o", bad);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape. The result is three bytes, one short of the four-byte magic.
  dir.write("tiny", text_bytes("\x7f" "EL"));
  struct Case {
    std::string name, err;
  } cases[] = {
      {"sub", "yorrick: Error: 'sub' is not an ordinary file\n"},
      {"bad.o", "yorrick: Error: Not an ELF file - it has the wrong magic bytes at the start\n"},
      {"tiny", "yorrick: Error: tiny: Failed to read file's magic number\n"},
  };
  for (const Case& c : cases) {
    RunResult r = yorrick(dir, {"-h", c.name});
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

// --- the file header ---

TEST(YorrickFileHeader, RiscvFlagsAreNamed) {
  ScratchDir dir;
  // Bit 0 selects RVC, bit 3 RVE, and the two bits under mask 6 the float ABI: 0 soft, 2 single, 4
  // double, 6 quad. So 0xb = 8 + 2 + 1 reads RVC, RVE, single-float. A value of zero prints the
  // number alone, while 0x10 is nonzero with clear ABI bits and therefore prints soft-float.
  struct Case {
    std::uint32_t flags;
    std::string text;
  } cases[] = {
      {0x5, "0x5, RVC, double-float ABI"},
      {0x1, "0x1, RVC, soft-float ABI"},
      {0x10, "0x10, soft-float ABI"},
      {0x0, "0x0"},
      {0xb, "0xb, RVC, RVE, single-float ABI"},
      {0x6, "0x6, quad-float ABI"},
  };
  for (const Case& c : cases) {
    // The same file name is written again for each row, so every run sees only the flags of its
    // own row.
    dir.write("a.o", small_object(32, c.flags));
    RunResult r = yorrick(dir, {"-h", "a.o"});
    EXPECT_EQ(r.out, header32(c.text)) << c.text;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Checks that multi-byte fields are read in the byte order the file declares, and that machine and
// flag names follow e_machine instead of the RISC-V tables used by the other header tests.
TEST(YorrickFileHeader, BigEndianObjectOfAnotherMachine) {
  ScratchDir dir;
  ElfBuilder b(32);
  b.big_endian = true;
  b.machine = 8;  // MIPS
  // The value splits into 0x1 noreorder, 0x2 pic, 0x4 cpic, 0x1000 for the o32 ABI and 0x70000000
  // for the mips32r2 architecture, and the expected line names them in that order.
  b.e_flags = 0x70001007;  // noreorder, pic, cpic, o32, mips32r2
  // Shows up twice in the expected text: as the eighth byte of the Magic line and as the name on
  // the OS/ABI line.
  b.osabi = 3;
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({1, 2}), 0, 4);
  // The section field of a symbol is 16 bits wide, and brace initialisation refuses to narrow an
  // unsigned variable without the cast.
  b.add_symbol({"f", 0, 8, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  dir.write("be.o", b.build());
  RunResult r = yorrick(dir, {"-h", "-s", "be.o"});
  // The section headers start at 128: the 52-byte header, 8 bytes of .text, two 16-byte symbols, 3
  // bytes of .strtab and 33 bytes of .shstrtab add up to exactly that. Five headers are the empty
  // one, .text, .symtab, .strtab and .shstrtab, the last having index 4.
  EXPECT_EQ(r.out,
            "ELF Header:\n"
            "  Magic:   7f 45 4c 46 01 02 01 03 00 00 00 00 00 00 00 00 \n"
            "  Class:                             ELF32\n"
            "  Data:                              2's complement, big endian\n"
            "  Version:                           1 (current)\n"
            "  OS/ABI:                            UNIX - Tolmer\n"
            "  ABI Version:                       0\n"
            "  Type:                              REL (Relocatable file)\n"
            "  Machine:                           MIPS R3000\n"
            "  Version:                           0x1\n"
            "  Entry point address:               0x0\n"
            "  Start of program headers:          0 (bytes into file)\n"
            "  Start of section headers:          128 (bytes into file)\n"
            "  Flags:                             0x70001007, noreorder, pic, cpic, o32, mips32r2\n"
            "  Size of this header:               52 (bytes)\n"
            "  Size of program headers:           0 (bytes)\n"
            "  Number of program headers:         0\n"
            "  Size of section headers:           40 (bytes)\n"
            "  Number of section headers:         5\n"
            "  Section header string table index: 4\n"
            "\n"
            "Symbol table '.symtab' contains 2 entries:\n"
            "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
            "     0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND \n"
            "     1: 00000000     8 FUNC    GLOBAL DEFAULT    1 f\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Section header 0 of small_object(32) lies at 268; e_shnum at 48, e_shstrndx at 50.
TEST(YorrickFileHeader, ExtendedNumberingFromSectionHeaderZero) {
  ScratchDir dir;
  // ELF moves numbers that don't fit the header into section header 0. A count of 0 means the real
  // one is in sh_size, and an index of 0xffff means the real one is in sh_link. The last row uses
  // no such escape: index 9 is simply beyond a count of 5.
  struct Case {
    const char* what;
    std::uint16_t shnum, shstrndx;
    std::uint32_t sh_size, sh_link;
    std::string line;
  } cases[] = {
      {"count", 0, 8, 70000, 0, "  Number of section headers:         0 (70000)\n"},
      {"index", 9, 0xffff, 0, 5, "  Section header string table index: 65535 (5)\n"},
      {"range", 5, 9, 0, 0, "  Section header string table index: 9 <corrupt: out of range>\n"},
  };
  for (const Case& c : cases) {
    // A new copy for each row, since the four patches below would otherwise build on those of the
    // row before.
    Bytes b = small_object(32);
    set_le(b, 48, c.shnum, 2);
    set_le(b, 50, c.shstrndx, 2);
    // In a 32-bit section header sh_size is at byte 20 and sh_link at byte 24. Both are patched in
    // header 0, which starts the table at 268.
    set_le(b, 268 + 20, c.sh_size, 4);
    set_le(b, 268 + 24, c.sh_link, 4);
    dir.write("x.o", b);
    RunResult r = yorrick(dir, {"-h", "x.o"});
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.what << "\n" << r.out;
    // Only the header line matters in this loop. The rows leave the file damaged in different
    // ways, so both 0 and 1 are accepted as the status.
    EXPECT_LT(r.status, 2) << c.what;
  }
  // 70000 section headers do not fit the file: the section pass says so.
  Bytes b = small_object(32);
  set_le(b, 48, 0, 2);
  // 70000 headers of 40 bytes make the 2800000 bytes quoted in the error, far more than the file
  // holds. The claimed count has to be checked against the file size before the table is read.
  set_le(b, 268 + 20, 70000, 4);
  dir.write("x.o", b);
  RunResult r = yorrick(dir, {"-h", "x.o"});
  EXPECT_EQ(r.err, "yorrick: Error: Reading 2800000 bytes extends past end of file for section headers\n");
  EXPECT_EQ(r.status, 1);
}

// --- section headers ---

TEST(YorrickSections, NormalElf32Table) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  RunResult r = yorrick(dir, {"-S", "a.o"});
  // The whole table is compared here, including the key to the flags, so the layout tests below
  // can restrict themselves to a few telling rows.
  EXPECT_EQ(r.out, kSections32);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Covers how the table's shape depends on the word size, on -W and on -t. Each row looks for the
// column heading or a row where the forms differ, such as the long name that -W prints in full.
TEST(YorrickSections, SixLayouts) {
  ScratchDir dir;
  dir.write("a32.o", small_object(32));
  dir.write("a64.o", small_object(64));
  struct Case {
    std::vector<std::string> args;
    // The offsets follow from the fixture. In the 64-bit object .data ends at 0x48 + 0x14 = 0x5c,
    // one more byte follows, and alignment 8 puts .symtab at 0x60. Its size 0x78 is five symbols
    // of 24 bytes. The bracketed flags value has 8 digits for ELF32 and 16 for ELF64; 3 is WRITE
    // (1) plus ALLOC (2).
    std::vector<std::string> lines;  // each must appear in the output
  } cases[] = {
      {{"-S", "a32.o"}, {"  [Nr] Name              Type            Addr     Off    Size   ES Flg Lk Inf Al\n",
                         "  [ 4] .a_twenty_ch[...] PROGBITS        00000000 000050 000001 00      0   0  1\n"}},
      {{"-S", "-W", "a32.o"},
       {"  [ 4] .a_twenty_char_name_ PROGBITS        00000000 000050 000001 00      0   0  1\n"}},
      {{"-t", "a32.o"},
       {"  [Nr] Name\n       Type            Addr     Off    Size   ES   Lk Inf Al\n       Flags\n",
        "  [ 2] .data\n       PROGBITS        00000000 00003c 000014 00   0   0  4\n       [00000003]: WRITE, ALLOC\n"}},
      {{"-S", "a64.o"},
       {"  [Nr] Name              Type             Address           Offset\n"
        "       Size              EntSize          Flags  Link  Info  Align\n",
        "  [ 1] .text             PROGBITS         0000000000000000  00000040\n"
        "       0000000000000008  0000000000000000  AX       0     0     4\n"}},
      {{"-S", "-W", "a64.o"},
       {"  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al\n",
        "  [ 5] .symtab           SYMTAB          0000000000000000 000060 000078 18      6   2  8\n"}},
      {{"-t", "a64.o"},
       {"  [Nr] Name\n       Type              Address          Offset            Link\n"
        "       Size              EntSize          Info              Align\n       Flags\n",
        "  [ 5] .symtab\n       SYMTAB           0000000000000000  0000000000000060  6\n"
        "       0000000000000078 0000000000000018  2                 8\n       [0000000000000000]: \n"}},
      {{"-t", "-W", "a64.o"},
       {"  [Nr] Name\n       Type            Address          Off    Size   ES   Lk Inf Al\n       Flags\n",
        "  [ 2] .data\n       PROGBITS        0000000000000000 000048 000014 00   0   0  4\n"
        "       [0000000000000003]: WRITE, ALLOC\n"}},
  };
  for (const Case& c : cases) {
    RunResult r = yorrick(dir, c.args);
    // A search instead of a full comparison: the strings may stand anywhere in the output, so
    // their order and the other rows are not checked here.
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "in\n" << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// Offsets from 2^31 up (and sizes from 2^32 up) take the 16-digit form.
TEST(YorrickSections, LargeOffsetsInTheElf64Layouts) {
  ScratchDir dir;
  Bytes b = small_object(64);
  // The 64-bit object's section headers start at 0x150 and are 64 bytes each, with sh_offset at
  // byte 24, so header 3 is patched at 0x150 + 192 + 24 = 0x228. .bss is a good victim because a
  // NOBITS section has no bytes in the file to be read from the false offset.
  set_le(b, 0x150 + 3 * 64 + 24, 0x80000000, 8);  // .bss sh_offset
  dir.write("big.o", b);
  RunResult r = yorrick(dir, {"-S", "-W", "big.o"});
  EXPECT_NE(r.out.find("  [ 3] .bss              NOBITS          0000000000000000 0000000080000000 000010 00  WA  0   0  4\n"),
            std::string::npos)
      << r.out;
  // Without -W the offset column has 16 digits anyway, so this row checks that the large value
  // changes nothing in the two-line form.
  r = yorrick(dir, {"-S", "big.o"});
  EXPECT_NE(r.out.find("  [ 3] .bss              NOBITS           0000000000000000  0000000080000000\n"
                       "       0000000000000010  0000000000000000  WA       0     0     4\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);

  // The TLS segment of the executable (program header 4) moved past 4 GiB.
  Bytes exe = dynamic_executable();
  // Program headers follow the 64-byte ELF header and are 56 bytes each, with p_offset at byte 8.
  // Only the offset becomes large, so the expected row mixes a 16-digit offset with sizes that
  // keep their short six-digit form.
  set_le(exe, 64 + 4 * 56 + 8, 0x100000000, 8);
  dir.write("exe", exe);
  r = yorrick(dir, {"-l", "-W", "exe"});
  EXPECT_NE(r.out.find("  TLS            0x0000000100000000 0x0000000000010398 0x0000000000010398 0x000000 0x000008 R   0x1000\n"),
            std::string::npos)
      << r.out;
}

TEST(YorrickSections, NoSectionsAtAll) {
  ScratchDir dir;
  Bytes b = small_object(32);
  // Offset, count and name-table index are all cleared, which is how a file without sections
  // states it. That is a normal case: a notice on standard output and status 0.
  set_le(b, 32, 0, 4);  // e_shoff
  set_le(b, 48, 0, 2);  // e_shnum
  set_le(b, 50, 0, 2);
  dir.write("n.o", b);
  RunResult r = yorrick(dir, {"-S", "n.o"});
  EXPECT_EQ(r.out, "\nThere are no sections in this file.\n");
  EXPECT_EQ(r.status, 0);

  // Sections promised but none counted: a warning, and -s has nothing to read.
  set_le(b, 32, 268, 4);
  dir.write("n.o", b);
  r = yorrick(dir, {"-S", "-s", "n.o"});
  // Neither display prints anything, not even the notice from the first half, and the warning
  // comes once although two displays were asked for. A warning alone leaves the status at 0.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "yorrick: Warning: possibly corrupt ELF file header - it has a non-zero section header offset, "
            "but no section headers\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickSections, ConsistencyWarnings) {
  ScratchDir dir;
  // The sections get indices 1 to 4 in the order they are added, and the bracketed numbers in the
  // warnings depend on that order.
  ElfBuilder b(32);
  unsigned rela = b.add_section(".rela.bad", SHT_RELA, 0, {}, 0, 4);
  // Type 14 is the one printed as INIT_ARRAY in the row checked at the end.
  unsigned array = b.add_section(".init_array", 14, SHF_ALLOC | SHF_WRITE, words({0}), 0, 4);
  unsigned data = b.add_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, words({0}), 0, 4);
  b.add_section(".empty", SHT_PROGBITS, SHF_ALLOC, {}, 0, 1);
  // A relocation section should link to a symbol table and name in its info field the section it
  // applies to. Leaving both at 0 gives two warnings, besides the one for its empty contents.
  b.set_link(rela, 0, 0, 12);
  // An array section has no use for a link and plain data none for an info value, so these two
  // calls each cause one "Unexpected value" warning.
  b.set_link(array, 2, 0, 0);
  b.set_link(data, 0, 3, 0);
  dir.write("w.o", b.build());
  RunResult r = yorrick(dir, {"-S", "-L", "w.o"});
  // The order is part of the check. Warnings about size come first for the whole table, then those
  // about link and info fields, so .empty (section 4) is reported before the fields of section 1.
  EXPECT_EQ(r.err,
            "yorrick: Warning: Section '.rela.bad': zero-sized relocation section\n"
            "yorrick: Warning: Section '.empty': has a size of zero - is this intended ?\n"
            "yorrick: Warning: [ 1]: Link field (0) should index a symtab section.\n"
            "yorrick: Warning: [ 1]: Info field (0) should index a relocatable section.\n"
            "yorrick: Warning: [ 2]: Unexpected value (2) in link field.\n"
            "yorrick: Warning: [ 3]: Unexpected value (3) in info field.\n");
  // The array starts at 0x34, straight after the 52-byte file header, because the empty .rela.bad
  // before it takes no room. The faulty link value 2 is still shown as it stands.
  EXPECT_NE(r.out.find("  [ 2] .init_array       INIT_ARRAY      00000000 000034 000004 00  WA  2   0  4\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickSections, GroupListing) {
  ScratchDir dir;
  dir.write("g.o", group_object());
  RunResult r = yorrick(dir, {"-g", "g.o"});
  // The name in brackets is the group's signature symbol, and the count leaves out the flag word
  // that precedes the member indices in the section's data.
  EXPECT_EQ(r.out,
            "\nCOMDAT group section [    1] `.group' [f] contains 1 sections:\n"
            "   [Index]    Name\n"
            "   [    2]   .text.f\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Eleven members past the last section: ten errors and a note that the rest
// are not repeated, for each object of the run.
TEST(YorrickSections, OverlargeGroupMembersAreReportedTenTimesPerObject) {
  ScratchDir dir;
  ElfBuilder b(32);
  Bytes group;
  // The first word of a group section holds its flags, here 1 for COMDAT. The members follow, 100
  // to 110, while the finished object has no section above 4.
  put_word(group, 1, 4);
  for (int i = 0; i < 11; ++i) put_word(group, 100 + i, 4);
  unsigned g = b.add_section(".group", SHT_GROUP, 0, group, 0, 4);
  b.add_symbol({"f", 0, 0, STB_GLOBAL, STT_NOTYPE, SHN_ABS});
  // The link names the symbol table, which gets index 2 because the builder puts it after the one
  // section added here. The info value 1 is the symbol f, the group's signature, and 4 is the
  // entry size.
  b.set_link(g, 2, 1, 4);
  const Bytes object = b.build();
  // The same object is stored twice so that a counter kept from one member to the next would show
  // up as missing errors for b.o.
  dir.write("lib.a", build_archive({{"a.o", object}, {"b.o", object}}));
  RunResult r = yorrick(dir, {"-g", "lib.a"});
  std::string one;
  // Ten errors cover members 100 to 109; the eleventh, 110, gives the closing note instead of an
  // error of its own.
  for (int i = 0; i < 10; ++i)
    one += "yorrick: Error: section [  " + std::to_string(100 + i) + "] in group section [    1] > maximum section [    4]\n";
  one += "yorrick: Warning: Further error messages about overlarge group section indices suppressed\n";
  EXPECT_EQ(r.err, one + one);
  EXPECT_EQ(r.status, 1);
}

// --- symbols ---

TEST(YorrickSymbols, TableOfARelocatableObject) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  RunResult r = yorrick(dir, {"-s", "a.o"});
  EXPECT_EQ(r.out, kSymbols32);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The same three rows are reached by three routes: the .dynsym section, the dynamic tags with
// section headers present, and the dynamic tags with the section headers gone. Only the heading
// may differ.
TEST(YorrickSymbols, DynamicSymbolsWithVersions) {
  ScratchDir dir;
  dir.write("dyn", dynamic_executable());
  // puts carries version index 2, which the version needs resolve to GLIBC_2.0. main has the plain
  // global version 1, so no suffix is added to it.
  const std::string rows =
      "   Num:    Value          Size Type    Bind   Vis      Ndx Name\n"
      "     0: 0000000000000000     0 NOTYPE  LOCAL  DEFAULT  UND \n"
      "     1: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND puts@GLIBC_2.0 (2)\n"
      "     2: 00000000000102d0     8 FUNC    GLOBAL DEFAULT    7 main\n";
  RunResult r = yorrick(dir, {"--dyn-syms", "dyn"});
  EXPECT_EQ(r.out, "\nSymbol table '.dynsym' contains 3 entries:\n" + rows);
  EXPECT_EQ(r.status, 0);
  r = yorrick(dir, {"-s", "-D", "dyn"});
  EXPECT_EQ(r.out, "\nSymbol table for image contains 3 entries:\n" + rows);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // With the section headers gone the same symbols, strings and versions are
  // found through the dynamic tags and the program headers.
  Bytes stripped = dynamic_executable();
  // These are the 64-bit header's positions for the table offset, count and name index. The
  // section headers' bytes remain in the file, but nothing points to them any more.
  set_le(stripped, 40, 0, 8);  // e_shoff
  set_le(stripped, 60, 0, 2);  // e_shnum
  set_le(stripped, 62, 0, 2);  // e_shstrndx
  dir.write("stripped", stripped);
  r = yorrick(dir, {"-s", "-D", "stripped"});
  EXPECT_EQ(r.out, "\nSymbol table for image contains 3 entries:\n" + rows);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Without -D the symbols would have to come from section headers, so the same file that worked
  // just above now gives only a notice.
  r = yorrick(dir, {"-s", "stripped"});
  EXPECT_EQ(r.out, "\nDynamic symbol information is not available for displaying symbols.\n");
  // Without a hash table -D has no symbols to show.
  dir.write("a.o", small_object(32));
  r = yorrick(dir, {"-s", "-D", "a.o"});
  EXPECT_EQ(r.out, "\nDynamic symbol information is not available for displaying symbols.\n");
}

TEST(YorrickSymbols, HistogramAndItsCorruptChain) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  dir.write("dyn", dynamic_executable());
  // Both named symbols hang in the single bucket, so one bucket of length 2 makes up 100% of the
  // buckets and covers 100% of the symbols. Entry 0 ends a chain and isn't counted.
  const std::string histogram =
      "\nHistogram for bucket list length (total of 1 bucket):\n"
      " Length  Number     % of total  Coverage\n"
      "      0  0          (  0.0%)\n"
      "      1  0          (  0.0%)      0.0%\n"
      "      2  1          (100.0%)    100.0%\n";
  RunResult r = yorrick(dir, {"-I", "dyn"});
  EXPECT_EQ(r.out, histogram);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Chain 1 leads back to 2: the walk stops there with an error.
  DynamicImage looping;
  // The chain array is indexed by symbol number, so symbol 1 leads to 2 and 2 leads to 1. With no
  // 0 to end it, a walk without a limit would go on forever.
  looping.hash_chains = {0, 2, 1};
  dir.write("loop", dynamic_executable(looping));
  r = yorrick(dir, {"-I", "loop"});
  // The histogram is the same as for the sound table: the walk counts each of the two symbols once
  // and gives up on meeting one again. The error then sets the status to 1.
  EXPECT_EQ(r.out, histogram);
  EXPECT_EQ(r.err, "yorrick: Error: histogram chain is corrupt\n");
  EXPECT_EQ(r.status, 1);
}

TEST(YorrickSymbols, GnuHashTable) {
  ScratchDir dir;
  DynamicImage image;
  image.gnu_hash = true;
  dir.write("gnu", dynamic_executable(image));
  RunResult r = yorrick(dir, {"-I", "gnu"});
  // The same image gives length 1 here and 2 with the older table, because a GNU hash table leaves
  // out undefined symbols: main is in it and puts is not.
  EXPECT_EQ(r.out,
            "\nHistogram for `.gnu.hash' bucket list length (total of 1 bucket):\n"
            " Length  Number     % of total  Coverage\n"
            "      0  0          (  0.0%)\n"
            "      1  1          (100.0%)    100.0%\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = yorrick(dir, {"-s", "-D", "-d", "gnu"});
  EXPECT_NE(r.out.find(" 0x000000006ffffef5 (GNU_HASH)           0x103a0\n"), std::string::npos) << r.out;
  // The GNU table has no field for the number of symbols. The last symbol on its chains is number
  // 2, which makes 3 entries in all.
  EXPECT_NE(r.out.find("\nSymbol table for image contains 3 entries:\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 0);

  // A chain left unterminated ends at the last of the 3 dynamic symbols, not
  // in the bytes after the table; the same table, with a warning.
  image.gnu_chain = 0x7c9a7f6a;
  dir.write("open", dynamic_executable(image));
  r = yorrick(dir, {"-I", "open"});
  EXPECT_EQ(r.out,
            "\nHistogram for `.gnu.hash' bucket list length (total of 1 bucket):\n"
            " Length  Number     % of total  Coverage\n"
            "      0  0          (  0.0%)\n"
            "      1  1          (100.0%)    100.0%\n");
  // The walk stops at the limit with a warning, so unlike the looping chain of the older table
  // this leaves the status at 0.
  EXPECT_EQ(r.err, "yorrick: Warning: hash chain from symbol 2 is not ended by the last of the 3 dynamic symbols\n");
  EXPECT_EQ(r.status, 0);
  // Sets the end bit again, so that the empty bucket is the only thing wrong with the next image.
  image.gnu_chain = 0x7c9a7f6b | 1;

  // With every bucket empty the table gives no symbol count and no histogram.
  image.gnu_bucket = 0;
  dir.write("empty", dynamic_executable(image));
  r = yorrick(dir, {"-I", "empty"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickSymbols, VersionSections) {
  ScratchDir dir;
  dir.write("dyn", dynamic_executable());
  RunResult r = yorrick(dir, {"-V", "dyn"});
  // Addresses are the file offsets plus 0x10000. Three 2-byte version numbers fill 0x2a0 to 0x2a6,
  // and the needs section follows at 0x2a8. Its detail entry is listed at 0x0010 because the
  // record before it is 16 bytes long, and that entry's "Version: 2" is what gives index 2 its
  // name in the first section.
  EXPECT_EQ(r.out,
            "\nVersion symbols section '.gnu.version' contains 3 entries:\n"
            " Addr: 0x00000000000102a0  Offset: 0x0002a0  Link: 3 (.dynsym)\n"
            "  000:   0 (*local*)       2 (GLIBC_2.0)     1 (*global*)   \n"
            "\nVersion needs section '.gnu.version_r' contains 1 entry:\n"
            " Addr: 0x00000000000102a8  Offset: 0x0002a8  Link: 4 (.dynstr)\n"
            "  000000: Version: 1  File: libc.so  Cnt: 1\n"
            "  0x0010:   Name: GLIBC_2.0  Flags: none  Version: 2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  dir.write("a.o", small_object(32));
  // An object without any version section is no fault: the notice goes to standard output.
  r = yorrick(dir, {"-V", "a.o"});
  EXPECT_EQ(r.out, "\nNo version information found in this file.\n");
}

// A 32-bit object: .text (1), .symtab (2, linked to .strtab 3), .shstrtab
// (4); one symbol f in .text.
Bytes one_symbol_object() {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00100513}), 0, 4);
  // With this one name .strtab is 3 bytes long: the leading zero, f and its terminator. The test
  // of name offsets quotes that length in an expected error.
  b.add_symbol({"f", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

TEST(YorrickSymbols, StringTablesThatAreNoStringTables) {
  // The symbol table's link, or e_shstrndx, names .text: its code is never
  // shown as names, the reason is an error and the run fails.
  const std::string error =
      "yorrick: Error: section 1 is used as a string table but is not one (type 0x1): its names are not shown\n";
  const std::string heading = "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n";
  struct Case {
    const char* what;
    // The position is absolute in the file, so each row can damage either a section header or the
    // file header with the same code.
    std::size_t at;  // the field set to 1 (.text)
    int width;
    std::string out;
  };
  Bytes object = one_symbol_object();
  // Reads e_shoff from the object instead of fixing a number: 52 bytes of header, 4 of code, 32 of
  // symbols, 3 of .strtab and 33 of .shstrtab give 124. The symbol table's sh_link is then at 124
  // + 2 * 40 + 24 = 228.
  const std::size_t shoff = object[32] | (object[33] << 8) | (object[34] << 16) | (object[35] << 24);
  // The two rows lose different names. With a bad sh_link each symbol is <corrupt>, even entry 0,
  // whose name is normally empty. With a bad e_shstrndx only the section's own name in the heading
  // is lost, and f is still read from .strtab.
  const Case cases[] = {
      {".symtab's sh_link", shoff + 2 * 40 + 24, 4,
       "\nSymbol table '.symtab' contains 2 entries:\n" + heading +
           "     0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND <corrupt>\n"
           "     1: 00000000     4 FUNC    GLOBAL DEFAULT    1 <corrupt>\n"},
      {"e_shstrndx", 50, 2,
       "\nSymbol table '<no-strings>' contains 2 entries:\n" + heading +
           "     0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND \n"
           "     1: 00000000     4 FUNC    GLOBAL DEFAULT    1 f\n"},
  };
  for (const Case& c : cases) {
    Bytes damaged = object;
    set_le(damaged, c.at, 1, c.width);
    ScratchDir dir;
    dir.write("a.o", damaged);
    RunResult r = yorrick(dir, {"-s", "a.o"});
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, error) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
  }
}

// A name offset past the end of its string table: the name is shown as
// <corrupt> (a version name in the version symbols as *invalid*), the error
// names the offset and the table, and the run fails.
TEST(YorrickSymbols, NameOffsetsPastTheirStringTable) {
  Bytes object = one_symbol_object();
  const std::size_t shoff = object[32] | (object[33] << 8) | (object[34] << 16) | (object[35] << 24);
  // Byte 16 of a section header is sh_offset. Two of its four bytes are enough because the object
  // is far smaller than 64 KiB. Symbol 1 starts 16 bytes into the table, and its name offset is
  // the first field.
  const std::size_t symtab = object[shoff + 2 * 40 + 16] | (object[shoff + 2 * 40 + 17] << 8);
  Bytes relocatable = small_object(32);
  const std::size_t rel_shoff = relocatable[32] | (relocatable[33] << 8) | (relocatable[34] << 16);
  std::size_t rel_symtab = 0;
  // Finds the symbol table by its type, 2, so the test doesn't depend on where small_object puts
  // it. The search starts at 1 to pass over the empty header 0.
  for (std::size_t i = 1; i < relocatable[48]; ++i)
    if (relocatable[rel_shoff + i * 40 + 4] == 2) rel_symtab = relocatable[rel_shoff + i * 40 + 16] | (relocatable[rel_shoff + i * 40 + 17] << 8);
  // 65535 is the 0xffff written into each file. 29 is the length of .dynstr: a leading zero plus
  // libc.so, puts, main and GLIBC_2.0 with their terminators, 1 + 8 + 5 + 5 + 10.
  const std::string dynstr_error = "yorrick: Error: invalid string offset 65535 >= 29 for section `.dynstr'\n";
  DynamicImage with_syminfo;
  with_syminfo.syminfo = true;
  struct Case {
    const char* what;
    Bytes file;
    std::size_t at;  // the 4-octet field (a name offset, a link) set to 0xffff
    std::vector<std::string> args;
    std::string row;
    std::string err;
  };
  // In the dynamic image .dynsym lies at 0x230 with 24-byte entries, so 0x230 + 24 is the name of
  // puts. At 0x2a8 a 16-byte needs record is followed by its detail entry, whose name field is at
  // byte 8. Changing that field damages the version's name and leaves the symbol's own name
  // readable.
  const Case cases[] = {
      {"symbol table", object, symtab + 16, {"-s"},
       "     1: 00000000     4 FUNC    GLOBAL DEFAULT    1 <corrupt>\n",
       "yorrick: Error: invalid string offset 65535 >= 3 for section `.strtab'\n"},
      {"dynamic symbols", dynamic_executable(), 0x230 + 24, {"--dyn-syms"},
       "     1: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND <c[...]@GLIBC_2.0 (2)\n", dynstr_error},
      {"symbols of the image", dynamic_executable(), 0x230 + 24, {"-s", "-D"},
       "     1: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND <c[...]@GLIBC_2.0 (2)\n", dynstr_error},
      {"symbol information", dynamic_executable(with_syminfo), 0x230 + 24, {"-d"},
       "   1: <corrupt:               65535> SELF        DIRECT LAZYLOAD\n", dynstr_error},
      {"version of a dynamic symbol", dynamic_executable(), 0x2a8 + 16 + 8, {"--dyn-syms"},
       "     1: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND puts@<corrupt> (2)\n", dynstr_error},
      {"version symbols", dynamic_executable(), 0x2a8 + 16 + 8, {"-V"},
       "  000:   0 (*local*)       2 (*invalid*)     1 (*global*)   \n", dynstr_error},
      // A link to no section leaves every name unreadable.
      {"symbol table without strings", object, shoff + 2 * 40 + 24, {"-s"},
       "     1: 00000000     4 FUNC    GLOBAL DEFAULT    1 <corrupt>\n",
       "yorrick: Warning: Section 2 has an out of range sh_link value of 65535\n"
       "yorrick: Error: Bad sh_link in symbol table section\n"},
      {"relocation symbol", relocatable, rel_symtab + 4 * 16, {"-r"}, "",
       "yorrick: Error: <corrupt string table index: 65535>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = c.file;
    // All four bytes are written, so the field holds exactly 65535 whatever was there before.
    set_le(damaged, c.at, 0xffff, 4);
    ScratchDir dir;
    dir.write("f", damaged);
    // The row is const, so its arguments are copied before the file name is appended.
    std::vector<std::string> args = c.args;
    args.push_back("f");
    RunResult r = yorrick(dir, args);
    // The relocation row has an empty string here, which find locates at position 0 in any output.
    // For that row only the error and the status are really checked.
    EXPECT_NE(r.out.find(c.row), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(YorrickSymbols, VersionSymbolsWithoutTheirTagComeFromTheSectionHeader) {
  // DT_VERSYM turned into DT_DEBUG, and the TLS header turned into a PT_LOAD
  // of the file's first 64 bytes at address 0: the version symbols are still
  // read at the section's offset, never at address 0 (the ELF header).
  Bytes exe = dynamic_executable();
  // The dynamic section starts at 0x2d8 and is 0xc0 bytes long, which is 12 entries of 16 bytes,
  // each a tag followed by a value.
  const std::size_t dynamic = 0x2d8;
  bool found = false;
  for (std::size_t at = dynamic; at + 16 <= dynamic + 0xc0; at += 16) {
    std::uint64_t tag = 0;
    for (int i = 0; i < 8; ++i) tag |= std::uint64_t{exe[at + i]} << (8 * i);
    // 0x6ffffff0 is DT_VERSYM and 21 is DT_DEBUG. Only the tag is replaced; the value after it and
    // the number of entries stay as they were.
    if (tag == 0x6ffffff0) {
      set_le(exe, at, 21, 8);
      found = true;
    }
  }
  // If the fixture stopped writing the tag, the loop would change nothing and the rest would
  // merely repeat the plain version test.
  ASSERT_TRUE(found);
  const std::size_t phdr = 64 + 4 * 56;
  // The new segment makes address 0 valid and maps it to the start of the file. A lookup that took
  // the absent tag's address as 0 would therefore succeed and show ELF header bytes as version
  // numbers, instead of failing visibly.
  set_le(exe, phdr, PT_LOAD, 4);
  set_le(exe, phdr + 8, 0, 8);       // p_offset
  set_le(exe, phdr + 16, 0, 8);      // p_vaddr
  set_le(exe, phdr + 24, 0, 8);      // p_paddr
  set_le(exe, phdr + 32, 64, 8);     // p_filesz
  set_le(exe, phdr + 40, 64, 8);     // p_memsz
  ScratchDir dir;
  dir.write("dyn", exe);
  RunResult r = yorrick(dir, {"-V", "dyn"});
  // The text is the same as for the undamaged image, so losing the tag must make no difference to
  // this display.
  EXPECT_EQ(r.out,
            "\nVersion symbols section '.gnu.version' contains 3 entries:\n"
            " Addr: 0x00000000000102a0  Offset: 0x0002a0  Link: 3 (.dynsym)\n"
            "  000:   0 (*local*)       2 (GLIBC_2.0)     1 (*global*)   \n"
            "\nVersion needs section '.gnu.version_r' contains 1 entry:\n"
            " Addr: 0x00000000000102a8  Offset: 0x0002a8  Link: 4 (.dynstr)\n"
            "  000000: Version: 1  File: libc.so  Cnt: 1\n"
            "  0x0010:   Name: GLIBC_2.0  Flags: none  Version: 2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickSymbols, VersionDefinitionPastEndOfSection) {
  ScratchDir dir;
  dir.write("v.o", verdef_object());
  RunResult r = yorrick(dir, {"-V", "v.o"});
  // The section announces two definitions but has room for only the first. That one is shown in
  // full, and the walk stops with a line on standard output; the status stays 0.
  EXPECT_EQ(r.out,
            "\nVersion definition section '.gnu.version_d' contains 2 entries:\n"
            " Addr: 0x0000000000000000  Offset: 0x00003c  Link: 1 (.dynstr)\n"
            "  000000: Rev: 1  Flags: BASE  Index: 1  Cnt: 1  Name: lib.so\n"
            "  Version definition past end of section\n");
  EXPECT_EQ(r.status, 0);
}

// --- program headers and the dynamic section ---

TEST(YorrickSegments, ProgramHeadersAndMapping) {
  ScratchDir dir;
  dir.write("dyn", dynamic_executable());
  RunResult r = yorrick(dir, {"-l", "dyn"});
  // .tbss appears under segment 04 only, although its address 0x10398 falls in the 8 bytes by
  // which segment 02 is larger in memory (0xc8) than in the file (0xc0). Thread-local zero data
  // takes no address space in a LOAD segment, so the mapping must not list it there.
  EXPECT_EQ(r.out,
            "\nElf file type is EXEC (Executable file)\n"
            "Entry point 0x102d0\n"
            "There are 5 program headers, starting at offset 64\n"
            "\nProgram Headers:\n"
            "  Type           Offset             VirtAddr           PhysAddr\n"
            "                 FileSiz            MemSiz              Flags  Align\n"
            "  INTERP         0x0000000000000200 0x0000000000010200 0x0000000000010200\n"
            "                 0x0000000000000010 0x0000000000000010  R      0x1000\n"
            "      [Requesting program interpreter: /lib/ld.so]\n"
            "  LOAD           0x0000000000000200 0x0000000000010200 0x0000000000010200\n"
            "                 0x00000000000000d8 0x00000000000000d8  R E    0x1000\n"
            "  LOAD           0x00000000000002d8 0x00000000000102d8 0x00000000000102d8\n"
            "                 0x00000000000000c0 0x00000000000000c8  RW     0x1000\n"
            "  DYNAMIC        0x00000000000002d8 0x00000000000102d8 0x00000000000102d8\n"
            "                 0x00000000000000c0 0x00000000000000c0  RW     0x1000\n"
            "  TLS            0x0000000000000398 0x0000000000010398 0x0000000000010398\n"
            "                 0x0000000000000000 0x0000000000000008  R      0x1000\n"
            "\n Section to Segment mapping:\n"
            "  Segment Sections...\n"
            "   00     .interp \n"
            "   01     .interp .hash .dynsym .dynstr .gnu.version .gnu.version_r .text \n"
            "   02     .dynamic \n"
            "   03     .dynamic \n"
            "   04     .tbss \n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  r = yorrick(dir, {"-l", "-W", "dyn"});
  // With -W each segment takes a single line and the offset and sizes shrink to six digits, while
  // the addresses keep all sixteen.
  EXPECT_NE(r.out.find("  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align\n"
                       "  INTERP         0x000200 0x0000000000010200 0x0000000000010200 0x000010 0x000010 R   0x1000\n"),
            std::string::npos)
      << r.out;
}

TEST(YorrickSegments, PhdrChecks) {
  ScratchDir dir;
  // Rows three and four show what the checks look at. A LOAD before the PHDR breaks the order and
  // isn't counted as covering it either, so one misplaced header gives two errors. A second PHDR
  // is accepted as long as a LOAD comes after both.
  struct Case {
    std::vector<std::uint32_t> types;
    std::string err;
  } cases[] = {
      {{PT_PHDR}, "yorrick: Error: the PHDR segment is not covered by a LOAD segment\n"},
      {{PT_PHDR, PT_LOAD}, ""},
      {{PT_LOAD, PT_PHDR}, "yorrick: Error: the PHDR segment must occur before any LOAD segment\n"
                           "yorrick: Error: the PHDR segment is not covered by a LOAD segment\n"},
      {{PT_PHDR, PT_PHDR, PT_LOAD}, ""},
  };
  for (const Case& c : cases) {
    ElfBuilder b(64, ET_EXEC);
    b.image_base = 0x10000;
    unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x13}), 0x10400, 4);
    // All segments of a row are built round the same section, so a LOAD has the same extent as the
    // PHDR and the outcome depends on type and order alone.
    for (std::uint32_t type : c.types) b.add_segment(type, PF_R, {text});
    dir.write("p", b.build());
    RunResult r = yorrick(dir, {"-l", "p"});
    EXPECT_EQ(r.err, c.err) << c.types.size();
    // Each reported error must also reach the exit status; the rows without errors must end with
    // 0.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
  }
}

TEST(YorrickDynamic, EntriesAndTheirValues) {
  ScratchDir dir;
  dir.write("dyn", dynamic_executable());
  RunResult r = yorrick(dir, {"-d", "dyn"});
  // The closing NULL entry is counted among the 12. Flag bits without a name are not dropped:
  // FLAGS adds "unknown" after the names it knows, and FLAGS_1 prints the leftover bits in hex.
  EXPECT_EQ(r.out,
            "\nDynamic section at offset 0x2d8 contains 12 entries:\n"
            "  Tag        Type                         Name/Value\n"
            " 0x0000000000000001 (NEEDED)             Shared library: [libc.so]\n"
            " 0x0000000000000004 (HASH)               0x10210\n"
            " 0x0000000000000005 (STRTAB)             0x10278\n"
            " 0x0000000000000006 (SYMTAB)             0x10230\n"
            " 0x000000000000000a (STRSZ)              29 (bytes)\n"
            " 0x000000000000000b (SYMENT)             24 (bytes)\n"
            " 0x000000000000001e (FLAGS)              ORIGIN unknown\n"
            " 0x000000006ffffffb (FLAGS_1)            Flags: 80000000\n"
            " 0x000000006ffffff0 (VERSYM)             0x102a0\n"
            " 0x000000006ffffffe (VERNEED)            0x102a8\n"
            " 0x000000006fffffff (VERNEEDNUM)         1\n"
            " 0x0000000000000000 (NULL)               0x0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // A needed library that is also the interpreter is named so.
  DynamicImage same;
  same.with_interp = false;
  same.flags = 0x1b;
  same.flags_1 = 0x9;
  dir.write("same", dynamic_executable(same));
  r = yorrick(dir, {"-d", "same"});
  EXPECT_NE(r.out.find(" (NEEDED)             Shared library: [libc.so] program interpreter\n"), std::string::npos);
  EXPECT_NE(r.out.find(" (FLAGS)              ORIGIN SYMBOLIC BIND_NOW STATIC_TLS\n"), std::string::npos);
  EXPECT_NE(r.out.find(" (FLAGS_1)            Flags: NOW NODELETE\n"), std::string::npos);

  dir.write("a.o", small_object(32));
  r = yorrick(dir, {"-d", "a.o"});
  EXPECT_EQ(r.out, "\nThere is no dynamic section in this file.\n");
}

TEST(YorrickDynamic, SyminfoTable) {
  ScratchDir dir;
  DynamicImage image;
  image.syminfo = true;
  dir.write("dyn", dynamic_executable(image));
  RunResult r = yorrick(dir, {"-d", "dyn"});
  // The size 0xc is three entries of 4 bytes, one for each dynamic symbol. The address 0x103c0
  // becomes file offset 0x3c0 in the table's heading.
  EXPECT_NE(r.out.find(" 0x000000006ffffdfe (SYMINSZ)            0xc\n"
                       " 0x000000006ffffeff (SYMINFO)            0x103c0\n"),
            std::string::npos)
      << r.out;
  // The BoundTo column holds either a word for a special target, such as SELF or PARENT, or a
  // plain number, as with the 4 for main. Entry 0 has no name, which leaves the gap before PARENT.
  const std::string table =
      "\nDynamic info segment at offset 0x3c0 contains 3 entries:\n"
      " Num: Name                           BoundTo     Flags\n"
      "   0:  PARENT      COPY\n"
      "   1: puts SELF        DIRECT LAZYLOAD\n"
      "   2: main 4           PASSTHRU\n";
  // Guards the subtraction in the next line, which would wrap round if the output were shorter
  // than the table.
  ASSERT_GE(r.out.size(), table.size());
  EXPECT_EQ(r.out.substr(r.out.size() - table.size()), table);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Names from the file cannot put control characters on the terminal.
TEST(YorrickDynamic, FileStringsAreShownPrintably) {
  ScratchDir dir;
  Bytes b = dynamic_executable();
  // Overwrites the first match in place. Both strings must have the same length, or the bytes that
  // follow and the offsets into the string table would no longer fit. The ASSERT only leaves the
  // lambda; the test itself goes on after a failure.
  auto patch = [&](const std::string& from, const std::string& to) {
    auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
    ASSERT_NE(at, b.end()) << from;
    std::copy(to.begin(), to.end(), at);
  };
  // The length 12 is given because the text has a zero byte inside, where a string built from the
  // bare literal would end. Including puts ties the match to the spot in the string table where
  // the two names are neighbours.
  patch(std::string("libc.so\0puts", 12), std::string("li\033c.so\0puts", 12));
  patch("/lib/ld.so", "/l\001b/ld.so");
  dir.write("dyn", b);
  RunResult r = yorrick(dir, {"-l", "-d", "-V", "dyn"});
  EXPECT_NE(r.out.find("      [Requesting program interpreter: /l^Ab/ld.so]\n"), std::string::npos) << r.out;
  // Control characters are shown in caret form, escape as ^[ and byte 1 as ^A. The library name is
  // checked in two displays because both the dynamic section and the version needs print it.
  EXPECT_NE(r.out.find(" (NEEDED)             Shared library: [li^[c.so]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  000000: Version: 1  File: li^[c.so  Cnt: 1\n"), std::string::npos) << r.out;
  // Searches the whole output, so a raw escape byte printed by any other line would be caught as
  // well.
  EXPECT_EQ(r.out.find('\033'), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

// --- archives ---

TEST(YorrickArchives, EveryMemberUnderItsOwnHeading) {
  ScratchDir dir;
  Bytes odd = small_object(32);
  // The member grows from 628 to 629 bytes. A reader that doesn't skip the pad byte would look for
  // b.o's header one byte too early.
  odd.push_back(0);  // an odd-sized member: the next header follows a pad byte
  dir.write("lib.a", build_archive({{"a.o", odd}, {"b.o", small_object(32)}}));
  RunResult r = yorrick(dir, {"-s", "lib.a"});
  // A single archive is enough to get headings: each member is named as archive(member), followed
  // by the same text the object gives on its own.
  EXPECT_EQ(r.out, "\nFile: lib.a(a.o)\n" + kSymbols32 + "\nFile: lib.a(b.o)\n" + kSymbols32);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickArchives, IndexDisplay) {
  ScratchDir dir;
  // Offsets: the magic (8), the index member (60 + 4 + 4 * 3 + "f\0d\0g\0" = 22),
  // then a.o at 90 (0x5a) and c.o at 90 + 60 + 628 = 778 (0x30a).
  dir.write("lib.a", build_archive({{"a.o", small_object(32)}, {"c.o", small_object(32)}},
                                   {{"f", 0}, {"d", 0}, {"g", 1}}));
  // f and d belong to the same member, so the member's line is printed once with both names
  // beneath it. With -c alone the display ends after the index.
  RunResult r = yorrick(dir, {"-c", "lib.a"});
  EXPECT_EQ(r.out,
            "Index of archive lib.a: (3 entries, 0x6 bytes in the symbol table)\n"
            "Contents of binary lib.a(a.o) at offset 0x5a\n"
            "\tf\n"
            "\td\n"
            "Contents of binary lib.a(c.o) at offset 0x30a\n"
            "\tg\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // With another display the members follow the index.
  r = yorrick(dir, {"-c", "-s", "lib.a"});
  // Cuts off the index, compared above, and checks from the first heading on. If there were no
  // heading, find would return npos and substr would throw.
  EXPECT_EQ(r.out.substr(r.out.find("\nFile:")), "\nFile: lib.a(a.o)\n" + kSymbols32 + "\nFile: lib.a(c.o)\n" + kSymbols32);

  dir.write("plain.a", build_archive({{"a.o", small_object(32)}}));
  // An archive without an index counts as an error and sets the status to 1, but it doesn't stop
  // the other display: the member's header is still printed.
  r = yorrick(dir, {"-c", "-h", "plain.a"});
  EXPECT_EQ(r.err, "yorrick: Error: plain.a: unable to dump the index as none was found\n");
  EXPECT_EQ(r.out, "plain.a has no archive index\n\nFile: plain.a(a.o)\n" + header32("0x5, RVC, double-float ABI"));
  EXPECT_EQ(r.status, 1);

  dir.write("b.o", small_object(32));
  // For a plain object -c has nothing to show, and with no other display requested the standard
  // output stays empty.
  r = yorrick(dir, {"-c", "b.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "yorrick: Error: File b.o is not an archive so its index cannot be displayed.\n");
  EXPECT_EQ(r.status, 1);
}

TEST(YorrickArchives, ThinArchiveMembersAreReadFromTheirFiles) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  dir.write("b.o", small_object(32));
  // A thin archive stores headers and names but not the members' contents, so the objects written
  // above have to be there when it is read. The headings use square brackets instead of the round
  // ones of a normal archive.
  dir.write("thin.a", build_thin_archive({{"a.o", small_object(32)}, {"b.o", small_object(32)}}));
  RunResult r = yorrick(dir, {"-s", "thin.a"});
  EXPECT_EQ(r.out, "\nFile: thin.a[a.o]\n" + kSymbols32 + "\nFile: thin.a[b.o]\n" + kSymbols32);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // missing.o was never written to the directory. The archive itself is well formed, so the
  // failure is that of the member's file alone.
  dir.write("gone.a", build_thin_archive({{"missing.o", small_object(32)}}));
  r = yorrick(dir, {"-s", "gone.a"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "yorrick: Error: Input file 'missing.o' is not readable.\n");
  EXPECT_EQ(r.status, 1);
}

// A thin archive member that lives inside another (plain) archive: its header
// names the nested archive through the long-name table and gives the
// member's header offset there after a colon.
TEST(YorrickArchives, ThinArchiveMemberInsideANestedArchive) {
  ScratchDir dir;
  const Bytes inner = build_archive({{"a.o", small_object(32)}});
  dir.write("inner.a", inner);
  Bytes thin = text_bytes("!<thin>\n");
  // Entries in the long-name table end with a slash and a newline, which makes this one 9 bytes
  // long and calls for the pad byte added below. The header is given the unpadded size.
  const std::string names = "inner.a/\n";
  detail::archive_header(thin, "//", nullptr, names.size());
  thin.insert(thin.end(), names.begin(), names.end());
  thin.push_back('\n');  // the table's odd length is padded
  // 0 is the position of "inner.a/" in the name table and 8 the position of the member's header in
  // inner.a, straight after the 8-byte magic because that archive has no index. The size is that
  // of the object in the inner archive.
  detail::archive_header(thin, "/0:8", nullptr, small_object(32).size());
  dir.write("thin.a", thin);
  RunResult r = yorrick(dir, {"-s", "thin.a"});
  // The heading shows both levels, the thin archive outside and the nested archive with its member
  // inside.
  EXPECT_EQ(r.out, "\nFile: thin.a[inner.a(a.o)]\n" + kSymbols32);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // The nested archive is gone: its member cannot be shown.
  dir.write("inner.a", text_bytes("not an archive"));
  // thin.a is unchanged; only the file it refers to no longer begins with an archive's magic.
  r = yorrick(dir, {"-s", "thin.a"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("thin.a[<corrupt>(inner.a)]: contains corrupt thin archive: inner.a\n"), std::string::npos) << r.err;
}

TEST(YorrickArchives, MemberWithoutSectionHeadersDoesNotSilenceTheNext) {
  ScratchDir dir;
  // The damaged member comes first, so what it leaves behind could affect the sound one after it.
  Bytes broken = small_object(32);
  set_le(broken, 48, 0, 2);  // e_shnum 0 while e_shoff is set
  set_le(broken, 50, 0, 2);
  dir.write("lib.a", build_archive({{"x.o", broken}, {"y.o", small_object(32)}}));
  RunResult r = yorrick(dir, {"-s", "lib.a"});
  // x.o still gets its heading but nothing below it, and y.o is shown completely. The trouble with
  // x.o is only a warning, so the status is 0.
  EXPECT_EQ(r.out, "\nFile: lib.a(x.o)\n\nFile: lib.a(y.o)\n" + kSymbols32);
  EXPECT_EQ(r.err,
            "yorrick: Warning: possibly corrupt ELF file header - it has a non-zero section header offset, "
            "but no section headers\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickArchives, TrailingBytesShorterThanAHeader) {
  ScratchDir dir;
  Bytes a = build_archive({{"a.o", small_object(32)}});
  // Four bytes can't hold a 60-byte member header, so this is not the clean end of the archive and
  // must be reported.
  for (char c : std::string("junk")) a.push_back(static_cast<std::uint8_t>(c));
  dir.write("lib.a", a);
  RunResult r = yorrick(dir, {"-h", "lib.a"});
  // The stray bytes start where the next header would.
  char offset[32];
  // The offset is derived from the size, so it follows the fixture. With the present one it is 8 +
  // 60 + 628 = 696, or 0x2b8.
  std::snprintf(offset, sizeof offset, "0x%zx", a.size() - 4);
  EXPECT_EQ(r.err, std::string("yorrick: Error: lib.a: failed to read archive header at offset ") + offset + "\n");
  EXPECT_EQ(r.status, 1);
}

// --- displays of a later build ---

TEST(YorrickPending, CtfOfANonCtfSectionFailsInEveryFile) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  dir.write("b.o", small_object(32));
  // .data exists in both objects but doesn't hold CTF. The error must come once per file, which
  // shows that the first failure neither ends the run nor keeps the second file from being tried.
  RunResult r = yorrick(dir, {"--ctf=.data", "a.o", "b.o"});
  EXPECT_EQ(r.out, "\nFile: a.o\n\nFile: b.o\n");
  EXPECT_EQ(r.err, "yorrick: Error: CTF open failure: Buffer does not contain CTF data\n"
                   "yorrick: Error: CTF open failure: Buffer does not contain CTF data\n");
  EXPECT_EQ(r.status, 1);

  // RISC-V has no unwind display: a notice, not a failure.
  r = yorrick(dir, {"-u", "a.o"});
  // The notice goes to standard output and names the machine, so a display that isn't available
  // for it can be told from one that failed.
  EXPECT_EQ(r.out, "\nThe decoding of unwind sections for machine type RISC-V is not currently supported.\n");
  EXPECT_EQ(r.status, 0);
}

TEST(YorrickPending, DumpOptionsOfALaterBuild) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  // The trailing newline separates options and must not become part of the section name, which
  // would then not be found.
  dir.write("opts", std::string("--ctf=.data\n"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // Options read from a file act as if they were given in its place.
      {{"@opts", "a.o"}, "yorrick: Error: CTF open failure: Buffer does not contain CTF data\n"},
  };
  // The outcome is the same as with --ctf=.data on the command line, except that a single object
  // gets no heading and leaves standard output empty.
  for (const Case& c : cases) {
    RunResult r = yorrick(dir, c.args);
    EXPECT_EQ(r.out, "") << c.args.front();
    EXPECT_EQ(r.err, c.err) << c.args.front();
    EXPECT_EQ(r.status, 1) << c.args.front();
  }
}

TEST(YorrickPending, LintAloneRunsEveryDisplay) {
  ScratchDir dir;
  dir.write("a.o", small_object(32));
  // No display is named, yet this is not the usage error that -W alone gives: -L by itself selects
  // the displays.
  RunResult r = yorrick(dir, {"-L", "a.o"});
  // The object has no DWARF sections: the DWARF dumps find nothing to show.
  EXPECT_EQ(r.err, "");
  // The file header has to come first, without a heading before it. The other displays are
  // searched for anywhere in the output, so their order isn't fixed here.
  EXPECT_EQ(r.out.substr(0, header32("0x5, RVC, double-float ABI").size()), header32("0x5, RVC, double-float ABI"));
  EXPECT_NE(r.out.find(kSymbols32), std::string::npos);
  EXPECT_NE(r.out.find("\nThere are no program headers in this file.\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nThere are no section groups in this file.\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nNo version information found in this file.\n"), std::string::npos);
  // The archive index is not one of the displays -L selects, since asking for it on a plain object
  // would be an error.
  EXPECT_EQ(r.out.find("not an archive"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
