// The statement reader and the operand scanning services: labels, local and
// dollar labels, assignments, directives and instructions, comments and APP
// blocks, conditional skipping and macro calls through their hooks, strings
// and names, and the end-of-statement checks.

#include <cstring>
#include <string>
#include <vector>

#include "macro.h"
#include "reader_fixture.h"
#include "tc-riscv.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Wraps the shared fixture with care for the reader's three hooks, which are plain globals and
// would otherwise carry one test's replacement into the next.
class ReadTest : public ReaderFixture {
 protected:
  // The assignment hook has a working owner, so its saved value goes back; the other two return to
  // null. All this comes before the base class takes down its own state.
  void TearDown() override {
    read_assign_statement_hook = saved_assign_;
    read_ignoring_input_hook = nullptr;
    read_macro_try_expand_hook = nullptr;
    ReaderFixture::TearDown();
  }
  // Read when the fixture object is built, before a test body can replace the hook, so it holds
  // the value that AssignmentStatementsReachTheirOwner relies on.
  void (*saved_assign_)(char *, int) = read_assign_statement_hook;
};

TEST_F(ReadTest, TwoLabelsOnOneLine) {
  EXPECT_EQ(messages_of("x: y: .byte 1\n"), "");
  asm_symbol *x = symbol_lookup("x");
  asm_symbol *y = symbol_lookup("y");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_TRUE(S_IS_DEFINED(x));
  // With several labels on a line the last one wins: y, not x, is the label the statement belongs
  // to.
  EXPECT_EQ(statement_label, y);
  EXPECT_EQ(bytes(), (Bytes{1}));
}

TEST_F(ReadTest, LocalAndDollarLabels) {
  // A plain numeric label may be defined again, so the second `1:` draws no message, while
  // repeating a dollar label is fatal, as the next test shows.
  EXPECT_EQ(messages_of("1: 1: .byte 2\n5$: .byte 3\n"), "");
  asm_symbol *second = symbol_lookup(numeric_label_name(1, 0));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(S_IS_DEFINED(second));
  EXPECT_TRUE(dollar_label_is_defined(5));
  EXPECT_NE(symbol_lookup(dollar_label_internal_name(5, 0)), nullptr);
  EXPECT_EQ(bytes(), (Bytes{2, 3}));
}

TEST_F(ReadTest, DollarLabelRedefinedIsFatal) {
  write_source("3$: .byte 1\n3$: .byte 2\n");
  // The fatal error ends the process, so the assembly runs in a child and this one goes on. The
  // dollar is escaped because the expected text is a regular expression, where a bare one would
  // anchor the end.
  EXPECT_EXIT(assemble_source_file(source_.c_str()), testing::ExitedWithCode(1),
              "Fatal error: label \"3\\$\" redefined");
}

TEST_F(ReadTest, AssignmentForms) {
  // The hook is a plain function pointer, so the lambda can capture nothing and records into a
  // static. Clearing it first keeps the test right when it is repeated in one process.
  static std::vector<std::pair<std::string, int>> seen;
  seen.clear();
  read_assign_statement_hook = [](char *name, int reassign) {
    seen.emplace_back(name, reassign);
    ++read_cursor;  // past the NUL that ended the name
    skip_rest_of_statement();
    --read_cursor;  // leave the end character for the reader's check
  };
  EXPECT_EQ(messages_of("a=1\nb = 2\nc =3\nd==4\ne == 5\n"), "");
  // One `=` arrives as 1 and `==` as -1, whatever blanks stand around the sign.
  std::vector<std::pair<std::string, int>> expected = {
      {"a", 1}, {"b", 1}, {"c", 1}, {"d", -1}, {"e", -1}};
  EXPECT_EQ(seen, expected);
}

TEST_F(ReadTest, AssignmentStatementsReachTheirOwner) {
  EXPECT_EQ(messages_of("x = 1\n.byte 7, x\n"), "");
  EXPECT_EQ(bytes(), (Bytes{7, 1}));
}

