// The library's chained hash tables and string tables.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <ostrum/arena.h>

#include "core_test_support.h"

namespace {

std::vector<std::string> keys(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("key" + std::to_string(i));
  return out;
}

TEST(CoreHash, StringHashFollowsTheMixingRule) {
  // h = 97 * 0x20001 = 0xC20061; h ^= h >> 2 -> 0xF28079; + 1 * 0x20001 ->
  // 0xF4807A; h ^= h >> 2 -> 0xC9A064.
  EXPECT_EQ(vexa_hash_string("a"), 0xC9A064u);
  EXPECT_EQ(vexa_hash_string(""), 0u);
}

TEST(CoreHash, GrowsPastThreeQuarters) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 31));
  std::vector<std::string> names = keys(24);
  for (int i = 0; i < 23; ++i) ASSERT_NE(vexa_hash_lookup(&table, names[i].c_str(), true, true), nullptr);
  EXPECT_EQ(table.bucket_count, 31u);  // 23 is not above 31 * 3 / 4
  ASSERT_NE(vexa_hash_lookup(&table, names[23].c_str(), true, true), nullptr);
  EXPECT_EQ(table.bucket_count, 61u);
  EXPECT_EQ(table.entry_count, 24u);
  for (const std::string &k : names) {
    vexa_hash_entry *e = vexa_hash_lookup(&table, k.c_str(), false, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->key), k);
    EXPECT_NE(e->key, k.c_str());  // copied into the table
  }
  EXPECT_EQ(vexa_hash_lookup(&table, "absent", false, false), nullptr);
  vexa_hash_table_release(&table);
  EXPECT_EQ(table.arena, nullptr);
}

// The bucket arrays a table grows out of go back to the heap (they are blocks of their
// own in its arena) instead of staying until the table goes; under an open journal the
// old array stays, and a table put back into it finds its entries there.
TEST(CoreHash, GrowthGivesBackTheOldBuckets) {
  auto large_blocks = [](const vexa_hash_table &t) {
    int n = 0;
    for (const ostrum_arena_chunk *c = t.arena->chunks; c != nullptr; c = c->next)
      if (c->saved_cursor != nullptr &&
          c->saved_cursor != reinterpret_cast<const char *>(&c->saved_cursor) &&
          !(c->saved_cursor > reinterpret_cast<const char *>(c) &&
            c->saved_cursor <= reinterpret_cast<const char *>(c) + OSTRUM_ARENA_GROWN_CLASSES))
        ++n;
    return n;
  };
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 127));
  std::vector<std::string> names = keys(4000);
  for (const std::string &k : names) ASSERT_NE(vexa_hash_lookup(&table, k.c_str(), true, true), nullptr);
  EXPECT_GT(table.bucket_count, 4000u);
  // Only the array in use is a block of its own (the entries are in chunks).
  EXPECT_EQ(large_blocks(table), 1);
  for (const std::string &k : names) ASSERT_NE(vexa_hash_lookup(&table, k.c_str(), false, false), nullptr);

  vexa_hash_entry **before = table.buckets;
  const uint32_t count_before = table.bucket_count;
  _vexa_hash_open_journal(&table, [](vexa_hash_entry *, void *) {}, nullptr);
  std::vector<std::string> more = keys(12000);
  for (size_t i = 4000; i < more.size(); ++i)
    ASSERT_NE(vexa_hash_lookup(&table, more[i].c_str(), true, true), nullptr);
  _vexa_hash_close_journal(&table);
  EXPECT_GT(table.bucket_count, count_before);
  EXPECT_GE(large_blocks(table), 2);
  // The array grown out of under the journal is still there (a read of a freed one is
  // an error of the checked build): the growth moved every entry out of it.
  uint32_t left = 0;
  for (uint32_t i = 0; i < count_before; ++i) left += before[i] != nullptr;
  EXPECT_EQ(left, 0u);
  for (const std::string &k : more) ASSERT_NE(vexa_hash_lookup(&table, k.c_str(), false, false), nullptr);
  vexa_hash_table_release(&table);
}

TEST(CoreHash, SameKeyEntriesStayAdjacentAndOrderedAfterGrowth) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 31));
  vexa_hash_entry *first = vexa_hash_lookup(&table, "twin", true, false);
  vexa_hash_entry *second = _vexa_hash_add_entry(&table, "twin", first->hash_value);
  // The second was pushed at the head; put it behind the first as duplicate
  // sections are chained.
  ASSERT_EQ(table.buckets[first->hash_value % 31], second);
  table.buckets[first->hash_value % 31] = first;
  second->chain = first->chain;
  first->chain = second;
  std::vector<std::string> names = keys(40);
  for (const std::string &k : names) vexa_hash_lookup(&table, k.c_str(), true, true);
  ASSERT_GT(table.bucket_count, 31u);
  EXPECT_EQ(vexa_hash_lookup(&table, "twin", false, false), first);
  EXPECT_EQ(first->chain, second);
  vexa_hash_table_release(&table);
}

