// ELF back-end defaults used while writing: the final fix-ups of the file
// header, fitting relocations against symbols of another format, secondary
// relocation sections, synthetic "@plt" symbols and small defaults.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link.h>
#include <vexa/link/eh-frame.h>
#include <vexa/link/merge.h>
#include <vexa/link/stabs.h>

#include "elf-internal.h"

using namespace elf_internal;

// Settles the OS/ABI byte of the header, then checks it against the GNU-only features the file
// used. With none of the three flags set, any ABI is accepted. With at least one set, a back end
// without an ABI of its own gets the GNU value, and any other must already carry one of the two
// values accepted below, or the write fails.
bool _vexa_elf_final_write_processing(vexa *h) {
  const elf_backend_data *bed = backend(h);
  elf_file_data *td = tdata(h);
  unsigned char &osabi = td->header.e_ident[EI_OSABI];
  // A value already present in the header wins; the back end's own ABI only fills in a zero.
  if (osabi == 0) osabi = static_cast<unsigned char>(bed->os_abi);
  if (!td->mbind_seen && !td->ifunc_seen && !td->unique_seen) return true;
  if (bed->os_abi == 0) {
    osabi = 3;  // ELFOSABI_GNU
    return true;
  }
  if (osabi == 3 || osabi == 9) return true;
  // The three tests are independent, so a file using several of these features gets a message for
  // each before the single failure.
  if (td->mbind_seen) _vexa_report_error("GNU_MBIND section is unsupported");
  if (td->ifunc_seen) _vexa_report_error("symbol type STT_GNU_IFUNC is unsupported");
  if (td->unique_seen) _vexa_report_error("symbol binding STB_GNU_UNIQUE is unsupported");
  vexa_set_error(VEXA_E_UNHANDLED);
  return false;
}

// Swaps the relocation's howto for the one this target uses for the same width and pc-relativity.
// A relocation without a symbol, or whose symbol has no owner or is of this target already, is
// left alone and counts as success. On failure the error is set and the relocation is unchanged,
// since howto and addend are written only after a replacement is found.
bool vexa_elf_fit_foreign_reloc(vexa *h, vexa_reloc *reloc) {
  vexa_symbol *sym = reloc->symbol_ref != nullptr ? *reloc->symbol_ref : nullptr;
  if (sym == nullptr || sym->owner == nullptr || sym->owner->target == h->target) return true;
  const reloc_howto *old = reloc->howto_ref;
  if (old == nullptr) {
    vexa_set_error(VEXA_E_UNHANDLED);
    return false;
  }
  // Zero stands for "no equivalent". The two width lists differ: a 26-bit absolute field maps to a
  // code, while a 26-bit pc-relative one stays at zero and is refused below.
  vexa_reloc_code code = static_cast<vexa_reloc_code>(0);
  if (old->pcrel) {
    switch (old->bit_size) {
      case 8: code = VEXA_RELOC_8_PCREL; break;
      case 12: code = VEXA_RELOC_12_PCREL; break;
      case 16: code = VEXA_RELOC_16_PCREL; break;
      case 24: code = VEXA_RELOC_24_PCREL; break;
      case 32: code = VEXA_RELOC_32_PCREL; break;
      case 64: code = VEXA_RELOC_64_PCREL; break;
      default: break;
    }
  } else {
    switch (old->bit_size) {
      case 8: code = VEXA_RELOC_8; break;
      case 14: code = VEXA_RELOC_14; break;
      case 16: code = VEXA_RELOC_16; break;
      case 26: code = VEXA_RELOC_26; break;
      case 32: code = VEXA_RELOC_32; break;
      case 64: code = VEXA_RELOC_64; break;
      default: break;
    }
  }
  // An unmapped width, a target without a lookup function and a code the target does not know all
  // end in a null howto, so one error path serves the three.
  const reloc_howto *fresh =
      code != 0 && h->target->howto_by_code != nullptr ? h->target->howto_by_code(h, code)
                                                       : nullptr;
  if (fresh == nullptr) {
    _vexa_report_error("%pB: %s unsupported", h,
                       old->reloc_name != nullptr ? old->reloc_name : "");
    vexa_set_error(VEXA_E_UNHANDLED);
    return false;
  }
  // The two howtos may disagree on whether the relocation's own position is part of the
  // pc-relative calculation; the addend makes up the difference. With site 0x10 and addend -4,
  // moving to a howto with pcrel_from_site set gives 0xc, and moving the other way gives -0x14.
  if (old->pcrel && fresh->pcrel_from_site != old->pcrel_from_site) {
    if (fresh->pcrel_from_site)
      reloc->addend_value += static_cast<int64_t>(reloc->site);
    else
      reloc->addend_value -= static_cast<int64_t>(reloc->site);
  }
  reloc->howto_ref = fresh;
  return true;
}

