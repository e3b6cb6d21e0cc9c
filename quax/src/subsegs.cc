// Sub-segments and sections. Each (section, subsection) pair has its own
// chain of fragments in its own object stack, so code can go to several
// subsections in any order; object writing lays the chains out in increasing
// subsection number.
#include "subsegs.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/objstack.h>

#include "frags.h"
#include "messages.h"
#include "symbols.h"

// Keeps the current output position and the records behind it. A section's user_data leads to its
// record, the record to a list of chains sorted by subsection, and each chain to its fragments.
// Every change of chain goes through subseg_set_rest, which parks the current fragment in the
// chain being left and then picks up or makes the chain being entered. Records and chain headers
// share one object stack, while each chain's fragments have their own, so subsegs_setup must run
// first and a later run of it drops them all together. The remaining functions read or fill in
// those records for section symbols, alignment, contents and statistics.
asm_section *current_section;
int32_t current_subsection;
asm_frag_chain *current_chain;
asm_frag *current_frag;
asm_symbol *pending_mri_common;

namespace {

// Chain records and section records.
ostrum_object_stack chain_stack;
// False until the first subsegs_setup, which must not free stacks that were never begun.
bool chain_stack_ready;

// Names of the sections made here: the library keeps the pointer it is given.
ostrum_object_stack name_stack;

// Every chain made, so that a reset can give their stacks back.
std::vector<asm_frag_chain *> all_chains;
// The library's fixed sections given a record: they outlive the output
// handle, so a reset takes their records off.
std::vector<asm_section *> recorded_fixed_sections;

// The current fragment before any section is entered.
asm_frag dummy_frag;

// The absolute section holds no bytes: its chain has an object stack of chunk
// size 0, which the fragment code takes as the sign of the absolute section,
// and its only fragment is the zero-address fragment.
asm_frag_chain absolute_chain;

void *allocate_chunk(size_t size) { return ostrum_alloc(size); }
void release_chunk(void *block) { std::free(block); }

const char *copy_name(const char *name) {
  size_t length = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(ostrum_object_stack_alloc(&name_stack, length));
  std::memcpy(copy, name, length);
  return copy;
}

}  // namespace

// Callers may repeat this freely: an existing record is returned untouched.
asm_segment_info *segment_info_ensure(asm_section *section) {
  asm_segment_info *info = segment_info(section);
  if (info != nullptr) return info;
  info = static_cast<asm_segment_info *>(
      ostrum_object_stack_alloc(&chain_stack, sizeof(asm_segment_info)));
  // The zero fill matters: a null first_chain and a null sym are what subseg_set_rest and
  // section_symbol read as "none yet".
  std::memset(info, 0, sizeof *info);
  info->section = section;
  section->user_data = info;
  // A section without an owner is noted here so that subsegs_setup can clear its user_data, which
  // would otherwise point into the freed chain_stack.
  if (section->owner == nullptr) recorded_fixed_sections.push_back(section);
  return info;
}

void subsegs_setup() {
  if (chain_stack_ready) {
    // The chain headers lie in chain_stack, so their fragment stacks have to be released before
    // chain_stack itself is.
    for (asm_frag_chain *chain : all_chains) ostrum_object_stack_free(&chain->frag_stack, nullptr);
    for (asm_section *section : recorded_fixed_sections) section->user_data = nullptr;
    ostrum_object_stack_free(&chain_stack, nullptr);
    ostrum_object_stack_free(&name_stack, nullptr);
  }
  all_chains.clear();
  recorded_fixed_sections.clear();
  ostrum_object_stack_begin(&chain_stack, 0, 8, allocate_chunk, release_chunk);
  ostrum_object_stack_begin(&name_stack, 0, 1, allocate_chunk, release_chunk);
  chain_stack_ready = true;

  // This chain is not in all_chains and its stack is never begun, so the reset only refills it.
  // First, last and saved fragment must agree, as for any chain that is not current.
  std::memset(&absolute_chain, 0, sizeof absolute_chain);
  absolute_chain.first_frag = absolute_chain.last_frag = absolute_chain.saved_frag =
      &zero_address_frag;

  std::memset(&dummy_frag, 0, sizeof dummy_frag);
  current_section = nullptr;
  current_subsection = 0;
  current_chain = nullptr;
  // With current_chain null, subseg_set_rest skips its save step, so the dummy never ends up in a
  // chain.
  current_frag = &dummy_frag;
  pending_mri_common = nullptr;
}

