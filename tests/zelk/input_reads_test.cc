// How much of its inputs a link reads: each byte of an input once. The links call zelk's entry
// in a forked child that prints, as it exits, the count of bytes the host layer read from
// files, so the count covers every read of the run and nothing of the test's own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "entry_runner.h"
#include "zelk/zelkdrv.h"
#include "zelk_support.h"
#include <vexa/io.h>

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

// Written straight to the descriptor: the link's own handlers have closed its streams by then.
void print_bytes_read() {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "\nbytes read: %llu\n",
                              static_cast<unsigned long long>(vexa_io_host_bytes_read()));
  if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0) return;
}

int counting_entry(int argc, char **argv) {
  std::atexit(print_bytes_read);
  zelk_main(argc, argv);
}

// The count the child printed last, or -1 without one.
long long bytes_read_of(const RunResult &r) {
  const std::string tag = "bytes read: ";
  const size_t at = r.err.rfind(tag);
  if (at == std::string::npos) return -1;
  return std::atoll(r.err.c_str() + at + tag.size());
}

// An object with `count` strings in a mergeable string section (a tenth of them repeated, so
// that merging drops some), and a plain word in .data that refers to one of them.
// With `relocated`, a mergeable section of constants also holds a relocated word.
std::string strings_source(int count, bool referred, bool relocated = false) {
  std::string s = "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n";
  for (int i = 0; i < count; ++i) {
    if (i == 7) s += "first_text:\n";
    s += "\t.string \"text number " + std::to_string(i % 10 == 9 ? i - 1 : i) + " of the table\"\n";
  }
  if (referred) s += "\t.data\n\t.globl word\nword:\t.quad first_text\n";
  if (relocated) s += "\t.section .rodata.cst8,\"aM\",@progbits,8\n\t.quad 7\n\t.quad first_text\n\t.quad 7\n";
  return s;
}

struct Case {
  const char *what;
  bool referred;
  bool relocated;
  std::vector<std::string> options;
};

TEST(InputReads, MergedStringsAreReadOnce) {
  const Case cases[] = {
      {"final link", false, false, {}},
      {"final link with a reference into the strings", true, false, {}},
      {"final link with relocations in a merged section", true, true, {}},
      {"relocatable link", true, true, {"-r"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(zelk_tests::assemble(dir, "s.o", strings_source(4000, c.referred, c.relocated)));
    const long long size = static_cast<long long>(zelk_tests::read_file(dir.path() + "/s.o").size());
    ASSERT_GT(size, 100000);
    std::vector<std::string> args = {"-m", "elf64lriscv",};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", "out", "s.o"});
    program_tests::EntryOptions options;
    options.dir = dir.path();
    options.argv0 = "zelk";
    options.env = {"LC_ALL=C", "ZELK_THREADS=1"};
    options.damaged_input = false;
    RunResult r = program_tests::run_entry(counting_entry, args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const long long read = bytes_read_of(r);
    ASSERT_GE(read, 0) << r.err;
    // Every byte of the section is read by the merge step; the output is written from what
    // it holds, not from a second read of the file.
    EXPECT_LE(read, size) << "read " << read << " bytes of a file of " << size;
  }
}

}  // namespace
