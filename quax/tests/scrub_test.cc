// The input scrubber: canonical forms of typical lines, character constants,
// line markers, the end-of-input repairs, and output that does not depend on
// how the input or the output is split into blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "input-file.h"
#include "messages.h"
#include "scrub.h"

namespace {

// The reader hands out the source in pieces of the given sizes (the last
// size repeats).
std::string reader_source;
size_t reader_position;
std::vector<size_t> reader_sizes;
size_t reader_calls;

size_t piece_reader(char *buffer, size_t size) {
  size_t want = reader_sizes.empty() ? size
                                     : reader_sizes[std::min(reader_calls, reader_sizes.size() - 1)];
  ++reader_calls;
  size_t n = std::min({want, size, reader_source.size() - reader_position});
  reader_source.copy(buffer, n, reader_position);
  reader_position += n;
  return n;
}

struct scrubbed {
  std::string text;
  unsigned warnings;
};

scrubbed scrub(const std::string &source, std::vector<size_t> input_pieces = {},
               size_t output_room = 65536) {
  scrub_reset();
  reader_source = source;
  reader_position = 0;
  reader_sizes = std::move(input_pieces);
  reader_calls = 0;
  unsigned warnings_before = asm_warning_count();
  std::string out;
  std::vector<char> area(output_room);
  testing::internal::CaptureStderr();
  for (;;) {
    size_t n = scrub_next_block(piece_reader, area.data(), area.size());
    EXPECT_LE(n, area.size());
    if (n == 0) break;
    out.append(area.data(), n);
  }
  testing::internal::GetCapturedStderr();
  return {out, asm_warning_count() - warnings_before};
}

class ScrubTest : public testing::Test {
 protected:
  void SetUp() override {
    messages_reset();
    input_reset();
    scrub_setup_classes();
  }
  void TearDown() override { scrub_reset(); }
};

TEST_F(ScrubTest, ClassTableFollowsTheTarget) {
  EXPECT_EQ(scrub_char_class('#'), SCRUB_LINE_COMMENT);
  EXPECT_EQ(scrub_char_class(';'), SCRUB_LINE_SEPARATOR);
  EXPECT_EQ(scrub_char_class('/'), SCRUB_SLASH);
  EXPECT_EQ(scrub_char_class('\r'), SCRUB_SPACE);
  EXPECT_EQ(scrub_char_class('$'), SCRUB_SYMBOL);
  EXPECT_EQ(scrub_char_class(0xe9), SCRUB_SYMBOL);
  EXPECT_EQ(scrub_char_class('\''), SCRUB_CHAR_QUOTE);
  EXPECT_EQ(scrub_char_class('"'), SCRUB_STRING_QUOTE);
  EXPECT_EQ(scrub_char_class(':'), SCRUB_COLON);
  EXPECT_EQ(scrub_char_class('\n'), SCRUB_NEWLINE);
  EXPECT_EQ(scrub_char_class('('), SCRUB_ORDINARY);
  EXPECT_EQ(scrub_char_class('\0'), SCRUB_ORDINARY);
}

struct scrub_case {
  const char *name;
  std::string input;
  std::string output;
  unsigned warnings;
};

// Expected forms follow the state machine step by step.
const scrub_case kCases[] = {
    {"label, mnemonic and operands", "label:  add a0, a1, a2\n", "label:add a0,a1,a2\n", 0},
    {"indented instruction and comment", "  nop  # comment\n", " nop \n", 0},
    {"space before a parenthesis", "\tlw a0, 4 (sp)\n", " lw a0,4(sp)\n", 0},
    {"space before a label's colon", "foo :\n", "foo:\n", 0},
    {"two symbols keep their space", ".word a b\n", ".word a b\n", 0},
    {"space before a backslash survives", "m a \\b\n", "m a \\b\n", 0},
    {"assignment", "a = b + c\n", "a =b+c\n", 0},
    {"separator", "nop; nop\n", "nop; nop\n", 0},
    {"carriage return is white space", "nop\r\n", "nop \n", 0},
    {"comment after the operands", "addi a0, a0, 1 # x\n", "addi a0,a0,1\n", 0},
    {"character constant", "li a0, 'A'\n", "li a0,65\n", 0},
    {"character constant without closing quote", "li a0, 'A\n", "li a0,65\n", 0},
    {"escaped newline constant", "li a0, '\\n'\n", "li a0,10\n", 0},
    {"escaped tab, backspace, form feed, return",
     ".byte '\\t', '\\b', '\\f', '\\r'\n", ".byte 9,8,12,13\n", 0},
    {"escaped digit zero is the digit", "li a0, '\\0'\n", "li a0,48\n", 0},
    {"single-digit constant", ".byte '\\a'\n", ".byte 97\n", 0},
    {"constant after a space", ".byte x '5'\n", ".byte x 53\n", 0},
    {"high byte constant", ".byte '\xff'\n", ".byte 255\n", 0},
    {"apostrophe at end of input", "li a0, '", "li a0,0\n", 2},
    {"apostrophe and backslash at end of input", "li a0, '\\", "li a0,92\n", 2},
    {"line marker", "# 12 \"file.c\"\n", "\t.linefile 12\"file.c\"\n", 0},
    {"line marker with flags", "# 1 \"a.c\" 2\n", "\t.linefile 1\"a.c\"2\n", 0},
    {"line marker without a name", "#5\nnop\n", "\t.linefile 5\nnop\n", 0},
    {"hash after white space is a comment", "  # 12 \"f\"\n", " \n", 0},
    {"hash line comment", "# just words\nnop\n", "\nnop\n", 0},
    {"block comment over lines", "/* a\n b */ nop\n", " nop\n\n", 0},
    {"block comment inside operands", "add a0,/*x*/a1, a2\n", "add a0,a1,a2\n", 0},
    {"block comment with stars", "/** a **/nop\n", " nop\n", 0},
    {"slash is division", "li a0, 6 / 2\n", "li a0,6/2\n", 0},
    {"unterminated block comment", "nop /* x\n", "nop", 1},
    {"string is copied", ".ascii \"a  b # c; d\"\n", ".ascii \"a  b # c; d\"\n", 0},
    {"string with escaped quote", ".ascii \"a\\\"b\"\n", ".ascii \"a\\\"b\"\n", 0},
    {"string over two lines", ".ascii \"a\nb\"\n", ".ascii \"a\nb\"\n", 0},
    {"backslash newline in a string", ".ascii \"a\\\nb\"\n", ".ascii \"a\\\\nb\"\n\n", 0},
    {"unterminated string", ".ascii \"abc", ".ascii \"abc\"\n", 1},
    {"backslash at end of input in a string", ".ascii \"ab\\", ".ascii \"ab\\\"\"\n", 2},
    {"missing final newline", "nop", "nop\n", 1},
    {"white space at the end is dropped", "nop   ", "nop", 0},
    {"comment at end of input", "nop # x", "nop \n", 1},
    {"line comment at end of input", "#", "\n", 1},
    {"owed newline paid before a comment's newline", "/*\n*/ nop # c\nadd\n",
     " nop \n\nadd\n", 0},
    {"NUL bytes are ordinary", std::string("nop\0x\n", 6), std::string("nop\0x\n", 6), 0},
    {"invalid UTF-8 is symbol text", "l\xc3(\xff\xfe:\n", "l\xc3(\xff\xfe:\n", 0},
};

class ScrubCases : public ScrubTest, public testing::WithParamInterface<scrub_case> {};

TEST_P(ScrubCases, OneLargeCall) {
  const scrub_case &c = GetParam();
  scrubbed got = scrub(c.input);
  EXPECT_EQ(got.text, c.output);
  EXPECT_EQ(got.warnings, c.warnings);
}

// Every split of the input into two blocks, blocks of 1 to 5 bytes, and
// output areas of 1 to 5 bytes give the same text and warnings.
TEST_P(ScrubCases, IndependentOfBlockSplits) {
  const scrub_case &c = GetParam();
  for (size_t split = 1; split <= c.input.size(); ++split) {
    scrubbed got = scrub(c.input, {split, c.input.size()});
    EXPECT_EQ(got.text, c.output) << "input split at " << split;
    EXPECT_EQ(got.warnings, c.warnings) << "input split at " << split;
  }
  for (size_t piece = 1; piece <= 5; ++piece) {
    scrubbed got = scrub(c.input, {piece});
    EXPECT_EQ(got.text, c.output) << "input pieces of " << piece;
    EXPECT_EQ(got.warnings, c.warnings) << "input pieces of " << piece;
  }
  for (size_t room = 1; room <= 5; ++room) {
    scrubbed got = scrub(c.input, {}, room);
    EXPECT_EQ(got.text, c.output) << "output room " << room;
    EXPECT_EQ(got.warnings, c.warnings) << "output room " << room;
    got = scrub(c.input, {room + 1}, room);
    EXPECT_EQ(got.text, c.output) << "output room " << room << ", pieces of " << room + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ScrubCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<scrub_case> &info) {
                           std::string name;
                           for (char ch : std::string(info.param.name))
                             name += (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ? ch : '_';
                           return name;
                         });

TEST_F(ScrubTest, WarningTexts) {
  const struct {
    const char *input;
    const char *message;
  } texts[] = {
      {".ascii \"abc", "Warning: end of file in string; '\"' inserted\n"},
      {"nop", "Warning: end of file not at end of a line; newline inserted\n"},
      {"/* x", "Warning: end of file in multiline comment\n"},
      {"'", "Warning: end of file after a one-character quote; \\0 inserted\n"},
      {"'\\", "Warning: end of file in escape character\n"},
      {"nop # x", "Warning: end of file in comment; newline inserted\n"},
  };
  for (const auto &t : texts) {
    messages_reset();
    scrub_reset();
    reader_source = t.input;
    reader_position = 0;
    reader_sizes.clear();
    reader_calls = 0;
    char area[64];
    testing::internal::CaptureStderr();
    while (scrub_next_block(piece_reader, area, sizeof area) != 0) {
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, std::string("Assembler messages:\n").size()), "Assembler messages:\n");
    EXPECT_NE(err.find(t.message), std::string::npos) << t.input << " gave " << err;
  }
}

TEST_F(ScrubTest, ExhaustedInputReturnsZeroAgain) {
  scrubbed got = scrub("nop\n");
  EXPECT_EQ(got.text, "nop\n");
  char area[8];
  EXPECT_EQ(scrub_next_block(piece_reader, area, sizeof area), 0u);
}

// An input that ends in the middle of a construct leaves nothing behind for
// the next input: its first line is read from the start of a line.
TEST_F(ScrubTest, NextInputStartsClean) {
  for (const char *ending : {"# 12", "nop   ", "/*\n*/ nop", "x: .byte 1  "}) {
    scrub(ending);
    reader_source = "  nop\n";
    reader_position = 0;
    reader_sizes.clear();
    std::string out;
    char area[64];
    testing::internal::CaptureStderr();
    for (size_t n; (n = scrub_next_block(piece_reader, area, sizeof area)) != 0;) out.append(area, n);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, " nop\n") << "after " << ending;
  }
}

