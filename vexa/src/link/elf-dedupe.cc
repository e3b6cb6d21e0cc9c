// Deduplication of link-once and group sections (the first copy by key stays, later ones are
// discarded with the kept copy remembered), the symbol comparison that lets a single-member
// group and a link-once section stand for each other, and the pruning of .stab entries and
// .eh_frame FDEs that describe discarded code.

#include "elf-gc-internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/hash.h>
#include <vexa/arch.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link/generic-link.h>
#include <vexa/link/stabs.h>

using namespace elf_link;
using namespace elf_gc;

namespace {

// Accepts null, so callers can chain it on a first_member result without a test of their own.
const elf_section_data *data_of(const vexa_section *s) { return s != nullptr ? elf_section_data_of(s) : nullptr; }

bool is_group_section(const vexa_section *s) { return (s->flags & GROUP) != 0; }

// A member of a group: not the group section itself, yet on a group ring.
bool is_group_member(const vexa_section *s) {
  const elf_section_data *sd = data_of(s);
  return !is_group_section(s) && sd != nullptr && sd->next_in_group != nullptr;
}

// For a group section, next_in_group is the entry into the ring of its members; null means there
// are none or the section has no ELF data.
vexa_section *first_member(const vexa_section *group) {
  const elf_section_data *sd = data_of(group);
  return sd != nullptr ? sd->next_in_group : nullptr;
}

// A group whose ring holds exactly one member.
bool single_member_group(const vexa_section *group) {
  // The ring links members to each other and does not pass through the group section, so a lone
  // member points to itself.
  vexa_section *m = first_member(group);
  if (m == nullptr) return false;
  const elf_section_data *md = data_of(m);
  return md != nullptr && md->next_in_group == m;
}

// The callback may be absent or may return, so each caller follows this with its own false return.
void fatal_table_error(vexa_link_info *info) {
  if (info->callback_table != nullptr && info->callback_table->error_message != nullptr)
    info->callback_table->error_message("%F%P: already_linked_table: %E\n");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Same symbols
// ---------------------------------------------------------------------------------------

section_symbol_index *_vexa_elf_build_symbol_index(uint64_t count, const elf_sym_entry *symbols, vexa *owner) {
  // The result is one block: a header record, one record per section index in ascending order,
  // then the symbol records grouped by section. For symbols in sections 5, 0, 2, 5, the undefined
  // one drops out and the order becomes 2, 0, 3, giving section 2 with one symbol and section 5
  // with two.
  std::vector<uint64_t> chosen;
  for (uint64_t i = 0; i < count; ++i)
    if (symbols[i].st_shndx != 0) chosen.push_back(i);
  // Stability keeps the symbols of one section in symbol table order, which the comparison later
  // uses to order equal names.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](uint64_t a, uint64_t b) { return symbols[a].st_shndx < symbols[b].st_shndx; });
  uint64_t groups = 0;
  for (size_t i = 0; i < chosen.size(); ++i)
    if (i == 0 || symbols[chosen[i]].st_shndx != symbols[chosen[i - 1]].st_shndx) ++groups;
  // One extra index record is counted for the header. Keeping everything in one allocation lets a
  // single release free it all.
  const uint64_t bytes =
      (groups + 1) * sizeof(section_symbol_index) + chosen.size() * sizeof(section_symbol_index_symbol);
  // Without an owner the block comes from the heap, so it must then be freed by the caller and not
  // through the pool release below.
  auto *block = static_cast<section_symbol_index *>(owner != nullptr ? vexa_pool_zalloc(owner, bytes)
                                                                      : vexa_heap_zalloc(bytes));
  if (block == nullptr) return nullptr;
  auto *records = reinterpret_cast<section_symbol_index_symbol *>(block + groups + 1);
  // The header's count is the number of section records, which find_group uses as the length of
  // its search range.
  block[0] = {nullptr, groups, 0};
  uint64_t group = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const elf_sym_entry &s = symbols[chosen[i]];
    if (i == 0 || s.st_shndx != symbols[chosen[i - 1]].st_shndx) {
      ++group;
      // The count starts at zero and is raised once for each symbol, including this first one.
      block[group] = {&records[i], 0, s.st_shndx};
    }
    ++block[group].count;
    records[i] = {s.st_name, s.st_info, s.st_other};
  }
  // Checks that the counting pass and the filling pass agree, and that the symbol records end
  // exactly at the end of the block.
  VEXA_ASSERT(group == groups && reinterpret_cast<uint8_t *>(records + chosen.size()) ==
                                     reinterpret_cast<uint8_t *>(block) + bytes);
  return block;
}

// Clearing the pointer matters as much as the release: symbol_index_of treats any non-null pointer
// as a valid cached index.
void _vexa_elf_release_symbol_index(vexa *input) {
  elf_file_data *fd = vexa_is_elf(input) ? elf_tdata(input) : nullptr;
  if (fd == nullptr) return;
  if (fd->section_symbols != nullptr) vexa_pool_release(input, fd->section_symbols);
  fd->section_symbols = nullptr;
}

namespace {

// The name is borrowed from the owner's string table and is never null, as both collectors put an
// empty string in place of a missing one. The position serves only to order symbols with equal
// names.
struct named_symbol {
  uint8_t info;
  uint8_t other;
  uint64_t position;
  const char *name;
};

// The index of an input, cached in its file data; built on demand unless memory overheads
// are to be kept low.
section_symbol_index *symbol_index_of(vexa *owner, vexa_link_info *info) {
  elf_file_data *fd = elf_tdata(owner);
  // Under reduced memory this may return null, which is not an error: the comparison then reads
  // the symbol tables directly. An index that already exists is still used.
  if (fd->section_symbols != nullptr || (info != nullptr && info->reduce_memory_overheads)) return fd->section_symbols;
  const uint64_t count = symbol_count(fd);
  elf_sym_entry *symbols = vexa_elf_get_elf_syms(owner, &fd->symtab_hdr, count, 0, nullptr, nullptr, nullptr);
  if (symbols == nullptr) return nullptr;
  fd->section_symbols = _vexa_elf_build_symbol_index(count, symbols, owner);
  // The index copied the name offset, info and other fields of each symbol, so the raw table is no
  // longer needed, even if building failed.
  std::free(symbols);
  return fd->section_symbols;
}

// Binary search over the records after the header, relying on their ascending section index. Null
// means that no symbol is defined in that section.
const section_symbol_index *find_group(const section_symbol_index *index, uint32_t section_index) {
  const section_symbol_index *first = index + 1;
  const section_symbol_index *last = first + index[0].count;
  const section_symbol_index *at = std::lower_bound(
      first, last, section_index, [](const section_symbol_index &g, uint32_t v) { return g.section_index < v; });
  return at != last && at->section_index == section_index ? at : nullptr;
}

// Here position counts within the section's group, while collect_from_table stores the symbol
// table index. Mixing them is harmless because positions are compared only within one list, where
// both give table order.
bool collect_from_index(vexa *owner, const section_symbol_index *group, std::vector<named_symbol> *out) {
  const elf_file_data *fd = elf_tdata(owner);
  for (uint64_t i = 0; i < group->count; ++i) {
    const section_symbol_index_symbol &s = group->first[i];
    const char *name = vexa_elf_string_or_empty(owner, fd->symtab_hdr.sh_link, s.name);
    out->push_back({s.info, s.other, i, name != nullptr ? name : ""});
  }
  return true;
}

// Slower path without an index: scans the whole symbol table for one section. False means the
// table could not be read; finding no symbols is still true, so the caller tests for an empty list
// itself.
bool collect_from_table(vexa *owner, uint32_t section_index, std::vector<named_symbol> *out) {
  elf_file_data *fd = elf_tdata(owner);
  const uint64_t count = symbol_count(fd);
  elf_sym_entry *symbols = vexa_elf_get_elf_syms(owner, &fd->symtab_hdr, count, 0, nullptr, nullptr, nullptr);
  if (symbols == nullptr) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (symbols[i].st_shndx != section_index) continue;
    const char *name = vexa_elf_string_or_empty(owner, fd->symtab_hdr.sh_link, symbols[i].st_name);
    out->push_back({symbols[i].st_info, symbols[i].st_other, i, name != nullptr ? name : ""});
  }
  std::free(symbols);
  return true;
}

}  // namespace

