// ELF output: the file header's fixed fields, section numbering with the
// links between sections, and the symbol table (locals first) with its
// string table.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// Must hold before as_elf is used on a symbol, since only then is there an ELF symbol around the
// generic one.
bool is_elf_symbol(const vexa_symbol *symbol) {
  return symbol->owner != nullptr && vexa_is_elf(symbol->owner) &&
         symbol->owner->format_data != nullptr;
}

const vexa_elf_symbol *as_elf(const vexa_symbol *symbol) {
  return reinterpret_cast<const vexa_elf_symbol *>(symbol);
}

// A copy of a relocatable file with relocations gets a table even with no symbols, because its
// relocation headers must link to one. During a link, only the symbol count decides.
bool symbol_table_wanted(vexa *h, vexa_link_info *info) {
  return h->num_symbols != 0 ||
         (info == nullptr && (h->file_flags & (EXEC_P | DYNAMIC | HAS_RELOC)) == HAS_RELOC);
}

// Usable once number_sections has handed out the indexes. The result 0 is the null section's index
// and stands for "not there".
uint32_t named_index(vexa *h, const char *name) {
  vexa_section *s = vexa_find_section_named(h, name);
  if (s == nullptr || s->format_section_data == nullptr) return 0;
  return static_cast<uint32_t>(secdata(s)->this_index);
}

// A name of all ones means the section has none, so there is no reference to take.
void retain_name(elf_strtab *table, uint32_t name) {
  if (name != ~0u) _vexa_elf_strtab_retain(table, name);
}

