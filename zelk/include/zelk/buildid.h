// The --build-id styles: how many descriptor bytes a style needs and how the
// bytes are made. The ELF emulation sizes the note before layout and fills it
// after the final link.
#pragma once

#include <cstddef>
#include <cstdint>

struct vexa;

// The output target's whole-file checksum walk: feeds the headers and every
// section's contents to update and answers whether it could.
using build_id_checksum_fn = bool (*)(vexa *handle, void (*update)(const void *bytes, size_t length, void *state),
                                      void *state);

// Descriptor bytes of a style: "md5" and "uuid" 16, "sha1" 20, "0x..." the
// bytes written in hex; 0 for a style that is not valid.
size_t build_id_size(const char *style);

// Whether a style is a digest of the finished output ("md5", "sha1"): the
// note must then be in the file, its descriptor zero, before the walk reads it.
bool build_id_is_digest(const char *style);

// Fills size bytes (the size build_id_size gave) for the style; false when the
// checksum walk or the random source fails.
bool build_id_generate(vexa *handle, const char *style, build_id_checksum_fn checksum, unsigned char *buffer,
                       size_t size);