TEST_F(ReadTest, InstructionsReachTheTargetInLowerCase) {
  // Only the mnemonic is lowered: register names stay as written.
  riscv_target_reset();
  riscv_finish_options();
  md_setup();
  // The quoted statement shows both halves of the rule: `ADDI` has become `addi`, while A0 and A1
  // keep their capitals and are refused.
  EXPECT_EQ(messages_of("ADDI A0, A1, 1\n\tNop\n"), "f:1: Error: illegal operands `addi A0,A1,1'\n");
  // Only the Nop leaves bytes, as addi x0, x0, 0; the refused line emits nothing.
  EXPECT_EQ(bytes(), (Bytes{0x13, 0, 0, 0}));
  // A capital after lower-case letters, and one at the mnemonic's end.
  EXPECT_EQ(messages_of("noP\naddI a0, a1, 1\nadDi A0, a1, 2\n"),
            "f:3: Error: illegal operands `addi A0,a1,2'\n");
  // Output accumulates over the two calls: the earlier nop, then noP, then addi a0, a1, 1, which
  // is 0x00158513 stored low byte first. The line with A0 adds nothing.
  EXPECT_EQ(bytes(), (Bytes{0x13, 0, 0, 0, 0x13, 0, 0, 0, 0x13, 0x85, 0x15, 0}));
  riscv_target_reset();
}

TEST_F(ReadTest, DirectivesIgnoreCase) {
  EXPECT_EQ(messages_of(".BYTE 1\n.Byte 2\n.bytE 3\n"), "");
  EXPECT_EQ(bytes(), (Bytes{1, 2, 3}));
}

TEST_F(ReadTest, UnknownDirectiveAndJunk) {
  // Each bad line is reported under its own number and reading goes on. A printable stray
  // character is quoted, while 0x01 is given as a hex value.
  EXPECT_EQ(messages_of(".foo 1,2\n1x\n.byte 1,\n\x01\n"),
            "f:1: Error: unknown pseudo-op: `.foo'\n"
            "f:2: Error: junk at end of line, first unrecognized character is `1'\n"
            "f:3: Warning: zero assumed for missing expression\n"
            "f:4: Error: junk at end of line, first unrecognized character valued 0x1\n");
}

TEST_F(ReadTest, StringsWithSeparatorsAndComments) {
  EXPECT_EQ(messages_of("# a comment line\n.ascii \"a;b\" ; .byte 9\n"), "");
  EXPECT_EQ(bytes(), (Bytes{'a', ';', 'b', 9}));
}

TEST_F(ReadTest, FinalLineWithoutNewline) {
  std::string out = messages_of(".byte 4");
  // No line has been read when the end of the file is found.
  EXPECT_EQ(out, "f: Warning: end of file not at end of a line; newline inserted\n");
  EXPECT_EQ(bytes(), (Bytes{4}));
}

TEST_F(ReadTest, AppBlockIsScrubbedInUnscrubbedInput) {
  // The first line turns scrubbing off; the block between the markers is
  // scrubbed all the same, so its comment disappears.
  EXPECT_EQ(messages_of("#NO_APP\n.byte 1\n#APP\n  .byte    2   # two\n#NO_APP\n.byte 3\n"), "");
  EXPECT_EQ(bytes(), (Bytes{1, 2, 3}));
}

TEST_F(ReadTest, AppBlockRunningToTheEnd) {
  EXPECT_EQ(messages_of("#NO_APP\n#APP\n.byte 5 # five\n"), "");
  EXPECT_EQ(bytes(), (Bytes{5}));
}

TEST_F(ReadTest, SkippedStatementsSayNothing) {
  read_ignoring_input_hook = [] { return true; };
  EXPECT_EQ(messages_of(".foo\n1x\nbogus insn\n.byte 1\n"), "");
  EXPECT_EQ(bytes(), Bytes{});
}

