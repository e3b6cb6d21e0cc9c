// The outcome of one link of a damaged or hostile input, checked the same way wherever such
// links run: status 0, or status 1 with a message; no error with status 0; never a sanitizer
// report, an internal error or a failed assertion.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "program_runner.h"

namespace zelk_tests {

inline void check_link(const program_tests::RunResult &r, const std::string &what) {
  const std::string err = r.err.substr(0, 3000);
  EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status << "\n" << err;
  if (r.status == 1) {
    EXPECT_FALSE(r.err.empty()) << what << ": status 1 without a message";
  }
  if (r.status == 0) {
    EXPECT_EQ(r.err.find("error"), std::string::npos) << what << ": an error and status 0\n" << err;
  }
  for (const char *fault : {"Sanitizer", "runtime error", "internal error", "assertion fail", "please report this bug",
                            "Please report this bug"})
    EXPECT_EQ(r.err.find(fault), std::string::npos) << what << "\n" << err;
}

}  // namespace zelk_tests
