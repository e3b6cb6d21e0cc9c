// The library's string-keyed chained hash tables and the string tables built
// on them. Every entry, copied key and bucket array lives in the table's arena.

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include <ostrum/arena.h>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/io.h>
#include <vexa/target.h>

namespace {

uint32_t default_bucket_count = 4051;
constexpr uint32_t kFewBuckets = 31;

constexpr uint32_t growth_primes[] = {
    31u,        61u,        127u,       251u,       509u,       1021u,      2039u,
    4093u,      8191u,      16381u,     32749u,     65521u,     131071u,    262139u,
    524287u,    1048573u,   2097143u,   4194301u,   8388593u,   16777213u,  33554393u,
    67108859u,  134217689u, 268435399u, 536870909u, 1073741789u, 2147483647u, 4294967291u,
};

constexpr uint32_t default_size_choices[] = {31,   61,   127,  251,   509,   1021,
                                             2039, 4091, 8191, 16381, 32749};

// Bucket arrays must fit a 32-bit byte count.
constexpr uint64_t MAX_BUCKETS = uint64_t{1} << 29;

// Takes the bytes of KEY into the hash state H; N is the count of bytes taken.
inline uint32_t take_bytes(uint32_t h, const char *key, size_t *n) {
  const auto *p = reinterpret_cast<const unsigned char *>(key);
  size_t i = 0;
  for (; p[i] != 0; ++i) {
    h += p[i] * 0x20001u;
    h ^= h >> 2;
  }
  *n = i;
  return h;
}

inline uint32_t finish_hash(uint32_t h, size_t n) {
  h += static_cast<uint32_t>(n) * 0x20001u;
  h ^= h >> 2;
  return h;
}

uint32_t hash_with_length(const char *key, size_t *length) {
  size_t n = 0;
  const uint32_t state = take_bytes(0, key, &n);
  const uint32_t h = finish_hash(state, n);
  if (length != nullptr) *length = n;
  return h;
}

vexa_hash_entry **zeroed_buckets(ostrum_arena *arena, uint64_t count) {
  size_t bytes = count == 0 ? 8 : count * sizeof(vexa_hash_entry *);
  auto **buckets = static_cast<vexa_hash_entry **>(ostrum_arena_alloc(arena, bytes));
  if (buckets != nullptr) std::memset(buckets, 0, bytes);
  return buckets;
}

// The hints of this thread (see _vexa_hash_offer_hints).
thread_local const vexa_hash_hint *offered_hints = nullptr;
thread_local unsigned offered_count = 0;

bool matches_hint(const char *key, size_t length, const vexa_hash_hint &hint) {
  if (hint.length[0] + hint.length[1] + hint.length[2] != length) return false;
  for (int i = 0; i < 3; ++i) {
    if (hint.length[i] != 0 && std::memcmp(key, hint.piece[i], hint.length[i]) != 0) return false;
    key += hint.length[i];
  }
  return true;
}

// The open journal (see _vexa_hash_open_journal).
struct journal_state {
  const vexa_hash_table *table = nullptr;
  void (*note)(vexa_hash_entry *, void *) = nullptr;
  void *data = nullptr;
};
thread_local journal_state journal;

inline bool journaled(const vexa_hash_table *table) { return journal.table != nullptr && journal.table == table; }

// The live orders of one table (see _vexa_hash_keep_live): the entries of the
// kept order but those its function called inert when a whole walk noted them
// (ENTRIES leaves out those of level 1, SETTLED those of levels 1 and 2). What
// a lookup hands out may be changed by its caller: an inert entry handed out so
// spoils the orders (and the walk noting them), and the next walk that wants
// one walks the whole table again, noting them anew.
struct live_state {
  std::atomic<const vexa_hash_table *> table{nullptr};
  unsigned (*inert)(const vexa_hash_entry *) = nullptr;
  std::atomic<bool> valid{false};
  std::atomic<bool> settled_valid{false};
  std::atomic<uint64_t> spoiled{0};
  uint64_t stamp = 0;  // the kept order's change count when they were noted
  std::vector<vexa_hash_entry *> entries;
  std::vector<vexa_hash_entry *> settled;
};
live_state live;

inline bool live_kept_for(const vexa_hash_table *table) {
  return live.table.load(std::memory_order_relaxed) == table;
}

inline void drop_live(const vexa_hash_table *table) {
  if (live_kept_for(table)) {
    live.valid.store(false, std::memory_order_relaxed);
    live.settled_valid.store(false, std::memory_order_relaxed);
  }
}

// An entry of level 2 is on the live order: handed out, it spoils the settled one only.
inline void spoil_live_by(const vexa_hash_table *table, const vexa_hash_entry *e) {
  if (!live_kept_for(table)) return;
  const unsigned level = live.inert(e);
  if (level == 0) return;
  if (level == 1)
    drop_live(table);
  else
    live.settled_valid.store(false, std::memory_order_relaxed);
  live.spoiled.fetch_add(1, std::memory_order_relaxed);
}

inline vexa_hash_entry *noted(const vexa_hash_table *table, vexa_hash_entry *e) {
  if (journaled(table)) journal.note(e, journal.data);
  spoil_live_by(table, e);
  return e;
}

void note_all(const vexa_hash_table *table) {
  for (uint32_t i = 0; i < table->bucket_count; ++i)
    for (vexa_hash_entry *e = table->buckets[i]; e != nullptr; e = e->chain) journal.note(e, journal.data);
}

// The hash and length of KEY, from an offered hint when one is of its text.
uint32_t hash_of_key(const char *key, size_t *length) {
  if (offered_count != 0) {
    const size_t n = std::strlen(key);
    for (unsigned i = 0; i < offered_count; ++i) {
      if (matches_hint(key, n, offered_hints[i])) {
        *length = n;
        return offered_hints[i].hash;
      }
    }
  }
  return hash_with_length(key, length);
}

// The hash and length of KEY as TABLE hashes its keys. The hints are of the
// byte-wise hash: a table hashed by words takes none.
inline uint32_t table_hash_of_key(const vexa_hash_table *table, const char *key, size_t *length) {
  return table->word_hash ? _vexa_hash_words(key, length) : hash_of_key(key, length);
}

// Rebuilds the bucket array at the next growth prime, or at the first one past
// it that holds `entries` within the load the additions keep (3/4). Runs of
// entries with one hash move together and keep their order, so same-named
// entries stay adjacent.
void grow(vexa_hash_table *table, uint64_t entries = 0) {
  uint64_t new_count = 0;
  for (uint32_t prime : growth_primes) {
    if (prime > table->bucket_count && entries <= uint64_t{prime} * 3 / 4) {
      new_count = prime;
      break;
    }
  }
  // A reservation that cannot be had leaves the table to grow as it fills.
  if (new_count == 0 || new_count >= MAX_BUCKETS) {
    if (entries == 0) table->no_grow = 1;
    return;
  }
  vexa_hash_entry **buckets = zeroed_buckets(table->arena, new_count);
  if (buckets == nullptr) {
    if (entries == 0) table->no_grow = 1;
    return;
  }
  if (journaled(table)) note_all(table);
  // The entries lie all over memory and are met in bucket order: the first
  // entry of a bucket some way ahead is fetched while this one moves.
  constexpr uint32_t kAhead = 16;
  for (uint32_t i = 0; i < table->bucket_count; ++i) {
    if (i + kAhead < table->bucket_count) __builtin_prefetch(table->buckets[i + kAhead], 1);
    while (table->buckets[i] != nullptr) {
      vexa_hash_entry *first = table->buckets[i];
      vexa_hash_entry *last = first;
      while (last->chain != nullptr && last->chain->hash_value == first->hash_value)
        last = last->chain;
      table->buckets[i] = last->chain;
      uint64_t index = first->hash_value % new_count;
      last->chain = buckets[index];
      buckets[index] = first;
    }
  }
  // The old array goes back to the heap when it was a block of its own, which the
  // arena would otherwise keep until the table goes (the arrays a table of 100,000
  // entries grows through are as large as its last). Under an open journal it stays:
  // a snapshot taken under it puts the table back into that very array.
  vexa_hash_entry **old = table->buckets;
  table->buckets = buckets;
  table->bucket_count = static_cast<uint32_t>(new_count);
  if (old != nullptr && !journaled(table)) ostrum_arena_free_large(table->arena, old);
}

// How far ahead of the walk each stage of a caller's fetching runs
// (_vexa_hash_walk_kept_ahead).
constexpr unsigned kAheadStages = 3;
constexpr size_t kStageDistance[kAheadStages] = {16, 8, 3};

// The order of one table's walk, kept between walks. The link table is walked
// a dozen times or more after the last symbol went in; its entries lie all
// over memory, and following the chains bucket by bucket stalls on each one.
// Walking a kept array instead lets the entries ahead be fetched in time.
// Every change to the table's buckets or chains drops the order (a change
// made by the walk's function is seen at once, and the walk goes on along
// the chains exactly as the plain walk would).
// One step of a kept order: the entry alone. The bucket it lies in, which a walk
// changed under it goes on from, is that of its hash (read before the walk's
// function can rename it): eight bytes a step instead of sixteen, so each of the
// dozen walks reads half as much order.
struct kept_step {
  vexa_hash_entry *entry;
};

struct kept_order {
  std::mutex lock;  // one walk at a time uses the order
  std::atomic<const vexa_hash_table *> table{nullptr};
  std::atomic<uint64_t> changes{0};
  std::vector<kept_step> steps;
};

kept_order &kept() {
  static kept_order order;
  return order;
}

void note_change(const vexa_hash_table *table) {
  // The table's entries are no longer what its live order was noted from (and
  // a table released or made anew at the same place is another table).
  drop_live(table);
  kept_order &k = kept();
  if (k.table.load(std::memory_order_relaxed) == table) {
    k.table.store(nullptr, std::memory_order_relaxed);
    k.changes.fetch_add(1, std::memory_order_relaxed);
  }
}

// The plain walk from the chain after ENTRY (in bucket BUCKET) on. Answers
// false when the function stopped it.
bool walk_on_from(vexa_hash_table *table, vexa_hash_entry *entry, uint32_t bucket,
                  bool (*fn)(vexa_hash_entry *, void *), void *data) {
  for (vexa_hash_entry *e = entry->chain; e != nullptr; e = e->chain)
    if (!fn(e, data)) return false;
  for (uint32_t i = bucket + 1; i < table->bucket_count; ++i)
    for (vexa_hash_entry *e = table->buckets[i]; e != nullptr; e = e->chain)
      if (!fn(e, data)) return false;
  return true;
}

// Notes TABLE's walk order in K: every entry, bucket by bucket and along each
// chain. Nothing is called between the entries, so the bucket heads some way
// ahead (and the entry after each head) are asked for while the chains here
// are read.
void note_order(const vexa_hash_table *table, kept_order *k) {
  k->table.store(table, std::memory_order_relaxed);
  k->steps.clear();
  k->steps.reserve(table->entry_count);
  constexpr uint32_t kHeadsAhead = 64;
  constexpr uint32_t kChainsAhead = 32;
  vexa_hash_entry *const *buckets = table->buckets;
  const uint32_t count = table->bucket_count;
  for (uint32_t i = 0; i < count; ++i) {
    if (i + kHeadsAhead < count) __builtin_prefetch(&buckets[i + kHeadsAhead]);
    if (i + kChainsAhead < count && buckets[i + kChainsAhead] != nullptr)
      __builtin_prefetch(buckets[i + kChainsAhead]);
    for (vexa_hash_entry *e = buckets[i]; e != nullptr; e = e->chain) k->steps.push_back({e});
  }
}

}  // namespace

