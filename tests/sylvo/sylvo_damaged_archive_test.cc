// Reading a damaged archive: sylvo, quirnel and yorrick must not end a listing at a member
// they cannot read as if the archive ended there. Each names the archive and the member (or
// the member's header offset where the header gives no name) and ends with a status that
// is not 0; the members before the damage are still shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "damaged_archive_fixture.h"
#include "program_runner.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;

struct Reader {
  std::string program;
  std::string path;
  std::vector<std::string> options;
  std::string first_member_shown;  // what the listing shows of a.o, the member before the damage
};

const std::vector<Reader> &readers() {
  static const std::vector<Reader> all = {
      {"sylvo", SYLVO_PATH, {}, "T fa\n"},
      {"quirnel", QUIRNEL_PATH, {"-h"}, "a.o:     file format elf64-littleriscv\n"},
      {"yorrick", YORRICK_PATH, {"-h"}, "\nFile: d.a(a.o)\n"},
  };
  return all;
}

TEST(DamagedArchiveReads, NameTheMemberAndFail) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  for (const Reader &reader : readers()) {
    std::vector<std::string> args = reader.options;
    args.push_back("d.a");
    dir.write("d.a", damaged_archives::whole_archive());
    RunResult whole = program_tests::run_program(reader.path, args, dir.path(), reader.program);
    EXPECT_EQ(whole.err, "") << reader.program;
    EXPECT_EQ(whole.status, 0) << reader.program;
    for (const damaged_archives::Case &c : damaged_archives::cases("d.a")) {
      SCOPED_TRACE(c.what + ": " + reader.program);
      dir.write("d.a", c.image);
      RunResult r = program_tests::run_program(reader.path, args, dir.path(), reader.program);
      if (reader.program == "yorrick") {
        // Its own reader reads no index for -h: an index it does not use leaves the display
        // whole.
        EXPECT_EQ(r.err, c.yorrick_err);
        if (c.yorrick_err.empty()) {
          EXPECT_EQ(r.out, whole.out);
          EXPECT_EQ(r.status, 0);
          continue;
        }
      } else {
        EXPECT_EQ(r.err, reader.program + ": " + c.message + "\n");
      }
      EXPECT_NE(r.status, 0);
      // Members before the damage are shown, unless the archive is not one at all.
      if (c.message.find("not recognized") == std::string::npos)
        EXPECT_NE(r.out.find(reader.first_member_shown), std::string::npos) << r.out;
    }
  }
}

// A member that is no object is reported and the others are listed; the archive counts as
// listed, so only the files that could not be listed count in the status.
TEST(DamagedArchiveReads, SylvoReportsAMemberItCannotList) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  elf_fixture::Bytes broken = damaged_archives::defining_object("fb");
  broken[4] = 9;  // no ELF class
  dir.write("d.a", elf_fixture::build_archive({{"a.o", damaged_archives::defining_object("fa")},
                                               {"b.o", broken},
                                               {"c.o", damaged_archives::defining_object("fc")}}));
  dir.write("e.a", elf_fixture::build_archive({{"b.o", broken}, {"x.o", broken}}));
  RunResult r = program_tests::run_program(SYLVO_PATH, {"d.a"}, dir.path(), "sylvo");
  EXPECT_EQ(r.out, "\na.o:\n0000000000000000 T fa\n\nc.o:\n0000000000000000 T fc\n");
  EXPECT_EQ(r.err, "sylvo: d.a(b.o): file format not recognized\n");
  EXPECT_EQ(r.status, 0);
  r = program_tests::run_program(SYLVO_PATH, {"d.a", "e.a", "nosuch.o"}, dir.path(), "sylvo");
  EXPECT_EQ(r.err,
            "sylvo: d.a(b.o): file format not recognized\nsylvo: e.a(b.o): file format not recognized\n"
            "sylvo: e.a(x.o): file format not recognized\nsylvo: 'nosuch.o': No such file\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
