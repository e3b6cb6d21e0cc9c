// Byte access and messages for the programs that read ELF data themselves (the
// dumper's DWARF display, the ELF display tool and the header editor): values
// of 1 to 8 bytes in either byte order, the current reader and writer chosen
// per file, and the "Error:"/"Warning:" messages.
#pragma once

#include <cstdint>

// "<program>: Error: " and the message on standard error, after flushing
// standard output. No newline is added.
void elf_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same with "<program>: Warning: ".
void elf_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// How many errors elf_error has printed since the program started: a program
// that reports through these helpers ends with status 1 once any was given.
unsigned long elf_error_count();

// Unsigned value of a field of 1 to 8 bytes; any other width is a programming
// error that ends the process after "Unhandled data length: %d\n".
uint64_t fetch_be_value(const uint8_t *bytes, unsigned width);
uint64_t fetch_le_value(const uint8_t *bytes, unsigned width);
// Writes the low bytes of value for widths 1, 2, 3, 4 and 8 (others end the
// process as above).
void store_be_value(uint8_t *bytes, uint64_t value, unsigned width);
void store_le_value(uint8_t *bytes, uint64_t value, unsigned width);

using elf_fetch_fn = uint64_t (*)(const uint8_t *bytes, unsigned width);
using elf_store_fn = void (*)(uint8_t *bytes, uint64_t value, unsigned width);

// The current byte reader and writer, set by the host program for each file
// (null while the byte order is unknown).
extern elf_fetch_fn fetch_value;
extern elf_store_fn store_value;

// Reads through fetch_value; widths 1 to 4 are sign-extended, 5 to 8 returned
// as read.
int64_t fetch_signed_value(const uint8_t *bytes, unsigned width);
// An 8-byte field split into its more and less significant 32-bit halves in
// the current byte order.
void fetch_64_as_halves(const uint8_t *bytes, uint32_t *high, uint32_t *low);
