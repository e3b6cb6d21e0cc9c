// cadwell run end to end: which header bytes each option changes, the match
// and class checks, archives, the usage and error texts, and damaged inputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf_fixture.h"
#include "mutate_fixtures.h"
#include "program_runner.h"

namespace {

namespace ef = elf_fixture;
using ef::Bytes;
using ef::ElfBuilder;
using ef::build_archive;
using ef::text_bytes;
using ef::words;
using program_tests::RunResult;
using program_tests::ScratchDir;
namespace mf = mutate_fixtures;

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes small_object(int bits, std::uint16_t type = ef::ET_REL) {
  ElfBuilder b(bits, type);
  unsigned text = b.add_section(".text", ef::SHT_PROGBITS, ef::SHF_ALLOC | ef::SHF_EXECINSTR, words({0x13, 0x8067}), 0, 4);
  b.add_symbol({"main", 0, 8, ef::STB_GLOBAL, ef::STT_FUNC, static_cast<std::uint16_t>(text)});
  return b.build();
}

// A 64-bit big-endian header of machine 243, type 1, followed by padding:
// only the header matters to the editor.
Bytes big_endian_header() {
  Bytes b(64 + 16, 0);
  const std::uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 2, 1, 0};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  b[16] = 0; b[17] = 1;      // e_type
  b[18] = 0; b[19] = 243;    // e_machine
  b[20] = 0; b[21] = 0; b[22] = 0; b[23] = 1;  // e_version
  return b;
}

class Cadwell : public ::testing::Test {
 protected:
  RunResult cadwell(const std::vector<std::string> &args) {
    return program_tests::run_program(CADWELL_PATH, args, dir_.path());
  }
  std::string path(const std::string &name) const { return dir_.path() + "/" + name; }
  ScratchDir dir_;
};

