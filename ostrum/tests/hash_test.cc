// The prime-sized hash table and the general hash functions.
#include <ostrum/hash.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Elements are small integers stored as pointers (never 0 or 1); the hash is
// the value itself so slot positions are predictable.
void *elem(uintptr_t v) { return reinterpret_cast<void *>(v); }
// Keeps the low 32 bits of the pointer value, which loses nothing for the small numbers used here;
// a key's first slot is then its value modulo the slot count.
uint32_t hash_value(const void *e) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e)); }
int eq_value(const void *a, const void *b) { return a == b; }

// The release callback receives the element and no context, so the record has to be a global.
// Tests that check it clear it first, and the order of the entries is part of what they check.
std::vector<uintptr_t> released;
void record_release(void *e) { released.push_back(reinterpret_cast<uintptr_t>(e)); }

// The table finds the place, but the caller has to store the element. A null in the returned slot
// means the key was new; otherwise the existing element is left alone. ASSERT_NE leaves just this
// helper, so a failed insert does not stop the calling test.
void insert(ostrum_hash_table *t, uintptr_t v) {
  void **slot = ostrum_hash_slot(t, elem(v), OSTRUM_INSERT);
  ASSERT_NE(slot, nullptr);
  if (*slot == nullptr) *slot = elem(v);
}

// A hint gives the smallest table prime that is not below it: 7 stays 7, while 8 moves on to 13.
TEST(HashPrimes, SizeHintsRoundUpToTablePrimes) {
  struct {
    uint64_t hint, slots;
  } cases[] = {{0, 7}, {1, 7}, {7, 7}, {8, 13}, {16, 31}, {128, 251}, {1024, 2039}, {131071, 131071}};
  for (const auto &c : cases) {
    ostrum_hash_table *t = ostrum_hash_create(c.hint, hash_value, eq_value, nullptr);
    EXPECT_EQ(ostrum_hash_slot_count(t), c.slots) << c.hint;
    EXPECT_EQ(ostrum_hash_count(t), 0u);
    ostrum_hash_destroy(t);
  }
  EXPECT_EQ(ostrum_prime_index(4294967291u), 29u);
}

// This number still fits in 32 bits but is one above the prime at index 29, so the search has to
// end the program instead of running off the table.
TEST(HashPrimesDeath, NoPrimeBigEnough) {
  EXPECT_DEATH(ostrum_prime_index(4294967292u), "Cannot find prime bigger than 4294967292\n");
}

