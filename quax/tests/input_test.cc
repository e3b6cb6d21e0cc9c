// Input files, the include stack and logical lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "input-file.h"
#include "messages.h"
#include "scrub.h"

namespace {

// Drives the input layer as a reader would: open a file, call input_next_buffer until it returns
// null, and in between push texts or other files to be read in place of the rest of a buffer. The
// layer keeps its stack, line counters and options in global state, so the fixture resets it
// around each test and begins the stack before the body runs. Tests that loop over settings repeat
// that reset themselves. Sources go to a scratch directory through write_file, and read_all runs
// the whole cycle of open, read and close.
class InputTest : public testing::Test {
 protected:
  // An empty TMPDIR counts as unset. If the directory cannot be made, the fatal assertion makes
  // gtest skip the test body, but TearDown still runs.
  void SetUp() override {
    messages_reset();
    input_reset();
    const char *tmp = getenv("TMPDIR");
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quax-input-XXXXXX";
    // mkdtemp replaces the six X characters in place, so dir_ holds the real directory name only
    // after this call.
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    input_stack_begin();
  }
  void TearDown() override {
    input_reset();
    messages_reset();
    // rmdir removes only an empty directory, so the files go first. A name written several times
    // is listed several times, and the later unlink calls then fail without effect.
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }

  // Writes exactly the given bytes: binary mode and the explicit size keep NUL bytes and a missing
  // final newline as they are. An existing file of that name is truncated, so loops can reuse one
  // name.
  std::string write_file(const std::string &name, const std::string &contents) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }

  // Every buffer of the input, the leading newline of each buffer checked,
  // joined; stderr is kept in err_.
  std::string read_all(const std::string &path) {
    std::string text;
    testing::internal::CaptureStderr();
    char *first = input_open_file(path.c_str());
    char *cursor = nullptr;
    bool first_buffer = true;
    // Each call sets cursor to the start of the text and returns the address just past it; null
    // means that nothing is left to read.
    while (char *limit = input_next_buffer(&cursor)) {
      if (first_buffer) {
        EXPECT_EQ(cursor, first);
      }
      first_buffer = false;
      EXPECT_EQ(cursor[-1], '\n');
      // The terminator lies outside the text. It cannot serve to find the end, since the text may
      // hold NUL bytes itself, so the append below goes by length.
      EXPECT_EQ(*limit, '\0');
      text.append(cursor, static_cast<size_t>(limit - cursor));
    }
    input_close_file();
    // Fetched after the close so that messages printed while closing are included. gtest allows
    // one stderr capture at a time, so this must also run before read_all is called again.
    err_ = testing::internal::GetCapturedStderr();
    return text;
  }

  std::string dir_;
  std::vector<std::string> files_;
  std::string err_;
};

// The leading blanks shrink to one, those after the colon and the commas vanish, and the comment
// goes together with the blanks before it.
TEST_F(InputTest, ScrubbedFile) {
  std::string path = write_file("a.s", "label:  add a0, a1, a2  # c\n  nop\n");
  EXPECT_EQ(read_all(path), "label:add a0,a1,a2\n nop\n");
  EXPECT_EQ(err_, "");
}

TEST_F(InputTest, FirstLineDecidesScrubbing) {
  // A first line #NO_APP, even with a blank after it, turns scrubbing off, and #APP turns it on
  // against the option; otherwise the option decides. The marker line itself is read as an empty
  // line, so line numbers stay right. After a bare mnemonic one blank is left before a dropped
  // comment, hence " nop ".
  const struct {
    const char *contents;
    bool no_scrub_option;
    const char *text;
  } cases[] = {
      {"#NO_APP\n  nop   # c\n", false, "\n  nop   # c\n"},
      {"#NO_APP \n  nop\n", false, "\n  nop\n"},
      {"#APP\n  nop   # c\n", true, "\n nop \n"},
      {"  nop   # c\n", true, "  nop   # c\n"},
      {"#NOPE\n  nop\n", false, "\n nop\n"},
      {"#\n  nop\n", false, "\n nop\n"},
      {"# 12 \"f.c\"\nnop\n", false, "\t.linefile 12\"f.c\"\nnop\n"},
      // The second character of a first line that is a line marker survives.
      {"#12 \"f.c\"\nnop\n", false, "\t.linefile 12\"f.c\"\nnop\n"},
      {"#12 \"f.c\"\nnop\n", true, "#12 \"f.c\"\nnop\n"},
  };
  for (const auto &c : cases) {
    input_reset();
    input_stack_begin();
    // Set after the reset, so that the reset cannot undo it, and before read_all opens the file.
    input_no_scrub = c.no_scrub_option;
    std::string path = write_file("first.s", c.contents);
    EXPECT_EQ(read_all(path), c.text) << c.contents;
    EXPECT_EQ(err_, "") << c.contents;
  }
}

