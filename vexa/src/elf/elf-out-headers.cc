// ELF output: turning library sections into section headers, relocation
// headers and group contents, the sort orders of the segment map, the
// program-header estimate, and converting and writing the header tables.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/io.h>
#include <vexa/link.h>

#include "elf-internal.h"

using namespace elf_internal;

char *vexa_elf_zdebug_name(vexa *handle, const char *name) {
  size_t length = std::strlen(name);
  if (length == 0) return nullptr;
  auto *out = static_cast<char *>(vexa_pool_alloc(handle, length + 2));
  if (out == nullptr) return nullptr;
  out[0] = '.';
  out[1] = 'z';
  std::memcpy(out + 2, name + 1, length);  // includes the NUL
  return out;
}

uint32_t vexa_elf_section_type_for_flags(vexa_section_flags flags) {
  if ((flags & (ALLOC | COMMON_SYMBOLS)) != 0 && (flags & (LOAD | CONTENTS)) == 0)
    return SHT_NOBITS;
  return SHT_PROGBITS;
}

bool vexa_elf_reloc_header_name(vexa *handle, elf_reloc_set *set, const char *name,
                                bool rela) {
  const char *text = _vexa_elf_reloc_section_name(handle, name, rela);
  if (text == nullptr) return false;
  uint64_t index = _vexa_elf_strtab_intern(tdata(handle)->output->shstrtab, text, false);
  if (index == ELF_STRTAB_FAILED) return false;
  set->hdr->sh_name = static_cast<uint32_t>(index);
  return true;
}

bool vexa_elf_make_reloc_header(vexa *handle, elf_reloc_set *set, const char *name,
                                bool rela, bool delay_name) {
  if (set->hdr != nullptr) {
    _vexa_fatal_abort(__FILE__, __LINE__, "vexa_elf_make_reloc_header");
  }
  const elf_backend_data *bed = backend(handle);
  auto *hdr = static_cast<elf_section_header *>(
      vexa_pool_zalloc(handle, sizeof(elf_section_header)));
  if (hdr == nullptr) return false;
  set->hdr = hdr;
  if (delay_name) {
    hdr->sh_name = ~0u;
  } else if (!vexa_elf_reloc_header_name(handle, set, name, rela)) {
    return false;
  }
  hdr->sh_type = rela ? SHT_RELA : SHT_REL;
  hdr->sh_entsize = rela ? bed->s->sizeof_rela_entry : bed->s->sizeof_rel_entry;
  hdr->sh_addralign = uint64_t{1} << bed->s->log2_file_align;
  return true;
}

namespace {

// The text PREFIX + NAME where the section-name table of the output section's first input
// already holds it, or null. A string table shares the tails of its names, so the name of an
// input section with relocations is mostly the tail of its relocation section's name, and an
// output section of a relocatable link has the name of the input sections it was made for:
// a relocatable link of many sections then makes no copy of a name each. The first input's
// name is taken when it is the same text (sections of one name from several files share the
// output name of the first file). Only bytes of that input's table are looked at (it ends in
// a NUL, so the text does too), and the table lives as long as the input section's name,
// which points into it as well.
const char *reloc_name_in_input(const vexa_section *section, const char *name, bool rela) {
  const vexa_link_order *first = section->order_first.order;
  if (first == nullptr || first->order_kind != LINK_ORDER_INDIRECT) return nullptr;
  const vexa_section *input = first->u.indirect.section;
  vexa *owner = input != nullptr ? input->owner : nullptr;
  if (owner == nullptr || !vexa_is_elf(owner) || input->name == nullptr) return nullptr;
  if (input->name != name && std::strcmp(input->name, name) != 0) return nullptr;
  name = input->name;
  const elf_file_data *fd = tdata(owner);
  if (fd == nullptr || fd->section_headers == nullptr || fd->header.e_shstrndx >= fd->section_count)
    return nullptr;
  const elf_section_header *table = fd->section_headers[fd->header.e_shstrndx];
  if (table == nullptr || table->sh_type != SHT_STRTAB || table->contents == nullptr) return nullptr;
  const char *prefix = rela ? ".rela" : ".rel";
  const size_t length = rela ? 5 : 4;
  const auto begin = reinterpret_cast<uintptr_t>(table->contents);
  const auto at = reinterpret_cast<uintptr_t>(name);
  if (at < begin || at - begin < length || at - begin >= table->sh_size) return nullptr;
  if (std::memcmp(name - length, prefix, length) != 0) return nullptr;
  return name - length;
}

// A relocation header of SECTION's output, named in place when an input's table holds the
// whole name already (a link only: elsewhere the section's list fields are no link orders).
bool make_reloc_header_for(vexa *output, vexa_section *section, elf_reloc_set *set, const char *name,
                           bool rela, bool delay_name, bool linking) {
  const char *whole = linking && !delay_name ? reloc_name_in_input(section, name, rela) : nullptr;
  if (!vexa_elf_make_reloc_header(output, set, name, rela, delay_name || whole != nullptr)) return false;
  if (whole == nullptr) return true;
  const uint64_t index = _vexa_elf_strtab_intern(tdata(output)->output->shstrtab, whole, false);
  if (index == ELF_STRTAB_FAILED) return false;
  set->hdr->sh_name = static_cast<uint32_t>(index);
  return true;
}

// NAME interned in the section-header names: SECTION's own name takes the hash its table
// holds of it.
uint64_t shstrtab_name(elf_strtab *names, const vexa_section *section, const char *name) {
  return name == section->name ? _vexa_elf_strtab_intern_section_name(names, section)
                               : _vexa_elf_strtab_intern(names, name, false);
}

}  // namespace