TEST_F(Cadwell, OsAbiChangesOnlyItsByte) {
  for (const char *name : {"Linux", "LINUX", "tolmer"}) {
    for (int bits : {32, 64}) {
      Bytes original = small_object(bits);
      dir_.write("m.o", original);
      RunResult r = cadwell({"--output-osabi", name, "m.o"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      Bytes edited = read_file(path("m.o"));
      Bytes expected = original;
      expected[7] = 3;
      EXPECT_EQ(edited, expected) << name;
    }
  }
}

TEST_F(Cadwell, MismatchedInputLeavesTheFile) {
  Bytes original = small_object(64);
  dir_.write("m.o", original);
  RunResult r = cadwell({"--input-type", "exec", "--output-osabi", "none", "m.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cadwell: Error: m.o: Unmatched e_type: 1 is not 2\n");
  EXPECT_EQ(read_file(path("m.o")), original);

  struct check_case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<check_case> cases = {
      {{"--input-mach", "x86-64", "--output-type", "dyn"}, "m.o: Unmatched e_machine: 243 is not 62"},
      {{"--input-osabi", "Linux", "--output-type", "dyn"}, "m.o: Unmatched EI_OSABI: 0 is not 3"},
      {{"--input-mach", "i386", "--output-type", "dyn"}, "m.o: Unmatched input EI_CLASS: 2 is not 1"},
  };
  for (const check_case &c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("m.o");
    RunResult m = cadwell(args);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "cadwell: Error: " + c.message + "\n");
    EXPECT_EQ(read_file(path("m.o")), original);
  }
}

TEST_F(Cadwell, UsageAndUnknownNames) {
  RunResult input_only = cadwell({"--input-mach", "i386", "m.o"});
  EXPECT_EQ(input_only.status, 1);
  EXPECT_EQ(input_only.out, "");
  EXPECT_EQ(input_only.err.rfind("Usage: cadwell <option(s)> elffile(s)\n Update the ELF header of ELF files\n", 0),
            0u);
  EXPECT_EQ(input_only.err.find("Report bugs"), std::string::npos);

  RunResult help = cadwell({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out,
            "Usage: cadwell <option(s)> elffile(s)\n"
            " Update the ELF header of ELF files\n"
            " The options are:\n"
            "  --input-mach <machine>      Set input machine type to <machine>\n"
            "  --output-mach <machine>     Set output machine type to <machine>\n"
            "  --input-type <type>         Set input file type to <type>\n"
            "  --output-type <type>        Set output file type to <type>\n"
            "  --input-osabi <osabi>       Set input OSABI to <osabi>\n"
            "  --output-osabi <osabi>      Set output OSABI to <osabi>\n"
            "  -h --help                   Display this information\n"
            "  -v --version                Display the version number of cadwell\n"
            "Report bugs to <bugs@tolmer.invalid>\n");
  // The letters act as the long names.
  RunResult letter = cadwell({"-h"});
  EXPECT_EQ(letter.out, help.out);
  EXPECT_EQ(letter.status, 0);
  RunResult version = cadwell({"--version"});
  EXPECT_NE(version.out.find(" cadwell "), std::string::npos) << version.out;
  EXPECT_EQ(version.status, 0);
  RunResult v = cadwell({"-v"});
  EXPECT_EQ(v.out, version.out);
  EXPECT_EQ(v.status, 0);

  struct unknown_case {
    std::vector<std::string> options;
    std::string message;
  };
  for (const unknown_case &c : {unknown_case{{"--output-mach", "riscv"}, "Unknown machine type: riscv"},
                                unknown_case{{"--output-type", "core"}, "Unknown type: core"},
                                unknown_case{{"--output-osabi", "Plan9"}, "Unknown OSABI: Plan9"}}) {
    std::vector<std::string> args = c.options;
    args.push_back("m.o");
    RunResult r = cadwell(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cadwell: Error: " + c.message + "\n");
  }
}

TEST_F(Cadwell, BigEndianHeadersAreWrittenBigEndian) {
  dir_.write("be.o", big_endian_header());
  RunResult r = cadwell({"--output-mach", "x86-64", "--output-type", "dyn", "be.o"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes edited = read_file(path("be.o"));
  EXPECT_EQ(edited[16], 0);
  EXPECT_EQ(edited[17], 3);
  EXPECT_EQ(edited[18], 0);
  EXPECT_EQ(edited[19], 62);
  // The machine already matches: the type is still set.
  RunResult again = cadwell({"--output-mach", "x86-64", "--output-type", "exec", "be.o"});
  ASSERT_EQ(again.status, 0) << again.err;
  Bytes second = read_file(path("be.o"));
  EXPECT_EQ(second[17], 2);
  Bytes expected = big_endian_header();
  expected[17] = 2;
  expected[19] = 62;
  EXPECT_EQ(second, expected);
  // An input machine that matches lets the edit through.
  RunResult matched = cadwell({"--input-mach", "x86-64", "--output-osabi", "Linux", "be.o"});
  ASSERT_EQ(matched.status, 0) << matched.err;
  expected[7] = 3;
  EXPECT_EQ(read_file(path("be.o")), expected);
}

TEST_F(Cadwell, OutputClassCheck) {
  Bytes original = small_object(32);
  dir_.write("m32.o", original);
  RunResult r = cadwell({"--output-mach", "l1om", "m32.o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cadwell: Error: m32.o: Unmatched output EI_CLASS: 1 is not 2\n");
  EXPECT_EQ(read_file(path("m32.o")), original);
}

TEST_F(Cadwell, EachFileDerivesItsOwnClass) {
  // Without --input-mach each file's own machine decides: an i386 header of
  // class 1 and a 64-bit file both pass in one run.
  Bytes i386 = small_object(32);
  i386[18] = 3;
  i386[19] = 0;
  dir_.write("a.o", i386);
  dir_.write("b.o", small_object(64));
  RunResult r = cadwell({"--output-osabi", "Linux", "a.o", "b.o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("a.o"))[7], 3);
  EXPECT_EQ(read_file(path("b.o"))[7], 3);
}

// Every member of an archive takes its edit, or none does: a later member that
// is damaged or refused leaves the archive byte for byte as it was, with no
// temporary file left beside it.
TEST_F(Cadwell, ArchiveEditIsAllOrNothing) {
  Bytes object = small_object(64);
  Bytes image = build_archive({{"a.o", object}, {"b.o", small_object(64)}});
  dir_.write("lib.a", image);
  RunResult ok = cadwell({"--output-osabi", "Linux", "lib.a"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  Bytes expected = image;
  // Each member's data follows one 60-byte header; the first follows the magic.
  expected[8 + 60 + 7] = 3;
  expected[8 + 60 + object.size() + (object.size() & 1) + 60 + 7] = 3;
  EXPECT_EQ(read_file(path("lib.a")), expected);

  Bytes other_osabi = small_object(64);
  other_osabi[7] = 9;
  struct failing_case {
    Bytes second;
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<failing_case> cases = {
      {text_bytes("just some text here\n"), {"--output-osabi", "Linux"},
       "lib.a(second): Failed to read ELF header"},
      {Bytes(object.begin(), object.begin() + 30), {"--output-osabi", "Linux"},
       "lib.a(second): Failed to read ELF header"},
      {small_object(64, ef::ET_EXEC), {"--input-type", "rel", "--output-type", "dyn"},
       "lib.a(second): Unmatched e_type: 2 is not 1"},
      {other_osabi, {"--input-osabi", "none", "--output-osabi", "Linux"},
       "lib.a(second): Unmatched EI_OSABI: 9 is not 0"},
  };
  for (const failing_case &c : cases) {
    Bytes two = build_archive({{"first.o", object}, {"second", c.second}});
    dir_.write("lib.a", two);
    std::vector<std::string> args = c.options;
    args.push_back("lib.a");
    RunResult r = cadwell(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "cadwell: Error: " + c.message + "\n");
    EXPECT_EQ(read_file(path("lib.a")), two) << c.message;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"lib.a"}) << c.message;
  }
}

TEST_F(Cadwell, AShortMemberNeverBorrowsTheNextMembersBytes) {
  Bytes object = small_object(64);
  Bytes head(object.begin(), object.begin() + 20);
  Bytes image = build_archive({{"short.o", head}, {"m.o", object}});
  dir_.write("lib.a", image);
  RunResult r = cadwell({"--output-osabi", "Linux", "lib.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cadwell: Error: lib.a(short.o): Failed to read ELF header\n");
  Bytes edited = read_file(path("lib.a"));
  EXPECT_EQ(edited.size(), image.size());
  EXPECT_EQ(Bytes(edited.begin(), edited.begin() + 8 + 60 + 20), Bytes(image.begin(), image.begin() + 8 + 60 + 20));
}

// A thin archive's member header names a file beside the archive; that file
// is edited, and a member that names a directory is refused, which leaves
// every member unedited.
TEST_F(Cadwell, ThinArchiveMembersAreEditedInTheirOwnFiles) {
  auto thin_header = [](const std::string &name, std::size_t size) {
    std::string h = name + "/";
    h.resize(16, ' ');
    h += "0           0     0     100644  " + std::to_string(size);
    h.resize(58, ' ');
    return h + "`\n";
  };
  Bytes object = small_object(32);
  dir_.write("m.o", object);
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  std::string image = "!<thin>\n" + thin_header("m.o", object.size()) + thin_header("sub", 100);
  dir_.write("thin.a", image);
  RunResult r = cadwell({"--output-osabi", "Linux", "thin.a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cadwell: Error: 'sub' is not an ordinary file\n");
  EXPECT_EQ(read_file(path("m.o")), object);
  Bytes unchanged = read_file(path("thin.a"));
  EXPECT_EQ(std::string(unchanged.begin(), unchanged.end()), image);

  std::string good = "!<thin>\n" + thin_header("m.o", object.size());
  dir_.write("thin.a", good);
  RunResult ok = cadwell({"--output-osabi", "Linux", "thin.a"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  Bytes expected = object;
  expected[7] = 3;
  EXPECT_EQ(read_file(path("m.o")), expected);
}

// A thin archive's member that lies inside a normal archive it names is
// edited where it lies, in that archive; a nested archive that may be read but
// not written is named with the system's reason, and nothing is changed.
TEST_F(Cadwell, ThinMembersInsideANestedArchiveAreEditedThere) {
  Bytes object = small_object(32);
  Bytes nested = build_archive({{"i.o", object}});
  dir_.write("n.a", nested);
  // The member's header is at offset 8 of n.a, after the magic.
  auto header = [](std::string name, std::size_t size) {
    name.resize(16, ' ');
    std::string h = name + "0           0     0     100644  " + std::to_string(size);
    h.resize(58, ' ');
    return h + "`\n";
  };
  const std::string table = "n.a/\n";
  const std::string image = "!<thin>\n" + header("//", table.size() + 1) + table + "\n" + header("/0:8", object.size());
  dir_.write("thin.a", image);
  RunResult r = cadwell({"--output-osabi", "Linux", "thin.a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Bytes expected = nested;
  expected[8 + 60 + 7] = 3;
  EXPECT_EQ(read_file(path("n.a")), expected);
  Bytes thin = read_file(path("thin.a"));
  EXPECT_EQ(std::string(thin.begin(), thin.end()), image);

  dir_.write("n.a", nested);
  chmod(path("n.a").c_str(), 0444);
  // The thin archive itself is opened for update too: it may be written.
  chmod(path("thin.a").c_str(), 0666);
  chmod(dir_.path().c_str(), 0755);
  std::string program = CADWELL_PATH;
  std::vector<std::string> args = {"--output-osabi", "Linux", path("thin.a")};
  if (!program_tests::run_unprivileged(program, args)) GTEST_SKIP() << "root passes every permission check";
  RunResult refused = program_tests::run_program(program, args, dir_.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "cadwell: Error: Input file '" + path("n.a") +
                             "' could not be opened for update: Permission denied\n");
  EXPECT_EQ(read_file(path("n.a")), nested);
}

TEST_F(Cadwell, FileProblems) {
  dir_.write("tiny", std::string("abc"));
  struct file_case {
    std::string name;
    std::string message;
  };
  for (const file_case &c : {file_case{"nosuch", "'nosuch': No such file"},
                             file_case{".", "'.' is not an ordinary file"},
                             file_case{"tiny", "tiny: Failed to read file's magic number"},
                             // Its reads at offset 0 answer EIO: the system's reason is said.
                             file_case{"/proc/self/mem",
                                       "/proc/self/mem: Failed to read file's magic number: Input/output error"}}) {
    RunResult r = cadwell({"--output-type", "dyn", c.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cadwell: Error: " + c.message + "\n");
  }
}

// A file that may be read but not written: the message names it and gives the
// system's reason, and the file stays as it was.
TEST_F(Cadwell, UnwritableFileNamesTheReason) {
  Bytes original = small_object(64);
  std::string file = dir_.write("ro.o", original);
  chmod(file.c_str(), 0444);
  chmod(dir_.path().c_str(), 0755);
  std::string program = CADWELL_PATH;
  std::vector<std::string> args = {"--output-type", "dyn", file};
  if (!program_tests::run_unprivileged(program, args)) GTEST_SKIP() << "root passes every permission check";
  RunResult r = program_tests::run_program(program, args, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cadwell: Error: Input file '" + file +
                       "' could not be opened for update: Permission denied\n");
  EXPECT_EQ(read_file(file), original);
}

// Damaged inputs: each run ends with 0 or 1, without a sanitizer report.
TEST_F(Cadwell, DamagedInputs) {
  program_tests::DamagedInputRuns damaged_runs;
  mf::sample inner = mf::archive("inner", {{"i.o", mf::relocatable(false, false).image, {"sig"}}},
                                 mf::index_kind::sysv, false);
  std::vector<mf::sample> samples = {
      mf::relocatable(true, false), mf::relocatable(false, true), mf::shared_object(true, false),
      mf::executable(false, true), mf::core(true),
      mf::archive("ar", {{"a.o", mf::relocatable(false, false).image, {"sig"}}, {"nested.a", inner.image, {}}},
                  mf::index_kind::sysv, false)};
  size_t runs = 0;
  for (const mf::sample &s : samples) {
    size_t index = 0;
    auto run = [&](const std::vector<std::uint8_t> &image, const std::string &what) {
      if (index++ % 211 != 0) return;
      dir_.write("d.o", image);
      RunResult r = cadwell({"--output-mach", "x86-64", "--output-osabi", "Linux", "d.o"});
      ++runs;
      EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": " << r.status << "\n" << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what;
    };
    mf::field_mutants(s, run);
    mf::truncation_mutants(s, run);
  }
  EXPECT_GT(runs, 20u);
}

}  // namespace

// A header write the system takes only in part (here a file-size limit that
// cuts it): the bytes it took are put back, so the file keeps its whole old
// header and the run fails with the system's reason. A thin archive's members
// are files of their own: a later member's failed write puts back the headers
// written before it, so the edit leaves all of them as they were.
TEST_F(Cadwell, AShortHeaderWriteLeavesEveryFileAsItWas) {
  auto limited = [&](const std::string &limit, const std::string &file) {
    return program_tests::run_program("/usr/bin/prlimit",
                                      {"--fsize=" + limit, CADWELL_PATH, "--output-osabi", "Linux", "--output-type",
                                       "dyn", file},
                                      dir_.path());
  };
  for (int bits : {32, 64}) {
    SCOPED_TRACE(bits);
    Bytes original = small_object(bits);
    dir_.write("m.o", original);
    RunResult r = limited("16", "m.o");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cadwell: Error: m.o: Failed to update ELF header: File too large\n");
    EXPECT_EQ(read_file(path("m.o")), original);
  }

  // The first member lies at the start of its own file, below the limit; the
  // second inside an archive, past it.
  auto header = [](std::string name, std::size_t size) {
    name.resize(16, ' ');
    std::string h = name + "0           0     0     100644  " + std::to_string(size);
    h.resize(58, ' ');
    return h + "`\n";
  };
  Bytes object = small_object(64);
  Bytes nested = build_archive({{"i.o", object}});
  dir_.write("m.o", object);
  dir_.write("n.a", nested);
  const std::string table = "m.o/\nn.a/\n";
  const std::string image = "!<thin>\n" + header("//", table.size()) + table + header("/0", object.size()) +
                            header("/5:8", object.size());
  dir_.write("thin.a", image);
  RunResult r = limited("100", "thin.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Failed to update ELF header: File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(path("m.o")), object);
  EXPECT_EQ(read_file(path("n.a")), nested);
  Bytes thin = read_file(path("thin.a"));
  EXPECT_EQ(std::string(thin.begin(), thin.end()), image);
  // Without the limit the same edit changes both members.
  RunResult ok = cadwell({"--output-osabi", "Linux", "--output-type", "dyn", "thin.a"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_file(path("m.o"))[7], 3);
  EXPECT_EQ(read_file(path("n.a"))[8 + 60 + 7], 3);

  // An archive's members are edited in a copy beside it, which the limit
  // stops before any member is reached.
  Bytes lib = build_archive({{"a.o", object}});
  dir_.write("lib.a", lib);
  r = limited("16", "lib.a");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "cadwell: Error: lib.a: Failed to copy the archive: File too large\n");
  EXPECT_EQ(read_file(path("lib.a")), lib);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"lib.a", "m.o", "n.a", "thin.a"}));
}

// A thin archive's edit keeps a descriptor of every member file it wrote, to
// put its header back should a later one fail: more members than the soft
// limit on open descriptors allows are still edited, all of them, when the
// hard limit leaves the room.
TEST_F(Cadwell, AThinArchiveWithMoreMembersThanTheSoftDescriptorLimit) {
  const int members = 80;
  Bytes object = small_object(64);
  std::string image = "!<thin>\n";
  for (int i = 0; i < members; ++i) {
    const std::string name = "m" + std::to_string(i) + ".o";
    dir_.write(name, object);
    std::string h = name + "/";
    h.resize(16, ' ');
    h += "0           0     0     100644  " + std::to_string(object.size());
    h.resize(58, ' ');
    image += h + "`\n";
  }
  dir_.write("thin.a", image);
  RunResult r = program_tests::run_program("/usr/bin/prlimit",
                                           {"--nofile=32:4096", CADWELL_PATH, "--output-osabi", "Linux", "thin.a"},
                                           dir_.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < members; ++i) EXPECT_EQ(read_file(path("m" + std::to_string(i) + ".o"))[7], 3) << i;

  // With the hard limit as low, the first member that cannot be kept (or,
  // one descriptor earlier, opened through the folder its check holds) ends
  // the edit, said once; every member keeps its header.
  for (int i = 0; i < members; ++i) dir_.write("m" + std::to_string(i) + ".o", object);
  r = program_tests::run_program("/usr/bin/prlimit",
                                 {"--nofile=32:32", CADWELL_PATH, "--output-osabi", "Linux", "thin.a"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
  for (int i = 0; i < members; ++i) EXPECT_EQ(read_file(path("m" + std::to_string(i) + ".o")), object) << i;
}
