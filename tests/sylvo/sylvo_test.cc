// sylvo end to end: the three formats, the orders, radixes, demangling,
// archives with their index, and the exit status counting failed files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "dwarf_object.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;

// One run of sylvo and the standard output it must give.
struct Listing {
  std::vector<std::string> args;
  std::string out;
};

class Sylvo : public ::testing::Test {
 protected:
  // Each listing's output, with nothing on standard error and status 0.
  void expect_listings(const std::vector<Listing> &listings) {
    for (const Listing &l : listings) {
      std::string command = "sylvo";
      for (const std::string &a : l.args) command += " " + a;
      SCOPED_TRACE(command);
      RunResult got = sylvo(l.args);
      EXPECT_EQ(got.out, l.out);
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.status, 0);
    }
  }
  void SetUp() override {
    dir_.write("m.o", m_object());
    dir_.write("m64.o", m_object(64));
  }
  RunResult sylvo(const std::vector<std::string> &args) {
    return run_program(SYLVO_PATH, args, dir_.path(), "", {"LC_ALL=C"});
  }
  ScratchDir dir_;
};

TEST_F(Sylvo, OrdersAndFormats) {
  const std::string undefined = "         U printf\n";
  expect_listings({
      {{"m.o"}, "00000000 D counter\n00000004 t loc\n00000010 T main\n" + undefined},
      {{"-n", "m.o"}, undefined + "00000000 D counter\n00000004 t loc\n00000010 T main\n"},
      {{"-nr", "m.o"}, "00000010 T main\n00000004 t loc\n00000000 D counter\n" + undefined},
      {{"-r", "m.o"}, undefined + "00000010 T main\n00000004 t loc\n00000000 D counter\n"},
      {{"-p", "m.o"}, "00000004 t loc\n00000010 T main\n00000000 D counter\n" + undefined},
      {{"--size-sort", "m.o"}, "00000004 D counter\n00000024 T main\n"},
      {{"-S", "m.o"}, "00000000 00000004 D counter\n00000004 t loc\n00000010 00000024 T main\n" + undefined},
      {{"-P", "m.o"}, "counter D 0 4\nloc t 4 \nmain T 10 24\nprintf U         \n"},
      {{"-t", "d", "-g", "m.o"}, "00000000 D counter\n00000016 T main\n" + undefined},
      {{"-t", "o", "-u", "m.o"}, undefined},
      {{"--defined-only", "-P", "-t", "d", "m.o"}, "counter D 0 4\nloc t 4 \nmain T 16 36\n"},
      {{"-A", "m.o"}, "m.o:00000000 D counter\nm.o:00000004 t loc\nm.o:00000010 T main\nm.o:         U printf\n"},
      {{"-f", "Sysv", "m.o"},
       "\n\nSymbols from m.o:\n\n"
       "Name                  Value   Class        Type         Size     Line  Section\n\n"
       "counter             |00000000|   D  |            OBJECT|00000004|     |.data\n"
       "loc                 |00000004|   t  |            NOTYPE|        |     |.text\n"
       "main                |00000010|   T  |              FUNC|00000024|     |.text\n"
       "printf              |        |   U  |            NOTYPE|        |     |*UND*\n"},
      {{"-f", "sysv", "m64.o"},
       "\n\nSymbols from m64.o:\n\n"
       "Name                  Value           Class        Type         Size             Line  Section\n\n"
       "counter             |0000000000000000|   D  |            OBJECT|0000000000000004|     |.data\n"
       "loc                 |0000000000000004|   t  |            NOTYPE|                |     |.text\n"
       "main                |0000000000000010|   T  |              FUNC|0000000000000024|     |.text\n"
       "printf              |                |   U  |            NOTYPE|                |     |*UND*\n"},
      {{"m64.o"}, "0000000000000000 D counter\n0000000000000004 t loc\n0000000000000010 T main\n                 U printf\n"},
  });
}

