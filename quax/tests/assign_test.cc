// Assignments through the reader: "=", "==", .set, .equ, .equiv and .eqv;
// reassignment that leaves earlier uses alone, forward-referenced values,
// label differences, the refusals, and .globl.

#include <string>
#include <vector>

#include "reader_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

class AssignTest : public ReaderFixture {
 protected:
  static int64_t value(const char *name) {
    asm_symbol *s = symbol_lookup(name);
    EXPECT_NE(s, nullptr) << name;
    return s ? static_cast<int64_t>(resolve_symbol_value(s)) : 0;
  }
};

// Constants given by every form, used at once by data directives.
TEST_F(AssignTest, EveryFormAssigns) {
  EXPECT_EQ(messages_of("a=1\nb = 2\nc ==3\n.set d, 4\n.equ e, 5\n.equiv f, 6\n.eqv g, 7\n"
                        ".byte a, b, c, d, e, f, g\n"),
            "");
  EXPECT_EQ(bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(S_GET_SEGMENT(symbol_lookup("a")), absolute_section);
  EXPECT_TRUE(S_IS_VOLATILE(symbol_lookup("d")));
  EXPECT_TRUE(S_IS_FORWARD_REF(symbol_lookup("g")));
}

// A reassigned name: each value goes to a new symbol, so a use that is
// resolved only later still sees the value it was written with.
TEST_F(AssignTest, SetReassignmentKeepsEarlierUses) {
  EXPECT_EQ(messages_of("x = 1\n.byte x\n.set x, 2\n.byte x\n.set x, x + 10\n.byte x\n"), "");
  EXPECT_EQ(bytes(), (Bytes{1, 2, 12}));

  fresh();
  EXPECT_EQ(messages_of(".set x, a\n.long x\n.set x, b\n.long x\na: .byte 1\nb: .byte 2\n"), "");
  std::vector<asm_fixup *> fix = fixups();
  ASSERT_EQ(fix.size(), 2u);
  EXPECT_NE(fix[0]->add_symbol, fix[1]->add_symbol);
  EXPECT_EQ(resolve_symbol_value(fix[0]->add_symbol), 8u);  // a, after two words
  EXPECT_EQ(resolve_symbol_value(fix[1]->add_symbol), 9u);  // b
  EXPECT_EQ(value("x"), 9);
}

// "==" and .eqv keep the expression: every use sees the latest value of what
// it names.
TEST_F(AssignTest, ForwardReferencedValuesFollowTheirOperands) {
  EXPECT_EQ(messages_of(".eqv x, y + 1\ny = 5\nz == y * 2\n.byte x, z\ny = 6\n.byte x, z\n"), "");
  std::vector<asm_fixup *> fix = fixups();
  std::vector<int64_t> seen;
  for (asm_fixup *f : fix) {
    ASSERT_EQ(f->subtract_symbol, nullptr);
    seen.push_back(static_cast<int64_t>(resolve_symbol_value(f->add_symbol)) + f->offset);
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{6, 10, 7, 12}));
}

TEST_F(AssignTest, LabelDifferencesAndLabelCopies) {
  // Two labels of one fragment 8 bytes apart: a constant at once.
  EXPECT_EQ(messages_of("b: .long 0, 0\na: .byte 0\nd = a - b + 4\nc = a + 1\n"), "");
  asm_symbol *d = symbol_lookup("d");
  EXPECT_EQ(S_GET_SEGMENT(d), absolute_section);
  EXPECT_EQ(value("d"), 12);
  // A label plus a number is a place in the label's section.
  asm_symbol *c = symbol_lookup("c");
  EXPECT_EQ(S_GET_SEGMENT(c), text_section);
  EXPECT_EQ(value("c"), 9);
}

TEST_F(AssignTest, Refusals) {
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {"x: .byte 0\n.equiv x, 1\n.byte 9\n", "f:2: Error: symbol `x' is already defined\n"},
      {".set y, 1\n.equiv y, 2\n.byte 9\n", "f:2: Error: symbol `y' is already defined\n"},
      // Labels are not volatile.
      {"l: .byte 0\n.equ l, 1\n.byte 9\n", "f:2: Error: symbol `l' is already defined\n"},
      {".set 3\n.byte 9\n", "f:1: Error: expected symbol name\n"},
      {".set x 3\n.byte 9\n", "f:1: Error: expected comma after \"x\"\n"},
      {".set x,\n.byte 9\n", "f:1: Error: missing expression\n"},
      {"x = )\n.byte 9\n", "f:1: Error: bad expression\n"},
  };
  for (const auto &c : cases) {
    fresh();
    std::string got = messages_of(c.source);
    EXPECT_EQ(got, c.messages) << c.source;
    Bytes b = bytes();
    ASSERT_FALSE(b.empty()) << c.source;
    EXPECT_EQ(b.back(), 9) << c.source << ": reading goes on after the error";
  }

}

// A list of names, a trailing comma included, becomes global; every spelling
// of the directive does the same.
TEST_F(AssignTest, GlobalNames) {
  EXPECT_EQ(messages_of(".globl a, b,\n.global c\n.xdef d\na: .byte 0\ne: .byte 1\n"), "");
  for (const char *name : {"a", "b", "c", "d"}) {
    asm_symbol *s = symbol_lookup(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_TRUE(S_IS_EXTERNAL(s)) << name;
  }
  EXPECT_TRUE(S_IS_DEFINED(symbol_lookup("a")));
  EXPECT_FALSE(S_IS_EXTERNAL(symbol_lookup("e")));
  EXPECT_EQ(messages_of(".globl 1\n.globl x y\n"),
            "f:1: Error: expected symbol name\n"
            "f:2: Error: junk at end of line, first unrecognized character is `y'\n");
  EXPECT_TRUE(S_IS_EXTERNAL(symbol_lookup("x")));
}

}  // namespace
