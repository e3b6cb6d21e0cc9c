// Sections: creation by name (same-named sections included), hashed lookup,
// iteration, sizes and contents.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vexa/archive/archive.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

// Keeps a handle's sections in two structures at once: a linked list in creation order and a hash
// table by name, where each section sits inside its table entry. Creation goes from a lookup that
// may make the entry, through the target's hook, to the end of the list. Same-named sections are
// chained behind the first, whose last_twin marks where their run ends, so code that inserts or
// unlinks entries must keep that pointer right. Contents move through the target's read and write
// functions after range checks, and the first successful store sets output_begun, which closes
// section creation and resizing.
uint32_t _vexa_section_id_counter = 16;

namespace {

// Declared ahead because the two tables point at each other: each standard section holds the
// address of its symbol, and each symbol the address of its section.
extern vexa_symbol standard_symbols[4];

}  // namespace

// Designated initialisers name only what differs from zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
vexa_section vexa_standard_sections[4] = {
    {.name = "*COM*", .seq_id = 0, .flags = COMMON_SYMBOLS, .gc_kept = 1,
     .out_section = &vexa_standard_sections[0], .own_symbol = &standard_symbols[0],
     .symbol_slot = &vexa_standard_sections[0].own_symbol},
    {.name = "*UND*", .seq_id = 1, .gc_kept = 1, .out_section = &vexa_standard_sections[1],
     .own_symbol = &standard_symbols[1], .symbol_slot = &vexa_standard_sections[1].own_symbol},
    {.name = "*ABS*", .seq_id = 2, .gc_kept = 1, .out_section = &vexa_standard_sections[2],
     .own_symbol = &standard_symbols[2], .symbol_slot = &vexa_standard_sections[2].own_symbol},
    {.name = "*IND*", .seq_id = 3, .gc_kept = 1, .out_section = &vexa_standard_sections[3],
     .own_symbol = &standard_symbols[3], .symbol_slot = &vexa_standard_sections[3].own_symbol},
};

