// Adding an ELF input's symbols to a link: the enter-symbols operation of the ELF vectors.
// A relocatable object enters its global, weak and common symbols, each merged with what
// the table holds; a shared library also gives its .dynamic names, versions its symbols,
// is rolled back when it was named as-needed and nothing uses it, and records which
// symbols become dynamic. Archives go to the member search.

#include "elf-link-internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/io.h>
#include <vexa/link/generic-link.h>
#include <vexa/link/stabs.h>
#include <vexa/services.h>

#include <ostrum/arena.h>

using namespace elf_link;

// Walks the external part of an ELF symbol table, resolves its symbols to link-table entries kept
// in sym_hashes, and updates flags, size, type and visibility on those entries. add_object
// prepares an add_state that add_one reads and changes for one symbol at a time; the lists of weak
// data and non-default versions gathered there are worked through after the loop. For an as-needed
// library, save_table runs before the first symbol and add_one clears LIB_IF_USED when it finds a
// use; that bit then selects restore_table or keeping the changes. An open journal points into the
// add_state, so it must be closed before add_object returns.
bool _vexa_elf_add_archive_members(vexa *archive, vexa_link_info *info);

namespace {

// Deleter for buffers from the C heap, such as the section contents and version words read below;
// the default deleter of unique_ptr would call delete on memory that must go to free.
struct heap_free {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using heap_ptr = std::unique_ptr<T, heap_free>;

// An input with no ELF backend data of its own is handled by the output's backend. The result can
// still be null, which add_object turns into a wrong-format error before anything uses it.
const elf_backend_data *backend_for_input(vexa *input, vexa_link_info *info) {
  const elf_backend_data *bed = elf_backend_of(input);
  return bed != nullptr ? bed : elf_link_output_backend(info);
}

// A backend hook, when there is one, decides alone, so a target may call a symbol common although
// its index is not ELF_INDEX_COMMON. That is why add_one keeps the result apart from its own tests
// of st_shndx.
bool is_common_symbol(const elf_backend_data *bed, const elf_sym_entry *sym) {
  if (bed != nullptr && bed->is_common_definition != nullptr) return bed->is_common_definition(sym);
  return sym->st_shndx == ELF_INDEX_COMMON;
}

// The strong alias of a weak alias: follow the ring through the weak entries.
elf_link_entry *strong_alias_of(elf_link_entry *entry) {
  // The walk ends at the entry whose weak_alias is clear. With a strong S and weak W1 and W2
  // linked S, W1, W2, S, a start at W1 passes W2 and returns S; an entry that is no weak alias is
  // returned at once. The step limit ends the walk on a ring with no strong entry.
  uint64_t steps = 0;
  while (entry->weak_alias && entry->alias_or_hash.alias != nullptr && steps++ < (uint64_t{1} << 32))
    entry = entry->alias_or_hash.alias;
  return entry;
}

// Whether `name` is on the needed list before `stop`, counting an entry whose origin is an
// as-needed library only when that library is itself needed. Each level looks at an
// earlier part of the list; the depth is bounded so that a hostile list cannot exhaust the
// stack.
bool on_needed_list(const char *name, needed_entry *list, needed_entry *stop, unsigned depth) {
  // A null name can come from a library that has no dt_name, and it counts as not needed.
  if (depth > 256 || name == nullptr) return false;
  for (needed_entry *look = list; look != nullptr && look != stop; look = look->next) {
    if (look->name == nullptr || std::strcmp(name, look->name) != 0) continue;
    const elf_file_data *fd = look->origin != nullptr ? elf_tdata(look->origin) : nullptr;
    if (fd == nullptr || (fd->dyn_lib_class & LIB_IF_USED) == 0) return true;
    // Passing `look` as the new stop shortens the searched part at each level. Say the list holds
    // A, asked for by a plain library, then B, asked for by the as-needed A: a query for B matches
    // the second entry, asks whether A is needed before it, finds the first entry and returns
    // true.
    if (on_needed_list(fd->dt_name, list, look, depth + 1)) return true;
  }
  return false;
}

// Builds a list node whose memory, name included, comes from the library's own pool, so nobody
// frees it separately. The node starts zeroed, which leaves `next` null as append_needed requires
// of the end of a list. Null means an allocation failed.
needed_entry *new_needed(vexa *library, const char *name) {
  auto *n = static_cast<needed_entry *>(vexa_pool_zalloc(library, sizeof(needed_entry)));
  if (n == nullptr) return nullptr;
  const size_t length = std::strlen(name);
  auto *copy = static_cast<char *>(vexa_pool_alloc(library, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name, length + 1);
  n->origin = library;
  n->name = copy;
  return n;
}

// Joins a whole chain, not just one node, to the end of the list; a null chain leaves the list as
// it was. Order is kept, which matters because on_needed_list looks only at entries before a given
// one.
void append_needed(needed_entry **list, needed_entry *tail_list) {
  while (*list != nullptr) list = &(*list)->next;
  *list = tail_list;
}

// ---- the as-needed snapshot ----

// The entries an as-needed library's load may change are the ones it reaches:
// those its lookups find in the table, and those they point at (the target of
// an indirect symbol, the real entry of a warning, the ring of weak aliases),
// besides the tail of the undefined list, which a new undefined symbol joins.
// The table keeps a journal while the library is entered: each such entry is
// copied the first time it is handed out, before it can change, and a library
// that nothing used puts back those copies and the buckets. A rebuild of the
// buckets, or a walk, hands out every entry. The sanitized builds also copy
// the whole table and check that each entry left out of the journal is as it
// was, and each copy in it as the whole copy has it.
#if defined(__SANITIZE_ADDRESS__)
#define CHECK_JOURNAL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHECK_JOURNAL 1
#endif
#endif

struct table_snapshot {
  heap_ptr<unsigned char> block;  // the bucket array
  // The address of the live bucket array, kept apart from the copy of its contents in `block`: a
  // rebuild during the load can give the table another array, and the rollback goes back to this
  // one.
  vexa_hash_entry **buckets = nullptr;
  uint32_t bucket_count = 0;
  uint32_t entry_count = 0;
  uint64_t entry_size = 0;
  vexa_link_hash_entry *undefined_head = nullptr;
  vexa_link_hash_entry *undefined_tail = nullptr;
  elf_strtab_snapshot *strings = nullptr;
  // One byte taken from the table's arena when the snapshot is made. Releasing the arena to this
  // point drops the entries and versioned names allocated after it.
  void *arena_mark = nullptr;
  forced_local_note *forced_locals = nullptr;
  uint32_t forced_locals_lost = 0;
  // The journal: each entry copied, with the place of its copy.
  std::unordered_map<vexa_hash_entry *, size_t> copied;
  // The copied bytes lie end to end. `copied` holds offsets into this vector and not pointers,
  // because the vector moves its storage as it grows.
  std::vector<unsigned char> copies;
  // Worklist of journal_note, empty between calls; it takes the place of recursion along chains of
  // indirect symbols and alias rings.
  std::vector<vexa_hash_entry *> pending;
  // True while the table's journal is open on this snapshot; add_object's failure path tests it to
  // know whether the journal must be closed.
  bool taken = false;
#ifdef CHECK_JOURNAL
  // Entry n of this list has its bytes at n * entry_size in all_copies, so the two must be filled
  // together.
  std::vector<vexa_hash_entry *> all;
  std::vector<unsigned char> all_copies;
#endif
};

// Callback of the open journal: copies the entry and, through the worklist, what it points at. The
// copy is made before the caller can change the entry, so what is stored is the state at the time
// of the snapshot.
void journal_note(vexa_hash_entry *entry, void *data) {
  auto *snap = static_cast<table_snapshot *>(data);
  snap->pending.push_back(entry);
  while (!snap->pending.empty()) {
    vexa_hash_entry *e = snap->pending.back();
    snap->pending.pop_back();
    // The emplace both tests and records: an entry already copied is skipped, which keeps the
    // first copy and ends the walk on rings. The offset is the size before the insert, so with
    // entries of 96 bytes the third one copied is recorded at 192.
    if (e == nullptr || !snap->copied.emplace(e, snap->copies.size()).second) continue;
    const auto *bytes = reinterpret_cast<const unsigned char *>(e);
    snap->copies.insert(snap->copies.end(), bytes, bytes + snap->entry_size);
    auto *l = reinterpret_cast<vexa_link_hash_entry *>(e);
    if (l->state == LINK_INDIRECT && l->u.indirect.target != nullptr) snap->pending.push_back(&l->u.indirect.target->root);
    if (l->state == LINK_WARNING && l->u.warning.real != nullptr) snap->pending.push_back(&l->u.warning.real->root);
    auto *x = reinterpret_cast<elf_link_entry *>(e);
    if (x->weak_alias && x->alias_or_hash.alias != nullptr) snap->pending.push_back(&x->alias_or_hash.alias->base.root);
  }
}

// Tells the backend about a stage of an as-needed load: 0 before the table is saved, 1 after it
// was rolled back, 2 when the library is kept. `ok` is only ever cleared here, so the caller must
// set it to true first.
void tell_as_needed(const elf_backend_data *bed, vexa_link_info *info, vexa *input, int action, bool *ok) {
  if (bed != nullptr && bed->as_needed_seen != nullptr && !bed->as_needed_seen(info, input, action)) *ok = false;
}

// Closes the journal before the containers go, since the table would otherwise still call
// journal_note on them. Assigning fresh containers gives their memory back, which clear() need not
// do. The string snapshot and `taken` are left to the caller.
void end_journal(elf_link_table *table, table_snapshot *snap) {
  _vexa_hash_close_journal(&table->base.table);
  snap->copied = std::unordered_map<vexa_hash_entry *, size_t>();
  snap->copies = std::vector<unsigned char>();
  snap->block.reset();
#ifdef CHECK_JOURNAL
  snap->all = std::vector<vexa_hash_entry *>();
  snap->all_copies = std::vector<unsigned char>();
#endif
}

// Takes the snapshot in an order that leaves little to undo: the steps that can fail come first,
// and the journal opens last. On failure the journal is not open and `taken` stays false, so the
// caller can simply return.
bool save_table(elf_link_table *table, vexa_link_info *info, vexa *input, const elf_backend_data *bed,
                table_snapshot *snap) {
  vexa_hash_table *ht = &table->base.table;
  const uint64_t bucket_bytes = uint64_t{ht->bucket_count} * sizeof(vexa_hash_entry *);
  // The extra byte keeps the request above zero for a table without buckets, so that a null result
  // can only mean failure.
  snap->block.reset(static_cast<unsigned char *>(vexa_heap_alloc(bucket_bytes + 1)));
  if (snap->block == nullptr) return false;
  // The mark has to be taken before the first symbol is entered, because the rollback releases
  // what the arena handed out from here on.
  snap->arena_mark = vexa_hash_allocate(ht, 1);
  if (snap->arena_mark == nullptr) return false;
  bool ok = true;
  tell_as_needed(bed, info, input, 0, &ok);
  if (!ok) return false;
  snap->buckets = ht->buckets;
  snap->bucket_count = ht->bucket_count;
  snap->entry_count = ht->entry_count;
  snap->entry_size = ht->entry_size;
  snap->undefined_head = table->base.undefined_head;
  snap->undefined_tail = table->base.undefined_tail;
  snap->forced_locals = table->forced_locals;
  snap->forced_locals_lost = table->forced_locals_lost;
  if (table->dynamic_strings != nullptr) {
    snap->strings = _vexa_elf_strtab_snapshot(table->dynamic_strings);
    if (snap->strings == nullptr) return false;
  }
  if (bucket_bytes != 0) std::memcpy(snap->block.get(), ht->buckets, bucket_bytes);
#ifdef CHECK_JOURNAL
  for (uint32_t i = 0; i < ht->bucket_count; ++i)
    for (vexa_hash_entry *p = ht->buckets[i]; p != nullptr; p = p->chain) {
      snap->all.push_back(p);
      const auto *bytes = reinterpret_cast<const unsigned char *>(p);
      snap->all_copies.insert(snap->all_copies.end(), bytes, bytes + ht->entry_size);
    }
#endif
  if (snap->undefined_tail != nullptr) journal_note(&snap->undefined_tail->root, snap);
  // From here the table holds the address of `snap` and calls journal_note with it, so the
  // snapshot may neither move nor die until _vexa_hash_close_journal has run.
  _vexa_hash_open_journal(ht, journal_note, snap);
  snap->taken = true;
  return true;
}

// Puts the table back as save_table found it, apart from the few facts carried over on purpose.
// Buckets come first, then the entries in them, then the backend is told, and the arena is
// released last, because the steps before it may still read entries that the load made. Returns
// false only when the backend refuses.
bool restore_table(elf_link_table *table, vexa_link_info *info, vexa *input, const elf_backend_data *bed,
                   table_snapshot *snap, uint64_t external_count) {
  vexa_hash_table *ht = &table->base.table;
  // Closed first so that the reads and writes below are not themselves noted in the journal.
  _vexa_hash_close_journal(ht);
  const uint64_t entry_size = ht->entry_size;
#ifdef CHECK_JOURNAL
  for (size_t n = 0; n < snap->all.size(); ++n) {
    const unsigned char *was = snap->all_copies.data() + n * entry_size;
    auto found = snap->copied.find(snap->all[n]);
    // An entry in the journal is judged by its stored copy, since the live one may rightly have
    // changed; one outside the journal is judged as it stands now, and any difference there means
    // a change the journal did not hear of.
    const unsigned char *now = found != snap->copied.end() ? snap->copies.data() + found->second
                                                          : reinterpret_cast<const unsigned char *>(snap->all[n]);
    if (std::memcmp(was, now, entry_size) != 0) _vexa_fatal_abort(__FILE__, __LINE__, "restore_table");
  }
#endif
  elf_file_data *fd = elf_tdata(input);
  // The slots may point at entries that the arena release below takes away, so none of them may
  // outlive the rollback.
  if (fd->sym_hashes != nullptr) std::memset(fd->sym_hashes, 0, external_count * sizeof(elf_link_entry *));
  _vexa_hash_note_change(ht);
  // The array pointer and the count must go back together before the contents are copied: the
  // block was sized for the old count, and the chain walk below uses the restored buckets.
  ht->buckets = snap->buckets;
  ht->bucket_count = snap->bucket_count;
  ht->entry_count = snap->entry_count;
  const uint64_t bucket_bytes = uint64_t{ht->bucket_count} * sizeof(vexa_hash_entry *);
  if (bucket_bytes != 0) std::memcpy(ht->buckets, snap->block.get(), bucket_bytes);
  table->base.undefined_head = snap->undefined_head;
  table->base.undefined_tail = snap->undefined_tail;
  table->forced_locals = snap->forced_locals;
  table->forced_locals_lost = snap->forced_locals_lost;
  // A table of dynamic strings that the library's load made holds only the library's
  // strings: it goes back to empty, as a table that was there goes back to its snapshot.
  if (table->dynamic_strings != nullptr) _vexa_elf_strtab_rollback(table->dynamic_strings, snap->strings);
  std::free(snap->strings);
  snap->strings = nullptr;
  // The entries copied are put back in the order of the restored chains: an
  // entry is also put back as the real entry of a warning, so the order
  // decides what such a one ends as.
  std::vector<vexa_hash_entry *> order;
  // Gives the saved bytes of an entry, or null when the journal never copied it, in which case the
  // live entry is still as it was.
  const auto copy_of = [&](vexa_hash_entry *e) -> const unsigned char * {
    auto found = snap->copied.find(e);
    return found != snap->copied.end() ? snap->copies.data() + found->second : nullptr;
  };
  {
    std::vector<std::pair<uint64_t, vexa_hash_entry *>> places;
    places.reserve(snap->copied.size());
    for (const auto &c : snap->copied) {
      const auto *saved = reinterpret_cast<const vexa_hash_entry *>(snap->copies.data() + c.second);
      // An entry made by the library's load is not in the restored chains.
      if (ht->bucket_count == 0) continue;
      const uint32_t bucket = saved->hash_value % ht->bucket_count;
      uint64_t depth = 0;
      bool found = false;
      // Looks for the entry in its restored chain, counting its depth. Entries not found, among
      // them those the load created, are left out and so never written to.
      for (vexa_hash_entry *p = ht->buckets[bucket]; p != nullptr; ++depth) {
        if (p == c.first) {
          found = true;
          break;
        }
        // Nothing has been copied back yet, so a live `chain` field may already lead to an entry
        // the load put in. Where a copy exists the walk takes the old link from it.
        const unsigned char *copy = copy_of(p);
        p = copy != nullptr ? reinterpret_cast<const vexa_hash_entry *>(copy)->chain : p->chain;
      }
      // Bucket and depth are packed into one sort key, bucket in the upper half: bucket 3 at depth
      // 1 gives 0x300000001, which sorts after the whole of bucket 2 and before depth 2 of bucket
      // 3.
      if (found) places.push_back({(uint64_t{bucket} << 32) | depth, c.first});
    }
    std::sort(places.begin(), places.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    order.reserve(places.size());
    for (const auto &pl : places) order.push_back(pl.second);
  }
  for (vexa_hash_entry *p : order) {
    const unsigned char *in = copy_of(p);
    auto *now = reinterpret_cast<vexa_link_hash_entry *>(p);
    // The facts to carry over belong to the real symbol, so a warning entry is looked through
    // first. They must be read before the memcpy below overwrites them.
    vexa_link_hash_entry *now_real = now->state == LINK_WARNING && now->u.warning.real != nullptr ? now->u.warning.real : now;
    // What the rolled-back library must not undo: the reference by a dynamic non-plugin
    // object, and the size of a common symbol it made larger.
    const unsigned dynamic_ref = now_real->ref_dynamic_real;
    const bool was_common = now_real->state == LINK_COMMON && now_real->u.common.info != nullptr;
    const uint64_t common_size = was_common ? now_real->u.common.size : 0;
    const uint32_t common_align = was_common ? now_real->u.common.info->align_log2 : 0;
    vexa_hash_entry *saved_real = nullptr;
    {
      const auto *saved = reinterpret_cast<const vexa_link_hash_entry *>(in);
      if (saved->state == LINK_WARNING && saved->u.warning.real != nullptr) saved_real = &saved->u.warning.real->root;
    }
    std::memcpy(p, in, entry_size);
    vexa_link_hash_entry *real = now;
    if (now->state == LINK_WARNING) {
      if (now->u.warning.real != nullptr) {
        const unsigned char *real_copy = saved_real != nullptr ? copy_of(saved_real) : nullptr;
        // The real entry behind a warning is restored here as well, since one that sits in no
        // chain would not be in `order`.
        if (real_copy != nullptr) std::memcpy(now->u.warning.real, real_copy, entry_size);
        real = now->u.warning.real;
      }
    }
    // The larger size and alignment are kept only if the symbol was common both at the end of the
    // load and in the snapshot. With 8 bytes saved and 32 reached during the load, the symbol
    // stays at 32.
    if (real->state == LINK_COMMON && was_common && real->u.common.info != nullptr) {
      if (common_size > real->u.common.size) real->u.common.size = common_size;
      if (common_align > real->u.common.info->align_log2) real->u.common.info->align_log2 = common_align;
    }
    // Written after both copies, as either of them would have put the old value back.
    real->ref_dynamic_real = dynamic_ref;
  }
  bool ok = true;
  tell_as_needed(bed, info, input, 1, &ok);
  end_journal(table, snap);
  ostrum_arena_release_to(ht->arena, snap->arena_mark);
  snap->taken = false;
  return ok;
}

// ---- weak aliases ----

// Two symbols are at one place when they share the offset and the section itself. The
// section is told by its process-wide number: sections of one library routinely hold
// unrelated symbols at equal offsets (.data.rel.ro and .rodata both start near zero), and
// a number that left them equal would make a typeinfo the weak alias of an int.
int compare_by_place(const elf_link_entry *a, const elf_link_entry *b) {
  const uint64_t va = a->base.u.def.value;
  const uint64_t vb = b->base.u.def.value;
  if (va != vb) return static_cast<int64_t>(va - vb) < 0 ? -1 : 1;
  const uint32_t ia = a->base.u.def.section->seq_id;
  const uint32_t ib = b->base.u.def.section->seq_id;
  if (ia != ib) return ia < ib ? -1 : 1;
  return 0;
}

// Sorts by place, then size, type and name, so that the last entry of a run at one place is the
// preferred alias. For equal sizes and types, `__environ`, `_environ` and `environ` sort in that
// order: an underscore at the first difference goes first, which leaves `environ` last. Bytes are
// compared unsigned, and equal names give false, as std::sort requires.
bool alias_order(const elf_link_entry *a, const elf_link_entry *b) {
  int c = compare_by_place(a, b);
  if (c != 0) return c < 0;
  if (a->symbol_size != b->symbol_size) return a->symbol_size < b->symbol_size;
  if (a->elf_type != b->elf_type) return a->elf_type < b->elf_type;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(a->base.root.key);
  const unsigned char *t = reinterpret_cast<const unsigned char *>(b->base.root.key);
  while (*s != '\0' && *s == *t) ++s, ++t;
  if (*s == *t) return false;
  // Names with an underscore at the first difference come first.
  if (*s == '_') return true;
  if (*t == '_') return false;
  return *s < *t;
}

// Ties each weak data definition to another data symbol at the same place. The candidates are the
// defined, non-weak, non-function entries of this library's symbols, sorted so that each weak
// symbol finds its run by binary search. Returns false only when a symbol cannot be made dynamic.
bool link_weak_aliases(vexa_link_info *info, elf_link_entry **entries, uint64_t count,
                       const std::vector<elf_link_entry *> &weak_list, const elf_backend_data *bed) {
  std::vector<elf_link_entry *> sorted;
  for (uint64_t i = 0; i < count; ++i) {
    elf_link_entry *e = entries[i];
    if (e != nullptr && e->base.state == LINK_DEFINED && e->base.u.def.section != nullptr &&
        !is_function_type(bed, e->elf_type))
      sorted.push_back(e);
  }
  std::sort(sorted.begin(), sorted.end(), alias_order);
  for (elf_link_entry *weak : weak_list) {
    weak->alias_or_hash.alias = nullptr;
    // The u.def member holds only for a defined entry, so the state is checked again before the
    // place is compared.
    if (!is_defined_state(&weak->base) || weak->base.u.def.section == nullptr) continue;
    // Searching with compare_by_place alone is valid on this order because alias_order sorts by
    // place before anything else; the result is the run of candidates at the weak symbol's place.
    auto range = std::equal_range(sorted.begin(), sorted.end(), weak,
                                  [](const elf_link_entry *a, const elf_link_entry *b) { return compare_by_place(a, b) < 0; });
    if (range.first == range.second) continue;
    // The last entries of the run are the largest; the first met that is not the weak
    // symbol itself becomes its alias.
    elf_link_entry *strong = nullptr;
    for (auto it = range.second; it != range.first;) {
      --it;
      if (*it != weak) {
        strong = *it;
        break;
      }
    }
    if (strong == nullptr) continue;
    // Insert the weak entry at the end of the ring that starts at the strong entry; the
    // last weak entry points back at the strong one.
    weak->weak_alias = 1;
    elf_link_entry *last = strong;
    uint64_t steps = 0;
    // Finds the last member of the ring. For a first alias the strong entry's link is null and it
    // is itself the last, giving S, W1, S; for a second the walk stops at W1, giving S, W1, W2, S.
    // The step limit covers a link that never comes back to the strong entry.
    while (last->alias_or_hash.alias != nullptr && last->alias_or_hash.alias != strong && steps++ <= weak_list.size())
      last = last->alias_or_hash.alias;
    last->alias_or_hash.alias = weak;
    weak->alias_or_hash.alias = strong;
    // The two names stand for one object, so when either is dynamic the other is made dynamic too.
    if (weak->dynamic_index != -1 && strong->dynamic_index == -1) {
      if (!vexa_elf_add_dynamic_symbol(info, strong)) return false;
    } else if (strong->dynamic_index != -1 && weak->dynamic_index == -1) {
      if (!vexa_elf_add_dynamic_symbol(info, weak)) return false;
    }
  }
  return true;
}

// ---- .dynamic of a library ----

bool read_library_dynamic(vexa *input, vexa_link_info *info, elf_link_table *table, const char **soname,
                          const char **audit) {
  vexa_section *dynamic = vexa_find_section_named(input, ".dynamic");
  if (dynamic == nullptr) return true;
  const elf_backend_data *bed = elf_backend_of(input);
  elf_section_data *sd = elf_section_data_of(dynamic);
  if (bed == nullptr || bed->s == nullptr || sd == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  uint8_t *raw = nullptr;
  if (!vexa_fetch_full_contents_alloc(input, dynamic, &raw)) {
    std::free(raw);
    return false;
  }
  heap_ptr<uint8_t> contents(raw);
  const unsigned link = sd->this_hdr.sh_link;
  const uint64_t record = bed->s->sizeof_dyn_entry;
  needed_entry *runpath = nullptr;
  needed_entry *rpath = nullptr;
  bool runpath_seen = false;
  // Goes through the section by whole records: with 16-byte records and 40 bytes it reads those at
  // 0 and 16 and leaves the last 8 bytes. A record size of zero would never advance, hence the
  // test.
  for (uint64_t at = 0; record != 0 && at + record <= dynamic->size; at += record) {
    elf_dyn_entry dyn;
    bed->s->dyn_from_external(input, contents.get() + at, &dyn);
    // An RPATH that follows a RUNPATH is not even read; one that came before it is collected and
    // then dropped when the list is chosen at the end.
    const bool wanted = dyn.d_tag == DT_SONAME || dyn.d_tag == DT_NEEDED || dyn.d_tag == DT_RUNPATH ||
                        (dyn.d_tag == DT_RPATH && !runpath_seen) || dyn.d_tag == DT_AUDIT;
    if (!wanted) continue;
    // The string offset is handed on as an unsigned int, so a larger value would be cut down to a
    // different, seemingly valid offset.
    if (dyn.d_val > 0xffffffffu) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    const char *text = vexa_elf_string_at(input, link, static_cast<unsigned>(dyn.d_val));
    if (text == nullptr) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    if (dyn.d_tag == DT_SONAME) {
      *soname = text;
    } else if (dyn.d_tag == DT_AUDIT) {
      *audit = text;
    } else {
      needed_entry *n = new_needed(input, text);
      if (n == nullptr) return false;
      if (dyn.d_tag == DT_NEEDED) {
        append_needed(&table->needed_list, n);
      } else if (dyn.d_tag == DT_RUNPATH) {
        runpath_seen = true;
        append_needed(&runpath, n);
      } else {
        append_needed(&rpath, n);
      }
    }
  }
  (void)info;
  // DT_RUNPATH, when present, replaces DT_RPATH.
  append_needed(&table->runpath_list, runpath_seen ? runpath : rpath);
  return true;
}

// ---- the object path ----

struct add_state {
  vexa *input;
  vexa_link_info *info;
  elf_link_table *table;  // null on a non-ELF table
  const elf_backend_data *bed;
  elf_file_data *fd;
  bool shared = false;
  // Whether the library already counts as needed by the output. It starts false for libraries that
  // are as-needed, came from another library's DT_NEEDED or carry LIB_NO_NEEDED, and add_one sets
  // it on the first real use.
  bool needed_wanted = true;
  bool just_symbols = false;
  // The symbols to enter are those from external_offset on, this many of them. Slot i of
  // sym_hashes belongs to symbol external_offset + i of the table.
  uint64_t external_count = 0;
  uint64_t external_offset = 0;
  elf_section_header *symtab = nullptr;
  // The version words as they stand in the file, one for each symbol counted from the start of the
  // table; they are converted at each use by _vexa_elf_read_versym.
  heap_ptr<uint16_t> versions;
  uint64_t version_count = 0;
  // Weak data definitions of this library, in the order met.
  std::vector<elf_link_entry *> weak_data_list;
  std::unordered_set<elf_link_entry *> weak_data_seen;
  // Entries that a regular object defined under a single-@ name, kept for
  // resolve_non_default_versions once all symbols are in.
  std::vector<elf_link_entry *> non_default_versions;
  table_snapshot snapshot;
};

// Finds the section by name before making it, so repeated commons of one input share a section;
// the flags are used only when it is created. Null means it could not be made.
vexa_section *input_common_section(vexa *input, const char *name, vexa_section_flags flags) {
  vexa_section *s = vexa_find_section_named(input, name);
  if (s == nullptr) s = vexa_add_new_section_flags(input, name, flags);
  return s;
}

// The versioned name of a library symbol, or `name` itself; null on failure (error set).
const char *versioned_name(add_state *st, const char *name, const elf_sym_entry *sym, vexa_section *section,
                           uint16_t version_entry) {
  const unsigned vernum = version_entry & VERSYM_VERSION;
  const bool hidden = (version_entry & VERSYM_HIDDEN) != 0;
  // Versions 0 and 1 name no version, so a visible symbol with either keeps its plain name. So
  // does a visible absolute symbol of any version, unless it is a function.
  if (!hidden && !(vernum > 1 && (!vexa_is_abs_section(section) || is_function_type(st->bed, elf_st_type(sym->st_info)))))
    return name;
  const char *version = nullptr;
  const bool defined = sym->st_shndx != SHN_UNDEF;
  if (defined) {
    // A definition takes its version from the library's own table, where version n sits at n - 1.
    // A hidden symbol with version 0 or 1 gets an empty version text and so ends in a bare @.
    if (vernum > st->fd->verdef_count)
      version = nullptr;
    else if (vernum > 1)
      version = st->fd->verdefs != nullptr ? st->fd->verdefs[vernum - 1].name_text : nullptr;
    else
      version = "";
    if (version == nullptr) {
      _vexa_report_error("%pB: %s: invalid version %u (max %d)", st->input, name, vernum,
                         static_cast<int>(st->fd->verdef_count));
      vexa_set_error(VEXA_E_BAD_VALUE);
      return nullptr;
    }
  } else {
    // An undefined symbol names a version of some other library, so it is looked up by vna_other
    // through the requirements and not by position.
    for (elf_version_requirement *t = st->fd->verrefs; t != nullptr && version == nullptr; t = t->next_requirement)
      for (elf_version_requirement_version *a = t->versions; a != nullptr; a = a->next_version)
        if (a->vna_other == vernum) {
          version = a->name_text;
          break;
        }
    if (version == nullptr) {
      _vexa_report_error("%pB: %s: invalid needed version %d", st->input, name, static_cast<int>(vernum));
      vexa_set_error(VEXA_E_BAD_VALUE);
      return nullptr;
    }
  }
  const size_t name_length = std::strlen(name);
  const size_t version_length = std::strlen(version);
  const bool default_version = !hidden && defined;
  // Room for the marks and the final null byte: the default version of `foo` with `V1` takes 3 + 2
  // + 3 = 8 bytes for `foo@@V1`, and a hidden or undefined one takes 7 for `foo@V1`.
  const size_t total = name_length + version_length + (default_version ? 3 : 2);
  // Taken from the table's own storage because an entry may keep the name as its key; after a
  // rollback it goes away with the arena.
  auto *out = static_cast<char *>(vexa_hash_allocate(&st->info->link_table->table, static_cast<uint32_t>(total)));
  if (out == nullptr) return nullptr;
  char *p = out;
  std::memcpy(p, name, name_length);
  p += name_length;
  *p++ = '@';
  if (default_version) *p++ = '@';
  std::memcpy(p, version, version_length + 1);
  return out;
}

// Tells how well an offset is aligned: 24 gives 3, so the symbol lies on 8 bytes. Only the low 32
// bits are looked at, and when they are zero the result is ~0u, which loses to the section's
// alignment in std::min.
unsigned lowest_set_bit(uint64_t value) {
  const auto low = static_cast<uint32_t>(value);
  if (low == 0) return ~0u;
  unsigned n = 0;
  while ((low & (1u << n)) == 0) ++n;
  return n;
}

// Turns a log2 alignment into bytes for a message. A shift by 32 or more, as for the ~0u of
// lowest_set_bit, would be undefined, so it prints as 0.
unsigned pow2_for_message(unsigned power) { return power < 32 ? 1u << power : 0; }

// Enters one symbol: works out flags, section and versioned name, lets _vexa_elf_merge_symbol
// settle it against the old entry, adds it, then updates the entry reached. `definition` can be
// cleared on the way, and later steps depend on its final value. Returning true may also mean that
// the symbol was skipped.
bool add_one(add_state *st, uint64_t index, const elf_sym_entry *raw, const uint16_t *version_entry) {
  vexa *input = st->input;
  vexa_link_info *info = st->info;
  elf_sym_entry sym = *raw;
  const elf_backend_data *bed = st->bed;

  // 1.
  uint32_t flags = 0;
  uint64_t value = sym.st_value;
  bool common = is_common_symbol(bed, &sym);
  // With common definitions inhibited the symbol is turned into a plain reference, and `common` is
  // cleared so that the later alignment steps leave it alone.
  if (common && info->inhibit_common_definition) {
    sym.st_shndx = SHN_UNDEF;
    common = false;
  }
  // 2. Binding.
  const unsigned bind = elf_st_bind(sym.st_info);
  // Local symbols belong before sh_info. In an unsorted table the whole range is read, so they
  // turn up here and are skipped quietly; otherwise one is reported, which a shared library
  // survives and a relocatable object does not.
  if (bind == STB_LOCAL) {
    if (st->fd->symtab_unsorted) return true;
    const char *table_name = vexa_elf_string_at(input, st->fd->header.e_shstrndx, st->symtab->sh_name);
    _vexa_report_error("%pB: %s local symbol at index %lu (>= sh_info of %lu)", input,
                       table_name != nullptr ? table_name : "", static_cast<unsigned long>(st->external_offset + index),
                       static_cast<unsigned long>(st->external_offset));
    if (st->shared) return true;
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (bind == STB_GLOBAL) {
    // An undefined or common global keeps flags at 0; the section it is entered with tells the two
    // apart.
    if (sym.st_shndx != SHN_UNDEF && !common) flags = SYM_GLOBAL;
  } else if (bind == STB_WEAK) {
    flags = SYM_WEAK;
  } else if (bind == STB_GNU_UNIQUE) {
    flags = SYM_UNIQUE;
  }
  // 3. Section.
  vexa_section *section;
  bool discarded = false;
  if (sym.st_shndx == SHN_UNDEF) {
    section = vexa_und_section;
  } else if (sym.st_shndx == ELF_INDEX_ABS) {
    section = vexa_abs_section;
  } else if (sym.st_shndx == ELF_INDEX_COMMON) {
    section = vexa_com_section;
    // In a common symbol st_value holds the alignment, so the size is what goes in as the value.
    // The alignment is read from st_value again further down.
    value = sym.st_size;
  } else {
    section = vexa_elf_section_by_index(input, sym.st_shndx);
    if (section == nullptr) {
      section = vexa_abs_section;
    } else if (is_discarded_section(section)) {
      // A definition in a discarded section becomes a reference, so another input can still supply
      // the symbol. `discarded` remembers this, and the entry is marked after it has been entered.
      section = vexa_und_section;
      discarded = true;
      sym.st_shndx = SHN_UNDEF;
    } else if ((input->file_flags & (EXEC_P | DYNAMIC)) != 0) {
      // Executables and shared libraries store addresses, while the table keeps offsets into a
      // section: 0x401020 in a section at 0x401000 becomes 0x20.
      value -= section->address;
    }
  }
  // 4. Name.
  const char *name = vexa_elf_string_at(input, st->symtab->sh_link, sym.st_name);
  if (name == nullptr) {
    // The string reader reports a bad offset without an error code; the call must leave one.
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  // 5. Commons of plugin inputs and thread-local commons get sections of their own.
  if (sym.st_shndx == ELF_INDEX_COMMON) {
    if (is_plugin_input(input)) {
      section = input_common_section(input, "COMMON", ALLOC | COMMON_SYMBOLS | GC_KEEP | EXCLUDE);
      if (section == nullptr) return false;
    } else if (elf_st_type(sym.st_info) == STT_TLS && !is_relocatable(info)) {
      section = input_common_section(input, ".tcommon", ALLOC | THREAD_LOCAL | COMMON_SYMBOLS | LINKER_MADE);
      if (section == nullptr) return false;
    }
  }
  // 6.
  if (elf_st_type(sym.st_info) == STT_TLS && section->info_kind == SECTION_INFO_JUST_SYMS) return true;
  // 7.
  vexa_section *const new_section = section;
  bool definition = !vexa_is_und_section(section) && (section->flags & COMMON_SYMBOLS) == 0;
  bool size_change = false;
  bool type_change = bed != nullptr && (bed->feature_bits & ELF_FEATURE_TYPE_CHANGE_OK) != 0;
  bool old_was_weak = false;
  bool version_matches = false;
  uint32_t old_alignment = 0;
  vexa *old_input = nullptr;
  bool keep_existing = false;
  elf_link_entry **slot = &st->fd->sym_hashes[index];

  // 8.
  if (st->table != nullptr) {
    uint16_t version = 0;
    if (st->versions != nullptr) {
      // The version words ran out before the symbols did, so the name cannot be built.
      if (version_entry == nullptr) {
        _vexa_report_error("%pB: not enough version information", input);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      _vexa_elf_read_versym(input, reinterpret_cast<const unsigned char *>(version_entry), &version);
    } else if (info->default_imported_symver) {
      version = static_cast<uint16_t>(st->fd->verdef_count);
    }
    name = versioned_name(st, name, &sym, section, version);
    if (name == nullptr) return false;
    // Definitions from such an input are made hidden by replacing the two visibility bits:
    // protected, 3, becomes hidden, 2. Internal is stricter than hidden and is left alone.
    if (!st->shared && definition && input->export_suppressed && (sym.st_other & 3u) != STV_INTERNAL)
      sym.st_other = static_cast<unsigned char>((sym.st_other & ~3u) | STV_HIDDEN);
    bool drop = false;
    elf_link_entry *named = nullptr;
    if (!_vexa_elf_merge_symbol(input, info, name, &sym, &section, &value, &named, &old_input, &old_was_weak,
                                &old_alignment, &drop, &keep_existing, &type_change, &size_change, &version_matches))
      return false;
    *slot = named;
    // The merge decided that this symbol adds nothing. The slot still gets the entry it named, so
    // the input's symbol index leads somewhere.
    if (drop) return true;
    // The definition already in the table stands, so from here on this symbol counts only as a
    // reference to it.
    if (keep_existing && version_matches) definition = false;
    const unsigned vernum = version & VERSYM_VERSION;
    if (st->fd->verdefs != nullptr && vernum > 1 && definition && vernum <= st->fd->verdef_count)
      elf_link_real_entry(named)->version_info.definition = &st->fd->verdefs[vernum - 1];
  } else {
    *slot = nullptr;
  }

  // 9.
  const bool collect = bed != nullptr && (bed->feature_bits & ELF_FEATURE_COLLECT) != 0;
  vexa_link_hash_entry *entered = *slot != nullptr ? &(*slot)->base : nullptr;
  if (!_vexa_generic_link_add_one_symbol(info, input, name, flags, section, value, nullptr, false, collect, &entered))
    return false;
  if (entered == nullptr) return false;
  elf_link_entry *named = as_elf(entered);
  vexa_link_hash_entry *reached_base = entered;
  {
    uint64_t steps = 0;
    // Goes through indirect and warning entries to the symbol that holds the definition. `named`
    // stays the entry of the name as entered and `h` becomes the one reached; the flag steps below
    // need both. The step limit and the test for self-reference end a chain that closes on itself.
    while ((reached_base->state == LINK_INDIRECT || reached_base->state == LINK_WARNING) && steps++ < (uint64_t{1} << 32)) {
      vexa_link_hash_entry *next =
          reached_base->state == LINK_INDIRECT ? reached_base->u.indirect.target : reached_base->u.warning.real;
      if (next == nullptr || next == reached_base) break;
      reached_base = next;
    }
  }
  elf_link_entry *h = as_elf(reached_base);
  if (st->table != nullptr && discarded) h->output_index = ELF_OUTPUT_INDEX_DISCARDED;
  *slot = h;

  // 10.
  if (st->table != nullptr && st->shared && definition && bind == STB_WEAK &&
      !is_function_type(bed, elf_st_type(sym.st_info)) && h->alias_or_hash.alias == nullptr &&
      st->weak_data_seen.insert(h).second) {
    // Kept in a list of its own rather than threaded through the entries, so that meeting
    // one entry twice cannot tie the list into a ring.
    st->weak_data_list.push_back(h);
  }

  // 11. Common alignment.
  if ((common || (new_section->flags & COMMON_SYMBOLS) != 0) && h->base.state == LINK_COMMON &&
      h->base.u.common.info != nullptr) {
    // A common symbol's st_value is its alignment in bytes, so 16 gives 4 here. The stricter of
    // this and the alignment met earlier is kept.
    const uint32_t align = common ? vexa_ceil_log2(sym.st_value) : new_section->align_log2;
    h->base.u.common.info->align_log2 = align > old_alignment ? align : old_alignment;
  }

  if (st->table == nullptr) return true;

  // 12. Reference flags and whether the symbol becomes dynamic.
  bool make_dynamic = false;
  if (is_plugin_input(input)) {
    // A plugin's stand-in sets no reference flags.
  } else if (!st->shared) {
    // A weak reference sets only the general flag; the strong one is later tested to decide
    // whether an as-needed library is really wanted.
    if (!definition) {
      h->referenced_by_regular = 1;
      if (bind != STB_WEAK) h->strong_regular_reference = 1;
    } else {
      h->defined_by_regular = 1;
      // A regular definition takes over from the library's. The library's interest is kept as a
      // reference, which still makes the symbol dynamic in the test below.
      if (h->defined_by_shared) {
        h->defined_by_shared = 0;
        h->referenced_by_shared = 1;
      }
    }
    if ((h == named || !named->made_local) && (is_shared(info) || h->defined_by_shared || h->referenced_by_shared))
      make_dynamic = true;
  } else {
    if (!definition) {
      h->referenced_by_shared = 1;
      named->referenced_by_shared = 1;
    } else {
      h->defined_by_shared = 1;
      named->defined_by_shared = 1;
    }
    // A library symbol becomes dynamic only if regular code also defines or uses it, or if it is a
    // weak alias whose strong symbol is dynamic already. A name made local is held back when it is
    // not the entry reached.
    if ((h == named || !named->made_local) &&
        (h->defined_by_regular || h->referenced_by_regular ||
         (h->weak_alias && strong_alias_of(h)->dynamic_index != -1)))
      make_dynamic = true;
  }

  if ((definition || (!keep_existing && h->base.state == LINK_COMMON)) &&
      !(named != h && named->version_state == ELF_VERSION_HIDDEN)) {
    if (!_vexa_elf_add_default_version_symbols(input, info, h, name, &sym, section, value, &old_input, &make_dynamic))
      return false;
  }

  // Alignment of a symbol that a common symbol met.
  if ((old_alignment != 0 || common) && h->base.state != LINK_COMMON) {
    VEXA_ASSERT(is_defined_state(&h->base));
    if (is_defined_state(&h->base) && h->base.u.def.section != nullptr) {
      vexa_section *def = h->base.u.def.section;
      const unsigned symbol_align = lowest_set_bit(h->base.u.def.value);
      unsigned normal_align = symbol_align;
      // In a regular object the section's own alignment limits the symbol: offset 24 in a 16-byte
      // aligned section gives min(4, 3) = 3. For a definition in a shared library or a plugin
      // input only the offset is judged.
      if (def->owner != nullptr && !is_shared_input(def->owner) && !is_plugin_input(def->owner))
        normal_align = std::min<unsigned>(def->align_log2, symbol_align);
      // A nonzero old alignment means the table held a common symbol that this one replaced;
      // otherwise the symbol at hand is the common one, and it met an existing definition. The two
      // cases name the inputs in opposite order.
      if (old_alignment != 0) {
        if (normal_align < old_alignment)
          _vexa_report_error("warning: alignment %u of symbol `%s' in %pB is smaller than %u in %pB",
                             pow2_for_message(normal_align), name, input, pow2_for_message(old_alignment), old_input);
      } else {
        const unsigned common_align = vexa_ceil_log2(sym.st_value);
        if (normal_align < common_align) {
          if (old_input == nullptr)
            _vexa_report_error(
                "warning: alignment %u of common symbol `%s' in %pB is greater than the alignment (%u) of its section %pA",
                pow2_for_message(common_align), name, input, pow2_for_message(normal_align), def);
          else
            _vexa_report_error("warning: alignment %u of symbol `%s' in %pB is smaller than %u in %pB",
                               pow2_for_message(normal_align), name, old_input, pow2_for_message(common_align), input);
        }
      }
    }
  }

  // Size.
  if (sym.st_size != 0 && sym.st_shndx != SHN_UNDEF && (definition || h->symbol_size == 0)) {
    if (definition && h->symbol_size != 0 && h->symbol_size != sym.st_size && !size_change)
      _vexa_report_error("warning: size of symbol `%s' changed from %llu in %pB to %llu in %pB", name,
                         static_cast<unsigned long long>(h->symbol_size), old_input,
                         static_cast<unsigned long long>(sym.st_size), input);
    h->symbol_size = sym.st_size;
  }
  // A common symbol has the size the table settled on after merging, which may come from another
  // input than this one.
  if (h->base.state == LINK_COMMON) h->symbol_size = h->base.u.common.size;

  // Type.
  const unsigned symbol_type = elf_st_type(sym.st_info);
  if (symbol_type != STT_NOTYPE && ((definition && bind != STB_WEAK) || (old_was_weak && h->base.state == LINK_COMMON) ||
                                    h->elf_type == STT_NOTYPE)) {
    unsigned type = symbol_type;
    // An indirect function in a library is recorded as a plain function, so meeting it as an
    // ordinary function elsewhere does not count as a change of type.
    if (type == STT_GNU_IFUNC && st->shared) type = STT_FUNC;
    if (h->elf_type != type) {
      if (h->elf_type != STT_NOTYPE && !type_change)
        _vexa_report_error("warning: type of symbol `%s' changed from %d to %d in %pB", name,
                           static_cast<int>(h->elf_type), static_cast<int>(type), input);
      h->elf_type = static_cast<uint8_t>(type);
    }
  }

  _vexa_elf_merge_symbol_visibility(input, h, &sym, section, definition, st->shared);

  // Comes after the default-version step, which may have set make_dynamic through its pointer, so
  // that symbols of debugging sections and plugin inputs stay out in any case.
  if ((definition && (section->flags & DEBUGGING) != 0 && !is_relocatable(info)) || is_plugin_input(input))
    make_dynamic = false;

  if (definition) {
    h->target_bits = sym.st_target_internal;
    h->unique_binding = (flags & SYM_UNIQUE) != 0;
    if (!st->shared) {
      const char *at = std::strchr(name, '@');
      // Only a single @ marks a non-default version: `foo@V1` is collected, while `foo@@V1` has a
      // second @ after the first and is not.
      if (at != nullptr && at[1] != '@') st->non_default_versions.push_back(h);
    }
  }

  if (make_dynamic && h->dynamic_index == -1) {
    if (!vexa_elf_add_dynamic_symbol(info, h)) return false;
    if (h->weak_alias) {
      elf_link_entry *strong = strong_alias_of(h);
      if (strong->dynamic_index == -1 && !vexa_elf_add_dynamic_symbol(info, strong)) return false;
    }
  } else if (h->dynamic_index != -1 &&
             (elf_entry_visibility(h) == STV_INTERNAL || elf_entry_visibility(h) == STV_HIDDEN)) {
    make_local(info, h, true);
    make_dynamic = false;
  }

  // DT_NEEDED on first use.
  if (!st->needed_wanted && version_matches && definition &&
      ((make_dynamic && h->strong_regular_reference && !is_plugin_input(old_input)) ||
       (h->strong_shared_reference && (st->fd->dyn_lib_class & LIB_IF_USED) != 0 &&
        !on_needed_list(st->fd->dt_name, st->table->needed_list, nullptr, 0)))) {
    if (info->callback_table != nullptr && info->callback_table->map_message != nullptr)
      info->callback_table->map_message("%!", st->fd->dt_name, old_input, h->base.root.key);
    // The library was reached only through another library and may not be linked on its own
    // account, so a regular input that depends on it ends the link with an error instead of adding
    // it silently.
    if (old_input != nullptr && (st->fd->dyn_lib_class & LIB_NO_NEEDED) != 0) {
      _vexa_report_error("%pB: undefined reference to symbol '%s'", old_input, name);
      vexa_set_error(VEXA_E_MISSING_DSO);
      return false;
    }
    // Clears the as-needed bit within the low four bits. add_object reads it after the loop, and
    // with the bit gone the library is kept.
    st->fd->dyn_lib_class &= ~LIB_IF_USED & 0xf;
    if (!st->table->dynamic_sections_made && !vexa_elf_make_dynamic_sections(input, info)) return false;
    st->needed_wanted = true;
  }
  return true;
}

// Loads the version tables and the raw version words. An input without a version section succeeds
// and leaves `versions` null, which add_one reads as having no version words.
bool read_versions(add_state *st) {
  elf_file_data *fd = st->fd;
  if (!_vexa_elf_load_version_tables(st->input, st->info->default_imported_symver)) return false;
  if (fd->versym_index == 0) return true;
  const elf_section_header *hdr = &fd->versym_hdr;
  const uint64_t readable = vexa_readable_size(st->input);
  // Written as a subtraction after the size test so that offset plus size cannot wrap: with 1000
  // readable bytes and a size of 200, the largest offset accepted is 800.
  if (hdr->sh_size > readable || hdr->sh_offset > readable - hdr->sh_size) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  st->version_count = hdr->sh_size / 2;
  // The two spare bytes keep the request above zero for an empty section.
  st->versions.reset(static_cast<uint16_t *>(vexa_heap_alloc(hdr->sh_size + 2)));
  if (st->versions == nullptr) return false;
  if (vexa_file_seek(st->input, static_cast<int64_t>(hdr->sh_offset), SEEK_SET) != 0) return false;
  if (hdr->sh_size != 0 &&
      vexa_file_read(st->versions.get(), static_cast<int64_t>(hdr->sh_size), st->input) != static_cast<int64_t>(hdr->sh_size)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  return true;
}

// Step 22: a regular object's symbol defined under a non-default version at the same place as
// the plain name makes references to the plain name resolve to the versioned one.
void resolve_non_default_versions(add_state *st) {
  vexa_link_info *info = st->info;
  for (elf_link_entry *h : st->non_default_versions) {
    const char *name = h->base.root.key;
    const char *at = std::strchr(name, '@');
    if (at == nullptr || !is_defined_state(&h->base)) continue;
    std::string bare(name, static_cast<size_t>(at - name));
    vexa_link_hash_entry *found = vexa_link_find_symbol(info->link_table, bare.c_str(), false, false, false);
    if (found == nullptr) continue;
    elf_link_entry *plain = as_elf(found);
    // Only two names in the same state, section and offset are one definition. A plain `foo`
    // defined elsewhere is left independent of `foo@V1`.
    if (plain == h || plain->base.state != h->base.state || plain->base.u.def.section != h->base.u.def.section ||
        plain->base.u.def.value != h->base.u.def.value)
      continue;
    // Done while the entry still has its own definition; the next lines overwrite that, turning
    // the plain name into a link to the versioned entry.
    make_local(info, plain, true);
    plain->base.state = LINK_INDIRECT;
    std::memset(&plain->base.u, 0, sizeof plain->base.u);
    plain->base.u.indirect.target = &h->base;
    merge_indirect(info, h, plain);
    // The input's slot is moved as well, so its symbol index gives the real entry and not the
    // indirect one, as add_one leaves it for other symbols.
    for (uint64_t i = 0; i < st->external_count; ++i)
      if (st->fd->sym_hashes[i] == plain) {
        st->fd->sym_hashes[i] = h;
        break;
      }
  }
}

// Hands the input's stab sections to the shared stabs merge. `running` is passed along from one
// section to the next, so their order matters. An input without .stabstr has nothing to merge and
// succeeds.
bool merge_stabs(add_state *st) {
  vexa *input = st->input;
  vexa_section *stabstr = vexa_find_section_named(input, ".stabstr");
  if (stabstr == nullptr) return true;
  uint64_t running = 0;
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
    const char *n = s->name;
    if (n == nullptr || std::strncmp(n, ".stab", 5) != 0) continue;
    // Accepts `.stab` and names such as `.stab.1`; `.stabstr` also starts with the prefix but has
    // an `s` in sixth place and is turned away.
    if (!(n[5] == '\0' || (n[5] == '.' && n[6] >= '0' && n[6] <= '9'))) continue;
    if ((s->flags & MERGEABLE) != 0) continue;
    if (s->out_section != nullptr && vexa_is_abs_section(s->out_section)) continue;
    elf_section_data *sd = elf_section_data_of(s);
    if (sd == nullptr) continue;
    if (!_vexa_merge_stab_section(input, &st->table->stabs_merge, s, stabstr, &sd->sec_info, &running)) return false;
    // Marked only when the merge left data for the section, since the kind says what sec_info
    // points at.
    if (sd->sec_info != nullptr) s->info_kind = SECTION_INFO_STABS;
  }
  return true;
}

// The names a library's symbols enter miss the cache in a big table: the
// bucket of each is in a large array, and the entries of its chain lie all
// over memory. The symbols are taken in order, so the buckets of the names of
// a symbol some way ahead are asked for first, and a few symbols later, the
// bucket being there, the first entry of each; by the time the symbol is
// entered, its lookups find what they read in the cache. The hashes worked
// out for that are offered to the lookups while the symbol is entered (each
// name is looked up more than once). Only fetches and hints: what is entered
// and how is left to add_one, and a name guessed wrong costs a fetch.
class bucket_lookahead {
 public:
  bucket_lookahead(const add_state *st, const elf_sym_entry *symbols, const uint16_t *versions)
      : st_(st), symbols_(symbols), versions_(versions) {}
  // Takes back the hints, which lie in ring_ and would otherwise be left pointing into a dead
  // object.
  ~bucket_lookahead() { _vexa_hash_offer_hints(nullptr, 0); }
  bucket_lookahead(const bucket_lookahead &) = delete;
  bucket_lookahead &operator=(const bucket_lookahead &) = delete;

  // Before symbol I is entered.
  void step(uint64_t i) {
    if (st_->table == nullptr) return;
    // The first call works out the symbols up to the far one; each call after it, the far one.
    for (; next_ <= i + 2 * kDistance && next_ < st_->external_count; ++next_) fetch_buckets(next_);
    // This symbol's buckets were asked for eight steps earlier, so reading one now to reach its
    // first entry should not stall. Near the end of the table there is nothing left to fetch.
    if (i + kDistance < st_->external_count) fetch_heads(i + kDistance);
    const names &n = ring_[i % kRing];
    _vexa_hash_offer_hints(n.hints, n.for_symbol == i ? n.count : 0);
  }

 private:
  static constexpr uint64_t kDistance = 8;
  // One slot more than the furthest look ahead. At step i the symbol i + 16 is worked out and
  // lands in the slot of i - 1, which is finished, so the hints of i to i + 16 are all still
  // there.
  static constexpr uint64_t kRing = 2 * kDistance + 1;
  struct names {
    vexa_hash_hint hints[3];
    unsigned count;
    uint64_t for_symbol;
  };

  const vexa_hash_table *table() const { return &st_->table->base.table; }

  // The text of the symbol's name when its string table is already read; null otherwise.
  const char *name_of(const elf_sym_entry *sym) const {
    const elf_file_data *fd = st_->fd;
    const unsigned link = st_->symtab->sh_link;
    if (fd->section_headers == nullptr || link >= fd->section_count) return nullptr;
    const elf_section_header *hdr = fd->section_headers[link];
    if (hdr == nullptr || hdr->contents == nullptr || hdr->sh_size == 0 || sym->st_name >= hdr->sh_size ||
        hdr->contents[hdr->sh_size - 1] != '\0')
      return nullptr;
    return reinterpret_cast<const char *>(hdr->contents) + sym->st_name;
  }

  // The version of a library's definition when it names one of its own; null otherwise.
  const char *version_of(uint64_t j, const elf_sym_entry *sym, bool *hidden) const {
    // versions_ already starts at the first external symbol, while version_count covers the whole
    // table, so the offset is added for the bound but not for the access.
    if (versions_ == nullptr || sym->st_shndx == SHN_UNDEF || st_->external_offset + j >= st_->version_count)
      return nullptr;
    uint16_t version = 0;
    _vexa_elf_read_versym(st_->input, reinterpret_cast<const unsigned char *>(versions_ + j), &version);
    const unsigned vernum = version & VERSYM_VERSION;
    *hidden = (version & VERSYM_HIDDEN) != 0;
    if (vernum <= 1 || vernum > st_->fd->verdef_count || st_->fd->verdefs == nullptr) return nullptr;
    return st_->fd->verdefs[vernum - 1].name_text;
  }

  // Describes a name as up to three pieces without joining them, and finishes the hash from the
  // running state and the total length. The pieces are not copied, so the texts must outlive the
  // hint, and a symbol may add at most three.
  static void add_hint(names *n, const char *name, size_t name_length, const char *mark, const char *version,
                       size_t version_length, uint32_t state, size_t length) {
    vexa_hash_hint &h = n->hints[n->count++];
    h.piece[0] = name;
    h.length[0] = name_length;
    h.piece[1] = mark;
    h.length[1] = mark != nullptr ? std::strlen(mark) : 0;
    h.piece[2] = version;
    h.length[2] = version != nullptr ? version_length : 0;
    h.hash = _vexa_hash_finish(state, length);
  }

  void fetch_buckets(uint64_t j) {
    names &n = ring_[j % kRing];
    n.count = 0;
    n.for_symbol = j;
    const elf_sym_entry *sym = symbols_ + j;
    if (elf_st_bind(sym->st_info) == STB_LOCAL) return;
    const char *name = name_of(sym);
    if (name == nullptr) return;
    size_t length = 0;
    const uint32_t bare = _vexa_hash_take(0, name, &length);
    bool hidden = false;
    const char *version = version_of(j, sym, &hidden);
    if (version == nullptr) {
      add_hint(&n, name, length, nullptr, nullptr, 0, bare, length);
    } else {
      // name@version always; name@@version and the plain name for the default version.
      size_t single_length = length;
      // The hash state of the plain name is carried on for the versioned ones, so the common start
      // is hashed once. For `foo` and `V1` the single form has length 6, which gives a version
      // length of 6 - 3 - 1 = 2, and the default form has length 7.
      const uint32_t at = _vexa_hash_take(bare, "@", &single_length);
      size_t default_length = single_length;
      const uint32_t at_at = _vexa_hash_take(at, "@", &default_length);
      const uint32_t single = _vexa_hash_take(at, version, &single_length);
      const size_t version_length = single_length - length - 1;
      add_hint(&n, name, length, "@", version, version_length, single, single_length);
      if (!hidden) {
        const uint32_t named_default = _vexa_hash_take(at_at, version, &default_length);
        add_hint(&n, name, length, "@@", version, version_length, named_default, default_length);
        add_hint(&n, name, length, nullptr, nullptr, 0, bare, length);
      }
    }
    for (unsigned k = 0; k < n.count; ++k) _vexa_hash_prefetch(table(), n.hints[k].hash, 0);
  }

  void fetch_heads(uint64_t j) {
    const names &n = ring_[j % kRing];
    // The slot may belong to another symbol, whose hashes would be of no use here.
    if (n.for_symbol != j) return;
    for (unsigned k = 0; k < n.count; ++k) _vexa_hash_prefetch(table(), n.hints[k].hash, 1);
  }

  const add_state *st_;
  const elf_sym_entry *symbols_;
  const uint16_t *versions_;
  uint64_t next_ = 0;  // the next symbol to work out
  names ring_[kRing] = {};
};

// Runs the numbered steps for one object or library. Steps that read the library's sections come
// before those are cleared, and the journal is open only around the symbol and relocation loops.
// True can also mean that a library added no symbols, because its name was loaded already or
// nothing used it.
bool add_object(vexa *input, vexa_link_info *info) {
  add_state st{};
  st.input = input;
  st.info = info;
  st.table = elf_link_table_of(info);
  st.bed = backend_for_input(input, info);
  st.fd = elf_tdata(input);
  st.shared = is_shared_input(input);
  if (st.fd == nullptr || st.bed == nullptr || st.bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  elf_file_data *fd = st.fd;

  // 1.
  if (st.shared) {
    // A shared library cannot be part of a relocatable output, and otherwise it needs an ELF table
    // and the output's own target.
    if (is_relocatable(info)) {
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      return false;
    }
    if (st.table == nullptr || info->output_handle == nullptr || info->output_handle->target != input->target) {
      vexa_set_error(VEXA_E_WRONG_FORMAT);
      return false;
    }
  }
  // 2.
  if (info->warn_alternate_em && fd->header.e_machine != st.bed->e_machine_value &&
      ((st.bed->alt_machine_code_1 != 0 && fd->header.e_machine == st.bed->alt_machine_code_1) ||
       (st.bed->alt_machine_code_2 != 0 && fd->header.e_machine == st.bed->alt_machine_code_2)))
    _vexa_report_error("alternate ELF machine code found (%d) in %pB, expecting %d", static_cast<int>(fd->header.e_machine),
                       input, static_cast<int>(st.bed->e_machine_value));
  // 3. Warning sections.
  const bool collect = (st.bed->feature_bits & ELF_FEATURE_COLLECT) != 0;
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
    // The rest of the section name is the symbol to warn about and the contents are the message:
    // `.gnu.warning.gets` holds the text shown for `gets`.
    if (s->name == nullptr || std::strncmp(s->name, ".gnu.warning.", 13) != 0) continue;
    const char *symbol_name = s->name + 13;
    // A symbol that already has a definition does not come from this library, so the library's
    // warning about it is passed over.
    if (st.shared) {
      vexa_link_hash_entry *e = vexa_link_find_symbol(info->link_table, symbol_name, false, false, true);
      if (e != nullptr && is_defined_state(e)) continue;
    }
    const uint64_t size = s->size;
    // The claimed size is checked against what the input can hold before memory is taken for it.
    if (size >= vexa_readable_size(input) + 1) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return false;
    }
    auto *text = static_cast<char *>(vexa_pool_alloc(input, size + 1));
    if (text == nullptr) return false;
    if (size != 0 && !vexa_section_fetch_contents(input, s, text, 0, size)) return false;
    text[size] = '\0';
    if (!_vexa_generic_link_add_one_symbol(info, input, symbol_name, SYM_WARNING, s, 0, text, false, collect, nullptr))
      return false;
    if (info->output_kind == LINK_OUTPUT_PDE || info->output_kind == LINK_OUTPUT_PIE) {
      // The text has been read by now, so the section can be emptied and kept out of the
      // executable. Doing this earlier would lose the message.
      s->size = 0;
      s->flags |= EXCLUDE;
    }
  }
  // 4.
  st.just_symbols = input->first_section != nullptr && input->first_section->info_kind == SECTION_INFO_JUST_SYMS;
  // 5.
  if (!st.shared) {
    if (!st.just_symbols &&
        (is_pic(info) || (!is_relocatable(info) && info->no_interpreter &&
                          (info->export_dynamic || info->dynamic_list_given))) &&
        st.table != nullptr && info->output_handle != nullptr && info->output_handle->target == input->target &&
        !st.table->dynamic_sections_made) {
      if (!vexa_elf_make_dynamic_sections(input, info)) return false;
    }
  } else {
    if (st.just_symbols) VEXA_FATAL();
    st.needed_wanted = (fd->dyn_lib_class & (LIB_IF_USED | LIB_FROM_DT_NEEDED | LIB_NO_NEEDED)) == 0;
    // 6.
    const char *soname = nullptr;
    const char *audit = nullptr;
    // Must come before vexa_clear_sections, after which .dynamic could no longer be found by name.
    if (!read_library_dynamic(input, info, st.table, &soname, &audit)) return false;
    // 7. Sections inside the read-only-after-relocation segment are read-only.
    for (unsigned i = fd->header.e_phnum; i-- > 0 && fd->segment_headers != nullptr;) {
      const elf_segment_header &ph = fd->segment_headers[i];
      if (ph.p_type != PT_GNU_RELRO) continue;
      for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
        if ((s->flags & ALLOC) != 0 && s->address >= ph.p_vaddr && s->size <= ph.p_memsz &&
            s->address - ph.p_vaddr <= ph.p_memsz - s->size)
          s->flags |= READONLY;
      break;
    }
    // 8. No section of a shared library reaches the output.
    vexa_clear_sections(input);
    // 9.
    if (soname != nullptr && soname[0] != '\0')
      fd->dt_name = soname;
    else if (fd->dt_name == nullptr || fd->dt_name[0] == '\0')
      fd->dt_name = input->file_name;
    // 10. Each library is used once.
    for (loaded_entry *l = st.table->loaded_shared_list; l != nullptr; l = l->next) {
      // The name has to be settled first, as two files with the same SONAME are one library here.
      // The later one enters no symbols, and this is not an error.
      const elf_file_data *other = elf_tdata(l->input);
      if (other != nullptr && other->dt_name != nullptr && fd->dt_name != nullptr &&
          std::strcmp(other->dt_name, fd->dt_name) == 0)
        return true;
    }
    // 11.
    if (st.needed_wanted) {
      if (!st.table->dynamic_sections_made && !vexa_elf_make_dynamic_sections(input, info)) return false;
      fd->dt_audit = audit;
    }
  }

  // 12. The symbol table.
  const bool use_dynamic = st.shared && fd->dynsymtab_index != 0;
  st.symtab = use_dynamic ? &fd->dynsymtab_hdr : &fd->symtab_hdr;
  const uint64_t symbol_count = st.bed->s->sizeof_sym != 0 ? st.symtab->sh_size / st.bed->s->sizeof_sym : 0;
  // A sorted table has its locals first, and sh_info is the index after them: 100 symbols with
  // sh_info 40 leave 60 from index 40. An unsorted table is read whole, and add_one skips its
  // locals. An sh_info past the end gives a count of zero and not a wrapped one.
  if (fd->symtab_unsorted) {
    st.external_offset = 0;
    st.external_count = symbol_count;
  } else {
    st.external_offset = st.symtab->sh_info;
    st.external_count = st.external_offset < symbol_count ? symbol_count - st.external_offset : 0;
  }
  heap_ptr<elf_sym_entry> symbols;
  if (st.external_count != 0) {
    symbols.reset(vexa_elf_get_elf_syms(input, st.symtab, st.external_count, st.external_offset, nullptr, nullptr, nullptr));
    if (symbols == nullptr) return false;
    if (fd->sym_hashes == nullptr) {
      fd->sym_hashes = static_cast<elf_link_entry **>(vexa_pool_zalloc(input, st.external_count * sizeof(elf_link_entry *)));
      if (fd->sym_hashes == nullptr) return false;
    }
  }
  // 13.
  if (st.shared && !read_versions(&st)) return false;
  // 14.
  const bool as_needed = st.shared && (fd->dyn_lib_class & LIB_IF_USED) != 0;
  if (as_needed && !save_table(st.table, info, input, st.bed, &st.snapshot)) return false;
  // The way out once the snapshot exists. Without closing the journal the table would keep a
  // pointer to `st`, which dies on return. The entries already made stay, as a failed input is not
  // rolled back.
  const auto fail = [&]() {
    if (st.snapshot.taken) end_journal(st.table, &st.snapshot);
    if (st.snapshot.strings != nullptr) std::free(st.snapshot.strings);
    st.snapshot.strings = nullptr;
    return false;
  };
  // 15.
  const uint16_t *version_cursor = nullptr;
  if (st.versions != nullptr) {
    // The version words run parallel to the symbol table, so they must reach at least the first
    // symbol to be entered.
    if (st.external_offset >= st.version_count) {
      _vexa_report_error("%pB: invalid version offset %lx (max %lx)", input, static_cast<unsigned long>(st.external_offset),
                         static_cast<unsigned long>(st.version_count));
      vexa_set_error(VEXA_E_BAD_VALUE);
      return fail();
    }
    version_cursor = st.versions.get() + st.external_offset;
  }
  // 16.
  if (!is_relocatable(info) && input->slim_lto) _vexa_report_error("%pB: plugin needed to handle lto object", input);
  // 17.
  bucket_lookahead ahead(&st, symbols.get(), version_cursor);
  for (uint64_t i = 0; i < st.external_count; ++i) {
    ahead.step(i);
    const uint16_t *entry = nullptr;
    if (version_cursor != nullptr && st.external_offset + i < st.version_count) entry = version_cursor + i;
    if (!add_one(&st, i, symbols.get() + i, entry)) return fail();
  }
  // 18. References from the relocations of non-plugin objects when a plugin is active.
  if (info->plugin_active && !is_relocatable(info) && !is_plugin_input(input) && !st.just_symbols &&
      st.external_count != 0 && st.table != nullptr) {
    // The symbol index sits above the type in r_info, from bit 32 in 64-bit ELF and from bit 8 in
    // 32-bit: 0x500000002 >> 32 gives symbol 5.
    const unsigned shift = st.bed->s->address_bits == 64 ? 32 : 8;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      if ((s->flags & RELOC) == 0 || s->num_relocs == 0 || (s->flags & EXCLUDE) != 0) continue;
      if ((s->flags & DEBUGGING) != 0 && strips_debugging(info)) continue;
      elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(input, s, nullptr, nullptr, info->keep_memory);
      if (relocs == nullptr) return fail();
      const uint64_t count = uint64_t{s->num_relocs} * st.bed->s->relocs_per_external;
      for (uint64_t r = 0; r < count; ++r) {
        const uint64_t index = relocs[r].r_info >> shift;
        // Leaves out local symbols, which have no slot in sym_hashes, and indexes beyond the
        // table.
        if (index < st.external_offset || index - st.external_offset >= st.external_count) continue;
        elf_link_entry *e = fd->sym_hashes[index - st.external_offset];
        if (e != nullptr) e->base.ref_regular_real = 1;
      }
      elf_section_data *sd = elf_section_data_of(s);
      // The relocations may have been kept in the section data, which then owns them; only an
      // array that was not kept is freed here.
      if (sd == nullptr || sd->relocs != relocs) std::free(relocs);
    }
  }
  // 19.
  symbols.reset();
  st.versions.reset();
  // 20. An as-needed library that nothing used is rolled back.
  if (as_needed && (fd->dyn_lib_class & LIB_IF_USED) != 0) {
    if (!restore_table(st.table, info, input, st.bed, &st.snapshot, st.external_count)) return false;
    return true;
  }
  // 21.
  if (st.snapshot.taken) {
    // The library is kept: the backend is told, then the journal and the saved strings are dropped
    // while the table stays as the load left it.
    bool ok = true;
    tell_as_needed(st.bed, info, input, 2, &ok);
    end_journal(st.table, &st.snapshot);
    if (st.snapshot.strings != nullptr) std::free(st.snapshot.strings);
    st.snapshot.strings = nullptr;
    st.snapshot.taken = false;
    if (!ok) return false;
  }
  // 22.
  if (!is_relocatable(info) && st.table != nullptr) resolve_non_default_versions(&st);
  // 23.
  if (!st.weak_data_list.empty() &&
      !link_weak_aliases(info, fd->sym_hashes, st.external_count, st.weak_data_list, st.bed))
    return false;
  // 24. Stabs of regular objects.
  if (!st.shared && !info->traditional_format && st.table != nullptr && !strips_debugging(info) &&
      (info->output_handle == nullptr || (info->output_handle->file_flags & FILE_TRADITIONAL_FORMAT) == 0)) {
    // Stabs are merged only for regular objects whose debugging data stays in the output and when
    // no traditional format was asked for.
    if (!merge_stabs(&st)) return false;
  }
  // 25.
  if (st.shared) {
    // Only a library that counts as needed joins the loaded list, so a later file with the same
    // name is skipped only if this one was really used.
    if (st.needed_wanted) {
      auto *l = static_cast<loaded_entry *>(vexa_pool_zalloc(input, sizeof(loaded_entry)));
      if (l == nullptr) return false;
      l->input = input;
      l->next = st.table->loaded_shared_list;
      st.table->loaded_shared_list = l;
    } else if ((fd->dyn_lib_class & LIB_FROM_DT_NEEDED) != 0) {
      fd->dyn_lib_class |= LIB_NO_NEEDED;
    }
  }
  return true;
}

}  // namespace

bool elf_link_add_object_symbols(vexa *input, vexa_link_info *info) {
  // The format must have been recognized before the call; anything other than an object or an
  // archive is refused with a wrong-format error and the table is not touched.
  switch (input->format) {
    case VEXA_FORMAT_OBJECT:
      return add_object(input, info);
    case VEXA_FORMAT_ARCHIVE:
      return _vexa_elf_add_archive_members(input, info);
    default:
      vexa_set_error(VEXA_E_WRONG_FORMAT);
      return false;
  }
}
