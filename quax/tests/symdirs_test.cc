// .lsym and .weakref through the reader.

#include <string>
#include <vector>

#include "reader_fixture.h"

namespace {

class SymdirsTest : public ReaderFixture {};

TEST_F(SymdirsTest, LsymDefinesOnlyNewNames) {
  EXPECT_EQ(messages_of(".lsym a, 5\n.byte a\n"), "");
  EXPECT_EQ(bytes(), (std::vector<unsigned char>{5}));
  EXPECT_EQ(S_GET_SEGMENT(symbol_lookup("a")), absolute_section);

  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {"a: .lsym a, 1\n", "f:1: Error: symbol `a' is already defined\n"},
      {".lsym a 1\n", "f:1: Error: expected comma after \"a\"\n"},
      {".lsym a, b\n", "f:1: Error: bad expression\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
  }
}

TEST_F(SymdirsTest, WeakrefMakesAnAliasOfTheTarget) {
  EXPECT_EQ(messages_of(".weakref a, b\n"), "");
  asm_symbol *a = symbol_lookup("a");
  // A plain lookup would count as a reference and end the weak state.
  asm_symbol *b = symbol_lookup_noref("b", true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(S_IS_WEAKREFR(a));
  EXPECT_TRUE(S_IS_WEAKREFD(b));
  EXPECT_EQ(S_GET_SEGMENT(a), undefined_section);
  EXPECT_EQ(symbol_get_value_expression(a)->add_symbol, b);
}

TEST_F(SymdirsTest, WeakrefRefusals) {
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {".weakref a, b\n.weakref b, a\n",
       "f:2: Error: b: would close weakref loop: b => a => b\n"},
      {".weakref a, b\n.weakref b, c\n.weakref c, a\n",
       "f:3: Error: c: would close weakref loop: c => a => b => c\n"},
      {"a: .weakref a, b\n", "f:1: Error: symbol `a' is already defined\n"},
      {".weakref a b\n", "f:1: Error: expected comma after \"a\"\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
  }
}

// The generic common-symbol rows: a size once given stays; .lcomm places
// the symbol in .bss aligned by its size.
TEST_F(SymdirsTest, CommonSymbols) {
  EXPECT_EQ(messages_of(".comm c, 4\n.comm c, 8\n"),
            "f:2: Warning: size of \"c\" is already 4; not changing to 8\n");
  asm_symbol *c = symbol_lookup("c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(S_IS_COMMON(c));
  EXPECT_EQ(S_GET_VALUE(c), 4u);

  fresh();
  EXPECT_EQ(messages_of(".lcomm a, 1\n.lcomm b, 6\n"), "");
  asm_symbol *b = symbol_lookup("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(b), bss_section);
  // Between the two lies an alignment to 4 bytes (for a size of 6); the
  // 1-byte symbol before it was not aligned.
  bool aligned = false;
  for (asm_frag *f = symbol_get_frag(symbol_lookup("a")); f && f != symbol_get_frag(b); f = f->next)
    aligned = aligned || (f->kind == FRAG_ALIGN && f->var_offset == 2);
  EXPECT_TRUE(aligned);
}

}  // namespace