// Checks the stored multipliers that replace a division by the prime and by the prime less 2. Both
// divisors share the row's shift, so a wrong inverse or shift shows up as a remainder that differs
// from the % operator.
TEST(HashPrimes, MultiplyShiftRemaindersAreExact) {
  // Every row, with hashes near the edges of the 32-bit range and a spread
  // of values in between.
  std::vector<uint32_t> hashes = {0, 1, 2, 6, 7, 8, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  uint32_t x = 12345;
  // The fixed start value and unsigned wraparound give the same 2000 hashes on every run, so a
  // failure can be repeated.
  for (int i = 0; i < 2000; ++i) hashes.push_back(x = x * 1103515245u + 12345u);
  for (const auto &row : ostrum_prime_table) {
    for (uint32_t h : hashes) {
      uint32_t t = static_cast<uint32_t>((static_cast<uint64_t>(h) * row.inverse) >> 32);
      // Halving h - t before adding gives the average of h and t, which fits in 32 bits, where the
      // plain sum of h and t could overflow. t is the high half of a product of h with a 32-bit
      // number, so it does not exceed h.
      uint32_t q = (t + ((h - t) >> 1)) >> row.shift;
      ASSERT_EQ(h - q * row.prime, h % row.prime) << row.prime << " " << h;
      t = static_cast<uint32_t>((static_cast<uint64_t>(h) * row.inverse_m2) >> 32);
      q = (t + ((h - t) >> 1)) >> row.shift;
      ASSERT_EQ(h - q * (row.prime - 2), h % (row.prime - 2)) << row.prime << " " << h;
    }
  }
}

// Six elements in 7 slots are past three quarters (6 x 4 = 24 against 7 x 3 = 21), so the next
// insert grows the table first. Twice the six live elements is 12, which rounds up to 13 slots.
TEST(HashTable, SeventhInsertGrowsSevenSlotsToThirteen) {
  ostrum_hash_table *t = ostrum_hash_create(7, hash_value, eq_value, nullptr);
  for (uintptr_t v = 2; v < 8; ++v) insert(t, v);
  EXPECT_EQ(ostrum_hash_slot_count(t), 7u);
  EXPECT_EQ(ostrum_hash_count(t), 6u);
  insert(t, 100);
  EXPECT_EQ(ostrum_hash_slot_count(t), 13u);
  EXPECT_EQ(ostrum_hash_count(t), 7u);
  for (uintptr_t v = 2; v < 8; ++v) EXPECT_EQ(ostrum_hash_find(t, elem(v)), elem(v));
  EXPECT_EQ(ostrum_hash_find(t, elem(100)), elem(100));
  EXPECT_EQ(ostrum_hash_find(t, elem(9)), nullptr);
  ostrum_hash_destroy(t);
}

// Asking to insert an equal key hands back the occupied slot, and a lookup without insertion
// returns null for an absent key; neither may change the element count.
TEST(HashTable, EqualInsertReturnsExistingSlotWithoutCounting) {
  ostrum_hash_table *t = ostrum_hash_create(31, hash_value, eq_value, nullptr);
  insert(t, 40);
  void **again = ostrum_hash_slot(t, elem(40), OSTRUM_INSERT);
  EXPECT_EQ(*again, elem(40));
  EXPECT_EQ(t->element_count, 1u);
  EXPECT_EQ(ostrum_hash_slot(t, elem(41), OSTRUM_NO_INSERT), nullptr);
  EXPECT_EQ(t->element_count, 1u);
  ostrum_hash_destroy(t);
}

TEST(HashTable, RemoveThenInsertReusesTheDeletedSlot) {
  released.clear();
  ostrum_hash_table *t = ostrum_hash_create(31, hash_value, eq_value, record_release);
  // 2 and 33 collide in 31 slots (both give slot 2).
  insert(t, 2);
  insert(t, 33);
  // The address is kept to show later that the same slot is used again. It stays valid because
  // nothing in between resizes the array.
  void **slot2 = ostrum_hash_slot(t, elem(2), OSTRUM_NO_INSERT);
  ostrum_hash_remove(t, elem(2));
  EXPECT_EQ(released, std::vector<uintptr_t>{2});
  EXPECT_EQ(*slot2, OSTRUM_HASH_DELETED);
  EXPECT_EQ(t->deleted_count, 1u);
  // element_count covers live elements and deleted markers together, so removal leaves it at 2;
  // the live count is the difference between the two fields.
  EXPECT_EQ(t->element_count, 2u);
  // The deleted marker does not break the probe chain to 33.
  EXPECT_EQ(ostrum_hash_find(t, elem(33)), elem(33));
  ostrum_hash_remove(t, elem(77));  // absent: ignored
  EXPECT_EQ(t->deleted_count, 1u);
  // The probe for 64 passes the marker in slot 2, finds no equal key, and gets the marked slot
  // back, reset to null. The marker count drops by one while element_count stays at 2, since the
  // slot was already counted.
  void **slot = ostrum_hash_slot(t, elem(64), OSTRUM_INSERT);  // 64 % 31 == 2 too
  EXPECT_EQ(slot, slot2);
  EXPECT_EQ(*slot, nullptr);
  *slot = elem(64);
  EXPECT_EQ(t->deleted_count, 0u);
  EXPECT_EQ(t->element_count, 2u);
  ostrum_hash_destroy(t);
  // Destroy releases the live elements, last slot first: 64 in slot 2, 33 further along.
  ASSERT_EQ(released.size(), 3u);
  // Entry 0 is the 2 released by the earlier removal, so the entries made by destroy start at 1.
  EXPECT_EQ(released[1], 33u);
  EXPECT_EQ(released[2], 64u);
}

TEST(HashTable, DeletedMarkersCountAndRehashKeepsTheSize) {
  ostrum_hash_table *t = ostrum_hash_create(31, hash_value, eq_value, nullptr);
  // Insert and remove distinct keys until the markers reach three quarters.
  uintptr_t v = 2;
  // Keys 2 to 25 have different home slots below 31, so each insert takes an empty slot and leaves
  // a marker behind. The loop stops at 24, because 24 x 4 = 96 reaches 31 x 3 = 93, while 23 x 4 =
  // 92 does not.
  for (; t->element_count * 4 < t->slot_count * 3; ++v) {
    insert(t, v);
    ostrum_hash_remove(t, elem(v));
  }
  EXPECT_EQ(t->element_count, 24u);
  EXPECT_EQ(ostrum_hash_count(t), 0u);
  // Two live elements keep 31 slots (2 x live <= 31 and 31 <= 32): only
  // the markers go.
  insert(t, 1000);
  insert(t, 1001);
  // The first of these inserts met the three-quarters limit with no live element at all, so the
  // rehash dropped all 24 markers and kept the array size.
  EXPECT_EQ(ostrum_hash_slot_count(t), 31u);
  EXPECT_EQ(t->deleted_count, 0u);
  EXPECT_EQ(t->element_count, 2u);
  ostrum_hash_destroy(t);
}

// Visitors receive the address of the slot, not the element, and a nonzero result asks for the
// next one.
int count_visit(void **slot, void *arg) {
  auto *seen = static_cast<std::vector<uintptr_t> *>(arg);
  seen->push_back(reinterpret_cast<uintptr_t>(*slot));
  return 1;
}
// Returning 0 ends the walk, so the counter shows how many slots were visited before it stopped.
int stop_visit(void **, void *arg) {
  ++*static_cast<int *>(arg);
  return 0;
}

// The plain visit may replace the array before walking it: three live elements double to 6, which
// fits in 7 slots instead of 251. Slot addresses obtained earlier do not survive that, so code
// holding one needs the form that does not resize.
TEST(HashTable, VisitShrinksSparseTablesAndStopsOnZero) {
  ostrum_hash_table *t = ostrum_hash_create(128, hash_value, eq_value, nullptr);
  ASSERT_EQ(ostrum_hash_slot_count(t), 251u);
  for (uintptr_t v : {200, 100, 50}) insert(t, v);
  int calls = 0;
  ostrum_hash_visit_noresize(t, stop_visit, &calls);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ostrum_hash_slot_count(t), 251u);
  std::vector<uintptr_t> seen;
  ostrum_hash_visit(t, count_visit, &seen);
  EXPECT_EQ(ostrum_hash_slot_count(t), 7u);
  // Slot order in 7 slots: 50 -> 1, 100 -> 2, 200 -> 4.
  EXPECT_EQ(seen, (std::vector<uintptr_t>{50, 100, 200}));
  ostrum_hash_destroy(t);
}

