// Damaged inputs: truncated and corrupted objects and archives must give a
// message and a status, never a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "entry_runner.h"
#include "program_runner.h"

// The programs' entries, from their libraries (sylvo_parts, hoddle_parts).
int sylvo_main(int argc, char **argv);
int hoddle_main(int argc, char **argv);

namespace {

using namespace archive_fixtures;
using program_tests::kAsanExit;
using program_tests::kUbsanExit;
using program_tests::run_entry;
using program_tests::RunResult;
using program_tests::ScratchDir;

bool orderly(const RunResult &r) { return r.status != kAsanExit && r.status != kUbsanExit && r.status < 128; }

void expect_orderly(const RunResult &r, const std::string &what) {
  EXPECT_NE(r.status, kAsanExit) << what << "\n" << r.err;
  EXPECT_NE(r.status, kUbsanExit) << what << "\n" << r.err;
  EXPECT_LT(r.status, 128) << what << "\n" << r.err;
}

TEST(SylvoRobustness, TruncatedAndCorruptedInputs) {
  ScratchDir dir;
  Bytes object = m_object();
  Bytes archive = build_archive({{"m.o", object}, {"a.o", defining_object("fa")}});
  std::vector<std::pair<std::string, Bytes>> cases;
  // A deep run (OBJTOOLS_FUZZ_ROUNDS) takes finer steps.
  using program_tests::fuzz_step;
  for (size_t cut = 0; cut < object.size(); cut += fuzz_step(11)) cases.push_back({"object cut at " + std::to_string(cut), Bytes(object.begin(), object.begin() + static_cast<long>(cut))});
  for (size_t cut = 8; cut < archive.size(); cut += fuzz_step(37)) cases.push_back({"archive cut at " + std::to_string(cut), Bytes(archive.begin(), archive.begin() + static_cast<long>(cut))});
  // Header fields set to extremes: offsets, counts and sizes beyond the file.
  for (size_t at : {0x20u, 0x24u, 0x2eu, 0x30u, 0x32u}) {
    Bytes bad = object;
    for (size_t i = 0; i < 2 && at + i < bad.size(); ++i) bad[at + i] = 0xff;
    cases.push_back({"object header byte " + std::to_string(at), bad});
  }
  for (size_t at = 52; at + 4 <= object.size(); at += fuzz_step(13)) {
    Bytes bad = object;
    bad[at] ^= 0xff;
    bad[at + 3] ^= 0x80;
    cases.push_back({"object byte " + std::to_string(at), bad});
  }
  // Member sizes that claim more than the archive holds.
  Bytes big = archive;
  for (size_t i = 0; i < 10; ++i) big[8 + 48 + i] = '9';
  cases.push_back({"member size too big", big});
  // Each run calls the program's entry in a forked copy of the test: the
  // start-up of a sanitized program costs more than reading a small file.
  // sylvo lists several cases a run; a run that fails is run again case by
  // case to name the damage.
  std::vector<std::string> names;
  for (size_t k = 0; k < cases.size(); ++k) names.push_back(dir.write("in" + std::to_string(k) + ".x", cases[k].second));
  const std::vector<std::vector<std::string>> listings = {{"-S"}, {"-f", "sysv", "--size-sort"}};
  constexpr size_t kCasesPerRun = 16;
  for (const std::vector<std::string> &options : listings) {
    for (size_t first = 0; first < cases.size(); first += kCasesPerRun) {
      const size_t end = std::min(cases.size(), first + kCasesPerRun);
      std::vector<std::string> args = options;
      args.insert(args.end(), names.begin() + static_cast<long>(first), names.begin() + static_cast<long>(end));
      RunResult r = run_entry(sylvo_main, args, dir.path(), "sylvo");
      if (orderly(r)) continue;
      bool named = false;
      for (size_t k = first; k < end; ++k) {
        std::vector<std::string> one = options;
        one.push_back(names[k]);
        RunResult alone = run_entry(sylvo_main, one, dir.path(), "sylvo");
        expect_orderly(alone, cases[k].first);
        named = named || !orderly(alone);
      }
      EXPECT_TRUE(named) << cases[first].first << " to " << cases[end - 1].first << " together\n" << r.err;
    }
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::string &what = cases[k].first;
    SCOPED_TRACE(what);
    expect_orderly(run_entry(hoddle_main, {"tv", names[k]}, dir.path(), "hoddle"), what);
    expect_orderly(run_entry(hoddle_main, {"p", names[k]}, dir.path(), "hoddle"), what);
  }
}

}  // namespace
