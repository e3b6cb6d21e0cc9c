// Open-addressing hash table of caller-owned element pointers: prime slot
// counts, double hashing, growth at three quarters full (deleted markers
// included), shrinking when sparse. Also the general hash functions.
#pragma once

#include <cstddef>
#include <cstdint>

using ostrum_hash_fn = uint32_t (*)(const void *element);
using ostrum_eq_fn = int (*)(const void *stored, const void *key);
using ostrum_del_fn = void (*)(void *element);
using ostrum_alloc_fn = void *(*)(size_t count, size_t size);  // zeroed block
using ostrum_free_fn = void (*)(void *block);
using ostrum_alloc_arg_fn = void *(*)(void *arg, size_t count, size_t size);
using ostrum_free_arg_fn = void (*)(void *arg, void *block);

// Slot values: null = empty, OSTRUM_HASH_DELETED = deleted, else live.
#define OSTRUM_HASH_DELETED (reinterpret_cast<void *>(static_cast<uintptr_t>(1)))

struct ostrum_hash_table {
  ostrum_hash_fn hash;
  ostrum_eq_fn equal;
  ostrum_del_fn release;  // may be null
  void **slots;
  uint64_t slot_count;
  uint64_t element_count;  // live elements plus deleted markers
  uint64_t deleted_count;
  uint32_t search_count;
  uint32_t collision_count;
  ostrum_alloc_fn alloc;
  ostrum_free_fn free;
  void *allocator_arg;
  ostrum_alloc_arg_fn alloc_with_arg;
  ostrum_free_arg_fn free_with_arg;
  uint32_t prime_index;
};

struct ostrum_prime_row {
  uint32_t prime;
  uint32_t inverse;
  uint32_t inverse_m2;
  uint32_t shift;
};
extern const ostrum_prime_row ostrum_prime_table[30];

enum ostrum_insert_mode { OSTRUM_NO_INSERT = 0, OSTRUM_INSERT = 1 };

// Row of the smallest prime >= n; prints "Cannot find prime bigger than %lu"
// and aborts past 4294967291.
uint32_t ostrum_prime_index(uint64_t n);

ostrum_hash_table *ostrum_hash_create_split(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                            ostrum_del_fn release, ostrum_alloc_fn record_alloc,
                                            ostrum_alloc_fn slot_alloc, ostrum_free_fn free_fn);
ostrum_hash_table *ostrum_hash_create_with_alloc(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                                 ostrum_del_fn release, ostrum_alloc_fn alloc,
                                                 ostrum_free_fn free_fn);
// Allocates with ostrum_calloc: never null (the program ends on exhaustion).
ostrum_hash_table *ostrum_hash_create(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                      ostrum_del_fn release);
// C library calloc/free: null on exhaustion.
ostrum_hash_table *ostrum_hash_create_or_null(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                              ostrum_del_fn release);
ostrum_hash_table *ostrum_hash_create_arg(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                          ostrum_del_fn release, void *allocator_arg,
                                          ostrum_alloc_arg_fn alloc, ostrum_free_arg_fn free_fn);
void ostrum_hash_init_arg(ostrum_hash_table *table, ostrum_hash_fn hash, ostrum_eq_fn equal,
                          ostrum_del_fn release, void *allocator_arg, ostrum_alloc_arg_fn alloc,
                          ostrum_free_arg_fn free_fn);

void ostrum_hash_destroy(ostrum_hash_table *table);
void ostrum_hash_clear(ostrum_hash_table *table);

void *ostrum_hash_find_with_hash(ostrum_hash_table *table, const void *key, uint32_t hash);
void *ostrum_hash_find(ostrum_hash_table *table, const void *key);
// Address of the slot for key. OSTRUM_INSERT: an empty slot reserved for the
// key when absent (the caller must store a live element in it), null only
// when a needed resize failed. Slot addresses die at the next resize.
void **ostrum_hash_slot_with_hash(ostrum_hash_table *table, const void *key, uint32_t hash,
                                  ostrum_insert_mode insert);
void **ostrum_hash_slot(ostrum_hash_table *table, const void *key, ostrum_insert_mode insert);
void ostrum_hash_remove_with_hash(ostrum_hash_table *table, const void *key, uint32_t hash);
void ostrum_hash_remove(ostrum_hash_table *table, const void *key);
// Aborts when slot is outside the array or not live.
void ostrum_hash_clear_slot(ostrum_hash_table *table, void **slot);

// Visitor: (slot, arg) -> 0 to stop the walk.
using ostrum_hash_visitor = int (*)(void **slot, void *arg);
void ostrum_hash_visit_noresize(ostrum_hash_table *table, ostrum_hash_visitor visitor, void *arg);
// Shrinks a sparse table first, then visits in slot order.
void ostrum_hash_visit(ostrum_hash_table *table, ostrum_hash_visitor visitor, void *arg);
// Rehash; 1 on success, 0 when the new array cannot be had (table unchanged).
int ostrum_hash_expand(ostrum_hash_table *table);

uint64_t ostrum_hash_slot_count(const ostrum_hash_table *table);
uint64_t ostrum_hash_count(const ostrum_hash_table *table);
double ostrum_hash_collision_ratio(const ostrum_hash_table *table);

int ostrum_eq_pointer(const void *a, const void *b);
uint32_t ostrum_hash_pointer(const void *pointer);
uint32_t ostrum_hash_string(const void *text);
uint32_t ostrum_hash_bytes(const void *bytes, uint32_t length, uint32_t initial);
