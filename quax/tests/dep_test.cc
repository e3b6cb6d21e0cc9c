// The dependency file: make's quoting of names, and the rule written by --MD
// end to end.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "dep.h"
#include "quax_runner.h"

namespace {

std::string quoted(const char *text) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  int count = quote_for_make(stream, text);
  std::fclose(stream);
  std::string out(buffer, size);
  std::free(buffer);
  EXPECT_EQ(count, static_cast<int>(out.size())) << text;
  EXPECT_EQ(quote_for_make(nullptr, text), count) << text;
  return out;
}

TEST(DepQuote, MakeQuoting) {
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
  };
  for (const Case &c : cases) EXPECT_EQ(quoted(c.text), c.want) << c.text;
}

TEST(DepFile, RuleWithIncludesWrapped) {
  quax_runner::scratch_dir dir("quax-dep");
  std::string inc = dir / "a-rather-long-include-file-name-number-one.s";
  std::string inc2 = dir / "A-rather-long-include-file-name-number-one.s";
  std::ofstream(inc) << "nop\n";
  std::ofstream(inc2) << "nop\n";
  std::string src = dir / "t.s";
  std::ofstream(src) << ".include \"" << inc << "\"\n.include \"" << inc << "\"\n.include \""
                     << inc2 << "\"\n";
  std::string dep = dir / "t.d", obj = dir / "t.o";
  quax_runner::result r = quax_runner::run({"--MD", dep, "-o", obj, src}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = quax_runner::slurp(dep);
  // The object and a colon, then the inputs newest first; the same file
  // twice is listed once, and two names differing in case are two files.
  // A line is continued before an item that would reach column 70.
  std::string want = obj + ":";
  int column = static_cast<int>(want.size());
  for (const std::string &item : {inc2, inc, src}) {
    int length = static_cast<int>(item.size());
    if (column + length >= 70) {
      want += " \\\n " + item;
      column = length;
    } else {
      want += " " + item;
      column += 1 + length;
    }
  }
  EXPECT_EQ(text, want + "\n");
}

}  // namespace