// Two sections match when they have the same type and the same set of symbol names, each with
// equal info and other bytes. Values, sizes and section contents are not compared. Sections that
// define no symbols do not match, on either path.
bool vexa_elf_sections_define_same_symbols(vexa_section *section1, vexa_section *section2, vexa_link_info *info) {
  vexa *owner1 = section1->owner;
  vexa *owner2 = section2->owner;
  if (!vexa_is_elf(owner1) || !vexa_is_elf(owner2) || elf_tdata(owner1) == nullptr || elf_tdata(owner2) == nullptr)
    return false;
  if (section_type(section1) != section_type(section2)) return false;
  const elf_section_data *sd1 = data_of(section1);
  const elf_section_data *sd2 = data_of(section2);
  if (sd1 == nullptr || sd2 == nullptr || sd1->this_index <= 0 || sd2->this_index <= 0) return false;
  if (symbol_count(elf_tdata(owner1)) == 0 || symbol_count(elf_tdata(owner2)) == 0) return false;
  const auto index1 = static_cast<uint32_t>(sd1->this_index);
  const auto index2 = static_cast<uint32_t>(sd2->this_index);
  std::vector<named_symbol> a, b;
  const section_symbol_index *table1 = symbol_index_of(owner1, info);
  // The second index is not built if the first is missing, because both sides must come from
  // indexes for the quick path; otherwise both are read from their tables.
  const section_symbol_index *table2 = table1 != nullptr ? symbol_index_of(owner2, info) : nullptr;
  if (table1 != nullptr && table2 != nullptr) {
    const section_symbol_index *g1 = find_group(table1, index1);
    const section_symbol_index *g2 = find_group(table2, index2);
    // Comparing the counts first settles many mismatches before any name is fetched. It also
    // guarantees lists of equal length for the final loop.
    if (g1 == nullptr || g2 == nullptr || g1->count != g2->count) return false;
    collect_from_index(owner1, g1, &a);
    collect_from_index(owner2, g2, &b);
  } else {
    if (!collect_from_table(owner1, index1, &a) || !collect_from_table(owner2, index2, &b)) return false;
    if (a.empty() || a.size() != b.size()) return false;
  }
  // Ordering by name makes the comparison independent of symbol table order: {b, a} and {a, b}
  // both become a, b. Equal names fall back to position, which keeps the sort order well defined
  // for duplicates.
  const auto by_name = [](const named_symbol &x, const named_symbol &y) {
    const int c = std::strcmp(x.name, y.name);
    return c != 0 ? c < 0 : x.position < y.position;
  };
  std::sort(a.begin(), a.end(), by_name);
  std::sort(b.begin(), b.end(), by_name);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].info != b[i].info || a[i].other != b[i].other || std::strcmp(a[i].name, b[i].name) != 0) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Deduplication
