// Fixups and relocations. While reading, fixups go to the current chain's
// list; once object writing has joined a section's chains they go to the
// section's list. After relaxation each fixup is resolved into its bytes or
// becomes a relocation that keeps the symbol it was made against.
#include "fixups.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/objstack.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "expr.h"
#include "input-file.h"
#include "messages.h"
#include "subsegs.h"
#include "symbols.h"
#include "write.h"

namespace {

uint64_t fixups_made;

// A large source's fixups are the largest part of its heap.
ostrum_object_stack fixup_stack;
bool fixup_stack_ready = false;

// One section's relocations as they are made, before they go to the handle's
// pool: kept between sections, given back with the fixups.
std::vector<vexa_reloc *> gathered;

void forget_section_fixups(vexa *, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr) return;
  info->fix_head = info->fix_tail = nullptr;
  for (asm_frag_chain *chain = info->first_chain; chain != nullptr; chain = chain->next)
    chain->fix_head = chain->fix_tail = nullptr;
}

bool is_ordinary_section(const asm_section *section) {
  return section != nullptr && section != absolute_section && section != undefined_section &&
         section != reg_section && section != expr_section;
}

// The symbol's name in a fixup dump.
void print_symbol_brief(asm_symbol *symbol) {
  const char *name = S_GET_NAME(symbol);
  std::fprintf(stderr, "%s", name != nullptr ? name : "(unnamed)");
}

// The file names of fixups, by number (0: none): the name is four bytes in
// each fixup instead of eight. Consecutive fixups nearly always share one.
std::vector<const char *> fixup_files{nullptr};
std::unordered_map<const char *, uint32_t> fixup_file_numbers;
const char *last_fixup_file = nullptr;
uint32_t last_fixup_file_number = 0;

uint32_t fixup_file_number(const char *file) {
  if (file == last_fixup_file) return last_fixup_file_number;
  uint32_t number = 0;
  if (file != nullptr) {
    auto [entry, fresh] = fixup_file_numbers.try_emplace(file, static_cast<uint32_t>(fixup_files.size()));
    if (fresh) fixup_files.push_back(file);
    number = entry->second;
  }
  last_fixup_file = file;
  last_fixup_file_number = number;
  return number;
}

}  // namespace

const char *fixup_file(const asm_fixup *fixup) {
  return fixup->file_number < fixup_files.size() ? fixup_files[fixup->file_number] : nullptr;
}

void fixup_set_file(asm_fixup *fixup, const char *file) {
  fixup->file_number = fixup_file_number(file);
}

void fixups_reset() { fixups_made = 0; }

asm_fixup *fixup_storage() {
  // The store is given back before the object's symbol table, string table
  // and relocation sections are built, which then take its memory rather than
  // fresh pages (each a trap and a page zeroed by the kernel). Blocks of a few
  // KiB left holes too small for those tables, so the chunks double, from a
  // size that costs a small source nothing, up to a size the tables fit in.
  constexpr size_t kFirstChunk = 32 * 1024;
  constexpr size_t kLargestChunk = 1024 * 1024;
  if (!fixup_stack_ready) {
    // Each fixup on a cache line of its own.
    ostrum_object_stack_begin(&fixup_stack, kFirstChunk, sizeof(asm_fixup), ostrum_alloc, free);
    fixup_stack_ready = true;
  } else if (ostrum_object_stack_room(&fixup_stack) < sizeof(asm_fixup) &&
             fixup_stack.chunk_size < kLargestChunk) {
    fixup_stack.chunk_size *= 2;
  }
  return static_cast<asm_fixup *>(ostrum_object_stack_alloc(&fixup_stack, sizeof(asm_fixup)));
}

void fixups_release(vexa *handle) {
  vexa_map_over_sections(handle, forget_section_fixups, nullptr);
  std::vector<vexa_reloc *>().swap(gathered);
  if (!fixup_stack_ready) return;
  ostrum_object_stack_free(&fixup_stack, nullptr);
  fixup_stack_ready = false;
}

uint64_t fixup_count() { return fixups_made; }

void fixup_count_applied_at_once() { ++fixups_made; }