// A nested input saves the state (unread input included) and gets it back.
TEST_F(ScrubTest, SaveAndRestoreAroundANestedInput) {
  reader_source = "add a0, a1, a2\nsub a3, a4, a5\n";
  reader_position = 0;
  reader_sizes.clear();
  reader_calls = 0;
  char area[64];
  size_t n = scrub_next_block(piece_reader, area, 6);
  std::string outer(area, n);
  scrub_saved_state *saved = app_save_state();

  std::string nested_source = reader_source;
  size_t nested_position = reader_position;
  reader_source = "  nop # nested\n";
  reader_position = 0;
  std::string inner;
  for (size_t m; (m = scrub_next_block(piece_reader, area, sizeof area)) != 0;) inner.append(area, m);
  EXPECT_EQ(inner, " nop \n");

  app_pop(saved);
  reader_source = nested_source;
  reader_position = nested_position;
  for (size_t m; (m = scrub_next_block(piece_reader, area, sizeof area)) != 0;) outer.append(area, m);
  EXPECT_EQ(outer, "add a0,a1,a2\nsub a3,a4,a5\n");
}

// A small deterministic generator of numbers below a bound, for the random
// sources of the tests that compare the two kinds of steps.
struct xorshift {
  uint64_t seed;
  uint64_t operator()(uint64_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % bound;
  }
};