bool _vexa_elf_is_function_type(unsigned type) {
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// Tells whether a symbol can mark code in the given section, and how far it reaches. Zero means it
// cannot, and *code_offset is then not written. Any accepted symbol yields at least 1, even when
// its recorded size is 0, so a caller can tell an unsized function from a rejected symbol.
uint64_t _vexa_elf_function_extent(vexa_symbol *symbol, vexa_section *section,
                                   uint64_t *code_offset) {
  constexpr vexa_symbol_flags kNotCode = SYM_SECTION | SYM_FILE_NAME | SYM_DATA_OBJECT |
                                         SYM_THREAD_LOCAL | SYM_RELOC_EXPR |
                                         SYM_SIGNED_RELOC_EXPR;
  if ((symbol->flags & kNotCode) != 0 || symbol->section != section) return 0;
  *code_offset = symbol->value;
  // This test must come before the cast below. The symbols built by
  // vexa_elf_make_synthetic_symbols are plain vexa_symbol entries that copy the owner of an ELF
  // symbol, so the owner test alone would let the cast read beyond the entry.
  if ((symbol->flags & SYM_SYNTHETIC) != 0) return 1;
  uint64_t size = 0;
  if (symbol->owner != nullptr && vexa_is_elf(symbol->owner))
    size = reinterpret_cast<vexa_elf_symbol *>(symbol)->internal.st_size;
  return size == 0 ? 1 : size;
}

int _vexa_elf_default_dynamic_reloc_class(vexa_link_info *, vexa_section *,
                                          const elf_reloc_entry *) {
  return 0;
}

// For back ends that have no decoder for this kind of relocation record. The function has no
// return statement, so it relies on _vexa_fatal_abort not returning.
bool _vexa_elf_no_info_to_howto(vexa *, vexa_reloc *, elf_reloc_entry *) {
  _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_elf_no_info_to_howto");
}

// Must stay in step with vexa_elf_map_section_offset, which returns the offset unchanged whenever
// this answers true. A section kind given its own mapping there but not excluded here would never
// reach that mapping.
bool vexa_elf_section_offsets_kept(const vexa_section *section) {
  return section->info_kind != SECTION_INFO_STABS && section->info_kind != SECTION_INFO_EH_FRAME &&
         (section->flags & REVERSE_COPY) == 0;
}

// Translates an offset in an input section to the matching offset in its output form. Stabs and
// eh_frame sections are edited as they are linked, so their own modules answer for them.
uint64_t vexa_elf_map_section_offset(vexa *h, vexa_link_info *info, vexa_section *section,
                                     uint64_t offset) {
  if (vexa_elf_section_offsets_kept(section)) return offset;
  void *sec_info = section->format_section_data != nullptr ? secdata(section)->sec_info : nullptr;
  switch (section->info_kind) {
  case SECTION_INFO_STABS:
    return _vexa_stab_offset_after_merge(section, sec_info, offset);
  case SECTION_INFO_EH_FRAME:
    return _vexa_elf_eh_frame_output_offset(h, info, section, offset);
  default:
    break;
  }
  if ((section->flags & REVERSE_COPY) != 0) {
    // The section is copied backwards, one address-sized piece at a time.
    const uint64_t address_size = backend(h)->s->address_bits / 8;
    // A zero answer is treated as one octet per byte below, which avoids dividing by zero.
    const uint64_t opb = vexa_section_octets_per_byte(h, section);
    // Mirrors the offset about the last address-sized piece. With size 0x20, 64-bit addresses and
    // one octet per byte, offset 0 maps to 0x18 and offset 0x18 maps to 0. The size is in octets
    // and the offset in bytes, so the division comes before the subtraction.
    return (section->size - address_size) / (opb != 0 ? opb : 1) - offset;
  }
  return offset;
}

// Rewrites the addend of a relocation against a local section symbol so that base plus addend
// gives the final address of the merged string. The section passed in must have ELF data, and the
// section that ends up holding the string must already be placed in the output.
void _vexa_elf_merged_local_reloc(vexa *output, elf_sym_entry *symbol, vexa_section **section_ref,
                                  elf_reloc_entry *reloc, uint64_t base) {
  vexa_section *section = *section_ref;
  // A relocation against the section symbol of merged strings points at a string, which may
  // now live in another input's section.
  vexa_section *holder = section;
  // Symbol value and addend are looked up as one sum, because the addend selects the string.
  // Mapping the symbol alone and adding the addend afterwards would land in whatever string
  // happens to follow.
  const uint64_t offset = _vexa_merged_section_offset(output, &holder, secdata(section)->sec_info,
                                                      symbol->st_value + static_cast<uint64_t>(reloc->r_addend));
  // An excluded section records which section now holds its string.
  if (holder != section && (section->flags & EXCLUDE) != 0)
    section->kept_twin = holder;
  *section_ref = holder;
  // With a merged offset of 8, an output section at 0x4000, the holder 0x100 into it and a base of
  // 0x4000, the new addend is 0x108.
  reloc->r_addend =
      static_cast<int64_t>(offset + holder->out_section->address + holder->offset_in_output - base);
}

// Returns an offset instead of rewriting a relocation, so the caller still has to add the
// section's address. That must be the section in *section_ref after the call, as the merge lookup
// may redirect it; for a section that is not merged it stays as it was.
uint64_t vexa_elf_local_symbol_merged_offset(vexa *handle, elf_sym_entry *symbol, vexa_section **section_ref,
                                             uint64_t addend) {
  vexa_section *section = *section_ref;
  if (section->info_kind != SECTION_INFO_MERGE)
    return symbol->st_value + addend;
  return _vexa_merged_section_offset(handle, section_ref, secdata(section)->sec_info, symbol->st_value + addend);
}

// Builds one symbol per usable PLT relocation, named after the relocation's target. Returns how
// many were made, 0 when the file offers nothing to work from, and -1 on failure. The symbols and
// their names share one malloc block, so freeing *out_array releases both and no name may outlive
// it.
int32_t vexa_elf_make_synthetic_symbols(vexa *h, int32_t, vexa_symbol **, int32_t dynamic_count,
                                        vexa_symbol **dynamic_symbols,
                                        vexa_symbol **out_array) {
  *out_array = nullptr;
  const elf_backend_data *bed = backend(h);
  if ((h->file_flags & (DYNAMIC | EXEC_P)) == 0 || dynamic_count <= 0 ||
      bed->plt_symbol_value == nullptr)
    return 0;
  const char *relname = bed->plt_reloc_section_name;
  if (relname == nullptr)
    relname = (bed->feature_bits & ELF_FEATURE_PLT_RELA) != 0 ? ".rela.plt" : ".rel.plt";
  vexa_section *relplt = vexa_find_section_named(h, relname);
  if (relplt == nullptr || relplt->format_section_data == nullptr) return 0;
  const elf_section_header &hdr = secdata(relplt)->this_hdr;
  // The relocations are resolved through dynamic_symbols, so a table linked to any other symbol
  // table would pick up the wrong names.
  if (hdr.sh_link != tdata(h)->dynsymtab_index ||
      (hdr.sh_type != SHT_REL && hdr.sh_type != SHT_RELA))
    return 0;
  vexa_section *plt = vexa_find_section_named(h, ".plt");
  if (plt == nullptr) return 0;
  if (!bed->s->load_relocs(h, relplt, dynamic_symbols, true)) return -1;
  if (hdr.sh_entsize == 0) return 0;
  uint64_t count = relplt->size / hdr.sh_entsize;
  // An empty table still hands back a block that can be freed, so success with no symbols differs
  // from failure.
  if (count == 0) {
    *out_array = static_cast<vexa_symbol *>(std::malloc(1));
    return *out_array != nullptr ? 0 : -1;
  }
  const bool elf64 = bed->s->address_bits == 64;
  uint64_t total = count * sizeof(vexa_symbol);
  vexa_reloc *relocs = relplt->relocs;
  for (uint64_t i = 0; i < count; i += bed->s->relocs_per_external) {
    vexa_reloc *r = &relocs[i];
    const char *name = r->symbol_ref != nullptr && *r->symbol_ref != nullptr
                           ? (*r->symbol_ref)->name
                           : "";
    // The five extra bytes hold "@plt" and its terminating NUL, so "puts" needs nine.
    total += std::strlen(name) + 5;
    if (r->addend_value != 0) total += elf64 ? 19 : 11;
  }
  auto *block = static_cast<char *>(std::malloc(total));
  if (block == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return -1;
  }
  auto *symbols = reinterpret_cast<vexa_symbol *>(block);
  // Names start after room for all count symbols, even if some relocations are skipped below.
  char *names = block + count * sizeof(vexa_symbol);
  int32_t made = 0;
  for (uint64_t i = 0; i < count; ++i) {
    vexa_reloc *r = &relocs[i];
    uint64_t address = bed->plt_symbol_value(i, plt, r);
    // An all-ones address means the back end has no PLT entry for this relocation. Skipped
    // relocations do not advance made, so the symbols stay contiguous.
    if (address == ~uint64_t{0}) continue;
    if (r->symbol_ref == nullptr || *r->symbol_ref == nullptr) continue;
    vexa_symbol *from = *r->symbol_ref;
    vexa_symbol *s = &symbols[made++];
    *s = *from;
    // The copy is defined in the PLT section even if its source was undefined and had neither
    // binding flag, so anything not local is made global.
    if ((s->flags & SYM_LOCAL) == 0) s->flags |= SYM_GLOBAL;
    s->flags |= SYM_SYNTHETIC;
    s->section = plt;
    // Symbol values are relative to their section: an entry at 0x1030 in a .plt at 0x1020 gets
    // 0x10.
    s->value = address - plt->address;
    s->user_data.ptr = nullptr;
    s->name = names;
    size_t length = std::strlen(from->name != nullptr ? from->name : "");
    std::memcpy(names, from->name != nullptr ? from->name : "", length);
    names += length;
    if (r->addend_value != 0) {
      int n = std::snprintf(names, 20, "+0x%" PRIx64, static_cast<uint64_t>(r->addend_value));
      names += n;
    }
    // Copies the NUL as well, and overwrites the one snprintf left, because names advanced only by
    // the characters printed.
    std::memcpy(names, "@plt", 5);
    names += 5;
  }
  *out_array = symbols;
  return made;
}

// Finds the section that relocations for the named section apply to. On back ends with a separate
// GOT for the PLT, relocations for .plt patch GOT slots, so .got.plt is returned, or .got if that
// is absent. The result is null for a file that is not ELF.
vexa_section *_vexa_elf_plt_got_reloc_section(vexa *h, const char *name) {
  if (!vexa_is_elf(h) || h->format_data == nullptr) return nullptr;
  if ((backend(h)->feature_bits & ELF_FEATURE_WANT_GOT_PLT) != 0 && std::strcmp(name, ".plt") == 0) {
    if (vexa_section *got_plt = vexa_find_section_named(h, ".got.plt")) return got_plt;
    return vexa_find_section_named(h, ".got");
  }
  return vexa_find_section_named(h, name);
}

// Retags the header before the section is made from it, since the reader and
// _vexa_elf_copy_special_links recognise these tables by that type alone. Any other type is
// declined with its header untouched.
bool _vexa_elf_init_secondary_relocs(vexa *h, elf_section_header *hdr, const char *name,
                                     unsigned index) {
  if (hdr->sh_type != SHT_RELA) return false;
  hdr->sh_type = SHT_SECONDARY_RELOC;
  return vexa_elf_make_section_from_header(h, hdr, name, index);
}

// Decodes every secondary table whose sh_info names the given section and hangs the records on the
// table's own section, not on the one they apply to. A bad table or record makes the result false,
// but the remaining ones are still read.
bool _vexa_elf_read_secondary_relocs(vexa *h, vexa_section *section, vexa_symbol **symbols, bool) {
  const elf_backend_data *bed = backend(h);
  elf_file_data *td = tdata(h);
  if (td->section_headers == nullptr || section->format_section_data == nullptr) return true;
  const uint32_t own_index = static_cast<uint32_t>(secdata(section)->this_index);
  const bool elf32 = bed->s->address_bits == 32;
  // In executables and shared objects r_offset is an address, while site is relative to the
  // section. With the section at 0x401000, an r_offset of 0x401010 becomes site 0x10; the writer
  // adds the address back.
  const uint64_t bias = (h->file_flags & (EXEC_P | DYNAMIC)) != 0 ? section->address : 0;
  const uint64_t symcount = h->num_symbols;
  // Relocations of every section of a file are read one section at a time; whether the file
  // has secondary relocation sections at all is looked up once, so that reading them all stays
  // linear in the number of sections.
  static const vexa *known_handle = nullptr;
  static uint32_t known_serial = 0;
  static bool known_has = false;
  // The serial is compared too because a new handle can be allocated at the address of a freed
  // one. The answer is kept for the file, so the headers must have been retagged before the first
  // call for it.
  if (known_handle != h || known_serial != h->serial) {
    known_has = false;
    for (vexa_section *rs = h->first_section; rs != nullptr && !known_has; rs = rs->next_section)
      known_has = rs->format_section_data != nullptr && secdata(rs)->this_hdr.sh_type == SHT_SECONDARY_RELOC;
    known_handle = h;
    known_serial = h->serial;
  }
  // Every reading of a section's relocations asks; a file without such
  // sections has nothing to read, whatever its back end can decode.
  if (!known_has) return true;
  if (bed->howto_from_rela == nullptr) return false;
  bool result = true;
  for (vexa_section *rs = h->first_section; rs != nullptr; rs = rs->next_section) {
    if (rs->format_section_data == nullptr) continue;
    elf_section_header *hdr = &secdata(rs)->this_hdr;
    if (hdr->sh_type != SHT_SECONDARY_RELOC || hdr->sh_info != own_index) continue;
    const uint64_t entsize = hdr->sh_entsize;
    const uint64_t count = entsize != 0 ? hdr->sh_size / entsize : 0;
    // Records shorter than the class's RELA record would be decoded across their neighbours.
    if (count != 0 && entsize < bed->s->sizeof_rela_entry) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      result = false;
      continue;
    }
    uint64_t bytes = 0;
    // Both sizes come from the file, so the multiplication and the file range are checked before
    // anything is allocated from them.
    if (!mul_ok(count, sizeof(vexa_reloc), &bytes) || !fits_file(h, hdr->sh_offset, hdr->sh_size)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      result = false;
      continue;
    }
    // Asking for at least one byte keeps a null result meaning failure, even for an empty table.
    auto *buffer = static_cast<unsigned char *>(std::malloc(hdr->sh_size != 0 ? hdr->sh_size : 1));
    auto *relocs = static_cast<vexa_reloc *>(vexa_pool_zalloc(h, bytes != 0 ? bytes : 1));
    if (buffer == nullptr || relocs == nullptr || !read_at(h, hdr->sh_offset, buffer, hdr->sh_size)) {
      if (buffer == nullptr) vexa_set_error(VEXA_E_NO_MEMORY);
      std::free(buffer);
      result = false;
      continue;
    }
    for (uint64_t i = 0; i < count; ++i) {
      elf_reloc_entry entry;
      // Steps by the header's entry size, which may exceed the record: 24-byte ELF64 records in
      // 32-byte entries decode correctly, with the tail ignored.
      bed->s->rela_from_external(h, buffer + i * entsize, &entry);
      vexa_reloc *r = &relocs[i];
      r->site = entry.r_offset - bias;
      const uint64_t index = elf32 ? vexa_elf32_r_sym(entry.r_info) : vexa_elf64_r_sym(entry.r_info);
      // Index 0 is ELF's null symbol. It becomes the absolute section's symbol, so symbol_ref is
      // set for every record read.
      if (index == 0) {
        r->symbol_ref = vexa_abs_section->symbol_slot;
      } else if (index > symcount || symbols == nullptr) {
        _vexa_report_error("%pB(%pA): relocation %d has invalid symbol index %ld", h, section,
                           static_cast<int>(i), static_cast<long>(index));
        vexa_set_error(VEXA_E_BAD_VALUE);
        // The bad record keeps its place with a harmless symbol, so the table retains its length
        // while the call reports failure.
        r->symbol_ref = vexa_abs_section->symbol_slot;
        result = false;
      } else {
        // The symbol array leaves out the null symbol, so ELF index 1 is slot 0 and an index equal
        // to symcount is still valid. The pointer goes into the caller's array, which must
        // therefore outlive the relocations.
        r->symbol_ref = &symbols[index - 1];
        // Stripping keeps the symbols secondary relocations name.
        if (symbols[index - 1] != nullptr) symbols[index - 1]->flags |= SYM_KEEP;
      }
      r->addend_value = entry.r_addend;
      // Cleared first, so a decoder that reports success without choosing a howto is still caught.
      r->howto_ref = nullptr;
      if (!bed->howto_from_rela(h, r, &entry) || r->howto_ref == nullptr) result = false;
    }
    std::free(buffer);
    rs->relocs = relocs;
  }
  return result;
}

