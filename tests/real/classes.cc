// A C++ program that needs the C++ run-time library linked statically:
// strings in a sorted vector, an exception thrown through two functions,
// a static object's constructor and destructor, a map and stream output.
#include <algorithm>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Tracer {
  Tracer() { std::cout << "static ctor\n"; }
  ~Tracer() { std::cout << "static dtor\n"; }
} tracer;

[[gnu::noinline]] int inner(int depth) {
  if (depth > 2)
    throw std::runtime_error("too deep at " + std::to_string(depth));
  return depth;
}

[[gnu::noinline]] int outer(int depth) { return inner(depth + 1) * 2; }

}  // namespace

int main() {
  std::vector<std::string> words = {"pear", "apple", "fig", "banana", "cherry"};
  std::sort(words.begin(), words.end());
  std::cout << "sorted:";
  for (const std::string &w : words)
    std::cout << ' ' << w;
  std::cout << '\n';

  std::map<std::string, int> lengths;
  for (const std::string &w : words)
    lengths[w] = static_cast<int>(w.size());
  std::cout << "lengths:";
  for (const auto &[word, length] : lengths)
    std::cout << ' ' << word << '=' << length;
  std::cout << '\n';

  try {
    std::cout << "outer " << outer(0) << '\n';
    outer(5);
    std::cout << "not reached\n";
  } catch (const std::runtime_error &e) {
    std::cout << "caught " << e.what() << '\n';
  }
  return 4;
}
