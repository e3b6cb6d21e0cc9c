// Macros, repetition and list expansion through the reader: argument
// binding (positional, keyword, default, required, variadic), the
// substitution forms, LOCAL names, .irp/.irpc, .rept, .exitm, .purgem, and
// the messages of faulty definitions and calls.

#include <string>
#include <vector>

#include "macro.h"
#include "reader_fixture.h"
#include "strbuf.h"

namespace {

using Bytes = std::vector<unsigned char>;

class MacroTest : public ReaderFixture {};

struct Case {
  const char *source;
  Bytes expected;
  const char *messages;
};


TEST_F(MacroTest, ArgumentBinding) {
  const char *m = ".macro m a, b=5\n.byte \\a, \\b\n.endm\n";
  const struct {
    const char *call;
    Bytes expected;
    const char *messages;
  } cases[] = {
      {"m 1\n", {1, 5}, ""},
      {"m b=2, a=1\n", {1, 2}, ""},
      {"m 1 2\n", {1, 2}, ""},
      {"m 1, a=3\n", {3, 5}, "f:4: Warning: Value for parameter `a' of macro `m' was already specified\n"},
      {"m a=1, 2\n", {}, "f:4: Error: can't mix positional and keyword arguments\n"},
      {"m 1, 2, 3\n", {}, "f:4: Error: too many positional arguments\n"},
      {"m c=1\n", {0, 5},
       "f:4: Error: Parameter named `c' does not exist for macro `m'\n"
       "f:4: Warning: zero assumed for missing expression\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(std::string(m) + c.call), c.messages) << c.call;
    EXPECT_EQ(bytes(), c.expected) << c.call;
  }
}

TEST_F(MacroTest, Expansions) {
  const Case cases[] = {
      // Required and variadic parameters.
      {".macro m a:req, r:vararg\n.byte \\a, \\r\n.endm\nm 1, 2, 3\n", {1, 2, 3}, ""},
      {".macro m a:req\n.byte 1\n.endm\nm\n", {1},
       "f:4: Error: Missing value for required parameter `a' of macro `m'\n"},
      // A bare name is not replaced in default syntax, &a is; \( ) inserts
      // text literally.
      {"a = 9\n.macro m a\n.byte a, &a, \\a\\()0\n.endm\nm 2\n", {9, 2, 20}, ""},
      // \@ counts expansions.
      {".macro m\n.byte \\@\n.endm\nm\nm\n", {0, 1}, ""},
      // An unknown name after a backslash stays, so .byte sees \q: an error.
      {".macro m\n.byte 1\n.endm\n.purgem m\n.macro m\n.byte 2\n.endm\nm\n", {2}, ""},
      {".macro m\n.byte 1\n.exitm\n.byte 2\n.endm\nm\n.byte 3\n", {1, 3}, ""},
      {".macro m n\n.if \\n\n.byte \\n\nm \\n-1\n.endif\n.endm\nm 3\n", {3, 2, 1}, ""},
      {".irp r, 1, 2\n.byte \\r\n.endr\n", {1, 2}, ""},
      {".irp r\n.byte 7\n.endr\n", {7}, ""},
      {".irpc c, 123\n.byte \\c\n.endr\n", {1, 2, 3}, ""},
      {".rept 3\n.byte 4\n.endr\n", {4, 4, 4}, ""},
      {".rept 0\n.byte 4\n.endr\n.byte 5\n", {5}, ""},
      {".rept 2\n.rept 2\n.byte 1\n.endr\n.byte 2\n.endr\n", {1, 1, 2, 1, 1, 2}, ""},
      // Alternate syntax: bare names, <...>, %expr and LOCAL.
      {".altmacro\n.macro m a\n.byte a\n.endm\nm <1>\nm %2+3\n", {1, 5}, ""},
  };
  for (const Case &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
    EXPECT_EQ(bytes(), c.expected) << c.source;
  }
}

TEST_F(MacroTest, LocalNamesAreNumberedPerExpansion) {
  EXPECT_EQ(messages_of(".altmacro\n.macro m\nLOCAL x, y\nx: .byte 1\ny: .byte 2\n.endm\nm\nm\n"),
            "");
  for (const char *name : {".LL0001", ".LL0002", ".LL0003", ".LL0004"})
    EXPECT_NE(symbol_lookup(name), nullptr) << name;
  fresh();
  EXPECT_EQ(messages_of(".altmacro\n.macro m\nLOCAL 1x\n.endm\nm\n"),
            "f:2: Error: `1' is not a valid LOCAL name\n");
}

TEST_F(MacroTest, DefinitionMessages) {
  const struct {
    const char *source;
    const char *messages;
  } cases[] = {
      {".macro m\n.endm\n.macro M\n.endm\n", "f:3: Error: Macro `m' was already defined\n"},
      {".macro m a:req=1\n.endm\n",
       "f:1: Warning: Pointless default value for required parameter `a' in macro `m'\n"},
      {".macro m a:foo\n.endm\n",
       "f:1: Error: `foo' is not a valid parameter qualifier for `a' in macro `m'\n"},
      {".macro m a, a\n.endm\n",
       "f:1: Error: A parameter named `a' already exists for macro `m'\n"},
      {".macro m a:vararg, b\n.endm\n", "f:1: Error: Bad parameter list for macro `m'\n"},
      {".macro m\n.byte 1\n", "f:1: Error: unexpected end of file in macro `m' definition\n"},
      {".macro\n.endm\n", "f:1: Error: Missing macro name\n"},
      {".purgem nothing\n", "f:1: Warning: Attempt to purge non-existing macro `nothing'\n"},
      {".macro .byte\n.endm\n", "f:1: Warning: attempt to redefine pseudo-op `.byte' ignored\n"},
      {".endm\n", "f:1: Warning: .endm encountered without preceding .macro\n"},
      {".endr\n", "f:1: Warning: .endr encountered without preceding .rept, .irp, or .irpc\n"},
      {".exitm\n", "f:1: Warning: ignoring macro exit outside a macro definition.\n"},
      {".rept -1\n.endr\n", "f:1: Error: negative count for REPT - ignored\n"},
      {".rept 2\n.byte 1\n", "f:3: Error: REPT without ENDR\n"},
      {".irp\n.endr\n", "f:1: Error: missing model parameter\n"},
  };
  for (const auto &c : cases) {
    fresh();
    EXPECT_EQ(messages_of(c.source), c.messages) << c.source;
  }
}

// Nested bodies are collected whole: an inner .endm or .endr does not end
// the outer block; a label before .endm ends the body and stays in it.
TEST_F(MacroTest, NestedBodies) {
  EXPECT_EQ(messages_of(".macro outer\n.macro inner\n.byte 1\n.endm\n.rept 2\n.byte 2\n.endr\n"
                        ".endm\nouter\ninner\n"),
            "");
  EXPECT_EQ(bytes(), (Bytes{2, 2, 1}));
  fresh();
  EXPECT_EQ(messages_of(".macro m\n.byte 1\nlbl: .endm\nm\n.long lbl\n.endmx\n"),
            "f:6: Error: unknown pseudo-op: `.endmx'\n");
}

// A conditional opened inside an expansion and left open is reported when
// the expansion ends; .exitm closes the frames the expansion opened.
TEST_F(MacroTest, ConditionalsInsideExpansions) {
  EXPECT_EQ(messages_of(".macro m\n.if 1\n.byte 1\n.endm\nm\n.endif\n"),
            "f:5: Error: end of macro inside conditional\n"
            "f:5: Error: here is the start of the unterminated conditional\n");
  fresh();
  EXPECT_EQ(messages_of(".macro m\n.if 1\n.byte 1\n.exitm\n.endif\n.endm\nm\n.byte 2\n"), "");
  EXPECT_EQ(bytes(), (Bytes{1, 2}));
}

// A line marker inside a body moves the logical position at once and is not
// part of the body.
TEST_F(MacroTest, LineMarkersInBodiesApplyAtOnce) {
  EXPECT_EQ(messages_of(".macro m\n.byte 1\n.linefile 20 \"x.s\"\n.byte 2\n.endm\n.err\nm\n"),
            "x.s:22: Error: .err encountered\n");
  EXPECT_EQ(bytes(), (Bytes{1, 2}));
}

TEST_F(MacroTest, ArgumentScanner) {
  const struct {
    const char *text;
    const char *argument;
  } cases[] = {
      {"(a, b) c", "(a, b)"},
      {"\"x y\" z", "x y"},
      {"a,b", "a"},
      {"'a b' c", "'a b'"},
  };
  for (const auto &c : cases) {
    std::string out;
    macro_read_argument(0, c.text, &out);
    EXPECT_EQ(out, c.argument) << c.text;
  }
  macro_set_alternate_syntax(true);
  std::string out;
  macro_read_argument(0, "<a,b>", &out);
  EXPECT_EQ(out, "a,b");
  macro_read_argument(0, "'x'", &out);
  EXPECT_EQ(out, "\"x\"");
  macro_set_alternate_syntax(false);
}

// Body lines for definitions made straight through the macro processor.
std::vector<std::string> body_lines;
size_t next_line;

int body_line_source(asm_strbuf *buffer) {
  if (next_line >= body_lines.size()) return 0;
  strbuf_append_cstr(buffer, body_lines[next_line++].c_str());
  return '\n';
}

// Defines a macro in MRI syntax from its head and body lines and expands one
// call; returns the expansion, or the error text after "error: ".
std::string mri_expand(const char *head, std::vector<std::string> body, const char *call) {
  macro_reset();
  macro_set_mri_syntax(true);
  body_lines = std::move(body);
  body_lines.push_back("ENDM");
  next_line = 0;
  std::string name;
  const char *error = macro_define(head, nullptr, body_line_source, "f", 1, &name);
  std::string result;
  if (error) {
    result = std::string("error: ") + error;
  } else {
    const char *call_error = nullptr;
    if (!macro_try_expand(call, &result, &call_error)) result = "no macro";
    if (call_error) result = std::string("error: ") + call_error;
  }
  macro_reset();
  return result;
}

TEST_F(MacroTest, MriSyntaxForms) {
  const struct {
    const char *head;
    std::vector<std::string> body;
    const char *call;
    const char *expansion;
  } cases[] = {
      // NARG counts the arguments that were given a value.
      {"m a,b,c", {" dc NARG"}, "m 1,,3", " dc 2\n"},
      {"m a", {" dc NARG"}, "m", " dc 0\n"},
      // \1 is the first parameter, \A the tenth; missing ones give nothing.
      {"m a,b", {" dc \\2,\\1,\\A"}, "m 7,8", " dc 8,7,\n"},
      // A call may pass more arguments than are named; they are reached by
      // position, and are gone again for the next call.
      {"m a", {" dc \\1,\\3"}, "m 1,2,3", " dc 1,3\n"},
      // A blank after an argument starts the comment field.
      {"m a,b", {" dc NARG,a,b"}, "m 1, 2", " dc 1,1,\n"},
      // "&&name" substitutes; a lone "&" stays, and a name after it is still
      // a name of the body.
      {"m a", {" dc x&&a,&a"}, "m 5", " dc x5,&5\n"},
      {"m a", {" dc &&q,&&"}, "m 5", " dc q,&&\n"},
      // "==name" is -1 when the call gave the parameter a value, else 0;
      // another name is left as written.
      {"m a,b", {" dc ==a,==b,==z"}, "m 1", " dc -1,0,==z\n"},
      // A macro whose name starts with "." is called in MRI syntax.
      {".m a", {" dc a"}, ".m 4", " dc 4\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mri_expand(c.head, c.body, c.call), c.expansion) << c.head << " / " << c.call;
}

TEST_F(MacroTest, MriReservedNarg) {
  // NARG may not name a parameter: the count takes the name's place.
  std::string messages;
  testing::internal::CaptureStderr();
  std::string expansion = mri_expand("m NARG", {" dc NARG"}, "m 9");
  messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(expansion, " dc 1\n");
  EXPECT_EQ(messages,
            "f: Assembler messages:\n"
            "f:1: Error: Reserved word `NARG' used as parameter in macro `m'\n");
}

TEST_F(MacroTest, RunawayRecursionStops) {
  // The depth limit ends the run; the death test checks the message.
  write_source(".macro m\nm\n.endm\nm\n");
  EXPECT_DEATH(assemble_source_file(source_.c_str()), "macros nested too deeply");
}

}  // namespace
