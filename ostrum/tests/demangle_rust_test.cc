// Legacy Rust symbols: recognition by the hash segment, the escapes, and the
// callback and allocating forms.
#include <ostrum/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs legacy Rust symbols through the demangler and compares the text, with "(null)" for a
// refusal. Most names are put together from a path and the shared kHash tail, so a test varies
// just the part it is about; the hash tests spell out their own tail. The last test uses the
// callback form, which must give the same text and no output on refusal.
std::string demangle_rust(const std::string &mangled, uint32_t options = 0) {
  char *text = ostrum_demangle_rust(mangled.c_str(), options);
  if (!text) return "(null)";
  std::string result = text;
  std::free(text);
  return result;
}

// The length 17 covers the "h" and 16 hex digits; the final "E" closes the nested name opened by
// "_ZN". As a std::string it can be appended to a literal with "+".
const std::string kHash = "17h0123456789abcdefE";

TEST(DemangleRust, PathsAndHash) {
  EXPECT_EQ(demangle_rust("_ZN4test3foo" + kHash), "test::foo");
  // The hash is printed as a last path segment only in verbose form.
  EXPECT_EQ(demangle_rust("_ZN4test3foo" + kHash, OSTRUM_DEMANGLE_VERBOSE), "test::foo::h0123456789abcdef");
  EXPECT_EQ(demangle_rust("_ZN3foo" + kHash), "foo");
}

// The last segment must be "h" with exactly 16 lower-case hex digits, at least five of them
// different. Otherwise the name is not taken for Rust.
TEST(DemangleRust, HashMustLookLikeOne) {
  EXPECT_EQ(demangle_rust("_ZN4test3foo17h0000000000000000E"), "(null)");  // one distinct digit
  EXPECT_EQ(demangle_rust("_ZN4test3foo17h1111122222333334E"), "(null)");  // four
  EXPECT_EQ(demangle_rust("_ZN4test3foo17h1111122222333345E"), "test::foo");  // five
  EXPECT_EQ(demangle_rust("_ZN4test3foo17h0123456789ABCDEFE"), "(null)");  // upper case
  EXPECT_EQ(demangle_rust("_ZN4test3foo16h0123456789abcdeE"), "(null)");   // 15 digits
  EXPECT_EQ(demangle_rust("_ZN4test3foo18h0123456789abcdef0E"), "(null)"); // 17 digits
}

// Segment lengths count the escaped spelling: "$LT$a$GT$" is 9 characters for the 3 printed.
TEST(DemangleRust, Escapes) {
  EXPECT_EQ(demangle_rust("_ZN9$LT$a$GT$3foo" + kHash), "<a>::foo");
  EXPECT_EQ(demangle_rust("_ZN5a$C$b3foo" + kHash), "a,b::foo");
  EXPECT_EQ(demangle_rust("_ZN7a$u20$b3foo" + kHash), "a b::foo");
  // The expected literal is split because "\x7fb" would read the b as another hex digit.
  EXPECT_EQ(demangle_rust("_ZN7a$u7f$b3foo" + kHash), "a\x7f" "b::foo");
  // 0x1f is a control character below the blank, so the escape is left as written.
  EXPECT_EQ(demangle_rust("_ZN7a$u1f$b3foo" + kHash), "a$u1f$b::foo");
  EXPECT_EQ(demangle_rust("_ZN20$SP$$BP$$RF$$LP$$RP$3foo" + kHash), "@*&()::foo");
  // The underscore in front of a leading escape is counted in the 13 but not printed.
  EXPECT_EQ(demangle_rust("_ZN13_$LT$impl$GT$3foo" + kHash), "<impl>::foo");
  // Two dots become "::" and a single dot becomes "-".
  EXPECT_EQ(demangle_rust("_ZN6a..b.c3foo" + kHash), "a::b-c::foo");
  // A '$' that starts no escape leaves the rest of its segment as written.
  EXPECT_EQ(demangle_rust("_ZN5a$X$b3foo" + kHash), "a$X$b::foo");
}

TEST(DemangleRust, Refused) {
  EXPECT_EQ(demangle_rust("_ZN4te t3foo" + kHash), "(null)");  // a blank
  EXPECT_EQ(demangle_rust("_ZN4test3foo17h0123456789abcdef"), "(null)");  // no final E
  // The 9 swallows "test3foo1", the 7 then takes "h012345", and the next length reads as 6789.
  EXPECT_EQ(demangle_rust("_ZN9test3foo" + kHash), "(null)");  // segment past the end
  EXPECT_EQ(demangle_rust("_ZN3foo3barEv"), "(null)");
  EXPECT_EQ(demangle_rust("_ZN3foo3barE"), "(null)");
  // A segment of length zero is not accepted.
  EXPECT_EQ(demangle_rust("_ZN00foo" + kHash), "(null)");
  EXPECT_EQ(demangle_rust("_Z3foov"), "(null)");
  EXPECT_EQ(demangle_rust(""), "(null)");
}

TEST(DemangleRust, CallbackForm) {
  std::string out;
  auto collect = [](const char *text, size_t length, void *arg) {
    static_cast<std::string *>(arg)->append(text, length);
  };
  EXPECT_EQ(ostrum_demangle_rust_callback(("_ZN4test3foo" + kHash).c_str(), 0, collect, &out), 1);
  EXPECT_EQ(out, "test::foo");
  // Cleared so that the check below sees only what the refused call wrote.
  out.clear();
  EXPECT_EQ(ostrum_demangle_rust_callback("_ZN3foo3barE", 0, collect, &out), 0);
  EXPECT_TRUE(out.empty());
}

}  // namespace