namespace {

vexa_symbol standard_symbols[4] = {
    {.name = "*COM*", .flags = SYM_SECTION, .section = &vexa_standard_sections[0]},
    {.name = "*UND*", .flags = SYM_SECTION, .section = &vexa_standard_sections[1]},
    {.name = "*ABS*", .flags = SYM_SECTION, .section = &vexa_standard_sections[2]},
    {.name = "*IND*", .flags = SYM_SECTION, .section = &vexa_standard_sections[3]},
};
#pragma GCC diagnostic pop

// Works only for a section embedded in a table entry. The standard sections are plain array
// elements with a null owner, so callers test owner first; for those the subtraction would give an
// address that is no entry.
vexa_section_entry *entry_of(vexa_section *section) {
  return reinterpret_cast<vexa_section_entry *>(reinterpret_cast<char *>(section) -
                                                offsetof(vexa_section_entry, section));
}

// The cast relies on the hash head being the first member of vexa_section_entry.
vexa_section *section_of(vexa_hash_entry *entry) {
  return &reinterpret_cast<vexa_section_entry *>(entry)->section;
}

// A null last_twin means the entry has no twins chained as its run, so the entry is its own last.
// The lookup receives this function so that it can step from the start of a run to its end.
vexa_hash_entry *run_last(vexa_hash_entry *entry) {
  vexa_hash_entry *last = reinterpret_cast<vexa_section_entry *>(entry)->last_twin;
  return last != nullptr ? last : entry;
}

vexa_section_entry *lookup_entry(vexa *handle, const char *name, bool create) {
  return reinterpret_cast<vexa_section_entry *>(
      _vexa_hash_lookup_runs(&handle->section_index, name, create, run_last));
}

// Before ENTRY leaves its chain: the run it begins passes to the twin behind
// it, and the run it ends, if any, ends at the twin before it.
void leave_run(vexa_hash_table *table, vexa_section_entry *entry) {
  // Only the first entry of a run of two or more has last_twin set, so the chain link behind it is
  // not null here. With A, C, B chained and A leaving, C takes over B as its end; with just A and
  // B, B is left alone and its last_twin becomes null.
  if (entry->last_twin != nullptr) {
    auto *next = reinterpret_cast<vexa_section_entry *>(entry->head.chain);
    next->last_twin = entry->last_twin == &next->head ? nullptr : entry->last_twin;
    entry->last_twin = nullptr;
    return;
  }
  if (table->bucket_count == 0) return;
  vexa_section_entry *head = nullptr;
  vexa_hash_entry *before = nullptr;
  // An entry that starts no run may still end one, and nothing in it points back to the first, so
  // the bucket is walked from its start. The bucket comes from the stored hash, which must
  // therefore still be the one the entry was chained under.
  for (vexa_hash_entry *e = table->buckets[entry->head.hash_value % table->bucket_count];
       e != nullptr && e != &entry->head; before = e, e = e->chain) {
    auto *se = reinterpret_cast<vexa_section_entry *>(e);
    // head is the run still open at this point of the walk. Once the previous entry was that run's
    // last, the current one lies outside it and head is dropped.
    if (se->last_twin != nullptr) head = se;
    else if (head != nullptr && head->last_twin == before) head = nullptr;
  }
  // Only the loss of the last twin needs a change. In A, C, B with A ending at B, removing B makes
  // C the end, while removing C alters nothing. If A directly precedes the leaving entry, A is
  // single again and gets null.
  if (head != nullptr && head->last_twin == &entry->head)
    head->last_twin = before == &head->head ? nullptr : before;
}

// The entry after `entry` in its chain with the same name, or null.
vexa_hash_entry *next_same_name(vexa_hash_entry *entry) {
  // Walks the whole rest of the chain instead of stopping at last_twin, so equal names that are
  // not adjacent are found too. Comparing hashes first spares most string comparisons.
  for (vexa_hash_entry *e = entry->chain; e != nullptr; e = e->chain) {
    if (e->hash_value == entry->hash_value && std::strcmp(e->key, entry->key) == 0) return e;
  }
  return nullptr;
}

vexa_section *standard_section_named(const char *name) {
  for (vexa_section &s : vexa_standard_sections) {
    if (std::strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

// A handle without a target accepts any section.
bool run_new_section_hook(vexa *handle, vexa_section *section) {
  return handle->target == nullptr || handle->target->on_new_section(handle, section);
}

// Numbers the section and appends it to the handle's list.
vexa_section *section_init(vexa *handle, vexa_section *section) {
  // The hook runs with number, index and owner already filled in, but before the counters move and
  // the list is linked. A refusal thus uses up no id and leaves no gap in list_index. The id
  // counter is shared by all handles, while list_index starts from zero in each.
  section->seq_id = _vexa_section_id_counter;
  section->list_index = handle->num_sections;
  section->owner = handle;
  if (!run_new_section_hook(handle, section)) return nullptr;
  ++_vexa_section_id_counter;
  ++handle->num_sections;
  section->next_section = nullptr;
  section->prev_section = handle->last_section;
  if (handle->last_section != nullptr) handle->last_section->next_section = section;
  else handle->first_section = section;
  handle->last_section = section;
  return section;
}

// The bytes a reader may reach in a section.
uint64_t contents_limit(const vexa *handle, const vexa_section *section) {
  // A handle not opened for writing may reach raw_size bytes when that is set. With raw_size 0x40
  // and size 0x30, reading 0x10 bytes at 0x30 passes there, but on a write-only handle the limit
  // is 0x30 and the same range is refused.
  if (handle->direction != VEXA_DIR_WRITE && section->raw_size != 0) return section->raw_size;
  return section->size;
}

bool range_outside(uint64_t offset, uint64_t count, uint64_t limit) {
  // Offset and count are each tested alone because their sum can wrap: offset 2^64-1 with count 2
  // adds up to 1, which would pass a limit of 16 if only the sum were compared. An empty range
  // exactly at the limit is inside.
  return offset > limit || count > limit || offset + count > limit;
}

}  // namespace

vexa_hash_entry *_vexa_section_entry_new(vexa_hash_entry *block, vexa_hash_table *table,
                                         const char *) {
  // A block passed in is used as it is; only a null one is allocated from the table. The key, hash
  // and chain are left for whoever links the entry.
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_section_entry)));
    if (block == nullptr) return nullptr;
  }
  // Zeroing leaves section.name null, and the creating functions depend on that: after a lookup
  // with create set, a null name means the entry was just made, any other that the section already
  // existed.
  std::memset(&reinterpret_cast<vexa_section_entry *>(block)->section, 0, sizeof(vexa_section));
  reinterpret_cast<vexa_section_entry *>(block)->last_twin = nullptr;
  return block;
}

