// yorrick on damaged files: cut short, bytes flipped, counts and sizes made
// huge, chains looped. Every run must end with a message and status 0 or 1,
// never a hang, a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_runner.h"
#include "program_runner.h"
#include "yorrick.h"
#include "yorrick_fixtures.h"

namespace {

using program_tests::RunResult;
using program_tests::ScratchDir;
using namespace yorrick_fixtures;

const std::vector<std::string> kEveryDisplay = {"-h", "-S", "-g", "-l", "-d", "-s", "--dyn-syms", "-V", "-I"};
const std::vector<std::string> kOtherForms = {"-t", "-W", "-s", "-D", "-I", "-L"};

void set_le(Bytes& b, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Runs both option sets over the files, a batch at a time, and checks that
// each run ended normally. Each run calls the program's entry in a forked
// copy of the test rather than start the program.
void expect_clean_runs(const ScratchDir& dir, const std::vector<std::string>& files, const std::string& what) {
  constexpr std::size_t kBatch = 40;
  for (const auto* options : {&kEveryDisplay, &kOtherForms}) {
    for (std::size_t first = 0; first < files.size(); first += kBatch) {
      std::vector<std::string> args = *options;
      for (std::size_t i = first; i < files.size() && i < first + kBatch; ++i) args.push_back(files[i]);
      RunResult r = program_tests::run_entry(yorrick_main, args, dir.path(), "yorrick", {"LC_ALL=C"});
      EXPECT_TRUE(r.status == 0 || r.status == 1)
          << what << ": status " << r.status << " for " << files[first] << "...\n"
          << r.err.substr(0, 4000);
    }
  }
}

struct Fixture {
  std::string name;
  Bytes bytes;
};

std::vector<Fixture> fixtures() {
  return {{"rel32", small_object(32)},
          {"rel64", small_object(64)},
          {"dyn", dynamic_executable()},
          {"gnu", [] {
             DynamicImage image;
             image.gnu_hash = true;
             return dynamic_executable(image);
           }()},
          {"syminfo", [] {
             DynamicImage image;
             image.syminfo = true;
             return dynamic_executable(image);
           }()},
          {"group", group_object()},
          {"verdef", verdef_object()},
          {"lib.a", build_archive({{"a.o", small_object(32)}, {"b.o", small_object(64)}}, {{"f", 0}, {"d", 1}})}};
}

TEST(YorrickHostile, CutShortAnywhere) {
  for (const Fixture& f : fixtures()) {
    ScratchDir dir;
    std::vector<std::string> files;
    for (std::size_t length = 0; length < f.bytes.size(); length += program_tests::fuzz_step(length < 80 ? 3 : 29)) {
      const std::string name = "cut" + std::to_string(length);
      dir.write(name, Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
      files.push_back(name);
    }
    expect_clean_runs(dir, files, f.name + " cut short");
  }
}

// One test a fixture, so that the fixtures' runs can go side by side.
class YorrickHostileFlips : public ::testing::TestWithParam<std::size_t> {};

TEST_P(YorrickHostileFlips, BytesFlipped) {
  const Fixture f = fixtures().at(GetParam());
  ScratchDir dir;
  std::vector<std::string> files;
  // A deep run (OBJTOOLS_FUZZ_ROUNDS) visits every byte and adds random values.
  program_tests::FuzzRandom random(f.bytes.size());
  for (std::size_t at = 0; at < f.bytes.size(); at += at < 64 ? 1 : program_tests::fuzz_step(5)) {
    std::vector<std::uint8_t> values = {0xff, static_cast<std::uint8_t>(f.bytes[at] ^ 0x41)};
    for (int round = 1; round < program_tests::fuzz_rounds(); ++round)
      values.push_back(static_cast<std::uint8_t>(random.next()));
    for (std::uint8_t value : values) {
      Bytes damaged = f.bytes;
      damaged[at] = value;
      const std::string name = "flip" + std::to_string(at) + "_" + std::to_string(value);
      dir.write(name, damaged);
      files.push_back(name);
    }
  }
  expect_clean_runs(dir, files, f.name + " with a byte flipped");
}

INSTANTIATE_TEST_SUITE_P(EachFixture, YorrickHostileFlips, ::testing::Range<std::size_t>(0, fixtures().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = fixtures().at(info.param).name;
                           for (char& c : name)
                             if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
                           return name;
                         });

// The ELF64 file header of dynamic_executable: e_phoff 32, e_shoff 40,
// e_phentsize 54, e_phnum 56, e_shentsize 58, e_shnum 60, e_shstrndx 62.
TEST(YorrickHostile, HugeCountsAndSizes) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  const Bytes base = dynamic_executable();
  struct Patch {
    const char* what;
    std::size_t at;
    std::uint64_t value;
    int width;
  } patches[] = {
      {"phnum", 56, 0xffff, 2},     {"shnum", 60, 0xfffe, 2},          {"phoff", 32, ~0ULL, 8},
      {"shoff", 40, ~0ULL - 10, 8}, {"shentsize", 58, 0xffff, 2},       {"phentsize", 54, 0xffff, 2},
      {"hash nbucket", 0x210, 0xffffffff, 4}, {"hash nchain", 0x214, 0x3fffffff, 4},
      {"hash bucket", 0x218, 0xffffffff, 4},  {"syment", 0x2d8 + 0x58, 0xffffffff, 8},
      {"strsz", 0x2d8 + 0x48, ~0ULL, 8},      {"verneed next", 0x2a8 + 12, 0xfffffff0, 4},
      {"verneed aux", 0x2a8 + 8, 0x7fffffff, 4}, {"versym address", 0x2d8 + 0x88, 0xfffffffffff0, 8},
  };
  std::vector<std::string> files;
  for (const Patch& p : patches) {
    Bytes damaged = base;
    set_le(damaged, p.at, p.value, p.width);
    dir.write(p.what, damaged);
    files.push_back(p.what);
  }
  expect_clean_runs(dir, files, "huge values");

  // A .hash chain that loops is reported and ends.
  DynamicImage looping;
  looping.hash_chains = {0, 2, 1};
  dir.write("loop", dynamic_executable(looping));
  RunResult r = program_tests::run_program(YORRICK_PATH, {"-I", "-D", "-s", "loop"}, dir.path(), "yorrick");
  EXPECT_EQ(r.err, "yorrick: Error: histogram chain is corrupt\n");
  EXPECT_EQ(r.status, 1);
}

TEST(YorrickHostile, ArchivesThatLie) {
  program_tests::DamagedInputRuns damaged_runs;
  ScratchDir dir;
  Bytes a = build_archive({{"a.o", small_object(32)}, {"b.o", small_object(32)}}, {{"f", 0}, {"g", 1}});
  std::vector<std::string> files;
  auto variant = [&](const std::string& name, std::size_t at, const std::string& text) {
    Bytes damaged = a;
    for (std::size_t i = 0; i < text.size(); ++i) damaged[at + i] = static_cast<std::uint8_t>(text[i]);
    dir.write(name, damaged);
    files.push_back(name);
  };
  // The index member's header is at 8 (size field at 8 + 48), the index count at 68,
  // the first offset at 72; the first member's header follows at 8 + 60 + 16 = 84.
  variant("index-size", 56, "9999999999");
  variant("index-count", 68, "\x7f\xff\xff\xff");
  variant("index-offset", 72, "\x7f\xff\xff\x00");
  variant("member-size", 84 + 48, "9999999999");
  variant("member-size-negative", 84 + 48, "-5        ");
  variant("member-magic", 84 + 58, "xx");
  variant("long-name", 84, "/99999          ");
  expect_clean_runs(dir, files, "lying archives");
  for (const std::string& f : files) {
    RunResult r = program_tests::run_program(YORRICK_PATH, {"-c", f}, dir.path(), "yorrick");
    EXPECT_TRUE(r.status == 0 || r.status == 1) << f << ": " << r.err;
  }
}

}  // namespace
