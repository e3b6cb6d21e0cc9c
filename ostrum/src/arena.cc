// Chunked bump allocator; reports exhaustion by null, never ends the program.
#include <ostrum/arena.h>
#include <ostrum/host.h>

#include <cstdint>
#include <cstdlib>

namespace {

using chunk = ostrum_arena_chunk;
static_assert(sizeof(chunk) == OSTRUM_ARENA_HEADER_SIZE, "chunk header is two pointers");

char *start_of(chunk *c) { return reinterpret_cast<char *>(c); }
char *data_of(chunk *c) { return start_of(c) + OSTRUM_ARENA_HEADER_SIZE; }
// The first chunk of a small arena marks itself by a saved cursor that points
// at that field: inside its own header, where no large block's can point (a
// large block's is the cursor of another chunk, within or just past its data).
bool is_small_first(const chunk *c) {
  return c->saved_cursor == reinterpret_cast<const char *>(&c->saved_cursor);
}
// A grown chunk (see OSTRUM_ARENA_GROWN_AFTER) marks itself by a saved cursor
// CLASS bytes past its own start, CLASS from 1 to OSTRUM_ARENA_GROWN_CLASSES: a
// place inside its own header that is not a multiple of 8, where neither the
// small first chunk's mark nor a large block's cursor (always a multiple of 8,
// in another chunk) can point.
unsigned grown_class(const chunk *c) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(c);
  const uintptr_t mark = reinterpret_cast<uintptr_t>(c->saved_cursor);
  return mark > start && mark - start <= OSTRUM_ARENA_GROWN_CLASSES ? static_cast<unsigned>(mark - start) : 0;
}
size_t grown_size(unsigned grown) { return (size_t{OSTRUM_ARENA_CHUNK_SIZE + 32} << grown) - 32; }
bool is_large(const chunk *c) { return c->saved_cursor != nullptr && !is_small_first(c) && grown_class(c) == 0; }
size_t size_of(const chunk *c) {
  if (is_small_first(c)) return OSTRUM_ARENA_SMALL_CHUNK_SIZE;
  const unsigned grown = grown_class(c);
  return grown != 0 ? grown_size(grown) : OSTRUM_ARENA_CHUNK_SIZE;
}
char *end_of(chunk *c) { return start_of(c) + size_of(c); }

// The class of the next chunk to make: standard ones while the arena holds
// fewer than OSTRUM_ARENA_GROWN_AFTER of them, then each one a class larger
// than the last up to the largest. The count looks at a bounded number of
// chunks, so that an arena of many large blocks does not make it long.
unsigned next_class(const ostrum_arena *arena) {
  unsigned standard = 0;
  unsigned seen = 0;
  for (const chunk *c = arena->chunks; c != nullptr && seen < 2 * OSTRUM_ARENA_GROWN_AFTER; c = c->next, ++seen) {
    if (is_large(c)) continue;
    if (const unsigned grown = grown_class(c); grown != 0)
      return grown < OSTRUM_ARENA_GROWN_CLASSES ? grown + 1 : grown;
    if (++standard >= OSTRUM_ARENA_GROWN_AFTER) return 1;
  }
  return 0;
}

ostrum_arena *create_with_first_chunk(size_t size) {
  auto *arena = static_cast<ostrum_arena *>(std::malloc(sizeof(ostrum_arena)));
  if (!arena) return nullptr;
  auto *c = static_cast<chunk *>(std::malloc(size));
  if (!c) {
    std::free(arena);
    return nullptr;
  }
  ostrum_host_heap_follow();
  c->next = nullptr;
  c->saved_cursor = size == OSTRUM_ARENA_CHUNK_SIZE ? nullptr : reinterpret_cast<char *>(&c->saved_cursor);
  arena->chunks = c;
  arena->cursor = data_of(c);
  arena->room = size - OSTRUM_ARENA_HEADER_SIZE;
  return arena;
}

}  // namespace

ostrum_arena *ostrum_arena_create() { return create_with_first_chunk(OSTRUM_ARENA_CHUNK_SIZE); }

ostrum_arena *ostrum_arena_create_small() { return create_with_first_chunk(OSTRUM_ARENA_SMALL_CHUNK_SIZE); }

