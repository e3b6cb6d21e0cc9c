// Split DWARF as the compiler writes it, at DWARF 4 (DW_AT_GNU_dwo_name and DW_AT_GNU_dwo_id
// in a compile unit) and DWARF 5 (a skeleton unit with DW_AT_dwo_name and its id in the unit
// header): clang -gsplit-dwarf -S, quax, then wendrix --extract-dwo and --strip-dwo. The
// readers name the DWO file with its own unit's directory and id, and follow the link into
// the split unit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "real_support.h"

namespace real_tests {
namespace {

// The line of `text` that starts with `head`, without the head; empty when there is none.
std::string line_after(const std::string &text, const std::string &head) {
  size_t at = text.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  return text.substr(at, text.find('\n', at) - at);
}

// "40 fe 46 d7 24 0c 40 08" (the id's bytes in file order) as the little-endian number it
// holds, in the hexadecimal the unit displays print.
std::string id_number(const std::string &bytes) {
  unsigned long long value = 0;
  for (int i = 7; i >= 0; --i) {
    if (bytes.size() < static_cast<size_t>(3 * i + 2)) return "";
    value = (value << 8) | std::stoull(bytes.substr(3 * i, 2), nullptr, 16);
  }
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

TEST(SplitDwarf, LinksToTheDwoFileAtDwarf4And5) {
  const std::string missing = missing_packages({{"clang", true, "clang"}});
  ASSERT_TRUE(missing.empty()) << missing;
  for (int version : {4, 5}) {
    SCOPED_TRACE("DWARF " + std::to_string(version));
    ScratchDir dir;
    dir.write("m.c", std::string("int sq(int x) { return x * x; }\nint main(void) { return sq(3); }\n"));
    RunResult cc = run_bounded(dir.path(), "clang",
                               {"--target=riscv64-linux-gnu", "-march=rv64gc", "-mabi=lp64d", "-fno-addrsig", "-g",
                                "-gsplit-dwarf", "-gdwarf-" + std::to_string(version), "-S", "m.c", "-o", "m.s"});
    ASSERT_EQ(cc.status, 0) << cc.err;
    // The DWO file read below is the one wendrix extracts, not one the compiler left.
    std::remove((dir.path() + "/m.dwo").c_str());
    for (const std::vector<std::string> &run :
         {std::vector<std::string>{sibling("quax"), "-march=rv64gc", "-mabi=lp64d", "-o", "m.o", "m.s"},
          {sibling("wendrix"), "--extract-dwo", "m.o", "m.dwo"},
          {sibling("wendrix"), "--strip-dwo", "m.o", "mk.o"}}) {
      RunResult r = run_bounded(dir.path(), run[0], std::vector<std::string>(run.begin() + 1, run.end()));
      ASSERT_EQ(r.status, 0) << joined(run) << "\n" << r.err;
      ASSERT_EQ(r.err, "") << joined(run);
    }
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    // The split unit's id: in its header at DWARF 5, in DW_AT_GNU_dwo_id at DWARF 4.
    RunResult info = run_bounded(dir.path(), sibling("yorrick"), {"-wi", "m.dwo"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    const std::string split_id =
        version == 5 ? line_after(info.out, "   DWO ID:        ") : line_after(info.out, "DW_AT_GNU_dwo_id  : ");
    EXPECT_FALSE(split_id.empty()) << info.out;

    const std::vector<std::pair<std::string, std::vector<std::string>>> readers = {
        {sibling("yorrick"), {"-wk", "mk.o"}}, {sibling("quirnel"), {"-Wk", "mk.o"}}};
    for (const auto &[program, args] : readers) {
      SCOPED_TRACE(program);
      RunResult r = run_bounded(dir.path(), program, args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("The .debug_info section contains link(s) to dwo file(s):\n\n  Name:      m.dwo\n"),
                std::string::npos)
          << r.out;
      const std::string directory = line_after(r.out, "  Directory: ");
      EXPECT_TRUE(directory == real || directory == dir.path()) << r.out;
      EXPECT_EQ(id_number(line_after(r.out, "  ID:        ")), split_id) << r.out;
    }

    // Following the link: the skeleton, then the split unit from the DWO file.
    const std::vector<std::pair<std::string, std::vector<std::string>>> followers = {
        {sibling("yorrick"), {"-wiK", "mk.o"}}, {sibling("quirnel"), {"-WiK", "mk.o"}}};
    for (const auto &[program, args] : followers) {
      SCOPED_TRACE(program);
      RunResult r = run_bounded(dir.path(), program, args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("mk.o: Found separate debug object file: "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Contents of the .debug_info.dwo section (loaded from "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(version == 5 ? "(DW_TAG_skeleton_unit)" : "DW_AT_GNU_dwo_name"), std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(": sq\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("unsupported unit type"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace real_tests
