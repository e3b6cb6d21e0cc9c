// How references find their symbols, seen from the command line: --wrap sends a reference
// to the wrapper and the wrapper's __real_ reference to the original, whichever input comes
// first; a symbol accessed both as thread-local and as normal fails the link, one accessed
// both through the general-dynamic and the initial-exec GOT entries reaches one variable; and a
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
  const std::string normal = "1:\tauipc a1, %got_pcrel_hi(v)\n\tld a1, %pcrel_lo(1b)(a1)\n";
  const std::string variable = "\t.section .tbss,\"awT\",@nobits\n\t.globl v\nv:\t.zero 8\n";
  // Initial-exec through the GOT, and local-exec from the thread pointer.
  for (const std::string tls : {"\tla.tls.ie a0, v\n", "\tlui a0, %tprel_hi(v)\n"})
  for (bool tls_first : {true, false}) {
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "mixed.o",
                         "\t.text\n\t.globl _start\n_start:\n" + (tls_first ? tls + normal : normal + tls) + variable,
                         k64));
    dir.write("out", "an earlier output\n");
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "out", "mixed.o"});
    const std::string what = tls + (tls_first ? " first" : " last");
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "zelk: mixed.o: `v' accessed both as normal and thread local symbol\n") << what;
    EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/out") == "an earlier output\n") << what;
  }
}

// A thread-local variable read both through its general-dynamic GOT pair and through its
// initial-exec GOT word, in either order, local or global, in both word sizes: the GOT has
// the pair and, after it, the word, and both reads reach the variable. The program points
// tp at the TLS image itself and brings its own __tls_get_addr (the module word must be 1,
// the executable); it exits with 16 times what the first access read plus what the second
// read, plus 100 when the two addresses differ.
TEST(ZelkTlsBothWays, GeneralDynamicAndInitialExecOfOneVariable) {
  const std::string gd = "\tla.tls.gd a0, v2\n\tcall __tls_get_addr\n\tmv s1, a0\n";
  const std::string ie = "\tla.tls.ie a0, v2\n\tadd s1, tp, a0\n";
  for (int bits : {32, 64})
  for (bool global : {false, true})
  for (bool gd_first : {true, false}) {
    const std::string load = bits == 64 ? "ld" : "lw";
    const std::string word = bits == 64 ? "8" : "4";
    const std::string source =
        "\t.text\n\t.globl _start\n_start:\n\t.option norelax\n\tlla tp, tls_image\n" +
        (gd_first ? gd : ie) + "\tmv s2, s1\n" + (gd_first ? ie : gd) +
        "\tlw a0, 0(s2)\n\tslli a0, a0, 4\n\tlw a1, 0(s1)\n\tadd a0, a0, a1\n"
        "\tbeq s1, s2, 1f\n\taddi a0, a0, 100\n1:\tli a7, 93\n\tecall\n"
        "__tls_get_addr:\n\t" + load + " t0, 0(a0)\n\tli t1, 1\n\tbne t0, t1, 2f\n\t" + load + " t0, " + word +
        "(a0)\n\tli t1, 0x800\n\tadd t0, t0, t1\n\tadd a0, tp, t0\n\tret\n2:\tli a0, 99\n\tli a7, 93\n\tecall\n" +
        "\t.section .tdata,\"awT\"\ntls_image:\n\t.space 16\n" + (global ? "\t.globl v2\n" : "") +
        "v2:\t.word 2\n";
    const std::string what = std::to_string(bits) + (global ? " global" : " local") + (gd_first ? " gd first" : " ie first");
    ScratchDir dir;
    ASSERT_TRUE(assemble(dir, "tls.o", source, {bits == 64 ? "-march=rv64i" : "-march=rv32i"})) << what;
    std::vector<std::string> args = {"-o", "tls", "tls.o"};
    if (bits == 64) args.insert(args.begin(), {"-m", "elf64lriscv"});
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
    EXPECT_EQ(r.err, "") << what;
    RunResult run;
    if (!zelk_tests::run_riscv(dir, "tls", bits, &run)) return;
    EXPECT_EQ(run.status, 34) << what;
  }
}

