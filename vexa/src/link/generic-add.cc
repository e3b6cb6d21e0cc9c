// Adding symbols to a link: the action table every vector resolves symbols with, the generic
// symbol adder of the non-ELF vectors, and the repeated-pass search of an archive's index.

#include <vexa/link/generic-link.h>

#include <vexa/archive/archive.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include <cstdlib>
#include <cstring>

// Columns in state order: new, undefined, undefined-weak, defined, defined-weak, common,
// indirect, warning.
const uint32_t link_action_table[8][8] = {
    /* undef */
    {ACT_MAKE_UNDEF, ACT_NONE, ACT_MAKE_UNDEF, ACT_MARK_REF, ACT_MARK_REF, ACT_NONE, ACT_MARK_REF_FOLLOW,
     ACT_WARN_FOLLOW},
    /* undef-weak */
    {ACT_MAKE_UNDEF_WEAK, ACT_NONE, ACT_NONE, ACT_MARK_REF, ACT_MARK_REF, ACT_NONE, ACT_MARK_REF_FOLLOW,
     ACT_WARN_FOLLOW},
    /* def */
    {ACT_MAKE_DEF, ACT_MAKE_DEF, ACT_MAKE_DEF, ACT_MULTIPLE_DEF, ACT_MAKE_DEF, ACT_DEF_OVER_COMMON,
     ACT_MULTIPLE_DEF, ACT_FOLLOW},
    /* def-weak */
    {ACT_MAKE_DEF_WEAK, ACT_MAKE_DEF_WEAK, ACT_MAKE_DEF_WEAK, ACT_NONE, ACT_NONE, ACT_NONE, ACT_NONE, ACT_FOLLOW},
    /* common */
    {ACT_MAKE_COMMON, ACT_MAKE_COMMON, ACT_MAKE_COMMON, ACT_COMMON_AFTER_DEF, ACT_MAKE_COMMON, ACT_MERGE_COMMON,
     ACT_MARK_REF_FOLLOW, ACT_WARN_FOLLOW},
    /* indirect */
    {ACT_MAKE_INDIRECT, ACT_MAKE_INDIRECT, ACT_MAKE_INDIRECT, ACT_MULTIPLE_DEF, ACT_MAKE_INDIRECT,
     ACT_COMMON_TO_INDIRECT, ACT_CHECK_INDIRECT, ACT_FOLLOW},
    /* warning */
    {ACT_ATTACH_WARNING, ACT_WARN_OR_ATTACH, ACT_WARN_OR_ATTACH, ACT_WARN_OR_ATTACH, ACT_WARN_OR_ATTACH,
     ACT_WARN_OR_ATTACH, ACT_WARN_OR_ATTACH, ACT_NONE},
    /* set */
    {ACT_SET_ELEMENT, ACT_SET_ELEMENT, ACT_SET_ELEMENT, ACT_SET_ELEMENT, ACT_SET_ELEMENT, ACT_SET_ELEMENT,
     ACT_FOLLOW, ACT_FOLLOW},
};