// Moves a secondary table from input to output and sets its links. True means the links are done;
// false means either that the section is not of this kind or that it was refused, in which case an
// error is set. The records are shared with the input, not copied, so they must remain valid until
// _vexa_elf_write_secondary_relocs has encoded them.
bool _vexa_elf_copy_special_links(const vexa *input, vexa *output, const elf_section_header *in,
                                  elf_section_header *out) {
  if (in == nullptr) return false;
  // Any other section keeps its links by the common mapping of its header's
  // sh_link and sh_info: answering for it here would leave them unmapped.
  if (in->sh_type != SHT_SECONDARY_RELOC) return false;
  vexa_section *in_section = in->section;
  vexa_section *out_section = out->section;
  if (in_section == nullptr || out_section == nullptr) return false;
  elf_file_data *itd = tdata(input);
  elf_file_data *otd = tdata(output);
  auto refuse = [&](const char *message) {
    _vexa_report_error(message, output, out_section);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  };
  if (otd->symtab_index == 0)
    return refuse("%pB(%pA): link section cannot be set because the output file does not have a symbol table");
  // The index comes from the input file, so it is bounded before it is used to index the header
  // array.
  if (in->sh_info == 0 || in->sh_info >= itd->section_count)
    return refuse("%pB(%pA): info section index is invalid");
  const elf_section_header *target_hdr = itd->section_headers[in->sh_info];
  vexa_section *target = target_hdr != nullptr ? target_hdr->section : nullptr;
  if (target == nullptr || target->out_section == nullptr ||
      target->out_section->format_section_data == nullptr)
    return refuse("%pB(%pA): info section index cannot be set because the section is not in the output");
  // The output section takes over the relocations read with its input's
  // target; its own slot is empty, as nothing else gives it relocations.
  VEXA_ASSERT(out_section->relocs == nullptr);
  out_section->relocs = in_section->relocs;
  // On disk the table is an ordinary RELA section again, and this is the type the writer looks for
  // when it lists its candidates.
  out->sh_type = SHT_RELA;
  // The copy of the links comes after the numbering, which counted the SHT_RELA
  // sections the writer of second relocation tables looks for: this one is one more.
  if (otd->output != nullptr) ++otd->output->rela_sections;
  out->sh_link = otd->symtab_index;
  // Section numbers differ between the files, so the link goes through the target section: if
  // input section 5 ends up in output section 3, sh_info becomes 3.
  out->sh_info = static_cast<uint32_t>(secdata(target->out_section)->this_index);
  return true;
}

