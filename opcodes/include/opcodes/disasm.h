// The disassembler record and dispatch: a program that wants instructions
// printed fills one `disasm_info`, asks `disasm_for_architecture` for the
// printer of the file's architecture, lets `disasm_prepare_target` adjust the
// record, and calls the printer once per instruction.
#pragma once

#include <cstdint>
#include <cstdio>

struct vexa;
struct vexa_section;
struct vexa_symbol;
struct disasm_info;

// Formatted output; every character a printer produces goes through it.
typedef int (*disasm_print_fn)(void *sink, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Copies `length` octets at `address` into `destination`; 0 on success, else a status.
using disasm_read_fn = int (*)(uint64_t address, uint8_t *destination, uint32_t length,
                               disasm_info *info);
using disasm_read_error_fn = void (*)(int status, uint64_t address, disasm_info *info);
using disasm_print_address_fn = void (*)(uint64_t address, disasm_info *info);
using disasm_symbol_at_fn = int (*)(uint64_t address, disasm_info *info);
using disasm_symbol_filter_fn = bool (*)(vexa_symbol *symbol, disasm_info *info);

// Kinds of instruction (`insn_kind`).
enum disasm_insn_kind : uint32_t {
  DISASM_NOT_INSN = 0,
  DISASM_NON_BRANCH = 1,
  DISASM_BRANCH = 2,
  DISASM_COND_BRANCH = 3,
  DISASM_CALL = 4,
  DISASM_COND_CALL = 5,
  DISASM_DATA_REF = 6,
  DISASM_DATA_REF2 = 7,
};

// Byte orders of `data_order`, `code_order` and `display_order`.
enum disasm_byte_order : uint32_t {
  DISASM_ORDER_BIG = 0,
  DISASM_ORDER_LITTLE = 1,
  DISASM_ORDER_UNKNOWN = 2,
};

struct disasm_info {
  disasm_print_fn print_fn;
  void *print_sink;
  void *caller_data;             // the caller's own; never read here
  uint32_t object_flavour;       // flavour of the object file's target vector
  uint32_t arch_code;            // 65 is RISC-V
  uint32_t machine;              // 0 default, 132 RV32, 164 RV64
  uint32_t data_order;
  uint32_t code_order;
  vexa_section *current_section;
  vexa_symbol **near_symbols;    // symbols found for the current address
  int32_t near_symbol_count;
  vexa_symbol **sorted_symbols;  // all symbols of the object in address order
  int32_t sorted_position;
  int32_t sorted_count;
  uint32_t print_flags;          // caller's flag bits; the RISC-V printer ignores them
  void *printer_private;         // owned by the instruction printer
  disasm_read_fn read_bytes;
  disasm_read_error_fn report_read_error;
  disasm_print_address_fn print_address;
  disasm_symbol_at_fn symbol_at_address;
  disasm_symbol_filter_fn symbol_acceptable;
  const uint8_t *bytes;          // what the default read_bytes serves
  uint64_t bytes_address;
  uint64_t bytes_length;
  int32_t row_octets;            // raw octets per row wanted (0: the caller decides)
  int32_t group_octets;          // octets per group in the raw-bytes column
  uint32_t display_order;
  uint32_t unit_octets;
  uint32_t zero_run_threshold;
  uint32_t zero_run_tail;
  int32_t wants_relocations;
  int8_t insn_facts_valid;
  int8_t delay_slots;
  int8_t access_size;
  uint32_t insn_kind;            // disasm_insn_kind
  uint64_t branch_target;
  uint64_t second_target;
  const char *option_text;       // -M text; the printer applies it once and clears it
  uint64_t stop_address;         // read_bytes refuses at or after it (0: no limit)
  uint64_t stop_octet;           // the caller's stop offset; never read here

  // The ELF identification class byte (1 32-bit, 2 64-bit) of the file that
  // owns `current_section`. The printer reads it only when `object_flavour`
  // says ELF, so a caller with another kind of file can leave it 0.
  uint8_t owner_elf_class;
};

// The flavour number of ELF files (`object_flavour`).
inline constexpr uint32_t DISASM_FLAVOUR_ELF = 5;
// Architecture code of RISC-V and its machines.
inline constexpr uint32_t DISASM_ARCH_RISCV = 65;
inline constexpr uint32_t DISASM_MACH_RISCV32 = 132;
inline constexpr uint32_t DISASM_MACH_RISCV64 = 164;
// Status of the default reader for a request outside the buffer.
inline constexpr int DISASM_READ_OUT_OF_BOUNDS = 5;

// An instruction printer: prints the instruction at `address` and answers the
// octets it occupies, or -1 when it could not be read (already reported).
using disasm_printer_fn = int32_t (*)(uint64_t address, disasm_info *info);

// Zeroes the record, then installs the output function and sink, unknown byte
// orders, one octet per unit and the five default callbacks.
void disasm_info_init(disasm_info *info, void *sink, disasm_print_fn print_fn);
// The printer for an architecture code (RISC-V: riscv_print_insn), or null.
disasm_printer_fn disasm_for_architecture(uint32_t arch_code, bool big_endian, uint32_t machine,
                                          vexa *file);
void disasm_prepare_target(disasm_info *info);
// Frees the printer's private block and clears the pointer, so a record can be
// used again.
void disasm_release_target(disasm_info *info);
void disasm_print_option_help(FILE *stream);
// Cleans the -M text in place (blanks become commas, runs of commas one, no
// leading or trailing commas); null when nothing is left.
char *disasm_normalize_options(char *text);
// Compares two option words; a comma ends a word like the terminating zero.
int disasm_option_compare(const char *a, const char *b);
[[noreturn]] void disasm_assert_fail(const char *file, int line);

// Default callbacks.
int disasm_buffer_read(uint64_t address, uint8_t *destination, uint32_t length, disasm_info *info);
void disasm_report_memory_error(int status, uint64_t address, disasm_info *info);
void disasm_print_address_plain(uint64_t address, disasm_info *info);
int disasm_symbol_at_address_any(uint64_t address, disasm_info *info);
bool disasm_symbol_always_valid(vexa_symbol *symbol, disasm_info *info);
