// The location counter inside an output section moves only forwards: a dot set below where
// it stands, also one that wraps below the section's start (its arithmetic wraps to a huge
// address), stops the link with the one message that says so, status 1 and no output; a
// dot moved forwards, and one moved back outside any output section, still link.
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::assemble32;
using zelk_tests::zelk;

// 10 bytes of code (li, li, ecall with compressed forms), 4 of data.
const char *const kProgram = ".globl _start\n_start: li a0,1\n li a7,93\n ecall\n.data\n.word 1\n";

TEST(ZelkLocationCounter, ADotBelowWhereItStandsStopsTheLinkOnce) {
  const struct {
    const char *script;
    const char *err;
  } cases[] = {
      {"SECTIONS { .text 0x1000 : { *(.text) . = . - 4; } .data : { *(.data) } }\n",
       "zelk:s.ld:1 cannot move location counter backwards (from 000000000000100a to 0000000000001006)\n"},
      // Below the section's start: the difference wraps.
      {"SECTIONS { .text 0x1000 : { *(.text) . = . - 0x2000; } .data : { *(.data) } }\n",
       "zelk:s.ld:1 cannot move location counter backwards (from 000000000000100a to fffffffffffff00a)\n"},
      {"SECTIONS { .text : { *(.text) . = . - 0x20000; } .data : { *(.data) } }\n",
       "zelk:s.ld:1 cannot move location counter backwards (from 000000000000000a to fffffffffffe000a)\n"},
      // A plain number inside a section counts from its start.
      {"SECTIONS { . = 0x10000; .text : { *(.text) . = 0xffffffff00000000; } .data : { *(.data) } }\n",
       "zelk:s.ld:1 cannot move location counter backwards (from 000000000001000a to ffffffff00010000)\n"},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(assemble32(dir, "a.o", kProgram));
    dir.write("s.ld", c.script);
    RunResult r = zelk(dir, {"-T", "s.ld", "-o", "out", "a.o"});
    EXPECT_EQ(r.status, 1) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << c.script;
  }
}

TEST(ZelkLocationCounter, ForwardMovesAndMovesOutsideSectionsLink) {
  const char *const scripts[] = {
      "SECTIONS { .text 0x1000 : { *(.text) . = . + 0x100; } .data : { *(.data) } }\n",
      // Outside an output section the dot may go back, here to the top of the address space.
      "SECTIONS { . = 0x100; . = . - 0x200; .text : { *(.text) } .data : { *(.data) } }\n",
  };
  for (const char *script : scripts) {
    ScratchDir dir;
    ASSERT_TRUE(assemble32(dir, "a.o", kProgram));
    dir.write("s.ld", script);
    RunResult r = zelk(dir, {"-T", "s.ld", "-o", "out", "a.o"});
    EXPECT_EQ(r.status, 0) << script << r.err;
    EXPECT_EQ(r.err, "") << script;
  }
}

}  // namespace
