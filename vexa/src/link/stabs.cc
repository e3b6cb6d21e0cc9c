// Stabs in links: every input .stab section's strings go into one merged .stabstr, an include
// block that repeats an earlier one with the same contents becomes one EXCL entry, entries of
// discarded functions and variables go, and offsets in a .stab section are mapped past the
// entries that were removed.

#include <vexa/link/stabs.h>

#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Collapses stabs in two stages: input entries are first marked, then compacted when the output is
// written. Both stages meet in a per-section info record, whose slot for an entry holds either its
// offset in the merged strings or a deleted mark, and whose running totals turn old offsets into
// new ones. Merging has to come first, since dropping entries and mapping offsets have no effect
// without that record. The merged strings go out last, because writing them frees the table whose
// size the section writer stores in the unit header.
constexpr uint64_t kGrowStep = 32768;

// Reads fields of raw 12-byte entries in the target's byte order. Nothing is bounds-checked, so i
// must stay below the entry count. The value of entry 2, for example, is read at 2 * 12 + 8 = 32.
struct StabReader {
  const vexa_target *target;
  uint8_t *bytes;
  uint32_t strx(uint64_t i) const { return static_cast<uint32_t>(target->data_get_u32(bytes + i * 12)); }
  uint8_t type(uint64_t i) const { return bytes[i * 12 + 4]; }
  uint32_t value(uint64_t i) const { return static_cast<uint32_t>(target->data_get_u32(bytes + i * 12 + 8)); }
};

bool is_discarded(const vexa_section *s) { return s->out_section == vexa_abs_section; }

void exclude(vexa_section *s) { s->flags |= EXCLUDE | GC_KEEP; }

// Stores for each entry the number of bytes deleted before it: with entries 1 and 2 of four
// deleted, the table reads 0, 0, 12, 24. A second call reuses the array and recounts from the
// slots, so earlier deletions stay included.
bool build_cumulative(vexa *owner, vexa_stab_section_info *info, uint64_t count) {
  if (info->cumulative_deleted == nullptr) {
    info->cumulative_deleted = static_cast<uint64_t *>(vexa_pool_zalloc(owner, count * sizeof(uint64_t)));
    if (info->cumulative_deleted == nullptr)
      return false;
  }
  uint64_t running = 0;
  for (uint64_t i = 0; i < count; ++i) {
    info->cumulative_deleted[i] = running;
    if (info->string_offsets[i] == STAB_SLOT_DELETED)
      running += STAB_ENTRY_SIZE;
  }
  // Callers come here after deleting at least one entry; a missing table is how the offset mapping
  // knows that nothing moved.
  VEXA_ASSERT(running != 0);
  return true;
}

}  // namespace

// Allocates only when the caller passes no block, then lets the default constructor fill the base
// part. The record list must start out null because the merge walks it straight after a lookup.
vexa_hash_entry *_vexa_stab_include_entry_new(vexa_hash_entry *block, vexa_hash_table *table, const char *name) {
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_stab_include_entry)));
    if (block == nullptr)
      return nullptr;
  }
  block = vexa_hash_default_entry(block, table, name);
  if (block != nullptr)
    reinterpret_cast<vexa_stab_include_entry *>(block)->records = nullptr;
  return block;
}

