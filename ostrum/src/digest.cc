// MD5 and SHA-1. Both work on 64-byte blocks with the same buffering and
// padding; they differ in the compression function and in the byte order of
// the length and the digest, so the buffering is written once.
#include <ostrum/digest.h>

#include <cstring>

namespace {

// Hashes bytes with MD5 or SHA-1 in one shot, in pieces, or from a stream. A state is started with
// begin, fed through update, and closed with end, which pads and writes the digest. The templates
// hold the common path and take the compression function as a parameter. The running total counts
// bytes as blocks are compressed, while bytes still waiting in the buffer are added at the end, so
// both parts must stay in step.
constexpr size_t kBlock = 64;

// n must lie between 1 and 31, since a shift by 32 is undefined.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The bytes are widened before shifting so that the top one can't run into the sign bit of an int.
// Bytes 01 02 03 04 give 0x04030201 here and 0x01020304 in load_be, whatever the host's byte
// order.
inline uint32_t load_le(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_be(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_le(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void store_be(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The byte count is 64 bits wide, low word first. Adding 1 to {0xffffffff, 0} carries into the
// high word and gives {0, 1}.
void add_length(uint32_t total[2], size_t length) {
  uint64_t sum = (uint64_t(total[1]) << 32 | total[0]) + length;
  total[0] = static_cast<uint32_t>(sum);
  total[1] = static_cast<uint32_t>(sum >> 32);
}

// ---- MD5 (RFC 1321) ----

void md5_block(ostrum_md5_state *s, const unsigned char *p) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const unsigned r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le(p + 4 * i);
  uint32_t a = s->a, b = s->b, c = s->c, d = s->d;
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The odd multipliers make each group of 16 steps use every message word once, in a
      // different order: here 1, 6, 11 and so on.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // f has already been computed from the old values, and a is still the old one when b is
    // updated, so the registers can shift in place with one temporary.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + k[i] + m[g], r[i]);
    a = t;
  }
  // The block's result is added to the words it started from, modulo 2^32, so each block depends
  // on those before it.
  s->a += a;
  s->b += b;
  s->c += c;
  s->d += d;
}

// ---- SHA-1 (FIPS 180-1) ----

void sha1_block(ostrum_sha1_state *s, const unsigned char *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = load_be(p + 4 * i);
  // Each new word reaches back 16 places, which is why the first 16 must be loaded beforehand.
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = s->a, b = s->b, c = s->c, d = s->d, e = s->e;
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // This needs the old values of a to e, so it comes before the registers shift.
    uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  s->a += a;
  s->b += b;
  s->c += c;
  s->d += d;
  s->e += e;
}

// A tail shorter than a block is neither compressed nor counted: a length of 130 runs two blocks
// and adds 128. Callers must keep the tail themselves.
template <typename State>
void run_blocks(State *s, const unsigned char *p, size_t length, void (*block)(State *, const unsigned char *)) {
  for (size_t at = 0; at + kBlock <= length; at += kBlock) block(s, p + at);
  add_length(s->total, length - length % kBlock);
}

// The shared update: bytes wait in the buffer until a block is whole; whole
// blocks of the input are compressed where they lie.
template <typename State>
void update(State *s, const unsigned char *p, size_t length, void (*block)(State *, const unsigned char *)) {
  if (s->buffer_length != 0) {
    // The top-up may take more than one block's worth if the buffer has room, hence the rounding
    // to whole blocks below.
    size_t take = sizeof s->buffer - s->buffer_length;
    if (take > length) take = length;
    std::memcpy(s->buffer + s->buffer_length, p, take);
    s->buffer_length += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    if (s->buffer_length >= kBlock) {
      size_t whole = s->buffer_length - s->buffer_length % kBlock;
      run_blocks(s, s->buffer, whole, block);
      s->buffer_length -= static_cast<uint32_t>(whole);
      std::memmove(s->buffer, s->buffer + whole, s->buffer_length);
    }
  }
  // Compressing straight from the input keeps the byte order only if the buffer is empty by now.
  // That holds when the buffer size is a multiple of 64: input is left over only after the buffer
  // was filled, and a full one is then drained completely.
  if (length >= kBlock) {
    size_t whole = length - length % kBlock;
    run_blocks(s, p, whole, block);
    p += whole;
    length -= whole;
  }
  if (length > 0) {
    std::memcpy(s->buffer + s->buffer_length, p, length);
    s->buffer_length += static_cast<uint32_t>(length);
    if (s->buffer_length >= kBlock) {
      run_blocks(s, s->buffer, kBlock, block);
      s->buffer_length -= kBlock;
      std::memmove(s->buffer, s->buffer + kBlock, s->buffer_length);
    }
  }
}

// Pads with 0x80 and zeros to 56 bytes modulo 64, appends the bit length in
// the digest's byte order and compresses the last one or two blocks.
template <typename State>
void finish(State *s, bool big_endian, void (*block)(State *, const unsigned char *)) {
  size_t waiting = s->buffer_length;
  // The waiting bytes were not counted by run_blocks, so they must be added before the bit length
  // is worked out.
  add_length(s->total, waiting);
  // The 0x80 byte and the 8 length bytes need 9 places: 55 waiting bytes still fit one block, 56
  // need a second. The state's buffer must therefore hold at least 128 bytes.
  size_t padded = waiting < 56 ? 64 : 128;
  s->buffer[waiting] = 0x80;
  std::memset(s->buffer + waiting + 1, 0, padded - waiting - 1);
  uint32_t low = s->total[0] << 3;
  // Times eight across two words: the top three bits of the low word move into the high one. A
  // total of 0x20000000 bytes gives high 1 and low 0.
  uint32_t high = s->total[1] << 3 | s->total[0] >> 29;
  if (big_endian) {
    store_be(s->buffer + padded - 8, high);
    store_be(s->buffer + padded - 4, low);
  } else {
    store_le(s->buffer + padded - 8, low);
    store_le(s->buffer + padded - 4, high);
  }
  // The compression function is called directly, so the padding doesn't enter the total.
  for (size_t at = 0; at < padded; at += kBlock) block(s, s->buffer + at);
  s->buffer_length = 0;
}

// Returns 0 on success and 1 on a read error, in which case result is not written. The stream is
// read from its current position and left open.
template <typename State>
int of_stream(FILE *stream, void *result, void (*begin)(State *), void (*blocks)(const void *, size_t, State *),
              void (*add)(const void *, size_t, void *), void *(*end)(State *, void *)) {
  State s;
  begin(&s);
  unsigned char buffer[4096];
  for (;;) {
    size_t filled = 0;
    size_t got = 0;
    // Short reads are gathered until the buffer is full, because blocks accepts whole blocks only;
    // 4096 bytes are exactly 64 of them. The end-of-file test avoids another read once the end has
    // been seen.
    do {
      got = std::fread(buffer + filled, 1, sizeof buffer - filled, stream);
      filled += got;
    } while (filled < sizeof buffer && got != 0 && !std::feof(stream));
    if (filled == sizeof buffer) {
      blocks(buffer, sizeof buffer, &s);
      continue;
    }
    // An error and the end of the file both show up as a short fill, so this test tells them apart
    // before the last bytes are added.
    if (std::ferror(stream)) return 1;
    if (filled > 0) add(buffer, filled, &s);
    break;
  }
  end(&s, result);
  return 0;
}

}  // namespace

// The buffer's contents need no clearing, as a length of zero marks them unused. A state must pass
// through here again before it hashes another message.
void ostrum_md5_begin(ostrum_md5_state *s) {
  s->a = 0x67452301;
  s->b = 0xefcdab89;
  s->c = 0x98badcfe;
  s->d = 0x10325476;
  s->total[0] = s->total[1] = 0;
  s->buffer_length = 0;
}

// The untyped state gives this the signature of_stream expects; the compiler can't catch a pointer
// to the wrong kind of state.
void ostrum_md5_update(const void *bytes, size_t length, void *state) {
  update(static_cast<ostrum_md5_state *>(state), static_cast<const unsigned char *>(bytes), length, md5_block);
}

// Bypasses the buffer, so it should be called with no bytes waiting and a length that is a
// multiple of 64.
void ostrum_md5_blocks(const void *bytes, size_t length, ostrum_md5_state *state) {
  run_blocks(state, static_cast<const unsigned char *>(bytes), length, md5_block);
}

void *ostrum_md5_end(ostrum_md5_state *state, void *result) {
  finish(state, false, md5_block);
  return ostrum_md5_result(state, result);
}

// Writes 16 bytes from the chaining words alone; bytes still waiting in the buffer are not
// reflected until ostrum_md5_end has run. The result needs no alignment.
void *ostrum_md5_result(const ostrum_md5_state *state, void *result) {
  auto *out = static_cast<unsigned char *>(result);
  store_le(out, state->a);
  store_le(out + 4, state->b);
  store_le(out + 8, state->c);
  store_le(out + 12, state->d);
  return result;
}

void *ostrum_md5_of_buffer(const void *bytes, size_t length, void *result) {
  ostrum_md5_state s;
  ostrum_md5_begin(&s);
  ostrum_md5_update(bytes, length, &s);
  return ostrum_md5_end(&s, result);
}

void ostrum_sha1_begin(ostrum_sha1_state *s) {
  s->a = 0x67452301;
  s->b = 0xefcdab89;
  s->c = 0x98badcfe;
  s->d = 0x10325476;
  s->e = 0xc3d2e1f0;
  s->total[0] = s->total[1] = 0;
  s->buffer_length = 0;
}

void ostrum_sha1_update(const void *bytes, size_t length, void *state) {
  update(static_cast<ostrum_sha1_state *>(state), static_cast<const unsigned char *>(bytes), length, sha1_block);
}

void ostrum_sha1_blocks(const void *bytes, size_t length, ostrum_sha1_state *state) {
  run_blocks(state, static_cast<const unsigned char *>(bytes), length, sha1_block);
}

// Passing true puts the high word of the bit length first, matching the big-endian words
// sha1_block loads.
void *ostrum_sha1_end(ostrum_sha1_state *state, void *result) {
  finish(state, true, sha1_block);
  return ostrum_sha1_result(state, result);
}

// Writes 20 bytes and leaves the state unchanged, so it can be repeated after ostrum_sha1_end.
void *ostrum_sha1_result(const ostrum_sha1_state *state, void *result) {
  auto *out = static_cast<unsigned char *>(result);
  store_be(out, state->a);
  store_be(out + 4, state->b);
  store_be(out + 8, state->c);
  store_be(out + 12, state->d);
  store_be(out + 16, state->e);
  return result;
}

void *ostrum_sha1_of_buffer(const void *bytes, size_t length, void *result) {
  ostrum_sha1_state s;
  ostrum_sha1_begin(&s);
  ostrum_sha1_update(bytes, length, &s);
  return ostrum_sha1_end(&s, result);
}

int ostrum_md5_of_stream(FILE *stream, void *result) {
  return of_stream<ostrum_md5_state>(stream, result, ostrum_md5_begin, ostrum_md5_blocks, ostrum_md5_update,
                                           ostrum_md5_end);
}

// The block and update functions must belong to the same digest, since both work on the one state
// of_stream creates.
int ostrum_sha1_of_stream(FILE *stream, void *result) {
  return of_stream<ostrum_sha1_state>(stream, result, ostrum_sha1_begin, ostrum_sha1_blocks, ostrum_sha1_update,
                                            ostrum_sha1_end);
}
