// Prime-sized open-addressing hash table with double hashing.
#include <ostrum/alloc.h>
#include <ostrum/hash.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stores the caller's pointers in an open-addressed array with a prime number of slots. A hash
// picks the first slot and the stride to further ones; a search ends at an empty slot, so a
// removal leaves a deleted marker rather than a hole. element_count includes those markers, and an
// insert that finds the array three quarters full first rehashes it, which drops them and may
// change the size. Slot pointers handed out are therefore good only until the next rehash or
// clear. At the end are hash functions for pointers, strings and runs of bytes.
const ostrum_prime_row ostrum_prime_table[30] = {
    {7, 0x24924925, 0x9999999B, 2},
    {13, 0x3B13B13C, 0x745D1747, 3},
    {31, 0x08421085, 0x1A7B9612, 4},
    {61, 0x0C9714FC, 0x15B1E5F8, 5},
    {127, 0x02040811, 0x0624DD30, 6},
    {251, 0x05197F7E, 0x073260A5, 7},
    {509, 0x01824366, 0x02864FC8, 8},
    {1021, 0x00C0906D, 0x014191F7, 9},
    {2039, 0x0121456F, 0x0161E69E, 10},
    {4093, 0x00300902, 0x00501908, 11},
    {8191, 0x00080041, 0x00180241, 12},
    {16381, 0x000C0091, 0x00140191, 13},
    {32749, 0x002605A5, 0x002A06E6, 14},
    {65521, 0x000F00E2, 0x00110122, 15},
    {131071, 0x00008001, 0x00018003, 16},
    {262139, 0x00014002, 0x0001C004, 17},
    {524287, 0x00002001, 0x00006001, 18},
    {1048573, 0x00003001, 0x00005001, 19},
    {2097143, 0x00004801, 0x00005801, 20},
    {4194301, 0x00000C01, 0x00001401, 21},
    {8388593, 0x00001E01, 0x00002201, 22},
    {16777213, 0x00000301, 0x00000501, 23},
    {33554393, 0x00001381, 0x00001481, 24},
    {67108859, 0x00000141, 0x000001C1, 25},
    {134217689, 0x000004E1, 0x00000521, 26},
    {268435399, 0x00000391, 0x000003B1, 27},
    {536870909, 0x00000019, 0x00000029, 28},
    {1073741789, 0x0000008D, 0x00000095, 29},
    {2147483647, 0x00000003, 0x00000007, 30},
    {4294967291u, 0x00000006, 0x00000008, 31},
};

namespace {

constexpr int kPrimeRows = 30;
// Clearing keeps arrays up to this many slots; larger ones are replaced.
constexpr uint64_t kClearKeepLimit = 131072;
constexpr uint32_t kClearRow = 5;  // 251 slots

// Empty must be the null pointer, because new arrays are used as the allocator returns them and
// kept ones are cleared by memset with 0.
void *const kEmpty = nullptr;
void *const kDeleted = OSTRUM_HASH_DELETED;

bool is_live(void *v) { return v != kEmpty && v != kDeleted; }

// h mod p by multiply and shift (exact for every 32-bit h).
uint32_t reduce(uint32_t h, uint32_t p, uint32_t inverse, uint32_t shift) {
  // For h = 100 and the row of 7, t is 14, (14 + 43) >> 2 gives q = 14, and 100 - 98 leaves 2.
  // Halving h - t before adding keeps the sum within 32 bits, where h + t could overflow.
  uint32_t t = static_cast<uint32_t>((static_cast<uint64_t>(h) * inverse) >> 32);
  uint32_t q = (t + ((h - t) >> 1)) >> shift;
  return h - q * p;
}

uint32_t first_slot(uint32_t h, uint32_t row) {
  const ostrum_prime_row &r = ostrum_prime_table[row];
  return reduce(h, r.prime, r.inverse, r.shift);
}

uint32_t probe_step(uint32_t h, uint32_t row) {
  const ostrum_prime_row &r = ostrum_prime_table[row];
  // The step lies between 1 and p - 2, so it is never a multiple of the prime, and repeated steps
  // reach every slot before they come back to the first.
  return 1 + reduce(h, r.prime - 2, r.inverse_m2, r.shift);
}

void *slot_alloc(ostrum_hash_table *t, uint64_t count) {
  if (t->alloc_with_arg) return t->alloc_with_arg(t->allocator_arg, count, sizeof(void *));
  return t->alloc(count, sizeof(void *));
}

void slot_free(ostrum_hash_table *t, void *block) {
  if (t->free)
    t->free(block);
  else if (t->free_with_arg)
    t->free_with_arg(t->allocator_arg, block);
}

void release_all(ostrum_hash_table *t) {
  if (!t->release) return;
  for (uint64_t i = t->slot_count; i-- > 0;)
    if (is_live(t->slots[i])) t->release(t->slots[i]);
}

// First empty slot of h's probe sequence (used only while rehashing, when
// the array holds no deleted markers and always an empty slot).
void **find_empty_slot(ostrum_hash_table *t, uint32_t h) {
  uint64_t size = t->slot_count;
  uint64_t i = first_slot(h, t->prime_index);
  if (t->slots[i] == kEmpty) return &t->slots[i];
  uint64_t step = probe_step(h, t->prime_index);
  for (;;) {
    i += step;
    if (i >= size) i -= size;
    if (t->slots[i] == kEmpty) return &t->slots[i];
  }
}

void *zeroed_alloc(size_t count, size_t size) { return std::calloc(count, size); }

}  // namespace

