// Relocations kept in an ELF output: once .symtab is complete the relocations against
// global symbols get their symbol indexes, and every output relocation section is sorted
// by offset. The one combined dynamic relocation section is sorted too: relative
// relocations first, then grouped by symbol, PLT relocations last.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <vexa/byte-order.h>
#include <vexa/elf/elf-out.h>

#include "elf-final-internal.h"

using namespace elf_final;

namespace {

uint64_t offset_le32(const uint8_t *p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
}
uint64_t offset_be32(const uint8_t *p) {
  return uint64_t{p[3]} | uint64_t{p[2]} << 8 | uint64_t{p[1]} << 16 | uint64_t{p[0]} << 24;
}
uint64_t offset_le64(const uint8_t *p) { return offset_le32(p) | offset_le32(p + 4) << 32; }
uint64_t offset_be64(const uint8_t *p) { return offset_be32(p + 4) | offset_be32(p) << 32; }

constexpr uint64_t kMoveBuffer = 96 * 1024;

// Stable sort of whole entries by offset, for inputs whose disorder would make the
// run insertion move the sorted part over and over.
bool stable_sort_entries(uint8_t *base, uint64_t count, uint64_t size, elf_offset_reader read) {
  std::vector<uint64_t> order(count);
  for (uint64_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return read(base + a * size) < read(base + b * size); });
  auto *copy = static_cast<uint8_t *>(vexa_heap_alloc(count * size));
  if (copy == nullptr) return false;
  for (uint64_t i = 0; i < count; ++i) std::memcpy(copy + i * size, base + order[i] * size, size);
  std::memcpy(base, copy, count * size);
  std::free(copy);
  return true;
}

bool sort_by_offset(uint8_t *base, uint64_t count, uint64_t size, elf_offset_reader read) {
  uint8_t *const end = base + count * size;
  // Most sections come out in order already: one pass finds that and leaves them as they
  // are (the search for the lowest entry below, then the walk that finds nothing out of
  // place, were two passes over a table larger than the caches). Up to the first entry
  // out of order, the rest is done as before.
  {
    uint64_t previous = read(base);
    uint8_t *p = base + size;
    for (; p < end; p += size) {
      const uint64_t offset = read(p);
      if (offset < previous) break;
      previous = offset;
    }
    if (p >= end) return true;
  }
  // The sentinel: the first entry with the lowest offset goes to the front.
  uint8_t *lowest = base;
  for (uint8_t *p = base + size; p < end; p += size)
    if (read(p) < read(lowest)) lowest = p;
  if (lowest != base) {
    uint8_t saved[24];
    std::memcpy(saved, lowest, size);
    std::memmove(base + size, base, static_cast<size_t>(lowest - base));
    std::memcpy(base, saved, size);
  }

  uint8_t *buffer = nullptr;
  // Bytes the moves may cost before the rest is sorted at once.
  uint64_t budget = 16 * count * size + 4 * kMoveBuffer;
  for (uint8_t *p = base + 2 * size; p < end; p += size) {
    const uint64_t offset = read(p);
    if (read(p - size) <= offset) continue;
    // The insertion point: after the last entry of the sorted part whose offset is not
    // above p's (the part before p is sorted, so a binary search finds it).
    uint64_t lo = 0, hi = static_cast<uint64_t>(p - base) / size;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (read(base + mid * size) <= offset)
        lo = mid + 1;
      else
        hi = mid;
    }
    uint8_t *loc = base + lo * size;
    const uint64_t sortlen = static_cast<uint64_t>(p - loc);
    const uint64_t limit = read(loc);
    uint64_t runlen = size;
    uint64_t run_last = offset;
    while (p + runlen < end && (sortlen <= kMoveBuffer || runlen + size <= kMoveBuffer)) {
      const uint64_t next = read(p + runlen);
      // The run keeps the part before loc ordered and is ordered itself.
      if (next >= limit || next < run_last) break;
      run_last = next;
      runlen += size;
    }
    const uint64_t cost = sortlen + runlen;
    if (cost > budget) {
      std::free(buffer);
      return stable_sort_entries(base, count, size, read);
    }
    budget -= cost;
    if (buffer == nullptr) {
      buffer = static_cast<uint8_t *>(vexa_heap_alloc(kMoveBuffer));
      if (buffer == nullptr) return false;
    }
    if (runlen < sortlen) {
      std::memcpy(buffer, p, runlen);
      std::memmove(loc + runlen, loc, sortlen);
      std::memcpy(loc, buffer, runlen);
    } else {
      std::memcpy(buffer, loc, sortlen);
      std::memmove(loc, p, runlen);
      std::memcpy(loc + runlen, buffer, sortlen);
    }
    p += runlen - size;
  }
  std::free(buffer);
  return true;
}