// C: numbering and links.
bool number_sections(vexa *h, vexa_link_info *info) {
  // Numbering comes first and links second, because a link may point forward to a section later in
  // the list. For a group, .text with a RELA section, and .data, the indexes are 1, 2, 3 and 4;
  // then come .symtab 5, .strtab 6 and .shstrtab 7, and e_shnum is 8.
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  const elf_backend_data *bed = backend(h);
  elf_strtab *names = od->shstrtab;

  // References are dropped and taken again below for the headers that receive an index, so the
  // names of sections left out do not reach the table.
  _vexa_elf_strtab_clear_refs(names);

  // Index 0 belongs to the null header.
  uint64_t next = 1;
  // 2. Group sections first (the linker may resolve groups: no such
  // setting is recorded yet, so groups are always kept). The same walk leaves
  // out the sections no output holds: a group the linker made, and an
  // address-significance table of a copy that writes no symbol table (every
  // symbol it named is gone).
  {
    // Decided before the walk, which may clear HAS_RELOC and so change the answer.
    const bool symbols_written = symbol_table_wanted(h, info);
    uint64_t relocs = 0;
    vexa_section **link = &h->first_section;
    vexa_section *previous = nullptr;
    while (*link != nullptr) {
      vexa_section *s = *link;
      relocs += s->num_relocs;
      const bool group = secdata(s)->this_hdr.sh_type == SHT_GROUP;
      if ((group && (s->flags & LINKER_MADE) != 0) ||
          (!symbols_written && held_address_significance(&secdata(s)->this_hdr, info))) {
        *link = s->next_section;
        // `link` is not moved after an unlink, so it already refers to the successor, and
        // `previous` still names the last section kept. Dropping the last section moves the list's
        // end back instead.
        if (s->next_section != nullptr)
          s->next_section->prev_section = previous;
        else
          h->last_section = previous;
        --h->num_sections;
        continue;
      }
      // ELF wants a group's header ahead of those of its members, hence a walk of its own before
      // the other sections.
      if (group) {
        secdata(s)->this_index = static_cast<int32_t>(next++);
        // The group keeps its name too; without the reference the name
        // would vanish from the laid-out table.
        retain_name(names, secdata(s)->this_hdr.sh_name);
      }
      previous = s;
      link = &s->next_section;
    }
    // The flag is brought in line with the relocations counted, and the later question whether a
    // symbol table is wanted relies on it.
    if (relocs == 0) h->file_flags &= ~HAS_RELOC;
  }

  // 3. Every other section, each followed by its REL and RELA sections.
  section_lookahead numbering_ahead(h->first_section);
  od->rela_sections = 0;
  od->sections_numbered = true;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    numbering_ahead.step();
    elf_section_data *d = secdata(s);
    if (d->this_hdr.sh_type == SHT_RELA && d->this_hdr.section == s) ++od->rela_sections;
    if (d->this_hdr.sh_type != SHT_GROUP) {
      // Groups already have their index from the first walk, but their relocation headers, if
      // present, are still numbered below.
      d->this_index = static_cast<int32_t>(next++);
      retain_name(names, d->this_hdr.sh_name);
    }
    if (d->rel.hdr != nullptr) {
      d->rel.out_index = static_cast<uint32_t>(next++);
      retain_name(names, d->rel.hdr->sh_name);
    } else {
      // Zero marks the absence of such a header and clears an index left from earlier.
      d->rel.out_index = 0;
    }
    if (d->rela.hdr != nullptr) {
      d->rela.out_index = static_cast<uint32_t>(next++);
      retain_name(names, d->rela.hdr->sh_name);
    } else {
      d->rela.out_index = 0;
    }
  }

  // 4. Symbol tables.
  bool need_symtab = symbol_table_wanted(h, info);
  elf_symtab_shndx_entry *shndx = nullptr;
  if (need_symtab) {
    td->symtab_index = static_cast<uint32_t>(next++);
    retain_name(names, td->symtab_hdr.sh_name);
    // A symbol record has 16 bits for its section, and ELF reserves the values from 0xff00 up.
    // With `next` at 0xfefe, .strtab takes 0xfefe and .shstrtab 0xfeff, which still fits. Beyond
    // that, a further section holds the full indexes.
    if (next > 0xfefe) {
      VEXA_ASSERT(td->symtab_shndx_list == nullptr);
      shndx = static_cast<elf_symtab_shndx_entry *>(
          vexa_pool_zalloc(h, sizeof(elf_symtab_shndx_entry)));
      if (shndx == nullptr) return false;
      shndx->ndx = static_cast<uint32_t>(next++);
      uint64_t name = _vexa_elf_strtab_intern(names, ".symtab_shndx", false);
      if (name == ELF_STRTAB_FAILED) return false;
      shndx->hdr.sh_name = static_cast<uint32_t>(name);
      shndx->hdr.sh_type = SHT_SYMTAB_SHNDX;
      shndx->next = td->symtab_shndx_list;
      td->symtab_shndx_list = shndx;
    }
    od->strtab_section = static_cast<uint32_t>(next++);
    retain_name(names, td->strtab_hdr.sh_name);
  } else {
    td->symtab_index = 0;
    od->strtab_section = 0;
  }

  // 5. The section-name table.
  od->shstrtab_section = static_cast<uint32_t>(next++);
  retain_name(names, td->shstrtab_hdr.sh_name);
  td->header.e_shstrndx = od->shstrtab_section;

  // 6. The count.
  if (next >= ELF_INDEX_LORESERVE) {
    _vexa_report_error("%pB: too many sections: %u", h, static_cast<unsigned>(next));
    return false;
  }
  td->header.e_shnum = static_cast<uint32_t>(next);
  td->section_count = static_cast<uint32_t>(next);

  // 7. The header array.
  auto **headers = static_cast<elf_section_header **>(
      vexa_pool_zalloc(h, next * sizeof(elf_section_header *)));
  if (headers == nullptr) return false;
  headers[0] =
      static_cast<elf_section_header *>(vexa_pool_zalloc(h, sizeof(elf_section_header)));
  // The array reaches td only after both allocations have succeeded; until then it is given back
  // to the pool here.
  if (headers[0] == nullptr) {
    vexa_pool_release(h, headers);
    return false;
  }
  td->section_headers = headers;
  // The slots point at the headers themselves, not at copies, so sizes and contents filled in
  // later show through the array.
  headers[od->shstrtab_section] = &td->shstrtab_hdr;
  if (need_symtab) {
    headers[td->symtab_index] = &td->symtab_hdr;
    if (shndx != nullptr) {
      headers[shndx->ndx] = &shndx->hdr;
      shndx->hdr.sh_link = td->symtab_index;
    }
    headers[od->strtab_section] = &td->strtab_hdr;
    td->symtab_hdr.sh_link = od->strtab_section;
  }

  // 8-10. Each section's headers and links.
  vexa_section *dynsym = vexa_find_section_named(h, ".dynsym");
  // Both lookups give 0 when the section is missing, and the switch below then leaves sh_link as
  // it is.
  uint32_t dynsym_index = dynsym != nullptr ? named_index(h, ".dynsym") : 0;
  uint32_t dynstr_index = named_index(h, ".dynstr");
  section_lookahead links_ahead(h->first_section);
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    links_ahead.step();
    elf_section_data *d = secdata(s);
    elf_section_header *hdr = &d->this_hdr;
    headers[d->this_index] = hdr;
    if (d->rel.hdr != nullptr) {
      headers[d->rel.out_index] = d->rel.hdr;
      // A relocation header names its symbol table in sh_link and the section it applies to in
      // sh_info; SHF_INFO_LINK says that sh_info holds a section index.
      d->rel.hdr->sh_link = td->symtab_index;
      d->rel.hdr->sh_info = static_cast<uint32_t>(d->this_index);
      d->rel.hdr->sh_flags |= SHF_INFO_LINK;
    }
    if (d->rela.hdr != nullptr) {
      headers[d->rela.out_index] = d->rela.hdr;
      d->rela.hdr->sh_link = td->symtab_index;
      d->rela.hdr->sh_info = static_cast<uint32_t>(d->this_index);
      d->rela.hdr->sh_flags |= SHF_INFO_LINK;
    }

    // The link was recorded against an input section and has to become the index of the output
    // section that now holds it. Without a recorded target the backend may warn, and the output
    // goes on with sh_link unchanged.
    if ((hdr->sh_flags & SHF_LINK_ORDER) != 0) {
      vexa_section *target = d->linked_to;
      if (target == nullptr) {
        if (bed->link_order_error != nullptr)
          bed->link_order_error("%pB: warning: sh_link not set for section `%pA'", h, s);
      } else {
        vexa_section *out = nullptr;
        // In a link, a discarded section shows as one sent to the absolute section. Its kept twin
        // then stands in for it, and without a twin the link fails, since sh_link would have
        // nothing to name.
        if (info != nullptr) {
          if (target->out_section != nullptr && vexa_is_abs_section(target->out_section) &&
              !vexa_is_abs_section(target) && target->info_kind != SECTION_INFO_MERGE &&
              target->info_kind != SECTION_INFO_JUST_SYMS) {
            _vexa_report_error(
                "%pB: sh_link of section `%pA' points to discarded section `%pA' of `%pB'",
                h, s, target, target->owner);
            if (target->kept_twin == nullptr) {
              vexa_set_error(VEXA_E_BAD_VALUE);
              return false;
            }
            target = target->kept_twin;
          }
          out = target->out_section;
          VEXA_ASSERT(out != nullptr);
        } else {
          // In a copy, a section that was removed has no output section, and there is no twin to
          // fall back on.
          out = target->out_section;
          if (out == nullptr) {
            _vexa_report_error(
                "%pB: sh_link of section `%pA' points to removed section `%pA' of `%pB'", h, s,
                target, target->owner);
            vexa_set_error(VEXA_E_BAD_VALUE);
            return false;
          }
        }
        // This relies on the output section having been numbered by the walk above.
        if (out != nullptr) hdr->sh_link = vexa_elf_index_of_section(h, out);
      }
    }

    switch (hdr->sh_type) {
      case SHT_REL:
      case SHT_RELA: {
        // These are relocation sections that stand in the section list themselves, unlike the
        // headers attached to a section above. If there is a .dynsym, their symbols come from it.
        if (dynsym_index != 0) hdr->sh_link = dynsym_index;
        const char *prefix = hdr->sh_type == SHT_REL ? ".rel" : ".rela";
        size_t plen = std::strlen(prefix);
        // The part after the prefix names the section the relocations apply to: ".rela.plt" leaves
        // ".plt". The owner's backend turns that name into a section, whose index goes into
        // sh_info.
        if (std::strncmp(s->name, prefix, plen) == 0 && s->owner != nullptr &&
            vexa_is_elf(s->owner)) {
          const elf_backend_data *obed = backend(s->owner);
          if (obed->plt_got_reloc_section != nullptr) {
            vexa_section *target = obed->plt_got_reloc_section(s->owner, s->name + plen);
            if (target != nullptr && target->format_section_data != nullptr) {
              hdr->sh_info = static_cast<uint32_t>(secdata(target)->this_index);
              hdr->sh_flags |= SHF_INFO_LINK;
            }
          }
        }
        break;
      }
      case SHT_STRTAB: {
        size_t length = std::strlen(s->name);
        // The shortest match is ".stabstr", with 8 characters. Cutting off "str" gives the name of
        // the table that uses these strings, so the link is set on that other section and not on
        // this one.
        if (length >= 8 && std::strncmp(s->name, ".stab", 5) == 0 &&
            std::strcmp(s->name + length - 3, "str") == 0) {
          std::string stab(s->name, length - 3);
          vexa_section *t = vexa_find_section_named(h, stab.c_str());
          if (t != nullptr && t->format_section_data != nullptr) {
            secdata(t)->this_hdr.sh_link = static_cast<uint32_t>(d->this_index);
            secdata(t)->this_hdr.sh_entsize = 12;
          }
        }
        break;
      }
      case SHT_DYNAMIC:
      case SHT_DYNSYM:
      case SHT_GNU_verdef:
      case SHT_GNU_verneed:
        if (dynstr_index != 0) hdr->sh_link = dynstr_index;
        break;
      case SHT_GNU_LIBLIST: {
        // A loaded library list has its names in .dynstr, while one that is not loaded uses
        // .gnu.libstr.
        uint32_t link = (hdr->sh_flags & SHF_ALLOC) != 0 ? dynstr_index
                                                         : named_index(h, ".gnu.libstr");
        if (link != 0) hdr->sh_link = link;
        break;
      }
      case SHT_HASH:
      case SHT_GNU_HASH:
      case SHT_GNU_versym:
        if (dynsym_index != 0) hdr->sh_link = dynsym_index;
        break;
      case SHT_GROUP:
        hdr->sh_link = td->symtab_index;
        break;
      case SHT_ADDRESS_SIGNIFICANCE:
        // Other sections of this type keep the sh_link they came with.
        if (held_address_significance(hdr, info)) hdr->sh_link = td->symtab_index;
        break;
      default:
        break;
    }
  }
  return true;
}