uint32_t ostrum_prime_index(uint64_t n) {
  // Finds the smallest prime not below n: for 100 the search tries rows 15, 7, 3, 5 and 4 and
  // settles on row 4, which is 127. The rows must stay in ascending order.
  uint32_t low = 0, high = kPrimeRows;
  while (low != high) {
    uint32_t mid = low + (high - low) / 2;
    if (n > ostrum_prime_table[mid].prime)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == kPrimeRows || n > ostrum_prime_table[low].prime) {
    std::fprintf(stderr, "Cannot find prime bigger than %" PRIu64 "\n", n);
    std::abort();
  }
  return low;
}

ostrum_hash_table *ostrum_hash_create_split(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                            ostrum_del_fn release, ostrum_alloc_fn record_alloc,
                                            ostrum_alloc_fn slot_allocator, ostrum_free_fn free_fn) {
  // The hint counts slots, not elements: 7 gives 7 slots, and an insert that finds 6 of them used
  // already rehashes.
  uint32_t row = ostrum_prime_index(size_hint);
  uint64_t size = ostrum_prime_table[row].prime;
  // Both allocators must return zeroed memory: the counts and the argument-taking callbacks are
  // not set here, and the slots must start empty.
  auto *t = static_cast<ostrum_hash_table *>(record_alloc(1, sizeof(ostrum_hash_table)));
  if (!t) return nullptr;
  t->slots = static_cast<void **>(slot_allocator(size, sizeof(void *)));
  if (!t->slots) {
    if (free_fn) free_fn(t);
    return nullptr;
  }
  t->slot_count = size;
  t->prime_index = row;
  t->hash = hash;
  t->equal = equal;
  t->release = release;
  t->alloc = slot_allocator;
  t->free = free_fn;
  return t;
}

ostrum_hash_table *ostrum_hash_create_with_alloc(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                                 ostrum_del_fn release, ostrum_alloc_fn alloc,
                                                 ostrum_free_fn free_fn) {
  return ostrum_hash_create_split(size_hint, hash, equal, release, alloc, alloc, free_fn);
}

ostrum_hash_table *ostrum_hash_create(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                      ostrum_del_fn release) {
  return ostrum_hash_create_with_alloc(size_hint, hash, equal, release, ostrum_calloc, std::free);
}

ostrum_hash_table *ostrum_hash_create_or_null(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                              ostrum_del_fn release) {
  return ostrum_hash_create_with_alloc(size_hint, hash, equal, release, zeroed_alloc, std::free);
}

