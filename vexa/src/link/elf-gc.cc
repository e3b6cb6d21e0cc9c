// Section garbage collection of the ELF link: the roots, the marking of every input section
// reachable through relocations (and the .eh_frame entries of kept code), the sweep that
// excludes the rest, virtual-table bookkeeping from VTINHERIT and VTENTRY relocations, the
// relocation cursor the marker and the pruning share, and GOT offsets for back ends that
// count GOT references while collecting.

#include "elf-gc-internal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <vexa/elf/elf-final-link.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link/generic-link.h>

using namespace elf_link;
using namespace elf_gc;

// ---------------------------------------------------------------------------------------
// The relocation cursor
// ---------------------------------------------------------------------------------------

bool _vexa_elf_open_symbol_cursor(reloc_walk_cursor *cursor, vexa_link_info *info, vexa *input) {
  // Clearing the whole cursor first matters to callers: on a failed opening, or for an input
  // without relocations, first, current and end stay null, so a walk does nothing and the close
  // frees nothing.
  std::memset(cursor, 0, sizeof *cursor);
  elf_file_data *fd = vexa_is_elf(input) ? elf_tdata(input) : nullptr;
  const elf_backend_data *bed = elf_backend_of(input);
  if (fd == nullptr || bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  cursor->owner = input;
  cursor->symbol_hashes = fd->sym_hashes;
  cursor->bad_symtab = fd->symtab_unsorted;
  // The symbol index sits in the upper bits of r_info: above 32 bits of type in the 64-bit format,
  // above 8 bits in the 32-bit one. A 64-bit r_info of 0x0000000700000002 is thus symbol 7, type
  // 2.
  cursor->symbol_shift = bed->s->address_bits == 64 ? 32 : 8;
  const uint64_t count = symbol_count(fd);
  if (cursor->bad_symtab) {
    // In an unsorted table locals and globals are mixed, so each symbol is read as a possible
    // local and sym_hashes is indexed by the plain symbol number. The binding then decides which
    // kind a symbol is.
    cursor->local_count = count;
    cursor->external_offset = 0;
  } else {
    // In a sorted table sh_info is the index of the first global, clipped here to the table's real
    // length. With 10 symbols and sh_info 4, local_count and external_offset are both 4, and
    // symbol 6 is found at sym_hashes[2].
    const uint64_t first_global = fd->symtab_hdr.sh_info < count ? fd->symtab_hdr.sh_info : count;
    cursor->local_count = first_global;
    cursor->external_offset = first_global;
  }
  // Without locals local_symbols stays null, which the lookup by relocation takes to mean that the
  // symbol is global.
  if (cursor->local_count == 0) return true;
  if (fd->symtab_hdr.contents != nullptr) {
    cursor->local_symbols = reinterpret_cast<elf_sym_entry *>(fd->symtab_hdr.contents);
    return true;
  }
  // The locals stay with the input: every section of an input needs the same ones, and
  // reading them again per section would cost the whole table each time.
  auto *block = static_cast<elf_sym_entry *>(vexa_pool_alloc(input, cursor->local_count * sizeof(elf_sym_entry)));
  elf_sym_entry *symbols =
      block != nullptr ? vexa_elf_get_elf_syms(input, &fd->symtab_hdr, cursor->local_count, 0, block, nullptr, nullptr)
                       : nullptr;
  if (symbols == nullptr) {
    // The block belongs to the input's pool and was not yet cached in the header, so it is given
    // back here before the failure is reported.
    if (block != nullptr) vexa_pool_release(input, block);
    if (info->callback_table != nullptr && info->callback_table->error_message != nullptr)
      info->callback_table->error_message("%P%X: %pB: can not read symbols: %E\n", input);
    return false;
  }
  // From here on the header owns the view of the locals, and later openings for this input take
  // the early return above.
  fd->symtab_hdr.contents = reinterpret_cast<unsigned char *>(symbols);
  cursor->local_symbols = symbols;
  return true;
}

// Opens the symbol part for the section's owner, then loads the section's relocations. A section
// without relocations succeeds with first, current and end null, so success does not mean that
// there is something to walk.
bool _vexa_elf_open_reloc_cursor(reloc_walk_cursor *cursor, vexa_link_info *info, vexa_section *section) {
  if (!_vexa_elf_open_symbol_cursor(cursor, info, section->owner)) return false;
  if (section->num_relocs == 0) return true;
  // With keep_memory set the loader may cache the array in the section's data. The close tells a
  // cached array from a private one by comparing pointers.
  elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(section->owner, section, nullptr, nullptr, info->keep_memory);
  if (relocs == nullptr) return false;
  const elf_backend_data *bed = elf_backend_of(section->owner);
  // One record in the file can expand to several internal ones, and a back end that gives zero
  // counts as one. With num_relocs 10 and 3 per record, end lies 30 entries past first.
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  cursor->first = cursor->current = relocs;
  cursor->end = relocs + uint64_t{section->num_relocs} * per_external;
  return true;
}

// Frees the relocation array unless the section's data still holds that same pointer. The section
// passed must therefore be the one the cursor was opened on: another one would make a cached array
// look private and free it under its owner. A null section suits a cursor that was opened for
// symbols alone.
void _vexa_elf_close_reloc_cursor(reloc_walk_cursor *cursor, vexa_section *section) {
  if (cursor->first != nullptr && (section == nullptr || elf_section_data_of(section) == nullptr ||
                                   elf_section_data_of(section)->relocs != cursor->first))
    std::free(cursor->first);
  // Local symbols always stay cached with their input (see the opening).
  cursor->first = cursor->current = cursor->end = nullptr;
}

// ---------------------------------------------------------------------------------------
// Mark hooks
// ---------------------------------------------------------------------------------------

vexa_section *_vexa_elf_gc_reloc_target_section(vexa_section *section, vexa_link_info *, elf_reloc_entry *,
                                                elf_link_entry *entry, elf_sym_entry *symbol) {
  // A global symbol leads to the section that defines it, or to the section set aside for a common
  // symbol. Undefined symbols and the remaining states give null, which keeps nothing.
  if (entry != nullptr) {
    switch (entry->base.state) {
    case LINK_DEFINED:
    case LINK_DEFINED_WEAK: return entry->base.u.def.section;
    case LINK_COMMON: return entry->base.u.common.info != nullptr ? entry->base.u.common.info->section : nullptr;
    default: return nullptr;
    }
  }
  if (symbol == nullptr) return nullptr;
  // A local symbol is resolved through its section index within the same input. Reserved indexes,
  // such as that of absolute symbols, come back as null.
  return section_of_index(section->owner, symbol->st_shndx);
}

// The hook for relocations of debugging sections: it answers with a target only if that is a
// debugging section itself. Debug information that describes dropped code thus does not bring the
// code back.
vexa_section *_vexa_elf_gc_debug_reloc_target(vexa_section *section, vexa_link_info *, elf_reloc_entry *,
                                              elf_link_entry *entry, elf_sym_entry *symbol) {
  if (entry != nullptr) {
    vexa_section *s = is_defined_state(&entry->base) ? entry->base.u.def.section : nullptr;
    return s != nullptr && (s->flags & DEBUGGING) != 0 ? s : nullptr;
  }
  if (symbol == nullptr) return nullptr;
  vexa_section *s = section_of_index(section->owner, symbol->st_shndx);
  return s != nullptr && (s->flags & DEBUGGING) != 0 ? s : nullptr;
}

// ---------------------------------------------------------------------------------------
// Marking
// ---------------------------------------------------------------------------------------

namespace {

// Sections are marked when they are found and their relocations followed from a work list,
// so that a long chain of references costs no stack. A marking started while another runs
// only joins its list.
struct gc_work_list {
  // The hook travels with each section because ordinary marking and the marking of debugging
  // sections follow relocations by different hooks.
  std::vector<std::pair<vexa_section *, elf_gc_mark_hook_fn>> pending;
};
// Points at a list on the stack of the outermost marking call, so it must be null again before
// that call returns.
thread_local gc_work_list *active_work_list = nullptr;

// The back end's own hook if it has one, else the generic lookup of the symbol's section.
elf_gc_mark_hook_fn backend_mark_hook(const elf_backend_data *bed) {
  return bed != nullptr && bed->gc_reloc_target_hook != nullptr ? bed->gc_reloc_target_hook
                                                                 : _vexa_elf_gc_reloc_target_section;
}

// Follows what one kept section leads to: its group, its own relocations, the .eh_frame entries
// that describe it, and its .eh_frame_entry section. It runs from the loop in
// _vexa_elf_gc_mark_section with the work list active, so the markings it asks for are queued and
// do not recurse.
bool follow_section(vexa_link_info *info, vexa_section *s, elf_gc_mark_hook_fn hook) {
  elf_section_data *sd = elf_section_data_of(s);
  if (sd == nullptr) return true;
  // The group ring is kept whole.
  if (sd->next_in_group != nullptr && !sd->next_in_group->gc_kept &&
      !_vexa_elf_gc_mark_section(info, sd->next_in_group, hook))
    return false;
  vexa *input = s->owner;
  elf_file_data *fd = vexa_is_elf(input) ? elf_tdata(input) : nullptr;
  vexa_section *eh_frame = fd != nullptr ? fd->eh_frame_section : nullptr;
  // The input's .eh_frame is left out because its relocations refer to all the code it describes,
  // and following them in one sweep would keep all of that code. Its entries are followed one by
  // one below, each for a section that is itself kept.
  if ((s->flags & RELOC) != 0 && s->num_relocs != 0 && s != eh_frame) {
    reloc_walk_cursor cursor;
    if (!_vexa_elf_open_reloc_cursor(&cursor, info, s)) return false;
    bool ok = true;
    for (cursor.current = cursor.first; ok && cursor.current < cursor.end; ++cursor.current)
      ok = _vexa_elf_gc_keep_reloc_target(info, s, hook, &cursor);
    _vexa_elf_close_reloc_cursor(&cursor, s);
    if (!ok) return false;
  }
  // The cursor here is over the relocations of .eh_frame, not of s, since the FDEs of s are stored
  // there. They can keep language-specific data and, by way of the CIE, a personality routine.
  if (eh_frame != nullptr && sd->fde_list != nullptr) {
    reloc_walk_cursor cursor;
    if (!_vexa_elf_open_reloc_cursor(&cursor, info, eh_frame)) return false;
    const bool ok = _vexa_elf_gc_follow_fdes(info, s, eh_frame, hook, &cursor);
    _vexa_elf_close_reloc_cursor(&cursor, eh_frame);
    if (!ok) return false;
  }
  if (sd->eh_frame_entry != nullptr && !sd->eh_frame_entry->gc_kept &&
      !_vexa_elf_gc_mark_section(info, sd->eh_frame_entry, hook))
    return false;
  return true;
}

}  // namespace

// Marks a section and everything reachable from it. The outermost call owns the list and drains
// it; a call made meanwhile adds its section and returns true at once, so its result says nothing
// yet about the section's relocations. A failure there surfaces from the outermost call.
bool _vexa_elf_gc_mark_section(vexa_link_info *info, vexa_section *section, elf_gc_mark_hook_fn hook) {
  // The mark is set before the section is queued, so that callers testing gc_kept do not queue it
  // again and reference cycles end.
  section->gc_kept = 1;
  if (active_work_list != nullptr) {
    active_work_list->pending.emplace_back(section, hook);
    return true;
  }
  gc_work_list list;
  list.pending.emplace_back(section, hook);
  active_work_list = &list;
  bool ok = true;
  while (ok && !list.pending.empty()) {
    // The pair is copied and popped before it is followed, because following it may append to the
    // vector and move its storage.
    const auto [s, h] = list.pending.back();
    list.pending.pop_back();
    ok = follow_section(info, s, h);
  }
  // Reset on failure too: the list dies with this call, and a pointer left behind would make the
  // next marking append to a dead object.
  active_work_list = nullptr;
  return ok;
}

// Finds the section that the cursor's current relocation refers to, or null if it keeps nothing.
// Global entries are also flagged gc_marked on the way. start_stop, if given, is set when the
// symbol stands for the bounds of a whole set of same-named sections, so that the caller goes on
// to the others.
vexa_section *_vexa_elf_gc_section_of_reloc(vexa_link_info *info, vexa_section *section, elf_gc_mark_hook_fn hook,
                                            reloc_walk_cursor *cursor, bool *start_stop) {
  if (start_stop != nullptr) *start_stop = false;
  if (cursor->current == nullptr || cursor->current >= cursor->end) return nullptr;
  const uint64_t index = cursor->symbol_shift < 64 ? cursor->current->r_info >> cursor->symbol_shift : 0;
  // Index 0 means that the relocation names no symbol. Relocations zeroed by
  // _vexa_elf_gc_clear_unused_vtable_relocs end here as well, which is how an unused vtable slot
  // stops keeping its function.
  if (index == 0) return nullptr;
  // The position alone settles this for a sorted table. In an unsorted one local_count spans all
  // symbols, so the binding has to be looked at.
  const bool global = index >= cursor->local_count || cursor->local_symbols == nullptr ||
                      elf_st_bind(cursor->local_symbols[index].st_info) != STB_LOCAL;
  if (!global) return hook(section, info, cursor->current, nullptr, &cursor->local_symbols[index]);
  const elf_file_data *fd = vexa_is_elf(cursor->owner) ? elf_tdata(cursor->owner) : nullptr;
  const uint64_t count = fd != nullptr ? symbol_count(fd) : 0;
  // The bounds are checked on both sides before the subtraction: an index below external_offset
  // would wrap, and one past the table would read beyond the hash array.
  elf_link_entry *entry = index >= cursor->external_offset && index < count && cursor->symbol_hashes != nullptr
                              ? cursor->symbol_hashes[index - cursor->external_offset]
                              : nullptr;
  if (entry == nullptr) {
    if (info->callback_table != nullptr && info->callback_table->error_message != nullptr)
      info->callback_table->error_message("%F%P: corrupt input: %pB\n", section->owner);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return nullptr;
  }
  // Indirect and similar entries are resolved first, so that the mark lands on the entry that
  // carries the definition.
  entry = elf_link_real_entry(entry);
  entry->gc_marked = 1;
  // The strong definitions that weak aliases stand for are kept too.
  for (elf_link_entry *e = entry; e->weak_alias && e->alias_or_hash.alias != nullptr;) {
    // The chain of aliases may lead back to where it began; stopping at an entry already marked
    // ends the walk.
    e = e->alias_or_hash.alias;
    if (e->gc_marked) break;
    e->gc_marked = 1;
  }
  if (start_stop != nullptr && entry->section_bound_symbol) {
    // For such a symbol the shared field holds a section. For other symbols it holds the vtable
    // record, which is why the vtable code tests section_bound_symbol before using it.
    vexa_section *s = entry->vtable_or_section.section;
    *start_stop = s != nullptr && !s->gc_kept;
    return s;
  }
  return hook(section, info, cursor->current, entry, nullptr);
}

// Keeps the target of the current relocation. For a symbol that bounds a set of sections, the loop
// goes on through the sections of the same name, since code that walks from start to stop reads
// all of them without naming any.
bool _vexa_elf_gc_keep_reloc_target(vexa_link_info *info, vexa_section *section, elf_gc_mark_hook_fn hook,
                                    reloc_walk_cursor *cursor) {
  bool start_stop = false;
  vexa_section *r = _vexa_elf_gc_section_of_reloc(info, section, hook, cursor, &start_stop);
  while (r != nullptr) {
    if (!r->gc_kept) {
      // Sections of shared or non-ELF inputs are flagged but not queued, so their relocations are
      // not followed.
      if (r->owner == nullptr || !vexa_is_elf(r->owner) || is_shared_input(r->owner))
        r->gc_kept = 1;
      else if (!_vexa_elf_gc_mark_section(info, r, hook))
        return false;
    }
    if (!start_stop) break;
    r = r->owner != nullptr ? vexa_find_next_section_named(nullptr, r) : nullptr;
  }
  return true;
}

// Keeps the targets of one FDE's or CIE's relocations. first_reloc is an index into the array of
// the whole .eh_frame, and the walk stops at the first relocation at or past the end of the entry.
// This needs the relocations in order of offset: for an entry at 0x40 of size 0x20, those below
// 0x60 are followed.
bool _vexa_elf_gc_mark_entry_relocs(vexa_link_info *info, vexa_section *eh_frame, eh_frame_entry_info *entry,
                                    elf_gc_mark_hook_fn hook, reloc_walk_cursor *cursor) {
  // An entry without relocations may carry an index at or past the end of the array; there is
  // nothing to follow then, and that is not an error.
  if (cursor->first == nullptr || entry->first_reloc >= static_cast<uint64_t>(cursor->end - cursor->first)) return true;
  const uint64_t end = uint64_t{entry->entry_offset} + entry->entry_size;
  for (cursor->current = cursor->first + entry->first_reloc; cursor->current < cursor->end && cursor->current->r_offset < end;
       ++cursor->current)
    if (!_vexa_elf_gc_keep_reloc_target(info, eh_frame, hook, cursor)) return false;
  return true;
}

// Walks the FDEs of one kept code section. A CIE is usually shared by many FDEs, so its own flag
// makes sure that its relocations are followed once.
bool _vexa_elf_gc_follow_fdes(vexa_link_info *info, vexa_section *code, vexa_section *eh_frame,
                              elf_gc_mark_hook_fn hook, reloc_walk_cursor *cursor) {
  elf_section_data *sd = elf_section_data_of(code);
  if (sd == nullptr) return true;
  for (auto *fde = static_cast<eh_frame_entry_info *>(sd->fde_list); fde != nullptr; fde = fde->u.next_fde) {
    if (!_vexa_elf_gc_mark_entry_relocs(info, eh_frame, fde, hook, cursor)) return false;
    eh_frame_entry_info *cie = fde->link.cie;
    if (cie != nullptr && cie->is_cie && !cie->u.cie.gc_marked) {
      cie->u.cie.gc_marked = 1;
      if (!_vexa_elf_gc_mark_entry_relocs(info, eh_frame, cie, hook, cursor)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Roots
// ---------------------------------------------------------------------------------------

namespace {

// Keeps a section that is not one of the shared standard sections.
void keep_always(vexa_section *s) {
  // The flag only makes the section a root. The marking pass of vexa_elf_drop_unused_sections
  // picks it up later, so flags must be set before that pass runs.
  if (s != nullptr && s->owner != nullptr) s->flags |= GC_KEEP;
}

}  // namespace

// Turns the names in gc_roots, such as an entry symbol, into root sections. A name that is not
// found or not defined is passed over without an error, and so is one defined in the absolute or
// undefined section, which stand for no input contents.
void _vexa_elf_gc_keep_named_roots(vexa_link_info *info) {
  if (info->link_table == nullptr) return;
  for (const vexa_name_list *n = info->gc_roots; n != nullptr; n = n->next) {
    if (n->name == nullptr) continue;
    vexa_link_hash_entry *h = vexa_link_find_symbol(info->link_table, n->name, false, false, false);
    if (h == nullptr || !is_defined_state(h)) continue;
    vexa_section *s = h->u.def.section;
    if (s != nullptr && !vexa_is_abs_section(s) && !vexa_is_und_section(s)) keep_always(s);
  }
}

// Called for each symbol of the link table; flags the section of a definition that the running
// program's other modules may need. It returns true in each case so that the walk goes on.
bool vexa_elf_gc_keep_dynamic_refs(elf_link_entry *entry, void *data) {
  auto *info = static_cast<vexa_link_info *>(data);
  if (!is_defined_state(&entry->base)) return true;
  const char *name = entry->base.root.key;
  // A reference from a shared library is reason enough, unless the symbol was made local and can
  // no longer be bound from outside.
  bool keep = entry->referenced_by_shared && !entry->made_local;
  if (!keep) {
    const unsigned visibility = elf_entry_visibility(entry);
    const bool regular = entry->defined_by_regular || is_common_made_definition(entry);
    // A shared or relocatable output exports by default. An executable does so when exported
    // symbols are to be kept, when export_dynamic is set, or when the dynamic list names this
    // symbol.
    const bool exported =
        !is_executable(info) || info->gc_keep_exported || info->export_dynamic ||
        (entry->force_dynamic && info->dynamic_list != nullptr && info->dynamic_list->match != nullptr &&
         info->dynamic_list->match(info->dynamic_list->patterns, nullptr, name) != nullptr);
    const bool versioned = entry->version_state == ELF_VERSION_VERSIONED || entry->version_state == ELF_VERSION_HIDDEN;
    // Internal and hidden symbols cannot be seen outside the output. The version script is asked
    // only about names that carry no version themselves.
    keep = regular && visibility != STV_INTERNAL && visibility != STV_HIDDEN && exported &&
           (versioned || !vexa_symbol_hidden_by_version(info->version_script, name));
  }
  if (keep) keep_always(entry->base.u.def.section);
  return true;
}

// ---------------------------------------------------------------------------------------
// Extra sections: linked-to sections, notes, debugging sections
// ---------------------------------------------------------------------------------------

namespace {

// Whether a marked section lies on the linked-to chain of s. Each chain is walked once per
// question with the sections seen noted, so that a looping chain ends.
bool linked_to_marked(vexa_section *s) {
  std::vector<vexa_section *> seen;
  bool found = false;
  for (elf_section_data *sd = elf_section_data_of(s); sd != nullptr && sd->linked_to != nullptr;) {
    vexa_section *l = sd->linked_to;
    // The mark shows that this section was met earlier in the same walk. For a chain s to A to B
    // and back to A, the walk stops at the second A with the answer no.
    if (l->link_mark) break;
    if (l->gc_kept) {
      found = true;
      break;
    }
    l->link_mark = 1;
    seen.push_back(l);
    sd = elf_section_data_of(l);
  }
  // The marks are scratch state and have to be cleared before the next question, which would
  // otherwise take an unvisited chain for a loop.
  for (vexa_section *l : seen) l->link_mark = 0;
  return found;
}

}  // namespace

// Runs after marking from the roots, since it judges each input by what is already kept. A first
// pass keeps linker-made sections and those linked to kept ones. If the input has kept contents,
// debugging and other unloaded sections are kept too, line-table fragments of dropped code are let
// go, and the remaining debugging sections have their references followed.
bool _vexa_elf_gc_keep_extra_sections(vexa_link_info *info, elf_gc_mark_hook_fn hook) {
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    if (!vexa_is_elf(input) || elf_tdata(input) == nullptr || input->first_section == nullptr ||
        just_symbols_input(input))
      continue;
    bool some_kept = false;
    bool fragments = false;
    bool debug_kept = false;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      if ((s->flags & LINKER_MADE) != 0) {
        s->gc_kept = 1;
      } else if (s->gc_kept && (s->flags & ALLOC) != 0 && section_type(s) != SHT_NOTE) {
        some_kept = true;
      } else if (!s->gc_kept && linked_to_marked(s)) {
        if (!_vexa_elf_gc_mark_section(info, s, hook)) return false;
      }
      if (!fragments && (s->flags & DEBUGGING) != 0 && starts_with(s->name, ".debug_line.")) fragments = true;
      const elf_section_data *sd = elf_section_data_of(s);
      // Such a section is kept by way of the code section it is linked to. Without that link
      // nothing tells which code it belongs to, so the link fails rather than drop or keep it
      // blindly.
      if (s->name != nullptr && std::strcmp(s->name, "__patchable_function_entries") == 0 &&
          (sd == nullptr || sd->linked_to == nullptr)) {
        if (info->callback_table != nullptr && info->callback_table->error_message != nullptr)
          info->callback_table->error_message("%F%P: %pB(%pA): error: need linked-to section for --gc-sections\n",
                                              input, s);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
    }
    if (!some_kept) continue;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      const elf_section_data *sd = elf_section_data_of(s);
      if ((s->flags & GROUP) != 0) {
        // Both flags start true and are cleared by any member that contradicts them. A group
        // passes if all its members are debugging sections, or if none is allocated, loaded or
        // relocated.
        bool all_debug = true;
        bool none_loaded = true;
        for_each_member(s, [&](vexa_section *m) {
          if ((m->flags & DEBUGGING) == 0) all_debug = false;
          if ((m->flags & (ALLOC | LOAD | RELOC)) != 0) none_loaded = false;
        });
        if (all_debug || none_loaded) for_each_member(s, [](vexa_section *m) { m->gc_kept = 1; });
      } else if (((s->flags & DEBUGGING) != 0 || (s->flags & (ALLOC | LOAD | RELOC)) == 0) &&
                 (sd == nullptr || (sd->next_in_group == nullptr && sd->linked_to == nullptr))) {
        // Set directly, without following relocations. The debugging sections among these are
        // followed at the end of the loop, once the fragments of dropped code are out.
        s->gc_kept = 1;
      }
      if (s->gc_kept && (s->flags & DEBUGGING) != 0) debug_kept = true;
    }
    if (fragments) {
      // A line-table fragment named after a code section goes with that section.
      std::unordered_set<std::string_view> dropped_code;
      for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
        if ((s->flags & CODE) != 0 && !s->gc_kept && s->name != nullptr) dropped_code.insert(s->name);
      if (!dropped_code.empty())
        for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
          if ((s->flags & DEBUGGING) == 0 || !s->gc_kept || s->name == nullptr) continue;
          const std::string_view name(s->name);
          // Each proper suffix of the name is looked up. For .debug_line.text.foo the suffix at
          // position 11 is .text.foo, so the fragment goes if a code section of that name was
          // dropped.
          for (size_t i = 1; i < name.size(); ++i)
            if (dropped_code.count(name.substr(i)) != 0) {
              s->gc_kept = 0;
              break;
            }
        }
    }
    if (debug_kept)
      for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
        if ((s->flags & DEBUGGING) != 0 && s->gc_kept && !_vexa_elf_gc_mark_section(info, s, _vexa_elf_gc_debug_reloc_target))
          return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Virtual tables
// ---------------------------------------------------------------------------------------

bool vexa_elf_note_vtable_parent(vexa *input, vexa_section *section, elf_link_entry *parent, uint64_t offset) {
  // Records a VTINHERIT relocation. It names the child vtable only by its place, so the input's
  // global symbols are searched for one defined at exactly this section and offset.
  elf_file_data *fd = vexa_is_elf(input) ? elf_tdata(input) : nullptr;
  elf_link_entry *child = nullptr;
  if (fd != nullptr && fd->sym_hashes != nullptr) {
    const uint64_t count = symbol_count(fd);
    // The hash array begins with the first global of a sorted table and with symbol 0 of an
    // unsorted one, so the number of its entries depends on the order.
    const uint64_t first = fd->symtab_unsorted ? 0 : fd->symtab_hdr.sh_info;
    const uint64_t globals = first < count ? count - first : 0;
    for (uint64_t i = 0; i < globals && child == nullptr; ++i) {
      elf_link_entry *e = fd->sym_hashes[i];
      if (e != nullptr && !e->section_bound_symbol && is_defined_state(&e->base) &&
          e->base.u.def.section == section && e->base.u.def.value == offset)
        child = e;
    }
  }
  if (child == nullptr) {
    _vexa_report_error("%pB: %pA+%#llx: no symbol found for INHERIT", input, section,
                       static_cast<unsigned long long>(offset));
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (child->vtable_or_section.vtable == nullptr) {
    child->vtable_or_section.vtable = static_cast<vtable_record *>(vexa_pool_zalloc(input, sizeof(vtable_record)));
    if (child->vtable_or_section.vtable == nullptr) return false;
  }
  // A null parent_entry means that no VTINHERIT was seen, so a vtable that inherits from nothing
  // gets the marker VTABLE_NO_PARENT. The clearing of unused slots relies on this difference.
  child->vtable_or_section.vtable->parent_entry = parent != nullptr ? parent : VTABLE_NO_PARENT;
  return true;
}

namespace {

// The largest vtable offset a VTENTRY may name; beyond it the flag block would be absurd.
constexpr uint64_t VTENTRY_ADDEND_LIMIT = uint64_t{1} << 24;

// Returns false in each case, so that a caller can report the entry and fail in one statement.
bool corrupt_vtentry(vexa *input, vexa_section *section) {
  _vexa_report_error("%pB: section '%pA': corrupt VTENTRY entry", input, section);
  vexa_set_error(VEXA_E_BAD_VALUE);
  return false;
}

}  // namespace

// Records a VTENTRY relocation, which says that the slot at byte offset addend of the vtable is
// used. The flags collected here decide which relocations of the vtable survive until marking.
bool vexa_elf_note_vtable_slot_use(vexa *input, vexa_section *section, elf_link_entry *entry, uint64_t addend) {
  if (entry == nullptr || static_cast<int64_t>(addend) < 0 || addend >= VTENTRY_ADDEND_LIMIT)
    return corrupt_vtentry(input, section);
  if (entry->section_bound_symbol) return corrupt_vtentry(input, section);
  // A defined vtable cannot have slots past the end of its section.
  if (is_defined_state(&entry->base) && entry->base.u.def.section != nullptr) {
    const vexa_section *s = entry->base.u.def.section;
    const uint64_t value = entry->base.u.def.value;
    // Testing value against the size first keeps the subtraction from wrapping. With a section of
    // 0x100 bytes and a vtable at 0xC0, addend has to be below 0x40.
    if (!vexa_is_abs_section(s) && (value > s->size || addend >= s->size - value)) return corrupt_vtentry(input, section);
  }
  const elf_backend_data *bed = elf_backend_of(input);
  const unsigned log2_align = bed != nullptr && bed->s != nullptr ? bed->s->log2_file_align : 3;
  vtable_record *v = entry->vtable_or_section.vtable;
  if (v == nullptr) {
    v = static_cast<vtable_record *>(vexa_pool_zalloc(input, sizeof(vtable_record)));
    if (v == nullptr) return false;
    entry->vtable_or_section.vtable = v;
  }
  const uint64_t a = uint64_t{1} << log2_align;
  if (addend >= v->covered_size) {
    uint64_t size;
    // A symbol not yet defined has no usable size, so the flags reach just past this slot. For a
    // defined one its size is taken if it covers the slot: with 8-byte slots and symbol_size 40,
    // addend 16 gives 40 and addend 48 gives 56.
    if (is_undefined_state(&entry->base) || entry->base.state == LINK_NEW)
      size = addend + a;
    else
      size = addend < entry->symbol_size ? entry->symbol_size : addend + a;
    // The cap bounds the block even if the symbol claims a huge size. It still covers the slot,
    // since addend is below the limit.
    if (size > VTENTRY_ADDEND_LIMIT + a) size = VTENTRY_ADDEND_LIMIT + a;
    size = (size + a - 1) & ~(a - 1);
    // With 8-byte slots, addend 40 on an undefined symbol gives size 48 and needed 7, so the first
    // block has 9 words. Addend 64 then gives size 72 and needed 10; as 7 slots are held, the
    // block grows to 14.
    const uint64_t needed = size / a + 1;
    // The block holds its capacity, the parent-merged flag, then the slot flags; it grows
    // by doubling so that ever larger offsets do not copy it each time.
    const uint64_t capacity = v->used_slots != nullptr ? static_cast<uint64_t>(v->used_slots[-2]) : 0;
    if (v->used_slots == nullptr || needed > capacity) {
      uint64_t grown = capacity * 2 > needed ? capacity * 2 : needed;
      auto *block = static_cast<int32_t *>(vexa_pool_zalloc(input, (grown + 2) * sizeof(int32_t)));
      if (block == nullptr) return false;
      // The copy starts one word before the slots to bring the parent-merged flag along, hence
      // capacity + 1 words. The capacity word is not copied, as the new block has its own.
      if (v->used_slots != nullptr) std::memcpy(block + 1, v->used_slots - 1, (capacity + 1) * sizeof(int32_t));
      block[0] = static_cast<int32_t>(grown);
      v->used_slots = block + 2;
    }
    v->covered_size = size;
  }
  v->used_slots[addend / a] = 1;
  return true;
}

// Zeroes the relocations of vtable slots that no VTENTRY named, so that marking does not reach
// functions called through them. It must run after parents' uses are merged in, since a call
// through a base class uses the derived slot too. Failure is reported through data, and returning
// false ends the walk.
bool _vexa_elf_gc_clear_unused_vtable_relocs(vexa_link_hash_entry *h, void *data) {
  auto *ok = static_cast<bool *>(data);
  auto *entry = reinterpret_cast<elf_link_entry *>(h);
  if (entry->section_bound_symbol) return true;
  vtable_record *v = entry->vtable_or_section.vtable;
  // Without a VTINHERIT the symbol is not known to take part in this bookkeeping, so its
  // relocations are left alone.
  if (v == nullptr || v->parent_entry == nullptr) return true;
  if (!is_defined_state(h)) {
    _vexa_assertion_failed(__FILE__, __LINE__);
    return true;
  }
  vexa_section *section = h->u.def.section;
  if (section == nullptr || section->owner == nullptr || !vexa_is_elf(section->owner) || section->num_relocs == 0)
    return true;
  // The load asks for the array to be kept, because the zeroing has to be seen by the marking that
  // loads these relocations later.
  elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(section->owner, section, nullptr, nullptr, true);
  if (relocs == nullptr) {
    *ok = false;
    return false;
  }
  const elf_backend_data *bed = elf_backend_of(section->owner);
  const unsigned log2_align = bed->s->log2_file_align;
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  const uint64_t value = h->u.def.value;
  const uint64_t count = uint64_t{section->num_relocs} * per_external;
  for (uint64_t i = 0; i < count; ++i) {
    elf_reloc_entry &r = relocs[i];
    // The section may hold other things beside this vtable; relocations before its start or past
    // its size are not touched.
    if (r.r_offset < value || r.r_offset - value >= entry->symbol_size) continue;
    const uint64_t at = r.r_offset - value;
    // A slot beyond the recorded range counts as unused. For a vtable at 0x100 with 8-byte slots,
    // a relocation at 0x118 is at offset 24 and checks flag 3.
    const bool used = v->used_slots != nullptr && at < v->covered_size && v->used_slots[at >> log2_align] != 0;
    if (!used) r.r_offset = r.r_info = 0, r.r_addend = 0;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// .eh_frame_entry sections for the compact header
// ---------------------------------------------------------------------------------------

bool vexa_elf_scan_eh_frame_entries(vexa *, vexa_link_info *info) {
  // Registers the .eh_frame_entry sections of each ELF input, which is what later ties them to
  // their code.
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    if (!vexa_is_elf(input) || elf_tdata(input) == nullptr || input->first_section == nullptr ||
        just_symbols_input(input))
      continue;
    reloc_walk_cursor cursor;
    // Opened ahead of the sections so that unreadable symbols fail the scan once. In the loop
    // below a section whose relocations cannot be loaded is merely passed over.
    if (!_vexa_elf_open_symbol_cursor(&cursor, info, input)) return false;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      if (!starts_with(s->name, ".eh_frame_entry")) continue;
      reloc_walk_cursor with_relocs;
      if (!_vexa_elf_open_reloc_cursor(&with_relocs, info, s)) continue;
      _vexa_elf_register_eh_frame_entry(info, s, &with_relocs);
      _vexa_elf_close_reloc_cursor(&with_relocs, s);
    }
    _vexa_elf_close_reloc_cursor(&cursor, nullptr);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The collector
// ---------------------------------------------------------------------------------------

namespace {

// Inputs whose sections the collector marks and sweeps.
bool collected_input(vexa *input, elf_link_table *table, vexa *output) {
  // Marking and sweeping must use the same test: an input swept but not marked would lose all its
  // sections. Inputs of another back end or an incompatible relocation format are left whole.
  if (!vexa_is_elf(input) || elf_tdata(input) == nullptr || elf_tdata(input)->private_data_id != table->owner_id)
    return false;
  const elf_backend_data *bed = elf_backend_of(input);
  if (bed == nullptr || !relocs_compatible(bed, input, output)) return false;
  return input->first_section != nullptr && !just_symbols_input(input);
}

// Carries a symbol callback and its argument through the generic table walk, whose callback takes
// a different entry type.
struct walk_state {
  vexa_link_info *info;
  bool (*step)(elf_link_entry *, void *);
};

bool walk_step(vexa_link_hash_entry *h, void *data) {
  auto *st = static_cast<walk_state *>(data);
  return st->step(reinterpret_cast<elf_link_entry *>(h), st->info);
}

}  // namespace

// Drives the collection: roots are flagged, unused vtable slots cleared, sections marked, extras
// added, and the rest excluded. The order matters, as marking reads the flags, the FDE lists and
// the cleared relocations that the earlier steps leave behind.
bool vexa_elf_drop_unused_sections(vexa *output, vexa_link_info *info) {
  const elf_backend_data *bed = elf_backend_of(output);
  elf_link_table *table = elf_link_table_of(info);
  // Unsupported collection is a warning, not a failure: the link goes on with all sections kept.
  if (bed == nullptr || (bed->feature_bits & ELF_FEATURE_CAN_GC) == 0 || table == nullptr) {
    _vexa_report_error("warning: gc-sections option ignored");
    return true;
  }
  // 2. Roots of the back end; the .eh_frame sections whose FDEs are marked one by one.
  if (bed->gc_keep_roots != nullptr)
    bed->gc_keep_roots(info);
  else
    _vexa_elf_gc_keep_named_roots(info);
  if (info->eh_frame_hdr_kind != 2) {
    for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
      if (!vexa_is_elf(input) || elf_tdata(input) == nullptr || input->first_section == nullptr ||
          just_symbols_input(input))
        continue;
      for (vexa_section *s = vexa_find_section_named(input, ".eh_frame"); s != nullptr;
           s = vexa_find_next_section_named(nullptr, s)) {
        reloc_walk_cursor cursor;
        if (!_vexa_elf_open_reloc_cursor(&cursor, info, s)) break;
        _vexa_elf_read_eh_frame_section(input, info, s, &cursor);
        const elf_section_data *sd = elf_section_data_of(s);
        // Naming the section here makes follow_section go through its FDEs one by one instead of
        // treating it as an ordinary section. Linker-made sections are left out.
        if (sd != nullptr && sd->sec_info != nullptr && (s->flags & LINKER_MADE) == 0)
          elf_tdata(input)->eh_frame_section = s;
        _vexa_elf_close_reloc_cursor(&cursor, s);
      }
    }
  }
  // 3. Virtual tables: parents' slot uses merged in, then unused slots' relocations cleared.
  vexa_link_walk_symbols(
      info->link_table,
      [](vexa_link_hash_entry *h, void *data) {
        return vexa_elf_merge_vtable_parent(reinterpret_cast<elf_link_entry *>(h), data);
      },
      info);
  // The walk's callback clears this through its data pointer, which is how a failed load gets out
  // of the walk.
  bool ok = true;
  vexa_link_walk_symbols(info->link_table, _vexa_elf_gc_clear_unused_vtable_relocs, &ok);
  if (!ok) return false;
  // 4. Sections of symbols the dynamic output exports.
  if (table->dynamic_sections_made || info->gc_keep_exported) {
    walk_state st{info, bed->gc_keep_dynamic_refs != nullptr ? bed->gc_keep_dynamic_refs : vexa_elf_gc_keep_dynamic_refs};
    vexa_link_walk_symbols(info->link_table, walk_step, &st);
  }
  // 5. Marking from the roots.
  const elf_gc_mark_hook_fn hook = backend_mark_hook(bed);
  const bool relocatable = is_relocatable(info);
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    if (!collected_input(input, table, output)) continue;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      // A section kept by now was reached from an earlier root and its relocations have been
      // followed in that call.
      if (s->gc_kept || (s->flags & EXCLUDE) != 0) continue;
      const uint32_t type = section_type(s);
      const elf_section_data *sd = elf_section_data_of(s);
      // Notes and, in a relocatable output, the init and fini arrays are used without any symbol
      // referring to them, so marking could not find them. A note inside a group is no root and
      // shares the group's fate.
      const bool root =
          (s->flags & GC_KEEP) != 0 ||
          (relocatable && (type == SHT_PREINIT_ARRAY || type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY)) ||
          (type == SHT_NOTE && (sd == nullptr || sd->next_in_group == nullptr));
      if (root && !_vexa_elf_gc_mark_section(info, s, hook)) return false;
    }
  }
  // 6. Sections kept for what they are rather than for references to them.
  const bool extra_ok = bed->gc_keep_extra_sections != nullptr ? bed->gc_keep_extra_sections(info, hook)
                                                               : _vexa_elf_gc_keep_extra_sections(info, hook);
  if (!extra_ok) return false;
  // 7. The sweep.
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    if (!collected_input(input, table, output)) continue;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      if ((s->flags & GROUP) != 0) {
        const elf_section_data *sd = elf_section_data_of(s);
        // Nothing refers to the group section itself, so it takes its mark from its first member.
        if (sd != nullptr && sd->next_in_group != nullptr && sd->next_in_group->gc_kept) s->gc_kept = 1;
      }
      if (s->gc_kept || (s->flags & EXCLUDE) != 0) continue;
      s->flags |= EXCLUDE;
      // Empty sections are excluded like the others but not reported.
      if (info->print_gc_sections && s->size != 0 && info->callback_table != nullptr &&
          info->callback_table->info_message != nullptr)
        info->callback_table->info_message("%P: removing unused section '%pA' in file '%pB'\n", s, input);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// GOT offsets of back ends that count GOT references while collecting
// ---------------------------------------------------------------------------------------

bool vexa_elf_assign_gc_got_offsets(vexa *output, vexa_link_info *info) {
  // Replaces the reference counts gathered during collection with GOT offsets, first for the
  // locals of each input in turn, then for the global symbols. It must run when the counts are
  // final, as an entry without references gets no slot.
  if (output != info->output_handle) _vexa_assertion_failed(__FILE__, __LINE__);
  elf_link_table *table = elf_link_table_of(info);
  const elf_backend_data *bed = elf_backend_of(output);
  if (table == nullptr || bed == nullptr) return false;
  const uint64_t entry_size = bed->got_entry_size != nullptr ? bed->got_entry_size(output) : bed->s->address_bits / 8;
  // The reserved words lie at the start of the GOT unless the back end wants a separate .got.plt,
  // in which case entries begin at 0.
  uint64_t offset = (bed->feature_bits & ELF_FEATURE_WANT_GOT_PLT) != 0 ? 0 : bed->got_reserved_bytes;
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    elf_file_data *fd = vexa_is_elf(input) ? elf_tdata(input) : nullptr;
    if (fd == nullptr || fd->local_got == nullptr) continue;
    const uint64_t count = symbol_count(fd);
    const uint64_t locals =
        fd->symtab_unsorted ? count : (fd->symtab_hdr.sh_info < count ? fd->symtab_hdr.sh_info : count);
    auto *counts = static_cast<elf_link_ref_info *>(fd->local_got);
    for (uint64_t i = 0; i < locals; ++i) {
      // With 8-byte entries and a start of 16, counts of 1, 0 and 2 give the offsets 16, all ones
      // and 24, and the next symbol gets 32. All ones means that there is no entry.
      if (counts[i].refcount > 0) {
        counts[i].offset = offset;
        offset += entry_size;
      } else {
        counts[i].offset = ~uint64_t{0};
      }
    }
  }
  // Takes the running offset over from the locals, so that global entries follow them without a
  // gap or overlap.
  struct got_walk {
    uint64_t offset;
    uint64_t entry_size;
  } walk{offset, entry_size};
  vexa_link_walk_symbols(
      info->link_table,
      [](vexa_link_hash_entry *h, void *data) {
        auto *w = static_cast<got_walk *>(data);
        auto *e = reinterpret_cast<elf_link_entry *>(h);
        if (e->got_info.refcount > 0) {
          e->got_info.offset = w->offset;
          w->offset += w->entry_size;
        } else {
          e->got_info.offset = ~uint64_t{0};
        }
        return true;
      },
      &walk);
  return true;
}

// ---------------------------------------------------------------------------------------
// The RISC-V mark hook
// ---------------------------------------------------------------------------------------

vexa_section *riscv_elf_gc_reloc_target(vexa_section *section, vexa_link_info *info, elf_reloc_entry *reloc,
                                        elf_link_entry *entry, elf_sym_entry *symbol) {
  if (entry != nullptr) {
    const unsigned bits = elf_address_bits(section->owner);
    // The type is the part of r_info below the symbol index: 32 bits in the 64-bit format, 8 in
    // the other. A 64-bit r_info of 0x0000000500000029 is type 41 against symbol 5 and so keeps
    // nothing.
    const uint64_t type = bits == 64 ? (reloc->r_info & 0xffffffffu) : (reloc->r_info & 0xff);
    // Virtual-table bookkeeping does not keep the vtable's section.
    if (type == 41 /* R_RISCV_GNU_VTINHERIT */ || type == 42 /* R_RISCV_GNU_VTENTRY */) return nullptr;
  }
  return _vexa_elf_gc_reloc_target_section(section, info, reloc, entry, symbol);
}

// The offsets have to be in place before the final link, which is not started if assigning them
// fails.
bool vexa_elf_final_link_with_gc_got(vexa *output, vexa_link_info *info) {
  return vexa_elf_assign_gc_got_offsets(output, info) && vexa_elf_final_link(output, info);
}
