// Growable byte strings, and the debug prefix map that rewrites the leading
// part of file names written into debugging information.
#pragma once

#include <cstdint>

// A growable byte string. The allocation is always capacity + 1 bytes, so a
// terminating NUL always fits after the content; the content itself is not
// NUL-terminated until strbuf_terminate and may hold any bytes.
struct asm_strbuf {
  char *data;
  uint64_t length;
  uint64_t capacity;
};

void strbuf_init(asm_strbuf *buffer);                  // capacity 47
void strbuf_init_sized(asm_strbuf *buffer, uint64_t size);
void strbuf_free(asm_strbuf *buffer);
void strbuf_clear(asm_strbuf *buffer);                 // length 0, capacity kept
void strbuf_reserve(asm_strbuf *buffer, uint64_t n);   // room for n more bytes
void strbuf_append_char(asm_strbuf *buffer, int byte);
void strbuf_append_cstr(asm_strbuf *buffer, const char *text);
void strbuf_append_bytes(asm_strbuf *buffer, const void *bytes, uint64_t n);
void strbuf_append_buf(asm_strbuf *destination, const asm_strbuf *source);
// Appends the source after passing it through the input scrubber.
void strbuf_append_scrubbed(asm_strbuf *destination, const asm_strbuf *source);
// Stores a NUL after the content (not counted) and returns the data.
char *strbuf_terminate(asm_strbuf *buffer);
// First index at or after `index` that is not a blank or tab (or the length).
uint64_t strbuf_skip_white(uint64_t index, const asm_strbuf *buffer);
// Skips blanks, at most one comma, and blanks again.
uint64_t strbuf_skip_comma(uint64_t index, const asm_strbuf *buffer);

// --debug-prefix-map OLD=NEW; a later map is tried first.
void debug_prefix_map_add(const char *text);
// The name with the first matching map applied, in new memory (free()).
char *debug_prefix_map_apply(const char *name);
// Forgets every map (tests).
void debug_prefix_map_reset();