asm_fixup *fix_new_internal(asm_frag *frag, uint64_t where, unsigned size,
                            asm_symbol *add_symbol, asm_symbol *subtract_symbol,
                            int64_t offset, bool pcrel, uint32_t reloc_code,
                            bool at_beginning) {
  if (size >= 256) {
    asm_error("field fx_size too small to hold %lu", static_cast<unsigned long>(size));
    asm_internal_error("quax/write", __LINE__, "fix_new_internal");
  }
  asm_fixup *fixup = fixup_storage();
  std::memset(fixup, 0, sizeof *fixup);
  fixup->frag = frag;
  fixup->where = where;
  fixup->size = static_cast<uint8_t>(size);
  fixup->add_symbol = add_symbol;
  fixup->subtract_symbol = subtract_symbol;
  fixup->offset = offset;
  fixup->pcrel = pcrel;
  fixup->reloc_code = reloc_code;
  unsigned line = 0;
  fixup->file_number = fixup_file_number(source_position(&line));
  fixup->line = line;
  ++fixups_made;

  asm_fixup **head;
  asm_fixup **tail;
  if (chains_joined()) {
    asm_segment_info *info = segment_info_ensure(current_section);
    head = &info->fix_head;
    tail = &info->fix_tail;
  } else {
    head = &current_chain->fix_head;
    tail = &current_chain->fix_tail;
  }
  if (at_beginning) {
    fixup->next = *head;
    *head = fixup;
    if (*tail == nullptr) *tail = fixup;
  } else {
    fixup->next = nullptr;
    if (*tail != nullptr) (*tail)->next = fixup;
    else *head = fixup;
    *tail = fixup;
  }
  return fixup;
}

asm_fixup *fix_new_symbol(asm_frag *frag, uint64_t where, unsigned size,
                          asm_symbol *add_symbol, int64_t offset, bool pcrel,
                          uint32_t reloc_code) {
  return fix_new_internal(frag, where, size, add_symbol, nullptr, offset, pcrel, reloc_code,
                          false);
}

asm_fixup *fix_new_first(asm_frag *frag, unsigned size, asm_symbol *add_symbol,
                         int64_t offset, bool pcrel, uint32_t reloc_code) {
  return fix_new_internal(frag, 0, size, add_symbol, nullptr, offset, pcrel, reloc_code, true);
}

asm_fixup *fix_from_expr(asm_frag *frag, uint64_t where, unsigned size, asm_expr *expression,
                         bool pcrel, uint32_t reloc_code) {
  asm_symbol *add = nullptr;
  asm_symbol *subtract = nullptr;
  int64_t offset = 0;
  switch (expression->op) {
    case EXPR_ABSENT:
      break;
    case EXPR_CONSTANT:
      offset = expression->add_number;
      break;
    case EXPR_SYMBOL:
      add = expression->add_symbol;
      offset = expression->add_number;
      break;
    case EXPR_SYMBOL_RVA:
      add = expression->add_symbol;
      offset = expression->add_number;
      reloc_code = VEXA_RELOC_RVA;
      break;
    case EXPR_REGISTER:
      asm_error("register value used as expression");
      break;
    case EXPR_NEGATE:
      subtract = expression->add_symbol;
      offset = expression->add_number;
      break;
    case EXPR_ADD: {
      // The sum could not be reduced: it becomes one expression symbol.
      asm_symbol *sum = expr_to_symbol(expression);
      expression->op = EXPR_SYMBOL;
      expression->op_symbol = nullptr;
      expression->add_symbol = sum;
      expression->add_number = 0;
      add = sum;
      break;
    }
    case EXPR_SUBTRACT:
      add = expression->add_symbol;
      subtract = expression->op_symbol;
      offset = expression->add_number;
      break;
    default:
      add = expr_to_symbol(expression);
      break;
  }
  return fix_new_internal(frag, where, size, add, subtract, offset, pcrel, reloc_code, false);
}

