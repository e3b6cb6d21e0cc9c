// sylvo end to end: the three formats, the orders, radixes, demangling,
// archives with their index, and the exit status counting failed files.
#include <gtest/gtest.h>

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

class Sylvo : public ::testing::Test {
 protected:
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
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string undefined = "         U printf\n";
  const row rows[] = {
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
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args.back());
    RunResult got = sylvo(r.args);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
  }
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
  EXPECT_EQ(bsd.err, "sylvo: lib.a(notes.txt): file format not recognized\n");
  // The other members are listed, but the member that could not be counts as
  // a file that could not be listed: the listing is not complete.
  EXPECT_EQ(bsd.status, 1);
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

TEST_F(Sylvo, NoSymbols) {
  ElfBuilder b(32);
  b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, Bytes(4, 0), 0, 4);
  dir_.write("bare.o", b.build());
  RunResult r = sylvo({"bare.o"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sylvo: bare.o: no symbols\n");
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
