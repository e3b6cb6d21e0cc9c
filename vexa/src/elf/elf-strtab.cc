// The ELF string-table builder: interning with reference counts, snapshots
// and rollback while a link or a copy decides which names survive, then one
// layout pass that drops unreferenced strings and lets tails share bytes.
#include <vexa/elf/elf-strtab.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <ostrum/arena.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/reversed-sort.h>

struct elf_strtab_snapshot {
  uint64_t count;
  // Followed by count - 1 reference counts (u32) of entries 1 to count - 1.
};

namespace {

constexpr uint64_t NO_INDEX = ~uint64_t{0};
constexpr uint64_t INITIAL_CAPACITY = 64;
constexpr size_t MAX_STRING = 0x7ffffffe;

uint32_t *snapshot_refs(elf_strtab_snapshot *s) {
  return reinterpret_cast<uint32_t *>(reinterpret_cast<unsigned char *>(s) + sizeof *s);
}
const uint32_t *snapshot_refs(const elf_strtab_snapshot *s) {
  return reinterpret_cast<const uint32_t *>(reinterpret_cast<const unsigned char *>(s) +
                                            sizeof *s);
}

bool finalised(const elf_strtab *table) { return table->final_size != 0; }

// The entry at a valid index, or null after reporting a bad index.
elf_strtab_entry *entry_at(elf_strtab *table, uint64_t index) {
  if (index >= table->count) {
    VEXA_ASSERT(index < table->count);
    return nullptr;
  }
  return &table->entries[index];
}

// Order of the reversed texts: compared from their last characters backwards;
// when one is a tail of the other the shorter comes first. Lengths exclude the
// NUL while this runs.
bool reversed_less(const elf_strtab_entry *a, const elf_strtab_entry *b) {
  const unsigned char *sa = reinterpret_cast<const unsigned char *>(a->key);
  const unsigned char *sb = reinterpret_cast<const unsigned char *>(b->key);
  int32_t la = a->length;
  int32_t lb = b->length;
  int32_t common = std::min(la, lb);
  for (int32_t i = 1; i <= common; ++i) {
    unsigned char ca = sa[la - i];
    unsigned char cb = sb[lb - i];
    if (ca != cb) return ca < cb;
  }
  return la < lb;
}

} // namespace

