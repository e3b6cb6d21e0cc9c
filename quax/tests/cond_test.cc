// Conditional assembly through the reader: which branch of each .if family
// member is assembled, nesting inside skipped branches, and the messages for
// misplaced .else/.elseif/.endif and for conditionals left open.

#include <string>
#include <vector>

#include "cond.h"
#include "reader_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

class CondTest : public ReaderFixture {};

struct Case {
  const char *source;
  Bytes expected;
};

// Each source ends with every conditional closed and stores one byte per
// taken branch.
TEST_F(CondTest, BranchesTaken) {
  const Case cases[] = {
      {".if 0\n.byte 1\n.elseif 1\n.byte 2\n.else\n.byte 3\n.endif\n", {2}},
      {".if 1\n.byte 1\n.elseif 1\n.byte 2\n.endif\n", {1}},
      {".if 0\n.byte 1\n.else\n.byte 3\n.endif\n", {3}},
      {".ifeq 0\n.byte 1\n.endif\n.ifne 0\n.byte 2\n.endif\n", {1}},
      {".iflt -1\n.byte 1\n.endif\n.ifle 0\n.byte 2\n.endif\n.ifgt 0\n.byte 3\n.endif\n"
       ".ifge 0\n.byte 4\n.endif\n",
       {1, 2, 4}},
      {"x = 1\n.ifdef x\n.byte 1\n.endif\n.ifndef x\n.byte 2\n.endif\n.ifdef y\n.byte 3\n.endif\n",
       {1}},
      // A name that is only referenced is not defined.
      {".long y\n.ifdef y\n.byte 9\n.else\n.byte 8\n.endif\n", {0, 0, 0, 0, 8}},
      {".ifb\n.byte 1\n.endif\n.ifnb\n.byte 2\n.endif\n.ifnb x\n.byte 3\n.endif\n", {1, 3}},
      {".ifc abc , abc\n.byte 1\n.endif\n.ifnc a,b\n.byte 2\n.endif\n", {1, 2}},
      {".ifc 'a''b',a'b\n.byte 1\n.else\n.byte 2\n.endif\n", {2}},
      {".ifeqs \"ab\", \"ab\"\n.byte 1\n.endif\n.ifnes \"ab\",\"a\"\n.byte 2\n.endif\n", {1, 2}},
      // A nested conditional inside a skipped branch is not evaluated, its
      // .else included.
      {".if 0\n.if undefined_symbol\n.byte 1\n.else\n.byte 2\n.endif\n.byte 3\n.endif\n.byte 4\n",
       {4}},
      {".if 1\n.if 0\n.byte 1\n.elseif 1\n.byte 2\n.endif\n.endif\n", {2}},
  };
  for (const Case &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), "") << c.source;
    EXPECT_EQ(bytes(), c.expected) << c.source;
  }
}

TEST_F(CondTest, MisplacedDirectives) {
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {".endif\n", "f:1: Error: \".endif\" without \".if\"\n"},
      {".else\n", "f:1: Error: \".else\" without matching \".if\"\n"},
      {".elseif 1\n", "f:1: Error: \".elseif\" without matching \".if\"\n"},
      {".if 1\n.else\n.else\n.endif\n",
       "f:3: Error: duplicate \".else\"\nf:2: Error: here is the previous \".else\"\n"
       "f:1: Error: here is the previous \".if\"\n"},
      {".if 1\n.else\n.elseif 1\n.endif\n",
       "f:3: Error: \".elseif\" after \".else\"\nf:2: Error: here is the previous \".else\"\n"
       "f:1: Error: here is the previous \".if\"\n"},
      {".ifdef 1x\n.endif\n",
       "f:1: Error: invalid identifier for \".ifdef\"\nf:2: Error: \".endif\" without \".if\"\n"},
      {".ifeqs \"a\" \"b\"\n", "f:1: Error: .ifeqs syntax error\n"},
      {".if x\n.endif\n", "f:1: Error: non-constant expression in \".if\" statement\n"},
      {".ifc a\n.endif\n", "f:1: Error: bad format for ifc or ifnc\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
  }
}

// The end of all input reports an open conditional with its start and its
// .else.
TEST_F(CondTest, UnterminatedAtEndOfInput) {
  EXPECT_EQ(messages_of(".if 1\n.byte 1\n.else\n"), "");
  testing::internal::CaptureStderr();
  cond_check_unterminated(-1);
  EXPECT_EQ(clean(testing::internal::GetCapturedStderr()),
            "f: Error: end of file inside conditional\n"
            "f:1: Error: here is the start of the unterminated conditional\n"
            "f:3: Error: here is the \"else\" of the unterminated conditional\n");
}

}  // namespace