// Works on the pair even if it is already current; the fragment is then saved and loaded straight
// back.
void subseg_set_rest(asm_section *section, int32_t subsection) {
  pending_mri_common = nullptr;
  if (current_chain != nullptr) {
    current_chain->saved_frag = current_frag;
    // The current fragment must be the last of its chain, so code that moves current_frag has to
    // move last_frag with it before the next switch.
    if (current_chain->last_frag != current_frag)
      asm_internal_error("quax/subsegs", __LINE__, "subseg_set_rest");
  }
  current_section = section;
  current_subsection = subsection;
  asm_segment_info *info = segment_info_ensure(section);

  // All subsections of the absolute section share one chain, and its record's first_chain stays
  // null; current_subsection still holds the number asked for.
  if (section == absolute_section) {
    current_chain = &absolute_chain;
    current_frag = absolute_chain.saved_frag;
    return;
  }

  asm_frag_chain *previous = nullptr;
  asm_frag_chain *chain = info->first_chain;
  // Stops at the first chain not below the wanted number. With chains 0 and 2 and a request for 1,
  // previous is 0 and chain is 2, so the fresh chain is linked between them.
  while (chain != nullptr && chain->subsection < subsection) {
    previous = chain;
    chain = chain->next;
  }
  if (chain != nullptr && chain->subsection == subsection) {
    current_chain = chain;
    current_frag = chain->saved_frag;
    if (chain->last_frag != current_frag)
      asm_internal_error("quax/subsegs", __LINE__, "subseg_set_rest");
    return;
  }

  auto *fresh = static_cast<asm_frag_chain *>(
      ostrum_object_stack_alloc(&chain_stack, sizeof(asm_frag_chain)));
  std::memset(fresh, 0, sizeof *fresh);
  fresh->subsection = subsection;
  ostrum_object_stack_begin(&fresh->frag_stack, 0, 8, allocate_chunk, release_chunk);
  asm_frag *first = frag_allocate_head(&fresh->frag_stack);
  first->kind = FRAG_FILL;
  // A chain has at least one fragment from the start, so current_frag is valid as soon as the
  // chain is entered.
  fresh->first_frag = fresh->last_frag = fresh->saved_frag = first;
  fresh->next = chain;
  // No previous chain means the new number is the lowest, so the record's list head changes
  // instead.
  if (previous != nullptr) previous->next = fresh;
  else info->first_chain = fresh;
  all_chains.push_back(fresh);

  current_chain = fresh;
  current_frag = first;
}

void subseg_switch(asm_section *section, int32_t subsection) {
  if (section != current_section || subsection != current_subsection)
    subseg_set_rest(section, subsection);
  pending_mri_common = nullptr;
}

asm_section *subseg_find_section(const char *name, bool force_new) {
  // The current section wins over the library's lookup, so among several sections of one name the
  // one being filled is kept.
  if (!force_new && current_section != nullptr && current_section->name != nullptr &&
      std::strcmp(current_section->name, name) == 0)
    return current_section;
  asm_section *section = nullptr;
  if (force_new) {
    section = vexa_add_duplicate_section(output_handle, copy_name(name));
  } else {
    section = vexa_find_section_named(output_handle, name);
    // The name is copied only when the lookup fails, so finding an existing section uses no name
    // storage.
    if (section == nullptr) section = vexa_obtain_section(output_handle, copy_name(name));
  }
  if (section == nullptr) asm_internal_error("quax/subsegs", __LINE__, "subseg_find_section");
  if (segment_info(section) == nullptr) {
    segment_info_ensure(section);
    // Set only along with a first record, so later lookups leave out_section alone.
    section->out_section = section;
  }
  return section;
}

asm_section *subseg_enter(const char *name, int32_t subsection) {
  asm_section *section = subseg_find_section(name, false);
  subseg_set_rest(section, subsection);
  return section;
}

asm_section *subseg_enter_new(const char *name, int32_t subsection) {
  asm_section *section = subseg_find_section(name, true);
  subseg_set_rest(section, subsection);
  return section;
}

