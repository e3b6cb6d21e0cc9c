// Data directives: integers of any size (with bignums and fixups for
// symbolic values), strings, LEB128 numbers, floating values and explicit
// relocations, and the engine that stores one value at the current location.
#pragma once

#include <cstdint>

#include <vexa/reloc.h>

#include "as.h"

// The size LEB128 values are offered to the .eh_frame optimiser with.
constexpr unsigned LEB128_SIZE_MARK = ~0u;

// Forgets the listing state of .line/.debug (tests). .reloc requests go to
// the object writer's reloc_requests list.
void data_reset();

// Stores e as size bytes at the current location; reloc is a relocation code
// or VEXA_RELOC_NONE.
void emit_value_with_reloc(asm_expr *e, unsigned size, vexa_reloc_code reloc);
void emit_value(asm_expr *e, unsigned size);
// Zeroes the bytes at position of fragment and records a fixup for them.
void emit_value_fixup(asm_expr *e, unsigned size, asm_frag *fragment, char *position,
                      vexa_reloc_code reloc);
// An instruction about to be stored at the current location: in a section without contents
// (.bss and its kind), where its bytes would be lost, it is an error, as a non-zero value is.
void check_instruction_place();
// Parses one data operand.
void parse_data_expression(asm_expr *e, unsigned size);
// The address size of the output in bytes (4 or 8).
unsigned address_bytes();

// .byte, .short, .long, .quad, .octa, the .dc family, .rva and the target's
// .half/.word/.dword.
void emit_integer_list(int size, int image_relative);
void pseudo_integer_data(int size);
void pseudo_rva(int);

// .ascii, .asciz, .string*: argument = character width in bits, plus 1 to
// append a zero character.
void pseudo_string(int argument);
void stringer_append_char(int c, int width);

void pseudo_leb128(int is_signed);
// The same, with `check` shown each value before it is stored (a target
// refusing what it cannot encode).
void pseudo_leb128_checked(int is_signed, void (*check)(const asm_expr *e, int is_signed));
void emit_leb128_expr(asm_expr *e, int is_signed);
unsigned leb128_size(uint64_t value, int is_signed);
unsigned write_leb128(char *position, uint64_t value, int is_signed);
// Writes digits as LEB128 (nothing when position is null); returns the count.
unsigned write_big_leb128(char *position, const uint16_t *digits, int count, int is_signed);

void pseudo_float_data(int letter);
void pseudo_float_space(int letter);
// Hexadecimal bytes of a floating value after ":"; the byte length or -1.
int hex_float_bytes(int letter, char *out);

void pseudo_reloc(int);