void _vexa_hash_note_change(const vexa_hash_table *table) { note_change(table); }

void _vexa_hash_open_journal(const vexa_hash_table *table, void (*note)(vexa_hash_entry *, void *), void *data) {
  journal.table = table;
  journal.note = note;
  journal.data = data;
}

void _vexa_hash_close_journal(const vexa_hash_table *table) {
  if (journal.table == table) journal = journal_state{};
}

void _vexa_hash_walk_kept(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *),
                          void *data) {
  _vexa_hash_walk_kept_ahead(table, fn, nullptr, data);
}

namespace {

// The walk of COUNT entries of STEPS in turn, each with the lines ahead asked
// for, as the kept walks go. A change to the table made by the function ends
// the order's walk, which goes on along the chains as the plain walk would.
// Each entry the function leaves is put on the live orders its level lets it
// into: both with NOTE_BOTH, the settled one with NOTE_SETTLED. Answers true
// when every step was walked unchanged.
enum live_noting { NOTE_NONE, NOTE_BOTH, NOTE_SETTLED };

template <typename Step>
bool walk_steps(vexa_hash_table *table, const kept_order &k, uint64_t stamp, const Step *steps, size_t count,
                bool (*fn)(vexa_hash_entry *, void *), void (*ahead)(const vexa_hash_entry *, unsigned, void *),
                void *data, live_noting note) {
  auto entry_of = [](const Step &step) -> vexa_hash_entry * {
    if constexpr (std::is_same_v<Step, kept_step>)
      return step.entry;
    else
      return step;
  };
  // The functions mostly look at the first 128 bytes of an entry; an entry
  // starts anywhere in a line, so those may reach into a third line.
  // Farther ahead, the lines are asked for into the outer cache: more of
  // them can be on the way at once than the nearest cache takes.
  constexpr size_t kAhead = 16;
  constexpr size_t kFar = 48;
  const size_t last = table->entry_size == 0 ? 0 : (table->entry_size < 128 ? table->entry_size : 128) - 1;
  for (size_t n = 0; n < count; ++n) {
    if (n + kFar < count) {
      const char *far = reinterpret_cast<const char *>(entry_of(steps[n + kFar]));
      __builtin_prefetch(far, 0, 1);
      __builtin_prefetch(far + 64, 0, 1);
      __builtin_prefetch(far + last, 0, 1);
    }
    if (n + kAhead < count) {
      const char *near = reinterpret_cast<const char *>(entry_of(steps[n + kAhead]));
      __builtin_prefetch(near);
      __builtin_prefetch(near + 64);
      __builtin_prefetch(near + last);
    }
    if (ahead != nullptr) {
      // Each stage follows a pointer the stage before asked for some steps earlier.
      for (unsigned stage = 0; stage < kAheadStages; ++stage)
        if (n + kStageDistance[stage] < count) ahead(entry_of(steps[n + kStageDistance[stage]]), stage, data);
    }
    vexa_hash_entry *e = entry_of(steps[n]);
    const uint32_t hash = e->hash_value;
    if (!fn(e, data)) return false;
    if (k.changes.load(std::memory_order_relaxed) != stamp) {
      // Changed by the function: the order is dropped; the walk goes on along
      // the chains as the plain walk would, from the bucket the entry lay in.
      walk_on_from(table, e, hash % table->bucket_count, fn, data);
      return false;
    }
    if (note != NOTE_NONE) {
      const unsigned level = live.inert(e);
      if (level != 1 && note == NOTE_BOTH) live.entries.push_back(e);
      if (level == 0) live.settled.push_back(e);
    }
  }
  return true;
}

}  // namespace