TEST(HashTable, ClearKeepsModestArraysAndReplacesHugeOnes) {
  released.clear();
  ostrum_hash_table *t = ostrum_hash_create(131071, hash_value, eq_value, record_release);
  insert(t, 5);
  insert(t, 6);
  ostrum_hash_clear(t);
  EXPECT_EQ(ostrum_hash_slot_count(t), 131071u);
  EXPECT_EQ(t->element_count, 0u);
  // Elements are released from the last slot to the first, so 6 comes before 5.
  EXPECT_EQ(released, (std::vector<uintptr_t>{6, 5}));
  EXPECT_EQ(ostrum_hash_find(t, elem(5)), nullptr);
  ostrum_hash_destroy(t);

  t = ostrum_hash_create(262139, hash_value, eq_value, nullptr);
  insert(t, 5);
  // Leaves a deleted marker, so the clear has to reset the marker count as well as replace the
  // array.
  ostrum_hash_remove(t, elem(5));
  ostrum_hash_clear(t);
  EXPECT_EQ(ostrum_hash_slot_count(t), 251u);
  EXPECT_EQ(t->prime_index, 5u);
  EXPECT_EQ(t->deleted_count, 0u);
  insert(t, 9);
  EXPECT_EQ(ostrum_hash_find(t, elem(9)), elem(9));
  ostrum_hash_destroy(t);
}