bool fix_needs_reloc_default(const asm_fixup *fixup) {
  if (fixup->reloc_code == VEXA_RELOC_VTABLE_INHERIT ||
      fixup->reloc_code == VEXA_RELOC_VTABLE_ENTRY)
    return true;
  if (fixup->add_symbol == nullptr) return false;
  return S_FORCE_RELOC(fixup->add_symbol, fixup->subtract_symbol == nullptr);
}

namespace {

// Walks a fixup chain ahead of a pass over it and asks for what the pass
// reads through each fixup: its symbol first, then what the symbol leads to
// (its fragment, its full form, the library symbol). A large source's
// symbols lie all over memory; asking one step ahead leaves no time for the
// read, and each level waits for the one before it.
class fixup_lookahead {
 public:
  explicit fixup_lookahead(asm_fixup *first)
      : near_(advance(first, kNear)), middle_(advance(near_, kNear)), far_(advance(middle_, kNear)) {}
  void step() {
    if (far_ != nullptr) {
      if (far_->add_symbol != nullptr) __builtin_prefetch(far_->add_symbol);
      far_ = far_->next;
    }
    if (middle_ != nullptr) {
      __builtin_prefetch(middle_->frag);
      if (asm_symbol *s = middle_->add_symbol) {
        if (!symbol_is_small(s)) {
          __builtin_prefetch(s->vsym);
        } else {
          asm_local_symbol *l = small_form(s);
          if (small_converted(l))
            __builtin_prefetch(l->full);
          else
            __builtin_prefetch(l->frag);
        }
      }
      middle_ = middle_->next;
    }
    if (near_ != nullptr) {
      if (asm_symbol *s = near_->add_symbol) {
        if (symbol_is_small(s) && small_converted(small_form(s)))
          __builtin_prefetch(small_form(s)->full->vsym);
      }
      near_ = near_->next;
    }
  }

 private:
  static constexpr int kNear = 4;
  static asm_fixup *advance(asm_fixup *fixup, int n) {
    for (int i = 0; i < n && fixup != nullptr; ++i) fixup = fixup->next;
    return fixup;
  }
  asm_fixup *near_;
  asm_fixup *middle_;
  asm_fixup *far_;
};

}  // namespace

void fixup_symbols_follow(vexa *, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr) return;
  fixup_lookahead ahead(info->fix_head);
  for (asm_fixup *fixup = info->fix_head; fixup != nullptr; fixup = fixup->next) {
    ahead.step();
    if (fixup->done || fixup->add_symbol == nullptr) continue;
    asm_symbol *symbol = fixup->add_symbol;
    resolve_symbol_value(symbol);
    if (fixup->subtract_symbol != nullptr) resolve_symbol_value(fixup->subtract_symbol);
    // An equate to an undefined or common symbol, or a weak-reference alias:
    // the fixup goes against the symbol it stands for. Resolution has turned
    // definition loops into constants; the bound only guards against a chain
    // that somehow still closes on itself.
    for (unsigned steps = 0; steps < 1000000; ++steps) {
      if (!symbol_equated_to_reloc_p(symbol) && !S_IS_WEAKREFR(symbol)) break;
      asm_expr *value = symbol_get_value_expression(symbol);
      asm_symbol *target = value->add_symbol;
      if (target == nullptr || target == symbol) break;
      fixup->offset = static_cast<int64_t>(static_cast<uint64_t>(fixup->offset) +
                                           static_cast<uint64_t>(value->add_number));
      fixup->add_symbol = target;
      symbol = target;
    }
    if (symbol_mri_common_p(symbol)) {
      fixup->offset = static_cast<int64_t>(static_cast<uint64_t>(fixup->offset) +
                                           S_GET_VALUE(symbol));
      fixup->add_symbol = symbol_get_value_expression(symbol)->add_symbol;
    }
  }
}