namespace {

// The kept walk; LOCAL for a function that changes no entry but the one it is given.
void walk_kept(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *),
               void (*ahead)(const vexa_hash_entry *, unsigned, void *), void *data, bool local) {
  kept_order &k = kept();
  std::unique_lock<std::mutex> guard(k.lock, std::try_to_lock);
  if (!guard.owns_lock()) {
    vexa_hash_walk(table, fn, data);
    return;
  }
  if (journaled(table)) note_all(table);
  unsigned saved = table->no_grow;
  table->no_grow = 1;
  const uint64_t stamp = k.changes.load(std::memory_order_relaxed);
  // A walk that finds no kept order first notes it, without the function: the
  // chains are followed with the heads of buckets far ahead asked for, so many
  // entries are on their way at once, where a walk that runs the function
  // between them waits for nearly every one. The function then meets the
  // entries as every later walk does. The noting walk asks nothing ahead.
  if (k.table.load(std::memory_order_relaxed) != table) {
    note_order(table, &k);
    ahead = nullptr;
  }
  // A whole walk of a table that keeps live orders notes them again, after the
  // function has had each entry; a walk stopped or changed, or an inert entry
  // handed out by a lookup meanwhile, leaves none. The settled order is noted
  // only by a walk whose function changes no entry but the one it is given: one
  // that changes another may change one met before.
  const bool note = live_kept_for(table);
  uint64_t spoiled = 0;
  if (note) {
    drop_live(table);
    live.entries.clear();
    live.settled.clear();
    spoiled = live.spoiled.load(std::memory_order_relaxed);
  }
  const bool whole =
      walk_steps(table, k, stamp, k.steps.data(), k.steps.size(), fn, ahead, data, note ? NOTE_BOTH : NOTE_NONE);
  if (note && whole && live_kept_for(table) && live.spoiled.load(std::memory_order_relaxed) == spoiled) {
    live.stamp = stamp;
    live.valid.store(true, std::memory_order_relaxed);
    live.settled_valid.store(local, std::memory_order_relaxed);
  }
  table->no_grow = saved;
}

