// The header editor in folders other users can write: another user's link at a file's name is
// refused by name and nothing is changed, a link of the folder's owner is followed; an archive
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

}  // namespace
