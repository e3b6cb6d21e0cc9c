// The assembler listing, run end to end through the built program: each
// expected text is built from the listing's line formats (line number, four
// hex digits of address, one 9-column data word, a tab and the source text).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quax_runner.h"

namespace {

struct listed {
  quax_runner::result run;
  std::string src;
};

listed assemble(quax_runner::scratch_dir &dir, const std::string &source, std::vector<std::string> options) {
  listed l;
  l.src = dir / "t.s";
  std::ofstream(l.src, std::ios::binary) << source;
  options.push_back("-o");
  options.push_back(dir / "t.o");
  options.push_back(l.src);
  l.run = quax_runner::run(options, dir.path());
  return l;
}

std::string header(const std::string &src, int page, const std::string &title = "",
                   const std::string &subtitle = "") {
  return (page > 1 ? "\f" : "") + std::string("QUAX LISTING ") + src + " \t\t\tpage " + std::to_string(page) +
         "\n" + title + "\n" + subtitle + "\n";
}

TEST(Listing, LinesBytesAndSuppression) {
  struct row {
    const char *name;
    std::vector<std::string> options;
    const char *source;
    const char *expected;  // after the page header, which -an leaves out
  };
  const std::vector<row> rows = {
      {"continuation lines of a ten-byte statement", {"-aln"},
       "# comment\n\t.text\nstart:\taddi a0, a0, 1\n\t.byte 1,2,3,4,5,6,7,8,9,10\n\t.2byte 0x0c0b\n",
       "   1              \t# comment\n"
       "   2              \t\t.text\n"
       "   3 0000 13051500 \tstart:\taddi a0, a0, 1\n"
       "   4 0004 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9,10\n"
       "   4      05060708 \n"
       "   4      090A\n"
       "   5 000e 0B0C     \t\t.2byte 0x0c0b\n"},
      {".nolist to .list leaves out the lines between", {"-aln"},
       "\t.byte 1\n\t.nolist\n\t.byte 2\n\t.list\n\t.2byte 0x0403\n",
       "   1 0000 01       \t\t.byte 1\n"
       "   4              \t\t.list\n"
       "   5 0002 0304     \t\t.2byte 0x0403\n"},
      {"a wider first data column", {"-aln", "--listing-lhs-width=2"},
       "\t.byte 1,2,3,4,5,6,7,8\n",
       "   1 0000 01020304 05060708 \t\t.byte 1,2,3,4,5,6,7,8\n"},
      {"continuation lines cut at the default four", {"-aln"},
       "\t.byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n",
       "   1 0000 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n"
       "   1      05060708 \n"
       "   1      090A0B0C \n"
       "   1      0D0E0F10 \n"
       "   1      11121314 \n"},
      {"one continuation line", {"-aln", "--listing-cont-lines=1"},
       "\t.byte 1,2,3,4,5,6,7,8,9,10,11,12\n",
       "   1 0000 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9,10,11,12\n"
       "   1      05060708 \n"},
      {"wider continuation lines", {"-aln", "--listing-lhs-width2=2"},
       "\t.byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n",
       "   1 0000 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"
       "   1      05060708 090A0B0C \n"
       "   1      0D0E0F10 \n"},
      {"continuation lines never narrower than the first", {"-aln", "--listing-lhs-width=2", "--listing-lhs-width2=1"},
       "\t.byte 1,2,3,4,5,6,7,8,9,10,11,12\n",
       "   1 0000 01020304 05060708 \t\t.byte 1,2,3,4,5,6,7,8,9,10,11,12\n"
       "   1      090A0B0C \n"},
      {"a message under the statement that caused it", {"-aln"},
       "\t.byte 1,2,3\n\t.byte 0x104\n",
       "   1 0000 010203   \t\t.byte 1,2,3\n"
       "   2 0003 04       \t\t.byte 0x104\n"
       "****  Warning: value 0x104 truncated to 0x4\n"},
      {"a false conditional block left out with c", {"-alnc"},
       "\t.byte 1\n\t.if 0\n\t.byte 2\n\t.else\n\t.byte 3\n\t.endif\n\t.byte 4\n\t.if 1\n\t.byte 5\n\t.endif\n",
       "   1 0000 01       \t\t.byte 1\n"
       "   2              \t\t.if 0\n"
       "   4              \t\t.else\n"
       "   5 0001 03       \t\t.byte 3\n"
       "   6              \t\t.endif\n"
       "   7 0002 04       \t\t.byte 4\n"
       "   8              \t\t.if 1\n"
       "   9 0003 05       \t\t.byte 5\n"
       "  10              \t\t.endif\n"},
      {"debugging directives left out with d", {"-alnd"},
       "\t.type f, @function\nf:\t.4byte 7\n\t.size f, 1\n",
       "   2 0000 07000000 \tf:\t.4byte 7\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    quax_runner::scratch_dir dir("quax-listing");
    listed l = assemble(dir, r.source, r.options);
    EXPECT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(l.run.out, r.expected);
  }
}

// A high-level line shows its file's whole name, padded to 13 columns: the
// scratch folder's name may be of any length.
std::string padded_name(const std::string &file) {
  return file.size() >= 13 ? file : file + std::string(13 - file.size(), ' ');
}

// High-level source lines named by .loc are shown before the statement that
// named them: lines not yet shown are read up to the one named, a line
// already passed is fetched again, and a repeated line is not shown twice.
TEST(Listing, HighLevelSourceLines) {
  quax_runner::scratch_dir dir("quax-listing");
  std::string c_file = dir / "hl.c";
  std::ofstream(c_file, std::ios::binary) << "int a;\nint b;\nint c;\nint d;\n";
  // The statement naming the file is listed cut to the default width less
  // one (99 characters), as long as the scratch folder's name makes it.
  const std::string file_statement = ("\t.file 1 \"" + c_file + "\"").substr(0, 99);
  listed l = assemble(dir,
                      "\t.file 1 \"" + c_file + "\"\n\t.loc 1 2\n\tnop\n\t.loc 1 4\n\tnop\n\t.loc 1 4\n"
                      "\t.loc 1 2\n\tnop\n",
                      {"-ahln"});
  EXPECT_EQ(l.run.status, 0) << l.run.err;
  const std::string name = padded_name(c_file);
  auto hll = [&](int line, const char *text) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%4d:", line);
    return std::string(prefix) + name + " **** " + text + "\n";
  };
  EXPECT_EQ(l.run.out, "   1              \t" + file_statement + "\n" +
                           hll(1, "int a;") + hll(2, "int b;") +
                           "   2              \t\t.loc 1 2\n"
                           "   3 0000 13000000 \t\tnop\n" +
                           hll(3, "int c;") + hll(4, "int d;") +
                           "   4              \t\t.loc 1 4\n"
                           "   5 0004 13000000 \t\tnop\n"
                           "   6              \t\t.loc 1 4\n" +
                           hll(2, "int b;") +
                           "   7              \t\t.loc 1 2\n"
                           "   8 0008 13000000 \t\tnop\n");
  // Without h the same source lists no high-level lines.
  l = assemble(dir, "\t.file 1 \"" + c_file + "\"\n\t.loc 1 2\n\tnop\n", {"-aln"});
  EXPECT_EQ(l.run.out.find("****"), std::string::npos);
}

// A line already passed is read again backwards from where the file's
// reading stopped, a chunk of (width - 1) bytes at a time: lines longer than
// a chunk, an empty line, the file's first line and every form of line end
// come back as they were, cut to 99 characters; the lines read forwards are
// cut to the width.
TEST(Listing, HighLevelLinesReadAgainBackwards) {
  quax_runner::scratch_dir dir("quax-listing");
  std::string c_file = dir / "back.c";
  const std::string long_line = std::string(150, 'x') + "tail";
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"first", "\n"}, {"", "\n"},           {long_line, "\n"}, {"crlf line", "\r\n"},
      {"lfcr line", "\n\r"}, {"cr line", "\r"}, {"last", "\n"},
  };
  std::string text;
  for (const auto &[line, end] : lines) text += line + end;
  std::ofstream(c_file, std::ios::binary) << text;
  std::string source = "\t.file 1 \"" + c_file + "\"\n\t.loc 1 7\n\tnop\n";
  for (int line = 6; line >= 1; --line) source += "\t.loc 1 " + std::to_string(line) + "\n\tnop\n";
  const std::string name = padded_name(c_file);
  auto shown = [&](size_t line, size_t limit) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%4zu:", line);
    return std::string(prefix) + name + " **** " + lines[line - 1].first.substr(0, limit) + "\n";
  };
  for (int width : {100, 40, 3, 2}) {
    listed l = assemble(dir, source, {"-ahln", "--listing-rhs-width=" + std::to_string(width)});
    EXPECT_EQ(l.run.status, 0) << l.run.err;
    EXPECT_EQ(l.run.err, "");
    std::string want;
    for (size_t line = 1; line <= 7; ++line) want += shown(line, std::min(width, 100) - 1);
    for (size_t line = 6; line >= 1; --line) want += shown(line, 99);
    std::string got;
    for (size_t at = 0, end; (end = l.run.out.find('\n', at)) != std::string::npos; at = end + 1)
      if (l.run.out.compare(at + 4, 1, ":") == 0) got += l.run.out.substr(at, end + 1 - at);
    EXPECT_EQ(got, want) << width;
  }
}