// Every reference that would reach an indirect function's resolver (a call, a jump, an
// address made in code or data, a GOT load) refuses the link, naming the file, the place,
// the relocation and the function; a GOT load of a global one used to end in an internal
// assertion. The function is local or global, and defined in the referring object or in
// another one. An earlier output stays as it was.
TEST(ZelkIndirectFunctions, ReferencesThatWouldReachTheResolverAreRefused) {
  struct Case {
    std::string reference;  // at _start, the first bytes of .text
    bool global;
    bool elsewhere;  // the function is defined in a second object
    std::string place;  // as the message gives it
    std::string relocation;
  } cases[] = {
      {"\tcall f\n", false, false, "in function `_start':\n(.text+0x0)", "R_RISCV_CALL"},
      {"\tcall f@plt\n", true, true, "in function `_start':\n(.text+0x0)", "R_RISCV_CALL_PLT"},
      {"\ttail f\n", false, false, "in function `_start':\n(.text+0x0)", "R_RISCV_CALL"},
      {"\tjal f\n", true, false, "in function `_start':\n(.text+0x0)", "R_RISCV_JAL"},
      {"\tlla a0, f\n", false, false, "in function `_start':\n(.text+0x0)", "R_RISCV_PCREL_HI20"},
      {"\tlui a0, %hi(f)\n\taddi a0, a0, %lo(f)\n", true, true, "in function `_start':\n(.text+0x0)",
       "R_RISCV_HI20"},
      {"\taddi a0, a0, %lo(f)\n", false, false, "in function `_start':\n(.text+0x0)", "R_RISCV_LO12_I"},
      {"1:\tauipc a0, %got_pcrel_hi(f)\n\tld a0, %pcrel_lo(1b)(a0)\n", true, false,
       "in function `_start':\n(.text+0x0)", "R_RISCV_GOT_HI20"},
      {"1:\tauipc a0, %got_pcrel_hi(f)\n\tld a0, %pcrel_lo(1b)(a0)\n", false, false,
       "in function `_start':\n(.text+0x0)", "R_RISCV_GOT_HI20"},
      {"\tret\n\t.data\n\t.quad f\n", false, false, ":(.data+0x0)", "R_RISCV_64"},
      {"\tret\n\t.data\n\t.quad f\n", true, true, ":(.data+0x0)", "R_RISCV_64"},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    const std::string function = std::string(c.global ? "\t.globl f\n" : "") +
                                 "\t.section .text.resolver,\"ax\",@progbits\n\t.type f, @gnu_indirect_function\n"
                                 "f:\n\tret\n";
    const std::string start = "\t.text\n\t.globl _start\n\t.type _start, @function\n_start:\n" + c.reference;
    std::vector<std::string> inputs = {"refs.o"};
    if (c.elsewhere) {
      ASSERT_TRUE(assemble(dir, "refs.o", start, k64));
      ASSERT_TRUE(assemble(dir, "resolver.o", function, k64));
      inputs.push_back("resolver.o");
    } else {
      ASSERT_TRUE(assemble(dir, "refs.o", function + start, k64));
    }
    dir.write("out", "an earlier output\n");
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = zelk(dir, args);
    const std::string what = c.reference + (c.global ? " global" : " local");
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "refs.o" + std::string(c.place[0] == ':' ? "" : ": ") + c.place + ": error: relocation " +
                         c.relocation + " against indirect function `f' is not supported: it would reach the "
                         "function's resolver\n")
        << what;
    EXPECT_TRUE(zelk_tests::read_file(dir.path() + "/out") == "an earlier output\n") << what;
  }
}

// The scan looks through an input's local symbols once for an indirect function and then
// answers its references to locals without looking each up: an input without one read
// before, and references to plain locals before the one to the function, change nothing.
TEST(ZelkIndirectFunctions, ALocalOneIsFoundAfterOtherLocalsAndOtherInputs) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "plain.o", "\t.text\n\t.globl g\ng:\n\tcall k\nk:\n\tret\n", k64));
  ASSERT_TRUE(assemble(dir, "refs.o",
                       "\t.text\n\t.globl _start\n\t.type _start, @function\n_start:\n\tcall h1\n\tcall h2\n"
                       "\tcall f\nh1:\n\tret\nh2:\n\tret\n"
                       "\t.section .text.resolver,\"ax\",@progbits\n\t.type f, @gnu_indirect_function\nf:\n\tret\n",
                       k64));
  for (bool plain_first : {true, false}) {
    SCOPED_TRACE(plain_first);
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "out"};
    if (plain_first) args.push_back("plain.o");
    args.push_back("refs.o");
    if (!plain_first) args.push_back("plain.o");
    RunResult r = zelk(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "refs.o: in function `_start':\n(.text+0x10): error: relocation R_RISCV_CALL against indirect "
                     "function `f' is not supported: it would reach the function's resolver\n");
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
  }
}

// Each object's local symbols are its own: a local indirect function of the second object,
// at the same place in its symbol table as a plain local function of the first, is
// refused, and the first object's reference to its own function is not.
TEST(ZelkIndirectFunctions, EachObjectAnswersForItsOwnLocals) {
  ScratchDir dir;
  auto source = [](const std::string &caller, bool indirect) {
    return "\t.text\n\t.globl " + caller + "\n\t.type " + caller + ", @function\n" + caller +
           ":\n\tcall f\n\t.section .text.f,\"ax\",@progbits\n" +
           (indirect ? "\t.type f, @gnu_indirect_function\n" : "\t.type f, @function\n") + "f:\n\tret\n";
  };
  ASSERT_TRUE(assemble(dir, "plain.o", source("_start", false), k64));
  ASSERT_TRUE(assemble(dir, "indirect.o", source("other", true), k64));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "out", "plain.o", "indirect.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "indirect.o: in function `other':\n(.text+0x0): error: relocation R_RISCV_CALL against indirect function "
            "`f' is not supported: it would reach the function's resolver\n");
  r = zelk(dir, {"-m", "elf64lriscv", "-o", "out", "plain.o"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// What takes no address of the function links: a difference of two of its addresses, and
// references from sections that are not loaded (debugging information names the resolver's
// code as it lies in the file). A relocatable link keeps every reference for the final link.
TEST(ZelkIndirectFunctions, DifferencesDebuggingAndRelocatableLinksAreKept) {
  ScratchDir dir;
  ASSERT_TRUE(assemble(dir, "kept.o",
                       "\t.text\n\t.type f, @gnu_indirect_function\nf:\n\tret\n.Lend:\n"
                       "\t.globl _start\n_start:\n\tli a7, 93\n\tli a0, 0\n\tecall\n"
                       "\t.data\n\t.word .Lend - f\n\t.section .debug_ranges,\"\",@progbits\n\t.quad f\n",
                       k64));
  RunResult r = zelk(dir, {"-m", "elf64lriscv", "-o", "kept", "kept.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(assemble(dir, "calls.o", "\t.text\n\t.type f, @gnu_indirect_function\nf:\n\tret\n"
                                       "\t.globl _start\n_start:\n\tcall f\n\t.data\n\t.quad f\n", k64));
  r = zelk(dir, {"-m", "elf64lriscv", "-r", "-o", "calls-r.o", "calls.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
