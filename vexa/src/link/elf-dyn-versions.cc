// Symbol versions and the per-symbol fix-ups of the dynamic link: settling the reference
// and definition flags, attaching version-script nodes, exporting symbols, handing each
// dynamic symbol to the back end, script assignments, local dynamic symbols and the check
// for a hidden versioned definition in a library; then numbering the dynamic symbols, the
// SysV hashes and the version needs of the output.

#include "elf-link-internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/io.h>
#include <vexa/link/generic-link.h>

using namespace elf_link;

namespace {

// Pairs the vexa_heap allocations with free, so the early returns in this file release their
// buffers.
struct heap_free {
  void operator()(void *p) const { std::free(p); }
};

// The back end of the input that holds the dynamic sections, else the output's.
const elf_backend_data *dynamic_owner_backend(vexa_link_info *info) {
  // Null when neither the dynamic owner nor the output has an ELF back end, so callers test the
  // result before they use a hook.
  elf_link_table *table = elf_link_table_of(info);
  if (table != nullptr && table->dynamic_owner != nullptr) {
    if (const elf_backend_data *bed = elf_backend_of(table->dynamic_owner)) return bed;
  }
  return elf_link_output_backend(info);
}

// Follows a chain of indirect entries to its end. A missing target, an entry that points to itself
// or the step limit ends it early, so the result may still be indirect and callers check the
// state.
elf_link_entry *follow_indirect(elf_link_entry *e) {
  uint64_t steps = 0;
  while (e->base.state == LINK_INDIRECT && e->base.u.indirect.target != nullptr &&
         e->base.u.indirect.target != &e->base && steps++ < (uint64_t{1} << 32))
    e = as_elf(e->base.u.indirect.target);
  return e;
}

// The strong definition a weak alias stands for: the alias ring followed through the weak
// entries. The ring is bounded so that a broken one cannot hang the link.
elf_link_entry *strong_alias(elf_link_entry *e) {
  // An entry that is not a weak alias is its own answer, so the function can be called without
  // testing the flag first.
  elf_link_entry *d = e;
  for (uint64_t steps = 0; d->weak_alias && d->alias_or_hash.alias != nullptr && steps < (uint64_t{1} << 32); ++steps)
    d = d->alias_or_hash.alias;
  return d;
}

bool is_elf_owner(const vexa_section *s) { return s != nullptr && s->owner != nullptr && vexa_is_elf(s->owner); }

// The version text after "@" or "@@", or null when the name has no '@'.
const char *version_text_of_name(const char *name) {
  const char *p = std::strchr(name, '@');
  if (p == nullptr) return nullptr;
  // Both "foo@V1" and "foo@@V1" give "V1". A bare "foo@" gives an empty string and not null, and
  // the callers treat that as a case of its own.
  ++p;
  if (*p == '@') ++p;
  return p;
}

// The version text of H's name. An entry whose name was seen without an '@' when it was
// merged has none: its name is not searched again (one read of a name apart from its
// entry, for each of the link's own definitions).
const char *version_text_of(const elf_link_entry *h) {
  return h->version_state == ELF_VERSION_NONE ? nullptr : version_text_of_name(h->base.root.key);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Per-symbol fix-ups
// ---------------------------------------------------------------------------------------

bool _vexa_elf_settle_symbol_flags(elf_link_entry *h, elf_link_walk_state *walk) {
  vexa_link_info *info = walk->info;
  // No ELF input recorded flags for this symbol, so they are derived from its state. Undefined, or
  // defined in a section of an ELF file, means the other input refers to it; defined elsewhere
  // means that input defines it.
  if (h->from_non_elf) {
    h = follow_indirect(h);
    if (!is_defined_state(&h->base)) {
      h->referenced_by_regular = 1;
      h->strong_regular_reference = 1;
    } else if (is_elf_owner(h->base.u.def.section)) {
      h->referenced_by_regular = 1;
      h->strong_regular_reference = 1;
    } else {
      h->defined_by_regular = 1;
    }
    // A library takes part in this symbol too, so it must be visible to the loader and needs a
    // dynamic index.
    if (h->dynamic_index == -1 && (h->defined_by_shared || h->referenced_by_shared)) {
      if (!vexa_elf_add_dynamic_symbol(info, h)) {
        walk->failed = true;
        return false;
      }
    }
  } else if (is_defined_state(&h->base) && !h->defined_by_regular) {
    // The flag is missing on a definition that ELF input did not supply: one from a non-ELF file,
    // or an absolute one that no shared library defines. Without it the symbol would be treated as
    // not defined by the output.
    const vexa_section *s = h->base.u.def.section;
    if (s != nullptr && s->owner != nullptr ? !vexa_is_elf(s->owner)
                                            : (s != nullptr && vexa_is_abs_section(s) && !h->defined_by_shared))
      h->defined_by_regular = 1;
  }

  const elf_backend_data *bed = dynamic_owner_backend(info);
  if (bed != nullptr && bed->adjust_symbol != nullptr && !bed->adjust_symbol(info, h)) return false;

  // A common symbol the linker allocated.
  if (h->base.state == LINK_DEFINED && !h->defined_by_regular && h->referenced_by_regular && !h->defined_by_shared) {
    const vexa_section *s = h->base.u.def.section;
    const vexa *owner = s != nullptr ? s->owner : nullptr;
    // A definition whose section belongs to a shared library or a plugin input is not the output's
    // own, so it is left out.
    if (owner == nullptr || (!is_shared_input(owner) && !is_plugin_input(owner))) h->defined_by_regular = 1;
  }

  // The cases below are tried in order and the first that fits decides. They take symbols out of
  // dynamic binding that the runtime loader has no business resolving.
  const unsigned vis = elf_entry_visibility(h);
  if (h->base.state == LINK_UNDEFINED && h->output_index == ELF_OUTPUT_INDEX_DISCARDED) {
    make_local(info, h, true);
  } else if (h->base.state == LINK_UNDEFINED_WEAK && vis != STV_DEFAULT) {
    // Another module cannot supply a symbol of restricted visibility, so the weak reference is
    // settled within this output.
    make_local(info, h, true);
  } else if (is_executable(info) && h->version_state == ELF_VERSION_HIDDEN && !info->export_dynamic &&
             !h->force_dynamic && !h->referenced_by_shared && h->defined_by_regular) {
    // Nothing outside the executable asks for this hidden version: no library refers to it and
    // neither export option applies.
    make_local(info, h, true);
  } else if (h->wants_plt && is_pic(info) && elf_link_table_of(info) != nullptr && h->defined_by_regular &&
             (_vexa_elf_symbolic_binding(h, info) || vis != STV_DEFAULT)) {
    // Calls to such a symbol bind inside the output, so it needs no dynamic PLT binding. The last
    // argument is true for internal and hidden visibility, and false for a symbol that is
    // protected or merely bound symbolically.
    make_local(info, h, vis == STV_INTERNAL || vis == STV_HIDDEN);
  }

  if (h->weak_alias) {
    elf_link_entry *def = strong_alias(h);
    // If the output itself defines the strong symbol, or that one is no longer plainly defined,
    // the names no longer have to share one address. The alias mark is then removed from the other
    // members of the ring.
    if (def->defined_by_regular || def->base.state != LINK_DEFINED) {
      elf_link_entry *e = def;
      for (uint64_t steps = 0; steps < (uint64_t{1} << 32); ++steps) {
        e = e->alias_or_hash.alias;
        // Stops on return to the starting entry, or at a gap if the ring is broken.
        if (e == nullptr || e == def) break;
        e->weak_alias = 0;
      }
    } else {
      elf_link_entry *weak = follow_indirect(h);
      if (!is_defined_state(&weak->base)) {
        // A script assignment took the alias's name over (its versioned entry now leads to
        // the script's symbol, defined only when assignments are final): the name is the
        // script's, no longer an alias of the library's definition.
        h->weak_alias = 0;
      } else {
        VEXA_ASSERT(def->defined_by_shared);
        // Passes on to the library's strong definition what was learned about uses of the weak
        // name, since both stand for the same object.
        merge_indirect(info, def, weak);
      }
    }
  }
  return true;
}

// Finds the script node with the given version name and attaches it to the entry. False means out
// of memory; an unknown version returns true with a null node. *hide may be set but is not cleared
// here, so callers start it at false.
bool _vexa_elf_version_node_for_symbol(vexa_link_info *info, elf_link_entry *entry, const char *version_text,
                                       version_node **node_out, bool *hide) {
  version_node *found = nullptr;
  for (version_node *t = info->version_script; t != nullptr; t = t->next) {
    if (t->name == nullptr || std::strcmp(t->name, version_text) != 0) continue;
    found = t;
    const char *name = entry->base.root.key;
    const char *at = std::strchr(name, '@');
    size_t length = at != nullptr ? static_cast<size_t>(at - name) : std::strlen(name);
    // Script patterns are written for plain names, so the part from '@' on is cut off in a copy
    // before matching.
    std::unique_ptr<char, heap_free> bare(static_cast<char *>(vexa_heap_alloc(length + 1)));
    if (bare == nullptr) return false;
    std::memcpy(bare.get(), name, length);
    bare.get()[length] = '\0';
    entry->version_info.node = t;
    t->used = 1;
    version_pattern *d = nullptr;
    // Global patterns are tried first and a match there ends the search, so a name listed as
    // global is not hidden by a broader local pattern.
    if (t->globals != nullptr && t->match != nullptr) d = t->match(t->globals, nullptr, bare.get());
    if (d == nullptr && t->locals != nullptr && t->match != nullptr) {
      d = t->match(t->locals, nullptr, bare.get());
      // Hiding matters for a symbol that is already dynamic, and an export of all dynamic symbols
      // takes precedence over it.
      if (d != nullptr && entry->dynamic_index != -1 && !info->export_dynamic) *hide = true;
    }
    break;
  }
  *node_out = found;
  return true;
}

// Walk callback: settles the flags of a symbol, then ties it to a version node, by the version in
// its name or else by the script's patterns. Errors are noted in walk->failed, since false by
// itself only stops the walk.
bool _vexa_elf_assign_version_node(vexa_link_hash_entry *base, void *data) {
  auto *walk = static_cast<elf_link_walk_state *>(data);
  vexa_link_info *info = walk->info;
  elf_link_entry *h = as_elf(base);
  if (h->base.state == LINK_WARNING && h->base.u.warning.real != nullptr) h = as_elf(h->base.u.warning.real);

  elf_link_walk_state settle{info, false};
  if (!_vexa_elf_settle_symbol_flags(h, &settle)) {
    if (settle.failed) walk->failed = true;
    return false;
  }

  // Only symbols the output defines get versions.
  if (!h->defined_by_regular && !is_common_made_definition(h)) {
    // The section of this definition does not reach the output, so the symbol must not be offered
    // to other modules.
    if (is_defined_state(&h->base) && is_discarded_section(h->base.u.def.section)) make_local(info, h, true);
    return true;
  }

  bool hide = false;
  const char *version = version_text_of(h);
  if (version != nullptr) {
    if (h->version_info.node != nullptr) return true;
    if (*version == '\0') return true;
    version_node *t = nullptr;
    if (!_vexa_elf_version_node_for_symbol(info, h, version, &t, &hide)) {
      walk->failed = true;
      return false;
    }
    if (hide) make_local(info, h, true);
    if (t == nullptr) {
      // A shared library has to declare its versions in the script, so an unknown one is an error
      // there.
      if (!is_executable(info)) {
        _vexa_report_error("%pB: version node not found for symbol %s", info->output_handle, h->base.root.key);
        vexa_set_error(VEXA_E_BAD_VALUE);
        walk->failed = true;
        return false;
      }
      // An executable defines the versions its own symbols name.
      if (h->dynamic_index == -1) return true;
      t = static_cast<version_node *>(vexa_pool_zalloc(info->output_handle, sizeof(version_node)));
      if (t == nullptr) {
        walk->failed = true;
        return false;
      }
      // Points into the symbol's own name and copies nothing; the name has to live as long as the
      // node.
      t->name = version;
      t->name_indx = ~uint32_t{0};
      t->used = 1;
      uint32_t number = 1;
      // A first node numbered 0 is not counted. After two nodes numbered from 1 the new one gets
      // 3; if the first of the two has number 0, it gets 2.
      if (info->version_script != nullptr && info->version_script->vernum == 0) number = 0;
      // Walking the links rather than the nodes lets the same code append to an empty list. The
      // new node joins the script, so a later symbol with the same version finds it instead of
      // making another.
      version_node **tail = &info->version_script;
      while (*tail != nullptr) {
        ++number;
        tail = &(*tail)->next;
      }
      t->vernum = number;
      *tail = t;
      h->version_info.node = t;
    }
    if (hide) return true;
  }

  // Reached with a name that has no version text, or with one that just received its node; the
  // latter is excluded by the node test.
  if (h->version_info.node == nullptr && info->version_script != nullptr) {
    version_node *t = vexa_match_symbol_version(info->version_script, h->base.root.key, &hide);
    h->version_info.node = t;
    if (t != nullptr && hide) make_local(info, h, true);
  }
  return true;
}

// Walk callback that gives a dynamic index to symbols to be exported, either for the whole link or
// for a single forced one. Symbols that no regular input defines or mentions are passed over, as
// are those the version script hides.
bool _vexa_elf_export_dynamic_symbol(vexa_link_hash_entry *base, void *data) {
  auto *walk = static_cast<elf_link_walk_state *>(data);
  elf_link_entry *h = as_elf(base);
  if (h->base.state == LINK_INDIRECT) return true;
  if (!walk->info->export_dynamic && !h->force_dynamic) return true;
  if (h->dynamic_index == -1 && (h->defined_by_regular || h->referenced_by_regular) &&
      !vexa_symbol_hidden_by_version(walk->info->version_script, h->base.root.key)) {
    if (!vexa_elf_add_dynamic_symbol(walk->info, h)) {
      walk->failed = true;
      return false;
    }
  }
  return true;
}

namespace {

// Decides whether a symbol needs the back end's help, such as a PLT entry or space of its own, and
// calls the back end at most once for it. depth is 0 for the symbol from the walk and 1 for the
// strong definition behind it.
bool prepare_one(elf_link_entry *h, elf_link_walk_state *walk, unsigned depth) {
  vexa_link_info *info = walk->info;
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    walk->failed = true;
    return false;
  }
  if (h->base.state == LINK_INDIRECT) return true;
  if (!_vexa_elf_settle_symbol_flags(h, walk)) return false;

  if (h->base.state == LINK_UNDEFINED_WEAK) {
    // 0 keeps undefined weak symbols out of the dynamic table, a positive value puts the
    // referenced ones in, and a negative value leaves them as they are.
    if (info->dynamic_undefined_weak == 0) {
      make_local(info, h, true);
    } else if (info->dynamic_undefined_weak > 0 && h->referenced_by_regular &&
               elf_entry_visibility(h) == STV_DEFAULT &&
               !vexa_symbol_hidden_by_version(info->version_script, h->base.root.key)) {
      if (!vexa_elf_add_dynamic_symbol(info, h)) {
        walk->failed = true;
        return false;
      }
    }
  }

  // Leaves early when the back end has nothing to do: there is no PLT use, and the output defines
  // the symbol itself, no library does, or no regular input refers to it. A weak alias goes on if
  // its strong definition is dynamic.
  if (!h->wants_plt && h->elf_type != STT_GNU_IFUNC &&
      (h->defined_by_regular || !h->defined_by_shared ||
       (!h->referenced_by_regular && (!h->weak_alias || strong_alias(h)->dynamic_index == -1)))) {
    h->plt_info.offset = table->initial_plt_offset;
    return true;
  }
  if (h->dynamic_done) return true;
  // Set before the recursion below, so a symbol reached again through an alias is not handed to
  // the back end twice.
  h->dynamic_done = 1;

  if (h->weak_alias && depth == 0) {
    elf_link_entry *def = strong_alias(h);
    // The strong definition goes first, so that the back end knows its place when the alias
    // arrives. It is marked as referenced because the early exit above would otherwise skip it
    // when only the alias is used.
    def->referenced_by_regular = 1;
    if (!prepare_one(def, walk, depth + 1)) return false;
  }

  // Only a warning: the link goes on, although a back end that reserves space for the symbol would
  // have no size to work with.
  if (h->symbol_size == 0 && h->elf_type == STT_NOTYPE && !h->wants_plt)
    _vexa_report_error("warning: type and size of dynamic symbol `%s' are not defined", h->base.root.key);

  const elf_backend_data *bed = dynamic_owner_backend(info);
  if (bed != nullptr && bed->place_dynamic_symbol != nullptr && !bed->place_dynamic_symbol(info, h)) {
    walk->failed = true;
    return false;
  }
  return true;
}

}  // namespace

// Walk entry point; depth 0 allows the one step from a weak alias to its strong definition.
bool _vexa_elf_prepare_dynamic_symbol(vexa_link_hash_entry *base, void *data) {
  return prepare_one(as_elf(base), static_cast<elf_link_walk_state *>(data), 0);
}

// ---------------------------------------------------------------------------------------
// Script assignments and local dynamic symbols
// ---------------------------------------------------------------------------------------

bool vexa_elf_note_script_assignment(vexa *output, vexa_link_info *info, const char *name, bool provide,
                                     bool hidden) {
  (void)output;
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return true;
  // PROVIDE does not create an entry: a name nobody mentioned needs no definition, so a missing
  // entry is a success there. For a plain assignment it is a failure.
  vexa_link_hash_entry *found = vexa_link_find_symbol(info->link_table, name, !provide, true, false);
  if (found == nullptr) return provide;
  elf_link_entry *h = as_elf(found);
  if (h->base.state == LINK_WARNING && h->base.u.warning.real != nullptr) h = as_elf(h->base.u.warning.real);

  if (h->version_state == ELF_VERSION_UNKNOWN) {
    const char *at = std::strrchr(name, '@');
    // The last '@' decides. In "foo@V1" an 'o' stands before it, so the version is hidden; in
    // "foo@@V1" another '@' does, so it is the default version.
    if (at != nullptr) h->version_state = (at > name && at[-1] != '@') ? ELF_VERSION_HIDDEN : ELF_VERSION_VERSIONED;
  }
  // A symbol only a script defines was never seen by an ELF input.
  if (h->from_non_elf) {
    vexa_elf_mark_dynamic_by_list(info, h, nullptr);
    // Cleared because the script's definition is recorded below; otherwise the flag settling would
    // derive the flags a second time from the state.
    h->from_non_elf = 0;
  }

  switch (h->base.state) {
    case LINK_DEFINED:
    case LINK_DEFINED_WEAK:
    case LINK_COMMON:
    case LINK_NEW:
      break;
    case LINK_UNDEFINED:
    case LINK_UNDEFINED_WEAK: {
      // Defined from now on, so that the sizing does not take it for an undefined one.
      const bool listed = h->base.next_undefined != nullptr || info->link_table->undefined_tail == &h->base;
      h->base.state = LINK_NEW;
      if (listed) vexa_link_prune_undefined_list(info->link_table);
      break;
    }
    case LINK_INDIRECT: {
      // A versioned symbol of a library pointed here: the versioned one now leads to the
      // script's definition.
      elf_link_entry *end = elf_link_real_entry(h);
      // An indirect entry that leads back to itself has no symbol behind it, and turning the link
      // around would destroy the entry.
      if (end == h) {
        VEXA_ASSERT(false);
        return false;
      }
      // Reverses the link: if "foo" led to "foo@@V1", then "foo@@V1" now leads to "foo". Both
      // unions are cleared because their old contents belong to the former states, and the flags
      // are merged once the new direction stands.
      h->base.state = LINK_UNDEFINED;
      std::memset(&h->base.u, 0, sizeof h->base.u);
      end->base.state = LINK_INDIRECT;
      std::memset(&end->base.u, 0, sizeof end->base.u);
      end->base.u.indirect.target = &h->base;
      merge_indirect(info, h, end);
      break;
    }
    default:
      VEXA_ASSERT(false);
      return false;
  }

  if (h->defined_by_shared && !h->defined_by_regular) {
    // The version came from the library's definition and does not apply to the script's.
    h->version_info.definition = nullptr;
    // A PROVIDE takes effect on a symbol that is still undefined, so the library's definition has
    // to give way.
    if (provide) h->base.state = LINK_UNDEFINED;
  }
  // Nothing in the input sections need refer to a script symbol, so it is marked here to survive
  // garbage collection.
  h->gc_marked = 1;
  h->defined_by_regular = 1;

  if (hidden) {
    // Internal is stricter than hidden, so it is not loosened.
    if (elf_entry_visibility(h) != STV_INTERNAL) h->elf_other = static_cast<uint8_t>((h->elf_other & ~3u) | STV_HIDDEN);
    make_local(info, h, true);
  }
  const unsigned vis = elf_entry_visibility(h);
  // The symbol may have become dynamic before its visibility was known. A relocatable output is
  // left alone, as the final link decides there.
  if (!is_relocatable(info) && h->dynamic_index != -1 && (vis == STV_HIDDEN || vis == STV_INTERNAL))
    _vexa_elf_make_forced_local(table, h);

  if ((h->defined_by_shared || h->referenced_by_shared || is_shared(info) || table->relocatable_executable) &&
      !h->made_local && h->dynamic_index == -1) {
    if (!vexa_elf_add_dynamic_symbol(info, h)) return false;
    // Other modules may use the alias and the strong name for one object, so both have to be in
    // the dynamic table.
    if (h->weak_alias) {
      elf_link_entry *def = strong_alias(h);
      if (def->dynamic_index == -1 && !vexa_elf_add_dynamic_symbol(info, def)) return false;
    }
  }
  return true;
}

// Records a local symbol of an input for .dynsym. Returns 1 when it is recorded, now or earlier, 0
// on an error, and 2 when its section is missing or was sent to the absolute section, so that
// there is nothing to point at.
int vexa_elf_add_local_dynamic_symbol(vexa_link_info *info, vexa *input, int64_t symbol_index) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return 0;
  for (local_dynamic_entry *e = table->local_dynamic_list; e != nullptr; e = e->next)
    if (e->input == input && e->input_index == symbol_index) return 1;
  elf_file_data *fd = elf_tdata(input);
  // The index is stored in 32 bits, so a larger one is refused here rather than cut off below.
  if (fd == nullptr || symbol_index < 0 || symbol_index > INT32_MAX) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return 0;
  }
  local_dynamic_entry entry{};
  if (vexa_elf_get_elf_syms(input, &fd->symtab_hdr, 1, static_cast<uint64_t>(symbol_index), &entry.symbol, nullptr,
                            nullptr) == nullptr)
    return 0;
  const uint32_t shndx = entry.symbol.st_shndx;
  // Undefined symbols and reserved indices have no section header to look up, so the test for a
  // dropped section does not apply to them.
  if (shndx != 0 && shndx < ELF_INDEX_LORESERVE) {
    vexa_section *s = nullptr;
    if (fd->section_headers != nullptr && shndx < fd->section_count && fd->section_headers[shndx] != nullptr)
      s = fd->section_headers[shndx]->section;
    if (s == nullptr || (s->out_section != nullptr && vexa_is_abs_section(s->out_section))) return 2;
  }
  const char *name = vexa_elf_symbol_name_text(input, &fd->symtab_hdr, &entry.symbol, nullptr);
  if (name == nullptr) return 0;
  if (table->dynamic_strings == nullptr) {
    table->dynamic_strings = _vexa_elf_strtab_create();
    if (table->dynamic_strings == nullptr) return 0;
  }
  const uint64_t index = _vexa_elf_strtab_intern(table->dynamic_strings, name, true);
  if (index == ELF_STRTAB_FAILED) return 0;
  auto *made = static_cast<local_dynamic_entry *>(vexa_pool_zalloc(input, sizeof(local_dynamic_entry)));
  if (made == nullptr) {
    // Gives back the string reference just taken, so a failed call leaves no unused name in
    // .dynstr.
    _vexa_elf_strtab_release(table->dynamic_strings, index);
    return 0;
  }
  *made = entry;
  made->symbol.st_name = static_cast<uint32_t>(index);
  made->input = input;
  made->input_index = static_cast<int32_t>(symbol_index);
  // No number yet; the numbering assigns it after the forced-local symbols.
  made->dynamic_index = -1;
  made->next = table->local_dynamic_list;
  table->local_dynamic_list = made;
  ++table->dynamic_symbol_count;
  // Whatever binding it had, in .dynsym it is local.
  made->symbol.st_info = elf_st_info(STB_LOCAL, elf_st_type(made->symbol.st_info));
  return 1;
}

