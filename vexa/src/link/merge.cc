// Section merging: the entries or strings of MERGEABLE input sections are collected per class
// of compatible sections, stored once, and strings that end another string are stored inside
// it. Offsets into the input sections are mapped onto the merged output afterwards, through
// each section's list of where its pieces start.

#include <vexa/link/merge.h>

#include <vexa/arch.h>
#include <vexa/elf/compress.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/reversed-sort.h>
#include <vexa/section.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cinttypes>
#include <cstring>
#include <vector>

namespace {

// Gaps between pieces are written from one buffer of zeros this many bytes long.
constexpr uint64_t kMaxPad = 4096;

inline uint32_t mix(uint32_t h, uint32_t b) {
  h += b + (b << 17);
  return h ^ (h >> 2);
}

bool char_is_zero(const uint8_t *p, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i)
    if (p[i] != 0)
      return false;
  return true;
}

// The hash and length (terminator included) of the piece that starts at text. Strings always
// end inside the contents copy, which carries one zeroed character past the section's bytes.
void measure(const vexa_merge_table *t, const uint8_t *text, uint32_t *hash, uint32_t *length) {
  uint32_t h = 0;
  const uint32_t es = t->entry_size;
  if (t->string_pieces == 0) {
    for (uint32_t i = 0; i < es; ++i)
      h = mix(h, text[i]);
    *hash = h;
    *length = es;
    return;
  }
  uint64_t n = 0;
  if (es == 1) {
    for (const uint8_t *p = text; *p != 0; ++p, ++n)
      h = mix(h, *p);
  } else {
    for (const uint8_t *p = text; !char_is_zero(p, es); p += es, ++n)
      for (uint32_t i = 0; i < es; ++i)
        h = mix(h, p[i]);
  }
  h = mix(h, static_cast<uint32_t>(n));
  *hash = h;
  *length = static_cast<uint32_t>((n + 1) * es);
}

// The piece of the text whose hash and length the measure found (made when
// asked and missing).
vexa_merge_piece *lookup_measured(vexa_merge_table *t, const uint8_t *text, uint32_t alignment, bool create,
                                  bool *made, uint32_t hash, uint32_t length) {
  if (made != nullptr)
    *made = false;
  const uint32_t buckets = t->table.bucket_count;
  if (buckets == 0)
    return nullptr;
  for (vexa_hash_entry *e = t->table.buckets[hash % buckets]; e != nullptr; e = e->chain) {
    auto *p = reinterpret_cast<vexa_merge_piece *>(e);
    if (p->root.hash_value != hash || p->length != length || std::memcmp(p->root.key, text, length) != 0)
      continue;
    if (p->alignment >= alignment)
      return p;
    if (!create)
      return nullptr;
    // A copy that needs more alignment replaces this one, which never matches again.
    p->length = 0;
    p->alignment = 0;
    break;
  }
  if (!create)
    return nullptr;
  auto *p = reinterpret_cast<vexa_merge_piece *>(
      _vexa_hash_add_entry(&t->table, reinterpret_cast<const char *>(text), hash));
  if (p == nullptr)
    return nullptr;
  p->length = length;
  p->alignment = alignment;
  if (made != nullptr)
    *made = true;
  return p;
}

// The piece of the text (made when asked and missing); `measured`, when
// given, takes the text's length as the measure found it.
vexa_merge_piece *lookup(vexa_merge_table *t, const uint8_t *text, uint32_t alignment, bool create, bool *made,
                         uint32_t *measured = nullptr) {
  uint32_t hash = 0, length = 0;
  measure(t, text, &hash, &length);
  if (measured != nullptr)
    *measured = length;
  return lookup_measured(t, text, alignment, create, made, hash, length);
}

bool compatible(const vexa_section *a, const vexa_section *b) {
  constexpr vexa_section_flags kKind = MERGEABLE | STRING_PIECES;
  return (a->flags & kKind) == (b->flags & kKind) && a->entry_size == b->entry_size &&
         a->align_log2 == b->align_log2 && a->out_section == b->out_section;
}

uint64_t round_up(uint64_t value, uint64_t alignment) {
  if (alignment <= 1)
    return value;
  return (value + alignment - 1) / alignment * alignment;
}