void resolve_section_fixups(vexa *, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr) return;
  fixup_lookahead ahead(info->fix_head);
  for (asm_fixup *fixup = info->fix_head; fixup != nullptr; fixup = fixup->next) {
    ahead.step();
    uint64_t value = static_cast<uint64_t>(fixup->offset);

    if (fixup->subtract_symbol != nullptr) {
      asm_symbol *subtract = fixup->subtract_symbol;
      resolve_symbol_value(subtract);
      asm_section *subtract_section = S_GET_SEGMENT(subtract);
      asm_symbol *add = fixup->add_symbol;
      if (add != nullptr && S_GET_SEGMENT(add) == subtract_section &&
          !S_FORCE_RELOC(add, false) && !S_FORCE_RELOC(subtract, false) &&
          is_ordinary_section(subtract_section) && (subtract_section->flags & CODE) == 0) {
        // A difference inside one data section is a constant; in code the
        // linker may still move the labels apart.
        value += S_GET_VALUE(add) - S_GET_VALUE(subtract);
        fixup->offset = static_cast<int64_t>(value);
        fixup->add_symbol = nullptr;
        fixup->subtract_symbol = nullptr;
      } else if (subtract_section == absolute_section && !S_FORCE_RELOC(subtract, false)) {
        value -= S_GET_VALUE(subtract);
        fixup->offset = static_cast<int64_t>(value);
        fixup->subtract_symbol = nullptr;
      }
    }

    if (fixup->add_symbol != nullptr && S_GET_SEGMENT(fixup->add_symbol) == absolute_section &&
        !S_FORCE_RELOC(fixup->add_symbol, false) && !fix_needs_reloc_default(fixup)) {
      value += S_GET_VALUE(fixup->add_symbol);
      fixup->offset = static_cast<int64_t>(value);
      fixup->add_symbol = nullptr;
    }

    if (fixup->pcrel) {
      value -= static_cast<uint64_t>(md_pcrel_base(fixup));
      if (!fixup->done && fixup->add_symbol == nullptr) fixup->add_symbol = abs_section_symbol();
    }

    if (!fixup->done) {
      int64_t applied = static_cast<int64_t>(value);
      md_apply_fix(fixup, &applied, section);
      value = static_cast<uint64_t>(applied);
    }

    if (!fixup->done) {
      if (fixup->add_symbol == nullptr) fixup->add_symbol = abs_section_symbol();
      symbol_mark_used_in_reloc(fixup->add_symbol);
      if (fixup->subtract_symbol != nullptr) symbol_mark_used_in_reloc(fixup->subtract_symbol);
    }
    // The companion's own resolution: no symbol, so the absolute section's.
    if (fixup->companion) symbol_mark_used_in_reloc(abs_section_symbol());

    if (!fixup->no_overflow && fixup->size >= 1 && fixup->size <= 7) {
      unsigned bits = fixup->size * 8u - (fixup->is_signed ? 1u : 0u);
      uint64_t mask = ~uint64_t{0} << bits;
      if ((value & mask) != 0 && (value & mask) != mask) {
        char value_text[32];
        char where_text[17];
        if (value > 1000) format_address_hex(value_text, static_cast<int64_t>(value));
        else std::snprintf(value_text, sizeof value_text, "%ld", static_cast<long>(value));
        format_address_hex(where_text,
                           static_cast<int64_t>(fixup->frag->frag_address + fixup->where));
        asm_error_at(fixup_file(fixup), fixup->line,
                     fixup->size == 1 ? "value of %s too large for field of %d byte at %s"
                                      : "value of %s too large for field of %d bytes at %s",
                     value_text, fixup->size, where_text);
      }
    }
  }
}