// Fills the slots and shrinks the section's size, but leaves its bytes for _vexa_emit_stab_section
// to rewrite. A section that fails the first test returns true with the info slot untouched; with
// a null record the emitter then stores it unchanged.
bool _vexa_merge_stab_section(vexa *input, vexa_stab_link_data *stabs, vexa_section *stab, vexa_section *stabstr,
                              void **info_slot, uint64_t *running_string_offset) {
  if (stab->size == 0 || stabstr->size == 0 || stab->size % STAB_ENTRY_SIZE != 0 || (stabstr->flags & RELOC) != 0 ||
      is_discarded(stab) || is_discarded(stabstr))
    return true;

  bool first_of_link = false;
  if (stabs->merged_stabstr_section == nullptr) {
    if (stabs->merged_strings == nullptr) {
      stabs->merged_strings = vexa_string_table_new();
      if (stabs->merged_strings == nullptr || vexa_string_table_add(stabs->merged_strings, "", true, true) < 0)
        return false;
    }
    if (stabs->include_table == nullptr) {
      auto *table = static_cast<vexa_hash_table *>(vexa_heap_zalloc(sizeof(vexa_hash_table)));
      if (table == nullptr)
        return false;
      if (!vexa_hash_table_init(table, _vexa_stab_include_entry_new, sizeof(vexa_stab_include_entry))) {
        std::free(table);
        return false;
      }
      stabs->include_table = table;
    }
    stabs->merged_stabstr_section =
        vexa_add_duplicate_section_flags(input, ".stabstr", LINKER_MADE | DEBUGGING | CONTENTS | READONLY);
    if (stabs->merged_stabstr_section == nullptr)
      return false;
    // Lets the first unit header met survive. Later headers are deleted, and the survivor is
    // rewritten at output time to speak for the whole link.
    first_of_link = true;
  }

  const uint64_t count = stab->size / STAB_ENTRY_SIZE;
  auto *info = static_cast<vexa_stab_section_info *>(vexa_pool_zalloc(input, sizeof(vexa_stab_section_info)));
  if (info == nullptr)
    return false;
  // Zeroed slots mean "not decided yet", which the main loop relies on to skip entries that an
  // earlier include block has already deleted.
  info->string_offsets = static_cast<uint64_t *>(vexa_pool_zalloc(input, count * sizeof(uint64_t)));
  if (info->string_offsets == nullptr)
    return false;
  *info_slot = info;
  // The size shrinks below, while slots, exclusion offsets and offset mapping go on counting in
  // the original layout, so the original size is kept here.
  stab->raw_size = stab->size;

  uint8_t *stab_bytes = nullptr;
  if (!vexa_fetch_full_contents_alloc(input, stab, &stab_bytes))
    return false;
  // The string section is copied with a closing NUL of its own, so that no string read from it
  // runs past its end.
  auto *strings = static_cast<char *>(vexa_heap_alloc(stabstr->size + 1));
  if (strings == nullptr || !vexa_section_fetch_contents(input, stabstr, strings, 0, stabstr->size)) {
    std::free(stab_bytes);
    std::free(strings);
    return false;
  }
  strings[stabstr->size] = '\0';
  const uint64_t string_size = stabstr->size;

  const StabReader r{input->target, stab_bytes};
  uint64_t *slot = info->string_offsets;
  // b is the string base of the current unit, n that of the next one, and k counts deleted
  // entries. From a start of 0, headers with values 100 and 60 give bases 0 and 100, and leave 160
  // for whatever follows. The caller's running offset carries that on to the next section.
  uint64_t b = 0;
  uint64_t n = running_string_offset != nullptr ? *running_string_offset : 0;
  uint64_t k = 0;
  bool ok = true;

  // The text of entry i, or null after reporting an index outside the string section.
  auto string_of = [&](uint64_t i) -> const char * {
    const uint64_t at = b + r.strx(i);
    // The first test catches a sum that wrapped around, the second an index past the strings.
    if (at < b || at >= string_size) {
      _vexa_report_error("%pB(%pA+%#lx): stabs entry has invalid string index", input, stab,
                         static_cast<unsigned long>(i * STAB_ENTRY_SIZE));
      vexa_set_error(VEXA_E_BAD_VALUE);
      return nullptr;
    }
    return strings + at;
  };

  for (uint64_t i = 0; i < count && ok; ++i) {
    if (slot[i] != 0)
      continue;
    const uint8_t type = r.type(i);
    if (type == STAB_HEADER) {
      const uint64_t next = n + r.value(i);
      if (running_string_offset != nullptr)
        *running_string_offset = next;
      if (!first_of_link) {
        slot[i] = STAB_SLOT_DELETED;
        ++k;
        b = n;
        n = next;
        continue;
      }
      first_of_link = false;
      b = n;
      n = next;
    }
    const char *text = string_of(i);
    if (text == nullptr) {
      ok = false;
      break;
    }
    const int64_t merged = vexa_string_table_add(stabs->merged_strings, text, true, true);
    if (merged < 0) {
      ok = false;
      break;
    }
    slot[i] = static_cast<uint64_t>(merged);
    if (type != STAB_BINCL)
      continue;

    // The checksum of an include block: the characters of its own entries' strings, leaving
    // out the type numbers after '(' that differ between units.
    std::string collected;
    uint64_t checksum = 0;
    int depth = 0;
    // Only the block's own entries count: nested blocks are stepped over by depth and get their
    // own turn in the outer loop. Stopping at a header keeps b valid for all strings read here.
    for (uint64_t j = i + 1; j < count && ok; ++j) {
      const uint8_t t = r.type(j);
      if (t == STAB_HEADER)
        break;
      if (t == STAB_BINCL) {
        ++depth;
        continue;
      }
      if (t == STAB_EINCL) {
        if (depth == 0)
          break;
        --depth;
        continue;
      }
      if (t == STAB_EXCL || depth > 0)
        continue;
      const char *s = string_of(j);
      if (s == nullptr) {
        ok = false;
        break;
      }
      for (; *s != '\0'; ++s) {
        if (collected.capacity() == collected.size())
          collected.reserve(collected.size() + kGrowStep);
        collected.push_back(*s);
        // The sum goes through signed char so that bytes above 127 count the same on every host.
        // The string "a(12,3)" is collected as "a(,3)" and adds 97 + 40 + 44 + 51 + 41 = 273.
        checksum += static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*s)));
        if (*s == '(') {
          while (s[1] >= '0' && s[1] <= '9')
            ++s;
        }
      }
    }
    if (!ok)
      break;
    auto *entry = reinterpret_cast<vexa_stab_include_entry *>(vexa_hash_lookup(stabs->include_table, text, true, true));
    auto *exclusion = static_cast<vexa_stab_exclusion *>(vexa_pool_zalloc(input, sizeof(vexa_stab_exclusion)));
    if (entry == nullptr || exclusion == nullptr) {
      ok = false;
      break;
    }
    vexa_stab_include_record *found = nullptr;
    // One name can stand for several different contents, so a name match is not enough. The text
    // is compared as well, since different texts can share a sum and a length.
    for (vexa_stab_include_record *rec = entry->records; rec != nullptr; rec = rec->next)
      if (rec->checksum == checksum && rec->char_count == collected.size() &&
          std::memcmp(rec->text, collected.data(), collected.size()) == 0) {
        found = rec;
        break;
      }
    // Recorded for kept blocks too: the emitter writes the checksum into the value of both the
    // BINCL and the EXCL entry, which ties the two together.
    exclusion->offset = i * STAB_ENTRY_SIZE;
    exclusion->value = checksum;
    exclusion->next = info->exclusions;
    info->exclusions = exclusion;
    if (found == nullptr) {
      exclusion->type = STAB_BINCL;
      // Records and their text come from the include table's memory, not the input's, because
      // later inputs are compared against them until the table is released.
      auto *rec = static_cast<vexa_stab_include_record *>(
          vexa_hash_allocate(stabs->include_table, sizeof(vexa_stab_include_record)));
      auto *copy = static_cast<char *>(
          vexa_hash_allocate(stabs->include_table, static_cast<uint32_t>(collected.size() + 1)));
      if (rec == nullptr || copy == nullptr) {
        ok = false;
        break;
      }
      std::memcpy(copy, collected.data(), collected.size());
      copy[collected.size()] = '\0';
      rec->checksum = checksum;
      rec->char_count = collected.size();
      rec->text = copy;
      rec->next = entry->records;
      entry->records = rec;
      continue;
    }
    exclusion->type = STAB_EXCL;
    // The opening entry stays and turns into the EXCL; the block's own entries and its closing
    // EINCL go. For a plain block at entries 4 to 7, slots 5, 6 and 7 are deleted and k grows by
    // 3. Nested blocks and EXCL entries are left for the outer loop.
    depth = 0;
    for (uint64_t j = i + 1; j < count; ++j) {
      const uint8_t t = r.type(j);
      // A unit header never belongs to an include block: the strings that follow it are
      // counted from its base.
      if (t == STAB_HEADER)
        break;
      if (t == STAB_BINCL) {
        ++depth;
        continue;
      }
      if (t == STAB_EINCL) {
        if (depth > 0) {
          --depth;
          continue;
        }
        slot[j] = STAB_SLOT_DELETED;
        ++k;
        break;
      }
      if (depth == 0 && t != STAB_EXCL) {
        slot[j] = STAB_SLOT_DELETED;
        ++k;
      }
    }
  }
  std::free(stab_bytes);
  std::free(strings);
  if (!ok)
    return false;

  // Ten entries with three deleted leave 7 * 12 = 84 bytes.
  stab->size = (count - k) * STAB_ENTRY_SIZE;
  if (stab->size == 0)
    exclude(stab);
  exclude(stabstr);
  stabs->merged_stabstr_section->size = vexa_string_table_size(stabs->merged_strings);
  if (k > 0 && !build_cumulative(input, info, count))
    return false;
  return true;
}