uint64_t symbol_mask(const elf_backend_data *bed) {
  return bed->s->address_bits == 64 ? ~uint64_t{0xffffffff} : ~uint64_t{0xff};
}

constexpr int kClassRelative = 1;
constexpr int kClassPlt = 4;

}  // namespace

const elf_offset_reader _vexa_elf_offset_readers[4] = {offset_le32, offset_be32, offset_le64, offset_be64};

relocatable_set_state *elf_final::relocatable_state_of(elf_link_output_context *context, const elf_reloc_set *set) {
  if (set->out_index == 0) return nullptr;
  try {
    if (context->relocatable_sets == nullptr) context->relocatable_sets = new elf_relocatable_sets;
    return &context->relocatable_sets->states[set->out_index];
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

const relocatable_set_state *elf_final::relocatable_state_found(const elf_link_output_context *context,
                                                                const elf_reloc_set *set) {
  const elf_relocatable_sets *sets = context->relocatable_sets;
  if (sets == nullptr || set->out_index == 0 || !relocatable_set_tracked(set)) return nullptr;
  auto found = sets->states.find(set->out_index);
  return found != sets->states.end() ? &found->second : nullptr;
}

relocatable_set_state *elf_final::lent_state_of(elf_link_output_context *context, const elf_reloc_set *set) {
  elf_relocatable_sets *sets = context->relocatable_sets;
  if (sets == nullptr || set->out_index == 0 || set->hdr == nullptr || set->hdr->contents != nullptr ||
      !relocatable_set_tracked(set))
    return nullptr;
  auto found = sets->states.find(set->out_index);
  return found != sets->states.end() && found->second.lent ? &found->second : nullptr;
}

bool elf_final::gather_lent_table(vexa *output, elf_reloc_set *set, relocatable_set_state *state) {
  if (!state->lent) return true;
  elf_section_header *hdr = set->hdr;
  const uint64_t capacity = hdr->sh_size / sizeof(elf_reloc_entry);
  auto *table = static_cast<unsigned char *>(vexa_pool_zalloc(output, hdr->sh_size));
  if (table == nullptr && hdr->sh_size != 0) return false;
  if (set->hashes == nullptr && capacity != 0) {
    set->hashes = static_cast<elf_link_entry **>(vexa_heap_zalloc(capacity * sizeof(elf_link_entry *)));
    if (set->hashes == nullptr) return false;
  }
  // The slots the table has from now on hold the globals its records named so far, and
  // those records their index 0 again, as the walk leaves them in a table of its own.
  uint64_t first = 0;
  for (const relocatable_set_state::lent_part &part : state->parts) {
    auto *records = reinterpret_cast<elf_reloc_entry *>(table) + first;
    std::memcpy(records, part.records, part.count * sizeof(elf_reloc_entry));
    for (uint64_t j = 0; j < part.count; ++j) {
      const uint64_t i = first + j;
      if (i / 64 >= state->global_bits.size() || (state->global_bits[i / 64] >> (i % 64) & 1) == 0) continue;
      set->hashes[i] = follow(part.globals[(records[j].r_info >> 32) - part.first_global]);
      records[j].r_info &= 0xffffffffu;
    }
    first += part.count;
  }
  hdr->contents = table;
  state->lent = false;
  std::vector<relocatable_set_state::lent_part>().swap(state->parts);
  return true;
}

bool elf_final::gather_lent_tables_of(elf_link_output_context *context, vexa_section *out) {
  if (context->relocatable_sets == nullptr || out == nullptr || out->format_section_data == nullptr) return true;
  elf_section_data *esdo = elf_section_data_of(out);
  for (elf_reloc_set *set : {&esdo->rel, &esdo->rela})
    if (relocatable_set_state *state = lent_state_of(context, set); state != nullptr)
      if (!gather_lent_table(context->output, set, state)) return false;
  return true;
}

void elf_final::release_relocatable_sets(elf_link_output_context *context) {
  delete context->relocatable_sets;
  context->relocatable_sets = nullptr;
}

bool elf_link_adjust_relocs(vexa *output, vexa_section *section, elf_reloc_set *set, bool sort, vexa_link_info *info) {
  return adjust_relocs_known(output, section, set, sort, info, nullptr);
}

bool elf_final::adjust_relocs_known(vexa *output, vexa_section *section, elf_reloc_set *set, bool sort,
                                    vexa_link_info *info, const relocatable_set_state *known) {
  const elf_backend_data *bed = elf_backend_of(output);
  elf_section_header *hdr = set->hdr;
  const uint64_t entry_size = hdr->sh_entsize;
  void (*from)(vexa *, const unsigned char *, elf_reloc_entry *);
  void (*to)(vexa *, const elf_reloc_entry *, unsigned char *);
  if (entry_size == bed->s->sizeof_rel_entry) {
    from = bed->s->rel_from_external;
    to = bed->s->rel_to_external;
  } else if (entry_size == bed->s->sizeof_rela_entry) {
    from = bed->s->rela_from_external;
    to = bed->s->rela_to_external;
  } else {
    VEXA_FATAL();
  }
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  if (per_external > 3) VEXA_FATAL();
  const unsigned shift = reloc_symbol_shift(bed);
  const uint64_t mask = reloc_type_mask(bed);
  const uint64_t count = set->count;
  // A lent table (left in its inputs' records) comes here only with every record from the
  // walk, in order, and filling the table: its parts are where the indices go.
  const bool lent = known != nullptr && known->lent;
  if (lent && (known->records != count || !known->ordered || entry_size != sizeof(elf_reloc_entry) ||
               count * entry_size != hdr->sh_size || bed->renumber_relocs != nullptr)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  if (count != 0 && !lent && (hdr->contents == nullptr || count * entry_size > hdr->sh_size)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }

  bool failed = false;
  uint64_t part = 0, part_first = 0;  // the lent part the last index went to, and its first record
  // Records stored as internal ones take the index in the upper half of their r_info.
  const bool stored = records_stored_as_internal(output, bed, entry_size);
  auto give_index = [&](uint64_t i, elf_link_entry *h) {
    if (h->output_index == ELF_OUTPUT_INDEX_NEEDED && info->gc_sections && !info->gc_keep_exported) {
      _vexa_report_error("%pB:%pA: error: relocation references symbol %s which was removed by garbage collection",
                         output, section, h->base.root.key);
      _vexa_report_error("%pB:%pA: error: try relinking with --gc-keep-exported enabled", output, section);
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      failed = true;
      return;
    }
    VEXA_ASSERT(h->output_index >= 0);
    if (h->output_index < 0) return;
    uint8_t *place;
    if (lent) {
      // The records are visited in order: the part holding record i is this one or a later one.
      while (i >= part_first + known->parts[part].count) part_first += known->parts[part++].count;
      place = reinterpret_cast<uint8_t *>(known->parts[part].records + (i - part_first));
      vexa_store_le32(static_cast<uint32_t>(h->output_index), place + 12);
      return;
    }
    place = hdr->contents + i * entry_size;
    if (stored) {
      vexa_store_le32(static_cast<uint32_t>(h->output_index), place + 12);
      return;
    }
    elf_reloc_entry records[3] = {};
    from(output, place, records);
    for (unsigned j = 0; j < per_external; ++j)
      records[j].r_info = (uint64_t{static_cast<uint32_t>(h->output_index)} << shift) | (records[j].r_info & mask);
    to(output, records, place);
  };
  // Every record of the set from the one walk: the slots its bits mark are all that hold
  // an entry, visited in the order of the records. Otherwise every slot is looked at.
  const bool all_known = known != nullptr && known->records == count;
  if (all_known && (set->hashes != nullptr || lent)) {
    const uint64_t words = std::min<uint64_t>(known->global_bits.size(), (count + 63) / 64);
    for (uint64_t w = 0; w < words; ++w)
      for (uint64_t bits = known->global_bits[w]; bits != 0; bits &= bits - 1) {
        const uint64_t i = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
        if (i >= count) break;
        elf_link_entry *h;
        if (lent) {
          // The record names the global by its input's number (a lent table has no slots).
          while (i >= part_first + known->parts[part].count) part_first += known->parts[part++].count;
          const relocatable_set_state::lent_part &in = known->parts[part];
          h = follow(in.globals[(in.records[i - part_first].r_info >> 32) - in.first_global]);
        } else {
          h = set->hashes[i];
        }
        if (h != nullptr) give_index(i, h);
      }
  } else if (set->hashes != nullptr) {
    for (uint64_t i = 0; i < count; ++i)
      if (elf_link_entry *h = set->hashes[i]; h != nullptr) give_index(i, h);
  }
  if (failed) return false;

  if (bed->renumber_relocs != nullptr && !bed->renumber_relocs(output, info, section)) return false;

  // The one walk saw every record of the set in offset order: the sort would find it so.
  const bool in_order = all_known && known->ordered && bed->renumber_relocs == nullptr;
  if (sort && count != 0 && in_order) {
    std::free(set->hashes);
    set->hashes = nullptr;
  } else if (sort && count != 0) {
    const bool is64 = bed->s->address_bits == 64;
    unsigned which;
    if (output->target->header_endian == VEXA_ENDIAN_LITTLE)
      which = is64 ? 2 : 0;
    else if (output->target->header_endian == VEXA_ENDIAN_BIG)
      which = is64 ? 3 : 1;
    else
      VEXA_FATAL();
    if (entry_size > 24) VEXA_FATAL();
    if (!sort_by_offset(hdr->contents, count, entry_size, _vexa_elf_offset_readers[which])) return false;
    std::free(set->hashes);
    set->hashes = nullptr;
  }
  return true;
}

int _vexa_elf_dynamic_sort_first(const void *a_arg, const void *b_arg) {
  const auto *a = static_cast<const dynamic_sort_entry *>(a_arg);
  const auto *b = static_cast<const dynamic_sort_entry *>(b_arg);
  const bool relative_a = a->reloc_class == kClassRelative;
  const bool relative_b = b->reloc_class == kClassRelative;
  if (relative_a != relative_b) return relative_a ? -1 : 1;
  const uint64_t mask = a->key;  // the symbol mask while this order is used
  const uint64_t sa = a->records[0].r_info & mask, sb = b->records[0].r_info & mask;
  if (sa != sb) return sa < sb ? -1 : 1;
  if (a->records[0].r_offset != b->records[0].r_offset) return a->records[0].r_offset < b->records[0].r_offset ? -1 : 1;
  return 0;
}

int _vexa_elf_dynamic_sort_second(const void *a_arg, const void *b_arg) {
  const auto *a = static_cast<const dynamic_sort_entry *>(a_arg);
  const auto *b = static_cast<const dynamic_sort_entry *>(b_arg);
  if (a->reloc_class != b->reloc_class) return a->reloc_class < b->reloc_class ? -1 : 1;
  if (a->key != b->key) return a->key < b->key ? -1 : 1;
  if (a->records[0].r_offset != b->records[0].r_offset) return a->records[0].r_offset < b->records[0].r_offset ? -1 : 1;
  return 0;
}

uint64_t _vexa_elf_sort_dynamic_relocs(vexa *output, vexa_link_info *info, vexa_section **sorted) {
  *sorted = nullptr;
  const elf_backend_data *bed = elf_backend_of(output);
  elf_link_table *table = elf_link_table_of(info);
  vexa_section *rela = vexa_find_section_named(output, ".rela.dyn");
  vexa_section *rel = vexa_find_section_named(output, ".rel.dyn");
  const uint64_t rela_size = bed->s->sizeof_rela_entry;
  const uint64_t rel_size = bed->s->sizeof_rel_entry;

  bool use_rela = true;
  if (rela != nullptr && rela->size != 0 && rel != nullptr && rel->size != 0) {
    bool decided = false;
    for (vexa_section *s : {rela, rel}) {
      for (vexa_link_order *o = s->order_first.order; o != nullptr; o = o->next) {
        if (o->order_kind != LINK_ORDER_INDIRECT) continue;
        const uint64_t size = o->u.indirect.section->size;
        const bool fits_rela = size % rela_size == 0, fits_rel = size % rel_size == 0;
        if (fits_rela && fits_rel) continue;
        if (!fits_rela && !fits_rel) {
          _vexa_report_error("%pB: unable to sort relocs - they are of an unknown size", output);
          vexa_set_error(VEXA_E_INVALID_OPERATION);
          return 0;
        }
        if (decided && use_rela != fits_rela) {
          _vexa_report_error("%pB: unable to sort relocs - they are in more than one size", output);
          vexa_set_error(VEXA_E_INVALID_OPERATION);
          return 0;
        }
        use_rela = fits_rela;
        decided = true;
      }
    }
  } else if (rela != nullptr && rela->size != 0) {
    use_rela = true;
  } else if (rel != nullptr && rel->size != 0) {
    use_rela = false;
  } else {
    return 0;
  }

  vexa_section *chosen = use_rela ? rela : rel;
  const uint64_t entry_size = use_rela ? rela_size : rel_size;
  auto from = use_rela ? bed->s->rela_from_external : bed->s->rel_from_external;
  auto to = use_rela ? bed->s->rela_to_external : bed->s->rel_to_external;
  uint64_t total = 0;
  for (vexa_link_order *o = chosen->order_first.order; o != nullptr; o = o->next)
    if (o->order_kind == LINK_ORDER_INDIRECT) total += o->u.indirect.section->size;
  if (total != chosen->size || total < entry_size) return 0;
  const uint64_t count = total / entry_size;
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  const uint64_t stride = sizeof(dynamic_sort_entry) + sizeof(elf_reloc_entry) * (per_external - 1);

  auto *records = static_cast<uint8_t *>(vexa_heap_zalloc(count * stride));
  if (records == nullptr) {
    if (info->callback_table != nullptr && info->callback_table->warning_seen != nullptr)
      info->callback_table->warning_seen(info, "not enough memory to sort relocations", nullptr, output, nullptr, 0);
    return 0;
  }
  auto entry = [&](uint64_t i) { return reinterpret_cast<dynamic_sort_entry *>(records + i * stride); };
  const uint64_t mask = symbol_mask(bed);
  const uint64_t opb = octets_per_byte(output, chosen);
  for (vexa_link_order *o = chosen->order_first.order; o != nullptr; o = o->next) {
    if (o->order_kind != LINK_ORDER_INDIRECT) continue;
    vexa_section *s = o->u.indirect.section;
    if (s->contents == nullptr && s->size != 0) {
      std::free(records);
      return 0;
    }
    const uint64_t first = s->offset_in_output * opb / entry_size;
    const uint64_t n = s->size / entry_size;
    if (first > count || n > count - first) {
      std::free(records);
      return 0;
    }
    for (uint64_t i = 0; i < n; ++i) {
      dynamic_sort_entry *e = entry(first + i);
      from(output, s->contents + i * entry_size, e->records);
      e->reloc_class = bed->dynamic_reloc_class != nullptr ? bed->dynamic_reloc_class(info, s, e->records)
                                                            : _vexa_elf_default_dynamic_reloc_class(info, s, e->records);
      e->key = mask;
    }
  }

  // Both orders break full ties by the original position.
  std::vector<uint64_t> order(count);
  for (uint64_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    const int c = _vexa_elf_dynamic_sort_first(entry(a), entry(b));
    return c != 0 ? c < 0 : a < b;
  });
  uint64_t relative = 0;
  while (relative < count && entry(order[relative])->reloc_class == kClassRelative) ++relative;
  const dynamic_sort_entry *group = nullptr;
  for (uint64_t i = relative; i < count; ++i) {
    dynamic_sort_entry *e = entry(order[i]);
    if (group == nullptr || (e->records[0].r_info & mask) != (group->records[0].r_info & mask)) group = e;
    e->key = group->records[0].r_offset;
  }
  std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(relative), order.end(), [&](uint64_t a, uint64_t b) {
    const int c = _vexa_elf_dynamic_sort_second(entry(a), entry(b));
    return c != 0 ? c < 0 : a < b;
  });

  // PLT relocations last, with their section at the end of the list.
  if (table != nullptr && table->plt_reloc_section != nullptr && table->plt_reloc_section->out_section == chosen) {
    uint64_t plt = 0;
    while (plt < count && entry(order[count - 1 - plt])->reloc_class == kClassPlt) ++plt;
    if (plt != 0 && table->plt_reloc_section->size == plt * entry_size) {
      vexa_link_order *previous = nullptr;
      for (vexa_link_order *o = chosen->order_first.order; o != nullptr; previous = o, o = o->next) {
        if (o->order_kind != LINK_ORDER_INDIRECT || o->u.indirect.section != table->plt_reloc_section) continue;
        if (o->next != nullptr) {
          if (previous != nullptr)
            previous->next = o->next;
          else
            chosen->order_first.order = o->next;
          o->next = nullptr;
          chosen->order_last.order->next = o;
          chosen->order_last.order = o;
        }
        break;
      }
    }
  }

  uint64_t used = 0;
  for (vexa_link_order *o = chosen->order_first.order; o != nullptr; o = o->next) {
    if (o->order_kind != LINK_ORDER_INDIRECT) continue;
    vexa_section *s = o->u.indirect.section;
    s->offset_in_output = used * entry_size / opb;
    const uint64_t n = s->size / entry_size;
    for (uint64_t i = 0; i < n && used < count; ++i, ++used)
      to(output, entry(order[used])->records, s->contents + i * entry_size);
  }
  std::free(records);
  *sorted = chosen;
  return relative;
}
