// Damaged inputs: truncated and corrupted objects and archives must give a
// message and a status, never a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::kAsanExit;
using program_tests::kUbsanExit;
using program_tests::run_program;
using program_tests::RunResult;
using program_tests::ScratchDir;

std::string hoddle_path() { return (std::filesystem::path(SYLVO_PATH).parent_path() / "hoddle").string(); }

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
  for (size_t cut = 0; cut < object.size(); cut += 11) cases.push_back({"object cut at " + std::to_string(cut), Bytes(object.begin(), object.begin() + static_cast<long>(cut))});
  for (size_t cut = 8; cut < archive.size(); cut += 37) cases.push_back({"archive cut at " + std::to_string(cut), Bytes(archive.begin(), archive.begin() + static_cast<long>(cut))});
  // Header fields set to extremes: offsets, counts and sizes beyond the file.
  for (size_t at : {0x20u, 0x24u, 0x2eu, 0x30u, 0x32u}) {
    Bytes bad = object;
    for (size_t i = 0; i < 2 && at + i < bad.size(); ++i) bad[at + i] = 0xff;
    cases.push_back({"object header byte " + std::to_string(at), bad});
  }
  for (size_t at = 52; at + 4 <= object.size(); at += 13) {
    Bytes bad = object;
    bad[at] ^= 0xff;
    bad[at + 3] ^= 0x80;
    cases.push_back({"object byte " + std::to_string(at), bad});
  }
  // Member sizes that claim more than the archive holds.
  Bytes big = archive;
  for (size_t i = 0; i < 10; ++i) big[8 + 48 + i] = '9';
  cases.push_back({"member size too big", big});
  for (const auto &[what, bytes] : cases) {
    SCOPED_TRACE(what);
    dir.write("in.x", bytes);
    expect_orderly(run_program(SYLVO_PATH, {"-S", "in.x"}, dir.path()), what);
    expect_orderly(run_program(SYLVO_PATH, {"-f", "sysv", "--size-sort", "in.x"}, dir.path()), what);
    expect_orderly(run_program(hoddle_path(), {"tv", "in.x"}, dir.path()), what);
    expect_orderly(run_program(hoddle_path(), {"p", "in.x"}, dir.path()), what);
  }
}

}  // namespace