void vexa_elf_fake_section_header(vexa *output, vexa_section *section, void *state_arg) {
  auto *state = static_cast<vexa_elf_fake_state *>(state_arg);
  if (state->failed) return;
  const elf_backend_data *bed = backend(output);
  elf_section_data *esd = secdata(section);
  elf_section_header *hdr = &esd->this_hdr;
  elf_output_data *od = tdata(output)->output;
  vexa_link_info *info = state->info;
  bool delay_reloc_names = false;

  // 1. The name.
  const char *name = section->name;
  if (info == nullptr) {
    if ((section->flags & ELF_RENAME_ON_WRITE) != 0) {
      if ((output->file_flags & (FILE_DECOMPRESS_DEBUG | FILE_COMPRESS_GABI)) != 0) {
        if (name[0] != '\0' && name[1] == 'z') {
          size_t length = std::strlen(name);
          char *renamed = pool_strdup(output, name, length);
          if (renamed == nullptr) {
            state->failed = true;
            return;
          }
          std::memmove(renamed + 1, renamed + 2, length - 1);
          renamed[0] = '.';
          name = renamed;
        }
      } else if (section->compression_state == 1) {
        // The state that compresses with the .zdebug naming convention.
        VEXA_ASSERT(!(name[0] == '.' && name[1] == 'z'));
        char *renamed = vexa_elf_zdebug_name(output, name);
        if (renamed == nullptr) {
          state->failed = true;
          return;
        }
        name = renamed;
      }
      vexa_section_rename(section, name);
    }
    uint64_t index = shstrtab_name(od->shstrtab, section, name);
    if (index == ELF_STRTAB_FAILED) {
      state->failed = true;
      return;
    }
    hdr->sh_name = static_cast<uint32_t>(index);
  } else {
    // A link that compresses debug sections has set the output's compress
    // flag before the layout: such a section collects its bytes in a buffer
    // and gets its name, size and place once it has been compressed.
    const bool link_compresses_debug = (output->file_flags & FILE_COMPRESS_DEBUG) != 0;
    if (link_compresses_debug && (section->flags & DEBUGGING) != 0 &&
        std::strlen(name) > 6 && name[1] == 'd' && name[6] == '_') {
      section->flags |= ELF_COMPRESS_ON_WRITE;
      hdr->sh_name = ~0u;
      delay_reloc_names = true;
    } else {
      uint64_t index = shstrtab_name(od->shstrtab, section, name);
      if (index == ELF_STRTAB_FAILED) {
        state->failed = true;
        return;
      }
      hdr->sh_name = static_cast<uint32_t>(index);
    }
  }

  // 2. Address, size.
  if ((section->flags & ALLOC) != 0 || section->user_set_address)
    hdr->sh_addr = section->address;
  else
    hdr->sh_addr = 0;
  hdr->sh_offset = 0;
  hdr->sh_size = section->size;
  hdr->sh_link = 0;

  // 3. Alignment: a less aligned address lowers it.
  if (section->align_log2 > 62) {
    _vexa_report_error("%pB: error: alignment power %d of section `%pA' is too big", output,
                       static_cast<int>(section->align_log2), section);
    state->failed = true;
    return;
  }
  uint64_t bits = hdr->sh_addr | (uint64_t{1} << section->align_log2);
  hdr->sh_addralign = bits & (~bits + 1);
  hdr->section = section;
  hdr->contents = nullptr;

  // 4. Type and entry size.
  bool typed_before = hdr->sh_type != SHT_NULL;
  bool skip_entsize = false;
  if (!typed_before) {
    if ((section->flags & GROUP) != 0)
      hdr->sh_type = SHT_GROUP;
    else
      hdr->sh_type = vexa_elf_section_type_for_flags(section->flags);
  } else if (hdr->sh_type == SHT_NOBITS && (section->flags & ALLOC) != 0 &&
             (section->flags & (LOAD | CONTENTS)) != 0) {
    _vexa_report_error("warning: section `%pA' type changed to PROGBITS", section);
    hdr->sh_type = SHT_PROGBITS;
    skip_entsize = true;
  }
  if (typed_before && !skip_entsize) {
    switch (hdr->sh_type) {
      case SHT_RELA:
        if ((bed->feature_bits & ELF_FEATURE_MAY_USE_RELA) != 0)
          hdr->sh_entsize = bed->s->sizeof_rela_entry;
        break;
      case SHT_REL:
        if ((bed->feature_bits & ELF_FEATURE_MAY_USE_REL) != 0)
          hdr->sh_entsize = bed->s->sizeof_rel_entry;
        break;
      case SHT_HASH: hdr->sh_entsize = bed->s->sizeof_hash_word; break;
      case SHT_DYNAMIC: hdr->sh_entsize = bed->s->sizeof_dyn_entry; break;
      case SHT_DYNSYM: hdr->sh_entsize = bed->s->sizeof_sym; break;
      case SHT_INIT_ARRAY:
      case SHT_FINI_ARRAY:
      case SHT_PREINIT_ARRAY: hdr->sh_entsize = bed->s->address_bits / 8; break;
      case SHT_GROUP: hdr->sh_entsize = 4; break;
      case SHT_GNU_HASH: hdr->sh_entsize = bed->s->address_bits == 64 ? 0 : 4; break;
      case SHT_GNU_versym: hdr->sh_entsize = 2; break;
      case SHT_GNU_verdef:
        hdr->sh_entsize = 0;
        if (hdr->sh_info == 0)
          hdr->sh_info = tdata(output)->verdef_count;
        else
          VEXA_ASSERT(tdata(output)->verdef_count == 0 ||
                      hdr->sh_info == tdata(output)->verdef_count);
        break;
      case SHT_GNU_verneed:
        hdr->sh_entsize = 0;
        if (hdr->sh_info == 0)
          hdr->sh_info = tdata(output)->verref_count;
        else
          VEXA_ASSERT(tdata(output)->verref_count == 0 ||
                      hdr->sh_info == tdata(output)->verref_count);
        break;
      default: break;
    }
  } else if (!typed_before && hdr->sh_type == SHT_GROUP) {
    hdr->sh_entsize = 4;
  }
  if ((section->flags & ALLOC) != 0) hdr->sh_flags |= SHF_ALLOC;

  // 5. Flags.
  if ((section->flags & READONLY) == 0) hdr->sh_flags |= SHF_WRITE;
  if ((section->flags & CODE) != 0) hdr->sh_flags |= SHF_EXECINSTR;
  if ((section->flags & MERGEABLE) != 0) {
    hdr->sh_flags |= SHF_MERGE;
    hdr->sh_entsize = section->entry_size;
  }
  if ((section->flags & STRING_PIECES) != 0) hdr->sh_flags |= SHF_STRINGS;
  if ((section->flags & GROUP) == 0 && esd->group.name != nullptr) hdr->sh_flags |= SHF_GROUP;
  if ((section->flags & THREAD_LOCAL) != 0) {
    hdr->sh_flags |= SHF_TLS;
    if (section->size == 0 && (section->flags & CONTENTS) == 0 &&
        section->order_last.order != nullptr) {
      vexa_link_order *last = section->order_last.order;
      hdr->sh_size = last->offset + last->size;
      if (hdr->sh_size != 0) hdr->sh_type = SHT_NOBITS;
    }
  }
  if ((section->flags & (EXCLUDE | GROUP)) == EXCLUDE) hdr->sh_flags |= SHF_EXCLUDE;

  // 6. Relocation headers.
  if ((section->flags & RELOC) != 0) {
    bool keep_relocs = info != nullptr && info->output_kind == LINK_OUTPUT_RELOCATABLE;
    if (keep_relocs && (esd->rel.count != 0 || esd->rela.count != 0)) {
      if (esd->rel.count != 0 && esd->rel.hdr == nullptr &&
          !make_reloc_header_for(output, section, &esd->rel, name, false, delay_reloc_names, true)) {
        state->failed = true;
        return;
      }
      if (esd->rela.count != 0 && esd->rela.hdr == nullptr &&
          !make_reloc_header_for(output, section, &esd->rela, name, true, delay_reloc_names, true)) {
        state->failed = true;
        return;
      }
    } else {
      elf_reloc_set *set = section->uses_rela ? &esd->rela : &esd->rel;
      if (set->hdr == nullptr &&
          !make_reloc_header_for(output, section, set, name, section->uses_rela, delay_reloc_names,
                                 info != nullptr)) {
        state->failed = true;
        return;
      }
    }
  }

  // 7. The back end's word.
  bool was_nobits = hdr->sh_type == SHT_NOBITS;
  if (bed->each_section_written != nullptr && !bed->each_section_written(output, section))
    state->failed = true;
  if (was_nobits && section->size != 0) hdr->sh_type = SHT_NOBITS;
}

