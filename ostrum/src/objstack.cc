// Chunked object stacks.
#include <ostrum/alloc.h>
#include <ostrum/objstack.h>

#include <cstdio>
#include <cstdlib>

void (*ostrum_object_stack_failure_handler)() = ostrum_object_stack_exhausted;

namespace {

using chunk = ostrum_object_stack_chunk;

char *contents_of(chunk *c) { return reinterpret_cast<char *>(c + 1); }

// First address at or after p aligned to mask + 1.
char *align_up(char *p, size_t mask) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  uintptr_t a = (v + mask) & ~static_cast<uintptr_t>(mask);
  return p + (a - v);
}

chunk *call_alloc(ostrum_object_stack *s, size_t size) {
  void *p = (s->flags & OSTRUM_OBSTACK_USE_ARG) ? s->chunk_alloc.with_arg(s->extra_arg, size)
                                                 : s->chunk_alloc.plain(size);
  return static_cast<chunk *>(p);
}

void call_release(ostrum_object_stack *s, chunk *c) {
  if (s->flags & OSTRUM_OBSTACK_USE_ARG)
    s->chunk_release.with_arg(s->extra_arg, c);
  else
    s->chunk_release.plain(c);
}

[[noreturn]] void fail() {
  ostrum_object_stack_failure_handler();
  // A replaced handler must not return; if it does, still end the program.
  ostrum_object_stack_exhausted();
}

}  // namespace

void ostrum_object_stack_exhausted() {
  std::fprintf(stderr, "%s\n", "memory exhausted");
  // Through ostrum_exit so the exit hooks remove half-written outputs.
  ostrum_exit(1);
}

void ostrum_object_stack_setup(ostrum_object_stack *s, size_t chunk_size, size_t alignment) {
  if (alignment == 0) alignment = 16;
  if (chunk_size == 0) chunk_size = 4064;
  // The header and the worst alignment gap must fit a chunk, or the first
  // object would start past its end.
  if (chunk_size < sizeof(chunk) + alignment) chunk_size = sizeof(chunk) + alignment;
  s->chunk_size = chunk_size;
  s->alignment_mask = alignment - 1;
  chunk *c = call_alloc(s, chunk_size);
  if (!c) fail();
  s->chunk = c;
  s->object_base = s->next_free = align_up(contents_of(c), s->alignment_mask);
  s->chunk_limit = c->limit = reinterpret_cast<char *>(c) + chunk_size;
  c->prev = nullptr;
  s->flags &= ~(OSTRUM_OBSTACK_MAYBE_EMPTY | OSTRUM_OBSTACK_ALLOC_FAILED);
}

int ostrum_object_stack_begin(ostrum_object_stack *s, size_t chunk_size, size_t alignment,
                              void *(*alloc)(size_t), void (*release)(void *)) {
  s->flags &= ~OSTRUM_OBSTACK_USE_ARG;
  s->chunk_alloc.plain = alloc;
  s->chunk_release.plain = release;
  s->extra_arg = nullptr;
  ostrum_object_stack_setup(s, chunk_size, alignment);
  return 1;
}

int ostrum_object_stack_begin_arg(ostrum_object_stack *s, size_t chunk_size, size_t alignment,
                                  void *(*alloc)(void *, size_t), void (*release)(void *, void *),
                                  void *arg) {
  s->flags |= OSTRUM_OBSTACK_USE_ARG;
  s->chunk_alloc.with_arg = alloc;
  s->chunk_release.with_arg = release;
  s->extra_arg = arg;
  ostrum_object_stack_setup(s, chunk_size, alignment);
  return 1;
}

void ostrum_object_stack_new_chunk(ostrum_object_stack *s, size_t n) {
  chunk *old = s->chunk;
  size_t object_size = static_cast<size_t>(s->next_free - s->object_base);
  size_t need, new_size;
  if (__builtin_add_overflow(object_size, n, &need) ||
      __builtin_add_overflow(need, s->alignment_mask, &need) ||
      __builtin_add_overflow(need, sizeof(chunk), &need))
    fail();
  // Room to spare so that an object grown a byte at a time moves only
  // O(log n) times.
  if (__builtin_add_overflow(object_size + n + s->alignment_mask, object_size / 8 + 100, &new_size))
    fail();
  if (new_size < s->chunk_size) new_size = s->chunk_size;
  // The header shares the chunk; never hand out a chunk that cannot hold
  // the object, the request and the alignment gap.
  if (new_size < need) new_size = need;
  chunk *c = call_alloc(s, new_size);
  if (!c) fail();
  s->chunk = c;
  c->prev = old;
  s->chunk_limit = c->limit = reinterpret_cast<char *>(c) + new_size;
  char *object_base = align_up(contents_of(c), s->alignment_mask);
  if (object_size) std::memcpy(object_base, s->object_base, object_size);
  if (old && !(s->flags & OSTRUM_OBSTACK_MAYBE_EMPTY) &&
      s->object_base == align_up(contents_of(old), s->alignment_mask)) {
    // The object was all the old chunk held; it has moved, so the chunk goes.
    c->prev = old->prev;
    call_release(s, old);
  }
  s->object_base = object_base;
  s->next_free = object_base + object_size;
  s->flags &= ~OSTRUM_OBSTACK_MAYBE_EMPTY;
}

int ostrum_object_stack_owns(const ostrum_object_stack *s, const void *address) {
  auto *a = static_cast<const char *>(address);
  for (chunk *c = s->chunk; c; c = c->prev)
    if (reinterpret_cast<const char *>(c) < a && c->limit >= a) return 1;
  return 0;
}

void ostrum_object_stack_free(ostrum_object_stack *s, void *object) {
  auto *obj = static_cast<char *>(object);
  chunk *c = s->chunk;
  while (c && (reinterpret_cast<char *>(c) >= obj || c->limit < obj)) {
    chunk *prev = c->prev;
    call_release(s, c);
    c = prev;
    s->flags |= OSTRUM_OBSTACK_MAYBE_EMPTY;
  }
  if (c) {
    s->object_base = s->next_free = obj;
    s->chunk_limit = c->limit;
    s->chunk = c;
  } else if (obj) {
    std::abort();
  } else {
    s->chunk = nullptr;
    s->object_base = s->next_free = s->chunk_limit = nullptr;
  }
}

size_t ostrum_object_stack_bytes_used(const ostrum_object_stack *s) {
  size_t total = 0;
  for (chunk *c = s->chunk; c; c = c->prev) total += static_cast<size_t>(c->limit - reinterpret_cast<char *>(c));
  return total;
}