// Scrubs the source with the general steps and with the run-at-a-time ones,
// read in the given pieces into areas of the given room: both give the same
// text and warnings.
void expect_run_steps_match(const std::string &source, const std::vector<size_t> &pieces, size_t room) {
  scrub_set_fast_steps(false);
  scrubbed general = scrub(source, pieces, room);
  scrub_set_fast_steps(true);
  scrubbed runs = scrub(source, pieces, room);
  ASSERT_EQ(runs.text, general.text) << "source: " << source;
  ASSERT_EQ(runs.warnings, general.warnings) << "source: " << source;
}

// The run-at-a-time steps for common text write what the general steps
// write: random text over the characters every rule looks at, read in random
// blocks into random output areas, gives the same text and warnings both ways.
TEST_F(ScrubTest, RunStepsMatchTheGeneralSteps) {
  static const char kAlphabet[] = "ab0_.$\xe9 \t\r\n\n,(-:#;/*\"'\\";
  const size_t alphabet_size = sizeof kAlphabet - 1;
  xorshift next{0x9e3779b97f4a7c15u};
  for (int round = 0; round < 1000; ++round) {
    std::string source;
    size_t length = next(60);
    for (size_t i = 0; i < length; ++i) {
      // Blank runs of eight and more and runs of a letter, as compilers write.
      uint64_t pick = next(alphabet_size + 2);
      if (pick == alphabet_size)
        source.append(8 + next(12), ' ');
      else if (pick == alphabet_size + 1)
        source.append(1 + next(10), 'x');
      else
        source += kAlphabet[pick];
    }
    std::vector<size_t> pieces = {1 + next(40)};
    size_t room = 1 + next(40);
    ASSERT_NO_FATAL_FAILURE(expect_run_steps_match(source, pieces, room));
  }
}

