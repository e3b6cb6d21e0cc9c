// The CTF dump's lines as printed: the dumper's layout kept, the dict's bytes shown.

#include <string>

#include <gtest/gtest.h>

#include <elfhelp/ctf_dump_line.h>

namespace {

std::string printed(const std::string &line) {
  testing::internal::CaptureStdout();
  print_ctf_dump_line(line.c_str());
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(CtfDumpLine, LayoutStaysAndTheDictsBytesAreShown) {
  EXPECT_EQ(printed("  struct s (size 0x8)\n\t[0x0] a\x1b[2J: int"), "  struct s (size 0x8)\n\t[0x0] a^[[2J: int\n");
  EXPECT_EQ(printed("name \x7f\x01 \xff end"), "name ^?^A <FF> end\n");
  EXPECT_EQ(printed(""), "\n");
}

// A name of a megabyte in a dict is printed in one walk over its line, however long.
TEST(CtfDumpLine, LongLinesArePrintedWhole) {
  std::string line = "    [0x0] ";
  std::string want = line;
  for (int i = 0; i < 1 << 20; ++i) {
    line += i % 4096 == 0 ? '\x02' : 'n';
    want += i % 4096 == 0 ? std::string("^B") : std::string("n");
  }
  EXPECT_EQ(printed(line), want + "\n");
}

}  // namespace