// A reservation grows the buckets at once to what the additions would have grown them to,
// keeps what is in the table findable and same-key runs in order, and one that cannot be had
// leaves the table growing as before.
TEST(CoreHash, AReservationGrowsOnceToWhatTheAdditionsWould) {
  struct reservation {
    uint64_t entries;
    int added;  // entries added afterwards (after 3 before the reservation)
  };
  const reservation cases[] = {{0, 40}, {20, 40}, {23, 19}, {24, 20}, {45, 42}, {2000, 1997}, {3069, 3065}, {3070, 3066}};
  for (const reservation &c : cases) {
    SCOPED_TRACE(c.entries);
    vexa_hash_table grown, reserved;
    ASSERT_TRUE(vexa_hash_table_init_with_size(&grown, vexa_hash_default_entry, sizeof(vexa_hash_entry), 13));
    ASSERT_TRUE(vexa_hash_table_init_with_size(&reserved, vexa_hash_default_entry, sizeof(vexa_hash_entry), 13));
    std::vector<std::string> names = keys(3 + c.added);
    vexa_hash_entry *twins[2] = {};
    for (vexa_hash_table *t : {&grown, &reserved}) {
      for (int i = 0; i < 3; ++i) ASSERT_NE(vexa_hash_lookup(t, names[i].c_str(), true, true), nullptr);
    }
    twins[0] = vexa_hash_lookup(&reserved, names[1].c_str(), false, false);
    twins[1] = _vexa_hash_add_entry(&reserved, twins[0]->key, twins[0]->hash_value);
    // Chained behind the first, as a twin section is.
    ASSERT_EQ(reserved.buckets[twins[0]->hash_value % reserved.bucket_count], twins[1]);
    reserved.buckets[twins[0]->hash_value % reserved.bucket_count] = twins[0];
    twins[1]->chain = twins[0]->chain;
    twins[0]->chain = twins[1];
    ASSERT_NE(_vexa_hash_add_entry(&grown, "spare", vexa_hash_string("spare")), nullptr);
    vexa_hash_table_reserve(&reserved, c.entries);
    // The table holds 4 entries now; the reservation counts the ones to come with them.
    for (int i = 3; i < 3 + c.added; ++i) {
      ASSERT_NE(vexa_hash_lookup(&grown, names[i].c_str(), true, true), nullptr);
      ASSERT_NE(vexa_hash_lookup(&reserved, names[i].c_str(), true, true), nullptr);
    }
    EXPECT_EQ(reserved.bucket_count, grown.bucket_count);
    EXPECT_EQ(reserved.entry_count, grown.entry_count);
    for (const std::string &k : names) EXPECT_NE(vexa_hash_lookup(&reserved, k.c_str(), false, false), nullptr) << k;
    EXPECT_EQ(vexa_hash_lookup(&reserved, names[1].c_str(), false, false), twins[0]);
    EXPECT_EQ(twins[0]->chain, twins[1]);
    vexa_hash_table_release(&grown);
    vexa_hash_table_release(&reserved);
  }
  // Beyond any bucket count: nothing changes, and the table still grows as it fills.
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 13));
  vexa_hash_table_reserve(&table, uint64_t{1} << 40);
  EXPECT_EQ(table.bucket_count, 13u);
  EXPECT_EQ(table.no_grow, 0u);
  for (const std::string &k : keys(20)) vexa_hash_lookup(&table, k.c_str(), true, true);
  EXPECT_EQ(table.bucket_count, 31u);
  vexa_hash_table_release(&table);
}

TEST(CoreHash, NullKeyIsAnAssertion) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 7));
  core_test::StderrCapture capture;
  EXPECT_EQ(vexa_hash_lookup(&table, nullptr, true, false), nullptr);
  EXPECT_NE(capture.text().find("assertion fail"), std::string::npos);
  vexa_hash_table_release(&table);
}

TEST(CoreHash, TooManyBucketsIsExhaustion) {
  vexa_hash_table table;
  vexa_set_error(VEXA_E_NONE);
  EXPECT_FALSE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 1u << 29));
  EXPECT_EQ(vexa_last_error(), VEXA_E_NO_MEMORY);
}

TEST(CoreHash, RenameAndReplace) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 7));
  vexa_hash_entry *e = vexa_hash_lookup(&table, "old", true, false);
  vexa_hash_rename(&table, "new", e);
  EXPECT_EQ(vexa_hash_lookup(&table, "old", false, false), nullptr);
  EXPECT_EQ(vexa_hash_lookup(&table, "new", false, false), e);
  auto *replacement = static_cast<vexa_hash_entry *>(vexa_hash_allocate(&table, sizeof(vexa_hash_entry)));
  *replacement = *e;
  vexa_hash_replace(&table, e, replacement);
  EXPECT_EQ(vexa_hash_lookup(&table, "new", false, false), replacement);
  EXPECT_EXIT(vexa_hash_replace(&table, e, replacement), testing::ExitedWithCode(1), "in vexa_hash_replace");
  vexa_hash_table_release(&table);
}

