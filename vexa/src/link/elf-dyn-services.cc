// Small services of the ELF link: INPUT_SECTION_FLAGS matching, start/stop symbols of
// sections, the dynamic tags every back end adds while sizing (with the DT_TEXTREL
// decision), copying a symbol's kind for a script assignment, and the back-end defaults
// for common symbols and GOT entries.

#include "elf-link-internal.h"

#include <cstring>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-dynreloc.h>
#include <vexa/link/generic-link.h>

using namespace elf_link;

namespace {

struct flag_name {
  const char *name;
  uint32_t value;
};

// No value in this table is 0, so the matcher can use 0 for "name not found". SHF_MASKOS covers
// eight bits: as a required flag all eight must be set in the section, as a forbidden flag a
// single one rejects it.
constexpr flag_name kSectionFlags[] = {
    {"SHF_WRITE", 0x1},        {"SHF_ALLOC", 0x2},           {"SHF_EXECINSTR", 0x4},
    {"SHF_MERGE", 0x10},       {"SHF_STRINGS", 0x20},        {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},  {"SHF_OS_NONCONFORMING", 0x100}, {"SHF_GROUP", 0x200},
    {"SHF_TLS", 0x400},        {"SHF_MASKOS", 0xff00000},    {"SHF_EXCLUDE", 0x80000000},
};

// Without a callback the message is dropped and nothing else happens, so a caller that has to fail
// the link must return its own error status.
void linker_error(vexa_link_info *info, const char *format, const char *text) {
  if (info->callback_table != nullptr && info->callback_table->error_message != nullptr)
    info->callback_table->error_message(format, text);
}

}  // namespace

// Resolves the flag names of a clause into two masks on first use and tests the section against
// the masks from then on. With SHF_ALLOC and SHF_EXECINSTR required (0x6) and SHF_WRITE forbidden
// (0x1), flags 0x6 match and flags 0x7 do not. A null clause matches whatever the section holds.
bool vexa_elf_match_section_flags(vexa_link_info *info, vexa_section_flag_info *clause, vexa_section *section) {
  if (clause == nullptr) return true;
  if (!clause->initialised) {
    // The masks are built in locals and merged after the whole list was read, so a failure half
    // way leaves the clause's own masks untouched.
    uint32_t required = 0;
    uint32_t forbidden = 0;
    for (vexa_section_flag_name *tf = clause->names; tf != nullptr; tf = tf->next) {
      uint32_t value = 0;
      for (const flag_name &f : kSectionFlags)
        if (tf->name != nullptr && std::strcmp(tf->name, f.name) == 0) value = f.value;
      if (value != 0) {
        if (tf->sense == 0)
          required |= value;
        else
          forbidden |= value;
        tf->valid = 1;
      } else if (!tf->valid) {
        // A clause naming a flag nobody knows cannot select anything meaningful: the link
        // fails, and the clause stays unresolved so every later match reports it again.
        linker_error(info, "%Xunrecognized INPUT_SECTION_FLAG %s\n", tf->name != nullptr ? tf->name : "");
        return false;
      }
    }
    clause->initialised = 1;
    clause->required_flags |= required;
    clause->forbidden_flags |= forbidden;
  }
  // A section without ELF data counts as having no flags: it matches as long as the clause
  // requires nothing.
  const elf_section_data *sd = elf_section_data_of(section);
  const uint64_t flags = sd != nullptr ? sd->this_hdr.sh_flags : 0;
  return (flags & clause->required_flags) == clause->required_flags && (flags & clause->forbidden_flags) == 0;
}