// The walk of the live order (SETTLED: of the settled order), when the table
// keeps a valid one. Answers false, having called nothing, when it keeps none.
// A walk of the live order whose function is LOCAL (changes no entry but the
// one it is given) notes the settled order again.
bool walk_live_order(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *),
                     void (*ahead)(const vexa_hash_entry *, unsigned, void *), void *data, bool settled,
                     bool local = false) {
  kept_order &k = kept();
  std::unique_lock<std::mutex> guard(k.lock, std::try_to_lock);
  if (!guard.owns_lock() || journaled(table) || !live_kept_for(table) || !live.valid.load(std::memory_order_relaxed) ||
      (settled && !live.settled_valid.load(std::memory_order_relaxed)) ||
      k.table.load(std::memory_order_relaxed) != table || k.changes.load(std::memory_order_relaxed) != live.stamp)
    return false;
  // The function of a live walk may change what it meets, and through it the
  // entries of level 2 the settled order leaves out: that order is noted again.
  const bool renote = !settled && local;
  const uint64_t spoiled = live.spoiled.load(std::memory_order_relaxed);
  if (!settled) live.settled_valid.store(false, std::memory_order_relaxed);
  if (renote) live.settled.clear();
  unsigned saved = table->no_grow;
  table->no_grow = 1;
  const std::vector<vexa_hash_entry *> &order = settled ? live.settled : live.entries;
  const bool whole =
      walk_steps(table, k, live.stamp, order.data(), order.size(), fn, ahead, data, renote ? NOTE_SETTLED : NOTE_NONE);
  if (renote && whole && live.valid.load(std::memory_order_relaxed) &&
      live.spoiled.load(std::memory_order_relaxed) == spoiled)
    live.settled_valid.store(true, std::memory_order_relaxed);
  table->no_grow = saved;
  return true;
}

}  // namespace