// ---------------------------------------------------------------------------------------

bool vexa_elf_dedupe_section(vexa *, vexa_section *section, vexa_link_info *info) {
  // A true result means that the section is discarded; false covers both a section that stays and
  // a failure. Group members are refused here because their fate follows the group section, which
  // is handled when it is passed in itself.
  if ((section->out_section != nullptr && vexa_is_abs_section(section->out_section)) ||
      (section->flags & LINK_ONCE) == 0 || is_group_member(section))
    return false;
  // 2. The key: a group's signature, the part of a link-once name after its kind letter, or
  // the whole name.
  const char *key = section->name != nullptr ? section->name : "";
  // The signature is read from the first member's data. An empty group, or one whose member has no
  // group name, falls back to the section name.
  const vexa_section *member = is_group_section(section) ? first_member(section) : nullptr;
  if (member != nullptr && data_of(member) != nullptr && data_of(member)->group.name != nullptr) {
    key = data_of(member)->group.name;
  } else if (starts_with(key, ".gnu.linkonce.")) {
    // The prefix is 14 characters long, so the search starts at the kind letter.
    // ".gnu.linkonce.t.foo" and ".gnu.linkonce.r.foo" both get the key "foo", as does a group with
    // signature foo, and that is how they meet in one entry.
    const char *dot = std::strchr(key + 14, '.');
    if (dot != nullptr) key = dot + 1;
  }
  vexa_already_linked_entry *entry = _vexa_already_linked_find(key);
  if (entry == nullptr) {
    fatal_table_error(info);
    return false;
  }
  const bool group = is_group_section(section);
  // 3. A copy under the same key.
  for (vexa_already_linked_node *l = entry->first; l != nullptr; l = l->next) {
    vexa_section *kept = l->section;
    // A shared key is not enough to be a copy: the .t. and .r. sections of foo share one, so
    // sections outside groups must also have the same full name. A kept section from a plugin
    // input matches either kind.
    const bool same_kind = (group && is_group_section(kept)) ||
                           (!group && !is_group_section(kept) && std::strcmp(kept->name, section->name) == 0) ||
                           is_plugin_input(kept->owner);
    if (!same_kind) continue;
    // The first entry of the same kind decides. If the call declines, the section stays and is not
    // added to the table again.
    if (!_vexa_handle_already_linked(section, l, info)) return false;
    // Members must be discarded along with their group. Their twin is set to the kept group as a
    // whole; _vexa_elf_kept_twin_section later narrows it to the matching member.
    if (group)
      for_each_member(section, [&](vexa_section *m) {
        m->out_section = vexa_abs_section;
        m->kept_twin = kept;
      });
    return true;
  }
  // 4. A single-member group and a link-once section defining the same symbols stand for
  // each other.
  if (group && single_member_group(section)) {
    vexa_section *only = first_member(section);
    for (vexa_already_linked_node *l = entry->first; l != nullptr; l = l->next) {
      // The comparison uses the group's one member, since that is where the symbols are defined,
      // not in the group section.
      if (is_group_section(l->section) || !vexa_elf_sections_define_same_symbols(l->section, only, info)) continue;
      only->out_section = vexa_abs_section;
      only->kept_twin = l->section;
      // The group section goes as well, as its one member has just been discarded.
      section->out_section = vexa_abs_section;
      break;
    }
  } else if (!group) {
    for (vexa_already_linked_node *l = entry->first; l != nullptr; l = l->next) {
      if (!is_group_section(l->section) || !single_member_group(l->section)) continue;
      vexa_section *only = first_member(l->section);
      if (!vexa_elf_sections_define_same_symbols(only, section, info)) continue;
      section->out_section = vexa_abs_section;
      // The twin is the member inside the kept group, so no later search through the group is
      // needed.
      section->kept_twin = only;
      break;
    }
  }
  // 5. Read-only data of a link-once function goes with the function's text.
  if (!group && starts_with(section->name, ".gnu.linkonce.r.")) {
    for (vexa_already_linked_node *l = entry->first; l != nullptr; l = l->next) {
      if (is_group_section(l->section) || !starts_with(l->section->name, ".gnu.linkonce.t.")) continue;
      // The first text section under the key decides. If it came from another input, this input's
      // read-only data accompanies a text copy that was not the one kept, so it is discarded; if
      // it came from the same input, the data stays. No twin is recorded in this case.
      if (l->section->owner != section->owner) section->out_section = vexa_abs_section;
      break;
    }
  }
  // 6.
  if (!_vexa_already_linked_add(entry, section)) {
    fatal_table_error(info);
    return false;
  }
  // Steps 4 and 5 record their decision in out_section alone, so the answer is read back from
  // there.
  return section->out_section != nullptr && vexa_is_abs_section(section->out_section);
}