// With m, each line of a macro expansion is listed with its own text, marked
// by one '>' per level of expansion, under the line that invoked it.
TEST(Listing, MacroExpansions) {
  quax_runner::scratch_dir dir("quax-listing");
  const std::string source = "\t.macro two x\n\t.byte \\x\n\t.byte \\x+1\n\t.endm\n"
                             "\t.macro four y\n\ttwo \\y\n\ttwo \\y+2\n\t.endm\n"
                             "\tfour 1\n\t.byte 9,9,9,9\n";
  listed l = assemble(dir, source, {"-almn"});
  EXPECT_EQ(l.run.status, 0) << l.run.err;
  // The copied line keeps the one blank the source's indentation became, and
  // the empty line that ends each expansion is listed too.
  EXPECT_EQ(l.run.out, "   1              \t\t.macro two x\n"
                       "   2              \t\t.byte \\x\n"
                       "   3              \t\t.byte \\x+1\n"
                       "   4              \t\t.endm\n"
                       "   5              \t\t.macro four y\n"
                       "   6              \t\ttwo \\y\n"
                       "   7              \t\ttwo \\y+2\n"
                       "   8              \t\t.endm\n"
                       "   9              \t\tfour 1\n"
                       "   9              \t>  two 1\n"
                       "   9 0000 01       \t>>  .byte 1\n"
                       "   9 0001 02       \t>>  .byte 1+1\n"
                       "   9              \t>>  \n"
                       "   9              \t>  two 1+2\n"
                       "   9 0002 03       \t>>  .byte 1+2\n"
                       "   9 0003 04       \t>>  .byte 1+2+1\n"
                       "   9              \t>>  \n"
                       "   9              \t>  \n"
                       "  10 0004 09090909 \t\t.byte 9,9,9,9\n");
  // Without m the expansion's bytes go to the invoking line.
  l = assemble(dir, source, {"-aln"});
  EXPECT_NE(l.run.out.find("   9 0000 01020304 \t\tfour 1\n"), std::string::npos) << l.run.out;
}

