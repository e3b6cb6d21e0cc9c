// The option scanner: permutation, long options and every message.
#include <ostrum/getopt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using words = std::vector<std::string>;

// What one complete scan produced, copied out of the scanner's globals so that results of several
// scans can be compared after later scans have overwritten them.
struct scan_result {
  words events;  // one entry per call until -1
  words argv_after;
  int optind = 0;
  std::string err;
};

// Selects the entry point that scan calls; in plain mode the long-option table is not passed on.
enum class mode { plain, long_opts, long_only };

// Scans the whole vector from a fresh start, describing each result as the
// option, "=argument" when there is one, and "!optopt" after an error.
scan_result scan(const words &args, const char *optstring, const ostrum_long_option *longopts = nullptr,
                 mode m = mode::long_opts) {
  // The scanner takes writable char pointers, so the words are copied and v points into the
  // copies. Permuting reorders the pointers in v, while texts keeps the characters alive until the
  // result has been built.
  words texts = args;
  std::vector<char *> v;
  for (auto &s : texts) v.push_back(s.data());
  // argv ends with a null pointer by convention; argc is taken from args and does not count it.
  v.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  scan_result r;
  // Zero asks the scanner to start afresh. Its position lives in globals that outlast a call, so
  // without this a second scan would carry on from where the previous one ended.
  ostrum_optind = 0;
  testing::internal::CaptureStderr();
  // The limit ends the loop even if the scanner fails to return -1, turning an endless scan into a
  // wrong event list.
  for (int guard = 0; guard < 50; ++guard) {
    // Reset before each call so that "#n" appears just for calls that matched an entry of the long
    // table.
    int index = -1;
    int c = m == mode::plain       ? ostrum_getopt(argc, v.data(), optstring)
            : m == mode::long_only ? ostrum_getopt_long_only(argc, v.data(), optstring, longopts, &index)
                                   : ostrum_getopt_long(argc, v.data(), optstring, longopts, &index);
    if (c == -1) break;
    // Printable codes appear as characters and others as decimal numbers, so the code 1 used for
    // an operand gives "1" and a long option that stored through its flag gives "0".
    std::string e = c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : std::to_string(c);
    if (index >= 0) e += "#" + std::to_string(index);
    // A null argument and an empty one are kept apart: "n#1" has no argument, while "n#1=" was
    // given an empty one.
    if (ostrum_optarg) e += "=" + std::string(ostrum_optarg);
    // The option character is shown as a number, so a failed -b reads "?!98".
    if (c == '?' || c == ':') e += "!" + std::to_string(ostrum_optopt);
    r.events.push_back(e);
  }
  r.err = testing::internal::GetCapturedStderr();
  for (int i = 0; i < argc; ++i) r.argv_after.emplace_back(v[i]);
  r.optind = ostrum_optind;
  return r;
}

// After the scan the operands sit together at the end in their original order, and optind is the
// index of the first: "x" is word 4 once -a, -b and y have moved ahead of it.
TEST(Getopt, PermutesOperandsBehindOptions) {
  scan_result r = scan({"prog", "-a", "x", "-b", "y", "z"}, "ab:", nullptr, mode::plain);
  EXPECT_EQ(r.events, (words{"a", "b=y"}));
  EXPECT_EQ(r.argv_after, (words{"prog", "-a", "-b", "y", "x", "z"}));
  EXPECT_EQ(r.optind, 4);
  EXPECT_EQ(r.err, "");
}

TEST(Getopt, PosixlyCorrectStopsAtTheFirstOperandAndSaysIllegal) {
  // The variable is read again at each fresh start, so it has to be set around both scans. It is
  // removed before the checks so that it does not change the scans that follow.
  setenv("POSIXLY_CORRECT", "1", 1);
  scan_result r = scan({"prog", "-a", "x", "-b", "y", "z"}, "ab:", nullptr, mode::plain);
  scan_result bad = scan({"prog", "-q"}, "ab:", nullptr, mode::plain);
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(r.events, words{"a"});
  // Word 2 is "x", where the scan stopped, and -b behind it was left unread.
  EXPECT_EQ(r.optind, 2);
  EXPECT_EQ(r.argv_after, (words{"prog", "-a", "x", "-b", "y", "z"}));
  EXPECT_EQ(bad.events, words{"?!113"});
  EXPECT_EQ(bad.err, "prog: illegal option -- q\n");
  // Without the variable, the word is "invalid".
  EXPECT_EQ(scan({"prog", "-q"}, "ab:", nullptr, mode::plain).err, "prog: invalid option -- q\n");
}