void _vexa_hash_walk_kept_ahead(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *),
                                void (*ahead)(const vexa_hash_entry *, unsigned, void *), void *data) {
  walk_kept(table, fn, ahead, data, false);
}

void _vexa_hash_walk_kept_local(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *), void *data) {
  walk_kept(table, fn, nullptr, data, true);
}

void _vexa_hash_keep_live(const vexa_hash_table *table, unsigned (*inert)(const vexa_hash_entry *entry)) {
  kept_order &k = kept();
  std::lock_guard<std::mutex> guard(k.lock);
  live.valid.store(false, std::memory_order_relaxed);
  live.settled_valid.store(false, std::memory_order_relaxed);
  live.entries.clear();
  live.settled.clear();
  live.inert = inert;
  live.table.store(inert != nullptr ? table : nullptr, std::memory_order_relaxed);
}

void _vexa_hash_walk_live_ahead(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *),
                                void (*ahead)(const vexa_hash_entry *, unsigned, void *), void *data) {
  if (!walk_live_order(table, fn, ahead, data, false)) _vexa_hash_walk_kept_ahead(table, fn, ahead, data);
}

void _vexa_hash_walk_live(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *), void *data) {
  _vexa_hash_walk_live_ahead(table, fn, nullptr, data);
}

void _vexa_hash_walk_live_local(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *), void *data) {
  if (!walk_live_order(table, fn, nullptr, data, false, true)) walk_kept(table, fn, nullptr, data, true);
}

void _vexa_hash_walk_settled_ahead(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *),
                                   void (*ahead)(const vexa_hash_entry *, unsigned, void *), void *data) {
  if (!walk_live_order(table, fn, ahead, data, true)) _vexa_hash_walk_live_ahead(table, fn, ahead, data);
}

void _vexa_hash_walk_settled(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *), void *data) {
  _vexa_hash_walk_settled_ahead(table, fn, nullptr, data);
}

bool _vexa_hash_walk_kept_only(vexa_hash_table *table, const vexa_hash_entry *const *only, size_t count,
                               bool (*fn)(vexa_hash_entry *, void *), void *data) {
  kept_order &k = kept();
  std::unique_lock<std::mutex> guard(k.lock, std::try_to_lock);
  if (!guard.owns_lock() || journaled(table) || k.table.load(std::memory_order_relaxed) != table) return false;
  unsigned saved = table->no_grow;
  table->no_grow = 1;
  const uint64_t stamp = k.changes.load(std::memory_order_relaxed);
  const kept_step *steps = k.steps.data();
  const size_t total = k.steps.size();
  const vexa_hash_entry *const *end = only + count;
  // The order's steps are read in turn; the entries themselves only when listed.
  for (size_t n = 0; n < total && count != 0; ++n) {
    vexa_hash_entry *e = steps[n].entry;
    const std::less<const vexa_hash_entry *> before;
    if (before(e, only[0]) || before(end[-1], e) || !std::binary_search(only, end, e, before)) continue;
    const uint32_t hash = e->hash_value;
    // The function has the entry as a lookup's caller would.
    spoil_live_by(table, e);
    if (!fn(e, data)) break;
    if (k.changes.load(std::memory_order_relaxed) != stamp) {
      drop_live(table);
      walk_on_from(table, e, hash % table->bucket_count, fn, data);
      break;
    }
  }
  table->no_grow = saved;
  return true;
}