// Looks for the wanted name among the symbols of the other loaded libraries and returns true if
// one defines it with version index 1 or 2, the base or first version of that library. False also
// covers read errors.
bool elf_link_check_versioned_symbol(vexa_link_info *info, const elf_backend_data *bed, elf_link_entry *h) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr || bed == nullptr || bed->s == nullptr) return false;
  h = follow_indirect(h);
  vexa *referrer = nullptr;
  switch (h->base.state) {
    case LINK_UNDEFINED:
    case LINK_UNDEFINED_WEAK:
      referrer = h->base.u.undef.first_ref;
      // An undefined symbol is worth the search only if a library that came in through another
      // library's DT_NEEDED refers to it.
      if (referrer == nullptr || !is_shared_input(referrer) || elf_tdata(referrer) == nullptr ||
          (elf_tdata(referrer)->dyn_lib_class & LIB_FROM_DT_NEEDED) == 0)
        return false;
      break;
    case LINK_DEFINED:
    case LINK_DEFINED_WEAK:
      referrer = h->base.u.def.section != nullptr ? h->base.u.def.section->owner : nullptr;
      break;
    case LINK_COMMON:
      referrer = h->base.u.common.info != nullptr && h->base.u.common.info->section != nullptr
                     ? h->base.u.common.info->section->owner
                     : nullptr;
      break;
    default:
      break;
  }
  VEXA_ASSERT(referrer != nullptr);

  const char *wanted = h->base.root.key;
  for (loaded_entry *loaded = table->loaded_shared_list; loaded != nullptr; loaded = loaded->next) {
    vexa *input = loaded->input;
    elf_file_data *fd = input != nullptr ? elf_tdata(input) : nullptr;
    // The library that supplied the symbol is not compared with itself, and one without a version
    // table has nothing to check.
    if (input == referrer || fd == nullptr || fd->versym_index == 0) continue;
    elf_section_header *hdr = &fd->dynsymtab_hdr;
    const uint64_t sym_size = bed->s->sizeof_sym;
    const uint64_t count = hdr->sh_size / sym_size;
    // The external symbols: those after sh_info, or all of them in a table whose locals
    // are not sorted first.
    const uint64_t first = fd->symtab_unsorted ? 0 : (hdr->sh_info < count ? hdr->sh_info : count);
    const uint64_t external = count - first;
    if (external == 0) continue;
    std::unique_ptr<elf_sym_entry, heap_free> symbols(
        vexa_elf_get_elf_syms(input, hdr, external, first, nullptr, nullptr, nullptr));
    if (symbols == nullptr) return input_unreadable(input);

    const elf_section_header *vhdr = &fd->versym_hdr;
    const uint64_t readable = vexa_readable_size(input);
    // The size is compared first, so the subtraction cannot wrap; adding offset and size could
    // overflow with values from a damaged header.
    if (vhdr->sh_size > readable || vhdr->sh_offset > readable - vhdr->sh_size) {
      vexa_set_input_error(input, VEXA_E_TRUNCATED);
      return false;
    }
    // Every symbol read needs its version entry; a shorter table is a damaged library.
    if (vhdr->sh_size / 2 < first + external) {
      vexa_set_input_error(input, VEXA_E_TRUNCATED);
      return false;
    }
    std::unique_ptr<unsigned char, heap_free> versions(static_cast<unsigned char *>(vexa_heap_alloc(vhdr->sh_size)));
    if (versions == nullptr) return false;
    if (vexa_file_seek(input, static_cast<int64_t>(vhdr->sh_offset), SEEK_SET) != 0 ||
        vexa_file_read(versions.get(), static_cast<int64_t>(vhdr->sh_size), input) !=
            static_cast<int64_t>(vhdr->sh_size)) {
      vexa_set_input_error(input, VEXA_E_TRUNCATED);
      return false;
    }
    for (uint64_t i = 0; i < external; ++i) {
      const elf_sym_entry &sym = symbols.get()[i];
      // Only definitions visible outside the library can satisfy the reference.
      if (elf_st_bind(sym.st_info) == STB_LOCAL || sym.st_shndx == 0) continue;
      const char *name = vexa_elf_symbol_name_text(input, hdr, &sym, nullptr);
      if (name == nullptr || std::strcmp(name, wanted) != 0) continue;
      uint16_t version = 0;
      // The version table starts at symbol 0 while the array read here starts at first. With first
      // 3 and i 2 the entry is at byte 10.
      _vexa_elf_read_versym(input, versions.get() + 2 * (first + i), &version);
      // A visible definition would have been bound when the library was loaded, so finding one now
      // means the link state is inconsistent. The exception is a symbol the output defines but
      // keeps local.
      if ((version & VERSYM_HIDDEN) == 0 && !(h->defined_by_regular && h->made_local))
        _vexa_fatal_abort(__FILE__, __LINE__, "elf_link_check_versioned_symbol");
      const uint16_t index = version & VERSYM_VERSION;
      if (index == 1 || index == 2) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Numbering and version lookups
// ---------------------------------------------------------------------------------------

bool _vexa_elf_number_forced_local_step(vexa_link_hash_entry *base, void *data) {
  // Handles the forced-local entries and leaves the rest to the global step below. The counter
  // goes up before it is stored, so index 0 stays free for the null entry.
  elf_link_entry *h = as_elf(base);
  if (!h->made_local) return true;
  auto *count = static_cast<uint64_t *>(data);
  if (h->dynamic_index != -1) h->dynamic_index = static_cast<int32_t>(++*count);
  return true;
}

bool _vexa_elf_number_global_step(vexa_link_hash_entry *base, void *data) {
  // The counterpart of the forced-local step; it continues the same counter, which puts global
  // symbols behind the local ones as ELF demands of a symbol table.
  elf_link_entry *h = as_elf(base);
  if (h->made_local) return true;
  auto *count = static_cast<uint64_t *>(data);
  if (h->dynamic_index != -1) h->dynamic_index = static_cast<int32_t>(++*count);
  return true;
}

namespace {

// Whether the output section S gets a dynamic section symbol, as the numbering decides.
bool section_symbol_is_dynamic(vexa *output, vexa_link_info *info, const elf_link_table *table,
                               const elf_backend_data *bed, vexa_section *s) {
  // The back end's own rule replaces the default one. In either case the section must be loaded
  // and not excluded, and the output must have dynamic relocations that could refer to it.
  const bool omit = bed != nullptr && bed->section_symbol_not_dynamic != nullptr
                        ? bed->section_symbol_not_dynamic(output, info, s)
                        : _vexa_elf_default_omit_section_dynsym(output, info, s);
  return (s->flags & (ALLOC | EXCLUDE)) == ALLOC && table->has_dynamic_relocs && !omit;
}

}  // namespace

// Answers whether the numbering would find something, without assigning a number. It uses the same
// section test, so both must be changed together.
bool _vexa_elf_any_dynamic_symbol(vexa *output, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->local_dynamic_list != nullptr) return true;
  if (is_pic(info) || table->relocatable_executable) {
    const elf_backend_data *bed = elf_backend_of(output);
    for (vexa_section *s = output->first_section; s != nullptr; s = s->next_section)
      if (section_symbol_is_dynamic(output, info, table, bed, s)) return true;
  }
  // The numbering counts every entry with a dynamic index, forced local or not.
  // The walk stops at the first; it changes nothing, and the orders it leaves
  // out hold no dynamic entry.
  bool found = false;
  vexa_link_walk_live_symbols(
      info->link_table,
      [](vexa_link_hash_entry *base, void *data) {
        if (as_elf(base)->dynamic_index == -1) return true;
        *static_cast<bool *>(data) = true;
        return false;
      },
      &found);
  return found;
}

// For callers that need the numbers but not the list of dynamic entries.
uint64_t _vexa_elf_number_dynamic_symbols(vexa *output, vexa_link_info *info, uint64_t *section_symbol_count) {
  std::vector<vexa_link_hash_entry *> dynamic;
  return elf_link::number_dynamic_symbols(output, info, section_symbol_count, &dynamic);
}

// Numbers section symbols, forced-local entries, recorded local symbols and globals, in that
// order. Two sections, one forced-local, one recorded local and three globals get 1 to 2, 3, 4 and
// 5 to 7; the result is 8 with the null entry.
uint64_t elf_link::number_dynamic_symbols(vexa *output, vexa_link_info *info, uint64_t *section_symbol_count,
                                          std::vector<vexa_link_hash_entry *> *dynamic) {
  dynamic->clear();
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return 0;
  uint64_t count = 0;
  if (is_pic(info) || table->relocatable_executable) {
    const elf_backend_data *bed = elf_backend_of(output);
    for (vexa_section *s = output->first_section; s != nullptr; s = s->next_section) {
      elf_section_data *sd = elf_section_data_of(s);
      if (section_symbol_is_dynamic(output, info, table, bed, s)) {
        ++count;
        // With a null section_symbol_count the sections are counted but their stored indices are
        // left alone.
        if (section_symbol_count != nullptr && sd != nullptr) sd->dynindx = static_cast<int32_t>(count);
      } else if (section_symbol_count != nullptr && sd != nullptr) {
        // 0 is the null entry's index and so marks a section without a symbol; it also clears a
        // number left from an earlier run.
        sd->dynindx = 0;
      }
    }
  }
  if (section_symbol_count != nullptr) *section_symbol_count = count;
  // The forced-local symbols are numbered first and the global ones after them,
  // each in the order of the table's walk. Numbering changes neither which
  // entries are dynamic nor which are local, so one walk finds the dynamic
  // entries in that order (an entry met twice, twice) and the two numberings
  // go over what it found; a second walk of the whole table would meet the same.
  // The walk meets the dynamic entries only and changes none: it notes the
  // settled order of the walks after it.
  vexa_link_walk_live_symbols_local(
      info->link_table,
      [](vexa_link_hash_entry *base, void *data) {
        if (as_elf(base)->dynamic_index != -1) static_cast<std::vector<vexa_link_hash_entry *> *>(data)->push_back(base);
        return true;
      },
      dynamic);
  for (vexa_link_hash_entry *base : *dynamic) _vexa_elf_number_forced_local_step(base, &count);
  for (local_dynamic_entry *e = table->local_dynamic_list; e != nullptr; e = e->next)
    e->dynamic_index = static_cast<int32_t>(++count);
  // Taken before the globals are numbered, so it covers the section symbols, the forced-local
  // entries and the recorded local ones, but not the null entry.
  table->local_dynamic_symbol_count = count;
  for (vexa_link_hash_entry *base : *dynamic) _vexa_elf_number_global_step(base, &count);
  // The null entry at index 0.
  ++count;
  table->dynamic_symbol_count = count;
  return count;
}

// Callback of the .hash sizing: appends the hash of each dynamic symbol to the caller's array,
// which must have room as no bound is checked here. Versioned names are hashed without their
// version, since a loader looks up the plain name.
bool _vexa_elf_collect_sysv_hash(vexa_link_hash_entry *base, void *data) {
  auto *state = static_cast<elf_sysv_hash_state *>(data);
  elf_link_entry *h = as_elf(base);
  if (h->dynamic_index == -1) return true;
  const char *name = h->base.root.key;
  std::string cut;
  if (h->version_state == ELF_VERSION_VERSIONED || h->version_state == ELF_VERSION_HIDDEN) {
    if (const char *at = std::strchr(name, '@')) {
      cut.assign(name, static_cast<size_t>(at - name));
      name = cut.c_str();
    }
  }
  const uint32_t value = vexa_elf_hash_sysv(name);
  *state->cursor++ = value;
  // Kept for writing the chains later. It goes into alias_or_hash, so the alias ring must no
  // longer be needed for this entry.
  h->alias_or_hash.hash = value;
  return true;
}

// Walk callback that gathers which versions the output needs from which library. It covers dynamic
// symbols that a library defines with a version and the output does not define itself.
bool _vexa_elf_collect_version_needs(vexa_link_hash_entry *base, void *data) {
  auto *state = static_cast<elf_version_need_state *>(data);
  elf_link_entry *h = as_elf(base);
  if (!h->defined_by_shared || h->defined_by_regular || h->dynamic_index == -1 || h->version_info.definition == nullptr)
    return true;
  elf_version_definition *def = h->version_info.definition;
  vexa *library = def->owner;
  elf_file_data *lfd = library != nullptr ? elf_tdata(library) : nullptr;
  // Libraries that get no DT_NEEDED entry of their own get no version needs either.
  if (lfd == nullptr || (lfd->dyn_lib_class & (LIB_IF_USED | LIB_FROM_DT_NEEDED | LIB_NO_NEEDED)) != 0) return true;

  vexa *output = state->info->output_handle;
  elf_file_data *ofd = elf_tdata(output);
  if (ofd == nullptr) {
    state->failed = true;
    return false;
  }
  elf_version_requirement *t = ofd->verrefs;
  for (; t != nullptr; t = t->next_requirement) {
    if (t->owner != library) continue;
    for (elf_version_requirement_version *a = t->versions; a != nullptr; a = a->next_version)
      if (a->name_text == def->name_text) return true;
    // The library has its record but lacks this version; t stays set, so the version is added to
    // that record below.
    break;
  }
  if (t == nullptr) {
    t = static_cast<elf_version_requirement *>(vexa_pool_zalloc(output, sizeof(elf_version_requirement)));
    if (t == nullptr) {
      state->failed = true;
      return false;
    }
    t->owner = library;
    t->next_requirement = ofd->verrefs;
    ofd->verrefs = t;
  }
  auto *a = static_cast<elf_version_requirement_version *>(
      vexa_pool_zalloc(output, sizeof(elf_version_requirement_version)));
  if (a == nullptr) {
    state->failed = true;
    return false;
  }
  a->name_text = def->name_text;
  a->vna_flags = def->vd_flags;
  // The running counter gives each needed version its own number across the libraries. With the
  // counter at 3, refno becomes 3 and the symbol version written for it is 4.
  elf_version_definition_set_refno(def, state->counter);
  ++state->counter;
  a->vna_other = static_cast<uint16_t>(elf_version_definition_refno(def) + 1);
  a->next_version = t->versions;
  t->versions = a;
  return true;
}

// Applies the version script to one symbol outside the walk. True means the symbol was made local
// or is not defined by the output; false means it stays visible. Unlike the walk, it creates no
// node and reports no unknown version.
bool _vexa_elf_hide_by_version_script(vexa_link_info *info, elf_link_entry *h) {
  if (!h->defined_by_regular && !is_common_made_definition(h)) return true;
  bool hide = false;
  const char *version = version_text_of(h);
  if (version != nullptr) {
    // A node was attached earlier, so the decision about hiding has already been taken.
    if (h->version_info.node != nullptr) return false;
    if (*version != '\0') {
      version_node *t = nullptr;
      if (_vexa_elf_version_node_for_symbol(info, h, version, &t, &hide) && t != nullptr && hide) {
        make_local(info, h, true);
        return true;
      }
    }
  }
  if (h->version_info.node != nullptr || info->version_script == nullptr) return false;
  version_node *t = vexa_match_symbol_version(info->version_script, h->base.root.key, &hide);
  h->version_info.node = t;
  if (t != nullptr && hide) {
    make_local(info, h, true);
    return true;
  }
  return false;
}

// Returns -1 for a symbol that was not recorded, and also for a recorded one that has not been
// numbered yet.
int64_t _vexa_elf_local_dynindx_lookup(vexa_link_info *info, vexa *input, int64_t input_index) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return -1;
  for (local_dynamic_entry *e = table->local_dynamic_list; e != nullptr; e = e->next)
    if (e->input == input && e->input_index == input_index) return e->dynamic_index;
  return -1;
}

