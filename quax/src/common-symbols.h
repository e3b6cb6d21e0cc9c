// Common symbols, local commons in .bss, and the generic section directives
// .text, .data and .struct/.offset. The ELF directives of the same names
// reuse these bodies with their own tails.
#pragma once

#include <cstdint>

#include "as.h"

// The tail of a common-symbol directive: given the directive's parameter,
// the symbol and the size; answers the symbol, or null after an error.
using common_symbol_tail = asm_symbol *(*)(int parameter, asm_symbol *symbol, uint64_t size);

// Reads "name [,] size" and, through the tail (or as a plain common symbol
// without one), defines the symbol; ends the statement. Null after an error.
asm_symbol *define_common_symbol(int parameter, common_symbol_tail extra);
// The tail of .lcomm: alignment from an operand (request non-zero: one
// operand in bytes when request - 1 is non-zero) or from the size, then
// allocate_in_bss.
asm_symbol *allocate_local_common(int request, asm_symbol *symbol, uint64_t size);
// ", alignment": -1 after an error (the statement is then skipped); with
// byte_count the value must be a power of 2 and its exponent is returned.
int64_t read_alignment_operand(int byte_count);
// Places symbol in .bss subsection 1 at a 2^power boundary with size bytes
// reserved, sets its ELF size, and switches back.
void allocate_in_bss(asm_symbol *symbol, uint64_t size, int power);

// .data [n], .text [n], .struct/.offset [value].
void pseudo_data(int);
void pseudo_text(int);
void pseudo_struct(int);

// The object format's record of a section change (for .previous); the
// generic directives that leave the current section call it.
void obj_elf_section_change_hook();

// The object format's size of a symbol (the ELF st_size).
void obj_elf_symbol_size_set(asm_symbol *symbol, uint64_t size);