uint32_t vexa_hash_string(const char *key) { return hash_with_length(key, nullptr); }

// The byte-wise hash takes three dependent steps for every byte of a key, and
// the section names of compiled C++ run to a hundred bytes: eight bytes a step
// here, then a final mix so that the low bits (a prime number of buckets)
// depend on every byte.
uint32_t _vexa_hash_words(const char *key, size_t *length) {
  const size_t n = std::strlen(key);
  if (length != nullptr) *length = n;
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  uint64_t h = n * kMul;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, key + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  if (i < n && n >= 8) {
    // The last eight bytes of the key, some of them taken twice.
    std::memcpy(&tail, key + n - 8, 8);
  } else {
    for (size_t k = 0; i + k < n; ++k) tail |= uint64_t{static_cast<unsigned char>(key[i + k])} << (8 * k);
  }
  h = (h ^ tail) * 0xff51afd7ed558ccdull;
  h ^= h >> 32;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h);
}

uint32_t _vexa_hash_key_of(const vexa_hash_table *table, const char *key) {
  return table->word_hash ? _vexa_hash_words(key, nullptr) : hash_with_length(key, nullptr);
}

uint32_t _vexa_hash_take(uint32_t state, const char *piece, size_t *length) {
  size_t n = 0;
  state = take_bytes(state, piece, &n);
  *length += n;
  return state;
}

uint32_t _vexa_hash_finish(uint32_t state, size_t length) { return finish_hash(state, length); }

void _vexa_hash_offer_hints(const vexa_hash_hint *hints, unsigned count) {
  offered_hints = count != 0 ? hints : nullptr;
  offered_count = hints != nullptr ? count : 0;
}

void _vexa_hash_prefetch(const vexa_hash_table *table, uint32_t hash, int stage) {
  if (table->bucket_count == 0 || table->buckets == nullptr) return;
  vexa_hash_entry *const *bucket = &table->buckets[hash % table->bucket_count];
  if (stage == 0) {
    __builtin_prefetch(bucket, 1);
  } else if (*bucket != nullptr) {
    __builtin_prefetch(*bucket);
  }
}

