// Chunked bump allocator for many small objects that die together. Unlike
// ostrum_alloc, every operation here reports exhaustion by returning null.
#pragma once

#include <cstddef>

struct ostrum_arena_chunk {
  ostrum_arena_chunk *next;  // next older chunk, null for the oldest
  char *saved_cursor;        // null for a standard chunk; for a large block,
                             // the arena's cursor when the block was made; for
                             // a small arena's first chunk, this field's address
};

struct ostrum_arena {
  char *cursor;                // first free byte of the current standard chunk
  size_t room;                 // free bytes after cursor in that chunk
  ostrum_arena_chunk *chunks;  // newest chunk
};

// A standard chunk is 4064 bytes with a 16-byte header; requests round up to
// multiples of 8; a rounded request of 512 or more that does not fit becomes
// a large block of its own. Once an arena holds OSTRUM_ARENA_GROWN_AFTER
// standard chunks, each new chunk is twice the last (8160, 16352, ... bytes:
// (4096 << class) - 32) up to class OSTRUM_ARENA_GROWN_CLASSES (65504 bytes).
// An arena that holds much (a big link's section records) so keeps its records
// in long runs of memory of their own, which its walks read in order, rather
// than in 4 KB pieces between the pieces of every other arena; one that holds
// little is as it was.
constexpr size_t OSTRUM_ARENA_CHUNK_SIZE = 4064;
constexpr size_t OSTRUM_ARENA_HEADER_SIZE = 16;
constexpr size_t OSTRUM_ARENA_LARGE = 512;
constexpr size_t OSTRUM_ARENA_SMALL_CHUNK_SIZE = 496;
constexpr unsigned OSTRUM_ARENA_GROWN_AFTER = 16;
constexpr unsigned OSTRUM_ARENA_GROWN_CLASSES = 4;

// New arena with one standard chunk; null on exhaustion.
ostrum_arena *ostrum_arena_create();
// The same with a first chunk of OSTRUM_ARENA_SMALL_CHUNK_SIZE bytes (header
// included), for an arena that most often holds little; the chunks after it
// are standard ones.
ostrum_arena *ostrum_arena_create_small();
// size bytes aligned to 8; null on exhaustion or size overflow (arena unchanged).
void *ostrum_arena_alloc(ostrum_arena *arena, size_t size);
// Frees every chunk and the arena record.
void ostrum_arena_free(ostrum_arena *arena);
// Frees object and everything allocated after it. Aborts when the arena
// holds no such object.
void ostrum_arena_release_to(ostrum_arena *arena, void *object);
// Frees OBJECT alone when it is a large block of the arena (one made for a
// rounded request of OSTRUM_ARENA_LARGE bytes or more that did not fit), and
// answers whether it was; anything else stays where it is (false). For a block
// its owner replaces by a larger one (a table's grown index), which would
// otherwise stay until the whole arena goes.
bool ostrum_arena_free_large(ostrum_arena *arena, void *object);