bool vexa_section_name_hash(const vexa_section *section, uint32_t *hash) {
  // A section with an owner lives in an entry of its owner's table (as renaming assumes).
  // Every entry's key is the name its section was made or renamed with; a name set
  // directly since is another text: only when the key is the name's own text is the
  // entry's hash that of the name.
  if (section == nullptr || section->owner == nullptr || section->name == nullptr ||
      !section->owner->section_index.word_hash)
    return false;
  const vexa_hash_entry &head =
      reinterpret_cast<const vexa_section_entry *>(reinterpret_cast<const char *>(section) -
                                                   offsetof(vexa_section_entry, section))
          ->head;
  // Compares addresses, not text, so an equal string stored elsewhere also answers false. On
  // false, *hash is not written and the caller has to compute the hash itself.
  if (head.key != section->name) return false;
  *hash = head.hash_value;
  return true;
}

vexa_section *vexa_find_section_named(vexa *handle, const char *name) {
  vexa_section_entry *entry = lookup_entry(handle, name, false);
  return entry != nullptr ? &entry->section : nullptr;
}

vexa_section *vexa_find_next_section_named(vexa *handle, vexa_section *section) {
  // First the later entries of the section's own table, then the inputs linked after handle. A
  // null handle limits the search to the section's own file. Standard sections have no entry and
  // go straight to the inputs.
  if (section->owner != nullptr) {
    vexa_hash_entry *next = next_same_name(&entry_of(section)->head);
    if (next != nullptr) return section_of(next);
  }
  if (handle != nullptr) {
    for (vexa *h = handle->link_slot.next_input; h != nullptr; h = h->link_slot.next_input) {
      vexa_section *found = vexa_find_section_named(h, section->name);
      if (found != nullptr) return found;
    }
  }
  return nullptr;
}

vexa_section *vexa_find_linker_created_section(vexa *handle, const char *name) {
  vexa_section_entry *first = lookup_entry(handle, name, false);
  // An ordinary section of the same name may come first, so the flag is tested on each same-named
  // entry, not just on the one the lookup returns.
  for (vexa_hash_entry *e = first != nullptr ? &first->head : nullptr; e != nullptr;
       e = next_same_name(e)) {
    if ((section_of(e)->flags & LINKER_MADE) != 0) return section_of(e);
  }
  return nullptr;
}

vexa_section *vexa_find_section_named_if(vexa *handle, const char *name,
                                         bool (*pred)(vexa *, vexa_section *, void *),
                                         void *data) {
  vexa_section_entry *first = lookup_entry(handle, name, false);
  for (vexa_hash_entry *e = first != nullptr ? &first->head : nullptr; e != nullptr;
       e = next_same_name(e)) {
    if (pred(handle, section_of(e), data)) return section_of(e);
  }
  return nullptr;
}

vexa_section *vexa_find_section_if(vexa *handle, bool (*pred)(vexa *, vexa_section *, void *),
                                   void *data) {
  for (vexa_section *s = handle->first_section; s != nullptr; s = s->next_section) {
    if (pred(handle, s, data)) return s;
  }
  return nullptr;
}

char *vexa_get_unique_section_name(vexa *handle, const char *templ, int *counter) {
  size_t length = std::strlen(templ);
  // Eight extra bytes hold the dot, up to six digits and the terminator, which is why the loop
  // aborts beyond 999999. The caller owns the returned buffer.
  char *name = static_cast<char *>(vexa_heap_alloc(length + 8));
  if (name == nullptr) return nullptr;
  int n = counter != nullptr ? *counter : 1;
  for (;;) {
    if (n > 999999 || n < 0) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_get_unique_section_name");
    std::snprintf(name, length + 8, "%s.%d", templ, n++);
    // The lookup does not create an entry, so the name is not reserved: two calls without a
    // counter give the same name until a section is made with it.
    if (lookup_entry(handle, name, false) == nullptr) break;
  }
  // Stores the number after the one used. Starting from 1 with ".text.1" taken, the result is
  // ".text.2" and the counter becomes 3, so the next call does not retry the earlier numbers.
  if (counter != nullptr) *counter = n;
  return name;
}