bool vexa_hash_table_init_with_size(vexa_hash_table *table, vexa_hash_new_entry_fn new_entry,
                                    uint32_t entry_size, uint32_t bucket_count) {
  if (bucket_count >= MAX_BUCKETS) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  note_change(table);
  // A table made with few buckets (the sections of one object file, say)
  // most often holds few entries: its memory starts small, so that thousands
  // of such tables held at once do not take a page each.
  table->arena = bucket_count <= kFewBuckets ? ostrum_arena_create_small() : ostrum_arena_create();
  if (table->arena == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  table->buckets = zeroed_buckets(table->arena, bucket_count);
  if (table->buckets == nullptr) {
    ostrum_arena_free(table->arena);
    table->arena = nullptr;
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  table->new_entry = new_entry;
  table->entry_size = entry_size;
  table->bucket_count = bucket_count;
  table->entry_count = 0;
  table->no_grow = 0;
  table->word_hash = 0;
  return true;
}

bool vexa_hash_table_init(vexa_hash_table *table, vexa_hash_new_entry_fn new_entry,
                          uint32_t entry_size) {
  return vexa_hash_table_init_with_size(table, new_entry, entry_size, default_bucket_count);
}

void vexa_hash_table_release(vexa_hash_table *table) {
  note_change(table);
  if (live_kept_for(table)) live.table.store(nullptr, std::memory_order_relaxed);
  if (table->arena != nullptr) ostrum_arena_free(table->arena);
  table->arena = nullptr;
  table->buckets = nullptr;
  table->bucket_count = 0;
  table->entry_count = 0;
}

vexa_hash_entry *vexa_hash_lookup(vexa_hash_table *table, const char *key, bool create,
                                  bool copy) {
  if (key == nullptr) {
    VEXA_ASSERT(key != nullptr);
    return nullptr;
  }
  size_t length = 0;
  uint32_t hash = table_hash_of_key(table, key, &length);
  if (table->bucket_count != 0) {
    for (vexa_hash_entry *e = table->buckets[hash % table->bucket_count]; e != nullptr;
         e = e->chain) {
      if (e->hash_value == hash && std::strcmp(e->key, key) == 0) return noted(table, e);
    }
  }
  if (!create) return nullptr;
  if (copy) {
    char *owned = static_cast<char *>(ostrum_arena_alloc(table->arena, length + 1));
    if (owned == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return nullptr;
    }
    std::memcpy(owned, key, length + 1);
    key = owned;
  }
  return _vexa_hash_add_entry(table, key, hash);
}

vexa_hash_entry *_vexa_hash_lookup_runs(vexa_hash_table *table, const char *key, bool create,
                                       vexa_hash_entry *(*run_last)(vexa_hash_entry *)) {
  if (key == nullptr) {
    VEXA_ASSERT(key != nullptr);
    return nullptr;
  }
  size_t length = 0;
  const uint32_t hash = table_hash_of_key(table, key, &length);
  if (table->bucket_count != 0) {
    for (vexa_hash_entry *e = table->buckets[hash % table->bucket_count]; e != nullptr;
         e = run_last(e)->chain) {
      if (e->hash_value == hash && std::strcmp(e->key, key) == 0) return noted(table, e);
    }
  }
  if (!create) return nullptr;
  return _vexa_hash_add_entry(table, key, hash);
}

vexa_hash_entry *_vexa_hash_find_hashed(const vexa_hash_table *table, const char *key, uint32_t hash) {
  if (key == nullptr || table->bucket_count == 0) return nullptr;
  for (vexa_hash_entry *e = table->buckets[hash % table->bucket_count]; e != nullptr; e = e->chain)
    if (e->hash_value == hash && std::strcmp(e->key, key) == 0) return noted(table, e);
  return nullptr;
}

void vexa_hash_table_reserve(vexa_hash_table *table, uint64_t entries) {
  if (table->no_grow || table->bucket_count == 0 || entries <= uint64_t{table->bucket_count} * 3 / 4) return;
  note_change(table);
  grow(table, entries);
}

vexa_hash_entry *_vexa_hash_add_entry(vexa_hash_table *table, const char *key, uint32_t hash) {
  vexa_hash_entry *entry = table->new_entry(nullptr, table, key);
  if (entry == nullptr) return nullptr;
  if (table->bucket_count == 0) {
    // A table initialised without buckets cannot hold entries.
    VEXA_ASSERT(table->bucket_count != 0);
    return nullptr;
  }
  note_change(table);
  entry->key = key;
  entry->hash_value = hash;
  uint32_t index = hash % table->bucket_count;
  entry->chain = table->buckets[index];
  table->buckets[index] = entry;
  ++table->entry_count;
  if (!table->no_grow &&
      table->entry_count > uint64_t{table->bucket_count} * 3 / 4)
    grow(table);
  return entry;
}

void vexa_hash_rename(vexa_hash_table *table, const char *key, vexa_hash_entry *entry) {
  note_change(table);
  if (journaled(table)) note_all(table);
  vexa_hash_entry **link = &table->buckets[entry->hash_value % table->bucket_count];
  while (*link != entry) {
    if (*link == nullptr) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_hash_rename");
    link = &(*link)->chain;
  }
  *link = entry->chain;
  if (key == nullptr) {
    VEXA_ASSERT(key != nullptr);
    key = entry->key;
  }
  entry->key = key;
  entry->hash_value = _vexa_hash_key_of(table, key);
  uint32_t index = entry->hash_value % table->bucket_count;
  entry->chain = table->buckets[index];
  table->buckets[index] = entry;
}

void vexa_hash_replace(vexa_hash_table *table, vexa_hash_entry *old_entry,
                       vexa_hash_entry *new_entry) {
  note_change(table);
  if (journaled(table)) note_all(table);
  vexa_hash_entry **link = &table->buckets[old_entry->hash_value % table->bucket_count];
  while (*link != old_entry) {
    if (*link == nullptr) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_hash_replace");
    link = &(*link)->chain;
  }
  *link = new_entry;
}

void *vexa_hash_allocate(vexa_hash_table *table, uint32_t size) {
  void *block = ostrum_arena_alloc(table->arena, size);
  if (block == nullptr && size != 0) vexa_set_error(VEXA_E_NO_MEMORY);
  return block;
}

vexa_hash_entry *vexa_hash_default_entry(vexa_hash_entry *block, vexa_hash_table *table,
                                         const char *) {
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(ostrum_arena_alloc(table->arena, sizeof *block));
    if (block == nullptr) vexa_set_error(VEXA_E_NO_MEMORY);
  }
  return block;
}

void vexa_hash_walk(vexa_hash_table *table, bool (*fn)(vexa_hash_entry *, void *), void *data) {
  if (journaled(table)) note_all(table);
  // Every entry is handed to the function: the live orders are noted again.
  drop_live(table);
  // Entries inserted by the function must not rebuild the buckets under the walk.
  unsigned saved = table->no_grow;
  table->no_grow = 1;
  // A big table's entries lie all over memory and the walk takes them in bucket order, so
  // the entry some buckets ahead is fetched while the function works on this one.
  constexpr uint32_t kAhead = 16;
  for (uint32_t i = 0; i < table->bucket_count; ++i) {
    if (i + kAhead < table->bucket_count) __builtin_prefetch(table->buckets[i + kAhead]);
    for (vexa_hash_entry *e = table->buckets[i]; e != nullptr; e = e->chain) {
      if (!fn(e, data)) {
        table->no_grow = saved;
        return;
      }
    }
  }
  table->no_grow = saved;
}

uint32_t vexa_hash_choose_default_size(uint64_t wanted) {
  default_bucket_count = 65537;
  for (uint32_t choice : default_size_choices) {
    if (choice >= wanted) {
      default_bucket_count = choice;
      break;
    }
  }
  return default_bucket_count;
}

// ---- String tables ----

vexa_hash_entry *_vexa_string_table_entry_new(vexa_hash_entry *block, vexa_hash_table *table,
                                              const char *) {
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(
        ostrum_arena_alloc(table->arena, sizeof(vexa_string_table_entry)));
    if (block == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return nullptr;
    }
  }
  auto *entry = reinterpret_cast<vexa_string_table_entry *>(block);
  entry->offset = ~uint64_t{0};
  entry->next = nullptr;
  return block;
}