TEST_F(ReadTest, MacroCallsAreExpanded) {
  // The source defines no macro, so the flag is set by hand along with the hook.
  macros_defined = true;
  read_macro_try_expand_hook = [](const char *line, const char **expansion, const char **error) {
    // Only the start of the line is compared, since more text may follow the name. Both spellings
    // are accepted, so the two calls give four 2s ahead of the final 3.
    if (std::strncmp(line, "twice", 5) != 0 && std::strncmp(line, ".twice", 6) != 0) return false;
    *expansion = ".byte 2\n.byte 2\n";
    *error = nullptr;
    return true;
  };
  EXPECT_EQ(messages_of("twice\n.twice\n.byte 3\n"), "");
  EXPECT_EQ(bytes(), (Bytes{2, 2, 2, 2, 3}));
}

TEST_F(ReadTest, EndStopsTheFile) {
  EXPECT_EQ(messages_of(".byte 1\n.end\n.byte 2\n"), "");
  EXPECT_EQ(bytes(), (Bytes{1}));
}

// A NUL byte in the source is damaged input, never a line end: wherever it
// stands (between operands, inside a string, alone on a line, after a label)
// it is reported once and the rest of its line is dropped.
TEST_F(ReadTest, NulBytesAreReportedAndEndTheirLine) {
  const std::string junk = "Error: junk at end of line, first unrecognized character valued 0x0\n";
  // What stands before the NUL on its line still counts: `.byte 1` keeps its 1 and the string
  // keeps its 'a', but the `.byte 8` after a NUL is lost. Two NULs on one line give one message.
  const struct {
    // Built with an explicit length, because a bare literal would be cut at its first NUL. The
    // length must match the text: 12 characters up to the first newline and 8 more make the 20 of
    // the first case.
    std::string source;
    std::string messages;
    Bytes bytes;
  } cases[] = {
      {std::string(".byte 1\0, 2\n.byte 3\n", 20), "f:1: " + junk, {1, 3}},
      {std::string("\0\0\0\n.byte 4\n", 12), "f:1: " + junk, {4}},
      {std::string(".ascii \"a\0b\"\n.byte 5\n", 21), "f:1: " + junk, {'a', 5}},
      {std::string(".byte 6\n\t\0\n.byte 7\n", 19), "f:2: " + junk, {6, 7}},
      {std::string("x:\0 .byte 8\n.byte 9\n", 20), "f:1: " + junk, {9}},
      {std::string(".byte 1\n.byte 2\0\0\n\0\n.byte 3\n", 28), "f:2: " + junk + "f:3: " + junk,
       {1, 2, 3}},
  };
  for (const auto &c : cases) {
    // Bytes pile up from one assembly to the next, so each case needs a clean start for its
    // expected bytes to hold.
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << testing::PrintToString(c.source);
    EXPECT_EQ(bytes(), c.bytes) << testing::PrintToString(c.source);
  }

  // Inside skipped input a NUL is junk like any other: no message.
  fresh();
  read_ignoring_input_hook = [] { return true; };
  EXPECT_EQ(messages_of(std::string(".byte 1\0\n\0\n", 11)), "");
  EXPECT_EQ(bytes(), Bytes{});
}

// ---------------------------------------------------------------------------
// Operand scanning

TEST_F(ReadTest, StringEscapes) {
  // A hex escape takes all its digits and keeps the low eight bits, so \x141 gives 0x41. An
  // unknown escape gives the character itself, and \9 counts as a digit with value 9.
  point_at("\"\\n\\101\\x41\\x141\\t\\\\\\\"\\q\\9\"");
  ++read_cursor;
  std::vector<int> got;
  // The end marker 256 lies outside the range of a byte, so every byte value can be delivered. The
  // result must stay an int until it has been compared.
  for (int c; (c = next_string_char()) != 256;) got.push_back(c);
  EXPECT_EQ(got, (std::vector<int>{10, 65, 65, 0x41, 9, '\\', '"', 'q', 9}));
}

