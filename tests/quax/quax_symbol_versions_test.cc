// Versioned names from .symver as the readers beside the assembler show them: each alias
// stands at its symbol's value in its section, with its size and type, in every form of the
// directive and wherever it stands in the source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

std::string sibling(const std::string &program) {
  std::string path = QUAX_PATH;
  return path.substr(0, path.rfind('/') + 1) + program;
}

TEST(QuaxSymbolVersions, ReadersShowEachAliasAtItsSymbol) {
  // Three no-ops put foo_v1 at 12.
  const std::string before = "\tnop; nop; nop\n\t.globl foo_v1\n";
  struct row {
    std::string source;
    std::string symbols;  // the symbol lister's lines
  } rows[] = {
      {before + "foo_v1:\tret\n\t.symver foo_v1, foo@V1\n",
       "000000000000000c T foo@V1\n000000000000000c T foo_v1\n"},
      {before + "\t.symver foo_v1, foo@V1\nfoo_v1:\tret\n",
       "000000000000000c T foo@V1\n000000000000000c T foo_v1\n"},
      {before + "foo_v1:\tret\n\t.symver foo_v1, foo@V1, remove\n", "000000000000000c T foo@V1\n"},
      {before + "foo_v1:\tret\n\t.symver foo_v1, foo@V1, local\n",
       "000000000000000c T foo@V1\n000000000000000c t foo_v1\n"},
      {before + "foo_v1:\tret\n\t.symver foo_v1, foo@@V2\n",
       "000000000000000c T foo@@V2\n000000000000000c T foo_v1\n"},
      {before + "foo_v1:\tret\n\t.symver foo_v1, foo@@@V2\n", "000000000000000c T foo@@V2\n"},
      {before + "\t.weak foo_v1\nfoo_v1:\tret\n\t.symver foo_v1, foo@V1\n",
       "000000000000000c W foo@V1\n000000000000000c W foo_v1\n"},
      {"\t.data\n\t.word 1, 2\n\t.globl d\n\t.set d, . - 4\n\t.symver d, d@V1\n",
       "0000000000000004 D d\n0000000000000004 D d@V1\n"},
      {"\t.globl a\na = 0x1234\n\t.symver a, a@V1\n", "0000000000001234 A a\n0000000000001234 A a@V1\n"},
      {"\t.symver u, u@V1\n\tcall u\n", "                 U u@V1\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.source);
    ScratchDir dir;
    dir.write("t.s", r.source);
    RunResult as = program_tests::run_program(QUAX_PATH, {"-o", "t.o", "t.s"}, dir.path());
    ASSERT_EQ(as.status, 0) << as.err;
    EXPECT_EQ(as.err, "");
    RunResult listed = program_tests::run_program(sibling("sylvo"), {"t.o"}, dir.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, r.symbols);
  }

  // The display of the symbol table: the size and type go with the name.
  ScratchDir dir;
  dir.write("t.s", before + "\t.type foo_v1, @function\nfoo_v1:\tli a0, 1\n\tret\n\t.size foo_v1, 8\n"
                            "\t.symver foo_v1, foo@V1, hidden\n");
  RunResult as = program_tests::run_program(QUAX_PATH, {"-o", "t.o", "t.s"}, dir.path());
  ASSERT_EQ(as.status, 0) << as.err;
  RunResult shown = program_tests::run_program(sibling("yorrick"), {"-s", "t.o"}, dir.path());
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find(": 000000000000000c     8 FUNC    GLOBAL HIDDEN     1 foo_v1\n"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find(": 000000000000000c     8 FUNC    GLOBAL DEFAULT    1 foo@V1\n"), std::string::npos)
      << shown.out;
}

}  // namespace
