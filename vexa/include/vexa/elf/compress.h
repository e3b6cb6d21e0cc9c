// Compressed debug sections: the "ZLIB" header form (.zdebug names) and the
// ELF compression header form (SHF_COMPRESSED), read decompressed and
// written compressed transparently.
#pragma once

#include <cstdint>

#include <vexa/types.h>

// Compression states of a section (vexa_section::compression_state).
inline constexpr unsigned COMPRESS_SECTION_NONE = 0;   // reads give the stored bytes
inline constexpr unsigned COMPRESS_SECTION_DONE = 1;   // contents hold the bytes to use
inline constexpr unsigned DECOMPRESS_SECTION_SIZED = 2; // reads give decompressed bytes

inline constexpr unsigned VEXA_ZLIB_HEADER_SIZE = 12;

bool vexa_get_full_section_contents(vexa *handle, vexa_section *section, uint8_t **buffer);
void vexa_keep_section_contents(vexa_section *section, uint8_t *buffer);
bool vexa_is_section_compressed_with_header(vexa *handle, vexa_section *section,
                                            int *header_size, uint64_t *uncompressed_size,
                                            unsigned *alignment_power);
bool vexa_section_is_compressed(vexa *handle, vexa_section *section);
bool vexa_init_section_decompress_status(vexa *handle, vexa_section *section);
bool vexa_start_section_compression(vexa *handle, vexa_section *section);
bool vexa_compress_section_buffer(vexa *handle, vexa_section *section, uint8_t *buffer);
uint64_t vexa_compress_section_contents(vexa *handle, vexa_section *section,
                                        uint8_t *buffer, uint64_t size);
void vexa_update_compression_header(vexa *handle, uint8_t *destination,
                                    vexa_section *section);
bool vexa_parse_gabi_chdr(vexa *handle, const uint8_t *header, vexa_section *section,
                          uint64_t *uncompressed_size, unsigned *alignment_power);
unsigned vexa_gabi_chdr_size(vexa *handle, vexa_section *section);
uint64_t vexa_class_converted_size(vexa *input, vexa_section *section, vexa *output,
                                   uint64_t size);
bool vexa_class_convert_contents(vexa *input, vexa_section *section, vexa *output,
                                 uint8_t **buffer, uint64_t *size);
bool _vexa_zlib_inflate_all(const uint8_t *compressed, uint64_t compressed_size,
                            uint8_t *destination, uint64_t destination_size);