ostrum_hash_table *ostrum_hash_create_arg(size_t size_hint, ostrum_hash_fn hash, ostrum_eq_fn equal,
                                          ostrum_del_fn release, void *allocator_arg,
                                          ostrum_alloc_arg_fn alloc, ostrum_free_arg_fn free_fn) {
  uint32_t row = ostrum_prime_index(size_hint);
  uint64_t size = ostrum_prime_table[row].prime;
  auto *t = static_cast<ostrum_hash_table *>(alloc(allocator_arg, 1, sizeof(ostrum_hash_table)));
  if (!t) return nullptr;
  t->slots = static_cast<void **>(alloc(allocator_arg, size, sizeof(void *)));
  if (!t->slots) {
    if (free_fn) free_fn(allocator_arg, t);
    return nullptr;
  }
  t->slot_count = size;
  t->prime_index = row;
  t->hash = hash;
  t->equal = equal;
  t->release = release;
  t->allocator_arg = allocator_arg;
  t->alloc_with_arg = alloc;
  t->free_with_arg = free_fn;
  return t;
}

void ostrum_hash_init_arg(ostrum_hash_table *t, ostrum_hash_fn hash, ostrum_eq_fn equal, ostrum_del_fn release,
                          void *allocator_arg, ostrum_alloc_arg_fn alloc, ostrum_free_arg_fn free_fn) {
  // Fills in only the callbacks and their argument. The slots, their number, the row and the
  // counters are left alone and must be in place before the first search; a non-null free would be
  // preferred to free_fn.
  t->hash = hash;
  t->equal = equal;
  t->release = release;
  t->allocator_arg = allocator_arg;
  t->alloc_with_arg = alloc;
  t->free_with_arg = free_fn;
}

void ostrum_hash_destroy(ostrum_hash_table *t) {
  if (!t) return;
  release_all(t);
  slot_free(t, t->slots);
  slot_free(t, t);
}

void ostrum_hash_clear(ostrum_hash_table *t) {
  release_all(t);
  if (t->slot_count > kClearKeepLimit) {
    // A new small array, unless it cannot be had: then the old one is kept
    // and zeroed, so the table never loses its array.
    uint64_t size = ostrum_prime_table[kClearRow].prime;
    auto *slots = static_cast<void **>(slot_alloc(t, size));
    if (slots) {
      slot_free(t, t->slots);
      t->slots = slots;
      t->slot_count = size;
      t->prime_index = kClearRow;
    } else {
      std::memset(t->slots, 0, t->slot_count * sizeof(void *));
    }
  } else {
    std::memset(t->slots, 0, t->slot_count * sizeof(void *));
  }
  t->element_count = 0;
  t->deleted_count = 0;
}

int ostrum_hash_expand(ostrum_hash_table *t) {
  uint64_t live = t->element_count - t->deleted_count;
  uint64_t size = t->slot_count;
  uint32_t row = t->prime_index;
  // Sizes in 64 bits: twice the live count of a huge table must not wrap to
  // a small request.
  uint64_t floor = live * 8 > 32 ? live * 8 : 32;
  // Grows when over half the slots are live, shrinks when there are more than 32 slots and more
  // than eight per live element, and otherwise rebuilds at the same size just to drop markers.
  // With 251 slots, 189 live elements lead to 509, 20 lead to 61, and 89 keep 251.
  if (live * 2 > size || size > floor) {
    // No row holds a prime that large: that table cannot be had at all.
    if (live * 2 > ostrum_prime_table[kPrimeRows - 1].prime) ostrum_alloc_failed(live * 2 * sizeof(void *));
    row = ostrum_prime_index(live * 2);
    size = ostrum_prime_table[row].prime;
  }
  auto *slots = static_cast<void **>(slot_alloc(t, size));
  // Nothing in the table has changed yet, so after a failure the old array goes on serving.
  if (!slots) return 0;
  void **old = t->slots;
  uint64_t old_size = t->slot_count;
  t->slots = slots;
  t->slot_count = size;
  t->prime_index = row;
  t->element_count = live;
  t->deleted_count = 0;
  for (uint64_t i = 0; i < old_size; ++i) {
    void *v = old[i];
    // The hash is taken from the stored pointer here but from the key in a search, so both must
    // hash alike. A hash given to the _with_hash calls must agree with it too, or the element
    // cannot be found after a rehash.
    if (is_live(v)) *find_empty_slot(t, t->hash(v)) = v;
  }
  slot_free(t, old);
  return 1;
}

