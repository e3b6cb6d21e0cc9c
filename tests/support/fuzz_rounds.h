// How deep the mutation tests go. Every mutation test multiplies its rounds (mutants, seeds,
// positions) by fuzz_rounds(): 1 in CI, more for a deep run (scripts/fuzz.sh). Header-only, so
// the libraries' unit tests can use it without the program-test support library.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace program_tests {

// OBJTOOLS_FUZZ_ROUNDS when it is a whole number of at least 1, and 1 otherwise.
inline int fuzz_rounds() {
  const char *text = std::getenv("OBJTOOLS_FUZZ_ROUNDS");
  if (!text || !*text) return 1;
  char *end = nullptr;
  long rounds = std::strtol(text, &end, 10);
  if (*end != '\0' || rounds < 1) return 1;
  return rounds > 10000 ? 10000 : static_cast<int>(rounds);
}

// A step through a file's positions that gets finer with the rounds, never below 1.
inline std::size_t fuzz_step(std::size_t step) {
  std::size_t finer = step / static_cast<std::size_t>(fuzz_rounds());
  return finer == 0 ? 1 : finer;
}

// A deterministic generator for damage (splitmix64): the same seed gives the same damage on
// every machine.
class FuzzRandom {
 public:
  explicit FuzzRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number below `bound` (bound > 0).
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

}  // namespace program_tests
