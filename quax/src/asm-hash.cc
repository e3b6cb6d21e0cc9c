// The assembler's string hash table.

#include "asm-hash.h"

#include <cstdlib>
#include <cstring>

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

// Finds the entry for key[0..length) and moves it to the front of its
// bucket; *bucket_out is its bucket either way.
asm_hash_entry *lookup(asm_hash_table *table, const char *key, size_t length, uint32_t *hash_out,
                       asm_hash_entry ***bucket_out) {
  uint32_t h = hash_key(key, length);
  asm_hash_entry **bucket = &table->buckets[h % table->size];
  if (hash_out) *hash_out = h;
  if (bucket_out) *bucket_out = bucket;
  asm_hash_entry *previous = nullptr;
  for (asm_hash_entry *entry = *bucket; entry; previous = entry, entry = entry->next) {
    if (entry->key_hash != h) continue;
    size_t i = 0;
    while (i < length && entry->key[i] != '\0' && entry->key[i] == key[i]) ++i;
    if (i != length || entry->key[length] != '\0') continue;
    if (previous) {
      previous->next = entry->next;
      entry->next = *bucket;
      *bucket = entry;
    }
    return entry;
  }
  return nullptr;
}

void add_entry(asm_hash_table *table, asm_hash_entry **bucket, const char *key, uint32_t h,
               void *value) {
  auto *entry = static_cast<asm_hash_entry *>(
      ostrum_object_stack_alloc(&table->entry_memory, sizeof(asm_hash_entry)));
  entry->key = key;
  entry->key_hash = h;
  entry->value = value;
  entry->next = *bucket;
  *bucket = entry;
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
  return table;
}

asm_hash_table *asm_hash_new() { return asm_hash_new_sized(asm_hash_default_size); }

void asm_hash_free(asm_hash_table *table) {
  ostrum_object_stack_free(&table->entry_memory, nullptr);
  free(table);
}

const char *asm_hash_insert(asm_hash_table *table, const char *key, void *value) {
  size_t length = strlen(key);
  uint32_t h;
  asm_hash_entry **bucket;
  if (lookup(table, key, length, &h, &bucket)) return "exists";
  add_entry(table, bucket, key, h, value);
  return nullptr;
}

const char *asm_hash_jam(asm_hash_table *table, const char *key, void *value) {
  size_t length = strlen(key);
  uint32_t h;
  asm_hash_entry **bucket;
  if (asm_hash_entry *entry = lookup(table, key, length, &h, &bucket))
    entry->value = value;
  else
    add_entry(table, bucket, key, h, value);
  return nullptr;
}

void *asm_hash_replace(asm_hash_table *table, const char *key, void *value) {
  asm_hash_entry *entry = lookup(table, key, strlen(key), nullptr, nullptr);
  if (!entry) return nullptr;
  void *old = entry->value;
  entry->value = value;
  return old;
}

void *asm_hash_find(asm_hash_table *table, const char *key) {
  asm_hash_entry *entry = lookup(table, key, strlen(key), nullptr, nullptr);
  return entry ? entry->value : nullptr;
}

void *asm_hash_find_n(asm_hash_table *table, const char *key, size_t length) {
  asm_hash_entry *entry = lookup(table, key, length, nullptr, nullptr);
  return entry ? entry->value : nullptr;
}

void *hash_delete(asm_hash_table *table, const char *key, bool give_back_memory) {
  asm_hash_entry **bucket;
  asm_hash_entry *entry = lookup(table, key, strlen(key), nullptr, &bucket);
  if (!entry) return nullptr;
  if (*bucket != entry) asm_internal_error("hash", 338, "hash_delete");
  *bucket = entry->next;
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
  for (uint32_t i = 0; i < table->size; ++i)
    for (asm_hash_entry *entry = table->buckets[i]; entry; entry = entry->next)
      function(entry->key, entry->value);
}

void asm_hash_print_statistics(FILE *, const char *, asm_hash_table *) {}