TEST_F(ReadTest, StringOperands) {
  point_at(" \"ab\\0c\" rest");
  int length = -1;
  char *s = read_string_operand(&length);
  ASSERT_NE(s, nullptr);
  // The escaped NUL counts as a character: a, b, NUL and c make 4, so callers must use the length
  // and not look for a terminator.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(s, 4), std::string("ab\0c", 4));

  point_at("\"ab\\0c\"");
  testing::internal::CaptureStderr();
  // The same text is refused here, since a C string could not show where it ends; the length is
  // cleared along with the null result.
  EXPECT_EQ(read_cstring_operand(&length), nullptr);
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()),
            "Error: this string may not contain '\\0'\n");
  EXPECT_EQ(length, 0);

  point_at("abc");
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_string_operand(&length), nullptr);
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()), "Error: missing string\n");
}

TEST_F(ReadTest, UnterminatedStringEndsAtTheText) {
  point_at("\"abc");
  ++read_cursor;
  std::string got;
  testing::internal::CaptureStderr();
  for (int c; (c = next_string_char()) != 256;) got.push_back(static_cast<char>(c));
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()),
            "Warning: unterminated string; newline inserted\n");
  EXPECT_EQ(got, "abc\n");
  // Further reads cannot run past the buffer, because the cursor does not step over the
  // terminator.
  EXPECT_EQ(*read_cursor, '\0');  // stays on the NUL
}

TEST_F(ReadTest, ScanNameForms) {
  point_at("name_1.x+2");
  char *start = nullptr;
  // The name is ended in place by a NUL written over its delimiter. The overwritten character is
  // returned and must go back through restore_delimiter before scanning continues.
  char d = scan_name(&start);
  EXPECT_STREQ(start, "name_1.x");
  EXPECT_EQ(d, '+');
  EXPECT_EQ(restore_delimiter(d), '+');

  point_at("\"with space \\\" quote\":");
  d = scan_name(&start);
  EXPECT_STREQ(start, "with space \\\" quote");  // backslashes stay
  EXPECT_EQ(d, '"');
  // For a quoted name the delimiter is the closing quote, so restoring yields the character after
  // it, here the colon.
  EXPECT_EQ(restore_delimiter(d), ':');

  point_at("9abc");
  d = scan_name(&start);
  // A digit cannot start a name, so the result is empty and the digit itself is the delimiter.
  EXPECT_STREQ(start, "");
  EXPECT_EQ(d, '9');

  point_at("\"open");
  testing::internal::CaptureStderr();
  d = scan_name(&start);
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()), "Warning: missing closing '\"'\n");
  EXPECT_EQ(d, '\0');
}

TEST_F(ReadTest, NameCopies) {
  point_at("\"a\\x42\\x63\" next");
  char *copy = read_name_copy();
  ASSERT_NE(copy, nullptr);
  // Escapes are decoded in the copy, \x42 to B and \x63 to c, whereas scan_name leaves backslashes
  // as written.
  EXPECT_STREQ(copy, "aBc");
  EXPECT_EQ(*read_cursor, 'n');
  // The copy belongs to the caller and is released with free.
  std::free(copy);

  point_at("sym,");
  copy = read_name_copy();
  EXPECT_STREQ(copy, "sym");
  std::free(copy);

  point_at(",x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_name_copy(), nullptr);
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()), "Error: expected symbol name\n");
}

TEST_F(ReadTest, StatementEnds) {
  point_at("a \"x;y\" b; c");
  char *end = scan_to_statement_end(read_cursor, 0);
  EXPECT_EQ(*end, ';');
  EXPECT_EQ(std::string(read_cursor, end), "a \"x;y\" b");

  point_at("\"open");
  testing::internal::CaptureStderr();
  end = scan_to_statement_end(read_cursor, 0);
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()), "Warning: missing closing `\"'\n");
  EXPECT_EQ(*end, '\n');

  point_at("x\\");
  testing::internal::CaptureStderr();
  scan_to_statement_end(read_cursor, 0);
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()), "Warning: stray `\\'\n");

  // Given the limit of the text, the plain runs are passed eight bytes at a
  // time: the end found is the same for every place of every stop byte,
  // inside and outside quotes, at a word's edge or not, near the limit too.
  const std::string stops = ";\n\"\\";
  // Forty characters span several eight-byte words, so each stop byte is tried at every offset
  // within a word and in the short tail before the limit.
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char stop : stops) {
        std::string text(length, 'a');
        text[at] = stop;
        // When the stop byte is itself a quote, this closes it: with the stop at 3 the quoted run
        // ends at 8, across a word's edge.
        if (at + 5 < length) text[at + 5] = '"';  // a quote closed further on
        point_at(text);
        // Unclosed quotes and stray backslashes warn on many of these texts; the output is
        // discarded because only the two end positions matter here.
        testing::internal::CaptureStderr();
        char *bytewise = scan_to_statement_end(read_cursor, 0);
        char *by_words = scan_to_statement_end(read_cursor, 0, read_limit);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(by_words, bytewise) << length << " " << at << " " << int(stop);
      }
    }
  }

  point_at("1,");
  testing::internal::CaptureStderr();
  read_cursor += 1;
  expect_statement_end();
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()),
            "Error: junk at end of line, first unrecognized character is `,'\n");
  EXPECT_EQ(read_cursor, read_limit);  // just past the newline

  point_at(" ");
  EXPECT_TRUE(at_statement_end());
}