// Opening a file after the stack has been ended, or without beginning it,
// still reads it.
TEST_F(InputTest, OpenWithoutABegunStack) {
  // SetUp has already begun the stack, so it is ended here for the first case; the input_reset
  // below, with no input_stack_begin after it, makes the second.
  input_stack_end();
  std::string path = write_file("late.s", "nop\n");
  EXPECT_EQ(read_all(path), "nop\n");
  input_reset();
  EXPECT_EQ(read_all(path), "nop\n");
}

TEST_F(InputTest, EmptyFileGivesNothing) {
  std::string path = write_file("empty.s", "");
  EXPECT_EQ(read_all(path), "");
  EXPECT_EQ(err_, "");
  // An empty file has no unfinished line, so the warning about a missing final newline must not
  // appear.
  EXPECT_EQ(asm_warning_count() + asm_error_count(), 0u);
}

TEST_F(InputTest, MissingFinalNewlineIsSupplied) {
  for (bool no_scrub : {false, true}) {
    // The warning count is checked for each mode; without this reset the second pass would find 2
    // instead of 1.
    messages_reset();
    input_reset();
    input_stack_begin();
    input_no_scrub = no_scrub;
    std::string path = write_file("nonl.s", "nop\nret");
    EXPECT_EQ(read_all(path), "nop\nret\n");
    EXPECT_NE(err_.find("Warning: end of file not at end of a line; newline inserted\n"),
              std::string::npos);
    EXPECT_EQ(asm_warning_count(), 1u);
  }
}

// A failed open is reported but does not end the run: the next request for a buffer returns null
// and closing still works. The message carries no file position, as no file is being read.
TEST_F(InputTest, OpenFailureIsAnError) {
  std::string missing = dir_ + "/missing.s";
  EXPECT_EQ(read_all(missing), "");
  EXPECT_EQ(err_, "Assembler messages:\nError: can't open " + missing +
                      " for reading: No such file or directory\n");
  EXPECT_EQ(asm_error_count(), 1u);
}

// A directory can be opened for reading, and it is the first read that fails, so the message
// differs from that of a failed open.
TEST_F(InputTest, DirectoryIsAReadError) {
  EXPECT_EQ(read_all(dir_), "");
  EXPECT_NE(err_.find("Error: can't read from " + dir_ + ": Is a directory"), std::string::npos) << err_;
}

// Lines longer than the buffer are read whole, in both modes, whatever the
// position of the newlines relative to the blocks.
TEST_F(InputTest, LongLinesAreReadWhole) {
  for (bool no_scrub : {false, true}) {
    for (size_t length : {size_t{65535}, size_t{65536}, size_t{200000}, size_t{1} << 20}) {
      input_reset();
      input_stack_begin();
      input_no_scrub = no_scrub;
      std::string line(length, 'x');
      // The short lines put the two long ones at different offsets. With length 65535 the first
      // starts at byte 2 and the second at 2 + 65536 + 2 + 32701 = 98241.
      std::string contents = "a\n" + line + "\nb\n" + std::string(32700, 'y') + "\n" + line + "\n";
      std::string path = write_file("long.s", contents);
      EXPECT_EQ(read_all(path), contents) << length;
    }
  }
}

TEST_F(InputTest, BuffersEndAtLineBoundaries) {
  std::string contents;
  // Each line is 13 bytes, 260000 in all, enough to need more than one buffer. The lines are
  // already in scrubbed form, so the joined text can be compared with the source.
  for (int i = 0; i < 20000; ++i) contents += "addi a" + std::to_string(i % 8) + ",a0,1\n";
  std::string path = write_file("many.s", contents);
  input_open_file(path.c_str());
  char *cursor = nullptr;
  std::string text;
  int buffers = 0;
  while (char *limit = input_next_buffer(&cursor)) {
    ++buffers;
    EXPECT_EQ(limit[-1], '\n');
    text.append(cursor, static_cast<size_t>(limit - cursor));
  }
  EXPECT_GT(buffers, 1);
  EXPECT_EQ(text, contents);
}

