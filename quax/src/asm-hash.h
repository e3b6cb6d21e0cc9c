// The assembler's chained string hash table: directives, macros and their
// parameters, symbols and the target's instruction and register names. Keys
// are not copied; entries and buckets live in an object stack owned by the
// table. A found entry moves to the front of its bucket: the order of a
// bucket is the order of its entries' last use, newest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <ostrum/objstack.h>

struct asm_hash_entry {
  asm_hash_entry *next;  // next entry of the same bucket
  const char *key;       // the caller's text, not copied
  uint32_t key_hash;
  uint32_t index_tag;  // the key's index hash, low half (where padding was)
  void *value;
  // When the entry was last entered or found, by the table's clock. Moving
  // a found entry to the front of a long chain touches its neighbours and
  // the bucket, memory a large source mostly has out of cache; so the
  // chain is put in order of these stamps only where the order is seen
  // (asm_hash_traverse, hash_delete), which gives the same order.
  uint64_t used;
};

struct asm_hash_index;

struct asm_hash_table {
  asm_hash_entry **buckets;
  uint32_t size;  // bucket count, fixed for the table's life
  ostrum_object_stack entry_memory;
  // The bucket count is fixed and the bucket hash is weak, so chains grow
  // with the number of names (a large source has hundreds of thousands).
  // This index finds an entry, present or not, without walking its chain;
  // the chains stay as they are for their order.
  asm_hash_index *index;
  uint64_t clock;  // the last stamp given
};

// Bucket count of the tables made by asm_hash_new; 65537 at start.
extern uint32_t asm_hash_default_size;

// Sets the default bucket count to the smallest listed prime not below n.
void asm_hash_set_default_size(uint64_t n);

asm_hash_table *asm_hash_new_sized(uint32_t n);
asm_hash_table *asm_hash_new();
void asm_hash_free(asm_hash_table *table);

// Null, or "exists" when the key is present (the table is then unchanged).
const char *asm_hash_insert(asm_hash_table *table, const char *key, void *value);
// Enters the key or overwrites its value; null.
const char *asm_hash_jam(asm_hash_table *table, const char *key, void *value);
// Overwrites the value of a present key and returns the old value; an absent
// key gives null and is not entered.
void *asm_hash_replace(asm_hash_table *table, const char *key, void *value);
// The value, or null when absent.
void *asm_hash_find(asm_hash_table *table, const char *key);
// asm_hash_find that leaves the entry's place in its bucket as it was: the
// look does not count as a use.
void *asm_hash_peek(asm_hash_table *table, const char *key);
// A key measured and hashed once, for lookups in several tables.
struct asm_hash_key {
  const char *text;
  size_t length;
  uint32_t index_hash;
};
asm_hash_key asm_hash_key_of(const char *text);
// asm_hash_find for a key made by asm_hash_key_of.
void *asm_hash_find_key(asm_hash_table *table, const asm_hash_key &key);
// asm_hash_jam with the key's hash already known (KEY's text is what the
// entry keeps); EXPECT_NEW says whether the key is mostly absent.
void asm_hash_jam_key(asm_hash_table *table, const asm_hash_key &key, void *value, bool expect_new);
// Starts fetching the part of the table where key would be found, so that a
// lookup soon after waits less; changes nothing.
void asm_hash_prefetch(const asm_hash_table *table, const asm_hash_key &key);
// Starts fetching the bucket a new entry for key would be linked into, for
// an entry likely to be made soon; changes nothing.
void asm_hash_prefetch_bucket(const asm_hash_table *table, const asm_hash_key &key);
// The same for the first length characters of key.
void *asm_hash_find_n(asm_hash_table *table, const char *key, size_t length);
// Removes the key and returns its value (null when absent). With
// give_back_memory the entry's memory returns to the table's object stack,
// but only when the entry is the stack's newest allocation, so no later
// entry is lost.
void *hash_delete(asm_hash_table *table, const char *key, bool give_back_memory);
// Calls function(key, value) for every entry, bucket by bucket in index
// order and in chain order within a bucket (the chains are put in order
// first).
void asm_hash_traverse(asm_hash_table *table, void (*function)(const char *key, void *value));
// Prints nothing: the table keeps no statistics.
void asm_hash_print_statistics(FILE *stream, const char *name, asm_hash_table *table);
