// Stack of variable-size objects carved from large chunks; freed only back
// to an earlier object. Exhaustion prints "memory exhausted" and ends the
// program through ostrum_exit(1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ostrum_object_stack_chunk {
  char *limit;                      // one past the end of the chunk
  ostrum_object_stack_chunk *prev;  // older chunk, or null
  // contents follow the header
};

enum : unsigned {
  OSTRUM_OBSTACK_USE_ARG = 1u,       // allocator/release take the extra argument
  OSTRUM_OBSTACK_MAYBE_EMPTY = 2u,   // current chunk may hold an empty object
  OSTRUM_OBSTACK_ALLOC_FAILED = 4u,  // only ever cleared
};

struct ostrum_object_stack {
  size_t chunk_size;                 // preferred size of a new chunk
  ostrum_object_stack_chunk *chunk;  // newest chunk
  char *object_base;                 // start of the object being built
  char *next_free;                   // end of the bytes of that object
  char *chunk_limit;                 // one past the end of the current chunk
  uintptr_t scratch;
  size_t alignment_mask;             // alignment - 1
  union {
    void *(*plain)(size_t);
    void *(*with_arg)(void *, size_t);
  } chunk_alloc;
  union {
    void (*plain)(void *);
    void (*with_arg)(void *, void *);
  } chunk_release;
  void *extra_arg;
  unsigned flags;
};

// Called when a chunk cannot be had; must not return. By default
// ostrum_object_stack_exhausted.
extern void (*ostrum_object_stack_failure_handler)();
// Prints "memory exhausted" and ends the program through ostrum_exit(1).
[[noreturn]] void ostrum_object_stack_exhausted();

// Chunk size 0 means 4064, alignment 0 means 16. Returns 1.
int ostrum_object_stack_begin(ostrum_object_stack *stack, size_t chunk_size, size_t alignment,
                              void *(*alloc)(size_t), void (*release)(void *));
int ostrum_object_stack_begin_arg(ostrum_object_stack *stack, size_t chunk_size, size_t alignment,
                                  void *(*alloc)(void *, size_t), void (*release)(void *, void *),
                                  void *arg);
void ostrum_object_stack_setup(ostrum_object_stack *stack, size_t chunk_size, size_t alignment);
// Moves the object being built to a new chunk with room for n more bytes.
void ostrum_object_stack_new_chunk(ostrum_object_stack *stack, size_t n);
// 1 when some chunk of the stack holds address.
int ostrum_object_stack_owns(const ostrum_object_stack *stack, const void *address);
// Releases object and everything allocated after it; null releases every
// chunk (the stack must be set up again). Aborts on an object not held.
void ostrum_object_stack_free(ostrum_object_stack *stack, void *object);
// Sum over the chunks of their sizes.
size_t ostrum_object_stack_bytes_used(const ostrum_object_stack *stack);

// Inline operations on the object being built.

inline size_t ostrum_object_stack_room(const ostrum_object_stack *stack) {
  return static_cast<size_t>(stack->chunk_limit - stack->next_free);
}
inline size_t ostrum_object_stack_object_size(const ostrum_object_stack *stack) {
  return static_cast<size_t>(stack->next_free - stack->object_base);
}
// Ends the object being built and returns it; the next object starts at the
// following aligned address (never past the chunk limit).
inline void *ostrum_object_stack_finish(ostrum_object_stack *stack) {
  char *object = stack->object_base;
  if (stack->next_free == object) stack->flags |= OSTRUM_OBSTACK_MAYBE_EMPTY;
  uintptr_t p = reinterpret_cast<uintptr_t>(stack->next_free);
  uintptr_t aligned = (p + stack->alignment_mask) & ~static_cast<uintptr_t>(stack->alignment_mask);
  uintptr_t limit = reinterpret_cast<uintptr_t>(stack->chunk_limit);
  stack->next_free = aligned > limit ? stack->chunk_limit : stack->next_free + (aligned - p);
  stack->object_base = stack->next_free;
  return object;
}
// Appends n bytes of data to the object being built.
inline void ostrum_object_stack_grow(ostrum_object_stack *stack, const void *data, size_t n) {
  if (ostrum_object_stack_room(stack) < n) ostrum_object_stack_new_chunk(stack, n);
  if (n) std::memcpy(stack->next_free, data, n);
  stack->next_free += n;
}
// Allocates an object of n bytes (contents undefined).
inline void *ostrum_object_stack_alloc(ostrum_object_stack *stack, size_t n) {
  if (ostrum_object_stack_room(stack) < n) ostrum_object_stack_new_chunk(stack, n);
  stack->next_free += n;
  return ostrum_object_stack_finish(stack);
}