// A table hashed by words (a handle's sections) hashes every byte of a key,
// the bytes past its last full word too, and finds, grows and renames as the
// byte-wise one does.
TEST(CoreHash, WordHashedTablesSeeEveryByte) {
  std::string base(41, 'x');
  size_t length = 0;
  const uint32_t whole = _vexa_hash_words(base.c_str(), &length);
  EXPECT_EQ(length, 41u);
  for (size_t at = 0; at < base.size(); ++at) {
    std::string other = base;
    other[at] = 'y';
    EXPECT_NE(_vexa_hash_words(other.c_str(), nullptr), whole) << "byte " << at;
  }
  EXPECT_NE(_vexa_hash_words(base.substr(0, 40).c_str(), nullptr), whole);
  EXPECT_NE(_vexa_hash_words("", nullptr), _vexa_hash_words("\x01", nullptr));

  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 31));
  EXPECT_EQ(table.word_hash, 0u);
  table.word_hash = 1;
  std::vector<std::string> names = keys(100);
  for (const std::string &k : names) ASSERT_NE(vexa_hash_lookup(&table, k.c_str(), true, true), nullptr);
  EXPECT_GT(table.bucket_count, 31u);
  for (const std::string &k : names) {
    vexa_hash_entry *e = vexa_hash_lookup(&table, k.c_str(), false, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hash_value, _vexa_hash_words(k.c_str(), nullptr));
    EXPECT_EQ(e->hash_value, _vexa_hash_key_of(&table, k.c_str()));
  }
  vexa_hash_entry *e = vexa_hash_lookup(&table, "key7", false, false);
  vexa_hash_rename(&table, "renamed", e);
  EXPECT_EQ(vexa_hash_lookup(&table, "key7", false, false), nullptr);
  EXPECT_EQ(vexa_hash_lookup(&table, "renamed", false, false), e);
  EXPECT_EQ(e->hash_value, _vexa_hash_words("renamed", nullptr));
  table.word_hash = 0;
  EXPECT_EQ(_vexa_hash_key_of(&table, "a"), vexa_hash_string("a"));
  vexa_hash_table_release(&table);
}

bool count_until_three(vexa_hash_entry *, void *data) {
  int *seen = static_cast<int *>(data);
  return ++*seen < 3;
}

TEST(CoreHash, WalkStopsWhenAsked) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 7));
  std::vector<std::string> names = keys(5);
  for (const std::string &k : names) vexa_hash_lookup(&table, k.c_str(), true, true);
  int seen = 0;
  vexa_hash_walk(&table, count_until_three, &seen);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(table.no_grow, 0u);
  vexa_hash_table_release(&table);
}

TEST(CoreHash, DefaultSizeChoices) {
  EXPECT_EQ(vexa_hash_choose_default_size(100), 127u);
  EXPECT_EQ(vexa_hash_choose_default_size(40000), 65537u);
  EXPECT_EQ(vexa_hash_choose_default_size(0), 31u);
  EXPECT_EQ(vexa_hash_choose_default_size(4091), 4091u);
}

TEST(CoreStringTable, SharingStoresEqualStringsOnce) {
  vexa_string_table *shared = vexa_string_table_new();
  EXPECT_EQ(vexa_string_table_add(shared, "abc", true, true), 0);
  EXPECT_EQ(vexa_string_table_add(shared, "abc", true, true), 0);
  EXPECT_EQ(vexa_string_table_add(shared, "de", true, false), 4);
  EXPECT_EQ(vexa_string_table_size(shared), 7u);
  vexa_string_table_free(shared);

  vexa_string_table *plain = vexa_string_table_new();
  EXPECT_EQ(vexa_string_table_add(plain, "abc", false, true), 0);
  EXPECT_EQ(vexa_string_table_add(plain, "abc", false, true), 4);
  EXPECT_EQ(vexa_string_table_size(plain), 8u);
  vexa_string_table_free(plain);
}

TEST(CoreStringTable, PrefixedStringsAndTheirBytes) {
  vexa_target vector = core_test::make_vector("bytes", 0);
  vexa *templ = vexa_create_blank("t", nullptr);
  templ->target = &vector;
  vexa *out = vexa_create_blank("mem", templ);
  ASSERT_TRUE(vexa_make_in_memory_writable(out));
  vexa_string_table *table = vexa_string_table_new_prefixed();
  EXPECT_EQ(vexa_string_table_add(table, "abc", true, true), 2);
  EXPECT_EQ(vexa_string_table_size(table), 6u);
  EXPECT_EQ(vexa_string_table_add(table, "x", true, true), 8);
  ASSERT_TRUE(vexa_string_table_write(out, table));
  auto *buffer = static_cast<vexa_memory_buffer *>(out->stream);
  ASSERT_EQ(buffer->size, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data), 10), std::string("\x04\0abc\0\x02\0x\0", 10));
  vexa_string_table_free(table);
  vexa_close_without_writing(out);
  vexa_close_without_writing(templ);
}


// What a walk function does to the table while it walks: on some visits it
// adds entries (ahead of the walk and behind it), renames the visited entry
// or stops the walk.
struct walk_script {
  vexa_hash_table *table;
  std::vector<std::string> visited;
  int step = 0;
  int add_at = -1;
  int rename_at = -1;
  int stop_at = -1;
  std::vector<std::string> *made_names;
};