// E: locals first.
bool map_symbols(vexa *h, uint32_t *local_count) {
  // Rebuilds the output's symbol array with locals before globals, as ELF requires, and writes
  // each symbol's table number into the symbol. It also adds the sections' own symbols where the
  // caller supplied none.
  elf_output_data *od = tdata(h)->output;
  // The lookup is sized by the highest list_index and not by the number of sections, since
  // sections unlinked during numbering may leave gaps.
  uint32_t max_index = 0;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section)
    if (s->list_index + 1 > max_index) max_index = s->list_index + 1;
  auto **sect_syms =
      static_cast<vexa_symbol **>(vexa_pool_zalloc(h, (uint64_t{max_index} + 1) * sizeof(void *)));
  if (sect_syms == nullptr) return false;
  od->section_syms = sect_syms;
  od->num_section_syms = static_cast<int32_t>(max_index);

  vexa_symbol **syms = h->out_symbols;
  uint32_t count = syms != nullptr ? h->num_symbols : 0;
  for (uint32_t i = 0; i < count; ++i) {
    vexa_symbol *sym = syms[i];
    // A section symbol stands for its section's start, so one with an offset cannot fill the slot.
    if ((sym->flags & SYM_SECTION) == 0 || sym->value != 0 || sym->section == nullptr) continue;
    vexa_section *sec = sym->section;
    if (sec->owner == h) {
      // Of several symbols for the same section, the last one stays in the slot.
      if (sec->list_index < max_index) sect_syms[sec->list_index] = sym;
    } else if (sec->out_section != nullptr && sec->out_section->owner == h &&
               sec->offset_in_output == 0 && !vexa_is_abs_section(sec)) {
      // An input section's symbol can stand for the output section only if the input was placed at
      // offset 0. At offset 0x40 it would name a different address.
      if (sec->out_section->list_index < max_index)
        sect_syms[sec->out_section->list_index] = sym;
    }
  }

  // Classify.
  std::vector<unsigned char> kind(count, 0);  // 0 dropped, 1 local, 2 global
  uint32_t locals = 0, globals = 0;
  for (uint32_t i = 0; i < count; ++i) {
    vexa_symbol *sym = syms[i];
    // Globals are picked out first, so a global section symbol is not put to the test for
    // dropping.
    if (vexa_elf_symbol_is_global(h, sym)) {
      kind[i] = 2;
      ++globals;
    } else if ((sym->flags & SYM_SECTION) != 0 && vexa_elf_section_symbol_dropped(h, sym)) {
      kind[i] = 0;
    } else {
      kind[i] = 1;
      ++locals;
    }
  }
  std::vector<vexa_section *> missing;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    // No usable symbol was supplied for this section, so its own is added. It is counted now
    // because the number of locals must be final before the first global is placed.
    if (s->list_index < max_index && sect_syms[s->list_index] == nullptr &&
        s->own_symbol != nullptr) {
      missing.push_back(s);
      if (vexa_elf_symbol_is_global(h, s->own_symbol))
        ++globals;
      else
        ++locals;
    }
  }

  uint64_t total = uint64_t{locals} + globals;
  // The extra slot stays null and ends the array.
  auto **out = static_cast<vexa_symbol **>(vexa_pool_zalloc(h, (total + 1) * sizeof(void *)));
  if (out == nullptr) return false;
  // Locals fill the array from 0 and globals from `locals`, in two runs that keep their incoming
  // order. With three locals and two globals, the numbers are 1 to 3 and 4 to 5.
  uint32_t next_local = 0, next_global = locals;
  auto place = [&](vexa_symbol *sym, bool global) {
    uint32_t pos = global ? next_global++ : next_local++;
    out[pos] = sym;
    // The number is one more than the position because entry 0 of the table is the null symbol. It
    // also leaves 0 free to mean "not written".
    sym->user_data.word = pos + 1;
  };
  for (uint32_t i = 0; i < count; ++i)
    if (kind[i] != 0) place(syms[i], kind[i] == 2);
  for (vexa_section *s : missing) {
    place(s->own_symbol, vexa_elf_symbol_is_global(h, s->own_symbol));
    // Noted so that vexa_elf_output_symbol_number can reach the number through the section.
    sect_syms[s->list_index] = s->own_symbol;
  }
  // The caller's array is replaced, not changed, but the numbers are stored in the shared symbols.
  h->out_symbols = out;
  h->num_symbols = static_cast<uint32_t>(total);
  *local_count = locals;
  return true;
}

