// The assembler's string hash table.

#include "asm-hash.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/hash.h>

#include "messages.h"

uint32_t asm_hash_default_size = 65537;

namespace {

uint32_t hash_key(const char *key, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) {
    // Characters count as signed 8-bit values.
    uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(key[i])));
    h += c * 0x20001u;
    h ^= h >> 2;
  }
  h += static_cast<uint32_t>(length) * 0x20001u;
  h ^= h >> 2;
  return h;
}

}  // namespace

// Open addressing over entry pointers, keyed by a second, stronger hash of the
// key, whose low half the entry keeps (so a slot is one pointer); a
// power-of-two number of slots, at most half of them used.
//
// A slot also carries the upper 16 bits of that half in the pointer's unused
// top bits, so that a probe passes a slot of another key without reading its
// entry (a cache miss each on a large table). Should the host hand out an
// address that uses those bits, the index stops tagging and every probe reads
// its entry, as the tags only ever save a read.
struct asm_hash_index {
  uint64_t *slots;  // 0: free; else the entry's address, tagged or not
  size_t capacity;
  size_t count;
  bool tagged;
};

namespace {

// Eight bytes at a time: the index hash only finds entries, it never decides
// an order, so it is free to be fast.
uint64_t index_hash(const char *key, size_t length) {
  constexpr uint64_t kMultiplier = 0xff51afd7ed558ccdu;
  uint64_t h = 0xcbf29ce484222325u ^ (length * 0x9e3779b97f4a7c15u);
  while (length >= 8) {
    uint64_t word;
    memcpy(&word, key, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
    key += 8;
    length -= 8;
  }
  if (length != 0) {
    uint64_t word = 0;
    memcpy(&word, key, length);
    h = (h ^ word) * kMultiplier;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53u;
  h ^= h >> 33;
  return h;
}

bool same_key(const asm_hash_entry *entry, const char *key, size_t length) {
  // Byte by byte, stopping at the entry's end, so a shorter entry is never
  // read past: keys are names and mnemonics of a few bytes, too short for a
  // call to a library comparison to pay.
  const char *e = entry->key;
  for (size_t i = 0; i < length; ++i)
    if (e[i] != key[i] || e[i] == '\0') return false;
  return e[length] == '\0';
}

constexpr unsigned kTagShift = 48;
constexpr uint64_t kAddressMask = (uint64_t{1} << kTagShift) - 1;

uint64_t tag_bits(uint32_t tag) { return static_cast<uint64_t>(tag >> 16) << kTagShift; }

asm_hash_entry *entry_at(uint64_t slot) { return reinterpret_cast<asm_hash_entry *>(slot & kAddressMask); }

asm_hash_index *index_new() {
  auto *index = static_cast<asm_hash_index *>(ostrum_alloc(sizeof(asm_hash_index)));
  index->capacity = 64;
  index->count = 0;
  index->tagged = true;
  index->slots = static_cast<uint64_t *>(ostrum_alloc(index->capacity * sizeof(uint64_t)));
  memset(index->slots, 0, index->capacity * sizeof(uint64_t));
  return index;
}

void index_free(asm_hash_index *index) {
  free(index->slots);
  free(index);
}

size_t home_of(const asm_hash_index *index, uint32_t tag) { return tag & (index->capacity - 1); }

void index_place_slot(asm_hash_index *index, uint64_t slot) {
  size_t mask = index->capacity - 1;
  size_t i = home_of(index, entry_at(slot)->index_tag);
  while (index->slots[i]) i = (i + 1) & mask;
  index->slots[i] = slot;
}

// Drops the tags of every slot: an address needs the bits they sat in.
void index_untag(asm_hash_index *index) {
  index->tagged = false;
  for (size_t i = 0; i < index->capacity; ++i) index->slots[i] &= kAddressMask;
}

void index_add(asm_hash_index *index, asm_hash_entry *entry) {
  if ((index->count + 1) * 2 > index->capacity) {
    uint64_t *old = index->slots;
    size_t old_capacity = index->capacity;
    index->capacity *= 2;
    index->slots = static_cast<uint64_t *>(ostrum_alloc(index->capacity * sizeof(uint64_t)));
    memset(index->slots, 0, index->capacity * sizeof(uint64_t));
    // Placing a slot reads its entry, which lies anywhere: the entries of
    // the slots a little further on are asked for meanwhile.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < old_capacity; ++i) {
      if (i + kAhead < old_capacity && old[i + kAhead]) __builtin_prefetch(entry_at(old[i + kAhead]));
      if (old[i]) index_place_slot(index, old[i]);
    }
    free(old);
  }
  auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry));
  if (index->tagged && (address & ~kAddressMask) != 0) index_untag(index);
  index_place_slot(index, index->tagged ? address | tag_bits(entry->index_tag) : address);
  ++index->count;
}

