// Demangling styles, the dispatcher that picks a demangler, and Ada names.
#include <ostrum/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes ownership of the returned text: it is copied and then freed. A null result becomes the
// word (null), so that refusals can be compared like other results, and free accepts the null
// pointer.
std::string take(char *text) {
  std::string result = text ? text : "(null)";
  std::free(text);
  return result;
}

// Each test starts and ends with the default style.
class DemangleDispatch : public ::testing::Test {
 protected:
  // The style is a global that outlives a test, so one left behind would change what the
  // dispatcher does in the next.
  void SetUp() override { ostrum_current_demangle_style = OSTRUM_DEMANGLE_AUTO; }
  void TearDown() override { ostrum_current_demangle_style = OSTRUM_DEMANGLE_AUTO; }
};

// The table is checked by position as well as by name, and ends with an entry whose name is null,
// which a loop over it can stop at.
TEST_F(DemangleDispatch, StyleTable) {
  const char *names[] = {"none", "auto", "gnu-v3", "java", "gnat", "dlang", "rust"};
  const int32_t codes[] = {-1, 0x100, 0x4000, 0x4, 0x8000, 0x10000, 0x20000};
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(ostrum_demangle_styles[i].name, names[i]);
    EXPECT_EQ(ostrum_demangle_styles[i].code, codes[i]);
    EXPECT_EQ(ostrum_demangle_style_by_name(names[i]), codes[i]);
  }
  EXPECT_EQ(ostrum_demangle_styles[7].name, nullptr);
  EXPECT_EQ(ostrum_demangle_styles[7].description, nullptr);
  EXPECT_EQ(ostrum_demangle_styles[7].code, 0);
  EXPECT_STREQ(ostrum_demangle_styles[2].description, "Tolmer (corvan++) V3 (Itanium C++ ABI) style demangling");
  // Lookup is case-sensitive, and 0 stands for not found, which works because no style has that
  // code.
  EXPECT_EQ(ostrum_demangle_style_by_name("Auto"), 0);
  EXPECT_EQ(ostrum_demangle_style_by_name(""), 0);
  EXPECT_EQ(ostrum_demangle_style_by_name(nullptr), 0);
  // The mask is the OR of the six positive codes: 0x4, 0x100, 0x4000, 0x8000, 0x10000 and 0x20000.
  // The code -1 for none has every bit set and cannot be part of it.
  EXPECT_EQ(OSTRUM_DEMANGLE_STYLE_MASK, 0x3c104u);
}

// A code that is not in the table returns 0 and leaves the current style as it was. Since -1 is a
// valid style, a caller has to test for failure by comparing with 0, not by sign.
TEST_F(DemangleDispatch, SetStyle) {
  EXPECT_EQ(ostrum_current_demangle_style, 0x100);
  EXPECT_EQ(ostrum_set_demangle_style(0x8000), 0x8000);
  EXPECT_EQ(ostrum_current_demangle_style, 0x8000);
  EXPECT_EQ(ostrum_set_demangle_style(0x1234), 0);
  EXPECT_EQ(ostrum_set_demangle_style(0), 0);
  EXPECT_EQ(ostrum_current_demangle_style, 0x8000);
  EXPECT_EQ(ostrum_set_demangle_style(-1), -1);
  EXPECT_EQ(ostrum_current_demangle_style, -1);
}

TEST_F(DemangleDispatch, AutoTriesRustThenItanium) {
  EXPECT_EQ(take(ostrum_demangle("_Z3foov", 3)), "foo()");
  // This name is also valid Itanium, where the hash would be printed as a third component. Its
  // absence shows that the Rust demangler came first.
  EXPECT_EQ(take(ostrum_demangle("_ZN4test3foo17h0123456789abcdefE", 3)), "test::foo");
  // Neither a D name nor an Ada name is tried by "auto".
  EXPECT_EQ(take(ostrum_demangle("_D4test3fooFiZv", 3)), "(null)");
  EXPECT_EQ(take(ostrum_demangle("pkg__proc", 3)), "(null)");
  EXPECT_EQ(take(ostrum_demangle("main", 3)), "(null)");
}

// A style bit in the options overrides the current style. The same name gives foo() with the
// Itanium bit, but angle brackets without it, because the GNAT style then applies.
TEST_F(DemangleDispatch, ExplicitStylesWin) {
  ostrum_set_demangle_style(OSTRUM_DEMANGLE_GNAT);
  EXPECT_EQ(take(ostrum_demangle("_Z3foov", 3 | OSTRUM_DEMANGLE_ITANIUM)), "foo()");
  EXPECT_EQ(take(ostrum_demangle("_Z3foov", 3)), "<_Z3foov>");
  // A Rust-looking name is C++ to the C++ style and nothing to the Rust style
  // when the hash is wrong.
  EXPECT_EQ(take(ostrum_demangle("_ZN3foo3barE", 3 | OSTRUM_DEMANGLE_RUST)), "(null)");
  EXPECT_EQ(take(ostrum_demangle("_ZN3foo3barE", 3 | OSTRUM_DEMANGLE_ITANIUM)), "foo::bar");
  EXPECT_EQ(take(ostrum_demangle("_D4test3fooFiZv", OSTRUM_DEMANGLE_DLANG)), "test.foo(int)");
}