// Returns true when entries were removed and the offset table was rebuilt; false covers both
// "nothing to do" and a failure.
bool _vexa_drop_discarded_stabs(vexa *input, vexa_section *stab, void *data, vexa_stab_discarded_fn discarded,
                                void *test_data) {
  auto *info = static_cast<vexa_stab_section_info *>(data);
  if (stab->size == 0 || stab->size % STAB_ENTRY_SIZE != 0 || is_discarded(stab) || info == nullptr)
    return false;
  uint8_t *bytes = nullptr;
  if (!vexa_fetch_full_contents_alloc(input, stab, &bytes))
    return false;
  // The entries are those the section had when it registered.
  const uint64_t count = (stab->raw_size != 0 ? stab->raw_size : stab->size) / STAB_ENTRY_SIZE;
  const StabReader r{input->target, bytes};
  uint64_t *slot = info->string_offsets;
  // d is -1 outside a function, 0 inside a kept one and 1 inside a discarded one. A FUN entry with
  // a string index opens a function, and one with index 0 closes it. The offset given to the
  // callback is that of the entry's value field.
  int d = -1;
  uint64_t deleted = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (slot[i] == STAB_SLOT_DELETED)
      continue;
    const uint8_t t = r.type(i);
    bool drop = false;
    if (t == STAB_FUN && r.strx(i) != 0) {
      d = discarded(i * STAB_ENTRY_SIZE + 8, test_data) ? 1 : 0;
      drop = d == 1;
    } else if (t == STAB_FUN) {
      // A closing entry goes with its discarded function, and also when no function is open.
      drop = d != 0;
      d = -1;
    } else {
      drop = d == 1;
      if (d == -1 && (t == STAB_STSYM || t == STAB_LCSYM))
        drop = discarded(i * STAB_ENTRY_SIZE + 8, test_data);
    }
    if (drop) {
      slot[i] = STAB_SLOT_DELETED;
      ++deleted;
    }
  }
  std::free(bytes);
  if (deleted == 0)
    return false;
  const uint64_t cut = deleted * STAB_ENTRY_SIZE;
  // Entries deleted by the merge were skipped above, so only new deletions are taken off the
  // already reduced size: 84 bytes less two entries gives 60.
  stab->size = stab->size > cut ? stab->size - cut : 0;
  if (stab->size == 0)
    exclude(stab);
  return build_cumulative(input, info, count);
}