TEST(Listing, PagesTitlesAndSymbols) {
  quax_runner::scratch_dir dir("quax-listing");
  listed l = assemble(dir, "\t.title \"First\"\n\t.2byte 1\n\t.eject\nx:\t.2byte 2\n\t.word y\n", {"-als"});
  EXPECT_EQ(l.run.status, 0) << l.run.err;
  std::string expected = header(l.src, 1, "First") +
                         "   1              \t\t.title \"First\"\n"
                         "   2 0000 0100     \t\t.2byte 1\n"
                         "   3              \t\t.eject\n" +
                         header(l.src, 2, "First") +
                         "   4 0002 0200     \tx:\t.2byte 2\n"
                         "   5 0004 00000000 \t\t.word y\n" +
                         header(l.src, 3, "First") + "DEFINED SYMBOLS\n" +
                         std::string(20 - std::min<size_t>(20, l.src.size()), ' ') + l.src +
                         ":4      .text:0000000000000002 x\n"
                         "\n"
                         "UNDEFINED SYMBOLS\n"
                         "y\n";
  EXPECT_EQ(l.run.out, expected);
}

TEST(Listing, StrangePaperHeightTurnsPagingOff) {
  quax_runner::scratch_dir dir("quax-listing");
  listed l = assemble(dir, "\t.psize 2000\n\t.4byte 1\n", {"-al"});
  EXPECT_NE(l.run.err.find("strange paper height, set to no form"), std::string::npos) << l.run.err;
  EXPECT_EQ(l.run.out, "   1              \t\t.psize 2000\n"
                       "   2 0000 01000000 \t\t.4byte 1\n");
}

// The general information names the object the run writes: the name the
// option parser settled on (the last -o, joined or apart, also from a
// response file), a.out without one. The options line shows the options as
// given, leaving out a separate -o and its name.
// The options line of the general information: each option shown followed
// by a blank while the running width (from 19) stays below the page width of
// 200, else on a new line after a tab, where the width restarts. The scratch
// folder's name may be long enough to wrap it.
std::string options_passed(const std::vector<std::string> &shown) {
  std::string line = "\n options passed\t: ";
  size_t column = 19;
  for (const std::string &option : shown) {
    column += option.size();
    if (column < 200) {
      line += option + " ";
    } else {
      line += "\n\t" + option + " ";
      column = option.size();
    }
  }
  return line;
}

