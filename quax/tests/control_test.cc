// Control and source directives through the reader: line-file directives,
// .func/.endfunc, .linkonce, and the reporting directives' messages.

#include <string>
#include <vector>

#include <vexa/section.h>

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
      {".func f\n.func g\n.endfunc\n.endfunc\n",
       "f:2: Error: .endfunc missing for previous .func\nf:4: Error: missing .func\n"},
      {".func f, l\n.endfunc\n", ""},
      {".linkonce odd\n", "f:1: Warning: unrecognized .linkonce type `odd'\n"},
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
    EXPECT_EQ(messages_of(std::string(".linkonce ") + c.type + "\n"), "") << c.type;
    EXPECT_EQ(current_section->flags & (LINK_ONCE | LINK_ONCE_MASK), LINK_ONCE | c.flags)
        << c.type;
  }
}

}  // namespace