// The "--" is consumed and moved ahead of the skipped "-", so optind 3 points at "-" and the later
// "-b" counts as an operand, although b is a known option.
TEST(Getopt, LoneDashIsAnOperandAndDoubleDashEndsOptions) {
  scan_result r = scan({"prog", "-a", "-", "--", "-b"}, "ab", nullptr, mode::plain);
  EXPECT_EQ(r.events, words{"a"});
  EXPECT_EQ(r.argv_after, (words{"prog", "-a", "--", "-", "-b"}));
  EXPECT_EQ(r.optind, 3);
}

// An option that takes an argument claims the rest of its cluster: "-abVALUE" gives a, then b with
// VALUE, while "-ba" gives b the argument "a" and no option a.
TEST(Getopt, ArgumentsAttachedSeparateAndInClusters) {
  EXPECT_EQ(scan({"p", "-bVALUE"}, "ab:", nullptr, mode::plain).events, words{"b=VALUE"});
  EXPECT_EQ(scan({"p", "-b", "VALUE"}, "ab:", nullptr, mode::plain).events, words{"b=VALUE"});
  EXPECT_EQ(scan({"p", "-abVALUE", "-ba"}, "ab:", nullptr, mode::plain).events, (words{"a", "b=VALUE", "b=a"}));
  // An optional argument is only ever attached.
  scan_result r = scan({"p", "-xVALUE", "-x", "next"}, "x::", nullptr, mode::plain);
  // The second -x has nothing attached, so it comes back without an argument, and "next" remains
  // as the operand at index 3.
  EXPECT_EQ(r.events, (words{"x=VALUE", "x"}));
  EXPECT_EQ(r.optind, 3);
}

// A leading colon in the option string changes the returned character from '?' to ':', but the
// message is still written. In both cases optopt holds 98, the code of 'b'.
TEST(Getopt, MissingArgumentGivesColonOrQuestionMark) {
  scan_result q = scan({"p", "-a", "-b"}, "ab:", nullptr, mode::plain);
  EXPECT_EQ(q.events, (words{"a", "?!98"}));
  EXPECT_EQ(q.err, "p: option requires an argument -- b\n");
  scan_result c = scan({"p", "-b"}, ":ab:", nullptr, mode::plain);
  EXPECT_EQ(c.events, words{":!98"});
  EXPECT_EQ(c.err, "p: option requires an argument -- b\n");
  // The mode character comes first, then the colon.
  EXPECT_EQ(scan({"p", "-b"}, "+:ab:", nullptr, mode::plain).events, words{":!98"});
}

// The '+' at the start of the option string sets the mode and does not declare an option, so "-+"
// is rejected with 43, its character code, just as "-:" is with 58.
TEST(Getopt, ColonAndModeCharactersAreNeverOptions) {
  scan_result r = scan({"p", "-:", "-+"}, "+ab", nullptr, mode::plain);
  EXPECT_EQ(r.events, (words{"?!58", "?!43"}));
  EXPECT_EQ(r.err, "p: invalid option -- :\np: invalid option -- +\n");
}

TEST(Getopt, SilentWhenOpterrIsZero) {
  // This global is not reset by scan, so it is put back to 1 before the checks; otherwise later
  // tests that expect messages would see none. The returned characters are the same as with
  // messages on.
  ostrum_opterr = 0;
  scan_result r = scan({"p", "-q", "-b"}, "ab:", nullptr, mode::plain);
  ostrum_opterr = 1;
  EXPECT_EQ(r.events, (words{"?!113", "?!98"}));
  EXPECT_EQ(r.err, "");
}

// With a leading '-', each operand is handed back in place as the argument of code 1, so nothing
// is reordered. With a leading '+', the scan stops at the first operand, here word 2, and the
// second -a is not seen.
TEST(Getopt, InOrderAndRequireOrderModes) {
  scan_result r = scan({"p", "x", "-a", "y"}, "-a", nullptr, mode::plain);
  EXPECT_EQ(r.events, (words{"1=x", "a", "1=y"}));
  scan_result s = scan({"p", "-a", "x", "-a"}, "+a", nullptr, mode::plain);
  EXPECT_EQ(s.events, words{"a"});
  EXPECT_EQ(s.optind, 2);
}