namespace {

// Gives the smallest power whose two-power covers the size, capped at 4, so alignment stops at 16
// bytes. Size 1 gives 0, size 6 gives 3 (8 bytes), and anything above 8, such as 12 or 4096, gives
// 4.
uint32_t common_align_power(uint64_t size) {
  uint32_t power = 0;
  while (power < 4 && (uint64_t{1} << power) < size)
    ++power;
  return power;
}

// The section a common symbol's space is reserved in: the input's "COMMON" section for the
// standard common section, the symbol's own section when the input owns it, else the input's
// section of the same name.
vexa_section *common_section_for(vexa *input, vexa_section *section) {
  if (section != vexa_com_section && section->owner == input)
    return section;
  const char *name = section == vexa_com_section ? "COMMON" : section->name;
  vexa_section *made = vexa_obtain_section(input, name);
  if (made != nullptr)
    made->flags |= ALLOC;
  return made;
}

// Turns an entry into a common symbol of the given size, its space in `section` of `holder`.
bool make_common(vexa_link_hash_table *table, vexa_link_hash_entry *entry, uint64_t size, vexa *holder,
                 vexa_section *section) {
  // The record is allocated before the entry is touched, so a failed allocation leaves the entry's
  // old state and data intact.
  auto *record =
      static_cast<vexa_link_common_record *>(vexa_hash_allocate(&table->table, sizeof(vexa_link_common_record)));
  if (record == nullptr)
    return false;
  entry->state = LINK_COMMON;
  table->commons_made = 1;
  entry->u.common.info = record;
  entry->u.common.size = size;
  record->align_log2 = common_align_power(size);
  record->section = common_section_for(holder, section);
  return true;
}

// The last entry of the list has a null next_undefined, so it can only be recognised by comparing
// it with the tail. An entry that mark_referenced linked to itself also answers true here.
bool on_undefined_list(const vexa_link_hash_table *table, const vexa_link_hash_entry *entry) {
  return entry->next_undefined != nullptr || table->undefined_tail == entry;
}

// Linking the entry to itself makes next_undefined non-null, which records a reference without
// appending it to the table's list. An entry that already has a link, or is the tail, is left
// alone, since overwriting its link would cut the list.
void mark_referenced(vexa_link_hash_table *table, vexa_link_hash_entry *entry) {
  if (entry->next_undefined == nullptr && table->undefined_tail != entry)
    entry->next_undefined = entry;
}

// The handle that holds the symbol an entry stands for, for a warning's message.
vexa *holder_of(const vexa_link_hash_entry *entry) {
  // Two rounds are enough for one hop from a warning entry to its real entry. Indirect and new
  // entries fall to the default and give null, as does a definition or common without a section.
  for (int depth = 0; entry != nullptr && depth < 2; ++depth) {
    switch (entry->state) {
    case LINK_UNDEFINED:
    case LINK_UNDEFINED_WEAK:
      return entry->u.undef.first_ref;
    case LINK_DEFINED:
    case LINK_DEFINED_WEAK:
      return entry->u.def.section != nullptr ? entry->u.def.section->owner : nullptr;
    case LINK_COMMON:
      return entry->u.common.info != nullptr && entry->u.common.info->section != nullptr
                 ? entry->u.common.info->section->owner
                 : nullptr;
    case LINK_WARNING:
      entry = entry->u.warning.real;
      continue;
    default:
      return nullptr;
    }
  }
  return nullptr;
}

const vexa_link_callbacks *callbacks(const vexa_link_info *info) { return info->callback_table; }

// A new warning entry takes the place of the existing one in its bucket and leads to it.
bool attach_warning(vexa_link_info *info, vexa_link_hash_entry *entry, const char *text, bool copy,
                    vexa_link_hash_entry **slot) {
  vexa_link_hash_table *table = info->link_table;
  // The new entry comes from the table's own constructor, so it has the layout this table uses,
  // which may be larger than the base entry.
  auto *made = reinterpret_cast<vexa_link_hash_entry *>(
      table->table.new_entry(nullptr, &table->table, entry->root.key));
  if (made == nullptr)
    return false;
  // Key, hash and chain are carried over so that the new entry can stand at the same place in the
  // bucket. The reference and definition bits follow, because later lookups by name reach the
  // warning entry first.
  made->root.chain = entry->root.chain;
  made->root.key = entry->root.key;
  made->root.hash_value = entry->root.hash_value;
  made->ref_regular_real = entry->ref_regular_real;
  made->ref_dynamic_real = entry->ref_dynamic_real;
  made->linker_defined = entry->linker_defined;
  made->script_defined = entry->script_defined;
  made->elf_bits = entry->elf_bits;
  made->next_undefined = entry->next_undefined;
  made->state = LINK_WARNING;
  table->warnings_made = 1;
  made->u.warning.real = entry;
  // Without the copy the table keeps the caller's pointer, so that string must then live as long
  // as the table does.
  if (copy && text != nullptr) {
    const size_t length = std::strlen(text) + 1;
    auto *stored = static_cast<char *>(vexa_hash_allocate(&table->table, static_cast<uint32_t>(length)));
    if (stored == nullptr)
      return false;
    std::memcpy(stored, text, length);
    made->u.warning.text = stored;
  } else {
    made->u.warning.text = text;
  }
  // The swap comes after the last step that can fail, so a failed text allocation leaves the
  // bucket with the old entry. The caller's slot is moved along because the name now leads to the
  // warning entry.
  vexa_hash_replace(&table->table, &entry->root, &made->root);
  if (slot != nullptr)
    *slot = made;
  return true;
}

// Names of the form [_...]GLOBAL_$I$name and [_...]GLOBAL_$D$name mark constructors and
// destructors for linkers that collect them; 'I' or 'D' is returned, else 0.
char constructor_kind(const char *name) {
  // With "_GLOBAL_$I$foo", the underscore is skipped, rest[7] is '$', rest[8] is 'I' and rest[9]
  // is '$', so 'I' is returned. Position 9 is compared with position 7 and not with a fixed '$',
  // so another separator works if both match.
  const char *rest = name;
  if (*rest == '_') {
    while (*rest == '_')
      ++rest;
  }
  if (std::strncmp(rest, "GLOBAL_", 7) != 0 || rest[7] == '\0' || rest[8] == '\0')
    return 0;
  if ((rest[8] == 'I' || rest[8] == 'D') && rest[9] == rest[7])
    return rest[8];
  return 0;
}

}  // namespace