void *ostrum_hash_find_with_hash(ostrum_hash_table *t, const void *key, uint32_t h) {
  t->search_count++;
  uint64_t size = t->slot_count;
  uint64_t i = first_slot(h, t->prime_index);
  void *v = t->slots[i];
  if (v == kEmpty) return nullptr;
  if (v != kDeleted && t->equal(v, key)) return v;
  uint64_t step = probe_step(h, t->prime_index);
  // Ends only at a match or an empty slot; the load limit on inserts is what keeps some slots
  // empty.
  for (;;) {
    t->collision_count++;
    i += step;
    if (i >= size) i -= size;
    v = t->slots[i];
    if (v == kEmpty) return nullptr;
    if (v != kDeleted && t->equal(v, key)) return v;
  }
}

void *ostrum_hash_find(ostrum_hash_table *t, const void *key) {
  return ostrum_hash_find_with_hash(t, key, t->hash(key));
}

void **ostrum_hash_slot_with_hash(ostrum_hash_table *t, const void *key, uint32_t h, ostrum_insert_mode insert) {
  // Markers count towards the load, since searches must step over them too. The check comes before
  // the search, so asking for a key already present can also rehash.
  if (insert == OSTRUM_INSERT && t->element_count * 4 >= t->slot_count * 3)
    if (!ostrum_hash_expand(t)) return nullptr;
  t->search_count++;
  uint64_t size = t->slot_count;
  uint64_t i = first_slot(h, t->prime_index);
  // The first marker passed is remembered but not used at once: the key may still lie further
  // along, and taking the marker early would store it twice.
  void **first_deleted = nullptr;
  uint64_t step = 0;
  for (bool first = true;; first = false) {
    if (!first) {
      t->collision_count++;
      i += step;
      if (i >= size) i -= size;
    }
    void *v = t->slots[i];
    if (v == kEmpty) break;
    if (v == kDeleted) {
      if (!first_deleted) first_deleted = &t->slots[i];
    } else if (t->equal(v, key)) {
      return &t->slots[i];
    }
    if (first) step = probe_step(h, t->prime_index);
  }
  if (insert == OSTRUM_NO_INSERT) return nullptr;
  if (first_deleted) {
    // The marker was already counted in element_count, so turning it into an entry only lowers the
    // deleted count.
    t->deleted_count--;
    *first_deleted = kEmpty;
    return first_deleted;
  }
  // Counted before it is filled, so the caller must store its pointer in the returned slot.
  t->element_count++;
  return &t->slots[i];
}

void **ostrum_hash_slot(ostrum_hash_table *t, const void *key, ostrum_insert_mode insert) {
  return ostrum_hash_slot_with_hash(t, key, t->hash(key), insert);
}

void ostrum_hash_remove_with_hash(ostrum_hash_table *t, const void *key, uint32_t h) {
  void **slot = ostrum_hash_slot_with_hash(t, key, h, OSTRUM_NO_INSERT);
  if (!slot) return;
  // release needs the pointer, so it runs before the marker overwrites it. element_count stays as
  // it is, because the marker still takes up a slot.
  if (t->release) t->release(*slot);
  *slot = kDeleted;
  t->deleted_count++;
}

void ostrum_hash_remove(ostrum_hash_table *t, const void *key) {
  ostrum_hash_remove_with_hash(t, key, t->hash(key));
}

void ostrum_hash_clear_slot(ostrum_hash_table *t, void **slot) {
  if (slot < t->slots || slot >= t->slots + t->slot_count || !is_live(*slot)) std::abort();
  if (t->release) t->release(*slot);
  *slot = kDeleted;
  t->deleted_count++;
}

void ostrum_hash_visit_noresize(ostrum_hash_table *t, ostrum_hash_visitor visitor, void *arg) {
  // The visitor ends the walk by returning 0. It may clear the slot it is given, as that moves
  // nothing, but an insert may rehash and make the walk miss or repeat elements.
  for (uint64_t i = 0; i < t->slot_count; ++i)
    if (is_live(t->slots[i]) && !visitor(&t->slots[i], arg)) return;
}