bool scripted_step(vexa_hash_entry *entry, void *data) {
  auto *s = static_cast<walk_script *>(data);
  s->visited.push_back(entry->key);
  const int step = s->step++;
  if (step == s->add_at)
    for (int i = 0; i < 40; ++i) vexa_hash_lookup(s->table, ("added" + std::to_string(i)).c_str(), true, true);
  if (step == s->rename_at) {
    s->made_names->push_back(std::string("renamed-") + entry->key);
    vexa_hash_rename(s->table, s->made_names->back().c_str(), entry);
  }
  return step != s->stop_at;
}

// Two tables of 31 buckets given the same `count` keys in the same order: one for the
// plain walk, one for the walks that keep their order.
void make_twin_tables(vexa_hash_table *plain, vexa_hash_table *kept, int count) {
  ASSERT_TRUE(vexa_hash_table_init_with_size(plain, vexa_hash_default_entry, sizeof(vexa_hash_entry), 31));
  ASSERT_TRUE(vexa_hash_table_init_with_size(kept, vexa_hash_default_entry, sizeof(vexa_hash_entry), 31));
  for (const std::string &k : keys(count)) {
    vexa_hash_lookup(plain, k.c_str(), true, true);
    vexa_hash_lookup(kept, k.c_str(), true, true);
  }
}

// The walk that keeps its order between walks visits exactly what the plain
// walk visits, also when the function changes the table under it, and when
// the table changed between walks.
TEST(CoreHash, KeptWalkVisitsWhatThePlainWalkVisits) {
  struct change {
    int add_at, rename_at, stop_at;
  };
  const change cases[] = {{-1, -1, -1}, {5, -1, -1}, {-1, 7, -1}, {3, 9, -1}, {-1, -1, 11}, {2, -1, 30}, {0, 0, -1}};
  // The changes come in the walk that uses the kept order (round 1) or in the one that
  // notes it (round 0, where the order is noted before the function runs).
  for (int changed_round = 0; changed_round < 2; ++changed_round)
  for (const change &c : cases) {
    SCOPED_TRACE(testing::Message() << c.add_at << " " << c.rename_at << " " << c.stop_at << " in round "
                                    << changed_round);
    std::vector<std::string> made_plain, made_kept;
    made_plain.reserve(8);
    made_kept.reserve(8);
    vexa_hash_table plain, kept;
    ASSERT_NO_FATAL_FAILURE(make_twin_tables(&plain, &kept, 200));
    // The first round notes the order and the second uses it, changed by its
    // function; so the third notes it anew and the fourth uses it.
    for (int round = 0; round < 4; ++round) {
      walk_script a{&plain, {}, 0, -1, -1, -1, &made_plain};
      walk_script b{&kept, {}, 0, -1, -1, -1, &made_kept};
      if (round == changed_round) {
        a.add_at = b.add_at = c.add_at;
        a.rename_at = b.rename_at = c.rename_at;
        a.stop_at = b.stop_at = c.stop_at;
      }
      vexa_hash_walk(&plain, scripted_step, &a);
      _vexa_hash_walk_kept(&kept, scripted_step, &b);
      EXPECT_EQ(a.visited, b.visited) << "round " << round;
      EXPECT_EQ(kept.no_grow, 0u);
    }
    // A change between walks: an entry added outside any walk is seen.
    vexa_hash_lookup(&plain, "late", true, true);
    vexa_hash_lookup(&kept, "late", true, true);
    walk_script a{&plain, {}, 0, -1, -1, -1, &made_plain};
    walk_script b{&kept, {}, 0, -1, -1, -1, &made_kept};
    vexa_hash_walk(&plain, scripted_step, &a);
    _vexa_hash_walk_kept(&kept, scripted_step, &b);
    EXPECT_EQ(a.visited, b.visited);
    EXPECT_EQ(b.visited.size(), kept.entry_count);
    vexa_hash_table_release(&plain);
    vexa_hash_table_release(&kept);
  }
}

// The walk of listed entries meets them in the order of the plain walk, reading only the
// kept order: without one (a table never walked, or changed since its last walk) it
// answers false and calls nothing; a listed entry the table does not hold is never met;
// and when its function changes the table, the walk goes on as the plain walk would.
bool recorded_step(vexa_hash_entry *entry, void *data) {
  static_cast<std::vector<std::string> *>(data)->push_back(entry->key);
  return true;
}

