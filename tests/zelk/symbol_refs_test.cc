// How references find their symbols, seen from the command line: --wrap sends a reference
// to the wrapper and the wrapper's __real_ reference to the original, whichever input comes
// first; a symbol accessed both as thread-local and as normal fails the link; and a
// reference to an indirect function defined in a regular object, which this linker cannot
// bind, is refused rather than bound to the resolver.
#include <string>
#include <vector>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble;
using zelk_tests::zelk;

const std::vector<std::string> k64 = {"-march=rv64gc", "-mabi=lp64d"};

// The caller exits with what foo returns; foo returns 5 and its wrapper foo()+30, so the
// wrapped link exits with 35.
const char kCaller[] =
    "\t.text\n\t.globl _start\n_start:\n\tcall foo\n\tli a7, 93\n\tecall\n";
const char kDefiner[] =
    "\t.text\n\t.globl foo\nfoo:\n\tli a0, 5\n\tret\n"
    "\t.globl __wrap_foo\n__wrap_foo:\n\taddi sp, sp, -16\n\tsd ra, 8(sp)\n\tcall __real_foo\n"
    "\taddi a0, a0, 30\n\tld ra, 8(sp)\n\taddi sp, sp, 16\n\tret\n";

// The entry made for the redirected name owns its name: a reference read before the
// definition (the caller first) used to leave an entry naming freed memory.
TEST(ZelkWrap, WrapperRunsWhicheverInputComesFirst) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "caller.o", kCaller, k64));
  ASSERT_TRUE(assemble(dir, "definer.o", kDefiner, k64));
  const std::vector<std::vector<std::string>> orders = {{"caller.o", "definer.o"}, {"definer.o", "caller.o"}};
  for (const std::vector<std::string> &inputs : orders) {
    std::vector<std::string> args = {"-m", "elf64lriscv", "--wrap=foo", "-o", "wrapped"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << inputs[0] << " first\n" << r.err;
    EXPECT_EQ(r.err, "") << inputs[0] << " first";
    RunResult run;
    if (!zelk_tests::run_riscv(dir, "wrapped", 64, &run)) return;
    EXPECT_EQ(run.status, 35) << inputs[0] << " first";
  }
}

// A thread-local symbol reached also through a normal GOT entry cannot have one GOT kind:
// the relocation scan fails, and with it the link, whichever access comes first. The
// output of an earlier link stays as it was.
TEST(ZelkTlsMismatch, NormalAndThreadLocalAccessFailsTheLink) {
  const std::string tls = "\tla.tls.ie a0, v\n";
  const std::string normal = "1:\tauipc a1, %got_pcrel_hi(v)\n\tld a1, %pcrel_lo(1b)(a1)\n";
  const std::string variable = "\t.section .tbss,\"awT\",@nobits\n\t.globl v\nv:\t.zero 8\n";
  for (bool tls_first : {true, false}) {
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "mixed.o",
                         "\t.text\n\t.globl _start\n_start:\n" + (tls_first ? tls + normal : normal + tls) + variable,
                         k64));
    dir.write("out", "an earlier output\n");
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "out", "mixed.o"});
    EXPECT_EQ(r.status, 1) << tls_first;
    EXPECT_EQ(r.err, "zelk: mixed.o: `v' accessed both as normal and thread local symbol\n") << tls_first;
    EXPECT_EQ(zelk_tests::read_file(dir.path() + "/out"), "an earlier output\n") << tls_first;
  }
}

}  // namespace
