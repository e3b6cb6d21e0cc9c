// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) message digests. Input may come in
// pieces of any length, so a caller can feed a file section by section; the
// update functions have the shape of the object library's digest callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ostrum_md5_state {
  uint32_t a, b, c, d;
  uint32_t total[2];  // length in bytes, low word first
  uint32_t buffer_length;
  alignas(4) unsigned char buffer[128];
};

struct ostrum_sha1_state {
  uint32_t a, b, c, d, e;
  uint32_t total[2];
  uint32_t buffer_length;
  alignas(4) unsigned char buffer[128];
};

void ostrum_md5_begin(ostrum_md5_state *state);
void ostrum_md5_update(const void *bytes, size_t length, void *state);
// length must be a multiple of 64.
void ostrum_md5_blocks(const void *bytes, size_t length, ostrum_md5_state *state);
// Pads, finishes and writes the 16-byte digest; returns result.
void *ostrum_md5_end(ostrum_md5_state *state, void *result);
// The chaining words as they stand, without padding.
void *ostrum_md5_result(const ostrum_md5_state *state, void *result);
void *ostrum_md5_of_buffer(const void *bytes, size_t length, void *result);
// Everything up to the stream's end; 0 on success, 1 on a read error.
int ostrum_md5_of_stream(FILE *stream, void *result);

void ostrum_sha1_begin(ostrum_sha1_state *state);
void ostrum_sha1_update(const void *bytes, size_t length, void *state);
void ostrum_sha1_blocks(const void *bytes, size_t length, ostrum_sha1_state *state);
void *ostrum_sha1_end(ostrum_sha1_state *state, void *result);
void *ostrum_sha1_result(const ostrum_sha1_state *state, void *result);
void *ostrum_sha1_of_buffer(const void *bytes, size_t length, void *result);
int ostrum_sha1_of_stream(FILE *stream, void *result);