// Narrows the remembered twin to a usable section: a group is replaced by its member with the same
// symbols, and a twin of different size is dropped.
vexa_section *_vexa_elf_kept_twin_section(vexa_section *section, vexa_link_info *info) {
  vexa_section *kept = section->kept_twin;
  if (kept == nullptr) return nullptr;
  if (is_group_section(kept)) {
    vexa_section *found = nullptr;
    for_each_member(kept, [&](vexa_section *m) {
      // The walk over members cannot be stopped early, so the null test keeps the first match and
      // skips further comparisons.
      if (found == nullptr && vexa_elf_sections_define_same_symbols(m, section, info)) found = m;
    });
    kept = found;
  }
  // raw_size is preferred when it is set, so a section whose size was changed during the link is
  // still compared by that figure.
  const auto size_of = [](const vexa_section *s) { return s->raw_size != 0 ? s->raw_size : s->size; };
  if (kept != nullptr && size_of(kept) != size_of(section)) kept = nullptr;
  // The outcome is stored, including a failed match, so later calls skip the group search or
  // return null at once.
  section->kept_twin = kept;
  return kept;
}

// ---------------------------------------------------------------------------------------
// Pruning .stab and .eh_frame
// ---------------------------------------------------------------------------------------

bool vexa_elf_reloc_symbol_gone(uint64_t offset, reloc_walk_cursor *cursor) {
  // The cursor keeps its place between calls, so callers must ask for offsets in ascending order
  // over relocations sorted by offset. With relocations at 0, 8 and 16, asking for 16 after 8
  // resumes at 8. With a bad symbol table each call starts again from the first relocation and the
  // early stop below is off.
  if (cursor->bad_symtab || cursor->current == nullptr) cursor->current = cursor->first;
  const elf_file_data *fd = vexa_is_elf(cursor->owner) ? elf_tdata(cursor->owner) : nullptr;
  const uint64_t count = fd != nullptr ? symbol_count(fd) : 0;
  for (; cursor->current != nullptr && cursor->current < cursor->end; ++cursor->current) {
    // The walk has passed the offset, so no relocation applies there and nothing is reported as
    // gone. The cursor stays on this entry for the next, higher offset.
    if (!cursor->bad_symtab && cursor->current->r_offset > offset) return false;
    if (cursor->current->r_offset != offset) continue;
    const uint64_t index = cursor->symbol_shift < 64 ? cursor->current->r_info >> cursor->symbol_shift : 0;
    // A relocation against symbol index 0 refers to no symbol, and is taken to mean that the
    // target is gone.
    if (index == 0) return true;
    // The binding is tested as well as the index, because an entry within the local range may
    // still be a global one.
    const bool global = index >= cursor->local_count || cursor->local_symbols == nullptr ||
                        elf_st_bind(cursor->local_symbols[index].st_info) != STB_LOCAL;
    if (global) {
      // When the entry cannot be looked up, the answer is that the symbol is not gone, so its
      // debug information is kept.
      if (cursor->symbol_hashes == nullptr || index < cursor->external_offset || index >= count) return false;
      elf_link_entry *e = cursor->symbol_hashes[index - cursor->external_offset];
      if (e == nullptr) return false;
      e = elf_link_real_entry(e);
      if (!is_defined_state(&e->base)) return false;
      vexa_section *s = e->base.u.def.section;
      // For a global, a definition owned by another input also counts as gone: the code this entry
      // describes is not the copy that the symbol now names. Locals cannot move to another input,
      // so their test below omits the owner.
      return s != nullptr && (s->owner != cursor->owner || s->kept_twin != nullptr || is_discarded_section(s));
    }
    vexa_section *s = section_of_index(cursor->owner, cursor->local_symbols[index].st_shndx);
    return s != nullptr && (s->kept_twin != nullptr || is_discarded_section(s));
  }
  return false;
}

