// What the archiver takes from the files it holds: the size of the archive it
// opened (never asked again by name, where another run's rename may have put
// a new archive), and the files named to be stored, any number of them under
// a small limit of open descriptors.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sarnet/tool_startup.h>
#include <vexa/archive/archive.h>
#include <vexa/handle.h>

#include "archive_fixtures.h"
#include "entry_runner.h"
#include "hoddle.h"
#include "output_cases.h"
#include "program_runner.h"

namespace {

using namespace archive_fixtures;
using program_tests::RunResult;
using program_tests::ScratchDir;

// argv: the archive, and a complete archive of another size that is renamed
// over it once it is open, as a concurrent run's result would be. 0 when the
// archive opened is found complete, 1 when not, 2 and more when the steps
// before fail.
int complete_after_rename(int argc, char **argv) {
  start_object_tool(&argc, &argv, "hoddle");
  if (argc != 3) return 2;
  const char *refusal = nullptr;
  vexa *archive = open_ordinary_file(argv[1], nullptr, &refusal);
  if (!archive || !vexa_recognize_format(archive, VEXA_FORMAT_ARCHIVE)) return 3;
  vexa **link = &archive->first_member;
  for (vexa *m = vexa_next_archive_member(archive, nullptr); m; m = vexa_next_archive_member(archive, m)) {
    *link = m;
    link = &m->next_member;
  }
  *link = nullptr;
  if (std::rename(argv[2], argv[1]) != 0) return 4;
  return archive_is_complete(archive) ? 0 : 1;
}

TEST(ArchiveFiles, TheOpenedArchiveKeepsItsSizeWhenAnotherIsRenamedOverIt) {
  ScratchDir dir;
  dir.write("t.a", build_archive({{"a.o", defining_object("fa")}, {"b.o", defining_object("fb")}}));
  for (const char *other : {"small.a", "large.a"}) {
    SCOPED_TRACE(other);
    std::vector<Member> members = {{"c.o", defining_object("fc")}};
    if (std::string(other) == "large.a")
      for (const char *name : {"d.o", "e.o", "f.o"}) members.push_back({name, defining_object(name)});
    dir.write(other, build_archive(members));
    RunResult r = program_tests::run_entry(complete_after_rename, {"t.a", other}, dir.path(), "hoddle");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// Every named file is held until the archive is written; the library's
// open-file cache keeps them all open (up to half the descriptor limit),
// fewer when no descriptor is free,
// and reopens the rest for their bytes. Eight descriptors are the standard
// three, the archive, the temporary (its folder, the descriptor it was made
// with and the one the archive is written through) and room for a file at a
// time.
TEST(ArchiveFiles, ManyFilesAreStoredUnderASmallDescriptorLimit) {
  ScratchDir dir;
  std::string names, listing, index;
  for (int i = 0; i < 40; ++i) {
    std::string name = "m" + std::to_string(i) + ".o";
    dir.write(name, defining_object("f" + std::to_string(i)));
    names += " " + name;
    listing += name + "\n";
    index += "f" + std::to_string(i) + " in " + name + "\n";
  }
  dir.write("old.a", build_archive({{"m0.o", defining_object("f0")}}));
  const std::string hoddle = HODDLE_PATH;
  for (const char *archive : {"new.a", "old.a"}) {
    SCOPED_TRACE(archive);
    RunResult r = output_tests::shell_without_xfsz(dir.path(), "ulimit -n 8; exec " + program_tests::shell_word(hoddle) +
                                                                   " rcs " + archive + names);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RunResult t = program_tests::run_program(HODDLE_PATH, {"t", archive}, dir.path());
    EXPECT_EQ(t.out, listing);
    RunResult s = program_tests::run_program(
        (std::string(HODDLE_PATH).substr(0, std::string(HODDLE_PATH).rfind('/')) + "/sylvo"), {"-s", archive},
        dir.path());
    EXPECT_EQ(s.out.rfind("\nArchive index:\n" + index, 0), 0u) << s.out.substr(0, 200);
    EXPECT_EQ(output_tests::temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

// Each named file is read to recognise it, for the index and to copy it: the
// archiver holds every one open throughout (the descriptors allowing), so
// each is opened once however many there are, where past the cache's usual
// 64 files each was opened, checked and closed again for every reading.
TEST(ArchiveFiles, EachOfManyFilesIsOpenedOnce) {
  ScratchDir dir;
  std::vector<std::string> args = {"rcs", "new.a"};
  for (int i = 0; i < 150; ++i) {
    std::string name = "m" + std::to_string(i) + ".o";
    dir.write(name, defining_object("f" + std::to_string(i)));
    args.push_back(name);
  }
  const std::string log = dir.path() + "/opens.log";
  RunResult r = program_tests::run_program(HODDLE_PATH, args, dir.path(), "",
                                           {std::string("LD_PRELOAD=") + NAME_SHIM_PATH, "NAMESHIM_OPEN_LOG=" + log});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::FILE *f = std::fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::map<std::string, int> opens;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string name = text.substr(text.rfind('/') == std::string::npos ? 5 : text.rfind('/') + 1);
    if (name.size() > 3 && name[0] == 'm' && name.compare(name.size() - 2, 2, ".o") == 0) ++opens[name];
  }
  std::fclose(f);
  EXPECT_EQ(opens.size(), 150u);
  for (const auto &[name, count] : opens) EXPECT_EQ(count, 1) << name;
  RunResult t = program_tests::run_program(HODDLE_PATH, {"t", "new.a"}, dir.path());
  std::string listing;
  for (int i = 0; i < 150; ++i) listing += "m" + std::to_string(i) + ".o\n";
  EXPECT_EQ(t.out, listing);
}

}  // namespace