bool _vexa_emit_stab_section(vexa *output, vexa_stab_link_data *stabs, vexa_section *stab, void *data,
                             uint8_t *contents) {
  auto *info = static_cast<vexa_stab_section_info *>(data);
  vexa_section *out = stab->out_section;
  if (info == nullptr)
    return vexa_section_store_contents(output, out, contents, stab->offset_in_output, stab->size);
  const vexa_target *t = stab->owner->target;
  const uint64_t count = stab->raw_size / STAB_ENTRY_SIZE;
  // Exclusions use original offsets, so they must be applied before the loop below moves entries.
  for (vexa_stab_exclusion *e = info->exclusions; e != nullptr; e = e->next) {
    VEXA_ASSERT(e->offset + STAB_ENTRY_SIZE <= stab->raw_size);
    if (e->offset + STAB_ENTRY_SIZE > stab->raw_size)
      continue;
    t->data_put_32(e->value, contents + e->offset + 8);
    contents[e->offset + 4] = e->type;
  }
  uint64_t written = 0;
  // Compacts in place. The write position never passes the read position, so no entry is
  // overwritten before it has been read.
  for (uint64_t i = 0; i < count; ++i) {
    if (info->string_offsets[i] == STAB_SLOT_DELETED)
      continue;
    uint8_t *to = contents + written;
    if (to != contents + i * STAB_ENTRY_SIZE)
      std::memmove(to, contents + i * STAB_ENTRY_SIZE, STAB_ENTRY_SIZE);
    t->data_put_32(info->string_offsets[i], to);
    if (to[4] == STAB_HEADER) {
      VEXA_ASSERT(to == contents);
      // The surviving header describes the merged result: the total string size, and the number of
      // output entries without itself. An output section of 1200 bytes holds 100 entries, so 99 is
      // stored. All merging must be done by now.
      const uint64_t merged = stabs->merged_strings != nullptr ? vexa_string_table_size(stabs->merged_strings) : 0;
      t->data_put_32(merged, to + 8);
      const uint64_t out_entries = out != nullptr ? out->size / STAB_ENTRY_SIZE : 0;
      t->data_put_16(out_entries != 0 ? out_entries - 1 : 0, to + 6);
    }
    written += STAB_ENTRY_SIZE;
  }
  VEXA_ASSERT(written == stab->size);
  return vexa_section_store_contents(output, out, contents, stab->offset_in_output, stab->size);
}

