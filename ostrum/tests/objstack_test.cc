// Object stacks.
#include <ostrum/alloc.h>
#include <ostrum/objstack.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Walks from the newest chunk back through the prev links, so a stack whose chunk is null counts
// as 0.
int chunk_count(const ostrum_object_stack *s) {
  int n = 0;
  for (auto *c = s->chunk; c; c = c->prev) ++n;
  return n;
}

// Measured from the chunk's own header up to its limit, so the header is included and the result
// can be compared with the size given to begin.
size_t chunk_bytes(const ostrum_object_stack_chunk *c) {
  return static_cast<size_t>(c->limit - reinterpret_cast<const char *>(c));
}

TEST(ObjectStack, DefaultsAlignmentAndLargeFirstObject) {
  ostrum_object_stack s{};
  ASSERT_EQ(ostrum_object_stack_begin(&s, 1000, 0, ostrum_alloc, std::free), 1);
  // An alignment of 0 asks for the default: a mask of 15 rounds addresses up to multiples of 16,
  // so the 3-byte object below takes 16 bytes before the next one starts.
  EXPECT_EQ(s.alignment_mask, 15u);
  EXPECT_EQ(chunk_bytes(s.chunk), 1000u);
  void *a = ostrum_object_stack_alloc(&s, 3);
  void *b = ostrum_object_stack_alloc(&s, 5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_EQ(static_cast<char *>(b) - static_cast<char *>(a), 16);
  // Freeing null releases every chunk, which lets the same stack be begun again.
  ostrum_object_stack_free(&s, nullptr);

  ASSERT_EQ(ostrum_object_stack_begin(&s, 1000, 0, ostrum_alloc, std::free), 1);
  void *big = ostrum_object_stack_alloc(&s, 2000);
  // The object being built was empty: 2000 + 15 + 0 + 100.
  EXPECT_EQ(chunk_bytes(s.chunk), 2115u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
  EXPECT_TRUE(ostrum_object_stack_owns(&s, big));
  // The first chunk held nothing but the (empty) object that moved: released.
  EXPECT_EQ(chunk_count(&s), 1);
  // Whole chunks are counted, header and slack included, not just the 2000 bytes asked for.
  EXPECT_EQ(ostrum_object_stack_bytes_used(&s), 2115u);
  ostrum_object_stack_free(&s, nullptr);

  ostrum_object_stack_begin(&s, 0, 0, ostrum_alloc, std::free);
  EXPECT_EQ(s.chunk_size, 4064u);
  ostrum_object_stack_free(&s, nullptr);
}

TEST(ObjectStack, GrowingByteByByteEndsInOneChunk) {
  ostrum_object_stack s{};
  ostrum_object_stack_begin(&s, 1000, 0, ostrum_alloc, std::free);
  for (int i = 0; i < 10000; ++i) {
    // 251 is no divisor of a power of two, so bytes copied to an offset wrong by such an amount
    // during a move would not match.
    char c = static_cast<char>(i % 251);
    ostrum_object_stack_grow(&s, &c, 1);
  }
  EXPECT_EQ(ostrum_object_stack_object_size(&s), 10000u);
  auto *obj = static_cast<char *>(ostrum_object_stack_finish(&s));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(obj[i], static_cast<char>(i % 251)) << i;
  // Every earlier chunk held only this object and was released on the move.
  EXPECT_EQ(chunk_count(&s), 1);
  ostrum_object_stack_free(&s, nullptr);
}

TEST(ObjectStack, ObjectsSurviveMovesAndEarlierChunksStay) {
  ostrum_object_stack s{};
  ostrum_object_stack_begin(&s, 1000, 8, ostrum_alloc, std::free);
  std::vector<int *> objects;
  // 500 objects of 40 bytes (with a 4-byte int) need 20000 bytes, far beyond one 1000-byte chunk.
  for (int i = 0; i < 500; ++i) {
    auto *p = static_cast<int *>(ostrum_object_stack_alloc(&s, sizeof(int) * 10));
    for (int j = 0; j < 10; ++j) p[j] = i * 10 + j;
    objects.push_back(p);
  }
  EXPECT_GT(chunk_count(&s), 1);
  // Checked only after the last allocation, so damage done to an old object by a later chunk would
  // show.
  for (int i = 0; i < 500; ++i)
    for (int j = 0; j < 10; ++j) ASSERT_EQ(objects[i][j], i * 10 + j);
  // Freeing back to the first object keeps the first chunk only.
  ostrum_object_stack_free(&s, objects[0]);
  EXPECT_EQ(chunk_count(&s), 1);
  // Freeing an object also frees all that came after it; the next allocation starts at its
  // address, and the other saved pointers must not be used again.
  EXPECT_EQ(s.next_free, reinterpret_cast<char *>(objects[0]));
  EXPECT_EQ(ostrum_object_stack_alloc(&s, 4), objects[0]);
  int outside = 0;
  EXPECT_FALSE(ostrum_object_stack_owns(&s, &outside));
  ostrum_object_stack_free(&s, nullptr);
  EXPECT_EQ(s.chunk, nullptr);
  EXPECT_EQ(ostrum_object_stack_bytes_used(&s), 0u);
}

// Chunks handed out minus chunks given back: 0 at the end means that none leaked.
struct arg_pool {
  int chunks = 0;
};
void *arg_alloc(void *arg, size_t n) {
  ++static_cast<arg_pool *>(arg)->chunks;
  return std::malloc(n);
}
void arg_release(void *arg, void *p) {
  --static_cast<arg_pool *>(arg)->chunks;
  std::free(p);
}

TEST(ObjectStack, ExtraArgumentReachesBothFunctions) {
  arg_pool pool;
  ostrum_object_stack s{};
  ostrum_object_stack_begin_arg(&s, 256, 4, arg_alloc, arg_release, &pool);
  EXPECT_EQ(pool.chunks, 1);
  for (int i = 0; i < 100; ++i) ostrum_object_stack_alloc(&s, 40);
  EXPECT_GT(pool.chunks, 1);
  ostrum_object_stack_free(&s, nullptr);
  EXPECT_EQ(pool.chunks, 0);
}

void *no_memory(size_t) { return nullptr; }
// The count is static, so only the first call in a process succeeds: begin gets its chunk and the
// first growth fails.
void *one_chunk_only(size_t n) {
  static int calls = 0;
  return ++calls == 1 ? std::malloc(n) : nullptr;
}
void say_bye() { std::fputs("hook ran\n", stderr); }

TEST(ObjectStackDeath, ExhaustionEndsThroughTheExitHooks) {
  // The hook is registered inside the statement, which runs in a child process, so it does not
  // reach the later cases, whose output must end after the message.
  EXPECT_EXIT(
      {
        ostrum_on_exit(say_bye);
        ostrum_object_stack s{};
        ostrum_object_stack_begin(&s, 0, 0, no_memory, std::free);
      },
      testing::ExitedWithCode(1), "^memory exhausted\nhook ran\n$");
  EXPECT_EXIT(
      {
        ostrum_object_stack s{};
        ostrum_object_stack_begin(&s, 100, 0, one_chunk_only, std::free);
        ostrum_object_stack_alloc(&s, 5000);
      },
      testing::ExitedWithCode(1), "^memory exhausted\n$");
  // Without an overflow check, SIZE_MAX - 4 plus the alignment mask of 15 would wrap to 10 and
  // yield a tiny chunk.
  EXPECT_EXIT(
      {
        ostrum_object_stack s{};
        ostrum_object_stack_begin(&s, 100, 0, ostrum_alloc, std::free);
        ostrum_object_stack_grow(&s, "x", 1);
        // A request that cannot be sized wraps nothing: it is exhaustion.
        ostrum_object_stack_new_chunk(&s, SIZE_MAX - 4);
      },
      testing::ExitedWithCode(1), "^memory exhausted\n$");
}

TEST(ObjectStackDeath, FreeingAForeignObjectAborts) {
  ostrum_object_stack s{};
  ostrum_object_stack_begin(&s, 0, 0, ostrum_alloc, std::free);
  int outside = 0;
  // The abort happens in a child process, so the parent's stack is still whole and has to be freed
  // below.
  EXPECT_DEATH(ostrum_object_stack_free(&s, &outside), "");
  ostrum_object_stack_free(&s, nullptr);
}

}  // namespace