// The first scan leaves its position and permutation state behind. The second has its operand in
// another place, so stale state would give a different order or index.
TEST(Getopt, RestartingWithOptindZero) {
  scan({"p", "-a", "x"}, "a", nullptr, mode::plain);
  scan_result r = scan({"p", "y", "-a"}, "a", nullptr, mode::plain);
  EXPECT_EQ(r.events, words{"a"});
  EXPECT_EQ(r.argv_after, (words{"p", "-a", "y"}));
  EXPECT_EQ(r.optind, 2);
}

// Each entry gives the name, the argument rule (0 none, 1 required, 2 optional), an optional int
// to store into, and the value to return or store. The empty entry marks the end of the table.
const ostrum_long_option kVerbose[] = {{"verbose", 0, nullptr, 'v'}, {"version", 0, nullptr, 'V'}, {}};
// The exact name stands second on purpose: a search that accepted the first name beginning with
// "verb" would return v instead of b.
const ostrum_long_option kVerb[] = {{"verbose", 0, nullptr, 'v'}, {"verb", 0, nullptr, 'b'}, {}};
const ostrum_long_option kTwins[] = {{"output", 1, nullptr, 'o'}, {"outfile", 1, nullptr, 'o'}, {}};

TEST(GetoptLong, AbbreviationsExactMatchesAndAmbiguity) {
  // "ver" begins both names; "verb" begins only verbose.
  scan_result amb = scan({"p", "--ver", "x"}, "", kVerbose);
  EXPECT_EQ(amb.events, words{"?!0"});
  EXPECT_EQ(amb.err, "p: option `--ver' is ambiguous\n");
  // The ambiguous word is still consumed, so optind moves past it to "x" and a caller can continue
  // after the error.
  EXPECT_EQ(amb.optind, 2);
  EXPECT_EQ(scan({"p", "--verb"}, "", kVerbose).events, words{"v#0"});
  // An exact name wins over a longer one it abbreviates.
  EXPECT_EQ(scan({"p", "--verb"}, "", kVerb).events, words{"b#1"});
  // Identical fields do not make two candidates one.
  scan_result twins = scan({"p", "--out=f"}, "", kTwins);
  EXPECT_EQ(twins.events, words{"?!0"});
  EXPECT_EQ(twins.err, "p: option `--out=f' is ambiguous\n");
}

int flag_store = 0;
const ostrum_long_option kMixed[] = {{"flag", 0, nullptr, 'f'},
                                     {"name", 1, nullptr, 'n'},
                                     {"level", 2, nullptr, 'l'},
                                     {"set", 0, &flag_store, 42},
                                     {}};

TEST(GetoptLong, ArgumentRules) {
  // An empty text after '=' still counts as the argument, so "--name=" is accepted and does not
  // take the next word.
  EXPECT_EQ(scan({"p", "--name=x", "--name", "y", "--name="}, "", kMixed).events,
            (words{"n#1=x", "n#1=y", "n#1="}));
  // An optional argument has to be joined with '='. The separate "x" is treated as an operand, and
  // the scan goes on to find --level=3.
  EXPECT_EQ(scan({"p", "--level", "x", "--level=3"}, "", kMixed).events, (words{"l#2", "l#2=3"}));
  scan_result bad = scan({"p", "--flag=x"}, "", kMixed);
  EXPECT_EQ(bad.events, words{"?!102"});
  EXPECT_EQ(bad.err, "p: option `--flag' doesn't allow an argument\n");
  // The abbreviation resolves to name, so optopt is its value 110 ('n'), while the message quotes
  // the word as it was typed.
  scan_result missing = scan({"p", "--na"}, "", kMixed);
  EXPECT_EQ(missing.events, words{"?!110"});
  EXPECT_EQ(missing.err, "p: option `--na' requires an argument\n");
  EXPECT_EQ(scan({"p", "--name"}, ":", kMixed).events, words{":!110"});
}