TEST_F(ReadTest, AbsoluteValues) {
  point_at("3*4; x");
  EXPECT_EQ(read_absolute_value(), 12);
  point_at("");
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_absolute_value(), 0);  // absent: no message
  EXPECT_EQ(body(testing::internal::GetCapturedStderr()), "");
  // A label is an address in a section and not an absolute number, so the read below reports an
  // error and gives 0.
  assemble("lab: .byte 0\n");
  point_at("lab");
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_absolute_value(), 0);
  EXPECT_EQ(clean(testing::internal::GetCapturedStderr()),
            "f: Error: bad or irreducible absolute expression\n");

  point_at("0x100000005,z");
  int32_t value = 0;
  EXPECT_EQ(read_absolute_value_and_terminator(&value), ',');
  // Only the low 32 bits are kept: 0x100000005 is 2^32 + 5, which leaves 5.
  EXPECT_EQ(value, 5);
  EXPECT_EQ(*read_cursor, 'z');
}

TEST_F(ReadTest, TemporaryInputRedirection) {
  point_at("outer");
  char *outer = read_cursor;
  // A writable array, since scan_name puts its NUL into the text being read.
  char text[] = ".L0 x+1";
  temp_ilp(text);
  EXPECT_TRUE(reading_from_string);
  char *start;
  char d = scan_name(&start);
  EXPECT_STREQ(start, ".L0 x");  // a blank is a name character here
  restore_delimiter(d);
  restore_ilp();
  EXPECT_FALSE(reading_from_string);
  EXPECT_EQ(read_cursor, outer);
  // The saved position is used up by the first restore, so a second one without a new temp_ilp is
  // an internal error that ends the process.
  EXPECT_EXIT(restore_ilp(), testing::ExitedWithCode(1), "Internal error in restore_ilp");
}

TEST_F(ReadTest, CharacterClasses) {
  EXPECT_EQ(eol_class[0], EOL_END_OF_LINE);
  EXPECT_EQ(eol_class[static_cast<unsigned char>('\n')], EOL_END_OF_LINE);
  EXPECT_EQ(eol_class[static_cast<unsigned char>(';')], EOL_SEPARATOR);
  EXPECT_EQ(eol_class[static_cast<unsigned char>('#')], EOL_ORDINARY);
  // A 3 marks characters that can start a name or continue it, a 1 those that can only continue
  // it, such as digits. Bytes from 0x80 up count as name characters.
  for (int c : {int('$'), int('.'), int('_'), int('a'), int('Z'), 0x80, 0xff}) EXPECT_EQ(name_char_class[c], 3) << c;
  EXPECT_EQ(name_char_class[static_cast<unsigned char>('7')], 1);
  EXPECT_EQ(name_char_class[static_cast<unsigned char>('?')], 0);
  // The mode has to be set between the reset and the set-up, because the class of `?` is settled
  // when the tables are built.
  read_reset();
  mri_mode = true;
  read_set_up();
  EXPECT_EQ(name_char_class[static_cast<unsigned char>('?')], 3);
}

}  // namespace
