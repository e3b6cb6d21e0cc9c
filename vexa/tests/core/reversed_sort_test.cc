// The radix sort of texts by their reversed bytes, against the plain
// comparison of the same order.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vexa/reversed-sort.h>

namespace {

// The order spelled out: from the last byte backwards, a tail before the
// longer text it ends.
bool reversed_before(const std::string &a, const std::string &b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 1; i <= common; ++i) {
    const unsigned char ca = a[a.size() - i], cb = b[b.size() - i];
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// The texts in the sort's order, each given once.
std::vector<std::string> sorted_by_radix(const std::vector<std::string> &texts) {
  std::vector<vexa_reversed_key> keys;
  for (size_t i = 0; i < texts.size(); ++i)
    keys.push_back({reinterpret_cast<const unsigned char *>(texts[i].data()), 0,
                    static_cast<uint32_t>(texts[i].size()), static_cast<uint32_t>(i)});
  // The same keys with their first digit given by the caller sort the same way.
  std::vector<vexa_reversed_key> given = keys;
  for (vexa_reversed_key &k : given) k.word = _vexa_reversed_first_digit(k.text, k.length);
  EXPECT_TRUE(_vexa_sort_reversed(keys.data(), keys.size()));
  EXPECT_TRUE(_vexa_sort_reversed_from_first_digit(given.data(), given.size()));
  std::vector<std::string> out, out_given;
  for (const vexa_reversed_key &k : keys) out.push_back(texts[k.tag]);
  for (const vexa_reversed_key &k : given) out_given.push_back(texts[k.tag]);
  EXPECT_EQ(out_given, out);
  return out;
}

void expect_same_order(std::vector<std::string> texts, const char *what) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::vector<std::string> expected = texts;
  std::sort(expected.begin(), expected.end(), reversed_before);
  // Given in a scrambled order, so that no input order helps.
  std::mt19937 shuffle(7);
  std::shuffle(texts.begin(), texts.end(), shuffle);
  EXPECT_EQ(sorted_by_radix(texts), expected) << what;
}

TEST(ReversedSort, TailsFirstAndTheEightByteDigits) {
  // Tails of one another across the digit boundaries at 8 and 16 bytes, and
  // texts that differ only in their first byte.
  std::vector<std::string> texts = {"", "a", "ba", "cba", "abcdefgh", "xabcdefgh", "yxabcdefgh",
                                    "0123456789abcdef", "10123456789abcdef", "z0123456789abcdef",
                                    "abcdefg", "h", "gh", "bcdefgh"};
  for (int i = 0; i < 40; ++i) texts.push_back(std::string(static_cast<size_t>(i), 'q') + "_tail");
  expect_same_order(texts, "tails");
  EXPECT_EQ(sorted_by_radix({"b", "ab"}), (std::vector<std::string>{"b", "ab"}));
  EXPECT_EQ(sorted_by_radix({}), std::vector<std::string>{});
}

TEST(ReversedSort, PrefixedCopiesAndNumbersAsTextAgreeWithTheComparison) {
  // Copies of one set of long names under per-copy prefixes, and decimal
  // numbers: long shared endings, which the radix sort takes once.
  std::mt19937 random(1);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    std::string name = "_ZN5space";
    const int parts = 1 + static_cast<int>(random() % 6);
    for (int p = 0; p < parts; ++p) name += "Klass" + std::to_string(random() % 7) + "EEvT_";
    names.push_back(name);
  }
  std::vector<std::string> texts;
  for (int copy = 0; copy < 20; ++copy)
    for (const std::string &name : names) texts.push_back("c" + std::to_string(copy) + "_" + name);
  for (const std::string &name : names) texts.push_back(name);
  for (int i = 0; i < 5000; ++i) texts.push_back(std::to_string(i * 37 % 100000));
  expect_same_order(texts, "copies and numbers");
}

TEST(ReversedSort, BytesOfZeroInsideTheTextsAreBytesLikeAnyOther) {
  // Wide-character strings hold zero bytes: a zero byte is not the text's
  // start, and a text of zeros after another's bytes is longer, so later.
  std::vector<std::string> texts;
  std::mt19937 random(3);
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    const size_t length = random() % 30;
    for (size_t k = 0; k < length; ++k) t.push_back(static_cast<char>(random() % 3 == 0 ? 0 : 'a' + random() % 3));
    texts.push_back(t);
  }
  texts.push_back(std::string("\0\0\0\0\0\0\0\0x", 9));
  texts.push_back(std::string("\0x", 2));
  texts.push_back("x");
  expect_same_order(texts, "zero bytes");
  const int sign = _vexa_compare_reversed_texts(reinterpret_cast<const unsigned char *>("\0x"), 2,
                                                reinterpret_cast<const unsigned char *>("x"), 1);
  EXPECT_GT(sign, 0);
}

TEST(ReversedSort, LargeGroupsSplitByteByByteAgreeWithTheComparison) {
  // Tens of thousands of texts, so that ranges are split a byte at a time:
  // numbers of one to eight digits (groups that stay large over every byte of
  // the first digit), thousands of names sharing their last sixteen bytes
  // (all eight bytes of the first digit alike, the order decided further
  // back), and tails of those names.
  std::vector<std::string> texts;
  std::mt19937 random(11);
  for (int i = 0; i < 60000; ++i) texts.push_back(std::to_string(random() % 100000000));
  for (int i = 0; i < 4000; ++i) {
    const std::string name = "k" + std::to_string(i * 7919 % 4000) + "_shared_ending_16";
    texts.push_back(name);
    if (i % 3 == 0) texts.push_back(name.substr(name.size() - 1 - static_cast<size_t>(i % 20)));
  }
  expect_same_order(texts, "large groups");
}

}  // namespace