void _vexa_elf_build_group_section(vexa *output, vexa_section *section, void *failed_arg) {
  bool *failed = static_cast<bool *>(failed_arg);
  if (*failed) return;
  if ((section->flags & (GROUP | LINKER_MADE)) != GROUP || section->size == 0) return;
  elf_section_data *esd = secdata(section);
  elf_output_data *od = tdata(output)->output;

  // 1. The signature symbol's index.
  if (esd->this_hdr.sh_info == 0) {
    vexa_symbol *signature = esd->group.id;
    if (signature != nullptr && signature->user_data.word != 0) {
      esd->this_hdr.sh_info = static_cast<uint32_t>(signature->user_data.word);
    } else {
      if (od->section_syms == nullptr ||
          section->list_index >= static_cast<uint32_t>(od->num_section_syms) ||
          od->section_syms[section->list_index] == nullptr) {
        *failed = true;
        return;
      }
      esd->this_hdr.sh_info =
          static_cast<uint32_t>(od->section_syms[section->list_index]->user_data.word);
    }
  } else if (esd->this_hdr.sh_info == 0xfffffffeu) {
    // The ELF linker's mark for a global signature symbol: the symbol's output index is
    // known only once the globals are written. The first member leads back to the input
    // group, whose sh_info names the symbol among that input's globals.
    vexa_section *member = esd->next_in_group;
    vexa_section *input_group = member != nullptr && member->format_section_data != nullptr
                                    ? secdata(member)->group_section
                                    : nullptr;
    vexa *input = input_group != nullptr ? input_group->owner : nullptr;
    if (input == nullptr || !vexa_is_elf(input) || input->format_data == nullptr ||
        input_group->format_section_data == nullptr) {
      *failed = true;
      return;
    }
    elf_file_data *itd = tdata(input);
    const elf_section_header &symtab = itd->symtab_hdr;
    const uint64_t count = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
    const uint64_t first_global = itd->symtab_unsorted ? 0 : symtab.sh_info;
    const uint64_t index = secdata(input_group)->this_hdr.sh_info;
    elf_link_entry *entry = itd->sym_hashes != nullptr && index >= first_global && index < count
                                ? itd->sym_hashes[index - first_global]
                                : nullptr;
    if (entry != nullptr) entry = elf_link_real_entry(entry);
    if (entry == nullptr || entry->output_index < 0) {
      *failed = true;
      return;
    }
    esd->this_hdr.sh_info = static_cast<uint32_t>(entry->output_index);
  }

  // 2. Contents: filled in place when the assembler made them.
  bool had_contents = section->contents != nullptr;
  unsigned char *contents = section->contents;
  if (!had_contents) {
    contents = static_cast<unsigned char *>(vexa_pool_zalloc(output, section->size));
    if (contents == nullptr) {
      *failed = true;
      return;
    }
    section->contents = contents;
  }
  esd->this_hdr.contents = contents;

  // 3. Members, written downward from the end.
  uint64_t loc = section->size;
  auto put = [&](uint32_t index) {
    if (loc < 8) {  // the flag word must stay
      *failed = true;
      return;
    }
    loc -= 4;
    hput32(output, index, contents + loc);
  };
  vexa_section *first = esd->next_in_group;
  vexa_section *member = first;
  while (member != nullptr && !*failed) {
    vexa_section *stand_in = had_contents ? member : member->out_section;
    if (stand_in != nullptr && !vexa_is_abs_section(stand_in) &&
        stand_in->format_section_data != nullptr) {
      elf_section_data *msd = secdata(stand_in);
      elf_section_data *isd = member->format_section_data != nullptr ? secdata(member) : nullptr;
      if (msd->rel.hdr != nullptr &&
          (had_contents || (isd != nullptr && isd->rel.hdr != nullptr &&
                            (isd->rel.hdr->sh_flags & SHF_GROUP) != 0))) {
        msd->rel.hdr->sh_flags |= SHF_GROUP;
        put(msd->rel.out_index);
      }
      if (msd->rela.hdr != nullptr &&
          (had_contents || (isd != nullptr && isd->rela.hdr != nullptr &&
                            (isd->rela.hdr->sh_flags & SHF_GROUP) != 0))) {
        msd->rela.hdr->sh_flags |= SHF_GROUP;
        put(msd->rela.out_index);
      }
      put(static_cast<uint32_t>(msd->this_index));
    }
    if (member->format_section_data == nullptr) break;
    member = secdata(member)->next_in_group;
    if (member == first) break;
  }
  if (*failed) return;

  // 4. The size was planned before the copier knew which relocation sections
  // survive (a kept member can lose all its relocations), so fewer words may
  // have been written than planned. The written words move down behind the
  // flag word and the section shrinks to them: a gap would read back as a
  // member with index 0. A group with no member left is a planning fault.
  const bool planned_right = loc == 4 || (loc > 4 && loc < section->size);
  VEXA_ASSERT(planned_right);
  if (!planned_right) {
    *failed = true;
    return;
  }
  if (loc > 4) {
    const uint64_t written = section->size - loc;
    memmove(contents + 4, contents + loc, written);
    section->size = 4 + written;
    esd->this_hdr.sh_size = section->size;
    loc = 4;
  }
  hput32(output, (section->flags & LINK_ONCE) != 0 ? GRP_COMDAT : 0, contents);
}

