// Preparing the dynamic sections once every input is open and before the sections are
// laid out: exported symbols, .gnu.version_d from the version script, version nodes of
// the output's symbols, the garbage-collection sweep of symbols, .gnu.version_r from the
// library versions the output uses, the stack segment's flags, the back end's placing of
// every dynamic symbol and the dynamic tags known at this point.

#include "elf-link-internal.h"

#include <cstring>
#include <string>

#include <ostrum/path.h>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link/eh-frame.h>
#include <vexa/link/generic-link.h>

using namespace elf_link;

namespace {

// On-disk sizes of the ELF version records. They are the same for 32-bit and 64-bit ELF, so the
// writers below need no per-class variant. Every offset and section size in this file is built
// from them.
constexpr uint64_t VERDEF_SIZE = 20;
constexpr uint64_t VERDAUX_SIZE = 8;
constexpr uint64_t VERNEED_SIZE = 16;
constexpr uint64_t VERNAUX_SIZE = 16;

// Cursor that stores header fields in the byte order of the output's target and steps past each
// one. It knows no end of buffer, so the sizing loop that runs before a writer must count exactly
// the records the writer then emits.
struct record_writer {
  vexa *output;
  uint8_t *at;
  void u16(uint64_t v) {
    output->target->header_put_16(v, at);
    at += 2;
  }
  void u32(uint64_t v) {
    output->target->header_put_32(v, at);
    at += 4;
  }
};

// Puts text into the string table and hands back its index through the pointer. On failure index
// holds ELF_STRTAB_FAILED, so callers must test the result before they use it.
bool interned(elf_strtab *strings, const char *text, uint64_t *index) {
  *index = _vexa_elf_strtab_intern(strings, text, true);
  return *index != ELF_STRTAB_FAILED;
}

bool add_string_tag(vexa_link_info *info, elf_strtab *strings, uint64_t tag, const char *text) {
  uint64_t index;
  return interned(strings, text, &index) && _vexa_elf_add_dynamic_tag(info, tag, index);
}

// Step 1.3: a literal global pattern of a version is defined when the output defines
// "name@version" or "name@@version" itself.
void mark_defined_versions(vexa *output, vexa_link_info *info) {
  // Some targets put a character in front of every C-level symbol name. The script's pattern lacks
  // it, so it has to be added before the lookup or no name would match.
  const char leading = output->target != nullptr ? output->target->symbol_prefix_char : '\0';
  for (version_node *t = info->version_script; t != nullptr; t = t->next) {
    for (version_pattern *d = t->globals; d != nullptr; d = d->next) {
      // Wildcards name no single symbol that could be looked up, and a pattern already marked
      // needs no second search.
      if ((d->flags & VERSION_PATTERN_LITERAL) == 0 || (d->flags & VERSION_PATTERN_DEFINED) != 0) continue;
      std::string name;
      if (leading != '\0') name += leading;
      name += d->pattern != nullptr ? d->pattern : "";
      // Remembers where the plain name ends, so the second spelling can be made in place. With
      // pattern foo and version V1 the string is foo@V1 and bare is 3; inserting one more @ at 3
      // gives foo@@V1.
      const size_t bare = name.size();
      name += '@';
      name += t->name != nullptr ? t->name : "";
      vexa_link_hash_entry *found = vexa_link_find_symbol(info->link_table, name.c_str(), false, false, false);
      if (found == nullptr || !is_defined_state(found)) {
        name.insert(bare, 1, '@');
        found = vexa_link_find_symbol(info->link_table, name.c_str(), false, false, false);
      }
      // A definition that comes from a shared library does not count, because the output itself
      // would still lack the symbol.
      if (found != nullptr && !as_elf(found)->defined_by_shared && is_defined_state(found))
        d->flags |= VERSION_PATTERN_DEFINED;
    }
  }
}

// A global absolute symbol standing for a version in .dynsym.
elf_link_entry *version_symbol(vexa_link_info *info, vexa *owner, const char *name) {
  const elf_backend_data *bed = elf_backend_of(owner);
  const bool collect = bed != nullptr && (bed->feature_bits & ELF_FEATURE_COLLECT) != 0;
  vexa_link_hash_entry *slot = nullptr;
  if (!_vexa_generic_link_add_one_symbol(info, owner, name, SYM_GLOBAL, vexa_abs_section, 0, nullptr, false, collect,
                                         &slot) ||
      slot == nullptr)
    return nullptr;
  elf_link_entry *h = as_elf(slot);
  h->from_non_elf = 0;
  h->defined_by_regular = 1;
  h->elf_type = STT_OBJECT;
  h->version_info.node = nullptr;
  return h;
}

// Step 1.6: .gnu.version_d.
bool write_version_definitions(vexa *output, vexa_link_info *info, elf_link_table *table, const char *soname,
                               uint64_t soname_index) {
  vexa *owner = table->dynamic_owner;
  vexa_section *s = vexa_find_linker_created_section(owner, ".gnu.version_d");
  VEXA_ASSERT(s != nullptr);
  if (s == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  version_node *first = info->version_script;
  // The anonymous version, number 0, gets no record. If it is the only node, first becomes null
  // and the section is dropped unless a default version was asked for.
  if (first != nullptr && first->vernum == 0) first = first->next;
  const bool default_version = info->create_default_symver;
  if (first == nullptr && !default_version) {
    s->flags |= EXCLUDE;
    return true;
  }

  // The base definition has one Verdef and one Verdaux, 28 bytes. A default version adds only a
  // Verdef, since it shares that Verdaux, which makes 48. Each script version adds 28 more plus 8
  // per dependency, so one version without dependencies and no default version gives 56 bytes and
  // a count of 2.
  uint64_t size = VERDEF_SIZE + VERDAUX_SIZE + (default_version ? VERDEF_SIZE : 0);
  uint64_t count = default_version ? 2 : 1;
  for (version_node *t = first; t != nullptr; t = t->next) {
    if (t->vernum == 0) continue;
    size += VERDEF_SIZE + VERDAUX_SIZE;
    for (version_dependency *n = t->deps; n != nullptr; n = n->next) size += VERDAUX_SIZE;
    ++count;
  }
  s->size = size;
  s->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, size));
  if (s->contents == nullptr) return false;