// The order of the tests decides between overlapping properties: indirect beats warning, warning
// beats constructor, and all three beat the undefined section. Weak is tested before common, so a
// weak symbol in a common section is classed as a weak definition. The result is used directly as
// a row of link_action_table.
vexa_link_symbol_class _vexa_link_symbol_class(uint32_t flags, const vexa_section *section) {
  if (section == vexa_ind_section || (flags & SYM_INDIRECT) != 0)
    return CLASS_INDIRECT;
  if ((flags & SYM_WARNING) != 0)
    return CLASS_WARNING;
  if ((flags & SYM_CONSTRUCTOR) != 0)
    return CLASS_SET;
  if (section == vexa_und_section)
    return (flags & SYM_WEAK) != 0 ? CLASS_UNDEF_WEAK : CLASS_UNDEF;
  if ((flags & SYM_WEAK) != 0)
    return CLASS_DEF_WEAK;
  if (section != nullptr && (section->flags & COMMON_SYMBOLS) != 0)
    return CLASS_COMMON;
  return CLASS_DEF;
}

namespace {

// Shared by the two public adders below: one looks the indirect target up by name, the other is
// handed the target entry.
bool add_one_symbol(vexa_link_info *info, vexa *input, const char *name, uint32_t flags, vexa_section *section,
                    uint64_t value, const char *text, vexa_link_hash_entry *target, bool copy, bool collect,
                    vexa_link_hash_entry **entry_slot);

}  // namespace

