// The forked children of run_entry, with their leak check on: a leak of the entry is a sanitizer
// report of its own status, while what the test process holds and what an entry ending in
// exit() still holds on its stack are not leaks.
#include "entry_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace program_tests {
namespace {

int leaks_a_block(int, char **) {
  char *volatile lost = static_cast<char *>(std::malloc(33));
  lost[0] = 1;
  lost = nullptr;
  return 0;
}

int frees_what_it_takes(int, char **) {
  std::string *text = new std::string(100, 'x');
  std::printf("%zu\n", text->size());
  delete text;
  return 3;
}

int exits_holding_a_string(int, char **) {
  std::string text(100, 'x');
  std::printf("%zu\n", text.size());
  std::exit(4);
}

TEST(EntryRunner, LeaksOfTheEntryAreReportsAndNothingElseIs) {
  // Held by the test across the runs: the child's check must see it as reachable.
  std::vector<std::string> held(200, std::string(64, 'y'));
  struct Case {
    ProgramEntry entry;
    int status;
    bool leak_report;
  };
  const Case cases[] = {
      {leaks_a_block, kAsanExit, true},
      {frees_what_it_takes, 3, false},
      {exits_holding_a_string, 4, false},
  };
  for (const Case &c : cases) {
    EntryOptions options;
    options.env = {"OBJTOOLS_CHECK_CHILD_LEAKS=1"};
    RunResult r = run_entry(c.entry, {}, options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer") != std::string::npos, c.leak_report) << r.err;
  }
  EXPECT_EQ(held.size(), 200u);
}

}  // namespace
}  // namespace program_tests