// Default rule for leaving a section without a dynamic symbol. Sections that hold neither program
// data nor zero-filled space are left out; SHT_NULL passes because it also stands for a section
// whose type is not known here.
bool _vexa_elf_default_omit_section_dynsym(vexa *output, vexa_link_info *info, vexa_section *s) {
  (void)output;
  elf_section_data *sd = elf_section_data_of(s);
  const uint32_t type = sd != nullptr ? sd->this_hdr.sh_type : SHT_NULL;
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) return true;
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return true;
  // Once a text index section is chosen, it and the data one are enough as anchors for
  // relocations, so the other sections get no symbol.
  if (table->text_symbol_section != nullptr) return s != table->text_symbol_section && s != table->data_symbol_section;
  // Sections the linker made (.got, .dynsym, ...) never need a section symbol: no
  // relocation is made against their local symbols.
  if (table->dynamic_owner == nullptr || s->name == nullptr) return false;
  vexa_section *made = vexa_find_linker_created_section(table->dynamic_owner, s->name);
  // The name alone does not decide: an input section may share it. The symbol is omitted if the
  // linker's own section of that name was placed in s.
  return made != nullptr && made->out_section == s;
}

// Gives an undefined weak symbol of a position-independent executable a dynamic index, so that the
// loader can still resolve it. In the other cases nothing is done and the call succeeds.
bool _vexa_elf_pie_undefweak_dynamic(vexa_link_info *info, elf_link_entry *h) {
  if (info->output_kind == LINK_OUTPUT_PIE && h->dynamic_index == -1 && h->base.state == LINK_UNDEFINED_WEAK)
    return vexa_elf_add_dynamic_symbol(info, h);
  return true;
}

bool _vexa_elf_return_true() { return true; }
