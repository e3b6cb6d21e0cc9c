// The assembler's string hash table.

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "asm-hash.h"
#include "messages.h"

namespace {

// Exercises the string hash table through its calls and by reading its buckets and entry memory
// directly. Tables of one bucket make the chain order and the stored hash visible, while larger
// ones cover bucket order, long chains and memory reuse. Tables come from the fixture, which frees
// them after the test. The addresses of these ints serve as distinct non-null payloads; their
// contents are not read. The longest test runs the table beside a list model and compares answers
// and traversal order.
int values[8];

class HashTest : public testing::Test {
 protected:
  void SetUp() override { messages_reset(); }
  // The default size is a global that one test changes, so it is put back here; otherwise later
  // tables made without an explicit size would depend on test order.
  void TearDown() override {
    for (asm_hash_table *t : tables_) asm_hash_free(t);
    asm_hash_default_size = 65537;
  }
  // The fixture owns the table from here on, so a test must not free it itself.
  asm_hash_table *make(uint32_t size) {
    asm_hash_table *t = asm_hash_new_sized(size);
    tables_.push_back(t);
    return t;
  }
  std::vector<asm_hash_table *> tables_;
};

TEST_F(HashTest, InsertTwiceKeepsTheFirstValue) {
  asm_hash_table *t = make(31);
  EXPECT_EQ(asm_hash_insert(t, "name", &values[0]), nullptr);
  // A duplicate is reported through the returned text, and null means the key went in.
  EXPECT_STREQ(asm_hash_insert(t, "name", &values[1]), "exists");
  EXPECT_EQ(asm_hash_find(t, "name"), &values[0]);
  EXPECT_EQ(asm_hash_find(t, "other"), nullptr);
}

TEST_F(HashTest, ReplaceNeverInsertsJamDoes) {
  asm_hash_table *t = make(31);
  EXPECT_EQ(asm_hash_replace(t, "absent", &values[0]), nullptr);
  EXPECT_EQ(asm_hash_find(t, "absent"), nullptr);

  // Null comes back both when jam adds the key and when it overwrites one, so the result does not
  // tell the two apart; the lookups do.
  EXPECT_EQ(asm_hash_jam(t, "k", &values[1]), nullptr);
  EXPECT_EQ(asm_hash_find(t, "k"), &values[1]);
  EXPECT_EQ(asm_hash_jam(t, "k", &values[2]), nullptr);
  EXPECT_EQ(asm_hash_find(t, "k"), &values[2]);
  // Replace hands back the value it displaced, here the one jam stored last.
  EXPECT_EQ(asm_hash_replace(t, "k", &values[3]), &values[2]);
  EXPECT_EQ(asm_hash_find(t, "k"), &values[3]);
}

TEST_F(HashTest, FindByLength) {
  asm_hash_table *t = make(61);
  asm_hash_insert(t, "abc", &values[0]);
  asm_hash_insert(t, "abcdef", &values[1]);
  EXPECT_EQ(asm_hash_find_n(t, "abcdef", 3), &values[0]);
  EXPECT_EQ(asm_hash_find_n(t, "abcdef", 6), &values[1]);
  // The length must match a whole stored key: "abcd" is a prefix of "abcdef" but was not inserted
  // itself.
  EXPECT_EQ(asm_hash_find_n(t, "abcdef", 4), nullptr);
  EXPECT_EQ(asm_hash_find_n(t, "abc", 2), nullptr);
}

// h = (h + c * 0x20001) ^ (h >> 2) per character taken as signed, then the
// length the same way: "a" gives 0xc9a064, byte 0xff (-1) gives 0xf005a001.
TEST_F(HashTest, KeysHashWithSignedCharacters) {
  asm_hash_table *t = make(1);
  asm_hash_insert(t, "a", &values[0]);
  // The shift works on the sum just formed. For "a" (0x61) the sum is 0xc20061, and xor with
  // 0x308018 gives 0xf28079; adding 0x20001 for length 1 gives 0xf4807a, and xor with 0x3d201e
  // gives 0xc9a064.
  EXPECT_EQ(t->buckets[0]->key_hash, 0xc9a064u);
  asm_hash_insert(t, "\xff", &values[1]);
  // Bucket 0 now starts with the new key, because an insert puts its entry at the front.
  EXPECT_EQ(t->buckets[0]->key_hash, 0xf005a001u);
  EXPECT_EQ(asm_hash_find(t, "\xff"), &values[1]);
}

TEST_F(HashTest, FoundEntryMovesToTheFrontOfItsBucket) {
  asm_hash_table *t = make(1);
  asm_hash_insert(t, "a", &values[0]);
  asm_hash_insert(t, "b", &values[1]);
  asm_hash_insert(t, "c", &values[2]);
  // Static because the callback takes no context argument and its lambda captures nothing; hence
  // the clear before each walk.
  static std::string order;
  auto record = [](const char *key, void *) { order += key; };
  order.clear();
  asm_hash_traverse(t, record);
  EXPECT_EQ(order, "cba");
  // From "cba", finding a gives "acb", and finding b then gives "bac".
  asm_hash_find(t, "a");
  asm_hash_find(t, "b");
  order.clear();
  asm_hash_traverse(t, record);
  EXPECT_EQ(order, "bac");
}

// A prefetch is a hint: it neither finds nor moves anything; a lookup by a
// key made once finds as a lookup by text does (and moves the entry).
TEST_F(HashTest, PrefetchChangesNothing) {
  asm_hash_table *t = make(1);
  asm_hash_insert(t, "a", &values[0]);
  asm_hash_insert(t, "b", &values[1]);
  asm_hash_prefetch(t, asm_hash_key_of("a"));
  asm_hash_prefetch(t, asm_hash_key_of("absent"));
  static std::string order;
  auto record = [](const char *key, void *) { order += key; };
  order.clear();
  asm_hash_traverse(t, record);
  EXPECT_EQ(order, "ba");
  EXPECT_EQ(asm_hash_find_key(t, asm_hash_key_of("absent")), nullptr);
  EXPECT_EQ(asm_hash_find_key(t, asm_hash_key_of("a")), &values[0]);
  order.clear();
  asm_hash_traverse(t, record);
  EXPECT_EQ(order, "ab");
}

TEST_F(HashTest, TraverseVisitsBucketsInIndexOrder) {
  asm_hash_table *t = make(31);
  const char *keys[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
  for (const char *k : keys) asm_hash_insert(t, k, nullptr);
  static std::vector<uint32_t> seen;
  static asm_hash_table *walked;
  seen.clear();
  walked = t;
  // Keys are compared by address, which relies on traversal passing the entry's own key pointer.
  // The bucket index is recovered by searching the whole table.
  asm_hash_traverse(t, [](const char *key, void *) {
    for (uint32_t i = 0; i < walked->size; ++i)
      for (asm_hash_entry *e = walked->buckets[i]; e; e = e->next)
        if (e->key == key) seen.push_back(i);
  });
  ASSERT_EQ(seen.size(), 6u);
  // Equal neighbours are allowed, since several keys may share a bucket.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
}

TEST_F(HashTest, DeleteGivesBackOnlyTheNewestEntry) {
  asm_hash_table *t = make(31);
  asm_hash_insert(t, "first", &values[0]);
  asm_hash_insert(t, "second", &values[1]);
  // Taken before the insert, so that a delete which gives memory back can be checked to restore
  // exactly this position.
  char *before_third = t->entry_memory.next_free;
  asm_hash_insert(t, "third", &values[2]);
  EXPECT_NE(t->entry_memory.next_free, before_third);

  // The newest entry goes back to the stack.
  EXPECT_EQ(hash_delete(t, "third", true), &values[2]);
  EXPECT_EQ(t->entry_memory.next_free, before_third);
  EXPECT_EQ(asm_hash_find(t, "third"), nullptr);

  // An older one does not: the entries after it stay intact.
  char *end = t->entry_memory.next_free;
  EXPECT_EQ(hash_delete(t, "first", true), &values[0]);
  EXPECT_EQ(t->entry_memory.next_free, end);
  EXPECT_EQ(asm_hash_find(t, "first"), nullptr);
  EXPECT_EQ(asm_hash_find(t, "second"), &values[1]);
  // Had deleting "first" cut the stack back to it, this insert would overwrite the memory of
  // "second".
  asm_hash_insert(t, "fourth", &values[3]);
  EXPECT_EQ(asm_hash_find(t, "second"), &values[1]);
  EXPECT_EQ(asm_hash_find(t, "fourth"), &values[3]);

  // Without giving back, nothing moves; an absent key gives null.
  end = t->entry_memory.next_free;
  EXPECT_EQ(hash_delete(t, "fourth", false), &values[3]);
  EXPECT_EQ(t->entry_memory.next_free, end);
  EXPECT_EQ(hash_delete(t, "fourth", true), nullptr);
}

TEST_F(HashTest, ManyKeysInFewBuckets) {
  asm_hash_table *t = make(31);
  // The list is complete before addresses of its elements are stored as values; growing it later
  // could move the strings and break the comparisons.
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("sym" + std::to_string(i));
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_EQ(asm_hash_insert(t, keys[i].c_str(), &keys[i]), nullptr);
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(asm_hash_find(t, keys[i].c_str()), &keys[i]);
  // About 161 keys share a bucket, so these deletes unlink entries from within long chains; the
  // odd-numbered keys must survive.
  for (size_t i = 0; i < keys.size(); i += 2) ASSERT_EQ(hash_delete(t, keys[i].c_str(), true), &keys[i]);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(asm_hash_find(t, keys[i].c_str()), i % 2 ? &keys[i] : nullptr);
}

// A long mixed run of operations against a plain model of the table: each
// bucket a list, a found or new key moved or put at its front, a deleted key
// taken out. Answers and the full traversal order must agree throughout.
TEST_F(HashTest, OperationsAgreeWithAListModel) {
  const uint32_t buckets = 7;
  asm_hash_table *t = make(buckets);
  std::vector<std::string> keys;
  // 7919 shares no factor with 1000, so the 600 keys are distinct.
  for (int i = 0; i < 600; ++i) keys.push_back("k" + std::to_string(i * 7919 % 1000));
  std::vector<int> payload(keys.size());
  std::vector<std::list<std::pair<std::string, void *>>> model(buckets);
  auto bucket_of = [&](const std::string &key) -> std::list<std::pair<std::string, void *>> & {
    // The model places keys by the table's own hash, read off a fresh entry.
    asm_hash_table *one = asm_hash_new_sized(1);
    asm_hash_insert(one, key.c_str(), nullptr);
    uint32_t h = one->buckets[0]->key_hash;
    asm_hash_free(one);
    // Assumes the table picks its bucket as hash modulo size; a different rule there must be
    // mirrored here.
    return model[h % buckets];
  };
  auto model_find = [&](const std::string &key, bool to_front) -> std::pair<bool, void *> {
    auto &chain = bucket_of(key);
    for (auto it = chain.begin(); it != chain.end(); ++it) {
      if (it->first != key) continue;
      // Copied first, because the erase below destroys the node.
      auto found = *it;
      if (to_front) {
        chain.erase(it);
        chain.push_front(found);
      }
      return {true, found.second};
    }
    return {false, nullptr};
  };
  // A fixed seed makes a failing run repeatable. The high bits are used because the low bits of
  // such a generator have short periods.
  uint64_t state = 12345;
  auto next = [&](uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  for (int step = 0; step < 6000; ++step) {
    size_t k = next(keys.size());
    const std::string &key = keys[k];
    void *value = &payload[next(payload.size())];
    switch (next(5)) {
      case 0: {
        // Even a refused insert moves the existing entry to the front, so the model does the same.
        auto [present, old] = model_find(key, true);
        const char *r = asm_hash_insert(t, key.c_str(), value);
        EXPECT_EQ(r != nullptr, present);
        if (!present) bucket_of(key).push_front({key, value});
        (void)old;
        break;
      }
      case 1: {
        auto [present, old] = model_find(key, true);
        EXPECT_EQ(asm_hash_find(t, key.c_str()), present ? old : nullptr);
        break;
      }
      case 2: {
        auto [present, old] = model_find(key, true);
        asm_hash_jam(t, key.c_str(), value);
        if (present)
          bucket_of(key).front().second = value;
        else
          bucket_of(key).push_front({key, value});
        (void)old;
        break;
      }
      case 3: {
        auto [present, old] = model_find(key, true);
        EXPECT_EQ(asm_hash_replace(t, key.c_str(), value), present ? old : nullptr);
        // The lookup has already brought the key to the front, so the front element is the one to
        // change.
        if (present) bucket_of(key).front().second = value;
        break;
      }
      default: {
        auto [present, old] = model_find(key, true);
        // Giving memory back is chosen at random, and the answer must be the same either way.
        EXPECT_EQ(hash_delete(t, key.c_str(), next(2) == 0), present ? old : nullptr);
        if (present) bucket_of(key).pop_front();
        break;
      }
    }
    if (step % 500 == 0 || step == 5999) {
      static std::vector<std::pair<std::string, void *>> walked;
      walked.clear();
      asm_hash_traverse(t, [](const char *key, void *value) { walked.emplace_back(key, value); });
      std::vector<std::pair<std::string, void *>> expected;
      // Joining the chains in index order, front to back, yields the order a traversal must
      // produce.
      for (const auto &chain : model) expected.insert(expected.end(), chain.begin(), chain.end());
      ASSERT_EQ(walked, expected) << "after step " << step;
    }
  }
}

TEST_F(HashTest, DefaultSizeIsAListedPrime) {
  // A request is rounded up to a listed size, so 31 stays 31 and 32 becomes 61; beyond the largest
  // it is capped, so 1000000 gives 65537.
  const struct {
    uint64_t wanted;
    uint32_t size;
  } cases[] = {{0, 31}, {31, 31}, {32, 61}, {100, 127}, {4092, 8191}, {65537, 65537}, {1000000, 65537}};
  for (const auto &c : cases) {
    asm_hash_set_default_size(c.wanted);
    EXPECT_EQ(asm_hash_default_size, c.size) << c.wanted;
  }
  asm_hash_set_default_size(100);
  asm_hash_table *t = asm_hash_new();
  // Registered by hand, as this table was not created through make.
  tables_.push_back(t);
  EXPECT_EQ(t->size, 127u);
}

}  // namespace
