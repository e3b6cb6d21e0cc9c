// The chunked arena.
#include <ostrum/arena.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

int chunk_count(const ostrum_arena *a) {
  int n = 0;
  for (const ostrum_arena_chunk *c = a->chunks; c; c = c->next) ++n;
  return n;
}

bool is_large(const ostrum_arena_chunk *c) { return c->saved_cursor != nullptr; }

TEST(Arena, FreshArenaAndRounding) {
  ostrum_arena *a = ostrum_arena_create();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->room, 4048u);
  EXPECT_EQ(chunk_count(a), 1);
  char *p0 = static_cast<char *>(ostrum_arena_alloc(a, 0));
  char *p1 = static_cast<char *>(ostrum_arena_alloc(a, 1));
  char *p2 = static_cast<char *>(ostrum_arena_alloc(a, 9));
  EXPECT_EQ(p1 - p0, 8);
  EXPECT_EQ(p2 - p1, 8);
  EXPECT_EQ(a->room, 4048u - 32u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p0) % 8, 0u);
  ostrum_arena_free(a);
}

TEST(Arena, FirstChunkServes506EightByteRequests) {
  ostrum_arena *a = ostrum_arena_create();
  for (int i = 0; i < 506; ++i) ASSERT_NE(ostrum_arena_alloc(a, 8), nullptr);
  EXPECT_EQ(chunk_count(a), 1);
  EXPECT_EQ(a->room, 0u);
  ASSERT_NE(ostrum_arena_alloc(a, 8), nullptr);
  EXPECT_EQ(chunk_count(a), 2);
  EXPECT_EQ(a->room, 4040u);
  ostrum_arena_free(a);
}

TEST(Arena, LargeRequestsGetTheirOwnBlockWhenTheyDoNotFit) {
  ostrum_arena *a = ostrum_arena_create();
  ostrum_arena_alloc(a, 4048 - 1000);
  ASSERT_EQ(a->room, 1000u);
  // Fits: served from the chunk.
  ostrum_arena_alloc(a, 600);
  EXPECT_EQ(chunk_count(a), 1);
  EXPECT_EQ(a->room, 400u);
  ostrum_arena_alloc(a, 296);
  ASSERT_EQ(a->room, 104u);
  char *cursor = a->cursor;
  // 600 does not fit in 104: a large block; cursor and room stay.
  void *big = ostrum_arena_alloc(a, 600);
  EXPECT_EQ(chunk_count(a), 2);
  EXPECT_TRUE(is_large(a->chunks));
  EXPECT_EQ(big, reinterpret_cast<char *>(a->chunks) + 16);
  EXPECT_EQ(a->cursor, cursor);
  EXPECT_EQ(a->room, 104u);
  // 511 rounds to 512: large. 504 is small: a new standard chunk.
  ostrum_arena_alloc(a, 511);
  EXPECT_EQ(chunk_count(a), 3);
  EXPECT_TRUE(is_large(a->chunks));
  ostrum_arena_alloc(a, 504);
  EXPECT_EQ(chunk_count(a), 4);
  EXPECT_FALSE(is_large(a->chunks));
  EXPECT_EQ(a->room, 4048u - 504u);
  ostrum_arena_free(a);
}

TEST(Arena, SizesThatWrapFailWithoutChangingTheArena) {
  ostrum_arena *a = ostrum_arena_create();
  char *cursor = a->cursor;
  for (size_t n : {SIZE_MAX, SIZE_MAX - 7, SIZE_MAX - 3}) EXPECT_EQ(ostrum_arena_alloc(a, n), nullptr) << n;
  EXPECT_EQ(a->cursor, cursor);
  EXPECT_EQ(chunk_count(a), 1);
  ostrum_arena_free(a);
}

