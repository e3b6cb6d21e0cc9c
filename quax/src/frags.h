// Fragments: the bytes of every sub-section, collected in a chain of
// fragments. A fragment holds a fixed part whose size is known when it is
// written and at most one variable part at its end whose size relaxation
// decides. A fragment's bytes are the growing object directly behind its head
// in the sub-section's object stack, so appending is a pointer bump.
#pragma once

#include <cstdint>

#include "as.h"

// The offset of the next byte while assembling into the absolute section,
// where no fragments exist (.struct and friends).
extern uint64_t absolute_section_offset;

// Start-up: the zero-address and predefined-address fragments become fill
// fragments. Also puts the fragment counters and the absolute offset back to
// their start values, so tests can run many cases in one process.
void frags_begin();

// Number of fragment heads made so far.
uint64_t frag_total_count();
void frag_count_reset();

// A zeroed, counted fragment head at the stack's next free position (the
// stack's alignment is switched off for this one allocation). Its literal
// bytes grow directly behind it.
asm_frag *frag_allocate_head(ostrum_object_stack *stack);

// Closes the current fragment, whose last `reserved` bytes are its variable
// part, and begins the next one of the current chain.
void frag_new(int64_t reserved);

// Before bytes go into the current sub-section: in the absolute section (which
// has no fragments) the error "attempt to allocate data in absolute section"
// and a switch to sub-section 0 of the text section; a pending MRI common
// block is reported and dropped. Callers that note the current position
// before they reserve bytes (an instruction's line row, a macro's label) ask
// first.
void frag_check_allocation();

// Makes sure n bytes can be appended to the current fragment (a new fragment,
// possibly in a new chunk, when they cannot).
void frag_ensure_room(uint64_t n);

// n new fixed bytes at the end of the current fragment.
char *frag_reserve_fixed(uint64_t n);

// Counts the fragments closed as call-frame advances (FRAG_CFA) in the
// process, so that a walk looking for them can be skipped when none was made.
extern unsigned long call_frame_frags_made;

// Closes the current fragment with a variable part: room for `reserved` bytes
// is made and returned (the caller writes the variable part there).
char *frag_close_variable(asm_frag_kind kind, int64_t reserved, int64_t var_size,
                          uint32_t subtype, asm_symbol *symbol, int64_t offset,
                          char *opcode);
// The same when the caller has already reserved the bytes.
char *frag_close_variable_in_place(asm_frag_kind kind, int64_t reserved, int64_t var_size,
                                   uint32_t subtype, asm_symbol *symbol, int64_t offset,
                                   char *opcode);

// A fill fragment with no variable part (count 0, pattern size 0).
void frag_make_plain(asm_frag *frag);

// Bytes that fit in the current chunk without a new one.
uint64_t frag_room_left();

// Alignment to 2^power: with one fill byte, with a pattern, or with the
// target's no-op instructions. max_skip 0 means no limit.
void frag_align_fill(int power, int fill, int max_skip);
void frag_align_with_pattern(int power, const char *pattern, int64_t length, int max_skip);
void frag_align_for_code(int power, int max_skip);

// Offset of the next byte within the current fragment (the absolute offset in
// the absolute section); in bytes and in octets, the same for RISC-V.
int64_t frag_current_offset();
int64_t frag_current_offset_bytes();

// Appends one byte to the current fragment.
void frag_put_byte(int byte);

// Whether the distance between the starts of two fragments is known before
// relaxation (only fill fragments lie between them); *offset = address of f1
// minus address of f2 plus that distance.
bool frag_distance_known(const asm_frag *f1, const asm_frag *f2, int64_t *offset);

// Whether position (f2, o2) is known to lie after (f1, o1) by a non-zero
// distance counting fixed parts only; *offset receives the variable bytes'
// share. Used to prove that two positions differ.
bool frag_after_test(int64_t o2, const asm_frag *f2, int64_t o1, const asm_frag *f1,
                     int64_t *offset);