  // The base version names the output: its soname, or its file's base name.
  const char *base_name = soname != nullptr ? soname : ostrum_basename(output->file_name != nullptr ? output->file_name : "");
  uint64_t base_index;
  if (soname != nullptr) {
    // The soname was already interned for DT_SONAME. This is a second use of the same string, so
    // it takes its own reference.
    base_index = soname_index;
    _vexa_elf_strtab_retain(table->dynamic_strings, base_index);
  } else if (!interned(table->dynamic_strings, base_name, &base_index)) {
    return false;
  }

  record_writer w{output, s->contents};
  w.u16(VER_DEF_CURRENT);
  w.u16(VER_FLG_BASE);
  w.u16(1);
  w.u16(1);
  w.u32(vexa_elf_hash_sysv(base_name));
  // Offset from this Verdef to its Verdaux, then to the next Verdef. With a default version the
  // layout is Verdef, Verdef, Verdaux, so these are 40 and 20; without one the Verdaux follows at
  // once and they are 20 and 28.
  w.u32(default_version ? VERDEF_SIZE + VERDEF_SIZE : VERDEF_SIZE);
  w.u32(default_version ? VERDEF_SIZE : VERDEF_SIZE + VERDAUX_SIZE);
  // Looks ahead for a numbered version, since a trailing anonymous node writes nothing and must
  // not be linked to.
  bool nodes_follow = false;
  for (version_node *t = first; t != nullptr; t = t->next)
    if (t->vernum != 0) nodes_follow = true;
  if (default_version) {
    elf_link_entry *h = version_symbol(info, owner, base_name);
    if (h == nullptr || !vexa_elf_add_dynamic_symbol(info, h)) return false;
    w.u16(VER_DEF_CURRENT);
    w.u16(0);
    w.u16(2);
    w.u16(1);
    w.u32(vexa_elf_hash_sysv(base_name));
    w.u32(VERDEF_SIZE);
    // A next offset of 0 ends the chain. Otherwise the next record lies past this Verdef and the
    // shared Verdaux, 28 bytes on.
    w.u32(nodes_follow ? VERDEF_SIZE + VERDAUX_SIZE : 0);
  }
  // The base Verdaux, shared by the default version.
  w.u32(base_index);
  w.u32(0);