// The same over runs of names and operands long enough to be copied eight
// bytes at a time, into output areas with room for several such words: the
// run ends at every place within a word, and at the end of the room.
TEST_F(ScrubTest, RunStepsMatchTheGeneralStepsOverLongRuns) {
  static const char kRunBytes[] = "ab0_.$\xe9,(-)%+";
  static const char kStops[] = " \t\r\n:#;/\"'\\";
  xorshift next{0x2545f4914f6cdd1du};
  for (int round = 0; round < 600; ++round) {
    std::string source;
    for (size_t runs = next(12); runs > 0; --runs) {
      for (size_t n = next(30); n > 0; --n) source += kRunBytes[next(sizeof kRunBytes - 1)];
      source += kStops[next(sizeof kStops - 1)];
    }
    std::vector<size_t> pieces = {1 + next(100)};
    size_t room = 1 + next(120);
    ASSERT_NO_FATAL_FAILURE(expect_run_steps_match(source, pieces, room));
  }
}

// Long lines, long strings and long symbol runs go through the block copies.
TEST_F(ScrubTest, LongRunsAcrossBlocks) {
  std::string symbol(100000, 'x');
  std::string text(70000, 'y');
  std::string source = symbol + ":  .ascii \"" + text + "\"\n";
  std::string expected = symbol + ":.ascii \"" + text + "\"\n";
  EXPECT_EQ(scrub(source).text, expected);
  EXPECT_EQ(scrub(source, {4093}, 777).text, expected);
}

}  // namespace
