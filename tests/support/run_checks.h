// Checks the program tests make of what a run showed: that two command lines act
// alike, and that a text shows some pieces in order and lacks others.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace program_tests {

// Two command lines of one program that must act alike, such as long option
// names and the letters they stand for.
struct SameRuns {
  std::vector<std::string> one, other;
};

// A program's runner in a test: the program with these arguments in `dir`.
using DirRunner = RunResult (*)(const ScratchDir &dir, const std::vector<std::string> &args);

// Runs both command lines of `s` with `run` in `dir`: the first shows
// something, and the second shows and says the same and exits alike.
inline void expect_same_runs(DirRunner run, const ScratchDir &dir, const SameRuns &s) {
  SCOPED_TRACE(s.one.front());
  RunResult a = run(dir, s.one);
  RunResult b = run(dir, s.other);
  EXPECT_FALSE(a.out.empty());
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(a.status, b.status);
}

// Expects `text` to hold each of `shown`, one after another in that order,
// and none of `absent` anywhere.
inline void expect_shown_in_order(const std::string &text, const std::vector<std::string> &shown,
                                  const std::vector<std::string> &absent) {
  size_t at = 0;
  for (const std::string &want : shown) {
    size_t found = text.find(want, at);
    EXPECT_NE(found, std::string::npos) << "'" << want << "' not found (in order) in:\n" << text;
    if (found != std::string::npos) at = found + want.size();
  }
  for (const std::string &unwanted : absent)
    EXPECT_EQ(text.find(unwanted), std::string::npos) << "'" << unwanted << "' found in:\n" << text;
}

}  // namespace program_tests
