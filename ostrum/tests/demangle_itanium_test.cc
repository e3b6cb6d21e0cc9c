// The C++ demangler through its text entry points: names of every kind of
// the mangling grammar, the printing options, refused and hostile names, and
// the piecewise output of the callback form.
#include <ostrum/demangle.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs mangled C++ and Java names through the demangler and compares the printed text, or the
// refusal, with an exact string. Most cases go through check_table, which passes each row to the
// demangle helper; the helper turns a null result into "(null)", so accepted and refused names fit
// the same table form. Later tests build long or deeply nested names in code, join the pieces a
// callback receives, and check the constructor queries and the doubling buffer. No test leaves
// state behind for another, so their order does not matter.
constexpr uint32_t kParams = OSTRUM_DEMANGLE_PARAMS | OSTRUM_DEMANGLE_QUALIFIERS;

// The library hands over a heap string that the caller must release with free, so the text is
// copied into a std::string first. Null becomes "(null)", which lets a refusal be compared like
// any other result.
std::string demangle(const std::string &mangled, uint32_t options = kParams) {
  char *text = ostrum_demangle_itanium(mangled.c_str(), options);
  if (!text) return "(null)";
  std::string result = text;
  std::free(text);
  return result;
}

// One row of a table: the input and the exact text it must give, spaces included, as in "> >" for
// nested template lists.
struct Case {
  const char *mangled;
  const char *expected;  // "(null)": refused
};

// Uses EXPECT rather than ASSERT so that one bad row does not hide the rows after it. The mangled
// name is added to the message because all rows fail at the same source line.
void check_table(const std::vector<Case> &cases, uint32_t options) {
  for (const Case &c : cases) EXPECT_EQ(demangle(c.mangled, options), c.expected) << c.mangled;
}

// A lone "v" stands for an empty parameter list. Letters between "N" and the first name (K, V, R,
// O) qualify the member function and print after its parameters. In the pair row the recorded
// components are std::__1 (S_), std::__1::pair (S0_) and pair<int, int> (S1_), so "RKS1_" is a
// const reference to the class itself.
TEST(DemangleItanium, FunctionsAndNestedNames) {
  check_table(
      {
          {"_Z3foov", "foo()"},
          {"_Z3fooi", "foo(int)"},
          {"_Z3fooicdPv", "foo(int, char, double, void*)"},
          {"_Z1fz", "f(...)"},
          {"_Z1fiz", "f(int, ...)"},
          {"_ZN3Foo3barEi", "Foo::bar(int)"},
          {"_ZN1a1b1c1dEv", "a::b::c::d()"},
          {"_ZN12_GLOBAL__N_13fooEv", "(anonymous namespace)::foo()"},
          {"_ZNK3Foo3barEv", "Foo::bar() const"},
          {"_ZNVK3Foo3barEv", "Foo::bar() const volatile"},
          {"_ZNKR3Foo3barEv", "Foo::bar() const &"},
          {"_ZNO3Foo3barEv", "Foo::bar() &&"},
          {"_ZN1A1fB5cxx11Ev", "A::f[abi:cxx11]()"},
          {"_ZSt4cout", "std::cout"},
          {"_ZNSt3__14pairIiiEC2ERKS1_", "std::__1::pair<int, int>::pair(std::__1::pair<int, int> const&)"},
          // Data objects: an encoding that ends after its name.
          {"_ZN3Foo5countE", "Foo::count"},
          {"_Z1fIiE", "f<int>"},
      },
      kParams);
}

