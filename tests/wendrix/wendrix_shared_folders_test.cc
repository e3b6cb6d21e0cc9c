// The copier's outputs in folders other users can write: another user's link at a new
// output (wendrix IN OUT, strip -o OUT) is replaced itself, and at a file edited in place
// (strip FILE) refused by name with nothing changed unless it leads to that user's own file;
// another user's file there gives way to a file of the user
// running, or keeps its owner when strip edits it in place but never its write bits for group
// and others; the temporaries are reached only through descriptors; and a termination signal
// after the last rename (or between a section dump and the output) leaves the run a success.
#include "wendrix_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace wendrix_fixtures;

TEST(WendrixSharedFolders, OutputsBesideOtherUsersFiles) {
  ScratchDir dir;
  const Bytes object = m_object(64);
  dir.write("m.o", object);
  auto prepare = [object](const std::string &at) {
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char *>(object.data()),
                                               static_cast<std::streamsize>(object.size()));
  };
  auto running = [&](const std::string &program, std::vector<std::string> args) {
    return [&dir, program, args](const std::string &out, const std::vector<std::string> &env) {
      std::vector<std::string> a = output_tests::with_output(args, out);
      return program_tests::run_program(program, a, dir.path(), "", env);
    };
  };
  const Bytes library = ef::build_archive({{"m.o", object}});
  auto prepare_archive = [library](const std::string &at) {
    std::ofstream(at, std::ios::binary).write(reinterpret_cast<const char *>(library.data()),
                                               static_cast<std::streamsize>(library.size()));
  };
  const std::string strip = STRIP_PATH;
  const std::vector<output_tests::Writer> writers = {
      {"wendrix IN OUT", running(WENDRIX_PATH, {"m.o", "@"}), prepare, false, false, false, 1},
      {"wendrix --strip-all FILE", running(WENDRIX_PATH, {"--strip-all", "@"}), prepare, true, true, false, 1},
      {"strip -o OUT", running(strip, {"-o", "@", "m.o"}), prepare, false, false, false, 1},
      {"strip FILE", running(strip, {"@"}), prepare, true, true, false, 1},
      {"strip -p FILE", running(strip, {"-p", "@"}), prepare, true, true, false, 1},
      {"strip ARCHIVE", running(strip, {"@"}), prepare_archive, true, true, false, 1},
      {"wendrix ARCHIVE", running(WENDRIX_PATH, {"@"}), prepare_archive, true, true, false, 1},
      {"wendrix -R .comment FILE", running(WENDRIX_PATH, {"-R", ".comment", "@"}), prepare, true, true, false, 1},
      {"wendrix --dump-section", running(WENDRIX_PATH, {"--dump-section", ".data=d.bin", "m.o", "@"}), prepare,
       false, false, false, 2},
  };
  output_tests::check_shared_folder_rules(dir.path(), writers);
}

// A signal between the renames of a copy's outputs: the dump and the copy are both new.
TEST(WendrixSharedFolders, OutputsOfOneCopyArePutInPlaceTogether) {
  ScratchDir dir;
  dir.write("m.o", m_object(64));
  dir.write("out.o", std::string("old copy"));
  dir.write("d.bin", std::string("old dump"));
  RunResult r = program_tests::run_program(WENDRIX_PATH, {"--dump-section", ".data=d.bin", "m.o", "out.o"}, dir.path(),
                                           "wendrix", output_tests::with_shim({"OUTPUT_SHIM_SIGNAL=1"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(output_tests::file_text(dir.path() + "/d.bin"), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(output_tests::file_text(dir.path() + "/out.o").rfind("\x7f" "ELF", 0), 0u);
}

// The target and architecture matrix probes each target through a temporary in the temporary
// folder, a folder anyone may write: it is reached only through its descriptor and removed.
TEST(WendrixSharedFolders, TheMatrixProbeUsesItsTemporaryThroughItsDescriptor) {
  ScratchDir dir;
  const std::string log = dir.path() + "/calls.log";
  std::filesystem::create_directory(dir.path() + "/tmp");
  RunResult r = program_tests::run_program(WENDRIX_PATH, {"--info"}, dir.path(), "wendrix",
                                           output_tests::with_shim({"OUTPUT_SHIM_LOG=" + log, "TMPDIR=" + dir.path() + "/tmp"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("elf64-littleriscv"), std::string::npos);
  EXPECT_EQ(output_tests::file_text(log), "");
  EXPECT_EQ(output_tests::entries_of(dir.path() + "/tmp"), std::vector<std::string>{});
}

}  // namespace
