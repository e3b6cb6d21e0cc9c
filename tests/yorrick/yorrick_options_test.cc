// yorrick options whose effect the other tests do not show: the options that
// stand for several others, -T on a name too long for its column, and the
// long option names, which act as their letters.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "run_checks.h"
#include "yorrick_fixtures.h"

namespace {

using namespace yorrick_fixtures;
using program_tests::RunResult;
using program_tests::ScratchDir;

// Every comparison in these tests goes through this runner, so both sides of a pair see the same
// directory and locale.
RunResult yorrick(const ScratchDir &dir, const std::vector<std::string> &args) {
  return program_tests::run_program(YORRICK_PATH, args, dir.path(), "yorrick", {"LC_ALL=C"});
}

// Forty characters, more than the symbol table's name column holds without -W.
const std::string kLongName = "a_symbol_name_far_longer_than_its_column";

Bytes long_name_object() {
  ElfBuilder b(64);
  unsigned text = b.add_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, words({0x00008067}), 0, 4);
  // The symbol spans the section's single 4-byte word and refers to it by the index add_section
  // returned.
  b.add_symbol({kLongName, 0, 4, STB_GLOBAL, STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

using Same = program_tests::SameRuns;

// Ties the shared comparison to this file's runner; the two argument lists of s are run in the
// same directory.
void expect_same(const ScratchDir &dir, const Same &s) { program_tests::expect_same_runs(yorrick, dir, s); }

TEST(YorrickOptions, OptionsThatStandForOthers) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  dir.write("x", dynamic_executable());
  // Each row holds the combined option first and the options it stands for second.
  const Same rows[] = {
      {{"-e", "x"}, {"-h", "-l", "-S", "x"}},
      {{"-a", "x"}, {"-h", "-l", "-S", "-g", "-s", "-r", "-u", "-d", "-V", "-A", "-I", "-n", "x"}},
      {{"-N", "t.o"}, {"-t", "t.o"}},
  };
  for (const Same &s : rows) expect_same(dir, s);
  // -a shows more than -e, and -t more than -S.
  EXPECT_NE(yorrick(dir, {"-a", "x"}).out, yorrick(dir, {"-e", "x"}).out);
  // Without these two checks the rows above could hold just because the options were ignored alike
  // on both sides.
  EXPECT_NE(yorrick(dir, {"-N", "t.o"}).out, yorrick(dir, {"-S", "t.o"}).out);
}

// The help's "Equivalent to:" lists are what -a and -e do.
TEST(YorrickOptions, HelpNamesWhatTheCombinedOptionsDo) {
  // The option lists are read from the help text itself, so changing the help or the behaviour
  // alone makes this test fail.
  ScratchDir dir;
  dir.write("x", dynamic_executable());
  dir.write("g.o", group_object());
  const std::string help = yorrick(dir, {"--help"}).out;
  for (const std::string option : {"-a", "-e"}) {
    SCOPED_TRACE(option);
    // The newline and the two spaces anchor the match to the start of an option's own line, not to
    // a mention of it elsewhere in the help.
    const std::size_t line = help.find("\n  " + option + " --");
    ASSERT_NE(line, std::string::npos) << help;
    // The search starts at the option's line, so -e finds its own list and not the one for -a. 15
    // is the length of "Equivalent to: ".
    const std::size_t list = help.find("Equivalent to: ", line) + 15;
    std::istringstream named(help.substr(list, help.find('\n', list) - list));
    std::vector<std::string> args;
    for (std::string word; named >> word;) args.push_back(word);
    // Two inputs are used because an option left out of a list shows only on a file that has
    // something for it to display, such as section groups.
    for (const char *file : {"x", "g.o"}) {
      std::vector<std::string> each = args;
      each.push_back(file);
      expect_same(dir, Same{{option, file}, each});
    }
  }
}

TEST(YorrickOptions, SilentTruncationDropsTheMarker) {
  ScratchDir dir;
  dir.write("t.o", long_name_object());
  // The same object is shown three ways: cut with the marker, cut without it, and in full.
  const std::string marked = yorrick(dir, {"-s", "t.o"}).out;
  const std::string silent = yorrick(dir, {"-s", "-T", "t.o"}).out;
  const std::string wide = yorrick(dir, {"-s", "-W", "t.o"}).out;
  EXPECT_NE(marked.find("[...]"), std::string::npos) << marked;
  EXPECT_EQ(marked.find(kLongName), std::string::npos);
  EXPECT_EQ(silent.find("[...]"), std::string::npos) << silent;
  EXPECT_EQ(silent.find(kLongName), std::string::npos);
  // The newline shows that the whole name ends its line, with nothing cut or added after it.
  EXPECT_NE(wide.find(kLongName + "\n"), std::string::npos) << wide;
}

TEST(YorrickOptions, LongNamesActAsTheirLetters) {
  ScratchDir dir;
  dir.write("t.o", small_object(32));
  dir.write("x", dynamic_executable());
  // Its symbol name is long enough to be cut, so --silent-truncation has an effect to compare.
  dir.write("n.o", long_name_object());
  // Several long names share a letter, such as --sections and --section-headers for -S. A long
  // option takes its value after an equals sign, while the letter takes the next argument:
  // --hex-dump=.text is -x .text.
  const Same pairs[] = {
      {{"--all", "--wide", "x"}, {"-a", "-W", "x"}},
      {{"--file-header", "--program-headers", "--section-headers", "--section-groups", "--symbols", "--relocs",
        "--unwind", "--dynamic", "--version-info", "--arch-specific", "--histogram", "--notes", "--use-dynamic",
        "x"},
       {"-h", "-l", "-S", "-g", "-s", "-r", "-u", "-d", "-V", "-A", "-I", "-n", "-D", "x"}},
      {{"--headers", "--segments", "--sections", "--syms", "x"}, {"-e", "-l", "-S", "-s", "x"}},
      {{"--section-details", "--lint", "t.o"}, {"-t", "-L", "t.o"}},
      {{"--full-section-name", "--enable-checks", "t.o"}, {"-N", "-L", "t.o"}},
      {{"--hex-dump=.text", "--string-dump=.strtab", "--relocated-dump=.text", "--decompress", "t.o"},
       {"-x", ".text", "-p", ".strtab", "-R", ".text", "-z", "t.o"}},
      {{"--archive-index", "--syms", "t.o"}, {"-c", "-s", "t.o"}},
      {{"--silent-truncation", "--syms", "n.o"}, {"-T", "-s", "n.o"}},
      {{"--version"}, {"-v"}},
      {{"--help"}, {"-H"}},
  };
  for (const Same &s : pairs) expect_same(dir, s);
}

}  // namespace