  for (version_node *t = first; t != nullptr; t = t->next) {
    if (t->vernum == 0) continue;
    uint64_t deps = 0;
    for (version_dependency *n = t->deps; n != nullptr; n = n->next) ++deps;
    elf_link_entry *h = version_symbol(info, owner, t->name);
    if (h == nullptr) return false;
    h->version_info.node = t;
    // Has to come before the record is written, because making the symbol dynamic is what gives it
    // the dynamic index and string offset read below.
    if (!vexa_elf_add_dynamic_symbol(info, h)) return false;
    // An anonymous version may only come last.
    VEXA_ASSERT(t->next == nullptr || t->next->vernum != 0 || t->next->next == nullptr);
    // Same look-ahead as for the base record: the next offset may be nonzero only if a later node
    // really gets a record.
    bool more = false;
    for (version_node *n = t->next; n != nullptr; n = n->next)
      if (n->vernum != 0) more = true;
    w.u16(VER_DEF_CURRENT);
    // A version that lists no patterns and was never used is marked weak, as nothing in the output
    // is bound to it.
    w.u16(t->globals == nullptr && t->locals == nullptr && !t->used ? VER_FLG_WEAK : 0);
    // Index 1 belongs to the base definition, and index 2 to the default version if there is one.
    // Version number 1 therefore becomes index 2, or 3 with a default version.
    w.u16(t->vernum + (default_version ? 2 : 1));
    // The first Verdaux names the version itself and the others its dependencies, hence one more
    // than deps. With two dependencies the count is 3 and the next record starts 20 + 3 * 8 = 44
    // bytes on.
    w.u16(deps + 1);
    w.u32(vexa_elf_hash_sysv(t->name));
    w.u32(VERDEF_SIZE);
    w.u32(more ? VERDEF_SIZE + (deps + 1) * VERDAUX_SIZE : 0);
    const uint64_t name_index = h->dynamic_index != -1 ? h->dynstr_offset : 0;
    if (h->dynamic_index != -1) _vexa_elf_strtab_retain(table->dynamic_strings, name_index);
    w.u32(name_index);
    w.u32(deps != 0 ? VERDAUX_SIZE : 0);
    // Kept in the node so that later versions which depend on this one can refer to the same
    // string.
    t->name_indx = static_cast<uint32_t>(name_index);
    for (version_dependency *n = t->deps; n != nullptr; n = n->next) {
      uint64_t dep_index = 0;
      // A dependency on a version not written yet (a later node) has no name index to give.
      if (n->node != nullptr && n->node->name_indx != ~uint32_t{0}) {
        dep_index = n->node->name_indx;
        _vexa_elf_strtab_retain(table->dynamic_strings, dep_index);
      }
      w.u32(dep_index);
      w.u32(n->next != nullptr ? VERDAUX_SIZE : 0);
    }
  }
  // Set only when the section is really written. The version requirements start from this count,
  // and the DT_VERDEF tags are left out when it is 0.
  elf_tdata(output)->verdef_count = static_cast<uint32_t>(count);
  return true;
}

// Step 2: symbols the collector left without a kept definition stay out of .dynsym.
struct sweep_state {
  vexa_link_info *info;
};

