// Growable byte strings and the debug prefix map.
#include "strbuf.h"

#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>

#include "messages.h"
#include "scrub.h"

namespace {

// Allocations are a power of two less 16 bytes, so that with the allocator's
// own header they fill a power-of-two block; one byte stays free for a NUL.
void grow(asm_strbuf *buffer, uint64_t n) {
  if (n <= buffer->capacity - buffer->length) return;
  uint64_t want = buffer->length + n + 17;
  if (want < n || static_cast<int64_t>(want) < 0) asm_fatal("string buffer overflow");
  uint64_t block = 1;
  while (block <= want) block <<= 1;
  buffer->data = static_cast<char *>(ostrum_realloc(buffer->data, block - 16));
  buffer->capacity = block - 17;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void strbuf_init(asm_strbuf *buffer) { strbuf_init_sized(buffer, 47); }

void strbuf_init_sized(asm_strbuf *buffer, uint64_t size) {
  if (size + 1 == 0) asm_fatal("string buffer overflow");
  buffer->data = static_cast<char *>(ostrum_alloc(size + 1));
  buffer->length = 0;
  buffer->capacity = size;
}

void strbuf_free(asm_strbuf *buffer) {
  std::free(buffer->data);
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
}

void strbuf_clear(asm_strbuf *buffer) { buffer->length = 0; }

void strbuf_reserve(asm_strbuf *buffer, uint64_t n) { grow(buffer, n); }

void strbuf_append_char(asm_strbuf *buffer, int byte) {
  grow(buffer, 1);
  buffer->data[buffer->length++] = static_cast<char>(byte);
}

void strbuf_append_cstr(asm_strbuf *buffer, const char *text) {
  strbuf_append_bytes(buffer, text, std::strlen(text));
}

void strbuf_append_bytes(asm_strbuf *buffer, const void *bytes, uint64_t n) {
  if (n == 0) return;
  grow(buffer, n);
  std::memcpy(buffer->data + buffer->length, bytes, n);
  buffer->length += n;
}

void strbuf_append_buf(asm_strbuf *destination, const asm_strbuf *source) {
  strbuf_append_bytes(destination, source->data, source->length);
}

namespace {

// The text being scrubbed by strbuf_append_scrubbed and how far the scrubber
// has read it.
const asm_strbuf *scrub_source;
uint64_t scrub_position;

size_t read_scrub_source(char *out, size_t size) {
  uint64_t left = scrub_source->length - scrub_position;
  size_t n = left < size ? static_cast<size_t>(left) : size;
  if (n != 0) std::memcpy(out, scrub_source->data + scrub_position, n);
  scrub_position += n;
  return n;
}

}  // namespace

void strbuf_append_scrubbed(asm_strbuf *destination, const asm_strbuf *source) {
  // Scrubbing mostly shrinks text, but character constants ('x becomes 120),
  // line markers and the quotes and newlines it supplies at the end of input
  // make it longer; the scrubber is asked again, with more room, until it
  // says the source is used up.
  scrub_source = source;
  scrub_position = 0;
  grow(destination, source->length + 1);
  for (;;) {
    uint64_t room = destination->capacity - destination->length;
    if (room == 0) {
      grow(destination, source->length / 4 + 64);
      continue;
    }
    size_t produced = scrub_next_block(read_scrub_source, destination->data + destination->length,
                                       static_cast<size_t>(room));
    if (produced == 0) break;
    destination->length += produced;
  }
  scrub_source = nullptr;
  scrub_position = 0;
}

char *strbuf_terminate(asm_strbuf *buffer) {
  buffer->data[buffer->length] = '\0';
  return buffer->data;
}

uint64_t strbuf_skip_white(uint64_t index, const asm_strbuf *buffer) {
  while (index < buffer->length && is_blank(buffer->data[index])) ++index;
  return index;
}

uint64_t strbuf_skip_comma(uint64_t index, const asm_strbuf *buffer) {
  index = strbuf_skip_white(index, buffer);
  if (index < buffer->length && buffer->data[index] == ',') ++index;
  return strbuf_skip_white(index, buffer);
}

// ---------------------------------------------------------------------------
// Debug prefix maps

namespace {

struct debug_prefix_map {
  debug_prefix_map *next;
  char *old_prefix;
  char *new_prefix;
  size_t old_length;
  size_t new_length;
};

// Newest first, so a later option wins.
debug_prefix_map *prefix_maps;

char *copy_bytes(const char *text, size_t length) {
  auto *copy = static_cast<char *>(ostrum_alloc(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

void debug_prefix_map_add(const char *text) {
  const char *equals = std::strchr(text, '=');
  if (equals == nullptr) asm_fatal("invalid argument '%s' to -fdebug-prefix-map", text);
  auto *map = static_cast<debug_prefix_map *>(ostrum_alloc(sizeof(debug_prefix_map)));
  map->old_length = static_cast<size_t>(equals - text);
  map->old_prefix = copy_bytes(text, map->old_length);
  map->new_length = std::strlen(equals + 1);
  map->new_prefix = copy_bytes(equals + 1, map->new_length);
  map->next = prefix_maps;
  prefix_maps = map;
}

char *debug_prefix_map_apply(const char *name) {
  size_t name_length = std::strlen(name);
  // File names compare byte for byte; the match need not end at a directory
  // boundary.
  for (const debug_prefix_map *map = prefix_maps; map != nullptr; map = map->next) {
    if (map->old_length > name_length ||
        std::memcmp(name, map->old_prefix, map->old_length) != 0)
      continue;
    size_t rest = name_length - map->old_length;
    auto *result = static_cast<char *>(ostrum_alloc(map->new_length + rest + 1));
    std::memcpy(result, map->new_prefix, map->new_length);
    std::memcpy(result + map->new_length, name + map->old_length, rest + 1);
    return result;
  }
  return copy_bytes(name, name_length);
}

void debug_prefix_map_reset() {
  while (prefix_maps != nullptr) {
    debug_prefix_map *next = prefix_maps->next;
    std::free(prefix_maps->old_prefix);
    std::free(prefix_maps->new_prefix);
    std::free(prefix_maps);
    prefix_maps = next;
  }
}