vexa_section *vexa_obtain_section(vexa *handle, const char *name) {
  if (handle->output_begun) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  // Standard names are answered from the shared table before the handle's own is consulted, so
  // asking for one here makes no entry in it.
  if (vexa_section *standard = standard_section_named(name)) {
    // The format may still refuse the name, but what its hook hangs on the
    // section lives in this handle's pool: the shared section, which outlives
    // every handle, keeps its own symbol and data.
    vexa_section saved = *standard;
    bool accepted = run_new_section_hook(handle, standard);
    standard->own_symbol = saved.own_symbol;
    standard->symbol_slot = saved.symbol_slot;
    standard->format_section_data = saved.format_section_data;
    standard->owner = saved.owner;
    standard->seq_id = saved.seq_id;
    standard->list_index = saved.list_index;
    return accepted ? standard : nullptr;
  }
  vexa_section_entry *entry = lookup_entry(handle, name, true);
  if (entry == nullptr) return nullptr;
  if (entry->section.name != nullptr) return &entry->section;
  // The pointer is stored, not the text, so the caller's string must live as long as the section
  // carries this name.
  entry->section.name = name;
  return section_init(handle, &entry->section);
}

vexa_section *vexa_add_new_section_flags(vexa *handle, const char *name,
                                         vexa_section_flags flags) {
  if (handle == nullptr || name == nullptr || handle->output_begun) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  if (standard_section_named(name) != nullptr) return nullptr;
  vexa_section_entry *entry = lookup_entry(handle, name, true);
  // Unlike vexa_obtain_section, an existing name is a failure here, and this function sets no
  // error for it. A caller that gets null cannot take the last error as the reason.
  if (entry == nullptr || entry->section.name != nullptr) return nullptr;
  entry->section.name = name;
  entry->section.flags = flags;
  // Raised before the hook is asked, so the mark stays on the handle even if the section is then
  // refused.
  if ((flags & MERGEABLE) != 0) handle->mergeable_seen = 1;
  return section_init(handle, &entry->section);
}

vexa_section *vexa_add_new_section(vexa *handle, const char *name) {
  return vexa_add_new_section_flags(handle, name, 0);
}

namespace {

// The new section of NAME at ENTRY, which the lookup of NAME just found or made: ENTRY
// itself when it was made, else a twin chained right behind it.
vexa_section *add_duplicate_at(vexa *handle, vexa_section_entry *entry, const char *name,
                               vexa_section_flags flags) {
  if (entry->section.name != nullptr) {
    // A second entry with the same key, chained right behind the first, so
    // that name lookups keep finding the first section. Its key is its own
    // section's name, the same text as the first's: the key then stays the
    // text of its section's name, whose hash the entry holds, and lives as
    // long as that section whatever becomes of the first.
    vexa_hash_table *table = &handle->section_index;
    // Built through the table's constructor because a lookup would just return the entry that
    // exists. Key, hash and chain therefore have to be filled in by hand, with the hash copied
    // from the first since the text is equal.
    auto *twin = reinterpret_cast<vexa_section_entry *>(table->new_entry(nullptr, table, name));
    if (twin == nullptr) return nullptr;
    twin->head.key = name;
    twin->head.hash_value = entry->head.hash_value;
    twin->head.chain = entry->head.chain;
    entry->head.chain = &twin->head;
    // Set only for the first duplicate, since later ones are inserted ahead of it. Adding B and
    // then C to A gives the chain A, C, B with B still the end, so searches by name meet A, then
    // the newest duplicate, then the older ones.
    if (entry->last_twin == nullptr) entry->last_twin = &twin->head;
    entry = twin;
  }
  entry->section.flags = flags;
  entry->section.name = name;
  if ((flags & MERGEABLE) != 0) handle->mergeable_seen = 1;
  return section_init(handle, &entry->section);
}

}  // namespace

