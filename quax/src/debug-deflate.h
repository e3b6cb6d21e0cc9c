// A three-call interface over deflate for the object writer's compression of
// debugging sections: begin once per section, feed each piece of its
// contents, then end until the stream is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

// The process-wide stream, initialised at the default level.
z_stream *debug_deflate_begin();
// Compresses input without flushing; advances all four values. Returns the
// output bytes produced, or -1 on any deflate error.
int debug_deflate_feed(z_stream *stream, const uint8_t **input, size_t *input_size, uint8_t **output,
                       size_t *output_room);
// Finishes the stream into the output room. Returns 0 when complete (the
// stream then released), 1 when the room ran out first (call again with
// more), -1 on any other result; *produced gets the bytes written.
int debug_deflate_end(z_stream *stream, uint8_t **output, size_t *output_room, int *produced);
