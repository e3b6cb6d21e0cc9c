// Allocation, exit hooks, strings and the character tables.
#include <ostrum/alloc.h>
#include <ostrum/chars.h>
#include <ostrum/text.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <new>
#include <vector>

#include "test_support.h"

// Under the address sanitizer an impossible allocation must come back as
// null, as it does from the plain C library, so the exhaustion paths can run.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// More than any machine can give, but a valid request.
constexpr size_t kHuge = size_t{1} << 62;

TEST(Alloc, ZeroSizesGiveDistinctUsableBlocks) {
  auto *a = static_cast<char *>(ostrum_alloc(0));
  auto *b = static_cast<char *>(ostrum_realloc(nullptr, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  a[0] = 'x';
  b[0] = 'y';
  // Resizing to 0 keeps a usable block and does not free it.
  a = static_cast<char *>(ostrum_realloc(a, 0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0], 'x');
  std::free(a);
  std::free(b);
}

TEST(Alloc, CallocWithAZeroFactorGivesOneZeroByte) {
  for (auto [count, size] : std::vector<std::pair<size_t, size_t>>{{0, 16}, {16, 0}}) {
    auto *p = static_cast<unsigned char *>(ostrum_calloc(count, size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    std::free(p);
  }
  auto *p = static_cast<unsigned char *>(ostrum_calloc(10, 10));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
  std::free(p);
}

TEST(Alloc, ReallocKeepsContents) {
  auto *p = static_cast<char *>(ostrum_alloc(4));
  std::memcpy(p, "abc", 4);
  p = static_cast<char *>(ostrum_realloc(p, 100000));
  EXPECT_STREQ(p, "abc");
  std::free(p);
}

void hook_one() { std::fputs("hook one\n", stderr); }
void hook_two() { std::fputs("hook two\n", stderr); }

TEST(AllocDeath, OutOfMemoryNamesProgramRunsHooksNewestFirstAndExitsWith1) {
  EXPECT_EXIT(
      {
        ostrum_set_program_name("prog");
        ostrum_on_exit(hook_one);
        ostrum_on_exit(hook_two);
        ostrum_alloc(kHuge);
      },
      testing::ExitedWithCode(1), "\nprog: out of memory allocating 4611686018427387904 bytes\nhook two\nhook one\n$");
}

TEST(AllocDeath, OutOfMemoryMessageIsExact) {
  // The sanitizer may add its own lines before a failed allocation; the
  // message itself is checked whole here.
  EXPECT_EXIT(
      {
        ostrum_set_program_name("prog");
        ostrum_alloc_failed(4096);
      },
      testing::ExitedWithCode(1), "^\nprog: out of memory allocating 4096 bytes\n$");
  EXPECT_EXIT(ostrum_alloc_failed(0), testing::ExitedWithCode(1), "^\nout of memory allocating 0 bytes\n$");
}

TEST(AllocDeath, OutOfMemoryWithoutProgramNameHasNoSeparator) {
  EXPECT_EXIT(ostrum_realloc(nullptr, kHuge), testing::ExitedWithCode(1),
              "(^|\n)\nout of memory allocating 4611686018427387904 bytes\n$");
}

TEST(AllocDeath, CallocReportsTheProductAndOverflowIsExhaustion) {
  EXPECT_EXIT(ostrum_calloc(kHuge / 4, 4), testing::ExitedWithCode(1), "allocating 4611686018427387904 bytes");
  EXPECT_EXIT(ostrum_calloc(SIZE_MAX, 2), testing::ExitedWithCode(1), "out of memory allocating [0-9]+ bytes");
}

// A std::bad_alloc that nothing caught (a container of a program or of a
// library) ends the run as exhaustion does: the message naming what the run
// was working on, the exit hooks (which remove the temporary files), status
// 1; never the C++ run time's abort with status 134.
// Thrown through a function that lets nothing out, as from a place no
// handler reaches (the test's own catch would take it otherwise).
void throw_bad_alloc() { throw std::bad_alloc(); }
void throw_int() { throw 1; }
void (*volatile thrower)() = throw_bad_alloc;
void throw_uncaught() noexcept { thrower(); }

TEST(AllocDeath, AnUncaughtBadAllocEndsWithTheMessageAndTheHooks) {
  EXPECT_EXIT(
      {
        ostrum_set_program_name("strip");
        ostrum_on_exit(hook_one);
        ostrum_set_work_subject("lc.a(printf.o)");
        thrower = throw_bad_alloc;
        throw_uncaught();
      },
      testing::ExitedWithCode(1), "^strip: lc.a\\(printf.o\\): memory exhausted\nhook one\n$");
  EXPECT_EXIT(
      {
        ostrum_set_program_name("strip");
        ostrum_set_work_subject(nullptr);
        thrower = throw_bad_alloc;
        throw_uncaught();
      },
      testing::ExitedWithCode(1), "^strip: memory exhausted\n$");
}

// Any other exception nothing caught still aborts.
TEST(AllocDeath, AnotherUncaughtExceptionStillAborts) {
  EXPECT_DEATH(
      {
        ostrum_set_program_name("prog");
        thrower = throw_int;
        throw_uncaught();
      },
      "");
}

std::string run_order;
void order_hook(char tag) { run_order += tag; }
template <char Tag>
void tagged_hook() {
  order_hook(Tag);
}

TEST(ExitHooks, FortyHooksRunNewestFirstAndOnlyOnce) {
  // 40 registrations overflow the static block of 32 into a second block.
  static void (*const hooks[])() = {tagged_hook<'A'>, tagged_hook<'B'>, tagged_hook<'C'>, tagged_hook<'D'>,
                                    tagged_hook<'E'>, tagged_hook<'F'>, tagged_hook<'G'>, tagged_hook<'H'>,
                                    tagged_hook<'I'>, tagged_hook<'J'>};
  run_order.clear();
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(ostrum_on_exit(hooks[i % 10]), 0);
    expected.insert(expected.begin(), static_cast<char>('A' + i % 10));
  }
  ostrum_run_exit_handlers();
  EXPECT_EQ(run_order, expected);
  // Each hook left the list as it ran.
  run_order.clear();
  ostrum_run_exit_handlers();
  EXPECT_EQ(run_order, "");
}

void print_first() { std::fputs("first\n", stderr); }
void print_second_and_exit_again() {
  std::fputs("second\n", stderr);
  ostrum_exit(7);
}

TEST(ExitHooksDeath, HookThatExitsAgainNeitherLoopsNorRepeats) {
  EXPECT_EXIT(
      {
        ostrum_on_exit(print_first);
        ostrum_on_exit(print_second_and_exit_again);
        ostrum_exit(3);
      },
      testing::ExitedWithCode(7), "^second\nfirst\n$");
}

TEST(ExitHooksDeath, ExitWithoutHooksUsesTheStatus) {
  EXPECT_EXIT(ostrum_exit(5), testing::ExitedWithCode(5), "^$");
}

TEST(Strings, Duplicates) {
  struct {
    const char *text;
    size_t n;
    const char *want;
  } cases[] = {{"abc", 2, "ab"}, {"ab", 10, "ab"}, {"abc", 0, ""}, {"", 5, ""}};
  for (const auto &c : cases) {
    char *d = ostrum_strndup(c.text, c.n);
    EXPECT_STREQ(d, c.want);
    std::free(d);
  }
  // The bounded copy never reads past n even without a terminator.
  const char unterminated[3] = {'x', 'y', 'z'};
  char *d = ostrum_strndup(unterminated, 3);
  EXPECT_STREQ(d, "xyz");
  std::free(d);
  d = ostrum_strdup("hello");
  EXPECT_STREQ(d, "hello");
  std::free(d);
}

TEST(Strings, StpcpyReturnsTheTerminator) {
  char buf[16] = "zzzzzzzz";
  EXPECT_EQ(ostrum_stpcpy(buf, ""), buf);
  EXPECT_EQ(buf[0], '\0');
  char *end = ostrum_stpcpy(buf, "abc");
  EXPECT_EQ(end, buf + 3);
  EXPECT_STREQ(buf, "abc");
}

TEST(Strings, Joins) {
  char *s = ostrum_concat(nullptr, nullptr);
  EXPECT_STREQ(s, "");
  std::free(s);
  s = ostrum_concat("a", "", "bc", nullptr);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(ostrum_concat_length("a", "", "bc", nullptr), 3u);
  EXPECT_EQ(ostrum_concat_length(nullptr, nullptr), 0u);
  // The old block may be one of the joined texts.
  s = ostrum_reconcat(s, s, "-", s, nullptr);
  EXPECT_STREQ(s, "abc-abc");
  std::free(s);
  char buf[32];
  EXPECT_EQ(ostrum_concat_into(buf, "x", "y", nullptr), buf);
  EXPECT_STREQ(buf, "xy");
  char shared[32];
  ostrum_concat_buffer = shared;
  EXPECT_EQ(ostrum_concat_into_shared("p", "q", "r", nullptr), shared);
  EXPECT_STREQ(shared, "pqr");
  ostrum_concat_buffer = nullptr;
}

TEST(Strings, StrerrorKnownAndFallback) {
  EXPECT_STREQ(ostrum_strerror(ENOENT), std::strerror(ENOENT));
  EXPECT_STREQ(ostrum_strerror(99999), "undocumented error #99999");
  EXPECT_STREQ(ostrum_strerror(-4), "undocumented error #-4");
}

TEST(Strings, UnlinkRegularOnly) {
  scratch_dir dir;
  std::string file = dir.write("f", "x");
  std::string sub = dir.file("d");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_EQ(ostrum_unlink_regular(sub.c_str()), 1);
  struct stat st;
  EXPECT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(ostrum_unlink_regular(dir.file("missing").c_str()), 1);
  EXPECT_EQ(ostrum_unlink_regular("/dev/null"), 1);
  EXPECT_EQ(ostrum_unlink_regular(file.c_str()), 0);
  EXPECT_NE(stat(file.c_str(), &st), 0);
}

TEST(PaddedDuplicate, CopiesAndZeroPads) {
  const unsigned char src[4] = {1, 2, 3, 4};
  auto *p = static_cast<unsigned char *>(ostrum_memdup_padded(src, 4, 16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i < 4 ? i + 1 : 0) << i;
  std::free(p);
}

TEST(PaddedDuplicate, CopyLongerThanBlockStillFits) {
  const char src[] = "abcdefgh";
  auto *p = static_cast<char *>(ostrum_memdup_padded(src, 9, 4));
  // All nine bytes were copied into a block that holds them.
  EXPECT_STREQ(p, "abcdefgh");
  std::free(p);
}

TEST(RunTime, CountsProcessorMicroseconds) {
  int32_t before = ostrum_run_time();
  volatile uint64_t sink = 0;
  std::clock_t start = std::clock();
  while (std::clock() - start < CLOCKS_PER_SEC / 50) sink = sink + 1;
  int32_t after = ostrum_run_time();
  // At least 20 ms of processor time passed: 20000 microseconds.
  EXPECT_GE(after - before, 19000);
  EXPECT_GE(before, 0);
}

TEST(Chars, ClassesAreTheDocumentedSets) {
  for (int c = 0; c < 256; ++c) {
    bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    bool space = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_LOWER), lower) << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_UPPER), upper) << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_DIGIT), digit) << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_SPACE), space) << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_BLANK), c == ' ' || c == '\t') << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_CONTROL), c < 32 || c == 127) << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_PRINT), c >= 32 && c < 127) << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_PUNCT), c > 32 && c < 127 && !lower && !upper && !digit) << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_IDSTART), lower || upper || c == '_') << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_IDCHAR), lower || upper || digit || c == '_') << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_VSPACE), c == '\n' || c == '\r') << c;
    EXPECT_EQ(ostrum_char_is(c, OSTRUM_CHAR_NVSPACE), c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ') << c;
    if (c >= 128) {
      EXPECT_EQ(ostrum_char_class[c], 0) << c;
    }
  }
}

