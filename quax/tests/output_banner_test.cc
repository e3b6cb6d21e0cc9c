// The driver's output file, --statistics report and version banner, run end
// to end through the built program.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quax_runner.h"

namespace {

const char kBanner[] =
    "Tolmer assembler version 2.35 (riscv-morvane-elf) using VEXA version (tarvo-v1.0.11) 2.35\n";

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OutputAndBanner, BannerOnceStatisticsAndRejectedOutput) {
  quax_runner::scratch_dir dir("quax-output");
  std::string bad = dir / "bad.s", good = dir / "good.s", obj = dir / "t.o";
  std::ofstream(bad) << "\t.byte 1\n\t.bogus\n";
  std::ofstream(good) << "\t.byte 1\n";

  quax_runner::result twice = quax_runner::run({"-v", "-v", "-o", obj, good}, dir.path());
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(count(twice.err, kBanner), 1u) << twice.err;

  // After an error the object is not left on disk, and the statistics still
  // come out with the time line first.
  quax_runner::result stats = quax_runner::run({"--statistics", "-o", obj, bad}, dir.path());
  EXPECT_EQ(stats.status, 1);
  EXPECT_NE(stats.err.find(": total time in assembly: "), std::string::npos) << stats.err;
  EXPECT_NE(stats.err.find("fixups: "), std::string::npos) << stats.err;
  struct stat st;
  EXPECT_NE(stat(obj.c_str(), &st), 0);

  quax_runner::result dash = quax_runner::run({"-o", "-", good}, dir.path());
  EXPECT_EQ(dash.status, 1);
  EXPECT_NE(dash.err.find("Fatal error: can't open a vexa on stdout -\n"), std::string::npos) << dash.err;
}

// The section statistics read the output while it is still open: they come
// between the time line and the fixup count, one line per fragment chain,
// whether the run succeeded or had errors.
TEST(OutputAndBanner, StatisticsShowTheFragmentChains) {
  quax_runner::scratch_dir dir("quax-stats");
  struct run_case {
    const char *source;
    int status;
  } cases[] = {
      {"\t.byte 1\n", 0},
      {"\t.byte 1\n\t.bogus\n", 1},
  };
  for (const run_case &c : cases) {
    SCOPED_TRACE(c.source);
    std::string source = dir / "s.s", obj = dir / "s.o";
    std::ofstream(source) << c.source;
    quax_runner::result r = quax_runner::run({"--statistics", "-o", obj, source}, dir.path());
    EXPECT_EQ(r.status, c.status);
    size_t time = r.err.find(": total time in assembly: ");
    size_t chains = r.err.find("frag chains:\n");
    size_t fixups = r.err.find("fixups: ");
    ASSERT_NE(time, std::string::npos) << r.err;
    ASSERT_NE(chains, std::string::npos) << r.err;
    ASSERT_NE(fixups, std::string::npos) << r.err;
    EXPECT_LT(time, chains) << r.err;
    EXPECT_LT(chains, fixups) << r.err;
    EXPECT_NE(r.err.find(" .text     \t", chains), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "frag chains:\n"), 1u) << r.err;
  }
}

}  // namespace