// Lays out the stored pieces in list order: each owner's pieces one after the other.
vexa_merge_section_info *lay_out(vexa_merge_table *t) {
  vexa_merge_section_info *last = nullptr;
  for (vexa_merge_piece *p = t->first_piece; p != nullptr; p = p->next_piece) {
    if (p->alignment == 0)
      continue;
    vexa_merge_section_info *owner = p->owner_info;
    if (owner->first_owned == nullptr) {
      owner->first_owned = p;
      owner->section->size = 0;
    }
    const uint64_t offset = round_up(owner->section->size, p->alignment);
    p->u.offset = offset;
    owner->section->size = offset + p->length;
    last = owner;
  }
  return last;
}

void clear_slots(vexa_merge_section_info *first) {
  for (vexa_merge_section_info *i = first; i != nullptr; i = i->next_info)
    if (i->info_slot != nullptr)
      *i->info_slot = nullptr;
}

int compare_tails(const vexa_merge_piece *a, const vexa_merge_piece *b) {
  const auto *s = reinterpret_cast<const uint8_t *>(a->root.key) + a->length;
  const auto *u = reinterpret_cast<const uint8_t *>(b->root.key) + b->length;
  const uint32_t common = std::min(a->length, b->length);
  for (uint32_t i = 0; i < common; ++i) {
    --s;
    --u;
    if (*s != *u)
      return static_cast<int>(*s) - static_cast<int>(*u);
  }
  return a->length < b->length ? -1 : a->length > b->length ? 1 : 0;
}

// Puts the pieces in the order of _vexa_compare_reversed, or with by_remainder
// (every piece of one alignment) of _vexa_compare_reversed_aligned: by the
// remainder of the length over the alignment, then by tails. The radix sort
// reads each byte about once where a comparison sort walked the endings the
// strings share at every comparison (tables of numbers in text, which end
// alike by the thousand). False when there was no memory for it, the pieces
// then as they were.
bool sort_by_tails(std::vector<vexa_merge_piece *> &pieces, bool by_remainder) {
  const size_t n = pieces.size();
  // A key names its piece by its place in `pieces`, in 32 bits.
  if (n > UINT32_MAX)
    return false;
  auto *keys = static_cast<vexa_reversed_key *>(std::malloc(std::max<size_t>(n, 1) * sizeof(vexa_reversed_key)));
  if (keys == nullptr)
    return false;
  for (size_t i = 0; i < n; ++i) {
    const vexa_merge_piece *p = pieces[i];
    keys[i] = {reinterpret_cast<const unsigned char *>(p->root.key), 0, p->length, static_cast<uint32_t>(i)};
  }
  auto piece_of = [&pieces](const vexa_reversed_key &k) { return pieces[k.tag]; };
  auto remainder = [&](const vexa_reversed_key &k) {
    const vexa_merge_piece *p = piece_of(k);
    return p->length % (p->alignment != 0 ? p->alignment : 1);
  };
  bool ok = true;
  if (!by_remainder) {
    ok = _vexa_sort_reversed(keys, n);
  } else {
    // The keys' own word holds the remainder until each run of one
    // remainder is sorted by tails.
    for (size_t i = 0; i < n; ++i)
      keys[i].word = remainder(keys[i]);
    std::sort(keys, keys + n, [](const vexa_reversed_key &a, const vexa_reversed_key &b) { return a.word < b.word; });
    for (size_t low = 0; low < n && ok;) {
      size_t high = low + 1;
      while (high < n && keys[high].word == keys[low].word)
        ++high;
      ok = _vexa_sort_reversed(keys + low, high - low);
      low = high;
    }
  }
  if (ok) {
    // Each key's word, the sort's no longer, holds its piece while `pieces`
    // is rewritten in the keys' order.
    for (size_t i = 0; i < n; ++i)
      keys[i].word = reinterpret_cast<uintptr_t>(piece_of(keys[i]));
    for (size_t i = 0; i < n; ++i)
      pieces[i] = reinterpret_cast<vexa_merge_piece *>(keys[i].word);
  }
  std::free(keys);
  return ok;
}

}  // namespace

