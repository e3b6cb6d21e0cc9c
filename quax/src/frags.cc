// Fragments: the bytes of every sub-section grow as the object being built
// in the sub-section's object stack, directly behind the head of the current
// fragment. Closing a fragment finishes that object and allocates the next
// head right after it.
#include "frags.h"
#include "listing.h"

#include <cstddef>
#include <cstring>

#include "input-file.h"
#include "messages.h"
#include "subsegs.h"

asm_frag zero_address_frag;
asm_frag predefined_address_frag;
uint64_t absolute_section_offset;

unsigned long call_frame_frags_made;

namespace {

// The head is allocated without the literal bytes; those grow behind it.
constexpr size_t kHeadSize = offsetof(asm_frag, literal);

uint64_t frags_made;

ostrum_object_stack *current_stack() { return &current_chain->frag_stack; }

bool in_absolute_section() { return current_section == absolute_section; }

// Where the current fragment's bytes end.
char *next_free() { return current_stack()->next_free; }

// A fragment head in `stack` with `extra` literal bytes already reserved. The
// object being built is finished first, so a head never lands inside it.
asm_frag *allocate_head(ostrum_object_stack *stack, size_t extra) {
  ostrum_object_stack_finish(stack);
  size_t saved_mask = stack->alignment_mask;
  stack->alignment_mask = 0;
  auto *frag = static_cast<asm_frag *>(ostrum_object_stack_alloc(stack, kHeadSize + extra));
  stack->alignment_mask = saved_mask;
  std::memset(frag, 0, kHeadSize);
  ++frags_made;
  return frag;
}

void set_source_position(asm_frag *frag) {
  unsigned line = 0;
  frag->src_file = source_position(&line);
  frag->src_line = line;
}

// frag_new with a guarantee: when `need` is not 0, the new fragment has room
// for `need` bytes. The growing object is empty at that moment, so moving to
// a fresh chunk first never separates a head from its bytes.
void frag_new_with_room(int64_t reserved, size_t need) {
  asm_frag_chain *chain = current_chain;
  if (chain->last_frag != current_frag) asm_internal_error("quax/frags", __LINE__, "frag_new");

  ostrum_object_stack *stack = current_stack();
  int64_t fixed = stack->next_free - current_frag->literal;
  if (fixed < reserved || reserved < 0) asm_internal_error("quax/frags", __LINE__, "frag_new");
  current_frag->fixed_size = fixed - reserved;
  if (current_frag->kind == FRAG_DUMMY) asm_internal_error("quax/frags", __LINE__, "frag_new");

  ostrum_object_stack_finish(stack);
  if (need != 0 && ostrum_object_stack_room(stack) < kHeadSize + need)
    ostrum_object_stack_new_chunk(stack, kHeadSize + need);

  asm_frag *former = current_frag;
  asm_frag *frag = allocate_head(stack, 0);
  set_source_position(frag);
  former->next = frag;
  chain->last_frag = frag;
  frag->listing_line = listing_current_record();
  frag->next = nullptr;
  current_frag = frag;
  if (chain->last_frag != frag) asm_internal_error("quax/frags", __LINE__, "frag_new");
}

// Records the variable part, whose `reserved` bytes end the current
// fragment's bytes, and begins the next fragment; returns those bytes.
char *close_variable(asm_frag_kind kind, int64_t reserved, int64_t var_size, uint32_t subtype,
                     asm_symbol *symbol, int64_t offset, char *opcode) {
  if (kind == FRAG_CFA) ++call_frame_frags_made;
  char *place = next_free() - reserved;
  current_frag->var_size = var_size;
  current_frag->kind = kind;
  current_frag->subtype = subtype;
  current_frag->var_symbol = symbol;
  current_frag->var_offset = offset;
  current_frag->opcode_at = opcode;
  set_source_position(current_frag);
  frag_new(reserved);
  return place;
}

}  // namespace

void frag_check_allocation() {
  if (current_chain == nullptr || current_stack()->chunk_size == 0) {
    asm_error("attempt to allocate data in absolute section");
    subseg_switch(text_section, 0);
  }
  if (pending_mri_common != nullptr) {
    asm_error("attempt to allocate data in common section");
    pending_mri_common = nullptr;
  }
}

void frags_begin() {
  std::memset(&zero_address_frag, 0, kHeadSize);
  std::memset(&predefined_address_frag, 0, kHeadSize);
  zero_address_frag.kind = FRAG_FILL;
  predefined_address_frag.kind = FRAG_FILL;
  frags_made = 0;
  absolute_section_offset = 0;
}

uint64_t frag_total_count() { return frags_made; }

void frag_count_reset() { frags_made = 0; }

asm_frag *frag_allocate_head(ostrum_object_stack *stack) { return allocate_head(stack, 0); }

void frag_new(int64_t reserved) { frag_new_with_room(reserved, 0); }

void frag_ensure_room(uint64_t n) {
  // Room is asked for only to put bytes there: the absolute section has no
  // fragments to grow.
  frag_check_allocation();
  ostrum_object_stack *stack = current_stack();
  if (ostrum_object_stack_room(stack) >= n) return;

  uint64_t wanted = n < 0x10000 ? 2 * n : n + 0x10000;
  wanted += kHeadSize;
  if (wanted < n) asm_fatal(n == 1 ? "can't extend frag %lu char" : "can't extend frag %lu chars",
                            static_cast<unsigned long>(n));

  size_t saved_chunk_size = stack->chunk_size;
  if (stack->chunk_size < wanted) stack->chunk_size = wanted;
  while (ostrum_object_stack_room(stack) < n) {
    frag_make_plain(current_frag);
    frag_new_with_room(0, n);
  }
  stack->chunk_size = saved_chunk_size;
}