namespace {

// A request of N (rounded) bytes that does not fit the current chunk; kept out of
// line, so that the common request takes no more than its few steps.
__attribute__((noinline)) void *alloc_beyond_room(ostrum_arena *arena, size_t n) {
  if (n >= OSTRUM_ARENA_LARGE) {
    auto *c = static_cast<chunk *>(std::malloc(n + OSTRUM_ARENA_HEADER_SIZE));
    if (!c) return nullptr;
    ostrum_host_heap_follow();
    c->saved_cursor = arena->cursor;
    c->next = arena->chunks;
    arena->chunks = c;
    return data_of(c);
  }
  const unsigned grown = next_class(arena);
  const size_t chunk_bytes = grown != 0 ? grown_size(grown) : OSTRUM_ARENA_CHUNK_SIZE;
  auto *c = static_cast<chunk *>(std::malloc(chunk_bytes));
  if (!c) return nullptr;
  // A chunk that grew the heap is advised as the heap's reserve was, before
  // its first touch (a touched small page keeps its huge page from forming).
  ostrum_host_heap_follow();
  c->saved_cursor = grown != 0 ? start_of(c) + grown : nullptr;
  c->next = arena->chunks;
  arena->chunks = c;
  arena->cursor = data_of(c) + n;
  arena->room = chunk_bytes - OSTRUM_ARENA_HEADER_SIZE - n;
  return data_of(c);
}

}  // namespace

void *ostrum_arena_alloc(ostrum_arena *arena, size_t size) {
  size_t n = size == 0 ? 8 : (size + 7) & ~static_cast<size_t>(7);
  if (n < size || n + OSTRUM_ARENA_HEADER_SIZE < n) return nullptr;
  if (arena->room >= n) {
    char *p = arena->cursor;
    arena->cursor += n;
    arena->room -= n;
    return p;
  }
  return alloc_beyond_room(arena, n);
}

void ostrum_arena_free(ostrum_arena *arena) {
  if (!arena) return;
  for (chunk *c = arena->chunks; c;) {
    chunk *next = c->next;
    std::free(c);
    c = next;
  }
  std::free(arena);
}

void ostrum_arena_release_to(ostrum_arena *arena, void *object) {
  auto *b = static_cast<char *>(object);
  chunk *last_standard = nullptr;  // oldest standard chunk newer than b's
  chunk *found = nullptr;
  for (chunk *c = arena->chunks; c; c = c->next) {
    if (is_large(c)) {
      if (b == data_of(c)) {
        found = c;
        break;
      }
    } else {
      if (b > start_of(c) && b < end_of(c)) {
        found = c;
        break;
      }
      last_standard = c;
    }
  }
  if (!found) std::abort();

  if (is_large(found)) {
    chunk *c = arena->chunks;
    while (c != found) {
      chunk *next = c->next;
      std::free(c);
      c = next;
    }
    arena->chunks = found->next;
    arena->cursor = found->saved_cursor;
    std::free(found);
    chunk *standard = arena->chunks;
    while (standard && is_large(standard)) standard = standard->next;
    // The saved cursor lies in that chunk (it was current when the block was made).
    arena->room = standard ? static_cast<size_t>(end_of(standard) - arena->cursor) : 0;
    return;
  }

  if (found != arena->chunks) {
    chunk *c = arena->chunks;
    if (last_standard) {
      // Everything from the head through the newest-but-one standard chunks goes.
      chunk *stop = last_standard->next;
      while (c != stop) {
        chunk *next = c->next;
        std::free(c);
        c = next;
      }
    }
    // Large blocks made while found was current: keep those made before b.
    chunk *head = nullptr;
    chunk **link = &head;
    while (c != found) {
      chunk *next = c->next;
      if (c->saved_cursor > b) {
        std::free(c);
      } else {
        *link = c;
        link = &c->next;
      }
      c = next;
    }
    *link = found;
    arena->chunks = head;
  }
  arena->cursor = b;
  arena->room = static_cast<size_t>(end_of(found) - b);
}

bool ostrum_arena_free_large(ostrum_arena *arena, void *object) {
  if (arena == nullptr || object == nullptr) return false;
  // A large block is never the current chunk, so the cursor and its room stay; the
  // blocks and chunks around it keep their saved cursors, which release_to reads.
  for (chunk **link = &arena->chunks; *link != nullptr; link = &(*link)->next) {
    chunk *c = *link;
    if (!is_large(c) || data_of(c) != object) continue;
    *link = c->next;
    std::free(c);
    return true;
  }
  return false;
}
