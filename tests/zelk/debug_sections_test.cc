// Debugging sections through the linker: -S and -s leave them out (with what each does to
// the symbol table, in final and relocatable links).
#include <string>
#include <vector>

#include "elf64_view.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::find_section;
using zelk_tests::find_symbol64;
using zelk_tests::read_file;
using zelk_tests::Section64;
using zelk_tests::sections64;
using zelk_tests::zelk;

bool is_debug_name(const std::string &name) {
  return name.rfind(".debug_", 0) == 0 || name.rfind(".zdebug_", 0) == 0;
}

// ---------------------------------------------------------------------------------------
// -S, -s and the discard options.

struct StripCase {
  std::vector<std::string> args;
  bool debug_kept, symtab, local_kept;
};

TEST(ZelkStripDebug, DebuggingSectionsAndSymbols) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble(dir, "g.o", "\t.globl _start\n_start:\n\tnop\nloc:\n\tnop\n", {"-g"}));
  const StripCase cases[] = {
      {{}, true, true, true},
      {{"-S"}, false, true, true},
      {{"--strip-debug"}, false, true, true},
      {{"-s"}, false, false, false},
      {{"--strip-all"}, false, false, false},
      {{"-x"}, true, true, false},
      {{"-r"}, true, true, true},
      {{"-r", "-S"}, false, true, true},
      // A relocatable link keeps the symbols that later links need: -s drops the debugging
      // information and every local symbol, and keeps the globals.
      {{"-r", "-s"}, false, true, false},
      {{"-r", "--strip-all"}, false, true, false},
  };
  for (const StripCase &c : cases) {
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"-m", "elf64lriscv", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("g.o");
    RunResult r = zelk(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string b = read_file(dir.path() + "/out");
    bool debug = false;
    for (const Section64 &s : sections64(b))
      if (is_debug_name(s.name) || s.name.rfind(".rela.debug_", 0) == 0) debug = true;
    EXPECT_EQ(debug, c.debug_kept);
    const std::vector<Section64> all = sections64(b);
    EXPECT_EQ(find_section(all, ".symtab") != nullptr, c.symtab);
    EXPECT_EQ(find_symbol64(b, "loc") != 0, c.local_kept);
    if (c.symtab) EXPECT_NE(find_symbol64(b, "_start"), 0u);
  }
}

}  // namespace