bool gc_sweep_symbol(vexa_link_hash_entry *base, void *data) {
  auto *state = static_cast<sweep_state *>(data);
  elf_link_entry *h = as_elf(base);
  // A marked symbol is in use and stays as it is. Returning true in every case lets the walk go on
  // to the next entry.
  if (h->gc_marked) return true;
  bool sweep = is_undefined_state(&h->base);
  if (is_defined_state(&h->base)) {
    const vexa_section *s = h->base.u.def.section;
    // A definition survives only if it comes from a regular input, or was made from a common
    // symbol, and its section was kept by the collector. Undefined symbols are swept without this
    // test, and entries in any other state are left alone.
    const bool kept = (h->defined_by_regular || is_common_made_definition(h)) && s != nullptr && s->gc_kept;
    sweep = !kept;
  }
  if (!sweep) return true;
  make_local(state->info, h, true);
  // With these flags cleared, later steps no longer see the symbol as part of the link. For
  // example, a swept init function fails regular_entry_named and so gets no DT_INIT.
  h->defined_by_regular = 0;
  h->referenced_by_regular = 0;
  h->strong_regular_reference = 0;
  return true;
}

// Step 3: .gnu.version_r.
bool write_version_requirements(vexa *output, vexa_link_info *info, elf_link_table *table) {
  vexa_section *s = vexa_find_linker_created_section(table->dynamic_owner, ".gnu.version_r");
  VEXA_ASSERT(s != nullptr);
  if (s == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  elf_file_data *fd = elf_tdata(output);
  // Index 1 is reserved for the base even when the output defines no versions, so the numbering
  // never starts from 0.
  elf_version_need_state state{info, fd->verdef_count != 0 ? fd->verdef_count : 1, false};
  // The function looks at dynamic entries only, and changes none.
  vexa_link_walk_live_symbols_local(info->link_table, _vexa_elf_collect_version_needs, &state);
  if (state.failed) return false;
  if (fd->verrefs == nullptr) {
    s->flags |= EXCLUDE;
    return true;
  }
  // Must match the write loop below record for record. A library with two needed versions takes 16
  // + 2 * 16 = 48 bytes.
  uint64_t size = 0;
  uint32_t records = 0;
  for (elf_version_requirement *t = fd->verrefs; t != nullptr; t = t->next_requirement) {
    ++records;
    size += VERNEED_SIZE;
    for (elf_version_requirement_version *a = t->versions; a != nullptr; a = a->next_version) size += VERNAUX_SIZE;
  }
  s->size = size;
  s->contents = static_cast<uint8_t *>(vexa_pool_zalloc(output, size));
  if (s->contents == nullptr) return false;

  record_writer w{output, s->contents};
  for (elf_version_requirement *t = fd->verrefs; t != nullptr; t = t->next_requirement) {
    uint64_t count = 0;
    for (elf_version_requirement_version *a = t->versions; a != nullptr; a = a->next_version) ++count;
    const elf_file_data *lfd = elf_tdata(t->owner);
    // The library is named by its recorded dynamic name when it has one, else by the last part of
    // its file path.
    const char *file = lfd != nullptr && lfd->dt_name != nullptr
                           ? lfd->dt_name
                           : ostrum_basename(t->owner->file_name != nullptr ? t->owner->file_name : "");
    uint64_t file_index;
    if (!interned(table->dynamic_strings, file, &file_index)) return false;
    t->vn_version = VER_NEED_CURRENT;
    t->vn_cnt = static_cast<uint16_t>(count);
    t->vn_file = static_cast<uint32_t>(file_index);
    t->vn_aux = VERNEED_SIZE;
    // Skips this Verneed and all its Vernaux records: 16 * (2 + 1) = 48 for two versions. The last
    // library gets 0, which ends the chain.
    t->vn_next = t->next_requirement != nullptr ? static_cast<uint32_t>(VERNEED_SIZE * (count + 1)) : 0;
    t->file_name_text = file;
    w.u16(t->vn_version);
    w.u16(t->vn_cnt);
    w.u32(t->vn_file);
    w.u32(t->vn_aux);
    w.u32(t->vn_next);
    for (elf_version_requirement_version *a = t->versions; a != nullptr; a = a->next_version) {
      uint64_t name_index;
      if (!interned(table->dynamic_strings, a->name_text != nullptr ? a->name_text : "", &name_index)) return false;
      a->vna_hash = vexa_elf_hash_sysv(a->name_text != nullptr ? a->name_text : "");
      a->vna_name = static_cast<uint32_t>(name_index);
      a->vna_next = a->next_version != nullptr ? VERNAUX_SIZE : 0;
      w.u32(a->vna_hash);
      w.u16(a->vna_flags);
      w.u16(a->vna_other);
      w.u32(a->vna_name);
      w.u32(a->vna_next);
    }
  }
  fd->verref_count = records;
  return true;
}

// Step 7: PT_GNU_STACK.
void decide_stack_flags(vexa *output, vexa_link_info *info) {
  elf_output_data *od = elf_tdata(output)->output;
  if (od == nullptr) return;
  constexpr uint32_t R = 4, W = 2, X = 1;
  if (info->exec_stack) {
    od->stack_flags = R | W | X;
    return;
  }
  if (info->noexec_stack) {
    od->stack_flags = R | W;
    return;
  }
  const elf_backend_data *bed = elf_backend_of(output);
  vexa_section *note = nullptr;
  uint32_t exec = 0;
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    // Only ordinary object files have a say; shared libraries, executables and files made by a
    // plugin or the linker are passed over.
    if ((input->file_flags & (DYNAMIC | EXEC_P | FILE_PLUGIN_MADE | FILE_LINKER_MADE)) != 0) continue;
    vexa_section *first = input->first_section;
    if (first == nullptr || first->info_kind == SECTION_INFO_JUST_SYMS) continue;
    vexa_section *s = vexa_find_section_named(input, ".note.GNU-stack");
    if (s != nullptr) {
      note = s;
      if ((s->flags & CODE) != 0) exec = X;
    } else if (bed != nullptr && (bed->feature_bits & ELF_FEATURE_EXEC_STACK) != 0) {
      exec = X;
    }
  }
  if (note != nullptr || info->stack_size_request > 0) od->stack_flags = R | W | exec;
  // A relocatable output has to pass the demand on to the final link, and the code flag on its
  // note section is how that is read there.
  if (note != nullptr && exec != 0 && is_relocatable(info) && note->out_section != nullptr &&
      !vexa_is_abs_section(note->out_section))
    note->out_section->flags |= CODE;
}