asm_hash_entry *index_find(const asm_hash_index *index, uint32_t tag, const char *key, size_t length) {
  size_t mask = index->capacity - 1;
  uint64_t want = index->tagged ? tag_bits(tag) : 0;
  for (size_t i = home_of(index, tag); index->slots[i]; i = (i + 1) & mask) {
    uint64_t slot = index->slots[i];
    if ((slot & ~kAddressMask) != want) continue;
    asm_hash_entry *e = entry_at(slot);
    if (e->index_tag == tag && same_key(e, key, length)) return e;
  }
  return nullptr;
}

// Removes the entry's slot; the slots after it that would no longer be
// reached from their home position move back into the gap.
void index_remove(asm_hash_index *index, const asm_hash_entry *entry) {
  size_t mask = index->capacity - 1;
  size_t gap = home_of(index, entry->index_tag);
  while (entry_at(index->slots[gap]) != entry) gap = (gap + 1) & mask;
  for (size_t j = (gap + 1) & mask; index->slots[j]; j = (j + 1) & mask) {
    size_t home = home_of(index, entry_at(index->slots[j])->index_tag);
    bool reachable = gap <= j ? (gap < home && home <= j) : (gap < home || home <= j);
    if (!reachable) {
      index->slots[gap] = index->slots[j];
      gap = j;
    }
  }
  index->slots[gap] = 0;
  --index->count;
}

// Finds the entry for key[0..length) and moves it to the front of its
// bucket (by its stamp); *index_hash_out is the key's index hash either way.
// The bucket hash is not needed to find an entry (the entry keeps its own),
// so it is computed only by the callers that add one.
asm_hash_entry *lookup_hashed(asm_hash_table *table, const char *key, size_t length, uint32_t ih) {
  asm_hash_entry *entry = index_find(table->index, ih, key, length);
  if (entry) entry->used = ++table->clock;
  return entry;
}

asm_hash_entry *lookup(asm_hash_table *table, const char *key, size_t length,
                       uint32_t *index_hash_out = nullptr) {
  auto ih = static_cast<uint32_t>(index_hash(key, length));
  if (index_hash_out) *index_hash_out = ih;
  return lookup_hashed(table, key, length, ih);
}

asm_hash_entry **bucket_of(asm_hash_table *table, uint32_t h) { return &table->buckets[h % table->size]; }

// Puts the bucket's chain in order of last use, newest first: the order that
// moving each entry to the front as it was used would have left.
void order_chain(asm_hash_entry **bucket) {
  asm_hash_entry *first = *bucket;
  if (first == nullptr || first->next == nullptr) return;
  // Most chains are already in order (entries are entered at the front).
  bool ordered = true;
  for (asm_hash_entry *e = first; e->next != nullptr; e = e->next)
    if (e->next->used > e->used) {
      ordered = false;
      break;
    }
  if (ordered) return;
  static std::vector<asm_hash_entry *> chain;
  chain.clear();
  for (asm_hash_entry *e = first; e != nullptr; e = e->next) chain.push_back(e);
  std::sort(chain.begin(), chain.end(),
            [](const asm_hash_entry *a, const asm_hash_entry *b) { return a->used > b->used; });
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->next = chain[i + 1];
  chain.back()->next = nullptr;
  *bucket = chain.front();
}

void add_entry(asm_hash_table *table, asm_hash_entry **bucket, const char *key, uint32_t h,
               uint32_t ih, void *value) {
  auto *entry = static_cast<asm_hash_entry *>(
      ostrum_object_stack_alloc(&table->entry_memory, sizeof(asm_hash_entry)));
  entry->key = key;
  entry->key_hash = h;
  entry->index_tag = ih;
  entry->value = value;
  entry->used = ++table->clock;
  entry->next = *bucket;
  *bucket = entry;
  index_add(table->index, entry);
}

}  // namespace

void asm_hash_set_default_size(uint64_t n) { asm_hash_default_size = vexa_hash_choose_default_size(n); }

asm_hash_table *asm_hash_new_sized(uint32_t n) {
  if (n == 0) n = 1;
  auto *table = static_cast<asm_hash_table *>(ostrum_alloc(sizeof(asm_hash_table)));
  ostrum_object_stack_begin(&table->entry_memory, 0, 0, ostrum_alloc, free);
  size_t bytes = static_cast<size_t>(n) * sizeof(asm_hash_entry *);
  table->buckets = static_cast<asm_hash_entry **>(ostrum_object_stack_alloc(&table->entry_memory, bytes));
  memset(table->buckets, 0, bytes);
  table->size = n;
  table->index = index_new();
  table->clock = 0;
  return table;
}

asm_hash_table *asm_hash_new() { return asm_hash_new_sized(asm_hash_default_size); }

void asm_hash_free(asm_hash_table *table) {
  index_free(table->index);
  ostrum_object_stack_free(&table->entry_memory, nullptr);
  free(table);
}

