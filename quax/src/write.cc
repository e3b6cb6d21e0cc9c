// Object writing: after the last input every section's subsection chains are
// closed and joined, the fragments relaxed until no address moves and sized,
// symbols and fixups resolved, and the symbol table, each section's
// relocations and each section's contents handed to the object-file library.
#include "write.h"
#include "debug-deflate.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <zlib.h>

#include <vexa/arch.h>
#include <vexa/elf/compress.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "data.h"
#include "fixups.h"
#include "frags.h"
#include "labels.h"
#include "messages.h"
#include "space.h"
#include "subsegs.h"
#include "symbols.h"
#include "tc-riscv.h"

reloc_request *reloc_requests;
bool flag_always_generate_output;
bool flag_fold_data_into_text;
bool flag_no_pad_sections;
bool flag_generate_build_notes;
bool flag_elf_stt_common;
int flag_compress_debug;

namespace {

bool frags_chained;
asm_symbol *abs_symbol;

bool is_ordinary_section(const asm_section *section) {
  return section != nullptr && section != absolute_section && section != undefined_section &&
         section != reg_section && section != expr_section;
}

asm_frag *first_frag_of(const asm_section *section) {
  const asm_segment_info *info = segment_info(section);
  if (info == nullptr || info->first_chain == nullptr) return nullptr;
  return info->first_chain->first_frag;
}

}  // namespace

reloc_request *reloc_request_add(asm_symbol *offset_symbol, const reloc_howto *howto,
                                 asm_symbol *symbol, int64_t addend, const char *file,
                                 unsigned line) {
  auto *request = static_cast<reloc_request *>(
      ostrum_object_stack_alloc(&asm_long_lived_stack, sizeof(reloc_request)));
  std::memset(request, 0, sizeof *request);
  request->offset_symbol = offset_symbol;
  request->howto = howto;
  request->symbol = symbol;
  request->addend = addend;
  request->file = file;
  request->line = line;
  request->next = reloc_requests;
  reloc_requests = request;
  return request;
}

void write_reset() {
  reloc_requests = nullptr;
  frags_chained = false;
  abs_symbol = nullptr;
}

bool chains_joined() { return frags_chained; }

asm_symbol *abs_section_symbol() {
  if (abs_symbol == nullptr) {
    segment_info_ensure(absolute_section);
    abs_symbol = section_symbol(absolute_section);
  }
  return abs_symbol;
}

// ---------------------------------------------------------------------------
// Closing and joining the chains

void finish_section_chains(vexa *, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr) return;
  for (asm_frag_chain *chain = info->first_chain; chain != nullptr; chain = chain->next) {
    subseg_switch(section, chain->subsection);
    // After an error, padding is meaningless and would only look odd.
    if (asm_error_count() > 0) flag_no_pad_sections = true;
    // The last subsection of a code section is padded to the section's
    // alignment, so that the end is filled with no-ops.
    int alignment = 0;
    if (chain->next == nullptr && section_is_code(section) && !flag_no_pad_sections)
      alignment = static_cast<int>(section_alignment_of(section));
    if ((section->flags & MERGEABLE) != 0 && section->entry_size != 0) {
      uint32_t size = section->entry_size;
      int entry_alignment = 0;
      while ((size & 1) == 0) {
        ++entry_alignment;
        size >>= 1;
      }
      if (entry_alignment > alignment) alignment = entry_alignment;
    }
    if (section_is_code(section)) frag_align_for_code(alignment, 0);
    else frag_align_fill(alignment, 0, 0);
    // The alignment left a new fragment open: it becomes an empty fill.
    frag_make_plain(current_frag);
    current_frag->fixed_size = 0;
  }
}

void section_assign_index(vexa *handle) {
  uint32_t index = 0;
  for (asm_section *section = handle->first_section; section != nullptr;
       section = section->next_section)
    section->list_index = index++;
}

namespace {

// Takes a section out of the output's section list.
void remove_from_output(vexa *handle, asm_section *section) {
  if (section == nullptr || section->owner != handle) return;
  bool listed = section->prev_section != nullptr || handle->first_section == section;
  if (!listed) return;
  if (section->prev_section != nullptr) section->prev_section->next_section = section->next_section;
  else handle->first_section = section->next_section;
  if (section->next_section != nullptr) section->next_section->prev_section = section->prev_section;
  else handle->last_section = section->prev_section;
  section->prev_section = section->next_section = nullptr;
  --handle->num_sections;
}

}  // namespace

void chain_frchains_together_1(vexa *, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr) return;
  if (info->first_chain == nullptr)
    asm_internal_error("quax/write", __LINE__, "chain_frchains_together_1");
  asm_frag *last = nullptr;
  asm_fixup *fix_last = nullptr;
  for (asm_frag_chain *chain = info->first_chain; chain != nullptr; chain = chain->next) {
    if (last != nullptr) last->next = chain->first_frag;
    last = chain->last_frag;
    if (last->kind == FRAG_DUMMY)
      asm_internal_error("quax/write", __LINE__, "chain_frchains_together_1");
    if (chain->fix_head != nullptr) {
      if (info->fix_head == nullptr) info->fix_head = chain->fix_head;
      if (fix_last != nullptr) fix_last->next = chain->fix_head;
      info->fix_tail = chain->fix_tail;
      fix_last = chain->fix_tail;
    }
  }
  last->next = nullptr;
  info->first_chain->last_frag = last;
  frags_chained = true;
}

