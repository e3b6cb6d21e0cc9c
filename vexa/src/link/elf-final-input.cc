// The final link's work on one ELF input: its local symbols to the output symbol table,
// group signatures of a relocatable link, every included section relocated by the back end,
// its relocations carried to the output when the output keeps relocations, and its bytes
// stored in the output. Everything goes through the scratch buffers of the link's context,
// sized beforehand for the largest input.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <ostrum/text.h>
#include <vexa/elf/compress.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/hash.h>
#include <vexa/link/eh-frame.h>
#include <vexa/link/generic-link.h>
#include <vexa/link/merge.h>
#include <vexa/link/stabs.h>

#include "elf-final-internal.h"

using namespace elf_final;
using namespace elf_link;

namespace {

// The output section's relocation set whose records have the input's size, the one the
// write-out carries an input's records into; null when neither has.
elf_reloc_set *output_reloc_set(elf_section_data *out_data, uint64_t entsize) {
  if (out_data->rel.hdr != nullptr && out_data->rel.hdr->sh_entsize == entsize) return &out_data->rel;
  if (out_data->rela.hdr != nullptr && out_data->rela.hdr->sh_entsize == entsize) return &out_data->rela;
  return nullptr;
}

struct input_state {
  elf_link_output_context *context;
  vexa *input;
  vexa *output;
  vexa_link_info *info;
  const elf_backend_data *bed;
  elf_file_data *td;
  elf_section_header *symtab;
  elf_sym_entry *symbols;  // the local symbols
  uint64_t local_count;
  uint64_t external_offset;
  uint64_t global_count;  // entries of the input's symbol hashes
  bool bad_symtab;
  bool file_symbol_written;
  bool marks_made;  // the context's relocatable_marks hold this input's findings
};

vexa_section *kept_twin(vexa_section *section, vexa_link_info *info) {
  return _vexa_elf_kept_twin_section(section, info);
}


// Whether symbol index s of the input names a global symbol.
bool is_global_index(const input_state &st, uint64_t s) {
  return s >= st.local_count || (st.bad_symtab && st.context->sections[s] == nullptr);
}

// The hash entry of a global symbol index, or null.
elf_link_entry *global_entry(const input_state &st, uint64_t s) {
  if (s < st.external_offset || s - st.external_offset >= st.global_count || st.td->sym_hashes == nullptr)
    return nullptr;
  return st.td->sym_hashes[s - st.external_offset];
}

bool section_removed_from_list(vexa *output, vexa_section *s) {
  return s->next_section != nullptr ? s->next_section->prev_section != s : output->last_section != s;
}

// Writes a local symbol needed by a relocation or a group after the local pass skipped it.
// Answers the staging result (0 failure).
int write_late_local(input_state &st, uint64_t s, vexa_section *place, uint64_t extra_value, bool final_address) {
  elf_link_output_context *context = st.context;
  elf_sym_entry symbol = st.symbols[s];
  vexa_section *section = context->sections[s];
  const char *name = local_symbol_name(st.input, &symbol);
  if (name == nullptr) return 0;
  vexa_section *out = section->out_section;
  if (final_address && out != nullptr && !vexa_is_abs_section(out) && section_removed_from_list(st.output, out)) {
    // The symbol's output section was dropped from the output (an empty one): a relocation
    // that goes to the output still names the symbol, so it is placed at its address in
    // the neighbouring output section, as a section symbol's relocation is moved.
    const uint64_t address = symbol.st_value + section->offset_in_output + out->address;
    vexa_section *to = _vexa_pick_adjacent_section(st.output, out, address);
    symbol.st_shndx = vexa_elf_index_of_section(st.output, to);
    if (symbol.st_shndx == ELF_INDEX_BAD) return 0;
    symbol.st_value = address;
    if (is_relocatable(st.info)) {
      if (!vexa_is_abs_section(to)) symbol.st_value -= to->address;
    } else {
      finish_tls_local(st.info, &symbol);
    }
  } else if (final_address) {
    if (!finish_local_symbol(context, &symbol, section)) return 0;
  } else {
    vexa_section *to = out;
    if (out != nullptr && !vexa_is_abs_section(out) && section_removed_from_list(st.output, out)) {
      // A group's signature in an output section that was dropped (an empty
      // one) is named where that section would have been, in its neighbour,
      // as a relocation's symbol is: the group still needs its signature.
      to = _vexa_pick_adjacent_section(st.output, out, out->address);
      if (!vexa_is_abs_section(to)) symbol.st_value += out->address - to->address;
    }
    symbol.st_shndx = vexa_elf_index_of_section(st.output, to);
    if (symbol.st_shndx == ELF_INDEX_BAD) return 0;
    symbol.st_value += extra_value;
  }
  const int32_t index = static_cast<int32_t>(st.output->num_symbols);
  const int answer = elf_link_stage_symbol(context, name, &symbol, place, nullptr);
  if (answer == 1) context->indices[s] = index;
  return answer;
}

bool stage_file_symbol(input_state &st, const char *name) {
  elf_sym_entry symbol{};
  symbol.st_info = elf_st_info(STB_LOCAL, STT_FILE);
  symbol.st_shndx = ELF_INDEX_ABS;
  return elf_link_stage_symbol(st.context, name, &symbol, vexa_abs_section, nullptr) != 0;
}

bool output_local_symbols(input_state &st) {
  elf_link_output_context *context = st.context;
  vexa_link_info *info = st.info;
  vexa *input = st.input;
  // Each symbol reads its section's header and record, which lie far apart on a large
  // input: they are asked for some symbols ahead, the header first, then the record.
  constexpr uint64_t header_ahead = 16, record_ahead = 8;
  elf_section_header **headers = st.td->section_headers;
  const uint64_t header_count = headers != nullptr ? st.td->section_count : 0;
  // The names too, once their string table is loaded (by the first name asked for).
  const elf_section_header *strings = st.symtab->sh_link < header_count ? headers[st.symtab->sh_link] : nullptr;
  constexpr uint32_t kHintTrial = 64;
  bool hinting = true;
  uint32_t hints_tried = 0, hints_taken = 0;
  // A name that is looked up in the output string table (no hint will take it) is hashed
  // some symbols ahead, and its bucket asked for then, the entry the bucket leads to a
  // few symbols later: each lookup of a large table otherwise waits for both in turn.
  // The text itself is asked for before that. At 8 and 4 symbols ahead the bucket and
  // the entry came too late for a table of many names (the lookup of prefixed copies'
  // locals waited on them); 32 and 12 gain 1.5 % of a relocatable link of 16 of them.
  constexpr uint64_t text_ahead = 48, hash_ahead = 32, bucket_ahead = 12;
  constexpr uint64_t kRing = 64;
  elf_prehashed_name ring[kRing] = {};
  elf_strtab *names = context->symbol_strings;
  // What the loop drops before it names a symbol is not hashed ahead: every local when
  // all of them go, and a local label when those go. A compiler's objects for a relaxing
  // target keep a label for every branch target, most of the local names of a final link.
  const bool names_dropped = info->strip_mode == 3 || info->local_discard == 3;
  const bool labels_dropped = info->local_discard == 2;
  // The verdict of the label test taken ahead, by ring slot, for the text it was taken on.
  const char *label_text[kRing] = {};
  bool label_verdict[kRing] = {};
  for (uint64_t i = 0; i < st.local_count; ++i) {
    if (strings != nullptr && strings->contents != nullptr && !names_dropped) {
      if (i + text_ahead < st.local_count) {
        const uint64_t at = st.symbols[i + text_ahead].st_name;
        if (at < strings->sh_size) __builtin_prefetch(strings->contents + at);
      }
      if (i + hash_ahead < st.local_count) {
        // Only what local_symbol_name answers at once: a name inside a checked table.
        const uint64_t j = i + hash_ahead;
        const uint64_t at = st.symbols[j].st_name;
        elf_prehashed_name &slot = ring[j % kRing];
        slot.text = nullptr;
        label_text[j % kRing] = nullptr;
        if (at != 0 && at < strings->sh_size && strings->contents[strings->sh_size - 1] == '\0' &&
            (!hinting || context->name_hints == nullptr || context->name_hints[j] == 0)) {
          const char *text = reinterpret_cast<const char *>(strings->contents) + at;
          const bool label = labels_dropped && input->target->local_label_test(input, text);
          if (labels_dropped) {
            label_text[j % kRing] = text;
            label_verdict[j % kRing] = label;
          }
          if (!label) {
            slot.text = text;
            size_t length = 0;
            slot.hash = _vexa_elf_strtab_hash(slot.text, &length);
            slot.length = length;
            _vexa_elf_strtab_prefetch(names, slot.hash, 0);
          }
        }
      }
      if (i + bucket_ahead < st.local_count && i + bucket_ahead >= hash_ahead) {
        const elf_prehashed_name &slot = ring[(i + bucket_ahead) % kRing];
        if (slot.text != nullptr) _vexa_elf_strtab_prefetch(names, slot.hash, 1);
      }
    }
    if (i + header_ahead < st.local_count) {
      const uint64_t at = st.symbols[i + header_ahead].st_shndx;
      if (at < header_count) __builtin_prefetch(headers[at]);
    }
    if (i + record_ahead < st.local_count) {
      const uint64_t at = st.symbols[i + record_ahead].st_shndx;
      if (at < header_count && headers[at] != nullptr) {
        const char *record = reinterpret_cast<const char *>(headers[at]->section);
        if (record != nullptr) {
          __builtin_prefetch(record);
          __builtin_prefetch(record + 64);
          __builtin_prefetch(record + 127);
        }
      }
    }
    context->indices[i] = -1;
    context->sections[i] = nullptr;
    elf_sym_entry *symbol = &st.symbols[i];
    if (st.bad_symtab && elf_st_bind(symbol->st_info) != STB_LOCAL) continue;

    vexa_section *section;
    if (symbol->st_shndx == 0)
      section = vexa_und_section;
    else if (symbol->st_shndx == ELF_INDEX_ABS)
      section = vexa_abs_section;
    else if (symbol->st_shndx == ELF_INDEX_COMMON)
      section = vexa_com_section;
    else {
      section = vexa_elf_section_by_index(input, symbol->st_shndx);
      if (section == nullptr) section = vexa_und_section;
      else if (section->info_kind == SECTION_INFO_MERGE && elf_st_type(symbol->st_info) != STT_SECTION)
        symbol->st_value =
            _vexa_merged_section_offset(st.output, &section, elf_section_data_of(section)->sec_info, symbol->st_value);
    }
    context->sections[i] = section;
    if (vexa_is_und_section(section) || elf_st_type(symbol->st_info) == STT_SECTION) continue;
    if (info->strip_mode == 3 || info->local_discard == 3) continue;

    if (symbol->st_shndx != 0 && symbol->st_shndx < ELF_INDEX_LORESERVE) {
      if (section->out_section == nullptr) {
        if (info->non_contiguous_regions && info->non_contiguous_regions_warnings)
          _vexa_report_error("warning: --enable-non-contiguous-regions discards section `%s' from '%s'\n",
                             section->name, input->file_name);
        continue;
      }
      if (section_removed_from_list(st.output, section->out_section)) continue;
    }

    const char *name = local_symbol_name(input, symbol);
    if (name == nullptr) return false;
    if (info->strip_mode == 2 &&
        (info->keep_names == nullptr || vexa_hash_lookup(info->keep_names, name, false, false) == nullptr))
      continue;
    if (labels_dropped) {
      // A slot is filled only from hash_ahead on; the earlier ones stay empty.
      const bool known = i >= hash_ahead && label_text[i % kRing] == name;
      if (known ? label_verdict[i % kRing] : input->target->local_label_test(input, name)) continue;
    }
    if (info->local_discard == 0 && (section->flags & MERGEABLE) != 0 && !is_relocatable(info) &&
        input->target->local_label_test(input, name))
      continue;

    if (elf_st_type(symbol->st_info) == STT_FILE) {
      if (input->plugin_output) continue;
      st.file_symbol_written = true;
      ++context->file_symbol_count;
    }
    if (!st.file_symbol_written) {
      st.file_symbol_written = true;
      ++context->file_symbol_count;
      if (!stage_file_symbol(st, input->plugin_output ? nullptr : input->file_name)) return false;
    }

    elf_sym_entry copy = *symbol;
    if (section->out_section == nullptr) continue;
    if (!finish_local_symbol(context, &copy, section)) return false;
    const int32_t index = static_cast<int32_t>(st.output->num_symbols);
    uint32_t *hint = hinting && context->name_hints != nullptr ? &context->name_hints[i] : nullptr;
    const uint32_t hinted = hint != nullptr ? *hint : 0;
    context->name_hint = hint;
    // A slot is filled only from hash_ahead on; the earlier ones stay empty.
    const elf_prehashed_name *hashed = i >= hash_ahead ? &ring[i % kRing] : nullptr;
    context->name_hash = hashed != nullptr && hashed->text == name && hinted == 0 ? hashed : nullptr;
    const int answer = elf_link_stage_symbol(context, name, &copy, section, nullptr);
    context->name_hint = nullptr;
    context->name_hash = nullptr;
    if (hint != nullptr && hinted != 0) {
      // An input whose locals are not named as the previous one's (copies of one object
      // with their names prefixed each its own way) only pays for the hint: a compare
      // with a text the cache no longer holds before the lookup it makes anyway. Past
      // its first locals, one that took few hints interns its names plainly.
      ++hints_tried;
      if (*hint == hinted) ++hints_taken;
      if (hints_tried == kHintTrial && hints_taken < kHintTrial / 4) hinting = false;
    }
    if (answer == 0) return false;
    if (answer == 1) context->indices[i] = index;
  }
  return true;
}

bool resolve_group_signature(input_state &st, vexa_section *group) {
  elf_link_output_context *context = st.context;
  const uint64_t s = elf_section_data_of(group)->this_hdr.sh_info;
  vexa_section *out = group->out_section;
  if (out == nullptr || out->format_section_data == nullptr) return true;
  elf_section_header *out_hdr = &elf_section_data_of(out)->this_hdr;
  if (is_global_index(st, s) || s >= st.local_count) {
    elf_link_entry *h = follow(global_entry(st, s));
    if (h == nullptr) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    mark_output_needed(st.info, h);
    out_hdr->sh_info = static_cast<uint32_t>(-2);
    return true;
  }
  vexa_section *signature_section = context->sections[s];
  if (elf_st_type(st.symbols[s].st_info) == STT_SECTION) {
    if (signature_section == nullptr || signature_section->out_section == nullptr) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    out_hdr->sh_info = static_cast<uint32_t>(signature_section->out_section->out_index);
    return true;
  }
  if (context->indices[s] == -1) {
    if (signature_section == nullptr || signature_section->out_section == nullptr) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    const int answer = write_late_local(st, s, group, group->offset_in_output, false);
    if (answer != 1) {
      _vexa_assertion_failed(__FILE__, __LINE__);
      return false;
    }
  }
  out_hdr->sh_info = static_cast<uint32_t>(context->indices[s]);
  return true;
}

// A complex symbol evaluated to a value: from now on an absolute symbol.
void make_symbol_absolute(input_state &st, uint64_t s, uint64_t value) {
  if (!is_global_index(st, s)) {
    elf_sym_entry *symbol = &st.symbols[s];
    symbol->st_info = elf_st_info(elf_st_bind(symbol->st_info), STT_NOTYPE);
    symbol->st_shndx = ELF_INDEX_ABS;
    symbol->st_value = value;
    st.context->sections[s] = vexa_abs_section;
    return;
  }
  elf_link_entry *h = follow(global_entry(st, s));
  if (h == nullptr) return;
  h->base.state = LINK_DEFINED;
  h->base.u.def.section = vexa_abs_section;
  h->base.u.def.value = value;
}

// Step 8: what the relocations refer to. False when the section must not be relocated.
// Whether the string at `offset` of section `index` can be asked for later without a
// message or a table read: the lookup then only answers a pointer (or null).
// The header of section `index`, or null where the lookup of a string there has no
// table to look in.
const elf_section_header *string_table_header(vexa *input, unsigned index) {
  elf_file_data *fd = elf_tdata(input);
  if (fd == nullptr || fd->section_headers == nullptr || index >= fd->section_count) return nullptr;
  return fd->section_headers[index];
}

// The same with the table's header at hand (null: none to look in).
bool string_quietly_in(const elf_section_header *hdr, uint64_t offset) {
  if (hdr == nullptr) return true;
  if (hdr->contents == nullptr) return false;
  if (hdr->sh_size == 0 || hdr->contents[hdr->sh_size - 1] != '\0') return true;
  return offset < hdr->sh_size;
}

bool string_quietly_at(vexa *input, unsigned index, uint64_t offset) {
  return string_quietly_in(string_table_header(input, index), offset);
}

// The same for the name of a local symbol, as vexa_elf_symbol_name_text finds it;
// `names` is the header of the symbol table's string table (string_table_header).
bool local_name_quietly_available(vexa *input, const elf_section_header *names, const elf_sym_entry *symbol) {
  if (symbol->st_name != 0) return string_quietly_in(names, symbol->st_name);
  if (elf_st_type(symbol->st_info) != STT_SECTION) return true;
  elf_file_data *fd = elf_tdata(input);
  if (fd == nullptr || fd->section_headers == nullptr || symbol->st_shndx >= fd->section_count) return true;
  const elf_section_header *target = fd->section_headers[symbol->st_shndx];
  return target == nullptr || target->sh_name == 0 || string_quietly_at(input, fd->header.e_shstrndx, target->sh_name);
}

// What a relocation against a discarded section does in section o: -1 nothing, else
// the ELF_DISCARDED_* bits. Asked only when a record names a discarded section, which
// most sections never do.
int discarded_action(vexa *input, vexa_section *o) {
  const elf_backend_data *input_bed = elf_backend_of(input);
  if (o->info_kind == SECTION_INFO_STABS || o->info_kind == SECTION_INFO_EH_FRAME ||
      o->info_kind == SECTION_INFO_EH_FRAME_ENTRY ||
      (input_bed->keep_discarded_relocs_quiet != nullptr && input_bed->keep_discarded_relocs_quiet(o)))
    return -1;
  return static_cast<int>(input_bed->discarded_section_action != nullptr ? input_bed->discarded_section_action(o)
                                                                          : _vexa_elf_default_discarded_action(o));
}

bool scan_relocations(input_state &st, vexa_section *o, elf_reloc_entry *relocs, uint64_t count) {
  elf_link_output_context *context = st.context;
  vexa_link_info *info = st.info;
  const unsigned shift = reloc_symbol_shift(st.bed);
  constexpr int kActionUnknown = -2;
  // The symbol table's string table: the same for every record.
  const elf_section_header *names = string_table_header(st.input, st.symtab->sh_link);
  int action = kActionUnknown;
  for (uint64_t r = 0; r < count; ++r) {
    elf_reloc_entry *rel = &relocs[r];
    const uint64_t s = rel->r_info >> shift;
    if (s == 0) continue;
    unsigned type;
    vexa_section **place = nullptr;
    // A local symbol's name is needed only for a complex relocation or a message; it is
    // looked up then, unless looking it up says something (a damaged name), which it does
    // here as before.
    const char *name = nullptr;
    elf_sym_entry *local = nullptr;
    if (s >= st.local_count || is_global_index(st, s)) {
      elf_link_entry *h = global_entry(st, s);
      if (h == nullptr) {
        _vexa_report_error(
            "error: %pB contains a reloc (%#llx) for section %pA that references a non-existent global symbol",
            st.input, static_cast<unsigned long long>(rel->r_info), o);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      h = follow(h);
      type = h->elf_type;
      if ((h->base.ref_regular_real || h->base.ref_dynamic_real) && is_defined_state(&h->base)) {
        vexa_section *defined_in = h->base.u.def.section;
        if (defined_in != nullptr && (defined_in->flags & LINKER_MADE) == 0 && is_plugin_input(defined_in->owner)) {
          h->base.state = LINK_UNDEFINED;
          h->base.u.undef.first_ref = defined_in->owner;
        }
      }
      if (is_defined_state(&h->base)) place = &h->base.u.def.section;
      name = h->base.root.key;
    } else {
      elf_sym_entry *symbol = &st.symbols[s];
      type = elf_st_type(symbol->st_info);
      place = &context->sections[s];
      if (local_name_quietly_available(st.input, names, symbol)) {
        local = symbol;
      } else {
        name = vexa_elf_symbol_name_text(st.input, st.symtab, symbol, *place);
        if (name == nullptr) name = "";
      }
    }
    // The section a local symbol's name falls back to is the one it had here.
    vexa_section *name_section = place != nullptr ? *place : nullptr;
    auto name_of = [&]() {
      if (name == nullptr && local != nullptr) {
        name = vexa_elf_symbol_name_text(st.input, st.symtab, local, name_section);
        if (name == nullptr) name = "";
        local = nullptr;
      }
      return name;
    };

    if ((type == STT_RELC || type == STT_SRELC) && !is_relocatable(info)) {
      if (o->out_section == nullptr) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      const uint64_t dot = rel->r_offset + o->offset_in_output + o->out_section->address;
      uint64_t value = 0;
      const char *cursor = name_of();
      vexa_set_error(VEXA_E_NONE);
      if (!elf_eval_complex_symbol(&value, &cursor, st.input, info, dot, st.symbols, st.local_count,
                                   type == STT_SRELC)) {
        // The evaluator says what it could not read; the user still needs to know which
        // symbol and which place of the input it was.
        if (vexa_last_error() == VEXA_E_NONE) vexa_set_error(VEXA_E_BAD_VALUE);
        const vexa_error_code code = vexa_last_error();
        char *shown = ostrum_shown_name(name_of());
        _vexa_report_error("%pB: cannot evaluate complex symbol `%s' of the relocation at offset 0x%llx in section `%pA'",
                           st.input, shown != nullptr ? shown : "", static_cast<unsigned long long>(rel->r_offset), o);
        std::free(shown);
        vexa_set_error(code);
        return false;
      }
      make_symbol_absolute(st, s, value);
      continue;
    }

    if (place == nullptr || !is_discarded_section(*place)) continue;
    if (action == kActionUnknown) action = discarded_action(st.input, o);
    if (action != -1) {
      vexa_section *discarded = *place;
      if ((action & ELF_DISCARDED_COMPLAIN) != 0 && info->callback_table != nullptr &&
          info->callback_table->error_message != nullptr)
        info->callback_table->error_message(
            "%X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n", name_of(), o,
            st.input, discarded, discarded->owner);
      if ((action & ELF_DISCARDED_PRETEND) != 0) {
        vexa_section *kept = kept_twin(discarded, info);
        if (kept != nullptr) *place = kept;
      }
    }
  }
  return true;
}

// Step 9: the relocations of a section carried to the output.
bool carry_relocations(input_state &st, vexa_section *o, elf_reloc_entry *relocs) {
  elf_link_output_context *context = st.context;
  vexa_link_info *info = st.info;
  vexa *output = st.output;
  const elf_backend_data *bed = st.bed;
  const unsigned shift = reloc_symbol_shift(bed);
  const uint64_t type_mask = reloc_type_mask(bed);
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  vexa_section *out = o->out_section;
  elf_section_data *out_data = elf_section_data_of(out);
  elf_section_data *in_data = elf_section_data_of(o);
  elf_section_header *rel_hdr = in_data->rel.hdr;
  elf_section_header *rela_hdr = in_data->rela.hdr;
  const uint64_t rel_entries = rel_hdr != nullptr && rel_hdr->sh_entsize != 0 ? rel_hdr->sh_size / rel_hdr->sh_entsize : 0;
  const uint64_t rela_entries =
      rela_hdr != nullptr && rela_hdr->sh_entsize != 0 ? rela_hdr->sh_size / rela_hdr->sh_entsize : 0;
  const uint64_t total = (rel_entries + rela_entries) * per_external;
  if (total > o->num_relocs) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  elf_link_entry **rel_hashes = out_data->rel.hashes != nullptr ? out_data->rel.hashes + out_data->rel.count : nullptr;
  elf_link_entry **rela_hashes =
      out_data->rela.hashes != nullptr ? out_data->rela.hashes + out_data->rela.count : nullptr;
  const uint64_t rela_start = rel_entries * per_external;
  const bool relocatable = is_relocatable(info);
  uint64_t last_offset = o->offset_in_output + (relocatable ? 0 : out->address);
  elf_link_entry **slot = rel_hashes;
  bool in_rela = rela_start == 0;
  if (in_rela) slot = rela_hashes;
  const bool tracks_section = (bed->feature_bits & ELF_FEATURE_RELA_NORMAL) != 0;
  const bool offsets_kept = vexa_elf_section_offsets_kept(o);

  for (uint64_t r = 0; r < total; ++r) {
    if (!in_rela && r >= rela_start) {
      in_rela = true;
      slot = rela_hashes;
    }
    elf_reloc_entry *rel = &relocs[r];
    elf_link_entry **this_slot = nullptr;
    if ((r - (in_rela ? rela_start : 0)) % per_external == 0 && slot != nullptr) {
      this_slot = slot++;
      *this_slot = nullptr;
    }
    const uint64_t mapped = offsets_kept ? rel->r_offset : vexa_elf_map_section_offset(output, info, o, rel->r_offset);
    if (mapped >= ~uint64_t{1}) {
      // An entry deleted from its section: a relocation of type none at the previous
      // offset keeps the offsets ordered.
      rel->r_offset = last_offset;
      rel->r_info = 0;
      rel->r_addend = 0;
      continue;
    }
    rel->r_offset = mapped + o->offset_in_output + (relocatable ? 0 : out->address);
    last_offset = rel->r_offset;

    const uint64_t s = rel->r_info >> shift;
    if (s == 0) continue;

    uint64_t new_index;
    if (s >= st.local_count || is_global_index(st, s)) {
      elf_link_entry *h = follow(global_entry(st, s));
      if (h == nullptr) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      VEXA_ASSERT(h->output_index < 0);
      mark_output_needed(info, h);
      if (this_slot != nullptr) *this_slot = h;
      new_index = 0;
    } else {
      elf_sym_entry *symbol = &st.symbols[s];
      vexa_section *section = context->sections[s];
      if (elf_st_type(symbol->st_info) == STT_SECTION) {
        if (section != nullptr && vexa_is_abs_section(section)) {
          new_index = 0;
        } else {
          if (section == nullptr || section->owner == nullptr || section->out_section == nullptr) {
            vexa_set_error(VEXA_E_BAD_VALUE);
            return false;
          }
          vexa_section *target = section->out_section;
          if (vexa_is_abs_section(target)) {
            vexa_section *kept = kept_twin(section, info);
            if (kept != nullptr && kept->out_section != nullptr) {
              target = kept->out_section;
              rel->r_addend -= static_cast<int64_t>(target->address);
            }
          }
          new_index = 0;
          if (!vexa_is_abs_section(target)) {
            new_index = static_cast<uint32_t>(target->out_index);
            if (new_index == 0) {
              rel->r_addend += static_cast<int64_t>(target->address);
              target = _vexa_pick_adjacent_section(output, target, target->address);
              if (target == nullptr) {
                vexa_set_error(VEXA_E_BAD_VALUE);
                return false;
              }
              rel->r_addend -= static_cast<int64_t>(target->address);
              new_index = static_cast<uint32_t>(target->out_index);
            }
          }
          if (in_rela && tracks_section) rel->r_addend += static_cast<int64_t>(section->offset_in_output);
        }
      } else {
        if (context->indices[s] == -1) {
          if (info->strip_mode == 3) {
            vexa_set_error(VEXA_E_INVALID_OPERATION);
            return false;
          }
          if (section == nullptr || section->out_section == nullptr) {
            vexa_set_error(VEXA_E_BAD_VALUE);
            return false;
          }
          const int answer = write_late_local(st, s, section, 0, true);
          if (answer == 0) return false;
          if (answer != 1) VEXA_FATAL();
        }
        new_index = static_cast<uint32_t>(context->indices[s]);
      }
    }
    rel->r_info = (new_index << shift) | (rel->r_info & type_mask);
  }

  auto write_out = bed->output_section_relocs != nullptr ? bed->output_section_relocs : _vexa_elf_write_output_relocs;
  elf_reloc_entry *records = relocs;
  if (rel_entries != 0) {
    if (!write_out(output, o, rel_hdr, records, rel_hashes)) return false;
    records += rel_entries * per_external;
  }
  if (rela_entries != 0 && !write_out(output, o, rela_hdr, records, rela_hashes)) return false;
  return true;
}

// What the one walk of a relocatable link found for a local symbol: kMarkSlow where a
// record naming it needs the three steps (its name, if looked up, would say something;
// its section is dropped; it is a local not written yet, or a section symbol of an
// output section without an index), else its new index plus one, with kMarkSection for
// a section symbol (whose addend may follow its section's place).
constexpr uint32_t kMarkSlow = 0xffffffffu;
constexpr uint32_t kMarkSection = 0x80000000u;

// A local is looked at once, before the input's first records; one not written yet
// (kMarkSlow is answered, not kept) may be by the time a later section names it.
uint32_t local_mark(input_state &st, uint64_t s, const elf_section_header *names, bool *keep) {
  *keep = true;
  const elf_sym_entry *symbol = &st.symbols[s];
  vexa_section *section = st.context->sections[s];
  if (!local_name_quietly_available(st.input, names, symbol) || is_discarded_section(section)) return kMarkSlow;
  // What the back end's check hands to its full walk.
  if (section != nullptr && !vexa_is_abs_section(section) &&
      (section->out_section == nullptr || vexa_is_abs_section(section->out_section)))
    return kMarkSlow;
  uint64_t index;
  bool section_symbol = false;
  if (elf_st_type(symbol->st_info) == STT_SECTION) {
    if (section != nullptr && vexa_is_abs_section(section)) {
      index = 0;
    } else {
      if (section == nullptr || section->owner == nullptr || section->out_section == nullptr) return kMarkSlow;
      index = static_cast<uint32_t>(section->out_section->out_index);
      if (index == 0) return kMarkSlow;
      section_symbol = true;
    }
  } else {
    if (st.context->indices[s] == -1) {
      *keep = false;
      return kMarkSlow;
    }
    index = static_cast<uint32_t>(st.context->indices[s]);
  }
  if (index + 1 >= kMarkSection) return kMarkSlow;
  return static_cast<uint32_t>(index + 1) | (section_symbol ? kMarkSection : 0);
}

// The scan and the carry of a relocatable link's records in one walk, with the back end's
// check of each record (when it gives its table): each record is read once and its output
// record written straight into the output section's relocation table (into the kept
// records themselves where the table is lent). Answers false, having changed nothing the
// three steps would not do alike, at the first record that needs more (a symbol in a
// dropped section, a local not written yet, a damaged record, anything that makes a
// message): the section then goes through them as before. A record naming a global puts
// its entry in the set's slot and is marked in the set's state: the global's index is set
// through the slot once the globals are numbered. Records rewritten in place before such
// a record are read again from the file (in *reread: false when that failed).
bool carry_relocatable_at_once(input_state &st, vexa_section *o, const elf_reloc_entry *relocs, bool *reread) {
  vexa_link_info *info = st.info;
  const elf_backend_data *bed = st.bed;
  if (!is_relocatable(info) || bed->relocatable_record_widths == nullptr || bed->apply_section_relocs == nullptr ||
      st.bad_symtab || relocs == nullptr || o->num_relocs == 0 || bed->s->address_bits != 64 ||
      (bed->output_section_relocs != nullptr && bed->output_section_relocs != _vexa_elf_write_output_relocs) ||
      !vexa_elf_section_offsets_kept(o) || ((o->flags & DEBUGGING) != 0 && info->wrapped_names != nullptr))
    return false;
  vexa_section *out = o->out_section;
  elf_section_data *in_data = elf_section_data_of(o);
  if (out == nullptr || in_data == nullptr) return false;
  const elf_section_header *rel_hdr = in_data->rel.hdr;
  const elf_section_header *rela_hdr = in_data->rela.hdr;
  if ((rel_hdr != nullptr && rel_hdr->sh_size != 0) || rela_hdr == nullptr ||
      rela_hdr->sh_entsize != sizeof(elf_reloc_entry) || rela_hdr->sh_size / sizeof(elf_reloc_entry) != o->num_relocs)
    return false;
  // The output set as the write-out picks it.
  elf_section_data *out_data = elf_section_data_of(out);
  elf_reloc_set *set = output_reloc_set(out_data, rela_hdr->sh_entsize);
  const uint64_t count = o->num_relocs;
  elf_link_output_context *context = st.context;
  relocatable_set_state *lent = set != nullptr ? lent_state_of(context, set) : nullptr;
  if (set == nullptr || !records_stored_as_internal(st.output, bed, sizeof(elf_reloc_entry)) ||
      (set->hdr->contents == nullptr && lent == nullptr) ||
      (uint64_t{set->count} + count) * sizeof(elf_reloc_entry) > set->hdr->sh_size)
    return false;
  // The records the scan kept for a plain section of this input are rewritten where they
  // lie when the table is lent; any other section's go to a buffer of the table's own.
  elf_reloc_entry *in_place = nullptr;
  if (lent != nullptr) {
    if (relocs == in_data->relocs && o->info_kind == SECTION_INFO_NONE && o->owner == st.input) {
      try {
        if (lent->parts.size() == lent->parts.capacity()) lent->parts.reserve(2 * lent->parts.size() + 8);
        in_place = in_data->relocs;
      } catch (const std::bad_alloc &) {
      }
    }
    if (in_place == nullptr && !gather_lent_table(st.output, set, lent)) return false;
  }
  const elf_section_header *names = string_table_header(st.input, st.symtab->sh_link);
  const uint64_t local_count = st.local_count;
  if (local_count != 0 && st.symbols == nullptr) return false;
  if (local_count != 0) {
    if (context->relocatable_marks == nullptr) {
      context->relocatable_marks = static_cast<uint32_t *>(vexa_heap_alloc(context->capacity * sizeof(uint32_t)));
      if (context->relocatable_marks == nullptr) return false;
    }
    if (!st.marks_made) {
      // Every local at once, in the order the arrays hold them: the records name them in
      // no order, and most of them are named.
      uint32_t *marks = context->relocatable_marks;
      marks[0] = 0;
      for (uint64_t s = 1; s < local_count; ++s) {
        bool keep;
        const uint32_t mark = local_mark(st, s, names, &keep);
        marks[s] = keep ? mark : 0;
      }
      st.marks_made = true;
    }
  }
  uint32_t *marks = context->relocatable_marks;
  const uint8_t *widths = bed->relocatable_record_widths();
  const uint64_t limit = std::max(o->size, o->raw_size);
  // Below both counts of the symbols: the input's, and the back end's from the table's entry size.
  uint64_t symbol_end = st.external_offset + st.global_count;
  if (st.symtab->sh_entsize == 0) return false;
  symbol_end = std::min(symbol_end, st.symtab->sh_size / st.symtab->sh_entsize);
  elf_link_entry **sym_hashes = st.td->sym_hashes;
  const bool tracks_section = (bed->feature_bits & ELF_FEATURE_RELA_NORMAL) != 0;
  const uint64_t base = o->offset_in_output;
  // A record without a symbol: the check looks at the section of the input's first
  // symbol then.
  bool no_symbol_checked = local_count == 0;
  if (!no_symbol_checked) {
    const vexa_section *first = context->sections[0];
    no_symbol_checked = first == nullptr || vexa_is_abs_section(first) ||
                        (first->out_section != nullptr && !vexa_is_abs_section(first->out_section));
  }
  // Only a large table keeps a state: a small one's slots are walked and its records
  // sorted at little cost, and a link of many sections (a relocatable link of C++
  // objects has some 58,000 tables) would spend more memory on the states than it saves.
  const uint64_t capacity = set->hdr->sh_size / sizeof(elf_reloc_entry);
  relocatable_set_state *state = nullptr;
  if (relocatable_set_tracked(set)) {
    state = relocatable_state_of(context, set);
    if (state == nullptr) return false;
  }
  const uint64_t first = set->count;
  uint64_t last_offset = state != nullptr ? state->last_offset : 0;
  bool ordered = state != nullptr && state->ordered;
  auto *place = in_place != nullptr ? in_place : reinterpret_cast<elf_reloc_entry *>(set->hdr->contents) + first;
  elf_link_entry **slots = set->hashes != nullptr ? set->hashes + first : nullptr;
  uint64_t *global_bits = nullptr;
  if ((slots != nullptr || in_place != nullptr) && state != nullptr) {
    if (state->global_bits.empty()) {
      try {
        state->global_bits.assign((capacity + 63) / 64, 0);
      } catch (const std::bad_alloc &) {
        return false;
      }
    }
    global_bits = state->global_bits.data();
  }
  // A record that needs more leaves the records and the slots of the section to the three
  // steps, which write them all again; the bits of the set are not looked at once they have
  // (its records then come from more than the walk).
  uint64_t r = 0;
  auto walk = [&]() -> bool {
    for (; r < count; ++r) {
      const elf_reloc_entry &rel = relocs[r];
      const uint64_t type = rel.r_info & 0xffffffffu;
      const uint64_t s = rel.r_info >> 32;
      if (type >= 64) return false;
      const unsigned bytes = widths[type];
      if (bytes == ELF_RELOCATABLE_TYPE_FULL) return false;
      if (bytes != ELF_RELOCATABLE_TYPE_SKIPPED && bytes != 0 && !(rel.r_offset <= limit && bytes <= limit - rel.r_offset))
        return false;
      // The record is made in three words and stored field by field: a record built on the
      // stack and copied as one was read back before its last word's store had gone out.
      const uint64_t offset = rel.r_offset + base;
      uint64_t out_info = rel.r_info;
      int64_t addend = rel.r_addend;
      if (s == 0) {
        if (!no_symbol_checked) return false;
      } else if (s < local_count) {
        uint32_t mark = marks[s];
        if (mark == 0) {
          bool keep;
          mark = local_mark(st, s, names, &keep);
          if (keep) marks[s] = mark;
        }
        if (mark == kMarkSlow) return false;
        if ((mark & kMarkSection) != 0 && tracks_section)
          addend += static_cast<int64_t>(context->sections[s]->offset_in_output);
        out_info = (uint64_t{(mark & ~kMarkSection) - 1} << 32) | type;
      } else {
        if (s >= symbol_end || sym_hashes == nullptr) return false;
        elf_link_entry *h = follow(sym_hashes[s - st.external_offset]);
        if (h == nullptr || h->base.state == LINK_INDIRECT || h->base.state == LINK_WARNING || h->output_index >= 0)
          return false;
        if (is_defined_state(&h->base)) {
          const vexa_section *defined_in = h->base.u.def.section;
          // The scan makes a symbol a plugin's input defines undefined again; a dropped
          // section's symbol is reported or moved; the back end's check hands both on.
          if (defined_in != nullptr &&
              (is_discarded_section(defined_in) ||
               ((h->base.ref_regular_real || h->base.ref_dynamic_real) && (defined_in->flags & LINKER_MADE) == 0 &&
                is_plugin_input(defined_in->owner)) ||
               (defined_in->out_section != nullptr && !vexa_is_abs_section(defined_in) &&
                vexa_is_abs_section(defined_in->out_section))))
            return false;
        }
        mark_output_needed(info, h);
        out_info = type;
        if (slots != nullptr) {
          slots[r] = h;
          if (global_bits != nullptr) global_bits[(first + r) / 64] |= uint64_t{1} << ((first + r) % 64);
        } else if (in_place != nullptr) {
          // A lent table has no slots: the record keeps the input's number of the global
          // until the global's output index takes its place.
          global_bits[(first + r) / 64] |= uint64_t{1} << ((first + r) % 64);
          out_info = (s << 32) | type;
        }
      }
      if (offset < last_offset) ordered = false;
      last_offset = offset;
      place[r].r_offset = offset;
      place[r].r_info = out_info;
      place[r].r_addend = addend;
    }
    return true;
  };
  if (!walk()) {
    if (in_place != nullptr && r != 0) {
      // The kept records are the input's again, for the three steps.
      in_data->relocs = nullptr;
      *reread = _vexa_elf_load_section_relocs(st.input, o, nullptr, in_place, false) == in_place;
      in_data->relocs = in_place;
    }
    return false;
  }
  if (in_place != nullptr) lent->parts.push_back({in_place, count, sym_hashes, st.external_offset});
  if (state != nullptr) {
    state->records += count;
    state->last_offset = last_offset;
    state->ordered = ordered;
  }
  set->count += static_cast<uint32_t>(count);
  return true;
}

bool write_contents(input_state &st, vexa_section *o, uint8_t *contents) {
  vexa *output = st.output;
  vexa_link_info *info = st.info;
  const elf_backend_data *bed = st.bed;
  if (bed->write_section_hook != nullptr && bed->write_section_hook(output, info, o, contents)) return true;
  elf_link_table *table = elf_link_table_of(info);
  vexa_section *out = o->out_section;
  const uint64_t opb = octets_per_byte(output, out);
  switch (o->info_kind) {
  case SECTION_INFO_STABS:
    return table != nullptr &&
           _vexa_emit_stab_section(output, &table->stabs_merge, o, elf_section_data_of(o)->sec_info, contents);
  case SECTION_INFO_MERGE:
    return _vexa_write_merged_section(output, o, elf_section_data_of(o)->sec_info);
  case SECTION_INFO_EH_FRAME:
    return _vexa_elf_emit_eh_frame(output, info, o, contents);
  case SECTION_INFO_EH_FRAME_ENTRY:
    return _vexa_elf_emit_eh_frame_entry(output, info, o, contents);
  default:
    break;
  }
  if ((o->flags & EXCLUDE) != 0) return true;
  const uint64_t size = o->size;
  if ((o->flags & REVERSE_COPY) != 0) {
    const uint64_t piece = bed->s->address_bits / 8;
    // The last piece of the input goes first in the output.
    uint64_t at = o->offset_in_output * opb;
    for (uint64_t from = size; from >= piece; from -= piece, at += piece)
      if (!vexa_section_store_contents(output, out, contents + from - piece, at, piece)) return false;
    return true;
  }
  return vexa_section_store_contents(output, out, contents, o->offset_in_output * opb, size);
}

// Whether the section's contents go backwards into their output section: .ctors into
// .init_array and .dtors into .fini_array.
bool goes_backwards(const elf_backend_data *bed, const vexa_section *o) {
  const uint64_t address_size = bed->s->address_bits / 8;
  const vexa_section *out = o->out_section;
  // Only a name of ".c" or ".d" can be one of them: the names are compared then.
  return o->size > address_size && out != nullptr && o->name[0] == '.' && (o->name[1] == 'c' || o->name[1] == 'd') &&
         ((std::strncmp(o->name, ".ctors", 6) == 0 && std::strcmp(out->name, ".init_array") == 0) ||
          (std::strncmp(o->name, ".dtors", 6) == 0 && std::strcmp(out->name, ".fini_array") == 0)) &&
         (o->name[6] == '\0' || o->name[6] == '.');
}

// Whether the section's bytes, read from its file, go to their output section as they
// are after relocation (what write_contents does for a plain section), so that they
// may be read and relocated in the place of the output they go to.
bool writes_in_place(const input_state &st, const vexa_section *o) {
  const vexa_section *out = o->out_section;
  return out != nullptr && o->info_kind == SECTION_INFO_NONE && (o->flags & EXCLUDE) == 0 &&
         st.bed->write_section_hook == nullptr && o->compression_state == COMPRESS_SECTION_NONE &&
         (o->raw_size == 0 || o->raw_size == o->size) && o->owner == st.input &&
         ((o->flags & RELOC) == 0 || !goes_backwards(st.bed, o));
}

// The merge step's record of a merged section whose bytes only its pieces carry out, with
// the copy of the section's contents it read; null for every other section.
const vexa_merge_section_info *merge_copy_of(const input_state &st, const vexa_section *o) {
  if (o->info_kind != SECTION_INFO_MERGE || st.bed->write_section_hook != nullptr || o->owner != st.input)
    return nullptr;
  const elf_section_data *sd = elf_section_data_of(o);
  const auto *merged = sd != nullptr ? static_cast<const vexa_merge_section_info *>(sd->sec_info) : nullptr;
  return merged != nullptr && merged->contents != nullptr ? merged : nullptr;
}

// Steps 3 to 10 for one section; false after a reported failure of this section.
struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};

bool link_section(input_state &st, vexa_section *o, bool *relocation_failed) {
  std::unique_ptr<uint8_t, free_deleter> owned;
  elf_link_output_context *context = st.context;
  vexa_link_info *info = st.info;
  vexa *input = st.input;
  const elf_backend_data *bed = st.bed;

  // Contents a relaxation pass changed are kept with the section's header (a group's
  // header holds its member list instead).
  uint8_t *contents = nullptr;
  vexa_write_place place{};
  elf_section_header *own = &elf_section_data_of(o)->this_hdr;
  uint8_t *cached = own->sh_type != SHT_GROUP ? own->contents : nullptr;
  if (cached != nullptr) {
    contents = cached;
    if ((bed->feature_bits & ELF_FEATURE_KEEP_PRE_RELAX_SIZE) != 0 && o->raw_size != 0 && o->raw_size < o->size) {
      if (context->contents == nullptr || o->raw_size > context->contents_size) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      std::memcpy(context->contents, cached, o->raw_size);
      contents = context->contents;
    }
  } else if (const vexa_merge_section_info *merged = merge_copy_of(st, o); merged != nullptr) {
    // The merge step read the section whole and keeps the copy its pieces point into: the
    // output is written from the pieces, and relocations (which change bytes no piece
    // shows) are applied to a copy of that copy, so the file is not read a second time.
    const uint64_t size = o->raw_size != 0 ? o->raw_size : o->size;
    if ((o->flags & RELOC) != 0 && size != 0) {
      if (size > merged->contents_size) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      const bool scratch = context->contents != nullptr && size <= context->contents_size;
      if (scratch) {
        contents = context->contents;
      } else {
        owned.reset(static_cast<uint8_t *>(std::malloc(size)));
        if (owned == nullptr) {
          vexa_set_error(VEXA_E_NO_MEMORY);
          return false;
        }
        contents = owned.get();
      }
      std::memcpy(contents, merged->contents, size);
    }
    if (contents == nullptr) contents = context->contents;
  } else if (writes_in_place(st, o) &&
             vexa_elf_section_write_place(st.output, o->out_section,
                                          o->offset_in_output * octets_per_byte(st.output, o->out_section), o->size,
                                          &place)) {
    // The bytes are read straight into the output's gathered writes and relocated there.
    contents = place.bytes;
    if (!vexa_get_full_section_contents(input, o, &contents)) return input_unreadable(input);
  } else {
    // A section the scratch buffer was not sized for (its size is more than its file
    // holds) is read on its own, and that read reports it.
    const uint64_t need = std::max(o->size, o->raw_size);
    const bool scratch = context->contents != nullptr && need <= context->contents_size;
    contents = scratch ? context->contents : nullptr;
    if (!vexa_get_full_section_contents(input, o, &contents)) return input_unreadable(input);
    if (!scratch) {
      owned.reset(contents);
      if (contents == nullptr) return input_unreadable(input);
    }
    if (contents == nullptr) contents = context->contents;
  }
  if (o->info_kind == SECTION_INFO_EH_FRAME && o->raw_size != 0 && o->size > o->raw_size) {
    // Frame data padded to keep the entries after it aligned is written over its padding
    // too, past what its file holds: the bytes read go into a buffer of the padded size.
    auto *padded = static_cast<uint8_t *>(std::calloc(1, o->size));
    if (padded == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    std::memcpy(padded, contents, o->raw_size);
    owned.reset(padded);
    contents = padded;
  }

  if ((o->flags & RELOC) != 0) {
    elf_reloc_entry *relocs = nullptr;
    if (o->num_relocs != 0) {
      if (elf_section_data_of(o)->relocs == nullptr && uint64_t{o->num_relocs} > context->internal_relocs_count) {
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      relocs = _vexa_elf_load_section_relocs(input, o, context->external_relocs, context->internal_relocs, false);
      if (relocs == nullptr) return input_unreadable(input);
    }

    // .ctors into .init_array and .dtors into .fini_array go backwards.
    const uint64_t address_size = bed->s->address_bits / 8;
    if (goes_backwards(bed, o)) {
      const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
      if (o->size * per_external != uint64_t{o->num_relocs} * address_size) {
        _vexa_report_error("error: %pB: size of section %pA is not multiple of address size", input, o);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      o->flags |= REVERSE_COPY;
    }

    bool reread = true;
    if (!carry_relocatable_at_once(st, o, relocs, &reread)) {
      if (!reread) return input_unreadable(input);
      if (!gather_lent_tables_of(context, o->out_section)) return false;
      if (!scan_relocations(st, o, relocs, o->num_relocs)) return false;

      const int answer = bed->apply_section_relocs != nullptr
                             ? bed->apply_section_relocs(st.output, info, input, o, contents, relocs, st.symbols,
                                                         context->sections)
                             : 0;
      if (answer == 0) {
        // Every relocation of the section was reported; the contents still go out so that
        // the other sections and inputs are checked too, and the link fails at its end.
        *relocation_failed = true;
      } else if ((answer == 2 || is_relocatable(info) || info->emit_relocs) && relocs != nullptr &&
                 !carry_relocations(st, o, relocs)) {
        return false;
      }
    }
  }
  if (place.bytes != nullptr) {
    if (!vexa_file_write_placed(st.output, &place)) {
      _vexa_report_error("error: %pB: the bytes of section %pA were displaced before they were written", st.output,
                         o);
      return false;
    }
    return true;
  }
  return write_contents(st, o, contents);
}

}  // namespace

bool elf_link_input_vexa(elf_link_output_context *context, vexa *input) {
  if ((input->file_flags & DYNAMIC) != 0) return true;
  input_state st{};
  st.context = context;
  st.input = input;
  st.output = context->output;
  st.info = context->info;
  st.bed = elf_backend_of(context->output);
  st.td = elf_tdata(input);
  st.symtab = &st.td->symtab_hdr;
  const elf_backend_data *input_bed = elf_backend_of(input);
  if (st.bed == nullptr || input_bed == nullptr || st.td == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const uint64_t symbol_size = input_bed->s->sizeof_sym;
  const uint64_t symbol_count = symbol_size != 0 ? st.symtab->sh_size / symbol_size : 0;
  st.bad_symtab = st.td->symtab_unsorted;
  if (st.bad_symtab) {
    st.local_count = symbol_count;
    st.external_offset = 0;
  } else {
    st.local_count = st.symtab->sh_info;
    st.external_offset = st.symtab->sh_info;
  }
  st.global_count = symbol_count > st.external_offset ? symbol_count - st.external_offset : 0;
  if (st.local_count > context->capacity) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }

  st.symbols = reinterpret_cast<elf_sym_entry *>(st.symtab->contents);
  // The scratch buffers hold the locals of the inputs whose symbols were not kept
  // when they were sized; any other input's are read into blocks of their own.
  std::unique_ptr<elf_sym_entry, free_deleter> own_symbols;
  if (st.symbols == nullptr && st.local_count != 0) {
    const bool scratch = st.local_count <= context->symbol_buffer_capacity;
    st.symbols = scratch ? vexa_elf_get_elf_syms(input, st.symtab, st.local_count, 0, context->internal_symbols,
                                                 context->external_symbols, context->extension_indexes)
                         : vexa_elf_get_elf_syms(input, st.symtab, st.local_count, 0, nullptr, nullptr, nullptr);
    if (!scratch) own_symbols.reset(st.symbols);
    if (st.symbols == nullptr) return input_unreadable(input);
  }
  if (!output_local_symbols(st)) return false;

  bool ok = true;
  for (vexa_section *o = input->first_section; o != nullptr; o = o->next_section) {
    // The next section's record and its ELF data are asked for while this one is linked.
    if (vexa_section *next = o->next_section) {
      __builtin_prefetch(next);
      __builtin_prefetch(reinterpret_cast<const char *>(next) + 127);
      __builtin_prefetch(next->format_section_data);
    }
    vexa_prefetch_section_walk(o);
    if (!o->link_mark) continue;
    if (!st.info->resolve_groups && (o->flags & (GROUP | LINKER_MADE)) == GROUP) {
      if (!is_relocatable(st.info)) _vexa_assertion_failed(__FILE__, __LINE__);
      if (!resolve_group_signature(st, o)) return false;
    }
    if ((o->flags & CONTENTS) == 0 || (o->size == 0 && (o->flags & RELOC) == 0) || (o->flags & LINKER_MADE) != 0)
      continue;
    bool relocation_failed = false;
    if (!link_section(st, o, &relocation_failed) || relocation_failed) ok = false;
  }
  return ok;
}

bool _vexa_elf_write_output_relocs(vexa *output, vexa_section *input_section, elf_section_header *input_header,
                                   elf_reloc_entry *relocs, elf_link_entry **) {
  const elf_backend_data *bed = elf_backend_of(output);
  vexa_section *out = input_section->out_section;
  elf_section_data *out_data = elf_section_data_of(out);
  elf_reloc_set *set = output_reloc_set(out_data, input_header->sh_entsize);
  if (set == nullptr) {
    _vexa_report_error("%pB: relocation size mismatch in %pB section %pA", output, input_section->owner,
                       input_section);
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const uint64_t entry_size = input_header->sh_entsize;
  const uint64_t entries = entry_size != 0 ? input_header->sh_size / entry_size : 0;
  const unsigned per_external = bed->s->relocs_per_external != 0 ? bed->s->relocs_per_external : 1;
  // The set was sized for every relocation counted beforehand; anything more would land
  // past its contents.
  if (set->hdr->contents == nullptr || (uint64_t{set->count} + entries) * entry_size > set->hdr->sh_size) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  uint8_t *place = set->hdr->contents + uint64_t{set->count} * entry_size;
  if (records_stored_as_internal(output, bed, entry_size)) {
    static_assert(sizeof(elf_reloc_entry) == 24, "an internal record has the layout of a 64-bit RELA record");
    if (entry_size == sizeof(elf_reloc_entry)) {
      if (entries != 0) std::memcpy(place, relocs, entries * entry_size);
    } else {
      for (uint64_t i = 0; i < entries; ++i, place += entry_size) std::memcpy(place, &relocs[i], entry_size);
    }
  } else {
    auto convert = entry_size == bed->s->sizeof_rel_entry ? bed->s->rel_to_external : bed->s->rela_to_external;
    for (uint64_t i = 0; i < entries; ++i, place += entry_size, relocs += per_external) convert(output, relocs, place);
  }
  set->count += static_cast<uint32_t>(entries);
  return true;
}

unsigned _vexa_elf_default_discarded_action(vexa_section *section) {
  if ((section->flags & DEBUGGING) != 0) return ELF_DISCARDED_PRETEND;
  if (std::strcmp(section->name, ".eh_frame") == 0 || std::strcmp(section->name, ".gcc_except_table") == 0) return 0;
  return ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND;
}
