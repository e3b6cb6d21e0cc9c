// The control and source directives through the built assembler: a
// test-suite style source (a header of macros included by several files),
// the include search order, refused includes, and the reporting directives
// with their exit statuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/vexa.h>

#include "quax_runner.h"

namespace {

using quax_runner::run;
using quax_runner::scratch_dir;

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The contents of one section of an object file.
std::vector<uint8_t> section_bytes(const std::string &object, const char *name) {
  std::vector<uint8_t> bytes;
  vexa *in = vexa_open_for_read(object.c_str(), nullptr);
  if (in == nullptr) return bytes;
  if (vexa_recognize_format(in, VEXA_FORMAT_OBJECT)) {
    vexa_section *s = vexa_find_section_named(in, name);
    if (s != nullptr && s->size != 0) {
      bytes.resize(s->size);
      if (!vexa_section_fetch_contents(in, s, bytes.data(), 0, s->size)) bytes.clear();
    }
  }
  vexa_close_without_writing(in);
  return bytes;
}

void put_word(std::vector<uint8_t> *out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(w >> (8 * i)));
}

// addi a0, a0, imm
uint32_t addi_a0(int imm) { return (static_cast<uint32_t>(imm) << 20) | (10u << 15) | (10u << 7) | 0x13; }

TEST(SourceDirectives, TestSuiteStyleSources) {
  scratch_dir dir("quax-suite");
  ASSERT_FALSE(dir.path().empty());
  mkdir((dir / "inc").c_str(), 0700);
  write_file(dir / "inc/suite.h",
             ".macro TEST n, steps=10\n"
             "  .text\n"
             "  .rept \\steps\n"
             "  addi a0, a0, \\n\n"
             "  .endr\n"
             "  .data\n"
             "  .word \\n, \\n * 2\n"
             ".endm\n");
  for (int file = 1; file <= 3; ++file) {
    std::string src = dir / ("t" + std::to_string(file) + ".s");
    write_file(src, ".include \"suite.h\"\nTEST " + std::to_string(file) + "\nTEST " +
                        std::to_string(file + 10) + ", 3\n");
    std::string obj = dir / ("t" + std::to_string(file) + ".o");
    quax_runner::result r = run({"-march=rv32i", "-I", dir / "inc", "-o", obj, src}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<uint8_t> text;
    std::vector<uint8_t> data;
    for (int i = 0; i < 10; ++i) put_word(&text, addi_a0(file));
    for (int i = 0; i < 3; ++i) put_word(&text, addi_a0(file + 10));
    put_word(&data, static_cast<uint32_t>(file));
    put_word(&data, static_cast<uint32_t>(file * 2));
    put_word(&data, static_cast<uint32_t>(file + 10));
    put_word(&data, static_cast<uint32_t>((file + 10) * 2));
    EXPECT_EQ(section_bytes(obj, ".text"), text) << file;
    EXPECT_EQ(section_bytes(obj, ".data"), data) << file;
  }
}

// With -I the current directory comes first, then the directories in the
// order given; the name as written is the last resort.
TEST(SourceDirectives, IncludeSearchOrder) {
  scratch_dir dir("quax-include");
  ASSERT_FALSE(dir.path().empty());
  mkdir((dir / "d1").c_str(), 0700);
  mkdir((dir / "d2").c_str(), 0700);
  write_file(dir / "d1/a.inc", ".byte 1\n");
  write_file(dir / "d2/a.inc", ".byte 2\n");
  write_file(dir / "d2/b.inc", ".byte 3\n");
  std::string src = dir / "s.s";
  write_file(src, ".data\n.include \"a.inc\"\n.include \"b.inc\"\n");
  std::string obj = dir / "s.o";
  quax_runner::result r = run({"-I", dir / "d1", "-I", dir / "d2", "-o", obj, src}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(section_bytes(obj, ".data"), (std::vector<uint8_t>{1, 3}));
}

TEST(SourceDirectives, RefusedIncludesAndReports) {
  scratch_dir dir("quax-control");
  ASSERT_FALSE(dir.path().empty());
  mkdir((dir / "sub").c_str(), 0700);
  write_file(dir / "other.s", ".include \"" + dir / "s.s" + "\"\n");
  const struct {
    std::string source;
    int status;
    std::string out;
    std::string err_part;
  } cases[] = {
      {".include \"" + dir / "sub" + "\"\n", 1, "", "Error: can't open " + dir / "sub" + " for reading"},
      {".include \"" + dir / "s.s" + "\"\n", 1, "", "Error: file `" + dir / "s.s" + "' includes itself"},
      {".print \"hello\"\n", 0, "hello\n", ""},
      {".err\n", 1, "", ":1: Error: .err encountered\n"},
      {".error\n", 1, "", ":1: Error: .error directive invoked in source file\n"},
      {".warning \"careful\"\n", 0, "", ":1: Warning: careful\n"},
      {".error 3\n", 1, "", ":1: Error: .error argument must be a string\n"},
      {".fail 499\n", 1, "", ":1: Error: .fail 499 encountered\n"},
      {".fail 500\n", 0, "", ":1: Warning: .fail 500 encountered\n"},
      {".abort\n", 1, "", ":1: Fatal error: .abort detected.  Abandoning ship.\n"},
      {".rept 100000\n.byte 1\n.endr\n", 0, "", ""},
      {".macro m\nm\n.endm\nm\n", 1, "", "Fatal error: macros nested too deeply\n"},
      // Two files that include each other.
      {".include \"" + dir / "other.s" + "\"\n", 1, "", "Fatal error: include files nested too deeply\n"},
  };
  for (const auto &c : cases) {
    std::string src = dir / "s.s";
    write_file(src, c.source);
    quax_runner::result r = run({"-o", dir / "s.o", src}, dir.path());
    EXPECT_EQ(r.signal, 0) << c.source;
    EXPECT_EQ(r.status, c.status) << c.source << r.err;
    EXPECT_EQ(r.out, c.out) << c.source;
    if (c.err_part.empty())
      EXPECT_EQ(r.err, "") << c.source;
    else
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.source << r.err;
  }
}

// Text from the source reaches a message (and what .print writes) in its
// shown form: a control character as ^X, delete as ^?, a byte that forms no
// character of the locale as <XX>; a tab, printable text and a character of
// the locale stay as they are, and so do the newlines of the message's own
// format.
TEST(SourceDirectives, MessagesShowTheSourcesBytes) {
  scratch_dir dir("quax-shown");
  ASSERT_FALSE(dir.path().empty());
  const struct {
    std::string source;
    std::string out_c, out_utf8;  // standard output in the C and in a UTF-8 locale
    std::string err_c, err_utf8;  // what standard error holds after the heading
    std::string heading = "";     // the heading's file name, when not the source's
  } cases[] = {
      {"foo\033[31m bar\n", "", "", "s.s:1: Error: unrecognized opcode `foo^[[31m bar'\n",
       "s.s:1: Error: unrecognized opcode `foo^[[31m bar'\n"},
      {"nop\x80\n", "", "", "s.s:1: Error: unrecognized opcode `nop<80>'\n",
       "s.s:1: Error: unrecognized opcode `nop<80>'\n"},
      {"f\xc3\xa9\n", "", "", "s.s:1: Error: unrecognized opcode `f<C3><A9>'\n",
       "s.s:1: Error: unrecognized opcode `f\xc3\xa9'\n"},
      // A ';' ends the first statement: the title sequence's rest is one of its own.
      {"\t.frob\033]0;hi\007\n", "", "",
       "s.s:1: Error: unknown pseudo-op: `.frob'\ns.s:1: Error: unrecognized opcode `hi^G'\n",
       "s.s:1: Error: unknown pseudo-op: `.frob'\ns.s:1: Error: unrecognized opcode `hi^G'\n"},
      // The message's format ends in a newline of its own: it stays.
      {".option x\177y\033z\n", "", "",
       "s.s:1: Warning: Unrecognized .option directive: x^?y^[z\n\n",
       "s.s:1: Warning: Unrecognized .option directive: x^?y^[z\n\n"},
      {".error \"a\033b\x80 \xc3\xa9\tc\"\n", "", "", "s.s:1: Error: a^[b<80> <C3><A9>\tc\n",
       "s.s:1: Error: a^[b<80> \xc3\xa9\tc\n"},
      {".error \"a\\033b\\n\\177\"\n", "", "", "s.s:1: Error: a^[b^J^?\n", "s.s:1: Error: a^[b^J^?\n"},
      {".warning \"\007\x80\"\n", "", "", "s.s:1: Warning: ^G<80>\n", "s.s:1: Warning: ^G<80>\n"},
      {".print \"\xc3\xa9\t\007\033[2J\x80\177\"\n", "<C3><A9>\t^G^[[2J<80>^?\n",
       "\xc3\xa9\t^G^[[2J<80>^?\n", "", ""},
      // A line marker's file name is the source's text: the heading and each message's
      // position show it as the names a message quotes do.
      {"# 5 \"q\033\200.s\"\n bogus\n\t.error \"q\033\200.s\"\n", "", "",
       "q^[<80>.s:5: Error: unrecognized opcode `bogus'\nq^[<80>.s:6: Error: q^[<80>.s\n",
       "q^[<80>.s:5: Error: unrecognized opcode `bogus'\nq^[<80>.s:6: Error: q^[<80>.s\n", "q^[<80>.s"},
  };
  const std::string src = dir / "s.s";
  // The expected texts name the source "s.s"; it is run by its whole name.
  auto located = [&](std::string text) {
    for (size_t at = 0; (at = text.find("s.s:", at)) != std::string::npos; at += src.size() + 1)
      text.replace(at, 4, src + ":");
    return text;
  };
  const char *saved = std::getenv("LC_ALL");
  const std::string saved_text = saved ? saved : "";
  for (const auto &c : cases) {
    write_file(src, c.source);
    for (const char *locale : {"C", "C.UTF-8"}) {
      const bool utf8 = locale[1] != '\0';
      setenv("LC_ALL", locale, 1);
      quax_runner::result r = run({"-o", dir / "s.o", src}, dir.path());
      const std::string err = located(utf8 ? c.err_utf8 : c.err_c);
      EXPECT_EQ(r.signal, 0) << c.source;
      EXPECT_EQ(r.out, utf8 ? c.out_utf8 : c.out_c) << c.source << " in " << locale;
      EXPECT_EQ(r.err, err.empty() ? "" : (c.heading.empty() ? src : c.heading) + ": Assembler messages:\n" + err)
          << c.source << " in " << locale;
    }
  }
  // The listing's message lines show the text as standard error does.
  write_file(src, ".byte 1; .warning \"a\033b\x80\"\n");
  setenv("LC_ALL", "C", 1);
  quax_runner::result r = run({"-a", "-o", dir / "s.o", src}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n****  Warning: a^[b<80>\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, located("s.s: Assembler messages:\ns.s:1: Warning: a^[b<80>\n"));
  if (saved)
    setenv("LC_ALL", saved_text.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

}  // namespace
