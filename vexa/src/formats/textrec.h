// Record codecs shared by the text object formats (Intel Hex, S-record,
// Tektronix extended hex, Verilog memory dumps). These work on plain byte
// buffers so that the record layouts can be checked without a handle; the
// format files add the file I/O and the section bookkeeping around them.
#ifndef VEXA_SRC_TEXTREC_H
#define VEXA_SRC_TEXTREC_H

#include <cstddef>
#include <cstdint>

// Upper-case digits are what every text writer of the library emits.
extern const char _vexa_upper_hex_digits[17];

// Value of a hex digit, or 99 for any other byte (the utility library's table).
unsigned _vexa_hex_digit_value(unsigned char c);
inline bool _vexa_is_hex_digit(unsigned char c) { return _vexa_hex_digit_value(c) != 99; }

// Two hex digits starting at TEXT as one byte; the caller has checked them.
unsigned _vexa_hex_byte(const char *text);

// Writes VALUE as two upper-case hex digits at OUT.
void _vexa_put_hex_byte(char *out, unsigned value);

// An address is representable in a 32-bit field when it is below 2^32 or is a
// sign-extended 32-bit value (the form RV32 addresses take in 64-bit fields).
bool _vexa_fits_32bit_field(uint64_t address);

// Intel Hex: formats one record with its checksum and "\r\n" into OUT, which
// must hold 2 * count + 13 characters; answers the length written.
size_t _vexa_ihex_format_record(char *out, unsigned count, unsigned address, unsigned type,
                                const unsigned char *data);

// S-record: the number of address bytes of a record type (2, 3 or 4), and the
// formatter of one record (type digit 0-9) with its checksum and "\r\n".
// OUT must hold 4 + 2 * (address bytes + count + 1) + 2 characters.
unsigned _vexa_srec_address_bytes(unsigned type);
size_t _vexa_srec_format_record(char *out, unsigned type, uint64_t address,
                                const unsigned char *data, size_t count);

// Tektronix extended hex.
// The checksum weight of each byte ('0'-'9' 0-9, 'A'-'Z' 10-35, '$' 36, '%' 37,
// '.' 38, '_' 39, 'a'-'z' 40-65, else 0).
unsigned _vexa_tekhex_weight(unsigned char c);
// Appends a value field (count digit then digits) at OUT; answers the new end.
// The value must fit 32 bits (callers check and report otherwise).
char *_vexa_tekhex_put_value(char *out, uint64_t value);
// Appends a name field; names of 16 characters or more are written as "0"
// and their first 16 characters, an empty or missing name as "1$".
char *_vexa_tekhex_put_name(char *out, const char *name);
// Reads a value field from *CURSOR (bounded by END); false when the field is
// malformed. On success *CURSOR moves past the field.
bool _vexa_tekhex_read_value(const char **cursor, const char *end, uint64_t *value);
// Reads a name field into NAME (room for 17 bytes, NUL-terminated).
bool _vexa_tekhex_read_name(const char **cursor, const char *end, char *name, size_t *length);
// Formats one whole record ("%", length, type, checksum, payload, "\n") into
// OUT, which must hold payload length + 7 bytes; the payload is below 251
// characters. Answers the length written.
size_t _vexa_tekhex_format_record(char *out, char type, const char *payload, size_t length);

// Verilog: the address line "@XXXXXXXX\r\n" (11 characters) and one data line
// of COUNT (at most 16) bytes for word width WIDTH; OUT must hold 3 * 16 + 2.
size_t _vexa_verilog_format_address(char *out, uint64_t address);
size_t _vexa_verilog_format_data(char *out, const unsigned char *data, size_t count,
                                 unsigned width);

#endif