// Translates the section index a symbol was read with into one for this output. The first group
// are placeholders for tables whose index is known only after numbering.
uint32_t map_kept_index(vexa *h, uint32_t index) {
  elf_file_data *td = tdata(h);
  switch (index) {
    case ELF_INDEX_MAP_SYMTAB: return td->symtab_index;
    case ELF_INDEX_MAP_DYNSYMTAB: return td->dynsymtab_index;
    case ELF_INDEX_MAP_STRTAB: return td->output->strtab_section;
    case ELF_INDEX_MAP_SHSTRTAB: return td->output->shstrtab_section;
    case ELF_INDEX_MAP_SHNDX:
      return td->symtab_shndx_list != nullptr ? td->symtab_shndx_list->ndx : index;
    default: break;
  }
  // Reserved values below the placeholders are passed on unchanged.
  if (index >= ELF_INDEX_LORESERVE && index < ELF_INDEX_MAP_SYMTAB) return index;
  if (index == ELF_INDEX_ABS || index == ELF_INDEX_COMMON || index == ELF_INDEX_XINDEX)
    return ELF_INDEX_ABS;
  if (index >= ELF_INDEX_LORESERVE) {
    _vexa_report_error("%pB: Unable to handle section index %x in ELF symbol.  Using ABS instead.",
                       h, index);
    return ELF_INDEX_ABS;
  }
  return index;
}

// One symbol's fields before they are converted to the file's form. `name` is the number of a
// string in the table, not its offset, and is all ones if there is no name.
struct staging_record {
  uint64_t value;
  uint64_t size;
  uint32_t name;
  unsigned char info;
  unsigned char other;
  unsigned char target;
  uint32_t section;
};

