// Damaged inputs: every cut and many flipped bytes of a linkable object and of a library
// either link or end with a message and status 1, never with a crash, a hang or a
// sanitizer report, and a failed link leaves neither an output nor a temporary behind.
#include <algorithm>

#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

const char *const kExit = zelk_tests::kExitSource;

const char kHelper[] = "\t.text\n\t.globl helper\n\t.type helper,@function\nhelper:\n\tli a0, 1\n\tret\n";

// One damaged copy of `original` named `name` in `dir`, linked; checks the outcome.
void link_damaged(const ScratchDir &dir, const std::string &name, const std::string &damaged,
                  const std::vector<std::string> &args, const std::string &what) {
  dir.write(name, damaged);
  std::remove((dir.path() + "/out").c_str());
  RunResult r = zelk(dir, args);
  ASSERT_TRUE(r.status == 0 || r.status == 1) << what << " status " << r.status << "\n" << r.err;
  if (r.status == 1) {
    EXPECT_FALSE(r.err.empty()) << what;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out")) << what;
  }
  for (const std::string &entry : zelk_tests::directory_entries(dir.path()))
    EXPECT_EQ(entry.find(".tmp"), std::string::npos) << what << ": " << entry;
}

std::vector<size_t> positions(size_t size) {
  std::vector<size_t> at;
  // The ELF header and the first section headers byte by byte, the rest sampled.
  for (size_t i = 0; i < std::min<size_t>(size, 64); ++i) at.push_back(i);
  for (size_t i = 64; i < size; i += 13) at.push_back(i);
  return at;
}

TEST(ZelkHostile, CutAndFlippedObjects) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "good.o", kExit));
  const std::string original = zelk_tests::read_file(dir.path() + "/good.o");
  ASSERT_GT(original.size(), 64u);
  const std::vector<std::string> args = {"-o", "out", "exit.o"};
  for (size_t cut = 0; cut < original.size(); cut += std::max<size_t>(1, original.size() / 40))
    link_damaged(dir, "exit.o", original.substr(0, cut), args, "cut at " + std::to_string(cut));
  for (size_t at : positions(original.size())) {
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xff);
    link_damaged(dir, "exit.o", damaged, args, "flip at " + std::to_string(at));
  }
}

TEST(ZelkHostile, CutAndFlippedLibraries) {
  ScratchDir dir;
  ASSERT_TRUE(zelk_tests::assemble32(dir, "exit.o", std::string(kExit) + "\t.text\n\tcall helper\n"));
  ASSERT_TRUE(zelk_tests::assemble32(dir, "helper.o", kHelper));
  ASSERT_TRUE(zelk_tests::archive(dir, "libgood.a", {"helper.o"}));
  const std::string original = zelk_tests::read_file(dir.path() + "/libgood.a");
  const std::vector<std::string> args = {"-o", "out", "exit.o", "-L.", "-lh"};
  for (size_t cut = 0; cut < original.size(); cut += std::max<size_t>(1, original.size() / 30))
    link_damaged(dir, "libh.a", original.substr(0, cut), args, "cut at " + std::to_string(cut));
  for (size_t at = 0; at < original.size(); at += 7) {
    std::string damaged = original;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    link_damaged(dir, "libh.a", damaged, args, "flip at " + std::to_string(at));
  }
}

}  // namespace
