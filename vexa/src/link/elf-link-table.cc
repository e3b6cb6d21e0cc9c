// The ELF link hash table: entry constructor, set-up and release, dynamic-symbol slots, the
// tests whether a symbol is dynamic or binds locally, hiding a symbol, folding an indirect
// symbol into its target, and the merge of vtable inheritance.

#include "elf-link-internal.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <vexa/elf/elf-strtab.h>

using namespace elf_link;

namespace {

// Creates the symbol entries of an ELF link, gives them dynamic slots or takes these away, and
// decides which symbols other modules can see or replace. The table has to be set up before the
// first entry is made, because the constructor copies its starting counts. Adding a dynamic symbol
// assigns an index and a name in the dynamic string table; hiding a symbol drops both, and folding
// an indirect entry moves both to its target. The later tests rest on this shared state:
// dynamic_index, made_local, the visibility and the flags for who defines the symbol.
elf_link_table *table_of_hash(vexa_hash_table *table) { return reinterpret_cast<elf_link_table *>(table); }

bool symbolic_binding(const elf_link_entry *entry, const vexa_link_info *info) {
  if (entry->unique_binding) return false;
  // A uniquely bound symbol has already been ruled out, whatever the options say. With a dynamic
  // list in force, symbols not marked force_dynamic bind inside the output: the list names the
  // exceptions.
  return info->symbolic || entry->section_bound_symbol || (info->dynamic_list_given && !entry->force_dynamic);
}

}  // namespace

namespace elf_link {

void make_local(vexa_link_info *info, elf_link_entry *entry, bool force) {
  // A back end's own hook replaces the generic routine entirely, so it has to do the forced-local
  // bookkeeping itself or call that routine.
  const elf_backend_data *bed = elf_link_output_backend(info);
  if (bed != nullptr && bed->make_symbol_local != nullptr)
    bed->make_symbol_local(info, entry, force);
  else
    _vexa_elf_hide_link_symbol(info, entry, force);
}

// `direct` is the entry that survives; `indirect` gives up its tallies, and its counts and slot
// too if it really is an indirect symbol.
void merge_indirect(vexa_link_info *info, elf_link_entry *direct, elf_link_entry *indirect) {
  const elf_backend_data *bed = elf_link_output_backend(info);
  if (bed != nullptr && bed->merge_indirect_symbol != nullptr)
    bed->merge_indirect_symbol(info, direct, indirect);
  else
    _vexa_elf_merge_indirect_entry(info, direct, indirect);
}

void reset_to_undefined_or_new(vexa_link_info *info, elf_link_entry *entry, vexa *referencer) {
  vexa_link_hash_table *table = info->link_table;
  // The last entry of the undefined list has no successor, so a null link alone does not show that
  // an entry is off the list; the tail has to be compared as well.
  const bool on_list = entry->base.next_undefined != nullptr || (table != nullptr && table->undefined_tail == &entry->base);
  std::memset(&entry->base.u, 0, sizeof entry->base.u);
  if (on_list) {
    // An entry still threaded on the undefined list must keep a state that fits the list, so it
    // becomes undefined and not new.
    entry->base.state = LINK_UNDEFINED;
    entry->base.u.undef.first_ref = referencer;
  } else {
    entry->base.state = LINK_NEW;
  }
}

}  // namespace elf_link

elf_link_entry *elf_link_real_entry(elf_link_entry *entry) {
  // A hostile input cannot make a chain longer than the table has entries; bound the walk
  // all the same so that a ring never hangs the link.
  uint64_t steps = 0;
  while (entry != nullptr && (entry->base.state == LINK_INDIRECT || entry->base.state == LINK_WARNING) &&
         steps++ < (uint64_t{1} << 32)) {
    vexa_link_hash_entry *next =
        entry->base.state == LINK_INDIRECT ? entry->base.u.indirect.target : entry->base.u.warning.real;
    // A missing target or a link to itself ends the walk at the current entry. The result for a
    // non-null entry is therefore never null, though it may still be in the indirect or warning
    // state.
    if (next == nullptr || next == &entry->base) break;
    entry = as_elf(next);
  }
  return entry;
}