// What the walks of the table after the symbol versions do to an entry (the
// levels of _vexa_hash_keep_live). None acts on an alias that nothing made
// local or dynamic (an indirect entry: each of their functions returns at once
// on one, or acts only on what was made local or dynamic): level 1. A
// library's default versions enter two of these for each definition. The functions of the walks of the
// settled order (the merged values and the output of the symbols) also leave
// alone a definition in a library that nothing of the link's own refers to and
// that is not dynamic (no library section is merged; such a symbol is not
// output): level 2.
unsigned inert_level(const vexa_hash_entry *entry) {
  const auto *h = reinterpret_cast<const elf_link_entry *>(entry);
  // Tested first, since a symbol that was made local still has to be seen by the later walks
  // whatever its state.
  if (h->made_local) return 0;
  if (h->base.state == LINK_INDIRECT) return h->dynamic_index == -1 ? 1 : 0;
  // Each condition here guards a reason for a later walk to act. If a walk gains a new reason to
  // touch library definitions, it must be excluded here too, or that walk will miss them.
  if ((h->base.state == LINK_DEFINED || h->base.state == LINK_DEFINED_WEAK) && h->defined_by_shared &&
      !h->defined_by_regular && !h->referenced_by_regular && h->dynamic_index == -1 &&
      h->elf_type != STT_GNU_IFUNC && h->output_index != ELF_OUTPUT_INDEX_NEEDED) {
    const vexa_section *s = h->base.u.def.section;
    if (s != nullptr && s->owner != nullptr && is_shared_input(s->owner)) return 2;
  }
  return 0;
}

// True when a regular input defines or refers to the symbol. A null name or an unknown symbol
// gives false, so the caller adds no tag for it.
bool regular_entry_named(vexa_link_info *info, const char *name) {
  if (name == nullptr) return false;
  vexa_link_hash_entry *found = vexa_link_find_symbol(info->link_table, name, false, false, false);
  return found != nullptr && (as_elf(found)->referenced_by_regular || as_elf(found)->defined_by_regular);
}

}  // namespace