// From this many symbols on, the names' lookup is sized for all of them at
// once (below it, the growth is a few small steps).
constexpr uint32_t kReserveNamesFrom = 4096;

// F: the table itself.
bool write_symbols(vexa *h, uint32_t locals, elf_strtab **strings_out) {
  // Needs the array in the order map_symbols gave it, and `locals` from the same call. On success
  // the caller owns the string table; on failure it is destroyed here. The record buffers belong
  // to the output's pool.
  elf_file_data *td = tdata(h);
  const elf_backend_data *bed = backend(h);
  // Symbol values are offsets into a section in a relocatable file and addresses otherwise.
  const bool relocatable = (h->file_flags & (EXEC_P | DYNAMIC)) == 0;
  elf_strtab *strings = _vexa_elf_strtab_create();
  if (strings == nullptr) return false;
  const uint32_t count = h->num_symbols;
  const uint64_t symsize = bed->s->sizeof_sym;

  elf_section_header *sh = &td->symtab_hdr;
  sh->sh_type = SHT_SYMTAB;
  sh->sh_entsize = symsize;
  // One record more than there are symbols, for the null entry: five symbols of 24 bytes take 144.
  sh->sh_size = (uint64_t{count} + 1) * symsize;
  // This is the number of the first symbol that is not local; with three locals it is 4.
  sh->sh_info = locals + 1;
  sh->sh_addralign = uint64_t{1} << bed->s->log2_file_align;

  // Each record is written as soon as it is made, its name field last, once
  // the layout has given the names their offsets: only the names' numbers
  // wait for that, four bytes a symbol (a record of every symbol held until
  // then was ten times that, in fresh memory).
  std::vector<uint32_t> names(uint64_t{count} + 1, ~0u);
  // A table of many names would otherwise grow its lookup through every
  // size on the way, each step rehashing it and leaving the old buckets.
  if (count >= kReserveNamesFrom) _vexa_elf_strtab_reserve(strings, count);
  auto *buffer = static_cast<unsigned char *>(vexa_pool_zalloc(h, sh->sh_size));
  if (buffer == nullptr) {
    _vexa_elf_strtab_destroy(strings);
    return false;
  }
  sh->contents = buffer;
  elf_symtab_shndx_entry *shndx = td->symtab_shndx_list;
  unsigned char *ext_words = nullptr;
  // Present when numbering ran past the 16-bit range. The words run parallel to the symbol
  // records, so word i belongs to symbol i and the null symbol has one too.
  if (shndx != nullptr && shndx->hdr.sh_name != 0) {
    uint64_t bytes = 4 * (uint64_t{count} + 1);
    ext_words = static_cast<unsigned char *>(vexa_pool_zalloc(h, bytes));
    if (ext_words == nullptr) {
      _vexa_elf_strtab_destroy(strings);
      return false;
    }
    shndx->hdr.contents = ext_words;
    shndx->hdr.sh_type = SHT_SYMTAB_SHNDX;
    shndx->hdr.sh_size = bytes;
    shndx->hdr.sh_addralign = 4;
    shndx->hdr.sh_entsize = 4;
  }

  const bool name_local_sections =
      bed->local_section_symbol_names != nullptr && bed->local_section_symbol_names(h);
  // The symbols and their names lie all over memory: both are asked for a
  // few rounds ahead, so that their reads overlap.
  constexpr uint32_t kAhead = 8;
  for (uint32_t i = 1; i <= count; ++i) {
    // The symbol is asked for 16 rounds ahead and its name 8 rounds ahead, because the name's
    // address has to be read from the symbol first. The bounds keep both within the array.
    if (i + 2 * kAhead <= count) __builtin_prefetch(h->out_symbols[i - 1 + 2 * kAhead]);
    if (i + kAhead <= count && h->out_symbols[i - 1 + kAhead]->name != nullptr)
      __builtin_prefetch(h->out_symbols[i - 1 + kAhead]->name);
    vexa_symbol *sym = h->out_symbols[i - 1];
    staging_record r{};
    bool section_sym = (sym->flags & SYM_SECTION) != 0;
    // Name.
    // A local section symbol is named by its section's header; one without a
    // section (undefined) keeps its own name, as nothing else could name it.
    bool named_by_section = !vexa_elf_symbol_is_carried_local_undefined(h, sym);
    if (section_sym && (sym->flags & SYM_GLOBAL) == 0 && !name_local_sections && named_by_section) {
      r.name = ~0u;
    } else if (sym->name == nullptr || sym->name[0] == '\0') {
      // Without a name the field stays 0, the offset of the empty string in an ELF string table.
      r.name = ~0u;
    } else {
      uint64_t index = _vexa_elf_strtab_intern(strings, sym->name, false);
      if (index == ELF_STRTAB_FAILED) {
        _vexa_elf_strtab_destroy(strings);
        return false;
      }
      r.name = static_cast<uint32_t>(index);
    }
    // Value and section.
    vexa_section *sec = sym->section;
    bool common = sec != nullptr && (sec->flags & COMMON_SYMBOLS) != 0;
    uint32_t shndx_value;
    // A section symbol is handled as an ordinary address even if its section holds common symbols.
    if (section_sym || !common) {
      uint64_t value = sym->value;
      // An input section is swapped for its output section once its offset is added, so the
      // address and index below are the output's.
      if (sec != nullptr && sec->out_section != nullptr) {
        value += sec->offset_in_output;
        sec = sec->out_section;
      }
      // A value of 0x10 in an input placed at 0x200 becomes 0x210 in a relocatable file. In an
      // executable whose section lies at 0x401000 it becomes 0x401210.
      if (!relocatable && sec != nullptr) value += sec->address;
      r.value = value;
      r.size = is_elf_symbol(sym) ? as_elf(sym)->internal.st_size : 0;
      // An absolute symbol may have been read with a special index that the generic section cannot
      // express, so the remembered index is used instead.
      if (sec != nullptr && vexa_is_abs_section(sec) && is_elf_symbol(sym) &&
          as_elf(sym)->internal.st_shndx != 0) {
        shndx_value = map_kept_index(h, as_elf(sym)->internal.st_shndx);
      } else {
        shndx_value = sec != nullptr ? vexa_elf_index_of_section(h, sec) : 0;
        // The section may belong to another file, in which case an output section of the same name
        // takes its place. If there is none either, the symbol cannot be written.
        if (shndx_value == ELF_INDEX_BAD && sec != nullptr) {
          vexa_section *same = vexa_find_section_named(h, sec->name);
          if (same != nullptr) shndx_value = vexa_elf_index_of_section(h, same);
          if (shndx_value == ELF_INDEX_BAD) {
            _vexa_report_error(
                "unable to find equivalent output section for symbol '%s' from section '%s'",
                sym->name != nullptr ? sym->name : "<Local sym>", sec->name);
            vexa_set_error(VEXA_E_INVALID_OPERATION);
            _vexa_elf_strtab_destroy(strings);
            return false;
          }
        }
      }
    } else {
      // An unallocated common symbol keeps its size in `value`, while ELF wants the size in
      // st_size and the alignment in st_value.
      r.size = sym->value;
      uint64_t align = is_elf_symbol(sym) ? as_elf(sym)->internal.st_value : 0;
      // With no recorded alignment, the size is rounded up to a power of two and capped at 16:
      // size 5 gives 8, size 24 gives 16, and size 0 gives 1.
      if (align == 0) {
        if (sym->value >= 16) {
          align = 16;
        } else {
          align = 1;
          while (align < sym->value) align <<= 1;
        }
      }
      r.value = align;
      shndx_value = vexa_elf_index_of_section(h, sec);
    }
    r.section = shndx_value;
    // Type.
    unsigned type;
    // The first matching flag wins, so a thread-local object is STT_TLS and not STT_OBJECT.
    if ((sym->flags & SYM_THREAD_LOCAL) != 0)
      type = STT_TLS;
    else if ((sym->flags & SYM_INDIRECT_FUNCTION) != 0)
      type = STT_GNU_IFUNC;
    else if ((sym->flags & SYM_FUNCTION) != 0)
      type = STT_FUNC;
    else if ((sym->flags & SYM_DATA_OBJECT) != 0)
      type = STT_OBJECT;
    else if ((sym->flags & SYM_RELOC_EXPR) != 0)
      type = STT_RELC;
    else if ((sym->flags & SYM_SIGNED_RELOC_EXPR) != 0)
      type = STT_SRELC;
    else
      type = STT_NOTYPE;
    // A symbol in a thread-local section is thread-local even if its own flags do not say so.
    if (sym->section != nullptr && (sym->section->flags & THREAD_LOCAL) != 0) type = STT_TLS;
    if (is_elf_symbol(sym) && bed->output_symbol_type != nullptr) {
      // The backend gets a copy, so it can choose the type without changing the symbol.
      elf_sym_entry copy = as_elf(sym)->internal;
      type = static_cast<unsigned>(bed->output_symbol_type(&copy, static_cast<int>(type)));
    }
    // Info.
    unsigned bind;
    if (section_sym) {
      // The binding has to agree with the side of sh_info on which map_symbols placed the symbol,
      // as a reader takes the entries before sh_info for locals.
      bind = vexa_elf_symbol_is_global(h, sym) ? STB_GLOBAL : STB_LOCAL;
      type = STT_SECTION;
    } else if (common) {
      // The type depends on the file's setting if one was given, and on the symbol's own flag
      // otherwise. A thread-local common symbol keeps STT_TLS.
      bind = STB_GLOBAL;
      if (type != STT_TLS) {
        bool common_type;
        if ((h->file_flags & FILE_ELF_COMMON) != 0)
          common_type = (h->file_flags & FILE_ELF_COMMON_TYPE) != 0;
        else
          common_type = (sym->flags & SYM_ELF_COMMON) != 0;
        type = common_type ? STT_COMMON : STT_OBJECT;
      }
    } else if (sym->section != nullptr && vexa_is_und_section(sym->section) &&
               !vexa_elf_symbol_is_carried_local_undefined(h, sym)) {
      // A local undefined symbol (a file name without a section, say) stays
      // local below: made global, it would become a reference to resolve.
      bind = (sym->flags & SYM_WEAK) != 0 ? STB_WEAK : STB_GLOBAL;
    } else if ((sym->flags & SYM_FILE_NAME) != 0) {
      bind = STB_LOCAL;
      type = STT_FILE;
    } else if ((sym->flags & SYM_LOCAL) != 0) {
      // The order of these tests settles mixed flags: local comes before unique, unique before
      // weak and weak before global. A symbol with no binding flag ends up local.
      bind = STB_LOCAL;
    } else if ((sym->flags & SYM_UNIQUE) != 0) {
      bind = STB_GNU_UNIQUE;
    } else if ((sym->flags & SYM_WEAK) != 0) {
      bind = STB_WEAK;
    } else if ((sym->flags & SYM_GLOBAL) != 0) {
      bind = STB_GLOBAL;
    } else {
      bind = STB_LOCAL;
    }
    if (type == STT_GNU_IFUNC) td->ifunc_seen = 1;
    if (bind == STB_GNU_UNIQUE) td->unique_seen = 1;
    // The binding goes in the upper four bits and the type in the lower four, so a global function
    // (1 and 2) gives 0x12.
    r.info = static_cast<unsigned char>((bind << 4) | (type & 0xf));
    if (is_elf_symbol(sym)) {
      r.other = as_elf(sym)->internal.st_other;
      r.target = as_elf(sym)->internal.st_target_internal;
    }
    names[i] = r.name;
    // The external record, its name still 0 (the buffer is zeroed, and the
    // null symbol at 0 stays all zeros).
    elf_sym_entry entry{};
    entry.st_value = r.value;
    entry.st_size = r.size;
    entry.st_info = r.info;
    entry.st_other = r.other;
    entry.st_target_internal = r.target;
    entry.st_shndx = r.section;
    // The full section index is passed along with the place for its extension word, which is null
    // when the output has no such table.
    bed->s->symbol_to_external(h, &entry, buffer + uint64_t{i} * symsize,
                               ext_words != nullptr ? ext_words + 4 * uint64_t{i} : nullptr);
  }

  // 7. Final names: the name is the first field of a symbol record in
  // either class.
  _vexa_elf_strtab_layout(strings);
  // Offsets exist only after the layout, so this second pass patches the first four bytes of each
  // named record.
  for (uint32_t i = 1; i <= count; ++i) {
    if (names[i] == ~0u) continue;
    hput32(h, _vexa_elf_strtab_final_offset(strings, names[i]), buffer + uint64_t{i} * symsize);
  }

  // 8. The string table header.
  elf_section_header *st = &td->strtab_hdr;
  st->sh_size = _vexa_elf_strtab_total_size(strings);
  st->sh_type = SHT_STRTAB;
  st->sh_flags = bed->strtab_section_flags;
  st->sh_addr = 0;
  st->sh_entsize = 0;
  st->sh_link = 0;
  st->sh_info = 0;
  st->sh_addralign = 1;
  *strings_out = strings;
  return true;
}

}  // namespace

