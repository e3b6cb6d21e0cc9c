// The generic final link of the non-ELF vectors and the link services every vector shares:
// which symbols reach the output under the strip and discard settings, the kinds of link
// order, the already-linked table of link-once sections, common allocation, moving symbols
// off excluded sections, version-script lookup, and the fillers of the vector that cannot link.

#include <vexa/link/generic-link.h>

#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/reloc-contents.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// A symbol with one of these flags is left to the walk over the link table, unless
// SYM_EMIT_IN_PLACE asks for it to be emitted with the input that owns it.
constexpr vexa_symbol_flags kGlobalLike = SYM_GLOBAL | SYM_WEAK | SYM_UNIQUE;

const vexa_link_callbacks *cb_of(const vexa_link_info *info) { return info->callback_table; }

bool is_common_section(const vexa_section *s) { return s != nullptr && (s->flags & COMMON_SYMBOLS) != 0; }

// A section removed from a handle's list keeps its own links; its neighbours no longer lead
// to it.
bool in_section_list(const vexa *handle, const vexa_section *s) {
  if (s == nullptr)
    return false;
  // Membership is tested without walking the list: a listed section's predecessor still points at
  // it. With no predecessor, s can be listed only as the head.
  if (s->prev_section != nullptr)
    return s->prev_section->next_section == s;
  return handle->first_section == s;
}

// A missing keep_names table or a null name counts as not kept, so strip mode 2 then drops the
// symbol.
bool name_kept(const vexa_link_info *info, const char *name) {
  return info->keep_names != nullptr && name != nullptr &&
         vexa_hash_lookup(info->keep_names, name, false, false) != nullptr;
}

// The entry cached in user_data.ptr wins, which saves a lookup. A constructor symbol without one
// returns null rather than being looked up by name, so callers must accept null.
vexa_link_hash_entry *entry_for_symbol(vexa *output, vexa_link_info *info, vexa_symbol *s) {
  auto *h = static_cast<vexa_link_hash_entry *>(s->user_data.ptr);
  if (h != nullptr || (s->flags & SYM_CONSTRUCTOR) != 0)
    return h;
  // An undefined symbol goes through the wrapped lookup, so a reference can land on a different
  // entry than a definition of the same name, which takes the plain lookup below.
  if (s->section == vexa_und_section)
    return vexa_link_find_symbol_wrapped(output, info, s->name, false, false, true);
  return vexa_link_find_symbol(info->link_table, s->name, false, false, true);
}