char *frag_reserve_fixed(uint64_t n) {
  frag_ensure_room(n);  // which checks the allocation first
  char *place = next_free();
  current_stack()->next_free += n;
  return place;
}

char *frag_close_variable(asm_frag_kind kind, int64_t reserved, int64_t var_size,
                          uint32_t subtype, asm_symbol *symbol, int64_t offset, char *opcode) {
  // A variable part in the absolute section or past a pending MRI common
  // block would have no bytes to live in: the room asked for checks that.
  if (reserved < 0) reserved = 0;
  frag_ensure_room(static_cast<uint64_t>(reserved));
  current_stack()->next_free += reserved;
  return close_variable(kind, reserved, var_size, subtype, symbol, offset, opcode);
}

char *frag_close_variable_in_place(asm_frag_kind kind, int64_t reserved, int64_t var_size,
                                   uint32_t subtype, asm_symbol *symbol, int64_t offset,
                                   char *opcode) {
  frag_check_allocation();
  return close_variable(kind, reserved, var_size, subtype, symbol, offset, opcode);
}

void frag_make_plain(asm_frag *frag) {
  frag->kind = FRAG_FILL;
  frag->var_offset = 0;
  frag->var_size = 0;
}

uint64_t frag_room_left() { return ostrum_object_stack_room(current_stack()); }

namespace {

// In the absolute section an alignment only moves the offset.
void align_absolute(int power, int max_skip) {
  if (power < 0) power = 0;
  if (power > 63) power = 63;
  uint64_t mask = (uint64_t{1} << power) - 1;
  uint64_t aligned = (absolute_section_offset + mask) & ~mask;
  if (max_skip != 0 && aligned - absolute_section_offset > static_cast<uint64_t>(max_skip)) return;
  absolute_section_offset = aligned;
}

}  // namespace

void frag_align_fill(int power, int fill, int max_skip) {
  if (in_absolute_section()) {
    align_absolute(power, max_skip);
    return;
  }
  char *p = frag_close_variable(FRAG_ALIGN, 1, 1, static_cast<uint32_t>(max_skip), nullptr,
                                power, nullptr);
  *p = static_cast<char>(fill);
}

void frag_align_with_pattern(int power, const char *pattern, int64_t length, int max_skip) {
  if (in_absolute_section()) {
    align_absolute(power, max_skip);
    return;
  }
  char *p = frag_close_variable(FRAG_ALIGN, length, length, static_cast<uint32_t>(max_skip),
                                nullptr, power, nullptr);
  if (length > 0) std::memcpy(p, pattern, static_cast<size_t>(length));
}

void frag_align_for_code(int power, int max_skip) {
  if (in_absolute_section()) {
    align_absolute(power, max_skip);
    return;
  }
  char *p = frag_close_variable(FRAG_ALIGN_CODE, 7, 1, static_cast<uint32_t>(max_skip), nullptr,
                                power, nullptr);
  *p = 0;
}

int64_t frag_current_offset() {
  if (in_absolute_section()) return static_cast<int64_t>(absolute_section_offset);
  return next_free() - current_frag->literal;
}

int64_t frag_current_offset_bytes() { return frag_current_offset(); }

void frag_put_byte(int byte) {
  frag_check_allocation();
  if (frag_room_left() <= 1) {
    frag_make_plain(current_frag);
    frag_new_with_room(0, 1);
  }
  *current_stack()->next_free++ = static_cast<char>(byte);
}

bool frag_distance_known(const asm_frag *f1, const asm_frag *f2, int64_t *offset) {
  uint64_t off = f1->frag_address - f2->frag_address;
  if (f1 == f2) {
    *offset = static_cast<int64_t>(off);
    return true;
  }
  // Is f2 after f1?
  for (const asm_frag *frag = f1; frag->kind == FRAG_FILL;) {
    off += static_cast<uint64_t>(frag->fixed_size) +
           static_cast<uint64_t>(frag->var_offset) * static_cast<uint64_t>(frag->var_size);
    frag = frag->next;
    if (frag == nullptr) break;
    if (frag == f2) {
      *offset = static_cast<int64_t>(off);
      return true;
    }
  }
  // Is f1 after f2?
  off = f1->frag_address - f2->frag_address;
  for (const asm_frag *frag = f2; frag->kind == FRAG_FILL;) {
    off -= static_cast<uint64_t>(frag->fixed_size) +
           static_cast<uint64_t>(frag->var_offset) * static_cast<uint64_t>(frag->var_size);
    frag = frag->next;
    if (frag == nullptr) break;
    if (frag == f1) {
      *offset = static_cast<int64_t>(off);
      return true;
    }
  }
  return false;
}

bool frag_after_test(int64_t o2, const asm_frag *f2, int64_t o1, const asm_frag *f1,
                     int64_t *offset) {
  if (f1 == f2 || o1 > f1->fixed_size) return false;
  uint64_t delta = static_cast<uint64_t>(o2) - static_cast<uint64_t>(o1);
  for (const asm_frag *frag = f1; frag != f2;) {
    delta += static_cast<uint64_t>(frag->fixed_size);
    frag = frag->next;
    if (frag == nullptr) return false;
  }
  if (delta == 0) return false;
  *offset = static_cast<int64_t>(static_cast<uint64_t>(o2) - static_cast<uint64_t>(o1) - delta);
  return true;
}