vexa_hash_entry *_vexa_merge_piece_new(vexa_hash_entry *block, vexa_hash_table *table, const char *text) {
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_merge_piece)));
    if (block == nullptr)
      return nullptr;
  }
  block = vexa_hash_default_entry(block, table, text);
  if (block == nullptr)
    return nullptr;
  auto *p = reinterpret_cast<vexa_merge_piece *>(block);
  p->alignment = 0;
  p->u.offset = 0;
  p->owner_info = nullptr;
  p->next_piece = nullptr;
  return block;
}

vexa_merge_piece *_vexa_merge_table_lookup(vexa_merge_table *table, const char *text, uint32_t alignment,
                                           bool create) {
  return lookup(table, reinterpret_cast<const uint8_t *>(text), alignment, create, nullptr);
}

int _vexa_compare_reversed(const void *a, const void *b) {
  return compare_tails(*static_cast<vexa_merge_piece *const *>(a), *static_cast<vexa_merge_piece *const *>(b));
}

int _vexa_compare_reversed_aligned(const void *a, const void *b) {
  const auto *p = *static_cast<vexa_merge_piece *const *>(a);
  const auto *q = *static_cast<vexa_merge_piece *const *>(b);
  const uint32_t alignment = p->alignment != 0 ? p->alignment : 1;
  const uint32_t pm = p->length % alignment, qm = q->length % alignment;
  if (pm != qm)
    return pm < qm ? -1 : 1;
  return compare_tails(p, q);
}

bool _vexa_add_merge_section(vexa *handle, vexa_merge_group **groups, vexa_section *section, void **info_slot) {
  if ((handle->file_flags & DYNAMIC) != 0 || (section->flags & MERGEABLE) == 0)
    VEXA_FATAL();
  const uint32_t es = section->entry_size;
  if (section->size == 0 || (section->flags & EXCLUDE) != 0 || es == 0 || section->size % es != 0 ||
      (section->flags & RELOC) != 0)
    return true;
  const uint64_t power = uint64_t{section->align_log2} * vexa_section_octets_per_byte(handle, section);
  if (power > 31)
    return true;
  const uint64_t a = uint64_t{1} << power;
  if (es < a) {
    if ((es & (es - 1)) != 0 || (section->flags & STRING_PIECES) == 0)
      return true;
  } else if (es > a) {
    if (es % a != 0)
      return true;
  }

  vexa_merge_group *group = nullptr;
  for (vexa_merge_group *g = *groups; g != nullptr; g = g->next_group)
    if (g->ring_tail != nullptr && compatible(g->ring_tail->section, section)) {
      group = g;
      break;
    }
  if (group == nullptr) {
    group = static_cast<vexa_merge_group *>(vexa_pool_zalloc(handle, sizeof(vexa_merge_group)));
    if (group == nullptr) {
      *info_slot = nullptr;
      return false;
    }
    group->next_group = *groups;
    *groups = group;
    auto *t = static_cast<vexa_merge_table *>(vexa_heap_zalloc(sizeof(vexa_merge_table)));
    if (t == nullptr || !vexa_hash_table_init_with_size(&t->table, _vexa_merge_piece_new, sizeof(vexa_merge_piece),
                                                        MERGE_TABLE_BUCKETS)) {
      std::free(t);
      *info_slot = nullptr;
      return false;
    }
    t->entry_size = es;
    t->string_pieces = (section->flags & STRING_PIECES) != 0 ? 1 : 0;
    group->piece_table = t;
  }
  if (group->piece_table == nullptr) {
    *info_slot = nullptr;
    return false;
  }

  const bool strings = (section->flags & STRING_PIECES) != 0;
  const uint64_t copy_size = section->size + (strings ? es : 0);
  auto *info = static_cast<vexa_merge_section_info *>(vexa_pool_zalloc(handle, sizeof(vexa_merge_section_info)));
  auto *contents = static_cast<uint8_t *>(vexa_pool_zalloc(handle, copy_size));
  if (info == nullptr || contents == nullptr) {
    *info_slot = nullptr;
    return false;
  }
  info->section = section;
  info->info_slot = info_slot;
  info->piece_table = group->piece_table;
  info->contents = contents;
  info->contents_size = copy_size;
  section->raw_size = section->size;
  // The whole contents as the link sees them: a compressed debug section comes out inflated.
  uint8_t *filled = contents;
  if (!vexa_get_full_section_contents(handle, section, &filled)) {
    if (section->compression_state != 0) {
      const vexa_error_code code = vexa_last_error();
      _vexa_report_error("%pB: unable to get decompressed section %pA", handle, section);
      vexa_set_error(code);
    }
    *info_slot = nullptr;
    return false;
  }
  // Room for the starts of the pieces the merge will find: one per entry, or for strings
  // at most one per terminator and one unterminated at the end. Taken here, beside the
  // copy, where the input's pool is being filled anyway.
  uint64_t room = section->size / es;
  if (strings && es == 1) {
    room = 1 + static_cast<uint64_t>(std::count(contents, contents + section->size, uint8_t{0}));
  } else if (strings) {
    room = 1;
    for (uint64_t o = 0; o + es <= section->size; o += es)
      if (char_is_zero(contents + o, es))
        ++room;
  }
  info->starts = room < (uint64_t{1} << 31) / sizeof(vexa_merge_start)
                     ? static_cast<vexa_merge_start *>(vexa_pool_alloc(handle, room * sizeof(vexa_merge_start)))
                     : nullptr;
  info->start_room = info->starts != nullptr ? room : 0;
  if (group->ring_tail == nullptr) {
    info->next_info = info;
  } else {
    info->next_info = group->ring_tail->next_info;
    group->ring_tail->next_info = info;
  }
  group->ring_tail = info;
  *info_slot = info;
  return true;
}