void subsegs_create_standard_sections() {
  text_section = subseg_enter(".text", 0);
  vexa_section_assign_flags(text_section, ALLOC | LOAD | RELOC | READONLY | CODE);
  data_section = subseg_enter(".data", 0);
  vexa_section_assign_flags(data_section, ALLOC | LOAD | RELOC | DATA);
  bss_section = subseg_enter(".bss", 0);
  vexa_section_assign_flags(bss_section, ALLOC);
  segment_info(bss_section)->bss = 1;
  // The results are dropped because absolute_section and undefined_section already name these two;
  // entering them gives them the records that section_symbol insists on.
  subseg_enter("*ABS*", 0);
  subseg_enter("*UND*", 0);
  reg_section = subseg_enter("*QUAX `reg' section*", 0);
  expr_section = subseg_enter("*QUAX `expr' section*", 0);
  subseg_switch(text_section, 0);
}

// Afterwards the pair may not match current_chain. subseg_switch compares only the pair, so
// getting that pair's chain takes subseg_set_rest.
void subseg_record_current(asm_section *section, int32_t subsection) {
  current_section = section;
  current_subsection = subsection;
  segment_info_ensure(section);
}

// The section needs a record beforehand; the symbol is cached there, so later calls return the
// same one.
asm_symbol *section_symbol(asm_section *section) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr) asm_internal_error("quax/subsegs", __LINE__, "section_symbol");
  if (info->sym != nullptr) return info->sym;

  const char *name = section->own_symbol != nullptr && section->own_symbol->name != nullptr
                         ? section->own_symbol->name
                         : section->name;
  asm_symbol *symbol = nullptr;
  // Once the table is frozen no lookup is made, so an existing symbol of this name is not reused.
  if (symbol_table_frozen) {
    symbol = symbol_new_unchained(name, section, 0, &zero_address_frag);
  } else {
    symbol = symbol_lookup(name);
    // A name defined in another section is left alone and a new symbol made. An undefined one is
    // turned into the section symbol in place, so earlier references to it now mean this section.
    if (symbol == nullptr ||
        (S_GET_SEGMENT(symbol) != section && S_GET_SEGMENT(symbol) != undefined_section)) {
      symbol = symbol_new(name, section, 0, &zero_address_frag);
    } else if (S_GET_SEGMENT(symbol) == undefined_section) {
      S_SET_SEGMENT(symbol, section);
      symbol_set_frag(symbol, &zero_address_frag);
    }
  }

  S_CLEAR_EXTERNAL(symbol);
  if (obj_elf_section_symbol_reloc_ok(section))
    symbol_set_vexa_symbol(symbol, section->own_symbol);
  else
    symbol_get_vexa_symbol(symbol)->flags |= SYM_SECTION;
  info->sym = symbol;
  return symbol;
}

void section_raise_alignment(asm_section *section, unsigned power) {
  if (section == absolute_section) return;
  // The power is a base-2 logarithm and only ever grows: at 4 (16 bytes), a request for 2 changes
  // nothing and 5 gives 32 bytes.
  if (power > section->align_log2) section->align_log2 = power;
}

unsigned section_alignment_of(const asm_section *section) {
  if (section == absolute_section) return 0;
  return section->align_log2;
}

bool section_is_code(const asm_section *section) { return (section->flags & CODE) != 0; }

bool section_has_contents(const asm_section *section) {
  const asm_segment_info *info = segment_info(section);
  if (info == nullptr) return false;
  for (const asm_frag_chain *chain = info->first_chain; chain != nullptr; chain = chain->next) {
    // The stack's own object size is tested besides the fragments, where fixed_size alone counts.
    if (ostrum_object_stack_object_size(&chain->frag_stack) != 0) return true;
    for (const asm_frag *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
      if (frag->fixed_size != 0) return true;
      // Ending at last_frag keeps the walk inside this chain even if that fragment's next is set.
      if (frag == chain->last_frag) break;
    }
  }
  return false;
}

void subsegs_statistics(FILE *stream) {
  if (output_handle == nullptr) return;
  std::fputs("frag chains:\n", stream);
  for (asm_section *section = output_handle->first_section; section != nullptr;
       section = section->next_section) {
    // Skips the pseudo-sections, whose names start with an asterisk, such as "*ABS*".
    if (section->name != nullptr && section->name[0] == '*') continue;
    const asm_segment_info *info = segment_info(section);
    if (info == nullptr) continue;
    for (const asm_frag_chain *chain = info->first_chain; chain != nullptr; chain = chain->next) {
      int count = 0;
      for (const asm_frag *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
        ++count;
        if (frag == chain->last_frag) break;
      }
      std::fputs("\n", stream);
      std::fprintf(stream, "\t%p %-10s\t%10d frags\n", static_cast<const void *>(chain),
                   section->name, count);
    }
  }
}