// Clearing by slot address skips the search but does the same work as removal: the release
// callback runs, the slot is marked and the live count falls. The address must be that of a live
// element inside the array.
TEST(HashTable, ClearSlotReleasesAndMarks) {
  released.clear();
  ostrum_hash_table *t = ostrum_hash_create(7, hash_value, eq_value, record_release);
  insert(t, 3);
  void **slot = ostrum_hash_slot(t, elem(3), OSTRUM_NO_INSERT);
  ostrum_hash_clear_slot(t, slot);
  EXPECT_EQ(released, std::vector<uintptr_t>{3});
  EXPECT_EQ(t->deleted_count, 1u);
  EXPECT_EQ(ostrum_hash_count(t), 0u);
  // Death checks run in a child process, so the abort leaves this table intact for the next check
  // and for destroy.
  EXPECT_DEATH(ostrum_hash_clear_slot(t, slot), "");          // deleted slot
  EXPECT_DEATH(ostrum_hash_clear_slot(t, t->slots + 7), "");  // past the array
  ostrum_hash_destroy(t);
}

TEST(HashTable, StatisticsCountSearchesAndProbeSteps) {
  ostrum_hash_table *t = ostrum_hash_create(31, hash_value, eq_value, nullptr);
  // Before any search the ratio is 0, not the result of dividing zero by zero.
  EXPECT_EQ(ostrum_hash_collision_ratio(t), 0.0);
  insert(t, 2);
  insert(t, 33);  // one probe step past 2
  EXPECT_EQ(t->search_count, 2u);
  EXPECT_EQ(t->collision_count, 1u);
  // Each insert is one search, and 33 shares slot 2 with 2, so it needs one extra step: 1
  // collision over 2 searches is 0.5.
  EXPECT_DOUBLE_EQ(ostrum_hash_collision_ratio(t), 0.5);
  ostrum_hash_destroy(t);
}

TEST(HashTable, ManyKeysAllFoundAcrossGrowth) {
  // Stored elements and lookup keys are both plain C strings, so one hash and one comparison serve
  // both. The table keeps a strdup copy, which is why free is the release function and a
  // short-lived key may be used for lookups.
  ostrum_hash_table *t = ostrum_hash_create(0, ostrum_hash_string, [](const void *a, const void *b) {
    return static_cast<int>(std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0);
  }, std::free);
  for (int i = 0; i < 5000; ++i) {
    std::string key = "sym" + std::to_string(i);
    void **slot = ostrum_hash_slot(t, key.c_str(), OSTRUM_INSERT);
    ASSERT_EQ(*slot, nullptr);
    *slot = strdup(key.c_str());
  }
  EXPECT_EQ(ostrum_hash_count(t), 5000u);
  // 8191 slots are enough without growing again, as 5000 x 4 = 20000 is below 8191 x 3 = 24573.
  EXPECT_EQ(ostrum_hash_slot_count(t), 8191u);
  for (int i = 0; i < 5000; i += 7) {
    std::string key = "sym" + std::to_string(i);
    EXPECT_STREQ(static_cast<char *>(ostrum_hash_find(t, key.c_str())), key.c_str());
  }
  EXPECT_EQ(ostrum_hash_find(t, "sym5000"), nullptr);
  ostrum_hash_destroy(t);
}

