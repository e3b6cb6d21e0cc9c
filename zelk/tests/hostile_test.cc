// Hostile scripts: deep nesting, huge expressions, self-inclusion, NUL bytes, random
// bytes and damaged copies of a long script end with a message or parse, never crash,
// hang or trip a sanitizer.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support.h"

namespace {

// Writes text to a new temporary file; the path.
std::string temp_script(const std::string &text) {
  // mkstemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char path[] = "/tmp/zelkhostileXXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
  return path;
}

// Parses a file as a -T script would be parsed.
int parse_file(const std::string &path) {
  // This call ends the process itself if the file cannot be opened or was named before, so the
  // value returned below comes only from script_parse.
  open_script_option(path.c_str());
  script_parser_input = 1;
  return script_parse();
}

// Either parsed (status 0 from the child) or ended the link through the orderly exit.
bool orderly(int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1); }

// EXPECT_EXIT runs its block in a child process, so the fatal exit leaves the test program
// running. Each open parenthesis waits on the parser stack for its partner, and 20000 of them
// outgrow it.
TEST(Hostile, DeepParenthesesExhaustTheParserStack) {
  std::string text = "x = " + std::string(20000, '(') + "1" + std::string(20000, ')') + ";";
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script(text.c_str(), "deep.ld");
      },
      testing::ExitedWithCode(1), exact("zelk:deep.ld:1: memory exhausted\n"));
}

// The symbol a has no constant value, so each "+ a" adds a level to the expression tree. The
// parser must give up with a message rather than build a tree a million levels deep, which
// recursive code could not walk.
TEST(Hostile, MillionTermSumIsRefusedWhereItGrowsTooDeep) {
  std::string text = "x = a";
  for (int i = 0; i < 1000000; ++i) text += " + a";
  text += ";";
  EXPECT_EXIT(
      {
        fresh_link();
        parse_script(text.c_str(), "big.ld");
      },
      testing::ExitedWithCode(1), exact("zelk:big.ld:1: memory exhausted\n"));
  // Folded constants never grow the tree.
  std::string sum = "x = 1";
  // The leading 1 plus 100000 more gives 100001, held in a single value node.
  for (int i = 0; i < 100000; ++i) sum += " + 1";
  sum += ";";
  fresh_link();
  ASSERT_EQ(parse_script(sum.c_str(), "sum.ld"), 0);
  EXPECT_EQ(top_assignments()[0]->u.assign.src->u.value.value, 100001u);
}

TEST(Hostile, SelfIncludeStopsAtTenSources) {
  // The file must exist before its text can be written, because that text contains its own path.
  std::string path = temp_script("");
  FILE *f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "INCLUDE %s\n", path.c_str());
  std::fclose(f);
  // Opened this way the file is not refused as a duplicate, so each INCLUDE opens it once more
  // until the limit on nested sources ends the link.
  EXPECT_EXIT(
      {
        fresh_link();
        open_command_file(path.c_str());
        script_parser_input = 1;
        script_parse();
      },
      testing::ExitedWithCode(1), exact("zelk:" + path + ":1: cannot include " + path + ": includes nested too deeply\n"));
  // Named with -T, the same file read again through INCLUDE is refused at once.
  EXPECT_EXIT(
      {
        fresh_link();
        parse_file(path);
      },
      testing::ExitedWithCode(1), exact("zelk: error: linker script file '" + path + "' appears multiple times\n"));
  unlink(path.c_str());
}

// The first parse has finished before the file is named again, so the refusal rests on a
// remembered name and not on the file still being open.
TEST(Hostile, ScriptNamedTwiceOutsideMode0) {
  std::string path = temp_script("x = 1;\n");
  EXPECT_EXIT(
      {
        fresh_link();
        parse_file(path);
        open_script_option(path.c_str());
      },
      testing::ExitedWithCode(1), exact("zelk: error: linker script file '" + path + "' appears multiple times\n"));
  EXPECT_EXIT(
      {
        fresh_link();
        open_script_option("/nonexistent/zelk/s.ld");
      },
      testing::ExitedWithCode(1), exact("zelk: cannot open linker script file /nonexistent/zelk/s.ld: No such file or directory\n"));
  unlink(path.c_str());
}

TEST(Hostile, IncludeAndSearchDirectories) {
  char dir[] = "/tmp/zelkincXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string inc = std::string(dir) + "/inc.ld";
  FILE *f = std::fopen(inc.c_str(), "w");
  // The nested INCLUDE stands inside the MEMORY braces, so mem.ld holds only a region line and
  // would not be a complete script by itself.
  std::fprintf(f, "y = 2;\nMEMORY { INCLUDE mem.ld }\n");
  std::fclose(f);
  std::string mem = std::string(dir) + "/mem.ld";
  f = std::fopen(mem.c_str(), "w");
  std::fprintf(f, "ram : ORIGIN = 0, LENGTH = 1K\n");
  std::fclose(f);
  fresh_link();
  // inc.ld and mem.ld are named without a directory and are found through this entry.
  add_search_dir(dir, 1);
  ASSERT_EQ(parse_script("x = 1;\nINCLUDE inc.ld\nz = 3;\n", "main.ld"), 0);
  auto a = top_assignments();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_STREQ(a[0]->u.assign.dst, "x");
  EXPECT_STREQ(a[1]->u.assign.dst, "y");
  EXPECT_STREQ(a[2]->u.assign.dst, "z");
  EXPECT_EQ(a[2]->line, 3);
  ASSERT_NE(zelk_region_list(), nullptr);
  EXPECT_STREQ(zelk_region_list()->name_list.name, "ram");
  // Both files must go first, as rmdir removes only an empty directory.
  unlink(inc.c_str());
  unlink(mem.c_str());
  rmdir(dir);
}