vexa_section *vexa_add_duplicate_section_flags(vexa *handle, const char *name,
                                               vexa_section_flags flags) {
  if (handle->output_begun) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  vexa_section_entry *entry = lookup_entry(handle, name, true);
  if (entry == nullptr) return nullptr;
  return add_duplicate_at(handle, entry, name, flags);
}

vexa_section *vexa_find_or_add_linker_created_section(vexa *handle, const char *name,
                                                      vexa_section_flags flags, bool *made) {
  *made = false;
  // Once output has begun nothing can be added, but a section that already exists is still
  // returned; the error is set only when there is none.
  if (handle->output_begun) {
    vexa_section *found = vexa_find_linker_created_section(handle, name);
    if (found == nullptr) vexa_set_error(VEXA_E_INVALID_OPERATION);
    return found;
  }
  // One lookup that makes the entry when the name is new, where the search and the
  // addition each looked the name up.
  vexa_section_entry *entry = lookup_entry(handle, name, true);
  if (entry == nullptr) return nullptr;
  if (entry->section.name != nullptr) {
    for (vexa_hash_entry *e = &entry->head; e != nullptr; e = next_same_name(e))
      if ((section_of(e)->flags & LINKER_MADE) != 0) return section_of(e);
  }
  *made = true;
  // *made is already true at this point, so a null result can come with it set: test the pointer
  // first.
  return add_duplicate_at(handle, entry, name, flags);
}

vexa_section *vexa_add_duplicate_section(vexa *handle, const char *name) {
  return vexa_add_duplicate_section_flags(handle, name, 0);
}

bool vexa_section_assign_flags(vexa_section *section, vexa_section_flags flags) {
  section->flags = flags;
  // The handle's mark is only raised here; taking MERGEABLE off a section does not lower it.
  if ((flags & MERGEABLE) != 0 && section->owner != nullptr) section->owner->mergeable_seen = 1;
  return true;
}

void vexa_section_rename(vexa_section *section, const char *name) {
  if (section->owner == nullptr) {
    section->name = name;
    return;
  }
  section->name = name;
  // Must come before vexa_hash_rename, because it finds the old bucket through the entry's present
  // hash and reads its present chain link. Otherwise last_twin of the old run could keep pointing
  // at an entry that has moved to another chain.
  leave_run(&section->owner->section_index, entry_of(section));
  vexa_hash_rename(&section->owner->section_index, name, &entry_of(section)->head);
}

bool vexa_section_resize(vexa_section *section, uint64_t size) {
  // A null owner marks the shared standard sections, whose size must not change on behalf of one
  // handle.
  if (section->owner == nullptr || section->owner->output_begun) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  section->size = size;
  return true;
}

void vexa_map_over_sections(vexa *handle, void (*fn)(vexa *, vexa_section *, void *),
                            void *data) {
  uint32_t calls = 0;
  // The next link is read after fn returns, so a section that fn appends is visited as well, and
  // the call count still matches num_sections at the end.
  for (vexa_section *s = handle->first_section; s != nullptr; s = s->next_section, ++calls)
    fn(handle, s, data);
  if (calls != handle->num_sections) _vexa_fatal_abort(__FILE__, __LINE__, "vexa_map_over_sections");
}

void vexa_clear_sections(vexa *handle) {
  handle->first_section = nullptr;
  handle->last_section = nullptr;
  handle->num_sections = 0;
  vexa_hash_table *table = &handle->section_index;
  // Only the bucket pointers are cleared; the entries are not freed here. The global id counter is
  // not reset either, so sections created afterwards get new ids, while list_index starts again
  // from zero.
  if (table->buckets != nullptr)
    std::memset(table->buckets, 0, sizeof(vexa_hash_entry *) * table->bucket_count);
  table->entry_count = 0;
}

bool vexa_section_fetch_contents(vexa *handle, vexa_section *section, void *buffer,
                                 uint64_t offset, uint64_t count) {
  // Comes before the range check: such a section reads as zeros for any offset and count.
  if ((section->flags & CONSTRUCTOR) != 0) {
    if (count != 0) std::memset(buffer, 0, count);
    return true;
  }
  if (range_outside(offset, count, contents_limit(handle, section))) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (count == 0) return true;
  if ((section->flags & CONTENTS) == 0) {
    std::memset(buffer, 0, count);
    return true;
  }
  if ((section->flags & MEMORY_CONTENTS) != 0) {
    if (section->contents == nullptr) {
      // Dropping the flag changes the next fetch: it goes to the target's reader instead of
      // stopping here again.
      section->flags &= ~MEMORY_CONTENTS;
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      return false;
    }
    std::memmove(buffer, section->contents + offset, count);
    return true;
  }
  return handle->target->read_section_bytes(handle, section, buffer, offset, count);
}

