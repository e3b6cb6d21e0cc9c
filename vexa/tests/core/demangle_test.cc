// Symbol-name demangling: leading characters, '.'/'$' runs and version
// suffixes around the demangled text.
#include <vexa/demangle.h>

#include <ostrum/demangle.h>
#include <vexa/handle.h>
#include <vexa/target.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kOptions = OSTRUM_DEMANGLE_PARAMS | OSTRUM_DEMANGLE_QUALIFIERS;

std::string take(char *text) {
  std::string result = text ? text : "(null)";
  std::free(text);
  return result;
}

TEST(VexaDemangle, WithoutHandle) {
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "_Z3foov", kOptions)), "foo()");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "_ZN3Foo3barEi@plt", kOptions)), "Foo::bar(int)@plt");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "_Z3foov@@VERS_1.2", kOptions)), "foo()@@VERS_1.2");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "._Z3foov", kOptions)), ".foo()");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "$.$_Z3foov@x", kOptions)), "$.$foo()@x");
  // Names that are not mangled give nothing.
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, ".Lfoo", kOptions)), "(null)");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "main", kOptions)), "(null)");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "main@plt", kOptions)), "(null)");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "", kOptions)), "(null)");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, nullptr, kOptions)), "(null)");
}

TEST(VexaDemangle, TargetLeadingCharacter) {
  vexa_target target{};
  target.symbol_prefix_char = '_';
  vexa handle{};
  handle.target = &target;
  // "__Z3foov" is "_Z3foov" with the target's leading underscore.
  EXPECT_EQ(take(vexa_demangle_symbol(&handle, "__Z3foov", kOptions)), "foo()");
  EXPECT_EQ(take(vexa_demangle_symbol(&handle, "__Z3foov@plt", kOptions)), "foo()@plt");
  // Nothing to demangle: the name comes back whole, its leading character
  // included.
  EXPECT_EQ(take(vexa_demangle_symbol(&handle, "_main", kOptions)), "_main");
  // Without the leading character the name is demangled as it is.
  EXPECT_EQ(take(vexa_demangle_symbol(&handle, "._Z3foov", kOptions)), ".foo()");
  EXPECT_EQ(take(vexa_demangle_symbol(&handle, "main", kOptions)), "(null)");
  // A target without a leading character takes nothing off.
  target.symbol_prefix_char = 0;
  EXPECT_EQ(take(vexa_demangle_symbol(&handle, "__Z3foov", kOptions)), "(null)");
  EXPECT_EQ(take(vexa_demangle_symbol(&handle, "_Z3foov", kOptions)), "foo()");
}

TEST(VexaDemangle, OptionsReachTheDemangler) {
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "_Z3foov", 0)), "foo");
  EXPECT_EQ(take(vexa_demangle_symbol(nullptr, "_D4test3fooFiZv", OSTRUM_DEMANGLE_DLANG)), "test.foo(int)");
}

}  // namespace