namespace {

void install_one_reloc(vexa *handle, asm_section *section, vexa_reloc *reloc, asm_frag *frag,
                       const char *file, unsigned line) {
  vexa_symbol *symbol = *reloc->symbol_ref;
  bool absolute_section_symbol =
      (symbol->flags & SYM_SECTION) != 0 && symbol->section == absolute_section;
  if ((symbol->flags & SYM_KEEP) == 0 && !absolute_section_symbol)
    asm_error_at(file, line, "redefined symbol cannot be used on reloc");

  char *message = nullptr;
  vexa_reloc_status status = vexa_write_reloc_into_data(handle, reloc, frag->literal,
                                                         frag->frag_address, section, &message);
  switch (status) {
    case RELOC_OK:
      break;
    case RELOC_OVERFLOW:
      asm_error_at(file, line, "relocation overflow");
      break;
    case RELOC_OUT_OF_RANGE:
      asm_error_at(file, line, "relocation out of range");
      break;
    default:
      asm_fatal("%s:%u: bad return from vexa_install_relocation: %x", file, line,
                static_cast<unsigned>(status));
  }
}

bool holds_address(const asm_frag *frag, uint64_t address, bool closed_end) {
  uint64_t start = frag->frag_address;
  uint64_t end = start + static_cast<uint64_t>(frag->fixed_size);
  return start <= address && (closed_end ? address <= end : address < end);
}

// The fragment whose fixed part holds a requested relocation's address:
// searched forward from the previous request's fragment first, since
// requests mostly come in address order.
asm_frag *reloc_request_frag(asm_section *section, uint64_t address, asm_frag **last) {
  asm_segment_info *info = segment_info(section);
  asm_frag *first = info->first_chain != nullptr ? info->first_chain->first_frag : nullptr;
  for (asm_frag *frag = *last; frag != nullptr; frag = frag->next)
    if (holds_address(frag, address, false)) return *last = frag;
  for (asm_frag *frag = first; frag != nullptr; frag = frag->next)
    if (holds_address(frag, address, false)) return *last = frag;
  for (asm_frag *frag = first; frag != nullptr; frag = frag->next)
    if (holds_address(frag, address, true)) return *last = frag;
  return nullptr;
}

}  // namespace

void asm_write_section_relocs(vexa *handle, asm_section *section, void *) {
  asm_segment_info *info = segment_info(section);
  if (info == nullptr) return;

  // This section's requests, oldest first.
  reloc_request *pending = nullptr;
  for (reloc_request **link = &reloc_requests; *link != nullptr;) {
    reloc_request *request = *link;
    if (request->target_section == section) {
      *link = request->next;
      request->next = pending;
      pending = request;
    } else {
      link = &request->next;
    }
  }
  if (info->fix_head == nullptr && pending == nullptr) return;

  // Gathered first and copied to the handle's pool once their number is
  // known: counting them beforehand would walk the whole fixup chain, a
  // large source's fixups being far out of cache, one more time.
  gathered.clear();
  asm_frag *last_request_frag = nullptr;

  auto install_request = [&](reloc_request *request) {
    asm_frag *frag = reloc_request_frag(section, request->reloc.site, &last_request_frag);
    if (frag == nullptr) {
      asm_error_at(request->file, request->line, "reloc not within (fixed part of) section");
      return;
    }
    install_one_reloc(handle, section, &request->reloc, frag, request->file, request->line);
    gathered.push_back(&request->reloc);
  };

  auto write_one = [&](asm_fixup *fixup) {
    if (fixup->done) return;
    if (fixup->where + fixup->size > static_cast<uint64_t>(fixup->frag->fixed_size)) {
      // Writing the value would reach past the fragment's bytes.
      asm_error_at(fixup_file(fixup), fixup->line, "internal error: fixup not contained within frag");
      return;
    }
    vexa_reloc *reloc = tc_make_reloc(section, fixup);
    if (reloc == nullptr) return;
    while (pending != nullptr && pending->reloc.site < reloc->site) {
      reloc_request *request = pending;
      pending = pending->next;
      install_request(request);
    }
    install_one_reloc(handle, section, reloc, fixup->frag, fixup_file(fixup), fixup->line);
    gathered.push_back(reloc);
  };

  fixup_lookahead ahead(info->fix_head);
  for (asm_fixup *fixup = info->fix_head; fixup != nullptr; fixup = fixup->next) {
    ahead.step();
    write_one(fixup);
    if (fixup->companion) {
      // The record a copy of the fixup would have been by now.
      asm_fixup companion = *fixup;
      companion.next = nullptr;
      companion.companion = 0;
      companion.done = 0;
      companion.add_symbol = abs_section_symbol();
      companion.subtract_symbol = nullptr;
      companion.size = 0;
      companion.reloc_code = md_companion_code();
      fixup_set_target_number(&companion, 0);
      write_one(&companion);
    }
  }
  while (pending != nullptr) {
    reloc_request *request = pending;
    pending = pending->next;
    install_request(request);
  }

  // Readers of the object expect each section's relocations by offset. Fixups
  // made late (the pairs of call-frame advances over relaxable code) arrive
  // after the others; the sort is stable so that a pair at one offset keeps
  // its order.
  auto by_site = [](const vexa_reloc *a, const vexa_reloc *b) { return a->site < b->site; };
  // Mostly they come as two ordered runs (those made while reading, then the
  // late ones), which one merge puts in order, as the stable sort would.
  auto first_disorder = std::is_sorted_until(gathered.begin(), gathered.end(), by_site);
  if (first_disorder != gathered.end()) {
    if (std::is_sorted(first_disorder, gathered.end(), by_site))
      std::inplace_merge(gathered.begin(), first_disorder, gathered.end(), by_site);
    else
      std::stable_sort(gathered.begin(), gathered.end(), by_site);
  }

  auto stored = static_cast<uint32_t>(gathered.size());
  if (stored != 0) {
    auto **relocs = static_cast<vexa_reloc **>(vexa_pool_alloc(handle, stored * sizeof(vexa_reloc *)));
    if (relocs == nullptr) asm_fatal("memory exhausted");
    std::copy(gathered.begin(), gathered.end(), relocs);
    vexa_section_assign_flags(section, section->flags | RELOC);
    // An object with relocations needs a symbol table even when no symbol
    // of its own is written: the library asks for it through this flag.
    handle->file_flags |= HAS_RELOC;
    handle->target->attach_relocs(handle, section, relocs, stored);
  }
}