// Encodes the tables attached by _vexa_elf_copy_special_links that apply to the given section,
// leaving the bytes in each header's contents. Errors are collected, so one call reports every bad
// record it meets and returns false at the end.
bool _vexa_elf_write_secondary_relocs(vexa *h, vexa_section *section) {
  if (section == nullptr) return false;
  const elf_backend_data *bed = backend(h);
  elf_file_data *td = tdata(h);
  if (td->section_headers == nullptr) return true;
  // An output whose numbering met no SHT_RELA section of its own has no candidate: the
  // walk that lists them (of every section's ELF data) is not made. The output of a link
  // writes its relocations itself and asks here for each of its sections.
  if (td->output != nullptr && td->output->sections_numbered && td->output->rela_sections == 0) return true;
  // Every section's relocations are written one section at a time; the
  // sections that can hold a second table are listed once per file, so that
  // writing a file of many sections stays linear in their number.
  static const vexa *known_handle = nullptr;
  static uint32_t known_serial = 0;
  static std::vector<vexa_section *> candidates;
  // The list is built on the first call for a file that gets this far and then reused, so all
  // tables must have their final type by then; one retagged later would not be written.
  if (known_handle != h || known_serial != h->serial) {
    candidates.clear();
    for (vexa_section *rs = h->first_section; rs != nullptr; rs = rs->next_section)
      if (rs->format_section_data != nullptr && secdata(rs)->this_hdr.sh_type == SHT_RELA &&
          secdata(rs)->this_hdr.section == rs)
        candidates.push_back(rs);
    known_handle = h;
    known_serial = h->serial;
  }
  // Most files have none: the section's own records are then not read at all.
  if (candidates.empty() || section->format_section_data == nullptr) return true;
  const uint32_t own_index = static_cast<uint32_t>(secdata(section)->this_index);
  const uint64_t bias = (h->file_flags & (EXEC_P | DYNAMIC)) != 0 ? section->address : 0;
  const bool elf32 = bed->s->address_bits == 32;
  bool result = true;
  for (vexa_section *rs : candidates) {
    elf_section_header *hdr = &secdata(rs)->this_hdr;
    if (hdr->sh_type != SHT_RELA || hdr->sh_info != own_index || hdr->section != rs) continue;
    // Only sections that took over relocations from an input qualify.
    vexa_reloc *relocs = rs->relocs;
    // An RELA section with neither records nor contents has nothing for this function to encode.
    if (relocs == nullptr && hdr->contents == nullptr) continue;
    if (hdr->contents != nullptr) {
      _vexa_report_error("%pB(%pA): error: secondary reloc section processed twice", h, rs);
      vexa_set_error(VEXA_E_BAD_VALUE);
      result = false;
      continue;
    }
    // The count comes from the output header, not from the records, so relocs must hold at least
    // sh_size / sh_entsize entries.
    uint64_t count = hdr->sh_entsize != 0 ? hdr->sh_size / hdr->sh_entsize : 0;
    if (count == 0) {
      _vexa_report_error("%pB(%pA): error: secondary reloc section is empty!", h, rs);
      vexa_set_error(VEXA_E_BAD_VALUE);
      result = false;
      continue;
    }
    auto *contents = static_cast<unsigned char *>(vexa_pool_zalloc(h, hdr->sh_size));
    if (contents == nullptr) continue;
    // Set before encoding starts; a second call for the same section finds it and reports the
    // table as processed twice.
    hdr->contents = contents;
    vexa_symbol *last = nullptr;
    int last_index = 0;
    for (uint64_t i = 0; i < count; ++i) {
      vexa_reloc *r = &relocs[i];
      // Zero, the null symbol, serves relocations without a symbol and those whose symbol cannot
      // be written, so a failed record still fills its slot.
      int index = 0;
      vexa_symbol *sym = r->symbol_ref != nullptr ? *r->symbol_ref : nullptr;
      if (sym != nullptr && sym == last) {
        index = last_index;
      } else if (sym != nullptr) {
        index = vexa_elf_output_symbol_index(h, r->symbol_ref);
        if (index < 0) {
          _vexa_report_error("%pB(%pA): error: secondary reloc %u references a missing symbol",
                             h, rs, static_cast<unsigned>(i));
          vexa_set_error(VEXA_E_BAD_VALUE);
          result = false;
          index = 0;
        } else if (sym->owner != nullptr && sym->owner->target != h->target &&
                   !vexa_elf_fit_foreign_reloc(h, r)) {
          _vexa_report_error("%pB(%pA): error: secondary reloc %u references a deleted symbol",
                             h, rs, static_cast<unsigned>(i));
          vexa_set_error(VEXA_E_BAD_VALUE);
          result = false;
          index = 0;
        }
        last = sym;
        last_index = index;
      }
      elf_reloc_entry entry{};
      // Undoes the reader's subtraction: site 0x10 in a section at 0x401000 is written as 0x401010
      // in an executable or shared object, and as 0x10 in a relocatable file.
      entry.r_offset = r->site + bias;
      if (r->howto_ref == nullptr) {
        _vexa_report_error("%pB(%pA): error: secondary reloc %u is of an unknown type", h, rs,
                           static_cast<unsigned>(i));
        vexa_set_error(VEXA_E_BAD_VALUE);
        result = false;
        entry.r_info = 0;
      } else {
        // The class decides how index and type are packed. Symbol 5 with type 2 gives 0x502 in
        // ELF32 and 0x500000002 in ELF64.
        entry.r_info = elf32 ? vexa_elf32_r_info(static_cast<uint64_t>(index),
                                                 r->howto_ref->type_number)
                             : vexa_elf64_r_info(static_cast<uint64_t>(index),
                                                 r->howto_ref->type_number);
      }
      entry.r_addend = r->addend_value;
      // The buffer was allocated zeroed, so any gap between the record and a larger sh_entsize is
      // written as zeros.
      bed->s->rela_to_external(h, &entry, contents + i * hdr->sh_entsize);
    }
  }
  return result;
}