TEST(CoreHash, WalkOfListedEntriesMeetsThemInTheWalksOrder) {
  vexa_hash_table plain, kept;
  ASSERT_NO_FATAL_FAILURE(make_twin_tables(&plain, &kept, 200));
  std::vector<const vexa_hash_entry *> only;
  for (int i = 0; i < 200; i += 7) only.push_back(vexa_hash_lookup(&kept, ("key" + std::to_string(i)).c_str(), false, false));
  vexa_hash_entry stranger{};
  stranger.key = "stranger";
  only.push_back(&stranger);
  std::sort(only.begin(), only.end(), std::less<const vexa_hash_entry *>());
  std::vector<std::string> visited;
  EXPECT_FALSE(_vexa_hash_walk_kept_only(&kept, only.data(), only.size(), recorded_step, &visited));
  EXPECT_TRUE(visited.empty());
  std::vector<std::string> all;
  _vexa_hash_walk_kept(&kept, recorded_step, &all);  // notes the order
  std::vector<std::string> expected;
  for (const std::string &key : all)
    if (key.size() > 3 && std::stoi(key.substr(3)) % 7 == 0) expected.push_back(key);
  ASSERT_EQ(expected.size(), 29u);
  ASSERT_TRUE(_vexa_hash_walk_kept_only(&kept, only.data(), only.size(), recorded_step, &visited));
  EXPECT_EQ(visited, expected);
  EXPECT_EQ(kept.no_grow, 0u);
  // A change between walks drops the order.
  vexa_hash_lookup(&kept, "late", true, true);
  vexa_hash_lookup(&plain, "late", true, true);
  visited.clear();
  EXPECT_FALSE(_vexa_hash_walk_kept_only(&kept, only.data(), only.size(), recorded_step, &visited));
  EXPECT_TRUE(visited.empty());
  // A function that adds entries at the second listed entry: from there on every entry
  // of the plain walk is met, as the plain walk with the same function meets them.
  all.clear();
  _vexa_hash_walk_kept(&kept, recorded_step, &all);  // notes the order again
  const auto at = std::find(all.begin(), all.end(), expected[1]);
  ASSERT_NE(at, all.end());
  const int position = static_cast<int>(at - all.begin());
  std::vector<std::string> made;
  walk_script a{&plain, {}, 0, position, -1, -1, &made};
  vexa_hash_walk(&plain, scripted_step, &a);
  walk_script b{&kept, {}, 0, 1, -1, -1, &made};
  ASSERT_TRUE(_vexa_hash_walk_kept_only(&kept, only.data(), only.size(), scripted_step, &b));
  ASSERT_GE(b.visited.size(), 2u);
  EXPECT_EQ(b.visited[0], expected[0]);
  EXPECT_EQ(std::vector<std::string>(b.visited.begin() + 1, b.visited.end()),
            std::vector<std::string>(a.visited.begin() + position, a.visited.end()));
  EXPECT_GT(b.visited.size(), expected.size());
  vexa_hash_table_release(&plain);
  vexa_hash_table_release(&kept);
}

// The live walk meets exactly the entries the whole walk meets that the
// table's inert function does not put at level 1, in the whole walk's order; it
// walks the whole table (noting the live order again) while it has none: before
// a whole walk, after one stopped early, after a change of the table, after a
// lookup handed out an inert entry (a lookup of a live one keeps the order), and
// after an inert entry went to the function of a walk of listed entries. Should
// its function change the table, it goes on from there over every entry after it.
// Here keyN is at level N % 3 (other keys live).
unsigned inert_key(const vexa_hash_entry *entry) {
  if (std::strncmp(entry->key, "key", 3) != 0) return 0;
  return static_cast<unsigned>(std::atoi(entry->key + 3) % 3);
}

// The keys of ALL a walk of the live order meets (LEVELS 1), or of the settled one (2).
std::vector<std::string> live_of(const std::vector<std::string> &all, unsigned levels = 1) {
  std::vector<std::string> out;
  for (const std::string &key : all) {
    const unsigned level = key.compare(0, 3, "key") != 0 ? 0 : static_cast<unsigned>(std::atoi(key.c_str() + 3) % 3);
    if (level == 0 || (levels == 1 && level == 2)) out.push_back(key);
  }
  return out;
}

bool stop_at_fifth(vexa_hash_entry *entry, void *data) {
  auto *visited = static_cast<std::vector<std::string> *>(data);
  visited->push_back(entry->key);
  return visited->size() < 5;
}

