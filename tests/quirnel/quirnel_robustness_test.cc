// quirnel never crashes on damaged input: objects, an executable and an archive
// are cut short at many lengths and have bytes overwritten at many places, and
// every run must end with status 0 or 1 without a sanitizer report.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "entry_runner.h"
#include "program_runner.h"
#include "quirnel.h"
#include "quirnel_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace quirnel_fixtures;

// Unreadable relocations end a run, so every other run leaves -r out and
// reaches the contents display whatever the damage.
const std::vector<std::string> kDisplaySets[2] = {{"-a", "-f", "-h", "-t", "-r", "-s", "-T"},
                                                  {"-f", "-h", "-t", "-s", "-w"}};

void expect_clean_run(const ScratchDir& dir, const std::string& file, const std::string& what, int run) {
  std::vector<std::string> args = kDisplaySets[run % 2];
  args.push_back(file);
  RunResult r = program_tests::run_entry(quirnel_main, args, dir.path(), "quirnel");
  EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
}

// A small deterministic generator, so a failure names a reproducible case.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
};

void cut_short(const Bytes& image, const std::string& name) {
  ScratchDir dir;
  int run = 0;
  for (std::size_t length = 1; length < image.size(); length += program_tests::fuzz_step(length < 128 ? 3 : 17)) {
    Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    dir.write(name, cut);
    expect_clean_run(dir, name, name + " cut to " + std::to_string(length), run++);
  }
}

void overwrite_bytes(const Bytes& image, const std::string& name, std::uint64_t seed) {
  ScratchDir dir;
  Lcg rng{seed};
  static constexpr std::uint8_t kNasty[] = {0x00, 0xff, 0x7f, 0x80, 0x01, 0x40};
  for (int round = 0; round < 120 * program_tests::fuzz_rounds(); ++round) {
    Bytes damaged = image;
    // One to three bytes per round; the header fields early in the file are hit more often.
    int changes = 1 + static_cast<int>(rng.next() % 3);
    std::string what = name;
    for (int c = 0; c < changes; ++c) {
      std::size_t at = (rng.next() % 2) ? rng.next() % 64 : rng.next() % damaged.size();
      at %= damaged.size();
      std::uint8_t value = (rng.next() % 2) ? kNasty[rng.next() % 6] : static_cast<std::uint8_t>(rng.next());
      damaged[at] = value;
      what += " [" + std::to_string(at) + "]=" + std::to_string(value);
    }
    dir.write(name, damaged);
    expect_clean_run(dir, name, what, round);
  }
}

TEST(QuirnelRobustness, TruncatedObject32) { cut_short(small_object(32), "t.o"); }
TEST(QuirnelRobustness, TruncatedObject64) { cut_short(small_object(64), "t.o"); }
TEST(QuirnelRobustness, TruncatedExecutable) { cut_short(small_executable(), "prog"); }
TEST(QuirnelRobustness, TruncatedArchive) {
  cut_short(build_archive({{"a.o", small_object(32)}, {"a-long-member-name.o", small_object(64)}}), "lib.a");
}

TEST(QuirnelRobustness, DamagedObject32) { overwrite_bytes(small_object(32), "t.o", 1); }
TEST(QuirnelRobustness, DamagedObject64) { overwrite_bytes(small_object(64), "t.o", 2); }
TEST(QuirnelRobustness, DamagedExecutable) { overwrite_bytes(small_executable(), "prog", 3); }
TEST(QuirnelRobustness, DamagedArchive) {
  overwrite_bytes(build_archive({{"a.o", small_object(32)}, {"a-long-member-name.o", small_object(64)}}),
                  "lib.a", 4);
}

}  // namespace