bool _vexa_finish_section_merging(vexa *output, vexa_link_info *, vexa_merge_group *groups,
                                  vexa_merge_remove_fn remove) {
  for (vexa_merge_group *g = groups; g != nullptr; g = g->next_group) {
    if (g->ring_tail == nullptr || g->piece_table == nullptr)
      continue;
    // Open the ring at its first registered member.
    vexa_merge_section_info *first = g->ring_tail->next_info;
    g->ring_tail->next_info = nullptr;
    g->ring_tail = first;
    vexa_merge_table *t = g->piece_table;
    const uint32_t es = t->entry_size;
    uint64_t G = 1;
    // The bytes of the class, so that the table can be sized once from what
    // the first large section held instead of growing step by step (each step
    // walks every piece again, and the old bucket arrays stay in the arena).
    uint64_t class_bytes = 0, bytes_seen = 0;
    bool sized = false;
    for (vexa_merge_section_info *info = first; info != nullptr; info = info->next_info)
      if ((info->section->flags & EXCLUDE) == 0)
        class_bytes += info->section->size;

    for (vexa_merge_section_info *info = first; info != nullptr; info = info->next_info) {
      vexa_section *s = info->section;
      if ((s->flags & EXCLUDE) != 0) {
        if (info->info_slot != nullptr)
          *info->info_slot = nullptr;
        if (remove != nullptr)
          remove(output, s);
        continue;
      }
      const uint64_t S = uint64_t{1} << std::min<uint32_t>(s->align_log2, 31);
      const uint64_t size = s->size;
      auto record = [&](vexa_merge_piece *p, bool made) {
        if (p == nullptr)
          return false;
        if (made) {
          p->owner_info = info;
          if (t->last_piece != nullptr)
            t->last_piece->next_piece = p;
          else
            t->first_piece = p;
          t->last_piece = p;
          ++t->piece_count;
        }
        return true;
      };
      info->start_count = 0;
      // A start past the room (none: the room counts every terminator) leaves the section's
      // lookups to the search by text.
      auto note_start = [&](uint64_t start, vexa_merge_piece *p) {
        if (info->start_count < info->start_room)
          info->starts[info->start_count] = {start, p};
        ++info->start_count;
      };
      bool ok = true;
      if (t->string_pieces == 0) {
        for (uint64_t o = 0; o + es <= size && ok; o += es) {
          // The lookup sets `made`, so it runs before `made` is read: the two cannot share one
          // call's arguments, whose order of evaluation is unspecified.
          bool made = false;
          vexa_merge_piece *p = lookup(t, info->contents + o, 1, true, &made);
          ok = record(p, made);
          note_start(o, p);
        }
      } else {
        // Where the pieces lie follows from the bytes alone, not from what the lookups
        // find: the walk measures pieces some way ahead of the lookups, and asks for
        // their buckets and then the buckets' first entries, so that the reads of a
        // table far larger than the caches overlap instead of waiting one by one.
        struct pending {
          const uint8_t *at;
          uint32_t alignment, hash, length;
        };
        constexpr unsigned kAhead = 16, kEntryAhead = 8, kTextAhead = 4;
        pending ring[kAhead];
        unsigned queued = 0, next_out = 0;
        bool empty_recorded = false;
        uint64_t pos = 0;
        // The next piece of the walk into `out`; false past the section's end.
        auto walk = [&](pending &out) {
          while (pos < size) {
            const uint8_t *at = info->contents + pos;
            if (pos != 0 && char_is_zero(at, es)) {
              // Padding between strings: one empty string at an aligned place stands for it.
              const bool stands = !empty_recorded && pos % S == 0;
              pos += es;
              if (!stands)
                continue;
              out = {at, static_cast<uint32_t>(S), 0, 0};
              measure(t, at, &out.hash, &out.length);
              empty_recorded = true;
              return true;
            }
            uint64_t alignment = S;
            if (pos != 0)
              alignment = std::min<uint64_t>(S, pos & (~pos + 1));
            out = {at, static_cast<uint32_t>(alignment), 0, 0};
            measure(t, at, &out.hash, &out.length);
            if (char_is_zero(at, es))
              empty_recorded = true;
            // The measure went over this very text, so the piece ends inside the copy.
            pos += out.length;
            return true;
          }
          return false;
        };
        auto fill = [&]() {
          while (queued < kAhead) {
            pending &slot = ring[(next_out + queued) % kAhead];
            if (!walk(slot))
              break;
            _vexa_hash_prefetch(&t->table, slot.hash, 0);
            ++queued;
          }
        };
        fill();
        while (queued != 0 && ok) {
          if (queued > kEntryAhead)
            _vexa_hash_prefetch(&t->table, ring[(next_out + kEntryAhead) % kAhead].hash, 1);
          if (queued > kTextAhead && t->table.bucket_count != 0) {
            // The text of the bucket's first piece, which a piece met before is compared with.
            const vexa_hash_entry *e = t->table.buckets[ring[(next_out + kTextAhead) % kAhead].hash % t->table.bucket_count];
            if (e != nullptr)
              __builtin_prefetch(e->key);
          }
          const pending piece = ring[next_out];
          next_out = (next_out + 1) % kAhead;
          --queued;
          bool made = false;
          vexa_merge_piece *p = lookup_measured(t, piece.at, piece.alignment, true, &made, piece.hash, piece.length);
          ok = record(p, made);
          note_start(static_cast<uint64_t>(piece.at - info->contents), p);
          fill();
        }
      }
      if (!ok) {
        clear_slots(first);
        return false;
      }
      if (info->start_count > info->start_room) {
        info->starts = nullptr;
        info->start_count = 0;
      }
      if (G != 0)
        G = (size / vexa_section_octets_per_byte(s->owner, s)) % S == 0 ? S : 0;
      bytes_seen += size;
      constexpr uint64_t kSample = uint64_t{1} << 16;
      if (!sized && bytes_seen >= kSample && class_bytes > bytes_seen) {
        // Pieces met again in later sections make this an estimate from above.
        sized = true;
        const double per_byte = static_cast<double>(t->piece_count) / static_cast<double>(bytes_seen);
        vexa_hash_table_reserve(&t->table, static_cast<uint64_t>(per_byte * static_cast<double>(class_bytes)));
      }
    }

    vexa_merge_section_info *last_owner = nullptr;
    if (t->string_pieces == 0) {
      last_owner = lay_out(t);
    } else {
      std::vector<vexa_merge_piece *> pieces;
      try {
        for (vexa_merge_piece *p = t->first_piece; p != nullptr; p = p->next_piece)
          if (p->alignment != 0)
            pieces.push_back(p);
      } catch (const std::bad_alloc &) {
        vexa_set_error(VEXA_E_NO_MEMORY);
        return false;
      }
      t->piece_count = pieces.size();
      bool mixed = false;
      for (vexa_merge_piece *p : pieces) {
        p->length -= es;
        if (p->alignment != pieces.front()->alignment)
          mixed = true;
      }
      if (!pieces.empty()) {
        const bool by_remainder = !(mixed || pieces.front()->alignment <= es);
        if (!sort_by_tails(pieces, by_remainder)) {
          if (!by_remainder)
            std::sort(pieces.begin(), pieces.end(), [](const vexa_merge_piece *a, const vexa_merge_piece *b) {
              return _vexa_compare_reversed(&a, &b) < 0;
            });
          else
            std::sort(pieces.begin(), pieces.end(), [](const vexa_merge_piece *a, const vexa_merge_piece *b) {
              return _vexa_compare_reversed_aligned(&a, &b) < 0;
            });
        }
        for (vexa_merge_piece *p : pieces)
          p->length += es;
        vexa_merge_piece *c = pieces.back();
        for (size_t i = pieces.size() - 1; i-- > 0;) {
          vexa_merge_piece *p = pieces[i];
          if (c->alignment >= p->alignment && p->length < c->length &&
              (c->length - p->length) % p->alignment == 0 &&
              std::memcmp(c->root.key + (c->length - p->length), p->root.key, p->length) == 0) {
            p->alignment = 0;
            p->u.container = c;
          } else {
            c = p;
          }
        }
      }
      last_owner = lay_out(t);
      vexa_merge_piece **link = &t->first_piece;
      vexa_merge_piece *previous = nullptr;
      while (*link != nullptr) {
        vexa_merge_piece *p = *link;
        if (p->alignment != 0) {
          previous = p;
          link = &p->next_piece;
          continue;
        }
        *link = p->next_piece;
        p->next_piece = nullptr;
        if (p->length != 0 && p->u.container != nullptr) {
          vexa_merge_piece *c = p->u.container;
          p->owner_info = c->owner_info;
          p->alignment = c->alignment;
          p->u.offset = c->u.offset + c->length - p->length;
        }
      }
      t->last_piece = previous;
    }
    if (G != 0 && last_owner != nullptr)
      last_owner->section->size = round_up(last_owner->section->size, G);
    for (vexa_merge_section_info *info = first; info != nullptr; info = info->next_info)
      if (info->first_owned == nullptr)
        info->section->flags |= EXCLUDE | GC_KEEP;
  }
  return true;
}