// Runs before the sections are numbered, because it creates the section-name table and enters the
// names that number_sections later retains. A table that already exists is reused.
bool vexa_elf_fill_file_header(vexa *h, vexa_link_info *) {
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  const elf_backend_data *bed = backend(h);
  if (od->shstrtab == nullptr) {
    od->shstrtab = _vexa_elf_strtab_create();
    if (od->shstrtab == nullptr) return false;
  }
  elf_file_header *eh = &td->header;
  eh->e_ident[EI_MAG0] = 0x7f;
  eh->e_ident[EI_MAG1] = 'E';
  eh->e_ident[EI_MAG2] = 'L';
  eh->e_ident[EI_MAG3] = 'F';
  eh->e_ident[EI_CLASS] = bed->s->ident_class;
  eh->e_ident[EI_DATA] = h->target->data_endian == VEXA_ENDIAN_BIG ? 2 : 1;
  eh->e_ident[EI_VERSION] = bed->s->ident_version;
  // DYNAMIC is tested first, so a file that is both dynamic and executable, such as a
  // position-independent program, becomes ET_DYN.
  if ((h->file_flags & DYNAMIC) != 0)
    eh->e_type = ET_DYN;
  else if ((h->file_flags & EXEC_P) != 0)
    eh->e_type = ET_EXEC;
  else if (h->format == VEXA_FORMAT_CORE)
    eh->e_type = ET_CORE;
  else
    eh->e_type = ET_REL;
  // An unknown architecture is written as machine 0.
  eh->e_machine = h->arch != nullptr && h->arch->arch_code != 0 ? bed->e_machine_value : 0;
  eh->e_version = bed->s->ident_version;
  eh->e_entry = h->entry_address;
  eh->e_ehsize = bed->s->sizeof_file_header;
  eh->e_shentsize = bed->s->sizeof_section_header;
  eh->e_phoff = 0;
  eh->e_phentsize = 0;
  eh->e_phnum = 0;

  uint64_t a = _vexa_elf_strtab_intern(od->shstrtab, ".symtab", false);
  uint64_t b = _vexa_elf_strtab_intern(od->shstrtab, ".strtab", false);
  uint64_t c = _vexa_elf_strtab_intern(od->shstrtab, ".shstrtab", false);
  if (a == ELF_STRTAB_FAILED || b == ELF_STRTAB_FAILED || c == ELF_STRTAB_FAILED) return false;
  // sh_name holds the string's number in the table at this stage, not yet its offset.
  td->symtab_hdr.sh_name = static_cast<uint32_t>(a);
  td->strtab_hdr.sh_name = static_cast<uint32_t>(b);
  td->shstrtab_hdr.sh_name = static_cast<uint32_t>(c);
  return true;
}