TEST(CoreHash, LiveWalkMeetsTheLiveEntriesInTheWholeWalksOrder) {
  vexa_hash_table plain, kept;
  ASSERT_NO_FATAL_FAILURE(make_twin_tables(&plain, &kept, 300));
  auto whole = [&] {
    std::vector<std::string> all;
    vexa_hash_walk(&plain, recorded_step, &all);
    return all;
  };
  auto live_walk = [&] {
    std::vector<std::string> visited;
    _vexa_hash_walk_live(&kept, recorded_step, &visited);
    EXPECT_EQ(kept.no_grow, 0u);
    return visited;
  };
  // No live order kept for the table: every walk is whole.
  EXPECT_EQ(live_walk(), whole());
  EXPECT_EQ(live_walk(), whole());
  _vexa_hash_keep_live(&kept, inert_key);
  EXPECT_EQ(live_walk(), whole());  // notes the live order
  const std::vector<std::string> expected = live_of(whole());
  ASSERT_EQ(expected.size(), 200u);
  EXPECT_EQ(live_walk(), expected);
  EXPECT_EQ(live_walk(), expected);

  // A lookup of a live entry keeps the order; of an inert one, drops it until a whole walk.
  ASSERT_NE(vexa_hash_lookup(&kept, "key3", false, false), nullptr);
  EXPECT_EQ(live_walk(), expected);
  ASSERT_NE(vexa_hash_lookup(&kept, "key4", false, false), nullptr);
  EXPECT_EQ(live_walk(), whole());
  EXPECT_EQ(live_walk(), expected);

  // A whole walk stopped early notes nothing.
  vexa_hash_lookup(&kept, "key10", false, false);
  std::vector<std::string> stopped;
  _vexa_hash_walk_live(&kept, stop_at_fifth, &stopped);
  EXPECT_EQ(stopped.size(), 5u);
  EXPECT_EQ(live_walk(), whole());
  EXPECT_EQ(live_walk(), expected);

  // An inert entry given to the function of a walk of listed entries drops the order.
  const vexa_hash_entry *listed = vexa_hash_lookup(&kept, "key6", false, false);
  ASSERT_NE(listed, nullptr);
  std::vector<std::string> only_visited;
  ASSERT_TRUE(_vexa_hash_walk_kept_only(&kept, &listed, 1, recorded_step, &only_visited));
  EXPECT_EQ(live_walk(), expected);
  listed = vexa_hash_lookup(&kept, "key7", false, false);
  ASSERT_TRUE(_vexa_hash_walk_kept_only(&kept, &listed, 1, recorded_step, &only_visited));
  EXPECT_EQ(live_walk(), whole());

  // A change of the table between walks: the entry added is met.
  vexa_hash_lookup(&plain, "late", true, true);
  vexa_hash_lookup(&kept, "late", true, true);
  EXPECT_EQ(live_walk(), whole());
  std::vector<std::string> with_late = live_of(whole());
  EXPECT_EQ(live_walk(), with_late);

  // A function that adds entries when it meets the third live entry: the walk goes on from
  // there over every entry after it, as the whole walk with that function does.
  std::vector<std::string> made;
  const std::vector<std::string> before = whole();
  const auto at = std::find(before.begin(), before.end(), with_late[2]);
  ASSERT_NE(at, before.end());
  walk_script a{&plain, {}, 0, static_cast<int>(at - before.begin()), -1, -1, &made};
  vexa_hash_walk(&plain, scripted_step, &a);
  walk_script b{&kept, {}, 0, 2, -1, -1, &made};
  _vexa_hash_walk_live(&kept, scripted_step, &b);
  ASSERT_GE(b.visited.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(b.visited.begin(), b.visited.begin() + 3),
            std::vector<std::string>(with_late.begin(), with_late.begin() + 3));
  EXPECT_EQ(std::vector<std::string>(b.visited.begin() + 3, b.visited.end()),
            std::vector<std::string>(a.visited.begin() + (at - before.begin()) + 1, a.visited.end()));
  EXPECT_EQ(kept.no_grow, 0u);
  EXPECT_EQ(live_walk(), whole());  // the change dropped the order
  EXPECT_EQ(live_walk(), live_of(whole()));

  // The walk that asks ahead meets the same entries.
  std::vector<std::string> asked_walk;
  _vexa_hash_walk_live_ahead(&kept, recorded_step, [](const vexa_hash_entry *, unsigned, void *) {}, &asked_walk);
  EXPECT_EQ(asked_walk, live_of(whole()));

  // A released table keeps no live order: one made anew in its place walks whole.
  vexa_hash_table_release(&kept);
  ASSERT_TRUE(vexa_hash_table_init_with_size(&kept, vexa_hash_default_entry, sizeof(vexa_hash_entry), 31));
  for (const std::string &k : keys(30)) vexa_hash_lookup(&kept, k.c_str(), true, true);
  std::vector<std::string> anew, anew_again;
  _vexa_hash_walk_live(&kept, recorded_step, &anew);
  _vexa_hash_walk_live(&kept, recorded_step, &anew_again);
  EXPECT_EQ(anew.size(), 30u);
  EXPECT_EQ(anew_again.size(), 30u);
  vexa_hash_table_release(&plain);
  vexa_hash_table_release(&kept);
}