TEST(Hostile, NulBytesAreInvalidCharacters) {
  // The length is explicit because a plain literal would end at the first NUL: 6 + 2 + 6 = 14
  // bytes. The text then goes through a file, since parse_script takes a C string and would cut it
  // at the same place.
  std::string text("x = 1;\0\0y = 2;", 14);
  std::string path = temp_script(text);
  fresh_link();
  testing::internal::CaptureStderr();
  ASSERT_EQ(parse_file(path), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // One line for the file, not one per byte.
  EXPECT_EQ(err, "zelk:" + path + ":1: ignoring invalid character `\\000' in expression\n");
  // The assignments on both sides of the NUL bytes survive.
  EXPECT_EQ(top_assignments().size(), 2u);
  unlink(path.c_str());
}

TEST(Hostile, RandomBytes) {
  std::string text;
  // A fixed seed and wrapping unsigned arithmetic give the same megabyte on every run. The bytes
  // come from bits 23 to 30, since the low bits of such a generator repeat after short cycles.
  uint32_t x = 12345;
  for (int i = 0; i < (1 << 20); ++i) {
    x = x * 1103515245u + 12345u;
    text += static_cast<char>(x >> 23);
  }
  std::string path = temp_script(text);
  // The child drops its diagnostics and exits with the parser's status. The empty pattern accepts
  // any output, so only the manner of exit counts: a signal or a status above 1 fails.
  EXPECT_EXIT(
      {
        fresh_link();
        (void)!std::freopen("/dev/null", "w", stderr);
        std::exit(parse_file(path));
      },
      orderly, "");
  unlink(path.c_str());
}

std::string sample_script() {
  std::string s =
      "/* A long script touching most commands. */\n"
      "OUTPUT_FORMAT(\"elf32-littleriscv\", \"elf32-littleriscv\", \"elf32-littleriscv\")\n"
      "OUTPUT_ARCH(riscv)\nENTRY(_start)\nSEARCH_DIR(\"=/usr/lib\")\n"
      "MEMORY { rom (rx) : ORIGIN = 0x10000, LENGTH = 256K\n ram (w!x) : o = 0x80000000, l = 64K }\n"
      "REGION_ALIAS(\"REGION_TEXT\", rom)\n"
      "PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; }\n"
      "SECTIONS {\n"
      "  PROVIDE (__executable_start = SEGMENT_START(\"text-segment\", 0x10000));\n"
      "  . = SEGMENT_START(\"text-segment\", 0x10000) + SIZEOF_HEADERS;\n";
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    s += "  .s" + n + " ALIGN(8) : AT(ADDR(.s" + n + ")) SUBALIGN(4) {\n";
    s += "    KEEP(*(SORT_BY_NAME(.s" + n + ".*))) *(EXCLUDE_FILE(*crt" + n + ".o) .t" + n +
         " .t" + n + ".*)\n";
    // The conditional binds loosest, so the whole sum before the question mark is its condition.
    // For i = 3 that is . + 3 * 4 - (1 << 3), choosing between LOG2CEIL(3) and MAX(1, 2).
    s += "    sym" + n + " = . + " + n + " * 4 - (1 << 3) ? LOG2CEIL(" + n + ") : MAX(1, 2);\n";
    s += "  } > rom :text =0x9090\n";
  }
  s += "  . = DATA_SEGMENT_ALIGN(CONSTANT(MAXPAGESIZE), CONSTANT(COMMONPAGESIZE));\n"
       "  .data : { *(.data .data.*) BYTE(1) SHORT(2) LONG(3) QUAD(4) } > ram\n"
       "  . = DATA_SEGMENT_RELRO_END(0, .);\n"
       "  .bss (NOLOAD) : { *(.bss) *(COMMON) }\n"
       "  /DISCARD/ : { *(.note.*) }\n"
       "  ASSERT(. < 0x90000000, \"too big\")\n"
       "}\n"
       "INSERT AFTER .text\n";
  return s;
}

// Keeps the base of the mutation test valid; if it failed early by itself, damage further down
// would never be reached.
TEST(Hostile, SampleScriptParses) {
  std::string s = sample_script();
  fresh_link();
  ASSERT_EQ(parse_script(s.c_str(), "sample.ld"), 0);
  // The loop runs from 0 to 39, so .s39 is the last section it writes.
  EXPECT_NE(zelk_out_section_lookup(".s39", 0, false), nullptr);
}

TEST(Hostile, MutatedSampleScripts) {
  const std::string base = sample_script();
  uint32_t x = 777;
  auto next = [&x]() {
    x = x * 1664525u + 1013904223u;
    // Dropping the low eight bits matters because the remainders by 4 and 8 below would otherwise
    // follow a short cycle.
    return x >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    std::string m = base;
    int edits = 1 + static_cast<int>(next() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t at = next() % m.size();
      switch (next() % 4) {
        // The new byte may be NUL, and then the script ends there, as it is passed on as a C
        // string.
        case 0: m[at] = static_cast<char>(next()); break;
        case 1: m.erase(at, 1 + next() % 16); break;
        // The literal has exactly eight characters, matching the remainder by 8; one of them is
        // inserted one to four times.
        case 2: m.insert(at, std::string(1 + next() % 4, "({;,*\"/\n"[next() % 8])); break;
        case 3: m.insert(at, m.substr(next() % m.size(), next() % 64)); break;
      }
      // An empty text would make the next remainder by m.size() a division by zero.
      if (m.empty()) m = "x";
    }
    EXPECT_EXIT(
        {
          fresh_link();
          (void)!std::freopen("/dev/null", "w", stderr);
          std::exit(parse_script(m.c_str(), "mut.ld"));
        },
        orderly, "")
        << "round " << round;
  }
}

}  // namespace
