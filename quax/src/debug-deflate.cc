/*
 * Compresses data piece by piece through one shared zlib stream. Beginning resets that stream, so
 * only one compression can be in progress at a time. Feeding and finishing both move the caller's
 * pointers and remaining sizes forward by what zlib used.
 */
#include "debug-deflate.h"

#include <climits>

namespace {

z_stream compressor;

// zlib counts in uInt; larger pieces are handed over in slices.
uInt slice(size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<uInt>(n); }

}  // namespace

z_stream *debug_deflate_begin() {
  compressor = z_stream{};
  deflateInit(&compressor, Z_DEFAULT_COMPRESSION);
  return &compressor;
}

int debug_deflate_feed(z_stream *stream, const uint8_t **input, size_t *input_size, uint8_t **output,
                       size_t *output_room) {
  stream->next_in = const_cast<Bytef *>(*input);
  stream->avail_in = slice(*input_size);
  stream->next_out = *output;
  stream->avail_out = slice(*output_room);
  uInt in_before = stream->avail_in;
  uInt out_before = stream->avail_out;
  int status = deflate(stream, Z_NO_FLUSH);
  // Z_BUF_ERROR only means no progress was possible, for instance with no output room, and the
  // stream can continue.
  if (status != Z_OK && status != Z_BUF_ERROR) return -1;
  size_t used = in_before - stream->avail_in;
  size_t produced = out_before - stream->avail_out;
  *input += used;
  *input_size -= used;
  *output += produced;
  *output_room -= produced;
  return static_cast<int>(produced);
}

int debug_deflate_end(z_stream *stream, uint8_t **output, size_t *output_room, int *produced) {
  stream->next_in = nullptr;
  stream->avail_in = 0;
  stream->next_out = *output;
  stream->avail_out = slice(*output_room);
  uInt before = stream->avail_out;
  int status = deflate(stream, Z_FINISH);
  size_t made = before - stream->avail_out;
  *output += made;
  *output_room -= made;
  *produced = static_cast<int>(made);
  if (status == Z_STREAM_END) {
    deflateEnd(stream);
    return 0;
  }
  if (status == Z_OK || status == Z_BUF_ERROR) return 1;
  return -1;
}