// Decides whether the link table has a say over this symbol. The section tests are needed besides
// the flags because undefined, indirect and common symbols can arrive with none of these flags
// set. Ordinary locals fail and keep their own value and section.
bool needs_resolution(const vexa_symbol *s) {
  return (s->flags & (SYM_GLOBAL | SYM_WEAK | SYM_CONSTRUCTOR | SYM_WARNING | SYM_INDIRECT)) != 0 ||
         s->section == vexa_und_section || s->section == vexa_ind_section || is_common_section(s->section);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Output symbols.
// ---------------------------------------------------------------------------------------

bool _vexa_append_output_symbol(vexa *output, uint64_t *capacity, vexa_symbol *symbol) {
  // The test runs for the null terminator as well, so there is a slot for it. With 124 symbols in
  // 124 slots, appending the terminator first grows the array to 248.
  if (output->num_symbols >= *capacity) {
    const uint64_t grown = *capacity == 0 ? 124 : *capacity * 2;
    // Capacity runs 124, 248, 496 and so on. Growth stops once the slot count would no longer fit
    // in 32 bits, which is the width used to index these tables.
    if (grown > UINT32_MAX) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    // The result goes into a local first, so the handle keeps its old array and capacity if the
    // allocation fails.
    auto *array = static_cast<vexa_symbol **>(vexa_heap_realloc(output->out_symbols, grown * sizeof(vexa_symbol *)));
    if (array == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    output->out_symbols = array;
    *capacity = grown;
  }
  output->out_symbols[output->num_symbols] = symbol;
  // A null symbol is stored but not counted: it terminates the array, and a later append would
  // overwrite it.
  if (symbol != nullptr)
    ++output->num_symbols;
  return true;
}

// Copies the link's verdict on a name into a symbol. It adds SYM_WEAK where the state calls for it
// but does not clear flags, so a caller that reuses a symbol keeps whatever flags it came with.
void set_symbol_from_hash(vexa_symbol *symbol, vexa_link_hash_entry *entry) {
  switch (entry->state) {
  case LINK_NEW:
    // Only set elements reach the output in this state.
    if (symbol->section == nullptr) {
      symbol->flags |= SYM_CONSTRUCTOR;
      symbol->value = 0;
      symbol->section = vexa_abs_section;
    } else {
      VEXA_ASSERT((symbol->flags & SYM_CONSTRUCTOR) != 0);
    }
    break;
  case LINK_UNDEFINED:
    symbol->value = 0;
    symbol->section = vexa_und_section;
    break;
  case LINK_UNDEFINED_WEAK:
    symbol->value = 0;
    symbol->section = vexa_und_section;
    symbol->flags |= SYM_WEAK;
    break;
  case LINK_DEFINED:
    // The value stays relative to the defining input section. The final address also needs that
    // section's offset_in_output and its output section's address, as move_one adds them up.
    symbol->section = entry->u.def.section;
    symbol->value = entry->u.def.value;
    break;
  case LINK_DEFINED_WEAK:
    symbol->section = entry->u.def.section;
    symbol->value = entry->u.def.value;
    symbol->flags |= SYM_WEAK;
    break;
  case LINK_COMMON:
    // A common symbol carries its size in the value field until it is allocated. One already in a
    // common section keeps that section, and others go to vexa_com_section.
    symbol->value = entry->u.common.size;
    if (is_common_section(symbol->section))
      break;
    if (symbol->section != nullptr && symbol->section != vexa_und_section)
      VEXA_ASSERT(symbol->section == nullptr || symbol->section == vexa_und_section);
    symbol->section = vexa_com_section;
    break;
  // Neither state holds a definition of its own, so the symbol is left as the caller passed it.
  case LINK_INDIRECT:
  case LINK_WARNING:
    break;
  default:
    VEXA_FATAL();
  }
}

bool _vexa_generic_link_write_global_symbol(vexa_link_hash_entry *entry, void *data) {
  auto *wd = static_cast<vexa_generic_write_data *>(data);
  auto *generic = reinterpret_cast<vexa_link_generic_entry *>(entry);
  // The mark is set before the strip test, so a stripped entry also counts as dealt with.
  generic->written = 1;
  const vexa_link_info *info = wd->info;
  // Mode 3 strips every symbol that gets here, and mode 2 those not in keep_names. Stripping
  // returns true because it is not a failure and the walk should go on.
  if (info->strip_mode == 3 || (info->strip_mode == 2 && !name_kept(info, entry->root.key)))
    return true;
  vexa_symbol *symbol = generic->symbol;
  // No input symbol stands for this entry, so a blank one is made from the output's target. The
  // null section matters: set_symbol_from_hash takes it as the sign of a set element when the
  // state is LINK_NEW.
  if (symbol == nullptr) {
    symbol = wd->output->target->new_symbol(wd->output);
    if (symbol == nullptr) {
      // The final link does not look at the walk's result, so this flag is what carries the
      // failure back to it.
      wd->failed = true;
      return false;
    }
    symbol->name = entry->root.key;
    symbol->flags = 0;
    symbol->section = nullptr;
    symbol->value = 0;
  }
  set_symbol_from_hash(symbol, entry);
  // Set after the state is copied, so a weak definition leaves here with both SYM_WEAK and
  // SYM_GLOBAL.
  symbol->flags |= SYM_GLOBAL;
  if (!_vexa_append_output_symbol(wd->output, wd->capacity, symbol)) {
    // A symbol that cannot be placed in the output table fails the link rather than
    // leaving the table silently short.
    wd->failed = true;
    return false;
  }
  return true;
}

// Filters out entries already emitted by the per-input pass, which would otherwise appear twice in
// the output table.
bool _vexa_generic_write_unwritten_global(vexa_link_hash_entry *entry, void *data) {
  if (reinterpret_cast<vexa_link_generic_entry *>(entry)->written)
    return true;
  return _vexa_generic_link_write_global_symbol(entry, data);
}

// Appends to the output table the symbols this input contributes. Each is first brought into line
// with its link table entry, then judged by the strip and discard settings, then checked for a
// surviving output section. Globals left out here are picked up by the table walk that runs after
// the last input.
bool _vexa_generic_link_output_symbols(vexa *output, vexa *input, vexa_link_info *info, uint64_t *capacity) {
  if (!_vexa_generic_load_symbols(input))
    return false;

  // A file-name symbol is made only when this input places a section in file_symbols_section, and
  // it is attached to the first such section. It is appended before the input's own symbols, so it
  // precedes them in the table, and it bypasses the strip rules below.
  if (info->file_symbols_section != nullptr) {
    vexa_section *first = nullptr;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
      if (s->out_section == info->file_symbols_section) {
        first = s;
        break;
      }
    if (first != nullptr) {
      vexa_symbol *file = input->target->new_symbol(input);
      if (file == nullptr)
        return false;
      file->name = input->file_name;
      file->value = 0;
      file->flags = SYM_LOCAL | SYM_FILE_NAME;
      file->section = first;
      if (!_vexa_append_output_symbol(output, capacity, file))
        return false;
    }
  }

  const bool same_vector = input->target == output->target;
  const bool generic_table = info->link_table != nullptr && info->link_table->table_kind == LINK_TABLE_GENERIC;
  for (uint32_t i = 0; i < input->num_symbols; ++i) {
    vexa_symbol *s = input->out_symbols[i];
    if (s == nullptr)
      continue;
    vexa_link_hash_entry *h = nullptr;
    if (needs_resolution(s)) {
      h = entry_for_symbol(output, info, s);
      if (h != nullptr) {
        if (same_vector && generic_table) {
          vexa_symbol *rep = reinterpret_cast<vexa_link_generic_entry *>(h)->symbol;
          if (rep != nullptr) {
            // The slot is redirected, not just the local pointer: input->out_symbols is later
            // handed to read_relocs and to the relocation of contents, so relocations against this
            // name reach the one shared symbol. The cast to a generic entry is valid only for a
            // generic table, hence the condition.
            input->out_symbols[i] = rep;
            s = rep;
          }
        }
        switch (h->state) {
        case LINK_NEW:
          VEXA_FATAL();
        case LINK_UNDEFINED:
          break;
        case LINK_UNDEFINED_WEAK:
          s->flags |= SYM_WEAK;
          break;
        case LINK_DEFINED:
          // The definition may come from another input, so what this symbol said about itself
          // gives way. A weak reference that bound to a strong definition elsewhere loses SYM_WEAK
          // here.
          s->flags = (s->flags & ~(SYM_WEAK | SYM_CONSTRUCTOR)) | SYM_GLOBAL;
          s->value = h->u.def.value;
          s->section = h->u.def.section;
          break;
        case LINK_DEFINED_WEAK:
          // SYM_GLOBAL is not touched, unlike in the strong case, so a symbol that was only weak
          // stays only weak.
          s->flags = (s->flags & ~SYM_CONSTRUCTOR) | SYM_WEAK;
          s->value = h->u.def.value;
          s->section = h->u.def.section;
          break;
        case LINK_COMMON:
          s->flags |= SYM_GLOBAL;
          s->value = h->u.common.size;
          if (!is_common_section(s->section)) {
            VEXA_ASSERT(s->section == vexa_und_section);
            s->section = vexa_com_section;
          }
          break;
        case LINK_INDIRECT: {
          // Just one step of indirection is followed. If the target is not itself defined, the
          // symbol becomes global but keeps its value and section.
          vexa_link_hash_entry *t = h->u.indirect.target;
          s->flags = (s->flags & ~(SYM_WEAK | SYM_CONSTRUCTOR)) | SYM_GLOBAL;
          if (t != nullptr && (t->state == LINK_DEFINED || t->state == LINK_DEFINED_WEAK)) {
            s->value = t->u.def.value;
            s->section = t->u.def.section;
          }
          break;
        }
        default:
          break;
        }
      }
    }

    bool output_it = false;
    // Computed after the switch above, because resolution may have changed the flags or replaced s
    // with the entry's symbol.
    const bool global_like = (s->flags & kGlobalLike) != 0;
    // The owner test is needed because s may now be a symbol belonging to another input. Without
    // it, each input that mentions the name could emit the same symbol.
    auto rule_g = [&]() { return (s->flags & SYM_EMIT_IN_PLACE) != 0 && s->owner == input; };
    // The order of these tests is the policy. SYM_KEEP comes before stripping, so a kept local
    // survives even mode 3, while stripping comes before the discard rules for locals.
    if ((s->flags & SYM_KEEP) != 0 && !global_like) {
      output_it = true;
    } else if ((s->flags & SYM_KEEP) != 0) {
      output_it = rule_g();
    } else if (info->strip_mode == 3) {
      output_it = false;
    } else if (info->strip_mode == 2 && !name_kept(info, s->name)) {
      output_it = false;
    } else if (global_like) {
      output_it = rule_g();
    } else if (s->section == vexa_ind_section) {
      output_it = false;
    } else if ((s->flags & SYM_DEBUG_INFO) != 0) {
      // Debugging symbols need strip mode 0. A debugging symbol named in keep_names passes the
      // mode 2 test above and is still dropped here.
      output_it = info->strip_mode == 0;
    } else if (s->section == vexa_und_section || is_common_section(s->section)) {
      output_it = false;
    } else if ((s->flags & SYM_LOCAL) != 0) {
      if ((s->flags & SYM_WARNING) != 0) {
        output_it = false;
      } else {
        // Mode 1 keeps locals, mode 3 drops them and mode 2 drops just the local labels.
        switch (info->local_discard) {
        case 1:
          output_it = true;
          break;
        case 3:
          output_it = false;
          break;
        case 2:
          output_it = !vexa_symbol_is_local_label(input, s);
          break;
        default:
          // In the remaining modes local labels are dropped only where they sit in a mergeable
          // section and the output is not relocatable. Other locals stay.
          if (info->output_kind == LINK_OUTPUT_RELOCATABLE || s->section == nullptr ||
              (s->section->flags & MERGEABLE) == 0)
            output_it = true;
          else
            output_it = !vexa_symbol_is_local_label(input, s);
          break;
        }
      }
    } else if ((s->flags & SYM_CONSTRUCTOR) != 0) {
      output_it = true;
    } else if (s->flags == 0 && s->section != nullptr && s->section->owner != nullptr &&
               (s->section->owner->file_flags & FILE_PLUGIN_MADE) != 0) {
      output_it = false;
    } else {
      // A symbol that fits none of the classes above stops the link, so a new symbol flag that can
      // occur alone needs its own branch in this chain.
      VEXA_FATAL();
    }

    // A symbol is useless without its section in the output, so it is dropped if that section has
    // no output section or the output section was taken off the list. Absolute symbols have no
    // such section and are exempt.
    if (output_it && s->section != vexa_abs_section) {
      output_it = s->section != nullptr && s->section->out_section != nullptr &&
                  in_section_list(output, s->section->out_section);
    }
    if (!output_it)
      continue;
    if (!_vexa_append_output_symbol(output, capacity, s))
      return false;
    // Tells the later table walk to skip this entry, and tells _vexa_generic_reloc_link_order that
    // the symbol is in the output.
    if (h != nullptr && generic_table)
      reinterpret_cast<vexa_link_generic_entry *>(h)->written = 1;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Link orders.
// ---------------------------------------------------------------------------------------

bool _vexa_copy_input_section_order(vexa *output, vexa_link_info *info, vexa_section *output_section,
                                    vexa_link_order *order, bool generic) {
  VEXA_ASSERT((output_section->flags & CONTENTS) != 0);
  vexa_section *in = order->u.indirect.section;
  // An empty input has nothing to copy, so it succeeds before the placement checks below, which it
  // need not satisfy.
  if (in == nullptr || in->size == 0)
    return true;
  VEXA_ASSERT(in->out_section == output_section);
  VEXA_ASSERT(order->offset == in->offset_in_output);
  VEXA_ASSERT(order->size == in->size);
  vexa *input = in->owner;

  // Relocations to carry over but no array to receive them means the output side was not prepared
  // for this input. It is reported as a format mismatch instead of losing the relocations.
  if (info->output_kind == LINK_OUTPUT_RELOCATABLE && in->num_relocs > 0 && output_section->out_relocs == nullptr) {
    _vexa_report_error("attempt to do relocatable link with %s input and %s output", input->target->target_name,
                       output->target->target_name);
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }

  // The generic final link has already resolved its input symbols in
  // _vexa_generic_link_output_symbols and passes true. Other callers come through
  // _vexa_default_link_order, so symbols the link decides are brought up to date here before they
  // are used to relocate the contents.
  if (!generic && input->out_symbols != nullptr) {
    for (uint32_t i = 0; i < input->num_symbols; ++i) {
      vexa_symbol *s = input->out_symbols[i];
      if (s == nullptr || !needs_resolution(s))
        continue;
      vexa_link_hash_entry *h = entry_for_symbol(output, info, s);
      if (h != nullptr)
        set_symbol_from_hash(s, h);
    }
  }

  // Section offsets count target bytes while the store takes octets. With two octets per byte,
  // offset 0x10 is stored at octet 0x20. The size is passed on unscaled.
  const uint32_t opb = vexa_section_octets_per_byte(output, output_section);
  if ((output_section->flags & GROUP) != 0 && (output_section->flags & LINKER_MADE) == 0) {
    // Group contents are read from the output section itself. If output has not begun, this
    // zero-length store goes first, and the contents are required to exist once it returns, so it
    // cannot be moved below the checks.
    if (!output->output_begun && !vexa_section_store_contents(output, output_section, nullptr, 0, 0))
      return false;
    VEXA_ASSERT(output_section->contents != nullptr);
    VEXA_ASSERT(in->offset_in_output == 0);
    if (output_section->contents == nullptr)
      return false;
    return vexa_section_store_contents(output, output_section, output_section->contents,
                                       in->offset_in_output * opb, in->size);
  }

  // The buffer must hold the larger of the two sizes, though only in->size octets are stored. With
  // raw_size 0x120 and size 0x100, 0x120 octets are allocated and 0x100 written.
  const uint64_t room = std::max(in->raw_size, in->size);
  // An input of another class or format is copied through here; its damaged
  // header must not size the buffer.
  if (!_vexa_stored_size_fits(input, in, room))
    return false;
  auto *buffer = static_cast<uint8_t *>(vexa_heap_alloc(room != 0 ? room : 1));
  if (buffer == nullptr)
    return false;
  uint8_t *contents = vexa_relocated_section_contents(output, info, order, buffer,
                                                      info->output_kind == LINK_OUTPUT_RELOCATABLE,
                                                      input->out_symbols);
  if (contents == nullptr) {
    std::free(buffer);
    return false;
  }
  const bool ok = vexa_section_store_contents(output, output_section, contents, in->offset_in_output * opb, in->size);
  // The relocated contents may come back in a different block than the one passed in. Both are
  // owned here, and comparing the pointers avoids freeing one block twice.
  if (contents != buffer)
    std::free(contents);
  std::free(buffer);
  return ok;
}

bool _vexa_default_link_order(vexa *output, vexa_link_info *info, vexa_section *output_section,
                              vexa_link_order *order) {
  // Handles copied sections and fill data. Relocation orders must be sent to
  // _vexa_generic_reloc_link_order by the caller, since they are fatal here.
  switch (order->order_kind) {
  case LINK_ORDER_INDIRECT:
    return _vexa_copy_input_section_order(output, info, output_section, order, false);
  case LINK_ORDER_DATA:
    break;
  default:
    VEXA_FATAL();
  }
  VEXA_ASSERT((output_section->flags & CONTENTS) != 0);
  const uint64_t size = order->size;
  if (size == 0)
    return true;
  const uint32_t opb = vexa_section_octets_per_byte(output, output_section);
  const uint32_t fill_size = order->u.data.fill_size;
  // A pattern at least as long as the gap needs no repetition: its first size octets are written
  // straight from the order.
  if (fill_size >= size)
    return vexa_section_store_contents(output, output_section, order->u.data.fill, order->offset * opb, size);
  // A gap's size follows from the inputs' alignments and the script's assignments, so a damaged
  // header can make it enormous: the fill is written one bounded block at a time and never built
  // whole. A block is a whole number of pattern periods, so every block starts in phase.
  constexpr uint64_t kBlock = 64 * 1024;
  // With no pattern given, the architecture supplies the filler, and blocks are kept to a multiple
  // of 4 octets.
  const uint64_t period = fill_size == 0 ? 4 : fill_size;
  // A 3-octet pattern gives blocks of 21845 * 3 = 65535 octets. A pattern longer than 64 KiB makes
  // the division zero, and the maximum then makes the block one whole period. A gap smaller than
  // the block shrinks it to the gap's size.
  const uint64_t block = std::min<uint64_t>(size, std::max<uint64_t>(period, kBlock / period * period));
  uint8_t *made = nullptr;
  if (fill_size == 0) {
    if (output->arch == nullptr || output->arch->fill_hook == nullptr)
      return false;
    // The block returned by the hook is released with std::free below, so the hook must return
    // memory allocated with malloc and give up ownership of it.
    made = static_cast<uint8_t *>(output->arch->fill_hook(block, info->big_endian_output,
                                                          (output_section->flags & CODE) != 0));
    if (made == nullptr)
      return false;
  } else {
    made = static_cast<uint8_t *>(vexa_heap_alloc(block));
    if (made == nullptr)
      return false;
    for (uint64_t at = 0; at < block; at += fill_size)
      std::memcpy(made + at, order->u.data.fill, std::min<uint64_t>(fill_size, block - at));
  }
  // The output is a file made fresh (or a memory buffer that grows with zeros), so a block of
  // zeros before the gap's last one need not be written: the hole reads as zeros.
  const bool zeros = std::all_of(made, made + block, [](uint8_t b) { return b == 0; }) &&
                     output_section->contents == nullptr;
  bool ok = true;
  // For zeros, done starts at the last block, which is still written so that the output reaches
  // the gap's end. With size 150000 and block 65536 it starts at 131072 and writes 18928 octets.
  // Subtracting 1 keeps an exact multiple from starting at the end: 131072 starts at 65536.
  for (uint64_t done = zeros ? (size - 1) / block * block : 0; ok && done < size; done += block)
    ok = vexa_section_store_contents(output, output_section, made, (order->offset + done) * opb,
                                     std::min(block, size - done));
  std::free(made);
  return ok;
}

bool _vexa_generic_reloc_link_order(vexa *output, vexa_link_info *info, vexa_section *output_section,
                                    vexa_link_order *order) {
  // The array must already have been allocated by the counting pass of
  // _vexa_default_write_link_output, which runs only for relocatable output.
  if (info->output_kind != LINK_OUTPUT_RELOCATABLE || output_section->out_relocs == nullptr)
    VEXA_FATAL();
  vexa_reloc_order_data *p = order->u.reloc.p;
  // Taken from the output's pool, since out_relocs keeps pointing at the relocation after this
  // call. For the same reason the error paths have nothing to free here.
  auto *reloc = static_cast<vexa_reloc *>(vexa_pool_zalloc(output, sizeof(vexa_reloc)));
  if (reloc == nullptr || p == nullptr)
    return false;
  reloc->site = order->offset;
  reloc->howto_ref = output->target->howto_by_code(output, p->code);
  if (reloc->howto_ref == nullptr) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  const char *target_name = nullptr;
  if (order->order_kind == LINK_ORDER_SECTION_RELOC) {
    vexa_section *target = p->target.section;
    if (target == nullptr) {
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    // A relocation refers to its symbol through a pointer to a pointer. The section's own slot is
    // used if it has one, otherwise a pool slot is made that holds the section's symbol.
    reloc->symbol_ref = target->symbol_slot;
    if (reloc->symbol_ref == nullptr) {
      auto **slot = static_cast<vexa_symbol **>(vexa_pool_zalloc(output, sizeof(vexa_symbol *)));
      if (slot == nullptr)
        return false;
      *slot = target->own_symbol;
      reloc->symbol_ref = slot;
    }
    target_name = target->name;
  } else {
    vexa_link_hash_entry *h = vexa_link_find_symbol_wrapped(output, info, p->target.name, false, false, true);
    auto *generic = reinterpret_cast<vexa_link_generic_entry *>(h);
    // The named symbol must already have been written, so symbol output has to be finished before
    // relocation orders are processed. The null test comes first because generic is the same
    // pointer as h.
    if (h == nullptr || info->link_table->table_kind != LINK_TABLE_GENERIC || !generic->written) {
      const vexa_link_callbacks *cb = cb_of(info);
      if (cb != nullptr && cb->reloc_to_discarded_symbol != nullptr)
        cb->reloc_to_discarded_symbol(info, p->target.name, nullptr, nullptr, 0);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    auto **slot = static_cast<vexa_symbol **>(vexa_pool_zalloc(output, sizeof(vexa_symbol *)));
    if (slot == nullptr)
      return false;
    *slot = generic->symbol;
    reloc->symbol_ref = slot;
    target_name = p->target.name;
  }

  const reloc_howto *howto = reloc->howto_ref;
  // For this kind of relocation the addend lives in the section contents. It is applied to a
  // zeroed field, the field is stored at the relocation's site, and the record's own addend
  // becomes 0 so that it is not counted twice.
  if (howto->addend_in_place) {
    const unsigned field = vexa_get_reloc_size(howto);
    auto *buffer = static_cast<uint8_t *>(vexa_heap_zalloc(field != 0 ? field : 1));
    if (buffer == nullptr)
      return false;
    const vexa_reloc_status status =
        _vexa_relocate_contents(howto, output, static_cast<uint64_t>(p->addend), buffer);
    // Overflow is reported through the callback and the field is still stored. Any other bad
    // status is fatal.
    if (status == RELOC_OVERFLOW) {
      const vexa_link_callbacks *cb = cb_of(info);
      if (cb != nullptr && cb->reloc_overflow != nullptr)
        cb->reloc_overflow(info, nullptr, target_name, howto->reloc_name, p->addend, nullptr, nullptr, 0);
    } else if (status != RELOC_OK) {
      std::free(buffer);
      VEXA_FATAL();
    }
    const uint32_t opb = vexa_section_octets_per_byte(output, output_section);
    const bool ok = vexa_section_store_contents(output, output_section, buffer, order->offset * opb, field);
    std::free(buffer);
    if (!ok)
      return false;
    reloc->addend_value = 0;
  } else {
    reloc->addend_value = p->addend;
  }
  // num_relocs doubles as the next free index. The counting pass sized the array with one slot for
  // each relocation order and reset this to 0.
  output_section->out_relocs[output_section->num_relocs++] = reloc;
  return true;
}

bool _vexa_default_may_split_section(vexa *, vexa_section *) { return false; }

// ---------------------------------------------------------------------------------------
// The generic final link.
// ---------------------------------------------------------------------------------------

bool _vexa_default_write_link_output(vexa *output, vexa_link_info *info) {
  // The table is rebuilt from nothing. Capacity starts at 0 in step with the null array, so the
  // first append allocates. The old array must be heap memory, since it is freed here.
  std::free(output->out_symbols);
  output->out_symbols = nullptr;
  output->num_symbols = 0;
  uint64_t capacity = 0;

  // Marks the input sections that some link order places in the output, before any input's symbols
  // are read.
  for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section)
    for (vexa_link_order *order = o->order_first.order; order != nullptr; order = order->next)
      if (order->order_kind == LINK_ORDER_INDIRECT && order->u.indirect.section != nullptr)
        order->u.indirect.section->link_mark = 1;

  for (vexa *input = info->first_input; input != nullptr; input = input->link_slot.next_input)
    if (!_vexa_generic_link_output_symbols(output, input, info, &capacity))
      return false;

  vexa_generic_write_data wd{info, output, &capacity, false};
  // The callback casts entries to the generic type, so it may run only on a generic table. It
  // follows the inputs because it relies on the written marks they leave.
  if (info->link_table != nullptr && info->link_table->table_kind == LINK_TABLE_GENERIC)
    vexa_link_walk_symbols(info->link_table, _vexa_generic_write_unwritten_global, &wd);
  if (wd.failed)
    return false;
  // Ends the table with a null pointer that num_symbols does not count.
  if (!_vexa_append_output_symbol(output, &capacity, nullptr))
    return false;

  // Relocations are counted and their arrays allocated in a pass of their own, because the orders
  // processed below append to out_relocs and have no means of growing it.
  if (info->output_kind == LINK_OUTPUT_RELOCATABLE) {
    for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section) {
      uint64_t total = 0;
      for (vexa_link_order *order = o->order_first.order; order != nullptr; order = order->next) {
        if (order->order_kind == LINK_ORDER_SECTION_RELOC || order->order_kind == LINK_ORDER_SYMBOL_RELOC) {
          ++total;
        } else if (order->order_kind == LINK_ORDER_INDIRECT && order->u.indirect.section != nullptr) {
          vexa_section *in = order->u.indirect.section;
          vexa *input = in->owner;
          const int32_t bytes = input->target->reloc_table_bytes(input, in);
          if (bytes < 0)
            return false;
          // The extra pointer's worth of room also keeps the request above zero when the table is
          // empty.
          auto *relocs = static_cast<vexa_reloc **>(vexa_heap_alloc(static_cast<uint64_t>(bytes) + sizeof(void *)));
          if (relocs == nullptr)
            return false;
          const int32_t count = input->target->read_relocs(input, in, relocs, input->out_symbols);
          // The array is thrown away at once. This pass needs the count, which must agree with
          // in->num_relocs.
          std::free(relocs);
          if (count < 0)
            return false;
          VEXA_ASSERT(static_cast<uint32_t>(count) == in->num_relocs);
          total += static_cast<uint64_t>(count);
        }
      }
      if (total != 0) {
        if (total > UINT32_MAX) {
          vexa_set_error(VEXA_E_NO_MEMORY);
          return false;
        }
        auto *array = static_cast<vexa_reloc **>(vexa_pool_zalloc(output, total * sizeof(vexa_reloc *)));
        if (array == nullptr)
          return false;
        o->out_relocs = array;
        o->flags |= RELOC;
        // From here num_relocs is the fill position, not the total. Leaving the total in it would
        // make the first append write past the array.
        o->num_relocs = 0;
      }
    }
  }

  for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section) {
    for (vexa_link_order *order = o->order_first.order; order != nullptr; order = order->next) {
      bool ok;
      switch (order->order_kind) {
      case LINK_ORDER_INDIRECT:
        // Passing true skips symbol resolution, which the pass over the inputs above has already
        // done.
        ok = _vexa_copy_input_section_order(output, info, o, order, true);
        break;
      case LINK_ORDER_SECTION_RELOC:
      case LINK_ORDER_SYMBOL_RELOC:
        ok = _vexa_generic_reloc_link_order(output, info, o, order);
        break;
      default:
        ok = _vexa_default_link_order(output, info, o, order);
        break;
      }
      if (!ok)
        return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The already-linked table: the first section met under a name is the one kept.
// ---------------------------------------------------------------------------------------

namespace {

// One table serves the whole process. Its nodes are allocated from it, so a node or entry pointer
// must not be held across a release or a new setup.
vexa_hash_table already_linked_table;
bool already_linked_ready = false;

// Follows the hash table's constructor convention: storage is allocated only when the caller
// passes none. A null first marks a name that no section has claimed yet.
vexa_hash_entry *_vexa_already_linked_entry_new(vexa_hash_entry *block, vexa_hash_table *table, const char *name) {
  if (block == nullptr) {
    block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_already_linked_entry)));
    if (block == nullptr)
      return nullptr;
  }
  block = vexa_hash_default_entry(block, table, name);
  if (block != nullptr)
    reinterpret_cast<vexa_already_linked_entry *>(block)->first = nullptr;
  return block;
}

}  // namespace

bool _vexa_already_linked_table_setup(void) {
  // Calling this again drops the earlier table with its entries, so a new link starts with no
  // section counted as seen.
  if (already_linked_ready)
    vexa_hash_table_release(&already_linked_table);
  already_linked_ready = vexa_hash_table_init_with_size(&already_linked_table, _vexa_already_linked_entry_new,
                                                        sizeof(vexa_already_linked_entry), 42);
  // Group signatures and link-once names are only looked up: nothing the
  // link writes follows the table's bucket order, so its keys, long C++
  // names mostly, are hashed by words.
  if (already_linked_ready) already_linked_table.word_hash = 1;
  return already_linked_ready;
}

vexa_already_linked_entry *_vexa_already_linked_find(const char *name) {
  // The table is set up on first use. The lookup creates an entry when the name is new, so null
  // here means failure, and a new name is told by entry->first being null.
  if (!already_linked_ready && !_vexa_already_linked_table_setup())
    return nullptr;
  return reinterpret_cast<vexa_already_linked_entry *>(vexa_hash_lookup(&already_linked_table, name, true, false));
}

bool _vexa_already_linked_add(vexa_already_linked_entry *entry, vexa_section *section) {
  auto *node = static_cast<vexa_already_linked_node *>(
      vexa_hash_allocate(&already_linked_table, sizeof(vexa_already_linked_node)));
  if (node == nullptr)
    return false;
  node->section = section;
  // New nodes go to the front, so entry->first is the section added last.
  // _vexa_default_dedupe_section adds only to an empty entry, which keeps its first section in
  // place.
  node->next = entry->first;
  entry->first = node;
  return true;
}

void vexa_walk_already_linked(bool (*fn)(vexa_hash_entry *entry, void *data), void *data) {
  if (already_linked_ready)
    vexa_hash_walk(&already_linked_table, fn, data);
}

void _vexa_already_linked_table_release(void) {
  if (already_linked_ready)
    vexa_hash_table_release(&already_linked_table);
  // Clearing the flag lets the next lookup build a fresh table instead of using the released one.
  already_linked_ready = false;
}

// Returns true when the new section is discarded in favour of the kept one, and false when it
// stays in the link. The duplicate policies differ in what they report: a mismatch yields a
// message, and the section is discarded all the same.
bool _vexa_handle_already_linked(vexa_section *section, vexa_already_linked_node *kept_node, vexa_link_info *info) {
  vexa_section *kept = kept_node->section;
  const vexa_link_callbacks *cb = cb_of(info);
  auto message = [&](const char *format, vexa *handle, vexa_section *s) {
    if (cb != nullptr && cb->error_message != nullptr)
      cb->error_message(format, handle, s);
  };
  const bool kept_plugin_made = kept->owner != nullptr && (kept->owner->file_flags & FILE_PLUGIN_MADE) != 0;
  switch (section->flags & LINK_ONCE_MASK) {
  case LINK_ONCE_DISCARD:
    // The kept section is only a plugin's placeholder and this one is the plugin's real output, so
    // the node is switched to it. False keeps the new section in the link, and later duplicates
    // are measured against it.
    if (section->owner != nullptr && section->owner->plugin_output && kept_plugin_made) {
      kept_node->section = section;
      return false;
    }
    break;
  case LINK_ONCE_ONE_ONLY:
    message("%pB: ignoring duplicate section `%pA'\n", section->owner, section);
    break;
  case LINK_ONCE_SAME_SIZE:
    // A plugin-made section is not compared, since its size need not match that of real code.
    if (!kept_plugin_made && section->size != kept->size)
      message("%pB: duplicate section `%pA' has different size\n", section->owner, section);
    break;
  case LINK_ONCE_SAME_CONTENTS:
    if (kept_plugin_made)
      break;
    if (section->size != kept->size) {
      message("%pB: duplicate section `%pA' has different size\n", section->owner, section);
    } else if (section->size != 0) {
      // Both pointers start null, so the two frees below are correct whichever read fails. The
      // sizes are known to be equal here, so one length serves the comparison.
      uint8_t *mine = nullptr;
      uint8_t *theirs = nullptr;
      if (!vexa_fetch_full_contents_alloc(section->owner, section, &mine)) {
        message("%pB: could not read contents of section `%pA'\n", section->owner, section);
      } else if (!vexa_fetch_full_contents_alloc(kept->owner, kept, &theirs)) {
        message("%pB: could not read contents of section `%pA'\n", kept->owner, kept);
      } else if (std::memcmp(mine, theirs, section->size) != 0) {
        message("%pB: duplicate section `%pA' has different contents\n", section->owner, section);
      }
      std::free(mine);
      std::free(theirs);
    }
    break;
  default:
    VEXA_FATAL();
  }
  // The twin records which section stands in for this one. Pointing out_section at
  // vexa_abs_section takes the section out of the output, and its symbols then fail the
  // section-list test in _vexa_generic_link_output_symbols.
  section->kept_twin = kept;
  section->out_section = vexa_abs_section;
  return true;
}

bool _vexa_default_dedupe_section(vexa *, vexa_section *section, vexa_link_info *info) {
  // Handles plain link-once sections, matched by name. Group sections are turned away, and false
  // tells the caller to keep the section.
  if ((section->flags & LINK_ONCE) == 0 || (section->flags & GROUP) != 0)
    return false;
  vexa_already_linked_entry *entry = _vexa_already_linked_find(section->name);
  const vexa_link_callbacks *cb = cb_of(info);
  if (entry == nullptr) {
    if (cb != nullptr && cb->error_message != nullptr)
      cb->error_message("%F%P: already_linked_table: %E\n");
    return false;
  }
  if (entry->first != nullptr)
    return _vexa_handle_already_linked(section, entry->first, info);
  // If the name cannot be recorded, the error is reported and this section is still kept, but a
  // later duplicate would not be recognised.
  if (!_vexa_already_linked_add(entry, section) && cb != nullptr && cb->error_message != nullptr)
    cb->error_message("%F%P: already_linked_table: %E\n");
  return false;
}

// ---------------------------------------------------------------------------------------
// Commons, section bounds, symbols of excluded sections.
// ---------------------------------------------------------------------------------------

bool _vexa_default_allocate_common(vexa *, vexa_link_info *, vexa_link_hash_entry *entry) {
  VEXA_ASSERT(entry->state == LINK_COMMON);
  // With no section chosen to hold it, the entry stays common and the call still succeeds.
  if (entry->state != LINK_COMMON || entry->u.common.info == nullptr || entry->u.common.info->section == nullptr)
    return true;
  vexa_section *section = entry->u.common.info->section;
  const uint32_t power = entry->u.common.info->align_log2;
  const uint64_t opb = section->owner != nullptr ? vexa_section_octets_per_byte(section->owner, section) : 1;
  // With one octet per byte and power 4 the alignment is 16. A section of size 0x25 is rounded up
  // to 0x30, which becomes the symbol's value, and an 8-octet common brings the section to 0x38.
  // Powers of 63 and above give 0, for which no rounding is done.
  const uint64_t alignment = power < 63 ? opb << power : 0;
  VEXA_ASSERT(alignment != 0 && (alignment & (alignment - 1)) == 0);
  uint64_t value = section->size;
  if (alignment != 0 && (alignment & (alignment - 1)) == 0)
    value = (value + alignment - 1) & ~(alignment - 1);
  // Whatever is needed from u.common is read before u.def is written. Keep that order when adding
  // fields.
  const uint64_t size = entry->u.common.size;
  section->size = value + size;
  // The section's alignment is only raised, so commons placed earlier keep theirs.
  if (section->align_log2 < power)
    section->align_log2 = power;
  entry->state = LINK_DEFINED;
  entry->u.def.section = section;
  vexa_section_note_definition(section);
  entry->u.def.value = value;
  // The section now takes up memory but has no stored contents, and it no longer counts as a
  // common section to is_common_section.
  section->flags = (section->flags & ~(CONTENTS | COMMON_SYMBOLS)) | ALLOC;
  return true;
}

void _vexa_default_localize_symbol(vexa *, vexa_link_info *, vexa_link_hash_entry *) {}

vexa_link_hash_entry *_vexa_default_define_section_bounds(vexa_link_info *info, const char *name,
                                                          vexa_section *section) {
  vexa_link_hash_entry *h = vexa_link_find_symbol(info->link_table, name, false, false, true);
  // Defines the name only if something refers to it and nothing defines it. In other cases null is
  // returned and an existing definition stays as it was.
  if (h == nullptr || (h->state != LINK_UNDEFINED && h->state != LINK_UNDEFINED_WEAK))
    return nullptr;
  h->state = LINK_DEFINED;
  h->u.def.section = section;
  vexa_section_note_definition(section);
  h->u.def.value = 0;
  return h;
}

// Finds a surviving neighbour of the removed section s to carry a symbol at the given address. It
// starts from the links s kept when it left the list. The choice prefers a neighbour of the same
// kind as s, and the address decides when the kinds do not.
vexa_section *_vexa_pick_adjacent_section(vexa *output, vexa_section *s, uint64_t address) {
  vexa_section *before = nullptr;
  for (vexa_section *p = s->prev_section; p != nullptr; p = p->prev_section)
    if ((p->flags & EXCLUDE) == 0 && in_section_list(output, p)) {
      before = p;
      break;
    }
  vexa_section *after = nullptr;
  // A section with no predecessor was at the head, so the search starts from the list's present
  // head.
  for (vexa_section *n = s->prev_section != nullptr ? s->next_section : output->first_section; n != nullptr;) {
    if ((n->flags & EXCLUDE) == 0) {
      after = n;
      break;
    }
    if (!in_section_list(output, n) && n->next_section == nullptr)
      break;
    n = n->next_section;
  }
  // With one neighbour missing the other is taken, and with both missing the symbol becomes
  // absolute.
  if (after == nullptr)
    return before != nullptr ? before : vexa_abs_section;
  if (before == nullptr)
    return after;
  constexpr vexa_section_flags kKind = ALLOC | LOAD | THREAD_LOCAL;
  if ((before->flags & kKind) != (after->flags & kKind)) {
    // Allocation and thread-local storage are compared with s first. LOAD is left out of that
    // comparison and settled next, where a loaded neighbour is preferred. If s and both neighbours
    // are ALLOC but only the earlier one has LOAD, the earlier one is chosen.
    if ((after->flags & (ALLOC | THREAD_LOCAL)) != (s->flags & (ALLOC | THREAD_LOCAL)))
      return before;
    if ((before->flags & LOAD) == 0)
      return after;
    return (after->flags & LOAD) != 0 ? after : before;
  }
  // Both neighbours are of one kind here, so the one whose read-only flag matches s is taken. The
  // code flag is compared in the same way next.
  if ((before->flags & READONLY) != (after->flags & READONLY))
    return (after->flags & READONLY) == (s->flags & READONLY) ? after : before;
  if ((before->flags & CODE) != (after->flags & CODE))
    return (after->flags & CODE) == (s->flags & CODE) ? after : before;
  // The later section wins only if the address is not below its start, which keeps the offset from
  // going negative. With it at 0x2000, address 0x1ff0 goes to the earlier section.
  return after->address <= address ? after : before;
}

namespace {

struct MoveData {
  vexa *output;
};

bool move_one(vexa_link_hash_entry *h, void *data) {
  auto *md = static_cast<MoveData *>(data);
  if (h->state != LINK_DEFINED && h->state != LINK_DEFINED_WEAK)
    return true;
  vexa_section *in = h->u.def.section;
  if (in == nullptr || in->out_section == nullptr)
    return true;
  vexa_section *o = in->out_section;
  // Both conditions are needed: an excluded output section that is still listed can hold its
  // symbols.
  if ((o->flags & EXCLUDE) == 0 || in_section_list(md->output, o))
    return true;
  // Fixes the absolute address before the section changes. Value 0x10 in an input at offset 0x40
  // of an output section at 0x3000 gives 0x3050. Rebased on a neighbour at 0x2000 the value
  // becomes 0x1050, so the address is unchanged.
  const uint64_t address = h->u.def.value + in->offset_in_output + o->address;
  vexa_section *to = _vexa_pick_adjacent_section(md->output, o, address);
  h->u.def.section = to;
  vexa_section_note_definition(to);
  h->u.def.value = address - to->address;
  return true;
}

}  // namespace

bool _vexa_move_symbols_off_excluded_sections(vexa *output, vexa_link_info *info) {
  MoveData md{output};
  if (info->link_table != nullptr)
    vexa_link_walk_live_symbols_local(info->link_table, move_one, &md);  // defined entries only, each its own
  return true;
}

// ---------------------------------------------------------------------------------------
// Version scripts.
// ---------------------------------------------------------------------------------------

version_node *vexa_match_symbol_version(version_node *first, const char *name, bool *hide) {
  // Candidates are gathered by strength: an exact global ends the search, an exact local returns
  // at once, and otherwise the order is global wildcard, local wildcard, global "*", local "*".
  // Within one class a later node replaces an earlier one. With global "foo*" in one node and
  // local "*" in the next, "foobar" goes to the first node.
  version_node *global = nullptr, *global_star = nullptr, *existing = nullptr;
  version_node *local = nullptr, *local_star = nullptr;
  bool exact_global = false;
  for (version_node *node = first; node != nullptr && !exact_global; node = node->next) {
    if (node->match == nullptr)
      continue;
    for (version_pattern *p = node->match(node->globals, nullptr, name); p != nullptr;
         p = node->match(node->globals, p, name)) {
      // A literal pattern is an exact name even if it is spelled "*", so it is not treated as the
      // catch-all.
      if ((p->flags & VERSION_PATTERN_LITERAL) != 0 || std::strcmp(p->pattern, "*") != 0)
        global = node;
      else
        global_star = node;
      // Remembers the node whose matching pattern is already marked as defined. If that node is
      // also the one chosen, the symbol is hidden.
      if ((p->flags & VERSION_PATTERN_DEFINED) != 0)
        existing = node;
      p->flags |= VERSION_PATTERN_USED;
      if ((p->flags & VERSION_PATTERN_LITERAL) != 0) {
        exact_global = true;
        break;
      }
    }
    if (exact_global)
      break;
    for (version_pattern *p = node->match(node->locals, nullptr, name); p != nullptr;
         p = node->match(node->locals, p, name)) {
      // An exact local name outranks wildcard globals from earlier nodes. With global "foo*" in
      // the first node and a literal local "foo" in the second, "foo" is hidden under the second.
      if ((p->flags & VERSION_PATTERN_LITERAL) != 0) {
        *hide = true;
        return node;
      }
      if (std::strcmp(p->pattern, "*") == 0)
        local_star = node;
      else
        local = node;
    }
  }
  if (global != nullptr) {
    *hide = global == existing;
    return global;
  }
  if (local != nullptr) {
    *hide = true;
    return local;
  }
  if (global_star != nullptr) {
    *hide = global_star == existing;
    return global_star;
  }
  if (local_star != nullptr) {
    *hide = true;
    return local_star;
  }
  // With no match *hide is left untouched, so the caller must initialise it.
  return nullptr;
}

bool vexa_symbol_hidden_by_version(version_node *first, const char *name) {
  bool hide = false;
  // A name that matches no node is not hidden.
  if (vexa_match_symbol_version(first, name, &hide) == nullptr)
    return false;
  return hide;
}

// ---------------------------------------------------------------------------------------
// Input checks.
// ---------------------------------------------------------------------------------------

bool vexa_check_relocs_for_link(vexa *input, vexa_link_info *info) { return input->target->scan_relocs(input, info); }

bool _vexa_default_scan_relocs(vexa *, vexa_link_info *) { return true; }

bool vexa_check_byte_order_match(vexa *input, vexa_link_info *info) {
  const uint32_t in = input->target->data_endian;
  const uint32_t out = info->output_handle->target->data_endian;
  // A side that declares no byte order is compatible with either, so the check fails only for
  // little against big.
  if (in == out || in == VEXA_ENDIAN_NONE || out == VEXA_ENDIAN_NONE)
    return true;
  if (in == VEXA_ENDIAN_LITTLE)
    _vexa_report_error("%pB: compiled for a little endian system and target is big endian", input);
  else
    _vexa_report_error("%pB: compiled for a big endian system and target is little endian", input);
  vexa_set_error(VEXA_E_WRONG_FORMAT);
  return false;
}

// ---------------------------------------------------------------------------------------
// The vector that cannot take part in a link.
// ---------------------------------------------------------------------------------------

namespace {
// Gives the fillers below one way to fail: set the invalid-operation error and return the failure
// value of the caller's own type.
template <typename T> T refuse(T value) {
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return value;
}
}  // namespace

int _vexa_linkless_header_size(vexa *, vexa_link_info *) { return 0; }
// The flag is cleared even though the call fails, so a caller that repeats while it is set does
// not go round again.
bool _vexa_linkless_relax_input_section(vexa *, vexa_section *, vexa_link_info *, bool *again) {
  if (again != nullptr)
    *again = false;
  return refuse(false);
}
uint8_t *_vexa_linkless_relocated_section_bytes(vexa *, vexa_link_info *, vexa_link_order *, uint8_t *, bool,
                                                vexa_symbol **) {
  return refuse<uint8_t *>(nullptr);
}
bool _vexa_linkless_match_section_flags(vexa_link_info *, vexa_section_flag_info *, vexa_section *) {
  return refuse(false);
}
bool _vexa_linkless_is_group_member(vexa *, const vexa_section *) { return refuse(false); }
const char *_vexa_linkless_group_signature(vexa *, const vexa_section *) { return refuse<const char *>(nullptr); }
bool _vexa_linkless_drop_group(vexa *, vexa_section *) { return refuse(false); }
vexa_link_hash_table *_vexa_linkless_new_link_table(vexa *) { return refuse<vexa_link_hash_table *>(nullptr); }
// This filler and the next return nothing, so they do nothing and leave the error state alone.
void _vexa_linkless_take_symbols_only(vexa_section *, vexa_link_info *) {}
void _vexa_linkless_copy_symbol_kind(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *) {}
bool _vexa_linkless_may_split_section(vexa *, vexa_section *) { return refuse(false); }
bool _vexa_linkless_dedupe_section(vexa *, vexa_section *, vexa_link_info *) { return refuse(false); }
bool _vexa_linkless_allocate_common(vexa *, vexa_link_info *, vexa_link_hash_entry *) { return refuse(false); }
vexa_link_hash_entry *_vexa_linkless_define_section_bounds(vexa_link_info *, const char *, vexa_section *) {
  return refuse<vexa_link_hash_entry *>(nullptr);
}