// A text as one word of a response file, whatever the scratch folder's path (the user's
// TMPDIR) holds.
std::string as_word(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\'' || c == '"' ||
        c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

TEST(Listing, GeneralInformationNamesTheObjectWritten) {
  quax_runner::scratch_dir dir("quax-listing");
  const std::string d = dir.path() + "/";
  struct row {
    std::vector<std::string> options;
    std::string object;
    std::vector<std::string> passed;  // the options shown after -alg
  };
  const std::vector<row> rows = {
      {{"-o" + d + "y.o"}, "y.o", {"-o" + d + "y.o"}},
      {{"-o", d + "x.o", "-o" + d + "x2.o"}, "x2.o", {"-o" + d + "x2.o"}},
      {{"-o" + d + "x2.o", "-o", d + "x3.o"}, "x3.o", {"-o" + d + "x2.o"}},
      {{"-o", d + "x.o", "-o", d + "x4.o"}, "x4.o", {}},
      {{"@" + d + "opts"}, "r.o", {"-o" + d + "r.o"}},
  };
  std::ofstream(d + "t.s", std::ios::binary) << "\tnop\n";
  std::ofstream(d + "opts", std::ios::binary) << as_word("-o" + d + "r.o") << "\n";
  const char *const names[] = {"x.o", "y.o", "x2.o", "x3.o", "x4.o", "r.o"};
  for (const row &r : rows) {
    std::vector<std::string> args = {"-alg"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back(d + "t.s");
    for (const char *name : names) std::filesystem::remove(d + name);
    quax_runner::result run = quax_runner::run(args, dir.path());
    const std::string what = r.options.back();
    EXPECT_EQ(run.status, 0) << what << run.err;
    EXPECT_EQ(run.err, "") << what;
    std::vector<std::string> shown = {"-alg"};
    shown.insert(shown.end(), r.passed.begin(), r.passed.end());
    EXPECT_NE(run.out.find(options_passed(shown) + "\n input file    \t: " + d + "t.s\n"
                           " output file   \t: " + d + r.object + "\n target        \t: riscv-morvane-elf\n"),
              std::string::npos)
        << what << "\n" << run.out;
    for (const char *name : names)
      EXPECT_EQ(std::filesystem::exists(d + name), r.object == name) << what << " " << name;
  }
}

// The general information quotes the command line: the options, the input's name and the
// object's are shown as the listing's source lines are, control characters as ^X, and the
// options line wraps by the width of what it shows.
TEST(Listing, GeneralInformationShowsTheCommandLinesControlCharacters) {
  quax_runner::scratch_dir dir("quax-listing");
  const std::string d = dir.path() + "/";
  const std::string input = d + "t\x1b]0;X\x07.s";
  const std::string shown_input = d + "t^[]0;X^G.s";
  std::ofstream(input, std::ios::binary) << "\tnop\n";
  quax_runner::result run =
      quax_runner::run({"-alg", "-Iinc\x1b[2J", "-o" + d + "o\x07.o", input}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(options_passed({"-alg", "-Iinc^[[2J", "-o" + d + "o^G.o"}) + "\n input file    \t: " +
                         shown_input + "\n output file   \t: " + d + "o^G.o\n"),
            std::string::npos)
      << run.out;
  for (char c : run.out) {
    const unsigned char b = static_cast<unsigned char>(c);
    EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\t' && b != '\f') || b == 0x7f) << "raw byte " << int(b);
    if ((b < 0x20 && b != '\n' && b != '\t' && b != '\f') || b == 0x7f) break;
  }
}

// A failed run's listing shows no addresses. A listing file goes in place
// with the run's other outputs, so a failed run leaves none unless -Z keeps
// the outputs of a run with errors.
TEST(Listing, ErrorsHideAddressesAndListingFileIsNamed) {
  quax_runner::scratch_dir dir("quax-listing");
  std::string lst = dir / "t.lst";
  const std::string source = "\t.byte 1\n\t.bogus\n";
  const std::string listing = "   1 ???? 01       \t\t.byte 1\n"
                              "   2              \t\t.bogus\n";
  listed l = assemble(dir, source, {"-aln"});
  EXPECT_EQ(l.run.status, 1);
  EXPECT_EQ(l.run.out, listing);
  l = assemble(dir, source, {"-aln=" + lst});
  EXPECT_EQ(l.run.status, 1);
  EXPECT_EQ(l.run.out, "");
  EXPECT_FALSE(std::filesystem::exists(lst));
  l = assemble(dir, source, {"-aln=" + lst, "-Z"});
  EXPECT_EQ(l.run.status, 1);
  EXPECT_EQ(quax_runner::slurp(lst), listing);
}

}  // namespace