TEST_F(InputTest, NulBytesAndInvalidUtf8PassThrough) {
  // The length is given because the constructor would otherwise stop at the NUL after "nop": 6
  // bytes up to the first newline and 4 after it make 10.
  std::string contents("nop\0x\n\xff\xfe:\n", 10);
  std::string path = write_file("bytes.s", contents);
  EXPECT_EQ(read_all(path), contents);
}

TEST_F(InputTest, PositionsAndLineCounting) {
  // A value other than 0 shows that source_position writes the line even when it has no file to
  // name.
  unsigned line = 99;
  EXPECT_EQ(source_position(&line), nullptr);
  EXPECT_EQ(line, 0u);
  EXPECT_FALSE(input_seen_any_file());

  std::string path = write_file("pos.s", "a\nb\n");
  input_open_file(path.c_str());
  EXPECT_TRUE(input_seen_any_file());
  // Opening leaves the counter at 0; the reader counts each line as it takes it, so the first line
  // is number 1.
  count_input_line();
  EXPECT_EQ(source_position(&line), path);
  EXPECT_EQ(line, 1u);

  // A preprocessor line naming another file and line 10 for the next line.
  EXPECT_EQ(set_logical_line("other.c", 9), 1);
  // The result tells whether the logical position changed; the same name and line a second time
  // give 0.
  EXPECT_EQ(set_logical_line("other.c", 9), 0);
  // One call moves both counters: the logical line from 9 to 10 and the physical line from 1 to 2.
  count_input_line();
  EXPECT_EQ(source_position(&line), std::string("other.c"));
  EXPECT_EQ(line, 10u);
  EXPECT_EQ(physical_position(&line), path);
  EXPECT_EQ(line, 2u);
  EXPECT_EQ(source_position(nullptr), std::string("other.c"));

  // Return to the file itself.
  EXPECT_EQ(new_logical_line_flags("", -1, 4), 0);
  EXPECT_EQ(source_position(&line), path);
  EXPECT_EQ(line, 2u);

  // A logical file with an unknown line: the name without a line is the
  // logical one, the position with a line the physical one.
  new_logical_line_flags("third.c", -1, 1);
  EXPECT_EQ(source_position(nullptr), std::string("third.c"));
  EXPECT_EQ(source_position(&line), path);

  // After the close the physical file's name is still known, but its line is 0 again.
  input_close_file();
  EXPECT_EQ(physical_position(&line), path);
  EXPECT_EQ(line, 0u);
}

TEST_F(InputTest, BadLogicalLineFlagsAreInternalErrors) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. Flag
  // value 1 is accepted with line -1 in the test above, but not with a real line number.
  EXPECT_EXIT(new_logical_line_flags("x", 3, 1), testing::ExitedWithCode(1),
              "Internal error in new_logical_line_flags");
  EXPECT_EXIT(new_logical_line_flags("x", 3, 3), testing::ExitedWithCode(1),
              "Internal error in new_logical_line_flags");
}

// A pushed text is read in place of the rest of the buffer and the reading
// goes on at the cursor; line counters do not move inside it.
TEST_F(InputTest, PushedTextResumesAtTheCursor) {
  std::string path = write_file("outer.s", "one\ntwo\nthree\n");
  input_open_file(path.c_str());
  char *cursor = nullptr;
  char *limit = input_next_buffer(&cursor);
  ASSERT_NE(limit, nullptr);
  ASSERT_EQ(std::string(cursor, limit), "one\ntwo\nthree\n");
  count_input_line();
  char *resume = cursor + 4;  // at "two"

  set_logical_line("logical.c", 40);
  // The 15 bytes are the whole text without its terminator. The last argument marks the text as an
  // expansion, which raises expansion_depth at the push, before any of it is read.
  input_push_text("  nop  # c\nret\n", 15, resume, true);
  EXPECT_EQ(expansion_depth, 1);
  unsigned line;
  EXPECT_EQ(source_position(&line), std::string("logical.c"));
  EXPECT_EQ(line, 40u);

  limit = input_next_buffer(&cursor);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(cursor[-1], '\n');
  EXPECT_EQ(std::string(cursor, limit), " nop \nret\n");
  // Inside the expansion this leaves the physical line at 1, the line that was current at the
  // push.
  count_input_line();
  EXPECT_EQ(physical_position(&line), path);
  EXPECT_EQ(line, 1u);

  limit = input_next_buffer(&cursor);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(expansion_depth, 0);
  // Reading resumes at the very address that was pushed, so the outer buffer must stay in place
  // while the pushed text is read.
  EXPECT_EQ(cursor, resume);
  EXPECT_EQ(std::string(cursor, limit), "two\nthree\n");
  EXPECT_EQ(source_position(&line), std::string("logical.c"));
  EXPECT_EQ(input_next_buffer(&cursor), nullptr);
}