// An allocator that can be told to fail, counting what it hands out.
struct counting_pool {
  // Counts blocks handed out and not yet returned, so 0 at the end of a test means that nothing
  // was leaked.
  int live = 0;
  bool fail = false;
};
// The pool arrives through the argument that the table passes to each allocator call. calloc
// returns zeroed memory, so a new slot array reads as all empty.
void *pool_alloc(void *arg, size_t count, size_t size) {
  auto *p = static_cast<counting_pool *>(arg);
  if (p->fail) return nullptr;
  ++p->live;
  return std::calloc(count, size);
}
void pool_free(void *arg, void *block) {
  --static_cast<counting_pool *>(arg)->live;
  std::free(block);
}

TEST(HashTable, AllocatorWithArgumentAndFailedGrowth) {
  counting_pool pool;
  ostrum_hash_table *t = ostrum_hash_create_arg(7, hash_value, eq_value, nullptr, &pool, pool_alloc, pool_free);
  ASSERT_NE(t, nullptr);
  // A table takes two blocks, the record and the slot array.
  EXPECT_EQ(pool.live, 2);
  for (uintptr_t v = 2; v < 8; ++v) insert(t, v);
  pool.fail = true;
  // The seventh insert needs a larger array it cannot have: null, table as it was.
  EXPECT_EQ(ostrum_hash_slot(t, elem(50), OSTRUM_INSERT), nullptr);
  EXPECT_EQ(ostrum_hash_slot_count(t), 7u);
  EXPECT_EQ(ostrum_hash_count(t), 6u);
  EXPECT_EQ(ostrum_hash_find(t, elem(4)), elem(4));
  pool.fail = false;
  // The same key goes in once memory can be had, which shows that the failed attempt left nothing
  // half changed.
  insert(t, 50);
  EXPECT_EQ(ostrum_hash_slot_count(t), 13u);
  ostrum_hash_destroy(t);
  EXPECT_EQ(pool.live, 0);

  pool.fail = true;
  EXPECT_EQ(ostrum_hash_create_arg(7, hash_value, eq_value, nullptr, &pool, pool_alloc, pool_free), nullptr);
  EXPECT_EQ(pool.live, 0);
}

// When the small replacement array cannot be allocated, clear must empty the large one in place,
// so the old size stays but the element is gone and the table can still be used.
TEST(HashTable, ClearOfAHugeTableKeepsItsArrayWhenNoSmallOneCanBeHad) {
  counting_pool pool;
  ostrum_hash_table *t =
      ostrum_hash_create_arg(262139, hash_value, eq_value, nullptr, &pool, pool_alloc, pool_free);
  insert(t, 77);
  pool.fail = true;
  ostrum_hash_clear(t);
  EXPECT_EQ(ostrum_hash_slot_count(t), 262139u);
  EXPECT_EQ(ostrum_hash_count(t), 0u);
  EXPECT_EQ(ostrum_hash_find(t, elem(77)), nullptr);
  pool.fail = false;
  insert(t, 78);
  EXPECT_EQ(ostrum_hash_find(t, elem(78)), elem(78));
  ostrum_hash_destroy(t);
  EXPECT_EQ(pool.live, 0);
}

TEST(HashTableDeath, GrowthBeyondTheLargestPrimeIsExhaustion) {
  // A table whose doubled live count no prime row can hold: sized in 64
  // bits, so nothing wraps to a small array; the program ends instead.
  ostrum_hash_table t{};
  // The record is set up by hand with just the fields this path needs; the slot array stays null,
  // so the failure has to come before any slot is read.
  t.hash = hash_value;
  t.equal = eq_value;
  t.alloc = [](size_t, size_t) -> void * { return nullptr; };
  t.slot_count = 4294967291u;
  t.prime_index = 29;
  t.element_count = 3000000000u;
  // 3000000000 live elements double to 6000000000 slots, and at 8 bytes each that is the
  // 48000000000 in the message. Cut to 32 bits, the doubled count would be 1705032704, which a
  // prime row could hold.
  EXPECT_EXIT(ostrum_hash_expand(&t), testing::ExitedWithCode(1), "out of memory allocating 48000000000 bytes\n$");
}

