// Builder of ELF string tables (.shstrtab, .strtab, .dynstr): strings are
// interned once and reference-counted while the caller decides which names
// survive; a snapshot and rollback undo what a rejected input added. Laying
// the table out drops unreferenced strings, lets a string that is the tail of
// a longer one share its bytes and gives every survivor its byte offset.
#pragma once

#include <cstdint>

#include <vexa/hash.h>

struct ostrum_arena;
#include <vexa/section.h>

struct elf_strtab_entry {
  const char *key;
  // String length + 1 while building; during layout -(length + 1) marks a
  // string stored inside another one; 0 for an unreferenced string.
  int32_t length;
  uint32_t refcount;
  union {
    elf_strtab_entry *target;  // the string a shared tail lives in, during layout
    uint64_t offset;           // after layout
  } u;
};

// A place of the lookup: the hash of an entry's text and the entry's number (0: free).
// A miss, the common case of a link's local labels, reads the places alone.
struct elf_strtab_slot {
  uint32_t hash;
  uint32_t index;
};

struct elf_strtab {
  // The entries by number, entry 0 the empty string; `count` of them are live.
  elf_strtab_entry *entries;
  uint64_t count;      // entry 0, the empty string, is counted
  uint64_t capacity;
  uint64_t final_size; // 0 until laid out: the table is still open for changes
  // The lookup, open with linear probing over a power of two of places. A place of an
  // entry a rollback dropped stays taken (a lookup passes over it) until the lookup is
  // rebuilt from the live entries.
  elf_strtab_slot *slots;
  uint64_t slot_mask;   // place count - 1; 0 without places
  uint64_t slots_taken;
  // Whether every taken place is a live entry's (no rollback dropped any since the lookup
  // was built): a rebuild then moves the places, without hashing a text again.
  bool slots_exact;
  ostrum_arena *arena;  // the copied texts
  // The first two bytes of every name of two bytes or more given an index, and the one
  // byte of those of one (a name dropped since may stay): the layout looks for a tail only
  // where a name's bytes begin as another name does.
  uint64_t starts[65536 / 64];
  uint64_t singles[256 / 64];
};

// Heap record: the entry count (u64) followed by the reference counts (u32) of
// entries 1 to count - 1. The caller frees it with free().
struct elf_strtab_snapshot;

inline constexpr uint64_t ELF_STRTAB_FAILED = ~uint64_t{0};

elf_strtab *_vexa_elf_strtab_create(void);
void _vexa_elf_strtab_destroy(elf_strtab *table);
// 0 for the empty string, ELF_STRTAB_FAILED on failure.
uint64_t _vexa_elf_strtab_intern(elf_strtab *table, const char *string, bool copy);
// As _vexa_elf_strtab_intern without a copy, for a caller that meets the same texts again
// in the same places (the locals of inputs made alike): `hint` is the caller's slot for
// such a place, the number interned there last (0 at first). When that entry holds the
// text, it is taken without hashing; otherwise the text is interned and the slot set.
uint64_t _vexa_elf_strtab_intern_hinted(elf_strtab *table, const char *string, uint32_t *hint);
// As _vexa_elf_strtab_intern (without a copy) of SECTION's name: the hash its handle's
// section table took of that name is taken again where the table holds it, instead of
// hashing the text anew (the section names of compiled C++ run to hundreds of bytes, and
// a relocatable link of such objects writes a header of its own for each).
uint64_t _vexa_elf_strtab_intern_section_name(elf_strtab *table, const vexa_section *section);
// For a caller that meets its names some steps before it interns them (the locals of a
// link's input): the hash and length the table takes of STRING, the table's bucket for
// that hash asked for (STAGE 0: the bucket's slot; 1: the first entry it holds, once the
// slot is in), and the interning with that hash, which is _vexa_elf_strtab_intern without
// a copy. The hash is taken once: a name hashed twice cost more than the misses it hid.
uint32_t _vexa_elf_strtab_hash(const char *string, size_t *length);
void _vexa_elf_strtab_prefetch(const elf_strtab *table, uint32_t hash, int stage);
uint64_t _vexa_elf_strtab_intern_prehashed(elf_strtab *table, const char *string, uint32_t hash, size_t length);
// Room in the table's lookup for ENTRIES strings at once, for a caller that knows about
// how many it will intern: the lookup then does not grow through every size on the way.
void _vexa_elf_strtab_reserve(elf_strtab *table, uint64_t entries);
void _vexa_elf_strtab_retain(elf_strtab *table, uint64_t index);
void _vexa_elf_strtab_release(elf_strtab *table, uint64_t index);
uint32_t _vexa_elf_strtab_refs(elf_strtab *table, uint64_t index);
void _vexa_elf_strtab_clear_refs(elf_strtab *table);
elf_strtab_snapshot *_vexa_elf_strtab_snapshot(elf_strtab *table);
void _vexa_elf_strtab_rollback(elf_strtab *table, const elf_strtab_snapshot *snapshot);
void _vexa_elf_strtab_layout(elf_strtab *table);
uint64_t _vexa_elf_strtab_total_size(const elf_strtab *table);
uint64_t _vexa_elf_strtab_entry_count(const elf_strtab *table);
// Consumes one reference.
uint64_t _vexa_elf_strtab_final_offset(elf_strtab *table, uint64_t index);
const char *_vexa_elf_strtab_text(elf_strtab *table, uint64_t index, uint64_t *offset);
bool _vexa_elf_strtab_write(vexa *output, elf_strtab *table);