// The settled walk meets only the entries at level 0, once a whole walk of a function
// that changes no entry but its own (or a live walk of one) noted them; until then, and
// after any other walk that hands entries of level 2 to its function, it walks the live
// order; a lookup that hands out an entry of level 2 drops the settled order (the live
// one stays), one of level 1 both.
TEST(CoreHash, SettledWalkMeetsTheEntriesNoLevelLeavesOut) {
  vexa_hash_table plain, kept;
  ASSERT_NO_FATAL_FAILURE(make_twin_tables(&plain, &kept, 300));
  std::vector<std::string> all;
  vexa_hash_walk(&plain, recorded_step, &all);
  const std::vector<std::string> live = live_of(all), settled = live_of(all, 2);
  ASSERT_EQ(settled.size(), 100u);
  auto walk = [&](void (*how)(vexa_hash_table *, bool (*)(vexa_hash_entry *, void *), void *)) {
    std::vector<std::string> visited;
    how(&kept, recorded_step, &visited);
    EXPECT_EQ(kept.no_grow, 0u);
    return visited;
  };
  _vexa_hash_keep_live(&kept, inert_key);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), all);  // no order yet: the whole walk notes the live one
  EXPECT_EQ(walk(_vexa_hash_walk_settled), live);
  EXPECT_EQ(walk(_vexa_hash_walk_kept_local), all);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), settled);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), settled);
  // A live walk of a function that may change entries through others drops it; a live
  // walk of one that changes its own only notes it again.
  EXPECT_EQ(walk(_vexa_hash_walk_live), live);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), live);
  EXPECT_EQ(walk(_vexa_hash_walk_live_local), live);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), settled);
  // Whole walks: only that of a local function notes the settled order.
  EXPECT_EQ(walk(_vexa_hash_walk_kept), all);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), live);
  EXPECT_EQ(walk(_vexa_hash_walk_live_local), live);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), settled);
  // Lookups: a live entry keeps both orders, one of level 2 the live order, one of level 1 none.
  ASSERT_NE(vexa_hash_lookup(&kept, "key3", false, false), nullptr);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), settled);
  ASSERT_NE(vexa_hash_lookup(&kept, "key5", false, false), nullptr);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), live);
  EXPECT_EQ(walk(_vexa_hash_walk_live_local), live);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), settled);
  ASSERT_NE(vexa_hash_lookup(&kept, "key4", false, false), nullptr);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), all);
  EXPECT_EQ(walk(_vexa_hash_walk_live_local), live);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), settled);
  // A live walk of a local function that a lookup spoils on the way notes no settled order.
  struct spoiler {
    vexa_hash_table *table;
    std::vector<std::string> visited;
  } sp{&kept, {}};
  _vexa_hash_walk_live_local(
      &kept,
      [](vexa_hash_entry *entry, void *data) {
        auto *s = static_cast<spoiler *>(data);
        s->visited.push_back(entry->key);
        if (s->visited.size() == 3) vexa_hash_lookup(s->table, "key8", false, false);
        return true;
      },
      &sp);
  EXPECT_EQ(sp.visited, live);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), live);
  // A change of the table drops both.
  vexa_hash_lookup(&plain, "late", true, true);
  vexa_hash_lookup(&kept, "late", true, true);
  all.clear();
  vexa_hash_walk(&plain, recorded_step, &all);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), all);
  EXPECT_EQ(walk(_vexa_hash_walk_kept_local), all);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), live_of(all, 2));
  // A function that adds entries when it meets the second settled entry: the walk goes
  // on from there over every entry after it, as the whole walk with that function does,
  // and the next settled walk is whole again.
  const std::vector<std::string> settled_now = live_of(all, 2);
  const auto at = std::find(all.begin(), all.end(), settled_now[1]);
  ASSERT_NE(at, all.end());
  std::vector<std::string> made;
  walk_script a{&plain, {}, 0, static_cast<int>(at - all.begin()), -1, -1, &made};
  vexa_hash_walk(&plain, scripted_step, &a);
  walk_script b{&kept, {}, 0, 1, -1, -1, &made};
  _vexa_hash_walk_settled(&kept, scripted_step, &b);
  ASSERT_GE(b.visited.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(b.visited.begin(), b.visited.begin() + 2),
            std::vector<std::string>(settled_now.begin(), settled_now.begin() + 2));
  EXPECT_EQ(std::vector<std::string>(b.visited.begin() + 2, b.visited.end()),
            std::vector<std::string>(a.visited.begin() + (at - all.begin()) + 1, a.visited.end()));
  EXPECT_EQ(kept.no_grow, 0u);
  all.clear();
  vexa_hash_walk(&plain, recorded_step, &all);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), all);
  EXPECT_EQ(walk(_vexa_hash_walk_live_local), live_of(all));
  EXPECT_EQ(walk(_vexa_hash_walk_settled), live_of(all, 2));
  _vexa_hash_keep_live(&kept, nullptr);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), all);
  EXPECT_EQ(walk(_vexa_hash_walk_settled), all);
  vexa_hash_table_release(&plain);
  vexa_hash_table_release(&kept);
}

// The walk that asks ahead: it visits what the kept walk visits, and on a
// walk of the kept order each entry reaches the fetcher at stages 0, 1 and 2,
// in that order and before the walk's function meets it, 16, 8 and 3 steps
// ahead (the entries of the last steps only at the stages that still reach
// them); a walk that notes the order asks nothing ahead.
struct ahead_log {
  std::vector<std::string> *visited;
  std::vector<std::pair<std::string, unsigned>> asked;  // (key, stage) in the order asked
  std::vector<size_t> asked_at_visit;                  // asked.size() when each entry was visited
};

bool logged_step(vexa_hash_entry *entry, void *data) {
  auto *log = static_cast<ahead_log *>(data);
  log->visited->push_back(entry->key);
  log->asked_at_visit.push_back(log->asked.size());
  return true;
}

