// Editing a damaged archive in place: strip, strip -g, wendrix and the archiver's updates
// must refuse an archive with a member they cannot read, name the archive and that member,
// end with status 1 and leave the file byte for byte as it was. Writing what could be read
// would drop the member and every one after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damaged_archive_fixture.h"
#include "program_runner.h"
#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;

struct Edit {
  std::string program;  // the message prefix: the program's name
  std::string path;
  std::vector<std::string> before, after;  // arguments around the archive's name
};

const std::vector<Edit> &edits() {
  static const std::vector<Edit> all = {
      {"strip", STRIP_PATH, {}, {}},
      {"strip", STRIP_PATH, {"-g"}, {}},
      {"wendrix", WENDRIX_PATH, {}, {}},
      {"hoddle", HODDLE_PATH, {"r"}, {"new.o"}},
      {"hoddle", HODDLE_PATH, {"d"}, {"a.o"}},
      {"hoddle", HODDLE_PATH, {"s"}, {}},
  };
  return all;
}

RunResult run_edit(const Edit &edit, const ScratchDir &dir) {
  std::vector<std::string> args = edit.before;
  args.push_back("d.a");
  args.insert(args.end(), edit.after.begin(), edit.after.end());
  return program_tests::run_program(edit.path, args, dir.path(), edit.program);
}

TEST(DamagedArchiveEdits, RefuseNamingTheMemberAndLeaveTheFile) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  dir.write("new.o", damaged_archives::defining_object("fnew"));
  // Undamaged, every edit goes through: the refusals below are the damage's.
  for (const Edit &edit : edits()) {
    SCOPED_TRACE(edit.program + " " + (edit.before.empty() ? "" : edit.before[0]));
    dir.write("d.a", damaged_archives::whole_archive());
    RunResult r = run_edit(edit, dir);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  for (const damaged_archives::Case &c : damaged_archives::cases("d.a")) {
    for (const Edit &edit : edits()) {
      SCOPED_TRACE(c.what + ": " + edit.program + " " + (edit.before.empty() ? "" : edit.before[0]));
      dir.write("d.a", c.image);
      RunResult r = run_edit(edit, dir);
      EXPECT_EQ(r.err, edit.program + ": " + c.message + "\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(read_file(dir.path() + "/d.a"), c.image);
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
}

}  // namespace
