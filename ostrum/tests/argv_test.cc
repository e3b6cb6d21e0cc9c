// Argument vectors and @file expansion.
#include <ostrum/argv.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_support.h"

namespace {

// Copies the words of a null-terminated vector into strings, so that the tests compare contents
// rather than pointers. It takes no ownership: the caller still has to free the vector. A null
// vector and one that holds only its terminator both give an empty list, so a test that must tell
// them apart looks at the pointer itself.
std::vector<std::string> to_strings(char *const *argv) {
  std::vector<std::string> out;
  for (; argv && *argv; ++argv) out.emplace_back(*argv);
  return out;
}

using words = std::vector<std::string>;

// Quoted pieces that touch join into one word, so 'it''s' gives its. A backslash also escapes
// inside single quotes, unlike in a POSIX shell. A quote left open runs to the end of the text,
// and a backslash with nothing after it is dropped.
TEST(ArgvBuild, SplittingRules) {
  struct {
    const char *text;
    words want;
  } cases[] = {
      {"", {""}},
      {"  \t\n ", {""}},
      {"a  b", {"a", "b"}},
      {"'a b'", {"a b"}},
      {"\"a b\"", {"a b"}},
      {"a\\ b", {"a b"}},
      {"'it''s'", {"its"}},
      {"\"it's\"", {"it's"}},
      {"'a\\'b'", {"a'b"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"  lead trail  ", {"lead", "trail"}},
      {"x\v\fy\rz", {"x", "y", "z"}},
      {"'open quote", {"open quote"}},
      {"end\\", {"end"}},
      {"\"\" ''", {"", ""}},
  };
  for (const auto &c : cases) {
    char **argv = ostrum_argv_build(c.text);
    EXPECT_EQ(to_strings(argv), c.want) << "text: " << c.text;
    ostrum_argv_free(argv);
  }
  // Null text gives a null vector, while empty or blank text gives a vector with one empty word.
  EXPECT_EQ(ostrum_argv_build(nullptr), nullptr);
}

TEST(ArgvBuild, ManyArgumentsGrowTheVector) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "w" + std::to_string(i) + " ";
  char **argv = ostrum_argv_build(text.c_str());
  ASSERT_EQ(ostrum_argv_count(argv), 100);
  EXPECT_STREQ(argv[99], "w99");
  // The terminator needs a slot of its own after the 100 words, however often the vector grew.
  EXPECT_EQ(argv[100], nullptr);
  ostrum_argv_free(argv);
}

TEST(ArgvWrite, RoundTripsThroughTheSplitter) {
  std::vector<std::string> original = {"plain", "", "with space", "tab\there", "q'uote", "d\"quote",
                                       "back\\slash", "new\nline", "'\"\\ mixed"};
  // These pointers lead into the strings of the original list, which must therefore stay unchanged
  // while the vector is in use.
  std::vector<char *> v;
  for (auto &s : original) v.push_back(s.data());
  v.push_back(nullptr);

  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  ASSERT_EQ(ostrum_argv_write(v.data(), f), 0);
  // The buffer and size of open_memstream are only valid after a flush or a close, so the stream
  // is closed before the text is read.
  std::fclose(f);
  // The first nine characters are plain, a newline, two quotes and a newline: an empty word is
  // written as a quoted pair, as it would otherwise vanish when split again.
  EXPECT_EQ(std::string(buffer).substr(0, 9), "plain\n\"\"\n");
  char **back = ostrum_argv_build(buffer);
  EXPECT_EQ(to_strings(back), original);
  ostrum_argv_free(back);
  std::free(buffer);
  EXPECT_EQ(ostrum_argv_write(v.data(), nullptr), 1);
}

TEST(ArgvWrite, ReportsAFailingStream) {
  char *one[] = {const_cast<char *>("x"), nullptr};
  FILE *f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  // Writes to /dev/full fail for lack of space. With buffering, one short word could wait in
  // memory and the error appear only at fclose, after the result had been checked.
  setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_EQ(ostrum_argv_write(one, f), 1);
  std::fclose(f);
}

TEST(ArgvCopies, DupCountFree) {
  char *v[] = {const_cast<char *>("a"), const_cast<char *>("bc"), nullptr};
  char **d = ostrum_argv_dup(v);
  EXPECT_EQ(to_strings(d), (words{"a", "bc"}));
  // The copy has its own texts, so freeing it leaves the literals in the source vector alone.
  EXPECT_NE(d[0], v[0]);
  EXPECT_EQ(ostrum_argv_count(d), 2);
  ostrum_argv_free(d);
  EXPECT_EQ(ostrum_argv_dup(nullptr), nullptr);
  EXPECT_EQ(ostrum_argv_count(nullptr), 0);
  ostrum_argv_free(nullptr);
}

// Runs the expansion on a copy-free vector built from the words and checks
// the caller's array and texts were left alone.
words expand(const words &in, bool *replaced = nullptr) {
  // The expansion takes writable char pointers, so they point into this local copy, which is later
  // compared with the input.
  std::vector<std::string> texts = in;
  std::vector<char *> v;
  for (auto &s : texts) v.push_back(s.data());
  v.push_back(nullptr);
  // Keeps the original pointers, so that a slot overwritten in the caller's array shows up even if
  // the text it points to is equal.
  std::vector<char *> before = v;
  int argc = static_cast<int>(in.size());
  char **argv = v.data();
  ostrum_expand_response_files(&argc, &argv);
  words out = to_strings(argv);
  EXPECT_EQ(static_cast<size_t>(argc), out.size());
  EXPECT_EQ(v, before);
  EXPECT_EQ(texts, in);
  if (replaced) *replaced = argv != v.data();
  // Only a vector made by the expansion may be freed here. When nothing was replaced, argv still
  // points at the storage of v, which the std::vector releases itself.
  if (argv != v.data()) ostrum_argv_free(argv);
  return out;
}

// A name as one word of a response file: the scratch folder's path may hold spaces or quotes
// (TMPDIR is the user's).
std::string as_word(const std::string &name) {
  std::string out;
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '\'' || c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The inner file is named within the outer one, so its two words must land between -a and -b, and
// the argument after the outer file must keep its place at the end.
TEST(ResponseFiles, WordsReplaceTheArgumentRecursively) {
  scratch_dir dir;
  std::string inner = dir.write("inner", "-x 'two words'\n");
  std::string outer = dir.write("outer", "-a " + as_word("@" + inner) + " -b\n");
  bool replaced = false;
  EXPECT_EQ(expand({"prog", "first", "@" + outer, "last"}, &replaced),
            (words{"prog", "first", "-a", "-x", "two words", "-b", "last"}));
  EXPECT_TRUE(replaced);
}

// A blank file adds no word at all, although the splitter alone turns blank text into one empty
// word. Both file arguments vanish and argc drops from 4 to 2.
TEST(ResponseFiles, BlankFileRemovesTheArgument) {
  scratch_dir dir;
  std::string blank = dir.write("blank", "  \n\t\n");
  std::string empty = dir.write("empty", "");
  EXPECT_EQ(expand({"prog", "@" + blank, "x", "@" + empty}), (words{"prog", "x"}));
}

TEST(ResponseFiles, UnreadableNamesStayAndProgramNameIsNeverExpanded) {
  scratch_dir dir;
  std::string file = dir.write("f", "word");
  // Starts as true so that the later check proves the helper set it to false.
  bool replaced = true;
  EXPECT_EQ(expand({"@" + file, "@" + dir.file("missing"), "@"}, &replaced),
            (words{"@" + file, "@" + dir.file("missing"), "@"}));
  EXPECT_FALSE(replaced);
  std::string locked = dir.write("locked", "secret");
  chmod(locked.c_str(), 0);
  // (Running as root, the file stays readable and this case says nothing.)
  if (access(locked.c_str(), R_OK) != 0) {
    EXPECT_EQ(expand({"prog", "@" + locked}), (words{"prog", "@" + locked}));
  }
  EXPECT_EQ(expand({"prog"}), words{"prog"});
}

TEST(ResponseFilesDeath, DirectoryIsFatal) {
  scratch_dir dir;
  // The exit happens in a child process, so the test itself goes on. The pattern is anchored at
  // both ends, which rules out further output, and the prefix is the program name from argv[0].
  EXPECT_EXIT(expand({"prog", "@" + dir.path()}), testing::ExitedWithCode(1),
              "^prog: error: @-file refers to a directory\n$");
}

// A device would be read without end and a FIFO would never open: both are refused by
// name, at once.
TEST(ResponseFilesDeath, SpecialFilesAreFatal) {
  scratch_dir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string &name : {std::string("/dev/zero"), dir.file("fifo")})
    EXPECT_EXIT(expand({"prog", "@" + name}), testing::ExitedWithCode(1),
                "^prog: error: @-file '" + name + "' is not an ordinary file\n$");
}

// Each expansion yields the same argument again, so only the limit on @-files can end the loop.
TEST(ResponseFilesDeath, SelfIncludingFileStopsAtTheLimit) {
  scratch_dir dir;
  std::string self = dir.file("self");
  dir.write("self", as_word("@" + self) + "\n");
  EXPECT_EXIT(expand({"prog", "@" + self}), testing::ExitedWithCode(1),
              "^prog: error: too many @-files encountered\n$");
}

TEST(ResponseFilesDeath, MissingFilesCountTowardTheLimit) {
  // 1999 '@' arguments pass; the 2000th is fatal even though none of them
  // names a readable file.
  words args = {"prog"};
  for (int i = 0; i < 1999; ++i) args.push_back("@/nonexistent/" + std::to_string(i));
  // The program name and the 1999 unreadable arguments all come back, which makes 2000 words.
  EXPECT_EQ(expand(args).size(), 2000u);
  args.push_back("@/nonexistent/last");
  EXPECT_EXIT(expand(args), testing::ExitedWithCode(1), "too many @-files encountered");
}

// The key comes first and the array element second, while arg points to a counter of calls. Two
// comparisons give -1, 0 or 1 without the overflow that a subtraction could cause.
int compare_int(const void *key, const void *element, void *arg) {
  ++*static_cast<int *>(arg);
  int a = *static_cast<const int *>(key), b = *static_cast<const int *>(element);
  return (a > b) - (a < b);
}

TEST(BinarySearch, FindsEveryElementAndMissesGaps) {
  const int sorted[] = {1, 3, 5, 7, 9, 11, 13};
  int calls = 0;
  for (int i = 0; i < 7; ++i) {
    int key = sorted[i];
    EXPECT_EQ(ostrum_bsearch_arg(&key, sorted, 7, sizeof(int), compare_int, &calls), &sorted[i]);
  }
  // The keys lie below the first element, between 3 and 5, and above the last.
  for (int key : {0, 4, 14}) EXPECT_EQ(ostrum_bsearch_arg(&key, sorted, 7, sizeof(int), compare_int, &calls), nullptr);
  calls = 0;
  int key = 1;
  EXPECT_EQ(ostrum_bsearch_arg(&key, sorted, 0, sizeof(int), compare_int, &calls), nullptr);
  // With zero elements the comparison must not run, since there is no element to pass to it.
  EXPECT_EQ(calls, 0);
}

}  // namespace
