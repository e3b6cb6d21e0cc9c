// The assembler and the linker keep almost everything they build until the
// output is written, so their heaps only grow (the assembler's at about eight
// bytes per byte of source). On a virtual machine the first touch of each
// fresh 4 KiB page is a trap that costs as much as assembling a few hundred
// bytes; for a large input those traps were a third to a half of the run.
// Reserving the heap ahead in one piece and asking for 2 MiB pages there turns
// 500 traps into one. The pages are still only taken when touched, so the
// resident size stays what is used, rounded up to the last huge page.
#include "ostrum/host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
// Below this much heap the reserve is not worth a system call.
constexpr uint64_t kSmallHeap = uint64_t{8} << 20;
// A heap that outgrows the reserve grows in steps of the same size, which are
// advised in turn. Each step is advised only once the allocator has taken it,
// and what is touched before that gets small pages for good (a link's tables
// of every symbol grow while the output is written): the steps are large, so
// that there are few of them. Address space only: pages are taken when
// touched.
constexpr uint64_t kSmallestReserve = uint64_t{256} << 20;
constexpr uint64_t kLargestReserve = uint64_t{1} << 32;

bool following;
uintptr_t advised_end;

// The bytes the host holds free in blocks of a huge page or more, from its
// count of free blocks by size (/proc/buddyinfo: per zone, the number of
// free blocks of 2^k pages for k = 0, 1, ...); all ones when that cannot be
// read.
uint64_t free_huge_page_bytes() {
  const long page = sysconf(_SC_PAGESIZE);
  int fd = open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || page <= 0) {
    if (fd >= 0) close(fd);
    return ~uint64_t{0};
  }
  char text[8192];
  size_t used = 0;
  while (used < sizeof text - 1) {
    ssize_t got = read(fd, text + used, sizeof text - 1 - used);
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  if (used == 0) return ~uint64_t{0};
  text[used] = '\0';
  unsigned huge_order = 0;
  while ((static_cast<uint64_t>(page) << huge_order) < kHugePage) ++huge_order;
  uint64_t bytes = 0;
  // Each line: "Node N, zone NAME c0 c1 c2 ...". A line cut off at the end
  // of the buffer counts what it shows.
  for (char *line = text; *line != '\0';) {
    char *end = line;
    while (*end != '\0' && *end != '\n') ++end;
    const bool last = *end == '\0';
    *end = '\0';
    char *at = line;
    // Past "Node N," and "zone NAME": the counts follow the fourth word.
    for (int word = 0; word < 4 && *at != '\0'; ++word) {
      while (*at == ' ') ++at;
      while (*at != '\0' && *at != ' ') ++at;
    }
    for (unsigned order = 0; *at != '\0'; ++order) {
      while (*at == ' ') ++at;
      if (*at < '0' || *at > '9') break;
      uint64_t count = 0;
      while (*at >= '0' && *at <= '9') count = count * 10 + static_cast<uint64_t>(*at++ - '0');
      if (order >= huge_order && order < 40 && count < (uint64_t{1} << 24))
        bytes += count * (static_cast<uint64_t>(page) << order);
    }
    if (last) break;
    line = end + 1;
  }
  return bytes;
}

// Huge pages are asked for only while the host has them free. Under the
// common setting that lets an advised fault compact memory first, a fault
// on a host whose free memory is in small pieces waits for that compaction
// (a busy machine, its memory taken by file caches): the assembler ran 1.25
// to 1.39 times slower so than on small pages. With them free the fault only
// takes one, and a huge page saves 511 traps.
void advise_up_to_break() {
  auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (end == static_cast<uintptr_t>(-1) || end <= advised_end) return;
  uintptr_t from = (advised_end + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t to = end & ~(kHugePage - 1);
  if (to > from) {
    // The pages the run is about to touch: the first of the range, up to the
    // allocator's step (the rest of a large step is untouched address space).
    const uint64_t wanted = std::min<uint64_t>(to - from, uint64_t{64} << 20);
    if (free_huge_page_bytes() >= wanted) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
  }
  advised_end = end;
}

}  // namespace

void ostrum_host_advise_huge(void *start, uint64_t bytes) {
  const auto begin = reinterpret_cast<uintptr_t>(start);
  const uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (begin + bytes) & ~(kHugePage - 1);
  if (to <= from) return;
  const uint64_t wanted = std::min<uint64_t>(to - from, uint64_t{64} << 20);
  if (free_huge_page_bytes() >= wanted) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

void ostrum_host_heap_prepare(uint64_t expected_bytes) {
  if (expected_bytes < kSmallHeap) return;
  uint64_t reserve = expected_bytes > kLargestReserve ? kLargestReserve : expected_bytes;
  if (reserve < kSmallestReserve) reserve = kSmallestReserve;
  // Under a limit of address space the pad would be asked for with every
  // growth of the heap, and fail it long before the memory the run needs is
  // used up: the heap is then left as it is.
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(space.rlim_cur) / 4 < reserve)
    return;
  // The pad is what every growth of the heap adds beyond the request, and
  // what trimming leaves; trimming starts only past twice that.
  mallopt(M_TOP_PAD, static_cast<int>(reserve > (1u << 30) ? (1u << 30) : reserve));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(reserve > (1u << 29) ? (1u << 30) : 2 * reserve));
  // Setting those fixes the threshold for mapping a block of its own at its
  // default (128 KiB); large tables (the hash indexes, section contents)
  // would then get fresh small pages each. They come from the reserve too.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_MMAP_MAX, 0);
  // Grow the heap now, so that the reserve is one mapping from the start. In
  // a fresh heap the first block does it; when the free top of a heap already
  // in use is still small, a block larger than any free one (but below the
  // mapping threshold) makes the heap grow by the block and the pad at once.
  // Only its header is touched, and freed it returns to the top of the heap.
  constexpr size_t kGrowBlock = size_t{16} << 20;
  void *first = std::malloc(1);
  auto at = reinterpret_cast<uintptr_t>(first);
  auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (first != nullptr && end != static_cast<uintptr_t>(-1) && at < end && mallinfo2().keepcost < reserve / 2) {
    // Through a volatile pointer: the compiler may drop a block freed unused.
    void *volatile grow = std::malloc(kGrowBlock);
    std::free(grow);
    end = reinterpret_cast<uintptr_t>(sbrk(0));
  }
  // Only when the allocator grows the program break (a checking allocator,
  // as in the sanitized builds, maps its own memory and is left alone).
  following = first != nullptr && end != static_cast<uintptr_t>(-1) && at < end &&
              end - at <= 2 * reserve + kGrowBlock;
  advised_end = at;
  if (following) advise_up_to_break();
  std::free(first);
}

void ostrum_host_heap_follow() {
  if (following) advise_up_to_break();
}