elf_strtab *_vexa_elf_strtab_create(void) {
  auto *table = static_cast<elf_strtab *>(std::calloc(1, sizeof(elf_strtab)));
  if (table == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  table->arena = ostrum_arena_create();
  table->entries = static_cast<elf_strtab_entry *>(std::calloc(INITIAL_CAPACITY, sizeof(elf_strtab_entry)));
  if (table->arena == nullptr || table->entries == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    if (table->arena != nullptr) ostrum_arena_free(table->arena);
    std::free(table->entries);
    std::free(table);
    return nullptr;
  }
  table->entries[0].key = "";
  table->count = 1;
  table->capacity = INITIAL_CAPACITY;
  table->final_size = 0;
  return table;
}

void _vexa_elf_strtab_destroy(elf_strtab *table) {
  if (table == nullptr) return;
  ostrum_arena_free(table->arena);
  std::free(table->slots);
  std::free(table->entries);
  std::free(table);
}

namespace {

// The number of the live entry of STRING (LENGTH bytes, the word hash HASH), or 0. The
// first free place met is answered in *FREE (when asked), where an entry of it would go.
inline uint64_t find_hashed(const elf_strtab *table, const char *string, uint32_t hash, size_t length,
                            uint64_t *free = nullptr) {
  const elf_strtab_slot *slots = table->slots;
  if (slots == nullptr) return 0;
  const uint64_t mask = table->slot_mask;
  for (uint64_t at = hash & mask;; at = (at + 1) & mask) {
    const elf_strtab_slot slot = slots[at];
    if (slot.index == 0) {
      if (free != nullptr) *free = at;
      return 0;
    }
    if (slot.hash != hash || slot.index >= table->count) continue;
    const elf_strtab_entry &candidate = table->entries[slot.index];
    if (static_cast<size_t>(candidate.length) == length + 1 && std::memcmp(candidate.key, string, length) == 0)
      return slot.index;
  }
}

// The lookup rebuilt with room for at least WANTED live entries within three quarters of
// its places, from the live entries alone (the places rolled-back ones held are let go).
bool rebuild_slots(elf_strtab *table, uint64_t wanted) {
  uint64_t places = 64;
  while (places * 3 / 4 < wanted) places *= 2;
  auto *slots = static_cast<elf_strtab_slot *>(std::calloc(places, sizeof(elf_strtab_slot)));
  if (slots == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  const uint64_t mask = places - 1;
  auto place = [&](uint32_t hash, uint32_t index) {
    uint64_t at = hash & mask;
    while (slots[at].index != 0) at = (at + 1) & mask;
    slots[at] = {hash, index};
  };
  if (table->slots != nullptr && table->slots_exact) {
    // The places hold the hashes: long names (C++ section names run to hundreds of bytes)
    // are not read again at every growth.
    for (uint64_t at = 0; at <= table->slot_mask; ++at)
      if (table->slots[at].index != 0) place(table->slots[at].hash, table->slots[at].index);
  } else {
    for (uint64_t i = 1; i < table->count; ++i) {
      size_t length = 0;
      const uint32_t hash = _vexa_hash_words(table->entries[i].key, &length);
      place(hash, static_cast<uint32_t>(i));
    }
  }
  std::free(table->slots);
  table->slots = slots;
  table->slot_mask = mask;
  table->slots_taken = table->count - 1;
  table->slots_exact = true;
  return true;
}

// Room for ENTRIES entries in the array.
bool reserve_entries(elf_strtab *table, uint64_t entries) {
  if (entries <= table->capacity) return true;
  auto *grown = static_cast<elf_strtab_entry *>(std::realloc(table->entries, entries * sizeof(elf_strtab_entry)));
  if (grown == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  table->entries = grown;
  table->capacity = entries;
  return true;
}

// STRING, of LENGTH bytes and the word hash HASH, interned.
uint64_t intern_hashed(elf_strtab *table, const char *string, uint32_t hash, size_t length, bool copy) {
  if (length > MAX_STRING) {
    VEXA_ASSERT(length <= MAX_STRING);
    return ELF_STRTAB_FAILED;
  }
  uint64_t free = 0;
  uint64_t found = find_hashed(table, string, hash, length, &free);
  if (found != 0) {
    ++table->entries[found].refcount;
    return found;
  }
  // Numbers are held in 32 bits by the lookup.
  if (table->count >= UINT32_MAX) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return ELF_STRTAB_FAILED;
  }
  if (table->slots == nullptr || (table->slots_taken + 1) * 4 > (table->slot_mask + 1) * 3) {
    // A lookup whose places are mostly rolled-back entries' is rebuilt at its size.
    if (!rebuild_slots(table, std::max<uint64_t>(table->count * 2, 16))) return ELF_STRTAB_FAILED;
    find_hashed(table, string, hash, length, &free);
  }
  if (table->count == table->capacity && !reserve_entries(table, table->capacity * 2)) return ELF_STRTAB_FAILED;
  const char *key = string;
  if (copy) {
    char *owned = static_cast<char *>(ostrum_arena_alloc(table->arena, length + 1));
    if (owned == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return ELF_STRTAB_FAILED;
    }
    std::memcpy(owned, string, length + 1);
    key = owned;
  }
  const uint64_t index = table->count;
  table->slots[free] = {hash, static_cast<uint32_t>(index)};
  ++table->slots_taken;
  elf_strtab_entry &entry = table->entries[index];
  entry.key = key;
  entry.length = static_cast<int32_t>(length + 1);
  entry.refcount = 1;
  entry.u.offset = 0;
  const auto *text = reinterpret_cast<const unsigned char *>(key);
  if (length == 1) {
    table->singles[text[0] / 64] |= uint64_t{1} << (text[0] % 64);
  } else {
    const unsigned pair = (unsigned{text[0]} << 8) | text[1];
    table->starts[pair / 64] |= uint64_t{1} << (pair % 64);
  }
  return table->count++;
}

}  // namespace

uint64_t _vexa_elf_strtab_intern(elf_strtab *table, const char *string, bool copy) {
  if (string == nullptr || *string == '\0') return 0;
  if (finalised(table)) {
    VEXA_ASSERT(!finalised(table));
    return ELF_STRTAB_FAILED;
  }
  // Most names are met again (each input names its locals as the others do): the entry
  // found knows its length, so the texts are compared only when the lengths agree. The
  // table is only ever looked up, never listed by bucket, so its hash is the one taken
  // eight bytes a step (C++ names and the section names made of them run to hundreds of
  // bytes, and every symbol and section name of a link comes through here).
  size_t length = 0;
  const uint32_t hash = _vexa_hash_words(string, &length);
  return intern_hashed(table, string, hash, length, copy);
}

uint64_t _vexa_elf_strtab_intern_section_name(elf_strtab *table, const vexa_section *section) {
  const char *string = section->name;
  uint32_t hash = 0;
  if (string == nullptr || *string == '\0' || !vexa_section_name_hash(section, &hash))
    return _vexa_elf_strtab_intern(table, string, false);
  if (finalised(table)) {
    VEXA_ASSERT(!finalised(table));
    return ELF_STRTAB_FAILED;
  }
  return intern_hashed(table, string, hash, std::strlen(string), false);
}

uint32_t _vexa_elf_strtab_hash(const char *string, size_t *length) { return _vexa_hash_words(string, length); }

void _vexa_elf_strtab_prefetch(const elf_strtab *table, uint32_t hash, int stage) {
  // Stage 1 looks at the place, in by then, and asks for the entry a matching hash
  // names: the text is compared only there.
  if (table->slots == nullptr) return;
  const uint64_t at = hash & table->slot_mask;
  const elf_strtab_slot *slot = &table->slots[at];
  if (stage == 0) {
    __builtin_prefetch(slot);
    // A miss reads on to the first free place, two or three on at a table's usual load:
    // from the back half of a line of places, that is mostly the next line too.
    constexpr uintptr_t kLine = 64;
    const uintptr_t into = reinterpret_cast<uintptr_t>(slot) & (kLine - 1);
    if (into >= kLine / 2)
      __builtin_prefetch(&table->slots[(at + (kLine - into) / sizeof(elf_strtab_slot)) & table->slot_mask]);
  } else if (slot->hash == hash && slot->index != 0 && slot->index < table->count) {
    __builtin_prefetch(&table->entries[slot->index]);
  }
}

uint64_t _vexa_elf_strtab_intern_prehashed(elf_strtab *table, const char *string, uint32_t hash, size_t length) {
  if (string == nullptr || *string == '\0') return 0;
  if (finalised(table)) {
    VEXA_ASSERT(!finalised(table));
    return ELF_STRTAB_FAILED;
  }
  return intern_hashed(table, string, hash, length, false);
}

void _vexa_elf_strtab_reserve(elf_strtab *table, uint64_t entries) {
  // Sized once for them: the lookup and the array of entries. The caller's count is an
  // estimate, which a link's file symbols and the like pass by a few: the array takes a
  // sixteenth more (address space until used), so that it is not doubled, and copied,
  // for the last few names.
  if (finalised(table) || entries >= UINT32_MAX) return;
  if (entries > table->count && (table->slots == nullptr || (table->slot_mask + 1) * 3 / 4 < entries))
    rebuild_slots(table, entries);
  reserve_entries(table, entries + entries / 16 + 64);
}

uint64_t _vexa_elf_strtab_intern_hinted(elf_strtab *table, const char *string, uint32_t *hint) {
  // The entry the hint names is taken when it holds the same text: the texts equal, it is
  // the entry a lookup would find, as the table holds each text once. Its number stays
  // while the table is open (a rollback only drops entries past the count it keeps).
  const uint64_t at = *hint;
  if (at != 0 && at < table->count && !finalised(table) && string != nullptr) {
    elf_strtab_entry *entry = &table->entries[at];
    if (std::strcmp(entry->key, string) == 0) {
      ++entry->refcount;
      return at;
    }
  }
  const uint64_t index = _vexa_elf_strtab_intern(table, string, false);
  *hint = index != ELF_STRTAB_FAILED && index <= UINT32_MAX ? static_cast<uint32_t>(index) : 0;
  return index;
}

void _vexa_elf_strtab_retain(elf_strtab *table, uint64_t index) {
  if (index == 0 || index == NO_INDEX) return;
  if (finalised(table)) {
    VEXA_ASSERT(!finalised(table));
    return;
  }
  if (elf_strtab_entry *entry = entry_at(table, index)) ++entry->refcount;
}

void _vexa_elf_strtab_release(elf_strtab *table, uint64_t index) {
  if (index == 0 || index == NO_INDEX) return;
  if (finalised(table)) {
    VEXA_ASSERT(!finalised(table));
    return;
  }
  elf_strtab_entry *entry = entry_at(table, index);
  if (entry == nullptr) return;
  if (entry->refcount == 0) {
    VEXA_ASSERT(entry->refcount != 0);
    return;
  }
  --entry->refcount;
}

uint32_t _vexa_elf_strtab_refs(elf_strtab *table, uint64_t index) {
  if (index == 0) return 0;
  elf_strtab_entry *entry = entry_at(table, index);
  return entry != nullptr ? entry->refcount : 0;
}

void _vexa_elf_strtab_clear_refs(elf_strtab *table) {
  for (uint64_t i = 1; i < table->count; ++i) table->entries[i].refcount = 0;
}

elf_strtab_snapshot *_vexa_elf_strtab_snapshot(elf_strtab *table) {
  uint64_t bytes = sizeof(elf_strtab_snapshot) + (table->count - 1) * sizeof(uint32_t);
  auto *snapshot = static_cast<elf_strtab_snapshot *>(std::malloc(bytes));
  if (snapshot == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  snapshot->count = table->count;
  uint32_t *refs = snapshot_refs(snapshot);
  for (uint64_t i = 1; i < table->count; ++i) refs[i - 1] = table->entries[i].refcount;
  return snapshot;
}

void _vexa_elf_strtab_rollback(elf_strtab *table, const elf_strtab_snapshot *snapshot) {
  if (finalised(table)) {
    VEXA_ASSERT(!finalised(table));
    return;
  }
  uint64_t restored = 1;
  if (snapshot != nullptr) {
    if (snapshot->count > table->count) {
      VEXA_ASSERT(snapshot->count <= table->count);
      return;
    }
    restored = snapshot->count;
    const uint32_t *refs = snapshot_refs(snapshot);
    for (uint64_t i = 1; i < restored; ++i) table->entries[i].refcount = refs[i - 1];
  }
  // Later strings leave the table (their places in the lookup stay taken, passed over
  // by lookups, until it is rebuilt); interning one again gives it a new index.
  if (restored < table->count) table->slots_exact = false;
  table->count = restored;
}

namespace {

// The referenced entries that can take part in sharing, one bit each: every one that is
// a tail of another referenced one, and every one that has such a tail. The walk of the
// sorted keys below decides a tail by the keys that end in it alone (they follow it in
// the order, together), and those are all marked, so sorting the marked keys by
// themselves gives every entry the place it gets among all of them. Most tables of many
// names share no tail at all (prefixed copies of one object's labels): they are then
// laid out without a sort. A tail is looked for only where a name's bytes begin as some
// name given an index begins (its first two bytes, or its one byte, noted as it was given
// one); the lookup is the table's own. Null when there was no room for the bits, or when
// lookups came so often that hashing the tails would cost more than the sort (tables of
// plain C names): every entry then takes part.
uint64_t *sharing_candidates(elf_strtab *table, uint64_t *marked) {
  const uint64_t count = table->count;
  elf_strtab_entry *entries = table->entries;
  auto *bits = static_cast<uint64_t *>(std::calloc(count / 64 + 1, sizeof(uint64_t)));
  if (bits == nullptr) return nullptr;
  const uint64_t *starts = table->starts;
  const uint64_t *singles = table->singles;
  constexpr uint64_t kAhead = 8;
  // Bytes hashed for lookups, against the bytes read: past a quarter of them (and a
  // start), the search gives up, its cost kept below the sort's.
  uint64_t hashed = 0, read = 0, found = 0;
  // The bytes some name begins with: most of a name's bytes are passed over by this one
  // test (every name of prefixed copies begins with the same byte).
  uint8_t firsts[256];
  unsigned first_count = 0, only_first = 0;
  for (unsigned b = 0; b < 256; ++b) {
    firsts[b] = (singles[b / 64] >> (b % 64) & 1) != 0 ||
                (starts[4 * b] | starts[4 * b + 1] | starts[4 * b + 2] | starts[4 * b + 3]) != 0;
    if (firsts[b] != 0) {
      ++first_count;
      only_first = b;
    }
  }
  // When all begin with one byte, the places of that byte are found by the library's
  // search of a byte, many bytes a step.
  const bool one_first = first_count == 1;
  for (uint64_t i = 1; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(entries[i + kAhead].key);
    const elf_strtab_entry *entry = &entries[i];
    if (entry->refcount == 0) continue;
    const char *text = entry->key;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    const auto length = static_cast<uint64_t>(entry->length - 1);
    read += length;
    for (uint64_t at = 1; at < length; ++at) {
      if (one_first) {
        const void *next = std::memchr(bytes + at, static_cast<int>(only_first), length - at);
        if (next == nullptr) break;
        at = static_cast<uint64_t>(static_cast<const unsigned char *>(next) - bytes);
      } else if (firsts[bytes[at]] == 0) {
        continue;
      }
      const uint64_t left = length - at;
      const bool begins =
          left == 1 ? (singles[bytes[at] / 64] >> (bytes[at] % 64) & 1) != 0
                    : (starts[((unsigned{bytes[at]} << 8) | bytes[at + 1]) / 64] >>
                           (((unsigned{bytes[at]} << 8) | bytes[at + 1]) % 64) & 1) != 0;
      if (!begins) continue;
      hashed += left;
      if (hashed > read / 4 + 65536) {
        std::free(bits);
        return nullptr;
      }
      size_t tail_length = 0;
      const uint32_t hash = _vexa_hash_words(text + at, &tail_length);
      const uint64_t t = find_hashed(table, text + at, hash, tail_length);
      if (t == 0 || t >= count || entries[t].refcount == 0 || entries[t].length == 0) continue;
      for (const uint64_t k : {i, t}) {
        if ((bits[k / 64] >> (k % 64) & 1) == 0) ++found;
        bits[k / 64] |= uint64_t{1} << (k % 64);
      }
    }
  }
  *marked = found;
  return bits;
}

}  // namespace

void _vexa_elf_strtab_layout(elf_strtab *table) {
  const uint64_t count = table->count;
  elf_strtab_entry *entries = table->entries;
  // The referenced entries in reversed_less order. The radix sort reads each
  // text eight characters at a time and takes a group of texts with the same
  // ending on from where they stop agreeing, so its work follows the bytes of
  // the names: a comparison sort walked the whole shared ending again at
  // every comparison, which prefixed copies of one set of names (and C++
  // names) made the bulk of the link.
  // The keys hold an entry's index in 32 bits: a bigger table goes without
  // sharing, as one without room to sort.
  uint64_t marked = 0;
  uint64_t *candidates = count <= UINT32_MAX ? sharing_candidates(table, &marked) : nullptr;
  if (candidates != nullptr && marked == 0) {
    // Nothing shares: the places are given in one pass, each name keeping its length.
    std::free(candidates);
    uint64_t offset = 1;
    for (uint64_t i = 1; i < count; ++i) {
      elf_strtab_entry *entry = &entries[i];
      if (entry->refcount == 0) {
        entry->length = 0;
        continue;
      }
      entry->u.offset = offset;
      offset += static_cast<uint64_t>(entry->length);
    }
    table->final_size = offset;
    return;
  }
  const uint64_t keys = candidates != nullptr ? marked : count;
  auto *order = count <= UINT32_MAX ? static_cast<vexa_reversed_key *>(
                                          std::malloc(std::max<uint64_t>(keys, 1) * sizeof(vexa_reversed_key)))
                                    : nullptr;
  // Whether the referenced entries' lengths lost their NUL for the sort (they get it back
  // as their offsets are given).
  const bool shortened = order != nullptr;
  if (order != nullptr) {
    uint64_t n = 0;
    // The texts are asked for some entries ahead, so that their reads overlap; each key
    // takes the sort's first digit here, while its text is at hand.
    constexpr uint64_t kAhead = 8;
    for (uint64_t i = 1; i < count; ++i) {
      elf_strtab_entry *entry = &entries[i];
      if (candidates != nullptr) {
        // Only a candidate's text is read.
        if (entry->refcount == 0)
          entry->length = 0;
        else if (--entry->length, (candidates[i / 64] >> (i % 64) & 1) != 0) {
          const auto *text = reinterpret_cast<const unsigned char *>(entry->key);
          const auto length = static_cast<uint32_t>(entry->length);
          order[n++] = {text, _vexa_reversed_first_digit(text, length), length, static_cast<uint32_t>(i)};
        }
        continue;
      }
      if (i + kAhead < count) __builtin_prefetch(entries[i + kAhead].key);
      if (entry->refcount != 0) {
        --entry->length;
        const auto *text = reinterpret_cast<const unsigned char *>(entry->key);
        const auto length = static_cast<uint32_t>(entry->length);
        order[n++] = {text, _vexa_reversed_first_digit(text, length), length, static_cast<uint32_t>(i)};
      } else {
        entry->length = 0;
      }
    }
    if (!_vexa_sort_reversed_from_first_digit(order, n)) {
      // Without room for the radix sort's work list: the comparison sort, by the last
      // eight characters as one number (the first digit the keys hold) first.
      std::sort(order, order + n, [entries](const vexa_reversed_key &a, const vexa_reversed_key &b) {
        if (a.word != b.word) return a.word < b.word;
        return reversed_less(&entries[a.tag], &entries[b.tag]);
      });
    }
    // From the last key to the first: a key that is the tail of the current reference
    // shares its bytes, any other becomes the reference. The walk reads the keys alone
    // (their texts asked for some keys ahead); only a shared tail's entry is visited here,
    // the others get their NUL back in the pass of the offsets, in index order.
    if (n > 0) {
      uint64_t reference = n - 1;
      constexpr uint64_t kTextAhead = 8;
      for (uint64_t k = n - 1; k-- > 0;) {
        if (k >= kTextAhead) __builtin_prefetch(order[k - kTextAhead].text);
        const vexa_reversed_key &key = order[k];
        const vexa_reversed_key &ref = order[reference];
        if (key.length < ref.length &&
            std::memcmp(ref.text + (ref.length - key.length), key.text, key.length) == 0) {
          elf_strtab_entry *entry = &entries[key.tag];
          entry->u.target = &entries[ref.tag];
          entry->length = -static_cast<int32_t>(key.length + 1);
        } else {
          reference = k;
        }
      }
    }
    std::free(order);
  } else {
    // Without room to sort, nothing is shared: every referenced string keeps
    // its own bytes.
    for (uint64_t i = 1; i < count; ++i)
      if (table->entries[i].refcount == 0) table->entries[i].length = 0;
  }
  std::free(candidates);

  uint64_t offset = 1;
  for (uint64_t i = 1; i < count; ++i) {
    elf_strtab_entry *entry = &table->entries[i];
    if (entry->refcount != 0 && entry->length > 0) {
      if (shortened) ++entry->length;
      entry->u.offset = offset;
      offset += static_cast<uint64_t>(entry->length);
    }
  }
  for (uint64_t i = 1; i < count; ++i) {
    elf_strtab_entry *entry = &table->entries[i];
    if (entry->refcount != 0 && entry->length < 0) {
      const elf_strtab_entry *target = entry->u.target;
      entry->u.offset = target->u.offset + static_cast<uint64_t>(target->length) -
                        static_cast<uint64_t>(-entry->length);
    }
  }
  table->final_size = offset;
}

uint64_t _vexa_elf_strtab_total_size(const elf_strtab *table) {
  return finalised(table) ? table->final_size : table->count;
}

uint64_t _vexa_elf_strtab_entry_count(const elf_strtab *table) { return table->count; }

uint64_t _vexa_elf_strtab_final_offset(elf_strtab *table, uint64_t index) {
  if (index == 0) return 0;
  elf_strtab_entry *entry = entry_at(table, index);
  if (entry == nullptr) return 0;
  if (!finalised(table)) {
    VEXA_ASSERT(finalised(table));
    return 0;
  }
  if (entry->refcount == 0)
    VEXA_ASSERT(entry->refcount != 0);
  else
    --entry->refcount;
  return entry->u.offset;
}

const char *_vexa_elf_strtab_text(elf_strtab *table, uint64_t index, uint64_t *offset) {
  if (index == 0) {
    if (offset != nullptr) *offset = 0;
    return nullptr;
  }
  elf_strtab_entry *entry = entry_at(table, index);
  if (entry == nullptr) return nullptr;
  if (!finalised(table)) {
    VEXA_ASSERT(finalised(table));
    return nullptr;
  }
  if (offset != nullptr) *offset = entry->u.offset;
  return entry->key;
}

bool _vexa_elf_strtab_write(vexa *output, elf_strtab *table) {
  uint64_t written = 1;
  if (vexa_file_write("", 1, output) != 1) return false;
  // The strings go out gathered in a buffer, which is written whenever it is
  // full: a large table has tens of thousands of short ones. Their texts are
  // asked for some entries ahead.
  constexpr size_t kBuffer = 64 * 1024;
  constexpr uint64_t kAhead = 8;
  // Taken without throwing: a heap that cannot give it fails the write as
  // "memory exhausted", which the caller reports.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBuffer]);
  if (buffer == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  size_t used = 0;
  auto flush = [&]() {
    if (used == 0) return true;
    auto size = static_cast<int64_t>(used);
    bool ok = vexa_file_write(buffer.get(), size, output) == size;
    used = 0;
    return ok;
  };
  auto put = [&](const char *text, int64_t length) {
    if (used + static_cast<uint64_t>(length) > kBuffer) {
      if (!flush()) return false;
    }
    if (static_cast<uint64_t>(length) > kBuffer) {
      if (vexa_file_write(text, length, output) != length) return false;
    } else {
      std::memcpy(buffer.get() + used, text, static_cast<size_t>(length));
      used += static_cast<size_t>(length);
    }
    return true;
  };
  // Texts that lie one after the other where they are kept (the names of one input's
  // locals, met in the order of its string table) go out as one run: the same bytes,
  // one copy instead of one for each name.
  const char *run = nullptr;
  int64_t run_length = 0;
  for (uint64_t i = 1; i < table->count; ++i) {
    if (i + kAhead < table->count) __builtin_prefetch(table->entries[i + kAhead].key);
    elf_strtab_entry *entry = &table->entries[i];
    VEXA_ASSERT(entry->refcount == 0);
    if (entry->length <= 0) continue;
    const int64_t length = entry->length;
    written += static_cast<uint64_t>(length);
    if (run != nullptr && entry->key == run + run_length && run_length <= INT64_MAX - length) {
      run_length += length;
      continue;
    }
    if (run != nullptr && !put(run, run_length)) return false;
    run = entry->key;
    run_length = length;
  }
  if (run != nullptr && !put(run, run_length)) return false;
  if (!flush()) return false;
  VEXA_ASSERT(written == table->final_size);
  return true;
}
