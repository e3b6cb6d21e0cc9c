// The dynamic sections of an ELF link: choosing the input that holds them, making them and
// the linker symbols at their starts, the GOT, PLT and copy-relocation sections a back end
// asks for, .dynamic tags and DT_NEEDED entries, placing copy-relocated symbols, the TLS
// segment's first section, and two services offered to back ends.

#include "elf-link-internal.h"

#include <cstring>

#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/link/generic-link.h>

using namespace elf_link;

namespace {

// Prefers the handle's own back end and falls back to that of the link's output. The result can
// still be null, so callers test it, and its size table, before use.
const elf_backend_data *backend_for(vexa *handle, vexa_link_info *info) {
  const elf_backend_data *bed = handle != nullptr ? elf_backend_of(handle) : nullptr;
  return bed != nullptr ? bed : elf_link_output_backend(info);
}

// A linker-made section of the owner; a same-named input section does not stand in the way.
vexa_section *make_section(vexa *owner, const char *name, vexa_section_flags flags, int align_log2) {
  vexa_section *s = vexa_add_duplicate_section_flags(owner, name, flags);
  if (s == nullptr) return nullptr;
  // A negative align_log2 leaves the alignment the section was created with; zero or more is a
  // power of two, so 3 asks for 8 bytes.
  if (align_log2 >= 0) s->align_log2 = static_cast<uint32_t>(align_log2);
  return s;
}

// The entry size is kept twice, in the generic section and in the ELF header data where the
// section has any, and the two must agree.
void set_entry_size(vexa_section *s, uint64_t size) {
  s->entry_size = static_cast<uint32_t>(size);
  if (elf_section_data *d = elf_section_data_of(s)) d->this_hdr.sh_entsize = size;
}

// Judged by the first section alone; an input with no sections does not count.
bool just_symbols_input(const vexa *h) {
  return h->first_section != nullptr && h->first_section->info_kind == SECTION_INFO_JUST_SYMS;
}

}  // namespace

// Defines the name at offset 0 of the given section, so a caller that wants the symbol at a
// table's start passes that table's section. The symbol ends up as a hidden data object defined by
// a regular file and is then handed to make_local. Returns null when the symbol cannot be added.
elf_link_entry *_vexa_elf_define_linker_symbol(vexa *owner, vexa_link_info *info, vexa_section *section,
                                               const char *name) {
  vexa_link_hash_entry *slot = vexa_link_find_symbol(info->link_table, name, false, false, false);
  if (slot != nullptr) {
    // A definition from an as-needed library that was not kept is thrown away.
    slot->state = LINK_NEW;
    std::memset(&slot->u, 0, sizeof slot->u);
  }
  const elf_backend_data *bed = backend_for(owner, info);
  const bool collect = bed != nullptr && (bed->feature_bits & ELF_FEATURE_COLLECT) != 0;
  if (!_vexa_generic_link_add_one_symbol(info, owner, name, SYM_GLOBAL, section, 0, nullptr, false, collect, &slot))
    return nullptr;
  VEXA_ASSERT(slot != nullptr);
  if (slot == nullptr) return nullptr;
  elf_link_entry *entry = as_elf(slot);
  entry->base.linker_defined = 1;
  entry->defined_by_regular = 1;
  entry->from_non_elf = 0;
  entry->elf_type = STT_OBJECT;
  // STV_INTERNAL is stricter than hidden and is kept. Otherwise just the low two bits change: an
  // elf_other of 0x83 becomes 0x82, leaving the upper bits alone.
  if (elf_entry_visibility(entry) != STV_INTERNAL)
    entry->elf_other = static_cast<uint8_t>((entry->elf_other & ~3u) | STV_HIDDEN);
  make_local(info, entry, true);
  return entry;
}

// Settles which input carries the linker-made dynamic sections. The first choice sticks, so later
// calls with other inputs do not move it. The string table is tested separately, so a call that
// finds an owner but no table still makes the table.
bool _vexa_elf_choose_dynamic_owner(vexa *input, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  if (table->dynamic_owner == nullptr) {
    vexa *owner = input;
    // A shared library or plugin input is a poor home for output sections, so the first ordinary
    // ELF input whose private data belongs to this link's table is preferred. If there is none,
    // the input passed in is used after all.
    if (is_shared_input(input) || is_plugin_input(input)) {
      for (vexa *h = info->first_input; h != nullptr; h = h->link_slot.next_input) {
        if ((h->file_flags & (DYNAMIC | FILE_LINKER_MADE | FILE_PLUGIN_MADE)) != 0) continue;
        if (!vexa_is_elf(h) || elf_tdata(h) == nullptr || elf_tdata(h)->private_data_id != table->owner_id) continue;
        if (just_symbols_input(h)) continue;
        owner = h;
        break;
      }
    }
    table->dynamic_owner = owner;
  }
  if (table->dynamic_strings == nullptr) {
    table->dynamic_strings = _vexa_elf_strtab_create();
    if (table->dynamic_strings == nullptr) return false;
  }
  return true;
}