const elf_backend_data *elf_link_output_backend(const vexa_link_info *info) {
  // Null is an ordinary answer before there is an output; the users in this file then fall back on
  // the generic behaviour.
  if (info == nullptr || info->output_handle == nullptr) return nullptr;
  return elf_backend_of(info->output_handle);
}

vexa_hash_entry *_vexa_elf_link_hash_entry_new(vexa_hash_entry *memory, vexa_hash_table *table, const char *name) {
  // A caller with a larger entry type can allocate the memory itself and pass it in; only a null
  // pointer makes this constructor allocate, and then just the plain ELF size.
  if (memory == nullptr) {
    memory = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(elf_link_entry)));
    if (memory == nullptr) return nullptr;
  }
  memory = _vexa_link_entry_new(memory, table, name);
  if (memory == nullptr) return nullptr;
  elf_link_table *elf_table = table_of_hash(table);
  auto *entry = reinterpret_cast<elf_link_entry *>(memory);
  entry->output_index = ELF_OUTPUT_INDEX_NONE;
  entry->dynamic_index = -1;
  entry->got_info.refcount = elf_table->initial_got_refcount;
  entry->plt_info.refcount = elf_table->initial_plt_refcount;
  auto *bytes = reinterpret_cast<unsigned char *>(entry);
  // Everything from symbol_size to the end of the entry is cleared in one go. The fields set above
  // rely on lying before symbol_size, and a new field behind it that needs a non-zero start must
  // be set after this call.
  std::memset(bytes + offsetof(elf_link_entry, symbol_size), 0,
              sizeof(elf_link_entry) - offsetof(elf_link_entry, symbol_size));
  entry->from_non_elf = 1;
  return memory;
}

bool _vexa_elf_link_table_setup(elf_link_table *table, vexa *output, vexa_hash_new_entry_fn entry_constructor,
                                uint32_t entry_size, uint32_t owner_id) {
  const elf_backend_data *bed = elf_backend_of(output);
  // All ones stands for "no offset given", since 0 is a usable offset.
  table->initial_got_offset = ~uint64_t{0};
  table->initial_plt_offset = ~uint64_t{0};
  // Index 0 of a dynamic symbol table is the reserved null symbol, so the first real symbol gets
  // 1.
  table->dynamic_symbol_count = 1;
  table->forced_locals = nullptr;
  table->forced_locals_lost = 0;
  const bool counts = bed != nullptr && (bed->feature_bits & ELF_FEATURE_CAN_REFCOUNT) != 0;
  // A back end that counts references starts at 0, any other at -1. The folding of indirect
  // entries compares against these same values to see whether an entry has collected any
  // references.
  table->initial_got_refcount = counts ? 0 : -1;
  table->initial_plt_refcount = counts ? 0 : -1;
  const bool ok = _vexa_link_table_setup(&table->base, output, entry_constructor, entry_size);
  table->base.table_kind = LINK_TABLE_ELF;
  table->owner_id = owner_id;
  table->os_class = bed != nullptr ? bed->os_kind : 0;
  return ok;
}

vexa_link_hash_table *_vexa_elf_link_table_create(vexa *output) {
  // The zeroed block matters: set-up does not touch members such as dynamic_strings and
  // merge_groups, and the release routine reads them.
  auto *table = static_cast<elf_link_table *>(vexa_heap_zalloc(sizeof(elf_link_table)));
  if (table == nullptr) return nullptr;
  if (!_vexa_elf_link_table_setup(table, output, _vexa_elf_link_hash_entry_new, sizeof(elf_link_entry),
                                  ELF_ID_GENERIC)) {
    std::free(table);
    return nullptr;
  }
  table->base.release_table = _vexa_elf_link_table_free;
  return &table->base;
}

