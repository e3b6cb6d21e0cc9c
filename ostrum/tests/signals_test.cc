/*
 * Checks the signal lookups by number and by name against a fixed table, and then the line printed
 * for a signal on stderr.
 */
#include <gtest/gtest.h>

#include <ostrum/signals.h>

#include <string>

TEST(Signals, TextNameAndNumber) {
  struct row {
    int number;
    const char *text;  // null: out of range
    const char *name;
  };
  const row rows[] = {
      {11, "Segmentation fault", "SIGSEGV"}, {6, "Aborted", "SIGABRT"}, {15, "Terminated", "SIGTERM"},
      {2, "Interrupt", "SIGINT"},           {4, "Illegal instruction", "SIGILL"},
      {8, "Arithmetic exception", "SIGFPE"}, {3, "Signal 3", "Signal 3"}, {0, "Signal 0", "Signal 0"},
      {16, nullptr, nullptr},                {31, nullptr, nullptr},     {-1, nullptr, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.number);
    const char *text = ostrum_signal_text(r.number);
    const char *name = ostrum_signal_name(r.number);
    // Numbers outside 0 to 15 give null for both; those inside without a name of their own, such
    // as 3, give "Signal 3".
    if (!r.text) {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(std::string(text), r.text);
      EXPECT_EQ(std::string(name), r.name);
    }
  }
  EXPECT_EQ(ostrum_signal_max(), 15);
  EXPECT_EQ(ostrum_signal_number("SIGTERM"), 15);
  // Names match by exact case, and 0 stands for not found.
  EXPECT_EQ(ostrum_signal_number("sigterm"), 0);
  EXPECT_EQ(ostrum_signal_number(nullptr), 0);
}

TEST(Signals, PrintSignal) {
  testing::internal::CaptureStderr();
  ostrum_print_signal(11, "child");
  ostrum_print_signal(0, "child");
  // Signal 3 has the text "Signal 3", yet it prints as unknown, just like the out-of-range 40.
  ostrum_print_signal(3, "child");
  ostrum_print_signal(40, "child");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "child: Segmentation fault\nchild: unknown signal\nchild: unknown signal\nchild: unknown signal\n");
}