// Turns an existing, still unclaimed symbol into a definition at the start of the section. The
// result is null when the name has no entry or the entry may not be taken over, so null means
// "nothing defined" and not necessarily an error.
vexa_link_hash_entry *vexa_elf_define_section_bounds(vexa_link_info *info, const char *name, vexa_section *section) {
  // The generic ELF vectors link with the generic table, whose entries are not ELF ones.
  if (elf_link_table_of(info) == nullptr) return _vexa_default_define_section_bounds(info, name, section);
  vexa_link_hash_entry *found = vexa_link_find_symbol(info->link_table, name, false, false, true);
  if (found == nullptr) return nullptr;
  elf_link_entry *h = as_elf(found);
  // Besides undefined symbols this accepts one that a shared library defines, so that the output's
  // own definition wins over the library's. A definition from a regular object and a common symbol
  // keep what they have.
  const bool accepted = is_undefined_state(&h->base) ||
                        ((h->referenced_by_regular || h->defined_by_shared) && !h->defined_by_regular &&
                         h->base.state != LINK_COMMON);
  if (!accepted) return nullptr;
  // Must be read before defined_by_shared is cleared below; otherwise a symbol known only from a
  // library definition would lose its place in the dynamic table.
  const bool was_dynamic = h->referenced_by_shared || h->defined_by_shared;
  h->version_info.definition = nullptr;
  h->base.state = LINK_DEFINED;
  // The contents of u depend on the state, so the leftovers of the former state are wiped before
  // the def fields are filled in.
  std::memset(&h->base.u, 0, sizeof h->base.u);
  h->base.u.def.section = section;
  vexa_section_note_definition(section);
  h->base.u.def.value = 0;
  h->defined_by_regular = 1;
  h->defined_by_shared = 0;
  h->section_bound_symbol = 1;
  h->vtable_or_section.section = section;
  if (name[0] == '.') {
    // The start-of and size-of symbols stay in the output.
    make_local(info, h, true);
  } else {
    // A visibility that an input set explicitly is kept; the configured one replaces the default
    // only. It lives in the low two bits, so an elf_other of 0x60 with a configured value of 3
    // becomes 0x63.
    if (elf_entry_visibility(h) == STV_DEFAULT)
      h->elf_other = static_cast<uint8_t>((h->elf_other & ~3u) | (info->start_stop_visibility & 3u));
    if (was_dynamic) vexa_elf_add_dynamic_symbol(info, h);
  }
  return &h->base;
}

// Walk callback that looks for the first symbol with a dynamic relocation in a read-only section.
// Its result for the caller is the DF_TEXTREL bit in dt_flags; the false it returns on a hit
// merely ends the walk.
bool _vexa_elf_flag_textrel_symbol(vexa_link_hash_entry *base, void *data) {
  auto *info = static_cast<vexa_link_info *>(data);
  if (base->state == LINK_INDIRECT) return true;
  vexa_section *s = _vexa_elf_dynreloc_in_readonly_section(as_elf(base));
  if (s == nullptr) return true;
  // Set ahead of the messages, so the decision stands even when no callbacks are installed.
  info->dt_flags |= DF_TEXTREL;
  const vexa_link_callbacks *cb = info->callback_table;
  if (cb != nullptr && cb->map_message != nullptr)
    cb->map_message("%pB: dynamic relocation against `%pT' in read-only section `%pA'\n", s->owner, base->root.key, s);
  if (info->textrel_check != 0 && cb != nullptr && cb->error_message != nullptr)
    cb->error_message("%P: %pB: warning: relocation against `%s' in read-only section `%pA'\n", s->owner,
                      base->root.key, s);
  // One report per link.
  return false;
}