namespace {

// -R: the fragments of .data follow those of .text; the fixups stay.
void merge_data_into_text() {
  asm_segment_info *text = segment_info(text_section);
  asm_segment_info *data = segment_info(data_section);
  if (text == nullptr || data == nullptr || text->first_chain == nullptr ||
      data->first_chain == nullptr)
    return;
  text->first_chain->last_frag->next = data->first_chain->first_frag;
  text->first_chain->last_frag = data->first_chain->last_frag;
  data->first_chain = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Relaxation

namespace {

// Bytes from address to the next multiple of 2^power.
uint64_t relax_align(uint64_t address, int64_t power) {
  if (power <= 0) return 0;
  if (power > 63) power = 63;
  uint64_t mask = (uint64_t{1} << power) - 1;
  return ((address + mask) & ~mask) - address;
}

// Walks a fragment chain some fragments ahead of a pass and asks for the
// symbols their variable parts depend on and, further ahead, for those
// symbols' fragments: a large section's targets lie all over memory, and
// the reads of a pass otherwise wait for each in turn.
class frag_lookahead {
 public:
  explicit frag_lookahead(asm_frag *first) : near_(first), far_(first) {
    for (int i = 0; i < kNear && near_ != nullptr; ++i) near_ = near_->next;
    far_ = near_;
    for (int i = 0; i < kNear && far_ != nullptr; ++i) far_ = far_->next;
  }
  void step() {
    if (far_ != nullptr) {
      if (far_->var_symbol != nullptr) __builtin_prefetch(far_->var_symbol);
      far_ = far_->next;
    }
    if (near_ != nullptr) {
      if (asm_symbol *s = near_->var_symbol) {
        if (!symbol_is_small(s))
          __builtin_prefetch(s->frag);
        else if (!small_converted(small_form(s)))
          __builtin_prefetch(small_form(s)->frag);
      }
      near_ = near_->next;
    }
  }

 private:
  static constexpr int kNear = 8;
  asm_frag *near_;
  asm_frag *far_;
};

// Walks the symbol chain ahead of a pass over it and asks for each symbol's
// library symbol and name and its fragment, which lie apart from the
// symbol records.
class symbol_lookahead {
 public:
  explicit symbol_lookahead(asm_symbol *first)
      : near_(advance(first, kNear)), far_(advance(near_, kNear)) {}
  void step() {
    if (far_ != nullptr) {
      __builtin_prefetch(far_->vsym);
      __builtin_prefetch(far_->frag);
      far_ = far_->next;
    }
    if (near_ != nullptr) {
      if (near_->vsym != nullptr && near_->vsym->name != nullptr) __builtin_prefetch(near_->vsym->name);
      near_ = near_->next;
    }
  }

 private:
  static constexpr int kNear = 8;
  // Chained symbols are full ones; a removed symbol's links may point at
  // itself, which only stops the walk ahead.
  static asm_symbol *advance(asm_symbol *symbol, int n) {
    for (int i = 0; i < n && symbol != nullptr; ++i) symbol = symbol->next;
    return symbol;
  }
  asm_symbol *near_;
  asm_symbol *far_;
};

[[noreturn]] void unexpected_kind(const asm_frag *frag, int line) {
  asm_fatal("Case value %ld unexpected at line %d of file \"%s\"\n",
            static_cast<long>(frag->kind), line, "quax/write");
}

}  // namespace

namespace {

// Whether the chain the last relax_frag_chain call laid out depends on nothing
// outside it: only fills, alignments and branches to the section's own local
// labels (or to no symbol), and nothing said while it ran. Laying such a
// chain out again gives the same addresses, whatever the other sections do.
bool last_chain_self_contained;

bool branch_target_self_contained(const asm_frag *frag) {
  asm_symbol *symbol = frag->var_symbol;
  return symbol == nullptr || (symbol_is_small(symbol) && !small_converted(small_form(symbol)));
}

}  // namespace

bool relax_frag_chain(asm_frag *first, asm_section *section, int pass) {
  bool result = false;
  subseg_record_current(section, 0);
  const unsigned errors = asm_error_count();
  const unsigned warnings = asm_warning_count();
  bool self_contained = true;

  uint64_t address = 0;
  uint16_t region = 0;
  uint32_t count = 0;
  frag_lookahead ahead(first);
  for (asm_frag *frag = first; frag != nullptr; frag = frag->next) {
    ahead.step();
    switch (frag->kind) {
      case FRAG_FILL:
      case FRAG_ALIGN:
      case FRAG_ALIGN_CODE:
      case FRAG_ALIGN_TEST:
        break;
      case FRAG_MACHINE:
        if (!branch_target_self_contained(frag)) self_contained = false;
        break;
      default:
        self_contained = false;
    }
    frag->frag_address = address;
    frag->relax_marker &= static_cast<uint8_t>(~1u);
    frag->region = region;
    address += static_cast<uint64_t>(frag->fixed_size);
    switch (frag->kind) {
      case FRAG_FILL:
        address += static_cast<uint64_t>(frag->var_offset) * static_cast<uint64_t>(frag->var_size);
        break;
      case FRAG_ALIGN:
      case FRAG_ALIGN_CODE:
      case FRAG_ALIGN_TEST: {
        uint64_t padding = relax_align(address, frag->var_offset);
        if (frag->subtype != 0 && padding > frag->subtype) padding = 0;
        if (frag->var_size > 0 && padding % static_cast<uint64_t>(frag->var_size) != 0) {
          asm_error_at(frag->src_file, frag->src_line,
                       padding == 1 ? "alignment padding (%lu byte) not a multiple of %ld"
                                    : "alignment padding (%lu bytes) not a multiple of %ld",
                       static_cast<unsigned long>(padding), static_cast<long>(frag->var_size));
          padding -= padding % static_cast<uint64_t>(frag->var_size);
        }
        address += padding;
        ++region;
        break;
      }
      case FRAG_ORG:
        ++region;
        break;
      case FRAG_MACHINE:
        if (frag->var_symbol != nullptr) resolve_symbol_value(frag->var_symbol);
        address += static_cast<uint64_t>(md_initial_frag_size(frag, section));
        break;
      case FRAG_SPACE:
      case FRAG_SPACE_NOPS:
        break;
      case FRAG_LEB128:
        // Start small: a larger first guess can settle on a larger size than
        // needed.
        frag->var_offset = 1;
        address += 1;
        break;
      case FRAG_CFA:
        address += static_cast<uint64_t>(eh_frame_estimate_size_before_relax(frag));
        break;
      case FRAG_DWARF_LINE:
        address += static_cast<uint64_t>(line_frag_estimate(frag));
        break;
      default:
        unexpected_kind(frag, __LINE__);
    }
    ++count;
  }

  uint32_t budget = count;
  if (count == 0 || UINT32_MAX / count >= count) budget = count * count;

  // A LEB128 value whose size depends on an alignment after it can make the
  // two bounce forever; this counter notices and breaks the cycle.
  unsigned leb128_fudge = 0;
  bool stretched;
  do {
    int64_t stretch = 0;
    stretched = false;
    frag_lookahead ahead(first);
    for (asm_frag *frag = first; frag != nullptr; frag = frag->next) {
      ahead.step();
      int64_t growth = 0;
      frag->relax_marker ^= 1;
      uint64_t was = frag->frag_address;
      uint64_t now = frag->frag_address = was + static_cast<uint64_t>(stretch);
      switch (frag->kind) {
        case FRAG_FILL:
          break;
        case FRAG_ALIGN:
        case FRAG_ALIGN_CODE:
        case FRAG_ALIGN_TEST: {
          uint64_t old_padding =
              relax_align(was + static_cast<uint64_t>(frag->fixed_size), frag->var_offset);
          uint64_t new_padding =
              relax_align(now + static_cast<uint64_t>(frag->fixed_size), frag->var_offset);
          if (frag->subtype != 0) {
            if (old_padding > frag->subtype) old_padding = 0;
            if (new_padding > frag->subtype) new_padding = 0;
          }
          growth = static_cast<int64_t>(new_padding - old_padding);
          if (growth < 0 && (leb128_fudge & 16) != 0 && (leb128_fudge & 15) >= 2 &&
              frag->var_size > 0) {
            // Break the oscillation with a fill of one alignment unit after
            // this fragment.
            asm_frag_chain *chain = segment_info(section)->first_chain;
            size_t pattern = static_cast<size_t>(frag->var_size);
            ostrum_object_stack *stack = &chain->frag_stack;
            ostrum_object_stack_finish(stack);
            size_t saved_mask = stack->alignment_mask;
            stack->alignment_mask = 0;
            auto *fresh = static_cast<asm_frag *>(
                ostrum_object_stack_alloc(stack, offsetof(asm_frag, literal) + pattern));
            stack->alignment_mask = saved_mask;
            std::memcpy(fresh, frag, offsetof(asm_frag, literal));
            std::memcpy(fresh->literal, frag->literal + frag->fixed_size, pattern);
            fresh->kind = FRAG_FILL;
            fresh->frag_address = now + static_cast<uint64_t>(frag->fixed_size) + new_padding;
            fresh->fixed_size = 0;
            int64_t power = frag->var_offset > 62 ? 62 : frag->var_offset;
            int64_t unit = int64_t{1} << power;
            fresh->var_offset = unit / frag->var_size;
            if (fresh->var_offset * frag->var_size != unit) {
              fresh->var_offset = unit;
              fresh->var_size = 1;
            }
            growth += fresh->var_offset * fresh->var_size;
            fresh->frag_address -= static_cast<uint64_t>(stretch) + static_cast<uint64_t>(growth);
            fresh->relax_marker ^= 1;
            frag->next = fresh;
          }
          break;
        }
        case FRAG_ORG: {
          uint64_t target = static_cast<uint64_t>(frag->var_offset);
          if (frag->var_symbol != nullptr) target += S_GET_VALUE(frag->var_symbol);
          if (frag->next == nullptr) asm_internal_error("quax/write", __LINE__, "relax_frag_chain");
          uint64_t after = frag->next->frag_address + static_cast<uint64_t>(stretch);
          growth = static_cast<int64_t>(target - after);
          if (static_cast<int64_t>(now + static_cast<uint64_t>(frag->fixed_size)) >
              static_cast<int64_t>(target)) {
            growth = 0;
            // In the first passes the target may depend on sections not yet
            // laid out.
            if (pass < 2) {
              result = true;
              break;
            }
            asm_error_at(frag->src_file, frag->src_line, "attempt to move .org backwards");
            frag->kind = FRAG_ALIGN;
            frag->subtype = 0;
            frag->var_offset = 0;
            frag->fixed_size = static_cast<int64_t>(after - now);
          }
          break;
        }
        case FRAG_SPACE:
        case FRAG_SPACE_NOPS:
          if (frag->var_symbol != nullptr) {
            int64_t amount = static_cast<int64_t>(S_GET_VALUE(frag->var_symbol));
            asm_symbol *symbol = frag->var_symbol;
            if (S_GET_SEGMENT(symbol) != absolute_section || S_IS_COMMON(symbol) ||
                !S_IS_DEFINED(symbol)) {
              asm_error_at(frag->src_file, frag->src_line, ".space specifies non-absolute value");
              frag->var_symbol = nullptr;
            } else if (amount < 0) {
              if (pass < 2) {
                result = true;
                break;
              }
              asm_warning_at(frag->src_file, frag->src_line,
                             ".space, .nops or .fill with negative value, ignored");
              frag->var_symbol = nullptr;
            } else {
              if (frag->next == nullptr)
                asm_internal_error("quax/write", __LINE__, "relax_frag_chain");
              growth = static_cast<int64_t>(was + static_cast<uint64_t>(frag->fixed_size) +
                                            static_cast<uint64_t>(amount) -
                                            frag->next->frag_address);
            }
          }
          break;
        case FRAG_MACHINE:
          growth = riscv_relax_branch_frag(section, frag, stretch);
          break;
        case FRAG_LEB128: {
          uint64_t value = resolve_symbol_value(frag->var_symbol);
          int64_t size = riscv_leb128_field_size(
              frag, leb128_size(value, static_cast<int>(frag->subtype)));
          growth = size - frag->var_offset;
          frag->var_offset = size;
          break;
        }
        case FRAG_CFA:
          growth = eh_frame_relax_step(frag);
          break;
        case FRAG_DWARF_LINE:
          growth = line_frag_relax(frag);
          break;
        default:
          unexpected_kind(frag, __LINE__);
      }
      if (growth != 0) {
        // Addresses are unsigned and may wrap here; sizing the section then
        // reports it as too large.
        stretch = static_cast<int64_t>(static_cast<uint64_t>(stretch) + static_cast<uint64_t>(growth));
        stretched = true;
        if (frag->kind == FRAG_LEB128) leb128_fudge += 16;
        else if (frag->kind == FRAG_ALIGN && (leb128_fudge & 16) != 0 && stretch == 0)
          leb128_fudge += 16;
        else leb128_fudge = 0;
      }
    }
    if (stretch == 0 && (leb128_fudge & 16) == 0 && (leb128_fudge & ~15u) != 0) ++leb128_fudge;
    else leb128_fudge = 0;
  } while (stretched && --budget != 0);

  if (stretched)
    asm_fatal("Infinite loop encountered whilst attempting to compute the addresses of symbols "
              "in section %s",
              section->name);

  for (asm_frag *frag = first; frag != nullptr; frag = frag->next) {
    if (frag->frag_prev_address != frag->frag_address) {
      frag->frag_prev_address = frag->frag_address;
      result = true;
    }
  }
  last_chain_self_contained =
      self_contained && errors == asm_error_count() && warnings == asm_warning_count();
  return result;
}

namespace {

// The sections laid out once and found self-contained: a later pass would
// give them the same addresses, so it only notes the section as a pass does.
std::unordered_set<const asm_section *> settled_sections;

}  // namespace

void relax_section_once(vexa *, asm_section *section, void *record) {
  auto *pass = static_cast<relax_pass_record *>(record);
  if (pass->pass == 0) settled_sections.erase(section);
  asm_frag *first = first_frag_of(section);
  if (first == nullptr) return;
  if (pass->pass > 0 && settled_sections.count(section) != 0) {
    subseg_record_current(section, 0);
    return;
  }
  if (relax_frag_chain(first, section, pass->pass)) pass->changed = true;
  if (last_chain_self_contained) settled_sections.insert(section);
}

// ---------------------------------------------------------------------------
// Sizing

namespace {

void cvt_frag_to_fill(vexa *handle, asm_section *section, asm_frag *frag) {
  switch (frag->kind) {
    case FRAG_ALIGN:
    case FRAG_ALIGN_CODE:
    case FRAG_ALIGN_TEST:
    case FRAG_ORG:
    case FRAG_SPACE:
      riscv_fill_alignment(frag);
      [[fallthrough]];
    case FRAG_SPACE_NOPS: {
      if (frag->next == nullptr) asm_internal_error("quax/write", __LINE__, "cvt_frag_to_fill");
      int64_t distance = static_cast<int64_t>(frag->next->frag_address - frag->frag_address -
                                              static_cast<uint64_t>(frag->fixed_size));
      int64_t count = frag->var_size > 0 ? distance / frag->var_size : 0;
      if (distance < 0) {
        asm_error_at(frag->src_file, frag->src_line, "attempt to .org/.space/.nops backwards? (%ld)",
                     static_cast<long>(count));
        count = 0;
      }
      frag->var_offset = count;
      frag->kind = frag->kind == FRAG_SPACE_NOPS ? FRAG_FILL_NOPS : FRAG_FILL;
      break;
    }
    case FRAG_MACHINE:
      md_convert_frag(handle, section, frag);
      if (frag->next != nullptr &&
          frag->frag_address + static_cast<uint64_t>(frag->fixed_size) != frag->next->frag_address)
        asm_internal_error("quax/write", __LINE__, "cvt_frag_to_fill");
      frag_make_plain(frag);
      break;
    case FRAG_LEB128: {
      // A label difference the linker may still change is written with its
      // relocations by the target.
      if (riscv_convert_leb128_frag(frag)) break;
      uint64_t value = S_GET_VALUE(frag->var_symbol);
      if (!S_IS_DEFINED(frag->var_symbol))
        asm_error_at(frag->src_file, frag->src_line, "leb128 operand is an undefined symbol: %s",
                     symbol_shown_name(frag->var_symbol));
      unsigned size = write_leb128(frag->literal + frag->fixed_size, value,
                                   static_cast<int>(frag->subtype));
      frag->fixed_size += size;
      frag->kind = FRAG_FILL;
      frag->var_size = 0;
      frag->var_offset = 0;
      frag->var_symbol = nullptr;
      break;
    }
    case FRAG_CFA:
      eh_frame_convert_frag(frag);
      break;
    case FRAG_DWARF_LINE:
      dwarf2dbg_convert_frag(frag);
      break;
    case FRAG_FILL:
    case FRAG_FILL_NOPS:
      break;
    default:
      unexpected_kind(frag, __LINE__);
  }
}

}  // namespace

namespace {

// Refuses, before any fragment is converted or any byte written, a section
// whose relaxed size its file contents cannot have: past 4 GiB, or (any
// section) past the end of the address space, where the addresses wrapped.
// A symbolic .space, an .org or many directives together reach this where no
// single directive could be refused on its own; ending the run here also
// keeps -Z from writing the zeros.
void check_section_size(vexa *, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr || info->first_chain == nullptr) return;
  uint64_t end = 0;
  bool wrapped = false;
  for (asm_frag *frag = info->first_chain->first_frag; frag != nullptr; frag = frag->next) {
    wrapped = wrapped || frag->frag_address < end;
    end = frag->frag_address;
    uint64_t fill = 0;
    if (frag->kind == FRAG_FILL &&
        __builtin_mul_overflow(static_cast<uint64_t>(frag->var_offset), static_cast<uint64_t>(frag->var_size),
                               &fill))
      wrapped = true;
    if (frag->next == nullptr &&
        (__builtin_add_overflow(end, static_cast<uint64_t>(frag->fixed_size), &end) ||
         __builtin_add_overflow(end, fill, &end)))
      wrapped = true;
  }
  if (wrapped) asm_fatal("section `%s' is too large: its addresses pass the end of the address space", section->name);
  if (!info->bss && end > kLargestSectionContents)
    asm_fatal("section `%s' is too large: %#" PRIx64 " bytes of contents, 4 GiB at most", section->name, end);
}

}  // namespace

void size_seg(vexa *handle, asm_section *section, void *) {
  subseg_record_current(section, 0);
  asm_segment_info *info = segment_info(section);
  uint64_t size = 0;
  if (info != nullptr && info->first_chain != nullptr) {
    asm_frag *last = nullptr;
    for (asm_frag *frag = info->first_chain->first_frag; frag != nullptr; frag = frag->next) {
      cvt_frag_to_fill(handle, section, frag);
      last = frag;
    }
    size = last->frag_address + static_cast<uint64_t>(last->fixed_size);
  }
  vexa_section_flags flags = section->flags;
  // Contents given some other way stay.
  if (size == 0 && section->size != 0 && (flags & CONTENTS) != 0) return;
  if (size != 0 && !(info != nullptr && info->bss)) flags |= CONTENTS;
  flags &= ~RELOC;
  if (!vexa_section_assign_flags(section, flags))
    asm_internal_error("quax/write", __LINE__, "size_seg");
  if (section->size != size && !vexa_section_resize(section, size))
    asm_internal_error("quax/write", __LINE__, "size_seg");
}

// ---------------------------------------------------------------------------
// Symbols, .reloc requests and the symbol table

bool check_32bit_offset(const char *file, unsigned line, int64_t value, bool symbol) {
  if (value >= INT32_MIN && value <= static_cast<int64_t>(UINT32_MAX)) return true;
  asm_error_at(file, line, symbol ? "offset too large" : "unsupported large constant");
  return false;
}

namespace {

// An object of 32-bit addresses keeps 32-bit addends: one outside
// -2^31 .. 2^32-1 would reach the file cut to its low word. The addend is
// judged as the source gave it, before a local symbol's place is added.
void check_request_addend(vexa *handle, const reloc_request *request, int64_t addend, bool symbol) {
  if (vexa_address_bits_of(handle) <= 32) check_32bit_offset(request->file, request->line, addend, symbol);
}

void resolve_reloc_requests(vexa *handle) {
  for (reloc_request *request = reloc_requests; request != nullptr; request = request->next) {
    asm_symbol *base = request->offset_symbol;
    uint64_t offset = 0;
    asm_section *target = nullptr;
    if (base != nullptr) {
      resolve_symbol_value(base);
      if (!symbol_constant_p(base)) {
        asm_expr *value = symbol_get_value_expression(base);
        if (value->op == EXPR_SYMBOL) {
          offset = static_cast<uint64_t>(value->add_number);
          base = value->add_symbol;
        } else {
          base = nullptr;
        }
      }
    }
    if (base == nullptr || !symbol_constant_p(base) || !is_ordinary_section(S_GET_SEGMENT(base))) {
      asm_error_at(request->file, request->line, "invalid offset expression");
    } else {
      offset += S_GET_VALUE(base);
      target = S_GET_SEGMENT(base);
    }

    int64_t addend = request->addend;
    asm_symbol *symbol = nullptr;
    if (request->symbol != nullptr) {
      symbol = request->symbol;
      resolve_symbol_value(symbol);
      if (!symbol_constant_p(symbol)) {
        asm_expr *value = symbol_get_value_expression(symbol);
        if (value->op == EXPR_SYMBOL) {
          addend = static_cast<int64_t>(static_cast<uint64_t>(addend) +
                                        static_cast<uint64_t>(value->add_number));
          symbol = value->add_symbol;
        }
      }
      if (symbol == nullptr || !symbol_constant_p(symbol)) {
        asm_error_at(request->file, request->line, "invalid reloc expression");
        target = nullptr;
      } else {
        check_request_addend(handle, request, addend, true);
        // A defined local symbol is named through its section: the local
        // need not reach the symbol table. Mergeable data with an offset and
        // thread-local data keep the symbol, whose place the linker needs, and
        // so does a label in a section the linker may shrink: its offset from
        // the section's start is only final after linker relaxation.
        asm_section *home = S_GET_SEGMENT(symbol);
        const reloc_howto *howto = request->howto;
        uint64_t address_mask = vexa_address_bits_of(handle) >= 64
                                    ? ~uint64_t{0}
                                    : (uint64_t{1} << vexa_address_bits_of(handle)) - 1;
        bool by_section =
            target != nullptr && howto != nullptr &&
            (target->uses_rela || (howto->addend_in_place && !howto->pcrel) ||
             (howto->addend_in_place && howto->source_mask == address_mask));
        vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
        if (by_section && !S_IS_EXTERNAL(symbol) && !S_IS_WEAK(symbol) && S_IS_DEFINED(symbol) &&
            is_ordinary_section(home) && (vs == nullptr || (vs->flags & SYM_SECTION) == 0) &&
            !((home->flags & MERGEABLE) != 0 && addend != 0) && (home->flags & THREAD_LOCAL) == 0 &&
            !riscv_linker_may_relax(home)) {
          addend = static_cast<int64_t>(static_cast<uint64_t>(addend) + S_GET_VALUE(symbol));
          symbol = section_symbol(home);
        }
        if (target != nullptr) symbol_mark_used_in_reloc(symbol);
      }
    } else {
      check_request_addend(handle, request, addend, false);
    }
    if (symbol == nullptr) symbol = abs_section_symbol();

    request->target_section = target;
    request->vexa_sym = symbol_get_vexa_symbol(symbol);
    request->reloc.symbol_ref = &request->vexa_sym;
    request->reloc.site = offset;
    request->reloc.addend_value = addend;
    request->reloc.howto_ref = request->howto;
  }
}

// A note of the object's build attributes for each code section, unless the
// source wrote its own.
void build_note_reloc(asm_section *section, asm_symbol *symbol, uint64_t note_offset,
                      uint64_t field_offset, unsigned field_size, vexa_reloc_code code,
                      int64_t addend, char *note) {
  const reloc_howto *howto = vexa_howto_for_code(output_handle, code);
  if (howto == nullptr) {
    asm_error("unable to create reloc for build note");
    return;
  }
  std::memset(note + field_offset, 0, field_size);
  // Made after the requests were resolved: it is resolved here.
  reloc_request *request =
      reloc_request_add(nullptr, howto, symbol, addend, "<tolmer build note>", 0);
  request->target_section = section;
  request->vexa_sym = symbol_get_vexa_symbol(symbol);
  request->reloc.symbol_ref = &request->vexa_sym;
  request->reloc.site = note_offset + field_offset;
  request->reloc.addend_value = addend;
  request->reloc.howto_ref = howto;
}

void generate_build_notes(vexa *handle) {
  asm_section *notes = subseg_enter(".gnu.build.attributes", 0);
  if (handle->target->file_flavour == VEXA_FLAVOUR_ELF)
    elf_section_data_of(notes)->this_hdr.sh_type = 7;  // SHT_NOTE
  vexa_section_assign_flags(notes, READONLY | DATA | CONTENTS | OCTETS);
  notes->align_log2 = 2;

  bool wide = vexa_address_bits_of(handle) > 32;
  unsigned note_size = wide ? 36 : 28;
  unsigned desc_size = wide ? 16 : 8;
  unsigned second_address = wide ? 28 : 24;
  vexa_reloc_code code = wide ? VEXA_RELOC_64 : VEXA_RELOC_32;
  bool big = handle->target->data_endian == VEXA_ENDIAN_BIG;

  uint64_t offset = 0;
  for (asm_symbol *symbol = symbol_chain_first; symbol != nullptr; symbol = symbol_next(symbol)) {
    vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
    if (vs == nullptr || (vs->flags & SYM_SECTION) == 0 || vs->section == nullptr) continue;
    asm_section *code_section = vs->section;
    if ((code_section->flags & CODE) == 0 || (code_section->flags & LINK_ONCE) != 0) continue;
    if (code_section->name != nullptr &&
        std::strncmp(code_section->name, ".gnu.linkonce", 13) == 0)
      continue;
    char *note = frag_reserve_fixed(note_size);
    std::memset(note, 0, note_size);
    auto put32 = [&](char *at, uint32_t value) {
      if (big) number_to_chars_bigendian(at, value, 4);
      else number_to_chars_littleendian(at, value, 4);
    };
    put32(note, 8);
    put32(note + 4, desc_size);
    put32(note + 8, 0x100);
    const char name[8] = {'G', 'A', '$', 1, '3', 'a', '1', 0};
    std::memcpy(note + 12, name, 8);
    build_note_reloc(notes, symbol, offset, 20, desc_size / 2, code, 0, note);
    build_note_reloc(notes, symbol, offset, second_address, desc_size / 2, code,
                     static_cast<int64_t>(code_section->size), note);
    offset += note_size;
  }
  finish_section_chains(handle, notes, nullptr);
  relax_pass_record pass{0, false};
  relax_section_once(handle, notes, &pass);
  size_seg(handle, notes, nullptr);
}

// The object's attribute section, filled by the library from the attributes
// the target recorded.
void write_attribute_section(vexa *handle) {
  if (handle->target->file_flavour != VEXA_FLAVOUR_ELF) return;
  uint64_t size = vexa_elf_attr_section_size(handle);
  if (size == 0) return;
  const elf_backend_data *back_end = elf_backend_of(handle);
  const char *name = back_end != nullptr && back_end->attr_section_name != nullptr
                         ? back_end->attr_section_name
                         : ".gnu.attributes";
  asm_section *section = subseg_enter(name, 0);
  if (back_end != nullptr) elf_section_data_of(section)->this_hdr.sh_type = back_end->attr_section_type;
  vexa_section_assign_flags(section, READONLY | DATA);
  char *place = frag_reserve_fixed(size);
  vexa_elf_set_obj_attr_contents(handle, reinterpret_cast<unsigned char *>(place), size);
  finish_section_chains(handle, section, nullptr);
  relax_pass_record pass{0, false};
  relax_section_once(handle, section, &pass);
  size_seg(handle, section, nullptr);
}

void build_symbol_table() {
  bool skip_next = false;
  symbol_lookahead ahead(symbol_chain_first);
  for (asm_symbol *symbol = symbol_chain_first; symbol != nullptr;) {
    ahead.step();
    asm_symbol *next = symbol_next(symbol);
    if (skip_next) {
      // The symbol a warning symbol warns about is ready for output as it is.
      symbol_get_vexa_symbol(symbol)->value = S_GET_VALUE(symbol);
      skip_next = false;
      symbol = next;
      continue;
    }
    const char *name = S_GET_NAME(symbol);

    if (symbol_mri_common_p(symbol)) {
      if (S_IS_EXTERNAL(symbol))
        asm_error("%s: global symbols not supported in common sections", name);
      symbol_remove(symbol, &symbol_chain_first, &symbol_chain_last);
      symbol = next;
      continue;
    }

    if (name != nullptr) {
      const char *shown = local_label_display_name(name);
      if (shown != name && !S_IS_DEFINED(symbol))
        asm_error("local label `%s' is not defined", shown);
    }

    // Fixup processing may have made section symbols since.
    resolve_symbol_value(symbol);

    if (symbol_equated_to_reloc_p(symbol) || S_IS_WEAKREFR(symbol)) {
      if (S_IS_COMMON(symbol) && !S_IS_WEAKREFR(symbol) &&
          (name == nullptr || std::strcmp(name, md_fake_label_name) != 0)) {
        asm_expr *value = symbol_get_value_expression(symbol);
        asm_error("`%s' can't be equated to common symbol `%s'", name,
                  value->add_symbol != nullptr ? symbol_shown_name(value->add_symbol) : "");
      }
      if (S_GET_SEGMENT(symbol) == reg_section && name != nullptr &&
          (reg_section->name == nullptr || std::strcmp(name, reg_section->name) != 0))
        asm_error("can't make global register symbol `%s'", name);
      symbol_remove(symbol, &symbol_chain_first, &symbol_chain_last);
      symbol = next;
      continue;
    }

    bool drop = false;
    obj_elf_adjust_symbol(symbol, &drop);
    // A version alias made just now goes to the chain's end: when this
    // symbol was the last one the alias comes next, and it needs this pass
    // too, or it keeps no value of its own.
    next = symbol_next(symbol);
    if (symbol == abs_symbol ||
        (!S_IS_EXTERNAL(symbol) &&
         (drop || S_IS_LOCAL(symbol) || (S_IS_WEAKREFD(symbol) && !symbol_used_p(symbol))) &&
         !symbol_used_in_reloc_p(symbol))) {
      symbol_remove(symbol, &symbol_chain_first, &symbol_chain_last);
      symbol = next;
      continue;
    }

    if (!symbol_resolved_p(symbol)) {
      asm_error("can't resolve value for symbol `%s'", symbol_shown_name(symbol));
      symbol_mark_resolved(symbol);
    }
    vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
    vs->value = S_GET_VALUE(symbol);
    if ((vs->flags & SYM_WARNING) != 0) skip_next = true;
    symbol = next;
  }
}

bool is_fixed_section_symbol(const vexa_symbol *vs) {
  if (vs->flags != SYM_SECTION) return false;
  return vs == vexa_abs_section->own_symbol || vs == vexa_und_section->own_symbol ||
         vs == vexa_com_section->own_symbol || vs == vexa_ind_section->own_symbol;
}

}  // namespace

void set_symtab() {
  uint32_t count = 0;
  for (asm_symbol *symbol = symbol_chain_first; symbol != nullptr; symbol = symbol_next(symbol))
    ++count;
  auto **table = static_cast<vexa_symbol **>(
      vexa_pool_alloc(output_handle, (uint64_t{count} + 1) * sizeof(vexa_symbol *)));
  if (table == nullptr) asm_fatal("memory exhausted");
  uint32_t index = 0;
  for (asm_symbol *symbol = symbol_chain_first; symbol != nullptr; symbol = symbol_next(symbol)) {
    vexa_symbol *vs = symbol_get_vexa_symbol(symbol);
    if (!is_fixed_section_symbol(vs)) vs->flags |= SYM_KEEP;
    table[index++] = vs;
    symbol_mark_written(symbol);
  }
  table[count] = nullptr;
  if (!vexa_install_symbol_table(output_handle, table, count))
    asm_internal_error("quax/write", __LINE__, "set_symtab");
  symbol_table_frozen = true;
}

// ---------------------------------------------------------------------------
// Contents

void write_contents(vexa *handle, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if ((section->flags & CONTENTS) == 0 || info == nullptr) return;
  uint64_t offset = 0;
  auto store = [&](const void *bytes, uint64_t count, bool fill) {
    if (vexa_section_store_contents(handle, section, bytes, offset, count)) return;
    const char *format = fill ? (count == 1 ? "can't fill %ld byte in section %s of %s: '%s'"
                                            : "can't fill %ld bytes in section %s of %s: '%s'")
                              : (count == 1 ? "can't write %ld byte to section %s of %s: '%s'"
                                            : "can't write %ld bytes to section %s of %s: '%s'");
    asm_fatal(format, static_cast<long>(count), section->name, handle->file_name,
              vexa_error_text(vexa_last_error()));
  };
  for (asm_frag *frag = first_frag_of(section); frag != nullptr; frag = frag->next) {
    if (frag->kind != FRAG_FILL && frag->kind != FRAG_FILL_NOPS)
      asm_internal_error("quax/write", __LINE__, "write_contents");
    uint64_t fixed = static_cast<uint64_t>(frag->fixed_size);
    if (fixed != 0) {
      store(frag->literal, fixed, false);
      offset += fixed;
    }
    int64_t count = frag->var_offset;
    int64_t pattern_size = frag->var_size;
    const char *pattern = frag->literal + frag->fixed_size;
    if (frag->kind == FRAG_FILL_NOPS) {
      if (pattern_size != 1 || count < 0)
        asm_internal_error("quax/write", __LINE__, "write_contents");
      if (count != 0) {
        asm_error("unimplemented .nops directive");
        // The pattern byte stands in for the no-ops.
        char buffer[256];
        std::memset(buffer, *pattern, sizeof buffer);
        for (int64_t left = count; left > 0;) {
          int64_t n = left < 256 ? left : 256;
          store(buffer, static_cast<uint64_t>(n), true);
          offset += static_cast<uint64_t>(n);
          left -= n;
        }
      }
      continue;
    }
    if (count < 0) asm_internal_error("quax/write", __LINE__, "write_contents");
    if (pattern_size <= 0 || count == 0) continue;
    if (pattern_size <= 256) {
      char buffer[256];
      int64_t copies = 256 / pattern_size;
      // Only the copies one store takes are laid out: a short fill (the
      // padding of a structure) costs its own bytes, not the buffer's.
      int64_t used = count < copies ? count : copies;
      if (pattern_size == 1)
        std::memset(buffer, *pattern, static_cast<size_t>(used));
      else
        for (int64_t i = 0; i < used; ++i)
          std::memcpy(buffer + i * pattern_size, pattern, static_cast<size_t>(pattern_size));
      for (int64_t left = count; left > 0;) {
        int64_t n = left < copies ? left : copies;
        uint64_t bytes = static_cast<uint64_t>(n * pattern_size);
        store(buffer, bytes, true);
        offset += bytes;
        left -= n;
      }
    } else {
      for (int64_t i = 0; i < count; ++i) {
        store(pattern, static_cast<uint64_t>(pattern_size), true);
        offset += static_cast<uint64_t>(pattern_size);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Compressed debugging sections

void compress_debug(vexa *handle, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr || info->first_chain == nullptr || section->size < 32) return;
  if ((section->flags & ALLOC) != 0 && (section->flags & CONTENTS) == 0) return;
  if (section->name == nullptr || std::strncmp(section->name, ".debug_", 7) != 0) return;

  // The section is fed to the compressor piece by piece, as its fragments
  // hold it: each fixed part, then the repeated part as often as it repeats.
  z_stream *stream = debug_deflate_begin();
  uint64_t header = flag_compress_debug == 2 ? vexa_gabi_chdr_size(handle, nullptr) : 12;
  std::vector<uint8_t> packed(header + deflateBound(stream, static_cast<uLong>(section->size)));
  uint8_t *out = packed.data() + header;
  size_t room = packed.size() - header;
  // Gives up (a negative answer, or no room left) leaving the stream released.
  auto feed = [&](const char *piece, size_t n) {
    const uint8_t *in = reinterpret_cast<const uint8_t *>(piece);
    while (n > 0) {
      if (room == 0 || debug_deflate_feed(stream, &in, &n, &out, &room) < 0) return false;
    }
    return true;
  };
  for (asm_frag *frag = first_frag_of(section); frag != nullptr; frag = frag->next) {
    if (frag->kind != FRAG_FILL || frag->var_offset < 0)
      asm_internal_error("quax/write", __LINE__, "compress_debug");
    bool fed = feed(frag->literal, static_cast<size_t>(frag->fixed_size));
    for (int64_t i = 0; fed && i < frag->var_offset; ++i)
      fed = feed(frag->literal + frag->fixed_size, static_cast<size_t>(frag->var_size));
    if (!fed) {
      deflateEnd(stream);
      return;
    }
  }
  int produced = 0;
  int status;
  while ((status = debug_deflate_end(stream, &out, &room, &produced)) == 1) {
    size_t used = static_cast<size_t>(out - packed.data());
    packed.resize(packed.size() * 2);
    out = packed.data() + used;
    room = packed.size() - used;
  }
  if (status < 0) deflateEnd(stream);
  uint64_t total = static_cast<uint64_t>(out - packed.data());
  // A compressor failure, or no gain, leaves the section as it is.
  if (status != 0 || total >= section->size) return;

  ostrum_object_stack *stack = &info->first_chain->frag_stack;
  ostrum_object_stack_finish(stack);
  size_t head = offsetof(asm_frag, literal);
  if (total > SIZE_MAX - head)
    asm_fatal(total == 1 ? "can't extend frag %lu char" : "can't extend frag %lu chars",
              static_cast<unsigned long>(total));
  auto *frag = static_cast<asm_frag *>(ostrum_object_stack_alloc(stack, head + total));
  std::memset(frag, 0, head);
  frag->kind = FRAG_FILL;
  frag->fixed_size = static_cast<int64_t>(total);
  std::memcpy(frag->literal + header, packed.data() + header, total - header);
  vexa_update_compression_header(handle, reinterpret_cast<uint8_t *>(frag->literal), section);
  info->first_chain->first_frag = frag;
  info->first_chain->last_frag = frag;
  if (!vexa_section_resize(section, total)) asm_internal_error("quax/write", __LINE__, "compress_debug");
  if (flag_compress_debug == 1) {
    std::string name = std::string(".z") + (section->name + 1);
    auto *copy = static_cast<char *>(ostrum_object_stack_alloc(&asm_long_lived_stack, name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    vexa_section_rename(section, copy);
  }
}

// ---------------------------------------------------------------------------
// The whole

void emit_object_file() {
  vexa *handle = output_handle;

  // 1. Close every chain: no fragment is left open.
  vexa_map_over_sections(handle, finish_section_chains, nullptr);

  // 2.
  riscv_before_output();

  // 3. The register and expression sections never reach the file.
  remove_from_output(handle, reg_section);
  remove_from_output(handle, expr_section);
  section_assign_index(handle);

  // 4. One fragment list and one fixup list per section; from now on new
  // fixups go to the section.
  vexa_map_over_sections(handle, chain_frchains_together_1, nullptr);

  // 5.
  if (flag_fold_data_into_text) merge_data_into_text();

  // 6. Relax until no section changes; each section limits its own passes.
  relax_pass_record pass{0, false};
  do {
    pass.changed = false;
    vexa_map_over_sections(handle, relax_section_once, &pass);
    ++pass.pass;
  } while (pass.changed);

  // 7. Addresses are final.
  finalize_symbols = true;
  vexa_map_over_sections(handle, check_section_size, nullptr);
  vexa_map_over_sections(handle, size_seg, nullptr);
  dwarf2dbg_final_check();

  // 8.
  write_attribute_section(handle);

  // 9.
  symbol_lookahead ahead(symbol_chain_first);
  for (asm_symbol *symbol = symbol_chain_first; symbol != nullptr; symbol = symbol_next(symbol)) {
    ahead.step();
    resolve_symbol_value(symbol);
  }
  resolve_small_symbols();

  // 10.
  resolve_reloc_requests(handle);

  // 11.
  if (flag_generate_build_notes && vexa_find_section_named(handle, ".gnu.build.attributes") == nullptr)
    generate_build_notes(handle);

  // 12.
  obj_elf_adjust_before_reloc_symbols();
  vexa_map_over_sections(handle, fixup_symbols_follow, nullptr);
  vexa_map_over_sections(handle, resolve_section_fixups, nullptr);

  // 13.
  build_symbol_table();
  obj_elf_finish_symtab();
  // The last names looked up were the group signatures and linked-to
  // symbols: the relocations and the library's tables take the name tables'
  // memory.
  symbols_release_name_tables();

  // 14. With errors nothing is handed to the library unless -Z asks for it.
  if (asm_error_count() > 0 && !flag_always_generate_output) return;

  // 15.
  set_symtab();
  obj_elf_adjust_file();
  vexa_map_over_sections(handle, asm_write_section_relocs, nullptr);
  fixups_release(handle);
  obj_elf_adjust_after_relocs();

  // 16.
  if (flag_elf_stt_common) handle->file_flags |= FILE_ELF_COMMON | FILE_ELF_COMMON_TYPE;

  // 17.
  if (flag_compress_debug != 0) {
    handle->file_flags |= FILE_COMPRESS_DEBUG;
    if (flag_compress_debug == 2) handle->file_flags |= FILE_COMPRESS_GABI;
    vexa_map_over_sections(handle, compress_debug, nullptr);
  }

  // 18.
  vexa_map_over_sections(handle, write_contents, nullptr);
}