bool _vexa_generic_link_add_one_symbol(vexa_link_info *info, vexa *input, const char *name, uint32_t flags,
                                       vexa_section *section, uint64_t value, const char *text, bool copy,
                                       bool collect, vexa_link_hash_entry **entry_slot) {
  VEXA_ASSERT(section != nullptr);
  if (section == nullptr) {
    // Every caller passes a section; without one the symbol cannot be classified.
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  vexa_link_hash_entry *target = nullptr;
  // For an indirect symbol, text is the target's name. The target is found before the symbol
  // itself is entered, so a failure here leaves the symbol's own entry untouched.
  if (_vexa_link_symbol_class(flags, section) == CLASS_INDIRECT) {
    target = vexa_link_find_symbol_wrapped(info->output_handle, info, text, true, copy, false);
    if (target == nullptr)
      return false;
  }
  return add_one_symbol(info, input, name, flags, section, value, text, target, copy, collect, entry_slot);
}

// For callers that already hold the target entry, which avoids a lookup by name. The text is still
// needed: it is compared with the current target's key when the name is already indirect, and it
// appears in the loop message.
bool _vexa_generic_link_add_indirect_to(vexa_link_info *info, vexa *input, const char *name,
                                        vexa_link_hash_entry *target, const char *text, bool collect,
                                        vexa_link_hash_entry **entry_slot) {
  if (target == nullptr) {
    VEXA_ASSERT(target != nullptr);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  return add_one_symbol(info, input, name, SYM_INDIRECT, vexa_ind_section, 0, text, target, false, collect,
                        entry_slot);
}

namespace {

bool add_one_symbol(vexa_link_info *info, vexa *input, const char *name, uint32_t flags, vexa_section *section,
                    uint64_t value, const char *text, vexa_link_hash_entry *target, bool copy, bool collect,
                    vexa_link_hash_entry **entry_slot) {
  vexa_link_hash_table *table = info->link_table;
  vexa *output = info->output_handle;
  uint32_t row = _vexa_link_symbol_class(flags, section);

  // This only reports the marker symbol; the common is still entered below. Both spellings are
  // tested because some object formats prefix an extra underscore to names.
  if (row == CLASS_COMMON && info->output_kind != LINK_OUTPUT_RELOCATABLE && name != nullptr &&
      (std::strcmp(name, "__gnu_lto_slim") == 0 || std::strcmp(name, "___gnu_lto_slim") == 0))
    _vexa_report_error("%pB: plugin needed to handle lto object", input);

  // A caller that already knows the entry passes it in through the slot and skips the lookup, so a
  // slot must hold null or a valid entry on the way in.
  vexa_link_hash_entry *entry = entry_slot != nullptr ? *entry_slot : nullptr;
  if (entry == nullptr) {
    // A reference goes through the wrapped lookup, so symbol wrapping can redirect it, while a
    // definition is entered under its own name.
    if (row == CLASS_UNDEF || row == CLASS_UNDEF_WEAK)
      entry = vexa_link_find_symbol_wrapped(output, info, name, true, copy, false);
    else
      entry = vexa_link_find_symbol(table, name, true, copy, false);
    if (entry == nullptr) {
      if (entry_slot != nullptr)
        *entry_slot = nullptr;
      return false;
    }
  }

  // The notice is sent before the loop below changes anything, so the callback sees the entry's
  // previous state. A false return stops the addition.
  if (info->report_all_symbols ||
      (info->traced_names != nullptr && vexa_hash_lookup(info->traced_names, name, false, false) != nullptr)) {
    const vexa_link_callbacks *cb = callbacks(info);
    if (cb != nullptr && cb->symbol_notice != nullptr &&
        !cb->symbol_notice(info, entry, target, input, section, value, flags))
      return false;
  }

  // The slot receives the entry found by name, not the one reached by following links. Later only
  // attach_warning changes it.
  if (entry_slot != nullptr)
    *entry_slot = entry;

  // Following indirect and warning entries can never take more steps than the table has
  // entries; a longer walk means a ring of indirections that no single addition closed.
  uint64_t steps = 0;
  // A table of 10 entries allows 28 rounds. The extra 8 leave room in a very small table.
  const uint64_t step_limit = uint64_t{table->table.entry_count} * 2 + 8;
  const vexa_link_callbacks *cb = callbacks(info);

  for (;;) {
    if (++steps > step_limit) {
      _vexa_report_error("%pB: indirect symbol `%s' to `%s' is a loop", input, name,
                         text != nullptr ? text : name);
      vexa_set_error(VEXA_E_INVALID_OPERATION);
      return false;
    }
    // An entry defined by the script counts as undefined, so an input's definition selects
    // ACT_MAKE_DEF where it would otherwise select ACT_MULTIPLE_DEF. Making the definition clears
    // the bit, so a second strong definition is then reported as multiple.
    const uint32_t column = entry->script_defined ? LINK_UNDEFINED : entry->state;
    if (column > LINK_WARNING)
      VEXA_FATAL();
    const uint32_t action = link_action_table[row][column];
    // Saved before the switch overwrites the state; the indirect case needs it to tell a fresh
    // entry from one that was already in use.
    const vexa_link_symbol_state previous = entry->state;
    bool definition_tail = false;
    bool again = false;

    switch (action) {
    case ACT_MAKE_UNDEF:
      entry->state = LINK_UNDEFINED;
      entry->u.undef.first_ref = input;
      vexa_link_append_undefined(table, entry);
      break;
    // A weak reference is not appended to the undefined list, so it does not trigger another
    // archive pass by itself. A strong reference later moves the entry to ACT_MAKE_UNDEF, which
    // appends it.
    case ACT_MAKE_UNDEF_WEAK:
      entry->state = LINK_UNDEFINED_WEAK;
      entry->u.undef.first_ref = input;
      break;
    case ACT_MAKE_DEF:
      entry->state = LINK_DEFINED;
      definition_tail = true;
      break;
    case ACT_MAKE_DEF_WEAK:
      entry->state = LINK_DEFINED_WEAK;
      definition_tail = true;
      break;
    case ACT_MAKE_COMMON: {
      // A brand-new common also joins the undefined list. The archive search watches the tail of
      // that list, so a new common causes another pass in which a member may supply a real
      // definition.
      if (entry->state == LINK_NEW)
        vexa_link_append_undefined(table, entry);
      if (!make_common(table, entry, value, input, section))
        return false;
      entry->linker_defined = 0;
      entry->script_defined = 0;
      break;
    }
    case ACT_MARK_REF:
      mark_referenced(table, entry);
      break;
    // The existing definition wins and the entry stays as it is; the common is only reported.
    case ACT_COMMON_AFTER_DEF:
      if (cb != nullptr && cb->common_symbol_merge != nullptr)
        cb->common_symbol_merge(info, entry, input, LINK_COMMON, value);
      break;
    case ACT_DEF_OVER_COMMON:
      VEXA_ASSERT(entry->state == LINK_COMMON);
      // The callback runs before the state changes, so it can still read the size and section of
      // the common being replaced.
      if (cb != nullptr && cb->common_symbol_merge != nullptr)
        cb->common_symbol_merge(info, entry, input, LINK_DEFINED, 0);
      entry->state = LINK_DEFINED;
      definition_tail = true;
      break;
    case ACT_NONE:
      break;
    case ACT_MERGE_COMMON:
      VEXA_ASSERT(entry->state == LINK_COMMON);
      if (cb != nullptr && cb->common_symbol_merge != nullptr)
        cb->common_symbol_merge(info, entry, input, LINK_COMMON, value);
      // The largest size wins, and alignment and section follow the input that supplied it. A
      // 4-byte common met by a 12-byte one becomes size 12 with align_log2 4, placed in the new
      // input's section; an equal or smaller one changes nothing.
      if (value > entry->u.common.size && entry->u.common.info != nullptr) {
        entry->u.common.size = value;
        entry->u.common.info->align_log2 = common_align_power(value);
        entry->u.common.info->section = common_section_for(input, section);
      }
      break;
    case ACT_MULTIPLE_DEF:
      if (cb != nullptr && cb->multiple_definition != nullptr)
        cb->multiple_definition(info, entry, input, section, value);
      break;
    case ACT_CHECK_INDIRECT: {
      // Repeating an indirection to the same target name is accepted silently; a different target
      // is reported as a multiple definition.
      const vexa_link_hash_entry *current = entry->u.indirect.target;
      if (current == nullptr || text == nullptr || std::strcmp(current->root.key, text) != 0) {
        if (cb != nullptr && cb->multiple_definition != nullptr)
          cb->multiple_definition(info, entry, input, section, value);
      }
      break;
    }
    case ACT_COMMON_TO_INDIRECT:
      VEXA_ASSERT(entry->state == LINK_COMMON);
      if (cb != nullptr && cb->common_symbol_merge != nullptr)
        cb->common_symbol_merge(info, entry, input, LINK_INDIRECT, 0);
      [[fallthrough]];
    case ACT_MAKE_INDIRECT: {
      if (target == nullptr) {
        // A class changed by an earlier step never reaches here without its target.
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      // Catches a ring of two, such as a to b followed by b to a, before it is stored. Longer
      // rings are left to the step limit above.
      if (target->state == LINK_INDIRECT && target->u.indirect.target == entry) {
        _vexa_report_error("%pB: indirect symbol `%s' to `%s' is a loop", input, name, text);
        vexa_set_error(VEXA_E_INVALID_OPERATION);
        return false;
      }
      // A target nobody has mentioned yet becomes an undefined reference from this input, so that
      // archives are searched for it.
      if (target->state == LINK_NEW) {
        target->state = LINK_UNDEFINED;
        target->u.undef.first_ref = input;
        vexa_link_append_undefined(table, target);
      }
      entry->state = LINK_INDIRECT;
      entry->u.indirect.target = target;
      // An entry that was already in use may carry references, which must now count for the
      // target. Another round with the undefined row meets the indirect state, marks this entry
      // and applies a reference to the target. A new entry has nothing to pass on.
      if (previous != LINK_NEW) {
        row = CLASS_UNDEF;
        again = true;
      }
      break;
    }
    case ACT_SET_ELEMENT:
      if (cb != nullptr && cb->set_element_added != nullptr)
        cb->set_element_added(info, entry, static_cast<vexa_reloc_code>(LINK_SET_ELEMENT_CODE), input, section,
                              value);
      break;
    case ACT_WARN_OR_ATTACH:
      // A symbol that has already been referenced gets its warning at once, and no warning entry
      // is made. Otherwise the text is attached and waits for a later reference. With a plugin
      // active, list membership is not taken as proof of a reference; only the two ref bits count.
      if ((!info->plugin_active && on_undefined_list(table, entry)) || entry->ref_regular_real ||
          entry->ref_dynamic_real) {
        if (cb != nullptr && cb->warning_seen != nullptr)
          cb->warning_seen(info, text, entry->root.key, holder_of(entry), nullptr, 0);
        break;
      }
      [[fallthrough]];
    case ACT_ATTACH_WARNING:
      if (!attach_warning(info, entry, text, copy, entry_slot))
        return false;
      break;
    case ACT_WARN_FOLLOW:
      // The text is cleared once used, so the warning is given once per entry. An input made by
      // the plugin neither reports it nor uses it up.
      if (entry->u.warning.text != nullptr && (input->file_flags & FILE_PLUGIN_MADE) == 0) {
        if (cb != nullptr && cb->warning_seen != nullptr)
          cb->warning_seen(info, entry->u.warning.text, entry->root.key, input, nullptr, 0);
        entry->u.warning.text = nullptr;
      }
      [[fallthrough]];
    case ACT_FOLLOW:
    case ACT_MARK_REF_FOLLOW: {
      // The test is on the action because the two cases above fall in here as well: a warning
      // entry is followed without being marked, an indirect one is marked first.
      if (action == ACT_MARK_REF_FOLLOW)
        mark_referenced(table, entry);
      vexa_link_hash_entry *next =
          entry->state == LINK_INDIRECT ? entry->u.indirect.target
          : entry->state == LINK_WARNING ? entry->u.warning.real
                                         : nullptr;
      if (next == nullptr) {
        VEXA_ASSERT(next != nullptr);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      // The row is kept, so the next round applies the same symbol class to the linked entry. A
      // definition that meets a warning entry over an undefined symbol thus ends in ACT_MAKE_DEF
      // on the real entry.
      entry = next;
      again = true;
      break;
    }
    case ACT_ABORT:
    default:
      VEXA_FATAL();
    }

    // Completes the three definition actions, which have set only the state. Clearing
    // script_defined here ends the special treatment that let an input replace a script's
    // definition.
    if (definition_tail) {
      entry->linker_defined = 0;
      entry->script_defined = 0;
      entry->u.def.section = section;
      vexa_section_note_definition(section);
      entry->u.def.value = value;
      if (collect && name != nullptr) {
        const char kind = constructor_kind(name);
        // A strong constructor that replaces a weak one is reported like any other.
        if (kind != 0 && cb != nullptr && cb->constructor_seen != nullptr)
          cb->constructor_seen(info, kind == 'I', name, input, section, value);
      }
    }
    if (!again)
      return true;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Generic symbol adder and archive search.
// ---------------------------------------------------------------------------------------

// The symbol array of a handle is read once (_vexa_read_symbol_array and
// _vexa_generic_load_symbols live with the line lookup, which needed them first).

namespace {

// Local symbols stay out of the link. Undefined, indirect and common symbols are recognised by
// their section too, so they enter even when no global flag is set.
bool enters_link(const vexa_symbol *s) {
  constexpr vexa_symbol_flags kGlobalish = SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT;
  return (s->flags & kGlobalish) != 0 || s->section == vexa_und_section || s->section == vexa_ind_section ||
         (s->section != nullptr && (s->section->flags & COMMON_SYMBOLS) != 0);
}

bool add_object_symbols(vexa *input, vexa_link_info *info) {
  if (!_vexa_generic_load_symbols(input))
    return false;
  // An input symbol is recorded as the representative of its entry only when input and output use
  // the same vector.
  const bool same_vector = info->output_handle != nullptr && input->target == info->output_handle->target;
  vexa_symbol **symbols = input->out_symbols;
  const uint32_t count = input->num_symbols;
  for (uint32_t i = 0; i < count; ++i) {
    vexa_symbol *p = symbols[i];
    if (p == nullptr || !enters_link(p))
      continue;
    const char *name = p->name;
    const char *text = name;
    if ((p->flags & SYM_INDIRECT) != 0 || p->section == vexa_ind_section) {
      // The symbol after an indirect one names its target.
      if (i + 1 < count && symbols[i + 1] != nullptr) {
        text = symbols[i + 1]->name;
        // The follower is consumed as part of the pair and must not be entered on its own: with an
        // indirect symbol at 3 and its target's name at 4, the loop goes on at 5.
        ++i;
      }
    } else if ((p->flags & SYM_WARNING) != 0) {
      // The symbol after a warning one is the symbol warned about; the warning symbol's own
      // name is the text.
      if (i + 1 < count && symbols[i + 1] != nullptr) {
        name = symbols[i + 1]->name;
        ++i;
      }
    }
    vexa_link_hash_entry *entry = nullptr;
    // The collect argument is false, so constructor-style names are not reported from this path.
    // The names are passed without a request to copy them.
    if (!_vexa_generic_link_add_one_symbol(info, input, name, p->flags, p->section, p->value, text, false, false,
                                           &entry))
      return false;
    // Adding a set element leaves a new entry new, so such an entry stands for no symbol and is
    // not linked from the constructor symbol.
    if ((p->flags & SYM_CONSTRUCTOR) != 0 && (entry == nullptr || entry->state == LINK_NEW))
      p->user_data.ptr = nullptr;
    else
      p->user_data.ptr = entry;
    // The table kind must be checked before the cast below, since entries of another table kind do
    // not have the generic layout.
    if (!same_vector || entry == nullptr || info->link_table->table_kind != LINK_TABLE_GENERIC)
      continue;
    auto *generic = reinterpret_cast<vexa_link_generic_entry *>(entry);
    const bool is_common = p->section != nullptr && (p->section->flags & COMMON_SYMBOLS) != 0;
    // The first symbol represents the entry until a better one comes. A common replaces only an
    // undefined symbol, while a symbol that is neither undefined nor common takes over. For
    // undefined, common, common, definition, the representative is the first, the second, still
    // the second, then the last.
    if (generic->symbol == nullptr) {
      generic->symbol = p;
      if (is_common)
        p->flags |= SYM_WAS_COMMON;
    } else if (p->section == vexa_und_section) {
      // An undefined symbol never represents an entry that already has one.
    } else if (is_common) {
      if (generic->symbol->section == vexa_und_section) {
        generic->symbol = p;
        p->flags |= SYM_WAS_COMMON;
      }
    } else {
      generic->symbol = p;
    }
  }
  return true;
}

}  // namespace

bool _vexa_default_enter_symbols(vexa *input, vexa_link_info *info) {
  switch (input->format) {
  case VEXA_FORMAT_OBJECT:
    return add_object_symbols(input, info);
  case VEXA_FORMAT_ARCHIVE:
    return vexa_link_enter_archive(input, info, _vexa_generic_member_wanted);
  default:
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
}

bool vexa_link_enter_archive(vexa *archive, vexa_link_info *info, vexa_member_test_fn test) {
  // Without an index there is no way to search by name, so an archive that has at least one member
  // is refused with VEXA_E_NO_ARMAP.
  if (archive->has_index)
    return _vexa_search_archive_index(archive, info, test);
  vexa *first = archive->target->next_member(archive, nullptr);
  if (first == nullptr)
    return true;  // an empty archive adds nothing
  vexa_set_error(VEXA_E_NO_ARMAP);
  return false;
}

// Goes through the index until a pass adds nothing to the undefined list. The test callback both
// decides on a member and enters its symbols, so the table changes while the index is being
// walked. An archive with an empty map succeeds and adds nothing.
bool _vexa_search_archive_index(vexa *archive, vexa_link_info *info, vexa_member_test_fn test) {
  auto *data = static_cast<vexa_archive_data *>(archive->format_data);
  if (data == nullptr || data->symbol_map == nullptr || data->symbol_map_count == 0)
    return true;
  const uint32_t count = data->symbol_map_count;
  const vexa_map_entry *map = data->symbol_map;
  // One byte per index entry; a set byte means that no later pass needs to look at the entry
  // again.
  auto *done = static_cast<unsigned char *>(vexa_heap_zalloc(count));
  if (done == nullptr)
    return false;
  vexa_link_hash_table *table = info->link_table;
  bool ok = true;
  bool pass_due = true;
  while (ok && pass_due) {
    pass_due = false;
    // The remembered member is dropped at the start of a pass, so the shortcuts below apply only
    // to neighbouring entries of the same pass.
    bool have_last = false;
    uint64_t last_position = 0;
    vexa *last_member = nullptr;
    bool last_loaded = false;
    for (uint32_t i = 0; i < count && ok; ++i) {
      if (done[i])
        continue;
      const vexa_map_entry &e = map[i];
      // The member was just loaded whole, so its remaining index entries have nothing more to
      // offer.
      if (last_loaded && have_last && e.member_position == last_position) {
        done[i] = 1;
        continue;
      }
      if (e.name == nullptr) {
        ok = false;
        break;
      }
      vexa_link_hash_entry *entry = vexa_link_find_symbol(table, e.name, false, false, true);
      // An index name "__imp_foo" that is not in the table is tried again as "foo"; 6 is the
      // length of the prefix.
      if (entry == nullptr && info->import_prefix_lookup != 0 && std::strncmp(e.name, "__imp_", 6) == 0)
        entry = vexa_link_find_symbol(table, e.name + 6, false, false, true);
      // Not marked done, because a member loaded later may refer to this name and a further pass
      // must then find it.
      if (entry == nullptr)
        continue;
      // A weak reference does not pull in a member. The entry stays open, since a strong reference
      // may still turn it into an undefined one.
      if (entry->state == LINK_UNDEFINED_WEAK)
        continue;
      // Only undefined and common entries can gain from a member; for the other states the
      // question is settled for good.
      if (entry->state != LINK_UNDEFINED && entry->state != LINK_COMMON) {
        done[i] = 1;
        continue;
      }
      // Neighbouring index entries often name the same member, so the handle from the previous
      // entry is reused when the position matches.
      vexa *member = have_last && e.member_position == last_position && last_member != nullptr
                         ? last_member
                         : _vexa_archive_member_at_filepos(archive, e.member_position);
      if (member == nullptr || !vexa_recognize_format(member, VEXA_FORMAT_OBJECT)) {
        ok = false;
        break;
      }
      // Taken before the test, because the test may enter the member's symbols and so move the
      // tail.
      vexa_link_hash_entry *tail_before = table->undefined_tail;
      bool needed = false;
      if (!test(member, info, entry, e.name, &needed)) {
        ok = false;
        break;
      }
      have_last = true;
      last_position = e.member_position;
      last_member = member;
      last_loaded = needed;
      if (needed) {
        // Marks backwards from the current entry to the start of the member's run; the later part
        // is caught by the check at the top of the loop. With positions 100, 100, 100, 200 and a
        // load at index 1, this marks 1 and 0, and index 2 is marked on the next step.
        for (uint32_t j = i + 1; j-- > 0;) {
          if (map[j].member_position != last_position)
            break;
          done[j] = 1;
        }
        // New undefined or common entries may be satisfied by members already passed over. If the
        // second member is loaded and needs the first, only another pass can find it.
        if (table->undefined_tail != tail_before)
          pass_due = true;
      }
    }
  }
  // Failures leave the loops through ok and not by returning, so the flags are freed on each path
  // from here back to their allocation.
  std::free(done);
  return ok;
}

// Looks for the first symbol of the member that the link needs and then enters the whole member.
// Commons are handled without loading where possible, so a member can change the table and still
// be reported as not needed.
bool _vexa_generic_member_wanted(vexa *member, vexa_link_info *info, vexa_link_hash_entry *, const char *,
                                 bool *needed) {
  *needed = false;
  if (!_vexa_generic_load_symbols(member))
    return false;
  vexa_link_hash_table *table = info->link_table;
  vexa_symbol **symbols = member->out_symbols;
  for (uint32_t i = 0; i < member->num_symbols; ++i) {
    vexa_symbol *p = symbols[i];
    if (p == nullptr)
      continue;
    const bool is_common = p->section != nullptr && (p->section->flags & COMMON_SYMBOLS) != 0;
    if (!is_common && (p->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT)) == 0)
      continue;
    vexa_link_hash_entry *entry = vexa_link_find_symbol(table, p->name, false, false, true);
    // Weak undefined entries are passed over here as well. A common entry remains a candidate,
    // because a real definition in the member may replace it.
    if (entry == nullptr || (entry->state != LINK_UNDEFINED && entry->state != LINK_COMMON))
      continue;
    if (is_common) {
      const uint64_t size = p->value + p->section->address;
      // A common against a common only raises the size: 8 in the table and 32 in the member gives
      // 32, and the member stays out.
      if (entry->state == LINK_COMMON) {
        if (size > entry->u.common.size)
          entry->u.common.size = size;
        continue;
      }
      // The space is charged to the input that first referred to the name, since the member itself
      // is not being added. Without such an input there is no holder for the section, and the
      // member is loaded instead.
      vexa *first_ref = entry->u.undef.first_ref;
      if (first_ref != nullptr) {
        // A common definition in a member is taken as a size request, not a reason to load it.
        if (!make_common(table, entry, size, first_ref, p->section))
          return false;
        continue;
      }
    }
    *needed = true;
    // The callback may put another handle in place of the member, and that handle's symbols are
    // then entered. A missing callback or a refusal ends the search as a failure, not as an
    // unwanted member.
    vexa *adding = member;
    const vexa_link_callbacks *cb = info->callback_table;
    if (cb == nullptr || cb->archive_member_wanted == nullptr ||
        !cb->archive_member_wanted(info, member, p->name, &adding))
      return false;
    if (adding == nullptr)
      return false;
    // The scan ends here because entering the member brings in all its linkable symbols at once.
    return adding->target->enter_symbols(adding, info);
  }
  return true;
}

// Placing the section in the absolute section at an offset equal to its own address lets its
// symbols keep their input addresses in the output.
void _vexa_default_take_symbols_only(vexa_section *section, vexa_link_info *) {
  section->info_kind = SECTION_INFO_JUST_SYMS;
  section->out_section = vexa_abs_section;
  section->offset_in_output = section->address;
}

void _vexa_default_copy_symbol_kind(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *) {}