TEST(Arena, ReleaseToFirstObjectLeavesOneEmptyChunk) {
  ostrum_arena *a = ostrum_arena_create();
  void *first = ostrum_arena_alloc(a, 8);
  for (int i = 0; i < 2000; ++i) ostrum_arena_alloc(a, 24);
  ostrum_arena_alloc(a, 5000);
  ostrum_arena_release_to(a, first);
  EXPECT_EQ(chunk_count(a), 1);
  EXPECT_EQ(a->room, 4048u);
  EXPECT_EQ(ostrum_arena_alloc(a, 8), first);
  ostrum_arena_free(a);
}

TEST(Arena, ReleaseIntoOlderChunkKeepsLargeBlocksMadeBeforeTheObject) {
  ostrum_arena *a = ostrum_arena_create();
  ostrum_arena_alloc(a, 3000);          // room 1048 in chunk S
  void *before = ostrum_arena_alloc(a, 800);  // fits (room 1048)
  ASSERT_EQ(a->room, 248u);
  void *large_before = ostrum_arena_alloc(a, 600);  // large, cursor at 3800
  void *b = ostrum_arena_alloc(a, 16);              // in S, cursor 3816
  void *large_after = ostrum_arena_alloc(a, 700);   // large, saved cursor 3816 > b
  ostrum_arena_alloc(a, 300);                       // new standard chunk
  ostrum_arena_alloc(a, 4000);                      // no room and >= 512: large
  ostrum_arena_alloc(a, 400);                       // room 3748 -> fits
  EXPECT_EQ(chunk_count(a), 5);
  (void)before;
  ostrum_arena_release_to(a, b);
  // Left: the large block made before b, then S.
  ASSERT_EQ(chunk_count(a), 2);
  EXPECT_EQ(reinterpret_cast<char *>(a->chunks) + 16, large_before);
  EXPECT_NE(reinterpret_cast<char *>(a->chunks) + 16, large_after);
  EXPECT_FALSE(is_large(a->chunks->next));
  EXPECT_EQ(a->cursor, b);
  EXPECT_EQ(a->room, 4064u - 16u - 3800u);
  ostrum_arena_free(a);
}

TEST(Arena, ReleaseToLargeBlockRestoresItsSavedCursor) {
  ostrum_arena *a = ostrum_arena_create();
  ostrum_arena_alloc(a, 4000);
  char *cursor = a->cursor;  // room 48
  void *large = ostrum_arena_alloc(a, 1000);
  ostrum_arena_alloc(a, 100);  // new standard chunk
  ostrum_arena_alloc(a, 2000);
  ostrum_arena_release_to(a, large);
  EXPECT_EQ(chunk_count(a), 1);
  EXPECT_EQ(a->cursor, cursor);
  EXPECT_EQ(a->room, 48u);
  ostrum_arena_free(a);
}

// A large block is given back alone: the chunks and blocks around it stay, with the
// cursor and its room; a release to an object made before it still finds its place.
// Anything that is not a large block of this arena is left where it is.
TEST(Arena, FreeLargeGivesBackOneBlockAlone) {
  ostrum_arena *a = ostrum_arena_create();
  void *first = ostrum_arena_alloc(a, 16);
  void *small = ostrum_arena_alloc(a, 400);
  ostrum_arena_alloc(a, 3600);                // room 32 left in the first chunk
  void *large = ostrum_arena_alloc(a, 5000);  // large
  void *later = ostrum_arena_alloc(a, 700);   // does not fit: large too
  ostrum_arena_alloc(a, 8);                   // fits
  ASSERT_EQ(chunk_count(a), 3);
  char *cursor = a->cursor;
  const size_t room = a->room;
  EXPECT_FALSE(ostrum_arena_free_large(a, small));
  EXPECT_FALSE(ostrum_arena_free_large(a, nullptr));
  int elsewhere = 0;
  EXPECT_FALSE(ostrum_arena_free_large(a, &elsewhere));
  EXPECT_EQ(chunk_count(a), 3);
  EXPECT_TRUE(ostrum_arena_free_large(a, large));
  EXPECT_EQ(chunk_count(a), 2);
  EXPECT_EQ(a->cursor, cursor);
  EXPECT_EQ(a->room, room);
  EXPECT_FALSE(ostrum_arena_free_large(a, large));  // already gone
  EXPECT_EQ(reinterpret_cast<char *>(a->chunks) + 16, later);
  ostrum_arena_release_to(a, later);
  EXPECT_EQ(chunk_count(a), 1);
  ostrum_arena_release_to(a, first);
  EXPECT_EQ(a->cursor, first);
  ostrum_arena_free(a);
}

