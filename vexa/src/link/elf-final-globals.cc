// The symbols of the link table in the output: decided per entry whether .symtab gets it,
// in which form, whether the back end finishes it for the dynamic sections, and its
// .dynsym, .hash and .gnu.version entries. The final link walks the table twice, forced
// locals first so that they precede every global.
#include <cstring>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-out.h>
#include <vexa/hash.h>
#include <vexa/link/generic-link.h>

#include "elf-final-internal.h"

using namespace elf_final;
using namespace elf_link;

namespace {

// False leaves the caller's diagnostic standing, so without an ELF link table no versioned
// definition can silence the messages of steps 3 and 4.
bool versioned_definition_satisfies(vexa_link_info *info, const elf_backend_data *bed, elf_link_entry *entry) {
  if (elf_link_table_of(info) == nullptr) return false;
  return elf_link_check_versioned_symbol(info, bed, entry);
}

// The file that defines an entry, for the referenced-by-DSO message.
vexa *defining_file(vexa *output, elf_link_entry *entry) {
  elf_link_entry *real = entry;
  // The hop limit ends the walk even if the indirect entries form a cycle. An entry still indirect
  // at that point fails the test below and yields nullptr.
  for (unsigned guard = 0; real->base.state == LINK_INDIRECT && guard < 1000000; ++guard)
    real = as_elf(real->base.u.indirect.target);
  if (!is_defined_state(&real->base)) return nullptr;
  vexa_section *section = real->base.u.def.section;
  // An absolute definition belongs to no input section, so the message names the output instead.
  if (section == nullptr || vexa_is_abs_section(section)) return output;
  return section->owner;
}

// The first matching rule decides. True only keeps the entry out of .symtab: output_entry still
// carries a stripped symbol on when it is dynamic, an IFUNC or made local.
bool strip_decision(vexa_link_info *info, elf_link_entry *h) {
  // This mark beats every strip setting. Step 15 relies on it and treats a marked symbol that
  // staging leaves out as fatal.
  if (h->output_index == ELF_OUTPUT_INDEX_NEEDED) return false;
  // No regular input defines or mentions such an entry; it is known from shared libraries alone,
  // or was never given a state.
  if ((h->defined_by_shared || h->referenced_by_shared || h->base.state == LINK_NEW) && !h->defined_by_regular &&
      !h->referenced_by_regular)
    return true;
  if (info->strip_mode == 3) return true;
  // Mode 2 keeps just the names listed in keep_names, so a null table strips every name that gets
  // this far.
  if (info->strip_mode == 2 &&
      (info->keep_names == nullptr || vexa_hash_lookup(info->keep_names, h->base.root.key, false, false) == nullptr))
    return true;
  if (is_defined_state(&h->base)) {
    vexa_section *section = h->base.u.def.section;
    if (info->strip_discarded && is_discarded_section(section)) return true;
    // A section the linker made does not count against its symbol, even when its owner is a plugin
    // input.
    if (section != nullptr && (section->flags & LINKER_MADE) == 0 && is_plugin_input(section->owner)) return true;
  }
  if (is_undefined_state(&h->base) && is_plugin_input(h->base.u.undef.first_ref)) return true;
  return false;
}

// The .gnu.version value of a dynamic symbol.
uint16_t version_index(vexa_link_info *info, elf_link_entry *h) {
  uint16_t version;
  // Definitions made here are numbered from the output's own version nodes, other symbols from the
  // definition in their library. A node with vernum 2 gives 3, no node gives 1, the plain global
  // version.
  if (h->defined_by_regular || is_common_made_definition(h)) {
    version = h->version_info.node == nullptr ? 1 : static_cast<uint16_t>(h->version_info.node->vernum + 1);
    // The default version takes a number of its own, so all local numbering moves up by one: 1
    // becomes 2, and vernum 2 gives 4.
    if (info->create_default_symver) ++version;
  } else {
    elf_version_definition *definition = h->version_info.definition;
    if (definition == nullptr || definition->owner == nullptr ||
        (elf_tdata(definition->owner)->dyn_lib_class & (LIB_IF_USED | LIB_FROM_DT_NEEDED | LIB_NO_NEEDED)) != 0)
      version = 0;
    else
      version = static_cast<uint16_t>(elf_version_definition_refno(definition) + 1);
  }
  // The top bit is the hidden flag and the low 15 bits stay the index, so hidden version 3 is
  // stored as 0x8003.
  if (h->version_state == ELF_VERSION_HIDDEN && h->defined_by_regular) version |= 0x8000;
  return version;
}

// The caller must have checked that dynamic_index is not -1 and that the link table and its dynsym
// section exist, as they are used here without a test. The same index places the symbol in
// .dynsym, .hash and .gnu.version, which keeps the three in step.
bool write_dynamic_symbol(extsym_pass_state *state, elf_link_entry *h, elf_sym_entry *symbol) {
  elf_link_output_context *context = state->context;
  vexa_link_info *info = context->info;
  vexa *output = context->output;
  elf_link_table *table = elf_link_table_of(info);
  const elf_backend_data *bed = elf_backend_of(output);
  const char *name = h->base.root.key;

  if (h->version_info.definition == nullptr &&
      (!is_executable(info) || h->referenced_by_shared || !h->defined_by_regular)) {
    // A name such as foo@V1 with no version definition behind it is refused, while a bare trailing
    // @ passes. An executable is exempt for a symbol it defines itself and no shared library
    // refers to.
    const char *at = std::strrchr(name, '@');
    if (at != nullptr && at[1] != '\0') {
      _vexa_report_error("%pB: no symbol version section for versioned symbol `%s'", output, name);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
  }

  symbol->st_name = h->dynstr_offset;
  if (!_vexa_elf_check_dynsym_index(output, symbol->st_shndx)) return false;
  vexa_section *dynsym = table->dynsym_section;
  const uint64_t symbol_size = bed->s->sizeof_sym;
  // Going through uint32_t first avoids sign extension when the index is widened. With 24-byte
  // symbols, index 5 covers bytes 120 to 143.
  const uint64_t at = static_cast<uint64_t>(static_cast<uint32_t>(h->dynamic_index)) * symbol_size;
  if (dynsym->contents == nullptr || at + symbol_size > dynsym->size) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  bed->s->symbol_to_external(output, symbol, dynsym->contents + at, nullptr);

  vexa_section *hash = context->hash_section;
  // .hash is optional, and the bucket count must be non-zero because the hash is reduced modulo
  // it.
  if (hash != nullptr && hash->contents != nullptr && table->hash_bucket_count != 0) {
    const uint64_t buckets = table->hash_bucket_count;
    uint64_t width = elf_section_data_of(hash)->this_hdr.sh_entsize;
    if (width == 0) width = bed->s->sizeof_hash_word;
    const uint64_t bucket = h->alias_or_hash.hash % buckets;
    // The table holds two count words, then the buckets, then one chain word per dynamic symbol.
    // With 3 buckets, 4-byte words, hash 10 and index 4, the bucket is 1, its head lies at (1 + 2)
    // * 4 = 12 and the chain word at (3 + 2 + 4) * 4 = 36.
    const uint64_t head_at = (bucket + 2) * width;
    const uint64_t chain_at = (buckets + 2 + static_cast<uint32_t>(h->dynamic_index)) * width;
    if (head_at + width > hash->size || chain_at + width > hash->size) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    // The symbol is pushed on the front of its bucket: the old head moves to the symbol's chain
    // word and its index becomes the head. If 4 and then 7 land in one empty bucket, the head is
    // 7, chain[7] is 4 and chain[4] is 0, which ends the list. An entry must come through just
    // once, since a second push of the same head would make its chain point to itself.
    uint64_t old_head = 0;
    switch (width) {
    case 1:
      old_head = hash->contents[head_at];
      hash->contents[head_at] = static_cast<uint8_t>(h->dynamic_index);
      hash->contents[chain_at] = static_cast<uint8_t>(old_head);
      break;
    // Wider words go through the target's header accessors so that they get the output's byte
    // order; a single byte has none.
    case 2:
      old_head = output->target->header_get_u16(hash->contents + head_at);
      output->target->header_put_16(static_cast<uint32_t>(h->dynamic_index), hash->contents + head_at);
      output->target->header_put_16(old_head, hash->contents + chain_at);
      break;
    case 4:
      old_head = output->target->header_get_u32(hash->contents + head_at);
      output->target->header_put_32(static_cast<uint32_t>(h->dynamic_index), hash->contents + head_at);
      output->target->header_put_32(old_head, hash->contents + chain_at);
      break;
    case 8:
      old_head = output->target->header_get_u64(hash->contents + head_at);
      output->target->header_put_64(static_cast<uint32_t>(h->dynamic_index), hash->contents + head_at);
      output->target->header_put_64(old_head, hash->contents + chain_at);
      break;
    default:
      VEXA_FATAL();
    }
  }

  vexa_section *versions = context->version_section;
  if (versions != nullptr && versions->contents != nullptr) {
    const uint16_t version = version_index(info, h);
    // Each .gnu.version entry takes two bytes, so index 5 is at offset 10.
    const uint64_t version_at = uint64_t{static_cast<uint32_t>(h->dynamic_index)} * 2;
    if (version_at + 2 > versions->size) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    _vexa_elf_write_versym(output, &version, versions->contents + version_at);
  }
  return true;
}

}  // namespace

unsigned elf_link_convert_common_type(vexa_link_info *info, unsigned type) {
  if (!is_relocatable(info)) {
    // Commons of a final link were given their space before this point; a type is
    // converted only for a relocatable output.
    _vexa_assertion_failed(__FILE__, __LINE__);
    return type;
  }
  // Settings other than 1 and 2 leave the type as passed. Since output_entry passes STT_OBJECT, a
  // common comes out as STT_COMMON only with setting 1.
  switch (info->common_type) {
  case 1:
    return STT_COMMON;
  case 2:
    return STT_OBJECT;
  default:
    return type;
  }
}

namespace {

// Steps 3 to 15 for an entry of this pass. Out of line: each pass visits every entry
// and passes over the other pass's ones at step 2, which then costs no more than it.
[[gnu::noinline]] bool output_entry(extsym_pass_state *state, elf_link_entry *h) {
  // True means the symbol was written or left out on purpose. Every false return comes with
  // state->failed set, and a new error path must do the same.
  elf_link_output_context *context = state->context;
  vexa_link_info *info = context->info;
  vexa *output = context->output;
  elf_link_table *table = elf_link_table_of(info);
  const elf_backend_data *bed = elf_backend_of(output);
  const char *name = h->base.root.key;

  // 3. Undefined references of shared libraries.
  if (h->base.state == LINK_UNDEFINED) {
    const bool ignore = false;
    if (!ignore && h->strong_shared_reference && (!h->referenced_by_regular || info->gc_sections) &&
        !versioned_definition_satisfies(info, bed, h) && info->unresolved_in_shared_libs != 1) {
      // When regular files refer to the symbol too, it is reported here only under gc_sections.
      // The callback's outcome is not looked at, so the entry goes on through the later steps
      // either way.
      const vexa_link_callbacks *cb = info->callback_table;
      if (cb != nullptr && cb->undefined_reference != nullptr)
        cb->undefined_reference(info, name, h->referenced_by_regular ? nullptr : h->base.u.undef.first_ref, nullptr,
                                0, info->unresolved_in_shared_libs == 2 && !info->warn_unresolved);
    }
  }
  // The mark comes from a copy in a discarded group or link-once section; when a kept copy
  // defines the symbol it is that definition, not the discarded one, that reaches the output.
  if (h->output_index == ELF_OUTPUT_INDEX_DISCARDED && !is_defined_state(&h->base) &&
      h->base.state != LINK_COMMON)
    return true;

  // 4. A symbol made local in an executable that a shared library needs.
  if (is_executable(info) && h->made_local && h->referenced_by_shared && h->defined_by_regular &&
      h->strong_shared_reference && !h->shared_definition_seen && !versioned_definition_satisfies(info, bed, h)) {
    // The library needs this symbol at run time, but a local binding hides it from the loader, so
    // the link fails. Visibility only selects the wording.
    vexa *definer = defining_file(output, h);
    switch (elf_entry_visibility(h)) {
    case STV_INTERNAL:
      _vexa_report_error("%pB: internal symbol `%s' in %pB is referenced by DSO", output, name, definer);
      break;
    case STV_HIDDEN:
      _vexa_report_error("%pB: hidden symbol `%s' in %pB is referenced by DSO", output, name, definer);
      break;
    default:
      _vexa_report_error("%pB: local symbol `%s' in %pB is referenced by DSO", output, name, definer);
      break;
    }
    vexa_set_error(VEXA_E_BAD_VALUE);
    state->failed = 1;
    return false;
  }

  // 5. Stripped?
  const bool strip = strip_decision(info, h);
  // Only a symbol nobody else needs may leave here. Dynamic, IFUNC and forced local ones still
  // have to reach the back end or .dynsym, and step 13 keeps them out of .symtab.
  if (strip && h->dynamic_index == -1 && h->elf_type != STT_GNU_IFUNC && !h->made_local) return true;

  // 6. The ELF form.
  elf_sym_entry symbol{};
  symbol.st_size = h->symbol_size;
  symbol.st_other = h->elf_other;
  // Stays the undefined section unless a case below finds a real one; steps 12 and 13 test it.
  vexa_section *input_section = vexa_und_section;
  switch (h->base.state) {
  case LINK_UNDEFINED:
  case LINK_UNDEFINED_WEAK:
    symbol.st_shndx = 0;
    break;
  case LINK_DEFINED:
  case LINK_DEFINED_WEAK: {
    input_section = h->base.u.def.section;
    vexa_section *out = input_section != nullptr ? input_section->out_section : nullptr;
    if (out != nullptr) {
      symbol.st_shndx = vexa_elf_index_of_section(output, out);
      if (symbol.st_shndx == ELF_INDEX_BAD) {
        _vexa_report_error("%pB: could not find output section %pA for input section %pA", output, out,
                           input_section);
        vexa_set_error(VEXA_E_NONREPRESENTABLE);
        state->failed = 1;
        return false;
      }
      // A relocatable output keeps values relative to the section, a final link uses addresses,
      // and TLS symbols count from the start of the TLS section. Value 0x10 in an input placed at
      // 0x200 of a section at 0x1000 gives 0x210 when relocatable and 0x1210 when final; with the
      // TLS section also at 0x1000, a TLS symbol gets 0x210 again.
      symbol.st_value = h->base.u.def.value + input_section->offset_in_output;
      if (!is_relocatable(info)) {
        symbol.st_value += out->address;
        if (h->elf_type == STT_TLS && table != nullptr && table->tls_section != nullptr)
          symbol.st_value -= table->tls_section->address;
      }
    } else {
      // A definition without an output section is expected to come from a shared library, and the
      // output then treats the symbol as undefined.
      VEXA_ASSERT(input_section == nullptr || input_section->owner == nullptr ||
                  is_shared_input(input_section->owner));
      symbol.st_shndx = 0;
      input_section = vexa_und_section;
    }
    break;
  }
  case LINK_COMMON:
    input_section = h->base.u.common.info->section;
    symbol.st_shndx = bed->common_symbol_index != nullptr ? bed->common_symbol_index() : ELF_INDEX_COMMON;
    // A common has no address yet, so its value carries the alignment: align_log2 of 3 gives 8.
    symbol.st_value = uint64_t{1} << h->base.u.common.info->align_log2;
    break;
  case LINK_INDIRECT:
    return true;
  default:
    VEXA_FATAL();
  }

  // 7. The type.
  unsigned type = h->elf_type;
  // Other types, and undefined symbols, keep their type. The back end judges the partly built
  // symbol, so this has to come after step 6.
  if (type == STT_OBJECT || type == STT_COMMON) {
    if (h->base.state == LINK_COMMON)
      type = elf_link_convert_common_type(info, STT_OBJECT);
    else if (is_defined_state(&h->base))
      type = bed->is_common_definition != nullptr && bed->is_common_definition(&symbol)
                 ? elf_link_convert_common_type(info, STT_OBJECT)
                 : STT_OBJECT;
  }

  // 8. The binding.
  unsigned bind;
  // Being made local overrides unique and weak. Clearing the low two bits of st_other resets the
  // visibility to default and leaves the other bits alone: 0x62 becomes 0x60.
  if (h->made_local) {
    bind = STB_LOCAL;
    symbol.st_other &= ~3u;
  } else if (h->unique_binding && h->defined_by_regular) {
    bind = STB_GNU_UNIQUE;
  } else if (h->base.state == LINK_UNDEFINED_WEAK || h->base.state == LINK_DEFINED_WEAK) {
    bind = STB_WEAK;
  } else {
    bind = STB_GLOBAL;
  }
  symbol.st_info = elf_st_info(bind, type);
  symbol.st_target_internal = h->target_bits;

  // 9. The back end's dynamic work.
  const bool dynamic_made = table != nullptr && table->dynamic_sections_made;
  // A regular IFUNC in a final link gets here even without dynamic sections. Otherwise they must
  // exist, and a forced local qualifies only in position-independent output, unless it is an
  // undefined weak symbol of non-default visibility.
  if ((h->elf_type == STT_GNU_IFUNC && h->defined_by_regular && !is_relocatable(info)) ||
      ((h->dynamic_index != -1 || h->made_local) &&
       ((is_pic(info) && (elf_entry_visibility(h) == STV_DEFAULT || h->base.state != LINK_UNDEFINED_WEAK)) ||
        !h->made_local) &&
       dynamic_made)) {
    // The hook receives the symbol itself and may change it, so it must run after steps 6 to 8 and
    // before the steps below, which read the result.
    if (bed->complete_dynamic_symbol != nullptr && !bed->complete_dynamic_symbol(output, info, h, &symbol)) {
      state->failed = 1;
      return false;
    }
  }

  // 10. Undefined in the output.
  if (symbol.st_shndx == 0 && h->referenced_by_regular &&
      (elf_st_bind(symbol.st_info) == STB_GLOBAL || elf_st_bind(symbol.st_info) == STB_WEAK)) {
    // The binding follows the references of regular files alone: one strong reference makes it
    // global, otherwise it is weak. An IFUNC becomes a plain function, as its resolver is not in
    // this output.
    unsigned out_type = elf_st_type(symbol.st_info);
    if (out_type == STT_GNU_IFUNC) out_type = STT_FUNC;
    symbol.st_info = elf_st_info(h->strong_regular_reference ? STB_GLOBAL : STB_WEAK, out_type);
  }
  // A symbol the output leaves undefined does not carry the library's size; a copied one (a
  // copy relocation's target) keeps it, as the loader copies that many bytes and checks it.
  if (symbol.st_shndx == 0 && h->defined_by_shared && !h->defined_by_regular) symbol.st_size = 0;

  // 11. A non-default visibility needs a definition.
  if (!is_relocatable(info) && elf_entry_visibility(h) != STV_DEFAULT && elf_st_bind(symbol.st_info) != STB_WEAK &&
      h->base.state == LINK_UNDEFINED && !h->defined_by_regular) {
    // Non-default visibility means no other module can supply the symbol at run time, so a strong
    // reference cannot be satisfied. Weak ones are spared.
    const unsigned visibility = elf_entry_visibility(h);
    if (visibility == STV_PROTECTED)
      _vexa_report_error("%pB: protected symbol `%s' isn't defined", output, name);
    else if (visibility == STV_INTERNAL)
      _vexa_report_error("%pB: internal symbol `%s' isn't defined", output, name);
    else
      _vexa_report_error("%pB: hidden symbol `%s' isn't defined", output, name);
    vexa_set_error(VEXA_E_BAD_VALUE);
    state->failed = 1;
    return false;
  }

  // 12. .dynsym, .hash and .gnu.version.
  if (h->dynamic_index != -1 && dynamic_made && table->dynsym_section != nullptr &&
      !is_discarded_section(table->dynsym_section)) {
    // A copy is passed because write_dynamic_symbol sets st_name to a .dynstr offset, which must
    // not reach the symbol staged for .symtab.
    elf_sym_entry dynamic_symbol = symbol;
    if (!write_dynamic_symbol(state, h, &dynamic_symbol)) {
      state->failed = 1;
      return false;
    }
  } else if (input_section == vexa_und_section && h->output_index != ELF_OUTPUT_INDEX_NEEDED &&
             !(h->gc_marked && elf_st_bind(symbol.st_info) == STB_GLOBAL) && !is_relocatable(info)) {
    // In a final link, an undefined symbol that gets no .dynsym entry is dropped, unless it
    // carries the needed mark or is a global that garbage collection marked.
    return true;
  }

  // 13. Kept out of .symtab.
  if (strip || (input_section->flags & EXCLUDE) != 0) return true;

  // 14. Forced locals follow the FILE symbols of the inputs: one nameless FILE symbol
  // closes the last input's locals.
  if (state->local_pass && !state->file_symbol_written && context->file_symbol_count != 0) {
    elf_sym_entry file_symbol{};
    file_symbol.st_info = elf_st_info(STB_LOCAL, STT_FILE);
    file_symbol.st_shndx = ELF_INDEX_ABS;
    if (elf_link_stage_symbol(context, nullptr, &file_symbol, vexa_und_section, nullptr) != 1) {
      state->failed = 1;
      return false;
    }
    // Set only once staging has succeeded, so later forced locals do not add another FILE symbol.
    state->file_symbol_written = 1;
  }

  // 15. Stage it.
  const int32_t index = static_cast<int32_t>(output->num_symbols);
  // The index was taken from num_symbols before this call, so it is the slot the symbol is about
  // to fill. 0 is a failure, 1 means staged, and any other result means left out without error,
  // with output_index unchanged.
  switch (elf_link_stage_symbol(context, name, &symbol, input_section, h)) {
  case 0:
    state->failed = 1;
    return false;
  case 1:
    h->output_index = index;
    break;
  default:
    if (h->output_index == ELF_OUTPUT_INDEX_NEEDED) VEXA_FATAL();
    break;
  }
  return true;
}

}  // namespace

// The made_local flag must be settled before the first pass. An entry turned local between the
// passes would be missed by both, and one turned global would be taken up twice.
bool elf_link_output_extsym(vexa_link_hash_entry *bh, void *data) {
  auto *state = static_cast<extsym_pass_state *>(data);
  elf_link_entry *h = as_elf(bh);
  // 1. A warning entry stands for the entry it wraps.
  if (h->base.state == LINK_WARNING) {
    // Unwrapping comes before the pass test, so the wrapped entry's own made_local flag picks the
    // pass. A wrapped entry that never got a state has nothing to write.
    h = as_elf(h->base.u.warning.real);
    if (h == nullptr || h->base.state == LINK_NEW) return true;
  }
  // 2. Forced locals in the local pass, everything else in the global one.
  if (state->local_pass ? !h->made_local : h->made_local) return true;
  return output_entry(state, h);
}