TEST_F(DemangleDispatch, StylesFromTheCurrentStyle) {
  ostrum_set_demangle_style(OSTRUM_DEMANGLE_DLANG);
  EXPECT_EQ(take(ostrum_demangle("_D4test3fooFiZv", 3)), "test.foo(int)");
  EXPECT_EQ(take(ostrum_demangle("_Z3foov", 3)), "(null)");
  ostrum_set_demangle_style(OSTRUM_DEMANGLE_JAVA);
  // The Java style joins names with dots and prints the type code x as long, where C++ has long
  // long.
  EXPECT_EQ(take(ostrum_demangle("_ZN4java4lang6Object4waitExi", 3)), "java.lang.Object.wait(long, int)");
  // A name the Java demangler refuses: nothing else is tried.
  EXPECT_EQ(take(ostrum_demangle("pkg__proc", 3)), "(null)");
  ostrum_set_demangle_style(OSTRUM_DEMANGLE_RUST);
  EXPECT_EQ(take(ostrum_demangle("_Z3foov", 3)), "(null)");
}

TEST_F(DemangleDispatch, NoneCopies) {
  ostrum_set_demangle_style(OSTRUM_DEMANGLE_NONE);
  EXPECT_EQ(take(ostrum_demangle("_Z3foov", 3)), "_Z3foov");
  // The none style is the exception to explicit styles: the name is copied even though the options
  // ask for Itanium. The copy is on the heap like other results, so take can free it.
  EXPECT_EQ(take(ostrum_demangle("_Z3foov", 3 | OSTRUM_DEMANGLE_ITANIUM)), "_Z3foov");
  EXPECT_EQ(take(ostrum_demangle("plain", 0)), "plain");
}

TEST_F(DemangleDispatch, AdaNames) {
  struct Case {
    const char *mangled;
    const char *expected;
  };
  // Suffixes such as TKB, N and P are dropped only where the name may end, so pkgN gives pkg but
  // pkgNx is refused. In pkg__tXbSW__x the Xb is skipped, SW becomes 'Write and the last part
  // follows a dot. A refused name is wrapped after the _ada_ prefix is gone, and one already in
  // brackets is not wrapped twice.
  const Case cases[] = {
      {"_ada_main", "main"},
      {"pkg__proc", "pkg.proc"},
      {"pkg__proc__2", "pkg.proc"},
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__Oexpon", "pkg.\"**\""},
      {"pkg__t___size", "pkg.t'Size"},
      {"pkg__t___assign", "pkg.t.\":=\""},
      {"pkg__queueTK__run", "pkg.queue.run"},
      {"pkgTKB", "pkg"},
      {"pkg.12", "pkg"},
      {"objDFxyz", "obj.Finalize"},
      {"objDA", "obj.Adjust"},
      {"pkg__3_4Xbn", "pkg"},
      {"my_pkg__do_it", "my_pkg.do_it"},
      {"pkg__tSR", "pkg.t'Read"},
      {"pkg__tXbSW__x", "pkg.t'Write.x"},
      {"pkg__p_B12s", "pkg.p"},
      {"pkgN", "pkg"},
      {"pkgP", "pkg"},
      // Refused names come back in angle brackets.
      {"_Z3foov", "<_Z3foov>"},
      {"_ada_Foo", "<Foo>"},
      {"<x>", "<x>"},
      {"pkgTKBx", "<pkgTKBx>"},
      {"pkgE", "<pkgE>"},
      {"pkgNx", "<pkgNx>"},
      {"pkg.", "<pkg.>"},
      {"pkg.1a", "<pkg.1a>"},
      {"pkg___other", "<pkg___other>"},
      {"pkg__Ozz", "<pkg__Ozz>"},
      {"pkgDx", "<pkgDx>"},
      {"pkg__3_", "<pkg__3_>"},
      {"", "<>"},
  };
  for (const Case &c : cases) EXPECT_EQ(take(ostrum_demangle_ada(c.mangled, 0)), c.expected) << c.mangled;
  ostrum_set_demangle_style(OSTRUM_DEMANGLE_GNAT);
  EXPECT_EQ(take(ostrum_demangle("pkg__proc", 3)), "pkg.proc");
}

TEST_F(DemangleDispatch, AdaExpansionsOutgrowTheName) {
  // Every stream attribute turns four characters into eight or more.
  std::string name = "p";
  std::string expected = "p";
  // Each round adds 5 characters to the name and 7 to the result, so 2501 characters become 3501.
  // An output buffer sized by the input alone would overflow.
  for (int i = 0; i < 500; ++i) {
    name += "SR__q";
    expected += "'Read.q";
  }
  EXPECT_EQ(take(ostrum_demangle_ada(name.c_str(), 0)), expected);
}

TEST_F(DemangleDispatch, AdaTables) {
  EXPECT_STREQ(ostrum_ada_operators[0].encoded, "Oabs");
  EXPECT_STREQ(ostrum_ada_operators[18].text, "**");
  // The text holds its own dot and quotes, which is how pkg__t___assign becomes pkg.t.":=" while
  // Size is attached with an apostrophe.
  EXPECT_STREQ(ostrum_ada_attributes[4].text, ".\":=\"");
  EXPECT_EQ(std::strlen(ostrum_ada_attributes[4].text), 5u);
}

}  // namespace