// Past OSTRUM_ARENA_GROWN_AFTER standard chunks each new chunk doubles, up to
// the largest class; large blocks between them change neither the count nor
// the classes, and a release into a grown chunk gives back that chunk's room.
TEST(Arena, ChunksGrowAfterTheStandardOnesAndReleaseKnowsTheirSizes) {
  ostrum_arena *a = ostrum_arena_create();
  constexpr size_t kRoom = OSTRUM_ARENA_CHUNK_SIZE - OSTRUM_ARENA_HEADER_SIZE;
  // Fill each standard chunk and start the next, with a large block among them.
  for (unsigned made = 1; made < OSTRUM_ARENA_GROWN_AFTER; ++made) {
    ASSERT_NE(ostrum_arena_alloc(a, a->room), nullptr);
    if (made == 3) ASSERT_NE(ostrum_arena_alloc(a, 600), nullptr);
    ASSERT_NE(ostrum_arena_alloc(a, 8), nullptr);
    ASSERT_EQ(a->room, kRoom - 8) << made;  // a standard chunk
  }
  ASSERT_EQ(chunk_count(a), static_cast<int>(OSTRUM_ARENA_GROWN_AFTER) + 1);
  ostrum_arena_alloc(a, a->room);
  // Then 8160, 16352, 32736 and 65504 bytes, and 65504 again.
  std::vector<char *> firsts;
  for (size_t size : {8160u, 16352u, 32736u, 65504u, 65504u}) {
    char *p = static_cast<char *>(ostrum_arena_alloc(a, 40));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, reinterpret_cast<char *>(a->chunks) + 16) << size;
    EXPECT_EQ(a->room, size - 16 - 40) << size;
    firsts.push_back(p);
    // A large block that does not fit leaves the chunk current.
    const size_t room = a->room;
    char *big = static_cast<char *>(ostrum_arena_alloc(a, room + 8));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(a->room, room);
    // Every byte of the room is usable.
    char *rest = static_cast<char *>(ostrum_arena_alloc(a, room));
    EXPECT_EQ(rest, p + 40);
    EXPECT_EQ(a->room, 0u);
    std::fill(rest, rest + room, 'x');
  }
  // Back into the 16352-byte chunk: its room is what follows the object.
  ostrum_arena_release_to(a, firsts[1] + 40);
  EXPECT_EQ(a->cursor, firsts[1] + 40);
  EXPECT_EQ(a->room, 16352u - 16 - 40);
  // The next chunk after it is a class larger again.
  ostrum_arena_alloc(a, a->room);
  char *p = static_cast<char *>(ostrum_arena_alloc(a, 8));
  EXPECT_EQ(a->room, 32736u - 16 - 8);
  ostrum_arena_release_to(a, p);
  EXPECT_EQ(a->room, 32736u - 16);
  ostrum_arena_free(a);
}

TEST(ArenaDeath, ReleaseToForeignPointerAborts) {
  ostrum_arena *a = ostrum_arena_create();
  int local = 0;
  EXPECT_DEATH(ostrum_arena_release_to(a, &local), "");
  ostrum_arena_free(a);
}