uint64_t vexa_segment_record_bytes(uint32_t count) {
  uint64_t extra = count > 1 ? uint64_t{count - 1} : 0;
  return sizeof(vexa_segment_record) + extra * sizeof(vexa_section *);
}

vexa_segment_record *vexa_elf_new_load_segment(vexa *handle, vexa_section **sections,
                                               uint32_t from, uint32_t to,
                                               bool with_headers) {
  uint32_t count = to - from;
  auto *m = static_cast<vexa_segment_record *>(
      vexa_pool_zalloc(handle, vexa_segment_record_bytes(count)));
  if (m == nullptr) return nullptr;
  m->seg_type = PT_LOAD;
  for (uint32_t i = from; i < to; ++i) m->section_list[i - from] = sections[i];
  m->section_count = count;
  if (from == 0 && with_headers) {
    m->holds_file_header = 1;
    m->holds_program_headers = 1;
  }
  return m;
}

int vexa_elf_compare_sections_for_segments(const void *a_arg, const void *b_arg) {
  const vexa_section *a = *static_cast<vexa_section *const *>(a_arg);
  const vexa_section *b = *static_cast<vexa_section *const *>(b_arg);
  if (a->load_address != b->load_address) return a->load_address < b->load_address ? -1 : 1;
  if (a->address != b->address) return a->address < b->address ? -1 : 1;
  bool a_loaded = (a->flags & (LOAD | THREAD_LOCAL)) != 0;
  bool b_loaded = (b->flags & (LOAD | THREAD_LOCAL)) != 0;
  if (a_loaded != b_loaded) return a_loaded ? -1 : 1;
  uint64_t a_size = (a->flags & LOAD) != 0 ? a->size : 0;
  uint64_t b_size = (b->flags & LOAD) != 0 ? b->size : 0;
  if (a_size != b_size) return a_size < b_size ? -1 : 1;
  if (a->out_index != b->out_index) return a->out_index < b->out_index ? -1 : 1;
  return 0;
}

int vexa_elf_compare_segments(const void *a_arg, const void *b_arg) {
  const vexa_segment_record *a = *static_cast<vexa_segment_record *const *>(a_arg);
  const vexa_segment_record *b = *static_cast<vexa_segment_record *const *>(b_arg);
  if (a->seg_type != b->seg_type) {
    if (a->seg_type == PT_NULL) return 1;
    if (b->seg_type == PT_NULL) return -1;
    return a->seg_type < b->seg_type ? -1 : 1;
  }
  if (a->holds_file_header != b->holds_file_header) return a->holds_file_header ? -1 : 1;
  if (a->keep_place != b->keep_place) return a->keep_place ? -1 : 1;
  if (a->seg_type == PT_LOAD && !a->keep_place) {
    auto address = [](const vexa_segment_record *m) -> uint64_t {
      if (m->phys_address_given) return m->phys_address;
      if (m->section_count != 0) return m->section_list[0]->load_address + m->vaddr_bias;
      return 0;
    };
    uint64_t aa = address(a), ba = address(b);
    if (aa != ba) return aa < ba ? -1 : 1;
  }
  if (a->record_index != b->record_index) return a->record_index < b->record_index ? -1 : 1;
  return 0;
}