void ostrum_hash_visit(ostrum_hash_table *t, ostrum_hash_visitor visitor, void *arg) {
  // With 5 live elements the limit is 40, so an array of 61 slots is rebuilt with 13 before the
  // walk. Slot pointers taken earlier do not survive this.
  uint64_t live = t->element_count - t->deleted_count;
  uint64_t floor = live * 8 > 32 ? live * 8 : 32;
  // A failed shrink only means the walk covers a sparse array.
  if (t->slot_count > floor) ostrum_hash_expand(t);
  ostrum_hash_visit_noresize(t, visitor, arg);
}

uint64_t ostrum_hash_slot_count(const ostrum_hash_table *t) { return t->slot_count; }

uint64_t ostrum_hash_count(const ostrum_hash_table *t) { return t->element_count - t->deleted_count; }

double ostrum_hash_collision_ratio(const ostrum_hash_table *t) {
  if (t->search_count == 0) return 0.0;
  return static_cast<double>(t->collision_count) / static_cast<double>(t->search_count);
}

int ostrum_eq_pointer(const void *a, const void *b) { return a == b; }

namespace {

struct mix_state {
  uint32_t a, b, c;
};

void mix(mix_state &s) {
  // Each line uses values the lines before it have just changed, so their order is part of the
  // result; the arithmetic wraps modulo 2^32.
  s.a = (s.a - s.b - s.c) ^ (s.c >> 13);
  s.b = (s.b - s.c - s.a) ^ (s.a << 8);
  s.c = (s.c - s.a - s.b) ^ (s.b >> 13);
  s.a = (s.a - s.b - s.c) ^ (s.c >> 12);
  s.b = (s.b - s.c - s.a) ^ (s.a << 16);
  s.c = (s.c - s.a - s.b) ^ (s.b >> 5);
  s.a = (s.a - s.b - s.c) ^ (s.c >> 3);
  s.b = (s.b - s.c - s.a) ^ (s.a << 10);
  s.c = (s.c - s.a - s.b) ^ (s.b >> 15);
}

uint32_t le32(const unsigned char *p) {
  // Built byte by byte, so the value is the same on either byte order and the address needs no
  // alignment.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t ostrum_hash_pointer(const void *pointer) {
  int64_t v = static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer));
  mix_state s{0x9E3779B9u + static_cast<uint32_t>(v >> 32), 0x9E3779B9u + static_cast<uint32_t>(v),
              0x42135234u};
  mix(s);
  return s.c;
}

uint32_t ostrum_hash_string(const void *text) {
  uint32_t h = 0;
  // The text must end in a NUL. An empty text gives 0, and "a" gives 97 - 113, which wraps to
  // 4294967280.
  for (auto *p = static_cast<const unsigned char *>(text); *p; ++p) h = h * 67 + *p - 113;
  return h;
}

uint32_t ostrum_hash_bytes(const void *bytes, uint32_t length, uint32_t initial) {
  auto *k = static_cast<const unsigned char *>(bytes);
  mix_state s{0x9E3779B9u, 0x9E3779B9u, initial};
  uint32_t len = length;
  while (len >= 12) {
    s.a += le32(k);
    s.b += le32(k + 4);
    s.c += le32(k + 8);
    mix(s);
    k += 12;
    len -= 12;
  }
  // The length is added to c from bit 0, and the tail bytes that go into c start at bit 8. It also
  // sets apart inputs that differ only in trailing zero bytes.
  s.c += length;
  // With 5 bytes left, case 5 adds k[4] to b and falls through to add k[3] down to k[0] to a, as
  // le32 would.
  switch (len) {
    case 11: s.c += static_cast<uint32_t>(k[10]) << 24; [[fallthrough]];
    case 10: s.c += static_cast<uint32_t>(k[9]) << 16; [[fallthrough]];
    case 9: s.c += static_cast<uint32_t>(k[8]) << 8; [[fallthrough]];
    case 8: s.b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: s.b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: s.b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: s.b += k[4]; [[fallthrough]];
    case 4: s.a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: s.a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: s.a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: s.a += k[0]; break;
    default: break;
  }
  mix(s);
  return s.c;
}
