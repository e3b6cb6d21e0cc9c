// A link that takes a damaged archive whole must fail naming the archive and the member it
// cannot read: the walk stops there, and the members from there on would otherwise be left
// out of the output while the link ends with status 0.
#include <string>

#include "damaged_archive_fixture.h"
#include "zelk_support.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using zelk_tests::zelk;

TEST(ZelkDamagedArchives, WholeArchiveNamesTheMemberItCannotRead) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  for (const damaged_archives::Case &c : damaged_archives::cases("d.a")) {
    // A damaged index or long-name table leaves no archive to take whole; the file is then
    // refused as unrecognized, which the other tests cover.
    if (c.message.find("file format not recognized") != std::string::npos) continue;
    SCOPED_TRACE(c.what);
    dir.write("d.a", std::string(c.image.begin(), c.image.end()));
    RunResult r = zelk(dir, {"-m", "elf64lriscv", "-e", "0", "-o", "out", "--whole-archive", "d.a"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("zelk: " + c.message + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(zelk_tests::exists(dir.path() + "/out"));
  }
}

}  // namespace