void number_to_chars_littleendian(char *buffer, uint64_t value, int n) {
  if (n <= 0) asm_internal_error("quax/write", __LINE__, "number_to_chars_littleendian");
  for (int i = 0; i < n; ++i) {
    buffer[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

void number_to_chars_bigendian(char *buffer, uint64_t value, int n) {
  if (n <= 0) asm_internal_error("quax/write", __LINE__, "number_to_chars_bigendian");
  for (int i = n - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

void fixups_statistics(FILE *stream) {
  std::fprintf(stream, "fixups: %d\n", static_cast<int>(fixups_made));
}

void fixup_dump(const asm_fixup *fixup) {
  char text[17];
  format_address_hex(text, static_cast<int64_t>(reinterpret_cast<uintptr_t>(fixup)));
  const char *file = fixup_file(fixup);
  std::fprintf(stderr, "fix %s %s:%d", text, file != nullptr ? file : "",
               static_cast<int>(fixup->line));
  if (fixup->pcrel) std::fprintf(stderr, " pcrel");
  if (fixup->pcrel_adjust != 0) std::fprintf(stderr, " pcrel_adjust=%d", fixup->pcrel_adjust);
  if (fixup->tc_bit) std::fprintf(stderr, " tcbit");
  if (fixup->done) std::fprintf(stderr, " done");
  format_address_hex(text, static_cast<int64_t>(reinterpret_cast<uintptr_t>(fixup->frag)));
  std::fprintf(stderr, "\n    size=%d frag=%s", fixup->size, text);
  std::fprintf(stderr, " where=%ld offset=%lx addnumber=%lx", static_cast<long>(fixup->where),
               static_cast<unsigned long>(fixup->offset),
               static_cast<unsigned long>(fixup_target_number(fixup)));
  const char *name = vexa_name_of_reloc_code(fixup->reloc_code);
  std::fprintf(stderr, "\n    %s (%d)", name != nullptr ? name : "(null)",
               static_cast<int>(fixup->reloc_code));
  if (fixup->add_symbol != nullptr) {
    std::fprintf(stderr, "\n   +<");
    print_symbol_brief(fixup->add_symbol);
    std::fprintf(stderr, ">");
  }
  if (fixup->subtract_symbol != nullptr) {
    std::fprintf(stderr, "\n   -<");
    print_symbol_brief(fixup->subtract_symbol);
    std::fprintf(stderr, ">");
  }
  std::fprintf(stderr, "\n");
}

void cursor_append(char **cursor, const void *bytes, uint64_t n) {
  if (n == 0) return;
  std::memcpy(*cursor, bytes, n);
  *cursor += n;
}