// A section of this output that has been numbered answers at once. The others are either special
// sections with a reserved index or ones the backend knows. A failure gives ELF_INDEX_BAD and sets
// the error.
uint32_t vexa_elf_index_of_section(vexa *h, vexa_section *section) {
  if (section->format_section_data != nullptr && section->owner == h &&
      secdata(section)->this_index != 0)
    return static_cast<uint32_t>(secdata(section)->this_index);
  const elf_backend_data *bed = backend(h);
  uint32_t index;
  if (vexa_is_abs_section(section) || vexa_is_com_section(section) ||
      vexa_is_und_section(section) || (section->flags & COMMON_SYMBOLS) != 0) {
    if (vexa_is_abs_section(section))
      index = ELF_INDEX_ABS;
    else if ((section->flags & COMMON_SYMBOLS) != 0)
      index = ELF_INDEX_COMMON;
    else
      index = 0;
    // The backend may replace the generic index here, but its return value is not needed, since a
    // valid one is already there.
    if (bed->special_section_index != nullptr) bed->special_section_index(h, section, &index);
    return index;
  }
  index = ELF_INDEX_BAD;
  // For an ordinary section there is no generic answer, so the index counts only if the backend
  // reports success.
  if (bed->special_section_index != nullptr && bed->special_section_index(h, section, &index))
    return index;
  vexa_set_error(VEXA_E_NONREPRESENTABLE);
  return ELF_INDEX_BAD;
}