bool _vexa_emit_stab_strings(vexa *output, vexa_stab_link_data *stabs) {
  vexa_section *s = stabs->merged_stabstr_section;
  if (s == nullptr || s->out_section == nullptr || is_discarded(s) || stabs->merged_strings == nullptr)
    return true;
  const uint64_t size = vexa_string_table_size(stabs->merged_strings);
  VEXA_ASSERT(s->offset_in_output + size <= s->out_section->size);
  if (vexa_file_seek(output, s->out_section->file_position + static_cast<int64_t>(s->offset_in_output), SEEK_SET) != 0)
    return false;
  if (!vexa_string_table_write(output, stabs->merged_strings))
    return false;
  // Clearing the pointer makes a repeated call return early instead of writing again.
  vexa_string_table_free(stabs->merged_strings);
  stabs->merged_strings = nullptr;
  if (stabs->include_table != nullptr) {
    vexa_hash_table_release(stabs->include_table);
    std::free(stabs->include_table);
    stabs->include_table = nullptr;
  }
  return true;
}

uint64_t _vexa_stab_offset_after_merge(vexa_section *stab, void *data, uint64_t offset) {
  auto *info = static_cast<vexa_stab_section_info *>(data);
  if (info == nullptr)
    return offset;
  // Positions at or past the old end move by the total shrinkage; the unsigned difference wraps,
  // but the sum comes out right. With sizes 120 and 84, offset 120 becomes 84.
  if (offset >= stab->raw_size)
    return offset + (stab->size - stab->raw_size);
  if (info->cumulative_deleted == nullptr)
    return offset;
  const uint64_t i = offset / STAB_ENTRY_SIZE;
  // All ones tells the caller that the entry holding this offset is gone.
  if (info->string_offsets[i] == STAB_SLOT_DELETED)
    return ~uint64_t{0};
  // With entries 1 and 2 deleted, offset 44 lies in entry 3 and maps to 44 - 24 = 20, the same
  // field of what is now entry 1.
  return offset - info->cumulative_deleted[i];
}
