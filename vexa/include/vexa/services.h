// Small services on a handle: word size, addresses as text, start address and file flags,
// small-data size, alternative machine codes, page sizes of ELF targets, relocation-table
// access, LEB128 decoding and a ceiling log2.
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/types.h>

// 32 or 64.
int vexa_word_size_of(const vexa *handle);

// Bytes vexa_format_address may write, with its NUL: 16 hex digits at most.
inline constexpr int VEXA_ADDRESS_TEXT_SIZE = 17;
// Writes the address in hex, 8 digits for 32-bit handles and 16 otherwise; `buffer` holds
// at least VEXA_ADDRESS_TEXT_SIZE bytes.
void vexa_format_address(const vexa *handle, char *buffer, uint64_t address);
void vexa_print_address(const vexa *handle, FILE *stream, uint64_t address);
// The C library's unsigned 64-bit conversion of text in the given base.
uint64_t vexa_parse_address(const char *text, const char **end, int base);

bool vexa_assign_start_address(vexa *handle, uint64_t address);
bool vexa_assign_file_flags(vexa *handle, uint32_t flags);

uint32_t vexa_gp_size_of(vexa *handle);
void vexa_assign_gp_size(vexa *handle, uint32_t size);
uint64_t vexa_gp_value_of(vexa *handle);
void vexa_assign_gp_value(vexa *handle, uint64_t value);
// 1, 0, or -1 with VEXA_E_WRONG_FORMAT.
int vexa_sign_extends_addresses(vexa *handle);
bool vexa_select_alt_machine_code(vexa *handle, int which);

uint64_t vexa_target_max_page_size(const char *target_name);
void vexa_target_assign_max_page_size(const char *target_name, uint64_t size);
uint64_t vexa_target_common_page_size(const char *target_name, bool relro);
void vexa_target_assign_common_page_size(const char *target_name, uint64_t size);

// Bytes for the relocation pointer array of a section, -1 on error.
int32_t vexa_reloc_array_size(vexa *handle, vexa_section *section);
// Number of relocations read, -1 on error.
int32_t vexa_read_relocs(vexa *handle, vexa_section *section, vexa_reloc **relocs, vexa_symbol **symbols);

// Number of bits of x - 1 (0 for 0 and 1).
uint32_t vexa_ceil_log2(uint64_t x);

// LEB128: reads from data up to (not including) end; the number of bytes consumed goes to
// *count when count is not null. Groups beyond bit 63 are dropped; a sequence cut off by
// `end` yields what was read.
uint64_t _vexa_read_leb128_bounded(vexa *handle, const uint8_t *data, uint32_t *count, bool sign,
                                   const uint8_t *end);
uint64_t vexa_read_uleb128(vexa *handle, const uint8_t *data, uint32_t *count);
int64_t vexa_read_sleb128(vexa *handle, const uint8_t *data, uint32_t *count);