void _vexa_elf_link_table_free(vexa *output) {
  if (output == nullptr || !output->link_output || output->link_slot.table == nullptr) return;
  auto *table = reinterpret_cast<elf_link_table *>(output->link_slot.table);
  // The ELF members may be touched only if the table really is an ELF one; a table of another kind
  // goes straight to the generic release.
  if (table->base.table_kind == LINK_TABLE_ELF) {
    if (table->dynamic_strings != nullptr) {
      _vexa_elf_strtab_destroy(table->dynamic_strings);
      table->dynamic_strings = nullptr;
    }
    _vexa_merge_groups_release(table->merge_groups);
    table->merge_groups = nullptr;
  }
  // This has to come last, because the members released above are reached through the table it
  // takes down.
  _vexa_generic_link_table_free(output);
}

bool vexa_elf_add_dynamic_symbol(vexa_link_info *info, elf_link_entry *entry) {
  // A second request for the same symbol changes nothing, so callers need not check first.
  if (entry->dynamic_index != -1) return true;
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  const unsigned vis = elf_entry_visibility(entry);
  // A hidden or internal symbol that has a definition is made local and normally gets no slot, yet
  // the call succeeds. True therefore does not promise a valid dynamic_index.
  if ((vis == STV_INTERNAL || vis == STV_HIDDEN) && !is_undefined_state(&entry->base)) {
    _vexa_elf_make_forced_local(table, entry);
    if (!table->relocatable_executable) return true;
  }
  entry->dynamic_index = static_cast<int32_t>(table->dynamic_symbol_count);
  ++table->dynamic_symbol_count;
  if (table->dynamic_strings == nullptr) {
    table->dynamic_strings = _vexa_elf_strtab_create();
    if (table->dynamic_strings == nullptr) return false;
  }
  const char *name = entry->base.root.key;
  // For "foo@@V1" only "foo" is interned; a name without '@' is passed on as it stands.
  const char *at = std::strchr(name, '@');
  uint64_t index;
  if (at != nullptr) {
    // Only the name before the version goes to .dynstr; the entry's own name is left as it
    // is (it may live in memory the link must not write), so the part is interned as a copy.
    const std::string bare(name, static_cast<size_t>(at - name));
    index = _vexa_elf_strtab_intern(table->dynamic_strings, bare.c_str(), true);
  } else {
    index = _vexa_elf_strtab_intern(table->dynamic_strings, name, false);
  }
  if (index == ELF_STRTAB_FAILED) return false;
  // This is the value _vexa_elf_strtab_release needs later, when the symbol is hidden or its slot
  // is replaced.
  entry->dynstr_offset = static_cast<uint32_t>(index);
  return true;
}

bool _vexa_elf_symbolic_binding(const elf_link_entry *entry, const vexa_link_info *info) {
  return symbolic_binding(entry, info);
}

bool _vexa_elf_symbol_is_dynamic(elf_link_entry *entry, vexa_link_info *info, bool protected_may_be_dynamic) {
  if (entry == nullptr) return false;
  // The question is put to the symbol at the end of any indirect or warning chain, not to the
  // entry passed in.
  entry = elf_link_real_entry(entry);
  if (entry->dynamic_index == -1 || entry->made_local) return false;
  bool stays_local = is_executable(info) || symbolic_binding(entry, info);
  switch (elf_entry_visibility(entry)) {
    case STV_INTERNAL:
    case STV_HIDDEN:
      return false;
    case STV_PROTECTED:
      if (elf_link_table_of(info) == nullptr) return false;
      // A protected symbol cannot be replaced from outside, so it stays local. The exception is a
      // function when the caller allows it, as its address may have to compare equal across
      // modules.
      if (!protected_may_be_dynamic || !is_function_type(elf_link_output_backend(info), entry->elf_type))
        stays_local = true;
      break;
    default:
      break;
  }
  // With no definition in a regular input, the symbol has to come from elsewhere at run time, so
  // the binding options no longer matter.
  if (!entry->defined_by_regular && !is_common_made_definition(entry)) return true;
  return !stays_local;
}

