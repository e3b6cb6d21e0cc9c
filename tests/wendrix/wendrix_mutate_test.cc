// strip on damaged files: the structured fixtures of the library's mutation
// tests (objects of both word sizes and byte orders with groups, notes,
// attributes, compressed sections and both relocation forms; a shared object;
// an executable; a core file; an archive with an index and a nested archive)
// are damaged field by field, pairwise, byte by byte and cut short, and a
// spread sample of the results is stripped. Each run must end with status 0
// or 1 without a signal, a sanitizer report or a hang; a failed run leaves
// the file as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "entry_runner.h"
#include "mutate_fixtures.h"
#include "wendrix_driver.h"
#include "wendrix_fixtures.h"

namespace {

using namespace wendrix_fixtures;
namespace mf = mutate_fixtures;

class StripMutate : public ::testing::Test {
 protected:
  // Runs strip on `budget` mutants spread evenly over all that `make` gives,
  // each through strip's entry in a forked copy of the test: the start-up of
  // the sanitized program would cost more than stripping a small file.
  void run_sample(const std::function<void(const mf::mutant_fn &)> &make, size_t budget,
                  const std::vector<std::string> &options, const std::string &file) {
    size_t total = 0;
    make([&](const std::vector<uint8_t> &, const std::string &) { total++; });
    size_t index = 0, picked = 0;
    make([&](const std::vector<uint8_t> &image, const std::string &what) {
      bool take = total != 0 && picked < budget && index == picked * total / budget;
      index++;
      if (!take) return;
      picked++;
      Bytes bytes(image.begin(), image.end());
      dir_.write(file, bytes);
      std::vector<std::string> args = options;
      args.push_back(file);
      program_tests::EntryOptions run;
      run.dir = dir_.path();
      run.argv0 = "strip";
      run.timeout_seconds = 30;
      // What a failed copy of a damaged file allocated and never freed is a leak report too.
      run.env = {"OBJTOOLS_CHECK_CHILD_LEAKS=1"};
      RunResult r = program_tests::run_entry(strip_program_main, args, run);
      ++runs_;
      EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n"
                                                  << r.err.substr(0, 2000);
      for (const char *bad : {"Sanitizer", "runtime error", "internal error"})
        EXPECT_EQ(r.err.find(bad), std::string::npos) << what << "\n" << r.err.substr(0, 2000);
      if (r.status == 1) EXPECT_EQ(read_file(dir_.path() + "/" + file), bytes) << what;
      EXPECT_EQ(temporaries_in(dir_.path()), std::vector<std::string>{}) << what;
    });
  }

  // A deep run (OBJTOOLS_FUZZ_ROUNDS) multiplies the budget and the random damage.
  void damage(const mf::sample &s, uint64_t seed, size_t budget, const std::string &file = "d.o",
              bool clean_strips = true) {
    const int rounds = program_tests::fuzz_rounds();
    budget *= static_cast<size_t>(rounds);
    // The undamaged file strips cleanly first.
    dir_.write(file, Bytes(s.image.begin(), s.image.end()));
    RunResult clean = program_tests::run_program(STRIP_PATH, {file}, dir_.path());
    if (clean_strips) EXPECT_EQ(clean.status, 0) << s.name << "\n" << clean.err;
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"-g"}, {"--strip-unneeded", "-R", ".data"}, {"--only-keep-debug"}};
    size_t k = 0;
    auto options = [&]() { return option_sets[k++ % option_sets.size()]; };
    run_sample([&](const mf::mutant_fn &f) { mf::field_mutants(s, f); }, budget / 2, options(), file);
    run_sample([&](const mf::mutant_fn &f) { mf::field_pair_mutants(s, seed, 400 * rounds, f); }, budget / 6,
               options(), file);
    run_sample([&](const mf::mutant_fn &f) { mf::random_byte_mutants(s, seed + 1, 600 * rounds, f); }, budget / 6,
               options(), file);
    run_sample([&](const mf::mutant_fn &f) { mf::truncation_mutants(s, f); }, budget / 6, options(), file);
    EXPECT_GT(runs_, budget / 2);
  }

  ScratchDir dir_;
  size_t runs_ = 0;
};

