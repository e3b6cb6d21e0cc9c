// Error texts, debug output, tables and the small utilities.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctf-impl.h"

// Exercises the helpers under the library one at a time: error texts, the debug switch, version
// requests, the dynamic table, sorting, text building and the linked list. The tests do not build
// on each other. The debug switch and errno outlast a call, so the tests that use them set them to
// a known value first. Codes from 1000 up here have the library's own texts, while a small code
// such as 2 gets the system's.
TEST(CtfErrors, TextsOfOwnAndLibraryCodes) {
  EXPECT_STREQ(ctf_error_text(1045), "Name not found in CTF archive");
  EXPECT_STREQ(ctf_error_text(1000), "File is not in CTF or ELF format");
  EXPECT_STREQ(ctf_error_text(1051), "Type not representable in CTF");
  EXPECT_STREQ(ctf_error_text(2), std::strerror(2));
}

TEST(CtfErrors, DebugOutputOnlyWhenSwitchedOn) {
  testing::internal::CaptureStderr();
  ctf_set_debug(0);
  ctf_debug_print("hidden %d\n", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // Switching on prints a line of its own, so the capture has to start before this call.
  ctf_set_debug(1);
  ctf_debug_print("shown %d\n", 2);
  // Switched off before the output is read, so later tests run quietly; this call adds no line.
  ctf_set_debug(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "libctf DEBUG: CTF debugging set to 1\nlibctf DEBUG: shown 2\n");
}

TEST(CtfErrors, VersionRequests) {
  EXPECT_EQ(ctf_version(0), 4);
  EXPECT_EQ(ctf_version(4), 4);
  errno = 0;
  EXPECT_EQ(ctf_version(3), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_EQ(ctf_version(-1), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(CtfTables, DynamicTableReplacesAndRemoves) {
  // The table frees keys and values with std::free, so what goes in must come from malloc, as
  // strdup's copies do.
  ctf_dyn_table *t = ctf_dyn_table_create(ctf_hash_string, ctf_hash_eq_string, std::free, std::free);
  ASSERT_NE(t, nullptr);
  // The second round inserts the same 100 keys with values one higher. The count stays 100 and
  // "42" now maps to "43".
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(ctf_dyn_table_insert(t, strdup(std::to_string(i).c_str()), strdup(std::to_string(i + round).c_str())), 0);
  EXPECT_EQ(ctf_dyn_table_count(t), 100u);
  EXPECT_STREQ(static_cast<char *>(ctf_dyn_table_lookup(t, "42")), "43");
  ctf_dyn_table_remove(t, "42");
  EXPECT_EQ(ctf_dyn_table_lookup(t, "42"), nullptr);
  // Returning 1 removes the entry. That drops "1" and "10" to "19", while "27" stays.
  ctf_dyn_table_visit_remove(t, [](void *key, void *, void *) { return static_cast<char *>(key)[0] == '1' ? 1 : 0; },
                             nullptr);
  EXPECT_EQ(ctf_dyn_table_lookup(t, "17"), nullptr);
  EXPECT_NE(ctf_dyn_table_lookup(t, "27"), nullptr);
  ctf_dyn_table_destroy(t);
}

TEST(CtfUtil, SortPassesArgumentAndOrders) {
  std::vector<int> v{5, 3, 9, 1, 7, 3, 0, 8};
  int calls = 0;
  // The counter travels through the extra argument, so a nonzero count shows that it reached the
  // comparison.
  ctf_sort_with_arg(v.data(), v.size(), sizeof(int),
                    [](const void *a, const void *b, void *arg) {
                      ++*static_cast<int *>(arg);
                      return *static_cast<const int *>(a) - *static_cast<const int *>(b);
                    },
                    &calls);
  EXPECT_EQ(v, (std::vector<int>{0, 1, 3, 3, 5, 7, 8, 9}));
  EXPECT_GT(calls, 0);
}

TEST(CtfUtil, TextAppendAndList) {
  char *t = ctf_text_append(nullptr, "ab");
  // Appending null leaves the text as it is, and appending to null starts a new one. The result is
  // reassigned each time because the text may move.
  t = ctf_text_append(t, nullptr);
  t = ctf_text_append(t, "cd");
  EXPECT_STREQ(t, "abcd");
  std::free(t);
  struct item {
    // The links must be the first field: the list works on plain item pointers, and what it
    // returns is cast straight back to item.
    ctf_list l;
    int v;
  } a{{}, 1}, b{{}, 2}, c{{}, 3};
  ctf_list head{};
  EXPECT_TRUE(ctf_list_is_empty(&head));
  ctf_list_add_last(&head, &b);
  ctf_list_add_last(&head, &c);
  ctf_list_add_first(&head, &a);
  // The order is a, b, c at this point; taking out the middle one must join a to c.
  ctf_list_unlink(&head, &b);
  std::vector<int> seen;
  for (auto *i = static_cast<item *>(ctf_list_first(&head)); i; i = static_cast<item *>(ctf_list_next(i)))
    seen.push_back(i->v);
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
}
