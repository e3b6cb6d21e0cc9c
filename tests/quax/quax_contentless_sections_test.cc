// Sections without contents (.bss, .tbss and any section of type @nobits) keep no bytes in
// the object: an instruction or a run of no-ops put there would be lost, so each is an
// error of the run, said once for its statement (a macro instruction's expansion is one
// statement), as a non-zero data value there is. Zeros and reservations stay accepted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

TEST(QuaxContentlessSections, InstructionsAndNopsThereAreErrors) {
  const struct {
    const char *source;
    const char *err;  // "" for an accepted source
  } cases[] = {
      {"\t.bss\n\tnop\n", "t.s:2: Error: attempt to store instruction in section `.bss'\n"},
      {"\t.bss\n\tli a0, 0x12345678\n", "t.s:2: Error: attempt to store instruction in section `.bss'\n"},
      {"\t.bss\n\tcall f\n", "t.s:2: Error: attempt to store instruction in section `.bss'\n"},
      {"\t.bss\n\t.insn i 0x13, 0, x0, x0, 0\n", "t.s:2: Error: attempt to store instruction in section `.bss'\n"},
      {"\t.section .tbss,\"awT\",@nobits\n\tret\n", "t.s:2: Error: attempt to store instruction in section `.tbss'\n"},
      {"\t.option rvc\n\t.section .nb,\"aw\",@nobits\n\tc.nop\n",
       "t.s:3: Error: attempt to store instruction in section `.nb'\n"},
      {"\t.bss\n\t.nops 4\n", "t.s:2: Error: attempt to fill section `.bss' with non-zero value\n"},
      {"\t.bss\n\t.byte 1\n", "t.s:2: Error: attempt to store non-zero value in section `.bss'\n"},
      // What such a section can hold.
      {"\t.bss\n\t.nops 0\n\t.byte 0\n\t.space 8\n\t.balign 16\n\t.text\n\tnop\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    ScratchDir dir;
    dir.write("t.s", c.source);
    RunResult r = program_tests::run_program(QUAX_PATH, {"-o", "t.o", "t.s"}, dir.path(), "quax");
    const bool accepted = std::string(c.err).empty();
    EXPECT_EQ(r.status, accepted ? 0 : 1);
    EXPECT_EQ(r.err, accepted ? std::string() : std::string("t.s: Assembler messages:\n") + c.err);
    EXPECT_EQ(access((dir.path() + "/t.o").c_str(), F_OK) == 0, accepted);
  }
}

}  // namespace