TEST(Chars, ComparisonsIgnoringCase) {
  EXPECT_TRUE(ostrum_equal_nocase("LINUX", "linux"));
  EXPECT_TRUE(ostrum_equal_nocase("", ""));
  EXPECT_FALSE(ostrum_equal_nocase("linu", "linux"));
  EXPECT_FALSE(ostrum_equal_nocase("linux", "linu"));
  // Bytes outside ASCII letters compare as they are.
  EXPECT_FALSE(ostrum_equal_nocase("\xc0", "\xe0"));
  EXPECT_TRUE(ostrum_equal_nocase_n("CoDe", "code", 4));
  EXPECT_TRUE(ostrum_equal_nocase_n("c", "code", 1));
  EXPECT_TRUE(ostrum_equal_nocase_n("anything", "x", 0));
  // The second text ending inside the compared bytes is a difference.
  EXPECT_FALSE(ostrum_equal_nocase_n("codex", "code", 5));
  // Ordering is that of the lowered texts; a prefix comes first.
  EXPECT_EQ(ostrum_compare_nocase("XA", "xa"), 0);
  EXPECT_LT(ostrum_compare_nocase("xa", "XB"), 0);
  EXPECT_GT(ostrum_compare_nocase("Zicsr", "zb"), 0);
  EXPECT_LT(ostrum_compare_nocase("x", "xa"), 0);
  EXPECT_LT(ostrum_compare_nocase("_", "A"), 0);  // before 'a', though after 'A'
  EXPECT_LT(ostrum_compare_nocase("", "a"), 0);
}

TEST(Chars, CaseAndHexTables) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(ostrum_to_lower[c], c >= 'A' && c <= 'Z' ? c + 32 : c);
    EXPECT_EQ(ostrum_to_upper[c], c >= 'a' && c <= 'z' ? c - 32 : c);
    int want = 99;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(ostrum_hex_value[c], want) << c;
  }
  EXPECT_EQ(ostrum_hex_value['g'], 99);
  EXPECT_EQ(ostrum_hex_value[0], 99);
  ostrum_hex_setup();
}

}  // namespace
