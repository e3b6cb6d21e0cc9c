// Small operations of the ELF link: needed-library lists and library classes, the DT_NEEDED
// names of a library, section-type comparison, the relocation scan and the merge of
// mergeable sections that every link runs, the relocation-format and as-needed hooks of the
// back ends, and the choice of the sections whose symbols stand for local ones in dynamic
// relocations.

#include "elf-link-internal.h"

#include <cstdlib>
#include <cstring>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf.h>

using namespace elf_link;

namespace {

// Answers small questions about ELF files and runs two larger steps of the link, the relocation
// scan and the merging of mergeable sections. The helpers that read or set a library's own data
// first test the handle with is_elf_object and treat any other handle as having nothing to say,
// not as an error. Link-wide state lives in the ELF link table: the needed and runpath lists, the
// merge groups and the two symbol sections. The scan takes one input per call, whereas the merge
// walks the whole input chain itself and finishes the groups only after the last input has been
// added.
bool is_elf_object(const vexa *h) { return vexa_is_elf(h) && elf_tdata(h) != nullptr && h->format == VEXA_FORMAT_OBJECT; }

// The merge step's removal routine: the section's strings went to another section.
void forget_merge_info(vexa *, vexa_section *section) {
  // The kind must be the one vexa_elf_merge_duplicates set when the section joined a group; any
  // other value means the section never went through that step.
  if (section->info_kind != SECTION_INFO_MERGE) _vexa_assertion_failed(__FILE__, __LINE__);
  section->info_kind = SECTION_INFO_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Needed libraries and library classes
// ---------------------------------------------------------------------------------------

void vexa_elf_record_needed_name(vexa *handle, const char *name) {
  if (is_elf_object(handle)) elf_tdata(handle)->dt_name = name;
}

unsigned vexa_elf_dynamic_library_class(vexa *handle) {
  // Class 0 is also the answer for a handle that is not an ELF object, so a caller cannot tell
  // that case from a library with no class bits set.
  return is_elf_object(handle) ? elf_tdata(handle)->dyn_lib_class : 0;
}

void vexa_elf_mark_dynamic_library_class(vexa *handle, unsigned library_class) {
  // The new class replaces the old one instead of being added to it, and only the low four bits
  // are kept: 0x13 is stored as 0x3.
  if (is_elf_object(handle)) elf_tdata(handle)->dyn_lib_class = library_class & 0xf;
}

needed_entry *vexa_elf_needed_libraries(vexa *, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  return table != nullptr ? table->needed_list : nullptr;
}

needed_entry *vexa_elf_runpath_entries(vexa *, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  return table != nullptr ? table->runpath_list : nullptr;
}

bool vexa_elf_read_needed_entries(vexa *handle, needed_entry **list) {
  *list = nullptr;
  if (!is_elf_object(handle)) return true;
  vexa_section *dynamic = vexa_find_section_named(handle, ".dynamic");
  if (dynamic == nullptr || dynamic->size == 0) return true;
  elf_section_data *sd = elf_section_data_of(dynamic);
  const elf_backend_data *bed = elf_backend_of(handle);
  if (sd == nullptr || sd->this_index <= 0 || bed == nullptr || bed->s == nullptr) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  uint8_t *contents = nullptr;
  if (!vexa_fetch_full_contents_alloc(handle, dynamic, &contents)) {
    std::free(contents);
    return false;
  }
  // For a .dynamic section, sh_link is the index of the string table its name offsets refer to.
  const unsigned string_section = sd->this_hdr.sh_link;
  const uint64_t record = bed->s->sizeof_dyn_entry;
  bool ok = true;
  // Only whole records are read: with 16-byte records and a size of 40, those at 0 and 16 are
  // taken and the 8 bytes left over are ignored. The test for a zero record size keeps the loop
  // from standing still.
  for (uint64_t at = 0; record != 0 && at + record <= dynamic->size; at += record) {
    elf_dyn_entry entry;
    bed->s->dyn_from_external(handle, contents + at, &entry);
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag != DT_NEEDED) continue;
    // The lookup takes an unsigned offset, so a larger 64-bit value is refused here; cut down to
    // 32 bits it could name an unrelated string.
    const char *name =
        entry.d_val <= UINT32_MAX ? vexa_elf_string_or_empty(handle, string_section, static_cast<unsigned>(entry.d_val))
                                  : nullptr;
    if (name == nullptr) {
      ok = false;
      break;
    }
    auto *n = static_cast<needed_entry *>(vexa_pool_alloc(handle, sizeof(needed_entry)));
    if (n == nullptr) {
      ok = false;
      break;
    }
    n->origin = handle;
    n->name = name;
    // Each entry goes in at the head, so the list runs against the file's order: A, B, C in the
    // section come out as C, B, A.
    n->next = *list;
    *list = n;
  }
  std::free(contents);
  return ok;
}

// False is returned only when both types are known and differ. Whenever one side cannot be looked
// at, the answer is true, so true alone does not prove that the types match.
bool vexa_elf_sections_same_type(vexa *handle1, vexa_section *section1, vexa *handle2, vexa_section *section2) {
  if (section1 == nullptr || section2 == nullptr) return true;
  if (!vexa_is_elf(handle1) || !vexa_is_elf(handle2)) return true;
  const elf_section_data *a = elf_section_data_of(section1);
  const elf_section_data *b = elf_section_data_of(section2);
  if (a == nullptr || b == nullptr) return true;
  return a->this_hdr.sh_type == b->this_hdr.sh_type;
}

const char *_vexa_elf_reloc_section_name(vexa *handle, const char *name, bool rela) {
  if (name == nullptr) return nullptr;
  const char *prefix = rela ? ".rela" : ".rel";
  const size_t p = std::strlen(prefix);
  const size_t n = std::strlen(name);
  // For ".text" with rela set this takes 5 + 5 + 1 bytes and yields ".rela.text"; the second copy
  // brings the terminating null with it. The block comes from the handle's pool, so the caller
  // must not pass it to free.
  auto *text = static_cast<char *>(vexa_pool_alloc(handle, p + n + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, prefix, p);
  std::memcpy(text + p, name, n + 1);
  return text;
}

// ---------------------------------------------------------------------------------------
// Back-end hooks
// ---------------------------------------------------------------------------------------

bool _vexa_elf_relocs_compatible_same(const vexa_target *input_vector, const vexa_target *output_vector) {
  // This strict rule is also what vexa_elf_scan_relocs falls back on for a back end without a rule
  // of its own.
  return input_vector == output_vector;
}

bool vexa_elf_relocs_compatible(const vexa_target *input_vector, const vexa_target *output_vector) {
  if (input_vector == output_vector) return true;
  if (input_vector == nullptr || output_vector == nullptr || input_vector->file_flavour != VEXA_FLAVOUR_ELF ||
      output_vector->file_flavour != VEXA_FLAVOUR_ELF)
    return false;
  const elf_backend_data *a = input_vector->back_end;
  const elf_backend_data *b = output_vector->back_end;
  // Two different vectors agree only if they share both the architecture and the very same
  // compatibility hook, so that neither side is judged by a rule it does not use itself.
  return a != nullptr && b != nullptr && a->architecture == b->architecture &&
         a->reloc_format_compatible == b->reloc_format_compatible;
}

bool _vexa_elf_tell_as_needed(vexa_link_info *info, vexa *input, int action) {
  // A link without the notice callback has nobody to tell, which counts as success.
  if (info->callback_table == nullptr || info->callback_table->symbol_notice == nullptr) return true;
  return info->callback_table->symbol_notice(info, nullptr, nullptr, input, nullptr, static_cast<uint64_t>(action), 0);
}

namespace {

// The first section the filter accepts that is not thread-local, else the last thread-local
// one.
template <typename Accept>
vexa_section *pick_section(vexa *output, vexa_link_info *info, Accept accept) {
  vexa_section *thread_local_pick = nullptr;
  for (vexa_section *s = output->first_section; s != nullptr; s = s->next_section) {
    // One comparison checks two things: ALLOC must be set and EXCLUDE clear.
    if ((s->flags & (ALLOC | EXCLUDE)) != ALLOC || !accept(s)) continue;
    if (_vexa_elf_default_omit_section_dynsym(output, info, s)) continue;
    if ((s->flags & THREAD_LOCAL) != 0) {
      // Later thread-local sections overwrite earlier ones. With .tdata, .tbss and .text all
      // accepted, .text is returned; with only the first two, .tbss is.
      thread_local_pick = s;
      continue;
    }
    return s;
  }
  return thread_local_pick;
}

}  // namespace

void _vexa_elf_pick_text_symbol_section(vexa *output, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return;
  // Only the text slot is written here, and any section will do for it, writable or not.
  table->text_symbol_section = pick_section(output, info, [](vexa_section *) { return true; });
}

void _vexa_elf_pick_text_and_data_symbol_sections(vexa *output, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) return;
  // The two filters split the sections by READONLY, so the picks never coincide unless both are
  // null, which happens when neither filter finds a section.
  table->data_symbol_section = pick_section(output, info, [](vexa_section *s) { return (s->flags & READONLY) == 0; });
  table->text_symbol_section = pick_section(output, info, [](vexa_section *s) { return (s->flags & READONLY) != 0; });
}

// ---------------------------------------------------------------------------------------
// Vector slots
// ---------------------------------------------------------------------------------------

bool vexa_elf_scan_relocs(vexa *input, vexa_link_info *info) {
  if (is_shared_input(input)) return true;
  elf_link_table *table = elf_link_table_of(info);
  const elf_backend_data *bed = elf_backend_of(input);
  if (table == nullptr || bed == nullptr || bed->scan_section_relocs == nullptr || elf_tdata(input) == nullptr)
    return true;
  // The scan hook works on both the file's private data and the link table, so the two must carry
  // the same back end's id before it is called.
  if (elf_tdata(input)->private_data_id != table->owner_id) return true;
  vexa *output = info->output_handle;
  bool (*compatible)(const vexa_target *, const vexa_target *) =
      bed->reloc_format_compatible != nullptr ? bed->reloc_format_compatible : _vexa_elf_relocs_compatible_same;
  if (output == nullptr || !compatible(input->target, output->target)) return true;
  // The records read here are kept (unless --no-keep-memory) for the final link, which
  // resolves or copies them from memory: each input byte is read once.
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
    vexa_prefetch_section_walk(s);
    // The count has to be tested before loading: for a section without relocations the loader can
    // return null, which below is taken as a failure.
    if ((s->flags & (ALLOC | RELOC | EXCLUDE)) != (ALLOC | RELOC) || s->num_relocs == 0) continue;
    if ((s->flags & DEBUGGING) != 0 && strips_debugging(info)) continue;
    if (s->out_section != nullptr && vexa_is_abs_section(s->out_section)) continue;
    elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(input, s, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr) return false;
    const bool ok = bed->scan_section_relocs(input, info, s, relocs);
    // Records cached with the section stay there for later steps; otherwise the block is the
    // caller's to free. This comes before the result is tested, so a failed scan releases it too.
    if (elf_section_data_of(s)->relocs != relocs) std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

bool vexa_elf_merge_duplicates(vexa *output, vexa_link_info *info) {
  elf_link_table *table = elf_link_table_of(info);
  if (table == nullptr) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  const unsigned output_bits = elf_address_bits(output);
  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input) {
    // Inputs whose address size differs from the output's are passed over without failing the
    // link.
    if (is_shared_input(input) || !vexa_is_elf(input) || elf_address_bits(input) != output_bits) continue;
    // A file none of whose sections was ever made mergeable has nothing to add here.
    if (!input->mergeable_seen) continue;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      vexa_prefetch_section_walk(s);
      if ((s->flags & MERGEABLE) == 0) continue;
      if (s->out_section != nullptr && vexa_is_abs_section(s->out_section)) continue;
      elf_section_data *sd = elf_section_data_of(s);
      if (sd == nullptr) continue;
      if (!_vexa_add_merge_section(input, &table->merge_groups, s, &sd->sec_info)) return input_unreadable(input);
      // The kind is set only if the section was given merge data, and it is what forget_merge_info
      // later checks for.
      if (sd->sec_info != nullptr) s->info_kind = SECTION_INFO_MERGE;
    }
  }
  // A null list means that no section joined a group, so there is nothing to finish.
  if (table->merge_groups != nullptr)
    return _vexa_finish_section_merging(output, info, table->merge_groups, forget_merge_info);
  return true;
}
