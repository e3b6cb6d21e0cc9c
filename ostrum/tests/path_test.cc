// File names, wildcards, relocation and temporary files.
#include <ostrum/alloc.h>
#include <ostrum/host.h>
#include <ostrum/path.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "path_internal.h"
#include "test_support.h"

namespace {

// Turns a malloc'd result into a std::string and frees it, so a test can compare an owned result
// in one expression. Null becomes "(null)", because building a std::string from a null pointer is
// undefined; free accepts null.
std::string take(char *p) {
  std::string s = p ? p : "(null)";
  std::free(p);
  return s;
}

// Gives the expected current directory straight from the system, or an empty string if getcwd
// fails.
std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(PathCompare, BytesCompareExactly) {
  EXPECT_EQ(ostrum_path_compare("a/b", "a/b"), 0);
  EXPECT_GT(ostrum_path_compare("a/b", "a-b"), 0);  // 47 against 45
  EXPECT_LT(ostrum_path_compare("ab", "abc"), 0);
  EXPECT_NE(ostrum_path_compare("A/B", "a/b"), 0);  // case matters here
  EXPECT_NE(ostrum_path_compare("a\\b", "a/b"), 0);  // one separator only
  // The second byte is compared with the terminator: 0xe9 is 233 as an unsigned byte and sorts
  // after 0, while as a signed char it would be -23 and sort before it.
  EXPECT_GT(ostrum_path_compare("a\xe9", "a"), 0);   // bytes are unsigned
  EXPECT_EQ(ostrum_path_compare_n("abcx", "abcy", 3), 0);
  EXPECT_LT(ostrum_path_compare_n("abcx", "abcy", 4), 0);
  EXPECT_EQ(ostrum_path_compare_n("x", "y", 0), 0);
  // The count is an upper limit: both strings end after two bytes, so the comparison stops there
  // and not at ten.
  EXPECT_EQ(ostrum_path_compare_n("ab", "ab", 10), 0);
  EXPECT_TRUE(ostrum_path_equal("dir/f.o", "dir/f.o"));
  EXPECT_FALSE(ostrum_path_equal("dir/f.o", "dir/F.o"));
}

TEST(PathCompare, HashFollowsTheSameBytes) {
  // The two exact values pin the hash function itself; the equality and inequality checks after
  // them would hold for many other functions.
  EXPECT_EQ(ostrum_path_hash(""), 0u);
  EXPECT_EQ(ostrum_path_hash("a"), 4294967280u);
  EXPECT_EQ(ostrum_path_hash("dir/x"), ostrum_path_hash("dir/x"));
  EXPECT_NE(ostrum_path_hash("A"), ostrum_path_hash("a"));
}

// A name ending in a separator has an empty base, and neither a drive prefix nor a backslash
// separates anything, so "C:file.o" comes back whole. Both functions must agree on every row.
TEST(PathNames, Basename) {
  struct {
    const char *path, *base;
  } cases[] = {{"dir/file.o", "file.o"}, {"/a/b/c", "c"}, {"dir/", ""}, {"file", "file"},
               {"C:file.o", "C:file.o"}, {"a\\b", "a\\b"}, {"", ""}};
  for (const auto &c : cases) {
    EXPECT_STREQ(ostrum_basename(c.path), c.base) << c.path;
    EXPECT_STREQ(ostrum_basename_slash(c.path), c.base) << c.path;
  }
  char path[] = "x/y";
  char *base = ostrum_basename(path);
  // The result points into the caller's buffer and is no copy: in "x/y" the base starts at offset
  // 2. It must not be freed, and it lives only as long as the path does.
  EXPECT_EQ(base, path + 2);
}

// Each part keeps the separators that follow it, and a run of them stays together, so joining the
// parts gives back the input: "a//b/" splits into "a//" and "b/". A drive and its slash form one
// part.
TEST(PathNames, Components) {
  struct {
    const char *path;
    std::vector<std::string> parts;
  } cases[] = {{"/usr/x/bin", {"/", "usr/", "x/", "bin"}},
               {"a//b/", {"a//", "b/"}},
               {"//", {"//"}},
               {"prog", {"prog"}},
               {"D:/t/bin/prog", {"D:/", "t/", "bin/", "prog"}}};
  for (const auto &c : cases) {
    // Starts at a value no split can give, so a count left unset fails the check.
    int n = -1;
    char **v = ostrum_path_components(c.path, &n);
    ASSERT_NE(v, nullptr);
    std::vector<std::string> got;
    for (int i = 0; v[i]; ++i) got.emplace_back(v[i]);
    EXPECT_EQ(got, c.parts) << c.path;
    EXPECT_EQ(n, static_cast<int>(c.parts.size()));
    // The strings and the array that holds them are separate allocations; a null pointer ends the
    // array, so the strings are freed first and the array last.
    for (int i = 0; v[i]; ++i) std::free(v[i]);
    std::free(v);
  }
  int n = 5;
  EXPECT_EQ(ostrum_path_components("", &n), nullptr);
}

TEST(Wildcards, PlainPatterns) {
  struct {
    const char *pattern, *name;
    // 0 means the name matches and 1 means it does not.
    int result;
  } cases[] = {
      {"*.o", "a.o", 0},      {"*.o", ".o", 0},       {"*.o", "a.c", 1},      {"[!a]b", "xb", 0},
      {"[!a]b", "ab", 1},     {"[^a]b", "xb", 0},     {"[]]", "]", 0},        {"[]a]", "a", 0},
      {"[a-]", "-", 0},       {"[a-]", "a", 0},       {"[a-]", "b", 1},       {"a\\*b", "a*b", 0},
      {"a\\*b", "axb", 1},    {"[ab", "a", 1},        {"[!ab", "x", 1},       {"**b", "b", 0},
      {"?", "", 1},           {"a?c", "abc", 0},      {"[a-c]x", "bx", 0},    {"[a-c]x", "dx", 1},
      {"*", "", 0},           {"a*", "a/b", 0},       {"*[0-9]", "x5", 0},    {"[a\\]]", "]", 0},
      {"a\\", "a", 1},        {".text.*", ".text.hot", 0}, {".text.*", ".text", 1}, {"*?", "", 1},
      {"*a*b*c", "xaybzc", 0}, {"*a*b*c", "xaybz", 1}, {"[\\a-c]", "b", 0},   {"A*", "abc", 1},
  };
  // Without flags a star also crosses slashes, so "a*" matches "a/b". In a set, a "]" right after
  // the opening bracket and a "-" right before the closing one stand for themselves. An unclosed
  // set matches nothing, so "[ab" rejects even "a", and a pattern ending in a lone backslash fails
  // too.
  for (const auto &c : cases)
    EXPECT_EQ(ostrum_wildcard_match(c.pattern, c.name, 0), c.result) << c.pattern << " ~ " << c.name;
}

// With PATHNAME a slash is matched only by a literal slash, not by a star, a question mark or a
// set. PERIOD asks for a literal dot where the name starts with one, and after a slash only when
// PATHNAME is set as well. LEADING_DIR accepts a name that goes on with a slash after the match:
// "a" takes "a/b" but not "ab". NOESCAPE makes the backslash ordinary, so in "a\*" the star is
// still a wildcard.
TEST(Wildcards, Flags) {
  struct {
    const char *pattern, *name;
    int flags, result;
  } cases[] = {
      {"a*", "a/b", OSTRUM_MATCH_PATHNAME, 1},
      {"*/b", "a/b", OSTRUM_MATCH_PATHNAME, 0},
      {"a?b", "a/b", OSTRUM_MATCH_PATHNAME, 1},
      {"a[/]b", "a/b", OSTRUM_MATCH_PATHNAME, 1},
      {"a*?", "a/b", OSTRUM_MATCH_PATHNAME, 1},
      {"*", ".x", OSTRUM_MATCH_PERIOD, 1},
      {"?x", ".x", OSTRUM_MATCH_PERIOD, 1},
      {"[.]x", ".x", OSTRUM_MATCH_PERIOD, 1},
      {".*", ".x", OSTRUM_MATCH_PERIOD, 0},
      {"a/*", "a/.x", OSTRUM_MATCH_PERIOD | OSTRUM_MATCH_PATHNAME, 1},
      {"a/*", "a/.x", OSTRUM_MATCH_PERIOD, 0},
      {"a", "a/b", OSTRUM_MATCH_LEADING_DIR, 0},
      {"a", "ab", OSTRUM_MATCH_LEADING_DIR, 1},
      {"A*", "abc", OSTRUM_MATCH_CASEFOLD, 0},
      {"[A-C]", "b", OSTRUM_MATCH_CASEFOLD, 0},
      {"a\\b", "a\\b", OSTRUM_MATCH_NOESCAPE, 0},
      {"a\\*", "a\\xyz", OSTRUM_MATCH_NOESCAPE, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ostrum_wildcard_match(c.pattern, c.name, c.flags), c.result)
        << c.pattern << " ~ " << c.name << " flags " << c.flags;
}

TEST(Relocation, MovesTheTargetByTheProgramsStep) {
  using ostrum_internal::relocate_from_location;
  // The configured directories share "/usr/x/". What is left of the first, "bin", becomes one
  // "..", and what is left of the target, "lib/y", follows it, all appended to the program's
  // directory "D:/t/bin/".
  EXPECT_EQ(take(relocate_from_location("D:/t/bin/prog", "/usr/x/bin", "/usr/x/lib/y", 0)), "D:/t/bin/../lib/y");
  EXPECT_EQ(take(relocate_from_location("/opt/t/bin/prog", "/usr/x/bin/", "/usr/x/lib/y/", 0)),
            "/opt/t/bin/../lib/y/");
  // Installed where configured: nothing to relocate.
  EXPECT_EQ(take(relocate_from_location("/usr/x/bin/prog", "/usr/x/bin/", "/usr/x/lib", 0)), "(null)");
  // Nothing shared between the configured directories.
  EXPECT_EQ(take(relocate_from_location("/opt/bin/prog", "/usr/bin", "lib", 0)), "(null)");
  // A null program or a null configured directory gives null, not a crash.
  EXPECT_EQ(take(relocate_from_location(nullptr, "/usr/bin", "/usr/lib", 0)), "(null)");
  EXPECT_EQ(take(relocate_from_location("/opt/bin/prog", nullptr, "/usr/lib", 0)), "(null)");
}

TEST(Relocation, UsesTheRunningProgramsOwnPath) {
  std::string exe = take(ostrum_host_program_path());
  ASSERT_EQ(exe[0], '/');
  // The slash is kept, so "../lib/z" can be appended directly. The configured directories need not
  // exist, as the answer comes from their text: one step up from bin/, then lib/z.
  std::string dir = exe.substr(0, exe.rfind('/') + 1);
  // argv[0] plays no part: any name gives the same answer.
  EXPECT_EQ(take(ostrum_relocate_prefix("whatever", "/nonexistent/bin/", "/nonexistent/lib/z")), dir + "../lib/z");
  EXPECT_EQ(take(ostrum_relocate_prefix_nolinks("x", "/nonexistent/bin/", "/nonexistent/lib/z")),
            dir + "../lib/z");
  // The configured directory is the one the test program really runs from, so there is nothing to
  // relocate.
  EXPECT_EQ(take(ostrum_relocate_prefix("x", dir.c_str(), "/lib")), "(null)");
  // The name's text does not matter, but a null name still gives null.
  EXPECT_EQ(take(ostrum_relocate_prefix(nullptr, "/a/", "/a/b")), "(null)");
}

TEST(RealPath, AbsoluteCanonicalForms) {
  scratch_dir dir;
  std::string file = dir.write("f", "x");
  std::string link = dir.file("l");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // The expected path is resolved as well, since the scratch directory may itself be reached
  // through a symbolic link.
  std::string real_file = take(ostrum_real_path(file.c_str()));
  EXPECT_EQ(take(ostrum_real_path(link.c_str())), real_file);
  EXPECT_EQ(take(ostrum_real_path(".")), cwd());
  // A name that does not exist is still made absolute, textually.
  EXPECT_EQ(take(ostrum_real_path("no-such/../x//y/./z")), cwd() + "/x/y/z");
  // A ".." at the root stays at the root, so the second one has no effect.
  EXPECT_EQ(take(ostrum_real_path("/no-such/../../Q")), "/Q");
}

TEST(RealPath, SameFileAsksTheFileSystem) {
  scratch_dir dir;
  std::string a = dir.write("a", "1");
  // Both files hold the same text, so a comparison by content would wrongly call them equal.
  std::string b = dir.write("b", "1");
  std::string hard = dir.file("hard");
  ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
  EXPECT_TRUE(ostrum_path_same_file(a.c_str(), hard.c_str()));
  EXPECT_TRUE(ostrum_path_same_file(a.c_str(), (dir.path() + "/./a").c_str()));
  EXPECT_FALSE(ostrum_path_same_file(a.c_str(), b.c_str()));
  // Neither name exists, so there is no file to ask about; the answer has to come from the
  // cleaned-up names, which are both "missing/x".
  EXPECT_TRUE(ostrum_path_same_file("missing/x", "missing/../missing/x"));
  EXPECT_FALSE(ostrum_path_same_file("missing/x", "missing/y"));
}

TEST(HostLayer, DirectoriesAndStatus) {
  EXPECT_EQ(std::string(ostrum_current_dir()), cwd());
  EXPECT_EQ(ostrum_current_dir(), ostrum_current_dir());
  const char *saved = std::getenv("TMPDIR");
  // The value is copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string saved_value = saved ? saved : "";
  setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(take(ostrum_host_temp_dir()), "/some/where/");
  // An empty TMPDIR counts as unset and falls back to /tmp/.
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(take(ostrum_host_temp_dir()), "/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(take(ostrum_host_temp_dir()), "/tmp/");
  if (saved) setenv("TMPDIR", saved_value.c_str(), 1);
  // Asked only after TMPDIR is restored, so that "/some/where" cannot become the folder used here.
  std::string temp = ostrum_temp_dir();
  EXPECT_EQ(temp.back(), '/');

  scratch_dir dir;
  std::string f = dir.write("f", "12345");
  ostrum_file_status st;
  // Stops the test on failure, because st is uninitialised until a call fills it.
  ASSERT_TRUE(ostrum_host_file_status(f.c_str(), &st));
  EXPECT_EQ(st.kind, OSTRUM_FILE_REGULAR);
  EXPECT_EQ(st.size, 5u);
  ASSERT_TRUE(ostrum_host_file_status(dir.path().c_str(), &st));
  EXPECT_EQ(st.kind, OSTRUM_FILE_DIRECTORY);
  ASSERT_TRUE(ostrum_host_file_status("/dev/null", &st));
  EXPECT_EQ(st.kind, OSTRUM_FILE_OTHER);
  EXPECT_FALSE(ostrum_host_file_status(dir.file("none").c_str(), &st));
}

// Spells out the ASCII ranges, so the locale plays no part. An empty string passes.
bool from_alphabet(const std::string &s) {
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

TEST(TempFiles, UniqueFileTemplates) {
  scratch_dir dir;
  std::string five = dir.file("abXXXXX");
  std::string t = five;
  EXPECT_EQ(ostrum_make_unique_file(t.data(), 0), -1);
  EXPECT_EQ(t, five);
  // Six X in all, but the six characters before the two-byte suffix are "XXXXaX", so the template
  // is refused and left as it was.
  std::string gap = dir.file("XXXXXaX.s");
  t = gap;
  EXPECT_EQ(ostrum_make_unique_file(t.data(), 2), -1);
  EXPECT_EQ(t, gap);

  std::string suffixed = dir.file("ccXXXXXX.s");
  t = suffixed;
  int fd = ostrum_make_unique_file(t.data(), 2);
  ASSERT_GE(fd, 0);
  close(fd);
  // Eight characters follow the stem: six replaced X and the suffix ".s".
  size_t stem = suffixed.size() - 8;
  EXPECT_EQ(t.substr(0, stem), suffixed.substr(0, stem));
  EXPECT_TRUE(from_alphabet(t.substr(stem, 6))) << t;
  EXPECT_EQ(t.substr(stem + 6), ".s");
  struct stat st;
  ASSERT_EQ(stat(t.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A directory that does not exist: failure empties the template.
  std::string missing = dir.file("none/XXXXXX");
  EXPECT_EQ(ostrum_make_unique_file(missing.data(), 0), -1);
  // The string object keeps its length, so the check looks at the first byte instead of calling
  // empty().
  EXPECT_EQ(missing[0], '\0');
}

TEST(TempFiles, NamesAreFreshEvenWithinOneTick) {
  std::string dir = ostrum_temp_dir();
  char *a = ostrum_temp_file(".o");
  char *b = ostrum_temp_file(".o");
  char *c = ostrum_temp_file_prefixed("st", nullptr);
  std::string sa = a, sb = b, sc = c;
  EXPECT_NE(sa, sb);
  EXPECT_EQ(sa.substr(0, dir.size() + 2), dir + "cc");
  EXPECT_TRUE(from_alphabet(sa.substr(dir.size() + 2, 6))) << sa;
  // The name is the folder, a two-letter prefix, six generated characters and the suffix, which
  // therefore starts 8 past the folder. With a null suffix the name ends there.
  EXPECT_EQ(sa.substr(dir.size() + 8), ".o");
  EXPECT_EQ(sc.size(), dir.size() + 8);
  EXPECT_EQ(sc.substr(dir.size(), 2), "st");
  // The files already exist, empty, when the names are returned. They lie outside any scratch_dir,
  // so they are removed here.
  for (char *p : {a, b, c}) {
    struct stat st;
    ASSERT_EQ(stat(p, &st), 0) << p;
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(p);
    std::free(p);
  }
}

void remove_partial_output() { std::fputs("cleanup ran\n", stderr); }

TEST(TempFilesDeath, FailureEndsThroughTheExitHooks) {
  std::string dir = ostrum_temp_dir();
  // The child process registers the hook, so it does not stay behind in the test program. The
  // anchored pattern also fixes the order: first the message, then the hook's line, then nothing.
  EXPECT_EXIT(
      {
        ostrum_on_exit(remove_partial_output);
        ostrum_temp_file_prefixed("no/such/dir/", ".x");
      },
      testing::ExitedWithCode(1),
      "^Cannot create temporary file in " + dir + ": No such file or directory\ncleanup ran\n$");
}

// The folder comes from TMPDIR: its control bytes are shown in the message. The child runs
// afresh (it asks for the folder first), so it takes the folder given here.
TEST(TempFilesDeath, FailureShowsTheFoldersControlBytes) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // This style starts the test program again for the child, so no folder remembered by the parent
  // is inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char *saved = std::getenv("TMPDIR");
  const std::string before = saved != nullptr ? saved : "";
  setenv("TMPDIR", "/no\x1b]0;X\x07such", 1);
  // A control byte is shown as a caret and the character 0x40 above it: 0x1b gives "^[" and 0x07
  // gives "^G".
  EXPECT_EXIT(ostrum_temp_file_prefixed("cc", ".x"), testing::ExitedWithCode(1),
              "^Cannot create temporary file in /no\\^\\[]0;X\\^Gsuch/: No such file or directory\n$");
  if (saved != nullptr)
    setenv("TMPDIR", before.c_str(), 1);
  else
    unsetenv("TMPDIR");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