// Safe to repeat once it has succeeded, because the flag is set as the last step. After a failure
// the sections already made remain, and make_section permits duplicates, so a false result must
// end the link instead of leading to another try.
bool vexa_elf_make_dynamic_sections(vexa *input, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->dynamic_sections_made) return true;
  if (!_vexa_elf_choose_dynamic_owner(input, info)) return false;
  vexa *owner = table->dynamic_owner;
  const elf_backend_data *bed = backend_for(owner, info);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const vexa_section_flags flags = bed->dynamic_section_flags;
  const vexa_section_flags ro = flags | READONLY;
  const int file_align = bed->s->log2_file_align;

  // The interpreter path is a plain string, so no alignment is asked for; shared libraries get no
  // such section.
  if (is_executable(info) && !info->no_interpreter && make_section(owner, ".interp", ro, -1) == nullptr) return false;
  if (make_section(owner, ".gnu.version_d", ro, file_align) == nullptr) return false;
  // Version entries are 16-bit values, hence an alignment of 2 to the power 1 and not the file
  // alignment.
  if (make_section(owner, ".gnu.version", ro, 1) == nullptr) return false;
  if (make_section(owner, ".gnu.version_r", ro, file_align) == nullptr) return false;
  vexa_section *dynsym = make_section(owner, ".dynsym", ro, file_align);
  if (dynsym == nullptr) return false;
  table->dynsym_section = dynsym;
  if (make_section(owner, ".dynstr", ro, -1) == nullptr) return false;
  // Takes the back end's flags without adding READONLY, since a dynamic linker may store into this
  // section at run time.
  vexa_section *dynamic = make_section(owner, ".dynamic", flags, file_align);
  if (dynamic == nullptr) return false;
  table->dynamic_base_symbol = _vexa_elf_define_linker_symbol(owner, info, dynamic, "_DYNAMIC");
  if (table->dynamic_base_symbol == nullptr) return false;
  if (info->emit_hash) {
    vexa_section *hash = make_section(owner, ".hash", ro, file_align);
    if (hash == nullptr) return false;
    set_entry_size(hash, 4);
  }
  // A back end that records symbols for its own alternative hash gets no .gnu.hash from here.
  if (info->emit_gnu_hash && bed->record_alt_hash_symbol == nullptr) {
    vexa_section *gnu_hash = make_section(owner, ".gnu.hash", ro, file_align);
    if (gnu_hash == nullptr) return false;
    // In the 64-bit form, 8-byte filter words are mixed with 4-byte buckets and chains, so no
    // single entry size is true and 0 is written. In the 32-bit form every word is 4 bytes.
    set_entry_size(gnu_hash, bed->s->address_bits == 64 ? 0 : 4);
  }
  // Every back end that links dynamically makes its GOT and PLT here.
  VEXA_ASSERT(bed->make_dynamic_sections != nullptr);
  if (bed->make_dynamic_sections == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  // The hook runs after the common sections and _DYNAMIC exist, so it can rely on them.
  if (!bed->make_dynamic_sections(owner, info)) return false;
  table->dynamic_sections_made = 1;
  return true;
}

