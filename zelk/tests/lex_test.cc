// The script scanner: tokens of each start condition, numbers, names, comments and the
// include stack.
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

using namespace zelk_tok;

namespace {

// Feeds short texts to the script scanner and checks the tokens, their text and values, the line
// numbers and the diagnostics. The table tests go through scan(), which resets the link, pushes
// the text as a source, enters one start condition and collects tokens until the scanner returns
// 0. Tests of line counting and of the source stack call the scanner directly, because they look
// at its state between tokens. That state is global, so a fresh_link() comes before each new run.
struct tok {
  int token;
  std::string text;
  uint64_t value;
  bool has_text;
};

// Short names keep the test tables readable; enter() ties each to its push function. VN has none
// of its own and shares the one for VS.
enum cond { S, I, E, X, D, R, VF, VS, VN };

void enter(cond c) {
  switch (c) {
    case S: lexer_push_script(); break;
    case I: lexer_push_input_list(); break;
    case E: lexer_push_expression(); break;
    case X: lexer_push_mixed(); break;
    case D: lexer_push_defsym(); break;
    case R: lexer_push_mri(); break;
    case VF: lexer_push_version_file(); break;
    case VS: lexer_push_version_script(); break;
    case VN:
      // The node condition is reached through a version script's braces.
      lexer_push_version_script();
      break;
  }
}

std::vector<tok> scan(cond c, const std::string &text, const char *name = "s.ld") {
  fresh_link();
  // For VN the added brace takes the scanner from the version script into a node. Its token is
  // dropped below, so expected lists leave it out, while a closing brace in the text may match it.
  std::string source = c == VN ? "{" + text : text;
  lexer_push_string(source.c_str(), name, 1);
  enter(c);
  std::vector<tok> out;
  zelk_token_value v;
  bool skip_brace = c == VN;
  while (lexer_next_token(&v) != 0) {
    if (skip_brace) {
      skip_brace = false;
      continue;
    }
    // Text is copied because v is reused for the next token. has_text keeps a null text apart from
    // an empty one.
    out.push_back({v.token, v.text ? v.text : "", v.integer, v.text != nullptr});
    // Stops a scanner that returns tokens without advancing; the test then fails on the count
    // instead of hanging.
    if (out.size() > 100) break;
  }
  return out;
}

struct number_case {
  const char *text;
  uint64_t value;
  const char *digits;  // null: no digit text
};

TEST(Scanner, ExpressionNumbers) {
  // A suffix picks the base, and conversion stops at the first digit that base lacks: 12b is
  // binary and gives 1, 08 is octal and gives 0, and fab ends in b, so it gives 0 too. Values too
  // large become all ones before K shifts them left by 10. Digit text is kept for 0x10 but not for
  // 0x10K.
  const number_case cases[] = {
      {"0x10", 16, "10"}, {"1K", 1024, nullptr}, {"2m", 2097152, nullptr}, {"$ff", 255, nullptr},
      {"17o", 15, nullptr}, {"101b", 5, nullptr}, {"12b", 1, nullptr}, {"010", 8, nullptr},
      {"08", 0, nullptr}, {"fab", 0, nullptr}, {"abh", 171, nullptr}, {"dead", 0, nullptr},
      {"0x10K", 16384, nullptr}, {"99999999999999999999999", ~uint64_t{0}, nullptr},
      {"99999999999999999999999K", ~uint64_t{0} << 10, nullptr},
  };
  for (const auto &c : cases) {
    auto toks = scan(E, c.text);
    ASSERT_EQ(toks.size(), 1u) << c.text;
    EXPECT_EQ(toks[0].token, INT) << c.text;
    EXPECT_EQ(toks[0].value, c.value) << c.text;
    EXPECT_EQ(toks[0].has_text, c.digits != nullptr) << c.text;
    if (c.digits) {
      EXPECT_EQ(toks[0].text, c.digits);
    }
  }
}

TEST(Scanner, ConditionTable) {
  struct row {
    cond c;
    const char *text;
    std::vector<std::pair<int, const char *>> want;  // token and text ("" for none)
  };
  // Several rows give similar text to different conditions, which is where a change to one pattern
  // shows. In S, x=1 is a single name and only spaces split it; MAX is a plain name in S but a
  // keyword in E and X; fab is a number in R, while ff is a name in E.
  const row rows[] = {
      {S, "x=1;", {{NAME, "x=1"}, {';', ""}}},
      {S, "x = 1;", {{NAME, "x"}, {'=', ""}, {INT, ""}, {';', ""}}},
      {S, "*(.text)", {{'*', ""}, {'(', ""}, {NAME, ".text"}, {')', ""}}},
      {S, "a,b -lc", {{NAME, "a,b"}, {NAME, "-lc"}}},
      {S, "SORT SORT_BY_NAME Sort sort", {{SORT_BY_NAME, ""}, {SORT_BY_NAME, ""}, {NAME, "Sort"}, {NAME, "sort"}}},
      {S, "o org l len ORIGIN", {{ORIGIN, ""}, {ORIGIN, ""}, {LENGTH, ""}, {LENGTH, ""}, {ORIGIN, ""}}},
      {S, "\"a b\"", {{NAME, "a b"}}},
      {S, "^x", {{NAME, "^x"}}},
      {E, "ff", {{NAME, "ff"}}},
      {E, "ENTRY MAX", {{NAME, "ENTRY"}, {MAX_K, ""}}},
      {E, "/DISCARD/", {{NAME, "/DISCARD/"}}},
      {E, "-lm", {{LNAME, "m"}}},
      {E, "a+4 b-c", {{NAME, "a"}, {'+', ""}, {INT, ""}, {NAME, "b-c"}}},
      {E, "a<<=b", {{NAME, "a"}, {LSHIFTEQ, ""}, {NAME, "b"}}},
      {S, "MAX", {{NAME, "MAX"}}},
      {X, "MAX ENTRY -lc x=1", {{MAX_K, ""}, {ENTRY, ""}, {LNAME, "c"}, {NAME, "x=1"}}},
      {I, "=lib.a -lm a.o , b.o,c.o AS_NEEDED", {{NAME, "=lib.a"}, {LNAME, "m"}, {NAME, "a.o"}, {',', ""},
                                                  {NAME, "b.o,c.o"}, {AS_NEEDED, ""}}},
      {R, "ALIGN align Align INCLUDE", {{ALIGN_K, ""}, {ALIGN_K, ""}, {NAME, "Align"}, {NAME, "INCLUDE"}}},
      {R, "* note\n; note\n*\n", {{NEWLINE, ""}, {NEWLINE, ""}, {'*', ""}, {NEWLINE, ""}}},
      {R, "# note\nEND", {{ENDWORD, ""}}},
      {R, "LIST everything here\nload", {{LIST, ""}, {NEWLINE, ""}, {LOAD, ""}}},
      {R, "fab", {{INT, ""}}},
      {D, "$x+y", {{NAME, "$x"}, {'+', ""}, {NAME, "y"}}},
      {VN, "global: globalx foo::bar* foo:: local:", {{GLOBAL, ""}, {':', ""}, {VERS_IDENTIFIER, "globalx"},
                                                    {VERS_IDENTIFIER, "foo::bar*"}, {VERS_IDENTIFIER, "foo::"},
                                                    {LOCAL, ""}, {':', ""}}},
      {VN, "extern \"C++\" { ns::*; }; }", {{EXTERN, ""}, {NAME, "C++"}, {'{', ""}, {VERS_IDENTIFIER, "ns::*"},
                                          {';', ""}, {'}', ""}, {';', ""}, {'}', ""}}},
      {VS, "VERS_1.0 { } ;", {{VERS_TAG, "VERS_1.0"}, {'{', ""}, {'}', ""}, {';', ""}}},
      {VF, "{ V1 {", {{'{', ""}, {VERS_TAG, "V1"}, {'{', ""}}},
  };
  for (const auto &r : rows) {
    auto toks = scan(r.c, r.text);
    // A wrong count must end the test here, since the loop indexes want by the position in toks.
    ASSERT_EQ(toks.size(), r.want.size()) << r.text;
    for (size_t i = 0; i < toks.size(); ++i) {
      EXPECT_EQ(toks[i].token, r.want[i].first) << r.text << " token " << i;
      // An empty expected text means no comparison, so unexpected text on such a token goes
      // unnoticed.
      if (*r.want[i].second) {
        EXPECT_EQ(toks[i].text, r.want[i].second) << r.text << " token " << i;
      }
    }
  }
}

// The inner pair of braces must return to the node, so c is still a VERS_IDENTIFIER. The last
// closing brace matches the one scan() added, which makes V2 a VERS_TAG again.
TEST(Scanner, VersionNodeKeepsStateThroughNestedBraces) {
  auto toks = scan(VN, "a; { b; } c; } V2");
  std::vector<int> want = {VERS_IDENTIFIER, ';', '{', VERS_IDENTIFIER, ';', '}', VERS_IDENTIFIER, ';', '}', VERS_TAG};
  ASSERT_EQ(toks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(toks[i].token, want[i]) << i;
}

TEST(Scanner, InvalidCharactersAreReportedAndSkipped) {
  struct row {
    cond c;
    const char *text;
    const char *name;
    size_t tokens;
    const char *err;
  };
  const row rows[] = {
      // Said once per source, however many follow.
      {D, "a = 1", "--defsym", 3, "zelk:--defsym:1: ignoring invalid character ` ' in expression\n"},
      {S, "a\n\x01\x02\n\x03", "s.ld", 1, "zelk:s.ld:2: ignoring invalid character `\\001' in script\n"},
      {D, "a=1\n", "--defsym", 3, "zelk:--defsym:1: ignoring invalid character `\\012' in expression\n"},
      {I, "1a.o", "s.ld", 1, "zelk:s.ld:1: ignoring invalid character `1' in script\n"},
      {E, "a ^ b", "s.ld", 2, "zelk:s.ld:1: ignoring invalid character `^' in expression\n"},
      {S, "a\n\x01", "s.ld", 1, "zelk:s.ld:2: ignoring invalid character `\\001' in script\n"},
  };
  for (const auto &r : rows) {
    // Messages are written while scanning, so capture has to start before scan().
    testing::internal::CaptureStderr();
    auto toks = scan(r.c, r.text, r.name);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(toks.size(), r.tokens) << r.text;
    EXPECT_EQ(err, r.err) << r.text;
  }
  // The defsym tokens are NAME "=" INT.
  testing::internal::CaptureStderr();
  auto toks = scan(D, "a = 1", "--defsym");
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(toks[0].token, NAME);
  EXPECT_EQ(toks[1].token, '=');
  EXPECT_EQ(toks[2].token, INT);
}

TEST(Scanner, CommentsCountLinesAndQuotedNamesDoNot) {
  fresh_link();
  lexer_push_string("/* one\n two */ a \"b\nc\" d", "s.ld", 1);
  lexer_push_script();
  zelk_token_value v;
  ASSERT_EQ(lexer_next_token(&v), NAME);
  EXPECT_STREQ(v.text, "a");
  EXPECT_EQ(lexer_line_number, 2);
  ASSERT_EQ(lexer_next_token(&v), NAME);
  EXPECT_STREQ(v.text, "b\nc");
  ASSERT_EQ(lexer_next_token(&v), NAME);
  EXPECT_EQ(lexer_line_number, 2);
  EXPECT_EQ(lexer_next_token(&v), 0);
  // Once the last source is used up there is no current line, and the number falls to 0.
  EXPECT_EQ(lexer_line_number, 0);
}

TEST(ScannerDeath, UnterminatedComment) {
  EXPECT_EXIT(scan(S, "a /* never ends"), testing::ExitedWithCode(1), exact("zelk: EOF in comment\n"));
  EXPECT_EXIT(scan(X, "a /* x \0 */"), testing::ExitedWithCode(1), exact("zelk: EOF in comment\n"));
}

TEST(ScannerDeath, StateStackOverflowIsInternalError) {
  // Nothing is popped between the 21 pushes. The line number in the message is a pattern, so edits
  // to the scanner source do not break the test.
  EXPECT_EXIT(
      {
        fresh_link();
        for (int i = 0; i < 21; ++i) lexer_push_expression();
      },
      testing::ExitedWithCode(1), "zelk: internal error: aborting at zelk/zelklex:[0-9]+ in lexer_push_state\n");
}

TEST(ScannerDeath, ElevenSourcesAreTooMany) {
  EXPECT_EXIT(
      {
        fresh_link();
        for (int i = 0; i < 11; ++i) lexer_push_string("x", "m", 1);
      },
      testing::ExitedWithCode(1), exact("zelk:m:1: m: macros nested too deeply\n"));
}

TEST(Scanner, IncludeStackReturnsEndAndRestoresPosition) {
  fresh_link();
  lexer_push_string("outer\nnext", "outer.ld", 1);
  lexer_push_script();
  zelk_token_value v;
  ASSERT_EQ(lexer_next_token(&v), NAME);
  lexer_push_string("inner", "inner.ld", 7);
  EXPECT_STREQ(lexer_current_file_name(), "inner.ld");
  ASSERT_EQ(lexer_next_token(&v), NAME);
  EXPECT_STREQ(v.text, "inner");
  EXPECT_EQ(lexer_line_number, 7);
  // A finished inner source gives END, and 0 is kept for the end of the outermost one. Name and
  // line are those of the outer source again by the time END is returned.
  EXPECT_EQ(lexer_next_token(&v), END);
  EXPECT_STREQ(lexer_current_file_name(), "outer.ld");
  EXPECT_EQ(lexer_line_number, 1);
  ASSERT_EQ(lexer_next_token(&v), NAME);
  EXPECT_STREQ(v.text, "next");
  // The newline after outer is read only now, which moves the count to 2.
  EXPECT_EQ(lexer_line_number, 2);
}

TEST(Scanner, LongFileCrossesBufferRefills) {
  // More than one 8192-byte read, with a name cut by the refill boundary.
  std::string text;
  // The text is 60 + 630 + 7200 + 18000 = 25890 bytes, more than three buffers. name1033 starts at
  // offset 8187, so a first read of 8192 bytes ends after "name1".
  for (int i = 0; i < 3000; ++i) text += "name" + std::to_string(i) + "\n";
  FILE *f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // A stream needs repositioning between writing and reading, and scanning must start at the first
  // byte.
  std::rewind(f);
  fresh_link();
  lexer_push_file(f, "big.ld", 0);
  lexer_push_script();
  zelk_token_value v;
  int count = 0;
  while (lexer_next_token(&v) != 0) {
    ASSERT_EQ(v.token, NAME);
    // Comparing with the running count exposes a name that was lost, doubled or split at a refill.
    EXPECT_EQ(std::string(v.text), "name" + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 3000);
  std::fclose(f);
}

}  // namespace