// Adds the tags while sections are being sized. DT_PLTREL and the two relocation entry sizes get
// their real values here; the others go in as 0, since addresses and final sizes are not settled
// yet. A link without dynamic sections succeeds and adds nothing.
bool _vexa_elf_emit_common_dynamic_tags(vexa *output, vexa_link_info *info, bool need_dynamic_relocs) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr || !table->dynamic_sections_made) return true;
  const elf_backend_data *bed = elf_backend_of(output);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const bool rela = (bed->feature_bits & ELF_FEATURE_PLT_RELA) != 0;
  // The runtime loader stores the address of its debugger interface in this entry, which is why it
  // belongs to executables.
  if (is_executable(info) && !_vexa_elf_add_dynamic_tag(info, DT_DEBUG, 0)) return false;
  if ((table->pltgot_tag_required || (table->plt_section != nullptr && table->plt_section->size != 0)) &&
      !_vexa_elf_add_dynamic_tag(info, DT_PLTGOT, 0))
    return false;
  if (table->jmprel_tag_required || (table->plt_reloc_section != nullptr && table->plt_reloc_section->size != 0)) {
    if (!_vexa_elf_add_dynamic_tag(info, DT_PLTRELSZ, 0) ||
        !_vexa_elf_add_dynamic_tag(info, DT_PLTREL, rela ? DT_RELA : DT_REL) ||
        !_vexa_elf_add_dynamic_tag(info, DT_JMPREL, 0))
      return false;
  }
  // An offset of 0 means that there is no TLS descriptor PLT entry, so neither tag is wanted.
  if (table->tlsdesc_plt_offset != 0 &&
      (!_vexa_elf_add_dynamic_tag(info, DT_TLSDESC_PLT, 0) || !_vexa_elf_add_dynamic_tag(info, DT_TLSDESC_GOT, 0)))
    return false;
  if (need_dynamic_relocs) {
    if (rela) {
      if (!_vexa_elf_add_dynamic_tag(info, DT_RELA, 0) || !_vexa_elf_add_dynamic_tag(info, DT_RELASZ, 0) ||
          !_vexa_elf_add_dynamic_tag(info, DT_RELAENT, bed->s->sizeof_rela_entry))
        return false;
    } else {
      if (!_vexa_elf_add_dynamic_tag(info, DT_REL, 0) || !_vexa_elf_add_dynamic_tag(info, DT_RELSZ, 0) ||
          !_vexa_elf_add_dynamic_tag(info, DT_RELENT, bed->s->sizeof_rel_entry))
        return false;
    }
    // The symbol walk is skipped when the flag is already set or the table rules such relocations
    // out. The flag is tested again below because the walk may just have set it.
    if ((info->dt_flags & DF_TEXTREL) == 0 && !table->no_readonly_dynrelocs)
      vexa_link_walk_symbols(info->link_table, _vexa_elf_flag_textrel_symbol, info);
    if ((info->dt_flags & DF_TEXTREL) != 0) {
      // With text relocations a loader may map code writable and not executable while it
      // relocates, and an indirect function's resolver called during that time would fault.
      if (table->has_ifunc_resolvers)
        linker_error(info,
                     "%P: warning: Tolmer indirect functions with DT_TEXTREL may result in a segfault at runtime; "
                     "recompile with %s\n",
                     is_shared(info) ? "-fPIC" : "-fPIE");
      if (!_vexa_elf_add_dynamic_tag(info, DT_TEXTREL, 0)) return false;
    }
  }
  return true;
}

// Gives the destination the type and target bits of the source, then tightens its visibility if
// the source's is stricter. The destination's definition and reference flags stay as they are.
void vexa_elf_copy_symbol_kind(vexa *handle, vexa_link_hash_entry *destination, vexa_link_hash_entry *source) {
  // Only entries of an ELF link table carry a kind.
  if (handle == nullptr || !handle->link_output || handle->link_slot.table == nullptr ||
      handle->link_slot.table->table_kind != LINK_TABLE_ELF)
    return;
  elf_link_entry *dest = as_elf(destination);
  const elf_link_entry *src = as_elf(source);
  dest->elf_type = src->elf_type;
  dest->target_bits = src->target_bits;
  // A scratch symbol that carries nothing but st_other, so that the back end's merge hook can be
  // called without a real input symbol.
  elf_sym_entry symbol{};
  symbol.st_other = src->elf_other;
  const elf_backend_data *bed = handle != nullptr ? elf_backend_of(handle) : nullptr;
  if (bed != nullptr && bed->merge_symbol_visibility != nullptr) bed->merge_symbol_visibility(dest, &symbol, true, false);
  // The more constraining visibility wins: internal, hidden, protected, then default.
  const unsigned v = symbol.st_other & 3u;
  const unsigned w = elf_entry_visibility(dest);
  // Subtracting 1 makes the default, 0, wrap to the largest unsigned value, so it loses to the
  // rest. Source hidden (2) against default gives 1 < 4294967295 and hidden is taken; source
  // protected (3) against hidden gives 2 < 1, and hidden stays.
  if (v - 1u < w - 1u) dest->elf_other = static_cast<uint8_t>((dest->elf_other & ~3u) | v);
}

bool _vexa_elf_common_definition_test(const elf_sym_entry *symbol) { return symbol->st_shndx == ELF_INDEX_COMMON; }

uint32_t _vexa_elf_common_section_index() { return ELF_INDEX_COMMON; }

vexa_section *_vexa_elf_common_section() { return vexa_com_section; }

// One GOT entry holds one address: 64 address bits give 8 bytes, 32 give 4. Without a usable back
// end the answer is 8.
uint64_t _vexa_elf_default_got_entry_size(vexa *output) {
  const elf_backend_data *bed = output != nullptr ? elf_backend_of(output) : nullptr;
  return bed != nullptr && bed->s != nullptr ? bed->s->address_bits / 8 : 8;
}
