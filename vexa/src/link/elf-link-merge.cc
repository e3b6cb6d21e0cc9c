// Merging a new ELF symbol with what the link table already holds under its name, so that
// the generic symbol adder then does the right thing: regular definitions beat shared ones,
// weak definitions do not replace definitions, shared data that looks common keeps the
// larger size, thread-local and ordinary symbols may not meet, and visibility given by
// regular objects wins. Also the indirect names of a default-version definition, the
// visibility merge and the marking of symbols that a dynamic list makes dynamic.

#include "elf-link-internal.h"

#include <cstring>

#include <vexa/link/generic-link.h>

using namespace elf_link;

namespace {

// An input without an ELF back end, or no input at all, is judged by the output's back end, so the
// type tests and hooks of a merge still have rules to go by.
const elf_backend_data *backend_for_input(vexa *input, vexa_link_info *info) {
  const elf_backend_data *bed = input != nullptr ? elf_backend_of(input) : nullptr;
  return bed != nullptr ? bed : elf_link_output_backend(info);
}

// The version text after the last '@' of a versioned entry's name.
const char *version_text_of(const elf_link_entry *entry) {
  // Relies on the order of the version states: those below ELF_VERSION_VERSIONED give no text.
  // Searching for the last '@' makes "foo@V1" and "foo@@V1" both answer "V1".
  if (entry->version_state < ELF_VERSION_VERSIONED) return nullptr;
  const char *at = std::strrchr(entry->base.root.key, '@');
  return at != nullptr ? at + 1 : nullptr;
}

// Two absent texts match through the pointer test; one absent text matches nothing, and strcmp
// never sees a null.
bool same_text(const char *a, const char *b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// The t_ arguments must describe the thread-local side, whichever symbol came first, so the caller
// swaps the two sides as needed. A section is printed just for a side that defines the symbol.
void report_tls_clash(const char *name, vexa *t_input, vexa_section *t_section, bool t_defines, vexa *n_input,
                      vexa_section *n_section, bool n_defines) {
  if (t_defines && n_defines)
    _vexa_report_error("%s: TLS definition in %pB section %pA mismatches non-TLS definition in %pB section %pA", name,
                       t_input, t_section, n_input, n_section);
  else if (!t_defines && !n_defines)
    _vexa_report_error("%s: TLS reference in %pB mismatches non-TLS reference in %pB", name, t_input, n_input);
  else if (t_defines)
    _vexa_report_error("%s: TLS definition in %pB section %pA mismatches non-TLS reference in %pB", name, t_input,
                       t_section, n_input);
  else
    _vexa_report_error("%s: TLS reference in %pB mismatches non-TLS definition in %pB section %pA", name, t_input,
                       n_input, n_section);
}

// Copies `text` into the table's arena.
char *arena_copy(vexa_link_info *info, const char *text, size_t length) {
  // The copy takes one byte more than `length`, for the terminator. It comes from the link table's
  // own allocator and is not freed here; null means the allocation failed.
  auto *copy = static_cast<char *>(vexa_hash_allocate(&info->link_table->table, static_cast<uint32_t>(length + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

// Does nothing for a relocatable link or an entry already marked. `symbol` may be null, and then
// the entry's own type decides alone. With dynamic_data, a data type on either side is enough; the
// list is matched only for entries still flagged from_non_elf, which is why the merge calls this
// before its step 7 clears that flag.
void vexa_elf_mark_dynamic_by_list(vexa_link_info *info, elf_link_entry *entry, const elf_sym_entry *symbol) {
  if (entry->force_dynamic || is_relocatable(info)) return;
  const auto data_type = [](unsigned t) { return t == STT_OBJECT || t == STT_COMMON; };
  const vexa_dynamic_list *list = info->dynamic_list;
  if ((info->dynamic_data &&
       (data_type(entry->elf_type) || (symbol != nullptr && data_type(elf_st_type(symbol->st_info))))) ||
      (list != nullptr && list->match != nullptr && entry->from_non_elf &&
       list->match(list->patterns, nullptr, entry->base.root.key) != nullptr)) {
    entry->force_dynamic = 1;
    entry->base.ref_dynamic_real = 1;
  }
}

void _vexa_elf_merge_symbol_visibility(vexa *input, elf_link_entry *entry, const elf_sym_entry *symbol,
                                       vexa_section *section, bool definition, bool shared) {
  // Here the hook comes from the input's back end alone, with no fallback to the output's, and
  // runs before the generic rule below.
  const elf_backend_data *bed = input != nullptr ? elf_backend_of(input) : nullptr;
  if (bed != nullptr && bed->merge_symbol_visibility != nullptr)
    bed->merge_symbol_visibility(entry, symbol, definition, shared);
  const unsigned symbol_vis = symbol->st_other & 3u;
  if (!shared) {
    // Keep the most constraining visibility; default (0) wraps around and never wins.
    const unsigned entry_vis = entry->elf_other & 3u;
    // Subtracting one orders the values internal, hidden, protected, default. A hidden symbol (2,
    // giving 1) against a protected entry (3, giving 2) makes the entry hidden; a default symbol
    // (0) wraps to the largest unsigned value and changes nothing. The other bits of elf_other are
    // kept.
    if (symbol_vis - 1u < entry_vis - 1u) entry->elf_other = static_cast<uint8_t>((entry->elf_other & ~3u) | symbol_vis);
  } else if (definition && symbol_vis != STV_DEFAULT && section != nullptr && (section->flags & READONLY) == 0) {
    // Visibility from a shared object never changes the entry's own; it is only noted that the
    // library defines the symbol with non-default visibility in writable data.
    entry->protected_in_shared = 1;
  }
}

// Decides, before the symbol is entered, how it meets the existing entry, and prepares entry,
// section and value for the generic adder. False means an error, while a symbol to be skipped is
// true with *drop_symbol set. The two change flags are only ever raised here, so the caller must
// initialise them, as it must *old_input_place. *version_matches is also an input: true on entry
// means the name was derived from a default-version definition.
bool _vexa_elf_merge_symbol(vexa *input, vexa_link_info *info, const char *name, const elf_sym_entry *symbol,
                            vexa_section **section_place, uint64_t *value, elf_link_entry **entry_out,
                            vexa **old_input_place, bool *old_was_weak_place, uint32_t *old_alignment_place,
                            bool *drop_symbol, bool *keep_existing, bool *type_change_allowed,
                            bool *size_change_allowed, bool *version_matches) {
  *drop_symbol = false;
  *keep_existing = false;
  vexa_section *section = *section_place;
  const elf_backend_data *bed = backend_for_input(input, info);

  // 1. The named entry.
  vexa_link_hash_entry *found =
      vexa_is_und_section(section) ? vexa_link_find_symbol_wrapped(info->output_handle, info, name, true, false, false)
                                   : vexa_link_find_symbol(info->link_table, name, true, false, false);
  // Only references took the wrapping lookup above; a definition is entered under the name it
  // bears.
  if (found == nullptr) return false;
  elf_link_entry *named = as_elf(found);
  *entry_out = named;

  // 2. The version of the new name.
  const char *new_version = nullptr;
  // For "foo@@V1" the last '@' follows another one, so the entry is VERSIONED; "foo@V1" makes it
  // HIDDEN. The test at > name keeps at[-1] from reading before the string. A state already
  // settled is kept.
  if (named->version_state != ELF_VERSION_NONE) {
    const char *at = std::strrchr(name, '@');
    if (at != nullptr) {
      if (named->version_state == ELF_VERSION_UNKNOWN)
        named->version_state = (at > name && at[-1] != '@') ? ELF_VERSION_HIDDEN : ELF_VERSION_VERSIONED;
      // A name ending in '@' has no version text and counts as having none.
      new_version = at[1] != '\0' ? at + 1 : nullptr;
    } else {
      // With the state settled as NONE, later symbols of this name skip the scan.
      named->version_state = ELF_VERSION_NONE;
    }
  }

  // 3. The real entry and whether the versions match.
  elf_link_entry *real = elf_link_real_entry(named);
  // Saved before the test below can overwrite it: step 16 needs to know what the caller said, not
  // what was worked out here.
  const bool default_version_name = *version_matches;
  // Versions need comparing only when two different entries meet and at least one is hidden. A new
  // "foo@V1" leading to a real "foo@@V2" compares "V2" with "V1" and does not match.
  if (!*version_matches) {
    if (real == named || real->base.state == LINK_NEW) {
      *version_matches = true;
    } else if (real->version_state != ELF_VERSION_HIDDEN && named->version_state != ELF_VERSION_HIDDEN) {
      *version_matches = true;
    } else {
      *version_matches = same_text(version_text_of(real), new_version);
    }
  }

  // 4. The old input, section and alignment.
  vexa *old_input = nullptr;
  vexa_section *old_section = nullptr;
  // Only the union member that belongs to the state may be read. An undefined entry gives an input
  // but no section, and the states not listed leave both null.
  switch (real->base.state) {
    case LINK_UNDEFINED:
    case LINK_UNDEFINED_WEAK:
      old_input = real->base.u.undef.first_ref;
      break;
    case LINK_DEFINED:
    case LINK_DEFINED_WEAK:
      old_section = real->base.u.def.section;
      old_input = old_section != nullptr ? old_section->owner : nullptr;
      break;
    case LINK_COMMON:
      if (real->base.u.common.info != nullptr) {
        old_section = real->base.u.common.info->section;
        old_input = old_section != nullptr ? old_section->owner : nullptr;
        if (old_alignment_place != nullptr) *old_alignment_place = real->base.u.common.info->align_log2;
      }
      break;
    default:
      break;
  }
  // A place already filled is kept, so one variable passed through several merges holds the first
  // old input found. The steps below use the local old_input instead.
  if (*old_input_place == nullptr) *old_input_place = old_input;
  bool old_weak = real->base.state == LINK_UNDEFINED_WEAK || real->base.state == LINK_DEFINED_WEAK;
  // The caller gets the weakness as it stands now; step 13 may later clear the local copy only.
  if (old_was_weak_place != nullptr) *old_was_weak_place = old_weak;

  // 5.
  vexa_elf_mark_dynamic_by_list(info, real, symbol);

  // 6. References and definitions seen in shared objects.
  const bool new_shared = is_shared_input(input);
  const unsigned bind = elf_st_bind(symbol->st_info);
  if (new_shared) {
    if (vexa_is_und_section(section)) {
      // Weak references from shared objects are not recorded. A strong one marks both the name and
      // the entry it leads to.
      if (bind != STB_WEAK) {
        real->strong_shared_reference = 1;
        named->strong_shared_reference = 1;
      }
    } else {
      named->shared_definition_seen = 1;
      if (*version_matches) real->shared_definition_seen = 1;
    }
  }

  // 7.
  if (real->base.state == LINK_NEW) {
    // There is nothing to merge with, and neither drop nor keep is set, so the symbol is entered
    // as it came.
    real->from_non_elf = 0;
    return true;
  }

  // 8. Weak versioned symbols are not merged with themselves.
  bool new_weak = bind == STB_WEAK;
  // The exception is a shared symbol whose entry a regular object also defines: that one still has
  // to go through the steps below.
  if (input == old_input && (new_weak || old_weak) && (!new_shared || !real->defined_by_regular)) return true;

  // When the section has no owning input, the flags of the section's own symbol tell whether it
  // came from a shared object.
  bool old_shared = false;
  if (old_input != nullptr)
    old_shared = is_shared_input(old_input);
  else if (old_section != nullptr && old_section->own_symbol != nullptr)
    old_shared = (old_section->own_symbol->flags & SYM_DYNAMIC) != 0;

  // 9.
  if (old_input != nullptr && is_plugin_input(old_input) != is_plugin_input(input) && new_shared != old_shared) {
    // One side is plugin-made and the other is not, and exactly one of them is shared, so a
    // reference crosses the border to a shared object. It is recorded on both entries.
    real->base.ref_dynamic_real = 1;
    named->base.ref_dynamic_real = 1;
  }

  // A common symbol is not counted as a definition on either side; it is tested separately. New
  // entries have already returned in step 7.
  bool new_defines = !vexa_is_und_section(section) && (section->flags & COMMON_SYMBOLS) == 0;
  bool old_defines = real->base.state != LINK_UNDEFINED && real->base.state != LINK_UNDEFINED_WEAK &&
                     real->base.state != LINK_COMMON;
  const unsigned new_type = elf_st_type(symbol->st_info);
  // Two function types never clash in step 10, even when they differ, as with STT_FUNC and
  // STT_GNU_IFUNC.
  const bool new_function = is_function_type(bed, new_type);
  const bool old_function = is_function_type(bed, real->elf_type);
  const bool new_common = (section->flags & COMMON_SYMBOLS) != 0;

  // 10. Type clash between a definition and an existing definition.
  if (!(new_function && old_function) && new_type != STT_NOTYPE && real->elf_type != STT_NOTYPE &&
      new_type != real->elf_type && (new_defines || new_common) &&
      (old_defines || real->base.state == LINK_COMMON)) {
    // The existing symbol does not come from a shared object, so the library's symbol of another
    // type gives way without a message.
    if (new_shared && !old_shared) {
      *drop_symbol = true;
      return true;
    }
    // The name was only an alias of the library's versioned symbol. It is cut loose and reset, so
    // that the regular definition enters it afresh while the versioned entry keeps the library's
    // definition. made_local is cleared after the call because the name itself is still wanted.
    if (!new_shared && old_shared && named != real) {
      make_local(info, named, true);
      named->made_local = 0;
      named->referenced_by_shared = 0;
      named->defined_by_shared = 0;
      named->shared_definition_seen = 0;
      reset_to_undefined_or_new(info, named, input);
      return true;
    }
  }

  // 11. Thread-local and ordinary symbols may not meet.
  if (old_input != nullptr && !is_plugin_input(old_input) && !is_plugin_input(input) && new_type != real->elf_type &&
      (new_type == STT_TLS || real->elf_type == STT_TLS)) {
    // The thread-local side must come first in the report, hence the swapped arguments. An untyped
    // symbol clashes with a thread-local one too, since only the inequality of the types is
    // tested.
    const char *entry_name = real->base.root.key;
    if (new_type == STT_TLS)
      report_tls_clash(entry_name, input, section, new_defines, old_input, old_section, old_defines);
    else
      report_tls_clash(entry_name, old_input, old_section, old_defines, input, section, new_defines);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }

  // 12. Visibility against shared objects.
  if (new_shared && new_defines && elf_entry_visibility(real) != STV_DEFAULT) {
    *drop_symbol = true;
    // The library's definition is dropped but counts as a reference to ours. A protected symbol
    // stays visible to shared objects and so gets a dynamic entry; a hidden or internal one does
    // not.
    named->referenced_by_shared = 1;
    real->referenced_by_shared = 1;
    if (elf_entry_visibility(real) == STV_PROTECTED) return vexa_elf_add_dynamic_symbol(info, real);
    return true;
  }
  if (!new_shared && (symbol->st_other & 3u) != STV_DEFAULT && real->defined_by_shared) {
    // The shared definition is removed: the regular object's symbol is not visible to it.
    const bool is_protected = (symbol->st_other & 3u) == STV_PROTECTED;
    elf_link_entry *treated = real;
    // When the name is an alias and regular objects refer to the real entry, the two change roles:
    // the name becomes the real entry and the versioned one points at it, so those references
    // follow. Only the state is copied, since the name is reset below in any case. Without such
    // references the versioned entry is left alone.
    if (named->base.state == LINK_INDIRECT) {
      if (real->referenced_by_regular) {
        named->base.state = real->base.state;
        real->base.state = LINK_INDIRECT;
        real->base.u.indirect.target = &named->base;
        merge_indirect(info, named, real);
        if (!is_protected) {
          make_local(info, real, true);
          real->made_local = 0;
          real->referenced_by_shared = 0;
        } else {
          real->referenced_by_shared = 1;
        }
        real->defined_by_shared = 0;
        real->symbol_size = 0;
        real->elf_type = 0;
      }
      treated = named;
    }
    // Resetting the entry and clearing its size and type removes what the library said of it, so
    // the new symbol enters without being compared with that. Only a protected symbol remains
    // referenced by shared objects.
    reset_to_undefined_or_new(info, treated, input);
    if (!is_protected) {
      make_local(info, treated, true);
      treated->made_local = 0;
      treated->referenced_by_shared = 0;
    } else {
      treated->referenced_by_shared = 1;
    }
    treated->defined_by_shared = 0;
    treated->symbol_size = 0;
    treated->elf_type = 0;
    return true;
  }

  // 13. Weak definitions against shared and script definitions.
  if (new_defines && !new_shared && (old_shared || real->base.script_defined)) new_weak = false;
  // Likewise an existing weak definition counts as strong against a shared one, and so does not by
  // itself permit a type change below.
  if (old_defines && new_shared) old_weak = false;

  // 14.
  if (new_function && old_function) *type_change_allowed = true;
  if (old_weak || new_weak || (new_defines && real->base.state == LINK_UNDEFINED)) *type_change_allowed = true;
  // Wherever the type may change the size may too; an undefined entry has no size worth defending.
  if (*type_change_allowed || real->base.state == LINK_UNDEFINED) *size_change_allowed = true;

  // 15.
  if (bed != nullptr && bed->merge_symbol_hook != nullptr) {
    if (!bed->merge_symbol_hook(info, real, symbol, section_place, new_defines, old_defines, old_input, old_section))
      return false;
    // The hook may have put another section in the place, and the steps below test the flags of
    // that one.
    section = *section_place;
  }

  // Allocated but not loaded is how uninitialised data looks in a shared object. It must also have
  // a size and be neither weak nor a function.
  const bool new_shared_common = new_shared && new_defines && !new_weak && (section->flags & ALLOC) != 0 &&
                                 (section->flags & LOAD) == 0 && symbol->st_size > 0 && !new_function;
  bool old_shared_common = false;
  if (old_shared && old_defines && real->base.state == LINK_DEFINED && real->defined_by_shared) {
    const vexa_section *s = real->base.u.def.section;
    old_shared_common = s != nullptr && (s->flags & ALLOC) != 0 && (s->flags & LOAD) == 0 && real->symbol_size > 0 &&
                        !old_function;
  }

  // 16. A real multiple definition.
  if (old_defines && !old_shared && !old_weak && new_defines && !new_shared && !new_weak && !default_version_name &&
      real->defined_by_regular && !(is_plugin_input(old_input) && !is_plugin_input(input))) {
    // Both definitions are strong and regular. Names derived from a default version are exempt,
    // and so is a real definition replacing a plugin-made one. The first definition stays; whether
    // the link fails is left to the callback.
    if (info->callback_table != nullptr && info->callback_table->multiple_definition != nullptr)
      info->callback_table->multiple_definition(info, &real->base, input, section, *value);
    *drop_symbol = true;
    return true;
  }

  // 17. Shared data that looks common on both sides keeps the larger size.
  if (old_shared_common && new_shared_common && symbol->st_size != real->symbol_size) {
    if (info->callback_table != nullptr && info->callback_table->common_symbol_merge != nullptr)
      info->callback_table->common_symbol_merge(info, &real->base, input, LINK_COMMON, symbol->st_size);
    // With 8 bytes known and 16 in the new library the entry becomes 16. Control then reaches step
    // 18, which keeps the existing definition with the new size.
    if (symbol->st_size > real->symbol_size) real->symbol_size = symbol->st_size;
    *size_change_allowed = true;
  }

  // 18. A shared definition does not replace an existing one.
  if (new_shared && new_defines &&
      (old_defines || (real->base.state == LINK_COMMON && (new_weak || new_function)))) {
    *keep_existing = true;
    *section_place = vexa_und_section;
    *size_change_allowed = true;
    // By now the section is the undefined one, so the library's definition is entered as a mere
    // reference. A common symbol yields to neither a weak nor a function definition of a library.
    if (real->base.state == LINK_COMMON) *type_change_allowed = true;
    return true;
  }

  // 19. Shared data that looks common against a common symbol: two commons merge.
  if (new_shared_common && real->base.state == LINK_COMMON) {
    *keep_existing = true;
    *value = symbol->st_size;
    // A common symbol carries its size as its value, hence the change of *value above. The back
    // end may supply a common section of its own.
    vexa_section *common = bed != nullptr && bed->common_symbol_section != nullptr ? bed->common_symbol_section() : nullptr;
    *section_place = common != nullptr ? common : vexa_com_section;
    *size_change_allowed = true;
    return true;
  }

  // 20. A weak definition does not replace a definition.
  if (old_defines && new_defines && new_weak) {
    // A plugin-made definition may still be replaced, even by a weak one. Otherwise new_defines is
    // cleared, so that step 22 does not override the definition that was just kept.
    if (!(is_plugin_input(old_input) && !is_plugin_input(input))) {
      *drop_symbol = true;
      new_defines = false;
    }
    // The visibility of the losing symbol still counts. If it makes an entry hidden or internal
    // that already has a dynamic index, the entry must be made local again.
    _vexa_elf_merge_symbol_visibility(input, real, symbol, section, new_defines, new_shared);
    if (real->dynamic_index != -1 &&
        (elf_entry_visibility(real) == STV_INTERNAL || elf_entry_visibility(real) == STV_HIDDEN))
      make_local(info, real, true);
  }

  // 21.
  if (new_shared) return true;

  bool flip = false;
  // 22. A regular object overrides a shared definition.
  if ((new_defines || (new_common && (old_weak || old_function))) && old_shared && old_defines &&
      real->defined_by_shared) {
    // The owner is read before the union is cleared. The entry then looks like a reference made by
    // that library, which the generic adder can resolve with the new definition or common symbol.
    vexa *owner = real->base.u.def.section != nullptr ? real->base.u.def.section->owner : nullptr;
    real->base.state = LINK_UNDEFINED;
    std::memset(&real->base.u, 0, sizeof real->base.u);
    real->base.u.undef.first_ref = owner;
    *size_change_allowed = true;
    if (new_common) {
      // A common symbol replacing a library's function must not inherit the function type, nor
      // remain marked as defined by the library.
      if (old_function) {
        real->defined_by_shared = 0;
        real->elf_type = STT_NOTYPE;
      }
      *type_change_allowed = true;
    }
    flip = true;
  } else if (new_common && old_shared_common) {
    // 23. A common symbol meets shared data that looks common.
    if (info->callback_table != nullptr && info->callback_table->common_symbol_merge != nullptr)
      info->callback_table->common_symbol_merge(info, &real->base, input, LINK_COMMON, symbol->st_size);
    // The larger size wins: a common symbol of 4 bytes against shared data of 8 is entered with 8,
    // so the library's view of the data still fits. The alignment of the shared section is handed
    // back as well.
    if (real->symbol_size > *value) *value = real->symbol_size;
    vexa_section *s = real->base.u.def.section;
    VEXA_ASSERT(old_alignment_place != nullptr);
    if (old_alignment_place != nullptr) *old_alignment_place = s->align_log2;
    real->base.state = LINK_UNDEFINED;
    std::memset(&real->base.u, 0, sizeof real->base.u);
    real->base.u.undef.first_ref = s->owner;
    *size_change_allowed = true;
    *type_change_allowed = true;
    flip = true;
  }

  // 24. The flip: a versioned symbol of a library meets a definition in a regular object.
  if (flip) {
    // If "foo" was an alias of the library's "foo@@V1", the direction is turned round: "foo" takes
    // over the undefined state and "foo@@V1" points at it. first_ref must be copied before real's
    // union is overwritten with the target.
    if (named->base.state == LINK_INDIRECT) {
      named->base.state = real->base.state;
      named->base.u.undef.first_ref = real->base.u.undef.first_ref;
      real->base.state = LINK_INDIRECT;
      real->base.u.indirect.target = &named->base;
      merge_indirect(info, named, real);
      if (real->defined_by_shared) {
        real->defined_by_shared = 0;
        named->referenced_by_shared = 1;
      }
    } else {
      // The entry has no alias to turn round, but the library's version definition no longer
      // applies to it.
      real->version_info.definition = nullptr;
    }
  }
  return true;
}

namespace {

// Makes the indirect symbol ALIAS point at the versioned name NAME. The target is the
// entry whose name is NAME: ENTRY, the definition being entered, when it bears that name
// (it does unless the name was met as an indirect or warning symbol before), taken
// without looking the name up once more for each of a library's thousands of versioned
// definitions; otherwise, or when wrapped names may map it, the name is looked up.
bool add_indirect_to_versioned(vexa_link_info *info, vexa *input, const char *alias, elf_link_entry *entry,
                               const char *name, bool collect, vexa_link_hash_entry **slot) {
  const char *key = entry->base.root.key;
  // A warning entry stands in the bucket in front of the entry it warns of, under the same
  // name: once one was made, the name is looked up so that a reference meets the warning.
  if (info->wrapped_names == nullptr && !info->link_table->warnings_made && key != nullptr &&
      (key == name || std::strcmp(key, name) == 0))
    return _vexa_generic_link_add_indirect_to(info, input, alias, &entry->base, name, collect, slot);
  return _vexa_generic_link_add_one_symbol(info, input, alias, SYM_INDIRECT, vexa_ind_section, 0, name, false, collect,
                                           slot);
}

}  // namespace

// For a definition "foo@@V1" makes "foo" and "foo@V1" lead to `entry`. Each name goes through
// _vexa_elf_merge_symbol first, because it may already have a definition of its own. *make_dynamic
// is only ever raised, and false means an error, not that a name was left out.
bool _vexa_elf_add_default_version_symbols(vexa *input, vexa_link_info *info, elf_link_entry *entry,
                                           const char *name, const elf_sym_entry *symbol, vexa_section *section,
                                           uint64_t value, vexa **old_input, bool *make_dynamic) {
  // 1. Which names to make.
  if (entry->version_state == ELF_VERSION_NONE || entry->version_state == ELF_VERSION_HIDDEN) return true;
  // The first '@' is wanted here, unlike in the merge: it ends the short name, and a second one
  // right after it marks the default version.
  const char *at = std::strchr(name, '@');
  if (entry->version_state == ELF_VERSION_UNKNOWN) {
    if (at == nullptr) {
      entry->version_state = ELF_VERSION_NONE;
      return true;
    }
    if (at[1] != '@') {
      entry->version_state = ELF_VERSION_HIDDEN;
      return true;
    }
    entry->version_state = ELF_VERSION_VERSIONED;
  } else if (at == nullptr) {
    return true;  // an unversioned definition met after the default version
  }

  const elf_backend_data *bed = backend_for_input(input, info);
  const bool collect = bed != nullptr && (bed->feature_bits & ELF_FEATURE_COLLECT) != 0;
  const bool shared = is_shared_input(input);
  const size_t short_length = static_cast<size_t>(at - name);

  // 2. The short name.
  char *short_name = arena_copy(info, name, short_length);
  if (short_name == nullptr) return false;
  bool drop = false;
  bool keep = false;
  bool type_change = false;
  bool size_change = false;
  // True tells the merge that the name is derived: versions are not compared and no multiple
  // definition is reported. The merge never turns true into false, so it still holds for the
  // second call.
  bool matches = true;
  // The merge may put the undefined section in its place, so it works on a copy and `section`
  // remains good for the second name.
  vexa_section *scratch_section = section;
  elf_link_entry *short_entry = nullptr;
  if (!_vexa_elf_merge_symbol(input, info, short_name, symbol, &scratch_section, &value, &short_entry, old_input,
                              nullptr, nullptr, &drop, &keep, &type_change, &size_change, &matches))
    return false;

  // A dropped short name skips steps 3 to 5 only; the single-'@' name is still tried.
  bool skip_default = drop;
  // 3. A version script that gives the short name another version keeps the two apart.
  if (!skip_default && (short_entry->defined_by_regular || is_common_made_definition(short_entry))) {
    // The node found is stored in the entry, so the script is searched only while none is known.
    if (short_entry->version_info.node == nullptr && info->version_script != nullptr) {
      bool hide = false;
      short_entry->version_info.node = vexa_match_symbol_version(info->version_script, short_entry->base.root.key, &hide);
      if (short_entry->version_info.node != nullptr && hide) {
        make_local(info, short_entry, true);
        skip_default = true;
      }
    }
    if (!skip_default && short_entry->version_info.node != nullptr) {
      // The text starts after one or two '@'. For "foo@@V1" it is "V1"; if the script puts "foo"
      // in "V2", the short name is not made an alias.
      const char *text = at + 1 + (at[1] == '@' ? 1 : 0);
      const char *node_name = short_entry->version_info.node->name;
      if (node_name == nullptr || std::strcmp(text, node_name) != 0) skip_default = true;
    }
  }

  if (!skip_default) {
    elf_link_entry *hi = short_entry;
    // 4.
    if (!keep) {
      if (!is_relocatable(info)) {
        if (hi->base.state == LINK_DEFINED && hi->base.u.def.section != nullptr &&
            is_plugin_input(hi->base.u.def.section->owner)) {
          // The definition from the plugin's stand-in is overridden by the real one.
          vexa *owner = hi->base.u.def.section->owner;
          hi->base.state = LINK_UNDEFINED;
          std::memset(&hi->base.u, 0, sizeof hi->base.u);
          hi->base.u.undef.first_ref = owner;
        }
        // The adder may hand back a different entry through the slot, so `hi` is taken from it
        // again.
        vexa_link_hash_entry *slot = &hi->base;
        if (!add_indirect_to_versioned(info, input, short_name, entry, name, collect, &slot)) return false;
        hi = as_elf(slot);
      }
    } else {
      // The existing "foo" is kept, so the alias runs the other way: "foo@@V1" becomes indirect to
      // it. The library's definition then counts as a reference, and an entry that regular objects
      // use or define needs a dynamic symbol. `hi` ends as the versioned entry, so that step 5
      // merges it into its target.
      hi = elf_link_real_entry(hi);
      entry->base.state = LINK_INDIRECT;
      std::memset(&entry->base.u, 0, sizeof entry->base.u);
      entry->base.u.indirect.target = &hi->base;
      if (entry->defined_by_shared) {
        entry->defined_by_shared = 0;
        hi->referenced_by_shared = 1;
        if ((hi->referenced_by_regular || hi->defined_by_regular) && !vexa_elf_add_dynamic_symbol(info, hi))
          return false;
      }
      hi = entry;
    }
    // 5.
    if (hi->base.state == LINK_WARNING && hi->base.u.warning.real != nullptr) hi = as_elf(hi->base.u.warning.real);
    if (hi->base.state == LINK_INDIRECT && hi->base.u.indirect.target != nullptr) {
      elf_link_entry *target = as_elf(hi->base.u.indirect.target);
      // What is known of the alias moves to its target, except that shared_definition_seen flows
      // back to the alias.
      merge_indirect(info, target, hi);
      target->strong_shared_reference |= hi->strong_shared_reference;
      hi->shared_definition_seen |= target->shared_definition_seen;
      // A regular definition becomes dynamic when the output is not an executable or when shared
      // objects define or refer to the alias; a shared one does when regular objects refer to it.
      if (!*make_dynamic) {
        if (!shared) {
          if (!is_executable(info) || hi->defined_by_shared || hi->referenced_by_shared) *make_dynamic = true;
        } else if (hi->referenced_by_regular) {
          *make_dynamic = true;
        }
      }
    }
  }

  // 6. The single-'@' name points at the default one as well.
  const size_t length = std::strlen(name);
  // Dropping one '@' makes room for the terminator: "foo@@V1" has 7 characters and "foo@V1" needs
  // 6 and a null. The second copy takes 7 - 3 = 4 bytes, "@V1" and the null.
  auto *single = static_cast<char *>(vexa_hash_allocate(&info->link_table->table, static_cast<uint32_t>(length)));
  if (single == nullptr) return false;
  std::memcpy(single, name, short_length);
  std::memcpy(single + short_length, at + 1, length - short_length);  // "@VER" and the terminator
  // The merge only raises these two flags, so those of the short name must be cleared first; drop
  // and keep it clears itself.
  type_change = false;
  size_change = false;
  scratch_section = section;
  elf_link_entry *single_entry = nullptr;
  if (!_vexa_elf_merge_symbol(input, info, single, symbol, &scratch_section, &value, &single_entry, old_input, nullptr,
                              nullptr, &drop, &keep, &type_change, &size_change, &matches))
    return false;
  if (drop) return true;
  if (keep) {
    // The name already stands for something that is to be kept. A definition of its own is
    // accepted silently, any other state is reported, and in both cases no alias is made and the
    // link goes on.
    if (single_entry->base.state != LINK_DEFINED && single_entry->base.state != LINK_DEFINED_WEAK)
      _vexa_report_error("%pB: unexpected redefinition of indirect versioned symbol `%s'", input, single);
    return true;
  }
  vexa_link_hash_entry *slot = &single_entry->base;
  if (!add_indirect_to_versioned(info, input, single, entry, name, collect, &slot)) return false;
  elf_link_entry *hi = as_elf(slot);
  // As in step 5, but `entry` is the target here. The test is needed because the adder may have
  // left the name in a state other than indirect.
  if (hi->base.state == LINK_INDIRECT) {
    merge_indirect(info, entry, hi);
    entry->strong_shared_reference |= hi->strong_shared_reference;
    hi->shared_definition_seen |= entry->shared_definition_seen;
    if (!*make_dynamic) {
      if (!shared) {
        if (!is_executable(info) || hi->referenced_by_shared) *make_dynamic = true;
      } else if (hi->referenced_by_regular) {
        *make_dynamic = true;
      }
    }
  }
  return true;
}
