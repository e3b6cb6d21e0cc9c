// The dependency file: the rule written by --MD end to end, its names quoted
// as make reads them (the quoting itself is tested with the utility library).

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "dep.h"
#include "quax_runner.h"

namespace {

// A name as make reads it: a blank or "#" after a backslash, "$" doubled. The scratch
// folder's path is the user's TMPDIR, which may hold a blank.
std::string for_make(const std::string &name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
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
  std::string want = for_make(obj) + ":";
  int column = static_cast<int>(want.size());
  for (const std::string &name : {inc2, inc, src}) {
    std::string item = for_make(name);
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

// The object and the source named with a blank, "#" and "$": each written
// as make reads it.
TEST(DepFile, NamesAsMakeReadsThem) {
  quax_runner::scratch_dir dir("quax-dep");
  std::ofstream(dir / "s p#a$.s") << "nop\n";
  quax_runner::result r =
      quax_runner::run({"--MD", dir / "t.d", "-o", dir / "o b#$.o", dir / "s p#a$.s"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // A long folder name moves the source to a continued line.
  std::string want = for_make(dir.path()) + "/o\\ b\\#$$.o:";
  std::string source = for_make(dir.path()) + "/s\\ p\\#a$$.s";
  want += (want.size() + source.size() >= 70 ? " \\\n " : " ") + source + "\n";
  EXPECT_EQ(quax_runner::slurp(dir / "t.d"), want);
}

}  // namespace