// A small arena: its first chunk is OSTRUM_ARENA_SMALL_CHUNK_SIZE bytes, the
// chunks after it standard ones, and release works across both.
constexpr size_t kSmallRoom = OSTRUM_ARENA_SMALL_CHUNK_SIZE - OSTRUM_ARENA_HEADER_SIZE;
static_assert(kSmallRoom % 8 == 0 && kSmallRoom < OSTRUM_ARENA_LARGE, "the tests below assume so");

TEST(SmallArena, FirstChunkIsSmallAndTheNextStandard) {
  ostrum_arena *a = ostrum_arena_create_small();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->room, kSmallRoom);
  EXPECT_EQ(chunk_count(a), 1);
  char *first = static_cast<char *>(ostrum_arena_alloc(a, 1));
  EXPECT_EQ(first, reinterpret_cast<char *>(a->chunks) + 16);
  ostrum_arena_alloc(a, kSmallRoom - 16);
  EXPECT_EQ(a->room, 8u);
  EXPECT_EQ(chunk_count(a), 1);
  // 16 does not fit and is small: a standard chunk follows.
  ostrum_arena_alloc(a, 16);
  EXPECT_EQ(chunk_count(a), 2);
  EXPECT_EQ(a->room, 4048u - 16u);
  ostrum_arena_free(a);
}

TEST(SmallArena, LargeRequestGetsItsOwnBlock) {
  ostrum_arena *a = ostrum_arena_create_small();
  char *cursor = a->cursor;
  void *big = ostrum_arena_alloc(a, 600);
  EXPECT_EQ(chunk_count(a), 2);
  EXPECT_EQ(big, reinterpret_cast<char *>(a->chunks) + 16);
  EXPECT_EQ(a->cursor, cursor);
  EXPECT_EQ(a->room, kSmallRoom);
  ostrum_arena_release_to(a, big);
  EXPECT_EQ(chunk_count(a), 1);
  EXPECT_EQ(a->cursor, cursor);
  EXPECT_EQ(a->room, kSmallRoom);
  ostrum_arena_free(a);
}

TEST(SmallArena, ReleaseIntoTheFirstChunkGivesBackItsRoom) {
  ostrum_arena *a = ostrum_arena_create_small();
  ostrum_arena_alloc(a, 40);
  char *b = static_cast<char *>(ostrum_arena_alloc(a, 8));
  for (int i = 0; i < 1000; ++i) ostrum_arena_alloc(a, 24);
  ostrum_arena_alloc(a, 5000);
  ostrum_arena_alloc(a, 100);
  ostrum_arena_release_to(a, b);
  EXPECT_EQ(chunk_count(a), 1);
  EXPECT_EQ(a->cursor, b);
  EXPECT_EQ(a->room, kSmallRoom - 40u);
  EXPECT_EQ(ostrum_arena_alloc(a, 8), b);
  ostrum_arena_free(a);
}

TEST(SmallArena, ReleaseToLargeBlockMadeFromTheFirstChunkRestoresItsRoom) {
  ostrum_arena *a = ostrum_arena_create_small();
  ostrum_arena_alloc(a, kSmallRoom - 24);
  char *cursor = a->cursor;  // room 24
  void *large = ostrum_arena_alloc(a, 1000);
  ostrum_arena_alloc(a, 100);  // a standard chunk
  ostrum_arena_alloc(a, 2000);
  ostrum_arena_release_to(a, large);
  EXPECT_EQ(chunk_count(a), 1);
  EXPECT_EQ(a->cursor, cursor);
  EXPECT_EQ(a->room, 24u);
  ostrum_arena_free(a);
}

TEST(SmallArenaDeath, ReleaseToPointerPastTheFirstChunkAborts) {
  ostrum_arena *a = ostrum_arena_create_small();
  // Within a standard chunk's reach of the first chunk's start, but past its end.
  char *past = reinterpret_cast<char *>(a->chunks) + OSTRUM_ARENA_SMALL_CHUNK_SIZE + 8;
  EXPECT_DEATH(ostrum_arena_release_to(a, past), "");
  ostrum_arena_free(a);
}

}  // namespace
