// Disassembly in quirnel: the set-up of one object (symbol list, printer
// record, dynamic relocations), the nearest-symbol search and the address
// printing it drives, the section loop that prints blocks line by line, and the
// jump lanes drawn beside the addresses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <opcodes/disasm.h>

struct vexa;
struct vexa_section;
struct vexa_symbol;
struct vexa_reloc;

// What the printer record carries as its caller data while one object is
// disassembled.
struct dumper_disasm_context {
  vexa *handle;
  int address_digits;           // of the handle's address format (address_digits)
  // 1 while the section loop looks symbols up for its own addresses: a symbol
  // must then belong to the section being listed.
  int require_section;
  vexa_reloc **dynamic_relocs;  // sorted by address, or null
  int32_t dynamic_reloc_count;
  vexa_reloc **current_reloc;   // no printer here asks for per-instruction relocations
  const char *requested_symbol; // --disassemble=SYM
  disasm_printer_fn printer;
};

// Text the printer writes while an instruction is being decoded; printed once
// the raw octets before it are out.
struct growing_text_buffer {
  char *buffer;
  uint64_t size;
  uint64_t used;
};

void growing_text_buffer_init(growing_text_buffer *text, uint64_t size);
void growing_text_buffer_reset(growing_text_buffer *text);
void growing_text_buffer_free(growing_text_buffer *text);
// Adds octets, keeping a terminating zero after them.
void growing_text_buffer_append(growing_text_buffer *text, const char *octets, uint64_t length);

// `disasm_print_fn`s: formatted output to a FILE, and appended to a
// growing_text_buffer.
int print_to_stream(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int print_to_text_buffer(void *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The first position of [first, last) where `holds` turns false, for a
// predicate that holds on a prefix of the range: searched from `first` in
// doubling steps, so a position near `first` costs a few steps and a far one
// no more than a search by halving.
template <typename Iterator, typename Predicate>
Iterator gallop_partition_point(Iterator first, Iterator last, Predicate holds) {
  std::ptrdiff_t step = 1;
  while (step < last - first && holds(first[step - 1])) {
    first += step;
    step *= 2;
  }
  return std::partition_point(first, step < last - first ? first + (step - 1) : last, holds);
}

// Set-up and symbol lookup (disassemble.cc). The list is sorted once per
// object; `place` is an index into it.
vexa_symbol *nearest_symbol_for_address(uint64_t address, disasm_info *info, int64_t *place);
int dumper_symbol_at_address(uint64_t address, disasm_info *info);
void dumper_print_address_callback(uint64_t address, disasm_info *info);
void print_disasm_address(uint64_t address, disasm_info *info, bool skip_zeros);
void print_address_with_symbol(vexa *handle, vexa_section *section, vexa_symbol *symbol, uint64_t address,
                               disasm_info *info, bool skip_zeros);
void print_hex_value(uint64_t value, disasm_info *info, bool skip_zeros);
// Address of a symbol: its section's address plus its value.
uint64_t disasm_symbol_address(const vexa_symbol *symbol);
// The size an ELF symbol table gives a symbol; 0 for symbols of other files
// and for section and synthetic symbols.
uint64_t disasm_elf_symbol_size(const vexa_symbol *symbol);
// The section whose symbols the ordering puts first at equal addresses.
void set_sorting_section(const vexa_section *section);
// The symbols whose section bears the sorting section's name, in the sorted
// order, with their indexes in the sorted list: the only symbols the section
// loop labels blocks with.
struct disasm_name_run {
  vexa_symbol **symbols;
  const int32_t *sorted_index;
  int64_t count;
};
disasm_name_run sorting_section_symbols();
dumper_disasm_context *disasm_context_of(disasm_info *info);

// The section loop (disassemble_section.cc).
void disassemble_section(vexa *handle, vexa_section *section, void *info);
// The `print_flags` word for the printer: bit 30 with -D, bit 29 with -m,
// bit 28 with -w.
uint32_t disasm_print_flags();
// Code sections with contents keep the printer from reading past a block.
bool is_code_with_contents(const vexa_section *section);
// The address at which the printer must stop reading for a block that ends
// at `block_stop` (section units): the block's end in a code section, the
// --stop-address alone with -D or in any other section, 0 for no limit.
uint64_t printer_stop_address(const vexa_section *section, uint64_t block_stop);

// Jump lanes (jumps.cc). collect_block_jumps runs the printer over
// [start, stop) of the current section, keeps the jumps that land inside it
// and assigns their lanes; answers the highest lane, -1 when there is none.
int collect_block_jumps(disasm_info *info, disasm_printer_fn printer, uint64_t start_offset,
                        uint64_t stop_offset);
// Draws the column for the line at `address` and prints it with one space
// after it; `line` and `colours` hold (highest level + 1) x 3 + 1 entries.
void print_jump_column(uint64_t address, int highest_level, char *line, uint8_t *colours);
// Forgets the jumps still held after a block.
void release_block_jumps();