uint64_t get_program_header_size(vexa *handle, vexa_link_info *info) {
  const elf_backend_data *bed = backend(handle);
  uint64_t count = 2;
  vexa_section *s = vexa_find_section_named(handle, ".interp");
  if (s != nullptr && (s->flags & LOAD) != 0 && s->size != 0) count += 2;
  if (vexa_find_section_named(handle, ".dynamic") != nullptr) ++count;
  (void)info;  // a read-only-after-relocation request comes with the ELF linker
  if (tdata(handle)->output->stack_flags != 0) ++count;
  if (tdata(handle)->output->eh_frame_hdr != nullptr) ++count;
  s = vexa_find_section_named(handle, ".note.gnu.property");
  if (s != nullptr && s->size != 0) ++count;
  bool tls = false;
  vexa_section *previous_note = nullptr;
  for (vexa_section *sec = handle->first_section; sec != nullptr; sec = sec->next_section) {
    if ((sec->flags & THREAD_LOCAL) != 0) tls = true;
    bool note = (sec->flags & LOAD) != 0 && sec->format_section_data != nullptr &&
                secdata(sec)->this_hdr.sh_type == SHT_NOTE;
    if (note) {
      if (previous_note == nullptr || previous_note->align_log2 != sec->align_log2) ++count;
      previous_note = sec;
    } else {
      previous_note = nullptr;
    }
    if ((handle->file_flags & D_PAGED) != 0 && tdata(handle)->mbind_seen &&
        sec->format_section_data != nullptr &&
        (secdata(sec)->this_hdr.sh_flags & SHF_GNU_MBIND) != 0) {
      uint32_t node = secdata(sec)->this_hdr.sh_info;
      if (node <= 4096) {
        ++count;
        unsigned wanted = ceil_log2(bed->common_page_size);
        if (sec->align_log2 < wanted) sec->align_log2 = wanted;
      } else {
        _vexa_report_error("%pB: GNU_MBIND section `%pA' has invalid sh_info field: %d",
                           handle, sec, static_cast<int>(node));
        if (tdata(handle)->output != nullptr) tdata(handle)->output->bad_mbind_info = true;
      }
    }
  }
  if (tls) ++count;
  if (bed->extra_program_headers != nullptr) {
    int extra = bed->extra_program_headers(handle, info);
    if (extra == -1) _vexa_fatal_abort(__FILE__, __LINE__, "get_program_header_size");
    count += static_cast<uint64_t>(extra);
  }
  return count * bed->s->sizeof_segment_header;
}

bool vexa_elf_section_symbol_dropped(vexa *handle, vexa_symbol *symbol) {
  vexa_section *section = symbol->section;
  if (section == nullptr) return true;
  if (symbol->owner != nullptr && vexa_is_elf(symbol->owner) &&
      symbol->owner->format_data != nullptr &&
      reinterpret_cast<vexa_elf_symbol *>(symbol)->internal.st_shndx != 0 &&
      vexa_is_abs_section(section))
    return true;
  if (section->owner == handle) return false;
  if (section->out_section != nullptr && section->out_section->owner == handle &&
      section->offset_in_output == 0)
    return false;
  if (vexa_is_abs_section(section)) return false;
  // A local section symbol without a section (undefined) stands for no
  // section that could have been removed; it is kept as it was read.
  if (vexa_elf_symbol_is_carried_local_undefined(handle, symbol)) return false;
  return true;
}

// ------------------------------------------------------------ header conversion

void vexa_elf32_header_out(vexa *h, const elf_file_header *in, unsigned char *e) {
  std::memcpy(e, in->e_ident, EI_NIDENT);
  hput16(h, in->e_type, e + 16);
  hput16(h, in->e_machine, e + 18);
  hput32(h, in->e_version, e + 20);
  hput32(h, in->e_entry, e + 24);
  hput32(h, in->e_phoff, e + 28);
  hput32(h, in->e_shoff, e + 32);
  hput32(h, in->e_flags, e + 36);
  hput16(h, in->e_ehsize, e + 40);
  hput16(h, in->e_phentsize, e + 42);
  hput16(h, in->e_phnum > 0xffff ? PN_XNUM : in->e_phnum, e + 44);
  hput16(h, in->e_shentsize, e + 46);
  hput16(h, in->e_shnum > 0xfeff ? 0 : in->e_shnum, e + 48);
  hput16(h, in->e_shstrndx > 0xfeff ? SHN_XINDEX : in->e_shstrndx, e + 50);
}

void vexa_elf64_header_out(vexa *h, const elf_file_header *in, unsigned char *e) {
  std::memcpy(e, in->e_ident, EI_NIDENT);
  hput16(h, in->e_type, e + 16);
  hput16(h, in->e_machine, e + 18);
  hput32(h, in->e_version, e + 20);
  hput64(h, in->e_entry, e + 24);
  hput64(h, in->e_phoff, e + 32);
  hput64(h, in->e_shoff, e + 40);
  hput32(h, in->e_flags, e + 48);
  hput16(h, in->e_ehsize, e + 52);
  hput16(h, in->e_phentsize, e + 54);
  hput16(h, in->e_phnum > 0xffff ? PN_XNUM : in->e_phnum, e + 56);
  hput16(h, in->e_shentsize, e + 58);
  hput16(h, in->e_shnum > 0xfeff ? 0 : in->e_shnum, e + 60);
  hput16(h, in->e_shstrndx > 0xfeff ? SHN_XINDEX : in->e_shstrndx, e + 62);
}