uint64_t _vexa_merged_section_offset(vexa *, vexa_section **section, void *data, uint64_t offset) {
  auto *info = static_cast<vexa_merge_section_info *>(data);
  if (info == nullptr)
    return offset;
  vexa_section *s = *section;
  if (offset >= s->raw_size) {
    if (offset > s->raw_size)
      _vexa_report_error("%pB: access beyond end of merged section (%" PRId64 ")", s->owner, static_cast<int64_t>(offset));
    return info->first_owned != nullptr ? s->size : 0;
  }
  vexa_merge_table *t = info->piece_table;
  const uint32_t es = t->entry_size;
  if (info->starts != nullptr) {
    // The piece the walk met at the offset's start: the piece of its text, unless a copy
    // that needs more alignment took its place (its length then 0), or the offset lies in
    // the padding between strings; both are left to the search by text below.
    const vexa_merge_start *e = nullptr;
    if (t->string_pieces == 0) {
      if (offset / es < info->start_count)
        e = &info->starts[offset / es];
    } else {
      const vexa_merge_start *begin = info->starts, *end = begin + info->start_count;
      const vexa_merge_start *after = std::upper_bound(
          begin, end, offset, [](uint64_t o, const vexa_merge_start &m) { return o < m.start; });
      if (after != begin)
        e = after - 1;
    }
    if (e != nullptr && e->piece != nullptr && e->piece->length != 0 && offset - e->start < e->piece->length &&
        e->piece->owner_info != nullptr) {
      *section = e->piece->owner_info->section;
      return e->piece->u.offset + (offset - e->start);
    }
  }
  const uint8_t *base = info->contents;
  uint64_t p = offset;
  if (t->string_pieces == 0) {
    p = offset - offset % es;
  } else if (es == 1) {
    while (p > 0 && base[p - 1] != 0)
      --p;
  } else {
    p = offset - offset % es;
    while (p >= es && !char_is_zero(base + p - es, es))
      p -= es;
  }
  vexa_merge_piece *piece = lookup(t, base + p, 0, false, nullptr);
  if (piece != nullptr && piece->owner_info != nullptr) {
    *section = piece->owner_info->section;
    return piece->u.offset + (offset - p);
  }
  // An offset that falls in no piece: the section's contents are not what was merged (an
  // input that could not be read or decompressed, or that changed during the link). Named
  // as an error, which fails the link, and answered unchanged.
  if (t->string_pieces == 0 || base[p] != 0 || t->first_piece == nullptr ||
      t->first_piece->owner_info == nullptr) {
    _vexa_report_error("%pB(%pA): error: offset %#llx of a merged section lies in no piece of its contents", s->owner,
                       s, static_cast<unsigned long long>(offset));
    return offset;
  }
  vexa_merge_piece *f = t->first_piece;
  *section = f->owner_info->section;
  return f->u.offset + f->length + offset - uint64_t{es} * (offset / es + 1);
}

