// The stabs interpreter, its type parser and the stub-method rebuilding, fed
// stab by stab and checked through the C-like printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debug_test_support.h"

namespace {

using namespace debug_tests;

// Each call reads into a fresh result, so type numbers from one call do not reach the next. A
// refused read returns an empty string, so callers that expect a refusal check ok and err, which
// are also written on success when given.
std::string read_and_print(const std::vector<stab> &stabs, std::string *err = nullptr, bool *ok = nullptr) {
  read_result r{};
  read_into(&r, stabs);
  if (err) *err = r.err;
  if (ok) *ok = r.ok;
  return r.ok ? print(r.model) : std::string();
}

struct type_case {
  const char *stab;
  const char *printed;  // the typedef line, or null for a refused stab
};

// The bounds choose the type. With an upper bound of 0, a positive lower bound is a floating size
// in bytes, so r2;4;0 is float, but the same range referring to its own number is complex. A
// negative lower bound there gives an unsigned size: -4 is uint32. A self-referring range that
// matches no rule, such as 5 to 9, is refused, while 1 to 10 over another type stays a range.
TEST(StabsTypes, RangesBecomeBasicTypes) {
  const type_case cases[] = {
      {"t:t1=r1;-2147483648;2147483647;", "typedef int32 t;\n"},
      {"t:t1=r1;0;127;", "typedef int8 t;\n"},
      {"t:t1=r2;4;0;", "typedef float t;\n"},
      {"t:t1=r1;4;0;", "typedef complex float t;\n"},
      {"t:t1=r1;0;0;", "typedef void t;\n"},
      {"t:t1=r1;0;-1;", "typedef uint32 t;\n"},
      {"long long int:t1=r1;0;-1;", "typedef int64 long long int;\n"},
      {"t:t1=r1;0;255;", "typedef uint8 t;\n"},
      {"t:t1=r1;0;65535;", "typedef uint16 t;\n"},
      {"t:t1=r1;0;4294967295;", "typedef uint32 t;\n"},
      {"t:t1=r1;0;-2;", "typedef uint16 t;\n"},
      {"t:t1=r1;-4;0;", "typedef uint32 t;\n"},
      {"t:t1=r2;-8;0;", "typedef uint64 t;\n"},
      {"t:t1=r2;-128;127;", "typedef int8 t;\n"},
      {"t:t1=r2;-32768;32767;", "typedef int16 t;\n"},
      {"t:t1=r1;01000000000000000000000;0777777777777777777777;", "typedef int64 t;\n"},
      {"t:t1=r2;1;10;", "typedef range (<undefined>):1:10 t;\n"},
      {"t:t1=r1;5;9;", nullptr},
  };
  for (const type_case &c : cases) {
    std::string err;
    bool ok = false;
    std::string out = read_and_print({{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, c.stab}}, &err, &ok);
    if (c.printed == nullptr) {
      EXPECT_FALSE(ok) << c.stab;
      EXPECT_EQ(err, std::string("Bad stab: ") + c.stab + "\n");
    } else {
      EXPECT_TRUE(ok) << c.stab << err;
      EXPECT_EQ(out, std::string("a.c:\n") + c.printed) << c.stab;
    }
  }
}

// Array bounds are inclusive, so 0;9 prints t[10], and an upper bound marked X leaves the length
// open. In s8a:1,0,32 the structure takes 8 bytes and field a has type 1, bit position 0 and 32
// bits. Definitions may nest: *3=f1 makes type 3 a function returning type 1 and type 2 a pointer
// to it.
TEST(StabsTypes, ArraysEnumerationsAndStructures) {
  const type_case cases[] = {
      {"t:t2=ar1;0;9;1", "typedef int t[10];\n"},
      {"t:t2=ar0;0;9;1", "typedef int t[10];\n"},
      {"t:t2=arz;0;9;1", nullptr},
      {"t:t2=ar1;0;X9;1", "typedef int t[];\n"},
      {"e:T2=eA:0,B:1,;", "enum e { A, B };\n"},
      {"e:T2=eA:0,B:1", nullptr},
      {"s:T2=s8a:1,0,32;b:1,32,32;;", "struct s { /* size 8 id 1 */\n  int a; /* bitsize 32, bitpos 0 */\n  int b; /* bitsize 32, bitpos 32 */\n};\n"},
      {"s:T2=s8a:1,0,32", nullptr},
      {"f:t2=*3=f1", "typedef int (*f) (/* unknown */);\n"},
      {"c:t2=k1", "typedef int const c;\n"},
      {"d:t2=R2;8;", "typedef double d;\n"},
      {"b:t2=bs4;0;32;", "typedef int32 b;\n"},
  };
  for (const type_case &c : cases) {
    std::string err;
    bool ok = false;
    // Type 1 is defined first because rows such as k1 refer to it and print its name, so its
    // typedef line also leads the expected output.
    std::string out = read_and_print(
        {{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}, {kLSYM, 0, 0, c.stab}}, &err, &ok);
    if (c.printed == nullptr) {
      EXPECT_FALSE(ok) << c.stab;
      EXPECT_NE(err.find("Bad stab: "), std::string::npos) << c.stab;
    } else {
      EXPECT_TRUE(ok) << c.stab << err;
      EXPECT_EQ(out, std::string("a.c:\ntypedef int32 int;\n") + c.printed) << c.stab;
    }
  }
}

// The reference xsfoo: has number 2 and the later definition number 3, so the two are joined by
// the tag foo and not by number. Field a also uses type 4 one stab before its definition.
TEST(StabsTypes, CrossReferencesAndPendingTags) {
  // A reference before the definition is filled by the later tag.
  std::string out = read_and_print({{kSO, 0, 0, "a.c"},
                                    {kLSYM, 0, 0, "p:t1=*2=xsfoo:"},
                                    {kLSYM, 0, 0, "foo:T3=s4a:4,0,32;;"},
                                    {kLSYM, 0, 0, "int:t4=r4;-2147483648;2147483647;"}});
  EXPECT_NE(out.find("typedef struct foo /* id 1 */ *p;\n"), std::string::npos) << out;
  // One never defined becomes an undefined struct at the end.
  out = read_and_print({{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "p:t1=*2=xsbar:"}});
  EXPECT_EQ(out, "a.c:\ntypedef struct bar /* id 0 */ *p;\nstruct bar { /* id 0 */\n};\n");
}

// In (2,17) the first number is a file and the second an index in it. a.c is file 0, and the
// kBINCL stabs add b.h as 1 and c.h as 2. The kEINCL stabs make a.c current again but keep those
// numbers valid, so x finds the type from c.h and is printed under a.c.
TEST(StabsTypes, TypeNumbersAndTheirFiles) {
  std::string err;
  bool ok = false;
  std::string out = read_and_print({{kSO, 0, 0, "a.c"},
                                    {kBINCL, 0, 1, "b.h"},
                                    {kBINCL, 0, 2, "c.h"},
                                    {kLSYM, 0, 0, "t:t(2,17)=r(2,17);0;255;"},
                                    {kEINCL, 0, 0, ""},
                                    {kEINCL, 0, 0, ""},
                                    {kGSYM, 0, 0, "x:G(2,17)"}},
                                   &err, &ok);
  EXPECT_TRUE(ok) << err;
  EXPECT_EQ(out, "a.c:\nuint8 x /* 0x0 */;\n b.h:\n c.h:\ntypedef uint8 t;\n");
  // These units have no includes, so file 3 is out of range. File number 2147483648 turns negative
  // as a 32-bit value and must be refused as well, not used as an index. A negative number without
  // parentheses picks a builtin: -34 exists, -35 does not.
  const struct {
    const char *stab;
    const char *message;
  } refused[] = {
      {"x:G(3,1)", "Type file number 3 out of range\n"},
      {"x:G(2147483648,1)", "Type file number -2147483648 out of range\n"},
      {"x:G(0,16777216)", "Type index number 16777216 out of range\n"},
      {"x:G-35", "Unrecognized XCOFF type -35\n"},
      {"x:G(1,2", "Bad stab: (1,2\n"},
  };
  for (const auto &r : refused) {
    read_and_print({{kSO, 0, 0, "a.c"}, {kGSYM, 0, 0, r.stab}}, &err, &ok);
    EXPECT_FALSE(ok) << r.stab;
    EXPECT_EQ(err, r.message) << r.stab;
  }
  // Builtins are made once.
  out = read_and_print({{kSO, 0, 0, "a.c"}, {kGSYM, 0, 0, "x:G-34"}, {kGSYM, 0, 0, "y:G-34"}});
  EXPECT_EQ(out, "a.c:\ntypedef int64 integer*8;\ninteger*8 x /* 0x0 */;\ninteger*8 y /* 0x0 */;\n");
}

// Each asterisk nests one more pointer type, and a parser that recursed for all 100000 could run
// out of stack. The stab has to fail as an ordinary bad stab instead.
TEST(StabsTypes, DeepNestingFailsTheStab) {
  std::string deep = "p:t1=";
  for (int i = 0; i < 100000; ++i) deep += '*';
  deep += "2";
  std::string err;
  bool ok = true;
  read_and_print({{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, deep.c_str()}}, &err, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.rfind("Bad stab: p:t1=***", 0), 0u);
}

// A kSO name ending in a slash is a directory for the next kSO: /src/ and a.c become /src/a.c,
// while an absolute second name replaces it. A kEINCL with no open include is accepted and changes
// nothing. kSOL switches the file for the stabs that follow.
TEST(StabsInterpreter, UnitNamesAndSourceFiles) {
  const struct {
    std::vector<stab> stabs;
    const char *printed;
  } cases[] = {
      {{{kSO, 0, 4, "/src/"}, {kSO, 0, 4, "a.c"}, {kLSYM, 0, 0, "int:t1=r1;0;255;"}},
       "/src/a.c:\ntypedef uint8 int;\n"},
      {{{kSO, 0, 4, "/src/"}, {kSO, 0, 4, "/other/a.c"}, {kLSYM, 0, 0, "int:t1=r1;0;255;"}},
       "/other/a.c:\ntypedef uint8 int;\n"},
      {{{kSO, 0, 0, "a.c"}, {kEINCL, 0, 0, ""}, {kLSYM, 0, 0, "int:t1=r1;0;255;"}}, "a.c:\ntypedef uint8 int;\n"},
      {{{kSO, 0, 0, "a.c"}, {kSOL, 0, 0, "b.h"}, {kLSYM, 0, 0, "int:t1=r1;0;255;"}},
       "a.c:\n b.h:\ntypedef uint8 int;\n"},
      // A typed constant takes the number after the comma.
      {{{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "blobs:t6=eblob1:0,blob2:1,;"}, {kLSYM, 0, 0, "b:c=e6,3"}},
       "a.c:\ntypedef enum { blob1, blob2 } blobs;\nconst blobs b = 3;\n"},
      {{{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "i:c=i-7"}, {kLSYM, 0, 0, "r:c=r2.5"}},
       "a.c:\nconst int i = -7;\nconst double r = 2.5;\n"},
      // A global the symbol table does not know keeps the stab's value.
      {{{kSO, 0, 0, "a.c"}, {kGSYM, 0, 0x20, "g:G-1"}}, "a.c:\ntypedef int32 int;\nint g /* 0x20 */;\n"},
  };
  for (const auto &c : cases) {
    std::string err;
    bool ok = false;
    EXPECT_EQ(read_and_print(c.stabs, &err, &ok), c.printed);
    EXPECT_TRUE(ok) << err;
  }
}

// Line and bracket values are offsets from the function's start, so kLBRAC with 4 prints as 0x104
// and kRBRAC with 12 as 0x10c. Locals come before the kLBRAC of the block that owns them, so they
// are held until it opens. The final kSO has an empty name and an absolute address, 0x120, and
// ends the function.
TEST(StabsInterpreter, FunctionsBlocksAndLocals) {
  std::string err;
  bool ok = false;
  std::string out = read_and_print({{kSO, 0, 0, "a.c"},
                                    {kLSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                                    {kFUN, 0, 0x100, "f:F1"},
                                    {kPSYM, 0, 8, "n:p1"},
                                    {kSLINE, 3, 0, ""},
                                    {kLSYM, 0, 4, "outer:1"},
                                    {kLBRAC, 0, 0, ""},
                                    {kLSYM, 0, 12, "inner:1"},
                                    {kLBRAC, 0, 4, ""},
                                    {kRBRAC, 0, 8, ""},
                                    {kRBRAC, 0, 12, ""},
                                    {kSO, 0, 0x120, ""}},
                                   &err, &ok);
  EXPECT_TRUE(ok) << err;
  EXPECT_EQ(out,
            "a.c:\n"
            "typedef int32 int;\n"
            "int f (int n /* 0x8 */)\n"
            "{ /* 0x100 */\n"
            "  { /* 0x100 */\n"
            "    int outer /* 0x4 */;\n"
            "    /* file a.c line 3 addr 0x100 */\n"
            "    { /* 0x104 */\n"
            "      int inner /* 0xc */;\n"
            "    } /* 0x108 */\n"
            "  } /* 0x10c */\n"
            "} /* 0x120 */\n");
}

// Brackets need an open function, and a kRBRAC with no kLBRAC before it would close the function's
// own outermost block, so both are errors. Each message is compared whole, including its newline.
TEST(StabsInterpreter, BlockErrors) {
  const struct {
    std::vector<stab> stabs;
    const char *message;
  } cases[] = {
      {{{kSO, 0, 0, "a.c"}, {kLBRAC, 0, 0, ""}}, "N_LBRAC not within function\n"},
      {{{kSO, 0, 0, "a.c"}, {kFUN, 0, 0, "f:F-1"}, {kRBRAC, 0, 0, ""}},
       "debug_end_block: attempt to close top level block\n"},
      {{{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "x:Q1"}}, "Bad stab: x:Q1\n"},
      {{{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "x:"}}, "Bad stab: x:\n"},
  };
  for (const auto &c : cases) {
    std::string err;
    bool ok = true;
    read_and_print(c.stabs, &err, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, c.message);
  }
  // No kRBRAC follows, so the blocks only get deeper, and the nesting limit has to stop the read
  // before all 5000 are open.
  std::vector<stab> deep = {{kSO, 0, 0, "a.c"}, {kFUN, 0, 0, "f:F-1"}};
  for (int i = 0; i < 5000; ++i) deep.push_back({kLBRAC, 0, 0, ""});
  std::string err;
  bool ok = true;
  read_and_print(deep, &err, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "N_LBRAC nesting too deep\n");
}

// A stub method leaves out its argument types, so they are rebuilt from the mangled name. The text
// i holds argument codes alone and yields the file's int, while the Itanium name yields int32.
// _Z3foo demangles to a name without a parameter list, so the stab is refused.
TEST(StabsStubMethods, ArgumentTypesFromMangledNames) {
  const struct {
    const char *method;
    const char *expect_in_output;  // null: refused
    const char *message;
  } cases[] = {
      // A destructor's name gives no arguments.
      {"_$_3foo", "int class foo /* id 1 */::bar ()", ""},
      // An Itanium name with "..." is a varargs method.
      {"_ZN3foo3barEiz", "int class foo /* id 1 */::bar (int32, ...)", ""},
      {"_Z3foo", nullptr, "Demangled name is not a function\n"},
      {"i", "int class foo /* id 1 */::bar (int)", ""},
  };
  for (const auto &c : cases) {
    // Method type 3 is a stub returning type 1, and the row's text follows the colon, as in
    // bar::3=##1;:i;2A.;; for the last row. After it, 2 means public, A neither const nor
    // volatile, and the dot not virtual.
    std::string member = std::string("foo:T2=s4a:1,0,32;bar::3=##1;:") + c.method + ";2A.;;";
    std::string err;
    bool ok = false;
    std::string out = read_and_print(
        {{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}, {kLSYM, 0, 0, member.c_str()}}, &err,
        &ok);
    if (c.expect_in_output == nullptr) {
      EXPECT_FALSE(ok) << c.method;
      EXPECT_EQ(err, c.message) << c.method;
    } else {
      EXPECT_TRUE(ok) << c.method << err;
      EXPECT_NE(out.find(c.expect_in_output), std::string::npos) << c.method << "\n" << out;
    }
  }
  // Method names that begin "op." or "op$" cannot be rebuilt.
  std::string err;
  bool ok = true;
  read_and_print({{kSO, 0, 0, "a.c"},
                  {kLSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                  {kLSYM, 0, 0, "foo:T2=s4a:1,0,32;op.x::3=##1;:i;2A.;;"}},
                 &err, &ok);
  EXPECT_FALSE(ok);
}

// Many source files, sibling blocks, parameters and typedef lookups: each
// step stays constant-time, so a large input reads in linear time.
TEST(StabsInterpreter, ManyFilesBlocksAndLookupsStayLinear) {
  constexpr int kCount = 20000;
  std::vector<std::string> texts;
  // The stabs keep c_str() pointers into these strings. Growing the vector could move the strings
  // and leave the pointers dangling, so room is reserved for every push: three loops of kCount,
  // 60000 in all. Another loop that adds texts needs a larger reserve.
  texts.reserve(3 * kCount);
  std::vector<stab> stabs = {{kSO, 0, 0, "a.c"}, {kLSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"}};
  for (int i = 0; i < kCount; ++i) {
    texts.push_back("f" + std::to_string(i) + ".h");
    stabs.push_back({kSOL, 0, 0, texts.back().c_str()});
  }
  stabs.push_back({kFUN, 0, 0, "f:F1"});
  for (int i = 0; i < kCount; ++i) {
    texts.push_back("p" + std::to_string(i) + ":p1");
    stabs.push_back({kPSYM, 0, 0, texts.back().c_str()});
  }
  for (int i = 0; i < kCount; ++i) {
    stabs.push_back({kLSYM, 0, 0, "l:1"});
    stabs.push_back({kLBRAC, 0, static_cast<uint64_t>(i), ""});
    stabs.push_back({kRBRAC, 0, static_cast<uint64_t>(i + 1), ""});
  }
  for (int i = 0; i < kCount; ++i) {
    texts.push_back("a" + std::to_string(i) + ":t" + std::to_string(i + 2) + "=ar0;0;1;1");
    stabs.push_back({kLSYM, 0, 0, texts.back().c_str()});
  }
  read_result r{};
  read_into(&r, stabs);
  EXPECT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.err, "");
}

// In all, 21 stabs enter a ring of 16, so the first one and the loop's 0 to 3 drop out and the
// listing starts at 4. Its 18 lines are a title, the column headings and 16 entries.
TEST(RecentStabs, RingShowsTheLastSixteenOldestFirst) {
  // The ring outlives a single test, so it is emptied here and again after the dump to keep
  // entries from crossing between tests.
  clear_recent_stabs();
  remember_stab(0, 2, 0x30, "");
  for (int i = 0; i < 20; ++i) remember_stab(0x80, static_cast<uint32_t>(i), static_cast<uint64_t>(i), "s");
  testing::internal::CaptureStderr();
  dump_recent_stabs();
  std::string err = testing::internal::GetCapturedStderr();
  clear_recent_stabs();
  EXPECT_EQ(err.rfind("Last stabs entries before error:\nn_type n_desc n_value  string\nLSYM   4      0000000000000004 s\n", 0),
            0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 18);
}

}  // namespace