void vexa_elf32_section_header_out(vexa *h, const elf_section_header *in, unsigned char *e) {
  hput32(h, in->sh_name, e);
  hput32(h, in->sh_type, e + 4);
  hput32(h, in->sh_flags, e + 8);
  hput32(h, in->sh_addr, e + 12);
  hput32(h, in->sh_offset, e + 16);
  hput32(h, in->sh_size, e + 20);
  hput32(h, in->sh_link, e + 24);
  hput32(h, in->sh_info, e + 28);
  hput32(h, in->sh_addralign, e + 32);
  hput32(h, in->sh_entsize, e + 36);
}

void vexa_elf64_section_header_out(vexa *h, const elf_section_header *in, unsigned char *e) {
  hput32(h, in->sh_name, e);
  hput32(h, in->sh_type, e + 4);
  hput64(h, in->sh_flags, e + 8);
  hput64(h, in->sh_addr, e + 16);
  hput64(h, in->sh_offset, e + 24);
  hput64(h, in->sh_size, e + 32);
  hput32(h, in->sh_link, e + 40);
  hput32(h, in->sh_info, e + 44);
  hput64(h, in->sh_addralign, e + 48);
  hput64(h, in->sh_entsize, e + 56);
}

void vexa_elf32_segment_header_out(vexa *h, const elf_segment_header *in, unsigned char *e) {
  bool zero_paddr = (backend(h)->feature_bits & ELF_FEATURE_PADDR_ZERO) != 0;
  hput32(h, in->p_type, e);
  hput32(h, in->p_offset, e + 4);
  hput32(h, in->p_vaddr, e + 8);
  hput32(h, zero_paddr ? 0 : in->p_paddr, e + 12);
  hput32(h, in->p_filesz, e + 16);
  hput32(h, in->p_memsz, e + 20);
  hput32(h, in->p_flags, e + 24);
  hput32(h, in->p_align, e + 28);
}

void vexa_elf64_segment_header_out(vexa *h, const elf_segment_header *in, unsigned char *e) {
  bool zero_paddr = (backend(h)->feature_bits & ELF_FEATURE_PADDR_ZERO) != 0;
  hput32(h, in->p_type, e);
  hput32(h, in->p_flags, e + 4);
  hput64(h, in->p_offset, e + 8);
  hput64(h, in->p_vaddr, e + 16);
  hput64(h, zero_paddr ? 0 : in->p_paddr, e + 24);
  hput64(h, in->p_filesz, e + 32);
  hput64(h, in->p_memsz, e + 40);
  hput64(h, in->p_align, e + 48);
}

namespace {

struct class_ops {
  unsigned ehdr_size;
  unsigned shdr_size;
  unsigned phdr_size;
  void (*header_out)(vexa *, const elf_file_header *, unsigned char *);
  void (*section_out)(vexa *, const elf_section_header *, unsigned char *);
  void (*segment_out)(vexa *, const elf_segment_header *, unsigned char *);
};

constexpr class_ops kElf32 = {ELF32_EHDR_SIZE, ELF32_SHDR_SIZE, ELF32_PHDR_SIZE,
                              vexa_elf32_header_out, vexa_elf32_section_header_out,
                              vexa_elf32_segment_header_out};
constexpr class_ops kElf64 = {ELF64_EHDR_SIZE, ELF64_SHDR_SIZE, ELF64_PHDR_SIZE,
                              vexa_elf64_header_out, vexa_elf64_section_header_out,
                              vexa_elf64_segment_header_out};

int write_segment_headers(const class_ops &ops, vexa *h, elf_segment_header *headers,
                          unsigned count) {
  unsigned char ext[ELF64_PHDR_SIZE];
  for (unsigned i = 0; i < count; ++i) {
    ops.segment_out(h, &headers[i], ext);
    if (vexa_file_write(ext, ops.phdr_size, h) != ops.phdr_size) return -1;
  }
  return 0;
}

bool write_headers(const class_ops &ops, vexa *h) {
  elf_file_data *td = tdata(h);
  elf_file_header *eh = &td->header;
  unsigned char ehdr[ELF64_EHDR_SIZE];
  ops.header_out(h, eh, ehdr);
  if (!seek_to(h, 0) || vexa_file_write(ehdr, ops.ehdr_size, h) != ops.ehdr_size) return false;

  elf_section_header **headers = td->section_headers;
  if (headers == nullptr || eh->e_shnum == 0) return true;
  if (eh->e_phnum >= 0xffff) headers[0]->sh_info = eh->e_phnum;
  if (eh->e_shnum > 0xfeff) headers[0]->sh_size = eh->e_shnum;
  if (eh->e_shstrndx > 0xfeff) headers[0]->sh_link = eh->e_shstrndx;

  uint64_t bytes;
  if (!mul_ok(eh->e_shnum, ops.shdr_size, &bytes)) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return false;
  }
  auto *table = static_cast<unsigned char *>(vexa_pool_alloc(h, bytes));
  if (table == nullptr) return false;
  for (uint32_t i = 0; i < eh->e_shnum; ++i)
    ops.section_out(h, headers[i], table + uint64_t{i} * ops.shdr_size);
  bool ok = seek_to(h, eh->e_shoff) &&
            vexa_file_write(table, static_cast<int64_t>(bytes), h) == static_cast<int64_t>(bytes);
  vexa_pool_release(h, table);
  return ok;
}

// Feeds `size` bytes of the file from `offset`. A part that cannot be read fails the walk
// with the read's reason (a file shorter than its headers say is cut short): an id over
// fewer bytes would name a program it was not made from.
bool hash_from_file(vexa *h, uint64_t offset, uint64_t size, void (*update)(const void *, size_t, void *),
                    void *state) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    vexa_set_error(VEXA_E_TRUNCATED);
    return false;
  }
  if (vexa_file_seek(h, static_cast<int64_t>(offset), SEEK_SET) != 0) return false;
  unsigned char buffer[16384];
  while (size != 0) {
    const int64_t want = static_cast<int64_t>(size < sizeof buffer ? size : sizeof buffer);
    // A read that stops short gives its reason (the system's, or the file's end).
    vexa_set_error(VEXA_E_NONE);
    const int64_t got = vexa_file_read(buffer, want, h);
    if (got <= 0) {
      if (vexa_last_error() == VEXA_E_NONE) vexa_set_error(VEXA_E_TRUNCATED);
      return false;
    }
    update(buffer, static_cast<size_t>(got), state);
    size -= static_cast<uint64_t>(got);
  }
  return true;
}