void logged_ahead(const vexa_hash_entry *entry, unsigned stage, void *data) {
  static_cast<ahead_log *>(data)->asked.emplace_back(entry->key, stage);
}

TEST(CoreHash, WalkAheadAsksForEveryEntryAtEachStageBeforeItIsMet) {
  const int kKeys = 100;
  vexa_hash_table plain, kept;
  ASSERT_NO_FATAL_FAILURE(make_twin_tables(&plain, &kept, kKeys));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> expected, visited;
    walk_script a{&plain, {}, 0, -1, -1, -1, nullptr};
    vexa_hash_walk(&plain, scripted_step, &a);
    ahead_log log{&visited, {}, {}};
    _vexa_hash_walk_kept_ahead(&kept, logged_step, logged_ahead, &log);
    EXPECT_EQ(visited, a.visited);
    if (round == 0) {
      EXPECT_TRUE(log.asked.empty());
      continue;
    }
    const size_t count = visited.size();
    ASSERT_EQ(count, size_t{kKeys});
    const size_t distance[3] = {16, 8, 3};
    for (size_t n = 0; n < count; ++n) {
      for (unsigned stage = 0; stage < 3; ++stage) {
        // Where the entry was asked for at this stage, if it was.
        size_t at = log.asked.size();
        for (size_t i = 0; i < log.asked.size(); ++i)
          if (log.asked[i].first == visited[n] && log.asked[i].second == stage) {
            at = i;
            break;
          }
        if (n < distance[stage]) {
          EXPECT_EQ(at, log.asked.size()) << n << " " << stage;
          continue;
        }
        ASSERT_LT(at, log.asked.size()) << n << " " << stage;
        // Asked for at the step DISTANCE before its own visit, before the function ran there.
        EXPECT_GE(at, log.asked_at_visit[n - distance[stage]] - 3) << n << " " << stage;
        EXPECT_LT(at, log.asked_at_visit[n - distance[stage]]) << n << " " << stage;
      }
    }
    // Once per stage each: no entry is asked for twice at a stage.
    size_t expected_asks = 0;
    for (size_t d : distance) expected_asks += count - d;
    EXPECT_EQ(log.asked.size(), expected_asks);
  }
  vexa_hash_table_release(&plain);
  vexa_hash_table_release(&kept);
}

// A key hashed in pieces has the hash of the whole key, whichever way it is cut.
TEST(CoreHash, PiecesHashAsTheWholeKey) {
  const char *const keys[] = {"", "a", "strlen@@GLIBC_2.27", "_ZNSo3putEc@GLIBCXX_3.4"};
  for (const char *key : keys) {
    const std::string text(key);
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(text + " cut at " + std::to_string(cut));
      const std::string head = text.substr(0, cut);
      const std::string tail = text.substr(cut);
      size_t length = 0;
      const uint32_t state = _vexa_hash_take(0, head.c_str(), &length);
      const uint32_t whole = _vexa_hash_take(state, tail.c_str(), &length);
      EXPECT_EQ(length, text.size());
      EXPECT_EQ(_vexa_hash_finish(whole, length), vexa_hash_string(key));
    }
  }
}

// An offered hint gives its hash only to a key of its text: keys of other
// texts (a prefix of a hint's text among them) are hashed as without hints,
// and every lookup finds what it finds without hints.
TEST(CoreHash, HintsServeOnlyKeysOfTheirText) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_with_size(&table, vexa_hash_default_entry, sizeof(vexa_hash_entry), 31));
  std::vector<std::string> names = keys(100);
  names.push_back("foo@@V1");
  names.push_back("foo@V1");
  names.push_back("foo");
  for (const std::string &k : names) ASSERT_NE(vexa_hash_lookup(&table, k.c_str(), true, true), nullptr);
  std::vector<vexa_hash_entry *> found;
  for (const std::string &k : names) found.push_back(vexa_hash_lookup(&table, k.c_str(), false, false));
  const vexa_hash_hint hints[] = {
      {{"foo", "@@", "V1"}, {3, 2, 2}, vexa_hash_string("foo@@V1")},
      {{"foo", "@", "V1"}, {3, 1, 2}, vexa_hash_string("foo@V1")},
      {{"foo", nullptr, nullptr}, {3, 0, 0}, vexa_hash_string("foo")},
      {{"key0", "x", nullptr}, {4, 1, 0}, vexa_hash_string("key0x")},
  };
  _vexa_hash_offer_hints(hints, 4);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(vexa_hash_lookup(&table, names[i].c_str(), false, false), found[i]);
  EXPECT_EQ(vexa_hash_lookup(&table, "key0x", false, false), nullptr);
  vexa_hash_entry *made = vexa_hash_lookup(&table, "key0x", true, true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->hash_value, vexa_hash_string("key0x"));
  _vexa_hash_offer_hints(nullptr, 0);
  EXPECT_EQ(vexa_hash_lookup(&table, "key0x", false, false), made);
  EXPECT_EQ(vexa_hash_lookup(&table, "key0", false, false), found[0]);
  vexa_hash_table_release(&table);
}

}  // namespace