// This is not the plain opposite of _vexa_elf_symbol_is_dynamic: indirect chains are not followed
// here, and visibility and hiding are tested before the dynamic index.
bool vexa_elf_symbol_binds_locally(elf_link_entry *entry, vexa_link_info *info, bool protected_binds_locally) {
  if (entry == nullptr) return true;
  const unsigned vis = elf_entry_visibility(entry);
  if (vis == STV_INTERNAL || vis == STV_HIDDEN) return true;
  if (entry->made_local) return true;
  // This must precede the index test below: a symbol nobody here defines does not bind locally
  // even if it has no dynamic slot.
  if (!entry->defined_by_regular && !is_common_made_definition(entry)) return false;
  if (entry->dynamic_index == -1) return true;
  if (is_executable(info) || symbolic_binding(entry, info)) return true;
  // What is left at this point is a defined, exported symbol of an output that is not an
  // executable. With default visibility another module's definition may take its place.
  if (vis == STV_DEFAULT) return false;
  if (elf_link_table_of(info) == nullptr) return true;
  const elf_backend_data *bed = elf_link_output_backend(info);
  if (!is_function_type(bed, entry->elf_type)) {
    // The setting has three cases for protected data: 0 binds it locally, a negative value leaves
    // the choice to the back end's feature bit, and a positive one goes on to the caller's
    // preference.
    const auto extern_data = static_cast<int32_t>(info->protected_data_external);
    if (extern_data == 0) return true;
    if (extern_data < 0 && (bed == nullptr || (bed->feature_bits & ELF_FEATURE_EXTERN_PROTECTED_DATA) == 0))
      return true;
  }
  return protected_binds_locally;
}

bool _vexa_elf_symbol_goes_in_hash(elf_link_entry *entry) {
  if (entry->made_local) return false;
  switch (entry->base.state) {
    case LINK_UNDEFINED:
    case LINK_UNDEFINED_WEAK:
      return false;
    case LINK_DEFINED:
    case LINK_DEFINED_WEAK:
      // A definition whose section has no place in the output cannot be looked up, so it stays out
      // of the hash table.
      return entry->base.u.def.section != nullptr && entry->base.u.def.section->out_section != nullptr;
    default:
      return true;
  }
}

void _vexa_elf_make_forced_local(elf_link_table *table, elf_link_entry *entry) {
  // An entry made local before was noted then; the list only grows.
  if (entry->made_local) return;
  entry->made_local = 1;
  if (table == nullptr || table->forced_locals_lost) return;
  auto *note = static_cast<forced_local_note *>(vexa_hash_allocate(&table->base.table, sizeof(forced_local_note)));
  if (note == nullptr) {
    // Once one note is lost the list is incomplete for good, and later symbols are no longer
    // added. Code that walks forced_locals must look at this flag before relying on the list.
    table->forced_locals_lost = 1;
    return;
  }
  note->entry = entry;
  note->next = table->forced_locals;
  table->forced_locals = note;
}

void _vexa_elf_hide_link_symbol(vexa_link_info *info, elf_link_entry *entry, bool force) {
  elf_link_table *table = elf_link_table_of(info);
  // An indirect function keeps its PLT entry even when local, because calls to it go through the
  // address its resolver returns.
  if (entry->elf_type != STT_GNU_IFUNC) {
    entry->plt_info.offset = table != nullptr ? table->initial_plt_offset : ~uint64_t{0};
    entry->wants_plt = 0;
  }
  // Without force only the PLT request is dropped; the symbol keeps its dynamic slot and is not
  // marked local.
  if (!force) return;
  _vexa_elf_make_forced_local(table, entry);
  if (entry->dynamic_index != -1) {
    if (table != nullptr && table->dynamic_strings != nullptr)
      _vexa_elf_strtab_release(table->dynamic_strings, entry->dynstr_offset);
    // The table's symbol count is not lowered, so a dropped index leaves a gap in the numbering.
    entry->dynamic_index = -1;
    entry->dynstr_offset = 0;
  }
}