namespace {

// The input sections an output section collects, in output order.
std::vector<vexa_section *> inputs_of(vexa_link_info *info, vexa_section *out) {
  std::vector<vexa_section *> list;
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input)
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      vexa_prefetch_section_walk(s);
      if (s->out_section == out) list.push_back(s);
    }
  // Sections with equal offsets, such as empty ones, keep the order of the inputs and of their
  // section lists.
  std::stable_sort(list.begin(), list.end(),
                   [](const vexa_section *a, const vexa_section *b) { return a->offset_in_output < b->offset_in_output; });
  return list;
}

// Whether a link-table entry was ever defined in a section that can hold parsed frame
// entries: those of the output's .eh_frame, read here, and the .eh_frame sections the
// collection of unused sections read before. Only then can the walk that shifts such
// entries past the edited entries find one.
bool frame_sections_define_symbols(vexa_link_info *info, const std::vector<vexa_section *> &list) {
  for (const vexa_section *s : list)
    if (s->defines_link_symbol) return true;
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    if (!vexa_is_elf(input) || input->first_section == nullptr) continue;
    for (vexa_section *s = vexa_find_section_named(input, ".eh_frame"); s != nullptr;
         s = vexa_find_next_section_named(nullptr, s))
      if (s->defines_link_symbol) return true;
  }
  return false;
}

