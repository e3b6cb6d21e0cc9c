// Helpers shared by the files of the ELF link: the output kinds of a link, the states of
// an entry, and the back ends the steps consult.
#pragma once

#include <vector>

#include <vexa/elf/elf-link.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

namespace elf_link {

inline bool is_relocatable(const vexa_link_info *info) { return info->output_kind == LINK_OUTPUT_RELOCATABLE; }
inline bool is_shared(const vexa_link_info *info) { return info->output_kind == LINK_OUTPUT_SHARED; }
inline bool is_executable(const vexa_link_info *info) {
  return info->output_kind == LINK_OUTPUT_PDE || info->output_kind == LINK_OUTPUT_PIE;
}
inline bool is_pic(const vexa_link_info *info) {
  return info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED;
}
// Strip all, or debugging symbols: the two share one test in the ELF link.
inline bool strips_debugging(const vexa_link_info *info) { return info->strip_mode == 1 || info->strip_mode == 3; }

inline bool is_undefined_state(const vexa_link_hash_entry *e) {
  return e->state == LINK_UNDEFINED || e->state == LINK_UNDEFINED_WEAK;
}
inline bool is_defined_state(const vexa_link_hash_entry *e) {
  return e->state == LINK_DEFINED || e->state == LINK_DEFINED_WEAK;
}

// A definition the linker made for a common symbol: defined, but neither by a regular nor
// by a shared object.
inline bool is_common_made_definition(const elf_link_entry *e) {
  return e->base.state == LINK_DEFINED && !e->defined_by_regular && !e->defined_by_shared;
}

inline bool is_plugin_input(const vexa *h) { return h != nullptr && (h->file_flags & FILE_PLUGIN_MADE) != 0; }
inline bool is_shared_input(const vexa *h) { return h != nullptr && (h->file_flags & DYNAMIC) != 0; }

// A section the link threw away: its output section is the absolute section while it is
// not itself absolute, and it is neither merged nor used for its symbols only.
inline bool is_discarded_section(const vexa_section *s) {
  return s != nullptr && !vexa_is_abs_section(s) && s->out_section != nullptr && vexa_is_abs_section(s->out_section) &&
         s->info_kind != SECTION_INFO_MERGE && s->info_kind != SECTION_INFO_JUST_SYMS;
}

inline elf_link_entry *as_elf(vexa_link_hash_entry *e) { return reinterpret_cast<elf_link_entry *>(e); }

// A read of an input that failed: the error is recorded as that input's, so the report of
// the failed link names the file (and archive member) that could not be read and why,
// rather than the output being written. Answers false for the caller to pass on.
inline bool input_unreadable(vexa *input) {
  const vexa_error_code code = vexa_last_error();
  if (code != VEXA_E_NONE && code != VEXA_E_ON_INPUT && code <= VEXA_E_UNHANDLED) vexa_set_input_error(input, code);
  return false;
}

// The back end's function test of an ELF type: STT_NOTYPE is never a function.
inline bool is_function_type(const elf_backend_data *bed, unsigned type) {
  if (type == STT_NOTYPE) return false;
  if (bed != nullptr && bed->function_type_test != nullptr) return bed->function_type_test(type);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// The make_symbol_local hook of the output's back end, or the default one.
void make_local(vexa_link_info *info, elf_link_entry *entry, bool force);
// The merge_indirect_symbol hook of the output's back end, or the default one.
void merge_indirect(vexa_link_info *info, elf_link_entry *direct, elf_link_entry *indirect);

// Makes an entry undefined with `referencer` when it is on the undefined list, else new
// with no input.
void reset_to_undefined_or_new(vexa_link_info *info, elf_link_entry *entry, vexa *referencer);

// Takes a section out of the output's section list (the section table keeps it).
void unlink_output_section(vexa *output, vexa_section *section);

// _vexa_elf_number_dynamic_symbols, which also answers in DYNAMIC the dynamic
// entries of the table in the order of its walk (an entry met twice, twice).
uint64_t number_dynamic_symbols(vexa *output, vexa_link_info *info, uint64_t *section_symbol_count,
                                std::vector<vexa_link_hash_entry *> *dynamic);

}  // namespace elf_link