void vexa_elf_localize_symbol(vexa *output, vexa_link_info *info, vexa_link_hash_entry *base) {
  (void)output;
  if (elf_link_table_of(info) == nullptr || base == nullptr) return;
  elf_link_entry *entry = as_elf(base);
  // Hiding comes first; the marks left by shared libraries are then cleared, so that they no
  // longer tie the symbol to a library.
  make_local(info, entry, true);
  entry->referenced_by_shared = 0;
  entry->defined_by_shared = 0;
  entry->shared_definition_seen = 0;
}

void _vexa_elf_merge_indirect_entry(vexa_link_info *info, elf_link_entry *direct, elf_link_entry *indirect) {
  elf_link_table *table = elf_link_table_of(info);
  // 1. Dynamic relocation tallies. Matching is by section; the lists are short (one tally
  // per input section with dynamic relocations against the symbol).
  if (indirect->dyn_reloc_tallies != nullptr) {
    if (direct->dyn_reloc_tallies != nullptr) {
      // Holding the address of the link lets a matching tally be unhooked without tracking its
      // predecessor. If indirect has A:2 and B:1 and direct has A:3, direct's A becomes 5,
      // indirect keeps B, and the joined list is B, A.
      dyn_reloc_tally **link = &indirect->dyn_reloc_tallies;
      while (*link != nullptr) {
        dyn_reloc_tally *p = *link;
        dyn_reloc_tally *q = direct->dyn_reloc_tallies;
        while (q != nullptr && q->section != p->section) q = q->next;
        if (q != nullptr) {
          q->count += p->count;
          q->pc_count += p->pc_count;
          *link = p->next;
        } else {
          link = &p->next;
        }
      }
      *link = direct->dyn_reloc_tallies;
    }
    direct->dyn_reloc_tallies = indirect->dyn_reloc_tallies;
    // The list now belongs to direct alone; left on both entries, its relocations would be counted
    // twice.
    indirect->dyn_reloc_tallies = nullptr;
  }
  // 2. Reference flags.
  if (direct->version_state != ELF_VERSION_HIDDEN) direct->referenced_by_shared |= indirect->referenced_by_shared;
  direct->referenced_by_regular |= indirect->referenced_by_regular;
  direct->strong_regular_reference |= indirect->strong_regular_reference;
  // A weak alias of a library's object hands its flags to the strong definition each time
  // the flags are settled, also after the strong one's place was decided. A non-GOT mark
  // raised again then would undo the choice of dynamic relocations over a copy.
  if (!(direct->dynamic_done && indirect->base.state != LINK_INDIRECT))
    direct->non_got_reference |= indirect->non_got_reference;
  direct->wants_plt |= indirect->wants_plt;
  direct->address_taken |= indirect->address_taken;
  // A weak alias handing on its flags stops here and keeps its own counts and slot; only a true
  // indirect symbol gives those up.
  if (indirect->base.state != LINK_INDIRECT) return;
  // 3. Reference counts.
  const int64_t got_initial = table != nullptr ? table->initial_got_refcount : -1;
  const int64_t plt_initial = table != nullptr ? table->initial_plt_refcount : -1;
  if (indirect->got_info.refcount > got_initial) {
    // A count of -1 means "none" and must not enter the sum: -1 and 2 should give 2, not 1.
    if (direct->got_info.refcount < 0) direct->got_info.refcount = 0;
    direct->got_info.refcount += indirect->got_info.refcount;
    indirect->got_info.refcount = got_initial;
  }
  if (indirect->plt_info.refcount > plt_initial) {
    if (direct->plt_info.refcount < 0) direct->plt_info.refcount = 0;
    direct->plt_info.refcount += indirect->plt_info.refcount;
    indirect->plt_info.refcount = plt_initial;
  }
  // 4. The dynamic slot moves to the target.
  if (indirect->dynamic_index != -1) {
    if (direct->dynamic_index != -1 && table != nullptr && table->dynamic_strings != nullptr)
      _vexa_elf_strtab_release(table->dynamic_strings, direct->dynstr_offset);
    // If both entries had a slot, indirect's wins. Direct's name reference was released just
    // above, and its old index is left unused.
    direct->dynamic_index = indirect->dynamic_index;
    direct->dynstr_offset = indirect->dynstr_offset;
    indirect->dynamic_index = -1;
    indirect->dynstr_offset = 0;
  }
}