// Returns at once when .got exists, so a back end may call this directly and again by way of the
// PLT maker without getting a second GOT.
bool _vexa_elf_make_got_sections(vexa *owner, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (table->got_section != nullptr) return true;
  const elf_backend_data *bed = backend_for(owner, info);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const vexa_section_flags flags = bed->dynamic_section_flags;
  const int file_align = bed->s->log2_file_align;
  // The PLT relocation feature bit also decides between the .rela and .rel names for the GOT.
  const bool rela = (bed->feature_bits & ELF_FEATURE_PLT_RELA) != 0;
  table->got_reloc_section = make_section(owner, rela ? ".rela.got" : ".rel.got", flags | READONLY, file_align);
  if (table->got_reloc_section == nullptr) return false;
  table->got_section = make_section(owner, ".got", flags, file_align);
  if (table->got_section == nullptr) return false;
  // The header and the GOT symbol go to .got.plt when the back end wants one, else to .got. With
  // 24 reserved bytes, that section starts at size 24 and the first slot appended to it lands at
  // offset 24.
  vexa_section *last = table->got_section;
  if ((bed->feature_bits & ELF_FEATURE_WANT_GOT_PLT) != 0) {
    table->gotplt_section = make_section(owner, ".got.plt", flags, file_align);
    if (table->gotplt_section == nullptr) return false;
    last = table->gotplt_section;
  }
  // The GOT header.
  last->size += bed->got_reserved_bytes;
  // The symbol is placed at offset 0 of the section, which is the start of the reserved header and
  // not the first free slot.
  if ((bed->feature_bits & ELF_FEATURE_WANT_GOT_SYM) != 0) {
    table->got_symbol = _vexa_elf_define_linker_symbol(owner, info, last, "_GLOBAL_OFFSET_TABLE_");
    if (table->got_symbol == nullptr) return false;
  }
  return true;
}

bool _vexa_elf_make_plt_and_copy_sections(vexa *owner, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  const elf_backend_data *bed = backend_for(owner, info);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const vexa_section_flags flags = bed->dynamic_section_flags;
  const uint32_t bits = bed->feature_bits;
  const int file_align = bed->s->log2_file_align;
  const bool rela = (bits & ELF_FEATURE_PLT_RELA) != 0;

  vexa_section_flags plt_flags = flags;
  // The back end's common flags may already contain the loading bits, so a PLT that is not loaded
  // has to clear them, while an ordinary one sets them explicitly.
  if ((bits & ELF_FEATURE_PLT_NOT_LOADED) != 0)
    plt_flags &= ~(CODE | LOAD | CONTENTS);
  else
    plt_flags |= ALLOC | LOAD | CODE;
  if ((bits & ELF_FEATURE_PLT_READONLY) != 0) plt_flags |= READONLY;
  // The PLT alignment is packed into four bits of the feature word, giving powers 0 to 15; a field
  // of 4 means 16-byte alignment.
  table->plt_section =
      make_section(owner, ".plt", plt_flags, static_cast<int>((bits >> ELF_FEATURE_PLT_ALIGN_SHIFT) & 15));
  if (table->plt_section == nullptr) return false;
  if ((bits & ELF_FEATURE_WANT_PLT_SYM) != 0) {
    table->plt_symbol = _vexa_elf_define_linker_symbol(owner, info, table->plt_section, "_PROCEDURE_LINKAGE_TABLE_");
    if (table->plt_symbol == nullptr) return false;
  }
  table->plt_reloc_section = make_section(owner, rela ? ".rela.plt" : ".rel.plt", flags | READONLY, file_align);
  if (table->plt_reloc_section == nullptr) return false;
  if (!_vexa_elf_make_got_sections(owner, info)) return false;
  if ((bits & ELF_FEATURE_WANT_DYNBSS) != 0) {
    // With ALLOC but neither LOAD nor CONTENTS, the section reserves memory for copied variables
    // without taking file space, like .bss.
    table->copy_bss_section = make_section(owner, ".dynbss", ALLOC | LINKER_MADE, -1);
    if (table->copy_bss_section == nullptr) return false;
    const bool relro = (bits & ELF_FEATURE_WANT_DYNRELRO) != 0;
    // Copies that should become read-only after relocation need a home apart from .dynbss, which
    // stays writable.
    if (relro) {
      table->copy_relro_section = make_section(owner, ".data.rel.ro", flags, -1);
      if (table->copy_relro_section == nullptr) return false;
    }
    // Copy relocations only ever appear in executables.
    if (is_executable(info)) {
      table->copy_bss_reloc_section = make_section(owner, rela ? ".rela.bss" : ".rel.bss", flags | READONLY, file_align);
      if (table->copy_bss_reloc_section == nullptr) return false;
      if (relro) {
        table->copy_relro_reloc_section =
            make_section(owner, rela ? ".rela.data.rel.ro" : ".rel.data.rel.ro", flags | READONLY, file_align);
        if (table->copy_relro_reloc_section == nullptr) return false;
      }
    }
  }
  return true;
}