// Runs the numbered steps in a fixed order, since later ones read what earlier ones leave behind:
// version counts, symbol flags and dt_flags. Returns false at the first failure, with the sections
// and tags made so far left in place. A link table that is not an ELF one means there is nothing
// to do and counts as success.
bool vexa_elf_prepare_dynamic_sections(vexa *output, const char *soname, const char *rpath, const char *filter,
                                       const char *audit, const char *depaudit,
                                       const char *const *auxiliary_filters, vexa_link_info *info,
                                       vexa_section **interp_section) {
  if (interp_section != nullptr) *interp_section = nullptr;
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return true;
  elf_file_data *fd = elf_tdata(output);
  const elf_backend_data *bed = elf_backend_of(output);
  if (fd == nullptr || bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  vexa *owner = table->dynamic_owner;
  // An owner may exist without the dynamic sections having been made. In that case the steps for
  // tags and versions are skipped, but the back end still gets to size its contents in step 11.
  const bool dynamic = owner != nullptr && table->dynamic_sections_made;

  // 1. Exports and version definitions.
  if (dynamic) {
    // An executable exports symbols when told to, or when a dynamic list was given; for other
    // outputs the list alone does not start this walk.
    if (info->export_dynamic || (is_executable(info) && info->dynamic_list_given)) {
      elf_link_walk_state walk{info, false};
      vexa_link_walk_symbols(info->link_table, _vexa_elf_export_dynamic_symbol, &walk);
      if (walk.failed) return false;
    }
    uint64_t soname_index = 0;
    if (soname != nullptr) {
      if (!interned(table->dynamic_strings, soname, &soname_index)) return false;
      if (!_vexa_elf_add_dynamic_tag(info, DT_SONAME, soname_index)) return false;
    }
    mark_defined_versions(output, info);
    // The walks from here on note which entries are live (see inert_level).
    _vexa_hash_keep_live(&info->link_table->table, inert_level);
    elf_link_walk_state walk{info, false};
    vexa_link_walk_symbols(info->link_table, _vexa_elf_assign_version_node, &walk);
    if (walk.failed) return false;
    if (!info->allow_undefined_version) {
      // Reports every missing version before failing, so that one run shows them all. A pattern
      // passes if mark_defined_versions found its symbol or if it was marked as used.
      bool all_defined = true;
      for (version_node *t = info->version_script; t != nullptr; t = t->next)
        for (version_pattern *d = t->globals; d != nullptr; d = d->next)
          if ((d->flags & VERSION_PATTERN_LITERAL) != 0 &&
              (d->flags & (VERSION_PATTERN_DEFINED | VERSION_PATTERN_USED)) == 0) {
            _vexa_report_error("%s: undefined version: %s", d->pattern, t->name != nullptr ? t->name : "");
            all_defined = false;
          }
      if (!all_defined) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
    }
    if (!write_version_definitions(output, info, table, soname, soname_index)) return false;
  }

  // 2. The collector's sweep of symbols.
  if (info->gc_sections && (bed->feature_bits & ELF_FEATURE_CAN_GC) != 0) {
    sweep_state state{info};
    vexa_link_walk_symbols(info->link_table, gc_sweep_symbol, &state);
  }

  // 3. Version requirements.
  if (dynamic && !write_version_requirements(output, info, table)) return false;

  // 4. From now on GOT and PLT entries are offsets, not counts.
  table->initial_got_refcount = static_cast<int64_t>(table->initial_got_offset);
  table->initial_plt_refcount = static_cast<int64_t>(table->initial_plt_offset);

  // 5. Group sections of a relocatable link.
  if (is_relocatable(info)) {
    for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
      if (!vexa_is_elf(input) || input->first_section == nullptr ||
          input->first_section->info_kind == SECTION_INFO_JUST_SYMS)
        continue;
      if (!vexa_elf_drop_removed_group_members(input, vexa_abs_section)) return false;
    }
  }

  // 6.
  if (bed->presize_sections != nullptr && !bed->presize_sections(output, info)) return false;

  // 7.
  decide_stack_flags(output, info);

  // 8.
  if (owner == nullptr) return _vexa_elf_keep_or_drop_eh_frame_hdr(info);

  // 9. The interpreter and the tags known now.
  if (dynamic) {
    vexa_section *interp = vexa_find_linker_created_section(owner, ".interp");
    VEXA_ASSERT(interp != nullptr || !is_executable(info) || info->no_interpreter);
    if (interp_section != nullptr) *interp_section = interp;
    elf_strtab *strings = table->dynamic_strings;
    if (info->symbolic) {
      if (!_vexa_elf_add_dynamic_tag(info, DT_SYMBOLIC, 0)) return false;
      // Also recorded as a flag bit, which reaches the output through DT_FLAGS in step 12 if that
      // tag is written.
      info->dt_flags |= DF_SYMBOLIC;
    }
    if (rpath != nullptr && !add_string_tag(info, strings, info->new_dtags ? DT_RUNPATH : DT_RPATH, rpath))
      return false;
    if (filter != nullptr && !add_string_tag(info, strings, DT_FILTER, filter)) return false;
    if (auxiliary_filters != nullptr)
      for (const char *const *p = auxiliary_filters; *p != nullptr; ++p)
        if (!add_string_tag(info, strings, DT_AUXILIARY, *p)) return false;
    if (audit != nullptr && !add_string_tag(info, strings, DT_AUDIT, audit)) return false;
    if (depaudit != nullptr && !add_string_tag(info, strings, DT_DEPAUDIT, depaudit)) return false;

    elf_link_walk_state walk{info, false};
    // The function returns at once on an indirect entry.
    vexa_link_walk_live_symbols(info->link_table, _vexa_elf_prepare_dynamic_symbol, &walk);
    if (walk.failed) return false;

    // The value is 0 for now because addresses are unknown until the sections have been laid out.
    // The same holds for the array, hash and table tags below.
    if (regular_entry_named(info, info->init_function) && !_vexa_elf_add_dynamic_tag(info, DT_INIT, 0)) return false;
    if (regular_entry_named(info, info->fini_function) && !_vexa_elf_add_dynamic_tag(info, DT_FINI, 0)) return false;

    vexa_section *preinit = vexa_find_section_named(output, ".preinit_array");
    if (preinit != nullptr && preinit->has_link_input) {
      // Only an executable may have a pre-initialisation array. The loop just looks for the first
      // input to name in the message; the link fails whether or not one is found.
      if (!is_executable(info)) {
        bool reported = false;
        for (vexa *input = info->first_input; input != nullptr && !reported; input = input->link_slot.next_input) {
          if (!vexa_is_elf(input)) continue;
          for (vexa_section *o = input->first_section; o != nullptr; o = o->next_section) {
            const elf_section_data *sd = elf_section_data_of(o);
            if (sd != nullptr && sd->this_hdr.sh_type == SHT_PREINIT_ARRAY) {
              _vexa_report_error("%pB: .preinit_array section is not allowed in DSO", input);
              reported = true;
              break;
            }
          }
        }
        vexa_set_error(VEXA_E_NONREPRESENTABLE);
        return false;
      }
      if (!_vexa_elf_add_dynamic_tag(info, DT_PREINIT_ARRAY, 0) || !_vexa_elf_add_dynamic_tag(info, DT_PREINIT_ARRAYSZ, 0))
        return false;
    }
    vexa_section *init_array = vexa_find_section_named(output, ".init_array");
    if (init_array != nullptr && init_array->has_link_input &&
        (!_vexa_elf_add_dynamic_tag(info, DT_INIT_ARRAY, 0) || !_vexa_elf_add_dynamic_tag(info, DT_INIT_ARRAYSZ, 0)))
      return false;
    vexa_section *fini_array = vexa_find_section_named(output, ".fini_array");
    if (fini_array != nullptr && fini_array->has_link_input &&
        (!_vexa_elf_add_dynamic_tag(info, DT_FINI_ARRAY, 0) || !_vexa_elf_add_dynamic_tag(info, DT_FINI_ARRAYSZ, 0)))
      return false;

    vexa_section *dynstr = vexa_find_linker_created_section(owner, ".dynstr");
    // A string table that is absent, or was sent to the absolute section and so is not output,
    // makes the hash, string and symbol table tags pointless.
    if (dynstr != nullptr && !(dynstr->out_section != nullptr && vexa_is_abs_section(dynstr->out_section))) {
      const elf_backend_data *obed = elf_backend_of(owner) != nullptr ? elf_backend_of(owner) : bed;
      if (info->emit_hash && !_vexa_elf_add_dynamic_tag(info, DT_HASH, 0)) return false;
      if (info->emit_gnu_hash && obed->record_alt_hash_symbol == nullptr &&
          !_vexa_elf_add_dynamic_tag(info, DT_GNU_HASH, 0))
        return false;
      if (!_vexa_elf_add_dynamic_tag(info, DT_STRTAB, 0) || !_vexa_elf_add_dynamic_tag(info, DT_SYMTAB, 0) ||
          !_vexa_elf_add_dynamic_tag(info, DT_STRSZ, _vexa_elf_strtab_total_size(strings)) ||
          !_vexa_elf_add_dynamic_tag(info, DT_SYMENT, bed->s->sizeof_sym))
        return false;
    }
  }

  // 10.
  if (!_vexa_elf_keep_or_drop_eh_frame_hdr(info)) return false;

  // 11.
  if (bed->size_dynamic_contents != nullptr && !bed->size_dynamic_contents(output, info)) return false;

  // 12.
  if (dynamic) {
    if (fd->verdef_count != 0 && (!_vexa_elf_add_dynamic_tag(info, DT_VERDEF, 0) ||
                                  !_vexa_elf_add_dynamic_tag(info, DT_VERDEFNUM, fd->verdef_count)))
      return false;
    // DT_FLAGS is written for any flag when new tags are in use, and for static TLS even when they
    // are not, as that bit has no older tag. Otherwise DF_BIND_NOW falls back to DT_BIND_NOW. This
    // comes after the back end's sizing, so bits set there are counted.
    if ((info->new_dtags && info->dt_flags != 0) || (info->dt_flags & DF_STATIC_TLS) != 0) {
      if (!_vexa_elf_add_dynamic_tag(info, DT_FLAGS, info->dt_flags)) return false;
    } else if ((info->dt_flags & DF_BIND_NOW) != 0) {
      if (!_vexa_elf_add_dynamic_tag(info, DT_BIND_NOW, 0)) return false;
    }
    if (info->dt_flags_1 != 0) {
      // Some bits have a meaning only for shared libraries and are removed for an executable.
      if (is_executable(info)) info->dt_flags_1 &= ~DF_1_LIBRARY_ONLY_MASK;
      if (!_vexa_elf_add_dynamic_tag(info, DT_FLAGS_1, info->dt_flags_1)) return false;
    }
    if (fd->verref_count != 0 && (!_vexa_elf_add_dynamic_tag(info, DT_VERNEED, 0) ||
                                  !_vexa_elf_add_dynamic_tag(info, DT_VERNEEDNUM, fd->verref_count)))
      return false;
    // Only whether .dynsym holds more than its null entry: the numbering itself is done
    // again when .dynsym is sized, and nothing in between reads the indexes it gives
    // (a walk of the whole link table saved; this one stops at the first dynamic entry).
    if ((fd->verref_count == 0 && fd->verdef_count == 0) || !_vexa_elf_any_dynamic_symbol(output, info)) {
      // .gnu.version holds one entry per dynamic symbol, so it is of no use without version
      // records or without dynamic symbols.
      vexa_section *versym = vexa_find_linker_created_section(owner, ".gnu.version");
      if (versym != nullptr) versym->flags |= EXCLUDE;
    }
  }
  return true;
}