TEST(GetoptLong, FlagTargetsAndUnrecognisedNames) {
  // Cleared first so that the 42 checked below must come from this scan, even when the test is
  // repeated in one process.
  flag_store = 0;
  // With a target given, the entry's value is stored there and the call returns 0; the index 3 is
  // then what tells the caller which option matched.
  EXPECT_EQ(scan({"p", "--set"}, "", kMixed).events, words{"0#3"});
  EXPECT_EQ(flag_store, 42);
  scan_result r = scan({"p", "--nosuch=1", "-x"}, "x", kMixed);
  EXPECT_EQ(r.events, (words{"?!0", "x"}));
  EXPECT_EQ(r.err, "p: unrecognized option `--nosuch=1'\n");
  // A name of any length is quoted whole, its control bytes shown, and the line still ends.
  const std::string long_name(3000, 'n');
  // The escape byte 0x1B is shown in caret form: adding 0x40 gives 0x5B, which is '[', hence "^[".
  scan_result very_long = scan({"p", "--" + long_name + "\x1b"}, "", kMixed);
  EXPECT_EQ(very_long.err, "p: unrecognized option `--" + long_name + "^['\n");
  // Without a table "--name" is a cluster of short options.
  EXPECT_EQ(scan({"p", "--"}, "-", nullptr, mode::plain).events, words{});
}

// The value 'L' differs from both short options a and b, so an event shows whether "-ab" was read
// as a long name or as a cluster.
const ostrum_long_option kLongOnly[] = {{"ab", 0, nullptr, 'L'}, {"color", 1, nullptr, 'c'}, {}};

TEST(GetoptLongOnly, SingleDashTriesLongOptionsFirst) {
  EXPECT_EQ(scan({"p", "-ab"}, "ab", kLongOnly, mode::long_only).events, words{"L#0"});
  // A lone letter that is itself a short option stays short, even though "a" also abbreviates the
  // long name ab.
  EXPECT_EQ(scan({"p", "-a"}, "ab", kLongOnly, mode::long_only).events, words{"a"});
  EXPECT_EQ(scan({"p", "-col", "red"}, "ab", kLongOnly, mode::long_only).events, words{"c#1=red"});
  // Not a long option but its first letter is a short one: short handling.
  // The rest of the cluster is tried as a long name again ("a" abbreviates ab).
  EXPECT_EQ(scan({"p", "-ba"}, "ab", kLongOnly, mode::long_only).events, (words{"b", "L#0"}));
  // After the first b the remaining "b" begins no long name, so it falls back to the short option.
  EXPECT_EQ(scan({"p", "-bb"}, "ab", kLongOnly, mode::long_only).events, (words{"b", "b"}));
  scan_result bad = scan({"p", "-ab=1", "-zz"}, "ab", kLongOnly, mode::long_only);
  // 76 is 'L', the value of the long option that refused its argument. "-zz" matches neither a
  // long name nor a short letter, so its optopt is 0.
  EXPECT_EQ(bad.events, (words{"?!76", "?!0"}));
  EXPECT_EQ(bad.err, "p: option `-ab' doesn't allow an argument\np: unrecognized option `-zz'\n");
}

// "W;" in the option string makes "-W name" and "-Wname" stand for "--name", with the same
// abbreviations and argument rules.
TEST(GetoptLong, DashWIntroducesLongNames) {
  EXPECT_EQ(scan({"p", "-W", "flag", "-Wname=v"}, "W;", kMixed).events, (words{"f#0", "n#1=v"}));
  scan_result unknown = scan({"p", "-W", "other"}, "W;", kMixed);
  // An unknown name after -W is not an error: it is returned as option W with the word as its
  // argument, leaving the decision to the caller.
  EXPECT_EQ(unknown.events, words{"W=other"});
  EXPECT_EQ(unknown.err, "");
  scan_result amb = scan({"p", "-W", "ver", "x"}, "W;", kVerbose);
  EXPECT_EQ(amb.events, words{"?!0"});
  EXPECT_EQ(amb.err, "p: option `-W ver' is ambiguous\n");
  // Both "-W" and the word after it are consumed, so optind is 3, one more than for the ambiguous
  // "--ver".
  EXPECT_EQ(amb.optind, 3);
  scan_result noarg = scan({"p", "-Wflag=1"}, "W;", kMixed);
  EXPECT_EQ(noarg.events, words{"?!102"});
  EXPECT_EQ(noarg.err, "p: option `-W flag' doesn't allow an argument\n");
  scan_result need = scan({"p", "-W", "name"}, "W;", kMixed);
  EXPECT_EQ(need.events, words{"?!110"});
  EXPECT_EQ(need.err, "p: option `name' requires an argument\n");
  scan_result empty = scan({"p", "-W"}, "W;", kMixed);
  // With no word following, the failure belongs to W itself, so optopt is 87, its own code.
  EXPECT_EQ(empty.events, words{"?!87"});
  EXPECT_EQ(empty.err, "p: option requires an argument -- W\n");
}

}  // namespace