// Appends one record to .dynamic, which must already have been made in the owner; without it the
// call fails.
bool _vexa_elf_add_dynamic_tag(vexa_link_info *info, uint64_t tag, uint64_t value) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  if (tag == DT_RELA || tag == DT_REL) table->has_dynamic_relocs = 1;
  vexa *owner = table->dynamic_owner;
  vexa_section *dynamic = owner != nullptr ? vexa_find_linker_created_section(owner, ".dynamic") : nullptr;
  VEXA_ASSERT(dynamic != nullptr);
  if (dynamic == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  const elf_backend_data *bed = backend_for(owner, info);
  if (bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const uint64_t record = bed->s->sizeof_dyn_entry;
  const uint64_t used = dynamic->size;
  // The size must be a whole number of records and a non-empty section must have contents,
  // otherwise the append position and the copy below would be wrong.
  if (used % record != 0 || (used != 0 && dynamic->contents == nullptr)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  // The contents live in the owner's pool; they grow by doubling so that adding n tags
  // copies O(n) bytes in all.
  const uint64_t count = used / record;
  // No capacity is stored; it is inferred from the record count. At 4 records the buffer is
  // replaced by one for 8, counts 5 to 7 fit in it, and at 8 it is replaced by one for 16. Code
  // that sets the section's size or contents by other means would break this inference.
  if (count == 0 || (count & (count - 1)) == 0) {
    const uint64_t capacity = count == 0 ? 8 : count * 2;
    auto *grown = static_cast<uint8_t *>(vexa_pool_zalloc(owner, capacity * record));
    if (grown == nullptr) return false;
    if (used != 0) std::memcpy(grown, dynamic->contents, used);
    dynamic->contents = grown;
  }
  const elf_dyn_entry entry{tag, value};
  bed->s->dyn_to_external(owner, &entry, dynamic->contents + used);
  // The size moves after the record is written, so it counts finished records and doubles as the
  // next append position.
  dynamic->size = used + record;
  return true;
}

// Returns 0 when a DT_NEEDED record was added, 1 when the library already had one, and -1 on
// failure. The name recorded is dt_name if the file has one, else its file name.
int vexa_elf_add_needed_entry(vexa *library, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return -1;
  }
  if (!_vexa_elf_choose_dynamic_owner(library, info)) return -1;
  const elf_file_data *fd = elf_tdata(library);
  const char *name = fd != nullptr && fd->dt_name != nullptr ? fd->dt_name : library->file_name;
  const uint64_t index = _vexa_elf_strtab_intern(table->dynamic_strings, name, true);
  if (index == ELF_STRTAB_FAILED) return -1;
  // A count above one means the string was in the table before this call, though perhaps for
  // another use, so the records themselves are searched. A string seen for the first time cannot
  // have a record yet, and the search is skipped.
  if (_vexa_elf_strtab_refs(table->dynamic_strings, index) > 1 && table->dynamic_owner != nullptr) {
    vexa_section *dynamic = vexa_find_linker_created_section(table->dynamic_owner, ".dynamic");
    const elf_backend_data *bed = backend_for(table->dynamic_owner, info);
    if (dynamic != nullptr && dynamic->contents != nullptr && bed != nullptr && bed->s != nullptr) {
      const uint64_t record = bed->s->sizeof_dyn_entry;
      for (uint64_t at = 0; at + record <= dynamic->size; at += record) {
        elf_dyn_entry dyn;
        bed->s->dyn_from_external(table->dynamic_owner, dynamic->contents + at, &dyn);
        // Records hold the string's table index, the same value the final line of this function
        // stores, so indexes can be compared directly.
        if (dyn.d_tag == DT_NEEDED && dyn.d_val == index) {
          // Gives back the reference taken by the intern call above, since the existing record
          // already holds its own.
          _vexa_elf_strtab_release(table->dynamic_strings, index);
          return 1;
        }
      }
    }
  }
  // Does nothing if the sections exist; otherwise they must be made first, because the tag needs
  // .dynamic to go into.
  if (!vexa_elf_make_dynamic_sections(library, info)) return -1;
  return _vexa_elf_add_dynamic_tag(info, DT_NEEDED, index) ? 0 : -1;
}

// Moves a symbol's definition to the end of the given section. Take a value of 0x1008 in a section
// aligned to 16: the power drops from 4 to 3, so the mask is 7. If the target section's size is
// 20, the symbol is placed at 24, and a symbol of 8 bytes leaves the size at 32.
bool _vexa_elf_place_copied_symbol(vexa_link_info *info, elf_link_entry *entry, vexa_section *section) {
  vexa_section *defined_in = entry->base.u.def.section;
  const uint64_t value = entry->base.u.def.value;
  uint32_t power = defined_in != nullptr ? defined_in->align_log2 : 0;
  // Shifting a 64-bit value by 64 or more is undefined, so the power is capped first. A value of 0
  // passes the loop below with the section's full alignment.
  if (power > 63) power = 63;
  // The symbol's own alignment, capped by its section's.
  while (power > 0 && (value & ((uint64_t{1} << power) - 1)) != 0) --power;
  const uint64_t mask = (uint64_t{1} << power) - 1;
  const uint64_t size = section->size;
  // A place that does not fit in the address space is refused before anything changes.
  if (size > ~uint64_t{0} - mask) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  const uint64_t place = (size + mask) & ~mask;
  if (entry->symbol_size > ~uint64_t{0} - place) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  // The target's alignment is raised when needed and not lowered, as symbols placed earlier may
  // depend on it.
  if (section->align_log2 < power) section->align_log2 = power;
  entry->base.u.def.section = section;
  vexa_section_note_definition(section);
  entry->base.u.def.value = place;
  section->size = place + entry->symbol_size;
  // A copy leaves the executable using its own version of the variable while the library may keep
  // using the protected original. This is reported through the callback, but the placement stands
  // and the call still succeeds.
  if (entry->protected_in_shared) {
    const auto extern_data = static_cast<int32_t>(info->protected_data_external);
    const elf_backend_data *bed = elf_link_output_backend(info);
    // Zero reports the copy, a positive setting accepts it silently, and a negative one leaves the
    // decision to the back end's feature bit; with no back end it is reported.
    if (extern_data == 0 ||
        (extern_data < 0 && (bed == nullptr || (bed->feature_bits & ELF_FEATURE_EXTERN_PROTECTED_DATA) == 0))) {
      if (info->callback_table != nullptr && info->callback_table->error_message != nullptr)
        info->callback_table->error_message("%P: copy reloc against protected `%pT' is dangerous\n",
                                            entry->base.root.key);
    }
  }
  return true;
}

// Records the first thread-local output section in the link table, or null when there is none, and
// returns it.
vexa_section *vexa_elf_find_tls_sections(vexa *output, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  vexa_section *first = output->first_section;
  while (first != nullptr && (first->flags & THREAD_LOCAL) == 0) first = first->next_section;
  if (first != nullptr) {
    uint32_t align = first->align_log2;
    // The segment begins at its first section, so that section takes the strictest alignment of
    // the run: powers 3, 5 and 2 give it 5. The scan stops at the first section that is not
    // thread-local, so these sections must already be adjacent.
    for (vexa_section *s = first->next_section; s != nullptr && (s->flags & THREAD_LOCAL) != 0; s = s->next_section)
      if (s->align_log2 > align) align = s->align_log2;
    first->align_log2 = align;
  }
  if (table != nullptr) table->tls_section = first;
  return first;
}

// Must be called once per section while it is in the list. Because its own links are kept, a
// second call would rewrite the neighbours from stale pointers and lower the count again.
void elf_link::unlink_output_section(vexa *output, vexa_section *s) {
  if (s->prev_section != nullptr)
    s->prev_section->next_section = s->next_section;
  else
    output->first_section = s->next_section;
  if (s->next_section != nullptr)
    s->next_section->prev_section = s->prev_section;
  else
    output->last_section = s->prev_section;
  // The section keeps its own links, so that symbols it held can still be placed beside
  // its old neighbours; the neighbours no longer lead to it.
  --output->num_sections;
}

namespace {

// Points the section at the absolute section, so that later code following out_section does not
// reach an output section that has left the list.
void drop_section(vexa_section *s) {
  s->flags |= EXCLUDE;
  s->out_section = vexa_abs_section;
}

}  // namespace

// Removes empty dynamic relocation and PLT output sections, then plans the segments again if
// anything went. Sizes must be settled beforehand, as a size of zero is the test. Relocatable
// links, and links with no .dynamic, succeed unchanged.
bool _vexa_elf_strip_empty_dynamic_sections(vexa_link_info *info) {
  if (is_relocatable(info)) return true;
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return false;
  vexa *owner = table->dynamic_owner;
  if (owner == nullptr) return true;
  vexa_section *dynamic = vexa_find_linker_created_section(owner, ".dynamic");
  if (dynamic == nullptr) return true;
  vexa *output = info->output_handle;
  // Both output sections are read before the loop because drop_section redirects out_section,
  // after which the comparisons would no longer match.
  vexa_section *plt_out = table->plt_section != nullptr ? table->plt_section->out_section : nullptr;
  vexa_section *plt_reloc_out = table->plt_reloc_section != nullptr ? table->plt_reloc_section->out_section : nullptr;
  bool removed = false;
  bool plt_removed = false;
  for (vexa_section *s = output->first_section; s != nullptr;) {
    vexa_section *next = s->next_section;
    if (s->size == 0) {
      const bool dyn_relocs = std::strcmp(s->name, ".rela.dyn") == 0 || std::strcmp(s->name, ".rel.dyn") == 0;
      if (dyn_relocs || s == plt_out || s == plt_reloc_out) {
        elf_link::unlink_output_section(output, s);
        removed = true;
        if (dyn_relocs) drop_section(s);
        if (s == plt_out) {
          drop_section(table->plt_section);
          plt_removed = true;
        }
        if (s == plt_reloc_out) drop_section(table->plt_reloc_section);
      }
    }
    s = next;
  }
  // For 16-byte records NEEDED, PLTGOT, PLTRELSZ, PLTREL, JMPREL, RELA, the last moves from offset
  // 80 to 32 and bytes 48 to 95 are cleared. Zeroed records read as DT_NULL, so the table still
  // ends properly.
  if (plt_removed && dynamic->contents != nullptr) {
    // The PLT tags go; later records move down. The section keeps its size.
    const elf_backend_data *bed = backend_for(owner, info);
    if (bed != nullptr && bed->s != nullptr) {
      const uint64_t record = bed->s->sizeof_dyn_entry;
      uint64_t write = 0;
      for (uint64_t read = 0; read + record <= dynamic->size; read += record) {
        elf_dyn_entry dyn;
        bed->s->dyn_from_external(owner, dynamic->contents + read, &dyn);
        if (dyn.d_tag == DT_PLTRELSZ || dyn.d_tag == DT_PLTREL || dyn.d_tag == DT_JMPREL) continue;
        if (write != read) std::memmove(dynamic->contents + write, dynamic->contents + read, record);
        write += record;
      }
      if (write < dynamic->size) std::memset(dynamic->contents + write, 0, dynamic->size - write);
    }
  }
  if (!removed) return true;
  elf_file_data *fd = elf_tdata(output);
  if (fd == nullptr || fd->output == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  // A map made earlier could still list the removed sections, so it is discarded before planning.
  fd->output->segment_map = nullptr;
  return vexa_elf_plan_segments(output, info);
}

// Settles the stack size in order of preference: an explicit request, then an absolute symbol
// defined by a regular file, then the default. The name may be null, in which case no symbol is
// consulted or defined.
bool _vexa_elf_stack_size_symbol(vexa *output, vexa_link_info *info, const char *symbol_name,
                                 uint64_t default_size) {
  elf_link_entry *entry = nullptr;
  if (symbol_name != nullptr) {
    entry = as_elf(vexa_link_find_symbol(info->link_table, symbol_name, false, false, false));
    if (entry != nullptr && is_defined_state(&entry->base) && entry->defined_by_regular &&
        (entry->elf_type == STT_NOTYPE || entry->elf_type == STT_OBJECT)) {
      entry->elf_type = STT_OBJECT;
      // An explicit request wins over the symbol. The clash is reported, as is a symbol that is
      // not absolute, but neither makes the function fail.
      if (info->stack_size_request != 0)
        _vexa_report_error("%pB: stack size specified and %s set", output, symbol_name);
      else if (!vexa_is_abs_section(entry->base.u.def.section))
        _vexa_report_error("%pB: %s not absolute", output, symbol_name);
      else
        info->stack_size_request = static_cast<int64_t>(entry->base.u.def.value);
    }
  }
  // Zero stands for no size chosen, so a symbol whose value is 0 also leads to the default.
  if (info->stack_size_request == 0) info->stack_size_request = static_cast<int64_t>(default_size);
  // A symbol that is referenced but undefined is given the chosen size: with no request and a
  // default of 0x20000, it becomes the absolute value 0x20000. A negative request is kept in the
  // link info, while the symbol gets 0.
  if (entry != nullptr && is_undefined_state(&entry->base)) {
    const uint64_t value = info->stack_size_request < 0 ? 0 : static_cast<uint64_t>(info->stack_size_request);
    vexa_link_hash_entry *slot = &entry->base;
    if (!_vexa_generic_link_add_one_symbol(info, output, symbol_name, SYM_GLOBAL, vexa_abs_section, value, nullptr,
                                           false, false, &slot))
      return false;
    entry->defined_by_regular = 1;
    entry->elf_type = STT_OBJECT;
  }
  return true;
}
