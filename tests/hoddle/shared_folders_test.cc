// The archiver's archives in folders other users can write: another user's link at the
// archive's name is refused by name and nothing is changed unless it leads to that user's own
// file; a new archive is a file of the user running, one that r, q or pemmick edits keeps
// its owner but never the write bits of group and others; the temporary is reached only
// through descriptors; and a termination signal after the rename leaves the run a success.
#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "output_cases.h"
#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
namespace af = archive_fixtures;

// What puts the archive every case edits (one member, a.o) at a name.
auto archive_writer() {
  const af::Bytes image = af::build_archive({{"a.o", af::defining_object("fa")}});
  return [image](const std::string &at) {
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char *>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
  };
}

TEST(HoddleSharedFolders, ArchivesBesideOtherUsersFiles) {
  ScratchDir dir;
  dir.write("m.o", af::m_object());
  const auto prepare = archive_writer();
  const std::string pemmick = (std::filesystem::path(HODDLE_PATH).parent_path() / "pemmick").string();
  auto running = [&](const std::string &program, std::vector<std::string> args) {
    return [&dir, program, args](const std::string &out, const std::vector<std::string> &env) {
      std::vector<std::string> a = output_tests::with_output(args, out);
      return program_tests::run_program(program, a, dir.path(), "", env);
    };
  };
  const std::vector<output_tests::Writer> writers = {
      {"hoddle r", running(HODDLE_PATH, {"r", "@", "m.o"}), prepare, true, true, false, 1},
      {"hoddle q", running(HODDLE_PATH, {"q", "@", "m.o"}), prepare, true, true, false, 1},
      {"hoddle d", running(HODDLE_PATH, {"d", "@", "a.o"}), prepare, true, true, false, 1},
      {"pemmick", running(pemmick, {"@"}), prepare, true, true, false, 1},
  };
  output_tests::check_shared_folder_rules(dir.path(), writers);
}

#ifdef OUTPUT_SHIM_PATH
// A script that OPENs an archive and SAVEs it edits the archive its check found, in the folder
// that check reached: another user who swaps their link to their own folder with their link to
// a folder of root's at the moment the archive is looked at or opened gets nothing of root's.
TEST(HoddleSharedFolders, AScriptSavesWhereItsOpenWasChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
  ScratchDir dir;
  dir.write("m.o", af::m_object());
  const auto prepare = archive_writer();
  auto scripted = [&dir](const std::string &out, const std::vector<std::string> &env) {
    dir.write("save.mri", "OPEN " + out + "\nADDMOD m.o\nSAVE\nEND\n");
    return program_tests::run_program_with_input(HODDLE_PATH, {"-M"}, dir.path(),
                                                 {program_tests::StdinSource::kFile, dir.path() + "/save.mri"},
                                                 "", env);
  };
  output_tests::check_checked_folder_races(dir.path(), {"hoddle MRI OPEN/SAVE", scripted, prepare, true, true, false, 1});
}
#endif

// "hoddle rc" of a name not taken makes a file of the user running with the mode of a new file.
TEST(HoddleSharedFolders, ANewArchiveIsTheRunningUsers) {
  ScratchDir dir;
  dir.write("m.o", af::m_object());
  ASSERT_EQ(mkdir((dir.path() + "/S").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir.path() + "/S").c_str(), 01777), 0);
  RunResult r = program_tests::run_program(HODDLE_PATH, {"rc", "S/new.a", "m.o"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st = output_tests::link_status(dir.path() + "/S/new.a");
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~output_tests::current_umask());
}

// Another user's link that names a file which is no archive: every command that rewrites the
// archive refuses the link by name before reading through it, so nothing says what the file
// it names holds.
TEST(HoddleSharedFolders, AForeignLinkIsRefusedBeforeItsFileIsRead) {
  ScratchDir dir;
  dir.write("m.o", af::m_object());
  dir.write("victim", "not an archive\n");
  ASSERT_EQ(chmod((dir.path() + "/victim").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir.path() + "/S").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir.path() + "/S").c_str(), 01777), 0);
  ASSERT_EQ(symlink("../victim", (dir.path() + "/S/out.a").c_str()), 0);
  ASSERT_EQ(lchown((dir.path() + "/S/out.a").c_str(), output_tests::kOtherUser, output_tests::kOtherUser), 0);
  const std::string pemmick = (std::filesystem::path(HODDLE_PATH).parent_path() / "pemmick").string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {HODDLE_PATH, {"rc", "S/out.a", "m.o"}}, {HODDLE_PATH, {"q", "S/out.a", "m.o"}},
      {HODDLE_PATH, {"d", "S/out.a", "m.o"}},  {HODDLE_PATH, {"m", "S/out.a", "m.o"}},
      {HODDLE_PATH, {"s", "S/out.a"}},         {pemmick, {"S/out.a"}},
  };
  for (const auto &[program, args] : runs) {
    SCOPED_TRACE(args[0]);
    RunResult r = program_tests::run_program(program, args, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("'S/out.a" + output_tests::kForeignLinkRefusal), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("not recognized"), std::string::npos) << r.err;
    EXPECT_EQ(output_tests::file_text(dir.path() + "/victim"), "not an archive\n");
  }
}

}  // namespace
