// A C++ program whose own data points into the shared C++ and C libraries: a class
// derived from a library class (its vtable and typeinfo refer to the library's), a
// library typeinfo named from code, and pointers to library functions and objects in
// writable data (.data) and in data that is read-only after relocation (.data.rel.ro).
// Compiled with and without position-independent code, the same words become dynamic
// relocations or copies of the library's objects; every pointer must still reach the
// object that the library itself uses.
#include <cstdio>
#include <ios>
#include <locale>
#include <typeinfo>

namespace {

struct my_punct : std::numpunct<wchar_t> {
  wchar_t do_thousands_sep() const override { return L'\''; }
};

// Writable words: a function and two objects of the libraries.
int (*writable_puts)(const char *) = std::puts;
const std::ios_base::fmtflags *writable_right = &std::ios_base::right;
const std::type_info *writable_type = &typeid(std::numpunct<wchar_t>);

// The same kinds of word, read-only once the program is relocated.
int (*const fixed_puts)(const char *) = std::puts;
const std::ios_base::fmtflags *const fixed_right = &std::ios_base::right;
const std::type_info *const fixed_type = &typeid(std::numpunct<wchar_t>);

// Keeps the compiler from folding a load of the words above into a constant.
template <typename T>
[[gnu::noinline]] T opaque(T value) {
  asm volatile("" : "+r"(value));
  return value;
}

}  // namespace

int main() {
  my_punct p;
  std::printf("%d\n", static_cast<int>(p.thousands_sep()));
  std::locale loc(std::locale(), new my_punct);
  // The locale calls the derived class through the library's own facet lookup.
  std::printf("facet %d\n", static_cast<int>(std::use_facet<std::numpunct<wchar_t>>(loc).thousands_sep()));
  const std::numpunct<wchar_t> &base = p;
  std::printf("dynamic_cast %s\n", dynamic_cast<const my_punct *>(&base) == &p ? "finds" : "misses");
  std::puts(typeid(std::numpunct<wchar_t>).name());
  std::printf("derived from base %s\n",
              typeid(p) != typeid(std::numpunct<wchar_t>) && dynamic_cast<const std::numpunct<wchar_t> *>(&p) != nullptr
                  ? "yes"
                  : "no");
  opaque(writable_puts)("writable puts");
  opaque(fixed_puts)("fixed puts");
  std::printf("right %s %s\n", opaque(writable_right) == &std::ios_base::right ? "same" : "other",
              opaque(fixed_right) == &std::ios_base::right ? "same" : "other");
  std::printf("right value %s\n", *opaque(fixed_right) == std::ios_base::right ? "same" : "other");
  std::printf("typeinfo %s %s\n", *opaque(writable_type) == typeid(std::numpunct<wchar_t>) ? "same" : "other",
              opaque(fixed_type)->name());
  std::printf("puts %s\n", opaque(writable_puts) == &std::puts && opaque(fixed_puts) == &std::puts ? "same" : "other");
  return 5;
}
