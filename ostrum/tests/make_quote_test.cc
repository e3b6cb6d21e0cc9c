// File names quoted for a make rule, as the assembler's and the linker's
// dependency files write them.
#include <ostrum/text.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string quoted(const char *text, ostrum_make_place place = OSTRUM_MAKE_PREREQUISITE) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  size_t count = ostrum_quote_for_make(stream, text, place);
  std::fclose(stream);
  std::string out(buffer, size);
  std::free(buffer);
  EXPECT_EQ(count, out.size()) << text;
  EXPECT_EQ(ostrum_quote_for_make(nullptr, text, place), count) << text;
  return out;
}

TEST(MakeQuote, NamesAsMakeReadsThem) {
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {
      {"a.s", "a.s"},
      {"my file.s", "my\\ file.s"},
      {"dir\\ x", "dir\\\\\\ x"},
      {"cost$.s", "cost$$.s"},
      {"tab\tx", "tab\\\tx"},
      {"end\\", "end\\\\"},
      {"mid\\dle", "mid\\dle"},
      {"", ""},
      {"a#b.o", "a\\#b.o"},
      {"x\\#", "x\\\\\\#"},
      {" sp ace#$.o", "\\ sp\\ ace\\#$$.o"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(quoted(c.text), c.want) << c.text;
    EXPECT_EQ(quoted(c.text, OSTRUM_MAKE_TARGET), c.want) << c.text;
  }
}

// The bytes make would read as an assignment, another rule, a pattern, a wildcard or the start
// of order-only prerequisites, quoted so that make reads the one name back (as the dependency
// file tests of the assembler and the linker check with make itself).
TEST(MakeQuote, BytesWithAMeaningToMake) {
  struct Case {
    const char *text;
    const char *prerequisite;
    const char *target;
  } cases[] = {
      {"SHELL=/x/evil.sh", "SHELL$(or =)/x/evil.sh", "SHELL=/x/evil.sh"},
      {"a:b.s", "a\\:b.s", "a\\:b.s"},
      {"a\\:b", "a\\\\\\:b", "a\\\\\\:b"},
      {"p%c.o", "p%c.o", "p\\%c.o"},
      {"o|r.o", "o\\|r.o", "o|r.o"},
      {"st*r?[x].o", "st\\*r\\?\\[x].o", "st\\*r\\?\\[x].o"},
      {"define", "./define", "define"},
      {"undefine", "./undefine", "undefine"},
      {"define x", "define\\ x", "define\\ x"},
      {"a\\=b", "a\\$(or =)b", "a\\=b"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(quoted(c.text, OSTRUM_MAKE_PREREQUISITE), c.prerequisite) << c.text;
    EXPECT_EQ(quoted(c.text, OSTRUM_MAKE_TARGET), c.target) << c.text;
  }
}

// make drops every blank before a continuation, an escaped one too, and the blanks at a line's
// end, and keeps backslashes before that end as they are: a prerequisite's last blank or tab is
// followed by a reference that expands to nothing, and a name that ends in a backslash, a blank
// or a tab asks for the mark that keeps it from being the last word of its line.
TEST(MakeQuote, NamesEndingInABackslashOrABlank) {
  struct Case {
    const char *text;
    const char *prerequisite;
    const char *target;
    bool end_mark;
  } cases[] = {
      {"src\\", "src\\\\", "src\\\\", true},
      {"src ", "src\\ $(or)", "src\\ ", true},
      {"a b ", "a\\ b\\ $(or)", "a\\ b\\ ", true},
      {"tab\t", "tab\\\t$(or)", "tab\\\t", true},
      {"x\\ ", "x\\\\\\ $(or)", "x\\\\\\ ", true},
      {" lead", "\\ lead", "\\ lead", false},
      {"mid dle", "mid\\ dle", "mid\\ dle", false},
      {"a\\b", "a\\b", "a\\b", false},
      {"", "", "", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(quoted(c.text, OSTRUM_MAKE_PREREQUISITE), c.prerequisite) << c.text;
    EXPECT_EQ(quoted(c.text, OSTRUM_MAKE_TARGET), c.target) << c.text;
    EXPECT_EQ(ostrum_make_needs_end_mark(c.text), c.end_mark) << c.text;
  }
  EXPECT_STREQ(OSTRUM_MAKE_END_MARK, " |");
}

// What no quoting lets make read back: a line end ends the rule (the rest is rules of its
// own) and ";" starts a recipe that make runs.
TEST(MakeQuote, NamesMakeCannotReadBack) {
  struct Case {
    const char *text;
    bool readable;
  } cases[] = {
      {"a.s", true},       {"sp ace$#\\.s", true}, {"", true},         {"a\nb", false},
      {"a\rb", false},     {"x;touch y", false},    {"end\n", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ostrum_make_can_read(c.text, OSTRUM_MAKE_PREREQUISITE), c.readable) << c.text;
    EXPECT_EQ(ostrum_make_can_read(c.text, OSTRUM_MAKE_TARGET), c.readable) << c.text;
  }
  // A "~" that starts a name is a home folder to make, a name ending in ")" after a "(" an
  // archive's member and ".WAIT" an ordering mark; make drops a "./" before it looks.
  struct Placed {
    const char *text;
    bool prerequisite;
    bool target;
  } placed[] = {
      {"~x.s", false, false},        {"./~/x.s", false, false},     {"a~.s", true, true},
      {"lib(m.o)", false, false},    {"lib(m.o)x", true, true},     {"(a).s", true, true},
      {".WAIT", false, false},       {".PHONY", true, false},       {"./.IGNORE", true, false},
      {".//.SILENT", true, false},   {"sub/.PHONY", true, true},    {".phony", true, true},
      {".SECONDEXPANSION", true, false}, {"SHELL=x.o", true, false},  {"a\\=b", true, false},
      {"tab\tx:y=z", true, false},      {"p%*.o", true, false},        {"[%]", true, false},
      {"tab\tx", true, false},
  };
  for (const Placed &c : placed) {
    EXPECT_EQ(ostrum_make_can_read(c.text, OSTRUM_MAKE_PREREQUISITE), c.prerequisite) << c.text;
    EXPECT_EQ(ostrum_make_can_read(c.text, OSTRUM_MAKE_TARGET), c.target) << c.text;
  }
}

// A text and the form a message shows it in.
struct ShownCase {
  const char *text;
  const char *shown;
};

// The shown form, made whole by ostrum_shown_name and in a buffer with room for it.
void expect_shown(const ShownCase &c) {
  char *shown = ostrum_shown_name(c.text);
  EXPECT_STREQ(shown, c.shown) << c.text;
  std::free(shown);
  char room[64];
  EXPECT_EQ(ostrum_shown_name_into(room, sizeof room, c.text), std::strlen(c.shown));
  EXPECT_STREQ(room, c.shown);
}

TEST(MakeQuote, NamesShownInMessages) {
  const ShownCase cases[] = {
      {"plain", "plain"},
      {"inc\nt.o:zz\n", "inc^Jt.o:zz^J"},
      {"\x1b[31mred\x07", "^[[31mred^G"},
      {"cr\r\x7f", "cr^M^?"},
      // The C locale has no character above 127.
      {"\xc3\xa9t\xc3\xa9", "<C3><A9>t<C3><A9>"},
      {"\x9b" "31m\xc2\x9b\xff\xfeXYZW", "<9B>31m<C2><9B><FF><FE>XYZW"},
  };
  for (const ShownCase &c : cases) {
    expect_shown(c);
    // The same form cut (still terminated) when it does not fit.
    char small[4];
    ostrum_shown_name_into(small, sizeof small, c.text);
    EXPECT_EQ(std::string(small), std::string(c.shown).substr(0, 3));
  }
  EXPECT_EQ(ostrum_shown_name_into(nullptr, 0, "a\x1b"), 3u);
}

// Under a UTF-8 locale a whole character shows as itself, but for the control characters
// of the upper range and the characters that reorder a line on the terminal (embeddings,
// overrides, isolates and the direction marks): those show each of their bytes as <XX>,
// as a byte that forms no character does. A cut form never holds part of a character.
TEST(MakeQuote, NamesShownInAUtf8Locale) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no UTF-8 locale";
  const ShownCase cases[] = {
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\x9b" "31m\xc2\x9b\xff\xfeXYZW", "<9B>31m<C2><9B><FF><FE>XYZW"},
      {"\xe2\x80\xae" "evil\xe2\x80\xac..", "<E2><80><AE>evil<E2><80><AC>.."},
      {"a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad", "a<E2><80><AA><E2><80><AB><E2><80><AD>"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "<E2><81><A6><E2><81><A7><E2><81><A8><E2><81><A9>"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "<E2><80><8E><E2><80><8F><D8><9C>"},
      // Their neighbours are characters like any other.
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
      // A character cut short by the end of the text.
      {"x\xe2\x80", "x<E2><80>"},
  };
  for (const ShownCase &c : cases) expect_shown(c);
  // Room for three bytes: the byte forms are cut, a character is left out whole.
  char small[4];
  ostrum_shown_name_into(small, sizeof small, "\xe2\x80\xae");
  EXPECT_STREQ(small, "<E2");
  ostrum_shown_name_into(small, sizeof small, "ab\xc3\xa9");
  EXPECT_STREQ(small, "ab");
  // The system's reason a message gives after a name survives the name's decoding.
  errno = ENOENT;
  char *shown = ostrum_shown_name("\xff\xe2\x80\xae");
  EXPECT_EQ(errno, ENOENT);
  std::free(shown);
  ostrum_shown_char one = ostrum_show_char("\xe2\x80\xaez", 4);
  EXPECT_EQ(one.length, 3u);
  EXPECT_EQ(one.columns, 12u);
  EXPECT_EQ(std::string(one.text, one.text_size), "<E2><80><AE>");
  one = ostrum_show_char("\xc3\xa9", 2);
  EXPECT_EQ(one.length, 2u);
  EXPECT_EQ(one.columns, 1u);
  std::setlocale(LC_CTYPE, saved.c_str());
}

// Runs of NUL bytes followed across blocks: one that reaches the limit is found wherever it
// starts and ends, and one that a byte of text interrupts starts again.
TEST(TextNulRuns, FollowedAcrossBlocks) {
  const uint64_t limit = OSTRUM_TEXT_NUL_RUN_LIMIT;
  auto blocks = [](const std::vector<std::string> &parts) {
    ostrum_nul_run run;
    for (size_t i = 0; i < parts.size(); ++i)
      if (ostrum_nul_run_follow(&run, parts[i].data(), parts[i].size())) return static_cast<int>(i);
    return -1;
  };
  const std::string nuls(limit / 4, '\0');
  EXPECT_EQ(blocks({nuls, nuls, nuls, nuls}), 3);
  EXPECT_EQ(blocks({"text" + nuls, nuls, nuls, nuls + "x"}), 3);
  EXPECT_EQ(blocks({"text" + nuls, nuls, "x", nuls, nuls}), -1);
  EXPECT_EQ(blocks({nuls, nuls, nuls, std::string(limit / 4 - 1, '\0') + "y"}), -1);
  // A block longer than the limit with the run inside it.
  EXPECT_EQ(blocks({"a" + std::string(limit, '\0') + "b"}), 0);
  EXPECT_EQ(blocks({"a" + std::string(limit - 1, '\0') + "b" + std::string(limit - 1, '\0') + "c"}), -1);
}

}  // namespace