bool hash_contents(const class_ops &ops, vexa *h,
                   void (*update)(const void *, size_t, void *), void *state) {
  elf_file_data *td = tdata(h);
  elf_file_header copy = td->header;
  copy.e_phoff = 0;
  copy.e_shoff = 0;
  unsigned char buffer[ELF64_EHDR_SIZE];
  ops.header_out(h, &copy, buffer);
  update(buffer, ops.ehdr_size, state);
  if (td->segment_headers != nullptr) {
    for (uint32_t i = 0; i < td->header.e_phnum; ++i) {
      ops.segment_out(h, &td->segment_headers[i], buffer);
      update(buffer, ops.phdr_size, state);
    }
  }
  if (td->section_headers == nullptr) return true;
  for (uint32_t i = 0; i < td->header.e_shnum; ++i) {
    elf_section_header shdr = *td->section_headers[i];
    shdr.sh_offset = 0;
    ops.section_out(h, &shdr, buffer);
    update(buffer, ops.shdr_size, state);
    const elf_section_header *real = td->section_headers[i];
    if (real->sh_type == SHT_NOBITS) continue;
    if (real->contents != nullptr) {
      update(real->contents, real->sh_size, state);
    } else if (real->section != nullptr && real->section->contents != nullptr) {
      update(real->section->contents, real->section->size, state);
    } else if (real->sh_size != 0) {
      // Bytes no longer held are read back from where the header puts them in the file: a
      // table the writer made without a library section (the symbol and string tables), and
      // a section whose bytes the linker wrote itself (a note it fills after the link) though
      // the library would read it as zeros, are then digested as the file has them.
      // The file is read directly: the section's flags are left as they are, for whatever
      // reads the output after the walk.
      if (!hash_from_file(h, real->sh_offset, real->sh_size, update, state)) return false;
    }
  }
  return true;
}

}  // namespace

int vexa_elf32_write_segment_headers(vexa *h, elf_segment_header *headers, unsigned count) {
  return write_segment_headers(kElf32, h, headers, count);
}
int vexa_elf64_write_segment_headers(vexa *h, elf_segment_header *headers, unsigned count) {
  return write_segment_headers(kElf64, h, headers, count);
}
bool vexa_elf32_write_headers(vexa *h) { return write_headers(kElf32, h); }
bool vexa_elf64_write_headers(vexa *h) { return write_headers(kElf64, h); }
bool vexa_elf32_hash_contents(vexa *h, void (*update)(const void *, size_t, void *),
                              void *state) {
  return hash_contents(kElf32, h, update, state);
}
bool vexa_elf64_hash_contents(vexa *h, void (*update)(const void *, size_t, void *),
                              void *state) {
  return hash_contents(kElf64, h, update, state);
}

// ------------------------------------------------------------ file private data

uint32_t vexa_elf_find_matching_section(vexa *output, const elf_section_header *in,
                                        uint32_t hint) {
  elf_file_data *td = tdata(output);
  if (td->section_headers == nullptr) return 0;
  auto matches = [&](const elf_section_header *o) {
    if (o == nullptr) return false;
    if (o->sh_type != in->sh_type) return false;
    if (((o->sh_flags ^ in->sh_flags) & ~uint64_t{SHF_INFO_LINK}) != 0) return false;
    if (o->sh_addralign != in->sh_addralign || o->sh_entsize != in->sh_entsize) return false;
    if (in->sh_type != SHT_SYMTAB && in->sh_type != SHT_STRTAB && o->sh_size != in->sh_size)
      return false;
    return true;
  };
  if (hint != 0 && hint < td->section_count && matches(td->section_headers[hint])) return hint;
  for (uint32_t i = 1; i < td->section_count; ++i)
    if (matches(td->section_headers[i])) return i;
  return 0;
}

