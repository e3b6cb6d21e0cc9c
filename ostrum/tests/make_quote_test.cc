// File names quoted for a make rule, as the assembler's and the linker's
// dependency files write them.
#include <ostrum/text.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string quoted(const char *text) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  size_t count = ostrum_quote_for_make(stream, text);
  std::fclose(stream);
  std::string out(buffer, size);
  std::free(buffer);
  EXPECT_EQ(count, out.size()) << text;
  EXPECT_EQ(ostrum_quote_for_make(nullptr, text), count) << text;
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
  for (const Case &c : cases) EXPECT_EQ(quoted(c.text), c.want) << c.text;
}

}  // namespace
