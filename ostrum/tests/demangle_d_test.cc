// D symbols: qualified names, function signatures, special members,
// templates and their value arguments, back references and refusals.
#include <ostrum/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string demangle_d(const std::string &mangled) {
  char *text = ostrum_demangle_d(mangled.c_str(), 0);
  if (!text) return "(null)";
  std::string result = text;
  std::free(text);
  return result;
}

struct Case {
  const char *mangled;
  const char *expected;
};

TEST(DemangleD, Symbols) {
  const Case cases[] = {
      {"_Dmain", "D main"},
      {"_D4test3fooFiZv", "test.foo(int)"},
      {"_D4test3fooFZi", "test.foo()"},
      {"_D4test1xi", "test.x"},
      {"_D4test6__initZ", "initializer for test"},
      {"_D4test6__vtblZ", "vtable for test"},
      {"_D4test7__ClassZ", "ClassInfo for test"},
      {"_D4test11__InterfaceZ", "Interface for test"},
      {"_D4test12__ModuleInfoZ", "ModuleInfo for test"},
      {"_D4test3Foo6__ctorMFZv", "test.Foo.this()"},
      {"_D4test3Foo6__dtorMFZv", "test.Foo.~this()"},
      {"_D4test3Foo3barMxFZv", "test.Foo.bar() const"},
      {"_D4test3fooMFZv", "test.foo()"},
      // The attributes of a symbol's own signature are not shown.
      {"_D4test3fooFNaNbZv", "test.foo()"},
      {"_D4test3fooFKiJiLiMiZv", "test.foo(ref int, out int, lazy int, scope int)"},
      {"_D4test3fooFiXv", "test.foo(int...)"},
      {"_D4test3fooFiYv", "test.foo(int, ...)"},
      // Back references: an identifier and a type named earlier.
      {"_D3std5stdio__T7writelnTAyaZQnFNfQjZv",
       "std.stdio.writeln!(immutable(char)[]).writeln(immutable(char)[])"},
      {"_D4test3fooFiZQc", "test.foo(int)"},
  };
  for (const Case &c : cases) EXPECT_EQ(demangle_d(c.mangled), c.expected) << c.mangled;
}

TEST(DemangleD, TemplateArguments) {
  const Case cases[] = {
      {"_D4test__T3FooTiZ3bari", "test.Foo!(int).bar"},
      // A signature read as a type shows its attributes.
      {"_D4test__T3FooTFNaNbZvZ3bari", "test.Foo!(void() pure nothrow function).bar"},
      {"_D4test__T3FooTAiTG4iTHiiTPiTxiTOiTyiTNgiZ3bari",
       "test.Foo!(int[], int[4], int[int], int*, const(int), shared(int), immutable(int), inout(int)).bar"},
      {"_D4test__T3FooTDFZvTDxFZvTB2iiTPFZvZ3bari",
       "test.Foo!(void() delegate, void() delegate const, Tuple!(int, int), void() function).bar"},
      {"_D4test__T3FooVai65Z3bari", "test.Foo!('A').bar"},
      {"_D4test__T3FooVai10Z3bari", "test.Foo!('\\x0a').bar"},
      {"_D4test__T3FooVwi128512Z3bari", "test.Foo!('\\U0001f600').bar"},
      {"_D4test__T3FooVAyaa3_616263Z3bari", "test.Foo!(\"abc\").bar"},
      {"_D4test__T3FooVAywa1_09Z3bari", "test.Foo!(\"\\t\").bar"},
      {"_D4test__T3FooVPinZ3bari", "test.Foo!(null).bar"},
      {"_D4test__T3FooViN5Z3bari", "test.Foo!(-5).bar"},
      {"_D4test__T3FooVbi1Z3bari", "test.Foo!(true).bar"},
      {"_D4test__T3FooVmi5Z3bari", "test.Foo!(5uL).bar"},
      {"_D4test__T3FooVki5Z3bari", "test.Foo!(5u).bar"},
      {"_D4test__T3FooVli5Z3bari", "test.Foo!(5L).bar"},
      {"_D4test__T3FooVdeN8P2Z3bari", "test.Foo!(-0x8.p2).bar"},
      {"_D4test__T3FooVdeNANZ3bari", "test.Foo!(NaN).bar"},
      {"_D4test__T3FooVdeNINFZ3bari", "test.Foo!(-Inf).bar"},
      {"_D4test__T3FooVqc1P0c2P1Z3bari", "test.Foo!(0x1.p0+0x2.p1i).bar"},
      {"_D4test__T3FooVAiA2i1i2Z3bari", "test.Foo!([1, 2]).bar"},
      {"_D4test__T3FooVHiiA1i1i2Z3bari", "test.Foo!([1:2]).bar"},
      {"_D4test__T3FooVS4test1SS2i1i2Z3bari", "test.Foo!(test.S(1, 2)).bar"},
      {"_D4test__T3FooS4test1xZ3bari", "test.Foo!(test.x).bar"},
      {"_D4test__T3FooX3abcZ3bari", "test.Foo!(abc).bar"},
  };
  for (const Case &c : cases) EXPECT_EQ(demangle_d(c.mangled), c.expected) << c.mangled;
}

TEST(DemangleD, RefusedSymbols) {
  const char *refused[] = {
      "",
      "_D",
      "_Dmain2",          // parsed as a symbol, which it is not
      "_Z3foov",
      "_D4test3fooFiZvX", // trailing characters
      "_D4test3fooFZQa",  // back reference of distance 0
      "_D4test3fooFZQz",  // back reference before the start
      "_D4test__T3FooTQfZ3bari",  // back reference to no type
      "_D9test",          // identifier past the end
      "_D4test__T3FooVai99999999999Z3bari",  // number too large
      "_D4test__T3FooVAyaa3_61626Z3bari",    // string cut short
  };
  for (const char *mangled : refused) EXPECT_EQ(demangle_d(mangled), "(null)") << mangled;
  EXPECT_EQ(ostrum_demangle_d(nullptr, 0), nullptr);
}

TEST(DemangleD, HostileSymbolsEndCleanly) {
  // Deep nesting and long chains are refused, not followed off the stack.
  EXPECT_EQ(demangle_d("_D4test1x" + std::string(200000, 'P') + "i"), "(null)");
  EXPECT_EQ(demangle_d("_D4test1x" + std::string(200000, 'A') + "i"), "(null)");
  std::string templates = "_D4test";
  for (int i = 0; i < 20000; ++i) templates += "__T3FooTS";
  EXPECT_EQ(demangle_d(templates), "(null)");
  // Template symbol arguments whose lengths may be split many ways.
  std::string splits = "_D4test";
  for (int i = 0; i < 200; ++i) splits += "__T1aS99999";
  EXPECT_EQ(demangle_d(splits), "(null)");
}

}  // namespace