// Adapts the relocation test to the untyped callback argument of the stab pruning.
bool stab_gone(uint64_t offset, void *data) {
  return vexa_elf_reloc_symbol_gone(offset, static_cast<reloc_walk_cursor *>(data));
}

}  // namespace

// Returns 1 when something changed, 0 when nothing did and -1 on failure. The steps run in order:
// stabs, frame entries, back-end sections, and last the lookup header, which is sized after the
// frame sections have been pruned and padded.
int vexa_elf_drop_unneeded_debug_info(vexa *output, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (info->traditional_format || table == nullptr) return 0;
  bool changed = false;
  // 2. .stab entries of discarded functions.
  if (vexa_section *stab = vexa_find_section_named(output, ".stab")) {
    for (vexa_section *s : inputs_of(info, stab)) {
      // The section must already have been parsed as stabs, because the pruning works from the
      // parsed data in sec_info.
      if (s->size == 0 || s->num_relocs == 0 || s->info_kind != SECTION_INFO_STABS || !vexa_is_elf(s->owner)) continue;
      reloc_walk_cursor cursor;
      if (!_vexa_elf_open_reloc_cursor(&cursor, info, s)) return -1;
      if (_vexa_drop_discarded_stabs(s->owner, s, elf_section_data_of(s)->sec_info, stab_gone, &cursor)) changed = true;
      _vexa_elf_close_reloc_cursor(&cursor, s);
    }
  }
  // 3. .eh_frame FDEs of discarded code.
  vexa_section *eh = info->eh_frame_hdr_kind != 2 ? vexa_find_section_named(output, ".eh_frame") : nullptr;
  if (eh != nullptr) {
    bool eh_changed = false;
    const std::vector<vexa_section *> list = inputs_of(info, eh);
    for (vexa_section *s : list) {
      if (s->size == 0 || !vexa_is_elf(s->owner)) continue;
      reloc_walk_cursor cursor;
      if (!_vexa_elf_open_reloc_cursor(&cursor, info, s)) return -1;
      // Reading comes before pruning, and both use the same open cursor over this section's
      // relocations.
      _vexa_elf_read_eh_frame_section(s->owner, info, s, &cursor);
      const uint64_t before = s->size;
      if (_vexa_elf_prune_eh_frame_section(s->owner, info, s, vexa_elf_reloc_symbol_gone, &cursor)) {
        eh_changed = true;
        // Pruning can report a change that leaves the size as it was. Symbols may then still need
        // shifting, so eh_changed is set, but this alone does not make the function return 1.
        if (s->size != before) changed = true;
      }
      _vexa_elf_close_reloc_cursor(&cursor, s);
    }
    // Trailing empty sections leave; the ones before the last non-empty section are padded
    // to the output alignment so that the entries after them stay aligned.
    // The gap before an input is set by that input's own alignment, so the padding follows
    // the largest alignment among the inputs (never more than the output's): an output
    // aligned by a script to 2^31 would otherwise pad every input to 2 GiB.
    const uint64_t opb = vexa_section_octets_per_byte(output, eh);
    uint32_t align_log2 = 0;
    for (const vexa_section *s : list)
      if (s->align_log2 > align_log2) align_log2 = s->align_log2;
    if (align_log2 > eh->align_log2) align_log2 = eh->align_log2;
    const uint64_t align = align_log2 < 63 ? (uint64_t{1} << align_log2) * (opb != 0 ? opb : 1) : 1;
    // The list size serves as the marker for no section longer than four bytes, in which case the
    // padding loop below does not run.
    size_t last = list.size();
    // Scans from the end: empty sections are excluded, sections of one to four bytes are passed
    // over and left alone, and the first longer one becomes last. Empty sections before it are not
    // excluded.
    for (size_t i = list.size(); i-- > 0;) {
      if (list[i]->size == 0) {
        list[i]->flags |= EXCLUDE;
        continue;
      }
      if (list[i]->size > 4) {
        last = i;
        break;
      }
    }
    // The last section itself is not padded, since no longer section follows it.
    for (size_t i = 0; last != list.size() && i < last; ++i) {
      vexa_section *s = list[i];
      if (s->size == 4) {
        // Four bytes are a terminator (a zero length word): one before other entries would
        // end the frame list there for every reader, losing the entries after it.
        _vexa_report_error("%pB(%pA): a 4-byte section ends .eh_frame before the entries after it", s->owner, s);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return -1;
      }
      // Rounds up to a multiple of align: with align 8, a size of 20 becomes (20 + 7) & ~7 = 24.
      // An empty section stays at zero.
      const uint64_t padded = (s->size + align - 1) & ~(align - 1);
      if (padded != s->size) {
        s->size = padded;
        // Padding moves the sections behind it, so it requires the symbol walk below even when
        // pruning removed nothing.
        changed = eh_changed = true;
      }
    }
    if (eh_changed && frame_sections_define_symbols(info, list))
      vexa_link_walk_symbols(info->link_table, _vexa_elf_shift_eh_frame_symbol, nullptr);
  }
  // 4. The back ends' own sections.
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    const elf_backend_data *bed = elf_backend_of(input);
    if (bed == nullptr || bed->discard_info_hook == nullptr || elf_tdata(input) == nullptr ||
        input->first_section == nullptr || just_symbols_input(input))
      continue;
    // This cursor covers the input's symbols without a section's relocations, which is why it is
    // closed with a null section.
    reloc_walk_cursor cursor;
    if (!_vexa_elf_open_symbol_cursor(&cursor, info, input)) return -1;
    if (bed->discard_info_hook(input, &cursor, info)) changed = true;
    _vexa_elf_close_reloc_cursor(&cursor, nullptr);
  }
  // 5. The lookup header.
  if (info->eh_frame_hdr_kind == 2) _vexa_elf_sort_eh_frame_entries(info);
  if (info->eh_frame_hdr_kind != 0 && !is_relocatable(info)) {
    if (_vexa_elf_size_eh_frame_hdr(output, info)) changed = true;
  } else if (!table->eh_frame_hdr_state.is_compact && table->eh_frame_hdr_state.u.dwarf.cie_table != nullptr) {
    // The table of CIEs only serves the merging of this pruning; the header's sizing, which
    // would release it, does not run.
    ostrum_hash_destroy(table->eh_frame_hdr_state.u.dwarf.cie_table);
    // Clearing the pointer makes the test above false on a further call, so the table is not
    // destroyed twice.
    table->eh_frame_hdr_state.u.dwarf.cie_table = nullptr;
  }
  return changed ? 1 : 0;
}