namespace {

// The merged-in flag sits just before the first slot.
bool parent_merged(const vtable_record *v) { return v->used_slots != nullptr && v->used_slots[-1] != 0; }

bool usable_vtable(const elf_link_entry *entry) {
  // This test comes first because vtable_or_section is shared storage, and for a section-bound
  // symbol it need not hold a vtable.
  if (entry->section_bound_symbol) return false;
  const vtable_record *v = entry->vtable_or_section.vtable;
  return v != nullptr && v->parent_entry != nullptr && v->parent_entry != VTABLE_NO_PARENT;
}

}  // namespace

bool vexa_elf_merge_vtable_parent(elf_link_entry *entry, void *data) {
  // `data` is the link; the slot size is the output class's file alignment.
  const elf_backend_data *bed = elf_link_output_backend(static_cast<const vexa_link_info *>(data));
  // The shift turns bytes into slots: 3 means 8-byte slots, which is also assumed when the output
  // has no ELF back end.
  const unsigned log_file_align = bed != nullptr && bed->s != nullptr ? bed->s->log2_file_align : 3;
  // Collect the inheritance chain first and merge from the root down. Each entry is noted
  // before its parent is looked at, so that a VTINHERIT cycle ends instead of recursing
  // for ever.
  std::vector<elf_link_entry *> chain;
  std::unordered_set<elf_link_entry *> seen;
  for (elf_link_entry *e = entry; e != nullptr && usable_vtable(e);) {
    vtable_record *v = e->vtable_or_section.vtable;
    // An ancestor already merged ends the climb, since its slots include everything above it; a
    // repeated entry ends it as well.
    if (parent_merged(v) || !seen.insert(e).second) break;
    chain.push_back(e);
    e = v->parent_entry;
  }
  // The chain was collected from child to root, so going backwards completes each parent before
  // its child reads from it.
  for (size_t i = chain.size(); i-- > 0;) {
    vtable_record *v = chain[i]->vtable_or_section.vtable;
    const vtable_record *parent = v->parent_entry->vtable_or_section.vtable;
    if (parent == nullptr || v->parent_entry->section_bound_symbol) {
      // A parent without a vtable of its own has nothing to give.
      if (v->used_slots != nullptr) v->used_slots[-1] = 1;
      continue;
    }
    if (v->used_slots == nullptr) {
      // A child without slots of its own shares the parent's array instead of copying it. From
      // then on a write through either record shows in both, and the array must not be released
      // twice.
      v->used_slots = parent->used_slots;
      v->covered_size = parent->covered_size;
      continue;
    }
    v->used_slots[-1] = 1;
    if (parent->used_slots == nullptr) continue;
    // With a shift of 3, a parent covering 40 bytes has 5 slots and a child covering 24 has 3, so
    // only the first 3 are compared.
    const uint64_t parent_count = parent->covered_size >> log_file_align;
    const uint64_t own_count = v->covered_size >> log_file_align;
    // A parent larger than the child cannot mark slots the child does not have.
    const uint64_t count = parent_count < own_count ? parent_count : own_count;
    for (uint64_t n = 0; n < count; ++n)
      if (parent->used_slots[n]) v->used_slots[n] = 1;
  }
  return true;
}