// Fails each even-numbered call. Used for both allocations of one create, it lets the record
// succeed and the slot array fail, and the static counter then stands ready to do the same again.
void *fail_second(size_t count, size_t size) {
  static int calls = 0;
  return ++calls % 2 == 0 ? nullptr : std::calloc(count, size);
}

TEST(HashTable, SplitCreateFreesTheRecordWhenSlotsFail) {
  // Run under the leak-free sanitizer build: the record must not leak.
  EXPECT_EQ(ostrum_hash_create_split(7, hash_value, eq_value, nullptr, fail_second, fail_second, std::free), nullptr);
  ostrum_hash_table *t = ostrum_hash_create_or_null(16, hash_value, eq_value, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ostrum_hash_slot_count(t), 31u);
  ostrum_hash_destroy(t);
}

TEST(HashFunctions, StringPointerAndBytes) {
  // Each step computes h * 67 + character - 113 in wrapping 32-bit arithmetic, starting from 0.
  // "a" gives 97 - 113 = -16, stored as 4294967280, and "ab" gives -16 x 67 + 98 - 113 = -1087,
  // stored as 4294966209.
  EXPECT_EQ(ostrum_hash_string(""), 0u);
  EXPECT_EQ(ostrum_hash_string("a"), 4294967280u);
  EXPECT_EQ(ostrum_hash_string("ab"), (97u - 113u) * 67u + 98u - 113u);
  EXPECT_NE(ostrum_eq_pointer(&released, &released), 0);
  EXPECT_EQ(ostrum_eq_pointer(&released, nullptr), 0);

  // The nine-step mix, written out once more from its definition.
  auto mix = [](uint32_t a, uint32_t b, uint32_t c) {
    // Each statement uses the values just changed by the one before, so the order matters;
    // unsigned subtraction wraps modulo 2^32, which the mix relies on.
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
    return c;
  };
  EXPECT_EQ(ostrum_hash_bytes("", 0, 0), mix(0x9E3779B9u, 0x9E3779B9u, 0));
  // Three bytes: a gets them little-endian, c the length.
  EXPECT_EQ(ostrum_hash_bytes("abc", 3, 5), mix(0x9E3779B9u + 0x636261u, 0x9E3779B9u, 5 + 3));
  // Twelve bytes take one full round then the empty tail.
  const char twelve[] = "0123456789AB";
  // Any alignment gives the same result.
  char shifted[20];
  // Starting the copy at offset 1 changes its alignment, so a version that reads whole words must
  // still agree with one that reads bytes.
  std::memcpy(shifted + 1, twelve, 12);
  EXPECT_EQ(ostrum_hash_bytes(twelve, 12, 7), ostrum_hash_bytes(shifted + 1, 12, 7));
  // The tail bytes 8-10 land above c's lowest byte, which holds the length.
  const char eleven[] = "abcdefghijk";
  // The eleven bytes split as "abcd" into a and "efgh" into b, low byte first. The last three go
  // into c from bit 8 upwards, so 'i' is shifted by 8 and 'k' by 24, added to the start value 1
  // and the length 11.
  uint32_t a = 0x9E3779B9u + 0x64636261u, b = 0x9E3779B9u + 0x68676665u;
  uint32_t c = 1 + 11 + (0x6Bu << 24) + (0x6Au << 16) + (0x69u << 8);
  EXPECT_EQ(ostrum_hash_bytes(eleven, 11, 1), mix(a, b, c));

  // Widened through a signed type so that the shift by 32 is defined even where pointers have 32
  // bits. The high half goes into a and the low half into b.
  int64_t v = static_cast<int64_t>(reinterpret_cast<intptr_t>(&released));
  EXPECT_EQ(ostrum_hash_pointer(&released), mix(0x9E3779B9u + static_cast<uint32_t>(v >> 32),
                                                0x9E3779B9u + static_cast<uint32_t>(v), 0x42135234u));
}

}  // namespace