namespace {

// Enters or overwrites KEY. When the key is expected to be new, the bucket
// it goes to is asked for before the index is searched, so that the two
// reads (each out of cache in a large table) overlap; otherwise the bucket
// hash is computed only if the key turns out to be absent.
void jam_hashed(asm_hash_table *table, const char *key, size_t length, uint32_t ih, void *value,
                bool expect_new) {
  uint32_t h = 0;
  asm_hash_entry **bucket = nullptr;
  if (expect_new) {
    h = hash_key(key, length);
    bucket = bucket_of(table, h);
    __builtin_prefetch(bucket, 1);
  }
  if (asm_hash_entry *entry = lookup_hashed(table, key, length, ih)) {
    entry->value = value;
    return;
  }
  if (!expect_new) {
    h = hash_key(key, length);
    bucket = bucket_of(table, h);
  }
  add_entry(table, bucket, key, h, ih, value);
}

}  // namespace

const char *asm_hash_insert(asm_hash_table *table, const char *key, void *value) {
  size_t length = strlen(key);
  uint32_t h = hash_key(key, length);
  asm_hash_entry **bucket = bucket_of(table, h);
  __builtin_prefetch(bucket, 1);
  uint32_t ih;
  if (lookup(table, key, length, &ih)) return "exists";
  add_entry(table, bucket, key, h, ih, value);
  return nullptr;
}

const char *asm_hash_jam(asm_hash_table *table, const char *key, void *value) {
  size_t length = strlen(key);
  jam_hashed(table, key, length, static_cast<uint32_t>(index_hash(key, length)), value, true);
  return nullptr;
}

void asm_hash_jam_key(asm_hash_table *table, const asm_hash_key &key, void *value, bool expect_new) {
  jam_hashed(table, key.text, key.length, key.index_hash, value, expect_new);
}

void *asm_hash_replace(asm_hash_table *table, const char *key, void *value) {
  asm_hash_entry *entry = lookup(table, key, strlen(key));
  if (!entry) return nullptr;
  void *old = entry->value;
  entry->value = value;
  return old;
}

void *asm_hash_find(asm_hash_table *table, const char *key) {
  asm_hash_entry *entry = lookup(table, key, strlen(key));
  return entry ? entry->value : nullptr;
}

void *asm_hash_peek(asm_hash_table *table, const char *key) {
  size_t length = strlen(key);
  asm_hash_entry *entry =
      index_find(table->index, static_cast<uint32_t>(index_hash(key, length)), key, length);
  return entry ? entry->value : nullptr;
}

asm_hash_key asm_hash_key_of(const char *text) {
  size_t length = strlen(text);
  return {text, length, static_cast<uint32_t>(index_hash(text, length))};
}

void *asm_hash_find_key(asm_hash_table *table, const asm_hash_key &key) {
  asm_hash_entry *entry = lookup_hashed(table, key.text, key.length, key.index_hash);
  return entry ? entry->value : nullptr;
}

void asm_hash_prefetch(const asm_hash_table *table, const asm_hash_key &key) {
  __builtin_prefetch(&table->index->slots[home_of(table->index, key.index_hash)]);
}

void asm_hash_prefetch_bucket(const asm_hash_table *table, const asm_hash_key &key) {
  __builtin_prefetch(&table->buckets[hash_key(key.text, key.length) % table->size], 1);
}

void *asm_hash_find_n(asm_hash_table *table, const char *key, size_t length) {
  asm_hash_entry *entry = lookup(table, key, length);
  return entry ? entry->value : nullptr;
}

void *hash_delete(asm_hash_table *table, const char *key, bool give_back_memory) {
  asm_hash_entry *entry = lookup(table, key, strlen(key));
  if (!entry) return nullptr;
  asm_hash_entry **bucket = bucket_of(table, entry->key_hash);
  order_chain(bucket);
  if (*bucket != entry) asm_internal_error("hash", 338, "hash_delete");
  *bucket = entry->next;
  index_remove(table->index, entry);
  void *value = entry->value;
  if (give_back_memory) {
    // Only the newest allocation goes back: freeing back to an older entry
    // would take every later entry with it while they are still linked.
    ostrum_object_stack *stack = &table->entry_memory;
    uintptr_t end = reinterpret_cast<uintptr_t>(entry) + sizeof(asm_hash_entry);
    end = (end + stack->alignment_mask) & ~static_cast<uintptr_t>(stack->alignment_mask);
    uintptr_t limit = reinterpret_cast<uintptr_t>(stack->chunk_limit);
    if (end > limit) end = limit;
    char *first_in_chunk = reinterpret_cast<char *>(stack->chunk);
    if (reinterpret_cast<char *>(entry) > first_in_chunk && reinterpret_cast<char *>(entry) < stack->chunk_limit &&
        end == reinterpret_cast<uintptr_t>(stack->next_free) && stack->object_base == stack->next_free)
      ostrum_object_stack_free(stack, entry);
  }
  return value;
}

void asm_hash_traverse(asm_hash_table *table, void (*function)(const char *key, void *value)) {
  for (uint32_t i = 0; i < table->size; ++i) {
    order_chain(&table->buckets[i]);
    for (asm_hash_entry *entry = table->buckets[i]; entry; entry = entry->next)
      function(entry->key, entry->value);
  }
}

void asm_hash_print_statistics(FILE *, const char *, asm_hash_table *) {}