TEST_F(Sylvo, DemanglingAndCollation) {
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(16, 0), 0, 4);
  b.add_symbol({"_ZN3Foo3barEi", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"a_x", 4, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  b.add_symbol({"B_y", 8, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  dir_.write("cpp.o", b.build());
  EXPECT_EQ(sylvo({"cpp.o"}).out, "00000008 T B_y\n00000000 T _ZN3Foo3barEi\n00000004 T a_x\n");
  EXPECT_EQ(sylvo({"-C", "-p", "cpp.o"}).out, "00000000 T Foo::bar(int)\n00000004 T a_x\n00000008 T B_y\n");
  EXPECT_EQ(sylvo({"--demangle=gnu-v3", "-p", "-P", "cpp.o"}).out, "Foo::bar(int) T 0 4\na_x T 4 4\nB_y T 8 4\n");
  RunResult bad = sylvo({"--demangle=lucid", "cpp.o"});
  EXPECT_EQ(bad.err, "sylvo: unknown demangling style `lucid'\n");
  EXPECT_EQ(bad.status, 1);
}

TEST_F(Sylvo, FailedFilesAreCounted) {
  dir_.write("notes.txt", std::string("just words\n"));
  RunResult r = sylvo({"m.o", "missing.o", "notes.txt"});
  EXPECT_EQ(r.out.rfind("\nm.o:\n00000000 D counter\n", 0), 0u);
  EXPECT_EQ(r.err, "sylvo: 'missing.o': No such file\nsylvo: notes.txt: file format not recognized\n");
  EXPECT_EQ(r.status, 2);

  std::vector<std::string> many;
  for (int i = 0; i < 256; ++i) many.push_back("missing" + std::to_string(i));
  EXPECT_EQ(sylvo(many).status, 255);

  RunResult none = sylvo({});
  EXPECT_EQ(none.err, "sylvo: 'a.out': No such file\n");
  EXPECT_EQ(none.status, 1);
}

TEST_F(Sylvo, FatalArguments) {
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const row rows[] = {
      {{"-f", "x", "m.o"}, "sylvo: x: invalid output format\n"},
      {{"-t", "z", "m.o"}, "sylvo: z: invalid radix\n"},
      {{"-X", "64", "m.o"}, "sylvo: Only -X 32_64 is supported\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.err);
    RunResult got = sylvo(r.args);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, 1);
  }
  RunResult both = sylvo({"--size-sort", "-u", "nosuch.o"});
  EXPECT_EQ(both.err,
            "sylvo: Using the --size-sort and --undefined-only options together\n"
            "sylvo: will produce no output, since undefined symbols have no size.\n");
  EXPECT_EQ(both.status, 0);
  RunResult usage = sylvo({"--bogus"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.err.find("Usage: sylvo [option(s)] [file(s)]\n"), std::string::npos);
  EXPECT_NE(usage.err.find("                          `gnu-v3', `java', `gnat', `dlang', `rust'\n"
                           "                          or `none'\n"),
            std::string::npos);
  RunResult help = sylvo({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Report bugs to "), std::string::npos);
}

TEST_F(Sylvo, ArchivesInEveryFormat) {
  dir_.write("lib.a", build_archive({{"m.o", m_object()},
                                     {"notes.txt", text_bytes("words\n")},
                                     {"a.o", defining_object("fa")}}));
  RunResult bsd = sylvo({"lib.a"});
  EXPECT_EQ(bsd.out,
            "\nm.o:\n00000000 D counter\n00000004 t loc\n00000010 T main\n         U printf\n"
            "\na.o:\n00000000 T fa\n");
  // The member that is no object is reported, the others are listed, and the
  // archive counts as listed.
  EXPECT_EQ(bsd.err, "sylvo: lib.a(notes.txt): file format not recognized\n");
  EXPECT_EQ(bsd.status, 0);
  EXPECT_EQ(sylvo({"-P", "-A", "-g", "lib.a"}).out,
            "lib.a[m.o]: counter D 0 4\nlib.a[m.o]: main T 10 24\nlib.a[m.o]: printf U         \n"
            "lib.a[a.o]: fa T 0 4\n");
  EXPECT_EQ(sylvo({"-P", "-g", "lib.a"}).out,
            "lib.a[m.o]:\ncounter D 0 4\nmain T 10 24\nprintf U         \nlib.a[a.o]:\nfa T 0 4\n");
  EXPECT_EQ(sylvo({"-A", "-g", "lib.a", "m.o"}).out,
            "\nlib.a:\nlib.a:m.o:00000000 D counter\nlib.a:m.o:00000010 T main\nlib.a:m.o:         U printf\n"
            "lib.a:a.o:00000000 T fa\nm.o:00000000 D counter\nm.o:00000010 T main\nm.o:         U printf\n");
  EXPECT_EQ(sylvo({"-f", "sysv", "-u", "lib.a"}).out,
            "\n\nUndefined symbols from lib.a[m.o]:\n\n"
            "Name                  Value   Class        Type         Size     Line  Section\n\n"
            "printf              |        |   U  |            NOTYPE|        |     |*UND*\n"
            "\n\nUndefined symbols from lib.a[a.o]:\n\n"
            "Name                  Value   Class        Type         Size     Line  Section\n\n");
}

// A 64-bit shared object with version tables. Its dynamic symbols, with
// their .gnu.version entries:
//   puts   undefined function       4: GLIBC_2.27, needed from libc.so.6 (.gnu.version_r)
//   wk     undefined weak           4: the same
//   api    .text 0x1000, size 8     3: VERS_2, defined, the default version
//   old    .text 0x1008, size 4     0x8002: VERS_1, defined, hidden
//   plain  .text 0x100c, size 4     1: the file's base version (no suffix)
Bytes versioned_shared_object() {
  using detail::append;
  detail::StrTab dynstr;
  const std::uint32_t soname = dynstr.add("libv.so"), libc = dynstr.add("libc.so.6");
  const std::uint32_t vers1 = dynstr.add("VERS_1"), vers2 = dynstr.add("VERS_2"), glibc = dynstr.add("GLIBC_2.27");
  Bytes dynsym(24, 0);
  Bytes versym(2, 0);
  auto sym = [&](const std::string &name, std::uint8_t info, std::uint16_t shndx, std::uint64_t value,
                 std::uint64_t size, std::uint16_t version) {
    append(dynsym, dynstr.add(name), 4);
    append(dynsym, info, 1);
    append(dynsym, 0, 1);
    append(dynsym, shndx, 2);
    append(dynsym, value, 8);
    append(dynsym, size, 8);
    append(versym, version, 2);
  };
  const std::uint16_t text = 6;
  sym("puts", (STB_GLOBAL << 4) | STT_FUNC, SHN_UNDEF, 0, 0, 4);
  sym("wk", (STB_WEAK << 4) | STT_NOTYPE, SHN_UNDEF, 0, 0, 4);
  sym("api", (STB_GLOBAL << 4) | STT_FUNC, text, 0x1000, 8, 3);
  sym("old", (STB_GLOBAL << 4) | STT_FUNC, text, 0x1008, 4, 0x8002);
  sym("plain", (STB_GLOBAL << 4) | STT_FUNC, text, 0x100c, 4, 1);
  // Three definitions (20 octets each, then one 8-octet name entry): the
  // base version (flag 1) named by the soname, then VERS_1 and VERS_2.
  Bytes verdef;
  const std::uint32_t def_names[] = {soname, vers1, vers2};
  for (std::uint16_t i = 0; i < 3; ++i) {
    append(verdef, 1, 2);                 // vd_version
    append(verdef, i == 0 ? 1 : 0, 2);    // vd_flags
    append(verdef, i + 1, 2);             // vd_ndx
    append(verdef, 1, 2);                 // vd_cnt
    append(verdef, 0, 4);                 // vd_hash
    append(verdef, 20, 4);                // vd_aux
    append(verdef, i < 2 ? 28 : 0, 4);    // vd_next
    append(verdef, def_names[i], 4);      // vda_name
    append(verdef, 0, 4);                 // vda_next
  }
  // One needed file with one version, given index 4.
  Bytes verneed;
  append(verneed, 1, 2);      // vn_version
  append(verneed, 1, 2);      // vn_cnt
  append(verneed, libc, 4);   // vn_file
  append(verneed, 16, 4);     // vn_aux
  append(verneed, 0, 4);      // vn_next
  append(verneed, 0, 4);      // vna_hash
  append(verneed, 0, 2);      // vna_flags
  append(verneed, 4, 2);      // vna_other
  append(verneed, glibc, 4);  // vna_name
  append(verneed, 0, 4);      // vna_next

  ElfBuilder b(64, ET_DYN);
  unsigned dynsym_sec = b.add_section(".dynsym", SHT_DYNSYM, SHF_ALLOC, dynsym, 0x200, 8);
  unsigned dynstr_sec = b.add_section(".dynstr", SHT_STRTAB, SHF_ALLOC, dynstr.data, 0x300, 1);
  unsigned versym_sec = b.add_section(".gnu.version", 0x6fffffff, SHF_ALLOC, versym, 0x400, 2);
  unsigned verdef_sec = b.add_section(".gnu.version_d", 0x6ffffffd, SHF_ALLOC, verdef, 0x500, 8);
  unsigned verneed_sec = b.add_section(".gnu.version_r", 0x6ffffffe, SHF_ALLOC, verneed, 0x600, 8);
  unsigned text_sec = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(16, 0), 0x1000, 4);
  EXPECT_EQ(text_sec, text);
  b.set_link(dynsym_sec, dynstr_sec, 1, 24);
  b.set_link(versym_sec, dynsym_sec, 0, 2);
  b.set_link(verdef_sec, dynstr_sec, 3, 0);
  b.set_link(verneed_sec, dynstr_sec, 1, 0);
  return b.build();
}

// The version follows the name in every format, so the sysv padding and the
// posix fields come after it; a version a symbol refers to (undefined,
// .gnu.version_r) takes one '@' like a hidden definition, the default
// version of a definition two.
TEST_F(Sylvo, DynamicSymbolVersionsFollowTheName) {
  dir_.write("v.so", versioned_shared_object());
  expect_listings({
      {{"-D", "v.so"},
       "0000000000001000 T api@@VERS_2\n"
       "0000000000001008 T old@VERS_1\n"
       "000000000000100c T plain\n"
       "                 U puts@GLIBC_2.27\n"
       "                 w wk@GLIBC_2.27\n"},
      {{"-D", "-P", "v.so"},
       "api@@VERS_2 T 1000 8\nold@VERS_1 T 1008 4\nplain T 100c 4\nputs@GLIBC_2.27 U         \n"
       "wk@GLIBC_2.27 w         \n"},
      {{"-D", "-P", "-A", "-u", "v.so"}, "v.so: puts@GLIBC_2.27 U         \nv.so: wk@GLIBC_2.27 w         \n"},
      {{"-D", "-f", "sysv", "v.so"},
       "\n\nSymbols from v.so:\n\n"
       "Name                  Value           Class        Type         Size             Line  Section\n\n"
       "api@@VERS_2         |0000000000001000|   T  |              FUNC|0000000000000008|     |.text\n"
       "old@VERS_1          |0000000000001008|   T  |              FUNC|0000000000000004|     |.text\n"
       "plain               |000000000000100c|   T  |              FUNC|0000000000000004|     |.text\n"
       "puts@GLIBC_2.27     |                |   U  |              FUNC|                |     |*UND*\n"
       "wk@GLIBC_2.27       |                |   w  |            NOTYPE|                |     |*UND*\n"},
      // --with-symbol-versions shows each version once, with the name, in
      // its own form: the base version is named too.
      {{"-D", "--with-symbol-versions", "v.so"},
       "0000000000001000 T api@@VERS_2\n"
       "0000000000001008 T old@VERS_1\n"
       "000000000000100c T plain@@Base\n"
       "                 U puts@GLIBC_2.27\n"
       "                 w wk@GLIBC_2.27\n"},
      {{"-D", "--with-symbol-versions", "-f", "sysv", "-u", "v.so"},
       "\n\nUndefined symbols from v.so:\n\n"
       "Name                  Value           Class        Type         Size             Line  Section\n\n"
       "puts@GLIBC_2.27     |                |   U  |              FUNC|                |     |*UND*\n"
       "wk@GLIBC_2.27       |                |   w  |            NOTYPE|                |     |*UND*\n"},
  });
}

TEST_F(Sylvo, NamesNeverWriteBytesThatAreNoCharacter) {
  // Control bytes as ^X, the delete character as ^?, and bytes that form no
  // character as <XX>: no name written to a terminal can drive it.
  ElfBuilder b(32);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(4, 0), 0, 4);
  b.add_symbol({"a\x1b[2J\x7f\xf3\xff", 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  dir_.write("n.o", b.build());
  expect_listings({
      {{"n.o"}, "00000000 T a^[[2J^?<F3><FF>\n"},
      {{"-P", "n.o"}, "a^[[2J^?<F3><FF> T 0 4\n"},
  });
}

TEST_F(Sylvo, SymbolsThatCannotBeNamedFailTheRun) {
  // .symtab's link names .text: the library says why, the symbol is listed
  // under <corrupt>, never "(null)" or an empty name, and the file counts as
  // not listed.
  Bytes object = object_with_unnamable_symbol();
  dir_.write("t.o", object);
  RunResult r = sylvo({"t.o", "m.o"});
  EXPECT_EQ(r.out.substr(0, r.out.find("\nm.o:")), "\nt.o:\n00000000 T <corrupt>\n");
  EXPECT_EQ(r.err, "sylvo: t.o: attempt to load strings from a non-string section (number 1)\n");
  EXPECT_EQ(r.status, 1);
}

// A library may hold members that are no objects (text files, say): each is
// reported, and the archive still counts as listed. A member with a symbol
// the library could not name still fails the run.
TEST_F(Sylvo, MembersThatAreNoObjectsLeaveTheArchiveListed) {
  Bytes unnamed = object_with_unnamable_symbol();
  const Bytes words = text_bytes("words\n");
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::vector<std::string> files;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"two text members", {{"one.txt", words}, {"a.o", defining_object("fa")}, {"two.txt", words}}, {"lib.a"},
       "sylvo: lib.a(one.txt): file format not recognized\nsylvo: lib.a(two.txt): file format not recognized\n", 0},
      {"beside another file", {{"one.txt", words}, {"a.o", defining_object("fa")}}, {"lib.a", "m.o"},
       "sylvo: lib.a(one.txt): file format not recognized\n", 0},
      {"beside a member that cannot be named", {{"one.txt", words}, {"t.o", unnamed}}, {"lib.a"},
       "sylvo: lib.a(one.txt): file format not recognized\n"
       "sylvo: lib.a(t.o): attempt to load strings from a non-string section (number 1)\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("lib.a", build_archive(c.members));
    RunResult r = sylvo(c.files);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  dir_.write("lib.a", build_archive({{"one.txt", words}, {"a.o", defining_object("fa")}}));
  EXPECT_EQ(sylvo({"lib.a"}).out, "\na.o:\n00000000 T fa\n");
}

// An archive is listed in the room of about one member: each member is closed
// once the next one is found from it, so the memory of the run does not grow
// with the number of members. The children's peak resident size is read
// after a one-member archive and after one of 150 such members (1500 symbols
// each); kept open, the members add some 16 MB, closed under one. The
// sanitizer's quarantine is turned off so that freed memory is used again,
// as it is without the sanitizer.
TEST_F(Sylvo, ArchiveMembersDoNotAccumulate) {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(16, 0), 0, 4);
  for (int i = 0; i < 1500; ++i)
    b.add_symbol({"function_number_" + std::to_string(i), 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  const Bytes member = b.build();
  std::vector<Member> many;
  for (int i = 0; i < 150; ++i) many.push_back({"m" + std::to_string(i) + ".o", member});
  dir_.write("one.a", build_archive({{"m.o", member}}));
  dir_.write("many.a", build_archive(many));
  const std::vector<std::string> env = {"LC_ALL=C", "ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:exitcode=" +
                                                         std::to_string(program_tests::kAsanExit)};
  auto peak_kib = [] {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<long>(usage.ru_maxrss);
  };
  RunResult one = run_program(SYLVO_PATH, {"one.a"}, dir_.path(), "", env);
  ASSERT_EQ(one.status, 0) << one.err;
  const long one_peak = peak_kib();
  RunResult all = run_program(SYLVO_PATH, {"many.a"}, dir_.path(), "", env);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 150 * std::count(one.out.begin(), one.out.end(), '\n'));
  // The children's peak is the larger of the two runs.
  EXPECT_LT(peak_kib() - one_peak, 6 * 1024) << "one member: " << one_peak << " KiB";
}

TEST_F(Sylvo, NoSymbols) {
  ElfBuilder b(32);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(4, 0), 0, 4);
  dir_.write("bare.o", b.build());
  RunResult r = sylvo({"bare.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sylvo: bare.o: no symbols\n");
  EXPECT_EQ(r.status, 0);
  // A member is named with its archive.
  dir_.write("bare.a", build_archive({{"bare.o", b.build()}}));
  r = sylvo({"bare.a"});
  EXPECT_EQ(r.out, "\nbare.o:\n");
  EXPECT_EQ(r.err, "sylvo: bare.a(bare.o): no symbols\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Sylvo, LineNumbers) {
  using namespace dwarf_encoder;
  // One unit over .text [0, 16): rows at lines 4 (address 0), 5 (4) and 7 (8);
  // main is declared at line 3, helper has no entry of its own.
  Encoder e;
  LineProgram lp;
  lp.files = {{"t.c", 0}};
  lp.set_address(0, ".text").advance_line(3).copy().special(1, 4).special(2, 4).advance_pc(8).end_sequence();
  std::uint64_t line = e.add_line_program(lp);
  Unit u;
  u.version = 4;
  u.root = {DW_TAG_compile_unit,
            {text(DW_AT_name, "t.c"), text(DW_AT_comp_dir, "/w"), num(DW_AT_language, DW_FORM_data1, DW_LANG_C99),
             num(DW_AT_stmt_list, DW_FORM_sec_offset, line), addr(DW_AT_low_pc, 0, ".text"),
             num(DW_AT_high_pc, DW_FORM_data4, 16)},
            {{DW_TAG_subprogram,
              {text(DW_AT_name, "main"), addr(DW_AT_low_pc, 0, ".text"), num(DW_AT_high_pc, DW_FORM_data4, 8),
               num(DW_AT_decl_file, DW_FORM_data1, 1), num(DW_AT_decl_line, DW_FORM_data1, 3)}}}};
  e.add_unit(u);
  // printf is referenced from .text+4 (line 5) and .text+8 (line 7): the first reference counts.
  e.relocs.push_back({".text", 4, dwarf_encoder::R_RISCV_32, "printf", 0});
  e.relocs.push_back({".text", 8, dwarf_encoder::R_RISCV_32, "printf", 0});
  dwarf_object::DwarfObject o(32);
  o.add_code(".text", Bytes(16, 0));
  o.add_symbol({"main", ".text", 0, 8});
  o.add_symbol({"helper", ".text", 8, 8});
  o.add_symbol({"printf", "*UND*", 0, 0, STB_GLOBAL, STT_NOTYPE});
  dir_.write("lines.o", o.build(e));
  RunResult r = sylvo({"-l", "lines.o"});
  EXPECT_EQ(r.out, "00000008 T helper\t/w/t.c:7\n00000000 T main\t/w/t.c:3\n         U printf\t/w/t.c:5\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Without debugging information the lines are simply absent.
  EXPECT_EQ(sylvo({"-l", "-g", "m.o"}).out, "00000000 D counter\n00000010 T main\n         U printf\n");
}

}  // namespace