bool vexa_section_store_contents(vexa *handle, vexa_section *section, const void *data,
                                 uint64_t offset, uint64_t count) {
  if ((section->flags & CONTENTS) == 0) {
    vexa_set_error(VEXA_E_NO_CONTENTS);
    return false;
  }
  // Bounded by size alone, never raw_size, unlike reads.
  if (range_outside(offset, count, section->size)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (!vexa_is_writable(handle)) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  // When the caller passes the section's own buffer at the right offset, the bytes are already in
  // place. Otherwise the memory copy is updated before the target writes, so it holds the new
  // bytes even if that write fails.
  if (section->contents != nullptr && data != section->contents + offset && count != 0)
    std::memmove(section->contents + offset, data, count);
  if (!handle->target->write_section_bytes(handle, section, data, offset, count)) return false;
  // Set only after the target has accepted the write, so a failed first store still leaves
  // sections free to be added and resized.
  handle->output_begun = 1;
  return true;
}

bool _vexa_section_symbol_setup(vexa *handle, vexa_section *section) {
  vexa_symbol *symbol = handle->target->new_symbol(handle);
  if (symbol == nullptr) return false;
  symbol->name = section->name;
  symbol->value = 0;
  symbol->section = section;
  symbol->flags = SYM_SECTION;
  section->own_symbol = symbol;
  // The slot points into the section itself, so a bytewise copy of the section would still refer
  // to the first one's own_symbol.
  section->symbol_slot = &section->own_symbol;
  return true;
}

bool _vexa_default_read_section_bytes(vexa *handle, vexa_section *section, void *buffer,
                                      uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  if (section->compression_state != 0) {
    _vexa_report_error("%pB: unable to get decompressed section %pA", handle, section);
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  uint64_t limit = contents_limit(handle, section);
  // The first comparison catches a sum that wraps past 2^64, the second a range beyond the
  // readable size.
  if (offset + count < offset || offset + count > limit) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  uint64_t start = static_cast<uint64_t>(section->file_position) + offset;
  // A member stored inside an archive must not be read past its own data, where other bytes of the
  // archive follow. With data_size 0x200, a section at 0x1f0 and a count of 0x20, the end is 0x210
  // and the read fails as truncated. Members of a thin archive are separate files, so this bound
  // is not applied to them.
  if (handle->member_info != nullptr && handle->container != nullptr &&
      !handle->container->thin_archive) {
    uint64_t end = start + count;
    // Bytes the member's headers place past its end are missing from it: it was cut short.
    if (end < start || end > handle->member_info->data_size) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return false;
    }
  }
  if (vexa_file_seek(handle, static_cast<int64_t>(start), SEEK_SET) != 0) return false;
  // A short read counts as failure, though part of the buffer may have been filled by then.
  return vexa_file_read(buffer, static_cast<int64_t>(count), handle) ==
         static_cast<int64_t>(count);
}

bool _vexa_default_write_section_bytes(vexa *handle, vexa_section *section, const void *data,
                                       uint64_t offset, uint64_t count) {
  if (count == 0) return true;
  // No range check here: vexa_section_store_contents has compared the range with the section's
  // size before calling the target, and a direct caller must do the same.
  uint64_t start = static_cast<uint64_t>(section->file_position) + offset;
  if (vexa_file_seek(handle, static_cast<int64_t>(start), SEEK_SET) != 0) return false;
  return vexa_file_write(data, static_cast<int64_t>(count), handle) ==
         static_cast<int64_t>(count);
}

bool _vexa_generic_get_section_contents_in_window(vexa *, vexa_section *, void *, uint64_t,
                                                  uint64_t) {
  _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_generic_get_section_contents_in_window");
}

void *_vexa_section_refusal(void) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return nullptr;
}