TEST_F(StripMutate, Relocatable64Little) { damage(mf::relocatable(true, false), 201, 120); }
TEST_F(StripMutate, Relocatable32Little) { damage(mf::relocatable(false, false), 202, 120); }
// A big-endian RISC-V file matches only a generic vector, which knows no
// architecture for it: its output cannot represent the machine, so even the
// undamaged file is refused (status 1, file untouched).
TEST_F(StripMutate, Relocatable64Big) { damage(mf::relocatable(true, true), 203, 60, "d.o", false); }
TEST_F(StripMutate, Relocatable32Big) { damage(mf::relocatable(false, true), 204, 60, "d.o", false); }
TEST_F(StripMutate, Executable32Little) { damage(mf::executable(false, false), 209, 40); }
TEST_F(StripMutate, SharedObject) { damage(mf::shared_object(true, false), 205, 60); }
TEST_F(StripMutate, Executable) { damage(mf::executable(false, true), 206, 60, "d.o", false); }
TEST_F(StripMutate, Core) { damage(mf::core(true), 207, 40, "d.o", false); }

TEST_F(StripMutate, ArchiveWithIndex) {
  mf::sample inner = mf::archive("inner", {{"i.o", mf::relocatable(false, false).image, {"sig"}}},
                                 mf::index_kind::sysv, false);
  mf::sample s = mf::archive("ar",
                             {{"a.o", mf::relocatable(false, false).image, {"sig", "func"}},
                              {"member_with_a_long_name.o", mf::relocatable(true, false).image, {"wk"}},
                              {"nested.a", inner.image, {}}},
                             mf::index_kind::sysv, false);
  damage(s, 208, 90, "d.a");
}

// b.o with the relocation section's contents placed past the end of the file.
Bytes unreadable_relocations() {
  Bytes file = b_object(64);
  auto get = [&](std::uint64_t at, int size) {
    std::uint64_t v = 0;
    for (int i = size; i-- > 0;) v = (v << 8) | file.at(at + i);
    return v;
  };
  const std::uint64_t shoff = get(40, 8), shnum = get(60, 2);
  for (std::uint64_t i = 1; i < shnum; ++i) {
    const std::uint64_t header = shoff + i * 64;
    if (get(header + 4, 4) != ef::SHT_RELA) continue;
    const std::uint64_t past = file.size() + 0x1000;
    for (int k = 0; k < 8; ++k) file[header + 24 + k] = static_cast<std::uint8_t>(past >> (8 * k));
  }
  return file;
}

// A relocation section that cannot be read fails the copy of every option that
// looks at relocations to choose symbols, and leaks nothing on the way out:
// run both as a program of its own and through strip's entry with the leak check.
// The programs' own runs check more strictly: the copy ends from deep inside
// its work, so memory that only the frames left behind still point at counts
// as lost, as it is (the check that takes stacks for roots finds it by chance).
TEST_F(StripMutate, AnUnreadableRelocationSectionLeaksNothing) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"-g"}, {"--strip-unneeded"}, {"--only-keep-debug"}, {"-x"}, {"-N", "f"}};
  for (const std::vector<std::string> &options : option_sets) {
    SCOPED_TRACE(options[0]);
    const Bytes damaged = unreadable_relocations();
    dir_.write("r.o", damaged);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "s.o", "r.o"});
    program_tests::EntryOptions run;
    run.dir = dir_.path();
    run.argv0 = "strip";
    run.env = {"OBJTOOLS_CHECK_CHILD_LEAKS=1"};
    RunResult entry = program_tests::run_entry(strip_program_main, args, run);
    EXPECT_EQ(entry.status, 1) << entry.err;
    EXPECT_EQ(entry.err.find("Sanitizer"), std::string::npos) << entry.err;
    for (const std::string &program : {std::string(STRIP_PATH), std::string(WENDRIX_PATH)}) {
      args = options;
      if (program == STRIP_PATH)
        args.insert(args.end(), {"-o", "s.o", "r.o"});
      else
        args.insert(args.end(), {"r.o", "s.o"});
      RunResult r = program_tests::run_program(
          program, args, dir_.path(), "", {"LSAN_OPTIONS=" OBJTOOLS_TEST_LSAN_OPTIONS ":use_stacks=0:use_registers=0"});
      EXPECT_EQ(r.status, 1) << program << "\n" << r.err;
      EXPECT_NE(r.err.find("r.o"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
      EXPECT_FALSE(file_exists(dir_.path() + "/s.o"));
      EXPECT_EQ(read_file(dir_.path() + "/r.o"), damaged);
    }
  }
}

}  // namespace