// Returns 0 for a symbol that has no entry in the table. A number found through the section is
// stored in the symbol, so the search is not repeated.
uint64_t vexa_elf_output_symbol_number(vexa *h, vexa_symbol *sym) {
  elf_output_data *od = tdata(h)->output;
  // A section symbol the output did not write itself is its output section's own.
  if (sym->user_data.word == 0 && (sym->flags & SYM_SECTION) != 0 && sym->section != nullptr) {
    vexa_section *sec = sym->section;
    // A symbol of an input section is answered with the symbol of the output section it went into.
    if (sec->owner != h && sec->out_section != nullptr) sec = sec->out_section;
    if (sec->owner == h && od != nullptr && od->section_syms != nullptr &&
        sec->list_index < static_cast<uint32_t>(od->num_section_syms) &&
        od->section_syms[sec->list_index] != nullptr)
      sym->user_data.word = od->section_syms[sec->list_index]->user_data.word;
  }
  return sym->user_data.word;
}

// Like the function above, but for callers that cannot do without the symbol: a missing one is
// reported and gives -1.
int vexa_elf_output_symbol_index(vexa *h, vexa_symbol **symbol_ref) {
  vexa_symbol *sym = *symbol_ref;
  // The call has stored the number in the symbol, so it can be read from there.
  if (vexa_elf_output_symbol_number(h, sym) != 0) return static_cast<int>(sym->user_data.word);
  _vexa_report_error("%pB: symbol `%s' required but not present", h,
                     sym->name != nullptr ? sym->name : "");
  vexa_set_error(VEXA_E_NO_SYMBOLS);
  return -1;
}

bool _vexa_elf_number_and_build_symtab(vexa *h, vexa_link_info *info,
                                       elf_strtab **symtab_strings) {
  *symtab_strings = nullptr;
  // The steps build on one another: the file header sets up the name table, the section headers
  // are prepared, then numbered, and only then can symbols refer to section indexes. The strings
  // come back null when no symbol table is written.
  const elf_backend_data *bed = backend(h);
  elf_file_data *td = tdata(h);
  if (bed->fill_file_header != nullptr) {
    if (!bed->fill_file_header(h, info)) return false;
  } else if (!vexa_elf_fill_file_header(h, info)) {
    return false;
  }
  vexa_elf_fake_state state{info, false};
  vexa_map_over_sections(h, vexa_elf_fake_section_header, &state);
  if (state.failed) return false;
  if (!number_sections(h, info)) return false;

  // In a link, the symbols and groups are not written here. The question is asked before
  // map_symbols, which changes the symbol count.
  if (info == nullptr && symbol_table_wanted(h, info)) {
    uint32_t locals = 0;
    if (!map_symbols(h, &locals)) return false;
    if (!write_symbols(h, locals, symtab_strings)) return false;
  }
  if (info == nullptr) {
    bool failed = false;
    // Groups follow the symbol table, when the symbols already have their numbers.
    vexa_map_over_sections(h, _vexa_elf_build_group_section, &failed);
    if (failed) {
      // write_symbols handed the strings over, so they must be released here; the caller then sees
      // null.
      if (*symtab_strings != nullptr) _vexa_elf_strtab_destroy(*symtab_strings);
      *symtab_strings = nullptr;
      return false;
    }
  }
  // The size is not set, because the name table has not been laid out at this point.
  elf_section_header *sh = &td->shstrtab_hdr;
  sh->sh_type = SHT_STRTAB;
  sh->sh_flags = bed->strtab_section_flags;
  sh->sh_addr = 0;
  sh->sh_link = 0;
  sh->sh_info = 0;
  sh->sh_entsize = 0;
  sh->sh_addralign = 1;
  return true;
}
