// Control and source directives through the reader: line-file directives,
// .func/.endfunc, .linkonce, and the reporting directives' messages.

#include <string>
#include <vector>

#include <vexa/section.h>

#include "control.h"
#include "directives.h"
#include "reader_fixture.h"

namespace {

class ControlTest : public ReaderFixture {};

TEST_F(ControlTest, Messages) {
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {".linefile 10 \"a.s\" 1 2\n.err\n",
       "f:1: Warning: incompatible flag 2 in line directive\na.s:10: Error: .err encountered\n"},
      {".linefile 10 \"a.s\" 7\n", "f:1: Warning: unsupported flag 7 in line directive\n"},
      {".linefile 0\n", "f:1: Warning: line numbers must be positive; line number 0 rejected\n"},
      {".linefile x\n.err\n", "f:2: Error: .err encountered\n"},
      {".linefile 5 \"a.s\"\n.appline 30\n.err\n", "a.s:30: Error: .err encountered\n"},
      {".appfile \"c.s\"\n.appline 30\n.err\n", "c.s:30: Error: .err encountered\n"},
      {".file \"c.s\"\n.appline 30\n.err\n", "c.s:30: Error: .err encountered\n"},
      {" .file\t\"c.s\"\n.appline 30\n.err\n", "c.s:30: Error: .err encountered\n"},
      // Lines counted on from the largest marker keep their exact numbers, past INT_MAX too.
      {".linefile 2147483648 \"a.s\"\n.byte 0\n.byte 0\n.err\n", "a.s:2147483650: Error: .err encountered\n"},
      {".linefile 2147483648 \"a.s\"\n.err\n", "a.s:2147483648: Error: .err encountered\n"},
      {"# 2147483648 \"x.c\"\n.err\n", "x.c:2147483648: Error: .err encountered\n"},
      {".appline 2147483649\n", "f:1: Warning: line number too large; line number 2147483649 rejected\n"},
      // Without a logical line the messages stay at the physical one.
      {".file \"c.s\"\n.err\n", "f:2: Error: .err encountered\n"},
      {".func f\n.func g\n.endfunc\n.endfunc\n",
       "f:2: Error: .endfunc missing for previous .func\nf:4: Error: missing .func\n"},
      {".func f, l\n.endfunc\n", ""},
      // The RISC-V ELF output's section flags do not include link-once, so
      // every .linkonce also warns.
      {".linkonce odd\n",
       "f:1: Warning: unrecognized .linkonce type `odd'\n"
       "f:1: Warning: .linkonce is not supported for this object file format\n"},
      {".warning\n", "f:1: Warning: .warning directive invoked in source file\n"},
      {".error \"no\"\n", "f:1: Error: no\n"},
      {".debug\n.extern x\n.xref y\n", ""},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
  }
}

TEST_F(ControlTest, LinkonceFlags) {
  const struct {
    const char *type;
    vexa_section_flags flags;
  } cases[] = {
      {"", LINK_ONCE_DISCARD},
      {"discard", LINK_ONCE_DISCARD},
      {"ONE_ONLY", LINK_ONCE_ONE_ONLY},
      {"same_size", LINK_ONCE_SAME_SIZE},
      {"same_contents", LINK_ONCE_SAME_CONTENTS},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(std::string(".linkonce ") + c.type + "\n"),
              "f:1: Warning: .linkonce is not supported for this object file format\n")
        << c.type;
    EXPECT_EQ(current_section->flags & (LINK_ONCE | LINK_ONCE_MASK), LINK_ONCE | c.flags)
        << c.type;
  }
}

// The repetition services a target may build directives on, reached here
// through two directives of the test's own.
void countdown_directive(int) {
  int64_t count = read_absolute_value();
  expect_statement_end();
  do_repeat_with_expander(count, "REPT", "ENDR", "IDX");
}

void leave_directive(int) { leave_repetition(0); }

const pseudo_op_entry service_rows[] = {
    {"countdown", countdown_directive, 0},
    {"leave", leave_directive, 0},
    {nullptr, nullptr, 0},
};

TEST_F(ControlTest, RepetitionServices) {
  const struct {
    const char *source;
    std::vector<unsigned char> expected;
    const char *messages;
  } cases[] = {
      // Copies count down to 0; only the first IDX of each copy is replaced,
      // all three characters of it.
      {"IDX = 7\n.countdown 3\n.byte IDX+10, IDX\n.endr\n", {12, 7, 11, 7, 10, 7}, ""},
      {".countdown 0\n.byte IDX\n.endr\n.byte 5\n", {5}, ""},
      {".countdown -1\n.byte IDX\n.endr\n", {}, "f:1: Error: negative count for REPT - ignored\n"},
      // Leaving ends the whole repetition, and reading goes on after it.
      {".countdown 3\n.byte 1\n.leave\n.byte 2\n.endr\n.byte 9\n", {1, 9}, ""},
  };
  for (const auto &c : cases) {
    fresh();
    insert_directive_table(service_rows);
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    EXPECT_EQ(bytes(), c.expected) << c.source;
  }
}

}  // namespace
