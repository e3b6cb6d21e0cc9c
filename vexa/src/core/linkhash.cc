// The link hash table: set-up and release, entry constructors, lookups (with --wrap
// handling), traversal, the undefined list, and the link orders of output sections.

#include <vexa/link.h>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Keeps the symbols of a link in a hash table whose entries carry a link state, and ties that
// table to the output handle that owns it. Set-up marks the output and release clears the mark, so
// an output holds one table at a time. Lookups can follow indirect and warning entries to the
// entry behind them, and the wrapped lookup rewrites the name first. The walks pass entries to a
// callback through one shared adapter. The remaining functions maintain the undefined list
// threaded through the entries, chain link orders onto output sections, and answer range queries
// from precomputed layout tables.
constexpr const char kWrapPrefix[] = "__wrap_";
// sizeof counts the terminating null, hence the minus one: the array takes 8 bytes, the prefix is
// 7 characters.
constexpr size_t kWrapPrefixLength = sizeof kWrapPrefix - 1;
constexpr const char kRealPrefix[] = "__real_";
constexpr size_t kRealPrefixLength = sizeof kRealPrefix - 1;

// Asks with create false, so a miss adds nothing; an added name would count as wrapped from then
// on. Callers check that wrapped_names is not null first.
bool is_wrapped(const vexa_link_info *info, const char *name) {
  return vexa_hash_lookup(info->wrapped_names, name, false, false) != nullptr;
}

// The leading character that wrapping looks past: the vector's symbol prefix character or
// the link's own wrap prefix character. 0 when the name starts with neither.
char wrap_lead_char(const vexa *handle, const vexa_link_info *info, const char *name) {
  const char first = name[0];
  if (first == '\0')
    return '\0';
  // The first character is known to be non-zero here, so a symbol_prefix_char of 0 matches
  // nothing.
  if (handle != nullptr && handle->target != nullptr && first == handle->target->symbol_prefix_char)
    return first;
  if (info->wrap_prefix_char != 0 && static_cast<unsigned char>(first) == info->wrap_prefix_char)
    return first;
  return '\0';
}

// Indirect and warning entries lead on to another entry. A malformed input could in
// principle build a ring of them; no chain can be longer than the table has entries.
vexa_link_hash_entry *follow_links(vexa_link_hash_table *table, vexa_link_hash_entry *entry) {
  uint64_t steps = 0;
  const uint64_t limit = uint64_t{table->table.entry_count} + 1;
  // The step count is tested last, so only real hops use it up. On a ring the loop ends at
  // whichever entry the last hop reached, and the result can then still be an indirect or warning
  // entry.
  while (entry != nullptr && (entry->state == LINK_INDIRECT || entry->state == LINK_WARNING) && steps++ < limit) {
    vexa_link_hash_entry *next = entry->state == LINK_INDIRECT ? entry->u.indirect.target : entry->u.warning.real;
    // A link that leads nowhere yields the entry holding it, so a non-null entry never turns into
    // null here.
    if (next == nullptr)
      break;
    entry = next;
  }
  return entry;
}

// Carries the caller's typed callback and its data through the single void pointer of the hash
// walk. It lives on the stack of the walk function, so it is valid only while that walk runs.
struct WalkData {
  bool (*fn)(vexa_link_hash_entry *, void *);
  void *data;
};

// Adapts a hash entry to the link callback. A warning entry is replaced by the real entry behind
// it, one hop only, while an indirect entry is passed as it is. The callback's result goes back to
// the hash walk unchanged.
bool walk_step(vexa_hash_entry *hash_entry, void *data) {
  auto *walk = static_cast<WalkData *>(data);
  auto *entry = reinterpret_cast<vexa_link_hash_entry *>(hash_entry);
  if (entry->state == LINK_WARNING && entry->u.warning.real != nullptr)
    entry = entry->u.warning.real;
  return walk->fn(entry, walk->data);
}

}  // namespace

// Constructors chain from the most derived type down: whoever gets a null block allocates for its
// own size, then passes the block on. A derived constructor must therefore allocate its larger
// size before calling this one, or its extra fields would lie past the end of the block.
vexa_hash_entry *_vexa_link_entry_new(vexa_hash_entry *block, vexa_hash_table *table, const char *name) {
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_link_hash_entry)));
    if (block == nullptr)
      return nullptr;
  }
  block = vexa_hash_default_entry(block, table, name);
  if (block == nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<vexa_link_hash_entry *>(block);
  entry->state = LINK_NEW;
  entry->ref_regular_real = 0;
  entry->ref_dynamic_real = 0;
  entry->linker_defined = 0;
  entry->script_defined = 0;
  entry->elf_bits = 0;
  entry->next_undefined = nullptr;
  // The union is cleared whole, so the pointers that follow_links and walk_step test for null
  // start out null whichever member a later state selects.
  std::memset(&entry->u, 0, sizeof entry->u);
  return block;
}