bool _vexa_write_merged_section(vexa *output, vexa_section *s, void *data) {
  auto *info = static_cast<vexa_merge_section_info *>(data);
  if (info == nullptr)
    return false;
  if (info->first_owned == nullptr)
    return true;
  vexa_section *o = s->out_section;
  if (o == nullptr)
    return false;

  uint8_t *into = nullptr;
  if (vexa_is_elf(output) && o->format_section_data != nullptr &&
      static_cast<elf_section_data *>(o->format_section_data)->this_hdr.sh_offset == ~uint64_t{0}) {
    elf_section_data *esd = static_cast<elf_section_data *>(o->format_section_data);
    if ((o->flags & ELF_COMPRESS_ON_WRITE) == 0 || esd->this_hdr.contents == nullptr)
      VEXA_FATAL();
    into = static_cast<uint8_t *>(esd->this_hdr.contents) + s->offset_in_output;
  } else if (vexa_file_seek(output, o->file_position + static_cast<int64_t>(s->offset_in_output), SEEK_SET) != 0) {
    return false;
  }

  // The gaps are written from zeros that are never written: no block to clear per section,
  // and none sized by the section's alignment.
  static const uint8_t pad[kMaxPad] = {};

  uint64_t written = 0;
  auto put = [&](const uint8_t *bytes, uint64_t count) {
    if (count == 0)
      return true;
    if (into != nullptr) {
      std::memcpy(into + written, bytes, count);
    } else if (vexa_file_write(bytes, static_cast<int64_t>(count), output) != static_cast<int64_t>(count)) {
      return false;
    }
    written += count;
    return true;
  };
  // A gap wider than the pad buffer is written in buffer-sized pieces.
  auto zeros = [&](uint64_t count) {
    while (count > 0) {
      const uint64_t n = std::min(count, kMaxPad);
      if (!put(pad, n))
        return false;
      count -= n;
    }
    return true;
  };
  bool ok = true;
  for (vexa_merge_piece *p = info->first_owned; p != nullptr && p->owner_info == info && ok; p = p->next_piece) {
    if (p->u.offset > written)
      ok = zeros(p->u.offset - written);
    if (ok)
      ok = put(reinterpret_cast<const uint8_t *>(p->root.key), p->length);
  }
  if (ok && s->size > written)
    ok = zeros(s->size - written);
  return ok;
}

void _vexa_merge_groups_release(vexa_merge_group *groups) {
  for (vexa_merge_group *g = groups; g != nullptr; g = g->next_group) {
    if (g->piece_table != nullptr) {
      vexa_hash_table_release(&g->piece_table->table);
      std::free(g->piece_table);
      g->piece_table = nullptr;
    }
  }
}