namespace {

vexa_string_table *new_string_table(bool prefixed) {
  auto *table = static_cast<vexa_string_table *>(std::calloc(1, sizeof(vexa_string_table)));
  if (table == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  if (!vexa_hash_table_init(&table->table, _vexa_string_table_entry_new,
                            sizeof(vexa_string_table_entry))) {
    std::free(table);
    return nullptr;
  }
  table->length_prefixed = prefixed;
  return table;
}

}  // namespace

vexa_string_table *vexa_string_table_new(void) { return new_string_table(false); }
vexa_string_table *vexa_string_table_new_prefixed(void) { return new_string_table(true); }

void vexa_string_table_free(vexa_string_table *table) {
  if (table == nullptr) return;
  vexa_hash_table_release(&table->table);
  std::free(table);
}

int64_t vexa_string_table_add(vexa_string_table *table, const char *text, bool share,
                              bool copy) {
  vexa_string_table_entry *entry;
  if (share) {
    entry = reinterpret_cast<vexa_string_table_entry *>(
        vexa_hash_lookup(&table->table, text, true, copy));
    if (entry == nullptr) return -1;
    if (entry->offset != ~uint64_t{0}) return static_cast<int64_t>(entry->offset);
  } else {
    entry = reinterpret_cast<vexa_string_table_entry *>(
        _vexa_string_table_entry_new(nullptr, &table->table, text));
    if (entry == nullptr) return -1;
    if (copy) {
      size_t length = std::strlen(text);
      char *owned = static_cast<char *>(ostrum_arena_alloc(table->table.arena, length + 1));
      if (owned == nullptr) {
        vexa_set_error(VEXA_E_NO_MEMORY);
        return -1;
      }
      std::memcpy(owned, text, length + 1);
      text = owned;
    }
    entry->head.key = text;
    entry->head.chain = nullptr;
    entry->head.hash_value = 0;
  }
  uint64_t length = std::strlen(entry->head.key);
  if (table->length_prefixed) table->total_size += 2;
  entry->offset = table->total_size;
  table->total_size += length + 1;
  if (table->last_entry != nullptr) table->last_entry->next = entry;
  else table->first_entry = entry;
  table->last_entry = entry;
  return static_cast<int64_t>(entry->offset);
}

uint64_t vexa_string_table_size(const vexa_string_table *table) { return table->total_size; }

bool vexa_string_table_write(vexa *handle, const vexa_string_table *table) {
  for (const vexa_string_table_entry *e = table->first_entry; e != nullptr; e = e->next) {
    int64_t length = static_cast<int64_t>(std::strlen(e->head.key)) + 1;
    if (table->length_prefixed) {
      unsigned char prefix[2];
      handle->target->data_put_16(static_cast<uint64_t>(length), prefix);
      if (vexa_file_write(prefix, 2, handle) != 2) return false;
    }
    if (vexa_file_write(e->head.key, length, handle) != length) return false;
  }
  return true;
}