namespace {

// The output index of the input section with index INDEX: a section the library made for
// it leads through the copy's own map to its output section (0 when the copy left it out),
// and the symbol and string tables, which the writer makes anew, to the output's; only
// another header without a section is looked for by its likeness. The likeness alone
// could name a look-alike: the section that now stands at the old index, or one whose
// alignment, flags or size the copy kept while the linked section's changed.
uint32_t mapped_section_index(vexa *input, vexa *output, uint32_t index) {
  const elf_file_data *itd = tdata(input);
  const elf_file_data *otd = tdata(output);
  const elf_section_header *linked = itd->section_headers[index];
  if (linked == nullptr) return 0;
  // The tables the writer makes anew stand for the input's own, whatever
  // their size, alignment or entry size came to (a copy to the other word
  // size changes all three): the symbol table, its names, the section names.
  if (otd->output != nullptr && linked->section == nullptr) {
    if (itd->symtab_index != 0 && index == itd->symtab_index) return otd->symtab_index;
    if (itd->symtab_index != 0 && index == itd->symtab_hdr.sh_link) return otd->output->strtab_section;
    if (index == itd->header.e_shstrndx) return otd->output->shstrtab_section;
  }
  if (linked->section != nullptr) {
    vexa_section *out = linked->section->out_section;
    if (out == nullptr || out->owner != output || out->format_section_data == nullptr) return 0;
    int32_t out_index = secdata(out)->this_index;
    return out_index > 0 && static_cast<uint32_t>(out_index) < tdata(output)->section_count
               ? static_cast<uint32_t>(out_index)
               : 0;
  }
  return vexa_elf_find_matching_section(output, linked, index);
}

// The links of one output header from one input header. A message printed
// here is a failure of the copy: *reported is set, and the caller answers
// false however the links came out, so that no output is written with a
// section whose links the copy could not give.
bool copy_links(vexa *input, vexa *output, const elf_section_header *in, elf_section_header *out,
                uint32_t index, bool *reported) {
  if (out->sh_type == SHT_NOBITS) {
    if (out->sh_link == 0) out->sh_link = in->sh_link;
    if (out->sh_info == 0) out->sh_info = in->sh_info;
    return true;
  }
  const elf_backend_data *bed = backend(output);
  if (bed->copy_special_links != nullptr) {
    // The hook answers false both for a section it leaves to the common
    // mapping and for one it refused with a message; the error it sets on
    // refusing tells them apart. After a refusal the common mapping would
    // only add a second message for the same section.
    vexa_set_error(VEXA_E_NONE);
    if (bed->copy_special_links(input, output, in, out)) return true;
    if (vexa_last_error() != VEXA_E_NONE) {
      *reported = true;
      return false;
    }
  }
  elf_file_data *itd = tdata(input);
  bool link_set = false;
  if (in->sh_link != 0) {
    if (in->sh_link >= itd->section_count) {
      _vexa_report_error("%pB: invalid sh_link field (%d) in section number %d", input,
                         static_cast<int>(in->sh_link), static_cast<int>(index));
      vexa_set_error(VEXA_E_BAD_VALUE);
      *reported = true;
      return false;
    }
    uint32_t found = mapped_section_index(input, output, in->sh_link);
    if (found == 0) {
      _vexa_report_error("%pB: failed to find link section for section %d", output,
                         static_cast<int>(index));
      vexa_set_error(VEXA_E_BAD_VALUE);
      *reported = true;
    } else {
      out->sh_link = found;
      link_set = true;
    }
  }
  if (in->sh_info != 0) {
    if ((in->sh_flags & SHF_INFO_LINK) != 0) {
      uint32_t found = 0;
      if (in->sh_info < itd->section_count) found = mapped_section_index(input, output, in->sh_info);
      if (found == 0) {
        _vexa_report_error("%pB: failed to find info section for section %d", output,
                           static_cast<int>(index));
        vexa_set_error(VEXA_E_BAD_VALUE);
        *reported = true;
        return link_set;
      }
      out->sh_info = found;
      out->sh_flags |= SHF_INFO_LINK;
    } else {
      out->sh_info = in->sh_info;
    }
    return true;
  }
  return link_set;
}

}  // namespace

bool vexa_elf_copy_special_links(vexa *input, vexa *output, const elf_section_header *in,
                                 elf_section_header *out, uint32_t index) {
  bool reported = false;
  return copy_links(input, output, in, out, index, &reported) && !reported;
}

bool vexa_elf_copy_file_private(vexa *input, vexa *output) {
  if (!vexa_is_elf(input) || !vexa_is_elf(output) || input->format_data == nullptr ||
      output->format_data == nullptr)
    return true;
  elf_file_data *itd = tdata(input);
  elf_file_data *otd = tdata(output);
  if (otd->output != nullptr && otd->output->flags_init) {
    // The output's flags were set already: keep them.
  } else {
    otd->header.e_flags = itd->header.e_flags;
    if (otd->output != nullptr) otd->output->flags_init = true;
  }
  otd->gp = itd->gp;
  otd->header.e_ident[EI_OSABI] = itd->header.e_ident[EI_OSABI];
  if (itd->header.e_ident[EI_ABIVERSION] != 0)
    otd->header.e_ident[EI_ABIVERSION] = itd->header.e_ident[EI_ABIVERSION];
  _vexa_elf_copy_obj_attributes(input, output);

  if (itd->section_headers == nullptr || otd->section_headers == nullptr) return true;
  for (uint32_t i = 1; i < otd->section_count; ++i) {
    elf_section_header *out = otd->section_headers[i];
    if (out == nullptr) continue;
    if (!(out->sh_type == SHT_NOBITS || out->sh_type >= SHT_LOOS) || out->sh_size == 0 ||
        (out->sh_link != 0 && out->sh_info != 0))
      continue;
    bool done = false;
    bool reported = false;
    for (uint32_t j = 1; j < itd->section_count && !done; ++j) {
      elf_section_header *in = itd->section_headers[j];
      if (in != nullptr && in->section != nullptr && in->section->out_section != nullptr &&
          in->section->out_section == out->section) {
        done = copy_links(input, output, in, out, i, &reported);
        break;
      }
    }
    // A message printed for this header fails the copy: looking further
    // would only print more for the same header.
    if (reported) return false;
    for (uint32_t j = 1; j < itd->section_count && !done && !reported; ++j) {
      elf_section_header *in = itd->section_headers[j];
      if (in == nullptr) continue;
      if (out->sh_type != SHT_NOBITS && in->sh_type != out->sh_type) continue;
      if (((in->sh_flags ^ out->sh_flags) & ~uint64_t{SHF_INFO_LINK}) != 0) continue;
      if (in->sh_addralign != out->sh_addralign || in->sh_entsize != out->sh_entsize ||
          in->sh_size != out->sh_size || in->sh_addr != out->sh_addr)
        continue;
      if (in->sh_link == out->sh_link && in->sh_info == out->sh_info) continue;
      done = copy_links(input, output, in, out, i, &reported);
    }
    if (reported) return false;
    const elf_backend_data *bed = backend(output);
    if (!done && out->sh_type >= SHT_LOOS && bed->copy_special_links != nullptr)
      bed->copy_special_links(input, output, nullptr, out);
  }
  return true;
}