TEST_F(InputTest, ExpansionEndHookSeesTheDepth) {
  // Static, so that the lambda can reach it without a capture; cleared because it would otherwise
  // keep its entries when the test is repeated in one process.
  static std::vector<int> depths;
  depths.clear();
  input_expansion_end_hook = [](int depth) { depths.push_back(depth); };
  std::string path = write_file("hook.s", "a\n");
  input_open_file(path.c_str());
  char *cursor = nullptr;
  input_next_buffer(&cursor);
  input_push_text("x\n", 2, cursor, true);
  input_next_buffer(&cursor);
  // Pushed with false, this text is no expansion and its end does not call the hook. The one
  // recorded call is for the first text and still sees depth 1, before the count drops to 0.
  input_push_text("y\n", 2, cursor, false);
  input_next_buffer(&cursor);
  while (input_next_buffer(&cursor)) {
  }
  input_expansion_end_hook = nullptr;
  EXPECT_EQ(depths, std::vector<int>{1});
}

// An included file is read in place of the rest of the buffer; at its end
// the including file goes on where it stopped, with its own position.
TEST_F(InputTest, IncludedFileResumesTheIncluder) {
  std::string inner = write_file("inner.s", "  x: .byte 1\n");
  std::string outer = write_file("outer.s", "first\nsecond\n");
  input_open_file(outer.c_str());
  char *cursor = nullptr;
  char *limit = input_next_buffer(&cursor);
  count_input_line();
  // Skips the 6 bytes of "first\n", the line just counted.
  char *resume = cursor + 6;
  input_push_file(inner.c_str(), resume);
  unsigned line;
  // The position changes to the included file at the push, before its first buffer is requested.
  EXPECT_EQ(physical_position(&line), inner);
  EXPECT_EQ(line, 0u);

  limit = input_next_buffer(&cursor);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(std::string(cursor, limit), " x:.byte 1\n");
  count_input_line();
  EXPECT_EQ(physical_position(&line), inner);
  EXPECT_EQ(line, 1u);

  limit = input_next_buffer(&cursor);
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(cursor, resume);
  EXPECT_EQ(std::string(cursor, limit), "second\n");
  EXPECT_EQ(physical_position(&line), outer);
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(input_next_buffer(&cursor), nullptr);
}

// An included file that starts in the middle of a scrubbed statement of the
// includer leaves the includer's scrubbing intact.
TEST_F(InputTest, IncludeKeepsTheIncludersScrubberState) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "  add a0 , a1 , a2  # " + std::to_string(i) + "\n";
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += " add a0,a1,a2\n";
  std::string inner = write_file("inc.s", "  nop\n");
  std::string outer = write_file("big.s", body);
  input_open_file(outer.c_str());
  char *cursor = nullptr;
  char *limit = input_next_buffer(&cursor);
  ASSERT_NE(limit, nullptr);
  std::string text(cursor, limit);
  // Resuming at limit means that nothing of the first buffer is left, so the included text falls
  // exactly between two reads of the includer.
  input_push_file(inner.c_str(), limit);
  std::string included;
  while ((limit = input_next_buffer(&cursor)) != nullptr) {
    // The first buffer after the push is the included file, which is short enough to come in one
    // piece; all later ones belong to the includer.
    if (included.empty()) {
      included.assign(cursor, limit);
      continue;
    }
    text.append(cursor, limit);
  }
  EXPECT_EQ(included, " nop\n");
  EXPECT_EQ(text, expected);
}

TEST_F(InputTest, MacrosNestedTooDeeply) {
  std::string path = write_file("deep.s", "m\n");
  input_open_file(path.c_str());
  char *cursor = nullptr;
  input_next_buffer(&cursor);
  // Each push adds one level and 101 are accepted; the next one is fatal. That one runs in a child
  // process, so the depth here stays at 101.
  for (int i = 0; i < 101; ++i) {
    input_push_text("m\n", 2, cursor, true);
    input_next_buffer(&cursor);
  }
  EXPECT_EQ(expansion_depth, 101);
  EXPECT_EXIT(input_push_text("m\n", 2, cursor, true), testing::ExitedWithCode(1),
              "Fatal error: macros nested too deeply");
}

}  // namespace