// Types are coded from the outside in but print around the declarator: "PFviE" is pointer,
// function, void, int and gives "void (*)(int)". A const on an array moves to its element, so
// "KA10_i" prints "int const [10]". In the g row S_ is std::vector, S0_ std::allocator<int>, S1_
// the whole vector type and S2_ the reference to it, which is why the second parameter prints with
// its "&".
TEST(DemangleItanium, TypesAndDeclarators) {
  check_table(
      {
          {"_Z1fPKc", "f(char const*)"},
          {"_Z1fPVKi", "f(int const volatile*)"},
          {"_Z1fRKi", "f(int const&)"},
          {"_Z1fOi", "f(int&&)"},
          {"_Z1fPFviE", "f(void (*)(int))"},
          {"_Z1fPFPFivEvE", "f(int (*(*)())())"},
          {"_Z1fM1AFvvE", "f(void (A::*)())"},
          {"_Z1fM1AKFvvE", "f(void (A::*)() const)"},
          {"_Z1fM1AFvvRE", "f(void (A::*)() &)"},
          {"_Z1fM1Ai", "f(int A::*)"},
          {"_Z1fPA10_i", "f(int (*) [10])"},
          {"_Z1fRA10_i", "f(int (&) [10])"},
          {"_Z1fA2_A3_i", "f(int [2][3])"},
          {"_Z1fKA10_i", "f(int const [10])"},
          {"_Z1fCd", "f(double _Complex)"},
          {"_Z1fGf", "f(float _Imaginary)"},
          {"_Z1fU3fooi", "f(int foo)"},
          {"_Z1fu3foo", "f(foo)"},
          {"_Z1fDv4_f", "f(float __vector(4))"},
          {"_Z1fDn", "f(decltype(nullptr))"},
          {"_Z1fPDsPDiPDu", "f(char16_t*, char32_t*, char8_t*)"},
          {"_Z1fDfDdDeDh", "f(decimal32, decimal64, decimal128, half)"},
          {"_Z1fno", "f(__int128, unsigned __int128)"},
          {"_Z1fPDoFvvE", "f(void (*)() noexcept)"},
          {"_Z1fPDOLb1EEFvvE", "f(void (*)() noexcept(true))"},
          {"_Z1fPDwiEFvvE", "f(void (*)() throw(int))"},
          {"_Z1fPDxFvvE", "f(void (*)() transaction_safe)"},
          // Substitutions: S_ and S<n>_ refer to earlier components.
          {"_ZN1AplERKS_", "A::operator+(A const&)"},
          {"_Z1gRSt6vectorIiSaIiEES2_",
           "g(std::vector<int, std::allocator<int> >&, std::vector<int, std::allocator<int> >&)"},
          {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<int, std::allocator<int> >::push_back(int const&)"},
      },
      kParams);
}

// A template function codes its return type before its parameters, so in "_Z1fIiEvT_" the "v" is
// the result and T_, the first template argument, is the parameter. A pack is written J...E and Dp
// expands it; an empty one prints nothing. Integer literals take the suffix of their type, while
// types without a suffix print as a cast, and a bool other than 0 or 1 does so too. Collapsing
// keeps "&&" only if both sides are "&&": T = int& with "&&" gives int&.
TEST(DemangleItanium, Templates) {
  check_table(
      {
          {"_Z1fIiEvT_", "void f<int>(int)"},
          {"_Z1fI1AIiEEvv", "void f<A<int> >()"},
          {"_ZN1AIiE1fIcEEvT_", "void A<int>::f<char>(char)"},
          {"_ZNK1AIiE1fEv", "A<int>::f() const"},
          {"_Z1fIiEvPFvT_E", "void f<int>(void (*)(int))"},
          {"_Z1fIiEPFT_vEv", "int (*f<int>())()"},
          {"_Z1fIJidEEvDpT_", "void f<int, double>(int, double)"},
          {"_Z1fIJEEvDpT_", "void f<>()"},
          {"_Z1fIJiEEvDpOT_", "void f<int>(int&&)"},
          {"_Z1fILi1EEvv", "void f<1>()"},
          {"_Z1fILin5EEvv", "void f<-5>()"},
          {"_Z1fILj5EEvv", "void f<5u>()"},
          {"_Z1fILl5EEvv", "void f<5l>()"},
          {"_Z1fILm5EEvv", "void f<5ul>()"},
          {"_Z1fILx5EEvv", "void f<5ll>()"},
          {"_Z1fILy5EEvv", "void f<5ull>()"},
          {"_Z1fILb1EEvv", "void f<true>()"},
          {"_Z1fILb0EEvv", "void f<false>()"},
          {"_Z1fILb2EEvv", "void f<(bool)2>()"},
          {"_Z1fILc65EEvv", "void f<(char)65>()"},
          {"_Z1fILd400000EEvv", "void f<(double)[400000]>()"},
          {"_Z1fILDnEEvv", "void f<decltype(nullptr)>()"},
          {"_ZNKSt8functionIFvvEEclEv", "std::function<void ()>::operator()() const"},
          // Constructors and conversions have no return type even as templates.
          {"_ZN1AC1IiEET_", "A::A<int>(int)"},
          {"_ZN1AcvT_IiEEv", "A::operator int<int>()"},
          // References to references collapse.
          {"_Z1fIRiEvOT_", "void f<int&>(int&)"},
          {"_Z1fIOiEvOT_", "void f<int&&>(int&&)"},
          {"_Z1fIOiEvRT_", "void f<int&&>(int&)"},
      },
      kParams);
}

// The variants C1 and C2, like D0, D1 and D2, print alike; the queries further down tell them
// apart. A constructor repeats the last name of its class, so "Ss" has to expand to its full text
// to yield "basic_string". In "v13bar" the 1 is the operand count of a vendor operator and "3bar"
// its name.
TEST(DemangleItanium, OperatorsCtorsDtors) {
  check_table(
      {
          {"_ZN3FooC1Ev", "Foo::Foo()"},
          {"_ZN3FooC2ERKS_", "Foo::Foo(Foo const&)"},
          {"_ZN3FooD0Ev", "Foo::~Foo()"},
          {"_ZN3FooD1Ev", "Foo::~Foo()"},
          {"_ZN3FooD2Ev", "Foo::~Foo()"},
          {"_ZNSsC1Ev", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
          {"_ZN1BCI11AEi", "B::A(int)"},
          {"_ZN1AixEi", "A::operator[](int)"},
          {"_ZN1AnwEm", "A::operator new(unsigned long)"},
          {"_ZN1AdaEPv", "A::operator delete[](void*)"},
          {"_ZN1AssERKS_", "A::operator<=>(A const&)"},
          {"_ZN1AaSEOS_", "A::operator=(A&&)"},
          {"_ZN1AcviEv", "A::operator int()"},
          {"_ZN1Av13barEv", "A::operator bar()"},
          {"_ZdlPv", "operator delete(void*)"},
          {"_Znwm", "operator new(unsigned long)"},
          {"_Zli2_xPKc", "operator\"\" _x(char const*)"},
      },
      kParams);
}

// Numbering starts without a digit: "_" is #1 and "0_" is #2, so a written number n means #n+2.
// This holds for lambdas, unnamed types and default arguments alike. The discriminators "_0" and
// "__12_" after a local name are read but not printed, so different locals can give the same text.
TEST(DemangleItanium, LocalNamesAndLambdas) {
  check_table(
      {
          {"_ZZN1A1fEvE1x", "A::f()::x"},
          {"_ZZ1fvE1x_0", "f()::x"},
          {"_ZZ1fvE1x__12_", "f()::x"},
          {"_ZZ1fvEs", "f()::string literal"},
          {"_ZZ1fvEN1A1gEv", "f()::A::g()"},
          {"_ZZ4mainENKUlvE_clEv", "main::{lambda()#1}::operator()() const"},
          {"_ZZ4mainENKUliE0_clEi", "main::{lambda(int)#2}::operator()(int) const"},
          {"_ZZ1fiEd_NKUlvE_clEv", "f(int)::{default arg#1}::{lambda()#1}::operator()() const"},
          {"_ZN1AUt_E", "A::{unnamed type#1}"},
          {"_ZN1AUt0_E", "A::{unnamed type#2}"},
      },
      kParams);
}

// Thunk offsets such as "8_" or "0_n24_" are consumed without being printed. A construction vtable
// codes the derived class first and the base last, yet prints the base first: D, 0, B gives
// "B-in-D". In the java resource row the length 9 counts the underscore and the eight characters
// of "foo$Sbar", where "$S" becomes a slash. Text after "_GLOBAL__I_" is kept as written unless it
// is itself a mangled name.
TEST(DemangleItanium, SpecialNames) {
  check_table(
      {
          {"_ZTV3Foo", "vtable for Foo"},
          {"_ZTT3Foo", "VTT for Foo"},
          {"_ZTI3Foo", "typeinfo for Foo"},
          {"_ZTS3Foo", "typeinfo name for Foo"},
          {"_ZTF3Foo", "typeinfo fn for Foo"},
          {"_ZTJ3Foo", "java Class for Foo"},
          {"_ZTC1D0_1B", "construction vtable for B-in-D"},
          {"_ZThn8_N3Foo3barEv", "non-virtual thunk to Foo::bar()"},
          {"_ZTv0_n24_N3Foo3barEv", "virtual thunk to Foo::bar()"},
          {"_ZTch0_h16_NK3Foo5cloneEv", "covariant return thunk to Foo::clone() const"},
          {"_ZGVZ3foovE1x", "guard variable for foo()::x"},
          {"_ZTH1x", "TLS init function for x"},
          {"_ZTW1x", "TLS wrapper function for x"},
          {"_ZGR1x0", "reference temporary #0 for x"},
          {"_ZGA1fv", "hidden alias for f()"},
          {"_ZGTt1fv", "transaction clone for f()"},
          {"_ZGTn1fv", "non-transaction clone for f()"},
          {"_ZTAXtl1AEE", "template parameter object for A{}"},
          {"_ZGr9_foo$Sbar", "java resource foo/bar"},
          {"_GLOBAL__I_abc", "global constructors keyed to abc"},
          {"_GLOBAL__D_abc", "global destructors keyed to abc"},
          {"_GLOBAL__I__Z3foov", "global constructors keyed to foo()"},
      },
      kParams);
}

// "fp_" is the first function parameter and prints as {parm#1}. Parameters stand bare as operands,
// while literals get parentheses. A ">" expression gets one more pair around the whole, since a
// bare ">" could be taken for the end of a template list. "pp_" is the prefix form and "pp" the
// postfix form. "sZT_" over the pack "ic" prints its size, 2.
TEST(DemangleItanium, Expressions) {
  check_table(
      {
          {"_Z1fIiEDTplfp_Li1EET_", "decltype ({parm#1}+(1)) f<int>(int)"},
          {"_Z1fIiEDTgtfp_Li1EET_", "decltype (({parm#1}>(1))) f<int>(int)"},
          {"_Z1fIiEDTcl1gfp_EET_", "decltype (g({parm#1})) f<int>(int)"},
          {"_Z1fIiEDTcvT_fp_ET_", "decltype ((int){parm#1}) f<int>(int)"},
          {"_Z1fIiEDTscT_fp_ET_", "decltype (static_cast<int>({parm#1})) f<int>(int)"},
          {"_Z1fIiEDTnw_T_EET_", "decltype (new int) f<int>(int)"},
          {"_Z1fIiEDTstT_ET_", "decltype (sizeof (int)) f<int>(int)"},
          {"_Z1fIiEDTixfp_Li0EET_", "decltype ({parm#1}[0]) f<int>(int)"},
          {"_Z1fIiEDTppfp_ET_", "decltype ({parm#1}++) f<int>(int)"},
          {"_Z1fIiEDTpp_fp_ET_", "decltype (++{parm#1}) f<int>(int)"},
          {"_Z1fIiEDTqufp_fp_fp_ET_", "decltype ({parm#1}?{parm#1} : {parm#1}) f<int>(int)"},
          {"_Z1fIiEDTdtfp_1xET_", "decltype ({parm#1}.x) f<int>(int)"},
          {"_Z1fIiEvPAplLi1ELi2E_i", "void f<int>(int (*) [(1)+(2)])"},
          {"_Z1fIJicEEvPAsZT__i", "void f<int, char>(int (*) [2])"},
          {"_Z3sumIJiiEEDTfLplLi0Efp_EDpT_", "decltype (((0)+...+{parm#1})) sum<int, int>(int, int)"},
          {"_Z3sumIJiiEEDTflplfp_EDpT_", "decltype ((...+{parm#1})) sum<int, int>(int, int)"},
          {"_Z1fIiEDTfpTET_", "decltype (this) f<int>(int)"},
          // Qualifiers after "fp" are not part of the grammar read here.
          {"_Z1fIiEDTfpK_ET_", "(null)"},
      },
      kParams);
}

// Digits after a suffix word belong to that word, while a further word starts a new clone:
// ".isra.0.part.1" splits into ".isra.0" and ".part.1". A dot followed by nothing or by a capital
// starts no clone, so it is left over as trailing text and the whole name is refused.
TEST(DemangleItanium, CloneSuffixes) {
  check_table(
      {
          {"_Z3foov.cold", "foo() [clone .cold]"},
          {"_Z3foov.cold.1", "foo() [clone .cold.1]"},
          {"_Z3foov.isra.0.part.1", "foo() [clone .isra.0] [clone .part.1]"},
          {"_Z3foov.123", "foo() [clone .123]"},
          {"_Z3foov.", "(null)"},
          {"_Z3foov.Cold", "(null)"},
      },
      kParams);
  // Without parameters nothing after the name is read, clones included.
  EXPECT_EQ(demangle("_Z3foov.cold", 0), "foo");
}

// Changes one option at a time against a known name, so a difference in the text can be put down
// to that option.
TEST(DemangleItanium, PrintingOptions) {
  EXPECT_EQ(demangle("_Z3foov", 0), "foo");
  // The const of a member function belongs to the part that is dropped along with the parameters.
  EXPECT_EQ(demangle("_ZNK3Foo3barEv", 0), "Foo::bar");
  // By default this name prints as "void f<int>(int)"; dropping removes the type together with its
  // space.
  EXPECT_EQ(demangle("_Z1fIiEvT_", kParams | OSTRUM_DEMANGLE_RETURN_DROP), "f<int>(int)");
  // The return type follows the closing parenthesis directly, with no separator.
  EXPECT_EQ(demangle("_Z1fIiEvT_", kParams | OSTRUM_DEMANGLE_RETURN_AFTER), "f<int>(int)void");
  // Standard substitutions in short and full form.
  EXPECT_EQ(demangle("_Z1fSs"), "f(std::string)");
  // The verbose option swaps the short name for the full template text; the caller still sees one
  // parameter.
  EXPECT_EQ(demangle("_Z1fSs", kParams | OSTRUM_DEMANGLE_VERBOSE),
            "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)");
  EXPECT_EQ(demangle("_Z1fSiSoSdSbSa"),
            "f(std::istream, std::ostream, std::iostream, std::basic_string, std::allocator)");
  // A standard substitution can be the whole encoding, with no function around it.
  EXPECT_EQ(demangle("_ZSs"), "std::string");
  // Bare types only on request.
  EXPECT_EQ(demangle("PKc", kParams | OSTRUM_DEMANGLE_TYPES), "char const*");
  // The same text that is a valid type one line up is refused here, because without the types
  // option a name has to start with a known prefix.
  EXPECT_EQ(demangle("PKc", kParams), "(null)");
  // Trailing text is an error only when parameters are asked for.
  EXPECT_EQ(demangle("_Z3foovXYZ", kParams), "(null)");
  // Reading stops after the name, so the rest is never looked at.
  EXPECT_EQ(demangle("_Z3foovXYZ", 0), "foo");
}

TEST(DemangleItanium, Java) {
  // free accepts null, so the refused case needs no branch of its own. This entry point takes no
  // options.
  auto java = [](const char *mangled) {
    char *text = ostrum_demangle_java(mangled);
    std::string result = text ? text : "(null)";
    std::free(text);
    return result;
  };
  // Java style joins scopes with dots and uses the Java names of the built-in types, so "x" is
  // long.
  EXPECT_EQ(java("_ZN4java4lang6Object4waitExi"), "java.lang.Object.wait(long, int)");
  // "J" announces a return type ahead of the parameters: "i" is the result, printed after the
  // list, and "v" leaves the list empty.
  EXPECT_EQ(java("_ZN3Foo3barEJiv"), "Foo.bar()int");
  // A JArray template prints as its element type followed by "[]", and the pointer in front of it
  // is not shown.
  EXPECT_EQ(java("_Z1fP6JArrayIiE"), "f(int[])");
  // "__U41_" is a character in hex: 0x41 is "A". The length 8 counts the escaped spelling, not the
  // three characters printed.
  EXPECT_EQ(java("_ZN3Foo8a__U41_bEv"), "Foo.aAb()");
  EXPECT_EQ(java("_Z1fbcw"), "f(boolean, byte, char)");
  EXPECT_EQ(java("not mangled"), "(null)");
}

// The rows stop at different rules, some while reading and one only while printing: "_Z1fT_"
// parses, but T_ finds no template to take its argument from. In "_Z2147483648a" the length is one
// more than a 32-bit int can hold. "_Z3fo" promises three characters and has two.
TEST(DemangleItanium, RefusedNames) {
  check_table(
      {
          {"", "(null)"},
          {"foo", "(null)"},
          {"_Z", "(null)"},
          {"_Z1", "(null)"},
          {"_Z3fo", "(null)"},            // source name past the end
          {"_Z9999a", "(null)"},
          {"_Z2147483648a", "(null)"},    // length overflows
          {"_ZN3FooD3Ev", "(null)"},      // no destructor D3
          {"_Z1fS0_", "(null)"},          // substitution never recorded
          {"_Z1fS_", "(null)"},
          {"_Z1fILiEEvv", "(null)"},      // literal without a value
          {"_Z1fT_", "(null)"},           // template parameter of no template
          {"_ZNE", "(null)"},
          {"_Z1fk", "(null)"},            // "k" is no built-in type
          {"_ZTX3Foo", "(null)"},
          {"_GLOBAL__X_abc", "(null)"},
      },
      kParams);
}

TEST(DemangleItanium, LengthLimit) {
  // "_Z" + "1018" + 1018 characters is 1024 characters.
  std::string name(1018, 'a');
  // No signature follows the name, so it reads as a data object and prints as the bare name.
  std::string at_limit = "_Z1018" + name;
  ASSERT_EQ(at_limit.size(), 1024u);
  EXPECT_EQ(demangle(at_limit), name);
  // 1019 still has four digits, so the whole text grows by exactly one character.
  std::string over = "_Z1019" + name + "a";
  ASSERT_EQ(over.size(), 1025u);
  EXPECT_EQ(demangle(over), "(null)");
  // Accepting the same name without the limit shows that its length was the sole reason for the
  // refusal.
  EXPECT_EQ(demangle(over, kParams | OSTRUM_DEMANGLE_NO_LIMIT), name + "a");
}

TEST(DemangleItanium, HostileNamesEndCleanly) {
  // Deep nesting of every recursive production: the parser refuses it
  // instead of running off the stack, with or without the size limit.
  const std::string deep = std::string(100000, 'P');
  // The entries nest, in turn, pointers, template argument lists, binary expressions, thunks,
  // local names and conversion operators. A new recursive rule in the parser needs an entry here
  // as well.
  const std::vector<std::string> hostile = {
      "_Z1f" + deep + "i",
      "_Z1fI" + std::string(100000, 'I'),
      "_Z1fIX" + [] {
        std::string s;
        // Each "pl" needs two operands and finds another "pl" as the first, so the depth grows by
        // one per two characters.
        for (int i = 0; i < 50000; ++i) s += "pl";
        return s;
      }(),
      [] {
        std::string s = "_Z";
        // "Th0_" is a thunk with offset 0, followed by the function it leads to, which is again a
        // thunk.
        for (int i = 0; i < 50000; ++i) s += "Th0_";
        return s + "1fv";
      }(),
      [] {
        std::string s = "_Z";
        // Each "Z" opens a local name inside f, and the first parameter type of that f is the next
        // local name.
        for (int i = 0; i < 30000; ++i) s += "Z1f";
        return s;
      }(),
      [] {
        std::string s = "_Z1f";
        // "N1acv" is a conversion operator in scope a whose target type is once more a nested name
        // of the same form.
        for (int i = 0; i < 30000; ++i) s += "N1acv";
        return s;
      }(),
  };
  for (const std::string &name : hostile) {
    // All these names are far over 1024 characters, so here the length is enough for a refusal.
    // Just the first 16 characters go into the message, to keep it readable.
    EXPECT_EQ(demangle(name), "(null)") << name.substr(0, 16);
    // Without the limit the nesting itself has to be caught; a crash in this call would mean that
    // a recursive rule is not counted.
    EXPECT_EQ(demangle(name, kParams | OSTRUM_DEMANGLE_NO_LIMIT), "(null)") << name.substr(0, 16);
  }
}

// Each level is a template of two copies of the level before: the text
// doubles per level, so a name of about a thousand characters would print
// for ever. The printer gives up instead.
TEST(DemangleItanium, ExponentialExpansionIsRefused) {
  // Writes a substitution number the way mangled names do, with digits and then capitals. Digits
  // come out lowest first, so each goes in at the front: 35 gives "Z", 37 gives "11". The do-while
  // makes 0 print as "0" rather than as nothing.
  auto base36 = [](int v) {
    const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    do {
      s.insert(s.begin(), digits[v % 36]);
      v /= 36;
    } while (v);
    return s;
  };
  // Builds f<A<int, int>, level 1, level 2, ...>, where both arguments of each level refer back to
  // the level before.
  auto nested = [&](int levels) {
    // Recorded: f (0), A (1), A<int, int> (2), then A and A<...> per level.
    std::string s = "_Z1fI1AIiiE";
    for (int i = 1; i <= levels; ++i) {
      // "S_" is component 0 and "S0_" component 1, so component k is written with k - 1. Level i
      // needs component 2 * i: level 1 writes "S1_" for A<int, int>, level 2 writes "S3_" for the
      // type level 1 recorded.
      std::string ref = "S" + base36(2 * i - 1) + "_";
      s += "1AI" + ref + ref + "E";
    }
    return s + "Evv";
  };
  // A small depth proves that the references point where they should: the last argument holds four
  // copies of A<int, int>, which is 2 to the power of 2.
  EXPECT_EQ(demangle(nested(2)),
            "void f<A<int, int>, A<A<int, int>, A<int, int> >, "
            "A<A<A<int, int>, A<int, int> >, A<A<int, int>, A<int, int> > > >()");
  EXPECT_EQ(demangle(nested(100)), "(null)");
  // With 100 levels the name has 1178 characters, over the normal limit, so only this call can get
  // as far as the printer. The last argument alone would hold 2 to the power of 100 copies.
  EXPECT_EQ(demangle(nested(100), kParams | OSTRUM_DEMANGLE_NO_LIMIT), "(null)");
}

// Receives the callback output piece by piece and keeps the borders between pieces, so a test can
// check their sizes as well as the joined text.
struct Pieces {
  std::vector<std::string> parts;
  // The callback is a plain function pointer, so the object comes back through arg. The copy uses
  // the given length and does not count on a terminator.
  static void collect(const char *text, size_t length, void *arg) {
    static_cast<Pieces *>(arg)->parts.emplace_back(text, length);
  }
  std::string joined() const {
    std::string all;
    for (const std::string &p : parts) all += p;
    return all;
  }
};

TEST(DemangleItanium, CallbackPiecesJoinToTheWholeText) {
  // Names long enough to cross the 255-character piece boundary at every
  // place, followed by an empty pack whose separator must be taken back.
  for (int length = 230; length < 270; ++length) {
    std::string name(static_cast<size_t>(length), 'n');
    // The second template argument is "JE", an empty pack. A separator belongs before a second
    // argument, but nothing follows it, so none may show up in the result.
    std::string mangled = "_Z1fI" + std::to_string(length) + name + "JEEvv";
    std::string expected = "void f<" + name + ">()";
    Pieces pieces;
    // ASSERT, because the pieces of a failed call would say nothing about the borders.
    ASSERT_EQ(ostrum_demangle_itanium_cb(mangled.c_str(), kParams, Pieces::collect, &pieces), 1) << length;
    EXPECT_EQ(pieces.joined(), expected) << length;
    ASSERT_FALSE(pieces.parts.empty());
    // Full pieces: 255 characters, or 254 when a list separator was kept
    // together with what follows it.
    for (size_t i = 0; i + 1 < pieces.parts.size(); ++i) {
      // The loop stops before the last piece, which holds whatever remains and may be shorter.
      EXPECT_GE(pieces.parts[i].size(), 254u) << length;
      EXPECT_LE(pieces.parts[i].size(), 255u) << length;
    }
    // The allocating form has to give the same text as the joined pieces.
    EXPECT_EQ(demangle(mangled), expected);
  }
}

// A refused name must not reach the callback at all, so a caller has no partial text to undo.
TEST(DemangleItanium, CallbackFormRefusesWithoutOutput) {
  Pieces pieces;
  EXPECT_EQ(ostrum_demangle_itanium_cb("not mangled", kParams, Pieces::collect, &pieces), 0);
  EXPECT_TRUE(pieces.parts.empty());
}

// Constructor kinds equal the digit after "C". Destructor kinds are shifted for the first three:
// D0, D1 and D2 give 1, 2 and 3, while D4 and D5 give 4 and 5, so that 0 is free to mean "no
// destructor". The last row names a variable inside a constructor, which does not count as one.
TEST(DemangleItanium, ConstructorAndDestructorQueries) {
  struct Query {
    const char *mangled;
    int ctor;
    int dtor;
  };
  const Query queries[] = {
      {"_ZN3FooC1Ev", 1, 0}, {"_ZN3FooC2Ev", 2, 0},         {"_ZN3FooC3Ev", 3, 0},
      {"_ZN3FooD0Ev", 0, 1}, {"_ZN3FooD1Ev", 0, 2},         {"_ZN3FooD2Ev", 0, 3},
      {"_ZN3FooD4Ev", 0, 4}, {"_ZN3FooD5Ev", 0, 5},         {"_ZN1AIiEC1Ev", 1, 0},
      {"_ZN3Foo3barEv", 0, 0}, {"_Z3foov", 0, 0},           {"not mangled", 0, 0},
      {"_ZZN1AC1EvE1x", 0, 0},
  };
  for (const Query &q : queries) {
    EXPECT_EQ(ostrum_demangle_ctor_kind(q.mangled), q.ctor) << q.mangled;
    EXPECT_EQ(ostrum_demangle_dtor_kind(q.mangled), q.dtor) << q.mangled;
    // Starting at -1 shows that the query writes both results, zeros included, even when it
    // returns 0.
    int ctor = -1;
    int dtor = -1;
    // The "||" binds tighter than "?:", so this expects 1 if either kind is set.
    EXPECT_EQ(ostrum_dm_ctor_dtor_query(q.mangled, &ctor, &dtor), q.ctor || q.dtor ? 1 : 0) << q.mangled;
    EXPECT_EQ(ctor, q.ctor);
    EXPECT_EQ(dtor, q.dtor);
  }
}

TEST(DemangleItanium, GrowingBufferDoubles) {
  // An empty buffer starts with no text and a size of zero; the first append allocates.
  ostrum_dm_growing_buffer buffer{nullptr, 0, 0, 0};
  ostrum_dm_growing_append("a", 1, &buffer);
  // One character and the terminator fit in 2.
  EXPECT_EQ(buffer.size, 2u);
  ostrum_dm_growing_append("bcd", 3, &buffer);
  // Four characters and the terminator need 5, and doubling goes 2, 4, 8.
  EXPECT_EQ(buffer.size, 8u);
  ostrum_dm_growing_append("efghijklm", 9, &buffer);
  // 13 characters and the terminator need 14, so one doubling to 16 is enough.
  EXPECT_EQ(buffer.size, 16u);
  EXPECT_STREQ(buffer.text, "abcdefghijklm");
  // The used count leaves out the terminator, though the size has to allow for it.
  EXPECT_EQ(buffer.used, 13u);
  std::free(buffer.text);
}

}  // namespace