// Allocates the larger generic entry first, so the base constructor finds a block and only fills
// in its part. The generic fields are set after that call has succeeded.
vexa_hash_entry *_vexa_generic_link_entry_new(vexa_hash_entry *block, vexa_hash_table *table,
                                              const char *name) {
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_link_generic_entry)));
    if (block == nullptr)
      return nullptr;
  }
  block = _vexa_link_entry_new(block, table, name);
  if (block == nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<vexa_link_generic_entry *>(block);
  entry->written = 0;
  entry->symbol = nullptr;
  return block;
}

// Initialises a table the caller has allocated and attaches it to the output. The output must not
// have a table yet. On failure the output is left unmarked and the table memory still belongs to
// the caller.
bool _vexa_link_table_setup(vexa_link_hash_table *table, vexa *output, vexa_hash_new_entry_fn constructor,
                            uint32_t entry_size) {
  VEXA_ASSERT(!output->link_output && output->link_slot.table == nullptr);
  table->table_kind = LINK_TABLE_GENERIC;
  table->undefined_head = nullptr;
  table->undefined_tail = nullptr;
  table->commons_made = 0;
  table->warnings_made = 0;
  if (!vexa_hash_table_init(&table->table, constructor, entry_size))
    return false;
  table->release_table = _vexa_generic_link_table_free;
  // The output is marked only once the hash table exists, so a failed set-up leaves nothing for a
  // release function to find.
  output->link_output = 1;
  output->link_slot.table = table;
  return true;
}

vexa_link_hash_table *_vexa_default_new_link_table(vexa *output) {
  auto *table = static_cast<vexa_link_hash_table *>(vexa_heap_zalloc(sizeof(vexa_link_hash_table)));
  if (table == nullptr)
    return nullptr;
  // The entry size must match the constructor: both name the generic entry here. A failed set-up
  // did not attach the table, so it is freed directly and not through release_table.
  if (!_vexa_link_table_setup(table, output, _vexa_generic_link_entry_new, sizeof(vexa_link_generic_entry))) {
    std::free(table);
    return nullptr;
  }
  return table;
}

void _vexa_generic_link_table_free(vexa *output) {
  VEXA_ASSERT(output->link_output && output->link_slot.table != nullptr);
  if (!output->link_output || output->link_slot.table == nullptr)
    return;
  // The entries go first, since the hash table is embedded in the block freed next. Clearing the
  // mark and the pointer afterwards lets the same output pass the set-up assertion again.
  vexa_link_hash_table *table = output->link_slot.table;
  vexa_hash_table_release(&table->table);
  std::free(table);
  output->link_output = 0;
  output->link_slot.table = nullptr;
}

