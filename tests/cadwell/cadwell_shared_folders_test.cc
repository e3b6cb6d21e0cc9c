// The header editor in folders other users can write: another user's link at a file's name is
// refused by name and nothing is changed unless it leads to that user's own file; an archive
// it edits keeps its owner but never the write bits of group and others; the archive's copy
// is reached only through descriptors; and a termination signal after the rename leaves the
// run a success.
#include <gtest/gtest.h>

#include "elf_fixture.h"
#include "output_cases.h"
#include "program_runner.h"

namespace {

namespace ef = elf_fixture;

TEST(CadwellSharedFolders, ArchivesBesideOtherUsersFiles) {
  program_tests::ScratchDir dir;
  ef::ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, ef::words({0x13, 0x8067}), 0, 4);
  const ef::Bytes image = ef::build_archive({{"a.o", b.build()}});
  auto prepare = [image](const std::string &at) {
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char *>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
  };
  auto editing = [&dir](const std::string &out, const std::vector<std::string> &env) {
    return program_tests::run_program(CADWELL_PATH, {"--output-osabi", "FreeBSD", out}, dir.path(), "cadwell", env);
  };
  output_tests::check_shared_folder_rules(dir.path(), {{"cadwell", editing, prepare, true, true, false, 1}});
}

#ifdef OUTPUT_SHIM_PATH
// Another user swaps their link to their own folder with their link to a folder of root's just
// before the header editor looks at the file it names (or only while it opens it): the edit goes
// through the folder the check reached, so root's file keeps every byte, plain or an archive.
TEST(CadwellSharedFolders, TheFolderCheckedIsTheFolderEdited) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
  program_tests::ScratchDir dir;
  ef::ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, ef::words({0x13, 0x8067}), 0, 4);
  const ef::Bytes object = b.build();
  const ef::Bytes image = ef::build_archive({{"a.o", object}});
  auto writing = [](const ef::Bytes &bytes) {
    return [bytes](const std::string &at) {
      std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    };
  };
  auto editing = [&dir](const std::string &out, const std::vector<std::string> &env) {
    return program_tests::run_program(CADWELL_PATH, {"--output-osabi", "FreeBSD", out}, dir.path(), "cadwell", env);
  };
  output_tests::check_checked_folder_races(dir.path(), {"cadwell FILE", editing, writing(object), true, true, false, 0});
  output_tests::check_checked_folder_races(dir.path(), {"cadwell ARCHIVE", editing, writing(image), true, true, false, 1});
}
#endif

// A plain file is edited in place where a link leads only when the link is the user's, root's
// or the owner's of the file it leads to: another user's link is refused by name and its file keeps every byte.
TEST(CadwellSharedFolders, AnotherUsersLinkToAPlainFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
  program_tests::ScratchDir dir;
  ef::ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, ef::words({0x13, 0x8067}), 0, 4);
  const std::string victim = dir.write("victim", b.build());
  const std::string before = output_tests::file_text(victim);
  ASSERT_EQ(mkdir((dir.path() + "/S").c_str(), 01777), 0);
  ASSERT_EQ(symlink("../victim", (dir.path() + "/S/m.o").c_str()), 0);
  ASSERT_EQ(lchown((dir.path() + "/S/m.o").c_str(), output_tests::kOtherUser, output_tests::kOtherUser), 0);
  program_tests::RunResult r =
      program_tests::run_program(CADWELL_PATH, {"--output-osabi", "FreeBSD", "S/m.o"}, dir.path(), "cadwell");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cadwell: Error: 'S/m.o" + output_tests::kForeignLinkRefusal + "\n");
  EXPECT_TRUE(output_tests::file_text(victim) == before);
}

// The look at a file and its open are one: another user who puts a link at the name right
// after the header editor looked at it (a hook at that moment) gets the refusal, and the file
// the link names keeps every byte. The same for a thin archive's member, looked at by the
// check of every member and opened again for the edit.
TEST(CadwellSharedFolders, ALinkPutAtTheNameAfterTheLookIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand for another user";
  ef::ElfBuilder b(64);
  b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, ef::words({0x13, 0x8067}), 0, 4);
  const ef::Bytes object = b.build();
  for (bool thin : {false, true}) {
    SCOPED_TRACE(thin ? "thin member" : "plain file");
    program_tests::ScratchDir dir;
    const std::string victim = dir.write("victim", object);
    const std::string before = output_tests::file_text(victim);
    ASSERT_EQ(mkdir((dir.path() + "/S").c_str(), 01777), 0);
    dir.write("S/m.o", object);
    if (thin) {
      // One member by its short name, the header as the archiver writes it.
      std::string header = "m.o/";
      header.resize(16, ' ');
      header += "0           0     0     100644  " + std::to_string(object.size());
      header.resize(58, ' ');
      dir.write("S/t.a", "!<thin>\n" + header + "`\n");
    }
    const std::string swap = "rm \"$NAMESHIM_MADE\" && ln -s ../victim \"$NAMESHIM_MADE\" && chown -h " +
                             std::to_string(output_tests::kOtherUser) + " \"$NAMESHIM_MADE\" && touch swapped";
    program_tests::RunResult r = program_tests::run_program(
        CADWELL_PATH, {"--output-osabi", "FreeBSD", thin ? "S/t.a" : "S/m.o"}, dir.path(), "cadwell",
        {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_LOOK_MATCH=m.o", "NAMESHIM_RUN=" + swap,
         "ASAN_OPTIONS=detect_leaks=1:exitcode=86:verify_asan_link_order=0"});
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/swapped")) << "the name was swapped";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cadwell: Error: 'S/m.o" + output_tests::kForeignLinkRefusal + "\n");
    EXPECT_TRUE(output_tests::file_text(victim) == before);
  }
}

}  // namespace