// Returns null for a null table or name, and also when the lookup yields no entry. With follow
// set, the result can be an entry of a different name, the one at the end of an indirect or
// warning chain.
vexa_link_hash_entry *vexa_link_find_symbol(vexa_link_hash_table *table, const char *name, bool create,
                                            bool copy, bool follow) {
  if (table == nullptr || name == nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<vexa_link_hash_entry *>(vexa_hash_lookup(&table->table, name, create, copy));
  if (follow)
    entry = follow_links(table, entry);
  return entry;
}

// Same contract as the plain lookup, but the caller supplies the hash and nothing is created. The
// hash must be the one the table would compute for this name.
vexa_link_hash_entry *_vexa_link_find_symbol_hashed(vexa_link_hash_table *table, const char *name, uint32_t hash,
                                                    bool follow) {
  if (table == nullptr || name == nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<vexa_link_hash_entry *>(_vexa_hash_find_hashed(&table->table, name, hash));
  if (follow)
    entry = follow_links(table, entry);
  return entry;
}

// With malloc wrapped, "malloc" looks up "__wrap_malloc" and "__real_malloc" looks up "malloc";
// other names are looked up unchanged. A leading prefix character is set aside for the test and
// put back in front, so with '_' as prefix "_malloc" becomes "___wrap_malloc". Null can also mean
// that the buffer could not be allocated.
vexa_link_hash_entry *vexa_link_find_symbol_wrapped(vexa *output, vexa_link_info *info, const char *name,
                                                    bool create, bool copy, bool follow) {
  if (info->wrapped_names == nullptr || name == nullptr)
    return vexa_link_find_symbol(info->link_table, name, create, copy, follow);

  const char lead = wrap_lead_char(output, info, name);
  const char *rest = lead != '\0' ? name + 1 : name;

  const char *target = nullptr;
  char *buffer = nullptr;
  if (is_wrapped(info, rest)) {
    // A reference to X goes to __wrap_X.
    const size_t length = std::strlen(rest);
    // Room for the lead character, the 7 characters of the prefix and the terminating null: 1 + 7
    // + 1 = 9 beyond the name.
    buffer = static_cast<char *>(vexa_heap_alloc(length + 9));
    if (buffer == nullptr)
      return nullptr;
    char *p = buffer;
    if (lead != '\0')
      *p++ = lead;
    std::memcpy(p, kWrapPrefix, kWrapPrefixLength);
    std::memcpy(p + kWrapPrefixLength, rest, length + 1);
    target = buffer;
  } else if (std::strncmp(rest, kRealPrefix, kRealPrefixLength) == 0 && is_wrapped(info, rest + kRealPrefixLength)) {
    // A reference to __real_X goes to X itself.
    const char *real = rest + kRealPrefixLength;
    const size_t length = std::strlen(real);
    buffer = static_cast<char *>(vexa_heap_alloc(length + 2));
    if (buffer == nullptr)
      return nullptr;
    char *p = buffer;
    if (lead != '\0')
      *p++ = lead;
    std::memcpy(p, real, length + 1);
    target = buffer;
  } else {
    return vexa_link_find_symbol(info->link_table, name, create, copy, follow);
  }
  // The redirected name lives in a buffer freed below, so an entry made from it must own a
  // copy of the name whatever the caller asked for; otherwise its key outlives its text.
  vexa_link_hash_entry *entry = vexa_link_find_symbol(info->link_table, target, create, true, follow);
  std::free(buffer);
  return entry;
}

// The reverse mapping: with malloc wrapped, the entry "__wrap_malloc" leads to the entry "malloc".
// An entry that is not such a wrapper comes back unchanged. Nothing is created or followed, so the
// result is null when the plain name has no entry, and callers must allow for that.
vexa_link_hash_entry *vexa_link_find_unwrapped(vexa_link_info *info, vexa *handle, vexa_link_hash_entry *entry) {
  if (info->wrapped_names == nullptr || entry == nullptr)
    return entry;
  const char *name = entry->root.key;
  const char lead = wrap_lead_char(handle, info, name);
  const char *rest = lead != '\0' ? name + 1 : name;
  if (std::strncmp(rest, kWrapPrefix, kWrapPrefixLength) != 0)
    return entry;
  const char *wrapped = rest + kWrapPrefixLength;
  if (!is_wrapped(info, wrapped))
    return entry;
  if (lead == '\0')
    return vexa_link_find_symbol(info->link_table, wrapped, false, false, false);
  // The entry's name may live in memory we must not write (a name entered without a copy),
  // so the prefixed name is built in a buffer of its own.
  const size_t length = std::strlen(wrapped);
  auto *buffer = static_cast<char *>(vexa_heap_alloc(length + 2));
  if (buffer == nullptr)
    return nullptr;
  buffer[0] = lead;
  std::memcpy(buffer + 1, wrapped, length + 1);
  vexa_link_hash_entry *found = vexa_link_find_symbol(info->link_table, buffer, false, false, false);
  std::free(buffer);
  return found;
}

void vexa_link_walk_symbols(vexa_link_hash_table *table, bool (*fn)(vexa_link_hash_entry *entry, void *data),
                            void *data) {
  // The hash walk freezes the bucket array for its duration, so entries the function adds
  // cannot rebuild the table under the walk.
  WalkData walk{fn, data};
  _vexa_hash_walk_kept(&table->table, walk_step, &walk);
}

// Shares walk_step with the other walks, so the callback here too sees the real entry in place of
// a warning.
void vexa_link_walk_live_symbols(vexa_link_hash_table *table, bool (*fn)(vexa_link_hash_entry *entry, void *data),
                                 void *data) {
  WalkData walk{fn, data};
  _vexa_hash_walk_live(&table->table, walk_step, &walk);
}

void vexa_link_walk_settled_symbols(vexa_link_hash_table *table,
                                    bool (*fn)(vexa_link_hash_entry *entry, void *data), void *data) {
  WalkData walk{fn, data};
  _vexa_hash_walk_settled(&table->table, walk_step, &walk);
}

void vexa_link_walk_symbols_local(vexa_link_hash_table *table, bool (*fn)(vexa_link_hash_entry *entry, void *data),
                                  void *data) {
  WalkData walk{fn, data};
  _vexa_hash_walk_kept_local(&table->table, walk_step, &walk);
}

void vexa_link_walk_live_symbols_local(vexa_link_hash_table *table,
                                       bool (*fn)(vexa_link_hash_entry *entry, void *data), void *data) {
  WalkData walk{fn, data};
  _vexa_hash_walk_live_local(&table->table, walk_step, &walk);
}

void vexa_link_append_undefined(vexa_link_hash_table *table, vexa_link_hash_entry *entry) {
  VEXA_ASSERT(entry->next_undefined == nullptr);
  // Appending an entry that is already on the list (or marked as referenced) would tie the
  // list into a ring.
  if (entry->next_undefined != nullptr || entry == table->undefined_tail)
    return;
  // The tail pointer makes appending constant in time and keeps the order in which entries were
  // added.
  if (table->undefined_tail != nullptr)
    table->undefined_tail->next_undefined = entry;
  else
    table->undefined_head = entry;
  table->undefined_tail = entry;
}

// Unlinks entries that are new or weakly undefined and keeps the rest in order. The link variable
// points at the pointer that leads to the current entry, so the head needs no special case: from A
// (new), B, C (weak), the head moves to B, B's next becomes null and B becomes the tail.
void vexa_link_prune_undefined_list(vexa_link_hash_table *table) {
  vexa_link_hash_entry **link = &table->undefined_head;
  vexa_link_hash_entry *last = nullptr;
  while (*link != nullptr) {
    vexa_link_hash_entry *entry = *link;
    vexa_link_hash_entry *next = entry == table->undefined_tail ? nullptr : entry->next_undefined;
    if (entry->state == LINK_NEW || entry->state == LINK_UNDEFINED_WEAK) {
      *link = next;
      // A cleared link is what lets vexa_link_append_undefined accept the entry again later.
      entry->next_undefined = nullptr;
    } else {
      last = entry;
      link = &entry->next_undefined;
    }
  }
  // Stays null when no entry was kept, which matches the empty head.
  table->undefined_tail = last;
}

// The order comes zeroed from the output's pool, so its next is null and it is not freed on its
// own. The caller fills in the kind and contents. On allocation failure the section's chain is
// unchanged.
vexa_link_order *vexa_append_link_order(vexa *output, vexa_section *section) {
  auto *order = static_cast<vexa_link_order *>(vexa_pool_zalloc(output, sizeof(vexa_link_order)));
  if (order == nullptr)
    return nullptr;
  order->order_kind = LINK_ORDER_UNDEFINED;
  if (section->order_last.order != nullptr)
    section->order_last.order->next = order;
  else
    section->order_first.order = order;
  section->order_last.order = order;
  return order;
}

uint32_t vexa_count_reloc_link_orders(const vexa_link_order *first) {
  uint32_t count = 0;
  for (const vexa_link_order *o = first; o != nullptr; o = o->next)
    if (o->order_kind == LINK_ORDER_SECTION_RELOC || o->order_kind == LINK_ORDER_SYMBOL_RELOC)
      ++count;
  return count;
}

// Sums and maximum over the slots from one section to another, in either order and with both ends
// included. Returns false, with out untouched, when a section belongs to another handle, has an
// index outside the tables or has no place. Places count from 1, and 0 means none.
bool vexa_layout_hold_between(const vexa_layout_holds *h, const vexa_section *a, const vexa_section *b,
                              vexa_layout_hold *out) {
  if (h == nullptr || a == nullptr || b == nullptr || a->owner != h->output || b->owner != h->output) return false;
  if (a->list_index >= h->section_count || b->list_index >= h->section_count) return false;
  uint32_t from = h->place[a->list_index];
  uint32_t to = h->place[b->list_index];
  if (from == 0 || to == 0) return false;
  if (from > to) std::swap(from, to);
  // The slots from the inside of the first to the inside of the second: [from - 1, to).
  const uint32_t lo = from - 1;
  const uint32_t hi = to;
  // Prefix sums give the total by one subtraction. For places 5 and 2, the swap gives from 2 and
  // to 5, so lo is 1, hi is 5 and slots 1 to 4 are summed.
  out->extra = h->extra_sum[hi] - h->extra_sum[lo];
  out->fixed = h->fixed_sum[hi] - h->fixed_sum[lo];
  out->align = 0;
  const uint32_t p = h->point_at[lo];
  const uint32_t q = h->point_at[hi];
  // Without a point in the range align stays 0; the test also keeps zero away from __builtin_clz,
  // whose result for it is undefined.
  if (q > p) {
    const uint32_t n = q - p;
    const unsigned k = 31u - static_cast<unsigned>(__builtin_clz(n));
    const uint64_t *row = h->align_table + static_cast<size_t>(k) * h->point_count;
    // Row k holds maxima over runs of 2^k points. Two runs, one from the start and one up to the
    // end, cover the range, and their overlap does not matter to a maximum. For 5 points k is 2:
    // the runs are p to p+3 and q-4 to q-1.
    out->align = std::max(row[p], row[q - (uint32_t{1} << k)]);
  }
  return true;
}
